/*
 * Formats and parses numbers through an ICU decimal format built from the stored settings. Setters
 * record a setting and drop the built format; the next call that needs one builds it in icu(),
 * which also rebuilds after a change of the user's locale. Getters of values that a locale can
 * supply ask the built format, so they answer the effective value and not just what was set.
 * Parsing goes from ICU's result to its decimal text, through plainDecimalText(), and from there
 * to a Decimal, an integer or a double. The built format is a cache changed inside const methods,
 * without a lock.
 */
#include "NumberFormatter.h"

#include "Assert.h"
#include "IcuSupport.h"
#include "Locale.h"

#include <unicode/decimfmt.h>
#include <unicode/fmtable.h>
#include <unicode/numfmt.h>
#include <unicode/parsepos.h>

#include <algorithm>
#include <limits>

namespace kit {

using icu_support::fromUnicode;
using icu_support::toUnicode;

// What icu() builds and keeps: the formats along with the locale count that tells when they are
// out of date. It is replaced as a whole and not adjusted in place, so a reference to it must not
// be kept across a setter.
struct NumberFormatter::Icu
{
    // The count of the user's locale changes it was made at (userLocaleGeneration).
    unsigned long generation = 0;
    std::unique_ptr<icu::DecimalFormat> format;
    // In the C/POSIX locale, whose format knows no grouping, numbers are read with the same settings
    // over "en_US"; null elsewhere.
    std::unique_ptr<icu::DecimalFormat> parser;

    // A format of the locale with the settings applied.
    static std::unique_ptr<icu::DecimalFormat> make(const Settings &settings, const icu::Locale &locale);
};

namespace {

// None has no ICU style of its own: it starts as a decimal format, from which Icu::make() then
// takes grouping and fraction digits.
UNumberFormatStyle icuStyle(NumberFormatter::Style style)
{
    switch (style) {
    case NumberFormatter::Style::None:
    case NumberFormatter::Style::Decimal:
        return UNUM_DECIMAL;
    case NumberFormatter::Style::Currency:
        return UNUM_CURRENCY;
    case NumberFormatter::Style::Percent:
        return UNUM_PERCENT;
    case NumberFormatter::Style::Scientific:
        return UNUM_SCIENTIFIC;
    }
    return UNUM_DECIMAL;
}

// Down and Up go toward and away from zero, Floor and Ceiling toward negative and positive
// infinity. To whole numbers, -1.2 gives -1 with Down and Ceiling, -2 with Up and Floor. The Half
// modes differ only on ties: 2.5 gives 2 with HalfEven and HalfDown, 3 with HalfUp.
icu::DecimalFormat::ERoundingMode icuRounding(NumberFormatter::RoundingMode mode)
{
    switch (mode) {
    case NumberFormatter::RoundingMode::Ceiling:
        return icu::DecimalFormat::kRoundCeiling;
    case NumberFormatter::RoundingMode::Floor:
        return icu::DecimalFormat::kRoundFloor;
    case NumberFormatter::RoundingMode::Down:
        return icu::DecimalFormat::kRoundDown;
    case NumberFormatter::RoundingMode::Up:
        return icu::DecimalFormat::kRoundUp;
    case NumberFormatter::RoundingMode::HalfEven:
        return icu::DecimalFormat::kRoundHalfEven;
    case NumberFormatter::RoundingMode::HalfDown:
        return icu::DecimalFormat::kRoundHalfDown;
    case NumberFormatter::RoundingMode::HalfUp:
        return icu::DecimalFormat::kRoundHalfUp;
    }
    return icu::DecimalFormat::kRoundHalfEven;
}

std::unique_ptr<icu::DecimalFormat> makeDecimalFormat(const icu::Locale &locale, UNumberFormatStyle style)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> created(icu::NumberFormat::createInstance(locale, style, status));
    // A locale that ICU can't serve falls back to the root locale with the same style; the status
    // must be reset first, because ICU calls do nothing when handed a failed one.
    if (U_FAILURE(status) || !created) {
        status = U_ZERO_ERROR;
        created.reset(icu::NumberFormat::createInstance(icu::Locale::getRoot(), style, status));
    }
    auto *decimal = dynamic_cast<icu::DecimalFormat *>(created.get());
    KIT_ASSERT_MSG(decimal, "ICU answered no decimal format");
    // Ownership moves from the base type to the derived one: `created` lets go of the object only
    // after the cast has been checked, and the new pointer takes the same object.
    created.release();
    return std::unique_ptr<icu::DecimalFormat>(decimal);
}

} // namespace

NumberFormatter::NumberFormatter() = default;

NumberFormatter::NumberFormatter(Style style) { settings_.style = style; }

// Copies the settings alone. The copy builds its own ICU format at first use, so the two
// formatters share no ICU object.
NumberFormatter::NumberFormatter(const NumberFormatter &other) : settings_(other.settings_) { }

NumberFormatter &NumberFormatter::operator=(const NumberFormatter &other)
{
    if (this != &other) {
        settings_ = other.settings_;
        icu_.reset();
    }
    return *this;
}

// Defined here, where Icu is a complete type: the header only declares it, and destroying the
// unique_ptr to it needs the full definition.
NumberFormatter::~NumberFormatter() = default;

// Has to follow each change of a setting that Icu::make() reads, or the old format stays in use.
// The nil symbol and the choice of decimal results don't enter the format, so their setters leave
// it alone.
void NumberFormatter::changed() { icu_.reset(); }

std::unique_ptr<icu::DecimalFormat> NumberFormatter::Icu::make(const Settings &settings, const icu::Locale &locale)
{
    std::unique_ptr<icu::DecimalFormat> made = makeDecimalFormat(locale, icuStyle(settings.style));
    icu::DecimalFormat &format = *made;
    UErrorCode status = U_ZERO_ERROR;
    // Done before the explicit settings below, so that they can override it: None with a maximum
    // of 2 fraction digits set does show a fraction. Without them 2.5 comes out as "2" under the
    // default HalfEven rounding.
    if (settings.style == Style::None) {
        format.setGroupingUsed(false);
        format.setMinimumFractionDigits(0);
        format.setMaximumFractionDigits(0);
    }
    if (settings.decimalSeparator || settings.groupingSeparator) {
        // The format hands out its symbols as const, so a copy is changed and given back;
        // adoptDecimalFormatSymbols() takes ownership, hence the release().
        auto symbols = std::make_unique<icu::DecimalFormatSymbols>(*format.getDecimalFormatSymbols());
        if (settings.decimalSeparator) {
            symbols->setSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol,
                               toUnicode(*settings.decimalSeparator));
            // Currency formats read the monetary symbols and the other styles the plain ones. Both
            // are set, so that the separator holds whichever style is in use.
            symbols->setSymbol(icu::DecimalFormatSymbols::kMonetarySeparatorSymbol,
                               toUnicode(*settings.decimalSeparator));
        }
        if (settings.groupingSeparator) {
            symbols->setSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol,
                               toUnicode(*settings.groupingSeparator));
            symbols->setSymbol(icu::DecimalFormatSymbols::kMonetaryGroupingSeparatorSymbol,
                               toUnicode(*settings.groupingSeparator));
        }
        format.adoptDecimalFormatSymbols(symbols.release());
    }
    // A code that isn't exactly three UTF-16 units long is passed over and the locale's currency
    // stays.
    if (!settings.currencyCode.isEmpty() && settings.currencyCode.size() == 3) {
        const icu::UnicodeString code = toUnicode(settings.currencyCode);
        format.setCurrency(code.getBuffer(), status);
        // A currency that ICU refuses is not treated as an error; the remaining settings are still
        // applied.
        status = U_ZERO_ERROR;
    }
    if (settings.usesGroupingSeparator)
        format.setGroupingUsed(*settings.usesGroupingSeparator);
    if (settings.minimumIntegerDigits)
        format.setMinimumIntegerDigits(*settings.minimumIntegerDigits);
    // Minimum and maximum pull each other along in ICU; apply them so that the later one set here wins
    // only where they conflict, as a formatter's two settings do.
    if (settings.minimumFractionDigits)
        format.setMinimumFractionDigits(*settings.minimumFractionDigits);
    if (settings.maximumFractionDigits)
        format.setMaximumFractionDigits(*settings.maximumFractionDigits);
    format.setRoundingMode(icuRounding(settings.rounding));
    if (settings.positivePrefix)
        format.setPositivePrefix(toUnicode(*settings.positivePrefix));
    if (settings.positiveSuffix)
        format.setPositiveSuffix(toUnicode(*settings.positiveSuffix));
    if (settings.negativePrefix)
        format.setNegativePrefix(toUnicode(*settings.negativePrefix));
    if (settings.negativeSuffix)
        format.setNegativeSuffix(toUnicode(*settings.negativeSuffix));
    format.setLenient(settings.lenient);

    return made;
}

const NumberFormatter::Icu &NumberFormatter::icu() const
{
    // Read before the locale identifier: if the user's locale changes between the two reads, the
    // stored count is already behind and the next call builds again.
    const unsigned long generation = userLocaleGeneration();
    if (icu_ && icu_->generation == generation)
        return *icu_;
    // Built aside and stored only when complete, so an exception on the way leaves no half-made
    // cache.
    auto built = std::make_unique<Icu>();
    built->generation = generation;
    const QString identifier = settings_.locale.isEmpty() ? currentLocaleIdentifier() : settings_.locale;
    built->format = Icu::make(settings_, icu_support::localeFor(identifier));
    if (isPosixLocaleIdentifier(identifier))
        built->parser = Icu::make(settings_, icu::Locale("en_US"));
    icu_ = std::move(built);
    return *icu_;
}

void NumberFormatter::setNumberStyle(Style style)
{
    settings_.style = style;
    changed();
}

void NumberFormatter::setLocaleIdentifier(const QString &identifier)
{
    settings_.locale = identifier;
    changed();
}

// Reads the built format, so an unset minimum answers the locale's own for the style. The call may
// therefore build the format.
int NumberFormatter::minimumFractionDigits() const { return icu().format->getMinimumFractionDigits(); }

void NumberFormatter::setMinimumFractionDigits(int digits)
{
    digits = std::clamp(digits, 0, 340);
    settings_.minimumFractionDigits = digits;
    // The later setter wins a conflict: with a maximum of 2, setting a minimum of 4 makes both 4.
    // A maximum that was never set stays unset here, and ICU raises the locale's own when the
    // minimum is applied.
    if (settings_.maximumFractionDigits && *settings_.maximumFractionDigits < digits)
        settings_.maximumFractionDigits = digits;
    changed();
}

int NumberFormatter::maximumFractionDigits() const { return icu().format->getMaximumFractionDigits(); }

void NumberFormatter::setMaximumFractionDigits(int digits)
{
    digits = std::clamp(digits, 0, 340);
    settings_.maximumFractionDigits = digits;
    // The mirror of the minimum's setter: with a minimum of 4, setting a maximum of 2 makes both
    // 2.
    if (settings_.minimumFractionDigits && *settings_.minimumFractionDigits > digits)
        settings_.minimumFractionDigits = digits;
    changed();
}

int NumberFormatter::minimumIntegerDigits() const { return icu().format->getMinimumIntegerDigits(); }

void NumberFormatter::setMinimumIntegerDigits(int digits)
{
    settings_.minimumIntegerDigits = std::clamp(digits, 0, 340);
    changed();
}

bool NumberFormatter::usesGroupingSeparator() const { return icu().format->isGroupingUsed(); }

void NumberFormatter::setUsesGroupingSeparator(bool uses)
{
    settings_.usesGroupingSeparator = uses;
    changed();
}

// Asks for the symbol that the style really prints, since a locale can have a monetary separator
// that differs from its plain one.
QString NumberFormatter::decimalSeparator() const
{
    const auto symbol = settings_.style == Style::Currency ? icu::DecimalFormatSymbols::kMonetarySeparatorSymbol
                                                           : icu::DecimalFormatSymbols::kDecimalSeparatorSymbol;
    return fromUnicode(icu().format->getDecimalFormatSymbols()->getSymbol(symbol));
}

void NumberFormatter::setDecimalSeparator(const QString &separator)
{
    settings_.decimalSeparator = separator;
    changed();
}

QString NumberFormatter::groupingSeparator() const
{
    const auto symbol = settings_.style == Style::Currency ? icu::DecimalFormatSymbols::kMonetaryGroupingSeparatorSymbol
                                                           : icu::DecimalFormatSymbols::kGroupingSeparatorSymbol;
    return fromUnicode(icu().format->getDecimalFormatSymbols()->getSymbol(symbol));
}

void NumberFormatter::setGroupingSeparator(const QString &separator)
{
    settings_.groupingSeparator = separator;
    changed();
}

QString NumberFormatter::positivePrefix() const
{
    // The buffer that ICU fills; the call returns a reference to it, which is converted before the
    // buffer goes away. The other affix getters work the same way.
    icu::UnicodeString affix;
    return fromUnicode(icu().format->getPositivePrefix(affix));
}

void NumberFormatter::setPositivePrefix(const QString &affix)
{
    settings_.positivePrefix = affix;
    changed();
}

QString NumberFormatter::positiveSuffix() const
{
    icu::UnicodeString affix;
    return fromUnicode(icu().format->getPositiveSuffix(affix));
}

void NumberFormatter::setPositiveSuffix(const QString &affix)
{
    settings_.positiveSuffix = affix;
    changed();
}

QString NumberFormatter::negativePrefix() const
{
    icu::UnicodeString affix;
    return fromUnicode(icu().format->getNegativePrefix(affix));
}

void NumberFormatter::setNegativePrefix(const QString &affix)
{
    settings_.negativePrefix = affix;
    changed();
}

QString NumberFormatter::negativeSuffix() const
{
    icu::UnicodeString affix;
    return fromUnicode(icu().format->getNegativeSuffix(affix));
}

void NumberFormatter::setNegativeSuffix(const QString &affix)
{
    settings_.negativeSuffix = affix;
    changed();
}

// The currency in effect in the built format, which can differ from the code that was set if that
// one was passed over or refused.
QString NumberFormatter::currencyCode() const
{
    const char16_t *code = icu().format->getCurrency();
    return code ? QString::fromUtf16(code) : QString();
}

void NumberFormatter::setCurrencyCode(const QString &code)
{
    settings_.currencyCode = code;
    changed();
}

void NumberFormatter::setRoundingMode(RoundingMode mode)
{
    settings_.rounding = mode;
    changed();
}

void NumberFormatter::setLenient(bool lenient)
{
    settings_.lenient = lenient;
    changed();
}

QString NumberFormatter::formatPattern() const
{
    icu::UnicodeString pattern;
    return fromUnicode(icu().format->toPattern(pattern));
}

QString NumberFormatter::stringFromDecimalText(std::string_view text) const
{
    // Used only as a check that the text is a finite number of bearable length. ICU then gets the
    // original characters, so no digits are lost by a trip through a double.
    if (!plainDecimalText(text))
        return {};
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString out;
    icu().format->format(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), out, nullptr, status);
    return U_FAILURE(status) ? QString() : fromUnicode(out);
}

QString NumberFormatter::stringFromDouble(double value) const
{
    icu::UnicodeString out;
    icu().format->format(value, out);
    return fromUnicode(out);
}

QString NumberFormatter::stringFromInteger(std::int64_t value) const
{
    icu::UnicodeString out;
    icu().format->format(static_cast<int64_t>(value), out);
    return fromUnicode(out);
}

std::optional<NumberFormatter::Number> NumberFormatter::parse(const QString &text, TextRange *range) const
{
    QStringView part(text);
    if (range) {
        // The length is compared with what is left after the location, instead of adding the two,
        // so that huge values can't overflow the sum.
        if (range->location < 0 || range->length < 0 || range->location > text.size() ||
            range->length > text.size() - range->location)
            return std::nullopt;
        part = part.mid(range->location, range->length);
    }
    if (part.isEmpty())
        return std::nullopt;
    const icu::UnicodeString input(reinterpret_cast<const char16_t *>(part.utf16()), static_cast<int32_t>(part.size()));
    icu::Formattable result;
    icu::ParsePosition position(0);
    // Formatting uses `format` even where a separate parser exists; only reading switches to the
    // parser.
    const Icu &formats = icu();
    (formats.parser ? formats.parser : formats.format)->parse(input, result, position);
    // ICU reports a failure through the error index, which stays -1 on success. An index still at
    // 0 means that nothing was read.
    if (position.getErrorIndex() >= 0 || position.getIndex() <= 0)
        return std::nullopt;
    // ICU stops at the first character that doesn't belong to the number, so "12 km" is read up to
    // index 2. Without a range that is a failure.
    if (!range && position.getIndex() != input.length())
        return std::nullopt;

    UErrorCode status = U_ZERO_ERROR;
    // Points into memory owned by `result`, which has to stay alive and unchanged until the text
    // is converted below.
    const icu::StringPiece decimal = result.getDecimalNumber(status);
    if (U_FAILURE(status))
        return std::nullopt;
    auto plain = plainDecimalText(std::string_view(decimal.data(), static_cast<size_t>(decimal.size())));
    if (!plain)
        return std::nullopt;
    Number number;
    number.decimalText = std::move(*plain);
    // Trailing zeros of the fraction are already dropped, so "5.00" arrives as "5" and counts as
    // integral.
    number.isIntegral = number.decimalText.find('.') == std::string::npos;
    status = U_ZERO_ERROR;
    number.doubleValue = result.getDouble(status);
    // Only the length changes, and only on success: for "12 km" with the range {0, 5} the caller
    // gets {0, 2}.
    if (range)
        range->length = position.getIndex();
    return number;
}

std::unique_ptr<Formatter> NumberFormatter::clone() const { return std::make_unique<NumberFormatter>(*this); }

std::optional<QString> NumberFormatter::stringForObjectValue(const Value &value) const
{
    switch (value.kind()) {
    case Value::Kind::Null:
        return settings_.nilSymbol;
    case Value::Kind::Bool:
    case Value::Kind::Integer:
        return stringFromInteger(value.toInt64());
    case Value::Kind::Double:
        return stringFromDouble(value.toDouble());
    case Value::Kind::Decimal: {
        const Decimal decimal = value.toDecimal();
        // Plain decimal text has no spelling for NaN, so it takes the double path and comes out as
        // the locale's NaN symbol.
        if (decimal.isNaN())
            return stringFromDouble(std::numeric_limits<double>::quiet_NaN());
        return stringFromDecimalText(decimal.toStdString());
    }
    // No value at all, as distinct from the empty text that a null gives with the default nil
    // symbol.
    default:
        return std::nullopt;
    }
}

bool NumberFormatter::getObjectValue(Value *value, const QString &text, QString *errorDescription) const
{
    return getObjectValue(value, text, nullptr, errorDescription);
}

bool NumberFormatter::getObjectValue(Value *value, const QString &text, TextRange *range,
                                     QString *errorDescription) const
{
    const auto failed = [&]() {
        if (errorDescription)
            *errorDescription = invalidValueDescription(text);
        return false;
    };
    // Works on a copy, so that a failure, even one after parse() has succeeded, leaves the
    // caller's range as it was.
    TextRange read = range ? *range : TextRange{};
    const auto number = parse(text, range ? &read : nullptr);
    if (!number)
        return failed();
    Value result;
    if (settings_.generatesDecimalNumbers) {
        Decimal decimal;
        if (!Decimal::fromString(std::string_view(number->decimalText), &decimal) || decimal.isNaN())
            return failed(); // beyond the range of a decimal
        result = Value(decimal);
    } else if (number->isIntegral && number->decimalText.size() <= 18) {
        result = Value(static_cast<long long>(std::stoll(number->decimalText)));
    } else {
        result = Value(number->doubleValue);
    }
    // A null `value` is allowed and makes the call a mere check of the text.
    if (value)
        *value = std::move(result);
    if (range)
        *range = read;
    return true;
}

// Keeps the number as a run of digits plus the position of the point within it. The exponent then
// only moves the point, and no arithmetic touches the digits: "1.25E+3" is "125" with the point at
// 1, moved to 4, and is written as "1250".
std::optional<std::string> NumberFormatter::plainDecimalText(std::string_view text, int maxDigits)
{
    size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
        negative = text[at] == '-';
        ++at;
    }
    std::string digits;
    long long pointPosition = -1; // digits before the point
    bool sawDigit = false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c >= '0' && c <= '9') {
            digits.push_back(c);
            sawDigit = true;
            // Ends the collecting early, so a very long text can't grow the buffer; the exact
            // limit is applied below, once needless zeros are gone.
            if (digits.size() > static_cast<size_t>(maxDigits) + 2)
                return std::nullopt;
        } else if (c == '.' && pointPosition < 0) {
            pointPosition = static_cast<long long>(digits.size());
        } else {
            // A second point ends the digits too, and is then refused as something other than an
            // exponent.
            break;
        }
    }
    // Refuses the empty text, a lone sign or point, and words such as "NaN" or "Infinity".
    if (!sawDigit)
        return std::nullopt;
    if (pointPosition < 0)
        pointPosition = static_cast<long long>(digits.size());
    if (at < text.size()) {
        if (text[at] != 'E' && text[at] != 'e')
            return std::nullopt;
        ++at;
        bool negativeExponent = false;
        if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
            negativeExponent = text[at] == '-';
            ++at;
        }
        // An exponent mark needs digits after it: "1E" and "1E+" are refused.
        if (at == text.size())
            return std::nullopt;
        long long exponent = 0;
        for (; at < text.size(); ++at) {
            const char c = text[at];
            if (c < '0' || c > '9')
                return std::nullopt;
            exponent = exponent * 10 + (c - '0');
            // Keeps the sum from overflowing however many exponent digits follow.
            if (exponent > 100000)
                return std::nullopt;
        }
        pointPosition += negativeExponent ? -exponent : exponent;
    }
    // Drop leading zeros of the integer part and trailing zeros of the fraction.
    size_t first = 0;
    // Stops at the point, because zeros after it carry place value. "007.50" is "00750" with the
    // point at 3: two zeros go, leaving "750" with the point at 1, and the loop for trailing zeros
    // makes it "75", written as "7.5".
    while (first < digits.size() && digits[first] == '0' && static_cast<long long>(first) < pointPosition)
        ++first;
    digits.erase(0, first);
    pointPosition -= static_cast<long long>(first);
    while (!digits.empty() && static_cast<long long>(digits.size()) > pointPosition && digits.back() == '0')
        digits.pop_back();
    // Zero has a single form, without sign or fraction: "-0.00" gives "0". Returning here also
    // keeps an exponent on a zero from counting against the limit.
    if (digits.empty() || digits.find_first_not_of('0') == std::string::npos)
        return std::string("0");

    // Counts the digits as they will be written, padding included, before any padding is made.
    // "5E-2" is "5" with the point at -1: no integer digits and 1 - (-1) = 2 fraction digits, for
    // "0.05". "1E+5000" is refused here without building its zeros.
    const long long integerDigits = std::max(pointPosition, 0LL);
    const long long fractionDigits = std::max(static_cast<long long>(digits.size()) - pointPosition, 0LL);
    if (integerDigits + fractionDigits > maxDigits)
        return std::nullopt;

    std::string out;
    if (negative)
        out.push_back('-');
    // The point lies before the digits, behind them or among them. Before: "5" at -1 gets one zero
    // after "0." and gives "0.05". Behind: "125" at 4 gets one zero at the end. Among: "75" at 1
    // is split into "7.5".
    if (pointPosition <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-pointPosition), '0');
        out += digits;
    } else if (pointPosition >= static_cast<long long>(digits.size())) {
        out += digits;
        out.append(static_cast<size_t>(pointPosition - static_cast<long long>(digits.size())), '0');
    } else {
        out.append(digits, 0, static_cast<size_t>(pointPosition));
        out.push_back('.');
        out.append(digits, static_cast<size_t>(pointPosition), std::string::npos);
    }
    return out;
}

} // namespace kit
