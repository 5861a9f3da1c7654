#include "RVPortfolioBar.h"

#include "RVAbstractPortfolio.h"
#include "RVCachedCast.h"
#include "RVCurrencyConversion.h"
#include "RVInstrument.h"
#include "RVPortfolio.h"
#include "RVPosition.h"
#include "RVTransactions.h"

#include "foundation/DateExtensions.h"
#include "foundation/RVAssert.h"

#include <algorithm>
#include <unordered_map>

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

// The instruments of a series are valued at many dates in one currency: each instrument's
// conversion into it is worked out at its first valuation, each date's day once for every instrument.
class RVPortfolioBarEnumerator::Valuation
{
public:
    explicit Valuation(QString currency) : currency_(std::move(currency)) {}

    Decimal equityValue(const Holding &holding, const kit::Date &date)
    {
        const RVQuoteClient::DayBounds day = RVQuoteClient::DayBounds::ofDate(date);
        Decimal sum;
        for (const auto &[object, quantity] : holding)
            sum += valueOf(object, date, day, quantity);
        return sum;
    }

private:
    struct Instrument
    {
        // Null for an object that is no instrument: valued through its own valueAtDate.
        RVInstrument *instrument = nullptr;
        RVInstrument::Conversion conversion;
        // Where the last bar found the instrument's record and the pair's: the bars are valued
        // mostly one day after another.
        std::size_t position = RVQuoteClient::kNoPosition;
        std::size_t pairPosition = RVQuoteClient::kNoPosition;
    };

    Decimal valueOf(const Ref<kit::Object> &object, const kit::Date &date, const RVQuoteClient::DayBounds &day,
                    const Decimal &quantity)
    {
        auto [it, added] = instruments_.try_emplace(object);
        Instrument &entry = it->second;
        if (added) {
            entry.instrument = dynamic_cast<RVInstrument *>(object.get());
            if (entry.instrument)
                entry.conversion = entry.instrument->conversionIntoCurrency(currency_);
        }
        if (!entry.instrument)
            return RVInstrumentValueAtDate(object.get(), date, quantity, currency_);
        return entry.instrument->valueAtDay(date, day, quantity, entry.conversion, &entry.position, &entry.pairPosition);
    }

    struct ObjectHash
    {
        std::size_t operator()(const Ref<kit::Object> &object) const noexcept
        {
            return std::hash<const void *>()(object.get());
        }
    };

    QString currency_;
    // The objects are held, so that no other object takes an address while the series lives.
    std::unordered_map<Ref<kit::Object>, Instrument, ObjectHash> instruments_;
};

RVPortfolioBarEnumerator::RVPortfolioBarEnumerator(RVAbstractPortfolio *portfolio)
{
    if (portfolio) {
        orderedTransactions_ = portfolio->orderedTransactions();
        currencyCode_ = portfolio->currency();
    }
    const kit::Date start = orderedTransactions_.empty() ? kit::Date::now() : orderedTransactions_.front()->date();
    currentDate_ = DateExtensions::dateOfNextWorkDay(DateExtensions::dateOfBeginningOfDay(start));
    valuation_ = std::make_shared<Valuation>(currencyCode_);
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
    // The earlier series' bar of this date, valued for the same holding, already knows the value.
    while (previousIndex_ < previous_.size() && previous_[previousIndex_]->date() < currentDate_)
        ++previousIndex_;
    const RVPortfolioBar *earlier =
        previousIndex_ < previous_.size() && previous_[previousIndex_]->date() == currentDate_ ? previous_[previousIndex_].get()
                                                                                             : nullptr;
    // The holding at this point, valued when the bar is asked for it; bars between two changes of
    // the quantities share one copy, and take the earlier bar's when it holds the same.
    if (!holding_) {
        const auto sameAsQuantities = [this](const Holding &holding) {
            return holding.size() == quantityByInstrument_.size()
                   && std::equal(holding.begin(), holding.end(), quantityByInstrument_.begin(),
                                 [](const auto &held, const auto &entry) {
                                     return held.first.get() == entry.first.second && held.second == entry.second;
                                 });
        };
        if (earlier && earlier->holding() && sameAsQuantities(*earlier->holding())) {
            holding_ = earlier->holding();
        } else {
            auto holding = std::make_shared<Holding>();
            holding->reserve(quantityByInstrument_.size());
            for (const auto &[key, quantity] : quantityByInstrument_)
                holding->emplace_back(Ref<kit::Object>(key.second), quantity);
            holding_ = std::move(holding);
        }
    }
    // The last bar is valued anew: it may follow live quotes, of the instruments and of the pairs.
    if (earlier && earlier->knownEquityValue() && earlier->holding()
        && (earlier->holding() == holding_ || *earlier->holding() == *holding_)
        && !(DateExtensions::dateOfNextWorkDay(currentDate_) > kit::Date::now())) {
        // One copy for the bars that follow with this holding, compared by identity from now on.
        holding_ = earlier->holding();
        bar->setEquityValue(earlier->knownEquityValue());
    } else {
        bar->setEquityValueBlock([holding = holding_, valuation = valuation_, date = currentDate_] {
            return valuation->equityValue(*holding, date);
        });
    }
    bar->setHolding(holding_);
    currentDate_ = DateExtensions::dateOfNextWorkDay(currentDate_);
    return bar;
}

void RVPortfolioBarEnumerator::reuseEquityValuesOf(std::vector<Ref<RVPortfolioBar>> previous)
{
    previous_ = std::move(previous);
    previousIndex_ = 0;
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
    // The transactions of a portfolio come mostly one after another: its currency is read once for
    // them.
    if (portfolio != currencyPortfolio_ || !currencyPortfolio_) {
        currencyPortfolio_ = portfolio;
        fromCurrency_ = portfolio ? portfolio->currency() : currencyCode_;
    }
    const QString &from = fromCurrency_;
    const bool converts = !(from == currencyCode_ || from.isEmpty() || currencyCode_.isEmpty());
    // Amounts of portfolios in another currency count in the series' currency at their date.
    const auto inSeriesCurrency = [&](const Decimal &amount) {
        if (!converts)
            return amount;
        return RVConvertAmount(amount, from, currencyCode_, t->date(), t->managedObjectContext()).value_or(Decimal());
    };

    const Decimal amount = inSeriesCurrency(t->amount().value_or(Decimal()));
    cash_ += amount;
    if (RVCachedCast<RVCashTransaction>(t)) {
        cashDeposited_ += amount;
        return;
    }
    auto *it = RVCachedCast<RVInstrumentTransaction>(t);
    if (!it)
        return;
    // Account income has no instrument and no lots: it moves only the cash.
    kit::Object *instrument = it->instrument();
    if (instrument) {
        holding_.reset();
        const Key key{portfolio, instrument};
        if (!it->lotsAfterTransaction().empty()) {
            quantityByInstrument_[key] = it->quantityAfterTransaction();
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
