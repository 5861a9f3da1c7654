/*
 * Draws records as bars, and a three-bar sample for the legend. Both go through drawBar, which
 * fills and strokes the outline made by barPath. drawInContext turns a record and its base into
 * view points, and the difference between them gives the bar's length. Fills and line styles come
 * from the data source where it answers and from the plot otherwise.
 */
#include "CMBarPlot.h"

#include "CMDrawingUtilities.h"
#include "CMFill.h"
#include "CMLineStyle.h"
#include "CMPlotDataSource.h"
#include "CMShadow.h"

#include "kit/ui/BezierPath.h"
#include "kit/ui/GraphicsContext.h"

#include <algorithm>
#include <cmath>

CMBarPlot::CMBarPlot() = default;
CMBarPlot::~CMBarPlot() = default;

kit::Ref<CMBarPlot> CMBarPlot::barPlot() { return kit::make<CMBarPlot>(); }

void CMBarPlot::setFill(kit::Ref<CMFill> fill) { fill_ = std::move(fill); }

void CMBarPlot::setLineStyle(kit::Ref<CMLineStyle> style) { lineStyle_ = std::move(style); }

void CMBarPlot::setShadow(kit::Ref<CMShadow> shadow) { shadow_ = std::move(shadow); }

// The index check keeps the data source from being asked about records it does not have. The
// legend depends on this, since it asks for indexes 0 to 2 even when the plot has fewer records.
kit::Ref<CMFill> CMBarPlot::fillForRecordIndex(unsigned index)
{
    if (index < numberOfRecords() && dataSource())
        if (kit::Ref<CMFill> fill = dataSource()->barPlotFillForRecordIndex(*this, index))
            return fill;
    return fill_;
}

kit::Ref<CMLineStyle> CMBarPlot::lineStyleForRecordIndex(unsigned index)
{
    if (index < numberOfRecords() && dataSource())
        if (kit::Ref<CMLineStyle> style = dataSource()->barPlotLineStyleForRecordIndex(*this, index))
            return style;
    return lineStyle_;
}

// The points run around the bar from one base corner to the other. Before snapping, a vertical bar
// at base (10, 0) with thickness 6 and length 20 has a (7, 0), b (7, 20), c (10, 20), d (13, 20)
// and e (13, 0).
QPainterPath CMBarPlot::barPath(const kit::GraphicsContext &context, const QPointF &base, unsigned orientation,
                                double thickness, double length, double cornerRadius)
{
    // Across and along unit vectors.
    const QPointF across = orientation == 0 ? QPointF(1, 0) : QPointF(0, 1);
    const QPointF along = orientation == 0 ? QPointF(0, 1) : QPointF(1, 0);
    const double half = thickness / 2.0;
    const QPointF a = CMAlignPointToDeviceSpace(context, base - across * half);
    const QPointF b = CMAlignPointToDeviceSpace(context, base - across * half + along * length);
    const QPointF c = CMAlignPointToDeviceSpace(context, base + along * length);
    const QPointF d = CMAlignPointToDeviceSpace(context, base + across * half + along * length);
    const QPointF e = CMAlignPointToDeviceSpace(context, base + across * half);
    // A bar pointing backwards has a negative length; its corners are rounded by
    // the same amount as one of that size pointing forwards.
    const double radius = std::max(0.0, std::min({cornerRadius, thickness, std::abs(length)}));
    QPainterPath path;
    path.moveTo(a);
    // The middle of the far edge, c, is the end point of the first arc, so the corners at b and d
    // are rounded separately.
    kit::appendArcToPoint(path, b, c, radius);
    kit::appendArcToPoint(path, d, e, radius);
    path.lineTo(e);
    path.closeSubpath();
    return path;
}

void CMBarPlot::drawBar(kit::GraphicsContext &context, const QPointF &base, double thickness, double length,
                        double cornerRadius, const CMFill *fill, const CMLineStyle *lineStyle) const
{
    const QPainterPath path = barPath(context, base, orientation_, thickness, length, cornerRadius);
    // Saving the state keeps one bar's fill and line settings from reaching the next.
    context.saveGState();
    if (fill) {
        context.beginPath();
        context.addPath(path);
        fill->fillPathInContext(context);
    }
    CMStrokePathWithLineStyle(context, path, lineStyle);
    context.beginPath();
    context.restoreGState();
}

void CMBarPlot::drawInContext(kit::GraphicsContext &context)
{
    if (numberOfRecords() == 0 || !plotSpace())
        return;
    const unsigned alongDimension = orientation_ == 0 ? 1 : 0;
    // Bars start at the edge of the visible range, not at zero, so a record below that edge gets a
    // negative length.
    const double start = plotSpace()->plotRangeForDimension(alongDimension).location;
    const bool shadowed = shadow_ && shadow_->castsShadow();
    if (shadowed) {
        // The shadow is set before the layer opens so that it applies to the bars as a group. The
        // layer must be ended before the state is restored.
        context.saveGState();
        shadow_->setInContext(context);
        context.beginTransparencyLayer();
    }
    for (unsigned i = 0; i < numberOfRecords(); ++i) {
        // This call comes before the width, corner radius, fill and line style are read, so
        // changes the data source makes to them affect this bar. It is also made for records that
        // are then skipped as not finite.
        if (dataSource())
            dataSource()->barPlotWillDrawBarForRecordIndex(*this, i);
        const CMPlotPoint &record = points()[i];
        const QPointF v = viewPointForRecord(record);
        const CMPlotPoint basePoint = orientation_ == 0 ? CMPlotPoint{record.x, start} : CMPlotPoint{start, record.y};
        const QPointF b = viewPointForRecord(basePoint);
        if (!CMPointIsFinite(v) || !CMPointIsFinite(b))
            continue;
        // The base differs from the record only in the along dimension, so one of the two
        // differences is normally zero and the sum is the signed length: base (30, 10) and value
        // (30, 50) give 40.
        const double length = (v.x() - b.x()) + (v.y() - b.y());
        const kit::Ref<CMFill> fill = fillForRecordIndex(i);
        const kit::Ref<CMLineStyle> style = lineStyleForRecordIndex(i);
        drawBar(context, b, width_, length, cornerRadius_, fill.get(), style.get());
    }
    if (shadowed) {
        context.endTransparencyLayer();
        context.restoreGState();
    }
}

void CMBarPlot::drawLegendSymbolInRect(const QRectF &rect, kit::GraphicsContext &context)
{
    if (!CMRectIsFinite(rect))
        return;
    const QRectF r = rect.normalized();
    const bool vertical = orientation_ == 0;
    const double extent = vertical ? r.width() : r.height();
    const double size = vertical ? r.height() : r.width();
    // Three bars with gaps of 2 between them: an extent of 36 gives t = 10, centres 5, 17 and 29,
    // and bars at 0 to 10, 12 to 22 and 24 to 34. A smaller plot width makes the bars thinner but
    // leaves the centres in place.
    const double t = extent / 3.0 - 2.0;
    const double thickness = std::min(t, double(width_));
    const double radius = cornerRadius_ > 0 ? 1.0 : 0.0;
    const double centres[3] = {t / 2.0, 1.5 * t + 2.0, 2.5 * t + 4.0};
    const double lengths[3] = {0.5, 1.0, 0.8};
    for (unsigned i = 0; i < 3; ++i) {
        const QPointF base =
            vertical ? QPointF(r.left() + centres[i], r.top()) : QPointF(r.left(), r.top() + centres[i]);
        const kit::Ref<CMFill> fill = fillForRecordIndex(i);
        // The line style is the plot's own, while the fill may come from the data source.
        drawBar(context, base, thickness, lengths[i] * size, radius, fill.get(), lineStyle_.get());
    }
}
