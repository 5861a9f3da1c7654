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

class PortfolioOperationsTest : public modeltest::ModelTest
{
protected:
    // A folder holding a portfolio with two buys and a sale naming the second buy's lot.
    void SetUp() override
    {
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
            sale->setSpecificLots({{second, dec("30")}});
        }
        main->buildPositions();
        context->undoManager()->removeAllActions();
    }

    static QString summary(RVPortfolio *p)
    {
        p->buildPositions();
        return describe(
                   *p->openLotsForInstrument(p->transactions().front()->instrument(), kit::Date::distantFuture())) +
            QStringLiteral(" | realized ") + describe(p->closedLots()) + QStringLiteral(" | gain ") +
            p->totalRealizedGain().value_or(kit::Decimal()).toString();
    }

    RVPortfolioFolder *folder = nullptr;
    RVPortfolio *main = nullptr;
    RVManagedObject *acme = nullptr;
};

TEST_F(PortfolioOperationsTest, ADuplicatedTreeHasTheLotsAndChoicesOfTheOriginal)
{
    const QString original = summary(main);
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

} // namespace
