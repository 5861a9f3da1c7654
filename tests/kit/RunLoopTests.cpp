/*
 * Drives the run loop's queues from closures that append to a shared log, then compares the log
 * with the expected order. Work is requested first, checked not to have run inside the request
 * where that matters, and then let run by waiting in an event loop until a count is reached. Where
 * a closure must not run, the tests also run the loop until idle, or queue a later marker, so that
 * a stray one would show. The later tests add worker threads, which hand closures to the main
 * thread or own a loop themselves.
 */
#include "kit/RunLoop.h"

#include "EventLoopHelpers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using kit::RunLoop;
using kit::RunLoopMode;

namespace {

// Collects exceptions handed to the run loop's handler for the life of a test.
class RunLoopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The handler receives an exception_ptr, which can only be inspected by rethrowing it. Its
        // text is kept so that tests can compare plain strings.
        RunLoop::setExceptionHandler([this](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception &x) {
                exceptions.push_back(x.what());
            }
        });
    }
    // The handler captures the fixture, so it must be removed before the fixture is destroyed.
    void TearDown() override { RunLoop::setExceptionHandler(nullptr); }

    std::vector<std::string> exceptions;
    // Closures append here without a lock, so work that logs has to run on the main thread or
    // while that thread is not using the log.
    std::vector<std::string> log;
};

} // namespace

// Lower order numbers run first, negative ones included, and equal numbers keep the order of their
// requests: -3, then 0a before 0b, then 5 and 10.
TEST_F(RunLoopTest, NextPassRunsByOrderThenRequestOrderAndNeverAtOnce)
{
    RunLoop &loop = RunLoop::current();
    loop.performNextPass([&] { log.push_back("10"); }, 10);
    loop.performNextPass([&] { log.push_back("0a"); }, 0);
    loop.performNextPass([&] { log.push_back("5"); }, 5);
    loop.performNextPass([&] { log.push_back("0b"); }, 0);
    loop.performNextPass([&] { log.push_back("-3"); }, -3);
    EXPECT_TRUE(log.empty());
    ASSERT_TRUE(rvtest::waitUntil([&] { return log.size() == 5; }));
    EXPECT_EQ(log, (std::vector<std::string>{"-3", "0a", "0b", "5", "10"}));
}

TEST_F(RunLoopTest, WorkQueuedWhileAPassDrainsRunsAtTheFollowingPass)
{
    RunLoop &loop = RunLoop::current();
    loop.performNextPass(
        [&] {
            log.push_back("first");
            // Order -100 would put this ahead of "second" (50) if it joined the pass being
            // drained. Its place at the end of the log shows that it waits for the next one.
            loop.performNextPass([&] { log.push_back("queued during the pass"); }, -100);
        },
        0);
    loop.performNextPass([&] { log.push_back("second"); }, 50);
    ASSERT_TRUE(rvtest::waitUntil([&] { return log.size() == 3; }));
    EXPECT_EQ(log, (std::vector<std::string>{"first", "second", "queued during the pass"}));
}

// What comes in during a pass (here an event posted behind the work it queues, as the window
// system's events are read after the posted ones) is handled before work queued for after the
// window's turn, and after work queued for the next pass; cancelling reaches it at either stage.
TEST_F(RunLoopTest, WorkAfterTheWindowsTurnRunsAfterWhatCameDuringThePass)
{
    RunLoop &loop = RunLoop::current();
    struct Input final : QObject
    {
        std::vector<std::string> *log;
        bool event(QEvent *e) override
        {
            // Only the posted User event counts as input; others keep QObject's handling.
            if (e->type() != QEvent::User)
                return QObject::event(e);
            log->push_back("input");
            return true;
        }
    } input;
    input.log = &log;
    // Only the address matters: it is the key under which work is queued, counted and cancelled.
    int cancelledTarget = 0;
    loop.performNextPass([&] {
        log.push_back("long pass");
        loop.performAfterWindowTurn([&] { log.push_back("after the turn"); });
        loop.performAfterWindowTurn([&] { log.push_back("cancelled at once"); }, 0, RunLoopMode::Default,
                                    &cancelledTarget);
        loop.performNextPass([&] { log.push_back("next pass"); });
        QCoreApplication::postEvent(&input, new QEvent(QEvent::User));
    });
    // Order 100 places this after the order 0 closure of the same pass, so the work to cancel has
    // already been queued when it runs.
    loop.performNextPass([&] { loop.cancelPerforms(&cancelledTarget); }, 100);
    ASSERT_TRUE(rvtest::waitUntil([&] { return log.size() == 4; }));
    EXPECT_EQ(log, (std::vector<std::string>{"long pass", "next pass", "input", "after the turn"}));

    // Cancelled once it waits for its second pass.
    log.clear();
    loop.performAfterWindowTurn([&] { log.push_back("cancelled later"); }, 0, RunLoopMode::Default, &cancelledTarget);
    // The outer closure runs late in the first pass and queues the cancel for the second. There,
    // order -100 puts it ahead of the order 0 work.
    loop.performNextPass([&] { loop.performNextPass([&] { loop.cancelPerforms(&cancelledTarget); }, -100); }, 100);
    // Three nested requests put "done" in the third pass, after the cancel in the second. The wait
    // ends at the first log entry, so a closure that escaped the cancel and ran earlier would fail
    // the comparison.
    loop.performNextPass([&] { loop.performNextPass([&] { loop.performNextPass([&] { log.push_back("done"); }); }); });
    ASSERT_TRUE(rvtest::waitUntil([&] { return !log.empty(); }));
    EXPECT_EQ(log, std::vector<std::string>{"done"});
    EXPECT_EQ(loop.pendingPerformCount(&cancelledTarget), 0);
}

TEST_F(RunLoopTest, DelayZeroRunsAtTheNextPassAndDelaysKeepTheirOrder)
{
    RunLoop &loop = RunLoop::current();
    QElapsedTimer clock;
    clock.start();
    qint64 at60 = -1;
    // Delays are in seconds, so 0.06 is 60 ms. The longest delay is requested first, so the
    // expected order cannot come from the order of the requests.
    loop.performAfterDelay(0.06, [&] {
        log.push_back("60ms");
        at60 = clock.elapsed();
    });
    loop.performAfterDelay(0.02, [&] { log.push_back("20ms"); });
    loop.performAfterDelay(0, [&] { log.push_back("0"); });
    // A negative delay counts as zero: it runs after the zero delay requested before it and ahead
    // of the 20 ms one.
    loop.performAfterDelay(-1, [&] { log.push_back("negative"); });
    EXPECT_TRUE(log.empty());
    ASSERT_TRUE(rvtest::waitUntil([&] { return log.size() == 4; }));
    EXPECT_EQ(log, (std::vector<std::string>{"0", "negative", "20ms", "60ms"}));
    // Only the lower bound is checked, because a timer may fire late on a busy machine but must
    // not fire early.
    EXPECT_GE(at60, 60);
}

// One target has work in the pass, delay and idle queues, and its delayed work uses the Common
// mode, so a single cancel has to reach across queues and modes. The second target's work must
// survive it.
TEST_F(RunLoopTest, CancelWithdrawsEveryKindOfPerformOfTheTargetOnly)
{
    RunLoop &loop = RunLoop::current();
    int feed = 0, other = 0;
    loop.performNextPass([&] { log.push_back("feed pass"); }, 0, RunLoopMode::Default, &feed);
    loop.performAfterDelay(
        0.01, [&] { log.push_back("feed delayed"); }, RunLoopMode::Common, &feed);
    loop.performWhenIdle([&] { log.push_back("feed idle"); }, RunLoopMode::Default, &feed);
    loop.performNextPass([&] { log.push_back("other pass"); }, 0, RunLoopMode::Default, &other);
    loop.performAfterDelay(
        0.01, [&] { log.push_back("other delayed"); }, RunLoopMode::Default, &other);
    EXPECT_EQ(loop.pendingPerformCount(&feed), 3);
    loop.cancelPerforms(&feed);
    loop.cancelPerforms(nullptr); // withdraws nothing
    EXPECT_EQ(loop.pendingPerformCount(&feed), 0);
    ASSERT_TRUE(rvtest::waitUntil([&] { return log.size() >= 2; }));
    // The wait ends with the two surviving entries; running on until idle gives withdrawn work the
    // chance to appear if it was still queued.
    rvtest::runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"other pass", "other delayed"}));
}

TEST_F(RunLoopTest, CancelReachesLaterWorkOfThePassThatIsRunning)
{
    RunLoop &loop = RunLoop::current();
    int target = 0;
    loop.performNextPass(
        [&] {
            log.push_back("canceller");
            loop.cancelPerforms(&target);
        },
        0);
    // Order 1 lies between the canceller (0) and the survivor (2), so this closure is already due
    // in the running pass when it is cancelled. The loop must therefore heed a cancel between two
    // closures of one pass.
    loop.performNextPass([&] { log.push_back("cancelled"); }, 1, RunLoopMode::Default, &target);
    loop.performNextPass([&] { log.push_back("survivor"); }, 2);
    ASSERT_TRUE(rvtest::waitUntil([&] { return log.size() >= 2; }));
    rvtest::runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"canceller", "survivor"}));
}

TEST_F(RunLoopTest, TwoWhenIdleClosuresEachRunOnce)
{
    RunLoop &loop = RunLoop::current();
    int a = 0, b = 0;
    loop.performWhenIdle([&] { ++a; });
    loop.performWhenIdle([&] { ++b; });
    EXPECT_EQ(a + b, 0);
    ASSERT_TRUE(rvtest::waitUntil([&] { return a == 1 && b == 1; }));
    // Further idle turns must not run either closure again.
    rvtest::runUntilIdle();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
}

TEST_F(RunLoopTest, ModalHoldKeepsDefaultModeWorkUntilTheModalLoopEnds)
{
    RunLoop &loop = RunLoop::current();
    {
        // The loop is modal for as long as this object lives; the closing brace ends the hold and
        // lets the Default mode work through.
        RunLoop::ModalScope modal;
        EXPECT_TRUE(loop.isModal());
        loop.performNextPass([&] { log.push_back("default pass"); }, 0);
        loop.performAfterDelay(0, [&] { log.push_back("default delayed"); });
        loop.performWhenIdle([&] { log.push_back("default idle"); });
        loop.performNextPass([&] { log.push_back("common pass"); }, 0, RunLoopMode::Common);
        loop.performAfterDelay(
            0, [&] { log.push_back("common delayed"); }, RunLoopMode::Common);
        // No mode is given here, yet closures handed over by thread run during the modal hold, as
        // Common work does.
        RunLoop::runOnThread(QThread::currentThread(), false, [&] { log.push_back("cross-thread"); });
        ASSERT_TRUE(rvtest::waitUntil([&] { return log.size() >= 3; }));
        rvtest::runUntilIdle();
        // Sorted because the test fixes which closures ran, not the order between the different
        // queues.
        std::sort(log.begin(), log.end());
        EXPECT_EQ(log, (std::vector<std::string>{"common delayed", "common pass", "cross-thread"}));
        // Emptied so that the check after the modal scope sees only the work that was held back.
        log.clear();
    }
    EXPECT_FALSE(loop.isModal());
    ASSERT_TRUE(rvtest::waitUntil([&] { return log.size() == 3; }));
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (std::vector<std::string>{"default delayed", "default idle", "default pass"}));
}

// One closure throws in each of the pass, delay and idle queues. The exceptions must reach the
// handler, and work queued behind a throwing closure must still run.
TEST_F(RunLoopTest, AThrowingClosureLeavesTheQueuesWorking)
{
    RunLoop &loop = RunLoop::current();
    loop.performNextPass([&] { log.push_back("before"); }, 0);
    loop.performNextPass([&]() { throw std::runtime_error("pass failure"); }, 1);
    loop.performNextPass([&] { log.push_back("after"); }, 2);
    loop.performAfterDelay(0, []() { throw std::runtime_error("delayed failure"); });
    loop.performAfterDelay(0.005, [&] { log.push_back("delayed after"); });
    loop.performWhenIdle([]() { throw std::runtime_error("idle failure"); });
    ASSERT_TRUE(rvtest::waitUntil([&] { return log.size() == 3 && exceptions.size() == 3; }));
    EXPECT_EQ(log, (std::vector<std::string>{"before", "after", "delayed after"}));
    std::sort(exceptions.begin(), exceptions.end());
    EXPECT_EQ(exceptions, (std::vector<std::string>{"delayed failure", "idle failure", "pass failure"}));

    // The loop keeps serving later work.
    loop.performNextPass([&] { log.push_back("later"); });
    ASSERT_TRUE(rvtest::waitUntil([&] { return log.size() == 4; }));
}

TEST_F(RunLoopTest, RunOnOwnThreadWithWaitRunsAtOnceWithoutWaitAtTheNextPass)
{
    QThread *self = QThread::currentThread();
    // Waiting on its own queue would block the thread that has to empty it, so a waiting call on
    // the current thread runs the closure before it returns.
    RunLoop::runOnThread(self, true, [&] { log.push_back("waited"); });
    EXPECT_EQ(log, (std::vector<std::string>{"waited"}));
    RunLoop::runOnThread(self, false, [&] { log.push_back("queued"); });
    EXPECT_EQ(log.size(), 1u);
    ASSERT_TRUE(rvtest::waitUntil([&] { return log.size() == 2; }));
}

TEST_F(RunLoopTest, RunOnAnotherThreadWaitsRunsThereAndBringsExceptionsBack)
{
    QThread worker;
    worker.start();
    QThread *ranOn = nullptr;
    // The call returns only after the closure has run, so the plain pointer can be read right
    // away.
    RunLoop::runOnThread(&worker, true, [&] { ranOn = QThread::currentThread(); });
    EXPECT_EQ(ranOn, &worker);

    // With a waiting caller, the exception is thrown again from the call itself.
    EXPECT_THROW(RunLoop::runOnThread(&worker, true, [] { throw std::runtime_error("over there"); }),
                 std::runtime_error);

    // Performs made on the worker's own loop run there.
    std::atomic<int> delayed{0};
    RunLoop::runOnThread(&worker, true, [&] {
        // Inside the closure, current() is the worker's loop. The result is 1 on the right thread
        // and 2 on a wrong one, while 0 means not yet run; it is atomic because the main thread
        // polls it.
        RunLoop::current().performAfterDelay(0.01, [&] { delayed = QThread::currentThread() == &worker ? 1 : 2; });
    });
    ASSERT_TRUE(rvtest::waitUntil([&] { return delayed != 0; }));
    EXPECT_EQ(delayed, 1);

    worker.quit();
    worker.wait();
    // A finished thread runs nothing; a waiting caller is not left hanging.
    bool ran = false;
    RunLoop::runOnThread(&worker, true, [&] { ran = true; });
    RunLoop::runOnThread(&worker, false, [&] { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_EQ(RunLoop::forThread(&worker), nullptr);
}

TEST_F(RunLoopTest, BackgroundThreadsHandResultsToTheMainThread)
{
    // Many threads hand values to the main thread without waiting, as downloads do.
    constexpr int Threads = 4, PerThread = 250;
    std::vector<int> received;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([t, &received] {
            for (int i = 0; i < PerThread; ++i) {
                // Each value is unique across the threads: thread 2 at step 3 sends 2 * 250 + 3 =
                // 503.
                auto value = std::make_shared<int>(t * PerThread + i);
                RunLoop::runOnMainThread(false, [value, &received] {
                    EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
                    // No lock is needed, since the closures that touch the vector run on the main
                    // thread.
                    received.push_back(*value);
                });
            }
            // And one hand-off that waits for the main thread.
            RunLoop::runOnMainThread(true, [&received] { received.push_back(-1); });
        });
    }
    // Expects 4 * 251 = 1004 entries. This must come before the joins: each thread ends by waiting
    // for the main thread, which would be stuck in join and never run the closure.
    ASSERT_TRUE(rvtest::waitUntil([&] { return received.size() == Threads * (PerThread + 1); }, 20000));
    for (auto &thread : threads)
        thread.join();
    std::sort(received.begin(), received.end());
    for (int i = 0; i < Threads; ++i)
        EXPECT_EQ(received[i], -1);
    // After sorting, the four -1 entries come first, so value i sits at index 4 + i. A lost or
    // repeated value would shift the rest.
    for (int i = 0; i < Threads * PerThread; ++i)
        EXPECT_EQ(received[Threads + i], i);
}

TEST_F(RunLoopTest, AThreadsLoopGoesWithTheThread)
{
    for (int round = 0; round < 3; ++round) {
        QThread worker;
        worker.start();
        RunLoop *loop = nullptr;
        auto held = std::make_shared<int>(7);
        RunLoop::runOnThread(&worker, true, [&] {
            loop = &RunLoop::current();
            // Pending work still held when the thread ends is released with the loop.
            RunLoop::current().performAfterDelay(1000, [held] {});
        });
        EXPECT_NE(loop, nullptr);
        // One reference is the local one and the other belongs to the pending closure, whose 1000
        // second delay does not run out during the test.
        EXPECT_EQ(held.use_count(), 2);
        worker.quit();
        worker.wait();
        // Back to one reference: the closure was destroyed with the worker's loop by the time
        // wait() returned.
        EXPECT_EQ(held.use_count(), 1);
    }
}

TEST_F(RunLoopTest, PostedClosuresAreLetGoWithoutRunningAndWhatTheirEndPostsGoesToo)
{
    // What a result handed to the main thread holds (a document, say) may post more work as it
    // ends; letting go of the posted closures must reach that work as well, and release a
    // thread that waits on one.
    struct Holder
    {
        explicit Holder(std::vector<std::string> *log) : log(log) { }
        Holder(const Holder &) = delete;
        std::vector<std::string> *log;
        // Logs which thread it ends on, then posts new work from inside the destructor, so the
        // queue grows while it is being dropped.
        ~Holder()
        {
            log->push_back(
                "holder ended on the main thread: " +
                std::string(QThread::currentThread() == QCoreApplication::instance()->thread() ? "yes" : "no"));
            auto last = std::make_shared<int>(1);
            RunLoop::runOnMainThread(false, [this, last] { log->push_back("posted by the end ran"); });
        }
    };
    std::atomic<bool> waiterReturned = false;
    std::thread worker([&] {
        auto holder = std::make_shared<Holder>(&log);
        RunLoop::runOnMainThread(false, [holder, this] { log.push_back("result ran"); });
        // Leaves the posted closure as the only owner, so the holder ends where that closure is
        // dropped and not on this thread.
        holder.reset();
        // Blocks until the main thread runs or drops the closure; the flag below is set only once
        // this call returns.
        RunLoop::runOnMainThread(true, [this] { log.push_back("waited-for ran"); });
        waiterReturned = true;
    });
    // Waited for without running the main thread's events: the worker has posted both.
    while (RunLoop::main().postedClosureCount() < 2)
        std::this_thread::yield();
    // Dropping the first closure ends the holder, which posts a third one. That one must go too,
    // and the worker must be released, or the join below would never return.
    RunLoop::main().dropPostedClosures();
    worker.join();
    EXPECT_TRUE(waiterReturned);
    EXPECT_EQ(RunLoop::main().postedClosureCount(), 0);
    // Anything still posted would run here and add to the log.
    rvtest::runUntilIdle();
    EXPECT_EQ(log, std::vector<std::string>{"holder ended on the main thread: yes"});
}
