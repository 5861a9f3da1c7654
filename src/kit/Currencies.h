#pragma once

// What the locale data says about currencies: the ISO 4217 codes, a code's display name, and the
// currency of a country.

#include <QString>
#include <QStringList>

namespace kit {

// Every ISO 4217 code the locale data knows, current and withdrawn, in the data's order.
QStringList isoCurrencyCodes();
// The long display name of a currency code in a locale (empty identifier: the current locale); the
// code itself when the locale data has no name for it.
QString currencyDisplayName(const QString &code, const QString &localeIdentifier = QString());
// The currency of the locale made from a country code alone ("GB" -> "GBP"); empty when the code
// names no country with a currency.
QString currencyCodeForCountry(const QString &countryCode);

} // namespace kit
