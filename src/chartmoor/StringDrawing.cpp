/*
 * Places text by turning a point and two alignments into a lower-left origin, then draws it there.
 * The aligned overload measures the text, snaps the origin to device pixels and calls the plain
 * overload. Measuring and drawing both take their attributes from attributesFor, so the size used
 * for alignment matches the text drawn.
 */
#include "StringDrawing.h"

#include "CMDrawingUtilities.h"
#include "CMTextStyle.h"
#include "CMTypes.h"

#include "kit/ui/Fonts.h"
#include "kit/ui/GraphicsContext.h"
#include "kit/ui/TextLayout.h"

#include <algorithm>

namespace {

kit::TextAttributes attributesFor(const CMTextStyle *style)
{
    if (style)
        return style->attributes();
    return kit::TextAttributes(kit::defaultTextFont());
}

} // namespace

void CMDrawString(kit::GraphicsContext &context, const QString &text, const QPointF &point, const CMTextStyle *style)
{
    if (text.isEmpty() || !CMPointIsFinite(point))
        return;
    context.drawText(text, point, attributesFor(style));
}

QSizeF CMStringSizeWithStyle(const QString &text, const CMTextStyle *style)
{
    return kit::textSize(text, attributesFor(style));
}

QPointF CMStringOrigin(const QString &text, const QPointF &point, const QRectF &rect, unsigned horizontalAlignment,
                       unsigned verticalAlignment, const CMTextStyle *style)
{
    const QSizeF size = CMStringSizeWithStyle(text, style);
    QPointF origin = point;
    switch (horizontalAlignment) {
    case 1:
        // Text 50 wide ending at x = 30 starts at 0, not -20, and so runs past the point.
        origin.setX(std::max(point.x() - size.width(), 0.0));
        break;
    case 2:
        origin.setX(std::max(point.x() - size.width() / 2.0, rect.left()));
        break;
    default:
        break;
    }
    switch (verticalAlignment) {
    case 0:
        // With y growing upwards, the lower-left corner lies one text height below the top edge.
        origin.setY(point.y() - size.height());
        break;
    case 2: {
        const QFont font = style && style->font() ? *style->font() : kit::defaultTextFont();
        // This uses half the font size, not half the measured height: size 10 at y = 50 gives 45.
        origin.setY(point.y() - CMTextStyle::pointSizeOfFont(font) / 2.0);
        break;
    }
    default:
        break;
    }
    return origin;
}

void CMDrawString(kit::GraphicsContext &context, const QString &text, const QPointF &point, const QRectF &rect,
                  unsigned horizontalAlignment, unsigned verticalAlignment, const CMTextStyle *style)
{
    if (text.isEmpty() || !CMPointIsFinite(point))
        return;
    const QPointF origin = CMStringOrigin(text, point, rect, horizontalAlignment, verticalAlignment, style);
    CMDrawString(context, text, CMAlignPointToDeviceSpace(context, origin), style);
}
