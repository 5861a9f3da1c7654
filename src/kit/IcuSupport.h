#pragma once

// Conversions between Qt's and ICU's strings, and the ICU objects the formatters share. Only for the
// kit's own sources: it pulls in ICU's headers.

#include <QString>

#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

namespace kit::icu_support {

inline icu::UnicodeString toUnicode(const QString &text)
{
    return icu::UnicodeString(reinterpret_cast<const char16_t *>(text.utf16()), static_cast<int32_t>(text.size()));
}

inline QString fromUnicode(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

// The ICU locale for an identifier; an empty identifier is the user's current locale.
icu::Locale localeFor(const QString &identifier);

// The ICU time zone for an identifier; an empty or unknown identifier is the system time zone. The
// zone answers from the system's rules (QTimeZone), not from ICU's older copy of them, so that ICU's
// formatters and the calendar code agree (IcuTimeZone.cpp).
std::unique_ptr<icu::TimeZone> timeZoneFor(const QString &identifier);

} // namespace kit::icu_support
