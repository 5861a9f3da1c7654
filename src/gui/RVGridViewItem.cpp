/*
 * Creates an item's widget on first need and answers geometry questions from its frame, so a hit
 * or intersection test also builds it.
 */
#include "RVGridViewItem.h"

#include "kit/ui/View.h"

#include <QWidget>

RVGridViewItem::RVGridViewItem(ViewBuilder builder) : builder_(std::move(builder)) { }

// The guarded pointer is null if the widget was already destroyed elsewhere, so it is not deleted
// twice.
RVGridViewItem::~RVGridViewItem() { delete view_.data(); }

RVGridViewItem *RVGridViewItem::copy() const { return new RVGridViewItem(builder_); }

QWidget *RVGridViewItem::view()
{
    if (!view_) {
        QWidget *view = builder_ ? builder_(*this) : nullptr;
        view_ = view ? view : new QWidget;
    }
    return view_;
}

QWidget *RVGridViewItem::hitTest(const QPointF &point)
{
    // A child widget not yet shown also reports isHidden(); the attribute limits the refusal to
    // views hidden explicitly.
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

bool RVGridViewItem::intersectsRect(const QRectF &rect) { return kit::frame(view()).intersects(rect); }
