// The pie chart view: slice angles, areas and legend placement, the fallback colours, the texts
// inside and beside the slices, and the inputs that have nothing to share out.

#include "portfolio/charts/RVPieChartView.h"

#include "kit/ui/GraphicsContext.h"
#include "kit/ui/GraphicsRecorder.h"

#include <QAccessible>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

// Checks a pie chart view from two sides: through its computed geometry (slice angles, paths, text
// boxes, legend rectangle) and through what it paints, which a recorder captures so that fills and
// texts can be counted and compared. The class here supplies the numbers and texts, and its two
// flags let a test withdraw the legend or outer texts. A fixture ties one source to one view; a
// test then sets the display options, draws, and inspects the records or the boxes. The view's
// geometry has y growing upwards, while the recorder's base space has y growing downwards.
class Source : public RVPieChartViewDataSource
{
public:
    std::vector<kit::Value> values;
    bool legendTexts = true, outerTexts = true;
    int numberOfComponentsInPieChartView(RVPieChartView &) override { return int(values.size()); }
    kit::Value pieChartViewValueOfComponent(RVPieChartView &, int index) override
    {
        // An index outside the vector throws through `at`, so a view asking for a component beyond
        // the reported count fails the test instead of reading stray memory.
        return values.at(std::size_t(index));
    }
    bool respondsToLegendText() const override { return legendTexts; }
    QString pieChartViewLegendTextOfComponent(RVPieChartView &, int index) override
    {
        return QStringLiteral("Slice %1").arg(index);
    }
    bool respondsToOuterSliceText() const override { return outerTexts; }
    kit::Value pieChartViewOuterSliceTextOfComponent(RVPieChartView &, int index) override
    {
        return kit::Value(QStringLiteral("Holding number %1").arg(index));
    }
};

// Each double is wrapped as it is, NaN and negatives included, so the view itself has to deal with
// them. Cases that need a non-numeric value build their vector by hand.
std::vector<kit::Value> numbers(std::initializer_list<double> values)
{
    std::vector<kit::Value> result;
    for (double v : values)
        result.emplace_back(v);
    return result;
}

// Draws the whole view into a recorder (base space: y down).
kit::GraphicsRecorder draw(RVPieChartView &view)
{
    kit::GraphicsRecorder recorder;
    kit::GraphicsContext context(&recorder, view.bounds().size(), false);
    view.drawInContext(context, view.bounds());
    return recorder;
}

// The colours come in the order the fills were recorded, and tests index into that order: without
// a background, the disc is at 0, the drawn slices follow, and any legend swatches come last.
std::vector<QColor> fillColors(const kit::GraphicsRecorder &recorder)
{
    std::vector<QColor> colors;
    for (const kit::GraphicsRecord &r : recorder.ofKind(kit::GraphicsRecord::Kind::Fill))
        colors.push_back(r.color);
    return colors;
}

// The view holds a pointer to the source, so `source` must stay declared before `view`: members
// are destroyed in reverse order, and the view then goes first.
struct PieFixture
{
    explicit PieFixture(std::vector<kit::Value> values, QSize size = QSize(400, 400))
    {
        source.values = std::move(values);
        view.resize(size);
        view.setDataSource(&source);
    }
    Source source;
    RVPieChartView view;
};

// Compares the computed angles directly, without drawing. Each slice must start where the previous
// one ended, and values that cannot count must still yield an entry, so that indexes keep matching
// the data source.
TEST(PieChartView, SlicesRunClockwiseFromTwelveOClockByShare)
{
    struct Case
    {
        std::vector<kit::Value> values;
        std::vector<std::pair<double, double>> angles; // start, span
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A start is measured counterclockwise from three o'clock, so 90 is twelve o'clock; a span is
    // positive and runs clockwise. With 1, 1, 2 the total is 4: the first slice takes a quarter,
    // from 90 down to 0, the second runs from 0 to -90, and the last takes 180 degrees from there.
    const Case cases[] = {
        {numbers({1, 1, 2}), {{90, 90}, {0, 90}, {-90, 180}}},
        {numbers({5}), {{90, 360}}},
        {{}, {}},
        {numbers({0, 0}), {{90, 180}, {-90, 180}}}, // nothing to share: equal slices
        {numbers({3, -3, nan, 1}), {{90, 270}, {-180, 0}, {-180, 0}, {-180, 90}}}, // negatives and NaN count 0
        {{kit::Value(QStringLiteral("12")), kit::Value(1.0)}, {{90, 0}, {90, 360}}}, // not a number: 0
    };
    for (const Case &c : cases) {
        PieFixture pie(c.values);
        const auto &angles = pie.view.sliceAngles();
        ASSERT_EQ(angles.size(), c.angles.size());
        for (std::size_t i = 0; i < angles.size(); ++i) {
            EXPECT_NEAR(angles[i].start, c.angles[i].first, 1e-9) << i;
            EXPECT_NEAR(angles[i].span, c.angles[i].second, 1e-9) << i;
        }
        // One NaN or negative value kept here would spoil the total and with it the share of every
        // slice, so the cleaned values are checked too.
        for (double v : pie.view.sliceValues())
            EXPECT_TRUE(std::isfinite(v) && v >= 0);
    }
}

TEST(PieChartView, TheFirstOfThreeSlicesCoversTheUpperRightQuarter)
{
    PieFixture pie(numbers({1, 1, 2}));
    const QPointF c = pie.view.pieCenterPoint();
    const double r = pie.view.pieRadius();
    ASSERT_GT(r, 0);
    const QPainterPath &first = pie.view.slicePaths().at(0);
    // The offset (r/2, r/2) lies about 0.71 r from the centre, so the point is inside the disc and
    // well away from the slice's edges.
    EXPECT_TRUE(first.contains(c + QPointF(r / 2, r / 2))); // upper right (y up)
    EXPECT_FALSE(first.contains(c + QPointF(r / 2, -r / 2))); // lower right is the second slice
    EXPECT_TRUE(pie.view.slicePaths().at(1).contains(c + QPointF(r / 2, -r / 2)));
    EXPECT_TRUE(pie.view.slicePaths().at(2).contains(c + QPointF(-r / 2, 0)));
}

// The two smallest inputs. No components still paint a disc, and a single component must give a
// full circle, where start and end angle coincide and a path could easily collapse to nothing.
TEST(PieChartView, NoneOrOneSlice)
{
    PieFixture none({});
    none.view.setDrawsBackground(true);
    const kit::GraphicsRecorder empty = draw(none.view);
    // The background and the dark grey disc, nothing else.
    EXPECT_EQ(fillColors(empty), (std::vector<QColor>{QColor(Qt::white), QColor(Qt::darkGray)}));
    EXPECT_TRUE(empty.ofKind(kit::GraphicsRecord::Kind::Text).empty());

    PieFixture one(numbers({7}));
    one.view.setDisplaysPercentages(true);
    const kit::GraphicsRecorder drawn = draw(one.view);
    const auto texts = drawn.ofKind(kit::GraphicsRecord::Kind::Text);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, QStringLiteral("100%"));
    // The whole circle: the slice path covers all four quarters.
    const QPointF c = one.view.pieCenterPoint();
    const double r = one.view.pieRadius() / 2;
    for (QPointF d : {QPointF(r, r), QPointF(r, -r), QPointF(-r, -r), QPointF(-r, r)})
        EXPECT_TRUE(one.view.slicePaths().at(0).contains(c + d));
}

// Separates two reasons for missing texts: with a zero total the pie is still painted but there is
// no percentage to state, while in a view that is too small nothing is filled at all. `pie` holds
// which of the two is expected.
TEST(PieChartView, InputsWithNothingToShowDrawNoTexts)
{
    struct Case
    {
        const char *what;
        std::vector<kit::Value> values;
        QSize size;
        bool pie;
    };
    const Case cases[] = {
        {"a zero total", numbers({0, 0, 0}), QSize(400, 400), true},
        {"negative values only", numbers({-5, -1}), QSize(400, 400), true},
        {"a view too small for a pie", numbers({1, 2}), QSize(8, 8), false},
        {"a view smaller than the text margins", numbers({1, 2}), QSize(150, 150), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PieFixture pie(c.values, c.size);
        pie.view.setDisplaysPercentages(true);
        pie.view.setDisplaysSliceTexts(true);
        const kit::GraphicsRecorder drawn = draw(pie.view);
        EXPECT_TRUE(drawn.ofKind(kit::GraphicsRecord::Kind::Text).empty());
        EXPECT_EQ(!drawn.ofKind(kit::GraphicsRecord::Kind::Fill).empty(), c.pie);
        // Dividing by a zero total or shrinking a rectangle below nothing would show up as
        // infinite or NaN bounds.
        for (const kit::GraphicsRecord &r : drawn.records)
            EXPECT_TRUE(std::isfinite(r.bounds.x()) && std::isfinite(r.bounds.width()));
    }
}

// The values add up to 100, so the first slice spans 108 degrees and ends at -18. The two thin
// ones take 3.6 degrees each, with their middles at -19.8 and -23.4, too close for both texts to
// sit at their natural height.
TEST(PieChartView, OuterTextsOfNeighbouringSmallSlicesDoNotOverlap)
{
    // Slices 1 and 2 are thin and both just below three o'clock.
    PieFixture pie(numbers({30, 1, 1, 68}), QSize(500, 400));
    pie.view.setDisplaysSliceTexts(true);
    // The recording is not needed; the boxes are read after a drawing pass has placed the texts.
    draw(pie.view);
    const std::vector<QRectF> &boxes = pie.view.outerTextBoxes();
    ASSERT_EQ(boxes.size(), 4u);
    const QPointF c = pie.view.pieCenterPoint();
    EXPECT_GT(boxes[1].x(), c.x());
    EXPECT_LT(boxes[1].y(), c.y());
    // Touching edges do not count as intersecting for QRectF, so boxes stacked without a gap pass.
    EXPECT_FALSE(boxes[1].intersects(boxes[2]));
    // The second goes just under the first (y grows upwards).
    EXPECT_NEAR(boxes[2].y(), boxes[1].y() - boxes[2].height(), 1e-6);
}

// Leaving out a slice must not shift anything: the box vector keeps one entry per component, null
// for a slice left out, and colours stay tied to the component's index. Of 1000, the values 3 and
// 1 are 0.3 % and 0.1 % and round to 0, while 6 is 0.6 % and rounds to 1.
TEST(PieChartView, SlicesThatRoundToNoPercentAreLeftOut)
{
    struct Case
    {
        const char *what;
        std::vector<kit::Value> values;
        std::vector<bool> shown;
    };
    const Case cases[] = {
        {"two slivers", numbers({996, 3, 1}), {true, false, false}},
        {"a zero value among others", numbers({3, 0, 1}), {true, false, true}},
        {"just above half a percent", numbers({994, 6}), {true, true}},
        {"nothing to share out: all equal and drawn", numbers({0, 0}), {true, true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PieFixture pie(c.values, QSize(500, 400));
        pie.view.setDisplaysPercentages(true);
        pie.view.setDisplaysSliceTexts(true);
        const kit::GraphicsRecorder drawn = draw(pie.view);
        std::size_t shown = 0;
        for (std::size_t i = 0; i < c.shown.size(); ++i) {
            EXPECT_EQ(pie.view.isSliceShown(int(i)), c.shown[i]) << i;
            shown += c.shown[i];
        }
        // The disc under the pie and one fill per slice drawn; no "0%" anywhere.
        EXPECT_EQ(fillColors(drawn).size(), 1 + shown);
        for (const kit::GraphicsRecord &text : drawn.ofKind(kit::GraphicsRecord::Kind::Text))
            EXPECT_NE(text.text, QStringLiteral("0%"));
        // Written as a negation so that a NaN total would also end the case here. With a zero
        // total the slices are drawn but have no texts, so there are no boxes to compare.
        if (!(pie.view.totalValue() > 0))
            continue; // no texts at all
        ASSERT_EQ(pie.view.outerTextBoxes().size(), c.values.size());
        for (std::size_t i = 0; i < c.shown.size(); ++i)
            EXPECT_EQ(pie.view.outerTextBoxes()[i].isNull(), !c.shown[i]) << i;
    }
    // A left-out slice keeps its colour, so the others keep theirs.
    PieFixture all(numbers({50, 40, 10}));
    // The 1 is about 0.1 % of 1001 and is left out, so the fills are the disc and slices 0, 2 and
    // 3. Entry 2 is therefore slice 2, which in the full pie sits at entry 3.
    PieFixture some(numbers({500, 1, 400, 100}));
    const std::vector<QColor> full = fillColors(draw(all.view));
    const std::vector<QColor> less = fillColors(draw(some.view));
    ASSERT_EQ(full.size(), 4u);
    ASSERT_EQ(less.size(), 4u);
    EXPECT_EQ(less[2], full[3]) << "the third slice has the third colour with or without the sliver before it";
}

// Each small slice spans only 7.2 degrees, too narrow for all texts to stay at the same distance
// from the rim. A text may move inwards or be dropped, which leaves a null box; only texts 0, 1
// and 6 are required to appear.
TEST(PieChartView, PercentageTextsOfNeighbouringSmallSlicesKeepApart)
{
    // Six slices of 2 % side by side right of twelve o'clock, then one large slice.
    PieFixture pie(numbers({2, 2, 2, 2, 2, 2, 88}), QSize(400, 400));
    pie.view.setDisplaysPercentages(true);
    const kit::GraphicsRecorder drawn = draw(pie.view);
    const std::vector<QRectF> &boxes = pie.view.percentageTextBoxes();
    ASSERT_EQ(boxes.size(), 7u);
    const QPointF c = pie.view.pieCenterPoint();
    const double r = pie.view.pieRadius();
    std::size_t drawnBoxes = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (boxes[i].isNull())
            continue;
        ++drawnBoxes;
        // Inside the pie, and apart from every other text.
        EXPECT_LT(std::hypot(boxes[i].center().x() - c.x(), boxes[i].center().y() - c.y()), r) << i;
        for (std::size_t j = i + 1; j < boxes.size(); ++j)
            EXPECT_FALSE(!boxes[j].isNull() && boxes[i].intersects(boxes[j])) << i << " and " << j;
    }
    // Ties boxes to painting: a text drawn without a box, or a box without its text, breaks the
    // equality.
    EXPECT_EQ(drawn.ofKind(kit::GraphicsRecord::Kind::Text).size(), drawnBoxes);
    EXPECT_FALSE(boxes[0].isNull()) << "the first text keeps its place";
    EXPECT_FALSE(boxes[1].isNull()) << "its neighbour moves further in";
    EXPECT_FALSE(boxes[6].isNull());
    // The first one is where it always was: 17 points inside the rim.
    EXPECT_NEAR(std::hypot(boxes[0].center().x() - c.x(), boxes[0].center().y() - c.y()), r - 17.0, 1e-6);
}

// Position 0 puts the legend right of the pie and 1 puts it left. Together the two rectangles must
// use up the full width of 600. Percentages and slice texts stay off, so the three texts counted
// are the legend's rows.
TEST(PieChartView, TheLegendSitsBesideThePieAndNeedsRoomForARow)
{
    struct Case
    {
        int position;
        QSize size;
        bool pieLeft;
    };
    for (const Case &c : {Case{0, QSize(600, 300), true}, Case{1, QSize(600, 300), false}}) {
        PieFixture pie(numbers({1, 2, 3}), c.size);
        pie.view.setDisplaysLegend(true);
        pie.view.setLegendPosition(c.position);
        EXPECT_EQ(pie.view.pieRect().x() < pie.view.legendRect().x(), c.pieLeft);
        EXPECT_EQ(pie.view.pieRect().width() + pie.view.legendRect().width(), 600);
        const kit::GraphicsRecorder drawn = draw(pie.view);
        EXPECT_EQ(drawn.ofKind(kit::GraphicsRecord::Kind::Text).size(), 3u);
    }
    // Without legend texts from the data source there is no legend.
    PieFixture silent(numbers({1, 2}), QSize(600, 300));
    silent.source.legendTexts = false;
    silent.view.setDisplaysLegend(true);
    // The flag changes after the view was given its source, so the view is told to ask again
    // before its legend rectangle is checked.
    silent.view.reloadData();
    EXPECT_TRUE(silent.view.legendRect().isEmpty());

    // 50 points high: no row fits, and no legend is drawn.
    PieFixture low(numbers({1, 2, 3}), QSize(600, 50));
    low.view.setDisplaysLegend(true);
    // The legend still gets its area at this height, so the checks below show that the rows are
    // skipped, not that the legend is missing.
    ASSERT_NEAR(low.view.legendRect().height(), 50, 1e-9);
    const kit::GraphicsRecorder drawn = draw(low.view);
    EXPECT_TRUE(drawn.ofKind(kit::GraphicsRecord::Kind::Text).empty());
    for (const kit::GraphicsRecord &r : drawn.ofKind(kit::GraphicsRecord::Kind::Fill))
        EXPECT_LE(r.bounds.right(), low.view.legendRect().x() + 1) << "something was drawn in the legend";
}

// Without colours from the data source the view picks its own, and they must not change between
// repaints. Reseeding the process's generator and drawing from it between the two passes would
// expose any dependence on it.
TEST(PieChartView, FallbackColoursRepeatInEveryDrawingAndInTheLegend)
{
    PieFixture pie(numbers({1, 2, 3, 4}), QSize(600, 300));
    pie.view.setDisplaysLegend(true);
    const std::vector<QColor> first = fillColors(draw(pie.view));
    std::srand(12345); // the process's generator plays no part
    (void)std::rand();
    const std::vector<QColor> second = fillColors(draw(pie.view));
    EXPECT_EQ(first, second);
    // Disc, four slices, four swatches: the swatches repeat the slices.
    ASSERT_EQ(first.size(), 9u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(first[std::size_t(1 + i)], first[std::size_t(5 + i)]);
        const QColor c = first[std::size_t(1 + i)];
        // The 1e-6 slack absorbs rounding in the way QColor stores its components.
        EXPECT_LE(c.redF(), 0.2 + 1e-6);
        EXPECT_GE(c.greenF(), 0.2 - 1e-6);
        EXPECT_LE(c.greenF(), 0.6 + 1e-6);
        EXPECT_GE(c.blueF(), 0.4 - 1e-6);
        EXPECT_LE(c.blueF(), 0.8 + 1e-6);
    }
    EXPECT_NE(first[1], first[2]);
}

// The setters adjust the margins by a difference, so every switch on must be matched by exactly
// one switch off. If the repeated `true` widened them again, the following `false` would leave a
// remainder and the final comparison would fail.
TEST(PieChartView, SwitchingShadowAndTextsTwiceLeavesTheMargins)
{
    RVPieChartView view;
    view.resize(400, 400);
    const QMarginsF start = view.margins();
    view.setDrawsShadow(true);
    EXPECT_EQ(view.margins(), QMarginsF(9, 5, 9, 15));
    view.setDrawsShadow(true); // no change: no second widening
    view.setDrawsShadow(false);
    view.setDrawsShadow(true);
    view.setDrawsShadow(false);
    view.setDisplaysSliceTexts(true);
    view.setDisplaysSliceTexts(false);
    EXPECT_EQ(view.margins(), start);
}

TEST(PieChartView, AccessibleValueNamesTheSlices)
{
    // Shares are 1 of 4 and 3 of 4. The percentages are expected in the spoken text although
    // neither they nor the legend are switched on for drawing.
    PieFixture pie(numbers({1, 3}));
    // Qt keeps ownership of the returned interface, so the test must not delete it.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&pie.view);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Chart);
    EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("Slice 0 25%, Slice 1 75%"));
}

} // namespace
