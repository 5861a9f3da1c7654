// The application's segmented controls and slider: the segment looks under the
// three tracking modes while the mouse goes down, drags and comes up; the main
// and other-window bezels; separators, heights, tool-tip rectangles; the
// transparent variant's shared widths; the slider's knob.

#include "ControlTestSupport.h"

#include "gui/RVSegmentedControl.h"
#include "gui/RVSlider.h"
#include "gui/RVTransparentSegmentedControl.h"

#include "kit/ui/GraphicsContext.h"
#include "kit/ui/GraphicsRecorder.h"
#include "kit/ui/SystemColors.h"
#include "kit/ui/WindowState.h"

#include <QHelpEvent>
#include <QToolTip>

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

using namespace controltest;
using kit::GraphicsRecord;
using kit::SegmentedControl;
using Look = RVSegmentedCell::Look;

namespace {

// One mouse action at the centre of a segment. A case lists its steps in the order they are sent.
struct Step
{
    enum Kind { Press, Drag, Release } kind;
    int segment;
};

// The point is in the control's own coordinates and comes from the current layout, so widths and
// size have to be set before it is asked for. The segment must exist.
QPointF centreOf(const SegmentedControl &control, int segment) { return control.segmentFrames().at(segment).center(); }

// Sends the step and draws, as the platform draws while it tracks.
template <typename Control>
void perform(Control &control, const Step &step)
{
    const QPointF at = centreOf(control, step.segment);
    switch (step.kind) {
    case Step::Press:
        press(&control, at);
        break;
    case Step::Drag:
        drag(&control, at);
        break;
    case Step::Release:
        release(&control, at);
        break;
    }
    // The cells take in the mouse state while they draw, so a step without a draw after it would
    // leave the pressed segment and the recorded looks as they were.
    rendered(control);
}

const char *name(Look look)
{
    switch (look) {
    case Look::Plain:
        return "plain";
    case Look::Pressed:
        return "pressed";
    case Look::Selected:
        return "selected";
    case Look::PressedSelected:
        return "pressed and selected";
    }
    // Reached only by a value outside the enumeration.
    return "?";
}

// Joins the looks into one line for the failure message, since a bare list of enumeration values
// would be hard to read.
std::string names(const QVector<Look> &looks)
{
    std::string text;
    for (Look look : looks)
        text += std::string(text.empty() ? "" : ", ") + name(look);
    return text;
}

// Gives equal segments and then the size that fits them. At the default width of 30 each segment
// takes 31 points with its separator, which is where the x positions 3.5, 34.5 and 65.5 in the
// tests come from.
void threeSegments(SegmentedControl &control, double width = 30)
{
    control.setSegmentCount(3);
    for (int i = 0; i < 3; ++i)
        control.setWidth(width, i);
    control.resize(control.sizeHint());
}

// The grey a vertical linear gradient has at the centre of a pixel row, hence the added 0.5. Row
// 16 of a gradient from 252 at 1.5 to 177 at 19.5 is 15/18 of the way down: 252 − 75 × 15/18 =
// 189.5.
double gradientAt(int row, double top, double bottom, double topY, double bottomY)
{
    return top + (bottom - top) * ((row + 0.5) - topY) / (bottomY - topY);
}

} // namespace

// One row of the table below: the segments selected beforehand, the mouse steps, and the look of
// each segment in the last draw after them. With no steps, that is the draw at rest.
struct LookCase
{
    const char *what;
    SegmentedControl::TrackingMode mode;
    std::vector<int> selected;
    std::vector<Step> steps;
    QVector<Look> looks;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LookCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const LookCase &c, std::ostream *os) { *os << c.what; }

class SegmentLooks : public ::testing::TestWithParam<LookCase>
{ };

// The current mouse event is the process's: one a test before left held (a press without its
// release) would press a segment of the next control drawn.
struct CurrentMouseEvent : kit::SegmentedControl
{
    using kit::SegmentedControl::setCurrentMouseEvent;
};

TEST_P(SegmentLooks, FollowTheTrackingModeAndTheMouse)
{
    const LookCase &c = GetParam();
    // Both control classes must give the same looks, so each case runs once for either of them.
    for (int variant = 0; variant < 2; ++variant) {
        SCOPED_TRACE(variant == 0 ? "RVSegmentedControl" : "RVTransparentSegmentedControl");
        CurrentMouseEvent::setCurrentMouseEvent(kit::SegmentedControl::MouseEvent::None, QPointF());
        // The pressed segment is kept per cell class and outlives the controls, so both are
        // cleared before anything is drawn; otherwise a case could start with a segment already
        // down.
        RVSegmentedCell::resetMouseDownSegment();
        RVTransparentSegmentedCell::resetMouseDownSegment();
        RVSegmentedControl plain;
        RVTransparentSegmentedControl transparent;
        // The cast gives both branches of the conditional the common base type; without it the two
        // unrelated control types would not convert to each other.
        SegmentedControl &control = variant == 0 ? static_cast<SegmentedControl &>(plain) : transparent;
        threeSegments(control);
        control.setTrackingMode(c.mode);
        for (int segment : c.selected)
            control.setSelected(true, segment);
        // Draws once before the first step, which also supplies the looks for the cases that have
        // no steps.
        rendered(control);
        for (const Step &step : c.steps) {
            if (variant == 0)
                perform(plain, step);
            else
                perform(transparent, step);
        }
        // lastDrawnLooks is read from the concrete controls, as the common base type is not enough
        // to reach it here.
        const QVector<Look> &looks = variant == 0 ? plain.lastDrawnLooks() : transparent.lastDrawnLooks();
        EXPECT_EQ(looks, c.looks) << "drawn: " << names(looks) << "; expected: " << names(c.looks);
    }
}

// A press shows as long as the mouse is over the segment where it began: dragging from 1 to 2
// leaves both plain, and coming back presses 1 again. Releasing elsewhere keeps the old selection.
// With select any, a click on a selected segment deselects it, so {0, 2} becomes {0}. A momentary
// control draws a segment selected in code as pressed, not as selected.
INSTANTIATE_TEST_SUITE_P(TrackingModes, SegmentLooks,
                         ::testing::Values(LookCase{"select one, at rest",
                                                    SegmentedControl::SelectOne,
                                                    {1},
                                                    {},
                                                    {Look::Plain, Look::Selected, Look::Plain}},
                                           LookCase{"select one, held on another segment",
                                                    SegmentedControl::SelectOne,
                                                    {1},
                                                    {{Step::Press, 0}},
                                                    {Look::Pressed, Look::Selected, Look::Plain}},
                                           LookCase{"select one, held on the selected segment",
                                                    SegmentedControl::SelectOne,
                                                    {1},
                                                    {{Step::Press, 1}},
                                                    {Look::Plain, Look::PressedSelected, Look::Plain}},
                                           LookCase{"select one, dragged onto another segment",
                                                    SegmentedControl::SelectOne,
                                                    {},
                                                    {{Step::Press, 1}, {Step::Drag, 2}},
                                                    {Look::Plain, Look::Plain, Look::Plain}},
                                           LookCase{"select one, dragged back",
                                                    SegmentedControl::SelectOne,
                                                    {},
                                                    {{Step::Press, 1}, {Step::Drag, 2}, {Step::Drag, 1}},
                                                    {Look::Plain, Look::Pressed, Look::Plain}},
                                           LookCase{"select one, released inside",
                                                    SegmentedControl::SelectOne,
                                                    {1},
                                                    {{Step::Press, 0}, {Step::Release, 0}},
                                                    {Look::Selected, Look::Plain, Look::Plain}},
                                           LookCase{"select one, released elsewhere",
                                                    SegmentedControl::SelectOne,
                                                    {1},
                                                    {{Step::Press, 0}, {Step::Drag, 2}, {Step::Release, 2}},
                                                    {Look::Plain, Look::Selected, Look::Plain}},
                                           LookCase{"select any, held on a selected segment",
                                                    SegmentedControl::SelectAny,
                                                    {0, 2},
                                                    {{Step::Press, 2}},
                                                    {Look::Selected, Look::Plain, Look::PressedSelected}},
                                           LookCase{"select any, released",
                                                    SegmentedControl::SelectAny,
                                                    {0, 2},
                                                    {{Step::Press, 2}, {Step::Release, 2}},
                                                    {Look::Selected, Look::Plain, Look::Plain}},
                                           LookCase{"momentary, held",
                                                    SegmentedControl::Momentary,
                                                    {},
                                                    {{Step::Press, 1}},
                                                    {Look::Plain, Look::Pressed, Look::Plain}},
                                           LookCase{"momentary, dragged away",
                                                    SegmentedControl::Momentary,
                                                    {},
                                                    {{Step::Press, 1}, {Step::Drag, 2}},
                                                    {Look::Plain, Look::Plain, Look::Plain}},
                                           LookCase{"momentary, dragged back",
                                                    SegmentedControl::Momentary,
                                                    {},
                                                    {{Step::Press, 1}, {Step::Drag, 2}, {Step::Drag, 1}},
                                                    {Look::Plain, Look::Pressed, Look::Plain}},
                                           LookCase{"momentary, released",
                                                    SegmentedControl::Momentary,
                                                    {},
                                                    {{Step::Press, 1}, {Step::Release, 1}},
                                                    {Look::Plain, Look::Plain, Look::Plain}},
                                           LookCase{"momentary, selected in code",
                                                    SegmentedControl::Momentary,
                                                    {1},
                                                    {},
                                                    {Look::Plain, Look::Pressed, Look::Plain}}),
                         [](const ::testing::TestParamInfo<LookCase> &info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "select one, at rest" becomes "select_one__at_rest". The
                             // names must also differ from each other, so two descriptions may not
                             // differ in punctuation alone.
                             std::string text = info.param.what;
                             for (char &ch : text)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return text;
                         });

TEST(RVSegmentedCell, ThePressedSegmentIsSharedByAllCellsOfTheClass)
{
    // Both classes' pressed segments are the process's: a test before may have left either set.
    RVSegmentedCell::resetMouseDownSegment();
    RVTransparentSegmentedCell::resetMouseDownSegment();
    RVSegmentedControl first, second;
    threeSegments(first);
    threeSegments(second);
    // Moved well away from the first control, so that the press at the first one's segment 1 does
    // not fall on a segment of this one when it draws.
    second.move(500, 500);
    press(&first, centreOf(first, 1));
    // The press is noted in this draw, not when the event arrives, so the index is checked after
    // it.
    rendered(first);
    EXPECT_EQ(RVSegmentedCell::mouseDownSegment(), 1);
    rendered(second); // the mouse is not over it: the index stays
    EXPECT_EQ(RVSegmentedCell::mouseDownSegment(), 1);
    EXPECT_EQ(RVTransparentSegmentedCell::mouseDownSegment(), -1) << "the transparent cells keep their own";
    release(&first, centreOf(first, 1));
    // The release was sent to the first control, but the second one is drawn: the mouse event and
    // the index are both shared, so this draw is enough to return the index to −1, which stands
    // for no segment.
    rendered(second);
    EXPECT_EQ(RVSegmentedCell::mouseDownSegment(), -1) << "any cell that draws the mouse-up clears it";
}

TEST(RVSegmentedControl, PressedAndSelectedFillsAndTheBezelInAndOutOfTheMainWindow)
{
    QWidget window;
    window.resize(200, 60);
    auto *control = new RVSegmentedControl(&window);
    threeSegments(*control);
    control->move(10, 10);
    control->setSelectedSegment(1);
    activate(&window);
    // The expected greys below are those for the main window, so the test stops here if the window
    // did not become one.
    ASSERT_TRUE(kit::isMainWindow(control));

    // B = (3.5, 1.5, w − 5, 18); segment i is (3.5 + 31 i, 1.5, 31, 18).
    const QImage main = rendered(*control);
    // Row 16 lies near the bottom, where the two bezels differ most clearly: about 189 here
    // against about 209 once another window is the main one.
    EXPECT_PIXEL_NEAR(main, 10, 16, grey(gradientAt(16, 252, 177, 1.5, 19.5)), 3);
    // Column 40 falls in segment 1, which starts at 34.5. The selected fill gets lighter
    // downwards, from about 61 at row 5 to about 104 at row 16, the opposite of the bezel.
    EXPECT_PIXEL_NEAR(main, 40, 5, grey(gradientAt(5, 45, 116, 1.5, 19.5)), 3); // selected
    EXPECT_PIXEL_NEAR(main, 40, 16, grey(gradientAt(16, 45, 116, 1.5, 19.5)), 3);
    // The separator after segment 0 at round(3 + 31) = 34, in black 0.9 over the bezel.
    EXPECT_PIXEL_NEAR(main, 34, 10, grey(over(0, 0.9, gradientAt(10, 252, 177, 1.5, 19.5))), 3);

    // The button stays down over the next draw so that the held look can be read; segment 1
    // remains the selected one meanwhile.
    press(control, centreOf(*control, 0));
    const QImage pressed = rendered(*control);
    // Pressed, not selected: 125/255 to 186/255 in (5, 4, 28, 15).
    EXPECT_PIXEL_NEAR(pressed, 12, 10, grey(gradientAt(10, 125, 186, 4, 19)), 3);
    // The point is outside the control, so the release selects nothing and segment 1 stays
    // selected. The draw after it clears the shared pressed segment, which would otherwise show in
    // the next image.
    release(control, QPointF(150, 50));
    rendered(*control);

    // Activating a second window takes the main state away from the first, whose control is then
    // drawn again without any change to the control itself.
    QWidget other;
    other.resize(50, 50);
    activate(&other);
    const QImage inactive = rendered(*control);
    EXPECT_PIXEL_NEAR(inactive, 10, 16, grey(gradientAt(16, 252, 200, 1.5, 19.5)), 3);
    // Halfway down, the bezel is 252 − 52 × 9/18 = 226, and black at 0.2 over it leaves 226 × 0.8,
    // about 181. In the main window the same spot is only about 21, as black at 0.9 covers nearly
    // all of 214.5.
    EXPECT_PIXEL_NEAR(inactive, 34, 10, grey(over(0, 0.2, gradientAt(10, 252, 200, 1.5, 19.5))), 3);
}

TEST(RVSegmentedControl, DrawsSeparatorsOnlyBetweenSegments)
{
    // One segment has no neighbour and must give no separator; three must give two, with none
    // after the last segment.
    for (int count : {1, 3}) {
        SCOPED_TRACE(count);
        RVSegmentedControl control;
        control.setSegmentCount(count);
        for (int i = 0; i < count; ++i)
            control.setWidth(30, i);
        control.resize(control.sizeHint());
        // The separators are picked out of the recorded fills by this colour alone. It differs in
        // and out of the main window, so the set asked for has to match the state in which the
        // control is drawn.
        const QColor separator = RVSegmentedCell::colors(false).separator;
        kit::GraphicsRecorder recorder;
        {
            // The cell draws into a recorder instead of an image, so the rectangles can be
            // compared exactly. The inner block ends the context before the records are read.
            kit::GraphicsContext context(&recorder, QSizeF(control.size()), true);
            control.cell().drawWithFrame(context, QRectF(control.rect()), control);
        }
        std::vector<QRectF> separators;
        for (const GraphicsRecord &r : recorder.ofKind(GraphicsRecord::Kind::Fill))
            if (r.color == separator)
                separators.push_back(r.bounds);
        if (count == 1) {
            EXPECT_TRUE(separators.empty());
        } else {
            // Stops the test before the indexing below could run past the end of the list.
            ASSERT_EQ(separators.size(), 2u);
            // The two lie 31 apart, a segment of 30 and the separator itself: 34 and 34 + 31 = 65.
            EXPECT_EQ(separators[0], QRectF(34, 2, 1, 17));
            EXPECT_EQ(separators[1], QRectF(65, 2, 1, 17));
        }
    }
}

TEST(RVSegmentedControl, IsTwentyOnePointsHighAndTexturedFromAnInterfaceFile)
{
    // The height asked for, 30, gives way to the fixed 21, while the width is kept.
    RVSegmentedControl inCode(QRectF(0, 0, 120, 30), nullptr);
    EXPECT_EQ(inCode.height(), 21);
    EXPECT_EQ(inCode.width(), 120);
    EXPECT_EQ(inCode.segmentStyle(), SegmentedControl::StyleRoundRect);
    EXPECT_EQ(inCode.sizeHint().height(), 21);

    RVSegmentedControl fromFile;
    fromFile.resize(90, 27);
    // Stands for the end of loading: the size is set first, as a loader would do, and this call
    // then corrects the height from 27 to 21 and switches the style.
    fromFile.awakeFromNib();
    EXPECT_EQ(fromFile.height(), 21);
    EXPECT_EQ(fromFile.width(), 90);
    EXPECT_EQ(fromFile.segmentStyle(), SegmentedControl::StyleTexturedSquare);
}

TEST(RVSegmentedControl, LaysOutOneToolTipRectanglePerSegmentWithATip)
{
    RVSegmentedControl control;
    control.setSegmentCount(3);
    // Three different widths, so that a rectangle placed by the wrong segment's width would show.
    control.setWidth(30, 0);
    control.setWidth(40, 1);
    control.setWidth(50, 2);
    control.resize(control.sizeHint());
    control.setToolTip("Add", 0);
    // An empty text counts as no tip, so this segment gets no rectangle, though its width still
    // has to be stepped over.
    control.setToolTip("", 1);
    control.setToolTip("Remove", 2);
    // Called after the widths, the size and the tips are set, since the rectangles are worked out
    // from them.
    control.setupTooptips();
    const auto &rects = control.toolTipRects();
    ASSERT_EQ(rects.size(), 2);
    EXPECT_EQ(rects[0].rect, QRectF(3, 0, 31, 21));
    EXPECT_EQ(rects[0].toolTip, "Add");
    // Each rectangle covers a segment and its separator, so the third starts at 3 + 31 + 41 = 75
    // and is 51 wide.
    EXPECT_EQ(rects[1].rect, QRectF(75, 0, 51, 21)) << "lined up with the segments past one without a tip";
    EXPECT_EQ(rects[1].toolTip, "Remove");

    control.show();
    QHelpEvent overThird(QEvent::ToolTip, QPoint(100, 10), control.mapToGlobal(QPoint(100, 10)));
    QApplication::sendEvent(&control, &overThird);
    EXPECT_EQ(QToolTip::text(), "Remove");
    // x = 50 lies in the second segment, between 34 and 75. A help event starts out accepted, so
    // the control has to ignore it explicitly when there is no tip to show.
    QHelpEvent overSecond(QEvent::ToolTip, QPoint(50, 10), control.mapToGlobal(QPoint(50, 10)));
    QApplication::sendEvent(&control, &overSecond);
    EXPECT_FALSE(overSecond.isAccepted());
    // The tool tip belongs to the whole application and would otherwise stay up for the tests that
    // follow.
    QToolTip::hideText();

    // A control with a tool tip of its own gets no segment rectangles.
    RVSegmentedControl own;
    own.setSegmentCount(2);
    own.setToolTip("Add", 0);
    // Called by its qualified name to reach the widget's own tip rather than the setToolTip that
    // takes a segment.
    own.QWidget::setToolTip("Lists");
    own.setupTooptips();
    EXPECT_TRUE(own.toolTipRects().isEmpty());
}

TEST(RVTransparentSegmentedControl, UnsizedSegmentsShareTheWidthLeft)
{
    RVTransparentSegmentedControl control;
    control.setSegmentCount(3);
    // Only the middle segment gets a width; the others keep 0, which means that they share what is
    // left.
    control.setWidth(40, 1);
    control.resize(101, 24);
    // Of the 100 points handed out, the middle segment takes its 40 and the two unsized ones split
    // the other 60 evenly, 30 each.
    EXPECT_EQ(RVTransparentSegmentedCell::drawingWidths(
                  control, RVTransparentSegmentedCell::contentRect(control.rect()).width()),
              QVector<double>({30, 40, 30}));
    // The shares are worked out for drawing and not written back, so the segments still count as
    // unsized the next time widths are shared out.
    EXPECT_EQ(control.widthForSegment(0), 0.0) << "the control's widths stay";
    const QVector<QRectF> frames = control.segmentFrames();
    // Each frame starts one point after the end of the one before: 1.5 + 30 + 1 = 32.5, then 32.5
    // + 40 + 1 = 73.5.
    EXPECT_DOUBLE_EQ(frames[0].x(), 1.5);
    EXPECT_DOUBLE_EQ(frames[1].x(), 32.5);
    EXPECT_DOUBLE_EQ(frames[2].x(), 73.5);

    // Hit testing follows the drawing.
    press(&control, QPointF(80, 12));
    release(&control, QPointF(80, 12));
    // x = 80 is past 73.5 and so in the third segment. Going by the stored widths of 0, 40 and 0
    // would put the segments elsewhere and miss it.
    EXPECT_EQ(control.selectedSegment(), 2);
    const QImage image = rendered(control);
    // The selected gradient (device greys 106 at the top, 155 at 0.8, 147 at the bottom) in S = (74.5, 2.5, 31.5, 18).
    const int topGrey = image.pixelColor(78, 4).red();
    // Row 16 is just short of the 0.8 stop, where the gradient is lightest: about 154, against
    // about 113 at row 4. The bounds below are loose enough for rounding.
    const int lowGrey = image.pixelColor(78, 16).red();
    EXPECT_GT(topGrey, 100);
    EXPECT_LT(topGrey, lowGrey);
    EXPECT_LT(lowGrey, 160);

    // More widths than room: no negative share.
    control.setWidth(200, 1);
    // 100 − 200 would leave −50 for each unsized segment; the share stops at 0, and the fixed
    // width is kept even though it does not fit.
    EXPECT_EQ(RVTransparentSegmentedCell::drawingWidths(control, 100), QVector<double>({0, 200, 0}));
}

// --- RVSlider ----------------------------------------------------------------------------

TEST(RVSlider, PlacesTheKnobAlongTheBar)
{
    // The knob is 21 wide, which leaves 121 − 21 = 100 points of travel. With a range of 0 to 100
    // each point is one step, so value and knob position are the same number.
    RVSlider slider(QRectF(0, 0, 121, 21), nullptr);
    slider.setRange(0, 100);
    slider.setValue(0);
    EXPECT_EQ(slider.knobRect(), QRectF(0, 0, 21, 21));
    slider.setValue(100);
    EXPECT_EQ(slider.knobRect(), QRectF(100, 0, 21, 21));
    slider.setValue(50);
    EXPECT_EQ(slider.knobRect(), QRectF(50, 0, 21, 21));
    // The value belongs to the knob's centre: 90.5 − 10.5 = 80. Points beyond either end, as in
    // the next two checks, are held to the range.
    EXPECT_EQ(slider.valueForPoint(QPointF(90.5, 10)), 80);
    EXPECT_EQ(slider.valueForPoint(QPointF(-40, 10)), 0);
    EXPECT_EQ(slider.valueForPoint(QPointF(400, 10)), 100);

    // No orientation is given; it follows from the frame being taller than wide.
    RVSlider vertical(QRectF(0, 0, 21, 121), nullptr);
    EXPECT_EQ(vertical.orientation(), Qt::Vertical);
    vertical.setRange(0, 10);
    vertical.setValue(10);
    EXPECT_EQ(vertical.knobRect(), QRectF(0, 0, 21, 21)) << "vertical sliders grow upwards";
    // The centre at 110.5 puts the knob 100 points down, the full travel, which is the minimum for
    // a vertical slider.
    EXPECT_EQ(vertical.valueForPoint(QPointF(10, 110.5)), 0);

    // With minimum and maximum equal there is no span to divide by, and the knob has to rest at
    // the start of the bar.
    RVSlider empty(QRectF(0, 0, 121, 21), nullptr);
    empty.setRange(5, 5);
    EXPECT_EQ(empty.knobRect().x(), 0);
}

TEST(RVSlider, TheKnobDarkensWhileDragged)
{
    RVSlider slider(QRectF(0, 0, 121, 21), nullptr);
    slider.setRange(0, 100);
    slider.setValue(0);
    std::vector<int> values;
    // Records each change in order, so that the check at the end also catches changes that should
    // not have been reported.
    QObject::connect(&slider, &QSlider::valueChanged, &slider, [&](int v) { values.push_back(v); });
    int presses = 0, releases = 0;
    QObject::connect(&slider, &QSlider::sliderPressed, &slider, [&] { ++presses; });
    QObject::connect(&slider, &QSlider::sliderReleased, &slider, [&] { ++releases; });

    const QImage atRest = rendered(slider);
    EXPECT_FALSE(slider.cell().isPressed());
    // The knob covers 0 to 21 at value 0, so this press takes hold of it, 1.5 points right of its
    // centre at 10.5. The value does not change.
    press(&slider, QPointF(12, 10));
    EXPECT_TRUE(slider.cell().isPressed());
    const QImage held = rendered(slider);
    // The knob's inner gradient at its centre: 218/255 to 138/255 at rest, 178/255 to 88/255 held.
    EXPECT_PIXEL_NEAR(atRest, 10, 10, grey((218 + 138) / 2.0), 8);
    // The held knob has a mid grey of 133 against 178 at rest, so the tolerance of 8 cannot
    // confuse the two.
    EXPECT_PIXEL_NEAR(held, 10, 10, grey((178 + 88) / 2.0), 8);

    drag(&slider, QPointF(62, 10));
    // The offset of 1.5 from the press is kept: the centre goes to 62 − 1.5 = 60.5 and the knob to
    // 60.5 − 10.5 = 50. Centring the knob on the mouse would give another value.
    EXPECT_EQ(slider.value(), 50) << "the knob keeps the point where it was taken";
    release(&slider, QPointF(62, 10));
    EXPECT_FALSE(slider.cell().isPressed());
    // The knob now starts at 50, so its pixel 60 matches pixel 10 of the image taken at value 0.
    EXPECT_EQ(rendered(slider).pixelColor(60, 10), atRest.pixelColor(10, 10)) << "lighter again after the release";
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(releases, 1);

    // A press on the bar moves the knob there.
    press(&slider, QPointF(90.5, 10));
    release(&slider, QPointF(90.5, 10));
    EXPECT_EQ(slider.value(), 80);
    // Just two changes: 50 from the drag and 80 from the press on the bar. Taking hold of the knob
    // and letting it go report none.
    EXPECT_EQ(values, std::vector<int>({50, 80}));

    // The argument tells whether the knob is held: false gives the colours at rest, the same ones
    // the unpressed cell draws with in the next test.
    const auto colors = RVSliderCell::knobColors(false);
    EXPECT_EQ(colors.outerFirst, kit::whiteColor(189 / 255.0, 0.9));
    EXPECT_EQ(RVSliderCell::knobColors(true).arc, kit::whiteColor(1.0, 0.6));
}

// Draws with a bare cell and no slider, so the recorded shapes depend only on the rectangle passed
// and on the cell being unpressed.
TEST(RVSlider, DrawsTheKnobAsTheCellSays)
{
    RVSliderCell cell;
    kit::GraphicsRecorder recorder;
    {
        kit::GraphicsContext context(&recorder, QSizeF(30, 30), true);
        cell.drawKnob(context, QRectF(0, 0, 21, 21));
    }
    const auto fills = recorder.ofKind(GraphicsRecord::Kind::Fill);
    // One fill means that the shadow is cast once; the gradients are recorded as a kind of their
    // own.
    ASSERT_EQ(fills.size(), 1u);
    // Inset by 2 on each side of the 21-point knob: 21 − 4 = 17.
    EXPECT_EQ(fills[0].bounds, QRectF(2, 2, 17, 17)) << "the white outer oval casts the shadow";
    EXPECT_EQ(fills[0].shadow.offset, QSizeF(0, -1));
    EXPECT_DOUBLE_EQ(fills[0].shadow.blur, 1.0);
    EXPECT_EQ(fills[0].shadow.color, kit::whiteColor(0.0, 0.7));
    const auto gradients = recorder.ofKind(GraphicsRecord::Kind::Gradient);
    ASSERT_EQ(gradients.size(), 2u);
    EXPECT_EQ(gradients[0].gradient.colorAt(0), kit::whiteColor(189 / 255.0, 0.9));
    // The inner oval is one point further in, 15 wide. Half of that is the arc's radius of 7.5,
    // around the centre 3 + 7.5 = 10.5.
    EXPECT_EQ(gradients[1].bounds, QRectF(3, 3, 15, 15));
    const auto strokes = recorder.ofKind(GraphicsRecord::Kind::Stroke);
    ASSERT_EQ(strokes.size(), 1u);
    // The arc of radius 7.5 over the top: from −165 to −15 degrees around (10.5, 10.5).
    EXPECT_NEAR(strokes[0].path.boundingRect().top(), 3.0, 0.05);
    // The arc ends 15 degrees above the horizontal, at 10.5 − 7.5 × sin 15°, about 8.56, just
    // under the limit of 8.625. An arc that reached down to the centre line would fail.
    EXPECT_LT(strokes[0].path.boundingRect().bottom(), 10.5 - 7.5 * 0.25);
    EXPECT_EQ(strokes[0].color, kit::whiteColor(1.0, 0.9));
}
