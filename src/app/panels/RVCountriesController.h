#pragma once

// RVCountriesController — the list of countries that pop-up buttons of countries show: the platform
// locale data's ISO 3166 country codes, and the name of a country in the current locale.

#include "kit/Object.h"

#include <QString>
#include <QStringList>

class RVCountriesController : public kit::Object
{
    KIT_OBJECT(RVCountriesController)
public:
    // Every two-letter ISO country code the locale data knows, in its order.
    QStringList countries() const;
};

// The name, in the current locale, of the country whose ISO code the text is; the code itself for a
// code the locale data has no name for.
QString RVDisplayNameForCountryCodeInCurrentLocale(const QString &countryCode);
