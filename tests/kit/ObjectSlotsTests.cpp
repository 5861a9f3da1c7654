// An object's relationships and changed-since-save marks live in its row of the entity's table, in
// runs of rows that double in length, and its to-many members in a run made at the first member. Many
// objects across several runs each keep their own links, through undo and redo and a save read back;
// a row given back and made again for a new object starts with no links and no changes.

#include "StoreSnapshot.h"
#include "StoreTestModel.h"

#include "kit/ManagedObjectContext.h"
#include "kit/UndoManager.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

using kit::ManagedObject;
using kit::ManagedObjectContext;
using kit::Ref;
using kit::Value;
using testsupport::storeSnapshot;
using testsupport::storeSnapshotAt;

namespace {

// Each test gets a new store in its own temporary directory. Members are destroyed in reverse
// order, so the context goes before the directory that holds its file, and TearDown has closed it
// by then.
class ObjectSlots : public ::testing::Test
{
protected:
    void SetUp() override
    {
        path = dir.filePath(QStringLiteral("slots.store"));
        storetest::openNewStore(context, path);
    }
    void TearDown() override { context->close(); }

    void save() { storetest::save(*context); }
    // Inserts one object and sets its naming attribute through key-value coding. A key the entity
    // refuses fails the expectation but still returns the object. Nothing reaches the store until
    // save().
    Ref<ManagedObject> make(const char *entity, const char *key, const QString &name)
    {
        Ref<ManagedObject> object = context->insertNewObject(QString::fromLatin1(entity));
        EXPECT_TRUE(object->setValue(QString::fromLatin1(key), Value(name)));
        return object;
    }

    QTemporaryDir dir;
    QString path;
    Ref<ManagedObjectContext> context;
};

// Copies the to-many list into a set, so that comparisons depend on which objects are linked and
// not on the order in which the links were made.
std::set<ManagedObject *> membersOf(const ManagedObject *object, QStringView key)
{
    const std::vector<ManagedObject *> &list = object->objects(key);
    return {list.begin(), list.end()};
}

// The links of a graph of many objects, as the test made them: what each object must answer.
struct Expected
{
    // ownerOf and bestOf are keyed by item, items, tags and best by owner, and owners by tag. The
    // keys are plain pointers, which stay valid because the test's vectors hold references to the
    // objects. An object without an entry is expected to have no link of that kind.
    std::map<ManagedObject *, ManagedObject *> ownerOf, bestOf;
    std::map<ManagedObject *, std::set<ManagedObject *>> items, tags, owners;
    std::map<ManagedObject *, ManagedObject *> best;
};

// Compares each object with the expected graph from both ends of its relationships, so a link that
// was kept on one side only is found. The step name tells which stage of the test a failure
// belongs to.
void expectLinks(const std::vector<Ref<ManagedObject>> &owners, const std::vector<Ref<ManagedObject>> &items,
                 const std::vector<Ref<ManagedObject>> &tags, const Expected &e, const char *step)
{
    // A lookup that leaves the map alone: a missing key gives a value-initialised result, which is
    // nullptr for the to-one maps and an empty set for the to-many ones. That is how a default
    // Expected stands for a graph without links.
    const auto at = [](const auto &map, ManagedObject *key) {
        const auto found = map.find(key);
        return found == map.end() ? typename std::decay_t<decltype(map)>::mapped_type() : found->second;
    };
    for (const Ref<ManagedObject> &owner : owners) {
        EXPECT_EQ(membersOf(owner.get(), u"items"), at(e.items, owner.get())) << step;
        EXPECT_EQ(membersOf(owner.get(), u"tags"), at(e.tags, owner.get())) << step;
        // No test here links anything under "locks", so it must stay empty while the relationships
        // beside it in the same object fill and empty.
        EXPECT_TRUE(owner->objects(u"locks").empty()) << step;
        EXPECT_EQ(owner->object(u"best"), at(e.best, owner.get())) << step;
        // The key-value face answers the same.
        EXPECT_EQ(owner->value(u"items").toSet().size(), at(e.items, owner.get()).size()) << step;
        EXPECT_EQ(owner->value(u"best").toObject<ManagedObject>(), at(e.best, owner.get())) << step;
    }
    for (const Ref<ManagedObject> &item : items) {
        EXPECT_EQ(item->object(u"owner"), at(e.ownerOf, item.get())) << step;
        EXPECT_EQ(item->object(u"bestOf"), at(e.bestOf, item.get())) << step;
        // The inverse must agree too: an item that names an owner has to be among that owner's
        // items.
        if (ManagedObject *owner = item->object(u"owner")) {
            EXPECT_TRUE(owner->containsObject(u"items", item.get())) << step;
        }
    }
    for (const Ref<ManagedObject> &tag : tags)
        EXPECT_EQ(membersOf(tag.get(), u"owners"), at(e.owners, tag.get())) << step;
}

TEST_F(ObjectSlots, ManyObjectsKeepTheirOwnLinksThroughUndoRedoAndTheStore)
{
    // 300 owners and 700 items: several runs of rows each (16, 32, 64, ... rows).
    std::vector<Ref<ManagedObject>> owners, items, tags;
    // Runs of 16, 32, 64 and 128 rows hold 240 together, so 300 owners need a fifth run.
    for (int i = 0; i < 300; ++i)
        owners.push_back(make("Owner", "name", QStringLiteral("owner %1").arg(i)));
    for (int i = 0; i < 700; ++i)
        items.push_back(make(i % 9 == 0 ? "SpecialItem" : "Item", "label", QStringLiteral("item %1").arg(i)));
    for (int i = 0; i < 20; ++i)
        tags.push_back(make("Tag", "name", QStringLiteral("tag %1").arg(i)));
    // Saving and then emptying the undo stack makes the unlinked objects the starting point. The
    // undo() further down can then take back the links but not the creation of the objects.
    save();
    context->undoManager()->removeAllActions();
    const QString before = storeSnapshot(*context);

    kit::UndoManager *undo = context->undoManager();
    // One group encloses all the changes up to endUndoGrouping(), so a single undo() or redo()
    // moves the whole graph.
    undo->beginUndoGrouping();
    Expected e;
    for (int i = 0; i < 700; ++i) {
        if (i % 5 == 4)
            continue; // some items have no owner
        // Items that differ by 300 share an owner: items 0, 300 and 600 all go to owner 0. The
        // skipped items are those of owners 3, 8, 13 and so on, which therefore stay without
        // items, so full and empty lists lie side by side.
        ManagedObject *owner = owners[std::size_t((i * 7) % 300)].get();
        ASSERT_TRUE(items[std::size_t(i)]->setObject(u"owner", owner));
        e.ownerOf[items[std::size_t(i)].get()] = owner;
        e.items[owner].insert(items[std::size_t(i)].get());
    }
    for (int i = 0; i < 300; i += 3) {
        // 11 and 700 have no common factor, so the 100 owners pick 100 different items; owner 66
        // takes 726 % 700 = item 26. A repeated item would overwrite its entry in bestOf and make
        // the expectation wrong.
        ManagedObject *item = items[std::size_t((i * 11) % 700)].get();
        ASSERT_TRUE(owners[std::size_t(i)]->setObject(u"best", item));
        e.best[owners[std::size_t(i)].get()] = item;
        e.bestOf[item] = owners[std::size_t(i)].get();
    }
    for (int i = 0; i < 300; ++i) {
        if (i % 4 == 1)
            continue;
        // Each linked owner gets one tag, and a used tag gets 15 owners. Because 20 is a multiple
        // of 4, the skipped owners are exactly those of tags 1, 5, 9, 13 and 17, which must stay
        // empty.
        ManagedObject *tag = tags[std::size_t(i % 20)].get();
        ASSERT_TRUE(owners[std::size_t(i)]->addObject(u"tags", tag));
        e.tags[owners[std::size_t(i)].get()].insert(tag);
        e.owners[tag].insert(owners[std::size_t(i)].get());
    }
    // A change of one object's attribute marks that object alone.
    owners[47]->setValue(u"amount", Value(kit::Decimal(47)));
    undo->endUndoGrouping();
    expectLinks(owners, items, tags, e, "linked");
    const QString after = storeSnapshot(*context);
    ASSERT_NE(after, before);

    save();
    // Reads the file back apart from the live context, so this compares what was written, not what
    // is in memory.
    EXPECT_EQ(storeSnapshotAt(path, storetest::model()).toStdString(), after.toStdString());
    // The undo comes after a save, so the links are already in the store. The next save has to
    // remove them there as well, which the snapshot after it checks.
    undo->undo();
    expectLinks(owners, items, tags, Expected(), "undone");
    EXPECT_EQ(storeSnapshot(*context).toStdString(), before.toStdString());
    save();
    EXPECT_EQ(storeSnapshotAt(path, storetest::model()).toStdString(), before.toStdString());
    undo->redo();
    expectLinks(owners, items, tags, e, "redone");
    save();
    EXPECT_EQ(storeSnapshotAt(path, storetest::model()).toStdString(), after.toStdString());

    // Only the owner changed since the save is saved again.
    owners[48]->setValue(u"count", Value(48));
    // The save just before must have cleared the marks of all the earlier changes; otherwise
    // owners other than number 48 would still report an update.
    for (const Ref<ManagedObject> &owner : owners)
        EXPECT_EQ(owner->isUpdated(), owner == owners[48]) << owner->value(u"name").toString().toStdString();
    save();
    // Compared with the live context and not with the older snapshot, since the count set above is
    // not part of that one.
    EXPECT_EQ(storeSnapshotAt(path, storetest::model()).toStdString(), storeSnapshot(*context).toStdString());
}

TEST_F(ObjectSlots, ARowMadeAgainForANewObjectStartsWithoutLinksOrChanges)
{
    // Without an undo manager no undo action is recorded that could still refer to the deleted
    // owners.
    context->setUndoManager(nullptr);
    Ref<ManagedObject> tag = make("Tag", "name", QStringLiteral("tag"));
    Ref<ManagedObject> keeper = make("Owner", "name", QStringLiteral("keeper"));
    std::vector<Ref<ManagedObject>> gone;
    for (int i = 0; i < 40; ++i) {
        Ref<ManagedObject> owner = make("Owner", "name", QStringLiteral("gone %1").arg(i));
        Ref<ManagedObject> item = make("Item", "label", QStringLiteral("gone item %1").arg(i));
        ASSERT_TRUE(item->setObject(u"owner", owner.get()));
        ASSERT_TRUE(owner->setObject(u"best", item.get()));
        ASSERT_TRUE(owner->addObject(u"tags", tag.get()));
        gone.push_back(owner);
    }
    save();
    for (const Ref<ManagedObject> &owner : gone)
        context->deleteObject(owner.get()); // its item goes with it
    // The deletion is saved before the last references are dropped. The tag survives, so its
    // inverse list must have lost all 40 owners by now.
    save();
    EXPECT_TRUE(tag->objects(u"owners").empty());
    gone.clear(); // the objects go, and their rows are free

    std::vector<Ref<ManagedObject>> fresh;
    // As many new owners as were released, made only after the old references are gone, so that
    // freed rows can be taken up again. Links or marks left in such a row would show in the checks
    // below.
    for (int i = 0; i < 40; ++i)
        fresh.push_back(make("Owner", "name", QStringLiteral("fresh %1").arg(i)));
    for (const Ref<ManagedObject> &owner : fresh) {
        EXPECT_TRUE(owner->objects(u"items").empty());
        EXPECT_TRUE(owner->objects(u"tags").empty());
        EXPECT_EQ(owner->object(u"best"), nullptr);
        EXPECT_TRUE(owner->value(u"tags").toSet().isEmpty());
        EXPECT_TRUE(owner->isInserted());
    }
    // Saving turns the inserted objects into unchanged ones, so a change mark left over from a
    // row's former object would still show here.
    save();
    for (const Ref<ManagedObject> &owner : fresh)
        EXPECT_FALSE(owner->hasChanges());
    fresh[5]->addObject(u"tags", tag.get());
    // The new link must be the only one: the tag had 40 owners before, and none of them may come
    // back with the reused rows.
    EXPECT_EQ(membersOf(tag.get(), u"owners"), std::set<ManagedObject *>{fresh[5].get()});
    save();
    EXPECT_EQ(storeSnapshotAt(path, storetest::model()).toStdString(), storeSnapshot(*context).toStdString());
}

} // namespace
