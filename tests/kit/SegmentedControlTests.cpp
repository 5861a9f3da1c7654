// The platform segmented control: layout, the three tracking modes, tracking
// while the mouse is held, segments with menus, tool tips and the current
// mouse event.

#include "kit/ui/SegmentedControl.h"

#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>
#include <QToolTip>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using kit::SegmentedControl;

// Builds a left-button mouse event and delivers it at once, so the control has finished reacting
// when this returns and a test can assert on the next line. `buttons` is the state after the
// event, as Qt defines it: a press includes the left button, a release no longer does.
void mouse(QWidget *widget, QEvent::Type type, const QPointF &point, Qt::MouseButtons buttons)
{
    // Qt reports no causing button for a move; a held button shows up in `buttons` alone.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, point, widget->mapToGlobal(point), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Reads the frames afresh on each call, so the point follows the latest layout. `segment` must be
// a valid index, since `at()` does no recovery from a bad one.
QPointF centreOf(const SegmentedControl &control, int segment) { return control.segmentFrames().at(segment).center(); }

void press(SegmentedControl &control, int segment)
{
    mouse(&control, QEvent::MouseButtonPress, centreOf(control, segment), Qt::LeftButton);
}

// Jumps straight to the centre of the segment in one move, with no points between. The held left
// button in `buttons` is what makes it a drag.
void dragTo(SegmentedControl &control, int segment)
{
    mouse(&control, QEvent::MouseMove, centreOf(control, segment), Qt::LeftButton);
}

void release(SegmentedControl &control, int segment)
{
    mouse(&control, QEvent::MouseButtonRelease, centreOf(control, segment), Qt::NoButton);
}

void click(SegmentedControl &control, int segment)
{
    press(control, segment);
    release(control, segment);
}

// Gives the segments a fixed width so that positions don't depend on the font. The count is set
// first because widths are set by segment index. With three segments the frames start at x = 3, 34
// and 65: each start is the previous one plus 30 and one point of separator.
void makeSegments(SegmentedControl &control, int count)
{
    control.setSegmentCount(count);
    for (int i = 0; i < count; ++i)
        control.setWidth(30, i);
    control.resize(control.sizeHint());
}

} // namespace

TEST(SegmentedControl, LaysSegmentsOutFromTheLeftWithOnePointBetween)
{
    SegmentedControl control;
    control.setSegmentCount(3);
    control.setWidth(40, 0);
    control.setLabel("Week", 1);
    control.setWidth(25, 2);
    // The width of a label depends on the font, so it is asked of the control and the expectations
    // below are written in terms of it.
    const double fitted = control.fittedWidthForSegment(1);
    EXPECT_GT(fitted, 16.0);
    EXPECT_EQ(control.widthForSegment(1), 0.0) << "an unsized segment keeps width 0";
    EXPECT_EQ(control.layoutWidthForSegment(1), fitted);
    control.resize(control.sizeHint());
    EXPECT_EQ(control.sizeHint().width(), int(std::ceil(40 + fitted + 25 + 3 + 5)));

    const QVector<QRectF> frames = control.segmentFrames();
    ASSERT_EQ(frames.size(), 3);
    EXPECT_DOUBLE_EQ(frames[0].x(), 3.0);
    // 3 + 40 + 1 = 44; the next frame then starts at 44 + fitted + 1.
    EXPECT_DOUBLE_EQ(frames[1].x(), 44.0);
    EXPECT_DOUBLE_EQ(frames[2].x(), 45.0 + fitted);
    // The left edge of a segment counts as inside it: x = 2 misses, x = 3 hits. Segment 0 ends at
    // 43, so 43.5 falls on the separator.
    EXPECT_EQ(control.segmentAtPoint(QPointF(2, 5)), -1);
    EXPECT_EQ(control.segmentAtPoint(QPointF(3, 5)), 0);
    EXPECT_EQ(control.segmentAtPoint(QPointF(43.5, 5)), 0) << "the separator belongs to the segment before it";
    EXPECT_EQ(control.segmentAtPoint(QPointF(44, 5)), 1);
    EXPECT_EQ(control.segmentAtPoint(QPointF(44, -1)), -1);

    // Bad values are taken in safely.
    control.setWidth(-5, 0);
    EXPECT_EQ(control.widthForSegment(0), 0.0);
    // NaN compares false with everything, so a plain test for negative widths would let it through
    // to the layout.
    control.setWidth(std::numeric_limits<double>::quiet_NaN(), 2);
    EXPECT_EQ(control.widthForSegment(2), 0.0);
    // Index 7 is past the three segments: the write is dropped and reading it back gives an empty
    // label.
    control.setLabel("x", 7);
    EXPECT_TRUE(control.labelForSegment(7).isEmpty());
}

// One row of the table below: `clicks` are made in order on a fresh control with three segments,
// so `selected` needs three entries and the clicks stay within 0 to 2.
struct TrackingCase
{
    const char *name;
    SegmentedControl::TrackingMode mode;
    std::vector<int> clicks;
    std::vector<bool> selected;
    // -1 when none is selected. With several selected it is the one selected last, and it falls
    // back when that one is turned off: clicks 0, 2 give 2, and a further click on 2 gives 0.
    int selectedSegment;
};

TEST(SegmentedControl, TrackingModesDecideWhatAClickSelects)
{
    const TrackingCase cases[] = {
        {"select one: one click", SegmentedControl::SelectOne, {1}, {false, true, false}, 1},
        {"select one: the last click wins", SegmentedControl::SelectOne, {1, 2}, {false, false, true}, 2},
        {"select one: a second click keeps it", SegmentedControl::SelectOne, {1, 1}, {false, true, false}, 1},
        {"select any: two segments", SegmentedControl::SelectAny, {0, 2}, {true, false, true}, 2},
        {"select any: a second click turns it off", SegmentedControl::SelectAny, {0, 0}, {false, false, false}, -1},
        {"select any: off again leaves the other", SegmentedControl::SelectAny, {0, 2, 2}, {true, false, false}, 0},
        {"momentary: nothing stays selected", SegmentedControl::Momentary, {1, 2}, {false, false, false}, -1},
    };
    for (const TrackingCase &c : cases) {
        SCOPED_TRACE(c.name);
        SegmentedControl control;
        makeSegments(control, 3);
        control.setTrackingMode(c.mode);
        std::vector<int> activated;
        std::vector<bool> selectedDuringAction;
        // The selection is sampled inside the signal because a momentary segment is already
        // deselected by the time `click` returns.
        QObject::connect(&control, &SegmentedControl::activated, &control, [&](int segment) {
            activated.push_back(segment);
            selectedDuringAction.push_back(
                control.isSelectedForSegment(segment) &&
                (c.mode == SegmentedControl::SelectAny || control.selectedSegment() == segment));
        });
        for (int segment : c.clicks)
            click(control, segment);
        EXPECT_EQ(activated, c.clicks) << "every click sends the action";
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(control.isSelectedForSegment(i), c.selected[i]) << "segment " << i;
        EXPECT_EQ(control.selectedSegment(), c.selectedSegment);
        // For clicks 1, 2 the samples must be true, true, although the final selection checked
        // above is all false.
        if (c.mode == SegmentedControl::Momentary) {
            EXPECT_EQ(selectedDuringAction, std::vector<bool>(c.clicks.size(), true))
                << "the action reads the clicked segment as selected";
        }
    }
}

TEST(SegmentedControl, ASegmentIsClickedOnlyWhenTheMouseComesUpInsideIt)
{
    for (auto mode : {SegmentedControl::SelectOne, SegmentedControl::SelectAny, SegmentedControl::Momentary}) {
        SCOPED_TRACE(int(mode));
        SegmentedControl control;
        makeSegments(control, 3);
        control.setTrackingMode(mode);
        int activations = 0;
        QObject::connect(&control, &SegmentedControl::activated, &control, [&](int) { ++activations; });
        const bool momentary = mode == SegmentedControl::Momentary;

        // The press starts tracking in every mode, but outside momentary mode the selection waits
        // for the mouse to come up.
        press(control, 1);
        EXPECT_EQ(control.trackedSegment(), 1);
        EXPECT_TRUE(control.isTrackedSegmentHighlighted());
        EXPECT_EQ(control.isSelectedForSegment(1), momentary) << "momentary segments are selected while held";
        // Tracking stays with the pressed segment: moving onto segment 2 takes the highlight from
        // 1 without giving 2 anything.
        dragTo(control, 2);
        EXPECT_FALSE(control.isTrackedSegmentHighlighted());
        EXPECT_FALSE(control.isSelectedForSegment(2));
        EXPECT_FALSE(control.isSelectedForSegment(1));
        dragTo(control, 1);
        EXPECT_TRUE(control.isTrackedSegmentHighlighted());
        EXPECT_EQ(control.isSelectedForSegment(1), momentary);
        // Leaves the segment again before the release, so the mouse comes up over a segment that
        // was never pressed.
        dragTo(control, 0);
        release(control, 0);
        EXPECT_EQ(control.trackedSegment(), -1);
        EXPECT_EQ(activations, 0);
        EXPECT_EQ(control.selectedSegment(), -1);
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE(control.isSelectedForSegment(i));
    }
}

TEST(SegmentedControl, DisabledSegmentsAndControlsDoNotTrack)
{
    SegmentedControl control;
    makeSegments(control, 2);
    // With an index this disables one segment; the call without an index further down disables the
    // whole control.
    control.setEnabled(false, 1);
    int activations = 0;
    QObject::connect(&control, &SegmentedControl::activated, &control, [&](int) { ++activations; });
    click(control, 1);
    EXPECT_EQ(activations, 0);
    EXPECT_FALSE(control.isSelectedForSegment(1));
    control.setEnabled(false);
    click(control, 0);
    EXPECT_EQ(activations, 0);
    control.setEnabled(true);
    // Shows that segment 0 does respond once the control is enabled, so the zero before came from
    // the disabled state.
    click(control, 0);
    EXPECT_EQ(activations, 1);
}

TEST(SegmentedControl, SelectionInCodeFollowsTheMode)
{
    SegmentedControl control;
    makeSegments(control, 3);
    int changes = 0;
    QObject::connect(&control, &SegmentedControl::selectionChanged, &control, [&] { ++changes; });
    control.setSelectedSegment(0);
    control.setSelected(true, 2);
    EXPECT_FALSE(control.isSelectedForSegment(0)) << "select one keeps one";
    EXPECT_EQ(control.selectedSegment(), 2);
    // Moving the selection from 0 to 2 deselects one segment and selects another, yet is announced
    // once: two calls, two signals.
    EXPECT_EQ(changes, 2);

    // Changing to select any keeps segment 2 selected, which is why 0 and 2 are both on after the
    // next call.
    control.setTrackingMode(SegmentedControl::SelectAny);
    control.setSelected(true, 0);
    EXPECT_TRUE(control.isSelectedForSegment(0));
    EXPECT_TRUE(control.isSelectedForSegment(2));
    control.setSelected(false, 0);
    EXPECT_EQ(control.selectedSegment(), 2);

    // Segments 1 and 2 are now both on and 1 was selected last, so 1 is the one that survives the
    // change of mode.
    control.setSelected(true, 1);
    control.setTrackingMode(SegmentedControl::SelectOne);
    EXPECT_EQ(control.selectedSegment(), 1);
    EXPECT_FALSE(control.isSelectedForSegment(2)) << "going back to select one keeps the selected segment only";

    control.setSegmentCount(1);
    EXPECT_EQ(control.selectedSegment(), -1) << "the selected segment went with the removed ones";
    // An index out of range selects nothing, while -1 below is the way to clear a selection.
    control.setSelectedSegment(5);
    EXPECT_EQ(control.selectedSegment(), -1);
    control.setSelectedSegment(0);
    control.setSelectedSegment(-1);
    EXPECT_FALSE(control.isSelectedForSegment(0));
}

TEST(SegmentedControl, ASegmentWithAMenuPopsItUpInsteadOfClicking)
{
    SegmentedControl control;
    makeSegments(control, 2);
    QMenu menu;
    QAction *item = menu.addAction("New Smart List");
    control.setMenu(&menu, 1);
    EXPECT_EQ(control.menuForSegment(1), &menu);
    control.move(100, 100);
    control.show();
    int activations = 0;
    QObject::connect(&control, &SegmentedControl::activated, &control, [&](int) { ++activations; });
    int itemRuns = 0;
    QObject::connect(item, &QAction::triggered, &control, [&] { ++itemRuns; });

    QPoint menuAt;
    bool highlightedWhileOpen = false;
    // `press` does not return until the menu has closed, so the menu must be driven from inside
    // its event loop. The timer polls until a popup is active; with no item chosen, the test would
    // hang in `press`.
    auto *timer = new QTimer(&control);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, &control, [&] {
        auto *open = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!open)
            return;
        // Stopped first so that the item is chosen once. Position and highlight are copied now
        // because both are gone after the menu closes.
        timer->stop();
        menuAt = open->pos();
        highlightedWhileOpen = control.isTrackedSegmentHighlighted();
        // Return triggers the active action, so the item has to be made active before the key is
        // sent.
        open->setActiveAction(item);
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(open, &key);
    });
    timer->start();
    press(control, 1);
    EXPECT_EQ(itemRuns, 1);
    EXPECT_EQ(activations, 0);
    EXPECT_TRUE(highlightedWhileOpen);
    // The menu opens with its corner at the left edge of the segment (x = 3 + 30 + 1 = 34) and the
    // bottom of the control.
    EXPECT_EQ(menuAt, control.mapToGlobal(QPoint(int(control.segmentFrames()[1].x()), control.height())));
    // Tracking has ended although the test sent no release.
    EXPECT_EQ(control.trackedSegment(), -1);
    EXPECT_EQ(SegmentedControl::currentMouseEvent().type, SegmentedControl::MouseEvent::LeftMouseUp)
        << "the menu took the mouse-up";
}

TEST(SegmentedControl, KeepsTheMouseEventBeingHandled)
{
    SegmentedControl control;
    makeSegments(control, 2);
    press(control, 0);
    EXPECT_EQ(SegmentedControl::currentMouseEvent().type, SegmentedControl::MouseEvent::LeftMouseDown);
    const QPointF global = SegmentedControl::currentMouseEvent().globalPosition;
    // One point of slack allows for rounding of fractional positions.
    EXPECT_LE((global - control.mapToGlobal(centreOf(control, 0))).manhattanLength(), 1.0);
    dragTo(control, 1);
    EXPECT_EQ(SegmentedControl::currentMouseEvent().type, SegmentedControl::MouseEvent::LeftMouseDragged);
    release(control, 1);
    EXPECT_EQ(SegmentedControl::currentMouseEvent().type, SegmentedControl::MouseEvent::LeftMouseUp);
    // A move without the button is no drag.
    mouse(&control, QEvent::MouseMove, centreOf(control, 0), Qt::NoButton);
    EXPECT_EQ(SegmentedControl::currentMouseEvent().type, SegmentedControl::MouseEvent::LeftMouseUp);
}

TEST(SegmentedControl, ShowsTheToolTipOfTheSegmentUnderTheMouse)
{
    SegmentedControl control;
    makeSegments(control, 2);
    control.setToolTip("Add", 0);
    control.show();
    // Sent directly, the help event needs no hovering mouse and no delay.
    QHelpEvent onFirst(QEvent::ToolTip, centreOf(control, 0).toPoint(),
                       control.mapToGlobal(centreOf(control, 0).toPoint()));
    QApplication::sendEvent(&control, &onFirst);
    EXPECT_EQ(QToolTip::text(), "Add");
    QHelpEvent onSecond(QEvent::ToolTip, centreOf(control, 1).toPoint(),
                        control.mapToGlobal(centreOf(control, 1).toPoint()));
    QApplication::sendEvent(&control, &onSecond);
    // Qt events start out accepted, so the control has to ignore this one explicitly.
    EXPECT_FALSE(onSecond.isAccepted()) << "a segment without a tool tip shows none";
    // The tool tip is shared by the whole application and would otherwise outlive this test.
    QToolTip::hideText();
}
