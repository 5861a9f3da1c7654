#include "foundation/RVMemoryPool.h"
#include "foundation/RVQueue.h"
#include "foundation/RVThreadPool.h"

#include "EventLoopHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>

using namespace std::chrono_literals;

TEST(RVMemoryPool, HandsOutAChunkThenMakesAnotherAndReusesFreedBlocksFirst)
{
    RVMemoryPool pool(24, 32);
    std::set<void *> blocks;
    for (int i = 0; i < 32; ++i)
        blocks.insert(pool.allocateMemory());
    EXPECT_EQ(blocks.size(), 32u);
    EXPECT_EQ(pool.numberOfChunks(), 1u);
    void *thirtyThird = pool.allocateMemory();
    EXPECT_EQ(pool.numberOfChunks(), 2u);
    EXPECT_EQ(blocks.count(thirtyThird), 0u);
    EXPECT_EQ(pool.numberOfAllocatedObjects(), 33u);

    void *freed = *std::next(blocks.begin(), 5);
    pool.freeMemory(freed);
    EXPECT_EQ(pool.numberOfAllocatedObjects(), 32u);
    EXPECT_EQ(pool.allocateMemory(), freed);

    // Blocks are aligned for any type and do not overlap.
    for (void *block : blocks) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t), 0u);
        std::memset(block, 0xab, 24);
    }
}

TEST(RVQueue, FirstInFirstOutEmptyAnswersNothingAndRefillsAfterEmptying)
{
    for (bool shared : {true, false}) {
        RVQueue<std::string> queue(shared);
        EXPECT_TRUE(queue.isEmpty());
        EXPECT_FALSE(queue.dequeueObject());
        EXPECT_EQ(queue.count(), 0);
        EXPECT_EQ(queue.peekObject(), nullptr);
        for (int i = 0; i < 40; ++i) // more than one chunk of nodes
            queue.enqueueObject(std::to_string(i));
        EXPECT_EQ(queue.count(), 40);
        EXPECT_EQ(*queue.peekObject(), "0");
        for (int i = 0; i < 40; ++i)
            EXPECT_EQ(queue.dequeueObject(), std::to_string(i));
        EXPECT_FALSE(queue.dequeueObject());
        EXPECT_EQ(queue.count(), 0);
        queue.enqueueObject("again"); // the tail went back to the head
        EXPECT_EQ(queue.dequeueObject(), "again");
        queue.enqueueObject("left over");
        queue.enqueueObject("for the destructor");
    }
    auto owned = std::make_shared<int>(1);
    {
        auto queue = RVQueue<std::shared_ptr<int>>::queue();
        queue->enqueueObject(owned);
        queue->enqueueObject(owned);
        EXPECT_EQ(owned.use_count(), 3);
        queue->removeAllObjects();
        EXPECT_EQ(owned.use_count(), 1);
        queue->enqueueObject(owned);
    }
    EXPECT_EQ(owned.use_count(), 1); // released with the queue
}

TEST(RVQueue, QueuesOnTheSharedPoolMayLiveOnDifferentThreads)
{
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&wrong] {
            RVQueue<int> queue;
            for (int round = 0; round < 200; ++round) {
                for (int i = 0; i < 50; ++i)
                    queue.enqueueObject(i);
                for (int i = 0; i < 50; ++i)
                    wrong += queue.dequeueObject() == i ? 0 : 1;
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
}

namespace {

struct Counter
{
    std::atomic<int> sum{0};
    void add(int n) { sum += n; }
};

} // namespace

TEST(RVThreadPool, RunsJobsOnItsThreadsAndNotAfterStopping)
{
    auto counter = std::make_shared<Counter>();
    {
        RVThreadPool pool; // two threads
        EXPECT_EQ(pool.numberOfThreads(), 2);
        for (int i = 1; i <= 100; ++i)
            pool.performSelector(&Counter::add, counter, i);
        EXPECT_TRUE(rvtest::waitUntil([&] { return counter->sum.load() >= 5050; }));
        EXPECT_EQ(counter->sum, 5050);
    }

    RVThreadPool pool(1);
    // The block holds the pool's thread until the test releases it, or until the test ends early (a
    // promise let go unkept readies its future): it never waits on the clock nor forever.
    std::promise<void> release;
    std::atomic<bool> blocking{false};
    pool.perform([&blocking, released = release.get_future().share()] {
        blocking = true;
        released.wait();
    });
    ASSERT_TRUE(rvtest::waitUntil([&] { return blocking.load(); }));
    std::atomic<bool> ranAfterStop{false};
    pool.perform([&] { ranAfterStop = true; }); // queued before the stop, never taken
    pool.stopThreads();
    release.set_value();
    // A negative check: in this time the stopped pool must not take the queued block.
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(ranAfterStop);
}
