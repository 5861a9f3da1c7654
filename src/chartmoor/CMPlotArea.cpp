/*
 * Wraps one plot group, made in the constructor and kept for the area's lifetime, and forwards
 * plots, frame, cursor and reloads to it. Drawing adds the background and a clip around the group.
 * The two range queries serve plot spaces that scale themselves: a space passes itself as the
 * filter, and the ranges of its plots are folded together with CMPlotRangeUnion.
 */
#include "CMPlotArea.h"

#include "kit/ui/GraphicsContext.h"

#include <algorithm>
#include <cmath>

CMPlotRange CMPlotRangeUnion(const CMPlotRange &result, const CMPlotRange &range)
{
    if (!std::isfinite(range.location) || !std::isfinite(range.length))
        return result;
    // Zero length means "nothing collected yet", so a fold can start from the zero range without
    // pulling 0 into the answer: a zero-length range united with {5, 3} gives {5, 3}.
    if (result.length == 0)
        return range;
    if (range.length == 0)
        return result;
    // Works on ends rather than lengths: {2, 3} and {4, 6} end at 5 and 10, so the union is {2,
    // 8}. This relies on lengths not being negative.
    const double location = std::min(result.location, range.location);
    const double end = std::max(result.location + result.length, range.location + range.length);
    return CMPlotRange{location, end - location};
}

CMPlotArea::CMPlotArea() : plotGroup_(kit::make<CMPlotGroup>()) { }

CMPlotArea::~CMPlotArea() = default;

void CMPlotArea::addPlot(kit::Ref<CMPlot> plot) { plotGroup_->addPlot(std::move(plot)); }

void CMPlotArea::removePlot(CMPlot *plot) { plotGroup_->removePlot(plot); }

void CMPlotArea::reloadData() { plotGroup_->reloadData(); }

void CMPlotArea::setFrame(const QRectF &frame)
{
    CMBorderedGraphComponent::setFrame(frame);
    plotGroup_->setFrame(frame);
}

void CMPlotArea::drawInContext(kit::GraphicsContext &context)
{
    drawBackgroundInContext(context);
    // The background has been drawn by now; only the plots are skipped, as there is no usable
    // rectangle to clip them to.
    if (!CMRectIsFinite(frame()))
        return;
    // The saved state confines the clip to the plots, so whatever is drawn afterwards in this
    // context is not cut off.
    context.saveGState();
    context.clipToRect(frame());
    plotGroup_->drawInContext(context);
    context.restoreGState();
}

CMGraphComponent *CMPlotArea::subcomponentAtViewPoint(const QPointF &point)
{
    CMGraphComponent *hit = plotGroup_->subcomponentAtViewPoint(point);
    // The group is an inner detail, so a hit on it is reported as the area. A plot or null passes
    // through unchanged.
    if (hit == plotGroup_.get())
        return this;
    return hit;
}

void CMPlotArea::setPlotCursorForViewPoint(const QPointF &point) { plotGroup_->setPlotCursorForViewPoint(point); }

void CMPlotArea::drawPlotCursorInContext(kit::GraphicsContext &context)
{
    plotGroup_->drawPlotCursorInContext(context);
}

QRectF CMPlotArea::rectForPlotCursor() { return plotGroup_->rectForPlotCursor(); }

CMPlotRange CMPlotArea::plotRangeForDimension(unsigned dimension, const CMPlotSpace *plotSpace) const
{
    CMPlotRange result = CMZeroPlotRange;
    // Spaces are compared by identity, not by content. If no plot matches, the zero range is
    // returned.
    for (const kit::Ref<CMPlot> &plot : plotGroup_->plots())
        if (plot->plotSpace().get() == plotSpace)
            result = CMPlotRangeUnion(result, plot->plotRangeForDimension(dimension));
    return result;
}

CMPlotRange CMPlotArea::plotRangeForDimensionFittingPlotSpace(unsigned dimension, const CMPlotSpace *plotSpace) const
{
    CMPlotRange result = CMZeroPlotRange;
    for (const kit::Ref<CMPlot> &plot : plotGroup_->plots())
        if (plot->plotSpace().get() == plotSpace)
            result = CMPlotRangeUnion(result, plot->plotRangeInCurrentPlotSpaceForDimension(dimension));
    return result;
}
