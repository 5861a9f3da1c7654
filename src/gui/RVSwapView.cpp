/*
 * Stacks subviews in one place: showView adopts a foreign view through addSubview, hides the
 * previous one and remembers the new one.
 */
#include "RVSwapView.h"

#include <QChildEvent>

RVSwapView::RVSwapView(QWidget *parent) : kit::View(parent) { }

RVSwapView::RVSwapView(const QRectF &frame, QWidget *parent) : kit::View(frame, parent) { }

void RVSwapView::addSubview(QWidget *view)
{
    if (!view || view == this)
        return;
    view->hide();
    if (view->parentWidget() != this)
        view->setParent(this);
    kit::setFrame(view, bounds());
}

void RVSwapView::showView(QWidget *view)
{
    if (!view || view == visibleView_)
        return;
    if (view->parentWidget() != this)
        addSubview(view);
    if (visibleView_)
        visibleView_->hide();
    visibleView_ = view;
    view->show();
}

void RVSwapView::childEvent(QChildEvent *event)
{
    kit::View::childEvent(event);
    // Otherwise a view moved elsewhere would still count as visible, and showView would refuse to
    // take it back.
    if (event->removed() && (!visibleView_ || visibleView_.data() == event->child()))
        visibleView_ = nullptr;
}
