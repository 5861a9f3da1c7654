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
#include <unordered_set>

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
    explicit Valuation(QString currency) : currency_(std::move(currency)) { }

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
        return entry.instrument->valueAtDay(date, day, quantity, entry.conversion, &entry.position,
                                            &entry.pairPosition);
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

class RVPortfolioBarWalk
{
public:
    using Key = std::pair<RVPortfolio *, kit::Object *>;
    // The state of the walk before the bar of the index: every transaction walked is dated before
    // the bar's date.
    struct Checkpoint
    {
        std::size_t bar = 0;
        std::size_t transactions = 0;
        kit::Date date;
        std::map<Key, Decimal> quantities;
        Decimal cash, cashDeposited, costBasis;
    };

    QString currency;
    // The portfolios walked and their currencies.
    std::vector<std::pair<RVPortfolio *, QString>> portfolios;
    // The count of lot-state replacements when the walk started: a transaction replaced later has
    // other lots than the walk read.
    std::uint64_t lotStateGeneration = 0;
    std::vector<RVTransaction *> ordered;
    // What the walk read from the lots of each transaction of `ordered` it walked: a transaction
    // whose lots were replaced since by lots that read the same changed nothing.
    using LotReading = RVPortfolioBarEnumerator::LotReading;
    std::vector<LotReading> lotReadings;
    std::vector<Checkpoint> checkpoints;
};

namespace {

// Bars between two states of the walk kept for a later series: a change re-walks at most this many
// bars before its own date.
constexpr std::size_t kCheckpointEvery = 32;

std::vector<std::pair<RVPortfolio *, QString>> portfoliosAndCurrencies(RVAbstractPortfolio *portfolio)
{
    std::vector<std::pair<RVPortfolio *, QString>> list;
    for (RVPortfolio *p : portfolio->descendantPortfolios())
        list.emplace_back(p, p->currency());
    return list;
}

} // namespace

RVPortfolioBarEnumerator::LotReading RVPortfolioBarEnumerator::LotReading::of(RVTransaction *t)
{
    LotReading reading;
    auto *it = RVCachedCast<RVInstrumentTransaction>(t);
    if (!it)
        return reading;
    if (it->instrument() && !it->lotsAfterTransaction().empty()) {
        reading.held = true;
        reading.quantity = it->quantityAfterTransaction();
    }
    if (auto *closing = RVCachedCast<RVClosingTransaction>(t)) {
        for (const Ref<RVLot> &lot : closing->closedLots())
            reading.cost += lot->cost();
    } else if (auto *adjusting = RVCachedCast<RVCostBasisAdjustingTransaction>(t)) {
        reading.cost = adjusting->appliedAdjustment();
    }
    return reading;
}

RVPortfolioBarEnumerator::RVPortfolioBarEnumerator(RVAbstractPortfolio *portfolio) { start(portfolio); }

RVPortfolioBarEnumerator::RVPortfolioBarEnumerator(RVAbstractPortfolio *portfolio, Earlier earlier)
{
    if (!continueEarlier(portfolio, earlier)) {
        start(portfolio);
        reuseEquityValuesOf(std::move(earlier.bars));
    }
}

RVPortfolioBarEnumerator::~RVPortfolioBarEnumerator() = default;

void RVPortfolioBarEnumerator::start(RVAbstractPortfolio *portfolio)
{
    walk_ = std::make_shared<RVPortfolioBarWalk>();
    walk_->lotStateGeneration = RVInstrumentTransaction::currentLotStateGeneration();
    if (portfolio) {
        orderedTransactions_ = portfolio->orderedTransactions();
        currencyCode_ = portfolio->currency();
        walk_->portfolios = portfoliosAndCurrencies(portfolio);
    }
    walk_->currency = currencyCode_;
    const kit::Date start = orderedTransactions_.empty() ? kit::Date::now() : orderedTransactions_.front()->date();
    currentDate_ = DateExtensions::dateOfNextWorkDay(DateExtensions::dateOfBeginningOfDay(start));
    valuation_ = std::make_shared<Valuation>(currencyCode_);
}

bool RVPortfolioBarEnumerator::continueEarlier(RVAbstractPortfolio *portfolio, Earlier &earlier)
{
    const RVPortfolioBarWalk *walk = earlier.walk.get();
    if (!portfolio || !walk || walk->checkpoints.empty() || walk->currency != portfolio->currency())
        return false;
    std::vector<std::pair<RVPortfolio *, QString>> portfolios = portfoliosAndCurrencies(portfolio);
    if (portfolios != walk->portfolios)
        return false;
    const std::uint64_t generation = RVInstrumentTransaction::currentLotStateGeneration();

    // The earliest change: the first place in the earlier walk of a transaction changed since, and
    // the earliest date a changed transaction or one with other lots has now.
    std::optional<kit::Date> earliest;
    const auto noteDate = [&earliest](const kit::Date &date) {
        if (!earliest || date < *earliest)
            earliest = date;
    };
    std::size_t firstChanged = walk->ordered.size();
    if (!earlier.changed.empty()) {
        std::unordered_set<const RVTransaction *> changed(earlier.changed.begin(), earlier.changed.end());
        for (std::size_t i = 0; i < walk->ordered.size(); ++i)
            if (changed.count(walk->ordered[i])) {
                firstChanged = i;
                break;
            }
        for (RVTransaction *t : earlier.changed)
            if (!t->isDeleted())
                noteDate(t->date());
    }
    // Every transaction now, with its date: the count of those before the point chosen must be the
    // count the earlier walk had walked there (a change the context did not announce starts over).
    // Transactions with lots replaced since count as changed when what the walk reads of them is
    // another (a replay of a whole chain replaces lots that mostly read the same).
    std::vector<std::pair<kit::Date, RVTransaction *>> all;
    std::unordered_map<const RVTransaction *, kit::Date> replaced;
    for (const auto &[p, currency] : portfolios)
        for (RVTransaction *t : p->transactions()) {
            if (t->isDeleted())
                continue;
            const kit::Date date = t->date();
            all.emplace_back(date, t);
            if (auto *it = RVCachedCast<RVInstrumentTransaction>(t);
                it && it->lotStateGeneration() > walk->lotStateGeneration)
                replaced.emplace(t, date);
        }
    if (!replaced.empty()) {
        std::size_t found = 0;
        for (std::size_t i = 0; i < walk->ordered.size() && found < replaced.size(); ++i) {
            auto entry = replaced.find(walk->ordered[i]);
            if (entry == replaced.end())
                continue;
            ++found;
            if (i >= walk->lotReadings.size() || !(walk->lotReadings[i] == LotReading::of(walk->ordered[i])))
                noteDate(entry->second);
            entry->second = kit::Date::distantFuture();
        }
        // Those the earlier walk did not have are new.
        for (const auto &[t, date] : replaced)
            if (date != kit::Date::distantFuture())
                noteDate(date);
    }

    const kit::Date now = kit::Date::now();
    const RVPortfolioBarWalk::Checkpoint *point = nullptr;
    for (auto it = walk->checkpoints.rbegin(); it != walk->checkpoints.rend(); ++it)
        if (it->transactions <= firstChanged && (!earliest || !(*earliest < it->date)) && !(now < it->date) &&
            it->bar < earlier.bars.size() && earlier.bars[it->bar]->date() == it->date) {
            point = &*it;
            break;
        }
    if (!point)
        return false;
    std::vector<RVTransaction *> rest;
    std::size_t before = 0;
    for (const auto &[date, t] : all) {
        if (date < point->date)
            ++before;
        else
            rest.push_back(t);
    }
    if (before != point->transactions)
        return false;
    RVAbstractPortfolio::sortChronologically(rest);

    // The walk goes on from the point, over the transactions walked before it and those after.
    walk_ = std::make_shared<RVPortfolioBarWalk>();
    walk_->currency = walk->currency;
    walk_->portfolios = std::move(portfolios);
    walk_->lotStateGeneration = generation;
    walk_->ordered.reserve(point->transactions + rest.size());
    walk_->ordered.assign(walk->ordered.begin(), walk->ordered.begin() + std::ptrdiff_t(point->transactions));
    walk_->ordered.insert(walk_->ordered.end(), rest.begin(), rest.end());
    walk_->lotReadings.assign(walk->lotReadings.begin(),
                              walk->lotReadings.begin() + std::ptrdiff_t(point->transactions));
    for (const RVPortfolioBarWalk::Checkpoint &kept : walk->checkpoints)
        if (kept.bar < point->bar)
            walk_->checkpoints.push_back(kept);
    orderedTransactions_ = walk_->ordered;
    transactionIndex_ = point->transactions;
    currencyCode_ = walk->currency;
    currentDate_ = point->date;
    quantityByInstrument_ = point->quantities;
    cash_ = point->cash;
    cashDeposited_ = point->cashDeposited;
    costBasis_ = point->costBasis;
    barIndex_ = point->bar;
    firstWalkedBar_ = point->bar;
    kept_.assign(earlier.bars.begin(), earlier.bars.begin() + std::ptrdiff_t(point->bar));
    valuation_ = std::make_shared<Valuation>(currencyCode_);
    reuseEquityValuesOf(std::move(earlier.bars));
    return true;
}

std::shared_ptr<const RVPortfolioBarWalk> RVPortfolioBarEnumerator::walk() const { return walk_; }

void RVPortfolioBarEnumerator::noteCheckpoint()
{
    if (barIndex_ == 0 || barIndex_ % kCheckpointEvery != 0)
        return;
    RVPortfolioBarWalk::Checkpoint point;
    point.bar = barIndex_;
    point.transactions = transactionIndex_;
    point.date = currentDate_;
    point.quantities = quantityByInstrument_;
    point.cash = cash_;
    point.cashDeposited = cashDeposited_;
    point.costBasis = costBasis_;
    walk_->checkpoints.push_back(std::move(point));
}

Ref<RVPortfolioBar> RVPortfolioBarEnumerator::nextObject()
{
    if (keptIndex_ < kept_.size())
        return kept_[keptIndex_++];
    if (currentDate_ > kit::Date::now()) {
        if (walk_ && walk_->ordered.empty())
            walk_->ordered = orderedTransactions_;
        return nullptr;
    }
    while (transactionIndex_ < orderedTransactions_.size() &&
           orderedTransactions_[transactionIndex_]->date() < currentDate_) {
        RVTransaction *t = orderedTransactions_[transactionIndex_++];
        walk_->lotReadings.push_back(LotReading::of(t));
        processTransaction(t, walk_->lotReadings.back());
    }
    noteCheckpoint();
    ++barIndex_;

    Ref<RVPortfolioBar> bar = kit::make<RVPortfolioBar>();
    bar->setDate(currentDate_);
    bar->setCash(cash_);
    bar->setCashDeposited(cashDeposited_);
    bar->setCostBasis(costBasis_);
    // The earlier series' bar of this date, valued for the same holding, already knows the value.
    while (previousIndex_ < previous_.size() && previous_[previousIndex_]->date() < currentDate_)
        ++previousIndex_;
    const RVPortfolioBar *earlier =
        previousIndex_ < previous_.size() && previous_[previousIndex_]->date() == currentDate_
        ? previous_[previousIndex_].get()
        : nullptr;
    // The holding at this point, valued when the bar is asked for it; bars between two changes of
    // the quantities share one copy, and take the earlier bar's when it holds the same.
    if (!holding_) {
        const auto sameAsQuantities = [this](const Holding &holding) {
            return holding.size() == quantityByInstrument_.size() &&
                std::equal(holding.begin(), holding.end(), quantityByInstrument_.begin(),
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
    if (earlier && earlier->knownEquityValue() && earlier->holding() &&
        (earlier->holding() == holding_ || *earlier->holding() == *holding_) &&
        !(DateExtensions::dateOfNextWorkDay(currentDate_) > kit::Date::now())) {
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

void RVPortfolioBarEnumerator::processTransaction(RVTransaction *t, const LotReading &lots)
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
        if (lots.held) {
            quantityByInstrument_[key] = lots.quantity;
        } else {
            quantityByInstrument_.erase(key);
        }
    }

    if (auto *closing = RVCachedCast<RVClosingTransaction>(t)) {
        if (closing->isTransfer() && instrument)
            cashDeposited_ += RVInstrumentValueAtDate(instrument, DateExtensions::dateOfBeginningOfDay(t->date()),
                                                      closing->quantity().value_or(Decimal()), currencyCode_);
        costBasis_ -= inSeriesCurrency(lots.cost);
    } else if (auto *opening = RVCachedCast<RVOpeningTransaction>(t)) {
        const Decimal c =
            inSeriesCurrency(opening->quantity().value_or(Decimal()) * opening->costPerShare().value_or(Decimal()));
        if (opening->isTransfer())
            cashDeposited_ += c;
        costBasis_ += c;
    } else if (RVCachedCast<RVCostBasisAdjustingTransaction>(t)) {
        // The cost basis moves by what the lots' cost moved: the adjustment, else the amount; with
        // no shares open nothing.
        costBasis_ -= inSeriesCurrency(lots.cost);
    }
}
