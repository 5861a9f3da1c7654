// Printing a tab's table: the values handed to the template (headers, cells and their classes,
// totals, the date line), the HTML the template makes of them (every value escaped), and a whole
// printout through the web engine into a PDF file.

#include "../model/ModelFixture.h"

#include "EventLoopHelpers.h"
#include "TestEnvironment.h"

#include "portfolio/RVPortfolioInterface.h"
#include "portfolio/print/RVPrintController.h"
#include "foundation/RVErrorCodes.h"
#include "portfolio/print/RVTablePrintValues.h"
#include "portfolio/tabs/RVRealizedTabController.h"
#include "portfolio/tabs/RVTransactionsTabController.h"

#include "gui/RVFormatterController.h"

#include "kit/Bundle.h"
#include "kit/UserDefaults.h"
#include "kit/ui/Alert.h"

#include <QDialog>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QPrinter>
#include <QPageLayout>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using modeltest::day;
using modeltest::dec;

namespace {

// The array is handed back by reference, so callers keep the dictionary in a local for as long as
// they read the array. The key must be there and hold an array: the tests use this for "headers"
// and "rows", and for "totals" only while the table has a summary row.
const kit::Array &arrayOf(const kit::Dictionary &values, const char *key)
{
    return values.value(kit::Value(key)).toArray();
}
// A header, a cell and a totals row are all dictionaries, so one reader serves them. The default
// key gives the text as printed and "class" gives the class the template puts on the element. The
// result is a plain string, so it outlives the cell.
QString text(const kit::Value &cell, const char *key = "value")
{
    return cell.toDictionary().value(kit::Value(key)).toString();
}

// The text of the PDF's pages as pdftotext reads it (empty when the tool is missing); the page
// count from pdfinfo.
QString pdfText(const QString &pdf, bool layout = false)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (tool.isEmpty())
        return QString();
    QProcess process;
    QStringList arguments;
    if (layout)
        arguments << QStringLiteral("-layout");
    // A dash as the output name makes pdftotext write to its standard output, where the text is
    // read below, so no extra file is left behind.
    arguments << pdf << QStringLiteral("-");
    process.start(tool, arguments);
    process.waitForFinished(20000);
    return QString::fromUtf8(process.readAllStandardOutput());
}
QString pdfInfo(const QString &pdf)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("pdfinfo"));
    if (tool.isEmpty())
        return QString();
    QProcess process;
    process.start(tool, {pdf});
    process.waitForFinished(20000);
    return QString::fromUtf8(process.readAllStandardOutput());
}
// pdfinfo writes a line such as "Pages:  3", which gives 3. Text without that line, including the
// empty text of a missing tool, gives 0; callers that divide a size among pages therefore raise
// the count to at least 1.
int pageCount(const QString &info)
{
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

// Each test gets a fresh model with one portfolio and one stock, a fixed clock and a window for
// its tabs. A test adds its transactions, processes the pending changes, calls show() for a tab
// and then either reads printValues() or prints. The dialog runner and the end handler are static
// settings of RVPrintController, so a test sets them before it prints and TearDown takes them
// away.
class TablePrintingTest : public modeltest::ModelTest
{
protected:
    void SetUp() override
    {
        modeltest::ModelTest::SetUp();
        registerPortfolioInterface();
        RVFormatterController::registerUserDefaults();
        // Two fraction digits at least: an amount of 1234.5 is expected as "1,234.50" below.
        kit::UserDefaults::standard().setIntegerForKey(2, QStringLiteral("AmountMinimumFractionDigits"));
        // With today fixed at June 15, 2024, the date line and the year-to-date period come out
        // the same on whichever day the tests run.
        kit::Date::setClock([] { return day(2024, 6, 15); });
        // The name holds an ampersand and angle brackets so that the title can show both sides of
        // escaping: it is plain text in the print values and entities in the HTML.
        main = portfolio(QStringLiteral("Main & <Co>"));
        acme = stock(QStringLiteral("ACME"));
        window.resize(900, 500);
        // Given the window as parent, the layout installs itself there; show() needs it to add the
        // tab's view.
        new QVBoxLayout(&window);
    }
    void TearDown() override
    {
        // The closures set by the tests hold references to their local variables, which are gone
        // by now. Left in place, a later printout would call into them, so both are replaced with
        // empty functions first.
        RVPrintController::setPrintDialogRunner({});
        RVPrintController::setPrintoutDidEndHandler({});
        // Tabs are cleaned up while the window and the model still exist, and the events this
        // leaves behind are run before the clock is given back.
        for (auto &tab : tabs)
            tab->cleanUp();
        rvtest::runUntilIdle();
        kit::Date::setClock({});
    }
    template <typename Tab>
    Tab *show()
    {
        auto tab = kit::make<Tab>();
        // The vector holds a reference until the fixture is destroyed, which is what keeps the raw
        // pointer returned below valid for the whole test.
        tabs.emplace_back(tab.get());
        // The order is the object to show, then the configuration, then activation, so the tab
        // already knows its portfolio and its filter when it becomes active.
        tab->setRepresentedObject(kit::Value(kit::Ref<kit::Object>(main)));
        tab->setConfiguration(std::nullopt);
        tab->setActive(true);
        window.layout()->addWidget(tab->view());
        window.show();
        // An EXPECT, since gtest's ASSERT macros return without a value and cannot stand in a
        // function that returns a pointer.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        return tab.get();
    }
    // Only inserts the transaction and fills it in. Callers run context->processPendingChanges()
    // afterwards and before they show a tab, so that the new rows are known when the table is
    // filled.
    void deposit(const kit::Date &date, const char *amount, const QString &notes)
    {
        auto *transaction = insert<RVCashTransaction>("CashTransaction");
        transaction->setDate(date);
        transaction->setAmount(dec(amount));
        transaction->setNotes(notes);
        transaction->setPortfolio(main);
    }

    // The expected texts, such as "1,234.50" and "Jun 15, 2024", are those of US English. Members
    // are built before SetUp runs, so the locale and the time zone are set before the first
    // formatter is asked for.
    rvtest::ScopedEnv lcAll{"LC_ALL", "en_US.UTF-8"};
    rvtest::ScopedTimeZone zone{"UTC"};
    QWidget window;
    // Declared after the window, so the references to the tabs are let go before the window is
    // destroyed.
    std::vector<kit::Ref<RVTableTabController>> tabs;
    RVPortfolio *main = nullptr;
    RVManagedObject *acme = nullptr;
};

TEST_F(TablePrintingTest, EmptyTablePrintsHeadersAndNoRows)
{
    auto *tab = show<RVTransactionsTabController>();
    // The values are kept in a local because the header array below is a reference taken from
    // them.
    kit::Dictionary values = tab->printValues();
    EXPECT_EQ(values.value(kit::Value("title")).toString(), QStringLiteral("Main & <Co>"));
    const kit::Array &headers = arrayOf(values, "headers");
    ASSERT_EQ(headers.size(), 10u);
    EXPECT_EQ(text(headers[1]), QStringLiteral("Date"));
    EXPECT_EQ(text(headers[1], "class"), QStringLiteral("date"));
    EXPECT_EQ(text(headers[0], "class"), QStringLiteral("text")); // the status image column
    EXPECT_EQ(text(headers[7], "class"), QStringLiteral("number")); // amount
    EXPECT_TRUE(arrayOf(values, "rows").empty());
    // The summary row is there (sums of nothing); a table without one has no totals at all.
    ASSERT_EQ(arrayOf(values, "totals").size(), 1u);
    // No summary rows means the "totals" key is left out altogether, not set to an empty array. A
    // template can therefore ask whether the key is there.
    tab->tableView()->setNumberOfSummaryRows(0);
    EXPECT_FALSE(tab->printValues().contains(kit::Value("totals")));
}

TEST_F(TablePrintingTest, CellsTakeTheClassOfTheirColumnAndMissingValuesAreUnavailable)
{
    deposit(day(2024, 1, 2), "1234.5", QStringLiteral("a < b & c"));
    buy(main, acme, day(2024, 1, 3), "10", "10");
    // The purchase needs its lots built before the table is read; starting from the distant past
    // replays the instrument's whole history in this portfolio.
    main->updateLotsForInstrument(acme, kit::Date::distantPast());
    context->processPendingChanges();
    auto *tab = show<RVTransactionsTabController>();
    // Hide the notes column and move "amount" first: the printout follows the table as shown.
    RVSummarizingTableView *table = tab->tableView();
    table->setColumnHidden(tab->columnOfIdentifier(QStringLiteral("notes")), true);
    // moveSection() takes visual positions. The column's own index serves as one here only because
    // no section has been moved yet. Afterwards the columns that stood before the amount are one
    // place further right: the date, column 1 in the test above, is printed cell 2.
    table->horizontalHeader()->moveSection(tab->columnOfIdentifier(QStringLiteral("amount")), 0);

    const kit::Dictionary values = tab->printValues();
    const kit::Array &headers = arrayOf(values, "headers");
    ASSERT_EQ(headers.size(), 9u);
    EXPECT_EQ(text(headers[0]), QStringLiteral("Amount"));
    const kit::Array &rows = arrayOf(values, "rows");
    ASSERT_EQ(rows.size(), 2u);
    // Newest first: the buy, then the deposit.
    const kit::Array &buyRow = rows[0].toArray();
    const kit::Array &depositRow = rows[1].toArray();
    // Cell 0 is the amount because the printout follows the visual order; the model's own order
    // would have put the status image here.
    EXPECT_EQ(text(depositRow[0]), QStringLiteral("1,234.50"));
    EXPECT_EQ(text(depositRow[0], "class"), QStringLiteral("number"));
    EXPECT_EQ(text(depositRow[2], "class"), QStringLiteral("date"));
    EXPECT_EQ(text(depositRow[3]), QStringLiteral("Deposit"));
    EXPECT_EQ(text(depositRow[3], "class"), QStringLiteral("text"));
    // A deposit has no instrument name and no quantity: those cells only are unavailable.
    EXPECT_EQ(text(depositRow[4], "class"), QStringLiteral("unavailable"));
    EXPECT_EQ(text(depositRow[4]), QString());
    EXPECT_EQ(text(depositRow[5], "class"), QStringLiteral("unavailable"));
    EXPECT_EQ(text(buyRow[4]), QStringLiteral("ACME Inc."));
    EXPECT_EQ(text(buyRow[5], "class"), QStringLiteral("number"));

    const kit::Array &totals = arrayOf(values, "totals");
    ASSERT_EQ(totals.size(), 1u);
    EXPECT_EQ(text(totals[0], "class"), QStringLiteral("total3"));
    // A totals row has one level more than an ordinary row: a dictionary with the row's class and,
    // under "values", the array of its cells. The cells stand in the same order as the headers.
    const kit::Array &totalCells = totals[0].toDictionary().value(kit::Value("values")).toArray();
    // The deposit of 1,234.50 less the purchase of 10 shares at 10, which is 100.00, leaves
    // 1,134.50.
    EXPECT_EQ(text(totalCells[0]), QStringLiteral("1,134.50"));
    EXPECT_EQ(text(totalCells[2]), QStringLiteral("Total"));
    // The name column has nothing to add up, so its cell in the totals row is marked the same way
    // as a missing value in an ordinary row.
    EXPECT_EQ(text(totalCells[4], "class"), QStringLiteral("unavailable"));
}

TEST_F(TablePrintingTest, DateLineShowsThePeriod)
{
    struct Case
    {
        // Codes as the date-range controller takes them. Code 0 sets no limits and prints the
        // clock's day alone, code 1 runs from January 1 to the clock's day, and code 3 is the
        // whole calendar year before it, 2023 for a clock in 2024.
        int range;
        const char *line;
    } const cases[] = {{0, "Jun 15, 2024"}, {1, "Jan 1, 2024 - Jun 15, 2024"}, {3, "Jan 1, 2023 - Dec 31, 2023"}};
    auto *tab = show<RVRealizedTabController>();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.range);
        tab->dateRangeController()->setDateRange(c.range);
        // The values are asked for again after each change of range, since a dictionary taken
        // earlier would still hold the earlier date line.
        EXPECT_EQ(tab->printValues().value(kit::Value("date")).toString(), QString::fromUtf8(c.line));
    }
}

TEST_F(TablePrintingTest, TemplateEscapesEveryValue)
{
    // The note has a tag, an ampersand and quotation marks, so one row covers the four characters
    // the HTML must turn into entities.
    deposit(day(2024, 1, 2), "10", QStringLiteral("<b>bold</b> & \"quoted\""));
    context->processPendingChanges();
    auto *tab = show<RVTransactionsTabController>();
    const QString path = kit::Bundle::main().pathForResource(QStringLiteral("printTemplate"), QStringLiteral("html"));
    ASSERT_FALSE(path.isEmpty());
    RVError error;
    const std::optional<QString> html = RVPrintController::htmlWithTemplatePath(path, tab->printValues(), &error);
    // An ASSERT, because the checks below read through the optional, which is empty when the
    // template could not be expanded.
    ASSERT_TRUE(html) << error.localizedDescription().toStdString();
    EXPECT_TRUE(html->contains(QStringLiteral("<h1>Main &amp; &lt;Co&gt;</h1>"))) << html->toStdString();
    EXPECT_TRUE(html->contains(QStringLiteral("&lt;b&gt;bold&lt;/b&gt; &amp; &quot;quoted&quot;")));
    // Finding the escaped note is not enough, as the raw one might be written somewhere as well;
    // this rules that out.
    EXPECT_FALSE(html->contains(QStringLiteral("<b>bold")));
    EXPECT_TRUE(html->contains(QStringLiteral("<tr class=\"total3\">")));
    EXPECT_TRUE(html->contains(QStringLiteral("<th class=\"date\">Date</th>")));

    // A template that is missing or does not expand is an error, not a page.
    EXPECT_FALSE(RVPrintController::htmlWithTemplatePath(dir.filePath(QStringLiteral("none.html")), {}, &error));
    QFile broken(dir.filePath(QStringLiteral("broken.html")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // The value dictionary passed for this template is empty, so the name after the dollar sign
    // has nothing to stand for and the expansion has to fail.
    broken.write("<p>$undefined</p>");
    // Closing flushes the buffered bytes, so the file is complete when the template is read by its
    // path.
    broken.close();
    // A separate error object, so that the description checked below cannot be one left over from
    // the missing file above.
    RVError expansion;
    EXPECT_FALSE(RVPrintController::htmlWithTemplatePath(broken.fileName(), {}, &expansion));
    EXPECT_FALSE(expansion.localizedDescription().isEmpty());
}

TEST_F(TablePrintingTest, PrintoutGoesThroughTheWebEngineToAPDF)
{
    // The day is 1 + i % 28, which stays between 1 and 28: note 27 falls on January 28, note 28 on
    // January 1 again. Each note has its own number, so a row lost from the PDF can be named.
    for (int i = 1; i <= 40; ++i)
        deposit(day(2024, 1, 1 + i % 28), "10", QStringLiteral("Deposit note %1").arg(i));
    context->processPendingChanges();
    auto *tab = show<RVTransactionsTabController>();
    const QString pdf = dir.filePath(QStringLiteral("printout.pdf"));
    QMarginsF margins;
    // Stands in for the print dialog. It receives the printer as the controller prepared it,
    // points it at a PDF file and reports acceptance through done(true), which lets the printout
    // go on.
    RVPrintController::setPrintDialogRunner([&](QPrinter &printer, QWidget *, std::function<void(bool)> done) {
        // Read before anything is changed here, so these are the margins the controller gave the
        // dialog. The check below expects 10 points at the left and right and 40 at the top and
        // bottom.
        margins = printer.pageLayout().margins(QPageLayout::Point);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        done(true);
    });
    bool ended = false, printed = false;
    QString failure;
    RVPrintController::setPrintoutDidEndHandler([&](bool ok, const QString &error) {
        ended = true;
        printed = ok;
        failure = error;
    });
    tab->printContent();
    // The printout ends some time after printContent() has returned, when the web engine has done
    // its work. The wait keeps events running and allows up to a minute.
    ASSERT_TRUE(rvtest::waitUntil([&] { return ended; }, 60000));
    ASSERT_TRUE(printed) << failure.toStdString();
    EXPECT_EQ(margins, QMarginsF(10, 40, 10, 40));
    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.startsWith("%PDF")) << bytes.left(16).toStdString();
    if (const QString folder = qEnvironmentVariable("RV_SCREENSHOT_DIR"); !folder.isEmpty())
        QFile::copy(pdf, folder + QStringLiteral("/printout.pdf"));
    // The first page, rendered when the tool is installed, holds the table (dark text on white), not
    // a blank sheet.
    const QString pdftoppm = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
    if (!pdftoppm.isEmpty()) {
        QProcess process;
        // Only page 1 is drawn, at 40 dots per inch, which is coarse but enough to count dark
        // pixels quickly.
        process.start(pdftoppm,
                      {QStringLiteral("-r"), QStringLiteral("40"), QStringLiteral("-f"), QStringLiteral("1"),
                       QStringLiteral("-l"), QStringLiteral("1"), QStringLiteral("-png"), pdf,
                       dir.filePath(QStringLiteral("page"))});
        ASSERT_TRUE(process.waitForFinished(20000));
        // pdftoppm adds the page number to the name it was given. It pads the number to the width
        // of the page count, so this name holds for a printout of up to nine pages.
        const QImage page(dir.filePath(QStringLiteral("page-1.png")));
        ASSERT_FALSE(page.isNull());
        int dark = 0;
        for (int y = 0; y < page.height(); ++y)
            for (int x = 0; x < page.width(); ++x)
                dark += qGray(page.pixel(x, y)) < 128 ? 1 : 0;
        // More than one pixel in a hundred must be dark. A page of 340 by 440 pixels has 149,600,
        // so it needs over 1,496 of them.
        EXPECT_GT(dark, page.width() * page.height() / 100) << "a blank page";
    }
    // The table is text: every note of every row can be found, on pages of a few kilobytes.
    if (const QString words = pdfText(pdf); !words.isEmpty()) {
        // The word boundary after the number keeps "Deposit note 1" from being found inside
        // "Deposit note 10".
        for (int i = 1; i <= 40; ++i)
            EXPECT_TRUE(words.contains(QRegularExpression(QStringLiteral("Deposit note %1\\b").arg(i)))) << i;
        EXPECT_TRUE(words.contains(QStringLiteral("Main & <Co>")));
        const int pages = pageCount(pdfInfo(pdf));
        EXPECT_GE(pages, 1);
        EXPECT_LT(bytes.size(), 200 * 1024 * std::max(1, pages)) << "pictures of pages, not text";
    }
}

// Columns that do not fit the page turn it, then make the type smaller, then let cells break their
// lines; columns that fit leave the page as the dialog set it.
TEST(TablePrintFit, ColumnsWiderThanThePageTurnItThenShrinkTheTypeThenBreakLines)
{
    // pageLayout() puts the controller's margins on the page. A4 is 595 points wide, or 842 when
    // turned, and 10 points go at either side, which leaves the 575 and 822 points the cases count
    // with.
    const QPageLayout a4 =
        RVPrintController::pageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
    const QPageLayout a4Landscape =
        RVPrintController::pageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape, QMarginsF()));
    using Fit = RVPrintController::PageFit;
    struct Case
    {
        const char *what;
        QPageLayout page;
        double total; // points
        Fit fit;
    };
    // The cases climb through the steps. 700 points exceed 575 but fit 822, so turning is enough.
    // 1000 points need smaller type: 822 / 1020 is about 0.806, slightly below the bare 822 /
    // 1000, so a little room is spare. 1500 points would need a scale near 0.55, so the type stops
    // at its smallest and lines may break.
    const Case cases[] = {
        {"fits the width (575 points)", a4, 500, {QPageLayout::Portrait, 1.0, false}},
        {"fits turned (822 points)", a4, 700, {QPageLayout::Landscape, 1.0, false}},
        {"landscape chosen in the dialog stays", a4Landscape, 300, {QPageLayout::Landscape, 1.0, false}},
        {"smaller type", a4, 1000, {QPageLayout::Landscape, 822.0 / 1020.0, false}},
        {"smallest type, lines break", a4, 1500, {QPageLayout::Landscape, RVPrintController::kSmallestTypeScale, true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Ten equal columns share the total, so no single wide column decides the result.
        const std::vector<double> widths(10, c.total / 10);
        const Fit fit = RVPrintController::pageFitForColumnWidths(widths, c.page);
        EXPECT_EQ(fit.orientation, c.fit.orientation);
        EXPECT_NEAR(fit.typeScale, c.fit.typeScale, 0.001);
        EXPECT_EQ(fit.breaksLines, c.fit.breaksLines);
    }
    // A page that needs nothing is printed as the template made it.
    EXPECT_EQ(RVPrintController::htmlFittedToPage(QStringLiteral("<html><head></head></html>"), Fit{}),
              QStringLiteral("<html><head></head></html>"));
    // The factor 0.8 must show up as 7.20 points, that is, a type size of 9 points at full scale.
    const QString smaller = RVPrintController::htmlFittedToPage(QStringLiteral("<html><head></head></html>"),
                                                                Fit{QPageLayout::Landscape, 0.8, true});
    EXPECT_TRUE(smaller.contains(QStringLiteral("font-size: 7.20pt"))) << smaller.toStdString();
    EXPECT_TRUE(smaller.contains(QStringLiteral("overflow-wrap: anywhere")));
    EXPECT_LT(smaller.indexOf(QStringLiteral("<style>")), smaller.indexOf(QStringLiteral("</head>")));
}

// A table of many wide columns and many rows prints on several landscape pages as text, its last
// column whole; to a printer, the same PDF goes to the printer's queue.
TEST_F(TablePrintingTest, AWideTablePrintsAsTextOnLandscapePagesWithEveryColumn)
{
    // Fourteen columns are too wide for upright A4 and ninety rows too many for one page, so a
    // single table tests the turning, the shrinking and the page breaks. The values are built by
    // hand in the shape printValues() has, without a tab.
    const int columns = 14, rowCount = 90;
    kit::Array headers, rows;
    for (int c = 1; c <= columns; ++c)
        headers.push_back(kit::Value::dictionary({{kit::Value("value"), kit::Value(QStringLiteral("Header %1").arg(c))},
                                                  {kit::Value("class"), kit::Value("text")}}));
    for (int r = 1; r <= rowCount; ++r) {
        kit::Array cells;
        for (int c = 1; c <= columns; ++c)
            cells.push_back(kit::Value::dictionary(
                {{kit::Value("value"), kit::Value(QStringLiteral("r%1c%2 wide text").arg(r).arg(c))},
                 {kit::Value("class"), kit::Value(c == columns ? "number" : "text")}}));
        rows.push_back(kit::Value(cells));
    }
    kit::Dictionary values;
    values.insert(kit::Value("title"), kit::Value("Wide"));
    values.insert(kit::Value("date"), kit::Value("Jun 15, 2024"));
    values.insert(kit::Value("headers"), kit::Value(headers));
    values.insert(kit::Value("rows"), kit::Value(rows));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // Prints the same values in one of two ways. With a file name the PDF is written there; with
    // an empty one the job goes to a printer, and the submitter below copies the PDF it is handed
    // to spooledCopy.
    const auto print = [&](const QString &file, const QString &spooledCopy) {
        RVPrintController::setPrintDialogRunner([&](QPrinter &printer, QWidget *, std::function<void(bool)> done) {
            // The page is set upright on purpose, so a landscape result can only come from the
            // controller's fitting.
            printer.setPageSize(QPageSize(QPageSize::A4));
            printer.setPageOrientation(QPageLayout::Portrait);
            if (!file.isEmpty()) {
                printer.setOutputFormat(QPrinter::PdfFormat);
                printer.setOutputFileName(file);
            } else {
                // An empty output name tells QPrinter not to print to a file, which sends the
                // printout down the path to the submitter.
                printer.setOutputFileName(QString());
                printer.setPrinterName(QStringLiteral("Office"));
                printer.setCopyCount(2);
                printer.setCollateCopies(true);
                printer.setDuplex(QPrinter::DuplexLongSide);
            }
            done(true);
        });
        // Takes the place of the printer's queue. Its return value says whether the job was
        // accepted, so a failed copy counts as a failed printout.
        RVPrintController::setPrintJobSubmitter([&](const QString &printerName, const QString &pdf, const QString &,
                                                    const RVPrintController::PrintJobOptions &options, RVError *) {
            // Two sides only where the printer can: the stand-in printer here prints one.
            EXPECT_EQ(options.size(), 3u);
            if (options.size() == 3) {
                EXPECT_EQ(options[0], (std::pair<QByteArray, QByteArray>("copies", "2")));
                EXPECT_EQ(options[1], (std::pair<QByteArray, QByteArray>("collate", "true")));
                // Only the option's name is compared, since its value depends on what the printer
                // can do.
                EXPECT_EQ(options[2].first, QByteArray("sides"));
            }
            // QPrinter may not take a name that is not set up on the machine, so an empty name is
            // accepted too.
            EXPECT_TRUE(printerName == QStringLiteral("Office") || printerName.isEmpty()) << printerName.toStdString();
            return QFile::copy(pdf, spooledCopy);
        });
        bool ended = false, printed = false;
        QString failure;
        RVPrintController::setPrintoutDidEndHandler([&](bool ok, const QString &error) {
            ended = true;
            printed = ok;
            failure = error;
        });
        RVPrintController::printController()->printWithValues(values, &window);
        EXPECT_TRUE(rvtest::waitUntil([&] { return ended; }, 60000));
        EXPECT_TRUE(printed) << failure.toStdString();
    };
    const QString pdf = dir.filePath(QStringLiteral("wide.pdf"));
    const QString spooled = dir.filePath(QStringLiteral("spooled.pdf"));
    print(pdf, QString());
    print(QString(), spooled);
    // TearDown resets the dialog runner and the end handler but not the submitter. It has to be
    // removed here, as it refers to names that end with this test.
    RVPrintController::setPrintJobSubmitter({});
    if (const QString folder = qEnvironmentVariable("RV_SCREENSHOT_DIR"); !folder.isEmpty())
        QFile::copy(pdf, folder + QStringLiteral("/printout-wide.pdf"));
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        GTEST_SKIP() << "pdftotext is not installed";
    for (const QString &file : {pdf, spooled}) {
        SCOPED_TRACE(file.toStdString());
        const QString words = pdfText(file);
        for (int c = 1; c <= columns; ++c)
            EXPECT_TRUE(words.contains(QStringLiteral("Header %1").arg(c))) << "header " << c;
        // Counts rows whose last cell, such as "r7c14 wide text", is found unbroken. The leading
        // "r" keeps row 1 from being found within row 11, as "r1c14" is no part of "r11c14".
        int whole = 0;
        for (int r = 1; r <= rowCount; ++r)
            whole += words.contains(QStringLiteral("r%1c%2 wide text").arg(r).arg(columns)) ? 1 : 0;
        EXPECT_EQ(whole, rowCount) << "rows whose last cell is cut or missing";
        const QString info = pdfInfo(file);
        EXPECT_GE(pageCount(info), 2) << info.toStdString();
        // Landscape A4 is about 842 by 595 points. The pattern allows for rounding either way and
        // for decimals, as in "841.89 x 595.276".
        EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Page size:\\s+84[12](\\.\\d+)? x 59[45]"))))
            << "not landscape A4: " << info.toStdString();
        QFile bytes(file);
        EXPECT_LT(bytes.size(), 200 * 1024 * std::max(1, pageCount(info)));
    }
}

// A printer that refuses the job is told in an alert; nothing counts as printed.
TEST_F(TablePrintingTest, APrinterThatRefusesTheJobIsShown)
{
    auto *tab = show<RVTransactionsTabController>();
    RVPrintController::setPrintDialogRunner([](QPrinter &printer, QWidget *, std::function<void(bool)> done) {
        // Without an output file the job goes to the submitter, which is the part that refuses it
        // here.
        printer.setOutputFileName(QString());
        done(true);
    });
    RVPrintController::setPrintJobSubmitter([](const QString &, const QString &, const QString &,
                                               const RVPrintController::PrintJobOptions &, RVError *error) {
        // The text stored under the description key is the one the alert must repeat as its
        // smaller text, so the user reads the printer's own reason.
        RVErrorDetailedSet(error, RVErrorDomain(), RVGeneralError, __FILE__, __LINE__,
                           QStringLiteral("The printer is out of paper."), RVLocalizedDescriptionKey);
        return false;
    });
    // Starts as true, so the false found at the end must have come from the handler.
    bool ended = false, printed = true;
    RVPrintController::setPrintoutDidEndHandler([&](bool ok, const QString &) {
        ended = true;
        printed = ok;
    });
    tab->printContent();
    ASSERT_TRUE(rvtest::waitUntil([&] { return ended; }, 60000));
    RVPrintController::setPrintJobSubmitter({});
    EXPECT_FALSE(printed);
    kit::Alert *alert = nullptr;
    // The end handler may be called before the alert is on screen, so the alert gets a wait of its
    // own.
    ASSERT_TRUE(rvtest::waitUntil([&] {
        alert = window.findChild<kit::Alert *>(QStringLiteral("printErrorAlert"));
        return alert && alert->isVisible();
    }));
    EXPECT_EQ(alert->messageText(), QStringLiteral("The table could not be printed."));
    EXPECT_EQ(alert->informativeText(), QStringLiteral("The printer is out of paper."));
    // Closed before the test ends, so that no sheet is left open on the window when TearDown
    // cleans up the tab.
    alert->reject();
}

TEST_F(TablePrintingTest, CancelledPrintDialogPrintsNothing)
{
    auto *tab = show<RVRealizedTabController>();
    // done(false) is what Cancel in the dialog amounts to. The end handler is still called, with
    // false, and since a cancelled printout is not a failure there must be no alert.
    RVPrintController::setPrintDialogRunner([](QPrinter &, QWidget *, std::function<void(bool)> done) { done(false); });
    bool ended = false, printed = true;
    RVPrintController::setPrintoutDidEndHandler([&](bool ok, const QString &) {
        ended = true;
        printed = ok;
    });
    tab->printContent();
    ASSERT_TRUE(rvtest::waitUntil([&] { return ended; }, 60000));
    EXPECT_FALSE(printed);
    EXPECT_EQ(window.findChild<kit::Alert *>(QStringLiteral("printErrorAlert")), nullptr);
}

} // namespace

namespace {

TEST_F(TablePrintingTest, TemplateThatCannotBeReadIsShownNotPrinted)
{
    auto *tab = show<RVTransactionsTabController>();
    bool dialogShown = false;
    // Should the dialog come up after all, it answers Cancel, so the printout would still end and
    // the test would fail on the flag and not on a timeout.
    RVPrintController::setPrintDialogRunner([&](QPrinter &, QWidget *, std::function<void(bool)> done) {
        dialogShown = true;
        done(false);
    });
    bool ended = false, printed = true;
    RVPrintController::setPrintoutDidEndHandler([&](bool ok, const QString &) {
        ended = true;
        printed = ok;
    });
    RVPrintController::printController()->printWithTemplate(QStringLiteral("noSuchTemplate"), tab->printValues(),
                                                            &window);
    ASSERT_TRUE(rvtest::waitUntil([&] { return ended; }));
    EXPECT_FALSE(printed);
    // The template is looked for before the dialog is shown, so the user is not asked to choose a
    // printer for a printout that cannot be made.
    EXPECT_FALSE(dialogShown);
    kit::Alert *alert = nullptr;
    ASSERT_TRUE(rvtest::waitUntil([&] {
        alert = window.findChild<kit::Alert *>(QStringLiteral("printErrorAlert"));
        return alert && alert->isVisible();
    }));
    EXPECT_EQ(alert->messageText(), QStringLiteral("The table could not be printed."));
    EXPECT_EQ(alert->informativeText(), QStringLiteral("The print template could not be found."));
    alert->reject();
}

} // namespace

namespace {

// Without a replacement the platform's print dialog comes up as a sheet of the tab's window (with
// "Print to File (PDF)" where no printer is set up); Cancel ends the printout without printing.
TEST_F(TablePrintingTest, PrintDialogIsASheetOfTheWindow)
{
    deposit(day(2024, 1, 2), "10", QString());
    context->processPendingChanges();
    auto *tab = show<RVTransactionsTabController>();
    bool ended = false, printed = true;
    // No dialog runner is set in this test. That brings up the real dialog, and it relies on
    // TearDown having emptied the runner after any earlier test.
    RVPrintController::setPrintoutDidEndHandler([&](bool ok, const QString &) {
        ended = true;
        printed = ok;
    });
    tab->printContent();
    QDialog *dialog = nullptr;
    ASSERT_TRUE(rvtest::waitUntil(
        [&] {
            dialog = window.findChild<QDialog *>(QStringLiteral("printDialog"));
            return dialog && dialog->isVisible();
        },
        60000));
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->parentWidget(), &window);
    // Lets the dialog finish its layout and painting before a picture of it is taken.
    rvtest::runUntilIdle();
    if (const QString folder = qEnvironmentVariable("RV_SCREENSHOT_DIR"); !folder.isEmpty())
        dialog->grab().save(folder + QStringLiteral("/print-dialog.png"));
    // Rejecting the dialog has to reach the end handler in the same way as done(false) from a
    // replacement.
    dialog->reject();
    ASSERT_TRUE(rvtest::waitUntil([&] { return ended; }));
    EXPECT_FALSE(printed);
}

} // namespace
