#pragma once

// The run-loop layer on top of Qt's event loop.
//
// Every thread that runs a Qt event loop gets one RunLoop, made on first use. It adds what the event
// loop lacks:
//  - a next-pass queue: closures with an order value run once, at the next pass of the loop, lower
//    orders first and first-in-first-out within one order; work queued while a pass drains runs at
//    the following pass;
//  - delayed performs (a delay of 0 means the next pass, never "now");
//  - when-idle work, run when the loop has nothing else to do and is about to wait;
//  - cancellation of every pending perform of a target (an identity the caller names);
//  - running a closure on a given thread, with or without waiting for it;
//  - a modal hold: while a modal loop runs (ModalScope), work in the default mode waits and only
//    common-mode work runs.
//
// A closure that throws never breaks a queue: the exception is handed to the exception handler
// (by default a critical log line) and the remaining work runs as planned. Exceptions never
// travel through Qt's event loop, which does not support them.
//
// All members except the static cross-thread ones must be called on the loop's own thread.

#include <QObject>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QThread;
class QTimer;

namespace kit {

using Closure = std::function<void()>;

// Default-mode work waits while a modal loop runs; common-mode work runs in every loop.
enum class RunLoopMode { Default, Common };

class RunLoop final : public QObject
{
    Q_OBJECT
public:
    // The loop of the calling thread, made on first use.
    static RunLoop &current();
    // The loop of the application's main thread.
    static RunLoop &main();
    // The loop of the given thread, made on first use; null when the thread has already finished.
    static RunLoop *forThread(QThread *thread);

    // Runs the closure once at the next pass of this loop. Among the requests that run in one pass,
    // lower orders run first; equal orders keep the order of the requests.
    void performNextPass(Closure closure, int order = 0, RunLoopMode mode = RunLoopMode::Default,
                         const void *target = nullptr);
    // Runs the closure once at the pass after the next one. Qt reads the window system's events (a
    // key, a window manager's ping) after the posted work and due timers of each turn of its loop,
    // so work queued during a long pass for the next one runs before the window answers what came
    // meanwhile; queued this way, it runs only after the window has had that turn. For heavy work
    // that follows a long action (a recount, a save): the action and it are two waits, not one.
    void performAfterWindowTurn(Closure closure, int order = 0, RunLoopMode mode = RunLoopMode::Default,
                                const void *target = nullptr);
    // Runs the closure once after the delay in seconds (0, negative or NaN: the next pass).
    void performAfterDelay(double seconds, Closure closure, RunLoopMode mode = RunLoopMode::Default,
                           const void *target = nullptr);
    // Runs the closure once when the loop next has nothing else to do.
    void performWhenIdle(Closure closure, RunLoopMode mode = RunLoopMode::Default, const void *target = nullptr);
    // Withdraws every pending next-pass, delayed and idle perform made for the target, including those
    // of the pass now running that have not run yet. A null target withdraws nothing.
    void cancelPerforms(const void *target);
    // Number of pending performs made for the target (for diagnostics and tests).
    int pendingPerformCount(const void *target) const;

    // Modal hold: while at least one modal scope is open, default-mode work waits.
    void beginModal();
    void endModal();
    bool isModal() const { return modalDepth_ > 0; }

    class ModalScope
    {
    public:
        ModalScope();
        ~ModalScope();
        ModalScope(const ModalScope &) = delete;
        ModalScope &operator=(const ModalScope &) = delete;

    private:
        RunLoop &loop_;
    };

    // Runs the closure on the thread's loop in the common mode. With wait set the caller blocks
    // until it has run; on the caller's own thread it then runs at once. When the thread finishes
    // before it gets to the closure, the closure is dropped (a waiting caller returns). With wait
    // set, an exception thrown by the closure reaches the caller.
    static void runOnThread(QThread *thread, bool wait, Closure closure);
    static void runOnMainThread(bool wait, Closure closure);
    // Lets go of the closures other threads sent to this loop that have not run, without running
    // them: each is destroyed now, on this thread, and a caller waiting on one returns. For the end
    // of a thread's work, the main thread's as the application ends: left to the end of the
    // application object, they would be destroyed inside Qt's lock of the thread's events, where a
    // closure holding the last reference to an object that posts as it ends never returns.
    void dropPostedClosures();
    // Lets go of the closures whose senders wait for them, and only those: a thread still working
    // goes on, while what another thread sent without waiting stays posted. A closure nobody waits
    // for may share what it holds with its sender until the sender's own references go; let go of
    // while those live, its last reference would end on the sender's thread.
    void dropWaitedClosures();
    // The closures sent to this loop that have neither run nor been let go.
    int postedClosureCount() const;

    // Where exceptions thrown by closures go. The handler runs on the thread of the closure.
    using ExceptionHandler = std::function<void(std::exception_ptr)>;
    static void setExceptionHandler(ExceptionHandler handler);
    static void reportException(std::exception_ptr exception);
    // Runs a closure, handing any exception it throws to the exception handler.
    static void invokeGuarded(const Closure &closure);

    bool event(QEvent *event) override;

private:
    explicit RunLoop(QThread *thread);
    ~RunLoop() override;

    using Clock = std::chrono::steady_clock;

    struct Item
    {
        Closure closure;
        const void *target = nullptr;
        RunLoopMode mode = RunLoopMode::Default;
        int order = 0;
        std::uint64_t sequence = 0;
        Clock::time_point deadline{};
        bool cancelled = false;
    };

    bool runnable(const Item &item) const { return item.mode == RunLoopMode::Common || modalDepth_ == 0; }
    void checkThread() const;
    void schedulePass();
    void drainPass();
    void armTimer();
    void fireTimer();
    void watchIdle();
    void scheduleIdlePass();
    void drainIdle();
    void threadFinished();

    std::vector<Item> pending_; // next-pass requests not yet taken by a pass
    std::multimap<std::pair<Clock::time_point, std::uint64_t>, Item> delayed_;
    std::vector<Item> idle_;
    // The batches now running (more than one when a closure runs a nested event loop), so that
    // cancellation also reaches work of the current pass that has not run yet.
    std::vector<std::vector<Item> *> running_;
    std::uint64_t nextSequence_ = 0;
    int modalDepth_ = 0;
    bool passPosted_ = false;
    bool idlePosted_ = false;
    bool watchingIdle_ = false;
    QTimer *timer_ = nullptr;
    std::atomic<int> postedClosures_{0};
};

} // namespace kit
