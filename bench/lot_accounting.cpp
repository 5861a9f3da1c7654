// links: rv_model
// summary: --summary
//
// Lot accounting of a whole history as it grows: one portfolio of 1000 instruments with ten years of
// purchases, first-in-first-out sales, splits and dividends, made through the transaction factories
// as an importer makes them, every instrument replayed and the positions built; then what a person
// pays afterwards with that history open: one transaction changed and the positions read again, a
// save after that change, opening the saved store with its positions ready, and closing it (as a
// document is closed, and as quitting closes it).
//
// Each history's end state is checked against a running account kept beside it (quantities of every
// instrument exact, the portfolio's cash to the cent): a benchmark of a wrong result fails.
//
// `bench_lot_accounting --summary[=N]` skips the benchmarks and prints one line for a history of N
// transactions (1000 by default): the time of each step and the process's peak memory. Run in a
// fresh process, its peak memory is that of the history alone. With RV_BENCH_STOP_AFTER_CREATE set
// in the environment it ends right after the first step (for a memory profiler's view of it).

#include "BenchMain.h"
#include "model/RVDocument.h"
#include "model/RVPortfolio.h"
#include "model/RVPosition.h"
#include "model/RVStoreModel.h"
#include "model/RVTransactionEditScope.h"
#include "model/RVTransactions.h"

#include "kit/ManagedObjectContext.h"
#include "kit/UndoManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

namespace {

constexpr int kInstruments = 1000;
constexpr int kDays = 3650;

kit::Date dayNumber(int n) { return kit::Date::fromTimeIntervalSinceReferenceDate(600000000.0 + n * 86400.0); }

double peakMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The history: round r of instrument i is, in turn, a purchase of 100, a dividend, a purchase of 50,
// a sale of 80 first in first out, a sale of 40; every 25th round a 2-for-1 split instead.
struct Account
{
    std::vector<kit::Decimal> quantities;
    kit::Decimal cash;
};

struct History
{
    kit::Ref<kit::ManagedObjectContext> context;
    kit::Ref<RVPortfolio> portfolio;
    std::vector<RVManagedObject *> instruments;
    Account expected;
};

void makeInstruments(History &h)
{
    h.portfolio = RVPortfolio::portfolioWithCurrency(QStringLiteral("USD"), QStringLiteral("Bench"), h.context.get());
    for (int i = 0; i < kInstruments; ++i) {
        kit::Ref<kit::ManagedObject> stock = h.context->insertNewObject(u"Stock");
        stock->setValue(u"symbol", kit::Value(QStringLiteral("SYM%1").arg(i)));
        stock->setValue(u"currency", kit::Value("USD"));
        h.instruments.push_back(dynamic_cast<RVManagedObject *>(stock.get()));
    }
    h.context->processPendingChanges();
}

void makeTransactions(History &h, int transactions)
{
    const int rounds = (transactions + kInstruments - 1) / kInstruments;
    h.expected.quantities.assign(kInstruments, kit::Decimal());
    h.expected.cash = kit::Decimal();
    RVPortfolio *p = h.portfolio.get();
    for (int n = 0; n < transactions; ++n) {
        const int i = n % kInstruments;
        const int round = n / kInstruments;
        RVManagedObject *instrument = h.instruments[i];
        const kit::Date date = dayNumber(round * kDays / rounds + i % 7);
        const kit::Decimal price(10 + (round + i) % 13);
        kit::Decimal &quantity = h.expected.quantities[i];
        if (round % 25 == 24) {
            RVSplitTransaction::splitTransactionWithPortfolio(p, instrument, kit::Decimal(1), kit::Decimal(2), date);
            quantity = quantity * kit::Decimal(2);
            continue;
        }
        switch (round % 5) {
        case 0:
        case 2: {
            const kit::Decimal bought(round % 5 == 0 ? 100 : 50);
            auto t = RVOpeningTransaction::openingTransactionWithPortfolio(
                p, instrument, bought, price, std::nullopt, kit::Decimal(5), date, false, nullptr, QString());
            quantity += bought;
            h.expected.cash += *t->amount();
            break;
        }
        case 1: {
            kit::Ref<kit::ManagedObject> object = h.context->insertNewObject(u"IncomeTransaction");
            auto *t = dynamic_cast<RVIncomeTransaction *>(object.get());
            t->setInstrument(instrument);
            t->setAmount(kit::Decimal(QStringLiteral("12.34")));
            t->setDate(date);
            t->setPortfolio(p);
            h.expected.cash += kit::Decimal(QStringLiteral("12.34"));
            break;
        }
        default: {
            const kit::Decimal sold(round % 5 == 3 ? -80 : -40);
            // Never more than is open: the account stays long.
            const kit::Decimal q = quantity + sold < kit::Decimal() ? -quantity : sold;
            if (q.isZero())
                break;
            auto t = RVClosingTransaction::closingTransactionWithPortfolio(
                p, instrument, q, price, std::nullopt, kit::Decimal(5), date, RVLotChain::FIFO, false, QString());
            quantity += q;
            h.expected.cash += *t->amount();
            break;
        }
        }
    }
}

// The positions against the running account; aborts on any difference.
void checkAgainstAccount(const History &h)
{
    std::map<const RVManagedObject *, kit::Decimal> held;
    for (const kit::Ref<RVPosition> &position : *h.portfolio->positions())
        held[position->instrument()] += position->quantity();
    for (int i = 0; i < kInstruments; ++i) {
        const auto found = held.find(h.instruments[i]);
        const kit::Decimal q = found == held.end() ? kit::Decimal() : found->second;
        if (q != h.expected.quantities[i])
            qFatal("instrument %d holds %s, the account says %s", i, qPrintable(q.toString()),
                   qPrintable(h.expected.quantities[i].toString()));
    }
    const kit::Decimal cash = h.portfolio->cash().value_or(kit::Decimal());
    if (cash != h.expected.cash.round(2))
        qFatal("cash %s, the account says %s", qPrintable(cash.toString()), qPrintable(h.expected.cash.toString()));
}

// Every transaction made in one bulk insertion, with one replay of each instrument and one build of
// the positions at its end.
void makeHistory(History &h, int transactions)
{
    RVPortfolio::BulkInsertion bulk(h.portfolio.get(), QStringLiteral("Import"));
    makeTransactions(h, transactions);
    bulk.finish();
}

History freshHistory(kit::ManagedObjectContext *storeContext = nullptr)
{
    History h;
    h.context = storeContext ? kit::Ref<kit::ManagedObjectContext>(storeContext)
                             : kit::make<kit::ManagedObjectContext>(RVStoreModel::current());
    h.context->undoManager()->setGroupsByEvent(false);
    makeInstruments(h);
    return h;
}

void BM_CreateReplayPositions(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto h = std::make_unique<History>(freshHistory());
        state.ResumeTiming();
        makeHistory(*h, n);
        benchmark::DoNotOptimize(h->portfolio->positions());
        state.PauseTiming();
        checkAgainstAccount(*h);
        h.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["maxRSS_MiB"] = peakMiB();
}

History &openHistory(int transactions)
{
    static std::map<int, std::unique_ptr<History>> made;
    auto &slot = made[transactions];
    if (!slot) {
        slot = std::make_unique<History>(freshHistory());
        makeHistory(*slot, transactions);
        checkAgainstAccount(*slot);
    }
    return *slot;
}

// One trade's price changed in the middle of the history (the first trade of an instrument from the
// middle date on, or its last one), its instrument replayed from its date, the positions read again
// (as the portfolio's tabs do at the next pass).
void BM_ChangeOneTransaction(benchmark::State &state)
{
    History &h = openHistory(static_cast<int>(state.range(0)));
    RVTradeTransaction *sale = nullptr;
    for (RVTransaction *t : h.portfolio->orderedTransactions()) {
        auto *trade = dynamic_cast<RVTradeTransaction *>(t);
        if (!trade || trade->instrument() != h.instruments[500])
            continue;
        sale = trade;
        if (!(trade->date() < dayNumber(kDays / 2)))
            break;
    }
    if (!sale) {
        state.SkipWithError("no trade to change");
        return;
    }
    // The edit as the trade sheet makes it: in an edit scope, which replays the instrument from the
    // trade's date when it closes.
    const auto setPrice = [&](const std::optional<kit::Decimal> &price) {
        RVTransactionEditScope scope(h.context.get(), QString());
        sale->setPricePerShare(price);
        sale->calculateTransientValues();
    };
    const std::optional<kit::Decimal> original = sale->pricePerShare();
    int flip = 0;
    for (auto _ : state) {
        setPrice(kit::Decimal(20 + (++flip % 2)));
        h.context->processPendingChanges();
        h.portfolio->buildPositions();
        benchmark::DoNotOptimize(h.portfolio->positions());
    }
    // The history is shared by the benchmarks after this one: it is left as it was made.
    setPrice(original);
    h.context->processPendingChanges();
    h.portfolio->buildPositions();
    checkAgainstAccount(h);
    h.context->undoManager()->removeAllActions();
}

// The saved stores go to a temporary folder, or to RV_BENCH_STORE_FOLDER when it is set (kept, so
// that the sqlite3 tool can read the same file).
QString storeFolder()
{
    static QTemporaryDir dir;
    const QString kept = qEnvironmentVariable("RV_BENCH_STORE_FOLDER");
    return kept.isEmpty() ? dir.path() : kept;
}

kit::Ref<kit::ManagedObjectContext> openStore(const QString &path)
{
    auto context = kit::make<kit::ManagedObjectContext>(RVStoreModel::current());
    kit::StoreError error;
    if (!context->open(path, kit::ManagedObjectContext::OpenMode::CreateIfMissing, &error))
        qFatal("cannot open %s: %s", qPrintable(path), qPrintable(error.message));
    return context;
}

RVPortfolio *portfolioOf(kit::ManagedObjectContext *context)
{
    const auto found = context->executeFetchRequest(kit::FetchRequest(QStringLiteral("Portfolio")), nullptr);
    if (!found || found->empty())
        qFatal("the store holds no portfolio");
    return dynamic_cast<RVPortfolio *>(found->front().get());
}

void saveStore(kit::ManagedObjectContext *context)
{
    kit::StoreError error;
    if (!context->save(&error))
        qFatal("cannot save: %s", qPrintable(error.message));
}

// The path of a saved store holding that history, made on first use.
QString savedHistory(int transactions)
{
    static std::map<int, QString> made;
    auto found = made.find(transactions);
    if (found != made.end())
        return found->second;
    const QString path = QDir(storeFolder()).filePath(QStringLiteral("history-%1.store").arg(transactions));
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(path + suffix);
    {
        History h = freshHistory(openStore(path).get());
        makeHistory(h, transactions);
        saveStore(h.context.get());
        h.context->close();
    }
    made[transactions] = path;
    return path;
}

void BM_SaveAfterOneChange(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    auto context = openStore(savedHistory(n));
    context->undoManager()->setGroupsByEvent(false);
    RVPortfolio *p = portfolioOf(context.get());
    RVTradeTransaction *trade = nullptr;
    for (RVTransaction *t : p->transactions())
        if ((trade = dynamic_cast<RVOpeningTransaction *>(t)))
            break;
    int flip = 0;
    for (auto _ : state) {
        trade->setNotes(QStringLiteral("note %1").arg(++flip));
        saveStore(context.get());
    }
    context->undoManager()->removeAllActions();
    context->close();
}

// A build that counts everything again over the open history (cash, income, realized gains, each
// instrument's latest transaction, every position taken up again), as the end of a bulk insertion
// and the opening of a store do after their replays: the set of transactions announced anew.
void BM_CountEverything(benchmark::State &state)
{
    History &h = openHistory(static_cast<int>(state.range(0)));
    RVPortfolio *p = h.portfolio.get();
    for (auto _ : state) {
        p->willChangeValueForKey(u"transactions");
        p->didChangeValueForKey(u"transactions");
        p->buildPositions();
        benchmark::DoNotOptimize(p->cash());
    }
    checkAgainstAccount(h);
}

// Every instrument replayed from its first transaction (each chain sorted by date) and everything
// counted again.
void BM_ReplayEverything(benchmark::State &state)
{
    History &h = openHistory(static_cast<int>(state.range(0)));
    kit::UndoManager *undo = h.context->undoManager();
    undo->disableUndoRegistration();
    for (auto _ : state) {
        h.portfolio->updateLotsForAllInstruments();
        benchmark::DoNotOptimize(h.portfolio->cash());
    }
    undo->enableUndoRegistration();
    checkAgainstAccount(h);
}

// Opening the saved store: every object read, every instrument replayed, the positions built.
void BM_OpenSaved(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    const QString path = savedHistory(n);
    for (auto _ : state) {
        auto context = openStore(path);
        RVPortfolio *p = portfolioOf(context.get());
        benchmark::DoNotOptimize(p->positions());
        state.PauseTiming();
        context->close();
        context.reset();
        state.ResumeTiming();
    }
    state.counters["maxRSS_MiB"] = peakMiB();
}

// Opens the saved store of n transactions and times closing it, at exit or not.
void closeOpenStore(benchmark::State &state, bool forExit)
{
    const int n = static_cast<int>(state.range(0));
    const QString path = savedHistory(n);
    for (auto _ : state) {
        state.PauseTiming();
        auto context = openStore(path);
        // Its lots and positions made (a portfolio replays when first asked), as a document shown.
        benchmark::DoNotOptimize(portfolioOf(context.get())->positions());
        state.ResumeTiming();
        if (forExit)
            context->closeForExit();
        else
            context->close();
        context.reset();
    }
}

// Closing an open store of that history and letting go of every object, as closing a document does.
void BM_CloseOpenStore(benchmark::State &state) { closeOpenStore(state, false); }

// Quitting with that store open and saved: the store closes and the objects are left to the end of
// the process instead of being freed one by one.
void BM_CloseOpenStoreForExit(benchmark::State &state) { closeOpenStore(state, true); }

BENCHMARK(BM_CreateReplayPositions)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ChangeOneTransaction)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CountEverything)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplayEverything)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveAfterOneChange)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSaved)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_CloseOpenStore)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_CloseOpenStoreForExit)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);

// One pass of each step at one size, timed by hand, printed on one line.
int summary(int transactions)
{
    QElapsedTimer timer;
    History h = freshHistory();
    timer.start();
    double made = 0;
    {
        RVPortfolio::BulkInsertion bulk(h.portfolio.get(), QStringLiteral("Import"));
        makeTransactions(h, transactions);
        made = timer.nsecsElapsed() / 1e9;
        bulk.finish();
    }
    const double create = timer.nsecsElapsed() / 1e9;
    checkAgainstAccount(h);
    const double created = peakMiB();
    if (qEnvironmentVariableIsSet("RV_BENCH_STOP_AFTER_CREATE")) {
        // What a memory profiler sees at its peak is then the history just made.
        std::printf("lot accounting: %d transactions: create+replay+positions %.3f s (made in %.3f s, peak %.0f MiB)\n",
                    transactions, create, made, created);
        std::fflush(stdout);
        std::_Exit(0);
    }

    RVTransaction *last = h.portfolio->orderedTransactions().back();
    auto *trade = dynamic_cast<RVTradeTransaction *>(last);
    timer.restart();
    if (trade) {
        trade->setNotes(QStringLiteral("changed"));
        h.portfolio->updateLotsForInstrument(trade->instrument(), trade->date());
    }
    h.context->processPendingChanges();
    h.portfolio->buildPositions();
    const double change = timer.nsecsElapsed() / 1e9;

    const QString path = savedHistory(transactions);
    timer.restart();
    double open = 0, close = 0;
    {
        auto context = openStore(path);
        RVPortfolio *p = portfolioOf(context.get());
        if (!p || !p->positions())
            qFatal("the saved store opened without positions");
        open = timer.nsecsElapsed() / 1e9;
        timer.restart();
        context->close();
        context.reset();
        close = timer.nsecsElapsed() / 1e9;
    }
    double exitClose = 0;
    {
        auto context = openStore(path);
        if (!portfolioOf(context.get()) || !portfolioOf(context.get())->positions())
            qFatal("the saved store opened without a portfolio");
        timer.restart();
        context->closeForExit();
        context.reset();
        exitClose = timer.nsecsElapsed() / 1e9;
    }
    std::printf("lot accounting: %d transactions: create+replay+positions %.3f s (made in %.3f s, peak %.0f MiB), "
                "change one %.2f ms, open saved %.3f s, close %.3f s (at exit %.3f s), peak %.0f MiB\n",
                transactions, create, made, created, change * 1e3, open, close, exitClose, peakMiB());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Saves write the instruments' record files among the caches: into a folder of this run's own.
    QTemporaryDir home;
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache")).toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    return runBenchmarksOrSummary(argc, argv, summary);
}
