// links: rv_chartmoor
//
// The plotting kit as the data grows: reading the records of a scatter plot (reloadData), and a full
// redraw of an XY graph (background, date axis, value axis, plot area) into a 1000 × 600 image with a
// filled scatter plot, with and without its shadow, and with bars in a second plot space.

#include "chartmoor/CMBarPlot.h"
#include "chartmoor/CMDateAxis.h"
#include "chartmoor/CMFill.h"
#include "chartmoor/CMLineStyle.h"
#include "chartmoor/CMPlotDataSource.h"
#include "chartmoor/CMPlotScale.h"
#include "chartmoor/CMPlotSpace.h"
#include "chartmoor/CMScatterPlot.h"
#include "chartmoor/CMShadow.h"
#include "chartmoor/CMXYGraph.h"

#include "kit/ui/Fonts.h"
#include "kit/ui/GraphicsContext.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// Paints a generated daily series as a filled line or as bars into an image in memory, and times
// loading and painting apart. A Series makes its numbers once and answers the graph's calls for
// records and for the dates of axis ticks; a Chart builds a graph on it, loads, scales and sizes
// it, and can then be drawn again and again. The benchmarks make their Chart before the loop, so
// building it is not timed. A last benchmark paints similar shapes without the kit, for
// comparison.
class Series : public CMPlotDataSource, public CMAxisDelegate
{
public:
    // A daily price that moves by up to ±1 % a day (a fixed pseudo-random walk) and a volume.
    explicit Series(int count)
    {
        // The fixed seed gives the same series on every run, so timings can be compared; the
        // unsigned multiplication wraps, which is well defined.
        unsigned state = 12345;
        double price = 100;
        for (int i = 0; i < count; ++i) {
            state = state * 1103515245u + 12345u;
            // Fifteen bits of the state become a number from 0 to 1, then a change of -1 % to +1
            // %. The first step yields 21468, which takes the price from 100 to about 100.31; its
            // volume is 1438.
            price *= 1.0 + (double((state >> 16) & 0x7fff) / 32767.0 - 0.5) * 0.02;
            ys.push_back(price);
            volumes.push_back(1000 + double((state >> 8) % 500));
        }
    }
    unsigned plotNumberOfRecords(CMPlot &) override { return unsigned(ys.size()); }
    kit::Value plotValueForField(CMPlot &plot, unsigned field, unsigned index) override
    {
        // Field 0 is the position along the date axis, simply the record's index. For other fields
        // the plot's identifier chooses between volume and price, so a plot left without an
        // identifier gets prices. The index must be below plotNumberOfRecords.
        if (field == 0)
            return kit::Value(double(index));
        return kit::Value(plot.identifier() == kit::Value(QStringLiteral("volume")) ? volumes[index] : ys[index]);
    }
    std::optional<kit::Date> dateAxisDateForTickValue(CMDateAxis &, double value) override
    {
        // Positions are indexes and stand for whole days of 86400 seconds: tick value 2 is 5
        // January 2000.
        return start_.addingTimeInterval(value * 86400);
    }

    std::vector<double> ys, volumes;

private:
    kit::Date start_ = kit::Date::fromQDateTime(QDateTime(QDate(2000, 1, 3), QTime(0, 0), Qt::UTC));
};

// The graph is given plain pointers to the series inside this object, so a Chart must stay where
// it was built: a copy's graph would still point into the first one. The series is declared before
// the graph and is therefore destroyed after it.
struct Chart
{
    Chart(int points, bool shadow, bool bars) : series(points)
    {
        graph = CMXYGraph::graph();
        graph->setFill(CMColorFill::colorFillWithColor(Qt::white));
        graph->bottomAxis()->setDelegate(&series);
        graph->bottomAxis()->setRoundTicksValuesToNearest(1);
        // With bars, the shadow argument has no effect and scatter stays null. The bars get a plot
        // space of their own beside those the graph already has.
        if (bars) {
            auto space = CMXYPlotSpace::plotSpace();
            graph->addPlotSpace(space);
            auto volume = CMBarPlot::barPlot();
            volume->setIdentifier(QStringLiteral("volume"));
            volume->setWidth(1);
            volume->setFill(CMColorFill::colorFillWithColor(QColor(230, 120, 20)));
            volume->setDataSource(&series);
            graph->addPlot(volume, space);
        } else {
            scatter = CMScatterPlot::scatterPlot();
            scatter->setLineStyle(CMLineStyle::lineStyleWithColor(QColor(20, 90, 200), 1.5f));
            scatter->setFill(CMAxialGradientFill::axialGradientFillWithGradient(
                kit::Gradient(QColor(20, 90, 200, 20), QColor(20, 90, 200, 110)), 90));
            if (shadow)
                scatter->setShadow(CMShadow::shadowWithColor(QColor(0, 0, 0, 90), 2, QSizeF(1, -1)));
            scatter->setDataSource(&series);
            graph->addPlot(scatter);
        }
        // The records are loaded before the fit, which has to know their values, and the loop
        // below then widens the ranges the fit has set.
        graph->reloadData();
        graph->scaleToFit();
        for (const auto &space : graph->plotSpaces()) {
            auto *xy = static_cast<CMXYPlotSpace *>(space.get());
            const CMPlotRange y = xy->yScale()->plotRange();
            // Bars start at zero with a fifth of the fitted length as room above: a fit from 1000
            // to 1400 becomes 0 to 1480. The line gets a tenth on both sides: 90 to 110 becomes 88
            // to 112.
            xy->yScale()->setPlotRange(
                {bars ? 0 : y.location - y.length * 0.1, y.length * 1.2 + (bars ? y.location : 0)});
        }
        // The same size as the image and the graphics context in draw; change them together.
        graph->setFrame(QRectF(0, 0, 1000, 600));
    }

    void draw(QImage &image)
    {
        // The image is reused by all iterations, so the previous picture is cleared first; the
        // clearing counts in the time.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        kit::GraphicsContext context(&painter, QSizeF(1000, 600), false);
        graph->drawInContext(context);
    }

    Series series;
    kit::Ref<CMXYGraph> graph;
    kit::Ref<CMScatterPlot> scatter;
};

void BM_ReloadScatterPlot(benchmark::State &state)
{
    Chart chart(int(state.range(0)), false, false);
    for (auto _ : state)
        chart.graph->reloadData();
    // Counting points as items makes the report give points per second, which can be compared
    // across sizes.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReloadScatterPlot)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_DrawScatterPlot(benchmark::State &state)
{
    Chart chart(int(state.range(0)), false, false);
    QImage image(1000, 600, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state)
        chart.draw(image);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DrawScatterPlot)->Arg(1000)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_DrawScatterPlotWithShadow(benchmark::State &state)
{
    Chart chart(int(state.range(0)), true, false);
    QImage image(1000, 600, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state)
        chart.draw(image);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DrawScatterPlotWithShadow)->Arg(1000)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);

// A thousand bars share an image 1000 pixels wide, so a bar is about a pixel wide or less.
void BM_DrawBarPlot(benchmark::State &state)
{
    Chart chart(int(state.range(0)), false, true);
    QImage image(1000, 600, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state)
        chart.draw(image);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DrawBarPlot)->Arg(1000)->Unit(benchmark::kMillisecond);

// A reference for the machine's state: the same kinds of painting done straight with QPainter (a
// white background, 100 antialiased grid lines across the plot area and a 2000-segment line of width
// 1.5), without axes, labels, fill or clipping, as the raster engine paints them when given them whole.
void BM_RawQPainterBaseline(benchmark::State &state)
{
    QImage image(1000, 600, QImage::Format_ARGB32_Premultiplied);
    QPainterPath grid, line;
    for (int i = 0; i < 100; ++i) {
        // The half pixel centres a line of width 1 on a pixel column; on a whole number,
        // antialiasing would spread it over two.
        grid.moveTo(i * 10 + 0.5, 0.5);
        grid.lineTo(i * 10 + 0.5, 582.5);
    }
    line.moveTo(0, 300);
    for (int i = 1; i < 2000; ++i)
        line.lineTo(i * 0.5, 300 + 100 * std::sin(i / 40.0));
    // The paths are built beforehand, so the loop times the painting and not the making of the
    // sine curve.
    for (auto _ : state) {
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(QRectF(0, 0, 1000, 600), Qt::white);
        p.strokePath(grid, QPen(QColor(128, 128, 128, 180), 1));
        p.strokePath(line, QPen(QColor(20, 90, 200), 1.5));
    }
}
BENCHMARK(BM_RawQPainterBaseline)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    // Fonts need the application object, and the axis labels need the font, so this stands between
    // the two.
    kit::installBundledFont();
    benchmark::Initialize(&argc, argv);
    // Qt and the benchmark library have by now taken out the arguments they know; anything left
    // ends the program with 1 before a benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
