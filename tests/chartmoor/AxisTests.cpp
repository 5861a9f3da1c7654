// Axes: value-tick placement (the worked example and its variants), the ends
// of every degenerate range, labels, and the date axis's units, formats and
// spacing, all read from the drawing recorder.

#include "ChartmoorTestSupport.h"

#include "chartmoor/CMDateAxis.h"
#include "chartmoor/CMDrawingUtilities.h"
#include "chartmoor/CMLineStyle.h"
#include "chartmoor/CMPlotScale.h"
#include "chartmoor/CMPlotSpace.h"
#include "chartmoor/CMTextStyle.h"
#include "chartmoor/CMYAxis.h"

#include "kit/Date.h"
#include "kit/NumberFormatter.h"
#include "kit/ui/Fonts.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using Kind = kit::GraphicsRecord::Kind;

// Black like the axis line, but the two do not mix, since the tests pick texts and strokes by
// record kind before they look at a colour.
kit::Ref<CMTextStyle> labelStyle() { return CMTextStyle::textStyleWithFont(kit::systemFont(9), Qt::black); }

// The dimension must fit the axis type, 0 for the x axis and 1 for the y axis, because only that
// scale of the plot space gets the range. The frame is the band of the axis itself and plotRect
// the area its grid lines cross.
template <typename Axis>
kit::Ref<Axis> makeAxis(QRectF frame, unsigned dimension, CMPlotRange range, QRectF plotRect)
{
    kit::Ref<Axis> axis = kit::make<Axis>();
    kit::Ref<CMXYPlotSpace> space = CMXYPlotSpace::plotSpace();
    (dimension == 0 ? space->xScale() : space->yScale())->setPlotRange(range);
    axis->setPlotSpace(space);
    axis->setLabelTextStyle(labelStyle());
    axis->setFrame(frame);
    axis->setPlotRect(plotRect);
    return axis;
}

QStringList texts(const cmtest::Recording &rec)
{
    QStringList result;
    for (const auto &r : rec.ofKind(Kind::Text))
        result.append(r.text);
    return result;
}

// The strokes of one colour (the grid styles differ by colour).
std::vector<kit::GraphicsRecord> strokesOfColor(const cmtest::Recording &rec, const QColor &color)
{
    // Compares colours exactly, so a colour that differs slightly in alpha is not found.
    std::vector<kit::GraphicsRecord> result;
    for (const auto &r : rec.ofKind(Kind::Stroke))
        if (r.color == color)
            result.push_back(r);
    return result;
}

// The first point of each segment of a path, in the view's coordinates.
std::vector<QPointF> segmentStarts(const cmtest::Recording &rec, const QPainterPath &basePath)
{
    // One stroke can hold many grid lines in a single path, and each moveTo begins a new line.
    std::vector<QPointF> result;
    for (int i = 0; i < basePath.elementCount(); ++i)
        if (basePath.elementAt(i).isMoveTo())
            result.push_back(rec.user(QPointF(basePath.elementAt(i).x, basePath.elementAt(i).y)));
    return result;
}

// makeAxis() sets no grid styles, so these two have to equal the axis's defaults; a changed
// default leaves the lists of strokes empty.
const QColor kMajorGrid = CMColorWithWhite(0.5f, 0.7f);
const QColor kMinorGrid = CMColorWithWhite(0.7f, 0.4f);

TEST(ValueAxes, WorkedExample)
{
    auto axis = makeAxis<CMYAxis>(QRectF(255, 0, 45, 200), 1, {100, 50}, QRectF(0, 0, 255, 200));
    // The range is a start and a length, so {100, 50} ends at 150. The major step is five minor
    // ones, 5 × 1.5 = 7.5.
    const CMXYAxis::ValueTicks ticks = axis->currentValueTicks();
    EXPECT_TRUE(ticks.valid);
    EXPECT_EQ(ticks.firstTick, 100);
    EXPECT_EQ(ticks.lastTick, 150);
    EXPECT_EQ(ticks.slots, 7);
    EXPECT_EQ(ticks.majorStep, 7.5);
    EXPECT_EQ(ticks.minorStep, 1.5);

    cmtest::Recording rec(QSizeF(300, 200));
    axis->drawInContext(rec.context);
    // The first tick value itself has no label.
    EXPECT_EQ(texts(rec), (QStringList{"107.50", "115.00", "122.50", "130.00", "137.50", "145.00"}));
    const auto major = strokesOfColor(rec, kMajorGrid);
    ASSERT_EQ(major.size(), 1u);
    std::vector<double> ys;
    for (const QPointF &p : segmentStarts(rec, major[0].path)) {
        EXPECT_EQ(p.x(), 0.5);
        ys.push_back(p.y());
    }
    // A value v lies at (v - 100) / 50 × 200, so 107.5 is at 30 and is recorded half a unit lower,
    // at 29.5. Each step adds 30 up to 145 at 179.5; the next, 152.5, is past the end of the
    // range.
    EXPECT_EQ(ys, (std::vector<double>{29.5, 59.5, 89.5, 119.5, 149.5, 179.5}));
    // Labels start 6 units right of the axis line, centred on their tick.
    const auto textRecords = rec.ofKind(Kind::Text);
    ASSERT_FALSE(textRecords.empty());
    // The axis line at 255.5 plus the gap of 6.
    EXPECT_NEAR(rec.user(textRecords[0].bounds).left(), 261.5, 1e-9);
    // Minor grid lines never pass the axis's far end.
    const auto minor = strokesOfColor(rec, kMinorGrid);
    ASSERT_EQ(minor.size(), 1u);
    // The plot is 200 high, and the half unit allows for the shift of the lines.
    for (const QPointF &p : segmentStarts(rec, minor[0].path))
        EXPECT_LE(p.y(), 200.5);
    // The axis line along the band's left edge.
    const auto lines = strokesOfColor(rec, Qt::black);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(rec.user(lines[0].bounds).left(), 255.5);

    // With whole units the ticks are the tens.
    axis->setRoundTicksValuesToNearest(1);
    cmtest::Recording whole(QSizeF(300, 200));
    axis->drawInContext(whole.context);
    EXPECT_EQ(texts(whole), (QStringList{"110.00", "120.00", "130.00", "140.00", "150.00"}));

    // Aligned to the right edge, labels end left of the line.
    axis->setRoundTicksValuesToNearest(0.25);
    axis->setAlignment(1);
    cmtest::Recording right(QSizeF(300, 200));
    axis->drawInContext(right.context);
    // The band ends at 255 + 45 = 300 and the gap is 6, so labels must end by 294, with one unit
    // of slack for the text bounds.
    for (const auto &r : right.ofKind(Kind::Text))
        EXPECT_LE(right.user(r.bounds).right(), 300 - 6 + 1.0);
}

TEST(ValueAxes, HorizontalAxisStartsAtTheFirstTick)
{
    auto axis = makeAxis<CMXAxis>(QRectF(0, 0, 300, 18), 0, {100, 50}, QRectF(0, 18, 300, 182));
    // A width of 0 asks for nothing along the axis; only the height of the band counts.
    EXPECT_EQ(axis->preferredSize(), QSizeF(0, 18));
    const CMXYAxis::ValueTicks ticks = axis->currentValueTicks();
    EXPECT_EQ(ticks.slots, 6);
    EXPECT_EQ(ticks.majorStep, 10);
    cmtest::Recording rec(QSizeF(300, 200));
    axis->drawInContext(rec.context);
    // Unlike the y axis, the x axis labels its first tick, so the same range gives a label at 100
    // as well.
    EXPECT_EQ(texts(rec), (QStringList{"100.00", "110.00", "120.00", "130.00", "140.00", "150.00"}));
    // Labels hang below the line; the first is kept inside the axis frame.
    const auto textRecords = rec.ofKind(Kind::Text);
    ASSERT_EQ(textRecords.size(), 6u);
    // Centred on its tick at the left end, the first label would reach out of the frame, so it has
    // to be moved in.
    EXPECT_GE(rec.user(textRecords[0].bounds).left(), 0.0);
    for (const auto &r : textRecords)
        EXPECT_LE(rec.user(r.bounds).bottom(), 18.5);

    // Without a text style there is nothing to leave room for, and the band shrinks to 2.
    axis->setLabelTextStyle(nullptr);
    EXPECT_EQ(axis->preferredSize(), QSizeF(0, 2));
}

TEST(ValueAxes, DegenerateRangesDrawTheAxisLineOnly)
{
    struct Case
    {
        const char *name;
        CMPlotRange range;
        double round;
        double height;
    };
    // A length that is zero, negative, infinite or not a number gives no step to walk with, and a
    // rounding of zero or below gives no unit. In the "no slot" case the range is fine but 26
    // units of height are too short for a tick.
    const Case cases[] = {
        {"empty range", {100, 0}, 0.25, 200},
        {"reversed range", {100, -50}, 0.25, 200},
        {"range that is not a number", {cmtest::kNaN, 50}, 0.25, 200},
        {"infinite range", {0, std::numeric_limits<double>::infinity()}, 0.25, 200},
        {"no slot", {100, 50}, 0.25, 26},
        {"zero rounding", {100, 50}, 0, 200},
        {"negative rounding", {100, 50}, -1, 200},
        {"tiny rounding", {0, 1e12}, 1e-300, 200},
    };
    for (const Case &c : cases) {
        for (bool vertical : {true, false}) {
            cmtest::Recording rec(QSizeF(400, 400));
            kit::Ref<CMXYAxis> axis;
            if (vertical)
                axis = makeAxis<CMYAxis>(QRectF(255, 0, 45, c.height), 1, c.range, QRectF(0, 0, 255, c.height));
            else
                axis =
                    makeAxis<CMXAxis>(QRectF(0, 0, c.height < 50 ? 40 : 300, 18), 0, c.range, QRectF(0, 18, 300, 182));
            axis->setRoundTicksValuesToNearest(c.round);
            axis->drawInContext(rec.context);
            const bool tiny = std::string(c.name) == "tiny rounding";
            // This case has a valid range and may draw ticks, so only their number is bounded. It
            // is picked by its name, so the name here and in the table must stay the same.
            if (tiny) {
                // Tiny units still give a few ticks, never an endless loop.
                EXPECT_LE(rec.ofKind(Kind::Text).size(), size_t(CMAxisMaximumTicks)) << c.name;
                continue;
            }
            // The one stroke is the axis line; any grid line would add another.
            EXPECT_EQ(rec.ofKind(Kind::Stroke).size(), 1u) << c.name << (vertical ? " vertical" : " horizontal");
            EXPECT_TRUE(rec.ofKind(Kind::Text).empty()) << c.name;
        }
    }

    // Without a plot space: the line alone; a frame of no height: nothing.
    auto bare = kit::make<CMYAxis>();
    bare->setFrame(QRectF(0, 0, 45, 100));
    cmtest::Recording rec;
    bare->drawInContext(rec.context);
    EXPECT_EQ(rec.ofKind(Kind::Stroke).size(), 1u);
    bare->setFrame(QRectF(0, 0, 45, 0));
    cmtest::Recording flat;
    bare->drawInContext(flat.context);
    EXPECT_TRUE(flat.recorder.records.empty());
}

// Its first value, 200, lies outside the range the test gives the axis, so a result at 200 can
// only have come from the delegate. The label prefix marks delegate labels in the same way.
class FirstTickDelegate : public CMAxisDelegate
{
public:
    std::optional<double> axisFirstTickPlotValue(CMAxis &) override { return 200.0; }
    std::optional<QString> axisLabelForTickValue(CMAxis &, double value) override
    {
        return QStringLiteral("v%1").arg(value);
    }
};

TEST(ValueAxes, DelegatesAndFormatters)
{
    FirstTickDelegate delegate;
    auto axis = makeAxis<CMYAxis>(QRectF(255, 0, 45, 200), 1, {100, 50}, QRectF(0, 0, 255, 200));
    axis->setDelegate(&delegate);
    // The span keeps the range's length from the delegate's first value.
    const CMXYAxis::ValueTicks ticks = axis->currentValueTicks();
    EXPECT_EQ(ticks.first, 200);
    EXPECT_EQ(ticks.last, 250);
    cmtest::Recording rec(QSizeF(300, 200));
    axis->drawInContext(rec.context);
    // The step is still 7.5 and the y axis leaves out its first tick, so the first label belongs
    // to 200 + 7.5.
    EXPECT_EQ(texts(rec).front(), QStringLiteral("v207.5"));
    EXPECT_EQ(axis->labelForTickValue(3), QStringLiteral("v3"));

    // No formatter: the y axis draws no labels, even with a delegate that has them.
    axis->setLabelFormatter(nullptr);
    cmtest::Recording none(QSizeF(300, 200));
    axis->drawInContext(none.context);
    EXPECT_TRUE(texts(none).isEmpty());
    axis->setDelegate(nullptr);
    // With neither a delegate nor a formatter the label is a null string.
    EXPECT_TRUE(axis->labelForTickValue(3).isNull());
    // The default formatter: a grouped decimal with exactly two fraction digits.
    const std::shared_ptr<const kit::Formatter> formatter = CMAxis::defaultLabelFormatter();
    auto *decimal = dynamic_cast<const kit::NumberFormatter *>(formatter.get());
    ASSERT_NE(decimal, nullptr);
    // The default formatter is const, so a copy gets the locale. Fixing it to en_US keeps the
    // expected separators independent of the machine's settings.
    kit::NumberFormatter american(*decimal);
    american.setLocaleIdentifier(QStringLiteral("en_US"));
    EXPECT_EQ(american.stringForObjectValue(kit::Value(1234.5)), QStringLiteral("1,234.50"));
    EXPECT_EQ(american.stringForObjectValue(kit::Value(0.126)), QStringLiteral("0.13"));
}

// Candidate t is `unit` seconds after 2025-01-01 00:00 UTC.
class SecondsDelegate : public CMAxisDelegate
{
public:
    // With 86400 a tick value counts days, so 31 is the first of February; with 3600 it counts
    // hours, so 24 is the start of January 2.
    explicit SecondsDelegate(double unit) : unit_(unit) { }
    std::optional<kit::Date> dateAxisDateForTickValue(CMDateAxis &, double value) override
    {
        ++calls;
        return kit::Date::fromQDateTime(QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC))
            .addingTimeInterval(value * unit_);
    }
    // Counts the dates the axis asks for, which lets tests check how far its walk went and not
    // just what was drawn.
    int calls = 0;

private:
    double unit_;
};

struct DateDrawing
{
    QStringList labels;
    std::vector<double> major, minor;
};

// The axis gets the delegate as a plain pointer, so the delegate is declared first and outlives
// it. Line positions come back as x in the view's coordinates, in the order they were drawn.
DateDrawing drawDateAxis(double width, CMPlotRange range, double unit, double round = 1)
{
    SecondsDelegate delegate(unit);
    auto axis = makeAxis<CMDateAxis>(QRectF(0, 0, width, 18), 0, range, QRectF(0, 18, width, 100));
    axis->setDelegate(&delegate);
    axis->setRoundTicksValuesToNearest(round);
    cmtest::Recording rec(QSizeF(width, 120));
    axis->drawInContext(rec.context);
    DateDrawing result;
    result.labels = texts(rec);
    for (const auto &r : strokesOfColor(rec, kMajorGrid))
        for (const QPointF &p : segmentStarts(rec, r.path))
            result.major.push_back(p.x());
    for (const auto &r : strokesOfColor(rec, kMinorGrid))
        for (const QPointF &p : segmentStarts(rec, r.path))
            result.minor.push_back(p.x());
    return result;
}

// One unit below the wanted distance is allowed, as lines are shifted to whole or half positions.
// A list with fewer than two lines passes without a check, so counts have to be tested apart.
void expectSpacing(const std::vector<double> &xs, double at)
{
    for (size_t i = 1; i < xs.size(); ++i)
        EXPECT_GT(xs[i] - xs[i - 1], at - 1.0) << "between " << xs[i - 1] << " and " << xs[i];
}

TEST(DateAxes, AYearOfDaysIsLabelledByMonth)
{
    // 364 days over 10 slots is 36.4 days for each, which lies between the 15 and 120 days that
    // the table in UnitsFromSpanAndWidth gives for months and years.
    EXPECT_EQ(CMDateAxis::unitForSpan(364 * 86400.0, 10), CMDateAxis::Unit::Month);
    const DateDrawing d = drawDateAxis(400, {0, 364}, 86400);
    ASSERT_GE(d.labels.size(), 4);
    EXPECT_EQ(d.labels.front(), QStringLiteral("2025"));
    const QStringList months{"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (qsizetype i = 1; i < d.labels.size(); ++i)
        EXPECT_TRUE(months.contains(d.labels[i])) << d.labels[i].toStdString();
    // February starts 34 units in: too near the year label, so March is next.
    EXPECT_EQ(d.labels[1], QStringLiteral("Mar"));
    // Each label has its own major grid line, so the spacing checked below is also that of the
    // labels.
    EXPECT_EQ(qsizetype(d.major.size()), d.labels.size());
    expectSpacing(d.major, 40);
    expectSpacing(d.minor, 10);
}

TEST(DateAxes, TwoDaysOfHoursAreLabelledByTime)
{
    EXPECT_EQ(CMDateAxis::unitForSpan(48 * 3600.0, 5), CMDateAxis::Unit::Hour);
    const DateDrawing d = drawDateAxis(200, {0, 48}, 3600);
    // 200 units for 48 hours is about 4.2 an hour, so 40 units need ten hours and the ticks are at
    // 0, 10, 20, 30 and 40. Hour 30 is 06:00 of the next day, but as the first tick of that day it
    // shows the date.
    EXPECT_EQ(d.labels, (QStringList{"2025", "10:00", "20:00", "Jan 02", "16:00"}));
    expectSpacing(d.major, 40);
    expectSpacing(d.minor, 10);
}

TEST(DateAxes, UnitsFromSpanAndWidth)
{
    struct Case
    {
        double seconds;
        int slots;
        CMDateAxis::Unit unit;
    };
    // What counts is the seconds for each slot. 120 days give years, and one second less in the
    // whole span gives months; one hour gives hours, and one second less gives minutes.
    const Case cases[] = {
        {10 * 86400.0 * 120, 10, CMDateAxis::Unit::Year}, {10 * 86400.0 * 120 - 1, 10, CMDateAxis::Unit::Month},
        {10 * 86400.0 * 15, 10, CMDateAxis::Unit::Month}, {10 * 86400.0, 10, CMDateAxis::Unit::Day},
        {10 * 3600.0, 10, CMDateAxis::Unit::Hour},        {10 * 3600.0 - 1, 10, CMDateAxis::Unit::Minute},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CMDateAxis::unitForSpan(c.seconds, c.slots), c.unit) << c.seconds;
}

TEST(DateAxes, DegenerateAxesDrawTheLineOnly)
{
    struct Case
    {
        const char *name;
        CMPlotRange range;
        double round;
    };
    // A step of zero or below would never reach the end of the range. One that is not a number
    // needs its own care, since every ordered comparison with it is false.
    const Case cases[] = {
        {"empty range", {10, 0}, 1},
        {"reversed range", {10, -5}, 1},
        {"zero step", {0, 30}, 0},
        {"negative step", {0, 30}, -1},
        {"step that is not a number", {0, 30}, cmtest::kNaN},
    };
    for (const Case &c : cases) {
        SecondsDelegate delegate(86400);
        auto axis = makeAxis<CMDateAxis>(QRectF(0, 0, 400, 18), 0, c.range, QRectF(0, 18, 400, 100));
        axis->setDelegate(&delegate);
        axis->setRoundTicksValuesToNearest(c.round);
        cmtest::Recording rec(QSizeF(400, 120));
        axis->drawInContext(rec.context);
        EXPECT_EQ(rec.ofKind(Kind::Stroke).size(), 1u) << c.name;
        EXPECT_TRUE(rec.ofKind(Kind::Text).empty()) << c.name;
        // The axis may ask for a date or two before it gives up, but must not start walking the
        // range.
        EXPECT_LE(delegate.calls, 2) << c.name;
    }
    // Without a delegate there are no dates to place.
    auto axis = makeAxis<CMDateAxis>(QRectF(0, 0, 400, 18), 0, {0, 30}, QRectF(0, 18, 400, 100));
    cmtest::Recording rec(QSizeF(400, 120));
    axis->drawInContext(rec.context);
    EXPECT_EQ(rec.ofKind(Kind::Stroke).size(), 1u);

    // Far too many candidates: the walk stops at its cap.
    SecondsDelegate delegate(1);
    axis->setDelegate(&delegate);
    // 30 divided by 1e-6 is thirty million candidates one second scale apart, so only the cap can
    // end the walk in time. The two extra calls allowed below match those of the degenerate cases.
    axis->setRoundTicksValuesToNearest(1e-6);
    cmtest::Recording many(QSizeF(400, 120));
    axis->drawInContext(many.context);
    EXPECT_LE(delegate.calls, CMDateAxisMaximumCandidates + 2);
}

} // namespace

TEST(DateAxes, LocalClockGivesTheZonesOwnDatesAndTimes)
{
    // Instants every 20 minutes for three days around changes of offset, walked forward,
    // backward and out of order, against the zone's own conversion.
    struct Case
    {
        const char *zone;
        QDateTime around; // UTC
    };
    const Case cases[] = {
        {"America/New_York", QDateTime(QDate(2025, 3, 9), QTime(7, 0), Qt::UTC)},
        {"America/New_York", QDateTime(QDate(2025, 11, 2), QTime(6, 0), Qt::UTC)},
        {"Europe/Berlin", QDateTime(QDate(2025, 10, 26), QTime(1, 0), Qt::UTC)},
        {"Australia/Lord_Howe", QDateTime(QDate(2025, 4, 5), QTime(15, 0), Qt::UTC)}, // half an hour back
        {"Asia/Kolkata", QDateTime(QDate(1969, 12, 31), QTime(20, 0), Qt::UTC)}, // no change, before 1970
        {"UTC", QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " around " + c.around.toString(Qt::ISODate).toStdString());
        const QTimeZone zone(c.zone);
        ASSERT_TRUE(zone.isValid());
        const qint64 middle = c.around.toMSecsSinceEpoch();
        std::vector<qint64> instants;
        // 108 steps of 20 minutes are 36 hours on each side of the middle, 217 instants with the
        // middle itself.
        for (int k = -108; k <= 108; ++k)
            instants.push_back(middle + qint64(k) * 20 * 60 * 1000);
        std::vector<qint64> walks = instants;
        walks.insert(walks.end(), instants.rbegin(), instants.rend());
        // Takes every seventh index and scatters it: 0, 42, 84 and so on, wrapping at 217.
        // Neighbours in the walk are thus many hours apart, and the jumps go both ways across the
        // change of offset.
        for (size_t i = 0; i < instants.size(); i += 7)
            walks.push_back(instants[(i * 37) % instants.size()]);
        // One clock goes through all the walks of a zone, so anything it keeps from one instant
        // must not spoil the answer for the next, whichever way the time moves.
        CMLocalClock clock(zone);
        for (qint64 ms : walks) {
            // Converting from an instant is unambiguous even where the local hour occurs twice;
            // there two instants rightly give the same date and time.
            const QDateTime expected = QDateTime::fromMSecsSinceEpoch(ms, zone);
            QDate date;
            QTime time;
            ASSERT_TRUE(clock.localDateTime(ms, &date, &time));
            EXPECT_EQ(date, expected.date()) << ms;
            EXPECT_EQ(time, expected.time()) << ms;
        }
    }
}
