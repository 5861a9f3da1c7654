/*
 * Gives screen readers an accessibility tree for controls that draw their own parts, and adjusts
 * what pop-up buttons and exclusive tool buttons report. Once installed, the factory picks an
 * interface by the widget's type, object name or action. Custom-drawn controls share one generic
 * parent whose children are built from closures over the live widget, so names, rectangles and
 * selection are read at each request. Summary rows get a table interface instead, with cells kept
 * by row and model column. Parents register their children with Qt and delete them in their
 * destructors, since the children point back at them.
 */
#include "InterfaceAccessibility.h"

#include "RVColorLabelSelectorView.h"
#include "RVGridView.h"
#include "RVTabView.h"
#include "RVTableView.h"

#include "kit/Bundle.h"
#include "kit/Format.h"
#include "kit/ui/PopUpButton.h"
#include "kit/ui/SegmentedControl.h"
#include "kit/ui/TabView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QActionGroup>
#include <QHeaderView>
#include <QPointer>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

namespace {

// The child of an interface whose rectangle holds the point, the first of its children that does.
QAccessibleInterface *childContaining(const QAccessibleInterface *parent, int x, int y)
{
    // Where rectangles overlap, the lowest index wins. Both the point and the rectangles are in
    // screen coordinates. Asking for a child can also create it, so a hit test may register parts
    // that nobody has requested before.
    for (int i = 0; i < parent->childCount(); ++i)
        if (QAccessibleInterface *c = parent->child(i); c && c->rect().contains(x, y))
            return c;
    return nullptr;
}

// One child of a custom-drawn control: no object of its own, answered by its parent.
class PartAccessible : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    // The closures other than exists may take it for granted that the part is there:
    // PartAccessible checks validity before it calls them, so each control states that condition
    // in exists. The content closure may be left empty.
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

    // The parent is held as a plain pointer. The control's interface deletes its parts in its own
    // destructor, so a part does not outlive it.
    PartAccessible(QAccessibleInterface *parent, QAccessible::Role role, Part part)
        : parent_(parent), role_(role), part_(std::move(part))
    { }

    // Asked anew at each call, since the control can lose parts while a reader still holds this
    // interface. The parent is tested first, so exists runs only while the control's widget is
    // alive.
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
    // Qt keeps one interface per widget, so repeated calls of child return the same pointer and
    // comparing addresses is enough.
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
        // A part that has gone is reported as invisible and unselected, without calling its
        // selected closure.
        s.selected = isValid() && part_.selected();
        s.invisible = !isValid();
        return s;
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // Qt finds the press action only through this cast; no other extra interface is offered.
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
        // A hidden widget counts as no child, so that childCount, child and childAt agree on what
        // a reader can reach.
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

    // The count closure gives the number of parts at the moment of asking, the factory builds the
    // closures for one index, and the optional content returns the extra widget. They are kept and
    // called on later requests, so they must own what they capture; the functions below capture a
    // QPointer by value.
    ControlAccessible(QWidget *widget, QAccessible::Role role, QAccessible::Role partRole, std::function<int()> count,
                      PartFactory part, std::function<QWidget *()> content = {})
        : QAccessibleWidget(widget, role), partRole_(partRole), count_(std::move(count)), part_(std::move(part)),
          content_(std::move(content))
    { }
    ~ControlAccessible() override
    {
        // Registration handed the parts to Qt's cache, so they are deleted through it by id. This
        // must happen before the object goes, because each part points back here.
        for (QAccessible::Id id : ids_)
            QAccessible::deleteAccessibleInterface(id);
    }

    // Three tabs with a visible page make 4: parts 0 to 2, then the page at index 3. The result is
    // zero once the widget is destroyed, and the count closure is then not called.
    int childCount() const override { return widget() ? count_() + (content() ? 1 : 0) : 0; }
    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        // The range check above has passed, so an index equal to the count means that the extra
        // widget is present.
        if (index == count_())
            return QAccessible::queryAccessibleInterface(content());
        // The position in ids_ is the part's index, so missing parts are made in order up to the
        // one asked for: with two made, a request for index 4 makes 2, 3 and 4. When the count
        // shrinks, the later entries stay registered and are used again if it grows.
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
        // Only parts already made are searched, since one that was not made cannot be the
        // argument. A leftover part beyond the current count gives -1 although its interface still
        // exists.
        for (std::size_t i = 0; i < ids_.size(); ++i)
            if (QAccessible::accessibleInterface(ids_[i]) == child)
                return int(i) < count_() ? int(i) : -1;
        if (QWidget *shown = content(); shown && child->object() == shown)
            return count_();
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override { return childContaining(this, x, y); }

private:
    QWidget *content() const
    {
        // A control without a content closure, a destroyed widget and a hidden page all come out
        // as no extra child.
        QWidget *shown = content_ && widget() ? content_() : nullptr;
        return shown && shown->isVisible() ? shown : nullptr;
    }

    QAccessible::Role partRole_;
    std::function<int()> count_;
    PartFactory part_;
    std::function<QWidget *()> content_;
    // Mutable because child is const in Qt's interface but fills this list on demand.
    mutable std::vector<QAccessible::Id> ids_;
};

QRect onScreen(QWidget *widget, const QRectF &widgetRect)
{
    // The corner and the size are rounded separately: a rectangle at (10.4, 5.6) sized 20.3 by 9.7
    // becomes 20 by 10, with its corner mapped from (10, 6).
    return QRect(widget->mapToGlobal(widgetRect.topLeft().toPoint()), widgetRect.size().toSize());
}

QAccessibleInterface *tabViewAccessible(kit::TabView *tabs)
{
    // The closures below live in the interface and not in the widget, so they watch it through a
    // QPointer, which turns null when the widget is destroyed.
    QPointer<kit::TabView> view(tabs);
    // Another page under the tabs: a screen reader reads the children again.
    QObject::connect(tabs, &kit::TabView::didSelectTabViewItem, tabs, [view] {
        if (!view)
            return;
        // Qt does not take ownership of the event, so it can live on the stack.
        QAccessibleEvent changed(view.data(), QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&changed);
    });
    // Each part's closures carry a copy of this lookup, so a part stands for a position and not
    // for a particular item: after tabs are reordered, the part at index 1 speaks for whatever
    // item is there now.
    auto item = [view](int i) { return view ? view->tabViewItemAtIndex(i) : nullptr; };
    return new ControlAccessible(
        tabs, QAccessible::PageTabList, QAccessible::PageTab,
        [view] { return view ? view->numberOfTabViewItems() : 0; },
        [view, item](int i) {
            PartAccessible::Part part;
            part.exists = [item, i] { return item(i) != nullptr; };
            part.name = [item, i] { return item(i)->label(); };
            part.rect = [view, i]() -> QRect {
                // Only an RVTabView supplies rectangles for its tabs. For another tab view, or an
                // index past the end of the list, the part keeps its name and press action but has
                // an empty rectangle.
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
            // A page whose parent is some other widget does not count, so that a reader is not led
            // out of this tab view's own widgets.
            kit::TabViewItem *selected = view ? view->selectedTabViewItem() : nullptr;
            QWidget *page = selected ? selected->view() : nullptr;
            return page && page->parentWidget() == view.data() ? page : nullptr;
        });
}

QAccessibleInterface *gridAccessible(RVGridView *grid)
{
    QPointer<RVGridView> view(grid);
    // The parts follow the grid's items and not their views, so a reader can also reach an item
    // whose view is not loaded.
    return new ControlAccessible(
        grid, QAccessible::List, QAccessible::ListItem, [view] { return view ? int(view->items().size()) : 0; },
        [view](int i) {
            const std::size_t index = std::size_t(i);
            PartAccessible::Part part;
            part.exists = [view, index] { return view && view->itemAtIndex(index) != nullptr; };
            part.name = [view, index] {
                RVGridViewItem *item = view->itemAtIndex(index);
                // An accessible name set on the loaded view wins. The represented object's text is
                // the fallback, and it needs no view.
                if (item->isViewLoaded() && !item->view()->accessibleName().isEmpty())
                    return item->view()->accessibleName();
                return item->representedObject().toString();
            };
            part.rect = [view, index] { return onScreen(view, view->frameForItemAtIndex(index)); };
            part.selected = [view, index] { return view->selectionIndexes().contains(index); };
            part.press = [view, index] { view->selectItemAtIndexAsUser(index); };
            // What the item shows (its labels and controls) while its view is placed in the grid.
            part.content = [view, index]() -> QWidget * {
                // An item's view can be loaded without being a child of the grid; only one
                // parented to the grid becomes the part's child.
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
    // There is one part more than there are labels: cell 0 stands for no label and cell n for
    // label n - 1, so seven labels give cells 0 to 7. This is why exists accepts a cell equal to
    // the number of labels.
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
                // Labels are indexed from zero but numbered by their cell: an unnamed label at
                // index 2 sits in cell 3 and reads "Label 3".
                return name.isEmpty() ? kit::format(kit::localized("Label %d"), cell) : name;
            };
            // The view gives the cell in its own user coordinates, which have to become widget
            // coordinates before they can be mapped to the screen.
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
                // A segment with an empty label is named by its tool tip, so that a reader has
                // something to say for it.
                const QString label = view->labelForSegment(i);
                return label.isEmpty() ? view->toolTipForSegment(i) : label;
            };
            part.rect = [view, i]() -> QRect {
                // The index is checked against the fetched list itself and not against the segment
                // count, because the list is what gets indexed.
                const QVector<QRectF> frames = view->segmentFrames();
                return i < frames.size() ? onScreen(view, frames[i]) : QRect();
            };
            part.selected = [view, i] { return view->isSelectedForSegment(i); };
            part.press = [view, i] { view->performClickOnSegment(i); };
            return part;
        });
}

// ---- The summary rows of a summarizing table ----

class SummaryRowsAccessible;

// One cell of a summary row: its text, the column's title as description, its place on screen.
class SummaryCellAccessible : public QAccessibleInterface, public QAccessibleTableCellInterface
{
public:
    // Row and column stay fixed for the cell's life. The column is the model's, so the cell keeps
    // its identity when columns are moved on screen.
    SummaryCellAccessible(SummaryRowsAccessible *rows, int row, int column)
        : rows_(rows), row_(row), column_(column) { }

    bool isValid() const override;
    QObject *object() const override { return nullptr; }
    QWindow *window() const override;
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override;
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString &) override { }
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::Cell; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.readOnly = true;
        s.invisible = !isValid();
        return s;
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // Through this cast a reader gets the cell's row, column and table. No action interface is
        // offered, as a summary cell has nothing to press.
        return type == QAccessible::TableCellInterface ? static_cast<QAccessibleTableCellInterface *>(this) : nullptr;
    }

    // Table cell.
    bool isSelected() const override { return false; }
    QList<QAccessibleInterface *> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface *> rowHeaderCells() const override { return {}; }
    // The position among the shown columns, which changes as columns are moved or hidden;
    // logicalColumn gives the model's column.
    int columnIndex() const override;
    int rowIndex() const override { return row_; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface *table() const override;

    int row() const { return row_; }
    int logicalColumn() const { return column_; }

private:
    // Not owned: the interface of the rows deletes its cells in its destructor.
    SummaryRowsAccessible *rows_;
    int row_;
    int column_; // the model's column
};

// The summary rows as a table of their own beside the summarizing table, named after it ("Holdings
// Totals"): its rows are the summary rows, its columns the table's shown columns in their order, and
// its cells are also its children (row by row), so a reader walking the tree meets them.
class SummaryRowsAccessible : public QAccessibleWidget, public QAccessibleTableInterface
{
public:
    // The proxy is the widget this interface belongs to, while the contents are read from the
    // table. The table is a separate object that may be destroyed earlier, hence the QPointer and
    // the null checks in the methods.
    SummaryRowsAccessible(QWidget *proxy, RVSummarizingTableView *table)
        : QAccessibleWidget(proxy, QAccessible::Table), table_(table)
    { }
    ~SummaryRowsAccessible() override
    {
        // The cells belong to Qt's cache and are deleted through it by id. They hold a plain
        // pointer to this object, so they must not be left behind.
        for (const auto &[key, id] : cells_)
            QAccessible::deleteAccessibleInterface(id);
    }

    RVSummarizingTableView *summarizingTable() const { return table_; }

    // The shown columns (the model's), in the order they are shown.
    std::vector<int> columns() const
    {
        std::vector<int> shown;
        if (!table_)
            return shown;
        QHeaderView *header = table_->horizontalHeader();
        // With model columns 0, 1 and 2, where 2 was dragged to the front and 1 is hidden, the
        // result is 2, 0. It is worked out on each call, so moving or hiding a column needs no
        // notification here.
        for (int visual = 0; visual < header->count(); ++visual) {
            const int column = header->logicalIndex(visual);
            if (!table_->isColumnHidden(column))
                shown.push_back(column);
        }
        return shown;
    }
    int rows() const { return table_ ? int(table_->numberOfSummaryRows()) : 0; }

    QString cellText(int row, int column) const
    {
        if (!table_)
            return {};
        // The table takes the column first and then the row, the reverse of this class; the same
        // holds for summaryCellRect. Where the table has no cell, the text is empty.
        const std::optional<RVSummaryCell> cell = table_->preparedCellForSummaryRowAtColumn(column, row);
        return cell ? cell->text : QString();
    }
    QString columnTitle(int column) const
    {
        return table_ && table_->model() ? table_->model()->headerData(column, Qt::Horizontal).toString() : QString();
    }
    QRect cellRect(int row, int column) const
    {
        if (!table_)
            return {};
        // The rectangle is relative to the viewport, which leaves out the headers, so it must be
        // mapped through the viewport and not through the table.
        const QRect inViewport = table_->summaryCellRect(column, row);
        return QRect(table_->viewport()->mapToGlobal(inViewport.topLeft()), inViewport.size());
    }

    QAccessibleInterface *cell(int row, int column) const
    {
        // Only the row is checked here. Callers take the column from columns(), so it is a shown
        // one.
        if (row < 0 || row >= rows())
            return nullptr;
        // Keyed by the model's column, so a reader's hold on a cell survives the moving of
        // columns. Entries for hidden columns or removed rows stay in the map; the cell reports
        // itself invalid until its row and column are back.
        const std::pair<int, int> key{row, column};
        auto found = cells_.find(key);
        if (found == cells_.end())
            found = cells_
                        .emplace(key,
                                 QAccessible::registerAccessibleInterface(
                                     new SummaryCellAccessible(const_cast<SummaryRowsAccessible *>(this), row, column)))
                        .first;
        return QAccessible::accessibleInterface(found->second);
    }

    // The interface.
    bool isValid() const override { return QAccessibleWidget::isValid() && table_; }
    QAccessibleInterface *parent() const override
    {
        QWidget *proxy = widget();
        return proxy && proxy->parentWidget() ? QAccessible::queryAccessibleInterface(proxy->parentWidget()) : nullptr;
    }
    QString text(QAccessible::Text t) const override
    {
        // Only the name is derived from the table. Other texts, and the name once the table is
        // gone, come from the proxy widget.
        if (t != QAccessible::Name || !table_)
            return QAccessibleWidget::text(t);
        const QString name = table_->accessibleName();
        return name.isEmpty() ? kit::localized("Totals") : kit::format(kit::localized("%@ Totals"), name);
    }
    QRect rect() const override
    {
        if (!table_ || !table_->isVisible())
            return {};
        // Cut to the viewport, so rows that lie wholly outside the visible area give an empty
        // rectangle, from which state derives offscreen.
        const QRect area = table_->summaryRowsRect().toRect().intersected(table_->viewport()->rect());
        return QRect(table_->viewport()->mapToGlobal(area.topLeft()), area.size());
    }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.readOnly = true;
        s.invisible = !table_ || !table_->isVisible();
        s.offscreen = rect().isEmpty();
        return s;
    }
    // Rows times shown columns: two summary rows over four shown columns have the children 0 to 7.
    int childCount() const override { return rows() * int(columns().size()); }
    QAccessibleInterface *child(int index) const override
    {
        const std::vector<int> shown = columns();
        if (shown.empty() || index < 0 || index >= childCount())
            return nullptr;
        // With four shown columns, index 6 is row 1 (6 / 4) and the shown column at position 2 (6
        // % 4). The check for an empty list above also keeps these divisions from dividing by
        // zero.
        return cell(index / int(shown.size()), shown[std::size_t(index) % shown.size()]);
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const std::vector<int> shown = columns();
        // The inverse of child: the key is found by the interface, then its model column is turned
        // back into a shown position. Row 1 at position 2 of four columns gives 1 * 4 + 2 = 6. A
        // cell whose column is hidden or whose row is gone has no index.
        for (const auto &[key, id] : cells_)
            if (QAccessible::accessibleInterface(id) == child) {
                const auto at = std::find(shown.begin(), shown.end(), key.second);
                if (at == shown.end() || key.first >= rows())
                    return -1;
                return key.first * int(shown.size()) + int(at - shown.begin());
            }
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override { return childContaining(this, x, y); }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // Other types go to the base class, so that what a widget's interface offers by itself
        // stays available.
        return type == QAccessible::TableInterface ? static_cast<QAccessibleTableInterface *>(this)
                                                   : QAccessibleWidget::interface_cast(type);
    }

    // The table.
    QAccessibleInterface *caption() const override { return nullptr; }
    QAccessibleInterface *summary() const override { return nullptr; }
    QAccessibleInterface *cellAt(int row, int column) const override
    {
        // The column counts the shown columns from the left of their order and is translated to
        // the model's column here; cell checks the row.
        const std::vector<int> shown = columns();
        return column >= 0 && column < int(shown.size()) ? cell(row, shown[std::size_t(column)]) : nullptr;
    }
    int columnCount() const override { return int(columns().size()); }
    int rowCount() const override { return rows(); }
    QString columnDescription(int column) const override
    {
        const std::vector<int> shown = columns();
        return column >= 0 && column < int(shown.size()) ? columnTitle(shown[std::size_t(column)]) : QString();
    }
    QString rowDescription(int row) const override
    {
        // What the row says of itself: the first shown cell with text ("Total", "Cash (USD)").
        for (int column : columns())
            if (const QString text = cellText(row, column); !text.isEmpty())
                return text;
        return {};
    }
    // Summary rows take no part in selection, so the queries answer with nothing and requests to
    // change it are refused.
    int selectedCellCount() const override { return 0; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return 0; }
    QList<QAccessibleInterface *> selectedCells() const override { return {}; }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override { return {}; }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int) const override { return false; }
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    // Nothing to update: rows and columns are read from the table at each request, and the stored
    // cells are found by key and not by child index.
    void modelChange(QAccessibleTableModelChangeEvent *) override { }

private:
    QPointer<RVSummarizingTableView> table_;
    // Holds Qt's ids and not pointers, and is filled by the const method cell, hence mutable.
    mutable std::map<std::pair<int, int>, QAccessible::Id> cells_;
};

// Defined after the rows class because it needs its full definition. Hiding a column makes its
// cells invalid, and showing it again makes the same cells valid, since nothing about validity is
// stored in the cell.
bool SummaryCellAccessible::isValid() const
{
    if (!rows_ || !rows_->isValid() || row_ >= rows_->rows())
        return false;
    const std::vector<int> shown = rows_->columns();
    return std::find(shown.begin(), shown.end(), column_) != shown.end();
}
QWindow *SummaryCellAccessible::window() const { return rows_ ? rows_->window() : nullptr; }
QAccessibleInterface *SummaryCellAccessible::parent() const { return rows_; }
QAccessibleInterface *SummaryCellAccessible::table() const { return rows_; }
QString SummaryCellAccessible::text(QAccessible::Text t) const
{
    // Checked first, so that a stale cell does not ask the table for a row it no longer has.
    if (!isValid())
        return {};
    switch (t) {
    case QAccessible::Name:
        return rows_->cellText(row_, column_);
    case QAccessible::Description:
        return rows_->columnTitle(column_);
    default:
        return {};
    }
}
QRect SummaryCellAccessible::rect() const { return isValid() ? rows_->cellRect(row_, column_) : QRect(); }
int SummaryCellAccessible::columnIndex() const
{
    if (!rows_)
        return -1;
    const std::vector<int> shown = rows_->columns();
    const auto at = std::find(shown.begin(), shown.end(), column_);
    return at == shown.end() ? -1 : int(at - shown.begin());
}

QAccessibleInterface *summaryRowsAccessible(QWidget *proxy)
{
    // The proxy carries its table in a property. When that is missing or holds an object of
    // another type, the result is null and the factory offers no interface for the proxy.
    auto *table = qobject_cast<RVSummarizingTableView *>(
        proxy->property(RVSummarizingTableView::kSummaryTableProperty).value<QObject *>());
    return table ? new SummaryRowsAccessible(proxy, table) : nullptr;
}

// A pop-up button: a combo box named as a widget is (its accessible name, else its label), whose
// value is the title it shows; "press" and "showMenu" pop its menu up as a click does, after the
// request has been answered (the menu runs its own loop).
class PopUpButtonAccessible : public QAccessibleWidget
{
public:
    explicit PopUpButtonAccessible(kit::PopUpButton *button) : QAccessibleWidget(button, QAccessible::ComboBox)
    {
        QPointer<kit::PopUpButton> watched(button);
        // The button is the context of the connection, which therefore ends with it. The event
        // carries the new title, so a reader can announce the change without asking for it.
        QObject::connect(button, &kit::PopUpButton::selectionChanged, button, [watched] {
            if (!watched)
                return;
            QAccessibleValueChangeEvent changed(watched.data(), watched->displayedTitle());
            QAccessible::updateAccessibility(&changed);
        });
    }

    QString text(QAccessible::Text t) const override
    {
        auto *button = popUp();
        if (t == QAccessible::Value)
            return button ? button->displayedTitle() : QString();
        // The base class supplies the accessible name or the label; the tool tip is the last
        // resort for a button with neither.
        QString text = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && text.isEmpty() && button)
            text = button->toolTip();
        return text;
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.hasPopup = true;
        s.expanded = popUp() && popUp()->isMenuShown();
        return s;
    }
    QStringList actionNames() const override
    {
        return {QAccessibleActionInterface::pressAction(), QAccessibleActionInterface::showMenuAction()};
    }
    void doAction(const QString &action) override
    {
        kit::PopUpButton *button = popUp();
        // Other actions, and requests made while the button is disabled, are left to the base
        // class.
        if (!button || !button->isEnabled() ||
            (action != QAccessibleActionInterface::pressAction() &&
             action != QAccessibleActionInterface::showMenuAction())) {
            QAccessibleWidget::doAction(action);
            return;
        }
        QPointer<kit::PopUpButton> later(button);
        // By the time the timer fires the button may have been disabled or its menu opened another
        // way, so the conditions are tested again. As the timer's context, a destroyed button
        // cancels the call.
        QTimer::singleShot(0, button, [later] {
            if (later && later->isEnabled() && !later->isMenuShown())
                later->popUpMenu();
        });
    }

private:
    kit::PopUpButton *popUp() const { return qobject_cast<kit::PopUpButton *>(widget()); }
};

// A toolbar button of one choice among several (a checkable action of an exclusive group, as the
// panes of a preferences window): a button, checked while its choice is taken, named by its
// action; "press" clicks it, so that the choice is made as a click makes it (Qt's own interface
// offers "toggle", which flips the button without choosing).
class ChoiceToolButtonAccessible : public QAccessibleWidget
{
public:
    explicit ChoiceToolButtonAccessible(QToolButton *button) : QAccessibleWidget(button, QAccessible::Button) { }

    QString text(QAccessible::Text t) const override
    {
        QString text = QAccessibleWidget::text(t);
        // A button with no accessible name is read by its text without the mnemonic mark:
        // "&General" becomes "General".
        if (t == QAccessible::Name && text.isEmpty())
            if (auto *button = qobject_cast<QToolButton *>(widget()))
                text = QString(button->text()).remove(QLatin1Char('&'));
        return text;
    }
    QAccessible::State state() const override
    {
        // The base state says nothing about being checked, so both flags are added here from the
        // button itself.
        QAccessible::State s = QAccessibleWidget::state();
        auto *button = qobject_cast<QToolButton *>(widget());
        s.checkable = true;
        s.checked = button && button->isChecked();
        return s;
    }
    QStringList actionNames() const override { return {QAccessibleActionInterface::pressAction()}; }
    void doAction(const QString &action) override
    {
        auto *button = qobject_cast<QToolButton *>(widget());
        // A press on a disabled button and requests other than a press go to the base class.
        if (action == QAccessibleActionInterface::pressAction() && button && button->isEnabled())
            button->click();
        else
            QAccessibleWidget::doAction(action);
    }
};

// A checkable action on its own is a true toggle, so it does not qualify and keeps Qt's interface.
// The group is reached through the default action, so a button without one does not qualify
// either.
bool isChoiceToolButton(QWidget *widget)
{
    auto *button = qobject_cast<QToolButton *>(widget);
    QAction *action = button ? button->defaultAction() : nullptr;
    return action && action->isCheckable() && action->actionGroup() && action->actionGroup()->isExclusive();
}

// Qt asks with a class name, walking up the object's class hierarchy until a factory answers. The
// name is ignored and the object is tested by casts, so subclasses match as well. Null leaves the
// widget to Qt's other factories and its built-in interfaces.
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
    // Recognised by its object name and not by a cast; the property read in summaryRowsAccessible
    // then leads to the table.
    if (widget->objectName() == QLatin1String(RVSummarizingTableView::kSummaryRowsProxyName))
        return summaryRowsAccessible(widget);
    if (auto *popUp = qobject_cast<kit::PopUpButton *>(widget))
        return new PopUpButtonAccessible(popUp);
    // The test has already confirmed that this is a QToolButton, which is what the static cast
    // relies on.
    if (isChoiceToolButton(widget))
        return new ChoiceToolButtonAccessible(static_cast<QToolButton *>(widget));
    return nullptr;
}

} // namespace

// Call it before anything asks for the widgets' interfaces: Qt keeps the interface it has made for
// an object, so a factory added later does not replace it. Repeated calls do nothing.
void registerInterfaceAccessibility()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(factory);
}
