// links: rv_app
//
// Backups of the database as it grows: the online copy of the whole store file (taken while the
// store is open, as the automatic backup does), and the revert's own part of the work (the backup
// checked and copied beside the database, put in place, the old file removed), for a store of
// 50 000 transactions (half buys, half sells) over 1000 instruments in 10 portfolios. The goal is
// under 2 s for each. Offscreen, in a temporary folder made once per run.

#include "app/backup/RVBackupFiles.h"

#include "model/RVStoreModel.h"

#include "kit/ManagedObjectContext.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

QTemporaryDir &folder()
{
    static QTemporaryDir dir;
    return dir;
}

QString makeDatabase(int transactions)
{
    const QString path = folder().filePath(QStringLiteral("data-%1.rvxml").arg(transactions));
    if (QFileInfo::exists(path))
        return path;
    auto context = kit::make<kit::ManagedObjectContext>(RVStoreModel::current());
    context->setUndoManager(nullptr);
    kit::StoreError error;
    if (!context->open(path, kit::ManagedObjectContext::OpenMode::CreateIfMissing, &error))
        qFatal("cannot open %s: %s", qPrintable(path), qPrintable(error.message));
    std::vector<kit::Ref<kit::ManagedObject>> stocks, portfolios;
    for (int i = 0; i < 1000; ++i) {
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
        t->setObject(u"instrument", stocks[std::size_t(i % 1000)].get());
        t->setObject(u"portfolio", portfolios[std::size_t(i % 10)].get());
    }
    if (!context->save(&error))
        qFatal("cannot save: %s", qPrintable(error.message));
    context->close();
    return path;
}

void Backup(benchmark::State &state)
{
    const QString database = makeDatabase(int(state.range(0)));
    // Open, as the application keeps it, with the last changes still in the write-ahead log.
    auto context = kit::make<kit::ManagedObjectContext>(RVStoreModel::current());
    kit::StoreError error;
    if (!context->open(database, kit::ManagedObjectContext::OpenMode::ExistingOnly, &error))
        qFatal("cannot open: %s", qPrintable(error.message));
    const QString backup = folder().filePath(QStringLiteral("backup.ruvello"));
    for (auto _ : state) {
        RVError problem;
        if (!RVBackupFiles::writeCopy(database, backup, &problem))
            state.SkipWithError(qPrintable(problem.localizedDescription()));
    }
    state.counters["bytes"] = double(QFileInfo(backup).size());
    state.counters["transactions"] = double(state.range(0));
    context->close();
}
BENCHMARK(Backup)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(5);

void Revert(benchmark::State &state)
{
    const QString source = makeDatabase(int(state.range(0)));
    const QString backup = folder().filePath(QStringLiteral("revert-source.ruvello"));
    if (!RVBackupFiles::writeCopy(source, backup, nullptr))
        qFatal("cannot write the backup");
    const QString database = folder().filePath(QStringLiteral("data2.rvxml"));
    for (auto _ : state) {
        state.PauseTiming();
        if (!QFileInfo::exists(database) && !RVBackupFiles::writeCopy(source, database, nullptr))
            qFatal("cannot place the database");
        state.ResumeTiming();
        RVBackupFiles::Revert revert(backup, database);
        RVError problem;
        if (!revert.stage(&problem) || !revert.swap(&problem)) {
            state.SkipWithError(qPrintable(problem.localizedDescription()));
            break;
        }
        revert.finish();
    }
    state.counters["transactions"] = double(state.range(0));
}
BENCHMARK(Revert)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
