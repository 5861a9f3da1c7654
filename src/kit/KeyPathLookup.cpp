#include "KeyPathLookup.h"

namespace kit::detail {

namespace {

Value valueForKeyOf(const Value &object, QStringView key)
{
    switch (object.kind()) {
    case Value::Kind::Dictionary:
        return object.value(Value(key));
    case Value::Kind::Array:
    case Value::Kind::Set: {
        const Array &members = object.isArray() ? object.toArray() : object.toSet().values();
        if (key == u"@count")
            return Value(static_cast<long long>(members.size()));
        Array mapped;
        mapped.reserve(members.size());
        for (const Value &member : members)
            mapped.push_back(valueForKeyOf(member, key));
        return Value(std::move(mapped));
    }
    default:
        return Value();
    }
}

} // namespace

Value valueForKeyPathOf(const Value &object, const QString &keyPath)
{
    Value current = object;
    for (QStringView key : QStringView(keyPath).tokenize(u'.')) {
        if (current.isNull())
            break;
        current = valueForKeyOf(current, key);
    }
    return current;
}

} // namespace kit::detail
