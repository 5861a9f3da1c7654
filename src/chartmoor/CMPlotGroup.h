#pragma once

// The plots of a plot area, in drawing order. Its subcomponents are its plots,
// so setting its frame lays them out (each, by default, over the whole area).

#include "CMPlot.h"

#include <vector>

class CMPlotGroup : public CMPlot
{
public:
    CMPlotGroup();
    ~CMPlotGroup() override;

    const std::vector<kit::Ref<CMPlot>> &plots() const { return plots_; }
    void addPlot(kit::Ref<CMPlot> plot);
    // Removes that very plot.
    void removePlot(CMPlot *plot);
    // Every plot reloads, in order.
    void reloadData() override;
    std::vector<kit::Ref<CMGraphComponent>> subcomponents() const override;

private:
    std::vector<kit::Ref<CMPlot>> plots_;
};
