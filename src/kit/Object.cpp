#include "Object.h"

#include "Class.h"
#include "KeyValueObserving.h"

#include <cxxabi.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <typeinfo>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RV_WEAK_POOL_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define RV_WEAK_POOL_ASAN 1
#endif
#ifdef RV_WEAK_POOL_ASAN
#include <sanitizer/asan_interface.h>
#define RV_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define RV_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define RV_POISON(address, size) ((void)(address), (void)(size))
#define RV_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace kit {

std::mutex &detail::weakControlMutex(const WeakControl *control) noexcept
{
    // Enough locks that threads locking weak references of different objects seldom share one.
    static std::mutex locks[64];
    const auto address = reinterpret_cast<std::uintptr_t>(control);
    return locks[(address >> 3) % 64];
}

namespace {

// The weak controls' words, carved from blocks that are kept for the life of the process (the pool
// holds as many words as were ever alive at once). A word given back holds the next free word.
// Under AddressSanitizer a free word is poisoned, so that a use after the last release is reported
// as it would be for a block of its own.
class WeakControlPool
{
public:
    static WeakControlPool &shared()
    {
        // Never destroyed: weak references held by objects of static storage are dropped after it.
        static WeakControlPool *pool = new WeakControlPool;
        return *pool;
    }

    void *take()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (free_) {
            void *word = free_;
            RV_UNPOISON(word, sizeof(detail::WeakControl));
            std::memcpy(&free_, word, sizeof(void *));
            return word;
        }
        if (used_ == kWordsPerBlock) {
            // The block's first word links it to the one before, so that every block stays reachable.
            auto *block = static_cast<Word *>(::operator new(sizeof(Word) * kWordsPerBlock));
            block[0].previous = block_;
            block_ = block;
            used_ = 1;
            RV_POISON(block + 1, sizeof(Word) * (kWordsPerBlock - 1));
        }
        Word *word = block_ + used_++;
        RV_UNPOISON(word, sizeof(detail::WeakControl));
        return word;
    }

    void give(void *word) noexcept
    {
        std::lock_guard<std::mutex> guard(mutex_);
        std::memcpy(word, &free_, sizeof(void *));
        free_ = word;
        RV_POISON(word, sizeof(detail::WeakControl));
    }

private:
    union Word
    {
        Word *previous;
        alignas(detail::WeakControl) unsigned char control[sizeof(detail::WeakControl)];
    };
    static_assert(sizeof(Word) == sizeof(detail::WeakControl) && sizeof(Word) >= sizeof(void *));
    static constexpr std::size_t kWordsPerBlock = 4096; // 32 KiB

    std::mutex mutex_;
    void *free_ = nullptr;
    Word *block_ = nullptr;
    std::size_t used_ = kWordsPerBlock;
};

} // namespace

detail::WeakControl *detail::allocateWeakControl(bool alive)
{
    auto *control = new (WeakControlPool::shared().take()) WeakControl;
    if (alive)
        control->state.store(1 | WeakControl::kAlive, std::memory_order_relaxed);
    return control;
}

void detail::freeWeakControl(WeakControl *control) noexcept
{
    control->~WeakControl();
    WeakControlPool::shared().give(control);
}

Object::~Object()
{
    // Observers and watchers of this object learn that it is gone; nothing here calls back into it.
    if (observation_)
        detail::ObservationAccess::objectDestroyed(this);
    if (auto *control = weak_.load(std::memory_order_acquire)) {
        {
            std::lock_guard<std::mutex> guard(detail::weakControlMutex(control));
            control->state.fetch_and(~detail::WeakControl::kAlive, std::memory_order_acq_rel);
        }
        control->release();
    }
}

void Object::destroy() const noexcept
{
    // Weak references stop answering the object before any destructor runs.
    if (auto *control = weak_.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> guard(detail::weakControlMutex(control));
        control->state.fetch_and(~detail::WeakControl::kAlive, std::memory_order_acq_rel);
    }
    refs_.store(kDestroying, std::memory_order_relaxed);
    delete this;
}

detail::WeakControl *Object::weakControl() const
{
    detail::WeakControl *control = weak_.load(std::memory_order_acquire);
    if (control)
        return control;
    detail::WeakControl *fresh = detail::allocateWeakControl(!isDestroying());
    if (weak_.compare_exchange_strong(control, fresh, std::memory_order_acq_rel))
        return fresh;
    detail::freeWeakControl(fresh);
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
