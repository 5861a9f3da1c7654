/*
 * Turns one static table of commands into the window's menu bar and keeps the items' enabled state
 * in step with the responder chain. The builder walks the table in order, making each menu and
 * submenu at the first row that names it, then adds the saved-view and bookmark parts. Translation
 * comes after all parts are in place, and validation is installed last. Actions travel as strings
 * that kit::ActionRouter resolves, so no command is called directly from here. An application-wide
 * event filter validates a shortcut's item again just before Qt looks the shortcut up.
 */
#include "RVMainMenu.h"

#include "gui/LocalizationExtensions.h"
#include "app/instruments/RVSavedViews.h"
#include "app/panels/RVBookmarks.h"

#include "kit/ui/ActionRouter.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

#include <map>

namespace {

QKeySequence key(QKeyCombination combination) { return QKeySequence(combination); }

// Row order is menu order, and a submenu stands where its first row does: "Sidebar Pane" follows
// "Hide Sidebar". The tag tells apart items that share an action: "Summary" sends selectTab: with
// 0 and "Charts" sends it with 5.
std::vector<RVMainMenuItem> makeItems()
{
    const auto C = Qt::ControlModifier;
    const auto S = Qt::ShiftModifier;
    const auto A = Qt::AltModifier;
    std::vector<RVMainMenuItem> items = {
        {"File", nullptr, "New Portfolio…", "newPortfolio:", key(C | Qt::Key_N)},
        {"File", nullptr, "New Portfolio Folder", "addPortfolioFolder:", {}},
        {"File", nullptr, "New Watchlist", "addWatchList:", key(C | S | Qt::Key_N)},
        {"File", nullptr, "New Smart Watchlist…", "runNewSmartListSheet:", key(C | A | Qt::Key_N)},
        {"File", nullptr, "New Watchlist Folder", "addWatchListFolder:", {}},
        {"File", nullptr, nullptr, nullptr, {}},
        {"File", nullptr, "Import CSV…", "runCSVImportPanel:", {}},
        {"File", nullptr, "Import OFX…", "runOFXImportPanel:", {}},
        {"File", nullptr, "Export Transactions to CSV…", "exportTransactionsToCSV:", {}},
        {"File", nullptr, "Export Instruments to CSV…", "exportInstrumentsToCSV:", {}},
        {"File", nullptr, nullptr, nullptr, {}},
        {"File", nullptr, "Save Backup…", "saveBackup:", {}},
        {"File", nullptr, "Revert to Backup…", "revertToBackup:", {}},
        {"File", nullptr, nullptr, nullptr, {}},
        {"File", nullptr, "Print…", "printContent:", key(C | Qt::Key_P)},
        {"File", nullptr, nullptr, nullptr, {}},
        {"File", nullptr, "Quit Ruvello", "terminate:", key(C | Qt::Key_Q)},

        {"Edit", nullptr, "Undo", "undo:", key(C | Qt::Key_Z)},
        {"Edit", nullptr, "Redo", "redo:", key(C | S | Qt::Key_Z)},
        {"Edit", nullptr, nullptr, nullptr, {}},
        {"Edit", nullptr, "Cut", "cut:", key(C | Qt::Key_X)},
        {"Edit", nullptr, "Copy", "copy:", key(C | Qt::Key_C)},
        {"Edit", nullptr, "Paste", "paste:", key(C | Qt::Key_V)},
        {"Edit", nullptr, "Delete", "delete:", {}},
        {"Edit", nullptr, "Duplicate", "duplicate:", key(C | Qt::Key_D)},
        {"Edit", nullptr, "Select All", "selectAll:", key(C | Qt::Key_A)},
        {"Edit", nullptr, nullptr, nullptr, {}},
        {"Edit", nullptr, "Rename", "editSourceListItem:", {}},
        {"Edit", nullptr, "Edit Smart Watchlist…", "editSmartList:", {}},
        {"Edit", nullptr, "Find", "find:", key(C | Qt::Key_F)},
        {"Edit", nullptr, nullptr, nullptr, {}},
        {"Edit", nullptr, "Preferences…", "showPreferencesWindow:", key(C | Qt::Key_Comma)},

        {"View", nullptr, "as List", "viewAsList:", {}},
        {"View", nullptr, "as Grid", "viewAsGrid:", {}},
        {"View", nullptr, nullptr, nullptr, {}},
        {"View", nullptr, "Summary", "selectTab:", key(C | Qt::Key_1), 0},
        {"View", nullptr, "Holdings", "selectTab:", key(C | Qt::Key_2), 1},
        {"View", nullptr, "Realized", "selectTab:", key(C | Qt::Key_3), 2},
        {"View", nullptr, "Transactions", "selectTab:", key(C | Qt::Key_4), 3},
        {"View", nullptr, "Reports", "selectTab:", key(C | Qt::Key_5), 4},
        {"View", nullptr, "Charts", "selectTab:", key(C | Qt::Key_6), 5},
        {"View", nullptr, "Next Tab", "selectNextTabViewItem:", key(C | Qt::Key_BracketRight)},
        {"View", nullptr, "Previous Tab", "selectPreviousTabViewItem:", key(C | Qt::Key_BracketLeft)},
        {"View", nullptr, nullptr, nullptr, {}},
        {"View", nullptr, "Hide Sidebar", "toggleSidebarVisible:", {}},
        {"View", "Sidebar Pane", "Details", "showSidebarPane:", {}, 0},
        {"View", "Sidebar Pane", "Position", "showSidebarPane:", {}, 1},
        {"View", "Sidebar Pane", "News", "showSidebarPane:", {}, 2},
        {"View", "Sidebar Pane", "Assets", "showSidebarPane:", {}, 3},
        {"View", nullptr, "Hide Labels", "toggleLabelsVisible:", {}},
        {"View", nullptr, nullptr, nullptr, {}},
        {"View", "Saved Views", "Saved View 1", "selectSavedView:", key(C | A | Qt::Key_1), 0},
        {"View", "Saved Views", "Saved View 2", "selectSavedView:", key(C | A | Qt::Key_2), 1},
        {"View", "Saved Views", "Saved View 3", "selectSavedView:", key(C | A | Qt::Key_3), 2},
        {"View", "Saved Views", "Saved View 4", "selectSavedView:", key(C | A | Qt::Key_4), 3},
        {"View", "Saved Views", "Saved View 5", "selectSavedView:", key(C | A | Qt::Key_5), 4},
        {"View", "Saved Views", "Saved View 6", "selectSavedView:", key(C | A | Qt::Key_6), 5},
        {"View", "Saved Views", "Saved View 7", "selectSavedView:", key(C | A | Qt::Key_7), 6},
        {"View", "Saved Views", "Saved View 8", "selectSavedView:", key(C | A | Qt::Key_8), 7},
        {"View", "Saved Views", "Saved View 9", "selectSavedView:", key(C | A | Qt::Key_9), 8},
        {"View", nullptr, "Save Current View…", "saveCurrentViewSheet:", {}},
        {"View", nullptr, "Manage Saved Views…", "showViewConfigurationsPanel:", {}},
        {"View", nullptr, "Revert to Default View", "revertToDefaultView:", {}},

        {"Portfolio", nullptr, "Buy…", "buySelectedInstrument:", key(C | Qt::Key_B)},
        {"Portfolio", nullptr, "Sell…", "sellSelectedPosition:", key(C | S | Qt::Key_B)},
        {"Portfolio", nullptr, "Short Sell…", "shortSellSelectedInstrument:", {}},
        {"Portfolio", nullptr, "Short Cover…", "shortCoverSelectedPosition:", {}},
        {"Portfolio", nullptr, "Transfer In…", "transferInSelectedInstrument:", {}},
        {"Portfolio", nullptr, "Transfer Out…", "transferOutSelectedPosition:", {}},
        {"Portfolio", nullptr, "Reinvestment…", "reinvestmentForSelectedInstrument:", {}},
        {"Portfolio", nullptr, nullptr, nullptr, {}},
        {"Portfolio", nullptr, "Income…", "enterIncomeForSelectedPosition:", {}},
        {"Portfolio", nullptr, "Account Income…", "accountIncomeSheet:", {}},
        {"Portfolio", nullptr, "Expense…", "expenseTransactionSheet:", {}},
        {"Portfolio", nullptr, "Return of Capital…", "returnOfCapitalTransactionSheet:", {}},
        {"Portfolio", nullptr, "Cost Basis Adjustment…", "costBasisAdjustmentTransactionSheet:", {}},
        {"Portfolio", nullptr, "Stock Split…", "stockSplitForSelectedInstrument:", {}},
        {"Portfolio", nullptr, nullptr, nullptr, {}},
        {"Portfolio", nullptr, "Deposit…", "depositSheet:", {}},
        {"Portfolio", nullptr, "Withdrawal…", "withdrawalSheet:", {}},
        {"Portfolio", nullptr, nullptr, nullptr, {}},
        {"Portfolio", nullptr, "Rebuild Database", "rebuildDatabase:", {}},

        {"Quotes", nullptr, "Update Quotes", "updateQuotes:", key(C | Qt::Key_R)},
        {"Quotes", nullptr, "Find Symbol…", "runSymbolSearchSheet:", key(C | S | Qt::Key_F)},
        {"Quotes", nullptr, nullptr, nullptr, {}},
        {"Quotes", nullptr, "Historical Quotes…", "viewHistoricalQuotes:", {}},
        {"Quotes", nullptr, "Reveal in Library", "revealInLibrary:", {}},
        {"Quotes", nullptr, "Delete Instrument…", "deleteInstrument:", {}},
        {"Quotes", nullptr, nullptr, nullptr, {}},
        {"Quotes", nullptr, "Open Bookmark", "openFirstBookmark:", {}},
        {"Quotes", nullptr, "Bookmarks…", "showBookmarksPanel:", {}},

        {"Window", nullptr, "Minimize", "performMiniaturize:", key(C | Qt::Key_M)},
        {"Window", nullptr, "Zoom", "performZoom:", {}},
        {"Window", nullptr, nullptr, nullptr, {}},
        {"Window", nullptr, "Activity", "showActivitiesPanel:", {}},

        {"Help", nullptr, "Ruvello Help", "help:", key(Qt::Key_F1)},
        {"Help", nullptr, "Ruvello Home Page", "gotoHomepage:", {}},
        {"Help", nullptr, "Send Feedback…", "feedback:", {}},
    };
    return items;
}

// A menu item's shortcut works only while its action is enabled, and items are validated when
// their menu opens: a change since then (something to undo now, a selection made) would leave the
// shortcut stale. So a key that is an item's shortcut validates that item first, as the key reaches
// the window and before the shortcut is looked up.
class ShortcutValidator : public QObject
{
public:
    explicit ShortcutValidator(QMenuBar *bar) : QObject(bar), bar_(bar) { }

protected:
    // Answers false on each path, so the key is not consumed: it goes on to the shortcut lookup,
    // which then finds the item's fresh enabled state.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::ShortcutOverride || !bar_)
            return false;
        auto *widget = qobject_cast<QWidget *>(watched);
        // Keys typed in another window, such as a dialog, are left alone.
        if (!widget || widget->window() != bar_->window())
            return false;
        // The event goes on to the parents of the focus widget when it is not taken: validate once,
        // from where the key was typed (the responder chain starts there).
        const QWidget *focus = QApplication::focusWidget();
        // With a focus widget the event counts when it arrives there; without one it counts at the
        // window itself.
        if (focus ? widget != focus : widget != widget->window())
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        const QKeySequence pressed(key->keyCombination());
        // findChildren is recursive, so submenu items are covered too. Example: Undo was disabled
        // when the Edit menu last opened and a change has been made since; Ctrl+Z matches its
        // shortcut here, the item is validated and enabled, and the same key press then triggers
        // it.
        for (QMenu *menu : bar_->findChildren<QMenu *>())
            for (QAction *item : menu->actions())
                if (!item->shortcut().isEmpty() && item->shortcut() == pressed && !kit::action(item).isEmpty()) {
                    kit::MenuItem wrapped(item);
                    item->setEnabled(kit::ActionRouter::shared().validateItem(wrapped, kit::target(item), widget));
                }
        return false;
    }

private:
    QPointer<QMenuBar> bar_;
};

} // namespace

const std::vector<RVMainMenuItem> &RVMainMenuItems()
{
    // Built on the first call and kept for the life of the process, so callers may hold the
    // reference. The texts are string literals, which keeps the table's char pointers valid.
    static const std::vector<RVMainMenuItem> items = makeItems();
    return items;
}

QMenuBar *RVBuildMainMenu(QWidget *window)
{
    auto *bar = new QMenuBar(window);
    bar->setObjectName(QStringLiteral("mainMenu"));
    std::map<QString, QMenu *> menus;
    // Keyed by menu and submenu title together, as in "View/Saved Views", so that two menus could
    // have submenus of the same name without sharing one.
    std::map<QString, QMenu *> submenus;
    for (const RVMainMenuItem &item : RVMainMenuItems()) {
        const QString menuTitle = QString::fromUtf8(item.menu);
        // A reference into the map: an unseen title inserts a null pointer, and the assignment
        // below stores the new menu in the map. Later rows of the same title find it. The bar's
        // order is that of first appearance in the table, not the map's sorted order.
        QMenu *&menu = menus[menuTitle];
        if (!menu) {
            menu = bar->addMenu(menuTitle);
            menu->setObjectName(menuTitle);
        }
        QMenu *target = menu;
        if (item.submenu) {
            const QString submenuTitle = QString::fromUtf8(item.submenu);
            QMenu *&submenu = submenus[menuTitle + QLatin1Char('/') + submenuTitle];
            if (!submenu) {
                submenu = menu->addMenu(submenuTitle);
                submenu->setObjectName(submenuTitle);
            }
            target = submenu;
        }
        if (!item.title) {
            target->addSeparator();
            continue;
        }
        QAction *action = kit::addMenuItem(target, QString::fromUtf8(item.title), QString::fromUtf8(item.action));
        // The tag is appended when it is not zero, which keeps items of one action apart by name:
        // "selectTab:" for tag 0, "selectTab:3" for tag 3.
        action->setObjectName(QString::fromUtf8(item.action) + (item.tag ? QString::number(item.tag) : QString()));
        if (item.tag)
            kit::setTag(action, item.tag);
        if (!item.shortcut.isEmpty()) {
            action->setShortcut(item.shortcut);
            // The window owns the shortcut, so that it works while the menu is closed.
            action->setShortcutContext(Qt::WindowShortcut);
            window->addAction(action);
        }
    }
    // The saved-view items follow the list of saved views (Ctrl+Alt+1…9 for the first nine).
    if (QMenu *savedViews = submenus[QStringLiteral("View/Saved Views")])
        new RVSavedViewsMenu(savedViews);
    // The internet links, rebuilt each time the menu opens, after a fixed item that edits them: with
    // no links yet the menu still opens, and says where they are made.
    if (QMenu *quotes = menus[QStringLiteral("Quotes")]) {
        auto *links = new RVBookmarksMenu(QStringLiteral("Links"), quotes);
        QAction *editLinks =
            kit::addMenuItem(links, QStringLiteral("Bookmarks…"), QStringLiteral("showBookmarksPanel:"));
        editLinks->setObjectName(QStringLiteral("showBookmarksPanel:Links"));
        // The separator marks where the link items begin, so it has to be set before the first
        // rebuild below.
        links->setMenuItemBeforeBookmarkItems(links->addSeparator());
        links->rebuildMenu();
        quotes->addMenu(links);
    }
    for (const auto &[title, menu] : menus) {
        // Runs after the saved-view and link menus were attached, because an item added later
        // would miss this pass.
        localizeMenuUsingTable(menu, QStringLiteral("MainMenu"));
        // Alt and the first letter opens a menu, as the desktop's menu bars do.
        menu->setTitle(QLatin1Char('&') + menu->title());
        kit::ActionRouter::shared().installMenuValidation(menu);
    }
    // Installed on the application so that it sees a key on its way to whichever widget has the
    // focus. The bar is its parent, so it goes with the bar, and Qt drops a destroyed filter by
    // itself.
    qApp->installEventFilter(new ShortcutValidator(bar));
    return bar;
}

// Goes through the top-level menus and the menus nested in them without opening any. A null bar is
// accepted because the window controller may ask before its bar is built.
void RVValidateMainMenu(QMenuBar *bar)
{
    if (!bar)
        return;
    for (QAction *action : bar->actions())
        if (QMenu *menu = action->menu()) {
            kit::ActionRouter::shared().validateMenu(menu);
            for (QMenu *submenu : menu->findChildren<QMenu *>())
                kit::ActionRouter::shared().validateMenu(submenu);
        }
}
