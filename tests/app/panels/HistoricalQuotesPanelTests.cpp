// The historical-quotes panel over one instrument: it edits copies, removes and undoes in place,
// reverts to what is stored, saves newest first without the undated days, saves when it closes, and
// asks before Reload throws edits away.

#include "app/panels/RVHistoricalQuotesPanelController.h"

#include "quotedata/RVHistoricalQuote.h"
#include "model/RVQuoteClient.h"
#include "model/RVStoreModel.h"

#include "kit/ManagedObjectContext.h"
#include "kit/ui/Alert.h"

#include "EventLoopHelpers.h"

#include <QApplication>
#include <QPointer>

#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Seconds in a day (24 * 60 * 60), the unit in which dates count from the reference date.
constexpr double kDay = 86400.0;
// 2024-03-01 12:00 UTC, so that the day is the same in every time zone the tests run in.
constexpr double kFirstDay = 730987200.0;

// A quote number days after the first one: day(3, 13) is 4 March 2024 at noon UTC with close 13
// and volume 3000. The tests give each day its own close, so that a close identifies its day.
kit::Ref<RVHistoricalQuote> day(int number, float close)
{
    auto quote = kit::make<RVHistoricalQuote>();
    quote->setDate(kit::Date::fromTimeIntervalSinceReferenceDate(kFirstDay + number * kDay));
    quote->setClose(close);
    quote->setVolume(1000 * number);
    return quote;
}

// Reduces a list to its closes in list order, so one comparison checks both which days are there
// and how they are sorted.
std::vector<float> closes(const std::vector<kit::Ref<RVHistoricalQuote>> &quotes)
{
    std::vector<float> values;
    for (const auto &quote : quotes)
        values.push_back(quote->close());
    return values;
}

// Each test works on two lists: the panel's working list, read with panel->historicalQuotes(), and
// the instrument's record, read with stored(). They start out equal with five days, edits make
// them differ, and saving or reverting brings them together again. A row of the table has the same
// index as its day in the working list.
class HistoricalQuotesPanel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        context = kit::make<kit::ManagedObjectContext>(RVStoreModel::current());
        object = context->insertNewObject(u"Stock");
        // A plain pointer into the object that the object member keeps alive. If the cast fails,
        // the assertion ends SetUp and the test body does not run.
        instrument = dynamic_cast<RVQuoteClient *>(object.get());
        ASSERT_NE(instrument, nullptr);
        instrument->setSymbol(QStringLiteral("ACME"));
        // Newest first, as the instrument keeps them.
        instrument->setHistoricalQuotes(
            RVHistoricalQuoteList{day(4, 14), day(3, 13), day(2, 12), day(1, 11), day(0, 10)});
        panel = RVHistoricalQuotesPanelController::runWithInstrument(instrument);
        ASSERT_NE(panel, nullptr);
        table = panel->tableView();
    }
    void TearDown() override
    {
        // The confirmation is static and outlives a test, while the one the reload test installs
        // refers to that test's local variables, so it is cleared before anything else happens
        // here.
        RVHistoricalQuotesPanelController::setReloadConfirmation({});
        // A test may have closed the panel itself; the pointer is used only while some panel is
        // still open.
        if (!RVHistoricalQuotesPanelController::openPanels().empty())
            panel->close();
        // Delivers pending events while the context and the instrument still exist, as the members
        // are destroyed only after TearDown.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    std::vector<float> stored() const
    {
        // An instrument without a record reads as an empty list.
        return closes(instrument->historicalQuotes().value_or(RVHistoricalQuoteList{}));
    }
    // Replaces the selection. Each row is added to the ones before it, so {1, 2, 4} leaves row 3
    // unselected between them.
    void select(std::initializer_list<int> rows)
    {
        table->clearSelection();
        for (int row : rows)
            table->selectionModel()->select(table->model()->index(row, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Sets the item's text directly, which reports a change to the table without opening an
    // editor. The row must exist.
    void type(int row, int column, const QString &text) { table->item(row, column)->setText(text); }

    kit::Ref<kit::ManagedObjectContext> context;
    kit::Ref<kit::ManagedObject> object;
    RVQuoteClient *instrument = nullptr;
    RVHistoricalQuotesPanelController *panel = nullptr;
    QTableWidget *table = nullptr;
};

TEST_F(HistoricalQuotesPanel, ShowsEveryDayWithoutTheOpenInterestColumn)
{
    EXPECT_TRUE(panel->window()->isVisible());
    EXPECT_EQ(table->rowCount(), 5);
    // The column is hidden, not left out, so it keeps index 7; the key in its header's user data
    // shows that it is the intended one.
    EXPECT_TRUE(table->isColumnHidden(7));
    EXPECT_EQ(table->horizontalHeaderItem(7)->data(Qt::UserRole).toString(), QStringLiteral("openInterest"));
    // Row 0 is day(4, 14), four days after 1 March.
    EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("Mar 5, 2024"));
}

TEST_F(HistoricalQuotesPanel, EditsChangeCopiesUntilSavedAndUnreadableInputChangesNothing)
{
    type(0, 1, QStringLiteral("99.5"));
    EXPECT_EQ(closes(panel->historicalQuotes()).front(), 99.5f);
    EXPECT_EQ(stored().front(), 14.0f) << "the instrument's record is untouched";
    // No number, a number too large for a double, and no text: after each the earlier 99.5 must
    // still stand.
    for (const char *bad : {"abc", "1e999", ""}) {
        type(0, 1, QString::fromUtf8(bad));
        EXPECT_EQ(closes(panel->historicalQuotes()).front(), 99.5f) << bad;
    }
    // February has no 31st, so row 1 keeps the date of day(3, 13), which is 4 March.
    type(1, 0, QStringLiteral("31.02.2024"));
    EXPECT_TRUE(panel->historicalQuotes()[1]->date().has_value());
    EXPECT_EQ(table->item(1, 0)->text(), QStringLiteral("Mar 4, 2024"));
    QTest::mouseClick(panel->window()->findChild<QPushButton *>(QStringLiteral("save")), Qt::LeftButton);
    EXPECT_EQ(stored().front(), 99.5f);
    EXPECT_FALSE(panel->hasUnsavedChanges());
}

// A date typed into the date cell's editor: the form the panel shows (as every view shows dates), the
// fixed form and the user's short form are taken; anything else is refused with an alert on the panel
// and the day keeps its date.
TEST_F(HistoricalQuotesPanel, ADateIsTypedAsShownAndOneThatIsNoneIsRefusedWithAnAlert)
{
    panel->window()->activateWindow();
    const struct
    {
        const char *typed;
        const char *shown; // nullptr: refused
    } cases[] = {
        {"Mar 12, 2024", "Mar 12, 2024"}, {"2024-03-13", "Mar 13, 2024"},
        {"3/14/24", "Mar 14, 2024"},      {"  Mar 15, 2024 ", "Mar 15, 2024"},
        {"Feb 30, 2024", nullptr},        {"31.02.2024", nullptr},
        {"next week", nullptr},           {"Mar 5", nullptr},
    };
    // All cases edit the same row, so each starts from the date the last accepted one left; the
    // refused ones come last and must all leave 15 March.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        const QString before = table->item(0, 0)->text();
        table->setCurrentCell(0, 0);
        table->editItem(table->item(0, 0));
        auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        // If the window did not get the focus, the open editor is still found as a child of the
        // table's viewport.
        if (!editor)
            editor = table->viewport()->findChild<QLineEdit *>();
        ASSERT_NE(editor, nullptr);
        // Typing then replaces the old date instead of adding to it.
        editor->selectAll();
        QTest::keyClicks(editor, QString::fromLatin1(c.typed));
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();
        auto *alert = panel->window()->findChild<kit::Alert *>(QStringLiteral("unreadableDateAlert"));
        if (c.shown) {
            EXPECT_EQ(table->item(0, 0)->text(), QString::fromLatin1(c.shown));
            EXPECT_EQ(alert, nullptr);
            continue;
        }
        EXPECT_EQ(table->item(0, 0)->text(), before) << "the day keeps its date";
        ASSERT_NE(alert, nullptr) << "no message";
        EXPECT_TRUE(rvtest::waitUntil([&] { return alert->isVisible(); }));
        EXPECT_TRUE(alert->messageText().contains(QString::fromLatin1(c.typed).trimmed()))
            << alert->messageText().toStdString();
        // Becomes null when the alert is destroyed, which a plain pointer would not show. The wait
        // also keeps the next case from finding this alert by its name.
        QPointer<kit::Alert> shown(alert);
        QTest::keyClick(alert, Qt::Key_Return);
        EXPECT_TRUE(rvtest::waitUntil([&] { return !shown; })) << "the alert goes with OK";
    }
    // What was taken is what is saved.
    QTest::mouseClick(panel->window()->findChild<QPushButton *>(QStringLiteral("save")), Qt::LeftButton);
    const auto stored = instrument->historicalQuotes().value_or(RVHistoricalQuoteList{});
    ASSERT_FALSE(stored.empty());
    // The edited row now has 15 March and the other four days are 1 to 4 March, so newest first
    // puts it in front.
    EXPECT_EQ(stored.front()->date()->toQDateTime().toLocalTime().date(), QDate(2024, 3, 15));
}

TEST_F(HistoricalQuotesPanel, RemovingThreeRowsAndUndoingPutsThemBackWhereTheyWere)
{
    const std::vector<float> before = closes(panel->historicalQuotes());
    // Two neighbouring rows and a separate one, with closes 13, 12 and 10. A single undo has to
    // put all three back, each at its old index.
    select({1, 2, 4});
    QTest::mouseClick(panel->window()->findChild<QPushButton *>(QStringLiteral("removeHistoricalQuote")),
                      Qt::LeftButton);
    EXPECT_EQ(closes(panel->historicalQuotes()), (std::vector<float>{14, 11}));
    EXPECT_EQ(table->rowCount(), 2);
    panel->undo();
    EXPECT_EQ(closes(panel->historicalQuotes()), before);
    EXPECT_EQ(table->rowCount(), 5);
    panel->redo();
    EXPECT_EQ(closes(panel->historicalQuotes()), (std::vector<float>{14, 11}));
}

TEST_F(HistoricalQuotesPanel, AddingGoesBeforeTheSelectionOrAtTheEndAndEditsTheDate)
{
    // With nothing selected the new day goes to the end, index 5 after the five existing days.
    table->clearSelection();
    panel->addHistoricalQuote();
    EXPECT_EQ(panel->historicalQuotes().size(), 6u);
    EXPECT_FALSE(panel->historicalQuotes().back()->date().has_value());
    EXPECT_EQ(table->currentRow(), 5);
    EXPECT_EQ(table->currentColumn(), 0);
    // With row 2 selected the new day takes index 2 and the selected one moves down to 3.
    select({2});
    panel->addHistoricalQuote();
    EXPECT_FALSE(panel->historicalQuotes()[2]->date().has_value());
    EXPECT_EQ(table->currentRow(), 2);
    EXPECT_NE(table->viewport()->findChild<QLineEdit *>(), nullptr) << "the date cell is being edited";
}

TEST_F(HistoricalQuotesPanel, RevertPutsBackWhatIsStoredAndCanBeUndone)
{
    type(0, 1, QStringLiteral("1"));
    select({3});
    panel->removeHistoricalQuote();
    panel->addHistoricalQuote();
    // Taken after a changed value, a removal and an addition; a single undo of the revert must
    // restore all three.
    const std::vector<float> edited = closes(panel->historicalQuotes());
    QTest::mouseClick(panel->window()->findChild<QPushButton *>(QStringLiteral("revert")), Qt::LeftButton);
    EXPECT_EQ(closes(panel->historicalQuotes()), stored());
    EXPECT_EQ(table->rowCount(), 5);
    panel->undo();
    EXPECT_EQ(closes(panel->historicalQuotes()), edited);
}

TEST_F(HistoricalQuotesPanel, SavingStoresNewestFirstWithoutUndatedDaysAndForgetsTheUndoHistory)
{
    // The oldest day moved to the newest, and one day without a date.
    type(4, 0, QStringLiteral("2024-03-20"));
    table->clearSelection();
    panel->addHistoricalQuote();
    // The day with close 10 now has 20 March and sorts before 14, which has 5 March. The added day
    // has no date and is dropped, so five remain.
    panel->save();
    EXPECT_EQ(stored(), (std::vector<float>{10, 14, 13, 12, 11}));
    // The panel takes over the saved order and the dropped day as well, so its rows match the
    // record again.
    EXPECT_EQ(closes(panel->historicalQuotes()), stored());
    EXPECT_FALSE(panel->windowWillReturnUndoManager()->canUndo());
}

TEST_F(HistoricalQuotesPanel, ClosingSavesWithoutAsking)
{
    select({0});
    panel->removeHistoricalQuote();
    panel->close();
    QCoreApplication::processEvents();
    // The removed newest day, close 14, is gone from the record although save() was not called
    // here.
    EXPECT_EQ(stored(), (std::vector<float>{13, 12, 11, 10}));
    EXPECT_TRUE(RVHistoricalQuotesPanelController::openPanels().empty());
}

TEST_F(HistoricalQuotesPanel, ReloadAsksBeforeThrowingEditsAway)
{
    int asked = 0;
    bool answer = false;
    // Captures by reference, so the test can change the answer between two reloads and count the
    // questions.
    RVHistoricalQuotesPanelController::setReloadConfirmation([&](QWidget *) {
        ++asked;
        return answer;
    });
    type(0, 1, QStringLiteral("50"));
    panel->reloadQuotes();
    EXPECT_EQ(asked, 1);
    // Refused, the reload leaves both lists alone: the edit to 50 stays in the panel and the
    // record keeps its five days.
    EXPECT_EQ(closes(panel->historicalQuotes()).front(), 50.0f);
    EXPECT_EQ(stored().size(), 5u);
    answer = true;
    QTest::mouseClick(panel->window()->findChild<QPushButton *>(QStringLiteral("reloadQuotes")), Qt::LeftButton);
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(panel->historicalQuotes().empty());
    EXPECT_EQ(table->rowCount(), 0);
    // Passes for a record that is absent as well as for one that is empty.
    EXPECT_FALSE(instrument->recordTable() && !instrument->recordTable()->empty());
    // Without edits nobody is asked.
    panel->reloadQuotes();
    EXPECT_EQ(asked, 2);
}

} // namespace
