#pragma once

// Small drawing helpers of the plotting kit: path hit testing, colours, device
// pixel alignment and stroking with a line style.

#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>

namespace kit {
class GraphicsContext;
}
class CMLineStyle;

// Whether the path, stroked with that width (at least 3), touches the
// rectangle. Pure geometry: safe on any thread.
bool CMPathIntersectsRect(const QPainterPath &path, const QRectF &rect, float lineWidth);

QColor CMCreateColorWithRGBComponents(float red, float green, float blue, float alpha);
// A grey: red, green and blue all `white`.
QColor CMColorWithWhite(float white, float alpha);

// The rectangle in device space with its origin coordinates rounded (halves
// away from zero) plus 0.5 and its size rounded, back in user space.
QRectF CMAlignRectToDeviceSpace(const kit::GraphicsContext &context, const QRectF &rect);
// The point in device space rounded plus 0.5, back in user space.
QPointF CMAlignPointToDeviceSpace(const kit::GraphicsContext &context, const QPointF &point);

// Applies the style and strokes the path (added to the context's current path);
// nothing at all with no style.
void CMStrokePathWithLineStyle(kit::GraphicsContext &context, const QPainterPath &path, const CMLineStyle *style);
