#pragma once

// The value series of a portfolio or folder: one RVPortfolioBar per work day from the first
// transaction to today, with the cash, the net cash deposited and the cost basis of the holding
// before that day, and the market value of the holding, computed only when asked for: each
// instrument's value rounded to the amount places, then summed, as the Holdings tab adds its rows;
// not a number while one of them has no price or no rate.
// RVPortfolioBarEnumerator walks the transactions in date order once and makes the bars.

#include "kit/Date.h"
#include "kit/Decimal.h"
#include "kit/Object.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

class RVInstrumentTransaction;
class RVAbstractPortfolio;
class RVQuoteClient;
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

// What a walk over the transactions leaves for a later series of the same portfolio: the
// transactions in the order walked and the walk's state before every few bars. A series made again
// after a change of some transactions starts from the last such point before the earliest of them.
class RVPortfolioBarWalk;

class RVPortfolioBarEnumerator
{
public:
    explicit RVPortfolioBarEnumerator(RVAbstractPortfolio *portfolio);

    // A series of the same portfolio made again after a change: the earlier series, its walk, and
    // the transactions inserted, changed or deleted since (as the context announced them). Lots
    // replaced since (a replay of a chain, a transfer's counterpart, another cost-basis method) are
    // found by the walk itself.
    struct Earlier
    {
        std::vector<kit::Ref<RVPortfolioBar>> bars;
        std::shared_ptr<const RVPortfolioBarWalk> walk;
        std::vector<RVTransaction *> changed;
    };
    // Takes the earlier series' bars before the last point of its walk that no change reaches as they
    // are and walks again from there; the bars after it take the earlier bars' equity values as
    // reuseEquityValuesOf does. Prices must be those of the earlier series. Without such a point
    // (another currency, other portfolios, a change before the second bar) or when lots were replaced
    // in more than a few thousand transactions (a rebuild: comparing them would be one long piece of
    // work) it walks from the start.
    RVPortfolioBarEnumerator(RVAbstractPortfolio *portfolio, Earlier earlier);
    ~RVPortfolioBarEnumerator();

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

    // Values bars of this series on worker threads. What the valuations read is read here on the
    // main thread into plain values: each instrument's record table (RVQuoteClient::RecordTable), its
    // current quote and its conversion with the pair's, each bar's day, the holdings (shared, never
    // changed). The workers read no model object and hold no reference to one; the sums are the
    // very decimals a bar's own valuation gives (the same operations in the same order). The values
    // are set on the bars on the main thread when every bar is valued; a job dropped earlier sets
    // nothing (dropping it stops the workers and waits for them). Main thread only.
    class ValuationJob
    {
    public:
        // The bars (of this series, none with a known equity value) to value on `workers` threads
        // besides the main thread (-1: as many as the machine has cores, less one, at most seven; 0:
        // on the main thread alone, as run() is called). A bar that holds an object other than an
        // instrument, or whose day the calendar cannot bound, is valued by the bar itself in run().
        ValuationJob(RVPortfolioBarEnumerator &series, std::vector<kit::Ref<RVPortfolioBar>> bars, int workers = -1);
        ~ValuationJob();
        ValuationJob(const ValuationJob &) = delete;
        ValuationJob &operator=(const ValuationJob &) = delete;

        // Values bars on the main thread too until none is left or `timeIsUp` (asked after each few
        // bars) answers true. True once every bar is valued and its value set (the workers' last bars
        // waited for); false when the time was up first (the workers go on meanwhile).
        bool run(const std::function<bool()> &timeIsUp = {});
        // The instruments and pairs whose history the job asked for and which were still loading when
        // it was made: the job values them as having no history.
        const std::vector<kit::Ref<RVQuoteClient>> &historiesLoading() const;

    private:
        struct Work;
        std::unique_ptr<Work> work_;
    };

    // This walk, for a later series; complete once the series has reached today.
    std::shared_ptr<const RVPortfolioBarWalk> walk() const;
    // The index of the first bar walked (0 when the walk started from the first transaction; the
    // bars before it are the earlier series').
    std::size_t firstWalkedBar() const { return firstWalkedBar_; }

    // What the walk reads from a transaction's lots: whether any are open after it, their quantity
    // (its instrument's entry) and their cost basis as the Holdings tab makes it (each open lot's
    // cost rounded to the amount places, then summed), in the transaction's portfolio's currency.
    struct LotReading
    {
        bool held = false;
        kit::Decimal quantity;
        kit::Decimal cost;
        bool operator==(const LotReading &) const = default;
        // Every open lot's cost rounded to `fractionDigits` places and added up.
        static LotReading of(RVTransaction *transaction, int fractionDigits);
    };

private:
    using Key = std::pair<RVPortfolio *, kit::Object *>;
    void processTransaction(RVTransaction *transaction, const LotReading &lots);
    // LotReading::of, with the open lots' cost basis worked out from the one after the instrument's
    // transaction walked before (the lots it closed or replaced out, those it made in) where that
    // is known, so that the walk reads a few lots a transaction instead of every open one.
    LotReading readLots(RVTransaction *transaction);

    std::shared_ptr<Valuation> valuation_;
    std::shared_ptr<const Holding> holding_;
    std::vector<kit::Ref<RVPortfolioBar>> previous_;
    std::size_t previousIndex_ = 0;
    // The earlier series' bars taken as they are, answered first.
    std::vector<kit::Ref<RVPortfolioBar>> kept_;
    std::size_t keptIndex_ = 0;
    std::size_t barIndex_ = 0;
    std::size_t firstWalkedBar_ = 0;
    std::shared_ptr<RVPortfolioBarWalk> walk_;
    void start(RVAbstractPortfolio *portfolio);
    bool continueEarlier(RVAbstractPortfolio *portfolio, Earlier &earlier);
    void noteCheckpoint();

    kit::Date currentDate_;
    std::map<Key, kit::Decimal> quantityByInstrument_;
    // Each entry's part of the cost basis, in the series' currency.
    std::map<Key, kit::Decimal> costByInstrument_;
    // The transaction of each entry walked last in this walk, its lot state then and its reading's
    // cost: where the state is still the same, the next one's cost follows from it.
    struct LastLots
    {
        const RVInstrumentTransaction *transaction = nullptr;
        std::uint64_t generation = 0;
        kit::Decimal cost;
    };
    std::map<Key, LastLots> lastLots_;
    int fractionDigits_ = 2;
    // Every object the quantity map held during the walk, with the date of the first bar that holds
    // it and of the first bar after that holds it no more (distant future while it is held; a bar
    // between may hold it): a valuation job prices those its bars hold.
    struct HeldSpan
    {
        kit::Date first, last;
        // Its entries in the quantity map now (one a portfolio).
        int entries = 0;
    };
    std::unordered_map<kit::Object *, HeldSpan> heldSpans_;
    // The date of the first bar walked (the bars before it are the earlier series').
    kit::Date walkedFrom_ = kit::Date::distantPast();
    void noteHeld(kit::Object *object, bool held);
    kit::Decimal cash_, cashDeposited_, costBasis_;
    std::vector<RVTransaction *> orderedTransactions_;
    std::size_t transactionIndex_ = 0;
    QString currencyCode_;
    // The portfolio of the last transaction walked and its currency.
    RVPortfolio *currencyPortfolio_ = nullptr;
    QString fromCurrency_;
};
