/*
 * Stacks rows of child widgets downwards and fits the view's height to them. Geometry and
 * visibility events of the children, arriving through an event filter, and the view's own resizes
 * lead to scheduleRelayout(), which queues one pass and hands the request up to enclosing layout
 * views. needsLayout_ merges requests while a pass is queued and silences the events that
 * doLayout() causes itself. A draw or a direct doLayout() that comes first does the work and
 * cancels the queued pass.
 */
#include "RVVerticalLayoutView.h"

#include "kit/RunLoop.h"

#include <QChildEvent>
#include <QEvent>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

namespace {

// A subview counts as hidden when it was hidden on purpose (not merely because a window is not
// shown yet).
bool isHiddenView(const QWidget *view)
{
    return view->isHidden() && view->testAttribute(Qt::WA_WState_ExplicitShowHide);
}

// The focusable descendants of the view in reading order (top to bottom, then left to right), so
// that Tab follows the rows as they are laid out.
void recalculateKeyViewLoop(QWidget *view)
{
    QList<QWidget *> chain;
    for (QWidget *w : view->findChildren<QWidget *>()) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(view) && !w->focusProxy())
            chain.push_back(w);
    }
    if (chain.size() < 2)
        return;
    // Tops are compared exactly after mapping to the view's coordinates, so nested widgets can be
    // ordered against each other; a control at (200, 19) comes before one at (10, 20).
    std::stable_sort(chain.begin(), chain.end(), [view](const QWidget *a, const QWidget *b) {
        const QPoint pa = a->mapTo(view, QPoint(0, 0));
        const QPoint pb = b->mapTo(view, QPoint(0, 0));
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    for (qsizetype i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}

} // namespace

void setLayoutFrame(QWidget *view, const QRectF &frame)
{
    if (auto *adjusting = dynamic_cast<RVFrameAdjustingView *>(view))
        adjusting->setAdjustedFrame(frame);
    else
        kit::setFrame(view, frame);
}

RVVerticalLayoutView::RVVerticalLayoutView(QWidget *parent) : kit::View(parent) { }

RVVerticalLayoutView::RVVerticalLayoutView(const QRectF &frame, QWidget *parent) : kit::View(frame, parent) { }

RVVerticalLayoutView::~RVVerticalLayoutView()
{
    // The queued lambda holds a bare pointer to this view and must not outlive it.
    kit::RunLoop::current().cancelPerforms(this);
    for (const QList<QPointer<QWidget>> &row : rows_)
        for (const QPointer<QWidget> &view : row)
            if (view)
                view->removeEventFilter(this);
}

void RVVerticalLayoutView::setTopMargin(float margin)
{
    if (margin != topMargin_)
        topMargin_ = margin;
}

void RVVerticalLayoutView::setBottomMargin(float margin)
{
    if (margin != bottomMargin_)
        bottomMargin_ = margin;
}

void RVVerticalLayoutView::setVerticalSpacing(float spacing)
{
    if (spacing != verticalSpacing_)
        verticalSpacing_ = spacing;
}

void RVVerticalLayoutView::addRow(const QList<QWidget *> &views)
{
    QList<QPointer<QWidget>> row;
    for (QWidget *view : views) {
        if (!view || view == this)
            continue;
        // A view lives in one row only.
        for (QList<QPointer<QWidget>> &other : rows_)
            other.removeAll(view);
        // A view listed twice keeps its last place: a, b, a becomes b, a.
        row.removeAll(view);
        if (view->parentWidget() != this)
            view->setParent(this);
        // In Qt setParent() hides the widget, and a parent that is already visible does not show
        // it again by itself.
        if (isVisible() && view->isHidden() && !view->testAttribute(Qt::WA_WState_ExplicitShowHide))
            view->show();
        view->removeEventFilter(this);
        view->installEventFilter(this);
        row.push_back(view);
    }
    rows_.erase(std::remove_if(rows_.begin(), rows_.end(), [](const auto &r) { return r.isEmpty(); }), rows_.end());
    if (row.isEmpty())
        return;
    rows_.push_back(row);
    scheduleRelayout();
}

void RVVerticalLayoutView::addSubview(QWidget *view) { addRow({view}); }

QList<QList<QWidget *>> RVVerticalLayoutView::rows() const
{
    QList<QList<QWidget *>> result;
    for (const QList<QPointer<QWidget>> &row : rows_) {
        QList<QWidget *> views;
        for (const QPointer<QWidget> &view : row)
            if (view)
                views.push_back(view.data());
        if (!views.isEmpty())
            result.push_back(views);
    }
    return result;
}

void RVVerticalLayoutView::doLayout()
{
    const bool wasPending = needsLayout_;
    // Frame changes made by the pass itself schedule nothing.
    needsLayout_ = true;
    const int width = this->width();
    layoutSubviews();
    // layoutSubviews() here keeps the width it finds, so a change comes from an override or from
    // something reacting to the pass. One repeat, not a loop, so a width that keeps changing
    // cannot hang the layout.
    if (this->width() != width)
        layoutSubviews();
    // Cleared after both passes: earlier, the moves just made would come back through
    // eventFilter() and queue another layout.
    needsLayout_ = false;
    if (wasPending)
        kit::RunLoop::current().cancelPerforms(this);
    update();
    recalculateKeyViewLoop(this);
}

void RVVerticalLayoutView::layoutSubviews()
{
    double y = topMargin_;
    for (const QList<QWidget *> &row : rows()) {
        // The first view decides for the row; a later view that is hidden still counts towards the
        // row's height.
        if (isHiddenView(row.front()))
            continue;
        double top = 0.0, bottom = 0.0;
        bool first = true;
        for (const QWidget *view : row) {
            const QRectF f = kit::frame(view);
            top = first ? f.top() : std::min(top, f.top());
            bottom = first ? f.bottom() : std::max(bottom, f.bottom());
            first = false;
        }
        // The row is shifted as a whole, keeping the offsets inside it. With y at 8 and two views
        // spanning 0 to 20 and 4 to 30, top is 0 and bottom 30, so both move down by 8; with
        // spacing 2, y then goes on to 40.
        const double dy = y - top;
        if (dy != 0.0) {
            for (QWidget *view : row) {
                const QRectF f = kit::frame(view);
                kit::setFrameOrigin(view, QPointF(f.x(), f.y() + dy));
            }
        }
        // A row takes at least 10: one 5 high with spacing 2 advances y by 10, not 7.
        y += std::max(bottom - top + verticalSpacing_, 10.0);
    }
    kit::setFrameSize(this, QSizeF(bounds().width(), y + bottomMargin_));
}

void RVVerticalLayoutView::awakeFromNib() { doLayout(); }

void RVVerticalLayoutView::scheduleRelayout()
{
    if (needsLayout_)
        return;
    needsLayout_ = true;
    update();
    // Default mode only: relayouts wait while a modal loop runs.
    kit::RunLoop::current().performNextPass([this] { doScheduledRelayout(); }, levelsOfLayoutingSubviews(),
                                            kit::RunLoopMode::Default, this);
    // Ancestors are asked now, so their passes are queued along with this one. An ancestor that is
    // already pending returns at once, which cuts short the repeated walks up the tree.
    for (QWidget *ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget())
        if (auto *layoutView = qobject_cast<RVVerticalLayoutView *>(ancestor))
            layoutView->scheduleRelayout();
}

int RVVerticalLayoutView::levelsOfLayoutingSubviews() const
{
    int deepest = 0;
    for (QObject *child : children())
        if (auto *layoutView = qobject_cast<RVVerticalLayoutView *>(child))
            deepest = std::max(deepest, layoutView->levelsOfLayoutingSubviews());
    return deepest + 1;
}

void RVVerticalLayoutView::doScheduledRelayout() { doLayout(); }

void RVVerticalLayoutView::drawRect(kit::GraphicsContext &context, const QRectF &dirtyRect)
{
    if (needsLayout_)
        doLayout();
    kit::View::drawRect(context, dirtyRect);
}

void RVVerticalLayoutView::resizeEvent(QResizeEvent *event)
{
    kit::View::resizeEvent(event);
    scheduleRelayout();
}

void RVVerticalLayoutView::childEvent(QChildEvent *event)
{
    kit::View::childEvent(event);
    // By now the child may be in its QObject destructor, so it is passed on as a QObject and not
    // cast to a widget.
    if (event->type() == QEvent::ChildRemoved)
        willRemoveSubview(event->child());
}

bool RVVerticalLayoutView::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    // The ToParent events report a child's own show or hide even while the container is not
    // visible, so such a change is not missed.
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
        if (watched->parent() == this)
            scheduleRelayout();
        break;
    default:
        break;
    }
    return kit::View::eventFilter(watched, event);
}

void RVVerticalLayoutView::willRemoveSubview(QObject *view)
{
    // A subview being destroyed has already cleared its guarded pointers; only its address is left.
    for (QList<QPointer<QWidget>> &row : rows_) {
        // Counting down keeps the indices still to be visited valid after a removal. Null entries
        // left by destroyed views go as well.
        for (qsizetype i = row.size() - 1; i >= 0; --i) {
            if (!row[i]) {
                row.removeAt(i);
            } else if (row[i].data() == view) {
                stopWatching(row[i].data());
                row.removeAt(i);
            }
        }
    }
    // A row that became empty goes.
    rows_.erase(std::remove_if(rows_.begin(), rows_.end(), [](const auto &r) { return r.isEmpty(); }), rows_.end());
}

void RVVerticalLayoutView::stopWatching(QWidget *view) { view->removeEventFilter(this); }
