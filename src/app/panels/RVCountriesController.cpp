/*
 * Turns the ICU library's country data into Qt strings: the list of ISO codes behind the
 * "countries" key, and the display name of one code in the current locale.
 */
#include "RVCountriesController.h"

#include "kit/Class.h"
#include "kit/Locale.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

KIT_CLASS(RVCountriesController, kit::Object) { cls.property("countries", &RVCountriesController::countries); }

QStringList RVCountriesController::countries() const
{
    QStringList codes;
    for (const char *const *code = icu::Locale::getISOCountries(); code && *code; ++code)
        codes.append(QString::fromLatin1(*code));
    return codes;
}

QString RVDisplayNameForCountryCodeInCurrentLocale(const QString &countryCode)
{
    const QString code = countryCode.trimmed();
    // Only a plain two-letter code names a country; anything else would be read as a locale.
    if (code.size() != 2 || !code.at(0).isLetter() || !code.at(1).isLetter() || code.at(0).unicode() > 0x7f ||
        code.at(1).unicode() > 0x7f)
        return countryCode;
    // The code is upper-cased first, so a typed "de" is looked up as DE.
    const icu::Locale country("", code.toUpper().toLatin1().constData());
    const icu::Locale current(kit::currentLocaleIdentifier().toUtf8().constData());
    icu::UnicodeString name;
    country.getDisplayCountry(current, name);
    // ICU and Qt both hold UTF-16, so the buffer is copied as it stands. The length is given
    // because the buffer need not end in a null.
    const QString shown(reinterpret_cast<const QChar *>(name.getBuffer()), name.length());
    return shown.isEmpty() ? countryCode : shown;
}
