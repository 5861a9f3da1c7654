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
#include <optional>
#include <utility>
#include <vector>

class RVAbstractPortfolio;
class RVPortfolio;
class RVTransaction;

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

private:
    using Key = std::pair<RVPortfolio *, kit::Object *>;
    void processTransaction(RVTransaction *transaction);

    kit::Date currentDate_;
    std::map<Key, kit::Decimal> quantityByInstrument_;
    kit::Decimal cash_, cashDeposited_, costBasis_;
    std::vector<RVTransaction *> orderedTransactions_;
    std::size_t transactionIndex_ = 0;
    QString currencyCode_;
};
