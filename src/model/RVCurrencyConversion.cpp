#include "RVCurrencyConversion.h"

#include "RVCurrency.h"

namespace {

const RVCurrency *currencyOf(const QString &code)
{
    return code.isEmpty() ? nullptr : RVCurrencyManager::sharedInstance().currencyWithCode(code);
}

// Between currencies counted in one underlying currency (a currency and its hundredth part) the
// rate is fixed: the units of `to` per unit of `from`. Empty when the underlying currencies differ,
// which takes a currency pair's price.
std::optional<kit::Decimal> fixedRate(const QString &from, const QString &to)
{
    if (from == to)
        return kit::Decimal(1);
    const RVCurrency *a = currencyOf(from);
    const RVCurrency *b = currencyOf(to);
    if (!a || !b || a->underlyingCurrency() != b->underlyingCurrency())
        return std::nullopt;
    const kit::Decimal rate = b->exchangeRate() / a->exchangeRate();
    if (rate.isNaN())
        return std::nullopt;
    return rate;
}

RVCurrencyServices defaults()
{
    RVCurrencyServices s;
    s.isKnownCurrency = [](const QString &code) { return currencyOf(code) != nullptr; };
    s.displayName = [](const QString &code) {
        const RVCurrency *currency = currencyOf(code);
        return currency ? currency->displayName() : QString();
    };
    s.convertAtDate = [](const kit::Decimal &amount, const QString &from, const QString &to, const kit::Date &,
                         kit::ManagedObjectContext *) -> std::optional<kit::Decimal> {
        const std::optional<kit::Decimal> rate = fixedRate(from, to);
        if (!rate)
            return std::nullopt;
        return amount * *rate;
    };
    s.currentRate = [](const QString &from, const QString &to, kit::ManagedObjectContext *) {
        return fixedRate(from, to);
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
