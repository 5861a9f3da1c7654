// links: rv_portfolio
//
// The Charts tab over ten years of daily bars of a portfolio of 20 instruments (2 610 work days):
// one update of each chart (select the bars of the range, thin them to the plot width, reload the
// plots, scale) followed by the graph view's paint, in a 1000 × 600 view, for the whole range and
// for the last year. The value series itself is given (the portfolio benchmark measures making it).

#include "portfolio/charts/RVPerformanceTabController.h"

#include "chartmoor/CMGraphView.h"

#include "gui/RVDateRangeController.h"
#include "model/RVPortfolio.h"
#include "model/RVPortfolioBar.h"
#include "model/RVStoreModel.h"

#include "kit/ManagedObjectContext.h"

#include <QApplication>
#include <QDateTime>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

struct Fixture
{
    Fixture()
    {
        context = kit::make<kit::ManagedObjectContext>(RVStoreModel::current());
        context->setUndoManager(nullptr);
        portfolio = RVPortfolio::portfolioWithCurrency(QStringLiteral("USD"), QStringLiteral("Bench"), context.get());
        // 20 instruments whose prices walk by a fixed pseudo-random step; their sum is the equity.
        std::vector<double> prices(20, 50.0);
        unsigned state = 12345;
        std::vector<kit::Ref<RVPortfolioBar>> bars;
        QDate day(2016, 1, 4);
        const QDate end = day.addYears(10);
        double deposited = 10000;
        for (; day < end; day = day.addDays(1)) {
            if (day.dayOfWeek() > 5)
                continue;
            double equity = 0;
            for (double &price : prices) {
                state = state * 1103515245u + 12345u;
                price *= 1.0 + (double((state >> 16) % 2001) - 1000.0) / 100000.0;
                equity += 100 * price;
            }
            if (day.day() == 1)
                deposited += 500;
            kit::Ref<RVPortfolioBar> bar = kit::make<RVPortfolioBar>();
            bar->setDate(kit::Date::fromQDateTime(day.startOfDay()));
            bar->setEquityValue(kit::Decimal(std::round(equity * 100) / 100));
            bar->setCash(kit::Decimal(500));
            bar->setCashDeposited(kit::Decimal(deposited));
            bar->setCostBasis(kit::Decimal(deposited - 500));
            bars.push_back(bar);
        }
        portfolio->setValueBars(std::move(bars));
        tab = kit::make<RVPerformanceTabController>();
        tab->setRepresentedObject(kit::Value(kit::Ref<kit::Object>(portfolio.get())));
        tab->setConfiguration(std::nullopt);
        tab->dateRangeController()->setDateRange(RVDateRangeController::All);
        tab->view()->resize(1000, 640);
        tab->view()->show();
        QApplication::processEvents();
        tab->setActive(true);
    }
    kit::Ref<kit::ManagedObjectContext> context;
    kit::Ref<RVPortfolio> portfolio;
    kit::Ref<RVPerformanceTabController> tab;
};

Fixture &fixture()
{
    static Fixture *f = new Fixture;
    return *f;
}

const char *const kCharts[] = {"portfoliovalue", "portfolioperformance", "portfolioequityvalue"};

// range(0): the chart; range(1): 0 the whole range, 1 the last year; range(2): 1 to paint the view.
void BM_UpdateAndDraw(benchmark::State &state)
{
    Fixture &f = fixture();
    f.tab->setSelectedChartIdentifier(QString::fromLatin1(kCharts[state.range(0)]));
    RVDateRangeController *range = f.tab->dateRangeController();
    range->setDelegate(nullptr);
    if (state.range(1) == 0) {
        range->setDateRange(RVDateRangeController::All);
    } else {
        range->setDateRange(RVDateRangeController::Custom);
        range->setFromDate(kit::Date::fromQDateTime(QDate(2025, 1, 1).startOfDay()));
        range->setToDate(kit::Date::fromQDateTime(QDate(2025, 12, 31).startOfDay()));
    }
    range->setDelegate(f.tab.get());
    CMGraphView *view = f.tab->graphView();
    for (auto _ : state) {
        f.tab->dateRangeControllerDateRangeChanged(range);
        if (state.range(2))
            benchmark::DoNotOptimize(view->grab());
    }
    state.counters["bars"] = double(f.tab->selectedChart()->bars().size());
}
BENCHMARK(BM_UpdateAndDraw)
    ->ArgsProduct({{0, 1, 2}, {0, 1}, {0, 1}})
    ->ArgNames({"chart", "lastYear", "paint"})
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
