// The edit scope against a replay from scratch. Two portfolios hold two instruments with
// openings, closings by several methods and a split; each case changes them inside one scope
// (edits of values and dates, moves between instruments and between portfolios, deletions, new
// transactions beside edits, nested scopes, a scope inside a bulk insertion, a change by key) and
// nothing else replays. Once the scope closes, every transaction's lots after, lots made, lots
// closed and status, each portfolio's realized lots, positions and sums must be what replaying
// every portfolio from its first transaction gives; undoing the scope's one undo group must give
// back the lots from before.

#include "ModelFixture.h"

#include "model/RVPosition.h"
#include "model/RVTransactionEditScope.h"

#include <QFile>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>

using kit::Ref;
using modeltest::day;
using modeltest::dec;

namespace {

// Sorted text makes two lot sets compare equal whatever order the chain keeps them in, so a mere
// difference of order goes unnoticed by these tests. An empty set reads "(none)", which keeps a
// transaction with no lots visible in the compared lines.
QString lotText(const RVLotChain::LotSet &lots)
{
    QStringList items;
    for (const Ref<RVLot> &lot : lots) {
        QString item = QStringLiteral("%1@%2 opened by %3 made by %4")
                           .arg(lot->quantity().toString(), lot->costPerShare().toString())
                           .arg(lot->openingTransactionID())
                           .arg(lot->introducingTransactionID());
        // A lot has a closing trade only once it is closed. Naming that trade tells apart two lots
        // of equal quantity and cost that were closed by different sales.
        if (const RVTradeSnapshotPtr &closing = lot->closingTrade())
            item += QStringLiteral(" closed by %1").arg(closing->transactionID);
        items << item;
    }
    items.sort();
    return items.isEmpty() ? QStringLiteral("(none)") : items.join(QStringLiteral("; "));
}

// Writes a missing sum as "nil", so that a sum that could not be derived never compares equal to a
// sum of 0.
QString optionalText(const std::optional<kit::Decimal> &value)
{
    return value ? value->toString() : QStringLiteral("nil");
}

// The history every case starts from, with the transactions the cases change by name.
struct History
{
    RVPortfolio *main = nullptr;
    RVPortfolio *other = nullptr;
    RVManagedObject *a = nullptr;
    RVManagedObject *b = nullptr;
    RVOpeningTransaction *firstBuy = nullptr; // main, A, day 1
    RVOpeningTransaction *secondBuy = nullptr; // main, A, day 3
    RVClosingTransaction *sale = nullptr; // main, A, day 5, first in first out
    RVSplitTransaction *split = nullptr; // main, A, day 6
    RVClosingTransaction *lastSale = nullptr; // main, A, day 8, specific lot of the second buy
    RVOpeningTransaction *buyOfB = nullptr; // main, B, day 2
    RVClosingTransaction *saleOfB = nullptr; // main, B, day 4
    RVOpeningTransaction *otherBuy = nullptr; // other, A, day 2
    RVClosingTransaction *otherSale = nullptr; // other, A, day 7, last in first out
};

// Everything in the history falls in March 2024, days 1 to 8. A case that dates a transaction in
// February puts it before the whole history, and day 9 puts it after.
kit::Date dayOf(int n) { return day(2024, 3, n); }

// One row of the parameterized test. The edit must open its own scope and leave a single undo
// group called "Edit", because the test undoes exactly one step and checks its name. The row's
// name becomes the test's name unchanged, so it may hold only letters and digits and must be
// unique.
struct EditCase
{
    const char *name;
    std::function<void(History &, kit::ManagedObjectContext *)> edit;
};

// GoogleTest finds this overload by argument lookup. Without it a failing case would be printed as
// the raw bytes of the struct.
void PrintTo(const EditCase &c, std::ostream *out) { *out << c.name; }

class EditScopeFixture : public modeltest::ModelTest
{
protected:
    // Builds the same history each time. In main, A goes from 100 to 150 shares, the sale of 80
    // leaves 20 of the first buy and 50 of the second, the split doubles them to 40 and 100, and
    // the last sale leaves 40 and 70. B ends at 20 shares, and A in the other portfolio at 20.
    History makeHistory()
    {
        History h;
        h.main = portfolio(QStringLiteral("Main"));
        h.other = portfolio(QStringLiteral("Other"));
        h.a = stock(QStringLiteral("A"));
        h.b = stock(QStringLiteral("B"));
        {
            // The inner block ends the scope before the positions are built below. Until it closes
            // no transaction has replayed lots for them to count.
            RVTransactionEditScope scope(context.get(), QStringLiteral("History"));
            h.firstBuy = buy(h.main, h.a, dayOf(1), "100", "10", dec("5"));
            h.buyOfB = buy(h.main, h.b, dayOf(2), "30", "20");
            h.otherBuy = buy(h.other, h.a, dayOf(2), "40", "11");
            h.secondBuy = buy(h.main, h.a, dayOf(3), "50", "12");
            h.saleOfB = sell(h.main, h.b, dayOf(4), "-10", "25");
            h.sale = sell(h.main, h.a, dayOf(5), "-80", "15", RVLotChain::FIFO);
            h.split =
                RVSplitTransaction::splitTransactionWithPortfolio(h.main, h.a, dec("1"), dec("2"), dayOf(6)).get();
            h.otherSale = sell(h.other, h.a, dayOf(7), "-20", "13", RVLotChain::LIFO);
            h.lastSale = sell(h.main, h.a, dayOf(8), "-30", "9", RVLotChain::ID);
            // The specifier counts shares as they stand on the sale's own day: 30 of the 100 that
            // the second buy's 50 have become through the split. It has to be set inside the
            // scope, since specific lots are among the values whose change stops the program
            // otherwise.
            h.lastSale->setSpecificLots({{h.secondBuy, dec("30")}});
        }
        for (RVPortfolio *p : {h.main, h.other})
            p->buildPositions();
        // Clears the steps that building the history left, so that whatever can be undone
        // afterwards comes from the case under test.
        context->undoManager()->removeAllActions();
        return h;
    }

    // Everything a replay derives, portfolio by portfolio, by transaction number.
    static QString derived(const History &h)
    {
        QStringList lines;
        for (RVPortfolio *p : {h.main, h.other}) {
            p->buildPositions();
            // Keyed by transaction number so that the lines come out in a fixed order, whatever
            // order the portfolio lists its transactions in.
            std::map<qint32, QString> byNumber;
            for (RVTransaction *t : p->transactions()) {
                // Transactions without an instrument have no lots to show. A deleted one may still
                // be reachable from the portfolio and has to be left out, or its old lots would
                // show up as a difference.
                auto *it = dynamic_cast<RVInstrumentTransaction *>(t);
                if (!it || it->isDeleted())
                    continue;
                QString line = QStringLiteral("%1 #%2 %3: after %4; made %5")
                                   .arg(p->name())
                                   .arg(t->id())
                                   .arg(t->typeCode(), lotText(it->lotsAfterTransaction()), lotText(it->createdLots()));
                if (auto *closing = dynamic_cast<RVClosingTransaction *>(it))
                    line += QStringLiteral("; closed %1; status %2")
                                .arg(lotText(closing->closedLots()))
                                .arg(closing->status());
                byNumber[t->id()] = line;
            }
            for (const auto &[number, line] : byNumber)
                lines << line;
            lines << p->name() + QStringLiteral(" realized ") + lotText(p->closedLots());
            QStringList positions;
            // Positions are optional; when there are none to give, the line simply stays empty.
            for (const Ref<RVPosition> &position : p->positions().value_or(RVAbstractPortfolio::PositionList()))
                positions << QStringLiteral("%1 %2 cost %3")
                                 .arg(position->instrument()->valueForKey(u"symbol").toString(),
                                      position->quantity().toString(), optionalText(position->costBasis()));
            positions.sort();
            lines << p->name() + QStringLiteral(" positions ") + positions.join(QStringLiteral(", "));
            lines << p->name() + QStringLiteral(" cash ") + optionalText(p->cash()) +
                    QStringLiteral(" realized gain ") + optionalText(p->totalRealizedGain());
        }
        return lines.join(u'\n');
    }

    // Replays in place: the lots that a scope or an undo left are overwritten by this call. A
    // caller must therefore take its derived text first and compare that text, not the live
    // objects, with the result.
    static QString fromScratch(const History &h)
    {
        for (RVPortfolio *p : {h.main, h.other})
            p->updateLotsForAllInstruments();
        return derived(h);
    }
};

class TransactionEditScopeTest : public EditScopeFixture, public ::testing::WithParamInterface<EditCase>
{ };

TEST_P(TransactionEditScopeTest, LotsAreThoseOfAReplayFromScratchAndUndoGivesBackTheOldOnes)
{
    History h = makeHistory();
    const QString before = derived(h);
    // The starting point has to agree with a replay already. If the history itself did not, none
    // of the later comparisons would say anything about the edit.
    ASSERT_EQ(before, fromScratch(h));

    GetParam().edit(h, context.get());
    const QString edited = derived(h);
    // Guards against an empty case: an edit that changes no lot, position or sum would pass the
    // remaining checks without testing the scope.
    EXPECT_NE(edited, before) << "the case changed nothing";

    kit::UndoManager *undo = context->undoManager();
    ASSERT_TRUE(undo->canUndo());
    // The name belongs to the outermost scope or bulk insertion. The cases with inner scopes pass
    // those an empty name, so this also checks that an inner one neither renames the group nor
    // adds one.
    EXPECT_EQ(undo->undoActionName(), QStringLiteral("Edit"));
    undo->undo();
    // A single undo must restore the edited values as well as the lots, positions and sums. No
    // replay is asked for here, so lots that undo failed to bring back would show.
    EXPECT_EQ(derived(h), before) << "after undo";
    undo->redo();
    EXPECT_EQ(derived(h), edited) << "after redo";

    // The comparison with a full replay comes last because the replay rewrites the very lots that
    // undo and redo had to restore above.
    EXPECT_EQ(edited, fromScratch(h));
}

const EditCase kEditCases[] = {
    {"RedateEarlier",
     [](History &h, kit::ManagedObjectContext *c) {
         RVTransactionEditScope scope(c, QStringLiteral("Edit"));
         // Puts the second buy ahead of the first. The sale of 80, first in first out, now takes
         // all 50 of its shares and 30 of the first buy, so the last sale names an opening that
         // has nothing left to give.
         h.secondBuy->setDate(day(2024, 2, 28));
     }},
    {"RedateLaterPastTheSales",
     [](History &h, kit::ManagedObjectContext *c) {
         RVTransactionEditScope scope(c, QStringLiteral("Edit"));
         // The first buy now comes after both sales. The sale of 80 finds only the 50 shares of
         // the second buy and goes 30 short.
         h.firstBuy->setDate(dayOf(9));
     }},
    {"QuantityPriceAndMethodOfASale",
     [](History &h, kit::ManagedObjectContext *c) {
         RVTransactionEditScope scope(c, QStringLiteral("Edit"));
         // Last in first out, 120 shares take the 50 of the second buy and 70 of the first. That
         // leaves 30 before the split instead of 20 and 50, so every later lot of the chain
         // changes.
         h.sale->setQuantity(dec("-120"));
         h.sale->setPricePerShare(dec("16"));
         h.sale->setCostBasisMethod(RVLotChain::LIFO);
         // Recomputes the trade's derived amount and cost per share from the new quantity and
         // price. It has to run before the scope closes, so that the replay works with current
         // values.
         h.sale->calculateTransientValues();
     }},
    {"SpecificLotsAndTheSplitRatio",
     [](History &h, kit::ManagedObjectContext *c) {
         RVTransactionEditScope scope(c, QStringLiteral("Edit"));
         // The first buy has 20 shares left on day 5, and the split on day 6 decides how many of
         // them the last sale can take on day 8. Both changes therefore meet in one chain and must
         // be replayed together.
         h.lastSale->setSpecificLots({{h.firstBuy, dec("30")}});
         h.split->setNumerator(dec("3"));
     }},
    {"MoveToAnotherInstrument",
     [](History &h, kit::ManagedObjectContext *c) {
         RVTransactionEditScope scope(c, QStringLiteral("Edit"));
         // Touches two chains of one portfolio: A loses 50 shares from day 3 on, and B gains them
         // there. A scope that replayed only the instrument the buy ends up with would leave the
         // lots of A stale.
         h.secondBuy->setInstrument(h.b);
     }},
    {"MoveASaleToAnotherInstrumentAndRedateIt",
     [](History &h, kit::ManagedObjectContext *c) {
         RVTransactionEditScope scope(c, QStringLiteral("Edit"));
         // Leaves B with its 30 shares whole and enters the chain of A between the split and the
         // last sale. The two setters may come in either order, as nothing replays between them.
         h.saleOfB->setInstrument(h.a);
         h.saleOfB->setDate(dayOf(7));
     }},
    {"MoveAnOpeningToAnotherPortfolio",
     [](History &h, kit::ManagedObjectContext *c) {
         RVTransactionEditScope scope(c, QStringLiteral("Edit"));
         // The move changes chains in two portfolios. Main is left with 50 shares for its sale of
         // 80, while the other portfolio gains an opening earlier than its own buy.
         h.firstBuy->setPortfolio(h.other);
     }},
    {"MoveTransactionsFromArrayInsideAScope",
     [](History &h, kit::ManagedObjectContext *c) {
         RVTransactionEditScope scope(c, QStringLiteral("Edit"));
         // This call must join the open scope, since the test undoes only one step. An ASSERT
         // inside the lambda returns from the lambda alone; the test body goes on after it.
         ASSERT_TRUE(h.other->addTransactionsFromArray({h.secondBuy, h.sale}));
         h.otherSale->setDate(dayOf(9));
     }},
    {"DeleteAnOpeningAndASale",
     [](History &h, kit::ManagedObjectContext *c) {
         RVTransactionEditScope scope(c, QStringLiteral("Edit"));
         // One deletion in each portfolio, so closing the scope has to replay a chain in both
         // although neither deleted transaction is there any longer to lead to it.
         h.firstBuy->deleteObject();
         h.otherSale->deleteObject();
     }},
    {"DeleteAnEditedTransactionAndAddANewOne",
     [](History &h, kit::ManagedObjectContext *c) {
         RVTransactionEditScope scope(c, QStringLiteral("Edit"));
         h.sale->setDate(dayOf(2));
         // The scope has already noted the change of date when the transaction goes. It must still
         // replay the chain the sale belonged to without touching the deleted sale.
         h.sale->deleteObject();
         RVOpeningTransaction::openingTransactionWithPortfolio(h.main, h.a, dec("25"), dec("8"), std::nullopt,
                                                               std::nullopt, dayOf(4), false, nullptr, QString());
         // Filled in completely before it joins the portfolio, so that it enters the chain of A
         // with its instrument, amount and date known.
         Ref<kit::ManagedObject> object = c->insertNewObject(u"CostBasisAdjustingTransaction");
         auto *adjusting = dynamic_cast<RVCostBasisAdjustingTransaction *>(object.get());
         adjusting->setInstrument(h.a);
         adjusting->setAmount(dec("40"));
         adjusting->setDate(dayOf(4));
         adjusting->setPortfolio(h.other);
     }},
    {"NestedScopes",
     [](History &h, kit::ManagedObjectContext *c) {
         // Changes are spread over the first inner scope, the outer scope itself and the second
         // inner scope. They must all end up in one replay and in the one undo group that the
         // outer scope names.
         RVTransactionEditScope outer(c, QStringLiteral("Edit"));
         {
             RVTransactionEditScope inner(c, QString());
             h.secondBuy->setDate(day(2024, 2, 1));
         }
         h.otherBuy->setQuantity(dec("10"));
         h.otherBuy->calculateTransientValues();
         {
             RVTransactionEditScope inner(c, QString());
             // Takes away the opening that the sale of B closes, so that sale has no shares before
             // it and opens a short lot of 10.
             h.buyOfB->deleteObject();
         }
     }},
    {"ScopeInsideABulkInsertion",
     [](History &h, kit::ManagedObjectContext *c) {
         // Locals are destroyed in reverse order, so the scope closes first, while the bulk
         // insertion is still open. The bulk insertion carries the name of the undo step.
         RVPortfolio::BulkInsertion bulk(h.main, QStringLiteral("Edit"));
         RVTransactionEditScope scope(c, QString());
         // Dates the sale before any buy, so its 80 shares have nothing to close and the chain
         // starts out short.
         h.sale->setDate(day(2024, 2, 1));
         RVOpeningTransaction::openingTransactionWithPortfolio(h.main, h.b, dec("7"), dec("21"), std::nullopt,
                                                               std::nullopt, dayOf(3), false, nullptr, QString());
     }},
    {"ChangesByKeyToldFirst",
     [](History &h, kit::ManagedObjectContext *c) {
         RVTransactionEditScope scope(c, QStringLiteral("Edit"));
         // Announced before the value is set, while the transaction still has its old date. The
         // second announcement below does the same for the old portfolio, whose chain needs a
         // replay too.
         scope.willChange(h.secondBuy);
         h.secondBuy->setValue(u"date", kit::Value(day(2024, 3, 9)));
         scope.willChange(h.saleOfB);
         h.saleOfB->setValue(u"portfolio", kit::Value(Ref<kit::Object>(h.other)));
         // This key is set without an announcement: a change by key inside an open scope has to be
         // noticed by itself as well.
         h.otherBuy->setValue(u"quantity", kit::Value(dec("35")));
         h.otherBuy->calculateTransientValues();
     }},
};

INSTANTIATE_TEST_SUITE_P(Edits, TransactionEditScopeTest, ::testing::ValuesIn(kEditCases),
                         [](const ::testing::TestParamInfo<EditCase> &info) { return std::string(info.param.name); });

class TransactionEditScopeReplayTest : public EditScopeFixture
{ };

// Nothing replays before the outermost scope closes, and then each chain once.
TEST_F(TransactionEditScopeReplayTest, OnlyTheOutermostScopeReplays)
{
    History h = makeHistory();
    const QString before = lotText(h.sale->lotsAfterTransaction());
    {
        RVTransactionEditScope outer(context.get(), QStringLiteral("Edit"));
        {
            RVTransactionEditScope inner(context.get(), QStringLiteral("Edit"));
            // Doubling the first buy leaves 120 of its shares after the sale of 80 instead of 20,
            // so a replay cannot go unnoticed in the lots compared below.
            h.firstBuy->setQuantity(dec("200"));
            h.firstBuy->calculateTransientValues();
        }
        // The inner scope has closed, yet the lots are still those from before the edit. Code
        // inside an outer scope must not read lots and expect them to be current.
        EXPECT_EQ(lotText(h.sale->lotsAfterTransaction()), before);
        EXPECT_TRUE(RVTransactionEditScope::isOpen(context.get()));
    }
    EXPECT_FALSE(RVTransactionEditScope::isOpen(context.get()));
    EXPECT_NE(lotText(h.sale->lotsAfterTransaction()), before);
    const QString edited = derived(h);
    EXPECT_EQ(edited, fromScratch(h));
}

// A selection deleted at once (as the Transactions tab deletes it) derives what deleting its
// transactions one by one derives, in both portfolios; one undo gives back everything before it,
// redo deletes it again. The selections: one portfolio emptied (its realized lots dropped at once),
// both emptied, only sales of both (each portfolio keeps transactions), one named twice.
TEST_F(TransactionEditScopeReplayTest, ASelectionDeletedAtOnceEqualsOneByOneAndUndoesWhole)
{
    struct Selection
    {
        const char *name;
        // Picks from the history it is handed, because each run builds its own objects and
        // pointers from an earlier run are of no use.
        std::function<std::vector<RVTransaction *>(History &)> pick;
    };
    // Returns a separate list, so that deleting the chosen transactions does not change the list
    // being walked.
    const auto all = [](std::initializer_list<RVPortfolio *> portfolios) {
        std::vector<RVTransaction *> chosen;
        for (RVPortfolio *p : portfolios)
            for (RVTransaction *t : p->transactions())
                chosen.push_back(t);
        return chosen;
    };
    const Selection selections[] = {
        {"every transaction of one portfolio", [&](History &h) { return all({h.main}); }},
        {"every transaction of both",
         [&](History &h) {
             return all({h.main, h.other});
         }},
        {"the sales of both",
         [](History &h) {
             return std::vector<RVTransaction *>{h.lastSale, h.otherSale, h.sale, h.saleOfB};
         }},
        {"a sale named twice: as many names as the portfolio has transactions, one of them kept",
         [](History &h) {
             // Seven names for the seven transactions of main, but only six different ones: the
             // last sale stays. Taking the count of names as proof that the portfolio is emptied
             // would wrongly drop the realized lot of the sale that is kept.
             return std::vector<RVTransaction *>{h.sale, h.secondBuy, h.sale, h.buyOfB, h.saleOfB, h.firstBuy, h.split};
         }},
    };
    for (const Selection &selection : selections) {
        SCOPED_TRACE(selection.name);
        QString oneByOne;
        for (int atOnce = 0; atOnce < 2; ++atOnce) {
            // A new store starts its numbers again at 1. The compared texts contain transaction
            // numbers, so both runs need a store of their own for equal histories to read the
            // same. The context is closed before its file is removed.
            context->close();
            QFile::remove(path);
            open();
            History h = makeHistory();
            const QString before = derived(h);
            std::vector<RVTransaction *> chosen = selection.pick(h);
            // Highest primary key first, so both runs delete in the same order whatever order the
            // selection gave. A transaction named twice ends up next to itself, and the loop below
            // then deletes it a second time.
            std::sort(chosen.begin(), chosen.end(),
                      [](const RVTransaction *x, const RVTransaction *y) { return x->primaryKey() > y->primaryKey(); });
            {
                RVTransactionEditScope scope(context.get(), QStringLiteral("Delete Transactions"));
                if (atOnce) {
                    scope.deleteTransactions(chosen);
                } else {
                    for (RVTransaction *t : chosen)
                        t->deleteObject();
                }
            }
            context->processPendingChanges();
            const QString after = derived(h);
            // The first run only supplies the expected text; undo and redo are checked for the
            // deletion at once.
            if (!atOnce) {
                oneByOne = after;
                continue;
            }
            EXPECT_EQ(after.toStdString(), oneByOne.toStdString());
            kit::UndoManager *undo = context->undoManager();
            // The second round checks that a redo leaves an undo step as complete as the first one
            // was.
            for (int round = 0; round < 2; ++round) {
                ASSERT_TRUE(undo->canUndo());
                undo->undo();
                context->processPendingChanges();
                EXPECT_EQ(derived(h).toStdString(), before.toStdString()) << "undo " << round;
                ASSERT_TRUE(undo->canRedo());
                undo->redo();
                context->processPendingChanges();
                EXPECT_EQ(derived(h).toStdString(), after.toStdString()) << "redo " << round;
            }
            // The loop ends with the selection deleted, so one more undo is needed. Replaying then
            // shows that the values behind the lots came back too, not just the lots.
            undo->undo();
            EXPECT_EQ(fromScratch(h).toStdString(), before.toStdString()) << "undone, then replayed from scratch";
        }
    }
}

// A portfolio deleted (as the sidebar deletes it) and brought back by undo has every lot, realized
// lot, position and sum it had, those of a replay from scratch, whether it stayed in the context or a
// save let it and its transactions leave it (they come back with the lots they had); redo deletes it
// again and the next undo brings it back the same way.
TEST_F(TransactionEditScopeReplayTest, APortfolioDeletedAndUndoneHasTheLotsItHad)
{
    for (const bool saved : {false, true}) {
        SCOPED_TRACE(saved ? "saved after each step" : "not saved");
        // A new store for each pass, so the objects that saving let go in one pass cannot affect
        // the other.
        context->close();
        QFile::remove(path);
        open();
        History h = makeHistory();
        save();
        const QString before = derived(h);
        ASSERT_EQ(before.toStdString(), fromScratch(h).toStdString());
        kit::UndoManager *undo = context->undoManager();
        undo->removeAllActions();
        // Every step is followed by this. In the saved pass the deletion is written out before the
        // undo, so the undo has to bring back objects that have left the context.
        const auto settle = [&] {
            context->processPendingChanges();
            if (saved)
                save();
        };
        // The deletion gets its own undo group. No edit scope is open: deleting a whole portfolio
        // goes without one, unlike deleting a single transaction.
        undo->beginUndoGrouping();
        h.main->deleteObject();
        undo->endUndoGrouping();
        settle();
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(undo->canUndo());
            undo->undo();
            settle();
            ASSERT_FALSE(h.main->isDeleted());
            EXPECT_EQ(derived(h).toStdString(), before.toStdString()) << "undo " << round;
            ASSERT_TRUE(undo->canRedo());
            undo->redo();
            settle();
            // Deleted, and once saved out of the context.
            EXPECT_TRUE(h.main->isDeleted() || !h.main->managedObjectContext()) << "redo " << round;
        }
        undo->undo();
        settle();
        EXPECT_EQ(fromScratch(h).toStdString(), before.toStdString()) << "undone, then replayed from scratch";
    }
}

// A scope whose caller changed nothing after all replays nothing and leaves no undo step.
TEST_F(TransactionEditScopeReplayTest, ADiscardedScopeReplaysNothing)
{
    History h = makeHistory();
    {
        RVTransactionEditScope scope(context.get(), QStringLiteral("Edit"));
        // Announcing alone would make the scope replay the chain of A when it closes. The discard
        // must cancel that, and it has to come before the block ends.
        scope.willChange(h.sale);
        scope.discard();
    }
    // The history was built with its undo steps cleared, so any step found here would come from
    // the scope.
    EXPECT_FALSE(context->undoManager()->canUndo());
}

// The scope is enforced: a change of what a transaction's lots depend on, with no scope and no bulk
// insertion open, stops the program (in every build type) instead of leaving the lots stale; what
// the lots do not depend on, undo and redo, and a transaction not yet in a portfolio change freely.
struct UnscopedCase
{
    const char *name;
    bool stops;
    std::function<void(History &, kit::ManagedObjectContext *)> change;
};

void PrintTo(const UnscopedCase &c, std::ostream *out) { *out << c.name; }

// The changes that stop go through setters and through keys alike, because the check has to hold
// on both ways in.
const UnscopedCase kUnscopedCases[] = {
    {"quantity", true, [](History &h, auto *) { h.firstBuy->setQuantity(dec("200")); }},
    {"price", true, [](History &h, auto *) { h.firstBuy->setValue(u"pricePerShare", kit::Value(dec("9"))); }},
    {"commission by key", true, [](History &h, auto *) { h.sale->setValue(u"commission", kit::Value(dec("1"))); }},
    {"date", true, [](History &h, auto *) { h.secondBuy->setDate(dayOf(9)); }},
    {"cost basis method", true, [](History &h, auto *) { h.sale->setValue(u"costBasisMethod", kit::Value(2)); }},
    {"split ratio", true, [](History &h, auto *) { h.split->setValue(u"numerator", kit::Value(dec("3"))); }},
    {"specific lots", true,
     [](History &h, auto *) {
         h.lastSale->setSpecificLots({{h.firstBuy, dec("30")}});
     }},
    {"move to another portfolio", true, [](History &h, auto *) { h.sale->setPortfolio(h.other); }},
    {"move to another instrument", true, [](History &h, auto *) { h.buyOfB->setInstrument(h.a); }},
    {"deletion", true, [](History &h, auto *) { h.secondBuy->deleteObject(); }},
    {"notes", false, [](History &h, auto *) { h.firstBuy->setNotes(QStringLiteral("a note")); }},
    {"fitid", false, [](History &h, auto *) { h.sale->setFitid(QStringLiteral("F1")); }},
    {"a new transaction filled in before it joins a portfolio", false,
     [](History &h, auto *c) {
         Ref<kit::ManagedObject> made = c->insertNewObject(u"OpeningTransaction");
         auto *buy = dynamic_cast<RVOpeningTransaction *>(made.get());
         buy->setInstrument(h.a);
         buy->setQuantity(dec("5"));
         // The transaction is never given a portfolio, so it is in no chain and the derived text
         // must stay as it was.
         buy->setDate(dayOf(2));
     }},
    {"undo and redo of a scoped edit", false,
     [](History &h, auto *c) {
         {
             RVTransactionEditScope scope(c, QStringLiteral("Edit"));
             h.firstBuy->setQuantity(dec("200"));
         }
         c->undoManager()->undo();
         c->undoManager()->redo();
     }},
    {"a new transaction in a bulk insertion", false,
     [](History &h, auto *) {
         RVPortfolio::BulkInsertion bulk(h.main, QStringLiteral("Import"));
         RVOpeningTransaction::openingTransactionWithPortfolio(h.main, h.b, dec("5"), dec("7"), std::nullopt,
                                                               std::nullopt, dayOf(9), false, nullptr, QString());
     }},
};

class UnscopedChangeTest : public EditScopeFixture, public ::testing::WithParamInterface<UnscopedCase>
{ };

TEST_P(UnscopedChangeTest, StopsTheProgramWhenTheLotsWouldGoStale)
{
    // In this style the child process starts the test program anew and runs just this test up to
    // the statement. A plain fork could hang on a lock held by another thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const UnscopedCase &c = GetParam();
    History h = makeHistory();
    if (c.stops) {
        // The change runs in a child process, so the parent never sees it. The text is a pattern
        // searched for in what the child writes to standard error; dying for some other reason
        // therefore fails the test.
        EXPECT_DEATH(c.change(h, context.get()), "outside an RVTransactionEditScope");
    } else {
        c.change(h, context.get());
        // Letting the change through is not enough: the lots must also equal a full replay
        // afterwards.
        EXPECT_EQ(derived(h), fromScratch(h));
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, UnscopedChangeTest, ::testing::ValuesIn(kUnscopedCases),
                         [](const ::testing::TestParamInfo<UnscopedCase> &info) {
                             std::string name;
                             // Test names allow letters, digits and underscores, so "split ratio"
                             // becomes "split_ratio". The cast matters because isalnum is
                             // undefined for negative char values.
                             for (const char *p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

} // namespace
