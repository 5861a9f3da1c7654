#pragma once

// The root of a graph: its components in drawing order (at first the plot
// area alone), its plot spaces (the first is the default) and its plot area.
// Adding, removing and reloading plots is announced through the default
// notification center with the graph as the sender.

#include "CMBorderedGraphComponent.h"
#include "CMPlotArea.h"

#include <QString>

#include <vector>

class CMAxis;
class CMPlot;
class CMPlotSpace;

extern const QString CMGraphDidAddPlotNotificationName;
extern const QString CMGraphDidRemovePlotNotificationName;
extern const QString CMGraphWillReloadDataNotificationName;
extern const QString CMGraphDidReloadDataNotificationName;
// The user-info key of the plot added or removed.
extern const QString CMGraphNotificationPlotKey;

class CMGraph : public CMBorderedGraphComponent
{
public:
    CMGraph();
    ~CMGraph() override;

    static kit::Ref<CMGraph> graph();

    std::vector<kit::Ref<CMGraphComponent>> subcomponents() const override;
    void addGraphComponent(kit::Ref<CMGraphComponent> component);
    // Removes that very component.
    void removeGraphComponent(CMGraphComponent *component);

    const kit::Ref<CMPlotArea> &plotArea() const { return plotArea_; }
    // Replaces the reference only; the graph components stay as they are.
    void setPlotArea(kit::Ref<CMPlotArea> plotArea);

    const std::vector<kit::Ref<CMPlotSpace>> &plotSpaces() const { return plotSpaces_; }
    void addPlotSpace(kit::Ref<CMPlotSpace> plotSpace);
    void removePlotSpace(CMPlotSpace *plotSpace);
    // The first plot space; null when there is none.
    CMPlotSpace *defaultPlotSpace() const;

    // Gives the plot the plot space, adds it at the end of the plot area (drawn
    // last), then announces it.
    void addPlot(kit::Ref<CMPlot> plot, kit::Ref<CMPlotSpace> plotSpace);
    void addPlot(kit::Ref<CMPlot> plot);
    void removePlot(CMPlot *plot);
    // One removal, and one announcement, per plot in order.
    void removeAllPlots();
    std::vector<kit::Ref<CMPlot>> plots() const;

    // Every plot reads its data again, between the will- and did-reload announcements.
    void reloadData();

    // The axes whose cursor values the legend shows; none for a plain graph.
    virtual std::vector<kit::Ref<CMAxis>> baseAxes() const;
    virtual void scaleToFit();
    virtual void scaleToFitDimension(unsigned dimension);

protected:
    void insertGraphComponent(kit::Ref<CMGraphComponent> component, size_t index);

private:
    std::vector<kit::Ref<CMGraphComponent>> graphComponents_;
    std::vector<kit::Ref<CMPlotSpace>> plotSpaces_;
    kit::Ref<CMPlotArea> plotArea_;
};
