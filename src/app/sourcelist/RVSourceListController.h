#pragma once

// RVSourceListController — the tree model and the behaviour of the main window's source list (an
// RVOutlineView in single selection). Its roots are the section headers; a root whose children are
// empty is not shown at all. The rows are built from the items' children and built again, once per
// pass of the run loop, after anything changed (scheduleRebuild); a rebuild that finds the same rows
// (identifiers, labels, images, structure) leaves the outline as it is. A rebuild keeps the expanded
// rows and the selected row by identifier; when the selected item is gone, the last row is selected.
//
//  - Rows without an image are group rows (not selectable); the first root shows no disclosure
//    triangle and does not collapse. Collapsing a row that holds the selection selects that row.
//  - A row whose item can be renamed is edited in place (double-click, editItem, the window's
//    Rename); the new text goes to the item.
//  - Delete and Backspace in the outline, and the delete: action, ask the selected item to remove
//    itself; an item that cannot beeps.
//  - Drags carry exactly one item (its writeAllRowsToPasteboard). A drop between two rows is offered
//    to the row below (past the last child of an item: to the next item at the same level); a drop
//    on a row is offered to that row.
//
// Main thread only.

#include "RVSourceListItem.h"

#include "gui/RVTableHeaderViews.h"

#include "kit/ui/ActionRouter.h"

#include <QAbstractItemModel>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class RVSourceListController : public QAbstractItemModel, public kit::Responder, public RVOutlineViewDelegate
{
    Q_OBJECT
public:
    explicit RVSourceListController(QObject *parent = nullptr);
    ~RVSourceListController() override;

    // Serves the outline (model, delegate, drag and drop, keys, responder after the outline).
    void setSourceListView(RVOutlineView *view);
    RVOutlineView *sourceListView() const { return view_; }

    void addSourceListItem(RVSourceListItemProtocol *root);
    const RVSourceListItemList &rootItems() const { return rootItems_; }
    // The roots shown (those with at least one child).
    RVSourceListItemList items() const;

    // Builds the rows again now / at the next pass (several requests, one rebuild).
    void rebuild();
    void scheduleRebuild();
    int rebuildCount() const { return rebuildCount_; }

    // ---- Rows ----
    RVSourceListItemProtocol *itemAtIndex(const QModelIndex &index) const;
    QModelIndex indexOfItemWithIdentifier(const QString &identifier) const;
    RVSourceListItemProtocol *itemWithIdentifier(const QString &identifier) const;
    RVSourceListItemProtocol *selectedItem() const;
    // Selects the item's row alone; false when it has no row or cannot be selected.
    bool selectSourceListItem(const QString &identifier);
    // Selects the row and edits its label (text selected); nothing for an item without a row.
    void editItem(const QString &identifier);
    void expandItem(const QString &identifier);
    QStringList expandedIdentifiers() const;
    void setExpandedIdentifiers(const QStringList &identifiers);

    // The delete: action: the selected item removes itself, or a beep.
    void deleteSelectedItem();

    // Called after the selection changed (by the user or by a rebuild).
    void setSelectionDidChangeHandler(std::function<void()> handler) { selectionDidChange_ = std::move(handler); }

    // ---- The item model ----
    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;
    bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                         const QModelIndex &parent) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;

    // The item a drop at (row, parent) is offered to, after retargeting; null for none.
    RVSourceListItemProtocol *dropTarget(int row, const QModelIndex &parent) const;

    // ---- Outline delegate ----
    bool outlineViewDisplayOutlineCellForItem(RVOutlineView &view, const QModelIndex &item) override;
    bool respondsToMenuForEvent() const override { return true; }
    QMenu *outlineViewMenuForEvent(RVOutlineView &view, QContextMenuEvent *event) override;

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Node
    {
        kit::Ref<RVSourceListItemProtocol> item;
        Node *parent = nullptr;
        int row = 0;
        bool expandable = false;
        std::vector<std::unique_ptr<Node>> children;
    };

    Node *nodeOf(const QModelIndex &index) const;
    QModelIndex indexOfNode(const Node *node) const;
    std::vector<std::unique_ptr<Node>> buildTree() const;
    void fillChildren(Node &node, int depth) const;
    static QString signatureOf(const std::vector<std::unique_ptr<Node>> &nodes);
    const Node *findNode(const std::vector<std::unique_ptr<Node>> &nodes, const QString &identifier) const;
    RVSourceListItemProtocol *nextItemAtSameLevel(const RVSourceListItemProtocol *item) const;
    void itemCollapsed(const QModelIndex &index);
    void selectionChanged();

    QPointer<RVOutlineView> view_;
    RVSourceListItemList rootItems_;
    std::vector<std::unique_ptr<Node>> top_;
    QString signature_;
    std::function<void()> selectionDidChange_;
    std::unique_ptr<QMenu> menu_;
    bool rebuildScheduled_ = false;
    bool rebuilding_ = false;
    int rebuildCount_ = 0;
};
