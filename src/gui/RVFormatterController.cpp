/*
 * Builds the shared formatters, keeps four of them in step with the user defaults and picks one
 * for a given key path. A changed default alters the digits of the formatter object in place, then
 * one refresh at the next run loop pass redraws or rebinds the widgets that use it and posts the
 * notification. Widgets are matched by the identity of their formatter, so the refresh depends on
 * their holding the shared objects themselves.
 */
#include "RVFormatterController.h"

#include "RVDetailTextField.h"

#include "kit/NotificationCenter.h"
#include "kit/RunLoop.h"
#include "kit/UserDefaults.h"
#include "kit/ui/Binding.h"
#include "kit/ui/TextLayout.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QSet>
#include <QWidget>

#include <algorithm>
#include <mutex>

namespace {

const QString kAmountDigitsKey = QStringLiteral("AmountMinimumFractionDigits");
const QString kPriceDigitsKey = QStringLiteral("PriceMinimumFractionDigits");
const QString kPercentDigitsKey = QStringLiteral("PercentMinimumFractionDigits");
const QString kQuantityDigitsKey = QStringLiteral("QuantityMinimumFractionDigits");

// A stored preference that is no sensible digit count is held to what the formatter can show.
int fractionDigits(const QString &key)
{
    // Clamped as a 64-bit number before it is narrowed, so a huge stored value cannot wrap into a
    // plausible one: -3 gives 0 and 50 gives 20.
    return int(std::clamp<qint64>(kit::UserDefaults::standard().integerForKey(key), 0, 20));
}

// A quantity shows at least the preferred digits and the rest of its own fraction.
void setQuantityFractionDigits(kit::NumberFormatter &formatter, int digits)
{
    formatter.setMinimumFractionDigits(digits);
    // The larger of the two keeps the maximum from falling below the minimum: a preference of 2
    // gives 2 to 8 digits, one of 12 gives exactly 12.
    formatter.setMaximumFractionDigits(std::max(digits, RVMaximumQuantityFractionDigits));
}

template <typename F>
std::shared_ptr<F> numberFormatter(int minDigits, int maxDigits)
{
    auto formatter = std::make_shared<F>();
    formatter->setNumberStyle(kit::NumberFormatter::Style::Decimal);
    formatter->setUsesGroupingSeparator(true);
    formatter->setGeneratesDecimalNumbers(true);
    formatter->setMinimumFractionDigits(minDigits);
    formatter->setMaximumFractionDigits(maxDigits);
    formatter->setRoundingMode(RVShownNumberRounding);
    return formatter;
}

std::shared_ptr<kit::DateFormatter> lenientDateFormatter(kit::DateFormatter::Style date, kit::DateFormatter::Style time)
{
    auto formatter = std::make_shared<RVLenientDateFormatter>(date, time);
    formatter->setLenient(true);
    return formatter;
}

} // namespace

// Tests the value in its own number type, so a decimal is not first turned into a double. Values
// of other kinds, such as text, count as not negative.
bool RVIsNegativeNumber(const kit::Value &value)
{
    if (value.isDecimal())
        return value.toDecimal().sign() < 0;
    if (value.isInteger())
        return value.toInt64() < 0;
    if (value.isDouble())
        return value.toDouble() < 0;
    return false;
}

kit::TextAttributes RVNegativeValueAttributes(const kit::TextAttributes &defaultAttributes)
{
    // Works on a copy, so everything but the colour is kept and the caller's attributes do not
    // change.
    kit::TextAttributes attributes = defaultAttributes;
    attributes.setColor(QColor(255, 0, 0));
    return attributes;
}

RVPlainNumberFormatter::RVPlainNumberFormatter()
{
    setNumberStyle(Style::Decimal);
    setUsesGroupingSeparator(true);
    setGeneratesDecimalNumbers(true);
    setRoundingMode(RVShownNumberRounding);
}

std::optional<kit::AttributedString> RVPlainNumberFormatter::attributedStringForObjectValue(
    const kit::Value &value, const kit::TextAttributes &defaultAttributes) const
{
    const std::optional<QString> text = stringForObjectValue(value);
    // A value that cannot be turned into text gives no styled text either, rather than an empty
    // string.
    if (!text)
        return std::nullopt;
    return kit::AttributedString(*text, defaultAttributes);
}

void RVFormatterController::registerUserDefaults()
{
    // The shared instance and the model may both get here, in either order or at once; call_once
    // lets one of them register while the others wait for it to finish.
    static std::once_flag once;
    std::call_once(once, [] {
        kit::UserDefaults::standard().registerDefaults(kit::Dictionary{
            {kit::Value(kPriceDigitsKey), kit::Value(2)},
            {kit::Value(kAmountDigitsKey), kit::Value(2)},
            {kit::Value(kPercentDigitsKey), kit::Value(2)},
            {kit::Value(kQuantityDigitsKey), kit::Value(0)},
        });
    });
}

RVFormatterController &RVFormatterController::sharedInstance()
{
    // Allocated and not deleted, so the callbacks that capture this keep a valid pointer, even
    // while other static objects are destroyed at exit.
    static RVFormatterController *instance = new RVFormatterController();
    return *instance;
}

RVFormatterController::RVFormatterController()
{
    // Must precede the follow() calls below, which read the defaults straight away.
    registerUserDefaults();
    using Red = RVNegativeInRedFormatter<RVPlainNumberFormatter>;
    amountFormatter_ = numberFormatter<Red>(2, 2);
    priceFormatter_ = numberFormatter<Red>(2, 2);
    // Set up by hand because numberFormatter() would impose the decimal style. Its fraction digits
    // are first set by follow() below.
    auto percent = std::make_shared<RVNegativeInRedFormatter<RVLenientPercentageNumberFormatter>>();
    percent->setUsesGroupingSeparator(true);
    percent->setGeneratesDecimalNumbers(true);
    percent->setRoundingMode(RVShownNumberRounding);
    percentFormatter_ = percent;
    quantityFormatter_ = numberFormatter<RVPlainNumberFormatter>(0, RVMaximumQuantityFractionDigits);
    volumeFormatter_ = numberFormatter<Red>(0, 10);
    exchangeRateFormatter_ = numberFormatter<RVPlainNumberFormatter>(4, 5);
    dateFormatter_ = lenientDateFormatter(kit::DateFormatter::Style::Medium, kit::DateFormatter::Style::None);
    dateTimeFormatter_ = lenientDateFormatter(kit::DateFormatter::Style::Long, kit::DateFormatter::Style::Short);

    // The members must be filled by now, since follow() skips a null one. For these four, the
    // preference replaces the digits given above at once.
    follow(kAmountDigitsKey, &RVFormatterController::amountFormatter_);
    follow(kPriceDigitsKey, &RVFormatterController::priceFormatter_);
    follow(kPercentDigitsKey, &RVFormatterController::percentFormatter_);
    follow(kQuantityDigitsKey, &RVFormatterController::quantityFormatter_, setQuantityFractionDigits);
}

void RVFormatterController::setExactFractionDigits(kit::NumberFormatter &formatter, int digits)
{
    formatter.setMinimumFractionDigits(digits);
    formatter.setMaximumFractionDigits(digits);
}

void RVFormatterController::follow(const QString &key,
                                   std::shared_ptr<kit::NumberFormatter> RVFormatterController::*member,
                                   void (*setDigits)(kit::NumberFormatter &, int))
{
    // Looks the formatter up through the member pointer at each call, so one put in later by a
    // setter is the one that gets the digits at the next change.
    auto apply = [this, key, member, setDigits] {
        if (auto &formatter = this->*member)
            setDigits(*formatter, fractionDigits(key));
    };
    apply();
    observations_.push_back(kit::UserDefaults::standard().observe(key, 0, [this, apply](const kit::Change &) {
        // The digits change at once and only the redrawing waits, so text made before the next
        // pass already has the new format. Four defaults restored together mean four calls here
        // but one refresh.
        apply();
        // Once for several changes in a row (the pane's steppers, a restore of the defaults).
        if (refreshScheduled_ || !QCoreApplication::instance())
            return;
        refreshScheduled_ = true;
        kit::RunLoop::current().performNextPass([this] {
            // Cleared before the refresh, so a preference changed while it runs can schedule
            // another.
            refreshScheduled_ = false;
            refreshShownValues();
        });
    }));
}

const QString RVFormatterControllerDidChangeFormatsNotification =
    QStringLiteral("RVFormatterControllerDidChangeFormatsNotification");

void RVFormatterController::refreshShownValues()
{
    // A process with only a core application has no widgets to go through; it gets no notification
    // either.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    // Only the formatters that follow a preference; volumes, exchange rates and dates have no
    // digits that change here. The comparison is by pointer, so a clone with the same settings
    // does not match.
    const std::shared_ptr<const kit::Formatter> following[] = {amountFormatter_, priceFormatter_, percentFormatter_,
                                                               quantityFormatter_};
    auto follows = [&following](const std::shared_ptr<const kit::Formatter> &formatter) {
        return formatter && std::find(std::begin(following), std::end(following), formatter) != std::end(following);
    };
    for (QWidget *widget : QApplication::allWidgets()) {
        if (auto *view = qobject_cast<QAbstractItemView *>(widget)) {
            // The cells format as they are drawn.
            view->viewport()->update();
            continue;
        }
        if (auto *field = dynamic_cast<RVDetailTextField *>(widget); field && follows(field->formatter())) {
            // Formats as it draws; measured again for the new width of the text.
            field->setFormatter(field->formatter());
            continue;
        }
        // Asked once per widget, before any of its bindings is renewed; binding again would
        // overwrite what the user has typed.
        const bool editing = kit::hasPendingEdits(widget);
        for (const QString &binding : kit::bindings(widget)) {
            const std::optional<kit::BindingInfo> info = kit::infoForBinding(widget, binding);
            if (!info || !follows(info->options.formatter) || editing)
                continue;
            // Bound again as it was: the field shows its value through the formatter anew.
            kit::bind(widget, binding, info->observedObject.get(), info->keyPath, info->options);
        }
        // A widget that is not visible needs no update, as it is painted when it is next shown.
        if (widget->isVisible())
            widget->update();
    }
    // Posted last, when the digits are set and the bound fields renewed, so a receiver sees the
    // new state throughout.
    kit::NotificationCenter::defaultCenter().post(RVFormatterControllerDidChangeFormatsNotification);
}

// Swaps the pointer and nothing more: no refresh is started, and the new formatter keeps its own
// digits until the preference next changes. The three setters below work alike.
void RVFormatterController::setAmountFormatter(std::shared_ptr<kit::NumberFormatter> f)
{
    amountFormatter_ = std::move(f);
}

void RVFormatterController::setPriceFormatter(std::shared_ptr<kit::NumberFormatter> f)
{
    priceFormatter_ = std::move(f);
}

void RVFormatterController::setPercentFormatter(std::shared_ptr<kit::NumberFormatter> f)
{
    percentFormatter_ = std::move(f);
}

void RVFormatterController::setQuantityFormatter(std::shared_ptr<kit::NumberFormatter> f)
{
    quantityFormatter_ = std::move(f);
}

// The tests run from the particular to the general and the first match wins, so their order
// matters. Key paths are compared whole and case-sensitively, except for the prefix test near the
// end.
std::shared_ptr<kit::Formatter> RVFormatterController::formatterForKey(const QString &key) const
{
    static const QSet<QString> dateKeys{QStringLiteral("maturityDate"), QStringLiteral("issueDate"),
                                        QStringLiteral("peakDate")};
    static const QSet<QString> textKeys{QStringLiteral("name"),         QStringLiteral("symbol"),
                                        QStringLiteral("isin"),         QStringLiteral("issuer"),
                                        QStringLiteral("exchangeName"), QStringLiteral("sectorName"),
                                        QStringLiteral("industryName"), QStringLiteral("marketCapName"),
                                        QStringLiteral("currencyCode"), QStringLiteral("currency")};
    static const QSet<QString> volumeKeys{QStringLiteral("currentQuote.volume"), QStringLiteral("quantity"),
                                          QStringLiteral("marketCap")};
    static const QSet<QString> percentKeys{QStringLiteral("currentQuote.changePercent"), QStringLiteral("gainPercent"),
                                           QStringLiteral("daysGainPercent"), QStringLiteral("couponRate"),
                                           QStringLiteral("peakChangePercent")};
    static const QSet<QString> priceKeys{QStringLiteral("buyPrice"), QStringLiteral("peakPrice")};

    if (key == u"exchangeRate")
        return exchangeRateFormatter_;
    if (key == u"currentQuote.time")
        return dateTimeFormatter_;
    if (dateKeys.contains(key))
        return dateFormatter_;
    if (textKeys.contains(key))
        return nullptr;
    // Tested ahead of the volume set, which also holds this key; the other way round, quantities
    // would get the volume formatter.
    if (key == u"quantity")
        return quantityFormatter_;
    if (volumeKeys.contains(key))
        return volumeFormatter_;
    if (percentKeys.contains(key))
        return percentFormatter_;
    // Catches what is left of the quote once its time, volume and percent change have been dealt
    // with above; placed earlier, it would show those as prices.
    if (key.startsWith(u"currentQuote"))
        return priceFormatter_;
    if (priceKeys.contains(key))
        return priceFormatter_;
    // An unknown key counts as an amount, so a new text or date attribute has to be added to its
    // set above.
    return amountFormatter_;
}
