// The smart-list sheet in the running application: File ▸ New Smart Watchlist… makes a list that the
// source list shows and that Edit Smart Watchlist… opens again with its rules.

#include "QtWarnings.h"
#include "AppLauncher.h"
#include "EventLoopHelpers.h"

#include "app/RVAppDelegate.h"
#include "app/RVMainWindowController.h"
#include "app/smartlists/RVSmartListSheetController.h"
#include "app/sourcelist/RVSourceListController.h"

#include "model/RVWatchLists.h"

#include "kit/ManagedObjectContext.h"
#include "kit/ui/RuleEditor.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Goes through every sheet window below the main window, at any depth, and gives the controller of
// the first visible one that is a smart-list sheet, or null if there is none. The visibility test
// matters when a test opens a second sheet: one that was closed but still exists as a child is
// passed over.
RVSmartListSheetController *shownSheet(QWidget *window)
{
    for (auto *dialog : window->findChildren<RVSheetWindow *>())
        if (dialog->isVisible())
            if (auto *sheet = dynamic_cast<RVSmartListSheetController *>(dialog->controller()))
                return sheet;
    return nullptr;
}

TEST(SmartListInTheApp, NewSmartListFromTheMenuThenEditItAgain)
{
    // Expected: the sheet closes over a field editor the view has already closed, and the list's
    // new row is asked for an editor before it has one.
    const rvtest::ExpectedQtWarning expected(QStringLiteral(
        "edit: editing failed|QAbstractItemView::(commitData|closeEditor) called with an editor that does not "
        "belong to this view"));
    // Declared after the expected warning, so it is destroyed before it: warnings raised while the
    // application is torn down still fall under the expectation.
    rvtest::InProcessApp app;
    ASSERT_EQ(app.launch(), -1);
    kit::ManagedObjectContext *context = app.delegate()->managedObjectContext();
    // Two names begin with A and one does not, so the rule entered below has something to leave
    // out as well as something to find.
    for (const char *name : {"Apple", "Amazon", "Nokia"}) {
        auto stock = context->insertNewObject(u"Stock");
        stock->setValue(u"name", kit::Value(QString::fromLatin1(name)));
    }
    context->processPendingChanges();
    rvtest::InProcessApp::passes(2);

    // Checked before the shortcut is pressed, so that a disabled command fails here and not as a
    // sheet that never came.
    ASSERT_TRUE(app.isEnabled(QStringLiteral("runNewSmartListSheet:")));
    app.pressKeys(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_N));
    rvtest::InProcessApp::passes(3);
    RVSmartListSheetController *sheet = shownSheet(app.window());
    ASSERT_NE(sheet, nullptr) << "Ctrl+Alt+N opens the sheet";
    // The cast gives null for a nested compound row, so the assertion makes sure that the sheet's
    // first row is a plain rule with operator and value controls.
    auto *row = qobject_cast<kit::RuleRow *>(sheet->predicateEditor()->rootRow()->rows().front());
    ASSERT_NE(row, nullptr);
    // The operator is picked by its visible title. The value field is asked for only after this
    // change, so the typing goes to the field the row has then.
    row->operatorPopUp()->setCurrentIndex(row->operatorPopUp()->findText(QStringLiteral("begins with")));
    row->valueField()->setFocus();
    QTest::keyClicks(row->valueField(), QStringLiteral("a"));
    QTest::mouseClick(sheet->window()->findChild<QPushButton *>(QStringLiteral("okButton")), Qt::LeftButton);
    rvtest::InProcessApp::passes(3);
    // The new list's name is edited at once, as for every new list.
    if (auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget()))
        QTest::keyClick(editor, Qt::Key_Return);
    rvtest::InProcessApp::passes(2);

    auto lists = context->objectsOfEntity(context->model().entityNamed(QStringLiteral("SmartWatchList")));
    ASSERT_EQ(lists.size(), 1u);
    auto *smart = dynamic_cast<RVSmartWatchList *>(lists.front());
    ASSERT_NE(smart, nullptr);
    EXPECT_EQ(smart->name(), QStringLiteral("New Smart Watch-List"));
    // The typed value is a lower-case "a" while the names have a capital, so a count of 2 also
    // shows that the match ignores case; Nokia is left out.
    EXPECT_EQ(smart->instruments().size(), 2u) << "Apple and Amazon begin with a";

    // The edit command is given no list, so the list has to be the selected item first; the checks
    // below confirm the selection before the command is used.
    ASSERT_TRUE(app.controller()->sourceListController()->selectSourceListItem(smart->uriRepresentation()));
    rvtest::InProcessApp::passes(2);
    ASSERT_NE(app.controller()->selectedSourceListItemObject(), nullptr);
    EXPECT_EQ(app.controller()->selectedSourceListItemObject()->identifier(), smart->uriRepresentation());
    ASSERT_TRUE(app.isEnabled(QStringLiteral("editSmartList:")));
    app.menuItem(QStringLiteral("editSmartList:"))->trigger();
    rvtest::InProcessApp::passes(3);
    RVSmartListSheetController *again = shownSheet(app.window());
    ASSERT_NE(again, nullptr);
    // The sheet builds its predicate from the rows it shows, so equal format strings mean that the
    // stored rule came through the rows and back unchanged.
    EXPECT_EQ(again->predicateEditor()->predicate().predicateFormat(), smart->predicate().predicateFormat());
    QTest::mouseClick(again->window()->findChild<QPushButton *>(QStringLiteral("cancelButton")), Qt::LeftButton);
    rvtest::InProcessApp::passes(2);
    app.quit();
}

TEST(SmartListInTheApp, AStoredLabelOrCurrencyRuleOpensAsItsRowsAndAnotherKeyIsChosenByKeyboard)
{
    rvtest::InProcessApp app;
    ASSERT_EQ(app.launch(), -1);
    kit::ManagedObjectContext *context = app.delegate()->managedObjectContext();
    auto *smart = dynamic_cast<RVSmartWatchList *>(context->insertNewObject(u"SmartWatchList").get());
    ASSERT_NE(smart, nullptr);
    smart->setName(QStringLiteral("Red or euro"));
    QString error;
    // Two comparisons joined by OR: the sheet should show them as two rows under an "any" root,
    // which the checks on the root row below confirm.
    smart->setPredicate(
        kit::Predicate::predicateWithFormat(u"coloredLabel == 0 OR currencyCode == \"EUR\"", {}, &error));
    context->processPendingChanges();
    rvtest::InProcessApp::passes(2);
    ASSERT_TRUE(app.controller()->sourceListController()->selectSourceListItem(smart->uriRepresentation()));
    rvtest::InProcessApp::passes(2);
    app.menuItem(QStringLiteral("editSmartList:"))->trigger();
    rvtest::InProcessApp::passes(3);
    RVSmartListSheetController *sheet = shownSheet(app.window());
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(sheet->keepsStoredRule()) << "the rule shows";
    EXPECT_FALSE(sheet->window()->findChild<QLabel *>(QStringLiteral("keptRuleNote"))->isVisible());
    kit::RuleEditor *editor = sheet->predicateEditor();
    ASSERT_EQ(editor->rootRow()->rows().size(), 2u);
    EXPECT_EQ(editor->rootRow()->kind(), kit::RuleCompoundRow::Kind::Any);

    // The currency row becomes a kind row: Down twice on its key pop-up (Quote Feed, then Kind).
    auto *currency = qobject_cast<kit::RuleRow *>(editor->rootRow()->rows()[1]);
    ASSERT_NE(currency, nullptr);
    currency->keyPopUp()->setFocus();
    // The focused widget is looked up anew in each round, after a pass of the event loop, because
    // a new key may replace the row together with its pop-up. A pointer to the first pop-up could
    // be out of date by the second key press.
    for (int i = 0; i < 2; ++i) {
        rvtest::InProcessApp::passes(1);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    }
    rvtest::InProcessApp::passes(1);
    // Read from the editor again for the same reason: the row at index 1 need not be the object it
    // was before the key changed.
    auto *kind = qobject_cast<kit::RuleRow *>(editor->rootRow()->rows()[1]);
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(kind->keyPopUp()->currentData().toString(), QStringLiteral("type"));
    EXPECT_EQ(QApplication::focusWidget(), kind->keyPopUp()) << "the keyboard stays on the key";
    QTest::mouseClick(sheet->window()->findChild<QPushButton *>(QStringLiteral("okButton")), Qt::LeftButton);
    rvtest::InProcessApp::passes(3);
    // The first rule must be untouched, and "Stock" is the value the new row has without the test
    // choosing one. The expected text goes through the same parser and formatter, so spelling
    // differences cannot matter.
    EXPECT_EQ(
        smart->predicate().predicateFormat(),
        kit::Predicate::predicateWithFormat(u"coloredLabel == 0 OR type == \"Stock\"", {}, &error).predicateFormat());
    app.quit();
}

} // namespace

// Each rule added with its "+" grows the sheet by one row and each one removed shrinks it by one, so
// that a round of adds and removes leaves the sheet as tall as it was, every row shown.
TEST(SmartListInTheApp, TheSheetGrowsAndShrinksByOneRowPerRule)
{
    rvtest::InProcessApp app;
    ASSERT_EQ(app.launch(), -1);
    app.pressKeys(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_N));
    RVSmartListSheetController *sheet = nullptr;
    // The condition stores the sheet as it polls, so the pointer is set once the wait succeeds.
    // The passes after it let the layout settle before the starting height is measured.
    ASSERT_TRUE(rvtest::waitUntil([&] { return (sheet = shownSheet(app.window())) != nullptr; }));
    rvtest::InProcessApp::passes(3);
    QWidget *window = sheet->window();
    kit::RuleEditor *editor = sheet->predicateEditor();
    // Finds a button by accessible name in the rule at the given index. The search is recursive,
    // so the parent check keeps out buttons that sit deeper, such as those of nested rows.
    auto button = [&](int row, const QString &name) -> QToolButton * {
        QWidget *rule = editor->rootRow()->rows().at(std::size_t(row));
        for (QToolButton *b : rule->findChildren<QToolButton *>())
            if (b->accessibleName() == name && b->parentWidget() == rule)
                return b;
        return nullptr;
    };
    auto settle = [&] { rvtest::InProcessApp::passes(4); };
    // Maps each row's rectangle into sheet coordinates and wants all of it inside the sheet, so a
    // row that is cut off at the edge counts as not shown.
    auto rowsShown = [&] {
        for (QWidget *rule : editor->rootRow()->rows()) {
            const QRect inSheet(rule->mapTo(window, QPoint()), rule->size());
            if (!rule->isVisible() || !window->rect().contains(inSheet))
                return false;
        }
        return true;
    };
    const int start = window->height();
    const int firstRows = editor->numberOfRows();
    const int step = editor->rowHeight();
    // Entry n is the sheet's height with n rules added, entry 0 being the starting height; the
    // removal loop looks its expected heights up here.
    std::vector<int> heights{start};
    for (int added = 1; added <= 3; ++added) {
        SCOPED_TRACE(added);
        // Clicks the "+" of the row added last: row 0 in the first round, row 2 in the third.
        QToolButton *add = button(added - 1, QStringLiteral("Add"));
        ASSERT_NE(add, nullptr);
        QTest::mouseClick(add, Qt::LeftButton);
        settle();
        ASSERT_EQ(editor->numberOfRows(), firstRows + added);
        const int grown = window->height() - heights.back();
        EXPECT_GT(grown, 0);
        // The bound leaves room for spacing around a row but not for a second one: with a row of
        // 30 px, growth of 1 to 59 px passes.
        EXPECT_LT(grown, 2 * step) << "one rule grew the sheet by " << grown << " px (a row is " << step << ")";
        EXPECT_TRUE(rowsShown());
        heights.push_back(window->height());
    }
    for (int left = 3; left >= 1; --left) {
        SCOPED_TRACE(left);
        // Removes from the bottom up, so row 0 stays. With left at 3, row 3 goes, two added rules
        // remain and the height must equal entry 2; with left at 1 it is back to entry 0.
        QToolButton *remove = button(left, QStringLiteral("Remove"));
        ASSERT_NE(remove, nullptr);
        QTest::mouseClick(remove, Qt::LeftButton);
        settle();
        ASSERT_EQ(editor->numberOfRows(), firstRows + left - 1);
        EXPECT_EQ(window->height(), heights[std::size_t(left - 1)]);
        EXPECT_TRUE(rowsShown());
    }
    EXPECT_EQ(window->height(), start) << "a round of adds and removes leaves the sheet taller";
    QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("cancelButton")), Qt::LeftButton);
    app.passes(2);
    app.quit();
}
