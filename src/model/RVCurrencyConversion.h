#pragma once

// What the portfolios and positions need of the currencies: whether a code is known, its display
// name, and the conversion of amounts between currencies. By default the currency table
// (RVCurrencyManager) answers the first two, and amounts convert at the fixed rates between
// currencies counted in one underlying currency (a currency and its hundredth part), times the price
// of the currency pair (RVCrossCurrency) of the two underlying currencies when they differ.
//
// One rate for one date, in every view: the pair's price at the date (RVQuoteClient::priceAtDate:
// its live quote for today and later, else the close of its history at that date). The current rate
// is that rate now. A position's value, the summary, the charts, the reports, the sidebar and the
// scripting interface all convert through RVExchangeRateAtDate, so one date gives one figure. (The
// bid is not used: the history that the charts and reports of past dates need has closes only, and
// a value marked at today's bid would jump against the same value at yesterday's close.)
//
// Without a price the conversion answers nothing, and callers treat that as "no rate". Tests and
// other sources of rates may install their own services (RVSetCurrencyServices).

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
    // The units of `to` per unit of `from` at the date; empty when no rate is known.
    std::function<std::optional<kit::Decimal>(const QString &from, const QString &to, const kit::Date &date,
                                              kit::ManagedObjectContext *context)>
        rateAtDate;
    // The amount in `from` expressed in `to` at the date; empty when no rate is known. By default
    // the amount times rateAtDate.
    std::function<std::optional<kit::Decimal>(const kit::Decimal &amount, const QString &from, const QString &to,
                                              const kit::Date &date, kit::ManagedObjectContext *context)>
        convertAtDate;
    // The current rate (units of `to` per unit of `from`); empty when no rate is known. By default
    // rateAtDate now.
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
std::optional<kit::Decimal> RVExchangeRateAtDate(const QString &from, const QString &to, const kit::Date &date,
                                                 kit::ManagedObjectContext *context);
