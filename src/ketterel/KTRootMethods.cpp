// The methods every object answers (the root category): comparisons, throw, the texts, the string
// concatenation and composeWith:using:. A class that registers a method of the same selector with
// kit::Class overrides the root's. Further root methods join the table below.

#include "KTBridge.h"
#include "KTClosure.h"
#include "KTException.h"
#include "KTValues.h"

#include <QHash>

namespace {

KTObjectRef answer(bool yes)
{
    // Methods that return a boolean give char numbers.
    return KTNumber::numberWithChar(yes ? 1 : 0);
}

KTObjectRef argument(std::span<const KTObjectRef> arguments, std::size_t index)
{
    return index < arguments.size() ? arguments[index] : KTObjectRef();
}

// Order by the value's compare: numbers numerically, strings by character order, dates by time.
// Values that cannot be ordered against each other raise an invalid-argument exception; two numbers
// that are not ordered (NaN) answer NO to every test.
template <typename Test>
KTRootMethod ordering(Test test)
{
    return [test](const KTObjectRef &receiver, std::span<const KTObjectRef> arguments) {
        const KTObjectRef other = argument(arguments, 0);
        const std::optional<std::partial_ordering> order = KTCompare(receiver.get(), other.get());
        if (!order)
            KTRaise(
                QString::fromLatin1(KTInvalidArgumentException),
                kit::format("%@ cannot be compared with %@", KTClassName(receiver.get()), KTClassName(other.get())));
        return answer(test(*order));
    };
}

const QHash<QString, KTRootMethod> &rootMethods()
{
    static const QHash<QString, KTRootMethod> methods{
        {QStringLiteral("isEqualTo:"),
         [](const KTObjectRef &r, std::span<const KTObjectRef> a) {
             return answer(KTIsEqual(r.get(), argument(a, 0).get()));
         }},
        {QStringLiteral("isNotEqualTo:"),
         [](const KTObjectRef &r, std::span<const KTObjectRef> a) {
             return answer(!KTIsEqual(r.get(), argument(a, 0).get()));
         }},
        {QStringLiteral("isIdenticalTo:"),
         [](const KTObjectRef &r, std::span<const KTObjectRef> a) { return answer(r.get() == argument(a, 0).get()); }},
        {QStringLiteral("isLessThan:"),
         ordering([](std::partial_ordering o) { return o == std::partial_ordering::less; })},
        {QStringLiteral("isLessThanOrEqualTo:"), ordering([](std::partial_ordering o) {
             return o == std::partial_ordering::less || o == std::partial_ordering::equivalent;
         })},
        {QStringLiteral("isGreaterThan:"),
         ordering([](std::partial_ordering o) { return o == std::partial_ordering::greater; })},
        {QStringLiteral("isGreaterThanOrEqualTo:"), ordering([](std::partial_ordering o) {
             return o == std::partial_ordering::greater || o == std::partial_ordering::equivalent;
         })},
        {QStringLiteral("throw"),
         [](const KTObjectRef &r, std::span<const KTObjectRef>) -> KTObjectRef { KTThrow(r); }},
        {QStringLiteral("ketterelDescription"),
         [](const KTObjectRef &r, std::span<const KTObjectRef>) -> KTObjectRef {
             return KTString::stringWithString(r->description());
         }},
        {QStringLiteral("refCount"),
         [](const KTObjectRef &r, std::span<const KTObjectRef>) -> KTObjectRef {
             return KTNumber::numberWithUnsignedInt(static_cast<std::uint32_t>(r->retainCount()));
         }},
        {QStringLiteral("operatorPlusPlus:"),
         [](const KTObjectRef &r, std::span<const KTObjectRef> a) -> KTObjectRef {
             const QString left = KTDescription(r.get());
             const QString right = KTDescription(argument(a, 0).get());
             KTCheckStringLength(left.size() + right.size());
             return KTString::stringWithString(left + right);
         }},
        {QStringLiteral("composeWith:using:"),
         [](const KTObjectRef &r, std::span<const KTObjectRef> a) -> KTObjectRef {
             const KTObjectRef f = argument(a, 1);
             auto *closure = KTCast<KTClosure>(f.get());
             if (f && !closure)
                 KTRaise(QString::fromLatin1(KTInvalidArgumentException), QStringLiteral("Invalid Type"));
             return KTApplyClosure(closure, {r, argument(a, 0)});
         }},
    };
    return methods;
}

} // namespace

const KTRootMethod *KTFindRootMethod(const QString &selector)
{
    const QHash<QString, KTRootMethod> &methods = rootMethods();
    auto it = methods.constFind(selector);
    return it == methods.cend() ? nullptr : &it.value();
}
