#include "kit/OperationQueue.h"

#include "EventLoopHelpers.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using kit::Operation;
using kit::OperationQueue;

namespace {

// Counts how many operations run at the same time.
struct Concurrency
{
    std::atomic<int> now{0};
    std::atomic<int> peak{0};
    void enter()
    {
        const int n = ++now;
        int seen = peak.load();
        while (n > seen && !peak.compare_exchange_weak(seen, n)) { }
        {
            const std::lock_guard<std::mutex> lock(mutex);
        }
        raised.notify_all();
    }
    void leave() { --now; }
    // Waits until `count` operations have run at once; false when they did not within a second.
    bool waitForPeak(int count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return raised.wait_for(lock, 1s, [&] { return peak.load() >= count; });
    }
    std::mutex mutex;
    std::condition_variable raised;
};

// Runs until cancelled, then records that it saw the cancellation. It waits for its cancel as an
// operation that waits on something does: cancel() wakes it.
class CancellableOperation : public Operation
{
public:
    std::atomic<bool> started{false};
    std::atomic<bool> sawCancel{false};

    void cancel() override
    {
        Operation::cancel();
        {
            const std::lock_guard<std::mutex> lock(mutex_);
        }
        woken_.notify_all();
    }

protected:
    void main() override
    {
        started = true;
        std::unique_lock<std::mutex> lock(mutex_);
        woken_.wait(lock, [this] { return isCancelled(); });
        sawCancel = true;
    }

private:
    std::mutex mutex_;
    std::condition_variable woken_;
};

} // namespace

TEST(OperationQueue, RunsNoMoreThanItsWidthAtOnceOffTheMainThread)
{
    for (int width : {1, 2, 3}) {
        OperationQueue queue(width);
        Concurrency concurrency;
        std::atomic<int> done{0};
        std::atomic<bool> onMain{false};
        for (int i = 0; i < 8; ++i) {
            queue.addOperation([&, width] {
                concurrency.enter();
                onMain = onMain || QThread::currentThread() == QCoreApplication::instance()->thread();
                // Stay until the queue has shown its full width (or long enough to be sure it won't),
                // then a fixed wait, the negative check: an operation beyond the width would start in
                // this time and raise the peak.
                concurrency.waitForPeak(width);
                std::this_thread::sleep_for(2ms);
                concurrency.leave();
                ++done;
            });
        }
        queue.waitUntilAllOperationsAreFinished();
        EXPECT_EQ(done, 8);
        EXPECT_EQ(concurrency.peak, width) << "width " << width;
        EXPECT_FALSE(onMain);
        EXPECT_EQ(queue.operationCount(), 0);
    }
}

TEST(OperationQueue, WidthOneRunsInTheOrderOfAdding)
{
    OperationQueue queue(1);
    std::mutex mutex;
    std::vector<int> order;
    for (int i = 0; i < 20; ++i) {
        queue.addOperation([&, i] {
            std::lock_guard lock(mutex);
            order.push_back(i);
        });
    }
    queue.waitUntilAllOperationsAreFinished();
    ASSERT_EQ(order.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(OperationQueue, CancelAllDropsWaitingOperationsAndTellsRunningOnes)
{
    OperationQueue queue(1);
    auto running = std::make_shared<CancellableOperation>();
    queue.addOperation(running);
    std::atomic<int> ranAfter{0};
    std::vector<std::shared_ptr<Operation>> waiting;
    for (int i = 0; i < 3; ++i)
        waiting.push_back(queue.addOperation([&] { ++ranAfter; }));
    ASSERT_TRUE(rvtest::waitUntil([&] { return running->started.load(); }));
    EXPECT_EQ(queue.operationCount(), 4);
    EXPECT_TRUE(running->isExecuting());

    queue.cancelAllOperations();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(running->sawCancel);
    EXPECT_TRUE(running->isFinished());
    EXPECT_EQ(ranAfter, 0);
    for (const auto &operation : waiting) {
        EXPECT_TRUE(operation->isCancelled());
        EXPECT_TRUE(operation->isFinished());
    }

    // The queue still works afterwards.
    queue.addOperation([&] { ++ranAfter; })->waitUntilFinished();
    EXPECT_EQ(ranAfter, 1);
}

TEST(OperationQueue, AThrowingOperationDoesNotStopTheQueue)
{
    std::atomic<int> reported{0};
    kit::RunLoop::setExceptionHandler([&](std::exception_ptr) { ++reported; });
    OperationQueue queue(1);
    std::atomic<int> ran{0};
    queue.addOperation([] { throw std::runtime_error("broken download"); });
    queue.addOperation([&] { ++ran; });
    queue.waitUntilAllOperationsAreFinished();
    kit::RunLoop::setExceptionHandler(nullptr);
    EXPECT_EQ(reported, 1);
    EXPECT_EQ(ran, 1);
}

TEST(OperationQueue, DestroyingTheQueueWaitsForRunningOperations)
{
    auto operation = std::make_shared<CancellableOperation>();
    {
        OperationQueue queue(2);
        queue.addOperation(operation);
        ASSERT_TRUE(rvtest::waitUntil([&] { return operation->started.load(); }));
    }
    EXPECT_TRUE(operation->sawCancel);
    EXPECT_TRUE(operation->isFinished());
}

TEST(OperationQueue, RaisingTheWidthStartsWaitingOperations)
{
    OperationQueue queue(1);
    auto first = std::make_shared<CancellableOperation>();
    auto second = std::make_shared<CancellableOperation>();
    queue.addOperation(first);
    queue.addOperation(second);
    ASSERT_TRUE(rvtest::waitUntil([&] { return first->started.load(); }));
    // A negative check: in this time the second operation must not start, the queue being full.
    std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(second->started);
    queue.setMaxConcurrentOperationCount(2);
    EXPECT_TRUE(rvtest::waitUntil([&] { return second->started.load(); }));
    queue.cancelAllOperations();
}
