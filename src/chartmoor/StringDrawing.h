#pragma once

// Drawing text into the kit's drawing context with a text style, placed by a
// point and two alignments.
//
// Horizontal alignment: 0 the text starts at the point's x; 1 it ends there,
// but never starts below x = 0; 2 it is centred on the point's x, but never
// starts left of the rectangle's left edge. Vertical alignment: 0 the text's top
// edge is at the point; 1 its bottom edge is; 2 the point's y is lowered by half
// the font's point size. Other values behave as 0 horizontally and 1
// vertically. The position is then snapped to device pixels.

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

namespace kit {
class GraphicsContext;
}
class CMTextStyle;

// The text with its lower-left corner at the point; no style (or a style
// without a font) draws in the default text font and colour.
void CMDrawString(kit::GraphicsContext &context, const QString &text, const QPointF &point, const CMTextStyle *style);
void CMDrawString(kit::GraphicsContext &context, const QString &text, const QPointF &point, const QRectF &rect,
                  unsigned horizontalAlignment, unsigned verticalAlignment, const CMTextStyle *style);
// The lower-left corner CMDrawString would draw at, before snapping.
QPointF CMStringOrigin(const QString &text, const QPointF &point, const QRectF &rect, unsigned horizontalAlignment,
                       unsigned verticalAlignment, const CMTextStyle *style);
QSizeF CMStringSizeWithStyle(const QString &text, const CMTextStyle *style);
