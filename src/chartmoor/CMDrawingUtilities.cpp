/*
 * Tests paths for hits and gives the drawing code colour, pixel alignment and stroking helpers.
 * Rectangles and points that are not finite are turned away before any geometry or context call
 * sees them.
 */
#include "CMDrawingUtilities.h"

#include "CMLineStyle.h"
#include "CMTypes.h"

#include "kit/ui/GraphicsContext.h"

#include <QPainterPathStroker>

#include <algorithm>

bool CMPathIntersectsRect(const QPainterPath &path, const QRectF &rect, float lineWidth)
{
    if (path.isEmpty() || !CMRectIsFinite(rect))
        return false;
    // A flat line has a bounding box of no height, so the stroke's outline is
    // what is tested, not the path's box.
    QPainterPathStroker stroker;
    // A NaN or infinite width counts as 0, so the minimum of 3 applies: width 1 is tested as 3,
    // reaching 1.5 to either side.
    stroker.setWidth(std::max(3.0f, std::isfinite(lineWidth) ? lineWidth : 0.0f));
    stroker.setCapStyle(Qt::FlatCap);
    stroker.setJoinStyle(Qt::MiterJoin);
    const QPainterPath outline = stroker.createStroke(path);
    const QRectF r = rect.normalized();
    if (r.width() > 0 && r.height() > 0)
        return outline.intersects(r);
    // A rectangle without area is tested by its corner alone, which lets an empty rectangle stand
    // for a point.
    return outline.contains(r.topLeft());
}

QColor CMCreateColorWithRGBComponents(float red, float green, float blue, float alpha)
{
    return QColor::fromRgbF(std::clamp(red, 0.0f, 1.0f), std::clamp(green, 0.0f, 1.0f), std::clamp(blue, 0.0f, 1.0f),
                            std::clamp(alpha, 0.0f, 1.0f));
}

QColor CMColorWithWhite(float white, float alpha) { return CMCreateColorWithRGBComponents(white, white, white, alpha); }

QRectF CMAlignRectToDeviceSpace(const kit::GraphicsContext &context, const QRectF &rect)
{
    if (!CMRectIsFinite(rect))
        return rect;
    return context.alignRectToDeviceSpace(rect);
}

QPointF CMAlignPointToDeviceSpace(const kit::GraphicsContext &context, const QPointF &point)
{
    if (!CMPointIsFinite(point))
        return point;
    return context.alignPointToDeviceSpace(point);
}

void CMStrokePathWithLineStyle(kit::GraphicsContext &context, const QPainterPath &path, const CMLineStyle *style)
{
    if (!style)
        return;
    // No state is saved here, so a caller that needs its previous stroke settings must save them
    // first.
    style->applyToContext(context);
    context.addPath(path);
    context.strokePath();
}
