/*
 * Shows a graph inside a widget, with a movable cursor painted over it. A paint for the screen
 * reaches drawRect, which has renderGraph refill the cached image if it is stale or null and then
 * copies that image; CMGraphView::drawRect lays the cursor on top, so cursor moves leave the cache
 * alone. Mouse moves, leaving the view and window deactivation lead to movePlotCursorToViewPoint
 * or hidePlotCursor, which share displaysPlotCursor_ and inform observers through post. Setting a
 * graph does not mark the image stale, so redraw must follow.
 */
#include "CMGraphView.h"

#include "CMDrawingUtilities.h"
#include "CMGraph.h"
#include "CMLineStyle.h"

#include "kit/Assert.h"
#include "kit/NotificationCenter.h"
#include "kit/ui/GraphicsContext.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintDevice>
#include <QPainter>

#include <cmath>

const QString CMGraphViewDidDisplayPlotCursorNoticationName =
    QStringLiteral("CMGraphViewDidDisplayPlotCursorNotication");
const QString CMGraphViewPlotCursorDidMoveNotificationName = QStringLiteral("CMGraphViewPlotCursorDidMoveNotification");
const QString CMGraphViewDidHidePlotCursorNoticationName = QStringLiteral("CMGraphViewDidHidePlotCursorNotication");
const QString CMGraphViewGraphDidChangeNotificationName = QStringLiteral("CMGraphViewGraphDidChangeNotification");

void CMInstallAccessibility();

// ---- CMSimpleGraphView ----

CMSimpleGraphView::CMSimpleGraphView(QWidget *parent) : kit::View(parent)
{
    CMInstallAccessibility();
    // The cached image stays transparent wherever the graph paints nothing, so the view must not
    // promise Qt that it covers all of its pixels.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

CMSimpleGraphView::~CMSimpleGraphView() = default;

void CMSimpleGraphView::setGraph(kit::Ref<CMGraph> graph)
{
    KIT_ASSERT_MAIN_THREAD();
    graph_ = std::move(graph);
}

void CMSimpleGraphView::redraw()
{
    // Marks the image stale and asks for a paint; the rendering itself waits for that paint, so
    // several calls in a row cost one rendering.
    KIT_ASSERT_MAIN_THREAD();
    needsGraphRendering_ = true;
    update();
}

void CMSimpleGraphView::resizeEvent(QResizeEvent *event)
{
    // The frame must follow the bounds before the next rendering, because the new image is sized
    // from the widget and the graph lays itself out in its frame.
    kit::View::resizeEvent(event);
    if (graph_)
        graph_->setFrame(bounds());
    needsGraphRendering_ = true;
}

bool CMSimpleGraphView::drawsToScreen(const kit::GraphicsContext &context) const
{
    // Printers, pictures and recordings get the graph itself; widgets and their grabs the cache.
    QPainter *painter = context.painter();
    // With no painter or device there is nothing to cache for, so the caller falls back to drawing
    // the graph directly.
    if (!painter || !painter->device())
        return false;
    const int type = painter->device()->devType();
    return type != QInternal::Printer && type != QInternal::Picture;
}

void CMSimpleGraphView::setNeedsDisplayInRect(const QRectF &rect)
{
    if (rect.isEmpty() || !CMRectIsFinite(rect))
        return;
    // Rounds outwards to whole pixels and adds one more on each side, so antialiased edges are
    // repainted too: a widget span from 10.3 to 20.6 becomes 10 to 21, then 9 to 22.
    update(widgetRectFromUser(rect).toAlignedRect().adjusted(-1, -1, 1, 1));
}

void CMSimpleGraphView::renderGraph(const kit::GraphicsContext &context)
{
    // A new image of the bounds at the pixels the screen has; nothing here asks for another paint.
    const double dpr = context.painter() ? context.painter()->device()->devicePixelRatioF() : devicePixelRatioF();
    // Rounding up keeps the last partial pixel: a width of 101 at ratio 1.5 gives 151.5, so 152
    // pixels. The minimum of 1 keeps the image from being null in an empty view, since QPainter
    // cannot paint on a null image.
    const QSize pixels(qMax(1, int(std::ceil(width() * dpr))), qMax(1, int(std::ceil(height() * dpr))));
    graphImage_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    graphImage_.setDevicePixelRatio(dpr);
    // A new QImage holds uninitialised pixels, so it has to be cleared before the graph draws on
    // it.
    graphImage_.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is used as a source in drawRect.
        QPainter painter(&graphImage_);
        kit::GraphicsContext imageContext(&painter, QSizeF(size()), false);
        if (graph_)
            graph_->drawInContext(imageContext);
    }
    needsGraphRendering_ = false;
    ++renderCount_;
}

void CMSimpleGraphView::drawRect(kit::GraphicsContext &context, const QRectF &)
{
    if (!drawsToScreen(context)) {
        if (graph_)
            graph_->drawInContext(context);
        return;
    }
    if (needsGraphRendering_ || graphImage_.isNull())
        renderGraph(context);
    context.drawImage(bounds(), graphImage_);
}

void CMSimpleGraphView::drawViewInContext(kit::GraphicsContext &context) { drawRect(context, bounds()); }

// ---- CMGraphView ----

CMGraphViewDelegate::~CMGraphViewDelegate() = default;

QMenu *CMGraphViewDelegate::graphViewMenuForComponent(CMGraphView &, CMGraphComponent *) { return nullptr; }

std::optional<QPointF> CMGraphViewDelegate::graphViewSnapCursorViewPoint(CMGraphView &, const QPointF &)
{
    return std::nullopt;
}

void CMGraphViewDelegate::graphViewMouseDown(CMGraphView &, QMouseEvent *) { }

CMGraphView::CMGraphView(QWidget *parent)
    : CMSimpleGraphView(parent), sender_(kit::make<CMGraphViewNotificationSender>(this))
{
    // Without tracking, Qt sends move events only while a button is held, and mouseMoveEvent moves
    // the cursor only when none is, so the cursor would never appear.
    setMouseTracking(true);
    redraw();
}

// The sender is reference counted and may outlive the view in another holder's hands; after this
// its graphView() gives null instead of a dangling pointer.
CMGraphView::~CMGraphView() { sender_->forget(); }

void CMGraphView::post(const QString &name) { kit::NotificationCenter::defaultCenter().post(name, sender_); }

void CMGraphView::setGraph(kit::Ref<CMGraph> graph)
{
    KIT_ASSERT_MAIN_THREAD();
    // Setting the same graph again does nothing, so observers get no change notification for it.
    if (graph.get() == this->graph())
        return;
    CMSimpleGraphView::setGraph(graph);
    if (graph)
        graph->setFrame(bounds());
    // Posted last, so an observer that asks the view finds the new graph with its frame already
    // set.
    post(CMGraphViewGraphDidChangeNotificationName);
}

void CMGraphView::drawRect(kit::GraphicsContext &context, const QRectF &dirtyRect)
{
    CMSimpleGraphView::drawRect(context, dirtyRect);
    // Painted straight to the widget and not into the cached image, which is why a cursor move
    // needs no new rendering. Printers and pictures get no cursor.
    if (displaysPlotCursor_ && graph() && drawsToScreen(context))
        graph()->drawPlotCursorInContext(context);
}

void CMGraphView::movePlotCursorToViewPoint(const QPointF &mousePoint)
{
    KIT_ASSERT_MAIN_THREAD();
    if (!displaysPlotCursor_) {
        post(CMGraphViewDidDisplayPlotCursorNoticationName);
        displaysPlotCursor_ = true;
    }
    QPointF point = mousePoint;
    if (delegate_)
        if (const std::optional<QPointF> snapped = delegate_->graphViewSnapCursorViewPoint(*this, point))
            point = *snapped;
    plotCursorViewPoint_ = point;
    if (graph()) {
        // The old rectangle has to be read before the cursor is moved, as the graph reports only
        // the current one. Repainting it erases the old mark, and repainting the second draws the
        // new one.
        const QRectF before = graph()->rectForPlotCursor();
        graph()->setPlotCursorForViewPoint(point);
        const QRectF after = graph()->rectForPlotCursor();
        setNeedsDisplayInRect(before);
        setNeedsDisplayInRect(after);
    }
    // Sent for each call, even when the point is unchanged or there is no graph, and only after
    // plotCursorViewPoint_ and the graph are up to date.
    post(CMGraphViewPlotCursorDidMoveNotificationName);
}

void CMGraphView::hidePlotCursor()
{
    KIT_ASSERT_MAIN_THREAD();
    // Leaving the view and losing the active window can both happen in turn; the second call stops
    // here, so a hide is announced once.
    if (!displaysPlotCursor_)
        return;
    // Cleared before the repaint is requested, so that the coming paint copies the image and
    // leaves the cursor out.
    displaysPlotCursor_ = false;
    if (graph())
        setNeedsDisplayInRect(graph()->rectForPlotCursor());
    post(CMGraphViewDidHidePlotCursorNoticationName);
}

void CMGraphView::mouseMoveEvent(QMouseEvent *event)
{
    // Tracked only while the window is the active one, as the key window's tracking areas are.
    if (event->buttons() == Qt::NoButton && window() && window()->isActiveWindow())
        movePlotCursorToViewPoint(userPointFromWidget(event->position()));
    CMSimpleGraphView::mouseMoveEvent(event);
}

void CMGraphView::mousePressEvent(QMouseEvent *event)
{
    // With a delegate set, a left press ends here even if the delegate keeps the default empty
    // handler; the base class sees left presses only when there is no delegate.
    if (event->button() == Qt::LeftButton && delegate_) {
        delegate_->graphViewMouseDown(*this, event);
        return;
    }
    CMSimpleGraphView::mousePressEvent(event);
}

void CMGraphView::leaveEvent(QEvent *event)
{
    hidePlotCursor();
    CMSimpleGraphView::leaveEvent(event);
}

bool CMGraphView::event(QEvent *event)
{
    // The window handing its deactivation down to its children, as when another window becomes key.
    if (event->type() == QEvent::WindowDeactivate)
        hidePlotCursor();
    return CMSimpleGraphView::event(event);
}

QMenu *CMGraphView::menuForViewPoint(const QPointF &point)
{
    if (delegate_) {
        // The hit may be null, for a click beside the components or a view without a graph; the
        // delegate is still asked and may offer a menu for it.
        CMGraphComponent *hit = graph() ? graph()->subcomponentAtViewPoint(point) : nullptr;
        if (QMenu *menu = delegate_->graphViewMenuForComponent(*this, hit))
            return menu;
    }
    return standardMenu_;
}

void CMGraphView::contextMenuEvent(QContextMenuEvent *event)
{
    if (QMenu *menu = menuForViewPoint(userPointFromWidget(QPointF(event->pos())))) {
        // popup returns at once while the menu stays open, so the menu must outlive this call; the
        // view does not take ownership.
        menu->popup(event->globalPos());
        event->accept();
        return;
    }
    CMSimpleGraphView::contextMenuEvent(event);
}

// ---- CMPlotCursorCross ----

CMPlotCursorCross::CMPlotCursorCross() : lineStyle_(CMLineStyle::lineStyle()) { }

CMPlotCursorCross::~CMPlotCursorCross() = default;

void CMPlotCursorCross::setLineStyle(kit::Ref<CMLineStyle> style) { lineStyle_ = std::move(style); }

// Only stores the point. It may lie outside the frame until the next drawing clamps it.
void CMPlotCursorCross::setPlotCursorForViewPoint(const QPointF &point) { cursorViewPoint_ = point; }

void CMPlotCursorCross::drawPlotCursorInContext(kit::GraphicsContext &context)
{
    if (!lineStyle_)
        return;
    const QRectF f = frame();
    // Writes the clamped point back, so cursorViewPoint() reports it after drawing. The inner qMax
    // keeps the upper bound from falling below the lower one in a frame of negative size, where
    // std::clamp would be undefined.
    cursorViewPoint_.setX(std::clamp(cursorViewPoint_.x(), f.left(), qMax(f.left(), f.right())));
    cursorViewPoint_.setY(std::clamp(cursorViewPoint_.y(), f.top(), qMax(f.top(), f.bottom())));
    const QPointF p = CMAlignPointToDeviceSpace(context, cursorViewPoint_);
    // y grows upwards: the frame's top edge is its maximum y.
    const double top = f.top() + f.height(), bottom = f.top(), left = f.left(), right = f.left() + f.width();
    QPainterPath arms;
    constexpr double gap = 10.0;
    // An arm is added only if something is left of it beyond the gap. In a frame from 0 to 100
    // with p.y at 95, the upper arm would start at 105 and is dropped, while the lower one runs
    // from 85 to 0.
    if (p.y() + gap < top) {
        arms.moveTo(p.x(), p.y() + gap);
        arms.lineTo(p.x(), top);
    }
    if (p.y() - gap > bottom) {
        arms.moveTo(p.x(), p.y() - gap);
        arms.lineTo(p.x(), bottom);
    }
    if (p.x() + gap < right) {
        arms.moveTo(p.x() + gap, p.y());
        arms.lineTo(right, p.y());
    }
    if (p.x() - gap > left) {
        arms.moveTo(p.x() - gap, p.y());
        arms.lineTo(left, p.y());
    }
    CMStrokePathWithLineStyle(context, arms, lineStyle_.get());
}
