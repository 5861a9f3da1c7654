/*
 * Builds a rounded rectangle from four quarter arcs.
 */
#include "BezierPathExtensions.h"

#include <algorithm>

kit::BezierPath bezierPathWithRoundedRectInRect(const QRectF &rect, double radius)
{
    const QRectF r = rect.normalized();
    // A 100 by 20 rectangle with radius 30 gets radius 10, so opposite arcs cannot overlap.
    radius = std::min(radius, std::min(r.width(), r.height()) / 2.0);
    // The corners of this inset rectangle are the centres of the arcs.
    const QRectF inner = r.adjusted(radius, radius, -radius, -radius);
    kit::BezierPath path;
    path.appendArc(QPointF(inner.left(), inner.top()), radius, 180.0, 270.0);
    path.appendArc(QPointF(inner.right(), inner.top()), radius, 270.0, 360.0);
    path.appendArc(QPointF(inner.right(), inner.bottom()), radius, 0.0, 90.0);
    path.appendArc(QPointF(inner.left(), inner.bottom()), radius, 90.0, 180.0);
    path.closePath();
    return path;
}
