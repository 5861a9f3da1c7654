// The lenient date, percent and change formatters under pinned LANG and TZ, the wrapper and the
// non-empty text formatter.

#include "foundation/RVLenientFormatters.h"

#include "kit/Date.h"
#include "kit/Decimal.h"
#include "kit/ui/TextLayout.h"

#include "TestEnvironment.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

using kit::Decimal;
using kit::Value;

// Builds a date from wall-clock fields in the process's current time zone, because a QDateTime
// given no zone uses local time. The same arguments therefore mean different instants under
// different TZ settings, so a test has to pin the zone before calling this.
kit::Date local(int y, int m, int d, int h = 0, int min = 0)
{
    return kit::Date::fromQDateTime(QDateTime(QDate(y, m, d), QTime(h, min)));
}

// One row pairs typed text with the instant it stands for. Rows whose text has no time expect h
// and min to be 0, that is midnight in the row's zone.
struct DateCase
{
    const char *lang;
    const char *zone;
    const char *typed; // text typed into a medium-style date field
    int y, m, d, h, min; // the date it means, in the zone
};

class LenientDate : public ::testing::TestWithParam<DateCase>
{ };

// Runs once per row with LANG and TZ set for the length of the test. The formatter gets no locale
// of its own, so the row's LANG is what decides how the text is read. The medium style is only
// what the field writes; the rows use long, full, short and fixed forms.
TEST_P(LenientDate, ReadsOtherStylesOfTheLocale)
{
    const DateCase &c = GetParam();
    rvtest::ScopedEnv lang("LANG", c.lang);
    rvtest::ScopedTimeZone zone(c.zone);
    RVLenientDateFormatter formatter(kit::DateFormatter::Style::Medium, kit::DateFormatter::Style::None);
    Value value;
    QString error;
    // ASSERT rather than EXPECT, because the lines below read the value and would compare
    // something meaningless after a failed parse.
    ASSERT_TRUE(formatter.getObjectValue(&value, QString::fromUtf8(c.typed), &error)) << c.typed;
    ASSERT_TRUE(value.isDate());
    EXPECT_EQ(value.toDate(), local(c.y, c.m, c.d, c.h, c.min)) << c.typed;
    // What it writes, it reads.
    ASSERT_TRUE(formatter.getObjectValue(&value, formatter.stringFromDate(local(2008, 1, 5)), &error));
    EXPECT_EQ(value.toDate(), local(2008, 1, 5));
}

// The numeric rows show that the locale decides the field order: "1/5/08" puts the month first in
// en_US, "05.01.08" puts the day first in de_DE, and both mean 5 January 2008. Several rows carry
// a time although the formatter's time style is None, and that time has to be kept. The last row
// names its own offset; +0100 is Zurich's winter offset, so 14:30 stays 14:30 there.
INSTANTIATE_TEST_SUITE_P(
    Locales, LenientDate,
    ::testing::Values(DateCase{"en_US.UTF-8", "America/New_York", "January 5, 2008", 2008, 1, 5, 0, 0},
                      DateCase{"en_US.UTF-8", "America/New_York", "Saturday, January 5, 2008", 2008, 1, 5, 0, 0},
                      DateCase{"en_US.UTF-8", "America/New_York", "1/5/08", 2008, 1, 5, 0, 0},
                      DateCase{"en_US.UTF-8", "America/New_York", "1/5/08, 3:30 PM", 2008, 1, 5, 15, 30},
                      DateCase{"de_DE.UTF-8", "Europe/Berlin", "5. Januar 2008", 2008, 1, 5, 0, 0},
                      DateCase{"de_DE.UTF-8", "Europe/Berlin", "05.01.08", 2008, 1, 5, 0, 0},
                      DateCase{"de_DE.UTF-8", "Europe/Berlin", "5. Januar 2008 um 14:30", 2008, 1, 5, 14, 30},
                      DateCase{"fr_CH.UTF-8", "Europe/Zurich", "samedi, 5 janvier 2008", 2008, 1, 5, 0, 0},
                      DateCase{"fr_CH.UTF-8", "Europe/Zurich", "5 janvier 2008", 2008, 1, 5, 0, 0},
                      DateCase{"fr_CH.UTF-8", "Europe/Zurich", "2008-01-05 14:30:00 +0100", 2008, 1, 5, 14, 30}));

// Covers empty text, relative words, the fixed form with an offset, the refusal message and
// cloning. The checks while the clock is replaced are EXPECTs, so a failing one still reaches the
// line that resets the clock.
TEST(RVLenientDateFormatter, EmptyWordsFixedFormAndFailure)
{
    rvtest::ScopedTimeZone zone("Europe/Berlin");
    const kit::Date now = local(2024, 3, 27, 15);
    // The clock is global to the process. The lambda holds a copy of the date, so it doesn't
    // depend on this function's local variable.
    kit::Date::setClock([now] { return now; });
    RVLenientDateFormatter formatter(kit::DateFormatter::Style::Medium, kit::DateFormatter::Style::None);
    formatter.setLocaleIdentifier(QStringLiteral("en_US"));
    // Starts as 1 so that the null seen afterwards must have been written by the formatter. A null
    // QString and an empty one both succeed and both give a null value.
    Value value(1);
    QString error;
    EXPECT_TRUE(formatter.getObjectValue(&value, QString(), &error));
    EXPECT_TRUE(value.isNull());
    value = Value(1);
    EXPECT_TRUE(formatter.getObjectValue(&value, QStringLiteral(""), &error));
    EXPECT_TRUE(value.isNull());

    // Relative words count from the pinned clock, Wednesday 27 March 2024 at 15:00, and give
    // midnight rather than keeping the 15:00. "next friday" is the coming Friday, the 29th, not
    // the one a week later.
    EXPECT_TRUE(formatter.getObjectValue(&value, QStringLiteral("tomorrow"), &error));
    EXPECT_EQ(value.toDate(), local(2024, 3, 28));
    EXPECT_TRUE(formatter.getObjectValue(&value, QStringLiteral("next friday"), &error));
    EXPECT_EQ(value.toDate(), local(2024, 3, 29));
    // The offset in the text wins over the pinned Berlin zone: 14:30 at -0500 is 14:30 plus 5
    // hours, 19:30 UTC.
    EXPECT_TRUE(formatter.getObjectValue(&value, QStringLiteral("2008-01-05 14:30:00 -0500"), &error));
    EXPECT_EQ(value.toDate(), kit::Date::fromQDateTime(QDateTime(QDate(2008, 1, 5), QTime(19, 30), QTimeZone::utc())));

    value = Value(7);
    EXPECT_FALSE(formatter.getObjectValue(&value, QStringLiteral("no date at all"), &error));
    // The message quotes the typed text unchanged between curly quotation marks.
    EXPECT_EQ(error, QStringLiteral("The value \u201cno date at all\u201d is invalid."));
    kit::Date::setClock(nullptr);

    // clone() returns a pointer to a base type, so the cast is what shows that the copy still is
    // the lenient formatter and not a plain date formatter.
    const auto copy = formatter.clone();
    EXPECT_NE(dynamic_cast<RVLenientDateFormatter *>(copy.get()), nullptr);
}

// The expected value is kept as text so that it becomes a Decimal directly, without passing
// through a binary fraction that can't hold 0.05 exactly.
struct PercentCase
{
    const char *lang;
    const char *typed;
    const char *value; // nullptr: refused
};

class LenientPercent : public ::testing::TestWithParam<PercentCase>
{ };

TEST_P(LenientPercent, ReadsNumbersAsPercentages)
{
    const PercentCase &c = GetParam();
    rvtest::ScopedEnv lang("LANG", c.lang);
    RVLenientPercentageNumberFormatter formatter;
    // Asks for decimal results, which lets the comparison below be exact.
    formatter.setGeneratesDecimalNumbers(true);
    Value value;
    QString error;
    const bool read = formatter.getObjectValue(&value, QString::fromUtf8(c.typed), &error);
    // For refused rows the return value is the whole check; what happens to value and error is
    // left open.
    if (!c.value) {
        EXPECT_FALSE(read) << c.lang << " " << c.typed;
        return;
    }
    ASSERT_TRUE(read) << c.lang << " [" << c.typed << "]";
    ASSERT_TRUE(value.isDecimal());
    EXPECT_EQ(value.toDecimal(), Decimal(c.value)) << c.lang << " " << c.typed;
}

// A number without a percent sign is taken as a percentage, so "5" and "5%" both give 0.05. The
// comma follows the locale: in en_US it groups digits, so "1,234" is 1234% or 12.34, while in
// de_DE "1,5" is 1.5% or 0.015. Blanks between digits are dropped, so "1 2" is 12% or 0.12. Empty
// text reads as 0 instead of being refused, but letters are refused even after a valid number.
INSTANTIATE_TEST_SUITE_P(
    Locales, LenientPercent,
    ::testing::Values(PercentCase{"en_US.UTF-8", "5", "0.05"}, PercentCase{"en_US.UTF-8", "5%", "0.05"},
                      PercentCase{"en_US.UTF-8", "5 %", "0.05"}, PercentCase{"en_US.UTF-8", "", "0"},
                      PercentCase{"en_US.UTF-8", "1 2", "0.12"}, PercentCase{"en_US.UTF-8", "-2.5", "-0.025"},
                      PercentCase{"en_US.UTF-8", "12.34%", "0.1234"}, PercentCase{"en_US.UTF-8", "1,234", "12.34"},
                      PercentCase{"en_US.UTF-8", "abc", nullptr}, PercentCase{"en_US.UTF-8", "5abc", nullptr},
                      PercentCase{"de_DE.UTF-8", "5", "0.05"}, PercentCase{"de_DE.UTF-8", "5%", "0.05"},
                      PercentCase{"de_DE.UTF-8", "5 %", "0.05"}, PercentCase{"de_DE.UTF-8", "5\u00a0%", "0.05"},
                      PercentCase{"de_DE.UTF-8", "1,5", "0.015"}, PercentCase{"de_DE.UTF-8", "-1,5 %", "-0.015"},
                      PercentCase{"de_DE.UTF-8", "1 2", "0.12"}, PercentCase{"fr_CH.UTF-8", "5", "0.05"},
                      PercentCase{"fr_CH.UTF-8", "5 %", "0.05"}, PercentCase{"fr_CH.UTF-8", "12,5", "0.125"},
                      PercentCase{"fr_CH.UTF-8", "", "0"}));

TEST(RVLenientPercentageNumberFormatter, RangeOfTheSecondReading)
{
    RVLenientPercentageNumberFormatter formatter;
    formatter.setLocaleIdentifier(QStringLiteral("en_US"));
    Value value;
    // The caller's range receives the range the second reading reports, in the text it read ("5%").
    kit::TextRange range{0, 1};
    ASSERT_TRUE(formatter.getObjectValue(&value, QStringLiteral("5"), &range, nullptr));
    // The reported length 2 is more than the one character passed in, so a caller can't use this
    // range to index its own string.
    EXPECT_EQ(range, (kit::TextRange{0, 2}));
    EXPECT_EQ(value.toDouble(), 0.05);
    // Formatting is the base formatter's.
    EXPECT_EQ(formatter.stringForObjectValue(Value(Decimal("0.1234"))), QStringLiteral("12%"));
}

// The trimming works on both ends of the text only, and the rest has to parse as a number in the
// usual way.
TEST(RVChangeNumberFormatter, DropsPlusSignsBlanksAndTabs)
{
    RVChangeNumberFormatter formatter(kit::NumberFormatter::Style::Decimal);
    formatter.setLocaleIdentifier(QStringLiteral("en_US"));
    formatter.setGeneratesDecimalNumbers(true);
    // In "\t +1.25+ " the tab, blanks and both plus signs go, leaving "1.25". In "1+2" the plus
    // sits inside and stays, so the text is refused. "+" trims down to nothing and is refused like
    // empty text, unlike the percent formatter, which reads empty text as 0. In "+ -3" the
    // trimming stops at the minus, which keeps its meaning.
    const struct
    {
        const char *text;
        const char *value; // nullptr: refused
    } cases[] = {
        {"+1.25", "1.25"}, {"1.25 \t", "1.25"}, {"\t +1.25+ ", "1.25"}, {"-0.5", "-0.5"},
        {"1+2", nullptr},  {"+", nullptr},      {"", nullptr},          {"+ -3", "-3"},
    };
    for (const auto &c : cases) {
        Value value;
        const bool read = formatter.getObjectValue(&value, QString::fromLatin1(c.text), nullptr);
        if (c.value) {
            ASSERT_TRUE(read) << c.text;
            EXPECT_EQ(value.toDecimal(), Decimal(c.value)) << c.text;
        } else {
            EXPECT_FALSE(read) << c.text;
        }
    }
    // A range stays in the caller's text: trimmed within it, and reported back in it.
    const QString text = QStringLiteral("chg: +1.25 \t");
    // The text has 12 characters, so this range covers the 7 from the plus sign to the tab.
    // Trimming moves the start from 5 to 6 and leaves the 4 characters of "1.25", hence the {6, 4}
    // expected below.
    kit::TextRange range{5, text.size() - 5};
    Value value;
    ASSERT_TRUE(formatter.getObjectValue(&value, text, &range, nullptr));
    EXPECT_EQ(range, (kit::TextRange{6, 4}));
    EXPECT_EQ(value.toDecimal(), Decimal("1.25"));
    // A range that runs past the end, here 5 + 100 against 12 characters, is refused rather than
    // cut to fit.
    kit::TextRange beyond{5, 100};
    EXPECT_FALSE(formatter.getObjectValue(&value, text, &beyond, nullptr));
}

// Counts what reaches it.
class CountingFormatter : public kit::Formatter
{
public:
    std::unique_ptr<kit::Formatter> clone() const override { return std::make_unique<CountingFormatter>(*this); }
    // Writes null as "0", so a null that got through the wrapper would show up as text as well as
    // in the count.
    std::optional<QString> stringForObjectValue(const Value &value) const override
    {
        ++calls;
        return value.isNull() ? QStringLiteral("0") : value.description();
    }
    std::optional<QString> editingStringForObjectValue(const Value &value) const override
    {
        ++calls;
        return QStringLiteral("edit ") + value.description();
    }
    std::optional<kit::AttributedString> attributedStringForObjectValue(
        const Value &value, const kit::TextAttributes &attributes) const override
    {
        ++calls;
        return kit::AttributedString(value.description(), attributes);
    }
    // Accepts whatever text it gets, so a refusal seen through the wrapper must come from the
    // wrapper itself.
    bool getObjectValue(Value *value, const QString &text, QString *) const override
    {
        ++calls;
        *value = Value(text);
        return true;
    }
    // Mutable because the formatter methods that count are const.
    mutable int calls = 0;
};

TEST(RVFormatterWrapper, NoValueNeverReachesTheWrappedFormatter)
{
    auto inner = std::make_shared<CountingFormatter>();
    // The wrapper has to call this same object and not a clone, otherwise the count read through
    // inner would stay 0.
    const auto wrapper = RVFormatterWrapper::formatterWrapperWithFormatter(inner);
    EXPECT_FALSE(wrapper->stringForObjectValue(Value()));
    EXPECT_FALSE(wrapper->editingStringForObjectValue(Value()));
    EXPECT_FALSE(wrapper->attributedStringForObjectValue(Value(), kit::TextAttributes()));
    Value value;
    // A null QString counts as no value and is turned away, whereas the empty but non-null string
    // further down is passed on.
    EXPECT_FALSE(wrapper->getObjectValue(&value, QString(), nullptr));
    EXPECT_EQ(inner->calls, 0);

    EXPECT_EQ(wrapper->stringForObjectValue(Value(5)), QStringLiteral("5"));
    EXPECT_EQ(wrapper->editingStringForObjectValue(Value(5)), QStringLiteral("edit 5"));
    EXPECT_EQ(wrapper->attributedStringForObjectValue(Value(5), kit::TextAttributes())->string(), QStringLiteral("5"));
    EXPECT_TRUE(wrapper->getObjectValue(&value, QStringLiteral(""), nullptr)); // empty text is text
    // One call each for display, editing, attributed text and parsing; the four refused requests
    // above added nothing.
    EXPECT_EQ(inner->calls, 4);
}

// Refusing empty text still writes to the value: it starts as 1 and ends as null. The error
// pointer may be null. Nothing is trimmed, so a single blank is accepted and kept as it is.
TEST(RVNonEmptyStringFormatter, RefusesOnlyEmptyText)
{
    RVNonEmptyStringFormatter formatter;
    Value value(1);
    QString error;
    EXPECT_FALSE(formatter.getObjectValue(&value, QStringLiteral(""), &error));
    EXPECT_TRUE(value.isNull());
    EXPECT_EQ(error, QStringLiteral("This value cannot be empty."));
    EXPECT_FALSE(formatter.getObjectValue(&value, QString(), nullptr));
    EXPECT_TRUE(formatter.getObjectValue(&value, QStringLiteral(" "), &error));
    EXPECT_EQ(value, Value(" "));

    // A message given to the constructor replaces the default one.
    RVNonEmptyStringFormatter named(QStringLiteral("The name of an income category cannot be empty."));
    EXPECT_FALSE(named.getObjectValue(&value, QStringLiteral(""), &error));
    EXPECT_EQ(error, QStringLiteral("The name of an income category cannot be empty."));

    EXPECT_EQ(formatter.stringForObjectValue(Value("Dividends")), QStringLiteral("Dividends"));
    kit::TextAttributes attributes;
    attributes.setColor(Qt::red);
    // The attributes passed in must come back on the text unchanged, while a null value gives no
    // attributed string at all.
    const auto styled = formatter.attributedStringForObjectValue(Value("Dividends"), attributes);
    ASSERT_TRUE(styled);
    EXPECT_EQ(styled->string(), QStringLiteral("Dividends"));
    EXPECT_EQ(styled->attributesAt(0), attributes);
    EXPECT_FALSE(formatter.attributedStringForObjectValue(Value(), attributes));
}

} // namespace
