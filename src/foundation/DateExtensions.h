#pragma once

// Day arithmetic, calendar truncation, work days and since-now quantities of dates. Calendar work is
// Gregorian in the current time zone; a "day" of dateOfNextDay/dateOfPreviousDay is exactly 86400
// seconds, while the work-day steps move by calendar days and keep the time of day.

#include "kit/Calendar.h"
#include "kit/Date.h"

#include <QString>

namespace DateExtensions {

// The platform's calendar unit flags.
using kit::CalendarUnit;
using kit::DayCalendarUnit;
using kit::EraCalendarUnit;
using kit::HourCalendarUnit;
using kit::MinuteCalendarUnit;
using kit::MonthCalendarUnit;
using kit::SecondCalendarUnit;
using kit::WeekCalendarUnit;
using kit::YearCalendarUnit;

// The platform's formatter styles.
enum class DateStyle { None = 0, Short = 1, Medium = 2, Long = 3, Full = 4 };

// The date in the current locale and time zone with the given styles.
QString stringUsingTimeStyle(const kit::Date &date, DateStyle timeStyle, DateStyle dateStyle);
QString stringUsingStyle(const kit::Date &date, DateStyle style);

// The date rebuilt from only the given components (era, year, month, day, hour, minute, second) of
// the receiver, so that every smaller unit is at its start.
kit::Date dateWithComponents(const kit::Date &date, unsigned unitMask);
kit::Date dateOfBeginningOfDay(const kit::Date &date);
kit::Date dateOfBeginningOfHour(const kit::Date &date);
kit::Date dateOfBeginningOfMinute(const kit::Date &date);
kit::Date dateOfNextDay(const kit::Date &date);
kit::Date dateOfPreviousDay(const kit::Date &date);

// Whole units from the receiver to now (positive for past dates). Only the units in the mask are
// filled, the larger ones first.
using kit::DateComponents;
DateComponents componentsSinceNow(const kit::Date &date, unsigned unitMask);
// The same between two dates, and each since-now quantity alone (kit answers them to key-value
// coding too: "when.daysSinceNow").
using kit::componentsBetween;
using kit::daysSinceNow;
using kit::monthsSinceNow;
using kit::weeksSinceNow;
using kit::yearsSinceNow;

bool isSameDayAsDate(const kit::Date &date, const kit::Date &other);

// The next (previous) day from Monday to Friday, at the same time of day.
kit::Date dateOfNextWorkDay(const kit::Date &date);
kit::Date dateOfPreviousWorkDay(const kit::Date &date);

} // namespace DateExtensions
