/*
 * Rectangle helpers built around a null rectangle marked by its infinite origin, which lets a
 * union start from nothing.
 */
#include "CMTypes.h"

#include <algorithm>
#include <limits>

QRectF CMRectNull()
{
    const double inf = std::numeric_limits<double>::infinity();
    return QRectF(inf, inf, 0.0, 0.0);
}

bool CMRectIsNull(const QRectF &rect) { return std::isinf(rect.x()) || std::isinf(rect.y()); }

bool CMRectIsFinite(const QRectF &rect)
{
    return std::isfinite(rect.x()) && std::isfinite(rect.y()) && std::isfinite(rect.width()) &&
        std::isfinite(rect.height());
}

QRectF CMRectUnion(const QRectF &a, const QRectF &b)
{
    if (CMRectIsNull(a))
        return CMRectIsNull(b) ? CMRectNull() : b.normalized();
    if (CMRectIsNull(b))
        return a.normalized();
    // Normalizing first makes negative sizes count by the area they cover. A union of (0, 0, 10,
    // 10) with the empty (20, 5, 0, 0) gives (0, 0, 20, 10).
    const QRectF na = a.normalized();
    const QRectF nb = b.normalized();
    const double minX = std::min(na.left(), nb.left());
    const double minY = std::min(na.top(), nb.top());
    const double maxX = std::max(na.right(), nb.right());
    const double maxY = std::max(na.bottom(), nb.bottom());
    return QRectF(minX, minY, maxX - minX, maxY - minY);
}

bool CMRectContainsPoint(const QRectF &rect, const QPointF &point)
{
    if (CMRectIsNull(rect))
        return false;
    const QRectF r = rect.normalized();
    // Half-open edges put a point on the border shared by two adjoining rectangles in just one of
    // them.
    return point.x() >= r.left() && point.x() < r.right() && point.y() >= r.top() && point.y() < r.bottom();
}
