#include "DateExtensions.h"

#include <QDateTime>
#include <QTimeZone>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <memory>

namespace DateExtensions {

namespace {

icu::DateFormat::EStyle icuStyle(DateStyle style)
{
    switch (style) {
    case DateStyle::None:
        return icu::DateFormat::kNone;
    case DateStyle::Short:
        return icu::DateFormat::kShort;
    case DateStyle::Medium:
        return icu::DateFormat::kMedium;
    case DateStyle::Long:
        return icu::DateFormat::kLong;
    case DateStyle::Full:
        return icu::DateFormat::kFull;
    }
    return icu::DateFormat::kNone;
}

// The current zone, read afresh (ICU keeps its own default from the first use).
icu::TimeZone *currentZone()
{
    const char *tz = std::getenv("TZ");
    if (tz && *tz) {
        if (*tz == ':')
            ++tz;
        icu::TimeZone *zone = icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(tz));
        if (zone && *zone != icu::TimeZone::getUnknown())
            return zone;
        delete zone;
    }
    return icu::TimeZone::detectHostTimeZone();
}

// Moves by whole calendar days and keeps the time of day on the wall clock; a time that does not
// exist on the new day (a daylight-saving gap) moves forward by the gap.
kit::Date stepDays(const kit::Date &date, int days)
{
    const QDateTime local = date.toQDateTime();
    const QDate day = local.date().addDays(days);
    QDateTime moved(day, local.time(), Qt::LocalTime);
    if (!moved.isValid())
        moved = day.startOfDay(Qt::LocalTime).addMSecs(local.time().msecsSinceStartOfDay());
    // Keep what lies below the millisecond that QDateTime holds.
    const double rest = date.timeIntervalSince1970() - static_cast<double>(local.toMSecsSinceEpoch()) / 1000.0;
    return kit::Date::fromQDateTime(moved).addingTimeInterval(rest);
}

} // namespace

QString stringUsingTimeStyle(const kit::Date &date, DateStyle timeStyle, DateStyle dateStyle)
{
    if (timeStyle == DateStyle::None && dateStyle == DateStyle::None)
        return QString();
    std::unique_ptr<icu::DateFormat> formatter(
        icu::DateFormat::createDateTimeInstance(icuStyle(dateStyle), icuStyle(timeStyle), icu::Locale::getDefault()));
    if (!formatter)
        return QString();
    formatter->adoptTimeZone(currentZone());
    icu::UnicodeString text;
    formatter->format(static_cast<UDate>(date.timeIntervalSince1970() * 1000.0), text);
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

QString stringUsingStyle(const kit::Date &date, DateStyle style)
{
    return stringUsingTimeStyle(date, style, style);
}

kit::Date dateWithComponents(const kit::Date &date, unsigned unitMask)
{
    const QDateTime local = date.toQDateTime();
    const QDate d = local.date();
    const QTime t = local.time();
    const QDate day(unitMask & YearCalendarUnit ? d.year() : 1, unitMask & MonthCalendarUnit ? d.month() : 1,
                    unitMask & DayCalendarUnit ? d.day() : 1);
    const QTime time(unitMask & HourCalendarUnit ? t.hour() : 0, unitMask & MinuteCalendarUnit ? t.minute() : 0,
                     unitMask & SecondCalendarUnit ? t.second() : 0);
    if (time == QTime(0, 0))
        return kit::Date::fromQDateTime(day.startOfDay(Qt::LocalTime));
    QDateTime rebuilt(day, time, Qt::LocalTime);
    if (!rebuilt.isValid())
        rebuilt = day.startOfDay(Qt::LocalTime).addMSecs(time.msecsSinceStartOfDay());
    return kit::Date::fromQDateTime(rebuilt);
}

kit::Date dateOfBeginningOfDay(const kit::Date &date)
{
    return dateWithComponents(date, EraCalendarUnit | YearCalendarUnit | MonthCalendarUnit | DayCalendarUnit);
}

kit::Date dateOfBeginningOfHour(const kit::Date &date)
{
    return dateWithComponents(date, EraCalendarUnit | YearCalendarUnit | MonthCalendarUnit | DayCalendarUnit |
                                        HourCalendarUnit);
}

kit::Date dateOfBeginningOfMinute(const kit::Date &date)
{
    return dateWithComponents(date, EraCalendarUnit | YearCalendarUnit | MonthCalendarUnit | DayCalendarUnit |
                                        HourCalendarUnit | MinuteCalendarUnit);
}

kit::Date dateOfNextDay(const kit::Date &date)
{
    return date.addingTimeInterval(86400);
}

kit::Date dateOfPreviousDay(const kit::Date &date)
{
    return date.addingTimeInterval(-86400);
}

DateComponents componentsBetween(const kit::Date &from, const kit::Date &to, unsigned unitMask)
{
    DateComponents c;
    QDateTime cur = from.toQDateTime();
    const QDateTime end = to.toQDateTime();
    const int dir = end >= cur ? 1 : -1;
    auto fits = [&](const QDateTime &t) { return dir > 0 ? t <= end : t >= end; };
    // The largest count of the unit (in the direction of `end`) that does not pass it.
    auto step = [&](auto add, qint64 estimate) {
        qint64 n = estimate;
        while (n != 0 && !fits(add(cur, n)))
            n -= dir;
        while (fits(add(cur, n + dir)))
            n += dir;
        cur = add(cur, n);
        return static_cast<int>(n);
    };
    if (unitMask & YearCalendarUnit)
        c.year = step([](const QDateTime &t, qint64 n) { return t.addYears(static_cast<int>(n)); },
                      end.date().year() - cur.date().year());
    if (unitMask & MonthCalendarUnit)
        c.month = step([](const QDateTime &t, qint64 n) { return t.addMonths(static_cast<int>(n)); },
                       (end.date().year() - cur.date().year()) * 12 + end.date().month() - cur.date().month());
    if (unitMask & WeekCalendarUnit)
        c.week = step([](const QDateTime &t, qint64 n) { return t.addDays(7 * n); }, cur.date().daysTo(end.date()) / 7);
    if (unitMask & DayCalendarUnit)
        c.day = step([](const QDateTime &t, qint64 n) { return t.addDays(n); }, cur.date().daysTo(end.date()));
    if (unitMask & HourCalendarUnit)
        c.hour = step([](const QDateTime &t, qint64 n) { return t.addSecs(3600 * n); }, cur.secsTo(end) / 3600);
    if (unitMask & MinuteCalendarUnit)
        c.minute = step([](const QDateTime &t, qint64 n) { return t.addSecs(60 * n); }, cur.secsTo(end) / 60);
    if (unitMask & SecondCalendarUnit)
        c.second = step([](const QDateTime &t, qint64 n) { return t.addSecs(n); }, cur.secsTo(end));
    return c;
}

DateComponents componentsSinceNow(const kit::Date &date, unsigned unitMask)
{
    return componentsBetween(date, kit::Date::now(), unitMask);
}

int yearsSinceNow(const kit::Date &date)
{
    return componentsSinceNow(date, YearCalendarUnit).year;
}

int monthsSinceNow(const kit::Date &date)
{
    return componentsSinceNow(date, MonthCalendarUnit).month;
}

int weeksSinceNow(const kit::Date &date)
{
    return componentsSinceNow(date, WeekCalendarUnit).week;
}

int daysSinceNow(const kit::Date &date)
{
    return componentsSinceNow(date, DayCalendarUnit).day;
}

bool isSameDayAsDate(const kit::Date &date, const kit::Date &other)
{
    return date.toQDateTime().date() == other.toQDateTime().date();
}

kit::Date dateOfNextWorkDay(const kit::Date &date)
{
    const int weekday = date.toQDateTime().date().dayOfWeek(); // 1 Monday ... 7 Sunday
    return stepDays(date, weekday == 5 ? 3 : weekday == 6 ? 2 : 1);
}

kit::Date dateOfPreviousWorkDay(const kit::Date &date)
{
    const int weekday = date.toQDateTime().date().dayOfWeek();
    return stepDays(date, weekday == 1 ? -3 : weekday == 7 ? -2 : -1);
}

} // namespace DateExtensions
