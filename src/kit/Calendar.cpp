/*
 * Splits the span between two dates into calendar units by moving a cursor from the first date
 * towards the second. Each requested unit, from years down to seconds, takes as many whole steps
 * as fit, and the next smaller unit counts only what remains. The since-now functions run the same
 * split with a single unit, so nothing is carried off into larger ones.
 */
#include "Calendar.h"

#include <QDateTime>

namespace kit {

DateComponents componentsBetween(const Date &from, const Date &to, unsigned unitMask)
{
    DateComponents c;
    QDateTime cur = from.toQDateTime();
    const QDateTime end = to.toQDateTime();
    if (!cur.isValid() || !end.isValid())
        return c;
    const int dir = end >= cur ? 1 : -1;
    auto fits = [&](const QDateTime &t) { return dir > 0 ? t <= end : t >= end; };
    // The largest count of the unit (in the direction of `end`) that does not pass it.
    auto step = [&](auto add, qint64 estimate) {
        // The estimate ignores the smaller fields and may overshoot: 31 December to 1 January
        // estimates one year, which passes the end, so n drops to 0. The second loop raises an
        // estimate that is too low.
        qint64 n = estimate;
        while (n != 0 && !fits(add(cur, n)))
            n -= dir;
        while (fits(add(cur, n + dir)))
            n += dir;
        // Later units start from here. For 31 January to 1 March 2020 at the same hour, one month
        // lands on 29 February, leaving one day.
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

int yearsSinceNow(const Date &date) { return componentsBetween(date, Date::now(), YearCalendarUnit).year; }

int monthsSinceNow(const Date &date) { return componentsBetween(date, Date::now(), MonthCalendarUnit).month; }

int weeksSinceNow(const Date &date) { return componentsBetween(date, Date::now(), WeekCalendarUnit).week; }

int daysSinceNow(const Date &date) { return componentsBetween(date, Date::now(), DayCalendarUnit).day; }

} // namespace kit
