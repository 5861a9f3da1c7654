#pragma once

// The horizontal value axis, and the base of the date axis. Alignment 0 puts the
// line on the band's top edge with ticks pointing down and labels below it (an
// axis under the plot area); 1 puts it on the bottom edge with ticks pointing up
// and labels above. It prefers a height of 18 with a label text style, 2
// without. It also keeps the plot x under the cursor for the legend.

#include "CMAxis.h"

class CMXAxis : public CMXYAxis
{
public:
    CMXAxis();
    ~CMXAxis() override;

    unsigned alignment() const { return alignment_; }
    void setAlignment(unsigned alignment) { alignment_ = alignment; }
    double cursorValue() const { return cursorValue_; }

    QSizeF preferredSize() const override;
    void drawInContext(kit::GraphicsContext &context) override;
    // Keeps the plot x of the point, mapped in the axis's own frame.
    void setPlotCursorForViewPoint(const QPointF &point) override;
    // The label of the cursor value.
    QString displayValueAtCursor() const override;

    ValueTicks currentValueTicks();

private:
    double cursorValue_ = 0.0;
    unsigned alignment_ = 0;
};
