// Smart lists: the rule rows and their stored text, and what OK of the sheet writes on the list.

#include "app/smartlists/RVSmartListRowTemplates.h"
#include "app/smartlists/RVSmartListSheetController.h"

#include "model/RVDocument.h"
#include "model/RVWatchLists.h"

#include "EventLoopHelpers.h"

#include "gui/RVColorLabelSelectorView.h"

#include "kit/UserDefaults.h"
#include "kit/ui/RuleEditor.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <ostream>
#include <set>

// Drives the smart-list rule rows and the sheet through their own widgets, then compares the
// predicate text that results with the text of a parsed rule. Both sides go through
// predicateFormat(), so spacing in the literals does not matter. The rule tests need just an
// editor with the row templates, and expectRoundTrip() feeds one editor's text to a second, fresh
// one. The sheet tests open a database in a temporary folder, insert lists into its context and
// run the sheet over a shown parent widget. There the event loop is run after opening the sheet
// and after OK, before results are read.
inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

namespace {

// A bad format is recorded with EXPECT, because ASSERT returns without a value and cannot be used
// in a function that returns one. The null predicate then still reaches the caller.
kit::Predicate parse(const char *format)
{
    QString error;
    kit::Predicate p = kit::Predicate::predicateWithFormat(format, {}, &error);
    EXPECT_FALSE(p.isNull()) << format << ": " << error.toStdString();
    return p;
}

TEST(SmartListRules, StoredRulesShowAsRowsAndComeBackUnchanged)
{
    struct Case
    {
        const char *format;
        int rows; // shown rows, the top "All/Any/None" row included
    };
    // The count is the top row plus one for each rule row and each nested group. The OR case gives
    // top, name, group, type and change, so 5. In the NOT case the top row itself says "None",
    // which takes up both the NOT and the OR and leaves 3.
    const Case cases[] = {
        {"type == \"Stock\" AND marketCap == 4", 2}, // one market-cap row, not a group
        {"currentQuote.time.weeksSinceNow < 3", 2}, // weeks, on the plain key
        {"quoteFeedIdentifier == nil", 2}, // Manual Quote Entry
        {"coloredLabel == 3", 2},
        {"coloredLabel == nil", 2}, // no label picked
        {"name CONTAINS[c] \"ab\" AND currentQuote.price > 10.5", 3},
        {"name BEGINSWITH[c] \"a\" OR (type == \"ETF\" AND currentQuote.change >= -1)", 5},
        {"NOT (type == \"Bond\" OR type == \"Index\")", 3},
        {"currentQuote.price > currentQuote.open", 2},
        {"countryCode == \"DK\" AND currencyCode != \"USD\"", 3},
    };
    // One editor serves all cases, so each rule also has to replace the rows left by the case
    // before it.
    kit::RuleEditor editor;
    editor.setRowTemplates(RVSmartListRowTemplates());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        const kit::Predicate stored = parse(c.format);
        // A refused rule leaves the rows as they were, so going on after a failure would check the
        // rows of the previous case.
        ASSERT_TRUE(editor.setPredicate(stored));
        EXPECT_EQ(editor.numberOfRows(), c.rows);
        EXPECT_EQ(editor.predicate().predicateFormat(), stored.predicateFormat());
    }
}

// One row can stand for more text than it shows: the stock guard belongs to the market-cap row,
// and the unit pop-up decides which key is written. Both must be right after a change made in the
// widgets, not only after loading.
TEST(SmartListRules, TheRowsWriteTheGuardAndTheUnitKey)
{
    kit::RuleEditor editor;
    editor.setRowTemplates(RVSmartListRowTemplates());
    ASSERT_TRUE(editor.setPredicate(parse("type == \"Stock\" AND marketCap == 1")));
    auto *row = qobject_cast<kit::RuleRow *>(editor.rootRow()->rows().front());
    ASSERT_TRUE(row);
    // The chosen item must change the number and still write the type == "Stock" half, without
    // which the rule could not be shown again.
    row->valuePopUp()->setCurrentIndex(4); // Mid Cap
    EXPECT_EQ(editor.predicate().predicateFormat(), parse("type == \"Stock\" AND marketCap == 4").predicateFormat());

    ASSERT_TRUE(editor.setPredicate(parse("currentQuote.time.daysSinceNow < 3")));
    // Looked up again, because the pointer from above belongs to the rows of the previous rule.
    row = qobject_cast<kit::RuleRow *>(editor.rootRow()->rows().front());
    QComboBox *units = nullptr;
    // The unit pop-up is told from the row's other combo boxes by its accessible name, so a change
    // of that name ends the test at the ASSERT below.
    for (QComboBox *box : row->findChildren<QComboBox *>())
        if (box->accessibleName() == QLatin1String("unit"))
            units = box;
    ASSERT_TRUE(units);
    // Item 1 is weeks. The number is kept and not converted: daysSinceNow < 3 becomes
    // weeksSinceNow < 3, not a fraction of a week.
    units->setCurrentIndex(1);
    EXPECT_EQ(editor.predicate().predicateFormat(), parse("currentQuote.time.weeksSinceNow < 3").predicateFormat());
}

// Gives null when there are no rows and also when the first one is a nested group, since the cast
// fails for it. Choosing another key, or an item of another template, replaces the row, so tests
// call this again instead of keeping the pointer.
kit::RuleRow *firstRow(const kit::RuleEditor &editor)
{
    return editor.rootRow()->rows().empty() ? nullptr : qobject_cast<kit::RuleRow *>(editor.rootRow()->rows().front());
}

// The items of a pop-up that are the row's own choices (not another template's, not separators).
std::vector<int> ownItems(const QComboBox *popUp)
{
    // An item with data in UserRole + 1 belongs to another template, and one with empty text
    // counts as a separator. The results are indices into the pop-up itself, so they can go
    // straight to setCurrentIndex().
    std::vector<int> items;
    for (int i = 0; i < popUp->count(); ++i)
        if (!popUp->itemData(i, Qt::UserRole + 1).isValid() && !popUp->itemText(i).isEmpty())
            items.push_back(i);
    return items;
}

// The rule as stored (its text) opens again as one row of the same template and says the same.
void expectRoundTrip(const kit::RuleEditor &editor, const QString &trace)
{
    // An ASSERT in this helper returns from the helper alone and the caller's loop goes on with
    // its next value, so the trace is what tells which key, operator and value failed.
    SCOPED_TRACE(trace.toStdString());
    const kit::Predicate made = editor.predicate();
    ASSERT_FALSE(made.isNull());
    QString error;
    // Goes through the text instead of handing over the predicate object, so quoting and number
    // format have to survive too: the value x "y" must come back with its inner quotes.
    const kit::Predicate stored = kit::Predicate::predicateWithFormat(QStringView(made.predicateFormat()), {}, &error);
    ASSERT_FALSE(stored.isNull()) << made.predicateFormat().toStdString() << ": " << error.toStdString();
    kit::RuleEditor again;
    again.setRowTemplates(RVSmartListRowTemplates());
    ASSERT_TRUE(again.setPredicate(stored)) << made.predicateFormat().toStdString();
    // The top row plus one rule row. A guard that came back as a row of its own would make it 3.
    EXPECT_EQ(again.numberOfRows(), 2) << made.predicateFormat().toStdString();
    EXPECT_EQ(again.predicate().predicateFormat(), made.predicateFormat());
    ASSERT_TRUE(firstRow(again));
    // The editors got their templates from separate calls, so a template is identified by its
    // position in the list and not by its address. This catches a rule that prints the same text
    // but was taken up by a different template.
    const auto indexOf = [](const kit::RuleEditor &owner) {
        const auto &all = owner.rowTemplates();
        return std::find(all.begin(), all.end(), firstRow(owner)->rowTemplate()) - all.begin();
    };
    EXPECT_EQ(indexOf(again), indexOf(editor)) << "the same rule row";
}

// Walks one row through every key, then every operator of that key, then sample values, and sends
// each resulting rule through expectRoundTrip().
TEST(SmartListRules, EveryKeyOfEveryTemplateIsOfferedAndEveryRuleMadeOpensAgain)
{
    const auto templates = RVSmartListRowTemplates();
    kit::RuleEditor editor;
    editor.setRowTemplates(templates);
    editor.addRow();
    // Keys in the order of their first appearance. A key that several templates have is listed
    // once, and the pop-up is expected to show the same list in the same order.
    QStringList keys;
    for (const auto &rowTemplate : templates)
        for (const QString &key : rowTemplate->leftKeyPaths())
            if (!keys.contains(key))
                keys.push_back(key);
    // The number has to be changed along with the templates when a key is added or dropped, so a
    // key cannot vanish unnoticed.
    ASSERT_EQ(keys.size(), 20);
    {
        kit::RuleRow *row = firstRow(editor);
        ASSERT_TRUE(row);
        ASSERT_EQ(row->keyPopUp()->count(), keys.size()) << "one key pop-up for all rules";
        for (int i = 0; i < keys.size(); ++i)
            EXPECT_EQ(row->keyPopUp()->itemData(i).toString(), keys[i]);
    }
    // Holds the distinct template objects met on the walk; keys served by the same template count
    // once.
    std::set<const kit::RuleRowTemplate *> reached;
    for (const QString &key : keys) {
        kit::RuleRow *row = firstRow(editor);
        // A key of another template puts a new row in place of this one, so the row is fetched
        // again right after. If findData() found nothing and gave -1, the check of currentData()
        // below would fail.
        row->keyPopUp()->setCurrentIndex(row->keyPopUp()->findData(key));
        row = firstRow(editor);
        ASSERT_TRUE(row);
        ASSERT_EQ(row->keyPopUp()->currentData().toString(), key);
        ASSERT_TRUE(row->rowTemplate()->leftKeyPaths().contains(key));
        EXPECT_EQ(editor.numberOfRows(), 2) << "the row is replaced, not added";
        reached.insert(row->rowTemplate().get());
        for (int op = 0; op < row->operatorPopUp()->count(); ++op) {
            // The row pointer stays in use after this, so the loop relies on a change of operator
            // or value leaving the row object in place.
            row->operatorPopUp()->setCurrentIndex(op);
            const QString trace = key + QLatin1Char(' ') + row->operatorPopUp()->currentText();
            // The three branches tell rows apart by what they have, so selectorOfRow() must give
            // null for a row without a label selector.
            if (RVColorLabelSelectorView *selector = RVColoredLabelRowTemplate::selectorOfRow(row)) {
                // Eight cells: one for no label and seven for labels. Labels count from 0, which
                // agrees with coloredLabel == 7 being refused in a later test.
                for (int cell = 0; cell <= 7; ++cell) {
                    selector->chooseCell(cell);
                    expectRoundTrip(editor, trace + QStringLiteral(" label cell %1").arg(cell));
                }
            } else if (row->valuePopUp()) {
                // Other templates' items are left out because choosing one would turn the row into
                // another rule in the middle of the loop.
                const std::vector<int> items = ownItems(row->valuePopUp());
                ASSERT_FALSE(items.empty());
                // First, middle and last choice: of five items these are 0, 2 and 4, and with a
                // single item the same one is taken three times. The list must not be empty here,
                // as front() and back() need an element.
                for (int item : {items.front(), items[items.size() / 2], items.back()}) {
                    row->valuePopUp()->setCurrentIndex(item);
                    expectRoundTrip(editor, trace + QLatin1Char(' ') + row->valuePopUp()->currentText());
                }
            } else {
                ASSERT_TRUE(row->valueField());
                const auto kind = row->rowTemplate()->rightKind();
                // The samples follow the kind of the field: text with quotes inside, whole numbers
                // with zero, and otherwise a negative fraction. The vector is a temporary, which
                // the range-for keeps alive for the whole loop.
                for (const char *text : kind == kit::RuleRowTemplate::RightKind::Text
                         ? std::vector<const char *>{"ab", "x \"y\""}
                         : kind == kit::RuleRowTemplate::RightKind::Integer
                         ? std::vector<const char *>{"0", "42"}
                         : std::vector<const char *>{"-1.25", "10"}) {
                    // setText() does not send textEdited(), so the rule must not depend on that
                    // signal to notice the new value.
                    row->valueField()->setText(QString::fromUtf8(text));
                    expectRoundTrip(editor, trace + QLatin1Char(' ') + QString::fromUtf8(text));
                }
            }
        }
    }
    // Every template but the one whose keys all belong to an earlier one; that one is reached
    // through the right-hand side (below).
    EXPECT_EQ(reached.size(), templates.size() - 1);
}

TEST(SmartListRules, AQuoteRuleTurnsBetweenAnotherQuoteAndASpecificValue)
{
    kit::RuleEditor editor;
    editor.setRowTemplates(RVSmartListRowTemplates());
    ASSERT_TRUE(editor.setPredicate(parse("currentQuote.price > currentQuote.open")));
    kit::RuleRow *row = firstRow(editor);
    ASSERT_TRUE(row && row->valuePopUp());
    // findText() gives -1 when the item is missing, and 0 would mean that it stands before the
    // quotes, so both fail the check.
    const int specific = row->valuePopUp()->findText(QStringLiteral("the value"));
    ASSERT_GT(specific, 0) << "the quote row offers a specific value";
    row->valuePopUp()->setCurrentIndex(specific);
    // The item belongs to the specific-value template, so the row was replaced. The new one has a
    // text field and, beside it, the pop-up that leads back to the quotes.
    row = firstRow(editor);
    ASSERT_TRUE(row && row->valueField() && row->rightChoicePopUp());
    EXPECT_EQ(row->keyPopUp()->currentData().toString(), QStringLiteral("currentQuote.price")) << "the key stays";
    EXPECT_EQ(row->operatorPopUp()->currentText(), QStringLiteral("is greater than")) << "the operator stays";
    row->valueField()->setText(QStringLiteral("250.5"));
    EXPECT_EQ(editor.predicate().predicateFormat(), parse("currentQuote.price > 250.5").predicateFormat());
    expectRoundTrip(editor, QStringLiteral("price above a value"));

    // And back: the specific-value row lists the quotes before its own title.
    const int ask = row->rightChoicePopUp()->findData(QStringLiteral("currentQuote.ask"));
    ASSERT_GE(ask, 0);
    EXPECT_EQ(row->rightChoicePopUp()->currentText(), QStringLiteral("the value"));
    row->rightChoicePopUp()->setCurrentIndex(ask);
    // The editor is asked and not the row, since this choice replaces the row once more and the
    // old pointer must not be used.
    EXPECT_EQ(editor.predicate().predicateFormat(), parse("currentQuote.price > currentQuote.ask").predicateFormat());
}

TEST(SmartListRules, StoredLabelAndCurrencyRulesOpenAsTheirRows)
{
    kit::RuleEditor editor;
    editor.setRowTemplates(RVSmartListRowTemplates());
    // "label is Red or currency is EUR": Red is label 0.
    const kit::Predicate stored = parse("coloredLabel == 0 OR currencyCode == \"EUR\"");
    ASSERT_TRUE(editor.setPredicate(stored));
    EXPECT_EQ(editor.rootRow()->kind(), kit::RuleCompoundRow::Kind::Any);
    ASSERT_EQ(editor.rootRow()->rows().size(), 2u);
    auto *label = qobject_cast<kit::RuleRow *>(editor.rootRow()->rows()[0]);
    auto *currency = qobject_cast<kit::RuleRow *>(editor.rootRow()->rows()[1]);
    ASSERT_TRUE(label && currency);
    RVColorLabelSelectorView *selector = RVColoredLabelRowTemplate::selectorOfRow(label);
    ASSERT_TRUE(selector);
    // Label 0 is a real label and must not be mistaken for the cell without a label, which stands
    // for nil.
    EXPECT_EQ(selector->objectValue(), kit::Value(0));
    // The item data is an index into rightConstants(), whose pairs hold the stored value as their
    // second part. It is checked for a negative number before the cast, which would turn -1 into a
    // huge index.
    const int shown = currency->valuePopUp()->currentData().toInt();
    ASSERT_GE(shown, 0);
    EXPECT_EQ(currency->rowTemplate()->rightConstants()[std::size_t(shown)].second, kit::Value(QStringLiteral("EUR")));
    EXPECT_EQ(editor.predicate().predicateFormat(), stored.predicateFormat());
    // 7 and -1 lie just outside the labels on either side. The last rule has a label in range but
    // an operator the row does not take.
    for (const char *refused : {"coloredLabel == 7", "coloredLabel == -1", "coloredLabel > 2"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(editor.canShowPredicate(parse(refused)));
    }
}

TEST(SmartListRules, TheLabelRuleNamesTheLabelsAsTheUserDidAndTakesClicksAndKeys)
{
    kit::UserDefaults &defaults = kit::UserDefaults::standard();
    // The key ends in the number of the label. The names are set before the editor is made, so the
    // selector finds them from the start.
    defaults.setObjectForKey(kit::Value(QStringLiteral("Urgent")), QStringLiteral("ColorLabelName0"));
    defaults.setObjectForKey(kit::Value(QStringLiteral("Watch")), QStringLiteral("ColorLabelName1"));
    QWidget window;
    auto *editor = new kit::RuleEditor(&window);
    editor->setRowTemplates(RVSmartListRowTemplates());
    editor->resize(700, 100);
    ASSERT_TRUE(editor->setPredicate(parse("coloredLabel == nil")));
    window.resize(720, 120);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    kit::RuleRow *row = firstRow(*editor);
    RVColorLabelSelectorView *selector = RVColoredLabelRowTemplate::selectorOfRow(row);
    ASSERT_TRUE(selector);
    EXPECT_EQ(selector->size(), QSize(250, 18));
    EXPECT_EQ(selector->nameForLabel(0), QStringLiteral("Urgent"));
    EXPECT_EQ(selector->nameForLabel(1), QStringLiteral("Watch"));

    // Cell 0 is the one without a label, so cell 1 is label 0 and a click on it must give
    // coloredLabel == 0.
    const QPoint firstLabel = selector->rectOfColorLabel(1).center().toPoint();
    QTest::mouseMove(selector, firstLabel);
    QTest::mouseClick(selector, Qt::LeftButton, {}, firstLabel);
    EXPECT_EQ(editor->predicate().predicateFormat(), parse("coloredLabel == 0").predicateFormat());
    EXPECT_EQ(selector->accessibleDescription(), QStringLiteral("Urgent"));
    // Right goes from cell 1 to cell 2, so the rule moves from label 0 to label 1; Home then goes
    // to cell 0 and the rule becomes nil.
    QTest::keyClick(selector, Qt::Key_Right);
    EXPECT_EQ(editor->predicate().predicateFormat(), parse("coloredLabel == 1").predicateFormat());
    EXPECT_EQ(selector->accessibleDescription(), QStringLiteral("Watch"));
    QTest::keyClick(selector, Qt::Key_Home);
    EXPECT_EQ(editor->predicate().predicateFormat(), parse("coloredLabel == nil").predicateFormat());
    // The standard defaults are shared by the whole process, so the names are taken out again for
    // the tests that follow.
    defaults.removeObjectForKey(QStringLiteral("ColorLabelName0"));
    defaults.removeObjectForKey(QStringLiteral("ColorLabelName1"));
}

TEST(SmartListRules, ChoosingAnotherKeyByKeyboardKeepsTheFocusOnTheKey)
{
    QWidget window;
    auto *editor = new kit::RuleEditor(&window);
    editor->setRowTemplates(RVSmartListRowTemplates());
    editor->addRow();
    window.resize(720, 120);
    window.show();
    window.activateWindow();
    // A widget gets the keyboard focus only in an active window; before that, focusWidget() could
    // be null.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    firstRow(*editor)->keyPopUp()->setFocus();
    // Name, Symbol, ISIN, Country, Currency: four steps down, each through the rows' own pop-up.
    for (int i = 0; i < 4; ++i) {
        // Each step can replace the row, so waiting events are run first to let the focus settle.
        // The key then goes to whatever has the focus, and a pop-up that lost it would stop the
        // walk.
        rvtest::runUntilIdle();
        ASSERT_TRUE(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    }
    rvtest::runUntilIdle();
    kit::RuleRow *row = firstRow(*editor);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->keyPopUp()->currentData().toString(), QStringLiteral("currencyCode"));
    EXPECT_EQ(QApplication::focusWidget(), row->keyPopUp());
    EXPECT_EQ(editor->numberOfRows(), 2);
}

TEST(SmartListRules, ARuleNoRowCanShowIsRefusedAndTheRowsStay)
{
    kit::RuleEditor editor;
    editor.setRowTemplates(RVSmartListRowTemplates());
    ASSERT_TRUE(editor.setPredicate(parse("type == \"ETF\"")));
    // Two rules use operators without a row, and one an ANY over a relation. The symbol rule has a
    // first half that could be shown, yet the whole is refused and nothing of it applied. The last
    // is a market cap without its stock guard.
    for (const char *format : {"name MATCHES \"a.*\"", "ANY watchLists.name == \"x\"",
                               "symbol == \"A\" AND isin LIKE \"x*\"", "marketCap == 4"}) {
        SCOPED_TRACE(format);
        EXPECT_FALSE(editor.canShowPredicate(parse(format)));
        EXPECT_FALSE(editor.setPredicate(parse(format)));
        EXPECT_EQ(editor.predicate().predicateFormat(), parse("type == \"ETF\"").predicateFormat());
    }
}

// The sheet over a document without a window: a new list is made in the document itself.
class SmartListSheetTest : public ::testing::Test
{
protected:
    // The folder is new for each test, so opening the path has to create the database. The
    // registration runs again for every test of the process and must bear being repeated.
    void SetUp() override
    {
        document = kit::make<RVDocument>();
        RVError error;
        ASSERT_TRUE(document->openAtPath(folder.filePath(QStringLiteral("Ruvello.rvdb")), &error));
        registerSmartListSheet();
        parent.resize(700, 500);
        parent.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    }
    // The document goes while its folder and the parent widget still exist. Running the events
    // then lets work that was put off finish before the members are destroyed.
    void TearDown() override
    {
        document.reset();
        rvtest::runUntilIdle();
    }
    // Without a list the sheet is for a new one, which OK creates. The pointer returned does not
    // keep the sheet alive, so a test that asks it anything after ok() must hold a Ref.
    RVSmartListSheetController *run(RVSmartWatchList *list = nullptr)
    {
        RVSmartListSheetController *sheet = RVSmartListSheetController::runWithDocument(document.get(), list, &parent);
        rvtest::runUntilIdle();
        return sheet;
    }
    // Finds a widget by object name and type; the names have to match those the sheet gives, or
    // the result is null.
    template <typename T>
    T *child(RVSmartListSheetController *sheet, const char *name)
    {
        return sheet->window()->findChild<T *>(QString::fromLatin1(name));
    }
    // Clicks the real button, so its connection is tested as well. The sheet ends and lets itself
    // go during the events run here, so its pointer counts as gone on return.
    void ok(RVSmartListSheetController *sheet)
    {
        QTest::mouseClick(child<QPushButton>(sheet, "okButton"), Qt::LeftButton);
        rvtest::runUntilIdle();
    }
    // A null rule leaves the predicate unset, and an empty limit or order stores none. The result
    // is a plain pointer, so callers rely on the context to keep the inserted list alive.
    RVSmartWatchList *newList(const char *rule, std::optional<long long> limit,
                              std::optional<kit::SortDescriptor> order)
    {
        auto list = document->managedObjectContext()->insertNewObject(u"SmartWatchList");
        auto *smart = dynamic_cast<RVSmartWatchList *>(list.get());
        smart->setName(QStringLiteral("Old"));
        if (rule)
            smart->setPredicate(parse(rule));
        smart->setLimit(limit);
        smart->setSortDescriptor(order);
        return smart;
    }

    // Members are destroyed in reverse order, so the folder, declared first, is removed last,
    // after the document whose file lies in it.
    QTemporaryDir folder;
    kit::Ref<RVDocument> document;
    QWidget parent;
};

TEST_F(SmartListSheetTest, ANewSheetStartsWithOneRuleAndOkMakesTheNamedList)
{
    RVSmartListSheetController *sheet = run();
    EXPECT_TRUE(sheet->matchRules());
    EXPECT_FALSE(sheet->limitResults());
    EXPECT_EQ(child<QSpinBox>(sheet, "maximumNumberOfResults")->value(), 20);
    EXPECT_EQ(sheet->predicateEditor()->numberOfRows(), 2);
    EXPECT_EQ(sheet->numberOfVisibleRows(), 2) << "the height follows the rows at once";

    // Adding a rule makes the sheet one row taller with its top edge in place.
    const QRect before = sheet->window()->geometry();
    auto *row = qobject_cast<kit::RuleRow *>(sheet->predicateEditor()->rootRow()->rows().front());
    QToolButton *add = nullptr;
    for (QToolButton *button : row->findChildren<QToolButton *>())
        if (button->accessibleName() == QLatin1String("Add"))
            add = button;
    ASSERT_TRUE(add);
    QTest::mouseClick(add, Qt::LeftButton);
    rvtest::runUntilIdle();
    EXPECT_EQ(sheet->predicateEditor()->numberOfRows(), 3);
    EXPECT_EQ(sheet->window()->geometry().top(), before.top());
    // Taller by at least one row height, with one unit of slack for rounding.
    EXPECT_GE(sheet->window()->geometry().height(), before.height() + sheet->predicateEditor()->rowHeight() - 1);

    // The sheet lets itself go at the pass after it ends: held here to be asked what it saved.
    const kit::Ref<RVSmartListSheetController> keep(sheet);
    ok(sheet);
    RVSmartWatchList *made = sheet->savedSmartWatchList();
    ASSERT_TRUE(made);
    EXPECT_EQ(made->name(), QStringLiteral("New Smart Watch-List"));
    // The rules were left blank, yet a predicate is stored because matching is on. The limit is
    // off, so the 20 shown in its box is not stored.
    EXPECT_FALSE(made->predicate().isNull());
    EXPECT_FALSE(made->limit().has_value());
}

TEST_F(SmartListSheetTest, OkWritesLimitOrderAndRulesAsTheBoxesSay)
{
    struct Case
    {
        const char *name;
        bool matchRules, limit;
        int order; // item of the order pop-up
        bool expectRule;
        std::optional<long long> expectLimit;
        std::optional<QString> expectOrderKey; // nullopt: none stored
    };
    // Each list starts with no limit and ordered by change. The 20 is therefore the number the box
    // shows by itself, stored once the limit is turned on. With the limit off the pop-up's item is
    // ignored, so "random" at item 0 does not clear the stored order.
    const Case cases[] = {
        {"random stores no order", true, true, 0, true, 20, std::nullopt},
        {"highest price", true, true, 5, true, 20, QStringLiteral("currentQuote.price")},
        {"limit off keeps the stored order", true, false, 0, true, std::nullopt, QStringLiteral("currentQuote.change")},
        {"rules off store none", false, false, 0, false, std::nullopt, QStringLiteral("currentQuote.change")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A list of its own for each case, since OK writes into it and the next case must start
        // from the same values.
        RVSmartWatchList *list = newList("type == \"Stock\"", std::nullopt,
                                         kit::SortDescriptor(QStringLiteral("currentQuote.change"), false));
        RVSmartListSheetController *sheet = run(list);
        // A click toggles the box, so it is made only where the state differs from the one wanted.
        if (child<QCheckBox>(sheet, "matchRules")->isChecked() != c.matchRules)
            QTest::mouseClick(child<QCheckBox>(sheet, "matchRules"), Qt::LeftButton);
        if (child<QCheckBox>(sheet, "limitResults")->isChecked() != c.limit)
            QTest::mouseClick(child<QCheckBox>(sheet, "limitResults"), Qt::LeftButton);
        child<QComboBox>(sheet, "sortDescriptorPopUp")->setCurrentIndex(c.order);
        EXPECT_EQ(sheet->matchRules(), c.matchRules);
        EXPECT_EQ(sheet->limitResults(), c.limit);
        ok(sheet);
        EXPECT_EQ(!list->predicate().isNull(), c.expectRule);
        EXPECT_EQ(list->limit(), c.expectLimit);
        EXPECT_EQ(list->sortDescriptor() ? std::optional<QString>(list->sortDescriptor()->key()) : std::nullopt,
                  c.expectOrderKey);
    }
}

TEST_F(SmartListSheetTest, ARuleTheSheetCannotShowIsKeptUnlessTheRulesChange)
{
    RVSmartWatchList *list = newList("name MATCHES \"^A.*\"", 5, std::nullopt);
    RVSmartListSheetController *sheet = run(list);
    // The stored rule is held beside the rows, which show a blank starting rule instead. As long
    // as they are not touched, OK must not write that blank rule over it.
    EXPECT_TRUE(sheet->keepsStoredRule());
    EXPECT_TRUE(child<QLabel>(sheet, "keptRuleNote")->isVisible());
    EXPECT_TRUE(sheet->limitResults()) << "a stored limit turns the limit on";
    ok(sheet);
    EXPECT_EQ(list->predicate().predicateFormat(), parse("name MATCHES \"^A.*\"").predicateFormat());

    RVSmartListSheetController *again = run(list);
    auto *row = qobject_cast<kit::RuleRow *>(again->predicateEditor()->rootRow()->rows().front());
    // Typing into the starting row makes the rows count: the flag drops at once, before OK, and
    // the stored MATCHES rule is then replaced by what the row says.
    row->valueField()->setText(QStringLiteral("Z"));
    EXPECT_FALSE(again->keepsStoredRule());
    ok(again);
    EXPECT_EQ(list->predicate().predicateFormat(), parse("name CONTAINS[c] \"Z\"").predicateFormat());
}

} // namespace
