/*
 * Keeps the lists that make up a graph and announces changes to its plots. Plots themselves live
 * in the plot area, so adding, removing, listing and reloading pass through it, and with no plot
 * area the list is empty while the announcements still go out. Components, plot spaces and plots
 * are shared references, and removal from the first two lists compares pointers.
 */
#include "CMGraph.h"

#include "CMAxis.h"
#include "CMPlot.h"
#include "CMPlotSpace.h"

#include "kit/NotificationCenter.h"

#include <algorithm>

const QString CMGraphDidAddPlotNotificationName = QStringLiteral("CMGraphDidAddPlotNotification");
const QString CMGraphDidRemovePlotNotificationName = QStringLiteral("CMGraphDidRemovePlotNotification");
// The text of the two reload names lacks the Graph that their constants carry, so observers should
// use the constants.
const QString CMGraphWillReloadDataNotificationName = QStringLiteral("CMWillReloadDataNotification");
const QString CMGraphDidReloadDataNotificationName = QStringLiteral("CMDidReloadDataNotification");
const QString CMGraphNotificationPlotKey = QStringLiteral("plot");

// The plot area is held twice, as plotArea_ and as a graph component. The component entry is what
// gets it laid out and drawn.
CMGraph::CMGraph() : plotArea_(kit::make<CMPlotArea>())
{
    plotArea_->setPlacement(CMPlacementCenter);
    graphComponents_.push_back(plotArea_);
}

CMGraph::~CMGraph() = default;

kit::Ref<CMGraph> CMGraph::graph() { return kit::make<CMGraph>(); }

std::vector<kit::Ref<CMGraphComponent>> CMGraph::subcomponents() const { return graphComponents_; }

void CMGraph::addGraphComponent(kit::Ref<CMGraphComponent> component)
{
    if (component)
        graphComponents_.push_back(std::move(component));
}

void CMGraph::insertGraphComponent(kit::Ref<CMGraphComponent> component, size_t index)
{
    // An index past the end appends: with one component, index 5 becomes 1.
    if (component)
        graphComponents_.insert(graphComponents_.begin() + std::ptrdiff_t(std::min(index, graphComponents_.size())),
                                std::move(component));
}

void CMGraph::removeGraphComponent(CMGraphComponent *component)
{
    // Only the first match goes, so a component added twice stays once. An unknown pointer changes
    // nothing.
    const auto it = std::find_if(graphComponents_.begin(), graphComponents_.end(),
                                 [component](const kit::Ref<CMGraphComponent> &c) { return c.get() == component; });
    if (it != graphComponents_.end())
        graphComponents_.erase(it);
}

void CMGraph::setPlotArea(kit::Ref<CMPlotArea> plotArea) { plotArea_ = std::move(plotArea); }

void CMGraph::addPlotSpace(kit::Ref<CMPlotSpace> plotSpace)
{
    if (plotSpace)
        plotSpaces_.push_back(std::move(plotSpace));
}

void CMGraph::removePlotSpace(CMPlotSpace *plotSpace)
{
    // Removing the first space makes the next one the default. Plots that were given the removed
    // space are not touched here.
    const auto it = std::find_if(plotSpaces_.begin(), plotSpaces_.end(),
                                 [plotSpace](const kit::Ref<CMPlotSpace> &s) { return s.get() == plotSpace; });
    if (it != plotSpaces_.end())
        plotSpaces_.erase(it);
}

CMPlotSpace *CMGraph::defaultPlotSpace() const { return plotSpaces_.empty() ? nullptr : plotSpaces_.front().get(); }

void CMGraph::addPlot(kit::Ref<CMPlot> plot, kit::Ref<CMPlotSpace> plotSpace)
{
    assertMainThread();
    if (!plot)
        return;
    // The plot has its space before the plot area or an observer gets to see it. The plot
    // reference is copied into the area, not moved, because the announcement below still needs it.
    plot->setPlotSpace(std::move(plotSpace));
    if (plotArea_)
        plotArea_->addPlot(plot);
    kit::NotificationCenter::defaultCenter().post(CMGraphDidAddPlotNotificationName, kit::Ref<kit::Object>(this),
                                                  kit::Dictionary{{CMGraphNotificationPlotKey, kit::Value(plot)}});
}

void CMGraph::addPlot(kit::Ref<CMPlot> plot) { addPlot(std::move(plot), kit::Ref<CMPlotSpace>(defaultPlotSpace())); }

void CMGraph::removePlot(CMPlot *plot)
{
    assertMainThread();
    if (!plot)
        return;
    // The plot area may hold the last reference, so this one keeps the plot alive until observers
    // have been told.
    const kit::Ref<CMPlot> keep(plot);
    if (plotArea_)
        plotArea_->removePlot(plot);
    kit::NotificationCenter::defaultCenter().post(CMGraphDidRemovePlotNotificationName, kit::Ref<kit::Object>(this),
                                                  kit::Dictionary{{CMGraphNotificationPlotKey, kit::Value(keep)}});
}

void CMGraph::removeAllPlots()
{
    // Works from a list of its own, since each removal changes the plot area's list.
    const std::vector<kit::Ref<CMPlot>> all = plots();
    for (const kit::Ref<CMPlot> &plot : all)
        removePlot(plot.get());
}

std::vector<kit::Ref<CMPlot>> CMGraph::plots() const
{
    return plotArea_ ? plotArea_->plots() : std::vector<kit::Ref<CMPlot>>();
}

void CMGraph::reloadData()
{
    assertMainThread();
    kit::NotificationCenter::defaultCenter().post(CMGraphWillReloadDataNotificationName, kit::Ref<kit::Object>(this));
    if (plotArea_)
        plotArea_->reloadData();
    kit::NotificationCenter::defaultCenter().post(CMGraphDidReloadDataNotificationName, kit::Ref<kit::Object>(this));
}

std::vector<kit::Ref<CMAxis>> CMGraph::baseAxes() const { return {}; }

void CMGraph::scaleToFit() { }

void CMGraph::scaleToFitDimension(unsigned) { }
