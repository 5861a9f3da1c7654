#pragma once

// RVInstrumentGridItem — one item of the instrument grid: the instrument's name, its symbol, its quote
// line (price, change and change in percent, negatives in red) and a small chart of its recent closes
// (a filled line) and volumes (bars in the lower third), drawn with the plotting kit.
//
// The chart shows the records dated after the start of the item's period (rangeInMonths: -1 the whole
// history, 0 the current year from 1 January, n > 0 the last n calendar months). It never has more
// points than the graph view is wide in device units minus 100 (one point per unit when the view is
// narrower than 101 units): longer series are resampled into runs of ⌈n ÷ maximum⌉ quotes counted from
// the newest, each run one record with the date and close of its oldest quote and the sum of its
// volumes. A message replaces the chart while the history is loading or downloading, when there is
// none, and when none falls in the period.
//
// The item watches the history of its represented object's instrument (observed again whenever the
// represented object changes, since the grid's copies of the prototype get their object afterwards)
// and the size of its chart. Those changes, and building the view, redraw the chart once at the next
// pass of the run loop however many came together; setRangeInMonths and updateGraph redraw at once.
//
// RVInstrumentGridBorderView — the item's view and its selection frame.
//
// Main thread only.

#include "gui/RVBorderView.h"
#include "gui/RVGridViewItem.h"

#include "chartmoor/CMAxis.h"
#include "chartmoor/CMGraphView.h"
#include "chartmoor/CMPlotDataSource.h"

#include "quotedata/RVHistoricalQuotesSource.h"

#include "kit/Date.h"
#include "kit/KeyValueObserving.h"
#include "kit/ui/TextLayout.h"

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <cstddef>
#include <optional>
#include <vector>

class CMBarPlot;
class CMScatterPlot;
class CMXYGraph;
class CMXYPlotSpace;

// The selection frame of a grid item: a rounded frame, in the selection colour while the grid has
// the focus in the active window, a muted blue without the focus, grey in an inactive window.
class RVInstrumentGridBorderView : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;
    bool isSelected() const { return isSelected_; }
    void setSelected(bool selected);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool isSelected_ = false;
};

class RVInstrumentGridItem : public RVGridViewItem, public CMPlotDataSource, public CMAxisDelegate
{
    Q_OBJECT

public:
    RVInstrumentGridItem();
    ~RVInstrumentGridItem() override;

    RVGridViewItem *copy() const override;
    void setRepresentedObject(const kit::Value &object) override;
    void setSelected(bool selected) override;

    // --- chart ------------------------------------------------------------------------------------
    int rangeInMonths() const { return rangeInMonths_; }
    // Stores the period (below -1: -1) and redraws the chart.
    void setRangeInMonths(int months);
    // The records the chart shows, newest first.
    const RVHistoricalQuoteList &historicalQuotes() const { return historicalQuotes_; }
    void setHistoricalQuotes(const RVHistoricalQuoteList &quotes) { historicalQuotes_ = quotes; }
    // Works out the records from the instrument's history and redraws; nothing before the view is built.
    void updateGraph();
    // How often updateGraph did its work (diagnostics, tests and benchmarks).
    int graphUpdateCount() const { return graphUpdateCount_; }
    // The message over the chart; empty while the chart shows.
    QString message() const;

    // --- quote line -------------------------------------------------------------------------------
    // Price, change and change in percent of the current quote, each formatted; blanks between.
    QString quoteString() const;
    // The same with the formatters' colours.
    kit::AttributedString quoteAttributedString() const;

    // --- views (after view()) ---------------------------------------------------------------------
    RVInstrumentGridBorderView *borderView() const { return borderView_; }
    QLabel *nameLabel() const { return nameLabel_; }
    QLabel *symbolLabel() const { return symbolLabel_; }
    QLabel *quoteLabel() const { return quoteLabel_; }
    CMSimpleGraphView *graphView() const { return graphView_; }
    RVTextBoxView *messageView() const { return messageView_; }
    CMXYGraph *graph() const { return graph_.get(); }
    CMXYPlotSpace *volumePlotSpace() const { return volumePlotSpace_.get(); }

    // --- the steps of the chart, on their own -----------------------------------------------------
    // The start of the period at `now` (local time, Gregorian calendar); nothing for the whole history.
    static std::optional<kit::Date> startDateForRange(int months, const kit::Date &now);
    // How many of the newest-first quotes are dated after `start` (a binary search).
    static std::size_t countOfQuotesAfter(const RVHistoricalQuoteList &newestFirst, const kit::Date &start);
    // The most points a graph view that wide (device units) shows: width − 100, truncated; one per
    // unit under 101 units; never less than 1.
    static std::size_t maximumNumberOfPoints(double deviceWidth);
    // The `count` newest quotes, resampled to at most `maximum` records (see the file's head).
    static RVHistoricalQuoteList resampledQuotes(const RVHistoricalQuoteList &newestFirst, std::size_t count,
                                                 std::size_t maximum);

    // --- data source and axis delegate: records oldest first --------------------------------------
    unsigned plotNumberOfRecords(CMPlot &plot) override;
    kit::Value plotValueForField(CMPlot &plot, unsigned field, unsigned recordIndex) override;
    std::optional<double> axisFirstTickPlotValue(CMAxis &axis) override;
    std::optional<double> axisLastTickPlotValue(CMAxis &axis) override;
    std::optional<kit::Date> dateAxisDateForTickValue(CMDateAxis &axis, double value) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildView();
    void buildGraph();
    void refresh();
    void observeInstrument();
    void scheduleGraphUpdate();
    void showMessage(const QString &text);

    QPointer<RVInstrumentGridBorderView> borderView_;
    QPointer<QLabel> nameLabel_;
    QPointer<QLabel> symbolLabel_;
    QPointer<QLabel> quoteLabel_;
    QPointer<CMSimpleGraphView> graphView_;
    QPointer<RVTextBoxView> messageView_;
    kit::Ref<CMXYGraph> graph_;
    kit::Ref<CMScatterPlot> pricePlot_;
    kit::Ref<CMBarPlot> volumePlot_;
    kit::Ref<CMXYPlotSpace> volumePlotSpace_;
    RVHistoricalQuoteList historicalQuotes_;
    std::vector<kit::Observation> observations_;
    int rangeInMonths_ = 0;
    int graphUpdateCount_ = 0;
    bool graphUpdateScheduled_ = false;
};
