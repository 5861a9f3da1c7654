#pragma once

// How a deferred message holds on to its target. A message sent later (after a delay, on another
// thread) must not reach a target that is gone, so raw pointers are not accepted: the target is held
//  - strongly by kit::Ref<T> or std::shared_ptr<T> (kept alive until the message is delivered),
//  - weakly by kit::WeakRef<T>, std::weak_ptr<T> or QPointer<T> (the message is dropped when the
//    target is gone; QPointer only for a QObject that lives on the thread the message runs on).
// rvHoldTarget(T *) picks kit::Ref for kit objects and QPointer for QObjects.

#include "kit/Object.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <type_traits>

template <typename Handle>
struct RVTargetHandle; // no definition: a handle that cannot keep its target safe does not compile

template <typename T>
struct RVTargetHandle<kit::Ref<T>>
{
    using Target = T;
    static const kit::Ref<T> &lock(const kit::Ref<T> &handle) { return handle; }
};

template <typename T>
struct RVTargetHandle<kit::WeakRef<T>>
{
    using Target = T;
    static kit::Ref<T> lock(const kit::WeakRef<T> &handle) { return handle.lock(); }
};

template <typename T>
struct RVTargetHandle<std::shared_ptr<T>>
{
    using Target = T;
    static const std::shared_ptr<T> &lock(const std::shared_ptr<T> &handle) { return handle; }
};

template <typename T>
struct RVTargetHandle<std::weak_ptr<T>>
{
    using Target = T;
    static std::shared_ptr<T> lock(const std::weak_ptr<T> &handle) { return handle.lock(); }
};

template <typename T>
struct RVTargetHandle<QPointer<T>>
{
    using Target = T;
    static T *lock(const QPointer<T> &handle) { return handle.data(); }
};

// The handle for a plain pointer: a strong reference to a kit object, a guarded pointer to a QObject.
template <typename T>
auto rvHoldTarget(T *target)
{
    if constexpr (std::is_base_of_v<kit::Object, T>) {
        return kit::Ref<T>(target);
    } else if constexpr (std::is_base_of_v<QObject, T>) {
        return QPointer<T>(target);
    } else {
        static_assert(std::is_base_of_v<kit::Object, T> || std::is_base_of_v<QObject, T>,
                      "pass a kit::Ref, kit::WeakRef, std::shared_ptr, std::weak_ptr or QPointer");
    }
}

template <typename Handle>
Handle rvHoldTarget(Handle handle) requires requires
{
    typename RVTargetHandle<Handle>::Target;
}
{
    return handle;
}
