#pragma once

// The vertical value axis. Alignment 0 puts the line on the band's left edge
// with ticks and labels to its right (an axis right of the plot area); 1 puts it
// on the right edge with ticks and labels to its left. It prefers its width
// (45) and no height. The first tick value itself gets no tick, grid line or
// label; labels need both a label text style and a label formatter.

#include "CMAxis.h"

class CMYAxis : public CMXYAxis
{
public:
    CMYAxis();
    ~CMYAxis() override;

    unsigned alignment() const { return alignment_; }
    void setAlignment(unsigned alignment) { alignment_ = alignment; }
    float width() const { return width_; }
    void setWidth(float width) { width_ = width; }

    QSizeF preferredSize() const override;
    void drawInContext(kit::GraphicsContext &context) override;

    // The tick placement the next draw uses.
    ValueTicks currentValueTicks();

private:
    unsigned alignment_ = 0;
    float width_ = 45.0f;
};
