// The state of the model belongs to the main thread: its entry points stop the program when another
// thread calls them, while an object that nobody observes may be filled anywhere.

#include "StoreTestModel.h"

#include "kit/Assert.h"
#include "kit/KeyValueObserving.h"
#include "kit/ManagedObjectContext.h"
#include "kit/UndoManager.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using kit::ManagedObject;
using kit::ManagedObjectContext;
using kit::Ref;
using kit::Value;

namespace {

// Joins before it returns, so the work may capture the caller's locals by reference, and what it
// wrote can be read right after the call.
void onAnotherThread(const std::function<void()> &work)
{
    std::thread thread(work);
    thread.join();
}

class MainThreadAssert : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The threadsafe style starts the test binary afresh for each death check instead of
        // carrying on from a bare fork, so SetUp runs again in the child, with a temporary store
        // of its own.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        context = kit::make<ManagedObjectContext>(storetest::model());
        kit::StoreError error;
        ASSERT_TRUE(context->open(dir.filePath(QStringLiteral("test.store")),
                                  ManagedObjectContext::OpenMode::CreateIfMissing, &error))
            << error.message.toStdString();
        context->undoManager()->setGroupsByEvent(false);
        owner = context->insertNewObject(u"Owner");
        ASSERT_TRUE(owner);
    }

    QTemporaryDir dir;
    Ref<ManagedObjectContext> context;
    Ref<ManagedObject> owner;
};

TEST_F(MainThreadAssert, TheModelsEntryPointsRefuseOtherThreads)
{
    EXPECT_TRUE(kit::isMainThread());
    // Starts as true, so the check below fails if the worker never wrote its answer.
    bool workerIsMain = true;
    onAnotherThread([&] { workerIsMain = kit::isMainThread(); });
    EXPECT_FALSE(workerIsMain);
    EXPECT_TRUE(kit::isMainThread()) << "the main thread's answer stays";

    // The calls are only stored here, capturing the fixture by reference; each one runs later,
    // inside a death check.
    const struct
    {
        const char *name;
        std::function<void()> call;
    } cases[] = {
        {"insert", [&] { context->insertNewObject(u"Owner"); }},
        {"delete", [&] { context->deleteObject(owner.get()); }},
        {"fetch", [&] { context->executeFetchRequest(kit::FetchRequest(QStringLiteral("Owner")), nullptr); }},
        {"process changes", [&] { context->processPendingChanges(); }},
        {"save", [&] { context->save(nullptr); }},
        {"set an attribute", [&] { owner->setValue(u"name", Value("worker")); }},
        {"set a primitive value", [&] { owner->setPrimitiveValue(u"name", Value("worker")); }},
        {"add to a relationship", [&] { owner->addObject(u"items", nullptr); }},
        {"open an undo group", [&] { context->undoManager()->beginUndoGrouping(); }},
        {"register an undo action", [&] { context->undoManager()->registerUndo(nullptr, [] {}); }},
        {"undo", [&] { context->undoManager()->undo(); }},
        {"observe", [&] { (void)owner->observe(u"name", kit::ObservingNew, [](const kit::Change &) {}); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The statement runs in a child process, so the parent's context and owner stay as they
        // were and one fixture serves all the cases. The child's error output must match the text,
        // so a crash of another sort, say over the null item or the null undo target, does not
        // pass.
        EXPECT_DEATH(onAnotherThread(c.call), "must run on the main thread");
    }

    // The change notices of an observed object are the observers' state: the main thread's too.
    kit::Observation observation = owner->observe(u"name", kit::ObservingNew, [](const kit::Change &) {});
    // The observation must still be in force here: the next test makes the same call on an object
    // without observers, and there it returns.
    EXPECT_DEATH(onAnotherThread([&] { owner->willChangeValueForKey(u"name"); }), "must run on the main thread");
    observation.invalidate();
}

TEST_F(MainThreadAssert, AnObjectThatNobodyObservesMayBeFilledOnAnotherThread)
{
    // A download's thread makes its values and hands them over, as the history sources do.
    struct Quote : kit::Object
    {
        QString className() const override { return QStringLiteral("Quote"); }
    };
    bool done = false;
    // The object is made, notified and let go on the worker. The flag is set last, so it shows
    // that both notices returned.
    onAnotherThread([&] {
        auto quote = kit::make<Quote>();
        quote->willChangeValueForKey(u"close");
        quote->didChangeValueForKey(u"close");
        done = true;
    });
    EXPECT_TRUE(done);
}

} // namespace
