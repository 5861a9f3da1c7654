#pragma once

// RVAbstractPortfolio — what the source list, the portfolio tabs, the reports and the charts hold: a
// portfolio (RVPortfolio) or a folder of portfolios (RVPortfolioFolder). Stored: name, currency,
// parent. Held in memory and derived from the transactions: the realized lots (lots closed by sales
// and covers, not by transfers), the positions, the summary values and the value series.
//
// Positions and summaries are made lazily and kept current by observation: a change of the
// transactions, their amounts or dates, or the realized lots schedules one position rebuild at the
// next pass of the run loop (order 100), which also sums the cash, the income and the realized gain
// again, so a burst of changes rebuilds and sums once; a quote moves the totals through the
// positions' gains without a rebuild. These derived values change with undo
// registration off: undoing an edit never has to undo a rebuild.
//
// A portfolio keeps a book of what its last build counted: each transaction's instrument and
// rounded amount and income, each realized lot's gain. Between two builds it notes the transactions
// whose lots, amount or date changed or that joined or left it, and the realized lots that were
// recorded; the next build takes up only those (the instruments concerned get their positions anew
// from their latest transaction, every other position stays as it is, where it is) and moves the
// sums by the difference. Anything the book cannot follow (a bulk insertion, the set of transactions announced
// as set anew, a change of currency, a sum that would lose digits) makes the next build count
// everything again, which also starts a new book. Either way the result is that of a build from
// scratch. A folder counts everything at each build.
//
// The date-range queries work over the descendant portfolios (a portfolio: itself; a folder: every
// portfolio under it). A missing start date means the far past, a missing end date the far future;
// bounds are inclusive.

#include "RVLotChain.h"
#include "RVManagedObject.h"
#include "RVPendingReplays.h"
#include "RVPointerMap.h"

#include "kit/Date.h"
#include "kit/Decimal.h"
#include "kit/KeyValueObserving.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

class RVPortfolio;
class RVPortfolioBar;
class RVPosition;
class RVTransaction;
class RVInstrumentTransaction;

class RVAbstractPortfolio : public RVManagedObject
{
    KIT_OBJECT(RVAbstractPortfolio)
public:
    using LotSet = RVLotChain::LotSet;
    using PositionList = std::vector<kit::Ref<RVPosition>>;
    // Instrument → open lots, in the order of the instruments' first transactions.
    using LotsByInstrument = std::vector<std::pair<RVManagedObject *, LotSet>>;

    RVAbstractPortfolio();
    ~RVAbstractPortfolio() override;

    // Pending changes processed and undo registration off around a change of derived values.
    class DerivedChangeScope
    {
    public:
        explicit DerivedChangeScope(kit::ManagedObjectContext *context);
        ~DerivedChangeScope();
        DerivedChangeScope(const DerivedChangeScope &) = delete;
        DerivedChangeScope &operator=(const DerivedChangeScope &) = delete;

    private:
        kit::ManagedObjectContext *context_;
    };

    QString name() const;
    void setName(const QString &name);
    virtual QString currency() const;
    void setCurrency(const QString &currency);
    // The folder that holds it; null at the top level.
    RVAbstractPortfolio *parent() const;

    // The transactions: a portfolio's own, or a folder's mirror of its children's.
    virtual std::vector<RVTransaction *> transactions() const = 0;
    // The portfolios whose transactions this one shows: itself, or every portfolio under a folder.
    virtual std::vector<RVPortfolio *> descendantPortfolios() const = 0;
    // The open lots of the instrument before the date; empty when it has no transaction before it.
    virtual std::optional<LotSet> openLotsForInstrument(RVManagedObject *instrument, const kit::Date &before) const = 0;
    std::optional<LotSet> openLotsForInstrument(RVManagedObject *instrument) const;

    // The realized lots (in the order they were recorded).
    const LotSet &closedLots() const;
    // While one is alive, the realized lots that join and leave are announced as one change of
    // "closedLots", from the first of them to its end (many closings deleted at once). They nest.
    class ClosedLotsChange
    {
    public:
        explicit ClosedLotsChange(RVAbstractPortfolio *portfolio);
        ~ClosedLotsChange();
        ClosedLotsChange(const ClosedLotsChange &) = delete;
        ClosedLotsChange &operator=(const ClosedLotsChange &) = delete;

    private:
        kit::Ref<RVAbstractPortfolio> portfolio_;
    };
    std::size_t closedLotCount() const
    {
        replayPendingLots();
        return closedIndex_.size();
    }

    // A portfolio read from a store replays its lots when first asked (RVPendingReplays.h): every
    // reader of lots, positions, summaries and realized lots below has that done first (a folder:
    // for the portfolios under it).
    void replayPendingLots() const
    {
        if (RVPendingReplays::mayWait())
            const_cast<RVAbstractPortfolio *>(this)->replayPendingLotsNow();
    }

    // ---- Summary values (none until the positions were first built) ----
    std::optional<kit::Decimal> cash() const { return (replayPendingLots(), cash_); }
    std::optional<kit::Decimal> totalIncome() const { return (replayPendingLots(), totalIncome_); }
    std::optional<kit::Decimal> marketValue() const { return (replayPendingLots(), marketValue_); }
    std::optional<kit::Decimal> totalUnrealizedGain() const { return (replayPendingLots(), totalUnrealizedGain_); }
    // The positions whose value is not known (no price, or no rate into this one's currency): the
    // market value and the unrealized and day's gains leave them out and are partial while any is.
    int positionsWithoutValue() const { return (replayPendingLots(), positionsWithoutValue_); }
    std::optional<kit::Decimal> daysUnrealizedGain() const { return (replayPendingLots(), daysUnrealizedGain_); }
    std::optional<kit::Decimal> totalRealizedGain() const { return (replayPendingLots(), totalRealizedGain_); }
    // Announced like the others; nothing computes it.
    std::optional<kit::Decimal> daysCombinedGain() const { return (replayPendingLots(), daysCombinedGain_); }
    std::optional<kit::Decimal> totalValue() const;
    std::optional<kit::Decimal> totalCombinedGain() const;

    // ---- Positions ----
    const std::optional<PositionList> &positions() const
    {
        replayPendingLots();
        return positions_;
    }
    // Forgets the value series and schedules one rebuild at the next pass (unless one is pending).
    void updatePositions();
    // While one is open (around one long action of the window: a delete of many transactions, its
    // undo or redo), the rebuilds asked for run only after the window's next turn: the action was
    // one long pass, and the rebuild is another. Main thread only.
    class RebuildsAfterWindowTurn
    {
    public:
        RebuildsAfterWindowTurn();
        ~RebuildsAfterWindowTurn();
        RebuildsAfterWindowTurn(const RebuildsAfterWindowTurn &) = delete;
        RebuildsAfterWindowTurn &operator=(const RebuildsAfterWindowTurn &) = delete;
    };
    // Rebuilds the positions now.
    void buildPositions();
    bool isRebuildScheduled() const { return rebuildScheduled_; }
    // How many rebuilds ran, and how many of them took up only what changed (for diagnostics and
    // tests).
    int positionBuildCount() const { return positionBuildCount_; }
    int changeBuildCount() const { return changeBuildCount_; }

    // The value series (made on first request, kept until the next updatePositions).
    const std::vector<kit::Ref<RVPortfolioBar>> &valueBars();
    // Whether the value series is made (valueBars answers it without making it).
    bool hasValueBars() const { return valueBars_.has_value(); }
    void setValueBars(std::vector<kit::Ref<RVPortfolioBar>> bars);

    // ---- Date-range queries ----
    std::vector<RVTransaction *> orderedTransactions() const;
    std::vector<RVTransaction *> transactionsBetweenDate(const std::optional<kit::Date> &from,
                                                         const std::optional<kit::Date> &to) const;
    std::vector<RVTransaction *> tradeTransactionsBetweenDate(const std::optional<kit::Date> &from,
                                                              const std::optional<kit::Date> &to) const;
    // The lots closed by sales and covers (not transfers) dated in the range.
    LotSet closedLotsBetweenDate(const std::optional<kit::Date> &from, const std::optional<kit::Date> &to) const;
    // Income transactions in range, then the reinvestments in range.
    std::vector<RVTransaction *> incomeTransactionsBetween(const std::optional<kit::Date> &from,
                                                           const std::optional<kit::Date> &to) const;
    std::vector<RVTransaction *> incomeTransactions() const { return incomeTransactionsBetween({}, {}); }
    // The rounded sum of the amounts of the transactions up to the date (in this one's currency).
    kit::Decimal cashAtDate(const kit::Date &date) const;
    LotsByInstrument openLotsByInstrumentAtDate(const kit::Date &date) const;
    // The same, noting for each lot the currency of the portfolio it belongs to.
    LotsByInstrument openLotsByInstrumentAtDate(const kit::Date &date,
                                                std::unordered_map<const RVLot *, QString> *lotCurrencies) const;
    // What scripts get from openLotsByInstrumentAtDate: the object that the scripting layer makes of
    // the lots by instrument (its maker is set at start-up); nil while none is set.
    using LotsByInstrumentObjectMaker = std::function<kit::Ref<kit::Object>(const LotsByInstrument &)>;
    static void setLotsByInstrumentObjectMaker(LotsByInstrumentObjectMaker maker);
    kit::Ref<kit::Object> openLotsByInstrumentObjectAtDate(const kit::Date &date) const;
    std::vector<RVManagedObject *> instruments() const;
    std::vector<RVManagedObject *> closedSecurities() const;
    std::optional<QString> currencyDisplayName() const;

    QString description() const override { return name(); }

    void awakeFromInsert() override;
    void awakeFromFetch() override;
    void willSave() override;
    void didTurnIntoFault() override;

    // A transaction of this one changed its amount or date (the transaction tells its portfolio,
    // which tells the folders above it): the positions and summaries follow at the next pass.
    void transactionValueDidChange(RVTransaction *transaction, QStringView key);
    // A transaction of this one replaced its lots (a replay, or the undo of one): noted for the
    // next build.
    void transactionLotsDidChange(RVTransaction *transaction);

    // An amount of `transaction` (in its portfolio's currency) in this one's currency at the
    // transaction's date; empty when no rate is known.
    std::optional<kit::Decimal> amountInOwnCurrency(const kit::Decimal &amount, const RVTransaction *transaction) const;

protected:
    // What replayPendingLots does when a portfolio may wait: nothing here.
    virtual void replayPendingLotsNow() { }
    // What reading from the store derives once the lots are replayed: the positions and summaries
    // built, and the transactions followed from then on.
    void awakeDerivedValues();

    // Replace, add and remove realized lots, announcing the change of "closedLots". Adding a lot
    // counts one more closing that records it, removing one less; it leaves with the last.
    void setClosedLots(LotSet lots);
    void addClosedLotsToSet(const LotSet &lots);
    void removeClosedLotsFromSet(const LotSet &lots);
    // Every realized lot with the count of the closings that record it, in the order recorded.
    using RecordedLots = std::vector<std::pair<kit::Ref<RVLot>, int>>;
    // Empties the realized lots at once and answers what they were. Adding them gives back each
    // lot's closings (appended, so that the lots come back in their order when none is left), and
    // removing them takes those away again, whatever else joined or left meanwhile (an undo or a
    // redo among other closings' changes). Each is announced as one change of "closedLots".
    RecordedLots takeClosedLots();
    void addRecordedLots(const RecordedLots &lots);
    void removeRecordedLots(const RecordedLots &lots);

    // With `catchUp`, a rebuild is scheduled for what changed while nothing was followed.
    void setUpObservers(bool catchUp = true);
    // Whether the positions built when the object is read from the store are already current (a
    // portfolio replays its lots first); a folder's are made again once its children are read.
    virtual bool positionsCurrentAtFetch() const { return false; }
    // Whether builds take up only what changed since the last one (a portfolio: itself alone is
    // counted); a folder counts everything at each build.
    virtual bool buildsByChange() const { return false; }
    void tearDownObservers();
    // While many transactions join at once: their amounts and dates are not followed member by
    // member; resuming follows them again and marks cash and income for the next build.
    void suspendTransactionObservers();
    void resumeTransactionObservers();
    void dropPositionsAndSummaries();
    // While held (the lots of a bulk insertion replayed in slices, the event passes running between
    // them), no build runs at a pass: each would count every transaction over lots half replayed,
    // and the end of the replay builds once. Holds nest; releasing the last schedules a build if one
    // was asked for.
    void holdPositionBuilds();
    void releasePositionBuilds();
    // The next build counts everything again (and starts a new book).
    void forgetBook();
    // Set while the transactions are announced as set anew around a build that counts everything:
    // the book that build starts stays.
    bool countingEverything_ = false;
    // Sorts transactions chronologically (RVTransaction::chronologicallyBefore), each one's date and
    // id read once rather than at every comparison. The value series sorts the part it walks again.
    friend class RVPortfolioBarEnumerator;
    static void sortChronologically(std::vector<RVTransaction *> &transactions);
    static void sortChronologically(std::vector<RVInstrumentTransaction *> &transactions);
    // Every portfolio's open lots of one instrument and portfolio at a date (latest transaction wins).
    static void collectOpenLots(RVPortfolio *portfolio, const kit::Date &date,
                                std::unordered_map<RVManagedObject *, RVInstrumentTransaction *> &latest);
    // The lots after each latest transaction, by the instruments' keys in the store, instruments
    // without open lots left out; with `lotCurrencies`, each lot noted with `currency`.
    static LotsByInstrument lotsOfLatest(const std::unordered_map<RVManagedObject *, RVInstrumentTransaction *> &latest,
                                         const QString &currency,
                                         std::unordered_map<const RVLot *, QString> *lotCurrencies);

private:
    void setSummary(std::optional<kit::Decimal> &field, QStringView key, const std::optional<kit::Decimal> &value);
    void transactionsAmountUpdated();
    void positionsGainUpdated();
    void closedLotsRealizedGainUpdated();
    void calculateAllSummaryValues();
    void calculateCashAndIncome();
    void calculatePositionTotals();
    std::optional<kit::Decimal> realizedGainOfClosedLots() const;

    // The book of what the last build counted (see the top of this file).
    struct Book;
    void noteChangedTransaction(RVTransaction *transaction);
    void noteRecordedLots(const LotSet &lots);
    PositionList positionsByChange(Book &book);
    void startBook();
    void countCashByChange(Book &book);
    void countRealizedGainByChange(Book &book);
    void countCash(Book &book);
    void countCashAndFindLatest(Book &book, std::unordered_map<RVManagedObject *, RVInstrumentTransaction *> &latest);
    void countRealizedGain(Book &book);

    mutable LotSet closedLots_;
    struct ClosedSlot
    {
        std::uint32_t index = 0; // in closedLots_
        int holders = 0; // the closings that record the lot
    };
    mutable RVPointerMap<RVLot, ClosedSlot> closedIndex_;
    mutable bool closedHoles_ = false;

    std::optional<PositionList> positions_;
    int positionsWithoutValue_ = 0;
    bool rebuildScheduled_ = false;
    bool cashAndIncomeStale_ = false;
    bool realizedGainStale_ = false;
    // Open ClosedLotsChange scopes, and whether the change they hold was announced as coming.
    int closedLotsChanges_ = 0;
    bool closedLotsChangeAnnounced_ = false;
    void willChangeClosedLots();
    void didChangeClosedLots();
    bool transactionObserversSuspended_ = false;
    bool buildingPositions_ = false;
    int positionBuildsHeld_ = 0;
    int positionBuildCount_ = 0;
    int changeBuildCount_ = 0;
    std::unique_ptr<Book> book_;
    // The transactions' amounts and dates are followed through their own calls
    // (transactionValueDidChange), not by observing each of them; the set itself is observed.
    bool observing_ = false;
    // The gain of each position, followed while the transactions are (see followPositionGains).
    struct GainObservation
    {
        kit::Observation observation;
        unsigned generation = 0;
    };
    std::unordered_map<const RVPosition *, GainObservation> gainObservations_;
    unsigned gainGeneration_ = 0;
    void followPositionGains();
    // Observes the set of transactions (while observing, and not while observers are suspended).
    void observeTransactions();
    kit::Observation transactionsObservation_, closedLotsObservation_;
    // The decimal places of amounts (a preference): every sum rounds its terms to them, so a change
    // counts everything again.
    kit::Observation amountPlacesObservation_;
    void amountPlacesDidChange();
    std::optional<kit::Decimal> daysCombinedGain_, daysUnrealizedGain_, marketValue_, totalIncome_, totalRealizedGain_,
        totalUnrealizedGain_, cash_;
    std::optional<std::vector<kit::Ref<RVPortfolioBar>>> valueBars_;
};
