/*
 * Reads the user's locale and time zone from the process environment and turns them into
 * identifiers and ICU objects. A raw environment value is cut to its bare name, mapped to
 * "en_US_POSIX" when it names the C or POSIX locale, and from there handed to ICU by localeFor.
 * Apart from this, an atomic counter is raised by userLocaleDidChange, so that a holder of cached
 * locale data can compare counts and tell that its copy is old.
 */
#include "Locale.h"

#include "IcuSupport.h"

#include <atomic>
#include <cstdlib>

namespace kit {

namespace {

// "de_DE.UTF-8@euro" -> "de_DE"; "" when the value names no locale of its own.
QString localeFromEnvironmentValue(const char *value)
{
    if (!value)
        return {};
    QString text = QString::fromLocal8Bit(value);
    // Either mark may come alone, so both are tried: "de_DE@euro" has no codeset and is cut at the
    // second. A value such as ".UTF-8" becomes empty, which the caller treats like an unset
    // variable.
    for (const QChar stop : {QLatin1Char('.'), QLatin1Char('@')}) {
        const qsizetype at = text.indexOf(stop);
        if (at >= 0)
            text.truncate(at);
    }
    return text;
}

} // namespace

namespace {
// Relaxed order is enough for this counter: readers compare the number alone, and no other data is
// published through it.
std::atomic<unsigned long> localeGeneration{0};
} // namespace

void userLocaleDidChange() { localeGeneration.fetch_add(1, std::memory_order_relaxed); }

unsigned long userLocaleGeneration() { return localeGeneration.load(std::memory_order_relaxed); }

QString currentLocaleIdentifier()
{
    for (const char *name : {"LC_ALL", "LANG"}) {
        const QString identifier = localeFromEnvironmentValue(std::getenv(name));
        if (identifier.isEmpty())
            continue;
        // A C locale in LC_ALL settles the answer: with LC_ALL=C.UTF-8 and LANG=de_DE.UTF-8 the
        // result is "en_US_POSIX", and LANG is not read.
        if (identifier == QLatin1String("C") || identifier == QLatin1String("POSIX"))
            return QStringLiteral("en_US_POSIX");
        return identifier;
    }
    return QStringLiteral("en_US_POSIX");
}

// An empty identifier is not a POSIX one here; localeFor therefore replaces it with the current
// locale before asking.
bool isPosixLocaleIdentifier(const QString &identifier)
{
    QString name = identifier;
    for (const QChar stop : {QLatin1Char('.'), QLatin1Char('@')}) {
        const qsizetype at = name.indexOf(stop);
        if (at >= 0)
            name.truncate(at);
    }
    return name.compare(QLatin1String("C"), Qt::CaseInsensitive) == 0 ||
        name.compare(QLatin1String("POSIX"), Qt::CaseInsensitive) == 0 ||
        name.compare(QLatin1String("en_US_POSIX"), Qt::CaseInsensitive) == 0;
}

QString currentTimeZoneIdentifier()
{
    std::unique_ptr<icu::TimeZone> zone = icu_support::timeZoneFor(QString());
    icu::UnicodeString id;
    zone->getID(id);
    return icu_support::fromUnicode(id);
}

namespace icu_support {

icu::Locale localeFor(const QString &identifier)
{
    const QString name = identifier.isEmpty() ? currentLocaleIdentifier() : identifier;
    // ICU knows no locale "C" or "POSIX": it would take its own default, whatever the environment
    // was when it first looked.
    if (isPosixLocaleIdentifier(name))
        return icu::Locale("en_US_POSIX");
    return icu::Locale::createCanonical(name.toLatin1().constData());
}

} // namespace icu_support

} // namespace kit
