// links: rv_portfolio
// summary: --summary
//
// What the first look at a portfolio's figures costs when its histories are on disk only: a
// database document of N transactions (buys, sales and dividends over ten years) in 310
// instruments, each with ten years of daily history in its cache file (2 610 work days, 809 100
// records in all) and a current quote, saved and opened again as at launch, so that nothing of the
// histories is loaded. Each step then runs first in a process of its own (the program runs itself
// on the saved document), in a 1000 × 700 window:
//
//   charts     the Charts tab shown, period "All", the performance chart, until its series is made
//              and every history it asked for is in
//   reports    the Reports tab shown with the Holdings report for the year to date, until the page
//              is made and every history it asked for is in
//   summary    the Summary tab shown, until it is painted and every history it asked for is in
//   periods    the Charts tab shown, then every period in turn with each of the three charts
//
// For each: the longest the window did not answer (a 10 ms timer's longest wait; goal at 100 000:
// 0.2 s), the time until the screen settled, the resident memory the step added (goal at 100 000 for
// charts and reports: 150 MiB) and its peak above the memory before it, and the history records
// held when it ended.
//
// `bench_history_memory --summary[=N]` makes the document (1000 transactions by default) and runs
// each step once; `--make=PATH --transactions=N` makes the document only, and `--step=NAME
// --document=PATH` runs one step on a document made before (for a profiler).

#include "BenchMain.h"
#include "ProcessMemory.h"
#include "BenchPortfolio.h"
#include "WindowProbe.h"

#include "portfolio/RVPortfolioInterface.h"
#include "portfolio/charts/RVPerformanceTabController.h"
#include "portfolio/reports/RVReportsTabController.h"
#include "portfolio/summary/RVSummaryTabController.h"

#include "gui/RVDateRangeController.h"
#include "gui/RVFormatterController.h"
#include "model/ManagedObjectContextExtensions.h"
#include "model/RVDocument.h"
#include "model/RVHistoricalQuoteCache.h"
#include "model/RVPortfolio.h"
#include "model/RVQuote.h"
#include "model/RVQuoteClient.h"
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
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kInstruments = 310;

std::vector<QDate> workDays()
{
    std::vector<QDate> days;
    for (QDate day(2016, 1, 4); day < QDate(2026, 1, 5); day = day.addDays(1))
        if (day.dayOfWeek() < 6)
            days.push_back(day);
    return days;
}

// The same "now" in every process: the evening of the last day of history.
void fixTheClock()
{
    const kit::Date now = kit::Date::fromQDateTime(workDays().back().startOfDay().addSecs(18 * 3600));
    kit::Date::setClock([now] { return now; });
}

QString cacheFolderOf(const QString &documentPath) { return documentPath + QStringLiteral(".histories"); }

kit::Ref<RVDocument> openDocument(const QString &path)
{
    auto document = kit::make<RVDocument>();
    document->setHistoricalQuotesFolderPath(cacheFolderOf(path));
    RVError error;
    if (!document->openAtPath(path, &error))
        qFatal("cannot open the document: %s", qPrintable(error.localizedDescription()));
    document->setMainDocument(true);
    return document;
}

std::vector<RVQuoteClient *> instrumentsOf(kit::ManagedObjectContext *context)
{
    std::vector<RVQuoteClient *> clients;
    for (const kit::Ref<kit::ManagedObject> &object :
         fetchEntityWithName(context, QStringLiteral("Stock"), kit::Predicate(), nullptr)
             .value_or(RVManagedObjectList()))
        if (auto *client = dynamic_cast<RVQuoteClient *>(object.get()))
            clients.push_back(client);
    return clients;
}

// The document at `path`: the instruments with their quotes, the cache files, the transactions.
void makeDocument(const QString &path, int count)
{
    const std::vector<QDate> days = workDays();
    kit::Ref<RVDocument> document = openDocument(path);
    kit::ManagedObjectContext *context = document->managedObjectContext();
    context->undoManager()->disableUndoRegistration();
    RVPortfolio *portfolio =
        RVPortfolio::portfolioWithCurrency(QStringLiteral("USD"), QStringLiteral("Bench"), context).get();
    auto *category = dynamic_cast<RVIncomeCategory *>(context->insertNewObject(u"IncomeCategory").get());
    category->setValue(u"name", kit::Value(QStringLiteral("Dividends")));
    const std::vector<RVManagedObject *> instruments = addStocks(context, kInstruments);
    RVError error;
    if (!document->saveDocument(&error))
        qFatal("cannot save: %s", qPrintable(error.localizedDescription()));
    // Prices walk by a fixed pseudo-random step; the history is newest first; the quote is the last
    // close, quoted on the last day.
    unsigned state = 12345;
    QDir().mkpath(cacheFolderOf(path));
    for (std::size_t i = 0; i < instruments.size(); ++i) {
        double price = 20 + double(i % 80);
        RVHistoricalQuoteList history(days.size());
        for (std::size_t d = 0; d < days.size(); ++d) {
            state = state * 1103515245u + 12345u;
            price *= 1.0 + (double((state >> 16) % 2001) - 1000.0) / 100000.0;
            const float close = float(std::round(price * 100) / 100);
            auto quote = kit::make<RVHistoricalQuote>();
            quote->setDate(kit::Date::fromQDateTime(days[d].startOfDay().addSecs(16 * 3600)));
            quote->setClose(close);
            quote->setAdjustedClose(close);
            quote->setOpen(close);
            quote->setHigh(close * 1.01f);
            quote->setLow(close * 0.99f);
            quote->setVolume(1000 + int(d));
            history[days.size() - 1 - d] = std::move(quote);
        }
        auto *client = dynamic_cast<RVQuoteClient *>(instruments[i]);
        RVQuote *quote = client->currentQuote();
        quote->setPrice(RVDecimalFromFloat(history.front()->close()));
        quote->setTime(kit::Date::fromQDateTime(days.back().startOfDay().addSecs(16 * 3600)));
        if (!RVHistoricalQuoteCacheFiles::writeFile(history, document->historicalQuotesPathForQuoteClient(client)))
            qFatal("cannot write a history");
    }
    addMixedHistory(portfolio, instruments, category, count, QDateTime(QDate(2016, 1, 4), QTime(12, 0), Qt::UTC),
                    qint64(10) * 365 * 24 * 3600 / count);
    portfolio->updateLotsForAllInstruments();
    context->processPendingChanges();
    if (!document->saveDocument(&error))
        qFatal("cannot save: %s", qPrintable(error.localizedDescription()));
}

// Whether no history load is under way and every history asked for is in.
bool historiesSettled(const std::vector<RVQuoteClient *> &clients)
{
    for (RVQuoteClient *client : clients)
        if (client->isUpdatingHistoricalQuotes())
            return false;
    return true;
}

std::size_t recordsHeld(const std::vector<RVQuoteClient *> &clients)
{
    std::size_t records = 0;
    for (RVQuoteClient *client : clients)
        if (const auto loaded = client->recordTable())
            records += loaded->size();
    return records;
}

// Runs the loop until `done` holds at two passes in a row with idle passes between them.
void settle(const std::function<bool()> &done)
{
    for (;;) {
        processUntil(done);
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (done())
            return;
    }
}

int runStep(const QString &step, const QString &path)
{
    kit::Ref<RVDocument> document = openDocument(path);
    kit::ManagedObjectContext *context = document->managedObjectContext();
    const RVManagedObjectList portfolios =
        fetchEntityWithName(context, QStringLiteral("Portfolio"), kit::Predicate(), nullptr)
            .value_or(RVManagedObjectList());
    if (portfolios.size() != 1)
        qFatal("no portfolio");
    auto *portfolio = dynamic_cast<RVPortfolio *>(portfolios.front().get());
    const std::size_t transactions = portfolio->transactions().size();
    const std::vector<RVQuoteClient *> clients = instrumentsOf(context);
    // What launch shows first: the positions made.
    portfolio->buildPositions();
    QWidget window;
    window.resize(1000, 700);
    window.show();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    const double before = statusMiB("VmRSS:");
    resetPeakMemory();
    WindowProbe probe;
    QElapsedTimer clock;
    probe.start();
    clock.start();
    kit::Ref<RVContentViewController> keep;
    std::function<bool()> done;
    double periodsLongest = 0;
    if (step == QLatin1String("charts") || step == QLatin1String("periods")) {
        auto tab = kit::make<RVPerformanceTabController>();
        tab->setRepresentedObject(kit::Value(kit::Ref<kit::Object>(portfolio)));
        tab->setConfiguration(std::nullopt);
        tab->setSelectedChartIdentifier(QStringLiteral("portfolioperformance"));
        tab->dateRangeController()->setDateRange(RVDateRangeController::All);
        tab->view()->setParent(&window);
        tab->view()->resize(1000, 700);
        tab->view()->show();
        tab->setActive(true);
        done = [tab = tab.get(), &clients] { return !tab->isRefreshScheduled() && historiesSettled(clients); };
        if (step == QLatin1String("periods")) {
            settle(done);
            probe.stop();
            // Every period with each chart, as a person goes through them: each change measured alone.
            for (const char *chart : {"portfolioperformance", "portfoliovalue", "portfolioequityvalue"}) {
                for (int range = 0; range <= RVDateRangeController::Custom; ++range) {
                    if (range == RVDateRangeController::Custom)
                        continue;
                    WindowProbe change;
                    change.start();
                    tab->setSelectedChartIdentifier(QString::fromLatin1(chart));
                    tab->dateRangeController()->setDateRange(range);
                    settle(done);
                    periodsLongest = std::max(periodsLongest, change.stop());
                }
            }
            probe.start();
        }
        keep = tab;
    } else if (step == QLatin1String("reports")) {
        const QString reports = QDir(kit::Bundle::main().resourcePath()).filePath(QStringLiteral("Reports"));
        auto tab = kit::make<RVReportsTabController>();
        tab->setReportFolders({reports});
        tab->setRepresentedObject(kit::Value(kit::Ref<kit::Object>(portfolio)));
        tab->setConfiguration(kit::Dictionary{
            {QStringLiteral("reportTemplatePath"),
             kit::Value(QDir(reports).filePath(QStringLiteral("Holdings.kthtml")))},
        });
        tab->dateRangeController()->setDateRange(RVDateRangeController::YearToDate);
        tab->view()->setParent(&window);
        tab->view()->resize(1000, 700);
        tab->view()->show();
        tab->setActive(true);
        done = [tab = tab.get(), &clients] {
            return tab->generationCount() > 0 && !tab->isGenerating() && historiesSettled(clients);
        };
        keep = tab;
    } else if (step == QLatin1String("summary")) {
        auto tab = kit::make<RVSummaryTabController>();
        tab->setRepresentedObject(kit::Value(kit::Ref<kit::Object>(portfolio)));
        tab->setConfiguration(std::nullopt);
        tab->view()->setParent(&window);
        tab->view()->resize(1000, 700);
        tab->setActive(true);
        tab->view()->show();
        done = [&clients] { return historiesSettled(clients); };
        keep = tab;
    } else {
        std::fprintf(stderr, "unknown step %s\n", qPrintable(step));
        return 2;
    }
    settle(done);
    const double settled = double(clock.nsecsElapsed()) / 1e6;
    const double longest = step == QLatin1String("periods") ? periodsLongest : probe.stop();
    const double after = statusMiB("VmRSS:");
    const double peak = statusMiB("VmHWM:");
    std::printf("history memory: %zu transactions, %s: blocked %.0f ms, settled %.0f ms, added %.1f MiB (peak +%.1f "
                "MiB, before %.1f MiB), %zu history records held\n",
                transactions, qPrintable(step), longest, settled, after - before, peak - before, before,
                recordsHeld(clients));
    std::fflush(stdout);
    keep->setActive(false);
    keep->cleanUp();
    return 0;
}

int summary(int count)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Bench.rvdb"));
    QElapsedTimer clock;
    clock.start();
    makeDocument(path, count);
    std::printf("history memory: document of %d transactions made in %.1f s\n", count,
                double(clock.nsecsElapsed()) / 1e9);
    std::fflush(stdout);
    for (const char *step : {"charts", "reports", "summary", "periods"}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--step=%1").arg(QLatin1String(step)), QStringLiteral("--document=") + path});
        if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
            qFatal("the step %s failed", step);
    }
    return 0;
}

QString argumentValue(int argc, char **argv, const char *name)
{
    const std::size_t length = std::strlen(name);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], name, length) == 0 && argv[i][length] == '=')
            return QString::fromLocal8Bit(argv[i] + length + 1);
    return QString();
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    kit::Date::keepSystemTimeZone();
    kit::HTMLView::prepareWebEngine();
    QApplication application(argc, argv);
    registerPortfolioInterface();
    RVFormatterController::registerUserDefaults();
    fixTheClock();
    const QString made = argumentValue(argc, argv, "--make");
    if (!made.isEmpty()) {
        makeDocument(made, std::max(1, argumentValue(argc, argv, "--transactions").toInt()));
        return 0;
    }
    const QString step = argumentValue(argc, argv, "--step");
    if (!step.isEmpty())
        return runStep(step, argumentValue(argc, argv, "--document"));
    return runBenchmarksOrSummary(argc, argv, summary);
}
