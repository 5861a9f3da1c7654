/*
 * Supplies the do-nothing defaults that plots and data sources fall back on, and implements the
 * plot cursor for plots with data. Each plot keeps its own cursor location, while the cursor
 * symbol is a single object shared by the whole process. setPlotCursorForViewPoint stores the
 * location; drawPlotCursorInContext and rectForPlotCursor later combine it with whatever symbol is
 * set at that moment, so replacing the symbol affects every data plot at its next drawing.
 */
#include "CMPlot.h"

#include "CMPlotDataSource.h"

namespace {

kit::Ref<CMPlotSymbol> &cursorSymbol()
{
    // Starts out null and keeps its reference until another symbol replaces it. It has no lock,
    // which is why both accessors assert the main thread.
    static kit::Ref<CMPlotSymbol> symbol;
    return symbol;
}

} // namespace

CMPlotDataSource::~CMPlotDataSource() = default;

QString CMPlotDataSource::plotDisplayValueForRecordIndex(CMPlot &, unsigned) { return QString(); }

kit::Ref<CMFill> CMPlotDataSource::barPlotFillForRecordIndex(CMBarPlot &, unsigned) { return nullptr; }

kit::Ref<CMLineStyle> CMPlotDataSource::barPlotLineStyleForRecordIndex(CMBarPlot &, unsigned) { return nullptr; }

void CMPlotDataSource::barPlotWillDrawBarForRecordIndex(CMBarPlot &, unsigned) { }

CMPlot::CMPlot() = default;
CMPlot::~CMPlot() = default;

void CMPlot::setPlotSpace(kit::Ref<CMPlotSpace> space) { plotSpace_ = std::move(space); }

kit::Ref<CMPlotSymbol> CMPlot::plotCursorSymbol()
{
    assertMainThread();
    return cursorSymbol();
}

void CMPlot::setPlotCursorSymbol(kit::Ref<CMPlotSymbol> symbol)
{
    assertMainThread();
    cursorSymbol() = std::move(symbol);
}

void CMPlot::drawLegendSymbolInRect(const QRectF &, kit::GraphicsContext &) { }

const CMPlotPoint *CMPlot::plotPointNearestViewPoint(const QPointF &, unsigned) { return nullptr; }

CMPlotRange CMPlot::plotRangeInCurrentPlotSpaceForDimension(unsigned) { return CMZeroPlotRange; }

CMPlotRange CMPlot::plotRangeForDimension(unsigned) { return CMZeroPlotRange; }

void CMPlot::reloadData() { }

CMDataPlot::CMDataPlot() = default;
CMDataPlot::~CMDataPlot() = default;

void CMDataPlot::setPlotCursorForViewPoint(const QPointF &point)
{
    CMPlot::setPlotCursorForViewPoint(point);
    setPlotCursorLocation(point);
}

void CMDataPlot::drawPlotCursorInContext(kit::GraphicsContext &context)
{
    CMPlot::drawPlotCursorInContext(context);
    if (const kit::Ref<CMPlotSymbol> symbol = plotCursorSymbol())
        symbol->drawAtPoint(plotCursorLocation(), context);
}

QRectF CMDataPlot::rectForPlotCursor()
{
    // A location that is not finite gives the null rectangle, just as a missing symbol does, which
    // agrees with drawAtPoint painting nothing there.
    if (const kit::Ref<CMPlotSymbol> symbol = plotCursorSymbol(); symbol && CMPointIsFinite(plotCursorLocation()))
        return symbol->boundingRectAtPoint(plotCursorLocation());
    return CMRectNull();
}
