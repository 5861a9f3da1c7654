/*
 * Lets a table's rows be reordered by drag and drop or one place at a time. Both ways meet in
 * moveObjectsInArrangedObjectsFromIndexes, which turns the rows and a target gap into single
 * steps, plays these on a list of positions and has arrangeInOrder write the content once. Drops
 * arrive through an event filter on the table's viewport: it checks the source, works out the gap
 * and calls acceptDrop. Insertion indexes name gaps in the list as it was before the move, and the
 * selection is set after the rows have moved.
 */
#include "RVReorderableArrayController.h"

#include "kit/Class.h"
#include "kit/KeyValueCoding.h"
#include "kit/PropertyList.h"
#include "kit/Value.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QTableView>

#include <algorithm>

const QString RVReorderableArrayController::MovedRowType = QStringLiteral("MovedRowType");

// Goes from the last dragged row to the first, each landing just before the one placed earlier,
// which keeps their old order. Rows 0 and 3 of A B C D E moved to gap 2 give the steps 3 to 2 and
// 0 to 1, and the list B A D C E.
std::optional<std::vector<RVRowMove>> RVRowMovesToIndex(const kit::IndexSet &indexes, std::size_t insertionIndex,
                                                        std::size_t count)
{
    if (insertionIndex > count || (!indexes.isEmpty() && indexes.last() >= count))
        return std::nullopt;
    std::vector<RVRowMove> moves;
    std::size_t movedFromBelow = 0;
    const std::vector<std::size_t> dragged = indexes.toVector();
    for (auto it = dragged.rbegin(); it != dragged.rend(); ++it) {
        const std::size_t index = *it;
        std::size_t from;
        // Taking out a row above the gap shifts the gap up by one. All rows still to come lie
        // higher up, so from here on this branch is taken each time.
        if (insertionIndex > index) {
            from = index;
            --insertionIndex;
        } else {
            // Each row already lifted from below the gap has pushed the remaining ones down by
            // one. Rows 3 and 4 moved to gap 1 give 4 to 1, then again 4 to 1, as old row 3 now
            // stands at 4.
            from = index + movedFromBelow;
            ++movedFromBelow;
        }
        moves.push_back({from, insertionIndex});
    }
    return moves;
}

// Takes the drags and drops of the table's viewport for the controller.
class RVReorderableArrayController::DropTarget final : public QObject
{
public:
    // Holds a plain reference; the controller owns this object and so outlives it.
    explicit DropTarget(RVReorderableArrayController &controller) : controller_(controller) { }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    RVReorderableArrayController &controller_;
};

KIT_CLASS(RVReorderableArrayController, kit::ArrayController)
{
    cls.property("canMoveUp", &RVReorderableArrayController::canMoveUp)
        .property("canMoveDown", &RVReorderableArrayController::canMoveDown)
        .dependentKey("canMoveUp", {"selectionIndexes", "arrangedObjects"})
        .dependentKey("canMoveDown", {"selectionIndexes", "arrangedObjects"});
}

RVReorderableArrayController::RVReorderableArrayController() : dropTarget_(std::make_unique<DropTarget>(*this)) { }

RVReorderableArrayController::~RVReorderableArrayController()
{
    if (tableView_)
        tableView_->viewport()->removeEventFilter(dropTarget_.get());
}

void RVReorderableArrayController::setTableView(QTableView *tableView)
{
    if (tableView_ == tableView)
        return;
    // The one filter object serves whichever table is set, so the old table has to let go of it
    // first.
    if (tableView_)
        tableView_->viewport()->removeEventFilter(dropTarget_.get());
    tableView_ = tableView;
    if (tableView_) {
        tableView_->setDragEnabled(true);
        tableView_->setAcceptDrops(true);
        tableView_->setDropIndicatorShown(true);
        tableView_->viewport()->setAcceptDrops(true);
        tableView_->viewport()->installEventFilter(dropTarget_.get());
    }
}

// Nothing unless exactly one row is selected and that row exists in the arranged objects.
std::optional<std::size_t> RVReorderableArrayController::singleSelectedRow() const
{
    const kit::IndexSet &selection = selectionIndexes();
    if (selection.count() != 1 || selection.first() >= arrangedObjects().size())
        return std::nullopt;
    return selection.first();
}

bool RVReorderableArrayController::canMoveUp() const
{
    const auto row = singleSelectedRow();
    return row && *row > 0;
}

bool RVReorderableArrayController::canMoveDown() const
{
    const auto row = singleSelectedRow();
    // Adding to the row, not subtracting from the size, keeps the unsigned arithmetic from
    // wrapping.
    return row && *row + 1 < arrangedObjects().size();
}

bool RVReorderableArrayController::validateAction(const QString &action) const
{
    if (action == QLatin1String("moveUp:") || action == QLatin1String("moveUp"))
        return canMoveUp();
    if (action == QLatin1String("moveDown:") || action == QLatin1String("moveDown"))
        return canMoveDown();
    return true;
}

void RVReorderableArrayController::moveUp()
{
    if (!canMoveUp())
        return;
    const std::size_t row = *singleSelectedRow();
    moveObjectsInArrangedObjectsFromIndexes(kit::IndexSet(row), row - 1);
    setSelectionIndexes(kit::IndexSet(row - 1));
}

void RVReorderableArrayController::moveDown()
{
    if (!canMoveDown())
        return;
    const std::size_t row = *singleSelectedRow();
    // The gap at row + 1 is the one right below the row and would leave it in place. Row 1
    // therefore goes to gap 3 and ends up at 2, where the selection follows it.
    moveObjectsInArrangedObjectsFromIndexes(kit::IndexSet(row), row + 2);
    setSelectionIndexes(kit::IndexSet(row + 1));
}

bool RVReorderableArrayController::moveObjectsInArrangedObjectsFromIndexes(const kit::IndexSet &indexes,
                                                                           std::size_t insertionIndex)
{
    const std::size_t count = arrangedObjects().size();
    const auto moves = RVRowMovesToIndex(indexes, insertionIndex, count);
    if (!moves)
        return false;
    // Each step removes an object at its index and inserts it at the new one; the steps are played
    // on the positions first, so that the content is written once.
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i)
        order[i] = i;
    // Afterwards order[k] is the old row that now stands at k. Rows 0 and 3 moved to gap 2 of five
    // give 1, 0, 3, 2, 4.
    for (const RVRowMove &move : *moves) {
        const std::size_t taken = order[move.from];
        order.erase(order.begin() + static_cast<std::ptrdiff_t>(move.from));
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(move.to), taken);
    }
    arrangeInOrder(order);
    return true;
}

// Only the places held by arranged objects are refilled; hidden objects stay where they are. With
// content A x B C, x hidden and order 2, 0, 1, the places are 0, 2 and 3 and the result is C x A
// B.
void RVReorderableArrayController::arrangeInOrder(const std::vector<std::size_t> &order)
{
    const kit::Array arranged = arrangedObjects();
    kit::Array content = this->content();
    // The place of each arranged object in the content: the first place not taken yet that holds it.
    std::vector<std::size_t> slots;
    // Equal objects would otherwise all find the same first place; marking places as taken gives
    // each its own.
    std::vector<bool> taken(content.size(), false);
    for (const kit::Value &object : arranged) {
        for (std::size_t i = 0; i < content.size(); ++i) {
            if (!taken[i] && content[i] == object) {
                taken[i] = true;
                slots.push_back(i);
                break;
            }
        }
    }
    if (slots.size() != arranged.size())
        return; // the arrangement does not come from this content
    // The arranged objects may be sorted differently from the content, so their places are put in
    // ascending order before being filled from the top.
    std::sort(slots.begin(), slots.end());
    bool changed = false;
    for (std::size_t k = 0; k < slots.size(); ++k) {
        changed = changed || order[k] != k;
        content[slots[k]] = arranged[order[k]];
    }
    // Rows dropped back where they were cause no write to the model.
    if (!changed)
        return;
    if (contentObject()) {
        QString error;
        contentObject()->setValueForKeyPath(kit::Value(content), contentKeyPath(), &error);
    } else {
        setContent(content);
    }
}

// The form is a binary property list holding an array of the indexes as integers.
QByteArray RVReorderableArrayController::archivedIndexes(const kit::IndexSet &indexes)
{
    kit::Array list;
    for (std::size_t index : indexes.toVector())
        list.push_back(kit::Value(static_cast<unsigned long long>(index)));
    QByteArray bytes;
    kit::writePropertyList(kit::Value(list), kit::PropertyListFormat::Binary, &bytes);
    return bytes;
}

std::optional<kit::IndexSet> RVReorderableArrayController::unarchivedIndexes(const QByteArray &data)
{
    kit::Value value;
    if (!kit::readPropertyList(data, &value) || !value.isArray())
        return std::nullopt;
    kit::IndexSet indexes;
    for (const kit::Value &index : value.toArray()) {
        // One entry that is negative or no integer rejects the whole data. An empty array still
        // reads, as an empty set.
        if (!index.isInteger() || index.toInt64() < 0)
            return std::nullopt;
        indexes.add(static_cast<std::size_t>(index.toInt64()));
    }
    return indexes;
}

// The new object has no parent; the caller must delete it or pass it on, for instance to a QDrag,
// which takes ownership.
QMimeData *RVReorderableArrayController::mimeDataForRows(const kit::IndexSet &indexes) const
{
    auto *data = new QMimeData;
    data->setData(MovedRowType, archivedIndexes(indexes));
    return data;
}

bool RVReorderableArrayController::validateDrop(const QObject *source, const QMimeData *data) const
{
    if (!tableView_ || !data || !data->hasFormat(MovedRowType))
        return false;
    // A drag may name the table or its viewport as its source. One from another application has a
    // null source and matches neither.
    return source == tableView_.data() || source == tableView_->viewport();
}

// Does not look at where the drag came from; the event filter asks validateDrop first.
bool RVReorderableArrayController::acceptDrop(const QMimeData *data, std::size_t row)
{
    if (!data || !data->hasFormat(MovedRowType))
        return false;
    const auto indexes = unarchivedIndexes(data->data(MovedRowType));
    if (!indexes || indexes->isEmpty())
        return false;
    if (!moveObjectsInArrangedObjectsFromIndexes(*indexes, row))
        return false;
    // Each dragged row from above the gap moves the landing place up by one. Rows 0 and 3 dropped
    // at gap 2 have one such row, so the selection starts at 1 and covers rows 1 and 2.
    std::size_t below = 0;
    for (std::size_t index : indexes->toVector())
        below += index < row ? 1 : 0;
    setSelectionIndexes(kit::IndexSet::range(row - below, indexes->count()));
    return true;
}

bool RVReorderableArrayController::DropTarget::eventFilter(QObject *watched, QEvent *event)
{
    // Only drag events look at the table: the viewport also sends events while the table around it
    // is being destroyed, and the table must not be touched then.
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
        return QObject::eventFilter(watched, event);
    QTableView *tableView_ = controller_.tableView();
    if (!tableView_ || watched != tableView_->viewport())
        return QObject::eventFilter(watched, event);
    switch (type) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // The cast holds for both cases, as QDragEnterEvent derives from QDragMoveEvent.
        auto *drag = static_cast<QDragMoveEvent *>(event);
        if (controller_.validateDrop(drag->source(), drag->mimeData())) {
            drag->setDropAction(Qt::MoveAction);
            drag->accept();
        } else {
            drag->ignore();
        }
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        if (!controller_.validateDrop(drop->source(), drop->mimeData())) {
            drop->ignore();
            return true;
        }
        // Between rows, above the row under the pointer; below the last row past the end.
        const QPoint position = drop->position().toPoint();
        // With rows 20 high and row 2 at y 40, a drop at y 45 goes to gap 2 and one at y 55 to gap
        // 3. Below the last row rowAt gives -1, which becomes the row count.
        int row = tableView_->rowAt(position.y());
        if (row < 0)
            row = int(controller_.arrangedObjects().size());
        else if (position.y() > tableView_->rowViewportPosition(row) + tableView_->rowHeight(row) / 2)
            ++row;
        if (controller_.acceptDrop(drop->mimeData(), std::size_t(row))) {
            // The rows are moved already; a move answer would make the dragging view remove them.
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
        } else {
            // Reached when the data does not read, is empty or names rows that no longer exist.
            drop->ignore();
        }
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}
