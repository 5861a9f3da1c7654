#include "InterfaceAccessibility.h"

#include "RVColorLabelSelectorView.h"
#include "RVGridView.h"
#include "RVTabView.h"

#include "kit/Bundle.h"
#include "kit/Format.h"
#include "kit/ui/SegmentedControl.h"
#include "kit/ui/TabView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>

#include <functional>
#include <vector>

namespace {

// One child of a custom-drawn control: no object of its own, answered by its parent.
class PartAccessible : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    struct Part
    {
        std::function<bool()> exists;
        std::function<QString()> name;
        std::function<QRect()> rect; // screen coordinates
        std::function<bool()> selected;
        std::function<void()> press;
        // The widget that shows the part, when it has one: the part's one child.
        std::function<QWidget *()> content;
    };

    PartAccessible(QAccessibleInterface *parent, QAccessible::Role role, Part part)
        : parent_(parent), role_(role), part_(std::move(part))
    { }

    bool isValid() const override { return parent_ && parent_->isValid() && part_.exists(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return parent_ ? parent_->window() : nullptr; }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        QAccessibleInterface *c = child(0);
        return c && c->rect().contains(x, y) ? c : nullptr;
    }
    QAccessibleInterface *parent() const override { return parent_; }
    QAccessibleInterface *child(int index) const override
    {
        QWidget *shown = index == 0 ? content() : nullptr;
        return shown ? QAccessible::queryAccessibleInterface(shown) : nullptr;
    }
    int childCount() const override { return content() ? 1 : 0; }
    int indexOfChild(const QAccessibleInterface *c) const override { return c && c == child(0) ? 0 : -1; }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name && isValid() ? part_.name() : QString();
    }
    void setText(QAccessible::Text, const QString &) override { }
    QRect rect() const override { return isValid() ? part_.rect() : QRect(); }
    QAccessible::Role role() const override { return role_; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.selectable = true;
        s.selected = isValid() && part_.selected();
        s.invisible = !isValid();
        return s;
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &action) override
    {
        if (action == pressAction() && isValid())
            part_.press();
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QWidget *content() const
    {
        QWidget *shown = isValid() && part_.content ? part_.content() : nullptr;
        return shown && shown->isVisible() ? shown : nullptr;
    }

    QAccessibleInterface *parent_;
    QAccessible::Role role_;
    Part part_;
};

// A custom-drawn control whose parts are its children; the parts are made on first request and
// live as long as the control's interface. A control that also shows a widget of its own beside
// the parts (a tab view's selected page) has it as the child after the parts.
class ControlAccessible : public QAccessibleWidget
{
public:
    using PartFactory = std::function<PartAccessible::Part(int index)>;

    ControlAccessible(QWidget *widget, QAccessible::Role role, QAccessible::Role partRole, std::function<int()> count,
                      PartFactory part, std::function<QWidget *()> content = {})
        : QAccessibleWidget(widget, role), partRole_(partRole), count_(std::move(count)), part_(std::move(part)),
          content_(std::move(content))
    { }
    ~ControlAccessible() override
    {
        for (QAccessible::Id id : ids_)
            QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return widget() ? count_() + (content() ? 1 : 0) : 0; }
    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        if (index == count_())
            return QAccessible::queryAccessibleInterface(content());
        while (int(ids_.size()) <= index) {
            auto *made = new PartAccessible(const_cast<ControlAccessible *>(this), partRole_, part_(int(ids_.size())));
            ids_.push_back(QAccessible::registerAccessibleInterface(made));
        }
        return QAccessible::accessibleInterface(ids_[std::size_t(index)]);
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child || !widget())
            return -1;
        for (std::size_t i = 0; i < ids_.size(); ++i)
            if (QAccessible::accessibleInterface(ids_[i]) == child)
                return int(i) < count_() ? int(i) : -1;
        if (QWidget *shown = content(); shown && child->object() == shown)
            return count_();
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        for (int i = 0; i < childCount(); ++i)
            if (QAccessibleInterface *c = child(i); c && c->rect().contains(x, y))
                return c;
        return nullptr;
    }

private:
    QWidget *content() const
    {
        QWidget *shown = content_ && widget() ? content_() : nullptr;
        return shown && shown->isVisible() ? shown : nullptr;
    }

    QAccessible::Role partRole_;
    std::function<int()> count_;
    PartFactory part_;
    std::function<QWidget *()> content_;
    mutable std::vector<QAccessible::Id> ids_;
};

QRect onScreen(QWidget *widget, const QRectF &widgetRect)
{
    return QRect(widget->mapToGlobal(widgetRect.topLeft().toPoint()), widgetRect.size().toSize());
}

QAccessibleInterface *tabViewAccessible(kit::TabView *tabs)
{
    QPointer<kit::TabView> view(tabs);
    // Another page under the tabs: a screen reader reads the children again.
    QObject::connect(tabs, &kit::TabView::didSelectTabViewItem, tabs, [view] {
        if (!view)
            return;
        QAccessibleEvent changed(view.data(), QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&changed);
    });
    auto item = [view](int i) { return view ? view->tabViewItemAtIndex(i) : nullptr; };
    return new ControlAccessible(
        tabs, QAccessible::PageTabList, QAccessible::PageTab,
        [view] { return view ? view->numberOfTabViewItems() : 0; },
        [view, item](int i) {
            PartAccessible::Part part;
            part.exists = [item, i] { return item(i) != nullptr; };
            part.name = [item, i] { return item(i)->label(); };
            part.rect = [view, i]() -> QRect {
                if (auto *own = qobject_cast<RVTabView *>(view.data()); own && std::size_t(i) < own->tabRects().size())
                    return onScreen(own, own->widgetRectFromUser(own->tabRects()[std::size_t(i)]));
                return QRect();
            };
            part.selected = [view, item, i] { return view->selectedTabViewItem() == item(i); };
            part.press = [view, i] { view->selectTabViewItemAtIndex(i); };
            return part;
        },
        // The selected item's page: what the tab view shows under its tabs.
        [view]() -> QWidget * {
            kit::TabViewItem *selected = view ? view->selectedTabViewItem() : nullptr;
            QWidget *page = selected ? selected->view() : nullptr;
            return page && page->parentWidget() == view.data() ? page : nullptr;
        });
}

QAccessibleInterface *gridAccessible(RVGridView *grid)
{
    QPointer<RVGridView> view(grid);
    return new ControlAccessible(
        grid, QAccessible::List, QAccessible::ListItem, [view] { return view ? int(view->items().size()) : 0; },
        [view](int i) {
            const std::size_t index = std::size_t(i);
            PartAccessible::Part part;
            part.exists = [view, index] { return view && view->itemAtIndex(index) != nullptr; };
            part.name = [view, index] {
                RVGridViewItem *item = view->itemAtIndex(index);
                if (item->isViewLoaded() && !item->view()->accessibleName().isEmpty())
                    return item->view()->accessibleName();
                return item->representedObject().toString();
            };
            part.rect = [view, index] { return onScreen(view, view->frameForItemAtIndex(index)); };
            part.selected = [view, index] { return view->selectionIndexes().contains(index); };
            part.press = [view, index] { view->selectItemAtIndexAsUser(index); };
            // What the item shows (its labels and controls) while its view is placed in the grid.
            part.content = [view, index]() -> QWidget * {
                RVGridViewItem *item = view->itemAtIndex(index);
                QWidget *shown = item && item->isViewLoaded() ? item->view() : nullptr;
                return shown && shown->parentWidget() == view.data() ? shown : nullptr;
            };
            return part;
        });
}

QAccessibleInterface *labelSelectorAccessible(RVColorLabelSelectorView *selector)
{
    QPointer<RVColorLabelSelectorView> view(selector);
    return new ControlAccessible(
        selector, QAccessible::List, QAccessible::ListItem,
        [view] { return view ? int(view->numberOfLabels()) + 1 : 0; },
        [view](int cell) {
            PartAccessible::Part part;
            part.exists = [view, cell] { return view && cell <= int(view->numberOfLabels()); };
            part.name = [view, cell] {
                if (cell == 0)
                    return kit::localized("No Label");
                const QString name = view->nameForLabel(cell - 1);
                return name.isEmpty() ? kit::format(kit::localized("Label %d"), cell) : name;
            };
            part.rect = [view, cell] { return onScreen(view, view->widgetRectFromUser(view->rectOfColorLabel(cell))); };
            part.selected = [view, cell] { return view->isCellSelected(cell); };
            part.press = [view, cell] { view->chooseCell(cell); };
            return part;
        });
}

QAccessibleInterface *segmentedAccessible(kit::SegmentedControl *control)
{
    QPointer<kit::SegmentedControl> view(control);
    return new ControlAccessible(
        control, QAccessible::Grouping, QAccessible::Button, [view] { return view ? view->segmentCount() : 0; },
        [view](int i) {
            PartAccessible::Part part;
            part.exists = [view, i] { return view && i < view->segmentCount(); };
            part.name = [view, i] {
                const QString label = view->labelForSegment(i);
                return label.isEmpty() ? view->toolTipForSegment(i) : label;
            };
            part.rect = [view, i]() -> QRect {
                const QVector<QRectF> frames = view->segmentFrames();
                return i < frames.size() ? onScreen(view, frames[i]) : QRect();
            };
            part.selected = [view, i] { return view->isSelectedForSegment(i); };
            part.press = [view, i] { view->performClickOnSegment(i); };
            return part;
        });
}

QAccessibleInterface *factory(const QString &, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget)
        return nullptr;
    if (auto *grid = qobject_cast<RVGridView *>(widget))
        return gridAccessible(grid);
    if (auto *selector = qobject_cast<RVColorLabelSelectorView *>(widget))
        return labelSelectorAccessible(selector);
    if (auto *tabs = qobject_cast<kit::TabView *>(widget))
        return tabViewAccessible(tabs);
    if (auto *segmented = qobject_cast<kit::SegmentedControl *>(widget))
        return segmentedAccessible(segmented);
    return nullptr;
}

} // namespace

void registerInterfaceAccessibility()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(factory);
}
