#include "RVPortfolioBar.h"

#include "RVAbstractPortfolio.h"
#include "RVCachedCast.h"
#include "RVCurrencyConversion.h"
#include "RVPortfolio.h"
#include "RVPosition.h"
#include "RVTransactions.h"

#include "DateExtensions.h"
#include "RVAssert.h"

using kit::Decimal;
using kit::Ref;

KIT_CLASS(RVPortfolioBar, kit::Object)
{
    cls.property("date", &RVPortfolioBar::date)
        .property("cash", &RVPortfolioBar::cash)
        .property("cashDeposited", &RVPortfolioBar::cashDeposited)
        .property("costBasis", &RVPortfolioBar::costBasis)
        .property("equityValue", &RVPortfolioBar::equityValue)
        .property("value", &RVPortfolioBar::value)
        .property("investedCash", &RVPortfolioBar::investedCash)
        .property("valueInvestedCashRatio", &RVPortfolioBar::valueInvestedCashRatio)
        .property("valueDepositedCashRatio", &RVPortfolioBar::valueDepositedCashRatio);
}

std::optional<Decimal> RVPortfolioBar::equityValue()
{
    if (!equityValue_ && equityValueBlock_) {
        equityValue_ = equityValueBlock_();
        equityValueBlock_ = nullptr;
    }
    return equityValue_;
}

Decimal RVPortfolioBar::value()
{
    RV_ASSERT_MSG(cash_, "Invalid parameter not satisfying: _cash != nil");
    const std::optional<Decimal> equity = equityValue();
    RV_ASSERT_MSG(equity, "Invalid parameter not satisfying: equityValue != nil");
    return *cash_ + *equity;
}

Decimal RVPortfolioBar::investedCash() const
{
    RV_ASSERT_MSG(cashDeposited_, "Invalid parameter not satisfying: _cashDeposited != nil");
    RV_ASSERT_MSG(cash_, "Invalid parameter not satisfying: _cash != nil");
    return *cashDeposited_ - *cash_;
}

Decimal RVPortfolioBar::valueInvestedCashRatio()
{
    const Decimal v = value();
    if (v.isZero())
        return Decimal();
    const Decimal invested = investedCash();
    if (invested.sign() > 0)
        return v / invested;
    return Decimal::notANumber();
}

Decimal RVPortfolioBar::valueDepositedCashRatio()
{
    const Decimal v = value();
    if (v.isZero())
        return Decimal();
    RV_ASSERT_MSG(cashDeposited_, "Invalid parameter not satisfying: _cashDeposited != nil");
    Decimal deposited = *cashDeposited_;
    if (cash_->sign() < 0)
        deposited -= *cash_; // borrowed cash counts as deposited
    if (deposited.sign() > 0)
        return v / deposited;
    return Decimal::notANumber();
}

RVPortfolioBarEnumerator::RVPortfolioBarEnumerator(RVAbstractPortfolio *portfolio)
{
    if (portfolio) {
        orderedTransactions_ = portfolio->orderedTransactions();
        currencyCode_ = portfolio->currency();
    }
    const kit::Date start = orderedTransactions_.empty() ? kit::Date::now() : orderedTransactions_.front()->date();
    currentDate_ = DateExtensions::dateOfNextWorkDay(DateExtensions::dateOfBeginningOfDay(start));
}

Ref<RVPortfolioBar> RVPortfolioBarEnumerator::nextObject()
{
    if (currentDate_ > kit::Date::now())
        return nullptr;
    while (transactionIndex_ < orderedTransactions_.size() &&
           orderedTransactions_[transactionIndex_]->date() < currentDate_)
        processTransaction(orderedTransactions_[transactionIndex_++]);

    Ref<RVPortfolioBar> bar = kit::make<RVPortfolioBar>();
    bar->setDate(currentDate_);
    bar->setCash(cash_);
    bar->setCashDeposited(cashDeposited_);
    bar->setCostBasis(costBasis_);
    // The holding at this point, valued when the bar is asked for it.
    std::vector<std::pair<Ref<kit::Object>, Decimal>> holding;
    holding.reserve(quantityByInstrument_.size());
    for (const auto &[key, quantity] : quantityByInstrument_)
        holding.emplace_back(Ref<kit::Object>(key.second), quantity);
    const kit::Date date = currentDate_;
    const QString currency = currencyCode_;
    bar->setEquityValueBlock([holding = std::move(holding), date, currency] {
        Decimal sum;
        for (const auto &[instrument, quantity] : holding)
            sum += RVInstrumentValueAtDate(instrument.get(), date, quantity, currency);
        return sum;
    });
    currentDate_ = DateExtensions::dateOfNextWorkDay(currentDate_);
    return bar;
}

std::vector<Ref<RVPortfolioBar>> RVPortfolioBarEnumerator::allObjects()
{
    std::vector<Ref<RVPortfolioBar>> bars;
    while (Ref<RVPortfolioBar> bar = nextObject())
        bars.push_back(std::move(bar));
    return bars;
}

void RVPortfolioBarEnumerator::processTransaction(RVTransaction *t)
{
    RVPortfolio *portfolio = t->portfolio();
    kit::ManagedObjectContext *context = t->managedObjectContext();
    const QString from = portfolio ? portfolio->currency() : currencyCode_;
    // Amounts of portfolios in another currency count in the series' currency at their date.
    const auto inSeriesCurrency = [&](const Decimal &amount) {
        return RVConvertAmount(amount, from, currencyCode_, t->date(), context).value_or(Decimal());
    };

    cash_ += inSeriesCurrency(t->amount().value_or(Decimal()));
    if (RVCachedCast<RVCashTransaction>(t)) {
        cashDeposited_ += inSeriesCurrency(t->amount().value_or(Decimal()));
        return;
    }
    auto *it = RVCachedCast<RVInstrumentTransaction>(t);
    if (!it)
        return;
    // Account income has no instrument and no lots: it moves only the cash.
    kit::Object *instrument = it->instrument();
    if (instrument) {
        const Key key{portfolio, instrument};
        if (!it->lotsAfterTransaction().empty()) {
            Decimal q;
            for (const Ref<RVLot> &lot : it->lotsAfterTransaction())
                q += lot->quantity();
            quantityByInstrument_[key] = q;
        } else {
            quantityByInstrument_.erase(key);
        }
    }

    if (auto *closing = RVCachedCast<RVClosingTransaction>(t)) {
        if (closing->isTransfer() && instrument)
            cashDeposited_ += RVInstrumentValueAtDate(instrument, DateExtensions::dateOfBeginningOfDay(t->date()),
                                                      closing->quantity().value_or(Decimal()), currencyCode_);
        Decimal closedCost;
        for (const Ref<RVLot> &lot : closing->closedLots())
            closedCost += lot->cost();
        costBasis_ -= inSeriesCurrency(closedCost);
    } else if (auto *opening = RVCachedCast<RVOpeningTransaction>(t)) {
        const Decimal c = inSeriesCurrency(opening->quantity().value_or(Decimal()) *
                                           opening->costPerShare().value_or(Decimal()));
        if (opening->isTransfer())
            cashDeposited_ += c;
        costBasis_ += c;
    } else if (auto *adjusting = RVCachedCast<RVCostBasisAdjustingTransaction>(t)) {
        // The cost basis moves by what the lots' cost moved: the adjustment, else the amount; with
        // no shares open nothing.
        costBasis_ -= inSeriesCurrency(adjusting->appliedAdjustment());
    }
}
