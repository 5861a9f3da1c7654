// links: rv_portfolio
// once: --benchmark_filter=/10000/
//
// The Transactions tab in a window over a portfolio of N transactions (N = 10 000 and 100 000:
// buys, sales and dividends of 50 instruments over ten years), driven as a person drives it, each
// step measured as the longest the window did not answer (a 10 ms timer's longest wait) until the
// table is painted. Goal at 100 000: 0.2 s each.
//
//   BM_TransactionsTabFirstShow    the tab shown the first time (its view made, N rows bound,
//                                  filtered, sorted and painted)
//   BM_TransactionsTabShownAgain   the tab left (another tab shown in its place) and shown again
//   BM_TransactionsSortedByAmount  a click on the Amount header (sorted by amount, then back by date)
//   BM_TransactionsSortedByQuantity, ...ByType, ...ByName, ...ByPrice
//                                  a click on that header (decimals with ties, localized type names,
//                                  instrument names, prices empty on the dividends)
//   BM_SortArrayByQuantity, ...ByType, ...ByName, ...ByPrice
//                                  the sort step alone (kit::SortDescriptor::sortArray over the
//                                  portfolio's transactions, by the column, then by date and number
//                                  as the tab has it), CPU time, without the table
//   BM_SummaryTabFirstShow         the Summary tab shown the first time (its view made, the pie of the
//                                  holdings built from the positions and painted)

#include "BenchMain.h"
#include "BenchPortfolio.h"
#include "WindowProbe.h"

#include "portfolio/RVPortfolioInterface.h"
#include "portfolio/summary/RVSummaryTabController.h"
#include "portfolio/tabs/RVTransactionsTabController.h"

#include "gui/RVFormatterController.h"
#include "gui/RVTableView.h"
#include "model/RVPortfolio.h"
#include "model/RVStoreModel.h"
#include "model/RVTransactions.h"

#include "kit/Date.h"
#include "kit/KeyValueCoding.h"
#include "kit/ManagedObjectContext.h"
#include "kit/SortDescriptor.h"
#include "kit/UndoManager.h"

#include <QApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <map>
#include <vector>

namespace {

struct Fixture
{
    QTemporaryDir dir;
    kit::Ref<kit::ManagedObjectContext> context;
    RVPortfolio *portfolio = nullptr;
    QWidget window;

    explicit Fixture(int count)
    {
        context = openBenchContext(dir.filePath(QStringLiteral("bench.store")));
        portfolio =
            RVPortfolio::portfolioWithCurrency(QStringLiteral("USD"), QStringLiteral("Bench"), context.get()).get();
        auto *category = dynamic_cast<RVIncomeCategory *>(context->insertNewObject(u"IncomeCategory").get());
        category->setValue(u"name", kit::Value(QStringLiteral("Dividends")));
        const std::vector<RVManagedObject *> instruments = addStocks(context.get(), 50);
        addMixedHistory(portfolio, instruments, category, count, QDateTime(QDate(2016, 1, 4), QTime(12, 0), Qt::UTC),
                        qint64(10) * 365 * 24 * 3600 / count);
        context->processPendingChanges();
        window.resize(1000, 700);
        window.show();
        QApplication::processEvents();
    }
};

Fixture &fixture(int count)
{
    static std::map<int, Fixture *> shared;
    Fixture *&fixture = shared[count];
    if (!fixture)
        fixture = new Fixture(count);
    removeAtEndOfRun(fixture->dir.path());
    return *fixture;
}

// Runs the loop until what the step started is painted.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

kit::Ref<RVTransactionsTabController> makeTab(Fixture &f)
{
    auto tab = kit::make<RVTransactionsTabController>();
    tab->setRepresentedObject(kit::Value(kit::Ref<kit::Object>(f.portfolio)));
    tab->setConfiguration(std::nullopt);
    return tab;
}

void show(Fixture &f, RVTransactionsTabController &tab)
{
    QWidget *view = tab.view();
    if (view->parentWidget() != &f.window) {
        view->setParent(&f.window);
        view->resize(1000, 700);
    }
    tab.setActive(true);
    view->show();
}

void BM_TransactionsTabFirstShow(benchmark::State &state)
{
    Fixture &f = fixture(int(state.range(0)));
    double longest = 0;
    for (auto _ : state) {
        const auto tab = makeTab(f);
        WindowProbe probe;
        probe.start();
        show(f, *tab);
        settle();
        longest = probe.stop();
        state.PauseTiming();
        tab->setActive(false);
        tab->view()->hide();
        tab->cleanUp();
        settle();
        state.ResumeTiming();
    }
    state.counters["longestBlockedMs"] = longest;
}

void BM_TransactionsTabShownAgain(benchmark::State &state)
{
    Fixture &f = fixture(int(state.range(0)));
    const auto tab = makeTab(f);
    show(f, *tab);
    settle();
    double longest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        tab->setActive(false);
        tab->view()->hide();
        settle();
        state.ResumeTiming();
        WindowProbe probe;
        probe.start();
        show(f, *tab);
        settle();
        longest = probe.stop();
    }
    state.counters["longestBlockedMs"] = longest;
    tab->setActive(false);
    tab->view()->hide();
    tab->cleanUp();
}

// A click on the header of the column, measured; then back by date, not measured.
void sortedByColumn(benchmark::State &state, const QString &identifier)
{
    Fixture &f = fixture(int(state.range(0)));
    const auto tab = makeTab(f);
    show(f, *tab);
    settle();
    QHeaderView *header = tab->tableView()->horizontalHeader();
    const int column = tab->columnOfIdentifier(identifier);
    const int date = tab->columnOfIdentifier(QStringLiteral("date"));
    double longest = 0;
    for (auto _ : state) {
        WindowProbe probe;
        probe.start();
        Q_EMIT header->sectionClicked(column);
        settle();
        longest = probe.stop();
        state.PauseTiming();
        Q_EMIT header->sectionClicked(date);
        settle();
        state.ResumeTiming();
    }
    state.counters["longestBlockedMs"] = longest;
    tab->setActive(false);
    tab->view()->hide();
    tab->cleanUp();
}

void BM_TransactionsSortedByAmount(benchmark::State &state) { sortedByColumn(state, QStringLiteral("amount")); }
void BM_TransactionsSortedByQuantity(benchmark::State &state) { sortedByColumn(state, QStringLiteral("quantity")); }
void BM_TransactionsSortedByType(benchmark::State &state) { sortedByColumn(state, QStringLiteral("type")); }
void BM_TransactionsSortedByName(benchmark::State &state) { sortedByColumn(state, QStringLiteral("name")); }
void BM_TransactionsSortedByPrice(benchmark::State &state) { sortedByColumn(state, QStringLiteral("price")); }

void sortArrayBy(benchmark::State &state, const QString &key)
{
    Fixture &f = fixture(int(state.range(0)));
    const kit::Value transactions = kit::valueForKey(kit::Value(kit::Ref<kit::Object>(f.portfolio)), u"transactions");
    const kit::Array objects = transactions.isSet() ? transactions.toSet().values() : transactions.toArray();
    const std::vector<kit::SortDescriptor> descriptors{kit::SortDescriptor(key), kit::SortDescriptor("date", false),
                                                       kit::SortDescriptor("id", false)};
    for (auto _ : state) {
        state.PauseTiming();
        kit::Array sorted = objects;
        state.ResumeTiming();
        kit::SortDescriptor::sortArray(sorted, descriptors);
        benchmark::DoNotOptimize(sorted.data());
        state.PauseTiming();
        sorted.clear();
        state.ResumeTiming();
    }
}

void BM_SortArrayByQuantity(benchmark::State &state) { sortArrayBy(state, QStringLiteral("quantity")); }
void BM_SortArrayByType(benchmark::State &state) { sortArrayBy(state, QStringLiteral("type")); }
void BM_SortArrayByName(benchmark::State &state) { sortArrayBy(state, QStringLiteral("name")); }
void BM_SortArrayByPrice(benchmark::State &state) { sortArrayBy(state, QStringLiteral("pricePerShare")); }

void BM_SummaryTabFirstShow(benchmark::State &state)
{
    Fixture &f = fixture(int(state.range(0)));
    double longest = 0;
    for (auto _ : state) {
        const auto tab = kit::make<RVSummaryTabController>();
        tab->setRepresentedObject(kit::Value(kit::Ref<kit::Object>(f.portfolio)));
        tab->setConfiguration(std::nullopt);
        WindowProbe probe;
        probe.start();
        QWidget *view = tab->view();
        view->setParent(&f.window);
        view->resize(1000, 700);
        tab->setActive(true);
        view->show();
        settle();
        longest = probe.stop();
        state.PauseTiming();
        tab->setActive(false);
        view->hide();
        tab->cleanUp();
        settle();
        state.ResumeTiming();
    }
    state.counters["longestBlockedMs"] = longest;
}

BENCHMARK(BM_TransactionsTabFirstShow)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TransactionsTabShownAgain)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TransactionsSortedByAmount)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TransactionsSortedByQuantity)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TransactionsSortedByType)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TransactionsSortedByName)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TransactionsSortedByPrice)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortArrayByQuantity)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SortArrayByType)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SortArrayByName)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SortArrayByPrice)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SummaryTabFirstShow)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    kit::Date::keepSystemTimeZone();
    QApplication application(argc, argv);
    registerPortfolioInterface();
    RVFormatterController::registerUserDefaults();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    removeFoldersOfTheRun();
    return 0;
}
