// kit::NumberFormatter against ICU itself: the same locale and style through ICU's own API must give
// the same text, and parsed numbers must come out as exact decimal text.

#include "kit/NumberFormatter.h"
#include "kit/Value.h"

#include "TestEnvironment.h"

#include <unicode/decimfmt.h>
#include <unicode/numfmt.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

using kit::NumberFormatter;
using Style = NumberFormatter::Style;

// Gives the reference text straight from ICU. A negative digit count leaves the default of the
// locale and style in place.
QString icuFormat(const char *locale, UNumberFormatStyle style, const char *decimalText, int minFraction = -1,
                  int maxFraction = -1)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(icu::Locale(locale), style, status));
    EXPECT_TRUE(U_SUCCESS(status));
    if (minFraction >= 0)
        format->setMinimumFractionDigits(minFraction);
    if (maxFraction >= 0)
        format->setMaximumFractionDigits(maxFraction);
    icu::UnicodeString out;
    // Passes the number as text rather than as a double, so that long values reach ICU with all
    // their digits.
    format->format(icu::StringPiece(decimalText), out, nullptr, status);
    // Both sides use 16-bit UTF-16 units, so the buffer can be read as QChar. The length is passed
    // explicitly and QString copies the text before out is destroyed.
    return QString(reinterpret_cast<const QChar *>(out.getBuffer()), out.length());
}

struct LocaleCase
{
    const char *lang; // LANG as the environment gives it
    const char *locale; // the ICU locale it names
    const char *amount; // 1234.5 with two fraction digits, written out
};

class NumberFormatterLocale : public ::testing::TestWithParam<LocaleCase>
{ };

TEST_P(NumberFormatterLocale, FollowsLangAndAgreesWithIcu)
{
    const LocaleCase &c = GetParam();
    // The formatters below get no locale identifier and take their locale from the environment, so
    // this has to be in place before they are made.
    rvtest::ScopedEnv lang("LANG", c.lang);

    NumberFormatter amount(Style::Decimal);
    amount.setMinimumFractionDigits(2);
    amount.setMaximumFractionDigits(2);
    EXPECT_EQ(amount.stringFromDecimalText("1234.5"), QString::fromUtf8(c.amount));
    // With two fraction digits, -0.005 and 0.125 lie exactly between two results and so reveal a
    // different rounding mode. The twenty-digit value would lose digits if it went through a
    // double.
    for (const char *value : {"1234.5", "-0.005", "1000000", "0.125", "-98765.4321", "12345678901234567890.12"})
        EXPECT_EQ(amount.stringFromDecimalText(value), icuFormat(c.locale, UNUM_DECIMAL, value, 2, 2)) << value;

    NumberFormatter percent(Style::Percent);
    for (const char *value : {"0.1234", "-0.5", "1.5", "0"})
        EXPECT_EQ(percent.stringFromDecimalText(value), icuFormat(c.locale, UNUM_PERCENT, value)) << value;

    // What the formatter writes, it reads back exactly.
    for (const char *value : {"1234.5", "-98765.43", "0.01", "1000000"}) {
        // The values have at most two fraction digits, so writing them rounds nothing away. 1234.5
        // is written with a padding zero, which parsing drops again.
        const auto parsed = amount.parse(amount.stringFromDecimalText(value));
        ASSERT_TRUE(parsed) << value;
        EXPECT_EQ(parsed->decimalText, value);
    }
}

// Runs the test once per locale. The Swiss French amount is grouped by a narrow no-break space,
// U+202F; the escape takes exactly four hex digits, so the 234 after it is ordinary text.
INSTANTIATE_TEST_SUITE_P(Locales, NumberFormatterLocale,
                         ::testing::Values(LocaleCase{"en_US.UTF-8", "en_US", "1,234.50"},
                                           LocaleCase{"de_DE.UTF-8", "de_DE", "1.234,50"},
                                           LocaleCase{"fr_CH.UTF-8", "fr_CH", "1\u202f234,50"}));

TEST(NumberFormatter, ParsedNumbersAreExactDecimalText)
{
    NumberFormatter formatter(Style::Decimal);
    formatter.setLocaleIdentifier(QStringLiteral("en_US"));
    // Several of these have more digits than a double can hold, so a detour through floating point
    // would change them. Trailing zeros are dropped: -0.30 comes back as -0.3.
    const struct
    {
        const char *text;
        const char *decimal;
    } cases[] = {
        {"1,234.5", "1234.5"},
        {"0.1", "0.1"},
        {"-0.30", "-0.3"},
        {"12345678901234567890.123456789", "12345678901234567890.123456789"},
        {"99999999999999999999999999999999999999", "99999999999999999999999999999999999999"},
        {"0.000000000000000000000000001", "0.000000000000000000000000001"},
        {"1000", "1000"},
    };
    for (const auto &c : cases) {
        const auto parsed = formatter.parse(QString::fromLatin1(c.text));
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(parsed->decimalText, c.decimal) << c.text;
    }
    EXPECT_TRUE(formatter.parse(QStringLiteral("1000"))->isIntegral);
    EXPECT_FALSE(formatter.parse(QStringLiteral("10.5"))->isIntegral);
}

// The C/POSIX locale (containers, remote sessions) states no grouping: its numbers are written plainly
// and read as "en_US" reads them, grouped thousands included, with the formatter's own settings.
TEST(NumberFormatter, TheCLocaleReadsGroupedThousands)
{
    struct Case
    {
        const char *lcAll; // the environment, for the formatter without a locale of its own
        const char *identifier;
    };
    // The last three rows pair a German environment with an identifier that has to win over it. If
    // it did not, "1.567,05" further down would be read instead of refused.
    for (const Case &c : {Case{"C.UTF-8", ""}, Case{"POSIX", ""}, Case{"de_DE.UTF-8", "en_US_POSIX"},
                          Case{"de_DE.UTF-8", "C"}, Case{"de_DE.UTF-8", "POSIX"}}) {
        SCOPED_TRACE(std::string(c.lcAll) + " / " + c.identifier);
        rvtest::ScopedEnv lcAll("LC_ALL", c.lcAll);
        NumberFormatter formatter(Style::Decimal);
        formatter.setLocaleIdentifier(QString::fromLatin1(c.identifier));
        for (const auto &[text, decimal] : {std::pair{"1,567.05", "1567.05"}, std::pair{"-38,700", "-38700"},
                                            std::pair{"1234.5", "1234.5"}, std::pair{"2,500,000", "2500000"}}) {
            const auto parsed = formatter.parse(QString::fromLatin1(text));
            ASSERT_TRUE(parsed) << text;
            EXPECT_EQ(parsed->decimalText, decimal) << text;
        }
        // These have the separators the wrong way round, a group of two digits in the middle, and
        // a last group of only two digits.
        for (const char *bad : {"1.567,05", "1,56,7", "12,50"})
            EXPECT_FALSE(formatter.parse(QString::fromLatin1(bad))) << bad;
        // Writing and reading differ on purpose here: "1,567.05" is accepted, but the same number
        // is written without grouping.
        EXPECT_EQ(formatter.stringFromDecimalText("1567.05"), QStringLiteral("1567.05"));
        // A separator set on the formatter holds for reading too.
        formatter.setDecimalSeparator(QStringLiteral(";"));
        // With ";" as the decimal separator the comma still groups thousands, so this reads as
        // 1567.5.
        ASSERT_TRUE(formatter.parse(QStringLiteral("1,567;5")));
        EXPECT_EQ(formatter.parse(QStringLiteral("1,567;5"))->decimalText, "1567.5");
    }
}

TEST(NumberFormatter, WholeTextOrRange)
{
    NumberFormatter formatter(Style::Decimal);
    formatter.setLocaleIdentifier(QStringLiteral("en_US"));
    // Without a range the number must fill the whole text. Spaces on either side and a leading
    // plus sign are therefore refused too.
    for (const char *bad : {"", "abc", "12abc", "1.25 ", " 1.25", "+1.25", "1..2"})
        EXPECT_FALSE(formatter.parse(QString::fromLatin1(bad))) << bad;

    // With a range, a number at its start is enough and the range says how much was read.
    const QString text = QStringLiteral("xx12.5 apples");
    // A range is a start and a length. It goes in as 2 and 11, covering everything after "xx", and
    // comes back as 2 and 4, covering just "12.5".
    kit::TextRange range{2, text.size() - 2};
    const auto parsed = formatter.parse(text, &range);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->decimalText, "12.5");
    EXPECT_EQ(range, (kit::TextRange{2, 4}));

    // A range outside the text is refused, not read.
    kit::TextRange outside{5, 100};
    EXPECT_FALSE(formatter.parse(QStringLiteral("12"), &outside));
    kit::TextRange negative{-1, 2};
    EXPECT_FALSE(formatter.parse(QStringLiteral("12"), &negative));
}

TEST(NumberFormatter, SeparatorsAffixesAndGrouping)
{
    NumberFormatter formatter(Style::Decimal);
    formatter.setLocaleIdentifier(QStringLiteral("en_US"));
    // Swaps the two separators of en_US. "1.234,5" then has to read as 1234.5, which the locale's
    // own separators would not allow.
    formatter.setDecimalSeparator(QStringLiteral(","));
    formatter.setGroupingSeparator(QStringLiteral("."));
    formatter.setMinimumFractionDigits(2);
    // The minimum of two digits only pads. The third fraction digit is kept, as the maximum was
    // not lowered.
    EXPECT_EQ(formatter.stringFromDecimalText("1234567.891"), QStringLiteral("1.234.567,891"));
    EXPECT_EQ(formatter.parse(QStringLiteral("1.234,5"))->decimalText, "1234.5");
    EXPECT_EQ(formatter.decimalSeparator(), QStringLiteral(","));

    formatter.setUsesGroupingSeparator(false);
    // Turning grouping off leaves the other settings alone: the comma stays and the minimum still
    // pads .5 to 50.
    EXPECT_EQ(formatter.stringFromDecimalText("1234567.5"), QStringLiteral("1234567,50"));

    NumberFormatter percent(Style::Percent);
    percent.setLocaleIdentifier(QStringLiteral("de_DE"));
    // German puts a no-break space, U+00A0, before the percent sign. The shorter suffix set next
    // has to apply to writing and reading alike.
    EXPECT_EQ(percent.positiveSuffix(), QStringLiteral("\u00a0%"));
    percent.setPositiveSuffix(QStringLiteral("%"));
    EXPECT_EQ(percent.stringFromDecimalText("0.05"), QStringLiteral("5%"));
    // Percent scales in both directions: 0.05 is written as 5 and divided by 100 again when read.
    EXPECT_EQ(percent.parse(QStringLiteral("5%"))->decimalText, "0.05");
}

TEST(NumberFormatter, StylesAndRounding)
{
    NumberFormatter plain; // no style: whole numbers, no grouping
    plain.setLocaleIdentifier(QStringLiteral("en_US"));
    EXPECT_EQ(plain.stringFromDecimalText("12345.6"), QStringLiteral("12346"));

    NumberFormatter currency(Style::Currency);
    currency.setLocaleIdentifier(QStringLiteral("de_DE"));
    EXPECT_EQ(currency.stringFromDecimalText("1234.5"), icuFormat("de_DE", UNUM_CURRENCY, "1234.5"));
    currency.setCurrencyCode(QStringLiteral("CHF"));
    EXPECT_EQ(currency.currencyCode(), QStringLiteral("CHF"));
    // Only the presence of the code is checked, not where it stands or how it is spaced.
    EXPECT_TRUE(currency.stringFromDecimalText("1").contains(QStringLiteral("CHF")));

    NumberFormatter rounding(Style::Decimal);
    rounding.setLocaleIdentifier(QStringLiteral("en_US"));
    rounding.setMaximumFractionDigits(2);
    EXPECT_EQ(rounding.stringFromDecimalText("0.125"), QStringLiteral("0.12")); // half even by default
    // 0.125 lies exactly between 0.12 and 0.13. Half even picks the even last digit, 2, while half
    // up moves away from zero to 0.13.
    rounding.setRoundingMode(NumberFormatter::RoundingMode::HalfUp);
    EXPECT_EQ(rounding.stringFromDecimalText("0.125"), QStringLiteral("0.13"));
    // Exact decimals are not rounded through a double on the way out.
    rounding.setMaximumFractionDigits(30);
    // With thirty digits allowed, a double would betray itself here, as the one nearest to 0.1
    // begins 0.10000000000000000555.
    EXPECT_EQ(rounding.stringFromDecimalText("0.1"), QStringLiteral("0.1"));
    EXPECT_EQ(rounding.stringFromDecimalText("not a number"), QString());

    // The minimum never exceeds the maximum.
    NumberFormatter digits(Style::Decimal);
    digits.setMinimumFractionDigits(4);
    // Setting a maximum of 2 pulls the earlier minimum of 4 down with it instead of being refused.
    digits.setMaximumFractionDigits(2);
    EXPECT_EQ(digits.minimumFractionDigits(), 2);
    EXPECT_EQ(digits.maximumFractionDigits(), 2);
}

TEST(NumberFormatter, ValuesInAndOut)
{
    NumberFormatter formatter(Style::Decimal);
    formatter.setLocaleIdentifier(QStringLiteral("de_DE"));
    // Leaves room for the nine fraction digits of the first value, which would otherwise be
    // rounded to the style's default.
    formatter.setMaximumFractionDigits(30);
    using kit::Value;
    EXPECT_EQ(formatter.stringForObjectValue(Value(kit::Decimal("1234567890123456789.123456789"))),
              QStringLiteral("1.234.567.890.123.456.789,123456789"));
    EXPECT_EQ(formatter.stringForObjectValue(Value(42)), QStringLiteral("42"));
    EXPECT_EQ(formatter.stringForObjectValue(Value(true)), QStringLiteral("1"));
    EXPECT_EQ(formatter.stringForObjectValue(Value(0.5)), QStringLiteral("0,5"));
    EXPECT_EQ(formatter.stringForObjectValue(Value()), QString()); // the nil symbol
    formatter.setNilSymbol(QStringLiteral("-"));
    EXPECT_EQ(formatter.stringForObjectValue(Value()), QStringLiteral("-"));
    // A value holding text gives no result at all, even if the text looks like a number. That
    // differs from an empty value, which gives the nil symbol.
    EXPECT_FALSE(formatter.stringForObjectValue(Value("12")));
    EXPECT_EQ(formatter.stringForObjectValue(Value(kit::Decimal::notANumber())), QStringLiteral("NaN"));

    Value value;
    QString error;
    ASSERT_TRUE(formatter.getObjectValue(&value, QStringLiteral("1.234,5"), &error));
    // By default the result is a plain number and not a decimal. This changes once
    // setGeneratesDecimalNumbers is on.
    EXPECT_TRUE(value.isInteger() || value.isDouble());
    EXPECT_EQ(value.toDouble(), 1234.5);
    ASSERT_TRUE(formatter.getObjectValue(&value, QStringLiteral("12"), &error));
    EXPECT_TRUE(value.isInteger());
    EXPECT_EQ(value.toInt64(), 12);

    formatter.setGeneratesDecimalNumbers(true);
    ASSERT_TRUE(formatter.getObjectValue(&value, QStringLiteral("1.234.567.890.123.456.789,123456789"), &error));
    ASSERT_TRUE(value.isDecimal());
    EXPECT_EQ(value.toDecimal(), kit::Decimal("1234567890123456789.123456789"));
    ASSERT_TRUE(formatter.getObjectValue(&value, QStringLiteral("0,1"), &error));
    EXPECT_EQ(value.toDecimal().toString(), QStringLiteral("0.1"));

    // A marker to show that a failed conversion leaves the caller's value alone and only fills in
    // the error.
    value = Value("unchanged");
    EXPECT_FALSE(formatter.getObjectValue(&value, QStringLiteral("zwölf"), &error));
    EXPECT_EQ(value, Value("unchanged"));
    EXPECT_EQ(error, QStringLiteral("The value \u201czwölf\u201d is invalid."));

    // Beyond a decimal's range the text is refused rather than turned into NaN.
    formatter.setLocaleIdentifier(QStringLiteral("en_US"));
    // Exponents are part of this style, so 1E300 below is well-formed and refused only for its
    // size.
    formatter.setNumberStyle(Style::Scientific);
    EXPECT_FALSE(formatter.getObjectValue(&value, QStringLiteral("1E300"), &error));

    // The clone has to carry over the locale, the scientific style and the decimal setting made
    // above, so that "1.5E2" becomes the decimal 150.
    const auto copy = formatter.clone();
    EXPECT_TRUE(copy->getObjectValue(&value, QStringLiteral("1.5E2"), &error));
    EXPECT_EQ(value.toDecimal(), kit::Decimal(150));
}

TEST(NumberFormatter, PlainDecimalText)
{
    // Exponents are resolved by moving the point: 1.25E+3 moves it three places right to 1250, and
    // -3E-2 two places left to -0.03. Zeros without meaning are dropped, and -0 loses its sign.
    // The last row moves the point 49 places and keeps all 53 digits, whereas 1E+500 is refused
    // although it is well-formed.
    const struct
    {
        const char *icu;
        const char *plain; // nullptr: refused
    } cases[] = {
        {"1.25E+3", "1250"},
        {"-3E-2", "-0.03"},
        {"0.05", "0.05"},
        {"-0", "0"},
        {"000123.4500", "123.45"},
        {"1E+0", "1"},
        {".5", "0.5"},
        {"NaN", nullptr},
        {"Infinity", nullptr},
        {"1E+500", nullptr},
        {"1E", nullptr},
        {"12x", nullptr},
        {"", nullptr},
        {"-", nullptr},
        {"1.2345678901234567890123456789012345678901234567890123E+49",
         "12345678901234567890123456789012345678901234567890.123"},
    };
    for (const auto &c : cases) {
        const auto plain = NumberFormatter::plainDecimalText(c.icu);
        // A null entry means the text must be refused, so there is no result to compare.
        if (c.plain) {
            ASSERT_TRUE(plain) << c.icu;
            EXPECT_EQ(*plain, c.plain) << c.icu;
        } else {
            EXPECT_FALSE(plain) << c.icu;
        }
    }
}

} // namespace
