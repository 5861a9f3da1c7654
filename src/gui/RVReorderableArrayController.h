#pragma once

// A controller of an arranged list whose table lets the user reorder the rows: by dragging them within
// the table (pasteboard type "MovedRowType", refused from any other source) or with Move Up and Move
// Down, which move the single selected row by one place.
//
// The controller works on the arranged objects through RVArrangedRows (the list as the table shows
// it: count, moving one object, the selection), so it sits on top of whatever array controller holds
// the content. A move of one object is always: remove it at its index, insert it at the new index.

#include "kit/IndexSet.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

class QMimeData;
#include <QTableView>

// The arranged objects a reorderable table shows.
class RVArrangedRows
{
public:
    virtual ~RVArrangedRows() = default;
    virtual std::size_t arrangedObjectCount() const = 0;
    // Removes the object at `from` and inserts it at `to` (an index of the list without it).
    virtual void moveArrangedObject(std::size_t from, std::size_t to) = 0;
    virtual kit::IndexSet selectionIndexes() const = 0;
    virtual void setSelectionIndexes(const kit::IndexSet &indexes) = 0;
};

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

class RVReorderableArrayController : public QObject
{
    Q_OBJECT

public:
    static const QString MovedRowType; // "MovedRowType"

    explicit RVReorderableArrayController(RVArrangedRows *rows = nullptr, QObject *parent = nullptr);

    RVArrangedRows *rows() const { return rows_; }
    void setRows(RVArrangedRows *rows);

    // The table showing the arranged objects; it is registered for drops of "MovedRowType".
    QTableView *tableView() const { return tableView_; }
    void setTableView(QTableView *tableView);

    bool canMoveUp() const;
    bool canMoveDown() const;
    void moveUp();
    void moveDown();
    // Sets the selection of the rows and announces canMoveUpChanged/canMoveDownChanged.
    void setSelectionIndexes(const kit::IndexSet &indexes);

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

Q_SIGNALS:
    void canMoveUpChanged();
    void canMoveDownChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::optional<std::size_t> singleSelectedRow() const;

    RVArrangedRows *rows_ = nullptr;
    QPointer<QTableView> tableView_;
};
