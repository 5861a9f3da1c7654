// The instrument table turned into a document in the running application: File ▸ Export Instruments
// to CSV… writes the shown columns of the listed objects in their order (names for sector and market
// cap, numbers and dates in one fixed form whatever the user's locale), and Print (Ctrl+P) hands the
// shown table with its summary rows to the print template.

#include "AppLauncher.h"
#include "EventLoopHelpers.h"
#include "TestEnvironment.h"

#include "app/instruments/RVHoldingsTabController.h"
#include "app/instruments/RVInstrumentTableViewController.h"
#include "app/instruments/RVInstrumentsContentViewController.h"
#include "app/instruments/RVMultiplexingArrayController.h"

#include "app/RVAppDelegate.h"
#include "app/RVMainWindowController.h"
#include "gui/RVStackedViewController.h"
#include "gui/RVTableView.h"
#include "gui/RVViewControllerRegistry.h"

#include "foundation/RVCSVReader.h"
#include "model/RVInstrument.h"
#include "model/RVPortfolio.h"
#include "model/RVTransactions.h"
#include "portfolio/export/RVTransactionsCSVExport.h"
#include "portfolio/RVPortfolioServices.h"
#include "portfolio/print/RVPrintController.h"

#include "kit/KeyValueCoding.h"
#include "kit/ManagedObjectContext.h"
#include "kit/ui/Alert.h"
#include "kit/ArrayController.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPrinter>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Builds the flat array that setTableConfigurationFromArray takes: each key followed by its width.
// For {"error", "name"} it gives "error", 16.0, "name", 110.0, so the array is twice as long as
// the key list and keeps the order of the keys.
kit::Value layout(std::initializer_list<const char *> keys)
{
    kit::Array array;
    for (const char *key : keys) {
        array.push_back(kit::Value(key));
        array.push_back(kit::Value(key == std::string_view("error") ? 16.0 : 110.0));
    }
    return kit::Value(std::move(array));
}

QString text(const kit::Value &dictionary, const char *key)
{
    return kit::valueForKey(dictionary, QString::fromLatin1(key)).toString();
}

// An unreadable or missing file gives an empty array, just as an empty file does, so a failed
// export shows up in the callers as a difference in content.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A list of a stock and a bond shown in the window, under a German locale.
class InstrumentExportApp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_EQ(app.launch(), -1);
        kit::ManagedObjectContext *context = app.delegate()->managedObjectContext();
        auto sector = context->insertNewObject(u"Sector");
        // The comma in the sector's name and the quotation marks in the stock's name make the CSV
        // writer quote and escape; plain names would leave both untested.
        sector->setValue(u"name", kit::Value("Technology, Media"));
        stock = context->insertNewObject(u"Stock");
        stock->setValue(u"name", kit::Value("Zeta \"Z\" AG"));
        stock->setValue(u"symbol", kit::Value("ZET"));
        stock->setValue(u"currency", kit::Value("EUR"));
        // A market cap is stored as an index into RVStock::marketCapStrings(); the export and the
        // printout are checked against the string at 2.
        stock->setValue(u"marketCap", kit::Value(2LL));
        stock->setValue(u"sector", kit::Value(sector.get()));
        stock->setValue(u"morningStarRating", kit::Value(3LL));
        bond = context->insertNewObject(u"Bond");
        bond->setValue(u"name", kit::Value("Alpha Bond"));
        bond->setValue(u"symbol", kit::Value("ALB"));
        bond->setValue(u"currency", kit::Value("EUR"));
        bond->setValue(u"faceValue", kit::Value(kit::Decimal(QStringLiteral("1234.5"))));
        // Noon leaves hours on both sides, so a small shift of the clock does not move the date
        // off 5 January.
        bond->setValue(u"maturityDate",
                       kit::Value(kit::Date::fromQDateTime(QDateTime(QDate(2009, 1, 5), QTime(12, 0)))));
        bond->setValue(u"morningStarRating", kit::Value(0LL));
        list = kit::make<kit::ArrayController>();
        // The stock goes in first, so the unsorted order is Zeta, Alpha and the order by name is
        // the reverse; a test can thus tell whether the sort was followed.
        list->setContent({kit::Value(stock.get()), kit::Value(bond.get())});
        content = kit::make<RVInstrumentsContentViewController>();
        content->setWindowController(app.controller());
        // The configuration is applied while no list is attached and the list follows, the same
        // order that attach() in the grid tests uses for a stored configuration.
        content->setInstrumentArrayController(nullptr);
        content->setConfiguration(std::nullopt);
        content->setInstrumentArrayController(list.get());
        content->setActive(true);
        app.controller()->contentViewController()->setActiveViewController(content.get());
        app.passes(5);
        // Both are plain pointers reached through content and own nothing; they may be used only
        // while content is held, which TearDown ends.
        tableController = content->instrumentTableViewController();
        table = tableController->instrumentsTableView();
        ASSERT_TRUE(table->isVisible());
        app.window()->activateWindow();
        (void)QTest::qWaitForWindowActive(app.window(), 2000);
    }
    void TearDown() override
    {
        // These three callbacks are kept outside the fixture and may hold references to locals of
        // a test that has returned, so they are emptied before anything else is taken down.
        RVSetExportSavePanelRunner({});
        RVPrintController::setPrintDialogRunner({});
        RVPrintController::setPrintoutDidEndHandler({});
        // The application's controllers end with it.
        list = nullptr;
        content = nullptr;
        app.quit();
    }
    void showColumns(std::initializer_list<const char *> keys)
    {
        tableController->setTableConfigurationFromArray(layout(keys));
        app.passes();
    }
    // Sorts by name (Alpha Bond first) with a click on the name column's header.
    void sortByName()
    {
        // Position 1 is a place on screen, not a model column: the layouts used here put "error"
        // at 0 and "name" at 1, and the click lands in the middle of that section. A caller whose
        // layout has another key second would sort by that key.
        QHeaderView *header = table->horizontalHeader();
        const int logical = header->logicalIndex(1);
        QTest::mouseClick(
            header->viewport(), Qt::LeftButton, Qt::NoModifier,
            QPoint(header->sectionViewportPosition(logical) + header->sectionSize(logical) / 2, header->height() / 2));
        app.passes();
    }
    // Runs File ▸ Export Instruments to CSV…, the save panel answering the path (empty: Cancel).
    void exportThroughTheMenu(const QString &path)
    {
        // The runner keeps references to title and path, which live only as long as this call, so
        // the trigger and the passes below must bring the panel up before it returns. The closing
        // check of title also proves that the panel was asked, even when the answer was Cancel.
        QString title;
        RVSetExportSavePanelRunner([&](QWidget *, const QString &shown, const QString &) {
            title = shown;
            return path;
        });
        ASSERT_TRUE(app.isEnabled(QStringLiteral("exportInstrumentsToCSV:")));
        QAction *item = app.menuItem(QStringLiteral("exportInstrumentsToCSV:"));
        ASSERT_NE(item, nullptr);
        item->trigger();
        app.passes();
        EXPECT_EQ(title, QStringLiteral("Export Instruments"));
    }
    QString shownText(int row, const QString &key) const
    {
        const int column = tableController->tableModel()->columnOfKey(key);
        return table->model()->index(row, column).data().toString();
    }

    // Members are built from top to bottom and destroyed from bottom to top. The locale, the time
    // zone and the folder are thus in place before the application object exists and go after it;
    // moving app above them would break that.
    rvtest::ScopedEnv lcAll{"LC_ALL", "de_DE.UTF-8"};
    rvtest::ScopedEnv lang{"LANG", "de_DE.UTF-8"};
    rvtest::ScopedTimeZone zone{"Europe/Berlin"};
    QTemporaryDir dir;
    rvtest::InProcessApp app;
    kit::Ref<kit::ManagedObject> stock, bond;
    kit::Ref<kit::ArrayController> list;
    kit::Ref<RVInstrumentsContentViewController> content;
    RVInstrumentTableViewController *tableController = nullptr;
    RVSummarizingTableView *table = nullptr;
};

} // namespace

TEST_F(InstrumentExportApp, TheFileMenuExportsTheShownColumnsInOrderWithoutTheLocale)
{
    // The "error" column is shown but has no field in the file, and the columns for sector and
    // market cap come out under the keys sectorName and marketCapName.
    showColumns({"error", "name", "maturityDate", "sector", "faceValue", "marketCap"});
    sortByName();
    // The window itself shows the user's German forms.
    ASSERT_EQ(shownText(0, QStringLiteral("faceValue")), QStringLiteral("1.234,50"));

    const QString path = dir.filePath(QStringLiteral("instruments.csv"));
    exportThroughTheMenu(path);
    const QString marketCap = RVStock::marketCapStrings().at(2);
    // Six shown columns give five fields. The bond has neither sector nor market cap, so its line
    // holds two commas in a row and ends in one. The face value keeps two decimals with a point
    // and no grouping, 1234.50 against 1.234,50 in the window, and a quotation mark inside a text
    // is written with a backslash before it.
    const QByteArray expected = "name,maturityDate,sectorName,faceValue,marketCapName\n"
                                // The date holds the separator: quoted, so the line keeps five fields.
                                "\"Alpha Bond\",\"Jan 5, 2009\",,1234.50,\n"
                                "\"Zeta \\\"Z\\\" AG\",,\"Technology, Media\",,\"" +
        marketCap.toUtf8() + "\"\n";
    EXPECT_EQ(readAll(path).toStdString(), expected.toStdString());

    // The project's reader gives every field back under its key.
    RVCSVReader reader;
    RVError error;
    const std::optional<kit::Array> rows = reader.arrayWithContentsOfFile(path, &error);
    ASSERT_TRUE(rows) << error.localizedDescription().toStdString();
    ASSERT_EQ(rows->size(), 2u);
    const struct
    {
        std::size_t row;
        const char *key;
        QString value;
    } fields[] = {
        {0, "name", QStringLiteral("Alpha Bond")},
        {0, "maturityDate", QStringLiteral("Jan 5, 2009")},
        {0, "faceValue", QStringLiteral("1234.50")},
        {1, "name", QStringLiteral("Zeta \"Z\" AG")},
        {1, "sectorName", QStringLiteral("Technology, Media")},
        {1, "marketCapName", marketCap},
    };
    for (const auto &f : fields)
        EXPECT_EQ(text((*rows)[f.row], f.key), f.value) << f.row << " " << f.key;
}

TEST_F(InstrumentExportApp, OnlyTheNameColumnExportsOneColumnKeyedName)
{
    showColumns({"error", "name"});
    const QString path = dir.filePath(QStringLiteral("names.csv"));
    exportThroughTheMenu(path);
    // No sort was asked for, so the lines keep the list's own order, stock before bond. With one
    // column there is no separator at all.
    EXPECT_EQ(readAll(path).toStdString(), std::string("name\n\"Zeta \\\"Z\\\" AG\"\n\"Alpha Bond\"\n"));
}

TEST_F(InstrumentExportApp, CancelWritesNothingAndAFailedWriteIsShownLeavingTheOldFile)
{
    showColumns({"error", "name"});
    exportThroughTheMenu(QString());
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());

    // A path that names a folder cannot take the file: the window shows the writer's error and the
    // folder keeps what it holds.
    const QString path = dir.filePath(QStringLiteral("taken.csv"));
    ASSERT_TRUE(QDir().mkpath(path));
    {
        QFile inside(path + QStringLiteral("/kept"));
        ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
        inside.write("kept");
    }
    exportThroughTheMenu(path);
    kit::Alert *alert = nullptr;
    // This is an expectation rather than an assertion so that the checks on the folder below still
    // run when no alert comes up.
    EXPECT_TRUE(rvtest::waitUntil([&] {
        alert = app.window()->findChild<kit::Alert *>(QStringLiteral("exportInstrumentsErrorAlert"));
        return alert && alert->isVisible();
    }));
    if (alert) {
        EXPECT_FALSE(alert->informativeText().isEmpty());
        alert->reject();
    }
    EXPECT_TRUE(QFileInfo(path).isDir());
    EXPECT_EQ(readAll(path + QStringLiteral("/kept")), QByteArray("kept"));
    // QDir::Files leaves out the folder taken.csv itself, so the list is empty unless the writer
    // left a file beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList()) << "no temporary file is left";
}

TEST_F(InstrumentExportApp, PrintValuesOfAWatchListFollowTheShownColumnsAndSortOrder)
{
    showColumns({"error", "name", "morningStarRating", "faceValue", "maturityDate", "marketCap"});
    sortByName();
    const kit::Dictionary values = tableController->printValues();
    EXPECT_FALSE(values.contains(QStringLiteral("totals"))) << "a watch list has no summary rows";
    EXPECT_FALSE(values.value(QStringLiteral("date")).toString().isEmpty());

    const kit::Array headers = values.value(QStringLiteral("headers")).toArray();
    // One kind for each printed column, in shown order; "error" is a sixth column of the layout
    // and is not printed.
    const char *const kinds[] = {"text", "rating", "number", "date", "text"};
    ASSERT_EQ(headers.size(), std::size(kinds));
    for (std::size_t i = 0; i < headers.size(); ++i)
        EXPECT_EQ(text(headers[i], "class"), QString::fromLatin1(kinds[i])) << i;
    EXPECT_EQ(text(headers[0], "value"), RVInstrumentTableViewController::titleForKey(QStringLiteral("name")));

    const kit::Array rows = values.value(QStringLiteral("rows")).toArray();
    ASSERT_EQ(rows.size(), 2u);
    // Row and column count from 0 in the sorted printout without "error". The numbers here follow
    // the user's locale, 1.234,50, unlike the CSV file. An empty value has two meanings told apart
    // by class: a bond's missing market cap stays "text", while a stock's face value and maturity
    // are "unavailable".
    const struct
    {
        std::size_t row, column;
        QString value;
        const char *kind;
    } cells[] = {
        {0, 0, QStringLiteral("Alpha Bond"), "text"},
        // A rating of 0 prints empty; the template draws the stars of a number.
        {0, 1, QString(), "rating"},
        {0, 2, QStringLiteral("1.234,50"), "number"},
        {0, 4, QString(), "text"},
        {1, 0, QStringLiteral("Zeta \"Z\" AG"), "text"},
        // A stock has no face value or maturity.
        {1, 2, QString(), "unavailable"},
        {1, 3, QString(), "unavailable"},
        {1, 4, RVStock::marketCapStrings().at(2), "text"},
    };
    for (const auto &c : cells) {
        const kit::Array row = rows[c.row].toArray();
        ASSERT_EQ(row.size(), headers.size());
        EXPECT_EQ(text(row[c.column], "value"), c.value) << c.row << "," << c.column;
        EXPECT_EQ(text(row[c.column], "class"), QString::fromLatin1(c.kind)) << c.row << "," << c.column;
    }
    EXPECT_EQ(text(rows[0].toArray()[3], "class"), QStringLiteral("date"));
    EXPECT_FALSE(text(rows[0].toArray()[3], "value").isEmpty());
}

TEST_F(InstrumentExportApp, ABondsRatingPrintsAsItsNumber)
{
    // SetUp gave the bond a rating of 0, which prints as nothing; with 3 the cell holds the bare
    // number and the class "rating".
    bond->setValue(u"morningStarRating", kit::Value(3LL));
    showColumns({"error", "name", "morningStarRating"});
    sortByName();
    const kit::Array rows = tableController->printValues().value(QStringLiteral("rows")).toArray();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(text(rows[0].toArray()[1], "value"), QStringLiteral("3"));
    EXPECT_EQ(text(rows[0].toArray()[1], "class"), QStringLiteral("rating"));
}

TEST_F(InstrumentExportApp, CtrlPPrintsTheTableThroughThePrintController)
{
    showColumns({"error", "name", "faceValue"});
    const QString pdf = dir.filePath(QStringLiteral("instruments.pdf"));
    bool started = false;
    // Takes the place of the dialog: it points the printer at a PDF file and answers done(true),
    // as if the user had accepted. It and the handler below write to locals by reference, so the
    // test waits for the end of the printout before it reads them.
    RVPrintController::setPrintDialogRunner([&](QPrinter &printer, QWidget *, std::function<void(bool)> done) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        started = true;
        done(true);
    });
    bool ended = false, printed = false;
    QString failure;
    RVPrintController::setPrintoutDidEndHandler([&](bool ok, const QString &error) {
        ended = true;
        printed = ok;
        failure = error;
    });
    ASSERT_TRUE(app.isEnabled(QStringLiteral("printContent:")));
    table->setFocus(Qt::OtherFocusReason);
    QAction *item = app.menuItem(QStringLiteral("printContent:"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_P));
    // The shortcut is read from the menu item and then really pressed, with the table focused, so
    // both the binding and its route to the print controller are covered.
    app.pressKeys(QKeySequence(Qt::CTRL | Qt::Key_P));
    // The page is laid out first; then the print dialog runs and the printout ends.
    ASSERT_TRUE(rvtest::waitUntil([&] { return ended; }, 60000));
    EXPECT_TRUE(started);
    ASSERT_TRUE(printed) << failure.toStdString();
    EXPECT_TRUE(readAll(pdf).startsWith("%PDF"));
}

TEST(HoldingsPrintApp, TheHoldingsTabPrintsThreeTotalsRows)
{
    rvtest::InProcessApp app;
    ASSERT_EQ(app.launch(), -1);
    kit::ManagedObjectContext *context = app.delegate()->managedObjectContext();
    kit::Ref<RVPortfolio> portfolio =
        RVPortfolio::portfolioWithCurrency(QStringLiteral("EUR"), QStringLiteral("Main"), context);
    auto stock = context->insertNewObject(u"Stock");
    stock->setValue(u"symbol", kit::Value("LONG"));
    stock->setValue(u"name", kit::Value("Long plc"));
    stock->setValue(u"currency", kit::Value("EUR"));
    auto *instrument = dynamic_cast<RVManagedObject *>(stock.get());
    // The opening transaction gives the portfolio its one position, so the summary rows have a
    // figure to show.
    RVOpeningTransaction::openingTransactionWithPortfolio(
        portfolio.get(), instrument, kit::Decimal(10), kit::Decimal(QStringLiteral("12.5")), std::nullopt,
        kit::Decimal(1), kit::Date::fromTimeIntervalSinceReferenceDate(730000000.0), false, nullptr, QString());
    portfolio->updateLotsForInstrument(instrument, kit::Date::distantPast());
    portfolio->buildPositions();

    // The tab the portfolio view shows.
    ASSERT_NE(RVPortfolioServices::shared(), nullptr);
    // made holds the reference and tab only points to the same object, so made must be kept until
    // the application is about to quit.
    kit::Ref<RVContentViewController> made = RVPortfolioServices::shared()->makeHoldingsTabController();
    auto *tab = dynamic_cast<RVHoldingsTabController *>(made.get());
    ASSERT_NE(tab, nullptr);
    tab->setWindowController(app.controller());
    tab->setConfiguration(std::nullopt);
    tab->setRepresentedObject(kit::Value(portfolio.get()));
    tab->setActive(true);
    app.controller()->contentViewController()->setActiveViewController(tab);
    app.passes(5);
    RVInstrumentTableViewController *tableController = tab->instrumentTableViewController();
    ASSERT_EQ(tableController->instrumentsTableView()->numberOfSummaryRows(), 3u);

    const kit::Dictionary values = tableController->printValues();
    const std::size_t columns = values.value(QStringLiteral("headers")).toArray().size();
    const kit::Array totals = values.value(QStringLiteral("totals")).toArray();
    ASSERT_EQ(totals.size(), 3u);
    for (std::size_t i = 0; i < totals.size(); ++i) {
        // The classes count from 1: total1, total2 and total3 for i of 0, 1 and 2.
        EXPECT_EQ(text(totals[i], "class"), QStringLiteral("total%1").arg(i + 1));
        // Each totals row has a cell for every header, so that its figures stand under their
        // columns.
        EXPECT_EQ(kit::valueForKey(totals[i], u"values").toArray().size(), columns) << i;
    }
    // Some column of the total row holds a formatted number.
    bool number = false;
    // The third row is the total row. No locale is set in this test, so any non-empty number cell
    // will do rather than a fixed text.
    for (const kit::Value &cell : kit::valueForKey(totals[2], u"values").toArray())
        number = number || (text(cell, "class") == u"number" && !text(cell, "value").isEmpty());
    EXPECT_TRUE(number);
    // Dropped before the application quits, the same order as in the fixture; tab must not be used
    // from here on.
    made = nullptr;
    app.quit();
}
