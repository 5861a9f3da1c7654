// kit::DateFormatter against ICU itself, under pinned LANG and TZ.

#include "kit/DateFormatter.h"
#include "kit/Locale.h"
#include "kit/NumberFormatter.h"

#include "TestEnvironment.h"

#include <unicode/datefmt.h>
#include <unicode/smpdtfmt.h>

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstdlib>

#include <memory>

namespace {

using kit::DateFormatter;
using Style = DateFormatter::Style;

// 2008-01-10 21:20:00 UTC.
const kit::Date kSample = kit::Date::fromTimeIntervalSinceReferenceDate(221692800.0);

QString icuFormat(const char *locale, const char *zone, icu::DateFormat::EStyle dateStyle,
                  icu::DateFormat::EStyle timeStyle, kit::Date date)
{
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(dateStyle, timeStyle, icu::Locale(locale)));
    format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
    icu::UnicodeString out;
    format->format(date.timeIntervalSince1970() * 1000.0, out);
    return QString(reinterpret_cast<const QChar *>(out.getBuffer()), out.length());
}

struct Environment
{
    const char *lang;
    const char *locale;
    const char *zone;
};

class DateFormatterEnvironment : public ::testing::TestWithParam<Environment>
{ };

TEST_P(DateFormatterEnvironment, StylesAgreeWithIcuAndReadBack)
{
    const Environment &e = GetParam();
    rvtest::ScopedEnv lang("LANG", e.lang);
    rvtest::ScopedTimeZone zone(e.zone);
    EXPECT_EQ(kit::currentLocaleIdentifier(), QString::fromLatin1(e.locale));
    EXPECT_EQ(kit::currentTimeZoneIdentifier(), QString::fromLatin1(e.zone));

    const std::pair<Style, icu::DateFormat::EStyle> styles[] = {
        {Style::None, icu::DateFormat::kNone},     {Style::Short, icu::DateFormat::kShort},
        {Style::Medium, icu::DateFormat::kMedium}, {Style::Long, icu::DateFormat::kLong},
        {Style::Full, icu::DateFormat::kFull},
    };
    for (const auto &[dateStyle, icuDate] : styles) {
        for (const auto &[timeStyle, icuTime] : styles) {
            if (dateStyle == Style::None && timeStyle == Style::None)
                continue;
            const DateFormatter formatter(dateStyle, timeStyle);
            const QString text = formatter.stringFromDate(kSample);
            EXPECT_EQ(text, icuFormat(e.locale, e.zone, icuDate, icuTime, kSample));
            // Styles with a date and a time to the minute read back to the same minute.
            if (dateStyle != Style::None && timeStyle != Style::None) {
                const auto back = formatter.dateFromString(text);
                ASSERT_TRUE(back) << text.toStdString();
                EXPECT_EQ(*back, kSample) << text.toStdString();
            }
        }
    }
    EXPECT_EQ(DateFormatter(Style::None, Style::None).stringFromDate(kSample), QString());
}

INSTANTIATE_TEST_SUITE_P(Environments, DateFormatterEnvironment,
                         ::testing::Values(Environment{"en_US.UTF-8", "en_US", "America/New_York"},
                                           Environment{"de_DE.UTF-8", "de_DE", "Europe/Berlin"},
                                           Environment{"fr_CH.UTF-8", "fr_CH", "Europe/Zurich"}));

TEST(DateFormatter, PatternTimeZoneAndDefaultDate)
{
    DateFormatter formatter;
    formatter.setLocaleIdentifier(QStringLiteral("en_US_POSIX"));
    formatter.setTimeZoneIdentifier(QStringLiteral("America/New_York"));
    formatter.setDateFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
    EXPECT_EQ(formatter.dateFormat(), QStringLiteral("yyyy-MM-dd HH:mm"));
    EXPECT_EQ(formatter.stringFromDate(kSample), QStringLiteral("2008-01-10 16:20"));
    EXPECT_EQ(formatter.dateFromString(QStringLiteral("2008-01-10 16:20")), kSample);
    EXPECT_FALSE(formatter.dateFromString(QStringLiteral("2008-01-10 16:20 tail")));
    EXPECT_FALSE(formatter.dateFromString(QString()));

    // A time-only format takes the missing day from the default date.
    DateFormatter time;
    time.setLocaleIdentifier(QStringLiteral("en_US_POSIX"));
    time.setTimeZoneIdentifier(QStringLiteral("UTC"));
    time.setDateFormat(QStringLiteral("HH:mm"));
    time.setDefaultDate(kSample);
    EXPECT_EQ(time.dateFromString(QStringLiteral("09:30")),
              kSample.addingTimeInterval(-(21 * 3600 + 20 * 60) + 9.5 * 3600));
    time.setDefaultDate(std::nullopt);
    EXPECT_EQ(time.dateFromString(QStringLiteral("09:30")), kit::Date::fromTimeIntervalSince1970(9.5 * 3600));

    // Setting a style replaces the pattern.
    formatter.setDateStyle(Style::Short);
    EXPECT_EQ(formatter.stringFromDate(kSample), QStringLiteral("1/10/08"));

    // An unknown zone falls back to the system zone instead of failing.
    rvtest::ScopedTimeZone utc("UTC");
    DateFormatter unknown(Style::Short, Style::None);
    unknown.setTimeZoneIdentifier(QStringLiteral("Not/AZone"));
    EXPECT_EQ(unknown.timeZoneIdentifier(), QStringLiteral("UTC"));
}

// Zones whose rules changed after ICU 72's copy of the time-zone database: the text follows the
// system's rules, as the calendar code does (QDateTime in the system zone).
TEST(DateFormatter, FollowsTheSystemZoneRules)
{
    const struct
    {
        const char *zone;
        int y, mo, d, h, mi; // UTC
        const char *expected; // wall clock and offset by the system's rules
    } cases[] = {
        // Mexico ended summer time in October 2022.
        {"America/Mexico_City", 2023, 7, 1, 12, 0, "2023-07-01 06:00 -06:00"},
        {"America/Mexico_City", 2025, 5, 1, 5, 30, "2025-04-30 23:30 -06:00"},
        // Nuuk moved to -02 in 2023 and keeps summer time at -01 from 2024.
        {"America/Nuuk", 2025, 1, 15, 12, 0, "2025-01-15 10:00 -02:00"},
        {"America/Nuuk", 2025, 7, 15, 12, 0, "2025-07-15 11:00 -01:00"},
        // Kazakhstan went to one zone, +05, on 2024-03-01.
        {"Asia/Almaty", 2025, 1, 15, 12, 0, "2025-01-15 17:00 +05:00"},
        {"Asia/Almaty", 2025, 1, 15, 19, 30, "2025-01-16 00:30 +05:00"},
        // Unchanged zones, across their changes.
        {"Europe/Berlin", 2021, 10, 31, 0, 30, "2021-10-31 02:30 +02:00"},
        {"Europe/Berlin", 2021, 10, 31, 1, 30, "2021-10-31 02:30 +01:00"},
        {"Europe/Berlin", 2021, 3, 28, 1, 0, "2021-03-28 03:00 +02:00"},
        {"America/New_York", 2008, 1, 10, 21, 20, "2008-01-10 16:20 -05:00"},
        {"America/Sao_Paulo", 2018, 11, 4, 3, 0, "2018-11-04 01:00 -02:00"},
        {"Australia/Lord_Howe", 2021, 4, 3, 15, 15, "2021-04-04 01:45 +10:30"},
        {"Asia/Kolkata", 1970, 1, 1, 0, 0, "1970-01-01 05:30 +05:30"},
        {"America/New_York", 2100, 7, 4, 16, 0, "2100-07-04 12:00 -04:00"},
    };
    const QString pattern = QStringLiteral("yyyy-MM-dd HH:mm xxx");
    for (const auto &c : cases) {
        const QDateTime utc(QDate(c.y, c.mo, c.d), QTime(c.h, c.mi), QTimeZone::utc());
        const kit::Date date = kit::Date::fromQDateTime(utc);
        const QString where = QStringLiteral("%1 %2").arg(QLatin1String(c.zone), utc.toString(Qt::ISODate));

        // A formatter in the system zone, and one told the zone by name.
        rvtest::ScopedTimeZone zone(c.zone);
        DateFormatter system;
        system.setLocaleIdentifier(QStringLiteral("en_US_POSIX"));
        system.setDateFormat(pattern);
        DateFormatter named = system;
        named.setTimeZoneIdentifier(QString::fromLatin1(c.zone));
        for (const DateFormatter *formatter : {&system, &named}) {
            const QString text = formatter->stringFromDate(date);
            EXPECT_EQ(text.toStdString(), c.expected) << where.toStdString();
            // The calendar code agrees.
            const QDateTime local = date.toQDateTime();
            const int offset = local.offsetFromUtc() / 60;
            const QString calendar = local.toString(QStringLiteral("yyyy-MM-dd HH:mm ")) +
                QStringLiteral("%1%2:%3")
                    .arg(QChar(offset < 0 ? u'-' : u'+'))
                    .arg(std::abs(offset) / 60, 2, 10, QLatin1Char('0'))
                    .arg(std::abs(offset) % 60, 2, 10, QLatin1Char('0'));
            EXPECT_EQ(text.toStdString(), calendar.toStdString()) << where.toStdString();
            // And reads back to the same instant.
            EXPECT_EQ(formatter->dateFromString(text), date) << where.toStdString() << " " << text.toStdString();
        }
        // A wall-clock time without an offset reads as the system's rules place it.
        DateFormatter wall = named;
        wall.setDateFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
        const QString wallText = QString::fromLatin1(c.expected).left(16);
        const std::optional<kit::Date> read = wall.dateFromString(wallText);
        ASSERT_TRUE(read) << where.toStdString();
        const QDateTime back = read->toQDateTime();
        EXPECT_EQ(back.toString(QStringLiteral("yyyy-MM-dd HH:mm")), wallText) << where.toStdString();
    }
}

TEST(DateFormatter, WallClockTimesAroundChangesReadAsIcuReadsThem)
{
    // A time the clock shows twice is its later pass; a skipped time is refused, or when lenient read
    // with the offset before the change (02:30 on the day summer time begins is 03:30 summer time).
    rvtest::ScopedTimeZone zone("Europe/Berlin");
    DateFormatter wall;
    wall.setLocaleIdentifier(QStringLiteral("en_US_POSIX"));
    wall.setDateFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
    const auto utc = [](int y, int mo, int d, int h, int mi) {
        return kit::Date::fromQDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi), QTimeZone::utc()));
    };
    EXPECT_EQ(wall.dateFromString(QStringLiteral("2021-10-31 02:30")), utc(2021, 10, 31, 1, 30));
    EXPECT_FALSE(wall.dateFromString(QStringLiteral("2021-03-28 02:30"))); // strict: no such time
    DateFormatter lenient = wall;
    lenient.setLenient(true);
    EXPECT_EQ(lenient.dateFromString(QStringLiteral("2021-03-28 02:30")), utc(2021, 3, 28, 1, 30));
    EXPECT_EQ(wall.dateFromString(QStringLiteral("2021-03-28 03:00")), utc(2021, 3, 28, 1, 0));
    EXPECT_EQ(wall.dateFromString(QStringLiteral("2021-03-28 01:59")), utc(2021, 3, 28, 0, 59));
    EXPECT_EQ(kit::currentTimeZoneIdentifier(), QStringLiteral("Europe/Berlin"));
}

TEST(DateFormatter, StrictAndLenient)
{
    rvtest::ScopedTimeZone utc("UTC");
    DateFormatter medium(Style::Medium, Style::None);
    medium.setLocaleIdentifier(QStringLiteral("en_US"));
    EXPECT_TRUE(medium.dateFromString(QStringLiteral("Jan 5, 2008")));
    EXPECT_FALSE(medium.dateFromString(QStringLiteral("1/5/08")));
    EXPECT_FALSE(medium.dateFromString(QStringLiteral("Feb 30, 2008")));
    medium.setLenient(true);
    EXPECT_TRUE(medium.dateFromString(QStringLiteral("1/5/08")));
    EXPECT_TRUE(medium.dateFromString(QStringLiteral("Feb 30, 2008")));

    kit::TextRange range{0, 16};
    const QString text = QStringLiteral("Jan 5, 2008 and more");
    EXPECT_TRUE(medium.dateFromString(text, &range));
    EXPECT_EQ(range, (kit::TextRange{0, 11}));
}

TEST(Locale, CurrentIdentifierFromEnvironment)
{
    const struct
    {
        const char *lcAll;
        const char *lang;
        const char *expected;
    } cases[] = {
        {nullptr, "de_CH.UTF-8", "de_CH"}, {nullptr, "fr_FR@euro", "fr_FR"},  {"it_IT.UTF-8", "de_DE.UTF-8", "it_IT"},
        {nullptr, "C", "en_US_POSIX"},     {nullptr, "POSIX", "en_US_POSIX"}, {"", "en_GB", "en_GB"},
    };
    for (const auto &c : cases) {
        rvtest::ScopedEnv lang("LANG", c.lang);
        std::unique_ptr<rvtest::ScopedEnv> lcAll;
        if (c.lcAll)
            lcAll = std::make_unique<rvtest::ScopedEnv>("LC_ALL", c.lcAll);
        EXPECT_EQ(kit::currentLocaleIdentifier(), QString::fromLatin1(c.expected)) << c.lang;
    }
}

// The formatters that follow the user's locale and zone keep the ones they were first used in (the
// environment of a running program does not change) until they are told the locale may be another,
// as the application tells them when it starts; one given its own locale and zone keeps them.
TEST(Locale, FormattersFollowTheUserLocaleAndZoneAgainOnceToldTheyChanged)
{
    rvtest::ScopedEnv lcAll("LC_ALL", "en_US.UTF-8");
    rvtest::ScopedTimeZone utc("UTC");
    kit::userLocaleDidChange();
    kit::NumberFormatter number(kit::NumberFormatter::Style::Decimal);
    DateFormatter date(Style::Medium, Style::Short);
    kit::NumberFormatter pinnedNumber(kit::NumberFormatter::Style::Decimal);
    pinnedNumber.setLocaleIdentifier(QStringLiteral("en_US"));
    DateFormatter pinnedDate(Style::Medium, Style::Short);
    pinnedDate.setLocaleIdentifier(QStringLiteral("en_US"));
    pinnedDate.setTimeZoneIdentifier(QStringLiteral("UTC"));
    const QString american = QStringLiteral("1,234.5");
    const QString americanDate = icuFormat("en_US", "UTC", icu::DateFormat::kMedium, icu::DateFormat::kShort, kSample);
    ASSERT_EQ(number.stringFromDecimalText("1234.5"), american);
    ASSERT_EQ(date.stringFromDate(kSample), americanDate);

    const struct
    {
        bool told;
        QString number, date;
    } cases[] = {
        {false, american, americanDate},
        {true, QStringLiteral("1.234,5"),
         icuFormat("de_DE", "Asia/Tokyo", icu::DateFormat::kMedium, icu::DateFormat::kShort, kSample)},
    };
    {
        rvtest::ScopedEnv german("LC_ALL", "de_DE.UTF-8");
        rvtest::ScopedTimeZone tokyo("Asia/Tokyo");
        for (const auto &c : cases) {
            SCOPED_TRACE(c.told ? "told" : "not told");
            if (c.told)
                kit::userLocaleDidChange();
            EXPECT_EQ(number.stringFromDecimalText("1234.5"), c.number);
            EXPECT_EQ(date.stringFromDate(kSample), c.date);
            ASSERT_TRUE(number.parse(c.number));
            EXPECT_EQ(number.parse(c.number)->decimalText, "1234.5");
            EXPECT_EQ(pinnedNumber.stringFromDecimalText("1234.5"), american);
            EXPECT_EQ(pinnedDate.stringFromDate(kSample), americanDate);
        }
    }
    // The tests after this one format in the suite's own locale and zone again.
    kit::userLocaleDidChange();
    EXPECT_EQ(number.stringFromDecimalText("1234.5"), american);
}

} // namespace
