#pragma once

// Evaluation in slices on the thread that owns the objects it reads: a piece of work (the expansion
// of a report template, say) runs on a stack of its own until it ends or has run for its slice, then
// hands the thread back; the next slice goes on where it stopped. The work can stop only where the
// evaluation counts its work (each step and each batch of members a built-in method or a host's
// method counts, KTEvaluation::step and work), so model objects are read only while the work runs,
// on their own thread, and the thread does anything else (a window's events) between slices.
//
//     KTSlicedWork work([&] { page = report.generate(...); });
//     while (!work.runSlice(std::chrono::milliseconds(50)))
//         ... give the window its turn, or cancel ...
//
// Between slices the work's evaluation state (its entries, counts, budget and stack) is kept aside,
// and evaluations outside it see only their own. Cancelling ends the work: every later step of it
// raises "the evaluation was cancelled" (as a spent step budget does), so that it unwinds to its end,
// which cancel() runs at once; a work that never began is simply dropped. A work that is let go
// unfinished is cancelled so.
//
// An exception that leaves the work is thrown again by the runSlice that ends it. One work runs at a
// time on a thread; a work is resumed only by the thread that made it. Not copyable.

#include "KTLocation.h"

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>

class KTSlicedWork
{
public:
    // The stack of each work: as large as a main thread's; only what is touched takes memory.
    static constexpr std::size_t kStackSize = 8 * 1024 * 1024;

    explicit KTSlicedWork(std::function<void()> work);
    ~KTSlicedWork();
    KTSlicedWork(const KTSlicedWork &) = delete;
    KTSlicedWork &operator=(const KTSlicedWork &) = delete;

    // Runs the work until it ends or the slice is spent; true once it has ended (at once when it had).
    // Never from inside a work.
    bool runSlice(std::chrono::nanoseconds slice);
    // Ends the work now (see above); nothing when it has ended.
    void cancel();

    bool finished() const { return finished_; }
    bool cancelled() const { return cancelled_; }
    // The slices run so far.
    int slices() const { return slices_; }

    // Called where the evaluation counts work: inside a running work, hands the thread back once its
    // slice is spent, and raises once it is cancelled; elsewhere nothing. A step reads the clock
    // every 64th time; a batch of work (`batch`: a built-in's or a host's members) every time.
    static void checkpoint(KTLocation location, bool batch = false);
    // The work running on this thread now, or null.
    static KTSlicedWork *current();

private:
    struct Context;
    static void entry(unsigned high, unsigned low);
    void resume();
    void suspend();

    std::function<void()> work_;
    std::unique_ptr<Context> context_;
    std::exception_ptr failure_;
    std::chrono::steady_clock::time_point deadline_;
    unsigned ticks_ = 0;
    int slices_ = 0;
    bool started_ = false;
    bool finished_ = false;
    bool cancelled_ = false;
    bool running_ = false;
};
