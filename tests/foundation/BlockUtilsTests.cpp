/*
 * Checks when, on which thread and how often deferred work runs: closures, delayed messages,
 * messages to other threads and undo actions. Work for the main thread proceeds only while the
 * event loop spins, so the tests schedule first and then spin it through the rvtest helpers. Feed
 * and Widgetish are the two kinds of receiver, one a kit object and one a QObject, and record what
 * reaches them.
 */
#include "foundation/RVAfterDelayProxy.h"
#include "foundation/RVBlockOperation.h"
#include "foundation/RVBlockUtils.h"
#include "foundation/RVThreadProxy.h"
#include "foundation/UndoManagerExtensions.h"

#include "EventLoopHelpers.h"

#include "kit/NotificationCenter.h"
#include "kit/OperationQueue.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

QThread *mainThread() { return QCoreApplication::instance()->thread(); }

// A receiver of delayed messages that counts its deliveries.
class Feed : public kit::Object
{
public:
    std::vector<std::string> received;
    std::vector<qint64> at;
    // Started in the constructor, so the times in at are milliseconds since the Feed was made, not
    // since a message was sent.
    QElapsedTimer clock;
    // Shared by every test in the process; a test that compares it with a fixed number must reset
    // it first.
    static inline int alive = 0;

    Feed()
    {
        ++alive;
        clock.start();
    }
    ~Feed() override { --alive; }
    void update(const std::string &what, int n)
    {
        received.push_back(what + ":" + std::to_string(n));
        at.push_back(clock.elapsed());
    }
    int twice(int n) const { return 2 * n; }
};

class Widgetish : public QObject
{
public:
    int calls = 0;
    void refresh() { ++calls; }
};

} // namespace

TEST(ClosureRunners, RunAfterDelayZeroRunsAtTheNextPassNotAtOnce)
{
    bool ran = false;
    RVRunAfterDelay(0, [&] { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_TRUE(rvtest::waitUntil([&] { return ran; }));
}

TEST(ClosureRunners, RunOnRunLoopRequestsOfOnePassRunByOrder)
{
    // Requested as 10, 5 and none, so running in request order would give {10, 5, 0}. A closure
    // without an order sorts as 0.
    std::vector<int> order;
    RVRunOnRunLoop(10, [&] { order.push_back(10); });
    RVRunOnRunLoop(5, [&] { order.push_back(5); });
    RVRunOnRunLoop([&] { order.push_back(0); });
    ASSERT_TRUE(rvtest::waitUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{0, 5, 10}));
}

TEST(ClosureRunners, RunOnOwnThreadWithWaitRunsBeforeReturning)
{
    bool ran = false;
    // The waiting thread is also the one that must run the closure; queueing it here would block
    // forever.
    RVRunOnThread(QThread::currentThread(), true, [&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(ClosureRunners, TwoWhenIdleClosuresRunEachOnceAndAThrowingOneHarmsNoOther)
{
    std::vector<std::string> reported;
    kit::RunLoop::setExceptionHandler([&](std::exception_ptr) { reported.push_back("exception"); });
    int a = 0, b = 0;
    const int observersBefore = kit::NotificationCenter::defaultCenter().observationCount();
    RVRunWhenIdle([&] { ++a; });
    RVRunWhenIdle([] { throw std::runtime_error("idle work failed"); });
    RVRunWhenIdle([&] { ++b; });
    EXPECT_EQ(a + b, 0);
    ASSERT_TRUE(rvtest::waitUntil([&] { return a == 1 && b == 1; }));
    // The wait above ends as soon as both counters are 1; spinning on would show a closure that
    // runs a second time.
    rvtest::runUntilIdle();
    // The handler refers to the local vector, so it must be removed before the test returns.
    kit::RunLoop::setExceptionHandler(nullptr);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(reported.size(), 1u);
    // Every closure stopped observing after it ran.
    EXPECT_EQ(kit::NotificationCenter::defaultCenter().observationCount(), observersBefore);
}

TEST(ClosureRunners, BackgroundWorkHandsItsResultToTheMainThread)
{
    // Atomic because the background thread writes it; the two plain variables below are written
    // only on the main thread.
    std::atomic<QThread *> worker{nullptr};
    QThread *deliveredOn = nullptr;
    int result = 0;
    RVRunInBackground([&] {
        worker = QThread::currentThread();
        int computed = 6;
        computed *= 7;
        // The result is copied in, since without waiting the background closure and its local may
        // be gone when this runs.
        RVRunOnMainThread(false, [&, computed] {
            deliveredOn = QThread::currentThread();
            result = computed;
        });
    });
    ASSERT_TRUE(rvtest::waitUntil([&] { return result != 0; }));
    EXPECT_EQ(result, 42);
    EXPECT_EQ(deliveredOn, mainThread());
    EXPECT_NE(worker.load(), mainThread());
}

TEST(ClosureRunners, RunOnQueueWrapsTheClosureInABlockOperation)
{
    kit::OperationQueue queue(2);
    std::atomic<int> ran{0};
    for (int i = 0; i < 5; ++i)
        RVRunOnQueue(queue, [&] { ++ran; });
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(ran, 5);

    auto operation = std::make_shared<RVBlockOperation>([&] { ran += 10; });
    queue.addOperation(operation);
    operation->waitUntilFinished();
    EXPECT_EQ(ran, 15);
}

TEST(AfterDelayProxy, DeliversOnceAfterTheDelayWithTheSameArgumentsAfterTheProxyIsGone)
{
    auto feed = kit::make<Feed>();
    {
        auto proxy = afterDelay(feed.get(), 2.0);
        std::string what = "cycle";
        proxy.send(&Feed::update, what, 7);
        // The arguments are taken when sending, so the delivery still reads "cycle:7".
        what = "changed after sending";
    }
    // Withdrawing the target's own delayed performs does not withdraw the proxy's message.
    kit::RunLoop::current().cancelPerforms(feed.get());
    // A fixed wait: the test is of the delay itself, nothing has come before its time.
    rvtest::runEventLoop(1500);
    EXPECT_TRUE(feed->received.empty());
    ASSERT_TRUE(rvtest::waitUntil([&] { return !feed->received.empty(); }, 3000));
    rvtest::runUntilIdle();
    ASSERT_EQ(feed->received, (std::vector<std::string>{"cycle:7"}));
    // Allows the timer to fire 10 ms early on the 2000 ms delay.
    EXPECT_GE(feed->at[0], 1990);
    EXPECT_LT(feed->at[0], 2800);
}

TEST(AfterDelayProxy, HoldsKitObjectsAliveAndDropsMessagesForGoneQObjects)
{
    // A kit object is kept until the message is delivered, then let go.
    Feed::alive = 0;
    {
        auto feed = kit::make<Feed>();
        auto proxy = afterDelay(feed, 0.0);
        proxy.send(&Feed::update, std::string("a"), 1);
        proxy.send(&Feed::update, std::string("b"), 2); // each message on its own
        proxy.send(&Feed::twice, 3); // a result is dropped
    }
    // The local handle and the proxy are gone, so only the pending messages still hold the Feed.
    EXPECT_EQ(Feed::alive, 1);
    ASSERT_TRUE(rvtest::waitUntil([&] { return Feed::alive == 0; }));

    // A QObject is only guarded: destroyed before delivery, it gets nothing (and nothing crashes).
    auto *widget = new Widgetish;
    afterDelay(widget, 0.0).send(&Widgetish::refresh);
    delete widget;
    rvtest::runUntilIdle();

    Widgetish living;
    afterDelay(&living, 0.0).send(&Widgetish::refresh);
    ASSERT_TRUE(rvtest::waitUntil([&] { return living.calls == 1; }));

    // A weak handle does not keep its target alive.
    auto weakFeed = kit::make<Feed>();
    afterDelay(kit::WeakRef<Feed>(weakFeed), 0.0).send(&Feed::update, std::string("weak"), 1);
    weakFeed.reset();
    // The count drops at once, while the message is still pending; this relies on the zero reached
    // above.
    EXPECT_EQ(Feed::alive, 0);
    rvtest::runUntilIdle();
}

TEST(ThreadProxy, WaitingAnswersTheRealResultAndNotWaitingRunsOnTheThread)
{
    QThread worker;
    worker.start();
    auto feed = kit::make<Feed>();
    EXPECT_EQ(onThread(feed, &worker, true).send(&Feed::twice, 21), 42);
    EXPECT_EQ(onThread(feed, &worker).send(&Feed::twice, 21), 0); // no meaningful result without waiting

    std::atomic<bool> onMain{false};
    // A local class cannot use the test's local variables, so it gets the flag through a pointer.
    struct Probe : kit::Object
    {
        std::atomic<bool> *flag;
        void check() { *flag = QThread::currentThread() == QCoreApplication::instance()->thread(); }
    };
    auto probe = kit::make<Probe>();
    probe->flag = &onMain;
    // Sent from the worker, so that reaching the main thread is a real change of thread.
    RVRunOnThread(&worker, true, [probe] { onMainThread(probe).send(&Probe::check); });
    ASSERT_TRUE(rvtest::waitUntil([&] { return onMain.load(); }));
    // A QThread must have finished before its object is destroyed, so the loop is ended and
    // awaited.
    worker.quit();
    worker.wait();
}

TEST(UndoWithBlock, TheClosureIsTheUndoActionAndRegistersTheRedo)
{
    kit::UndoManager undo;
    // With grouping by event off, the test has to open and close the group itself.
    undo.setGroupsByEvent(false);
    int value = 1;
    // Each call registers its own inverse: set(2) stores 1, undo runs set(1), which stores 2 for
    // the redo. The actions hold set by reference, so it must outlive their use.
    std::function<void(int)> set = [&](int v) {
        const int old = value;
        value = v;
        registerUndoWithBlock(undo, [&set, old] { set(old); });
    };
    undo.beginUndoGrouping();
    set(2);
    undo.endUndoGrouping();
    undo.undo();
    EXPECT_EQ(value, 1);
    undo.redo();
    EXPECT_EQ(value, 2);
    undo.undo();
    EXPECT_EQ(value, 1);
}
