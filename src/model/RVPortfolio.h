#pragma once

// RVPortfolio — a portfolio: it owns transactions (entity "Portfolio", the inverse of each
// transaction's portfolio) and holds the realized lots its closings record.
//
// The open lots of an instrument are the lots after its latest transaction. Whoever creates,
// edits, deletes or moves an instrument transaction does so in an edit scope
// (RVTransactionEditScope.h) or a bulk insertion (below), which replays the instrument from the
// earliest date whose lots may have changed (updateLotsForInstrument): each transaction from that date on derives
// its lots from the lots after the one before it, in the chronological order of transactions (date,
// then id, so that transactions of one date replay in the order they were made). A replay costs in
// proportion to the transactions of that instrument, not of the whole portfolio. Lots are not
// stored: a portfolio read from a file replays every instrument once, when first asked
// (RVPendingReplays.h).
//
// Why a replay from a date gives what a replay from the first transaction gives:
// - A lot update is a function of the lots before (their values, in the order of the set, which the
//   updates before made) and of the transaction's own stored values (RVLotChain.h); it does not
//   depend on which lot objects carry the values.
// - Transactions before the date keep their lots after, which a caller that passes the earliest
//   date whose lots may have changed left as a replay from the first transaction made them; each
//   one from the date on is rebuilt in chronological order from its predecessor's.
// - What a lot update changes besides its own lots, the closing link of the lots a closing closed
//   and the portfolio's realized lots, counts the closings that hold each lot (RVLot::closingTrade,
//   RVAbstractPortfolio::closedLots). Both are thus a function of the closings' current lot states
//   alone, whatever the order in which the states were replaced: a closing replayed earlier may
//   take a lot that a later one, not replayed yet, still holds, and undo restores states in the
//   reverse order. Once every transaction from the date on is replayed, each lot is held by at most
//   one closing, the one a replay from the first transaction gives it.
// tests/model/LotReplayTests.cpp checks this against random edit sequences with undo and redo.

#include "RVAbstractPortfolio.h"

#include "foundation/RVError.h"

#include "kit/Decimal.h"

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class RVInstrumentTransaction;
class RVTransaction;

namespace kit {
class UndoManager;
}

// Registers the classes of the portfolio entities with the store (done once by the store model).
void RVRegisterPortfolioClasses();

class RVPortfolio : public RVAbstractPortfolio
{
    KIT_OBJECT(RVPortfolio)
public:
    // A new portfolio in the context with the currency and name set; nothing is validated here.
    static kit::Ref<RVPortfolio> portfolioWithCurrency(const QString &currency, const QString &name,
                                                       kit::ManagedObjectContext *context);

    std::vector<RVTransaction *> transactions() const override;
    std::vector<RVPortfolio *> descendantPortfolios() const override;

    // The latest instrument transaction of the instrument (null: the account's own, such as interest)
    // in this portfolio dated before, at or up to the far future; null when there is none.
    RVInstrumentTransaction *latestTransactionForInstrument(RVManagedObject *instrument) const;
    RVInstrumentTransaction *latestTransactionForInstrument(RVManagedObject *instrument,
                                                            const kit::Date &beforeDate) const;
    RVInstrumentTransaction *latestTransactionForInstrumentAtDate(RVManagedObject *instrument,
                                                                  const kit::Date &date) const;

    // The lots after the latest transaction before (at) the date; empty when there is none.
    std::optional<LotSet> openLotsForInstrument(RVManagedObject *instrument, const kit::Date &before) const override;
    using RVAbstractPortfolio::openLotsForInstrument;
    std::optional<LotSet> openLotsForInstrumentAtDate(RVManagedObject *instrument, const kit::Date &date) const;
    // What a new closing may take: the long (short, as a positive number) quantity of lots opened by
    // opening transactions before the date; empty when no lots are open at all.
    std::optional<kit::Decimal> longQuantityForInstrument(RVManagedObject *instrument, const kit::Date &before) const;
    std::optional<kit::Decimal> shortQuantityForInstrument(RVManagedObject *instrument, const kit::Date &before) const;

    // The replay of one instrument from a date on. Inside a bulk insertion the replay is noted and
    // runs once, from the earliest date noted for the instrument, when the insertion ends.
    void updateLotsForInstrument(RVManagedObject *instrument, const kit::Date &date);

    // Many new transactions at once (an import). While one is open, the transactions that join this
    // portfolio are not followed one by one (their amounts and dates are taken up at the end) and
    // replays are not run one by one: each transaction joining the portfolio notes its instrument
    // and date, and so does every updateLotsForInstrument. finish() (or the end of the scope) then
    // replays each noted instrument once from the earliest date noted for it, rebuilds the
    // positions and summaries once, and closes the undo group it opened, named by the action name
    // (a person undoes the whole insertion at once; an empty name opens no group and leaves the
    // grouping to the caller). The lots are those that replaying after each
    // transaction would have given; until the end, the lots of the instruments concerned are not
    // current. Insertions nest: the outermost one finishes the work.
    //
    // The replay of a large insertion takes longer than a window may wait: a pause hook set before
    // finish() is called between the transactions replayed, about every interval, and once more after
    // the last one, before the positions are built, so that the caller gives the window its turn;
    // meanwhile no build of the positions runs at a pass of the events. Answering false stops the replay there: the instruments not replayed
    // yet keep lots that are not current, the positions are not built over them (the next build,
    // scheduled, is a whole one), the group still closes, and the caller takes the insertion back
    // by undoing its group (nothing else restores the lots).
    class BulkInsertion
    {
    public:
        using Pause = std::function<bool()>;

        BulkInsertion(RVPortfolio *portfolio, const QString &actionName);
        ~BulkInsertion();
        BulkInsertion(const BulkInsertion &) = delete;
        BulkInsertion &operator=(const BulkInsertion &) = delete;
        void setPause(Pause pause, int intervalMilliseconds = 50)
        {
            pause_ = std::move(pause);
            pauseInterval_ = intervalMilliseconds;
        }
        // False when the pause stopped the replay (see above); true otherwise, also for an inner
        // insertion, which replays nothing.
        bool finish();

    private:
        kit::Ref<RVPortfolio> portfolio_;
        kit::UndoManager *undo_ = nullptr;
        Pause pause_;
        int pauseInterval_ = 50;
        bool open_ = false;
    };
    bool isInBulkInsertion() const { return bulk_ != nullptr; }
    // A transaction joined the portfolio (called by the transaction).
    void transactionJoined(RVTransaction *transaction);
    // Replays every instrument from the far past and rebuilds the positions at once.
    void updateLotsForAllInstruments();
    // "Rebuild Database": every portfolio of the context replays every instrument from the far past
    // and rebuilds its positions. Nothing of it is an edit: undo registration is off meanwhile.
    // False, with the error filled, when the portfolios cannot be fetched.
    //
    // A progress, when given, is heard between the instruments replayed about every interval with the
    // transactions replayed so far and in all, so that the caller gives the window its turn (undo
    // registration is on again while it runs). Answering false stops the rebuild there: each
    // instrument has either its lots replayed anew or those it had, every portfolio's positions are
    // those of its lots, and `stopped` is set.
    using RebuildProgress = std::function<bool(std::size_t replayed, std::size_t count)>;
    static bool rebuildAllPortfolios(kit::ManagedObjectContext *context, RVError *error = nullptr,
                                     const RebuildProgress &progress = {}, bool *stopped = nullptr,
                                     int intervalMilliseconds = 50);
    // A copy of a portfolio or folder tree beside the original (under the same parent): folders with
    // copies of their contents, portfolios with copies of their transactions (new numbers, the same
    // specific-lot choices) and their lots replayed, so that the copy's lots, positions and cash are
    // those of the original. The copy of the root; null for an object that is no portfolio or folder,
    // or one in no context. The caller holds the undo group.
    static kit::Ref<kit::ManagedObject> duplicatePortfolioTree(kit::ManagedObject *source);
    // Moves transactions of other portfolios into this one and replays the instruments concerned in
    // this portfolio and in each source, in one undo group ("Move Transactions"). All or nothing:
    // when a transaction cannot be moved (another store, deleted, not a transaction) nothing is
    // changed and false is answered with the error filled.
    bool addTransactionsFromArray(const std::vector<RVTransaction *> &transactions, RVError *error = nullptr);

    // True for a currency code the currency table knows; else false with the error filled.
    static bool validateCurrency(const kit::Value &value, RVError *error);
    bool validateValueForKey(kit::Value &value, QStringView key, QString *error) override;

    // Realized lots, recorded by closings as they are replayed.
    void addClosedLots(const LotSet &lots) { addClosedLotsToSet(lots); }
    void removeClosedLots(const LotSet &lots) { removeClosedLotsFromSet(lots); }
    using RVAbstractPortfolio::addRecordedLots;
    using RVAbstractPortfolio::RecordedLots;
    using RVAbstractPortfolio::removeRecordedLots;
    using RVAbstractPortfolio::takeClosedLots;

    // Drops the realized lots (undo gives them back), then deletes the portfolio (and its
    // transactions with it).
    void deleteObject() override;
    // Read from a store on the main thread, the portfolio replays its lots and builds its positions
    // when first asked (RVPendingReplays.h); on another thread, at once. Brought back by undo after
    // deleteObject, it keeps its transactions' lots and builds its positions only.
    void awakeFromFetch() override;
    void didTurnIntoFault() override;
    ~RVPortfolio() override;

    // Whether the lots wait to be replayed; replayIfPending replays them and builds the positions
    // now (nothing of it is an edit to undo), as reading from the store did before.
    bool isReplayPending() const { return replayPending_; }
    void replayIfPending();
    // Replays the waiting portfolios one at a pass of the main run loop, until none waits (the main
    // window starts this once it is painted).
    static void replayPendingPortfoliosInTurns();
    // Replays now every portfolio of the context whose lots wait.
    static void replayPendingPortfolios(kit::ManagedObjectContext *context);
    // Whether portfolios read from a store on the main thread wait (the default), or replay at once.
    static void setDefersReplayAtFetch(bool defers);

protected:
    void replayPendingLotsNow() override { replayIfPending(); }
    bool positionsCurrentAtFetch() const override { return true; }
    bool buildsByChange() const override { return true; }

private:
    // Takes the realized lots into `lots` (else gives them back from there), registering the
    // opposite for undo.
    void holdRealizedLots(kit::ManagedObjectContext *context, const std::shared_ptr<RecordedLots> &lots, bool take);
    // The instrument's transactions in this portfolio, in chronological order.
    std::vector<RVInstrumentTransaction *> chainOf(RVManagedObject *instrument) const;
    struct RebuildTurns;
    // False when the rebuild's progress stopped it between two instruments.
    bool replayAll(RebuildTurns *turns = nullptr);
    bool rebuildLots(RebuildTurns *turns);
    void noteReplay(RVManagedObject *instrument, const kit::Date &date);
    void beginBulkInsertion();
    // False when the pause stopped the replay.
    bool endBulkInsertion(const BulkInsertion::Pause &pause, int pauseInterval);

    struct BulkState
    {
        int depth = 0;
        // The instruments to replay, in the order they were first noted, with the earliest date.
        std::vector<kit::Ref<RVManagedObject>> instruments;
        std::unordered_map<const RVManagedObject *, kit::Date> from;
    };
    std::unique_ptr<BulkState> bulk_;
    bool replayPending_ = false;
    // Deleted through deleteObject with its lots replayed: its transactions keep those lots, also
    // when a save lets them and the portfolio go (turned into faults, they keep their state for the
    // undo that brings them back). Cleared by nothing: a live portfolio's lots are always current
    // once it has replayed.
    bool keepsLotsWhileDeleted_ = false;
    // Brought back by undo with those lots: the pending replay builds the positions only.
    bool replayKeepsLots_ = false;
};
