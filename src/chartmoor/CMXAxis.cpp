/*
 * Supplies the horizontal case of the shared axis code, with dimension 0 and the flag false, and
 * remembers a plot x for the cursor label.
 */
#include "CMXAxis.h"

#include "CMPlotSpace.h"

#include <cmath>

CMXAxis::CMXAxis() = default;
CMXAxis::~CMXAxis() = default;

QSizeF CMXAxis::preferredSize() const { return QSizeF(0.0, labelTextStyle() ? 18.0 : 2.0); }

void CMXAxis::drawInContext(kit::GraphicsContext &context) { drawValueAxis(context, false, alignment_); }

void CMXAxis::setPlotCursorForViewPoint(const QPointF &point)
{
    CMXYAxis::setPlotCursorForViewPoint(point);
    if (!plotSpace())
        return;
    // Starting from NaN shows whether the plot space filled in x; if not, the previous cursor
    // value stays.
    CMPlotPoint plotPoint{std::nan(""), std::nan("")};
    plotSpace()->getPlotPoint(&plotPoint, point, frame());
    if (std::isfinite(plotPoint.x))
        cursorValue_ = plotPoint.x;
}

QString CMXAxis::displayValueAtCursor() const { return const_cast<CMXAxis *>(this)->labelForTickValue(cursorValue_); }

CMXYAxis::ValueTicks CMXAxis::currentValueTicks() { return valueTicks(0, valueTickSlotCount(false)); }
