/*
 * Reads and writes values by key or dotted path, choosing by the kind of the target. The free
 * functions hand an object to its own Object methods, which look the key up in its class; those
 * pass what they read back to the free functions for the rest of the path, so the two sides
 * recurse through each other. A read that finds no such key answers a marker, while a refused
 * write answers false with an optional message. Reads take a path apart from the front, writes
 * split off its last key.
 */
#include "KeyValueCoding.h"

#include "Calendar.h"
#include "Class.h"

namespace kit {

namespace {

// The shared objects behind the markers.
class Marker final : public Object
{
public:
    explicit Marker(QString text) : text_(std::move(text)) { }
    QString description() const override { return text_; }
    QString className() const override { return QStringLiteral("Marker"); }

private:
    QString text_;
};

// The markers are built on the first call and kept until exit, so each has one address, which
// isNotApplicable relies on. The argument must be 0, 1 or 2.
const Value &marker(int which)
{
    static const Value markers[3] = {
        Value(make<Marker>(QStringLiteral("<NOT APPLICABLE MARKER>"))),
        Value(make<Marker>(QStringLiteral("<NO SELECTION MARKER>"))),
        Value(make<Marker>(QStringLiteral("<MULTIPLE VALUES MARKER>"))),
    };
    return markers[which];
}

QString notCompliant(QStringView key)
{
    return QStringLiteral("this class is not key value coding-compliant for the key %1.").arg(key);
}

// Both views point into the caller's string, which must outlive them. hasRest tells "a." (a rest
// that is empty) from "a" (no rest at all).
struct Split
{
    QStringView first;
    QStringView rest; // empty when there is no dot
    bool hasRest = false;
};

// Cuts at the first dot only: "a.b.c" gives "a" and "b.c", and the next step of the walk splits
// the rest.
Split splitPath(QStringView path)
{
    const QChar *begin = path.data();
    const QChar *end = begin + path.size();
    for (const QChar *p = begin; p != end; ++p) {
        if (*p == u'.') {
            const qsizetype dot = p - begin;
            return {path.left(dot), path.mid(dot + 1), true};
        }
    }
    return {path, {}, false};
}

// For arrays and sets only; callers test the kind first and keep the collection alive while they
// use the result.
const Array &members(const Value &collection)
{
    return collection.isSet() ? collection.toSet().values() : collection.toArray();
}

// The values an aggregate works on: each member's value for the rest of the path (or the member).
Array operandValues(const Value &collection, QStringView rest, bool hasRest)
{
    Array out;
    const Array &items = members(collection);
    out.reserve(items.size());
    for (const Value &item : items)
        out.push_back(hasRest ? valueForKeyPath(item, rest) : item);
    return out;
}

// The rest is read from each member, not from the operator's result: "@max.a.b" compares the
// members' "a.b" values.
Value applyOperator(const Value &target, QStringView op, QStringView rest, bool hasRest)
{
    const bool collection = target.isArray() || target.isSet();
    // Stands before the collection test because a dictionary can be counted too.
    if (op == u"@count") {
        if (collection || target.isDictionary())
            return Value(static_cast<long long>(target.count()));
        return notApplicableMarker();
    }
    if (!collection)
        return notApplicableMarker();

    if (op == u"@sum" || op == u"@avg") {
        Decimal sum;
        std::size_t n = 0;
        for (const Value &v : operandValues(target, rest, hasRest)) {
            if (!v.isNumber())
                continue;
            sum = sum.adding(v.toDecimal());
            ++n;
        }
        if (op == u"@sum")
            return Value(sum);
        // n counts only the members that gave a number, so 2, null and 4 average 6 / 2 = 3. With
        // no number at all this avoids a division by zero.
        if (n == 0)
            return Value();
        return Value(sum.dividing(Decimal(static_cast<unsigned long long>(n))));
    }
    if (op == u"@min" || op == u"@max") {
        const bool wantMax = op == u"@max";
        Value best;
        for (const Value &v : operandValues(target, rest, hasRest)) {
            // A null best means that nothing has been found yet, so a null member must not become
            // the candidate.
            if (v.isNull() || isMarker(v))
                continue;
            if (best.isNull()) {
                best = v;
                continue;
            }
            const std::partial_ordering order = v.compare(best);
            // Only a strictly better value replaces best; equal values, and values that have no
            // order between them, leave the earlier one in place.
            if (wantMax ? order == std::partial_ordering::greater : order == std::partial_ordering::less)
                best = v;
        }
        return best;
    }
    return notApplicableMarker();
}

// With wholePath each member walks the complete remaining path; otherwise it answers a single key.
// A result that is itself a collection is stored as one member, not flattened.
template <typename Collection>
Value mapped(const Value &target, QStringView keyPath, bool wholePath)
{
    Collection out;
    for (const Value &item : members(target)) {
        Value v = wholePath ? valueForKeyPath(item, keyPath) : valueForKey(item, keyPath);
        if constexpr (std::is_same_v<Collection, Array>)
            out.push_back(std::move(v));
        else
            out.insert(std::move(v));
    }
    return Value(std::move(out));
}

} // namespace

// ---- Markers ----

const Value &notApplicableMarker() { return marker(0); }
const Value &noSelectionMarker() { return marker(1); }
const Value &multipleValuesMarker() { return marker(2); }

bool isMarker(const Value &value) noexcept
{
    // Tests the type, so it holds for all three markers, while isNotApplicable compares the
    // address with that of one.
    return value.isObject() && dynamic_cast<const Marker *>(value.toObject()) != nullptr;
}

bool isNotApplicable(const Value &value) noexcept
{
    return value.isObject() && value.toObject() == notApplicableMarker().toObject();
}

// ---- Values ----

Value valueForKey(const Value &target, QStringView key)
{
    switch (target.kind()) {
    case Value::Kind::Object:
        return target.toObject()->valueForKey(key);
    case Value::Kind::Null:
        return Value();
    case Value::Kind::Array:
        // A key with "@" asks about the array as a whole; other keys are asked of each member.
        if (key.startsWith(QLatin1Char('@')))
            return applyOperator(target, key, {}, false);
        return mapped<Array>(target, key, false);
    case Value::Kind::Set:
        if (key.startsWith(QLatin1Char('@')))
            return applyOperator(target, key, {}, false);
        return mapped<Set>(target, key, false);
    case Value::Kind::Dictionary:
        // The operator test comes before the look-up, so an entry stored under a key that starts
        // with "@" is not found here.
        if (key.startsWith(QLatin1Char('@')))
            return applyOperator(target, key, {}, false);
        return target.toDictionary().value(Value(key));
    case Value::Kind::Date:
        // The since-now quantities, the key paths of relative-date conditions ("when.daysSinceNow >= 2").
        if (key == u"daysSinceNow")
            return Value(daysSinceNow(target.toDate()));
        if (key == u"weeksSinceNow")
            return Value(weeksSinceNow(target.toDate()));
        if (key == u"monthsSinceNow")
            return Value(monthsSinceNow(target.toDate()));
        if (key == u"yearsSinceNow")
            return Value(yearsSinceNow(target.toDate()));
        if (key == u"self")
            return target;
        return notApplicableMarker();
    default:
        if (key == u"self")
            return target;
        return notApplicableMarker();
    }
}

Value valueForKeyPath(const Value &target, QStringView keyPath)
{
    // Objects come before the split because they walk the path with their own look-ups, including
    // the forwarding of undefined keys.
    if (target.isObject())
        return target.toObject()->valueForKeyPath(keyPath);
    const Split s = splitPath(keyPath);
    // Null is caught here because applyOperator would answer the not-applicable marker for it.
    if (s.first.startsWith(QLatin1Char('@')))
        return target.isNull() ? Value() : applyOperator(target, s.first, s.rest, s.hasRest);
    if (!s.hasRest)
        return valueForKey(target, keyPath);
    // Members get the whole path, so a later operator works inside each member. For "b.@count" on
    // two objects whose "b" hold 3 and 1 members the answer is 3 and 1, not a single 2.
    if (target.isArray())
        return mapped<Array>(target, keyPath, true);
    if (target.isSet())
        return mapped<Set>(target, keyPath, true);
    return valueForKeyPath(valueForKey(target, s.first), s.rest);
}

bool setValueForKey(const Value &target, const Value &value, QStringView key, QString *error)
{
    switch (target.kind()) {
    case Value::Kind::Object:
        return target.toObject()->setValueForKey(value, key, error);
    case Value::Kind::Null:
        return true;
    case Value::Kind::Array:
    case Value::Kind::Set: {
        // A failure does not stop the loop or undo earlier members: the others still get the
        // value, and error keeps the first message. An empty collection succeeds.
        bool ok = true;
        for (const Value &item : members(target)) {
            QString itemError;
            if (!setValueForKey(item, value, key, &itemError)) {
                if (ok && error)
                    *error = itemError;
                ok = false;
            }
        }
        return ok;
    }
    default:
        if (error)
            *error = notCompliant(key);
        return false;
    }
}

bool setValueForKeyPath(const Value &target, const Value &value, QStringView keyPath, QString *error)
{
    // Splits at the last dot, since only the final key is written: for "a.b.c" the value of "a.b"
    // is read and "c" is set on it. If that value is null the call succeeds and changes nothing.
    const qsizetype dot = keyPath.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return setValueForKey(target, value, keyPath, error);
    return setValueForKey(valueForKeyPath(target, keyPath.left(dot)), value, keyPath.mid(dot + 1), error);
}

// ---- Objects ----

Value Object::valueForKey(QStringView key) const
{
    // A property wins over a method of the same name, and a method counts only if it takes no
    // arguments and returns something. KeyPathReader::resolve repeats this order.
    const Class &cls = objectClass();
    if (const Property *p = cls.property(key))
        return p->get(*this);
    if (const Method *m = cls.method(key); m && m->argumentCount() == 0 && m->result().code != TypeCode::Void) {
        Value result;
        // A failed invoke is not an answer; the key then goes on to the checks below.
        if (m->invoke(const_cast<Object *>(this), std::span<const Value>(), &result))
            return result;
    }
    // Operators stop here, so they are not forwarded as undefined keys.
    if (key.startsWith(QLatin1Char('@')))
        return notApplicableMarker();
    return valueForUndefinedKey(key);
}

Value Object::valueForKeyPath(QStringView keyPath) const
{
    const Split s = splitPath(keyPath);
    if (!s.hasRest)
        return valueForKey(keyPath);
    if (s.first.startsWith(QLatin1Char('@')))
        return notApplicableMarker();
    // The kit:: prefix is needed: inside the class the plain name finds the member function, which
    // takes no target.
    return kit::valueForKeyPath(valueForKey(s.first), s.rest);
}

bool Object::setValueForKey(const Value &value, QStringView key, QString *error)
{
    const Class &cls = objectClass();
    // Only a property can be written. A key that reads through a method goes to
    // setValueForUndefinedKey instead.
    if (const Property *p = cls.property(key)) {
        if (p->isReadOnly()) {
            if (error)
                *error = QStringLiteral("the key %1 is read-only").arg(key);
            return false;
        }
        // Null is refused before the setter runs when the property's type cannot hold it.
        if (value.isNull() && !p->type().nullable) {
            if (error)
                *error = detail::nullForScalarError(p->key());
            return false;
        }
        return p->set(*this, value, cls.automaticallyNotifiesObserversForKey(key), error);
    }
    return setValueForUndefinedKey(value, key, error);
}

bool Object::setValueForKeyPath(const Value &value, QStringView keyPath, QString *error)
{
    const qsizetype dot = keyPath.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return setValueForKey(value, keyPath, error);
    // The part before the last dot may read as a collection or null, so the free function does the
    // write: it sets the key on each member, or leaves null alone.
    return kit::setValueForKey(valueForKeyPath(keyPath.left(dot)), value, keyPath.mid(dot + 1), error);
}

Value Object::valueForUndefinedKey(QStringView key) const
{
    const QString &forward = objectClass().undefinedKeyForwardingKey();
    // The second test ends the recursion: if the forwarding key is itself undefined, reading it
    // comes back here with key equal to forward and answers the marker.
    if (!forward.isEmpty() && key != forward)
        return kit::valueForKey(valueForKey(forward), key);
    return notApplicableMarker();
}

bool Object::setValueForUndefinedKey(const Value &value, QStringView key, QString *error)
{
    const QString &forward = objectClass().undefinedKeyForwardingKey();
    if (!forward.isEmpty() && key != forward) {
        // Unlike a read, which gives null when the forwarding key holds null, a write needs an
        // object there and otherwise fails with the message below.
        const Value target = valueForKey(forward);
        if (target.isObject())
            return target.toObject()->setValueForKey(value, key, error);
    }
    if (error)
        *error = notCompliant(key);
    return false;
}

} // namespace kit
