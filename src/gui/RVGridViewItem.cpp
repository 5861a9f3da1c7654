#include "RVGridViewItem.h"

#include "kit/ui/View.h"

#include <QWidget>

RVGridViewItem::RVGridViewItem(ViewBuilder builder) : _builder(std::move(builder))
{
}

RVGridViewItem::~RVGridViewItem()
{
    delete _view.data();
}

RVGridViewItem *RVGridViewItem::copy() const
{
    return new RVGridViewItem(_builder);
}

QWidget *RVGridViewItem::view()
{
    if (!_view) {
        QWidget *view = _builder ? _builder(*this) : nullptr;
        _view = view ? view : new QWidget;
    }
    return _view;
}

QWidget *RVGridViewItem::hitTest(const QPointF &point)
{
    QWidget *v = view();
    if (v->isHidden() && v->testAttribute(Qt::WA_WState_ExplicitShowHide))
        return nullptr;
    const QRectF f = kit::frame(v);
    if (!f.contains(point))
        return nullptr;
    const QPoint local = (point - f.topLeft()).toPoint();
    QWidget *child = v->childAt(local);
    return child ? child : v;
}

bool RVGridViewItem::intersectsRect(const QRectF &rect)
{
    return kit::frame(view()).intersects(rect);
}
