/*
 * Gives any two objects equality, hashing, order and plain forms through free functions that
 * accept nil, and limits how deep walks and releases of nested containers go. The helpers ask a
 * KTValueObject through its virtual methods and fall back to identity or a plain reference for
 * other objects. The defaults of KTValueObject follow the same fallback, so a subclass overrides
 * only what it can do better. The nesting count and the release queue are kept per thread.
 */
#include "KTObject.h"

#include "KTException.h"
#include "KTValues.h"

#include <functional>
#include <utility>
#include <vector>

namespace {

// The number of KTNestingGuard objects alive on this thread, unless KTExchangeConversionNesting
// has swapped in another count.
thread_local int nesting = 0;

// While a reference is being released, further releases from destructors are queued here instead of
// recursing.
thread_local bool draining = false;
thread_local std::vector<KTObjectRef> pendingReleases;

} // namespace

// ---- KTValueObject ----

bool KTValueObject::isEqualToObject(const kit::Object &other) const { return this == &other; }

std::size_t KTValueObject::hashValue() const { return std::hash<const void *>()(this); }

std::optional<std::partial_ordering> KTValueObject::compareToObject(const kit::Object &) const { return std::nullopt; }

kit::Value KTValueObject::plainValue() const { return kit::Value(KTObjectRef(const_cast<KTValueObject *>(this))); }

kit::Value KTValueObject::descriptionValue() const { return plainValue(); }

KTObjectRef KTValueObject::immutableCopy() const { return KTObjectRef(const_cast<KTValueObject *>(this)); }

void KTValueObject::forEachHeldReference(const std::function<void(const kit::Object *)> &) const { }

void KTValueObject::dropHeldReferences() { }

// ---- Helpers over any object ----

bool KTIsEqual(const kit::Object *a, const kit::Object *b)
{
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    // Only the left operand is asked, so an object that is no KTValueObject equals nothing but
    // itself, even when the right one is a value object.
    if (const auto *value = dynamic_cast<const KTValueObject *>(a))
        return value->isEqualToObject(*b);
    return false;
}

std::size_t KTHash(const kit::Object *object)
{
    if (const auto *value = dynamic_cast<const KTValueObject *>(object))
        return value->hashValue();
    return std::hash<const void *>()(object);
}

std::optional<std::partial_ordering> KTCompare(const kit::Object *a, const kit::Object *b)
{
    // Nil has no order, not even against nil, although KTIsEqual calls two nils equal.
    if (!a || !b)
        return std::nullopt;
    if (const auto *value = dynamic_cast<const KTValueObject *>(a))
        return value->compareToObject(*b);
    return std::nullopt;
}

kit::Value KTPlainValue(const kit::Object *object)
{
    if (!object)
        return {};
    if (const auto *value = dynamic_cast<const KTValueObject *>(object))
        return value->plainValue();
    return kit::Value(KTObjectRef(const_cast<kit::Object *>(object)));
}

kit::Value KTDescriptionValue(const kit::Object *object)
{
    if (!object)
        return {};
    if (const auto *value = dynamic_cast<const KTValueObject *>(object))
        return value->descriptionValue();
    return kit::Value(KTObjectRef(const_cast<kit::Object *>(object)));
}

QString KTDescription(const kit::Object *object) { return object ? object->description() : QStringLiteral("(null)"); }

QString KTClassName(const kit::Object *object)
{
    if (!object)
        return QStringLiteral("nil");
    if (const auto *cls = KTCast<KTClassObject>(object))
        return cls->representedClass().name();
    return object->className();
}

// ---- Nesting and releases ----

KTNestingGuard::KTNestingGuard()
{
    // The check comes before the increment because a constructor that throws gets no destructor
    // call; counting first would leave the count one too high. With 512 guards alive, the next one
    // raises.
    if (nesting >= KTMaximumNesting)
        KTRaise(QString::fromLatin1(KTInvalidArgumentException),
                QStringLiteral("collections are nested too deeply (or contain themselves)"));
    ++nesting;
}

KTNestingGuard::~KTNestingGuard() { --nesting; }

int KTExchangeConversionNesting(int other) { return std::exchange(nesting, other); }

void KTReleaseLater(KTObjectRef &&object)
{
    if (!object)
        return;
    // A call made from a destructor during a release only queues its reference; the outermost call
    // frees it from its loop, so the stack stays flat however deep the container is.
    if (draining) {
        pendingReleases.push_back(std::move(object));
        return;
    }
    draining = true;
    object.reset();
    while (!pendingReleases.empty()) {
        // The reference is moved out and its slot popped before the reset, since the reset can run
        // destructors that push onto this same vector.
        KTObjectRef next = std::move(pendingReleases.back());
        pendingReleases.pop_back();
        next.reset();
    }
    draining = false;
}
