/*
 * Turns a portfolio's daily bars into line plots on an XY graph and then answers the graph's
 * questions about them. addPlotsToGraph selects the bars by date, lets the subclass drop more,
 * thins them to the plot width and stores the result in bars_. The data source and axis callbacks
 * read that same list, so they have nothing to show until addPlotsToGraph has run. On the x axis a
 * bar stands at its index in bars_, not at its date, and the axis callbacks turn an index back
 * into a date. Subclasses supply the plot list, the y values and, where amounts do not fit, other
 * formatters.
 */
#include "RVPortfolioChart.h"

#include "chartmoor/CMDateAxis.h"
#include "chartmoor/CMDrawingUtilities.h"
#include "chartmoor/CMFill.h"
#include "chartmoor/CMLineStyle.h"
#include "chartmoor/CMPlotArea.h"
#include "chartmoor/CMPlotSpace.h"
#include "chartmoor/CMScatterPlot.h"
#include "chartmoor/CMShadow.h"
#include "chartmoor/CMXAxis.h"
#include "chartmoor/CMXYGraph.h"
#include "chartmoor/CMYAxis.h"

#include "gui/RVFormatterController.h"

#include "model/RVAbstractPortfolio.h"
#include "model/RVPortfolioBar.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/ui/GraphicsTypes.h"

#include <QDateTime>

#include <cmath>

QString RVChartsLocalized(const QString &text) { return kit::localizedString(QString(), text, text); }

// The formatter has a date style but no time style, so axis labels show the day alone.
RVPortfolioChart::RVPortfolioChart()
    : dateFormatter_(kit::DateFormatter::Style::Medium, kit::DateFormatter::Style::None)
{ }

RVPortfolioChart::~RVPortfolioChart() = default;

// Gives an exclusive upper bound: for 15 March 14:30 local time it is the start of 16 March, so
// bars of any hour on the 15th pass. Adding a calendar day and asking for its start, rather than
// adding 24 hours, keeps this right on days that are 23 or 25 hours long.
kit::Date RVPortfolioChart::endBoundForDate(const kit::Date &toDate)
{
    const QDateTime local = toDate.toQDateTime().toLocalTime();
    // A date that cannot be converted puts the bound in the distant future instead of cutting bars
    // off.
    if (!local.isValid())
        return kit::Date::distantFuture();
    return kit::Date::fromQDateTime(local.date().addDays(1).startOfDay());
}

// Filters without sorting, so the kept bars stay in the order of the input. The range is
// half-open: the start date is compared as given, with its time of day, while the end date is
// first widened to its whole day.
RVPortfolioChart::BarList RVPortfolioChart::barsInRange(const BarList &all, const std::optional<kit::Date> &fromDate,
                                                        const std::optional<kit::Date> &toDate)
{
    const std::optional<kit::Date> end = toDate ? std::optional<kit::Date>(endBoundForDate(*toDate)) : std::nullopt;
    BarList kept;
    for (const kit::Ref<RVPortfolioBar> &bar : all) {
        // Dropping null entries here lets filterBars and the value methods dereference bars
        // without a check.
        if (!bar)
            continue;
        if (fromDate && bar->date() < *fromDate)
            continue;
        if (end && !(bar->date() < *end))
            continue;
        kept.push_back(bar);
    }
    return kept;
}

// Rounds the step up so that the result never exceeds the width: 11 bars in 4 points give a step
// of (11 + 3) / 4 = 3 and the indexes 1, 4, 7 and 10.
std::vector<std::size_t> RVPortfolioChart::thinnedIndexes(std::size_t count, double width)
{
    std::vector<std::size_t> indexes;
    // The fraction of a point is cut off, and an infinite or NaN width counts as 0, because
    // converting such a value to an integer is undefined.
    const long long points = std::isfinite(width) ? static_cast<long long>(width) : 0;
    // Under one point of width there is nothing to thin by: every bar stays.
    const std::size_t step = points >= 1 ? (count + std::size_t(points) - 1) / std::size_t(points) : 1;
    // This return must come before the loop below, where count - 1 would wrap around for an
    // unsigned zero.
    if (count == 0)
        return indexes;
    if (step <= 1) {
        indexes.resize(count);
        for (std::size_t i = 0; i < count; ++i)
            indexes[i] = i;
        return indexes;
    }
    // Starting at the remainder makes the last index land exactly on count - 1. With 10 bars and a
    // step of 3 the start is 9 % 3 = 0 and the run ends at 9.
    for (std::size_t i = (count - 1) % step; i < count; i += step)
        indexes.push_back(i);
    return indexes;
}

std::shared_ptr<const kit::Formatter> RVPortfolioChart::labelFormatter() const
{
    return RVFormatterController::sharedInstance().amountFormatter();
}

// The order of the steps matters: bars_ has to be final before the plots are added, since they
// read it through this object as their data source. Calling it again replaces bars_ but adds
// further plots to the graph it is given; nothing here removes earlier ones.
void RVPortfolioChart::addPlotsToGraph(CMXYGraph &graph, RVAbstractPortfolio *portfolio,
                                       const std::optional<kit::Date> &fromDate, const std::optional<kit::Date> &toDate)
{
    KIT_ASSERT_MAIN_THREAD();
    // 1. The bars of the range.
    bars_.clear();
    // Without a portfolio bars_ stays empty, and the plots are still added, with no records.
    if (portfolio)
        bars_ = barsInRange(portfolio->valueBars(), fromDate, toDate);
    // Filtering comes before thinning so that dropped bars do not use up places in the limited
    // width.
    filterBars(bars_);

    // 2. At most one bar per point of the plot area's width.
    const std::vector<std::size_t> keep = thinnedIndexes(bars_.size(), graph.plotArea()->frame().width());
    if (keep.size() != bars_.size()) {
        BarList thinned;
        thinned.reserve(keep.size());
        for (std::size_t i : keep)
            thinned.push_back(bars_[i]);
        bars_ = std::move(thinned);
    }

    // 3. The styles, made anew for every update.
    kit::Ref<CMLineStyle> mainLine = CMLineStyle::lineStyle();
    mainLine->setColor(CMCreateColorWithRGBComponents(0.1f, 0.1f, 0.25f, 1.0f));
    mainLine->setLineWidth(2.0f);
    mainLine->setLineCap(int(kit::LineCap::Round));
    // The cash and cost lines are copies so that setting their colour leaves the main line alone,
    // while width and cap carry over.
    kit::Ref<CMLineStyle> cashLine = mainLine->copy();
    cashLine->setColor(CMCreateColorWithRGBComponents(0.1f, 0.35f, 0.1f, 1.0f));
    kit::Ref<CMLineStyle> costLine = mainLine->copy();
    costLine->setColor(CMCreateColorWithRGBComponents(0.35f, 0.1f, 0.1f, 1.0f));
    const kit::Gradient gradient(CMColorWithWhite(0.7f, 0.5f), CMColorWithWhite(0.9f, 0.5f));
    kit::Ref<CMAxialGradientFill> valueFill = CMAxialGradientFill::axialGradientFillWithGradient(gradient, 90.0f);
    kit::Ref<CMShadow> shadow = CMShadow::shadowWithColor(QColor(Qt::darkGray), 2.0f, QSizeF(2.0, -2.0));

    // 4. One scatter plot per row, added in order.
    kit::Ref<CMPlotSpace> space(graph.defaultPlotSpace());
    for (const PlotDescription &description : plotDescriptions()) {
        kit::Ref<CMScatterPlot> plot = CMScatterPlot::scatterPlot();
        plot->setIdentifier(kit::Value(description.identifier));
        plot->setTitle(description.title);
        plot->setDataSource(this);
        plot->setShadow(shadow);
        // A bar without a known value (a holding without a rate) is a gap, and reads "no value".
        plot->setShowsMissingValuesAsGaps(true);
        // The identifiers tie three places together: plotDescriptions, this choice of style and
        // valueForPlotIdentifier. A new identifier without a branch here gets the main line.
        if (description.identifier == u"cash")
            plot->setLineStyle(cashLine);
        else if (description.identifier == u"costBasis")
            plot->setLineStyle(costLine);
        else
            plot->setLineStyle(mainLine);
        if (description.identifier == u"value")
            plot->setFill(valueFill);
        graph.addPlot(plot, space);
    }

    // 5. The date axis asks this chart for dates; the value axis labels through its formatter.
    if (graph.bottomAxis())
        graph.bottomAxis()->setDelegate(this);
    if (graph.rightAxis())
        graph.rightAxis()->setLabelFormatter(labelFormatter());
}

unsigned RVPortfolioChart::plotNumberOfRecords(CMPlot &) { return unsigned(bars_.size()); }

// The base answers null for each plot; a chart that is to show a line overrides this.
kit::Value RVPortfolioChart::valueForPlotIdentifier(const QString &, std::size_t) { return kit::Value(); }

// Field 0 is x, the record index itself, and field 1 is y, looked up by the plot's identifier.
// Consecutive bars are therefore one unit apart even when days are missing between them.
kit::Value RVPortfolioChart::plotValueForField(CMPlot &plot, unsigned field, unsigned recordIndex)
{
    // This check guards the subclasses' valueForPlotIdentifier, which index bars_ without checking
    // the range themselves.
    if (recordIndex >= bars_.size())
        return kit::Value();
    if (field == 0)
        return kit::Value(recordIndex);
    if (field == 1)
        return valueForPlotIdentifier(plot.identifier().toString(), recordIndex);
    return kit::Value();
}

QString RVPortfolioChart::textForValue(const kit::Value &value) const
{
    return RVFormatterController::sharedInstance().amountFormatter()->stringForObjectValue(value).value_or(QString());
}

// An index past the end gives an empty text, whereas a bar that exists but has no figure gives the
// localized "no value".
QString RVPortfolioChart::plotDisplayValueForRecordIndex(CMPlot &plot, unsigned recordIndex)
{
    if (recordIndex >= bars_.size())
        return QString();
    const kit::Value value = plotValueForField(plot, 1, recordIndex);
    // NaN is tested as well as null because decimalValue passes a NaN decimal through, unlike
    // knownValue.
    if (value.isNull() || (value.isNumber() && value.toDecimal().isNaN()))
        return RVChartsLocalized(QStringLiteral("no value"));
    return textForValue(value);
}

// A figure of a bar, none where it is not known (a holding without a rate makes a value NaN).
static kit::Value knownValue(const std::optional<kit::Decimal> &value)
{
    return value && !value->isNaN() ? kit::Value(*value) : kit::Value();
}

// Maps an axis position to a bar by rounding to the nearest index: with 5 bars, 2.4 gives bar 2,
// 2.5 gives bar 3 and 7.0 gives bar 4, the last.
std::optional<kit::Date> RVPortfolioChart::dateForTickValue(double value) const
{
    if (bars_.empty())
        return std::nullopt;
    // Non-finite and too large values are settled before the rounding below, since llround has no
    // defined result for them. NaN and both infinities answer the last bar.
    if (!std::isfinite(value) || value > double(bars_.size() - 1))
        return bars_.back()->date();
    if (value < 0.0)
        return bars_.front()->date();
    const auto index = std::size_t(std::llround(value));
    return bars_[std::min(index, bars_.size() - 1)]->date();
}

std::optional<kit::Date> RVPortfolioChart::dateAxisDateForTickValue(CMDateAxis &, double value)
{
    return dateForTickValue(value);
}

std::optional<QString> RVPortfolioChart::axisLabelForTickValue(CMAxis &, double value)
{
    const std::optional<kit::Date> date = dateForTickValue(value);
    if (!date)
        return std::nullopt;
    return dateFormatter_.stringForObjectValue(kit::Value(*date));
}

// ---- The value chart ----

QString RVPortfolioValueChart::displayName() const { return RVChartsLocalized(QStringLiteral("Portfolio Value")); }

std::vector<RVPortfolioChart::PlotDescription> RVPortfolioValueChart::plotDescriptions() const
{
    return {{QStringLiteral("value"), displayName()},
            {QStringLiteral("cash"), RVChartsLocalized(QStringLiteral("Deposited Cash"))},
            {QStringLiteral("costBasis"), RVChartsLocalized(QStringLiteral("Cost Basis"))}};
}

// Turns an absent figure into null but, unlike knownValue, does not look for NaN.
static kit::Value decimalValue(const std::optional<kit::Decimal> &value)
{
    return value ? kit::Value(*value) : kit::Value();
}

// Any identifier other than "value" and "costBasis" is answered with the deposited cash, so a
// fourth plot needs its own branch before the last return.
kit::Value RVPortfolioValueChart::valueForPlotIdentifier(const QString &identifier, std::size_t barIndex)
{
    RVPortfolioBar &bar = *bars_[barIndex];
    if (identifier == u"value")
        return knownValue(bar.value());
    if (identifier == u"costBasis")
        return decimalValue(bar.costBasis());
    return decimalValue(bar.cashDeposited());
}

// ---- The performance chart ----

QString RVPortfolioPerformanceChart::displayName() const
{
    return RVChartsLocalized(QStringLiteral("Portfolio Performance"));
}

std::vector<RVPortfolioChart::PlotDescription> RVPortfolioPerformanceChart::plotDescriptions() const
{
    return {{QStringLiteral("value"), displayName()}};
}

// Works on the list before thinning, so whichever bar ends up first has a ratio that
// valueForPlotIdentifier can divide by.
void RVPortfolioPerformanceChart::filterBars(BarList &bars)
{
    // A bar without a usable ratio would divide by zero as the first bar and show NaN anywhere else.
    BarList kept;
    kept.reserve(bars.size());
    for (const kit::Ref<RVPortfolioBar> &bar : bars) {
        const kit::Decimal ratio = bar->valueDepositedCashRatio();
        if (!ratio.isNaN() && !ratio.isZero())
            kept.push_back(bar);
    }
    bars = std::move(kept);
}

// Scales each ratio by that of the first bar in bars_: if the first is 1.25, a bar with 1.5 gives
// 1.2 and the first itself gives 1. The base is the first bar left after filtering and thinning,
// so it can change with the date range and the plot width.
kit::Value RVPortfolioPerformanceChart::valueForPlotIdentifier(const QString &identifier, std::size_t barIndex)
{
    if (identifier != u"value" || bars_.empty())
        return kit::Value();
    const kit::Decimal base = bars_.front()->valueDepositedCashRatio();
    const kit::Decimal ratio = bars_[barIndex]->valueDepositedCashRatio() / base;
    if (ratio.isNaN())
        return kit::Value();
    return kit::Value(ratio);
}

std::shared_ptr<const kit::Formatter> RVPortfolioPerformanceChart::labelFormatter() const
{
    return RVFormatterController::sharedInstance().percentFormatter();
}

// Uses the same percent formatter as labelFormatter, so a bar's text and the axis labels agree;
// change the two together.
QString RVPortfolioPerformanceChart::textForValue(const kit::Value &value) const
{
    return RVFormatterController::sharedInstance().percentFormatter()->stringForObjectValue(value).value_or(QString());
}

// ---- The equity value chart ----

QString RVPortfolioEquityValueChart::displayName() const { return RVChartsLocalized(QStringLiteral("Equity Value")); }

std::vector<RVPortfolioChart::PlotDescription> RVPortfolioEquityValueChart::plotDescriptions() const
{
    return {{QStringLiteral("value"), displayName()},
            {QStringLiteral("costBasis"), RVChartsLocalized(QStringLiteral("Cost Basis"))}};
}

// Unlike the value chart, an unknown identifier gives null here.
kit::Value RVPortfolioEquityValueChart::valueForPlotIdentifier(const QString &identifier, std::size_t barIndex)
{
    RVPortfolioBar &bar = *bars_[barIndex];
    if (identifier == u"value")
        return knownValue(bar.equityValue());
    if (identifier == u"costBasis")
        return decimalValue(bar.costBasis());
    return kit::Value();
}
