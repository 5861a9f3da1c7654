#pragma once

// The objects scripts see. Evaluating a node yields a kit::Object (or nil, a null reference): numbers,
// strings, collections, dates, closures, classes, signals and the application's own objects alike. The
// library's value classes derive from KTValueObject, which gives them equality, hashing, ordering and
// a plain form (kit::Value) for the methods of the application that take plain values.
//
// Every class of the library registers itself with kit::Class under the name scripts know it by
// (KT_CLASS below): "NSNumber", "NSMutableArray", "KTNull", ... Scripts name classes through that one
// registry; the scripting availability data of each class lives in its annotation slot
// (KTAvailability.h).

#include "kit/Class.h"
#include "kit/Object.h"
#include "kit/Value.h"

#include <QString>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

using KTObjectRef = kit::Ref<kit::Object>;

// Defines the registration of a library class declared with KIT_OBJECT under the name scripts use;
// the block that follows receives `cls`, the class's kit::ClassBuilder (its methods for scripts).
#define KT_CLASS(ClassName, RegisteredName, SuperName)                                                                 \
    const ::kit::Class &ClassName::staticClass()                                                                       \
    {                                                                                                                  \
        static const ::kit::Class *registered = [] {                                                                   \
            ::kit::ClassBuilder<ClassName> builder(QStringLiteral(RegisteredName), SuperName::staticClass());          \
            ClassName::describeClass(builder);                                                                         \
            return &builder.registerClass();                                                                           \
        }();                                                                                                           \
        return *registered;                                                                                            \
    }                                                                                                                  \
    const ::kit::Class &ClassName::objectClass() const { return staticClass(); }                                       \
    void ClassName::describeClass([[maybe_unused]] ::kit::ClassBuilder<ClassName> &cls)

struct KTMemoryAccount;

// What a value made during an evaluation holds of that evaluation's memory account (see
// KTEvaluationLimits::memoryLimit): charged as the value is made and grows, given back when it
// shrinks or goes. Outside an evaluation nothing is charged.
class KTMemoryCharge
{
public:
    KTMemoryCharge() = default;
    ~KTMemoryCharge();
    KTMemoryCharge(const KTMemoryCharge &) = delete;
    KTMemoryCharge &operator=(const KTMemoryCharge &) = delete;

    // Raises the evaluation error "memory limit exceeded" when the running evaluation's account
    // cannot take the bytes; nothing is charged then.
    void add(std::uint64_t bytes);
    void release(std::uint64_t bytes);

private:
    std::shared_ptr<KTMemoryAccount> account_;
    std::uint64_t bytes_ = 0;
};

// The bytes a member of a collection is reckoned to hold: its reference and a value of its own (a
// number; strings and collections are charged for themselves as well).
inline constexpr std::uint64_t KTEstimatedMemberBytes = 96;

// The base of the library's value classes.
class KTValueObject : public kit::Object
{
public:
    // Equality by value; the default is identity. Equal objects answer equal hashes.
    virtual bool isEqualToObject(const kit::Object &other) const;
    virtual std::size_t hashValue() const;
    // The order of two values (numbers numerically, strings by character order, dates by time);
    // nothing when the two cannot be ordered.
    virtual std::optional<std::partial_ordering> compareToObject(const kit::Object &other) const;
    // The value as plain data: numbers, text, dates, data and containers of them; objects without a
    // plain form answer a reference to themselves, KTNull and NSNull answer null.
    virtual kit::Value plainValue() const;
    // The value that description() prints through kit::Value's texts: like plainValue(), but
    // containers keep their KTNull members as objects (which print as "nil").
    virtual kit::Value descriptionValue() const;
    // What a dictionary keeps as key: mutable strings and containers give an immutable copy.
    virtual KTObjectRef immutableCopy() const;

    // For the collector of reference cycles (KTCycles.h), in the values that hold references to
    // other objects: calls `visit` once for each reference held (a member kept both in a list and in
    // an index twice), and lets every held reference go. The defaults hold none.
    virtual void forEachHeldReference(const std::function<void(const kit::Object *)> &visit) const;
    virtual void dropHeldReferences();

protected:
    KTValueObject() = default;
    // The memory this value holds, charged to the running evaluation (see KTMemoryCharge).
    void chargeMemory(std::uint64_t bytes) { charge_.add(bytes); }
    void releaseMemory(std::uint64_t bytes) { charge_.release(bytes); }

private:
    KTMemoryCharge charge_;
};

// Equality, hashing and order of any two objects (nil included): value objects by value, every other
// object by identity.
bool KTIsEqual(const kit::Object *a, const kit::Object *b);
std::size_t KTHash(const kit::Object *object);
std::optional<std::partial_ordering> KTCompare(const kit::Object *a, const kit::Object *b);

// The plain form of any object (nil, KTNull and NSNull give null; objects without one are referenced).
kit::Value KTPlainValue(const kit::Object *object);
kit::Value KTDescriptionValue(const kit::Object *object);
// The description of any object; nil gives "(null)".
QString KTDescription(const kit::Object *object);

// The class name scripts and error messages use for an object: a class object answers the class it
// stands for.
QString KTClassName(const kit::Object *object);

// The object as a T (a registered class), or null: decided by the registry's class of the object,
// which is cheaper than a dynamic_cast.
template <typename T>
T *KTCast(const kit::Object *object)
{
    if (!object || !object->objectClass().isSubclassOf(T::staticClass()))
        return nullptr;
    return static_cast<T *>(const_cast<kit::Object *>(object));
}

// Walks of nested containers (descriptions, equality, hashing, plain forms) go at most this deep, so
// that a container that holds itself, or one nested beyond reason, raises an invalid-argument
// exception instead of exhausting the stack.
inline constexpr int KTMaximumNesting = 512;

class KTNestingGuard
{
public:
    KTNestingGuard();
    ~KTNestingGuard();
    KTNestingGuard(const KTNestingGuard &) = delete;
    KTNestingGuard &operator=(const KTNestingGuard &) = delete;
};

// Exchanges this thread's count of nested guards with another (a sliced work keeps its own).
int KTExchangeConversionNesting(int other);

// Releases a reference at once, or, while another deferred release is running on this thread, after
// it: destructors of containers hand their members here, so that releasing a deeply nested container
// never recurses once per level.
void KTReleaseLater(KTObjectRef &&object);
