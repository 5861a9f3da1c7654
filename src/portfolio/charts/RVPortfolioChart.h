#pragma once

// The portfolio charts of the Charts tab: each loads the bars of the portfolio's daily value series
// in a date range, adds its line plots to an XY graph and serves as their data source and as the date
// axis's delegate.
//
//   RVPortfolioValueChart        "portfoliovalue"        value, deposited cash and cost basis
//   RVPortfolioPerformanceChart  "portfolioperformance"  value over deposits, as a ratio to the first bar
//   RVPortfolioEquityValueChart  "portfolioequityvalue"  equity value and cost basis
//
// The range: a bar is shown when its date is on or after the start date and before the start of the
// calendar day after the end date (in the system time zone, so a day of a clock change and the last
// day of a month end where that day ends); an absent date sets no bound. A chart never draws more
// bars than its plot area is wide in points: with n bars in w points it keeps every ⌈n ÷ w⌉-th bar
// counted back from the newest (the newest is always kept); a plot area narrower than one point
// keeps them all.
//
// The performance chart leaves out the bars whose ratio is zero or not a number (a day without value
// or without deposits), so its line starts at the first bar that has a ratio, at 1.
//
// Main thread only.

#include "chartmoor/CMAxis.h"
#include "chartmoor/CMPlotDataSource.h"

#include "kit/Date.h"
#include "kit/DateFormatter.h"
#include "kit/Object.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

class CMXYGraph;
class RVAbstractPortfolio;
class RVPortfolioBar;

class RVPortfolioChart : public kit::Object, public CMPlotDataSource, public CMAxisDelegate
{
public:
    using BarList = std::vector<kit::Ref<RVPortfolioBar>>;

    RVPortfolioChart();
    ~RVPortfolioChart() override;

    // Selects and thins the bars of the range, then adds this chart's plots to the graph's default
    // plot space and makes itself the date axis's delegate.
    virtual void addPlotsToGraph(CMXYGraph &graph, RVAbstractPortfolio *portfolio,
                                 const std::optional<kit::Date> &fromDate, const std::optional<kit::Date> &toDate);
    virtual QString displayName() const { return QString(); }
    virtual QString identifier() const { return QString(); }

    const BarList &bars() const { return bars_; }

    // The y value of the plot with that identifier for a bar; null for none.
    virtual kit::Value valueForPlotIdentifier(const QString &identifier, std::size_t barIndex);
    // The text of a y value (the shared amount formatter).
    virtual QString textForValue(const kit::Value &value) const;

    // CMPlotDataSource
    unsigned plotNumberOfRecords(CMPlot &plot) override;
    kit::Value plotValueForField(CMPlot &plot, unsigned field, unsigned recordIndex) override;
    QString plotDisplayValueForRecordIndex(CMPlot &plot, unsigned recordIndex) override;
    // CMAxisDelegate
    std::optional<QString> axisLabelForTickValue(CMAxis &axis, double value) override;
    std::optional<kit::Date> dateAxisDateForTickValue(CMDateAxis &axis, double value) override;

    // The bar nearest the value taken as an index: below zero the first, past the end the last;
    // nothing without bars.
    std::optional<kit::Date> dateForTickValue(double value) const;

    // The start of the calendar day after the date's day, in the system time zone.
    static kit::Date endBoundForDate(const kit::Date &toDate);
    // The bars of `all` (in order) within the range.
    static BarList barsInRange(const BarList &all, const std::optional<kit::Date> &fromDate,
                               const std::optional<kit::Date> &toDate);
    // The indexes the thinning keeps of n bars in a plot area `width` points wide.
    static std::vector<std::size_t> thinnedIndexes(std::size_t count, double width);

protected:
    // Subclasses may leave more bars out after the range is taken (before thinning).
    virtual void filterBars(BarList &) { }
    // The plots, in drawing order: identifier and title ("value" is the filled line).
    struct PlotDescription
    {
        QString identifier;
        QString title;
    };
    virtual std::vector<PlotDescription> plotDescriptions() const = 0;
    // The right axis's label formatter.
    virtual std::shared_ptr<const kit::Formatter> labelFormatter() const;

    BarList bars_;

private:
    kit::DateFormatter dateFormatter_;
};

class RVPortfolioValueChart : public RVPortfolioChart
{
public:
    QString displayName() const override;
    QString identifier() const override { return QStringLiteral("portfoliovalue"); }
    kit::Value valueForPlotIdentifier(const QString &identifier, std::size_t barIndex) override;

protected:
    std::vector<PlotDescription> plotDescriptions() const override;
};

class RVPortfolioPerformanceChart : public RVPortfolioChart
{
public:
    QString displayName() const override;
    QString identifier() const override { return QStringLiteral("portfolioperformance"); }
    kit::Value valueForPlotIdentifier(const QString &identifier, std::size_t barIndex) override;
    QString textForValue(const kit::Value &value) const override;

protected:
    void filterBars(BarList &bars) override;
    std::vector<PlotDescription> plotDescriptions() const override;
    std::shared_ptr<const kit::Formatter> labelFormatter() const override;
};

class RVPortfolioEquityValueChart : public RVPortfolioChart
{
public:
    QString displayName() const override;
    QString identifier() const override { return QStringLiteral("portfolioequityvalue"); }
    kit::Value valueForPlotIdentifier(const QString &identifier, std::size_t barIndex) override;

protected:
    std::vector<PlotDescription> plotDescriptions() const override;
};

// The localized text of the table "Localizable".
QString RVChartsLocalized(const QString &text);
