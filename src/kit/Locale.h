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

} // namespace kit
