#pragma once

// One bar per record, grown from the start of the plot space's visible range in
// the along dimension (y for vertical bars, orientation 0; x otherwise) to the
// record's value; the two corners at the far end are rounded. A bar plot is hit
// anywhere in its frame.

#include "CMXYPlot.h"

class CMFill;
class CMLineStyle;
class CMShadow;

class CMBarPlot : public CMXYPlot
{
public:
    CMBarPlot();
    ~CMBarPlot() override;

    static kit::Ref<CMBarPlot> barPlot();

    unsigned orientation() const { return orientation_; }
    void setOrientation(unsigned orientation) { orientation_ = orientation; }
    float width() const { return width_; }
    void setWidth(float width) { width_ = width; }
    float cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(float radius) { cornerRadius_ = radius; }
    float offset() const { return offset_; }
    void setOffset(float offset) { offset_ = offset; }
    const kit::Ref<CMFill> &fill() const { return fill_; }
    void setFill(kit::Ref<CMFill> fill);
    const kit::Ref<CMLineStyle> &lineStyle() const { return lineStyle_; }
    void setLineStyle(kit::Ref<CMLineStyle> style);
    const kit::Ref<CMShadow> &shadow() const { return shadow_; }
    void setShadow(kit::Ref<CMShadow> shadow);

    // The data source's fill (line style) for a record it answers for; the
    // plot's own otherwise.
    kit::Ref<CMFill> fillForRecordIndex(unsigned index);
    kit::Ref<CMLineStyle> lineStyleForRecordIndex(unsigned index);

    void drawInContext(kit::GraphicsContext &context) override;
    void drawLegendSymbolInRect(const QRectF &rect, kit::GraphicsContext &context) override;

    // The outline of one bar from base point `base`, `thickness` across and
    // `length` along (negative: the other way), the far corners rounded by the
    // smallest of the radius, the thickness and the length; points snapped to
    // device pixels.
    static QPainterPath barPath(const kit::GraphicsContext &context, const QPointF &base, unsigned orientation,
                                double thickness, double length, double cornerRadius);

private:
    void drawBar(kit::GraphicsContext &context, const QPointF &base, double thickness, double length,
                 double cornerRadius, const CMFill *fill, const CMLineStyle *lineStyle) const;

    unsigned orientation_ = 0;
    kit::Ref<CMFill> fill_;
    kit::Ref<CMLineStyle> lineStyle_;
    kit::Ref<CMShadow> shadow_;
    float width_ = 0.0f;
    float cornerRadius_ = 0.0f;
    float offset_ = 0.0f;
};
