#pragma once

// kit::Object — the intrusively reference-counted base of model objects and of the objects that
// dynamic values refer to. kit::Ref<T> holds a strong reference, kit::WeakRef<T> a weak one that
// answers null once the object is gone. Counting is atomic: references may be taken and dropped on any
// thread.

#include <QString>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <type_traits>
#include <utility>

namespace kit {

class Object;

namespace detail {
// Shared by an object and its weak references; made when the first weak reference is.
struct WeakControl
{
    std::mutex mutex;
    Object *object = nullptr;           // null once the object began to die
    std::atomic<long> references{1};    // the object's own share plus one per weak reference
};
} // namespace detail

class Object
{
public:
    Object() noexcept = default;
    // A copy is a new object: it starts with no references of its own.
    Object(const Object &) noexcept {}
    Object &operator=(const Object &) noexcept { return *this; }
    virtual ~Object();

    void retain() const noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
    void release() const noexcept
    {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            destroy();
    }
    long retainCount() const noexcept { return refs_.load(std::memory_order_relaxed); }

    // The text shown for the object in logs and value descriptions: "<ClassName: 0x...>".
    virtual QString description() const;
    // The class name used by description(); subclasses with a registered class answer its name.
    virtual QString className() const;

private:
    template <typename T>
    friend class WeakRef;

    void destroy() const noexcept;
    detail::WeakControl *weakControl() const;
    // Takes a strong reference unless the count already reached zero.
    bool tryRetain() const noexcept;

    mutable std::atomic<long> refs_{0};
    mutable std::atomic<detail::WeakControl *> weak_{nullptr};
};

template <typename T>
class Ref
{
public:
    Ref() noexcept = default;
    Ref(std::nullptr_t) noexcept {}
    Ref(T *object) noexcept : ptr_(object)
    {
        if (ptr_)
            ptr_->retain();
    }
    Ref(const Ref &other) noexcept : Ref(other.ptr_) {}
    Ref(Ref &&other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U *, T *>>>
    Ref(const Ref<U> &other) noexcept : Ref(other.get())
    {
    }
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U *, T *>>>
    Ref(Ref<U> &&other) noexcept : ptr_(other.take())
    {
    }
    ~Ref()
    {
        if (ptr_)
            ptr_->release();
    }
    Ref &operator=(Ref other) noexcept
    {
        std::swap(ptr_, other.ptr_);
        return *this;
    }

    T *get() const noexcept { return ptr_; }
    T *operator->() const noexcept { return ptr_; }
    T &operator*() const noexcept { return *ptr_; }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }
    // Hands the reference over to the caller, who must release it.
    T *take() noexcept { return std::exchange(ptr_, nullptr); }
    void reset() noexcept { *this = Ref(); }

    friend bool operator==(const Ref &a, const Ref &b) noexcept { return a.ptr_ == b.ptr_; }
    friend bool operator==(const Ref &a, std::nullptr_t) noexcept { return a.ptr_ == nullptr; }

private:
    T *ptr_ = nullptr;
};

// Makes a new object and answers the first strong reference to it.
template <typename T, typename... Args>
Ref<T> make(Args &&...args)
{
    return Ref<T>(new T(std::forward<Args>(args)...));
}

// A reference that does not keep its object alive; lock() answers null once the object is gone.
template <typename T>
class WeakRef
{
public:
    WeakRef() noexcept = default;
    WeakRef(std::nullptr_t) noexcept {}
    WeakRef(T *object) : WeakRef()
    {
        if (object) {
            control_ = object->weakControl();
            control_->references.fetch_add(1, std::memory_order_relaxed);
            ptr_ = object;
        }
    }
    WeakRef(const Ref<T> &ref) : WeakRef(ref.get()) {}
    WeakRef(const WeakRef &other) noexcept : control_(other.control_), ptr_(other.ptr_)
    {
        if (control_)
            control_->references.fetch_add(1, std::memory_order_relaxed);
    }
    WeakRef(WeakRef &&other) noexcept
        : control_(std::exchange(other.control_, nullptr)), ptr_(std::exchange(other.ptr_, nullptr))
    {
    }
    ~WeakRef() { drop(); }
    WeakRef &operator=(WeakRef other) noexcept
    {
        std::swap(control_, other.control_);
        std::swap(ptr_, other.ptr_);
        return *this;
    }

    Ref<T> lock() const
    {
        if (!control_)
            return {};
        std::lock_guard<std::mutex> guard(control_->mutex);
        if (!control_->object || !ptr_->tryRetain())
            return {};
        Ref<T> ref(ptr_);
        ptr_->release(); // the Ref took its own reference
        return ref;
    }
    bool expired() const { return !lock(); }
    void reset() noexcept { *this = WeakRef(); }

private:
    void drop() noexcept
    {
        if (control_ && control_->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete control_;
        control_ = nullptr;
        ptr_ = nullptr;
    }

    detail::WeakControl *control_ = nullptr;
    T *ptr_ = nullptr;
};

} // namespace kit
