#pragma once

// The one place where predicates and sort descriptors take a value by key path from the object they
// evaluate.

#include "Value.h"

#include <QString>

#include <cstddef>

namespace kit {
class Class;
class Method;
class Property;
} // namespace kit

namespace kit::detail {

// The value of a key path ("a.b.c", components may be collection operators such as "@count") of a
// registered object, a dictionary or a collection, through key-value coding. A key that does not
// apply to the object answers null.
Value valueForKeyPathOf(const Value &object, const QString &keyPath);

// Reads one key path from many objects, each answer the one valueForKeyPathOf gives. For a registered
// object the path's first key is looked up once per class (a property, else a method without
// arguments, else the object's own valueForUndefinedKey, asked each time) instead of by name at each
// object. Anything else (dictionaries, collections, an operator first) goes the usual way.
class KeyPathReader
{
public:
    explicit KeyPathReader(const QString &keyPath);

    Value valueOf(const Value &object);

private:
    struct Resolution
    {
        const Class *cls = nullptr;
        const Property *property = nullptr;
        const Method *method = nullptr;
    };
    const Resolution &resolve(const Class &cls);

    QString keyPath_;
    QString first_;
    QString rest_;
    bool hasRest_ = false;
    // Whether the first key can be resolved by class (not an operator).
    bool byClass_ = false;
    // The classes met so far; the objects of a sort are of a few classes.
    static constexpr std::size_t kClasses = 16;
    Resolution resolved_[kClasses];
    std::size_t count_ = 0;
    std::size_t last_ = 0;
};

} // namespace kit::detail
