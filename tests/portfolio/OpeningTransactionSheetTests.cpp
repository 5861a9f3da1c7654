// The opening-transaction sheet driven as a person would: a parent window, the sheet, typing into its
// fields, OK; then the transaction as the saved store holds it.

#include "EventLoopHelpers.h"
#include "TestEnvironment.h"

#include "portfolio/RVPortfolioInterface.h"
#include "portfolio/sheets/RVEditTransactionExtensions.h"
#include "portfolio/sheets/RVOpeningTransactionSheetController.h"

#include "gui/RVPortfolioPopUpButtonMenuController.h"

#include "model/ManagedObjectContextExtensions.h"
#include "model/RVDocument.h"
#include "model/RVPortfolio.h"
#include "model/RVTransactions.h"

#include "kit/UndoManager.h"
#include "kit/UserDefaults.h"
#include "kit/ui/Alert.h"

#include <QComboBox>
#include <QDateTime>
#include <QTimeZone>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using kit::Decimal;
using kit::Value;

namespace {

// Opens a document store in a temporary directory and drives opening-transaction sheets on a real
// parent window, by key presses and mouse clicks. A test calls makeModel first, since run passes
// the stock and main portfolio made there to the sheet; type and clickOK then work the sheet, and
// openings reads the resulting transactions from the document's context. The context, main and
// stock are plain pointers into the current document. After reopen there is a new document and
// context, so objects have to be fetched again.
class OpeningSheetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerPortfolioInterface();
        // Commission presets, in place before a sheet opens: a rate of 0.001 with a minimum of 5.
        // A buy of 10 at 12.5 is worth 125, the rate gives 0.125, and the minimum of 5 applies.
        kit::UserDefaults::standard().setObjectForKey(Value("0.001"), QStringLiteral("NativeLongCommissionPercentage"));
        kit::UserDefaults::standard().setObjectForKey(Value("5"), QStringLiteral("NativeLongCommissionMinimum"));
        path = dir.filePath(QStringLiteral("Ruvello.rvdb"));
        open();
        window.resize(600, 400);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override
    {
        // Work still queued by the last sheet runs before the final save.
        rvtest::runUntilIdle();
        document->saveDocument(nullptr);
    }
    void open()
    {
        document = kit::make<RVDocument>();
        RVError error;
        // ASSERT_TRUE leaves only this helper when it fails; the calling test goes on unless it
        // checks for itself.
        ASSERT_TRUE(document->openAtPath(path, &error)) << error.localizedDescription().toStdString();
        context = document->managedObjectContext();
    }
    // Saves, closes and opens the store again: what the file holds.
    void reopen()
    {
        rvtest::runUntilIdle();
        ASSERT_TRUE(document->saveDocument(nullptr));
        // The context belongs to the document, so its pointer is cleared before the document is
        // released. The old document is let go before open makes the next one, so what is read
        // afterwards comes from the file and not from objects still in memory.
        context = nullptr;
        document = nullptr;
        open();
    }
    void makeModel()
    {
        main = RVPortfolio::portfolioWithCurrency(QStringLiteral("USD"), QStringLiteral("Main"), context).get();
        // The stock trades in USD, so Main needs no exchange rate, while this EUR portfolio is
        // there for the test that does need one.
        RVPortfolio::portfolioWithCurrency(QStringLiteral("EUR"), QStringLiteral("Euro"), context);
        kit::Ref<kit::ManagedObject> object = context->insertNewObject(u"Stock");
        object->setValue(u"symbol", Value("AAPL"));
        object->setValue(u"name", Value("Apple Inc."));
        object->setValue(u"currency", Value("USD"));
        stock = dynamic_cast<RVManagedObject *>(object.get());
        kit::Ref<kit::ManagedObject> category = context->insertNewObject(u"IncomeCategory");
        category->setValue(u"name", Value("Dividends"));
        context->processPendingChanges();
        rvtest::runUntilIdle();
        // Creating the model can itself be undone. Clearing that here means whatever the tests
        // find on the undo stack comes from the sheet.
        context->undoManager()->removeAllActions();
    }
    // Opens the sheet through the entry point of its mode and waits until it has settled. The
    // pointer returned is not owned: the sheet is held only once type or clickOK has put a
    // reference into ended.
    RVOpeningTransactionSheetController *run(RVOpeningTransactionSheetController::Mode mode)
    {
        RVOpeningTransactionSheetController *sheet = nullptr;
        switch (mode) {
        case RVOpeningTransactionSheetController::Buy:
            sheet = RVOpeningTransactionSheetController::runBuySheetWithWindow(&window, stock, main);
            break;
        case RVOpeningTransactionSheetController::ShortSell:
            sheet = RVOpeningTransactionSheetController::runShortSellSheetWithWindow(&window, stock, main);
            break;
        case RVOpeningTransactionSheetController::TransferIn:
            sheet = RVOpeningTransactionSheetController::runTransferInSheetWithWindow(&window, stock, main);
            break;
        case RVOpeningTransactionSheetController::Reinvestment:
            sheet = RVOpeningTransactionSheetController::runReinvestmentSheetWithWindow(&window, stock, main);
            break;
        }
        rvtest::runUntilIdle();
        return sheet;
    }
    // The message of the alert the sheet shows, or nothing.
    QString shownError(RVSheetController &sheet)
    {
        // An alert that was closed may still be a child of the sheet's window, so only a visible
        // one counts.
        for (kit::Alert *alert : sheet.window()->findChildren<kit::Alert *>())
            if (alert->isVisible())
                return alert->messageText();
        return QString();
    }
    void type(RVSheetController &sheet, const char *field, const char *text)
    {
        // Taken before the field is touched. Repeated calls add the same sheet again, which only
        // means more references to it.
        ended.emplace_back(&sheet);
        auto *edit = sheet.window()->findChild<QLineEdit *>(QString::fromLatin1(field));
        ASSERT_TRUE(edit) << field;
        edit->setFocus();
        // Selecting and erasing first leaves the typed text alone in the field: a commission
        // preset of 5 becomes 3, not 53.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, QString::fromUtf8(text));
        // Tab moves the focus on, so the entry is finished the way it is when a person leaves the
        // field.
        QTest::keyClick(edit, Qt::Key_Tab);
    }
    void clickOK(RVSheetController &sheet)
    {
        // The reference must exist before the click, because an accepted sheet ends during it and
        // the tests still look at its window and fields afterwards.
        ended.emplace_back(&sheet);
        QTest::mouseClick(sheet.window()->findChild<QPushButton *>(QStringLiteral("okButton")), Qt::LeftButton);
        rvtest::runUntilIdle();
    }
    // Gives the opening transactions of the current context in no promised order. A fetch without
    // a result counts as none, so a test expecting none cannot tell the two apart.
    std::vector<RVOpeningTransaction *> openings()
    {
        std::vector<RVOpeningTransaction *> result;
        const std::optional<RVManagedObjectList> found =
            fetchEntityWithName(context, QStringLiteral("OpeningTransaction"), kit::Predicate(), nullptr);
        for (const kit::Ref<kit::ManagedObject> &object : found.value_or(RVManagedObjectList()))
            result.push_back(dynamic_cast<RVOpeningTransaction *>(object.get()));
        return result;
    }

    // Members are destroyed in reverse order, so the time zone, declared first, holds until
    // everything below is gone.
    rvtest::ScopedTimeZone tz{"Europe/Zurich"};
    // Declared before the document, so the directory outlives the store opened inside it.
    QTemporaryDir dir;
    QString path;
    kit::Ref<RVDocument> document;
    kit::ManagedObjectContext *context = nullptr;
    // Null until makeModel has run, as is stock.
    RVPortfolio *main = nullptr;
    RVManagedObject *stock = nullptr;
    // Declared before ended, so the held sheets are let go before their parent window is
    // destroyed.
    QWidget window;
    // The sheets a test looks at after their end, kept until the test is over (an ended sheet's
    // controller and window go as soon as no one holds them).
    std::vector<kit::Ref<RVSheetController>> ended;
};

} // namespace

// Runs the cases one after another into the same store, checking the undo state after each, then
// reopens the file and compares each stored transaction with its row.
TEST_F(OpeningSheetTest, EachModeStoresItsSignsFlagsAndCategoryInOneUndoStep)
{
    using Mode = RVOpeningTransactionSheetController::Mode;
    struct Case
    {
        const char *name;
        Mode mode;
        bool chooseShort; // transfers: the Short item of the position row
        const char *quantity;
        const char *price;
        const char *commission; // null: the preset
        // Signed, unlike the typed quantity: a short sale of 10 is stored as -10.
        const char *storedQuantity;
        bool transfer;
        bool category;
        const char *storedCommission;
    };
    // The second row shows that a typed commission wins: 10000 at 12.5 is 125000, for which the
    // preset rate would give 125, yet 3 is stored.
    const Case cases[] = {
        {"buy, commission from the presets", Mode::Buy, false, "10", "12.5", nullptr, "10", false, false, "5"},
        {"buy, commission typed", Mode::Buy, false, "10000", "12.5", "3", "10000", false, false, "3"},
        {"short sale", Mode::ShortSell, false, "10", "12.5", "1", "-10", false, false, "1"},
        {"transfer in, long", Mode::TransferIn, false, "7", "20", "0", "7", true, false, "0"},
        {"transfer in, short", Mode::TransferIn, true, "7", "20", "0", "-7", true, false, "0"},
        {"reinvestment", Mode::Reinvestment, false, "0.5", "24.68", "0", "0.5", false, true, "0"},
    };
    makeModel();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Earlier rows have left their transactions in the store, so each row checks for one more
        // than before, not for exactly one.
        const std::size_t before = openings().size();
        RVOpeningTransactionSheetController *sheet = run(c.mode);
        ASSERT_TRUE(sheet);
        QWidget *w = sheet->window();
        ASSERT_TRUE(w && w->isVisible());
        // Rows that do not apply are not there.
        EXPECT_EQ(w->findChild<QComboBox *>(QStringLiteral("shortIndex")) != nullptr, c.mode == Mode::TransferIn);
        EXPECT_EQ(w->findChild<QComboBox *>(QStringLiteral("incomeCategory")) != nullptr, c.mode == Mode::Reinvestment);
        // Unlike the two rows above, this one exists in each mode and is merely hidden while stock
        // and portfolio share a currency.
        EXPECT_FALSE(w->findChild<QLineEdit *>(QStringLiteral("exchangeRate"))->isVisible());
        if (c.chooseShort) {
            auto *direction = w->findChild<QComboBox *>(QStringLiteral("shortIndex"));
            direction->setFocus();
            // One step down goes from the Long item to the Short item; the sheet's flag must
            // follow at once, before OK.
            QTest::keyClick(direction, Qt::Key_Down);
            EXPECT_TRUE(sheet->isShort_);
        }
        // Typed ahead of quantity and price, so the stored value also shows that filling those in
        // does not put the preset back.
        if (c.commission)
            type(*sheet, "commission", c.commission);
        type(*sheet, "quantity", c.quantity);
        type(*sheet, "pricePerShare", c.price);
        clickOK(*sheet);
        EXPECT_FALSE(w->isVisible());
        ASSERT_EQ(openings().size(), before + 1);
        EXPECT_EQ(context->undoManager()->undoActionName(), QStringLiteral("Transaction"));
        // Level 0 means that the undo group of the sheet has been closed; an open one would
        // swallow the changes of the next row.
        EXPECT_EQ(context->undoManager()->groupingLevel(), 0);
    }
    reopen();
    std::vector<RVOpeningTransaction *> stored = openings();
    // Must hold before the loop below, which uses one index for both the stored transactions and
    // the cases.
    ASSERT_EQ(stored.size(), std::size(cases));
    // The fetch order is not relied on. Sorting by id brings the transactions back into the order
    // they were created in, so stored[i] belongs to cases[i].
    std::sort(stored.begin(), stored.end(), [](RVOpeningTransaction *a, RVOpeningTransaction *b) {
        return a->valueForKey(u"id").toInt64() < b->valueForKey(u"id").toInt64();
    });
    for (std::size_t i = 0; i < stored.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(stored[i]->quantity()->toString().toStdString(), cases[i].storedQuantity);
        EXPECT_EQ(stored[i]->isTransfer(), cases[i].transfer);
        EXPECT_EQ(stored[i]->incomeCategory() != nullptr, cases[i].category);
        // A missing commission reads as -1, which no row expects, so it cannot pass for a stored
        // 0.
        EXPECT_EQ(stored[i]->commission().value_or(Decimal(-1)).toString().toStdString(), cases[i].storedCommission);
    }
}

// Spoils one field of an otherwise valid buy at a time. The sheet must stay up with an alert, and
// neither the store nor the undo stack may change.
TEST_F(OpeningSheetTest, BadInputKeepsTheSheetOpenAndStoresNothing)
{
    makeModel();
    struct Case
    {
        const char *name;
        const char *field;
        const char *text;
    };
    const Case cases[] = {
        {"empty quantity", "quantity", ""},          {"zero quantity", "quantity", "0"},
        {"negative quantity", "quantity", "-3"},     {"negative price", "pricePerShare", "-1"},
        {"negative commission", "commission", "-2"}, {"no date", "date", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RVOpeningTransactionSheetController *sheet = run(RVOpeningTransactionSheetController::Buy);
        ASSERT_TRUE(sheet);
        // Valid values go in first, so the refusal can only come from the field typed last. For
        // the quantity rows that last entry replaces the 10.
        type(*sheet, "quantity", "10");
        type(*sheet, "pricePerShare", "12");
        type(*sheet, c.field, c.text);
        clickOK(*sheet);
        EXPECT_TRUE(sheet->window()->isVisible());
        EXPECT_FALSE(shownError(*sheet).isEmpty());
        EXPECT_TRUE(openings().empty());
        // Holds only because makeModel emptied the undo stack and no earlier row was accepted.
        EXPECT_FALSE(context->undoManager()->canUndo());
        for (kit::Alert *alert : sheet->window()->findChildren<kit::Alert *>())
            alert->close();
        // The refused sheet does not end by itself; it is cancelled so that the next row starts
        // with a fresh one.
        QTest::mouseClick(sheet->window()->findChild<QPushButton *>(QStringLiteral("cancelButton")), Qt::LeftButton);
        rvtest::runUntilIdle();
    }
}

TEST_F(OpeningSheetTest, EditingKeepsThePortfolioAndReplaysFromTheEarlierDate)
{
    makeModel();
    // Noon on the first of the given month in 2020, well away from midnight, so the calendar day
    // is not in doubt.
    auto at = [](int month) {
        return kit::Date::fromTimeIntervalSince1970(
            QDateTime(QDate(2020, month, 1), QTime(12, 0), QTimeZone("Europe/Zurich")).toSecsSinceEpoch());
    };
    RVOpeningTransaction *first =
        RVOpeningTransaction::openingTransactionWithPortfolio(main, stock, Decimal(100), Decimal(10), std::nullopt,
                                                              Decimal(0), at(1), false, nullptr, QString())
            .get();
    RVOpeningTransaction *second =
        RVOpeningTransaction::openingTransactionWithPortfolio(main, stock, Decimal(100), Decimal(12), std::nullopt,
                                                              Decimal(0), at(3), false, nullptr, QString())
            .get();
    // A sale carries a negative quantity. At this point 100 + 100 - 100 leaves 100 shares, all
    // from the second buy.
    RVClosingTransaction::closingTransactionWithPortfolio(main, stock, Decimal(-100), Decimal(15), std::nullopt,
                                                          Decimal(0), at(4), 0, false, QString());
    // The lots are worked out from the very beginning, so both buys and the sale are matched
    // before the edit changes one of them.
    main->updateLotsForInstrument(stock, kit::Date::distantPast());
    context->processPendingChanges();
    rvtest::runUntilIdle();
    // The undo at the end must take back the sheet's edit, not the set-up above.
    context->undoManager()->removeAllActions();

    // Move the March buy to February: the April sale still takes the January lot first (FIFO).
    RVOpeningTransactionSheetController *sheet =
        RVOpeningTransactionSheetController::runSheetWithWindow(&window, second);
    ASSERT_TRUE(sheet);
    rvtest::runUntilIdle();
    // An edit offers no choice of portfolio, in keeping with the check below that the transaction
    // stays in main.
    EXPECT_FALSE(sheet->window()->findChild<QWidget *>(QStringLiteral("portfolio")));
    EXPECT_EQ(sheet->quantity_, Decimal(100));
    // The date is set by key on the controller, while the quantity goes through its field.
    sheet->setValueForKey(Value(at(2)), u"date");
    type(*sheet, "quantity", "50");
    clickOK(*sheet);
    EXPECT_EQ(context->undoManager()->undoActionName(), QStringLiteral("Transaction Edit"));
    EXPECT_EQ(second->quantity(), Decimal(50));
    EXPECT_EQ(second->portfolio(), main);
    // The sale uses up the January lot of 100, and what remains is the edited buy: 100 + 50 - 100
    // = 50. A far future date takes in all transactions.
    EXPECT_EQ(main->longQuantityForInstrument(stock, kit::Date::distantFuture()), Decimal(50));
    (void)first;

    // One undo takes the edit back.
    context->undoManager()->undo();
    context->processPendingChanges();
    EXPECT_EQ(second->quantity(), Decimal(100));
}

// A fraction of a share shows with its digits (with no decimals asked for quantities), and OK without
// a change keeps it: the sheet never rounds a quantity to another number of shares.
TEST_F(OpeningSheetTest, FractionalQuantitiesShowTheirDigitsAndStayAsTheyAre)
{
    makeModel();
    // With a minimum of 0 digits, 0.1618 could be shown as 0 if the field took the minimum for its
    // precision.
    kit::UserDefaults::standard().setIntegerForKey(0, QStringLiteral("QuantityMinimumFractionDigits"));
    // makeModel creates a single income category, so the first one found is Dividends. Passing it
    // below makes the transaction a reinvestment.
    auto *category = dynamic_cast<RVIncomeCategory *>(
        fetchEntityWithName(context, QStringLiteral("IncomeCategory"), kit::Predicate(), nullptr)->front().get());
    ASSERT_TRUE(category);
    // A day back, 86400 seconds, so that the transaction does not lie in the future.
    const kit::Date date = kit::Date::now().addingTimeInterval(-86400);
    for (const char *quantity : {"0.1618", "103.6946"}) {
        SCOPED_TRACE(quantity);
        RVOpeningTransaction *reinvested = RVOpeningTransaction::openingTransactionWithPortfolio(
                                               main, stock, Decimal(QString::fromLatin1(quantity)), Decimal(10),
                                               std::nullopt, Decimal(0), date, false, category, QString())
                                               .get();
        main->updateLotsForInstrument(stock, kit::Date::distantPast());
        context->processPendingChanges();
        RVOpeningTransactionSheetController *sheet =
            RVOpeningTransactionSheetController::runSheetWithWindow(&window, reinvested);
        ASSERT_TRUE(sheet);
        rvtest::runUntilIdle();
        EXPECT_EQ(sheet->window()->findChild<QLineEdit *>(QStringLiteral("quantity"))->text(),
                  QString::fromLatin1(quantity));
        // Nothing was typed, so whatever the field shows must lead back to exactly the same
        // number: 103.6946, not 103.69.
        clickOK(*sheet);
        EXPECT_EQ(reinvested->quantity(), Decimal(QString::fromLatin1(quantity)));
    }
}

// Moves a buy of a USD stock to the EUR portfolio. The rate row must appear, OK must be refused
// while the rate is missing, and the rate must be stored once it is given.
TEST_F(OpeningSheetTest, AnotherCurrencyShowsTheRateRowAndNeedsARate)
{
    makeModel();
    RVOpeningTransactionSheetController *sheet = run(RVOpeningTransactionSheetController::Buy);
    ASSERT_TRUE(sheet);
    auto *rate = sheet->window()->findChild<QLineEdit *>(QStringLiteral("exchangeRate"));
    EXPECT_FALSE(rate->isVisible());
    std::optional<RVManagedObjectList> euro = fetchEntityWithName(
        context, QStringLiteral("Portfolio"), kit::Predicate::predicateWithFormat("name = 'Euro'"), nullptr);
    ASSERT_TRUE(euro && euro->size() == 1);
    // Chosen through the menu's controller, not by a click; the events then have to run before the
    // rate row is expected to show.
    sheet->portfolioMenu->setSelectedRepresentedObject(Value(euro->front()));
    rvtest::runUntilIdle();
    EXPECT_TRUE(rate->isVisible());
    EXPECT_FALSE(sheet->exchangeRateFieldOkay());
    type(*sheet, "quantity", "10");
    type(*sheet, "pricePerShare", "12");
    clickOK(*sheet);
    EXPECT_TRUE(sheet->window()->isVisible()); // no rate yet
    for (kit::Alert *alert : sheet->window()->findChildren<kit::Alert *>())
        alert->close();
    type(*sheet, "exchangeRate", "0.9");
    // Saves a picture of the filled sheet only when the environment variable names a directory;
    // the checks do not depend on it.
    if (const QByteArray shots = qgetenv("RV_SCREENSHOT_DIR"); !shots.isEmpty())
        sheet->window()->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/buy-sheet.png"));
    clickOK(*sheet);
    // Exactly one: the first click on OK must have stored nothing.
    ASSERT_EQ(openings().size(), 1u);
    EXPECT_EQ(openings().front()->exchangeRate(), Decimal(QStringLiteral("0.9")));
    EXPECT_EQ(openings().front()->portfolio()->name(), QStringLiteral("Euro"));
}

// Opens sheets through the general edit dispatch, first for a sale and then for a short transfer,
// and tells from the controller's class which sheet came up.
TEST_F(OpeningSheetTest, EditDispatchOpensTheOpeningSheetInItsModeAndLeavesOtherKindsAlone)
{
    makeModel();
    const kit::Date date = kit::Date::now().addingTimeInterval(-86400);
    RVOpeningTransaction *transferShort =
        RVOpeningTransaction::openingTransactionWithPortfolio(main, stock, Decimal(-5), Decimal(10), std::nullopt,
                                                              Decimal(0), date, true, nullptr, QString())
            .get();
    // A sale opens the closing sheet, never this one.
    RVTransaction *sale =
        RVClosingTransaction::closingTransactionWithPortfolio(main, stock, Decimal(-1), Decimal(15), std::nullopt,
                                                              Decimal(0), date, 0, false, QString())
            .get();
    context->processPendingChanges();
    EXPECT_TRUE(RVCanRunTransactionSheet(sale));
    ASSERT_TRUE(RVRunTransactionSheetWithWindow(sale, &window));
    rvtest::runUntilIdle();
    // The dispatch returns no sheet, so it is looked for among the window's children; hidden ones
    // are passed over.
    for (RVSheetWindow *candidate : window.findChildren<RVSheetWindow *>()) {
        if (!candidate->isVisible())
            continue;
        EXPECT_EQ(dynamic_cast<RVOpeningTransactionSheetController *>(candidate->controller()), nullptr);
        // The sale's sheet is dismissed without storing, so that the search further down finds
        // only the transfer's sheet visible.
        candidate->reject();
    }
    rvtest::runUntilIdle();

    ASSERT_TRUE(RVCanRunTransactionSheet(transferShort));
    ASSERT_TRUE(RVRunTransactionSheetWithWindow(transferShort, &window));
    rvtest::runUntilIdle();
    RVSheetWindow *sheetWindow = nullptr;
    for (RVSheetWindow *candidate : window.findChildren<RVSheetWindow *>())
        if (candidate->isVisible())
            sheetWindow = candidate;
    ASSERT_TRUE(sheetWindow);
    auto *sheet = dynamic_cast<RVOpeningTransactionSheetController *>(sheetWindow->controller());
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isTransfer_);
    EXPECT_TRUE(sheet->isShort_);
    EXPECT_EQ(sheet->title(), QStringLiteral("Transfer In Apple Inc."));
    ASSERT_TRUE(sheetWindow->findChild<QComboBox *>(QStringLiteral("shortIndex")));
    // Index 1 is the Short item. The sign lives in this row, so the stored -5 appears as a plain 5
    // in the quantity field.
    EXPECT_EQ(sheetWindow->findChild<QComboBox *>(QStringLiteral("shortIndex"))->currentIndex(), 1);
    EXPECT_EQ(sheetWindow->findChild<QLineEdit *>(QStringLiteral("quantity"))->text(), QStringLiteral("5"));
    // OK without changes stores the same values.
    clickOK(*sheet);
    // The sign is put back on OK: 5 together with the Short choice gives -5 again. Losing either
    // would turn the transfer into a long one.
    EXPECT_EQ(transferShort->quantity(), Decimal(-5));
    EXPECT_TRUE(transferShort->isTransfer());
    EXPECT_EQ(transferShort->pricePerShare(), Decimal(10));
}
