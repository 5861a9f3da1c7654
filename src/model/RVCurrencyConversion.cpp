#include "RVCurrencyConversion.h"

#include <unicode/ucurr.h>

namespace {

bool isISOCurrency(const QString &code)
{
    if (code.size() != 3)
        return false;
    for (QChar c : code)
        if (c < u'A' || c > u'Z')
            return false;
    const std::u16string text = code.toStdU16String();
    UErrorCode status = U_ZERO_ERROR;
    // Every code in use at some time, current or historic.
    const UBool available = ucurr_isAvailable(text.c_str(), -1e300, 1e300, &status);
    return U_SUCCESS(status) && available;
}

RVCurrencyServices defaults()
{
    RVCurrencyServices s;
    s.isKnownCurrency = isISOCurrency;
    s.displayName = [](const QString &) { return QString(); };
    s.convertAtDate = [](const kit::Decimal &amount, const QString &from, const QString &to, const kit::Date &,
                         kit::ManagedObjectContext *) -> std::optional<kit::Decimal> {
        if (from == to)
            return amount;
        return std::nullopt;
    };
    s.currentRate = [](const QString &from, const QString &to,
                       kit::ManagedObjectContext *) -> std::optional<kit::Decimal> {
        if (from == to)
            return kit::Decimal(1);
        return std::nullopt;
    };
    return s;
}

RVCurrencyServices &installed()
{
    static RVCurrencyServices services = defaults();
    return services;
}

} // namespace

const RVCurrencyServices &RVCurrencies()
{
    return installed();
}

void RVSetCurrencyServices(RVCurrencyServices services)
{
    const RVCurrencyServices fallback = defaults();
    if (!services.isKnownCurrency)
        services.isKnownCurrency = fallback.isKnownCurrency;
    if (!services.displayName)
        services.displayName = fallback.displayName;
    if (!services.convertAtDate)
        services.convertAtDate = fallback.convertAtDate;
    if (!services.currentRate)
        services.currentRate = fallback.currentRate;
    installed() = std::move(services);
}

std::optional<kit::Decimal> RVConvertAmount(const kit::Decimal &amount, const QString &from, const QString &to,
                                            const kit::Date &date, kit::ManagedObjectContext *context)
{
    if (from == to || from.isEmpty() || to.isEmpty())
        return amount;
    return RVCurrencies().convertAtDate(amount, from, to, date, context);
}

std::optional<kit::Decimal> RVCurrentExchangeRate(const QString &from, const QString &to,
                                                  kit::ManagedObjectContext *context)
{
    if (from == to || from.isEmpty() || to.isEmpty())
        return kit::Decimal(1);
    return RVCurrencies().currentRate(from, to, context);
}
