// Filling in objects without announcement: the typed primitive setters put the very value and mark
// that setPrimitiveValue puts (a save that writes only what changed writes the same columns), an
// object is an unseen insertion exactly while a public change of it would announce nothing and undo
// nothing on its own, and a link that no one hears of (the fast path of a to-one change) is undone
// and redone as any other.

#include "StoreTestModel.h"

#include "kit/KeyValueObserving.h"
#include "kit/ManagedObjectContext.h"
#include "kit/NotificationCenter.h"
#include "kit/UndoManager.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sqlite3.h>
#include <vector>

using kit::Date;
using kit::Decimal;
using kit::ManagedObject;
using kit::ManagedObjectContext;
using kit::Ref;
using kit::Value;

namespace {

class PrimitiveFillTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        path = dir.filePath(QStringLiteral("fill.store"));
        context = openContext();
        ASSERT_TRUE(context);
    }

    Ref<ManagedObjectContext> openContext()
    {
        auto c = kit::make<ManagedObjectContext>(storetest::model());
        kit::StoreError error;
        if (!c->open(path, ManagedObjectContext::OpenMode::CreateIfMissing, &error)) {
            ADD_FAILURE() << error.message.toStdString();
            return nullptr;
        }
        c->undoManager()->setGroupsByEvent(false);
        return c;
    }

    void save()
    {
        kit::StoreError error;
        ASSERT_TRUE(context->save(&error)) << error.message.toStdString();
    }

    // Another writer puts the same values in every owner's row behind the context's back: a column
    // the next save writes shows the context's value afterwards, any other keeps these.
    void overwriteBehindTheContext()
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "UPDATE \"Owner\" SET \"name\" = 'elsewhere', \"amount\" = '99', \"when\" = 5, "
                               "\"flag\" = 0, \"count\" = 99",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }

    const kit::EntityDescription *owner() const { return storetest::model().entityNamed(QStringLiteral("Owner")); }
    const kit::AttributeDescription *attribute(const char *name) const
    {
        return owner()->attribute(QString::fromLatin1(name));
    }

    QTemporaryDir dir;
    QString path;
    Ref<ManagedObjectContext> context;
};

// One put of a typed setter: the key and what setPrimitiveValue is given for it.
struct Put
{
    const char *key;
    Value value;
    std::function<bool(ManagedObject *, const kit::AttributeDescription *)> typed;
};

std::vector<Put> puts()
{
    const Decimal wide(QStringLiteral("12345678901234567890123456789012345678")); // does not pack
    const Date when = Date::fromTimeIntervalSinceReferenceDate(86400.25);
    return {
        {"name", Value(QStringLiteral("a")),
         [](ManagedObject *o, const kit::AttributeDescription *a) { return o->setPrimitiveString(a, "a"); }},
        {"name", Value(QStringLiteral("")),
         [](ManagedObject *o, const kit::AttributeDescription *a) { return o->setPrimitiveString(a, QString("")); }},
        {"name", Value(),
         [](ManagedObject *o, const kit::AttributeDescription *a) { return o->setPrimitiveString(a, QString()); }},
        {"amount", Value(Decimal(QStringLiteral("2.50"))),
         [](ManagedObject *o, const kit::AttributeDescription *a) {
             return o->setPrimitiveDecimal(a, Decimal(QStringLiteral("2.50")));
         }},
        // Equal to the value there (2.5): nothing changes, nothing is marked.
        {"amount", Value(Decimal(QStringLiteral("2.5"))),
         [](ManagedObject *o, const kit::AttributeDescription *a) {
             return o->setPrimitiveDecimal(a, Decimal(QStringLiteral("2.5")));
         }},
        {"amount", Value(wide),
         [wide](ManagedObject *o, const kit::AttributeDescription *a) { return o->setPrimitiveDecimal(a, wide); }},
        {"amount", Value(),
         [](ManagedObject *o, const kit::AttributeDescription *a) { return o->setPrimitiveDecimal(a, std::nullopt); }},
        {"when", Value(when),
         [when](ManagedObject *o, const kit::AttributeDescription *a) { return o->setPrimitiveDate(a, when); }},
        // The default (true) again, then another value.
        {"flag", Value(true),
         [](ManagedObject *o, const kit::AttributeDescription *a) { return o->setPrimitiveBool(a, true); }},
        {"flag", Value(false),
         [](ManagedObject *o, const kit::AttributeDescription *a) { return o->setPrimitiveBool(a, false); }},
        {"count", Value(7),
         [](ManagedObject *o, const kit::AttributeDescription *a) { return o->setPrimitiveInteger(a, 7); }},
        {"count", Value(-3),
         [](ManagedObject *o, const kit::AttributeDescription *a) { return o->setPrimitiveInteger(a, -3); }},
    };
}

} // namespace

TEST_F(PrimitiveFillTest, TypedPrimitiveSettersPutTheValueAndTheMarkOfSetPrimitiveValue)
{
    // Every put on a saved object, one at a time: each object is saved after its put with the
    // rows overwritten behind the context's back, so that what the save wrote shows which columns
    // the put marked.
    const std::vector<Put> all = puts();
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(testing::Message() << i << " " << all[i].key);
        // The state before the put: the puts before it, made the same way on both.
        Ref<ManagedObject> typed = context->insertNewObject(u"Owner");
        Ref<ManagedObject> byValue = context->insertNewObject(u"Owner");
        for (std::size_t j = 0; j < i; ++j) {
            ASSERT_TRUE(typed->setPrimitiveValue(attribute(all[j].key), all[j].value));
            ASSERT_TRUE(byValue->setPrimitiveValue(attribute(all[j].key), all[j].value));
        }
        save();
        overwriteBehindTheContext();

        EXPECT_TRUE(all[i].typed(typed.get(), attribute(all[i].key)));
        EXPECT_TRUE(byValue->setPrimitiveValue(attribute(all[i].key), all[i].value));
        for (const kit::AttributeDescription *a : owner()->attributes()) {
            const Value t = typed->value(a->name()), v = byValue->value(a->name());
            EXPECT_TRUE(t == v && t.kind() == v.kind()) << a->name().toStdString();
        }
        EXPECT_EQ(typed->isUpdated(), byValue->isUpdated());
        save();
        const std::int64_t typedKey = typed->primaryKey(), byValueKey = byValue->primaryKey();
        context->close();
        context = openContext();
        ManagedObject *typedRead = context->objectWithPrimaryKey(owner(), typedKey);
        ManagedObject *byValueRead = context->objectWithPrimaryKey(owner(), byValueKey);
        ASSERT_TRUE(typedRead && byValueRead);
        for (const kit::AttributeDescription *a : owner()->attributes()) {
            if (a->isTransient())
                continue;
            const Value t = typedRead->value(a->name()), v = byValueRead->value(a->name());
            EXPECT_TRUE(t == v && t.kind() == v.kind())
                << a->name().toStdString() << ": " << t.description().toStdString() << " against "
                << v.description().toStdString();
        }
    }
}

TEST_F(PrimitiveFillTest, AnObjectIsAnUnseenInsertionOnlyWhileAPublicChangeWouldTellNoOne)
{
    kit::UndoManager *undo = context->undoManager();
    kit::Observation watching;
    const struct
    {
        const char *name;
        std::function<Ref<ManagedObject>(ManagedObjectContext *)> make;
        bool unseen;
    } cases[] = {
        {"new in an open undo group",
         [&](ManagedObjectContext *c) {
             undo->beginUndoGrouping();
             return c->insertNewObject(u"Owner");
         },
         true},
        {"new with undo not recorded",
         [&](ManagedObjectContext *c) {
             undo->disableUndoRegistration();
             Ref<ManagedObject> o = c->insertNewObject(u"Owner");
             undo->enableUndoRegistration();
             undo->disableUndoRegistration();
             return o;
         },
         true},
        {"new, its group closed (a change would be undone alone)",
         [&](ManagedObjectContext *c) {
             undo->beginUndoGrouping();
             Ref<ManagedObject> o = c->insertNewObject(u"Owner");
             undo->endUndoGrouping();
             return o;
         },
         false},
        {"new and observed",
         [&](ManagedObjectContext *c) {
             undo->beginUndoGrouping();
             Ref<ManagedObject> o = c->insertNewObject(u"Owner");
             watching = o->observe(u"count", 0, [](const kit::Change &) {});
             return o;
         },
         false},
        {"new, the notification that named it posted",
         [&](ManagedObjectContext *c) {
             undo->beginUndoGrouping();
             Ref<ManagedObject> o = c->insertNewObject(u"Owner");
             c->processPendingChanges();
             return o;
         },
         false},
        {"new and deleted",
         [&](ManagedObjectContext *c) {
             undo->beginUndoGrouping();
             Ref<ManagedObject> o = c->insertNewObject(u"Owner");
             c->deleteObject(o.get());
             return o;
         },
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Ref<ManagedObject> object = c.make(context.get());
        EXPECT_EQ(object->isUnseenInsertion(), c.unseen);
        if (c.unseen) {
            // Unseen means exactly this: a public change keeps no undo action of its own, and the
            // next notification names the object as inserted only.
            const kit::Closure *last = undo->lastRegisteredAction(context.get());
            object->setValue(u"count", Value(42));
            EXPECT_EQ(undo->lastRegisteredAction(context.get()), last);
            bool named = false, updated = false;
            const auto id = kit::NotificationCenter::defaultCenter().addObserver(
                ManagedObjectContext::objectsDidChangeNotification, context.get(), [&](const kit::Notification &n) {
                    named = n.userInfoValue(Value(ManagedObjectContext::insertedObjectsKey))
                                .toSet()
                                .contains(Value(object));
                    updated =
                        n.userInfoValue(Value(ManagedObjectContext::updatedObjectsKey)).toSet().contains(Value(object));
                });
            context->processPendingChanges();
            kit::NotificationCenter::defaultCenter().removeObservation(id);
            EXPECT_TRUE(named);
            EXPECT_FALSE(updated);
            EXPECT_FALSE(object->isUnseenInsertion()) << "named once, it has been seen";
        }
        watching = kit::Observation();
        while (undo->groupingLevel() > 0)
            undo->endUndoGrouping();
        if (!undo->isUndoRegistrationEnabled())
            undo->enableUndoRegistration();
        context->processPendingChanges();
        undo->removeAllActions();
    }
}

TEST_F(PrimitiveFillTest, LinksOfANewObjectThatNoOneHearsAreUndoneAndRedoneInPlace)
{
    Ref<ManagedObject> owner = context->insertNewObject(u"Owner");
    Ref<ManagedObject> first = context->insertNewObject(u"Item");
    first->setValue(u"owner", Value(owner));
    Ref<ManagedObject> loose = context->insertNewObject(u"Item");
    save();
    kit::UndoManager *undo = context->undoManager();
    // Two new items and a saved one join the owner in one group, unheard (the saved one's link has
    // an undo record of its own); a third new one joins while its list is followed.
    undo->beginUndoGrouping();
    Ref<ManagedObject> a = context->insertNewObject(u"Item");
    a->setValue(u"label", Value("a"));
    a->setValue(u"owner", Value(owner));
    loose->setValue(u"owner", Value(owner));
    Ref<ManagedObject> b = context->insertNewObject(u"Item");
    b->setValue(u"owner", Value(owner));
    std::vector<kit::Change> changes;
    kit::Observation items =
        owner->observe(u"items", kit::ObservingNew, [&](const kit::Change &change) { changes.push_back(change); });
    Ref<ManagedObject> c = context->insertNewObject(u"Item");
    c->setValue(u"owner", Value(owner));
    undo->endUndoGrouping();
    ASSERT_EQ(changes.size(), 1u) << "the followed list hears of the member that joined it";
    const std::vector<ManagedObject *> after = {first.get(), a.get(), loose.get(), b.get(), c.get()};
    EXPECT_EQ(owner->objects(u"items"), after);

    undo->undo();
    EXPECT_EQ(owner->objects(u"items"), std::vector<ManagedObject *>{first.get()});
    for (const Ref<ManagedObject> &item : {a, b, c})
        EXPECT_TRUE(item->isDeleted() || !item->managedObjectContext());
    EXPECT_EQ(loose->object(u"owner"), nullptr);
    undo->redo();
    EXPECT_EQ(owner->objects(u"items"), after);
    EXPECT_EQ(a->value(u"label"), Value("a"));
    for (const Ref<ManagedObject> &item : {a, loose, b, c})
        EXPECT_EQ(item->object(u"owner"), owner.get());
}
