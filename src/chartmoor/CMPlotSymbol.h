#pragma once

// A marker drawn at a point: a path with its lower-left corner at the origin,
// filled and outlined, optionally with a shadow. Also the shape of the plot
// cursor.

#include "kit/Object.h"

#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace kit {
class GraphicsContext;
}
class CMFill;
class CMLineStyle;
class CMShadow;

class CMPlotSymbol : public kit::Object
{
public:
    CMPlotSymbol();
    ~CMPlotSymbol() override;

    static kit::Ref<CMPlotSymbol> rectWithSize(const QSizeF &size);
    static kit::Ref<CMPlotSymbol> plusWithSize(const QSizeF &size);
    static kit::Ref<CMPlotSymbol> crossWithSize(const QSizeF &size);
    static kit::Ref<CMPlotSymbol> diamondWithSize(const QSizeF &size);
    static kit::Ref<CMPlotSymbol> triangleWithSize(const QSizeF &size);
    static kit::Ref<CMPlotSymbol> ellipseWithSize(const QSizeF &size);

    const kit::Ref<CMLineStyle> &lineStyle() const { return lineStyle_; }
    void setLineStyle(kit::Ref<CMLineStyle> style);
    const kit::Ref<CMFill> &fill() const { return fill_; }
    void setFill(kit::Ref<CMFill> fill);
    const kit::Ref<CMShadow> &shadow() const { return shadow_; }
    void setShadow(kit::Ref<CMShadow> shadow);
    const QPainterPath &symbolPath() const { return symbolPath_; }
    void setSymbolPath(const QPainterPath &path) { symbolPath_ = path; }

    // The path's bounding box centred on the point: filled, then outlined.
    void drawAtPoint(const QPointF &point, kit::GraphicsContext &context) const;
    // Where drawAtPoint paints: the path's box centred on the point, grown by
    // half the line width, and by the shadow's blur on every side and its offset
    // in the offset's direction.
    QRectF boundingRectAtPoint(const QPointF &point) const;

private:
    kit::Ref<CMLineStyle> lineStyle_;
    kit::Ref<CMFill> fill_;
    kit::Ref<CMShadow> shadow_;
    QPainterPath symbolPath_;
};
