#pragma once

// A queue that posts notifications later: as soon as possible (at the next pass of the run loop),
// when the run loop is idle, or now; and coalesces them: enqueuing a notification first removes the
// queued ones with the same name and/or the same sender (by the coalescing mask), so a burst of
// equal notifications is posted once. Each thread has its own default queue, which posts to the
// default center. A queue belongs to one thread.

#include "NotificationCenter.h"
#include "RunLoop.h"

#include <memory>
#include <vector>

namespace kit {

class NotificationQueue
{
public:
    enum class PostingStyle { WhenIdle = 1, ASAP = 2, Now = 3 };
    enum Coalescing : unsigned { NoCoalescing = 0, CoalescingOnName = 1, CoalescingOnSender = 2 };
    static constexpr unsigned DefaultCoalescing = CoalescingOnName | CoalescingOnSender;

    // The calling thread's queue, posting to the default center.
    static NotificationQueue &defaultQueue();

    explicit NotificationQueue(NotificationCenter &center);
    ~NotificationQueue();
    NotificationQueue(const NotificationQueue &) = delete;
    NotificationQueue &operator=(const NotificationQueue &) = delete;

    void enqueue(const Notification &notification, PostingStyle style, unsigned coalesceMask = DefaultCoalescing,
                 RunLoopMode mode = RunLoopMode::Default);
    // Removes the queued notifications that match by the mask (no mask: none).
    void dequeueNotificationsMatching(const Notification &notification, unsigned coalesceMask);

    // Notifications waiting (for diagnostics and tests).
    int count() const { return static_cast<int>(asap_.size() + idle_.size()); }

private:
    struct Entry
    {
        Notification notification;
        RunLoopMode mode;
    };

    void schedule(PostingStyle style, RunLoopMode mode);
    void flush(PostingStyle style, RunLoopMode mode);

    NotificationCenter &center_;
    std::vector<Entry> asap_;
    std::vector<Entry> idle_;
    bool scheduled_[2][2] = {{false, false}, {false, false}}; // [asap or idle][mode]
    std::shared_ptr<bool> alive_;
};

} // namespace kit
