#include "TabView.h"

#include "Fonts.h"

#include <QMouseEvent>
#include <QResizeEvent>

#include <algorithm>

namespace kit {

TabViewItem::TabViewItem(const QString &identifier) : _identifier(identifier)
{
}

TabViewItem::~TabViewItem()
{
    // The item owns its view while the view is in its tab view or in no view at all.
    if (_view && (!_view->parentWidget() || (_tabView && _view->parentWidget() == _tabView)))
        delete _view.data();
}

void TabViewItem::setLabel(const QString &label)
{
    _label = label;
    if (_tabView)
        _tabView->update();
}

void TabViewItem::setView(QWidget *view)
{
    if (view == _view)
        return;
    QWidget *old = _view;
    _view = view;
    if (_tabView) {
        if (old && old->parentWidget() == _tabView)
            old->hide();
        if (view) {
            view->setParent(_tabView);
            view->setVisible(_tabView->selectedTabViewItem() == this);
        }
        if (_tabView->selectedTabViewItem() == this)
            _tabView->placeSelectedView();
    }
}

TabView::TabView(QWidget *parent) : View(parent), _font(systemFont())
{
}

TabView::TabView(const QRectF &frame, QWidget *parent) : View(frame, parent), _font(systemFont())
{
}

TabView::~TabView()
{
    // Items delete the views they still own while the tab view is whole.
    _items.clear();
}

void TabView::setTabViewType(TabViewType type)
{
    _type = type;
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
    raw->_tabView = this;
    raw->_state = TabState::Background;
    adoptView(raw);
    index = std::clamp(index, 0, numberOfTabViewItems());
    _items.insert(_items.begin() + index, std::move(item));
    if (_delegate)
        _delegate->tabViewDidChangeNumberOfTabViewItems(this);
    if (!_selected)
        selectTabViewItem(raw);
    update();
}

std::unique_ptr<TabViewItem> TabView::removeTabViewItem(TabViewItem *item)
{
    const int index = indexOfTabViewItem(item);
    if (index < 0)
        return nullptr;
    std::unique_ptr<TabViewItem> removed = std::move(_items[std::size_t(index)]);
    _items.erase(_items.begin() + index);
    if (_tracked == item)
        _tracked = nullptr;
    if (QWidget *view = removed->view()) {
        view->hide();
        view->setParent(nullptr);
    }
    removed->_tabView = nullptr;
    removed->_state = TabState::Background;
    if (_selected == item) {
        _selected = nullptr;
        if (!_items.empty())
            selectTabViewItem(_items[std::size_t(std::min(index, numberOfTabViewItems() - 1))].get());
    }
    if (_delegate)
        _delegate->tabViewDidChangeNumberOfTabViewItems(this);
    update();
    return removed;
}

TabViewItem *TabView::tabViewItemAtIndex(int index) const
{
    return index >= 0 && index < numberOfTabViewItems() ? _items[std::size_t(index)].get() : nullptr;
}

int TabView::indexOfTabViewItem(const TabViewItem *item) const
{
    for (std::size_t i = 0; i < _items.size(); ++i)
        if (_items[i].get() == item)
            return int(i);
    return -1;
}

int TabView::indexOfTabViewItemWithIdentifier(const QString &identifier) const
{
    for (std::size_t i = 0; i < _items.size(); ++i)
        if (_items[i]->identifier() == identifier)
            return int(i);
    return -1;
}

void TabView::selectTabViewItemAtIndex(int index)
{
    TabViewItem *item = tabViewItemAtIndex(index);
    if (!item || item == _selected)
        return;
    if (_delegate && !_delegate->tabViewShouldSelectTabViewItem(this, item))
        return;
    if (_delegate)
        _delegate->tabViewWillSelectTabViewItem(this, item);
    TabViewItem *old = _selected;
    if (old) {
        old->_state = TabState::Background;
        if (QWidget *view = old->view())
            view->hide();
    }
    _selected = item;
    item->_state = TabState::Selected;
    placeSelectedView();
    if (QWidget *view = item->view())
        view->show();
    update();
    if (_delegate)
        _delegate->tabViewDidSelectTabViewItem(this, item);
    Q_EMIT didSelectTabViewItem(item);
}

void TabView::selectTabViewItem(TabViewItem *item)
{
    selectTabViewItemAtIndex(indexOfTabViewItem(item));
}

void TabView::selectTabViewItemWithIdentifier(const QString &identifier)
{
    selectTabViewItemAtIndex(indexOfTabViewItemWithIdentifier(identifier));
}

TabViewItem *TabView::tabViewItemAtPoint(const QPointF &)
{
    return nullptr;
}

QRectF TabView::contentRect() const
{
    return bounds();
}

void TabView::placeSelectedView()
{
    if (_selected && _selected->view())
        setFrame(_selected->view(), contentRect());
}

void TabView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeSelectedView();
}

void TabView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        View::mousePressEvent(event);
        return;
    }
    TabViewItem *item = tabViewItemAtPoint(userPointFromWidget(event->position()));
    if (!item || item == _selected) {
        _tracked = nullptr;
        event->accept();
        return;
    }
    _tracked = item;
    item->_state = TabState::Pressed;
    update();
    event->accept();
}

void TabView::mouseMoveEvent(QMouseEvent *event)
{
    if (!_tracked) {
        View::mouseMoveEvent(event);
        return;
    }
    const bool inside = tabViewItemAtPoint(userPointFromWidget(event->position())) == _tracked;
    const TabState state = inside ? TabState::Pressed : TabState::Background;
    if (_tracked->_state != state) {
        _tracked->_state = state;
        update();
    }
    event->accept();
}

void TabView::mouseReleaseEvent(QMouseEvent *event)
{
    if (!_tracked) {
        View::mouseReleaseEvent(event);
        return;
    }
    TabViewItem *item = _tracked;
    _tracked = nullptr;
    const bool inside = tabViewItemAtPoint(userPointFromWidget(event->position())) == item;
    if (item->_state == TabState::Pressed)
        item->_state = TabState::Background;
    if (inside)
        selectTabViewItem(item);
    update();
    event->accept();
}

} // namespace kit
