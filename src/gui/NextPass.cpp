/*
 * Collects closures in one queue object and runs them in batches from the Qt event loop. The first
 * request after a pass has begun posts a single custom event; when it arrives, event() takes the
 * whole list, sorts it and runs it. Nothing is locked, so requests and cancellations belong on the
 * queue's own thread.
 */
#include "NextPass.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace rvgui {

namespace {

struct Item
{
    // Compared only as an address, never dereferenced.
    const void *target = nullptr;
    int order = 0;
    std::uint64_t sequence = 0;
    std::function<void()> work;
    bool cancelled = false;
};

class Queue final : public QObject
{
public:
    static Queue &instance()
    {
        static Queue *queue = new Queue; // lives as long as the event loop may post to it
        return *queue;
    }

    void add(const void *target, int order, std::function<void()> work)
    {
        pending_.push_back(Item{target, order, next_++, std::move(work), false});
        if (!posted_) {
            posted_ = true;
            QCoreApplication::postEvent(this, new QEvent(passType()));
        }
    }

    void cancel(const void *target)
    {
        // Work queued with a null target cannot be withdrawn.
        if (!target)
            return;
        for (Item &item : pending_)
            if (item.target == target)
                item.cancelled = true;
        // Items are flagged rather than erased, because event() may be in the middle of iterating
        // over the batch.
        for (std::vector<Item> *batch : running_)
            for (Item &item : *batch)
                if (item.target == target)
                    item.cancelled = true;
    }

    bool event(QEvent *event) override
    {
        if (event->type() != passType())
            return QObject::event(event);
        // Cleared before any work runs, so that a closure calling add posts a new event; its item
        // lands in the emptied pending_ and waits for that pass.
        posted_ = false;
        std::vector<Item> batch;
        batch.swap(pending_);
        // Stability keeps request order within one order: 1, 0, 1 runs the 0, then both 1s as they
        // were asked for.
        std::stable_sort(batch.begin(), batch.end(), [](const Item &a, const Item &b) { return a.order < b.order; });
        // A closure may spin a nested event loop and start another pass inside this one, hence a
        // stack of batches.
        running_.push_back(&batch);
        for (Item &item : batch) {
            if (item.cancelled)
                continue;
            std::function<void()> work = std::move(item.work);
            item.cancelled = true;
            work();
        }
        running_.pop_back();
        return true;
    }

private:
    static QEvent::Type passType()
    {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

    std::vector<Item> pending_;
    std::vector<std::vector<Item> *> running_;
    std::uint64_t next_ = 0;
    bool posted_ = false;
};

} // namespace

void performNextPass(const void *target, int order, std::function<void()> work)
{
    Queue::instance().add(target, order, std::move(work));
}

void cancelPerforms(const void *target)
{
    Queue::instance().cancel(target);
}

} // namespace rvgui
