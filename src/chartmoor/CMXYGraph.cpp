/*
 * Assembles a graph from one plot space and two axes that share it, then keeps them in step. The
 * axes are both graph components and separate references, so replacing the bottom one has to
 * update both. Layout passes the plot area's frame on to the axes, and the scaling calls go to
 * each plot space in turn.
 */
#include "CMXYGraph.h"

#include "CMDateAxis.h"
#include "CMPlotScale.h"
#include "CMPlotSpace.h"
#include "CMTextStyle.h"
#include "CMYAxis.h"

#include "kit/ui/Fonts.h"

CMXYGraph::CMXYGraph()
{
    kit::Ref<CMXYPlotSpace> space = CMXYPlotSpace::plotSpace();
    space->setYScale(CMPlotScale::plotScaleWithType(0));
    addPlotSpace(space);
    const kit::Ref<CMTextStyle> textStyle = CMTextStyle::textStyleWithFont(kit::systemFont(9), QColor(Qt::black));

    rightAxis_ = kit::make<CMYAxis>();
    rightAxis_->setAlignment(0);
    rightAxis_->setPlotSpace(space);
    rightAxis_->setLabelTextStyle(textStyle);
    rightAxis_->setPlacement(CMPlacementRight);
    // The date axis is also inserted at index 0 further down, which pushes this one to index 1.
    insertGraphComponent(rightAxis_, 0);

    kit::Ref<CMDateAxis> dateAxis = kit::make<CMDateAxis>();
    dateAxis->setAlignment(0);
    dateAxis->setPlotSpace(space);
    dateAxis->setLabelTextStyle(textStyle);
    dateAxis->setPlacement(CMPlacementBottom);
    bottomAxis_ = dateAxis;
    insertGraphComponent(bottomAxis_, 0);
}

CMXYGraph::~CMXYGraph() = default;

kit::Ref<CMXYGraph> CMXYGraph::graph() { return kit::make<CMXYGraph>(); }

void CMXYGraph::setRightAxis(kit::Ref<CMYAxis> axis) { rightAxis_ = std::move(axis); }

void CMXYGraph::setBottomAxis(kit::Ref<CMXAxis> axis)
{
    // Without this return, setting the current axis again would remove and reinsert it and reset
    // its alignment and placement.
    if (axis == bottomAxis_)
        return;
    if (bottomAxis_)
        removeGraphComponent(bottomAxis_.get());
    if (axis) {
        insertGraphComponent(axis, 0);
        axis->setAlignment(0);
        axis->setPlacement(CMPlacementBottom);
    }
    // Assigned last, because the old reference is needed for the removal above and the move
    // empties the parameter.
    bottomAxis_ = std::move(axis);
}

void CMXYGraph::layoutSubcomponents()
{
    CMGraph::layoutSubcomponents();
    // Read after the base layout, so the axes get the frame that it left.
    const QRectF plotFrame = plotArea() ? plotArea()->frame() : CMRectNull();
    if (rightAxis_)
        rightAxis_->setPlotRect(plotFrame);
    if (bottomAxis_)
        bottomAxis_->setPlotRect(plotFrame);
}

std::vector<kit::Ref<CMAxis>> CMXYGraph::baseAxes() const
{
    if (!bottomAxis_)
        return {};
    return {bottomAxis_};
}

void CMXYGraph::scaleToFit()
{
    if (!plotArea())
        return;
    // The loop runs over a copy of the list, whose references keep the spaces alive even if
    // scaling changes the graph's own list.
    for (const kit::Ref<CMPlotSpace> &space : std::vector<kit::Ref<CMPlotSpace>>(plotSpaces()))
        space->scaleToPlotArea(*plotArea());
}

void CMXYGraph::scaleToFitDimension(unsigned dimension)
{
    if (!plotArea())
        return;
    for (const kit::Ref<CMPlotSpace> &space : std::vector<kit::Ref<CMPlotSpace>>(plotSpaces()))
        space->scaleToFitDimension(dimension, *plotArea());
}
