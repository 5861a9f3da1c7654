#pragma once

// What the opening and closing transaction sheets fill in for the user: the exchange rate from the
// trade currency to the portfolio currency, and a commission from the presets of the user defaults
// once quantity and price are known. The two sheets differ in which currency counts as the trade's
// and in which presets (native or foreign) apply; each rule names its side.
//
// The rate is the fixed rate between two currencies of one underlying currency (a sub-unit such as
// GBp in GBP), otherwise the ask of the currency pair times those fixed rates; the pair is found or
// made outside the undo history. A preset key holding no readable number presets nothing, so the
// field stays empty for the user.

#include "kit/Decimal.h"
#include "kit/ManagedObjectContext.h"

#include <QString>

#include <optional>

class RVCurrency;

namespace RVTransactionPresets {

enum class Side { Opening, Closing };

// The eight user-defaults keys of the commission presets.
QString commissionPercentageKey(bool isShort, bool native);
QString commissionMinimumKey(bool isShort, bool native);

// The trade currency of a sheet: the edited transaction's own, else the instrument's, else the
// portfolio's.
QString tradeCurrency(const QString &editedTradeCurrency, const QString &instrumentCurrency,
                      const QString &portfolioCurrency);

// The trade needs no exchange rate: its currency is unknown or has the portfolio currency's
// underlying currency.
bool shouldHideExchangeRateField(const QString &tradeCode, const QString &portfolioCode);

// The preset rate; nothing when the pair has no quote yet (or no context to find it in).
std::optional<kit::Decimal> exchangeRate(const QString &tradeCode, const QString &portfolioCode,
                                         kit::ManagedObjectContext *context);

// Whether the native presets apply. Opening: the instrument's currency code is the portfolio's.
// Closing: the instrument's currency (the portfolio's when unknown) has the portfolio currency's
// underlying currency.
bool isNativeTrade(Side side, const QString &instrumentCode, const QString &portfolioCode);

struct CommissionInput
{
    std::optional<kit::Decimal> quantity; // absolute
    std::optional<kit::Decimal> pricePerShare;
    std::optional<kit::Decimal> exchangeRate;
    std::optional<kit::Decimal> commission; // what the field holds now
    bool exchangeRateFieldShown = false;
    bool isShort = false;
    bool native = true;
};
// The commission to preset, or nothing: while the field holds a value, while quantity or price is
// empty, while a shown rate field is empty, or when the presets hold no readable rate. The rate of
// the presets multiplies the amount (quantity × price, × the rate when there is one); the result is
// at least the preset minimum.
std::optional<kit::Decimal> commission(const CommissionInput &input);

} // namespace RVTransactionPresets
