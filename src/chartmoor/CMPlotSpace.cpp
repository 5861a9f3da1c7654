/*
 * Maps points between a view rectangle and plot coordinates by way of one scale per dimension.
 * Scaling comes first: the space asks the plot area for the ranges of the plots that use it and
 * stores them in its scales. getPlotPoint and viewPointInRect then read those scales in opposite
 * directions. Either scale may be null, in which case that dimension is not scaled and its
 * coordinates come out as NaN.
 */
#include "CMPlotSpace.h"

#include "CMPlotArea.h"
#include "CMPlotScale.h"

#include <limits>

CMPlotSpace::CMPlotSpace() = default;
CMPlotSpace::~CMPlotSpace() = default;

void CMPlotSpace::scaleToFitDimension(unsigned, CMPlotArea &) { }

void CMPlotSpace::scaleToPlotArea(CMPlotArea &) { }

void CMPlotSpace::getPlotPoint(CMPlotPoint *, const QPointF &, const QRectF &) const { }

QPointF CMPlotSpace::viewPointInRect(const QRectF &, const CMPlotPoint &) const { return QPointF(0.0, 0.0); }

CMPlotRange CMPlotSpace::plotRangeForDimension(unsigned) const { return CMZeroPlotRange; }

CMXYPlotSpace::CMXYPlotSpace() : xScale_(CMPlotScale::plotScaleWithType(0)), yScale_(CMPlotScale::plotScaleWithType(0))
{ }

CMXYPlotSpace::~CMXYPlotSpace() = default;

kit::Ref<CMXYPlotSpace> CMXYPlotSpace::plotSpace() { return kit::make<CMXYPlotSpace>(); }

void CMXYPlotSpace::setXScale(kit::Ref<CMPlotScale> scale) { xScale_ = std::move(scale); }

void CMXYPlotSpace::setYScale(kit::Ref<CMPlotScale> scale) { yScale_ = std::move(scale); }

CMPlotScale *CMXYPlotSpace::plotScaleForDimension(unsigned dimension) const
{
    if (dimension == 0)
        return xScale_.get();
    if (dimension == 1)
        return yScale_.get();
    return nullptr;
}

void CMXYPlotSpace::scaleToPlotArea(CMPlotArea &plotArea)
{
    // Takes the plots' full data ranges, unlike scaleToFitDimension, which takes them restricted
    // by what is shown in the other dimension.
    if (xScale_)
        xScale_->setPlotRange(plotArea.plotRangeForDimension(0, this));
    if (yScale_)
        yScale_->setPlotRange(plotArea.plotRangeForDimension(1, this));
}

void CMXYPlotSpace::scaleToFitDimension(unsigned dimension, CMPlotArea &plotArea)
{
    // Only this dimension's scale changes. A dimension above 1 has no scale and is ignored.
    if (CMPlotScale *scale = plotScaleForDimension(dimension))
        scale->setPlotRange(plotArea.plotRangeForDimensionFittingPlotSpace(dimension, this));
}

void CMXYPlotSpace::getPlotPoint(CMPlotPoint *plotPoint, const QPointF &viewPoint, const QRectF &rect) const
{
    if (!plotPoint)
        return;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The view position first becomes a fraction of the rectangle: x = 150 in a rectangle starting
    // at 100 and 200 wide is 0.25, which a linear range from 0 to 40 turns into 10.
    plotPoint->x = xScale_
        ? xScale_->plotCoordinateForNormalizedViewCoordinate(float((viewPoint.x() - rect.left()) / rect.width()))
        : nan;
    plotPoint->y = yScale_
        ? yScale_->plotCoordinateForNormalizedViewCoordinate(float((viewPoint.y() - rect.top()) / rect.height()))
        : nan;
}

QPointF CMXYPlotSpace::viewPointInRect(const QRectF &rect, const CMPlotPoint &plotPoint) const
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Runs the same steps backwards: 10 in the range 0 to 40 is 0.25, so x is 100 + 200 · 0.25 =
    // 150. NaN marks a missing scale, so callers can drop the point with a finiteness test.
    const double x = xScale_
        ? rect.left() + rect.width() * double(xScale_->normalizedViewCoordinateForPlotCoordinate(plotPoint.x))
        : nan;
    // top() is the rectangle's smallest y, which is its lower edge because y grows upwards here,
    // so the start of the range lands at the bottom.
    const double y = yScale_
        ? rect.top() + rect.height() * double(yScale_->normalizedViewCoordinateForPlotCoordinate(plotPoint.y))
        : nan;
    return QPointF(x, y);
}

CMPlotRange CMXYPlotSpace::plotRangeForDimension(unsigned dimension) const
{
    if (const CMPlotScale *scale = plotScaleForDimension(dimension))
        return scale->plotRange();
    return CMZeroPlotRange;
}
