#include "DateExtensions.h"

#include <QDateTime>
#include <QTimeZone>

#include "kit/DateFormatter.h"

namespace DateExtensions {

namespace {

kit::DateFormatter::Style kitStyle(DateStyle style)
{
    switch (style) {
    case DateStyle::None:
        return kit::DateFormatter::Style::None;
    case DateStyle::Short:
        return kit::DateFormatter::Style::Short;
    case DateStyle::Medium:
        return kit::DateFormatter::Style::Medium;
    case DateStyle::Long:
        return kit::DateFormatter::Style::Long;
    case DateStyle::Full:
        return kit::DateFormatter::Style::Full;
    }
    return kit::DateFormatter::Style::None;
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
    // The kit's formatter: the user's locale and the system's zone rules, as the calendar code uses.
    const kit::DateFormatter formatter(kitStyle(dateStyle), kitStyle(timeStyle));
    return formatter.stringFromDate(date);
}

QString stringUsingStyle(const kit::Date &date, DateStyle style) { return stringUsingTimeStyle(date, style, style); }

kit::Date dateWithComponents(const kit::Date &date, unsigned unitMask)
{
    const QDateTime local = date.toQDateTime();
    if (!local.isValid())
        return date;
    const QDate d = local.date();
    const QTime t = local.time();
    const QDate day(unitMask & YearCalendarUnit ? d.year() : 1, unitMask & MonthCalendarUnit ? d.month() : 1,
                    unitMask & DayCalendarUnit ? d.day() : 1);
    const QTime time(unitMask & HourCalendarUnit ? t.hour() : 0, unitMask & MinuteCalendarUnit ? t.minute() : 0,
                     unitMask & SecondCalendarUnit ? t.second() : 0);
    // The instant's own offset first: in the hour that a change back from summer time repeats, the
    // start of the minute or hour lies in the same pass of the hour as the instant.
    const QDateTime sameOffset(day, time, QTimeZone(local.offsetFromUtc()));
    const QDateTime shown = sameOffset.toLocalTime();
    if (sameOffset.isValid() && shown.date() == day && shown.time() == time)
        return kit::Date::fromQDateTime(sameOffset);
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
    return dateWithComponents(
        date, EraCalendarUnit | YearCalendarUnit | MonthCalendarUnit | DayCalendarUnit | HourCalendarUnit);
}

kit::Date dateOfBeginningOfMinute(const kit::Date &date)
{
    return dateWithComponents(date,
                              EraCalendarUnit | YearCalendarUnit | MonthCalendarUnit | DayCalendarUnit |
                                  HourCalendarUnit | MinuteCalendarUnit);
}

kit::Date dateOfNextDay(const kit::Date &date) { return date.addingTimeInterval(86400); }

kit::Date dateOfPreviousDay(const kit::Date &date) { return date.addingTimeInterval(-86400); }

DateComponents componentsSinceNow(const kit::Date &date, unsigned unitMask)
{
    return componentsBetween(date, kit::Date::now(), unitMask);
}

bool isSameDayAsDate(const kit::Date &date, const kit::Date &other)
{
    const QDate day = date.toQDateTime().date();
    return day.isValid() && day == other.toQDateTime().date();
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
