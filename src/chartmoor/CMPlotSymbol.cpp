/*
 * Builds marker shapes and paints them centred on a point. The factory methods lay out a path in a
 * box that starts at the origin, and the symbol they return has no line style, fill or shadow
 * until the caller sets them. drawAtPoint and boundingRectAtPoint both work from the path's
 * bounding box, so a change to what one paints has to be matched in what the other reports.
 */
#include "CMPlotSymbol.h"

#include "CMDrawingUtilities.h"
#include "CMFill.h"
#include "CMLineStyle.h"
#include "CMShadow.h"
#include "CMTypes.h"

#include "kit/ui/GraphicsContext.h"

#include <cmath>

CMPlotSymbol::CMPlotSymbol() = default;
CMPlotSymbol::~CMPlotSymbol() = default;

namespace {

kit::Ref<CMPlotSymbol> symbolWithPath(const QPainterPath &path)
{
    kit::Ref<CMPlotSymbol> symbol = kit::make<CMPlotSymbol>();
    symbol->setSymbolPath(path);
    return symbol;
}

} // namespace

kit::Ref<CMPlotSymbol> CMPlotSymbol::rectWithSize(const QSizeF &size)
{
    QPainterPath path;
    path.addRect(QRectF(0, 0, size.width(), size.height()));
    return symbolWithPath(path);
}

kit::Ref<CMPlotSymbol> CMPlotSymbol::plusWithSize(const QSizeF &size)
{
    const double w = size.width(), h = size.height();
    QPainterPath path;
    // Two separate open lines enclose no area, so a plus, like the cross, shows through its line
    // style and not its fill.
    path.moveTo(0, h / 2);
    path.lineTo(w, h / 2);
    path.moveTo(w / 2, 0);
    path.lineTo(w / 2, h);
    return symbolWithPath(path);
}

kit::Ref<CMPlotSymbol> CMPlotSymbol::crossWithSize(const QSizeF &size)
{
    const double w = size.width(), h = size.height();
    QPainterPath path;
    path.moveTo(0, 0);
    path.lineTo(w, h);
    path.moveTo(w, 0);
    path.lineTo(0, h);
    return symbolWithPath(path);
}

kit::Ref<CMPlotSymbol> CMPlotSymbol::diamondWithSize(const QSizeF &size)
{
    const double w = size.width(), h = size.height();
    QPainterPath path;
    path.moveTo(0, h / 2);
    path.lineTo(w / 2, h);
    path.lineTo(w, h / 2);
    path.lineTo(w / 2, 0);
    path.closeSubpath();
    return symbolWithPath(path);
}

kit::Ref<CMPlotSymbol> CMPlotSymbol::triangleWithSize(const QSizeF &size)
{
    const double w = size.width(), h = size.height();
    QPainterPath path;
    // The apex is at y = h, so the triangle points up in a view whose y grows upwards.
    path.moveTo(w / 2, h);
    path.lineTo(w, 0);
    path.lineTo(0, 0);
    path.closeSubpath();
    return symbolWithPath(path);
}

kit::Ref<CMPlotSymbol> CMPlotSymbol::ellipseWithSize(const QSizeF &size)
{
    QPainterPath path;
    path.addEllipse(QRectF(0, 0, size.width(), size.height()));
    return symbolWithPath(path);
}

void CMPlotSymbol::setLineStyle(kit::Ref<CMLineStyle> style) { lineStyle_ = std::move(style); }

void CMPlotSymbol::setFill(kit::Ref<CMFill> fill) { fill_ = std::move(fill); }

void CMPlotSymbol::setShadow(kit::Ref<CMShadow> shadow) { shadow_ = std::move(shadow); }

void CMPlotSymbol::drawAtPoint(const QPointF &point, kit::GraphicsContext &context) const
{
    if (!CMPointIsFinite(point) || symbolPath_.isEmpty())
        return;
    const QRectF box = symbolPath_.boundingRect();
    context.saveGState();
    // Moves the box's centre onto the point: a 10 × 6 box at the origin drawn at (50, 20) is
    // shifted by (45, 17). Subtracting the box's own origin keeps paths centred that do not start
    // at 0.
    context.translateCTM(point.x() - box.width() / 2 - box.x(), point.y() - box.height() / 2 - box.y());
    // Set inside the outer saved state, so the shadow applies to both fill and outline and ends
    // with the final restore.
    if (shadow_)
        shadow_->setInContext(context);
    if (fill_) {
        // The inner saved state keeps anything the fill changes in the context from reaching the
        // outline.
        context.saveGState();
        context.beginPath();
        context.addPath(symbolPath_);
        fill_->fillPathInContext(context);
        context.restoreGState();
    }
    CMStrokePathWithLineStyle(context, symbolPath_, lineStyle_.get());
    context.beginPath();
    context.restoreGState();
}

QRectF CMPlotSymbol::boundingRectAtPoint(const QPointF &point) const
{
    const QRectF box = symbolPath_.boundingRect();
    QRectF rect(point.x() - box.width() / 2, point.y() - box.height() / 2, box.width(), box.height());
    // The outline straddles the path, so half its width lies outside: the 10 × 6 box at (50, 20)
    // with line width 2 grows from (45, 17, 10, 6) to (44, 16, 12, 8).
    if (lineStyle_) {
        const double half = lineStyle_->lineWidth() / 2.0;
        rect.adjust(-half, -half, half, half);
    }
    if (shadow_ && shadow_->castsShadow()) {
        // The shadow is the same shape moved by the offset and blurred.
        const double blur = std::abs(shadow_->blur());
        // Starts from the rectangle already grown for the outline, since the outline casts a
        // shadow too. With offset (3, -3) and blur 2, (44, 16, 12, 8) casts (45, 11, 16, 12), and
        // the union is (44, 11, 17, 13).
        const QRectF cast =
            rect.translated(shadow_->offset().width(), shadow_->offset().height()).adjusted(-blur, -blur, blur, blur);
        rect = CMRectUnion(rect, cast);
    }
    return rect;
}
