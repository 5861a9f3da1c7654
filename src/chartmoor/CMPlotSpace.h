#pragma once

// A plot space maps between plot coordinates and view points inside a
// rectangle (normally the plot area's frame). The XY plot space holds one plot
// scale per dimension, both linear at first.

#include "CMTypes.h"

#include "kit/Object.h"

class CMPlotArea;
class CMPlotScale;

class CMPlotSpace : public kit::Object
{
public:
    CMPlotSpace();
    ~CMPlotSpace() override;

    virtual void scaleToFitDimension(unsigned dimension, CMPlotArea &plotArea);
    virtual void scaleToPlotArea(CMPlotArea &plotArea);
    virtual void getPlotPoint(CMPlotPoint *plotPoint, const QPointF &viewPoint, const QRectF &rect) const;
    virtual QPointF viewPointInRect(const QRectF &rect, const CMPlotPoint &plotPoint) const;
    virtual CMPlotRange plotRangeForDimension(unsigned dimension) const;
};

class CMXYPlotSpace : public CMPlotSpace
{
public:
    CMXYPlotSpace();
    ~CMXYPlotSpace() override;

    static kit::Ref<CMXYPlotSpace> plotSpace();

    const kit::Ref<CMPlotScale> &xScale() const { return xScale_; }
    void setXScale(kit::Ref<CMPlotScale> scale);
    const kit::Ref<CMPlotScale> &yScale() const { return yScale_; }
    void setYScale(kit::Ref<CMPlotScale> scale);
    // The x scale for 0, the y scale for 1, null otherwise.
    CMPlotScale *plotScaleForDimension(unsigned dimension) const;

    // The union of the data ranges of this space's plots, x then y.
    void scaleToPlotArea(CMPlotArea &plotArea) override;
    // That dimension's range from the plots' data restricted to what the space
    // shows in the other dimension.
    void scaleToFitDimension(unsigned dimension, CMPlotArea &plotArea) override;
    void getPlotPoint(CMPlotPoint *plotPoint, const QPointF &viewPoint, const QRectF &rect) const override;
    QPointF viewPointInRect(const QRectF &rect, const CMPlotPoint &plotPoint) const override;
    // The scale's range; the zero range for a dimension other than 0 and 1.
    CMPlotRange plotRangeForDimension(unsigned dimension) const override;

private:
    kit::Ref<CMPlotScale> xScale_;
    kit::Ref<CMPlotScale> yScale_;
};
