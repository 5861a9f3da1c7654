#pragma once

#include "Formatter.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kit {

// A part of a text, in UTF-16 code units.
struct TextRange
{
    qsizetype location = 0;
    qsizetype length = 0;
    friend bool operator==(const TextRange &, const TextRange &) = default;
};

// Locale-exact number formatting and parsing over ICU's decimal formats: the number styles, fraction
// and grouping settings, separators and affixes of a locale, and exact decimal text in and out (a
// parsed number's value is read from ICU's decimal text, never through a double).
//
// Settings left unset take the locale's own values for the style. The ICU format is built when first
// needed after a change. Used by one thread at a time.
class NumberFormatter : public Formatter
{
public:
    enum class Style { None, Decimal, Currency, Percent, Scientific };
    enum class RoundingMode { Ceiling, Floor, Down, Up, HalfEven, HalfDown, HalfUp };

    NumberFormatter();
    explicit NumberFormatter(Style style);
    NumberFormatter(const NumberFormatter &other);
    NumberFormatter &operator=(const NumberFormatter &other);
    ~NumberFormatter() override;

    // Formatter: numbers (bool, integer, double, Decimal) as text, the nil symbol for null, nothing
    // for other values; text as a Decimal when the formatter generates decimal numbers, else as an
    // integer when whole and in range, else as a double.
    std::unique_ptr<Formatter> clone() const override;
    std::optional<QString> stringForObjectValue(const Value &value) const override;
    // The whole text must be one number.
    bool getObjectValue(Value *value, const QString &text, QString *errorDescription) const override;
    // Reads within the range as parse() does; without a range as the whole-text form. Subclasses that
    // read more leniently override this one; the whole-text form calls it without a range.
    virtual bool getObjectValue(Value *value, const QString &text, TextRange *range, QString *errorDescription) const;

    Style numberStyle() const { return settings_.style; }
    void setNumberStyle(Style style);

    // An empty identifier is the user's locale, read when the format is built.
    QString localeIdentifier() const { return settings_.locale; }
    void setLocaleIdentifier(const QString &identifier);

    int minimumFractionDigits() const;
    void setMinimumFractionDigits(int digits);
    int maximumFractionDigits() const;
    void setMaximumFractionDigits(int digits);
    int minimumIntegerDigits() const;
    void setMinimumIntegerDigits(int digits);

    bool usesGroupingSeparator() const;
    void setUsesGroupingSeparator(bool uses);
    QString decimalSeparator() const;
    void setDecimalSeparator(const QString &separator);
    QString groupingSeparator() const;
    void setGroupingSeparator(const QString &separator);

    QString positivePrefix() const;
    void setPositivePrefix(const QString &affix);
    QString positiveSuffix() const;
    void setPositiveSuffix(const QString &affix);
    QString negativePrefix() const;
    void setNegativePrefix(const QString &affix);
    QString negativeSuffix() const;
    void setNegativeSuffix(const QString &affix);

    // ISO 4217 code used by the currency style; empty: the locale's currency.
    QString currencyCode() const;
    void setCurrencyCode(const QString &code);

    RoundingMode roundingMode() const { return settings_.rounding; }
    void setRoundingMode(RoundingMode mode);

    // Lenient parsing: optional affixes, any grouping, case-insensitive symbols (ICU's lenient mode).
    bool isLenient() const { return settings_.lenient; }
    void setLenient(bool lenient);

    // Whether a parsed number is handed on as an exact decimal (else as an integer or a double).
    bool generatesDecimalNumbers() const { return settings_.generatesDecimalNumbers; }
    void setGeneratesDecimalNumbers(bool generates) { settings_.generatesDecimalNumbers = generates; }

    // The text shown for an absent value; empty by default.
    QString nilSymbol() const { return settings_.nilSymbol; }
    void setNilSymbol(const QString &symbol) { settings_.nilSymbol = symbol; }

    // The effective ICU pattern, for diagnostics and tests.
    QString formatPattern() const;

    // Formats plain decimal text ("-1234.5", no exponent); empty text when it is not a number.
    QString stringFromDecimalText(std::string_view text) const;
    QString stringFromDouble(double value) const;
    QString stringFromInteger(std::int64_t value) const;

    struct Number
    {
        std::string decimalText; // plain: optional "-", digits, optional "." and digits; no exponent
        double doubleValue = 0;
        bool isIntegral = false;
    };

    // Reads a number. Without a range the whole text must be one number. With a range only the range
    // is read, a number at its start is enough, and on success the range becomes the part read.
    // Nothing for a text that holds no number, or one too large to be written out plainly.
    std::optional<Number> parse(const QString &text, TextRange *range = nullptr) const;

    // ICU's decimal text ("1.25E+3", "-0.05") as plain decimal text ("1250", "-0.05"); nothing for
    // NaN, infinities, malformed text or more than `maxDigits` digits once written out.
    static std::optional<std::string> plainDecimalText(std::string_view icuText, int maxDigits = 400);

private:
    struct Settings
    {
        Style style = Style::None;
        QString locale;
        std::optional<int> minimumFractionDigits, maximumFractionDigits, minimumIntegerDigits;
        std::optional<bool> usesGroupingSeparator;
        std::optional<QString> decimalSeparator, groupingSeparator;
        std::optional<QString> positivePrefix, positiveSuffix, negativePrefix, negativeSuffix;
        QString currencyCode;
        RoundingMode rounding = RoundingMode::HalfEven;
        bool lenient = false;
        bool generatesDecimalNumbers = false;
        QString nilSymbol;
    };
    struct Icu;

    const Icu &icu() const;
    void changed();

    Settings settings_;
    mutable std::unique_ptr<Icu> icu_;
};

} // namespace kit
