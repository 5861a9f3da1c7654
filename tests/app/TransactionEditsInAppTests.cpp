// Edits of transactions in the running application, in the main window's Transactions tab: a changed
// date moves its row at once, a deletion can be undone and redone with the keys right away under the
// action's name, and the sheets refuse a negative amount of money received with a message in the sheet.
// The portfolio's tabs name the periods and the kinds of transaction alike.

#include "AppLauncher.h"
#include "EventLoopHelpers.h"

#include "app/RVAppDelegate.h"
#include "app/RVMainWindowController.h"

#include "portfolio/RVPortfolioContentViewController.h"
#include "portfolio/tabs/RVTransactionsTabController.h"

#include "gui/RVFormatterController.h"
#include "gui/RVSheetController.h"

#include "model/RVPortfolio.h"
#include "model/RVTransactions.h"

#include "kit/KeyValueCoding.h"
#include "kit/ManagedObjectContext.h"
#include "kit/UndoManager.h"
#include "kit/ui/Alert.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using PV = RVPortfolioContentViewController;

// Noon local time of a day in 2024, so noonOf(3, 7) is 7 March at 12:00. Midday stands far enough
// from midnight that a shift of an hour cannot change the calendar day. Tests look rows up by
// exact equality with these values, so records and expectations must both come from here.
kit::Date noonOf(int month, int dayOfMonth)
{
    return kit::Date::fromQDateTime(QDateTime(QDate(2024, month, dayOfMonth), QTime(12, 0)));
}

// Every test gets its own launched application and the same four transactions: a deposit on 2
// January and openings on 5 January, 6 February and 7 March. The dates differ, so a date is enough
// to find a row.
class TransactionEditsInApp : public ::testing::Test
{
protected:
    // The records are made before the portfolio is shown. A fatal failure here makes GoogleTest
    // skip the test body but still run TearDown, so the tests can use the pointers below without
    // checking them again.
    void SetUp() override
    {
        ASSERT_EQ(app.launch(), -1);
        context = app.delegate()->managedObjectContext();
        // Only the bare pointer is kept. The returned reference ends with this statement, so later
        // use counts on the portfolio being held elsewhere.
        portfolio =
            RVPortfolio::portfolioWithCurrency(QStringLiteral("USD"), QStringLiteral("Brokerage"), context).get();
        kit::Ref<kit::ManagedObject> object = context->insertNewObject(u"Stock");
        object->setValue(u"symbol", kit::Value("ACME"));
        object->setValue(u"name", kit::Value("ACME Corp"));
        object->setValue(u"currency", kit::Value("USD"));
        stock = dynamic_cast<RVManagedObject *>(object.get());
        auto *deposit = dynamic_cast<RVCashTransaction *>(context->insertNewObject(u"CashTransaction").get());
        deposit->setAmount(kit::Decimal(5000));
        deposit->setDate(noonOf(1, 2));
        deposit->setPortfolio(portfolio);
        // Three openings of 10 each make the 30 that the undo test starts from.
        for (const auto &[month, day] : {std::pair(1, 5), std::pair(2, 6), std::pair(3, 7)})
            RVOpeningTransaction::openingTransactionWithPortfolio(portfolio, stock, kit::Decimal(10), kit::Decimal(20),
                                                                  std::nullopt, std::nullopt, noonOf(month, day), false,
                                                                  nullptr, QString());
        // Starting from the distant past takes in all three openings, whatever their dates.
        portfolio->updateLotsForInstrument(stock, kit::Date::distantPast());
        context->processPendingChanges();
        // Emptied only after the pending changes are processed, so that the records made above
        // leave nothing to undo. The undo test needs this: after its one undo it expects the Undo
        // item to be disabled.
        context->undoManager()->removeAllActions();
        app.passes(5);

        view = app.showPortfolio(portfolio);
        ASSERT_NE(view, nullptr);
        app.controller()->sourceListView()->setFocus();
        app.passes(2);
        app.pressKeys(QKeySequence(Qt::CTRL | Qt::Key_4));
        app.passes(5);
        ASSERT_EQ(view->selectedTabIndex(), PV::TransactionsTab);
        tab = dynamic_cast<RVTransactionsTabController *>(view->currentTabViewItemController());
        ASSERT_NE(tab, nullptr);
        // The deposit and the three openings. The counts of 3 and 4 in the undo test build on this
        // number.
        ASSERT_EQ(tab->listedObjects().size(), 4u);
    }
    void TearDown() override { app.quit(); }

    // Reads the dates in the order the tab lists them and does not sort them, so the result can be
    // used to check the order itself.
    std::vector<kit::Date> listedDates() const
    {
        std::vector<kit::Date> dates;
        for (const kit::Value &row : tab->listedObjects())
            dates.push_back(kit::valueForKey(row, u"date").toDate());
        return dates;
    }
    // Gives the position in the listed objects, or -1 when no row has exactly this date. The
    // position is also used as the table's row, which holds as long as the table shows the objects
    // in the listed order.
    int rowOfDate(const kit::Date &date) const
    {
        const std::vector<kit::Date> dates = listedDates();
        const auto it = std::find(dates.begin(), dates.end(), date);
        return it == dates.end() ? -1 : int(it - dates.begin());
    }
    // Clicks the row's cell as the user does and gives the table the keys.
    void clickRow(int row)
    {
        RVSummarizingTableView *table = tab->tableView();
        // The rectangle is in the viewport's coordinates, which is why the click below goes to the
        // viewport and not to the table. The row must exist, since an invalid index has no cell to
        // click.
        const QRect cell = table->visualRect(table->model()->index(row, 3));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        table->setFocus(Qt::MouseFocusReason);
        app.passes(2);
    }
    // Hidden sheets are passed over, so a sheet closed earlier is not taken for the new one. Gives
    // null while none is visible, which lets callers poll it until the sheet opens.
    RVSheetWindow *shownSheet() const
    {
        for (RVSheetWindow *candidate : app.window()->findChildren<RVSheetWindow *>())
            if (candidate->isVisible())
                return candidate;
        return nullptr;
    }
    // Replaces a field's text through key events, as typing does. The assertion leaves only this
    // helper: a missing field fails the test, but the caller goes on.
    void retype(QWidget *window, const char *field, const QString &text)
    {
        auto *edit = window->findChild<QLineEdit *>(QString::fromLatin1(field));
        ASSERT_NE(edit, nullptr) << field;
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
        // Leaving the field ends the editing, so the new text is committed before a button is
        // clicked.
        QTest::keyClick(edit, Qt::Key_Tab);
    }

    rvtest::InProcessApp app;
    // Set in SetUp and not owned by the fixture. They are for use only until TearDown quits the
    // application.
    kit::ManagedObjectContext *context = nullptr;
    RVPortfolio *portfolio = nullptr;
    RVManagedObject *stock = nullptr;
    RVPortfolioContentViewController *view = nullptr;
    RVTransactionsTabController *tab = nullptr;
};

TEST_F(TransactionEditsInApp, AnEditedDateMovesItsRowAtOnce)
{
    // Newest first.
    EXPECT_EQ(listedDates(), (std::vector<kit::Date>{noonOf(3, 7), noonOf(2, 6), noonOf(1, 5), noonOf(1, 2)}));
    const int row = rowOfDate(noonOf(1, 5));
    // Newest first puts 7 March at 0, 6 February at 1, 5 January at 2 and the deposit at 3.
    ASSERT_EQ(row, 2);
    clickRow(row);
    QTest::mouseDClick(tab->tableView()->viewport(), Qt::LeftButton, {},
                       tab->tableView()->visualRect(tab->tableView()->model()->index(row, 3)).center());
    RVSheetWindow *sheet = nullptr;
    // The condition also stores the sheet it finds, so the pointer is set once the wait succeeds.
    ASSERT_TRUE(rvtest::waitUntil([&] { return (sheet = shownSheet()) != nullptr; }));
    auto *date = sheet->findChild<QLineEdit *>(QStringLiteral("date"));
    ASSERT_NE(date, nullptr);
    // A day after the newest, typed as the field shows dates.
    const QString later = RVFormatterController::sharedInstance()
                              .dateFormatter()
                              ->stringForObjectValue(kit::Value(noonOf(4, 9)))
                              .value_or(QString());
    // Without a formatted date the helper would merely clear the field, and the test would check
    // something else.
    ASSERT_FALSE(later.isEmpty());
    retype(sheet, "date", later);
    QTest::mouseClick(sheet->findChild<QPushButton *>(QStringLiteral("okButton")), Qt::LeftButton);
    ASSERT_TRUE(rvtest::waitUntil([&] { return !sheet->isVisible(); }));
    app.passes(3);
    const std::vector<kit::Date> dates = listedDates();
    ASSERT_EQ(dates.size(), 4u);
    // Compares the calendar day only, because the date went through the field's text and its time
    // of day need not still be noon.
    EXPECT_EQ(dates[0].toQDateTime().toLocalTime().date(), QDate(2024, 4, 9)) << "the edited row comes first";
    EXPECT_TRUE(std::is_sorted(dates.begin(), dates.end(), std::greater<>())) << "newest first";
    EXPECT_EQ(view->selectedTabIndex(), PV::TransactionsTab) << "without leaving the tab";
    // The selection stays on the edited transaction.
    ASSERT_EQ(tab->selectedObjects().size(), 1u);
    // The selection has followed the transaction from row 2 to row 0.
    EXPECT_EQ(tab->arrayController()->selectionIndex(), 0);
}

TEST_F(TransactionEditsInApp, UndoAndRedoOfADeletionWorkAtOnceUnderTheActionsName)
{
    QAction *undo = app.menuItem(QStringLiteral("undo:"));
    QAction *redo = app.menuItem(QStringLiteral("redo:"));
    ASSERT_TRUE(undo && redo);
    clickRow(rowOfDate(noonOf(2, 6)));
    QTest::keyClick(tab->tableView(), Qt::Key_Delete);
    kit::Alert *alert = nullptr;
    ASSERT_TRUE(rvtest::waitUntil([&] {
        alert = app.window()->findChild<kit::Alert *>(QStringLiteral("deleteTransactionsAlert"));
        return alert && alert->isVisible();
    }));
    // If no button reads OK, nothing is clicked and the wait below fails.
    for (QAbstractButton *button : alert->buttons())
        if (button->text() == QStringLiteral("OK"))
            QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(rvtest::waitUntil([&] { return tab->listedObjects().size() == 3u; }));
    // 30 less the deleted 10. The distant future counts every transaction.
    EXPECT_EQ(portfolio->longQuantityForInstrument(stock, kit::Date::distantFuture()), kit::Decimal(20));

    // No menu is opened: the items are up to date by themselves.
    EXPECT_TRUE(rvtest::waitUntil([&] { return undo->isEnabled(); })) << "Undo after the deletion";
    EXPECT_EQ(undo->text(), QStringLiteral("Undo Delete Transaction"));
    EXPECT_FALSE(redo->isEnabled());
    app.pressKeys(QKeySequence(Qt::CTRL | Qt::Key_Z));
    ASSERT_TRUE(rvtest::waitUntil([&] { return tab->listedObjects().size() == 4u; })) << "Ctrl+Z brings it back";
    EXPECT_EQ(portfolio->longQuantityForInstrument(stock, kit::Date::distantFuture()), kit::Decimal(30));
    EXPECT_TRUE(rvtest::waitUntil([&] { return redo->isEnabled(); }));
    EXPECT_EQ(redo->text(), QStringLiteral("Redo Delete Transaction"));
    // The deletion was the only action in the history, so undoing it leaves nothing further to
    // undo.
    EXPECT_FALSE(undo->isEnabled());

    app.pressKeys(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    ASSERT_TRUE(rvtest::waitUntil([&] { return tab->listedObjects().size() == 3u; })) << "and Redo takes it away again";
    // Both items are awaited in one condition, since redoing turns one on and the other off.
    EXPECT_TRUE(rvtest::waitUntil([&] { return undo->isEnabled() && !redo->isEnabled(); }));
    EXPECT_EQ(undo->text(), QStringLiteral("Undo Delete Transaction"));
}

TEST_F(TransactionEditsInApp, SheetsOfMoneyReceivedRefuseANegativeAmountInTheSheet)
{
    struct Case
    {
        const char *what;
        const char *action;
    };
    const Case cases[] = {
        {"account income", "accountIncomeSheet:"},
        {"deposit", "depositSheet:"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = tab->listedObjects().size();
        ASSERT_TRUE(app.isEnabled(QString::fromLatin1(c.action)));
        app.menuItem(QString::fromLatin1(c.action))->trigger();
        RVSheetWindow *sheet = nullptr;
        ASSERT_TRUE(rvtest::waitUntil([&] { return (sheet = shownSheet()) != nullptr; }));
        retype(sheet, "amount", QStringLiteral("-10"));
        QTest::mouseClick(sheet->findChild<QPushButton *>(QStringLiteral("okButton")), Qt::LeftButton);
        // A fixed number of passes, not a wait for a condition, because the expected result is
        // that the sheet does not close.
        app.passes(3);
        EXPECT_TRUE(sheet->isVisible()) << "the sheet stays open";
        kit::Alert *message = nullptr;
        for (kit::Alert *alert : sheet->findChildren<kit::Alert *>())
            if (alert->isVisible())
                message = alert;
        ASSERT_NE(message, nullptr) << "a message in the sheet";
        EXPECT_EQ(message->messageText(), QStringLiteral("The amount must be a number of zero or more."));
        // A property that was never set reads as false, so this passes only if the field was
        // really marked.
        EXPECT_TRUE(sheet->findChild<QLineEdit *>(QStringLiteral("amount"))->property("invalid").toBool());
        message->close();
        QTest::mouseClick(sheet->findChild<QPushButton *>(QStringLiteral("cancelButton")), Qt::LeftButton);
        // The sheet must be gone before the next case, or shownSheet() would find this one again.
        ASSERT_TRUE(rvtest::waitUntil([&] { return !sheet->isVisible(); }));
        app.passes(3);
        EXPECT_EQ(tab->listedObjects().size(), before) << "nothing recorded";
    }
}

TEST_F(TransactionEditsInApp, EveryTabNamesThePeriodsAndTheKindsAlike)
{
    const QStringList periods{"All", "Year to Date", "Month to Date", "Previous Year", "Previous Month"};
    for (int index : {PV::RealizedTab, PV::TransactionsTab, PV::ReportsTab, PV::ChartsTab}) {
        SCOPED_TRACE(index);
        app.controller()->sourceListView()->setFocus();
        app.passes(2);
        // The tab's index picks the digit key: Transactions is opened with 4, so its index is 3
        // and Key_1 + 3 gives Key_4.
        app.pressKeys(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + index)));
        app.passes(5);
        ASSERT_EQ(view->selectedTabIndex(), index);
        QComboBox *popUp = nullptr;
        for (QComboBox *candidate :
             view->currentTabViewItemController()->view()->findChildren<QComboBox *>(QStringLiteral("dateRange")))
            popUp = candidate;
        ASSERT_NE(popUp, nullptr);
        QStringList shown;
        // Only the first five entries are compared, so a tab may offer more after them. With fewer
        // than five, the shorter list fails the comparison.
        for (int i = 0; i < std::min(popUp->count(), 5); ++i)
            shown << popUp->itemText(i);
        EXPECT_EQ(shown, periods);
    }
    // A transfer in and a transfer out read alike in the Transactions tab.
    RVOpeningTransaction::openingTransactionWithPortfolio(portfolio, stock, kit::Decimal(5), kit::Decimal(0),
                                                          std::nullopt, std::nullopt, noonOf(4, 1), true, nullptr,
                                                          QString());
    // Takes out on 2 April the same five that came in on 1 April. A closing carries its quantity
    // as a negative number.
    RVClosingTransaction::closingTransactionWithPortfolio(portfolio, stock, kit::Decimal(-5), kit::Decimal(0),
                                                          std::nullopt, std::nullopt, noonOf(4, 2), 0, true, QString());
    portfolio->updateLotsForInstrument(stock, kit::Date::distantPast());
    context->processPendingChanges();
    app.controller()->sourceListView()->setFocus();
    app.passes(2);
    // The loop ended on the Charts tab, so the Transactions tab is shown again before its rows are
    // read.
    app.pressKeys(QKeySequence(Qt::CTRL | Qt::Key_4));
    app.passes(5);
    QStringList types;
    for (const kit::Value &row : tab->listedObjects())
        types << kit::valueForKey(row, u"type").toString();
    EXPECT_TRUE(types.contains(QStringLiteral("Transfer In"))) << types.join(u',').toStdString();
    EXPECT_TRUE(types.contains(QStringLiteral("Transfer Out"))) << types.join(u',').toStdString();
}

} // namespace
