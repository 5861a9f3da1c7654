#pragma once

// The Summary tab of a portfolio: the composition of the portfolio or folder as a pie chart, grouped
// by the "Show:" scope bar above it (Holdings, Asset Classes, Sectors, Market Caps, Labels). The
// slices come from the long positions with a value (in name order) and the cash; they are built again
// on every change of the positions and after every quote update, while the tab is active.
//
// Configuration: {"PieChartType": the grouping, 0 to 4}. A configuration that arrives before the
// tab's view exists is kept and applied when the view is made (and reported back unchanged until
// then); an unknown grouping shows Holdings.
//
// Main thread only.

#include "RVSummaryBuilders.h"

#include "portfolio/charts/RVPieChartView.h"

#include "gui/RVContentViewController.h"

#include "kit/KeyValueObserving.h"
#include "kit/NotificationCenter.h"

#include <QPointer>

#include <optional>

class QButtonGroup;
class RVAbstractPortfolio;

class RVSummaryTabController : public RVContentViewController,
                               public RVPieChartViewDataSource,
                               public RVPieChartViewDelegate
{
    KIT_OBJECT(RVSummaryTabController)

public:
    enum PieChartType { Holdings = 0, AssetClasses = 1, Sectors = 2, MarketCaps = 3, Labels = 4 };

    RVSummaryTabController();
    ~RVSummaryTabController() override;

    kit::Dictionary configuration() const override;
    void setConfiguration(const std::optional<kit::Dictionary> &configuration) override;

    // The grouping chosen in the scope bar (Holdings before the view exists).
    int selectedPieChartType() const;
    // Chooses the grouping in the scope bar and builds the slices again.
    void selectPieChartType(int type);
    const RVPieSlices &pieChartValues() const { return pieChartValues_; }
    RVPieChartView *pieChartView() const { return pieChartView_; }
    // Builds the slices of the chosen grouping and reloads the chart.
    void updatePieChart();
    // The portfolio's long positions with a value, in name order, as the builders read them.
    std::vector<RVSummaryHolding> longPositions() const;

    // Titles of the groupings, by identifier.
    static QString titleOfPieChartType(int type);

    // RVPieChartViewDataSource and RVPieChartViewDelegate
    int numberOfComponentsInPieChartView(RVPieChartView &view) override;
    kit::Value pieChartViewValueOfComponent(RVPieChartView &view, int index) override;
    bool respondsToLegendText() const override { return true; }
    QString pieChartViewLegendTextOfComponent(RVPieChartView &view, int index) override;
    bool respondsToOuterSliceText() const override { return true; }
    kit::Value pieChartViewOuterSliceTextOfComponent(RVPieChartView &view, int index) override;
    QColor pieChartViewColorOfComponent(RVPieChartView &view, int index) override;

protected:
    QWidget *loadView() override;
    void willActivate() override;
    void willDeactivate() override;
    void willCleanUp() override;

private:
    RVAbstractPortfolio *portfolio() const;
    void stopObserving();

    QPointer<RVPieChartView> pieChartView_;
    QPointer<QButtonGroup> scopeBar_;
    RVPieSlices pieChartValues_;
    std::optional<kit::Dictionary> pendingConfiguration_;
    kit::Observation positionsObservation_;
    kit::NotificationCenter::ObserverId quoteObservation_ = 0;
};
