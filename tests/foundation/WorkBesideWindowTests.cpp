/*
 * Checks a holder that runs one work on the thread pool and brings its progress and answer back
 * through the main thread's event loop. Markers inside the work and its answer note the thread
 * they are destroyed on, so the log shows whether anything they hold was let go elsewhere. The one
 * test goes through the ways a work can lose its right to answer.
 */
#include "foundation/RVWorkBesideWindow.h"

#include "EventLoopHelpers.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace {

// Notes on which thread each copy of it ends: what a work or an answer holding model objects must
// not do off the main thread.
struct EndsWhere
{
    // A move leaves this null, so moved-from copies report nothing and only the holder of the log
    // is noted.
    std::shared_ptr<std::vector<bool>> onMainThread;
    explicit EndsWhere(std::shared_ptr<std::vector<bool>> log) : onMainThread(std::move(log)) { }
    EndsWhere(const EndsWhere &) = default;
    EndsWhere(EndsWhere &&) = default;
    ~EndsWhere()
    {
        if (onMainThread)
            onMainThread->push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
    }
};

bool allOnMainThread(const std::vector<bool> &log)
{
    for (const bool main : log)
        if (!main)
            return false;
    return true;
}

} // namespace

TEST(WorkBesideWindow, OnlyTheCurrentWorkAnswersAndEverythingEndsOnTheMainThread)
{
    // 0: the answer is taken; 1: a newer start drops the first; 2: cancel drops it; 3: the holder goes.
    for (int drop = 0; drop < 4; ++drop) {
        SCOPED_TRACE(drop);
        auto log = std::make_shared<std::vector<bool>>();
        std::vector<int> answers;
        std::vector<int> told;
        {
            auto holder = std::make_unique<RVWorkBesideWindow>();
            const auto start = [&](int value) {
                holder->start(
                    [value, held = EndsWhere(log)](const std::atomic<bool> &, const RVWorkBesideWindow::Progress &p) {
                        p(0.5);
                        // The answer gets a marker of its own, so its end is noted apart from that
                        // of the work.
                        return std::make_pair(value, EndsWhere(held.onMainThread));
                    },
                    [&answers](std::pair<int, EndsWhere> &&answer) { answers.push_back(answer.first); },
                    [&told](int percent) { told.push_back(percent); });
            };
            start(1);
            EXPECT_TRUE(holder->isRunning());
            if (drop == 1)
                start(2);
            else if (drop == 2)
                holder->cancel();
            else if (drop == 3)
                holder.reset();
            // Nothing answers before the main thread's loop runs.
            EXPECT_TRUE(answers.empty());
            // The order matters: the pool has to finish first, because the loop could otherwise go
            // idle before the answer was posted.
            QThreadPool::globalInstance()->waitForDone();
            rvtest::runUntilIdle();
            if (holder) {
                EXPECT_FALSE(holder->isRunning());
            }
        }
        const std::vector<int> expected = drop == 0 ? std::vector<int>{1}
            : drop == 1                             ? std::vector<int>{2}
                                                    : std::vector<int>{};
        EXPECT_EQ(answers, expected);
        // Progress 0.5 arrives as 50. A dropped work's progress is dropped too, so two starts
        // still tell 50 once.
        EXPECT_EQ(told, expected.empty() ? std::vector<int>{} : std::vector<int>{50});
        // allOnMainThread is true for an empty log, so this check keeps the next one from passing
        // on nothing.
        EXPECT_FALSE(log->empty());
        EXPECT_TRUE(allOnMainThread(*log)) << "a work or answer was let go beside the window";
    }
}
