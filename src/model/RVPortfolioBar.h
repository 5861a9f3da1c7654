#pragma once

// The value series of a portfolio or folder: one RVPortfolioBar per work day from the first
// transaction to today, with the cash, the net cash deposited and the cost basis of the holding
// before that day, and the market value of the holding, computed only when asked for.
// RVPortfolioBarEnumerator walks the transactions in date order once and makes the bars.

#include "kit/Date.h"
#include "kit/Decimal.h"
#include "kit/Object.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class RVAbstractPortfolio;
class RVPortfolio;
class RVTransaction;

// What a bar values: (instrument, quantity) in the order of the enumerator's quantity map.
using RVPortfolioHolding = std::vector<std::pair<kit::Ref<kit::Object>, kit::Decimal>>;

class RVPortfolioBar : public kit::Object
{
    KIT_OBJECT(RVPortfolioBar)
public:
    RVPortfolioBar() = default;

    kit::Date date() const { return date_; }
    void setDate(const kit::Date &date) { date_ = date; }
    std::optional<kit::Decimal> cash() const { return cash_; }
    void setCash(const std::optional<kit::Decimal> &cash) { cash_ = cash; }
    std::optional<kit::Decimal> cashDeposited() const { return cashDeposited_; }
    void setCashDeposited(const std::optional<kit::Decimal> &cash) { cashDeposited_ = cash; }
    std::optional<kit::Decimal> costBasis() const { return costBasis_; }
    void setCostBasis(const std::optional<kit::Decimal> &basis) { costBasis_ = basis; }
    void setEquityValue(const std::optional<kit::Decimal> &value) { equityValue_ = value; }
    // Computes the equity value once, on first request; dropped after use.
    void setEquityValueBlock(std::function<kit::Decimal()> block) { equityValueBlock_ = std::move(block); }
    std::optional<kit::Decimal> equityValue();
    // The equity value when it was set or computed; never computes it.
    const std::optional<kit::Decimal> &knownEquityValue() const { return equityValue_; }
    // The holding valued at the bar's date (none for a bar not made by the enumerator).
    const std::shared_ptr<const RVPortfolioHolding> &holding() const { return holding_; }
    void setHolding(std::shared_ptr<const RVPortfolioHolding> holding) { holding_ = std::move(holding); }

    // cash + equity value; cash deposited − cash.
    kit::Decimal value();
    kit::Decimal investedCash() const;
    // 0 when the value is 0; value ÷ invested cash when that is positive; NaN otherwise.
    kit::Decimal valueInvestedCashRatio();
    // 0 when the value is 0; value ÷ (deposits, plus borrowed cash) when that is positive; NaN otherwise.
    kit::Decimal valueDepositedCashRatio();

private:
    kit::Date date_;
    std::optional<kit::Decimal> equityValue_, cash_, cashDeposited_, costBasis_;
    std::function<kit::Decimal()> equityValueBlock_;
    std::shared_ptr<const RVPortfolioHolding> holding_;
};

class RVPortfolioBarEnumerator
{
public:
    explicit RVPortfolioBarEnumerator(RVAbstractPortfolio *portfolio);

    // The next bar, or null once the series reached today.
    kit::Ref<RVPortfolioBar> nextObject();
    std::vector<kit::Ref<RVPortfolioBar>> allObjects();

    kit::Date currentDate() const { return currentDate_; }
    kit::Decimal cash() const { return cash_; }
    kit::Decimal cashDeposited() const { return cashDeposited_; }
    kit::Decimal costBasis() const { return costBasis_; }

    // The holding a bar values: the quantity map at its date, one copy shared by the bars between
    // two changes of the map.
    using Holding = RVPortfolioHolding;
    // Bars of an earlier series of the same portfolio in the same currency, made while no price has
    // changed since: a new bar of the same date and the same holding takes the earlier bar's equity
    // value where that was computed, instead of computing it again (a change of transactions values
    // only the bars it changed). The last bar, which live quotes move, is always valued.
    void reuseEquityValuesOf(std::vector<kit::Ref<RVPortfolioBar>> previous);
    // What valuing the holdings of the series at its dates needs beyond the date (each instrument's
    // conversion into the series' currency), worked out once per instrument for the whole series.
    class Valuation;

private:
    using Key = std::pair<RVPortfolio *, kit::Object *>;
    void processTransaction(RVTransaction *transaction);

    std::shared_ptr<Valuation> valuation_;
    std::shared_ptr<const Holding> holding_;
    std::vector<kit::Ref<RVPortfolioBar>> previous_;
    std::size_t previousIndex_ = 0;

    kit::Date currentDate_;
    std::map<Key, kit::Decimal> quantityByInstrument_;
    kit::Decimal cash_, cashDeposited_, costBasis_;
    std::vector<RVTransaction *> orderedTransactions_;
    std::size_t transactionIndex_ = 0;
    QString currencyCode_;
};
