// The main menu in the running application: every command has its item, shortcuts are unique and as
// listed, an item whose action no responder performs is disabled, and keys reach their commands.

#include "AppLauncher.h"
#include "EventLoopHelpers.h"

#include "app/RVAppDelegate.h"
#include "app/RVMainMenu.h"
#include "app/RVMainWindowController.h"
#include "app/instruments/RVInstrumentTableViewController.h"
#include "app/instruments/RVSavedViews.h"
#include "app/panels/RVBookmarks.h"

#include "kit/Bundle.h"
#include "kit/ManagedObjectContext.h"
#include "kit/UndoManager.h"
#include "kit/UserDefaults.h"
#include "kit/ui/ActionRouter.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Launches the application afresh for each test and checks its main menu from two sides. Some
// tests walk the table from RVMainMenuItems and look up the live item of each row by action and
// tag; the others bring the application into a state, by keys, menu triggers, context changes or
// user defaults, and see how the items answer. Input is followed by a few passes of the event loop
// or a wait wherever its effect may come later. Tests that write bookmarks or saved views to the
// user defaults clear them again at their end.
class MainMenu : public ::testing::Test
{
protected:
    // A launch that answers anything but -1 is a fatal failure here, and GoogleTest then skips the
    // test body, so the tests use the window and the delegate without checking the launch
    // themselves.
    void SetUp() override { ASSERT_EQ(app.launch(), -1); }
    rvtest::InProcessApp app;
};

} // namespace

// Menu titles are compared without their mnemonic marks, so "&File" counts as "File", and their
// order matters. The items are checked from the table towards the window only: an extra item in
// the window would not fail this test.
TEST_F(MainMenu, HoldsTheSevenMenusInOrderWithEveryItemOfTheTable)
{
    QStringList titles;
    for (QAction *menu : app.controller()->mainMenu()->actions())
        titles << menu->text().remove(QLatin1Char('&'));
    EXPECT_EQ(titles, (QStringList{"File", "Edit", "View", "Portfolio", "Quotes", "Window", "Help"}));
    for (const RVMainMenuItem &item : RVMainMenuItems()) {
        if (!item.title)
            continue;
        // The action alone does not identify an item: selectTab: belongs to several rows that
        // differ only in their tag.
        QAction *action = app.menuItem(QString::fromUtf8(item.action), item.tag);
        ASSERT_NE(action, nullptr) << item.action << " " << item.tag;
        // Item texts keep their mnemonic marks in this comparison. For undo: it depends on the
        // fresh launch, because the item's text changes as soon as there is something to undo.
        EXPECT_EQ(action->text(), QString::fromUtf8(item.title));
    }
}

TEST_F(MainMenu, EveryTitleHasItsEntryInTheMainMenuStringsTable)
{
    const kit::Dictionary &table = kit::Bundle::main().stringsTable(QStringLiteral("MainMenu"));
    for (const RVMainMenuItem &item : RVMainMenuItems()) {
        // A row may lack any of the three texts, and a null one is passed over. The check asks
        // only that the key is present, not what it is translated to.
        for (const char *text : {item.menu, item.submenu, item.title}) {
            if (text) {
                EXPECT_TRUE(table.contains(kit::Value(QString::fromUtf8(text)))) << text;
            }
        }
    }
}

TEST_F(MainMenu, ShortcutsAreUniqueAndTheOnesListed)
{
    QSet<QString> seen;
    for (const RVMainMenuItem &item : RVMainMenuItems()) {
        if (item.shortcut.isEmpty())
            continue;
        // The portable text is the key of the set, so two rows clash when their key sequences are
        // the same, however each was written.
        const QString text = item.shortcut.toString();
        EXPECT_FALSE(seen.contains(text)) << text.toStdString() << " twice";
        seen.insert(text);
    }
    const struct
    {
        const char *action;
        int tag;
        const char *keys;
    } listed[] = {
        {"newPortfolio:", 0, "Ctrl+N"},
        {"addWatchList:", 0, "Ctrl+Shift+N"},
        {"runNewSmartListSheet:", 0, "Ctrl+Alt+N"},
        {"printContent:", 0, "Ctrl+P"},
        {"terminate:", 0, "Ctrl+Q"},
        {"find:", 0, "Ctrl+F"},
        {"selectTab:", 0, "Ctrl+1"},
        {"selectTab:", 5, "Ctrl+6"},
        {"selectSavedView:", 0, "Ctrl+Alt+1"},
        {"selectSavedView:", 8, "Ctrl+Alt+9"},
        {"buySelectedInstrument:", 0, "Ctrl+B"},
        {"sellSelectedPosition:", 0, "Ctrl+Shift+B"},
        {"updateQuotes:", 0, "Ctrl+R"},
        {"runSymbolSearchSheet:", 0, "Ctrl+Shift+F"},
    };
    // The loop above looks at the table alone; this one asks the live items, so a shortcut that
    // never got from the table to its action is caught here.
    for (const auto &entry : listed) {
        QAction *item = app.menuItem(QString::fromUtf8(entry.action), entry.tag);
        ASSERT_NE(item, nullptr) << entry.action;
        EXPECT_EQ(item->shortcut(), QKeySequence(QString::fromUtf8(entry.keys))) << entry.action << " " << entry.tag;
    }
    // Tags count from 0 and keys from 1: tag 3 must have Ctrl+4.
    for (int tab = 0; tab < 6; ++tab)
        EXPECT_EQ(app.menuItem(QStringLiteral("selectTab:"), tab)->shortcut(),
                  QKeySequence(QStringLiteral("Ctrl+%1").arg(tab + 1)));
}

// The expected states are those right after launch, with no portfolio, no selected instrument and
// an empty undo stack. A command that gains a responder, or no longer needs a selection, changes
// its row here.
TEST_F(MainMenu, ItemsWithoutAResponderAreDisabled)
{
    const struct
    {
        const char *action;
        bool enabled;
    } cases[] = {
        {"terminate:", true}, // the application delegate
        {"updateQuotes:", true}, // the window controller
        {"rebuildDatabase:", true},
        {"performMiniaturize:", true},
        {"runOFXImportPanel:", true}, // the OFX import can make a portfolio of its own
        {"runCSVImportPanel:", false}, // no portfolio to import into
        {"undo:", false}, // the window controller, with nothing to undo
        {"newPortfolio:", true}, // the window controller: the new-portfolio sheet
        {"addPortfolioFolder:", true}, // the window controller: a folder in the selected folder
        {"runSymbolSearchSheet:", true}, // the window controller: the symbol search sheet
        {"buySelectedInstrument:", false},
        {"selectTab:", false}, // nothing performs these in this window yet
        {"showActivitiesPanel:", true}, // the application delegate: the activity panel
        {"saveBackup:", true},
        {"revertToBackup:", true},
        {"showBookmarksPanel:", true},
        {"viewHistoricalQuotes:", false}, // no instrument selected
        {"openFirstBookmark:", false},
        {"showPreferencesWindow:", true}, // the application delegate: the preferences window
        {"copy:", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(app.isEnabled(QString::fromUtf8(c.action)), c.enabled) << c.action;
}

TEST_F(MainMenu, UndoIsEnabledAndNamedOnceThereIsSomethingToUndo)
{
    kit::ManagedObjectContext *context = app.delegate()->managedObjectContext();
    kit::UndoManager *undo = context->undoManager();
    // Inserting the sector and naming it belong to one group, so the single Ctrl+Z below has to
    // take both back, and the action name set inside the group is the one the menu item shows.
    undo->beginUndoGrouping();
    context->insertNewObject(u"Sector")->setValue(u"name", kit::Value(QStringLiteral("Energy")));
    undo->setActionName(QStringLiteral("New Sector"));
    undo->endUndoGrouping();
    context->processPendingChanges();
    EXPECT_TRUE(app.isEnabled(QStringLiteral("undo:")));
    EXPECT_EQ(app.menuItem(QStringLiteral("undo:"))->text(), QStringLiteral("Undo New Sector"));
    app.pressKeys(QKeySequence(QStringLiteral("Ctrl+Z")));
    rvtest::InProcessApp::passes(2);
    auto sectors = context->executeFetchRequest(kit::FetchRequest(QStringLiteral("Sector")), nullptr);
    // A failed fetch has no value; it is told apart first, so that it cannot pass for an empty
    // result.
    ASSERT_TRUE(sectors.has_value());
    EXPECT_TRUE(sectors->empty());
    EXPECT_TRUE(app.isEnabled(QStringLiteral("redo:")));
}

// The delegate and the window outlive the quit while the fixture holds the application, which is
// why the status and the hidden window can still be read.
TEST_F(MainMenu, CtrlQQuitsWithStatusZero)
{
    app.pressKeys(QKeySequence(QStringLiteral("Ctrl+Q")));
    rvtest::InProcessApp::passes(2);
    EXPECT_TRUE(app.delegate()->isTerminated());
    EXPECT_EQ(app.delegate()->exitStatus(), 0);
    EXPECT_FALSE(app.window()->isVisible());
}

TEST_F(MainMenu, ADisabledItemsShortcutDoesNothing)
{
    // Ctrl+N: nothing makes portfolios in this window yet; the key must neither crash nor quit.
    app.pressKeys(QKeySequence(QStringLiteral("Ctrl+N")));
    rvtest::InProcessApp::passes(2);
    EXPECT_FALSE(app.delegate()->isTerminated());
    EXPECT_TRUE(app.window()->isVisible());
}

TEST_F(MainMenu, TheLinksSubmenuOpensByHoverAndByTheRightKey)
{
    QMenu *quotes = app.controller()->mainMenu()->findChild<QMenu *>(QStringLiteral("Quotes"));
    ASSERT_NE(quotes, nullptr);
    QMenu *links = quotes->findChild<QMenu *>(QStringLiteral("Links"));
    ASSERT_NE(links, nullptr);
    const std::vector<RVBookmark> two = {{QStringLiteral("Search"), QStringLiteral("https://example.org/?q=$symbol")},
                                         {QStringLiteral("Wiki"), QStringLiteral("https://example.org/wiki/$symbol")}};
    const struct
    {
        const char *name;
        bool byKey;
        std::vector<RVBookmark> bookmarks;
    } cases[] = {
        // No links yet (a new user): it opens all the same, with the item that makes them.
        {"no links, hovering", false, {}},
        {"hovering", false, two},
        {"the Right key", true, two},
        {"no links, the Right key", true, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // All four cases share one running application, and each replaces the links of the one
        // before. The last case follows one with two links, so it also shows that their items go
        // away again.
        RVSetBookmarksInDefaults(c.bookmarks);
        // The pointer away from where the menu opens.
        QTest::mouseMove(app.window(), QPoint(app.window()->width() - 5, app.window()->height() - 5));
        rvtest::InProcessApp::passes(2);
        quotes->popup(app.window()->mapToGlobal(QPoint(20, 20)));
        // popup returns at once, unlike exec, so the test waits until the menu is on screen before
        // it asks for item positions.
        ASSERT_TRUE(rvtest::waitUntil([&] { return quotes->isVisible(); }));
        EXPECT_TRUE(links->menuAction()->isEnabled());
        if (c.byKey) {
            // The Right key opens the submenu of the active item, so Links has to be made active
            // first.
            quotes->setActiveAction(links->menuAction());
            QTest::keyClick(quotes, Qt::Key_Right);
        } else {
            // From the top item down to Links, as a pointer moves.
            const QPoint from = quotes->actionGeometry(quotes->actions().first()).center();
            const QPoint to = quotes->actionGeometry(links->menuAction()).center();
            // Five moves, both ends included: with the items 80 pixels apart the pointer stops at
            // 0, 20, 40, 60 and 80.
            for (int step = 0; step <= 4; ++step)
                QTest::mouseMove(quotes, from + (to - from) * step / 4);
        }
        // Hovering opens a submenu only after a delay, hence a wait and not an immediate check.
        EXPECT_TRUE(rvtest::waitUntil([&] { return links->isVisible(); }));
        int bookmarks = 0;
        for (QAction *item : links->actions())
            bookmarks += item->objectName() == QStringLiteral("bookmark");
        EXPECT_EQ(bookmarks, int(c.bookmarks.size()));
        // value(0) gives null for an empty list, which the next line reports. The item that edits
        // the links comes first, ahead of any links.
        QAction *edit = links->actions().value(0);
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(kit::action(edit), QStringLiteral("showBookmarksPanel:"));
        EXPECT_TRUE(edit->isEnabled());
        // Both menus are closed before the next case; one left open would satisfy its waits for
        // visibility at once.
        links->hide();
        quotes->hide();
        rvtest::InProcessApp::passes(2);
    }
    RVSetBookmarksInDefaults({});
}

// Edit ▸ Cut, Copy, Delete and Paste follow the search field with the focus (its selection, the
// clipboard) and do what the field's own keys do; the instruments behind it are not deleted.
TEST_F(MainMenu, TheEditItemsFollowTheFocusedSearchField)
{
    // A stock in the database lets the last expectation tell whether Delete reached the
    // instruments.
    kit::ManagedObjectContext *context = app.delegate()->managedObjectContext();
    auto stock = context->insertNewObject(u"Stock");
    stock->setValue(u"name", kit::Value("Acme Corp"));
    context->processPendingChanges();
    app.passes(3);
    ASSERT_TRUE(app.isEnabled(QStringLiteral("find:")));
    app.pressKeys(QKeySequence(Qt::CTRL | Qt::Key_F));
    app.passes(3);
    auto *field = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    ASSERT_NE(field, nullptr) << "Find puts the focus in the search field";
    ASSERT_EQ(field->objectName(), QStringLiteral("searchField"));
    // Text left on the clipboard would enable paste: and spoil the check that it starts out
    // disabled.
    QApplication::clipboard()->clear();

    EXPECT_FALSE(app.isEnabled(QStringLiteral("copy:")));
    EXPECT_FALSE(app.isEnabled(QStringLiteral("cut:")));
    EXPECT_FALSE(app.isEnabled(QStringLiteral("delete:"))) << "nothing selected in the field";
    EXPECT_FALSE(app.isEnabled(QStringLiteral("paste:")));
    QTest::keyClicks(field, QStringLiteral("Acme"));
    // Typing leaves the cursor at the end, so Shift+Home selects the whole word.
    QTest::keyClick(field, Qt::Key_Home, Qt::ShiftModifier);
    ASSERT_TRUE(field->hasSelectedText());
    EXPECT_TRUE(app.isEnabled(QStringLiteral("copy:")));
    EXPECT_TRUE(app.isEnabled(QStringLiteral("cut:")));
    EXPECT_TRUE(app.isEnabled(QStringLiteral("delete:")));

    app.menuItem(QStringLiteral("copy:"))->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Acme"));
    EXPECT_TRUE(app.isEnabled(QStringLiteral("paste:")));
    app.menuItem(QStringLiteral("cut:"))->trigger();
    EXPECT_EQ(field->text(), QString());
    // Cut has emptied the field and left "Acme" on the clipboard; pasting twice gives eight
    // characters, so that deleting the first four below leaves a remainder to compare.
    app.menuItem(QStringLiteral("paste:"))->trigger();
    app.menuItem(QStringLiteral("paste:"))->trigger();
    EXPECT_EQ(field->text(), QStringLiteral("AcmeAcme"));
    field->setSelection(0, 4);
    ASSERT_TRUE(app.isEnabled(QStringLiteral("delete:")));
    app.menuItem(QStringLiteral("delete:"))->trigger();
    app.passes();
    EXPECT_EQ(field->text(), QStringLiteral("Acme"));
    EXPECT_FALSE(stock->isDeleted()) << "Delete went past the field to the instruments";
}

// With no saved view, View ▸ Saved Views opens to a disabled "No Saved Views" (a submenu without items
// would open as nothing); the first saved view takes its place.
TEST_F(MainMenu, AnEmptySavedViewsSubmenuSaysSo)
{
    kit::UserDefaults::standard().removeObjectForKey(RVSavedViewConfigurationsKey);
    QMenu *views = app.window()->findChild<QMenu *>(QStringLiteral("Saved Views"));
    ASSERT_NE(views, nullptr);
    // Emitting the signal by hand lets the submenu refresh its items without being opened on
    // screen.
    Q_EMIT views->aboutToShow();
    QStringList shown;
    for (QAction *item : views->actions())
        if (item->isVisible() && !item->isSeparator())
            shown << item->text();
    EXPECT_EQ(shown, QStringList{QStringLiteral("No Saved Views")});
    QAction *none = views->findChild<QAction *>(QStringLiteral("noSavedViews"));
    ASSERT_NE(none, nullptr);
    EXPECT_FALSE(none->isEnabled());

    // An empty configuration is enough, as only the view's name appears in the menu.
    RVSavedViews::append(QStringLiteral("Compact"), kit::Array{});
    Q_EMIT views->aboutToShow();
    // Without this the placeholder's text from the first pass would still be in the list.
    shown.clear();
    for (QAction *item : views->actions())
        if (item->isVisible() && !item->isSeparator())
            shown << item->text();
    EXPECT_EQ(shown, QStringList{QStringLiteral("Compact")});
    kit::UserDefaults::standard().removeObjectForKey(RVSavedViewConfigurationsKey);
}
