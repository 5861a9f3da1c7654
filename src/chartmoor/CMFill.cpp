/*
 * Paints rectangles and paths with a colour or a gradient, wrapping its drawing in a saved and
 * restored graphics state so that the fill colour does not leak to later drawing. The factories
 * build shared fills.
 */
#include "CMFill.h"

#include "CMTypes.h"

#include "kit/ui/GraphicsContext.h"

void CMFill::fillRect(const QRectF &, kit::GraphicsContext &) const { }

// Nothing is painted, but the path is still dropped, or it would be joined to the next shape the
// caller builds.
void CMFill::fillPathInContext(kit::GraphicsContext &context) const { context.beginPath(); }

kit::Ref<CMColorFill> CMColorFill::colorFillWithColor(const QColor &color) { return kit::make<CMColorFill>(color); }

void CMColorFill::fillRect(const QRectF &rect, kit::GraphicsContext &context) const
{
    if (!CMRectIsFinite(rect))
        return;
    context.saveGState();
    // An invalid QColor reads as opaque black, so transparent is set in its place.
    context.setFillColor(color_.isValid() ? color_ : QColor(Qt::transparent));
    context.fillRect(rect);
    context.restoreGState();
}

void CMColorFill::fillPathInContext(kit::GraphicsContext &context) const
{
    context.saveGState();
    context.setFillColor(color_.isValid() ? color_ : QColor(Qt::transparent));
    context.fillPath();
    context.restoreGState();
}

kit::Ref<CMGradientFill> CMGradientFill::gradientFillWithGradient(const kit::Gradient &gradient)
{
    return kit::make<CMGradientFill>(gradient);
}

kit::Ref<CMGradientFill> CMGradientFill::gradientFillWithStartColor(const QColor &start, const QColor &end)
{
    return gradientFillWithGradient(kit::Gradient(start, end));
}

kit::Ref<CMAxialGradientFill> CMAxialGradientFill::axialGradientFillWithGradient(const kit::Gradient &gradient,
                                                                                 float angle)
{
    return kit::make<CMAxialGradientFill>(gradient, angle);
}

kit::Ref<CMAxialGradientFill> CMAxialGradientFill::gradientFillWithGradient(const kit::Gradient &gradient)
{
    return axialGradientFillWithGradient(gradient, 0.0f);
}

kit::Ref<CMAxialGradientFill> CMAxialGradientFill::gradientFillWithStartColor(const QColor &start, const QColor &end)
{
    // This finds the axial version of the factory, which hides the inherited one, so the result
    // does draw.
    return gradientFillWithGradient(kit::Gradient(start, end));
}

void CMAxialGradientFill::fillRect(const QRectF &rect, kit::GraphicsContext &context) const
{
    if (!CMRectIsFinite(rect) || !gradient().isValid())
        return;
    context.saveGState();
    context.drawLinearGradient(gradient(), rect, angle_);
    context.restoreGState();
}

void CMAxialGradientFill::fillPathInContext(kit::GraphicsContext &context) const
{
    // The path is copied and then ended before the checks, so an early return leaves no path
    // behind either. The gradient is drawn from the copy.
    const QPainterPath path = context.path();
    context.beginPath();
    if (path.isEmpty() || !gradient().isValid())
        return;
    context.saveGState();
    context.drawLinearGradient(gradient(), path, angle_);
    context.restoreGState();
}
