#pragma once

// An array controller whose table lets the user reorder the rows: by dragging them within the table
// (pasteboard type "MovedRowType", refused from any other source) or with Move Up and Move Down,
// which move the single selected row by one place. "canMoveUp" and "canMoveDown" are observable and
// change with the selection, so buttons and menu items bound to them follow it.
//
// A move changes the order of the arranged objects and writes the content through the controller
// (to the bound key path when the content is bound), so the model sees the new order. Objects the
// filter hides keep their places in the content.

#include "kit/IndexSet.h"
#include "kit/ArrayController.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

class QMimeData;
class QTableView;

// One step of a row move: take the object at `from`, insert it at `to`.
struct RVRowMove
{
    std::size_t from = 0;
    std::size_t to = 0;
    friend bool operator==(const RVRowMove &, const RVRowMove &) = default;
};

// The steps that move the rows at `indexes` of a list of `count` rows together, in their old order,
// into the gap just above row `insertionIndex` (`count` is the gap below the last row). Nothing when
// an index or the insertion index lies outside the list.
std::optional<std::vector<RVRowMove>> RVRowMovesToIndex(const kit::IndexSet &indexes, std::size_t insertionIndex,
                                                        std::size_t count);

class RVReorderableArrayController : public kit::ArrayController
{
    KIT_OBJECT(RVReorderableArrayController)

public:
    static const QString MovedRowType; // "MovedRowType"

    RVReorderableArrayController();
    ~RVReorderableArrayController() override;

    // The table showing the arranged objects; it is registered for drops of "MovedRowType".
    QTableView *tableView() const { return tableView_; }
    void setTableView(QTableView *tableView);

    bool canMoveUp() const;
    bool canMoveDown() const;
    void moveUp();
    void moveDown();
    // Whether a menu item or button of the action may be used: moveUp and moveDown by canMoveUp and
    // canMoveDown, every other action as the array controller decides (yes).
    bool validateAction(const QString &action) const;

    // False, changing nothing, when the indexes or the insertion index are out of bounds.
    bool moveObjectsInArrangedObjectsFromIndexes(const kit::IndexSet &indexes, std::size_t insertionIndex);

    // The drag data of rows: the index set under "MovedRowType".
    QMimeData *mimeDataForRows(const kit::IndexSet &indexes) const;
    // Whether a drag from `source` may drop here (only this controller's own table).
    bool validateDrop(const QObject *source, const QMimeData *data) const;
    // Moves the dragged rows to the gap above row `row` and selects them where they landed. False
    // for data that is not ours, does not read, or names rows out of bounds.
    bool acceptDrop(const QMimeData *data, std::size_t row);

    // The pasteboard form of an index set, and back (nothing for data that does not read).
    static QByteArray archivedIndexes(const kit::IndexSet &indexes);
    static std::optional<kit::IndexSet> unarchivedIndexes(const QByteArray &data);

private:
    class DropTarget;

    std::optional<std::size_t> singleSelectedRow() const;
    // Writes the arranged objects in the new order (a permutation of the arranged indexes).
    void arrangeInOrder(const std::vector<std::size_t> &order);

    QPointer<QTableView> tableView_;
    std::unique_ptr<DropTarget> dropTarget_;
};
