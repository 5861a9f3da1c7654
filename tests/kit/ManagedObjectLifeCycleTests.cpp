/*
 * Checks kit::ManagedObjectContext against real store files in temporary directories: which hooks
 * an object hears and when, what validation does to a save, what undo leaves alone, and what is on
 * disk after closing or a kill. Owners made by the fixture write their hooks to one shared list,
 * which a test clears just before the step it watches and compares just after. Reopening the same
 * path shows what was truly stored. The last two tests work as a pair: one starts this same
 * executable to run the other as a writer, kills it in mid-work and reads the file it left.
 */
#include "StoreTestModel.h"

#include "kit/ManagedObjectContext.h"
#include "kit/UndoManager.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using kit::ManagedObject;
using kit::ManagedObjectContext;
using kit::Ref;
using kit::Value;

namespace {

// One list for the whole process, so the order of hooks across different owners can be compared.
// It outlives a test, which is why SetUp clears it.
QStringList &events()
{
    static QStringList list;
    return list;
}

// Owners that tell every hook, refuse a negative count and trim their names.
class RecordingOwner : public ManagedObject
{
    KIT_OBJECT(RecordingOwner)
public:
    void awakeFromInsert() override { log(QStringLiteral("insert")); }
    void awakeFromFetch() override
    {
        // The whole graph is in place, and changes here are no changes.
        log(QStringLiteral("fetch items=%1").arg(objects(u"items").size()));
        // Set through the ordinary setValue on purpose: after a reopen the test expects
        // hasChanges() and canUndo() to be false all the same, while the value itself can be read.
        setValue(u"scratch", Value("woken"));
        setValue(u"ratio", Value(0.5));
    }
    void willSave() override
    {
        log(QStringLiteral("willSave"));
        // The primitive setter is used while the save is already under way. The value still
        // reaches the file, and the next save without other changes stays silent, so setting it
        // here must not mark the owner as changed again.
        if (!isDeleted())
            setPrimitiveValue(u"data", Value(QByteArray("stored by willSave")));
    }
    void didSave() override { log(isDeleted() ? QStringLiteral("didSave deleted") : QStringLiteral("didSave")); }
    void didTurnIntoFault() override { log(QStringLiteral("fault")); }
    // The value comes in by reference and may be replaced: returning false refuses it, returning
    // true accepts whatever it holds by then. The error pointer may be null. An owner that never
    // got a count passes too, as the hook tests save such owners.
    bool validateValueForKey(Value &value, QStringView key, QString *error) override
    {
        if (key == u"count" && value.toInt64() < 0) {
            if (error)
                *error = QStringLiteral("count must not be negative");
            return false;
        }
        // Replaced just when trimming makes a difference: "  padded  " becomes "padded", while "a"
        // is left untouched.
        if (key == u"name" && value.isString() && value.toString() != value.toString().trimmed())
            value = Value(value.toString().trimmed());
        return true;
    }

private:
    // The name is read at the moment of the hook, so an owner without one logs a leading space, as
    // in " insert". Both arguments go into one arg() call, so a percent sign in a name cannot be
    // taken for the second placeholder.
    void log(const QString &what) { events() << QStringLiteral("%1 %2").arg(value(u"name").toString(), what); }
};

KIT_CLASS(RecordingOwner, ManagedObject) { }

// Every kind of item (special items have no class of their own).
class PlainItem : public ManagedObject
{
    KIT_OBJECT(PlainItem)
};

KIT_CLASS(PlainItem, ManagedObject) { }

class LifeCycleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ManagedObjectContext::registerClass<RecordingOwner>(QStringLiteral("Owner"));
        ManagedObjectContext::registerClass<PlainItem>(QStringLiteral("Item"));
        // Must come before the context is used, or hooks left over from an earlier test would show
        // up in this one's list.
        events().clear();
        path = dir.filePath(QStringLiteral("test.store"));
        context = open();
    }
    void TearDown() override
    {
        // The context goes first, while its classes are still registered. Registration is static
        // and would otherwise carry over into tests that don't use this fixture.
        context = nullptr;
        ManagedObjectContext::registerClass(QStringLiteral("Owner"), {});
        ManagedObjectContext::registerClass(QStringLiteral("Item"), {});
    }
    // Makes a new context on the same path: the first call creates the file, later ones read back
    // what was saved. Tests close the old context before calling it again. It uses EXPECT because
    // a gtest ASSERT returns without a value and so can't stand in a function that returns one.
    Ref<ManagedObjectContext> open()
    {
        auto c = kit::make<ManagedObjectContext>(storetest::model());
        kit::StoreError error;
        EXPECT_TRUE(c->open(path, ManagedObjectContext::OpenMode::CreateIfMissing, &error))
            << error.message.toStdString();
        // No event loop runs in these tests, so undo groups are not tied to its turns; a test that
        // needs one group opens and ends it itself.
        c->undoManager()->setGroupsByEvent(false);
        return c;
    }
    // A failed ASSERT leaves just this helper; the calling test is marked as failed but runs on.
    void save()
    {
        kit::StoreError error;
        ASSERT_TRUE(context->save(&error)) << error.message.toStdString();
    }
    QTemporaryDir dir;
    QString path;
    Ref<ManagedObjectContext> context;
};

} // namespace

TEST_F(LifeCycleTest, EntitiesGetTheirRegisteredClasses)
{
    EXPECT_TRUE(dynamic_cast<RecordingOwner *>(context->insertNewObject(u"Owner").get()));
    EXPECT_TRUE(dynamic_cast<PlainItem *>(context->insertNewObject(u"Item").get()));
    EXPECT_TRUE(dynamic_cast<PlainItem *>(context->insertNewObject(u"SpecialItem").get())) << "from its parent";
    // Neither registered nor derived from a registered entity, so it falls back to the base class.
    Ref<ManagedObject> tag = context->insertNewObject(u"Tag");
    EXPECT_EQ(tag->className(), QStringLiteral("ManagedObject"));
}

TEST_F(LifeCycleTest, HooksRunOncePerEventOfTheObjectsLife)
{
    Ref<ManagedObject> owner = context->insertNewObject(u"Owner");
    EXPECT_EQ(events(), QStringList{" insert"});
    owner->setValue(u"name", Value("a"));
    Ref<ManagedObject> other = context->insertNewObject(u"Owner");
    other->setValue(u"name", Value("b"));
    // No reference to the item is kept here; the context holds it until the save, and the reopened
    // owner counts it as items=1. Items log nothing, so the lists below name owners alone.
    context->insertNewObject(u"Item")->setObject(u"owner", owner.get());
    events().clear();
    save();
    // Both owners hear willSave before either hears didSave, in the order they were inserted.
    EXPECT_EQ(events(), (QStringList{"a willSave", "b willSave", "a didSave", "b didSave"}));

    // Nothing changed: nothing to hear.
    events().clear();
    save();
    EXPECT_TRUE(events().isEmpty());
    other->setValue(u"count", Value(3));
    save();
    EXPECT_EQ(events(), (QStringList{"b willSave", "b didSave"}));

    // Reading the store again wakes every object once, with its relationships in place; what the
    // hook sets is not a change.
    context->close();
    // The first two entries are b's willSave and didSave from the save above, which were not
    // cleared.
    EXPECT_EQ(events().mid(2), (QStringList{"a fault", "b fault"}));
    events().clear();
    context = open();
    EXPECT_EQ(events(), (QStringList{"a fetch items=1", "b fetch items=0"}));
    EXPECT_FALSE(context->hasChanges());
    EXPECT_FALSE(context->undoManager()->canUndo());
    ManagedObject *a = context->objectWithPrimaryKey(storetest::model().entityNamed(QStringLiteral("Owner")), 1);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->value(u"scratch"), Value("woken"));
    EXPECT_EQ(a->value(u"data"), Value(QByteArray("stored by willSave"))) << "willSave's primitive value was saved";

    // A deleted object hears its save, then leaves.
    events().clear();
    // The name can still be read in all three hooks, up to the fault. The pointer is a bare one
    // and must not be used after this save, when the object leaves the context.
    context->deleteObject(a);
    save();
    EXPECT_EQ(events(), (QStringList{"a willSave", "a didSave deleted", "a fault"}));
}

// Closing at exit tells every object as closing does, closes the file and writes nothing more, but
// lets no object go: they keep their values and links to the end of the process.
TEST_F(LifeCycleTest, ClosingForExitFaultsEveryObjectButFreesNone)
{
    Ref<ManagedObject> owner = context->insertNewObject(u"Owner");
    owner->setValue(u"name", Value("a"));
    Ref<ManagedObject> item = context->insertNewObject(u"Item");
    item->setObject(u"owner", owner.get());
    save();
    // Changing the name and putting it back leaves undo actions behind, while the owner still logs
    // itself as "a". The item's label stays unsaved, so the reopened file can show that closing
    // did not write it.
    owner->setValue(u"name", Value("not saved"));
    owner->setValue(u"name", Value("a"));
    item->setValue(u"label", Value("not saved"));
    kit::WeakRef<ManagedObject> weakOwner(owner.get());
    kit::WeakRef<ManagedObject> weakItem(item.get());
    // With the test's own references gone, whatever can still be locked later is being kept alive
    // by something else.
    owner = nullptr;
    item = nullptr;

    // A bare pointer that is read again after closeForExit(), which works because the old manager
    // is kept; the context hands out a new, empty one from then on.
    kit::UndoManager *undo = context->undoManager();
    ASSERT_TRUE(undo->canUndo());
    events().clear();
    context->closeForExit();
    EXPECT_EQ(events(), QStringList{"a fault"});
    EXPECT_TRUE(undo->canUndo()) << "the old undo manager is kept with its actions";
    ASSERT_TRUE(context->undoManager());
    EXPECT_NE(context->undoManager(), undo);
    EXPECT_FALSE(context->undoManager()->canUndo());
    EXPECT_FALSE(context->isOpen());
    EXPECT_EQ(context->registeredObjectCount(), 0u);
    EXPECT_FALSE(context->hasChanges());
    EXPECT_TRUE(context->objectsOfEntity(storetest::model().entityNamed(QStringLiteral("Owner"))).empty());
    context->close();
    context = nullptr;
    EXPECT_EQ(events(), QStringList{"a fault"}) << "a later close tells nobody again";

    Ref<ManagedObject> keptOwner = weakOwner.lock();
    Ref<ManagedObject> keptItem = weakItem.lock();
    ASSERT_TRUE(keptOwner && keptItem) << "the objects outlive their context";
    EXPECT_TRUE(keptOwner->isFault());
    EXPECT_EQ(keptOwner->managedObjectContext(), nullptr);
    EXPECT_EQ(keptOwner->value(u"name"), Value("a"));
    EXPECT_EQ(keptItem->object(u"owner"), keptOwner.get());
    QString error;
    EXPECT_FALSE(keptOwner->setValue(u"name", Value("b"), &error)) << "a fault takes no change";
    EXPECT_FALSE(error.isEmpty());

    // The file was let go, with the last save and nothing after it.
    context = open();
    const auto items = context->objectsOfEntity(storetest::model().entityNamed(QStringLiteral("Item")));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(items[0]->value(u"label").isNull());
    ASSERT_TRUE(items[0]->object(u"owner"));
    EXPECT_EQ(items[0]->object(u"owner")->value(u"name"), Value("a"));
    // Inserting and saving once more shows that the reopened file can be written, not just read.
    item = context->insertNewObject(u"Item");
    save();
}

TEST_F(LifeCycleTest, ValidationMayRefuseOrMendAValue)
{
    Ref<ManagedObject> owner = context->insertNewObject(u"Owner");
    owner->setValue(u"name", Value("  padded  "));
    owner->setValue(u"count", Value(-1));
    kit::StoreError error;
    // One refused value fails the whole save. The owner stays as it was, so mending the count is
    // enough for the next save to pass.
    EXPECT_FALSE(context->save(&error));
    EXPECT_EQ(error.code, kit::StoreError::Code::Validation);
    EXPECT_TRUE(error.message.contains(QLatin1String("count must not be negative"))) << error.message.toStdString();
    owner->setValue(u"count", Value(1));
    save();
    // The trimmed name is found in the live object as well as in the reopened file.
    EXPECT_EQ(owner->value(u"name"), Value("padded"));
    context->close();
    context = open();
    EXPECT_EQ(context->objectsOfEntity(storetest::model().entityNamed(QStringLiteral("Owner")))[0]->value(u"name"),
              Value("padded"));
}

TEST_F(LifeCycleTest, ChangesMadeWithUndoRegistrationOffStayWhenTheEditIsUndone)
{
    Ref<ManagedObject> owner = context->insertNewObject(u"Owner");
    save();
    kit::UndoManager *undo = context->undoManager();
    // Forgets the insertion, so that the edit below is the single thing to undo and canUndo() must
    // be false afterwards.
    undo->removeAllActions();
    // A quote-like update, out of the undo history...
    undo->disableUndoRegistration();
    owner->setValue(u"amount", Value(kit::Decimal(5)));
    undo->enableUndoRegistration();
    // ...then an edit of the user.
    undo->beginUndoGrouping();
    owner->setValue(u"name", Value("edited"));
    undo->endUndoGrouping();
    undo->undo();
    EXPECT_TRUE(owner->value(u"name").isNull());
    EXPECT_EQ(owner->value(u"amount"), Value(kit::Decimal(5)));
    EXPECT_FALSE(undo->canUndo());
}

// Run as a child process by the crash test: saves forever, one item and the matching count per save.
TEST(ContextCrashChild, DISABLED_Writer)
{
    const QString path = qEnvironmentVariable("RV_CONTEXT_CRASH_PATH");
    if (path.isEmpty())
        GTEST_SKIP() << "run by ContextCrash.AKilledWriterLosesAtMostTheSaveUnderWay";
    auto context = kit::make<ManagedObjectContext>(storetest::model());
    // The loop has no end of its own, so recorded undo actions would pile up without limit.
    context->setUndoManager(nullptr);
    kit::StoreError error;
    ASSERT_TRUE(context->open(path, ManagedObjectContext::OpenMode::ExistingOnly, &error))
        << error.message.toStdString();
    // Relies on the parent having saved one owner before it starts this process.
    ManagedObject *owner = context->objectsOfEntity(storetest::model().entityNamed(QStringLiteral("Owner")))[0];
    // Ends when the process is killed or a save fails. Each turn adds three items and raises the
    // count by one in the same save, so a whole file always has three times as many items as its
    // count: 4 saves, 12 items.
    for (;;) {
        for (int i = 0; i < 3; ++i) {
            Ref<ManagedObject> item = context->insertNewObject(u"Item");
            item->setValue(u"label", Value(QString(200, QLatin1Char('x'))));
            item->setObject(u"owner", owner);
        }
        owner->setValue(u"count", Value(owner->value(u"count").toInt64() + 1));
        ASSERT_TRUE(context->save(&error)) << error.message.toStdString();
        // Printed after the save has returned, so a reported count is a finished one. Stdout is a
        // pipe here and would be buffered; without the flush, finished saves would go unreported
        // when the process dies.
        std::printf("saved %lld\n", static_cast<long long>(owner->value(u"count").toInt64()));
        std::fflush(stdout);
    }
}

TEST(ContextCrash, AKilledWriterLosesAtMostTheSaveUnderWay)
{
    QTemporaryDir dir;
    // The inner scope lets this context go before a child opens the same file.
    const QString path = dir.filePath(QStringLiteral("crash.store"));
    {
        auto context = kit::make<ManagedObjectContext>(storetest::model());
        kit::StoreError error;
        ASSERT_TRUE(context->open(path, ManagedObjectContext::OpenMode::CreateIfMissing, &error));
        context->insertNewObject(u"Owner")->setValue(u"count", Value(0));
        ASSERT_TRUE(context->save(&error));
    }
    std::int64_t lastSeen = 0;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("RV_CONTEXT_CRASH_PATH"), path);
        environment.insert(QStringLiteral("RV_TEST_CHILD"), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_also_run_disabled_tests"),
                     QStringLiteral("--gtest_filter=ContextCrashChild.DISABLED_Writer")});
        ASSERT_TRUE(child.waitForStarted());
        QByteArray output;
        // Waits for one finished save, so every round is sure to move the count on. A silent child
        // ends the loop after 20 seconds without output.
        while (!output.contains("saved") && child.waitForReadyRead(20000))
            output += child.readAllStandardOutput();
        ASSERT_TRUE(output.contains("saved")) << child.readAllStandardError().toStdString();
        // Kill it at some moment of its saving: a fixed wait of a random length.
        QThread::msleep(QRandomGenerator::global()->bounded(5, 60));
        child.kill();
        // The child must be gone before the file is opened here, and what it wrote just before
        // dying is still in the pipe to be read.
        child.waitForFinished();
        output += child.readAllStandardOutput();
        std::int64_t reported = 0;
        // The last matching line wins: "saved 12" gives 12. Lines that gtest prints itself lack
        // the prefix and are passed over.
        for (const QByteArray &line : output.split('\n'))
            if (line.startsWith("saved "))
                reported = line.mid(6).toLongLong();

        auto context = kit::make<ManagedObjectContext>(storetest::model());
        kit::StoreError error;
        ASSERT_TRUE(context->open(path, ManagedObjectContext::OpenMode::ExistingOnly, &error))
            << error.message.toStdString();
        ManagedObject *owner = context->objectsOfEntity(storetest::model().entityNamed(QStringLiteral("Owner")))[0];
        const std::int64_t count = owner->value(u"count").toInt64();
        EXPECT_EQ(owner->objects(u"items").size(), std::size_t(count) * 3) << "each save is there whole or not at all";
        EXPECT_GE(count, reported) << "a save that finished survives the kill";
        // The kill may fall between a finished save and its line, so with 12 reported the file may
        // hold 13. It can't hold 14, as the child prints before it begins the next save.
        EXPECT_LE(count, reported + 1);
        EXPECT_GT(count, lastSeen);
        lastSeen = count;
    }
}
