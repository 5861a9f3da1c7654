/*
 * Keeps the plots as an ordered list of references; a plot added twice is listed twice, and
 * removePlot takes out the first entry.
 */
#include "CMPlotGroup.h"

#include <algorithm>

CMPlotGroup::CMPlotGroup() = default;
CMPlotGroup::~CMPlotGroup() = default;

void CMPlotGroup::addPlot(kit::Ref<CMPlot> plot)
{
    if (plot)
        plots_.push_back(std::move(plot));
}

void CMPlotGroup::removePlot(CMPlot *plot)
{
    const auto it =
        std::find_if(plots_.begin(), plots_.end(), [plot](const kit::Ref<CMPlot> &p) { return p.get() == plot; });
    if (it != plots_.end())
        plots_.erase(it);
}

void CMPlotGroup::reloadData()
{
    // Looping over a copy keeps the iteration valid if a reload adds or removes plots.
    const std::vector<kit::Ref<CMPlot>> plots = plots_;
    for (const kit::Ref<CMPlot> &plot : plots)
        plot->reloadData();
}

std::vector<kit::Ref<CMGraphComponent>> CMPlotGroup::subcomponents() const
{
    return std::vector<kit::Ref<CMGraphComponent>>(plots_.begin(), plots_.end());
}
