#pragma once

// The one set of number and date formatters that the whole interface shares, so that an amount, a
// price, a percentage, a quantity, a volume, an exchange rate or a date looks the same everywhere.
// The fraction digits of amounts, prices, percentages and quantities follow the user defaults
// "AmountMinimumFractionDigits", "PriceMinimumFractionDigits", "PercentMinimumFractionDigits" and
// "QuantityMinimumFractionDigits" live: the amount, price and percent formatters show exactly that many
// decimals, the quantity formatter at least that many and as many more as the quantity has (up to
// RVMaximumQuantityFractionDigits), so a quantity never shows as another number of shares; a change of
// the preference reaches every view at once: the formatters are shared objects, and at the next pass
// after a change every shown text made with one of them is made again (refreshShownValues).
//
// Every shown number rounds as the model rounds amounts: to nearest, halves away from zero
// (RVShownNumberRounding), so a cell shows the figure that its column's total adds up.
//
// formatterForKey() maps the key path of an instrument's or a position's attribute (a table column's
// key) to the formatter that shows it. The formatters belong to the main thread.

#include "foundation/RVLenientFormatters.h"
#include "kit/KeyValueObserving.h"
#include "kit/NumberFormatter.h"
#include "kit/ui/TextLayout.h"

#include <QString>

#include <memory>
#include <vector>

// How every number shown or exported rounds: as kit::Decimal's default, to nearest with halves away
// from zero (2116.485 shows as 2116.49), the rounding of the model's amounts and totals.
inline constexpr kit::NumberFormatter::RoundingMode RVShownNumberRounding = kit::NumberFormatter::RoundingMode::HalfUp;

// The most fraction digits a quantity shows (fewer when it has fewer, never fewer than the
// "QuantityMinimumFractionDigits" preference): the digits of the quantities the transaction export
// writes.
inline constexpr int RVMaximumQuantityFractionDigits = 8;

// A formatter whose styled text draws negative numbers in red.
template <typename Base>
class RVNegativeInRedFormatter : public Base
{
public:
    using Base::Base;
    std::unique_ptr<kit::Formatter> clone() const override { return std::make_unique<RVNegativeInRedFormatter>(*this); }
    std::optional<kit::AttributedString> attributedStringForObjectValue(
        const kit::Value &value, const kit::TextAttributes &defaultAttributes) const override;
};

bool RVIsNegativeNumber(const kit::Value &value);
kit::TextAttributes RVNegativeValueAttributes(const kit::TextAttributes &defaultAttributes);

template <typename Base>
std::optional<kit::AttributedString> RVNegativeInRedFormatter<Base>::attributedStringForObjectValue(
    const kit::Value &value, const kit::TextAttributes &defaultAttributes) const
{
    const std::optional<QString> text = this->stringForObjectValue(value);
    if (!text)
        return std::nullopt;
    return kit::AttributedString(
        *text, RVIsNegativeNumber(value) ? RVNegativeValueAttributes(defaultAttributes) : defaultAttributes);
}

// The number formatter of the shared set: decimal style, exact decimal numbers, the user's locale,
// empty text for an absent value, RVShownNumberRounding; attributed text plain (negatives not coloured).
class RVPlainNumberFormatter : public kit::NumberFormatter
{
public:
    RVPlainNumberFormatter();
    std::unique_ptr<kit::Formatter> clone() const override { return std::make_unique<RVPlainNumberFormatter>(*this); }
    std::optional<kit::AttributedString> attributedStringForObjectValue(
        const kit::Value &value, const kit::TextAttributes &defaultAttributes) const override;
};

// Posted (no object) at the next pass after the decimals changed, once refreshShownValues has run:
// views that make their texts themselves make them again.
extern const QString RVFormatterControllerDidChangeFormatsNotification;

class RVFormatterController
{
public:
    // The one instance, made on first use (creation is thread-safe); never destroyed before exit.
    static RVFormatterController &sharedInstance();

    // Registers the four fraction-digit defaults (2, 2, 2 and 0) unless done already. The shared
    // instance does this when it is made; the model calls it before it rounds amounts.
    static void registerUserDefaults();

    RVFormatterController(const RVFormatterController &) = delete;
    RVFormatterController &operator=(const RVFormatterController &) = delete;

    const std::shared_ptr<kit::NumberFormatter> &amountFormatter() const { return amountFormatter_; }
    const std::shared_ptr<kit::NumberFormatter> &priceFormatter() const { return priceFormatter_; }
    const std::shared_ptr<kit::NumberFormatter> &percentFormatter() const { return percentFormatter_; }
    const std::shared_ptr<kit::NumberFormatter> &quantityFormatter() const { return quantityFormatter_; }
    const std::shared_ptr<kit::NumberFormatter> &volumeFormatter() const { return volumeFormatter_; }
    const std::shared_ptr<kit::NumberFormatter> &exchangeRateFormatter() const { return exchangeRateFormatter_; }
    const std::shared_ptr<kit::DateFormatter> &dateFormatter() const { return dateFormatter_; }
    const std::shared_ptr<kit::DateFormatter> &dateTimeFormatter() const { return dateTimeFormatter_; }

    void setAmountFormatter(std::shared_ptr<kit::NumberFormatter> f);
    void setPriceFormatter(std::shared_ptr<kit::NumberFormatter> f);
    void setPercentFormatter(std::shared_ptr<kit::NumberFormatter> f);
    void setQuantityFormatter(std::shared_ptr<kit::NumberFormatter> f);
    void setVolumeFormatter(std::shared_ptr<kit::NumberFormatter> f) { volumeFormatter_ = std::move(f); }
    void setExchangeRateFormatter(std::shared_ptr<kit::NumberFormatter> f) { exchangeRateFormatter_ = std::move(f); }
    void setDateFormatter(std::shared_ptr<kit::DateFormatter> f) { dateFormatter_ = std::move(f); }
    void setDateTimeFormatter(std::shared_ptr<kit::DateFormatter> f) { dateTimeFormatter_ = std::move(f); }

    // The formatter that shows the attribute at the key path, or null for attributes shown as plain
    // text.
    std::shared_ptr<kit::Formatter> formatterForKey(const QString &keyPath) const;

    // Shows every value that one of the four formatters above made again: the tables and lists are
    // redrawn, and the bound fields that use them take their values anew (fields being edited keep
    // what the user typed).
    void refreshShownValues();

private:
    RVFormatterController();
    ~RVFormatterController() = default;

    // Keeps the formatter's fraction digits equal to the user default under the key.
    // Sets the formatter's fraction digits from the preference now and at every change of it.
    void follow(const QString &key, std::shared_ptr<kit::NumberFormatter> RVFormatterController::*member,
                void (*setDigits)(kit::NumberFormatter &, int) = setExactFractionDigits);
    static void setExactFractionDigits(kit::NumberFormatter &formatter, int digits);

    std::shared_ptr<kit::NumberFormatter> amountFormatter_;
    std::shared_ptr<kit::NumberFormatter> priceFormatter_;
    std::shared_ptr<kit::NumberFormatter> percentFormatter_;
    std::shared_ptr<kit::NumberFormatter> quantityFormatter_;
    std::shared_ptr<kit::NumberFormatter> volumeFormatter_;
    std::shared_ptr<kit::NumberFormatter> exchangeRateFormatter_;
    std::shared_ptr<kit::DateFormatter> dateFormatter_;
    std::shared_ptr<kit::DateFormatter> dateTimeFormatter_;
    std::vector<kit::Observation> observations_;
    bool refreshScheduled_ = false;
};
