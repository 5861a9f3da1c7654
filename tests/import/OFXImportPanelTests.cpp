// The OFX import panel, driven as a person would: a parent window, the panel over a statement file,
// real clicks and keys, then the model.

#include "ImportTestSupport.h"

#include "EventLoopHelpers.h"
#include "WidgetsMadeSince.h"
#include "ItemModelTester.h"

#include "import/RVImportInterface.h"
#include "import/RVOFXImportPanelController.h"

#include "gui/RVFormatterController.h"
#include "model/ManagedObjectContextExtensions.h"
#include "model/RVDocument.h"
#include "model/RVPortfolio.h"
#include "model/RVTransactions.h"

#include "kit/UndoManager.h"
#include "kit/ui/Alert.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <map>

using namespace RVImportRecordKeys;
using namespace importtest;

namespace {

// Drives the OFX import panel through its own widgets over a real document kept in a temporary
// directory. A test makes its portfolios, writes or picks a statement file, and passes it to
// open(), which runs the event loop until the reading ends. It then finds the table and controls
// by object name, clicks Import or Cancel, and checks what the managed object context holds. The
// helpers share the document, its context and the parent window, which SetUp must have filled
// first. Panels close and are let go inside the event loop, so the loop has to run after a click
// before the outcome is checked.
class PanelTest : public ::testing::Test
{
protected:
    // The document is made before the first assertion, so TearDown, which googletest runs even
    // after a fatal failure here, has one to save.
    void SetUp() override
    {
        registerImportInterface();
        document = kit::make<RVDocument>();
        RVError error;
        ASSERT_TRUE(document->openAtPath(dir.filePath(QStringLiteral("Ruvello.rvdb")), &error))
            << error.localizedDescription().toStdString();
        // A plain pointer that the fixture does not own; the document held beside it has to
        // outlive each use of it.
        context = document->managedObjectContext();
        window.setObjectName(QStringLiteral("mainWindow"));
        window.resize(900, 600);
        window.show();
        // Clicks, key focus and the isVisible() checks need a parent that is really on the screen,
        // so no test starts before the window is exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // A test that stops at a failed ASSERT can leave its panel or alert open. What is still
    // visible is closed here, except the parent window, which is a member and goes with the
    // fixture.
    void TearDown() override
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w != &window && w->isVisible())
                w->close();
        // Lets the closings finish while the document and the parent window still exist, and
        // before the document is saved.
        rvtest::runUntilIdle();
        document->saveDocument(nullptr);
    }

    // Gives back a plain pointer, so the caller owns nothing.
    RVPortfolio *portfolio(const QString &name, const QString &currency = QStringLiteral("USD"))
    {
        RVPortfolio *p = RVPortfolio::portfolioWithCurrency(currency, name, context).get();
        context->processPendingChanges();
        // Its own event, as when a person made it: its own undo step.
        rvtest::runUntilIdle();
        return p;
    }

    // The file is flushed and closed when the local QFile goes at the return, so the contents are
    // on disk before a caller reads the path. Writing again under the same name replaces the
    // earlier file, which is why tests with several files pass names of their own.
    QString write(const QByteArray &contents, const QString &name = QStringLiteral("statement.ofx"))
    {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
        return file.fileName();
    }

    // The panel for the file once read, or null when the reading closed it (its alert on the window).
    RVOFXImportPanelController *open(const QString &path, RVPortfolio *selected = nullptr)
    {
        // The reading may close the panel while the loop below runs. This reference keeps the
        // controller alive, so isReading() and window() can still be asked afterwards.
        kit::Ref<RVOFXImportPanelController> controller(
            RVOFXImportPanelController::runImportPanelWithPath(path, &window, document.get(), selected));
        if (!controller)
            return nullptr;
        // Attached while the rows are still to come, so the testers also see the model being
        // filled.
        watchTables(controller->panel());
        EXPECT_TRUE(rvtest::waitUntil([&] { return !controller->isReading(); }));
        // A reading that found nothing to show leaves either no window or a hidden one; both count
        // as closed.
        if (QWidget *panel = controller->window(); !panel || !panel->isVisible()) {
            // Dropped before the loop runs, or this reference would itself keep the closed
            // controller from going.
            controller = nullptr;
            rvtest::runUntilIdle();
            return nullptr;
        }
        // The local reference ends here. From now on the open panel, whose bound controls hold the
        // controller, keeps it alive, so the pointer is good only until the panel goes.
        return controller.get();
    }
    // Watches the item models of the panel's tables from now on.
    void watchTables(QWidget *panel)
    {
        // Takes the tables that exist at this moment, one tester for each. The testers stay in the
        // fixture until the test is over, beyond the life of a panel that closes earlier.
        if (panel)
            for (QTableView *table : panel->findChildren<QTableView *>())
                testers.push_back(std::make_unique<rvtest::ItemModelTester>(table->model()));
    }

    // Passes null on, so the result of open() can be handed in before it is checked.
    QDialog *panelOf(RVOFXImportPanelController *controller) { return controller ? controller->panel() : nullptr; }

    // Matches both the class and the object name. The ASSERT macros cannot be used in a function
    // that returns a value, so a miss is recorded as a failure under its name and null is still
    // returned.
    template <typename T>
    T *find(QWidget *panel, const char *name)
    {
        T *w = panel->findChild<T *>(QString::fromLatin1(name));
        EXPECT_TRUE(w) << name;
        return w;
    }

    // Null when no alert hangs on the parent window. An alert that has been answered is still
    // found until it is deleted, so the tests delete one before they look for the next.
    kit::Alert *alert() { return window.findChild<kit::Alert *>(QStringLiteral("OFXImportAlert")); }

    // The default predicate sets no condition, so the whole entity is asked for. A fetch that
    // fails gives an empty list, just as an entity without objects does.
    std::vector<kit::Ref<kit::ManagedObject>> all(const char *entity)
    {
        std::optional<RVManagedObjectList> found =
            fetchEntityWithName(context, QString::fromLatin1(entity), kit::Predicate(), nullptr);
        return found ? *found : RVManagedObjectList();
    }

    // The row that shows the record (the file's n-th kept transaction).
    static int rowOf(RVOFXImportPanelController *controller, std::size_t record)
    {
        // The order holds a record index for each row, and this looks it up the other way round.
        // With an order of {2, 0, 1}, record 0 is in row 1. A record that is not listed fails the
        // check and gives the number of rows, one past the last.
        const std::vector<std::size_t> &order = controller->displayOrder();
        const auto at = std::find(order.begin(), order.end(), record);
        EXPECT_NE(at, order.end());
        return static_cast<int>(at - order.begin());
    }

    QString cell(QTableView *table, int row, int column)
    {
        // Compares the display text a person would read, not the value behind it.
        return table->model()->index(row, column).data().toString();
    }
    // Money as the tables show it: the shared amount formatter's text of the figure.
    static QString money(const char *figure)
    {
        // The figure goes from text straight to Decimal, so no binary rounding gets in. The
        // expected text follows the formatter's settings, and a figure it cannot format becomes an
        // empty string.
        return RVFormatterController::sharedInstance()
            .amountFormatter()
            ->stringForObjectValue(kit::Value(kit::Decimal(QString::fromLatin1(figure))))
            .value_or(QString());
    }

    // The loop runs after the click, and the import and the closing of the panel happen in it.
    // Treat the panel, its table and its controller as gone once this returns, unless a QPointer
    // or a weak reference says otherwise.
    void clickImport(QDialog *panel)
    {
        auto *button = find<QPushButton>(panel, "importButton");
        // A disabled button would swallow the click and the test would fail later for no clear
        // reason. The assertion leaves only this helper, so the calling test still goes on.
        ASSERT_TRUE(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        rvtest::runUntilIdle();
    }

    // Declared first, so the zone is set before the document exists and is restored last. The zone
    // lies west of UTC: midnight UTC on 20 July 2012 is 17:00 on the 19th there, so a statement
    // date taken through UTC would show as the day before.
    rvtest::ScopedTimeZone tz{"America/Los_Angeles"};
    // Declared before the document, so the directory with the database file is removed only after
    // the document has been released.
    QTemporaryDir dir;
    kit::Ref<RVDocument> document;
    kit::ManagedObjectContext *context = nullptr;
    QWidget window;
    // Declared last and so destroyed first, while the parent window and the document still exist.
    std::vector<std::unique_ptr<rvtest::ItemModelTester>> testers;
};

// Columns of the record list.
enum {
    // The values count up from 0 and are used directly as column indexes of the results model, so
    // their order must stay that of the panel. This first column is read through its check state,
    // not its text.
    ImportColumn,
    DateColumn,
    TypeColumn,
    SecurityColumn,
    QuantityColumn,
    PriceColumn,
    CommissionColumn,
    AmountColumn
};

// Follows one statement all the way: the rows shown, the form's defaults, the objects stored, and
// then one undo and one redo that have to cover the whole import.
TEST_F(PanelTest, FidelityIntoANewPortfolioThenUndoAndRedo)
{
    // Ends the test here when the shared sample files are not available, before anything is made.
    RVTEST_SKIP_WITHOUT_SHARED_DATA();
    // Made out of alphabetical order and with one CAD portfolio among them. For this USD statement
    // the chooser must then hold three entries: the new portfolio at 0, Alpha at 1 and Zeta at 2.
    portfolio(QStringLiteral("Zeta"));
    portfolio(QStringLiteral("Alpha"));
    portfolio(QStringLiteral("Loonie"), QStringLiteral("CAD"));
    RVOFXImportPanelController *controller = open(sharedOFX(QStringLiteral("sgml/ofxparse__fidelity.ofx")));
    ASSERT_TRUE(controller);
    // A QPointer turns null when the dialog is deleted, so the test can ask later whether the
    // panel has gone.
    QPointer<QDialog> panel = panelOf(controller);
    ASSERT_TRUE(panel->isVisible());

    auto *table = find<QTableView>(panel, "results");
    ASSERT_EQ(table->model()->rowCount(), 17);
    // The file's first transaction, wherever the date order shows it.
    const int first = rowOf(controller, 0);
    EXPECT_EQ(cell(table, first, TypeColumn), QStringLiteral("Buy"));
    EXPECT_EQ(cell(table, first, QuantityColumn), QStringLiteral("100"));
    EXPECT_EQ(cell(table, first, PriceColumn), QStringLiteral("25.635"));
    EXPECT_EQ(cell(table, first, CommissionColumn), money("7.95"));
    // The commission is added to the cost of a buy, and money going out is negative: 100 × 25.635
    // = 2563.50, plus 7.95 gives 2571.45.
    EXPECT_EQ(cell(table, first, AmountColumn), money("-2571.45"));
    EXPECT_EQ(cell(table, first, SecurityColumn), QStringLiteral("INTC"));
    // The expected text is built with the current locale, so the check holds whatever date format
    // the machine uses.
    EXPECT_EQ(cell(table, first, DateColumn), QLocale().toString(QDate(2012, 7, 20), QLocale::ShortFormat));
    for (int row = 0; row < 17; ++row) {
        // A new portfolio holds nothing the file could repeat, so no record arrives unticked.
        EXPECT_EQ(table->model()->index(row, ImportColumn).data(Qt::CheckStateRole).toInt(), Qt::Checked);
        // The type already says which way the units went, so the quantity of a sale is shown
        // without its minus sign.
        if (cell(table, row, TypeColumn) == QLatin1String("Sell")) {
            EXPECT_FALSE(cell(table, row, QuantityColumn).startsWith(u'-'));
        }
    }
    EXPECT_TRUE(find<QLabel>(panel, "droppedLabel")->isHidden());

    auto *portfolios = find<QComboBox>(panel, "selectedPortfolioIndex");
    ASSERT_EQ(portfolios->count(), 3);
    EXPECT_EQ(portfolios->itemText(1), QStringLiteral("Alpha"));
    EXPECT_EQ(portfolios->itemText(2), QStringLiteral("Zeta"));
    // No portfolio was passed to open(), so the chooser stands on the new portfolio and the name
    // field below it supplies the name.
    EXPECT_EQ(portfolios->currentIndex(), 0);
    EXPECT_EQ(find<QLineEdit>(panel, "newPortfolioName")->text(), QStringLiteral("Imported Portfolio"));

    const QPointer<QDialog> importedPanel = panel;
    clickImport(panel);
    // The panel is gone once the import is over.
    EXPECT_FALSE(importedPanel);

    // The three portfolios made at the start are still there, so the imported one is picked out by
    // its name.
    std::vector<RVPortfolio *> imported;
    for (const auto &object : all("Portfolio"))
        if (object->value(u"name").toString() == QLatin1String("Imported Portfolio"))
            imported.push_back(dynamic_cast<RVPortfolio *>(object.get()));
    ASSERT_EQ(imported.size(), 1u);
    EXPECT_EQ(imported[0]->currency(), QStringLiteral("USD"));
    EXPECT_EQ(imported[0]->transactions().size(), 17u);
    // The 17 transactions share their securities: each is made once and then used again.
    EXPECT_EQ(all("Instrument").size(), 6u);
    // 78462F103 appears only in incomes: it is made in the statement's currency.
    const auto spy =
        fetchEntityWithName(context, QStringLiteral("Instrument"),
                            kit::Predicate::predicateWithFormat("isin == %@", {kit::Value("US78462F1030")}), nullptr);
    ASSERT_TRUE(spy && spy->size() == 1u);
    EXPECT_EQ(spy->front()->value(u"currency").toString(), QStringLiteral("USD"));
    EXPECT_EQ(all("IncomeCategory").size(), 1u);

    // The portfolios made earlier each ended their own event, so they are separate undo steps. The
    // step on top has to be the import alone.
    kit::UndoManager *undo = context->undoManager();
    EXPECT_EQ(undo->undoActionName(), QStringLiteral("Transaction Import"));
    // One undo takes back the transactions, the instruments and the portfolio made for them, which
    // leaves the three earlier portfolios of the four.
    undo->undo();
    // The changes made by the undo are processed before the context is fetched from again.
    context->processPendingChanges();
    EXPECT_TRUE(all("Transaction").empty());
    EXPECT_TRUE(all("Instrument").empty());
    EXPECT_EQ(all("Portfolio").size(), 3u);
    undo->redo();
    context->processPendingChanges();
    EXPECT_EQ(all("Transaction").size(), 17u);
    EXPECT_EQ(all("Portfolio").size(), 4u);
}

// Imports a statement with one record left out, then opens it again over the same portfolio.
// Records already booked arrive unticked, the missing one ticked, and the boxes follow the
// portfolio chosen.
TEST_F(PanelTest, TheSameFileTwiceIntoTheSamePortfolioArrivesWithEveryBoxOff)
{
    RVTEST_SKIP_WITHOUT_SHARED_DATA();
    RVPortfolio *main = portfolio(QStringLiteral("Main"));
    const QString path = sharedOFX(QStringLiteral("sgml/ofxparse__fidelity.ofx"));
    RVOFXImportPanelController *first = open(path, main);
    ASSERT_TRUE(first);
    // Entry 0 is the new portfolio, so Main, the only other one, stands at 1.
    EXPECT_EQ(find<QComboBox>(panelOf(first), "selectedPortfolioIndex")->currentIndex(), 1);
    // One box unticked with a click: that record stays out.
    auto *table = find<QTableView>(panelOf(first), "results");
    // visualRect() answers in viewport coordinates. A point 10 pixels in from the left edge and
    // halfway down the cell falls on the check box.
    const QRect box = table->visualRect(table->model()->index(0, ImportColumn));
    // An item view takes its mouse events on the viewport; a click sent to the table itself would
    // not reach the cell.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, QPoint(box.left() + 10, box.center().y()));
    EXPECT_EQ(table->model()->index(0, ImportColumn).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    clickImport(panelOf(first));
    // 17 records less the one unticked.
    EXPECT_EQ(main->transactions().size(), 16u);

    RVOFXImportPanelController *second = open(path, main);
    ASSERT_TRUE(second);
    // The earlier table went with the first panel, so the pointer has to be fetched again before
    // it is used.
    table = find<QTableView>(panelOf(second), "results");
    // The same file gives the same order, so row 0 is again the record left out before. It is the
    // only one Main does not hold yet, and so the only one ticked.
    for (int row = 0; row < 17; ++row)
        EXPECT_EQ(table->model()->index(row, ImportColumn).data(Qt::CheckStateRole).toInt(),
                  row == 0 ? Qt::Checked : Qt::Unchecked)
            << row;
    // Choosing "New Portfolio" turns them all on again.
    auto *portfolios = find<QComboBox>(panelOf(second), "selectedPortfolioIndex");
    // The arrow keys need the focus. Up moves the choice from Main at 1 to the new portfolio at 0,
    // for which portfolio() returns null.
    portfolios->setFocus();
    QTest::keyClick(portfolios, Qt::Key_Up);
    EXPECT_EQ(second->portfolio(), nullptr);
    // Row 5 was unticked as already booked in Main, but a new portfolio does not hold it.
    EXPECT_EQ(table->model()->index(5, ImportColumn).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    // Back on Main, importing adds only the record left out before.
    QTest::keyClick(portfolios, Qt::Key_Down);
    EXPECT_EQ(second->portfolio(), main);
    clickImport(panelOf(second));
    // 16 booked before and the one left out make 17. The instruments stay at 6, as the added
    // record uses one that is already there.
    EXPECT_EQ(main->transactions().size(), 17u);
    EXPECT_EQ(all("Instrument").size(), 6u);
}

// With no portfolio chosen, the name is what makes an import possible. The test empties it, tries
// Return, types a new one and tries Return again.
TEST_F(PanelTest, AnEmptyNameWithoutPortfolioDisablesImport)
{
    RVTEST_SKIP_WITHOUT_SHARED_DATA();
    // The document has no portfolio, so the new one is the only choice and its name field decides
    // whether Import is on.
    RVOFXImportPanelController *controller = open(sharedOFX(QStringLiteral("sgml/ofxparse__investment_401k.ofx")));
    ASSERT_TRUE(controller);
    QPointer<QDialog> panel = panelOf(controller);
    auto *name = find<QLineEdit>(panel, "newPortfolioName");
    auto *import = find<QPushButton>(panel, "importButton");
    EXPECT_TRUE(import->isEnabled());
    name->setFocus();
    name->selectAll();
    // With the whole text selected, one Backspace empties the field.
    QTest::keyClick(name, Qt::Key_Backspace);
    EXPECT_FALSE(controller->canImport());
    EXPECT_FALSE(import->isEnabled());
    // Return does nothing while Import is off ...
    QTest::keyClick(name, Qt::Key_Return);
    rvtest::runUntilIdle();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(all("Portfolio").empty());
    QTest::keyClicks(name, QStringLiteral("Retirement"));
    EXPECT_TRUE(import->isEnabled());
    // ... and imports once a name is there.
    const QPointer<QDialog> importedPanel = panel;
    QTest::keyClick(name, Qt::Key_Return);
    rvtest::runUntilIdle();
    EXPECT_FALSE(importedPanel);
    const auto portfolios = all("Portfolio");
    ASSERT_EQ(portfolios.size(), 1u);
    EXPECT_EQ(portfolios[0]->value(u"name").toString(), QStringLiteral("Retirement"));
    // Collected and sorted, so the comparison does not depend on the order in which the portfolio
    // returns its transactions.
    std::vector<QString> codes;
    for (RVTransaction *t : dynamic_cast<RVPortfolio *>(portfolios[0].get())->transactions())
        codes.push_back(t->typeCode());
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(
        codes,
        (std::vector<QString>{QStringLiteral("BUY"), QStringLiteral("TRANSFER-IN"), QStringLiteral("TRANSFER-OUT")}));
}

// The statement's money as the tables show it, rounded once (5 × 16.467951643 = 82.339758215 shows
// as 82.34, a commission of 1.005 as 1.01); the booked trade keeps the exact figures.
TEST_F(PanelTest, MoneyShowsAsAnAmountAndIsBookedExact)
{
    // The buy has a price with nine decimals and the sale a commission that lies exactly between
    // two cents, so rounding at the wrong step would show in the figures below.
    RVPortfolio *usd = portfolio(QStringLiteral("Dollars"));
    const QString path = write(statement("<BUYSTOCK><INVBUY><INVTRAN><FITID>1<DTTRADE>20240115</INVTRAN>"
                                         "<SECID><UNIQUEID>136069101<UNIQUEIDTYPE>CUSIP</SECID><UNITS>5"
                                         "<UNITPRICE>16.467951643<COMMISSION>0</INVBUY><BUYTYPE>BUY</BUYSTOCK>"
                                         "<SELLSTOCK><INVSELL><INVTRAN><FITID>2<DTTRADE>20240116</INVTRAN>"
                                         "<SECID><UNIQUEID>136069101<UNIQUEIDTYPE>CUSIP</SECID><UNITS>-5<UNITPRICE>20"
                                         "<COMMISSION>1.005</INVSELL><SELLTYPE>SELL</SELLSTOCK>",
                                         stockInfo("136069101", "CM", "CIBC")));
    RVOFXImportPanelController *controller = open(path, usd);
    ASSERT_TRUE(controller);
    QDialog *panel = panelOf(controller);
    auto *table = find<QTableView>(panel, "results");
    ASSERT_EQ(table->model()->rowCount(), 2);
    // The newest first: the sale of the 16th, then the buy of the 15th.
    EXPECT_EQ(cell(table, 1, AmountColumn), QStringLiteral("-82.34"));
    // A price keeps all its decimals; only money is rounded to cents. The expected money is
    // written out here instead of taken from money(), because the rounding itself is under test.
    EXPECT_EQ(cell(table, 1, PriceColumn), QStringLiteral("16.467951643"));
    // Shown as 1.01 but not used as 1.01: taking the rounded commission from 100 would give 98.99,
    // while the exact 98.995 rounds to the 99.00 checked next.
    EXPECT_EQ(cell(table, 0, CommissionColumn), QStringLiteral("1.01"));
    EXPECT_EQ(cell(table, 0, AmountColumn), QStringLiteral("99.00")); // 100 − 1.005 = 98.995
    clickImport(panel);
    // Keyed by the bank's transaction id, so the order of transactions() does not matter.
    std::map<QString, RVTradeTransaction *> trades;
    for (RVTransaction *t : usd->transactions())
        if (auto *trade = dynamic_cast<RVTradeTransaction *>(t))
            trades[trade->fitid()] = trade;
    // Must hold before the look-ups below: operator[] on a missing key would insert a null
    // pointer, and that would then be used.
    ASSERT_EQ(trades.size(), 2u);
    EXPECT_EQ(trades[QStringLiteral("1")]->pricePerShare(), kit::Decimal(QStringLiteral("16.467951643")));
    EXPECT_EQ(trades[QStringLiteral("2")]->commission(), kit::Decimal(QStringLiteral("1.005")));
}

// The currency of the statement decides which portfolios are offered and which currency a new
// portfolio gets, even when the caller passes a portfolio in another currency.
TEST_F(PanelTest, AStatementInCADOffersOnlyCADPortfoliosAndPreselectsNone)
{
    RVPortfolio *usd = portfolio(QStringLiteral("Dollars"));
    portfolio(QStringLiteral("Loonies"), QStringLiteral("CAD"));
    const QString path = write(statement("<BUYSTOCK><INVBUY><INVTRAN><FITID>1<DTTRADE>20240115</INVTRAN>"
                                         "<SECID><UNIQUEID>136069101<UNIQUEIDTYPE>CUSIP</SECID><UNITS>10<UNITPRICE>20"
                                         "<COMMISSION>5</INVBUY><BUYTYPE>BUY</BUYSTOCK>"
                                         "<SELLSTOCK><INVSELL><INVTRAN><FITID>2<DTTRADE>20240116</INVTRAN>"
                                         "<SECID><UNIQUEID>136069101<UNIQUEIDTYPE>CUSIP</SECID><UNITS>-10<UNITPRICE>20"
                                         "<COMMISSION>5</INVSELL><SELLTYPE>SELL</SELLSTOCK>",
                                         stockInfo("136069101", "CM", "CIBC"), "CAD"));
    // The USD portfolio is passed as the selected one, but it is not offered for this statement,
    // so the choice falls back to entry 0.
    RVOFXImportPanelController *controller = open(path, usd);
    ASSERT_TRUE(controller);
    QDialog *panel = panelOf(controller);
    auto *portfolios = find<QComboBox>(panel, "selectedPortfolioIndex");
    ASSERT_EQ(portfolios->count(), 2);
    EXPECT_EQ(portfolios->itemText(1), QStringLiteral("Loonies"));
    EXPECT_EQ(portfolios->currentIndex(), 0);
    auto *table = find<QTableView>(panel, "results");
    // The newest first: the sale of the 16th, then the buy of the 15th.
    EXPECT_EQ(cell(table, 1, AmountColumn), money("-205"));
    EXPECT_EQ(cell(table, 1, QuantityColumn), QStringLiteral("10"));
    // The sale brings in 10 × 20 − 5 = 195, and the buy above costs 10 × 20 + 5 = 205. The file's
    // −10 units of the sale show as 10, as in the next check.
    EXPECT_EQ(cell(table, 0, AmountColumn), money("195"));
    EXPECT_EQ(cell(table, 0, QuantityColumn), QStringLiteral("10"));
    clickImport(panel);
    const auto made = fetchEntityWithName(
        context, QStringLiteral("Portfolio"),
        kit::Predicate::predicateWithFormat("name == %@", {kit::Value("Imported Portfolio")}), nullptr);
    ASSERT_TRUE(made && made->size() == 1u);
    EXPECT_EQ(made->front()->value(u"currency").toString(), QStringLiteral("CAD"));
    const auto stocks = all("Stock");
    // Both trades name the same security, so a single stock is made for them.
    ASSERT_EQ(stocks.size(), 1u);
    // The ISIN is built from the CUSIP in the file: the country CA, the nine characters 136069101,
    // and the check digit 0.
    EXPECT_EQ(stocks[0]->value(u"isin").toString(), QStringLiteral("CA1360691010"));
}

// Covers records whose type, quantity or amount cannot be shown just as the file writes them, and
// one record that has to be dropped.
TEST_F(PanelTest, RecordsAreCompletedForDisplay)
{
    const QByteArray secid = "<SECID><UNIQUEID>136069101<UNIQUEIDTYPE>CUSIP</SECID>";
    // Starting from a QByteArray makes each + join bytes; two plain literals could not be added.
    // Every record gets the same day, so only the order in the file can decide the order of the
    // rows.
    const auto tran = [](const char *fitid) {
        return QByteArray("<INVTRAN><FITID>") + fitid + "<DTTRADE>20240115</INVTRAN>";
    };
    // Four records go in: a split, a reinvestment, a transfer out, and a transfer in of a security
    // that the security list does not describe.
    const QString path = write(statement("<SPLIT>" + tran("1") + secid +
                                             "<NUMERATOR>3<DENOMINATOR>2</SPLIT>"
                                             "<REINVEST>" +
                                             tran("2") + secid +
                                             "<INCOMETYPE>DIV<TOTAL>-15<UNITS>1.5<UNITPRICE>10</REINVEST>"
                                             "<TRANSFER>" +
                                             tran("3") + secid +
                                             "<UNITS>-4<TFERACTION>OUT<POSTYPE>LONG<AVGCOSTBASIS>10</TRANSFER>"
                                             "<TRANSFER>" +
                                             tran("4") +
                                             "<SECID><UNIQUEID>UNLISTED<UNIQUEIDTYPE>CUSIP</SECID>"
                                             "<UNITS>4<TFERACTION>IN<POSTYPE>LONG</TRANSFER>",
                                         stockInfo("136069101", "CM", "CIBC")));
    RVOFXImportPanelController *controller = open(path);
    ASSERT_TRUE(controller);
    auto *table = find<QTableView>(panelOf(controller), "results");
    // The fourth record has no security to belong to, so it is counted as dropped and gets no row.
    ASSERT_EQ(table->model()->rowCount(), 3);
    // One date: the later in the file first.
    EXPECT_EQ(cell(table, 2, TypeColumn), QStringLiteral("Split 3:2"));
    EXPECT_EQ(cell(table, 1, TypeColumn), QStringLiteral("Reinvestment"));
    // The income of 15 buys 1.5 units at 10, which is 15 again, so no cash is left over.
    EXPECT_EQ(cell(table, 1, AmountColumn), money("0"));
    EXPECT_EQ(cell(table, 0, TypeColumn), QStringLiteral("Transfer Out"));
    // The file says −4 units. The direction is in the type, so the quantity shows as 4, and a
    // transfer of securities moves no cash.
    EXPECT_EQ(cell(table, 0, QuantityColumn), QStringLiteral("4"));
    EXPECT_EQ(cell(table, 0, AmountColumn), money("0"));
    // One dropped record also has to give the singular wording in the label checked next.
    EXPECT_EQ(controller->droppedCount(), 1);
    EXPECT_EQ(find<QLabel>(panelOf(controller), "droppedLabel")->text(),
              QStringLiteral("1 transaction of the file could not be read and is left out."));
}

// A file can be read without trouble and still hold nothing to import. The panel then closes by
// itself and an alert on the parent window gives the reason.
TEST_F(PanelTest, StatementsWithoutUsableTransactionsShowNoTransactionsFound)
{
    RVTEST_SKIP_WITHOUT_SHARED_DATA();
    for (const char *file : {"sgml/beangulp__example.qfx", "sgml/ofxparse__checking.ofx"}) {
        EXPECT_EQ(open(sharedOFX(QString::fromLatin1(file))), nullptr) << file;
        kit::Alert *shown = alert();
        ASSERT_TRUE(shown) << file;
        EXPECT_EQ(shown->messageText(), QStringLiteral("No Transactions Found"));
        EXPECT_FALSE(shown->informativeText().contains(QStringLiteral("v2")));
        QTest::keyClick(shown, Qt::Key_Return);
        rvtest::runUntilIdle();
        // The alert is found by name under the parent window, so one left from this file would be
        // taken for the next file's. If the loop has already deleted it, alert() returns null and
        // the delete does nothing.
        delete alert();
    }
    EXPECT_TRUE(all("Portfolio").empty());
}

// The file quotes a bond's price in percent of par, while the application books a price for each
// unit of par. The test follows the same trades from the rows on the panel to the cash of the
// portfolio.
TEST_F(PanelTest, BondTradesAreBookedPerUnitOfParSoThatCashIsTheStatements)
{
    // 100 000 par bought at 95.325 % with 10 of commission, a coupon, the redemption at par.
    const QByteArray bond = "<SECID><UNIQUEID>XS0000000011<UNIQUEIDTYPE>ISIN</SECID>";
    const QString path = write(
        statement("<INVBANKTRAN><STMTTRN><TRNTYPE>CREDIT<DTPOSTED>20240102<TRNAMT>200000.00<FITID>D1</STMTTRN>"
                  "<SUBACCTFUND>CASH</INVBANKTRAN>"
                  "<BUYDEBT><INVBUY><INVTRAN><FITID>B1<DTTRADE>20240103</INVTRAN>" +
                      bond +
                      "<UNITS>100000<UNITPRICE>95.325<COMMISSION>10.00<TOTAL>-95335.00<SUBACCTSEC>CASH<SUBACCTFUND>CASH"
                      "</INVBUY><ACCRDINT>-120.50</BUYDEBT>"
                      "<INCOME><INVTRAN><FITID>I1<DTTRADE>20240115</INVTRAN>" +
                      bond +
                      "<INCOMETYPE>INTEREST<TOTAL>1250.00<SUBACCTSEC>CASH<SUBACCTFUND>CASH</INCOME>"
                      "<SELLDEBT><INVSELL><INVTRAN><FITID>S1<DTTRADE>20240130</INVTRAN>" +
                      bond +
                      "<UNITS>-100000<UNITPRICE>100.00<TOTAL>100000.00<SUBACCTSEC>CASH<SUBACCTFUND>CASH</INVSELL>"
                      "<SELLREASON>MATURITY</SELLDEBT>",
                  "<DEBTINFO><SECINFO>" + bond +
                      "<SECNAME>Treasury 2.5% 2030</SECINFO><PARVALUE>1000<DEBTTYPE>COUPON"
                      "</DEBTINFO>"));
    RVOFXImportPanelController *controller = open(path);
    ASSERT_TRUE(controller);
    QDialog *panel = panelOf(controller);
    auto *table = find<QTableView>(panel, "results");
    ASSERT_EQ(table->model()->rowCount(), 4);
    // By date, the newest first: the redemption, the coupon, the buy, the deposit that paid for it.
    EXPECT_EQ(cell(table, 2, TypeColumn), QStringLiteral("Buy"));
    // The quantity is the par amount as the file gives it; the PARVALUE of 1000 does not divide
    // it.
    EXPECT_EQ(cell(table, 2, QuantityColumn), QStringLiteral("100000"));
    // 95.325 % of par is 0.95325 for each unit.
    EXPECT_EQ(cell(table, 2, PriceColumn), QStringLiteral("0.95325"));
    // 100000 × 0.95325 = 95325, plus 10 of commission gives 95335, the file's own total. The
    // accrued interest of 120.50 is not part of it.
    EXPECT_EQ(cell(table, 2, AmountColumn), money("-95335"));
    // A redemption at 100 % is a price of 1 for each unit, so 100000 units bring 100000.
    EXPECT_EQ(cell(table, 0, PriceColumn), QStringLiteral("1"));
    EXPECT_EQ(cell(table, 0, AmountColumn), money("100000"));
    EXPECT_EQ(cell(table, 3, TypeColumn), QStringLiteral("Deposit"));
    clickImport(panel);

    const auto portfolios = all("Portfolio");
    ASSERT_EQ(portfolios.size(), 1u);
    auto *imported = dynamic_cast<RVPortfolio *>(portfolios[0].get());
    rvtest::runUntilIdle();
    // A transaction without an amount is entered as −1, a figure none of the checks below expects,
    // so it cannot pass for a right one.
    std::map<QString, kit::Decimal> amounts;
    for (RVTransaction *t : imported->transactions())
        amounts[t->fitid()] = t->amount().value_or(kit::Decimal(-1));
    EXPECT_EQ(amounts[QStringLiteral("B1")], kit::Decimal(-95335));
    EXPECT_EQ(amounts[QStringLiteral("I1")], kit::Decimal(1250));
    EXPECT_EQ(amounts[QStringLiteral("S1")], kit::Decimal(100000));
    // 200000 deposited − 95335 for the buy + 1250 of interest + 100000 redeemed = 205915.
    EXPECT_EQ(imported->cash(), std::optional<kit::Decimal>(kit::Decimal(205915)));
    const auto bonds = all("Bond");
    ASSERT_EQ(bonds.size(), 1u);
    EXPECT_EQ(bonds[0]->value(u"name").toString(), QStringLiteral("Treasury 2.5% 2030"));
}

// With 0 units the sign of the quantity cannot tell in from out, so the direction has to come from
// the record's other fields.
TEST_F(PanelTest, AZeroUnitTransferInIsLabelledByItsPositionType)
{
    const QString path =
        write(statement("<TRANSFER><INVTRAN><FITID>T1<DTTRADE>20240115</INVTRAN>"
                        "<SECID><UNIQUEID>136069101<UNIQUEIDTYPE>CUSIP</SECID><SUBACCTSEC>CASH<UNITS>0.00000"
                        "<TFERACTION>IN<POSTYPE>LONG<INV401KSOURCE>OTHERNONVEST</TRANSFER>",
                        stockInfo("136069101", "CM", "CIBC")));
    RVOFXImportPanelController *controller = open(path);
    ASSERT_TRUE(controller);
    QDialog *panel = panelOf(controller);
    auto *table = find<QTableView>(panel, "results");
    // The record is kept although it moves no units.
    ASSERT_EQ(table->model()->rowCount(), 1);
    EXPECT_EQ(cell(table, 0, TypeColumn), QStringLiteral("Transfer In"));
    clickImport(panel);
    const auto transactions = all("Transaction");
    ASSERT_EQ(transactions.size(), 1u);
    auto *transfer = dynamic_cast<RVTransaction *>(transactions[0].get());
    ASSERT_TRUE(transfer);
    // The booked transaction must carry the same direction as the row did, both as its code and as
    // its label.
    EXPECT_EQ(transfer->typeCode(), QStringLiteral("TRANSFER-IN"));
    EXPECT_EQ(transfer->type(), QStringLiteral("Transfer In"));
}

// The same two buys are read twice: once without a security list, when both are refused and
// counted, and once with it, when both are imported.
TEST_F(PanelTest, RefusalsSayWhatIsWrongAndFilesThatOnlyNameAnotherCharsetRead)
{
    // Investment transactions whose securities the file does not describe: how many were left out.
    const QByteArray buys = "<BUYSTOCK><INVBUY><INVTRAN><FITID>1<DTTRADE>20240115</INVTRAN>"
                            "<SECID><UNIQUEID>136069101<UNIQUEIDTYPE>CUSIP</SECID><UNITS>10<UNITPRICE>20"
                            "</INVBUY><BUYTYPE>BUY</BUYSTOCK>"
                            "<BUYSTOCK><INVBUY><INVTRAN><FITID>2<DTTRADE>20240116</INVTRAN>"
                            "<SECID><UNIQUEID>037833100<UNIQUEIDTYPE>CUSIP</SECID><UNITS>5<UNITPRICE>150"
                            "</INVBUY><BUYTYPE>BUY</BUYSTOCK>";
    // Only the buys are passed and no securities, so neither can be kept and the alert must give
    // the number 2.
    EXPECT_EQ(open(write(statement(buys), QStringLiteral("nosecurities.ofx"))), nullptr);
    kit::Alert *shown = alert();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->messageText(), QStringLiteral("No Transactions Found"));
    EXPECT_EQ(shown->informativeText(),
              QStringLiteral("The file does not describe the securities of its investment transactions (it lists no "
                             "such securities), so 2 transactions were left out."));
    QTest::keyClick(shown, Qt::Key_Return);
    rvtest::runUntilIdle();
    // Removed here so that an alert found further down can only come from the second file.
    delete alert();

    // An XML declaration that says UTF-16 over plain ASCII: read as it is, and imported.
    const QByteArray sgml =
        statement(buys, stockInfo("136069101", "CM", "CIBC") + stockInfo("037833100", "AAPL", "Apple"));
    // Swaps the header for an XML one and keeps everything from <OFX> on. The bytes stay one for
    // each character; a reader that believed the declaration would join them in pairs and find no
    // tags.
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<?OFX OFXHEADER=\"200\" VERSION=\"220\"?>\n" +
        sgml.mid(sgml.indexOf("<OFX>"));
    RVOFXImportPanelController *controller = open(write(xml, QStringLiteral("utf16.ofx")));
    // When the panel does not open, the failure message carries the alert's explanation, or
    // nothing if there is no alert.
    ASSERT_TRUE(controller) << (alert() ? alert()->informativeText().toStdString() : std::string());
    EXPECT_EQ(find<QTableView>(panelOf(controller), "results")->model()->rowCount(), 2);
    clickImport(panelOf(controller));
    EXPECT_EQ(all("Transaction").size(), 2u);
}

// Dropped records do not stop the others: the one usable record is listed and the label says how
// many were left out.
TEST_F(PanelTest, DroppedRecordsAreCountedOnThePanel)
{
    RVTEST_SKIP_WITHOUT_SHARED_DATA();
    RVOFXImportPanelController *controller =
        open(sharedOFX(QStringLiteral("xml/asgrim-ofxparser__ofxdata-investments-xml.ofx")));
    ASSERT_TRUE(controller);
    auto *table = find<QTableView>(panelOf(controller), "results");
    ASSERT_EQ(table->model()->rowCount(), 1);
    EXPECT_EQ(cell(table, 0, TypeColumn), QStringLiteral("Deposit"));
    auto *dropped = find<QLabel>(panelOf(controller), "droppedLabel");
    EXPECT_FALSE(dropped->isHidden());
    // The space after the number keeps a count of 1 from matching a text that starts with 12.
    EXPECT_TRUE(dropped->text().startsWith(QString::number(controller->droppedCount()) + u' '))
        << dropped->text().toStdString();
    // Without this, a label reading 0 would also satisfy the check above.
    EXPECT_GT(controller->droppedCount(), 0);
}

// Each file fails in its own way, and each must close its panel, name the file and the reason in
// an alert, and leave the document and its undo state as they were.
TEST_F(PanelTest, DamagedFilesShowTheirReasonAndStoreNothing)
{
    // Only the first 300 bytes of a statement are written, so its end is missing.
    const QString truncated = write(statement("").left(300), QStringLiteral("cut.ofx"));
    // The length has to be given: the first byte is a zero, at which a plain string would end, and
    // the file would then be empty instead of binary.
    const QString binary = write(QByteArray("\0\1\2\3OFX", 7), QStringLiteral("binary.ofx"));
    // Only the path is made; nothing is written there.
    const QString missing = dir.filePath(QStringLiteral("missing.ofx"));
    // Pairs each path with a word its explanation must contain. The last member marks files from
    // the shared data, which are passed over one by one, so the other cases still run without that
    // data.
    const struct
    {
        QString path;
        const char *reason;
        bool shared = false;
    } cases[] = {{truncated, "incomplete"},
                 {binary, "binary"},
                 {missing, "could not be opened"},
                 {sharedOFX(QStringLiteral("malformed/libofx__failing-ofx-file1.xml")), "no OFX statement", true}};
    // Compared again at the end, as a refused file must not leave an undo step behind.
    const std::size_t before = context->undoManager()->canUndo();
    for (const auto &c : cases) {
        if (c.shared && !rvtest::sharedDataAvailable())
            continue;
        EXPECT_EQ(open(c.path), nullptr);
        kit::Alert *shown = alert();
        ASSERT_TRUE(shown) << c.reason;
        EXPECT_TRUE(shown->messageText().contains(QFileInfo(c.path).fileName()));
        EXPECT_TRUE(shown->informativeText().contains(QLatin1String(c.reason)))
            << shown->informativeText().toStdString();
        QTest::keyClick(shown, Qt::Key_Return);
        rvtest::runUntilIdle();
        // Otherwise the next round would find this alert and check it against the wrong file.
        delete alert();
    }
    EXPECT_TRUE(all("Transaction").empty());
    EXPECT_EQ(context->undoManager()->canUndo(), before);
    // Looks for the dialogs under the parent window whether shown or not, so a panel that was
    // merely hidden would be found too.
    EXPECT_TRUE(window.findChildren<QDialog *>(QStringLiteral("RVOFXImportPanel")).isEmpty());
}

// Covers the way in through the file dialog: a file chosen there leads to the panel, and a refused
// dialog leads to null.
TEST_F(PanelTest, TheOpenDialogAsksForAnOFXFileThenShowsThePanel)
{
    RVTEST_SKIP_WITHOUT_SHARED_DATA();
    const QString path = sharedOFX(QStringLiteral("sgml/ofxparse__investment_401k.ofx"));
    bool sawDialog = false;
    // Set before the dialog opens, because the call that opens it returns only once it is
    // answered. The timer fires inside the dialog's own event loop.
    QTimer::singleShot(50, &window, [&] {
        auto *dialog = window.findChild<QFileDialog *>(QStringLiteral("ImportOFXOpenPanel"));
        if (!dialog)
            return;
        sawDialog = true;
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Import OFX File"));
        EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
        EXPECT_TRUE(dialog->nameFilters().join(u' ').contains(QStringLiteral("*.qfx")));
        // The name that Qt's own file dialog gives to its file name field; a native dialog of the
        // platform would have no such child.
        auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        // Inside a lambda this leaves the lambda only. The dialog would stay open, and the second
        // timer then refuses it.
        ASSERT_TRUE(edit);
        edit->setText(path);
        QTest::keyClick(edit, Qt::Key_Return);
    });
    // Never left waiting: a dialog still open after the answer above is refused (not after the test:
    // the timer ends with the window).
    QTimer::singleShot(3000, &window, [&] {
        if (auto *dialog = window.findChild<QFileDialog *>(QStringLiteral("ImportOFXOpenPanel"));
            dialog && dialog->isVisible())
            dialog->reject();
    });
    // Blocks until one of the two timers has answered the dialog. The panel is open once it
    // returns.
    RVOFXImportPanelController *controller =
        RVOFXImportPanelController::runImportPanelWithDocument(&window, document.get(), nullptr);
    EXPECT_TRUE(sawDialog);
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->path(), QFileInfo(path).absoluteFilePath());
    // Cancel closes the panel, imports nothing and lets the controller go.
    QTest::mouseClick(find<QPushButton>(panelOf(controller), "cancelButton"), Qt::LeftButton);
    rvtest::runUntilIdle();
    EXPECT_TRUE(all("Transaction").empty());

    // The second time the dialog is refused, so there is no path and no controller is made.
    QTimer::singleShot(50, &window, [&] {
        if (auto *dialog = window.findChild<QFileDialog *>(QStringLiteral("ImportOFXOpenPanel")))
            dialog->reject();
    });
    EXPECT_EQ(RVOFXImportPanelController::runImportPanelWithDocument(&window, document.get(), nullptr), nullptr);
}

// The records without their import boxes (set against the chosen portfolio once read).
std::vector<RVImportRecord> withoutImportFlags(std::vector<RVImportRecord> records)
{
    // The list came in by value, so the controller keeps its own boxes. True is what a record
    // carries straight from the reading, before it is set against a portfolio.
    for (RVImportRecord &record : records)
        record.import = true;
    return records;
}

// Checks the panel twice for each file: right after it opens, with the reading still under way,
// and after the reading, against a plain synchronous read of the same file.
TEST_F(PanelTest, ThePanelShowsWhileItReadsAndItsRecordsAreThoseOfAReadOnTheMainThread)
{
    const QByteArray secid = "<SECID><UNIQUEID>136069101<UNIQUEIDTYPE>CUSIP</SECID>";
    const QString written = write(statement("<BUYSTOCK><INVBUY><INVTRAN><FITID>1<DTTRADE>20240115</INVTRAN>" + secid +
                                                "<UNITS>10<UNITPRICE>20<COMMISSION>5</INVBUY><BUYTYPE>BUY</BUYSTOCK>"
                                                "<SPLIT><INVTRAN><FITID>2<DTTRADE>20240116</INVTRAN>" +
                                                secid + "<NUMERATOR>3<DENOMINATOR>2</SPLIT>",
                                            stockInfo("136069101", "CM", "CIBC")));
    // The written file is checked in any case; the shared ones join when they are available.
    std::vector<QString> paths{written};
    if (rvtest::sharedDataAvailable())
        for (const char *file : {"sgml/ofxparse__fidelity.ofx", "sgml/ofxparse__investment_401k.ofx",
                                 "xml/asgrim-ofxparser__ofxdata-investments-xml.ofx"})
            paths.push_back(sharedOFX(QString::fromLatin1(file)));
    for (const QString &path : paths) {
        SCOPED_TRACE(path.toStdString());
        // Held for the whole round, so the controller can be asked for its results. Here open()
        // would not do, as it returns only after the reading is over.
        kit::Ref<RVOFXImportPanelController> controller(
            RVOFXImportPanelController::runImportPanelWithPath(path, &window, document.get(), nullptr));
        ASSERT_TRUE(controller);
        // Before the loop has run once: the panel is up, says what it does, and waits with Import.
        QDialog *panel = controller->panel();
        watchTables(panel);
        EXPECT_TRUE(panel->isVisible());
        EXPECT_TRUE(controller->isReading());
        // isVisibleTo() asks about the label within the panel, whatever the state of the windows
        // around it.
        EXPECT_TRUE(find<QLabel>(panel, "status")->isVisibleTo(panel));
        EXPECT_EQ(find<QLabel>(panel, "status")->text(), QStringLiteral("Reading the file… 0 %"));
        EXPECT_FALSE(find<QPushButton>(panel, "importButton")->isEnabled());
        EXPECT_EQ(find<QTableView>(panel, "results")->model()->rowCount(), 0);
        // The form answers meanwhile.
        auto *name = find<QLineEdit>(panel, "newPortfolioName");
        name->setFocus();
        // End moves behind the last character and clears a selection, so the typing adds to the
        // default name instead of replacing it.
        QTest::keyClick(name, Qt::Key_End);
        QTest::keyClicks(name, QStringLiteral(" 2"));
        EXPECT_EQ(controller->newPortfolioName(), QStringLiteral("Imported Portfolio 2"));

        ASSERT_TRUE(rvtest::waitUntil([&] { return !controller->isReading(); }));
        // Reads the file again on this thread, with no panel and no portfolio, to have something
        // to compare with.
        const RVOFXImportPanelController::Statement reference = RVOFXImportPanelController::readStatement(path);
        ASSERT_TRUE(reference.read);
        // Only the boxes are evened out; every other part of a record that its comparison looks at
        // has to match, and so does the order.
        EXPECT_EQ(withoutImportFlags(controller->results()), reference.records);
        EXPECT_EQ(controller->droppedCount(), reference.dropped);
        EXPECT_EQ(controller->currency(), reference.currency);
        EXPECT_EQ(find<QTableView>(panel, "results")->model()->rowCount(), static_cast<int>(reference.records.size()));
        EXPECT_FALSE(find<QLabel>(panel, "status")->isVisibleTo(panel));
        EXPECT_TRUE(find<QPushButton>(panel, "importButton")->isEnabled());
        // Closes the panel so that the next file starts with none open.
        panel->close();
        rvtest::runUntilIdle();
    }
}

// Closes the panel before the result of the reading can arrive, and checks that the late result
// changes nothing and holds nothing alive.
TEST_F(PanelTest, APanelClosedWhileItReadsSetsNothingAndGoes)
{
    RVPortfolio *main = portfolio(QStringLiteral("Main"));
    const QString readable = write(statement("<BUYSTOCK><INVBUY><INVTRAN><FITID>1<DTTRADE>20240115</INVTRAN>"
                                             "<SECID><UNIQUEID>136069101<UNIQUEIDTYPE>CUSIP</SECID><UNITS>10"
                                             "<UNITPRICE>20</INVBUY><BUYTYPE>BUY</BUYSTOCK>",
                                             stockInfo("136069101", "CM", "CIBC")),
                                   QStringLiteral("readable.ofx"));
    const QString damaged = write(QByteArray("\0\1\2\3OFX", 7), QStringLiteral("damaged.ofx"));
    const QString empty = write(statement(""), QStringLiteral("empty.ofx"));
    // The readable file is closed in both ways. The damaged and the empty one would raise an alert
    // if their results were not dropped.
    const struct
    {
        QString path;
        bool byCancel; // else the window's close box
    } cases[] = {{readable, true}, {readable, false}, {damaged, true}, {empty, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // Kept as a plain pointer on purpose of the check below: a counted reference here would
        // keep the controller alive, and it could never be seen to go.
        RVOFXImportPanelController *opened =
            RVOFXImportPanelController::runImportPanelWithPath(c.path, &window, document.get(), main);
        ASSERT_TRUE(opened);
        kit::WeakRef<RVOFXImportPanelController> weak(opened);
        QPointer<QDialog> panel = opened->panel();
        // Nothing has run the event loop yet, so the reading cannot have reported back. The case
        // means nothing if it has already ended.
        ASSERT_TRUE(opened->isReading());
        if (c.byCancel)
            QTest::mouseClick(find<QPushButton>(panel, "cancelButton"), Qt::LeftButton);
        else
            panel->close();
        // The reading ends beside the window; its answer arrives and is dropped.
        QThreadPool::globalInstance()->waitForDone();
        rvtest::runUntilIdle();
        EXPECT_FALSE(alert()) << "a dropped reading says nothing";
        EXPECT_TRUE(panel.isNull()) << "the closed panel goes";
        EXPECT_FALSE(weak.lock()) << "and its controller with it";
        EXPECT_TRUE(main->transactions().empty());
        EXPECT_TRUE(all("Transaction").empty());
        // Only Main is left; no portfolio was made for the dropped statement.
        EXPECT_EQ(all("Portfolio").size(), 1u);
    }
}

// The rows are sorted while the records keep the order of the file, so each box has to stay with
// its record and not with its row number.
TEST_F(PanelTest, TransactionsAreListedByDateNewestFirstAndTheirBoxesStayTheirs)
{
    // The file lists its trades first and the deposit that paid for them last; two buys share a day.
    const QByteArray secid = "<SECID><UNIQUEID>136069101<UNIQUEIDTYPE>CUSIP</SECID>";
    // The day is a parameter, so that two buys can share one and their order rests on the file
    // alone.
    const auto buy = [&](const char *fitid, const char *day) {
        return QByteArray("<BUYSTOCK><INVBUY><INVTRAN><FITID>") + fitid + "<DTTRADE>" + day + "</INVTRAN>" + secid +
            "<UNITS>10<UNITPRICE>20</INVBUY><BUYTYPE>BUY</BUYSTOCK>";
    };
    // The file holds the records B1, B2, S1, D1, numbered 0 to 3. Newest first, they must show as
    // 2, 1, 0, 3.
    const QString path =
        write(statement(buy("B1", "20240103") + buy("B2", "20240103") +
                            "<SELLSTOCK><INVSELL><INVTRAN><FITID>S1<DTTRADE>20240130</INVTRAN>" + secid +
                            "<UNITS>-5<UNITPRICE>30</INVSELL><SELLTYPE>SELL</SELLSTOCK>"
                            "<INVBANKTRAN><STMTTRN><TRNTYPE>CREDIT<DTPOSTED>20240102<TRNAMT>1000"
                            "<FITID>D1</STMTTRN><SUBACCTFUND>CASH</INVBANKTRAN>",
                        stockInfo("136069101", "CM", "CIBC")));
    RVPortfolio *main = portfolio(QStringLiteral("Main"));
    RVOFXImportPanelController *controller = open(path, main);
    ASSERT_TRUE(controller);
    QDialog *panel = panelOf(controller);
    auto *table = find<QTableView>(panel, "results");
    ASSERT_EQ(table->model()->rowCount(), 4);
    std::vector<QString> shown, dates;
    for (int row = 0; row < 4; ++row) {
        shown.push_back(cell(table, row, TypeColumn));
        dates.push_back(cell(table, row, DateColumn));
    }
    const auto day = [](int d) { return QLocale().toString(QDate(2024, 1, d), QLocale::ShortFormat); };
    EXPECT_EQ(shown, (std::vector<QString>{"Sell", "Buy", "Buy", "Deposit"}));
    EXPECT_EQ(dates, (std::vector<QString>{day(30), day(3), day(3), day(2)}));
    // Of one day the later in the file first, as the Transactions tab lists what was entered later.
    const auto fitidAt = [&](int row) {
        // Goes from a row to its record through the display order, the opposite way to rowOf().
        return controller->results()[controller->displayOrder()[static_cast<std::size_t>(row)]].fitid;
    };
    EXPECT_EQ(fitidAt(1), QStringLiteral("B2"));
    EXPECT_EQ(fitidAt(2), QStringLiteral("B1"));

    // The box of the sale's row, unticked with a click, keeps the sale out.
    const QRect box = table->visualRect(table->model()->index(0, ImportColumn));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, QPoint(box.left() + 10, box.center().y()));
    // Row 0 shows record 2 of the file. If the click were applied to record 0 instead, B1 would be
    // missing from the import below and S1 would be in it.
    EXPECT_EQ(table->model()->index(0, ImportColumn).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    EXPECT_EQ(table->model()->index(1, ImportColumn).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    clickImport(panel);
    // Sorted before the comparison, which asks only which records were booked, not in what order
    // they are returned.
    std::vector<QString> imported;
    for (RVTransaction *t : main->transactions())
        imported.push_back(t->fitid());
    std::sort(imported.begin(), imported.end());
    EXPECT_EQ(imported, (std::vector<QString>{"B1", "B2", "D1"}));
}

// Draws the panel with real content and checks that its main controls lie fully inside it. The
// image is written only when a folder is named in the environment.
TEST_F(PanelTest, Screenshot)
{
    RVTEST_SKIP_WITHOUT_SHARED_DATA();
    const QByteArray folder = qgetenv("RV_SCREENSHOT_DIR");
    portfolio(QStringLiteral("Brokerage"));
    RVOFXImportPanelController *controller = open(sharedOFX(QStringLiteral("sgml/ofxparse__fidelity.ofx")));
    ASSERT_TRUE(controller);
    QDialog *panel = panelOf(controller);
    // Lets pending layout and paint events finish, so the sizes measured and the image drawn are
    // the final ones.
    rvtest::runUntilIdle();
    const QImage image = panel->grab().toImage();
    EXPECT_FALSE(image.isNull());
    // Nothing of the form is cut off by the window.
    for (const char *name : {"results", "selectedPortfolioIndex", "newPortfolioName", "importButton", "cancelButton"}) {
        // Looked up as plain QWidget, because the names belong to controls of different classes.
        QWidget *w = panel->findChild<QWidget *>(QString::fromLatin1(name));
        ASSERT_TRUE(w) << name;
        // A control's own coordinates start at its parent, so its corner is first mapped into the
        // panel. The whole rectangle has to fit, not only the corner.
        EXPECT_TRUE(panel->rect().contains(QRect(w->mapTo(panel, QPoint(0, 0)), w->size()))) << name;
    }
    if (!folder.isEmpty()) {
        // Makes the folder with its parents if needed; one that already exists is left as it is.
        QDir().mkpath(QString::fromLocal8Bit(folder));
        image.save(QDir(QString::fromLocal8Bit(folder)).filePath(QStringLiteral("OFXImportPanel.png")));
    }
}

} // namespace

// The panel and its controller end with the import (or Cancel): the panel's bound controls hold the
// controller, which must not keep the two alive afterwards. Many imports of one statement.
TEST_F(PanelTest, RepeatedImportsLeaveNoPanelAndNoControllerBehind)
{
    const QString path = write(statement("<BUYSTOCK><INVBUY><INVTRAN><FITID>B1<DTTRADE>20240115</INVTRAN>"
                                         "<SECID><UNIQUEID>136069101<UNIQUEIDTYPE>CUSIP</SECID><UNITS>10"
                                         "<UNITPRICE>20<COMMISSION>5<TOTAL>-205<SUBACCTSEC>CASH<SUBACCTFUND>CASH"
                                         "</INVBUY><BUYTYPE>BUY</BUYSTOCK>",
                                         stockInfo("136069101", "CM", "CIBC")));
    // Widgets still waiting to be deleted go now, so they are not part of the count that starts
    // below.
    rvtest::runUntilIdle();
    // What is left of the runs: the windows and widgets made since.
    const rvtest::WidgetsMadeSince made;
    // The even runs import and the odd ones cancel, which makes 5 of each and so 5 transactions at
    // the end.
    for (int run = 0; run < 10; ++run) {
        SCOPED_TRACE(run);
        // Watches the controller without keeping it alive; lock() gives null once it is gone.
        kit::WeakRef<RVOFXImportPanelController> controller;
        {
            // Not through open(): its table testers would look at the panel.
            RVOFXImportPanelController *opened =
                RVOFXImportPanelController::runImportPanelWithPath(path, &window, document.get(), nullptr);
            ASSERT_TRUE(opened);
            controller = opened;
            QDialog *panel = opened->panel();
            ASSERT_TRUE(panel->isVisible());
            // Import waits for the statement to be read; Cancel does not.
            if (run % 2 == 0) {
                // Lives only inside this block. It guards the wait and is gone before the click,
                // so it cannot be what keeps the controller.
                const kit::Ref<RVOFXImportPanelController> reading(opened);
                ASSERT_TRUE(rvtest::waitUntil([&] { return !reading->isReading(); }));
            }
            // Every other run is cancelled.
            auto *button = find<QPushButton>(panel, run % 2 == 0 ? "importButton" : "cancelButton");
            ASSERT_TRUE(button);
            QTest::mouseClick(button, Qt::LeftButton);
        }
        // The panel and the controller are let go in the loop, so the counts are right only after
        // it has run.
        rvtest::runUntilIdle();
        EXPECT_FALSE(controller.lock());
        // Checked after each run, so the trace names the first run that leaves something behind.
        EXPECT_EQ(made.windows(), 0);
        EXPECT_EQ(made.widgets(), 0);
    }
    // Each import went into a new portfolio of its own.
    EXPECT_EQ(all("Transaction").size(), 5u);
}
