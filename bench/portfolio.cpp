// links: rv_model
// once: --benchmark_filter=/10000(/|$)|BM_ValueSeries
//
// The portfolio's main costs as it grows: replaying one instrument after an edit, replaying every
// instrument, rebuilding the positions, and the value series. The portfolios hold N transactions
// (buys and sells in turn, a few lots open at any time) over 1000 instruments, made once per run; the value series is taken over
// 10 years of monthly purchases of 50 instruments.

#include "model/RVPortfolio.h"
#include "model/RVPortfolioBar.h"
#include "model/RVStoreModel.h"
#include "model/RVTransactions.h"

#include "kit/ManagedObjectContext.h"
#include "kit/RunLoop.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

namespace {

kit::Date dayNumber(int n) { return kit::Date::fromTimeIntervalSinceReferenceDate(700000000.0 + n * 86400.0); }

struct Fixture
{
    kit::Ref<kit::ManagedObjectContext> context;
    kit::Ref<RVPortfolio> portfolio;
    std::vector<RVManagedObject *> instruments;
};

Fixture make(int transactions, int instrumentCount, int daysPerTransaction)
{
    Fixture f;
    f.context = kit::make<kit::ManagedObjectContext>(RVStoreModel::current());
    f.context->setUndoManager(nullptr);
    f.portfolio = RVPortfolio::portfolioWithCurrency(QStringLiteral("EUR"), QStringLiteral("Bench"), f.context.get());
    for (int i = 0; i < instrumentCount; ++i) {
        auto stock = f.context->insertNewObject(u"Stock");
        stock->setValue(u"symbol", kit::Value(QStringLiteral("SYM%1").arg(i)));
        stock->setValue(u"currency", kit::Value("EUR"));
        f.instruments.push_back(dynamic_cast<RVManagedObject *>(stock.get()));
    }
    for (int n = 0; n < transactions; ++n) {
        RVManagedObject *instrument = f.instruments[n % instrumentCount];
        const int round = n / instrumentCount;
        const kit::Date date = dayNumber(round * daysPerTransaction);
        const kit::Decimal price(10 + round % 7);
        // Buy 100, sell 60, buy 100, sell 140: at most a few lots open at any time, every method used.
        if (round % 2 == 0)
            RVOpeningTransaction::openingTransactionWithPortfolio(f.portfolio.get(), instrument, kit::Decimal(100),
                                                                  price, std::nullopt, kit::Decimal(5), date, false,
                                                                  nullptr, QString());
        else
            RVClosingTransaction::closingTransactionWithPortfolio(
                f.portfolio.get(), instrument, kit::Decimal(round % 4 == 1 ? -60 : -140), price, std::nullopt,
                kit::Decimal(5), date, (round / 2) % 5, false, QString());
    }
    f.portfolio->updateLotsForAllInstruments();
    f.context->processPendingChanges();
    return f;
}

Fixture &fixture(int transactions)
{
    // The model first: made before the histories kept here to the end of the process, it outlives
    // their contexts.
    [[maybe_unused]] static const kit::ManagedObjectModel &model = RVStoreModel::current();
    static std::map<int, std::unique_ptr<Fixture>> made;
    auto &slot = made[transactions];
    if (!slot)
        slot = std::make_unique<Fixture>(make(transactions, 1000, 1));
    return *slot;
}

void BM_ReplayOneInstrument(benchmark::State &state)
{
    Fixture &f = fixture(static_cast<int>(state.range(0)));
    RVManagedObject *instrument = f.instruments[17];
    for (auto _ : state)
        f.portfolio->updateLotsForInstrument(instrument, kit::Date::distantPast());
    state.counters["transactions/instrument"] = static_cast<double>(state.range(0)) / 1000.0;
}

void BM_ReplayAllInstruments(benchmark::State &state)
{
    Fixture &f = fixture(static_cast<int>(state.range(0)));
    for (auto _ : state)
        f.portfolio->updateLotsForAllInstruments();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_BuildPositions(benchmark::State &state)
{
    Fixture &f = fixture(static_cast<int>(state.range(0)));
    for (auto _ : state)
        f.portfolio->buildPositions();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ValueSeries(benchmark::State &state)
{
    // 10 years of monthly trades of 50 instruments, up to a fixed "now".
    static Fixture f = [] {
        kit::Date::setClock([] { return dayNumber(3650); });
        return make(50 * 120, 50, 30);
    }();
    std::size_t bars = 0;
    for (auto _ : state) {
        RVPortfolioBarEnumerator enumerator(f.portfolio.get());
        bars = enumerator.allObjects().size();
        benchmark::DoNotOptimize(bars);
    }
    state.counters["bars"] = static_cast<double>(bars);
}

BENCHMARK(BM_ReplayOneInstrument)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReplayAllInstruments)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BuildPositions)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValueSeries)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
