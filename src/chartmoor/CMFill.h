#pragma once

// Fills of the plotting kit: each fills a rectangle or the context's current
// path. The base fill draws nothing; a colour fill paints one colour; a gradient
// fill holds a gradient and draws nothing; an axial gradient fill draws its
// gradient along an angle (degrees) across the rectangle or the path's bounding
// box, clipped to the rectangle or the path. Fills are shared by reference.

#include "kit/Object.h"
#include "kit/ui/Gradient.h"

#include <QColor>
#include <QRectF>

namespace kit {
class GraphicsContext;
}

class CMFill : public kit::Object
{
public:
    CMFill() = default;

    virtual void fillRect(const QRectF &rect, kit::GraphicsContext &context) const;
    // Fills the context's current path, which the fill ends (whatever it draws).
    virtual void fillPathInContext(kit::GraphicsContext &context) const;
};

class CMColorFill : public CMFill
{
public:
    explicit CMColorFill(const QColor &color) : color_(color) { }

    static kit::Ref<CMColorFill> colorFillWithColor(const QColor &color);

    QColor color() const { return color_; }
    void setColor(const QColor &color) { color_ = color; }

    void fillRect(const QRectF &rect, kit::GraphicsContext &context) const override;
    void fillPathInContext(kit::GraphicsContext &context) const override;

private:
    QColor color_;
};

class CMGradientFill : public CMFill
{
public:
    explicit CMGradientFill(const kit::Gradient &gradient) : gradient_(gradient) { }

    static kit::Ref<CMGradientFill> gradientFillWithGradient(const kit::Gradient &gradient);
    // A two-stop gradient from start (0) to end (1).
    static kit::Ref<CMGradientFill> gradientFillWithStartColor(const QColor &start, const QColor &end);

    const kit::Gradient &gradient() const { return gradient_; }

private:
    kit::Gradient gradient_;
};

class CMAxialGradientFill : public CMGradientFill
{
public:
    CMAxialGradientFill(const kit::Gradient &gradient, float angle) : CMGradientFill(gradient), angle_(angle) { }

    static kit::Ref<CMAxialGradientFill> axialGradientFillWithGradient(const kit::Gradient &gradient, float angle);
    static kit::Ref<CMAxialGradientFill> gradientFillWithGradient(const kit::Gradient &gradient);
    // An axial fill at angle 0: the start colour at the left edge, the end colour
    // at the right edge.
    static kit::Ref<CMAxialGradientFill> gradientFillWithStartColor(const QColor &start, const QColor &end);

    float angle() const { return angle_; }
    void setAngle(float angle) { angle_ = angle; }

    void fillRect(const QRectF &rect, kit::GraphicsContext &context) const override;
    void fillPathInContext(kit::GraphicsContext &context) const override;

private:
    float angle_ = 0.0f;
};
