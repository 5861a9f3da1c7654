// The graph views in a shown window: the cached rendering, the plot cursor with its notifications
// and repainted rectangles, the delegate's menus, printing, and the cross-hair cursor.

#include "ChartmoorTestSupport.h"

#include "chartmoor/CMFill.h"
#include "chartmoor/CMGraphView.h"
#include "chartmoor/CMLineStyle.h"
#include "chartmoor/CMPlotSymbol.h"
#include "chartmoor/CMScatterPlot.h"
#include "chartmoor/CMXYGraph.h"

#include "kit/NotificationCenter.h"

#include <QAccessible>
#include <QApplication>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

namespace {

// Remembers the rectangles it is asked to repaint.
class RecordingGraphView : public CMGraphView
{
public:
    using CMGraphView::CMGraphView;
    std::vector<QRectF> dirty;
    int paints = 0;

protected:
    void setNeedsDisplayInRect(const QRectF &rect) override
    {
        dirty.push_back(rect);
        CMGraphView::setNeedsDisplayInRect(rect);
    }
    void paintEvent(QPaintEvent *event) override
    {
        ++paints;
        CMGraphView::paintEvent(event);
    }
};

struct Counts
{
    int display = 0, move = 0, hide = 0;
    bool operator==(const Counts &) const = default;
};

void settle()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

class GraphViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        symbol = CMPlotSymbol::ellipseWithSize(QSizeF(6, 6));
        symbol->setFill(CMColorFill::colorFillWithColor(Qt::black));
        CMPlot::setPlotCursorSymbol(symbol);
        source = cmtest::ArraySource({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {5, 6, 4, 7, 8, 6, 9, 7, 8, 10});
        graph = CMXYGraph::graph();
        graph->setFill(CMColorFill::colorFillWithColor(Qt::white));
        plot = CMScatterPlot::scatterPlot();
        plot->setTitle(QStringLiteral("Prices"));
        plot->setLineStyle(CMLineStyle::lineStyleWithColor(Qt::blue, 1));
        plot->setDataSource(&source);
        graph->addPlot(plot);

        window.resize(420, 320);
        view = new RecordingGraphView(&window);
        view->setGeometry(10, 10, 400, 300);
        view->setGraph(graph);
        graph->reloadData();
        graph->scaleToFit();
        graph->layoutSubcomponents();
        view->redraw();
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        settle();

        auto &center = kit::NotificationCenter::defaultCenter();
        const kit::Object *sender = view->notificationSender();
        ids.push_back(center.addObserver(CMGraphViewDidDisplayPlotCursorNoticationName, sender,
                                         [this](const kit::Notification &) { ++counts.display; }));
        ids.push_back(center.addObserver(CMGraphViewPlotCursorDidMoveNotificationName, sender,
                                         [this](const kit::Notification &) { ++counts.move; }));
        ids.push_back(center.addObserver(CMGraphViewDidHidePlotCursorNoticationName, sender,
                                         [this](const kit::Notification &) { ++counts.hide; }));
    }
    void TearDown() override
    {
        for (auto id : ids)
            kit::NotificationCenter::defaultCenter().removeObservation(id);
        CMPlot::setPlotCursorSymbol({});
    }
    // A mouse move to that widget point of the graph view.
    void moveTo(QPoint point)
    {
        QTest::mouseMove(view, point);
        settle();
    }
    void leave()
    {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(view, &leave);
        settle();
    }

    kit::Ref<CMPlotSymbol> symbol;
    cmtest::ArraySource source;
    kit::Ref<CMXYGraph> graph;
    kit::Ref<CMScatterPlot> plot;
    QWidget window;
    RecordingGraphView *view = nullptr;
    Counts counts;
    std::vector<kit::NotificationCenter::ObserverId> ids;
};

TEST_F(GraphViewTest, CursorNotificationsFollowMovesLeavesAndDeactivation)
{
    struct Case
    {
        const char *steps; // m: move, l: leave, d: another window becomes active
        Counts expected;
    };
    const Case cases[] = {
        {"mm", {1, 2, 0}},  {"mml", {1, 2, 1}}, {"l", {0, 0, 0}},   {"mll", {1, 1, 1}},
        {"mlm", {2, 2, 1}}, {"md", {1, 1, 1}},  {"mdl", {1, 1, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.steps);
        leave();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        counts = {};
        QWidget other;
        static int x = 40; // a new place for every move: a move to where the mouse is sends nothing
        for (const char *step = c.steps; *step; ++step) {
            if (*step == 'm') {
                moveTo(QPoint(x, 150));
                x = x >= 380 ? 40 : x + 7;
            } else if (*step == 'l') {
                leave();
            } else {
                other.resize(100, 100);
                other.show();
                other.activateWindow();
                ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
                settle();
                ASSERT_FALSE(view->isActiveWindow());
            }
        }
        EXPECT_EQ(counts, c.expected) << counts.display << " " << counts.move << " " << counts.hide;
    }
}

TEST_F(GraphViewTest, AMoveRepaintsOnlyTheCursorRectanglesAndKeepsTheCachedRendering)
{
    const int rendered = view->renderCount();
    EXPECT_GE(rendered, 1);
    moveTo(QPoint(100, 150));
    const QRectF first = graph->rectForPlotCursor();
    view->dirty.clear();
    moveTo(QPoint(300, 150));
    const QRectF second = graph->rectForPlotCursor();
    ASSERT_FALSE(CMRectIsNull(first));
    ASSERT_NE(first, second);
    ASSERT_EQ(view->dirty.size(), 2u);
    EXPECT_EQ(view->dirty[0], first);
    EXPECT_EQ(view->dirty[1], second);
    // Cursor moves repaint from the cache: the graph is not rendered again.
    EXPECT_EQ(view->renderCount(), rendered);

    // The cursor's dot is on the screen where the plot marks its record.
    const QImage shown = view->grab().toImage();
    const QPointF centre = second.center();
    const QPoint pixel = view->widgetRectFromUser(QRectF(centre, QSizeF(0, 0))).topLeft().toPoint();
    EXPECT_EQ(QColor(shown.pixel(pixel)), QColor(Qt::black));
    leave();
    const QImage hidden = view->grab().toImage();
    EXPECT_NE(QColor(hidden.pixel(pixel)), QColor(Qt::black));
}

TEST_F(GraphViewTest, TheGraphIsRenderedAgainOnlyAfterRedrawOrResizeAndPaintingSchedulesNoPaint)
{
    const int rendered = view->renderCount();
    view->update();
    settle();
    EXPECT_EQ(view->renderCount(), rendered);
    // A paint never asks for another one: the count stays once the loop is idle.
    const int paints = view->paints;
    settle();
    settle();
    EXPECT_EQ(view->paints, paints);

    view->redraw();
    settle();
    EXPECT_EQ(view->renderCount(), rendered + 1);
    view->resize(380, 280);
    settle();
    EXPECT_EQ(view->renderCount(), rendered + 2);
    EXPECT_EQ(graph->frame(), QRectF(0, 0, 380, 280));
}

TEST_F(GraphViewTest, PrintingDrawsTheGraphDirectlyWithoutTheCursor)
{
    moveTo(QPoint(200, 150));
    ASSERT_TRUE(view->displaysPlotCursor());
    cmtest::Recording printed(QSizeF(400, 300));
    view->drawViewInContext(printed.context);
    EXPECT_TRUE(printed.ofKind(kit::GraphicsRecord::Kind::Image).empty()); // not the cached image
    ASSERT_FALSE(printed.ofKind(kit::GraphicsRecord::Kind::Stroke).empty());
    const QRectF cursor = graph->rectForPlotCursor();
    for (const kit::GraphicsRecord &record : printed.ofKind(kit::GraphicsRecord::Kind::Fill))
        EXPECT_FALSE(cmtest::near(printed.user(record.bounds), symbol->boundingRectAtPoint(cursor.center()), 1.0))
            << "the cursor symbol was printed";
}

class MenuDelegate : public CMGraphViewDelegate
{
public:
    QMenu *answer = nullptr;
    int asked = 0;
    CMGraphComponent *component = nullptr;
    QMenu *graphViewMenuForComponent(CMGraphView &, CMGraphComponent *hit) override
    {
        ++asked;
        component = hit;
        return answer;
    }
    std::optional<QPointF> snapTo;
    std::optional<QPointF> graphViewSnapCursorViewPoint(CMGraphView &, const QPointF &) override { return snapTo; }
};

TEST_F(GraphViewTest, RightClickMenuComesFromTheDelegateOrTheView)
{
    QMenu standard, own;
    view->setStandardMenu(&standard);
    MenuDelegate delegate;
    const QPointF inPlot = graph->plotArea()->frame().center();
    struct Case
    {
        bool withDelegate;
        QMenu *answer;
        QMenu *expected;
    };
    const Case cases[] = {{false, nullptr, &standard}, {true, nullptr, &standard}, {true, &own, &own}};
    for (const Case &c : cases) {
        view->setDelegate(c.withDelegate ? &delegate : nullptr);
        delegate.answer = c.answer;
        EXPECT_EQ(view->menuForViewPoint(inPlot), c.expected);
    }
    EXPECT_NE(delegate.component, nullptr); // the plot area, or the plot under the point
    view->setDelegate(nullptr);
}

TEST_F(GraphViewTest, TheDelegateSnapsTheCursorPoint)
{
    MenuDelegate delegate;
    const QRectF area = graph->plotArea()->frame();
    delegate.snapTo = QPointF(area.left() + 1, area.center().y()); // the first record's x
    view->setDelegate(&delegate);
    moveTo(QPoint(350, 150));
    EXPECT_EQ(plot->plotCursorIndex(), 0u);
    view->setDelegate(nullptr);
    moveTo(QPoint(390, 150));
    EXPECT_EQ(plot->plotCursorIndex(), 9u);
}

TEST_F(GraphViewTest, AccessibleAsAChartNamedAfterItsPlots)
{
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(view);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Chart);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Prices"));
}

// The arms of a cross-hair in a 100 × 100 frame at the origin.
TEST(PlotCursorCross, ArmsOnlyWhereTheyHaveRoom)
{
    struct Case
    {
        QPointF point;
        int arms;
    };
    const Case cases[] = {
        {{50, 50}, 4}, // all four
        {{50, 95}, 3}, // within 10 of the top: no arm up
        {{50, 5}, 3}, // no arm down
        {{5, 5}, 2}, // no arm down or left
        {{50, 150}, 3}, // clamped to the top edge first
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.point.y());
        kit::Ref<CMPlotCursorCross> cross = kit::make<CMPlotCursorCross>();
        cross->setFrame(QRectF(0, 0, 100, 100));
        cross->setPlotCursorForViewPoint(c.point);
        cmtest::Recording recording(QSizeF(100, 100));
        cross->drawPlotCursorInContext(recording.context);
        const auto strokes = recording.ofKind(kit::GraphicsRecord::Kind::Stroke);
        ASSERT_EQ(strokes.size(), 1u);
        int moves = 0;
        const QPainterPath &path = strokes[0].path;
        for (int i = 0; i < path.elementCount(); ++i)
            moves += path.elementAt(i).isMoveTo();
        EXPECT_EQ(moves, c.arms);
        EXPECT_LE(cross->cursorViewPoint().y(), 100.0);
    }
    kit::Ref<CMPlotCursorCross> bare = kit::make<CMPlotCursorCross>();
    bare->setLineStyle({});
    cmtest::Recording recording(QSizeF(100, 100));
    bare->drawPlotCursorInContext(recording.context);
    EXPECT_TRUE(recording.recorder.records.empty());
}

} // namespace
