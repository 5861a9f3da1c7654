// The closing-transaction sheet driven as a person would: page 1 typed, Next, the lots of page 2,
// OK; then what the store holds. Page 2 is a preview of the closing: for every method it must show
// the very lots the recorded closing closes.

#include "EventLoopHelpers.h"
#include "TestEnvironment.h"

#include "portfolio/RVPortfolioInterface.h"
#include "portfolio/sheets/RVClosingTransactionSheetController.h"
#include "portfolio/sheets/RVEditTransactionExtensions.h"

#include "model/ManagedObjectContextExtensions.h"
#include "model/RVDocument.h"
#include "model/RVLotChain.h"
#include "model/RVPortfolio.h"
#include "model/RVTransactionEditScope.h"
#include "model/RVTransactions.h"

#include "kit/UndoManager.h"
#include "kit/UserDefaults.h"
#include "kit/ui/Alert.h"

#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <map>

using kit::Decimal;
using kit::Value;
using Sheet = RVClosingTransactionSheetController;

namespace {

// Noon on the first of the month in 2020, so at(4) is 1 April. The zone is named explicitly and
// matches the fixture's tz, which keeps the moment on the same calendar day in the sheet's local
// time.
kit::Date at(int month)
{
    return kit::Date::fromTimeIntervalSince1970(
        QDateTime(QDate(2020, month, 1), QTime(12, 0), QTimeZone("Europe/Zurich")).toSecsSinceEpoch());
}

// Building decimals from text keeps binary floating-point rounding out of the expected amounts.
Decimal d(const char *text) { return Decimal(QString::fromLatin1(text)); }

class ClosingSheetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerPortfolioInterface();
        // The standard defaults are shared by the whole process, so each test sets them anew. Long
        // and short commissions get different values, which lets the cover test tell from a 7 that
        // the short pair was used.
        kit::UserDefaults &defaults = kit::UserDefaults::standard();
        defaults.setObjectForKey(Value("0.001"), QStringLiteral("NativeLongCommissionPercentage"));
        defaults.setObjectForKey(Value("5"), QStringLiteral("NativeLongCommissionMinimum"));
        defaults.setObjectForKey(Value("0.002"), QStringLiteral("NativeShortCommissionPercentage"));
        defaults.setObjectForKey(Value("7"), QStringLiteral("NativeShortCommissionMinimum"));
        defaults.setObjectForKey(Value(0), QStringLiteral("DefaultCostBasisMethod"));
        path = dir.filePath(QStringLiteral("Ruvello.rvdb"));
        open();
        window.resize(700, 500);
        window.show();
        // The tests work with real focus, key presses and visibility checks, which need a window
        // that is actually on screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override
    {
        // Queued work runs while the document and the window still exist, and the save comes after
        // it.
        rvtest::runUntilIdle();
        document->saveDocument(nullptr);
    }
    // The context is a plain pointer into the document and has to be taken again whenever the
    // document is replaced.
    void open()
    {
        document = kit::make<RVDocument>();
        RVError error;
        ASSERT_TRUE(document->openAtPath(path, &error)) << error.localizedDescription().toStdString();
        context = document->managedObjectContext();
    }
    void reopen()
    {
        rvtest::runUntilIdle();
        ASSERT_TRUE(document->saveDocument(nullptr));
        // The old document is let go before the path is opened again, so the new one reads the
        // file. The portfolio and the stock belonged to the old document and are therefore fetched
        // anew.
        context = nullptr;
        document = nullptr;
        open();
        main = dynamic_cast<RVPortfolio *>(fetchOne("Portfolio", "name == 'Main'"));
        stock = dynamic_cast<RVManagedObject *>(fetchOne("Stock", "symbol == 'ACME'"));
    }
    kit::ManagedObject *fetchOne(const char *entity, const char *predicate)
    {
        const std::optional<RVManagedObjectList> found =
            fetchEntityWithName(context, QString::fromLatin1(entity),
                                kit::Predicate::predicateWithFormat(QString::fromLatin1(predicate)), nullptr);
        // Null stands for a failed fetch, no match and more than one match alike, so an ambiguous
        // result is not mistaken for the wanted object.
        return found && found->size() == 1 ? found->front().get() : nullptr;
    }
    void makeModel()
    {
        main = RVPortfolio::portfolioWithCurrency(QStringLiteral("USD"), QStringLiteral("Main"), context).get();
        kit::Ref<kit::ManagedObject> object = context->insertNewObject(u"Stock");
        object->setValue(u"symbol", Value("ACME"));
        object->setValue(u"name", Value("Acme Corp."));
        object->setValue(u"currency", Value("USD"));
        stock = dynamic_cast<RVManagedObject *>(object.get());
        settle();
    }
    // Opening transactions of (signed quantity, price, month), replayed.
    std::vector<RVOpeningTransaction *> open(std::initializer_list<std::tuple<int, const char *, int>> trades)
    {
        std::vector<RVOpeningTransaction *> made;
        // A positive quantity opens a long lot and a negative one a short lot. The vector keeps
        // the order of the arguments, so tests can refer to trades by position, such as buys[1]
        // for the second.
        for (const auto &[quantity, price, month] : trades)
            made.push_back(RVOpeningTransaction::openingTransactionWithPortfolio(main, stock, Decimal(quantity),
                                                                                 d(price), std::nullopt, Decimal(0),
                                                                                 at(month), false, nullptr, QString())
                               .get());
        // One replay from the distant past, after all trades exist, builds the lots from the
        // complete history whatever the months were.
        main->updateLotsForInstrument(stock, kit::Date::distantPast());
        settle();
        return made;
    }
    // Clearing the undo stack comes last, so it also drops what the two steps before it may
    // register. Afterwards anything that can be undone stems from the sheet under test, which the
    // canUndo() and single-undo checks rely on.
    void settle()
    {
        context->processPendingChanges();
        rvtest::runUntilIdle();
        context->undoManager()->removeAllActions();
    }
    Sheet *sell()
    {
        Sheet *sheet = Sheet::runSellSheetWithWindow(&window, stock, main);
        rvtest::runUntilIdle();
        return sheet;
    }
    void type(RVSheetController &sheet, const char *field, const char *text)
    {
        // Takes a reference so that the sheet can still be inspected after it ends. The same sheet
        // may be added many times, which just adds references.
        ended.emplace_back(&sheet);
        auto *edit = sheet.window()->findChild<QLineEdit *>(QString::fromLatin1(field));
        ASSERT_TRUE(edit) << field;
        edit->setFocus();
        // Selecting all and pressing Backspace empties the field first, so an empty text really
        // leaves it empty. Tab then leaves the field, which ends the edit as it would for a
        // person.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, QString::fromUtf8(text));
        QTest::keyClick(edit, Qt::Key_Tab);
    }
    void chooseMethod(RVSheetController &sheet, int code)
    {
        auto *method = sheet.window()->findChild<QComboBox *>(QStringLiteral("costBasisMethod"));
        ASSERT_TRUE(method);
        method->setFocus();
        // Home selects the first entry and each Down moves one further, so code 3 takes three
        // presses. This works as long as an entry's position equals its method code, which the
        // final assertion checks.
        QTest::keyClick(method, Qt::Key_Home);
        for (int i = 0; i < code; ++i)
            QTest::keyClick(method, Qt::Key_Down);
        ASSERT_EQ(method->currentIndex(), code);
    }
    void click(RVSheetController &sheet, const char *button)
    {
        // The reference has to be taken before the click, because OK and Cancel end the sheet and
        // tests read its window and figures afterwards.
        ended.emplace_back(&sheet);
        auto *pressed = sheet.window()->findChild<QPushButton *>(QString::fromLatin1(button));
        ASSERT_TRUE(pressed && pressed->isVisible()) << button;
        QTest::mouseClick(pressed, Qt::LeftButton);
        rvtest::runUntilIdle();
    }
    // Returns the text of the first visible alert, or an empty string if there is none. Many
    // checks append it to their failure message, so that a refused step explains itself.
    QString shownError(RVSheetController &sheet)
    {
        for (kit::Alert *alert : sheet.window()->findChildren<kit::Alert *>())
            if (alert->isVisible())
                return alert->messageText();
        return QString();
    }
    void closeAlerts(RVSheetController &sheet)
    {
        for (kit::Alert *alert : sheet.window()->findChildren<kit::Alert *>())
            alert->close();
    }
    bool onLotsPage(RVSheetController &sheet)
    {
        auto *pages = sheet.window()->findChild<QStackedWidget *>(QStringLiteral("pages"));
        // The page is recognised by its object name and not by its index, so pages can be added or
        // reordered.
        return pages && pages->currentWidget()->objectName() == QStringLiteral("lotsPage");
    }
    // Page 2 as shown: the sell-quantity column, row by row.
    QStringList shownSellQuantities(RVSheetController &sheet)
    {
        QStringList cells;
        auto *table = sheet.window()->findChild<QTableWidget *>(QStringLiteral("lots"));
        // Column 3 holds the sell quantity. A missing table ends the loop at once and gives an
        // empty list.
        for (int row = 0; table && row < table->rowCount(); ++row)
            cells << table->item(row, 3)->text();
        return cells;
    }
    // (opening transaction id → quantity taken) of the sheet's rows, and of what the closing closed.
    static std::map<qint64, Decimal> taken(const Sheet &sheet)
    {
        std::map<qint64, Decimal> result;
        // Rows that give nothing are left out, because a recorded closing has no lot for them and
        // the two maps are compared directly. Quantities are summed, since several lots may stem
        // from one opening transaction.
        for (const Sheet::LotRow &row : sheet.lots())
            if (!row.sellQuantity.isZero())
                result[row.openingTransaction->valueForKey(u"id").toInt64()] += row.sellQuantity;
        return result;
    }
    static std::map<qint64, Decimal> taken(const RVClosingTransaction &closing)
    {
        std::map<qint64, Decimal> result;
        // Lot quantities carry a sign, so the absolute value makes long and short closings
        // comparable with the amounts shown in the sheet.
        for (const kit::Ref<RVLot> &lot : closing.closedLots())
            result[lot->openingTransactionID()] += lot->quantity().abs();
        return result;
    }
    std::vector<RVClosingTransaction *> closings()
    {
        std::vector<RVClosingTransaction *> result;
        const std::optional<RVManagedObjectList> found =
            fetchEntityWithName(context, QStringLiteral("ClosingTransaction"), kit::Predicate(), nullptr);
        for (const kit::Ref<kit::ManagedObject> &object : found.value_or(RVManagedObjectList()))
            result.push_back(dynamic_cast<RVClosingTransaction *>(object.get()));
        // The fetch is given no order. Sorting by id makes the result stable and puts the cover
        // after the earlier sale in the test that takes back().
        std::sort(result.begin(), result.end(),
                  [](RVClosingTransaction *a, RVClosingTransaction *b) { return a->id() < b->id(); });
        return result;
    }
    void screenshot(RVSheetController &sheet, const QString &name)
    {
        // Pictures are written just when RV_SCREENSHOT_DIR is set; an ordinary run skips this.
        if (const QByteArray shots = qgetenv("RV_SCREENSHOT_DIR"); !shots.isEmpty())
            sheet.window()->grab().save(QString::fromLocal8Bit(shots) + QLatin1Char('/') + name +
                                        QStringLiteral(".png"));
    }

    // Declared first, so the zone applies before the other members are built and is restored after
    // they are gone.
    rvtest::ScopedTimeZone tz{"Europe/Zurich"};
    // Outlives the document declared below it, so the store is released before its directory is
    // deleted.
    QTemporaryDir dir;
    QString path;
    kit::Ref<RVDocument> document;
    kit::ManagedObjectContext *context = nullptr;
    RVPortfolio *main = nullptr;
    RVManagedObject *stock = nullptr;
    // Parent window of the sheets. The references in ended, declared after it, are dropped first,
    // so the controllers are released while this window still exists.
    QWidget window;
    // The sheets a test looks at after their end, kept until the test is over (an ended sheet's
    // controller and window go as soon as no one holds them).
    std::vector<kit::Ref<RVSheetController>> ended;
};

} // namespace

TEST_F(ClosingSheetTest, PageTwoShowsTheLotsTheRecordedClosingCloses)
{
    struct Case
    {
        int method;
        const char *name;
        // Of lots bought Jan 100 @ 10, Feb 100 @ 14, Mar 100 @ 12, selling 150: what each lot gives.
        int jan, feb, mar;
        const char *openAmount;
        const char *costPerShare; // of every row, for the average; null otherwise
    };
    // The open amounts follow from the lots taken. FIFO: 100 × 10 + 50 × 14 = 1700. LIFO: 100 × 12
    // + 50 × 14 = 1900. Highest first: 100 × 14 + 50 × 12 = 2000. Lowest first: 100 × 10 + 50 × 12
    // = 1600. The average takes the same lots as FIFO but prices them all at 3600 / 300 = 12,
    // which gives 150 × 12 = 1800.
    const Case cases[] = {
        {RVLotChain::FIFO, "first in, first out", 100, 50, 0, "1700", nullptr},
        {RVLotChain::LIFO, "last in, first out", 0, 50, 100, "1900", nullptr},
        {RVLotChain::AVG, "average: one cost, oldest first", 100, 50, 0, "1800", "12"},
        {RVLotChain::MAX, "highest cost first", 0, 100, 50, "2000", nullptr},
        {RVLotChain::MIN, "lowest cost first", 100, 0, 50, "1600", nullptr},
        {RVLotChain::ID, "specific lots, preset oldest first", 100, 50, 0, "1700", nullptr},
    };
    makeModel();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case buys afresh and deletes its buys at the end, so the position is 300 each time
        // and the ids differ from case to case.
        const std::vector<RVOpeningTransaction *> buys = open({{100, "10", 1}, {100, "14", 2}, {100, "12", 3}});
        Sheet *sheet = sell();
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->quantity_, Decimal(300)); // the whole position
        EXPECT_EQ(sheet->window()->windowTitle(), QStringLiteral("Sell Acme Corp."));
        chooseMethod(*sheet, c.method);
        type(*sheet, "quantity", "150");
        type(*sheet, "pricePerShare", "20");
        // Overwrites the preset commission, so the proceeds are plainly 150 × 20 = 3000 and the
        // FIFO gain is 3000 − 1700 = 1300.
        type(*sheet, "commission", "0");
        click(*sheet, "nextButton");
        ASSERT_TRUE(onLotsPage(*sheet)) << shownError(*sheet).toStdString();
        if (c.method == RVLotChain::MAX)
            screenshot(*sheet, QStringLiteral("sell-sheet-lots"));

        // Keyed by opening transaction id like taken(). Months that give nothing are skipped,
        // because taken() has no entry for them either.
        std::map<qint64, Decimal> expected;
        const int quantities[] = {c.jan, c.feb, c.mar};
        for (int i = 0; i < 3; ++i)
            if (quantities[i])
                expected[buys[std::size_t(i)]->id()] = Decimal(quantities[i]);
        EXPECT_EQ(taken(*sheet), expected);
        EXPECT_EQ(sheet->openAmount(), d(c.openAmount));
        EXPECT_EQ(sheet->proceeds(), Decimal(3000));
        EXPECT_EQ(sheet->gain(), Decimal(3000) - d(c.openAmount));
        if (c.costPerShare) {
            for (const Sheet::LotRow &row : sheet->lots())
                EXPECT_EQ(row.costPerShare, d(c.costPerShare));
        }
        // The label groups thousands with commas, which are removed before comparing, so
        // "1,700.00" matches "1700" plus ".00".
        EXPECT_EQ(sheet->window()->findChild<QLabel *>(QStringLiteral("costBasis"))->text().remove(u',').toStdString(),
                  (d(c.openAmount).toString() + QStringLiteral(".00")).toStdString());

        click(*sheet, "nextButton"); // OK
        // A hidden window means the sheet accepted the input and ended.
        EXPECT_FALSE(sheet->window()->isVisible()) << shownError(*sheet).toStdString();
        ASSERT_EQ(closings().size(), 1u);
        RVClosingTransaction *recorded = closings().front();
        EXPECT_EQ(recorded->costBasisMethod(), c.method);
        // A sale is recorded with a negative quantity although 150 was typed.
        EXPECT_EQ(recorded->quantity(), Decimal(-150));
        EXPECT_EQ(recorded->status(), RVLotChain::Matched);
        EXPECT_EQ(taken(*recorded), expected);
        // The cost is added up from the recorded lots themselves, so it checks the model's closing
        // independently of the sheet's preview.
        Decimal closedCost;
        for (const kit::Ref<RVLot> &lot : recorded->closedLots())
            closedCost += lot->cost();
        EXPECT_EQ(closedCost, d(c.openAmount));
        // Lot specifiers are stored for specific identification alone. There are two, because the
        // March row gives nothing and gets none.
        EXPECT_EQ(recorded->specificLots().size(), c.method == RVLotChain::ID ? 2u : 0u);
        EXPECT_EQ(context->undoManager()->undoActionName(), QStringLiteral("Transaction"));
        // Level 0 shows that the sheet closed its undo group. One left open would take in later
        // changes.
        EXPECT_EQ(context->undoManager()->groupingLevel(), 0);

        // One undo takes the sale back; then the buys go for the next case.
        context->undoManager()->undo();
        context->processPendingChanges();
        EXPECT_TRUE(closings().empty());
        // Without this the next case would start with 600 shares instead of 300, and lots from
        // both rounds would mix.
        for (RVOpeningTransaction *buy : buys)
            context->deleteObject(buy);
        settle();
    }
}

TEST_F(ClosingSheetTest, SpecificLotsSpreadAfterTheEditedRowAndNoCellTakesMoreThanItsLot)
{
    struct Edit
    {
        int row;
        const char *typed; // null: an empty cell
    };
    struct Case
    {
        const char *name;
        std::vector<Edit> edits;
        std::vector<int> rows;
    };
    // The total stays at 150. An edited cell is held between 0 and what its lot has, then the
    // difference goes to the rows after it, wrapping round to the first. From 100, 50, 0, typing
    // 20 in row 0 leaves 80 to place: row 1 takes 50 and is full, row 2 takes 30. Typing 140 in
    // row 2 stops at 100, which is 100 too many in total, and row 0 gives all of it back.
    const Case cases[] = {
        {"preset oldest first", {}, {100, 50, 0}},
        {"20 in row 0 spreads 80 over rows 1 and 2", {{0, "20"}}, {20, 100, 30}},
        {"more than the lot holds stops at the lot; the rows after it give back", {{2, "140"}}, {0, 50, 100}},
        {"more than the closing takes stops at the lot and the rest is emptied", {{0, "150"}}, {100, 50, 0}},
        {"taking back from the rows after it", {{1, "100"}, {0, "100"}}, {100, 50, 0}},
        {"after the last row comes the first", {{2, "30"}}, {70, 50, 30}},
        {"negative or empty counts as nothing", {{0, "-5"}}, {0, 100, 50}},
        {"empty", {{1, nullptr}}, {100, 0, 50}},
    };
    makeModel();
    const std::vector<RVOpeningTransaction *> buys = open({{100, "10", 1}, {100, "11", 2}, {100, "12", 3}});
    // One set of buys serves every case, because each sheet is cancelled and records nothing.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sheet *sheet = sell();
        ASSERT_TRUE(sheet);
        chooseMethod(*sheet, RVLotChain::ID);
        type(*sheet, "quantity", "150");
        type(*sheet, "pricePerShare", "13");
        click(*sheet, "nextButton");
        ASSERT_TRUE(onLotsPage(*sheet)) << shownError(*sheet).toStdString();
        EXPECT_TRUE(sheet->specificIdentification());
        // Edits are applied in order, each to the result of the one before. In the two-edit case
        // row 1 = 100 first gives 50, 100, 0, and row 0 = 100 then takes 50 back from row 1.
        for (const Edit &e : c.edits)
            sheet->setSellQuantityOfLot(e.row, e.typed ? std::optional<Decimal>(d(e.typed)) : std::nullopt);
        rvtest::runUntilIdle();
        QStringList expected;
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            EXPECT_EQ(sheet->lots()[i].sellQuantity, Decimal(c.rows[i])) << i;
            expected << QString::number(c.rows[i]);
        }
        // The table is checked besides the controller, since rows changed by the spreading must be
        // redrawn as well as the edited one.
        EXPECT_EQ(shownSellQuantities(*sheet), expected);
        click(*sheet, "cancelButton");
    }

    // Typed in the table: 20 in the first cell, Tab goes on to the next lot's cell.
    Sheet *sheet = sell();
    chooseMethod(*sheet, RVLotChain::ID);
    type(*sheet, "quantity", "150");
    type(*sheet, "pricePerShare", "13");
    click(*sheet, "nextButton");
    rvtest::runUntilIdle();
    auto *table = sheet->window()->findChild<QTableWidget *>(QStringLiteral("lots"));
    ASSERT_TRUE(table);
    // The cell editor is found through the focus, so the lots page has to start editing by itself;
    // the test does not click into the table.
    QWidget *editor = QApplication::focusWidget();
    ASSERT_TRUE(qobject_cast<QLineEdit *>(editor)) << "the first lot's cell is edited at once";
    EXPECT_EQ(table->currentRow(), 0);
    qobject_cast<QLineEdit *>(editor)->selectAll();
    QTest::keyClicks(editor, QStringLiteral("20"));
    QTest::keyClick(editor, Qt::Key_Tab);
    rvtest::runUntilIdle();
    EXPECT_EQ(shownSellQuantities(*sheet), (QStringList{"20", "100", "30"}));
    EXPECT_EQ(table->currentRow(), 1);
    EXPECT_TRUE(qobject_cast<QLineEdit *>(QApplication::focusWidget()));
    screenshot(*sheet, QStringLiteral("sell-sheet-specific-lots"));
    // Escape leaves the second cell's editor without entering anything, so row 1 keeps the 100 it
    // got from the spreading before OK is pressed.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    click(*sheet, "nextButton"); // OK

    // The choices are stored as lot specifiers and closed exactly.
    reopen();
    // Everything from here on is read from the reopened store and not from the objects the sheet
    // worked with.
    ASSERT_EQ(closings().size(), 1u);
    RVClosingTransaction *recorded = closings().front();
    std::map<qint64, Decimal> specified;
    // A specifier without a quantity counts as zero here, so it would show as a difference from
    // the expected map.
    for (RVLotSpecifier *specifier : recorded->specificLots())
        specified[specifier->openingTransaction()->id()] = specifier->quantity().value_or(Decimal());
    const std::map<qint64, Decimal> expected{
        {buys[0]->id(), Decimal(20)}, {buys[1]->id(), Decimal(100)}, {buys[2]->id(), Decimal(30)}};
    EXPECT_EQ(specified, expected);
    EXPECT_EQ(taken(*recorded), expected);
    EXPECT_EQ(recorded->status(), RVLotChain::Matched);
}

TEST_F(ClosingSheetTest, ACoverPresetsTheShortPositionAndRecordsNegativeSpecifiers)
{
    makeModel();
    const std::vector<RVOpeningTransaction *> shorts = open({{-40, "30", 1}, {-60, "25", 2}});
    // A sale of more than is held opens a short remainder lot of its own; a cover does not list it.
    open({{10, "20", 3}});
    // Recorded through the model and not through a sheet. Selling 15 with 10 held leaves 5 short.
    RVClosingTransaction::closingTransactionWithPortfolio(main, stock, Decimal(-15), Decimal(21), std::nullopt,
                                                          Decimal(0), at(4), 0, false, QString());
    main->updateLotsForInstrument(stock, kit::Date::distantPast());
    settle();

    Sheet *sheet = Sheet::runShortCoverSheetWithWindow(&window, stock, main);
    rvtest::runUntilIdle();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->window()->windowTitle(), QStringLiteral("Short Cover Acme Corp."));
    // The preset is 40 + 60. The 5 shares of the remainder are not part of it, or it would read
    // 105.
    EXPECT_EQ(sheet->quantity_, Decimal(100));
    chooseMethod(*sheet, RVLotChain::ID);
    type(*sheet, "quantity", "70");
    type(*sheet, "pricePerShare", "20");
    // The short presets: 0.002 × 70 × 20 = 2.8, below the minimum of 7.
    EXPECT_EQ(sheet->commission_, Decimal(7));
    click(*sheet, "nextButton");
    // Two rows, so the remainder lot is missing from the list as well as from the preset quantity.
    ASSERT_EQ(sheet->lots().size(), 2u);
    // Oldest first, the preset is 40 and 30. Raising the second row to 60 exceeds the 70 by 30,
    // and the first row gives that back: 40 − 30 = 10.
    sheet->setSellQuantityOfLot(1, Decimal(60));
    rvtest::runUntilIdle();
    EXPECT_EQ(sheet->lots()[0].sellQuantity, Decimal(10));
    // A cover's cost basis is what it pays; its proceeds what the short sales brought.
    EXPECT_EQ(sheet->costBasis(), Decimal(1407));
    // The shorts brought 300 + 1500 = 1800. The cost above is 70 × 20 = 1400 plus the commission
    // of 7.
    EXPECT_EQ(sheet->proceeds(), Decimal(10 * 30 + 60 * 25));
    // The lots page names a cover's figures so: the short sales' proceeds the lots carry, the
    // cover's cost (never "Cost Basis" for the proceeds).
    auto *lots = sheet->window()->findChild<QTableWidget *>(QStringLiteral("lots"));
    ASSERT_TRUE(lots);
    EXPECT_EQ(lots->horizontalHeaderItem(3)->text(), QStringLiteral("Cover Quantity"));
    EXPECT_EQ(lots->horizontalHeaderItem(4)->text(), QStringLiteral("Short Proceeds"));
    EXPECT_EQ(sheet->window()->findChild<QLabel *>(QStringLiteral("proceeds"))->accessibleName(),
              QStringLiteral("Short Proceeds:"));
    EXPECT_EQ(sheet->window()->findChild<QLabel *>(QStringLiteral("costBasis"))->accessibleName(),
              QStringLiteral("Cover Cost:"));
    click(*sheet, "nextButton");
    EXPECT_FALSE(sheet->window()->isVisible()) << shownError(*sheet).toStdString();

    reopen();
    std::vector<RVClosingTransaction *> stored = closings();
    // The sale of 15 is stored too. The cover was created later and comes last in the order by id.
    ASSERT_EQ(stored.size(), 2u);
    RVClosingTransaction *cover = stored.back();
    EXPECT_EQ(cover->quantity(), Decimal(70));
    EXPECT_EQ(cover->commission(), Decimal(7));
    std::map<qint64, Decimal> specified;
    for (RVLotSpecifier *specifier : cover->specificLots())
        specified[specifier->openingTransaction()->id()] = specifier->quantity().value_or(Decimal());
    // The specifiers carry the sign of the short lots they point to, while the cover itself, being
    // a purchase, has a positive quantity.
    EXPECT_EQ(specified, (std::map<qint64, Decimal>{{shorts[0]->id(), Decimal(-10)}, {shorts[1]->id(), Decimal(-60)}}));
    EXPECT_EQ(cover->status(), RVLotChain::Matched);
}

TEST_F(ClosingSheetTest, BadInputKeepsPageOneWithTheFieldMarkedAndTooManySharesAreLowered)
{
    makeModel();
    open({{100, "10", 1}, {50, "12", 2}});
    // The field is the widget's object name: the test types into it and later looks for the
    // invalid mark on the same widget.
    struct Case
    {
        const char *name;
        const char *field;
        const char *text;
    };
    const Case refused[] = {
        {"empty quantity", "quantity", ""},
        {"zero quantity", "quantity", "0"},
        {"negative quantity", "quantity", "-3"},
        {"negative price", "pricePerShare", "-1"},
        {"empty price", "pricePerShare", ""},
        {"negative commission", "commission", "-2"},
        {"no date", "date", ""},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.name);
        Sheet *sheet = sell();
        ASSERT_TRUE(sheet);
        // A valid price goes in first, and the quantity is already preset from the position, so
        // the field typed next is the one thing wrong. For the price cases it overwrites this
        // value.
        type(*sheet, "pricePerShare", "12");
        type(*sheet, c.field, c.text);
        click(*sheet, "nextButton");
        EXPECT_FALSE(onLotsPage(*sheet));
        EXPECT_FALSE(shownError(*sheet).isEmpty());
        // A refusal has three signs: page 1 stays, an alert is shown, and the widget at fault
        // carries the invalid property that marks it.
        EXPECT_TRUE(sheet->window()->findChild<QWidget *>(QString::fromLatin1(c.field))->property("invalid").toBool());
        closeAlerts(*sheet);
        click(*sheet, "cancelButton");
        EXPECT_TRUE(closings().empty());
        // Refusing and cancelling must leave no undo step behind. The stack was emptied by
        // settle(), so any entry would come from the sheet.
        EXPECT_FALSE(context->undoManager()->canUndo());
    }

    // 500 is more than the 150 held: lowered at once, then recorded as 150.
    Sheet *sheet = sell();
    type(*sheet, "quantity", "500");
    EXPECT_EQ(sheet->quantity_, Decimal(150));
    EXPECT_EQ(sheet->window()->findChild<QLineEdit *>(QStringLiteral("quantity"))->text(), QStringLiteral("150"));
    type(*sheet, "pricePerShare", "12");
    screenshot(*sheet, QStringLiteral("sell-sheet-trade"));
    click(*sheet, "nextButton");
    // Going back and forward again checks that the one button changes its caption with the page:
    // Next on page 1, OK on page 2. The closing is recorded by the click after that.
    click(*sheet, "backButton");
    EXPECT_FALSE(onLotsPage(*sheet));
    EXPECT_EQ(sheet->window()->findChild<QPushButton *>(QStringLiteral("nextButton"))->text(), QStringLiteral("Next"));
    click(*sheet, "nextButton");
    EXPECT_EQ(sheet->window()->findChild<QPushButton *>(QStringLiteral("nextButton"))->text(), QStringLiteral("OK"));
    click(*sheet, "nextButton");
    ASSERT_EQ(closings().size(), 1u);
    EXPECT_EQ(closings().front()->quantity(), Decimal(-150));

    // Nothing to close without an instrument or a portfolio.
    EXPECT_EQ(Sheet::runSellSheetWithWindow(&window, nullptr, main), nullptr);
    EXPECT_EQ(Sheet::runShortCoverSheetWithWindow(&window, stock, nullptr), nullptr);
}

TEST_F(ClosingSheetTest, EditingCountsItsOwnSharesReplacesItsSpecifiersAndReplaysFromTheEarlierDate)
{
    makeModel();
    const std::vector<RVOpeningTransaction *> buys = open({{100, "10", 1}, {100, "12", 3}});
    // Holding a Ref keeps the sale usable through the edit and the undo that follow.
    kit::Ref<RVClosingTransaction> sale;
    {
        // The inner block ends the edit scope before the lots are replayed. The specifiers are set
        // inside it, so the replay already finds them.
        RVTransactionEditScope scope(main->managedObjectContext(), QString());
        sale = RVClosingTransaction::closingTransactionWithPortfolio(
            main, stock, Decimal(-100), Decimal(15), std::nullopt, Decimal(0), at(4), RVLotChain::ID, false, QString());
        // Picks the March lot on purpose. The sheet's own preset would take January's, so the two
        // can be told apart later.
        sale->setSpecificLots({{buys[1], Decimal(100)}});
    }
    main->updateLotsForInstrument(stock, kit::Date::distantPast());
    settle();
    ASSERT_EQ(taken(*sale), (std::map<qint64, Decimal>{{buys[1]->id(), Decimal(100)}}));

    ASSERT_TRUE(RVCanRunTransactionSheet(sale.get()));
    ASSERT_TRUE(RVRunTransactionSheetWithWindow(sale.get(), &window));
    rvtest::runUntilIdle();
    Sheet *sheet = nullptr;
    // The call above does not hand over the sheet it opened, so it is looked up among the visible
    // sheet windows of the parent.
    for (RVSheetWindow *candidate : window.findChildren<RVSheetWindow *>())
        if (candidate->isVisible())
            sheet = dynamic_cast<Sheet *>(candidate->controller());
    ASSERT_TRUE(sheet);
    EXPECT_FALSE(sheet->window()->findChild<QWidget *>(QStringLiteral("portfolio")));
    // The stored quantity is −100; the sheet shows it without the sign.
    EXPECT_EQ(sheet->quantity_, Decimal(100));
    EXPECT_EQ(sheet->costBasisMethod(), RVLotChain::ID);
    // The 100 this sale took are there for it again.
    EXPECT_EQ(sheet->maxQuantity(), Decimal(200));
    // Page 2 starts afresh, oldest first.
    ASSERT_EQ(sheet->lots().size(), 2u);
    // The stored choice was the March lot, yet the preset gives the 100 to January.
    EXPECT_EQ(sheet->lots()[0].sellQuantity, Decimal(100));
    EXPECT_EQ(sheet->lots()[1].sellQuantity, Decimal(0));

    // Moved to February (before the March buy) and raised to 150: only January's 100 are there.
    sheet->setValueForKey(Value(at(2)), u"date");
    type(*sheet, "quantity", "150");
    EXPECT_EQ(sheet->quantity_, Decimal(100));
    click(*sheet, "nextButton");
    // The March buy lies after the new date, so its lot is not offered.
    ASSERT_EQ(sheet->lots().size(), 1u);
    // The method is still specific identification, but with a single lot the sheet reports no
    // choice of lots. A specifier for that lot is recorded all the same, as checked below.
    EXPECT_FALSE(sheet->specificIdentification());
    click(*sheet, "nextButton");
    EXPECT_FALSE(sheet->window()->isVisible()) << shownError(*sheet).toStdString();
    EXPECT_EQ(context->undoManager()->undoActionName(), QStringLiteral("Transaction Edit"));
    EXPECT_EQ(sale->date(), at(2));
    EXPECT_EQ(taken(*sale), (std::map<qint64, Decimal>{{buys[0]->id(), Decimal(100)}}));
    // Exactly one specifier shows that the old one for March was replaced and not added to.
    ASSERT_EQ(sale->specificLots().size(), 1u);
    EXPECT_EQ(sale->specificLots().front()->openingTransaction(), buys[0]);
    // Replayed from February: the March lot is whole again.
    EXPECT_EQ(main->longQuantityForInstrument(stock, kit::Date::distantFuture()), Decimal(100));

    // A single undo has to restore both the date and the lots closed, so the edit and its replay
    // form one step.
    context->undoManager()->undo();
    context->processPendingChanges();
    EXPECT_EQ(sale->date(), at(4));
    EXPECT_EQ(taken(*sale), (std::map<qint64, Decimal>{{buys[1]->id(), Decimal(100)}}));
}

TEST_F(ClosingSheetTest, WithoutOpenLotsEveryMethodShowsNoRowsAndNoNumbersOutOfNothing)
{
    makeModel();
    // The method codes are consecutive, so counting from FIFO to ID covers each of the six.
    for (int method = RVLotChain::FIFO; method <= RVLotChain::ID; ++method) {
        SCOPED_TRACE(method);
        Sheet *sheet = sell();
        ASSERT_TRUE(sheet);
        // Without a position there is neither a preset nor a maximum. Both are absent and not
        // zero, so the sheet can tell unknown from none.
        EXPECT_FALSE(sheet->quantity_.has_value());
        EXPECT_FALSE(sheet->maxQuantity().has_value());
        chooseMethod(*sheet, method);
        type(*sheet, "quantity", "10");
        type(*sheet, "pricePerShare", "5");
        click(*sheet, "nextButton");
        // The typed 10 must not be lowered to zero for want of lots, because page 1 refuses a zero
        // quantity and would stay in front.
        ASSERT_TRUE(onLotsPage(*sheet)) << shownError(*sheet).toStdString();
        EXPECT_TRUE(sheet->lots().empty());
        EXPECT_FALSE(sheet->specificIdentification());
        EXPECT_EQ(sheet->openAmount(), Decimal(0));
        ASSERT_TRUE(sheet->gain().has_value());
        // An average cost over no shares would be 0 / 0, so the gain is checked to be a real
        // number.
        EXPECT_FALSE(sheet->gain()->isNaN());
        EXPECT_TRUE(shownSellQuantities(*sheet).isEmpty());
        click(*sheet, "cancelButton");
    }
    EXPECT_TRUE(closings().empty());
}

TEST_F(ClosingSheetTest, TheMethodsHaveTheirOneName)
{
    makeModel();
    Sheet *sheet = sell();
    ASSERT_TRUE(sheet);
    // The entries are read from the sheet's own combo box, so the comparison covers what a person
    // sees.
    auto *method = sheet->window()->findChild<QComboBox *>(QStringLiteral("costBasisMethod"));
    ASSERT_TRUE(method);
    QStringList names;
    for (int i = 0; i < method->count(); ++i)
        names << method->itemText(i);
    // Each name says which lots the model's closing takes first (code 3 the dearest, 4 the cheapest).
    EXPECT_EQ(names,
              (QStringList{"First In, First Out", "Last In, First Out", "Average Cost", "Highest Cost First",
                           "Lowest Cost First", "Specific Lot Identification"}));
    // Position in the list and method code must agree, since both the sheet and chooseMethod()
    // pick a method by its index.
    for (int code = RVLotChain::FIFO; code <= RVLotChain::ID; ++code)
        EXPECT_EQ(names.value(code), RVLotChain::localizedCostBasisMethodName(code))
            << "the one list the import and preferences show";
    click(*sheet, "cancelButton");
}
