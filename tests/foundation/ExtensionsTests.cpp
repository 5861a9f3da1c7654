/*
 * Checks the free helper functions for decimals, dates, strings, collections and sorting against
 * fixed inputs with known results. The date tests put a scoped time zone in force first, then
 * build instants, call a helper and compare either the instants or their formatted text. That
 * order matters, because local wall-clock fields turn into an instant according to the zone in
 * force at that moment. The test for quantities since now also pins the clock, so its results
 * don't depend on when it runs. The remaining tests need no set-up and work on small literal
 * values.
 */
#include "foundation/CollectionExtensions.h"
#include "foundation/DateExtensions.h"
#include "foundation/DecimalExtensions.h"
#include "foundation/SortExtensions.h"
#include "foundation/StringExtensions.h"

#include "TestEnvironment.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

using kit::Date;
using kit::Decimal;
using kit::Value;
using namespace DateExtensions;

namespace {

// Reads the fields in the zone in force at the time of the call, so the test's ScopedTimeZone has
// to be constructed before this is used.
Date local(int y, int m, int d, int h = 0, int min = 0, int s = 0)
{
    return Date::fromQDateTime(QDateTime(QDate(y, m, d), QTime(h, min, s), Qt::LocalTime));
}

// The text carries the weekday but neither offset nor fraction of a second. Two instants in an
// hour that the clock repeats look the same here; withOffset below tells them apart.
QString shown(const Date &d) { return d.toQDateTime().toString(QStringLiteral("ddd yyyy-MM-dd HH:mm:ss")); }

// Pins the clock for a test.
struct FixedNow
{
    // The closure captures its own copy of the date, so it stays valid after the argument is gone
    // and time stands still until the destructor runs.
    explicit FixedNow(Date now)
    {
        Date::setClock([now] { return now; });
    }
    // Passes nullptr instead of putting an earlier clock back, so two of these must not be nested:
    // the end of the inner one would also end the outer one's effect.
    ~FixedNow() { Date::setClock(nullptr); }
};

} // namespace

TEST(DecimalExtensions, SignsAndRoundedSum)
{
    using namespace DecimalExtensions;
    // Zero has no sign: both predicates have to deny it, so neither can be written as the negation
    // of the other.
    EXPECT_FALSE(isNegative(Decimal()));
    EXPECT_FALSE(isPositive(Decimal()));
    EXPECT_TRUE(isNegative(Decimal("-0.01")));
    EXPECT_TRUE(isPositive(Decimal("0.01")));
    EXPECT_EQ(decimalNumberByTakingAbs(Decimal()), Decimal());
    EXPECT_EQ(decimalNumberByTakingAbs(Decimal("-2.5")), Decimal("2.5"));
    EXPECT_EQ(decimalNumberByNegating(Decimal("2.5")), Decimal("-2.5"));
    EXPECT_EQ(decimalNumberMinOf(Decimal(3), Decimal(2)), Decimal(2));
    EXPECT_EQ(decimalNumberMaxOf(Decimal(3), Decimal(2)), Decimal(3));
    EXPECT_EQ(decimalNumberMaxOf(Decimal(2), Decimal(3)), Decimal(3));

    // Halves round away from zero here: 1.005 gives 1.01 and 2.004 gives 2.00, together 3.01.
    // Rounding halves to the even digit would give 1.00 and a sum of 3.00. The null value adds
    // nothing.
    EXPECT_EQ(roundedSumOfNumbersInArray(kit::Array{Decimal("1.005"), Decimal("2.004"), Value()}, 2), Decimal("3.01"));
    EXPECT_EQ(roundedSumOfNumbersInArray(kit::Array{}, 2), Decimal());
    // Integers, doubles and numeric strings may be mixed. Rounded one by one they are -1.01 + 2 +
    // 0.13 + 0.34 = 1.46; if halves went towards positive infinity, -1.005 would become -1.00 and
    // the sum 1.47.
    EXPECT_EQ(roundedSumOfNumbersInArray(kit::Array{Decimal("-1.005"), 2, 0.125, "0.335"}, 2), Decimal("1.46"));
    const Decimal amounts[] = {Decimal("0.333"), Decimal("0.333"), Decimal("0.333")};
    // Shows that the numbers are rounded before they are added: 3 × 0.33 = 0.99, whereas rounding
    // the exact sum 0.999 would give 1.00.
    EXPECT_EQ(roundedSumOfNumbersInArray(amounts, 2), Decimal("0.99"));
    // With no decimal places each 0.333 becomes 0, so the sum is 0 and not the 1 that 0.999 would
    // round to.
    EXPECT_EQ(roundedSumOfNumbersInArray(amounts, 0), Decimal());
}

TEST(DateExtensions, TruncationAndDays)
{
    rvtest::ScopedTimeZone zone("Europe/Berlin");
    // The quarter second is there to be dropped. The texts made by shown would hide a leftover
    // fraction, but the comparison of instants for the minute below would fail on it.
    const Date afternoon = local(2021, 3, 27, 15, 30, 45).addingTimeInterval(0.25);
    EXPECT_EQ(shown(dateOfBeginningOfDay(afternoon)), "Sat 2021-03-27 00:00:00");
    EXPECT_EQ(shown(dateOfBeginningOfHour(afternoon)), "Sat 2021-03-27 15:00:00");
    EXPECT_EQ(dateOfBeginningOfMinute(afternoon), local(2021, 3, 27, 15, 30));
    // Units that are not asked for fall back to their first value: with year and month alone the
    // day becomes 1 and the time midnight.
    EXPECT_EQ(dateWithComponents(afternoon, YearCalendarUnit | MonthCalendarUnit), local(2021, 3, 1));
    // Plain day steps are 86400 seconds: across the change to summer time the wall clock moves.
    EXPECT_EQ(shown(dateOfNextDay(afternoon)), "Sun 2021-03-28 16:30:45");
    // Going back undoes the step exactly, because both directions use the same number of seconds;
    // the hour gained on the wall clock disappears again.
    EXPECT_EQ(shown(dateOfPreviousDay(dateOfNextDay(afternoon))), "Sat 2021-03-27 15:30:45");
    EXPECT_TRUE(isSameDayAsDate(local(2021, 3, 27), local(2021, 3, 27, 23, 59)));
    EXPECT_FALSE(isSameDayAsDate(local(2021, 3, 27, 23, 59), local(2021, 3, 28, 0, 0)));
}

namespace {

// Doesn't depend on the zone in force, so the table below can be built before a zone is set. UTC
// also names each pass of a repeated hour without ambiguity, which local fields can't do.
Date utcDate(int y, int m, int d, int h, int min, int s)
{
    return Date::fromQDateTime(QDateTime(QDate(y, m, d), QTime(h, min, s), QTimeZone::utc()));
}

// The description ends with the offset, the one part of the text that differs between the two
// passes of a repeated hour.
QString withOffset(const Date &d) { return d.description(); }

} // namespace

TEST(DateExtensions, TruncationKeepsTheInstantsOwnOffsetInARepeatedHour)
{
    // Each instant lies in an hour the clock shows twice; its minute and hour begin in the same pass.
    const struct
    {
        const char *zone;
        Date instant;
        const char *minute;
        const char *hour;
        const char *day;
    } cases[] = {
        {"Europe/Berlin", utcDate(2021, 10, 31, 0, 30, 30), "2021-10-31 02:30:00 +0200", "2021-10-31 02:00:00 +0200",
         "2021-10-31 00:00:00 +0200"},
        {"Europe/Berlin", utcDate(2021, 10, 31, 1, 30, 30), "2021-10-31 02:30:00 +0100", "2021-10-31 02:00:00 +0100",
         "2021-10-31 00:00:00 +0200"},
        {"America/New_York", utcDate(2021, 11, 7, 5, 45, 10), "2021-11-07 01:45:00 -0400", "2021-11-07 01:00:00 -0400",
         "2021-11-07 00:00:00 -0400"},
        {"America/New_York", utcDate(2021, 11, 7, 6, 45, 10), "2021-11-07 01:45:00 -0500", "2021-11-07 01:00:00 -0500",
         "2021-11-07 00:00:00 -0400"},
        // Lord Howe moves back half an hour (02:00 +1100 -> 01:30 +1030): 01:45 in the second pass
        // begins its hour at 01:00, which only the first offset ever showed.
        {"Australia/Lord_Howe", utcDate(2021, 4, 3, 14, 45, 10), "2021-04-04 01:45:00 +1100",
         "2021-04-04 01:00:00 +1100", "2021-04-04 00:00:00 +1100"},
        {"Australia/Lord_Howe", utcDate(2021, 4, 3, 15, 15, 10), "2021-04-04 01:45:00 +1030",
         "2021-04-04 01:00:00 +1100", "2021-04-04 00:00:00 +1100"},
        // Outside a change nothing is special.
        {"Asia/Tokyo", utcDate(2021, 10, 31, 1, 30, 30), "2021-10-31 10:30:00 +0900", "2021-10-31 10:00:00 +0900",
         "2021-10-31 00:00:00 +0900"},
    };
    for (const auto &c : cases) {
        // Must precede the helper calls and the message text, since both depend on the local zone.
        // It lasts for one row, so that the next row starts with its own.
        rvtest::ScopedTimeZone zone(c.zone);
        const std::string where = std::string(c.zone) + " " + c.instant.description().toStdString();
        // For the first Berlin row, 00:30:30 UTC is 02:30:30 +0200. The second row is an hour
        // later and shows 02:30:30 again, now at +0100, and its minute has to keep that offset.
        EXPECT_EQ(withOffset(dateOfBeginningOfMinute(c.instant)).toStdString(), c.minute) << where;
        // The start of the hour can lie more than 3600 seconds back. In the second Lord Howe row
        // 15:15:10 UTC reads 01:45:10 +1030, and 01:00 +1100 is 14:00 UTC, 75 minutes and 10
        // seconds earlier. That is why the range checks below cover the minute and not the hour.
        EXPECT_EQ(withOffset(dateOfBeginningOfHour(c.instant)).toStdString(), c.hour) << where;
        EXPECT_EQ(withOffset(dateOfBeginningOfDay(c.instant)).toStdString(), c.day) << where;
        // Together with the next check this bounds the result: start <= instant < start + 60
        // seconds. A minute taken from the wrong pass is off by the whole shift of the clock and
        // breaks one of the two.
        EXPECT_LE(dateOfBeginningOfMinute(c.instant), c.instant) << where;
        EXPECT_GT(dateOfBeginningOfMinute(c.instant).addingTimeInterval(60), c.instant) << where;
        EXPECT_TRUE(isSameDayAsDate(dateOfBeginningOfDay(c.instant), c.instant)) << where;
    }
}

TEST(DateExtensions, TheLastMomentBeforeMidnightBelongsToItsDay)
{
    // 23:59:59.9996 and closer still: the day, its start and "same day" stay on that day.
    const struct
    {
        const char *zone;
        // Offset from UTC in force in these zones on the tested dates in January 2020. Chatham has
        // summer time then, 13:45 ahead. It lets the expected midnights be built without the zone
        // rules that the helpers rely on.
        int offsetSeconds;
    } zones[] = {{"Europe/Berlin", 3600},
                 {"America/New_York", -5 * 3600},
                 {"Asia/Kolkata", 19800},
                 {"UTC", 0},
                 {"Pacific/Chatham", 13 * 3600 + 2700}};
    for (const auto &z : zones) {
        rvtest::ScopedTimeZone zone(z.zone);
        const Date midnight =
            Date::fromQDateTime(QDateTime(QDate(2020, 1, 2), QTime(0, 0), QTimeZone(z.offsetSeconds)));
        const Date dayStart =
            Date::fromQDateTime(QDateTime(QDate(2020, 1, 1), QTime(0, 0), QTimeZone(z.offsetSeconds)));
        // QDateTime counts whole milliseconds. The first three values are less than half of one,
        // so rounding to the nearest would carry 23:59:59.9996 into the next day; 0.001 is exactly
        // one millisecond and 0.5 an ordinary case.
        for (double before : {0.0004, 0.0001, 0.00001, 0.001, 0.5}) {
            const Date late = midnight.addingTimeInterval(-before);
            const std::string where = std::string(z.zone) + " " + std::to_string(before);
            EXPECT_EQ(dateOfBeginningOfDay(late), dayStart) << where;
            EXPECT_TRUE(isSameDayAsDate(late, dayStart)) << where;
            EXPECT_FALSE(isSameDayAsDate(late, midnight)) << where;
            // The conversion itself has to round down. If it rounded to the nearest millisecond,
            // the date here would already be 2 January.
            EXPECT_EQ(late.toQDateTime().date(), QDate(2020, 1, 1)) << where;
            EXPECT_EQ(dateOfBeginningOfMinute(late), midnight.addingTimeInterval(-60)) << where;
        }
        // Midnight itself opens the new day, so a day includes its start and excludes its end. The
        // line below checks the far end, 0.4 milliseconds before the next midnight.
        EXPECT_EQ(dateOfBeginningOfDay(midnight), midnight) << z.zone;
        EXPECT_TRUE(isSameDayAsDate(midnight, midnight.addingTimeInterval(86399.9996))) << z.zone;
    }
}

TEST(DateExtensions, DayStartsAfterAMidnightGap)
{
    // In Sao Paulo the clocks went from 00:00 to 01:00 on 2018-11-04: that day began at 01:00.
    rvtest::ScopedTimeZone zone("America/Sao_Paulo");
    const Date noon = local(2018, 11, 4, 12, 0);
    EXPECT_EQ(shown(dateOfBeginningOfDay(noon)), "Sun 2018-11-04 01:00:00");
    // Guards against a start that slips back over the gap: 23:00 on Saturday would be the wrong
    // day.
    EXPECT_TRUE(isSameDayAsDate(dateOfBeginningOfDay(noon), noon));
}

TEST(DateExtensions, WorkDaysStepByCalendarDays)
{
    struct Case
    {
        const char *zone;
        Date from;
        const char *next;
        const char *previous;
    };
    // Sets the zone before it builds the start, then steps both ways from that same start. The
    // hour must come out unchanged in both results.
    const auto run = [](const char *zoneName, int y, int m, int d, int h, const char *next, const char *previous) {
        rvtest::ScopedTimeZone zone(zoneName);
        const Date from = local(y, m, d, h);
        EXPECT_EQ(shown(dateOfNextWorkDay(from)), next) << zoneName << " " << shown(from).toStdString();
        EXPECT_EQ(shown(dateOfPreviousWorkDay(from)), previous) << zoneName << " " << shown(from).toStdString();
    };
    // From a Friday the next work day is three days on, while the previous one is just the day
    // before. Saturday and Sunday share both neighbours, Monday and Friday.
    run("UTC", 2021, 3, 26, 12, "Mon 2021-03-29 12:00:00", "Thu 2021-03-25 12:00:00"); // Friday
    run("UTC", 2021, 3, 27, 12, "Mon 2021-03-29 12:00:00", "Fri 2021-03-26 12:00:00"); // Saturday
    run("UTC", 2021, 3, 28, 12, "Mon 2021-03-29 12:00:00", "Fri 2021-03-26 12:00:00"); // Sunday
    run("UTC", 2021, 3, 29, 12, "Tue 2021-03-30 12:00:00", "Fri 2021-03-26 12:00:00"); // Monday
    // Across the Berlin change to summer time (28 March) and back (31 October), midnight bars stay at
    // midnight: 86400-second steps would land on 23:00 of the Sunday.
    run("Europe/Berlin", 2021, 3, 26, 0, "Mon 2021-03-29 00:00:00", "Thu 2021-03-25 00:00:00");
    // The step back from Monday crosses the change, so Friday's midnight is 3 × 86400 − 3600
    // seconds away.
    run("Europe/Berlin", 2021, 3, 29, 0, "Tue 2021-03-30 00:00:00", "Fri 2021-03-26 00:00:00");
    run("Europe/Berlin", 2021, 10, 29, 0, "Mon 2021-11-01 00:00:00", "Thu 2021-10-28 00:00:00");
    run("Europe/Berlin", 2021, 11, 1, 0, "Tue 2021-11-02 00:00:00", "Fri 2021-10-29 00:00:00");
    // Sao Paulo: 2018-11-04 00:00 did not exist; a midnight bar on Friday the 2nd goes to Monday the 5th.
    run("America/Sao_Paulo", 2018, 11, 2, 0, "Mon 2018-11-05 00:00:00", "Thu 2018-11-01 00:00:00");
    // The clocks went back as Saturday the 16th ended, so the step from Friday to Monday is an
    // hour longer than three times 86400 seconds and still ends at midnight.
    run("America/Sao_Paulo", 2019, 2, 15, 0, "Mon 2019-02-18 00:00:00", "Thu 2019-02-14 00:00:00");
}

TEST(DateExtensions, SinceNowQuantities)
{
    rvtest::ScopedTimeZone zone("Europe/Berlin");
    const Date now = local(2021, 4, 10, 12, 0);
    FixedNow clock(now);
    // Fourteen times 86400 seconds back crosses the change of 28 March and reads 11:00 on 27
    // March. Counted by the calendar that is 14 days and one hour, so the answer is still 14.
    const Date twoWeeksAgo = now.addingTimeInterval(-14 * 86400);
    EXPECT_EQ(weeksSinceNow(twoWeeksAgo), 2);
    EXPECT_EQ(daysSinceNow(twoWeeksAgo), 14);
    // Dates ahead of the clock count as negative.
    EXPECT_EQ(daysSinceNow(now.addingTimeInterval(3 * 86400)), -3);
    // Partial units are cut off towards zero: 15 days ahead are two full weeks and a day, hence
    // -2. Rounding down would give -3.
    EXPECT_EQ(weeksSinceNow(now.addingTimeInterval(15 * 86400)), -2);
    EXPECT_EQ(yearsSinceNow(local(2020, 4, 10, 12, 0)), 1);
    // One minute short of a full year counts as none.
    EXPECT_EQ(yearsSinceNow(local(2020, 4, 10, 12, 1)), 0);
    // From 31 January two whole months reach 31 March; the ten days left over to 10 April don't
    // make a third.
    EXPECT_EQ(monthsSinceNow(local(2021, 1, 31, 12, 0)), 2);
    EXPECT_EQ(monthsSinceNow(local(2021, 6, 10, 12, 0)), -2);
    // Across the change to summer time: 20 calendar days, though only 20 × 86400 − 3600 seconds.
    EXPECT_EQ(daysSinceNow(local(2021, 3, 21, 12, 0)), 20);
    // The units are taken out from largest to smallest: 8 February 2020 plus a year and two months
    // is 8 April 2021, two more days give 10 April 09:30, and 2 hours 30 minutes remain until
    // noon.
    const DateComponents c = componentsSinceNow(local(2020, 2, 8, 9, 30),
                                                YearCalendarUnit | MonthCalendarUnit | DayCalendarUnit |
                                                    HourCalendarUnit | MinuteCalendarUnit);
    EXPECT_EQ(c.year, 1);
    EXPECT_EQ(c.month, 2);
    EXPECT_EQ(c.day, 2);
    EXPECT_EQ(c.hour, 2);
    EXPECT_EQ(c.minute, 30);
}

TEST(DateExtensions, FormattedWithStyles)
{
    rvtest::ScopedTimeZone zone("Europe/Berlin");
    // Given in UTC so that the formatting has to convert: 14:30 UTC is 15:30 in Berlin in January,
    // which the short time style shows as 3:30.
    const Date d = Date::fromQDateTime(QDateTime(QDate(2008, 1, 5), QTime(14, 30), QTimeZone::utc()));
    // The time style comes first and the date style second; None leaves out that half of the text.
    EXPECT_EQ(stringUsingTimeStyle(d, DateStyle::None, DateStyle::Medium), QStringLiteral("Jan 5, 2008"));
    EXPECT_EQ(stringUsingTimeStyle(d, DateStyle::None, DateStyle::Short), QStringLiteral("1/5/08"));
    EXPECT_TRUE(stringUsingTimeStyle(d, DateStyle::Short, DateStyle::None).startsWith(QLatin1String("3:30")));
    EXPECT_TRUE(stringUsingStyle(d, DateStyle::Long).contains(QLatin1String("January 5, 2008")));
    // QString equality treats a null and an empty string alike, so this accepts either.
    EXPECT_EQ(stringUsingStyle(d, DateStyle::None), QString());
}

TEST(StringExtensions, RemovingSplittingTranslating)
{
    using namespace StringExtensions;
    // The second string is a set of single characters, not a substring: comma, space and dollar
    // sign go wherever they occur, and the point stays.
    EXPECT_EQ(stringByRemovingCharactersInSet(QStringLiteral("1,234.50 $"), QStringLiteral(", $")), "1234.50");
    EXPECT_EQ(stringByRemovingCharactersInSet(QStringLiteral(" a b\tc "), [](QChar c) { return c.isSpace(); }), "abc");
    // Two separators side by side enclose an empty component, which is kept, so positions in the
    // result still match the input.
    EXPECT_EQ(componentsSeparatedByCharactersInString(QStringLiteral("a,b;;c"), QStringLiteral(",;")),
              QStringList({"a", "b", "", "c"}));
    // A null string still yields one empty component, not an empty list, so a caller can take the
    // first element.
    EXPECT_EQ(componentsSeparatedByCharactersInString(QString(), QStringLiteral(",")), QStringList({""}));
    const kit::Dictionary options{{"title", "B"}, {"other", "Z"}, {"n", 1}};
    const kit::Dictionary translation{{"B", "C"}, {"X", "Y"}};
    // Looks up the values of the options, not their keys: "B" becomes "C", while "Z" and the
    // number 1 have no translation and pass through as they are.
    const kit::Dictionary translated = dictionaryTranslatedWithDictionary(options, translation);
    EXPECT_EQ(translated, (kit::Dictionary{{"title", "C"}, {"other", "Z"}, {"n", 1}}));
    // contains looks at keys, so this and the next check show that entries of the translation
    // table don't leak into the result.
    EXPECT_FALSE(translated.contains("B"));
    EXPECT_FALSE(translated.contains("X"));
}

TEST(CollectionExtensions, InjectMapSelectRemove)
{
    using namespace CollectionExtensions;
    const kit::Array numbers{1, 2, 3, 4};
    EXPECT_EQ(injectObject(numbers, Value(0), [](Value acc, const Value &v) { return Value(acc.toInt() + v.toInt()); }),
              Value(10));
    // With nothing to visit the start value comes back untouched. The closure returns a null
    // value, so a stray call would show.
    EXPECT_EQ(injectObject(kit::Array{}, Value("start"), [](Value, const Value &) { return Value(); }), Value("start"));
    EXPECT_EQ(mapUsingBlock(numbers, [](const Value &v) { return Value(v.toInt() * 10); }),
              (kit::Array{10, 20, 30, 40}));
    EXPECT_EQ(selectUsingBlock(numbers, [](const Value &v) { return v.toInt() % 2 == 0; }), (kit::Array{2, 4}));
    EXPECT_TRUE(selectUsingBlock(kit::Array{}, [](const Value &) { return true; }).empty());
    int seen = 0;
    doBlock(numbers, [&](const Value &) { ++seen; });
    EXPECT_EQ(seen, 4);

    kit::Array all = numbers;
    std::vector<int> visited;
    // The predicate must run once per element, in order, even when all of them are removed. An
    // index loop that erases and then steps on would skip 2 and 4.
    removeObjectsSatisfyingBlock(all, [&](const Value &v) {
        visited.push_back(v.toInt());
        return true;
    });
    EXPECT_TRUE(all.empty());
    EXPECT_EQ(visited, (std::vector<int>{1, 2, 3, 4}));
    kit::Array some = numbers;
    removeObjectsSatisfyingBlock(some, [](const Value &v) { return v.toInt() > 2; });
    EXPECT_EQ(some, (kit::Array{1, 2}));

    // A closure that changes the array it walks cannot make the walk read freed memory.
    kit::Array growing{1};
    // Elements appended during the walk are visited too: each visit adds one until there are 100.
    // A walk over a copy made beforehand would stop at two elements. The size check is what lets
    // the walk end.
    doBlock(growing, [&](const Value &v) {
        if (growing.size() < 100)
            growing.push_back(v.toInt() + 1);
    });
    EXPECT_EQ(growing.size(), 100u);

    const kit::Set set{1, 2, 3};
    // Mapping a set gives a set, so equal results collapse: 1, 2, 3 map to 1, 0, 1 and leave two
    // members.
    EXPECT_EQ(mapUsingBlock(set, [](const Value &v) { return Value(v.toInt() % 2); }), (kit::Set{0, 1}));
    EXPECT_EQ(selectUsingBlock(set, [](const Value &v) { return v.toInt() > 1; }), (kit::Set{2, 3}));
    // The accumulator may be a plain int and not a Value. Addition gives the same sum in whatever
    // order the set is walked.
    EXPECT_EQ(injectObject(set, 0, [](int acc, const Value &v) { return acc + v.toInt(); }), 6);
}

TEST(SortExtensions, SortsByOneKey)
{
    using namespace SortExtensions;
    const kit::Array rows{Value::dictionary({{"n", 2}, {"s", "b"}}), Value::dictionary({{"n", 1}, {"s", "c"}}),
                          Value::dictionary({{"n", 3}, {"s", "a"}})};
    const kit::Array byNumber = sortedArrayUsingKey(rows, QStringLiteral("n"), true);
    EXPECT_EQ(byNumber.front().value("n"), Value(1));
    EXPECT_EQ(byNumber.back().value("n"), Value(3));
    // sortUsingKey reorders the array it is given, so it works on a copy; sortedArrayUsingKey
    // above returns a new array and leaves rows alone.
    kit::Array inPlace = rows;
    sortUsingKey(inPlace, QStringLiteral("s"), false);
    EXPECT_EQ(inPlace.front().value("s"), Value("c"));
    EXPECT_EQ(sortDescriptorWithKey(QStringLiteral("n"), false), kit::SortDescriptor(QStringLiteral("n"), false));
}
