#pragma once

// Gregorian calendar differences between dates in the system time zone, and the since-now
// quantities of dates that key-value coding answers ("when.daysSinceNow"): whole years, months,
// weeks and days from a date to now, positive for past dates, each asked for alone.

#include "Date.h"

namespace kit {

// The platform's calendar unit flags.
enum CalendarUnit : unsigned {
    EraCalendarUnit = 2,
    YearCalendarUnit = 4,
    MonthCalendarUnit = 8,
    DayCalendarUnit = 16,
    HourCalendarUnit = 32,
    MinuteCalendarUnit = 64,
    SecondCalendarUnit = 128,
    WeekCalendarUnit = 256,
};

struct DateComponents
{
    int year = 0;
    int month = 0;
    int week = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// Whole units from `from` to `to` (negative when `to` is earlier). Only the units in the mask are
// filled, the larger ones first. Dates the calendar cannot hold give all zeros.
DateComponents componentsBetween(const Date &from, const Date &to, unsigned unitMask);

int yearsSinceNow(const Date &date);
int monthsSinceNow(const Date &date);
int weeksSinceNow(const Date &date);
int daysSinceNow(const Date &date);

} // namespace kit
