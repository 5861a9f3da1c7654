/*
 * Lays panes out side by side and collapses or restores them in code. Collapsing and restoring
 * meet in toggleCollapsedViewAtOffset, which works out the target frames of a pane and its left
 * neighbour, then applies them directly or slides to them in a nested event loop. collapsedWidths_
 * carries a pane's width from its collapse to its restore. After a slide, animationDidEnd decides
 * from the pane's final frame whether it stays visible.
 */
#include "RVStaticSplitView.h"

#include "kit/Assert.h"

#include "kit/RunLoop.h"
#include "kit/ui/GraphicsContext.h"
#include "kit/ui/SystemColors.h"

#include <QEventLoop>
#include <QMouseEvent>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>

#include <algorithm>
#include <cmath>

RVStaticSplitView::RVStaticSplitView(QWidget *parent) : kit::SplitView(parent) { setDelegate(this); }

RVStaticSplitView::RVStaticSplitView(const QRectF &frame, QWidget *parent) : kit::SplitView(frame, parent)
{
    setDelegate(this);
}

void RVStaticSplitView::drawDividerInRect(kit::GraphicsContext &context, const QRectF &rect)
{
    context.setFillColor(kit::whiteColor(0.35));
    context.fillRect(rect);
}

void RVStaticSplitView::resetCursorRects() { }

// Accepting the press without calling the base class starts no divider drag and keeps the event
// from going on to the parent widget.
void RVStaticSplitView::mousePressEvent(QMouseEvent *event) { event->accept(); }

bool RVStaticSplitView::splitViewResizeSubviewsWithOldSize(kit::SplitView *, const QSizeF &oldSize)
{
    const QList<QWidget *> panes = subviews();
    if (panes.isEmpty())
        return true;
    const QRectF s = kit::frame(this);
    const double t = dividerThickness();
    // The whole change goes to the first pane: from 800 to 900 a first pane of 300 becomes 400.
    // The others keep their widths and move along behind it.
    const double d = s.width() - oldSize.width();
    QRectF first = kit::frame(panes[0]);
    first.setSize(QSizeF(std::floor(first.width() + d), s.height()));
    kit::setFrame(panes[0], first);
    double x = first.width() + t;
    QRectF last = first;
    for (qsizetype i = 1; i < panes.size(); ++i) {
        const QRectF f = kit::frame(panes[i]);
        last = QRectF(x, 0.0, std::ceil(f.width()), s.height());
        kit::setFrame(panes[i], last);
        x += f.width() + t;
    }
    if (panes.size() > 1) {
        // The last pane ends at the right edge, taking up what rounding left over, and never gets
        // a negative width.
        last.setWidth(std::max(0.0, s.width() - last.x()));
        kit::setFrame(panes.back(), last);
    }
    return true;
}

bool RVStaticSplitView::isViewCollapsedAtOffset(int offset) const
{
    const QList<QWidget *> panes = subviews();
    return offset >= 0 && offset < panes.size() && panes[offset]->isHidden();
}

void RVStaticSplitView::collapseViewAtOffset(int offset, bool animate)
{
    // Toggles only when the state differs, so repeated calls do nothing. An offset without a pane
    // counts as not collapsed and is left to the toggle's own checks.
    if (!isViewCollapsedAtOffset(offset))
        toggleCollapsedViewAtOffset(offset, animate);
}

void RVStaticSplitView::uncollapseViewAtOffset(int offset, bool animate)
{
    if (isViewCollapsedAtOffset(offset))
        toggleCollapsedViewAtOffset(offset, animate);
}

void RVStaticSplitView::toggleCollapsedViewAtOffset(int offset, bool animate)
{
    KIT_ASSERT_MSG(offset > 0, "Invalid parameter not satisfying: offset > 0");
    const QList<QWidget *> panes = subviews();
    if (offset <= 0 || offset >= panes.size())
        return;
    QWidget *pane = panes[offset];
    QWidget *neighbour = panes[offset - 1];
    QRectF fn = kit::frame(neighbour);
    QRectF ft = kit::frame(pane);
    const double t = dividerThickness();
    const double boundsWidth = bounds().width();
    const bool restoring = pane->isHidden();

    if (restoring) {
        double w = 0.0;
        if (collapsedWidths_.contains(pane)) {
            // Taking the width also removes the entry, so the next collapse records a fresh one.
            w = collapsedWidths_.take(pane);
        } else {
            // Hidden from the start: the width of its content, else its own.
            QWidget *content = nullptr;
            for (QObject *child : pane->children())
                if (auto *widget = qobject_cast<QWidget *>(child); widget && !widget->isWindow() && !content)
                    content = widget;
            w = content ? kit::frame(content).width() : ft.width();
        }
        // The reverse of a collapse: with a neighbour 800 wide at 0 and a kept width of 200, the
        // neighbour shrinks to 599 and the pane starts at 600.
        fn.setWidth(fn.width() - (w + t));
        ft = QRectF(fn.right() + t, ft.y(), w, ft.height());
    } else {
        // Recorded before ft is replaced by the zero-width frame, which no longer holds the width.
        collapsedWidths_.insert(pane, ft.width());
        fn.setWidth(boundsWidth - fn.x());
        ft = QRectF(boundsWidth, ft.y(), 0.0, ft.height());
    }

    if (animate) {
        // The pane must be visible during the slide in both directions; a hidden one would not be
        // seen coming in.
        pane->show();
        QParallelAnimationGroup group;
        auto *slideNeighbour = new QPropertyAnimation(neighbour, "geometry", &group);
        // The geometry property is a whole-number rectangle, so the target is rounded to one.
        slideNeighbour->setEndValue(fn.toRect());
        auto *slidePane = new QPropertyAnimation(pane, "geometry", &group);
        slidePane->setEndValue(ft.toRect());
        for (QPropertyAnimation *a : {slideNeighbour, slidePane})
            a->setDuration(int(kAnimationDuration * 1000));
        QEventLoop loop;
        // Connected before the start so that the end of the slide always quits the loop.
        connect(&group, &QAbstractAnimation::finished, &loop, &QEventLoop::quit);
        group.start();
        {
            // Blocking: no user input and no default-mode work until the slide ends.
            kit::RunLoop::ModalScope modal;
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        }
        animationDidEnd(pane);
    } else {
        pane->setVisible(restoring);
        kit::setFrame(neighbour, fn);
        // A pane collapsed without animation keeps its old frame while hidden; only its neighbour
        // is resized.
        if (restoring)
            kit::setFrame(pane, ft);
        update();
    }
}

void RVStaticSplitView::animationDidEnd(QWidget *pane)
{
    const QRectF f = kit::frame(pane);
    // A collapsed pane ends with zero width and is hidden. A restored one, say from 600 to 800 in
    // bounds 800 wide, lies inside and stays shown, since touching the edge counts as inside.
    const bool inside = !f.isEmpty() && bounds().contains(f);
    pane->setVisible(inside);
    update();
}
