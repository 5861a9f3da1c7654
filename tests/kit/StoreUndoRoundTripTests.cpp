// Undo and redo of every kind of change to the object graph, any number of times, with and without a
// save after each step: the context is back where it was after each undo and redo, and the store
// file, read by a fresh context, holds the same graph.

#include "StoreSnapshot.h"
#include "StoreTestModel.h"

#include "kit/KeyValueObserving.h"
#include "kit/ManagedObjectContext.h"
#include "kit/UndoManager.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using kit::ManagedObject;
using kit::ManagedObjectContext;
using kit::Ref;
using kit::Value;
using testsupport::storeSnapshot;
using testsupport::storeSnapshotAt;

namespace {

// The graph every case starts from.
struct Graph
{
    // Tests read these objects after deleting them (isDeleted, for one), so the graph holds a Ref
    // to each rather than a bare pointer.
    Ref<ManagedObject> a, b, first, second, special, red, blue, lock;
};

struct ChangeCase
{
    // Becomes part of the generated test name, so it must be unique here and hold only letters,
    // digits and underscores.
    const char *name;
    // Runs inside an undo group the test has already opened. It must alter the snapshot, close
    // each nested group it opens and leave the outer one alone.
    std::function<void(ManagedObjectContext &, Graph &)> change;
};

// Inserts an object and sets its one identifying text, under "label" for items and "name" for the
// other entities. A lock could not do without it, since its name is required. The check is an
// EXPECT because a fatal assertion cannot be used in a function that returns a value.
Ref<ManagedObject> make(ManagedObjectContext &context, const char *entity, const char *key, const char *name)
{
    Ref<ManagedObject> object = context.insertNewObject(QString::fromLatin1(entity));
    EXPECT_TRUE(object->setValue(QString::fromLatin1(key), Value(name)));
    return object;
}

const ChangeCase changeCases[] = {
    {"InsertOwner", [](ManagedObjectContext &c, Graph &) { make(c, "Owner", "name", "new"); }},
    {"InsertLinkedItem",
     [](ManagedObjectContext &c, Graph &g) {
         // SpecialItem derives from Item, so it has the inherited label and fits relationships
         // declared to Item. It is owned by a but becomes the best of b, which links one new
         // object to two older ones through different relationships.
         Ref<ManagedObject> item = make(c, "SpecialItem", "label", "new");
         item->setValue(u"extra", Value(3));
         item->setObject(u"owner", g.a.get());
         g.b->setObject(u"best", item.get());
     }},
    {"DeleteLeaf", [](ManagedObjectContext &c, Graph &g) { c.deleteObject(g.second.get()); }},
    {"DeleteItemThatIsBest", [](ManagedObjectContext &c, Graph &g) { c.deleteObject(g.first.get()); }},
    {"DeleteTagOfSeveralOwners", [](ManagedObjectContext &c, Graph &g) { c.deleteObject(g.red.get()); }},
    {"DeleteOwnerWithCascade", [](ManagedObjectContext &c, Graph &g) { c.deleteObject(g.a.get()); }},
    {"DeleteOwnerLockAndAll",
     [](ManagedObjectContext &c, Graph &g) {
         // The lock goes first: while it points to b, the deny rule on locks stands against
         // deleting b. After that, b takes its item special along by cascade.
         c.deleteObject(g.lock.get());
         c.deleteObject(g.b.get());
     }},
    // Several objects at once (deleteObjects): their relationships emptied in one change.
    {"DeleteSeveralAtOnce",
     [](ManagedObjectContext &c, Graph &g) {
         // Empties the items of both owners, {first, second} of a and {special} of b, and with
         // first also the best of a. Both owners stay.
         c.deleteObjects({g.special.get(), g.second.get(), g.first.get()});
     }},
    // Linked to one another (an owner, its item and its tag), one of them also reached by the
    // cascade and named twice: each link is taken back once.
    {"DeleteLinkedObjectsAtOnce",
     [](ManagedObjectContext &c, Graph &g) {
         // second is not named and goes only through the cascade from a; b stays, losing just its
         // link to red.
         c.deleteObjects({g.a.get(), g.first.get(), g.red.get(), g.first.get(), g.blue.get()});
     }},
    {"DeleteEverythingAtOnce",
     [](ManagedObjectContext &c, Graph &g) {
         // The lock is part of the batch, as the deny rule would otherwise hold b back. first and
         // second are left out of the list and go with their owner a.
         c.deleteObjects({g.lock.get(), g.special.get(), g.b.get(), g.a.get(), g.red.get(), g.blue.get()});
     }},
    {"EditAttributes",
     [](ManagedObjectContext &, Graph &g) {
         g.a->setValue(u"name", Value("renamed"));
         // Built from text, so the decimal is exactly 12.345. The date carries half a second and
         // 0.25 is exact in binary, so a store that drops fractions shows up in the comparison
         // without rounding noise.
         g.a->setValue(u"amount", Value(kit::Decimal(QStringLiteral("12.345"))));
         g.a->setValue(u"when", Value(kit::Date::fromTimeIntervalSinceReferenceDate(86400.5)));
         g.a->setValue(u"ratio", Value(0.25));
         // The setup never sets count, whose default in the model is 7, so the undo has to bring
         // back a value that no test line wrote.
         g.a->setValue(u"count", Value());
         g.first->setValue(u"label", Value());
     }},
    {"MoveItemToOtherOwner", [](ManagedObjectContext &, Graph &g) { g.second->setObject(u"owner", g.b.get()); }},
    {"TakeAnotherOwnersBest", [](ManagedObjectContext &, Graph &g) { g.b->setObject(u"best", g.first.get()); }},
    {"ReplaceToManyMembers",
     [](ManagedObjectContext &, Graph &g) {
         // b goes from {special} to {first, special}: first has to leave the items of a, while
         // special is in both the old and the new list and stays linked.
         g.b->setObjects(u"items", {g.first.get(), g.special.get()});
     }},
    {"EditManyToMany",
     [](ManagedObjectContext &, Graph &g) {
         // Edits the relationship from both ends, a link removed through the owner and two added
         // through the tag. a ends with blue alone, b with red and blue.
         g.a->removeObject(u"tags", g.red.get());
         g.blue->setObjects(u"owners", {g.a.get(), g.b.get()});
     }},
    {"SeveralObjectsInOneGroup",
     [](ManagedObjectContext &c, Graph &g) {
         g.a->setValue(u"name", Value("renamed"));
         // first is still the best of a when it moves to b, and the next line then takes it from a
         // as best too, so two links of the same pair of owners change in turn.
         g.first->setObject(u"owner", g.b.get());
         g.b->setObject(u"best", g.first.get());
         c.deleteObject(g.second.get());
         Ref<ManagedObject> tag = make(c, "Tag", "name", "green");
         tag->setObjects(u"owners", {g.a.get(), g.b.get()});
         c.deleteObject(g.red.get());
         // This item is made, linked and deleted within the group, so neither the state before nor
         // the one after contains it, yet undo and redo have to pass through its whole life.
         Ref<ManagedObject> item = make(c, "Item", "label", "third");
         item->setObject(u"owner", g.a.get());
         c.deleteObject(item.get());
     }},
    // A new object changed again and again in the group that made it, in a nested group too, while
    // older objects change around it.
    {"InsertThenEditTheNewObjects",
     [](ManagedObjectContext &c, Graph &g) {
         Ref<ManagedObject> owner = make(c, "Owner", "name", "new");
         for (int i = 0; i < 3; ++i) {
             // Each pass overwrites the one before, so amount and count end at 2 and scratch at
             // "kept 2". The redo must arrive at these last values, not at the first ones set.
             owner->setValue(u"amount", Value(kit::Decimal(i)));
             owner->setValue(u"count", Value(i));
             owner->setValue(u"scratch", Value(QStringLiteral("kept %1").arg(i)));
         }
         owner->setValue(u"flag", Value(false));
         owner->setValue(u"when", Value(kit::Date::fromTimeIntervalSinceReferenceDate(3600)));
         owner->setValue(u"ratio", Value());
         g.a->setValue(u"name", Value("older, renamed"));
         // The nested group is closed before the outer one goes on. The test undoes once and
         // expects everything back, so these changes have to be taken back together with the outer
         // group.
         c.undoManager()->beginUndoGrouping();
         owner->setValue(u"name", Value("inner"));
         Ref<ManagedObject> item = make(c, "SpecialItem", "label", "inner item");
         item->setValue(u"extra", Value(9));
         item->setObject(u"owner", owner.get());
         c.undoManager()->endUndoGrouping();
         // An older item moves from a to an owner that exists only within this group. Undoing must
         // give second back to a as well as remove the new owner.
         g.second->setObject(u"owner", owner.get());
         owner->setObject(u"best", g.second.get());
         item->setValue(u"label", Value("relabelled"));
         g.second->setValue(u"label", Value("moved"));
         owner->setValue(u"data", Value(QByteArray("\x01\x02", 2)));
     }},
};

// Runs each change on a fresh store in its own temporary directory. The parameter pairs the change
// with a flag: true saves and rereads the store after each step, false leaves the context unsaved
// until the last undo.
class UndoRoundTrip : public ::testing::TestWithParam<std::tuple<ChangeCase, bool>>
{
protected:
    void SetUp() override
    {
        path = dir.filePath(QStringLiteral("undo.store"));
        storetest::openNewStore(context, path);
    }
    void TearDown() override { context->close(); }

    void save() { storetest::save(*context); }
    // Compares the context before any save, so a save cannot hide a wrong undo. If asked to, it
    // then saves, checks that nothing is left pending and reads the file through a separate
    // snapshot, which must match the same text. step only labels the failure.
    void expectState(const QString &expected, bool saveFirst, const char *step)
    {
        EXPECT_EQ(storeSnapshot(*context).toStdString(), expected.toStdString()) << step;
        if (!saveFirst)
            return;
        save();
        EXPECT_FALSE(context->hasChanges()) << step;
        EXPECT_EQ(storeSnapshotAt(path, storetest::model()).toStdString(), expected.toStdString()) << step;
    }

    // Members are destroyed in reverse order, so the context is released before the directory
    // holding its store is removed. Keep dir declared first.
    QTemporaryDir dir;
    QString path;
    Ref<ManagedObjectContext> context;
};

TEST_P(UndoRoundTrip, UndoAndRedoRestoreTheGraphAndTheStore)
{
    const auto &[changeCase, saveEachStep] = GetParam();
    Graph g;
    g.a = make(*context, "Owner", "name", "a");
    g.b = make(*context, "Owner", "name", "b");
    g.first = make(*context, "Item", "label", "first");
    g.second = make(*context, "Item", "label", "second");
    g.special = make(*context, "SpecialItem", "label", "special");
    g.red = make(*context, "Tag", "name", "red");
    g.blue = make(*context, "Tag", "name", "blue");
    g.lock = make(*context, "Lock", "name", "lock");
    g.a->setObjects(u"items", {g.first.get(), g.second.get()});
    g.b->addObject(u"items", g.special.get());
    g.a->setObject(u"best", g.first.get());
    g.red->setObjects(u"owners", {g.a.get(), g.b.get()});
    g.lock->setObject(u"owner", g.b.get());
    // The starting graph goes to the store before the change, so undoing the change leads back to
    // a state that is already on disk.
    save();
    // Drops what the setup recorded, leaving the group of the change as the one thing to undo.
    context->undoManager()->removeAllActions();
    const QString before = storeSnapshot(*context);
    // Fixes the baseline: if the store did not match the context here, later mismatches would say
    // nothing about undo.
    ASSERT_EQ(storeSnapshotAt(path, storetest::model()).toStdString(), before.toStdString());

    kit::UndoManager *undo = context->undoManager();
    undo->beginUndoGrouping();
    changeCase.change(*context, g);
    undo->endUndoGrouping();
    const QString after = storeSnapshot(*context);
    // A change without effect would pass all the undo and redo checks below, so it is refused
    // here.
    ASSERT_NE(after, before);
    expectState(after, saveEachStep, "change");

    // Three rounds show that a redo leaves the undo as usable as it was, and an undo the redo.
    // With saving on, canUndo and canRedo also prove that a save does not empty either stack.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(undo->canUndo());
        undo->undo();
        expectState(before, saveEachStep, "undo");
        ASSERT_TRUE(undo->canRedo());
        undo->redo();
        expectState(after, saveEachStep, "redo");
    }
    undo->undo();
    // Saves whatever the flag says. In an unsaved run this is the first save since the setup, so
    // it writes the net result of the change, four undos and three redos, which must equal the
    // starting store.
    expectState(before, true, "last undo");
}

// The graph of the round trip, for the tests that compare two contexts.
Graph makeGraph(ManagedObjectContext &context)
{
    Graph g;
    g.a = make(context, "Owner", "name", "a");
    g.b = make(context, "Owner", "name", "b");
    g.first = make(context, "Item", "label", "first");
    g.second = make(context, "Item", "label", "second");
    g.special = make(context, "SpecialItem", "label", "special");
    g.red = make(context, "Tag", "name", "red");
    g.blue = make(context, "Tag", "name", "blue");
    g.lock = make(context, "Lock", "name", "lock");
    g.a->setObjects(u"items", {g.first.get(), g.second.get()});
    g.b->addObject(u"items", g.special.get());
    g.a->setObject(u"best", g.first.get());
    g.red->setObjects(u"owners", {g.a.get(), g.b.get()});
    // Gives blue the single owner b, so the test has a tag that is not deleted and whose one link
    // must survive.
    g.blue->setObjects(u"owners", {g.b.get()});
    g.lock->setObject(u"owner", g.b.get());
    return g;
}

// Deleting objects at once leaves the graph and the saved store as deleting them one after the
// other, and an observer of a list they leave hears of it once, with all of them.
TEST(DeleteObjects, EqualsDeletingOneByOneAndAnnouncesEachListOnce)
{
    QTemporaryDir dir;
    QString states[2];
    // Pass 0 deletes one by one and pass 1 in a single call, each on its own store with the same
    // graph. The pass number also indexes states, so the two results can be compared at the end.
    for (int atOnce = 0; atOnce < 2; ++atOnce) {
        const QString path = dir.filePath(QStringLiteral("delete-%1.store").arg(atOnce));
        Ref<ManagedObjectContext> context = kit::make<ManagedObjectContext>(storetest::model());
        kit::StoreError error;
        ASSERT_TRUE(context->open(path, ManagedObjectContext::OpenMode::CreateIfMissing, &error))
            << error.message.toStdString();
        Graph g = makeGraph(*context);
        // A second item for b, so that two members leave the observed list and one announcement
        // can be told from two.
        Ref<ManagedObject> extra = make(*context, "Item", "label", "extra");
        extra->setObject(u"owner", g.b.get());
        ASSERT_TRUE(context->save(&error)) << error.message.toStdString();
        int announced = 0;
        std::size_t removed = 0;
        // The callback writes to the two counters by reference, so they are declared before the
        // observation and outlive it. The old value is accepted as a set or as an array, and its
        // size added up.
        const kit::Observation observation =
            g.b->observe(u"items", kit::ObservingNew | kit::ObservingOld, [&](const kit::Change &change) {
                ++announced;
                if (change.oldValue.isSet())
                    removed += change.oldValue.toSet().size();
                else if (change.oldValue.isArray())
                    removed += change.oldValue.toArray().size();
            });
        // Items of both owners, a tag linked to both, and an owner whose items cascade.
        const std::vector<ManagedObject *> doomed{g.special.get(), extra.get(), g.second.get(), g.red.get(), g.a.get()};
        if (atOnce) {
            context->deleteObjects(doomed);
        } else {
            for (ManagedObject *object : doomed)
                context->deleteObject(object);
        }
        // The items of b are {special, extra}. One by one, two changes are announced with one old
        // member each; at once, one change carries both. removed is 2 either way, which also shows
        // that the old value holds just the members that left: with the whole list it would be 2 +
        // 1 = 3 one by one.
        EXPECT_EQ(announced, atOnce ? 1 : 2) << "at once: " << atOnce;
        EXPECT_EQ(removed, 2u);
        // first was not in the list of the doomed; it has to be gone through the cascade from a.
        for (ManagedObject *object : {g.a.get(), g.first.get(), g.second.get(), g.special.get(), g.red.get()})
            EXPECT_TRUE(object->isDeleted());
        // b itself stays, with no items left, and blue keeps its one owner.
        EXPECT_TRUE(g.b->objects(u"items").empty());
        ASSERT_EQ(g.blue->objects(u"owners").size(), 1u);
        states[atOnce] = storeSnapshot(*context);
        ASSERT_TRUE(context->save(&error)) << error.message.toStdString();
        EXPECT_EQ(storeSnapshotAt(path, storetest::model()).toStdString(), states[atOnce].toStdString());
        context->close();
    }
    EXPECT_EQ(states[1].toStdString(), states[0].toStdString());
}

// A deletion of many objects at once, enough for the lists they leave to lose their members in
// one pass each: two owners with 60 items and 40 tags between them (a tag of one or both owners).
struct ManyGraph
{
    Ref<ManagedObject> a, b;
    std::vector<Ref<ManagedObject>> items, tags;
};

// Every third item goes to b, so b has 20 items (0, 3, ... 57) and a the other 40. All 40 tags
// belong to a and the even ones to b as well, which makes 60 tag links. There are no locks, so
// both owners can be deleted.
ManyGraph makeManyGraph(ManagedObjectContext &context)
{
    ManyGraph g;
    g.a = make(context, "Owner", "name", "a");
    g.b = make(context, "Owner", "name", "b");
    for (int i = 0; i < 60; ++i) {
        g.items.push_back(make(context, "Item", "label", QByteArray::number(i).constData()));
        g.items.back()->setObject(u"owner", i % 3 == 0 ? g.b.get() : g.a.get());
    }
    // Item 1 belongs to a, since 1 is not a multiple of 3, so deleting the items of a also clears
    // its best.
    g.a->setObject(u"best", g.items[1].get());
    for (int i = 0; i < 40; ++i) {
        g.tags.push_back(make(context, "Tag", "name", QByteArray::number(i).constData()));
        if (i % 2 == 0)
            g.tags.back()->addObject(u"owners", g.b.get());
        g.a->addObject(u"tags", g.tags.back().get());
    }
    return g;
}

// Each list in the order it holds its members (or sorted, where only the members count).
QString describeLists(const ManyGraph &g, bool sorted)
{
    QStringList lines;
    const auto list = [&](const ManagedObject *object, QStringView key, QStringView label) {
        QStringList names;
        for (const ManagedObject *member : object->objects(key))
            names << member->value(label).toString();
        // Sorts as text, so "10" comes before "2". That does no harm, as the result is only
        // compared with lists sorted the same way.
        if (sorted)
            names.sort();
        return names.join(u' ');
    };
    for (const ManagedObject *owner : {g.a.get(), g.b.get()})
        lines << QStringLiteral("%1%2 items: %3 | tags: %4")
                     .arg(owner->value(u"name").toString(),
                          owner->isDeleted() ? QStringLiteral(" (deleted)") : QString(),
                          list(owner, u"items", u"label"), list(owner, u"tags", u"name"));
    for (const Ref<ManagedObject> &tag : g.tags)
        lines << QStringLiteral("tag %1: %2").arg(tag->value(u"name").toString(), list(tag.get(), u"owners", u"name"));
    for (const Ref<ManagedObject> &item : g.items) {
        const ManagedObject *owner = item->object(u"owner");
        lines << QStringLiteral("item %1: %2")
                     .arg(item->value(u"label").toString(),
                          owner ? owner->value(u"name").toString() : QStringLiteral("-"));
    }
    return lines.join(u'\n');
}

struct ManyCase
{
    const char *name;
    // Chooses the objects to delete while the graph is still whole; the order of the result is the
    // order of deletion in the pass that goes one by one.
    std::function<std::vector<ManagedObject *>(const ManyGraph &)> doomed;
};

// Takes the objects at 0, every, 2 * every and so on, then reverses the result if asked. With 40
// tags and every = 3 that is 0, 3, ... 39, 14 in all. every must be positive, as the loop would
// not advance on 0.
std::vector<ManagedObject *> pick(const std::vector<Ref<ManagedObject>> &objects, int every, bool newestFirst)
{
    std::vector<ManagedObject *> picked;
    for (std::size_t i = 0; i < objects.size(); i += std::size_t(every))
        picked.push_back(objects[i].get());
    if (newestFirst)
        std::reverse(picked.begin(), picked.end());
    return picked;
}

const ManyCase manyCases[] = {
    // Owner a's items, newest first: its list is emptied, b's keeps all of its own.
    {"AllItemsOfOneOwner",
     [](const ManyGraph &g) {
         std::vector<ManagedObject *> doomed;
         // Gives 59, 58, 56, 55 and so on, passing over the multiples of 3 that belong to b. No
         // tag is touched, so the observer in the test must hear nothing.
         for (auto it = g.items.rbegin(); it != g.items.rend(); ++it)
             if ((*it)->object(u"owner") == g.a.get())
                 doomed.push_back(it->get());
         return doomed;
     }},
    // Every other item and every third tag, oldest first: every list keeps some members in order.
    {"SomeOfEveryListOldestFirst",
     [](const ManyGraph &g) {
         // Takes the 30 even items and 14 tags. b loses items 0, 6, ... 54 and keeps 3, 9, ... 57,
         // so gaps open all through its list; of its 20 tags the 7 multiples of 6 go and 13 stay.
         std::vector<ManagedObject *> doomed = pick(g.items, 2, false);
         for (ManagedObject *tag : pick(g.tags, 3, false))
             doomed.push_back(tag);
         return doomed;
     }},
    // An owner, its items going with it, every tag losing it.
    {"AnOwnerAndWhatCascades", [](const ManyGraph &g) { return std::vector<ManagedObject *>{g.a.get()}; }},
    {"EverythingNewestFirst",
     [](const ManyGraph &g) {
         // The owners come last, when the tags and items before them have already been taken out
         // of their lists, so little is left for the cascade to reach.
         std::vector<ManagedObject *> doomed = pick(g.tags, 1, true);
         for (ManagedObject *item : pick(g.items, 1, true))
             doomed.push_back(item);
         doomed.push_back(g.b.get());
         doomed.push_back(g.a.get());
         return doomed;
     }},
};

class DeleteManyAtOnce : public ::testing::TestWithParam<ManyCase>
{ };

TEST_P(DeleteManyAtOnce, KeepsTheOtherMembersInOrderAndUndoesToTheSameGraph)
{
    QTemporaryDir dir;
    QString afterAtOnce, afterOneByOne;
    // Every list in its order after each undo and redo: the batches (one record of many steps, the
    // lists rejoined in one pass) leave them as the steps of one object at a time do.
    std::vector<std::string> trail[2];
    for (int atOnce = 0; atOnce < 2; ++atOnce) {
        const QString path = dir.filePath(QStringLiteral("many-%1.store").arg(atOnce));
        Ref<ManagedObjectContext> context = kit::make<ManagedObjectContext>(storetest::model());
        kit::StoreError error;
        ASSERT_TRUE(context->open(path, ManagedObjectContext::OpenMode::CreateIfMissing, &error))
            << error.message.toStdString();
        // The test opens and closes its own group, so the single deletions of pass 0 are undone by
        // one undo call just as the batch of pass 1 is.
        context->undoManager()->setGroupsByEvent(false);
        const ManyGraph g = makeManyGraph(*context);
        ASSERT_TRUE(context->save(&error)) << error.message.toStdString();
        context->undoManager()->removeAllActions();
        const std::vector<ManagedObject *> doomed = GetParam().doomed(g);
        // The comparison with the starting state uses sorted lists: an undo must bring back the
        // same members, while their order is only compared between the two passes, through trail.
        const QString before = storeSnapshot(*context), beforeSorted = describeLists(g, true);
        // Every list as it is: what stays of it must stay in this order.
        struct List
        {
            const ManagedObject *holder;
            QString key;
            std::vector<ManagedObject *> members;
        };
        // Taken before the deletion, as the lists themselves change with it. The pointers are
        // still used afterwards, while g holds a Ref to each object.
        std::vector<List> lists;
        for (const ManagedObject *owner : {g.a.get(), g.b.get()})
            for (const QString &key : {QStringLiteral("items"), QStringLiteral("tags")})
                lists.push_back({owner, key, owner->objects(key)});
        for (const Ref<ManagedObject> &tag : g.tags)
            lists.push_back({tag.get(), QStringLiteral("owners"), tag->objects(u"owners")});

        int announced = 0;
        const kit::Observation observation =
            g.b->observe(u"tags", kit::ObservingNew, [&](const kit::Change &) { ++announced; });
        kit::UndoManager *undo = context->undoManager();
        undo->beginUndoGrouping();
        if (atOnce)
            context->deleteObjects(doomed);
        else
            for (ManagedObject *object : doomed)
                context->deleteObject(object);
        undo->endUndoGrouping();
        for (ManagedObject *object : doomed)
            EXPECT_TRUE(object->isDeleted());
        for (const List &list : lists) {
            // The expected list is the old one without its deleted members, in the old order. A
            // deleted holder must have an empty list, even where some former members live on, as
            // with the tags of a when only a and its items go.
            std::vector<ManagedObject *> staying;
            if (!list.holder->isDeleted())
                for (ManagedObject *member : list.members)
                    if (!member->isDeleted())
                        staying.push_back(member);
            EXPECT_EQ(list.holder->objects(list.key), staying)
                << list.holder->value(u"name").toString().toStdString() << " " << list.key.toStdString();
        }
        (atOnce ? afterAtOnce : afterOneByOne) = describeLists(g, false);
        if (atOnce) {
            // Once, if b lost any tag.
            EXPECT_EQ(announced, g.b->objects(u"tags").size() < 20 ? 1 : 0);
        }
        const QString after = storeSnapshot(*context), afterSorted = describeLists(g, true);
        for (int round = 0; round < 3; ++round) {
            undo->undo();
            EXPECT_EQ(storeSnapshot(*context).toStdString(), before.toStdString()) << "undo " << round;
            EXPECT_EQ(describeLists(g, true).toStdString(), beforeSorted.toStdString()) << "undo " << round;
            trail[atOnce].push_back(describeLists(g, false).toStdString());
            // Only the second undo is followed by a save, so the first round runs on unsaved
            // changes and the redo after this point has to work from a state just written to the
            // store.
            if (round == 1) {
                // Saved between: the store holds what the undo gave back.
                ASSERT_TRUE(context->save(&error)) << error.message.toStdString();
                EXPECT_EQ(storeSnapshotAt(path, storetest::model()).toStdString(), before.toStdString());
            }
            undo->redo();
            EXPECT_EQ(storeSnapshot(*context).toStdString(), after.toStdString()) << "redo " << round;
            EXPECT_EQ(describeLists(g, true).toStdString(), afterSorted.toStdString()) << "redo " << round;
            trail[atOnce].push_back(describeLists(g, false).toStdString());
        }
        // Saves the redone deletion, then undoes and saves again, so the store has to lose the
        // objects and then take them back.
        ASSERT_TRUE(context->save(&error)) << error.message.toStdString();
        EXPECT_EQ(storeSnapshotAt(path, storetest::model()).toStdString(), after.toStdString());
        undo->undo();
        trail[atOnce].push_back(describeLists(g, false).toStdString());
        ASSERT_TRUE(context->save(&error)) << error.message.toStdString();
        EXPECT_EQ(storeSnapshotAt(path, storetest::model()).toStdString(), before.toStdString());
        context->close();
    }
    EXPECT_EQ(afterAtOnce.toStdString(), afterOneByOne.toStdString());
    // The lengths must agree before the loop, which indexes both trails by the steps of pass 0.
    ASSERT_EQ(trail[1].size(), trail[0].size());
    for (std::size_t step = 0; step < trail[0].size(); ++step)
        EXPECT_EQ(trail[1][step], trail[0][step]) << "after undo or redo " << step;
}

// Two batches among other changes of one undo group (a rename, a new item, a move): each batch is
// one record among the others, taken back and made again in its place; the store holds each state.
TEST(DeleteObjects, BatchesAmongTheOtherChangesOfAGroupUndoInTheirPlace)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("mixed.store"));
    Ref<ManagedObjectContext> context;
    storetest::openNewStore(context, path);
    const ManyGraph g = makeManyGraph(*context);
    storetest::save(*context);
    kit::UndoManager *undo = context->undoManager();
    undo->removeAllActions();
    const QString before = storeSnapshot(*context), beforeSorted = describeLists(g, true);

    undo->beginUndoGrouping();
    g.a->setValue(u"name", Value("renamed"));
    // Picks all 40 tags, 20 of them with two owners and 20 with one.
    context->deleteObjects(pick(g.tags, 1, false)); // 60 links of many to many
    Ref<ManagedObject> item = make(*context, "Item", "label", "new");
    item->setObject(u"owner", g.b.get());
    // Newest first, so the list runs from item 59 down to 0 and the cut below keeps items 59 to
    // 20.
    std::vector<ManagedObject *> items = pick(g.items, 1, true);
    items.resize(40); // the newest 40, the best of owner a among them
    context->deleteObjects(items);
    // Item 1 is below 20 and so still there. It moves to b after the batch, which means the undo
    // has to take this move back before it restores the deleted items.
    g.items[1]->setObject(u"owner", g.b.get());
    undo->endUndoGrouping();
    const QString after = storeSnapshot(*context), afterSorted = describeLists(g, true);
    ASSERT_NE(after, before);
    // Makes sure the first batch did empty the list before its undo is judged.
    ASSERT_TRUE(g.a->objects(u"tags").empty());

    // Each undo and redo is saved and reread, so every step starts from a context without pending
    // changes. The new item is not in g, but it shows up in the list of b after a redo and must be
    // missing there after an undo.
    for (int round = 0; round < 3; ++round) {
        undo->undo();
        EXPECT_EQ(storeSnapshot(*context).toStdString(), before.toStdString()) << "undo " << round;
        EXPECT_EQ(describeLists(g, true).toStdString(), beforeSorted.toStdString()) << "undo " << round;
        storetest::save(*context);
        EXPECT_EQ(storeSnapshotAt(path, storetest::model()).toStdString(), before.toStdString()) << "undo " << round;
        undo->redo();
        EXPECT_EQ(storeSnapshot(*context).toStdString(), after.toStdString()) << "redo " << round;
        EXPECT_EQ(describeLists(g, true).toStdString(), afterSorted.toStdString()) << "redo " << round;
        storetest::save(*context);
        EXPECT_EQ(storeSnapshotAt(path, storetest::model()).toStdString(), after.toStdString()) << "redo " << round;
    }
    context->close();
}

// The generator replaces the numeric suffix with the name of the case, so a failure names the
// deletion it belongs to.
INSTANTIATE_TEST_SUITE_P(Cases, DeleteManyAtOnce, ::testing::ValuesIn(manyCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Combine pairs each change with false and true, so every case runs twice, for example as
// InsertOwner_Unsaved and InsertOwner_SavedEachStep. The suffix keeps the two names distinct, as
// the framework requires.
INSTANTIATE_TEST_SUITE_P(Changes, UndoRoundTrip,
                         ::testing::Combine(::testing::ValuesIn(changeCases), ::testing::Bool()), [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) +
                                 (std::get<1>(info.param) ? "_SavedEachStep" : "_Unsaved");
                         });

} // namespace
