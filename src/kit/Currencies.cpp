/*
 * Answers currency questions from ICU's locale data. The functions share no state: each starts its
 * own ICU status and turns a failure into a plain fallback value, so callers see no error.
 */
#include "Currencies.h"

#include "IcuSupport.h"

#include <unicode/ucurr.h>
#include <unicode/uenum.h>

namespace kit {

QStringList isoCurrencyCodes()
{
    QStringList codes;
    UErrorCode status = U_ZERO_ERROR;
    UEnumeration *all = ucurr_openISOCurrencies(UCURR_ALL, &status);
    if (U_FAILURE(status) || !all)
        return codes;
    // A null code marks the end of the list; a failure midway also stops here, and the codes
    // gathered so far are still returned.
    for (;;) {
        int32_t length = 0;
        const char *code = uenum_next(all, &length, &status);
        if (U_FAILURE(status) || !code)
            break;
        codes.append(QString::fromLatin1(code, length));
    }
    uenum_close(all);
    return codes;
}

QString currencyDisplayName(const QString &code, const QString &localeIdentifier)
{
    if (code.size() != 3)
        return code;
    icu::UnicodeString isoCode = icu_support::toUnicode(code);
    const icu::Locale locale = icu_support::localeFor(localeIdentifier);
    UErrorCode status = U_ZERO_ERROR;
    UBool isChoiceFormat = false;
    int32_t length = 0;
    const UChar *name = ucurr_getName(isoCode.getTerminatedBuffer(), locale.getName(), UCURR_LONG_NAME, &isChoiceFormat,
                                      &length, &status);
    if (U_FAILURE(status) || !name || length <= 0)
        return code;
    // The name's storage belongs to ICU, so the QString takes a copy.
    return QString(reinterpret_cast<const QChar *>(name), length);
}

QString currencyCodeForCountry(const QString &countryCode)
{
    if (countryCode.size() != 2)
        return QString();
    // Only ASCII letters pass, because toLatin1() below cannot carry every other character; "G1"
    // gives an empty string.
    for (const QChar c : countryCode)
        if (c.unicode() > 0x7f || !c.isLetter())
            return QString();
    // "gb" becomes "und_GB": the language stays undetermined, so the region alone picks the
    // currency.
    const QByteArray localeName = "und_" + countryCode.toUpper().toLatin1();
    UChar buffer[8] = {};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = ucurr_forLocale(localeName.constData(), buffer, 8, &status);
    if (U_FAILURE(status) || length != 3)
        return QString();
    return QString(reinterpret_cast<const QChar *>(buffer), length);
}

} // namespace kit
