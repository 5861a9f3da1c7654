// The instrument list in the running application's window, used as a person would: header clicks
// sort, Ctrl+F searches, the sheet commands follow the selection and the window's portfolio, a view
// is saved through its sheet and recalled with Ctrl+Alt+1, Delete asks the list's item.

#include "AppLauncher.h"

#include "EventLoopHelpers.h"
#include "ItemModelTester.h"

#include "app/instruments/RVHoldingsTabController.h"
#include "app/instruments/RVInstrumentPasteboard.h"
#include "app/instruments/RVInstrumentTableModel.h"
#include "app/instruments/RVInstrumentTableViewController.h"
#include "app/instruments/RVInstrumentsContentViewController.h"
#include "app/instruments/RVMultiplexingArrayController.h"
#include "app/instruments/RVSavedViews.h"

#include "app/RVAppDelegate.h"
#include "app/RVMainWindowController.h"
#include "app/sourcelist/RVSourceListController.h"
#include "gui/RVSheetController.h"
#include "gui/RVStackedViewController.h"
#include "gui/RVTableView.h"
#include "gui/RVViewControllerRegistry.h"

#include "portfolio/RVPortfolioServices.h"

#include "model/RVPortfolio.h"
#include "model/RVTransactions.h"

#include "kit/KeyValueCoding.h"
#include "kit/ManagedObjectContext.h"
#include "kit/UserDefaults.h"
#include "kit/ArrayController.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <map>

namespace {

// A list item that deletes after asking: it records what it was asked.
class DeletingItem : public kit::Object
{
    KIT_OBJECT(DeletingItem)
public:
    // Agrees to the deletion without removing anything, so the rows stay in the list and a test
    // can go on clicking them.
    kit::Value promptToDeleteObjects(const kit::Value &objects)
    {
        asked.push_back(objects);
        return kit::Value(true);
    }
    // One entry for each request, holding the objects of that request as one array, so its size
    // tells how often the item was asked.
    std::vector<kit::Value> asked;
};

// Registers the method under its selector name, so code that holds the item as a kit::Value can
// call it without knowing this class.
KIT_CLASS(DeletingItem, kit::Object) { cls.method("promptToDeleteObjects:", &DeletingItem::promptToDeleteObjects); }

// Brings up the whole application with a list of 40 stocks for each test and takes it down again.
// GoogleTest makes a new fixture object per test, so `item` starts with nothing asked.
class InstrumentListApp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Saved views are kept in the user defaults and would carry over from one test to the
        // next, so the key is removed here and again in TearDown.
        kit::UserDefaults::standard().removeObjectForKey(RVSavedViewConfigurationsKey);
        ASSERT_EQ(app.launch(), -1);
        kit::ManagedObjectContext *context = app.delegate()->managedObjectContext();
        auto portfolio = context->insertNewObject(u"Portfolio");
        portfolio->setValue(u"name", kit::Value("Main"));
        portfolio->setValue(u"currency", kit::Value("EUR"));
        kit::Array rows;
        // The symbols run down from S39 to S00 as the rows are added, so an ascending sort has to
        // turn the list round and cannot pass by luck. The letter in the name moves on by 7 per
        // row and is A again after 26 rows: rows 0 and 26 are "Company A0" and "Company A26".
        for (int i = 0; i < 40; ++i) {
            auto stock = context->insertNewObject(u"Stock");
            stock->setValue(
                u"name", kit::Value(QStringLiteral("Company %1").arg(QChar(u'A' + (i * 7) % 26)) + QString::number(i)));
            stock->setValue(u"symbol", kit::Value(QStringLiteral("S%1").arg(39 - i, 2, 10, QLatin1Char('0'))));
            stock->setValue(u"currency", kit::Value("EUR"));
            rows.push_back(kit::Value(stock.get()));
        }
        list = kit::make<kit::ArrayController>();
        list->setContent(rows);
        content = kit::make<RVInstrumentsContentViewController>();
        content->setWindowController(app.controller());
        // What the source list does when its item is selected.
        content->setInstrumentArrayController(nullptr);
        // The configuration is applied while no list is attached. The list follows, then the item
        // that will be asked about deletions, and activation comes last.
        content->setConfiguration(std::nullopt);
        content->setInstrumentArrayController(list.get());
        content->setRepresentedObject(kit::Value(item.get()));
        content->setActive(true);
        app.controller()->contentViewController()->setActiveViewController(content.get());
        app.passes(5);
        // The fixture does not own the table. The pointer is good while `content` is held, which
        // is until TearDown.
        table = content->instrumentTableViewController()->instrumentsTableView();
        ASSERT_TRUE(table->isVisible());
        tester = std::make_unique<rvtest::ItemModelTester>(content->instrumentTableViewController()->tableModel());
        // Keyboard shortcuts are matched against the active window, hence the activation. The
        // result of the wait is dropped because the offscreen platform may not report the window
        // as active.
        app.window()->activateWindow();
        (void)QTest::qWaitForWindowActive(app.window(), 2000);
    }
    void TearDown() override
    {
        // The tester goes before the content whose model it watches, and the content goes before
        // the application whose window controller it was given.
        tester.reset();
        kit::UserDefaults::standard().removeObjectForKey(RVSavedViewConfigurationsKey);
        // The application's controllers end with it.
        list = nullptr;
        content = nullptr;
        app.quit();
    }
    QPoint headerCenter(const QString &key)
    {
        // The key has to belong to a shown column. Its place in columnKeys() is taken as the
        // visual position and turned into the logical section, which the position and size calls
        // below expect.
        const QStringList keys = content->instrumentTableViewController()->columnKeys();
        QHeaderView *header = table->horizontalHeader();
        const int visual = static_cast<int>(keys.indexOf(key));
        const int logical = header->logicalIndex(visual);
        // The middle of the section is used because a press close to its edge would start a resize
        // instead of a sort.
        return QPoint(header->sectionViewportPosition(logical) + header->sectionSize(logical) / 2,
                      header->height() / 2);
    }
    void clickRow(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Column 1 is the name column, after the status column. The rectangle is in viewport
        // coordinates, so the click goes to the viewport and not to the table itself.
        const QRect cell = table->visualRect(table->model()->index(row, 1));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, modifiers, cell.center());
        // A click in the list puts the focus there (the offscreen window may not be the active one).
        table->setFocus(Qt::MouseFocusReason);
        app.passes();
    }
    // With RV_SCREENSHOT_DIR set (a run under Xvfb), the window as it looks now.
    void shot(const QString &name)
    {
        // Without the variable nothing is grabbed or saved, so an ordinary run leaves no files
        // behind.
        const QByteArray folder = qgetenv("RV_SCREENSHOT_DIR");
        if (!folder.isEmpty())
            app.window()->grab().save(QString::fromLocal8Bit(folder) + u'/' + name + QStringLiteral(".png"));
    }
    QStringList symbols() const
    {
        // Read from the array controller, so the result is the order after sorting and filtering,
        // whatever part of it the table has scrolled into view.
        QStringList shown;
        for (const kit::Value &row : content->multiplexingSecuritiesArrayController()->arrangedObjects())
            shown << kit::valueForKey(row, u"symbol").toString();
        return shown;
    }

    // Declared first, so it is constructed before the members that work with it and destroyed
    // after them.
    rvtest::InProcessApp app;
    kit::Ref<DeletingItem> item = kit::make<DeletingItem>();
    kit::Ref<kit::ArrayController> list;
    kit::Ref<RVInstrumentsContentViewController> content;
    RVSummarizingTableView *table = nullptr;
    // Watches the instrument table's item model through every test.
    std::unique_ptr<rvtest::ItemModelTester> tester;
};

} // namespace

TEST_F(InstrumentListApp, HeaderClicksSortAndTheSearchFiltersUntilEscape)
{
    QHeaderView *header = table->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, headerCenter(QStringLiteral("symbol")));
    app.passes();
    QStringList sorted = symbols();
    // Fatal, because front() and back() below need a list that is not empty. The full count also
    // shows that sorting has lost no row.
    ASSERT_EQ(sorted.size(), 40);
    EXPECT_EQ(sorted.front(), QStringLiteral("S00"));
    EXPECT_EQ(sorted.back(), QStringLiteral("S39"));
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, headerCenter(QStringLiteral("symbol")));
    app.passes();
    EXPECT_EQ(symbols().front(), QStringLiteral("S39"));

    clickRow(3);
    EXPECT_EQ(app.controller()->statusTextField()->text(), QStringLiteral("1 of 40 selected"));
    shot(QStringLiteral("sorted"));

    app.pressKeys(QKeySequence(Qt::ControlModifier | Qt::Key_F));
    app.passes();
    QLineEdit *field = content->searchField();
    ASSERT_TRUE(field->isVisible());
    // keyClicks() sends its keys straight to the field and would work without the focus, so it has
    // to be checked separately that Ctrl+F moved the focus there.
    ASSERT_EQ(QApplication::focusWidget(), field);
    // Typed in lower case while the names begin with "Company A", so a search that minds the case
    // would find nothing. Two of the 40 names match.
    QTest::keyClicks(field, QStringLiteral("company a"));
    app.passes();
    for (const kit::Value &row : content->multiplexingSecuritiesArrayController()->arrangedObjects())
        EXPECT_TRUE(kit::valueForKey(row, u"name").toString().startsWith(QStringLiteral("Company A")))
            << symbols().join(u',').toStdString();
    // The loop above also passes on an empty result or on one row too few, so the count is bounded
    // on both sides: something was found and something was filtered out.
    EXPECT_LT(content->numberOfSecurities(), 40u);
    EXPECT_GT(content->numberOfSecurities(), 0u);
    shot(QStringLiteral("search"));
    QTest::keyClick(field, Qt::Key_Escape);
    app.passes();
    // The bar slides away, the field with it.
    EXPECT_TRUE(rvtest::waitUntil([&] { return !field->isVisible(); }));
    // Escape has to drop the filter along with the bar, or the list would stay short with no field
    // left to show why.
    EXPECT_EQ(content->numberOfSecurities(), 40u);
    // The sort survived the search.
    EXPECT_EQ(symbols().front(), QStringLiteral("S39"));
}

TEST_F(InstrumentListApp, SheetCommandsFollowTheSelectionAndDeleteAsksTheItem)
{
    clickRow(0);
    // With one row selected the commands for a single instrument are on. The second row turns them
    // off, while Delete accepts both rows and puts its title in the plural.
    EXPECT_TRUE(app.isEnabled(QStringLiteral("buySelectedInstrument:")));
    EXPECT_TRUE(app.isEnabled(QStringLiteral("costBasisAdjustmentTransactionSheet:")));
    clickRow(1, Qt::ShiftModifier);
    EXPECT_EQ(content->numberOfSelectedSecurities(), 2u);
    EXPECT_FALSE(app.isEnabled(QStringLiteral("buySelectedInstrument:")));
    EXPECT_FALSE(app.isEnabled(QStringLiteral("enterIncomeForSelectedPosition:")));
    EXPECT_TRUE(app.isEnabled(QStringLiteral("deleteInstrument:")));
    EXPECT_EQ(app.menuItem(QStringLiteral("deleteInstrument:"))->text(), QStringLiteral("Delete Instruments…"));

    table->setFocus();
    QTest::keyClick(table, Qt::Key_Delete);
    app.passes();
    // Two selected rows lead to one question with both objects in it, not to one question for each
    // object.
    ASSERT_EQ(item->asked.size(), 1u);
    EXPECT_EQ(item->asked.front().toArray().size(), 2u);

    // Ctrl+B opens the buy sheet for the one selected instrument.
    clickRow(5);
    // The list still has all its rows, since DeletingItem agreed but removed nothing. The plain
    // click has brought the selection back to one instrument, which the buy command needs.
    app.pressKeys(QKeySequence(Qt::ControlModifier | Qt::Key_B));
    app.passes(5);
    QDialog *sheet = nullptr;
    // The test has no handle on the sheet, so it is picked out as the visible dialog among the
    // top-level widgets. With none open `sheet` stays null and the assertion ends the test.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible())
            sheet = d;
    ASSERT_NE(sheet, nullptr);
    // Closed without entering anything, so that TearDown does not quit the application under an
    // open sheet.
    sheet->reject();
    app.passes(3);
}

TEST_F(InstrumentListApp, AViewSavedThroughItsSheetIsRecalledWithCtrlAlt1KeepingSortAndSelection)
{
    RVInstrumentTableViewController *tableController = content->instrumentTableViewController();
    // The array is flat, with each key followed by its width: symbol at 61, then currency at 90.
    tableController->setTableConfigurationFromArray(
        kit::Value(kit::Array{kit::Value("symbol"), kit::Value(61), kit::Value("currency"), kit::Value(90)}));
    table->setFocus();
    ASSERT_TRUE(app.isEnabled(QStringLiteral("saveCurrentViewSheet:")));
    app.menuItem(QStringLiteral("saveCurrentViewSheet:"))->trigger();
    app.passes(5);
    QDialog *sheet = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible())
            sheet = d;
    ASSERT_NE(sheet, nullptr);
    auto *name = sheet->findChild<QLineEdit *>(QStringLiteral("name"));
    ASSERT_NE(name, nullptr);
    QTest::keyClicks(name, QStringLiteral("Symbols"));
    if (!qgetenv("RV_SCREENSHOT_DIR").isEmpty())
        sheet->grab().save(QString::fromLocal8Bit(qgetenv("RV_SCREENSHOT_DIR")) +
                           QStringLiteral("/save-view-sheet.png"));
    // Return in the name field has to accept the sheet. The entry read back below exists only if
    // it did.
    QTest::keyClick(name, Qt::Key_Return);
    app.passes(5);
    // The offscreen platform does not give the activation back to the window when a sheet ends.
    app.window()->activateWindow();
    (void)QTest::qWaitForWindowActive(app.window(), 2000);
    const std::vector<RVSavedViews::Entry> entries = RVSavedViews::entries();
    // SetUp removed the stored views, so a single entry must be the one this sheet has saved.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, QStringLiteral("Symbols"));
    // Saved views share one action name, so the 0 picks the first of them.
    QAction *first = app.menuItem(QStringLiteral("selectSavedView:"), 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->text(), QStringLiteral("Symbols"));
    EXPECT_EQ(first->shortcut().toString(), QStringLiteral("Ctrl+Alt+1"));

    // Another layout, a sort and a selection; Ctrl+Alt+1 brings the columns back and keeps the rest.
    tableController->setTableConfigurationFromArray(kit::Value(kit::Array{kit::Value("isin"), kit::Value(70)}));
    RVMultiplexingArrayController *controller = content->multiplexingSecuritiesArrayController();
    // Sort and selection are set on the array controller, apart from the table's columns.
    // Recalling a view replaces the columns and must leave this state alone.
    controller->setSortDescriptors({kit::SortDescriptor(QStringLiteral("symbol"), false)});
    clickRow(2);
    // Kept as a copy before the recall, so that it can be compared with the selection afterwards.
    const kit::Array selected = controller->selectedObjects();
    table->setFocus();
    // Menu items get their state when they are validated, so validation is run by hand before the
    // two flags are read.
    app.controller()->validateMenus();
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(first->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), table);
    app.pressKeys(QKeySequence(Qt::ControlModifier | Qt::AltModifier | Qt::Key_1));
    app.passes(3);
    // The isin column of the layout in between has to be gone. The status and name columns stand
    // in front although the array above did not list them.
    EXPECT_EQ(tableController->columnKeys(), (QStringList{"error", "name", "symbol", "currency"}));
    EXPECT_EQ(controller->sortDescriptors(),
              (std::vector<kit::SortDescriptor>{kit::SortDescriptor(QStringLiteral("symbol"), false)}));
    EXPECT_EQ(controller->selectedObjects(), selected);
    shot(QStringLiteral("recalled"));
}

TEST_F(InstrumentListApp, TheSearchBarSlidesInAndOutAlongTheTopOfTheList)
{
    auto *bar = content->view()->findChild<QWidget *>(QStringLiteral("searchBarView"));
    ASSERT_NE(bar, nullptr);
    // Measured in window coordinates before the bar opens. Both later positions are compared with
    // it: lower by the bar's height when shown, and the same again once it is hidden.
    const int listTop = table->mapTo(app.window(), QPoint(0, 0)).y();
    app.pressKeys(QKeySequence(Qt::ControlModifier | Qt::Key_F));
    app.passes();
    // The state and the focus change at once while the height is still growing, so typing can
    // begin before the slide has ended.
    EXPECT_TRUE(content->isSearchBarVisible());
    EXPECT_EQ(QApplication::focusWidget(), content->searchField());
    // It starts with no height and grows to its own, pushing the list down by as much.
    EXPECT_LT(bar->height(), bar->sizeHint().height());
    ASSERT_TRUE(rvtest::waitUntil([&] { return bar->height() == bar->sizeHint().height(); }));
    app.passes();
    EXPECT_EQ(table->mapTo(app.window(), QPoint(0, 0)).y(), listTop + bar->height());
    shot(QStringLiteral("search-bar-shown"));

    QTest::keyClick(content->searchField(), Qt::Key_Escape);
    app.passes();
    // isSearchBarVisible() tells what was asked for and the widget's isVisible() what is still on
    // the screen. The two differ until the slide is over.
    EXPECT_FALSE(content->isSearchBarVisible());
    EXPECT_TRUE(bar->isVisible()) << "it slides out rather than vanishing";
    ASSERT_TRUE(rvtest::waitUntil([&] { return !bar->isVisible(); }));
    app.passes();
    EXPECT_EQ(table->mapTo(app.window(), QPoint(0, 0)).y(), listTop);
    // The duration is pinned because the checks above look at the bar in mid slide, right after
    // the key press. A much shorter slide could be over by then and make them fail.
    EXPECT_EQ(RVInstrumentsContentViewController::kSearchBarSlideSeconds, 0.1);
}

TEST_F(InstrumentListApp, SelectAllAndCutWorkWhereTheFocusIs)
{
    table->setFocus();
    app.passes();
    // Whether the command is enabled depends on the widget with the focus, so the focus is set and
    // events are run before asking.
    ASSERT_TRUE(app.isEnabled(QStringLiteral("selectAll:")));
    app.menuItem(QStringLiteral("selectAll:"))->trigger();
    app.passes();
    EXPECT_EQ(content->numberOfSelectedSecurities(), 40u);
    // Ctrl+A does the same.
    clickRow(4);
    // Back to one row first; otherwise the 40 rows from the menu command would still be selected
    // and the shortcut would prove nothing.
    ASSERT_EQ(content->numberOfSelectedSecurities(), 1u);
    app.pressKeys(QKeySequence(Qt::ControlModifier | Qt::Key_A));
    app.passes();
    EXPECT_EQ(content->numberOfSelectedSecurities(), 40u);

    // Cut: copied to the clipboard, then deleted as Delete does (the list's item is asked).
    clickRow(2);
    // Read before the cut, so the row is named independently of what the item is handed.
    const QString symbol = symbols().at(2);
    ASSERT_TRUE(app.isEnabled(QStringLiteral("cut:")));
    app.pressKeys(QKeySequence(Qt::ControlModifier | Qt::Key_X));
    app.passes();
    ASSERT_EQ(item->asked.size(), 1u);
    ASSERT_EQ(item->asked.front().toArray().size(), 1u);
    EXPECT_EQ(kit::valueForKey(item->asked.front().toArray().front(), u"symbol").toString(), symbol);
    // One reference for the one row that was cut. The copy is on the clipboard even though the
    // item removed nothing.
    EXPECT_EQ(RVInstrumentURIsFromMimeData(QApplication::clipboard()->mimeData()).size(), 1);

    // In the search field: its text.
    app.pressKeys(QKeySequence(Qt::ControlModifier | Qt::Key_F));
    app.passes();
    QTest::keyClicks(content->searchField(), QStringLiteral("company"));
    // Puts the cursor inside the word with nothing selected, so the full selection checked below
    // can only come from the command.
    content->searchField()->setCursorPosition(2);
    ASSERT_TRUE(app.isEnabled(QStringLiteral("selectAll:")));
    app.menuItem(QStringLiteral("selectAll:"))->trigger();
    EXPECT_EQ(content->searchField()->selectedText(), QStringLiteral("company"));

    // The source list shows one item at a time: nothing to select all of.
    app.controller()->sourceListView()->setFocus();
    app.passes();
    EXPECT_FALSE(app.isEnabled(QStringLiteral("selectAll:")));
    EXPECT_FALSE(app.isEnabled(QStringLiteral("cut:")));
}

TEST_F(InstrumentListApp, TheRatingColumnIsFiveStarsSetByClicksAndKeysAndUndone)
{
    kit::ManagedObjectContext *context = app.delegate()->managedObjectContext();
    kit::Array rows;
    for (const char *name : {"Treasury 2031", "Municipal 2040"}) {
        auto bond = context->insertNewObject(u"Bond");
        bond->setValue(u"name", kit::Value(name));
        bond->setValue(u"currency", kit::Value("EUR"));
        rows.push_back(kit::Value(bond.get()));
    }
    auto stock = context->insertNewObject(u"Stock");
    stock->setValue(u"name", kit::Value("Zeta Stock"));
    rows.push_back(kit::Value(stock.get()));
    // The inserts are processed before the rows are listed and before the edits whose undo steps
    // are counted below.
    context->processPendingChanges();
    // Replaces the 40 stocks from SetUp with two bonds and a stock, so the loops below run over
    // three rows.
    list->setContent(rows);
    app.passes();
    // The column as a stored view brings it (the columns menu offers no key of every kind).
    RVInstrumentTableViewController *tableController = content->instrumentTableViewController();
    tableController->toggleTableColumnForKey(QStringLiteral("morningStarRating"));
    app.passes();
    const int column = int(tableController->columnKeys().indexOf(QStringLiteral("morningStarRating")));
    ASSERT_GE(column, 0);
    auto cell = [&](int row) { return table->model()->index(row, column); };
    // Reads the object's own value under "rating" and not the cell's data, so a cell that merely
    // looks right would not pass.
    auto rating = [&](int row) {
        return kit::valueForKey(
                   content->multiplexingSecuritiesArrayController()->arrangedObjects().at(std::size_t(row)), u"rating")
            .toInt64();
    };
    // Stars are numbered from 1 while starRect() counts from 0, so star 3 asks for rectangle 2.
    // Star 0 clicks one pixel in from the cell's left edge, ahead of the first star.
    auto clickStar = [&](int row, int star) {
        const QRect rect = table->visualRect(cell(row));
        const QPoint point = star == 0 ? QPoint(rect.left() + 1, rect.center().y())
                                       : RVChoiceCellDelegate::starRect(rect, star - 1).center().toPoint();
        QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, point);
        table->setFocus(Qt::MouseFocusReason);
        app.passes();
    };
    // The row is looked up by name, as the arranged order need not be the order in which the rows
    // were added. It stays -1 if the bond is not listed.
    int bond = -1;
    for (int row = 0; row < 3; ++row)
        if (kit::valueForKey(content->multiplexingSecuritiesArrayController()->arrangedObjects().at(std::size_t(row)),
                             u"name")
                .toString() == QStringLiteral("Treasury 2031"))
            bond = row;
    ASSERT_GE(bond, 0);

    clickStar(bond, 3);
    EXPECT_EQ(rating(bond), 3);
    EXPECT_EQ(cell(bond).data(Qt::AccessibleTextRole).toString(), QStringLiteral("3 of 5 stars"));
    shot(QStringLiteral("rating"));
    // Keys on the current rating cell.
    app.pressKeys(QKeySequence(Qt::Key_5));
    // No further events are run here, so the key has to have set the value by the time pressKeys()
    // returns.
    EXPECT_EQ(rating(bond), 5);
    app.pressKeys(QKeySequence(Qt::Key_Minus));
    EXPECT_EQ(rating(bond), 4);
    // Left of the first star: none.
    clickStar(bond, 0);
    EXPECT_EQ(rating(bond), 0);
    // Each change is one step back.
    app.pressKeys(QKeySequence(QStringLiteral("Ctrl+Z")));
    app.passes();
    // The rating went to 3, 5, 4 and then 0, so the first undo gives 4 and the second 5, and the
    // redo goes forward to 4 again.
    EXPECT_EQ(rating(bond), 4);
    EXPECT_EQ(app.menuItem(QStringLiteral("undo:"))->text(), QStringLiteral("Undo Rating"));
    app.pressKeys(QKeySequence(QStringLiteral("Ctrl+Z")));
    app.passes();
    EXPECT_EQ(rating(bond), 5);
    app.pressKeys(QKeySequence(QStringLiteral("Ctrl+Shift+Z")));
    app.passes();
    EXPECT_EQ(rating(bond), 4);

    // A stock has no rating: its cell shows none and takes no clicks.
    for (int row = 0; row < 3; ++row) {
        const kit::Value object =
            content->multiplexingSecuritiesArrayController()->arrangedObjects().at(std::size_t(row));
        if (kit::valueForKey(object, u"name").toString() != QStringLiteral("Zeta Stock"))
            continue;
        // The cell has to refuse editing through its flags, and the click that follows checks that
        // the mouse does not get round them.
        EXPECT_FALSE(cell(row).flags() & Qt::ItemIsEditable);
        clickStar(row, 4);
        // -1 stands for no rating at all, as opposed to the 0 of a bond whose stars were cleared.
        // It is read after a click on the fourth star, which must not have turned it into 4.
        EXPECT_EQ(cell(row).data(RVInstrumentTableModel::RatingRole).toInt(), -1);
    }
}

TEST_F(InstrumentListApp, TheHeaderMenuAddsAndRemovesColumns)
{
    QHeaderView *header = table->horizontalHeader();
    // With this policy Qt emits customContextMenuRequested() for a right click instead of leaving
    // the event to the widget, so the columns menu depends on it.
    ASSERT_EQ(header->contextMenuPolicy(), Qt::CustomContextMenu);
    QMenu *menu = content->columnsMenu();
    ASSERT_NE(menu, nullptr);
    // Items are addressed by object name, "column:" followed by the key, so the test does not
    // depend on their titles.
    QAction *isin = menu->findChild<QAction *>(QStringLiteral("column:isin"));
    ASSERT_NE(isin, nullptr);
    isin->trigger();
    app.passes();
    EXPECT_TRUE(content->instrumentTableViewController()->hasColumnWithKey(QStringLiteral("isin")));
    // Looked up again instead of reusing `isin`, so the test still holds if the menu was rebuilt
    // after the first change.
    menu->findChild<QAction *>(QStringLiteral("column:isin"))->trigger();
    EXPECT_FALSE(content->instrumentTableViewController()->hasColumnWithKey(QStringLiteral("isin")));
    // The status and name columns are not in the menu: they always stay.
    EXPECT_EQ(menu->findChild<QAction *>(QStringLiteral("column:name")), nullptr);
}

// A list of stocks offers the stock's own columns in the header's menu and no rating (a stock has
// none; a bond's list offers it); the market cap item adds its column and takes it away again.
TEST_F(InstrumentListApp, TheHeaderMenuOffersTheListedKindsColumns)
{
    QMenu *menu = content->columnsMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_NE(menu->findChild<QAction *>(QStringLiteral("group:Stock")), nullptr) << "no group of the listed kind";
    EXPECT_EQ(menu->findChild<QAction *>(QStringLiteral("column:morningStarRating")), nullptr);
    QAction *marketCap = menu->findChild<QAction *>(QStringLiteral("column:marketCap"));
    ASSERT_NE(marketCap, nullptr) << "no stock column";
    // The column is not in the layout shown at first, so the first trigger adds it and the second
    // one takes it away.
    EXPECT_FALSE(marketCap->isChecked());
    marketCap->trigger();
    app.passes();
    RVInstrumentTableViewController *controller = content->instrumentTableViewController();
    ASSERT_TRUE(controller->hasColumnWithKey(QStringLiteral("marketCap")));
    marketCap = menu->findChild<QAction *>(QStringLiteral("column:marketCap"));
    ASSERT_NE(marketCap, nullptr);
    // The check mark has to agree with the table after the change, whether the menu kept its item
    // or made a new one.
    EXPECT_TRUE(marketCap->isChecked());
    marketCap->trigger();
    app.passes();
    EXPECT_FALSE(controller->hasColumnWithKey(QStringLiteral("marketCap")));
}

TEST(HoldingsApp, ThePositionsWithTotalsAndTheirCommandsInTheWindow)
{
    // This test does not use the fixture, so it clears the stored views itself and launches its
    // own application.
    kit::UserDefaults::standard().removeObjectForKey(RVSavedViewConfigurationsKey);
    rvtest::InProcessApp app;
    ASSERT_EQ(app.launch(), -1);
    kit::ManagedObjectContext *context = app.delegate()->managedObjectContext();
    kit::Ref<RVPortfolio> portfolio =
        RVPortfolio::portfolioWithCurrency(QStringLiteral("EUR"), QStringLiteral("Main"), context);
    // A fixed date keeps the transactions independent of the day on which the test runs.
    const kit::Date day = kit::Date::fromTimeIntervalSinceReferenceDate(730000000.0);
    std::vector<RVManagedObject *> stocks;
    for (const char *symbol : {"LONG", "SHORT"}) {
        auto stock = context->insertNewObject(u"Stock");
        stock->setValue(u"symbol", kit::Value(symbol));
        stock->setValue(u"name", kit::Value(QString::fromLatin1(symbol) + QStringLiteral(" plc")));
        stock->setValue(u"currency", kit::Value("EUR"));
        // The vector holds plain pointers, so it relies on the context to keep the stocks alive
        // once `stock` goes out of scope.
        stocks.push_back(dynamic_cast<RVManagedObject *>(stock.get()));
    }
    // The sign of the quantity decides the side: 10 opens a long position here, and -5 below opens
    // a short one.
    RVOpeningTransaction::openingTransactionWithPortfolio(portfolio.get(), stocks[0], kit::Decimal(10),
                                                          kit::Decimal(QStringLiteral("12.5")), std::nullopt,
                                                          kit::Decimal(1), day, false, nullptr, QString());
    RVOpeningTransaction::openingTransactionWithPortfolio(portfolio.get(), stocks[1], kit::Decimal(-5),
                                                          kit::Decimal(20), std::nullopt, std::nullopt, day, false,
                                                          nullptr, QString());
    // The lots of both stocks are brought up to date first, from the distant past so that no
    // transaction falls before the start. The positions are built after that.
    for (RVManagedObject *s : stocks)
        portfolio->updateLotsForInstrument(s, kit::Date::distantPast());
    portfolio->buildPositions();

    // The tab the portfolio view shows.
    ASSERT_NE(RVPortfolioServices::shared(), nullptr);
    kit::Ref<RVContentViewController> made = RVPortfolioServices::shared()->makeHoldingsTabController();
    // `tab` is a plain pointer to the object that `made` holds, so it must not be used after
    // `made` is cleared at the end.
    auto *tab = dynamic_cast<RVHoldingsTabController *>(made.get());
    ASSERT_NE(tab, nullptr);
    tab->setWindowController(app.controller());
    tab->setConfiguration(std::nullopt);
    tab->setRepresentedObject(kit::Value(portfolio.get()));
    tab->setActive(true);
    app.controller()->contentViewController()->setActiveViewController(tab);
    app.passes(5);
    app.window()->activateWindow();
    (void)QTest::qWaitForWindowActive(app.window(), 2000);
    RVSummarizingTableView *table = tab->instrumentTableViewController()->instrumentsTableView();
    ASSERT_EQ(tab->numberOfSecurities(), 2u);
    EXPECT_EQ(table->numberOfSummaryRows(), 3u) << "the holdings layout shows money columns";

    // Searches the arranged order, which is the order of the table's rows, and gives -1 when no
    // row has the symbol.
    auto rowOf = [&](const char *symbol) {
        const kit::Array &rows = tab->multiplexingSecuritiesArrayController()->arrangedObjects();
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (kit::valueForKeyPath(rows[i], u"symbol").toString() == QLatin1String(symbol))
                return static_cast<int>(i);
        return -1;
    };
    // A long position can be sold but not covered, and a short one the other way round. Transfer
    // and split apply to both, so they need no column here.
    const struct
    {
        const char *symbol;
        bool sell, cover;
    } cases[] = {{"LONG", true, false}, {"SHORT", false, true}};
    for (const auto &c : cases) {
        const QRect cell = table->visualRect(table->model()->index(rowOf(c.symbol), 1));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        table->setFocus(Qt::MouseFocusReason);
        app.passes();
        EXPECT_EQ(app.isEnabled(QStringLiteral("sellSelectedPosition:")), c.sell) << c.symbol;
        EXPECT_EQ(app.isEnabled(QStringLiteral("shortCoverSelectedPosition:")), c.cover) << c.symbol;
        EXPECT_TRUE(app.isEnabled(QStringLiteral("transferOutSelectedPosition:"))) << c.symbol;
        EXPECT_TRUE(app.isEnabled(QStringLiteral("stockSplitForSelectedInstrument:"))) << c.symbol;
    }
    const QByteArray folder = qgetenv("RV_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        app.window()->grab().save(QString::fromLocal8Bit(folder) + QStringLiteral("/holdings.png"));

    // Transfer out of the short position opens its sheet.
    app.menuItem(QStringLiteral("transferOutSelectedPosition:"))->trigger();
    // The last case left SHORT selected, so that is the position the sheet is for. The passes give
    // it time to open.
    app.passes(5);
    QDialog *sheet = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible())
            sheet = d;
    ASSERT_NE(sheet, nullptr);
    sheet->reject();
    app.passes(3);
    // An inactive tab has to let go of its rows, so the count falls from 2 to 0 although the
    // portfolio still has both positions.
    tab->setActive(false);
    EXPECT_EQ(tab->numberOfSecurities(), 0u);
    // Released before the application quits, in the same order as in the fixture's TearDown.
    made = nullptr;
    app.quit();
}

// The library's lists, as the source list shows them: the header's menu, opened with a right click,
// has a group for each listed kind with every column of that kind (the rating where the kind has one, a
// fund's category for either fund), and none for a kind the list does not hold or that has no columns of
// its own; a click on an item shows its column and a second click hides it.
TEST(LibraryColumnsMenu, EachLibraryListOffersItsKindsColumnsInTheHeaderMenu)
{
    kit::UserDefaults::standard().removeObjectForKey(RVSavedViewConfigurationsKey);
    rvtest::InProcessApp app;
    ASSERT_EQ(app.launch(), -1);
    kit::ManagedObjectContext *context = app.delegate()->managedObjectContext();
    for (const char *entity : {"Stock", "Bond", "MutualFund", "ETF", "Index", "Generic", "Option"}) {
        auto object = context->insertNewObject(QString::fromLatin1(entity));
        object->setValue(u"symbol", kit::Value(QString::fromLatin1(entity).toUpper()));
        object->setValue(u"name", kit::Value(QString::fromLatin1(entity) + QStringLiteral(" One")));
        // Set on all kinds alike, so whether the menu offers the rating depends on the kind and
        // not on which object has a value. The bond's 3 is read back from its cell further down.
        object->setValue(u"morningStarRating", kit::Value(3));
    }
    context->processPendingChanges();
    app.window()->activateWindow();
    (void)QTest::qWaitForWindowActive(app.window(), 2000);

    // openMenu captures this pointer by reference. It is null until a case sets it, so the lambda
    // must not be called earlier.
    RVSummarizingTableView *table = nullptr;
    // Opens the header's menu with a right click in the name column's header, as the window passes
    // a right click on.
    auto openMenu = [&]() -> QMenu * {
        QHeaderView *header = table->horizontalHeader();
        const QPoint at(header->sectionViewportPosition(header->logicalIndex(1)) + 5, header->height() / 2);
        // The event carries the same point in viewport and in screen coordinates. Sending it to
        // the viewport takes the path of a real right click through the header's context menu
        // policy.
        QContextMenuEvent click(QContextMenuEvent::Mouse, at, header->viewport()->mapToGlobal(at));
        QApplication::sendEvent(header->viewport(), &click);
        // The popup is waited for, not expected at once. If none opens the result is null, which
        // the callers assert on.
        if (!rvtest::waitUntil([] { return qobject_cast<QMenu *>(QApplication::activePopupWidget()); }))
            return nullptr;
        return qobject_cast<QMenu *>(QApplication::activePopupWidget());
    };
    // The groups of a menu: title to the keys of its items.
    auto groupsOf = [](QMenu *menu) {
        // The menu is flat, with a group entry ahead of its columns, so walking it in order puts
        // each column under the last group seen. Columns ahead of the first group go under the
        // empty title, and mid(6) cuts off "group:".
        QMap<QString, QStringList> groups;
        QString group;
        for (QAction *item : menu->actions()) {
            if (item->objectName().startsWith(QStringLiteral("group:")))
                group = item->objectName().mid(6);
            else if (item->objectName().startsWith(QStringLiteral("column:")))
                groups[group] << item->data().toString();
        }
        return groups;
    };
    // Clicks at the item's place in the open menu instead of triggering its action, so the menu's
    // own mouse handling is covered too. True means the item was found and the popup has closed;
    // the menu has to be opened again for the next look.
    auto clickItem = [&](QMenu *menu, const QString &key) {
        QAction *item = menu->findChild<QAction *>(QStringLiteral("column:") + key);
        if (!item)
            return false;
        QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(item).center());
        return rvtest::waitUntil([] { return !QApplication::activePopupWidget(); });
    };

    const struct
    {
        // The identifier given to selectSourceListItem(), so "indicies" has to match the source
        // list letter for letter.
        const char *list;
        std::map<QString, QStringList> kinds; // each listed kind's group, complete
        QStringList absent; // groups the list does not show
        const char *click; // the item clicked
    } cases[] = {
        {"stocks", {{"Stock", {"marketCap", "sector", "industry"}}}, {"Bond", "Mutual Fund"}, "marketCap"},
        {"bonds",
         {{"Bond",
           {"couponRate", "faceValue", "issueDate", "maturityDate", "issuer", "refundable", "cashEquivalent",
            "morningStarRating"}}},
         {"Stock", "ETF"},
         "morningStarRating"},
        {"funds", {{"Mutual Fund", {"morningStarCategory"}}}, {"ETF", "Stock", "Bond"}, "morningStarCategory"},
        {"etfs", {{"ETF", {"morningStarCategory"}}}, {"Mutual Fund"}, "morningStarCategory"},
        {"indicies", {}, {"Index", "Stock"}, "isin"},
        {"generic", {}, {"Generic", "Option", "Bond"}, "isin"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.list);
        ASSERT_TRUE(app.controller()->sourceListController()->selectSourceListItem(QString::fromLatin1(c.list)));
        app.passes(5);
        // Fetched again for each list, since selecting another item can bring in another content
        // controller with a table of its own.
        auto *content =
            dynamic_cast<RVInstrumentsContentViewController *>(app.controller()->activeContentViewController());
        ASSERT_NE(content, nullptr);
        RVInstrumentTableViewController *controller = content->instrumentTableViewController();
        table = controller->instrumentsTableView();
        // The groups offered follow from the objects in the list, so the menu is not opened before
        // the table has at least one row.
        ASSERT_TRUE(rvtest::waitUntil([&] { return table->isVisible() && table->model()->rowCount() >= 1; }));

        QMenu *menu = openMenu();
        ASSERT_NE(menu, nullptr);
        QMap<QString, QStringList> groups = groupsOf(menu);
        for (const auto &[kind, keys] : c.kinds) {
            // Both lists are sorted because the order in the menu is not under test, while a
            // missing or an extra column is. A group that is not there gives an empty list and
            // fails the comparison.
            QStringList offered = groups.value(kind), expected = keys;
            offered.sort();
            expected.sort();
            EXPECT_EQ(offered, expected) << kind.toStdString();
        }
        for (const QString &kind : c.absent)
            EXPECT_FALSE(groups.contains(kind)) << kind.toStdString();
        const QString key = QString::fromLatin1(c.click);
        QAction *item = menu->findChild<QAction *>(QStringLiteral("column:") + key);
        ASSERT_NE(item, nullptr);
        // Copied before the click, so that the item need not be touched once the menu has closed.
        const QString title = item->text();
        EXPECT_FALSE(item->isChecked());

        // A click shows the column under the item's title.
        ASSERT_TRUE(clickItem(menu, key));
        app.passes();
        ASSERT_TRUE(controller->hasColumnWithKey(key));
        // The position is asked of the table model after the click, as a new column need not be
        // the last one.
        const int column = controller->tableModel()->columnOfKey(key);
        EXPECT_EQ(table->model()->headerData(column, Qt::Horizontal).toString(), title);
        // Of the cases above, the bonds are the one that clicks the rating. Row 0 is the bond
        // created at the start with 3 stars.
        if (key == u"morningStarRating") {
            EXPECT_EQ(table->model()->index(0, column).data(RVInstrumentTableModel::RatingRole).toInt(), 3);
        }
        // Opened a second time so that the check mark is read after the change. The click that
        // follows hides the column again, which leaves the list as the case found it.
        menu = openMenu();
        ASSERT_NE(menu, nullptr);
        item = menu->findChild<QAction *>(QStringLiteral("column:") + key);
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(item->isChecked());
        ASSERT_TRUE(clickItem(menu, key));
        app.passes();
        EXPECT_FALSE(controller->hasColumnWithKey(key));
    }
    app.quit();
}
