/*
 * Schedules background work onto a private thread pool and tracks each piece until it ends. An
 * added operation enters waiting_, moves to running_ once the width allows it, and leaves in
 * operationEnded(), which starts the next one. The queue's mutex_ guards both lists, the width and
 * the name, while each operation guards its own state with its own mutex. Where both are held, the
 * queue's comes first, so code holding an operation's mutex must not call into the queue.
 */
#include "OperationQueue.h"

#include "Assert.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace kit {

// --- Operation -----------------------------------------------------------------------------------

Operation::Operation() = default;
Operation::~Operation() = default;

void Operation::cancel() { cancelled_.store(true, std::memory_order_release); }

bool Operation::isExecuting() const
{
    std::lock_guard lock(mutex_);
    return state_ == State::Executing;
}

bool Operation::isFinished() const
{
    std::lock_guard lock(mutex_);
    return state_ == State::Finished;
}

void Operation::waitUntilFinished() const
{
    std::unique_lock lock(mutex_);
    // The condition is tested before sleeping too, so a call made after the end returns at once.
    finished_.wait(lock, [this] { return state_ == State::Finished; });
}

void Operation::run()
{
    {
        std::lock_guard lock(mutex_);
        state_ = State::Executing;
    }
    // main() runs with mutex_ free, so the state can be queried meanwhile. An operation cancelled
    // after it went to the pool skips main() but still becomes Finished, which releases its
    // waiters.
    if (!isCancelled())
        RunLoop::invokeGuarded([this] { main(); });
    {
        std::lock_guard lock(mutex_);
        state_ = State::Finished;
    }
    finished_.notify_all();
}

void Operation::finishWithoutRunning()
{
    {
        std::lock_guard lock(mutex_);
        state_ = State::Finished;
    }
    finished_.notify_all();
}

ClosureOperation::ClosureOperation(Closure closure) : closure_(std::move(closure)) { KIT_ASSERT(closure_ != nullptr); }

void ClosureOperation::main() { closure_(); }

// --- OperationQueue ------------------------------------------------------------------------------

OperationQueue::OperationQueue(int maxConcurrentOperationCount)
    : width_(maxConcurrentOperationCount), pool_(std::make_unique<QThreadPool>())
{
    KIT_ASSERT(width_ == DefaultMaxConcurrentOperationCount || width_ > 0);
    pool_->setMaxThreadCount(effectiveWidth());
}

OperationQueue::~OperationQueue()
{
    cancelAllOperations();
    waitUntilAllOperationsAreFinished();
    // Empty lists are not enough: the last operationEnded() may still be using mutex_ on a pool
    // thread, and must leave before the members are destroyed.
    pool_->waitForDone();
}

int OperationQueue::effectiveWidth() const { return width_ > 0 ? width_ : std::max(1, QThread::idealThreadCount()); }

void OperationQueue::setMaxConcurrentOperationCount(int count)
{
    KIT_ASSERT(count == DefaultMaxConcurrentOperationCount || count > 0);
    std::lock_guard lock(mutex_);
    width_ = count;
    // Narrowing from 4 to 2 with 4 running keeps 4 threads, so operations already handed over do
    // not get stuck in the pool. startWaitingLocked() holds new ones back until fewer than 2 run.
    pool_->setMaxThreadCount(std::max(effectiveWidth(), static_cast<int>(running_.size())));
    startWaitingLocked();
}

int OperationQueue::maxConcurrentOperationCount() const
{
    std::lock_guard lock(mutex_);
    return width_;
}

void OperationQueue::setName(const QString &name)
{
    std::lock_guard lock(mutex_);
    name_ = name;
}

QString OperationQueue::name() const
{
    std::lock_guard lock(mutex_);
    return name_;
}

void OperationQueue::addOperation(std::shared_ptr<Operation> operation)
{
    KIT_ASSERT(operation != nullptr);
    {
        std::lock_guard lock(operation->mutex_);
        KIT_ASSERT_MSG(operation->state_ == Operation::State::Ready, "an operation runs once");
    }
    std::lock_guard lock(mutex_);
    KIT_ASSERT_MSG(std::find(waiting_.begin(), waiting_.end(), operation) == waiting_.end() &&
                       std::find(running_.begin(), running_.end(), operation) == running_.end(),
                   "an operation is added once");
    waiting_.push_back(std::move(operation));
    startWaitingLocked();
}

std::shared_ptr<Operation> OperationQueue::addOperation(Closure closure)
{
    auto operation = std::make_shared<ClosureOperation>(std::move(closure));
    addOperation(operation);
    return operation;
}

// The caller holds mutex_. Cancelled operations met at the front are finished here and take up no
// width.
void OperationQueue::startWaitingLocked()
{
    const auto width = static_cast<std::size_t>(effectiveWidth());
    while (!waiting_.empty() && running_.size() < width) {
        std::shared_ptr<Operation> operation = std::move(waiting_.front());
        waiting_.pop_front();
        if (operation->isCancelled()) {
            operation->finishWithoutRunning();
            continue;
        }
        // Entered before the pool gets it, because operationEnded() looks it up in this list.
        running_.push_back(operation);
        pool_->start([this, operation] {
            operation->run();
            operationEnded(operation);
        });
    }
    if (waiting_.empty() && running_.empty())
        idle_.notify_all();
}

void OperationQueue::operationEnded(const std::shared_ptr<Operation> &operation)
{
    std::lock_guard lock(mutex_);
    running_.erase(std::find(running_.begin(), running_.end(), operation));
    startWaitingLocked();
}

void OperationQueue::cancelAllOperations()
{
    std::deque<std::shared_ptr<Operation>> dropped;
    std::vector<std::shared_ptr<Operation>> running;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(waiting_);
        running = running_;
        // With nothing running, no operationEnded() will follow to wake those waiting for the
        // queue to become idle.
        if (running_.empty())
            idle_.notify_all();
    }
    // cancel() is virtual and may do more than set the flag, so it is called on copies, after
    // mutex_ is released.
    for (const auto &operation : running)
        operation->cancel();
    for (const auto &operation : dropped) {
        operation->cancel();
        operation->finishWithoutRunning();
    }
}

void OperationQueue::waitUntilAllOperationsAreFinished()
{
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return waiting_.empty() && running_.empty(); });
}

int OperationQueue::operationCount() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(waiting_.size() + running_.size());
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const
{
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Operation>> all(running_.begin(), running_.end());
    all.insert(all.end(), waiting_.begin(), waiting_.end());
    return all;
}

} // namespace kit
