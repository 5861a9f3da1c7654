#pragma once

// The view controller of one item of a grid view: its view shows the represented object (a content
// object of the grid). Items are copied from the grid's prototype; a copy is a new item of the same
// class that builds its own view with the same view builder (the item's "interface file"), and
// nothing else is copied. Subclasses that add state override copy() and setSelected() (to redraw).

#include "kit/Value.h"

#include <QObject>
#include <QPointer>
#include <QRectF>

#include <functional>

class QWidget;
class RVGridView;

class RVGridViewItem : public QObject
{
    Q_OBJECT

public:
    // Builds the item's view; called once, when the view is first asked for.
    using ViewBuilder = std::function<QWidget *(RVGridViewItem &item)>;

    explicit RVGridViewItem(ViewBuilder builder = {});
    ~RVGridViewItem() override;

    // A new item of the receiver's class with the same view builder, owned by the caller.
    virtual RVGridViewItem *copy() const;

    // The view, built on first use (a plain widget without a builder). The item owns it.
    QWidget *view();
    bool isViewLoaded() const { return view_ != nullptr; }

    const kit::Value &representedObject() const { return representedObject_; }
    virtual void setRepresentedObject(const kit::Value &object) { representedObject_ = object; }

    bool isSelected() const { return isSelected_; }
    // Stores the state only; subclasses redraw.
    virtual void setSelected(bool selected) { isSelected_ = selected; }

    RVGridView *gridView() const { return gridView_; }
    void setGridView(RVGridView *gridView) { gridView_ = gridView; }

    // The deepest visible view of the item at the point (in the grid view's coordinates), or null
    // when the point is outside the item's view or the view is hidden.
    virtual QWidget *hitTest(const QPointF &point);
    // Whether the view's frame meets the rectangle (grid view coordinates).
    bool intersectsRect(const QRectF &rect);

protected:
    const ViewBuilder &viewBuilder() const { return builder_; }

private:
    ViewBuilder builder_;
    QPointer<QWidget> view_;
    kit::Value representedObject_;
    bool isSelected_ = false;
    RVGridView *gridView_ = nullptr;
};
