// The running application as a screen reader and a keyboard-only user meet it: every tab of a
// portfolio read through the accessibility interfaces from the main window's root (the tables with
// their rows, columns, headers and cells, found by name and at a point), and every sheet, panel and
// the preferences window walked field by field with Tab, each field named, and closed with Escape.

#include "AppLauncher.h"
#include "EventLoopHelpers.h"

#include "app/RVAppDelegate.h"
#include "app/RVMainWindowController.h"

#include "app/instruments/RVHoldingsTabController.h"
#include "app/instruments/RVInstrumentTableViewController.h"
#include "app/panels/RVHistoricalQuotesPanelController.h"
#include "portfolio/RVPortfolioContentViewController.h"

#include "gui/RVTableHeaderViews.h"
#include "gui/RVTableView.h"

#include "model/RVPortfolio.h"
#include "model/RVPortfolioFolder.h"
#include "model/RVQuoteClient.h"
#include "model/RVTransactions.h"

#include "kit/ManagedObjectContext.h"
#include "kit/UndoManager.h"
#include "kit/ui/ActionRouter.h"
#include "kit/ui/Alert.h"
#include "kit/ui/PopUpButton.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <set>

using PV = RVPortfolioContentViewController;

namespace {

// Everything reachable from the root by children, depth first; cells of a table are not walked
// (the table answers for them through its table interface).
std::vector<QAccessibleInterface *> reachableFrom(QAccessibleInterface *root)
{
    std::vector<QAccessibleInterface *> found;
    std::vector<QAccessibleInterface *> stack{root};
    while (!stack.empty() && found.size() < 20000) {
        QAccessibleInterface *a = stack.back();
        stack.pop_back();
        found.push_back(a);
        const QAccessible::Role role = a->role();
        if (role == QAccessible::Table || role == QAccessible::Tree || role == QAccessible::List)
            if (a->tableInterface() || qobject_cast<QAbstractItemView *>(a->object()))
                continue;
        for (int i = a->childCount() - 1; i >= 0; --i)
            if (QAccessibleInterface *c = a->child(i); c && c->isValid())
                stack.push_back(c);
    }
    return found;
}

std::set<QObject *> objectsOf(const std::vector<QAccessibleInterface *> &interfaces)
{
    std::set<QObject *> objects;
    for (QAccessibleInterface *a : interfaces)
        if (a->object())
            objects.insert(a->object());
    return objects;
}

QAccessibleInterface *findNamed(const std::vector<QAccessibleInterface *> &interfaces, QAccessible::Role role,
                                const QString &name)
{
    for (QAccessibleInterface *a : interfaces)
        if (a->role() == role && a->text(QAccessible::Name) == name)
            return a;
    return nullptr;
}

// A widget a Qt control draws as part of itself (a table's viewport and scroll bars, a pop-up's
// line edit, the web engine's surface): reached through that control, not as a widget of its own.
bool isPartOfAControl(QWidget *widget, QWidget *top)
{
    for (QWidget *up = widget->parentWidget(); up && up != top; up = up->parentWidget())
        if (qobject_cast<QAbstractItemView *>(up) || qobject_cast<QWebEngineView *>(up) ||
            qobject_cast<QAbstractSpinBox *>(up) || qobject_cast<QComboBox *>(up))
            return true;
    return widget->objectName().startsWith(QLatin1String("qt_"));
}

// Roles a person acts on or reads, which a screen reader must be able to name.
bool needsAName(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::Table:
    case QAccessible::Tree:
    case QAccessible::List:
    case QAccessible::PageTab:
    case QAccessible::PageTabList:
    case QAccessible::Slider:
    case QAccessible::SpinBox:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
        return true;
    default:
        return false;
    }
}

QString describe(QAccessibleInterface *a)
{
    QObject *o = a->object();
    return QStringLiteral("%1 '%2' (%3)")
        .arg(int(a->role()))
        .arg(a->text(QAccessible::Name),
             o ? QString::fromLatin1(o->metaObject()->className()) + QLatin1Char(' ') + o->objectName() : QString());
}

// Every widget shown in `top` is reachable from the window's root, and what a person acts on has a
// name and a role.
void expectReadable(QWidget *window, QWidget *top)
{
    QAccessibleInterface *root = QAccessible::queryAccessibleInterface(window);
    ASSERT_TRUE(root);
    const std::vector<QAccessibleInterface *> all = reachableFrom(root);
    const std::set<QObject *> objects = objectsOf(all);
    for (QWidget *w : top->findChildren<QWidget *>()) {
        if (!w->isVisible() || w->isWindow() || w->window() != window || isPartOfAControl(w, top))
            continue;
        EXPECT_TRUE(objects.count(w)) << "not reachable: " << w->metaObject()->className() << " "
                                      << w->objectName().toStdString();
    }
    for (QAccessibleInterface *a : all) {
        if (a->state().invisible || a->state().offscreen)
            continue;
        EXPECT_NE(a->role(), QAccessible::NoRole) << describe(a).toStdString();
        if (needsAName(a->role())) {
            EXPECT_FALSE(a->text(QAccessible::Name).trimmed().isEmpty()) << "no name: " << describe(a).toStdString();
        }
    }
}

// The deepest object at a point on the screen, as a screen reader's look-up finds it.
std::vector<QAccessibleInterface *> pathAt(QAccessibleInterface *root, const QPoint &global)
{
    std::vector<QAccessibleInterface *> path{root};
    while (path.size() < 64)
        if (QAccessibleInterface *c = path.back()->childAt(global.x(), global.y()))
            path.push_back(c);
        else
            break;
    return path;
}

kit::Date noonOf(int month, int dayOfMonth)
{
    return kit::Date::fromQDateTime(QDateTime(QDate(2024, month, dayOfMonth), QTime(12, 0), Qt::UTC));
}

class AccessibilityInApp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(app.launch(), -1);
        kit::ManagedObjectContext *context = app.delegate()->managedObjectContext();
        portfolio =
            RVPortfolio::portfolioWithCurrency(QStringLiteral("USD"), QStringLiteral("Brokerage"), context).get();
        for (const char *symbol : {"ACME", "BOLT"}) {
            kit::Ref<kit::ManagedObject> object = context->insertNewObject(u"Stock");
            object->setValue(u"symbol", kit::Value(symbol));
            object->setValue(u"name", kit::Value(QString::fromLatin1(symbol) + QStringLiteral(" Corp")));
            object->setValue(u"currency", kit::Value("USD"));
            stocks.push_back(dynamic_cast<RVManagedObject *>(object.get()));
        }
        auto *deposit = dynamic_cast<RVCashTransaction *>(context->insertNewObject(u"CashTransaction").get());
        deposit->setAmount(kit::Decimal(20000));
        deposit->setDate(noonOf(1, 2));
        deposit->setPortfolio(portfolio);
        for (RVManagedObject *stock : stocks) {
            RVOpeningTransaction::openingTransactionWithPortfolio(portfolio, stock, kit::Decimal(100), kit::Decimal(20),
                                                                  std::nullopt, std::nullopt, noonOf(1, 5), false,
                                                                  nullptr, QString());
            RVClosingTransaction::closingTransactionWithPortfolio(portfolio, stock, kit::Decimal(-40), kit::Decimal(25),
                                                                  std::nullopt, std::nullopt, noonOf(3, 4), 0, false,
                                                                  QString());
            portfolio->updateLotsForInstrument(stock, kit::Date::distantPast());
        }
        portfolio->buildPositions();
        context->processPendingChanges();
        context->undoManager()->removeAllActions();
        rvtest::InProcessApp::passes(5);
        view = app.showPortfolio(portfolio);
        ASSERT_NE(view, nullptr);
        QApplication::setActiveWindow(app.window());
        rvtest::InProcessApp::passes(5);
    }
    void TearDown() override { app.quit(); }

    QAccessibleInterface *root() const { return QAccessible::queryAccessibleInterface(app.window()); }

    // Selects the tab through its page tab's "press", as a screen reader does.
    void pressTab(const QString &title)
    {
        QAccessibleInterface *tab = findNamed(reachableFrom(root()), QAccessible::PageTab, title);
        ASSERT_TRUE(tab) << title.toStdString();
        ASSERT_TRUE(tab->actionInterface());
        tab->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        rvtest::InProcessApp::passes(5);
        EXPECT_TRUE(tab->state().selected);
    }

    // The window a command opened: a sheet, panel or window shown since `before`.
    static QWidget *openedSince(const std::set<QWidget *> &before)
    {
        for (QWidget *w : QApplication::allWidgets())
            if (w->isWindow() && w->isVisible() && !before.count(w) && !qobject_cast<QMenu *>(w) &&
                w->windowType() != Qt::ToolTip && w->windowType() != Qt::Popup)
                return w;
        return nullptr;
    }
    static std::set<QWidget *> shownWindows()
    {
        std::set<QWidget *> shown;
        for (QWidget *w : QApplication::allWidgets())
            if (w->isWindow() && w->isVisible())
                shown.insert(w);
        return shown;
    }
    // Selects the first row of the Holdings table, as a click does, with the focus there.
    void selectFirstPosition()
    {
        pressTab(QStringLiteral("Holdings"));
        auto *holdings = dynamic_cast<RVHoldingsTabController *>(view->currentTabViewItemController());
        ASSERT_TRUE(holdings);
        RVSummarizingTableView *table = holdings->instrumentTableViewController()->instrumentsTableView();
        QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier,
                          table->visualRect(table->model()->index(0, 1)).center());
        table->setFocus(Qt::MouseFocusReason);
        rvtest::InProcessApp::passes(3);
    }

    rvtest::InProcessApp app;
    RVPortfolio *portfolio = nullptr;
    std::vector<RVManagedObject *> stocks;
    RVPortfolioContentViewController *view = nullptr;
};

const char *const kTabs[] = {"Summary", "Holdings", "Realized", "Transactions", "Reports", "Charts"};

TEST_F(AccessibilityInApp, EveryTabShowsItsContentOnTheBus)
{
    for (const char *name : kTabs) {
        const QString title = QString::fromLatin1(name);
        SCOPED_TRACE(name);
        pressTab(title);
        RVViewController *tab = view->currentTabViewItemController();
        ASSERT_TRUE(tab);
        ASSERT_EQ(tab->title(), title);
        const std::vector<QAccessibleInterface *> all = reachableFrom(root());
        EXPECT_TRUE(objectsOf(all).count(tab->view())) << "the selected page is not reachable";
        // And so is the rest of the window beside it: the source list, the sidebar, the bars.
        expectReadable(app.window(), app.window());
    }
}

// The sidebar's panes beside the Holdings tab, and the tab's grid of instruments, are on the bus as
// well: every widget reachable from the root, every control named.
TEST_F(AccessibilityInApp, TheSidebarPanesAndTheGridAreOnTheBus)
{
    selectFirstPosition();
    if (app.isEnabled(QStringLiteral("toggleSidebarVisible:")) &&
        app.menuItem(QStringLiteral("toggleSidebarVisible:"))->text().startsWith(QStringLiteral("Show")))
        app.menuItem(QStringLiteral("toggleSidebarVisible:"))->trigger();
    rvtest::InProcessApp::passes(5);
    int panes = 0;
    for (int pane = 0; pane < 4; ++pane) {
        SCOPED_TRACE(pane);
        if (!app.isEnabled(QStringLiteral("showSidebarPane:"), pane))
            continue;
        app.menuItem(QStringLiteral("showSidebarPane:"), pane)->trigger();
        rvtest::InProcessApp::passes(5);
        ++panes;
        expectReadable(app.window(), app.window());
    }
    EXPECT_GE(panes, 3) << "the sidebar's panes were not shown";
    QAccessibleInterface *grid = nullptr;
    for (QAccessibleInterface *a : reachableFrom(root()))
        if (a->role() == QAccessible::Button && a->text(QAccessible::Name) == QStringLiteral("Grid") &&
            a->actionInterface())
            grid = a;
    ASSERT_TRUE(grid) << "no Grid button";
    grid->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    rvtest::InProcessApp::passes(8);
    QAccessibleInterface *items = nullptr;
    for (QAccessibleInterface *a : reachableFrom(root()))
        if (a->role() == QAccessible::List && a->childCount() >= 2 && a->child(0)->role() == QAccessible::ListItem &&
            a->text(QAccessible::Name) == QStringLiteral("Holdings"))
            items = a;
    ASSERT_TRUE(items) << "no grid named Holdings";
    EXPECT_TRUE(findNamed(reachableFrom(items), QAccessible::ListItem, QStringLiteral("ACME Corp")) ||
                !items->child(0)->text(QAccessible::Name).isEmpty());
    expectReadable(app.window(), app.window());
}

TEST_F(AccessibilityInApp, TheTablesOfTheTabsAreReadByNameRowsColumnsAndCells)
{
    struct Case
    {
        const char *tab;
        int rows; // listed rows at the least
        const char *cell; // a text one of the cells shows
    };
    const Case cases[] = {
        {"Holdings", 2, "ACME Corp"},
        {"Realized", 2, "BOLT Corp"},
        {"Transactions", 5, "BOLT"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tab);
        const QString title = QString::fromLatin1(c.tab);
        pressTab(title);
        QAccessibleInterface *table = findNamed(reachableFrom(root()), QAccessible::Table, title);
        ASSERT_TRUE(table) << "no table named " << c.tab;
        QAccessibleTableInterface *cells = table->tableInterface();
        ASSERT_TRUE(cells);
        EXPECT_GE(cells->rowCount(), c.rows);
        ASSERT_GT(cells->columnCount(), 2);
        QStringList headers;
        for (int column = 0; column < cells->columnCount(); ++column)
            if (!cells->columnDescription(column).trimmed().isEmpty())
                headers << cells->columnDescription(column);
        EXPECT_GE(headers.size(), cells->columnCount() - 1) << "columns without a header";
        bool seen = false;
        for (int row = 0; row < cells->rowCount() && !seen; ++row)
            for (int column = 0; column < cells->columnCount() && !seen; ++column)
                if (QAccessibleInterface *cell = cells->cellAt(row, column))
                    seen = cell->text(QAccessible::Name).contains(QString::fromLatin1(c.cell)) ||
                        cell->text(QAccessible::Value).contains(QString::fromLatin1(c.cell));
        EXPECT_TRUE(seen) << "no cell shows " << c.cell;

        // A look-up at a point inside the table finds the table (or one of its cells), not the tabs.
        const QRect area = table->rect();
        const std::vector<QAccessibleInterface *> path = pathAt(root(), area.center());
        EXPECT_NE(std::find(path.begin(), path.end(), table), path.end())
            << "at the table's centre: " << describe(path.back()).toStdString();
    }
}

// The summary rows under a tab's table (Subtotal, Cash and Total of the Holdings; the Total of the
// Realized gains) are read as a table of their own right after it: their rows, their cells' texts
// with the columns' titles, and their place on the screen.
TEST_F(AccessibilityInApp, TheSummaryRowsOfTheTablesAreReadAfterThem)
{
    struct Case
    {
        const char *tab;
        std::vector<const char *> rows; // what each summary row's name begins with
    };
    const Case cases[] = {
        {"Holdings", {"Subtotal", "Cash (USD)", "Total"}},
        {"Realized", {"Total"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tab);
        const QString title = QString::fromLatin1(c.tab);
        pressTab(title);
        const std::vector<QAccessibleInterface *> all = reachableFrom(root());
        QAccessibleInterface *table = findNamed(all, QAccessible::Table, title);
        ASSERT_TRUE(table);
        QAccessibleInterface *totals = findNamed(all, QAccessible::Table, title + QStringLiteral(" Totals"));
        ASSERT_TRUE(totals) << "no table of the summary rows";
        // Right after the table, under the same parent.
        ASSERT_TRUE(table->parent());
        EXPECT_EQ(totals->parent()->object(), table->parent()->object());
        EXPECT_EQ(table->parent()->indexOfChild(totals), table->parent()->indexOfChild(table) + 1);
        EXPECT_FALSE(totals->state().invisible);

        QAccessibleTableInterface *cells = totals->tableInterface();
        ASSERT_TRUE(cells);
        ASSERT_EQ(cells->rowCount(), int(c.rows.size()));
        EXPECT_EQ(cells->columnCount(), table->tableInterface()->columnCount());
        for (int row = 0; row < cells->rowCount(); ++row) {
            SCOPED_TRACE(c.rows[std::size_t(row)]);
            // The name, and where the figures leave out positions without a value, how many.
            EXPECT_TRUE(cells->rowDescription(row).startsWith(QString::fromLatin1(c.rows[std::size_t(row)])))
                << cells->rowDescription(row).toStdString();
            // Each cell answers as the table's own cells do: a name (its text), the column's title,
            // a place inside the table on the screen.
            int figures = 0;
            for (int column = 0; column < cells->columnCount(); ++column) {
                QAccessibleInterface *cell = cells->cellAt(row, column);
                ASSERT_TRUE(cell);
                EXPECT_EQ(cell->role(), QAccessible::Cell);
                EXPECT_EQ(cell->text(QAccessible::Description), cells->columnDescription(column));
                EXPECT_EQ(cells->columnDescription(column), table->tableInterface()->columnDescription(column));
                if (cell->text(QAccessible::Name).contains(QRegularExpression(QStringLiteral("\\d"))))
                    ++figures;
                // Under the same column of the table's own rows, within the table's height.
                QAccessibleInterface *above = table->tableInterface()->cellAt(0, column);
                if (above && !above->rect().isEmpty()) {
                    EXPECT_EQ(cell->rect().left(), above->rect().left());
                    EXPECT_EQ(cell->rect().width(), above->rect().width());
                    EXPECT_GT(cell->rect().top(), above->rect().top());
                    EXPECT_LE(cell->rect().center().y(), table->rect().bottom());
                }
            }
            EXPECT_GT(figures, 0) << "no figure in the row";
        }
        // The Total row's cells are also children, so a reader walking the tree meets them.
        bool total = false;
        for (int i = 0; i < totals->childCount(); ++i)
            total = total || totals->child(i)->text(QAccessible::Name).startsWith(QStringLiteral("Total"));
        EXPECT_TRUE(total);
    }
}

// The menu bar as a screen reader meets it: every item of every menu (and submenu) of the main
// window is reached over the bus once, named as it shows, with a press action; the states it reports
// are the ones opening the menus would give, after the user changed what is selected and without
// opening them; and a press over the bus does what a click does.
TEST_F(AccessibilityInApp, EveryMenuItemIsReadAndPressedOverTheBusAsAClickWould)
{
    QMenuBar *bar = app.window()->findChild<QMenuBar *>(QStringLiteral("mainMenu"));
    ASSERT_TRUE(bar);
    QAccessibleInterface *barInterface = nullptr;
    for (QAccessibleInterface *a : reachableFrom(root()))
        if (a->role() == QAccessible::MenuBar && a->object() == bar)
            barInterface = a;
    ASSERT_TRUE(barInterface) << "no menu bar on the bus";
    // Every item under the bar, each with its path of menus.
    auto itemsOnTheBus = [&] {
        std::map<QAction *, std::vector<QAccessibleInterface *>> found;
        std::vector<QAccessibleInterface *> stack{barInterface};
        while (!stack.empty()) {
            QAccessibleInterface *a = stack.back();
            stack.pop_back();
            if (a->role() == QAccessible::MenuItem)
                if (auto *item = qobject_cast<QAction *>(a->object()))
                    found[item].push_back(a);
            for (int i = 0; i < a->childCount(); ++i)
                if (QAccessibleInterface *c = a->child(i); c && c->isValid())
                    stack.push_back(c);
        }
        return found;
    };
    auto itemFor = [&](const QString &action) -> QAccessibleInterface * {
        for (const auto &[item, interfaces] : itemsOnTheBus())
            if (kit::action(item) == action)
                return interfaces.front();
        return nullptr;
    };

    // The library shown, the menus opened: Rename (a library kind has no name of its own) is disabled.
    app.controller()->selectRow(1);
    rvtest::InProcessApp::passes(4);
    ASSERT_FALSE(app.isEnabled(QStringLiteral("editSourceListItem:")));
    // The user clicks the portfolio's row: the menus stay closed.
    RVOutlineView *list = app.controller()->sourceListView();
    QModelIndex row;
    for (QModelIndex index = list->model()->index(0, 0); index.isValid(); index = list->indexBelow(index))
        if (index.data().toString() == QStringLiteral("Brokerage"))
            row = index;
    ASSERT_TRUE(row.isValid());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualRect(row).center());
    rvtest::InProcessApp::passes(5);
    ASSERT_TRUE(rvtest::waitUntil([&] { return view->isViewLoaded() && view->view()->isVisible(); }));

    const auto found = itemsOnTheBus();
    int items = 0;
    for (QMenu *menu : bar->findChildren<QMenu *>())
        for (QAction *item : menu->actions()) {
            if (item->isSeparator() || item->menu() || kit::action(item).isEmpty())
                continue;
            SCOPED_TRACE(kit::action(item).toStdString() + " " + item->text().toStdString());
            ++items;
            const auto at = found.find(item);
            ASSERT_NE(at, found.end()) << "not on the bus";
            EXPECT_EQ(at->second.size(), 1u);
            QAccessibleInterface *a = at->second.front();
            EXPECT_EQ(a->text(QAccessible::Name), kit::titleWithoutMnemonic(item->text()).remove(QLatin1Char('&')));
            ASSERT_TRUE(a->actionInterface());
            EXPECT_TRUE(a->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
            // The state it reports is the one the menu would show when opened now.
            kit::MenuItem wrapped(item);
            const bool now = kit::ActionRouter::shared().validateItem(wrapped, kit::target(item));
            EXPECT_EQ(!a->state().disabled, now) << "the bus reports a state that no longer holds";
        }
    EXPECT_GT(items, 60);
    QAccessibleInterface *rename = itemFor(QStringLiteral("editSourceListItem:"));
    ASSERT_TRUE(rename);
    EXPECT_FALSE(rename->state().disabled) << "Rename of the clicked portfolio is greyed on the bus";

    // A press over the bus does what a click does: New Watchlist adds a list.
    kit::ManagedObjectContext *context = app.delegate()->managedObjectContext();
    const auto lists = [&] {
        return context->objectsOfEntity(context->model().entityNamed(QStringLiteral("WatchList"))).size();
    };
    const std::size_t before = lists();
    QAccessibleInterface *add = itemFor(QStringLiteral("addWatchList:"));
    ASSERT_TRUE(add);
    add->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(rvtest::waitUntil([&] { return lists() == before + 1; }));
    if (auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget()))
        QTest::keyClick(editor, Qt::Key_Return);
    rvtest::InProcessApp::passes(3);
}

TEST_F(AccessibilityInApp, TheReportIsOnTheBusByName)
{
    pressTab(QStringLiteral("Reports"));
    QAccessibleInterface *report = nullptr;
    for (QAccessibleInterface *a : reachableFrom(root()))
        if (a->text(QAccessible::Name) == QStringLiteral("Report") && qobject_cast<QWebEngineView *>(a->object()))
            report = a;
    ASSERT_TRUE(report);
    // Shown once the first page is made ("Making the report…" in its place until then).
    EXPECT_TRUE(rvtest::waitUntil([&] { return !report->rect().isEmpty(); }));
}

// --- keyboard --------------------------------------------------------------------------------------

struct Command
{
    const char *action;
    bool hasDefaultButton; // a sheet whose OK (or Next) Return presses; else a panel, a window, or
        // the symbol search, where Return searches
};

const Command kCommands[] = {
    {"buySelectedInstrument:", true},
    {"sellSelectedPosition:", true},
    {"shortSellSelectedInstrument:", true},
    {"transferInSelectedInstrument:", true},
    {"transferOutSelectedPosition:", true},
    {"reinvestmentForSelectedInstrument:", true},
    {"enterIncomeForSelectedPosition:", true},
    {"accountIncomeSheet:", true},
    {"expenseTransactionSheet:", true},
    {"returnOfCapitalTransactionSheet:", true},
    {"costBasisAdjustmentTransactionSheet:", true},
    {"stockSplitForSelectedInstrument:", true},
    {"depositSheet:", true},
    {"withdrawalSheet:", true},
    {"newPortfolio:", true},
    {"runSymbolSearchSheet:", false},
    {"viewHistoricalQuotes:", false},
    {"showActivitiesPanel:", false},
    {"showPreferencesWindow:", false},
};

// The fields Tab should reach in a window: shown, enabled, taking the focus by Tab.
std::vector<QWidget *> tabFields(QWidget *window)
{
    std::vector<QWidget *> fields;
    for (QWidget *w : window->findChildren<QWidget *>())
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && w->window() == window &&
            !isPartOfAControl(w, window) && !w->focusProxy())
            fields.push_back(w);
    return fields;
}

QString nameOf(QWidget *w)
{
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(QAccessible::Name) : QString();
}

TEST_F(AccessibilityInApp, EverySheetAndPanelIsWalkedByTabAndClosedWithEscape)
{
    for (const Command &command : kCommands) {
        const QString action = QString::fromLatin1(command.action);
        SCOPED_TRACE(command.action);
        selectFirstPosition();
        const std::set<QWidget *> before = shownWindows();
        if (action == QStringLiteral("viewHistoricalQuotes:")) {
            // The command of the instrument lists: the panel of an instrument.
            RVHistoricalQuotesPanelController::runWithInstrument(dynamic_cast<RVQuoteClient *>(stocks[0]));
        } else {
            ASSERT_TRUE(app.isEnabled(action)) << "not enabled";
            app.menuItem(action)->trigger();
        }
        // Watched: an ended sheet's or panel's window goes soon after it closes.
        QPointer<QWidget> opened;
        ASSERT_TRUE(rvtest::waitUntil([&] { return (opened = openedSince(before)) != nullptr; }));
        rvtest::InProcessApp::passes(3);
        QApplication::setActiveWindow(opened);
        rvtest::InProcessApp::passes(2);

        // It takes the focus (a panel with nothing to type into yet is active itself).
        QWidget *first = QApplication::focusWidget();
        if (!first && tabFields(opened).empty()) {
            EXPECT_EQ(QApplication::activeWindow(), opened);
            expectReadable(opened, opened);
            QTest::keyClick(opened, Qt::Key_Escape);
            EXPECT_TRUE(rvtest::waitUntil([&] { return !opened || !opened->isVisible(); })) << "Escape does not close";
            if (opened && opened->isVisible())
                opened->close();
            rvtest::InProcessApp::passes(3);
            QApplication::setActiveWindow(app.window());
            continue;
        }
        ASSERT_TRUE(first) << "no focus";
        ASSERT_EQ(first->window(), opened) << "the focus stayed in " << first->window()->objectName().toStdString();

        // Tab goes through every field, in the order of the layout, and comes round again.
        std::vector<QWidget *> visited{first};
        for (int press = 0; press < 80; ++press) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget *now = QApplication::focusWidget();
            ASSERT_TRUE(now);
            if (now == first)
                break;
            visited.push_back(now);
        }
        QStringList walk;
        for (QWidget *field : visited)
            walk << QString::fromLatin1(field->metaObject()->className()) + QLatin1Char(' ') + field->objectName();
        EXPECT_EQ(QApplication::focusWidget(), first)
            << "Tab does not come round: " << walk.join(QStringLiteral(", ")).toStdString();
        for (QWidget *field : tabFields(opened))
            EXPECT_NE(std::find(visited.begin(), visited.end(), field), visited.end())
                << "Tab never reaches " << field->metaObject()->className() << " " << field->objectName().toStdString();
        // In reading order: never back up to a row above (a field beside another in one row may
        // stand a little higher).
        for (std::size_t i = 1; i < visited.size(); ++i) {
            const QRect was(visited[i - 1]->mapToGlobal(QPoint()), visited[i - 1]->size());
            const QRect now(visited[i]->mapToGlobal(QPoint()), visited[i]->size());
            EXPECT_GE(now.bottom(), was.top()) << "Tab goes up from " << visited[i - 1]->objectName().toStdString()
                                               << " to " << visited[i]->objectName().toStdString();
        }
        for (QWidget *field : visited)
            EXPECT_FALSE(nameOf(field).trimmed().isEmpty())
                << "no name: " << field->metaObject()->className() << " " << field->objectName().toStdString();
        expectReadable(opened, opened);

        if (command.hasDefaultButton) {
            // Return presses the default button: there is one, and it is OK (or Next).
            QPushButton *defaultButton = nullptr;
            for (QPushButton *button : opened->findChildren<QPushButton *>())
                if (button->isDefault() && button->isVisible())
                    defaultButton = button;
            EXPECT_TRUE(defaultButton) << "no default button";
        }
        // Escape closes it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        EXPECT_TRUE(rvtest::waitUntil([&] { return !opened || !opened->isVisible(); })) << "Escape does not close";
        if (opened && opened->isVisible())
            opened->close();
        rvtest::InProcessApp::passes(3);
        QApplication::setActiveWindow(app.window());
    }
}

// A sheet filled and ended with the keyboard alone: Tab to the amount, type it, Return for OK.
TEST_F(AccessibilityInApp, ADepositIsEnteredWithTheKeyboardAlone)
{
    pressTab(QStringLiteral("Transactions"));
    const std::size_t before = portfolio->transactions().size();
    const std::set<QWidget *> shown = shownWindows();
    ASSERT_TRUE(app.isEnabled(QStringLiteral("depositSheet:")));
    app.menuItem(QStringLiteral("depositSheet:"))->trigger();
    QPointer<QWidget> sheet; // goes soon after its end
    ASSERT_TRUE(rvtest::waitUntil([&] { return (sheet = openedSince(shown)) != nullptr; }));
    QApplication::setActiveWindow(sheet);
    rvtest::InProcessApp::passes(3);
    for (int press = 0; press < 20 && QApplication::focusWidget() &&
         QApplication::focusWidget()->objectName() != QStringLiteral("amount");
         ++press)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(QApplication::focusWidget());
    ASSERT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("amount"));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("250"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(rvtest::waitUntil([&] { return !sheet || !sheet->isVisible(); })) << "Return did not end the sheet";
    rvtest::InProcessApp::passes(3);
    ASSERT_EQ(portfolio->transactions().size(), before + 1);
    bool found = false;
    for (RVTransaction *transaction : portfolio->transactions())
        if (auto *cash = dynamic_cast<RVCashTransaction *>(transaction); cash && cash->amount() == kit::Decimal(250))
            found = true;
    EXPECT_TRUE(found) << "no deposit of 250";
}

// An alert takes the focus: Return answers its default button, Escape cancels.
TEST_F(AccessibilityInApp, AnAlertTakesTheFocusAndEscapeCancelsIt)
{
    pressTab(QStringLiteral("Transactions"));
    RVViewController *tab = view->currentTabViewItemController();
    auto *table = tab->view()->findChild<QAbstractItemView *>();
    ASSERT_TRUE(table);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier,
                      table->visualRect(table->model()->index(0, 1)).center());
    table->setFocus(Qt::MouseFocusReason);
    rvtest::InProcessApp::passes(3);
    const std::size_t before = portfolio->transactions().size();
    QTest::keyClick(table, Qt::Key_Backspace);
    kit::Alert *alert = nullptr;
    ASSERT_TRUE(rvtest::waitUntil([&] {
        for (kit::Alert *candidate : app.window()->findChildren<kit::Alert *>())
            if (candidate->isVisible())
                alert = candidate;
        return alert != nullptr;
    }));
    QApplication::setActiveWindow(alert);
    rvtest::InProcessApp::passes(2);
    ASSERT_TRUE(QApplication::focusWidget());
    EXPECT_EQ(QApplication::focusWidget()->window(), alert);
    for (QAbstractButton *button : alert->buttons())
        EXPECT_FALSE(nameOf(button).isEmpty());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(rvtest::waitUntil([&] { return !alert->isVisible(); }));
    rvtest::InProcessApp::passes(3);
    EXPECT_EQ(portfolio->transactions().size(), before) << "Escape deleted";
}

} // namespace

// The buy and sell sheets' Portfolio pop-up over the bus: a combo box named Portfolio whose value is
// the portfolio shown; its "press" pops the menu up as a click does, and the portfolio chosen there
// is the sheet's and the pop-up's new value.
TEST_F(AccessibilityInApp, TheSheetsPortfolioPopUpIsAComboBoxThatOpensItsMenu)
{
    kit::ManagedObjectContext *context = app.delegate()->managedObjectContext();
    RVPortfolio::portfolioWithCurrency(QStringLiteral("USD"), QStringLiteral("Savings"), context);
    context->processPendingChanges();
    rvtest::InProcessApp::passes(3);
    for (const char *command : {"buySelectedInstrument:", "sellSelectedPosition:"}) {
        SCOPED_TRACE(command);
        selectFirstPosition();
        const std::set<QWidget *> before = shownWindows();
        ASSERT_TRUE(app.isEnabled(QString::fromLatin1(command)));
        app.menuItem(QString::fromLatin1(command))->trigger();
        QPointer<QWidget> opened;
        ASSERT_TRUE(rvtest::waitUntil([&] { return (opened = openedSince(before)) != nullptr; }));
        rvtest::InProcessApp::passes(3);
        auto *popUp = opened->findChild<kit::PopUpButton *>(QStringLiteral("portfolio"));
        ASSERT_NE(popUp, nullptr);
        if (!popUp->isVisible()) {
            // A sheet that shows no choice of portfolio has none to offer.
            QTest::keyClick(opened, Qt::Key_Escape);
            EXPECT_TRUE(rvtest::waitUntil([&] { return !opened || !opened->isVisible(); }));
            continue;
        }
        QAccessibleInterface *box = QAccessible::queryAccessibleInterface(popUp);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->role(), QAccessible::ComboBox);
        EXPECT_TRUE(box->text(QAccessible::Name).contains(QStringLiteral("Portfolio")))
            << box->text(QAccessible::Name).toStdString();
        EXPECT_EQ(box->text(QAccessible::Value), QStringLiteral("Brokerage"));
        ASSERT_NE(box->actionInterface(), nullptr);
        ASSERT_TRUE(box->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        // The menu runs its own loop: what a person does in it is done from there, once it shows.
        bool shown = false, found = false;
        auto *watch = new QTimer(opened);
        watch->setInterval(5);
        QObject::connect(watch, &QTimer::timeout, watch, [&, watch] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu || !menu->isVisible())
                return;
            watch->stop();
            watch->deleteLater();
            shown = true;
            for (QAction *item : menu->actions())
                if (item->text() == QStringLiteral("Savings")) {
                    found = true;
                    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(item).center());
                    return;
                }
            menu->close();
        });
        watch->start();
        box->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        ASSERT_TRUE(rvtest::waitUntil([&] { return shown && !QApplication::activePopupWidget(); }))
            << "press shows no menu";
        ASSERT_TRUE(found) << "no Savings in the menu";
        rvtest::InProcessApp::passes(2);
        EXPECT_EQ(popUp->displayedTitle(), QStringLiteral("Savings"));
        EXPECT_EQ(box->text(QAccessible::Value), QStringLiteral("Savings"));
        QTest::keyClick(opened, Qt::Key_Escape);
        EXPECT_TRUE(rvtest::waitUntil([&] { return !opened || !opened->isVisible(); }));
        if (opened && opened->isVisible())
            opened->close();
        rvtest::InProcessApp::passes(3);
        QApplication::setActiveWindow(app.window());
    }
}

// File ▸ New Portfolio Folder: the new folder, empty, reads "Cash" in its Holdings (it has no
// currency yet to name), never "Cash ()".
TEST_F(AccessibilityInApp, ANewEmptyFolderReadsCashWithoutACurrency)
{
    ASSERT_TRUE(app.isEnabled(QStringLiteral("addPortfolioFolder:")));
    app.menuItem(QStringLiteral("addPortfolioFolder:"))->trigger();
    rvtest::InProcessApp::passes(5);
    if (QWidget *editor = QApplication::focusWidget(); qobject_cast<QLineEdit *>(editor))
        QTest::keyClick(editor, Qt::Key_Return); // the name it was given
    rvtest::InProcessApp::passes(5);
    auto *folder = dynamic_cast<RVPortfolioContentViewController *>(app.controller()->activeContentViewController());
    ASSERT_NE(folder, nullptr) << "the new folder is not shown";
    ASSERT_TRUE(rvtest::waitUntil([&] { return dynamic_cast<RVPortfolioFolder *>(folder->portfolio()) != nullptr; }))
        << "the new folder is not shown";
    view = folder;
    pressTab(QStringLiteral("Holdings"));
    QAccessibleInterface *totals =
        findNamed(reachableFrom(root()), QAccessible::Table, QStringLiteral("Holdings Totals"));
    ASSERT_TRUE(totals) << "no table of the summary rows";
    QAccessibleTableInterface *cells = totals->tableInterface();
    ASSERT_TRUE(cells);
    ASSERT_EQ(cells->rowCount(), 3);
    EXPECT_EQ(cells->rowDescription(1), QStringLiteral("Cash"));
    for (int row = 0; row < cells->rowCount(); ++row)
        EXPECT_FALSE(cells->rowDescription(row).contains(QStringLiteral("()"))) << row;
}
