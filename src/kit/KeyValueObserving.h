#pragma once

// Key-value observing: an object's key path is observed with Object::observe(); the object announces
// its changes with the will/did calls of kit::Object (and, for keys that notify automatically, key-value
// coding announces setValueForKey for it). A change of an intermediate object of the path moves the
// observation to the new object; keys declared dependent (ClassBuilder::dependentKey) change when any
// of their key paths changes, across to-one links too.
//
// Lifetimes: an observation holds neither the observed object nor the observer. It ends when its
// Observation handle is destroyed or invalidated, when the observed object is destroyed, or when the
// observer given to observe() is destroyed; ending it twice is harmless. Callbacks run on the thread
// that announces the change, inside the did announcement (and the will one for ObservingPrior).
//
//     kit::Observation priceObservation = instrument->observe(
//         u"currentQuote.price", kit::ObservingNew | kit::ObservingOld, this,
//         [this](const kit::Change &change) { priceChanged(change.oldValue, change.newValue); });
//
//     // in a setter of a key that does not notify automatically:
//     willChangeValueForKey(u"cash");
//     cash_ = value;
//     didChangeValueForKey(u"cash");
//
//     // appending to an ordered to-many property:
//     const kit::IndexSet at(activities_.size());
//     willChange(kit::ChangeKind::Insertion, at, u"activities");
//     activities_.push_back(activity);
//     didChange(kit::ChangeKind::Insertion, at, u"activities");

#include "IndexSet.h"
#include "Object.h"
#include "Value.h"

#include <QString>

#include <functional>
#include <optional>

namespace kit {

// One change as an observer sees it.
struct Change
{
    ChangeKind kind = ChangeKind::Setting;
    // With ObservingOld: the value before the change (Setting), or the removed or replaced members
    // (an array for ordered, a set for unordered to-many changes). Null otherwise.
    Value oldValue;
    // With ObservingNew: the value after the change, or the inserted or new members.
    Value newValue;
    // Ordered to-many changes: the indexes of the members inserted, removed or replaced.
    std::optional<IndexSet> indexes;
    // A notification sent before the change (ObservingPrior).
    bool isPrior = false;
    // The observed object and key path.
    const Object *object = nullptr;
    QString keyPath;

    // The platform's change dictionary: "kind" (integer), "new", "old", "indexes" (array of
    // integers) and "notificationIsPrior", each present only when it applies.
    Value toDictionary() const;
};

namespace detail {
class Observance;
class WatchRecord;
} // namespace detail

// Handle of one observation. Move-only; destroying it ends the observation.
class Observation
{
public:
    Observation() noexcept = default;
    Observation(Observation &&other) noexcept;
    Observation &operator=(Observation &&other) noexcept;
    Observation(const Observation &) = delete;
    Observation &operator=(const Observation &) = delete;
    ~Observation();

    // Ends the observation; harmless when it has already ended.
    void invalidate() noexcept;
    // True while changes are still delivered: not invalidated, observed object and observer alive.
    bool isValid() const noexcept;
    const QString &keyPath() const noexcept;

private:
    friend class Object;
    explicit Observation(detail::Observance *observance) noexcept;
    detail::Observance *observance_ = nullptr;
};

// Calls a function once when an object is destroyed, unless the watch ended first. The function runs
// during the object's destruction: it may use the object's address as a key, nothing more.
class DeathWatch
{
public:
    DeathWatch() noexcept = default;
    DeathWatch(const Object *object, std::function<void()> onDestroyed);
    DeathWatch(DeathWatch &&other) noexcept;
    DeathWatch &operator=(DeathWatch &&other) noexcept;
    DeathWatch(const DeathWatch &) = delete;
    DeathWatch &operator=(const DeathWatch &) = delete;
    ~DeathWatch();

    void cancel() noexcept;
    // True until the object is destroyed or the watch is cancelled.
    bool isWatching() const noexcept;

private:
    detail::WatchRecord *record_ = nullptr;
};

namespace detail {
// The engine's access to the private observation state of objects.
struct ObservationAccess
{
    static void objectDestroyed(Object *object);
    static ObservationInfo *&info(const Object *object) { return object->observation_; }
    static bool isDestroying(const Object *object) { return object->isDestroying(); }
    static long retainCount(const Object *object) { return object->refs_.load(std::memory_order_relaxed); }
};
} // namespace detail

} // namespace kit
