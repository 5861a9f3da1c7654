#include "RVSwapView.h"

#include <QChildEvent>

RVSwapView::RVSwapView(QWidget *parent) : kit::View(parent)
{
}

RVSwapView::RVSwapView(const QRectF &frame, QWidget *parent) : kit::View(frame, parent)
{
}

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
    if (!view || view == _visibleView)
        return;
    if (view->parentWidget() != this)
        addSubview(view);
    if (_visibleView)
        _visibleView->hide();
    _visibleView = view;
    view->show();
}

void RVSwapView::childEvent(QChildEvent *event)
{
    kit::View::childEvent(event);
    if (event->removed() && (!_visibleView || _visibleView.data() == event->child()))
        _visibleView = nullptr;
}
