#include "RVPortfolioBar.h"

#include "RVAbstractPortfolio.h"
#include "RVCachedCast.h"
#include "RVCurrencyConversion.h"
#include "RVInstrument.h"
#include "RVPortfolio.h"
#include "RVPosition.h"
#include "RVTradeValues.h"
#include "RVTransactions.h"

#include "foundation/DateExtensions.h"

#include "kit/Assert.h"
#include "kit/OperationQueue.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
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
    KIT_ASSERT_MSG(cash_, "Invalid parameter not satisfying: _cash != nil");
    const std::optional<Decimal> equity = equityValue();
    KIT_ASSERT_MSG(equity, "Invalid parameter not satisfying: equityValue != nil");
    return *cash_ + *equity;
}

Decimal RVPortfolioBar::investedCash() const
{
    KIT_ASSERT_MSG(cashDeposited_, "Invalid parameter not satisfying: _cashDeposited != nil");
    KIT_ASSERT_MSG(cash_, "Invalid parameter not satisfying: _cash != nil");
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
    KIT_ASSERT_MSG(cashDeposited_, "Invalid parameter not satisfying: _cashDeposited != nil");
    Decimal deposited = *cashDeposited_;
    if (cash_->sign() < 0)
        deposited -= *cash_; // borrowed cash counts as deposited
    if (deposited.sign() > 0)
        return v / deposited;
    return Decimal::notANumber();
}

// The instruments of a series are valued at many dates in one currency: each instrument's
// conversion into it is worked out at its first valuation, each date's day once for every instrument.
// A holding's value is a sum of amounts: each instrument's value rounded to the amount places first,
// as the Holdings tab adds its rows (a value not known stays not a number).
class RVPortfolioBarEnumerator::Valuation
{
public:
    Valuation(QString currency, int fractionDigits)
        : currency_(std::move(currency)), fractionDigits_(fractionDigits) { }
    int fractionDigits() const { return fractionDigits_; }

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

    // What the series knows of the object: its conversion, worked out at its first valuation.
    Instrument &entryOf(const Ref<kit::Object> &object)
    {
        auto [it, added] = instruments_.try_emplace(object);
        Instrument &entry = it->second;
        if (added) {
            entry.instrument = dynamic_cast<RVInstrument *>(object.get());
            if (entry.instrument)
                entry.conversion = entry.instrument->conversionIntoCurrency(currency_);
        }
        return entry;
    }

    Decimal equityValue(const Holding &holding, const kit::Date &date)
    {
        const RVQuoteClient::DayBounds day = RVQuoteClient::DayBounds::ofDate(date);
        Decimal sum;
        for (const auto &[object, quantity] : holding)
            sum += valueOf(object, date, day, quantity).round(fractionDigits_, Decimal::RoundingMode::Plain);
        return sum;
    }

private:
    Decimal valueOf(const Ref<kit::Object> &object, const kit::Date &date, const RVQuoteClient::DayBounds &day,
                    const Decimal &quantity)
    {
        Instrument &entry = entryOf(object);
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
    int fractionDigits_;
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
        std::map<Key, Decimal> costs;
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

namespace {

Decimal roundedCost(const RVLot &lot, int fractionDigits)
{
    return lot.cost().round(fractionDigits, Decimal::RoundingMode::Plain);
}

Decimal roundedCostOf(const RVLotChain::LotSet &lots, int fractionDigits)
{
    Decimal sum;
    for (const Ref<RVLot> &lot : lots)
        sum += roundedCost(*lot, fractionDigits);
    return sum;
}

// The change of the rounded cost from the lots `before` to the lots `after`, which are lots of
// `before` and lots of `created`: the lots of `after` are matched in order with those of `before`
// (a lot update keeps the order of the lots it leaves), each unmatched lot of `before` counts out
// and each made lot of `after` in. Any matching gives the right sum; false when a lot of `after` is
// neither made nor found further on in `before` (the sum is then taken whole).
bool roundedCostChange(const RVLotChain::LotSet &before, const RVLotChain::LotSet &after,
                       const RVLotChain::LotSet &created, int fractionDigits, Decimal *change)
{
    // Updates that make a lot of every open one (splits, adjustments, averaging) are summed whole.
    constexpr std::size_t kFewMade = 8;
    if (created.size() > kFewMade)
        return false;
    // Walked with iterators: a set with holes finds a lot by its index by stepping over them from
    // the start, which made this a square of the open lots.
    Decimal delta;
    auto b = before.begin();
    const auto bEnd = before.end();
    for (const Ref<RVLot> &lot : after) {
        if (b != bEnd && *b == lot) {
            ++b;
            continue;
        }
        if (std::find(created.begin(), created.end(), lot) != created.end()) {
            delta += roundedCost(*lot, fractionDigits);
            continue;
        }
        while (b != bEnd && *b != lot) {
            delta -= roundedCost(**b, fractionDigits);
            ++b;
        }
        if (b == bEnd)
            return false;
        ++b;
    }
    for (; b != bEnd; ++b)
        delta -= roundedCost(**b, fractionDigits);
    *change = delta;
    return true;
}

// An opening's lots after are the lots before and its own lot after them (told by the ends alone,
// so that purchases, most of a history, read no open lot).
bool openedOnto(const RVLotChain::LotSet &before, const RVLotChain::LotSet &after, const Ref<RVLot> &own)
{
    return after.size() == before.size() + 1 && after.back() == own &&
        (before.empty() || (after.front() == before.front() && *(after.end() - 2) == before.back()));
}

} // namespace

RVPortfolioBarEnumerator::LotReading RVPortfolioBarEnumerator::LotReading::of(RVTransaction *t, int fractionDigits)
{
    LotReading reading;
    auto *it = RVCachedCast<RVInstrumentTransaction>(t);
    if (!it || !it->instrument())
        return reading;
    if (!it->lotsAfterTransaction().empty()) {
        reading.held = true;
        reading.quantity = it->quantityAfterTransaction();
        reading.cost = roundedCostOf(it->lotsAfterTransaction(), fractionDigits);
    }
    return reading;
}

RVPortfolioBarEnumerator::LotReading RVPortfolioBarEnumerator::readLots(RVTransaction *t)
{
    LotReading reading;
    auto *it = RVCachedCast<RVInstrumentTransaction>(t);
    if (!it || !it->instrument())
        return reading;
    const RVLotChain::LotSet &after = it->lotsAfterTransaction();
    if (after.empty()) {
        lastLots_.erase(Key{t->portfolio(), it->instrument()});
        return reading;
    }
    reading.held = true;
    reading.quantity = it->quantityAfterTransaction();
    const Key key{t->portfolio(), it->instrument()};
    LastLots &last = lastLots_[key];
    Decimal change;
    const bool known = last.transaction && last.transaction->lotStateGeneration() == last.generation;
    const RVLotChain::LotSet &created = it->createdLots();
    if (known && RVCachedCast<RVOpeningTransaction>(t) && created.size() == 1 &&
        openedOnto(last.transaction->lotsAfterTransaction(), after, created.front()))
        reading.cost = last.cost + roundedCost(*created.front(), fractionDigits_);
    else if (known &&
             roundedCostChange(last.transaction->lotsAfterTransaction(), after, created, fractionDigits_, &change))
        reading.cost = last.cost + change;
    else
        reading.cost = roundedCostOf(after, fractionDigits_);
    last.transaction = it;
    last.generation = it->lotStateGeneration();
    last.cost = reading.cost;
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
    fractionDigits_ = RVAmountFractionDigits();
    const kit::Date start = orderedTransactions_.empty() ? kit::Date::now() : orderedTransactions_.front()->date();
    currentDate_ = DateExtensions::dateOfNextWorkDay(DateExtensions::dateOfBeginningOfDay(start));
    valuation_ = std::make_shared<Valuation>(currencyCode_, fractionDigits_);
}

namespace {

// How many transactions with lots replaced since an earlier walk are compared with what it read of
// them, at most.
constexpr std::size_t kReplacedComparedAtMost = 4096;

} // namespace

bool RVPortfolioBarEnumerator::continueEarlier(RVAbstractPortfolio *portfolio, Earlier &earlier)
{
    const RVPortfolioBarWalk *walk = earlier.walk.get();
    if (!portfolio || !walk || walk->checkpoints.empty() || walk->currency != portfolio->currency())
        return false;
    std::vector<std::pair<RVPortfolio *, QString>> portfolios = portfoliosAndCurrencies(portfolio);
    if (portfolios != walk->portfolios)
        return false;
    const std::uint64_t generation = RVInstrumentTransaction::currentLotStateGeneration();
    fractionDigits_ = RVAmountFractionDigits();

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
    // Lots replaced nearly everywhere (a rebuild, a large import) are not compared here, in one piece
    // on the main thread, reading each one's lots whole: the walk starts over and runs in slices.
    if (replaced.size() > kReplacedComparedAtMost)
        return false;
    if (!replaced.empty()) {
        std::size_t found = 0;
        for (std::size_t i = 0; i < walk->ordered.size() && found < replaced.size(); ++i) {
            auto entry = replaced.find(walk->ordered[i]);
            if (entry == replaced.end())
                continue;
            ++found;
            if (i >= walk->lotReadings.size() ||
                !(walk->lotReadings[i] == LotReading::of(walk->ordered[i], fractionDigits_)))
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
    walkedFrom_ = point->date;
    quantityByInstrument_ = point->quantities;
    costByInstrument_ = point->costs;
    for (const auto &[key, quantity] : quantityByInstrument_)
        noteHeld(key.second, true);
    cash_ = point->cash;
    cashDeposited_ = point->cashDeposited;
    costBasis_ = point->costBasis;
    barIndex_ = point->bar;
    firstWalkedBar_ = point->bar;
    kept_.assign(earlier.bars.begin(), earlier.bars.begin() + std::ptrdiff_t(point->bar));
    valuation_ = std::make_shared<Valuation>(currencyCode_, fractionDigits_);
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
    point.costs = costByInstrument_;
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
        walk_->lotReadings.push_back(readLots(t));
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

void RVPortfolioBarEnumerator::noteHeld(kit::Object *object, bool held)
{
    // The bar of the current date is the first to hold it, or the first to hold it no more.
    auto [it, added] = heldSpans_.try_emplace(object, HeldSpan{currentDate_, currentDate_, 0});
    HeldSpan &span = it->second;
    span.entries += held ? 1 : -1;
    if (held && span.entries == 1)
        span.last = kit::Date::distantFuture();
    else if (!held && span.entries == 0)
        span.last = currentDate_;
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
            auto [entry, added] = quantityByInstrument_.try_emplace(key, lots.quantity);
            if (added)
                noteHeld(instrument, true);
            else
                entry->second = lots.quantity;
        } else if (quantityByInstrument_.erase(key)) {
            noteHeld(instrument, false);
        }
    }

    if (auto *closing = RVCachedCast<RVClosingTransaction>(t)) {
        if (closing->isTransfer() && instrument)
            cashDeposited_ += RVInstrumentValueAtDate(instrument, DateExtensions::dateOfBeginningOfDay(t->date()),
                                                      closing->quantity().value_or(Decimal()), currencyCode_);
    } else if (auto *opening = RVCachedCast<RVOpeningTransaction>(t); opening && opening->isTransfer()) {
        cashDeposited_ +=
            inSeriesCurrency(opening->quantity().value_or(Decimal()) * opening->costPerShare().value_or(Decimal()));
    }
    // The cost basis is that of the open lots, as the Holdings tab adds it: each lot's cost rounded,
    // then summed (converted, an entry's part is an amount again, rounded once).
    if (instrument) {
        const Key key{portfolio, instrument};
        const Decimal part =
            converts ? inSeriesCurrency(lots.cost).round(fractionDigits_, Decimal::RoundingMode::Plain) : lots.cost;
        auto entry = costByInstrument_.find(key);
        if (entry != costByInstrument_.end()) {
            costBasis_ -= entry->second;
            if (lots.held)
                entry->second = part;
            else
                costByInstrument_.erase(entry);
        } else if (lots.held) {
            costByInstrument_.emplace(key, part);
        }
        if (lots.held)
            costBasis_ += part;
    }
}

// ---- Valuation on worker threads ----

namespace {

// Bars a worker takes at a time, one after another: each instrument's search for its record starts
// where the bar before found it.
constexpr std::size_t kBarsPerChunk = 16;
constexpr int kMostValuationWorkers = 7;

kit::OperationQueue &valuationQueue()
{
    static kit::OperationQueue queue(kMostValuationWorkers);
    return queue;
}

} // namespace

struct RVPortfolioBarEnumerator::ValuationJob::Work
{
    // What the valuations read of an instrument and its pair, as plain values.
    struct Priced
    {
        // An object that is no instrument: its bars are valued by the bars themselves.
        bool byTheBar = false;
        std::shared_ptr<const RVQuoteClient::RecordTable> records, pairRecords;
        RVQuoteClient::CurrentPrice current, pairCurrent;
        RVInstrument::Conversion::Kind kind = RVInstrument::Conversion::Kind::Unconverted;
        Decimal factor;
        bool hasPair = false;
    };
    struct Bar
    {
        std::size_t index = 0; // in `bars`
        kit::Date date;
        RVQuoteClient::DayBounds day;
        std::shared_ptr<const Holding> holding;
    };

    std::vector<Ref<RVPortfolioBar>> bars;
    // The bars valued by the bars themselves on the main thread, by index in `bars`.
    std::vector<std::size_t> byTheBar;
    std::size_t byTheBarDone = 0;
    // The bars valued here, their values and whether a worker left one to the bar itself (it holds
    // an object priced by the bar).
    std::vector<Bar> shared;
    std::vector<Decimal> values;
    std::vector<char> leftToTheBar;
    std::unordered_map<const kit::Object *, std::uint32_t> indexOf;
    std::vector<Priced> priced;
    std::vector<Ref<RVQuoteClient>> loading;
    int fractionDigits = 2; // the amount places each instrument's value is rounded to, as the series's

    std::size_t chunks = 0;
    std::atomic<std::size_t> nextChunk{0};
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::condition_variable chunkDone;
    std::size_t chunksDone = 0; // under `mutex`
    std::vector<std::shared_ptr<kit::Operation>> operations;
    bool applied = false;

    // The sum a bar's own valuation makes (RVPortfolioBarEnumerator::Valuation::equityValue), from the
    // plain values; false when the holding has an object priced by the bar.
    bool value(const Bar &bar, Decimal *sum, std::vector<std::size_t> &positions,
               std::vector<std::size_t> &pairPositions) const
    {
        *sum = Decimal();
        for (const auto &[object, quantity] : *bar.holding) {
            const auto found = indexOf.find(object.get());
            if (found == indexOf.end() || priced[found->second].byTheBar)
                return false;
            const std::uint32_t i = found->second;
            const Priced &p = priced[i];
            const std::optional<Decimal> price =
                RVQuoteClient::priceInRecords(p.records.get(), bar.date, bar.day, &positions[i], p.current);
            *sum += RVInstrument::convertedValue(p.kind, p.factor, p.hasPair, quantity, price, [&] {
                        return RVQuoteClient::priceInRecords(p.pairRecords.get(), bar.date, bar.day, &pairPositions[i],
                                                             p.pairCurrent);
                    }).round(fractionDigits, Decimal::RoundingMode::Plain);
        }
        return true;
    }

    // Values chunks of bars until none is left, the job is dropped or `stop` (asked after each chunk)
    // says so; false when stopped.
    template <typename Stop>
    bool valueChunks(Stop &&stop)
    {
        std::vector<std::size_t> positions(priced.size(), RVQuoteClient::kNoPosition);
        std::vector<std::size_t> pairPositions(priced.size(), RVQuoteClient::kNoPosition);
        while (!cancelled.load(std::memory_order_relaxed)) {
            const std::size_t chunk = nextChunk.fetch_add(1, std::memory_order_relaxed);
            if (chunk >= chunks)
                return true;
            const std::size_t end = std::min(shared.size(), (chunk + 1) * kBarsPerChunk);
            for (std::size_t i = chunk * kBarsPerChunk; i < end; ++i)
                leftToTheBar[i] = !value(shared[i], &values[i], positions, pairPositions);
            {
                std::lock_guard lock(mutex);
                ++chunksDone;
            }
            chunkDone.notify_all();
            if (stop())
                return false;
        }
        return true;
    }
};

RVPortfolioBarEnumerator::ValuationJob::ValuationJob(RVPortfolioBarEnumerator &series,
                                                     std::vector<Ref<RVPortfolioBar>> bars, int workers)
    : work_(std::make_unique<Work>())
{
    KIT_ASSERT_MAIN_THREAD();
    Work &w = *work_;
    w.bars = std::move(bars);
    // Every object the walk held, priced once: its conversion as the series worked it out, its
    // records and its pair's as loaded now (a history not loaded yet starts loading, as a valuation
    // starts it, and values as none).
    const auto recordsOf = [&w](RVQuoteClient &client) {
        client.loadIfNeeded();
        if (!client.hasLoadedHistory() && client.isUpdatingHistoricalQuotes())
            w.loading.emplace_back(&client);
        return client.recordTable();
    };
    // The objects the bars hold: those the walk held while it made the bars, those of the earlier
    // series' bars in theirs.
    std::unordered_set<kit::Object *> held;
    kit::Date from = kit::Date::distantFuture(), to = kit::Date::distantPast();
    const Holding *scanned = nullptr;
    for (const Ref<RVPortfolioBar> &bar : w.bars) {
        const kit::Date date = bar->date();
        if (!(date < series.walkedFrom_)) {
            from = std::min(from, date);
            to = std::max(to, date);
        } else if (const Holding *holding = bar->holding().get(); holding && holding != scanned) {
            scanned = holding;
            for (const auto &[object, quantity] : *holding)
                held.insert(object.get());
        }
    }
    for (const auto &[object, span] : series.heldSpans_)
        if (span.first < span.last && !(to < span.first) && from < span.last)
            held.insert(object);
    Valuation &valuation = *series.valuation_;
    w.fractionDigits = valuation.fractionDigits();
    w.priced.reserve(held.size());
    for (kit::Object *object : held) {
        Work::Priced p;
        const Valuation::Instrument &entry = valuation.entryOf(Ref<kit::Object>(object));
        if (!entry.instrument) {
            p.byTheBar = true;
        } else {
            const RVInstrument::Conversion &conversion = entry.conversion;
            p.records = recordsOf(*entry.instrument);
            p.current = conversion.current;
            p.kind = conversion.kind;
            p.factor = conversion.factor;
            p.hasPair = bool(conversion.pair);
            if (conversion.pair) {
                p.pairRecords = recordsOf(*conversion.pair);
                p.pairCurrent = conversion.pairCurrent;
            }
        }
        w.indexOf.emplace(object, std::uint32_t(w.priced.size()));
        w.priced.push_back(std::move(p));
    }
    w.shared.reserve(w.bars.size());
    for (std::size_t i = 0; i < w.bars.size(); ++i) {
        const RVPortfolioBar &bar = *w.bars[i];
        Work::Bar entry;
        entry.day = RVQuoteClient::DayBounds::ofDate(bar.date());
        if (!bar.holding() || !entry.day.bounded) {
            w.byTheBar.push_back(i);
            continue;
        }
        entry.index = i;
        entry.date = bar.date();
        entry.holding = bar.holding();
        w.shared.push_back(std::move(entry));
    }
    w.values.resize(w.shared.size());
    w.leftToTheBar.assign(w.shared.size(), 0);
    w.chunks = (w.shared.size() + kBarsPerChunk - 1) / kBarsPerChunk;

    if (workers < 0)
        workers = std::clamp(QThread::idealThreadCount() - 1, 0, kMostValuationWorkers);
    workers = int(std::min<std::size_t>(std::size_t(workers), w.chunks > 0 ? w.chunks - 1 : 0));
    Work *shared = &w;
    for (int n = 0; n < workers; ++n)
        w.operations.push_back(valuationQueue().addOperation([shared] { shared->valueChunks([] { return false; }); }));
}

RVPortfolioBarEnumerator::ValuationJob::~ValuationJob()
{
    // The workers read what the job holds: they stop at their next chunk, and the job waits for them.
    work_->cancelled.store(true, std::memory_order_relaxed);
    for (const std::shared_ptr<kit::Operation> &operation : work_->operations)
        operation->cancel();
    for (const std::shared_ptr<kit::Operation> &operation : work_->operations)
        operation->waitUntilFinished();
}

const std::vector<Ref<RVQuoteClient>> &RVPortfolioBarEnumerator::ValuationJob::historiesLoading() const
{
    return work_->loading;
}

bool RVPortfolioBarEnumerator::ValuationJob::run(const std::function<bool()> &timeIsUp)
{
    KIT_ASSERT_MAIN_THREAD();
    Work &w = *work_;
    if (w.applied)
        return true;
    const auto stop = [&] { return timeIsUp && timeIsUp(); };
    for (; w.byTheBarDone < w.byTheBar.size(); ++w.byTheBarDone) {
        w.bars[w.byTheBar[w.byTheBarDone]]->equityValue();
        if (stop()) {
            ++w.byTheBarDone;
            return false;
        }
    }
    if (!w.valueChunks(stop))
        return false;
    // The chunks the workers still value are the last ones: a short wait.
    {
        std::unique_lock lock(w.mutex);
        w.chunkDone.wait(lock, [&] { return w.chunksDone == w.chunks; });
    }
    for (std::size_t i = 0; i < w.shared.size(); ++i) {
        RVPortfolioBar &bar = *w.bars[w.shared[i].index];
        if (w.leftToTheBar[i]) {
            bar.equityValue();
        } else {
            bar.setEquityValue(w.values[i]);
            bar.setEquityValueBlock(nullptr);
        }
    }
    w.applied = true;
    return true;
}
