// Plots: the records an XY plot copies at reloadData, their ranges, the plot
// cursor, and what scatter and bar plots and plot symbols draw (read from the
// drawing recorder).

#include "ChartmoorTestSupport.h"

#include "chartmoor/CMBarPlot.h"
#include "chartmoor/CMFill.h"
#include "chartmoor/CMLineStyle.h"
#include "chartmoor/CMPlotScale.h"
#include "chartmoor/CMPlotSpace.h"
#include "chartmoor/CMPlotSymbol.h"
#include "chartmoor/CMScatterPlot.h"
#include "chartmoor/CMShadow.h"

#include <gtest/gtest.h>

namespace {

using Kind = kit::GraphicsRecord::Kind;

// A plot over a frame of 200 × 100 at the origin with the given ranges.
template <typename Plot>
kit::Ref<Plot> makePlot(CMPlotDataSource *source, CMPlotRange x, CMPlotRange y, QRectF frame = QRectF(0, 0, 200, 100))
{
    kit::Ref<Plot> plot = kit::make<Plot>();
    kit::Ref<CMXYPlotSpace> space = CMXYPlotSpace::plotSpace();
    space->xScale()->setPlotRange(x);
    space->yScale()->setPlotRange(y);
    plot->setPlotSpace(space);
    plot->setFrame(frame);
    plot->setDataSource(source);
    plot->reloadData();
    return plot;
}

QList<QPointF> polygonOf(const QPainterPath &path)
{
    QList<QPointF> points;
    for (int i = 0; i < path.elementCount(); ++i)
        points.append(QPointF(path.elementAt(i).x, path.elementAt(i).y));
    return points;
}

TEST(XYPlots, ReloadDataCopiesTheRecords)
{
    cmtest::ArraySource source({1, 2, 3}, {5, 9, 7});
    auto plot = makePlot<CMScatterPlot>(&source, {0, 4}, {0, 10});
    EXPECT_EQ(source.countRequests, 1);
    ASSERT_EQ(plot->numberOfRecords(), 3u);
    EXPECT_EQ(plot->plotRangeForDimension(1), (CMPlotRange{5, 4}));
    EXPECT_EQ(plot->plotRangeForDimension(0), (CMPlotRange{1, 2}));

    // Changes show only after the next reload.
    source.ys = {50, 90, 70, 20};
    source.xs = {1, 2, 3, 4};
    EXPECT_EQ(plot->plotRangeForDimension(1), (CMPlotRange{5, 4}));
    plot->reloadData();
    EXPECT_EQ(plot->numberOfRecords(), 4u);
    EXPECT_EQ(plot->plotRangeForDimension(1), (CMPlotRange{20, 70}));

    // Without a data source the plot holds no records.
    plot->setDataSource(nullptr);
    plot->reloadData();
    EXPECT_EQ(plot->numberOfRecords(), 0u);
}

TEST(XYPlots, RangesInTheCurrentPlotSpace)
{
    cmtest::ArraySource source({1, 2, 3}, {5, 9, 7});
    auto plot = makePlot<CMScatterPlot>(&source, {1.5, 2}, {0, 10});
    // x 1.5 … 3.5, both ends included: records 1 and 2.
    EXPECT_EQ(plot->plotRangeInCurrentPlotSpaceForDimension(1), (CMPlotRange{7, 2}));
    static_cast<CMXYPlotSpace *>(plot->plotSpace().get())->xScale()->setPlotRange({1, 1});
    EXPECT_EQ(plot->plotRangeInCurrentPlotSpaceForDimension(1), (CMPlotRange{5, 4}));
    static_cast<CMXYPlotSpace *>(plot->plotSpace().get())->xScale()->setPlotRange({10, 1});
    EXPECT_EQ(plot->plotRangeInCurrentPlotSpaceForDimension(1), CMZeroPlotRange);
    // y 0 … 10 shows every record.
    EXPECT_EQ(plot->plotRangeInCurrentPlotSpaceForDimension(0), (CMPlotRange{1, 2}));
}

TEST(XYPlots, ValuesThatAreNotFiniteAreLeftOut)
{
    for (bool asNull : {false, true}) {
        cmtest::ArraySource source({1, 2, 3, 4}, {5, cmtest::kNaN, 7, 6});
        source.nullForNaN = asNull;
        auto plot = makePlot<CMScatterPlot>(&source, {0, 4}, {0, 10});
        plot->setLineStyle(CMLineStyle::lineStyle());
        EXPECT_EQ(plot->numberOfRecords(), 4u);
        EXPECT_EQ(plot->plotRangeForDimension(1), (CMPlotRange{5, 2}));
        EXPECT_EQ(plot->plotRangeForDimension(0), (CMPlotRange{1, 3}));

        cmtest::Recording rec(QSizeF(200, 100));
        plot->drawInContext(rec.context);
        const auto strokes = rec.ofKind(Kind::Stroke);
        ASSERT_EQ(strokes.size(), 1u);
        // Three points joined; nothing that is not finite reaches the painter.
        const QList<QPointF> points = polygonOf(rec.user(strokes[0].path));
        ASSERT_EQ(points.size(), 3);
        EXPECT_TRUE(cmtest::near(points, {{50, 50}, {150, 70}, {200, 60}}));
    }

    // A logarithmic scale leaves out values at or below zero.
    cmtest::ArraySource source({1, 2, 3}, {10, 0, 100});
    auto plot = makePlot<CMScatterPlot>(&source, {0, 4}, {1, 99});
    auto *space = static_cast<CMXYPlotSpace *>(plot->plotSpace().get());
    space->setYScale(CMPlotScale::plotScaleWithType(1));
    space->yScale()->setPlotRange({1, 99});
    plot->setLineStyle(CMLineStyle::lineStyle());
    cmtest::Recording rec(QSizeF(200, 100));
    plot->drawInContext(rec.context);
    const auto strokes = rec.ofKind(Kind::Stroke);
    ASSERT_EQ(strokes.size(), 1u);
    EXPECT_TRUE(cmtest::near(polygonOf(rec.user(strokes[0].path)), {{50, 50}, {150, 100}}));
}

TEST(XYPlotsDeathTest, ADimensionOtherThanXOrYStops)
{
    cmtest::ArraySource source({1}, {1});
    auto plot = makePlot<CMScatterPlot>(&source, {0, 4}, {0, 10});
    EXPECT_DEATH(plot->plotRangeForDimension(2), "dimension < 2");
    EXPECT_DEATH(plot->plotRangeInCurrentPlotSpaceForDimension(2), "dimension < 2");
}

TEST(XYPlots, TheCursorSnapsToTheNearestRecordInX)
{
    cmtest::ArraySource source({0, 1, 2, 3}, {4, 8, 2, 6});
    auto plot = makePlot<CMScatterPlot>(&source, {0, 3}, {0, 10}, QRectF(0, 0, 300, 100));
    // Plot x 1.5 is as near record 1 as record 2: the first wins.
    plot->setPlotCursorForViewPoint(QPointF(150, 3));
    EXPECT_EQ(plot->plotCursorIndex(), 1u);
    EXPECT_TRUE(cmtest::near(plot->plotCursorLocation(), QPointF(100, 80)));
    EXPECT_EQ(plot->displayValueAtCursor(), QStringLiteral("record 1"));
    plot->setPlotCursorForViewPoint(QPointF(290, 99));
    EXPECT_EQ(plot->plotCursorIndex(), 3u);
    EXPECT_TRUE(cmtest::near(plot->plotCursorLocation(), QPointF(300, 60)));

    // No records: the cursor stays where it was.
    cmtest::ArraySource empty;
    auto none = makePlot<CMScatterPlot>(&empty, {0, 3}, {0, 10});
    none->setPlotCursorForViewPoint(QPointF(150, 3));
    EXPECT_EQ(none->plotCursorLocation(), QPointF());
    EXPECT_EQ(none->plotRangeForDimension(0), CMZeroPlotRange);
    EXPECT_TRUE(none->displayValueAtCursor().isNull());
    cmtest::Recording rec(QSizeF(200, 100));
    none->setFill(CMColorFill::colorFillWithColor(Qt::red));
    none->setLineStyle(CMLineStyle::lineStyle());
    none->drawInContext(rec.context);
    EXPECT_TRUE(rec.recorder.records.empty());
}

TEST(ScatterPlots, AFillAloneFillsDownToTheFrameBottom)
{
    cmtest::ArraySource source({1, 2, 3}, {5, 9, 7});
    auto plot = makePlot<CMScatterPlot>(&source, {0, 4}, {0, 10}, QRectF(10, 20, 200, 100));
    plot->setFill(CMColorFill::colorFillWithColor(QColor(0, 0, 255)));
    cmtest::Recording rec(QSizeF(300, 200));
    plot->drawInContext(rec.context);
    EXPECT_TRUE(rec.ofKind(Kind::Stroke).empty());
    const auto fills = rec.ofKind(Kind::Fill);
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].color, QColor(0, 0, 255));
    const QList<QPointF> polygon = polygonOf(rec.user(fills[0].path));
    ASSERT_GE(polygon.size(), 5);
    EXPECT_TRUE(cmtest::near(polygon.mid(0, 5), {{60, 70}, {110, 110}, {160, 90}, {160, 20}, {60, 20}}));
}

TEST(ScatterPlots, LineAndSymbolsCastOneShadowTheFillNone)
{
    cmtest::ArraySource source({1, 2, 3}, {5, 9, 7});
    auto plot = makePlot<CMScatterPlot>(&source, {0, 4}, {0, 10});
    plot->setFill(CMColorFill::colorFillWithColor(Qt::green));
    plot->setLineStyle(CMLineStyle::lineStyleWithColor(Qt::red, 2));
    auto symbol = CMPlotSymbol::ellipseWithSize(QSizeF(4, 4));
    symbol->setFill(CMColorFill::colorFillWithColor(Qt::blue));
    plot->setPlotSymbol(symbol);
    plot->setShadow(CMShadow::shadowWithColor(Qt::black, 3, QSizeF(2, -2)));
    cmtest::Recording rec(QSizeF(200, 100));
    plot->drawInContext(rec.context);

    const auto &records = rec.recorder.records;
    ASSERT_FALSE(records.empty());
    // The fill first, outside the layer and without shadow.
    EXPECT_EQ(records[0].kind, Kind::Fill);
    EXPECT_EQ(records[0].layerDepth, 0);
    EXPECT_FALSE(records[0].shadow.castsShadow());
    const auto layers = rec.ofKind(Kind::BeginLayer);
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_TRUE(layers[0].shadow.castsShadow());
    EXPECT_EQ(layers[0].shadow.blur, 3.0);
    // One stroke of the line and three symbols, all inside the layer.
    const auto strokes = rec.ofKind(Kind::Stroke);
    ASSERT_EQ(strokes.size(), 1u);
    EXPECT_EQ(strokes[0].layerDepth, 1);
    EXPECT_EQ(strokes[0].stroke.width, 2.0);
    int symbols = 0;
    for (const auto &r : rec.ofKind(Kind::Fill))
        if (r.color == QColor(Qt::blue)) {
            ++symbols;
            EXPECT_EQ(r.layerDepth, 1);
        }
    EXPECT_EQ(symbols, 3);
    EXPECT_EQ(rec.ofKind(Kind::EndLayer).size(), 1u);
    EXPECT_EQ(rec.context.gStateDepth(), 0);
    EXPECT_FALSE(plot->linePath().isEmpty());
}

TEST(BarPlots, BarsGrowFromTheStartOfTheVisibleRange)
{
    cmtest::ArraySource source({1, 2, 3}, {25, 5, 40});
    auto blue = CMColorFill::colorFillWithColor(Qt::blue);
    source.fills[1] = CMColorFill::colorFillWithColor(Qt::red);
    // A data source answering no fill for a record gives the plot's.
    source.fills[2] = nullptr;
    auto plot = makePlot<CMBarPlot>(&source, {0, 4}, {10, 100}, QRectF(0, 0, 200, 100));
    plot->setWidth(10);
    plot->setFill(blue);
    cmtest::Recording rec(QSizeF(200, 100));
    plot->drawInContext(rec.context);
    EXPECT_EQ(source.willDraw, (std::vector<unsigned>{0, 1, 2}));

    const auto fills = rec.ofKind(Kind::Fill);
    ASSERT_EQ(fills.size(), 3u);
    EXPECT_EQ(fills[0].color, QColor(Qt::blue));
    EXPECT_EQ(fills[1].color, QColor(Qt::red));
    EXPECT_EQ(fills[2].color, QColor(Qt::blue));
    // y 25 over a range starting at 10: 15 units of y, from the frame's bottom;
    // corners snapped to pixel centres.
    EXPECT_EQ(rec.user(fills[0].bounds), QRectF(45.5, -0.5, 10, 15));
    // y 5 lies below the range start: the bar points down.
    EXPECT_EQ(rec.user(fills[1].bounds), QRectF(95.5, -5.5, 10, 5));
    EXPECT_EQ(rec.user(fills[2].bounds), QRectF(145.5, -0.5, 10, 30));
    EXPECT_TRUE(rec.ofKind(Kind::Stroke).empty());

    EXPECT_EQ(plot->fillForRecordIndex(1).get(), source.fills[1].get());
    EXPECT_EQ(plot->fillForRecordIndex(2).get(), blue.get());
    EXPECT_EQ(plot->fillForRecordIndex(7).get(), blue.get());
    EXPECT_EQ(plot->lineStyleForRecordIndex(0).get(), nullptr);
}

TEST(BarPlots, TheCornerRadiusIsClampedToThicknessAndLength)
{
    cmtest::Recording rec;
    struct Case
    {
        double thickness, length, radius, effective;
    };
    const Case cases[] = {
        {10, 4, 100, 4}, // longer than the bar
        {6, 40, 100, 6}, // wider than the bar
        {10, -4, 100, 4}, // a bar pointing down is rounded as one pointing up
        {10, 40, 2, 2}, // fits
        {10, 40, -3, 0}, // no negative radius
    };
    for (const Case &c : cases) {
        const QPainterPath clamped =
            CMBarPlot::barPath(rec.context, QPointF(50, 50), 0, c.thickness, c.length, c.radius);
        const QPainterPath direct =
            CMBarPlot::barPath(rec.context, QPointF(50, 50), 0, c.thickness, c.length, c.effective);
        EXPECT_EQ(clamped, direct) << c.thickness << " " << c.length << " " << c.radius;
        const QRectF box = clamped.boundingRect();
        EXPECT_NEAR(box.height(), std::abs(c.length), 1e-9);
        EXPECT_TRUE(std::isfinite(box.x()) && std::isfinite(box.y()));
    }
    // Horizontal bars run along x.
    const QRectF horizontal = CMBarPlot::barPath(rec.context, QPointF(50, 50), 1, 10, 30, 2).boundingRect();
    EXPECT_EQ(horizontal, QRectF(50.5, 44.5, 30, 10));
}

TEST(BarPlots, LegendSymbolIsThreeBars)
{
    cmtest::ArraySource source({1, 2, 3}, {1, 2, 3});
    source.fills[1] = CMColorFill::colorFillWithColor(Qt::red);
    auto plot = makePlot<CMBarPlot>(&source, {0, 4}, {0, 10});
    plot->setWidth(100);
    plot->setFill(CMColorFill::colorFillWithColor(Qt::blue));
    cmtest::Recording rec(QSizeF(200, 100));
    plot->drawLegendSymbolInRect(QRectF(10, 10, 24, 10), rec.context);
    const auto fills = rec.ofKind(Kind::Fill);
    ASSERT_EQ(fills.size(), 3u);
    EXPECT_EQ(fills[1].color, QColor(Qt::red));
    // t = 24 / 3 − 2 = 6; heights 5, 10, 8.
    EXPECT_EQ(rec.user(fills[0].bounds).size(), QSizeF(6, 5));
    EXPECT_EQ(rec.user(fills[1].bounds).size(), QSizeF(6, 10));
    EXPECT_EQ(rec.user(fills[2].bounds).size(), QSizeF(6, 8));
}

TEST(PlotSymbols, ShapesAndPlacement)
{
    struct Case
    {
        kit::Ref<CMPlotSymbol> symbol;
        int elements;
    };
    const QSizeF size(8, 6);
    const Case cases[] = {
        {CMPlotSymbol::rectWithSize(size), 5},     {CMPlotSymbol::plusWithSize(size), 4},
        {CMPlotSymbol::crossWithSize(size), 4},    {CMPlotSymbol::diamondWithSize(size), 5},
        {CMPlotSymbol::triangleWithSize(size), 4}, {CMPlotSymbol::ellipseWithSize(size), 13},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.symbol->symbolPath().boundingRect(), QRectF(0, 0, 8, 6));
        EXPECT_EQ(c.symbol->symbolPath().elementCount(), c.elements);
        EXPECT_EQ(c.symbol->boundingRectAtPoint(QPointF(20, 30)), QRectF(16, 27, 8, 6));
    }

    auto symbol = CMPlotSymbol::rectWithSize(size);
    symbol->setFill(CMColorFill::colorFillWithColor(Qt::blue));
    symbol->setLineStyle(CMLineStyle::lineStyleWithColor(Qt::black, 2));
    cmtest::Recording rec(QSizeF(100, 100));
    symbol->drawAtPoint(QPointF(20, 30), rec.context);
    ASSERT_EQ(rec.ofKind(Kind::Fill).size(), 1u);
    EXPECT_EQ(rec.user(rec.ofKind(Kind::Fill)[0].bounds), QRectF(16, 27, 8, 6));
    ASSERT_EQ(rec.ofKind(Kind::Stroke).size(), 1u);
    EXPECT_EQ(rec.context.gStateDepth(), 0);
    // Grown by half the line width.
    EXPECT_EQ(symbol->boundingRectAtPoint(QPointF(20, 30)), QRectF(15, 26, 10, 8));
    // A shadow widens it by its blur and reaches towards its offset, whichever way.
    symbol->setShadow(CMShadow::shadowWithColor(Qt::black, 2, QSizeF(-3, 4)));
    EXPECT_EQ(symbol->boundingRectAtPoint(QPointF(20, 30)), QRectF(10, 26, 15, 14));
}

} // namespace
