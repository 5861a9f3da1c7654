/*
 * Keeps an ordered list of owned items and shows the view of the selected one in contentRect().
 * Selection by item, identifier, mouse or insertion ends in selectTabViewItemAtIndex, where the
 * delegate is asked and the tab states change. Each item points back to its tab view, which
 * insertion sets and removal clears, so that changes to an item's label or view reach the screen.
 */
#include "TabView.h"

#include "Fonts.h"

#include <QMouseEvent>
#include <QResizeEvent>

#include <algorithm>

namespace kit {

TabViewItem::TabViewItem(const QString &identifier) : identifier_(identifier) { }

// A view deleted elsewhere reads as null through the QPointer and is not deleted twice.
TabViewItem::~TabViewItem()
{
    // The item owns its view while the view is in its tab view or in no view at all.
    if (view_ && (!view_->parentWidget() || (tabView_ && view_->parentWidget() == tabView_)))
        delete view_.data();
}

void TabViewItem::setLabel(const QString &label)
{
    label_ = label;
    if (tabView_)
        tabView_->update();
}

// Without a tab view the pointer is just stored, and adoptView does the rest on insertion. A
// replaced view is hidden but stays a child of the tab view, so Qt's parent ownership, no longer
// the item, deletes it.
void TabViewItem::setView(QWidget *view)
{
    if (view == view_)
        return;
    QWidget *old = view_;
    view_ = view;
    if (tabView_) {
        if (old && old->parentWidget() == tabView_)
            old->hide();
        if (view) {
            view->setParent(tabView_);
            view->setVisible(tabView_->selectedTabViewItem() == this);
        }
        if (tabView_->selectedTabViewItem() == this)
            tabView_->placeSelectedView();
    }
}

TabView::TabView(QWidget *parent) : View(parent), font_(systemFont()) { }

TabView::TabView(const QRectF &frame, QWidget *parent) : View(frame, parent), font_(systemFont()) { }

TabView::~TabView()
{
    // Items delete the views they still own while the tab view is whole.
    items_.clear();
}

void TabView::setTabViewType(TabViewType type)
{
    type_ = type;
    // An override of contentRect() may depend on the type.
    placeSelectedView();
    update();
}

void TabView::adoptView(TabViewItem *item)
{
    if (QWidget *view = item->view()) {
        view->setParent(this);
        view->hide();
    }
}

void TabView::addTabViewItem(std::unique_ptr<TabViewItem> item)
{
    insertTabViewItem(std::move(item), numberOfTabViewItems());
}

void TabView::insertTabViewItem(std::unique_ptr<TabViewItem> item, int index)
{
    if (!item)
        return;
    TabViewItem *raw = item.get();
    raw->tabView_ = this;
    raw->state_ = TabState::Background;
    adoptView(raw);
    // Out-of-range indexes go to the nearest end: with three items, -5 becomes 0 and 99 becomes 3,
    // which appends.
    index = std::clamp(index, 0, numberOfTabViewItems());
    items_.insert(items_.begin() + index, std::move(item));
    if (delegate_)
        delegate_->tabViewDidChangeNumberOfTabViewItems(this);
    // Also gives a later item its chance when the delegate refused the earlier ones and nothing is
    // selected.
    if (!selected_)
        selectTabViewItem(raw);
    update();
}

// The caller receives ownership. Since the view has no parent by then, dropping the result deletes
// the item and its view together.
std::unique_ptr<TabViewItem> TabView::removeTabViewItem(TabViewItem *item)
{
    const int index = indexOfTabViewItem(item);
    if (index < 0)
        return nullptr;
    std::unique_ptr<TabViewItem> removed = std::move(items_[std::size_t(index)]);
    items_.erase(items_.begin() + index);
    if (tracked_ == item)
        tracked_ = nullptr;
    if (QWidget *view = removed->view()) {
        view->hide();
        view->setParent(nullptr);
    }
    removed->tabView_ = nullptr;
    removed->state_ = TabState::Background;
    if (selected_ == item) {
        // Cleared first so that selecting the successor does not treat the removed item as the old
        // selection.
        selected_ = nullptr;
        // The item that moved into the gap is selected, or the new last one: removing index 2 of
        // three gives min(2, 1) = 1. The delegate may refuse, which leaves no selection.
        if (!items_.empty())
            selectTabViewItem(items_[std::size_t(std::min(index, numberOfTabViewItems() - 1))].get());
    }
    if (delegate_)
        delegate_->tabViewDidChangeNumberOfTabViewItems(this);
    update();
    return removed;
}

TabViewItem *TabView::tabViewItemAtIndex(int index) const
{
    return index >= 0 && index < numberOfTabViewItems() ? items_[std::size_t(index)].get() : nullptr;
}

int TabView::indexOfTabViewItem(const TabViewItem *item) const
{
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i].get() == item)
            return int(i);
    return -1;
}

// With duplicate identifiers the first item wins.
int TabView::indexOfTabViewItemWithIdentifier(const QString &identifier) const
{
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i]->identifier() == identifier)
            return int(i);
    return -1;
}

// The delegate's refusal comes before any state changes. The new view is placed before it is
// shown, so it does not appear at its old size, and the delegate hears of the selection before the
// signal's receivers.
void TabView::selectTabViewItemAtIndex(int index)
{
    TabViewItem *item = tabViewItemAtIndex(index);
    if (!item || item == selected_)
        return;
    if (delegate_ && !delegate_->tabViewShouldSelectTabViewItem(this, item))
        return;
    if (delegate_)
        delegate_->tabViewWillSelectTabViewItem(this, item);
    TabViewItem *old = selected_;
    if (old) {
        old->state_ = TabState::Background;
        if (QWidget *view = old->view())
            view->hide();
    }
    selected_ = item;
    item->state_ = TabState::Selected;
    placeSelectedView();
    if (QWidget *view = item->view())
        view->show();
    update();
    if (delegate_)
        delegate_->tabViewDidSelectTabViewItem(this, item);
    Q_EMIT didSelectTabViewItem(item);
}

// An item from elsewhere gives index -1, which selects nothing.
void TabView::selectTabViewItem(TabViewItem *item) { selectTabViewItemAtIndex(indexOfTabViewItem(item)); }

void TabView::selectTabViewItemWithIdentifier(const QString &identifier)
{
    selectTabViewItemAtIndex(indexOfTabViewItemWithIdentifier(identifier));
}

TabViewItem *TabView::tabViewItemAtPoint(const QPointF &) { return nullptr; }

QRectF TabView::contentRect() const { return bounds(); }

void TabView::placeSelectedView()
{
    if (selected_ && selected_->view())
        setFrame(selected_->view(), contentRect());
}

void TabView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Views of unselected items keep their old frames until selection places them.
    placeSelectedView();
}

void TabView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        View::mousePressEvent(event);
        return;
    }
    TabViewItem *item = tabViewItemAtPoint(userPointFromWidget(event->position()));
    // A press off the tabs or on the selected tab is consumed without starting to track.
    if (!item || item == selected_) {
        tracked_ = nullptr;
        event->accept();
        return;
    }
    tracked_ = item;
    item->state_ = TabState::Pressed;
    update();
    event->accept();
}

void TabView::mouseMoveEvent(QMouseEvent *event)
{
    if (!tracked_) {
        View::mouseMoveEvent(event);
        return;
    }
    const bool inside = tabViewItemAtPoint(userPointFromWidget(event->position())) == tracked_;
    // Leaving the tab releases its pressed look and returning restores it, while tracking goes on
    // either way.
    const TabState state = inside ? TabState::Pressed : TabState::Background;
    if (tracked_->state_ != state) {
        tracked_->state_ = state;
        update();
    }
    event->accept();
}

void TabView::mouseReleaseEvent(QMouseEvent *event)
{
    if (!tracked_) {
        View::mouseReleaseEvent(event);
        return;
    }
    TabViewItem *item = tracked_;
    // Tracking ends before the selection runs delegate code.
    tracked_ = nullptr;
    const bool inside = tabViewItemAtPoint(userPointFromWidget(event->position())) == item;
    // Reset before selecting, so the tab does not stay pressed if the pointer is elsewhere or the
    // delegate refuses.
    if (item->state_ == TabState::Pressed)
        item->state_ = TabState::Background;
    if (inside)
        selectTabViewItem(item);
    update();
    event->accept();
}

} // namespace kit
