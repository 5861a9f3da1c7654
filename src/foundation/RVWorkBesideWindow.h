#pragma once

// RVWorkBesideWindow — one piece of work at a time run beside the window for an object of the main
// thread (a panel, a tab): the work runs on the global thread pool over plain values copied on the main
// thread, and its answer comes back to the main thread, where `done` runs only while that work is still
// the current one. A newer start, cancel() or the end of the holder drops the answer unseen: whatever
// `done` would have set stays as it is. The work reads its cancellation flag to stop early.
//
// The work and its answer are let go on the main thread whatever became of the holder, so either may
// hold model objects. The work's progress (0 to 1) reaches `progressed` once per whole percent, on the
// main thread and only while the work is current.
//
// Main thread only: the holder is a member of the object whose state `done` sets (which may therefore
// capture that object's `this`).

#include "RVBlockUtils.h"

#include "kit/Assert.h"

#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

class RVWorkBesideWindow
{
public:
    // How far the work has come, from 0 to 1; any thread.
    using Progress = std::function<void(double done)>;

    RVWorkBesideWindow() = default;
    ~RVWorkBesideWindow() { cancel(); }
    RVWorkBesideWindow(const RVWorkBesideWindow &) = delete;
    RVWorkBesideWindow &operator=(const RVWorkBesideWindow &) = delete;

    // Whether a work started is neither done nor cancelled.
    bool isRunning() const { return current_ != nullptr; }

    // Tells the current work to stop and drops its answer.
    void cancel()
    {
        KIT_ASSERT_MAIN_THREAD();
        if (current_) {
            current_->store(true);
            current_.reset();
        }
    }

    // Cancels the current work and starts `work(cancelled, progress)` on a worker; its answer is handed
    // to `done(answer)` on the main thread. `work` is copied; it must not touch model objects.
    template <class Work, class Done>
    void start(Work work, Done done, std::function<void(int percent)> progressed = {})
    {
        KIT_ASSERT_MAIN_THREAD();
        cancel();
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        current_ = cancelled;
        using Answer = std::decay_t<std::invoke_result_t<Work &, const std::atomic<bool> &, const Progress &>>;
        QThreadPool::globalInstance()->start([self = this, work = std::move(work), done = std::move(done),
                                              progressed = std::move(progressed), cancelled]() mutable {
            Progress progress;
            if (progressed)
                progress = [progressed, cancelled, shown = 0](double fraction) mutable {
                    const int percent = static_cast<int>(fraction * 100);
                    if (percent <= shown)
                        return;
                    shown = percent;
                    RVRunOnMainThread(false, [progressed, cancelled, percent] {
                        if (!cancelled->load())
                            progressed(percent);
                    });
                };
            auto answer = std::make_shared<Answer>(work(*cancelled, progress));
            progress = nullptr;
            // The holder is gone or has moved on when the flag is set: it is set on the main thread,
            // where this runs, so the holder is not touched then.
            RVRunOnMainThread(false,
                              [self, answer = std::move(answer), work = std::move(work), done = std::move(done),
                               progressed = std::move(progressed), cancelled]() mutable {
                                  if (cancelled->load())
                                      return;
                                  self->current_.reset();
                                  done(std::move(*answer));
                              });
        });
    }

private:
    std::shared_ptr<std::atomic<bool>> current_;
};
