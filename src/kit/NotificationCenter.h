#pragma once

// Notifications: a name, the object that sends it (optional) and a user-info dictionary.
//
// NotificationCenter delivers a posted notification at once, on the posting thread, to every
// observer whose name and sender match (an empty name observes every name, a null sender every
// sender), in the order the observers were added. Observers may be added and removed from any
// thread and from inside a handler; an observer removed during a delivery is not called after its
// removal. A handler's exception reaches the poster.

#include "Object.h"
#include "Value.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kit {

class Notification
{
public:
    Notification() = default;
    explicit Notification(QString name, Ref<Object> object = {}, Dictionary userInfo = {})
        : name_(std::move(name)), object_(std::move(object)), userInfo_(std::move(userInfo))
    { }

    const QString &name() const { return name_; }
    // The sender (kept alive by the notification), or null.
    Object *object() const { return object_.get(); }
    template <typename T>
    T *objectAs() const
    {
        return dynamic_cast<T *>(object_.get());
    }
    const Ref<Object> &objectRef() const { return object_; }
    const Dictionary &userInfo() const { return userInfo_; }
    // The user-info entry for the key, or null.
    const Value &userInfoValue(const Value &key) const { return userInfo_.value(key); }

private:
    QString name_;
    Ref<Object> object_;
    Dictionary userInfo_;
};

class NotificationCenter
{
public:
    using Handler = std::function<void(const Notification &)>;
    using ObserverId = std::uint64_t;

    // The process-wide center.
    static NotificationCenter &defaultCenter();

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter &) = delete;
    NotificationCenter &operator=(const NotificationCenter &) = delete;

    // Observes notifications of that name (empty: all) from that sender (null: any sender). The
    // observer pointer only names the observation for removeObserver; it may be null.
    ObserverId addObserver(const void *observer, const QString &name, const Object *object, Handler handler);
    ObserverId addObserver(const QString &name, const Object *object, Handler handler)
    {
        return addObserver(nullptr, name, object, std::move(handler));
    }

    void removeObservation(ObserverId id);
    // Every observation of the observer.
    void removeObserver(const void *observer);
    // The observer's observations of that name and sender; an empty name or a null sender match any.
    void removeObserver(const void *observer, const QString &name, const Object *object);

    void post(const Notification &notification);
    void post(const QString &name, Ref<Object> object = {}, Dictionary userInfo = {})
    {
        post(Notification(name, std::move(object), std::move(userInfo)));
    }

    // Observations now registered (for diagnostics and tests).
    int observationCount() const;

private:
    struct Entry
    {
        ObserverId id;
        const void *observer;
        QString name;
        const Object *object;
        Handler handler;
        std::atomic<bool> removed{false};
    };

    template <typename Predicate>
    void removeWhere(Predicate predicate);

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
    ObserverId nextId_ = 1;
};

// Ends an observation when it goes out of scope.
class ScopedObservation
{
public:
    ScopedObservation() = default;
    ScopedObservation(NotificationCenter &center, NotificationCenter::ObserverId id) : center_(&center), id_(id) { }
    ~ScopedObservation() { reset(); }
    ScopedObservation(ScopedObservation &&other) noexcept
        : center_(std::exchange(other.center_, nullptr)), id_(std::exchange(other.id_, 0))
    { }
    ScopedObservation &operator=(ScopedObservation &&other) noexcept
    {
        if (this != &other) {
            reset();
            center_ = std::exchange(other.center_, nullptr);
            id_ = std::exchange(other.id_, 0);
        }
        return *this;
    }
    void reset()
    {
        if (center_)
            center_->removeObservation(id_);
        center_ = nullptr;
        id_ = 0;
    }

private:
    NotificationCenter *center_ = nullptr;
    NotificationCenter::ObserverId id_ = 0;
};

} // namespace kit
