/*
 * Builds path geometry on QPainterPath: arcs given by angles or tangents, mapped copies,
 * rectangles, ovals and rounded rectangles. Both arc functions work out a start angle and a signed
 * sweep, join the arc to the current point with a line, and leave the curve itself to
 * appendArcSegments(). The BezierPath methods are thin layers over these functions and the Qt
 * path, and hand the path with its fill rule or line style to a GraphicsContext for painting.
 */
#include "BezierPath.h"

#include "GraphicsContext.h"

#include <QTransform>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kit {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

QPointF onCircle(const QPointF &center, double radius, double angle)
{
    return QPointF(center.x() + radius * std::cos(angle), center.y() + radius * std::sin(angle));
}

// Cubic segments of at most a quarter turn each, from angle `from` over `sweep`.
void appendArcSegments(QPainterPath &path, const QPointF &center, double radius, double from, double sweep)
{
    // The 1e-9 absorbs rounding, so a sweep of a quarter turn stays one segment instead of
    // becoming two; 270 degrees gives three.
    const int segments = std::max(1, int(std::ceil(std::abs(sweep) / (std::numbers::pi / 2.0) - 1e-9)));
    const double step = sweep / segments;
    // Distance of the control points along the tangents, per unit of radius: about 0.5523 for 90
    // degrees. It takes the sign of the step, so a negative sweep needs no case of its own.
    const double k = 4.0 / 3.0 * std::tan(step / 4.0);
    double a = from;
    for (int i = 0; i < segments; ++i) {
        // The last segment ends at the full sweep, so rounding does not add up over the steps.
        const double b = (i + 1 == segments) ? from + sweep : a + step;
        const QPointF p0 = onCircle(center, radius, a);
        const QPointF p3 = onCircle(center, radius, b);
        const QPointF c1(p0.x() - k * radius * std::sin(a), p0.y() + k * radius * std::cos(a));
        const QPointF c2(p3.x() + k * radius * std::sin(b), p3.y() - k * radius * std::cos(b));
        path.cubicTo(c1, c2, p3);
        a = b;
    }
}

// Counts elements because QPainterPath::isEmpty() is also true for a lone move, which does give a
// current point.
bool hasCurrentPoint(const QPainterPath &path) { return path.elementCount() > 0; }

} // namespace

void appendArc(QPainterPath &path, const QPointF &center, double radius, double startAngle, double endAngle,
               bool clockwise)
{
    // NaN or infinite arguments leave the path untouched.
    if (!std::isfinite(startAngle) || !std::isfinite(endAngle) || !std::isfinite(radius))
        return;
    double sweep = endAngle - startAngle;
    if (!clockwise) {
        if (sweep >= kTwoPi)
            sweep = kTwoPi;
        else {
            // Brings the sweep into the range from 0 to a full turn: 0 to -90 degrees
            // counter-clockwise becomes 270, while a sweep of 450 was capped at 360 above.
            sweep = std::fmod(sweep, kTwoPi);
            if (sweep < 0)
                sweep += kTwoPi;
        }
    } else {
        if (sweep <= -kTwoPi)
            sweep = -kTwoPi;
        else {
            // The mirror case: 0 to 90 degrees clockwise becomes -270.
            sweep = std::fmod(sweep, kTwoPi);
            if (sweep > 0)
                sweep -= kTwoPi;
        }
    }
    const QPointF start = onCircle(center, radius, startAngle);
    if (hasCurrentPoint(path))
        path.lineTo(start);
    else
        path.moveTo(start);
    if (sweep != 0.0)
        appendArcSegments(path, center, radius, startAngle, sweep);
}

bool appendArcToPoint(QPainterPath &path, const QPointF &p1, const QPointF &p2, double radius)
{
    if (!hasCurrentPoint(path))
        return false;
    const QPointF p0 = path.currentPosition();
    const QPointF v1 = p0 - p1;
    const QPointF v2 = p2 - p1;
    const double l1 = std::hypot(v1.x(), v1.y());
    const double l2 = std::hypot(v2.x(), v2.y());
    const double cross = v1.x() * v2.y() - v1.y() * v2.x();
    // Written as !(radius > 0) so that NaN lands here too. The cross product is l1 * l2 times the
    // sine of the angle, so the test for a straight line does not depend on the lengths.
    if (!(radius > 0) || l1 == 0 || l2 == 0 || std::abs(cross) <= 1e-12 * l1 * l2) {
        path.lineTo(p1);
        return true;
    }
    const QPointF u1 = v1 / l1;
    const QPointF u2 = v2 / l2;
    // Rounding can push the cosine just past 1, for which acos gives NaN.
    const double cosTheta = std::clamp(u1.x() * u2.x() + u1.y() * u2.y(), -1.0, 1.0);
    const double theta = std::acos(cosTheta); // the angle at p1 between the two lines
    // Example: from (0, 0) with p1 (10, 0), p2 (10, 10) and radius 5, theta is 90 degrees, along
    // is 5, the tangent points are (5, 0) and (10, 5), and the centre is (5, 5).
    const double along = radius / std::tan(theta / 2.0);
    const QPointF t1 = p1 + u1 * along;
    const QPointF t2 = p1 + u2 * along;
    QPointF bisector = u1 + u2;
    bisector /= std::hypot(bisector.x(), bisector.y());
    const QPointF center = p1 + bisector * (radius / std::sin(theta / 2.0));
    const double a1 = std::atan2(t1.y() - center.y(), t1.x() - center.x());
    const double a2 = std::atan2(t2.y() - center.y(), t2.x() - center.x());
    double sweep = a2 - a1;
    // Takes the short way round, as a tangent arc turns by less than half a circle: from 170 to
    // -170 degrees the difference of -340 becomes 20.
    while (sweep > std::numbers::pi)
        sweep -= kTwoPi;
    while (sweep < -std::numbers::pi)
        sweep += kTwoPi;
    path.lineTo(t1);
    appendArcSegments(path, center, radius, a1, sweep);
    return true;
}

void appendMappedPath(QPainterPath &path, const QPainterPath &source, const QTransform &transform, bool connect)
{
    const int count = source.elementCount();
    for (int i = 0; i < count; ++i) {
        const QPainterPath::Element e = source.elementAt(i);
        const QPointF p = transform.map(QPointF(e.x, e.y));
        switch (e.type) {
        case QPainterPath::MoveToElement:
            if (i == 0 && connect && hasCurrentPoint(path))
                path.lineTo(p);
            else
                path.moveTo(p);
            break;
        case QPainterPath::LineToElement:
            path.lineTo(p);
            break;
        case QPainterPath::CurveToElement: {
            // Qt stores a cubic as three elements: e is the first control point, and the next two
            // are the second control point and the end.
            const QPainterPath::Element e1 = source.elementAt(i + 1);
            const QPainterPath::Element e2 = source.elementAt(i + 2);
            path.cubicTo(p, transform.map(QPointF(e1.x, e1.y)), transform.map(QPointF(e2.x, e2.y)));
            i += 2;
            break;
        }
        case QPainterPath::CurveToDataElement:
            break;
        }
    }
}

BezierPath BezierPath::rect(const QRectF &rect)
{
    BezierPath path;
    path.appendRect(rect);
    return path;
}

BezierPath BezierPath::ovalInRect(const QRectF &rect)
{
    BezierPath path;
    path.appendOvalInRect(rect);
    return path;
}

BezierPath BezierPath::roundedRect(const QRectF &rect, double xRadius, double yRadius)
{
    const QRectF r = rect.normalized();
    // normalized() keeps width and height from being negative, as clamp needs an upper limit no
    // lower than 0. A 20 by 10 rectangle with radii of 8 gets rx 8 and ry 5.
    const double rx = std::clamp(xRadius, 0.0, r.width() / 2.0);
    const double ry = std::clamp(yRadius, 0.0, r.height() / 2.0);
    if (!(rx > 0) || !(ry > 0))
        return BezierPath::rect(r);
    // Corners are quarter ellipses, drawn counter-clockwise from the minimum-y
    // edge (in a y-up space), as the platform draws them.
    constexpr double k = 0.5522847498307936; // 4/3 (sqrt(2) - 1)
    const double x0 = r.left(), x1 = r.right(), y0 = r.top(), y1 = r.bottom();
    BezierPath path;
    QPainterPath &p = path.path_;
    p.moveTo(x0 + rx, y0);
    p.lineTo(x1 - rx, y0);
    p.cubicTo(QPointF(x1 - rx + k * rx, y0), QPointF(x1, y0 + ry - k * ry), QPointF(x1, y0 + ry));
    p.lineTo(x1, y1 - ry);
    p.cubicTo(QPointF(x1, y1 - ry + k * ry), QPointF(x1 - rx + k * rx, y1), QPointF(x1 - rx, y1));
    p.lineTo(x0 + rx, y1);
    p.cubicTo(QPointF(x0 + rx - k * rx, y1), QPointF(x0, y1 - ry + k * ry), QPointF(x0, y1 - ry));
    p.lineTo(x0, y0 + ry);
    p.cubicTo(QPointF(x0, y0 + ry - k * ry), QPointF(x0 + rx - k * rx, y0), QPointF(x0 + rx, y0));
    p.closeSubpath();
    return path;
}

void BezierPath::moveTo(const QPointF &point) { path_.moveTo(point); }

void BezierPath::lineTo(const QPointF &point)
{
    if (!hasCurrentPoint(path_))
        path_.moveTo(point);
    else
        path_.lineTo(point);
}

void BezierPath::curveTo(const QPointF &end, const QPointF &control1, const QPointF &control2)
{
    if (!hasCurrentPoint(path_))
        path_.moveTo(end);
    path_.cubicTo(control1, control2, end);
}

void BezierPath::closePath() { path_.closeSubpath(); }

void BezierPath::appendRect(const QRectF &rect)
{
    // Counter-clockwise in a y-up space, starting at the origin corner.
    const QRectF r = rect.normalized();
    path_.moveTo(r.left(), r.top());
    path_.lineTo(r.right(), r.top());
    path_.lineTo(r.right(), r.bottom());
    path_.lineTo(r.left(), r.bottom());
    path_.closeSubpath();
}

void BezierPath::appendOvalInRect(const QRectF &rect) { path_.addEllipse(rect.normalized()); }

void BezierPath::appendArc(const QPointF &center, double radius, double startDegrees, double endDegrees, bool clockwise)
{
    kit::appendArc(path_, center, radius, startDegrees * std::numbers::pi / 180.0,
                   endDegrees * std::numbers::pi / 180.0, clockwise);
}

void BezierPath::appendArcFromPoint(const QPointF &p1, const QPointF &p2, double radius)
{
    // An empty path has no line to be tangent to, so it starts at p1.
    if (!appendArcToPoint(path_, p1, p2, radius))
        path_.moveTo(p1);
}

void BezierPath::appendPath(const BezierPath &other) { path_.addPath(other.path_); }

void BezierPath::removeAllPoints() { path_.clear(); }

bool BezierPath::containsPoint(const QPointF &point) const
{
    // Works on a copy: the rule lives in windingRule_, and setting it on path_ would change the
    // object in a const method.
    QPainterPath p = path_;
    p.setFillRule(windingRule_ == FillRule::EvenOdd ? Qt::OddEvenFill : Qt::WindingFill);
    return p.contains(point);
}

void BezierPath::fill(GraphicsContext &context) const { context.fillPath(path_, windingRule_); }

void BezierPath::stroke(GraphicsContext &context) const { context.strokePath(path_, style_); }

void BezierPath::addClip(GraphicsContext &context) const { context.clipToPath(path_, windingRule_); }

} // namespace kit
