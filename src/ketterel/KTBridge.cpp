/*
 * Carries messages and property access from scripts to registered C++ objects and back. Script
 * objects become kit::Value on the way in, and results become script objects on the way out.
 * KTSend depends on the order of its steps: construction picks one target (registered method, root
 * method or forwarder), addArgument fills values_ or objects_ to suit that target, and invoke pads
 * the list and runs it. Property access ends in readKey and writeKey, which call themselves for
 * collection members and forwarding keys. KTValueForKey and KTSetValueForKey test the restriction
 * mask first, and KTSendMessage hands the two key-value selectors to them.
 */
#include "KTBridge.h"

#include "KTAvailability.h"
#include "KTCollections.h"
#include "KTEnvironment.h"
#include "KTEvaluation.h"
#include "KTException.h"
#include "KTValues.h"

#include "kit/Assert.h"
#include "kit/EntityDescription.h"
#include "kit/KeyValueCoding.h"
#include "kit/ManagedObject.h"

#include <new>

namespace {

[[noreturn]] void raiseInvalidType()
{
    KTRaise(QString::fromLatin1(KTInvalidArgumentException), QStringLiteral("Invalid Type"));
}

[[noreturn]] void raiseUndefinedKey(const kit::Object *object, const QString &key)
{
    KTRaise(QString::fromLatin1(KTUndefinedKeyException),
            kit::format("%@: this class is not key value coding-compliant for the key %@.", KTClassName(object), key));
}

// Both a null pointer and the KTNull singleton count as nil here, the latter by identity.
// KTPlatformNull does not count and is treated as an ordinary object.
bool isNil(const kit::Object *object) { return !object || object == KTNull::null(); }

// Fills the gaps in collections: if the second of three members reads as nil, the result still has
// three members, with KTPlatformNull in the second place.
KTObjectRef orPlatformNull(KTObjectRef object) { return object ? object : KTObjectRef(KTPlatformNull::null()); }

// The declared type, not the size of the value, picks the kind of number: 7 declared Double gives
// a double number, and 300 declared Char is narrowed to 44. Codes without a case, such as Int64 or
// the untyped Value, give a long long.
KTObjectRef numberForInteger(const kit::Value &value, kit::TypeCode code)
{
    const std::int64_t i = value.toInt64();
    switch (code) {
    case kit::TypeCode::Bool:
    case kit::TypeCode::Char:
        return KTNumber::numberWithChar(static_cast<std::int8_t>(i));
    case kit::TypeCode::Int16:
        return KTNumber::numberWithShort(static_cast<std::int16_t>(i));
    case kit::TypeCode::UInt16:
        return KTNumber::numberWithUnsignedShort(static_cast<std::uint16_t>(i));
    case kit::TypeCode::Int32:
        return KTNumber::numberWithInt(static_cast<std::int32_t>(i));
    case kit::TypeCode::UInt32:
        return KTNumber::numberWithUnsignedInt(static_cast<std::uint32_t>(i));
    case kit::TypeCode::UInt64:
        return KTNumber::numberWithUnsignedLongLong(static_cast<std::uint64_t>(i));
    case kit::TypeCode::Float:
        return KTNumber::numberWithFloat(static_cast<float>(i));
    case kit::TypeCode::Double:
        return KTNumber::numberWithDouble(static_cast<double>(i));
    case kit::TypeCode::Decimal:
        return KTNumber::numberWithDecimal(kit::Decimal(static_cast<long long>(i)));
    default:
        return KTNumber::numberWithLongLong(i);
    }
}

// A null number stands for nil and gives the zero of the parameter's own type, so a method with a
// numeric parameter never receives an empty value for it. KTArgumentValue calls this only after
// type.isNumber(), which is why the default case has nothing to convert.
kit::Value numberArgument(const KTNumber *n, kit::TypeCode code)
{
    switch (code) {
    case kit::TypeCode::Bool:
        return n ? kit::Value(n->boolValue()) : kit::Value(false);
    case kit::TypeCode::Char:
        return kit::Value(n ? static_cast<int>(n->charValue()) : 0);
    case kit::TypeCode::Int16:
        return kit::Value(n ? static_cast<int>(n->shortValue()) : 0);
    case kit::TypeCode::UInt16:
        return kit::Value(n ? static_cast<unsigned>(n->unsignedShortValue()) : 0u);
    case kit::TypeCode::Int32:
        return kit::Value(n ? n->intValue() : 0);
    case kit::TypeCode::UInt32:
        return kit::Value(n ? n->unsignedIntValue() : 0u);
    case kit::TypeCode::Int64:
        return kit::Value(n ? static_cast<long long>(n->longLongValue()) : 0LL);
    case kit::TypeCode::UInt64:
        return kit::Value(n ? static_cast<unsigned long long>(n->unsignedLongLongValue()) : 0ULL);
    case kit::TypeCode::Float:
        return kit::Value(n ? static_cast<double>(n->floatValue()) : 0.0);
    case kit::TypeCode::Double:
        return kit::Value(n ? n->doubleValue() : 0.0);
    case kit::TypeCode::Decimal:
        return kit::Value(n ? n->decimalValue() : kit::Decimal());
    default:
        return {};
    }
}

// C++ exceptions that are not the language's own become evaluation errors at the send.
template <typename F>
auto guarded(KTLocation location, F &&f) -> decltype(f())
{
    try {
        return f();
    } catch (const KTRaisedException &) {
        // The language's own exceptions leave unchanged, so a value thrown by a script method can
        // still be caught as that value further up.
        throw;
    } catch (const KTThrownValue &) {
        throw;
    } catch (const std::bad_alloc &) {
        // std::bad_alloc derives from std::exception, so this handler has to stand before the
        // general one to keep its own message.
        KTEvaluationError(location, "out of memory");
    } catch (const std::exception &exception) {
        KTInternalException(exception.what());
        // The text is passed as an argument rather than as the format, so a percent sign inside it
        // is not read as a placeholder. Exceptions that do not derive from std::exception match no
        // handler and pass through.
        KTEvaluationError(location, "%@", QString::fromUtf8(exception.what()));
    }
}

// Reads a key of one object (see KTValueForKey); `propertiesOnly` keeps reads to registered
// properties.
KTObjectRef readKey(const KTObjectRef &object, const QString &key, bool propertiesOnly, KTLocation location)
{
    // One guard lives for each level of recursion, because nested collections and forwarding keys
    // bring the read back into this function.
    KTNestingGuard guard;
    const KTObjectRef target = KTUnwrapProxy(object);
    if (!target)
        return {};
    // For a dictionary the key names an entry and nothing else: the function returns here, so a
    // key such as count looks up an entry of that name and never a property of the dictionary
    // class.
    if (const auto *d = KTCast<KTDictionary>(target.get()))
        return d->objectForKey(KTString::stringWithString(key));
    if (const auto *array = KTCast<KTArray>(target.get())) {
        // Nested arrays keep their shape, since each member is read by the same rules: for [[a,
        // b], c] the result is [[a.key, b.key], c.key]. A member that does not know the key raises
        // and ends the whole read.
        KTArray::Objects values;
        values.reserve(array->objects().size());
        for (const KTObjectRef &member : array->objects())
            values.push_back(orPlatformNull(readKey(member, key, propertiesOnly, location)));
        return KTArray::arrayWithObjects(std::move(values));
    }
    if (const auto *set = KTCast<KTSet>(target.get())) {
        std::vector<KTObjectRef> values;
        for (const KTObjectRef &member : set->objects())
            values.push_back(orPlatformNull(readKey(member, key, propertiesOnly, location)));
        return KTSet::setWithObjects(values);
    }

    const kit::Class &cls = target->objectClass();
    // A registered property wins over a method or stored key of the same name. Its declared type
    // is passed on so that the number comes back in the property's kind.
    if (const kit::Property *property = cls.property(key))
        return KTObjectForValue(guarded(location, [&] { return property->get(*target); }), property->type());
    // Each path through this branch returns or raises. That keeps restricted reads away from the
    // method call and the general valueForKey below, so code added here must not fall through.
    if (propertiesOnly) {
        // The stored keys of a managed object (its entity's attributes and relationships) are data,
        // not methods: they read as key-value coding reads them.
        if (const auto *managed = dynamic_cast<const kit::ManagedObject *>(target.get());
            managed && managed->entity() && (managed->entity()->attribute(key) || managed->entity()->relationship(key)))
            return KTObjectForValue(guarded(location, [&] { return target->valueForKey(key); }));
        // Keys the class forwards go to the registered property of the object under the forwarding
        // key.
        const QString &forward = cls.undefinedKeyForwardingKey();
        // The second test stops a class from forwarding its forwarding key to itself: when that
        // key is not a registered property, the read goes straight to the undefined-key error.
        if (!forward.isEmpty() && key != forward) {
            if (const kit::Property *property = cls.property(forward)) {
                const KTObjectRef next =
                    KTObjectForValue(guarded(location, [&] { return property->get(*target); }), property->type());
                // An empty forwarding property makes the read nil instead of an error. The next
                // object is read under the same restriction and may forward again.
                return next ? readKey(next, key, true, location) : KTObjectRef();
            }
        }
        raiseUndefinedKey(target.get(), key);
    }
    // Only a method that takes nothing and returns something can stand in for a value; others are
    // passed over and the key goes on to key-value coding.
    if (const kit::Method *method = cls.method(key);
        method && method->argumentCount() == 0 && method->result().code != kit::TypeCode::Void) {
        KTSend send(target, key, location);
        return send.invoke();
    }
    // Last resort for unrestricted reads. The not-applicable marker means that the key is unknown,
    // which differs from a null value: the first raises, the second reads as nil.
    const kit::Value value = guarded(location, [&] { return target->valueForKey(key); });
    if (kit::isNotApplicable(value))
        raiseUndefinedKey(target.get(), key);
    // No declared type is known on this path, so the value's own kind decides and an integer comes
    // back as a long long number.
    return KTObjectForValue(value);
}

// Counterpart of readKey with a narrower reach: outside collections a write must end at a
// registered property, here or behind the forwarding key. There is no fallback to methods or to
// the stored keys of managed objects. Writing to nil does nothing.
void writeKey(const KTObjectRef &object, const KTObjectRef &value, const QString &key, KTLocation location)
{
    KTNestingGuard guard;
    const KTObjectRef target = KTUnwrapProxy(object);
    if (!target)
        return;
    if (auto *d = KTCast<KTDictionary>(target.get())) {
        auto *mutableDictionary = KTCast<KTMutableDictionary>(d);
        if (!mutableDictionary)
            KTRaise(QString::fromLatin1(KTInvalidArgumentException),
                    QStringLiteral("attempt to change an immutable dictionary"));
        // Only a null reference removes the entry. KTNull is an object and goes to setObject like
        // any other value.
        if (value)
            mutableDictionary->setObject(value, KTString::stringWithString(key));
        else
            mutableDictionary->removeObjectForKey(KTString::stringWithString(key));
        return;
    }
    if (const auto *array = KTCast<KTArray>(target.get())) {
        // The loop runs over its own copy of the members, because a setter it calls may change the
        // array and would otherwise invalidate the iteration. If one member raises, those before
        // it keep the new value.
        const KTArray::Objects members = array->objects();
        for (const KTObjectRef &member : members)
            writeKey(member, value, key, location);
        return;
    }
    if (const auto *set = KTCast<KTSet>(target.get())) {
        // Copied for the same reason as the array members above.
        const std::vector<KTObjectRef> members = set->objects();
        for (const KTObjectRef &member : members)
            writeKey(member, value, key, location);
        return;
    }

    const kit::Class &cls = target->objectClass();
    const kit::Property *property = cls.property(key);
    if (!property) {
        const QString &forward = cls.undefinedKeyForwardingKey();
        if (!forward.isEmpty() && key != forward) {
            if (const kit::Property *forwarding = cls.property(forward)) {
                const KTObjectRef next =
                    KTObjectForValue(guarded(location, [&] { return forwarding->get(*target); }), forwarding->type());
                // Unlike a read, a write through an empty forwarding property is an error: there
                // is no object to take the value, so control falls to the undefined-key raise
                // below.
                if (next) {
                    writeKey(next, value, key, location);
                    return;
                }
            }
        }
        raiseUndefinedKey(target.get(), key);
    }
    // A read-only property is reported with the same error as an unknown key.
    if (property->isReadOnly())
        raiseUndefinedKey(target.get(), key);
    kit::Value converted;
    // The value is converted before the target is touched, so a mismatch raises with the old value
    // still in place. nil written to an integer property becomes 0.
    if (!KTArgumentValue(KTUnwrapProxy(value).get(), property->type(), converted))
        raiseInvalidType();
    QString error;
    // The write goes by key through setValueForKey. A false result is a refusal by the target, and
    // its error text becomes the reason of the exception raised.
    if (!guarded(location, [&] { return target->setValueForKey(converted, key, &error); }))
        KTRaise(QString::fromLatin1(KTInvalidArgumentException), error);
}

// The result is a reference, so the key object must stay alive while the text is in use. Both
// callers hold the key through their own parameter for the whole call.
const QString &keyText(const KTObjectRef &key)
{
    const auto *text = KTCast<KTString>(key.get());
    if (!text)
        raiseInvalidType();
    return text->string();
}

} // namespace

// ---- Conversions ----

KTObjectRef KTObjectForValue(const kit::Value &value, const kit::TypeInfo &type)
{
    // The kind of the value decides first; the declared type only refines numbers. A Double value
    // therefore stays a double number even when the type names an integer.
    switch (value.kind()) {
    case kit::Value::Kind::Null:
        return {};
    case kit::Value::Kind::Bool:
        // Booleans come back as char numbers, as methods that return a boolean do.
        return KTNumber::numberWithChar(value.toBool() ? 1 : 0);
    case kit::Value::Kind::Integer:
        return numberForInteger(value, type.code);
    case kit::Value::Kind::Double:
        if (type.code == kit::TypeCode::Float)
            return KTNumber::numberWithFloat(static_cast<float>(value.toDouble()));
        return KTNumber::numberWithDouble(value.toDouble());
    case kit::Value::Kind::Decimal:
        if (type.code == kit::TypeCode::UInt64) { // unsigned 64-bit values beyond the int64 range
            bool ok = false;
            // The value passes through text because int64 ends at 9223372036854775807, while an
            // unsigned value can reach 18446744073709551615. Text that does not parse as an
            // unsigned integer gives that upper limit.
            const qulonglong u = value.toDecimal().toString().toULongLong(&ok);
            return KTNumber::numberWithUnsignedLongLong(ok ? u : 18446744073709551615ULL);
        }
        return KTNumber::numberWithDecimal(value.toDecimal());
    case kit::Value::Kind::Date:
        return KTDate::dateWithDate(value.toDate());
    case kit::Value::Kind::String:
        return KTString::stringWithString(value.toString());
    case kit::Value::Kind::Data:
        return KTData::dataWithBytes(value.toData());
    case kit::Value::Kind::Array: {
        KTNestingGuard guard;
        KTArray::Objects objects;
        objects.reserve(value.count());
        // Members carry no declared type, so each is converted by its own kind, and null members
        // become KTPlatformNull to keep the positions of the rest.
        for (const kit::Value &member : value.toArray())
            objects.push_back(orPlatformNull(KTObjectForValue(member)));
        return KTArray::arrayWithObjects(std::move(objects));
    }
    case kit::Value::Kind::Set: {
        KTNestingGuard guard;
        std::vector<KTObjectRef> objects;
        for (const kit::Value &member : value.toSet())
            objects.push_back(orPlatformNull(KTObjectForValue(member)));
        return KTSet::setWithObjects(objects);
    }
    case kit::Value::Kind::Dictionary: {
        KTNestingGuard guard;
        // Two parallel lists: the key at index i belongs to the object at index i, so both must
        // grow together in each pass. The factory takes the objects first, then the keys.
        std::vector<KTObjectRef> keys, objects;
        for (const auto &[key, member] : value.toDictionary()) {
            keys.push_back(orPlatformNull(KTObjectForValue(key)));
            objects.push_back(orPlatformNull(KTObjectForValue(member)));
        }
        return KTDictionary::dictionaryWithObjects(objects, keys);
    }
    case kit::Value::Kind::Object:
        return value.toRef();
    }
    return {};
}

KTObjectRef KTObjectForValue(const kit::Value &value)
{
    // The Value code matches none of the special number cases, so integers become long long
    // numbers, doubles stay doubles and decimals stay decimals.
    return KTObjectForValue(value, kit::TypeInfo{kit::TypeCode::Value, true});
}

KTObjectRef KTReturnObject(const kit::Value &value, const kit::TypeInfo &type)
{
    // Tested before any conversion, so whatever is in the value after a void method is ignored.
    if (type.code == kit::TypeCode::Void)
        return KTObjectRef(KTNull::null());
    KTObjectRef object = KTObjectForValue(value, type);
    return object ? object : KTObjectRef(KTNull::null());
}

// On false, out is left as it was, and the caller decides which error to raise. nil converts for
// each type, which KTSend::invoke relies on when it pads missing arguments.
bool KTArgumentValue(const kit::Object *argument, const kit::TypeInfo &type, kit::Value &out)
{
    const bool nil = isNil(argument);
    // Numbers come before the general nil test because nil must turn into a typed zero here, while
    // for the other types it becomes an empty value.
    if (type.isNumber()) {
        if (nil) {
            out = numberArgument(nullptr, type.code);
            return true;
        }
        const auto *number = KTCast<KTNumber>(argument);
        if (!number)
            return false;
        out = numberArgument(number, type.code);
        return true;
    }
    if (nil) {
        out = kit::Value();
        return true;
    }
    switch (type.code) {
    case kit::TypeCode::Void:
        out = kit::Value();
        return true;
    case kit::TypeCode::Date:
        if (const auto *date = KTCast<KTDate>(argument)) {
            out = kit::Value(date->date());
            return true;
        }
        return false;
    case kit::TypeCode::String:
        if (const auto *text = KTCast<KTString>(argument)) {
            out = kit::Value(text->string());
            return true;
        }
        return false;
    case kit::TypeCode::Data:
        if (const auto *data = KTCast<KTData>(argument)) {
            out = kit::Value(data->bytes());
            return true;
        }
        return false;
    case kit::TypeCode::Array:
        // The cast only checks that the argument is an array; KTPlainValue does the conversion.
        // The set and dictionary cases work the same way.
        if (KTCast<KTArray>(argument)) {
            out = KTPlainValue(argument);
            return true;
        }
        return false;
    case kit::TypeCode::Set:
        if (KTCast<KTSet>(argument)) {
            out = KTPlainValue(argument);
            return true;
        }
        return false;
    case kit::TypeCode::Dictionary:
        if (KTCast<KTDictionary>(argument)) {
            out = KTPlainValue(argument);
            return true;
        }
        return false;
    case kit::TypeCode::Object: {
        // A type that names no class accepts any object. Otherwise the argument's class must be
        // the named class or inherit from it.
        const kit::Class *wanted = type.objectClass();
        if (wanted && !argument->objectClass().isSubclassOf(*wanted))
            return false;
        // The value refers to the same object, not a copy, so the called method can change what
        // the script passed. The const_cast is needed because this function receives the argument
        // as const.
        out = kit::Value(KTObjectRef(const_cast<kit::Object *>(argument)));
        return true;
    }
    case kit::TypeCode::Value:
        out = KTPlainValue(argument);
        return true;
    default:
        return false;
    }
}

// ---- Sends ----

KTSend::KTSend(const KTObjectRef &receiver, const QString &selector, KTLocation location)
    : receiver_(KTUnwrapProxy(receiver)), selector_(selector), location_(location)
{
    // KTSendMessage returns early for a nil receiver; other code that builds a send must make that
    // test itself, since the lookups below dereference the receiver.
    KIT_ASSERT_MSG(receiver_, "a message to nil is answered before a send is made");
    // For a class object the represented class's class methods come first. self_ stays null in
    // that case, as there is no instance to act on.
    if (const auto *cls = KTCast<KTClassObject>(receiver_.get()))
        method_ = cls->representedClass().classMethod(selector);
    // Also reached by a class object whose class methods lack the selector; it then answers as an
    // ordinary instance of its own class, with itself as self_.
    if (!method_) {
        method_ = receiver_->objectClass().method(selector);
        self_ = receiver_.get();
    }
    // Returning here leaves root_ and forwarder_ null. method_ being set is what tells the other
    // members to use values_ instead of objects_.
    if (method_) {
        values_.reserve(method_->argumentCount());
        return;
    }
    root_ = KTFindRootMethod(selector);
    if (!root_) {
        auto *forwarder = dynamic_cast<KTMessageForwarding *>(receiver_.get());
        if (!forwarder || !forwarder->forwardsSelector(selector))
            KTEvaluationError(location, "%@ does not respond to %s", KTClassName(receiver_.get()), selector);
        // A plain pointer into the receiver, valid because receiver_ holds the object for as long
        // as the send exists.
        forwarder_ = forwarder;
    }
    objects_.reserve(static_cast<std::size_t>(kit::detail::selectorArgumentCount(selector)));
}

std::size_t KTSend::argumentCount() const
{
    // A registered method's own signature decides the count. Root methods and forwarders have no
    // signature here, so the count comes from the selector text.
    return method_ ? method_->argumentCount() : static_cast<std::size_t>(kit::detail::selectorArgumentCount(selector_));
}

void KTSend::addArgument(const KTObjectRef &argument)
{
    const KTObjectRef object = KTUnwrapProxy(argument);
    if (method_) {
        // The number of values already stored is the index of the next parameter, so arguments
        // must be added from left to right.
        const std::size_t index = values_.size();
        if (index >= method_->argumentCount())
            return;
        kit::Value value;
        if (!KTArgumentValue(object.get(), method_->parameters()[index], value))
            raiseInvalidType();
        values_.push_back(std::move(value));
        return;
    }
    if (objects_.size() >= argumentCount())
        return;
    // Root methods and forwarders test for nil with a null reference, so KTNull is turned into
    // one. Registered methods get their nil from KTArgumentValue instead.
    objects_.push_back(isNil(object.get()) ? KTObjectRef() : object);
}

KTObjectRef KTSend::invoke()
{
    // Each pass adds one entry, so the loop ends at the full count. With two parameters and one
    // argument given, the second is filled as nil, which an Int32 parameter receives as 0.
    while ((method_ ? values_.size() : objects_.size()) < argumentCount())
        addArgument(KTObjectRef());
    // Root methods and forwarders already work with script objects, so their result is returned as
    // it is, without the nil to KTNull step of KTReturnObject.
    if (root_)
        return (*root_)(receiver_, std::span<const KTObjectRef>(objects_));
    if (forwarder_)
        return forwarder_->forwardMessage(selector_, std::span<const KTObjectRef>(objects_));
    kit::Value result;
    QString error;
    const bool ok = guarded(
        location_, [&] { return method_->invoke(self_, std::span<const kit::Value>(values_), &result, &error); });
    if (!ok)
        raiseInvalidType();
    // The method's declared result type picks the number kind and marks void methods.
    return KTReturnObject(result, method_->result());
}

KTObjectRef KTSendMessage(const KTObjectRef &receiver, const QString &selector, std::span<const KTObjectRef> arguments,
                          KTLocation location)
{
    const KTObjectRef target = KTUnwrapProxy(receiver);
    if (!target)
        return KTString::stringWithString(QString());
    auto argument = [&](std::size_t i) { return i < arguments.size() ? arguments[i] : KTObjectRef(); };
    // Caught before a KTSend is built, so that these two selectors pass the attribute checks. The
    // mask comes from the evaluation in progress, because the signature carries none.
    if (selector == QLatin1String("valueForKey:"))
        return KTValueForKey(target, argument(0), KTEvaluation::currentRestrictions(), location);
    if (selector == QLatin1String("setValue:forKey:")) {
        KTSetValueForKey(target, argument(0), argument(1), KTEvaluation::currentRestrictions(), location);
        return {};
    }
    // The selector is resolved before any argument is converted, so an unknown selector is
    // reported even when the arguments would not fit either. Missing arguments are left to invoke.
    KTSend send(target, selector, location);
    for (std::size_t i = 0; i < arguments.size() && i < send.argumentCount(); ++i)
        send.addArgument(arguments[i]);
    return send.invoke();
}

// ---- Properties ----

KTObjectRef KTValueForKey(const KTObjectRef &receiver, const KTObjectRef &key, std::uint32_t restrictions,
                          KTLocation location)
{
    const KTObjectRef target = KTUnwrapProxy(receiver);
    // nil is answered before the key is looked at, so even a key that is not a string raises
    // nothing here.
    if (!target)
        return {};
    const QString &name = keyText(key);
    // The class is asked before the read, so a refused key never runs a getter. Without the
    // attribute bit the class is not asked.
    if ((restrictions & KTRestrictAttributes) &&
        !KTAvailability::isAttributeAccessibleFromKetterel(KTAvailabilityClass(target.get()), name))
        KTEvaluationError(location, "'%@' is not a property in class %@", name, KTClassName(target.get()));
    // The masked bit becomes the propertiesOnly flag: any nonzero result means true.
    return readKey(target, name, restrictions & KTRestrictMessages, location);
}

void KTSetValueForKey(const KTObjectRef &receiver, const KTObjectRef &value, const KTObjectRef &key,
                      std::uint32_t restrictions, KTLocation location)
{
    const KTObjectRef target = KTUnwrapProxy(receiver);
    if (!target)
        return;
    const QString &name = keyText(key);
    if ((restrictions & KTRestrictAttributes) &&
        !KTAvailability::isAttributeWritableFromKetterel(KTAvailabilityClass(target.get()), name))
        KTEvaluationError(location, "'%@' is not a writeable property in class %@", name, KTClassName(target.get()));
    // No message flag is passed, because writeKey reaches no methods by name whatever the mask
    // says.
    writeKey(target, value, name, location);
}

// ---- Checks and helpers ----

const kit::Class &KTAvailabilityClass(const kit::Object *object)
{
    // A class object is judged by the class it represents, so a declaration for a class covers
    // messages to the class as well as to its instances. nil falls back to the root class.
    if (const auto *cls = KTCast<KTClassObject>(object))
        return cls->representedClass();
    return object ? object->objectClass() : kit::Object::staticClass();
}

void KTCheckSelectorAccess(const kit::Object *receiver, const QString &selector, KTLocation location)
{
    const kit::Class &cls = KTAvailabilityClass(receiver);
    // Either answer is enough: an available class opens all its selectors, and otherwise the
    // single selector is asked for. Returning quietly means allowed.
    if (KTAvailability::isClassAvailableFromKetterel(cls) ||
        KTAvailability::isSelectorAvailableFromKetterel(cls, selector))
        return;
    KTEvaluationError(location, "%@ does not allow access to selector %s from script", KTClassName(receiver), selector);
}

bool KTBoolValue(const KTObjectRef &object, KTLocation location)
{
    const KTObjectRef target = KTUnwrapProxy(object);
    if (!target)
        return false;
    // Numbers are answered directly, without the cost of a send.
    if (const auto *number = KTCast<KTNumber>(target.get()))
        return number->boolValue();
    // Other objects, KTNull included, are asked by message, so one that does not answer boolValue
    // raises at the condition's location.
    const KTObjectRef answer = KTSendMessage(target, QStringLiteral("boolValue"), {}, location);
    const auto *number = KTCast<KTNumber>(answer.get());
    // An answer that is not a number counts as NO. A method returning a boolean passes this test,
    // since its result comes back as a char number.
    return number && number->boolValue();
}

QString KTKetterelDescription(const KTObjectRef &object)
{
    if (!object)
        return QString();
    // A string is written as its own text, with no message sent.
    if (const auto *text = KTCast<KTString>(object.get()))
        return text->string();
    // The signature has no location, so errors are reported where the current evaluation stands.
    const KTObjectRef answer =
        KTSendMessage(object, QStringLiteral("ketterelDescription"), {}, KTEvaluation::currentLocation());
    if (const auto *text = KTCast<KTString>(answer.get()))
        return text->string();
    // When the answer is not a string, it is the answer that gets described, not the original
    // object.
    return KTDescription(answer.get());
}
