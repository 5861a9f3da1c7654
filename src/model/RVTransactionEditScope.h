#pragma once

// RVTransactionEditScope — the one way to change transactions that are already in a portfolio:
// edit, move (to another portfolio or instrument) or delete them, or add new ones beside such
// changes. The companion of RVPortfolio::BulkInsertion (many new transactions in one portfolio).
//
//     RVTransactionEditScope scope(context, kit::localized("Transaction Edit"));
//     transaction->setDate(date);
//     transaction->setQuantity(quantity);
//     // the scope closes: the lots are replayed once, the undo group ends
//
// While a scope is open on a context, the transactions of that context tell it of their changes
// themselves: their setters (and a change of a stored attribute by key), their deletion and their
// insertion. The scope keeps, for each (portfolio, instrument), the earliest date whose lots may
// have changed:
//  - an edited transaction: the earlier of the place (portfolio, instrument, date) it had before its
//    first change in the scope and the place it has when the scope closes; a transaction moved to
//    another portfolio or instrument thus replays both the old and the new chain;
//  - a new transaction: its place when the scope closes;
//  - a deleted transaction: its place before it goes (the lots before its date do not depend on it).
// When the outermost scope of the context closes, each noted (portfolio, instrument) is replayed
// once from its date (RVPortfolio::updateLotsForInstrument; inside a bulk insertion of that
// portfolio the replay is noted there and runs when the insertion ends), the context announces its
// pending changes and the undo group closes. Account income (no instrument) and cash have no lots.
//
// The scope opens an undo group on the context's undo manager and names it by the action name; an
// empty action name opens none and leaves the undo grouping to the caller (a change that joins the
// group the current event opened). Scopes nest: an inner scope adds its changes to the outer one's,
// keeps the name an outer scope gave (moving transactions inside an edit stays that edit), and only
// the outermost replays.
//
// A change made by key (setValue) of a transaction's date, portfolio or instrument is not seen
// before it happens: call willChange() first. Main thread only, as the model.
//
// The rule is enforced, in every build type: a change of what an instrument transaction's lots
// depend on (its date, portfolio, instrument, quantity, price, commission, exchange rate, trade
// currency, transfer flag, cost basis method, specific lots, split ratio or adjustment) or its
// deletion, while it is in a portfolio, stops the program unless a scope is open on its context,
// a bulk insertion of its portfolio is open, or the undo manager is undoing or redoing (which puts
// back the lots as they were). A transaction that is in no portfolio yet may be filled in freely.
// Its notes, fitid, stop loss and the like change anywhere.

#include "kit/Date.h"
#include "kit/Object.h"

#include <QString>

#include <vector>

class RVManagedObject;
class RVPortfolio;
class RVTransaction;

namespace kit {
class ManagedObject;
class ManagedObjectContext;
class UndoManager;
} // namespace kit

class RVTransactionEditScope
{
public:
    // Which date a replay starts from: the earliest one each change affects, or the far past for
    // every (portfolio, instrument) the scope notes (an import replays each touched instrument
    // whole).
    enum class Replay { FromEarliestChange, FromFarPast };

    RVTransactionEditScope(kit::ManagedObjectContext *context, const QString &actionName,
                           Replay replay = Replay::FromEarliestChange);
    ~RVTransactionEditScope();
    RVTransactionEditScope(const RVTransactionEditScope &) = delete;
    RVTransactionEditScope &operator=(const RVTransactionEditScope &) = delete;

    // Replays, announces and ends the undo group now (the outermost scope); later calls do nothing.
    void close();

    // The object (a transaction) is about to change by key: its place now is noted.
    void willChange(kit::ManagedObject *object);
    // The caller changed nothing after all (a value was refused): an outermost scope forgets what it
    // noted and closes without replaying; an inner one leaves that to the outer scope.
    void discard();
    // Deletes the transactions of the scope's context, in that order, as deleting each in turn
    // would, but at once: each relationship they leave (their portfolio's transactions, an
    // instrument's) and each portfolio's realized lots change once for all of them, and undo takes
    // them back in one step of the scope's group. Newest first is fastest (each leaves the end of
    // its lists).
    void deleteTransactions(const std::vector<RVTransaction *> &transactions);
    // Replays the instrument of the portfolio from the date when the scope closes, whatever changed.
    void noteReplay(RVPortfolio *portfolio, RVManagedObject *instrument, const kit::Date &date);

    // Whether a scope is open on the context.
    static bool isOpen(const kit::ManagedObjectContext *context);

    // ---- Called by the transactions ----
    // Before a stored value of the transaction changes (its setters, a change of an attribute).
    // A lot-relevant change outside a scope stops the program (see above); joining is the portfolio
    // the transaction is about to join (setPortfolio).
    static void transactionWillChange(RVTransaction *transaction, bool lotRelevant = true,
                                      RVPortfolio *joining = nullptr);
    // Before the instrument transaction's instrument changes (it may have none yet: account income
    // that becomes an instrument's).
    static void instrumentWillChange(RVTransaction *transaction);
    // Whether a change of the attribute can change the lots.
    static bool isLotRelevantKey(QStringView key);
    // The transaction was just inserted: it has no place before.
    static void transactionInserted(RVTransaction *transaction);
    // Before the transaction is deleted.
    static void transactionWillBeDeleted(RVTransaction *transaction);

    struct State;

private:
    kit::ManagedObjectContext *context_ = nullptr;
    kit::UndoManager *undo_ = nullptr;
    State *state_ = nullptr;
    bool open_ = false;
    bool outermost_ = false;
};
