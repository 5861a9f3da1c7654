#pragma once

// Path geometry in a user space where angles run from +x towards +y (counter-
// clockwise when y grows upwards), and a path object that carries its own line
// style, like the platform's Bézier path.

#include "GraphicsTypes.h"

#include <QPainterPath>
#include <QPointF>
#include <QRectF>

namespace kit {

class GraphicsContext;

// Appends a circular arc to `path`: a line from the current point to the arc's
// start (a move when the path is empty), then the arc from `startAngle` to
// `endAngle` (radians) around `center`, counter-clockwise (increasing angles)
// unless `clockwise`. Angles that differ by a full turn or more give a full circle.
void appendArc(QPainterPath &path, const QPointF &center, double radius, double startAngle, double endAngle,
               bool clockwise);

// Appends a tangent arc: from the current point p0, the arc of `radius` that
// touches the line p0→p1 and the line p1→p2, preceded by a line from p0 to the
// first tangent point. When the three points lie on one line or the radius is
// not positive, a line to p1. Answers false (and adds nothing) when the path has
// no current point.
bool appendArcToPoint(QPainterPath &path, const QPointF &p1, const QPointF &p2, double radius);

// Appends the elements of `source` mapped through `transform`; when
// `connect` is set and `path` has a current point, the first move of `source`
// becomes a line.
void appendMappedPath(QPainterPath &path, const QPainterPath &source, const QTransform &transform, bool connect);

class BezierPath
{
public:
    BezierPath() = default;
    explicit BezierPath(const QPainterPath &path) : path_(path) { }

    static BezierPath rect(const QRectF &rect);
    static BezierPath ovalInRect(const QRectF &rect);
    // The platform's rounded rectangle: radii limited to half the width and half
    // the height; a radius of 0 gives the plain rectangle.
    static BezierPath roundedRect(const QRectF &rect, double xRadius, double yRadius);

    void moveTo(const QPointF &point);
    void lineTo(const QPointF &point);
    void curveTo(const QPointF &end, const QPointF &control1, const QPointF &control2);
    void closePath();
    void appendRect(const QRectF &rect);
    void appendOvalInRect(const QRectF &rect);
    // Angles in degrees, counter-clockwise unless `clockwise`.
    void appendArc(const QPointF &center, double radius, double startDegrees, double endDegrees,
                   bool clockwise = false);
    void appendArcFromPoint(const QPointF &p1, const QPointF &p2, double radius);
    void appendPath(const BezierPath &other);
    void removeAllPoints();

    bool isEmpty() const { return path_.elementCount() == 0; }
    QPointF currentPoint() const { return path_.currentPosition(); }
    QRectF bounds() const { return path_.boundingRect(); }
    QRectF controlPointBounds() const { return path_.controlPointRect(); }
    bool containsPoint(const QPointF &point) const;

    const QPainterPath &path() const { return path_; }

    const StrokeStyle &strokeStyle() const { return style_; }
    void setStrokeStyle(const StrokeStyle &style) { style_ = style; }
    double lineWidth() const { return style_.width; }
    void setLineWidth(double width) { style_.width = width; }
    LineCap lineCap() const { return style_.cap; }
    void setLineCap(LineCap cap) { style_.cap = cap; }
    LineJoin lineJoin() const { return style_.join; }
    void setLineJoin(LineJoin join) { style_.join = join; }
    double miterLimit() const { return style_.miterLimit; }
    void setMiterLimit(double limit) { style_.miterLimit = limit; }
    const LineDash &lineDash() const { return style_.dash; }
    void setLineDash(const LineDash &dash) { style_.dash = dash; }
    FillRule windingRule() const { return windingRule_; }
    void setWindingRule(FillRule rule) { windingRule_ = rule; }

    // Paint with the context's current fill or stroke colour; the stroke uses this
    // path's line style. Neither changes the context's own path or line style.
    void fill(GraphicsContext &context) const;
    void stroke(GraphicsContext &context) const;
    // Intersects the context's clip with this path.
    void addClip(GraphicsContext &context) const;

private:
    QPainterPath path_;
    StrokeStyle style_;
    FillRule windingRule_ = FillRule::Winding;
};

} // namespace kit
