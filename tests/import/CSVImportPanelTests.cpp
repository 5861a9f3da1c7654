// The CSV import panel, driven as a person would: a parent window, the panel over a file, the header
// menus, the mapping sheets, the import, then the model and the saved settings.

#include "QtWarnings.h"
#include "EventLoopHelpers.h"
#include "ItemModelTester.h"
#include "TestEnvironment.h"

#include "import/RVImportInterface.h"
#include "import/RVImportRecord.h"
#include "import/csv/RVCSVImportPanelController.h"
#include "import/csv/RVCSVMappingSheets.h"

#include "gui/RVTableHeaderViews.h"

#include "model/ManagedObjectContextExtensions.h"
#include "model/RVDocument.h"
#include "model/RVPortfolio.h"
#include "model/RVTransactions.h"

#include "kit/UndoManager.h"
#include "kit/UserDefaults.h"
#include "kit/ui/Alert.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

#include <map>

using namespace RVImportRecordKeys;

namespace {

// Drives the CSV import panel through its widgets and checks what comes out: the controller's
// records and row errors, the portfolio's transactions, the undo step and the saved layout. A test
// fills the library, writes a file, opens the panel over it, assigns columns through the header
// menus and clicks Import. Reading and conversion run beside the window, so results are looked at
// after the helpers have waited for them. The fixture shares one document, its context, a parent
// window and a weak reference to the panel opened last. Layouts live in the user defaults, which
// outlast a test, so setup clears them.
class CSVPanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerImportInterface();
        registerCSVImportInterface();
        // A layout or symbol match left behind by an earlier test would be applied in place of the
        // guess, and tests that expect guessing would then depend on the order they run in.
        kit::UserDefaults::standard().removeObjectForKey(RVImportSettingsDefaultsKey);
        kit::UserDefaults::standard().removeObjectForKey(RVSymbolsByExternalSymbolsDefaultsKey);
        document = kit::make<RVDocument>();
        RVError error;
        // A fatal failure here ends the setup before the context is taken, and gtest then skips
        // the test's body.
        ASSERT_TRUE(document->openAtPath(dir.filePath(QStringLiteral("Ruvello.rvdb")), &error))
            << error.localizedDescription().toStdString();
        context = document->managedObjectContext();
        window.resize(900, 600);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override
    {
        // The list of top-level widgets is a copy, so closing windows does not disturb the loop.
        // The parent window stays open because it is a member and goes with the fixture.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w != &window && w->isVisible())
                w->close();
        // Closing posts further work, such as deferred deletion; it is delivered before the
        // document is saved.
        rvtest::runUntilIdle();
        document->saveDocument(nullptr);
    }

    // The pointer handed back owns nothing: the factory's reference ends within the first
    // statement. Pending changes are processed and the event loop is drained so that a panel
    // opened next meets a portfolio at rest.
    RVPortfolio *portfolio(const QString &name = QStringLiteral("Main"))
    {
        RVPortfolio *p = RVPortfolio::portfolioWithCurrency(QStringLiteral("USD"), name, context).get();
        context->processPendingChanges();
        rvtest::runUntilIdle();
        return p;
    }
    // Processes the change at once but, unlike portfolio(), does not run the event loop. A test
    // that adds a stock under an open panel has to wait for the panel itself.
    void stock(const char *symbol, const char *name)
    {
        kit::Ref<kit::ManagedObject> object = context->insertNewObject(u"Stock");
        object->setValue(u"symbol", kit::Value(QString::fromLatin1(symbol)));
        object->setValue(u"name", kit::Value(QString::fromLatin1(name)));
        object->setValue(u"currency", kit::Value(QStringLiteral("USD")));
        context->processPendingChanges();
    }
    // Writes into the test's own directory and returns the full path. The file is closed, and so
    // flushed, when the local QFile goes at the return; the panel therefore reads complete
    // contents. A second call with the same name replaces the file.
    QString write(const QByteArray &contents, const char *name = "trades.csv")
    {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
        return file.fileName();
    }
    // Waits until the panel opened last has converted its rows (the conversion runs beside its window).
    void settle()
    {
        // Events already queued, such as those a click caused, reach the panel first. Otherwise it
        // could be asked whether it is converting before the conversion has begun.
        rvtest::runUntilIdle();
        // A panel that is gone counts as settled: the weak reference then gives null and the wait
        // ends at once, which makes the call usable after a panel was closed.
        EXPECT_TRUE(rvtest::waitUntil([this] {
            const kit::Ref<RVCSVImportPanelController> panel = current.lock();
            return !panel || !panel->isConverting();
        }));
        rvtest::runUntilIdle();
    }
    // Opens the panel and waits until its settings are chosen.
    RVCSVImportPanelController *open(const QString &path, RVPortfolio *selected)
    {
        RVCSVImportPanelController *panel =
            RVCSVImportPanelController::runImportPanelWithPath(path, &window, document.get(), selected);
        // No panel came up, so there is nothing to wait for, and the previous panel stays the one
        // that settle() looks at.
        if (!panel)
            return nullptr;
        current = panel;
        // The event loop runs while this waits, since the reading has to report back to the
        // window's thread. The limit is ten seconds.
        EXPECT_TRUE(QTest::qWaitFor([panel] { return !panel->isChoosingSettings(); }, 10000));
        rvtest::runUntilIdle();
        // The testers are attached once the settings are chosen, so the first filling of the
        // tables is not under their watch, but later changes are.
        watchTables(panel->panel());
        return panel;
    }
    // Watches the item models of the panel's tables from now on.
    void watchTables(QWidget *panel)
    {
        // The testers are kept until the fixture goes, not until the panel closes. Subclasses such
        // as QTableWidget are found too.
        if (panel)
            for (QTableView *table : panel->findChildren<QTableView *>())
                testers.push_back(std::make_unique<rvtest::ItemModelTester>(table->model()));
    }
    // Looks through the whole widget tree below the parent, by type and object name. A missing
    // widget is reported by its name and null goes back: ASSERT cannot be used in a function that
    // returns a value.
    template <typename T>
    T *find(QWidget *parent, const char *name)
    {
        T *widget = parent->findChild<T *>(QString::fromLatin1(name));
        EXPECT_TRUE(widget) << name;
        return widget;
    }
    // A fetch that fails and one that finds nothing both give 0.
    std::size_t count(const char *entity)
    {
        std::optional<RVManagedObjectList> found =
            fetchEntityWithName(context, QString::fromLatin1(entity), kit::Predicate(), nullptr);
        return found ? found->size() : 0;
    }
    // Clicks the header of a field column and chooses the menu item with the title by keyboard.
    void chooseField(QDialog *panel, int column, const QString &title)
    {
        // The column counts the file's columns from 0. The table shows a status column in front of
        // them, so file column 2 sits under header section 3.
        auto *preview = find<QTableView>(panel, "csvTableView");
        auto *header = preview->horizontalHeader();
        bool chosen = false;
        // The header's menu is chosen from once it is up (on a loaded machine that may take a while).
        QTimer poll;
        poll.setInterval(10);
        // The timer is set going before the click, because a menu run modally would keep the click
        // from returning until something closes it. The captured locals outlive the timer, which
        // is itself a local of this function.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            // Stopped before the key press, which may run the event loop again and would let the
            // timer act a second time.
            poll.stop();
            for (QAction *action : menu->actions()) {
                // A disabled item with the right title does not count as found; the search then
                // falls through to closing the menu.
                if (action->text() == title && action->isEnabled()) {
                    menu->setActiveAction(action);
                    QTest::keyClick(menu, Qt::Key_Return);
                    chosen = true;
                    return;
                }
            }
            // Without a matching item the menu is still closed, so the click can return and the
            // test fails with the title it looked for instead of hanging.
            menu->close();
        });
        poll.start();
        // The middle of the section in viewport coordinates, which take a scrolled header into
        // account. For file column 4 this is the middle of section 5.
        const int x = header->sectionViewportPosition(column + 1) + header->sectionSize(column + 1) / 2;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
        // A new assignment converts the rows again; callers can read results and errors right
        // after this.
        settle();
        EXPECT_TRUE(chosen) << title.toStdString();
    }

    // Clicks Import on the panel; the import ends it.
    void clickImportOn(QDialog *panel)
    {
        auto *import = find<QPushButton>(panel, "importButton");
        // The assertion leaves this helper alone: the calling test goes on and its own
        // expectations then fail as well.
        ASSERT_TRUE(import->isEnabled());
        QTest::mouseClick(import, Qt::LeftButton);
        rvtest::runUntilIdle();
    }

    rvtest::ScopedTimeZone tz{"Europe/Zurich"};
    // Declared before the document, so it is destroyed after it: the directory with the database
    // is removed once the document has been released.
    QTemporaryDir dir;
    kit::Ref<RVDocument> document;
    // Borrowed from the document in SetUp, not owned here.
    kit::ManagedObjectContext *context = nullptr;
    // Parent of the panels, and of the alert shown when a file cannot be read.
    QWidget window;
    // Declared after the document and the window, so the testers are destroyed before the things
    // they watch can go with those two.
    std::vector<std::unique_ptr<rvtest::ItemModelTester>> testers;
    // Weak on purpose: a strong reference would keep a closed panel's controller alive, and some
    // tests check that closing lets it go.
    kit::WeakRef<RVCSVImportPanelController> current;
};

// Four rows for four cases: a buy whose symbol is in lower case, a sell, a deposit that has its
// 100 in the price column and no quantity, and a type text that no mapping knows. The commas are
// decimal ones, which the semicolon separator leaves unambiguous.
const QByteArray kTrades = "Date;Action;Symbol;Shares;Price;Fee;Note\n"
                           "2020-01-02;BUY;aapl;10;12,50;5;first\n"
                           "2020-02-03;Sell;AAPL;4;15,00;1;\n"
                           "2020-03-01;DEPOSIT;;;100;;cash\n"
                           "2020-03-02;BONUS;AAPL;1;1;;\n";

} // namespace

TEST_F(CSVPanelTest, GuessesTheLayoutAssignsColumnsByTheHeadersAndImportsInOneUndoStep)
{
    // The library has the symbol in capitals while the first row writes it in lower case, so the
    // count of three records below also shows that case does not matter in the match.
    stock("AAPL", "Apple Inc.");
    RVPortfolio *main = portfolio();
    RVCSVImportPanelController *controller = open(write(kTrades), main);
    ASSERT_TRUE(controller);
    QDialog *panel = controller->panel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));

    // Guessed: ";" separator, decimal commas, the date and the type column.
    EXPECT_EQ(controller->table().separator, QLatin1Char(';'));
    // Settings number the file's columns from 0; the header cells checked below are one higher
    // because of the status column in front.
    EXPECT_EQ(controller->settings().columnForField(RVCSVField::Date), 0);
    EXPECT_EQ(controller->settings().columnForField(RVCSVField::Type), 1);
    auto *header = qobject_cast<RVPopUpTableHeaderView *>(find<QTableView>(panel, "csvTableView")->horizontalHeader());
    ASSERT_TRUE(header);
    EXPECT_EQ(header->cell(1)->tag(), RVCSVField::Date);
    EXPECT_EQ(header->cell(2)->tag(), RVCSVField::Type);
    // Without amounts nothing converts yet; every row says why in the status column.
    EXPECT_TRUE(controller->results().empty());
    auto *preview = find<QTableView>(panel, "csvTableView");
    // Row 1 is the first data row, since the header line is row 0 of the preview.
    EXPECT_FALSE(preview->model()->index(1, 0).data(Qt::ToolTipRole).toString().isEmpty());
    EXPECT_FALSE(find<QPushButton>(panel, "importButton")->isEnabled());

    // The date field cannot go to a second column while the first shows it.
    bool dateEnabled = true;
    // The flag starts as true, so a menu that does not come up, or has no such item, fails the
    // test instead of passing it. The timer is started before the click for the same reason as in
    // chooseField(), and the menu is closed with nothing chosen, which leaves the settings as they
    // were.
    QTimer::singleShot(50, header, [&] {
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            for (QAction *action : menu->actions())
                if (action->text() == QStringLiteral("Date"))
                    dateEnabled = action->isEnabled();
            menu->close();
        }
    });
    // Section 4 is file column 3, Shares, which has no field yet.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(4) + 10, header->height() / 2));
    rvtest::runUntilIdle();
    EXPECT_FALSE(dateEnabled);

    chooseField(panel, 2, QStringLiteral("Instrument"));
    chooseField(panel, 3, QStringLiteral("Quantity"));
    chooseField(panel, 4, QStringLiteral("Price"));
    chooseField(panel, 5, QStringLiteral("Commission"));
    chooseField(panel, 6, QStringLiteral("Notes"));
    ASSERT_EQ(controller->results().size(), 3u) << controller->statusText().toStdString();
    // Ten shares at 12.50 are 125, and the fee of 5 raises the cost: -(125 + 5) = -130. The sign
    // is the cash's: a buy takes money out.
    EXPECT_EQ(controller->results()[0].amount.value_or(kit::Decimal()), kit::Decimal(-130));
    // Four shares at 15.00 bring 60, less the fee of 1: 59.
    EXPECT_EQ(controller->results()[1].amount.value_or(kit::Decimal()), kit::Decimal(59));
    // Errors are keyed by the file's row with the header as row 0, so the BONUS line is 4. Records
    // carry no gaps: they are numbered by position among the rows that converted.
    EXPECT_TRUE(controller->errors().at(4).contains(QStringLiteral("BONUS")));
    EXPECT_EQ(find<QTableView>(panel, "results")->model()->rowCount(), 3);

    // Untick the deposit, import the rest.
    auto *results = find<QTableView>(panel, "results");
    // Record 2 is the deposit. The box is set through the model, in column 0 of the results table.
    results->model()->setData(results->model()->index(2, 0), Qt::Unchecked, Qt::CheckStateRole);
    auto *import = find<QPushButton>(panel, "importButton");
    ASSERT_TRUE(import->isEnabled());
    const QPointer<QDialog> shown(panel); // the import ends the panel, which then goes
    QTest::mouseClick(import, Qt::LeftButton);
    rvtest::runUntilIdle();
    // Holds both when the dialog is already deleted and when it is merely hidden, so the test does
    // not depend on when the deletion is delivered.
    EXPECT_TRUE(!shown || !shown->isVisible());
    EXPECT_EQ(main->transactions().size(), 2u);
    // The unticked deposit must not have left a transaction behind.
    EXPECT_EQ(count("CashTransaction"), 0u);
    EXPECT_EQ(context->undoManager()->undoActionName(), QStringLiteral("Transaction Import"));

    // The layout is remembered: the next file of the same kind is read without help.
    const kit::Array saved = kit::UserDefaults::standard().arrayForKey(RVImportSettingsDefaultsKey);
    ASSERT_EQ(saved.size(), 1u);
    // Same contents under another name, and no header menu is touched: the three records have to
    // come from the saved layout.
    RVCSVImportPanelController *again = open(write(kTrades, "again.csv"), main);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->results().size(), 3u);
    // What the portfolio holds already comes with its box off.
    EXPECT_FALSE(again->results()[0].import);
    EXPECT_FALSE(again->results()[1].import);
    // The deposit was left out of the first import, so the portfolio does not hold it and its box
    // stays on.
    EXPECT_TRUE(again->results()[2].import);
    // Closed without importing, so the first import is still the step that undo meets.
    again->panel()->close();
    rvtest::runUntilIdle();

    // A single undo has to take back both transactions, which shows that the import is one step.
    context->undoManager()->undo();
    context->processPendingChanges();
    EXPECT_TRUE(main->transactions().empty());
}

TEST_F(CSVPanelTest, DayFirstDatesAreReadDayFirstAndAnOrderLeftOpenIsNamed)
{
    RVPortfolio *main = portfolio();
    // Days above 12 put the day first, whatever the user's locale (en_US here) writes.
    RVCSVImportPanelController *controller =
        open(write("Date;Type;Amount\n01/02/2024;DEPOSIT;100\n12/02/2024;DEPOSIT;20\n13/02/2024;DEPOSIT;50\n"
                   "28/02/2024;WITHDRAWAL;30\n05/03/2024;DEPOSIT;1\n",
                   "dayfirst.csv"),
             main);
    ASSERT_TRUE(controller);
    QDialog *panel = controller->panel();
    // 13/02 and 28/02 cannot be read month first, as there is no month 13 or 28. These two rows
    // settle the order for the ambiguous ones, such as 01/02.
    EXPECT_EQ(controller->settings().dateFormat, QStringLiteral("dd/MM/yyyy"));
    // The date and type columns were found from the file; the amount still has to be assigned
    // before rows convert.
    chooseField(panel, 2, QStringLiteral("Amount"));
    ASSERT_EQ(controller->results().size(), 5u) << controller->statusText().toStdString();
    EXPECT_EQ(controller->errors().size(), 1u); // the header
    // The note about the order belongs to files that both orders can read, so it must be absent
    // here.
    EXPECT_FALSE(find<QLabel>(panel, "status")->text().contains(QStringLiteral("Dates are read")));
    clickImportOn(panel);
    std::vector<QDate> dates;
    // Compared as calendar days in local time, which the fixture pins to one zone; on a machine in
    // another zone the day could otherwise shift.
    for (RVTransaction *t : main->transactions())
        dates.push_back(t->date().toQDateTime().toLocalTime().date());
    // Sorted first, so the comparison does not rest on the order in which the portfolio hands out
    // its transactions.
    std::sort(dates.begin(), dates.end());
    // The first row is the telling one: 01/02/2024 has to be 1 February and not 2 January.
    EXPECT_EQ(dates,
              (std::vector<QDate>{QDate(2024, 2, 1), QDate(2024, 2, 12), QDate(2024, 2, 13), QDate(2024, 2, 28),
                                  QDate(2024, 3, 5)}));

    // No day above 12: either order reads every date; the user's is taken and the panel says which.
    // (Guessed again: the layout the import saved is forgotten.)
    kit::UserDefaults::standard().removeObjectForKey(RVImportSettingsDefaultsKey);
    // Both rows, 01/02 and 12/02, are valid dates in either order, so the file alone cannot
    // decide.
    RVCSVImportPanelController *open2 =
        open(write("Date;Type;Amount\n01/02/2024;DEPOSIT;100\n12/02/2024;DEPOSIT;20\n", "either.csv"), main);
    ASSERT_TRUE(open2);
    EXPECT_EQ(open2->settings().dateFormat, QStringLiteral("M/d/yy"));
    EXPECT_TRUE(find<QLabel>(open2->panel(), "status")
                    ->text()
                    .endsWith(QStringLiteral("Dates are read month first (“M/d/yy”); every date of the file would "
                                             "also read day first.")))
        << find<QLabel>(open2->panel(), "status")->text().toStdString();
    // A pattern the user types is the user's: the note goes.
    open2->setDateFormat(QStringLiteral("dd/MM/yyyy"));
    // A changed pattern converts the rows again, and the status text is written anew with it.
    settle();
    EXPECT_FALSE(open2->statusText().contains(QStringLiteral("Dates are read")));
    open2->panel()->close();
    rvtest::runUntilIdle();
}

TEST_F(CSVPanelTest, RowsWithoutAnInstrumentOrWithoutAnAmountImportAsTheFileMeansThem)
{
    // The library's only instrument is what an empty instrument text would "contain".
    stock("GLOB", "Global Index Fund");
    // The layout is put into the defaults before the panel opens, so the panel takes it from there
    // and the test needs no header menus.
    RVCSVSettings saved;
    saved.dateFormat = QStringLiteral("yyyy-MM-dd");
    saved.numberFormatLocale = QStringLiteral("en_US");
    for (const auto &[tag, column] : std::initializer_list<std::pair<int, int>>{{RVCSVField::Date, 0},
                                                                                {RVCSVField::Type, 1},
                                                                                {RVCSVField::Instrument, 2},
                                                                                {RVCSVField::Quantity, 3},
                                                                                {RVCSVField::Price, 4},
                                                                                {RVCSVField::Amount, 5},
                                                                                {RVCSVField::Commission, 6}})
        saved.assignFieldToColumn(tag, column);
    saved.transactionTypesMapping = RVCSVDefaultTransactionTypesMapping();
    // The defaults hold an array of layouts, one dictionary for each; this is the same form the
    // import itself leaves behind.
    kit::UserDefaults::standard().setObjectForKey(kit::Value(kit::Array{kit::Value(saved.dictionary())}),
                                                  RVImportSettingsDefaultsKey);
    RVPortfolio *main = portfolio();
    RVCSVImportPanelController *controller = open(write("Date,Type,Symbol,Shares,Price,Amount,Fee\n"
                                                        "2024-01-02,DEPOSIT,,,,1000.00,\n"
                                                        "2024-01-03,BUY,GLOB,10,20.00,,5.00\n"
                                                        "2024-01-04,INCOME,,,,12.50,\n"
                                                        "2024-01-05,EXPENSE,,,,3.00,\n"
                                                        "2024-01-06,BUY,,5,10.00,,\n"
                                                        "2024-01-07,SELL,GLOB,4,25.00,,1.00\n",
                                                        "cash.csv"),
                                                  main);
    ASSERT_TRUE(controller);
    // Six data rows, one refused: the BUY without a symbol. Deposit, income and expense are
    // accepted without an instrument.
    ASSERT_EQ(controller->results().size(), 5u) << controller->statusText().toStdString();
    // The header line counts as an error row too, beside row 5.
    ASSERT_EQ(controller->errors().size(), 2u);
    EXPECT_EQ(controller->errors().at(5), QStringLiteral("No instrument is given on this row."));
    // The portfolio is new and empty, so no row can be one it already holds.
    for (const RVImportRecord &record : controller->results())
        EXPECT_TRUE(record.import);
    clickImportOn(controller->panel());

    // Keyed by type code. The five imported rows have five different codes, so a size of 5 means
    // that none overwrote another.
    std::map<QString, std::pair<kit::Decimal, kit::ManagedObject *>> made;
    // A missing amount is stored as -1, which differs from the amounts expected below and so shows
    // up as a failure.
    for (RVTransaction *t : main->transactions())
        made[t->typeCode()] = {t->amount().value_or(kit::Decimal(-1)), t->instrument()};
    ASSERT_EQ(made.size(), 5u);
    // 10 × 20.00 + 5.00 = 205, paid out.
    EXPECT_EQ(made[QStringLiteral("BUY")].first, kit::Decimal(-205));
    // 4 × 25.00 - 1.00 = 99, received.
    EXPECT_EQ(made[QStringLiteral("SELL")].first, kit::Decimal(99));
    EXPECT_EQ(made[QStringLiteral("INCOME")].first, kit::Decimal("12.5"));
    // The empty symbol must stay empty and not find the library's single stock.
    EXPECT_EQ(made[QStringLiteral("INCOME")].second, nullptr);
    // The file writes 3.00 without a sign; the minus comes from the type.
    EXPECT_EQ(made[QStringLiteral("EXPENSE")].first, kit::Decimal(-3));
    EXPECT_EQ(made[QStringLiteral("EXPENSE")].second, nullptr);
    rvtest::runUntilIdle();
    // The transactions add up: 1000 - 205 + 12.5 - 3 + 99 = 903.5.
    EXPECT_EQ(main->cash(), std::optional<kit::Decimal>(kit::Decimal("903.5")));
}

TEST_F(CSVPanelTest, TypeMappingSheetAddsUpperCaseTextsAndCancelKeepsTheMapping)
{
    // Expected: Qt's table, when the test asks to edit a cell that takes no editor, and when the
    // mapping sheet closes over a field editor the view has already closed.
    const rvtest::ExpectedQtWarning expected(QStringLiteral(
        "edit: editing failed|QAbstractItemView::(commitData|closeEditor) called with an editor that does not "
        "belong to this view"));
    stock("AAPL", "Apple Inc.");
    RVPortfolio *main = portfolio();
    RVCSVImportPanelController *controller =
        open(write("Date;Action;Amount\n2020-01-02;Einzahlung;100\n2020-01-03;DEPOSIT;50\n"), main);
    ASSERT_TRUE(controller);
    QDialog *panel = controller->panel();
    chooseField(panel, 2, QStringLiteral("Amount"));
    // DEPOSIT is known from the start; the row with Einzahlung is refused until the sheet maps it.
    ASSERT_EQ(controller->results().size(), 1u);

    // Opens the sheet, adds one pair and ends it with OK or Cancel. The assertions inside leave
    // the lambda, not the test, so the expectations after a call still run.
    auto runSheet = [&](bool ok) {
        QTest::mouseClick(find<QPushButton>(panel, "typesButton"), Qt::LeftButton);
        rvtest::runUntilIdle();
        // The sheet is looked up as the active window, which works once the event loop has shown
        // it. With no active window the result is null and the assertion below reports it.
        auto *table = qobject_cast<QTableWidget *>(
            QApplication::activeWindow()
                ? QApplication::activeWindow()->findChild<QTableWidget *>(QStringLiteral("mappedArrayTableView"))
                : nullptr);
        ASSERT_TRUE(table);
        QWidget *sheet = table->window();
        QTest::mouseClick(find<QPushButton>(sheet, "addButton"), Qt::LeftButton);
        // Typed into whatever has the focus: adding a row is expected to put the cursor into its
        // text cell. The lower case is deliberate, as the mapping is checked for the text in
        // capitals.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("einzahlung"));
        // Return commits the cell's editor before the type is chosen in the same row.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        auto *names = qobject_cast<QComboBox *>(table->cellWidget(table->currentRow(), 1));
        ASSERT_TRUE(names);
        // The position in the list is also the value stored for the type: index 7 here is the 7
        // expected in the mapping below.
        names->setCurrentIndex(7); // Deposit
        QTest::mouseClick(find<QPushButton>(sheet, ok ? "okButton" : "cancelButton"), Qt::LeftButton);
        settle();
    };
    // Cancel comes first with the same entry that OK makes later, so anything it let through would
    // show before the second run could hide it.
    runSheet(false);
    EXPECT_EQ(controller->results().size(), 1u);
    EXPECT_FALSE(controller->settings().transactionTypesMapping->contains(kit::Value("EINZAHLUNG")));
    runSheet(true);
    EXPECT_EQ(controller->settings().transactionTypesMapping->value(kit::Value("EINZAHLUNG")), kit::Value(7));
    // With the text mapped, the Einzahlung row converts as well and joins the deposit.
    EXPECT_EQ(controller->results().size(), 2u);
}

// The symbol-mapping sheet (Instruments…): one row per instrument text of the file, in the order of
// the texts, each offering "No Instrument" and the library by name; OK confirms what the rows say,
// guesses included, and the panel converts again; Cancel keeps the matches.
class SymbolMappingSheetTest : public CSVPanelTest
{
protected:
    void SetUp() override
    {
        // The base setup comes first: it opens the document and sets the context that stock()
        // writes into.
        CSVPanelTest::SetUp();
        // Added out of name order, so the sheet's list shows whether it sorts. Two names contain
        // "Apple", which makes that text a guess, while msft matches a symbol.
        stock("MSFT", "Microsoft");
        stock("AAPL", "Apple Inc.");
        stock("APLE", "Apple Hospitality");
        main = portfolio();
        controller = open(write("Date;Action;Symbol;Shares;Price;Fee\n"
                                "2020-01-02;BUY;msft;10;12,50;5\n"
                                "2020-01-03;BUY;Apple;2;100;1\n"),
                          main);
        ASSERT_TRUE(controller);
        chooseField(controller->panel(), 2, QStringLiteral("Instrument"));
        chooseField(controller->panel(), 3, QStringLiteral("Quantity"));
        chooseField(controller->panel(), 4, QStringLiteral("Price"));
        chooseField(controller->panel(), 5, QStringLiteral("Commission"));
        // Both rows convert although one instrument is guessed: a guess marks the record but does
        // not hold it back.
        ASSERT_EQ(controller->results().size(), 2u) << controller->statusText().toStdString();
    }
    // Opens the sheet with the panel's button; its table of pairs.
    QTableWidget *openSheet()
    {
        QTest::mouseClick(find<QPushButton>(controller->panel(), "symbolsButton"), Qt::LeftButton);
        rvtest::runUntilIdle();
        // Null goes back when no window is active or the active one has no such table; the tests
        // assert on it before use.
        QWidget *active = QApplication::activeWindow();
        return active ? active->findChild<QTableWidget *>(QStringLiteral("symbolAndInstrumentPairs")) : nullptr;
    }
    QComboBox *instrumentOfRow(QTableWidget *table, int row)
    {
        // Column 1 holds a widget, not an item; null comes back if the cell has no combo box.
        return qobject_cast<QComboBox *>(table->cellWidget(row, 1));
    }
    // Chooses the pop-up's item by keyboard: Home, then Down as often as needed.
    void chooseByKeys(QComboBox *popUp, int index)
    {
        // The keys act on the closed pop-up, moving its current item. Index 0 needs Home alone;
        // index 2 is Home and two Downs.
        popUp->setFocus();
        QTest::keyClick(popUp, Qt::Key_Home);
        for (int i = 0; i < index; ++i)
            QTest::keyClick(popUp, Qt::Key_Down);
    }
    void end(QTableWidget *table, const char *button)
    {
        // The sheet is over after this, so the table passed in must not be used again; a test that
        // wants another look opens a new sheet.
        QTest::mouseClick(find<QPushButton>(table->window(), button), Qt::LeftButton);
        settle();
    }
    // Null unless exactly one stock has the symbol, so a duplicate is not mistaken for the one
    // that was meant.
    kit::ManagedObject *stockWithSymbol(const char *symbol)
    {
        auto found = fetchEntityWithName(
            context, QStringLiteral("Stock"),
            kit::Predicate::predicateWithFormat("symbol == %@", {kit::Value(QString::fromLatin1(symbol))}), nullptr);
        return found && found->size() == 1 ? found->front().get() : nullptr;
    }

    RVPortfolio *main = nullptr;
    // Not owned: it is valid as long as the panel is open.
    RVCSVImportPanelController *controller = nullptr;
};

TEST_F(SymbolMappingSheetTest, RowsFollowTheTextsAndOfferNoInstrumentThenTheLibraryByName)
{
    // The mapping's keys are the file's texts in capitals: "Apple" is found as APPLE and "msft" as
    // MSFT.
    ASSERT_TRUE(controller->symbolMapping().at(QStringLiteral("APPLE")).guessed) << "two names contain the text";
    EXPECT_FALSE(controller->symbolMapping().at(QStringLiteral("MSFT")).guessed);
    QTableWidget *table = openSheet();
    ASSERT_TRUE(table);
    ASSERT_EQ(table->rowCount(), 2);
    // The file names msft first, so APPLE in row 0 shows that rows are sorted by text and not by
    // place in the file.
    EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("APPLE"));
    EXPECT_EQ(table->item(1, 0)->text(), QStringLiteral("MSFT"));
    EXPECT_FALSE(table->item(0, 0)->flags() & Qt::ItemIsEditable) << "the file's text is not edited here";
    QComboBox *apple = instrumentOfRow(table, 0);
    QComboBox *msft = instrumentOfRow(table, 1);
    ASSERT_TRUE(apple && msft);
    const QStringList offered = {QStringLiteral("No Instrument"), QStringLiteral("Apple Hospitality (APLE)"),
                                 QStringLiteral("Apple Inc. (AAPL)"), QStringLiteral("Microsoft (MSFT)")};
    ASSERT_EQ(apple->count(), offered.size());
    for (int i = 0; i < apple->count(); ++i)
        EXPECT_EQ(apple->itemText(i), offered[i]);
    EXPECT_EQ(msft->currentText(), QStringLiteral("Microsoft (MSFT)"));
    // Which of the two Apple stocks is guessed is left open here; it matters that the row does not
    // show "No Instrument", the item at 0.
    EXPECT_NE(apple->currentIndex(), 0) << "the guess shows";
    end(table, "cancelButton");
}

TEST_F(SymbolMappingSheetTest, OkConfirmsTheRowsAndNoInstrumentLeavesTheTextUnmatched)
{
    QTableWidget *table = openSheet();
    ASSERT_TRUE(table);
    // Index 2 in the list sorted by name: No Instrument, Apple Hospitality, Apple Inc.
    chooseByKeys(instrumentOfRow(table, 0), 2); // Apple Inc.
    chooseByKeys(instrumentOfRow(table, 1), 0); // No Instrument
    end(table, "okButton");

    // A reference into the controller, taken after the sheet has ended and the conversion has
    // settled, so it shows the confirmed state.
    const RVCSVInstrumentMatcher::Map &mapping = controller->symbolMapping();
    ASSERT_EQ(mapping.size(), 2u);
    EXPECT_EQ(mapping.at(QStringLiteral("APPLE")).instrument.get(), stockWithSymbol("AAPL"));
    EXPECT_FALSE(mapping.at(QStringLiteral("APPLE")).guessed) << "confirmed";
    // The text stays a key with a null instrument. That records the user's choice and lets the
    // sheet show it again, which removing the entry would not.
    EXPECT_FALSE(mapping.at(QStringLiteral("MSFT")).instrument) << "kept, with no instrument";
    // The panel converted again: the Apple row with the chosen stock, the Microsoft row refused.
    ASSERT_EQ(controller->results().size(), 1u);
    EXPECT_EQ(controller->results()[0].instrument.toObject(), stockWithSymbol("AAPL"));
    // The guess mark is gone from the record too, since OK confirmed the row.
    EXPECT_FALSE(controller->results()[0].instrumentIsGuess);
    // The msft line is the first data row, hence row 1 with the header as 0.
    ASSERT_EQ(controller->errors().count(1), 1u);
    EXPECT_TRUE(controller->errors().at(1).contains(QStringLiteral("MSFT")))
        << controller->errors().at(1).toStdString();

    // Opening it again shows what was confirmed.
    table = openSheet();
    ASSERT_TRUE(table);
    EXPECT_EQ(instrumentOfRow(table, 0)->currentText(), QStringLiteral("Apple Inc. (AAPL)"));
    EXPECT_EQ(instrumentOfRow(table, 1)->currentText(), QStringLiteral("No Instrument"));
    end(table, "cancelButton");
}

TEST_F(SymbolMappingSheetTest, CancelKeepsTheMatchesAndTheResults)
{
    // A copy, not a reference: a reference would follow the controller's map and compare it with
    // itself.
    const RVCSVInstrumentMatcher::Map before = controller->symbolMapping();
    QTableWidget *table = openSheet();
    ASSERT_TRUE(table);
    // Both rows are set to No Instrument, the choice furthest from the matches, so a change that
    // slipped through Cancel would show as a missing instrument.
    chooseByKeys(instrumentOfRow(table, 0), 0);
    chooseByKeys(instrumentOfRow(table, 1), 0);
    end(table, "cancelButton");
    ASSERT_EQ(controller->symbolMapping().size(), before.size());
    for (const auto &[text, match] : before) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(controller->symbolMapping().at(text).instrument.get(), match.instrument.get());
        // Cancel must not confirm either: a guess stays a guess.
        EXPECT_EQ(controller->symbolMapping().at(text).guessed, match.guessed);
    }
    EXPECT_EQ(controller->results().size(), 2u);
}

TEST_F(CSVPanelTest, FilesThatGiveNoTableOpenAnEmptyPreviewAndUnreadableOnesNoPanel)
{
    RVPortfolio *main = portfolio();
    struct Case
    {
        const char *name;
        QByteArray contents;
    };
    // The length is given for the binary contents because a QByteArray made from a plain C string
    // would end at the leading zero byte and repeat the empty case. The last file has a single
    // column and no separator, so it makes no table.
    const Case cases[] = {
        {"empty.csv", ""}, {"binary.csv", QByteArray("\x00\x01\x02,a,b\n", 9)}, {"one.csv", "a\nb\n"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RVCSVImportPanelController *controller = open(write(c.contents, c.name), main);
        // Contents that make no table still open the panel, with the reason in its status; a file
        // that cannot be opened at all, tried after the loop, opens none.
        ASSERT_TRUE(controller);
        QDialog *panel = controller->panel();
        EXPECT_TRUE(controller->results().empty());
        EXPECT_FALSE(find<QLabel>(panel, "status")->text().isEmpty());
        EXPECT_FALSE(find<QPushButton>(panel, "importButton")->isEnabled());
        EXPECT_EQ(find<QTableView>(panel, "csvTableView")->model()->columnCount(), 0);
        // Closed before the next case, so one panel is open at a time.
        panel->close();
        rvtest::runUntilIdle();
    }
    // Nothing is saved for files without a table.
    EXPECT_TRUE(kit::UserDefaults::standard().arrayForKey(RVImportSettingsDefaultsKey).empty());

    // Called directly, since there is no panel to wait for; the outcome is a null controller and
    // an alert that belongs to the parent window.
    EXPECT_FALSE(RVCSVImportPanelController::runImportPanelWithPath(dir.filePath(QStringLiteral("missing.csv")),
                                                                    &window, document.get(), main));
    rvtest::runUntilIdle();
    auto *alert = window.findChild<kit::Alert *>(QStringLiteral("CSVImportAlert"));
    ASSERT_TRUE(alert);
}

TEST_F(CSVPanelTest, BrokerExportWithASavedSettingShowsItsCashRows)
{
    const QString avanza = rvtest::sharedDataPath(QStringLiteral("csv-broker/export-to-ghostfolio__avanza-export.csv"));
    // The shared data may not be there on a given machine; the test is then skipped and not
    // failed.
    if (!QFile::exists(avanza))
        GTEST_SKIP() << "shared test data missing: " << avanza.toStdString();
    // Saved before the panel opens, so date, type and amount are placed without the header menus.
    RVCSVSettings saved;
    saved.dateFormat = QStringLiteral("yyyy-MM-dd");
    saved.numberFormatLocale = QStringLiteral("sv_SE");
    saved.assignFieldToColumn(RVCSVField::Date, 0);
    saved.assignFieldToColumn(RVCSVField::Type, 2);
    saved.assignFieldToColumn(RVCSVField::Amount, 6);
    // Two type texts are mapped. Rows of other types in the export are refused with an error, not
    // dropped silently.
    saved.transactionTypesMapping =
        kit::Dictionary{{kit::Value("UTTAG"), kit::Value(8)}, {kit::Value("INSÄTTNING"), kit::Value(7)}};
    kit::UserDefaults::standard().setObjectForKey(kit::Value(kit::Array{kit::Value(saved.dictionary())}),
                                                  RVImportSettingsDefaultsKey);
    RVPortfolio *main = portfolio(QStringLiteral("Savings"));
    RVCSVImportPanelController *controller = open(avanza, main);
    ASSERT_TRUE(controller);
    QDialog *panel = controller->panel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    // Six rows convert and fifteen do not, the header line among them.
    EXPECT_EQ(controller->results().size(), 6u);
    EXPECT_EQ(controller->errors().size(), 15u);
    EXPECT_TRUE(find<QPushButton>(panel, "importButton")->isEnabled());
    const QByteArray shots = qgetenv("RV_SCREENSHOT_DIR");
    // Leaves a picture of the panel when the environment names a directory; with the variable
    // unset or empty nothing is written.
    if (!shots.isEmpty())
        panel->grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/csv-import-panel.png"));
}

// Under the C locale (a container, a remote session) grouped amounts are read as the file writes them,
// and the panel says how it reads numbers beside the locale it reads them in; a locale the user types
// changes both.
TEST_F(CSVPanelTest, GroupedAmountsUnderTheCLocaleAndTheNumberStyleShown)
{
    // Set before the panel opens, because the way numbers are read is chosen along with the other
    // settings. The former value returns when the test ends.
    rvtest::ScopedEnv lcAll("LC_ALL", "C.UTF-8");
    RVPortfolio *main = portfolio();
    RVCSVImportPanelController *controller =
        open(write("Date,Type,Amount\n2024-01-02,DEPOSIT,\"1,567.05\"\n2024-01-03,WITHDRAWAL,\"(3,221.30)\"\n"
                   "2024-01-04,DEPOSIT,12.50\n",
                   "grouped.csv"),
             main);
    ASSERT_TRUE(controller);
    QDialog *panel = controller->panel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    auto *style = find<QLabel>(panel, "numberStyle");
    EXPECT_EQ(style->text(), QStringLiteral("Numbers read as 1,234.56"));
    chooseField(panel, 2, QStringLiteral("Amount"));
    ASSERT_EQ(controller->results().size(), 3u) << controller->statusText().toStdString();
    std::vector<kit::Decimal> amounts;
    for (const RVImportRecord &record : controller->results())
        amounts.push_back(record.amount.value_or(kit::Decimal()));
    // Grouping commas are dropped and the bracketed withdrawal comes out negative: "(3,221.30)" is
    // -3221.3.
    EXPECT_EQ(amounts,
              (std::vector<kit::Decimal>{kit::Decimal("1567.05"), kit::Decimal("-3221.3"), kit::Decimal("12.5")}));

    auto *locale = find<QLineEdit>(panel, "NumberFormatLocale");
    locale->setFocus();
    // Selected first, so the typed locale replaces the text in the field and is not added to it.
    locale->selectAll();
    QTest::keyClicks(locale, QStringLiteral("de_DE"));
    // Return ends the editing; the controller then takes the locale and converts again.
    QTest::keyClick(locale, Qt::Key_Return);
    settle();
    EXPECT_EQ(style->text(), QStringLiteral("Numbers read as 1.234,56"));
    // "1,567.05" is no number of de_DE.
    ASSERT_TRUE(controller->errors().count(1));
    // In de_DE the comma is the decimal sign and the point groups digits, so a point after the
    // comma cannot be read. The message quotes the text as the file has it.
    EXPECT_TRUE(controller->errors().at(1).contains(QStringLiteral("1,567.05")));
    ASSERT_TRUE(controller->errors().count(2));
    EXPECT_TRUE(controller->errors().at(2).contains(QStringLiteral("(3,221.30)")));
}

// While the panel is open the library and the portfolio may change: rows of an instrument added to
// the library find it, and a row the portfolio now holds comes with its box off, at the next pass.
TEST_F(CSVPanelTest, InstrumentsAndTransactionsAddedWhileThePanelIsOpenAreFound)
{
    stock("AAPL", "Apple Inc.");
    RVPortfolio *main = portfolio();
    const QByteArray trades = "Date;Action;Symbol;Shares;Price;Fee;Note\n"
                              "2020-01-02;BUY;aapl;10;12,50;5;first\n"
                              "2020-01-03;BUY;NEWCO;5;20,00;1;\n";
    RVCSVImportPanelController *controller = open(write(trades), main);
    ASSERT_TRUE(controller);
    QDialog *panel = controller->panel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    chooseField(panel, 2, QStringLiteral("Instrument"));
    chooseField(panel, 3, QStringLiteral("Quantity"));
    chooseField(panel, 4, QStringLiteral("Price"));
    chooseField(panel, 5, QStringLiteral("Commission"));
    // The aapl row converts; the NEWCO row is refused because the library has no such stock yet.
    ASSERT_EQ(controller->results().size(), 1u) << controller->statusText().toStdString();
    ASSERT_EQ(controller->errors().count(2), 1u);
    EXPECT_EQ(controller->errors().at(2), QStringLiteral("No instrument matching 'NEWCO' was found in your library."));
    // Another mapping changed: the row still finds nothing.
    chooseField(panel, 6, QStringLiteral("Notes"));
    // The rows were converted again with the library unchanged, so the failed match has to stay an
    // error.
    EXPECT_EQ(controller->errors().count(2), 1u);

    stock("NEWCO", "New Company");
    // Nothing is clicked after the stock is added: the panel has to notice by itself. The wait is
    // on the result and not on isConverting(), which may still be false before the new pass
    // begins.
    EXPECT_TRUE(rvtest::waitUntil([&] { return controller->results().size() == 2u; }))
        << controller->statusText().toStdString();
    EXPECT_EQ(controller->errors().count(2), 0u);
    // Ticked while the portfolio is empty; this is the state that the transaction added next has
    // to change.
    EXPECT_TRUE(controller->results()[0].import);

    std::optional<RVManagedObjectList> apple = fetchEntityWithName(
        context, QStringLiteral("Stock"), kit::Predicate::predicateWithFormat("symbol = 'AAPL'"), nullptr);
    ASSERT_TRUE(apple && apple->size() == 1);
    // Built to equal the file's first row: 10 shares of AAPL at 12.5 with a fee of 5 on 2 January
    // 2020, the day starting in local time.
    RVOpeningTransaction::openingTransactionWithPortfolio(
        main, dynamic_cast<RVManagedObject *>(apple->front().get()), kit::Decimal(10),
        kit::Decimal(QStringLiteral("12.5")), std::nullopt, kit::Decimal(5),
        kit::Date::fromQDateTime(QDate(2020, 1, 2).startOfDay()), false, nullptr, QString());
    main->updateLotsForInstrument(dynamic_cast<RVManagedObject *>(apple->front().get()), kit::Date::distantPast());
    context->processPendingChanges();
    // The size is tested first, so the index is not used while a pass has left the results empty.
    EXPECT_TRUE(
        rvtest::waitUntil([&] { return controller->results().size() == 2u && !controller->results()[0].import; }));
    // The NEWCO row has no counterpart in the portfolio and keeps its tick.
    EXPECT_TRUE(controller->results()[1].import);
}

// The file is read beside the window: the panel opens at once saying so, and closing it while the
// reading goes on stops the reading and leaves nothing behind (no rows, no records, no saved setting).
TEST_F(CSVPanelTest, TheFileIsReadBesideTheWindowAndClosingStopsTheReading)
{
    RVPortfolio *main = portfolio();
    QByteArray rows = "Date;Action;Symbol;Shares;Price;Fee;Note\n";
    // Long enough that the reading is still going on when the checks below look at the panel.
    for (int n = 0; n < 20000; ++n)
        rows += "2020-01-02;BUY;AAPL;10;12,50;5;row " + QByteArray::number(n) + "\n";
    const QString path = write(rows, "long.csv");

    // The panel is run directly here, because open() would wait until the reading is over.
    RVCSVImportPanelController *controller =
        RVCSVImportPanelController::runImportPanelWithPath(path, &window, document.get(), main);
    ASSERT_TRUE(controller);
    // Tells whether the controller goes after the close without keeping it alive.
    kit::WeakRef<RVCSVImportPanelController> weak(controller);
    QDialog *panel = controller->panel();
    // The event loop has not run since the panel opened, so no progress can have arrived and the
    // status still stands at 0 %.
    EXPECT_TRUE(controller->isReading());
    EXPECT_TRUE(controller->isChoosingSettings());
    EXPECT_EQ(find<QLabel>(panel, "status")->text(), QStringLiteral("Reading the file… 0 %"));
    EXPECT_FALSE(find<QPushButton>(panel, "importButton")->isEnabled());
    panel->close();
    // The worker has to end first, and then the event loop delivers what it posted. Checking
    // earlier could miss a late result that still reached the document or the settings.
    QThreadPool::globalInstance()->waitForDone();
    rvtest::runUntilIdle();
    // From here on the old controller and panel pointers are dead; the controller is assigned anew
    // below.
    EXPECT_FALSE(weak.lock());
    EXPECT_TRUE(kit::UserDefaults::standard().arrayForKey(RVImportSettingsDefaultsKey).empty());
    EXPECT_TRUE(main->transactions().empty());

    // Left open, the same file is read whole and its rows convert.
    controller = open(path, main);
    ASSERT_TRUE(controller);
    EXPECT_FALSE(controller->isReading());
    // 20000 data rows and the header line.
    EXPECT_EQ(controller->table().rows.size(), 20001u);
    EXPECT_TRUE(find<QLabel>(controller->panel(), "status")->text().contains(QStringLiteral(" of 20001 rows")))
        << find<QLabel>(controller->panel(), "status")->text().toStdString();

    // A mapping change converts the rows beside the window: meanwhile the status says so and Import
    // waits; a change made before it ends replaces it, and only the last one's records are shown.
    stock("AAPL", "Apple Inc.");
    // Called on the controller and not through the header menu, since chooseField() waits for the
    // conversion to end and would hide the state checked next.
    controller->assignFieldToColumn(RVCSVField::Instrument, 2);
    EXPECT_TRUE(controller->isConverting());
    EXPECT_EQ(find<QLabel>(controller->panel(), "status")->text(), QStringLiteral("Converting the rows…"));
    EXPECT_FALSE(find<QPushButton>(controller->panel(), "importButton")->isEnabled());
    // Two more changes before the event loop runs again, so the conversion begun above is out of
    // date before it can report.
    controller->assignFieldToColumn(RVCSVField::Quantity, 3);
    controller->assignFieldToColumn(RVCSVField::Price, 4);
    settle();
    EXPECT_FALSE(controller->isConverting());
    // The stock was added after the file was read, so these records also show that the conversion
    // looks at the library as it is now.
    ASSERT_EQ(controller->results().size(), 20000u) << controller->statusText().toStdString();
    // The last row carries the price as well, which the first of the three changes alone could not
    // have given it.
    EXPECT_EQ(controller->results().back().price.value_or(kit::Decimal()), kit::Decimal("12.5"));
    EXPECT_TRUE(find<QPushButton>(controller->panel(), "importButton")->isEnabled());

    // Closed while converting: the conversion's records arrive nowhere.
    controller->assignFieldToColumn(RVCSVField::Commission, 5);
    // The same weak reference, now pointing at the second panel's controller.
    weak = controller;
    controller->panel()->close();
    QThreadPool::globalInstance()->waitForDone();
    rvtest::runUntilIdle();
    EXPECT_FALSE(weak.lock());
    EXPECT_TRUE(main->transactions().empty());
}

// The instrument texts are looked up where the library lives, a slice of the run loop's passes at a
// time when there are many (here every row names another): meanwhile the panel is converting and
// Import waits, a change made meanwhile replaces the look-up, and the records are those of the last
// settings with every text looked up.
TEST_F(CSVPanelTest, ManyInstrumentTextsAreLookedUpInSlicesAndAChangeMeanwhileReplacesThem)
{
    RVPortfolio *main = portfolio();
    QByteArray rows = "Date;Action;Symbol;Shares;Price;Fee;Note\n";
    // Row n of the loop is row n + 1 of the file, because of the header. The texts differ from row
    // to row, so no match can be reused, and ACME is the one that the library holds.
    for (int n = 0; n < 40000; ++n)
        rows += "2020-01-02;BUY;" + (n == 12345 ? QByteArray("ACME") : "Q" + QByteArray::number(n)) +
            ";10;12,50;5;row " + QByteArray::number(n) + "\n";
    stock("ACME", "Acme Corporation");
    RVCSVImportPanelController *controller = open(write(rows, "many.csv"), main);
    ASSERT_TRUE(controller);
    controller->assignFieldToColumn(RVCSVField::Instrument, 2);
    // True straight after the change, although the look-up has yet to go through the run loop's
    // passes.
    EXPECT_TRUE(controller->isConverting());
    EXPECT_FALSE(find<QPushButton>(controller->panel(), "importButton")->isEnabled());
    // These changes arrive while the texts of the first one are still being looked up.
    controller->assignFieldToColumn(RVCSVField::Quantity, 3);
    controller->assignFieldToColumn(RVCSVField::Price, 4);
    settle();
    EXPECT_FALSE(controller->isConverting());
    // Every row but the header either converts or says why not; the one of ACME converts to it.
    EXPECT_EQ(controller->results().size() + controller->errors().size(), 40001u);
    bool acme = false;
    // Found by its file row: n = 12345 is row 12346.
    for (const RVImportRecord &record : controller->results())
        if (record.row == 12346) {
            acme = true;
            EXPECT_EQ(record.instrument.toObject()->valueForKey(u"symbol").toString(), QStringLiteral("ACME"));
            EXPECT_EQ(record.price.value_or(kit::Decimal()), kit::Decimal("12.5"));
        }
    EXPECT_TRUE(acme);
    // Row 2 is n = 1, so its text is Q1.
    EXPECT_EQ(controller->errors().count(2), 1u) << "Q1 matches nothing";
    controller->panel()->close();
    rvtest::runUntilIdle();
}
