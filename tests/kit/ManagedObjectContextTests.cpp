/*
 * Drives a ManagedObjectContext over a real SQLite store file: objects are inserted, linked,
 * observed, undone, deleted, fetched and saved, and the results are checked in memory and after
 * reading the file back. The fixture opens one context for each test on a path in a temporary
 * directory, and its helpers insert, save, group undo steps and reopen. Undo groups are opened by
 * hand, so a test decides what one undo takes back. After a reopen the graph consists of new
 * objects, which have to be looked up again. Some tests edit the closed or saved file through
 * sqlite3 to stand for another writer.
 */
#include "StoreSnapshot.h"
#include "StoreTestModel.h"

#include "EventLoopHelpers.h"

#include "kit/KeyValueCoding.h"
#include "kit/KeyValueObserving.h"
#include "kit/ManagedObjectContext.h"
#include "kit/NotificationCenter.h"
#include "kit/UndoManager.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sqlite3.h>

#include <limits>
#include <optional>
#include <set>

using kit::ManagedObject;
using kit::ManagedObjectContext;
using kit::Ref;
using kit::Value;

namespace {

using Objects = std::vector<ManagedObject *>;

// Drops order and duplicates, for checks that ask only who the members are. Tests about order
// compare the vectors or the joined labels instead.
std::set<ManagedObject *> asSet(const Objects &objects) { return {objects.begin(), objects.end()}; }

// Takes either form a group of objects comes in, a set or an array, so the same helper serves
// relationship values, the old and new values of a change and the entries of a notification.
std::set<ManagedObject *> membersOf(const Value &value)
{
    std::set<ManagedObject *> result;
    const kit::Array &items = value.isSet() ? value.toSet().values() : value.toArray();
    for (const Value &item : items)
        result.insert(item.toObject<ManagedObject>());
    return result;
}

class ContextTest : public ::testing::Test
{
protected:
    // The path stays the same for the whole test, so a later openContext() finds the file this one
    // created. A fatal failure here keeps the test body from running with a null context.
    void SetUp() override
    {
        path = dir.filePath(QStringLiteral("test.store"));
        context = openContext();
        ASSERT_TRUE(context);
    }

    // Reports a failed open in one of two ways: a caller that passes a place for the error gets it
    // there along with a null result, and the test goes on; without one the failure is recorded
    // against the test. Tests that expect a refusal must therefore pass the argument.
    Ref<ManagedObjectContext> openContext(kit::StoreError *failure = nullptr)
    {
        auto c = kit::make<ManagedObjectContext>(storetest::model());
        kit::StoreError error;
        if (!c->open(path, ManagedObjectContext::OpenMode::CreateIfMissing, &error)) {
            if (failure)
                *failure = error;
            else
                ADD_FAILURE() << error.message.toStdString();
            return nullptr;
        }
        // The setting belongs to the context's own undo manager, so it is made again for each
        // context opened. With it off, a test's groups are the ones it opens itself, and a change
        // made outside them is an undo step of its own.
        c->undoManager()->setGroupsByEvent(false);
        return c;
    }

    // Closes first, then opens a second context on the same file, so what is read afterwards comes
    // from the store and not from memory. Changes not yet saved are lost. Pointers taken from the
    // old context do not belong to the new graph.
    Ref<ManagedObjectContext> reopen()
    {
        context->close();
        context = openContext();
        return context;
    }

    // A name is optional: without one the object keeps the defaults of its entity. Failures are
    // recorded but do not stop the caller, so the result may be null.
    Ref<ManagedObject> insert(const char *entity, const char *name = nullptr)
    {
        Ref<ManagedObject> object = context->insertNewObject(QString::fromLatin1(entity));
        EXPECT_TRUE(object) << entity;
        if (object && name) {
            // This is a second undoable change after the insertion. Outside a group the two are
            // separate steps, which matters to tests that count undos.
            EXPECT_TRUE(object->setValue(nameKey(object.get()), Value(name)));
        }
        return object;
    }

    // The fatal assertion leaves only this helper, not the test that called it; the test runs on
    // after a failed save, with the failure recorded.
    void save()
    {
        kit::StoreError error;
        ASSERT_TRUE(context->save(&error)) << error.message.toStdString();
    }

    // Makes whatever the function does one undo step. An assertion that fails inside a lambda
    // returns from the lambda only, so the group is still closed.
    template <typename F>
    void inUndoGroup(F &&f)
    {
        context->undoManager()->beginUndoGrouping();
        f();
        context->undoManager()->endUndoGrouping();
    }

    // Items carry a label where the others have a name.
    static QStringView nameKey(const ManagedObject *object)
    {
        // Asks the entity itself rather than comparing entity names, so sub-entities such as
        // SpecialItem get the right key too.
        return object->entity()->property(u"name") ? QStringView(u"name") : QStringView(u"label");
    }

    // Searches the objects the context lists for the entity and gives the first match, or null
    // when there is none. The plain pointer holds no reference; a test that needs the object
    // beyond the life of its context must put it in a Ref.
    ManagedObject *byName(const char *entity, const char *name)
    {
        for (ManagedObject *object :
             context->objectsOfEntity(storetest::model().entityNamed(QString::fromLatin1(entity))))
            if (object->value(nameKey(object)) == Value(name))
                return object;
        return nullptr;
    }

    // Declared before the context because members are destroyed in reverse order: the context goes
    // first, and only then is the directory with its file removed.
    QTemporaryDir dir;
    QString path;
    Ref<ManagedObjectContext> context;
};

} // namespace

// Nothing is saved in this test: keys, URIs and default values must be there from the moment of
// insertion.
TEST_F(ContextTest, NewObjectsHaveDefaultsPermanentKeysAndURIs)
{
    Ref<ManagedObject> owner = insert("Owner");
    Ref<ManagedObject> item = insert("Item");
    Ref<ManagedObject> special = insert("SpecialItem");
    // An entity the model lacks gives a null object and no test failure, so the call goes past the
    // insert() helper, which would record one.
    EXPECT_FALSE(context->insertNewObject(u"NoSuchEntity"));

    EXPECT_EQ(owner->value(u"flag"), Value(true));
    EXPECT_EQ(owner->value(u"count"), Value(7));
    EXPECT_TRUE(owner->value(u"name").isNull());
    EXPECT_TRUE(owner->isInserted());
    EXPECT_EQ(owner->primaryKey(), 1);
    // Items and special items share one key sequence.
    EXPECT_EQ(item->primaryKey(), 1);
    // SpecialItem is a sub-entity of Item, so the item takes key 1 and the special item key 2,
    // while owners count from 1 on their own.
    EXPECT_EQ(special->primaryKey(), 2);

    const QString uri = special->uriRepresentation();
    // The URI is made of the scheme, the store's UUID, the object's own entity and its key behind
    // the letter p. The special item is named SpecialItem here, not Item.
    EXPECT_EQ(uri, QStringLiteral("x-coredata://%1/SpecialItem/p2").arg(context->storeUUID()));
    EXPECT_FALSE(uri.contains(QLatin1Char('_')));
    EXPECT_EQ(context->objectWithURI(uri), special.get());
    EXPECT_EQ(context->objectWithURI(owner->uriRepresentation()), owner.get());

    const QString base = QStringLiteral("x-coredata://%1/").arg(context->storeUUID());
    const QString other =
        QStringLiteral("x-coredata://%1/Owner/p1").arg(QStringLiteral("00000000-0000-0000-0000-000000000000"));
    // Only the exact form is answered. Refused are a key with a leading zero, zero or negative
    // keys, a key without its p, trailing characters, a key too large for 64 bits and an unknown
    // entity. Item/p2 is refused although key 2 exists in that tree, because its object is a
    // SpecialItem. The scheme with its two slashes is 13 characters long, so mid(13) leaves the
    // rest of the base to be put behind a single slash. The lower-case base shows that the case of
    // the UUID counts.
    for (const QString &text :
         {QString(), QStringLiteral("Owner/p1"), base + QStringLiteral("Owner/p01"), base + QStringLiteral("Owner/p0"),
          base + QStringLiteral("Owner/p-1"), base + QStringLiteral("Owner/1"), base + QStringLiteral("Owner/p1/"),
          base + QStringLiteral("Owner/p1x"), base + QStringLiteral("Owner/p99"), base + QStringLiteral("Nobody/p1"),
          base + QStringLiteral("Item/p2"), base + QStringLiteral("Owner/p99999999999999999999"), other,
          QStringLiteral("x-coredata:/") + base.mid(13) + QStringLiteral("Owner/p1"),
          base.toLower() + QStringLiteral("Owner/p1")})
        EXPECT_EQ(context->objectWithURI(text), nullptr) << text.toStdString();

    // A deleted object has no URI answer any more.
    context->deleteObject(owner.get());
    EXPECT_EQ(context->objectWithURI(QStringLiteral("%1Owner/p1").arg(base)), nullptr);
}

// Goes through the checked path, setValueForKey, which converts what it can, refuses the rest with
// a message and leaves the old value in place on refusal.
TEST_F(ContextTest, AttributesTakeValuesOfTheirTypeThroughKeyValueCoding)
{
    Ref<ManagedObject> owner = insert("Owner");
    QString error;
    EXPECT_TRUE(owner->setValueForKey(Value(kit::Decimal(QStringLiteral("12.50"))), u"amount", &error));
    // Decimals compare by their value, so 12.50 equals 12.5 whatever the number of digits written.
    EXPECT_EQ(owner->valueForKey(u"amount"), Value(kit::Decimal(QStringLiteral("12.5"))));
    // Numbers convert to the attribute's type.
    EXPECT_TRUE(owner->setValueForKey(Value(3), u"amount"));
    // The integer 3 was stored as a decimal: the attribute decides the type of what is read back,
    // not the value that was given.
    EXPECT_TRUE(owner->valueForKey(u"amount").isDecimal());
    EXPECT_TRUE(owner->setValueForKey(Value(2.9), u"count"));
    // The fraction is cut off, not rounded: 2.9 becomes 2.
    EXPECT_EQ(owner->valueForKey(u"count"), Value(2));
    EXPECT_TRUE(owner->setValueForKey(Value(0), u"flag"));
    EXPECT_EQ(owner->valueForKey(u"flag"), Value(false));
    // Values of other kinds are refused and change nothing.
    EXPECT_FALSE(owner->setValueForKey(Value("twelve"), u"amount", &error));
    // The message names the type that was wanted, which is what a user who typed the wrong thing
    // needs to read.
    EXPECT_TRUE(error.contains(QLatin1String("decimal"))) << error.toStdString();
    // Still the 3 set above; the refused text neither replaced nor cleared it.
    EXPECT_EQ(owner->valueForKey(u"amount"), Value(kit::Decimal(3)));
    // Conversion runs between kinds of numbers only: a number is not turned into text for name,
    // nor into a date for when.
    EXPECT_FALSE(owner->setValueForKey(Value(5), u"name"));
    EXPECT_FALSE(owner->setValueForKey(Value(1.0), u"when"));
    // Keys the entity lacks are not applicable, distinct from empty values.
    EXPECT_TRUE(kit::isNotApplicable(owner->valueForKey(u"symbol")));
    // The ratio is a key of the entity that has no value yet, so it reads as null; a symbol is no
    // key at all and reads as the not-applicable marker.
    EXPECT_TRUE(owner->valueForKey(u"ratio").isNull());
    EXPECT_FALSE(owner->setValueForKey(Value(1), u"symbol", &error));
    // Transient values take anything and are never saved.
    EXPECT_TRUE(owner->setValueForKey(Value::array({1, "two"}), u"scratch"));
    save();
    reopen();
    // The only owner in the store, so it is the first in the list. Its scratch value must be gone
    // although the object itself was saved.
    EXPECT_TRUE(context->objectsOfEntity(storetest::model().entityNamed(QStringLiteral("Owner")))[0]
                    ->value(u"scratch")
                    .isNull());
}

// An integer attribute takes a number that has a 64-bit integer (a fraction cut toward zero) and
// refuses the rest, keeping its value, rather than turning it into another number.
TEST_F(ContextTest, IntegerAttributesRefuseNumbersBeyondTheirRange)
{
    Ref<ManagedObject> owner = insert("Owner");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char *name;
        Value value;
        // Also decides which checks run below: an empty value means that setValueForKey must
        // answer false.
        std::optional<long long> stored; // nothing: refused
    };
    // The limits sit at 2^63 = 9223372036854775808, one more than the largest 64-bit integer. Just
    // below it doubles are 1024 apart, so the next one down is 9223372036854774784, while -2^63 is
    // itself a valid integer. Decimals have digits to spare: 9223372036854775807.99 loses its
    // fraction and fits, and -9223372036854775808.5 is cut toward zero to the smallest integer.
    // The range must therefore be judged after the fraction is cut.
    const Case cases[] = {
        {"fraction", Value(-2.9), -2},
        {"largest double below 2^63", Value(9223372036854774784.0), 9223372036854774784LL},
        {"-2^63", Value(-9223372036854775808.0), std::numeric_limits<long long>::min()},
        {"2^63", Value(9223372036854775808.0), std::nullopt},
        {"1e300", Value(1e300), std::nullopt},
        {"-1e19", Value(-1e19), std::nullopt},
        {"NaN", Value(nan), std::nullopt},
        {"infinity", Value(infinity), std::nullopt},
        {"-infinity", Value(-infinity), std::nullopt},
        {"largest decimal integer", Value(kit::Decimal(QStringLiteral("9223372036854775807.99"))),
         std::numeric_limits<long long>::max()},
        {"smallest decimal integer", Value(kit::Decimal(QStringLiteral("-9223372036854775808.5"))),
         std::numeric_limits<long long>::min()},
        {"decimal 2^63", Value(kit::Decimal(QStringLiteral("9223372036854775808"))), std::nullopt},
        {"decimal 1e30", Value(kit::Decimal(QStringLiteral("1000000000000000000000000000000"))), std::nullopt},
        {"decimal NaN", Value(kit::Decimal::notANumber()), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew before each case, so that a refusal is seen against 11 and not against what the
        // case before it stored.
        ASSERT_TRUE(owner->setValueForKey(Value(11), u"count"));
        QString error;
        EXPECT_EQ(owner->setValueForKey(c.value, u"count", &error), c.stored.has_value());
        const Value after = owner->valueForKey(u"count");
        // Holds for refused and accepted values alike: a double or decimal that was taken must
        // have been stored as an integer.
        EXPECT_TRUE(after.isInteger());
        if (c.stored) {
            EXPECT_EQ(after.toInt64(), *c.stored);
        } else {
            EXPECT_EQ(after.toInt64(), 11) << "a refused value changes nothing";
            // The message must name the attribute concerned, count.
            EXPECT_TRUE(error.contains(QLatin1String("count"))) << error.toStdString();
        }
    }
}

// Each link is made from one side only and read from the other, so the context has to maintain the
// inverse by itself.
TEST_F(ContextTest, RelationshipsKeepBothSidesInStep)
{
    Ref<ManagedObject> a = insert("Owner", "a");
    Ref<ManagedObject> b = insert("Owner", "b");
    Ref<ManagedObject> item = insert("Item");
    Ref<ManagedObject> special = insert("SpecialItem");
    Ref<ManagedObject> red = insert("Tag", "red");

    // Only the item's to-one side is set; a's items must show it without being touched.
    ASSERT_TRUE(item->setValueForKey(Value(a), u"owner"));
    EXPECT_EQ(asSet(a->objects(u"items")), (std::set<ManagedObject *>{item.get()}));
    // Moving to another owner leaves the first.
    ASSERT_TRUE(b->addObject(u"items", item.get()));
    EXPECT_TRUE(a->objects(u"items").empty());
    EXPECT_EQ(item->object(u"owner"), b.get());
    // Replacing the whole list takes the item back from b and links the special item, which had no
    // owner, in one call.
    ASSERT_TRUE(a->setValueForKey(Value(kit::Set{Value(item), Value(special)}), u"items"));
    EXPECT_TRUE(b->objects(u"items").empty());
    EXPECT_EQ(special->object(u"owner"), a.get());
    EXPECT_EQ(membersOf(a->valueForKey(u"items")), (std::set<ManagedObject *>{item.get(), special.get()}));

    // One-to-one: taking the other's partner leaves it without one.
    ASSERT_TRUE(a->setObject(u"best", item.get()));
    // Two links are broken by one call: a loses its best, and the item's bestOf turns from a to b.
    ASSERT_TRUE(b->setObject(u"best", item.get()));
    EXPECT_EQ(a->object(u"best"), nullptr);
    EXPECT_EQ(item->object(u"bestOf"), b.get());

    // Many-to-many.
    ASSERT_TRUE(a->addObject(u"tags", red.get()));
    // The first link was made from the owner and this one from the tag. The tag must end with both
    // owners, since a many-to-many link takes nothing away from anybody.
    ASSERT_TRUE(red->addObject(u"owners", b.get()));
    EXPECT_EQ(asSet(red->objects(u"owners")), (std::set<ManagedObject *>{a.get(), b.get()}));
    EXPECT_EQ(asSet(b->objects(u"tags")), (std::set<ManagedObject *>{red.get()}));
    ASSERT_TRUE(red->removeObject(u"owners", a.get()));
    EXPECT_TRUE(a->objects(u"tags").empty());

    // What does not belong is refused.
    QString error;
    // A tag is a managed object of the same context but of the wrong entity, so the refusal rests
    // on the entity and not merely on the value being an object.
    EXPECT_FALSE(item->setValueForKey(Value(red), u"owner", &error));
    EXPECT_TRUE(error.contains(QLatin1String("not a Owner"))) << error.toStdString();
    EXPECT_FALSE(item->setValueForKey(Value(5), u"owner"));
    EXPECT_FALSE(a->setValueForKey(Value("x"), u"items"));
    // This context never opens a store; objects can be inserted into it all the same. Its item has
    // the right entity, so what is refused is the link across two contexts.
    auto other = kit::make<ManagedObjectContext>(storetest::model());
    Ref<ManagedObject> stranger = other->insertNewObject(u"Item");
    EXPECT_FALSE(a->addObject(u"items", stranger.get(), &error));
    // A refused link must not be left half made: the item's side is checked too.
    EXPECT_EQ(stranger->object(u"owner"), nullptr);
}

// Three observations feed one list, and the list is cleared before each step, so the counts show
// exactly which notices a single change sends.
TEST_F(ContextTest, ChangesAreAnnouncedToObserversWithTheirKind)
{
    Ref<ManagedObject> owner = insert("Owner", "a");
    Ref<ManagedObject> other = insert("Owner", "b");
    Ref<ManagedObject> i1 = insert("Item"), i2 = insert("Item"), i3 = insert("Item");
    std::vector<kit::Change> changes;
    auto record = [&](const kit::Change &c) { changes.push_back(c); };
    kit::Observation items = owner->observe(u"items", kit::ObservingOld | kit::ObservingNew, record);
    kit::Observation name = owner->observe(u"name", kit::ObservingOld | kit::ObservingNew, record);
    // A key path is watched through its link: it speaks up when the item gets or loses its owner
    // as well as when the owner's name changes.
    kit::Observation itemOwner = i1->observe(u"owner.name", kit::ObservingNew, record);

    // Picks the one change with the given key path and records a failure if there are none or
    // several. It gives back an empty change when nothing was found, so the checks that follow
    // still run.
    auto only = [&](const char *keyPath) {
        std::vector<kit::Change> found;
        for (const kit::Change &c : changes)
            if (c.keyPath == QLatin1String(keyPath))
                found.push_back(c);
        EXPECT_EQ(found.size(), 1u) << keyPath;
        return found.empty() ? kit::Change() : found[0];
    };

    ASSERT_TRUE(owner->addObject(u"items", i1.get()));
    ASSERT_EQ(changes.size(), 2u); // the item's owner changed too, and with it owner.name
    kit::Change inserted = only("items");
    EXPECT_EQ(inserted.kind, kit::ChangeKind::Insertion);
    EXPECT_EQ(membersOf(inserted.newValue), (std::set<ManagedObject *>{i1.get()}));
    EXPECT_EQ(only("owner.name").newValue, Value("a"));

    changes.clear();
    // Going from i1 to i2 and i3 is announced as one replacement, not as a removal and two
    // insertions. The old value holds only the members that left and the new value only those that
    // joined.
    ASSERT_TRUE(owner->setObjects(u"items", {i2.get(), i3.get()}));
    kit::Change replaced = only("items");
    EXPECT_EQ(replaced.kind, kit::ChangeKind::Replacement);
    EXPECT_EQ(membersOf(replaced.oldValue), (std::set<ManagedObject *>{i1.get()}));
    EXPECT_EQ(membersOf(replaced.newValue), (std::set<ManagedObject *>{i2.get(), i3.get()}));
    EXPECT_TRUE(only("owner.name").newValue.isNull()) << "i1 lost its owner";

    changes.clear();
    // Changed from the item's side, yet the observer of the owner's items hears it. Nobody
    // observes the other owner, and i1 is not involved, so there is a single notice.
    ASSERT_TRUE(i2->setObject(u"owner", other.get()));
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].kind, kit::ChangeKind::Removal);
    EXPECT_EQ(membersOf(changes[0].oldValue), (std::set<ManagedObject *>{i2.get()}));

    changes.clear();
    ASSERT_TRUE(owner->setValueForKey(Value("renamed"), u"name"));
    // Just one notice: i1 lost its owner in the replacement above, so its owner.name path no
    // longer leads to this owner.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].kind, kit::ChangeKind::Setting);
    EXPECT_EQ(changes[0].oldValue, Value("a"));
    EXPECT_EQ(changes[0].newValue, Value("renamed"));
    // Setting the same value again is no change.
    changes.clear();
    ASSERT_TRUE(owner->setValueForKey(Value("renamed"), u"name"));
    EXPECT_TRUE(changes.empty());
    // Primitive values change silently.
    ASSERT_TRUE(owner->setPrimitiveValue(u"name", Value("quiet")));
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(owner->valueForKey(u"name"), Value("quiet"));
}

// Shows the three rules side by side: items are deleted with their owner, tags are only unlinked,
// and a lock stops the save.
TEST_F(ContextTest, DeletionFollowsTheDeleteRules)
{
    Ref<ManagedObject> owner = insert("Owner", "a");
    Ref<ManagedObject> other = insert("Owner", "b");
    Ref<ManagedObject> item = insert("Item"), special = insert("SpecialItem");
    Ref<ManagedObject> tag = insert("Tag", "red");
    owner->setObjects(u"items", {item.get(), special.get()});
    owner->addObject(u"tags", tag.get());
    other->addObject(u"tags", tag.get());
    // The special item belongs to one owner and is the best of another. Deleting the first owner
    // must therefore also clear a link in an object that stays.
    other->setObject(u"best", special.get());
    // Saved so that the deletions below concern stored rows, which the context has to remember
    // until the next save.
    save();

    context->deleteObject(owner.get());
    EXPECT_TRUE(owner->isDeleted());
    EXPECT_TRUE(item->isDeleted()) << "items cascade";
    EXPECT_TRUE(special->isDeleted());
    EXPECT_FALSE(tag->isDeleted()) << "tags are nullified";
    EXPECT_EQ(asSet(tag->objects(u"owners")), (std::set<ManagedObject *>{other.get()}));
    EXPECT_EQ(other->object(u"best"), nullptr) << "the cascaded item left the other owner too";
    EXPECT_EQ(context->objectsOfEntity(storetest::model().entityNamed(QStringLiteral("Item"))).size(), 0u);
    // The owner, the item and the special item: what the cascade took counts like what was deleted
    // directly.
    EXPECT_EQ(context->deletedObjects().size(), 3u);
    save();
    // The references held here keep the deleted objects alive after the save, but they have become
    // faults and belong to no context.
    EXPECT_TRUE(owner->isFault());
    EXPECT_EQ(owner->managedObjectContext(), nullptr);

    // Deny: the deletion cannot be saved while a lock holds the owner.
    Ref<ManagedObject> lock = insert("Lock", "l");
    lock->setObject(u"owner", other.get());
    save();
    // The deletion itself goes through; the rule is checked when saving. The error carries the
    // name of the relationship that denies it, locks.
    context->deleteObject(other.get());
    kit::StoreError error;
    EXPECT_FALSE(context->save(&error));
    EXPECT_EQ(error.code, kit::StoreError::Code::Validation);
    EXPECT_TRUE(error.message.contains(QLatin1String("locks"))) << error.message.toStdString();
    // With the lock deleted too nothing denies the deletion any longer, and the pending deletion
    // of the owner is saved along with it.
    context->deleteObject(lock.get());
    save();

    reopen();
    // Only the tag is left: both owners, both items and the lock are gone.
    EXPECT_EQ(context->registeredObjectCount(), 1u);
    // The stored links of the tag must have gone with the owners; a link left behind would point
    // at a missing object.
    EXPECT_EQ(
        context->objectsOfEntity(storetest::model().entityNamed(QStringLiteral("Tag")))[0]->objects(u"owners").size(),
        0u);
}

// Two groups are made, one that inserts and links and one that renames and moves, and are walked
// back and forth across a save.
TEST_F(ContextTest, UndoTakesBackInsertsAttributesAndRelationships)
{
    kit::UndoManager *undo = context->undoManager();
    // Held outside the groups, so the very same objects can be checked after undo has taken them
    // out of the context.
    Ref<ManagedObject> a, b, item;
    inUndoGroup([&] {
        a = insert("Owner", "a");
        b = insert("Owner", "b");
        item = insert("Item");
        item->setObject(u"owner", a.get());
        a->setObject(u"best", item.get());
    });
    inUndoGroup([&] {
        a->setValue(u"name", Value("renamed"));
        // Moving the item, and taking it as b's best, changes a on both relationships.
        b->setObject(u"best", item.get());
        b->addObject(u"items", item.get());
    });
    EXPECT_EQ(a->object(u"best"), nullptr);
    EXPECT_EQ(item->object(u"owner"), b.get());

    // Takes back the second group only: the rename and both moves, with each link checked from
    // both ends.
    undo->undo();
    EXPECT_EQ(a->value(u"name"), Value("a"));
    EXPECT_EQ(a->object(u"best"), item.get());
    EXPECT_EQ(b->object(u"best"), nullptr);
    EXPECT_EQ(item->object(u"owner"), a.get());
    EXPECT_EQ(item->object(u"bestOf"), a.get());
    EXPECT_TRUE(b->objects(u"items").empty());

    undo->redo();
    EXPECT_EQ(a->value(u"name"), Value("renamed"));
    EXPECT_EQ(item->object(u"bestOf"), b.get());
    EXPECT_EQ(item->object(u"owner"), b.get());

    undo->undo();
    // The first undo takes back the changes that were just redone, and this one the group that
    // made the objects, which leaves them deleted.
    undo->undo();
    EXPECT_TRUE(a->isDeleted());
    EXPECT_TRUE(item->isDeleted());
    EXPECT_TRUE(context->objectsOfEntity(storetest::model().entityNamed(QStringLiteral("Owner"))).empty());
    EXPECT_EQ(context->objectWithURI(a->uriRepresentation()), nullptr);
    save();
    // The objects were never written, so the save has no rows to remove; it simply lets them go.
    EXPECT_EQ(context->registeredObjectCount(), 0u);

    // Redo brings the objects back, with their links, even after the save let them go.
    undo->redo();
    EXPECT_FALSE(a->isDeleted());
    EXPECT_EQ(context->objectWithURI(a->uriRepresentation()), a.get());
    EXPECT_EQ(item->object(u"owner"), a.get());
    EXPECT_EQ(a->object(u"best"), item.get());
    save();
    reopen();
    ManagedObject *owner = byName("Owner", "a");
    ASSERT_TRUE(owner);
    // The key given at the first insertion has lasted through undo, a save, redo and another save.
    EXPECT_EQ(owner->primaryKey(), 1);
    ASSERT_EQ(owner->objects(u"items").size(), 1u);
    EXPECT_EQ(owner->object(u"best"), owner->objects(u"items")[0]);
}

// A large to-many relationship, grown and shrunk in every order past the size where it indexes its
// members: it keeps the order in which they joined, knows each member and nothing else, on both sides.
TEST_F(ContextTest, ALargeToManyKeepsItsMembersInOrderAsTheyComeAndGo)
{
    Ref<ManagedObject> owner = insert("Owner", "owner");
    Ref<ManagedObject> other = insert("Owner", "other");
    std::vector<Ref<ManagedObject>> items;
    for (int i = 0; i < 300; ++i)
        items.push_back(insert("Item"));
    std::vector<ManagedObject *> expected;
    // Compares the whole list in order, then asks about each item from both sides: a member must
    // be known to the owner and point to it, and an item outside the list must be unknown to it
    // and have no owner.
    auto check = [&](const char *step) {
        SCOPED_TRACE(step);
        ASSERT_EQ(owner->objects(u"items"), expected);
        for (const Ref<ManagedObject> &item : items) {
            const bool member = std::find(expected.begin(), expected.end(), item.get()) != expected.end();
            EXPECT_EQ(owner->containsObject(u"items", item.get()), member);
            EXPECT_EQ(item->object(u"owner"), member ? owner.get() : nullptr);
        }
    };
    for (const Ref<ManagedObject> &item : items) {
        ASSERT_TRUE(owner->addObject(u"items", item.get()));
        expected.push_back(item.get());
    }
    check("all added");
    // A fixed seed with arithmetic that wraps at 32 bits gives the same positions on each run, so
    // a failure can be repeated.
    std::uint32_t random = 12345;
    for (int i = 0; i < 200; ++i) {
        std::size_t at = 0;
        // Takes turns between the first member, the last, the middle one and a scattered one, so
        // that gaps open at both ends and inside the list.
        switch (i % 4) {
        case 0:
            at = 0;
            break;
        case 1:
            at = expected.size() - 1;
            break;
        case 2:
            at = expected.size() / 2;
            break;
        default:
            at = (random = random * 1103515245u + 12345u) % expected.size();
            break;
        }
        ManagedObject *leaving = expected[at];
        // Odd rounds remove through the owner's list and even rounds through the item's to-one
        // side; both must leave the list in the same state.
        if (i % 2)
            ASSERT_TRUE(owner->removeObject(u"items", leaving));
        else
            ASSERT_TRUE(leaving->setObject(u"owner", nullptr));
        expected.erase(expected.begin() + std::ptrdiff_t(at));
        // Every fifth round the member comes back, at the end and not at its old place. The 200
        // removals and 40 returns leave 300 - 200 + 40 = 140 members, so the list never runs
        // empty.
        if (i % 5 == 0) {
            ASSERT_TRUE(leaving->setObject(u"owner", owner.get()));
            expected.push_back(leaving);
        }
    }
    check("after removals and returns");
    // Moved to another owner, they leave this one.
    std::vector<ManagedObject *> kept, moved;
    // Members at positions 0, 3, 6 and so on move: of the 140 that are 47, and 93 are kept.
    for (std::size_t i = 0; i < expected.size(); ++i)
        (i % 3 ? kept : moved).push_back(expected[i]);
    for (ManagedObject *member : moved)
        ASSERT_TRUE(member->setObject(u"owner", other.get()));
    expected = kept;
    // The other owner must hold them in the order in which they were moved to it.
    EXPECT_EQ(other->objects(u"items"), moved);
    for (ManagedObject *member : moved)
        EXPECT_FALSE(owner->containsObject(u"items", member));
    for (std::size_t i = 0; i < moved.size(); ++i) // moved items show their new owner; not this one's
        std::erase_if(items, [&](const Ref<ManagedObject> &item) { return item.get() == moved[i]; });
    check("after moving every third");
    // Emptying the list must also clear the owner of each remaining item, which the check asks
    // from the item's side.
    ASSERT_TRUE(owner->setObjects(u"items", {}));
    expected.clear();
    check("emptied");
}

// A new object's changes are taken back with its insertion when they are made in the undo group that
// inserted it; made anywhere else they are steps of their own that leave the object in place.
TEST_F(ContextTest, ARelationshipsMembersAreTheSetItsKeyReadsInTheSameOrder)
{
    // A table takes a to-many relationship's members as an array without making the set: the same
    // members in the same order as the set of valueForKey, and only for a key that reads one.
    Ref<ManagedObject> owner = insert("Owner", "owner");
    std::vector<Ref<ManagedObject>> items;
    // Mixes the entity with its sub-entity: i = 0, 3, 6 and so on are special items. Both kinds
    // are members of the same list.
    for (int i = 0; i < 40; ++i) {
        items.push_back(insert(i % 3 ? "Item" : "SpecialItem"));
        ASSERT_TRUE(owner->addObject(u"items", items.back().get()));
    }
    // Takes two members out of the middle, so the order compared below is not simply that of one
    // unbroken run of additions; 40 - 2 leaves the 38 expected further down.
    ASSERT_TRUE(owner->removeObject(u"items", items[7].get()));
    ASSERT_TRUE(owner->removeObject(u"items", items[20].get()));
    ASSERT_TRUE(owner->setObject(u"best", items[3].get()));
    // The tags were never filled. A to-many key without members must still give an array, an empty
    // one, so that it can be told from a key that has none to give.
    for (const char16_t *key : {u"items", u"tags"}) {
        SCOPED_TRACE(QString::fromUtf16(key).toStdString());
        const std::optional<kit::Array> members = owner->relationshipMembersForKey(key);
        ASSERT_TRUE(members);
        const Value read = owner->valueForKey(key);
        ASSERT_TRUE(read.isSet());
        // Compares arrays, not sets, so the order has to agree as well as the members.
        EXPECT_EQ(*members, read.toSet().values());
    }
    EXPECT_EQ(owner->relationshipMembersForKey(u"items")->size(), 38u);
    // An attribute, a to-one relationship, a key path and an unknown key are not to-many
    // relationships of this object and give no array at all.
    for (const char16_t *key : {u"name", u"best", u"items.name", u"nothing", u""})
        EXPECT_FALSE(owner->relationshipMembersForKey(key)) << QString::fromUtf16(key).toStdString();
}

// Each case inserts an owner named a and renames it where the insertion cannot speak for the
// rename. One undo must then bring back the name and leave the object in place.
TEST_F(ContextTest, ChangesOfANewObjectOutsideItsInsertingGroupAreUndoneAlone)
{
    kit::UndoManager *undo = context->undoManager();
    struct Case
    {
        const char *name;
        std::function<Ref<ManagedObject>()> insertAndRename; // leaves the name "changed"
    };
    const Case cases[] = {
        {"in a later group",
         [&] {
             Ref<ManagedObject> a;
             inUndoGroup([&] { a = insert("Owner", "a"); });
             inUndoGroup([&] { a->setValue(u"name", Value("changed")); });
             return a;
         }},
        {"after the group's actions were removed",
         [&] {
             Ref<ManagedObject> a;
             inUndoGroup([&] {
                 a = insert("Owner", "a");
                 // Drops the record of the insertion while its group is still open. The rename
                 // that follows has to be recorded by itself, or the undo below would find nothing
                 // to take back.
                 undo->removeAllActions();
                 a->setValue(u"name", Value("changed"));
             });
             return a;
         }},
        {"with no group open",
         [&] {
             Ref<ManagedObject> a = insert("Owner", "a");
             EXPECT_EQ(undo->groupingLevel(), 0);
             // Without an open group the change still has to become a step, apart from the
             // insertion and the first naming before it.
             a->setValue(u"name", Value("changed"));
             return a;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Ref<ManagedObject> a = c.insertAndRename();
        ASSERT_EQ(a->value(u"name"), Value("changed"));
        ASSERT_TRUE(undo->canUndo());
        // Had the rename been left to the insertion's record, this undo would delete the object or
        // leave the name as changed.
        undo->undo();
        EXPECT_FALSE(a->isDeleted());
        EXPECT_EQ(a->value(u"name"), Value("a"));
        undo->redo();
        EXPECT_EQ(a->value(u"name"), Value("changed"));
        // Cleared again after the deletion, because that is undoable too: each case must start
        // without steps left by the one before.
        undo->removeAllActions();
        context->deleteObject(a.get());
        undo->removeAllActions();
    }
}

// Undoing the group that made objects and changed them over and over, then redoing it, gives the
// same objects with the same values and links; the objects that were there keep theirs throughout.
TEST_F(ContextTest, UndoAndRedoOfAGroupThatMadeAndChangedObjectsRestoreThemExactly)
{
    kit::UndoManager *undo = context->undoManager();
    Ref<ManagedObject> old = insert("Owner", "old");
    old->setValue(u"amount", Value(kit::Decimal(QStringLiteral("1.5"))));
    // Leaves the group below as the only step, so undo cannot reach back to the making of the old
    // owner.
    undo->removeAllActions();
    std::vector<Ref<ManagedObject>> made;
    inUndoGroup([&] {
        for (int i = 0; i < 40; ++i) {
            Ref<ManagedObject> item = insert(i % 3 ? "Item" : "SpecialItem");
            // Each label is written three times, and only the last may come back with redo, for
            // item 7 the text "item 7 round 2".
            for (int round = 0; round < 3; ++round)
                item->setValue(u"label", Value(QStringLiteral("item %1 round %2").arg(i).arg(round)));
            // Only the special items, at i = 0, 3, 6 and so on, have an extra value.
            if (i % 3 == 0)
                item->setValue(u"extra", Value(i));
            item->setObject(u"owner", old.get());
            made.push_back(item);
        }
        old->setValue(u"amount", Value(kit::Decimal(QStringLiteral("2.5"))));
        old->setObject(u"best", made[7].get());
        // Unlinks and blanks one of the new items again, so redo has to restore an absence as
        // well. It leaves 40 - 1 = 39 members, the number read back at the end.
        made[5]->setObject(u"owner", nullptr);
        made[5]->setValue(u"label", Value());
    });
    // Writes down all the group touched: the old owner's amount, its members in order, and the
    // label, extra value and links of each new item. As one text it compares at once and shows the
    // difference when it fails.
    auto state = [&] {
        QStringList lines{old->value(u"amount").description()};
        for (const ManagedObject *member : old->objects(u"items"))
            lines << member->value(u"label").description();
        for (const Ref<ManagedObject> &item : made)
            lines << QStringLiteral("%1 %2 %3 %4")
                         .arg(item->value(u"label").description(), item->value(u"extra").description())
                         .arg(item->object(u"owner") == old.get())
                         .arg(item->object(u"bestOf") == old.get());
        return lines.join(u'\n').toStdString();
    };
    const std::string after = state();
    // The second round starts from a redone state, so it shows that redo left behind steps that
    // can themselves be undone.
    for (int round = 0; round < 2; ++round) {
        undo->undo();
        // The old owner existed before the group, so it is not deleted but gets back its earlier
        // amount and its empty links.
        EXPECT_EQ(old->value(u"amount"), Value(kit::Decimal(QStringLiteral("1.5"))));
        EXPECT_TRUE(old->objects(u"items").empty());
        EXPECT_EQ(old->object(u"best"), nullptr);
        for (const Ref<ManagedObject> &item : made)
            EXPECT_TRUE(item->isDeleted());
        undo->redo();
        EXPECT_EQ(state(), after);
        for (const Ref<ManagedObject> &item : made)
            EXPECT_FALSE(item->isDeleted());
    }
    save();
    reopen();
    ManagedObject *reread = byName("Owner", "old");
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->value(u"amount"), Value(kit::Decimal(QStringLiteral("2.5"))));
    EXPECT_EQ(reread->objects(u"items").size(), 39u);
    ASSERT_TRUE(reread->object(u"best"));
    // Item 7 had been made the best; its label proves that the link was saved to the right object.
    EXPECT_EQ(reread->object(u"best")->value(u"label"), Value("item 7 round 2"));
}

// The deletion is saved before it is undone, so the undo must bring back objects whose rows are
// already gone from the store.
TEST_F(ContextTest, UndoOfADeletionRestoresWhatItCascadedTo)
{
    Ref<ManagedObject> owner = insert("Owner", "a");
    Ref<ManagedObject> other = insert("Owner", "b");
    Ref<ManagedObject> item = insert("Item", "i"), special = insert("SpecialItem", "s");
    Ref<ManagedObject> tag = insert("Tag", "red");
    owner->setObjects(u"items", {item.get(), special.get()});
    owner->addObject(u"tags", tag.get());
    // A link from an owner that stays to an item that is cascaded: the undo has to restore it
    // although the deletion never named that owner.
    other->setObject(u"best", special.get());
    save();
    // Leaves the deletion as the only step to undo.
    context->undoManager()->removeAllActions();

    inUndoGroup([&] { context->deleteObject(owner.get()); });
    save();
    // The other owner and the tag remain; the owner and its two items left with the save.
    EXPECT_EQ(context->registeredObjectCount(), 2u);

    context->undoManager()->undo();
    for (const auto &object : {owner, item, special})
        EXPECT_FALSE(object->isDeleted());
    EXPECT_EQ(asSet(owner->objects(u"items")), (std::set<ManagedObject *>{item.get(), special.get()}));
    EXPECT_EQ(asSet(tag->objects(u"owners")), (std::set<ManagedObject *>{owner.get()}));
    EXPECT_EQ(other->object(u"best"), special.get());
    // An object brought back after its deletion was saved counts as new again. If it counted as
    // merely updated, there would be no row for the save to change.
    EXPECT_TRUE(owner->isInserted()) << "its row went with the save; it is written again";
    save();

    reopen();
    ManagedObject *restored = byName("Owner", "a");
    ASSERT_TRUE(restored);
    // The row is written under its old key, so the links and URIs that use that key stay good. The
    // old object still tells its key though its context was closed.
    EXPECT_EQ(restored->primaryKey(), owner->primaryKey());
    EXPECT_EQ(restored->objects(u"items").size(), 2u);
    EXPECT_EQ(restored->objects(u"tags").size(), 1u);
    EXPECT_EQ(byName("Owner", "b")->object(u"best"), byName("SpecialItem", "s"));
}

// Changes are gathered until a pass ends, either when the event loop runs or on an explicit call,
// and then go out together in one notification.
TEST_F(ContextTest, OneNotificationNamesTheChangesOfAPass)
{
    std::vector<kit::Notification> received;
    // Registered for this context as the sender. The scoped object holds the registration, which
    // the callback needs because it writes to the local list.
    kit::ScopedObservation observation(kit::NotificationCenter::defaultCenter(),
                                       kit::NotificationCenter::defaultCenter().addObserver(
                                           ManagedObjectContext::objectsDidChangeNotification, context.get(),
                                           [&](const kit::Notification &n) { received.push_back(n); }));
    auto members = [](const kit::Notification &n, const QString &key) {
        return membersOf(n.userInfoValue(Value(key)));
    };

    Ref<ManagedObject> owner = insert("Owner", "a");
    Ref<ManagedObject> item = insert("Item");
    Ref<ManagedObject> gone = insert("Item");
    item->setObject(u"owner", owner.get());
    context->deleteObject(gone.get());
    EXPECT_TRUE(received.empty()) << "nothing is posted before the pass ends";
    ASSERT_TRUE(rvtest::waitUntil([&] { return !received.empty(); }));
    // Lets the event loop run dry, so that a second notification, if there were one, would have
    // arrived before the count is checked.
    rvtest::runUntilIdle();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].object(), context.get());
    EXPECT_EQ(members(received[0], ManagedObjectContext::insertedObjectsKey),
              (std::set<ManagedObject *>{owner.get(), item.get()}));
    // The item's owner was set after its insertion, yet it is listed as inserted only: an object
    // new in this pass is not also reported as updated.
    EXPECT_TRUE(received[0].userInfoValue(Value(ManagedObjectContext::updatedObjectsKey)).isNull());
    EXPECT_TRUE(received[0].userInfoValue(Value(ManagedObjectContext::deletedObjectsKey)).isNull())
        << "an insertion deleted before anybody heard of it is not reported";

    received.clear();
    // Turns the new objects into stored ones, so that the changes that follow count as an update
    // and a deletion rather than as parts of an insertion.
    save();
    owner->setValue(u"name", Value("b"));
    context->deleteObject(item.get());
    // Ends the pass at once, without the event loop.
    context->processPendingChanges();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(members(received[0], ManagedObjectContext::updatedObjectsKey), (std::set<ManagedObject *>{owner.get()}));
    EXPECT_EQ(members(received[0], ManagedObjectContext::deletedObjectsKey), (std::set<ManagedObject *>{item.get()}));
    // With nothing pending a pass posts no notification, so the count stays at one.
    context->processPendingChanges();
    EXPECT_EQ(received.size(), 1u);
}

TEST_F(ContextTest, SavedGraphReadsBackTheSame)
{
    // The length is given because the bytes begin with a zero, where a plain C string would end.
    // What is stored has to go by length as well.
    const QByteArray bytes("\0\xff\x10", 3);
    {
        // The inner scope lets go of the first context's objects before the store is reopened, so
        // the checks below can only use what was read.
        Ref<ManagedObject> a = insert("Owner", "a");
        // With 20 significant digits this is more than a double can hold, so a decimal stored by
        // way of a double would not come back equal.
        a->setValue(u"amount", Value(kit::Decimal(QStringLiteral("-1234567890.0123456789"))));
        a->setValue(u"when", Value(kit::Date::fromTimeIntervalSinceReferenceDate(123456789.25)));
        a->setValue(u"flag", Value(false));
        a->setValue(u"count", Value(-42));
        // No double is exactly one tenth; what must come back is the very same double, not a value
        // near it.
        a->setValue(u"ratio", Value(0.1));
        a->setValue(u"data", Value(bytes));
        Ref<ManagedObject> b = insert("Owner", "b");
        Ref<ManagedObject> i = insert("Item", "i"), s = insert("SpecialItem", "s");
        s->setValue(u"extra", Value(9));
        a->setObjects(u"items", {i.get(), s.get()});
        b->setObject(u"best", s.get());
        Ref<ManagedObject> red = insert("Tag", "red"), blue = insert("Tag", "blue");
        a->setObjects(u"tags", {red.get(), blue.get()});
        b->addObject(u"tags", red.get());
        save();
        // The save must settle everything: the context has nothing pending, and an object just
        // written is neither inserted nor updated.
        EXPECT_FALSE(context->hasChanges());
        EXPECT_TRUE(a->isInserted() == false && a->isUpdated() == false);
    }
    reopen();
    ManagedObject *a = byName("Owner", "a");
    ManagedObject *b = byName("Owner", "b");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->value(u"amount"), Value(kit::Decimal(QStringLiteral("-1234567890.0123456789"))));
    EXPECT_EQ(a->value(u"when"), Value(kit::Date::fromTimeIntervalSinceReferenceDate(123456789.25)));
    EXPECT_EQ(a->value(u"flag"), Value(false));
    EXPECT_EQ(a->value(u"count"), Value(-42));
    EXPECT_EQ(a->value(u"ratio"), Value(0.1));
    EXPECT_EQ(a->value(u"data"), Value(bytes));
    EXPECT_EQ(asSet(a->objects(u"items")),
              (std::set<ManagedObject *>{byName("Item", "i"), byName("SpecialItem", "s")}));
    EXPECT_EQ(byName("SpecialItem", "s")->value(u"extra"), Value(9));
    EXPECT_EQ(b->object(u"best"), byName("SpecialItem", "s"));
    EXPECT_EQ(byName("SpecialItem", "s")->object(u"bestOf"), b);
    // The red tag was linked by two owners and the blue one by a alone, so this checks each stored
    // pair from the side that did not make the link.
    EXPECT_EQ(asSet(byName("Tag", "red")->objects(u"owners")), (std::set<ManagedObject *>{a, b}));
    EXPECT_EQ(asSet(byName("Tag", "blue")->objects(u"owners")), (std::set<ManagedObject *>{a}));

    // A second round of changes: an update, a move, a removed pair and a deletion.
    a->setValue(u"count", Value(1));
    byName("Item", "i")->setObject(u"owner", b);
    a->removeObject(u"tags", byName("Tag", "red"));
    context->deleteObject(byName("Tag", "blue"));
    save();
    reopen();
    // The earlier pointers belonged to the context that was just closed and must be fetched again
    // before use.
    a = byName("Owner", "a");
    b = byName("Owner", "b");
    EXPECT_EQ(a->value(u"count"), Value(1));
    // Only the count was set on this owner in the second round; its other attributes have to
    // survive the update.
    EXPECT_EQ(a->value(u"amount"), Value(kit::Decimal(QStringLiteral("-1234567890.0123456789"))));
    EXPECT_EQ(asSet(b->objects(u"items")), (std::set<ManagedObject *>{byName("Item", "i")}));
    // The red tag was unlinked and the blue one deleted, two different ways for a stored pair to
    // disappear.
    EXPECT_TRUE(a->objects(u"tags").empty());
    EXPECT_EQ(byName("Tag", "blue"), nullptr);

    // Keys are never given out twice, not even after the largest was deleted.
    const std::int64_t last = byName("Tag", "red")->primaryKey();
    EXPECT_EQ(last, 1);
    Ref<ManagedObject> green = insert("Tag", "green");
    // Red had key 1 and blue key 2. Blue was deleted and the store reopened, so the largest key
    // present is 1, yet green gets 3: the last key given out is remembered in the store.
    EXPECT_EQ(green->primaryKey(), 3);
}

// The file is changed through a second connection while the context still holds the old values.
// Anything the context writes without need would overwrite that change and show.
TEST_F(ContextTest, ASaveWritesOnlyWhatChanged)
{
    Ref<ManagedObject> a = insert("Owner", "a");
    Ref<ManagedObject> b = insert("Owner", "b");
    save();
    // Another writer changes both rows behind the context's back.
    {
        sqlite3 *db = nullptr;
        // SQLite takes the path as bytes, hence the encoding for file names. The connection is
        // closed again before the context saves, so it cannot stand in the way of that write.
        ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
        ASSERT_EQ(
            sqlite3_exec(db, "UPDATE \"Owner\" SET \"name\" = 'elsewhere', \"ratio\" = 2.5", nullptr, nullptr, nullptr),
            SQLITE_OK);
        sqlite3_close(db);
    }
    // In memory this owner is still named a. Writing the whole row would put that name back over
    // elsewhere, so the update may carry the count alone.
    a->setValue(u"count", Value(99));
    save();
    reopen();
    std::vector<ManagedObject *> owners =
        context->objectsOfEntity(storetest::model().entityNamed(QStringLiteral("Owner")));
    ASSERT_EQ(owners.size(), 2u);
    EXPECT_EQ(owners[0]->value(u"count"), Value(99));
    EXPECT_EQ(owners[0]->value(u"name"), Value("elsewhere")) << "the unchanged columns of a changed row stay";
    EXPECT_EQ(owners[1]->value(u"name"), Value("elsewhere")) << "an unchanged row stays";
    // The second owner was not touched here, so it keeps the default count it was saved with.
    EXPECT_EQ(owners[1]->value(u"count"), Value(7));
}

// A valid rename and an invalid new object are pending together. The save is refused as a whole,
// so the rename must not reach the file either.
TEST_F(ContextTest, ValidationStopsASaveBeforeAnythingIsWritten)
{
    Ref<ManagedObject> owner = insert("Owner", "kept");
    save();
    owner->setValue(u"name", Value("changed"));
    Ref<ManagedObject> lock = insert("Lock"); // its name is required
    kit::StoreError error;
    EXPECT_FALSE(context->save(&error));
    EXPECT_EQ(error.code, kit::StoreError::Code::Validation);
    EXPECT_TRUE(error.message.contains(QLatin1String("name is required"))) << error.message.toStdString();
    // A refused save leaves the changes pending in the context; they are neither dropped nor
    // marked as saved.
    EXPECT_TRUE(context->hasChanges());
    // Reads the file afresh: the owner has its old name, and there is no lock.
    context->close();
    context = openContext();
    EXPECT_TRUE(byName("Owner", "kept"));
    EXPECT_EQ(context->registeredObjectCount(), 1u);
}

// The link is broken by hand in the closed file. Opening must then fail with a report and leave
// the file byte for byte as it was, rather than mend or trim it.
TEST_F(ContextTest, AStoreWithBrokenLinksIsRefusedAndLeftAlone)
{
    Ref<ManagedObject> owner = insert("Owner", "a");
    Ref<ManagedObject> item = insert("Item");
    item->setObject(u"owner", owner.get());
    save();
    context->close();
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
        // The only owner has key 1, so 42 leads nowhere.
        ASSERT_EQ(sqlite3_exec(db, "UPDATE \"Item\" SET \"owner\" = 42", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Taken after the damage was done and before the open, so the comparison below covers only
    // what the refused open did.
    const QByteArray before = file.readAll();
    file.close();
    kit::StoreError error;
    // Passing the error keeps the expected refusal from being recorded as a failure of the test.
    Ref<ManagedObjectContext> refused = openContext(&error);
    EXPECT_FALSE(refused);
    EXPECT_EQ(error.code, kit::StoreError::Code::Damaged);
    EXPECT_TRUE(error.message.contains(QLatin1String("missing object"))) << error.message.toStdString();
    // Opens the file anew, which starts reading from its beginning again.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    context = nullptr;
}

// Some objects are saved and some changes are still pending, so a fetch that looked only at the
// file, or only at saved objects, would give the wrong labels.
TEST_F(ContextTest, FetchesFilterSortAndLimitOverTheGraph)
{
    Ref<ManagedObject> a = insert("Owner", "a");
    Ref<ManagedObject> b = insert("Owner", "b");
    const char *labels[] = {"delta", "alpha", "echo", "charlie", "bravo"};
    std::vector<Ref<ManagedObject>> items;
    for (int i = 0; i < 5; ++i) {
        // Odd positions are special items: alpha and charlie. The first three belong to a, and
        // charlie and bravo to b.
        items.push_back(insert(i % 2 ? "SpecialItem" : "Item", labels[i]));
        items.back()->setObject(u"owner", i < 3 ? a.get() : b.get());
    }
    save();
    // Neither this deletion of bravo nor the insertion of foxtrot is saved, and the fetches must
    // take both into account.
    context->deleteObject(items[4].get());
    Ref<ManagedObject> fresh = insert("SpecialItem", "foxtrot");
    fresh->setObject(u"owner", b.get());

    // A failed fetch gives an empty list here, which cannot match the lists expected below.
    auto labelsOf = [](const std::optional<std::vector<Ref<ManagedObject>>> &result) {
        QStringList out;
        if (result)
            for (const Ref<ManagedObject> &object : *result)
                out << object->value(u"label").toString();
        return out;
    };
    kit::StoreError error;
    kit::FetchRequest all(QStringLiteral("Item"), {}, {kit::SortDescriptor(QStringLiteral("label"))});
    EXPECT_EQ(labelsOf(context->executeFetchRequest(all, &error)),
              (QStringList{"alpha", "charlie", "delta", "echo", "foxtrot"}))
        << "sub-entities, new objects in, deleted ones out";
    // Without sub-entities only plain items remain: delta and echo, since bravo is deleted and the
    // others are special items.
    all.includesSubentities = false;
    EXPECT_EQ(labelsOf(context->executeFetchRequest(all, &error)), (QStringList{"delta", "echo"}));

    // The condition follows the link to the owner's name, and the false in the sort descriptor
    // asks for descending order: foxtrot before charlie.
    kit::FetchRequest ofB{QStringLiteral("Item"),
                          kit::Predicate::predicateWithFormat("owner.name == %@", {Value("b")}),
                          {kit::SortDescriptor(QStringLiteral("label"), false)}};
    EXPECT_EQ(labelsOf(context->executeFetchRequest(ofB, &error)), (QStringList{"foxtrot", "charlie"}));

    // The limit applies after sorting. Taking two objects first and sorting them later would give
    // alpha and delta instead of alpha and charlie.
    kit::FetchRequest firstTwo{QStringLiteral("Item"), {}, {kit::SortDescriptor(QStringLiteral("label"))}, 2};
    EXPECT_EQ(labelsOf(context->executeFetchRequest(firstTwo, &error)), (QStringList{"alpha", "charlie"}));

    // An unknown entity is an error with no result, not an empty result, so that a misspelt name
    // is not taken for an empty store.
    kit::FetchRequest unknown(QStringLiteral("Nothing"));
    EXPECT_FALSE(context->executeFetchRequest(unknown, &error));
    EXPECT_EQ(error.code, kit::StoreError::Code::InvalidRequest);
    // The variable in this predicate was never given a value, so the request is refused instead of
    // matching nothing.
    kit::FetchRequest unbound{QStringLiteral("Item"), kit::Predicate::predicateWithFormat("label == $wanted")};
    EXPECT_FALSE(context->executeFetchRequest(unbound, &error));
    EXPECT_EQ(error.code, kit::StoreError::Code::InvalidRequest);
}

namespace {

// The labels of the members of a to-many key, in the order the relationship holds them.
QString labelsOf(const ManagedObject *owner, QStringView key)
{
    QStringList labels;
    // Members may be items, which carry a label, or owners and tags, which carry a name, so the
    // key is chosen for each member.
    for (const ManagedObject *member : owner->objects(key))
        labels << member->value(member->entity()->property(u"name") ? QStringView(u"name") : QStringView(u"label"))
                      .toString();
    return labels.join(u' ');
}

// Reads the members listed in a change. A value that is no set, as when a change lists no old
// members, gives an empty list, so the caller can compare with an empty text.
QStringList labelsIn(const Value &members)
{
    QStringList labels;
    if (!members.isSet())
        return labels;
    for (const Value &member : members.toSet().values())
        labels << member.toObject<ManagedObject>()->value(u"label").toString();
    return labels;
}

} // namespace

// Undo takes back a group as a whole and redo brings it back; the members of every to-many key keep
// the order in which they joined, however links made in the inserting group, in later groups and
// other undoable changes interleave.
TEST_F(ContextTest, UndoAndRedoKeepTheOrderOfLinksMadeInAndAfterTheInsertingGroup)
{
    kit::UndoManager *undo = context->undoManager();
    Ref<ManagedObject> owner = insert("Owner", "owner");
    Ref<ManagedObject> other = insert("Owner", "other");
    Ref<ManagedObject> tag = insert("Tag", "tag");
    Ref<ManagedObject> kept = insert("Item", "kept");
    kept->setObject(u"owner", other.get());
    // Makes the state before the group a saved one with an empty undo history, so the rounds below
    // can go back exactly that far.
    save();
    undo->removeAllActions();

    std::vector<Ref<ManagedObject>> made;
    // Skips deleted objects among the new ones, so the text after everything is undone can equal
    // the one taken before they were made.
    auto state = [&] {
        QStringList lines{labelsOf(owner.get(), u"items"), labelsOf(other.get(), u"items"),
                          labelsOf(tag.get(), u"owners"), owner->value(u"name").toString()};
        for (const Ref<ManagedObject> &item : made)
            if (!item->isDeleted())
                lines << item->value(u"label").toString();
        return lines.join(u'\n').toStdString();
    };
    const std::string before = state();
    inUndoGroup([&] {
        for (int i = 0; i < 6; ++i)
            made.push_back(insert("Item", qPrintable(QStringLiteral("n%1").arg(i))));
        // Linked out of the order they were made in, with an existing member and other undoable
        // changes between them.
        made[3]->setObject(u"owner", owner.get());
        kept->setObject(u"owner", owner.get());
        owner->addObject(u"items", made[0].get());
        owner->setValue(u"name", Value("renamed"));
        made[5]->setObject(u"owner", owner.get());
        made[4]->setObject(u"owner", other.get());
        tag->addObject(u"owners", other.get());
        made[1]->setObject(u"owner", owner.get());
        made[4]->setObject(u"owner", owner.get());
        tag->addObject(u"owners", owner.get());
        // Replaces a list that kept and n4 have both joined and left by now. The owner's list at
        // this point reads n3 kept n0 n5 n1 n4.
        other->setObjects(u"items", {made[2].get()});
    });
    const std::string inserted = state();
    inUndoGroup([&] {
        made.push_back(insert("Item", "n6"));
        made[0]->setObject(u"owner", other.get());
        owner->addObject(u"items", made[6].get());
        owner->removeObject(u"items", made[3].get());
        made[2]->setObject(u"owner", owner.get());
        tag->removeObject(u"owners", other.get());
        made[3]->setObject(u"owner", owner.get());
    });
    const std::string changed = state();
    // From n3 kept n0 n5 n1 n4 the second group takes n0 away, appends n6, takes n3 out, appends
    // n2 and puts n3 back at the end.
    ASSERT_EQ(labelsOf(owner.get(), u"items"), QStringLiteral("kept n5 n1 n4 n6 n2 n3"));

    // Undoing the later group gives the members it took away back at the end.
    std::string laterUndone;
    // The state after the later undo is recorded in the first round instead of being compared with
    // the one after the first group: it has the same members in another order. The second round
    // must then reproduce it exactly.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        undo->undo();
        if (round == 0)
            laterUndone = state();
        EXPECT_EQ(state(), laterUndone);
        undo->undo();
        EXPECT_EQ(state(), before);
        // Redoing the first group has to give its original order, n3 first, and not the order that
        // undoing the later group had left.
        undo->redo();
        EXPECT_EQ(state(), inserted);
        undo->redo();
        EXPECT_EQ(state(), changed);
    }
    // The later group's steps are taken back from last to first: n3 leaves, n2 returns to the
    // other owner, n3 is appended, n6 goes, and n0 is appended last. The first line of the state
    // is the owner's list.
    EXPECT_EQ(laterUndone.substr(0, laterUndone.find('\n')), "kept n5 n1 n4 n3 n0");
    save();
    reopen();
    ManagedObject *reread = byName("Owner", "renamed");
    ASSERT_TRUE(reread);
    // The reread list is checked for its size only: the seven members of the final state.
    EXPECT_EQ(reread->objects(u"items").size(), 7u);
}

// An import makes each object and links it at once, with nothing between: the group keeps no record of
// those links (undoing the insertion takes them back), so every other way of linking a new object in
// the same group is here too, and each undo and redo must give back the very order of every list.
TEST_F(ContextTest, UndoAndRedoOfObjectsLinkedAsTheyAreMadeKeepEveryListInOrder)
{
    kit::UndoManager *undo = context->undoManager();
    Ref<ManagedObject> owner = insert("Owner", "owner");
    Ref<ManagedObject> other = insert("Owner", "other");
    Ref<ManagedObject> older = insert("Item", "older");
    older->setObject(u"owner", owner.get());
    save();
    undo->removeAllActions();

    std::vector<Ref<ManagedObject>> made;
    // Unlike a list of labels alone, this also tells for each new item whether it is deleted and
    // who its owner and bestOf are. Item h is deleted inside the group, and redo must leave it so.
    auto state = [&] {
        QStringList lines{labelsOf(owner.get(), u"items"), labelsOf(other.get(), u"items")};
        for (const Ref<ManagedObject> &item : made) {
            const ManagedObject *itemOwner = item->object(u"owner");
            const ManagedObject *best = item->object(u"bestOf");
            lines << item->value(u"label").toString() + QLatin1Char(' ') + (item->isDeleted() ? "deleted" : "here") +
                    QLatin1Char(' ') + (itemOwner ? itemOwner->value(u"name").toString() : QStringLiteral("-")) +
                    QLatin1Char(' ') + (best ? best->value(u"name").toString() : QStringLiteral("-"));
        }
        return lines.join(u'\n').toStdString();
    };
    // Keeps a reference in the list and hands out the plain pointer, which stays valid when the
    // list grows because it points to the object and not to the list's element.
    auto make = [&](const char *label) {
        made.push_back(insert("Item", label));
        return made.back().get();
    };
    // The part of the state that can be compared with the time before the group: the full state
    // would also name the new items, of which there were none yet.
    auto lists = [&] {
        return (labelsOf(owner.get(), u"items") + QLatin1Char('\n') + labelsOf(other.get(), u"items")).toStdString();
    };
    const std::string before = lists();
    inUndoGroup([&] {
        make("a")->setObject(u"owner", owner.get());
        owner->addObject(u"items", make("b")); // from the list's side
        ManagedObject *moved = make("c");
        moved->setObject(u"owner", other.get());
        moved->setObject(u"owner", owner.get()); // moved before anything else happened
        ManagedObject *first = make("d");
        make("e")->setObject(u"owner", owner.get());
        first->setObject(u"owner", owner.get()); // linked after a later object was made
        ManagedObject *late = make("f");
        older->setValue(u"label", Value("older, renamed"));
        older->setObject(u"owner", other.get());
        late->setObject(u"owner", other.get()); // linked after other changes
        make("g")->setObject(u"owner", owner.get());
        ManagedObject *gone = make("h");
        gone->setObject(u"owner", owner.get());
        context->deleteObject(gone); // made, linked and deleted in the group
        // The nested group closes into the outer one, so a single undo below takes item i back
        // with the rest.
        undo->beginUndoGrouping();
        make("i")->setObject(u"owner", other.get()); // in a nested group
        undo->endUndoGrouping();
        ManagedObject *best = make("j");
        best->setObject(u"bestOf", other.get()); // one to one
        best->setObject(u"owner", other.get());
        make("k")->setObject(u"owner", owner.get());
        made[0]->setObject(u"owner", other.get()); // an earlier new object moved at the end
    });
    const std::string after = state();
    // The owner gained a, b, c, e, d, g, h and k behind older. Then older and a moved to the other
    // owner and h was deleted, which leaves b c e d g k.
    ASSERT_EQ(labelsOf(owner.get(), u"items"), QStringLiteral("b c e d g k"));
    // Item c came here first but moved on at once, so the list begins with older, followed by f, i
    // and j as they were linked and a, which came last.
    ASSERT_EQ(labelsOf(other.get(), u"items"), QStringLiteral("older, renamed f i j a"));

    // The middle round saves both after the undo and after the redo. The last round thus works on
    // objects that the context had let go and taken back, and whose rows exist in the store.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        undo->undo();
        EXPECT_EQ(lists(), before);
        // Item h belongs here as well: it was already deleted in the group, and undoing the group
        // must not bring it to life.
        for (const Ref<ManagedObject> &item : made)
            EXPECT_TRUE(item->isDeleted()) << item->value(u"label").toString().toStdString();
        if (round == 1)
            save();
        undo->redo();
        EXPECT_EQ(state(), after);
        if (round == 1)
            save();
    }
    save();
    // Taken while the first context is still open, to be compared with the graph the file gives
    // back.
    const QString saved = testsupport::storeSnapshot(*context);
    reopen();
    EXPECT_EQ(testsupport::storeSnapshot(*context).toStdString(), saved.toStdString());
    ASSERT_TRUE(byName("Owner", "owner"));
    EXPECT_EQ(byName("Owner", "owner")->objects(u"items").size(), 6u);
    EXPECT_EQ(byName("Owner", "other")->objects(u"items").size(), 5u);
}

// An observation made by another observer's callback while a relationship change is announced hears
// that change as it would have without being made midway: in full when it began before the will of
// its key went out, as a did without a will when it began after it.
TEST_F(ContextTest, ObserversThatBeginDuringARelationshipChangeHearWhatIsLeftOfIt)
{
    // The three places a move from one owner to another shows up: the item's own to-one key and
    // the items of both owners.
    enum class Where { ItemOwner, OldOwnerItems, NewOwnerItems };
    struct Case
    {
        const char *name;
        Where trigger; // whose callback makes the late observation
        bool prior; // the trigger hears the will (else the did)
        Where late; // what the late observation follows
        kit::ChangeKind kind; // what it hears
        const char *oldLabels; // its old and new members
        const char *newLabels;
    };
    // The cases together fix the order of the wills: first the item, then the old owner, then the
    // new owner. An observer that begins before the will of its key hears the members concerned.
    // At the new owner's will the old owner's has already gone out, so a late observer there still
    // hears a removal, but with no members in it.
    const Case cases[] = {
        {"made at the item's will, of the new owner", Where::ItemOwner, true, Where::NewOwnerItems,
         kit::ChangeKind::Insertion, "", "moving"},
        {"made at the item's will, of the old owner", Where::ItemOwner, true, Where::OldOwnerItems,
         kit::ChangeKind::Removal, "moving", ""},
        {"made at the new owner's will, of the old owner", Where::NewOwnerItems, true, Where::OldOwnerItems,
         kit::ChangeKind::Removal, "", ""},
        {"made at the new owner's did, of the old owner", Where::NewOwnerItems, false, Where::OldOwnerItems,
         kit::ChangeKind::Removal, "", ""},
        {"made at the old owner's will, of the new owner", Where::OldOwnerItems, true, Where::NewOwnerItems,
         kit::ChangeKind::Insertion, "", "moving"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // New objects for each case, so that links and observations of one case cannot reach into
        // the next.
        Ref<ManagedObject> from = insert("Owner", "from");
        Ref<ManagedObject> to = insert("Owner", "to");
        Ref<ManagedObject> moving = insert("Item", "moving");
        Ref<ManagedObject> stays = insert("Item", "stays");
        from->addObject(u"items", moving.get());
        from->addObject(u"items", stays.get());
        // Observed to start with: an object that nobody observes as the change begins announces
        // nothing of it.
        kit::Observation fromName = from->observe(u"name", 0, [](const kit::Change &) {});
        kit::Observation toName = to->observe(u"name", 0, [](const kit::Change &) {});
        // Turns the places named in a case into the object and, with the function below, the key
        // to observe.
        auto objectOf = [&](Where w) {
            return w == Where::ItemOwner ? moving.get() : w == Where::OldOwnerItems ? from.get() : to.get();
        };
        auto keyOf = [](Where w) { return w == Where::ItemOwner ? QStringView(u"owner") : QStringView(u"items"); };

        std::vector<kit::Change> heard;
        // Lives outside the callback, since an observation kept in a local there would end with
        // the callback, before the rest of the change is announced. It also tells whether the late
        // observation was made yet.
        std::optional<kit::Observation> late;
        kit::Observation trigger = objectOf(c.trigger)->observe(
            keyOf(c.trigger), c.prior ? kit::ObservingOptions(kit::ObservingPrior) : kit::ObservingOptions(0),
            [&](const kit::Change &change) {
                // With the prior option the callback runs both before and after the change. This
                // lets only the wanted one through, and only once, so there is never more than one
                // late observer.
                if (late || change.isPrior != c.prior)
                    return;
                late = objectOf(c.late)->observe(keyOf(c.late), kit::ObservingOld | kit::ObservingNew,
                                                 [&](const kit::Change &h) { heard.push_back(h); });
            });
        // The callbacks run inside this call, so the late observation exists when it returns.
        ASSERT_TRUE(moving->setObject(u"owner", to.get()));
        ASSERT_TRUE(late);
        // Exactly one notice, neither missed nor repeated, although the observation was made
        // halfway through the change.
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0].kind, c.kind);
        EXPECT_EQ(labelsIn(heard[0].oldValue).join(u' '), QLatin1String(c.oldLabels));
        EXPECT_EQ(labelsIn(heard[0].newValue).join(u' '), QLatin1String(c.newLabels));
        // The observers made on the way must not have disturbed the move itself.
        EXPECT_EQ(labelsOf(from.get(), u"items"), QStringLiteral("stays"));
        EXPECT_EQ(labelsOf(to.get(), u"items"), QStringLiteral("moving"));
    }
}

// An observer of a to-many key hears each change with the very members concerned, in order: the
// members that leave in a replacement in the order the relationship held them, those that join in
// the order they joined; small and large relationships alike, and through undo.
TEST_F(ContextTest, AToManyObserverHearsTheMembersOfEachChangeInOrder)
{
    for (int size : {4, 40}) {
        SCOPED_TRACE(size);
        Ref<ManagedObject> owner = insert("Owner", "owner");
        std::vector<Ref<ManagedObject>> items;
        // Two more items than are linked at first: the last two, i4 and i5 for size 4, are kept to
        // join later.
        for (int i = 0; i < size + 2; ++i)
            items.push_back(insert("Item", qPrintable(QStringLiteral("i%1").arg(i))));
        for (int i = 0; i < size; ++i)
            owner->addObject(u"items", items[std::size_t(i)].get());
        context->undoManager()->removeAllActions();
        std::vector<kit::Change> heard;
        kit::Observation observation = owner->observe(u"items", kit::ObservingOld | kit::ObservingNew,
                                                      [&](const kit::Change &c) { heard.push_back(c); });
        // Clears the list when done, so each step is judged by its own notice. If the count is
        // wrong it returns before clearing, and the following steps fail too.
        auto expectOne = [&](kit::ChangeKind kind, const QString &oldLabels, const QString &newLabels) {
            ASSERT_EQ(heard.size(), 1u);
            EXPECT_EQ(heard[0].kind, kind);
            EXPECT_EQ(labelsIn(heard[0].oldValue).join(u' '), oldLabels);
            EXPECT_EQ(labelsIn(heard[0].newValue).join(u' '), newLabels);
            heard.clear();
        };
        const QString extra1 = QStringLiteral("i%1").arg(size), extra2 = QStringLiteral("i%1").arg(size + 1);

        // Keeps the last and i1, drops the rest, adds two: the leaving in their order in the
        // relationship, however the new members are listed.
        std::vector<ManagedObject *> wanted{items[std::size_t(size + 1)].get(), items[std::size_t(size - 1)].get(),
                                            items[1].get(), items[std::size_t(size)].get()};
        inUndoGroup([&] { ASSERT_TRUE(owner->setObjects(u"items", wanted)); });
        QStringList leaving;
        // Stops before the last member and skips i1, the two that are kept.
        for (int i = 0; i < size - 1; ++i)
            if (i != 1)
                leaving << QStringLiteral("i%1").arg(i);
        expectOne(kit::ChangeKind::Replacement, leaving.join(u' '), extra2 + u' ' + extra1);

        context->undoManager()->undo();
        // The undo is heard as one replacement as well. The members it gives back join in the
        // opposite order to that in which they left: for size 4 they are i2 i0, behind i1 and i3.
        expectOne(kit::ChangeKind::Replacement, extra2 + u' ' + extra1, [&] {
            QStringList back = leaving;
            std::reverse(back.begin(), back.end());
            return back.join(u' ');
        }());

        // The link is set from the item's side, and the observer of the owner's list still hears
        // an insertion with just that item.
        inUndoGroup([&] { ASSERT_TRUE(items[std::size_t(size)]->setObject(u"owner", owner.get())); });
        expectOne(kit::ChangeKind::Insertion, QString(), extra1);
        inUndoGroup([&] { ASSERT_TRUE(owner->removeObject(u"items", items[0].get())); });
        expectOne(kit::ChangeKind::Removal, QStringLiteral("i0"), QString());
        context->undoManager()->undo();
        expectOne(kit::ChangeKind::Insertion, QString(), QStringLiteral("i0"));
        // Takes back the joining of the first extra item, the step before the removal that was
        // just undone. The member i0 stays where that undo put it, at the end.
        context->undoManager()->undo();
        expectOne(kit::ChangeKind::Removal, extra1, QString());
        EXPECT_EQ(owner->objects(u"items").back(), items[0].get()) << "a member given back joins at the end";
    }
}

// Keys come one after the other, but a store may hold keys far apart (rows removed, keys given by
// another program): every object is found by its key and its URI, new objects take keys after the
// largest of their tree, and links to far keys hold.
TEST_F(ContextTest, ObjectsAreFoundByKeyHoweverFarApartTheKeysAre)
{
    Ref<ManagedObject> near = insert("Owner", "near");
    Ref<ManagedObject> far = insert("Owner", "far");
    Ref<ManagedObject> item = insert("Item", "item");
    item->setObject(u"owner", far.get());
    save();
    context->close();
    // One key lies 2000 up, the other at 2^40 = 1099511627776, far beyond anything that a table
    // with a slot for each key could hold.
    constexpr std::int64_t kFar = 2000, kFarthest = std::int64_t(1) << 40;
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
        // The far owner had key 2. The item's link is rewritten to 2000 along with it, because a
        // store with a link to a missing object would be refused on opening.
        const QByteArray sql = QStringLiteral("UPDATE \"Owner\" SET \"Z_PK\" = %1 WHERE \"name\" = 'far';"
                                              "UPDATE \"Item\" SET \"owner\" = %1, \"Z_PK\" = %2;")
                                   .arg(kFar)
                                   .arg(kFarthest)
                                   .toUtf8();
        ASSERT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    context = openContext();
    ASSERT_TRUE(context);
    const kit::EntityDescription *owners = storetest::model().entityNamed(QStringLiteral("Owner"));
    const kit::EntityDescription *items = storetest::model().entityNamed(QStringLiteral("Item"));
    std::vector<Ref<ManagedObject>> expected;
    for (const char *name : {"near", "far"}) {
        ManagedObject *object = byName("Owner", name);
        ASSERT_TRUE(object) << name;
        // The order matters further down: near comes first, far second and the item third.
        expected.emplace_back(object);
    }
    ManagedObject *reread = byName("Item", "item");
    ASSERT_TRUE(reread);
    expected.emplace_back(reread);
    EXPECT_EQ(expected[1]->primaryKey(), kFar);
    EXPECT_EQ(reread->primaryKey(), kFarthest);
    EXPECT_EQ(reread->object(u"owner"), expected[1].get());
    // New objects: their keys follow the largest of their tree.
    for (int i = 0; i < 1500; ++i) {
        Ref<ManagedObject> owner = insert("Owner");
        Ref<ManagedObject> fresh = insert(i % 2 ? "Item" : "SpecialItem");
        if (i == 0) {
            // The next key follows the largest one in the table, 2000, and not the last key given
            // out before the edit, which was 2.
            EXPECT_EQ(owner->primaryKey(), kFar + 1);
            // Items and special items share their sequence, so this special item follows the far
            // key of the plain item.
            EXPECT_EQ(fresh->primaryKey(), kFarthest + 1);
        }
        fresh->setObject(u"owner", owner.get());
        expected.push_back(owner);
        expected.push_back(fresh);
    }
    auto check = [&](const char *step) {
        SCOPED_TRACE(step);
        for (const Ref<ManagedObject> &object : expected) {
            // Each object is asked for with its own entity, first by key and then by URI; both
            // ways must lead to the same object.
            ASSERT_EQ(context->objectWithPrimaryKey(object->entity(), object->primaryKey()), object.get())
                << object->primaryKey();
            ASSERT_EQ(context->objectWithURI(object->uriRepresentation()), object.get()) << object->primaryKey();
        }
        // Keys in the gaps and just past the ends must find nothing. The 1500 new owners end at
        // key 3500 and the new items at 2^40 + 1500, so adding 1501 gives the first unused key of
        // each.
        for (const std::int64_t key : {std::int64_t(0), std::int64_t(-1), std::int64_t(3), kFar - 1, kFarthest - 1,
                                       kFar + 1501, kFarthest + 1501, std::numeric_limits<std::int64_t>::max()}) {
            EXPECT_EQ(context->objectWithPrimaryKey(owners, key), nullptr) << key;
            EXPECT_EQ(context->objectWithPrimaryKey(items, key), nullptr) << key;
        }
    };
    check("inserted");
    save();
    context->deleteObject(expected[0].get());
    save();
    // Asked apart from the function above, whose first run took place while key 1 still belonged
    // to near.
    EXPECT_EQ(context->objectWithPrimaryKey(owners, 1), nullptr);
    // The function expects to find whatever is on the list, so the deleted owner has to come off
    // it.
    expected.erase(expected.begin());
    check("one deleted");
    // Lets go of the objects and then of the context, so the last checks see only what the file
    // holds.
    expected.clear();
    context = nullptr;
    context = openContext();
    ASSERT_TRUE(context);
    EXPECT_EQ(context->objectWithPrimaryKey(owners, 1), nullptr);
    EXPECT_EQ(context->objectWithPrimaryKey(owners, kFar)->value(u"name"), Value("far"));
    ASSERT_TRUE(context->objectWithPrimaryKey(items, kFarthest));
    EXPECT_EQ(context->objectWithPrimaryKey(items, kFarthest)->value(u"label"), Value("item"));
    // The last pair made in the loop: the item with key 2^40 + 1500 belongs to the owner with key
    // 3500, so links between far keys were saved and read back whole.
    ManagedObject *last = context->objectWithPrimaryKey(items, kFarthest + 1500);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->object(u"owner"), context->objectWithPrimaryKey(owners, kFar + 1500));
}

// Whether an object is a member is answered the same for one-to-many and many-to-many
// relationships, small and large, made here or read from the store: adding a member again changes
// nothing, and objects of the wrong kind, null and former members are no members.
TEST_F(ContextTest, MembershipIsAnsweredAlikeForEveryKindOfRelationship)
{
    struct Case
    {
        const char *key;
        const char *memberEntity;
        int size;
    };
    // Items are one-to-many and tags many-to-many, each with 3 and with 40 members. The second
    // case also fills the list with objects of a sub-entity.
    const Case cases[] = {{"items", "Item", 3}, {"items", "SpecialItem", 40}, {"tags", "Tag", 3}, {"tags", "Tag", 40}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.size));
        const QString key = QString::fromLatin1(c.key);
        // Made of the key and the size, which no two cases share, so the owner can be found by its
        // name after the store is reopened.
        const QString ownerName = QStringLiteral("%1 %2").arg(key).arg(c.size);
        Ref<ManagedObject> owner = insert("Owner", qPrintable(ownerName));
        Ref<ManagedObject> stranger = insert("Owner", "stranger");
        for (int i = 0; i < c.size; ++i) {
            Ref<ManagedObject> member = insert(c.memberEntity);
            ASSERT_TRUE(owner->addObject(key, member.get()));
        }
        // Of the right kind and linked through the same key, but to another owner: the answer must
        // depend on whose member it is.
        Ref<ManagedObject> outsider = insert(c.memberEntity);
        ASSERT_TRUE(stranger->addObject(key, outsider.get()));
        save();
        // The same questions are put twice, first to the relationship built by the calls above and
        // then to one that was read from the file.
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass ? "read from the store" : "made here");
            if (pass) {
                reopen();
                owner = byName("Owner", qPrintable(ownerName));
                ASSERT_TRUE(owner);
            }
            // A copy of the list as it stood at the start of the pass; the changes below are
            // compared with it.
            const Objects members = owner->objects(key);
            ASSERT_EQ(members.size(), std::size_t(c.size));
            for (ManagedObject *member : members)
                EXPECT_TRUE(owner->containsObject(key, member));
            ManagedObject *other = context->objectsOfEntity(storetest::model().entityNamed(QStringLiteral("Owner")))[0];
            EXPECT_FALSE(owner->containsObject(key, other)) << "an owner is of the wrong kind";
            EXPECT_FALSE(owner->containsObject(key, nullptr));
            // Goes through the objects listed for the member's entity, which include the outsider
            // and what earlier cases left behind, and expects a no for each one that is not on the
            // list.
            for (ManagedObject *candidate : context->objectsOfEntity(members[0]->entity())) {
                if (std::find(members.begin(), members.end(), candidate) == members.end()) {
                    EXPECT_FALSE(owner->containsObject(key, candidate));
                }
            }
            // Again: nothing changes, and the member keeps its place.
            ASSERT_TRUE(owner->addObject(key, members[1]));
            EXPECT_EQ(owner->objects(key), members);
            // The last member is chosen on purpose: a member that returns joins at the end, which
            // for this one is its old place, so the list must equal the copy again.
            ManagedObject *leaving = members[std::size_t(c.size - 1)];
            ASSERT_TRUE(owner->removeObject(key, leaving));
            EXPECT_FALSE(owner->containsObject(key, leaving));
            ASSERT_TRUE(owner->addObject(key, leaving));
            EXPECT_TRUE(owner->containsObject(key, leaving));
            EXPECT_EQ(owner->objects(key), members);
            // Writes the removal and return, which cancel out, so the second pass reads the same
            // members.
            save();
        }
    }
}
