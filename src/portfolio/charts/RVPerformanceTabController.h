#pragma once

// The "Charts" tab of a portfolio: one of three line charts of the portfolio's daily value series
// over a chosen date range (the chart pop-up and the period pop-up above the graph), a legend under
// the graph that names the plots and, while the mouse is over the graph, shows the date and the
// values under the cursor.
//
// While active the tab follows the portfolio: a change of its positions (any change of its
// transactions rebuilds them), of its instruments' historical quotes or of their current prices
// schedules one refresh at the next pass of the run loop, however many changes come in one pass.
// A refresh computes the value series again and redraws the chart; after a change of the transactions
// alone (no price, no history, the same currency) the series is walked again only from shortly before
// the earliest transaction changed (the context's announcements tell which), the bars before it are
// kept as they were, and the bars after it that kept their date and holding keep their equity value.
//
// A refresh that takes longer than a slice of about 50 ms (the first series of a large portfolio)
// goes on a slice at a time at the next passes, listed as an activity while it runs, and the window
// stays responsive; the chart shows what it showed until the refresh ends. Leaving the tab drops a
// refresh under way with nothing of it kept; a change of the period or the chart meanwhile is drawn
// when it ends, and a change of the transactions or prices starts it again.
//
// A resize that changes the plot area's width by whole points thins the bars again at the next pass.
//
// Configuration: {"dateRange": the period's configuration, "selectedChartIdentifier": the chart}; a
// missing or unknown chart selects the performance chart.
//
// Main thread only.

#include "RVPortfolioChart.h"

#include "chartmoor/CMGraphLegend.h"
#include "chartmoor/CMGraphView.h"

#include "gui/RVContentViewController.h"
#include "gui/RVDateRangeController.h"

#include "kit/KeyValueObserving.h"
#include "kit/NotificationCenter.h"

#include <QComboBox>
#include <QMenu>
#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

class CMXYGraph;
class RVAbstractPortfolio;
class RVActivity;
class RVCollectionObserver;
class RVPortfolioBarWalk;
class RVTransaction;

class RVPerformanceTabController : public RVContentViewController,
                                   public RVDateRangeControllerDelegate,
                                   public CMGraphViewDelegate
{
    KIT_OBJECT(RVPerformanceTabController)

public:
    RVPerformanceTabController();
    ~RVPerformanceTabController() override;

    QString selectedChartIdentifier() const { return selectedChartIdentifier_; }
    // Another identifier selects the first chart that has it (none for an unknown one) and, while
    // the tab is active, updates the chart.
    void setSelectedChartIdentifier(const QString &identifier);
    RVPortfolioChart *selectedChart() const { return selectedChart_; }
    const std::vector<kit::Ref<RVPortfolioChart>> &charts() const { return charts_; }
    RVDateRangeController *dateRangeController() const { return dateRangeController_.get(); }

    kit::Dictionary configuration() const override;
    void setConfiguration(const std::optional<kit::Dictionary> &configuration) override;
    QMenu *contextMenu() override;

    // Computes the value series again and updates the chart, at once.
    void refreshChart();
    // A refresh is scheduled or under way.
    bool isRefreshScheduled() const { return refreshScheduled_ || refresh_ != nullptr; }
    // The activity listed while a refresh runs over several passes (null otherwise).
    RVActivity *refreshActivity() const;
    // The time a refresh runs in one pass (tests shorten it to see a refresh over many passes).
    static void setRefreshSliceMilliseconds(int milliseconds);
    // How often the chart was updated (diagnostics and tests).
    int updateCount() const { return updateCount_; }

    CMGraphView *graphView() const { return graphView_; }
    CMGraphLegendView *graphLegendView() const { return graphLegendView_; }
    CMXYGraph *graph() const { return graph_.get(); }

    void dateRangeControllerDateRangeChanged(RVDateRangeController *controller) override;

protected:
    QWidget *loadView() override;
    void willActivate() override;
    void willDeactivate() override;
    void willCleanUp() override;

private:
    RVAbstractPortfolio *portfolio() const;
    void quotesUpdated();
    // A history or a quote of an instrument changed.
    void pricesUpdated();
    // A history the refresh waits for may have come in.
    void awaitedHistoryLoaded();
    void updateChart();
    void observeInstruments();
    void syncControls();
    void graphViewResized();
    void followContext();
    void stopFollowingContext();
    void objectsChanged(const kit::Notification &notification);
    // A refresh: begun with the changes and prices known now, carried on for a slice of time (or to
    // its end), ended by showing its series, or dropped with its changes given back.
    struct Refresh;
    void beginRefresh();
    bool carryOnRefresh(bool toTheEnd);
    // While a portfolio shown takes in a bulk insertion, no refresh runs: the one under way is given
    // up and another scheduled for when it has ended. True when held back.
    bool holdBackForBulkInsertion();
    // Whether the period shown has more bars without a value than are valued here at once.
    bool periodNeedsValuation() const;
    void carryOnRefreshLater();
    void finishRefresh();
    void cancelRefresh();

    QPointer<CMGraphView> graphView_;
    QPointer<CMGraphLegendView> graphLegendView_;
    QPointer<QMenu> contextMenu_;
    QPointer<QComboBox> chartPopUp_;
    QPointer<QComboBox> dateRangePopUp_;
    std::unique_ptr<RVCollectionObserver> instrumentsObserver_;
    kit::Observation positionsObservation_;
    bool refreshScheduled_ = false;
    bool bulkInsertionAwaited_ = false;
    // The next slice of a refresh is a short one (the tab's first show).
    bool shortSlice_ = false;
    kit::Ref<RVDateRangeController> dateRangeController_;
    std::vector<kit::Ref<RVPortfolioChart>> charts_;
    QString selectedChartIdentifier_;
    RVPortfolioChart *selectedChart_ = nullptr;
    kit::Ref<CMXYGraph> graph_;
    int updateCount_ = 0;
    // What the prices of the shown series were made from: the portfolio's currency, the count of
    // history replacements, the bid setting and every instrument's current quote.
    kit::Array pricesStamp() const;
    // The series last shown and its stamp: a refresh that finds the same stamp (a change of the
    // transactions alone) takes the equity values of the bars it did not change from it.
    std::vector<kit::Ref<RVPortfolioBar>> shownSeries_;
    std::optional<kit::Array> shownSeriesStamp_;
    // The walk of the shown series and the transactions the context announced as inserted, changed
    // or deleted since (too many to list: a walk from the start).
    std::shared_ptr<const RVPortfolioBarWalk> shownWalk_;
    std::vector<kit::Ref<RVTransaction>> changedSinceShown_;
    bool changesUnlisted_ = false;
    kit::NotificationCenter::ObserverId contextObservation_ = 0;
    std::unique_ptr<Refresh> refresh_;
    // The plot area's width (whole points) the shown bars were thinned for, and a pending update
    // for a new width.
    long long thinnedForWidth_ = -1;
    bool resizeUpdateScheduled_ = false;
    std::unique_ptr<QObject> resizeWatcher_;
};
