// Plot scales and the XY plot space: the mapping of each scale, round trips
// between view points and plot points, and what is not finite.

#include "ChartmoorTestSupport.h"

#include "chartmoor/CMPlotScale.h"
#include "chartmoor/CMPlotSpace.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(PlotScales, MapToNormalizedCoordinatesAndBack)
{
    struct Case
    {
        unsigned type;
        CMPlotRange range;
        double plot;
        float normalized;
    };
    const Case cases[] = {
        {0, {10, 100}, 10, 0.0f},  {0, {10, 100}, 110, 1.0f},  {0, {10, 100}, 60, 0.5f},
        {0, {10, 100}, 35, 0.25f}, {0, {10, 100}, -90, -1.0f}, // outside the range: not clipped
        {1, {1, 99}, 10, 0.5f},    {1, {1, 99}, 100, 1.0f},    {1, {1, 99}, 1, 0.0f},
        {2, {1, 99}, 10, 0.5f},    {2, {1, 99}, 100, 1.0f},    {1, {1, 99}, 1000, 1.5f},
    };
    for (const Case &c : cases) {
        kit::Ref<CMPlotScale> scale = CMPlotScale::plotScaleWithType(c.type);
        ASSERT_TRUE(scale);
        scale->setPlotRange(c.range);
        EXPECT_NEAR(scale->normalizedViewCoordinateForPlotCoordinate(c.plot), c.normalized, 1e-6)
            << "type " << c.type << " plot " << c.plot;
        EXPECT_NEAR(scale->plotCoordinateForNormalizedViewCoordinate(c.normalized), c.plot, std::abs(c.plot) * 1e-6)
            << "type " << c.type << " normalized " << c.normalized;
    }
    EXPECT_EQ(CMPlotScale::plotScaleWithType(3).get(), nullptr);
    EXPECT_NE(dynamic_cast<CMLinearPlotScale *>(CMPlotScale::plotScaleWithType(0).get()), nullptr);
    EXPECT_NE(dynamic_cast<CMLog10PlotScale *>(CMPlotScale::plotScaleWithType(1).get()), nullptr);
    EXPECT_NE(dynamic_cast<CMLogPlotScale *>(CMPlotScale::plotScaleWithType(2).get()), nullptr);
}

TEST(PlotScales, RangesAreStoredAsGivenAndDegenerateOnesGiveNoFiniteCoordinate)
{
    kit::Ref<CMPlotScale> linear = CMPlotScale::plotScaleWithType(0);
    linear->setPlotRange({5, -3});
    EXPECT_EQ(linear->plotRange(), (CMPlotRange{5, -3}));
    linear->setPlotRange({5, 0});
    EXPECT_FALSE(std::isfinite(linear->normalizedViewCoordinateForPlotCoordinate(6)));

    kit::Ref<CMPlotScale> log = CMPlotScale::plotScaleWithType(1);
    log->setPlotRange({1, 99});
    EXPECT_FALSE(std::isfinite(log->normalizedViewCoordinateForPlotCoordinate(0)));
    EXPECT_FALSE(std::isfinite(log->normalizedViewCoordinateForPlotCoordinate(-5)));
    log->setPlotRange({0, 10});
    EXPECT_FALSE(std::isfinite(log->normalizedViewCoordinateForPlotCoordinate(5)));
}

TEST(PlotSpaces, ViewPointsAndPlotPointsRoundTrip)
{
    kit::Ref<CMXYPlotSpace> space = CMXYPlotSpace::plotSpace();
    ASSERT_TRUE(space->xScale());
    ASSERT_TRUE(space->yScale());
    EXPECT_NE(dynamic_cast<CMLinearPlotScale *>(space->xScale().get()), nullptr);
    space->xScale()->setPlotRange({0, 10});
    space->yScale()->setPlotRange({0, 50});
    const QRectF rect(50, 20, 200, 100);

    struct Case
    {
        CMPlotPoint plot;
        QPointF view;
    };
    const Case cases[] = {
        {{5, 25}, {150, 70}},
        {{0, 0}, {50, 20}},
        {{10, 50}, {250, 120}},
        {{-5, 75}, {-50, 170}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(space->viewPointInRect(rect, c.plot), c.view);
        CMPlotPoint back;
        space->getPlotPoint(&back, c.view, rect);
        EXPECT_NEAR(back.x, c.plot.x, 1e-5);
        EXPECT_NEAR(back.y, c.plot.y, 1e-5);
    }

    // A log10 y scale over the same rectangle.
    space->setYScale(CMPlotScale::plotScaleWithType(1));
    space->yScale()->setPlotRange({1, 99});
    EXPECT_EQ(space->viewPointInRect(rect, {5, 10}), QPointF(150, 70));
    EXPECT_FALSE(CMPointIsFinite(space->viewPointInRect(rect, {5, 0})));

    EXPECT_EQ(space->plotScaleForDimension(0), space->xScale().get());
    EXPECT_EQ(space->plotScaleForDimension(1), space->yScale().get());
    EXPECT_EQ(space->plotScaleForDimension(2), nullptr);
    EXPECT_EQ(space->plotRangeForDimension(0), (CMPlotRange{0, 10}));
    EXPECT_EQ(space->plotRangeForDimension(2), CMZeroPlotRange);

    // The abstract plot space maps nothing.
    kit::Ref<CMPlotSpace> plain = kit::make<CMPlotSpace>();
    EXPECT_EQ(plain->viewPointInRect(rect, {5, 25}), QPointF(0, 0));
    EXPECT_EQ(plain->plotRangeForDimension(0), CMZeroPlotRange);
}

} // namespace
