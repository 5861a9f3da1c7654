#pragma once

// A two-colour axial gradient: the colour at t is start + t × (end − start),
// component by component (red, green, blue, alpha).

#include <QColor>
#include <QPointF>
#include <QRectF>

#include <array>

namespace kit {
class GraphicsContext;
}

class RVLinearGradient
{
public:
    using Components = std::array<float, 4>; // red, green, blue, alpha in [0, 1]

    enum Orientation { Horizontal = 0, Vertical = 1 };

    static RVLinearGradient gradientWithStartColor(const QColor &start, const QColor &end);
    static RVLinearGradient gradientWithColor(const QColor &color);
    static RVLinearGradient gradientWithStartComponents(const Components &start, const Components &end);

    // initWithStartComponents:endComponents:
    RVLinearGradient(const Components &start, const Components &end);
    // initWithStartColor:endColor: (both colours taken as RGB)
    RVLinearGradient(const QColor &start, const QColor &end);
    // initWithColor: a pair derived from one colour: a little lighter and less
    // saturated at the start, darker and more saturated at the end.
    explicit RVLinearGradient(const QColor &color);

    // Eight floats: the start components, then end − start for each.
    const std::array<float, 8> &table() const { return table_; }
    QColor startColor() const { return colorAt(0.0); }
    QColor endColor() const { return colorAt(1.0); }
    QColor colorAt(double t) const;

    // Fills the context's current clip with the shading from `start` (t = 0) to
    // `end` (t = 1), not extended beyond either end.
    void fillClipWithStartPoint(kit::GraphicsContext &context, const QPointF &start, const QPointF &end) const;
    // Clipped to the rectangle, from its minimum-x edge to its maximum-x edge
    // (horizontal) or from its minimum-y edge to its maximum-y edge (vertical).
    void fillRect(kit::GraphicsContext &context, const QRectF &rect, Orientation orientation) const;
    void fillRect(kit::GraphicsContext &context, const QRectF &rect) const;

private:
    std::array<float, 8> table_{};
};
