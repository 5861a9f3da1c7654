#pragma once

// A tab view in the platform's manner: an ordered list of items (a label and a view each), one of
// them selected, whose view fills contentRect(). Selecting asks the delegate first and tells it
// before and after; a press on a tab (tabViewItemAtPoint) tracks the mouse, showing the tab pressed
// while the pointer stays on it, and selects it on release.
//
// This base draws no tabs and places none: subclasses give the geometry (tabViewItemAtPoint,
// contentRect) and the drawing, reading each item's tabState().

#include "View.h"

#include <QFont>
#include <QPointer>
#include <QString>

#include <memory>
#include <vector>

namespace kit {

class TabView;

// The platform's numbers.
enum class TabState { Selected = 0, Background = 1, Pressed = 2 };
enum class TabViewType {
    TopTabsBezelBorder = 0,
    LeftTabsBezelBorder = 1,
    BottomTabsBezelBorder = 2,
    RightTabsBezelBorder = 3,
    NoTabsBezelBorder = 4,
    NoTabsLineBorder = 5,
    NoTabsNoBorder = 6,
};

class TabViewItem
{
public:
    explicit TabViewItem(const QString &identifier = QString());
    ~TabViewItem();
    TabViewItem(const TabViewItem &) = delete;
    TabViewItem &operator=(const TabViewItem &) = delete;

    const QString &identifier() const { return identifier_; }
    void setIdentifier(const QString &identifier) { identifier_ = identifier; }
    const QString &label() const { return label_; }
    void setLabel(const QString &label);
    // The view shown while the item is selected; the tab view takes it as a child.
    QWidget *view() const { return view_; }
    void setView(QWidget *view);
    TabState tabState() const { return state_; }
    TabView *tabView() const { return tabView_; }

private:
    friend class TabView;
    QString identifier_;
    QString label_;
    QPointer<QWidget> view_;
    TabState state_ = TabState::Background;
    TabView *tabView_ = nullptr;
};

// Every method is optional.
class TabViewDelegate
{
public:
    virtual ~TabViewDelegate() = default;
    virtual bool tabViewShouldSelectTabViewItem(TabView *, TabViewItem *) { return true; }
    virtual void tabViewWillSelectTabViewItem(TabView *, TabViewItem *) { }
    virtual void tabViewDidSelectTabViewItem(TabView *, TabViewItem *) { }
    virtual void tabViewDidChangeNumberOfTabViewItems(TabView *) { }
};

class TabView : public View
{
    Q_OBJECT

public:
    explicit TabView(QWidget *parent = nullptr);
    TabView(const QRectF &frame, QWidget *parent);
    ~TabView() override;

    TabViewType tabViewType() const { return type_; }
    void setTabViewType(TabViewType type);
    // The labels' font.
    const QFont &labelFont() const { return font_; }
    void setLabelFont(const QFont &font) { font_ = font; }
    TabViewDelegate *delegate() const { return delegate_; }
    void setDelegate(TabViewDelegate *delegate) { delegate_ = delegate; }

    // The tab view owns its items. The first item added is selected.
    virtual void addTabViewItem(std::unique_ptr<TabViewItem> item);
    void insertTabViewItem(std::unique_ptr<TabViewItem> item, int index);
    // Removes the item and hands it back (its view leaves the tab view).
    std::unique_ptr<TabViewItem> removeTabViewItem(TabViewItem *item);
    int numberOfTabViewItems() const { return int(items_.size()); }
    TabViewItem *tabViewItemAtIndex(int index) const;
    // -1 when the item is not here.
    int indexOfTabViewItem(const TabViewItem *item) const;
    int indexOfTabViewItemWithIdentifier(const QString &identifier) const;
    TabViewItem *selectedTabViewItem() const { return selected_; }

    // Does nothing for an index out of range or an item not here; asks the delegate.
    virtual void selectTabViewItemAtIndex(int index);
    void selectTabViewItem(TabViewItem *item);
    void selectTabViewItemWithIdentifier(const QString &identifier);

    // The item whose tab is at the point (view coordinates), or null; the base has no tabs.
    virtual TabViewItem *tabViewItemAtPoint(const QPointF &point);
    // Where the selected item's view goes; the base: the bounds.
    virtual QRectF contentRect() const;

Q_SIGNALS:
    void didSelectTabViewItem(kit::TabViewItem *item);

protected:
    // Places the selected item's view in contentRect().
    void placeSelectedView();
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    friend class TabViewItem;
    void adoptView(TabViewItem *item);

    std::vector<std::unique_ptr<TabViewItem>> items_;
    TabViewItem *selected_ = nullptr;
    TabViewItem *tracked_ = nullptr;
    TabViewDelegate *delegate_ = nullptr;
    TabViewType type_ = TabViewType::TopTabsBezelBorder;
    QFont font_;
};

} // namespace kit
