#pragma once

// A line through the records' points, with an optional fill down to the frame's
// bottom and optional symbols at the points. Line and symbols cast one shadow
// together (through a transparency layer); the fill casts none. The line as
// last drawn is kept for hit testing.

#include "CMXYPlot.h"

#include <QPainterPath>

class CMFill;
class CMLineStyle;
class CMShadow;

class CMScatterPlot : public CMXYPlot
{
public:
    CMScatterPlot();
    ~CMScatterPlot() override;

    static kit::Ref<CMScatterPlot> scatterPlot();

    const kit::Ref<CMLineStyle> &lineStyle() const { return lineStyle_; }
    void setLineStyle(kit::Ref<CMLineStyle> style);
    const kit::Ref<CMFill> &fill() const { return fill_; }
    void setFill(kit::Ref<CMFill> fill);
    const kit::Ref<CMPlotSymbol> &plotSymbol() const { return plotSymbol_; }
    void setPlotSymbol(kit::Ref<CMPlotSymbol> symbol);
    const kit::Ref<CMShadow> &shadow() const { return shadow_; }
    void setShadow(kit::Ref<CMShadow> shadow);
    // The line as last drawn (empty before the first draw).
    const QPainterPath &linePath() const { return linePath_; }

    void drawInContext(kit::GraphicsContext &context) override;
    // Whether the line as last drawn touches the 2 × 2 square whose lower-left
    // corner is the point.
    bool hitTestForViewPoint(const QPointF &point) override;
    void drawLegendSymbolInRect(const QRectF &rect, kit::GraphicsContext &context) override;

private:
    kit::Ref<CMLineStyle> lineStyle_;
    kit::Ref<CMFill> fill_;
    kit::Ref<CMPlotSymbol> plotSymbol_;
    kit::Ref<CMShadow> shadow_;
    QPainterPath linePath_;
};
