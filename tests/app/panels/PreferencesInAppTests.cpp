// The preferences window in the running application: Ctrl+, shows it with its five panes, each pane
// sizes the window from a fixed top edge, the pane shown is remembered, Reset Warnings asks every
// confirmation again, and the Income and Sectors/Industries panes edit the database.

#include "QtWarnings.h"
#include "AppLauncher.h"
#include "EventLoopHelpers.h"
#include "ItemModelTester.h"

#include "app/RVAppDelegate.h"
#include "app/RVMainWindowController.h"
#include "app/panels/RVPreferencePanes.h"
#include "app/panels/RVPreferencesWindowController.h"

#include "gui/RVColorLabelController.h"
#include "import/csv/RVCSVImportSettings.h"
#include "model/ManagedObjectContextExtensions.h"
#include "model/RVDocument.h"

#include "kit/ManagedObjectContext.h"
#include "kit/UserDefaults.h"
#include "kit/ui/Alert.h"
#include "kit/ArrayController.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTableView>
#include <QScreen>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

namespace {

// Runs the whole application inside the test process and drives its preferences window with real
// keys and clicks. SetUp launches the app with no remembered pane and no income categories; the
// tests then insert objects, open the window with openWithShortcut(), change panes with click()
// and deal with confirmations through alert() and answer(). Results are read back from the
// defaults, from the app's object context, or from the database file through a second context.
// Inserted objects reach the panes' lists after processPendingChanges(), so the tests call it
// before they look. The window must be open before click() or alert() is used.
class PreferencesInApp : public ::testing::Test
{
protected:
    // Forgets the stored pane before the launch, because the preferences take their first pane
    // from that default; several tests count on starting at General. A fatal failure here keeps
    // the test body from running.
    void SetUp() override
    {
        kit::UserDefaults::standard().removeObjectForKey(QStringLiteral("SelectedPreferencePane"));
        ASSERT_EQ(app.launch(), -1);
        // The tests make the income categories they need: the template's own go.
        if (auto shipped = fetchEntityWithName(context(), QStringLiteral("IncomeCategory"), kit::Predicate(), nullptr))
            for (const kit::Ref<kit::ManagedObject> &category : *shipped)
                context()->deleteObject(category.get());
        // Processes the deletions now, so that a later fetch counts just what the test made: after
        // one press of "+" the naming tests expect exactly one category.
        context()->processPendingChanges();
    }

    kit::ManagedObjectContext *context() const { return app.delegate()->managedObjectContext(); }
    RVPreferencesWindowController *preferences() const { return app.delegate()->preferencesWindowController(); }

    // Opens the window the way a user does, through the shortcut instead of a direct call. The
    // checks in here are not fatal, so a caller that needs the window tests the returned pointer
    // itself.
    RVPreferencesWindowController *openWithShortcut()
    {
        // A shortcut reaches the active window, so the main window is brought to the front and
        // given time to become active before the keys are sent.
        app.window()->activateWindow();
        (void)QTest::qWaitFor([&] { return app.window()->isActiveWindow(); });
        // As when the menu bar is validated with the window in front.
        EXPECT_TRUE(app.isEnabled(QStringLiteral("showPreferencesWindow:")));
        app.pressKeys(QKeySequence(Qt::CTRL | Qt::Key_Comma));
        // The key press is handled in the event loop; a few passes let the window appear before it
        // is asked for.
        rvtest::InProcessApp::passes(3);
        return preferences();
    }

    // Clicks the toolbar item and waits for the window to take its new size.
    void click(const QString &title)
    {
        // The toolbar's actions carry the pane title as object name, which is why the title alone
        // finds them. The fatal checks here leave just this helper: the calling test goes on, with
        // the previous pane still showing.
        QAction *item = preferences()->toolbar()->findChild<QAction *>(title);
        ASSERT_NE(item, nullptr) << title.toStdString();
        // The click goes to the button that shows the action, not to the action, so the path from
        // mouse to pane is tested too.
        QWidget *button = preferences()->toolbar()->widgetForAction(item);
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        RVPreferencePane *pane = preferences()->preferencePaneWithTitle(title);
        // The animation runs on its own timer: whole passes of the loop, a little apart.
        const auto sized = [&] {
            // Both sizes are read afresh on each call, since the window changes step by step. The
            // target is the pane's own height plus the toolbar area, and the pane's width with
            // nothing added.
            return preferences()->preferencesWindow()->height() ==
                pane->view()->height() + RVPreferencesWindowController::kToolbarAreaHeight &&
                preferences()->preferencesWindow()->width() == pane->view()->width();
        };
        rvtest::waitUntil(sized, 3000);
        // Checks the condition once more, so that a wait that ran out of its three seconds fails
        // here and not later as a puzzling size.
        ASSERT_TRUE(sized());
        rvtest::runUntilIdle();
        // The pane's tables are watched from their first showing on.
        for (QTableView *table : pane->view()->findChildren<QTableView *>())
            if (table->model() && !watched.contains(table->model())) {
                // Remembers the model by address, as a test clicks the same pane several times and
                // one tester per model is enough. The set holds plain pointers and owns nothing;
                // the testers belong to the vector below.
                watched.insert(table->model());
                testers.push_back(std::make_unique<rvtest::ItemModelTester>(table->model()));
            }
    }

    // Gives the confirmation that hangs on the preferences window, or null if there is none; tests
    // use the null to show that nothing was asked. Events are handled first, so that an alert put
    // up by a posted event is found as well.
    kit::Alert *alert() const
    {
        QApplication::processEvents();
        return preferences()->preferencesWindow()->findChild<kit::Alert *>();
    }
    // Presses the button with this exact text. If no button has it, nothing is pressed and the
    // alert stays as it is.
    void answer(kit::Alert *shown, const QString &button)
    {
        for (QAbstractButton *b : shown->buttons())
            if (b->text() == button) {
                // The loop ends right after the click, because the click can close the alert whose
                // buttons are being walked.
                b->click();
                break;
            }
        QApplication::processEvents();
        // processEvents() does not carry out deleteLater(). Without this an answered alert waiting
        // for its deletion would still be a child of the window, and the next alert() could return
        // it in place of null or of the new one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Makes an object in the app's own context. An empty name leaves the attribute unset instead
    // of storing an empty string. Relations are set by the caller, which then calls
    // processPendingChanges() once for the whole group.
    kit::Ref<kit::ManagedObject> insert(const char16_t *entity, const QString &name = QString())
    {
        auto object = context()->insertNewObject(entity);
        if (!name.isEmpty())
            object->setValue(u"name", kit::Value(name));
        return object;
    }

    // Whether the object is still in the database (a deleted object that was never saved only
    // leaves the context).
    bool exists(const kit::Ref<kit::ManagedObject> &object) const
    {
        // Fetches all objects of the same entity and looks for this very reference, so another
        // object with the same name does not count. A fetch that fails gives false.
        auto found = fetchEntityWithName(context(), object->entity()->name(), kit::Predicate(), nullptr);
        return found && std::find(found->begin(), found->end(), object) != found->end();
    }

    // Writes a picture only when RV_SCREENSHOT_DIR names a directory; an ordinary run leaves no
    // files behind. The result of the saving is not checked, so a picture cannot fail a test.
    void saveScreenshot(QWidget *widget, const QString &name)
    {
        if (const QByteArray dir = qgetenv("RV_SCREENSHOT_DIR"); !dir.isEmpty())
            widget->grab().save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + name);
    }

    // Declared before the testers on purpose: members are destroyed in reverse order, so the
    // testers go while the application that they watch is still there.
    rvtest::InProcessApp app;
    QSet<const QAbstractItemModel *> watched;
    std::vector<std::unique_ptr<rvtest::ItemModelTester>> testers;
};

} // namespace

TEST_F(PreferencesInApp, CtrlCommaShowsTheFivePanesStartingWithGeneral)
{
    // Inserted against the alphabet, so that the Income pane's order below can come from its
    // sorting and not from the order of insertion.
    for (const char *name : {"Interest", "Dividends"})
        insert(u"IncomeCategory", QString::fromLatin1(name));
    context()->processPendingChanges();
    RVPreferencesWindowController *controller = openWithShortcut();
    ASSERT_NE(controller, nullptr);
    EXPECT_TRUE(controller->preferencesWindow()->isVisible());
    // The order counts as well as the names, since the lists are compared entry by entry.
    EXPECT_EQ(controller->toolbarItemIdentifiers(),
              (QStringList{"General", "Labels", "Income", "Portfolio", "Sectors/Industries"}));
    ASSERT_NE(controller->selectedPreferencePane(), nullptr);
    EXPECT_EQ(controller->selectedPreferencePane()->title(), QStringLiteral("General"));
    EXPECT_EQ(controller->preferencesWindow()->windowTitle(), QStringLiteral("General"));
    for (const QString &title : controller->toolbarItemIdentifiers()) {
        click(title);
        EXPECT_EQ(controller->selectedPreferencePane()->title(), title);
        // The default is read straight after the switch: the pane is stored when it is chosen, not
        // when the window closes.
        EXPECT_EQ(kit::UserDefaults::standard().stringForKey(QStringLiteral("SelectedPreferencePane")), title);
        EXPECT_TRUE(controller->toolbar()->findChild<QAction *>(title)->isChecked());
        // The cast gives null for the other panes, so the list of categories is checked in the one
        // round that shows Income.
        if (auto *income = dynamic_cast<RVIncomeCategoriesPreferencePane *>(controller->selectedPreferencePane())) {
            QStringList names;
            for (const kit::Value &category : income->categoriesArrayController()->arrangedObjects())
                names << category.toObject()->valueForKey(u"name").toString();
            EXPECT_EQ(names, (QStringList{"Dividends", "Interest"})) << "by name";
        }
        // A slash in the title would be taken for a directory, so "Sectors/Industries" is saved as
        // preferences-Sectors-Industries.png. The title is copied first because replace() changes
        // the string it is called on.
        saveScreenshot(
            controller->preferencesWindow(),
            QStringLiteral("preferences-%1.png").arg(QString(title).replace(QLatin1Char('/'), QLatin1Char('-'))));
    }
}

// Over the accessibility bus each pane's toolbar button is a button named by its pane, checked while
// its pane shows; whichever of its actions a screen reader takes (the first, its default, or any
// other) shows that pane, as a click does.
TEST_F(PreferencesInApp, ThePaneButtonsSwitchPanesOverTheAccessibilityBus)
{
    RVPreferencesWindowController *controller = openWithShortcut();
    ASSERT_NE(controller, nullptr);
    QStringList titles = controller->toolbarItemIdentifiers();
    // With fewer than two panes there would be no other pane to switch from, and the test below
    // could not see a change.
    ASSERT_GE(titles.size(), 2);
    int actionsTaken = 0;
    for (int round = 0; round < 3; ++round) {
        for (const QString &title : titles) {
            SCOPED_TRACE(title.toStdString());
            QAction *item = controller->toolbar()->findChild<QAction *>(title);
            ASSERT_NE(item, nullptr);
            QAccessibleInterface *button =
                QAccessible::queryAccessibleInterface(controller->toolbar()->widgetForAction(item));
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->text(QAccessible::Name), title);
            EXPECT_TRUE(button->role() == QAccessible::Button || button->role() == QAccessible::RadioButton ||
                        button->role() == QAccessible::PageTab)
                << int(button->role());
            QAccessibleActionInterface *actions = button->actionInterface();
            ASSERT_NE(actions, nullptr);
            const QStringList names = actions->actionNames();
            // Guards the remainder below, which would divide by zero for an empty list.
            ASSERT_FALSE(names.isEmpty());
            // The first action in the first round, then each of the others in turn.
            const QString action = names.at(round % names.size());
            // From another pane, so that a switch is seen.
            const QString other = titles.at((titles.indexOf(title) + 1) % titles.size());
            click(other);
            ASSERT_EQ(controller->selectedPreferencePane()->title(), other);
            actions->doAction(action);
            ++actionsTaken;
            // The action may take effect in a later pass of the event loop, so the switch is
            // waited for instead of being read at once.
            EXPECT_TRUE(rvtest::waitUntil([&] { return controller->selectedPreferencePane()->title() == title; }))
                << action.toStdString() << " did not show the pane";
            EXPECT_EQ(controller->preferencesWindow()->windowTitle(), title);
            EXPECT_TRUE(item->isChecked());
            // Asked through the accessible interface, as a screen reader would; the action's own
            // state in the line before does not show what is reported to it.
            EXPECT_TRUE(button->state().checked);
        }
    }
    EXPECT_GT(actionsTaken, 0);
}

TEST_F(PreferencesInApp, EachPaneSizesTheWindowFromAFixedTopEdge)
{
    RVPreferencesWindowController *controller = openWithShortcut();
    QWidget *window = controller->preferencesWindow();
    // Taken once, before the first switch, so that a small shift at each pane would add up and be
    // seen instead of being measured against the pane before.
    const int top = window->geometry().top();
    const int left = window->geometry().left();
    // Tall to short and back: the window grows and shrinks downwards only.
    for (const char *title : {"Sectors/Industries", "General", "Income", "Portfolio", "Labels", "General"}) {
        SCOPED_TRACE(title);
        click(QString::fromUtf8(title));
        QWidget *view = controller->selectedPreferencePane()->view();
        // The height is written out here, while click() uses the controller's constant. If the
        // constant changed, click() would still be content and this line would show it.
        EXPECT_EQ(window->height(), view->height() + 78);
        EXPECT_EQ(window->width(), view->width());
        EXPECT_EQ(window->geometry().top(), top);
        EXPECT_EQ(window->geometry().left(), left);
        EXPECT_TRUE(view->isVisible());
        // The view's own corner, seen from the window, must lie at the left edge and just below
        // the toolbar area. The right sizes alone would not rule out a view that is shifted or
        // covered.
        EXPECT_EQ(view->mapTo(window, QPoint(0, 0)), QPoint(0, 78)) << "the pane lies under the toolbar";
    }
}

// Near the screen's right or bottom edge, a pane wider or taller than the last one moves the window
// back onto the screen instead of growing past its edge.
TEST_F(PreferencesInApp, APaneThatGrowsTheWindowKeepsItOnTheScreen)
{
    RVPreferencesWindowController *controller = openWithShortcut();
    QWidget *window = controller->preferencesWindow();
    click(QStringLiteral("General"));
    // The available area leaves out what the desktop keeps for itself, such as a task bar, so
    // staying inside it is stricter than staying on the screen.
    const QRect area = window->screen()->availableGeometry();
    for (const char *corner : {"right", "bottom right"}) {
        SCOPED_TRACE(corner);
        // The second corner starts from the same pane as the first, so the position worked out
        // below fits a window of the same size.
        click(QStringLiteral("General"));
        const QRect frame = window->frameGeometry();
        const bool low = QByteArray(corner).startsWith("bottom");
        // QRect's right() and bottom() are the last pixels inside, hence the + 1. With an area
        // from 0 to 1919 and a frame 600 wide, x becomes 1320 and the frame's last column is 1320
        // + 600 - 1 = 1919, flush with the edge. move() places the frame, so the frame's size is
        // used and not the inner one.
        window->move(area.right() - frame.width() + 1, low ? area.bottom() - frame.height() + 1 : area.top() + 10);
        rvtest::runUntilIdle();
        // The start has to be inside the area, or a failure below would say nothing about the pane
        // change.
        ASSERT_TRUE(area.contains(window->frameGeometry()));
        int wider = 0;
        for (const char *title : {"Sectors/Industries", "Income", "Portfolio", "Labels", "General"}) {
            SCOPED_TRACE(title);
            const int before = window->width();
            click(QString::fromUtf8(title));
            // Counts the switches that made the window wider. The check after the loop needs at
            // least one, because panes that just shrink the window would stay on the screen
            // without any correction.
            wider += window->width() > before;
            const QRect now = window->frameGeometry();
            EXPECT_TRUE(area.contains(now)) << now.x() << "," << now.y() << " " << now.width() << "x" << now.height();
        }
        EXPECT_GT(wider, 0) << "no pane is wider than the one before it";
    }
}

TEST_F(PreferencesInApp, TheRememberedPaneComesBackAndAnUnknownOneGivesGeneral)
{
    // A stored title that belongs to no pane, such as "Allgemein", must fall back to General
    // instead of leaving no pane selected.
    const struct
    {
        const char *stored, *shown;
    } cases[] = {
        {"Income", "Income"}, {"Sectors/Industries", "Sectors/Industries"}, {"Allgemein", "General"}, {"", "General"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        kit::UserDefaults::standard().setObjectForKey(kit::Value(c.stored), QStringLiteral("SelectedPreferencePane"));
        // Builds a further controller for each case, as the stored title is read while a
        // controller is made; the one the application already has would not show the change.
        auto controller = RVPreferencesWindowController::makeApplicationPreferences(app.delegate()->mainDocument());
        ASSERT_NE(controller->selectedPreferencePane(), nullptr);
        EXPECT_EQ(controller->selectedPreferencePane()->title(), QString::fromUtf8(c.shown));
        // Read without waiting: the first pane gives the window its size at once, unlike a later
        // switch, which is animated.
        EXPECT_EQ(controller->preferencesWindow()->height(),
                  controller->selectedPreferencePane()->view()->height() + 78);
    }
}

TEST_F(PreferencesInApp, ResetWarningsAsksEveryConfirmationAgain)
{
    kit::UserDefaults &defaults = kit::UserDefaults::standard();
    // All confirmations start out suppressed, so that a key missed by the reset keeps its true
    // value and is named in the failure.
    for (const QString &key : RVGeneralPreferencesPane::suppressionKeys())
        defaults.setBoolForKey(true, key);
    RVPreferencesWindowController *controller = openWithShortcut();
    // Found without a click on a toolbar item, since SetUp cleared the stored pane and the window
    // therefore opens at General.
    QPushButton *reset =
        controller->preferencesWindow()->findChild<QPushButton *>(QStringLiteral("resetDialogWarnings"));
    ASSERT_NE(reset, nullptr);
    QTest::mouseClick(reset, Qt::LeftButton);
    EXPECT_EQ(RVGeneralPreferencesPane::suppressionKeys().size(), 5);
    for (const QString &key : RVGeneralPreferencesPane::suppressionKeys()) {
        // The reset has to write a false for the key, not remove it: the value must be stored and
        // read as false. Checking the value alone would not tell the two apart.
        EXPECT_TRUE(defaults.hasPersistentValueForKey(key)) << key.toStdString();
        EXPECT_FALSE(defaults.boolForKey(key)) << key.toStdString();
    }
    // A setting that is no suppression key keeps its registered value, so the reset must not clear
    // the defaults as a whole.
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("RememberViewSettingsForEachSource"))) << "registered YES";
}

TEST_F(PreferencesInApp, TheGeneralSwitchesWriteTheirSettings)
{
    kit::UserDefaults &defaults = kit::UserDefaults::standard();
    RVPreferencesWindowController *controller = openWithShortcut();
    for (const char *key :
         {"RememberViewSettingsForEachSource", "AutomaticBackups", "SaveCredentialsInKeyChain", "ScriptingEnabled"}) {
        SCOPED_TRACE(key);
        auto *box = controller->preferencesWindow()->findChild<QCheckBox *>(QString::fromLatin1(key));
        ASSERT_NE(box, nullptr);
        const bool before = defaults.boolForKey(QString::fromLatin1(key));
        // The box has to show the stored value before it is touched; otherwise the first click
        // would write the value that is already there.
        EXPECT_EQ(box->isChecked(), before);
        box->click();
        EXPECT_EQ(defaults.boolForKey(QString::fromLatin1(key)), !before);
        // The second click checks the way back and also leaves the setting at the value it had, so
        // later tests see no difference.
        box->click();
        EXPECT_EQ(defaults.boolForKey(QString::fromLatin1(key)), before);
    }
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("ScriptingEnabled"))) << "registered on";
}

TEST_F(PreferencesInApp, AnIncomeCategoryInUseCannotBeDeleted)
{
    enum Use { Unused, ByIncome, ByReinvestment };
    // Each row gives how the category is used, its name, the title of the expected alert and
    // whether the category is gone afterwards. Refused categories stay in the database, so the
    // list grows from case to case.
    const struct
    {
        Use use;
        const char *name;
        const char *alertTitle; // null: deleted without asking
        bool deleted;
    } cases[] = {
        {Unused, "Dividends", "Delete Income Category?", true},
        {Unused, "Rent %@ 100%d", "Delete Income Category?", true}, // a name is never read as a format
        {Unused, "", nullptr, true},
        {ByIncome, "Interest", "Income Category Cannot Be Deleted", false},
        {ByIncome, "Fees %@", "Income Category Cannot Be Deleted", false},
        {ByReinvestment, "Capital Gains", "Income Category Cannot Be Deleted", false},
        {ByReinvestment, "", "Income Category Cannot Be Deleted", false},
    };
    RVPreferencesWindowController *controller = openWithShortcut();
    click(QStringLiteral("Income"));
    auto *pane = dynamic_cast<RVIncomeCategoriesPreferencePane *>(controller->selectedPreferencePane());
    ASSERT_NE(pane, nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto category = insert(u"IncomeCategory", QString::fromUtf8(c.name));
        // One link from one transaction is enough to make the category count as used. The two
        // kinds of use come from different entities, so a check that looked at just one of them
        // would fail half of these cases.
        if (c.use == ByIncome)
            insert(u"IncomeTransaction")->setObject(u"incomeCategory", category.get());
        if (c.use == ByReinvestment)
            insert(u"OpeningTransaction")->setObject(u"incomeCategory", category.get());
        context()->processPendingChanges();
        // The delete button works on the selection, and categories kept from earlier cases are
        // listed too, so the right one is selected explicitly.
        ASSERT_TRUE(pane->categoriesArrayController()->setSelectedObjects(kit::Array{kit::Value(category)}));
        QTest::mouseClick(controller->preferencesWindow()->findChild<QPushButton *>(QStringLiteral("deleteCategory")),
                          Qt::LeftButton);
        kit::Alert *shown = alert();
        if (c.alertTitle) {
            ASSERT_NE(shown, nullptr);
            EXPECT_EQ(shown->messageText(), QString::fromUtf8(c.alertTitle));
            // The question mark stands inside the quotes: for Dividends the text ends in
            // 'Dividends?'. The name goes in as an argument, so its percent signs must come out
            // unchanged.
            if (c.deleted)
                EXPECT_EQ(shown->informativeText(),
                          QStringLiteral("Are you sure you want to delete the income category '%1?'").arg(c.name));
            else
                EXPECT_EQ(shown->informativeText(),
                          QStringLiteral("Cannot delete the income category '%1' since it has associated transactions "
                                         "in one or more of your portfolios.")
                              .arg(c.name));
            answer(shown, c.deleted ? QStringLiteral("Delete") : QStringLiteral("OK"));
        } else {
            EXPECT_EQ(shown, nullptr) << "an unnamed category goes without asking";
        }
        // The database and the pane's list are checked separately: a row could vanish from the
        // list with its object still stored, or stay listed after its object is gone.
        EXPECT_EQ(exists(category), !c.deleted);
        const kit::Array &listed = pane->categoriesArrayController()->arrangedObjects();
        EXPECT_EQ(std::find(listed.begin(), listed.end(), kit::Value(category)) != listed.end(), !c.deleted);
    }
}

TEST_F(PreferencesInApp, ANewCategoryIsNamedInPlaceAndAnEmptyNameIsRefused)
{
    // Expected: the refusing alert takes the focus from a field editor the view has already closed.
    const rvtest::ExpectedQtWarning expected(QStringLiteral(
        "QAbstractItemView::(commitData|closeEditor) called with an editor that does not belong to this view"));
    RVPreferencesWindowController *controller = openWithShortcut();
    click(QStringLiteral("Income"));
    auto *pane = dynamic_cast<RVIncomeCategoriesPreferencePane *>(controller->selectedPreferencePane());
    QTest::mouseClick(controller->preferencesWindow()->findChild<QPushButton *>(QStringLiteral("addCategory")),
                      Qt::LeftButton);
    // The editor for the new row opens from the event loop, not within the click, so a few passes
    // are needed before it can be found.
    rvtest::InProcessApp::passes(3);
    auto categories = fetchEntityWithName(context(), QStringLiteral("IncomeCategory"), kit::Predicate(), nullptr);
    ASSERT_TRUE(categories && categories->size() == 1);
    kit::Ref<kit::ManagedObject> category = categories->front();
    // The view makes the field editor a child of itself while a cell is edited, so finding a
    // QLineEdit there means that editing has begun.
    auto *editor = pane->categoriesTableView()->findChild<QLineEdit *>();
    ASSERT_NE(editor, nullptr) << "the new row's name is being edited";
    QTest::keyClicks(editor, QStringLiteral("Royalties"));
    QTest::keyClick(editor, Qt::Key_Return);
    rvtest::InProcessApp::passes(2);
    EXPECT_EQ(category->valueForKey(u"name"), kit::Value("Royalties"));

    // Row 0 is the category just named, as it is the only one. Editing is started again because
    // Return closed the first editor.
    pane->categoriesTableView()->edit(pane->categoriesTableView()->model()->index(0, 0));
    rvtest::InProcessApp::passes(1);
    // Looked up anew: the earlier pointer belongs to an editor that was closed and may already be
    // deleted.
    editor = pane->categoriesTableView()->findChild<QLineEdit *>();
    ASSERT_NE(editor, nullptr);
    editor->clear();
    QTest::keyClick(editor, Qt::Key_Return);
    kit::Alert *shown = alert();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->messageText(), QStringLiteral("The name of an income category cannot be empty."));
    answer(shown, QStringLiteral("OK"));
    EXPECT_EQ(category->valueForKey(u"name"), kit::Value("Royalties")) << "the old name stays";
}

TEST_F(PreferencesInApp, ANewCategoryLeftEmptyByReturnIsRefusedWithTheMessageAndStaysInEditing)
{
    // Expected: the refusing alert takes the focus from a field editor the view has already closed.
    const rvtest::ExpectedQtWarning expected(QStringLiteral(
        "QAbstractItemView::(commitData|closeEditor) called with an editor that does not belong to this view"));
    RVPreferencesWindowController *controller = openWithShortcut();
    click(QStringLiteral("Income"));
    auto *pane = dynamic_cast<RVIncomeCategoriesPreferencePane *>(controller->selectedPreferencePane());
    QTest::mouseClick(controller->preferencesWindow()->findChild<QPushButton *>(QStringLiteral("addCategory")),
                      Qt::LeftButton);
    rvtest::InProcessApp::passes(3);
    auto *editor = pane->categoriesTableView()->findChild<QLineEdit *>();
    ASSERT_NE(editor, nullptr);
    // Return with nothing typed, so the refusal must also cover a name that was never set, not
    // just one that was cleared.
    QTest::keyClick(editor, Qt::Key_Return);
    kit::Alert *shown = alert();
    ASSERT_NE(shown, nullptr) << "an empty name is not taken silently";
    EXPECT_EQ(shown->messageText(), QStringLiteral("The name of an income category cannot be empty."));
    answer(shown, QStringLiteral("OK"));
    // The editor is searched for again, because the one from before the alert may have been
    // replaced.
    editor = pane->categoriesTableView()->findChild<QLineEdit *>();
    ASSERT_NE(editor, nullptr) << "the name is still being edited";
    // The alert had the focus; the name field needs it back before it is typed into and left with
    // Return.
    editor->setFocus();
    QTest::keyClicks(editor, QStringLiteral("Royalties"));
    QTest::keyClick(editor, Qt::Key_Return);
    rvtest::InProcessApp::passes(2);
    auto categories = fetchEntityWithName(context(), QStringLiteral("IncomeCategory"), kit::Predicate(), nullptr);
    // Still a single category: the refused row itself gets the name, and no second row was made on
    // the way.
    ASSERT_TRUE(categories && categories->size() == 1);
    EXPECT_EQ(categories->front()->valueForKey(u"name"), kit::Value("Royalties"));
}

// A new row is saved only once it has a name: "+" then Escape, or Return on the empty name and then
// Escape, leave nothing in the database or its file, and the file never holds the nameless row.
TEST_F(PreferencesInApp, ANewRowLeftWithoutANameLeavesNothingInTheFile)
{
    RVPreferencesWindowController *controller = openWithShortcut();
    // Reads the names through a separate context opened on the file, so it sees what has been
    // saved and not what the app holds in memory. ExistingOnly keeps it from creating a file. If
    // the file cannot be opened the list holds "(not readable)", and the search for Energy at the
    // end fails.
    const auto namesInFile = [](const QString &entity) {
        auto check = kit::make<kit::ManagedObjectContext>(RVDocument::managedObjectModel());
        QStringList names;
        if (!check->open(RVAppDelegate::pathOfMainDocument(), kit::ManagedObjectContext::OpenMode::ExistingOnly,
                         nullptr))
            return QStringList{QStringLiteral("(not readable)")};
        if (auto found = check->executeFetchRequest(kit::FetchRequest(entity), nullptr))
            for (const auto &object : *found)
                names << object->valueForKey(u"name").toString();
        check->close();
        return names;
    };
    struct Case
    {
        const char *pane;
        const char *button;
        const char *entity;
        bool returnFirst;
    };
    const Case cases[] = {
        {"Income", "addCategory", "IncomeCategory", false},
        {"Income", "addCategory", "IncomeCategory", true},
        {"Sectors/Industries", "addSector", "Sector", false},
        {"Sectors/Industries", "addSector", "Sector", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.button << (c.returnFirst ? ", Return first" : ""));
        click(QString::fromUtf8(c.pane));
        const QString entity = QString::fromUtf8(c.entity);
        // Lets outstanding saves finish first, so that the names read next are a settled state to
        // compare with.
        rvtest::runUntilIdle();
        const QStringList before = namesInFile(entity);
        QTest::mouseClick(controller->preferencesWindow()->findChild<QPushButton *>(QString::fromUtf8(c.button)),
                          Qt::LeftButton);
        rvtest::InProcessApp::passes(3);
        // In spite of its name this is the field editor of the new row, not the table.
        auto *table = controller->selectedPreferencePane()->view()->findChild<QLineEdit *>();
        ASSERT_NE(table, nullptr) << "the new row's name is being edited";
        // Gives a save every chance to happen before the file is read; without it the unchanged
        // file would merely show that it was read early.
        rvtest::runUntilIdle();
        EXPECT_EQ(namesInFile(entity), before) << "nothing is saved before the row has a name";
        QLineEdit *editor = table;
        if (c.returnFirst) {
            QTest::keyClick(editor, Qt::Key_Return);
            kit::Alert *shown = alert();
            ASSERT_NE(shown, nullptr);
            answer(shown, QStringLiteral("OK"));
            rvtest::runUntilIdle();
            EXPECT_EQ(namesInFile(entity), before);
            editor = controller->selectedPreferencePane()->view()->findChild<QLineEdit *>();
            ASSERT_NE(editor, nullptr) << "the name is still being edited";
            // The alert took the focus, and Escape has to reach the editor to give up the row.
            editor->setFocus();
        }
        QTest::keyClick(editor, Qt::Key_Escape);
        rvtest::runUntilIdle();
        auto objects = fetchEntityWithName(context(), entity, kit::Predicate(), nullptr);
        ASSERT_TRUE(objects.has_value());
        // The context is checked besides the file: a nameless object left in memory would be
        // written with the next save.
        for (const auto &object : *objects)
            EXPECT_FALSE(object->valueForKey(u"name").toString().isEmpty()) << "a nameless row is left";
        EXPECT_EQ(namesInFile(entity), before);
    }
    // A later change is saved as ever: the hold is gone.
    insert(u"Sector", QStringLiteral("Energy"));
    context()->processPendingChanges();
    rvtest::runUntilIdle();
    EXPECT_TRUE(namesInFile(QStringLiteral("Sector")).contains(QStringLiteral("Energy")));
}

TEST_F(PreferencesInApp, ASectorThatStocksAndWeightsUseIsDeletedAndTheFileAgrees)
{
    // Builds the objects that hang on the sector: an industry of it, a stock that uses both, and a
    // weight. Utilities is there to show that an unrelated sector is left alone.
    auto sector = insert(u"Sector", QStringLiteral("Technology"));
    auto kept = insert(u"Sector", QStringLiteral("Utilities"));
    auto industry = insert(u"Industry", QStringLiteral("Semiconductors"));
    industry->setObject(u"sector", sector.get());
    auto stock = insert(u"Stock", QStringLiteral("Chip Maker"));
    stock->setValue(u"currency", kit::Value("USD"));
    stock->setObject(u"sector", sector.get());
    stock->setObject(u"industry", industry.get());
    auto weight = insert(u"SectorAllocation");
    weight->setValue(u"weight", kit::Value(kit::Decimal(QStringLiteral("0.25"))));
    weight->setObject(u"sector", sector.get());
    context()->processPendingChanges();

    RVPreferencesWindowController *controller = openWithShortcut();
    click(QStringLiteral("Sectors/Industries"));
    auto *pane = dynamic_cast<RVSectorIndustriesPreferencePane *>(controller->selectedPreferencePane());
    ASSERT_NE(pane, nullptr);
    ASSERT_EQ(pane->sectorArrayController()->arrangedObjects().size(), 2u);
    // The industries follow the selected sector.
    ASSERT_TRUE(pane->sectorArrayController()->setSelectedObjects(kit::Array{kit::Value(sector)}));
    EXPECT_EQ(pane->industryArrayController()->arrangedObjects(), (kit::Array{kit::Value(industry)}));
    saveScreenshot(controller->preferencesWindow(), QStringLiteral("preferences-sectors-selected.png"));
    QTest::mouseClick(controller->preferencesWindow()->findChild<QPushButton *>(QStringLiteral("removeSector")),
                      Qt::LeftButton);
    kit::Alert *shown = alert();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->messageText(), QStringLiteral("Delete Sector?"));
    EXPECT_EQ(shown->informativeText(), QStringLiteral("Are you sure you want to delete the sector 'Technology?'"));
    answer(shown, QStringLiteral("Delete"));
    // Two kinds of relation are told apart: industries and weights cannot stay without their
    // sector and are deleted with it, while the stock stays and just loses its sector and
    // industry.
    EXPECT_FALSE(exists(sector));
    EXPECT_FALSE(exists(industry)) << "its industries go with it";
    EXPECT_FALSE(exists(weight)) << "and so do the weights of it";
    EXPECT_TRUE(exists(stock));
    EXPECT_TRUE(stock->valueForKey(u"sector").isNull());
    EXPECT_TRUE(stock->valueForKey(u"industry").isNull());
    EXPECT_EQ(pane->sectorArrayController()->arrangedObjects(), (kit::Array{kit::Value(kept)}));
    // With its sector gone the industry list must be empty too, instead of still showing
    // Semiconductors.
    EXPECT_TRUE(pane->industryArrayController()->arrangedObjects().empty());

    // The app is closed before the file is opened by the second context, so what follows is read
    // from what was stored. From here on the test uses check and no longer the fixture's
    // context().
    app.quit();
    auto check = kit::make<kit::ManagedObjectContext>(RVDocument::managedObjectModel());
    ASSERT_TRUE(
        check->open(RVAppDelegate::pathOfMainDocument(), kit::ManagedObjectContext::OpenMode::ExistingOnly, nullptr));
    // The one sector left is Utilities and the one stock is Chip Maker; the industry and the
    // weight are gone from the file as well.
    const struct
    {
        const char *entity;
        std::size_t count;
    } counts[] = {{"Sector", 1}, {"Industry", 0}, {"SectorAllocation", 0}, {"Stock", 1}};
    for (const auto &c : counts) {
        auto found = check->executeFetchRequest(kit::FetchRequest(QString::fromLatin1(c.entity)), nullptr);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->size(), c.count) << c.entity;
    }
    auto stocks = check->executeFetchRequest(kit::FetchRequest(QStringLiteral("Stock")), nullptr);
    ASSERT_TRUE(stocks && stocks->size() == 1);
    EXPECT_TRUE(stocks->front()->valueForKey(u"sector").isNull());
    check->close();
}

TEST_F(PreferencesInApp, AnIndustryIsAddedToTheSelectedSectorOnly)
{
    auto sector = insert(u"Sector", QStringLiteral("Energy"));
    context()->processPendingChanges();
    RVPreferencesWindowController *controller = openWithShortcut();
    click(QStringLiteral("Sectors/Industries"));
    auto *pane = dynamic_cast<RVSectorIndustriesPreferencePane *>(controller->selectedPreferencePane());
    auto *addIndustry = controller->preferencesWindow()->findChild<QPushButton *>(QStringLiteral("addIndustry"));
    // Clears the selection explicitly, since the pane may have selected the single sector by
    // itself.
    pane->sectorArrayController()->setSelectionIndexes(kit::IndexSet());
    rvtest::InProcessApp::passes(1);
    EXPECT_FALSE(addIndustry->isEnabled()) << "no sector to add it to";
    // Called directly, past the disabled button: the method must also do nothing without a sector,
    // because the button's state is no protection against other callers.
    pane->addIndustry();
    EXPECT_TRUE(pane->industryArrayController()->arrangedObjects().empty());
    ASSERT_TRUE(pane->sectorArrayController()->setSelectedObjects(kit::Array{kit::Value(sector)}));
    rvtest::InProcessApp::passes(1);
    EXPECT_TRUE(addIndustry->isEnabled());
    QTest::mouseClick(addIndustry, Qt::LeftButton);
    rvtest::InProcessApp::passes(3);
    ASSERT_EQ(pane->industryArrayController()->arrangedObjects().size(), 1u);
    // Held by reference, so the object can still be asked for its entity by exists() after the
    // pane has deleted it.
    kit::Ref<kit::ManagedObject> industry(
        dynamic_cast<kit::ManagedObject *>(pane->industryArrayController()->arrangedObjects()[0].toObject()));
    EXPECT_EQ(industry->valueForKey(u"sector"), kit::Value(sector));
    // An unnamed industry goes without asking.
    QTest::mouseClick(controller->preferencesWindow()->findChild<QPushButton *>(QStringLiteral("removeIndustry")),
                      Qt::LeftButton);
    EXPECT_EQ(alert(), nullptr);
    EXPECT_FALSE(exists(industry));
}

TEST_F(PreferencesInApp, TheControlsOfThePanesChangeTheirDefaults)
{
    kit::UserDefaults &defaults = kit::UserDefaults::standard();
    RVPreferencesWindowController *controller = openWithShortcut();
    QWidget *window = controller->preferencesWindow();

    click(QStringLiteral("General"));
    auto *remember = window->findChild<QCheckBox *>(QStringLiteral("RememberViewSettingsForEachSource"));
    ASSERT_NE(remember, nullptr);
    EXPECT_TRUE(remember->isChecked()) << "registered YES";
    // Clicks near the left end, on the box itself. QCheckBox reacts only on its box and text, and
    // the centre of a wide widget can lie beyond both.
    QTest::mouseClick(remember, Qt::LeftButton, {}, QPoint(8, remember->height() / 2));
    EXPECT_FALSE(defaults.boolForKey(QStringLiteral("RememberViewSettingsForEachSource")));

    click(QStringLiteral("Labels"));
    auto *name = window->findChild<QLineEdit *>(QStringLiteral("ColorLabelName2"));
    ASSERT_NE(name, nullptr);
    // Selects the old name so that the typed text replaces it instead of being added to it.
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("Watch closely"));
    QTest::keyClick(name, Qt::Key_Return);
    // Read through the shared label controller, not the defaults, so the test covers the way other
    // parts get the name.
    EXPECT_EQ(RVColorLabelController::sharedInstance().stringForLabel(2), QStringLiteral("Watch closely"));

    click(QStringLiteral("Portfolio"));
    auto *method = window->findChild<QComboBox *>(QStringLiteral("DefaultCostBasisMethod"));
    ASSERT_NE(method, nullptr);
    // The same names as in the closing sheet and the import's method choices.
    QStringList methods;
    for (int i = 0; i < method->count(); ++i)
        methods << method->itemText(i);
    EXPECT_EQ(methods, RVCSVAccountingMethodNames());
    // value() gives an empty string when the index is out of range, so a shorter list fails the
    // check without a crash.
    EXPECT_EQ(methods.value(3), QStringLiteral("Highest Cost First"));
    EXPECT_EQ(method->currentIndex(), 0) << "first in, first out until chosen otherwise";
    method->setFocus();
    // One step down from row 0 must store 1: the default holds a number, not the method's name.
    QTest::keyClick(method, Qt::Key_Down);
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("DefaultCostBasisMethod")), 1);
    auto *amounts = window->findChild<QSpinBox *>(QStringLiteral("AmountMinimumFractionDigits"));
    ASSERT_NE(amounts, nullptr);
    EXPECT_EQ(amounts->value(), 2);
    amounts->setFocus();
    // One step up from 2 gives 3, which must be stored without leaving the field or pressing
    // Return.
    QTest::keyClick(amounts, Qt::Key_Up);
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("AmountMinimumFractionDigits")), 3);
    // Removes what the test wrote, so that the registered values hold again for whatever reads
    // these settings next.
    for (const char *key : {"RememberViewSettingsForEachSource", "ColorLabelName2", "DefaultCostBasisMethod",
                            "AmountMinimumFractionDigits"})
        defaults.removeObjectForKey(QString::fromLatin1(key));
}
