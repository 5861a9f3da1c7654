/*
 * Draws the records as a line in stages: the view points are split into runs of finite points,
 * then fill, line and symbols are painted from those runs, in that order, so that symbols end up
 * on top. The joined path is kept in linePath_, which hitTestForViewPoint reads, so hit testing
 * follows the last drawing rather than the current data.
 */
#include "CMScatterPlot.h"

#include "CMDrawingUtilities.h"
#include "CMFill.h"
#include "CMLineStyle.h"
#include "CMShadow.h"

#include "kit/ui/GraphicsContext.h"

#include <algorithm>

CMScatterPlot::CMScatterPlot() = default;
CMScatterPlot::~CMScatterPlot() = default;

kit::Ref<CMScatterPlot> CMScatterPlot::scatterPlot() { return kit::make<CMScatterPlot>(); }

void CMScatterPlot::setLineStyle(kit::Ref<CMLineStyle> style) { lineStyle_ = std::move(style); }

void CMScatterPlot::setFill(kit::Ref<CMFill> fill) { fill_ = std::move(fill); }

void CMScatterPlot::setPlotSymbol(kit::Ref<CMPlotSymbol> symbol) { plotSymbol_ = std::move(symbol); }

void CMScatterPlot::setShadow(kit::Ref<CMShadow> shadow) { shadow_ = std::move(shadow); }

void CMScatterPlot::drawInContext(kit::GraphicsContext &context)
{
    if (numberOfRecords() == 0)
        return;
    std::vector<QPointF> all = viewPoints();
    // Records whose values are not finite are left out; the line joins its neighbours, or, with
    // missing values shown as gaps, stops before them and starts again after them.
    std::vector<std::vector<QPointF>> runs(1);
    // For points A, B, missing, missing, C, gaps give the runs {A, B} and {C}; without gaps there
    // is one run {A, B, C}. The emptiness test stops the second missing point from opening another
    // run.
    for (const QPointF &point : all) {
        if (CMPointIsFinite(point))
            runs.back().push_back(point);
        else if (showsMissingValuesAsGaps() && !runs.back().empty())
            runs.emplace_back();
    }
    // Only the last run can be empty, when no finite point followed the last break or none was
    // found. Removing it guarantees the front() and back() that the loops below rely on.
    if (runs.back().empty())
        runs.pop_back();

    QPainterPath line;
    for (const std::vector<QPointF> &run : runs) {
        // A run of a single point adds no segment, so only its symbol can show it.
        line.moveTo(run.front());
        for (size_t i = 1; i < run.size(); ++i)
            line.lineTo(run[i]);
    }
    // Stored before the early return, so drawing records that are all missing also clears the path
    // used for hit testing.
    linePath_ = line;
    if (runs.empty())
        return;

    if (fill_ && CMRectIsFinite(frame())) {
        QPainterPath area;
        // With y growing upwards, top() is the smallest y and hence the visible bottom edge.
        const double bottom = frame().top();
        for (const std::vector<QPointF> &run : runs) {
            area.moveTo(run.front());
            for (size_t i = 1; i < run.size(); ++i)
                area.lineTo(run[i]);
            // Each run is closed down to the bottom on its own, which leaves gaps unfilled.
            area.lineTo(run.back().x(), bottom);
            area.lineTo(run.front().x(), bottom);
            area.closeSubpath();
        }
        context.beginPath();
        context.addPath(area);
        fill_->fillPathInContext(context);
        context.beginPath();
    }

    const bool shadowed = shadow_ && shadow_->castsShadow();
    if (shadowed) {
        context.saveGState();
        shadow_->setInContext(context);
        // The layer merges line and symbols before the shadow is applied, so symbols cast none
        // onto the line. The shadow must be set before the layer begins, and the layer ended
        // before the state is restored.
        context.beginTransparencyLayer();
    }
    if (lineStyle_) {
        context.saveGState();
        CMStrokePathWithLineStyle(context, line, lineStyle_.get());
        context.restoreGState();
    }
    if (plotSymbol_)
        for (const std::vector<QPointF> &run : runs)
            for (const QPointF &p : run)
                plotSymbol_->drawAtPoint(p, context);
    if (shadowed) {
        context.endTransparencyLayer();
        context.restoreGState();
    }
}

bool CMScatterPlot::hitTestForViewPoint(const QPointF &point)
{
    if (linePath_.isEmpty())
        return false;
    // Thin lines get a width of at least 3 to be easier to hit: a width of 1 counts as 3, while 5
    // stays 5.
    const float width = lineStyle_ && lineStyle_->lineWidth() > 3.0f ? lineStyle_->lineWidth() : 3.0f;
    return CMPathIntersectsRect(linePath_, QRectF(point.x(), point.y(), 2.0, 2.0), width);
}

void CMScatterPlot::drawLegendSymbolInRect(const QRectF &rect, kit::GraphicsContext &context)
{
    if (!CMRectIsFinite(rect))
        return;
    // Turns negative widths or heights into positive ones, so left and right below are in order.
    const QRectF r = rect.normalized();
    context.saveGState();
    if (shadow_ && shadow_->castsShadow())
        shadow_->setInContext(context);
    context.beginTransparencyLayer();
    if (lineStyle_) {
        QPainterPath line;
        // In a 20 × 10 rectangle at the origin the line runs from (0, 4) to (18, 4), and the
        // symbol below is placed at (9, 4), its midpoint. The two offsets have to change together.
        line.moveTo(r.left(), r.center().y() - 1);
        line.lineTo(r.right() - 2, r.center().y() - 1);
        context.saveGState();
        CMStrokePathWithLineStyle(context, line, lineStyle_.get());
        context.restoreGState();
    }
    if (plotSymbol_)
        plotSymbol_->drawAtPoint(QPointF(r.center().x() - 1, r.center().y() - 1), context);
    context.endTransparencyLayer();
    context.restoreGState();
}
