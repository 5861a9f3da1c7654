#pragma once

// The closure runners: every piece of deferred or cross-thread work is a closure handed to one of
// these. Each copies the closure and lets it go once it has run; a closure runs exactly once, or
// never when its run loop never gets to it (a thread that never runs its event loop).
//
// RVRunOnThread and RVRunOnQueue are the ones meant for crossing threads; the others schedule on
// the calling thread's run loop. Work in the default mode waits while a modal loop runs.

#include "kit/Object.h"
#include "kit/RunLoop.h"

#include <QString>

#include <functional>

class QThread;
namespace kit {
class OperationQueue;
}

using RVBlock = std::function<void()>;

// The notification name RVRunWhenIdle uses.
extern const QString RVIdleNotificationName; // "RVIdleNotification"

// A closure as an object, for the places that need one (an undo target, a notification sender).
class RVBlockObject final : public kit::Object
{
public:
    explicit RVBlockObject(RVBlock block) : block_(std::move(block)) { }
    void callBlock() const { block_(); }

private:
    RVBlock block_;
};

// Runs the closure on the thread's run loop (in the common modes). With wait set the caller blocks
// until it has run, and it runs at once when the thread is the caller's own.
void RVRunOnThread(QThread *thread, bool wait, RVBlock block);
void RVRunOnMainThread(bool wait, RVBlock block);
// Starts a new thread that runs the closure and ends.
void RVRunInBackground(RVBlock block);
// Runs the closure once at the next pass of the current run loop (default mode); lower orders first.
void RVRunOnRunLoop(int order, RVBlock block);
void RVRunOnRunLoop(RVBlock block);
// Runs the closure once on the current run loop after the delay (0: the next pass).
void RVRunAfterDelay(double delay, RVBlock block);
// Runs the closure once when the current run loop is next idle.
void RVRunWhenIdle(RVBlock block);
// Wraps the closure in an RVBlockOperation and adds it to the queue.
void RVRunOnQueue(kit::OperationQueue &queue, RVBlock block);
