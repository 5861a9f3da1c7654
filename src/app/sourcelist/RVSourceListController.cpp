/*
 * Shows trees of source-list items in an outline view, being its item model, its delegate and its
 * event filter at once. rebuild copies the structure under the root items into a tree of nodes,
 * top_, from which the model answers; labels, images and flags are asked of the items at each
 * call. When the structure or a label has changed, the whole tree is replaced in a model reset,
 * and selection and open rows are carried over by identifier. Model indexes hold plain node
 * pointers, so none may be kept across a rebuild. Edits and drops go to the item concerned and
 * schedule a rebuild for the next run-loop pass.
 */
#include "RVSourceListController.h"

#include "RVSourceListPasteboard.h"

#include "kit/Assert.h"
#include "kit/RunLoop.h"

#include <QApplication>
#include <QColor>
#include <QContextMenuEvent>
#include <QFont>
#include <QIcon>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>

namespace {

// A damaged store may hold a folder inside itself: the tree stops this deep.
constexpr int kMaxDepth = 64;

} // namespace

RVSourceListController::RVSourceListController(QObject *parent) : QAbstractItemModel(parent)
{
    // The second function enables the command only for an item that can be removed.
    // deleteSelectedItem tests the same again, since the Delete key reaches it without passing
    // through this action.
    addAction(
        QStringLiteral("delete:"), [this](QObject *) { deleteSelectedItem(); },
        [this](kit::UserInterfaceItem &) {
            RVSourceListItemProtocol *item = selectedItem();
            return item && item->canRemoveSourceListItem();
        });
}

RVSourceListController::~RVSourceListController()
{
    // A scheduled rebuild holds this object's address and must not run once it is gone. After the
    // application object has been destroyed the run loop is left alone.
    if (QCoreApplication::instance())
        kit::RunLoop::current().cancelPerforms(this);
}

// Makes this object the view's model, delegate and key filter. The model is set before the
// selection signal is connected, because setModel gives the view a new selection model and a
// connection to the old one would stay silent.
void RVSourceListController::setSourceListView(RVOutlineView *view)
{
    KIT_ASSERT_MAIN_THREAD();
    view_ = view;
    view->setModel(this);
    view->setOutlineDelegate(this);
    // selectedItem and mimeData rely on there being at most one selected row.
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    // A double click starts editing the label, so it must not open or close the row as well.
    view->setExpandsOnDoubleClick(false);
    view->setDragEnabled(true);
    view->setAcceptDrops(true);
    view->setDropIndicatorShown(true);
    view->setDragDropMode(QAbstractItemView::DragDrop);
    view->setDefaultDropAction(Qt::MoveAction);
    view->installEventFilter(this);
    kit::ActionRouter::shared().setViewController(view, this);
    QObject::connect(view, &QTreeView::collapsed, this, [this](const QModelIndex &index) { itemCollapsed(index); });
    QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                     [this] { selectionChanged(); });
}

// Sections appear in the order they are added. One without children is kept in rootItems_ but gets
// no row until a rebuild finds children in it.
void RVSourceListController::addSourceListItem(RVSourceListItemProtocol *root)
{
    rootItems_.push_back(kit::Ref<RVSourceListItemProtocol>(root));
    rebuild();
}

RVSourceListItemList RVSourceListController::items() const
{
    RVSourceListItemList shown;
    for (const auto &node : top_)
        shown.push_back(node->item);
    return shown;
}

// ---- Rebuilding ----

void RVSourceListController::fillChildren(Node &node, int depth) const
{
    // No list at all marks a plain item, while an empty list marks a folder that happens to hold
    // nothing.
    const std::optional<RVSourceListItemList> children = node.item->children();
    node.expandable = children.has_value();
    if (!children || depth >= kMaxDepth)
        return;
    int row = 0;
    for (const auto &child : *children) {
        if (!child)
            continue;
        auto childNode = std::make_unique<Node>();
        childNode->item = child;
        // Nodes live on the heap behind unique pointers, so this address stays valid when a vector
        // grows and when the finished tree is moved into top_.
        childNode->parent = &node;
        // Missing children are skipped without using up a number, so row is always the node's
        // position in its parent's children. index and indexOfNode depend on that.
        childNode->row = row++;
        fillChildren(*childNode, depth + 1);
        node.children.push_back(std::move(childNode));
    }
}

std::vector<std::unique_ptr<RVSourceListController::Node>> RVSourceListController::buildTree() const
{
    std::vector<std::unique_ptr<Node>> top;
    int row = 0;
    for (const auto &root : rootItems_) {
        auto node = std::make_unique<Node>();
        node->item = root;
        fillChildren(*node, 0);
        // An empty section is not shown at all.
        if (node->children.empty())
            continue;
        // Counted after the test for an empty section, so that no gap arises: of three roots whose
        // second is empty, the first gets row 0 and the third row 1.
        node->row = row++;
        top.push_back(std::move(node));
    }
    return top;
}

// Puts everything that calls for a rebuild into one string, so that two trees are compared by
// comparing strings. A plain item with identifier a, label L and image i gives these three parts
// with separators between them, followed by "-()". The separators keep "ab" and "c" apart from "a"
// and "bc", and the brackets tell a child from a sibling. Whether an item can be renamed or
// removed is not included, as that is asked of the item when needed.
QString RVSourceListController::signatureOf(const std::vector<std::unique_ptr<Node>> &nodes)
{
    QString signature;
    for (const auto &node : nodes) {
        signature += node->item->identifier() + QChar(0x1f) + node->item->label() + QChar(0x1f) + node->item->image() +
            (node->expandable ? QStringLiteral("+") : QStringLiteral("-")) + QLatin1Char('(');
        signature += signatureOf(node->children);
        signature += QLatin1Char(')');
    }
    return signature;
}

// Joins several requests into one rebuild in the next pass. The wait matters to setData and
// dropMimeData: the view is still working with its indexes when it calls them, and a reset at that
// moment would destroy the nodes behind those indexes.
void RVSourceListController::scheduleRebuild()
{
    if (rebuildScheduled_)
        return;
    rebuildScheduled_ = true;
    kit::RunLoop::current().performNextPass(
        [this] {
            // Cleared before the rebuild, so that a request made during it schedules another pass
            // and is not lost.
            rebuildScheduled_ = false;
            rebuild();
        },
        0, kit::RunLoopMode::Default, this);
}

// Replaces the node tree if its signature has changed, then restores open rows and selection, in
// that order. A call from within the replacement returns at once.
void RVSourceListController::rebuild()
{
    KIT_ASSERT_MAIN_THREAD();
    if (rebuilding_)
        return;
    std::vector<std::unique_ptr<Node>> top = buildTree();
    const QString signature = signatureOf(top);
    // With nothing visible changed the old nodes stay, and with them the view's indexes, scroll
    // position and any open editor.
    if (signature == signature_ && view_)
        return;
    rebuilding_ = true;
    ++rebuildCount_;
    // Selection and open rows are noted by identifier before the reset, because the reset clears
    // both in the view and destroys the nodes they refer to.
    QString selected;
    bool hadSelection = false;
    QStringList expanded;
    if (view_) {
        // An item whose object was just taken out (an undone insertion) answers no identifier; it
        // was selected all the same.
        if (RVSourceListItemProtocol *item = selectedItem()) {
            selected = item->identifier();
            hadSelection = true;
        }
        expanded = expandedIdentifiers();
    }
    // A section that was not shown before appears open.
    QSet<QString> shownBefore;
    for (const auto &node : top_)
        shownBefore.insert(node->item->identifier());
    for (const auto &node : top)
        if (!shownBefore.contains(node->item->identifier()))
            expanded.push_back(node->item->identifier());
    // The old nodes are destroyed by the assignment to top_, so it has to lie between the begin
    // and end calls, which make the view drop its old indexes.
    beginResetModel();
    top_ = std::move(top);
    signature_ = signature;
    endResetModel();
    // Cleared before the selection is restored; otherwise selectionChanged would ignore the
    // restored selection.
    rebuilding_ = false;
    if (!view_)
        return;
    setExpandedIdentifiers(expanded);
    // The first section is open after each rebuild, in keeping with itemCollapsed, which does not
    // let it close.
    if (!top_.empty())
        view_->expand(indexOfNode(top_.front().get()));
    // An empty identifier is not searched for, as it could match some other item that answers
    // none.
    if (selected.isEmpty() || !selectSourceListItem(selected)) {
        // The selected item is gone: the last row.
        QModelIndex last;
        // indexBelow visits only rows that are shown, so an item inside a closed folder is not
        // chosen. Section headings are passed over because they cannot be selected.
        for (QModelIndex index = this->index(0, 0); index.isValid(); index = view_->indexBelow(index))
            if (flags(index) & Qt::ItemIsSelectable)
                last = index;
        // Where nothing was selected before, nothing gets selected now.
        if (last.isValid() && hadSelection) {
            view_->selectionModel()->select(last, QItemSelectionModel::ClearAndSelect);
            // NoUpdate moves only the current row for the keyboard; the selection was already made
            // in the line before.
            view_->selectionModel()->setCurrentIndex(last, QItemSelectionModel::NoUpdate);
        }
    }
    // A model reset clears the selection without sending a signal, so the change is reported here
    // in any case. The callback may therefore run more than once for one rebuild.
    selectionChanged();
}

// ---- Rows ----

RVSourceListController::Node *RVSourceListController::nodeOf(const QModelIndex &index) const
{
    return index.isValid() ? static_cast<Node *>(index.internalPointer()) : nullptr;
}

// The null node gives the invalid index, which stands for the root in Qt's models.
QModelIndex RVSourceListController::indexOfNode(const Node *node) const
{
    return node ? createIndex(node->row, 0, const_cast<Node *>(node)) : QModelIndex();
}

RVSourceListItemProtocol *RVSourceListController::itemAtIndex(const QModelIndex &index) const
{
    Node *node = nodeOf(index);
    return node ? node->item.get() : nullptr;
}

// Searches depth first, a row before its children and those before its next sibling. If two items
// share an identifier, the first one in the order shown is found.
const RVSourceListController::Node *RVSourceListController::findNode(const std::vector<std::unique_ptr<Node>> &nodes,
                                                                     const QString &identifier) const
{
    for (const auto &node : nodes) {
        if (node->item->identifier() == identifier)
            return node.get();
        if (const Node *found = findNode(node->children, identifier))
            return found;
    }
    return nullptr;
}

QModelIndex RVSourceListController::indexOfItemWithIdentifier(const QString &identifier) const
{
    return indexOfNode(findNode(top_, identifier));
}

RVSourceListItemProtocol *RVSourceListController::itemWithIdentifier(const QString &identifier) const
{
    const Node *node = findNode(top_, identifier);
    return node ? node->item.get() : nullptr;
}

// The pointer is borrowed from the node. A caller that changes the item takes its own reference
// first, as a rebuild may release the node's.
RVSourceListItemProtocol *RVSourceListController::selectedItem() const
{
    if (!view_ || !view_->selectionModel())
        return nullptr;
    const QModelIndexList selected = view_->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? nullptr : itemAtIndex(selected.first());
}

// Answers false for an unknown identifier and for a section heading, and leaves the selection as
// it was.
bool RVSourceListController::selectSourceListItem(const QString &identifier)
{
    if (!view_)
        return false;
    const QModelIndex index = indexOfItemWithIdentifier(identifier);
    if (!index.isValid() || !(flags(index) & Qt::ItemIsSelectable))
        return false;
    // Opens the rows above, so that the selected one is really shown.
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
        view_->expand(up);
    view_->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
    view_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    return true;
}

void RVSourceListController::editItem(const QString &identifier)
{
    if (!view_ || !selectSourceListItem(identifier))
        return;
    // Looked up after selecting, since that can run the selection callback and an index does not
    // outlive a rebuild.
    const QModelIndex index = indexOfItemWithIdentifier(identifier);
    if (!(flags(index) & Qt::ItemIsEditable))
        return;
    view_->setFocus();
    view_->scrollTo(index);
    // The editor takes the focus as it opens, which is how the next lines find it.
    view_->edit(index);
    // The whole label selected, so that typing replaces it.
    if (auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget()))
        editor->selectAll();
}

void RVSourceListController::expandItem(const QString &identifier)
{
    if (view_)
        view_->expand(indexOfItemWithIdentifier(identifier));
}

// Does not look inside closed rows: an open folder within a closed one is not listed and comes
// back closed after a rebuild.
QStringList RVSourceListController::expandedIdentifiers() const
{
    QStringList expanded;
    if (!view_)
        return expanded;
    std::function<void(const std::vector<std::unique_ptr<Node>> &)> walk = [&](const auto &nodes) {
        for (const auto &node : nodes)
            if (!node->children.empty() && view_->isExpanded(indexOfNode(node.get()))) {
                expanded.push_back(node->item->identifier());
                walk(node->children);
            }
    };
    walk(top_);
    return expanded;
}

// Only opens rows and closes none, so it gives the noted state only when all rows are closed, as
// after a reset. An identifier takes effect only if the rows above it are listed too, which holds
// for a list from expandedIdentifiers.
void RVSourceListController::setExpandedIdentifiers(const QStringList &identifiers)
{
    if (!view_)
        return;
    // Outer rows first, so that the inner ones are shown when they open.
    std::function<void(const std::vector<std::unique_ptr<Node>> &)> walk = [&](const auto &nodes) {
        for (const auto &node : nodes)
            if (identifiers.contains(node->item->identifier())) {
                view_->expand(indexOfNode(node.get()));
                walk(node->children);
            }
    };
    walk(top_);
}

void RVSourceListController::deleteSelectedItem()
{
    RVSourceListItemProtocol *item = selectedItem();
    if (!item || !item->canRemoveSourceListItem()) {
        QApplication::beep();
        return;
    }
    // Removing the item can lead to a rebuild that releases the node's reference; this one keeps
    // the item alive until its own method has returned.
    kit::Ref<RVSourceListItemProtocol> keep(item);
    keep->removeSourceListItem(view_ ? view_->window() : nullptr);
}

// Moves the selection out of a row that closes over it, so that the selected row does not vanish
// from sight.
void RVSourceListController::itemCollapsed(const QModelIndex &index)
{
    if (!view_ || !index.isValid())
        return;
    // The first section does not collapse.
    if (!index.parent().isValid() && index.row() == 0) {
        view_->expand(index);
        return;
    }
    const QModelIndexList selected = view_->selectionModel()->selectedIndexes();
    if (selected.isEmpty())
        return;
    bool inside = false;
    // The walk starts at the parent of the selected row, so closing the selected row itself
    // changes nothing.
    for (QModelIndex up = selected.first().parent(); up.isValid(); up = up.parent())
        if (up == index)
            inside = true;
    if (!inside)
        return;
    QModelIndex target = index;
    // A folder takes over the selection itself. A section heading cannot, so the nearest
    // selectable row shown above it is used; if there is none, the selection stays.
    if (!(flags(target) & Qt::ItemIsSelectable))
        target = view_->indexAbove(index);
    while (target.isValid() && !(flags(target) & Qt::ItemIsSelectable))
        target = view_->indexAbove(target);
    if (target.isValid()) {
        view_->selectionModel()->select(target, QItemSelectionModel::ClearAndSelect);
        view_->selectionModel()->setCurrentIndex(target, QItemSelectionModel::NoUpdate);
    }
}

void RVSourceListController::selectionChanged()
{
    // During the exchange of the tree the nodes are in flux, so the callback has to wait; rebuild
    // reports the change at its end.
    if (rebuilding_)
        return;
    if (selectionDidChange_)
        selectionDidChange_();
}

// ---- The item model ----

QModelIndex RVSourceListController::index(int row, int column, const QModelIndex &parent) const
{
    // Bad columns and rows give an invalid index, here and below, which keeps the access to nodes
    // within its range.
    if (column != 0 || row < 0)
        return QModelIndex();
    const std::vector<std::unique_ptr<Node>> &nodes = parent.isValid() ? nodeOf(parent)->children : top_;
    if (row >= int(nodes.size()))
        return QModelIndex();
    return indexOfNode(nodes[std::size_t(row)].get());
}

// A top-level node has no parent node, so its parent is the invalid index, the root.
QModelIndex RVSourceListController::parent(const QModelIndex &child) const
{
    Node *node = nodeOf(child);
    return node ? indexOfNode(node->parent) : QModelIndex();
}

int RVSourceListController::rowCount(const QModelIndex &parent) const
{
    // By Qt's convention only the first column has children.
    if (parent.column() > 0)
        return 0;
    return int(parent.isValid() ? nodeOf(parent)->children.size() : top_.size());
}

int RVSourceListController::columnCount(const QModelIndex &) const { return 1; }

bool RVSourceListController::hasChildren(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return !top_.empty();
    // An empty folder answers false and so gets no arrow to open it, as does one where the tree
    // stops at its greatest depth.
    return nodeOf(parent)->expandable && !nodeOf(parent)->children.empty();
}

QVariant RVSourceListController::data(const QModelIndex &index, int role) const
{
    RVSourceListItemProtocol *item = itemAtIndex(index);
    if (!item)
        return QVariant();
    // An item without an image is a section heading. flags makes the same test, so the rows drawn
    // as headings are those that cannot be selected.
    const bool group = item->image().isEmpty();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return group ? item->label().toUpper() : item->label();
    case Qt::DecorationRole:
        return group ? QVariant() : QVariant(RVSourceListImage(item->image()));
    case Qt::FontRole:
        if (group) {
            QFont font = view_ ? view_->font() : QFont();
            font.setBold(true);
            font.setPixelSize(11);
            return font;
        }
        return QVariant();
    case Qt::ForegroundRole:
        return group ? QVariant(QColor(0x60, 0x6a, 0x78)) : QVariant();
    // A screen reader gets the label as it is written, without the capitals used for headings.
    case Qt::AccessibleTextRole:
        return item->label();
    case Qt::UserRole + 1:
        return item->identifier();
    default:
        return QVariant();
    }
}

// Accepts a new label only if it differs once trimmed: "  Tech " is stored as "Tech", while blank
// or unchanged text is refused and the item is not touched.
bool RVSourceListController::setData(const QModelIndex &index, const QVariant &value, int role)
{
    RVSourceListItemProtocol *item = itemAtIndex(index);
    if (role != Qt::EditRole || !item || !item->canSetLabel())
        return false;
    const QString text = value.toString().trimmed();
    if (text.isEmpty() || text == item->label())
        return false;
    kit::Ref<RVSourceListItemProtocol> keep(item);
    keep->setLabel(text);
    // The label is part of the signature, so the rebuild sees the change and the view shows the
    // new text after the reset.
    scheduleRebuild();
    return true;
}

Qt::ItemFlags RVSourceListController::flags(const QModelIndex &index) const
{
    RVSourceListItemProtocol *item = itemAtIndex(index);
    // The invalid index is the empty area and the top level. It must accept drops for the view to
    // offer them there; dropTarget then decides which item gets them.
    if (!item)
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsDropEnabled;
    // Headings can be neither selected nor dragged, but they do take drops.
    if (!item->image().isEmpty())
        flags |= Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    if (item->canSetLabel())
        flags |= Qt::ItemIsEditable;
    return flags;
}

QStringList RVSourceListController::mimeTypes() const
{
    QStringList types;
    for (const QString &type : {RVWatchListDataType, RVPortfolioDataType, RVInstrumentDataType, RVTransactionsDataType})
        types.push_back(RVSourceListPasteboard::mimeTypeForDataType(type));
    return types;
}

QMimeData *RVSourceListController::mimeData(const QModelIndexList &indexes) const
{
    // Single selection: a drag carries one item.
    KIT_ASSERT(indexes.size() <= 1);
    // For null the view starts no drag.
    if (indexes.size() != 1)
        return nullptr;
    RVSourceListItemProtocol *item = itemAtIndex(indexes.first());
    if (!item)
        return nullptr;
    auto data = std::make_unique<QMimeData>();
    // If the item declines to write itself, the unique pointer frees the data. Otherwise release
    // passes ownership to the caller, as Qt expects of mimeData.
    if (!item->writeAllRowsToPasteboard(*data))
        return nullptr;
    return data.release();
}

Qt::DropActions RVSourceListController::supportedDropActions() const { return Qt::CopyAction | Qt::MoveAction; }

Qt::DropActions RVSourceListController::supportedDragActions() const { return Qt::CopyAction | Qt::MoveAction; }

// Looks through a whole level before going deeper. Among siblings A, B and C, B gives C, and C
// gives null.
RVSourceListItemProtocol *RVSourceListController::nextItemAtSameLevel(const RVSourceListItemProtocol *item) const
{
    std::function<RVSourceListItemProtocol *(const std::vector<std::unique_ptr<Node>> &)> search =
        [&](const auto &nodes) -> RVSourceListItemProtocol * {
        for (std::size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i]->item.get() == item)
                return i + 1 < nodes.size() ? nodes[i + 1]->item.get() : nullptr;
        for (const auto &node : nodes)
            if (RVSourceListItemProtocol *found = search(node->children))
                return found;
        return nullptr;
    };
    return search(top_);
}

// Turns the view's drop position into the item that gets the drop. Row -1 means on the parent row
// itself.
RVSourceListItemProtocol *RVSourceListController::dropTarget(int row, const QModelIndex &parent) const
{
    RVSourceListItemProtocol *proposed = itemAtIndex(parent);
    if (row < 0)
        return proposed;
    const std::vector<std::unique_ptr<Node>> &candidates = parent.isValid() ? nodeOf(parent)->children : top_;
    // Between two rows: the row below.
    if (row < int(candidates.size()))
        return candidates[std::size_t(row)]->item.get();
    // Below the last child, the row beneath is the one after the parent. With two children under
    // P, row 2 gives the item that follows P. Below the last section there is no such item, and
    // the drop is refused.
    if (proposed)
        return nextItemAtSameLevel(proposed);
    return nullptr;
}

bool RVSourceListController::canDropMimeData(const QMimeData *data, Qt::DropAction, int row, int,
                                             const QModelIndex &parent) const
{
    // Finds the target in the same way as dropMimeData, so the item asked during the drag is the
    // one that gets the drop. The item decides by the data; the action proposed by the view is not
    // used.
    RVSourceListItemProtocol *target = data ? dropTarget(row, parent) : nullptr;
    return target && target->validateDrop(*data) != Qt::IgnoreAction;
}

bool RVSourceListController::dropMimeData(const QMimeData *data, Qt::DropAction, int row, int,
                                          const QModelIndex &parent)
{
    RVSourceListItemProtocol *target = data ? dropTarget(row, parent) : nullptr;
    if (!target)
        return false;
    // Accepting a drop may change the tree, so the target is held until the call is over.
    kit::Ref<RVSourceListItemProtocol> keep(target);
    const bool accepted = keep->acceptDrop(*data, view_ ? view_->window() : nullptr);
    if (accepted)
        scheduleRebuild();
    return accepted;
}

// ---- Outline delegate ----

bool RVSourceListController::outlineViewDisplayOutlineCellForItem(RVOutlineView &, const QModelIndex &item)
{
    // The first section gets no arrow, as itemCollapsed would open it again at once.
    return item.parent().isValid() || item.row() != 0;
}

QMenu *RVSourceListController::outlineViewMenuForEvent(RVOutlineView &view, QContextMenuEvent *event)
{
    const QModelIndex index = view.indexAt(event->pos());
    // A right click selects the row under it first, so that the menu and its commands concern that
    // row. On a heading or the empty area the selection stays, and the menu is that of the
    // selected item.
    if (index.isValid() && (flags(index) & Qt::ItemIsSelectable)) {
        view.selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
        view.selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    }
    RVSourceListItemProtocol *item = selectedItem();
    // menu_ owns the menu and frees the previous one here, so a returned menu is valid only until
    // the next call.
    menu_.reset(item ? item->contextMenu() : nullptr);
    // Items whose command nothing performs here show disabled, as in the main menu.
    if (menu_)
        kit::ActionRouter::shared().validateMenu(menu_.get(), &view);
    return menu_.get();
}

bool RVSourceListController::eventFilter(QObject *watched, QEvent *event)
{
    // The event's kind first: comparing with view_ casts, which is undefined for a view that is
    // being destroyed (it sends focus events from its destructor).
    if (event->type() == QEvent::KeyPress && watched == view_) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Both keys delete the item, and true keeps the view from handling them too. While a label
        // is being edited the keys go to its editor, so Backspace there removes text only.
        if (key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace) {
            deleteSelectedItem();
            return true;
        }
    }
    return QAbstractItemModel::eventFilter(watched, event);
}
