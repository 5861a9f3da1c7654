// The portfolio operations of the main window's commands: duplicating a folder tree (the copy's
// lots, specific-lot choices and realized lots are the original's) and rebuilding every portfolio
// (nothing changes and nothing can be undone).

#include "ModelFixture.h"

#include "model/RVPortfolioFolder.h"
#include "model/RVPosition.h"
#include "model/RVTransactionEditScope.h"

using kit::Ref;
using modeltest::day;
using modeltest::dec;
using modeltest::describe;

namespace {

// Every test starts from one folder tree and an empty undo history. SetUp builds the tree, and
// summary() turns a portfolio's lots and gain into one line of text, so a test takes that text
// before an operation and compares it afterwards. What the text cannot show, such as which
// portfolio a lot's purchase belongs to, the tests check on the objects themselves.
class PortfolioOperationsTest : public modeltest::ModelTest
{
protected:
    // A folder holding a portfolio with two buys and a sale naming the second buy's lot.
    void SetUp() override
    {
        // The base fixture goes first, since the lines below already use the context.
        ModelTest::SetUp();
        Ref<kit::ManagedObject> made = context->insertNewObject(u"PortfolioFolder");
        folder = dynamic_cast<RVPortfolioFolder *>(made.get());
        folder->setName(QStringLiteral("Folder"));
        folder->setCurrency(QStringLiteral("USD"));
        main = portfolio(QStringLiteral("Main"));
        main->setObject(u"parent", folder);
        acme = stock(QStringLiteral("ACME"));
        {
            RVTransactionEditScope scope(context.get(), QStringLiteral("Setup"));
            buy(main, acme, day(2024, 1, 2), "100", "10");
            RVOpeningTransaction *second = buy(main, acme, day(2024, 1, 3), "50", "20");
            RVClosingTransaction *sale = sell(main, acme, day(2024, 1, 4), "-30", "25", RVLotChain::ID);
            // The sale takes 30 of the second buy's 50 shares, so 20@20 stays open beside an
            // untouched 100@10.
            sale->setSpecificLots({{second, dec("30")}});
        }
        main->buildPositions();
        // Cleared last, so that canUndo() in a test reports only what that test did.
        context->undoManager()->removeAllActions();
    }

    // Needs a portfolio with at least one transaction and open lots to read: the open lots are
    // those of the first transaction's instrument only, while realized lots and gain cover the
    // whole portfolio. A missing gain reads as 0.
    static QString summary(RVPortfolio *p)
    {
        p->buildPositions();
        return describe(
                   *p->openLotsForInstrument(p->transactions().front()->instrument(), kit::Date::distantFuture())) +
            QStringLiteral(" | realized ") + describe(p->closedLots()) + QStringLiteral(" | gain ") +
            p->totalRealizedGain().value_or(kit::Decimal()).toString();
    }

    // Plain pointers: SetUp's Ref to the folder is gone when a test runs, so the context has to
    // keep these objects alive.
    RVPortfolioFolder *folder = nullptr;
    RVPortfolio *main = nullptr;
    RVManagedObject *acme = nullptr;
};

TEST_F(PortfolioOperationsTest, ADuplicatedTreeHasTheLotsAndChoicesOfTheOriginal)
{
    const QString original = summary(main);
    // 30 × (25 − 20) = 150. Closing the oldest lot instead would give 30 × (25 − 10) = 450 and
    // leave 70@10 50@20, so this text shows that the sale's choice was followed.
    EXPECT_EQ(original, QStringLiteral("100@10 20@20 | realized 30@20 | gain 150"));

    Ref<kit::ManagedObject> copy = RVPortfolio::duplicatePortfolioTree(folder);
    auto *copiedFolder = dynamic_cast<RVPortfolioFolder *>(copy.get());
    ASSERT_TRUE(copiedFolder);
    EXPECT_EQ(copiedFolder->object(u"parent"), folder->object(u"parent"));
    ASSERT_EQ(copiedFolder->contents().size(), 1u);
    auto *copied = dynamic_cast<RVPortfolio *>(copiedFolder->contents().front());
    ASSERT_TRUE(copied);
    EXPECT_NE(copied, main);
    EXPECT_EQ(copied->name(), QStringLiteral("Main"));
    EXPECT_EQ(summary(copied), original);
    EXPECT_EQ(summary(main), original) << "the original is untouched";

    // The copy's sale names the copy of the second buy, not the original.
    for (RVTransaction *t : copied->transactions())
        if (auto *sale = dynamic_cast<RVClosingTransaction *>(t)) {
            ASSERT_EQ(sale->specificLots().size(), 1u);
            // The summaries would match even if the choice still pointed into the original, hence
            // this check of the owner.
            EXPECT_EQ(sale->specificLots().front()->openingTransaction()->portfolio(), copied);
        }

    EXPECT_FALSE(RVPortfolio::duplicatePortfolioTree(acme)) << "an instrument is no portfolio";
}

TEST_F(PortfolioOperationsTest, RebuildingChangesNothingAndLeavesNothingToUndo)
{
    const QString before = summary(main);
    RVError error;
    EXPECT_TRUE(RVPortfolio::rebuildAllPortfolios(context.get(), &error));
    EXPECT_EQ(summary(main), before);
    EXPECT_FALSE(context->undoManager()->canUndo());
    EXPECT_TRUE(context->undoManager()->isUndoRegistrationEnabled());
}

// Rebuilding gives its caller a turn between instruments: an edit made there is the user's to undo,
// and Cancel stops the rebuild with every figure still whole.
TEST_F(PortfolioOperationsTest, RebuildingInTurnsHearsItsProgressAndStopsWhole)
{
    RVPortfolio *other = portfolio(QStringLiteral("Other"));
    RVManagedObject *bolt = stock(QStringLiteral("BOLT"));
    {
        RVTransactionEditScope scope(context.get(), QStringLiteral("Setup"));
        buy(other, acme, day(2024, 2, 1), "10", "11");
        buy(other, bolt, day(2024, 2, 2), "5", "30");
        // Realizes 2 × (35 − 30) = 10, so the second portfolio also has a gain to preserve.
        sell(other, bolt, day(2024, 2, 3), "-2", "35", RVLotChain::FIFO);
    }
    // Comes before the clearing, so that anything this registers for undo is removed too.
    context->processPendingChanges();
    context->undoManager()->removeAllActions();
    const QString mainBefore = summary(main);
    const QString otherBefore = summary(other);

    struct Case
    {
        const char *name;
        // Counted from 0, so -1 matches no call.
        int stopAtWord; // the word answered false; -1: none
    };
    for (const Case &c : {Case{"goes on", -1}, Case{"stopped at the first word", 0}, Case{"stopped later", 1}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::size_t, std::size_t>> heard;
        // Starts as true, so the case that goes on passes only if the rebuild itself writes false.
        bool stopped = true;
        RVError error;
        // A stop is not a failure: true is expected in all three cases, and only the flag tells
        // them apart.
        ASSERT_TRUE(RVPortfolio::rebuildAllPortfolios(
            context.get(), &error,
            [&](std::size_t replayed, std::size_t count) {
                heard.emplace_back(replayed, count);
                // The call just recorded has index size − 1: with stopAtWord 1, the second call
                // gives 2 − 1 = 1 and answers false.
                return int(heard.size()) - 1 != c.stopAtWord;
            },
            &stopped, 0));
        EXPECT_EQ(stopped, c.stopAtWord >= 0);
        ASSERT_FALSE(heard.empty());
        for (const auto &[replayed, count] : heard) {
            // Three transactions in each of the two portfolios.
            EXPECT_EQ(count, 6u);
            EXPECT_LE(replayed, count);
        }
        if (c.stopAtWord < 0)
            EXPECT_EQ(heard.back().first, 6u) << "the last word after the last instrument";
        else
            EXPECT_EQ(heard.size(), std::size_t(c.stopAtWord + 1)) << "nothing is heard after a stop";
        EXPECT_EQ(summary(main), mainBefore);
        EXPECT_EQ(summary(other), otherBefore);
        EXPECT_FALSE(context->undoManager()->canUndo());
        EXPECT_TRUE(context->undoManager()->isUndoRegistrationEnabled());
    }

    // What the caller does in its turn is an edit like any other.
    ASSERT_TRUE(RVPortfolio::rebuildAllPortfolios(
        context.get(), nullptr,
        [&](std::size_t, std::size_t) {
            // Renames once, however many turns there are; a second group would set the same name
            // again, and the single undo below would not reach the old one.
            if (other->name() == QStringLiteral("Other")) {
                RVTransactionEditScope scope(context.get(), QStringLiteral("Rename"));
                other->setName(QStringLiteral("Renamed"));
            }
            return true;
        },
        nullptr, 0));
    context->processPendingChanges();
    EXPECT_EQ(context->undoManager()->undoActionName(), QStringLiteral("Rename"));
    context->undoManager()->undo();
    EXPECT_EQ(other->name(), QStringLiteral("Other"));
    EXPECT_EQ(summary(other), otherBefore);
}

} // namespace
