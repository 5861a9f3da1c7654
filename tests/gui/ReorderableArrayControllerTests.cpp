// Reordering rows: the multi-row move, Move Up/Down, and drops of the controller's own drag data.

#include "RVReorderableArrayController.h"

#include <QMimeData>
#include <QStandardItemModel>
#include <QTableView>

#include <gtest/gtest.h>

#include <memory>
#include <numeric>

namespace {

struct Rows : RVArrangedRows
{
    explicit Rows(int count) : items(count) { std::iota(items.begin(), items.end(), 0); }
    std::size_t arrangedObjectCount() const override { return items.size(); }
    void moveArrangedObject(std::size_t from, std::size_t to) override
    {
        const int item = items[from];
        items.erase(items.begin() + std::ptrdiff_t(from));
        items.insert(items.begin() + std::ptrdiff_t(to), item);
    }
    kit::IndexSet selectionIndexes() const override { return selection; }
    void setSelectionIndexes(const kit::IndexSet &indexes) override { selection = indexes; }

    std::vector<int> items;
    kit::IndexSet selection;
};

struct MoveCase
{
    kit::IndexSet dragged;
    std::size_t row;
    std::vector<int> order;
    kit::IndexSet selected;
};

TEST(ReorderableArrayController, DroppedRowsLandTogetherInTheirOldOrder)
{
    const MoveCase cases[] = {
        {{1, 3}, 0, {1, 3, 0, 2, 4}, kit::IndexSet::range(0, 2)},
        {{0}, 5, {1, 2, 3, 4, 0}, kit::IndexSet(4)},
        {{0, 2}, 4, {1, 3, 0, 2, 4}, kit::IndexSet::range(2, 2)},
        {{1, 3}, 2, {0, 1, 3, 2, 4}, kit::IndexSet::range(1, 2)},
        {{0, 4}, 2, {1, 0, 4, 2, 3}, kit::IndexSet::range(1, 2)},
        {{2}, 2, {0, 1, 2, 3, 4}, kit::IndexSet(2)},
        {{2}, 3, {0, 1, 2, 3, 4}, kit::IndexSet(2)},
        {{0, 1, 2, 3, 4}, 5, {0, 1, 2, 3, 4}, kit::IndexSet::range(0, 5)},
    };
    QTableView table;
    for (const MoveCase &c : cases) {
        SCOPED_TRACE(c.dragged.description().toStdString() + " to " + std::to_string(c.row));
        Rows rows(5);
        RVReorderableArrayController controller(&rows);
        controller.setTableView(&table);
        std::unique_ptr<QMimeData> data(controller.mimeDataForRows(c.dragged));
        ASSERT_TRUE(controller.acceptDrop(data.get(), c.row));
        EXPECT_EQ(rows.items, c.order);
        EXPECT_EQ(rows.selection, c.selected);
    }
}

TEST(ReorderableArrayController, OutOfBoundsAndForeignDataChangeNothing)
{
    EXPECT_FALSE(RVRowMovesToIndex({1, 5}, 0, 5));
    EXPECT_FALSE(RVRowMovesToIndex({1}, 6, 5));
    EXPECT_TRUE(RVRowMovesToIndex({}, 5, 5));

    Rows rows(5);
    RVReorderableArrayController controller(&rows);
    QTableView table, otherTable;
    controller.setTableView(&table);

    std::unique_ptr<QMimeData> ours(controller.mimeDataForRows({1, 9}));
    EXPECT_FALSE(controller.acceptDrop(ours.get(), 0));
    EXPECT_EQ(rows.items, (std::vector<int>{0, 1, 2, 3, 4}));

    QMimeData garbage;
    garbage.setData(RVReorderableArrayController::MovedRowType, QByteArray("not a list"));
    EXPECT_FALSE(controller.acceptDrop(&garbage, 0));
    QMimeData text;
    text.setText(QStringLiteral("1,3"));
    EXPECT_FALSE(controller.acceptDrop(&text, 0));
    EXPECT_FALSE(RVReorderableArrayController::unarchivedIndexes(QByteArray()));
    EXPECT_EQ(RVReorderableArrayController::unarchivedIndexes(RVReorderableArrayController::archivedIndexes({0, 2, 3})),
              (kit::IndexSet{0, 2, 3}));

    // Drops are taken only from the controller's own table.
    EXPECT_TRUE(controller.validateDrop(&table, ours.get()));
    EXPECT_FALSE(controller.validateDrop(&otherTable, ours.get()));
    EXPECT_FALSE(controller.validateDrop(nullptr, ours.get()));
    EXPECT_FALSE(controller.validateDrop(&table, &text));
}

TEST(ReorderableArrayController, MoveUpAndDownMoveTheSingleSelectedRow)
{
    Rows rows(3);
    RVReorderableArrayController controller(&rows);
    int upSignals = 0;
    QObject::connect(&controller, &RVReorderableArrayController::canMoveUpChanged, [&] { ++upSignals; });

    EXPECT_FALSE(controller.canMoveUp());
    EXPECT_FALSE(controller.canMoveDown());
    controller.moveDown();
    EXPECT_EQ(rows.items, (std::vector<int>{0, 1, 2})) << "no selection, nothing moves";

    controller.setSelectionIndexes(kit::IndexSet(0));
    EXPECT_EQ(upSignals, 1);
    EXPECT_FALSE(controller.canMoveUp());
    EXPECT_TRUE(controller.canMoveDown());
    controller.moveDown();
    EXPECT_EQ(rows.items, (std::vector<int>{1, 0, 2}));
    EXPECT_EQ(rows.selection, kit::IndexSet(1));
    controller.moveDown();
    EXPECT_EQ(rows.items, (std::vector<int>{1, 2, 0}));
    EXPECT_FALSE(controller.canMoveDown());
    controller.moveDown();
    EXPECT_EQ(rows.items, (std::vector<int>{1, 2, 0}));
    controller.moveUp();
    EXPECT_EQ(rows.items, (std::vector<int>{1, 0, 2}));
    EXPECT_EQ(rows.selection, kit::IndexSet(1));

    controller.setSelectionIndexes({0, 1});
    EXPECT_FALSE(controller.canMoveUp());
    EXPECT_FALSE(controller.canMoveDown());
    controller.setSelectionIndexes(kit::IndexSet(7));
    EXPECT_FALSE(controller.canMoveUp()) << "a selection past the end moves nothing";
}

} // namespace
