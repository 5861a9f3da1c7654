#pragma once

// A fixed set of worker threads fed from one job queue. Each job is a method of a target with one
// argument (or any closure); workers take jobs in the order they were queued. stopThreads ends the
// workers: jobs still queued then are never run. Destroying the pool stops and joins its threads.

#include "RVBlockUtils.h"
#include "RVQueue.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class RVThreadPool
{
public:
    // Two threads.
    RVThreadPool();
    explicit RVThreadPool(int numberOfThreads);
    ~RVThreadPool();
    RVThreadPool(const RVThreadPool &) = delete;
    RVThreadPool &operator=(const RVThreadPool &) = delete;

    // The process-wide pool, made on first use.
    static RVThreadPool &sharedInstance();

    // Queues target->selector(object). The target handle (a kit::Ref, std::shared_ptr, ...) and the
    // object are kept until the job has run or was dropped.
    template <typename Method, typename Target, typename Object>
    void performSelector(Method selector, Target target, Object object)
    {
        perform([selector, target = std::move(target), object = std::move(object)] {
            std::invoke(selector, &*target, object);
        });
    }
    // Queues a closure.
    void perform(RVBlock job);

    void stopThreads();

    int numberOfThreads() const { return static_cast<int>(threads_.size()); }

private:
    void _threadEntryPoint();

    RVQueue<RVBlock> jobQueue_{false};
    std::mutex jobsWaitingConditionLock_;
    std::condition_variable jobsWaiting_; // "a job is waiting or the pool is stopping"
    int numberOfThreadsWaiting_;
    bool shouldExit_ = false;
    std::vector<std::thread> threads_;
};
