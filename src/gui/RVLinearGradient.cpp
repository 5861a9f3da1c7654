/*
 * Holds a two-colour blend as start components plus differences and paints it through a graphics
 * context. The colour constructors reduce to the component one, which fills the table; colorAt()
 * evaluates that table and supplies the end colours for filling. A rectangle fill narrows the
 * clip, chooses the axis and hands over to the clip fill.
 */
#include "RVLinearGradient.h"

#include "kit/ui/Gradient.h"
#include "kit/ui/GraphicsContext.h"

#include <algorithm>
#include <cmath>

namespace {

// An invalid colour counts as fully transparent; others are converted to RGB first, so the
// components mean the same for every colour model.
RVLinearGradient::Components componentsOf(const QColor &color)
{
    const QColor c = color.isValid() ? color.toRgb() : QColor(Qt::transparent);
    return {c.redF(), c.greenF(), c.blueF(), c.alphaF()};
}

// NaN and infinities become 0, since clamping alone would let NaN through.
float unit(float value) { return std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 0.0f; }

} // namespace

RVLinearGradient RVLinearGradient::gradientWithStartColor(const QColor &start, const QColor &end)
{
    return RVLinearGradient(start, end);
}

RVLinearGradient RVLinearGradient::gradientWithColor(const QColor &color) { return RVLinearGradient(color); }

RVLinearGradient RVLinearGradient::gradientWithStartComponents(const Components &start, const Components &end)
{
    return RVLinearGradient(start, end);
}

RVLinearGradient::RVLinearGradient(const Components &start, const Components &end)
{
    for (size_t i = 0; i < 4; ++i) {
        table_[i] = start[i];
        // Stores a difference, not the end itself: 0.2 to 0.8 keeps 0.6, so t = 0.5 gives 0.2 +
        // 0.5 × 0.6 = 0.5.
        table_[i + 4] = end[i] - start[i];
    }
}

RVLinearGradient::RVLinearGradient(const QColor &start, const QColor &end)
    : RVLinearGradient(componentsOf(start), componentsOf(end))
{ }

static RVLinearGradient::Components derivedStart(const QColor &color, RVLinearGradient::Components *end)
{
    float h = 0, s = 0, b = 0, a = 0;
    color.toRgb().getHsvF(&h, &s, &b, &a);
    // Qt reports hue −1 for achromatic colours.
    if (h < 0)
        h = 0; // no hue for greys
    const QColor from = QColor::fromHsvF(h, std::max(s - 0.03f, 0.0f), std::min(b + 0.1f, 1.0f), a);
    // Saturation up to 0.04 ends at 0, because raising it would tint a grey with the substitute
    // hue 0, which is red. Otherwise saturation 0.5 and brightness 0.6 run from 0.47 and 0.7 to
    // 0.62 and 0.48.
    const float s2 = s > 0.04f ? std::min(s + 0.12f, 1.0f) : 0.0f;
    const QColor to = QColor::fromHsvF(h, s2, std::max(b - 0.12f, 0.0f), a);
    *end = componentsOf(to);
    return componentsOf(from);
}

RVLinearGradient::RVLinearGradient(const QColor &color)
{
    Components end{};
    const Components start = derivedStart(color, &end);
    *this = RVLinearGradient(start, end);
}

QColor RVLinearGradient::colorAt(double t) const
{
    const float f = float(std::clamp(std::isfinite(t) ? t : 0.0, 0.0, 1.0));
    // The shading's outputs are limited to [0, 1], like its declared range.
    return QColor::fromRgbF(unit(table_[0] + f * table_[4]), unit(table_[1] + f * table_[5]),
                            unit(table_[2] + f * table_[6]), unit(table_[3] + f * table_[7]));
}

void RVLinearGradient::fillClipWithStartPoint(kit::GraphicsContext &context, const QPointF &start,
                                              const QPointF &end) const
{
    context.drawLinearGradient(kit::Gradient(colorAt(0.0), colorAt(1.0)), start, end);
}

void RVLinearGradient::fillRect(kit::GraphicsContext &context, const QRectF &rect, Orientation orientation) const
{
    // The saved state confines the narrowed clip to this fill; restoreGState() below must stay
    // paired with it.
    context.saveGState();
    context.clipToRect(rect);
    // Normalizing makes a negative width or height still run from the minimum edge to the maximum
    // edge.
    const QRectF r = rect.normalized();
    const QPointF start(r.x(), r.y());
    const QPointF end =
        orientation == Horizontal ? QPointF(r.x() + r.width(), r.y()) : QPointF(r.x(), r.y() + r.height());
    fillClipWithStartPoint(context, start, end);
    context.restoreGState();
}

void RVLinearGradient::fillRect(kit::GraphicsContext &context, const QRectF &rect) const
{
    fillRect(context, rect, Vertical);
}
