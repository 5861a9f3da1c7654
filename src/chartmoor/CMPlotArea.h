#pragma once

// The rectangle where a graph's plots are drawn. It holds the plot group and
// clips every plot to its frame; it also unites the plots' data ranges for
// scale-to-fit.

#include "CMBorderedGraphComponent.h"
#include "CMPlotGroup.h"

class CMPlotSpace;

class CMPlotArea : public CMBorderedGraphComponent
{
public:
    CMPlotArea();
    ~CMPlotArea() override;

    CMPlotGroup &plotGroup() const { return *plotGroup_; }
    const std::vector<kit::Ref<CMPlot>> &plots() const { return plotGroup_->plots(); }
    void addPlot(kit::Ref<CMPlot> plot);
    void removePlot(CMPlot *plot);
    void reloadData();

    // Its own frame, then the plot group's (which lays out the plots).
    void setFrame(const QRectF &frame) override;
    // Background and border, then the plots clipped to the frame.
    void drawInContext(kit::GraphicsContext &context) override;
    // The plot hit, else the plot area itself (null outside its frame).
    CMGraphComponent *subcomponentAtViewPoint(const QPointF &point) override;
    void setPlotCursorForViewPoint(const QPointF &point) override;
    void drawPlotCursorInContext(kit::GraphicsContext &context) override;
    QRectF rectForPlotCursor() override;

    // The union of the data ranges of the plots in that very plot space.
    CMPlotRange plotRangeForDimension(unsigned dimension, const CMPlotSpace *plotSpace) const;
    // The same over the plots' ranges restricted to what the space shows in the
    // other dimension (what scale-to-fit of one dimension uses).
    CMPlotRange plotRangeForDimensionFittingPlotSpace(unsigned dimension, const CMPlotSpace *plotSpace) const;

private:
    kit::Ref<CMPlotGroup> plotGroup_;
};

// The plot area's union of two ranges: a zero-length result takes the other
// range; a zero-length other range is skipped; otherwise the covering range.
// Ranges that are not finite are skipped.
CMPlotRange CMPlotRangeUnion(const CMPlotRange &result, const CMPlotRange &range);
