#pragma once

// A message sent later: afterDelay(target, d).send(&T::method, args...) calls target->method(args...)
// d seconds later on the current run loop (default mode; 0: the next pass). The arguments are copied
// now. A proxy may send several messages; each is scheduled on its own, with the same target and
// delay. A message the target does not have does not compile.
//
// The scheduled message belongs to the message itself, not to the target: withdrawing the target's
// own delayed performs (RunLoop::cancelPerforms) does not withdraw it. How the target is held is
// the handle's business (RVTargetHandle.h): a kit object is kept alive until delivery, a QObject
// or a weak handle is not, and a message for a target that is gone by then is dropped.

#include "RVTargetHandle.h"

#include "kit/RunLoop.h"

#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

template <typename Handle>
class RVAfterDelayProxy
{
public:
    using Target = typename RVTargetHandle<Handle>::Target;

    RVAfterDelayProxy(Handle target, double delay) : target_(std::move(target)), delay_(delay) { }

    void setTarget(Handle target) { target_ = std::move(target); }
    const Handle &target() const { return target_; }
    void setDelay(double delay) { delay_ = delay; }
    double delay() const { return delay_; }

    template <typename R, typename C, typename... Params, typename... Args>
    requires std::is_base_of_v<C, Target> && std::is_invocable_v<R (C::*)(Params...), Target *, Args...>
    void send(R (C::*method)(Params...), Args &&...args) const { schedule(method, std::forward<Args>(args)...); }

    template <typename R, typename C, typename... Params, typename... Args>
    requires std::is_base_of_v<C, Target> && std::is_invocable_v<R (C::*)(Params...) const, Target *, Args...>
    void send(R (C::*method)(Params...) const, Args &&...args) const { schedule(method, std::forward<Args>(args)...); }

private:
    template <typename Method, typename... Args>
    void schedule(Method method, Args &&...args) const
    {
        auto arguments = std::make_tuple(std::decay_t<Args>(std::forward<Args>(args))...);
        kit::RunLoop::current().performAfterDelay(
            delay_,
            [target = target_, method, arguments = std::move(arguments)]() mutable {
                auto held = RVTargetHandle<Handle>::lock(target);
                if (!held)
                    return; // the target is gone
                Target *object = &*held;
                std::apply([&](auto &...a) { std::invoke(method, object, a...); }, arguments);
            },
            kit::RunLoopMode::Default);
    }

    Handle target_;
    double delay_;
};

// The proxy for a target: a kit::Ref, kit::WeakRef, std::shared_ptr, std::weak_ptr, QPointer, or a
// plain pointer to a kit object (held strongly) or a QObject (guarded).
template <typename T>
auto afterDelay(T &&target, double delay)
{
    auto handle = rvHoldTarget(std::forward<T>(target));
    return RVAfterDelayProxy<decltype(handle)>(std::move(handle), delay);
}
