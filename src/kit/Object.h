#pragma once

// kit::Object — the intrusively reference-counted base of model objects and of the objects that
// dynamic values refer to. kit::Ref<T> holds a strong reference, kit::WeakRef<T> a weak one that
// answers null once the object is gone. Counting is atomic: references may be taken and dropped on any
// thread. Objects are made with kit::make (or new, handed at once to a Ref), never on the stack.
//
// Every object takes part in key-value coding and key-value observing through its registered class
// (Class.h, KIT_OBJECT/KIT_CLASS): valueForKey/valueForKeyPath/setValueForKey read and write
// properties by name, observe() follows a key path, and the will/did announcements tell observers of
// a change. Observing and announcing belong to the thread that owns the object (the main thread for
// the model); they take no lock.

#include <QString>

#include <QStringView>

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <type_traits>
#include <utility>

namespace kit {

class Object;
class Class;
class Value;
class Set;
class IndexSet;
class Observation;
struct Change;
template <typename T>
class ClassBuilder;

// Options of an observation (the platform's values).
enum ObservingOption : unsigned {
    ObservingNew = 0x01, // the change carries the new value
    ObservingOld = 0x02, // the change carries the old value
    ObservingInitial = 0x04, // one notification at once, when the observation is made
    ObservingPrior = 0x08, // a notification before each change as well as after it
    // The kit's own: with ObservingNew and ObservingOld, only the members that move in a to-many
    // insertion, removal or replacement; a setting (the whole collection announced anew) carries
    // neither value, so that a large collection is not gathered twice for an observer that only
    // follows its members.
    ObservingMembersOnly = 0x100,
};
using ObservingOptions = unsigned;

// Kinds of change (the platform's values).
enum class ChangeKind : int {
    Setting = 1,
    Insertion = 2,
    Removal = 3,
    Replacement = 4,
};

// Changes of an unordered to-many property (the platform's values).
enum class SetMutation : int {
    Union = 1, // objects are added
    Minus = 2, // objects are removed
    Intersect = 3, // only objects also in the given ones are kept
    Set = 4, // the given objects become the members
};

using ObservationCallback = std::function<void(const Change &)>;

namespace detail {
struct ObservationInfo;
struct ObservationAccess;

// Shared by an object and its weak references; made when the first weak reference is. Every
// transaction and trade that lots point to has one, so it is one word, taken from a pool of such
// words (allocateWeakControl), and holds no lock of its own: a lock of a small shared set guards the
// object's aliveness (weakControlMutex), taken only while it is read to lock a reference or cleared
// as the object dies. The weak reference keeps the object's pointer itself.
struct WeakControl
{
    // Set while the object lives; cleared, under the lock, as it begins to die.
    static constexpr long kAlive = 1L << 62;
    static constexpr long kReferences = kAlive - 1;
    // kAlive while the object lives, and the object's own share plus one per weak reference.
    std::atomic<long> state{1};

    bool isAlive() const noexcept { return (state.load(std::memory_order_acquire) & kAlive) != 0; }
    void retain() noexcept { state.fetch_add(1, std::memory_order_relaxed); }
    // Drops one share and gives the word back to the pool after the last.
    void release() noexcept;
};
std::mutex &weakControlMutex(const WeakControl *control) noexcept;
// A word of the pool, answering `alive` or not, with one share (the object's). Thread-safe.
WeakControl *allocateWeakControl(bool alive);
void freeWeakControl(WeakControl *control) noexcept;

inline void WeakControl::release() noexcept
{
    if ((state.fetch_sub(1, std::memory_order_acq_rel) & kReferences) == 1)
        freeWeakControl(this);
}
} // namespace detail

class Object
{
public:
    Object() noexcept = default;
    // A copy is a new object: it starts with no references of its own.
    Object(const Object &) noexcept { }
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
    // The class name used by description(): the registered class's name, or the C++ type's name for
    // a class that did not register.
    virtual QString className() const;

    // The root of the class registry ("Object") and the registered class of this object.
    static const Class &staticClass();
    virtual const Class &objectClass() const;

    // ---- Key-value coding ----
    // The value of a property, or of a method without arguments, named `key`; keys the class does
    // not know go to valueForUndefinedKey.
    Value valueForKey(QStringView key) const;
    // Follows a dotted path ("instrument.currentQuote.price"); see KeyValueCoding.h for collections
    // and the operators @count, @sum, @avg, @min and @max.
    Value valueForKeyPath(QStringView keyPath) const;
    // Sets a writable property, announcing the change unless the class switched that off for the
    // key. False, with a message, for an unknown or read-only key or a value of the wrong type.
    bool setValueForKey(const Value &value, QStringView key, QString *error = nullptr);
    bool setValueForKeyPath(const Value &value, QStringView keyPath, QString *error = nullptr);
    // Answers the key from the object under the class's forwarding key, or else the not-applicable
    // marker (KeyValueCoding.h).
    virtual Value valueForUndefinedKey(QStringView key) const;
    virtual bool setValueForUndefinedKey(const Value &value, QStringView key, QString *error);

    // ---- Key-value observing (KeyValueObserving.h) ----
    // Observes a key path of this object: the callback gets each change. The observation ends when
    // the returned handle is destroyed or invalidated, or when this object is destroyed; neither side
    // keeps the other alive.
    [[nodiscard]] Observation observe(QStringView keyPath, ObservingOptions options,
                                      ObservationCallback callback) const;
    // The same, also ending when `observer` is destroyed.
    [[nodiscard]] Observation observe(QStringView keyPath, ObservingOptions options, const Object *observer,
                                      ObservationCallback callback) const;

    // Announcements around a change of a property (setters of keys that do not notify
    // automatically call these). Every will is followed by its did.
    void willChangeValueForKey(QStringView key);
    void didChangeValueForKey(QStringView key);
    // Ordered to-many changes: insertion, removal or replacement of the members at `indexes`.
    void willChange(ChangeKind kind, const IndexSet &indexes, QStringView key);
    void didChange(ChangeKind kind, const IndexSet &indexes, QStringView key);
    // Unordered to-many changes; `objects` is a set or an array of members.
    void willChangeValueForKey(QStringView key, SetMutation mutation, const Value &objects);
    void didChangeValueForKey(QStringView key, SetMutation mutation, const Value &objects);
    // Announces a change of `key` around `change()`.
    template <typename F>
    void changeValueForKey(QStringView key, F &&change)
    {
        willChangeValueForKey(key);
        std::forward<F>(change)();
        didChangeValueForKey(key);
    }
    // Unordered to-many changes whose members are known exactly: `removed` are members leaving,
    // `added` objects arriving (either may be empty). Observers hear an insertion, a removal or a
    // replacement, as willChangeValueForKey with a set mutation would tell them; the matching did is
    // didChangeValueForKey(key, mutation, objects) with the mutation that the change is. For owners
    // that keep the members themselves (the key names no property of the class) and know what
    // changes without reading the members again.
    // The sets are taken over: move them in when they are not needed afterwards (a large change).
    void willChangeMembers(QStringView key, Set removed, Set added);
    // Whether anything observes this object (or watches it end).
    bool isObserved() const noexcept { return observation_ != nullptr; }
    // Whether an observation follows `key` of this object now.
    bool isObservedForKey(QStringView key) const noexcept;

private:
    template <typename T>
    friend class WeakRef;
    friend struct detail::ObservationAccess;

    // The count while the object is being destroyed: references taken and dropped by code that runs
    // during destruction can neither reach zero again nor revive the object.
    static constexpr long kDestroying = 1L << 40;
    bool isDestroying() const noexcept { return refs_.load(std::memory_order_relaxed) >= kDestroying; }

    void destroy() const noexcept;
    detail::WeakControl *weakControl() const;
    // Takes a strong reference unless the count already reached zero.
    bool tryRetain() const noexcept;

    mutable std::atomic<long> refs_{0};
    mutable std::atomic<detail::WeakControl *> weak_{nullptr};
    mutable detail::ObservationInfo *observation_ = nullptr;
};

template <typename T>
class Ref
{
public:
    Ref() noexcept = default;
    Ref(std::nullptr_t) noexcept { }
    Ref(T *object) noexcept : ptr_(object)
    {
        if (ptr_)
            ptr_->retain();
    }
    Ref(const Ref &other) noexcept : Ref(other.ptr_) { }
    Ref(Ref &&other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) { }
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U *, T *>>>
    Ref(const Ref<U> &other) noexcept : Ref(other.get())
    { }
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U *, T *>>>
    Ref(Ref<U> &&other) noexcept : ptr_(other.take())
    { }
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
    WeakRef(std::nullptr_t) noexcept { }
    WeakRef(T *object) : WeakRef()
    {
        if (object) {
            control_ = object->weakControl();
            control_->retain();
            ptr_ = object;
        }
    }
    WeakRef(const Ref<T> &ref) : WeakRef(ref.get()) { }
    WeakRef(const WeakRef &other) noexcept : control_(other.control_), ptr_(other.ptr_)
    {
        if (control_)
            control_->retain();
    }
    WeakRef(WeakRef &&other) noexcept
        : control_(std::exchange(other.control_, nullptr)), ptr_(std::exchange(other.ptr_, nullptr))
    { }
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
        std::lock_guard<std::mutex> guard(detail::weakControlMutex(control_));
        if (!control_->isAlive() || !ptr_->tryRetain())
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
        if (control_)
            control_->release();
        control_ = nullptr;
        ptr_ = nullptr;
    }

    detail::WeakControl *control_ = nullptr;
    T *ptr_ = nullptr;
};

template <typename T>
inline std::size_t qHash(const Ref<T> &ref, std::size_t seed = 0) noexcept
{
    return std::hash<const void *>()(ref.get()) ^ seed;
}

} // namespace kit

template <typename T>
struct std::hash<kit::Ref<T>>
{
    std::size_t operator()(const kit::Ref<T> &ref) const noexcept { return std::hash<const void *>()(ref.get()); }
};

// Declares the registry hooks of a kit::Object subclass; put it first in the class body and define
// the registration with KIT_CLASS in the source file (Class.h).
#define KIT_OBJECT(ClassName)                                                                                          \
public:                                                                                                                \
    static const ::kit::Class &staticClass();                                                                          \
    const ::kit::Class &objectClass() const override;                                                                  \
                                                                                                                       \
private:                                                                                                               \
    friend class ::kit::ClassBuilder<ClassName>;                                                                       \
    static void describeClass(::kit::ClassBuilder<ClassName> &cls);
