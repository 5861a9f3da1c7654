/*
 * Reads values by key path for callers to whom a key that does not apply is the same as no value.
 * valueForKeyPathOf walks the path through key-value coding and then replaces the markers.
 * KeyPathReader remembers, class by class, how the first key is read, and leaves the rest of the
 * path to the ordinary walk.
 */
#include "KeyPathLookup.h"

#include "Class.h"
#include "KeyValueCoding.h"

#include <span>

namespace kit::detail {

namespace {

// Predicates and sorts read a key that does not apply to an object (a bond's market
// capitalisation) as no value, also inside the array that a to-many key path answers.
Value withoutMarkers(Value value)
{
    // Only the not-applicable marker is replaced; the other two markers pass through.
    if (isNotApplicable(value))
        return Value();
    if (value.isArray() || value.isSet()) {
        const Array &members = value.isSet() ? value.toSet().values() : value.toArray();
        bool marked = false;
        for (const Value &member : members)
            marked = marked || isNotApplicable(member);
        // A new collection is built only when a direct member is marked. In an array the null
        // takes the marker's place, so length and positions stay the same.
        if (marked) {
            if (value.isSet()) {
                Set cleaned;
                for (const Value &member : members)
                    cleaned.insert(isNotApplicable(member) ? Value() : member);
                return Value(std::move(cleaned));
            }
            Array cleaned;
            cleaned.reserve(members.size());
            for (const Value &member : members)
                cleaned.push_back(isNotApplicable(member) ? Value() : member);
            return Value(std::move(cleaned));
        }
    }
    return value;
}

} // namespace

Value valueForKeyPathOf(const Value &object, const QString &keyPath)
{
    return withoutMarkers(valueForKeyPath(object, keyPath));
}

KeyPathReader::KeyPathReader(const QString &keyPath) : keyPath_(keyPath)
{
    // Splits at the first dot: "a.b.c" gives first_ "a" and rest_ "b.c".
    const qsizetype dot = keyPath.indexOf(QLatin1Char('.'));
    hasRest_ = dot >= 0;
    first_ = hasRest_ ? keyPath.left(dot) : keyPath;
    rest_ = hasRest_ ? keyPath.mid(dot + 1) : QString();
    byClass_ = !first_.startsWith(QLatin1Char('@'));
}

const KeyPathReader::Resolution &KeyPathReader::resolve(const Class &cls)
{
    // Objects of the same class in a row skip the scan. Entries match by class address and hold
    // plain pointers, so the classes must outlive the reader.
    if (count_ > 0 && resolved_[last_].cls == &cls)
        return resolved_[last_];
    for (std::size_t i = 0; i < count_; ++i) {
        if (resolved_[i].cls == &cls) {
            last_ = i;
            return resolved_[i];
        }
    }
    // The look-ups Object::valueForKey makes, in its order.
    Resolution found;
    found.cls = &cls;
    found.property = cls.property(first_);
    if (!found.property) {
        const Method *m = cls.method(first_);
        if (m && m->argumentCount() == 0 && m->result().code != TypeCode::Void)
            found.method = m;
    }
    // A new class takes the next free slot; once all 16 are taken it overwrites the slot after the
    // last one used, and slot 0 follows slot 15.
    last_ = count_ < kClasses ? count_++ : (last_ + 1) % kClasses;
    resolved_[last_] = found;
    return resolved_[last_];
}

Value KeyPathReader::valueOf(const Value &object)
{
    const Object *target = object.isObject() ? object.toObject() : nullptr;
    if (!target || !byClass_)
        return valueForKeyPathOf(object, keyPath_);
    const Resolution &r = resolve(target->objectClass());
    Value value;
    bool answered = false;
    if (r.property) {
        value = r.property->get(*target);
        answered = true;
    } else if (r.method) {
        answered = r.method->invoke(const_cast<Object *>(target), std::span<const Value>(), &value);
    }
    // Reached when the class has no property or suitable method for the key, or when invoke fails.
    // Object::valueForKey falls back in the same way, and the two must stay in step.
    if (!answered)
        value = target->valueForUndefinedKey(first_);
    if (hasRest_)
        value = valueForKeyPath(value, rest_);
    return withoutMarkers(std::move(value));
}

} // namespace kit::detail
