/*
 * Presents an array of objects, or an array controller's arranged objects, to Qt views as a flat
 * list or a tree. reload builds a fresh root with one slot per row; nodes are filled in as views
 * ask for them, and each node holds the observations that turn object changes into model signals.
 * When the controller only reorders its rows, permuteRows moves the nodes instead of resetting.
 * Selection runs both ways between controller and view, with syncingSelection_ stopping echoes and
 * arrangementPending_ holding it back until the rows match the controller.
 */
#include "ObjectItemModel.h"

#include "ValueVariant.h"

#include "kit/ArrayController.h"
#include "kit/Formatter.h"
#include "kit/ui/TextLayout.h"

#include <QBrush>
#include "kit/KeyValueCoding.h"

#include <QItemSelectionModel>

#include <cstdint>
#include <limits>

namespace kit {

// One row of the model. Its address is the internal pointer of the model indexes, so it must stay
// put while an index to it is in use; the parent's unique_ptr owns it, and moving that pointer
// leaves the address unchanged. The observations capture the raw node and are stored in it, so
// they go with it.
struct ObjectItemModel::Node
{
    Value object;
    // Top-level rows point at root_, not at null; only the root has no parent.
    Node *parent = nullptr;
    int row = 0;
    bool loaded = false;
    // The cells follow their key paths from the first time one of them is read (shown).
    bool watchingColumns = false;
    // Under the root, an entry may be null until rowNode fills it; deeper entries are made by
    // loadChildren and are not null.
    std::vector<std::unique_ptr<Node>> children;
    std::vector<Observation> observations;
};

ObjectItemModel::ObjectItemModel(QObject *parent) : QAbstractItemModel(parent), root_(std::make_unique<Node>())
{
    // The root has no object to read children from, so it counts as loaded and loadChildren leaves
    // it alone.
    root_->loaded = true;
}

ObjectItemModel::~ObjectItemModel() = default;

void ObjectItemModel::setColumns(std::vector<Column> columns)
{
    beginResetModel();
    columns_ = std::move(columns);
    endResetModel();
    // Nodes made earlier observe the old columns' key paths by column number; reload throws them
    // away so that new ones follow the new columns.
    reload();
}

void ObjectItemModel::setArrayController(ArrayController *controller)
{
    // The old controller's observations go first, and a pending flag it left behind is cleared;
    // otherwise selectionFromController would stay blocked under the new controller.
    arrangedObservation_.invalidate();
    selectionObservation_.invalidate();
    arrangementPending_ = false;
    controller_ = controller;
    if (controller) {
        // The selection is announced inside the arrangement's change, while the rows are still the
        // old ones: it is shown once the rows follow.
        arrangedObservation_ = controller->observe(u"arrangedObjects", ObservingPrior, [this](const Change &change) {
            if (change.isPrior) {
                // From here until the matching change arrives, selectionFromController does
                // nothing, since the indexes may already refer to the new order.
                arrangementPending_ = true;
                return;
            }
            arrangementPending_ = false;
            if (!permuteRows())
                reload();
        });
        selectionObservation_ = controller->observe(u"selectionIndexes", ObservingNew,
                                                    [this](const Change &) { selectionFromController(); });
    }
    reload();
}

// Tries to follow a pure reordering without a model reset. True means rows, nodes and selection
// are up to date; false means the caller has to reload. Each false return comes before the first
// change to rows_ or the nodes, so giving up halfway leaves the model as it was.
bool ObjectItemModel::permuteRows()
{
    if (!controller_)
        return false;
    const Array &rows = controller_->arrangedObjects();
    std::vector<std::unique_ptr<Node>> &nodes = root_->children;
    const std::size_t n = nodes.size();
    if (rows.size() != n || n < 2)
        return false;
    // The row each object had, found through a table of the objects' addresses (open addressing;
    // rows that are not objects, or an object in two rows, are left to a reload).
    std::size_t capacity = 4;
    // bits stays the base-two logarithm of capacity. For n = 5 the loop goes from 4 to 8 to 16 and
    // from 2 to 3 to 4 bits. At least twice as many slots as rows means a probe always meets a
    // free one and ends.
    int bits = 2;
    for (; capacity < 2 * n; ++bits)
        capacity *= 2;
    constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();
    // Keeps row numbers distinct from the marker after the cast to 32 bits.
    if (n >= kEmpty)
        return false;
    std::vector<const Object *> keys(capacity, nullptr);
    std::vector<std::uint32_t> oldRows(capacity, kEmpty);
    // Gives the slot that holds the object, or the free slot where it belongs. Keeping the top
    // bits yields a number below capacity: 4 bits give 0 to 15.
    const auto slotOf = [&](const Object *object) {
        // The high bits of the address times the golden ratio.
        std::size_t slot = std::size_t(
            (std::uint64_t(reinterpret_cast<std::uintptr_t>(object)) * 0x9E3779B97F4A7C15ull) >> (64 - bits));
        // Linear probing with wrap-around: in a table of 16, slot 15 is followed by 16 & 15 = 0.
        while (keys[slot] && keys[slot] != object)
            slot = (slot + 1) & (capacity - 1);
        return slot;
    };
    const Array &oldObjects = rows_.toArray();
    bool moved = false;
    for (std::size_t i = 0; i < n; ++i) {
        const Object *object = oldObjects[i].toObject();
        if (!object)
            return false;
        const std::size_t slot = slotOf(object);
        if (keys[slot])
            return false;
        keys[slot] = object;
        oldRows[slot] = static_cast<std::uint32_t>(i);
        moved = moved || rows[i].toObject() != object;
    }
    // The same objects stand in the same places, so the nodes already fit. The selection is still
    // shown again, because it may have been held back during the change.
    if (!moved) {
        rows_ = controller_->arrangedObjectsValue();
        selectionFromController();
        return true;
    }
    // from[new row] is the old row: going from A, B, C to C, A, B gives 2, 0, 1.
    std::vector<std::uint32_t> from(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Object *object = rows[i].toObject();
        if (!object)
            return false;
        const std::size_t slot = slotOf(object);
        if (!keys[slot] || oldRows[slot] == kEmpty)
            return false; // a new object, or one taken twice
        from[i] = oldRows[slot];
        // Marking the old row as used makes a second appearance of the object fail the test above.
        // With equal sizes and distinct old objects, passing for all n rows proves a permutation.
        oldRows[slot] = kEmpty;
    }

    // The same rows in another order: the nodes move (keeping what their rows follow), the indexes
    // kept by the views go with their rows. The view's selection and current row are set again from
    // the controller's, as after a reload (the view then scrolls to the first selected row), so they
    // are dropped first rather than carried row by row.
    syncingSelection_ = true;
    // Clearing emits selectionChanged; with the flag set, selectionFromView ignores it and the
    // controller keeps its selection.
    if (selectionModel_)
        selectionModel_->clear();
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<std::unique_ptr<Node>> reordered(n);
    // A slot that was never filled moves as null and needs no row number; rowNode will later make
    // it from the new rows_.
    for (std::size_t i = 0; i < n; ++i) {
        reordered[i] = std::move(nodes[from[i]]);
        if (reordered[i])
            reordered[i]->row = static_cast<int>(i);
    }
    nodes.swap(reordered);
    // Must be replaced before a view asks for a row, because rowNode takes the object of an
    // unfilled slot from rows_.
    rows_ = controller_->arrangedObjectsValue();
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex &index : before) {
        // The old index still leads to its node, which now carries the new row. Only top-level
        // indexes change; those deeper in a tree keep their row within their parent.
        Node *node = nodeFor(index);
        after.push_back(node->parent == root_.get() ? createIndex(node->row, index.column(), node) : index);
    }
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    // Released before the call below, which returns at once while the flag is set.
    syncingSelection_ = false;
    selectionFromController();
    return true;
}

void ObjectItemModel::setObjects(const Array &objects)
{
    // The controller has to go first, since reload prefers its rows to objects_.
    setArrayController(nullptr);
    objects_ = objects;
    reload();
}

void ObjectItemModel::setChildrenKeyPath(const QString &keyPath)
{
    childrenKeyPath_ = keyPath;
    // Existing nodes observe the old path and may hold children read through it, so they are all
    // rebuilt. An empty path makes the model a flat list.
    reload();
}

void ObjectItemModel::reload()
{
    beginResetModel();
    // Dropping the old root destroys its nodes and their observations, so indexes made before the
    // reset must not be used after it.
    root_ = std::make_unique<Node>();
    rows_ = controller_ ? controller_->arrangedObjectsValue() : Value(objects_);
    const Array &rows = rows_.toArray();
    // A flat list makes each row's node when it is first asked for; a tree watches each row's children
    // from the start.
    root_->children.resize(rows.size());
    if (!childrenKeyPath_.isEmpty())
        for (std::size_t i = 0; i < rows.size(); ++i)
            watch(rowNode(i));
    root_->loaded = true;
    endResetModel();
    // A reset empties the selection of the attached selection model, so the controller's selection
    // is put back once the new rows are in place.
    selectionFromController();
}

// Fills the slot on first use and returns the same node afterwards. The row must be below the
// root's child count, as nothing checks it here. Being const, it can serve index and
// indexForObject.
ObjectItemModel::Node *ObjectItemModel::rowNode(std::size_t row) const
{
    std::unique_ptr<Node> &node = root_->children[row];
    if (!node) {
        node = std::make_unique<Node>();
        node->object = rows_.toArray()[row];
        node->parent = root_.get();
        node->row = static_cast<int>(row);
    }
    return node.get();
}

// Follows the node's children key path, when there is one. A row whose value is not an object is
// left unwatched. The const_cast is needed because lazy loading starts from const methods, while
// the callback has to emit model signals.
void ObjectItemModel::watch(Node *node) const
{
    Object *object = node->object.toObject();
    if (!object)
        return;
    auto *self = const_cast<ObjectItemModel *>(this);
    if (!childrenKeyPath_.isEmpty())
        node->observations.push_back(object->observe(childrenKeyPath_, ObservingNew, [self, node](const Change &) {
            // Children changed: load them again on the next look.
            if (!node->loaded)
                return;
            // Children hang under column 0, the only column for which rowCount reports any.
            const QModelIndex index = self->createIndex(node->row, 0, node);
            const int count = static_cast<int>(node->children.size());
            if (count > 0) {
                self->beginRemoveRows(index, 0, count - 1);
                node->children.clear();
                self->endRemoveRows();
            }
            // Cleared only after endRemoveRows: a view asking for the row count during the removal
            // then gets zero instead of starting a load in the middle of it.
            node->loaded = false;
            self->loadChildren(node);
            if (!node->children.empty()) {
                // loadChildren already made the nodes; announce them.
                auto children = std::move(node->children);
                // While the new nodes are set aside, the row count is still zero, as views expect
                // before an insertion. Three children are announced as rows 0 to 2.
                self->beginInsertRows(index, 0, static_cast<int>(children.size()) - 1);
                node->children = std::move(children);
                self->endInsertRows();
            }
        }));
}

// Starts one observation per column, at most once per node. data calls it, so rows that no view
// has read cost no column observations. The flag is set before the object test, so rows without an
// object are not tried again.
void ObjectItemModel::watchColumns(Node *node) const
{
    if (node->watchingColumns)
        return;
    node->watchingColumns = true;
    Object *object = node->object.toObject();
    if (!object)
        return;
    auto *self = const_cast<ObjectItemModel *>(this);
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        node->observations.push_back(
            object->observe(columns_[c].keyPath, ObservingNew, [self, node, c](const Change &) {
                // A top-level row has an invalid parent index; the root itself must never be
                // handed out as one.
                const QModelIndex parent = node->parent == self->root_.get()
                    ? QModelIndex()
                    : self->createIndex(node->parent->row, 0, node->parent);
                const QModelIndex cell = self->index(node->row, static_cast<int>(c), parent);
                Q_EMIT self->dataChanged(cell, cell);
            }));
    }
}

// Reads the children once and makes a watched node for each, without emitting signals: callers
// either ask before the view knows the count or announce the rows themselves, as the callback in
// watch does.
void ObjectItemModel::loadChildren(Node *node) const
{
    if (node->loaded)
        return;
    node->loaded = true;
    if (childrenKeyPath_.isEmpty())
        return;
    const Value children = valueForKeyPath(node->object, childrenKeyPath_);
    // A to-many value may be a set or an array; a set's rows follow the order of its values.
    const Array &items = children.isSet() ? children.toSet().values() : children.toArray();
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto child = std::make_unique<Node>();
        child->object = items[i];
        child->parent = node;
        child->row = static_cast<int>(i);
        Node *raw = child.get();
        node->children.push_back(std::move(child));
        watch(raw);
    }
}

// An invalid index stands for the root, which lets index and rowCount treat top-level and nested
// rows alike.
ObjectItemModel::Node *ObjectItemModel::nodeFor(const QModelIndex &index) const
{
    return index.isValid() ? static_cast<Node *>(index.internalPointer()) : root_.get();
}

Value ObjectItemModel::objectForIndex(const QModelIndex &index) const
{
    return index.isValid() ? nodeFor(index)->object : Value();
}

// Searches the top-level rows only and returns the first equal one in column 0, making a node just
// for the match.
QModelIndex ObjectItemModel::indexForObject(const Value &object) const
{
    const Array &rows = rows_.toArray();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i] == object)
            return createIndex(static_cast<int>(i), 0, rowNode(i));
    return QModelIndex();
}

QModelIndex ObjectItemModel::index(int row, int column, const QModelIndex &parent) const
{
    if (row < 0 || column < 0 || column >= static_cast<int>(columns_.size()))
        return QModelIndex();
    Node *p = nodeFor(parent);
    loadChildren(p);
    if (row >= static_cast<int>(p->children.size()))
        return QModelIndex();
    // Root slots may still be empty and go through rowNode; nested nodes exist as soon as
    // loadChildren has run.
    if (p == root_.get())
        return createIndex(row, column, rowNode(static_cast<std::size_t>(row)));
    return createIndex(row, column, p->children[static_cast<std::size_t>(row)].get());
}

QModelIndex ObjectItemModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return QModelIndex();
    Node *node = nodeFor(child);
    Node *p = node->parent;
    if (!p || p == root_.get())
        return QModelIndex();
    return createIndex(p->row, 0, p);
}

int ObjectItemModel::rowCount(const QModelIndex &parent) const
{
    // Answers for rows of a flat list without touching their nodes. For the root, the count below
    // includes slots not yet filled.
    if (parent.isValid() && (parent.column() != 0 || childrenKeyPath_.isEmpty()))
        return 0;
    Node *p = nodeFor(parent);
    loadChildren(p);
    return static_cast<int>(p->children.size());
}

int ObjectItemModel::columnCount(const QModelIndex &) const { return static_cast<int>(columns_.size()); }

// Formats the value with default attributes and compares the colour of the first character with
// the default one. Null, markers and empty text have no colour of their own.
std::optional<QColor> textColorForObjectValue(const Formatter &formatter, const Value &value)
{
    if (value.isNull() || isMarker(value))
        return std::nullopt;
    const TextAttributes plain;
    const std::optional<AttributedString> text = formatter.attributedStringForObjectValue(value, plain);
    if (!text || text->runs().isEmpty())
        return std::nullopt;
    const QColor color = text->attributesAt(0).color();
    if (color == plain.color())
        return std::nullopt;
    return color;
}

QVariant ObjectItemModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    Node *node = nodeFor(index);
    // Answered before watchColumns, so fetching a row's object does not start observing its cells.
    if (role == ObjectRole)
        return QVariant::fromValue(node->object);
    watchColumns(node);
    const Column &column = columns_[static_cast<std::size_t>(index.column())];
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(column.alignment);
    if (role == Qt::ForegroundRole) {
        // The colour the column's formatter gives the value (negative amounts in red); none when
        // it keeps the default.
        if (!column.formatter)
            return QVariant();
        const std::optional<QColor> color =
            textColorForObjectValue(*column.formatter, valueForKeyPath(node->object, column.keyPath));
        return color ? QVariant(QBrush(*color)) : QVariant();
    }
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return QVariant();
    const Value value = valueForKeyPath(node->object, column.keyPath);
    if (isMarker(value))
        return QVariant();
    // Editing starts from the formatter's editing string, or else from the raw value. Unlike for
    // display, a null value still reaches the formatter here.
    if (role == Qt::EditRole) {
        if (column.formatter)
            if (std::optional<QString> s = column.formatter->editingStringForObjectValue(value))
                return *s;
        return toVariant(value);
    }
    if (value.isNull())
        return QVariant();
    if (column.formatter)
        if (std::optional<QString> s = column.formatter->stringForObjectValue(value))
            return *s;
    // A date stays a typed variant, so the view's delegate can format it; other values are shown
    // as text.
    if (value.isString() || value.isNumber() || value.isDate())
        return value.isDate() ? toVariant(value) : QVariant(value.toString());
    return value.toString();
}

// Converts the typed value, writes it to the object through the column's key path and reports
// whether that worked. Text the formatter rejects leaves the object untouched, and its message is
// not passed on.
bool ObjectItemModel::setData(const QModelIndex &index, const QVariant &variant, int role)
{
    if (!index.isValid() || role != Qt::EditRole)
        return false;
    const Column &column = columns_[static_cast<std::size_t>(index.column())];
    if (!column.editable)
        return false;
    // Setting the value may reload the model (an observer of the object resets the controller's
    // content): the node and the index are then gone. Keep the object and a persistent index.
    const Value object = nodeFor(index)->object;
    const QPersistentModelIndex changed(index);
    Value value = fromVariant(variant);
    if (column.formatter && value.isString()) {
        // Emptied text means null and is not offered to the formatter.
        if (value.toString().isEmpty()) {
            value = Value();
        } else {
            Value parsed;
            QString message;
            if (!column.formatter->getObjectValue(&parsed, value.toString(), &message))
                return false;
            value = parsed;
        }
    } else if (value.isString()) {
        // Without a formatter, text typed over a number is read as an exact decimal.
        const Value current = valueForKeyPath(object, column.keyPath);
        // For example, " 12.50 " is trimmed and stored as the decimal 12.50, while text that gives
        // no number is refused. Booleans are excluded, so text over one is stored as it is.
        if (current.isNumber() && !current.isBool()) {
            const Decimal number(value.toString().trimmed());
            if (number.isNaN())
                return false;
            value = Value(number);
        }
    }
    // A copy, because `column` refers into columns_, which an observer may replace while the value
    // is being set.
    const QString keyPath = column.keyPath;
    if (!setValueForKeyPath(object, value, keyPath))
        return false;
    // After a reset the views have read everything again.
    if (changed.isValid())
        Q_EMIT dataChanged(changed, changed);
    return true;
}

QVariant ObjectItemModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(columns_.size()))
        return QVariant();
    if (role == Qt::DisplayRole)
        return columns_[static_cast<std::size_t>(section)].title;
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(columns_[static_cast<std::size_t>(section)].alignment);
    return QVariant();
}

bool ObjectItemModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant &value, int role)
{
    if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(columns_.size()) ||
        (role != Qt::EditRole && role != Qt::DisplayRole))
        return false;
    // Both accepted roles write the one title, which headerData returns for display.
    columns_[static_cast<std::size_t>(section)].title = value.toString();
    Q_EMIT headerDataChanged(orientation, section, section);
    return true;
}

Qt::ItemFlags ObjectItemModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (columns_[static_cast<std::size_t>(index.column())].editable)
        f |= Qt::ItemIsEditable;
    // Lets views skip asking for children in a flat list.
    if (childrenKeyPath_.isEmpty())
        f |= Qt::ItemNeverHasChildren;
    return f;
}

void ObjectItemModel::bindSelection(QItemSelectionModel *selectionModel)
{
    // Without this, the previous selection model would go on driving selectionFromView.
    if (selectionModel_)
        disconnect(selectionModel_, nullptr, this, nullptr);
    selectionModel_ = selectionModel;
    if (selectionModel)
        connect(selectionModel, &QItemSelectionModel::selectionChanged, this, [this] { selectionFromView(); });
    // On binding, the controller's selection wins over whatever the view had selected.
    selectionFromController();
}

// Copies the controller's selection to the view. It waits while the rows are out of date, and
// without columns there is no cell to select.
void ObjectItemModel::selectionFromController()
{
    if (!selectionModel_ || !controller_ || syncingSelection_ || arrangementPending_ || columns_.empty())
        return;
    syncingSelection_ = true;
    QItemSelection selection;
    const int lastColumn = static_cast<int>(columns_.size()) - 1;
    // r.end() is one past the last index. A range from 2 with end 10 over 6 rows is cut to rows 2
    // to 5, and one starting at 6 or later is skipped.
    for (const IndexSet::Range &r : controller_->selectionIndexes().ranges())
        if (r.first < root_->children.size())
            selection.select(index(static_cast<int>(r.first), 0),
                             index(static_cast<int>(std::min(r.end(), root_->children.size()) - 1), lastColumn));
    selectionModel_->select(selection, QItemSelectionModel::ClearAndSelect);
    // NoUpdate moves the current cell without altering the selection just made.
    if (!selection.isEmpty())
        selectionModel_->setCurrentIndex(selection.first().topLeft(), QItemSelectionModel::NoUpdate);
    syncingSelection_ = false;
}

// Copies the view's selected top-level rows to the controller; nested tree rows have no index
// there and are left out.
void ObjectItemModel::selectionFromView()
{
    if (!selectionModel_ || !controller_ || syncingSelection_)
        return;
    syncingSelection_ = true;
    IndexSet indexes;
    for (const QModelIndex &row : selectionModel_->selectedRows())
        if (!row.parent().isValid())
            indexes.add(static_cast<std::size_t>(row.row()));
    // The controller announces this change to selectionFromController, which the flag keeps from
    // selecting again in the middle of the view's own update.
    controller_->setSelectionIndexes(indexes);
    syncingSelection_ = false;
    // The controller may refuse an empty selection: show what it kept.
    if (!(controller_->selectionIndexes() == indexes))
        selectionFromController();
}

} // namespace kit
