#include "RVTransactionEditScope.h"

#include "RVCachedCast.h"
#include "RVPortfolio.h"
#include "RVTransactions.h"

#include "kit/Assert.h"
#include "kit/ManagedObjectContext.h"
#include "kit/UndoManager.h"

#include <algorithm>
#include <map>
#include <cstdint>
#include <utility>
#include <vector>

using kit::Ref;

struct RVTransactionEditScope::State
{
    kit::ManagedObjectContext *context = nullptr;
    // The number the transactions it follows carry (RVTransaction::editScopeMark_), new for each
    // outermost scope.
    std::uint64_t mark = 0;
    int depth = 0;
    bool fromFarPast = false;
    // Set while the outermost scope closes: what the replay itself changes (a closing's status) is
    // no edit.
    bool closing = false;
    // Whether a scope gave the undo group its name.
    bool named = false;

    struct Entry
    {
        Ref<RVPortfolio> portfolio;
        Ref<RVManagedObject> instrument;
        kit::Date from;
    };
    // Each (portfolio, instrument) once, in the order first noted, with its earliest date.
    std::vector<Entry> entries;
    std::map<std::pair<const void *, const void *>, std::size_t> index;
    // The transactions changed or made in the scope, whose place when it closes is noted then.
    std::vector<Ref<RVInstrumentTransaction>> touched;

    void note(RVPortfolio *portfolio, RVManagedObject *instrument, const kit::Date &date)
    {
        if (!portfolio || !instrument)
            return;
        const kit::Date from = fromFarPast ? kit::Date::distantPast() : date;
        auto [it, added] = index.try_emplace({portfolio, instrument}, entries.size());
        if (added)
            entries.push_back(Entry{Ref<RVPortfolio>(portfolio), Ref<RVManagedObject>(instrument), from});
        else if (from < entries[it->second].from)
            entries[it->second].from = from;
    }

    void notePlaceOf(RVInstrumentTransaction *transaction)
    {
        note(transaction->portfolio(), transaction->instrument(), transaction->date());
    }

    // The first change of a transaction in the scope: its place before, and its place at the end.
    void touch(RVInstrumentTransaction *transaction, bool placeBefore)
    {
        if (transaction->editScopeMark_ == mark)
            return;
        transaction->editScopeMark_ = mark;
        if (placeBefore)
            notePlaceOf(transaction);
        touched.emplace_back(transaction);
    }
};

namespace {

// Whether the portfolio holds a transaction of the instrument dated on or after the date: a replay
// from the date has something to do (the newest transactions deleted leave nothing after them).
bool hasTransactionFrom(const RVPortfolio *portfolio, RVManagedObject *instrument, const kit::Date &date)
{
    for (kit::ManagedObject *member : instrument->objects(u"instrumentTransactions")) {
        auto *t = RVCachedCast<RVInstrumentTransaction>(member);
        if (t && !t->isDeleted() && t->portfolio() == portfolio && !(t->date() < date))
            return true;
    }
    return false;
}

// The open scopes' states, one per context (rarely more than one).
std::vector<RVTransactionEditScope::State *> &openStates()
{
    static std::vector<RVTransactionEditScope::State *> states;
    return states;
}

RVTransactionEditScope::State *stateOf(const kit::ManagedObjectContext *context)
{
    std::vector<RVTransactionEditScope::State *> &states = openStates();
    if (states.empty() || !context)
        return nullptr;
    for (RVTransactionEditScope::State *state : states)
        if (state->context == context)
            return state;
    return nullptr;
}

// The state that follows the transaction's changes now, if any.
RVTransactionEditScope::State *followingState(const RVTransaction *transaction)
{
    if (openStates().empty() || !transaction)
        return nullptr;
    RVTransactionEditScope::State *state = stateOf(transaction->managedObjectContext());
    return state && !state->closing ? state : nullptr;
}

// Stops the program on a lot-relevant change of the transaction that no scope, bulk insertion or
// undo covers (RVTransactionEditScope.h).
void requireScopeFor(RVTransaction *transaction, RVPortfolio *joining, bool instrumentChanges)
{
    if (!transaction || transaction->isDeleted())
        return;
    kit::ManagedObjectContext *context = transaction->managedObjectContext();
    if (!context || stateOf(context))
        return;
    // The cheaper questions first (a transaction being filled in or joining a bulk insertion).
    if (joining && joining->isInBulkInsertion())
        return;
    RVPortfolio *portfolio = transaction->portfolio();
    if (!portfolio && !joining)
        return; // not in a chain yet
    if (portfolio && (portfolio->isInBulkInsertion() || portfolio->isDeleted()))
        return;
    auto *instrumentTransaction = RVCachedCast<RVInstrumentTransaction>(transaction);
    if (!instrumentTransaction || (!instrumentTransaction->instrument() && !instrumentChanges))
        return; // cash and account income have no lots
    if (kit::UndoManager *undo = context->undoManager(); undo && (undo->isUndoing() || undo->isRedoing()))
        return;
    KIT_ASSERT_MSG(false,
                   "a transaction in a portfolio changed its lots outside an RVTransactionEditScope "
                   "or a bulk insertion");
}

} // namespace

RVTransactionEditScope::RVTransactionEditScope(kit::ManagedObjectContext *context, const QString &actionName,
                                               Replay replay)
    : context_(context)
{
    KIT_ASSERT_MAIN_THREAD();
    if (!context_)
        return;
    // The lots an edit replaces (and undo gives back) are those of the history before it: the
    // portfolios whose lots wait are replayed before anything changes (a value set by key is seen
    // only once it has changed).
    RVPortfolio::replayPendingPortfolios(context_);
    state_ = stateOf(context_);
    if (!state_) {
        static std::uint64_t marks = 0;
        state_ = new State;
        state_->context = context_;
        state_->mark = ++marks;
        openStates().push_back(state_);
        outermost_ = true;
    }
    if (!actionName.isEmpty()) {
        undo_ = context_->undoManager();
        if (undo_) {
            undo_->beginUndoGrouping();
            // The outermost named scope names the whole edit.
            if (!std::exchange(state_->named, true))
                undo_->setActionName(actionName);
        }
    }
    ++state_->depth;
    if (replay == Replay::FromFarPast)
        state_->fromFarPast = true;
    open_ = true;
}

RVTransactionEditScope::~RVTransactionEditScope() { close(); }

void RVTransactionEditScope::close()
{
    if (!open_)
        return;
    open_ = false;
    KIT_ASSERT_MAIN_THREAD();
    if (--state_->depth == 0) {
        State *state = state_;
        state->closing = true;
        for (const Ref<RVInstrumentTransaction> &transaction : state->touched)
            if (!transaction->isDeleted() && transaction->managedObjectContext() == context_)
                state->notePlaceOf(transaction.get());
        for (const State::Entry &entry : state->entries) {
            RVPortfolio *portfolio = entry.portfolio.get();
            if (portfolio->isDeleted() || portfolio->managedObjectContext() != context_ ||
                entry.instrument->isDeleted())
                continue;
            // A chain with nothing from the date on keeps its lots (a bulk insertion notes the
            // replay for its end, and a portfolio waiting for its replay does it first).
            if (!portfolio->isInBulkInsertion() && !portfolio->isReplayPending() &&
                !hasTransactionFrom(portfolio, entry.instrument.get(), entry.from))
                continue;
            portfolio->updateLotsForInstrument(entry.instrument.get(), entry.from);
        }
        std::vector<State *> &states = openStates();
        states.erase(std::find(states.begin(), states.end(), state));
        delete state;
        // What observers change in answer to the edit joins its undo group.
        if (undo_)
            context_->processPendingChanges();
    }
    state_ = nullptr;
    if (undo_)
        undo_->endUndoGrouping();
}

void RVTransactionEditScope::willChange(kit::ManagedObject *object)
{
    if (open_ && !state_->closing)
        if (auto *transaction = RVCachedCast<RVInstrumentTransaction>(object))
            state_->touch(transaction, true);
}

void RVTransactionEditScope::discard()
{
    if (!open_ || !outermost_)
        return;
    state_->entries.clear();
    state_->index.clear();
    for (const Ref<RVInstrumentTransaction> &transaction : state_->touched)
        transaction->editScopeMark_ = 0;
    state_->touched.clear();
}

void RVTransactionEditScope::deleteTransactions(const std::vector<RVTransaction *> &transactions)
{
    KIT_ASSERT_MAIN_THREAD();
    KIT_ASSERT_MSG(open_, "transactions deleted through a closed RVTransactionEditScope");
    std::vector<RVTransaction *> mine;
    mine.reserve(transactions.size());
    for (RVTransaction *transaction : transactions)
        if (transaction && transaction->managedObjectContext() == context_)
            mine.push_back(transaction);
    RVTransaction::deleteTransactions(mine);
}

void RVTransactionEditScope::noteReplay(RVPortfolio *portfolio, RVManagedObject *instrument, const kit::Date &date)
{
    if (open_)
        state_->note(portfolio, instrument, date);
}

bool RVTransactionEditScope::isOpen(const kit::ManagedObjectContext *context) { return stateOf(context) != nullptr; }

bool RVTransactionEditScope::isLotRelevantKey(QStringView key)
{
    // Asked at every change of a transaction's attribute: by length first, then the few names of
    // that length, without making a string.
    static constexpr QStringView keys[] = {
        u"date",         u"portfolio",    u"instrument",    u"quantity",   u"pricePerShare",
        u"commission",   u"exchangeRate", u"tradeCurrency", u"isTransfer", u"costBasisMethod",
        u"specificLots", u"numerator",    u"denominator",   u"adjustment",
    };
    for (QStringView candidate : keys)
        if (candidate.size() == key.size() && candidate == key)
            return true;
    return false;
}

void RVTransactionEditScope::transactionWillChange(RVTransaction *transaction, bool lotRelevant, RVPortfolio *joining)
{
    if (lotRelevant)
        requireScopeFor(transaction, joining, false);
    if (State *state = followingState(transaction))
        if (auto *t = RVCachedCast<RVInstrumentTransaction>(transaction))
            state->touch(t, true);
}

void RVTransactionEditScope::instrumentWillChange(RVTransaction *transaction)
{
    requireScopeFor(transaction, nullptr, true);
    transactionWillChange(transaction, false);
}

void RVTransactionEditScope::transactionInserted(RVTransaction *transaction)
{
    if (State *state = followingState(transaction))
        if (auto *t = RVCachedCast<RVInstrumentTransaction>(transaction))
            state->touch(t, false);
}

void RVTransactionEditScope::transactionWillBeDeleted(RVTransaction *transaction)
{
    requireScopeFor(transaction, nullptr, false);
    // The lots before its date do not depend on it: its chain is replayed from there (the lots it
    // closed are given back as it goes).
    if (State *state = followingState(transaction))
        if (auto *t = RVCachedCast<RVInstrumentTransaction>(transaction))
            state->note(t->portfolio(), t->instrument(), t->date());
}
