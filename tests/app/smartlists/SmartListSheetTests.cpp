// Smart lists: the rule rows and their stored text, and what OK of the sheet writes on the list.

#include "smartlists/RVSmartListRowTemplates.h"
#include "smartlists/RVSmartListSheetController.h"

#include "model/RVDocument.h"
#include "model/RVWatchLists.h"

#include "EventLoopHelpers.h"

#include "kit/ui/RuleEditor.h"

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

inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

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
    const Case cases[] = {
        {"type == \"Stock\" AND marketCap == 4", 2},          // one market-cap row, not a group
        {"currentQuote.time.weeksSinceNow < 3", 2},            // weeks, on the plain key
        {"quoteFeedIdentifier == nil", 2},                     // Manual Quote Entry
        {"coloredLabel == 3", 2},
        {"coloredLabel == nil", 2},                            // no label picked
        {"name CONTAINS[c] \"ab\" AND currentQuote.price > 10.5", 3},
        {"name BEGINSWITH[c] \"a\" OR (type == \"ETF\" AND currentQuote.change >= -1)", 5},
        {"NOT (type == \"Bond\" OR type == \"Index\")", 3},
        {"currentQuote.price > currentQuote.open", 2},
        {"countryCode == \"DK\" AND currencyCode != \"USD\"", 3},
    };
    kit::RuleEditor editor;
    editor.setRowTemplates(RVSmartListRowTemplates());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        const kit::Predicate stored = parse(c.format);
        ASSERT_TRUE(editor.setPredicate(stored));
        EXPECT_EQ(editor.numberOfRows(), c.rows);
        EXPECT_EQ(editor.predicate().predicateFormat(), stored.predicateFormat());
    }
}

TEST(SmartListRules, TheRowsWriteTheGuardAndTheUnitKey)
{
    kit::RuleEditor editor;
    editor.setRowTemplates(RVSmartListRowTemplates());
    ASSERT_TRUE(editor.setPredicate(parse("type == \"Stock\" AND marketCap == 1")));
    auto *row = qobject_cast<kit::RuleRow *>(editor.rootRow()->rows().front());
    ASSERT_TRUE(row);
    row->valuePopUp()->setCurrentIndex(4); // Mid Cap
    EXPECT_EQ(editor.predicate().predicateFormat(), parse("type == \"Stock\" AND marketCap == 4").predicateFormat());

    ASSERT_TRUE(editor.setPredicate(parse("currentQuote.time.daysSinceNow < 3")));
    row = qobject_cast<kit::RuleRow *>(editor.rootRow()->rows().front());
    QComboBox *units = nullptr;
    for (QComboBox *box : row->findChildren<QComboBox *>())
        if (box->accessibleName() == QLatin1String("unit"))
            units = box;
    ASSERT_TRUE(units);
    units->setCurrentIndex(1);
    EXPECT_EQ(editor.predicate().predicateFormat(), parse("currentQuote.time.weeksSinceNow < 3").predicateFormat());
}

TEST(SmartListRules, ARuleNoRowCanShowIsRefusedAndTheRowsStay)
{
    kit::RuleEditor editor;
    editor.setRowTemplates(RVSmartListRowTemplates());
    ASSERT_TRUE(editor.setPredicate(parse("type == \"ETF\"")));
    for (const char *format : {"name MATCHES \"a.*\"", "ANY watchLists.name == \"x\"", "symbol == \"A\" AND isin LIKE \"x*\"",
                               "marketCap == 4"}) {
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
    void TearDown() override
    {
        document.reset();
        rvtest::runEventLoop(10);
    }
    RVSmartListSheetController *run(RVSmartWatchList *list = nullptr)
    {
        RVSmartListSheetController *sheet = RVSmartListSheetController::runWithDocument(document.get(), list, &parent);
        rvtest::runEventLoop(5);
        return sheet;
    }
    template <typename T>
    T *child(RVSmartListSheetController *sheet, const char *name)
    {
        return sheet->window()->findChild<T *>(QString::fromLatin1(name));
    }
    void ok(RVSmartListSheetController *sheet)
    {
        QTest::mouseClick(child<QPushButton>(sheet, "okButton"), Qt::LeftButton);
        rvtest::runEventLoop(10);
    }
    RVSmartWatchList *newList(const char *rule, std::optional<long long> limit, std::optional<kit::SortDescriptor> order)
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
    rvtest::runEventLoop(5);
    EXPECT_EQ(sheet->predicateEditor()->numberOfRows(), 3);
    EXPECT_EQ(sheet->window()->geometry().top(), before.top());
    EXPECT_GE(sheet->window()->geometry().height(), before.height() + sheet->predicateEditor()->rowHeight() - 1);

    // The sheet lets itself go at the pass after it ends: held here to be asked what it saved.
    const kit::Ref<RVSmartListSheetController> keep(sheet);
    ok(sheet);
    RVSmartWatchList *made = sheet->savedSmartWatchList();
    ASSERT_TRUE(made);
    EXPECT_EQ(made->name(), QStringLiteral("New Smart Watch-List"));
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
    const Case cases[] = {
        {"random stores no order", true, true, 0, true, 20, std::nullopt},
        {"highest price", true, true, 5, true, 20, QStringLiteral("currentQuote.price")},
        {"limit off keeps the stored order", true, false, 0, true, std::nullopt, QStringLiteral("currentQuote.change")},
        {"rules off store none", false, false, 0, false, std::nullopt, QStringLiteral("currentQuote.change")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RVSmartWatchList *list = newList("type == \"Stock\"", std::nullopt, kit::SortDescriptor(QStringLiteral("currentQuote.change"), false));
        RVSmartListSheetController *sheet = run(list);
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
        EXPECT_EQ(list->sortDescriptor() ? std::optional<QString>(list->sortDescriptor()->key()) : std::nullopt, c.expectOrderKey);
    }
}

TEST_F(SmartListSheetTest, ARuleTheSheetCannotShowIsKeptUnlessTheRulesChange)
{
    RVSmartWatchList *list = newList("name MATCHES \"^A.*\"", 5, std::nullopt);
    RVSmartListSheetController *sheet = run(list);
    EXPECT_TRUE(sheet->keepsStoredRule());
    EXPECT_TRUE(child<QLabel>(sheet, "keptRuleNote")->isVisible());
    EXPECT_TRUE(sheet->limitResults()) << "a stored limit turns the limit on";
    ok(sheet);
    EXPECT_EQ(list->predicate().predicateFormat(), parse("name MATCHES \"^A.*\"").predicateFormat());

    RVSmartListSheetController *again = run(list);
    auto *row = qobject_cast<kit::RuleRow *>(again->predicateEditor()->rootRow()->rows().front());
    row->valueField()->setText(QStringLiteral("Z"));
    EXPECT_FALSE(again->keepsStoredRule());
    ok(again);
    EXPECT_EQ(list->predicate().predicateFormat(), parse("name CONTAINS[c] \"Z\"").predicateFormat());
}

} // namespace
