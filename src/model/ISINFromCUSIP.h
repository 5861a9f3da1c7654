#pragma once

// The ISIN of a US or Canadian security from its CUSIP.

#include "foundation/RVError.h"

#include <QString>

// "US" or "CA", the CUSIP and the ISIN check digit. A CUSIP is nine characters: eight digits or
// capital letters and a check digit that must match them (lower-case letters are read as capitals).
// Anything else is refused with an error; a country other than US and CA gives an empty result
// without one.
QString RVISINFromCUSIP(const QString &cusip, const QString &countryCode, RVError *error = nullptr);

// The CUSIP check digit of eight characters (digits and capital letters), or -1 when one is neither.
int RVCUSIPCheckDigit(QStringView firstEight);
// The ISO 6166 check digit of the eleven characters before it, or -1 when one is no digit or capital.
int RVISINCheckDigit(QStringView firstEleven);
