/*
 * Turns a method call into a closure that runs on a chosen thread. The onThread and onMainThread
 * helpers make a handle for the target and build a proxy around it; both send overloads go through
 * forward, which packs the method with its arguments and gives the closure to
 * kit::RunLoop::runOnThread. A shared result slot carries the return value back to a sender that
 * waits.
 */
#pragma once

// A message sent on another thread: onThread(target, thread, wait).send(&T::method, args...) calls
// target->method(args...) on the thread's run loop (common modes). With wait set the sender blocks
// until it has run and gets the real result (at once when the thread is its own); without waiting
// it gets a default value. The arguments are copied. The target is held by its handle
// (RVTargetHandle.h); a target that is gone when the message arrives does not get it.

#include "RVTargetHandle.h"

#include "kit/RunLoop.h"

#include <QCoreApplication>
#include <QThread>

#include <functional>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

template <typename Handle>
class RVThreadProxy
{
public:
    using Target = typename RVTargetHandle<Handle>::Target;

    RVThreadProxy(Handle target, QThread *thread, bool wait)
        : target_(std::move(target)), targetThread_(thread), shouldWaitUntilDone_(wait)
    { }

    void setTarget(Handle target) { target_ = std::move(target); }
    const Handle &target() const { return target_; }
    void setTargetThread(QThread *thread) { targetThread_ = thread; }
    QThread *targetThread() const { return targetThread_; }
    void setShouldWaitUntilDone(bool wait) { shouldWaitUntilDone_ = wait; }
    bool shouldWaitUntilDone() const { return shouldWaitUntilDone_; }

    // Takes non-const methods; the overload below takes const ones, whose pointer type differs. C
    // may be a base of the target, so inherited methods can be sent, and arguments that do not fit
    // are rejected at the call.
    template <typename R, typename C, typename... Params, typename... Args>
    requires std::is_base_of_v<C, Target> && std::is_invocable_v<R (C::*)(Params...), Target *, Args...> R
    send(R (C::*method)(Params...), Args &&...args)
    const { return forward<R>(method, std::forward<Args>(args)...); }

    template <typename R, typename C, typename... Params, typename... Args>
    requires std::is_base_of_v<C, Target> && std::is_invocable_v<R (C::*)(Params...) const, Target *, Args...> R
    send(R (C::*method)(Params...) const, Args &&...args)
    const { return forward<R>(method, std::forward<Args>(args)...); }

private:
    template <typename R, typename Method, typename... Args>
    R forward(Method method, Args &&...args) const
    {
        static_assert(std::is_void_v<R> || std::is_default_constructible_v<R>,
                      "a result sent across threads needs a default value for the no-wait case");
        // Stored by value, because a sender that does not wait may have left its scope before the
        // method runs. A method that takes a non-const reference therefore changes the stored
        // copy, not the sender's variable.
        auto arguments = std::make_tuple(std::decay_t<Args>(std::forward<Args>(args))...);
        using Result = std::conditional_t<std::is_void_v<R>, bool, std::optional<std::decay_t<R>>>;
        // Shared between sender and closure, as either may finish first when there is no wait. For
        // a void method it is only a placeholder; otherwise it stays empty until the method has
        // returned.
        auto result = std::make_shared<Result>();
        // The closure has its own copy of the handle, so a later setTarget or the end of the proxy
        // does not change a message already sent.
        kit::RunLoop::runOnThread(targetThread_, shouldWaitUntilDone_,
                                  [target = target_, method, arguments = std::move(arguments), result]() mutable {
                                      // Looked up when the message arrives, not when it is sent;
                                      // held stays in scope until the method has returned.
                                      auto held = RVTargetHandle<Handle>::lock(target);
                                      if (!held)
                                          return;
                                      Target *object = &*held;
                                      std::apply(
                                          [&](auto &...a) {
                                              if constexpr (std::is_void_v<R>)
                                                  std::invoke(method, object, a...);
                                              else
                                                  *result = std::invoke(method, object, a...);
                                          },
                                          arguments);
                                  });
        if constexpr (!std::is_void_v<R>) {
            // The flag is tested first because without a wait the other thread may still be
            // writing the slot. After a wait the slot is empty if the target was gone, and R{} is
            // returned then too. A method returning int 7 gives 7 with a wait and 0 without.
            if (shouldWaitUntilDone_ && *result)
                return std::move(**result);
            return R{};
        }
    }

    Handle target_;
    QThread *targetThread_;
    bool shouldWaitUntilDone_;
};

template <typename T>
auto onThread(T &&target, QThread *thread, bool wait)
{
    auto handle = rvHoldTarget(std::forward<T>(target));
    return RVThreadProxy<decltype(handle)>(std::move(handle), thread, wait);
}

template <typename T>
auto onThread(T &&target, QThread *thread)
{
    return onThread(std::forward<T>(target), thread, false);
}

// The application object must exist already, since its thread is taken as the main one.
template <typename T>
auto onMainThreadWait(T &&target)
{
    return onThread(std::forward<T>(target), QCoreApplication::instance()->thread(), true);
}

template <typename T>
auto onMainThread(T &&target)
{
    return onThread(std::forward<T>(target), QCoreApplication::instance()->thread(), false);
}
