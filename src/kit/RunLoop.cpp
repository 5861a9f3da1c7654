#include "RunLoop.h"

#include "Assert.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace kit {

namespace {

const QEvent::Type PassEventType = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type IdleEventType = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type ClosureEventType = static_cast<QEvent::Type>(QEvent::registerEventType());
// A closure whose sender waits for it: an event type of its own, so that it can be let go while
// the closures nobody waits for stay.
const QEvent::Type WaitedClosureEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

// What a caller of runOnThread with the wait flag waits on.
struct WaitState
{
    std::mutex mutex;
    std::condition_variable condition;
    bool done = false;
    std::exception_ptr exception;
};

// A closure sent to another thread's loop. When the event is dropped without running (its thread
// finished first), a waiting caller is released all the same.
class ClosureEvent final : public QEvent
{
public:
    // `waiting` counts the closures posted to the receiving loop that have neither run nor gone.
    ClosureEvent(Closure closure, std::shared_ptr<WaitState> wait, std::atomic<int> *waiting)
        : QEvent(wait ? WaitedClosureEventType : ClosureEventType), closure_(std::move(closure)),
          wait_(std::move(wait)), waiting_(waiting)
    {
        waiting_->fetch_add(1, std::memory_order_acq_rel);
    }
    ~ClosureEvent() override
    {
        leaveCount();
        finish(nullptr);
    }

    void run()
    {
        leaveCount();
        Closure closure = std::move(closure_);
        if (!wait_) {
            RunLoop::invokeGuarded(closure);
            return;
        }
        std::exception_ptr exception;
        try {
            closure();
        } catch (...) {
            exception = std::current_exception();
        }
        closure = nullptr; // let what it holds go on this thread, before the caller goes on
        finish(exception);
    }

private:
    void leaveCount()
    {
        if (waiting_)
            std::exchange(waiting_, nullptr)->fetch_sub(1, std::memory_order_acq_rel);
    }

    void finish(std::exception_ptr exception)
    {
        if (!wait_)
            return;
        {
            std::lock_guard lock(wait_->mutex);
            wait_->done = true;
            wait_->exception = std::move(exception);
        }
        wait_->condition.notify_all();
        wait_.reset();
    }

    Closure closure_;
    std::shared_ptr<WaitState> wait_;
    std::atomic<int> *waiting_;
};

struct Registry
{
    std::mutex mutex;
    std::unordered_map<QThread *, RunLoop *> loops;
};

Registry &registry()
{
    static Registry *instance = new Registry; // never destroyed: loops may be looked up until exit
    return *instance;
}

std::mutex &handlerMutex()
{
    static std::mutex mutex;
    return mutex;
}

RunLoop::ExceptionHandler &handlerSlot()
{
    static RunLoop::ExceptionHandler handler;
    return handler;
}

void logException(std::exception_ptr exception)
{
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception &e) {
        qCritical("Exception raised during run-loop processing: %s", e.what());
    } catch (...) {
        qCritical("Exception raised during run-loop processing: an exception of unknown type");
    }
}

} // namespace

RunLoop::RunLoop(QThread *thread)
{
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, &RunLoop::fireTimer);
    if (thread != QThread::currentThread())
        moveToThread(thread);
    // The loop goes with its thread. finished() is emitted on the thread itself; destroyed() covers
    // threads that never emit finished() (adopted threads, threads that were never started).
    connect(thread, &QThread::finished, this, &RunLoop::threadFinished, Qt::DirectConnection);
    connect(
        thread, &QObject::destroyed, this,
        [this, thread] {
            {
                std::lock_guard lock(registry().mutex);
                auto it = registry().loops.find(thread);
                if (it != registry().loops.end() && it->second == this)
                    registry().loops.erase(it);
            }
            delete this;
        },
        Qt::DirectConnection);
}

RunLoop::~RunLoop() = default;

void RunLoop::threadFinished()
{
    {
        std::lock_guard lock(registry().mutex);
        for (auto it = registry().loops.begin(); it != registry().loops.end(); ++it) {
            if (it->second == this) {
                registry().loops.erase(it);
                break;
            }
        }
    }
    deleteLater(); // the finishing thread still deletes deferred objects
}

RunLoop *RunLoop::forThread(QThread *thread)
{
    KIT_ASSERT(thread != nullptr);
    std::lock_guard lock(registry().mutex);
    auto it = registry().loops.find(thread);
    if (it != registry().loops.end())
        return it->second;
    if (thread->isFinished())
        return nullptr;
    auto *loop = new RunLoop(thread);
    registry().loops.emplace(thread, loop);
    return loop;
}

RunLoop &RunLoop::current()
{
    RunLoop *loop = forThread(QThread::currentThread());
    KIT_ASSERT_MSG(loop != nullptr, "the current thread has finished");
    return *loop;
}

RunLoop &RunLoop::main()
{
    QCoreApplication *app = QCoreApplication::instance();
    KIT_ASSERT_MSG(app != nullptr, "the main run loop needs an application object");
    RunLoop *loop = forThread(app->thread());
    KIT_ASSERT(loop != nullptr);
    return *loop;
}

void RunLoop::checkThread() const
{
    KIT_ASSERT_MSG(QThread::currentThread() == thread(), "a run loop is used from its own thread only");
}

// --- next pass ---------------------------------------------------------------------------------

void RunLoop::performNextPass(Closure closure, int order, RunLoopMode mode, const void *target)
{
    checkThread();
    KIT_ASSERT(closure != nullptr);
    Item item;
    item.closure = std::move(closure);
    item.target = target;
    item.mode = mode;
    item.order = order;
    item.sequence = nextSequence_++;
    const bool canRun = runnable(item);
    pending_.push_back(std::move(item));
    if (canRun)
        schedulePass();
}

void RunLoop::performAfterWindowTurn(Closure closure, int order, RunLoopMode mode, const void *target)
{
    checkThread();
    KIT_ASSERT(closure != nullptr);
    // Queued during the next pass, it runs at the following one: posted events are sent only up to
    // those posted before the sending began, and the window system's events are read in between.
    performNextPass([this, closure = std::move(closure), order, mode,
                     target]() mutable { performNextPass(std::move(closure), order, mode, target); },
                    order, mode, target);
}

void RunLoop::schedulePass()
{
    if (passPosted_)
        return;
    passPosted_ = true;
    QCoreApplication::postEvent(this, new QEvent(PassEventType));
}

void RunLoop::drainPass()
{
    passPosted_ = false;
    std::vector<Item> batch;
    batch.swap(pending_);
    std::stable_sort(batch.begin(), batch.end(), [](const Item &a, const Item &b) { return a.order < b.order; });
    std::vector<Item> held;
    running_.push_back(&batch);
    for (Item &item : batch) {
        if (item.cancelled)
            continue;
        if (!runnable(item)) {
            held.push_back(std::move(item));
            item.cancelled = true;
            continue;
        }
        Closure closure = std::move(item.closure);
        item.cancelled = true; // taken
        invokeGuarded(closure);
    }
    running_.erase(std::find(running_.begin(), running_.end(), &batch));
    if (!held.empty()) {
        // Held work was asked for before anything queued during this pass: it keeps its place.
        std::sort(held.begin(), held.end(), [](const Item &a, const Item &b) { return a.sequence < b.sequence; });
        pending_.insert(pending_.begin(), std::make_move_iterator(held.begin()), std::make_move_iterator(held.end()));
    }
    if (std::any_of(pending_.begin(), pending_.end(), [this](const Item &item) { return runnable(item); }))
        schedulePass();
}

// --- delayed performs ----------------------------------------------------------------------------

void RunLoop::performAfterDelay(double seconds, Closure closure, RunLoopMode mode, const void *target)
{
    checkThread();
    KIT_ASSERT(closure != nullptr);
    if (!(seconds > 0)) // also NaN
        seconds = 0;
    seconds = std::min(seconds, 1.0e9); // about 31 years; keeps the time point arithmetic in range
    Item item;
    item.closure = std::move(closure);
    item.target = target;
    item.mode = mode;
    item.sequence = nextSequence_++;
    item.deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const auto key = std::make_pair(item.deadline, item.sequence);
    delayed_.emplace(key, std::move(item));
    armTimer();
}

void RunLoop::armTimer()
{
    auto it =
        std::find_if(delayed_.begin(), delayed_.end(), [this](const auto &entry) { return runnable(entry.second); });
    if (it == delayed_.end()) {
        timer_->stop();
        return;
    }
    const auto wait = it->first.first - Clock::now();
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    timer_->start(static_cast<int>(std::clamp<long long>(ms, 0, INT_MAX)));
}

void RunLoop::fireTimer()
{
    const auto now = Clock::now();
    std::vector<Item> batch;
    for (auto it = delayed_.begin(); it != delayed_.end() && it->first.first <= now;) {
        if (runnable(it->second)) {
            batch.push_back(std::move(it->second));
            it = delayed_.erase(it);
        } else {
            ++it;
        }
    }
    running_.push_back(&batch);
    for (Item &item : batch) {
        if (item.cancelled)
            continue;
        if (!runnable(item)) { // a modal loop began during this batch
            Item again = std::move(item);
            item.cancelled = true;
            const auto key = std::make_pair(again.deadline, again.sequence);
            delayed_.emplace(key, std::move(again));
            continue;
        }
        Closure closure = std::move(item.closure);
        item.cancelled = true;
        invokeGuarded(closure);
    }
    running_.erase(std::find(running_.begin(), running_.end(), &batch));
    armTimer();
}

// --- when idle -----------------------------------------------------------------------------------

void RunLoop::performWhenIdle(Closure closure, RunLoopMode mode, const void *target)
{
    checkThread();
    KIT_ASSERT(closure != nullptr);
    Item item;
    item.closure = std::move(closure);
    item.target = target;
    item.mode = mode;
    item.sequence = nextSequence_++;
    idle_.push_back(std::move(item));
    watchIdle();
}

void RunLoop::watchIdle()
{
    if (watchingIdle_)
        return;
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(thread());
    if (!dispatcher) {
        // The thread has no event loop yet: the first event it handles connects the watch.
        schedulePass();
        return;
    }
    watchingIdle_ = true;
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &RunLoop::scheduleIdlePass,
            Qt::DirectConnection);
}

void RunLoop::scheduleIdlePass()
{
    // Called as the loop is about to wait: run idle work from a posted event rather than from inside
    // the dispatcher, so that idle work may itself run event loops.
    if (idlePosted_)
        return;
    if (std::none_of(idle_.begin(), idle_.end(), [this](const Item &item) { return runnable(item); }))
        return;
    idlePosted_ = true;
    QCoreApplication::postEvent(this, new QEvent(IdleEventType), Qt::LowEventPriority);
}

void RunLoop::drainIdle()
{
    idlePosted_ = false;
    std::vector<Item> batch;
    std::vector<Item> held;
    for (Item &item : idle_)
        (runnable(item) ? batch : held).push_back(std::move(item));
    idle_.swap(held);
    running_.push_back(&batch);
    for (Item &item : batch) {
        if (item.cancelled)
            continue;
        if (!runnable(item)) {
            idle_.push_back(std::move(item));
            item.cancelled = true;
            continue;
        }
        Closure closure = std::move(item.closure);
        item.cancelled = true;
        invokeGuarded(closure);
    }
    running_.erase(std::find(running_.begin(), running_.end(), &batch));
}

// --- cancellation --------------------------------------------------------------------------------

void RunLoop::cancelPerforms(const void *target)
{
    checkThread();
    if (!target)
        return;
    auto matches = [target](const Item &item) { return item.target == target; };
    // Erase first, then let the closures go: their destructors may call back into this loop.
    std::vector<Item> dropped;
    auto take = [&](std::vector<Item> &items) {
        auto end = std::stable_partition(items.begin(), items.end(), [&](const Item &item) { return !matches(item); });
        std::move(end, items.end(), std::back_inserter(dropped));
        items.erase(end, items.end());
    };
    take(pending_);
    take(idle_);
    for (auto it = delayed_.begin(); it != delayed_.end();) {
        if (matches(it->second)) {
            dropped.push_back(std::move(it->second));
            it = delayed_.erase(it);
        } else {
            ++it;
        }
    }
    for (std::vector<Item> *batch : running_) {
        for (Item &item : *batch) {
            if (!item.cancelled && matches(item)) {
                item.cancelled = true;
                dropped.push_back(std::move(item));
            }
        }
    }
    armTimer();
    dropped.clear();
}

int RunLoop::pendingPerformCount(const void *target) const
{
    checkThread();
    auto matches = [target](const Item &item) { return !item.cancelled && item.target == target; };
    int count = static_cast<int>(std::count_if(pending_.begin(), pending_.end(), matches));
    count += static_cast<int>(std::count_if(idle_.begin(), idle_.end(), matches));
    for (const auto &entry : delayed_)
        count += matches(entry.second) ? 1 : 0;
    for (const std::vector<Item> *batch : running_)
        count += static_cast<int>(std::count_if(batch->begin(), batch->end(), matches));
    return count;
}

// --- modal hold ----------------------------------------------------------------------------------

void RunLoop::beginModal()
{
    checkThread();
    ++modalDepth_;
}

void RunLoop::endModal()
{
    checkThread();
    KIT_ASSERT_MSG(modalDepth_ > 0, "endModal without beginModal");
    if (--modalDepth_ > 0)
        return;
    if (!pending_.empty())
        schedulePass();
    armTimer();
    if (!idle_.empty())
        watchIdle();
}

RunLoop::ModalScope::ModalScope() : loop_(RunLoop::current()) { loop_.beginModal(); }

RunLoop::ModalScope::~ModalScope() { loop_.endModal(); }

// --- events --------------------------------------------------------------------------------------

bool RunLoop::event(QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type == PassEventType || type == IdleEventType || type == ClosureEventType || type == WaitedClosureEventType) {
        if (!idle_.empty() && !watchingIdle_)
            watchIdle();
        if (type == PassEventType)
            drainPass();
        else if (type == IdleEventType)
            drainIdle();
        else
            static_cast<ClosureEvent *>(event)->run();
        return true;
    }
    return QObject::event(event);
}

// --- other threads -------------------------------------------------------------------------------

void RunLoop::runOnThread(QThread *thread, bool wait, Closure closure)
{
    KIT_ASSERT(thread != nullptr);
    KIT_ASSERT(closure != nullptr);
    if (wait && thread == QThread::currentThread()) {
        closure();
        return;
    }
    std::shared_ptr<WaitState> state = wait ? std::make_shared<WaitState>() : nullptr;
    {
        // Posting under the registry lock: the loop cannot be deleted between lookup and post.
        std::lock_guard lock(registry().mutex);
        RunLoop *loop = nullptr;
        auto it = registry().loops.find(thread);
        if (it != registry().loops.end()) {
            loop = it->second;
        } else if (!thread->isFinished()) {
            loop = new RunLoop(thread);
            registry().loops.emplace(thread, loop);
        }
        if (!loop)
            return; // the thread has ended: nothing runs there any more
        QCoreApplication::postEvent(loop, new ClosureEvent(std::move(closure), state, &loop->postedClosures_));
    }
    if (!state)
        return;
    std::unique_lock lock(state->mutex);
    state->condition.wait(lock, [&] { return state->done; });
    if (state->exception)
        std::rethrow_exception(state->exception);
}

void RunLoop::dropPostedClosures()
{
    checkThread();
    // Qt deletes the events it removes once it has let go of its lock; a closure whose end posts
    // another is caught by the next round. Bounded, for a thread that keeps posting meanwhile.
    for (int round = 0; round < 64 && postedClosures_.load(std::memory_order_acquire) > 0; ++round) {
        QCoreApplication::removePostedEvents(this, WaitedClosureEventType);
        QCoreApplication::removePostedEvents(this, ClosureEventType);
    }
}

void RunLoop::dropWaitedClosures()
{
    checkThread();
    QCoreApplication::removePostedEvents(this, WaitedClosureEventType);
}

int RunLoop::postedClosureCount() const { return postedClosures_.load(std::memory_order_acquire); }

void RunLoop::runOnMainThread(bool wait, Closure closure)
{
    QCoreApplication *app = QCoreApplication::instance();
    KIT_ASSERT_MSG(app != nullptr, "the main run loop needs an application object");
    runOnThread(app->thread(), wait, std::move(closure));
}

// --- exceptions ----------------------------------------------------------------------------------

void RunLoop::setExceptionHandler(ExceptionHandler handler)
{
    std::lock_guard lock(handlerMutex());
    handlerSlot() = std::move(handler);
}

void RunLoop::reportException(std::exception_ptr exception)
{
    ExceptionHandler handler;
    {
        std::lock_guard lock(handlerMutex());
        handler = handlerSlot();
    }
    if (!handler) {
        logException(exception);
        return;
    }
    try {
        handler(exception);
    } catch (...) {
        logException(std::current_exception());
    }
}

void RunLoop::invokeGuarded(const Closure &closure)
{
    try {
        closure();
    } catch (...) {
        reportException(std::current_exception());
    }
}

} // namespace kit
