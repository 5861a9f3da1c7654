#include "KeyPathLookup.h"

#include "KeyValueCoding.h"

namespace kit::detail {

Value valueForKeyPathOf(const Value &object, const QString &keyPath)
{
    // Predicates and sorts read a key that does not apply to an object (a bond's market
    // capitalisation) as no value, also inside the array that a to-many key path answers.
    Value value = valueForKeyPath(object, keyPath);
    if (isNotApplicable(value))
        return Value();
    if (value.isArray() || value.isSet()) {
        const Array &members = value.isSet() ? value.toSet().values() : value.toArray();
        bool marked = false;
        for (const Value &member : members)
            marked = marked || isNotApplicable(member);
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

} // namespace kit::detail
