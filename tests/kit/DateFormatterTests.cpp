// kit::DateFormatter against ICU itself, under pinned LANG and TZ.

#include "kit/DateFormatter.h"
#include "kit/Locale.h"

#include "TestEnvironment.h"

#include <unicode/datefmt.h>
#include <unicode/smpdtfmt.h>

#include <gtest/gtest.h>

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
{
};

TEST_P(DateFormatterEnvironment, StylesAgreeWithIcuAndReadBack)
{
    const Environment &e = GetParam();
    rvtest::ScopedEnv lang("LANG", e.lang);
    rvtest::ScopedTimeZone zone(e.zone);
    EXPECT_EQ(kit::currentLocaleIdentifier(), QString::fromLatin1(e.locale));
    EXPECT_EQ(kit::currentTimeZoneIdentifier(), QString::fromLatin1(e.zone));

    const std::pair<Style, icu::DateFormat::EStyle> styles[] = {
        {Style::None, icu::DateFormat::kNone},   {Style::Short, icu::DateFormat::kShort},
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
    EXPECT_EQ(time.dateFromString(QStringLiteral("09:30")), kSample.addingTimeInterval(-(21 * 3600 + 20 * 60) + 9.5 * 3600));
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
        {nullptr, "de_CH.UTF-8", "de_CH"}, {nullptr, "fr_FR@euro", "fr_FR"}, {"it_IT.UTF-8", "de_DE.UTF-8", "it_IT"},
        {nullptr, "C", "en_US_POSIX"},      {nullptr, "POSIX", "en_US_POSIX"}, {"", "en_GB", "en_GB"},
    };
    for (const auto &c : cases) {
        rvtest::ScopedEnv lang("LANG", c.lang);
        std::unique_ptr<rvtest::ScopedEnv> lcAll;
        if (c.lcAll)
            lcAll = std::make_unique<rvtest::ScopedEnv>("LC_ALL", c.lcAll);
        EXPECT_EQ(kit::currentLocaleIdentifier(), QString::fromLatin1(c.expected)) << c.lang;
    }
}

} // namespace
