/*
 * Converts amounts and finds rates between currency codes through a replaceable set of functions.
 * The free functions at the end settle equal and empty codes themselves and pass the rest to the
 * installed set. The default convertAtDate and currentRate both go through the installed
 * rateAtDate, so replacing that one alone changes all three. When no rate is found, an empty
 * optional travels up to the caller.
 */
#include "RVCurrencyConversion.h"

#include "RVCrossCurrency.h"
#include "RVCurrency.h"

namespace {

const RVCurrency *currencyOf(const QString &code)
{
    return code.isEmpty() ? nullptr : RVCurrencyManager::sharedInstance().currencyWithCode(code);
}

// The units of `to` per unit of `from`: the fixed rate between currencies counted in one underlying
// currency (a currency and its hundredth part), times the price of the pair of the two underlying
// currencies when they differ (`pairPrice`). Empty when a currency is unknown or no price is known.
template <typename PairPrice>
std::optional<kit::Decimal> rateBetween(const QString &from, const QString &to, kit::ManagedObjectContext *context,
                                        PairPrice &&pairPrice)
{
    // Equal codes give 1 before any lookup, even when the table does not know them.
    if (from == to)
        return kit::Decimal(1);
    const RVCurrency *a = currencyOf(from);
    const RVCurrency *b = currencyOf(to);
    if (!a || !b)
        return std::nullopt;
    // Both rates are counted per unit of the underlying currency, so from pounds to pence this is
    // 100 / 1 = 100, and back it is 1 / 100 = 0.01.
    kit::Decimal rate = b->exchangeRate() / a->exchangeRate();
    const QString base = a->underlyingCurrency()->code(), quote = b->underlyingCurrency()->code();
    // From pence to dollars the factor 0.01 is multiplied by the pound/dollar price: at 1.25 a
    // penny makes 0.0125 dollars. Without a context no pair can be looked up, so there is no rate.
    if (base != quote) {
        RVCrossCurrency *pair = context ? RVCrossCurrency::crossCurrency(base, quote, context) : nullptr;
        const std::optional<kit::Decimal> price = pair ? pairPrice(pair) : std::nullopt;
        if (!price || price->isNaN())
            return std::nullopt;
        rate = rate * *price;
    }
    if (rate.isNaN())
        return std::nullopt;
    return rate;
}

// Must only build the functions and not call RVCurrencies() itself: it runs while the static in
// installed() is being initialised, and re-entering that initialisation is undefined behaviour.
// The lambdas may call it, since they run later.
RVCurrencyServices defaults()
{
    RVCurrencyServices s;
    s.isKnownCurrency = [](const QString &code) { return currencyOf(code) != nullptr; };
    s.displayName = [](const QString &code) {
        const RVCurrency *currency = currencyOf(code);
        return currency ? currency->displayName() : QString();
    };
    // At a date: the pair's price at that date (its live quote for today, its history before).
    s.rateAtDate = [](const QString &from, const QString &to, const kit::Date &date,
                      kit::ManagedObjectContext *context) {
        return rateBetween(from, to, context, [&](RVCrossCurrency *pair) { return pair->priceAtDate(date); });
    };
    s.convertAtDate = [](const kit::Decimal &amount, const QString &from, const QString &to, const kit::Date &date,
                         kit::ManagedObjectContext *context) -> std::optional<kit::Decimal> {
        const std::optional<kit::Decimal> rate = RVCurrencies().rateAtDate(from, to, date, context);
        if (!rate)
            return std::nullopt;
        return amount * *rate;
    };
    // Now: the same rate at this moment.
    s.currentRate = [](const QString &from, const QString &to, kit::ManagedObjectContext *context) {
        return RVCurrencies().rateAtDate(from, to, kit::Date::now(), context);
    };
    return s;
}

RVCurrencyServices &installed()
{
    static RVCurrencyServices services = defaults();
    return services;
}

} // namespace

const RVCurrencyServices &RVCurrencies() { return installed(); }

void RVSetCurrencyServices(RVCurrencyServices services)
{
    // Gaps are filled from fresh defaults and not from the set in force, so functions installed
    // earlier do not carry over, and an empty set restores the defaults.
    const RVCurrencyServices fallback = defaults();
    if (!services.isKnownCurrency)
        services.isKnownCurrency = fallback.isKnownCurrency;
    if (!services.displayName)
        services.displayName = fallback.displayName;
    if (!services.rateAtDate)
        services.rateAtDate = fallback.rateAtDate;
    if (!services.convertAtDate)
        services.convertAtDate = fallback.convertAtDate;
    if (!services.currentRate)
        services.currentRate = fallback.currentRate;
    // Assigned in place, so a reference obtained from RVCurrencies() earlier sees the new set.
    installed() = std::move(services);
}

std::optional<kit::Decimal> RVConvertAmount(const kit::Decimal &amount, const QString &from, const QString &to,
                                            const kit::Date &date, kit::ManagedObjectContext *context)
{
    // An empty code counts as no currency and leaves the amount unchanged, whereas an unknown code
    // goes to the services, which by default answer nothing.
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

std::optional<kit::Decimal> RVExchangeRateAtDate(const QString &from, const QString &to, const kit::Date &date,
                                                 kit::ManagedObjectContext *context)
{
    // The shortcut cases must stay the same as in RVConvertAmount: a rate of 1 here matches the
    // amount returned unchanged there, and a difference would make rate and converted amount
    // disagree.
    if (from == to || from.isEmpty() || to.isEmpty())
        return kit::Decimal(1);
    return RVCurrencies().rateAtDate(from, to, date, context);
}
