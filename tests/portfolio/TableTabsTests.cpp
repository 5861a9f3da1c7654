// The Transactions and Realized tabs on their own, in a window: which rows a filter lists, the
// totals row, the status text, the context menu's choice of rows, deletion with its lot replay,
// dragging, and the configuration.

#include "../model/ModelFixture.h"

#include "EventLoopHelpers.h"
#include "ItemModelTester.h"
#include "TestEnvironment.h"

#include "portfolio/RVPortfolioInterface.h"
#include "portfolio/tabs/RVRealizedTabController.h"
#include "portfolio/tabs/RVTransactionsTabController.h"

#include "gui/RVFormatterController.h"
#include "model/RVLot.h"
#include "model/RVPortfolioFolder.h"

#include "kit/KeyValueCoding.h"
#include "kit/KeyValueObserving.h"
#include "kit/ArrayController.h"
#include "kit/SortDescriptor.h"
#include "kit/UserDefaults.h"
#include "kit/ui/ActionRouter.h"
#include "kit/ui/Alert.h"
#include "kit/ui/ObjectItemModel.h"
#include "kit/ui/ValueVariant.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QHeaderView>
#include <QTableView>
#include <QComboBox>
#include <QDateEdit>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <set>

using modeltest::day;
using modeltest::dec;

namespace {

// End of the day in UTC, the instant a custom range ends.
kit::Date endOf(int year, int month, int dayOfMonth)
{
    // The last millisecond of the day, so a range ending on March 1 still holds a sale made at
    // noon that day.
    return kit::Date::fromQDateTime(QDateTime(QDate(year, month, dayOfMonth), QTime(23, 59, 59, 999), Qt::UTC));
}
// Midnight in UTC, the instant a custom range begins. The fixture sets the local zone to UTC as
// well, so this equals what the tab makes of a day picked in its date fields.
kit::Date startOf(int year, int month, int dayOfMonth)
{
    return kit::Date::fromQDateTime(QDateTime(QDate(year, month, dayOfMonth), QTime(0, 0), Qt::UTC));
}

// Each test fills the portfolio through cash(), buy() and sell(), calls replay() so that lots and
// pending changes are settled, and then shows a tab with show(). Transactions get their ids in the
// order they are inserted, and many expected lists are written as those ids, so adding a row in
// the middle of a test renumbers what follows.
class TableTabsTest : public modeltest::ModelTest
{
protected:
    void SetUp() override
    {
        modeltest::ModelTest::SetUp();
        registerPortfolioInterface();
        RVFormatterController::registerUserDefaults();
        kit::UserDefaults::standard().setIntegerForKey(2, QStringLiteral("AmountMinimumFractionDigits"));
        // Year to date means January 1 to June 15, 2024 throughout these tests.
        kit::Date::setClock([] { return day(2024, 6, 15); });
        main = portfolio(QStringLiteral("Main"));
        acme = stock(QStringLiteral("ACME"));
        bolt = stock(QStringLiteral("BOLT"));
        window.resize(900, 500);
        new QVBoxLayout(&window);
    }
    void TearDown() override
    {
        // cleanUp() comes first and the events it leaves run next, all while the window, the model
        // and the fixed clock are still in place.
        for (auto &tab : tabs)
            tab->cleanUp();
        rvtest::runUntilIdle();
        kit::Date::setClock({});
    }
    // Returns the new transaction so that a test can change or delete it later. The portfolio is
    // set last, when the date and amount are already filled in.
    RVCashTransaction *cash(RVPortfolio *p, const kit::Date &date, const char *amount)
    {
        auto *transaction = insert<RVCashTransaction>("CashTransaction");
        transaction->setDate(date);
        transaction->setAmount(dec(amount));
        transaction->setPortfolio(p);
        return transaction;
    }
    // Rebuilds the lots of both stocks from the start of their history, whether or not this
    // portfolio trades them, and then processes the pending changes. Call it after adding trades
    // and before reading lots or showing a tab. It covers one portfolio, so a test with two calls
    // it twice.
    void replay(RVPortfolio *p)
    {
        for (RVManagedObject *instrument : {acme, bolt})
            p->updateLotsForInstrument(instrument, kit::Date::distantPast());
        context->processPendingChanges();
    }
    // Shows the tab in the window as the portfolio view does: object, configuration, active.
    template <typename Tab>
    Tab *show(RVAbstractPortfolio *shown, const std::optional<kit::Dictionary> &configuration = std::nullopt)
    {
        auto tab = kit::make<Tab>();
        tabs.emplace_back(tab.get());
        // The portfolio comes before the configuration, because a saved filter names an instrument
        // to be found again, and activation comes last.
        tab->setRepresentedObject(kit::Value(kit::Ref<kit::Object>(shown)));
        tab->setConfiguration(configuration);
        tab->setActive(true);
        window.layout()->addWidget(tab->view());
        // The tester watches the model from here on and fails the test on a broken rule. The
        // testers are the last member of the fixture, so they are destroyed before the tabs whose
        // models they watch.
        testers.push_back(std::make_unique<rvtest::ItemModelTester>(tab->itemModel()));
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        return tab.get();
    }
    // Sorted, so a comparison with these ids says which rows are listed and nothing about their
    // order. Objects that are not transactions are left out.
    static std::vector<qint32> ids(const kit::Array &objects)
    {
        std::vector<qint32> result;
        for (const kit::Value &object : objects)
            if (auto *transaction = object.toObject<RVTransaction>())
                result.push_back(transaction->id());
        std::sort(result.begin(), result.end());
        return result;
    }
    static QString summary(RVTableTabController &tab, const char *column)
    {
        const int index = tab.columnOfIdentifier(QString::fromLatin1(column));
        const auto cell = tab.tableView()->preparedCellForSummaryRowAtColumn(index, 0);
        return cell ? cell->text : QStringLiteral("<none>");
    }

    rvtest::ScopedEnv lcAll{"LC_ALL", "en_US.UTF-8"};
    rvtest::ScopedTimeZone zone{"UTC"};
    QWidget window;
    std::vector<kit::Ref<RVTableTabController>> tabs;
    RVPortfolio *main = nullptr;
    RVManagedObject *acme = nullptr;
    RVManagedObject *bolt = nullptr;
    // Watch the tabs' item models through every test.
    std::vector<std::unique_ptr<rvtest::ItemModelTester>> testers;
};

// ---- Which rows are listed ----

struct FilterCase
{
    const char *name;
    int range; // the date-range code
    // An empty end leaves the range open on that side.
    std::optional<kit::Date> from; // custom range only
    std::optional<kit::Date> to;
    bool acmeOnly;
    // In ascending order, as ids() returns them.
    std::vector<qint32> listed;
};

TEST_F(TableTabsTest, TransactionFiltersListTheRowsOfTheirPeriodAndInstrument)
{
    // 1 deposit 2023-12-31, 2 ACME buy 2024-01-01, 3 BOLT buy 2024-02-01, 4 ACME sell 2024-03-01 (noon),
    // 5 deposit 2024-03-02.
    cash(main, day(2023, 12, 31), "1000");
    // The last argument is the hour. This purchase is made at midnight, the very first instant of
    // the year, to show that year to date includes its start.
    buy(main, acme, day(2024, 1, 1, 0), "10", "10");
    buy(main, bolt, day(2024, 2, 1), "5", "20");
    sell(main, acme, day(2024, 3, 1), "-4", "12");
    cash(main, day(2024, 3, 2), "50");
    replay(main);
    auto *tab = show<RVTransactionsTabController>(main);

    // Rows 2 and 4 are ACME and row 3 is BOLT. For February 1 to March 31 with ACME chosen, the
    // period leaves 3, 4 and 5 and the instrument leaves 2 and 4, so row 4 alone meets both.
    const FilterCase cases[] = {
        {"all", 0, {}, {}, false, {1, 2, 3, 4, 5}},
        {"year to date starts at midnight of January 1", 1, {}, {}, false, {2, 3, 4, 5}},
        {"custom, both ends inclusive", 5, startOf(2024, 2, 1), endOf(2024, 3, 1), false, {3, 4}},
        {"custom with only an end keeps everything up to it", 5, {}, endOf(2024, 2, 1), false, {1, 2, 3}},
        {"custom with only a start", 5, startOf(2024, 3, 1), {}, false, {4, 5}},
        {"one instrument over all dates", 0, {}, {}, true, {2, 4}},
        {"one instrument and a period", 5, startOf(2024, 2, 1), endOf(2024, 3, 31), true, {4}},
    };
    for (const FilterCase &c : cases) {
        SCOPED_TRACE(c.name);
        tab->setFilterInstrument(c.acmeOnly ? acme : nullptr);
        tab->dateRangeController()->setDateRange(c.range);
        // The dates are set after the range, since choosing Custom takes over the dates of the
        // period before it. Both are written even when empty, so that no limit from the previous
        // case stays behind.
        if (c.range == RVDateRangeController::Custom) {
            tab->dateRangeController()->setFromDate(c.from);
            tab->dateRangeController()->setToDate(c.to);
        }
        EXPECT_EQ(ids(tab->listedObjects()), c.listed) << tab->filterPredicateFormat().toStdString();
        // The table's own model is asked as well, to show that it follows the tab's list.
        EXPECT_EQ(tab->tableView()->model()->rowCount(), int(c.listed.size()));
    }
}

// The tab's item model keeps Qt's rules for item models (its tester fails the test otherwise) as
// rows come, change, go, are sorted and are filtered, and it lists what the tab lists.
TEST_F(TableTabsTest, TheTransactionsModelKeepsTheItemModelRulesThroughEveryChange)
{
    cash(main, day(2024, 1, 2), "1000");
    buy(main, acme, day(2024, 1, 10), "10", "10");
    buy(main, bolt, day(2024, 2, 1), "5", "20");
    replay(main);
    auto *tab = show<RVTransactionsTabController>(main);
    QAbstractItemModel *model = tab->tableView()->model();
    // Filled in by the second step and used by later ones through the captured reference, so the
    // steps only work in the order given.
    RVCashTransaction *later = nullptr;
    const struct Step
    {
        const char *what;
        std::function<void()> change;
        // Ids in ascending order: the sorting step therefore expects the same list as the step
        // before, and what it tests is the tester's watch over the moves.
        std::vector<qint32> listed;
    } steps[] = {
        {"shown", [] {}, {1, 2, 3}},
        {"a new row", [&] { later = cash(main, day(2024, 3, 1), "50"); }, {1, 2, 3, 4}},
        {"sorted by amount",
         [&] { tab->arrayController()->setSortDescriptors({kit::SortDescriptor(QStringLiteral("amount"), false)}); },
         {1, 2, 3, 4}},
        {"a changed amount", [&] { later->setAmount(dec("5000")); }, {1, 2, 3, 4}},
        {"a changed date", [&] { later->setDate(day(2023, 12, 1)); }, {1, 2, 3, 4}},
        {"a deleted row", [&] { context->deleteObject(later); }, {1, 2, 3}},
        {"one instrument", [&] { tab->setFilterInstrument(acme); }, {2}},
        {"all again", [&] { tab->setFilterInstrument(nullptr); }, {1, 2, 3}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        // Changes to the model reach the tab once they are processed, and some of the view's work
        // may be waiting in the event queue, so both are run before anything is read.
        context->processPendingChanges();
        rvtest::runUntilIdle();
        EXPECT_EQ(ids(tab->listedObjects()), step.listed);
        // An ASSERT, because the loops below go by this row count.
        ASSERT_EQ(model->rowCount(), int(step.listed.size()));
        for (int row = 0; row < model->rowCount(); ++row)
            for (int column = 0; column < model->columnCount(); ++column)
                model->data(model->index(row, column)); // every cell read, and so followed
    }
}

TEST_F(TableTabsTest, PopUpsDriveTheFilter)
{
    buy(main, acme, day(2024, 1, 10), "10", "10");
    buy(main, bolt, day(2023, 2, 1), "5", "20");
    replay(main);
    auto *tab = show<RVTransactionsTabController>(main);
    QComboBox *instruments = tab->instrumentPopUp();
    ASSERT_EQ(instruments->count(), 3); // All Instruments, ACME Inc., BOLT Inc.
    EXPECT_EQ(instruments->itemText(1), QStringLiteral("ACME Inc."));
    instruments->setFocus();
    // One step down from "All Instruments" selects the first stock, and the filter must follow the
    // key press without a call to the controller.
    QTest::keyClick(instruments, Qt::Key_Down); // ACME Inc.
    EXPECT_EQ(tab->filterInstrument(), acme);
    EXPECT_EQ(tab->listedObjects().size(), 1u);

    QComboBox *range = tab->dateRangePopUp();
    range->setFocus();
    // The key goes straight to the named widget, so it reaches the instrument pop-up although the
    // focus was just given to the other one.
    QTest::keyClick(instruments, Qt::Key_Up); // back to all instruments
    EXPECT_EQ(tab->filterInstrument(), nullptr);
    QTest::keyClick(range, Qt::Key_Down); // Year to Date
    EXPECT_EQ(tab->dateRangeController()->dateRange(), 1);
    // The ACME purchase of January 2024 remains; the BOLT purchase of February 2023 lies before
    // the year.
    EXPECT_EQ(tab->listedObjects().size(), 1u);

    // Custom: the two dates show, start as the period chosen before (year to date), and each whole
    // day counts.
    auto *from = tab->view()->findChild<QDateEdit *>(QStringLiteral("fromDate"));
    auto *to = tab->view()->findChild<QDateEdit *>(QStringLiteral("toDate"));
    EXPECT_FALSE(from->isVisible());
    // End jumps to the last entry of the pop-up, which is Custom.
    QTest::keyClick(range, Qt::Key_End);
    EXPECT_EQ(tab->dateRangeController()->dateRange(), RVDateRangeController::Custom);
    EXPECT_TRUE(from->isVisible());
    EXPECT_EQ(tab->dateRangeController()->fromDate(), startOf(2024, 1, 1));
    EXPECT_EQ(tab->dateRangeController()->toDate(), endOf(2024, 6, 15));
    EXPECT_EQ(tab->listedObjects().size(), 1u);
    // Moving the start back to February 1, 2023 takes in the BOLT purchase made that day, while
    // the end stays at June 15, 2024, so both rows are listed.
    from->setDate(QDate(2023, 2, 1));
    EXPECT_EQ(tab->dateRangeController()->fromDate(), startOf(2023, 2, 1));
    EXPECT_EQ(tab->listedObjects().size(), 2u);
    to->setDate(QDate(2023, 12, 31));
    // With the end at December 31, 2023 only the second transaction, BOLT, is left.
    EXPECT_EQ(ids(tab->listedObjects()), (std::vector<qint32>{2}));
}

TEST_F(TableTabsTest, RealizedListsLotsByCloseDateOnly)
{
    // A lot opened in 2020 and closed in range; one closed on the range's last day; one closed after.
    buy(main, acme, day(2020, 5, 1), "10", "10");
    // Ten shares bought at 10 and sold at 12: proceeds 120, cost 100, gain 20.
    sell(main, acme, day(2024, 2, 10), "-10", "12");
    buy(main, bolt, day(2024, 1, 5), "10", "10");
    // The two BOLT sales each close a part of the same purchase, 4 shares and then 6, so one
    // purchase gives two closed lots and the list holds three in all.
    sell(main, bolt, day(2024, 2, 29), "-4", "11");
    sell(main, bolt, day(2024, 3, 1), "-6", "9");
    replay(main);
    auto *tab = show<RVRealizedTabController>(main);
    ASSERT_EQ(tab->listedObjects().size(), 3u);

    // Collects the closing days as ISO text, whose alphabetical order is also the order in time.
    // Sorting makes the comparison independent of how the table is sorted.
    const auto closeDays = [&] {
        std::vector<QString> days;
        for (const kit::Value &object : tab->listedObjects())
            days.push_back(object.toObject<RVLot>()->closeDate()->toQDateTime().toUTC().date().toString(Qt::ISODate));
        std::sort(days.begin(), days.end());
        return days;
    };
    tab->dateRangeController()->setDateRange(RVDateRangeController::Custom);
    tab->dateRangeController()->setFromDate(startOf(2024, 2, 1));
    tab->dateRangeController()->setToDate(endOf(2024, 2, 29));
    // The lot opened in 2020 is listed because it closed in February; the one closed on March 1 is
    // not, although it was opened in January 2024.
    EXPECT_EQ(closeDays(), (std::vector<QString>{QStringLiteral("2024-02-10"), QStringLiteral("2024-02-29")}));

    tab->setFilterInstrument(acme);
    EXPECT_EQ(closeDays(), (std::vector<QString>{QStringLiteral("2024-02-10")}));
    // Totals follow the filter: proceeds 120, cost 100, gain 20.
    EXPECT_EQ(summary(*tab, "proceeds"), QStringLiteral("120.00"));
    EXPECT_EQ(summary(*tab, "costBasis"), QStringLiteral("100.00"));
    EXPECT_EQ(summary(*tab, "realizedGain"), QStringLiteral("20.00"));
    // The name column carries the label of the totals row instead of a sum.
    EXPECT_EQ(summary(*tab, "name"), QStringLiteral("Total"));
    tab->setFilterInstrument(nullptr);
    // With BOLT back in the list, its sale of 4 shares at 11 adds 44 to the 120 of ACME. The sale
    // of March 1 stays outside the period and is not counted.
    EXPECT_EQ(summary(*tab, "proceeds"), QStringLiteral("164.00"));
}

TEST_F(TableTabsTest, TotalsRoundEachAmountAndFollowTheFilter)
{
    // Each 0.125 is rounded to 0.13 before it is added, which gives 0.26. Adding first would give
    // 0.25, and the total would not match the two amounts printed above it.
    cash(main, day(2024, 1, 2), "0.125");
    cash(main, day(2024, 2, 2), "0.125");
    replay(main);
    auto *tab = show<RVTransactionsTabController>(main);
    EXPECT_EQ(summary(*tab, "amount"), QStringLiteral("0.26"));
    EXPECT_EQ(summary(*tab, "date"), QStringLiteral("Total"));
    // A column that can be added up shows zero when there is nothing in it, while quantity has no
    // total at all, since shares of different stocks make no sum.
    EXPECT_EQ(summary(*tab, "commission"), QStringLiteral("0.00"));
    EXPECT_EQ(summary(*tab, "quantity"), QStringLiteral("<none>"));
    tab->dateRangeController()->setDateRange(RVDateRangeController::Custom);
    tab->dateRangeController()->setFromDate(startOf(2024, 2, 1));
    tab->dateRangeController()->setToDate(endOf(2024, 2, 28));
    // February holds one of the two deposits, so the total is that one rounded amount.
    EXPECT_EQ(summary(*tab, "amount"), QStringLiteral("0.13"));
}

TEST_F(TableTabsTest, StatusTextCountsListedAndSelectedRows)
{
    for (int i = 1; i <= 12; ++i)
        cash(main, day(2024, 1, i), "10");
    replay(main);
    auto *tab = show<RVTransactionsTabController>(main);
    // Counts how often the tab announces a new status text, as something showing the text depends
    // on being told.
    int told = 0;
    const kit::Observation observation =
        tab->observe(u"statusText", kit::ObservingNew, [&](const kit::Change &) { ++told; });
    EXPECT_EQ(tab->statusText(), QStringLiteral("12 transactions"));
    // A range is a first index and a length: three rows starting at row 2.
    tab->arrayController()->setSelectionIndexes(kit::IndexSet::range(2, 3));
    EXPECT_EQ(tab->statusText(), QStringLiteral("12 transactions, 3 selected"));
    // At least one, not exactly one: the test requires that the change is announced and leaves
    // open how many times.
    EXPECT_GE(told, 1);
    // One transaction is one.
    tab->dateRangeController()->setDateRange(RVDateRangeController::Custom);
    tab->dateRangeController()->setFromDate(startOf(2024, 1, 5));
    tab->dateRangeController()->setToDate(endOf(2024, 1, 5));
    ASSERT_EQ(tab->numberOfTransactions(), 1);
    // The selection is emptied outright, so the text without a selected count does not depend on
    // what the filter did to the earlier selection.
    tab->arrayController()->setSelectionIndexes(kit::IndexSet());
    EXPECT_EQ(tab->statusText(), QStringLiteral("1 transaction"));
    tab->arrayController()->setSelectionIndex(0);
    EXPECT_EQ(tab->statusText(), QStringLiteral("1 transaction, 1 selected"));
}

TEST_F(TableTabsTest, ContextMenuActsOnTheClickedRowOrTheSelection)
{
    for (int i = 1; i <= 4; ++i)
        cash(main, day(2024, 1, i), "10");
    replay(main);
    auto *tab = show<RVTransactionsTabController>(main);
    RVSummarizingTableView *table = tab->tableView();
    tab->arrayController()->setSelectionIndexes(kit::IndexSet::range(0, 2));
    // Finds the item by its action name, because its title changes with the number of rows. It
    // returns null when the menu has no such item.
    const auto deleteItem = [](QMenu *menu) -> QAction * {
        for (QAction *item : menu->actions())
            if (kit::action(item) == QStringLiteral("delete:"))
                return item;
        return nullptr;
    };

    struct Case
    {
        // Rows 0 and 1 are selected. Row 3 lies outside the selection, so the menu is for that row
        // alone; row 1 lies inside it, so the menu is for both rows and its title is in the
        // plural.
        int row;
        std::size_t objects;
        const char *title;
    } const cases[] = {{3, 1, "Delete Transaction…"}, {1, 2, "Delete Transactions…"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row);
        QMenu *menu = tab->tableViewMenuForRow(*table, c.row, 1);
        QAction *item = deleteItem(menu);
        ASSERT_TRUE(item);
        // The item carries the transactions it is meant for as its represented object, so the
        // choice of rows is fixed when the menu is built.
        const kit::Value represented = kit::representedObject(item);
        ASSERT_TRUE(represented.isArray());
        EXPECT_EQ(represented.toArray().size(), c.objects);
        if (c.objects == 1) {
            EXPECT_EQ(represented.toArray().front(), tab->listedObjects()[std::size_t(c.row)]);
        }
        EXPECT_EQ(kit::menuItemTitle(item), QString::fromUtf8(c.title));
        EXPECT_TRUE(item->isEnabled());
        // Reveal needs an instrument transaction: a deposit has none, and the item is trimmed away.
        for (QAction *other : menu->actions())
            EXPECT_NE(kit::action(other), QStringLiteral("revealInLibrary:"));
    }
}

TEST_F(TableTabsTest, RealizedContextMenuActsOnTheClickedLotNotTheSelection)
{
    buy(main, acme, day(2024, 1, 5), "10", "10");
    sell(main, acme, day(2024, 2, 1), "-4", "11");
    sell(main, acme, day(2024, 3, 1), "-6", "9");
    replay(main);
    auto *tab = show<RVRealizedTabController>(main);
    // Both closed lots are selected, the parts of 4 and 6 shares from the one purchase.
    tab->arrayController()->setSelectionIndexes(kit::IndexSet::range(0, 2));
    // With two rows selected the menu-bar actions have no lot ...
    EXPECT_EQ(tab->lotForSender(nullptr), nullptr);
    // ... but the row's menu acts on its own lot.
    QMenu *menu = tab->tableViewMenuForRow(*tab->tableView(), 1, 0);
    int enabled = 0;
    for (QAction *item : menu->actions()) {
        // Separators have no action of their own and are not expected to be enabled.
        if (item->isSeparator())
            continue;
        EXPECT_TRUE(item->isEnabled()) << kit::action(item).toStdString();
        // Printing concerns the whole table, so that item has no lot; each of the others must lead
        // back to the lot in row 1.
        if (kit::action(item) != QStringLiteral("printContent:")) {
            EXPECT_EQ(tab->lotForSender(item), tab->listedObjects()[1].toObject<RVLot>());
            ++enabled;
        }
    }
    EXPECT_EQ(enabled, 3);
}

TEST_F(TableTabsTest, DeletingInAFolderReplaysEachInstrumentInItsOwnPortfolio)
{
    auto *folder = insert<RVPortfolioFolder>("PortfolioFolder");
    folder->setName(QStringLiteral("All"));
    RVPortfolio *other = portfolio(QStringLiteral("Other"));
    // Both portfolios are put under the folder, which is what makes their transactions appear
    // together in its tab.
    for (RVPortfolio *child : {main, other})
        child->setObject(u"parent", folder);
    // Main: two ACME buys and a sale that closes the first; Other: a BOLT buy and a sale.
    RVOpeningTransaction *first = buy(main, acme, day(2024, 1, 5), "10", "10");
    buy(main, acme, day(2024, 1, 20), "5", "11");
    // The sale of 10 uses up the whole first lot at 10 and leaves the 5 shares at 11 open, which
    // gives one closed lot.
    RVClosingTransaction *mainSale = sell(main, acme, day(2024, 2, 1), "-10", "12");
    RVOpeningTransaction *boltBuy = buy(other, bolt, day(2024, 1, 6), "8", "20");
    sell(other, bolt, day(2024, 2, 6), "-3", "25");
    replay(main);
    replay(other);
    // The folder's collected transactions and closed lots are built from its children, so this
    // comes after both have been replayed.
    folder->rebuildTransactionsAndClosedLots();
    ASSERT_EQ(main->closedLots().size(), 1u);
    (void)first;

    auto *tab = show<RVTransactionsTabController>(folder);
    ASSERT_EQ(tab->listedObjects().size(), 5u);
    // One transaction from each portfolio is selected, so the deletion has to replay ACME in one
    // and BOLT in the other.
    tab->arrayController()->setSelectedObjects(
        {kit::Value(kit::Ref<kit::Object>(mainSale)), kit::Value(kit::Ref<kit::Object>(boltBuy))});

    // Delete through the table's key, then OK in the alert.
    tab->tableView()->setFocus();
    QTest::keyClick(tab->tableView(), Qt::Key_Delete);
    kit::Alert *alert = nullptr;
    ASSERT_TRUE(rvtest::waitUntil([&] {
        alert = window.findChild<kit::Alert *>(QStringLiteral("deleteTransactionsAlert"));
        return alert && alert->isVisible();
    }));
    EXPECT_EQ(alert->messageText(), QStringLiteral("Delete the selected transactions?"));
    QAbstractButton *ok = nullptr;
    // The button is found by its text and clicked with the mouse, so the deletion goes the way a
    // user would take.
    for (QAbstractButton *button : alert->buttons())
        if (button->text() == QStringLiteral("OK"))
            ok = button;
    ASSERT_TRUE(ok);
    QTest::mouseClick(ok, Qt::LeftButton);
    rvtest::runUntilIdle();

    // Main: the sale is gone, both ACME buys are open again and nothing is realized.
    EXPECT_EQ(modeltest::describe(*main->openLotsForInstrument(acme)), QStringLiteral("10@10 5@11"));
    EXPECT_TRUE(main->closedLots().empty());
    // Other: without its buy, the BOLT sale closes nothing; it opens no long lot either.
    const std::optional<RVLotChain::LotSet> boltLots = other->openLotsForInstrument(bolt);
    // Guards the loop below, which reads through the optional.
    ASSERT_TRUE(boltLots);
    // The sale of 3 shares stays behind without a purchase. Whatever lot it leaves may be zero or
    // short but must not be long.
    for (const auto &lot : *boltLots)
        EXPECT_LE(lot->quantity(), kit::Decimal(0));
    EXPECT_TRUE(other->closedLots().empty());
    // Five transactions less the two deleted.
    EXPECT_EQ(tab->listedObjects().size(), 3u);
}

TEST_F(TableTabsTest, CancelInTheDeleteAlertKeepsEverything)
{
    cash(main, day(2024, 1, 2), "10");
    replay(main);
    auto *tab = show<RVTransactionsTabController>(main);
    tab->arrayController()->setSelectionIndex(0);
    // There is no menu item as sender here, so the selected row is the one to delete.
    tab->deleteTransactions(nullptr);
    kit::Alert *alert = nullptr;
    ASSERT_TRUE(rvtest::waitUntil([&] {
        alert = window.findChild<kit::Alert *>(QStringLiteral("deleteTransactionsAlert"));
        return alert && alert->isVisible();
    }));
    // With one row selected the question is in the singular; the folder test above, with two, gets
    // the plural.
    EXPECT_EQ(alert->messageText(), QStringLiteral("Delete the selected transaction?"));
    alert->reject();
    rvtest::runUntilIdle();
    // The portfolio itself is asked, not the table, to show that nothing was deleted from the
    // model.
    EXPECT_EQ(main->transactions().size(), 1u);
}

TEST_F(TableTabsTest, DraggedRowsCarryTheirURIsInRowOrder)
{
    for (int i = 1; i <= 3; ++i)
        cash(main, day(2024, 1, i), "10");
    replay(main);
    auto *tab = show<RVTransactionsTabController>(main);
    const auto uriOfRow = [&](std::size_t row) {
        return tab->listedObjects()[row].toObject<RVTransaction>()->uriRepresentation();
    };
    // There are three rows, so 99 is no row; it is passed over and the others are still carried.
    std::unique_ptr<QMimeData> data(tab->mimeDataForRows({0, 2, 99}));
    ASSERT_TRUE(data);
    EXPECT_EQ(RVTransactionsTabController::transactionURIsFromMimeData(data.get()),
              (QStringList{uriOfRow(0), uriOfRow(2)}));
    // When none of the rows exists there is no data object at all, rather than an empty one.
    EXPECT_EQ(std::unique_ptr<QMimeData>(tab->mimeDataForRows({7, 99})), nullptr);
    // Through the table's model, as a drag asks for it.
    QAbstractItemModel *model = tab->tableView()->model();
    // A drag passes one index for each cell. Row 1 comes twice and before row 0, yet the result
    // must hold each row once and from top to bottom.
    std::unique_ptr<QMimeData> dragged(model->mimeData({model->index(1, 2), model->index(1, 3), model->index(0, 1)}));
    ASSERT_TRUE(dragged);
    EXPECT_EQ(RVTransactionsTabController::transactionURIsFromMimeData(dragged.get()),
              (QStringList{uriOfRow(0), uriOfRow(1)}));
}

// A tab shown again lists its rows in one arrangement, already filtered by its period and
// instrument: the rows are sorted once, never all of them first and the filtered ones again.
TEST_F(TableTabsTest, ShowingATabArrangesItsRowsOnce)
{
    buy(main, acme, day(2024, 1, 10), "10", "10");
    buy(main, bolt, day(2024, 2, 10), "5", "20");
    sell(main, acme, day(2024, 3, 10), "-4", "12");
    cash(main, day(2024, 3, 11), "50");
    replay(main);
    auto *tab = show<RVTransactionsTabController>(main);
    // The filter is set before the tab is hidden, so it has to be in force already when the rows
    // are taken again.
    tab->setFilterInstrument(acme);
    tab->setActive(false);
    // A row comes while the tab is hidden: shown again, it takes its rows once.
    buy(main, acme, day(2024, 4, 10), "1", "11");
    replay(main);
    // Holds the number of listed rows at each announcement of a new arrangement, so a first pass
    // over unfiltered rows would show up as a larger number.
    std::vector<std::size_t> arranged;
    auto observation = tab->arrayController()->observe(u"arrangedObjects", kit::ObservingNew, [&](const kit::Change &) {
        arranged.push_back(tab->listedObjects().size());
    });
    tab->setActive(true);
    // Arrangements of an empty list cost no sorting and are dropped from the record. What is left
    // must be a single entry.
    std::erase(arranged, std::size_t(0));
    // The ACME purchase of January, its sale in March and the purchase added while the tab was
    // hidden. The BOLT purchase and the deposit are filtered out.
    EXPECT_EQ(arranged, std::vector<std::size_t>{3}) << "only the instrument's three rows, once";
    ASSERT_EQ(tab->listedObjects().size(), 3u);
    // Newest first.
    EXPECT_GT(tab->listedObjects()[0].toObject<RVTransaction>()->date(),
              tab->listedObjects()[1].toObject<RVTransaction>()->date());
}

// A hidden tab keeps its rows: shown again after nothing changed it arranges nothing and keeps its
// selection; whatever changed meanwhile (a row added, edited or deleted, another portfolio) it shows
// as a tab shown afresh does.
TEST_F(TableTabsTest, ATabShownAgainShowsWhatChangedWhileItWasHidden)
{
    RVPortfolio *other = portfolio(QStringLiteral("Other"));
    cash(other, day(2024, 1, 5), "10");
    cash(main, day(2024, 1, 2), "1000");
    RVOpeningTransaction *acmeBuy = buy(main, acme, day(2024, 1, 10), "10", "10");
    buy(main, bolt, day(2024, 2, 1), "5", "20");
    RVCashTransaction *later = cash(main, day(2024, 3, 1), "50");
    replay(main);
    replay(other);
    // Collects the transactions themselves in their listed order, unlike ids(), so that comparing
    // two tabs compares their sorting too.
    const auto listed = [](RVTableTabController *tab) {
        std::vector<RVTransaction *> rows;
        for (const kit::Value &object : tab->listedObjects())
            rows.push_back(object.toObject<RVTransaction>());
        return rows;
    };
    const struct Case
    {
        const char *what;
        // Run between hiding the tab and showing it again. The changes are made to the same
        // portfolio and stay, so each case starts from what the cases before it left.
        std::function<void(RVTableTabController *)> whileHidden;
        // The portfolio a fresh tab must show to be compared with the old one; only the last case
        // changes it.
        RVPortfolio *shown;
    } cases[] = {
        {"nothing", [](RVTableTabController *) {}, main},
        {"a new row", [&](RVTableTabController *) { cash(main, day(2024, 2, 15), "70"); }, main},
        {"a changed date", [&](RVTableTabController *) { later->setDate(day(2023, 12, 1)); }, main},
        {"a changed amount, sorted by amount",
         [&](RVTableTabController *tab) {
             // The sort order is changed while the tab is hidden and then the amount it sorts by,
             // so the row has to take its new place when the tab is shown.
             tab->arrayController()->setSortDescriptors({kit::SortDescriptor(QStringLiteral("amount"), false)});
             later->setAmount(dec("-5000"));
         },
         main},
        {"a deleted row", [&](RVTableTabController *) { context->deleteObject(acmeBuy); }, main},
        {"another portfolio",
         [&](RVTableTabController *tab) { tab->setRepresentedObject(kit::Value(kit::Ref<kit::Object>(other))); },
         other},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto *tab = show<RVTransactionsTabController>(main);
        tab->tableView()->selectRow(1);
        // Kept as the selected objects, not as row numbers, so it can be compared after the tab
        // has been shown again.
        const kit::Array selected = tab->arrayController()->selectedObjects();
        ASSERT_EQ(selected.size(), 1u);
        tab->setActive(false);
        c.whileHidden(tab);
        context->processPendingChanges();
        rvtest::runUntilIdle();
        int arrangements = 0;
        // Observing begins after the changes have been processed, so only arrangements caused by
        // showing the tab again are counted.
        auto observation = tab->arrayController()->observe(u"arrangedObjects", kit::ObservingNew,
                                                           [&](const kit::Change &) { ++arrangements; });
        tab->setActive(true);
        rvtest::runUntilIdle();
        auto *fresh = show<RVTransactionsTabController>(c.shown);
        // The new tab would use its own sort order; it takes that of the old one, so that the rows
        // can be compared place by place.
        fresh->arrayController()->setSortDescriptors(tab->arrayController()->sortDescriptors());
        EXPECT_EQ(listed(tab), listed(fresh));
        const QAbstractItemModel *model = tab->tableView()->model();
        ASSERT_EQ(model->rowCount(), int(tab->listedObjects().size()));
        for (int row = 0; row < model->rowCount(); ++row)
            for (int column = 0; column < model->columnCount(); ++column)
                EXPECT_EQ(model->data(model->index(row, column)),
                          fresh->tableView()->model()->data(fresh->tableView()->model()->index(row, column)));
        // Nothing changed in this case alone, so only here must the tab arrange nothing and keep
        // its selection. The string view compares the characters, not the pointers.
        if (std::string_view(c.what) == "nothing") {
            EXPECT_EQ(arrangements, 0) << "nothing to arrange";
            EXPECT_EQ(tab->arrayController()->selectedObjects(), selected) << "the selection kept";
        }
        // Both tabs are hidden again, so that the next case does not run with the tabs of this one
        // still active.
        for (RVTableTabController *shown : {tab, fresh})
            shown->setActive(false);
    }
}

// A click on a column's header sorts the rows by it (then as before) by moving them: the selected
// transaction stays selected and current, the table reads as one loaded afresh, and the
// accessibility bus answers each cell with what the row now shows.
TEST_F(TableTabsTest, ClickingAHeaderSortsTheRowsAndTheSelectionFollowsItsTransaction)
{
    buy(main, bolt, day(2024, 1, 10), "5", "20");
    RVOpeningTransaction *acmeBuy = buy(main, acme, day(2024, 2, 10), "10", "10");
    cash(main, day(2024, 3, 1), "50");
    sell(main, acme, day(2024, 4, 10), "-4", "12");
    buy(main, bolt, day(2024, 5, 10), "2", "21");
    replay(main);
    auto *tab = show<RVTransactionsTabController>(main);
    QTableView *table = tab->tableView();
    QAbstractItemModel *model = table->model();
    // The table as a screen reader asks it (a bridge that is listening drops what it asked before at
    // each change of the rows; without one, as here, the table is asked anew).
    const auto cellsAndAnswers = [&] {
        // Qt keeps the accessible object it made for a widget. Deleting it makes the next query
        // build a new one, which cannot answer from cells remembered before the sort.
        if (QAccessibleInterface *old = QAccessible::queryAccessibleInterface(table))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(old));
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(table);
        EXPECT_TRUE(accessible && accessible->tableInterface());
        QStringList cells, answers;
        for (int row = 0; row < model->rowCount(); ++row)
            for (int column = 0; column < model->columnCount(); ++column) {
                cells << model->data(model->index(row, column)).toString();
                QAccessibleInterface *cell = accessible->tableInterface()->cellAt(row, column);
                answers << (cell ? cell->text(QAccessible::Name) : QStringLiteral("<none>"));
            }
        // The texts from the model come first and the accessible names second, cell by cell in the
        // same order, so the two lists can be compared directly.
        return std::pair{cells, answers};
    };
    // The transaction's row in the tab's list, or -1 when it is not listed.
    const auto rowOf = [&](RVTransaction *transaction) {
        const kit::Array &listed = tab->listedObjects();
        for (std::size_t i = 0; i < listed.size(); ++i)
            if (listed[i].toObject() == transaction)
                return int(i);
        return -1;
    };
    // Reads the object behind a cell from the model, which shows that the rows moved together with
    // their objects and not only their texts.
    const auto transactionAt = [&](const QModelIndex &index) {
        return model->data(index, kit::ObjectItemModel::ObjectRole).value<kit::Value>().toObject();
    };

    // The ACME buy selected by a click on its row.
    const QModelIndex acmeIndex = model->index(rowOf(acmeBuy), 1);
    // The click goes to the viewport, because visualRect() is given in the viewport's coordinates.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(acmeIndex).center());
    ASSERT_EQ(tab->arrayController()->selectedObjects(), kit::Array{kit::Value(kit::Ref<kit::Object>(acmeBuy))});
    cellsAndAnswers(); // every cell read

    int resets = 0;
    QObject counting; // ends the count with the test, before the tab's model goes
    QObject::connect(model, &QAbstractItemModel::modelReset, &counting, [&] { ++resets; });
    QHeaderView *header = table->horizontalHeader();
    // The second click on the name reverses the order, so both directions are tried before two
    // other columns. Each round starts from the order the one before left.
    for (const char *identifier : {"name", "name", "price", "date"}) {
        SCOPED_TRACE(identifier);
        const int column = tab->columnOfIdentifier(QString::fromLatin1(identifier));
        ASSERT_GE(column, 0);
        // The middle of the section is clicked, since a press near its edge could start a change
        // of its width instead of a sort.
        QTest::mouseClick(
            header->viewport(), Qt::LeftButton, {},
            QPoint(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2));
        rvtest::runUntilIdle();
        EXPECT_EQ(tab->arrayController()->sortDescriptors().front().key(),
                  tab->itemModel()->columns()[std::size_t(column)].keyPath);
        // A reset would make the view forget its selection and its current cell; moving the rows
        // keeps both.
        EXPECT_EQ(resets, 0) << "the rows moved, not made again";
        const QModelIndexList selected = table->selectionModel()->selectedRows();
        ASSERT_EQ(selected.size(), 1);
        EXPECT_EQ(transactionAt(selected.front()), acmeBuy);
        // The selection has to sit in the row where the transaction now is, not in the row number
        // it had before the click.
        EXPECT_EQ(selected.front().row(), rowOf(acmeBuy));
        EXPECT_EQ(transactionAt(table->currentIndex()), acmeBuy);
        EXPECT_EQ(tab->arrayController()->selectedObjects(), kit::Array{kit::Value(kit::Ref<kit::Object>(acmeBuy))});
        for (int row = 0; row < model->rowCount(); ++row)
            EXPECT_EQ(transactionAt(model->index(row, 0)), tab->listedObjects()[std::size_t(row)].toObject());
        const auto [cells, answers] = cellsAndAnswers();
        EXPECT_EQ(answers, cells) << "the accessibility bus answers what the rows show";
        // The same table loaded afresh.
        tab->itemModel()->setColumns(tab->itemModel()->columns());
        // Setting the same columns again loads the model anew, which gives the texts that the
        // moved rows are measured against.
        EXPECT_EQ(cellsAndAnswers().first, cells);
        // That reload does reset the model, so the count starts again for the next click.
        resets = 0;
        // The reload also clears the table's selection, so the ACME purchase is selected again, by
        // whole row, for the next round.
        table->selectionModel()->select(model->index(rowOf(acmeBuy), 0),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // NoUpdate makes the cell current and leaves the selection just made as it is.
        table->selectionModel()->setCurrentIndex(model->index(rowOf(acmeBuy), 0), QItemSelectionModel::NoUpdate);
    }
}

TEST_F(TableTabsTest, ConfigurationRestoresPeriodAndInstrument)
{
    buy(main, acme, day(2024, 1, 10), "10", "10");
    replay(main);
    // The configuration names the instrument by its URI, so the objects are saved before that URI
    // is taken.
    save();
    auto *tab = show<RVTransactionsTabController>(main);
    tab->dateRangeController()->setDateRange(RVDateRangeController::YearToDate);
    tab->setFilterInstrument(acme);
    const kit::Dictionary saved = tab->configuration();
    // The instrument is stored as text, which is what lets the cases below put other URIs in its
    // place.
    EXPECT_EQ(saved.value(kit::Value("selectedInstrument")).toString(), acme->uriRepresentation());

    struct Case
    {
        const char *name;
        std::optional<kit::Dictionary> configuration;
        int range;
        // False means that the filter must be empty, whatever the tab had before.
        bool acmeChosen;
    };
    kit::Dictionary withoutInstrument = saved;
    withoutInstrument.remove(kit::Value("selectedInstrument"));
    kit::Dictionary portfolioURI = saved;
    // The URI belongs to a real object of this store, but to one of the wrong kind.
    portfolioURI.insert(kit::Value("selectedInstrument"), kit::Value(main->uriRepresentation()));
    kit::Dictionary garbage = saved;
    garbage.insert(kit::Value("selectedInstrument"), kit::Value("x-coredata://nowhere/Stock/p7"));
    const Case cases[] = {
        {"saved", saved, 1, true},
        {"nothing keeps the current filter", std::nullopt, 1, true},
        {"no instrument key clears it", withoutInstrument, 1, false},
        {"the URI of a portfolio is no instrument", portfolioURI, 1, false},
        {"a URI of no object of this store", garbage, 1, false},
        {"an empty dictionary: all, no instrument", kit::Dictionary(), 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each tab starts with the saved configuration, so ACME and year to date are in force. The
        // cases that expect an empty filter thus prove that it was cleared, and the one without a
        // configuration that it was kept.
        auto *fresh = show<RVTransactionsTabController>(main, saved);
        fresh->setConfiguration(c.configuration);
        EXPECT_EQ(fresh->dateRangeController()->dateRange(), c.range);
        EXPECT_EQ(fresh->filterInstrument(), c.acmeChosen ? acme : nullptr);
        // Entry 0 is "All Instruments" and entry 1 is ACME, so the pop-up has to agree with the
        // filter.
        EXPECT_EQ(fresh->instrumentPopUp()->currentIndex(), c.acmeChosen ? 1 : 0);
    }
}

} // namespace

namespace {

// Both tabs drawn as a person sees them: rows, the status triangle and the totals row are painted
// (the picture is saved under $RV_SCREENSHOT_DIR when set, to look at).
TEST_F(TableTabsTest, TabsDrawTheirRowsAndTotals)
{
    cash(main, day(2024, 1, 2), "5000");
    buy(main, acme, day(2024, 1, 5), "100", "20.5", dec("9.95"));
    buy(main, bolt, day(2024, 1, 8), "40", "55");
    sell(main, acme, day(2024, 3, 4), "-60", "24.25", 0, dec("9.95"));
    // A sale of more BOLT shares than are open carries an error (the status triangle).
    sell(main, bolt, day(2024, 4, 2), "-50", "60");
    // The replay is what finds the sale of 50 shares against 40 open ones, so it must run before
    // the status cell is read.
    replay(main);
    struct Shown
    {
        const char *file;
        RVTableTabController *tab;
    };
    auto *transactions = show<RVTransactionsTabController>(main);
    transactions->arrayController()->setSelectionIndex(1);
    const Shown first{"transactions-tab.png", transactions};
    // The realized tab gets a window of its own, so each picture shows a single tab.
    QWidget second;
    second.resize(900, 400);
    kit::Ref<RVRealizedTabController> realized = kit::make<RVRealizedTabController>();
    tabs.emplace_back(realized.get());
    realized->setRepresentedObject(kit::Value(kit::Ref<kit::Object>(main)));
    realized->setConfiguration(std::nullopt);
    realized->setActive(true);
    (new QVBoxLayout(&second))->addWidget(realized->view());
    // A custom period shows its two dates beside the period pop-up.
    realized->dateRangeController()->setDateRange(RVDateRangeController::Custom);
    realized->dateRangeController()->setFromDate(startOf(2024, 1, 1));
    realized->dateRangeController()->setToDate(endOf(2024, 6, 30));
    second.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&second));
    const Shown both[] = {first, Shown{"realized-tab.png", realized.get()}};
    for (const Shown &shown : both) {
        SCOPED_TRACE(shown.file);
        QWidget *top = shown.tab->view()->window();
        rvtest::runUntilIdle();
        // The whole window is grabbed, not only the table, so the saved picture also shows the
        // pop-ups and the status text.
        const QImage picture = top->grab().toImage();
        if (const QString folder = qEnvironmentVariable("RV_SCREENSHOT_DIR"); !folder.isEmpty())
            picture.save(folder + u'/' + QString::fromLatin1(shown.file));
        // The totals row: below the last row, something is drawn.
        RVSummarizingTableView *table = shown.tab->tableView();
        // The totals rectangle is in the viewport's coordinates. It is moved to those of the
        // window and cut to the picture, so that pixel() below is not asked for a point outside.
        const QRect totals =
            table->summaryRowsRect().toRect().translated(table->viewport()->mapTo(top, QPoint(0, 0))) & picture.rect();
        ASSERT_FALSE(totals.isEmpty());
        std::set<QRgb> colors;
        // Every second column of pixels is enough to meet the text and saves half the reading.
        for (int x = totals.left(); x < totals.right(); x += 2)
            for (int y = totals.top(); y < totals.bottom(); ++y)
                colors.insert(picture.pixel(x, y));
        // A plain background with one line across it would give two colours, so a third shows that
        // something more, such as text, has been drawn.
        EXPECT_GT(colors.size(), 2u);
    }
    auto *from = realized->view()->findChild<QDateEdit *>(QStringLiteral("fromDate"));
    ASSERT_TRUE(from);
    EXPECT_TRUE(from->isVisible());
    EXPECT_EQ(from->date(), QDate(2024, 1, 1));
    // This tab still shows all dates, so its own date field has to stay hidden.
    EXPECT_FALSE(transactions->view()->findChild<QDateEdit *>(QStringLiteral("fromDate"))->isVisible());
    // The failed sale shows the triangle in its status cell.
    const int errorColumn = transactions->columnOfIdentifier(QStringLiteral("error"));
    QAbstractItemModel *model = transactions->tableView()->model();
    int triangles = 0;
    for (int row = 0; row < model->rowCount(); ++row)
        triangles += model->data(model->index(row, errorColumn), Qt::DecorationRole).isValid() ? 1 : 0;
    // One triangle among the five transactions: the sale of too many BOLT shares has it and the
    // rows without an error have none.
    EXPECT_EQ(triangles, 1);
}

} // namespace
