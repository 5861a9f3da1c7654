// links: rv_portfolio
// once: --benchmark_filter=BM_ShippedReport|BM_ShowTenMegabytePage|/10000/
//
// The shipped reports over a portfolio of 5 000 transactions on 50 instruments (buys, sales and
// dividends over four years, all dates): one whole generation each (reading and parsing the
// template, expanding it with every restriction on), and a 10 MB page shown whole in the report
// view (served from memory, laid out, its text read back). The Reports tab in a window over N
// transactions: each report made with the period, the tab's first show, and the period changed to All
// from the year to date (BM_ReportsTabPeriodToAll: the longest the window waited, the pages begun).

#include "portfolio/RVPortfolioInterface.h"
#include "portfolio/reports/RVPortfolioReport.h"
#include "portfolio/reports/RVReportsTabController.h"

#include "BenchMain.h"
#include "BenchPortfolio.h"
#include "WindowProbe.h"

#include "gui/RVFormatterController.h"
#include "model/RVPortfolio.h"
#include "model/RVStoreModel.h"
#include "model/RVTransactions.h"

#include "kit/Bundle.h"
#include "kit/Date.h"
#include "kit/ManagedObjectContext.h"
#include "kit/UndoManager.h"
#include "kit/ui/html/HTMLView.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <QWebEnginePage>

#include <benchmark/benchmark.h>

#include <map>

namespace {

// The resident memory of this process in MiB (the web engine's own processes are not counted).
double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
    return 0;
}

struct Fixture
{
    QTemporaryDir dir;
    kit::Ref<kit::ManagedObjectContext> context;
    RVPortfolio *portfolio = nullptr;

    explicit Fixture(int count = 5000)
    {
        context = openBenchContext(dir.filePath(QStringLiteral("bench.store")));
        portfolio =
            RVPortfolio::portfolioWithCurrency(QStringLiteral("USD"), QStringLiteral("Bench"), context.get()).get();
        auto *category = dynamic_cast<RVIncomeCategory *>(context->insertNewObject(u"IncomeCategory").get());
        category->setValue(u"name", kit::Value(QStringLiteral("Dividends")));
        const std::vector<RVManagedObject *> instruments =
            addStocks(context.get(), 50, QStringLiteral("Stock %1 & Sons"));
        for (std::size_t i = 0; i < instruments.size(); ++i) {
            kit::Ref<kit::ManagedObject> quote = context->insertNewObject(u"Quote");
            quote->setValue(u"price", kit::Value(kit::Decimal(QStringLiteral("%1.5").arg(20 + i))));
            instruments[i]->setObject(u"currentQuote", quote.get());
        }
        addMixedHistory(portfolio, instruments, category, count, QDateTime(QDate(2021, 1, 4), QTime(12, 0), Qt::UTC),
                        qint64(7) * 3600);
        portfolio->updateLotsForAllInstruments();
        context->processPendingChanges();
    }
};

Fixture &fixture(int count = 5000)
{
    static std::map<int, Fixture *> shared;
    Fixture *&fixture = shared[count];
    if (!fixture)
        fixture = new Fixture(count);
    removeAtEndOfRun(fixture->dir.path());
    return *fixture;
}

void BM_ShippedReport(benchmark::State &state, const char *name)
{
    Fixture &f = fixture();
    const QString path =
        QDir(kit::Bundle::main().resourcePath()).filePath(QStringLiteral("Reports/%1.kthtml").arg(QLatin1String(name)));
    const auto report = kit::make<RVScriptedPortfolioReport>(path, QString());
    qsizetype size = 0;
    for (auto _ : state) {
        const QString page = report->generateHTMLReportForPortfolio(f.portfolio, std::nullopt, std::nullopt);
        // A page that is an error (the step budget among them) is no result.
        if (!page.startsWith(QLatin1String("<!DOCTYPE html>\n<html>\n"))) {
            state.SkipWithError(page.left(200).toStdString().c_str());
            break;
        }
        size = page.size();
    }
    state.counters["pageKB"] = double(size) / 1024.0;
}
BENCHMARK_CAPTURE(BM_ShippedReport, Holdings, "Holdings")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ShippedReport, RealizedGains, "RealizedGains")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ShippedReport, Income, "Income")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ShippedReport, Transactions, "Transactions")->Unit(benchmark::kMillisecond);

// The Transactions report at 10 000 and 100 000 transactions (goal at 100 000: a tenth of the time
// of the script loop over every transaction that made its table before), and that loop itself
// (tests/data/reports/TransactionsScriptLoop.kthtml), whose page must be the same.
void BM_TransactionsReport(benchmark::State &state, bool scriptLoop)
{
    Fixture &f = fixture(int(state.range(0)));
    const QString path = scriptLoop
        ? QStringLiteral(RV_TEST_DATA_DIR "/reports/TransactionsScriptLoop.kthtml")
        : QDir(kit::Bundle::main().resourcePath()).filePath(QStringLiteral("Reports/Transactions.kthtml"));
    const auto report = kit::make<RVScriptedPortfolioReport>(path, QString());
    QString page;
    for (auto _ : state) {
        page = report->generateHTMLReportForPortfolio(f.portfolio, std::nullopt, std::nullopt);
        if (!page.startsWith(QLatin1String("<!DOCTYPE html>\n<html>\n"))) {
            state.SkipWithError(page.left(200).toStdString().c_str());
            return;
        }
    }
    if (scriptLoop) {
        const auto shipped = kit::make<RVScriptedPortfolioReport>(
            QDir(kit::Bundle::main().resourcePath()).filePath(QStringLiteral("Reports/Transactions.kthtml")),
            QString());
        if (shipped->generateHTMLReportForPortfolio(f.portfolio, std::nullopt, std::nullopt) != page)
            state.SkipWithError("the shipped report's page differs from the script loop's");
    }
    state.counters["pageKB"] = double(page.size()) / 1024.0;
    state.counters["usPerRow"] = benchmark::Counter(double(state.range(0)) * double(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(BM_TransactionsReport, Shipped, false)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_TransactionsReport, ScriptLoop, true)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The Reports tab shown the first time in this process (its view and the first web view of the
// process made, the report chosen, Holdings for the year to date, made and handed to the view): the
// longest the window did not answer until then, and that time.
void BM_ReportsTabFirstShow(benchmark::State &state)
{
    Fixture &f = fixture(int(state.range(0)));
    double longest = 0, made = 0, added = 0;
    for (auto _ : state) {
        QWidget window;
        window.resize(1000, 700);
        window.show();
        QCoreApplication::processEvents();
        const double before = residentMiB();
        WindowProbe probe;
        QElapsedTimer clock;
        probe.start();
        clock.start();
        const auto tab = kit::make<RVReportsTabController>();
        tab->setReportFolders({QDir(kit::Bundle::main().resourcePath()).filePath(QStringLiteral("Reports"))});
        tab->setRepresentedObject(kit::Value(kit::Ref<kit::Object>(f.portfolio)));
        tab->setConfiguration(kit::Dictionary{
            {QStringLiteral("reportTemplatePath"),
             kit::Value(
                 QDir(kit::Bundle::main().resourcePath()).filePath(QStringLiteral("Reports/Holdings.kthtml")))}});
        tab->view()->setParent(&window);
        tab->view()->resize(1000, 700);
        tab->view()->show();
        tab->setActive(true);
        processUntil([&] { return tab->generationCount() > 0 && !tab->isGenerating(); });
        made = double(clock.nsecsElapsed()) / 1e6;
        longest = probe.stop();
        added = residentMiB() - before;
        state.SetIterationTime(made / 1000.0);
        tab->setActive(false);
        tab->cleanUp();
    }
    state.counters["longestBlockedMs"] = longest;
    state.counters["madeMs"] = made;
    state.counters["addedMiB"] = added;
}
// First among the benchmarks that make web views, so that it makes the first of the process.
BENCHMARK(BM_ReportsTabFirstShow)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// Runs the loop until nothing is left to do now.
void rvtestIdle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The Reports tab over the fixture's portfolio, shown in `window` (1000 × 700), not yet active.
kit::Ref<RVReportsTabController> reportsTabIn(QWidget &window, Fixture &f)
{
    window.resize(1000, 700);
    const auto tab = kit::make<RVReportsTabController>();
    tab->setReportFolders({QDir(kit::Bundle::main().resourcePath()).filePath(QStringLiteral("Reports"))});
    tab->setRepresentedObject(kit::Value(kit::Ref<kit::Object>(f.portfolio)));
    tab->view()->setParent(&window);
    tab->view()->resize(1000, 700);
    window.show();
    return tab;
}

// The Reports tab in a window, driven as a person drives it: a report chosen with a period over N
// transactions, the page made in slices beside the window. The figures: the
// longest the window did not answer (a 10 ms timer's longest wait; goal at 100 000: 0.2 s) and the
// time until the page is made and handed to the view.
void BM_ReportsTab(benchmark::State &state, const char *name, int range)
{
    Fixture &f = fixture(int(state.range(0)));
    QWidget window;
    const kit::Ref<RVReportsTabController> tab = reportsTabIn(window, f);
    RVScriptedPortfolioReport *chosen = nullptr;
    RVScriptedPortfolioReport *other = nullptr;
    for (const auto &report : tab->reports()) {
        if (report->baseName() == QLatin1String(name))
            chosen = report.get();
        else if (!other)
            other = report.get();
    }
    tab->dateRangeController()->setDateRange(range);
    tab->setActive(true);
    processUntil([&] { return tab->generationCount() > 0 && !tab->isGenerating(); });
    double longest = 0, made = 0, added = 0;
    int slices = 0;
    for (auto _ : state) {
        // Another report first, so that each pass makes the page anew.
        tab->setSelectedReport(other);
        processUntil([&] { return !tab->isGenerating() && tab->generationCount() > 0; });
        rvtestIdle();
        const int before = tab->generationCount();
        const double resident = residentMiB();
        WindowProbe probe;
        QElapsedTimer clock;
        probe.start();
        clock.start();
        tab->setSelectedReport(chosen);
        processUntil([&] { return tab->generationCount() > before; });
        made = double(clock.nsecsElapsed()) / 1e6;
        longest = probe.stop();
        slices = tab->lastPageSlices();
        added = residentMiB() - resident;
        state.SetIterationTime(made / 1000.0);
    }
    state.counters["longestBlockedMs"] = longest;
    state.counters["madeMs"] = made;
    state.counters["slices"] = slices;
    state.counters["addedMiB"] = added;
    tab->cleanUp();
}
#define REPORTS_TAB_BENCHMARK(label, name, range)                                                                      \
    BENCHMARK_CAPTURE(BM_ReportsTab, label, name, range)                                                               \
        ->Arg(10000)                                                                                                   \
        ->Arg(100000)                                                                                                  \
        ->UseManualTime()                                                                                              \
        ->Unit(benchmark::kMillisecond)                                                                                \
        ->Iterations(2)
REPORTS_TAB_BENCHMARK(TransactionsAll, "Transactions", RVDateRangeController::All);
REPORTS_TAB_BENCHMARK(TransactionsYearToDate, "Transactions", RVDateRangeController::YearToDate);
REPORTS_TAB_BENCHMARK(HoldingsAll, "Holdings", RVDateRangeController::All);
REPORTS_TAB_BENCHMARK(HoldingsYearToDate, "Holdings", RVDateRangeController::YearToDate);
REPORTS_TAB_BENCHMARK(RealizedGainsAll, "RealizedGains", RVDateRangeController::All);
REPORTS_TAB_BENCHMARK(IncomeAll, "Income", RVDateRangeController::All);

// The period changed to All from the year to date, as its pop-up does it (the start cleared, the end
// cleared and the code, each told): `pagesBegun` counts the pages begun for it (1: the reloads of the
// pass make one page).
void BM_ReportsTabPeriodToAll(benchmark::State &state, const char *name)
{
    Fixture &f = fixture(int(state.range(0)));
    QWidget window;
    const kit::Ref<RVReportsTabController> tab = reportsTabIn(window, f);
    for (const auto &report : tab->reports())
        if (report->baseName() == QLatin1String(name))
            tab->setSelectedReport(report.get());
    tab->setActive(true);
    processUntil([&] { return tab->generationCount() > 0 && !tab->isGenerating(); });
    double longest = 0, made = 0;
    int begun = 0;
    for (auto _ : state) {
        tab->dateRangeController()->setDateRange(RVDateRangeController::YearToDate);
        processUntil([&] { return !tab->isGenerating(); });
        rvtestIdle();
        const int before = tab->generationCount();
        const int begunBefore = tab->generationsBegun();
        WindowProbe probe;
        QElapsedTimer clock;
        probe.start();
        clock.start();
        tab->dateRangeController()->setDateRange(RVDateRangeController::All);
        processUntil([&] { return tab->generationCount() > before && !tab->isGenerating(); });
        made = double(clock.nsecsElapsed()) / 1e6;
        longest = probe.stop();
        begun = tab->generationsBegun() - begunBefore;
        state.SetIterationTime(made / 1000.0);
    }
    state.counters["longestBlockedMs"] = longest;
    state.counters["madeMs"] = made;
    state.counters["pagesBegun"] = begun;
    tab->cleanUp();
}
BENCHMARK_CAPTURE(BM_ReportsTabPeriodToAll, RealizedGains, "RealizedGains")
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_ReportsTabPeriodToAll, Transactions, "Transactions")
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// A 10 MB page: served, laid out and its text read back whole.
void BM_ShowTenMegabytePage(benchmark::State &state)
{
    QString html = QStringLiteral("<html><body><p>first</p>\n");
    const QString filler(200, QLatin1Char('x'));
    for (int i = 0; html.size() < 10 * 1024 * 1024; ++i)
        html += QStringLiteral("<div>%1 %2</div>\n").arg(i).arg(filler);
    html += QStringLiteral("<p>the very end</p></body></html>");
    QTemporaryDir dir;
    kit::HTMLView view;
    view.resize(900, 700);
    view.show();
    for (auto _ : state) {
        QEventLoop loop;
        bool whole = false;
        QObject::connect(&view, &QWebEngineView::loadFinished, &loop, [&](bool) {
            view.page()->toPlainText([&](const QString &text) {
                whole = text.trimmed().endsWith(QLatin1String("the very end"));
                loop.quit();
            });
        });
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        view.showPage(html, dir.filePath(QStringLiteral("page.html")));
        loop.exec();
        if (!whole) {
            state.SkipWithError("the page did not show whole");
            break;
        }
    }
    state.counters["pageMB"] = double(html.toUtf8().size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ShowTenMegabytePage)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // As the application does: the zone file read once, not checked at every local time.
    kit::Date::keepSystemTimeZone();
    kit::HTMLView::prepareWebEngine();
    QApplication application(argc, argv);
    registerPortfolioInterface();
    RVFormatterController::registerUserDefaults();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    removeFoldersOfTheRun();
    return 0;
}
