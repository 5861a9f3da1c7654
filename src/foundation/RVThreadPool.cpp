/*
 * Runs queued closures on a fixed set of threads. perform puts a job in the queue under the mutex
 * and wakes one worker; each worker loops in _threadEntryPoint, takes a job under the lock and
 * runs it without. Once the workers run, the queue, the stop flag and the waiting count are
 * touched only under that mutex.
 */
#include "RVThreadPool.h"

#include "kit/Assert.h"

#include "kit/RunLoop.h"

RVThreadPool::RVThreadPool() : RVThreadPool(2) { }

RVThreadPool::RVThreadPool(int numberOfThreads) : numberOfThreadsWaiting_(numberOfThreads)
{
    KIT_ASSERT(numberOfThreads > 0);
    threads_.reserve(static_cast<std::size_t>(numberOfThreads));
    for (int i = 0; i < numberOfThreads; ++i)
        threads_.emplace_back([this] { _threadEntryPoint(); });
}

RVThreadPool::~RVThreadPool()
{
    stopThreads();
    for (std::thread &thread : threads_)
        thread.join();
}

RVThreadPool &RVThreadPool::sharedInstance()
{
    static RVThreadPool *pool = new RVThreadPool; // its threads wait for work until the process ends
    return *pool;
}

void RVThreadPool::perform(RVBlock job)
{
    KIT_ASSERT(job != nullptr);
    {
        std::lock_guard lock(jobsWaitingConditionLock_);
        jobQueue_.enqueueObject(std::move(job));
    }
    jobsWaiting_.notify_one();
}

void RVThreadPool::stopThreads()
{
    {
        std::lock_guard lock(jobsWaitingConditionLock_);
        shouldExit_ = true;
    }
    jobsWaiting_.notify_all();
}

void RVThreadPool::_threadEntryPoint()
{
    for (;;) {
        std::optional<RVBlock> job;
        {
            std::unique_lock lock(jobsWaitingConditionLock_);
            // The condition is tested before sleeping and after each wake-up, so a job queued
            // while the workers were busy is not missed.
            jobsWaiting_.wait(lock, [this] { return shouldExit_ || !jobQueue_.isEmpty(); });
            if (shouldExit_)
                return; // jobs still queued are not run
            --numberOfThreadsWaiting_;
            job = jobQueue_.dequeueObject();
        }
        // The lock is released by now, so a long job holds up neither perform nor the other
        // workers.
        if (job)
            kit::RunLoop::invokeGuarded(*job);
        std::lock_guard lock(jobsWaitingConditionLock_);
        ++numberOfThreadsWaiting_;
    }
}
