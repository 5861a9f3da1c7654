// links: rv_app Qt6::Widgets
// summary: --summary=100
//
// The instrument grid's mini charts: one item's chart update (period, count, resampling, reload,
// fitting and the widened ranges) for a history of 2 600 daily quotes in a chart 180 units wide,
// alone and with the drawing of the chart; and showing a grid of 500 instruments (a year of daily
// history each) in a window, scrolled from the first row to the last, with the number of chart
// updates each item made (the goal: exactly one; a benchmark that sees another count fails).
//
// `bench_grid --summary[=N]` skips the benchmarks and prints one line: the chart update at 2 600
// quotes and the grid of N instruments (500 by default).

#include "BenchMain.h"
#include "app/instruments/RVInstrumentGridItem.h"

#include "gui/RVGridView.h"

#include "chartmoor/CMGraphView.h"

#include "model/RVQuoteClient.h"
#include "model/RVStoreModel.h"
#include "quotedata/RVHistoricalQuote.h"

#include "kit/ManagedObjectContext.h"
#include "kit/ui/GraphicsContext.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr int kChartWidth = 180;

RVHistoricalQuoteList dailyHistory(int days, int seed)
{
    RVHistoricalQuoteList quotes;
    quotes.reserve(std::size_t(days));
    const double yesterday = kit::Date::now().timeIntervalSinceReferenceDate() - 86400.0;
    for (int d = 0; d < days; ++d) {
        auto quote = kit::make<RVHistoricalQuote>();
        quote->setDate(kit::Date::fromTimeIntervalSinceReferenceDate(yesterday - d * 86400.0));
        quote->setClose(float(50 + seed % 40 + 10 * std::sin((d + seed) / 17.0)));
        quote->setVolume(100000 + 731 * ((d * 13 + seed) % 97));
        quotes.push_back(quote);
    }
    return quotes;
}

struct Store
{
    QTemporaryDir dir;
    kit::Ref<kit::ManagedObjectContext> context;

    Store()
    {
        context = kit::make<kit::ManagedObjectContext>(RVStoreModel::current());
        kit::StoreError error;
        if (!context->open(dir.filePath(QStringLiteral("bench.store")),
                           kit::ManagedObjectContext::OpenMode::CreateIfMissing, &error))
            qFatal("the store did not open");
        context->setUndoManager(nullptr);
    }
    kit::Ref<RVQuoteClient> stock(int i, int days)
    {
        kit::Ref<kit::ManagedObject> object = context->insertNewObject(u"Stock");
        object->setValue(u"name", kit::Value(QStringLiteral("Instrument %1").arg(i)));
        object->setValue(u"symbol", kit::Value(QStringLiteral("S%1").arg(i)));
        kit::Ref<RVQuoteClient> client(dynamic_cast<RVQuoteClient *>(object.get()));
        client->setHistoricalQuotes(dailyHistory(days, i));
        return client;
    }
};

Store &store()
{
    static Store s;
    return s;
}

// One item over an instrument of 2 600 quotes, its chart 180 units wide.
struct ChartItem
{
    kit::Ref<RVQuoteClient> instrument = store().stock(0, 2600);
    RVInstrumentGridItem item;

    ChartItem()
    {
        item.setRepresentedObject(kit::Value(instrument.get()));
        QWidget *view = item.view();
        view->resize(kChartWidth + 26, 160);
        view->show();
        QApplication::processEvents();
        item.graphView()->resize(kChartWidth, item.graphView()->height());
        item.setRangeInMonths(-1);
        QApplication::processEvents();
        if (item.graphView()->width() != kChartWidth || item.historicalQuotes().empty())
            qFatal("the chart is %d wide with %zu records", item.graphView()->width(), item.historicalQuotes().size());
    }
};

void render(CMSimpleGraphView *view)
{
    QImage image(view->size(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    kit::GraphicsContext context(&painter, QSizeF(view->size()), false);
    view->drawViewInContext(context);
}

void BM_ChartUpdate(benchmark::State &state)
{
    ChartItem chart;
    for (auto _ : state) {
        chart.item.updateGraph();
        benchmark::DoNotOptimize(chart.item.historicalQuotes().size());
    }
    state.counters["points"] = double(chart.item.historicalQuotes().size());
}
BENCHMARK(BM_ChartUpdate)->Unit(benchmark::kMicrosecond);

void BM_ChartUpdateAndDraw(benchmark::State &state)
{
    ChartItem chart;
    for (auto _ : state) {
        chart.item.updateGraph();
        render(chart.item.graphView());
    }
}
BENCHMARK(BM_ChartUpdateAndDraw)->Unit(benchmark::kMicrosecond);

// A window with the grid of `count` instruments, shown and scrolled through to the end; answers the
// fewest and the most chart updates an item made.
struct GridShown
{
    int fewest = 0, most = 0;
};

std::vector<kit::Ref<RVQuoteClient>> &gridInstruments(int count)
{
    static std::vector<kit::Ref<RVQuoteClient>> instruments;
    while (int(instruments.size()) < count)
        instruments.push_back(store().stock(int(instruments.size()) + 1, 260));
    return instruments;
}

GridShown showGrid(int count)
{
    const std::vector<kit::Ref<RVQuoteClient>> &instruments = gridInstruments(count);
    kit::Array content;
    for (int i = 0; i < count; ++i)
        content.push_back(kit::Value(instruments[std::size_t(i)].get()));

    QScrollArea area;
    area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area.resize(1000, 700);
    auto *grid = new RVGridView;
    grid->setItemPrototype(new RVInstrumentGridItem);
    grid->setItemSize(QSizeF(180, 160));
    grid->setMaxHorizontalSpacing(30);
    area.setWidget(grid);
    area.show();
    grid->setContent(kit::Value(content));
    QApplication::processEvents();
    QScrollBar *bar = area.verticalScrollBar();
    for (int y = 0;; y += 600) {
        bar->setValue(std::min(y, bar->maximum()));
        QApplication::processEvents();
        QApplication::processEvents();
        if (y >= bar->maximum())
            break;
    }
    GridShown shown{1 << 30, 0};
    for (RVGridViewItem *item : grid->items()) {
        const int updates = static_cast<RVInstrumentGridItem *>(item)->graphUpdateCount();
        shown.fewest = std::min(shown.fewest, updates);
        shown.most = std::max(shown.most, updates);
    }
    return shown;
}

void BM_ShowGrid(benchmark::State &state)
{
    const int count = int(state.range(0));
    gridInstruments(count);
    GridShown shown;
    for (auto _ : state)
        shown = showGrid(count);
    state.counters["updates per item (min)"] = shown.fewest;
    state.counters["updates per item (max)"] = shown.most;
    if (shown.fewest != 1 || shown.most != 1)
        state.SkipWithError("an item did not update its chart exactly once");
}
BENCHMARK(BM_ShowGrid)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(3);

int summary(int count)
{
    ChartItem chart;
    QElapsedTimer timer;
    constexpr int kRuns = 200;
    timer.start();
    for (int i = 0; i < kRuns; ++i)
        chart.item.updateGraph();
    const double update = timer.nsecsElapsed() / 1e6 / kRuns;
    timer.restart();
    for (int i = 0; i < kRuns; ++i) {
        chart.item.updateGraph();
        render(chart.item.graphView());
    }
    const double drawn = timer.nsecsElapsed() / 1e6 / kRuns;

    gridInstruments(count);
    timer.restart();
    const GridShown shown = showGrid(count);
    const double grid = timer.nsecsElapsed() / 1e6;
    std::printf("grid: chart update of 2600 quotes at %d wide %.3f ms (%zu points), with drawing %.3f ms; "
                "grid of %d instruments shown and scrolled through %.0f ms, chart updates per item %d to %d\n",
                kChartWidth, update, chart.item.historicalQuotes().size(), drawn, count, grid, shown.fewest,
                shown.most);
    return shown.fewest == 1 && shown.most == 1 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    return runBenchmarksOrSummary(argc, argv, summary, 500);
}
