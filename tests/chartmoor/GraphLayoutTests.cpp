// The component tree: band layout, paddings, placements, the XY graph's layout,
// hit testing, the plot cursor rectangle, plot management with its
// notifications, and the plot area's union of plot ranges.

#include "ChartmoorTestSupport.h"

#include "chartmoor/CMBarPlot.h"
#include "chartmoor/CMDateAxis.h"
#include "chartmoor/CMFill.h"
#include "chartmoor/CMGraph.h"
#include "chartmoor/CMLineStyle.h"
#include "chartmoor/CMPlotArea.h"
#include "chartmoor/CMPlotScale.h"
#include "chartmoor/CMPlotSpace.h"
#include "chartmoor/CMScatterPlot.h"
#include "chartmoor/CMTextStyle.h"
#include "chartmoor/CMXYGraph.h"
#include "chartmoor/CMYAxis.h"

#include "kit/NotificationCenter.h"

#include <gtest/gtest.h>

namespace {

// A component that prefers a size.
class SizedComponent : public CMGraphComponent
{
public:
    // Placement is a set of bits, so one component can ask for several bands at once or, with 0,
    // for none.
    SizedComponent(QSizeF size, unsigned placement) : size_(size) { setPlacement(placement); }
    QSizeF preferredSize() const override { return size_; }

private:
    QSizeF size_;
};

// Exposes a plain list as the subcomponents, which is where layout finds the children to give
// frames to.
class Parent : public CMGraphComponent
{
public:
    std::vector<kit::Ref<CMGraphComponent>> children;
    std::vector<kit::Ref<CMGraphComponent>> subcomponents() const override { return children; }
};

TEST(GraphLayout, DefaultPlacementsWithoutPreferredSizeTakeTheWholeInnerRectangle)
{
    kit::Ref<Parent> parent = kit::make<Parent>();
    for (int i = 0; i < 3; ++i)
        parent->children.push_back(kit::make<CMGraphComponent>());
    // Setting the frame is what lays out the children, so they have to be in the list before. With
    // no preferred size there are no bands to divide the space, and all three overlap.
    parent->setFrame(QRectF(10, 20, 300, 200));
    for (const auto &child : parent->children)
        EXPECT_EQ(child->frame(), QRectF(10, 20, 300, 200));
}

TEST(GraphLayout, BandsFromPreferredSizesAndPaddings)
{
    kit::Ref<Parent> parent = kit::make<Parent>();
    // A zero in one dimension leaves that axis to the layout: top and bottom only ask for a
    // height, left and right only for a width.
    auto top = kit::make<SizedComponent>(QSizeF(0, 10), CMPlacementTop);
    auto bottom = kit::make<SizedComponent>(QSizeF(0, 20), CMPlacementBottom);
    auto left = kit::make<SizedComponent>(QSizeF(30, 0), CMPlacementLeft);
    auto right = kit::make<SizedComponent>(QSizeF(40, 0), CMPlacementRight);
    auto centre = kit::make<SizedComponent>(QSizeF(0, 0), CMPlacementCenter);
    auto corner = kit::make<SizedComponent>(QSizeF(0, 0), CMPlacementBottom | CMPlacementLeft);
    auto none = kit::make<SizedComponent>(QSizeF(5, 5), 0);
    parent->children = {top, bottom, left, right, centre, corner, none};
    // The four paddings differ so that a mix-up of sides would show in the numbers. They shrink
    // 203 by 107 to an inner 200 by 100.
    parent->setLeftPadding(1);
    parent->setRightPadding(2);
    parent->setBottomPadding(3);
    parent->setTopPadding(4);
    // Left takes x 1..31 and right 161..201, bottom y 3..23 and top 93..103. The centre keeps x
    // 31..161 and y 23..93, so top and bottom span only the 130 between the side bands.
    parent->setFrame(QRectF(0, 0, 203, 107));

    // Paddings leave the parent's own frame alone.
    EXPECT_EQ(parent->frame(), QRectF(0, 0, 203, 107));
    // Inner rectangle: x 1..201, y 3..103.
    EXPECT_EQ(top->frame(), QRectF(31, 93, 130, 10));
    EXPECT_EQ(bottom->frame(), QRectF(31, 3, 130, 20));
    EXPECT_EQ(left->frame(), QRectF(1, 23, 30, 70));
    EXPECT_EQ(right->frame(), QRectF(161, 23, 40, 70));
    EXPECT_EQ(centre->frame(), QRectF(31, 23, 130, 70));
    // Bottom and left: the bounding box of both bands, corner included.
    EXPECT_EQ(corner->frame(), QRectF(1, 3, 160, 90));
    // No placement bit: the null rectangle.
    EXPECT_TRUE(CMRectIsNull(none->frame()));
}

TEST(GraphLayout, XYGraphOf300By200)
{
    kit::Ref<CMXYGraph> graph = CMXYGraph::graph();
    graph->setFrame(QRectF(0, 0, 300, 200));

    const auto components = graph->subcomponents();
    // Guards the indexing below. The plot area comes last, after both axes.
    ASSERT_EQ(components.size(), 3u);
    EXPECT_EQ(components[0].get(), graph->bottomAxis().get());
    EXPECT_EQ(components[1].get(), graph->rightAxis().get());
    EXPECT_EQ(components[2].get(), graph->plotArea().get());
    EXPECT_NE(dynamic_cast<CMDateAxis *>(graph->bottomAxis().get()), nullptr);

    // The right axis takes 45 of the width and the bottom axis 18 of the height, which leaves 255
    // by 182 with its lower edge at y 18. The corner below the right axis belongs to neither axis.
    EXPECT_EQ(graph->plotArea()->frame(), QRectF(0, 18, 255, 182));
    EXPECT_EQ(graph->rightAxis()->frame(), QRectF(255, 18, 45, 182));
    EXPECT_EQ(graph->bottomAxis()->frame(), QRectF(0, 0, 255, 18));
    // Both axes draw their grid lines over the plot area; the plots cover it.
    EXPECT_EQ(graph->rightAxis()->plotRect(), graph->plotArea()->frame());
    EXPECT_EQ(graph->bottomAxis()->plotRect(), graph->plotArea()->frame());
    EXPECT_EQ(graph->plotArea()->plotGroup().frame(), graph->plotArea()->frame());

    ASSERT_EQ(graph->plotSpaces().size(), 1u);
    EXPECT_EQ(graph->rightAxis()->plotSpace().get(), graph->defaultPlotSpace());
    EXPECT_EQ(graph->bottomAxis()->plotSpace().get(), graph->defaultPlotSpace());
    // Both axes hold the same style object, so changing its settings through one axis changes the
    // other's labels too.
    EXPECT_EQ(graph->rightAxis()->labelTextStyle().get(), graph->bottomAxis()->labelTextStyle().get());
    ASSERT_TRUE(graph->rightAxis()->labelTextStyle()->font());
    EXPECT_EQ(graph->rightAxis()->labelTextStyle()->font()->pixelSize(), 9);
    // The right axis does not count as a base axis.
    ASSERT_EQ(graph->baseAxes().size(), 1u);
    EXPECT_EQ(graph->baseAxes()[0].get(), graph->bottomAxis().get());

    auto plot = CMScatterPlot::scatterPlot();
    graph->addPlot(plot);
    // The plot joined after the first layout, so the same rectangle is set again and has to be
    // passed down although it has not changed.
    graph->setFrame(QRectF(0, 0, 300, 200));
    EXPECT_EQ(plot->frame(), QRectF(0, 18, 255, 182));
}

TEST(GraphLayout, ReplacingTheBottomAxisKeepsItFirst)
{
    kit::Ref<CMXYGraph> graph = CMXYGraph::graph();
    auto axis = kit::make<CMXAxis>();
    // Set to something other than 0 on purpose, to show that taking the bottom position resets it.
    axis->setAlignment(1);
    graph->setBottomAxis(axis);
    const auto components = graph->subcomponents();
    ASSERT_EQ(components.size(), 3u);
    EXPECT_EQ(components[0].get(), axis.get());
    EXPECT_EQ(axis->alignment(), 0u);
    EXPECT_EQ(axis->placement(), unsigned(CMPlacementBottom));
    // Unlike the axis the graph starts with, a replacement gets no plot space from the graph;
    // whoever sets it has to supply one.
    EXPECT_EQ(axis->plotSpace().get(), nullptr);
    // Without a label style the axis prefers 2 units.
    graph->setFrame(QRectF(0, 0, 300, 200));
    // With 2 units for the bottom axis the plot area starts at y 2 and is 198 high, while the
    // right axis still takes its 45.
    EXPECT_EQ(graph->plotArea()->frame(), QRectF(0, 2, 255, 198));
}

TEST(GraphLayout, HitTesting)
{
    kit::Ref<CMXYGraph> graph = CMXYGraph::graph();
    auto space = static_cast<CMXYPlotSpace *>(graph->defaultPlotSpace());
    space->xScale()->setPlotRange({0, 10});
    space->yScale()->setPlotRange({0, 10});
    cmtest::ArraySource source({0, 10}, {5, 5});
    auto line = CMScatterPlot::scatterPlot();
    line->setDataSource(&source);
    line->setLineStyle(CMLineStyle::lineStyle());
    graph->addPlot(line);
    // Data is loaded before the frame is set and anything is drawn.
    graph->reloadData();
    graph->setFrame(QRectF(0, 0, 300, 200));

    // Not drawn yet: never hit.
    EXPECT_EQ(graph->subcomponentAtViewPoint(QPointF(100, 109)), graph->plotArea().get());
    cmtest::Recording rec;
    // Drawing once is what makes the line answer to hits; before it, a point right on the line
    // fell through to the plot area.
    graph->drawInContext(rec.context);

    EXPECT_EQ(graph->subcomponentAtViewPoint(QPointF(-1, 50)), nullptr);
    // The right edge is exclusive: a graph 300 wide ends just before x 300.
    EXPECT_EQ(graph->subcomponentAtViewPoint(QPointF(300, 50)), nullptr);
    // The line runs at y = 18 + 91 = 109.
    EXPECT_EQ(graph->subcomponentAtViewPoint(QPointF(100, 108.5)), line.get());
    // 41 units above the line is out of its reach, so the plot area behind it answers.
    EXPECT_EQ(graph->subcomponentAtViewPoint(QPointF(100, 150)), graph->plotArea().get());
    EXPECT_EQ(graph->subcomponentAtViewPoint(QPointF(280, 100)), graph->rightAxis().get());
    EXPECT_EQ(graph->subcomponentAtViewPoint(QPointF(100, 5)), graph->bottomAxis().get());

    auto bars = CMBarPlot::barPlot();
    // The bar plot has no data source, and yet it answers below. Its hit test therefore cannot
    // depend on bars being there, and any plot added after it would only be reached where the bar
    // plot does not cover.
    graph->addPlot(bars);
    graph->setFrame(QRectF(0, 0, 300, 200));
    // The scatter plot comes first; elsewhere the bar plot answers for the whole area.
    EXPECT_EQ(graph->subcomponentAtViewPoint(QPointF(100, 108.5)), line.get());
    EXPECT_EQ(graph->subcomponentAtViewPoint(QPointF(100, 150)), bars.get());
    EXPECT_EQ(graph->subcomponentAtViewPoint(QPointF(1, 199)), bars.get());
}

TEST(GraphLayout, PlotCursorRectangleIsOnlyWhereTheCursorIs)
{
    kit::Ref<CMXYGraph> graph = CMXYGraph::graph();
    auto space = static_cast<CMXYPlotSpace *>(graph->defaultPlotSpace());
    space->xScale()->setPlotRange({0, 10});
    space->yScale()->setPlotRange({0, 10});
    cmtest::ArraySource source({2, 8}, {5, 5});
    auto plot = CMScatterPlot::scatterPlot();
    plot->setDataSource(&source);
    graph->addPlot(plot);
    graph->reloadData();
    graph->setFrame(QRectF(0, 0, 300, 200));

    // No cursor symbol: nothing to repaint.
    CMPlot::setPlotCursorSymbol(nullptr);
    graph->setPlotCursorForViewPoint(QPointF(200, 100));
    EXPECT_TRUE(CMRectIsNull(graph->rectForPlotCursor()));

    auto symbol = CMPlotSymbol::rectWithSize(QSizeF(6, 6));
    CMPlot::setPlotCursorSymbol(symbol);
    graph->setPlotCursorForViewPoint(QPointF(200, 100));
    // Snapped to record 1: x 8 → 204, y 5 → 18 + 91 = 109.
    EXPECT_EQ(plot->plotCursorIndex(), 1u);
    EXPECT_TRUE(cmtest::near(plot->plotCursorLocation(), QPointF(204, 109)));
    // The 6 by 6 symbol is centred on the snapped point: 204 - 3 = 201 and 109 - 3 = 106.
    EXPECT_TRUE(cmtest::near(graph->rectForPlotCursor(), QRectF(201, 106, 6, 6)));
    // The date axis keeps the plot x of the point.
    EXPECT_NEAR(graph->bottomAxis()->cursorValue(), 200.0 / 255.0 * 10.0, 1e-5);
    // Put back to none, or plots in later tests of the same process would have a cursor symbol.
    CMPlot::setPlotCursorSymbol(nullptr);
}

TEST(GraphLayout, PlotsAndTheirNotifications)
{
    kit::Ref<CMGraph> graph = CMGraph::graph();
    ASSERT_EQ(graph->subcomponents().size(), 1u);
    EXPECT_EQ(graph->subcomponents()[0].get(), graph->plotArea().get());
    EXPECT_EQ(graph->plotArea()->placement(), unsigned(CMPlacementCenter));
    EXPECT_EQ(graph->defaultPlotSpace(), nullptr);
    EXPECT_TRUE(graph->baseAxes().empty());

    // Declared before the observation and so destroyed after it; the observer's lambda writes to
    // it by reference.
    std::vector<std::pair<QString, CMPlot *>> seen;
    kit::NotificationCenter &center = kit::NotificationCenter::defaultCenter();
    kit::ScopedObservation observation(
        center, center.addObserver(QString(), graph.get(), [&](const kit::Notification &n) {
            // The reload notifications carry no plot, which turns up here as a null pointer.
            seen.emplace_back(n.name(), n.userInfoValue(CMGraphNotificationPlotKey).toObject<CMPlot>());
        }));

    // Without plot spaces a plot gets none.
    auto a = CMScatterPlot::scatterPlot();
    graph->addPlot(a);
    EXPECT_EQ(a->plotSpace().get(), nullptr);
    auto space = CMXYPlotSpace::plotSpace();
    graph->addPlotSpace(space);
    auto b = CMBarPlot::barPlot();
    auto c = CMScatterPlot::scatterPlot();
    graph->addPlot(b);
    // A plot space given with the plot wins over the graph's default, which the bar plot above
    // received.
    graph->addPlot(c, CMXYPlotSpace::plotSpace());
    EXPECT_EQ(b->plotSpace().get(), space.get());
    EXPECT_NE(c->plotSpace().get(), space.get());
    ASSERT_EQ(graph->plots().size(), 3u);
    EXPECT_EQ(graph->plots()[2].get(), c.get());

    graph->reloadData();
    // Each plot is announced on its own, in the order the plots were added, instead of one
    // notification for the whole list.
    graph->removeAllPlots();
    EXPECT_TRUE(graph->plots().empty());

    // The local references keep the three plots alive after their removal, so these pointers stay
    // valid for the comparison.
    const std::vector<std::pair<QString, CMPlot *>> expected{
        {CMGraphDidAddPlotNotificationName, a.get()},    {CMGraphDidAddPlotNotificationName, b.get()},
        {CMGraphDidAddPlotNotificationName, c.get()},    {CMGraphWillReloadDataNotificationName, nullptr},
        {CMGraphDidReloadDataNotificationName, nullptr}, {CMGraphDidRemovePlotNotificationName, a.get()},
        {CMGraphDidRemovePlotNotificationName, b.get()}, {CMGraphDidRemovePlotNotificationName, c.get()},
    };
    // Comparing the whole sequence also catches a notification that is missing, repeated or out of
    // order.
    EXPECT_EQ(seen, expected);
    // The string value differs from the constant's name, so it is pinned here: observers that use
    // the literal depend on it.
    EXPECT_EQ(CMGraphWillReloadDataNotificationName, QStringLiteral("CMWillReloadDataNotification"));
    EXPECT_NE(CMGraphDidReloadDataNotificationName, CMGraphWillReloadDataNotificationName);

    // Removal is by identity; a plot space too.
    graph->removePlotSpace(CMXYPlotSpace::plotSpace().get());
    EXPECT_EQ(graph->defaultPlotSpace(), space.get());
    graph->removePlotSpace(space.get());
    // The separate space that came with the third plot does not move up to become the default.
    EXPECT_EQ(graph->defaultPlotSpace(), nullptr);
}

TEST(GraphLayout, BorderedComponentsDrawOnTheirSnappedFrame)
{
    kit::Ref<CMGraph> graph = CMGraph::graph();
    graph->setFill(CMColorFill::colorFillWithColor(Qt::white));
    graph->setBorderLineStyle(CMLineStyle::lineStyleWithColor(Qt::red, 2));
    // In device space the top edge lies at 200 - 111.2 = 88.8, which snaps to 89.5, and the height
    // of 100.5 rounds to 101. The lower edge is then 200 - 89.5 - 101 = 9.5. Snapping the
    // lower-left corner instead would give another y.
    graph->setFrame(QRectF(10.2, 10.7, 200.4, 100.5));
    cmtest::Recording rec(QSizeF(300, 200));
    graph->drawInContext(rec.context);
    const auto fills = rec.ofKind(kit::GraphicsRecord::Kind::Fill);
    ASSERT_EQ(fills.size(), 1u);
    // Device space runs y-down from the view's top: the frame's top-left corner is what is rounded.
    EXPECT_TRUE(cmtest::near(rec.user(fills[0].bounds), QRectF(10.5, 9.5, 200, 101)));
    const auto strokes = rec.ofKind(kit::GraphicsRecord::Kind::Stroke);
    ASSERT_EQ(strokes.size(), 1u);
    EXPECT_EQ(strokes[0].color, QColor(Qt::red));
    // The border's line settings stay in the context.
    EXPECT_EQ(rec.context.strokeStyle().width, 2.0);
}

TEST(GraphLayout, UnionOfPlotRanges)
{
    struct Case
    {
        CMPlotRange a, b, expected;
    };
    // Ranges are location and length, not start and end. 5..15 joined with -2..2 runs from -2 to
    // 15, so the length is 17. A range of zero length, or one with NaN, adds nothing, even when
    // its location is finite.
    const Case cases[] = {
        {{0, 0}, {5, 10}, {5, 10}},
        {{5, 10}, {0, 0}, {5, 10}},
        {{5, 10}, {-2, 4}, {-2, 17}},
        {{5, 10}, {7, 0}, {5, 10}},
        {{5, 10}, {cmtest::kNaN, 1}, {5, 10}},
    };
    for (const Case &c : cases) {
        // Starting from the zero range mirrors how a union is built up over many plots: it has to
        // act as neutral, or 0 would be pulled into ranges that do not contain it.
        const CMPlotRange u = CMPlotRangeUnion(CMPlotRangeUnion(CMZeroPlotRange, c.a), c.b);
        EXPECT_EQ(u, c.expected) << c.a.location << "," << c.a.length << " + " << c.b.location << "," << c.b.length;
    }

    // Through the plot area: only the plots of that very plot space count.
    kit::Ref<CMXYGraph> graph = CMXYGraph::graph();
    auto second = CMXYPlotSpace::plotSpace();
    graph->addPlotSpace(second);
    cmtest::ArraySource s1({1, 2, 3}, {5, 9, 7});
    cmtest::ArraySource s2({-4, 0}, {100, 200});
    cmtest::ArraySource s3({10, 20}, {1, 2});
    auto p1 = CMScatterPlot::scatterPlot();
    auto p2 = CMScatterPlot::scatterPlot();
    auto p3 = CMBarPlot::barPlot();
    p1->setDataSource(&s1);
    p2->setDataSource(&s2);
    p3->setDataSource(&s3);
    graph->addPlot(p1);
    graph->addPlot(p2);
    graph->addPlot(p3, second);
    graph->reloadData();
    const CMPlotArea &area = *graph->plotArea();
    // x runs from -4 in the second source to 3 in the first, a length of 7; y from 5 to 200, a
    // length of 195. The bar plot's x of 20 must not widen this, because it lives in the second
    // space.
    EXPECT_EQ(area.plotRangeForDimension(0, graph->defaultPlotSpace()), (CMPlotRange{-4, 7}));
    EXPECT_EQ(area.plotRangeForDimension(1, graph->defaultPlotSpace()), (CMPlotRange{5, 195}));
    EXPECT_EQ(area.plotRangeForDimension(1, second.get()), (CMPlotRange{1, 1}));

    // Every plot space is fitted to its own plots in one call, so the second one gets 10..20 in x.
    graph->scaleToFit();
    auto *space = static_cast<CMXYPlotSpace *>(graph->defaultPlotSpace());
    EXPECT_EQ(space->xScale()->plotRange(), (CMPlotRange{-4, 7}));
    EXPECT_EQ(space->yScale()->plotRange(), (CMPlotRange{5, 195}));
    EXPECT_EQ(second->xScale()->plotRange(), (CMPlotRange{10, 10}));

    // Fitting y to what x shows: x 1.5..3.5 leaves records 1 and 2 of the first
    // plot; the second shows nothing there and is skipped.
    space->xScale()->setPlotRange({1.5, 2});
    graph->scaleToFitDimension(1);
    // Records 1 and 2 have y 9 and 7, so the range is 7..9. Record 0 at x 1 lies outside, and its
    // y of 5 no longer counts.
    EXPECT_EQ(space->yScale()->plotRange(), (CMPlotRange{7, 2}));
}

} // namespace
