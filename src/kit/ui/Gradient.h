#pragma once

// A colour gradient: colours at locations from 0 to 1, interpolated component by
// component (red, green, blue and alpha, not premultiplied) between neighbouring
// stops. Two stops may share a location: that is a hard step.

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QVector>

#include <utility>

class QLinearGradient;

namespace kit {

class Gradient
{
public:
    struct Stop
    {
        double location = 0.0;
        QColor color;
        bool operator==(const Stop &) const = default;
    };

    Gradient() = default;
    // Two stops: start at 0, end at 1.
    Gradient(const QColor &start, const QColor &end);
    // Stops in the order given; locations are limited to [0, 1] and must not
    // decrease (a stop before its predecessor is moved up to it).
    explicit Gradient(const QVector<Stop> &stops);

    const QVector<Stop> &stops() const { return stops_; }
    bool isValid() const { return !stops_.isEmpty(); }

    // The colour at location t (limited to [0, 1]).
    QColor colorAt(double t) const;

    // A Qt gradient over the axis with the same colours.
    QLinearGradient linearGradient(const QPointF &start, const QPointF &end) const;

    bool operator==(const Gradient &) const = default;

    // The axis of a gradient drawn across `rect` at `degrees`: through the centre,
    // as long as the rectangle's extent along the angle, so the start colour
    // touches one far corner and the end colour the opposite one. 0 degrees runs
    // from the left edge to the right edge at minY, 90 degrees from the minimum-y
    // edge to the maximum-y edge at minX.
    static std::pair<QPointF, QPointF> axisForAngle(const QRectF &rect, double degrees);

private:
    QVector<Stop> stops_;
};

} // namespace kit
