#pragma once

// RVPosition — the open lots of one instrument in one direction (all long, or all short) of a
// portfolio or folder: quantity, market value, cost basis, gain, the day's gain and the peak price.
// A plain in-memory object that the portfolio rebuilds whenever its lots change; it keeps its market
// values current by observing its instrument's quote. Keys it does not know are read from and
// written to its instrument (name, symbol, ...).
//
// Market value and day's gain are computed from the decimal price and the one exchange rate of every
// view (RVCurrencyConversion.h), exactly, and then rounded once to the amount places (halves away
// from zero), as the cost basis is: every figure of a position is an amount as the tables show it,
// so that its gain is its value less its cost basis to the cent and the portfolio's totals are the
// sums of the rows.

#include "RVLotChain.h"

#include "kit/Date.h"
#include "kit/Decimal.h"
#include "kit/KeyValueObserving.h"
#include "kit/Object.h"

#include <cstdint>
#include <optional>
#include <vector>

class RVAbstractPortfolio;
class RVManagedObject;

class RVPosition : public kit::Object
{
    KIT_OBJECT(RVPosition)
public:
    using LotSet = RVLotChain::LotSet;

    // A position over lots (not empty) of `instrument` held in `portfolio` (a portfolio or folder,
    // whose currency the values are in). `lotCurrencies`, when given, holds for each lot (in the
    // same order) the currency of the portfolio that owns it, whose currency its cost is in; each
    // cost then counts in the position's currency at the lot's date, as the folder's cash does.
    static kit::Ref<RVPosition> positionWithLots(const LotSet &lots, RVManagedObject *instrument,
                                                 RVAbstractPortfolio *portfolio,
                                                 const std::vector<QString> &lotCurrencies = {});
    ~RVPosition() override;

    const LotSet &lots() const { return lots_; }
    RVManagedObject *instrument() const;
    RVAbstractPortfolio *portfolio() const;

    std::optional<kit::Decimal> value() const { return value_; }
    void setValue(const std::optional<kit::Decimal> &value);
    std::optional<kit::Decimal> daysGain() const { return daysGain_; }
    void setDaysGain(const std::optional<kit::Decimal> &gain);
    std::optional<kit::Decimal> peakPrice() const { return peakPrice_; }
    std::optional<kit::Date> peakDate() const { return peakDate_; }
    std::optional<kit::Decimal> peakChangePercent() const { return peakChangePercent_; }

    kit::Decimal quantity() const;
    // Rounded sums of the lots' cost and commission (each rounded first), in the portfolio's
    // currency; empty when a lot's amount has no rate into it.
    std::optional<kit::Decimal> costBasis() const;
    std::optional<kit::Decimal> commission() const;
    std::optional<kit::Decimal> gain() const;
    // gain ÷ |cost basis|; NaN for a cost basis of 0.
    std::optional<kit::Decimal> gainPercent() const;
    // daysGain ÷ (value − daysGain); none while either is not known; 0 when that base is 0.
    std::optional<kit::Decimal> daysGainPercent() const;
    // cost basis ÷ quantity and (Σ quantity × price per share) ÷ quantity; NaN for 0 shares (and
    // for a missing cost basis).
    kit::Decimal costPerShare() const;
    kit::Decimal buyPrice() const;
    // The rate of the instrument's currency in the portfolio's: 1 for equal currencies; none while
    // no rate is known (the value is then not known either).
    std::optional<kit::Decimal> exchangeRate() const;
    // Lots opened by opening transactions (remainder lots of closings left out) and their quantity.
    LotSet validLots() const;
    kit::Decimal validQuantity() const;
    std::optional<kit::Date> earliestOpenDate() const;
    std::optional<kit::Date> latestOpenDate() const;
    // The instrument's value of the position's quantity at the date, in the portfolio's currency;
    // NaN while no price or no rate for it is known (never 0).
    kit::Decimal valueAtDate(const kit::Date &date) const;

    // Recomputes the day's gain, the value and the peak from the current quote.
    void refresh();
    // At a rebuild of the positions: when `lots` (with `lotCurrencies`, as positionWithLots takes
    // them) are the very lots this position holds, in the same order, every value is computed again
    // as a new position over them would have it and true is answered; otherwise nothing changes.
    bool takeUpLots(const LotSet &lots, const std::vector<QString> &lotCurrencies);

private:
    RVPosition() = default;
    void setUp();
    void setUpCurrency();
    void convertLotAmounts();
    void calculateValue();
    void calculateDaysGain();
    void updatePeakPrice();
    kit::Value currentQuote() const;
    std::optional<kit::Decimal> markedPrice(const kit::Value &quote) const;
    std::optional<kit::Decimal> rate() const;

    LotSet lots_;
    // Per lot: the currency of its own portfolio, and its cost and commission in the position's
    // currency (absent: no rate) and its quantity, each the very Decimal in one word
    // (kit::Decimal::pack, or an index in lotWide_ for a number that does not pack); and the sum of
    // the quantities (the lots are read through their splits once).
    std::vector<QString> lotCurrencies_;
    std::vector<std::uint64_t> lotCosts_, lotCommissions_, lotQuantities_;
    std::vector<kit::Decimal> lotWide_;
    // The sums of the lots' costs and commissions, each rounded first (empty: one has no rate), taken
    // as the lots' amounts are and again when the amount places they were rounded to have changed.
    void sumLotAmounts() const;
    mutable std::optional<kit::Decimal> costBasis_, commission_;
    mutable int sumPlaces_ = -1;
    kit::Decimal quantity_;
    kit::Ref<kit::Object> instrument_;
    kit::WeakRef<RVAbstractPortfolio> portfolio_;
    QString instrumentCurrency_;
    QString portfolioCurrency_;
    std::optional<kit::Decimal> value_, daysGain_, peakPrice_, peakChangePercent_;
    std::optional<kit::Date> peakDate_;
    std::vector<kit::Observation> observations_;
    kit::Ref<kit::Object> crossCurrency_;
    std::vector<kit::Observation> pairObservations_;
    bool dropped_ = false;
};

// The instrument's value of a quantity at a date in a currency: what the instrument answers to
// valueAtDate:quantity:currency:, or 0 when it answers nothing.
kit::Decimal RVInstrumentValueAtDate(kit::Object *instrument, const kit::Date &date, const kit::Decimal &quantity,
                                     const QString &currency);
// The instrument's currency code ("currencyCode", else its stored "currency").
QString RVInstrumentCurrencyCode(const kit::Object *instrument);
