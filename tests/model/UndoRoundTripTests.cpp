// Undo and redo of the edits a person makes to portfolios and transactions, any number of times: the
// graph is back where it was after each step, and the store saved after each step reads back equal.

#include "ModelFixture.h"
#include "StoreSnapshot.h"

#include <functional>

using modeltest::day;
using modeltest::dec;
using testsupport::storeSnapshot;
using testsupport::storeSnapshotAt;

namespace {

struct Book
{
    RVPortfolio *main = nullptr;
    RVPortfolio *other = nullptr;
    RVManagedObject *acme = nullptr;
    RVOpeningTransaction *first = nullptr;
    RVOpeningTransaction *second = nullptr;
    RVClosingTransaction *sale = nullptr;
    RVIncomeTransaction *dividend = nullptr;
};

class ModelUndoRoundTrip : public modeltest::ModelTest
{
protected:
    struct Change
    {
        const char *name;
        std::function<void(Book &)> apply;
    };

    void expectState(const QString &expected, const char *change, const char *step)
    {
        context->processPendingChanges();
        EXPECT_EQ(storeSnapshot(*context).toStdString(), expected.toStdString()) << change << ": " << step;
        save();
        EXPECT_EQ(storeSnapshotAt(path, RVStoreModel::current()).toStdString(), expected.toStdString())
            << change << ": " << step << " (saved)";
    }

    void replay(Book &b, RVPortfolio *portfolio = nullptr)
    {
        (portfolio ? portfolio : b.main)->updateLotsForInstrument(b.acme, kit::Date::distantPast());
    }
};

TEST_F(ModelUndoRoundTrip, EveryEditUndoesAndRedoesAnyNumberOfTimes)
{
    const Change changes[] = {
        {"buy",
         [this](Book &b) {
             buy(b.main, b.acme, day(2024, 4, 1), "5", "13", dec("1.5"));
             replay(b);
         }},
        {"delete a sale",
         [this](Book &b) {
             b.sale->deleteObject();
             replay(b);
         }},
        {"delete a purchase",
         [this](Book &b) {
             b.first->deleteObject();
             replay(b);
         }},
        {"delete income", [](Book &b) { b.dividend->deleteObject(); }},
        // As the Transactions tab deletes a selection: newest first, at once.
        {"delete every transaction at once",
         [this](Book &b) {
             RVTransactionEditScope scope(context.get(), QString());
             scope.deleteTransactions({b.dividend, b.sale, b.second, b.first});
         }},
        {"delete a purchase, the sale and income at once",
         [this](Book &b) {
             RVTransactionEditScope scope(context.get(), QString());
             scope.deleteTransactions({b.dividend, b.sale, b.first});
         }},
        {"edit a purchase",
         [this](Book &b) {
             b.second->setQuantity(dec("35"));
             b.second->setPricePerShare(dec("10.25"));
             b.second->setNotes(QStringLiteral("a<b>c</b>d"));
             b.second->setDate(day(2024, 1, 5));
             // As the editor does: the amount and the per-share values follow the edited inputs.
             b.second->calculateTransientValues();
             replay(b);
         }},
        {"move a sale to another portfolio", [](Book &b) { ASSERT_TRUE(b.other->addTransactionsFromArray({b.sale})); }},
        {"rename and change currency",
         [](Book &b) {
             b.main->setName(QStringLiteral("Renamed"));
             b.other->setCurrency(QStringLiteral("EUR"));
         }},
        {"delete a portfolio", [](Book &b) { b.main->deleteObject(); }},
        {"several transactions in one edit",
         [this](Book &b) {
             sell(b.main, b.acme, day(2024, 5, 1), "-10", "14");
             b.second->deleteObject();
             b.first->setCommission(dec("2"));
             b.first->calculateTransientValues();
             b.dividend->setAmount(dec("9.5"));
             ASSERT_TRUE(b.other->addTransactionsFromArray({b.dividend}));
             replay(b);
         }},
    };
    for (const Change &c : changes) {
        SCOPED_TRACE(c.name);
        context->close();
        QFile::remove(path);
        open();
        Book b;
        b.main = portfolio(QStringLiteral("Main"));
        b.other = portfolio(QStringLiteral("Other"));
        b.acme = stock(QStringLiteral("ACME"));
        b.first = buy(b.main, b.acme, day(2024, 1, 10), "100", "10");
        b.second = buy(b.main, b.acme, day(2024, 2, 1), "20", "11");
        b.sale = sell(b.main, b.acme, day(2024, 3, 1), "-40", "12");
        b.dividend = insert<RVIncomeTransaction>("IncomeTransaction");
        edit([&] {
            b.dividend->setPortfolio(b.main);
            b.dividend->setInstrument(b.acme);
            b.dividend->setAmount(dec("3"));
            b.dividend->setDate(day(2024, 3, 15));
        });
        replay(b);
        save();
        context->processPendingChanges();
        kit::UndoManager *undo = context->undoManager();
        undo->removeAllActions();
        const QString before = storeSnapshot(*context);
        ASSERT_EQ(storeSnapshotAt(path, RVStoreModel::current()).toStdString(), before.toStdString());

        undo->beginUndoGrouping();
        edit([&] { c.apply(b); });
        undo->endUndoGrouping();
        context->processPendingChanges();
        const QString after = storeSnapshot(*context);
        ASSERT_NE(after, before);
        expectState(after, c.name, "edit");
        for (int round = 0; round < 3; ++round) {
            ASSERT_TRUE(undo->canUndo());
            undo->undo();
            expectState(before, c.name, "undo");
            ASSERT_TRUE(undo->canRedo());
            undo->redo();
            expectState(after, c.name, "redo");
        }
    }
}

// Many transactions deleted at once, as the Transactions tab deletes a selection of many rows (the
// context then unlinks them in bulk), give the graph and the file that deleting them one by one
// gives; undo brings back exactly what was there and redo the deletion, any number of times, the
// store saved after each step (the transactions leave the context and come back).
TEST_F(ModelUndoRoundTrip, ManyDeletedAtOnceMatchOneByOneThroughUndoAndRedo)
{
    struct Case
    {
        const char *name;
        bool every; // else two of each three, the lists keeping the others
    };
    for (const Case c : {Case{"every transaction", true}, Case{"two of each three", false}}) {
        SCOPED_TRACE(c.name);
        context->close();
        QFile::remove(path);
        open();
        RVPortfolio *main = portfolio();
        RVManagedObject *acme = stock(QStringLiteral("ACME"));
        RVManagedObject *bolt = stock(QStringLiteral("BOLT"));
        std::vector<RVTransaction *> all;
        for (int i = 0; i < 48; ++i) {
            RVManagedObject *instrument = i % 2 ? bolt : acme;
            const kit::Date date = day(2024, 1 + i / 28, 1 + i % 28);
            edit([&] {
                if (i % 4 < 2)
                    all.push_back(buy(main, instrument, date, "10", "5", dec("1")));
                else
                    all.push_back(sell(main, instrument, date, "-4", "6"));
            });
        }
        save();
        context->processPendingChanges();
        kit::UndoManager *undo = context->undoManager();
        undo->removeAllActions();
        const QString before = storeSnapshot(*context);
        std::vector<RVTransaction *> doomed; // newest first, as the tab gives them
        for (int i = 47; i >= 0; --i)
            if (c.every || i % 3 != 0)
                doomed.push_back(all[std::size_t(i)]);

        undo->beginUndoGrouping();
        edit([&] {
            for (RVTransaction *t : doomed)
                t->deleteObject();
        });
        undo->endUndoGrouping();
        context->processPendingChanges();
        const QString oneByOne = storeSnapshot(*context);
        ASSERT_NE(oneByOne, before);
        expectState(oneByOne, c.name, "one by one");
        undo->undo();
        expectState(before, c.name, "one by one, undone");
        undo->removeAllActions();

        undo->beginUndoGrouping();
        edit([&] {
            RVTransactionEditScope scope(context.get(), QString());
            scope.deleteTransactions(doomed);
        });
        undo->endUndoGrouping();
        expectState(oneByOne, c.name, "at once");
        for (int round = 0; round < 3; ++round) {
            ASSERT_TRUE(undo->canUndo());
            undo->undo();
            expectState(before, c.name, "undo");
            ASSERT_TRUE(undo->canRedo());
            undo->redo();
            expectState(oneByOne, c.name, "redo");
        }
    }
}

// A portfolio of many transactions deleted (as the sidebar deletes it): its transactions go with it at
// once, leaving the graph and the file that deleting them one by one and then the portfolio leaves;
// undo brings the portfolio back with every transaction and redo deletes it again, any number of
// times, the store saved after each step.
TEST_F(ModelUndoRoundTrip, APortfolioOfManyTransactionsDeletedMatchesOneByOneThroughUndoAndRedo)
{
    RVPortfolio *main = portfolio();
    RVPortfolio *other = portfolio(QStringLiteral("Other"));
    RVManagedObject *acme = stock(QStringLiteral("ACME"));
    RVManagedObject *bolt = stock(QStringLiteral("BOLT"));
    std::vector<RVTransaction *> all;
    for (int i = 0; i < 48; ++i) {
        RVManagedObject *instrument = i % 2 ? bolt : acme;
        const kit::Date date = day(2024, 1 + i / 28, 1 + i % 28);
        edit([&] {
            if (i % 4 < 2)
                all.push_back(buy(main, instrument, date, "10", "5", dec("1")));
            else
                all.push_back(sell(main, instrument, date, "-4", "6"));
        });
    }
    // The instruments keep transactions of another portfolio: their lists lose only the deleted.
    edit([&] { buy(other, acme, day(2024, 1, 3), "7", "5"); });
    save();
    context->processPendingChanges();
    kit::UndoManager *undo = context->undoManager();
    undo->removeAllActions();
    const QString before = storeSnapshot(*context);

    undo->beginUndoGrouping();
    edit([&] {
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            (*it)->deleteObject();
    });
    main->deleteObject();
    undo->endUndoGrouping();
    context->processPendingChanges();
    const QString oneByOne = storeSnapshot(*context);
    ASSERT_NE(oneByOne, before);
    expectState(oneByOne, "portfolio", "one by one");
    undo->undo();
    expectState(before, "portfolio", "one by one, undone");
    undo->removeAllActions();

    undo->beginUndoGrouping();
    main->deleteObject();
    undo->endUndoGrouping();
    EXPECT_TRUE(main->isDeleted());
    expectState(oneByOne, "portfolio", "at once");
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(undo->canUndo());
        undo->undo();
        expectState(before, "portfolio", "undo");
        EXPECT_EQ(main->transactions().size(), all.size());
        ASSERT_TRUE(undo->canRedo());
        undo->redo();
        expectState(oneByOne, "portfolio", "redo");
    }
}

} // namespace
