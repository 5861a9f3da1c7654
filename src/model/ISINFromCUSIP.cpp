/*
 * Accepts a CUSIP only when its own check digit matches, then puts the country code in front and a
 * newly computed check digit behind. Both check digits use the same character values and sum of
 * digits, but the CUSIP sum runs from the left over whole characters, the ISIN sum from the right
 * over their decimal digits.
 */
#include "ISINFromCUSIP.h"

#include "foundation/RVErrorCodes.h"

#include "kit/Bundle.h"

namespace {

// 0-9 for digits, 10-35 for A-Z; -1 for anything else.
int characterValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'A' && u <= u'Z')
        return u - u'A' + 10;
    return -1;
}

} // namespace

int RVCUSIPCheckDigit(QStringView firstEight)
{
    if (firstEight.size() != 8)
        return -1;
    int sum = 0;
    for (qsizetype i = 0; i < 8; ++i) {
        int v = characterValue(firstEight[i]);
        if (v < 0)
            return -1;
        // The second, fourth, sixth and eighth characters count double. For 12345678 the terms are
        // 1, 4, 3, 8, 5, 12, 7 and 16; their digits sum to 38, so the check digit is 2.
        if (i % 2 == 1)
            v *= 2;
        sum += v / 10 + v % 10;
    }
    return (10 - sum % 10) % 10;
}

int RVISINCheckDigit(QStringView firstEleven)
{
    if (firstEleven.size() != 11)
        return -1;
    // The characters as a string of digits (letters become two), then the Luhn sum from the right.
    QString digits;
    for (const QChar c : firstEleven) {
        const int v = characterValue(c);
        if (v < 0)
            return -1;
        digits += QString::number(v);
    }
    // For US123456782 the digits are 3028123456782 and the sum is 56, so the check digit is 4.
    int sum = 0;
    bool doubled = true; // the rightmost digit is doubled: the check digit will stand after it
    for (qsizetype i = digits.size() - 1; i >= 0; --i) {
        int v = digits[i].unicode() - u'0';
        if (doubled)
            v *= 2;
        sum += v / 10 + v % 10;
        doubled = !doubled;
    }
    return (10 - sum % 10) % 10;
}

QString RVISINFromCUSIP(const QString &cusip, const QString &countryCode, RVError *error)
{
    const QString code = cusip.toUpper();
    // The size test guards the indexing after it. The digit test also keeps out '/', which lies
    // just below '0' and would equal the -1 of a failed check.
    const bool wellFormed = code.size() == 9 && code[8].isDigit() &&
        RVCUSIPCheckDigit(QStringView(code).left(8)) == code[8].unicode() - u'0';
    if (!wellFormed) {
        RVErrorDetailedSet(error, RVErrorDomain(), RVGeneralError, __FILE__, __LINE__,
                           kit::Value(kit::localizedString(
                               QString(), QStringLiteral("A CUSIP code should consist of 9 digits."), QString())),
                           RVLocalizedDescriptionKey);
        return QString();
    }
    if (countryCode != QLatin1String("US") && countryCode != QLatin1String("CA"))
        return QString();
    const QString body = countryCode + code;
    return body + QString::number(RVISINCheckDigit(body));
}
