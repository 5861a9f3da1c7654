#pragma once

// The ready-made graph of the application's charts: one XY plot space with a
// linear y scale (the default plot space), a value axis at the right and a date
// axis at the bottom, both over that plot space with a 9-point black system
// font. Its components in drawing order: bottom axis, right axis, plot area.
// Its layout gives both axes the plot area's frame to draw grid lines in.

#include "CMGraph.h"

class CMXAxis;
class CMYAxis;

class CMXYGraph : public CMGraph
{
public:
    CMXYGraph();
    ~CMXYGraph() override;

    static kit::Ref<CMXYGraph> graph();

    const kit::Ref<CMYAxis> &rightAxis() const { return rightAxis_; }
    // Replaces the reference only; the graph components keep the old axis.
    void setRightAxis(kit::Ref<CMYAxis> axis);
    const kit::Ref<CMXAxis> &bottomAxis() const { return bottomAxis_; }
    // Puts the new axis in the old one's place among the components (index 0),
    // with alignment 0 and bottom placement; it keeps its own plot space and
    // text style.
    void setBottomAxis(kit::Ref<CMXAxis> axis);

    void layoutSubcomponents() override;
    std::vector<kit::Ref<CMAxis>> baseAxes() const override;
    // Every plot space, in order, fits itself to the plot area.
    void scaleToFit() override;
    void scaleToFitDimension(unsigned dimension) override;

private:
    kit::Ref<CMYAxis> rightAxis_;
    kit::Ref<CMXAxis> bottomAxis_;
};
