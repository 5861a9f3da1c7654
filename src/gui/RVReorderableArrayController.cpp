#include "RVReorderableArrayController.h"

#include "kit/PropertyList.h"
#include "kit/Value.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QTableView>

const QString RVReorderableArrayController::MovedRowType = QStringLiteral("MovedRowType");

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
        if (insertionIndex > index) {
            from = index;
            --insertionIndex;
        } else {
            from = index + movedFromBelow;
            ++movedFromBelow;
        }
        moves.push_back({from, insertionIndex});
    }
    return moves;
}

RVReorderableArrayController::RVReorderableArrayController(RVArrangedRows *rows, QObject *parent)
    : QObject(parent), rows_(rows)
{
}

void RVReorderableArrayController::setRows(RVArrangedRows *rows)
{
    rows_ = rows;
    Q_EMIT canMoveUpChanged();
    Q_EMIT canMoveDownChanged();
}

void RVReorderableArrayController::setTableView(QTableView *tableView)
{
    if (tableView_ == tableView)
        return;
    if (tableView_)
        tableView_->viewport()->removeEventFilter(this);
    tableView_ = tableView;
    if (tableView_) {
        tableView_->setDragEnabled(true);
        tableView_->setAcceptDrops(true);
        tableView_->setDropIndicatorShown(true);
        tableView_->viewport()->setAcceptDrops(true);
        tableView_->viewport()->installEventFilter(this);
    }
}

std::optional<std::size_t> RVReorderableArrayController::singleSelectedRow() const
{
    if (!rows_)
        return std::nullopt;
    const kit::IndexSet selection = rows_->selectionIndexes();
    if (selection.count() != 1 || selection.first() >= rows_->arrangedObjectCount())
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
    return row && *row + 1 < rows_->arrangedObjectCount();
}

void RVReorderableArrayController::moveUp()
{
    if (!canMoveUp())
        return;
    const std::size_t row = *singleSelectedRow();
    rows_->moveArrangedObject(row, row - 1);
    setSelectionIndexes(kit::IndexSet(row - 1));
}

void RVReorderableArrayController::moveDown()
{
    if (!canMoveDown())
        return;
    const std::size_t row = *singleSelectedRow();
    rows_->moveArrangedObject(row, row + 1);
    setSelectionIndexes(kit::IndexSet(row + 1));
}

void RVReorderableArrayController::setSelectionIndexes(const kit::IndexSet &indexes)
{
    if (!rows_)
        return;
    rows_->setSelectionIndexes(indexes);
    Q_EMIT canMoveUpChanged();
    Q_EMIT canMoveDownChanged();
}

bool RVReorderableArrayController::moveObjectsInArrangedObjectsFromIndexes(const kit::IndexSet &indexes,
                                                                            std::size_t insertionIndex)
{
    if (!rows_)
        return false;
    const auto moves = RVRowMovesToIndex(indexes, insertionIndex, rows_->arrangedObjectCount());
    if (!moves)
        return false;
    for (const RVRowMove &move : *moves)
        rows_->moveArrangedObject(move.from, move.to);
    return true;
}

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
        if (!index.isInteger() || index.toInt64() < 0)
            return std::nullopt;
        indexes.add(static_cast<std::size_t>(index.toInt64()));
    }
    return indexes;
}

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
    return source == tableView_.data() || source == tableView_->viewport();
}

bool RVReorderableArrayController::acceptDrop(const QMimeData *data, std::size_t row)
{
    if (!rows_ || !data || !data->hasFormat(MovedRowType))
        return false;
    const auto indexes = unarchivedIndexes(data->data(MovedRowType));
    if (!indexes || indexes->isEmpty())
        return false;
    if (!moveObjectsInArrangedObjectsFromIndexes(*indexes, row))
        return false;
    std::size_t below = 0;
    for (std::size_t index : indexes->toVector())
        below += index < row ? 1 : 0;
    setSelectionIndexes(kit::IndexSet::range(row - below, indexes->count()));
    return true;
}

bool RVReorderableArrayController::eventFilter(QObject *watched, QEvent *event)
{
    if (!tableView_ || watched != tableView_->viewport())
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto *drag = static_cast<QDragMoveEvent *>(event);
        if (validateDrop(drag->source(), drag->mimeData())) {
            drag->setDropAction(Qt::MoveAction);
            drag->accept();
        } else {
            drag->ignore();
        }
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        if (!validateDrop(drop->source(), drop->mimeData())) {
            drop->ignore();
            return true;
        }
        // Between rows, above the row under the pointer; below the last row past the end.
        const QPoint position = drop->position().toPoint();
        int row = tableView_->rowAt(position.y());
        if (row < 0)
            row = rows_ ? int(rows_->arrangedObjectCount()) : 0;
        else if (position.y() > tableView_->rowViewportPosition(row) + tableView_->rowHeight(row) / 2)
            ++row;
        if (acceptDrop(drop->mimeData(), std::size_t(row))) {
            // The rows are moved already; a move answer would make the dragging view remove them.
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
        } else {
            drop->ignore();
        }
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}
