#pragma once

#include "Date.h"

#include <QString>

#include <optional>

namespace kit {

// Reads the relative English forms people type into date fields, in the system time zone, relative
// to `now` (seconds since 2001-01-01 UTC):
//   now                                   the moment itself
//   today, tomorrow, yesterday            the start of that day
//   day after tomorrow, day before yesterday
//   monday ... sunday (or mon ... sun)    the start of the next such day, today included
//   next monday, last monday              the next after today, the last before today
//   next/last week, month, year           the start of today moved by one week, month or year
//   3 days ago, in 2 weeks, 1 month from now, a year ago
// Case, surrounding blanks and repeated blanks do not matter. Nothing for any other text.
std::optional<Date> dateFromNaturalLanguageString(const QString &text, Date now);

// Reads the fixed form "YYYY-MM-DD HH:MM:SS ±HHMM" (the form dates describe themselves in). Nothing for
// any other text or for fields out of range.
std::optional<Date> dateFromFixedFormatString(const QString &text);

} // namespace kit
