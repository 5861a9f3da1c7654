// The split views and the swap view: divider limits, the first pane keeping its width, the pane
// frames in the user defaults, the static split view's resizing, collapsing and restoring.

#include "gui/RVSplitView.h"
#include "gui/RVStaticSplitView.h"
#include "gui/RVSwapView.h"

#include "kit/UserDefaults.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Delivers the event straight to the widget with sendEvent, so its handlers have run by the time
// this returns and a test can check the result on its next line. One point serves as both the
// local and the global position.
void mouse(QWidget *widget, QEvent::Type type, QPointF at)
{
    // The set of held buttons describes the state after the event, so a release reports none while
    // a press and a move report the left one.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, at, Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Both positions are x coordinates inside the split view, and the height of 50 lies within the
// panes. The press has to land on the divider, so callers start half a point past the first pane's
// width: 200.5 for a pane 200 wide.
void dragDivider(QWidget *split, double from, double to)
{
    mouse(split, QEvent::MouseButtonPress, QPointF(from, 50));
    mouse(split, QEvent::MouseMove, QPointF(to, 50));
    mouse(split, QEvent::MouseButtonRelease, QPointF(to, 50));
}

// The parent owns the widget. Create panes before the window is shown: Qt shows existing children
// with their parent, but one added to a visible parent stays hidden until it is shown itself.
QWidget *pane(QWidget *parent, QRect geometry)
{
    auto *w = new QWidget(parent);
    w->setGeometry(geometry);
    return w;
}

// A two-pane split view 600 × 400: a 200-point sidebar and the rest.
template <typename Split>
struct TwoPanes
{
    // The window is the root of the tree and deletes the split view and both panes with it, so the
    // raw pointers below are valid as long as this struct.
    QWidget window;
    Split *split;
    QWidget *first, *second;

    TwoPanes()
    {
        window.resize(600, 400);
        split = new Split(&window);
        split->setGeometry(0, 0, 600, 400);
        first = pane(split, QRect(0, 0, 200, 400));
        // Starts at 201 because the divider takes one point: 200 + 1 + 399 = 600.
        second = pane(split, QRect(201, 0, 399, 400));
        window.show();
    }
};

} // namespace

TEST(SplitView, TheDividerStopsAt100And250)
{
    TwoPanes<RVSplitView> t;
    EXPECT_EQ(t.split->dividerThickness(), 1.0);
    struct Case
    {
        double to;
        int width;
    } const cases[] = {{180, 180}, {40, 100}, {400, 250}, {250, 250}, {100, 100}, {199, 199}};
    for (const Case &c : cases) {
        // Each drag starts where the last one left the divider, so the press position is worked
        // out from the current width. From 180, a drag to 40 stops at 100; the next one, from
        // 100.5 to 400, stops at 250.
        dragDivider(t.split, t.first->width() + 0.5, c.to);
        EXPECT_EQ(t.first->width(), c.width) << "dragged to " << c.to;
        EXPECT_EQ(t.second->x(), c.width + 1);
        EXPECT_EQ(t.second->x() + t.second->width(), 600) << "the second pane ends at the edge";
    }
}

TEST(SplitView, GrowingTheWindowWidensOnlyTheSecondPane)
{
    TwoPanes<RVSplitView> t;
    t.split->resize(800, 450);
    EXPECT_EQ(t.first->geometry(), QRect(0, 0, 200, 450));
    EXPECT_EQ(t.second->geometry(), QRect(201, 0, 599, 450));
}

TEST(SplitView, ResizingAViewAtAnOffsetIsConstrainedLikeADragThenFittedIn)
{
    // The pane gets the constrained width, then both are scaled to fill the 599 points.
    struct Case
    {
        double coordinate;
        // The second pane is still 399 wide when the scaling starts. 300 is first limited to 250,
        // the panes add up to 649, and 250 · 599 / 649 = 230.7 becomes 230. 50 is raised to 100,
        // the sum is 499, and 100 · 599 / 499 gives 120.
        int first;
    } const cases[] = {{300, 230 /* 250 · 599 / 649 */}, {50, 120 /* 100 · 599 / 499 */}};
    for (const Case &c : cases) {
        // A new pair for each case, because the scaling starts from the current widths and the
        // first case changes them.
        TwoPanes<RVSplitView> t;
        // Connected after the set-up, so its layout is not counted. The limiting and the scaling
        // must together announce themselves as one resize.
        int will = 0, did = 0;
        QObject::connect(t.split, &kit::SplitView::willResizeSubviews, [&] { ++will; });
        QObject::connect(t.split, &kit::SplitView::didResizeSubviews, [&] { ++did; });
        t.split->resizeViewAtOffset(0, c.coordinate);
        EXPECT_EQ(t.first->width(), c.first) << c.coordinate;
        EXPECT_EQ(t.second->x() + t.second->width(), 600);
        EXPECT_EQ(will, 1);
        EXPECT_EQ(did, 1);
    }
}

TEST(SplitView, ALayoutSizeGivenBeforeShowingFitsThePanes)
{
    // As the main window builds it: panes placed in 1000 × 650, then a layout gives the split view
    // its real size before the window is first shown (Qt's first resize event has no old size).
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    // Without margins the split view gets the window's whole 900 × 500, which the expected frames
    // rely on.
    column->setContentsMargins(0, 0, 0, 0);
    auto *split = new RVSplitView;
    split->resize(1000, 650);
    QWidget *first = pane(split, QRect(0, 0, 200, 650));
    QWidget *second = pane(split, QRect(201, 0, 799, 650));
    column->addWidget(split);
    window.resize(900, 500);
    window.show();
    // The frames below mean nothing unless the layout has really given the split view this size,
    // so the test stops here if it has not.
    ASSERT_EQ(split->size(), QSize(900, 500));
    EXPECT_EQ(first->geometry(), QRect(0, 0, 200, 500));
    // The 100 points lost in width all come from the second pane: 799 becomes 699, and the first
    // keeps its 200.
    EXPECT_EQ(second->geometry(), QRect(201, 0, 699, 500));
}

TEST(SplitView, AwakingGivesTheSecondPaneTheRest)
{
    QWidget window;
    // Declared after the window, so it is destroyed first and leaves the window's children; in the
    // other order the window would delete an object on the stack.
    RVSplitView split(&window);
    split.setGeometry(0, 0, 500, 300);
    pane(&split, QRect(0, 0, 150, 300));
    QWidget *second = pane(&split, QRect(151, 0, 12, 300));
    // The window is never shown, so the fitting has to come from this call: the second pane goes
    // from 12 points to 500 − 151 = 349.
    split.awakeFromNib();
    EXPECT_EQ(second->geometry(), QRect(151, 0, 349, 300));
}

TEST(SplitViewAutosave, FramesAreSavedAfterEveryResizeAndRestoredWithTheName)
{
    // The standard defaults are shared by the whole process, so each autosave test has a key of
    // its own.
    const QString key = QStringLiteral("TestSplitViewFrames");
    {
        TwoPanes<RVSplitView> t;
        // Named before the resize, since it is the resize and the drag after it that must store
        // the frames.
        t.split->setAutosaveName(key);
        t.split->resize(700, 400);
        EXPECT_EQ(RVSplitView::savedPaneFrames(key),
                  (QStringList{QStringLiteral("{{0, 0}, {200, 400}}"), QStringLiteral("{{201, 0}, {499, 400}}")}));
        dragDivider(t.split, 200.5, 230);
        EXPECT_EQ(RVSplitView::savedPaneFrames(key).front(), QStringLiteral("{{0, 0}, {230, 400}}"));
    }
    kit::UserDefaults::standard().reload();
    EXPECT_EQ(RVSplitView::savedPaneFrames(key).size(), 2) << "written to the file at once";

    TwoPanes<RVSplitView> restored;
    // Brought to the saved width before it is named, so the frames fit without adjustment: 230 + 1
    // + 469 = 700.
    restored.split->resize(700, 400);
    restored.split->setAutosaveName(key);
    EXPECT_EQ(restored.first->geometry(), QRect(0, 0, 230, 400));
    EXPECT_EQ(restored.second->geometry(), QRect(231, 0, 469, 400));
}

TEST(SplitViewAutosave, ACountThatDiffersOrADamagedEntryIsIgnored)
{
    const QString key = QStringLiteral("TestSplitViewIgnored");
    kit::UserDefaults &defaults = kit::UserDefaults::standard();
    defaults.setObjectForKey(kit::Value::array({"{{0, 0}, {120, 400}}", "{{121, 0}, {479, 400}}"}), key);

    QWidget window;
    RVSplitView three(&window);
    three.setGeometry(0, 0, 600, 400);
    QWidget *a = pane(&three, QRect(0, 0, 100, 400));
    pane(&three, QRect(101, 0, 100, 400));
    pane(&three, QRect(202, 0, 398, 400));
    three.setAutosaveName(key);
    // Had the first of the two frames been applied, this pane would be 120 wide.
    EXPECT_EQ(a->width(), 100) << "two frames for three panes";

    // Among these are a size without its height, a word for a number, a negative width, and a
    // number beyond the range of a double.
    const char *damaged[] = {"{{0, 0}, {120}}", "{{0, 0}, {abc, 400}}", "{{0, 0}, {-5, 400}}", "",
                             "{{0, 0}, {1e999, 1}}"};
    for (const char *entry : damaged) {
        // The second entry is well formed on purpose: one damaged entry must discard the whole
        // list, so the second pane stays at 399 and does not become 479.
        defaults.setObjectForKey(kit::Value::array({entry, "{{121, 0}, {479, 400}}"}), key);
        TwoPanes<RVSplitView> t;
        t.split->setAutosaveName(key);
        EXPECT_EQ(t.first->width(), 200) << entry;
        EXPECT_EQ(t.second->width(), 399) << entry;
    }
    defaults.setObjectForKey(kit::Value::array({1, 2}), key);
    TwoPanes<RVSplitView> t;
    t.split->setAutosaveName(key);
    EXPECT_EQ(t.first->width(), 200) << "entries that are not texts";
}

TEST(SplitViewAutosave, SavedFramesAreKeptWithinASmallerWindow)
{
    const QString key = QStringLiteral("TestSplitViewClamped");
    // Saved from a view 1600 × 900. In 600 × 400 the first pane keeps its 220 points, the second
    // is cut from 1379 to 600 − 221 = 379, and both heights become 400.
    kit::UserDefaults::standard().setObjectForKey(
        kit::Value::array({"{{0, 0}, {220, 900}}", "{{221, 0}, {1379, 900}}"}), key);
    TwoPanes<RVSplitView> t; // 600 × 400
    t.split->setAutosaveName(key);
    EXPECT_EQ(t.first->geometry(), QRect(0, 0, 220, 400));
    EXPECT_EQ(t.second->geometry(), QRect(221, 0, 379, 400));
}

TEST(SplitViewAutosave, RectangleTexts)
{
    EXPECT_EQ(RVSplitView::stringFromRect(QRectF(1.5, -2, 300, 0)), QStringLiteral("{{1.5, -2}, {300, 0}}"));
    // Spaces around braces, commas and numbers are accepted, so texts need not look exactly as
    // stringFromRect writes them.
    EXPECT_EQ(RVSplitView::rectFromString(QStringLiteral(" { {1.5,-2} , {300, 0} } ")), QRectF(1.5, -2, 300, 0));
    // A long run of opening braces with no number must end in no rectangle.
    EXPECT_FALSE(RVSplitView::rectFromString(QString(300, QLatin1Char('{'))));
}

// --- the static split view ---------------------------------------------------------------------------

TEST(StaticSplitView, TheFirstPaneAbsorbsEveryChangeFlooredAndTheLastReachesTheEdge)
{
    QWidget window;
    RVStaticSplitView split(&window);
    split.setGeometry(0, 0, 600, 400);
    QWidget *a = pane(&split, QRect(0, 0, 300, 400));
    QWidget *b = pane(&split, QRect(301, 0, 100, 400));
    QWidget *c = pane(&split, QRect(402, 0, 198, 400));
    window.show();

    // As if the split view grew by 10.5 points (from 589.5 to 600).
    split.splitViewResizeSubviewsWithOldSize(&split, QSizeF(589.5, 400));
    EXPECT_EQ(a->geometry(), QRect(0, 0, 310, 400)) << "300 + 10.5 floored";
    EXPECT_EQ(b->geometry(), QRect(311, 0, 100, 400));
    // The middle pane keeps its 100 points and moves by 10. The panes already filled the 600
    // points, so the last one gives up what the first gained: 412 + 188 = 600.
    EXPECT_EQ(c->geometry(), QRect(412, 0, 188, 400)) << "stretched to the right edge";

    split.resize(650, 300);
    // A real resize from 600 to 650 adds its 50 points to the first pane, 310 + 50 = 360, and the
    // last pane moves along at its width of 188.
    EXPECT_EQ(a->geometry(), QRect(0, 0, 360, 300));
    EXPECT_EQ(c->geometry(), QRect(462, 0, 188, 300));
}

TEST(StaticSplitView, TheDividerCannotBeDragged)
{
    TwoPanes<RVStaticSplitView> t;
    // 150 is within the limits RVSplitView allows, so the unchanged width shows that this class
    // refuses the drag itself.
    dragDivider(t.split, 200.5, 150);
    EXPECT_EQ(t.first->width(), 200);
}

TEST(StaticSplitView, CollapsingWithoutAnimationHidesAtOnceAndRestoringGivesTheWidthBack)
{
    TwoPanes<RVStaticSplitView> t;
    // The sidebar is the second pane: 150 wide on the right.
    t.first->setGeometry(0, 0, 449, 400);
    t.second->setGeometry(450, 0, 150, 400);
    EXPECT_FALSE(t.split->isViewCollapsedAtOffset(1));
    t.split->collapseViewAtOffset(1, false);
    EXPECT_TRUE(t.split->isViewCollapsedAtOffset(1));
    // It gains the pane and the divider: 449 + 150 + 1 = 600.
    EXPECT_EQ(t.first->geometry(), QRect(0, 0, 600, 400)) << "the neighbour takes the whole width";
    EXPECT_EQ(t.second->geometry(), QRect(450, 0, 150, 400)) << "the hidden pane keeps its frame";
    t.split->collapseViewAtOffset(1, false);
    EXPECT_TRUE(t.split->isViewCollapsedAtOffset(1)) << "collapsing again changes nothing";

    t.split->uncollapseViewAtOffset(1, false);
    EXPECT_FALSE(t.split->isViewCollapsedAtOffset(1));
    EXPECT_EQ(t.first->geometry(), QRect(0, 0, 449, 400)) << "shrunk by the width + 1";
    EXPECT_EQ(t.second->geometry(), QRect(450, 0, 150, 400));
}

TEST(StaticSplitView, AnimatedCollapseSlidesThePaneOutAndRestoringBringsItBack)
{
    // TwoPanes makes plain widgets, while the sliding pane here is a kit::View. The members are
    // initialised in the order they are declared, so the window must come before the split view,
    // and that before the panes.
    struct
    {
        QWidget window;
        RVStaticSplitView *split = new RVStaticSplitView(&window);
        QWidget *first = pane(split, QRect(0, 0, 449, 400));
        kit::View *second = new kit::View(QRectF(450, 0, 150, 400), split);
    } t;
    t.split->setGeometry(0, 0, 600, 400);
    t.second->setGeometry(450, 0, 150, 400);
    // The pane's content follows its width, so it is 0 wide while collapsed.
    QWidget *content = pane(t.second, QRect(0, 0, 150, 400));
    kit::setAutoresizingMask(content, kit::ViewWidthSizable);
    t.window.show();

    QElapsedTimer timer;
    timer.start();
    t.split->toggleCollapsedViewAtOffset(1, true);
    // The call returns after the slide, so the final frames can be checked at once without running
    // the event loop.
    EXPECT_GE(timer.elapsed(), 150) << "the main thread waits for the slide";
    EXPECT_TRUE(t.second->isHidden()) << "a pane 0 wide at the edge is hidden at the end";
    EXPECT_EQ(t.first->geometry(), QRect(0, 0, 600, 400));
    // Unlike the collapse without animation, the slide leaves the frame 0 wide, so the width to
    // restore cannot be read from it.
    EXPECT_EQ(t.second->geometry(), QRect(600, 0, 0, 400));
    EXPECT_EQ(content->width(), 0);

    t.split->toggleCollapsedViewAtOffset(1, true);
    EXPECT_FALSE(t.second->isHidden());
    EXPECT_EQ(t.second->geometry(), QRect(450, 0, 150, 400)) << "the kept width, not the content's 0";
    EXPECT_EQ(t.first->geometry(), QRect(0, 0, 449, 400));

    // Collapsed with the slide, restored without it.
    t.split->toggleCollapsedViewAtOffset(1, true);
    // The frame is 0 wide at this point, so the path without animation also has to use the kept
    // width.
    t.split->toggleCollapsedViewAtOffset(1, false);
    EXPECT_EQ(t.second->geometry(), QRect(450, 0, 150, 400));
    EXPECT_FALSE(t.second->isHidden());
}

TEST(StaticSplitViewDeathTest, OffsetZeroIsAFailedAssertion)
{
    // This style runs the test binary again for the child process instead of going on from a bare
    // fork, which matters when the process may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            TwoPanes<RVStaticSplitView> t;
            t.split->toggleCollapsedViewAtOffset(0, false);
        },
        "Invalid parameter not satisfying: offset > 0");
}

// --- the swap view ---------------------------------------------------------------------------------

TEST(SwapView, ShowsExactlyOneViewTakenFromAnywhere)
{
    QWidget window;
    RVSwapView swap(&window);
    swap.setGeometry(10, 10, 300, 200);
    QWidget *a = pane(nullptr, QRect(0, 0, 50, 50));
    QWidget *elsewhere = new QWidget(&window);
    QWidget *b = pane(elsewhere, QRect(5, 5, 20, 20));
    swap.addSubview(a);
    // The window is never shown, so the tests ask for isHidden, the widget's own state; isVisible
    // would be false for every view here.
    EXPECT_TRUE(a->isHidden());
    EXPECT_EQ(a->geometry(), QRect(0, 0, 300, 200));
    EXPECT_EQ(swap.visibleView(), nullptr);

    swap.showView(a);
    EXPECT_FALSE(a->isHidden());
    swap.showView(b);
    EXPECT_EQ(b->parentWidget(), &swap) << "moved into the swap view";
    EXPECT_EQ(b->geometry(), QRect(0, 0, 300, 200));
    EXPECT_TRUE(a->isHidden());
    EXPECT_FALSE(b->isHidden());
    // Gives the shown view a size the swap view would not choose, so that fitting it again to 300
    // × 200 would be noticed.
    b->resize(10, 10);
    swap.showView(b);
    EXPECT_EQ(b->size(), QSize(10, 10)) << "showing the shown view changes nothing";

    // The view is deleted behind the swap view's back, which must then report none and not a
    // dangling pointer.
    delete b;
    EXPECT_EQ(swap.visibleView(), nullptr);
}

TEST(SplitViewScreenshot, SplitView)
{
    QWidget window;
    window.resize(400, 200);
    auto *split = new RVSplitView(&window);
    split->setGeometry(0, 0, 400, 200);
    QWidget *sidebar = pane(split, QRect(0, 0, 140, 200));
    // A plain child widget does not paint its own palette's background unless this is set, and the
    // colour checks below need it.
    sidebar->setAutoFillBackground(true);
    sidebar->setPalette(QPalette(QColor(222, 228, 237)));
    QWidget *content = pane(split, QRect(141, 0, 259, 200));
    content->setAutoFillBackground(true);
    content->setPalette(QPalette(Qt::white));
    window.show();
    QCoreApplication::processEvents();
    const QImage image = window.grab().toImage();
    // The sidebar covers columns 0 to 139 and the content starts at 141, so column 140 is the
    // divider. 0.35 · 255 = 89.25, hence 89.
    EXPECT_EQ(image.pixel(140, 100), qRgb(89, 89, 89)) << "the divider, white 0.35";
    EXPECT_EQ(image.pixelColor(60, 100), QColor(222, 228, 237)) << "the sidebar";
    EXPECT_EQ(image.pixelColor(300, 100), QColor(Qt::white)) << "the content";
    // The picture is written just when the variable names a directory; the colour checks run
    // either way.
    if (const QByteArray dir = qgetenv("RV_SCREENSHOT_DIR"); !dir.isEmpty())
        image.save(QString::fromLocal8Bit(dir) + QStringLiteral("/SplitView.png"));
}
