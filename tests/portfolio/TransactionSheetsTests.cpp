// The split, income, cash and cost-basis sheets driven as a person would: a parent window, the
// sheet, typing into its fields, OK; then the transaction as the saved store holds it.

#include "EventLoopHelpers.h"
#include "WidgetsMadeSince.h"
#include "TestEnvironment.h"

#include "portfolio/RVPortfolioInterface.h"
#include "portfolio/sheets/RVClosingTransactionSheetController.h"
#include "portfolio/sheets/RVCostBasisAdjustingTransactionSheetController.h"
#include "portfolio/sheets/RVDepositWithdrawalSheetController.h"
#include "portfolio/sheets/RVEditTransactionExtensions.h"
#include "portfolio/sheets/RVIncomeTransactionSheetController.h"
#include "portfolio/sheets/RVNewPortfolioSheetController.h"
#include "portfolio/sheets/RVOpeningTransactionSheetController.h"
#include "portfolio/sheets/RVStockSplitSheetController.h"
#include "portfolio/sheets/RVTransferOutSheetController.h"

#include "gui/RVPortfolioPopUpButtonMenuController.h"

#include "model/ManagedObjectContextExtensions.h"
#include "model/RVTransactionEditScope.h"
#include "model/RVDocument.h"
#include "model/RVLot.h"
#include "model/RVPortfolio.h"
#include "model/RVTransactions.h"

#include "kit/UndoManager.h"
#include "kit/ui/Alert.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>

using kit::Decimal;
using kit::Value;

namespace {

using Cost = RVCostBasisAdjustingTransactionSheetController;

// The fixture opens a document in a temporary directory, fills it with a small model and offers
// helpers that act on a sheet through its widgets, found by object name. A test opens a sheet on
// the shared window, types, clicks a button and then looks at the undo manager and the entities.
// Checks against the saved store go through reopen(), after which objects have to be fetched anew.
class TransactionSheetsTest : public ::testing::Test
{
public: // the tables' openers reach the fixture
    void SetUp() override
    {
        registerPortfolioInterface();
        path = dir.filePath(QStringLiteral("Ruvello.rvdb"));
        open();
        window.resize(600, 400);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        makeModel();
    }
    void TearDown() override
    {
        // Lets work still queued by the last sheet finish while the document, the window and the
        // held sheets all exist.
        rvtest::runUntilIdle();
        document->saveDocument(nullptr);
    }
    void open()
    {
        document = kit::make<RVDocument>();
        RVError error;
        ASSERT_TRUE(document->openAtPath(path, &error)) << error.localizedDescription().toStdString();
        // A raw pointer that the document hands out: it is good for as long as this document is,
        // and each open() replaces it.
        context = document->managedObjectContext();
    }
    // Saves, closes and opens the store again: what the file holds.
    void reopen()
    {
        // Pending work runs first, so that what it changes is part of the save.
        rvtest::runUntilIdle();
        ASSERT_TRUE(document->saveDocument(nullptr));
        // The context is cleared before its document goes. main, other and stock are not refreshed
        // and still point to objects of the old document, so a test that goes on after a reopen
        // must look them up again, or compare by id and name.
        context = nullptr;
        document = nullptr;
        open();
    }
    // Two portfolios in the same currency as the stock, so a transaction can change portfolio
    // without an exchange rate coming in.
    void makeModel()
    {
        main = RVPortfolio::portfolioWithCurrency(QStringLiteral("USD"), QStringLiteral("Main"), context).get();
        other = RVPortfolio::portfolioWithCurrency(QStringLiteral("USD"), QStringLiteral("Other"), context).get();
        kit::Ref<kit::ManagedObject> object = context->insertNewObject(u"Stock");
        object->setValue(u"symbol", Value("AAPL"));
        object->setValue(u"name", Value("Apple Inc."));
        object->setValue(u"currency", Value("USD"));
        stock = dynamic_cast<RVManagedObject *>(object.get());
        // Dividends comes first neither in this order nor by name, where Capital Gains leads. An
        // income sheet that chooses it must therefore have looked for it.
        for (const char *name : {"Interest", "Dividends", "Capital Gains (Long Term)"}) {
            kit::Ref<kit::ManagedObject> category = context->insertNewObject(u"IncomeCategory");
            category->setValue(u"name", Value(name));
        }
        context->processPendingChanges();
        rvtest::runUntilIdle();
        // The model's own inserts are taken out of the undo history, so that canUndo() and the
        // action name tell about the sheets alone.
        context->undoManager()->removeAllActions();
    }
    // Noon in Zurich on the first of the month in 2020. The zone is named, so the result does not
    // hang on the local one: at(3) is 11:00 UTC, at(6) is 10:00 UTC because of summer time.
    static kit::Date at(int month)
    {
        return kit::Date::fromTimeIntervalSince1970(
            QDateTime(QDate(2020, month, 1), QTime(12, 0), QTimeZone("Europe/Zurich")).toSecsSinceEpoch());
    }
    QString shownError(RVSheetController &sheet)
    {
        // Closed alerts can still be children of the window, so only a visible one counts. An
        // empty result means that no alert is up.
        for (kit::Alert *alert : sheet.window()->findChildren<kit::Alert *>())
            if (alert->isVisible())
                return alert->messageText();
        return QString();
    }
    void type(RVSheetController &sheet, const char *field, const char *text)
    {
        // Held before anything is typed, so that the sheet and its window can still be read after
        // it has ended. A sheet typed into twice is simply held twice.
        ended.emplace_back(&sheet);
        auto *edit = sheet.window()->findChild<QLineEdit *>(QString::fromLatin1(field));
        ASSERT_TRUE(edit) << field;
        edit->setFocus();
        edit->selectAll();
        // The old text is deleted on its own, because an empty text types no key: type(sheet,
        // "date", "") has to leave the field blank and not as it was.
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, QString::fromUtf8(text));
        // Tab leaves the field, which ends the editing the way a person would before going on to
        // the next one.
        QTest::keyClick(edit, Qt::Key_Tab);
    }
    void click(RVSheetController &sheet, const char *button)
    {
        // Held before the click: OK or Cancel ends the sheet, and the tests read its window and
        // alerts afterwards.
        ended.emplace_back(&sheet);
        QTest::mouseClick(sheet.window()->findChild<QPushButton *>(QString::fromLatin1(button)), Qt::LeftButton);
        // The end of a sheet may need further turns of the event loop, so callers find it finished
        // when this returns.
        rvtest::runUntilIdle();
    }
    void screenshot(RVSheetController &sheet, const QString &name)
    {
        // Pictures are taken only when the environment names a directory. Otherwise this does
        // nothing, and no check depends on it.
        if (const QByteArray shots = qgetenv("RV_SCREENSHOT_DIR"); !shots.isEmpty())
            sheet.window()->grab().save(QString::fromLocal8Bit(shots) + u'/' + name + QStringLiteral(".png"));
    }
    RVManagedObjectList all(const char *entity)
    {
        // A failed fetch gives an empty list, the same as a store without such objects.
        return fetchEntityWithName(context, QString::fromLatin1(entity), kit::Predicate(), nullptr)
            .value_or(RVManagedObjectList());
    }
    // Ids are what the tests carry across a reopen, since object pointers do not last that long.
    // Returns null when no object has the id, or when the one that has it is not a transaction.
    RVTransaction *byId(const char *entity, qint64 id)
    {
        for (const kit::Ref<kit::ManagedObject> &object : all(entity))
            if (object->valueForKey(u"id").toInt64() == id)
                return dynamic_cast<RVTransaction *>(object.get());
        return nullptr;
    }
    // Takes the highest id for the latest insert, so it has to be called right after the sheet
    // that stored the object and before another one stores the same entity. Gives -1 when there
    // are none.
    qint64 newestId(const char *entity)
    {
        qint64 newest = -1;
        for (const kit::Ref<kit::ManagedObject> &object : all(entity))
            newest = std::max<qint64>(newest, object->valueForKey(u"id").toInt64());
        return newest;
    }
    // The sheet the dispatch showed on the window.
    RVSheetController *shownSheet()
    {
        // The edit dispatch only tells whether it ran, so its sheet is looked up among the
        // window's children. Sheets kept in "ended" may still be there, hidden, which is why
        // visibility decides.
        for (RVSheetWindow *candidate : window.findChildren<RVSheetWindow *>())
            if (candidate->isVisible())
                return candidate->controller();
        return nullptr;
    }
    // "none" keeps a missing number apart from a stored 0, and gives a failed check something
    // readable to print.
    static std::string text(const std::optional<Decimal> &value)
    {
        return value ? value->toString().toStdString() : std::string("none");
    }

    // The order of these members matters, as they are destroyed from the last to the first: the
    // held sheets, the window they belong to, the document, then the directory with the document's
    // file, and the time zone at the very end.
    rvtest::ScopedTimeZone tz{"Europe/Zurich"};
    QTemporaryDir dir;
    QString path;
    kit::Ref<RVDocument> document;
    kit::ManagedObjectContext *context = nullptr;
    RVPortfolio *main = nullptr;
    RVPortfolio *other = nullptr;
    RVManagedObject *stock = nullptr;
    QWidget window;
    // The sheets a test looks at after their end, kept until the test is over (an ended sheet's
    // controller and window go as soon as no one holds them).
    std::vector<kit::Ref<RVSheetController>> ended;
};

// One field to fill before OK: the object name of a line edit, and the text that replaces what is
// in it.
struct Typing
{
    const char *field;
    const char *text;
};

} // namespace

// Runs all the sheets one after the other in the same document, noting the id that each one
// stored, and only then reopens the store once to check the saved values. The cases therefore also
// show that one sheet leaves nothing open that would disturb the next.
TEST_F(TransactionSheetsTest, EachSheetAndModeStoresItsSignsInOneUndoStep)
{
    struct Case
    {
        const char *name;
        // A function, not a finished sheet: each sheet has to open in its turn, after the one
        // before it has ended.
        std::function<RVSheetController *(TransactionSheetsTest &)> open;
        std::vector<Typing> typing;
        bool choosePortfolioOther; // the pop-up's other portfolio
        const char *undo;
        const char *title;
        const char *entity;
        // This and the next three are null where the entity has no such value or the case does not
        // check it. The saved value is then not compared.
        const char *amount; // stored "amount"
        const char *adjustment; // cost basis: stored "adjustment"
        const char *numerator; // splits
        const char *denominator;
        bool instrument;
        // The name, not the pointer, because it is compared after the reopen.
        const char *portfolio;
    };
    // Amounts are typed without a sign and the kind of sheet gives it: 500 is stored as 500 for a
    // deposit and as -500 for a withdrawal. An expense of 25 stores -25 as both amount and
    // adjustment, a return of capital 25 as both. The plain adjustment moves no cash, so its
    // amount is 0 and the typed -40 is kept as it is.
    const Case cases[] = {
        {"deposit",
         [](TransactionSheetsTest &t) {
             return RVDepositWithdrawalSheetController::runDepositSheetWithWindow(&t.window, t.main);
         },
         {{"amount", "500"}},
         false,
         "Transaction",
         "Deposit to Main",
         "CashTransaction",
         "500",
         nullptr,
         nullptr,
         nullptr,
         false,
         "Main"},
        {"withdrawal",
         [](TransactionSheetsTest &t) {
             return RVDepositWithdrawalSheetController::runWithdrawalSheetWithWindow(&t.window, t.main);
         },
         {{"amount", "500"}},
         false,
         "Transaction",
         "Withdrawal from Main",
         "CashTransaction",
         "-500",
         nullptr,
         nullptr,
         nullptr,
         false,
         "Main"},
        {"split, the offered 2 for 1",
         [](TransactionSheetsTest &t) {
             return RVStockSplitSheetController::runSheetWithWindow(&t.window, t.stock, t.main);
         },
         {},
         false,
         "Stock Split",
         "Stock Split: Apple Inc.",
         "SplitTransaction",
         nullptr,
         nullptr,
         "2",
         "1",
         true,
         "Main"},
        {"reverse split 1 for 10",
         [](TransactionSheetsTest &t) {
             return RVStockSplitSheetController::runSheetWithWindow(&t.window, t.stock, t.main);
         },
         {{"splitNumerator", "1"}, {"splitDenominator", "10"}},
         false,
         "Stock Split",
         "Stock Split: Apple Inc.",
         "SplitTransaction",
         nullptr,
         nullptr,
         "1",
         "10",
         true,
         "Main"},
        {"expense",
         [](TransactionSheetsTest &t) { return Cost::runExpenseSheetWithWindow(&t.window, t.stock, t.main); },
         {{"amount", "25"}},
         false,
         "Transaction",
         "Expense: Apple Inc.",
         "CostBasisAdjustingTransaction",
         "-25",
         "-25",
         nullptr,
         nullptr,
         true,
         "Main"},
        {"return of capital",
         [](TransactionSheetsTest &t) { return Cost::runReturnOfCapitalSheetWithWindow(&t.window, t.stock, t.main); },
         {{"amount", "25"}},
         false,
         "Transaction",
         "Return of Capital: Apple Inc.",
         "CostBasisAdjustingTransaction",
         "25",
         "25",
         nullptr,
         nullptr,
         true,
         "Main"},
        {"adjustment, negative",
         [](TransactionSheetsTest &t) {
             return Cost::runCostBasisAdjustmentSheetWithWindow(&t.window, t.stock, t.main);
         },
         {{"amount", "-40"}},
         false,
         "Transaction",
         "Cost Basis Adjustment: Apple Inc.",
         "CostBasisAdjustingTransaction",
         "0",
         "-40",
         nullptr,
         nullptr,
         true,
         "Main"},
        {"expense in the other portfolio",
         [](TransactionSheetsTest &t) { return Cost::runExpenseSheetWithWindow(&t.window, t.stock, t.main); },
         {{"amount", "3"}},
         true,
         "Transaction",
         "Expense: Apple Inc.",
         "CostBasisAdjustingTransaction",
         "-3",
         "-3",
         nullptr,
         nullptr,
         true,
         "Other"},
        {"income",
         [](TransactionSheetsTest &t) {
             return RVIncomeTransactionSheetController::runSheetWithWindow(&t.window, t.stock, t.main);
         },
         {{"amount", "12.5"}},
         false,
         "Income Transaction",
         "Apple Inc. - Income",
         "IncomeTransaction",
         "12.5",
         nullptr,
         nullptr,
         nullptr,
         true,
         "Main"},
        {"account income in the other portfolio",
         [](TransactionSheetsTest &t) {
             return RVIncomeTransactionSheetController::runSheetWithWindow(&t.window, t.main);
         },
         {{"amount", "7"}},
         true,
         "Income Transaction",
         "Account Income",
         "IncomeTransaction",
         "7",
         nullptr,
         nullptr,
         nullptr,
         false,
         "Other"},
    };
    // In step with the cases: ids[i] belongs to cases[i], which the loop after the reopen relies
    // on.
    std::vector<qint64> ids;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RVSheetController *sheet = c.open(*this);
        rvtest::runUntilIdle();
        ASSERT_TRUE(sheet);
        QWidget *w = sheet->window();
        ASSERT_TRUE(w && w->isVisible());
        EXPECT_EQ(w->windowTitle(), QString::fromUtf8(c.title));
        EXPECT_EQ(w->findChild<QLabel *>(QStringLiteral("title"))->text(), QString::fromUtf8(c.title));
        for (const Typing &typing : c.typing)
            type(*sheet, typing.field, typing.text);
        if (c.choosePortfolioOther) {
            ASSERT_TRUE(w->findChild<QWidget *>(QStringLiteral("portfolio")));
            // The two kinds of sheet with a portfolio pop-up each have their own portfolioMenu, so
            // the cast finds out which one is open. A case that sets the flag must use one of
            // these two.
            auto *menu = dynamic_cast<Cost *>(sheet)
                ? dynamic_cast<Cost *>(sheet)->portfolioMenu.get()
                : dynamic_cast<RVIncomeTransactionSheetController *>(sheet)->portfolioMenu.get();
            menu->setSelectedRepresentedObject(Value(other));
            // Lets the sheet take up the new choice before OK reads it.
            rvtest::runUntilIdle();
        }
        // Makes a file name of the case name: "split, the offered 2 for 1" becomes
        // "split-the-offered-2-for-1".
        screenshot(*sheet, QString::fromUtf8(c.name).replace(u' ', u'-').remove(u','));
        click(*sheet, "okButton");
        // An OK that was refused leaves the sheet up with an alert, whose text is then printed
        // with the failure.
        EXPECT_FALSE(w->isVisible()) << shownError(*sheet).toStdString();
        EXPECT_EQ(context->undoManager()->undoActionName(), QString::fromUtf8(c.undo));
        // At level 0 the sheet has closed its undo group. One left open would take in the changes
        // of the next sheet too.
        EXPECT_EQ(context->undoManager()->groupingLevel(), 0);
        // Read at once, as several cases store the same entity and a later one would then be the
        // newest.
        ids.push_back(newestId(c.entity));
    }
    // Each sheet is one undo step.
    const std::size_t incomes = all("IncomeTransaction").size();
    // The last case stored an account income, so one undo must take the two incomes down to one,
    // and remove it whole.
    context->undoManager()->undo();
    context->processPendingChanges();
    EXPECT_EQ(all("IncomeTransaction").size(), incomes - 1);
    // Brings the account income back, because the loop below expects the last id in the saved
    // store as well.
    context->undoManager()->redo();
    context->processPendingChanges();

    reopen();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        RVTransaction *stored = byId(c.entity, ids[i]);
        ASSERT_TRUE(stored);
        // Compared by name: main and other are pointers into the document that reopen() let go.
        EXPECT_EQ(stored->portfolio()->name(), QString::fromUtf8(c.portfolio));
        // Cash and account income must have no instrument; the other kinds must have one.
        EXPECT_EQ(stored->instrument() != nullptr, c.instrument);
        if (c.amount) {
            EXPECT_EQ(text(stored->amount()), c.amount);
        }
        if (c.adjustment) {
            EXPECT_EQ(text(dynamic_cast<RVCostBasisAdjustingTransaction *>(stored)->adjustment()), c.adjustment);
        }
        if (c.numerator) {
            auto *split = dynamic_cast<RVSplitTransaction *>(stored);
            EXPECT_EQ(text(split->numerator()), c.numerator);
            EXPECT_EQ(text(split->denominator()), c.denominator);
        }
        if (auto *income = dynamic_cast<RVIncomeTransaction *>(stored)) {
            // Dividends, though another category comes first by name.
            ASSERT_TRUE(income->incomeCategory());
            EXPECT_EQ(income->incomeCategory()->name(), QStringLiteral("Dividends"));
        }
    }
}

// Builds one transaction for each way the dispatch can go, opens each for editing and clicks OK
// without touching a field. The values must come through a full trip from store to field text and
// back, where a sign could be lost: -500 is shown as 500.00 and must be stored as -500 again.
TEST_F(TransactionSheetsTest, EditDispatchOpensEachKindsSheetAndOkUnchangedStoresTheSameValues)
{
    // Inserts a transaction directly, with no sheet involved, so the test decides exactly which
    // values the edit sheet finds. What belongs to one kind, such as the adjustment or the
    // instrument, is set by the caller.
    auto insert = [this](const char16_t *entity, const char *amount, int month) {
        kit::Ref<kit::ManagedObject> object = context->insertNewObject(entity);
        auto *transaction = dynamic_cast<RVTransaction *>(object.get());
        if (amount)
            transaction->setAmount(Decimal(QString::fromLatin1(amount)));
        transaction->setDate(at(month));
        transaction->setPortfolio(main);
        return transaction;
    };
    // Stays open over all the inserts below and is closed before the lots are derived, so that
    // they are derived from the finished set.
    RVTransactionEditScope setup(context, QString());
    // A hundred shares held since January, so that the cost-basis transactions of March and the
    // split of May have a position to act on.
    RVOpeningTransaction::openingTransactionWithPortfolio(main, stock, Decimal(100), Decimal(10), std::nullopt,
                                                          Decimal(0), at(1), false, nullptr, QString());
    RVTransaction *withdrawal = insert(u"CashTransaction", "-500", 2);
    // Zero has no sign to tell a deposit from a withdrawal, so this fixes which of the two sheets
    // opens for it.
    RVTransaction *zeroCash = insert(u"CashTransaction", "0", 2);
    RVTransaction *expense = insert(u"CostBasisAdjustingTransaction", "-25", 3);
    // Amount and adjustment are equal here, as the expense sheet stores them. The one below has
    // amount 0 and only an adjustment. Both are the same entity, and the different titles expected
    // show that these values choose the mode.
    dynamic_cast<RVCostBasisAdjustingTransaction *>(expense)->setAdjustment(Decimal(-25));
    dynamic_cast<RVInstrumentTransaction *>(expense)->setInstrument(stock);
    RVTransaction *adjustment = insert(u"CostBasisAdjustingTransaction", "0", 3);
    dynamic_cast<RVCostBasisAdjustingTransaction *>(adjustment)->setAdjustment(Decimal(-40));
    dynamic_cast<RVInstrumentTransaction *>(adjustment)->setInstrument(stock);
    // Neither an instrument nor a category is set. Without the instrument it has to open as
    // account income.
    RVTransaction *accountIncome = insert(u"IncomeTransaction", "7", 4);
    // The old shares come first in this call, then the new: 1 and 3 make a 3 for 1 split, shown
    // and stored as numerator 3 and denominator 1.
    RVTransaction *split =
        RVSplitTransaction::splitTransactionWithPortfolio(main, stock, Decimal(1), Decimal(3), at(5)).get();
    setup.close();
    // Derives the lots from the very beginning, as the transactions were put in behind the sheets'
    // backs.
    main->updateLotsForInstrument(stock, kit::Date::distantPast());
    context->processPendingChanges();
    rvtest::runUntilIdle();
    // From here on an undo name can only come from one of the edits below.
    context->undoManager()->removeAllActions();

    struct Case
    {
        const char *name;
        RVTransaction *transaction;
        const char *title;
        const char *field;
        // The field's text: positive for a withdrawal or an expense, whose sheet knows the sign,
        // but with its minus for the plain adjustment, where the sign carries the meaning.
        const char *shown;
        const char *amount;
        const char *undo;
    };
    // The two cash cases have to stay in front. They leave no undo step, so after any of the
    // others the manager would still give that one's name and not an empty one.
    const Case cases[] = {
        // Cash replays nothing: an unchanged cash transaction leaves nothing to undo.
        {"withdrawal", withdrawal, "Withdrawal from Main", "amount", "500.00", "-500", ""},
        {"zero cash edits as a withdrawal", zeroCash, "Withdrawal from Main", "amount", "0.00", "0", ""},
        {"expense", expense, "Expense: Apple Inc.", "amount", "25.00", "-25", "Transaction Edit"},
        {"adjustment", adjustment, "Cost Basis Adjustment: Apple Inc.", "amount", "-40.00", "0", "Transaction Edit"},
        // Without a category it takes the first, so something changes.
        {"account income", accountIncome, "Account Income", "amount", "7.00", "7", "Income Transaction Edit"},
        {"split", split, "Stock Split: Apple Inc.", "splitNumerator", "3", nullptr, "Stock Split Edit"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Asked before running, as a caller would to find out whether the transaction can be
        // edited in a sheet.
        ASSERT_TRUE(RVCanRunTransactionSheet(c.transaction));
        ASSERT_TRUE(RVRunTransactionSheetWithWindow(c.transaction, &window));
        rvtest::runUntilIdle();
        RVSheetController *sheet = shownSheet();
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->window()->windowTitle(), QString::fromUtf8(c.title));
        // An edit stays in its portfolio.
        EXPECT_FALSE(sheet->window()->findChild<QWidget *>(QStringLiteral("portfolio")));
        EXPECT_EQ(sheet->window()->findChild<QLineEdit *>(QString::fromLatin1(c.field))->text(),
                  QString::fromUtf8(c.shown));
        if (std::string(c.name) == "withdrawal")
            screenshot(*sheet, QStringLiteral("withdrawal-edit"));
        click(*sheet, "okButton");
        EXPECT_FALSE(sheet->window()->isVisible()) << shownError(*sheet).toStdString();
        EXPECT_EQ(context->undoManager()->undoActionName(), QString::fromUtf8(c.undo));
    }
    // Copies the ids while the transactions are still there; after the reopen their pointers are
    // of no use. The order counts, since the checks further down take the adjustment as stored[3]
    // and the account income as stored[4].
    const struct
    {
        const char *entity;
        qint64 id;
        const char *amount;
    } stored[] = {
        {"CashTransaction", withdrawal->id(), "-500"},
        {"CashTransaction", zeroCash->id(), "0"},
        {"CostBasisAdjustingTransaction", expense->id(), "-25"},
        {"CostBasisAdjustingTransaction", adjustment->id(), "0"},
        {"IncomeTransaction", accountIncome->id(), "7"},
    };
    reopen();
    for (const auto &expected : stored) {
        SCOPED_TRACE(expected.entity);
        RVTransaction *transaction = byId(expected.entity, expected.id);
        ASSERT_TRUE(transaction);
        EXPECT_EQ(text(transaction->amount()), expected.amount);
        EXPECT_EQ(transaction->portfolio()->name(), QStringLiteral("Main"));
    }
    // Amount 0 alone would also fit an adjustment that was lost, so the -40 is checked by itself.
    auto *adjusted =
        dynamic_cast<RVCostBasisAdjustingTransaction *>(byId("CostBasisAdjustingTransaction", stored[3].id));
    EXPECT_EQ(text(adjusted->adjustment()), "-40");
    auto *income = byId("IncomeTransaction", stored[4].id);
    // The edit must not have given the account income an instrument.
    EXPECT_FALSE(income->instrument());
    // Only one split was made, so the first one found is the right one.
    auto *splitAgain = dynamic_cast<RVSplitTransaction *>(all("SplitTransaction").front().get());
    EXPECT_EQ(text(splitAgain->numerator()), "3");
    EXPECT_EQ(text(splitAgain->denominator()), "1");
}

// A split multiplies just the shares bought before it, so moving its date past a buy changes what
// that buy is worth in shares now. The total held after each move shows whether the lots in
// between were derived again.
TEST_F(TransactionSheetsTest, MovingASplitReplaysTheLotsBetweenTheOldAndTheNewDate)
{
    RVOpeningTransaction::openingTransactionWithPortfolio(main, stock, Decimal(100), Decimal(10), std::nullopt,
                                                          Decimal(0), at(1), false, nullptr, QString());
    RVOpeningTransaction::openingTransactionWithPortfolio(main, stock, Decimal(100), Decimal(10), std::nullopt,
                                                          Decimal(0), at(5), false, nullptr, QString());
    // 2 for 1 in March, between the buys of January and May: 100 x 2 + 100 = 300.
    RVSplitTransaction *split =
        RVSplitTransaction::splitTransactionWithPortfolio(main, stock, Decimal(1), Decimal(2), at(3)).get();
    main->updateLotsForInstrument(stock, kit::Date::distantPast());
    context->processPendingChanges();
    context->undoManager()->removeAllActions();
    ASSERT_EQ(main->longQuantityForInstrument(stock, kit::Date::distantFuture()), Decimal(300));

    // March to June: both buys are split now; the May buy's lots must be derived again.
    // June back to March: the May buy is after the split again.
    const struct
    {
        int month;
        int quantity;
    } moves[] = {{6, 400}, {3, 300}, {12, 400}, {2, 300}};
    for (const auto &move : moves) {
        SCOPED_TRACE(move.month);
        RVStockSplitSheetController *sheet = RVStockSplitSheetController::runSheetWithWindow(&window, split);
        rvtest::runUntilIdle();
        ASSERT_TRUE(sheet);
        // Sets the bound value itself instead of typing, so the test does not depend on the format
        // of the date field.
        sheet->setValueForKey(Value(at(move.month)), u"date");
        click(*sheet, "okButton");
        EXPECT_EQ(main->longQuantityForInstrument(stock, kit::Date::distantFuture()), Decimal(move.quantity));
    }
    // The moved split and its lots must also be fit to save: reopen() fails the test if they are
    // not.
    reopen();
}

// Each case spoils one field of an otherwise complete sheet and clicks OK. The refusal has to be
// visible as an alert and a marked field, and must leave neither a transaction nor an undo step,
// not even an empty one.
TEST_F(TransactionSheetsTest, BadInputKeepsTheSheetOpenMarksTheFieldAndStoresNothing)
{
    struct Case
    {
        const char *name;
        std::function<RVSheetController *(TransactionSheetsTest &)> open;
        const char *field;
        const char *text;
    };
    // The openers are shared by several cases, and take the fixture as an argument so that they
    // fit the table's function type.
    auto deposit = [](TransactionSheetsTest &t) {
        return RVDepositWithdrawalSheetController::runDepositSheetWithWindow(&t.window, t.main);
    };
    auto split = [](TransactionSheetsTest &t) {
        return RVStockSplitSheetController::runSheetWithWindow(&t.window, t.stock, t.main);
    };
    auto expense = [](TransactionSheetsTest &t) { return Cost::runExpenseSheetWithWindow(&t.window, t.stock, t.main); };
    auto giveBack = [](TransactionSheetsTest &t) {
        return Cost::runReturnOfCapitalSheetWithWindow(&t.window, t.stock, t.main);
    };
    auto adjust = [](TransactionSheetsTest &t) {
        return Cost::runCostBasisAdjustmentSheetWithWindow(&t.window, t.stock, t.main);
    };
    auto income = [](TransactionSheetsTest &t) {
        return RVIncomeTransactionSheetController::runSheetWithWindow(&t.window, t.stock, t.main);
    };
    auto accountIncome = [](TransactionSheetsTest &t) {
        return RVIncomeTransactionSheetController::runSheetWithWindow(&t.window, t.main);
    };
    auto withdrawal = [](TransactionSheetsTest &t) {
        return RVDepositWithdrawalSheetController::runWithdrawalSheetWithWindow(&t.window, t.main);
    };
    // The split sheets open with 2 for 1, so a case spoils just the part it names: "0" as the
    // denominator asks for 2 for 0.
    const Case cases[] = {
        {"deposit without amount", deposit, "amount", ""},
        {"negative deposit", deposit, "amount", "-5"},
        {"deposit, not a number", deposit, "amount", "abc"},
        {"deposit without date", deposit, "date", ""},
        {"split with zero new shares", split, "splitNumerator", "0"},
        {"split with zero old shares", split, "splitDenominator", "0"},
        {"split with negative old shares", split, "splitDenominator", "-2"},
        {"split without ratio", split, "splitNumerator", ""},
        {"split without date", split, "date", ""},
        {"negative expense", expense, "amount", "-1"},
        {"negative return of capital", giveBack, "amount", "-1"},
        {"adjustment without amount", adjust, "amount", ""},
        {"income without amount", income, "amount", ""},
        {"income without date", income, "date", ""},
        // Income is money received, as a deposit is: the sheets refuse a negative amount alike.
        {"negative income", income, "amount", "-10"},
        {"negative account income", accountIncome, "amount", "-10"},
        {"negative withdrawal", withdrawal, "amount", "-5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RVSheetController *sheet = c.open(*this);
        rvtest::runUntilIdle();
        ASSERT_TRUE(sheet);
        // A good amount goes in first where there is such a field, so that a case about the date
        // fails for the date. A case about the amount simply types over the 10.
        if (sheet->window()->findChild<QLineEdit *>(QStringLiteral("amount")))
            type(*sheet, "amount", "10");
        type(*sheet, c.field, c.text);
        click(*sheet, "okButton");
        // Only an OK that was accepted may close the sheet.
        EXPECT_TRUE(sheet->window()->isVisible());
        EXPECT_FALSE(shownError(*sheet).isEmpty());
        EXPECT_TRUE(all("Transaction").empty());
        EXPECT_FALSE(context->undoManager()->canUndo());
        // The refused field is the one marked, unless the field itself refused the text.
        auto *field = sheet->window()->findChild<QLineEdit *>(QString::fromLatin1(c.field));
        EXPECT_TRUE(field->property("invalid").toBool() || std::string(c.text) == "abc");
        // The alerts go before Cancel is clicked, and Cancel then ends the sheet, so that the next
        // case finds neither an old error nor an old sheet.
        for (kit::Alert *alert : sheet->window()->findChildren<kit::Alert *>())
            alert->close();
        click(*sheet, "cancelButton");
    }
    // Looks at the file as well, in case something was kept there that the open document did not
    // show.
    reopen();
    EXPECT_TRUE(all("Transaction").empty());
}

// The cost-basis sheets say which way their figure moves the cost basis, under the field and to a
// screen reader; the adjustment's line gives the sign that the stored meaning keeps (negative raises).
TEST_F(TransactionSheetsTest, CostBasisSheetsSayWhichWayTheAmountGoes)
{
    // The last text differs in kind: the expense and return sheets take an amount whose direction
    // is fixed, while the adjustment's own sign decides.
    const struct
    {
        std::function<RVSheetController *(TransactionSheetsTest &)> open;
        const char *direction;
    } cases[] = {
        {[](TransactionSheetsTest &t) { return Cost::runExpenseSheetWithWindow(&t.window, t.stock, t.main); },
         "Raises the cost basis by this amount."},
        {[](TransactionSheetsTest &t) { return Cost::runReturnOfCapitalSheetWithWindow(&t.window, t.stock, t.main); },
         "Lowers the cost basis by this amount."},
        {[](TransactionSheetsTest &t) {
             return Cost::runCostBasisAdjustmentSheetWithWindow(&t.window, t.stock, t.main);
         },
         "A negative amount raises the cost basis; a positive amount lowers it."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.direction);
        RVSheetController *sheet = c.open(*this);
        rvtest::runUntilIdle();
        ASSERT_TRUE(sheet);
        auto *line = sheet->window()->findChild<QLabel *>(QStringLiteral("amountDirection"));
        ASSERT_TRUE(line);
        EXPECT_TRUE(line->isVisible());
        EXPECT_EQ(line->text(), QString::fromLatin1(c.direction));
        auto *field = sheet->window()->findChild<QLineEdit *>(QStringLiteral("amount"));
        ASSERT_TRUE(field);
        // A screen reader reads the field, not the label beneath it, so the field has to carry the
        // same sentence.
        EXPECT_EQ(field->accessibleDescription(), line->text());
        // The place in the table, from 0 to 2, numbers the pictures. It works because c is a
        // reference into the array and not a copy.
        screenshot(*sheet, QStringLiteral("cost-basis-sheet-%1").arg(int(&c - cases)));
        click(*sheet, "cancelButton");
    }
    EXPECT_TRUE(all("Transaction").empty());
}

// Starts with refused quantities, then transfers part of a long and of a short position, checks
// what was saved, and at last edits one of the transfers and undoes that. The second half works on
// the reopened store, so the stored transfer must be enough to find its way back to this sheet.
TEST_F(TransactionSheetsTest, TransferOutStoresItsSignsRefusesTooManyAndEditsInItsOwnSheet)
{
    RVOpeningTransaction::openingTransactionWithPortfolio(main, stock, Decimal(100), Decimal(10), std::nullopt,
                                                          Decimal(1), at(1), false, nullptr, QString());
    // A negative quantity opens a short position, so the stock is now held 100 long and 50 short
    // at the same time.
    RVOpeningTransaction::openingTransactionWithPortfolio(main, stock, Decimal(-50), Decimal(10), std::nullopt,
                                                          Decimal(1), at(1), false, nullptr, QString());
    main->updateLotsForInstrument(stock, kit::Date::distantPast());
    context->processPendingChanges();
    context->undoManager()->removeAllActions();

    // Refused: the sheet stays open and nothing is stored.
    const struct
    {
        const char *name;
        bool isShort;
        const char *quantity;
    } refused[] = {{"zero", false, "0"},
                   {"negative", false, "-5"},
                   {"empty", false, ""},
                   {"more than held", false, "101"},
                   {"more than held short", true, "51"}};
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        RVTransferOutSheetController *sheet =
            RVTransferOutSheetController::runTransferOutSheetWithWindow(&window, stock, main, c.isShort);
        rvtest::runUntilIdle();
        ASSERT_TRUE(sheet);
        type(*sheet, "quantity", c.quantity);
        click(*sheet, "okButton");
        EXPECT_TRUE(sheet->window()->isVisible());
        // The mark tells which field was at fault; the alert alone would not.
        EXPECT_TRUE(sheet->window()->findChild<QLineEdit *>(QStringLiteral("quantity"))->property("invalid").toBool());
        EXPECT_FALSE(context->undoManager()->canUndo());
        for (kit::Alert *alert : sheet->window()->findChildren<kit::Alert *>())
            alert->close();
        click(*sheet, "cancelButton");
    }
    EXPECT_TRUE(all("ClosingTransaction").empty());

    // The whole position is offered; 30 of it goes out, long and short.
    RVTransferOutSheetController *sheet =
        RVTransferOutSheetController::runTransferOutSheetWithWindow(&window, stock, main, false);
    rvtest::runUntilIdle();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->window()->windowTitle(), QStringLiteral("Transfer Out Apple Inc."));
    // The field opens with the whole long position, so OK without typing would transfer all of it.
    EXPECT_EQ(sheet->window()->findChild<QLineEdit *>(QStringLiteral("quantity"))->text(), QStringLiteral("100"));
    type(*sheet, "quantity", "30");
    screenshot(*sheet, QStringLiteral("transfer-out"));
    click(*sheet, "okButton");
    EXPECT_EQ(context->undoManager()->undoActionName(), QStringLiteral("Transfer Out Transaction"));
    // Taken before the short transfer is stored, which is the same entity and would then be the
    // newest.
    const qint64 longId = newestId("ClosingTransaction");
    sheet = RVTransferOutSheetController::runTransferOutSheetWithWindow(&window, stock, main, true);
    rvtest::runUntilIdle();
    EXPECT_EQ(sheet->window()->windowTitle(), QStringLiteral("Transfer Out Apple Inc. (Short)"));
    type(*sheet, "quantity", "30");
    click(*sheet, "okButton");
    const qint64 shortId = newestId("ClosingTransaction");
    // 100 - 30 = 70 long and 50 - 30 = 20 short. The short quantity is reported as a positive
    // number, though it was opened with -50.
    EXPECT_EQ(main->longQuantityForInstrument(stock, kit::Date::distantFuture()), Decimal(70));
    EXPECT_EQ(main->shortQuantityForInstrument(stock, kit::Date::distantFuture()), Decimal(20));

    reopen();
    // The old pointers belong to the closed document. main is set to null first, so that a
    // portfolio that is not found cannot be taken for the old one.
    main = nullptr;
    stock = dynamic_cast<RVManagedObject *>(all("Stock").front().get());
    for (const kit::Ref<kit::ManagedObject> &object : all("Portfolio"))
        if (object->valueForKey(u"name").toString() == QStringLiteral("Main"))
            main = dynamic_cast<RVPortfolio *>(object.get());
    // The stored sign is the change to the position: 30 leaving a long one is -30, 30 leaving a
    // short one is +30.
    for (const auto &[id, stored] : {std::pair{longId, "-30"}, std::pair{shortId, "30"}}) {
        SCOPED_TRACE(stored);
        auto *closing = dynamic_cast<RVClosingTransaction *>(byId("ClosingTransaction", id));
        ASSERT_TRUE(closing);
        EXPECT_EQ(text(closing->quantity()), stored);
        // No money changes hands, so price and commission are stored as 0 and not left empty:
        // text() would give "none" for a missing value.
        EXPECT_EQ(text(closing->pricePerShare()), "0");
        EXPECT_EQ(text(closing->commission()), "0");
        EXPECT_EQ(closing->costBasisMethod(), 0);
        // This is what tells the transfer from a sale, which is the same entity.
        EXPECT_TRUE(closing->isTransfer());
    }

    // Editing opens this sheet, never the sale's; the maximum counts the 30 this transfer took out.
    auto *transfer = dynamic_cast<RVClosingTransaction *>(byId("ClosingTransaction", longId));
    ASSERT_TRUE(RVCanRunTransactionSheet(transfer));
    ASSERT_TRUE(RVRunTransactionSheetWithWindow(transfer, &window));
    rvtest::runUntilIdle();
    auto *edit = dynamic_cast<RVTransferOutSheetController *>(shownSheet());
    ASSERT_TRUE(edit);
    EXPECT_FALSE(edit->isShort());
    // 70 are still held and this transfer took 30, so up to 100 can go out. Counting only the 70
    // would refuse an edit that is possible.
    EXPECT_EQ(edit->maxQuantity(), Decimal(100));
    EXPECT_EQ(edit->window()->findChild<QLineEdit *>(QStringLiteral("quantity"))->text(), QStringLiteral("30"));
    type(*edit, "quantity", "100");
    click(*edit, "okButton");
    EXPECT_FALSE(edit->window()->isVisible()) << shownError(*edit).toStdString();
    EXPECT_EQ(context->undoManager()->undoActionName(), QStringLiteral("Transfer Out Transaction Edit"));
    EXPECT_EQ(transfer->quantity(), Decimal(-100));
    // A missing quantity turns into -1 here, so it fails the check instead of passing for a
    // position of 0.
    EXPECT_EQ(main->longQuantityForInstrument(stock, kit::Date::distantFuture()).value_or(Decimal(-1)), Decimal(0));
    // One undo has to restore both the transaction and the lots that the edit derived from it: -30
    // again, and 70 held.
    context->undoManager()->undo();
    context->processPendingChanges();
    EXPECT_EQ(transfer->quantity(), Decimal(-30));
    EXPECT_EQ(main->longQuantityForInstrument(stock, kit::Date::distantFuture()), Decimal(70));
}

// After each edit the sheet derives lots again, and the test compares them with those from a
// replay of everything. There are no fixed figures to keep up: the full replay is the measure,
// whatever order it gives to transactions of the same moment.
TEST_F(TransactionSheetsTest, MovingAnEditedTransactionLeavesTheLotsAsAFullReplayWould)
{
    RVOpeningTransaction::openingTransactionWithPortfolio(main, stock, Decimal(100), Decimal(10), std::nullopt,
                                                          Decimal(0), at(1), false, nullptr, QString());
    // A price other than the first buy's, so that a mix-up of the two lots shows in the cost basis
    // and not just in the quantity.
    RVOpeningTransaction::openingTransactionWithPortfolio(main, stock, Decimal(100), Decimal(20), std::nullopt,
                                                          Decimal(0), at(5), false, nullptr, QString());
    RVTransaction *split =
        RVSplitTransaction::splitTransactionWithPortfolio(main, stock, Decimal(1), Decimal(2), at(3)).get();
    kit::Ref<kit::ManagedObject> object = context->insertNewObject(u"CostBasisAdjustingTransaction");
    auto *giveBack = dynamic_cast<RVCostBasisAdjustingTransaction *>(object.get());
    // Amount and adjustment are both set, and both positive, as the return of capital sheet stores
    // them.
    giveBack->setAmount(Decimal(150));
    giveBack->setAdjustment(Decimal(150));
    giveBack->setDate(at(2));
    giveBack->setInstrument(stock);
    object = context->insertNewObject(u"IncomeTransaction");
    auto *income = dynamic_cast<RVIncomeTransaction *>(object.get());
    income->setAmount(Decimal(9));
    income->setDate(at(4));
    income->setInstrument(stock);
    {
        // The portfolio is set last, when date, amount and instrument are in place, and inside an
        // edit scope that ends with this block, before the lots are derived.
        RVTransactionEditScope scope(context, QString());
        giveBack->setPortfolio(main);
        income->setPortfolio(main);
    }
    main->updateLotsForInstrument(stock, kit::Date::distantPast());
    context->processPendingChanges();
    context->undoManager()->removeAllActions();

    // What the open lots hold: quantity and cost basis.
    auto lots = [this] {
        Decimal quantity(0), basis(0);
        for (const kit::Ref<RVLot> &lot :
             main->openLotsForInstrumentAtDate(stock, kit::Date::distantFuture()).value_or(RVPortfolio::LotSet()))
            quantity = quantity + lot->quantity(), basis = basis + lot->costBasis();
        return quantity.toString() + u' ' + basis.toString();
    };
    // The moves build on each other. "Split earlier" puts the split on the same moment as the
    // return of capital, and the two moves to January land on the moment of the first buy, where
    // the order of replay matters.
    const struct
    {
        const char *name;
        RVTransaction *transaction;
        int month;
    } moves[] = {
        {"split later", split, 6},
        {"split earlier", split, 2},
        {"return of capital later", giveBack, 7},
        {"return of capital earlier", giveBack, 1},
        {"income later", income, 8},
        {"income earlier", income, 1},
    };
    for (const auto &move : moves) {
        SCOPED_TRACE(move.name);
        ASSERT_TRUE(RVRunTransactionSheetWithWindow(move.transaction, &window));
        rvtest::runUntilIdle();
        RVSheetController *sheet = shownSheet();
        ASSERT_TRUE(sheet);
        sheet->setValueForKey(Value(at(move.month)), u"date");
        click(*sheet, "okButton");
        // Without this a sheet that ignored the new date would pass, as its lots would still agree
        // with the replay.
        EXPECT_EQ(move.transaction->date(), at(move.month));
        // Read before the full replay, which would put right whatever the sheet had left behind.
        const QString afterSheet = lots();
        // Also the starting point of the next move: that begins from fully derived lots.
        main->updateLotsForInstrument(stock, kit::Date::distantPast());
        EXPECT_EQ(afterSheet.toStdString(), lots().toStdString());
    }
}

// A sheet's window and controller end once the sheet has: the window's bound controls hold the
// controller, which must not keep the two alive after OK or Cancel. Each sheet, many times over.
TEST_F(TransactionSheetsTest, EachSheetLeavesNoControllerAndNoWindowBehind)
{
    // A position to sell and to transfer out.
    RVOpeningTransaction::openingTransactionWithPortfolio(main, stock, Decimal(100), Decimal(10), std::nullopt,
                                                          Decimal(0), at(1), false, nullptr, QString());
    // Without lots there would be nothing for the sell and transfer sheets to offer.
    main->updateLotsForInstrument(stock, kit::Date::distantPast());
    context->processPendingChanges();
    rvtest::runUntilIdle();
    struct Case
    {
        const char *name;
        std::function<RVSheetController *(TransactionSheetsTest &)> open;
        std::vector<Typing> typing; // what OK needs
        bool cancelOnly; // a sheet of more than one page
    };
    // One entry for each sheet class and not for each of its modes, as the controller and the
    // window are what is looked for afterwards.
    const Case cases[] = {
        {"buy",
         [](TransactionSheetsTest &t) {
             return RVOpeningTransactionSheetController::runBuySheetWithWindow(&t.window, t.stock, t.main);
         },
         {{"quantity", "1"}, {"pricePerShare", "10"}},
         false},
        {"sell",
         [](TransactionSheetsTest &t) {
             return RVClosingTransactionSheetController::runSellSheetWithWindow(&t.window, t.stock, t.main);
         },
         {},
         true},
        {"transfer out",
         [](TransactionSheetsTest &t) {
             return RVTransferOutSheetController::runTransferOutSheetWithWindow(&t.window, t.stock, t.main, false);
         },
         {{"quantity", "1"}},
         false},
        {"deposit",
         [](TransactionSheetsTest &t) {
             return RVDepositWithdrawalSheetController::runDepositSheetWithWindow(&t.window, t.main);
         },
         {{"amount", "5"}},
         false},
        {"split",
         [](TransactionSheetsTest &t) {
             return RVStockSplitSheetController::runSheetWithWindow(&t.window, t.stock, t.main);
         },
         {},
         false},
        {"expense",
         [](TransactionSheetsTest &t) { return Cost::runExpenseSheetWithWindow(&t.window, t.stock, t.main); },
         {{"amount", "1"}},
         false},
        {"income",
         [](TransactionSheetsTest &t) {
             return RVIncomeTransactionSheetController::runSheetWithWindow(&t.window, t.stock, t.main);
         },
         {{"amount", "1"}},
         false},
        {"new portfolio",
         [](TransactionSheetsTest &t) {
             return RVNewPortfolioSheetController::runSheetWithWindow(&t.window, [](const kit::Dictionary &) {});
         },
         {},
         false},
    };
    // Has to come before the count below starts, or things still being cleared up from the setup
    // could mix with it.
    rvtest::runUntilIdle();
    // What is left of the runs: the windows and widgets made since.
    const rvtest::WidgetsMadeSince made;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Runs 0, 2 and 4 end with OK, 1, 3 and 5 with Cancel, except where a case allows Cancel
        // alone.
        for (int run = 0; run < 6; ++run) {
            // A weak reference, so the test itself does not keep the controller alive. It is
            // declared outside the block because it is asked again after the raw pointer has gone
            // out of scope.
            kit::WeakRef<RVSheetController> controller;
            {
                RVSheetController *sheet = c.open(*this);
                ASSERT_TRUE(sheet);
                controller = sheet;
                ASSERT_TRUE(sheet->window()->isVisible());
                // Half the runs end with OK, half with Cancel; the fixture's helpers are not used, as
                // they keep the sheets for a later look.
                const bool ok = run % 2 == 0 && !c.cancelOnly;
                if (ok)
                    for (const Typing &typing : c.typing) {
                        auto *edit = sheet->window()->findChild<QLineEdit *>(QString::fromLatin1(typing.field));
                        ASSERT_TRUE(edit) << typing.field;
                        edit->setFocus();
                        // The first key replaces the selected text. There is no separate delete as
                        // in type(), since no case here types an empty text.
                        edit->selectAll();
                        QTest::keyClicks(edit, QString::fromUtf8(typing.text));
                        QTest::keyClick(edit, Qt::Key_Tab);
                    }
                auto *button = sheet->window()->findChild<QPushButton *>(ok ? QStringLiteral("okButton")
                                                                            : QStringLiteral("cancelButton"));
                ASSERT_TRUE(button);
                QTest::mouseClick(button, Qt::LeftButton);
                rvtest::runUntilIdle();
                // At this point the controller may be gone or still on its way out; it just must
                // not be running its sheet any more, which would mean that the click was refused.
                ASSERT_FALSE(controller.lock() && controller.lock()->isSheetRunning()) << "run " << run;
            }
            // A second turn for whatever the first one put off, such as a window that is deleted
            // later. After it there is no excuse left for a survivor.
            rvtest::runUntilIdle();
            EXPECT_FALSE(controller.lock()) << "run " << run;
            // Checked after every run and not once at the end, so a failure names the sheet and
            // tells by the run whether OK or Cancel left something behind.
            EXPECT_EQ(made.windows(), 0) << "run " << run;
            EXPECT_EQ(made.widgets(), 0) << "run " << run;
        }
    }
}
