#include "Object.h"

#include "Class.h"
#include "KeyValueObserving.h"

#include <cxxabi.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace kit {

std::mutex &detail::weakControlMutex(const WeakControl *control) noexcept
{
    // Enough locks that threads locking weak references of different objects seldom share one.
    static std::mutex locks[64];
    const auto address = reinterpret_cast<std::uintptr_t>(control);
    return locks[(address >> 4) % 64];
}

Object::~Object()
{
    // Observers and watchers of this object learn that it is gone; nothing here calls back into it.
    if (observation_)
        detail::ObservationAccess::objectDestroyed(this);
    if (auto *control = weak_.load(std::memory_order_acquire)) {
        {
            std::lock_guard<std::mutex> guard(detail::weakControlMutex(control));
            control->object = nullptr;
        }
        if (control->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete control;
    }
}

void Object::destroy() const noexcept
{
    // Weak references stop answering the object before any destructor runs.
    if (auto *control = weak_.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> guard(detail::weakControlMutex(control));
        control->object = nullptr;
    }
    refs_.store(kDestroying, std::memory_order_relaxed);
    delete this;
}

detail::WeakControl *Object::weakControl() const
{
    detail::WeakControl *control = weak_.load(std::memory_order_acquire);
    if (control)
        return control;
    auto fresh = std::make_unique<detail::WeakControl>();
    fresh->object = isDestroying() ? nullptr : const_cast<Object *>(this);
    if (weak_.compare_exchange_strong(control, fresh.get(), std::memory_order_acq_rel))
        return fresh.release();
    return control; // another thread made it first
}

bool Object::tryRetain() const noexcept
{
    long n = refs_.load(std::memory_order_relaxed);
    while (n != 0 && n < kDestroying) {
        if (refs_.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel, std::memory_order_relaxed))
            return true;
    }
    return false;
}

QString Object::className() const
{
    const Class &cls = objectClass();
    if (&cls != &Object::staticClass())
        return cls.name();
    const char *mangled = typeid(*this).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void *)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                      std::free);
    return QString::fromUtf8(status == 0 && demangled ? demangled.get() : mangled);
}

QString Object::description() const
{
    return QStringLiteral("<%1: 0x%2>").arg(className(), QString::number(reinterpret_cast<quintptr>(this), 16));
}

} // namespace kit
