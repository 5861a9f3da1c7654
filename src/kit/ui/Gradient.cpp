#include "Gradient.h"

#include <QLinearGradient>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kit {

Gradient::Gradient(const QColor &start, const QColor &end) : stops_{{0.0, start}, {1.0, end}} { }

Gradient::Gradient(const QVector<Stop> &stops)
{
    stops_.reserve(stops.size());
    double previous = 0.0;
    for (const Stop &stop : stops) {
        double location = std::isfinite(stop.location) ? std::clamp(stop.location, 0.0, 1.0) : 0.0;
        location = std::max(location, previous);
        stops_.push_back({location, stop.color});
        previous = location;
    }
}

static double component(const QColor &color, int index)
{
    switch (index) {
    case 0:
        return color.redF();
    case 1:
        return color.greenF();
    case 2:
        return color.blueF();
    default:
        return color.alphaF();
    }
}

QColor Gradient::colorAt(double t) const
{
    if (stops_.isEmpty())
        return QColor();
    if (!std::isfinite(t))
        t = 0.0;
    t = std::clamp(t, 0.0, 1.0);
    if (t <= stops_.front().location)
        return stops_.front().color;
    if (t >= stops_.back().location)
        return stops_.back().color;
    // The last stop at or before t; with two stops at one location the later one
    // holds from there on.
    int i = 0;
    while (i + 1 < stops_.size() && stops_[i + 1].location <= t)
        ++i;
    const Stop &a = stops_[i];
    const Stop &b = stops_[i + 1];
    const double span = b.location - a.location;
    const double f = span > 0 ? (t - a.location) / span : 1.0;
    double c[4];
    for (int k = 0; k < 4; ++k) {
        const double from = component(a.color, k);
        c[k] = from + f * (component(b.color, k) - from);
    }
    return QColor::fromRgbF(float(c[0]), float(c[1]), float(c[2]), float(c[3]));
}

QLinearGradient Gradient::linearGradient(const QPointF &start, const QPointF &end) const
{
    QLinearGradient gradient(start, end);
    gradient.setInterpolationMode(QGradient::ComponentInterpolation);
    gradient.setSpread(QGradient::PadSpread);
    // The raster engine wants strictly increasing locations; stops that share a
    // location (a hard step) are moved apart by a distance far below one entry
    // of its colour table, keeping their order.
    constexpr double kApart = 1e-6;
    QGradientStops qtStops;
    qtStops.reserve(stops_.size());
    double previous = -1.0;
    for (const Stop &stop : stops_) {
        double location = stop.location;
        if (location <= previous)
            location = previous + kApart;
        qtStops.push_back({location, stop.color});
        previous = location;
    }
    // A step at the very end may have been pushed past 1: walk back and keep
    // every location at most 1 and below its successor.
    double next = 1.0 + kApart;
    for (auto it = qtStops.rbegin(); it != qtStops.rend(); ++it) {
        if (it->first >= next)
            it->first = next - kApart;
        next = it->first;
    }
    if (qtStops.size() == 1)
        qtStops.push_back({1.0, qtStops.front().second});
    gradient.setStops(qtStops);
    return gradient;
}

std::pair<QPointF, QPointF> Gradient::axisForAngle(const QRectF &rect, double degrees)
{
    if (degrees == 0.0)
        return {QPointF(rect.left(), rect.top()), QPointF(rect.right(), rect.top())};
    if (degrees == 90.0)
        return {QPointF(rect.left(), rect.top()), QPointF(rect.left(), rect.bottom())};
    const double a = degrees * std::numbers::pi / 180.0;
    const double w = rect.width();
    const double h = rect.height();
    double dx = 0.0;
    double dy = 0.0;
    if (std::abs(std::tan(a)) <= 1.0) {
        const double length = w / std::abs(std::cos(a)) + (h - w * std::abs(std::tan(a))) * std::abs(std::sin(a));
        dx = length * std::cos(a) / 2.0;
        dy = length * std::sin(a) / 2.0;
    } else {
        const double b = a - std::numbers::pi / 2.0;
        const double length = h / std::abs(std::cos(b)) + (w - h * std::abs(std::tan(b))) * std::abs(std::sin(b));
        dx = -length * std::sin(b) / 2.0;
        dy = length * std::cos(b) / 2.0;
    }
    const QPointF centre = rect.center();
    return {QPointF(centre.x() - dx, centre.y() - dy), QPointF(centre.x() + dx, centre.y() + dy)};
}

} // namespace kit
