/*
 * Holds notifications in two lists, one for each deferred style, until the run loop calls back.
 * enqueue() first removes matching entries, then posts at once or appends an entry and has
 * schedule() ask for a callback, in which flush() posts the entries of that style and mode. The
 * flags in scheduled_ keep at most one callback pending for each style and mode, and alive_ lets a
 * callback or a running flush() notice that the queue is gone.
 */
#include "NotificationQueue.h"

#include <algorithm>

namespace kit {

namespace {

bool matches(const Notification &a, const Notification &b, unsigned mask)
{
    const bool name = (mask & NotificationQueue::CoalescingOnName) != 0;
    const bool sender = (mask & NotificationQueue::CoalescingOnSender) != 0;
    // With neither test on, the expression below would be true for every pair, so an empty mask
    // has to be answered here.
    if (!name && !sender)
        return false;
    return (!name || a.name() == b.name()) && (!sender || a.object() == b.object());
}

int index(RunLoopMode mode) { return mode == RunLoopMode::Default ? 0 : 1; }

} // namespace

NotificationQueue &NotificationQueue::defaultQueue()
{
    // Made per thread on first use; ends with the thread. Work it scheduled on the thread's run loop
    // holds only a weak reference to it.
    thread_local std::unique_ptr<NotificationQueue> queue;
    if (!queue)
        queue = std::make_unique<NotificationQueue>(NotificationCenter::defaultCenter());
    return *queue;
}

NotificationQueue::NotificationQueue(NotificationCenter &center) : center_(center), alive_(std::make_shared<bool>(true))
{ }

NotificationQueue::~NotificationQueue() = default;

void NotificationQueue::enqueue(const Notification &notification, PostingStyle style, unsigned coalesceMask,
                                RunLoopMode mode)
{
    // Covers both lists whatever the mode of their entries, and runs for Now too, so a
    // notification posted at once also replaces its queued equals.
    dequeueNotificationsMatching(notification, coalesceMask);
    switch (style) {
    case PostingStyle::Now:
        center_.post(notification);
        return;
    case PostingStyle::ASAP:
        asap_.push_back({notification, mode});
        break;
    case PostingStyle::WhenIdle:
        idle_.push_back({notification, mode});
        break;
    }
    schedule(style, mode);
}

void NotificationQueue::dequeueNotificationsMatching(const Notification &notification, unsigned coalesceMask)
{
    auto drop = [&](std::vector<Entry> &list) {
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const Entry &e) { return matches(e.notification, notification, coalesceMask); }),
                   list.end());
    };
    drop(asap_);
    drop(idle_);
}

void NotificationQueue::schedule(PostingStyle style, RunLoopMode mode)
{
    bool &scheduled = scheduled_[style == PostingStyle::ASAP ? 0 : 1][index(mode)];
    // The pending callback collects its entries only when it runs, so it picks up this one as
    // well.
    if (scheduled)
        return;
    scheduled = true;
    std::weak_ptr<bool> alive = alive_;
    auto run = [this, alive, style, mode] {
        if (!alive.expired())
            flush(style, mode);
    };
    if (style == PostingStyle::ASAP)
        RunLoop::current().performNextPass(run, 0, mode);
    else
        RunLoop::current().performWhenIdle(run, mode);
}

void NotificationQueue::flush(PostingStyle style, RunLoopMode mode)
{
    // Cleared before posting, so that a handler which enqueues again gets a new callback.
    scheduled_[style == PostingStyle::ASAP ? 0 : 1][index(mode)] = false;
    std::vector<Entry> &list = style == PostingStyle::ASAP ? asap_ : idle_;
    std::vector<Notification> due;
    std::vector<Entry> rest;
    for (Entry &entry : list) {
        if (entry.mode == mode)
            due.push_back(std::move(entry.notification));
        else
            rest.push_back(std::move(entry));
    }
    // The due entries leave the list before any handler runs, since handlers may change it; what
    // they add waits for another callback.
    list.swap(rest);
    std::weak_ptr<bool> alive = alive_;
    for (const Notification &notification : due) {
        // A handler that throws must not cost the notifications after it their delivery.
        RunLoop::invokeGuarded([&] { center_.post(notification); });
        if (alive.expired()) // a handler destroyed the queue
            return;
    }
}

} // namespace kit
