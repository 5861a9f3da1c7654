#pragma once

#include <QString>

namespace kit {

// The user's locale as an identifier of the form "de_DE" (language, optional script and region, as ICU
// and POSIX write them), read from the environment each time: LC_ALL, then LANG. The codeset and
// modifier ("de_DE.UTF-8@euro") are dropped; "C", "POSIX" and an empty environment give "en_US_POSIX".
QString currentLocaleIdentifier();

// The system time zone's identifier ("Europe/Berlin"), read from TZ or the system's settings each time.
QString currentTimeZoneIdentifier();

} // namespace kit
