/*
 * Keeps a list of observations and calls the handlers that match a posted notification. The mutex
 * guards the list and the id counter but is not held while a handler runs: posting copies the
 * matching entries under the lock and calls them after releasing it. Removal takes entries out of
 * the list and then sets their removed flag, which a delivery already under way checks before each
 * call.
 */
#include "NotificationCenter.h"

#include "Assert.h"

#include <algorithm>

namespace kit {

NotificationCenter &NotificationCenter::defaultCenter()
{
    static NotificationCenter *center = new NotificationCenter; // lives until the process ends
    return *center;
}

NotificationCenter::NotificationCenter() = default;
NotificationCenter::~NotificationCenter() = default;

NotificationCenter::ObserverId NotificationCenter::addObserver(const void *observer, const QString &name,
                                                               const Object *object, Handler handler)
{
    KIT_ASSERT(handler != nullptr);
    auto entry = std::make_shared<Entry>();
    entry->observer = observer;
    entry->name = name;
    entry->object = object;
    entry->handler = std::move(handler);
    std::lock_guard lock(mutex_);
    // Taken under the same lock as the append, so ids rise along the list.
    entry->id = nextId_++;
    entries_.push_back(entry);
    return entry->id;
}

template <typename Predicate>
void NotificationCenter::removeWhere(Predicate predicate)
{
    std::vector<std::shared_ptr<Entry>> removed;
    {
        std::lock_guard lock(mutex_);
        // The partition must be stable because delivery follows the order of the list.
        auto end = std::stable_partition(entries_.begin(), entries_.end(),
                                         [&](const std::shared_ptr<Entry> &e) { return !predicate(*e); });
        removed.assign(std::make_move_iterator(end), std::make_move_iterator(entries_.end()));
        entries_.erase(end, entries_.end());
    }
    for (const auto &entry : removed)
        entry->removed.store(true, std::memory_order_release);
    // The handlers go here, outside the lock (their captures may post or observe in turn).
}

void NotificationCenter::removeObservation(ObserverId id)
{
    removeWhere([id](const Entry &e) { return e.id == id; });
}

void NotificationCenter::removeObserver(const void *observer)
{
    // Null marks observations added without an observer; matching on it would end all of them, so
    // those are ended by id.
    if (!observer)
        return;
    removeWhere([observer](const Entry &e) { return e.observer == observer; });
}

void NotificationCenter::removeObserver(const void *observer, const QString &name, const Object *object)
{
    if (!observer)
        return;
    removeWhere([&](const Entry &e) {
        return e.observer == observer && (name.isEmpty() || e.name == name) && (!object || e.object == object);
    });
}

void NotificationCenter::post(const Notification &notification)
{
    std::vector<std::shared_ptr<Entry>> matching;
    {
        std::lock_guard lock(mutex_);
        for (const auto &entry : entries_) {
            if ((entry->name.isEmpty() || entry->name == notification.name()) &&
                (!entry->object || entry->object == notification.object()))
                matching.push_back(entry);
        }
    }
    // Observers added by a handler are not in this copy and miss the current notification. A
    // handler that throws leaves the loop, so later ones are not called.
    for (const auto &entry : matching) {
        if (!entry->removed.load(std::memory_order_acquire))
            entry->handler(notification);
    }
}

int NotificationCenter::observationCount() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(entries_.size());
}

} // namespace kit
