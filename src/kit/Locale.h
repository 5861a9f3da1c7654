#pragma once

#include <QString>

namespace kit {

// The user's locale as an identifier of the form "de_DE" (language, optional script and region, as ICU
// and POSIX write them), read from the environment each time: LC_ALL, then LANG. The codeset and
// modifier ("de_DE.UTF-8@euro") are dropped; "C", "POSIX" and an empty environment give "en_US_POSIX".
QString currentLocaleIdentifier();

// Whether an identifier names the C or POSIX locale ("C", "POSIX", "en_US_POSIX", with or without a
// codeset): the locale of containers and remote sessions, which states no way of writing numbers.
// Number formatters read numbers in it as "en_US" does (grouped thousands included) while they write
// them plainly.
bool isPosixLocaleIdentifier(const QString &identifier);

// The system time zone's identifier ("Europe/Berlin"), read from TZ or the system's settings each time.
QString currentTimeZoneIdentifier();

// The number and date formatters read the user's locale and time zone (those they were given none
// of) when they are first used, and keep them. This tells them that the user's locale or zone may
// be another now: each reads them again at its next use. The application calls it as it starts, so
// that it formats in the locale and zone it starts in, whatever a formatter made before was made with.
void userLocaleDidChange();
// How many times userLocaleDidChange was called: a formatter made at another count reads them again.
unsigned long userLocaleGeneration();

} // namespace kit
