/*
 * Puts two concrete fills behind the factory functions, so callers hold a pointer to the const
 * base and virtual dispatch picks the drawing. Each fill stores its own copy of the colour or
 * gradient and passes it to the context at every draw, for a rectangle or for a path.
 */
#include "RVFill.h"

#include "kit/ui/GraphicsContext.h"

namespace {

// One colour: set it and fill.
class RVColorFill final : public RVFill
{
public:
    explicit RVColorFill(const QColor &color) : color_(color) { }

    void drawInRect(kit::GraphicsContext &context, const QRectF &rect) const override
    {
        context.setFillColor(color_);
        context.fillRect(rect);
    }

    void drawInBezierPath(kit::GraphicsContext &context, const kit::BezierPath &path) const override
    {
        // The path fills with the context's current colour, so this must come first; the colour
        // stays set in the context afterwards.
        context.setFillColor(color_);
        path.fill(context);
    }

private:
    QColor color_;
};

// A gradient at an angle across the rectangle or the path's bounds.
class RVGradientFill final : public RVFill
{
public:
    RVGradientFill(const kit::Gradient &gradient, float angle) : gradient_(gradient), angle_(angle) { }

    void drawInRect(kit::GraphicsContext &context, const QRectF &rect) const override
    {
        context.drawLinearGradient(gradient_, rect, angle_);
    }

    void drawInBezierPath(kit::GraphicsContext &context, const kit::BezierPath &path) const override
    {
        // The winding rule goes along separately because path.path() is handed over on its own; it
        // decides which inner areas stay unfilled.
        context.drawLinearGradient(gradient_, path.path(), angle_, path.windingRule());
    }

private:
    kit::Gradient gradient_;
    float angle_;
};

} // namespace

RVFill::~RVFill() = default;

std::shared_ptr<const RVFill> RVFill::fillWithColor(const QColor &color)
{
    return std::make_shared<RVColorFill>(color);
}

std::shared_ptr<const RVFill> RVFill::fillWithGradient(const kit::Gradient &gradient, float angle)
{
    return std::make_shared<RVGradientFill>(gradient, angle);
}

// Not pure virtual: a subclass that overrides one of the two methods draws nothing through the
// other.
void RVFill::drawInRect(kit::GraphicsContext &, const QRectF &) const { }

void RVFill::drawInBezierPath(kit::GraphicsContext &, const kit::BezierPath &) const { }
