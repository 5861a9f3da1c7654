#include "kit/Date.h"

#include "TestEnvironment.h"

#include <QDateTime>
#include <QStringList>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <vector>

using kit::Date;

TEST(Date, ReferenceDateAndIntervals)
{
    EXPECT_EQ(Date().timeIntervalSince1970(), 978307200.0);
    const Date d = Date::fromTimeIntervalSince1970(0);
    EXPECT_EQ(d.timeIntervalSinceReferenceDate(), -978307200.0);
    EXPECT_EQ(d.addingTimeInterval(86400).timeIntervalSinceDate(d), 86400.0);
    EXPECT_LT(Date::distantPast(), d);
    EXPECT_GT(Date::distantFuture(), Date::now());
    EXPECT_EQ(d.earlierDate(Date()), d);
    EXPECT_EQ(d.laterDate(Date()), Date());
    EXPECT_EQ(Date().compare(d), 1);
    EXPECT_EQ(Date::fromTimeIntervalSinceReferenceDate(-0.0).hash(), Date().hash());
}

TEST(Date, QDateTimeRoundTrip)
{
    const QDateTime utc(QDate(2008, 3, 15), QTime(13, 45, 30, 250), QTimeZone::utc());
    const Date d = Date::fromQDateTime(utc);
    EXPECT_DOUBLE_EQ(d.timeIntervalSinceReferenceDate(), 227281530.25);
    EXPECT_EQ(d.toQDateTime().toMSecsSinceEpoch(), utc.toMSecsSinceEpoch());
    bool ok = true;
    EXPECT_EQ(Date::fromQDateTime(QDateTime(), &ok), Date());
    EXPECT_FALSE(ok);
}

TEST(Date, DescriptionInSystemZone)
{
    EXPECT_EQ(Date().description(), QStringLiteral("2001-01-01 00:00:00 +0000"));
    EXPECT_EQ(Date().addingTimeInterval(59.9).description(), QStringLiteral("2001-01-01 00:00:59 +0000"));
    EXPECT_EQ(Date().addingTimeInterval(-0.5).description(), QStringLiteral("2000-12-31 23:59:59 +0000"));
    struct Case
    {
        const char *zone;
        qint64 utcSeconds; // since 1970
        const char *text;
    } cases[] = {
        // Berlin: summer time begins 2021-03-28 01:00 UTC and ends 2021-10-31 01:00 UTC.
        {"Europe/Berlin", 1616893199, "2021-03-28 01:59:59 +0100"},
        {"Europe/Berlin", 1616893200, "2021-03-28 03:00:00 +0200"},
        {"Europe/Berlin", 1635641999, "2021-10-31 02:59:59 +0200"},
        {"Europe/Berlin", 1635642000, "2021-10-31 02:00:00 +0100"},
        // Sao Paulo: summer time began 2018-11-04 03:00 UTC (00:00 became 01:00) and ended 2019-02-17.
        {"America/Sao_Paulo", 1541300399, "2018-11-03 23:59:59 -0300"},
        {"America/Sao_Paulo", 1541300400, "2018-11-04 01:00:00 -0200"},
        {"America/Sao_Paulo", 1550368800, "2019-02-16 23:00:00 -0300"},
        {"Asia/Kolkata", 0, "1970-01-01 05:30:00 +0530"},
    };
    for (const auto &c : cases) {
        rvtest::ScopedTimeZone zone(c.zone);
        EXPECT_EQ(Date::fromTimeIntervalSince1970(static_cast<double>(c.utcSeconds)).description().toStdString(),
                  c.text)
            << c.zone;
    }
}

TEST(Date, ClockCanBeReplaced)
{
    const Date fixed = Date::fromTimeIntervalSinceReferenceDate(1000);
    Date::setClock([fixed] { return fixed; });
    EXPECT_EQ(Date::now(), fixed);
    EXPECT_EQ(fixed.addingTimeInterval(-60).timeIntervalSinceNow(), -60.0);
    Date::setClock(nullptr);
    const double system = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    EXPECT_NEAR(Date::now().timeIntervalSince1970(), system, 5.0);
}

TEST(Date, SecondsCountsBeyondTheCalendarConvertSafely)
{
    // A damaged file or cache record may hold any double: none reaches an integer conversion.
    for (double seconds : {1e16, -1e16, 1e300, -1e300, std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::lowest(), std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN(), Date::kLatestTimeInterval + 1}) {
        const Date d = Date::fromTimeIntervalSinceReferenceDate(seconds);
        EXPECT_FALSE(d.isRepresentable()) << seconds;
        EXPECT_FALSE(d.toQDateTime().isValid()) << seconds;
        bool ok = true;
        EXPECT_EQ(d.toMSecsSinceEpoch(&ok), 0);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(d.description().contains(QLatin1String("out of range"))) << d.description().toStdString();
        EXPECT_FALSE(Date::outOfRangeMessage(seconds).isEmpty());
    }
    rvtest::ScopedTimeZone zone("UTC");
    for (const Date &d : {Date::distantPast(), Date::distantFuture(),
                          Date::fromTimeIntervalSinceReferenceDate(Date::kLatestTimeInterval),
                          Date::fromTimeIntervalSinceReferenceDate(Date::kEarliestTimeInterval)}) {
        EXPECT_TRUE(d.isRepresentable());
        EXPECT_TRUE(d.toQDateTime().isValid()) << d.timeIntervalSinceReferenceDate();
    }
    EXPECT_EQ(Date::distantFuture().description(), QStringLiteral("4001-01-01 00:00:00 +0000"));
    EXPECT_EQ(Date::fromTimeIntervalSinceReferenceDate(Date::kLatestTimeInterval).description(),
              QStringLiteral("10000-01-01 00:00:00 +0000"));
}

TEST(Date, ConversionCutsToTheMillisecondItLiesIn)
{
    rvtest::ScopedTimeZone zone("Europe/Berlin");
    // 2020-01-01 23:59:59.9996 +0100 is still on the first of January.
    const QDateTime lastMillisecond(QDate(2020, 1, 1), QTime(23, 59, 59, 999), QTimeZone(3600));
    const Date d = Date::fromQDateTime(lastMillisecond).addingTimeInterval(0.0006);
    EXPECT_EQ(d.toQDateTime().date(), QDate(2020, 1, 1));
    EXPECT_EQ(d.toQDateTime().time(), QTime(23, 59, 59, 999));
    EXPECT_EQ(d.description(), QStringLiteral("2020-01-01 23:59:59 +0100"));
    // Before 1970 too, and a date made from a QDateTime converts back to that same QDateTime.
    const Date before1970 = Date::fromTimeIntervalSince1970(-0.0004);
    EXPECT_EQ(before1970.toQDateTime().toMSecsSinceEpoch(), -1);
    for (qint64 ms : {qint64(0), qint64(-1), qint64(1), qint64(1577919599999), qint64(-2208988800001),
                      qint64(253402300799999), qint64(978307200123)}) {
        const Date back = Date::fromQDateTime(QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()));
        EXPECT_EQ(back.toQDateTime().toMSecsSinceEpoch(), ms) << ms;
    }
}

namespace {

// How each instant looks in local time: its description, its local day and time with the offset, the
// start of that day, and a wall time of that day (02:30, missing on a spring change and twice there on
// an autumn one) made into an instant.
QStringList localViews(const std::vector<Date> &dates)
{
    QStringList views;
    for (const Date &d : dates) {
        const QDateTime local = d.toQDateTime();
        const QDate day = local.date();
        views << d.description() << local.toString(Qt::ISODateWithMs)
              << QString::number(day.startOfDay().toMSecsSinceEpoch())
              << Date::fromQDateTime(QDateTime(day, QTime(2, 30))).description();
    }
    return views;
}

std::vector<Date> instantsAroundClockChanges()
{
    std::vector<Date> dates;
    // Europe's changes at 01:00 UTC on 2025-03-30 and 2025-10-26, America's at 07:00 UTC on 2025-03-09
    // and 06:00 UTC on 2025-11-02, each a second before, at and half an hour after, and a summer day.
    const QDateTime changes[] = {{QDate(2025, 3, 30), QTime(1, 0), QTimeZone::utc()},
                                 {QDate(2025, 10, 26), QTime(1, 0), QTimeZone::utc()},
                                 {QDate(2025, 3, 9), QTime(7, 0), QTimeZone::utc()},
                                 {QDate(2025, 11, 2), QTime(6, 0), QTimeZone::utc()}};
    for (const QDateTime &change : changes)
        for (int seconds : {-1, 0, 1800})
            dates.push_back(Date::fromQDateTime(change.addSecs(seconds)));
    dates.push_back(Date::fromQDateTime(QDateTime(QDate(2025, 6, 15), QTime(12, 0), QTimeZone::utc())));
    return dates;
}

} // namespace

TEST(Date, KeepingTheSystemTimeZoneConvertsAsBefore)
{
    const std::vector<Date> dates = instantsAroundClockChanges();
    {
        // No TZ: the system's zone, which keepSystemTimeZone names so that it is read once.
        rvtest::ScopedEnv restore("TZ", "UTC");
        ::unsetenv("TZ");
        ::tzset();
        const QStringList before = localViews(dates);
        const QByteArray zoneId = QTimeZone::systemTimeZoneId();
        EXPECT_TRUE(Date::keepSystemTimeZone());
        EXPECT_STREQ(std::getenv("TZ"), ":/etc/localtime");
        EXPECT_EQ(localViews(dates), before);
        EXPECT_EQ(QTimeZone::systemTimeZoneId(), zoneId);
        EXPECT_FALSE(Date::keepSystemTimeZone());
    }
    ::tzset();
    // A TZ that is set stays as it is, and so does every conversion across its clock changes.
    for (const QByteArray zone : {"Europe/Berlin", "America/New_York", "UTC"}) {
        rvtest::ScopedTimeZone pinned(zone);
        const QStringList before = localViews(dates);
        EXPECT_FALSE(Date::keepSystemTimeZone()) << zone.constData();
        EXPECT_EQ(qgetenv("TZ"), zone);
        EXPECT_EQ(localViews(dates), before) << zone.constData();
    }
    ::tzset();
    // The table does cross the changes: in Berlin the second before the spring change is 01:59:59 in
    // winter time and the change itself 03:00:00 in summer time.
    rvtest::ScopedTimeZone berlin("Europe/Berlin");
    EXPECT_EQ(dates[0].description(), QStringLiteral("2025-03-30 01:59:59 +0100"));
    EXPECT_EQ(dates[1].description(), QStringLiteral("2025-03-30 03:00:00 +0200"));
    EXPECT_EQ(dates[4].description(), QStringLiteral("2025-10-26 02:00:00 +0100"));
}
