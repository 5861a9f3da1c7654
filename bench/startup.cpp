// links: rv_app
// once: --benchmark_filter=/5000/20000/
//
// Launch to window: the application's own start-up (the delegate's launch: lock, database already in
// place, the document opened and loaded, the main window built and shown at the next pass) over a
// database of 5000 instruments and 20000 transactions in 10 portfolios, then quit. The goal is under
// 2 s per launch. Offscreen, with a temporary HOME made once per run.

#include "app/RVAppDelegate.h"
#include "app/RVMainWindowController.h"
#include "model/RVStoreModel.h"

#include "kit/ManagedObjectContext.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <utility>

namespace {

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

void LaunchToWindow(benchmark::State &state)
{
    RVAppDelegate::setAlertPresenter([&state](const QString &message, const QString &informative, const QStringList &) {
        state.SkipWithError(qPrintable(message + QStringLiteral(": ") + informative));
        return 0;
    });
    const QString path = RVAppDelegate::pathOfMainDocument();
    // One database a size: another size makes it again.
    static std::pair<std::int64_t, std::int64_t> made;
    if (made != std::make_pair(state.range(0), state.range(1))) {
        for (const QString &leftover : QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden))
            if (leftover.startsWith(QFileInfo(path).fileName()) || leftover.startsWith(u'.'))
                QFile::remove(QDir(QFileInfo(path).absolutePath()).filePath(leftover));
        makeDatabase(path, int(state.range(0)), int(state.range(1)));
        made = {state.range(0), state.range(1)};
    }
    for (auto _ : state) {
        auto delegate = kit::make<RVAppDelegate>();
        if (delegate->launch({}) >= 0)
            break;
        RVMainWindowController *controller = delegate->mainWindowController();
        while (!controller->mainWindow()->isVisible())
            QCoreApplication::processEvents();
        state.PauseTiming();
        delegate->terminate(0);
        delegate = nullptr;
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["instruments"] = double(state.range(0));
    state.counters["transactions"] = double(state.range(1));
}
BENCHMARK(LaunchToWindow)->Args({5000, 20000})->Unit(benchmark::kMillisecond)->Iterations(3);
// The sizes: 310 instruments, 10 000 and 100 000 transactions (goal at 100 000: 1.0 s).
BENCHMARK(LaunchToWindow)->Args({310, 10000})->Args({310, 100000})->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    for (const char *sub : {"data", "config", "cache", "runtime"})
        QDir(home.path()).mkpath(QString::fromLatin1(sub));
    ::setenv("HOME", qPrintable(home.path()), 1);
    ::setenv("XDG_DATA_HOME", qPrintable(home.path() + QStringLiteral("/data")), 1);
    ::setenv("XDG_CONFIG_HOME", qPrintable(home.path() + QStringLiteral("/config")), 1);
    ::setenv("XDG_CACHE_HOME", qPrintable(home.path() + QStringLiteral("/cache")), 1);
    ::setenv("XDG_RUNTIME_DIR", qPrintable(home.path() + QStringLiteral("/runtime")), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    RVAppDelegate::configureApplication();
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
