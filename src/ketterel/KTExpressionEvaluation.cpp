// Evaluation of the expression tree: each node yields an object (or nil) in an environment. Nearly
// every construct is a message send (KTInvocationExpression), carried out through the bridge.

#include "KTAvailability.h"
#include "KTBridge.h"
#include "KTClosure.h"
#include "KTCollections.h"
#include "KTEnvironment.h"
#include "KTEvaluation.h"
#include "KTException.h"
#include "KTExpression.h"
#include "KTValues.h"

#include <variant>

namespace {

// Builds the runtime object for each alternative of a constant. The location serves only the error
// for a class name that cannot be resolved.
struct ConstantObject
{
    KTLocation location;

    KTObjectRef operator()(std::monostate) const { return {}; }
    KTObjectRef operator()(bool value) const { return KTNumber::numberWithBool(value); }
    KTObjectRef operator()(std::int32_t value) const { return KTNumber::numberWithInt(value); }
    KTObjectRef operator()(const kit::Decimal &value) const { return KTNumber::numberWithDecimal(value); }
    KTObjectRef operator()(const QString &value) const { return KTString::stringWithString(value); }
    KTObjectRef operator()(const QStringList &value) const
    {
        KTArray::Objects keys;
        keys.reserve(static_cast<std::size_t>(value.size()));
        for (const QString &key : value)
            keys.push_back(KTString::stringWithString(key));
        return KTArray::arrayWithObjects(std::move(keys));
    }
    KTObjectRef operator()(const KTClassReference &value) const
    {
        KTRegisterLibraryClasses();
        const kit::Class *cls = kit::Class::named(value.name);
        if (!cls)
            KTEvaluationError(location, "Undefined variable: %@", value.name);
        return KTObjectRef(KTClassObject::forClass(*cls));
    }
    KTObjectRef operator()(const KTSelectorClosureReference &value) const
    {
        return KTClosure::closureWithSelector(value.selector);
    }
    // Passes on the shared pointer and not a copy of the text, so the string object is tied to the
    // template's own buffer.
    KTObjectRef operator()(const KTTemplateOutput &value) const { return KTMutableString::stringWithBuffer(value); }
};

[[noreturn]] void refuseNil()
{
    KTRaise(QString::fromLatin1(KTInvalidArgumentException), QStringLiteral("attempt to insert nil object"));
}

// Lets callers treat an absent child as nil. Going through evaluateWithEnvironment gives the child
// the same guards as any other node.
KTObjectRef evaluateOrNil(const KTExpressionPtr &expression, KTEnvironment &environment)
{
    return expression ? expression->evaluateWithEnvironment(environment) : KTObjectRef();
}

} // namespace

kit::Ref<kit::Object> KTConstantObject::get(const KTConstantValue &value, KTLocation location) const
{
    // Threads that arrive together wait for one of them to build the object. A nil result is kept
    // like any other, but if the visit throws, as for an unknown class, the flag stays unset and
    // the next evaluation tries again.
    std::call_once(once_, [&] { object_ = std::visit(ConstantObject{location}, value); });
    return object_;
}

kit::Ref<kit::Object> KTExpression::evaluateWithEnvironment(KTEnvironment &environment) const
{
    // Both guards last until evaluate returns or throws. Children come through this method too, so
    // one pair is alive for each node still being evaluated.
    const KTImplicitEvaluation entry;
    const KTEvaluation::Nesting nesting(location_);
    return evaluate(environment);
}

kit::Ref<kit::Object> KTEnvironementExpression::evaluate(KTEnvironment &environment) const
{
    // Hands out the environment itself and not a copy.
    return KTObjectRef(&environment);
}

kit::Ref<kit::Object> KTIdentifierExpression::evaluate(KTEnvironment &environment) const
{
    // Scopes are asked first, so a variable hides a class of the same name. Any null answer goes
    // on to the class lookup.
    if (KTObjectRef value = environment.valueForSymbol(identifier_))
        return value;
    // A name no scope holds may stand for a class; under restriction bit 1 only for an available one.
    KTRegisterLibraryClasses();
    if (const kit::Class *cls = kit::Class::named(identifier_)) {
        // A class refused here ends in the same error as a name that does not exist.
        if (!(environment.restrictions() & KTRestrictClassNames) || KTAvailability::isClassAvailableFromKetterel(*cls))
            return KTObjectRef(KTClassObject::forClass(*cls));
    }
    KTEvaluationError(location(), "Undefined variable: %@", identifier_);
}

kit::Ref<kit::Object> KTConstantExpression::evaluate(KTEnvironment &) const { return object(); }

// The order of steps is part of the behaviour: receiver, property access, access check, lookup of
// the selector, arguments, send. Moving one changes which side effects happen before an error.
kit::Ref<kit::Object> KTInvocationExpression::evaluate(KTEnvironment &environment) const
{
    // A message to nil yields the empty string; its arguments are not evaluated.
    const KTObjectRef receiver = KTUnwrapProxy(evaluateOrNil(receiver_, environment));
    if (!receiver)
        return KTString::stringWithString(QString());

    // Read once, after the receiver is evaluated, so all checks below use the same value even if
    // an argument changes the environment. The guard after it stays alive through the arguments
    // and the send.
    const std::uint32_t restrictions = environment.restrictions();
    const KTEvaluation::CurrentSend current(restrictions, location());
    // An index past the end gives nil, so a property read without a key argument never indexes
    // outside the list.
    auto argument = [&](std::size_t index) {
        return index < arguments_.size() ? evaluateOrNil(arguments_[index], environment) : KTObjectRef();
    };

    // Property reads and writes: checked by restriction bit 2, never by the safe mark or bit 4.
    if (selector_ == QLatin1String("valueForKey:")) {
        const KTObjectRef key = argument(0);
        return KTValueForKey(receiver, key, restrictions, location());
    }
    if (selector_ == QLatin1String("setValue:forKey:")) {
        // Separate locals fix the order, value before key; as call arguments their order would be
        // unspecified.
        const KTObjectRef value = argument(0);
        const KTObjectRef key = argument(1);
        KTSetValueForKey(receiver, value, key, restrictions, location());
        return {};
    }

    // Checked before the arguments are evaluated, so a refused send leaves none of their side
    // effects, though the receiver's have already happened.
    if (!safe_ && (restrictions & KTRestrictMessages))
        KTCheckSelectorAccess(receiver.get(), selector_, location());

    // allocWithZone: would need a pointer-holding value; there are none, so it yields nil. (alloc is
    // an ordinary send: only a class that registers it answers.)
    if (selector_ == QLatin1String("allocWithZone:") && arguments_.size() == 1) {
        (void)argument(0);
        return {};
    }

    // What answers the selector is found before any argument is evaluated; each argument is
    // converted as soon as it is evaluated.
    KTSend message(receiver, selector_, location());
    // The message's count decides, not the node's: if it is 2 and the node holds one argument, the
    // second is nil, while surplus arguments are never evaluated.
    for (std::size_t i = 0; i < message.argumentCount(); ++i)
        message.addArgument(argument(i));
    return message.invoke();
}

kit::Ref<kit::Object> KTClosureExpression::evaluate(KTEnvironment &environment) const
{
    // The body is only handed over, not evaluated, and may be null.
    return KTClosure::closureWithFormalArguments(formalArguments_, body_, environment, location());
}

// Values 3, nil and 5 add the indexes 3, 0 and 5.
kit::Ref<kit::Object> KTIndexSetExpression::evaluate(KTEnvironment &environment) const
{
    const kit::Ref<KTMutableIndexSet> indexes = KTMutableIndexSet::indexSet();
    for (const KTExpressionPtr &expression : expressions_) {
        const KTObjectRef value = KTUnwrapProxy(evaluateOrNil(expression, environment));
        // Each value's unsignedIntValue: a number's own, 0 for nil (a message to nil answers 0), and
        // for anything else the answer of its unsignedIntValue method, if it has one.
        KTObjectRef number = value;
        // Sent with the element's own location, so that an error points at the element and not at
        // the whole set.
        if (value && !KTCast<KTNumber>(value.get()))
            number = KTSendMessage(value, QStringLiteral("unsignedIntValue"), {},
                                   expression ? expression->location() : location());
        const auto *n = KTCast<KTNumber>(number.get());
        // Reached with no number when a non-nil value answered nil or some other object. A nil
        // value passes and adds 0.
        if (value && !n)
            KTRaise(QString::fromLatin1(KTInvalidArgumentException), QStringLiteral("Invalid Type"));
        indexes->addIndex(n ? n->unsignedIntValue() : 0);
    }
    return KTObjectRef(indexes);
}

kit::Ref<kit::Object> KTArrayExpression::evaluate(KTEnvironment &environment) const
{
    KTArray::Objects values;
    values.reserve(expressions_.size());
    for (const KTExpressionPtr &expression : expressions_) {
        // The first nil element raises at once, so the expressions after it are not evaluated.
        KTObjectRef value = evaluateOrNil(expression, environment);
        if (!value)
            refuseNil();
        values.push_back(std::move(value));
    }
    // The array is new on every evaluation, whereas the receiver below is the one object kept by
    // receiver_.
    const KTObjectRef array = KTMutableArray::arrayWithObjects(std::move(values));
    const KTObjectRef receiver = receiver_.get(object_, location());
    // Gives the empty string as a message to nil does, but here the elements have already been
    // evaluated.
    if (!receiver)
        return KTString::stringWithString(QString());
    // Made after the elements, so it covers only the send itself.
    const KTEvaluation::CurrentSend current(environment.restrictions(), location());
    return KTSendMessage(receiver, selector_, std::span<const KTObjectRef>(&array, 1), location());
}

kit::Ref<kit::Object> KTAssignmentExpression::evaluate(KTEnvironment &environment) const
{
    const KTObjectRef value = evaluateOrNil(expression_, environment);
    const auto *array = KTCast<KTArray>(value.get());
    // Nil, a non-array and a short array all end here, before any name is set, so a failed
    // assignment changes nothing. Extra elements are ignored: 1, 2, 3 assigned to a and b sets a
    // to 1 and b to 2.
    if (!array || array->objects().size() < static_cast<std::size_t>(identifiers_.size()))
        KTEvaluationError(expression_ ? expression_->location() : location(),
                          "Right-hand side has fewer values and left-hand side in assignment");
    // A copy, so the loop does not depend on the array staying unchanged while names are set.
    const KTArray::Objects objects = array->objects();
    for (qsizetype i = 0; i < identifiers_.size(); ++i)
        environment.setValue(objects[static_cast<std::size_t>(i)], identifiers_[i]);
    // Yields the whole array, including elements that were not assigned.
    return value;
}

kit::Ref<kit::Object> KTSimpleAssignmentExpression::evaluate(KTEnvironment &environment) const
{
    KTObjectRef value = evaluateOrNil(expression_, environment);
    // Nil is passed on like any other value, and the node yields what it assigned, so an
    // assignment can serve as an operand.
    environment.setValue(value, identifier_);
    return value;
}

kit::Ref<kit::Object> KTSequenceExpression::evaluate(KTEnvironment &environment) const
{
    // Stays nil for an empty sequence; otherwise each value replaces the one before, and the last
    // is the result.
    KTObjectRef result;
    for (const KTExpressionPtr &expression : expressions_)
        result = evaluateOrNil(expression, environment);
    return result;
}
