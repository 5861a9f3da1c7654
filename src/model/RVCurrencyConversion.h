#pragma once

// What the portfolios and positions need of the currencies: whether a code is known, its display
// name, and the conversion of amounts between currencies. By default the currency table
// (RVCurrencyManager) answers the first two, and amounts convert at the fixed rates between
// currencies counted in one underlying currency (a currency and its hundredth part), times the price
// of the currency pair (RVCrossCurrency) of the two underlying currencies when they differ: its price
// at the date for amounts at a date, the bid of its live quote for the current rate. Without a price
// the conversion answers nothing, and callers treat that as "no rate". Tests and other sources of
// rates may install their own services (RVSetCurrencyServices).

#include "kit/Date.h"
#include "kit/Decimal.h"

#include <QString>

#include <functional>
#include <optional>

namespace kit {
class ManagedObjectContext;
}

struct RVCurrencyServices
{
    std::function<bool(const QString &code)> isKnownCurrency;
    // Empty when the table has no name for the code.
    std::function<QString(const QString &code)> displayName;
    // The amount in `from` expressed in `to` at the date; empty when no rate is known.
    std::function<std::optional<kit::Decimal>(const kit::Decimal &amount, const QString &from, const QString &to,
                                              const kit::Date &date, kit::ManagedObjectContext *context)>
        convertAtDate;
    // The current rate (units of `to` per unit of `from`); empty when no rate is known.
    std::function<std::optional<kit::Decimal>(const QString &from, const QString &to,
                                              kit::ManagedObjectContext *context)>
        currentRate;
};

// The services in force (the defaults above until the currency table installs its own). Missing
// members of an installed set fall back to the defaults.
const RVCurrencyServices &RVCurrencies();
void RVSetCurrencyServices(RVCurrencyServices services);

// Shorthands: equal codes convert at 1 without asking the services.
std::optional<kit::Decimal> RVConvertAmount(const kit::Decimal &amount, const QString &from, const QString &to,
                                            const kit::Date &date, kit::ManagedObjectContext *context);
std::optional<kit::Decimal> RVCurrentExchangeRate(const QString &from, const QString &to,
                                                  kit::ManagedObjectContext *context);
