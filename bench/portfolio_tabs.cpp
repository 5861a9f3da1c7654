// links: rv_portfolio
//
// The Transactions tab and the CSV export over a portfolio of 20 000 transactions (20 instruments,
// buys and sales over eight years): a change of the filter with the totals row worked out again, and
// the whole export to a file.

#include "BenchMain.h"
#include "BenchPortfolio.h"

#include "portfolio/RVPortfolioInterface.h"
#include "portfolio/export/RVTransactionsCSVExport.h"
#include "portfolio/tabs/RVTransactionsTabController.h"

#include "gui/RVFormatterController.h"
#include "model/RVPortfolio.h"
#include "model/RVStoreModel.h"
#include "model/RVTransactionEditScope.h"
#include "model/RVTransactions.h"

#include "kit/ManagedObjectContext.h"
#include "kit/UndoManager.h"

#include <QApplication>
#include <QDateTime>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Times a transactions tab, its filtering and sorting, and a CSV export against one shared data
// set. The first benchmark to call fixture() pays for filling a store in a temporary folder and
// attaching an active tab to it; that happens before its timing loop, so it is not measured.
// Filter, period and dates live on in the shared tab and portfolio, so a benchmark that depends on
// them sets them first, and the one that edits a transaction puts it back. main must have the
// application and the registrations ready before the benchmarks run, and removes the folders last.
struct Fixture
{
    QTemporaryDir dir;
    kit::Ref<kit::ManagedObjectContext> context;
    // A plain pointer that does not keep the portfolio alive: the Ref it is taken from is a
    // temporary, so context has to stay for as long as this is used.
    RVPortfolio *portfolio = nullptr;
    std::vector<RVManagedObject *> instruments;
    kit::Ref<RVTransactionsTabController> tab;

    Fixture()
    {
        context = openBenchContext(dir.filePath(QStringLiteral("bench.store")));
        portfolio =
            RVPortfolio::portfolioWithCurrency(QStringLiteral("USD"), QStringLiteral("Bench"), context.get()).get();
        instruments = addStocks(context.get(), 20);
        const QDateTime start(QDate(2017, 1, 2), QTime(12, 0), Qt::UTC);
        for (int n = 0; n < 20000; ++n) {
            RVManagedObject *instrument = instruments[std::size_t(n % 20)];
            // Three hours apart, so eight transactions a day and no two dates alike: n = 8 falls
            // on 3 January 2017 at noon.
            const kit::Date date = kit::Date::fromQDateTime(start.addSecs(qint64(n) * 3 * 3600));
            // Runs from 10.25 to 59.25 and starts again every 50 transactions.
            const kit::Decimal price(QStringLiteral("%1.25").arg(10 + n % 50));
            // One in four is a sale of 5, the others buy 10: 5000 sales and 15000 purchases.
            if (n % 4 == 3)
                RVClosingTransaction::closingTransactionWithPortfolio(portfolio, instrument, kit::Decimal(-5), price,
                                                                      std::nullopt, kit::Decimal(1), date, 0, false,
                                                                      QString());
            else
                RVOpeningTransaction::openingTransactionWithPortfolio(portfolio, instrument, kit::Decimal(10), price,
                                                                      std::nullopt, kit::Decimal(1), date, false,
                                                                      nullptr, QStringLiteral("note %1").arg(n));
        }
        // The lots are worked out once for the whole history, and the pending changes are
        // processed before the tab exists, so building the data does not reach it as a stream of
        // edits.
        portfolio->updateLotsForAllInstruments();
        context->processPendingChanges();

        tab = kit::make<RVTransactionsTabController>();
        tab->setRepresentedObject(kit::Value(kit::Ref<kit::Object>(portfolio)));
        tab->setConfiguration(std::nullopt);
        tab->setActive(true);
        tab->view()->resize(900, 600);
    }
};

Fixture &fixture()
{
    // Never deleted, so no widget is destroyed after main's QApplication has gone. The temporary
    // folder's destructor does not run either, which is why its path is handed over for removal at
    // the end of the run.
    static Fixture *shared = [] {
        auto *made = new Fixture;
        removeAtEndOfRun(made->dir.path());
        return made;
    }();
    return *shared;
}

// One filter change (alternately an instrument and all of them) and the totals of the listed rows.
void BM_TransactionsFilterChangeWithTotals(benchmark::State &state)
{
    Fixture &f = fixture();
    RVSummarizingTableView *table = f.tab->tableView();
    const int amount = f.tab->columnOfIdentifier(QStringLiteral("amount"));
    const int commission = f.tab->columnOfIdentifier(QStringLiteral("commission"));
    std::size_t i = 0;
    for (auto _ : state) {
        // Even passes pick an instrument, odd ones clear the filter: i = 0 gives instrument 0, 1
        // all, 2 instrument 1, 3 all. Each pass therefore really changes the list.
        f.tab->setFilterInstrument(i % 2 ? nullptr : f.instruments[(i / 2) % f.instruments.size()]);
        benchmark::DoNotOptimize(table->preparedCellForSummaryRowAtColumn(amount, 0));
        benchmark::DoNotOptimize(table->preparedCellForSummaryRowAtColumn(commission, 0));
        ++i;
    }
    // Counts what the last pass left listed, so it depends on whether the number of passes was odd
    // or even.
    state.counters["listed"] = double(f.tab->listedObjects().size());
}
BENCHMARK(BM_TransactionsFilterChangeWithTotals)->Unit(benchmark::kMillisecond);

// A change of the period (year to date and back to all) with its totals.
void BM_TransactionsPeriodChangeWithTotals(benchmark::State &state)
{
    Fixture &f = fixture();
    // The filter benchmark can end on a single instrument; without this the periods would be timed
    // over that one's rows.
    f.tab->setFilterInstrument(nullptr);
    RVSummarizingTableView *table = f.tab->tableView();
    const int amount = f.tab->columnOfIdentifier(QStringLiteral("amount"));
    int code = 0;
    for (auto _ : state) {
        code = code == 0 ? 3 : 0;
        f.tab->dateRangeController()->setDateRange(code);
        benchmark::DoNotOptimize(table->preparedCellForSummaryRowAtColumn(amount, 0));
    }
}
BENCHMARK(BM_TransactionsPeriodChangeWithTotals)->Unit(benchmark::kMillisecond);

void BM_ExportTransactionsToCSV(benchmark::State &state)
{
    Fixture &f = fixture();
    const QString path = f.dir.filePath(QStringLiteral("export.csv"));
    for (auto _ : state) {
        RVError error;
        // Takes the portfolio and not the tab, so a filter or period left by another benchmark
        // does not matter. Every pass writes to the same path.
        if (!RVWriteTransactionsToCSVFile(f.portfolio, path, &error))
            state.SkipWithError(error.localizedDescription().toStdString().c_str());
    }
}
BENCHMARK(BM_ExportTransactionsToCSV)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Qt reads this when the application object is constructed, so it has to come first; no
    // display is then needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    registerPortfolioInterface();
    RVFormatterController::registerUserDefaults();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    removeFoldersOfTheRun();
    return 0;
}

namespace {
// The arrangement alone (no table): the filter predicate over the transactions, sorted.
void BM_ArrangementOnly(benchmark::State &state)
{
    Fixture &f = fixture();
    auto controller = kit::make<kit::ArrayController>();
    controller->setAvoidsEmptySelection(false);
    // The id decides the order of transactions with equal dates.
    controller->setSortDescriptors(
        {kit::SortDescriptor(QStringLiteral("date"), false), kit::SortDescriptor(QStringLiteral("id"), false)});
    controller->bindContent(f.portfolio, u"transactions");
    std::size_t i = 0;
    for (auto _ : state) {
        kit::Predicate predicate;
        if (i % 2 == 0)
            predicate = kit::Predicate::predicateWithFormat(
                u"instrument = %@", {kit::Value(kit::Ref<kit::Object>(f.instruments[(i / 2) % 20]))});
        controller->setFilterPredicate(predicate);
        ++i;
    }
}
BENCHMARK(BM_ArrangementOnly)->Unit(benchmark::kMillisecond);
} // namespace

namespace {
// An edit of one transaction's date as the tab sees it: the context's change notification, and the
// row moved to its new place (alternately the newest and back where it was).
void BM_TransactionsTabFollowsAnEditedDate(benchmark::State &state)
{
    Fixture &f = fixture();
    f.tab->setFilterInstrument(nullptr);
    f.tab->dateRangeController()->setDateRange(0);
    auto *edited = f.tab->listedObjects()[f.tab->listedObjects().size() / 2].toObject<RVTransaction>();
    const kit::Date original = edited->date();
    // Taken once, before any move: a day past the front row's date, so the edited row must land in
    // front of it.
    const kit::Date newest = f.tab->listedObjects().front().toObject<RVTransaction>()->date().addingTimeInterval(86400);
    bool moved = false;
    // The edit scope closes when the lambda returns, before the caller processes the pending
    // changes.
    const auto setDate = [&](const kit::Date &date) {
        RVTransactionEditScope scope(f.context.get(), QString());
        edited->setDate(date);
    };
    for (auto _ : state) {
        moved = !moved;
        setDate(moved ? newest : original);
        f.context->processPendingChanges();
        // The row must be in front exactly when it was given the newest date; the comparison
        // catches a failed move in either direction.
        if ((f.tab->listedObjects().front().toObject() == edited) != moved)
            state.SkipWithError("the row did not move");
    }
    // An odd number of passes ends on the newest date, so the original is restored for whichever
    // benchmark uses the data next.
    setDate(original);
    f.context->processPendingChanges();
    state.counters["listed"] = double(f.tab->listedObjects().size());
}
BENCHMARK(BM_TransactionsTabFollowsAnEditedDate)->Unit(benchmark::kMillisecond);
} // namespace
