#pragma once

// Operations and operation queues over QThreadPool.
//
// An Operation is one piece of background work. A queue runs its operations on threads of its own
// pool, at most maxConcurrentOperationCount at once, in the order they were added. Cancelling marks
// an operation; one that has not started is then never started, one that runs sees isCancelled()
// and is expected to stop early. An operation lives until its queue has run it (or dropped it).
//
// An exception thrown by main() is handed to RunLoop's exception handler; it never reaches the pool.

#include "RunLoop.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class QThreadPool;

namespace kit {

class OperationQueue;

class Operation : public std::enable_shared_from_this<Operation>
{
public:
    Operation();
    virtual ~Operation();
    Operation(const Operation &) = delete;
    Operation &operator=(const Operation &) = delete;

    // Marks the operation cancelled. Subclasses that wait on something (a connection) override it to
    // wake up, and call the base.
    virtual void cancel();
    bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }
    bool isExecuting() const;
    bool isFinished() const;
    // Blocks until the operation has finished (run or dropped). Never call it from the operation itself.
    void waitUntilFinished() const;

protected:
    // The work. Runs on a thread of the queue's pool; should look at isCancelled() now and then.
    virtual void main() = 0;

private:
    friend class OperationQueue;
    enum class State { Ready, Executing, Finished };
    void run();
    void finishWithoutRunning();

    std::atomic<bool> cancelled_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable finished_;
    State state_ = State::Ready;
};

// An operation that runs one closure.
class ClosureOperation : public Operation
{
public:
    explicit ClosureOperation(Closure closure);

protected:
    void main() override;

private:
    Closure closure_;
};

class OperationQueue
{
public:
    // Width -1: as many operations at once as the machine has cores.
    static constexpr int DefaultMaxConcurrentOperationCount = -1;

    explicit OperationQueue(int maxConcurrentOperationCount = DefaultMaxConcurrentOperationCount);
    // Cancels what has not started and waits for the running operations to end.
    ~OperationQueue();
    OperationQueue(const OperationQueue &) = delete;
    OperationQueue &operator=(const OperationQueue &) = delete;

    void setMaxConcurrentOperationCount(int count);
    int maxConcurrentOperationCount() const;

    void setName(const QString &name);
    QString name() const;

    // Adds an operation; an operation may belong to one queue once.
    void addOperation(std::shared_ptr<Operation> operation);
    // Wraps the closure in a ClosureOperation and adds it.
    std::shared_ptr<Operation> addOperation(Closure closure);

    // Cancels every operation of the queue: waiting ones are dropped, running ones see isCancelled().
    void cancelAllOperations();
    // Blocks until the queue has no operations left.
    void waitUntilAllOperationsAreFinished();

    // Operations waiting or running.
    int operationCount() const;
    std::vector<std::shared_ptr<Operation>> operations() const;

private:
    int effectiveWidth() const;
    void startWaitingLocked();
    void operationEnded(const std::shared_ptr<Operation> &operation);

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::deque<std::shared_ptr<Operation>> waiting_;
    std::vector<std::shared_ptr<Operation>> running_;
    int width_;
    QString name_;
    std::unique_ptr<QThreadPool> pool_;
};

} // namespace kit
