/*
 * Checks the reading of English date phrases relative to a given moment, and of timestamps in one
 * fixed format. Expected values for phrases are built in the system time zone, so the test fixes
 * that zone before it creates any date. Fixed-format results are compared as seconds from the
 * start of 2001 in UTC, which makes them independent of the zone.
 */
#include "kit/NaturalLanguageDate.h"

#include "TestEnvironment.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// A QDateTime made without a zone is in local time, so the result depends on the zone in force at
// the call.
kit::Date local(int y, int m, int d, int h = 0, int min = 0)
{
    return kit::Date::fromQDateTime(QDateTime(QDate(y, m, d), QTime(h, min)));
}

kit::Date utc(double secondsSince2001) { return kit::Date::fromTimeIntervalSinceReferenceDate(secondsSince2001); }

TEST(NaturalLanguageDate, RelativeFormsInTheSystemZone)
{
    // Wednesday 27 March 2024, 15:00 in Berlin; summer time begins on Sunday the 31st.
    rvtest::ScopedTimeZone zone("Europe/Berlin");
    const kit::Date now = local(2024, 3, 27, 15);
    // Day phrases give midnight, while "now" keeps the time. A bare weekday may be today, but
    // "next" and "last" exclude it: on this Wednesday, "wednesday" is the 27th, "next wednesday" 3
    // April and "last wednesday" the 20th.
    const struct
    {
        const char *text;
        kit::Date expected;
    } cases[] = {
        {"now", now},
        {"today", local(2024, 3, 27)},
        {"  Today ", local(2024, 3, 27)},
        {"tomorrow", local(2024, 3, 28)},
        {"yesterday", local(2024, 3, 26)},
        {"day after tomorrow", local(2024, 3, 29)},
        {"the day before yesterday", local(2024, 3, 25)},
        {"wednesday", local(2024, 3, 27)},
        {"Fri", local(2024, 3, 29)},
        {"monday", local(2024, 4, 1)},
        {"next wednesday", local(2024, 4, 3)},
        {"next sunday", local(2024, 3, 31)},
        {"last wednesday", local(2024, 3, 20)},
        {"last monday", local(2024, 3, 25)},
        {"next week", local(2024, 4, 3)}, // across the change to summer time: still midnight
        {"last month", local(2024, 2, 27)},
        {"next year", local(2025, 3, 27)},
        {"3 days ago", local(2024, 3, 24)},
        {"in 2 weeks", local(2024, 4, 10)},
        {"a year ago", local(2023, 3, 27)},
        {"1 month from now", local(2024, 4, 27)},
        {"in\t5   days", local(2024, 4, 1)},
    };
    for (const auto &c : cases) {
        const auto date = kit::dateFromNaturalLanguageString(QString::fromUtf8(c.text), now);
        ASSERT_TRUE(date) << c.text;
        EXPECT_EQ(*date, c.expected) << c.text;
    }
    // The whole text has to match a known form, and a count too large for a date is refused as
    // well.
    for (const char *text : {"", "soon", "next", "next weeks", "in weeks", "-3 days ago", "in 999999999 years",
                             "3 fortnights ago", "monday tuesday", "12/25/2007"})
        EXPECT_FALSE(kit::dateFromNaturalLanguageString(QString::fromUtf8(text), now)) << text;
}

TEST(NaturalLanguageDate, FixedFormat)
{
    // The offset is subtracted to reach UTC: 01:30 at +0130 and 19:00 the evening before at -0500
    // are both midnight.
    EXPECT_EQ(kit::dateFromFixedFormatString(QStringLiteral("2001-01-01 00:00:00 +0000")), utc(0));
    EXPECT_EQ(kit::dateFromFixedFormatString(QStringLiteral("2001-01-01 01:30:00 +0130")), utc(0));
    EXPECT_EQ(kit::dateFromFixedFormatString(QStringLiteral("2000-12-31 19:00:00 -0500")), utc(0));
    for (const char *bad : {"2001-01-01", "2001-02-30 00:00:00 +0000", "2001-01-01 24:00:00 +0000",
                            "2001-01-01 00:00:00 +0060", "2001-01-01 00:00:00 0000", " 2001-01-01 00:00:00 +0000"})
        EXPECT_FALSE(kit::dateFromFixedFormatString(QString::fromLatin1(bad))) << bad;
}

} // namespace
