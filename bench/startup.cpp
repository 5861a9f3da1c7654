// links: rv_app
// once: --benchmark_filter=/5000/20000/0
//
// Launch to window: the application's own start-up (the delegate's launch: lock, database already in
// place, the document opened and loaded, the main window built and shown at the next pass, until its
// first paint) over a database of instruments and transactions in 10 portfolios, then quit. The goal
// is under 2 s per launch at 5000 instruments and 20000 transactions, 1.0 s at 100 000 transactions
// in 310 instruments with ten years of daily history each. Offscreen, with a temporary HOME made
// once per run.

#include "BenchPortfolio.h"
#include "WindowProbe.h"

#include "app/RVAppDelegate.h"
#include "app/RVMainWindowController.h"
#include "model/RVHistoricalQuoteCache.h"
#include "model/RVPendingReplays.h"
#include "model/RVStoreModel.h"
#include "quotedata/RVHistoricalQuote.h"

#include "kit/FileWriting.h"
#include "kit/ManagedObjectContext.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// Ten years of weekdays up to 2026-12-24: 2610 days (310 instruments hold 809 100 records).
std::vector<QDate> historyDays()
{
    std::vector<QDate> days;
    for (QDate day(2016, 12, 26); day <= QDate(2026, 12, 24); day = day.addDays(1))
        if (day.dayOfWeek() < 6)
            days.push_back(day);
    return days;
}

// The instrument's daily history in the history cache, as a download leaves it (newest first), its
// closes a walk from the instrument's own start.
void writeHistory(const kit::ManagedObject *instrument, int index, const std::vector<QDate> &days)
{
    RVHistoricalQuoteList quotes;
    quotes.reserve(days.size());
    double close = 20.0 + index % 80;
    for (std::size_t d = days.size(); d-- > 0;) {
        auto quote = kit::make<RVHistoricalQuote>();
        quote->setDate(kit::Date::fromQDateTime(QDateTime(days[d], QTime(0, 0), QTimeZone::utc())));
        close *= 1.0 + 0.01 * std::sin(double(d) / 7.0 + index);
        quote->setClose(float(close));
        quote->setAdjustedClose(float(close));
        quote->setOpen(float(close));
        quote->setHigh(float(close * 1.01));
        quote->setLow(float(close * 0.99));
        quote->setVolume(100000 + int(d));
        quotes.push_back(std::move(quote));
    }
    const QString folder = RVHistoricalQuoteCacheFiles::defaultFolderPath();
    QDir().mkpath(folder);
    if (!RVHistoricalQuoteCacheFiles::writeFile(
            quotes,
            folder + QLatin1Char('/') +
                RVHistoricalQuoteCacheFiles::fileNameForStringID(instrument->uriRepresentation())))
        qFatal("cannot write the history of %s", qPrintable(instrument->uriRepresentation()));
}

// Every portfolio buys and sells in half of the instruments alone (instrument n: buys of 100 when n is
// even, sales of 50 when odd), an hour apart.
void makeDatabase(const QString &path, int instruments, int transactions)
{
    auto context = kit::make<kit::ManagedObjectContext>(RVStoreModel::current());
    context->setUndoManager(nullptr);
    kit::StoreError error;
    if (!context->open(path, kit::ManagedObjectContext::OpenMode::CreateIfMissing, &error))
        qFatal("cannot open %s: %s", qPrintable(path), qPrintable(error.message));
    std::vector<kit::Ref<kit::ManagedObject>> stocks, portfolios;
    for (int i = 0; i < instruments; ++i) {
        auto stock = context->insertNewObject(u"Stock");
        stock->setValue(u"name", kit::Value(QStringLiteral("Instrument %1").arg(i)));
        stock->setValue(u"symbol", kit::Value(QStringLiteral("SYM%1").arg(i)));
        stock->setValue(u"currency", kit::Value("EUR"));
        stocks.push_back(stock);
    }
    for (int i = 0; i < 10; ++i) {
        auto portfolio = context->insertNewObject(u"Portfolio");
        portfolio->setValue(u"name", kit::Value(QStringLiteral("Portfolio %1").arg(i)));
        portfolio->setValue(u"currency", kit::Value("EUR"));
        portfolios.push_back(portfolio);
    }
    for (int i = 0; i < transactions; ++i) {
        const bool buy = i % 2 == 0;
        auto t = context->insertNewObject(buy ? u"OpeningTransaction" : u"ClosingTransaction");
        t->setValue(u"id", kit::Value(i + 1));
        t->setValue(u"date", kit::Value(kit::Date::fromTimeIntervalSinceReferenceDate(300000000.0 + i * 3600.0)));
        t->setValue(u"quantity", kit::Value(kit::Decimal(buy ? 100 : -50)));
        t->setValue(u"pricePerShare", kit::Value(kit::Decimal(QStringLiteral("12.34"))));
        t->setValue(u"commission", kit::Value(kit::Decimal(QStringLiteral("4.95"))));
        t->setValue(u"amount", kit::Value(kit::Decimal(QStringLiteral("-1238.95"))));
        t->setValue(u"tradeCurrency", kit::Value("EUR"));
        t->setObject(u"instrument", stocks[std::size_t(i % instruments)].get());
        t->setObject(u"portfolio", portfolios[std::size_t(i % 10)].get());
    }
    if (!context->save(&error))
        qFatal("cannot save: %s", qPrintable(error.message));
    context->close();
}

// Notes the first paint of a widget of the window once it is shown.
class FirstPaint : public QObject
{
public:
    QWidget *window = nullptr;
    bool painted = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && window && window->isVisible())
            if (auto *widget = qobject_cast<QWidget *>(watched); widget && widget->window() == window)
                painted = true;
        return false;
    }
};

// A database as a person's ten years: 10 portfolios each over every instrument, with the mixed
// history of the other benchmarks (three buys, a sale, a dividend in turn) from 2016-12-26 to
// 2026-12-24; each instrument has a stored quote and ten years of daily history in the cache.
void makeHistoryDatabase(const QString &path, int instruments, int transactions)
{
    kit::Ref<kit::ManagedObjectContext> context = openBenchContext(path);
    if (!context->isOpen())
        qFatal("cannot open %s", qPrintable(path));
    const std::vector<RVManagedObject *> stocks = addStocks(context.get(), instruments);
    for (std::size_t i = 0; i < stocks.size(); ++i) {
        auto quote = context->insertNewObject(u"Quote");
        quote->setValue(u"price", kit::Value(kit::Decimal(QStringLiteral("%1.25").arg(10 + i % 40))));
        quote->setValue(u"close", kit::Value(kit::Decimal(QStringLiteral("%1.10").arg(10 + i % 40))));
        quote->setValue(u"volume", kit::Value(qint64(100000 + i)));
        quote->setValue(
            u"time",
            kit::Value(kit::Date::fromQDateTime(QDateTime(QDate(2026, 12, 24), QTime(21, 0), QTimeZone::utc()))));
        stocks[i]->setObject(u"currentQuote", quote.get());
    }
    auto *category = dynamic_cast<RVIncomeCategory *>(context->insertNewObject(u"IncomeCategory").get());
    category->setValue(u"name", kit::Value(QStringLiteral("Dividends")));
    const int each = transactions / 10;
    const qint64 tenYears = qint64(3652) * 24 * 3600;
    for (int i = 0; i < 10; ++i) {
        kit::Ref<RVPortfolio> portfolio = RVPortfolio::portfolioWithCurrency(
            QStringLiteral("USD"), QStringLiteral("Portfolio %1").arg(i), context.get());
        addMixedHistory(portfolio.get(), stocks, category, each,
                        QDateTime(QDate(2016, 12, 26), QTime(12, 0), QTimeZone::utc()).addSecs(i * 600),
                        tenYears / each);
    }
    context->processPendingChanges();
    kit::StoreError error;
    if (!context->save(&error))
        qFatal("cannot save: %s", qPrintable(error.message));
    const std::vector<QDate> days = historyDays();
    for (std::size_t i = 0; i < stocks.size(); ++i)
        writeHistory(stocks[i], int(i), days);
    context->close();
}

void LaunchToWindow(benchmark::State &state)
{
    RVAppDelegate::setAlertPresenter([&state](const QString &message, const QString &informative, const QStringList &) {
        state.SkipWithError(qPrintable(message + QStringLiteral(": ") + informative));
        return 0;
    });
    const QString path = RVAppDelegate::pathOfMainDocument();
    const bool histories = state.range(2) != 0;
    // One database a size: another size makes it again.
    static std::tuple<std::int64_t, std::int64_t, bool> made;
    if (made != std::make_tuple(state.range(0), state.range(1), histories)) {
        for (const QString &leftover : QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden))
            if (leftover.startsWith(QFileInfo(path).fileName()) || leftover.startsWith(u'.'))
                QFile::remove(QDir(QFileInfo(path).absolutePath()).filePath(leftover));
        QDir(RVHistoricalQuoteCacheFiles::defaultFolderPath()).removeRecursively();
        if (histories)
            makeHistoryDatabase(path, int(state.range(0)), int(state.range(1)));
        else
            makeDatabase(path, int(state.range(0)), int(state.range(1)));
        made = {state.range(0), state.range(1), histories};
    }
    // The first paint of the main window's content ends the launch.
    FirstPaint firstPaint;
    qApp->installEventFilter(&firstPaint);
    double longestTurn = 0, replayed = 0;
    for (auto _ : state) {
        auto delegate = kit::make<RVAppDelegate>();
        if (delegate->launch({}) >= 0)
            break;
        RVMainWindowController *controller = delegate->mainWindowController();
        firstPaint.window = controller->mainWindow();
        firstPaint.painted = false;
        while (!firstPaint.painted)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        state.PauseTiming();
        firstPaint.window = nullptr;
        // Outside the timing: the portfolios the window did not show replay in turns after the
        // paint; the longest the window then waits, and how long until none waits.
        WindowProbe probe;
        QElapsedTimer replaying;
        replaying.start();
        probe.start();
        processUntil([] { return RVPendingReplays::waiting.load() == 0; });
        longestTurn = std::max(longestTurn, probe.stop());
        replayed = std::max(replayed, double(replaying.nsecsElapsed()) / 1e6);
        delegate->terminate(0);
        delegate = nullptr;
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    qApp->removeEventFilter(&firstPaint);
    state.counters["instruments"] = double(state.range(0));
    state.counters["transactions"] = double(state.range(1));
    state.counters["replayedMs"] = replayed;
    state.counters["longestTurnMs"] = longestTurn;
}
// Arguments: instruments, transactions, and 1 for the database of ten years (mixed histories, stored
// quotes, daily history in the cache), 0 for the one of buys or sales alone.
BENCHMARK(LaunchToWindow)->Args({5000, 20000, 0})->Unit(benchmark::kMillisecond)->Iterations(3);
// 310 instruments, 10 000 and 100 000 transactions, either database (goal at 100 000 with histories:
// 1.0 s).
BENCHMARK(LaunchToWindow)
    ->Args({310, 10000, 0})
    ->Args({310, 100000, 0})
    ->Args({310, 10000, 1})
    ->Args({310, 100000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    // RV_BENCH_HOME names a folder to use (and keep) as the home instead: the database and the
    // history cache left there can then be opened by the application itself.
    QTemporaryDir temporary;
    const QString home =
        qEnvironmentVariableIsEmpty("RV_BENCH_HOME") ? temporary.path() : qEnvironmentVariable("RV_BENCH_HOME");
    for (const char *sub : {"data", "config", "cache", "runtime"})
        QDir(home).mkpath(QString::fromLatin1(sub));
    ::setenv("HOME", qPrintable(home), 1);
    ::setenv("XDG_DATA_HOME", qPrintable(home + QStringLiteral("/data")), 1);
    ::setenv("XDG_CONFIG_HOME", qPrintable(home + QStringLiteral("/config")), 1);
    ::setenv("XDG_CACHE_HOME", qPrintable(home + QStringLiteral("/cache")), 1);
    ::setenv("XDG_RUNTIME_DIR", qPrintable(home + QStringLiteral("/runtime")), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    RVAppDelegate::configureApplication();
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    kit::waitForQueuedFileWrites();
    return 0;
}
