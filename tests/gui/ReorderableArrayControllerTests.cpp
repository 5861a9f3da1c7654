// Reordering rows: the multi-row move, Move Up/Down, and drops of the controller's own drag data.

#include "gui/RVReorderableArrayController.h"

#include "kit/Class.h"
#include "kit/KeyValueObserving.h"
#include "kit/Predicate.h"

#include <QMimeData>
#include <QStandardItemModel>
#include <QTableView>

#include <gtest/gtest.h>

#include <memory>
#include <numeric>

namespace {

// A controller over the numbers 0 … count − 1, nothing selected.
kit::Ref<RVReorderableArrayController> rows(int count)
{
    auto controller = kit::make<RVReorderableArrayController>();
    // Turned off before the content goes in, so that the empty selection set below can stand; the
    // Move Up and Down test starts from no selection.
    controller->setAvoidsEmptySelection(false);
    kit::Array numbers;
    for (int i = 0; i < count; ++i)
        numbers.emplace_back(i);
    controller->setContent(numbers);
    controller->setSelectionIndexes({});
    return controller;
}

// Turns the objects into plain ints so that one EXPECT_EQ compares a whole order and prints it on
// failure.
std::vector<int> order(const kit::Array &objects)
{
    std::vector<int> numbers;
    for (const kit::Value &object : objects)
        numbers.push_back(static_cast<int>(object.toInt64()));
    return numbers;
}

// One drop. The row is a gap counted in the order before the move: 0 is above the first of five
// rows, 5 below the last.
struct MoveCase
{
    kit::IndexSet dragged;
    std::size_t row;
    std::vector<int> order;
    kit::IndexSet selected;
};

TEST(ReorderableArrayController, DroppedRowsLandTogetherInTheirOldOrder)
{
    // The block starts at the drop row less the dragged rows above it. For {0, 2} dropped at 4
    // both lie above, so it starts at 4 − 2 = 2 and rows 2 and 3 end up selected. Dropping row 2
    // at 2 or 3 changes nothing but still counts as accepted.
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
        const auto controller = rows(5);
        controller->setTableView(&table);
        // The caller owns the drag data; acceptDrop only gets a plain pointer to it.
        std::unique_ptr<QMimeData> data(controller->mimeDataForRows(c.dragged));
        ASSERT_TRUE(controller->acceptDrop(data.get(), c.row));
        EXPECT_EQ(order(controller->content()), c.order);
        EXPECT_EQ(order(controller->arrangedObjects()), c.order);
        EXPECT_EQ(controller->selectionIndexes(), c.selected);
    }
}

TEST(ReorderableArrayController, OutOfBoundsAndForeignDataChangeNothing)
{
    // The arguments are the rows, the target gap and the row count. With five rows, row 5 is
    // already out of range, while gap 5 is the last valid target and gap 6 is not.
    EXPECT_FALSE(RVRowMovesToIndex({1, 5}, 0, 5));
    EXPECT_FALSE(RVRowMovesToIndex({1}, 6, 5));
    EXPECT_TRUE(RVRowMovesToIndex({}, 5, 5));

    const auto rowsController = rows(5);
    RVReorderableArrayController &controller = *rowsController;
    QTableView table, otherTable;
    controller.setTableView(&table);

    // Row 9 does not exist, yet the data can be made; the refusal comes at the drop. It covers the
    // whole set, so row 1 does not move alone either.
    std::unique_ptr<QMimeData> ours(controller.mimeDataForRows({1, 9}));
    EXPECT_FALSE(controller.acceptDrop(ours.get(), 0));
    EXPECT_EQ(order(controller.content()), (std::vector<int>{0, 1, 2, 3, 4}));

    // The type is the controller's own but the bytes do not decode, unlike the plain text below,
    // which lacks the type altogether.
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
    // Data naming the missing row 9 passed validation just above, so validateDrop judges the table
    // and the type, and the row check is left to acceptDrop.
    EXPECT_FALSE(controller.validateDrop(&otherTable, ours.get()));
    EXPECT_FALSE(controller.validateDrop(nullptr, ours.get()));
    EXPECT_FALSE(controller.validateDrop(&table, &text));
}

TEST(ReorderableArrayController, TheTableMayGoFirst)
{
    // The viewport's events while the table is being destroyed reach the controller's filter.
    const auto controller = rows(3);
    auto table = std::make_unique<QTableView>();
    controller->setTableView(table.get());
    // The table dies while still attached, and the controller has to forget it by itself; a second
    // table must then work as usual.
    table.reset();
    EXPECT_EQ(controller->tableView(), nullptr);

    QTableView next;
    controller->setTableView(&next);
    std::unique_ptr<QMimeData> data(controller->mimeDataForRows({0}));
    EXPECT_TRUE(controller->validateDrop(&next, data.get()));
    controller->setTableView(nullptr);
}

TEST(ReorderableArrayController, MoveUpAndDownMoveTheSingleSelectedRow)
{
    const auto rowsController = rows(3);
    RVReorderableArrayController &controller = *rowsController;
    int upChanges = 0;
    auto watch = controller.observe(u"canMoveUp", kit::ObservingNew, [&](const kit::Change &) { ++upChanges; });

    EXPECT_FALSE(controller.canMoveUp());
    EXPECT_FALSE(controller.canMoveDown());
    EXPECT_FALSE(controller.validateAction(u"moveDown:"_qs));
    EXPECT_TRUE(controller.validateAction(u"add:"_qs));
    controller.moveDown();
    EXPECT_EQ(order(controller.content()), (std::vector<int>{0, 1, 2})) << "no selection, nothing moves";

    controller.setSelectionIndexes(kit::IndexSet(0));
    // canMoveUp is false both before and after row 0 is selected, so the count shows that a
    // notification is sent when the selection changes, whether or not the value does.
    EXPECT_EQ(upChanges, 1) << "canMoveUp follows the selection";
    EXPECT_FALSE(controller.canMoveUp());
    EXPECT_TRUE(controller.canMoveDown());
    EXPECT_EQ(controller.valueForKey(u"canMoveDown"), kit::Value(true));
    controller.moveDown();
    EXPECT_EQ(order(controller.content()), (std::vector<int>{1, 0, 2}));
    EXPECT_EQ(controller.selectionIndexes(), kit::IndexSet(1));
    controller.moveDown();
    EXPECT_EQ(order(controller.content()), (std::vector<int>{1, 2, 0}));
    EXPECT_FALSE(controller.canMoveDown());
    controller.moveDown();
    EXPECT_EQ(order(controller.content()), (std::vector<int>{1, 2, 0}));
    controller.moveUp();
    EXPECT_EQ(order(controller.content()), (std::vector<int>{1, 0, 2}));
    EXPECT_EQ(controller.selectionIndexes(), kit::IndexSet(1));

    // Row 1 could go up by itself, but the single-step moves need exactly one selected row.
    controller.setSelectionIndexes({0, 1});
    EXPECT_FALSE(controller.canMoveUp());
    EXPECT_FALSE(controller.canMoveDown());
    controller.setSelectionIndexes(kit::IndexSet(7));
    EXPECT_FALSE(controller.canMoveUp()) << "a selection past the end moves nothing";
}

// An object holding an ordered list, as the model's objects do.
class Holder final : public kit::Object
{
    KIT_OBJECT(Holder)
public:
    kit::Array items;
};

} // namespace

// Makes the list reachable under the key "items", which bindContent and setValueForKey use below.
KIT_CLASS(Holder, kit::Object) { cls.property("items", &Holder::items, true); }

namespace {

TEST(ReorderableArrayController, MovesWriteTheBoundContentAndKeepHiddenObjectsInPlace)
{
    const kit::Ref<Holder> holder = kit::make<Holder>();
    holder->items = {kit::Value(0), kit::Value(1), kit::Value(2), kit::Value(3), kit::Value(4)};
    const auto controller = kit::make<RVReorderableArrayController>();
    controller->bindContent(holder.get(), u"items");
    controller->setFilterPredicate(kit::Predicate::predicateWithFormat("SELF != 2"));
    ASSERT_EQ(order(controller->arrangedObjects()), (std::vector<int>{0, 1, 3, 4}));

    // Rows 2 and 3 (the numbers 3 and 4) to the top.
    ASSERT_TRUE(controller->moveObjectsInArrangedObjectsFromIndexes({2, 3}, 0));
    // The new visible order 3, 4, 0, 1 is written into the places that visible objects held, 0, 1,
    // 3 and 4, so the hidden 2 stays at index 2.
    EXPECT_EQ(order(holder->items), (std::vector<int>{3, 4, 2, 0, 1})) << "the hidden 2 keeps its place";
    EXPECT_EQ(order(controller->arrangedObjects()), (std::vector<int>{3, 4, 0, 1}));

    // Equal objects move one at a time.
    holder->setValueForKey(kit::Value(kit::Array{kit::Value("a"), kit::Value("b"), kit::Value("a")}), u"items");
    // An empty predicate lifts the filter, so that rows and content indexes agree again for the
    // move below.
    controller->setFilterPredicate(kit::Predicate());
    // The row b leaves index 1 for the gap after the last row and lands at 3 − 1 = 2; both equal
    // objects must survive.
    ASSERT_TRUE(controller->moveObjectsInArrangedObjectsFromIndexes(kit::IndexSet(1), 3));
    EXPECT_EQ(holder->items, (kit::Array{kit::Value("a"), kit::Value("a"), kit::Value("b")}));
}

} // namespace
