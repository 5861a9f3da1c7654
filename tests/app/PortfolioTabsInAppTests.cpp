// The Transactions and Realized tabs in the running application, on the main document: a double
// click opens the transaction's sheet, "Reveal in Library" of a row's menu selects the instrument's
// library kind in the main window, and Delete asks on the tab's window and replays the lots.

#include "AppLauncher.h"
#include "EventLoopHelpers.h"

#include "app/RVAppDelegate.h"
#include "model/RVDocument.h"
#include "app/RVMainWindowController.h"

#include "portfolio/tabs/RVRealizedTabController.h"
#include "portfolio/tabs/RVTransactionsTabController.h"

#include "model/RVLot.h"
#include "model/RVPortfolio.h"
#include "model/RVTransactions.h"

#include "kit/KeyValueCoding.h"
#include "kit/ManagedObjectContext.h"
#include "kit/ui/ActionRouter.h"
#include "kit/UndoManager.h"
#include "kit/ui/Alert.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QMenu>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// The tests show tab controllers in a plain window of their own and watch that window, the
// portfolio's lots and the application's main window. The fixture fills the main document with a
// deposit, a purchase of 100 and a sale of 40, so the Transactions tab lists three rows, the
// Realized tab one, and 60 stay open in one lot. Both tabs work on the same portfolio, so a
// deletion in one must show in the other. Tabs are cleaned up and the window closed before the
// application quits.
kit::Date noonOf(int month, int dayOfMonth)
{
    return kit::Date::fromQDateTime(QDateTime(QDate(2024, month, dayOfMonth), QTime(12, 0), Qt::UTC));
}

class PortfolioTabsInApp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(app.launch(), -1);
        kit::ManagedObjectContext *context = app.delegate()->managedObjectContext();
        // The returned reference ends with this statement, so the plain pointer is good for as
        // long as the context holds the object.
        portfolio =
            RVPortfolio::portfolioWithCurrency(QStringLiteral("USD"), QStringLiteral("Brokerage"), context).get();
        kit::Ref<kit::ManagedObject> object = context->insertNewObject(u"Stock");
        object->setValue(u"symbol", kit::Value("ACME"));
        object->setValue(u"name", kit::Value("ACME Corp"));
        object->setValue(u"currency", kit::Value("USD"));
        stock = dynamic_cast<RVManagedObject *>(object.get());
        // The deposit comes before the trades: 5000 in, 2000 out for 100 at 20, then 1000 in for
        // 40 at 25, which leaves 4000 in cash.
        auto *deposit = dynamic_cast<RVCashTransaction *>(context->insertNewObject(u"CashTransaction").get());
        deposit->setAmount(kit::Decimal(5000));
        deposit->setDate(noonOf(1, 2));
        deposit->setPortfolio(portfolio);
        RVOpeningTransaction::openingTransactionWithPortfolio(portfolio, stock, kit::Decimal(100), kit::Decimal(20),
                                                              std::nullopt, std::nullopt, noonOf(1, 5), false, nullptr,
                                                              QString());
        // A sale carries a negative quantity: -40 against the 100 bought closes 40 and leaves 60
        // open.
        RVClosingTransaction::closingTransactionWithPortfolio(portfolio, stock, kit::Decimal(-40), kit::Decimal(25),
                                                              std::nullopt, std::nullopt, noonOf(3, 4), 0, false,
                                                              QString());
        // The replay starts at the distant past so that it takes in both the purchase and the
        // sale.
        portfolio->updateLotsForInstrument(stock, kit::Date::distantPast());
        context->processPendingChanges();
        rvtest::InProcessApp::passes(3);
        window.resize(900, 420);
        // A layout constructed with a widget installs itself there; show() adds the tab views to
        // it.
        new QVBoxLayout(&window);
    }
    void TearDown() override
    {
        // The tabs let go while their window and the document still exist; the passes after
        // closing let pending events run before the application quits.
        for (auto &tab : tabs)
            tab->cleanUp();
        window.close();
        rvtest::InProcessApp::passes(3);
        app.quit();
    }
    // The tab gets its portfolio and configuration before it is activated, and its view joins the
    // window last. The reference kept in tabs makes the returned plain pointer good until the
    // fixture goes. A second call adds its view to the same window.
    template <typename Tab>
    Tab *show()
    {
        auto tab = kit::make<Tab>();
        tabs.emplace_back(tab.get());
        tab->setRepresentedObject(kit::Value(kit::Ref<kit::Object>(portfolio)));
        tab->setConfiguration(std::nullopt);
        tab->setActive(true);
        window.layout()->addWidget(tab->view());
        window.show();
        // Clicks need the geometry of a window that is really shown. This is an EXPECT because a
        // fatal assertion can't be used in a function that returns a value.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        return tab.get();
    }
    // Compares the type's text in listed order and returns the first match, which callers use as
    // the table row, or -1 if there is none.
    int rowOf(RVTableTabController &tab, const QString &type)
    {
        for (std::size_t row = 0; row < tab.listedObjects().size(); ++row)
            if (kit::valueForKey(tab.listedObjects()[row], u"type").toString() == type)
                return int(row);
        return -1;
    }
    // Matches the action's name, so the item's title and place in the menu don't matter; null if
    // no item has it.
    QAction *itemOf(QMenu *menu, const char *action)
    {
        for (QAction *item : menu->actions())
            if (kit::action(item) == QLatin1String(action))
                return item;
        return nullptr;
    }
    // Alerts are dialogs too and are passed over, so a question on screen isn't taken for a
    // transaction's sheet. Hidden dialogs are skipped because a closed one may still exist.
    QDialog *shownSheet()
    {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *dialog = qobject_cast<QDialog *>(widget);
                dialog && dialog->isVisible() && !qobject_cast<kit::Alert *>(dialog))
                return dialog;
        for (QDialog *dialog : window.findChildren<QDialog *>())
            if (dialog->isVisible() && !qobject_cast<kit::Alert *>(dialog))
                return dialog;
        return nullptr;
    }

    // Members are destroyed in reverse order: the tab references go before the window, and the
    // application goes last.
    rvtest::InProcessApp app;
    QWidget window;
    std::vector<kit::Ref<RVTableTabController>> tabs;
    RVPortfolio *portfolio = nullptr;
    RVManagedObject *stock = nullptr;
};

TEST_F(PortfolioTabsInApp, DoubleClickOpensTheSheetOfTheTransaction)
{
    auto *tab = show<RVTransactionsTabController>();
    ASSERT_EQ(tab->listedObjects().size(), 3u);
    RVSummarizingTableView *table = tab->tableView();
    const int row = rowOf(*tab, QStringLiteral("Purchase"));
    ASSERT_GE(row, 0);
    // visualRect gives viewport coordinates, so the clicks go to the viewport and not to the table
    // itself.
    const QRect cell = table->visualRect(table->model()->index(row, 2));
    // A real double click begins with a plain click, so one is sent first.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QDialog *sheet = nullptr;
    // The condition stores the dialog it finds, so the pointer used below is the one from the poll
    // that succeeded.
    ASSERT_TRUE(rvtest::waitUntil([&] { return (sheet = shownSheet()) != nullptr; }, 5000));
    // Rejecting ends the sheet without accepting an edit, before the teardown closes its window.
    sheet->reject();
    rvtest::InProcessApp::passes(3);
}

TEST_F(PortfolioTabsInApp, RevealInLibrarySelectsTheInstrumentsKind)
{
    // The list is built before the loop starts, so both tabs are in the window during both rounds.
    for (RVTableTabController *tab : std::initializer_list<RVTableTabController *>{show<RVTransactionsTabController>(),
                                                                                   show<RVRealizedTabController>()}) {
        SCOPED_TRACE(tab->title().toStdString());
        // Each round first moves the main window to the funds. Otherwise the second would start at
        // "stocks", where the first ended, and pass even if the menu item did nothing.
        for (int row = 0; row < app.controller()->numberOfRows(); ++row)
            if (app.controller()->identifierOfRow(row) == QStringLiteral("funds"))
                app.controller()->selectRow(row);
        rvtest::InProcessApp::passes(2);
        ASSERT_NE(app.controller()->selectedSourceListItem(), QStringLiteral("stocks"));
        // Where no row has this type, rowOf gives -1 and the maximum turns it into row 0.
        const int row = std::max(0, rowOf(*tab, QStringLiteral("Purchase")));
        QMenu *menu = tab->tableViewMenuForRow(*tab->tableView(), row, 1);
        QAction *reveal = itemOf(menu, "revealInLibrary:");
        ASSERT_TRUE(reveal);
        reveal->trigger();
        rvtest::InProcessApp::passes(2);
        EXPECT_EQ(app.controller()->selectedSourceListItem(), QStringLiteral("stocks"));
    }
}

TEST_F(PortfolioTabsInApp, DeleteAsksThenReplaysTheLots)
{
    auto *tab = show<RVTransactionsTabController>();
    auto *realized = show<RVRealizedTabController>();
    ASSERT_EQ(realized->listedObjects().size(), 1u);
    const int sale = rowOf(*tab, QStringLiteral("Sell"));
    ASSERT_GE(sale, 0);
    // The selection is set through the array controller, while the key goes to the table, which
    // needs the focus.
    tab->arrayController()->setSelectionIndex(sale);
    tab->tableView()->setFocus();
    // This test deletes with Backspace and the next one with Delete, so both keys are covered.
    QTest::keyClick(tab->tableView(), Qt::Key_Backspace);
    kit::Alert *alert = nullptr;
    // The alert is searched for under the test window, so one put on the main window would not be
    // found.
    ASSERT_TRUE(rvtest::waitUntil([&] {
        alert = window.findChild<kit::Alert *>(QStringLiteral("deleteTransactionsAlert"));
        return alert && alert->isVisible();
    }));
    for (QAbstractButton *button : alert->buttons())
        if (button->text() == QStringLiteral("OK"))
            QTest::mouseClick(button, Qt::LeftButton);
    rvtest::InProcessApp::passes(5);
    // The deposit and the purchase remain, and without the sale there is no realized lot.
    EXPECT_EQ(tab->listedObjects().size(), 2u);
    EXPECT_TRUE(realized->listedObjects().empty());
    // The 40 sold must return to the purchase's own lot: one lot of 100, not one of 60 beside one
    // of 40.
    const auto lots = portfolio->openLotsForInstrument(stock);
    ASSERT_TRUE(lots);
    ASSERT_EQ(lots->size(), 1u);
    EXPECT_EQ(lots->front()->quantity(), kit::Decimal(100));
    // The document saves the change at the next pass.
    EXPECT_TRUE(rvtest::waitUntil([&] { return !app.delegate()->mainDocument()->needsSaving(); }));
}

// Every row selected with the keyboard and deleted with the Delete key: the tab and the realized
// lots are empty, the totals are nothing, the document saves it, and one undo brings every
// transaction back with its lots.
TEST_F(PortfolioTabsInApp, DeletingEveryRowEmptiesTheTabAndUndoBringsItBack)
{
    auto *tab = show<RVTransactionsTabController>();
    auto *realized = show<RVRealizedTabController>();
    ASSERT_EQ(tab->listedObjects().size(), 3u);
    ASSERT_EQ(realized->listedObjects().size(), 1u);
    // Finds the column by its identifier, so the column order doesn't matter. A missing cell gives
    // a readable text in place of reading through an empty result.
    const auto total = [&](const char *column) {
        const auto cell = tab->tableView()->preparedCellForSummaryRowAtColumn(
            tab->columnOfIdentifier(QString::fromLatin1(column)), 0);
        return cell ? cell->text : QStringLiteral("<none>");
    };
    // Kept as displayed text: it must differ once the rows are gone and be the same again after
    // the undo.
    const QString amountBefore = total("amount");
    tab->tableView()->setFocus();
    QTest::keyClick(tab->tableView(), Qt::Key_A, Qt::ControlModifier);
    // Delete acts on the selection, so the key waits until all three rows are in it.
    ASSERT_TRUE(rvtest::waitUntil([&] { return tab->arrayController()->selectionIndexes().count() == 3; }));
    QTest::keyClick(tab->tableView(), Qt::Key_Delete);
    kit::Alert *alert = nullptr;
    ASSERT_TRUE(rvtest::waitUntil([&] {
        alert = window.findChild<kit::Alert *>(QStringLiteral("deleteTransactionsAlert"));
        return alert && alert->isVisible();
    }));
    EXPECT_EQ(alert->text(), QStringLiteral("Delete the selected transactions?"));
    for (QAbstractButton *button : alert->buttons())
        if (button->text() == QStringLiteral("OK"))
            QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(rvtest::waitUntil([&] { return tab->listedObjects().empty(); }));
    EXPECT_TRUE(realized->listedObjects().empty());
    EXPECT_TRUE(portfolio->transactions().empty());
    // Having no open lots gives a result that tests false, which is why the other checks test it
    // before they read the first lot.
    EXPECT_FALSE(portfolio->openLotsForInstrument(stock));
    EXPECT_TRUE(portfolio->closedLots().empty());
    EXPECT_EQ(total("date"), QStringLiteral("Total"));
    EXPECT_NE(total("amount"), amountBefore);
    EXPECT_EQ(total("amount").remove(u'$').toDouble(), 0.0) << total("amount").toStdString();
    RVDocument *document = app.delegate()->mainDocument();
    // The undo starts only after the deletion has been saved, so it also shows that saving keeps
    // the undo step.
    EXPECT_TRUE(
        rvtest::waitUntil([&] { return !document->needsSaving() && !document->managedObjectContext()->hasChanges(); }));

    kit::UndoManager *undo = document->undoManager();
    ASSERT_TRUE(undo->canUndo());
    EXPECT_EQ(undo->undoActionName(), QStringLiteral("Delete Transactions"));
    undo->undo();
    ASSERT_TRUE(rvtest::waitUntil([&] { return tab->listedObjects().size() == 3u; }));
    EXPECT_EQ(total("amount"), amountBefore);
    // The two tabs may catch up at different passes, so the realized row gets its own wait.
    ASSERT_TRUE(rvtest::waitUntil([&] { return realized->listedObjects().size() == 1u; }));
    const auto lots = portfolio->openLotsForInstrument(stock);
    ASSERT_TRUE(lots);
    ASSERT_EQ(lots->size(), 1u);
    // The sale is matched with the purchase again: 100 less 40 leaves 60 open, and one closed lot
    // is back.
    EXPECT_EQ(lots->front()->quantity(), kit::Decimal(60));
    EXPECT_EQ(portfolio->closedLots().size(), 1u);
}

} // namespace
