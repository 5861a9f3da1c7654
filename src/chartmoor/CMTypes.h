#pragma once

// The plain values of the plotting kit: plot ranges and plot points (doubles, in
// the data's own coordinates), dimension indexes (0 is x, 1 is y), the placement
// bits of a component's bands, and rectangle helpers with the null rectangle of
// the platform's 2D graphics (Qt's QRectF has no such value).
//
// Geometry is in the hosting view's coordinates with y growing upwards.

#include <QPointF>
#include <QRectF>

#include <cmath>

// A plot range covers location to location + length.
struct CMPlotRange
{
    double location = 0.0;
    double length = 0.0;

    bool operator==(const CMPlotRange &) const = default;
};

inline constexpr CMPlotRange CMZeroPlotRange{0.0, 0.0};

// A range that shows a flat series at `value`: `fraction` of the value to either side, so the value
// sits in the middle (one unit to either side at 0).
inline CMPlotRange CMPlotRangeAroundValue(double value, double fraction)
{
    const double half = value == 0.0 ? 1.0 : std::abs(value) * fraction;
    return CMPlotRange{value - half, 2.0 * half};
}

// One record's values: x (field 0) and y (field 1).
struct CMPlotPoint
{
    double x = 0.0;
    double y = 0.0;

    double operator[](unsigned dimension) const { return dimension == 0 ? x : y; }
    bool operator==(const CMPlotPoint &) const = default;
};

inline constexpr unsigned CMDimensionX = 0;
inline constexpr unsigned CMDimensionY = 1;

enum CMPlacement : unsigned {
    CMPlacementTop = 1,
    CMPlacementBottom = 2,
    CMPlacementLeft = 4,
    CMPlacementRight = 8,
    CMPlacementCenter = 16,
    CMPlacementAll = 31,
};

// The null rectangle: the answer of a union of nothing. Its origin is infinite;
// it is never handed to a painter.
QRectF CMRectNull();
bool CMRectIsNull(const QRectF &rect);
// Finite origin and size.
bool CMRectIsFinite(const QRectF &rect);
// The bounding rectangle of both, the null rectangle taking no part. A rectangle
// of zero width or height is not null: it widens the union to its position.
QRectF CMRectUnion(const QRectF &a, const QRectF &b);
// Minimum edges inside, maximum edges outside.
bool CMRectContainsPoint(const QRectF &rect, const QPointF &point);

inline bool CMPointIsFinite(const QPointF &point) { return std::isfinite(point.x()) && std::isfinite(point.y()); }
