// One item of the instrument grid on its own: the steps of its chart (the period's start, the count
// of quotes in it, the point budget of a width, resampling), the four messages, the fitted ranges,
// the volume bars as drawn, and which instrument it follows when the grid hands it another object.

#include "../../model/ModelFixture.h"

#include "app/instruments/RVInstrumentGridItem.h"

#include "gui/RVBorderView.h"

#include "chartmoor/CMDateAxis.h"
#include "chartmoor/CMGraphView.h"
#include "chartmoor/CMPlotScale.h"
#include "chartmoor/CMPlotSpace.h"
#include "chartmoor/CMXYGraph.h"

#include "model/RVQuoteClient.h"
#include "quotedata/RVHistoricalQuote.h"

#include "kit/ui/GraphicsContext.h"
#include "kit/ui/GraphicsRecorder.h"

#include <QCoreApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using modeltest::day;

// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the global
// namespace with CMPlotRange; inside the anonymous namespace below it would be missed.
inline void PrintTo(const CMPlotRange &range, std::ostream *out)
{
    *out << "{" << range.location << ", " << range.length << "}";
}

namespace {

kit::Ref<RVHistoricalQuote> quote(const kit::Date &date, float close, std::int32_t volume = 1000)
{
    auto q = kit::make<RVHistoricalQuote>();
    q->setDate(date);
    q->setClose(close);
    q->setVolume(volume);
    return q;
}

// `count` daily records ending at `newest`, newest first; close and volume from the index (0 newest).
RVHistoricalQuoteList dailyQuotes(
    std::size_t count, const kit::Date &newest,
    float (*close)(std::size_t) = [](std::size_t i) { return float(100 + i % 7); },
    std::int32_t (*volume)(std::size_t) = [](std::size_t i) { return std::int32_t(1000 + i); })
{
    // Subtracting whole days of 86400 seconds keeps the time of day of `newest` in each record,
    // which matters where a start falls on the same day as a record.
    RVHistoricalQuoteList list;
    for (std::size_t i = 0; i < count; ++i)
        list.push_back(quote(kit::Date::fromTimeIntervalSinceReferenceDate(newest.timeIntervalSinceReferenceDate() -
                                                                           double(i) * 86400.0),
                             close(i), volume(i)));
    return list;
}

// Runs pending events without waiting for timers that are not due yet. Repeated passes let work
// posted by earlier work run too.
void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

} // namespace

// ---- The steps of the chart ----

TEST(InstrumentGridChartSteps, ThePeriodStartsOnTheFirstOfJanuaryOrNMonthsBackOrNowhere)
{
    struct Case
    {
        int months;
        kit::Date now;
        std::optional<kit::Date> start;
    };
    const kit::Date february = day(2026, 2, 15, 12);
    // Zero months means the start of the current year, a positive number goes back that many
    // months and keeps the time of day, and a negative one gives no start whatever its size.
    const Case cases[] = {
        {0, february, day(2026, 1, 1, 0)},
        {0, day(2026, 1, 1, 0), day(2026, 1, 1, 0)},
        {1, february, day(2026, 1, 15, 12)},
        {12, february, day(2025, 2, 15, 12)},
        {2, day(2026, 3, 31, 12), day(2026, 1, 31, 12)},
        {1, day(2026, 3, 31, 12), day(2026, 2, 28, 12)}, // no 31 February: its last day
        {-1, february, std::nullopt},
        {-7, february, std::nullopt},
    };
    for (const Case &c : cases) {
        const std::optional<kit::Date> start = RVInstrumentGridItem::startDateForRange(c.months, c.now);
        // Has to be fatal: past this line both optionals are filled or both are empty, so testing
        // `start` alone is enough before c.start is dereferenced.
        ASSERT_EQ(start.has_value(), c.start.has_value()) << c.months;
        if (start) {
            EXPECT_EQ(start->timeIntervalSinceReferenceDate(), c.start->timeIntervalSinceReferenceDate())
                << c.months << " months from " << c.now.timeIntervalSinceReferenceDate();
        }
    }
}

TEST(InstrumentGridChartSteps, CountsTheQuotesDatedAfterTheStart)
{
    const RVHistoricalQuoteList quotes = dailyQuotes(30, day(2026, 2, 15)); // 15 Feb back to 17 Jan
    struct Case
    {
        kit::Date start;
        std::size_t count;
    };
    // The full time is compared, not the calendar day. The records lie at noon, so a start at
    // 12:00 on 17 January leaves that day's record out and gives 29, while 11:00 takes it in and
    // gives 30.
    const Case cases[] = {
        {day(2026, 2, 15), 0}, // the newest is not after itself
        {day(2026, 2, 14, 13), 1},  {day(2026, 2, 1, 12), 14}, // 2..15 February
        {day(2026, 1, 17, 12), 29}, // the oldest is on the start
        {day(2026, 1, 17, 11), 30}, {day(2020, 1, 1), 30},     {day(2027, 1, 1), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RVInstrumentGridItem::countOfQuotesAfter(quotes, c.start), c.count)
            << c.start.timeIntervalSinceReferenceDate();
    EXPECT_EQ(RVInstrumentGridItem::countOfQuotesAfter({}, day(2026, 1, 1)), 0u);
}

TEST(InstrumentGridChartSteps, TheWidthGivesTheMostPointsAndNarrowChartsKeepOnePerUnit)
{
    struct Case
    {
        double width;
        std::size_t points;
    };
    // Above 100 the whole part of the width loses a margin of 100: 170.9 gives 70 and 101 gives 1.
    // At 100 or less nothing is taken off, so 100.5 counts as 100 and gives more than 101 does.
    // Widths below one, infinite or not a number give 1, so the result can be divided by.
    const Case cases[] = {
        {180, 80}, {170.9, 70}, {540, 440}, {101, 1}, {100.5, 100}, {100, 100},    {37, 37},
        {1, 1},    {0.4, 1},    {0, 1},     {-20, 1}, {NAN, 1},     {INFINITY, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RVInstrumentGridItem::maximumNumberOfPoints(c.width), c.points) << "width " << c.width;
}

TEST(InstrumentGridChartSteps, ResamplingMakesRunsFromTheNewestWithTheOldestCloseAndTheVolumeSum)
{
    struct Case
    {
        std::size_t quotes, count, maximum, records;
    };
    // The step is count divided by maximum, rounded up, and the number of records is count divided
    // by step, rounded up. With 1000 quotes and 70 points, the step is 15 and 1000 / 15 gives 67,
    // so the budget need not be used up.
    const Case cases[] = {
        {1000, 1000, 70, 67}, // step 15
        {1200, 1000, 70, 67}, // only the count newest are taken
        {10, 10, 10, 10}, // fits: every quote as it is
        {11, 11, 10, 6}, // step 2, the last run is one quote
        {2600, 2600, 80, 79}, // step 33
        {5, 5, 0, 1}, // a maximum of 0 is taken as 1
        {5, 9, 10, 5}, // never more than there are
    };
    for (const Case &c : cases) {
        // The close is the quote's own index and each volume is 10, so a record's close names the
        // quote it came from and its volume tells how many were added up.
        const RVHistoricalQuoteList quotes = dailyQuotes(
            c.quotes, day(2026, 2, 15), [](std::size_t i) { return float(i); },
            [](std::size_t) { return std::int32_t(10); });
        const RVHistoricalQuoteList records = RVInstrumentGridItem::resampledQuotes(quotes, c.count, c.maximum);
        ASSERT_EQ(records.size(), c.records) << c.quotes << " quotes, count " << c.count << ", maximum " << c.maximum;
        const std::size_t taken = std::min(c.count, c.quotes);
        // Works the step back from the number of records, which holds for the cases above: (1000 +
        // 66) / 67 is 15.
        const std::size_t step = (taken + records.size() - 1) / records.size();
        for (std::size_t r = 0; r < records.size(); ++r) {
            // The last run can be shorter. For 1000 quotes in steps of 15, record 66 covers quotes
            // 990 to 999, so its volume is 100 and not 150.
            const std::size_t oldest = std::min((r + 1) * step, taken) - 1;
            EXPECT_EQ(records[r]->close(), float(oldest)) << "record " << r;
            EXPECT_EQ(records[r]->date()->timeIntervalSinceReferenceDate(),
                      quotes[oldest]->date()->timeIntervalSinceReferenceDate());
            EXPECT_EQ(records[r]->volume(), std::int32_t(10 * (oldest + 1 - r * step))) << "record " << r;
        }
    }
}

TEST(InstrumentGridChartSteps, SummedVolumesSaturateAndNegativeVolumesCountAsNone)
{
    // Two runs of two quotes. The first adds up to 4000000000, past the 2147483647 that 32 bits
    // can hold, and has to stop there instead of wrapping; the second holds two volumes of -5 and
    // gives 0, not -10.
    RVHistoricalQuoteList quotes = dailyQuotes(
        4, day(2026, 2, 15), [](std::size_t) { return 1.0f; },
        [](std::size_t i) { return i < 2 ? std::int32_t(2000000000) : std::int32_t(-5); });
    const RVHistoricalQuoteList records = RVInstrumentGridItem::resampledQuotes(quotes, 4, 2);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]->volume(), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(records[1]->volume(), 0);
}

// ---- The item over an instrument ----

class InstrumentGridItemTest : public modeltest::ModelTest
{
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        // The periods are counted back from the current time, so the clock is pinned. The counts
        // expected below depend on this day and also on the hour.
        kit::Date::setClock([] { return day(2026, 2, 15, 18); });
        stock = loaded(QStringLiteral("AAA"));
        ASSERT_NE(stock, nullptr);
        // Made the way the grid makes its items: a copy of a prototype that gets its object later.
        RVInstrumentGridItem prototype;
        // copy() hands over a raw pointer that the fixture takes ownership of. The prototype is
        // destroyed when SetUp ends, so the copy must work without it.
        item.reset(static_cast<RVInstrumentGridItem *>(prototype.copy()));
    }
    void TearDown() override
    {
        // The item goes while the model it observes is still there. The empty function then takes
        // the pinned clock away, so that it does not reach other tests.
        item.reset();
        kit::Date::setClock({});
        ModelTest::TearDown();
    }
    // A stock with an empty history, so that no load starts (and ends in the middle of a test).
    kit::Ref<RVQuoteClient> loaded(const QString &symbol)
    {
        kit::Ref<RVQuoteClient> client(dynamic_cast<RVQuoteClient *>(ModelTest::stock(symbol)));
        if (!client)
            return client;
        // An empty list is a different state from std::nullopt, which stands for a history that
        // has not been loaded.
        client->setHistoricalQuotes(RVHistoricalQuoteList());
        return client;
    }
    // Shows the item's view at that size.
    void show(QSize size = QSize(400, 300))
    {
        QWidget *view = item->view();
        view->resize(size);
        view->show();
        // The layout gives the graph view its width while events run. The point budget comes from
        // that width, so a test that reads it has to call show() first.
        settle();
        ASSERT_GT(item->graphView()->width(), 0);
    }
    void setHistory(const std::optional<RVHistoricalQuoteList> &quotes, bool updating = false)
    {
        // The flag is set before the quotes and events run after both, so the item settles on the
        // final pair and not on a new history with an old flag.
        stock->setValueForKey(kit::Value(updating), u"isUpdatingHistoricalQuotes");
        stock->setHistoricalQuotes(quotes);
        settle();
    }
    CMXYPlotSpace *priceSpace() const { return dynamic_cast<CMXYPlotSpace *>(item->graph()->defaultPlotSpace()); }
    CMPlotRange priceRange() const { return priceSpace()->yScale()->plotRange(); }
    CMPlotRange volumeRange() const { return item->volumePlotSpace()->yScale()->plotRange(); }

    kit::Ref<RVQuoteClient> stock;
    std::unique_ptr<RVInstrumentGridItem> item;
};

TEST_F(InstrumentGridItemTest, EachStateOfTheHistoryHasItsMessage)
{
    item->setRepresentedObject(kit::Value(stock.get()));
    show();
    // These twenty days run from 11 to 30 June 2025, so the list is not empty and yet has nothing
    // in the current year. That separates the message for no quotes at all from the one for none
    // in the period.
    const RVHistoricalQuoteList before = dailyQuotes(20, day(2025, 6, 30)); // all before 1 January
    struct Case
    {
        const char *what;
        std::optional<RVHistoricalQuoteList> history;
        bool updating;
        int months;
        QString message;
        std::optional<std::size_t> records; // nothing: the records stay as they were
    };
    // The order matters. The first case charts 10 records and the next three must leave those 10
    // in place; the last two replace them with 0 and 20.
    const Case cases[] = {
        {"charted", dailyQuotes(10, day(2026, 2, 14)), false, 0, QString(), 10},
        {"still loading", std::nullopt, true, 0, QStringLiteral("Loading historical quotes\u2026"), std::nullopt},
        {"empty while downloading", RVHistoricalQuoteList(), true, 0,
         QStringLiteral("Downloading historical quotes\u2026"), std::nullopt},
        {"empty", RVHistoricalQuoteList(), false, 0, QStringLiteral("Historical quotes not available."), std::nullopt},
        {"none in the period", before, false, 0, QStringLiteral("No historical quotes available."), 0},
        {"all of it", before, false, -1, QString(), 20},
    };
    for (const Case &c : cases) {
        const std::size_t had = item->historicalQuotes().size();
        setHistory(c.history, c.updating);
        // No settle() follows, so the new period has to be in effect when the call returns.
        item->setRangeInMonths(c.months);
        EXPECT_EQ(item->message(), c.message) << c.what;
        EXPECT_EQ(item->messageView()->isVisible(), !c.message.isEmpty()) << c.what;
        EXPECT_EQ(item->historicalQuotes().size(), c.records.value_or(had)) << c.what;
        // With nothing to fit, the price axis falls back to location 10 and length 100, that is 10
        // to 110, although the old records are still held.
        if (!c.records) {
            EXPECT_EQ(priceRange(), (CMPlotRange{10.0, 100.0})) << c.what;
        }
    }
    EXPECT_EQ(item->borderView()->accessibleDescription(), QString());
}

TEST_F(InstrumentGridItemTest, APeriodChartsTheQuotesAfterItsStart)
{
    item->setRepresentedObject(kit::Value(stock.get()));
    show(QSize(800, 300));
    // The bound comes to 654 points, far above the 156 quotes set below, so resampling cannot
    // disturb the counts.
    ASSERT_GE(RVInstrumentGridItem::maximumNumberOfPoints(item->graphView()->width()), 800u - 26 - 100 - 20);
    // Weekly quotes, the newest on Saturday 14 February 2026, back over three years.
    RVHistoricalQuoteList weekly;
    for (int i = 0; i < 156; ++i)
        weekly.push_back(quote(kit::Date::fromTimeIntervalSinceReferenceDate(
                                   day(2026, 2, 14).timeIntervalSinceReferenceDate() - i * 7 * 86400.0),
                               50));
    setHistory(weekly);
    struct Case
    {
        int months;
        std::size_t records;
    };
    // One month back is 15 January 18:00, which leaves the Saturdays 17, 24 and 31 January and 7
    // and 14 February. For 12 months the quote 52 weeks back is dated 15 February 2025 at noon,
    // six hours before the start, so it drops out and 52 remain.
    const Case cases[] = {{0, 7}, {1, 5}, {12, 52}, {-1, 156}, {24, 105}};
    for (const Case &c : cases) {
        item->setRangeInMonths(c.months);
        EXPECT_EQ(item->rangeInMonths(), c.months);
        EXPECT_EQ(item->historicalQuotes().size(), c.records) << c.months << " months";
    }
}

TEST_F(InstrumentGridItemTest, ALongHistoryIsResampledToTheWidth)
{
    item->setRepresentedObject(kit::Value(stock.get()));
    show(QSize(220, 160));
    const std::size_t maximum = RVInstrumentGridItem::maximumNumberOfPoints(item->graphView()->width());
    ASSERT_GE(maximum, 20u);
    setHistory(dailyQuotes(2600, day(2026, 2, 14)));
    item->setRangeInMonths(-1);
    // Worked out from the real width, because the layout decides how many points there are. A
    // maximum of 80 would give a step of 33 and 79 records.
    const std::size_t step = (2600 + maximum - 1) / maximum;
    EXPECT_EQ(item->historicalQuotes().size(), (2600 + step - 1) / step);
    EXPECT_LE(item->historicalQuotes().size(), maximum);
    EXPECT_EQ(item->message(), QString());
}

TEST_F(InstrumentGridItemTest, PriceRangesAreWidenedAndAConstantSeriesSitsInTheMiddle)
{
    item->setRepresentedObject(kit::Value(stock.get()));
    show();
    item->setRangeInMonths(-1);
    struct Case
    {
        const char *what;
        float (*close)(std::size_t);
        CMPlotRange price;
    };
    // A varying series is widened by 5 % of its span at either end: 100 to 200 becomes 95 to 205,
    // held as location 95 and length 110. The series from 1 to 101 would start at -4, so its
    // location is held at 0 while the length stays 110.
    const Case cases[] = {
        {"constant", [](std::size_t) { return 42.0f; }, {39.9, 4.2}}, // 5 % of the price to either side
        {"100 to 200", [](std::size_t i) { return float(100 + i * 25); }, {95.0, 110.0}},
        {"near zero", [](std::size_t i) { return float(1 + i * 25); }, {0.0, 110.0}},
    };
    for (const Case &c : cases) {
        setHistory(dailyQuotes(5, day(2026, 2, 14), c.close));
        item->setRangeInMonths(-1);
        EXPECT_NEAR(priceRange().location, c.price.location, 1e-9) << c.what;
        EXPECT_NEAR(priceRange().length, c.price.length, 1e-9) << c.what;
    }
    // One record: an x range of length 0 becomes 100 long.
    setHistory(dailyQuotes(1, day(2026, 2, 14)));
    item->setRangeInMonths(-1);
    EXPECT_EQ(priceSpace()->xScale()->plotRange().length, 100.0);
    EXPECT_EQ(item->volumePlotSpace()->xScale()->plotRange().length, 100.0);
}

TEST_F(InstrumentGridItemTest, VolumesStartFromZeroSoTheLowestDayHasABar)
{
    item->setRepresentedObject(kit::Value(stock.get()));
    show();
    setHistory(dailyQuotes(
        4, day(2026, 2, 14), [](std::size_t i) { return float(10 + i); },
        [](std::size_t i) { return std::int32_t(1000 * (i + 1)); })); // 1000 (newest) … 4000
    item->setRangeInMonths(-1);
    ASSERT_EQ(item->historicalQuotes().size(), 4u);
    // The range is three times the highest volume, 4000. If it started at the lowest volume, 1000,
    // the newest day would have a bar of no height.
    EXPECT_EQ(volumeRange(), (CMPlotRange{0.0, 12000.0})) << "bars in the lower third";

    kit::GraphicsRecorder recorder;
    CMSimpleGraphView *graphView = item->graphView();
    kit::GraphicsContext context(&recorder, graphView->bounds().size(), false);
    graphView->drawViewInContext(context);
    std::vector<double> heights;
    // The bars are told from other fills by their gray colour alone, so another bar colour or
    // another gray fill changes the count asserted below.
    for (const kit::GraphicsRecord &fill : recorder.ofKind(kit::GraphicsRecord::Kind::Fill))
        if (fill.color == QColor(Qt::gray))
            heights.push_back(fill.bounds.height());
    ASSERT_EQ(heights.size(), 4u) << "one bar a day";
    // Oldest first: the lowest volume (4000 is the oldest) … the newest day's 1000 is the shortest.
    for (double h : heights)
        EXPECT_GT(h, 0.5);
    EXPECT_NEAR(heights.front() / heights.back(), 4.0, 0.5);
}

TEST_F(InstrumentGridItemTest, TheItemFollowsTheInstrumentItWasGivenLast)
{
    kit::Ref<RVQuoteClient> other = loaded(QStringLiteral("BBB"));
    item->setRepresentedObject(kit::Value(stock.get()));
    show();
    item->setRangeInMonths(-1);
    setHistory(dailyQuotes(3, day(2026, 2, 14)));
    EXPECT_EQ(item->historicalQuotes().size(), 3u) << "a copy of the prototype observes the object it gets";

    item->setRepresentedObject(kit::Value(other.get()));
    other->setValueForKey(kit::Value(false), u"isUpdatingHistoricalQuotes");
    other->setHistoricalQuotes(dailyQuotes(6, day(2026, 2, 14)));
    settle();
    EXPECT_EQ(item->historicalQuotes().size(), 6u);
    // The count is needed beside the size: a needless redraw caused by the first instrument would
    // still chart the second one's 6 records and go unnoticed.
    const int updates = item->graphUpdateCount();
    setHistory(dailyQuotes(9, day(2026, 2, 14))); // the first instrument again: no longer followed
    EXPECT_EQ(item->graphUpdateCount(), updates);
    EXPECT_EQ(item->historicalQuotes().size(), 6u);

    // Changes that come together redraw the chart once.
    other->setValueForKey(kit::Value(true), u"isUpdatingHistoricalQuotes");
    // The flag goes on and off and the width changes, three causes before events run again. The
    // redraw has to wait for the event loop, or the count would rise by more than one.
    other->setValueForKey(kit::Value(false), u"isUpdatingHistoricalQuotes");
    item->graphView()->resize(item->graphView()->width() - 10, item->graphView()->height());
    settle();
    EXPECT_EQ(item->graphUpdateCount(), updates + 1);
}

TEST_F(InstrumentGridItemTest, RecordsAreChartedOldestFirstWithTheirDatesOnTheAxis)
{
    item->setRepresentedObject(kit::Value(stock.get()));
    show();
    item->setRangeInMonths(-1);
    CMPlot &price = *item->graph()->plots().front();
    CMPlot &volume = *item->graph()->plots().back();
    auto *dateAxis = dynamic_cast<CMDateAxis *>(item->graph()->bottomAxis().get());
    ASSERT_NE(dateAxis, nullptr);
    CMDateAxis *axis = dateAxis;

    // No records: the empty axis runs from 100 days ago to today.
    setHistory(RVHistoricalQuoteList());
    EXPECT_EQ(item->plotNumberOfRecords(price), 0u);
    EXPECT_EQ(item->axisFirstTickPlotValue(*item->graph()->bottomAxis()), 0.0);
    EXPECT_EQ(item->axisLastTickPlotValue(*item->graph()->bottomAxis()), 100.0);
    const kit::Date now = kit::Date::now();
    EXPECT_EQ(item->dateAxisDateForTickValue(*axis, 0)->timeIntervalSinceReferenceDate(),
              now.timeIntervalSinceReferenceDate() - 100 * 86400.0);
    EXPECT_EQ(item->dateAxisDateForTickValue(*axis, 100)->timeIntervalSinceReferenceDate(),
              now.timeIntervalSinceReferenceDate());

    // The history is newest first while the chart counts from the oldest, so record 0 is 11
    // February and record 2 is 13 February.
    setHistory(RVHistoricalQuoteList{quote(day(2026, 2, 13), 12.5f, 300), quote(day(2026, 2, 12), 11.0f, 200),
                                     quote(day(2026, 2, 11), 10.25f, 100)});
    item->setRangeInMonths(-1);
    ASSERT_EQ(item->plotNumberOfRecords(price), 3u);
    EXPECT_EQ(item->axisLastTickPlotValue(*item->graph()->bottomAxis()), 2.0);
    // Field 0 is the record's index, used as x, and field 1 its close or volume. Another field, or
    // an index past the last record, gives null.
    EXPECT_EQ(item->plotValueForField(price, 0, 2), kit::Value(2));
    EXPECT_EQ(item->plotValueForField(price, 1, 0).toDouble(), 10.25);
    EXPECT_EQ(item->plotValueForField(price, 1, 2).toDouble(), 12.5);
    EXPECT_EQ(item->plotValueForField(volume, 1, 0).toInt64(), 100);
    EXPECT_TRUE(item->plotValueForField(price, 2, 0).isNull());
    EXPECT_TRUE(item->plotValueForField(price, 1, 3).isNull());
    // A tick between two records takes the lower one, so 1.7 gives record 1 and not the nearer
    // record 2. Past the last record the newest date is used, and below 0 there is none.
    EXPECT_EQ(item->dateAxisDateForTickValue(*axis, 1.7)->timeIntervalSinceReferenceDate(),
              day(2026, 2, 12).timeIntervalSinceReferenceDate());
    EXPECT_EQ(item->dateAxisDateForTickValue(*axis, 9)->timeIntervalSinceReferenceDate(),
              day(2026, 2, 13).timeIntervalSinceReferenceDate());
    EXPECT_FALSE(item->dateAxisDateForTickValue(*axis, -1).has_value());
}
