// Array controller: arrangement by filter and sort, selection kept across rearrangement, content by
// key path, add and remove with undo, and the item model over it.

#include "BindingTestModel.h"
#include "ItemModelTester.h"
#include "StoreTestModel.h"

#include "kit/KeyValueCoding.h"
#include "kit/KeyValueObserving.h"
#include "kit/ManagedObjectContext.h"
#include "kit/UndoManager.h"
#include "kit/ArrayController.h"
#include "kit/ui/ObjectItemModel.h"
#include "kit/ui/ValueVariant.h"

#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QTableView>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

using bindtest::Holder;
using bindtest::Item;

namespace {

// Exercises an array controller, which filters, sorts and selects over a content array, and the
// item model that shows its arrangement in Qt views. Content arrives through setContent or from a
// bound key path, arrangedObjects is derived from it by filter and sort, and selection indexes
// refer to that arrangement, not to the content. The tests change one input and read back the
// order, the selection, the notifications or the cells. Where the controller or model updates in
// steps, the result is compared with one built from scratch: a full sort, a fresh controller or a
// fresh model. Most order checks go through the names collected here.
QStringList names(const kit::Array &objects)
{
    QStringList out;
    for (const kit::Value &v : objects)
        out << kit::valueForKey(v, u"name").toString();
    return out;
}

// Counts its sorts.
class CountingArrayController : public kit::ArrayController
{
    KIT_OBJECT(CountingArrayController)
public:
    // Mutable because the override that counts is const.
    mutable int sorts = 0;

protected:
    void sortArrangedObjects(kit::Array &objects) const override
    {
        ++sorts;
        // The base class still does the sorting, so the order is the ordinary one and only the
        // count is added.
        kit::ArrayController::sortArrangedObjects(objects);
    }
};

KIT_CLASS(CountingArrayController, kit::ArrayController) { }

class ArrayControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The content order differs from the sorted order, while names and prices sort alike
        // (alpha 1 up to echo 5). Sorting by either key therefore gives the same sequence.
        for (auto [n, p] : {std::pair{"delta", "4"}, {"alpha", "1"}, {"charlie", "3"}, {"bravo", "2"}, {"echo", "5"}})
            items.push_back(kit::Value(bindtest::item(n, p)));
        controller = kit::make<kit::ArrayController>();
        controller->setContent(items);
    }

    // Kept in content order, so that tests can reach an object whatever the arrangement: items[1]
    // is alpha, items[3] is bravo.
    kit::Array items;
    kit::Ref<kit::ArrayController> controller;
};

} // namespace

TEST_F(ArrayControllerTest, SelectionStaysOnTheSameObjectsAcrossAReSortAndAFilterChange)
{
    EXPECT_EQ(names(controller->arrangedObjects()), (QStringList{"delta", "alpha", "charlie", "bravo", "echo"}));
    ASSERT_TRUE(controller->setSelectionIndexes(kit::IndexSet{2, 3})); // charlie, bravo

    controller->setSortDescriptors({kit::SortDescriptor(QStringLiteral("name"))});
    EXPECT_EQ(names(controller->arrangedObjects()), (QStringList{"alpha", "bravo", "charlie", "delta", "echo"}));
    // bravo moved from 3 to 1 and charlie stayed at 2, so the indexes change while the objects do
    // not.
    EXPECT_EQ(controller->selectionIndexes(), (kit::IndexSet{1, 2}));
    EXPECT_EQ(names(controller->selectedObjects()), (QStringList{"bravo", "charlie"}));

    controller->setFilterPredicate(kit::Predicate::predicateWithFormat("price >= 3"));
    EXPECT_EQ(names(controller->arrangedObjects()), (QStringList{"charlie", "delta", "echo"}));
    EXPECT_EQ(names(controller->selectedObjects()), QStringList{"charlie"}) << "bravo is filtered out";

    // The second argument false means descending, which puts charlie, the cheapest of the three
    // left, in the last row.
    controller->setSortDescriptors({kit::SortDescriptor(QStringLiteral("price"), false)});
    EXPECT_EQ(names(controller->arrangedObjects()), (QStringList{"echo", "delta", "charlie"}));
    EXPECT_EQ(controller->selectionIndexes(), kit::IndexSet{2});

    // A null predicate removes the filter. bravo is arranged again but not selected again: a
    // selection lost to the filter is not remembered. Prices descending give echo, delta, charlie,
    // so charlie is at 2.
    controller->setFilterPredicate(kit::Predicate());
    EXPECT_EQ(names(controller->selectedObjects()), QStringList{"charlie"});
    EXPECT_EQ(controller->selectionIndex(), 2);
}

TEST_F(ArrayControllerTest, AnEmptySelectionIsAvoidedNearWhereItWas)
{
    controller->setSelectionIndexes(kit::IndexSet{4});
    // Row 4 was echo, which the filter drops. Only alpha and bravo stay, in content order, so the
    // row nearest to 4 is 1, bravo.
    controller->setFilterPredicate(kit::Predicate::predicateWithFormat("price < 3"));
    EXPECT_EQ(names(controller->selectedObjects()), QStringList{"bravo"}) << "the last one left";

    // Avoidance is switched off first, because with it on the empty selection set next would not
    // be left empty.
    controller->setAvoidsEmptySelection(false);
    controller->setSelectionIndexes(kit::IndexSet());
    EXPECT_TRUE(controller->selectedObjects().empty());
    EXPECT_EQ(controller->selectionIndex(), -1);
    // With nothing selected, a path through selection answers with a marker instead of a plain
    // null, so a caller can tell the two apart.
    EXPECT_EQ(controller->valueForKeyPath(u"selection.name"), kit::noSelectionMarker());
}

TEST_F(ArrayControllerTest, ObserversSeeArrangementAndSelectionChanges)
{
    int arranged = 0, selection = 0;
    kit::Observation a =
        controller->observe(u"arrangedObjects", kit::ObservingNew, [&](const kit::Change &) { ++arranged; });
    kit::Observation s =
        controller->observe(u"selectionIndexes", kit::ObservingNew, [&](const kit::Change &) { ++selection; });
    // The callback is empty: this observation only keeps a path through the selection observed
    // while the arrangement and the selection change.
    kit::Observation n = controller->observe(u"selection.name", kit::ObservingNew, [&](const kit::Change &) {});
    controller->setSortDescriptors({kit::SortDescriptor(QStringLiteral("name"))});
    EXPECT_EQ(arranged, 1);
    // Only a lower bound, because delta moving from row 0 to row 3 must be announced, but the
    // number of announcements during a re-sort is not fixed here.
    EXPECT_GE(selection, 1);
    selection = 0;
    EXPECT_EQ(controller->selectionIndex(), 3) << "delta, selected at the start, moved";
    controller->setSelectionIndex(1);
    EXPECT_EQ(selection, 1);
    EXPECT_EQ(controller->valueForKeyPath(u"selection.name"), kit::Value("bravo"));
    // The return value tells whether the selection changed, so asking for the row already selected
    // gives false.
    EXPECT_FALSE(controller->setSelectionIndex(1)) << "no change";
}

TEST(ArrayController, ContentByKeyPathFollowsTheModelAndAddRemoveWriteItBackWithUndo)
{
    auto holder = kit::make<Holder>();
    holder->items = {kit::Value(bindtest::item("one", "1")), kit::Value(bindtest::item("two", "2"))};
    auto controller = kit::make<kit::ArrayController>();
    controller->bindContent(holder.get(), u"items");
    controller->setSortDescriptors({kit::SortDescriptor(QStringLiteral("name"))});
    EXPECT_EQ(names(controller->arrangedObjects()), (QStringList{"one", "two"}));

    // Going through setValueForKey is what announces the change. The controller follows it without
    // being given the content again.
    holder->setValueForKey(kit::Value(kit::Array{holder->items[1]}), u"items");
    EXPECT_EQ(names(controller->arrangedObjects()), QStringList{"two"});

    kit::UndoManager undo;
    // With grouping by event off, the test must open and close each group itself. Each undo below
    // then takes back exactly one add or remove.
    undo.setGroupsByEvent(false);
    controller->setUndoManager(&undo);
    controller->setAddActionName(QStringLiteral("Add Item"));
    controller->setRemoveActionName(QStringLiteral("Delete Item"));

    undo.beginUndoGrouping();
    controller->addObject(kit::Value(bindtest::item("three", "3")));
    undo.endUndoGrouping();
    // The new object is appended to the model's array, while the arrangement sorts it before
    // "two". Writing back must not carry the sort order into the content.
    EXPECT_EQ(names(holder->items), (QStringList{"two", "three"}));
    EXPECT_EQ(names(controller->selectedObjects()), QStringList{"three"}) << "inserted objects are selected";
    EXPECT_EQ(undo.undoActionName(), u"Add Item"_qs);

    controller->setSelectionIndexes(kit::IndexSet{1}); // "two" sorts after "three"
    undo.beginUndoGrouping();
    controller->remove();
    undo.endUndoGrouping();
    EXPECT_EQ(names(holder->items), QStringList{"three"});
    EXPECT_EQ(undo.undoActionName(), u"Delete Item"_qs);

    undo.undo();
    EXPECT_EQ(names(holder->items), (QStringList{"two", "three"}));
    // Undoing the removal restores the object to its old place in the content and also selects it
    // again.
    EXPECT_EQ(names(controller->selectedObjects()), QStringList{"two"}) << "undo brings the selection back";
    EXPECT_EQ(undo.redoActionName(), u"Delete Item"_qs);
    undo.undo();
    EXPECT_EQ(names(holder->items), QStringList{"two"});
    // Two steps were undone, and a redo replays the one undone last, the addition. The removal
    // stays undone.
    undo.redo();
    EXPECT_EQ(names(holder->items), (QStringList{"two", "three"}));
}

// Objects leaving bound content (deleted, with their relationship) leave the arrangement: the
// others keep their places and the selected ones stay selected, as a whole arrangement would have
// them, but nothing is sorted again.
TEST(ArrayController, MembersLeavingTheContentLeaveTheArrangementUnsorted)
{
    // Two digits with a leading zero, so that the labels sort as text in numeric order: 09 before
    // 10.
    const auto label = [](int i) { return QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0')); };
    const struct Case
    {
        const char *name;
        // Item numbers from 1 to 12, equal to the labels. Objects 3, 4 and 9 are the selected
        // ones, and 7 is hidden by the filter in setUp.
        std::vector<int> leaving;
        bool avoidsEmpty;
    } cases[] = {
        {"a few, one of them filtered out", {4, 7, 10}, false},
        {"most", {1, 3, 4, 5, 6, 7, 8, 10, 11, 12}, false},
        {"every one", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, false},
        {"every selected one, an empty selection avoided", {3, 4, 9}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto context = kit::make<kit::ManagedObjectContext>(storetest::model());
        const kit::Ref<kit::ManagedObject> owner = context->insertNewObject(u"Owner");
        std::vector<kit::Ref<kit::ManagedObject>> items;
        for (int i = 1; i <= 12; ++i) {
            items.push_back(context->insertNewObject(u"Item"));
            items.back()->setValue(u"label", kit::Value(label(i)));
            // Setting the owner also puts the item into the owner's items, the relationship bound
            // as content below.
            items.back()->setObject(u"owner", owner.get());
        }
        // Used for both controllers, so that they differ only in whether they lived through the
        // deletion or were set up after it.
        const auto setUp = [&](kit::ArrayController &controller) {
            controller.setAvoidsEmptySelection(c.avoidsEmpty);
            controller.setSortDescriptors({kit::SortDescriptor(QStringLiteral("label"), false)});
            controller.setFilterPredicate(kit::Predicate::predicateWithFormat("label != '07'"));
            controller.bindContent(owner.get(), u"items");
        };
        const auto controller = kit::make<CountingArrayController>();
        setUp(*controller);
        // The vector counts from 0, so these are the items labelled 03, 04 and 09.
        controller->setSelectedObjects({kit::Value(items[2]), kit::Value(items[3]), kit::Value(items[8])});
        // Taken after setup, whose own sorts do not matter; from here on the count must not rise.
        const int sorts = controller->sorts;

        std::vector<kit::ManagedObject *> doomed;
        for (int i : c.leaving)
            doomed.push_back(items[std::size_t(i - 1)].get());
        // All go in one call, so the controller has to cope with several members leaving together,
        // arranged and filtered out alike.
        context->deleteObjects(doomed);

        EXPECT_EQ(controller->sorts, sorts);
        // What a controller arranging the content from scratch shows, the selection kept on the
        // selected objects that stay.
        const auto fresh = kit::make<kit::ArrayController>();
        setUp(*fresh);
        kit::Array staying;
        // The selected items that survive. When 4, 7 and 10 leave, these are 3 and 9.
        for (int i : {3, 4, 9})
            if (std::find(c.leaving.begin(), c.leaving.end(), i) == c.leaving.end())
                staying.push_back(kit::Value(items[std::size_t(i - 1)]));
        fresh->setSelectedObjects(staying);
        EXPECT_EQ(controller->arrangedObjects(), fresh->arrangedObjects());
        // The content also counts the item the filter hides, so the size follows from the
        // deletions alone, for example 12 - 3 = 9.
        EXPECT_EQ(controller->content().size(), 12 - c.leaving.size());
        // With no selected object left, the two controllers may pick different rows: one starts
        // from where its selection was, the other has no such place. Only the number of selected
        // rows is compared.
        if (staying.empty() && c.avoidsEmpty && !fresh->arrangedObjects().empty())
            EXPECT_EQ(controller->selectionIndexes().count(), 1u) << "the nearest row is selected";
        else
            EXPECT_EQ(controller->selectedObjects(), fresh->selectedObjects());
    }
}

TEST_F(ArrayControllerTest, ItemModelShowsArrangedObjectsByKeyPathAndKeepsTheViewSelectionInStep)
{
    kit::ObjectItemModel model;
    rvtest::ItemModelTester tester(&model);
    // The trailing true makes the price column editable; the name column leaves it out, and
    // setData on it is refused below.
    model.setColumns({{QStringLiteral("name"), QStringLiteral("Name")},
                      {QStringLiteral("price"), QStringLiteral("Price"), nullptr, true}});
    model.setArrayController(controller.get());
    QTableView view;
    view.setModel(&model);
    // This must come after setModel, because a Qt view gets a new selection model whenever its
    // model is set.
    model.bindSelection(view.selectionModel());

    ASSERT_EQ(model.rowCount(), 5);
    ASSERT_EQ(model.columnCount(), 2);
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), u"Price"_qs);
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), u"delta"_qs);
    EXPECT_EQ(model.data(model.index(1, 1)).toString(), u"1"_qs);

    controller->setSortDescriptors({kit::SortDescriptor(QStringLiteral("name"))});
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), u"alpha"_qs);

    // A change of an object's key shows in its cell.
    int changed = 0;
    // Counts only the cell in row 0, column 1, alpha's price after the sort by name.
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&](const QModelIndex &tl, const QModelIndex &) {
        if (tl.row() == 0 && tl.column() == 1)
            ++changed;
    });
    kit::valueForKey(controller->arrangedObjects()[0], u"name"); // alpha
    // The object is changed directly and not through the model, so the model has to notice by
    // observing it. The sort is by name, so the row stays put.
    controller->arrangedObjects()[0].toObject()->setValueForKey(kit::Value(kit::Decimal("1.5")), u"price");
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(model.data(model.index(0, 1)).toString(), u"1.5"_qs);

    // Edits of an editable column go to the object.
    EXPECT_TRUE(model.setData(model.index(1, 1), QVariant(u"7.25"_qs)));
    // The edit arrives as text and is stored as a decimal number.
    EXPECT_EQ(kit::valueForKey(controller->arrangedObjects()[1], u"price"), kit::Value(kit::Decimal("7.25")));
    EXPECT_FALSE(model.setData(model.index(1, 0), QVariant(u"x"_qs))) << "the name column is not editable";

    // The view's selection and the controller's follow each other.
    view.selectionModel()->select(model.index(3, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_EQ(controller->selectionIndexes(), kit::IndexSet{3});
    // The other direction: the controller's indexes must show up as selected rows of the view.
    controller->setSelectionIndexes(kit::IndexSet{1, 2});
    const QModelIndexList rows = view.selectionModel()->selectedRows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(model.objectForIndex(rows[0]).toObject()->valueForKey(u"name").toString() +
                  model.objectForIndex(rows[1]).toObject()->valueForKey(u"name").toString(),
              u"bravocharlie"_qs);
}

// An edit whose change makes the model load its rows again (an observer resets the controller's
// content, as a pane's refresh does) reports the reset and nothing about the old, freed row.
TEST_F(ArrayControllerTest, ItemModelEditThatReloadsTheRowsLeavesNoStaleIndex)
{
    kit::ObjectItemModel model;
    // Qt's own tester, set to end the program at the first broken model rule, since a stale index
    // could otherwise go unnoticed.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setColumns({{QStringLiteral("name"), QStringLiteral("Name")},
                      {QStringLiteral("price"), QStringLiteral("Price"), nullptr, true}});
    model.setArrayController(controller.get());
    QTableView view;
    view.setModel(&model);
    const kit::Value edited = controller->arrangedObjects()[2];
    // The refresh finds one row more (the same rows in another order would only move them).
    kit::Array refreshed = items;
    refreshed.push_back(kit::Value(bindtest::item("foxtrot", "6")));
    // Runs inside setData: storing the price notifies this observer, which replaces the content
    // and resets the model before setData has returned.
    kit::Observation refresh = edited.toObject()->observe(
        u"price", kit::ObservingNew, [&](const kit::Change &) { controller->setContent(refreshed); });
    // One string for both signals, so that their order can be checked as well as their number.
    QString events; // r: reset, c: a cell changed
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { events += u'r'; });
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&](const QModelIndex &topLeft, const QModelIndex &) {
        events += u'c';
        EXPECT_TRUE(model.checkIndex(topLeft, QAbstractItemModel::CheckIndexOption::IndexIsValid));
    });

    // The edit counts as successful although the row it was made in has since been loaded again.
    EXPECT_TRUE(model.setData(model.index(2, 1), QVariant(u"9.5"_qs)));
    EXPECT_EQ(kit::valueForKey(edited, u"price"), kit::Value(kit::Decimal("9.5")));
    // An assertion, because the check of the last event means nothing if none was recorded.
    ASSERT_FALSE(events.isEmpty());
    EXPECT_TRUE(events.endsWith(u'r')) << "nothing is announced after the reset: " << events.toStdString();
    // Nothing is sorted and the extra item is appended, so charlie is still in row 2 and shows the
    // new price.
    EXPECT_EQ(model.data(model.index(2, 1)).toString(), u"9.5"_qs);

    // Without a reset the edited cell is announced as before.
    refresh.invalidate();
    // Clears the earlier events, so that only the edit made without the observer is judged.
    events.clear();
    EXPECT_TRUE(model.setData(model.index(2, 1), QVariant(u"3"_qs)));
    EXPECT_TRUE(events.contains(u'c'));
    EXPECT_FALSE(events.contains(u'r'));
}

// Items with ties in every key (names differing only in case, equal prices written two ways, empty
// notes), in a fixed shuffled order.
kit::Array tiedItems(int count)
{
    static const char *const names[] = {"alpha", "Alpha", "bravo", "charlie", "delta"};
    // "2" and "2.0" are one price written two ways, so they tie when compared as numbers.
    static const char *const prices[] = {"1", "2", "2.0", "3", "10"};
    static const char *const notes[] = {nullptr, "x", "Y", nullptr};
    // A constant seed, so repeated runs of a build see the same items and a failure can be
    // reproduced.
    std::mt19937 random(7);
    kit::Array out;
    for (int i = 0; i < count; ++i) {
        auto item = bindtest::item(names[random() % 5], prices[random() % 5]);
        // Two of the four entries are null and leave the note unset, so missing values take part
        // in the sorts.
        if (const char *note = notes[random() % 4])
            item->note = QString::fromLatin1(note);
        item->active = random() % 2;
        out.push_back(kit::Value(item));
    }
    return out;
}

// The descriptors a click on a column's header sets.
std::vector<kit::SortDescriptor> clicked(const std::vector<kit::SortDescriptor> &current, const QString &key)
{
    // The result depends on the descriptors in force, so callers pass the controller's own list
    // and set what comes back.
    return kit::SortDescriptor::withKeyFirst(current, key);
}

// Whatever way the descriptors change (clicks on headers, which sort by the clicked key alone, or
// descriptors set outright), the arrangement is the content filtered and fully sorted by them.
TEST(ArrayController, EverySortGivesTheOrderOfAFullSortOfTheContent)
{
    // With only 25 pairs of name and price text, 60 items are bound to contain ties, which is
    // where a shortcut in sorting would show.
    const kit::Array content = tiedItems(60);
    auto controller = kit::make<kit::ArrayController>();
    controller->setContent(content);
    using D = std::vector<kit::SortDescriptor>;
    // The steps share one controller and build on each other: each starts from the order and
    // descriptors the previous one left.
    const struct Step
    {
        const char *what;
        std::function<D(const D &)> descriptors;
        // Null leaves the current filter in place; it does not remove it. Once set, "price >= 2"
        // therefore stays on to the last step.
        const char *filter = nullptr;
    } steps[] = {
        {"click name", [](const D &d) { return clicked(d, u"name"_qs); }},
        {"click price", [](const D &d) { return clicked(d, u"price"_qs); }},
        {"click note", [](const D &d) { return clicked(d, u"note"_qs); }},
        {"click note again (reversed)", [](const D &d) { return clicked(d, u"note"_qs); }},
        {"click active", [](const D &d) { return clicked(d, u"active"_qs); }},
        {"click name again", [](const D &d) { return clicked(d, u"name"_qs); }},
        {"name ignoring case, before the case-sensitive one",
         [](const D &d) {
             // Puts the new descriptor ahead of the existing ones, so alpha and Alpha first tie
             // and the older descriptors then separate them.
             D out{kit::SortDescriptor(u"name"_qs, true, kit::SortDescriptor::Comparator::CaseInsensitiveCompare)};
             out.insert(out.end(), d.begin(), d.end());
             return out;
         }},
        {"set outright: name, then price",
         [](const D &) {
             return D{kit::SortDescriptor(u"name"_qs), kit::SortDescriptor(u"price"_qs)};
         }},
        {"name ignoring case in place of name (its ties are not the other's)",
         [](const D &) {
             // The order so far keeps alpha and Alpha apart. Here they tie and price decides
             // between them, so groups taken from the old order would give a wrong result.
             return D{kit::SortDescriptor(u"name"_qs, true, kit::SortDescriptor::Comparator::CaseInsensitiveCompare),
                      kit::SortDescriptor(u"price"_qs)};
         }},
        {"click price under a filter", [](const D &d) { return clicked(d, u"price"_qs); }, "price >= 2"},
        {"click name under the filter", [](const D &d) { return clicked(d, u"name"_qs); }},
        {"set outright: note, then price descending",
         [](const D &) {
             return D{kit::SortDescriptor(u"note"_qs), kit::SortDescriptor(u"price"_qs, false)};
         }},
        {"click price (was second)", [](const D &d) { return clicked(d, u"price"_qs); }},
        {"unsorted", [](const D &) { return D{}; }},
        {"click active from the content order", [](const D &d) { return clicked(d, u"active"_qs); }},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        if (step.filter)
            controller->setFilterPredicate(kit::Predicate::predicateWithFormat(QString::fromLatin1(step.filter)));
        const D descriptors = step.descriptors(controller->sortDescriptors());
        controller->setSortDescriptors(descriptors);
        kit::Array expected;
        for (const kit::Value &object : content)
            if (controller->filterPredicate().isNull() || controller->filterPredicate().evaluateWithObject(object))
                expected.push_back(object);
        // Sorted from content order on every step, and never from the previous arrangement, so
        // that mistakes cannot carry over into the expected order.
        kit::SortDescriptor::sortArray(expected, descriptors);
        ASSERT_EQ(controller->arrangedObjects().size(), expected.size());
        // Compares object identity, not equality: two items alike in every key must also come out
        // in the same order as in the full sort.
        for (std::size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(controller->arrangedObjects()[i].toObject(), expected[i].toObject()) << "row " << i;
    }
}

// A selection of many rows stays on its objects across a sort.
TEST(ArrayController, ALargeSelectionStaysOnItsObjectsAcrossASort)
{
    auto controller = kit::make<kit::ArrayController>();
    controller->setContent(tiedItems(300));
    kit::IndexSet every;
    // Every third row, 0 to 297, which makes 100 separate rows and no ranges.
    for (std::size_t i = 0; i < 300; i += 3)
        every.add(i);
    controller->setSelectionIndexes(every);
    const kit::Array selected = controller->selectedObjects();
    controller->setSortDescriptors({kit::SortDescriptor(u"price"_qs)});
    kit::Array after = controller->selectedObjects();
    // The sort changes the order in which the selected objects are listed. Ordering both lists by
    // address leaves only the question whether they are the same objects.
    const auto byAddress = [](const kit::Value &a, const kit::Value &b) { return a.toObject() < b.toObject(); };
    kit::Array before = selected;
    std::sort(before.begin(), before.end(), byAddress);
    std::sort(after.begin(), after.end(), byAddress);
    EXPECT_EQ(after, before);
    // Handing back the same objects in their old order must not count as a change, hence false.
    EXPECT_TRUE(controller->setSelectedObjects(selected) == false) << "the same selection";
}

// The cells of every row, as a view reads them.
QStringList cells(QAbstractItemModel &model)
{
    // Reading has an effect of its own: the re-sort test calls this once just to make the model
    // follow every object.
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row) {
        QStringList line;
        for (int column = 0; column < model.columnCount(); ++column)
            line << model.data(model.index(row, column)).toString();
        out << line.join(u'|');
    }
    return out;
}

// A re-sort of the same objects moves the rows instead of making them again: what the view holds
// (its selection, the current row, a kept index, the cells it follows) goes with the objects, and
// the table reads as one made afresh over the new arrangement.
TEST(ObjectItemModel, AReSortMovesTheRowsWithTheirSelectionAndIndexes)
{
    auto controller = kit::make<kit::ArrayController>();
    controller->setContent(tiedItems(200));
    kit::ObjectItemModel model;
    rvtest::ItemModelTester tester(&model);
    model.setColumns({{u"name"_qs, u"Name"_qs}, {u"price"_qs, u"Price"_qs}, {u"note"_qs, u"Note"_qs}});
    model.setArrayController(controller.get());
    QTableView view;
    // Much too small for 200 rows, so that scrolling and visibility can be tested.
    view.resize(300, 200);
    view.setModel(&model);
    model.bindSelection(view.selectionModel());
    view.show();
    cells(model); // every row read, and so followed

    int resets = 0, layouts = 0;
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(&model, &QAbstractItemModel::layoutChanged, [&] { ++layouts; });
    // Unselected, the view stays where it was scrolled.
    controller->setAvoidsEmptySelection(false);
    // With nothing selected, no row has to be brought into view, so the scroll position must
    // survive the sort.
    controller->setSelectionIndexes(kit::IndexSet());
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
    const int scrolled = view.verticalScrollBar()->value();
    controller->setSortDescriptors(clicked(controller->sortDescriptors(), u"active"_qs));
    EXPECT_EQ(view.verticalScrollBar()->value(), scrolled);
    // One re-sort gives one layoutChanged; the four in the loop below bring the total to five.
    EXPECT_EQ(layouts, 1);

    view.selectionModel()->select(model.index(5, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view.selectionModel()->select(model.index(150, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // NoUpdate moves the current cell to row 150 and leaves both selected rows as they are.
    view.selectionModel()->setCurrentIndex(model.index(150, 1), QItemSelectionModel::NoUpdate);
    const kit::Value first = model.objectForIndex(model.index(5, 0));
    const kit::Value second = model.objectForIndex(model.index(150, 0));
    // A persistent index is one Qt expects the model to carry along when rows move. An ordinary
    // index would keep pointing at row 42.
    const QPersistentModelIndex kept(model.index(42, 2));
    const kit::Value keptObject = model.objectForIndex(kept);

    // Sorted by address, because the rows of the two objects can change places with each sort.
    const auto selectedObjects = [&] {
        std::vector<const kit::Object *> out;
        for (const QModelIndex &row : view.selectionModel()->selectedRows())
            out.push_back(model.objectForIndex(row).toObject());
        std::sort(out.begin(), out.end());
        return out;
    };
    std::vector<const kit::Object *> expected{first.toObject(), second.toObject()};
    std::sort(expected.begin(), expected.end());

    // name appears twice in a row, so that a second click on the same header is covered as well.
    for (const char *key : {"price", "name", "name", "note"}) {
        SCOPED_TRACE(key);
        controller->setSortDescriptors(clicked(controller->sortDescriptors(), QString::fromLatin1(key)));
        EXPECT_EQ(resets, 0);
        EXPECT_EQ(selectedObjects(), expected) << "the view's selection";
        ASSERT_EQ(controller->selectedObjects().size(), 2u);
        // The first selected row is the current one, scrolled into view, as after a reload.
        const QModelIndex current = view.currentIndex();
        // The lower of the two selected rows becomes current, whichever was current before. The
        // limit of 200, the row count, keeps the conversion to int in range.
        EXPECT_EQ(current.row(), int(std::min(controller->selectionIndexes().first(), std::size_t(200))));
        EXPECT_TRUE(view.viewport()->rect().intersects(view.visualRect(current)));
        EXPECT_EQ(model.objectForIndex(kept), keptObject) << "a kept index";
        EXPECT_EQ(kept.column(), 2);
        for (int row = 0; row < model.rowCount(); ++row)
            ASSERT_EQ(model.objectForIndex(model.index(row, 0)), controller->arrangedObjects()[std::size_t(row)]);
        // Built after the sort, it never had rows to move. Any cell that differs points to a
        // mistake in how the other model moved its own.
        kit::ObjectItemModel fresh;
        fresh.setColumns(model.columns());
        fresh.setArrayController(controller.get());
        EXPECT_EQ(cells(model), cells(fresh));
    }
    EXPECT_EQ(layouts, 5);

    // A cell followed before the sorts follows its object to its new row.
    QModelIndex changedCell;
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex &topLeft, const QModelIndex &) { changedCell = topLeft; });
    keptObject.toObject()->setValueForKey(kit::Value(kit::Decimal("99")), u"price");
    // The kept index is in the note column, but price was changed, so only the row matches and the
    // announced column is 1.
    EXPECT_EQ(changedCell.row(), kept.row());
    EXPECT_EQ(changedCell.column(), 1);

    // Other rows than before are loaded again.
    kit::Array more = controller->content();
    more.push_back(kit::Value(bindtest::item("echo", "5")));
    // One object more means the old rows cannot just be moved, so a reset is expected here where
    // the sorts caused none.
    controller->setContent(more);
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(model.rowCount(), 201);
    // The selection outlives even the reset, because it is tied to the objects and not to row
    // numbers.
    EXPECT_EQ(selectedObjects(), expected);
}

TEST(ObjectItemModel, ChildrenKeyPathMakesATree)
{
    auto root = kit::make<Holder>();
    auto leaf = bindtest::item("leaf", "1");
    root->items = {kit::Value(leaf)};
    kit::ObjectItemModel model;
    rvtest::ItemModelTester tester(&model);
    model.setColumns({{QStringLiteral("name"), QStringLiteral("Name")}});
    // The same key is looked up on every object: a Holder answers with its items, which become the
    // child rows.
    model.setChildrenKeyPath(QStringLiteral("items"));
    model.setObjects({kit::Value(root)});
    ASSERT_EQ(model.rowCount(), 1);
    const QModelIndex top = model.index(0, 0);
    ASSERT_EQ(model.rowCount(top), 1);
    const QModelIndex child = model.index(0, 0, top);
    EXPECT_EQ(model.data(child).toString(), u"leaf"_qs);
    EXPECT_EQ(model.parent(child), top);
    EXPECT_EQ(model.data(top).toString(), QString()) << "a key the object does not have shows nothing";

    // The change is made on the object alone, and the model must drop the child row by following
    // the key.
    root->setValueForKey(kit::Value(kit::Array{}), u"items");
    EXPECT_EQ(model.rowCount(top), 0);
}

// The item model keeps Qt's rules for item models (checked by the tester at every announcement)
// through every kind of change of its rows, cells, columns and children, with a view showing it.
TEST_F(ArrayControllerTest, ItemModelKeepsTheItemModelRulesThroughEveryChange)
{
    kit::ObjectItemModel model;
    rvtest::ItemModelTester tester(&model);
    model.setColumns({{QStringLiteral("name"), QStringLiteral("Name")},
                      {QStringLiteral("price"), QStringLiteral("Price"), nullptr, true}});
    model.setArrayController(controller.get());
    QTableView view;
    view.setModel(&model);
    model.bindSelection(view.selectionModel());
    // The whole table as one line of name:price pairs. It always asks for column 1, so with a
    // single column the price part comes out empty, as in "hotel:".
    const auto shown = [&] {
        QStringList rows;
        for (int row = 0; row < model.rowCount(); ++row)
            rows << model.data(model.index(row, 0)).toString() + u':' + model.data(model.index(row, 1)).toString();
        return rows.join(u' ');
    };
    // Searches the content, so it also finds objects hidden by the filter. A name nobody has gives
    // a null Value, so steps must use the name in force at that moment; alpha is zulu after its
    // rename.
    const auto named = [&](const char *name) {
        for (const kit::Value &v : controller->content())
            if (kit::valueForKey(v, u"name").toString() == QString::fromUtf8(name))
                return v;
        return kit::Value();
    };
    // The steps run in order on one model, and each expected text includes all earlier changes.
    // Renaming alpha to zulu leaves it in the first row until the step that arranges again. The
    // filter "price >= 5" then drops delta (4) and zulu (1.5).
    const struct Step
    {
        const char *what;
        std::function<void()> change;
        const char *rows;
    } steps[] = {
        {"as given", [] {}, "delta:4 alpha:1 charlie:3 bravo:2 echo:5"},
        {"sorted", [&] { controller->setSortDescriptors({kit::SortDescriptor(QStringLiteral("name"))}); },
         "alpha:1 bravo:2 charlie:3 delta:4 echo:5"},
        {"an insertion", [&] { controller->addObject(kit::Value(bindtest::item("foxtrot", "6"))); },
         "alpha:1 bravo:2 charlie:3 delta:4 echo:5 foxtrot:6"},
        {"a removal", [&] { controller->removeObjectAtArrangedObjectIndex(1); },
         "alpha:1 charlie:3 delta:4 echo:5 foxtrot:6"},
        {"a cell's key", [&] { named("charlie").toObject()->setValueForKey(kit::Value(kit::Decimal("30")), u"price"); },
         "alpha:1 charlie:30 delta:4 echo:5 foxtrot:6"},
        {"an edit through the model", [&] { EXPECT_TRUE(model.setData(model.index(0, 1), QVariant(u"1.5"_qs))); },
         "alpha:1.5 charlie:30 delta:4 echo:5 foxtrot:6"},
        {"a key the sort follows", [&] { named("alpha").toObject()->setValueForKey(kit::Value(u"zulu"_qs), u"name"); },
         "zulu:1.5 charlie:30 delta:4 echo:5 foxtrot:6"},
        {"arranged again", [&] { controller->rearrangeObjects(); }, "charlie:30 delta:4 echo:5 foxtrot:6 zulu:1.5"},
        {"filtered", [&] { controller->setFilterPredicate(kit::Predicate::predicateWithFormat("price >= 5")); },
         "charlie:30 echo:5 foxtrot:6"},
        {"sorted the other way",
         [&] { controller->setSortDescriptors({kit::SortDescriptor(QStringLiteral("price"), false)}); },
         "charlie:30 foxtrot:6 echo:5"},
        {"a selection",
         [&] {
             // Selecting rows must not touch the rows, so the expected text is that of the step
             // before.
             controller->setSelectionIndexes(kit::IndexSet{0, 2});
         },
         "charlie:30 foxtrot:6 echo:5"},
        {"new content", [&] { controller->setContent({kit::Value(bindtest::item("golf", "7"))}); }, "golf:7"},
        {"empty content",
         [&] {
             // Puts a row in first, so that the emptying that follows has something to remove.
             controller->setContent({kit::Value(bindtest::item("golf", "7"))});
             controller->setContent({});
         },
         ""},
        {"no controller",
         [&] {
             // The content set here outlives the detaching. It is what the last step shows when
             // the controller returns, "golf:" with its only column.
             controller->setContent({kit::Value(bindtest::item("golf", "7"))});
             model.setArrayController(nullptr);
         },
         ""},
        {"objects given directly",
         [&] {
             model.setObjects({kit::Value(bindtest::item("hotel", "8")), kit::Value(bindtest::item("india", "9"))});
         },
         "hotel:8 india:9"},
        {"one column",
         [&] {
             model.setColumns({{QStringLiteral("name"), QStringLiteral("Name")}});
         },
         "hotel: india:"},
        {"the controller again", [&] { model.setArrayController(controller.get()); }, "golf:"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        EXPECT_EQ(shown(), QString::fromUtf8(step.rows));
    }
}

// Children that come and go under rows of a tree, read and unread, keep the rules too.
TEST(ObjectItemModel, ATreeKeepsTheItemModelRulesAsChildrenChange)
{
    auto first = kit::make<Holder>();
    auto second = kit::make<Holder>();
    first->items = {kit::Value(bindtest::item("a1", "1")), kit::Value(bindtest::item("a2", "2"))};
    kit::ObjectItemModel model;
    rvtest::ItemModelTester tester(&model);
    model.setColumns(
        {{QStringLiteral("name"), QStringLiteral("Name")}, {QStringLiteral("price"), QStringLiteral("Price")}});
    model.setChildrenKeyPath(QStringLiteral("items"));
    model.setObjects({kit::Value(first), kit::Value(second)});
    // Besides giving the names, this makes the model read the children under the row, so the
    // changes that follow hit rows already loaded.
    const auto children = [&](int row) {
        const QModelIndex parent = model.index(row, 0);
        QStringList names;
        for (int r = 0; r < model.rowCount(parent); ++r)
            names << model.data(model.index(r, 0, parent)).toString();
        return names.join(u' ');
    };
    EXPECT_EQ(children(0), u"a1 a2"_qs);
    // The second holder is still empty. Its children are asked for once here and appear later.
    EXPECT_EQ(children(1), QString());
    // Two children are replaced by one different child, so rows must both go and come under the
    // same parent.
    first->setValueForKey(kit::Value(kit::Array{kit::Value(bindtest::item("a3", "3"))}), u"items");
    EXPECT_EQ(children(0), u"a3"_qs);
    second->setValueForKey(
        kit::Value(kit::Array{kit::Value(bindtest::item("b1", "1")), kit::Value(bindtest::item("b2", "2"))}), u"items");
    EXPECT_EQ(children(1), u"b1 b2"_qs);
    first->setValueForKey(kit::Value(kit::Array{}), u"items");
    EXPECT_EQ(children(0), QString());
    // A child's cell changes once it has been read.
    const kit::Value b1 = second->items[0];
    b1.toObject()->setValueForKey(kit::Value(u"bravo one"_qs), u"name");
    EXPECT_EQ(children(1), u"bravo one b2"_qs);
    // An empty key path turns the tree into a flat list, so row 1 has no children although its
    // object still holds two.
    model.setChildrenKeyPath(QString());
    EXPECT_EQ(model.rowCount(model.index(1, 0)), 0);
}

// Removing at an index removes the object shown there and no equal one elsewhere, also when the
// arranged order differs from the content's.
TEST(ArrayController, RemovingAtAnIndexRemovesThatOneObject)
{
    // Plain strings: two "EUR" are equal in every way, so removing by value instead of by position
    // would take both or the wrong one.
    auto v = [](const char *s) { return kit::Value(s); };
    struct Case
    {
        const char *what;
        kit::Array content;
        // When true the controller sorts by "self", the strings themselves, so arranged indexes
        // and content indexes differ.
        bool sorted;
        const char *filter;
        // Indexes into the arrangement. In the filtered case that is EUR, EUR, so index 1 means
        // the third content element, and the first EUR stays. An index past the end removes
        // nothing.
        kit::IndexSet remove;
        kit::Array expected;
    } const cases[] = {
        {"one of two equal",
         {v("USD"), v("EUR"), v("EUR"), v("CHF")},
         false,
         nullptr,
         {1},
         {v("USD"), v("EUR"), v("CHF")}},
        {"the second of two equal",
         {v("USD"), v("EUR"), v("EUR"), v("CHF")},
         false,
         nullptr,
         {2},
         {v("USD"), v("EUR"), v("CHF")}},
        {"both equal", {v("USD"), v("EUR"), v("EUR"), v("CHF")}, false, nullptr, {1, 2}, {v("USD"), v("CHF")}},
        {"sorted: CHF EUR EUR USD",
         {v("USD"), v("EUR"), v("EUR"), v("CHF")},
         true,
         nullptr,
         {2},
         {v("USD"), v("EUR"), v("CHF")}},
        {"sorted, the last",
         {v("USD"), v("EUR"), v("EUR"), v("CHF")},
         true,
         nullptr,
         {3},
         {v("EUR"), v("EUR"), v("CHF")}},
        {"filtered: an equal object filtered out stays",
         {v("EUR"), v("USD"), v("EUR")},
         false,
         "SELF != 'USD'",
         {1},
         {v("EUR"), v("USD")}},
        {"an index past the end", {v("USD"), v("EUR")}, false, nullptr, {5}, {v("USD"), v("EUR")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto controller = kit::make<kit::ArrayController>();
        controller->setAvoidsEmptySelection(false);
        controller->setContent(c.content);
        if (c.sorted)
            controller->setSortDescriptors({kit::SortDescriptor(QStringLiteral("self"))});
        if (c.filter)
            controller->setFilterPredicate(kit::Predicate::predicateWithFormat(c.filter));
        controller->removeObjectsAtArrangedObjectIndexes(c.remove);
        // The content is checked, not the arrangement: after a removal in sorted order, the rest
        // must keep the content's own order.
        EXPECT_EQ(controller->content(), c.expected);
    }

    // The remove action removes the selected row only, and keeps the other selected rows selected.
    auto controller = kit::make<kit::ArrayController>();
    controller->setContent({v("USD"), v("EUR"), v("EUR"), v("CHF")});
    controller->setSelectionIndexes(kit::IndexSet{1});
    controller->remove();
    EXPECT_EQ(controller->content(), (kit::Array{v("USD"), v("EUR"), v("CHF")}));
    // Row 0 is USD, which is not needed to be selected: this call goes by index alone.
    controller->removeObjectAtArrangedObjectIndex(0);
    EXPECT_EQ(controller->content(), (kit::Array{v("EUR"), v("CHF")}));
}

// rearrangeObjects(changed) puts edited objects where a full arrangement would, after any edits of
// the sort and filter keys; a whole sort of the same content is the oracle.
TEST(ArrayController, RearrangingChangedObjectsAgreesWithAWholeArrangement)
{
    std::mt19937 random(58);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        kit::Array content;
        const int count = 1 + int(random() % 40);
        // The names are all different while the prices, 0 to 19, repeat. Price and then name
        // therefore leaves no ties, and comparing names is enough to compare orders.
        for (int i = 0; i < count; ++i)
            content.push_back(
                kit::Value(kit::make<Item>(QStringLiteral("item %1").arg(i), kit::Decimal(int(random() % 20)))));
        auto controller = kit::make<kit::ArrayController>();
        controller->setContent(content);
        // A total order (price, then name), as the Transactions tab's date then id.
        controller->setSortDescriptors(
            {kit::SortDescriptor(QStringLiteral("price"), false), kit::SortDescriptor(QStringLiteral("name"))});
        if (round % 3 == 0)
            controller->setFilterPredicate(kit::Predicate::predicateWithFormat("price >= 5"));
        controller->setSelectionIndex(0);
        // May be empty, when the filter of every third round hides all the items.
        const kit::Array selectedBefore = controller->selectedObjects();

        // Edit a few objects (sometimes across the filter), and name some of them twice or not at all.
        kit::Array changed;
        const int edits = 1 + int(random() % 4);
        for (int e = 0; e < edits; ++e) {
            const kit::Value &object = content[std::size_t(random()) % content.size()];
            // Written straight to the field and not through setValueForKey; the list handed to
            // rearrangeObjects names what was edited.
            static_cast<Item *>(object.toObject())->price = kit::Decimal(int(random() % 20));
            changed.push_back(object);
        }
        // The same object listed twice must still be placed only once.
        if (round % 5 == 0)
            changed.push_back(changed.front());
        if (round % 7 == 0)
            changed.push_back(kit::Value(bindtest::item("stranger", "7"))); // not content: passed over

        controller->rearrangeObjects(changed);
        // Copied before the full arrangement on the next line replaces it; otherwise the
        // comparison would be of one array with itself.
        const kit::Array incremental = controller->arrangedObjects();
        controller->rearrangeObjects();
        EXPECT_EQ(names(incremental), names(controller->arrangedObjects()));
        // The selection stays on its object while that object is arranged.
        if (!selectedBefore.empty() &&
            std::find(incremental.begin(), incremental.end(), selectedBefore.front()) != incremental.end()) {
            EXPECT_EQ(names(controller->selectedObjects()), names(selectedBefore));
        }
    }
}

TEST_F(ArrayControllerTest, RearrangingChangedObjectsAnnouncesOnlyAMove)
{
    controller->setSortDescriptors({kit::SortDescriptor(QStringLiteral("price"))});
    ASSERT_EQ(names(controller->arrangedObjects()), (QStringList{"alpha", "bravo", "charlie", "delta", "echo"}));
    controller->setSelectionIndex(1); // bravo
    int arranged = 0;
    kit::Observation a =
        controller->observe(u"arrangedObjects", kit::ObservingNew, [&](const kit::Change &) { ++arranged; });
    Item *bravo = static_cast<Item *>(items[3].toObject());

    bravo->price = kit::Decimal("2.5"); // still between alpha and charlie
    // 2.5 still lies between alpha's 1 and charlie's 3, so the order is unchanged and observers
    // must hear nothing.
    controller->rearrangeObjects({items[3]});
    EXPECT_EQ(arranged, 0) << "nothing moved";

    bravo->price = kit::Decimal(9); // now the most expensive
    controller->rearrangeObjects({items[3]});
    EXPECT_EQ(arranged, 1);
    // At 9 bravo passes echo's 5 and goes from row 1 to the last row, with a single announcement.
    EXPECT_EQ(names(controller->arrangedObjects()), (QStringList{"alpha", "charlie", "delta", "echo", "bravo"}));
    EXPECT_EQ(names(controller->selectedObjects()), QStringList{"bravo"}) << "the selection moves with it";

    // Out of the filter and back in.
    controller->setFilterPredicate(kit::Predicate::predicateWithFormat("price < 5"));
    // bravo (9) and echo (5) fail "price < 5", so bravo is outside the arrangement when it is
    // edited next.
    ASSERT_EQ(names(controller->arrangedObjects()), (QStringList{"alpha", "charlie", "delta"}));
    bravo->price = kit::Decimal(0);
    // An object that was not arranged must be inserted at its sorted place: 0 comes before alpha's
    // 1, so it becomes the first row.
    controller->rearrangeObjects({items[3]});
    EXPECT_EQ(names(controller->arrangedObjects()), (QStringList{"bravo", "alpha", "charlie", "delta"}));
    static_cast<Item *>(items[1].toObject())->price = kit::Decimal(7); // alpha leaves
    // The opposite case: at 7 alpha no longer passes the filter, so naming it as changed takes it
    // out and the others close up.
    controller->rearrangeObjects({items[1]});
    EXPECT_EQ(names(controller->arrangedObjects()), (QStringList{"bravo", "charlie", "delta"}));
}
