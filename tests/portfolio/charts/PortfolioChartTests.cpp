// The portfolio charts and the Charts tab: which bars a range and a plot width keep, the values
// and ranges the three charts plot, and the tab's configuration, refreshes and legend.

#include "EventLoopHelpers.h"
#include "TestEnvironment.h"

#include "portfolio/charts/RVPerformanceTabController.h"
#include "portfolio/charts/RVPortfolioChart.h"

#include "chartmoor/CMGraphLegend.h"
#include "chartmoor/CMPlotScale.h"
#include "chartmoor/CMPlotSpace.h"
#include "chartmoor/CMScatterPlot.h"
#include "chartmoor/CMXYGraph.h"

#include "gui/RVDateRangeController.h"
#include "model/RVCrossCurrency.h"
#include "model/RVDocument.h"
#include "model/RVHistoricalQuoteCache.h"
#include "model/RVTransactionEditScope.h"
#include "model/RVPortfolio.h"
#include "model/RVPortfolioBar.h"
#include "model/RVQuoteClient.h"
#include "model/RVTransactions.h"
#include "quotedata/RVActivity.h"
#include "quotedata/RVHistoricalQuote.h"

#include "kit/ManagedObjectContext.h"
#include "kit/RunLoop.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <algorithm>

using kit::Decimal;

namespace {

// Builds a date from wall-clock time in the process's current time zone, midnight by default. The
// same arguments give another instant under another zone, so a test that depends on the zone has
// to set it before calling this.
kit::Date localDate(int y, int m, int d, int h = 0, int min = 0)
{
    return kit::Date::fromQDateTime(QDateTime(QDate(y, m, d), QTime(h, min)));
}

// The equity also serves as the cost basis, so a test that wants a certain cost basis chooses it
// through `equity`. The portfolio value drawn by the charts is equity plus cash: 1000 with cash 50
// plots as 1050.
kit::Ref<RVPortfolioBar> bar(const kit::Date &date, double equity, double deposited, double cash = 0)
{
    kit::Ref<RVPortfolioBar> b = kit::make<RVPortfolioBar>();
    b->setDate(date);
    b->setEquityValue(Decimal(equity));
    b->setCash(Decimal(cash));
    b->setCashDeposited(Decimal(deposited));
    b->setCostBasis(Decimal(equity));
    return b;
}

// One bar at local midnight on each day from `from` for `days` days.
RVPortfolioChart::BarList dailyBars(QDate from, int days)
{
    // The loop steps by calendar days rather than by 86400 seconds, and startOfDay takes the first
    // moment of each day, so the bars stay at the day's start across a clock change. Equity rises
    // by one a day over a constant deposit, which gives every bar a value of its own.
    RVPortfolioChart::BarList bars;
    for (int i = 0; i < days; ++i) {
        const QDate day = from.addDays(i);
        bars.push_back(bar(kit::Date::fromQDateTime(day.startOfDay()), 1000 + i, 1000));
    }
    return bars;
}

// Bars hold instants; the conversion to local time has to come before the date is taken, or a bar
// at midnight in Berlin would fall on the day before in UTC.
QDate dayOf(const kit::Ref<RVPortfolioBar> &b) { return b->date().toQDateTime().toLocalTime().date(); }

// Checks the whole index list through its size, its two ends and a constant stride. Together these
// fix every index without spelling the lists out.
TEST(PortfolioChartThinning, KeepsAtMostOneBarPerPointCountedBackFromTheNewest)
{
    struct Case
    {
        std::size_t bars;
        double width;
        // `first` is the oldest index kept. It is the remainder left over when whole strides are
        // counted back from the newest bar.
        std::size_t kept, first, stride;
    };
    // The stride is bars divided by width, rounded up. For 801 bars in 400.9 points the width
    // counts as 400, so the stride is 3, the first index is 800 mod 3 = 2 and 267 bars remain.
    // Rounding the width to 401 would give a stride of 2 and keep 401 bars.
    const Case cases[] = {
        {1000, 400, 334, 0, 3}, // step 3: 0, 3, ..., 999
        {1001, 400, 334, 1, 3}, // (n − 1) mod step first, so the newest stays
        {400, 400, 400, 0, 1}, // one bar per point: nothing to thin
        {5, 400, 5, 0, 1},       {1000, 0, 1000, 0, 1}, // a plot area under one point wide keeps every bar
        {1000, 0.6, 1000, 0, 1}, {1000, -3, 1000, 0, 1},  {0, 400, 0, 0, 1},
        {10, 400.9, 10, 0, 1},   {801, 400.9, 267, 2, 3}, // the width truncates to 400
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bars << " bars in " << c.width);
        const std::vector<std::size_t> kept = RVPortfolioChart::thinnedIndexes(c.bars, c.width);
        // The size has to be settled first: front and back below are undefined on an empty list,
        // and with no bars `c.bars - 1` would wrap around to the largest size_t.
        ASSERT_EQ(kept.size(), c.kept);
        if (kept.empty())
            continue;
        EXPECT_EQ(kept.front(), c.first);
        EXPECT_EQ(kept.back(), c.bars - 1);
        for (std::size_t i = 1; i < kept.size(); ++i)
            ASSERT_EQ(kept[i] - kept[i - 1], c.stride);
    }
}

// Runs the range tests in a zone with a known clock change. The zone is a member, so it is in
// force before a test body builds its first date and is released after the body has ended.
class PortfolioChartRangeTest : public ::testing::Test
{
protected:
    // The clock is shared by the whole process, so a fixed time set by one test would otherwise
    // still be there in the next.
    void TearDown() override { kit::Date::setClock({}); }
    rvtest::ScopedTimeZone zone{"Europe/Berlin"};
};

// The end of a range is a calendar day, whatever time of day it carries, while the start is an
// exact instant. The cases hold both ends to this across a day of 23 hours.
TEST_F(PortfolioChartRangeTest, TheEndDateKeepsItsWholeCalendarDayAndNothingAfter)
{
    // March 2024 in Berlin: the clocks go forward on Sunday the 31st (a 23-hour day).
    const RVPortfolioChart::BarList bars = dailyBars(QDate(2024, 3, 25), 10); // 25 March .. 3 April
    struct Case
    {
        const char *what;
        // An empty optional leaves that side of the range open.
        std::optional<kit::Date> from, to;
        QDate first, last;
    };
    // Midnight of 31 March plus 24 hours would be 01:00 on 1 April and let in that day's bar, so
    // the end has to come from the calendar. Likewise 23:59:59.999 plus one day would reach into 1
    // April. The start is not moved back to midnight: from 15:00 on the 27th, the first bar kept
    // is that of the 28th.
    const Case cases[] = {
        {"a Friday at midnight keeps the Friday", localDate(2024, 3, 25), localDate(2024, 3, 29), QDate(2024, 3, 25),
         QDate(2024, 3, 29)},
        {"the short day of the change keeps itself only", std::nullopt, localDate(2024, 3, 31), QDate(2024, 3, 25),
         QDate(2024, 3, 31)},
        {"the last instant of the month keeps no April bar", localDate(2024, 3, 26),
         kit::Date::fromQDateTime(QDateTime(QDate(2024, 3, 31), QTime(23, 59, 59, 999))), QDate(2024, 3, 26),
         QDate(2024, 3, 31)},
        {"no end keeps the rest", localDate(2024, 4, 1), std::nullopt, QDate(2024, 4, 1), QDate(2024, 4, 3)},
        {"a start in the afternoon leaves its own day's bar out", localDate(2024, 3, 27, 15), localDate(2024, 3, 28),
         QDate(2024, 3, 28), QDate(2024, 3, 28)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const RVPortfolioChart::BarList kept = RVPortfolioChart::barsInRange(bars, c.from, c.to);
        // Stops before front and back are read, which an empty list does not allow.
        ASSERT_FALSE(kept.empty());
        EXPECT_EQ(dayOf(kept.front()), c.first);
        EXPECT_EQ(dayOf(kept.back()), c.last);
    }
}

// Runs the periods from the date range controller through the same filter, so the dates the
// controller derives from the clock and the way barsInRange reads them are checked together.
TEST_F(PortfolioChartRangeTest, PredefinedPeriodsAcrossAClockChange)
{
    const RVPortfolioChart::BarList bars = dailyBars(QDate(2023, 12, 28), 120); // to 25 April 2024
    struct Case
    {
        int code;
        QDate today, first, last;
    };
    // The two periods "to date" have no end at today: with today at 15 March the bars still run to
    // the last one, 25 April. The previous year begins before the first bar, so its first day kept
    // is 28 December, where the series starts.
    const Case cases[] = {
        {RVDateRangeController::PreviousMonth, QDate(2024, 4, 15), QDate(2024, 3, 1), QDate(2024, 3, 31)},
        {RVDateRangeController::YearToDate, QDate(2024, 3, 15), QDate(2024, 1, 1), QDate(2024, 4, 25)},
        {RVDateRangeController::MonthToDate, QDate(2024, 4, 2), QDate(2024, 4, 1), QDate(2024, 4, 25)},
        {RVDateRangeController::PreviousYear, QDate(2024, 2, 1), QDate(2023, 12, 28), QDate(2023, 12, 31)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        const kit::Date now = kit::Date::fromQDateTime(QDateTime(c.today, QTime(10, 0)));
        // The clock is set before the controller is made and stays set while fromDate and toDate
        // are read, so the period is reckoned from the case's day and not from the real one.
        kit::Date::setClock([now] { return now; });
        kit::Ref<RVDateRangeController> range = kit::make<RVDateRangeController>();
        range->setDateRange(c.code);
        const RVPortfolioChart::BarList kept = RVPortfolioChart::barsInRange(bars, range->fromDate(), range->toDate());
        ASSERT_FALSE(kept.empty());
        EXPECT_EQ(dayOf(kept.front()), c.first);
        EXPECT_EQ(dayOf(kept.back()), c.last);
    }
}

// A document with one portfolio whose value series the tests give. The shared formatters read the
// locale when they first format: English (United States).
class ChartsTabTest : public ::testing::Test
{
protected:
    rvtest::ScopedEnv lang{"LANG", "en_US.UTF-8"};
    // A failed assertion here keeps the test body from running, but TearDown still runs. That is
    // why TearDown has to cope with a tab that was never made.
    void SetUp() override
    {
        document = kit::make<RVDocument>();
        RVError error;
        // The document lives in the test's own temporary folder, so tests share no stored data.
        ASSERT_TRUE(document->openAtPath(dir.filePath(QStringLiteral("Ruvello.rvdb")), &error));
        portfolio = RVPortfolio::portfolioWithCurrency(QStringLiteral("USD"), QStringLiteral("Main"),
                                                       document->managedObjectContext());
        // Settles the insertion of the portfolio now, so that it is not still pending when a test
        // starts to count the refreshes caused by its own changes.
        document->managedObjectContext()->processPendingChanges();
    }
    void TearDown() override
    {
        // The tab is cleaned up before its reference is dropped, and the events still queued then
        // run while the document and the portfolio exist. The refresh slice and the clock are
        // static and would carry over into the next test, so they go back last.
        if (tab)
            tab->cleanUp();
        tab = nullptr;
        rvtest::runUntilIdle();
        RVPerformanceTabController::setRefreshSliceMilliseconds(-1);
        kit::Date::setClock({});
    }
    // The tab, showing the portfolio in a window of that size.
    void showTab(const std::optional<kit::Dictionary> &configuration = kit::Dictionary{}, QSize size = QSize(700, 400))
    {
        // Brings the tab up in the order the tests rely on: portfolio, configuration, period,
        // size, and activation last. The tab draws nothing while inactive, so the first drawing
        // already has the final chart, period and width.
        tab = kit::make<RVPerformanceTabController>();
        tab->setRepresentedObject(kit::Value(kit::Ref<kit::Object>(portfolio.get())));
        tab->setConfiguration(configuration);
        // The delegate is taken off while the period is set, so this change does not reach the tab
        // as if the user had made it. It is put back afterwards, because the tests change the
        // period through the controller and expect the tab to follow.
        tab->dateRangeController()->setDelegate(nullptr);
        tab->dateRangeController()->setDateRange(RVDateRangeController::All);
        tab->dateRangeController()->setDelegate(tab.get());
        tab->view()->resize(size);
        tab->view()->show();
        // Plot widths mean something once the window is really shown. ASSERT_TRUE returns from the
        // function it stands in, which is why this helper returns void.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(tab->view()));
        tab->setActive(true);
    }
    kit::Dictionary chartConfiguration(const QString &identifier)
    {
        // Holds the chart and no date range; setConfiguration then leaves the tab's period as it
        // is.
        kit::Dictionary configuration;
        configuration.insert(QStringLiteral("selectedChartIdentifier"), kit::Value(identifier));
        return configuration;
    }
    // A plot range is a location and a length, not a minimum and a maximum: {975, 1050} spans 975
    // to 2025.
    CMPlotRange yRange() const
    {
        return dynamic_cast<CMXYPlotSpace *>(tab->graph()->defaultPlotSpace())->yScale()->plotRange();
    }
    CMPlotRange xRange() const
    {
        return dynamic_cast<CMXYPlotSpace *>(tab->graph()->defaultPlotSpace())->xScale()->plotRange();
    }
    // Collects the y values of the plots with this identifier, in the order of their points. An
    // identifier that no plot has gives an empty vector, not a failure, so callers compare sizes
    // or whole vectors.
    std::vector<double> plotted(const char *identifier) const
    {
        std::vector<double> ys;
        for (const kit::Ref<CMPlot> &plot : tab->graph()->plots())
            if (plot->identifier().toString() == QLatin1String(identifier))
                for (const CMPlotPoint &p : dynamic_cast<CMXYPlot &>(*plot).points())
                    ys.push_back(p.y);
        return ys;
    }
    // A stock "ACME" in dollars.
    RVManagedObject *newStock()
    {
        // The local reference ends with the function; the raw pointer returned relies on the
        // document's context to keep the object.
        kit::Ref<kit::ManagedObject> object = document->managedObjectContext()->insertNewObject(u"Stock");
        object->setValue(u"symbol", kit::Value(QStringLiteral("ACME")));
        object->setValue(u"currency", kit::Value(QStringLiteral("USD")));
        return dynamic_cast<RVManagedObject *>(object.get());
    }
    // A close at 16:00 of every day from `last` back to `first`: `base` plus the day of the year modulo
    // `cycle`.
    static void setDailyCloses(RVManagedObject *stock, QDate first, QDate last, int base, int cycle)
    {
        // The list is filled newest first, the order the tests also use for history files.
        // Weekends get a close too. With base 20 and cycle 30, 28 June 2024 is day 180 and closes
        // at 20, while the 27th is day 179 and closes at 49, so neighbouring days never share a
        // price.
        RVHistoricalQuoteList history;
        for (QDate d = last; d >= first; d = d.addDays(-1)) {
            auto quote = kit::make<RVHistoricalQuote>();
            quote->setDate(localDate(d.year(), d.month(), d.day(), 16));
            quote->setClose(float(base + d.dayOfYear() % cycle));
            history.push_back(quote);
        }
        dynamic_cast<RVQuoteClient *>(stock)->setHistoricalQuotes(std::move(history));
    }
    // "ACME" with its daily closes from 2023-01-01 to `last` (setDailyCloses), the clock at 18:00 of
    // `last`, and 100 shares of it bought at `price` on 2023-01-03.
    RVManagedObject *stockHeldSince2023(QDate last, int base, int cycle, int price)
    {
        // The clock stands two hours after the last close, so the close of `last` already lies in
        // the past when the series is made. The clock stays fixed after the return, until the test
        // or TearDown clears it.
        RVManagedObject *stock = newStock();
        setDailyCloses(stock, QDate(2023, 1, 1), last, base, cycle);
        kit::Date::setClock([last] { return localDate(last.year(), last.month(), last.day(), 18); });
        RVOpeningTransaction::openingTransactionWithPortfolio(portfolio.get(), stock, Decimal(100), Decimal(price),
                                                              std::nullopt, Decimal(1), localDate(2023, 1, 3, 10),
                                                              false, nullptr, QString());
        return stock;
    }

    // Members are destroyed from the last to the first: the tab and the portfolio go before the
    // document, and the folder is removed after the document that has its file in it.
    QTemporaryDir dir;
    kit::Ref<RVDocument> document;
    kit::Ref<RVPortfolio> portfolio;
    kit::Ref<RVPerformanceTabController> tab;
};

// A bar's ratio is its value over the cash deposited, divided by the ratio of the first bar that
// has one. Bars without a value are left out of the plot instead of being drawn as zero.
TEST_F(ChartsTabTest, PerformanceIsTheValueOverDepositsRelativeToTheFirstBarWithARatio)
{
    const QDate day(2024, 5, 6);
    // The first bar has no deposits to divide by and is skipped. The others give 1000/1000 = 1,
    // 1500/1000 = 1.5, nothing for the bar worth 0, and 2000/1000 = 2, so five bars make three
    // points.
    portfolio->setValueBars({
        bar(kit::Date::fromQDateTime(day.startOfDay()), 0, 0), // no value: ratio 0
        bar(kit::Date::fromQDateTime(day.addDays(1).startOfDay()), 1000, 1000), // the series starts here
        bar(kit::Date::fromQDateTime(day.addDays(2).startOfDay()), 1500, 1000),
        bar(kit::Date::fromQDateTime(day.addDays(3).startOfDay()), 0, 1000), // a day without value
        bar(kit::Date::fromQDateTime(day.addDays(4).startOfDay()), 2000, 1000), // doubled
    });
    showTab(chartConfiguration(QStringLiteral("portfolioperformance")));
    ASSERT_EQ(tab->selectedChart()->identifier(), QStringLiteral("portfolioperformance"));
    EXPECT_EQ(plotted("value"), (std::vector<double>{1.0, 1.5, 2.0}));
    // Ticks below zero date to the first bar shown, past the end to the last.
    RVPortfolioChart *chart = tab->selectedChart();
    // Tick values index the bars shown, not the bars given: index 0 is the second day, since the
    // first was left out. 1.4 goes to index 1, and 99 is held to the last index, 2, the fifth day.
    EXPECT_EQ(chart->dateForTickValue(-4), kit::Date::fromQDateTime(day.addDays(1).startOfDay()));
    EXPECT_EQ(chart->dateForTickValue(1.4), kit::Date::fromQDateTime(day.addDays(2).startOfDay()));
    EXPECT_EQ(chart->dateForTickValue(99), kit::Date::fromQDateTime(day.addDays(4).startOfDay()));
    auto &plot = *tab->graph()->plots().front();
    // The ratio itself is shown as a percentage, not the gain: the starting point reads 100.00%,
    // and a doubled portfolio 200.00% rather than 100.00%.
    EXPECT_EQ(chart->plotDisplayValueForRecordIndex(plot, 0), QStringLiteral("100.00%"));
    EXPECT_EQ(chart->plotDisplayValueForRecordIndex(plot, 2), QStringLiteral("200.00%"));
}

// All cases run through one tab, so each also shows that the ranges of the case before do not
// linger.
TEST_F(ChartsTabTest, TheValueRangeGetsMarginsFlatSeriesSitInTheMiddleAndEmptyChartsFallBack)
{
    struct Case
    {
        const char *chart;
        std::vector<std::pair<double, double>> values; // equity (also cost basis), deposited
        // Both ranges are given as location and length. The x range counts bar indexes, so three
        // bars span 0 to 2.
        CMPlotRange y, x;
    };
    // A series with an extent gets 2.5 % of it on either side: 1000 to 2000 becomes 975 to 2025. A
    // flat one has no extent to take a share of and uses its own value: 1200 plus and minus 60 is
    // 1140 to 1260. In the mixed case the lines run from 1000 to 1100, so the margin is 2.5 and
    // the range 997.5 to 1102.5.
    const Case cases[] = {
        {"portfoliovalue", {{1000, 1500}, {2000, 1500}, {1500, 1500}}, {975, 1050}, {0, 2}},
        {"portfolioequityvalue", {{1000, 0}, {2000, 0}}, {975, 1050}, {0, 1}},
        {"portfoliovalue", {}, {10, 100}, {0, 100}},
        // A flat series: 5 % of its value to either side, in every chart.
        {"portfoliovalue", {{1200, 1200}}, {1140, 120}, {0, 100}}, // one bar: no extent either way
        {"portfolioperformance", {{1000, 1000}, {1000, 1000}, {1000, 1000}}, {0.95, 0.1}, {0, 2}},
        {"portfolioequityvalue", {{500, 0}, {500, 0}}, {475, 50}, {0, 1}},
        {"portfoliovalue", {{0, 0}, {0, 0}}, {-1, 2}, {0, 1}}, // nothing at all: one unit each way
        // Flat lines at different heights span all of them (value and cost basis 1100, cash 1000).
        {"portfoliovalue", {{1100, 1000}, {1100, 1000}}, {997.5, 105}, {0, 1}},
        {"nosuchchart", {{1000, 1000}, {2000, 1000}}, {10, 100}, {0, 100}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.chart);
        RVPortfolioChart::BarList bars;
        QDate day(2024, 1, 2);
        for (auto [equity, deposited] : c.values) {
            bars.push_back(bar(kit::Date::fromQDateTime(day.startOfDay()), equity, deposited));
            day = day.addDays(1);
        }
        portfolio->setValueBars(bars);
        // The tab is shown once, after the first bars are in place; the later cases exchange the
        // bars under it.
        if (!tab)
            showTab(chartConfiguration(QString::fromLatin1(c.chart)));
        tab->setSelectedChartIdentifier(QString::fromLatin1(c.chart));
        // The same chart again draws the new bars too.
        tab->dateRangeControllerDateRangeChanged(tab->dateRangeController());
        // The margins are fractions such as 0.05 that binary floating point cannot hold exactly,
        // hence the tolerance.
        EXPECT_NEAR(yRange().location, c.y.location, 1e-9);
        EXPECT_NEAR(yRange().length, c.y.length, 1e-9);
        EXPECT_NEAR(xRange().location, c.x.location, 1e-9);
        EXPECT_NEAR(xRange().length, c.x.length, 1e-9);
        if (QString::fromLatin1(c.chart) == u"nosuchchart") {
            EXPECT_TRUE(tab->graph()->plots().empty());
        }
    }
}

TEST_F(ChartsTabTest, ThePlotsOfEachChart)
{
    // Equity, deposits and cash all differ, so a plot fed from the wrong amount shows up: the
    // portfolio value is 1000 + 50 = 1050, the equity value alone 1000, the deposits 800.
    portfolio->setValueBars({bar(localDate(2024, 1, 2), 1000, 800, 50), bar(localDate(2024, 1, 3), 1100, 800, 50)});
    showTab(chartConfiguration(QStringLiteral("portfoliovalue")));
    struct Case
    {
        const char *chart;
        std::vector<QString> titles;
        // `second` holds the points expected of the chart's second plot and stays empty for the
        // performance chart, which has a single plot.
        std::vector<double> values, second;
    };
    // Performance is relative to the first bar: (1150/800) / (1050/800) = 1150/1050. The deposits
    // cancel out because they are the same on both days.
    const Case cases[] = {
        {"portfoliovalue", {"Portfolio Value", "Deposited Cash", "Cost Basis"}, {1050, 1150}, {800, 800}},
        {"portfolioequityvalue", {"Equity Value", "Cost Basis"}, {1000, 1100}, {1000, 1100}},
        {"portfolioperformance", {"Portfolio Performance"}, {1, 1150.0 / 1050.0}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.chart);
        tab->setSelectedChartIdentifier(QString::fromLatin1(c.chart));
        std::vector<QString> titles;
        for (const kit::Ref<CMPlot> &plot : tab->graph()->plots())
            titles.push_back(plot->title());
        EXPECT_EQ(titles, c.titles);
        const std::vector<double> values = plotted("value");
        ASSERT_EQ(values.size(), c.values.size());
        for (std::size_t i = 0; i < values.size(); ++i)
            EXPECT_NEAR(values[i], c.values[i], 1e-12);
        // The second plot is "Deposited Cash" in one chart and "Cost Basis" in another, so its
        // title decides which identifier to look up.
        const std::vector<double> second =
            plotted(c.titles.size() > 1 && c.titles[1] == u"Cost Basis" ? "costBasis" : "cash");
        if (!c.second.empty()) {
            EXPECT_EQ(second, c.second);
        }
    }
}

TEST_F(ChartsTabTest, ConfigurationRoundTripsAndUnknownChartsSelectPerformance)
{
    // This tab gets no portfolio and is never activated: a configuration has to be restorable
    // before there is anything to draw.
    tab = kit::make<RVPerformanceTabController>();
    struct Case
    {
        std::optional<kit::Dictionary> given;
        QString chart;
        int range;
    };
    kit::Dictionary equity = chartConfiguration(QStringLiteral("portfolioequityvalue"));
    kit::Dictionary previousMonth;
    previousMonth.insert(QStringLiteral("range"), kit::Value(4));
    // The period is a dictionary of its own inside the configuration, under "dateRange", with its
    // code under "range".
    equity.insert(QStringLiteral("dateRange"), kit::Value(previousMonth));
    // The cases share one tab, so their order matters. A configuration without a known chart falls
    // back to performance, but one without a date range keeps the period already set: the last two
    // cases expect 4 because the second one put it there.
    const Case cases[] = {
        {std::nullopt, QStringLiteral("portfolioperformance"), 1},
        {equity, QStringLiteral("portfolioequityvalue"), 4},
        {chartConfiguration(QStringLiteral("somethingelse")), QStringLiteral("portfolioperformance"), 4},
        {kit::Dictionary{}, QStringLiteral("portfolioperformance"), 4},
    };
    for (const Case &c : cases) {
        tab->setConfiguration(c.given);
        EXPECT_EQ(tab->selectedChartIdentifier(), c.chart);
        EXPECT_EQ(tab->dateRangeController()->dateRange(), c.range);
        const kit::Dictionary saved = tab->configuration();
        EXPECT_EQ(saved.value(QStringLiteral("selectedChartIdentifier")).toString(), c.chart);
        // A second, fresh controller takes the saved configuration, so nothing left in the first
        // one can make the comparison succeed.
        kit::Ref<RVPerformanceTabController> other = kit::make<RVPerformanceTabController>();
        other->setConfiguration(saved);
        EXPECT_EQ(other->configuration(), saved);
    }
    // Restoring while inactive draws nothing.
    EXPECT_EQ(tab->updateCount(), 0);
}

TEST_F(ChartsTabTest, SwitchingChartsWhileInactiveWaitsForTheNextActivation)
{
    portfolio->setValueBars({bar(localDate(2024, 1, 2), 1000, 1000), bar(localDate(2024, 1, 3), 1100, 1000)});
    showTab();
    // The count is taken after the first drawing; the test then looks at the difference and does
    // not depend on how many drawings the showing took.
    const int updates = tab->updateCount();
    tab->setActive(false);
    // The selection and the period both change while the tab is inactive. Neither may draw, and
    // the one activation further down has to bring in both.
    tab->setSelectedChartIdentifier(QStringLiteral("portfoliovalue"));
    tab->dateRangeController()->setDateRange(RVDateRangeController::YearToDate);
    EXPECT_EQ(tab->updateCount(), updates);
    EXPECT_EQ(tab->graph()->plots().size(), 1u); // still the performance chart
    tab->setActive(true);
    // Plots are counted rather than points, since the real clock decides which bars the year to
    // date keeps. The value chart has three plots where the performance chart had one.
    EXPECT_EQ(tab->graph()->plots().size(), 3u);
}

TEST_F(ChartsTabTest, AResizeThinsTheBarsForTheNewWidth)
{
    // 2000 bars are more than the points of any width used below, so thinning is at work at every
    // size.
    portfolio->setValueBars(dailyBars(QDate(2020, 1, 1), 2000));
    showTab(chartConfiguration(QStringLiteral("portfoliovalue")), QSize(1200, 400));
    // Both lambdas read the live state, so the same checks can be repeated after each resize. The
    // plot area is narrower than the window, and its width is what the thinning goes by.
    const auto shown = [&] { return tab->selectedChart()->bars().size(); };
    const auto width = [&] { return std::size_t(tab->graph()->plotArea()->frame().width()); };
    ASSERT_GT(width(), 900u);
    EXPECT_LE(shown(), width());
    // Rounding the stride up never loses half of the points while there are more bars than points.
    // At a width of 300 the stride is 7 and 286 bars remain. A count at or below half would mean
    // bars still thinned for a smaller width.
    EXPECT_GT(shown(), width() / 2);
    for (int w : {500, 300, 1100}) {
        SCOPED_TRACE(w);
        tab->view()->resize(w, 400);
        // The tab takes up the new size through the event loop, so the events have to run before
        // the counts are read.
        rvtest::runUntilIdle();
        EXPECT_LE(shown(), width());
        EXPECT_GT(shown(), width() / 2);
    }
}

TEST_F(ChartsTabTest, ManyChangesInOnePassRefreshOnce)
{
    portfolio->setValueBars({bar(localDate(2024, 1, 2), 1000, 1000)});
    showTab();
    const int updates = tab->updateCount();
    // The portfolio announces its positions for every rebuild; three in one pass.
    for (int i = 0; i < 3; ++i) {
        // The pair of calls stands in for a rebuild: observers of the positions are told although
        // nothing has changed.
        portfolio->willChangeValueForKey(u"positions");
        portfolio->didChangeValueForKey(u"positions");
    }
    // The change has merely queued a refresh. It runs when the event loop does, which is what lets
    // several changes share it.
    EXPECT_TRUE(tab->isRefreshScheduled());
    EXPECT_EQ(tab->updateCount(), updates);
    rvtest::runUntilIdle();
    EXPECT_EQ(tab->updateCount(), updates + 1);
    EXPECT_FALSE(tab->isRefreshScheduled());
    // Inactive: nothing is scheduled.
    tab->setActive(false);
    portfolio->willChangeValueForKey(u"positions");
    portfolio->didChangeValueForKey(u"positions");
    EXPECT_FALSE(tab->isRefreshScheduled());
}

// While the tab is shown, every edit of the transactions redraws the chart from a series walked
// again only from shortly before the edit: after each, the series is the one made from nothing.
TEST_F(ChartsTabTest, EditsWhileShownGiveTheSeriesMadeFromNothing)
{
    kit::ManagedObjectContext *context = document->managedObjectContext();
    RVManagedObject *stock = newStock();
    setDailyCloses(stock, QDate(2024, 1, 1), QDate(2024, 6, 28), 20, 30);
    kit::Date::setClock([] { return localDate(2024, 6, 28, 18); });
    // Amounts come as text, so that the Decimal is made from the digits and not by way of a
    // floating point number.
    const auto cash = [&](const kit::Date &date, const char *amount) {
        auto *t = dynamic_cast<RVCashTransaction *>(context->insertNewObject(u"CashTransaction").get());
        t->setAmount(Decimal(QString::fromLatin1(amount)));
        t->setDate(date);
        t->setPortfolio(portfolio.get());
        return t;
    };
    // Returns a raw pointer out of a temporary reference; the object stays alive through the
    // context it was inserted into.
    const auto buy = [&](const kit::Date &date, const char *quantity) {
        return RVOpeningTransaction::openingTransactionWithPortfolio(
                   portfolio.get(), stock, Decimal(QString::fromLatin1(quantity)), Decimal(20), std::nullopt,
                   Decimal(1), date, false, nullptr, QString())
            .get();
    };
    RVCashTransaction *deposit = cash(localDate(2024, 1, 2, 10), "10000");
    buy(localDate(2024, 1, 3, 10), "100");
    // A sale has a negative quantity: -30 takes 30 shares from the 100 bought.
    RVClosingTransaction *sale = RVClosingTransaction::closingTransactionWithPortfolio(
                                     portfolio.get(), stock, Decimal(-30), Decimal(25), std::nullopt, Decimal(1),
                                     localDate(2024, 3, 12, 10), 0, false, QString())
                                     .get();
    // distantPast has the lots worked out from the first transaction on, so the series drawn first
    // already accounts for the sale.
    portfolio->updateLotsForInstrument(stock, kit::Date::distantPast());
    context->processPendingChanges();
    showTab(chartConfiguration(QStringLiteral("portfoliovalue")));
    ASSERT_TRUE(rvtest::waitUntil([&] { return !tab->isRefreshScheduled(); }));

    // Set by the first edit and deleted by the third, so the edits have to run in the order
    // listed.
    RVOpeningTransaction *late = nullptr;
    struct Edit
    {
        const char *name;
        std::function<void()> apply;
    };
    // The edits touch the series both near its end and near its start. The deposit of 2 January
    // lies before the first bar, so changing it alters the cash of the whole series, while the
    // deposit of 20 June alters the last days alone.
    const std::vector<Edit> edits = {
        {"a buy late in the series", [&] { late = buy(localDate(2024, 6, 10, 10), "5"); }},
        {"a sale's quantity", [&] { sale->setQuantity(Decimal(-40)); }},
        {"a deletion", [&] { late->deleteObject(); }},
        {"a deposit's amount", [&] { deposit->setAmount(Decimal(12000)); }},
        {"a deposit late in the series", [&] { cash(localDate(2024, 6, 20, 10), "300"); }},
    };
    for (const Edit &e : edits) {
        SCOPED_TRACE(e.name);
        // Read before the edit, so that a drawing made at any moment from here on is counted.
        const int updates = tab->updateCount();
        {
            // The inner block closes the edit scope before the lots are updated and before the
            // test starts to wait.
            RVTransactionEditScope scope(portfolio->managedObjectContext(), QString());
            e.apply();
        }
        portfolio->updateLotsForInstrument(stock, kit::Date::distantPast());
        // A higher count alone could be an intermediate drawing with another refresh still queued.
        // The series is compared once nothing is pending any more.
        ASSERT_TRUE(rvtest::waitUntil([&] { return tab->updateCount() > updates && !tab->isRefreshScheduled(); }));
        // `shown` refers to the portfolio's own series, which the tab has kept up to date, while
        // `fresh` is enumerated anew from the transactions. Any bar wrongly kept from before the
        // edit makes the two differ.
        const std::vector<kit::Ref<RVPortfolioBar>> &shown = portfolio->valueBars();
        const std::vector<kit::Ref<RVPortfolioBar>> fresh = RVPortfolioBarEnumerator(portfolio.get()).allObjects();
        ASSERT_EQ(shown.size(), fresh.size());
        // 25 whole weeks of five work days make 125, and the Wednesday, Thursday and Friday over
        // make 128. Weekends have closes but no bars, and the series starts with the first
        // purchase, not with the deposit the day before.
        ASSERT_EQ(shown.size(), 128u); // Wed 3 January to Fri 28 June
        for (std::size_t i = 0; i < shown.size(); ++i) {
            SCOPED_TRACE(shown[i]->date().description().toStdString());
            EXPECT_EQ(shown[i]->date(), fresh[i]->date());
            EXPECT_EQ(shown[i]->cash(), fresh[i]->cash());
            EXPECT_EQ(shown[i]->cashDeposited(), fresh[i]->cashDeposited());
            EXPECT_EQ(shown[i]->costBasis(), fresh[i]->costBasis());
            EXPECT_EQ(shown[i]->equityValue(), fresh[i]->equityValue());
        }
        // The plot area has room for a point per bar here, so nothing is thinned and the counts
        // can be equal.
        EXPECT_EQ(plotted("value").size(), shown.size());
    }
    kit::Date::setClock({});
}

// While a bulk insertion (an import) is open the tab walks nothing, neither the lots on their way nor
// the instruments gathered again at each transaction; once it has ended the series shown is the one
// made from nothing, and the prices are heard again.
TEST_F(ChartsTabTest, ABulkInsertionIsWalkedOnceItHasEnded)
{
    kit::ManagedObjectContext *context = document->managedObjectContext();
    RVManagedObject *stock = newStock();
    // Kept as a lambda because the test replaces the whole price history at the end to see whether
    // the tab still listens to the stock.
    const auto historyAt = [&](int base) { setDailyCloses(stock, QDate(2024, 1, 1), QDate(2024, 6, 28), base, 30); };
    historyAt(20);
    kit::Date::setClock([] { return localDate(2024, 6, 28, 18); });
    auto *deposit = dynamic_cast<RVCashTransaction *>(context->insertNewObject(u"CashTransaction").get());
    deposit->setAmount(Decimal(100000));
    deposit->setDate(localDate(2024, 1, 2, 10));
    deposit->setPortfolio(portfolio.get());
    context->processPendingChanges();
    showTab(chartConfiguration(QStringLiteral("portfoliovalue")));
    ASSERT_TRUE(rvtest::waitUntil([&] { return !tab->isRefreshScheduled(); }));

    // The tab is already shown and idle, so a rise of this count while the insertion is open could
    // come from the insertion alone.
    const int updates = tab->updateCount();
    {
        RVPortfolio::BulkInsertion bulk(portfolio.get(), QStringLiteral("Transaction Import"));
        for (int day = 0; day < 40; ++day) {
            // Forty purchases of 10 shares, a day apart, from 1 February to 11 March. The steps
            // are in seconds, and starting at 10:00 keeps each on its own day even if the clocks
            // change in between.
            RVOpeningTransaction::openingTransactionWithPortfolio(
                portfolio.get(), stock, Decimal(10), Decimal(20), std::nullopt, Decimal(1),
                localDate(2024, 2, 1, 10).addingTimeInterval(86400.0 * day), false, nullptr, QString());
            // True after the 10th, 20th, 30th and 40th purchase, so the events run four times
            // while the insertion is still open.
            if (day % 10 == 9) {
                // The importer's word: the changes are announced and a pass of the events runs.
                context->processPendingChanges();
                rvtest::runUntilIdle();
                EXPECT_FALSE(tab->isRefreshScheduled()) << "no walk while the insertion is open";
                EXPECT_EQ(tab->updateCount(), updates);
            }
        }
        // The insertion is finished explicitly so that its success can be checked; the end of the
        // block then does not have to do it unseen.
        ASSERT_TRUE(bulk.finish());
    }
    context->processPendingChanges();
    ASSERT_TRUE(rvtest::waitUntil([&] { return tab->updateCount() > updates && !tab->isRefreshScheduled(); }));
    const std::vector<kit::Ref<RVPortfolioBar>> &shown = portfolio->valueBars();
    const std::vector<kit::Ref<RVPortfolioBar>> fresh = RVPortfolioBarEnumerator(portfolio.get()).allObjects();
    ASSERT_EQ(shown.size(), fresh.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(shown[i]->date().description().toStdString());
        EXPECT_EQ(shown[i]->date(), fresh[i]->date());
        EXPECT_EQ(shown[i]->cash(), fresh[i]->cash());
        EXPECT_EQ(shown[i]->costBasis(), fresh[i]->costBasis());
        EXPECT_EQ(shown[i]->equityValue(), fresh[i]->equityValue());
    }
    ASSERT_FALSE(shown.empty());
    // Copied out, since the new prices below replace what `shown` refers to.
    const std::optional<Decimal> before = shown.back()->equityValue();

    // The instruments are observed again: new prices are drawn.
    const int afterImport = tab->updateCount();
    // Every close rises by 20 with 400 shares held, so the last bar's equity has to come out
    // different if the new prices were heard.
    historyAt(40);
    ASSERT_TRUE(rvtest::waitUntil([&] { return tab->updateCount() > afterImport && !tab->isRefreshScheduled(); }));
    EXPECT_NE(portfolio->valueBars().back()->equityValue(), before);
    kit::Date::setClock({});
}

// A longer period whose bars have no value yet has them valued beside the window, not in the pass that
// changed it; the chart then shows the values a series made from nothing gives.
TEST_F(ChartsTabTest, ALongerPeriodIsValuedBesideTheWindow)
{
    kit::ManagedObjectContext *context = document->managedObjectContext();
    stockHeldSince2023(QDate(2024, 6, 28), 20, 30, 20);
    context->processPendingChanges();
    // Shown first with the previous month: only its bars are valued.
    tab = kit::make<RVPerformanceTabController>();
    tab->setRepresentedObject(kit::Value(kit::Ref<kit::Object>(portfolio.get())));
    tab->setConfiguration(chartConfiguration(QStringLiteral("portfoliovalue")));
    tab->dateRangeController()->setDelegate(nullptr);
    tab->dateRangeController()->setDateRange(RVDateRangeController::PreviousMonth);
    tab->dateRangeController()->setDelegate(tab.get());
    tab->view()->resize(QSize(700, 400));
    tab->view()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tab->view()));
    tab->setActive(true);
    ASSERT_TRUE(rvtest::waitUntil([&] { return !tab->isRefreshScheduled(); }));
    // knownEquityValue tells whether a bar has its value yet. The test counts with it so that
    // looking does not itself depend on a value being there.
    const std::size_t unvalued =
        std::count_if(portfolio->valueBars().begin(), portfolio->valueBars().end(),
                      [](const kit::Ref<RVPortfolioBar> &bar) { return !bar->knownEquityValue(); });
    ASSERT_GT(unvalued, 200u) << "the bars before the previous month have no value yet";

    // Slices of no time: what the main thread values in the pass is what the clock allows, none.
    RVPerformanceTabController::setRefreshSliceMilliseconds(0);
    // The period is changed with the delegate attached this time, so the tab hears of it at once.
    // The two checks that follow run before any event is processed.
    const int updates = tab->updateCount();
    tab->dateRangeController()->setDateRange(RVDateRangeController::All);
    EXPECT_TRUE(tab->isRefreshScheduled()) << "valued beside the window";
    EXPECT_EQ(tab->updateCount(), updates) << "the chart is drawn when the values are made";
    ASSERT_TRUE(rvtest::waitUntil([&] { return tab->updateCount() > updates && !tab->isRefreshScheduled(); }));
    const std::vector<kit::Ref<RVPortfolioBar>> &shown = portfolio->valueBars();
    const std::vector<kit::Ref<RVPortfolioBar>> fresh = RVPortfolioBarEnumerator(portfolio.get()).allObjects();
    ASSERT_EQ(shown.size(), fresh.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(shown[i]->date().description().toStdString());
        // Every bar of the series must have been valued by the refresh itself; the comparison then
        // takes that stored value, with the fresh bar's equity as the reference.
        ASSERT_TRUE(shown[i]->knownEquityValue());
        EXPECT_EQ(shown[i]->knownEquityValue(), fresh[i]->equityValue());
    }
    // Holds while the plot area has at least as many points as the series has bars; otherwise
    // thinning would leave some out.
    EXPECT_EQ(plotted("value").size(), shown.size());
    RVPerformanceTabController::setRefreshSliceMilliseconds(-1);
    kit::Date::setClock({});
}

// A refresh longer than a slice goes on at the next passes, listed as an activity, while the window
// answers; leaving the tab drops it with nothing kept, and a change of the period meanwhile is drawn
// when it ends. (Slices of no time: a new pass after every few bars.)
TEST_F(ChartsTabTest, ALongRefreshRunsOverManyPassesAndLeavingTheTabDropsIt)
{
    kit::ManagedObjectContext *context = document->managedObjectContext();
    RVManagedObject *stock = stockHeldSince2023(QDate(2024, 12, 31), 30, 20, 30);
    portfolio->updateLotsForInstrument(stock, kit::Date::distantPast());
    context->processPendingChanges();
    // The series is handed over ready made before the tab is shown, so that the deposit further
    // down is what calls for the long refresh.
    portfolio->setValueBars(RVPortfolioBarEnumerator(portfolio.get()).allObjects());
    RVPerformanceTabController::setRefreshSliceMilliseconds(0);
    showTab(chartConfiguration(QStringLiteral("portfolioperformance")));
    const int shownBefore = tab->updateCount();

    // Looks for the very same activity object among those the manager lists. A null pointer counts
    // as not listed.
    const auto listed = [](RVActivity *activity) {
        const std::vector<kit::Ref<RVActivity>> all = RVActivityManager::sharedInstance().activities();
        return activity &&
            std::any_of(all.begin(), all.end(), [&](const kit::Ref<RVActivity> &a) { return a.get() == activity; });
    };
    // A deposit: the refresh it schedules runs over many passes.
    auto *deposit = dynamic_cast<RVCashTransaction *>(context->insertNewObject(u"CashTransaction").get());
    deposit->setAmount(Decimal(500));
    deposit->setDate(localDate(2024, 6, 3, 10));
    deposit->setPortfolio(portfolio.get());
    context->processPendingChanges();
    // The activity appears when the refresh has begun and is still unfinished, so this stops the
    // test in the middle of it.
    ASSERT_TRUE(rvtest::waitUntil([&] { return tab->refreshActivity() != nullptr; }));
    // Holding a reference keeps the activity alive after the tab has let go of it, so the later
    // look in the list compares against an object that still exists.
    kit::Ref<RVActivity> activity(tab->refreshActivity());
    EXPECT_TRUE(listed(activity.get()));
    EXPECT_EQ(tab->updateCount(), shownBefore) << "the chart stays as it was meanwhile";
    // Leaving the tab drops it: no activity, no series kept from it.
    tab->setActive(false);
    EXPECT_FALSE(tab->isRefreshScheduled());
    EXPECT_FALSE(tab->refreshActivity());
    EXPECT_FALSE(listed(activity.get()));
    // The deposit has made the old series stale and the new one was never finished, so the
    // portfolio has to be left without any rather than with one half made.
    EXPECT_FALSE(portfolio->hasValueBars());

    // Shown again: the series is made over many passes, and a period chosen meanwhile is drawn.
    tab->setActive(true);
    ASSERT_TRUE(tab->isRefreshScheduled());
    // A new activity replaces the one held: the refresh dropped before is not resumed but started
    // again.
    activity = kit::Ref<RVActivity>(tab->refreshActivity());
    EXPECT_TRUE(listed(activity.get()));
    // The window answers meanwhile: work queued for the next pass runs before the refresh ends.
    bool answered = false, whileRefreshing = false;
    kit::RunLoop::main().performNextPass(
        [&] {
            answered = true;
            whileRefreshing = tab->refreshActivity() != nullptr;
        },
        0, kit::RunLoopMode::Default, nullptr);
    // Changes the period in the middle of the refresh. The series must still be completed in full,
    // while the chart ends up with this year's bars alone.
    tab->dateRangeController()->setDateRange(RVDateRangeController::YearToDate);
    ASSERT_TRUE(rvtest::waitUntil([&] { return !tab->isRefreshScheduled(); }));
    EXPECT_TRUE(answered && whileRefreshing);
    EXPECT_FALSE(listed(activity.get()));
    RVPerformanceTabController::setRefreshSliceMilliseconds(-1);

    const std::vector<kit::Ref<RVPortfolioBar>> fresh = RVPortfolioBarEnumerator(portfolio.get()).allObjects();
    const std::vector<kit::Ref<RVPortfolioBar>> &shown = portfolio->valueBars();
    ASSERT_EQ(shown.size(), fresh.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i]->date(), fresh[i]->date());
        EXPECT_EQ(shown[i]->equityValue(), fresh[i]->equityValue());
    }
    // 2024 to date: its work days, fewer than the series.
    EXPECT_EQ(shown.size(), 520u);
    // 2024 begins on a Monday and has 52 whole weeks, which give 260 work days; Monday 30 and
    // Tuesday 31 December bring them to 262.
    EXPECT_EQ(plotted("value").size(), 262u);
    kit::Date::setClock({});
}

// Histories on disk only, as after launch: the tab shown the first time asks for them, waits while
// they load (in slices, the window answering) and values the bars once, with every history in, to the
// values of a series made with the histories loaded.
TEST_F(ChartsTabTest, HistoriesLoadingAreWaitedForAndTheBarsValuedOnce)
{
    kit::ManagedObjectContext *context = document->managedObjectContext();
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("Histories"))));
    document->setHistoricalQuotesFolderPath(dir.filePath(QStringLiteral("Histories")));
    document->setMainDocument(true);
    kit::Date::setClock([] { return localDate(2024, 12, 31, 18); });
    std::vector<RVManagedObject *> stocks;
    // Three stocks in dollars and one in euros. The fourth cannot be valued in the portfolio's
    // dollars without the EUR/USD history, so the refresh has that one to wait for as well.
    for (int i = 0; i < 4; ++i) {
        kit::Ref<kit::ManagedObject> object = context->insertNewObject(u"Stock");
        object->setValue(u"symbol", kit::Value(QStringLiteral("S%1").arg(i)));
        object->setValue(u"currency", kit::Value(i == 3 ? QStringLiteral("EUR") : QStringLiteral("USD")));
        stocks.push_back(dynamic_cast<RVManagedObject *>(object.get()));
    }
    RVCrossCurrency *pair = RVCrossCurrency::crossCurrency(QStringLiteral("EUR"), QStringLiteral("USD"), context);
    RVError error;
    ASSERT_TRUE(document->saveDocument(&error));
    // Writes the history to the client's file without giving it to the client, which therefore
    // still counts as not loaded.
    const auto writeHistory = [&](RVQuoteClient *client, float base) {
        RVHistoricalQuoteList history;
        // Qt numbers the days from Monday as 1, so below 6 means Monday to Friday. 12 March 2024
        // is left out of all the histories, so the bar of that day has to be valued without a
        // close of its own.
        for (QDate d(2024, 12, 31); d >= QDate(2023, 1, 1); d = d.addDays(-1))
            if (d.dayOfWeek() < 6 && d != QDate(2024, 3, 12)) { // a day without a close
                auto quote = kit::make<RVHistoricalQuote>();
                quote->setDate(localDate(d.year(), d.month(), d.day(), 16));
                quote->setClose(base + float(d.dayOfYear() % 9));
                history.push_back(quote);
            }
        ASSERT_TRUE(
            RVHistoricalQuoteCacheFiles::writeFile(history, document->historicalQuotesPathForQuoteClient(client)));
    };
    for (std::size_t i = 0; i < stocks.size(); ++i) {
        writeHistory(dynamic_cast<RVQuoteClient *>(stocks[i]), 20.0f + 5.0f * float(i));
        // The stocks are bought on 3, 4, 5 and 6 January 2023 in quantities of 10 to 13, so mixing
        // up two of them would change the values.
        RVOpeningTransaction::openingTransactionWithPortfolio(
            portfolio.get(), stocks[i], Decimal(10 + int(i)), Decimal(20), std::nullopt, Decimal(1),
            localDate(2023, 1, 3 + int(i), 10), false, nullptr, QString());
        portfolio->updateLotsForInstrument(stocks[i], kit::Date::distantPast());
    }
    writeHistory(pair, 1.0f);
    context->processPendingChanges();
    // Guards the premise of the test: neither the purchases nor the lots may have loaded a history
    // already.
    for (RVManagedObject *stock : stocks)
        ASSERT_FALSE(dynamic_cast<RVQuoteClient *>(stock)->hasLoadedHistory());

    RVPerformanceTabController::setRefreshSliceMilliseconds(0);
    showTab(chartConfiguration(QStringLiteral("portfoliovalue")));
    // Showing the tab may draw before the histories are in. This count is the base for the single
    // further drawing expected once they are.
    const int shown = tab->updateCount();
    // Waits for the histories as well as for the refresh, since either one could be reported done
    // while the other is still under way.
    ASSERT_TRUE(rvtest::waitUntil([&] {
        return !tab->isRefreshScheduled() && std::all_of(stocks.begin(), stocks.end(), [](RVManagedObject *stock) {
            return dynamic_cast<RVQuoteClient *>(stock)->hasLoadedHistory();
        });
    }));
    // Gives a late notice of a loaded history the chance to schedule another refresh, which the
    // two checks after this would then show.
    rvtest::runUntilIdle();
    EXPECT_FALSE(tab->isRefreshScheduled()) << "the histories' arrival made no other refresh";
    EXPECT_EQ(tab->updateCount(), shown + 1) << "valued once, with every history in";
    RVPerformanceTabController::setRefreshSliceMilliseconds(-1);

    const std::vector<kit::Ref<RVPortfolioBar>> loaded = RVPortfolioBarEnumerator(portfolio.get()).allObjects();
    const std::vector<kit::Ref<RVPortfolioBar>> &bars = portfolio->valueBars();
    ASSERT_EQ(bars.size(), loaded.size());
    ASSERT_GT(bars.size(), 500u);
    for (std::size_t i = 0; i < bars.size(); ++i) {
        // Ends at the first date that differs, since from there on the values would belong to
        // different days.
        ASSERT_EQ(bars[i]->date(), loaded[i]->date());
        EXPECT_EQ(bars[i]->equityValue(), loaded[i]->equityValue()) << i;
    }
    // The currency pair is not among the stocks waited for, so its history is checked on its own.
    EXPECT_TRUE(pair->hasLoadedHistory());
}

TEST_F(ChartsTabTest, TheLegendShowsTheDateAndValueOnlyWhileTheCursorIsShown)
{
    // Cash of 234 makes the portfolio values 1000 + 234 = 1234 and 1100 + 234 = 1334, which differ
    // from the cost basis and also show the thousands separator.
    portfolio->setValueBars({bar(localDate(2024, 3, 4), 1000, 1000, 234), bar(localDate(2024, 3, 5), 1100, 1000, 234)});
    showTab(chartConfiguration(QStringLiteral("portfoliovalue")));
    CMGraphLegendView *legend = tab->graphLegendView();
    ASSERT_NE(legend, nullptr);
    EXPECT_EQ(legend->legendText(), QStringLiteral("Portfolio Value Deposited Cash Cost Basis"));
    // Taken after the window is shown, when the plot area has its final place. The cursor is then
    // moved one point inside the left and right edges, onto the first and the last of the two
    // records.
    const QRectF area = tab->graph()->plotArea()->frame();
    tab->graphView()->movePlotCursorToViewPoint(QPointF(area.left() + 1, area.center().y()));
    EXPECT_EQ(legend->legendText().toStdString(),
              "Mar 4, 2024: Portfolio Value: 1,234.00 Deposited Cash: 1,000.00 Cost Basis: 1,000.00");
    // A refresh makes new plots; the cursor shown stays on its record.
    tab->graphView()->movePlotCursorToViewPoint(QPointF(area.right() - 1, area.center().y()));
    // Draws anew without any move of the cursor, so the legend has to fill itself from the new
    // plots at the old record.
    tab->dateRangeControllerDateRangeChanged(tab->dateRangeController());
    EXPECT_EQ(legend->legendText().toStdString(),
              "Mar 5, 2024: Portfolio Value: 1,334.00 Deposited Cash: 1,000.00 Cost Basis: 1,100.00");
    tab->graphView()->hidePlotCursor();
    EXPECT_EQ(legend->legendText(), QStringLiteral("Portfolio Value Deposited Cash Cost Basis"));
}

TEST_F(ChartsTabTest, ThePopUpsChooseTheChartAndThePeriod)
{
    portfolio->setValueBars(dailyBars(QDate(2020, 1, 1), 30));
    showTab();
    // The combo boxes are found by object name, so renaming them in the view breaks this lookup.
    auto *charts = tab->view()->findChild<QComboBox *>(QStringLiteral("selectedChartIdentifier"));
    auto *range = tab->view()->findChild<QComboBox *>(QStringLiteral("dateRange"));
    ASSERT_TRUE(charts && range);
    EXPECT_EQ(charts->currentText(), QStringLiteral("Portfolio Performance"));
    EXPECT_EQ(range->currentText(), QStringLiteral("All"));
    charts->setFocus();
    // Uses the keyboard as a user would, so that the path from the combo box to the tab is tested
    // and not just the tab's setter.
    QTest::keyClick(charts, Qt::Key_Up); // the value chart is above
    EXPECT_EQ(tab->selectedChartIdentifier(), QStringLiteral("portfoliovalue"));
    EXPECT_EQ(tab->graph()->plots().size(), 3u);
    range->setFocus();
    QTest::keyClick(range, Qt::Key_Down); // year to date: the bars of 2020 are gone
    EXPECT_EQ(tab->dateRangeController()->dateRange(), int(RVDateRangeController::YearToDate));
    // The clock is the real one here, and the bars all lie in January 2020, so the year to date
    // leaves none of them.
    EXPECT_EQ(tab->selectedChart()->bars().size(), 0u);
    EXPECT_EQ(tab->contextMenu()->actions().size(), 3);
    // The five periods; a custom one only while a saved configuration chose it.
    EXPECT_EQ(range->count(), 5);
    // The period with code 5 is not offered in the list by itself; restoring it from a
    // configuration adds a sixth entry for as long as it is chosen.
    kit::Dictionary custom;
    custom.insert(QStringLiteral("range"), kit::Value(5));
    kit::Dictionary configuration;
    configuration.insert(QStringLiteral("dateRange"), kit::Value(custom));
    tab->setConfiguration(configuration);
    EXPECT_EQ(range->count(), 6);
    EXPECT_EQ(range->currentText(), QStringLiteral("Custom"));
    range->setFocus();
    // Home goes to the first entry, All. Leaving the custom period takes its entry away again, so
    // the count drops back to five.
    QTest::keyClick(range, Qt::Key_Home);
    EXPECT_EQ(tab->dateRangeController()->dateRange(), int(RVDateRangeController::All));
    EXPECT_EQ(range->count(), 5);
}

} // namespace
