// links: rv_model
//
// The store's main costs as it grows: opening a file and reading the whole graph, and one small change
// with its save. The stores hold N transactions (half buys, half sells, each with its lot) over 1000
// instruments in 10 portfolios; each is made once per run in a temporary folder.

#include "model/RVStoreModel.h"

#include "kit/ManagedObjectContext.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

namespace {

// The folder is made on the first call and removed when the static is destroyed at exit, so the
// paths that storeWith remembers stay valid through all the benchmarks.
QTemporaryDir &folder()
{
    static QTemporaryDir dir;
    return dir;
}

// Serves both to create a store and to reopen it, since CreateIfMissing accepts either case. A
// failure to open ends the process, so callers get an open context and need not check it.
kit::Ref<kit::ManagedObjectContext> openContext(const QString &path)
{
    auto context = kit::make<kit::ManagedObjectContext>(RVStoreModel::current());
    context->setUndoManager(nullptr);
    kit::StoreError error;
    if (!context->open(path, kit::ManagedObjectContext::OpenMode::CreateIfMissing, &error))
        qFatal("cannot open %s: %s", qPrintable(path), qPrintable(error.message));
    return context;
}

// The path of a store with that many transactions, made on first use.
QString storeWith(int transactions)
{
    // Benchmarks with the same count share one file, and what they save stays in it. OpenAndLoad
    // is registered first, so in the default order it reads the stores before the other two change
    // them.
    static std::map<int, QString> made;
    auto found = made.find(transactions);
    if (found != made.end())
        return found->second;
    const QString path = folder().filePath(QStringLiteral("store-%1.store").arg(transactions));
    auto context = openContext(path);
    std::vector<kit::Ref<kit::ManagedObject>> instruments, portfolios;
    for (int i = 0; i < 1000; ++i) {
        auto stock = context->insertNewObject(u"Stock");
        stock->setValue(u"name", kit::Value(QStringLiteral("Instrument %1").arg(i)));
        stock->setValue(u"symbol", kit::Value(QStringLiteral("SYM%1").arg(i)));
        stock->setValue(u"currency", kit::Value("EUR"));
        instruments.push_back(stock);
    }
    for (int i = 0; i < 10; ++i) {
        auto portfolio = context->insertNewObject(u"Portfolio");
        portfolio->setValue(u"name", kit::Value(QStringLiteral("Portfolio %1").arg(i)));
        portfolio->setValue(u"currency", kit::Value("EUR"));
        portfolios.push_back(portfolio);
    }
    for (int i = 0; i < transactions; ++i) {
        // Because 1000 and 10 are both even, an instrument or portfolio gets either buys or sales,
        // not both: transaction 1003 is a sale of instrument 3 in portfolio 3, and so is
        // transaction 3.
        const bool buy = i % 2 == 0;
        auto t = context->insertNewObject(buy ? u"OpeningTransaction" : u"ClosingTransaction");
        t->setValue(u"id", kit::Value(i + 1));
        t->setValue(u"date", kit::Value(kit::Date::fromTimeIntervalSinceReferenceDate(300000000.0 + i * 3600.0)));
        t->setValue(u"quantity", kit::Value(kit::Decimal(buy ? 100 : -50)));
        t->setValue(u"pricePerShare", kit::Value(kit::Decimal(QStringLiteral("12.34"))));
        t->setValue(u"commission", kit::Value(kit::Decimal(QStringLiteral("4.95"))));
        // The figures follow from a buy: 100 * 12.34 + 4.95 = 1238.95 paid out, and 1238.95 / 100
        // gives the lot's cost per share of 12.3895.
        t->setValue(u"amount", kit::Value(kit::Decimal(QStringLiteral("-1238.95"))));
        t->setValue(u"tradeCurrency", kit::Value("EUR"));
        t->setObject(u"instrument", instruments[std::size_t(i % 1000)].get());
        t->setObject(u"portfolio", portfolios[std::size_t(i % 10)].get());
        auto lot = context->insertNewObject(u"Lot");
        lot->setValue(u"quantity", kit::Value(kit::Decimal(buy ? 100 : 50)));
        lot->setValue(u"costPerShare", kit::Value(kit::Decimal(QStringLiteral("12.3895"))));
        lot->setValue(u"splitRatio", kit::Value(kit::Decimal(1)));
        // One lot goes into both relationships, so each transaction adds exactly two objects to
        // the store, which the count in OpenAndLoad relies on.
        t->addObject(u"createdLots", lot.get());
        t->addObject(u"lotsAfterTransaction", lot.get());
    }
    kit::StoreError error;
    if (!context->save(&error))
        qFatal("cannot save: %s", qPrintable(error.message));
    // Remembered only after the save succeeded, so a path found in the map leads to a complete
    // store.
    made.emplace(transactions, path);
    return path;
}

void OpenAndLoad(benchmark::State &state)
{
    // Called before the loop, so making the store is not part of the time.
    const QString path = storeWith(int(state.range(0)));
    for (auto _ : state) {
        auto context = openContext(path);
        benchmark::DoNotOptimize(context->registeredObjectCount());
        state.PauseTiming();
        // Dropping the context, and with it the loaded graph, is kept out of the measured time.
        context = nullptr;
        state.ResumeTiming();
    }
    // Worked out, not counted: N transactions, N lots, 1000 instruments and 10 portfolios, so 3010
    // for N = 1000.
    state.counters["objects"] = double(state.range(0)) * 2 + 1010;
}
BENCHMARK(OpenAndLoad)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The context is opened once, before the loop; an iteration measures only setting one text and
// saving it.
void SmallChangeAndSave(benchmark::State &state)
{
    auto context = openContext(storeWith(int(state.range(0))));
    auto transactions = context->objectsOfEntity(RVStoreModel::current().entityNamed(QStringLiteral("Transaction")));
    static std::size_t next = 0; // a new text every time, over all repetitions
    kit::StoreError error;
    for (auto _ : state) {
        // The increment takes effect before the text is built: the first pass changes transaction
        // 0 to "note 1". After a full round of 1000, transaction 0 gets "note 1001", so the save
        // still has a real change to write.
        kit::ManagedObject *t = transactions[next++ % transactions.size()];
        t->setValue(u"notes", kit::Value(QStringLiteral("note %1").arg(next)));
        if (!context->save(&error))
            state.SkipWithError(qPrintable(error.message));
    }
}
BENCHMARK(SmallChangeAndSave)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Inserted transactions stay in the context and the file, so the store grows by one with each
// iteration. They get no lot, unlike those from storeWith.
void InsertTransactionAndSave(benchmark::State &state)
{
    auto context = openContext(storeWith(int(state.range(0))));
    // Taking the first element needs a store with at least one portfolio and one instrument, which
    // storeWith provides whatever the count.
    auto *portfolio = context->objectsOfEntity(RVStoreModel::current().entityNamed(QStringLiteral("Portfolio")))[0];
    auto *instrument = context->objectsOfEntity(RVStoreModel::current().entityNamed(QStringLiteral("Stock")))[0];
    kit::StoreError error;
    for (auto _ : state) {
        auto t = context->insertNewObject(u"OpeningTransaction");
        t->setValue(u"quantity", kit::Value(kit::Decimal(10)));
        t->setObject(u"instrument", instrument);
        t->setObject(u"portfolio", portfolio);
        if (!context->save(&error))
            state.SkipWithError(qPrintable(error.message));
    }
}
BENCHMARK(InsertTransactionAndSave)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

// Stands outside the unnamed namespace because it defines main, which must be a global function to
// be the program's entry point.
BENCHMARK_MAIN();
