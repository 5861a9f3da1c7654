/*
 * Lays child widgets out along one axis with a divider-wide gap after each pane but the last, and
 * moves those gaps when they are dragged. Panes enter and leave the list through childEvent, and
 * subviews() filters that list before anything is measured. There is no stored layout: the panes'
 * current frames are the state, and both proportional resizing and dragging start from them. A
 * drag runs from mousePressEvent through setPositionOfDivider, where the delegate may change the
 * position. The cursor areas are derived from the frames, so code that moves a pane must rebuild
 * them afterwards.
 */
#include "SplitView.h"

#include "GraphicsContext.h"
#include "SystemColors.h"

#include <QChildEvent>
#include <QMouseEvent>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

namespace kit {

// An empty answer makes setPositionOfDivider keep its own limit, here the start of the pane before
// the divider.
std::optional<double> SplitViewDelegate::splitViewConstrainMinCoordinate(SplitView *, double, int)
{
    return std::nullopt;
}

// Empty keeps the default upper limit, the far end of the following pane less one divider
// thickness.
std::optional<double> SplitViewDelegate::splitViewConstrainMaxCoordinate(SplitView *, double, int)
{
    return std::nullopt;
}

std::optional<double> SplitViewDelegate::splitViewConstrainSplitPosition(SplitView *, double, int)
{
    return std::nullopt;
}

// Returning false sends resizeSubviewsWithOldSize on to the proportional layout.
bool SplitViewDelegate::splitViewResizeSubviewsWithOldSize(SplitView *, const QSizeF &) { return false; }

void SplitViewDelegate::splitViewWillResizeSubviews(SplitView *) { }

void SplitViewDelegate::splitViewDidResizeSubviews(SplitView *) { }

// Mouse tracking delivers moves with no button down, which updateCursor needs to show the resize
// cursor before a press.
SplitView::SplitView(QWidget *parent) : View(parent) { setMouseTracking(true); }

SplitView::SplitView(const QRectF &frame, QWidget *parent) : View(frame, parent) { setMouseTracking(true); }

SplitView::~SplitView() = default;

void SplitView::setVertical(bool vertical)
{
    if (vertical == vertical_)
        return;
    // From here length() measures the other dimension. Side-by-side panes of equal height
    // therefore come out of adjustSubviews with equal shares when stacked, whatever their widths
    // were.
    vertical_ = vertical;
    adjustSubviews();
}

// Puts the view in the list without resizing any pane; adjustSubviews() fits them. Null and the
// split view itself are ignored, and adding a present pane again keeps its place.
void SplitView::addSubview(QWidget *view)
{
    if (!view || view == this)
        return;
    if (view->parentWidget() != this)
        view->setParent(this); // joins the panes through childEvent
    // Covers a widget that already was a child but is not in the list, for which no child event
    // comes now.
    if (!subviews_.contains(view))
        subviews_.push_back(view);
    // Qt does not show a child added to a visible parent by itself. A widget that was explicitly
    // hidden stays hidden.
    if (isVisible() && view->isHidden() && !view->testAttribute(Qt::WA_WState_ExplicitShowHide))
        view->show();
    resetCursorRects();
    update();
}

// Skips entries whose widget was deleted, moved to another parent or made a window. Divider
// indexes count in this filtered list, which still includes hidden panes.
QList<QWidget *> SplitView::subviews() const
{
    QList<QWidget *> result;
    for (const QPointer<QWidget> &view : subviews_)
        if (view && view->parentWidget() == this && !view->isWindow())
            result.push_back(view.data());
    return result;
}

int SplitView::numberOfDividers() const { return std::max<int>(0, int(subviews().size()) - 1); }

QRectF SplitView::dividerRect(int index) const
{
    const QList<QWidget *> panes = subviews();
    if (index < 0 || index + 1 >= panes.size())
        return QRectF();
    const QRectF f = frame(panes[index]);
    const double t = dividerThickness();
    return vertical_ ? QRectF(f.right(), 0.0, t, height()) : QRectF(0.0, f.bottom(), width(), t);
}

void SplitView::adjustSubviews()
{
    announceWillResize();
    adjustSubviewsWithoutAnnouncing();
    announceDidResize();
}

// Shares the room in proportion to the present lengths. With a width of 109, a divider of 9 and
// panes of 30 and 60, available is 100: the first gets floor(30 * 100 / 90) = 33, the last 67,
// starting at 42. If the shown panes all have zero length, they share equally.
void SplitView::adjustSubviewsWithoutAnnouncing()
{
    const QList<QWidget *> panes = subviews();
    if (panes.isEmpty())
        return;
    const double t = dividerThickness();
    // Hidden panes get zero length, yet the divider beside them still takes its thickness, so all
    // the gaps are subtracted.
    const double available = std::max(0.0, extent() - t * double(panes.size() - 1));
    double total = 0.0;
    int shown = 0;
    for (QWidget *pane : panes) {
        if (!pane->isHidden()) {
            total += length(frame(pane));
            ++shown;
        }
    }
    double at = 0.0;
    double given = 0.0;
    int placed = 0;
    for (QWidget *pane : panes) {
        double size = 0.0;
        if (!pane->isHidden()) {
            ++placed;
            if (placed == shown)
                size = available - given; // the last shown pane takes what rounding left over
            else if (total > 0.0)
                size = std::floor(length(frame(pane)) * available / total);
            else
                size = std::floor(available / shown);
            given += size;
        }
        setFrame(pane, vertical_ ? QRectF(at, 0.0, size, height()) : QRectF(0.0, at, width(), size));
        at += size + t;
    }
    resetCursorRects();
    update();
}

// Changes just the two panes beside the divider; their outer edges stay put. For panes at 0 to 100
// and 109 to 209 with a thickness of 9, the limits are 0 and 200. A proposed 250 becomes 200,
// leaving the second pane at 209 with no width.
void SplitView::setPositionOfDivider(double proposed, int index)
{
    const QList<QWidget *> panes = subviews();
    if (index < 0 || index + 1 >= panes.size())
        return;
    const double t = dividerThickness();
    const QRectF before = frame(panes[index]);
    const QRectF after = frame(panes[index + 1]);
    double low = position(before);
    double high = position(after) + length(after) - t;
    double target = proposed;
    if (delegate_) {
        if (const std::optional<double> p = delegate_->splitViewConstrainSplitPosition(this, target, index))
            target = *p;
        if (const std::optional<double> m = delegate_->splitViewConstrainMinCoordinate(this, low, index))
            low = *m;
        if (const std::optional<double> m = delegate_->splitViewConstrainMaxCoordinate(this, high, index))
            high = *m;
    }
    // The upper limit is applied first, so the lower one wins if a delegate's limits cross.
    if (target > high)
        target = high;
    if (target < low)
        target = low;
    // The far edge is taken from the old frame, before either pane moves.
    const double end = position(after) + length(after);
    announceWillResize();
    if (vertical_) {
        setFrame(panes[index], QRectF(before.x(), before.y(), std::max(0.0, target - before.x()), before.height()));
        setFrame(panes[index + 1], QRectF(target + t, after.y(), std::max(0.0, end - target - t), after.height()));
    } else {
        setFrame(panes[index], QRectF(before.x(), before.y(), before.width(), std::max(0.0, target - before.y())));
        setFrame(panes[index + 1], QRectF(after.x(), target + t, after.width(), std::max(0.0, end - target - t)));
    }
    resetCursorRects();
    update();
    announceDidResize();
}

void SplitView::drawDividerInRect(GraphicsContext &context, const QRectF &rect)
{
    context.setFillColor(systemColor(SystemColor::ControlShadow));
    context.fillRect(rect);
}

void SplitView::resizeSubviewsWithOldSize(const QSizeF &oldSize)
{
    if (!delegate_ || !delegate_->splitViewResizeSubviewsWithOldSize(this, oldSize))
        adjustSubviewsWithoutAnnouncing();
    // A delegate that placed the panes itself has not rebuilt the cursor areas.
    resetCursorRects();
}

void SplitView::resetCursorRects()
{
    cursorRects_.clear();
    const Qt::CursorShape shape = vertical_ ? Qt::SplitHCursor : Qt::SplitVCursor;
    for (int i = 0; i < numberOfDividers(); ++i)
        addCursorRect(dividerRect(i), QCursor(shape));
}

void SplitView::addCursorRect(const QRectF &rect, const QCursor &cursor)
{
    cursorRects_.push_back(CursorRect{rect, cursor});
}

// The delegate hears first, then the signal's receivers. Callers pair this with announceDidResize
// around the change.
void SplitView::announceWillResize()
{
    if (delegate_)
        delegate_->splitViewWillResizeSubviews(this);
    Q_EMIT willResizeSubviews();
}

void SplitView::announceDidResize()
{
    if (delegate_)
        delegate_->splitViewDidResizeSubviews(this);
    Q_EMIT didResizeSubviews();
}

void SplitView::drawRect(GraphicsContext &context, const QRectF &dirtyRect)
{
    for (int i = 0; i < numberOfDividers(); ++i) {
        const QRectF r = dividerRect(i);
        if (r.intersects(dirtyRect))
            drawDividerInRect(context, r);
    }
}

void SplitView::resizeEvent(QResizeEvent *event)
{
    // Not kit::View's autoresizing: the panes are placed by the split view.
    QWidget::resizeEvent(event);
    // Qt gives an invalid old size when the widget had none before.
    QSizeF oldSize(event->oldSize());
    if (!event->oldSize().isValid()) {
        // The first resize of a split view sized before it was shown (a layout's size, say) comes
        // without an old size: the panes still span the size they were placed in, so they are fitted
        // from that.
        const QRect spanned = childrenRect();
        if (spanned.isEmpty())
            return;
        // QRect::right() is the last pixel inside, hence the added 1: panes covering 0 to 299 give
        // a width of 300.
        oldSize = QSizeF(spanned.right() + 1, spanned.bottom() + 1);
        if (oldSize == QSizeF(size()))
            return;
    }
    announceWillResize();
    resizeSubviewsWithOldSize(oldSize);
    announceDidResize();
}

void SplitView::childEvent(QChildEvent *event)
{
    View::childEvent(event);
    // A child constructed with this parent is reported before its own constructor has finished, so
    // the pointer is stored and nothing more is asked of it.
    if (event->added() && event->child()->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(event->child());
        if (!subviews_.contains(widget))
            subviews_.push_back(widget);
    } else if (event->removed()) {
        // Compares addresses alone, because the child may be in the middle of its destruction;
        // entries already cleared go too.
        subviews_.removeIf([&](const QPointer<QWidget> &p) { return !p || p.data() == event->child(); });
        resetCursorRects();
    }
}

// Returns the first divider whose widened rectangle holds the point, or -1. A thickness of 1 grows
// by 2 on each side to 5; one of 9 is not widened.
int SplitView::dividerAt(const QPointF &point) const
{
    for (int i = 0; i < numberOfDividers(); ++i) {
        QRectF r = dividerRect(i);
        // Thin dividers are hard to hit: at least 5 points.
        const double grow = std::max(0.0, (5.0 - dividerThickness()) / 2.0);
        r = vertical_ ? r.adjusted(-grow, 0, grow, 0) : r.adjusted(0, -grow, 0, grow);
        if (r.contains(point))
            return i;
    }
    return -1;
}

void SplitView::updateCursor(const QPointF &point)
{
    for (const CursorRect &area : cursorRects_) {
        QRectF r = area.rect;
        // The same widening as in dividerAt, so the resize cursor shows where a press would start
        // a drag.
        const double grow = std::max(0.0, (5.0 - dividerThickness()) / 2.0);
        r = vertical_ ? r.adjusted(-grow, 0, grow, 0) : r.adjusted(0, -grow, 0, grow);
        if (r.contains(point)) {
            setCursor(area.cursor);
            return;
        }
    }
    unsetCursor();
}

void SplitView::mousePressEvent(QMouseEvent *event)
{
    const int divider = event->button() == Qt::LeftButton ? dividerAt(event->position()) : -1;
    if (divider < 0) {
        View::mousePressEvent(event);
        return;
    }
    draggedDivider_ = divider;
    const QRectF r = dividerRect(divider);
    // Keeps the grabbed spot under the pointer: a press at 104 on a divider at 100 stores 4, and a
    // move to 154 then proposes 150.
    dragOffset_ = (vertical_ ? event->position().x() : event->position().y()) - position(r);
    event->accept();
}

void SplitView::mouseMoveEvent(QMouseEvent *event)
{
    if (draggedDivider_ < 0) {
        updateCursor(event->position());
        View::mouseMoveEvent(event);
        return;
    }
    const double at = (vertical_ ? event->position().x() : event->position().y()) - dragOffset_;
    setPositionOfDivider(at, draggedDivider_);
    event->accept();
}

void SplitView::mouseReleaseEvent(QMouseEvent *event)
{
    if (draggedDivider_ < 0) {
        View::mouseReleaseEvent(event);
        return;
    }
    draggedDivider_ = -1;
    // Moves during the drag did not touch the cursor, so it is brought up to date here.
    updateCursor(event->position());
    event->accept();
}

} // namespace kit
