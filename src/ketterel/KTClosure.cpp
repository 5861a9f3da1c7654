/*
 * Runs the language's callable values and the signals that steer them. The value forms all end in
 * the virtual valueWithArguments, which either evaluates a script body in a scope pushed on the
 * environment where the closure was made, or sends a selector to a target. A return travels as a
 * thrown object until a KTScriptClosure call turns it into a result, while break and continue
 * travel on to a loop such as whileTrue. A script closure registers itself with its environment on
 * construction and can be called only until invalidate() clears its environment pointer. Built-in
 * methods come in through KTApplyClosure, which replaces nil arguments first.
 */
#include "KTClosure.h"

#include "KTBridge.h"
#include "KTCollections.h"
#include "KTEnvironment.h"
#include "KTEvaluation.h"
#include "KTException.h"
#include "KTValues.h"

#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace {

[[noreturn]] void refuseNilArgument()
{
    KTRaise(QString::fromLatin1(KTInvalidArgumentException), QStringLiteral("attempt to insert nil object"));
}

// The arguments up to the first nil (the platform's argument lists end at a nil).
KTObjectRef callUpToNil(KTClosure &closure, std::initializer_list<const KTObjectRef *> arguments)
{
    std::vector<KTObjectRef> list;
    for (const KTObjectRef *argument : arguments) {
        // With (a, nil, c) only a is passed. A script closure with three formal names then raises
        // for 3 against 1, while one with a single formal name runs normally.
        if (!*argument)
            break;
        list.push_back(*argument);
    }
    return closure.valueWithArguments(std::span<const KTObjectRef>(list));
}

} // namespace

// ---- KTClosure ----

KT_CLASS(KTClosure, "KTClosure", kit::Object)
{
    // The value forms go through lambdas because value is overloaded and a plain member pointer
    // would be ambiguous; the lambdas also wrap the raw pointers in references for the length of
    // the call.
    cls.method(QStringLiteral("value"), [](KTClosure &c) { return c.value(); })
        .method(QStringLiteral("value:"), [](KTClosure &c, kit::Object *a) { return c.value(KTObjectRef(a)); })
        .method(QStringLiteral("value:value:"),
                [](KTClosure &c, kit::Object *a, kit::Object *b) { return c.value(KTObjectRef(a), KTObjectRef(b)); })
        .method(QStringLiteral("value:value:value:"),
                [](KTClosure &c, kit::Object *a, kit::Object *b, kit::Object *d) {
                    return c.value(KTObjectRef(a), KTObjectRef(b), KTObjectRef(d));
                })
        .method(QStringLiteral("value:value:value:value:"),
                [](KTClosure &c, kit::Object *a, kit::Object *b, kit::Object *d, kit::Object *e) {
                    return c.value(KTObjectRef(a), KTObjectRef(b), KTObjectRef(d), KTObjectRef(e));
                })
        .method(QStringLiteral("valueWithArguments:"),
                [](KTClosure &c, KTArray *arguments) { return c.valueWithArguments(arguments); })
        .method(QStringLiteral("whileTrue:"), &KTClosure::whileTrue)
        .method(QStringLiteral("onException:"), &KTClosure::onException);
}

kit::Ref<KTClosure> KTClosure::closureWithTarget(KTObjectRef target, QString selector)
{
    return kit::Ref<KTClosure>(new KTSelectorClosure(std::move(target), std::move(selector)));
}

kit::Ref<KTClosure> KTClosure::closureWithSelector(QString selector)
{
    // The empty target is what tells KTSelectorClosure::valueWithArguments to take its receiver
    // from the arguments on each call.
    return kit::Ref<KTClosure>(new KTSelectorClosure(KTObjectRef(), std::move(selector)));
}

kit::Ref<KTClosure> KTClosure::closureWithFormalArguments(std::optional<QStringList> formalArguments,
                                                          KTExpressionPtr body, KTEnvironment &environment,
                                                          KTLocation location)
{
    return kit::Ref<KTClosure>(new KTScriptClosure(std::move(formalArguments), std::move(body), environment, location));
}

KTObjectRef KTClosure::valueWithArguments(const KTArray *arguments)
{
    // A null array counts as an empty argument list, not as an error.
    if (!arguments)
        return valueWithArguments(std::span<const KTObjectRef>());
    const KTArray::Objects list = arguments->objects(); // the call may change the array
    return valueWithArguments(std::span<const KTObjectRef>(list));
}

KTObjectRef KTClosure::value() { return valueWithArguments(std::span<const KTObjectRef>()); }

KTObjectRef KTClosure::value(const KTObjectRef &a)
{
    // Passing nil on as in the longer forms would leave an empty list, and a closure without
    // formal names would then run as if value had been sent.
    if (!a)
        refuseNilArgument();
    return valueWithArguments(std::span<const KTObjectRef>(&a, 1));
}

KTObjectRef KTClosure::value(const KTObjectRef &a, const KTObjectRef &b) { return callUpToNil(*this, {&a, &b}); }

KTObjectRef KTClosure::value(const KTObjectRef &a, const KTObjectRef &b, const KTObjectRef &c)
{
    return callUpToNil(*this, {&a, &b, &c});
}

KTObjectRef KTClosure::value(const KTObjectRef &a, const KTObjectRef &b, const KTObjectRef &c, const KTObjectRef &d)
{
    return callUpToNil(*this, {&a, &b, &c, &d});
}

KTObjectRef KTClosure::whileTrue(KTClosure *body)
{
    const KTImplicitEvaluation entry;
    // Read once before the loop, so each pass reports the position of the whileTrue: call and not
    // one left behind by the body.
    const KTLocation location = KTEvaluation::currentLocation();
    KTObjectRef result;
    for (;;) {
        KTEvaluation::step(location);
        // The condition runs outside the try block, so a break or continue thrown by the condition
        // itself leaves whileTrue instead of steering this loop.
        if (!KTBoolValue(value(), location))
            break;
        // Without a body the condition alone is repeated, and the result stays nil.
        if (!body)
            continue;
        try {
            // Assigned only when the body finishes. If two passes yield 1 and 2 and the third
            // throws break or continue, result is still 2.
            result = body->value();
        } catch (const KTThrownValue &thrown) {
            if (KTIsBreak(thrown.value))
                break;
            if (KTIsContinue(thrown.value))
                continue;
            // A plain throw passes on the original exception; thrown values other than the two
            // loop signals belong to some outer catcher.
            throw;
        }
    }
    return result;
}

KTObjectRef KTClosure::onException(KTClosure *handler)
{
    const KTImplicitEvaluation entry;
    KTObjectRef thrown;
    try {
        // value() would turn a return thrown by a script body into an ordinary result, and the
        // handler would not see it. A selector closure catches no signals, so value() is enough
        // for it.
        if (auto *script = KTCast<KTScriptClosure>(this))
            return script->valueWithArgumentsPassingSignals({});
        return value();
    } catch (const KTThrownValue &value) {
        // The clauses only store the thrown object, so the handler runs after the C++ exception
        // has been dealt with, and whatever the handler throws goes to the caller instead of back
        // into these clauses.
        thrown = value.value;
    } catch (const KTRaisedException &exception) {
        thrown = exception.exception();
    } catch (const std::exception &exception) {
        // Running out of memory is wrapped directly, while other standard exceptions are first
        // passed to KTInternalException. This clause comes last so that it takes only what the two
        // more specific ones leave.
        if (!dynamic_cast<const std::bad_alloc *>(&exception))
            KTInternalException(exception.what());
        thrown =
            KTException::exceptionWithName(QStringLiteral("NSGenericException"), QString::fromUtf8(exception.what()));
    }
    // With no handler the thrown object is dropped and the call yields nil.
    if (!handler)
        return {};
    // Going straight to valueWithArguments avoids the nil check of value(a). A script handler must
    // have exactly one formal name, or its arity check raises.
    return handler->valueWithArguments(std::span<const KTObjectRef>(&thrown, 1));
}

// ---- KTScriptClosure ----

KT_CLASS(KTScriptClosure, "KTScriptClosure", KTClosure) { }

// Members are initialised in the order of their declaration, so body_ is filled before location_
// reads it. The parameter body has been moved from by then and must not be used there.
KTScriptClosure::KTScriptClosure(std::optional<QStringList> formalArguments, KTExpressionPtr body,
                                 KTEnvironment &environment, KTLocation location)
    : environment_(&environment), formalArguments_(std::move(formalArguments)), body_(std::move(body)),
      location_(body_ ? body_->location() : location)
{
    // environment_ is a plain pointer, so the environment has to know this closure in order to
    // clear the pointer before it goes away.
    environment.addClosure(this);
}

KTScriptClosure::~KTScriptClosure() = default;

void KTScriptClosure::invalidate()
{
    // The pointer is cleared before the hold is dropped, because dropping the hold may destroy the
    // scope, and this closure must not point to it by then.
    environment_ = nullptr;
    escapeHold_.reset();
}

void KTScriptClosure::escape()
{
    // After invalidation there is no scope left to hold, so this does nothing. Otherwise the scope
    // keeps the closure and the hold keeps the scope, a cycle that lasts until unescape() or
    // invalidate() breaks it.
    if (environment_)
        escapeHold_ = kit::Ref<KTEnvironment>(environment_);
}

void KTScriptClosure::unescape()
{
    // Releasing the last hold destroys the scope, which invalidates this closure.
    kit::Ref<KTEnvironment> released = std::move(escapeHold_);
    // No member may be used after this line: if only the scope held this closure, the closure goes
    // with it.
    released.reset();
}

KTObjectRef KTScriptClosure::valueWithArguments(std::span<const KTObjectRef> arguments)
{
    return call(arguments, true);
}

KTObjectRef KTScriptClosure::valueWithArgumentsPassingSignals(std::span<const KTObjectRef> arguments)
{
    return call(arguments, false);
}

KTObjectRef KTScriptClosure::call(std::span<const KTObjectRef> arguments, bool catchReturn)
{
    // A missing list of formal names counts as zero. The arity check comes before the environment
    // check, so an invalidated closure called with the wrong number of arguments reports the
    // arity.
    const qsizetype formalCount = formalArguments_ ? formalArguments_->size() : 0;
    if (static_cast<qsizetype>(arguments.size()) != formalCount)
        KTEvaluationError(location_, "closure with %d arguments applied to %d arguments", formalCount,
                          static_cast<qsizetype>(arguments.size()));
    if (!environment_)
        KTEvaluationError(location_,
                          "(line and column number refer the the definition site, not the call site) Attempt to call "
                          "an escaped closure after its environment was deallocated. Escaping closures are not fully "
                          "supported at this time.");

    // Must come before current(), whose result is used below without a null check.
    const KTImplicitEvaluation entry;
    KTEvaluation *evaluation = KTEvaluation::current();

    KTEvaluation::step(location_);
    // Keeps this closure alive during the call even if the call drops the last other reference.
    const kit::Ref<KTScriptClosure> self(this);
    // Each call gets a scope of its own, so recursive calls do not share their arguments. Names
    // and values pair up by position, and the check above has made the two lists equally long.
    kit::Ref<KTEnvironment> scope =
        environment_->environmentByPushingValues(arguments, formalArguments_ ? *formalArguments_ : QStringList());
    // Closures made during the call keep working until the entry ends. A closure that only the
    // scope holds (the hidden closures of an if, say) can never be called again, so a scope with no
    // other closures may go at once.
    auto keep = [&] {
        if (scope->hasClosuresInUse())
            evaluation->keepScope(scope);
    };
    KTObjectRef result;
    try {
        if (body_)
            result = body_->evaluateWithEnvironment(*scope);
    } catch (const KTThrownValue &thrown) {
        // Must run before leaving the catch clause, since unwinding drops the local reference to
        // the scope, and closures made in the body may already be stored elsewhere.
        keep();
        const auto *signal = KTCast<KTReturnException>(thrown.value.get());
        // Thrown values that are not returns pass on, and so does a return when the call came from
        // onException.
        if (!signal || !catchReturn)
            throw;
        return signal->returnValue();
    } catch (...) {
        keep();
        throw;
    }
    keep();
    return result;
}

// ---- KTSelectorClosure ----

KT_CLASS(KTSelectorClosure, "KTSelectorClosure", KTClosure) { }

KTSelectorClosure::KTSelectorClosure(KTObjectRef target, QString selector)
    : selector_(std::move(selector)), target_(std::move(target))
{ }

KTObjectRef KTSelectorClosure::valueWithArguments(std::span<const KTObjectRef> arguments)
{
    const KTImplicitEvaluation entry;
    const KTLocation nowhere{0, 0};
    KTEvaluation::step(nowhere);
    // A local reference keeps the receiver alive even if the message drops this closure and its
    // target_.
    KTObjectRef target = target_;
    if (!target) {
        if (arguments.empty())
            KTRaise(QString::fromLatin1(KTRangeException), QStringLiteral("index (0) beyond bounds (0)"));
        // Without a target, the arguments (a, b) send the selector to a with only b as argument.
        // The subspan merely narrows the view; nothing is copied.
        target = arguments.front();
        arguments = arguments.subspan(1);
    }
    // Unwrapped before the access check, so that the check and the send see the same object.
    target = KTUnwrapProxy(target);
    if (KTEvaluation::currentRestrictions() & KTRestrictMessages)
        KTCheckSelectorAccess(target.get(), selector_, nowhere);
    return KTSendMessage(target, selector_, arguments, nowhere);
}

// ---- Signals ----

KT_CLASS(KTReturnException, "KTReturnException", kit::Object)
{
    cls.classMethod(QStringLiteral("returnWithValue:"),
                    [](kit::Object *value) { KTReturnException::returnWithValue(KTObjectRef(value)); })
        .method(QStringLiteral("returnValue"), &KTReturnException::returnValue);
}

void KTReturnException::returnWithValue(const KTObjectRef &value)
{
    KTThrow(KTObjectRef(new KTReturnException(value)));
}

KT_CLASS(KTBreakException, "KTBreakException", kit::Object)
{
    cls.classMethod(QStringLiteral("break"), [] { KTBreakException::breakLoop(); })
        .classMethod(QStringLiteral("sharedInstance"), [] { return KTObjectRef(KTBreakException::sharedInstance()); });
}

KTBreakException *KTBreakException::sharedInstance()
{
    // The static is set up once, and the extra retain is never given back, so the instance
    // outlives the temporary references made around each throw. KTIsBreak compares addresses and
    // depends on there being just this one.
    static KTBreakException *instance = [] {
        auto *made = new KTBreakException();
        made->retain();
        return made;
    }();
    return instance;
}

void KTBreakException::breakLoop() { KTThrow(KTObjectRef(sharedInstance())); }

KT_CLASS(KTContinueException, "KTContinueException", kit::Object)
{
    cls.classMethod(QStringLiteral("continue"), [] { KTContinueException::continueLoop(); })
        .classMethod(QStringLiteral("sharedInstance"),
                     [] { return KTObjectRef(KTContinueException::sharedInstance()); });
}

KTContinueException *KTContinueException::sharedInstance()
{
    // Kept alive like the break instance, but a separate object, so no value can match both
    // KTIsBreak and KTIsContinue.
    static KTContinueException *instance = [] {
        auto *made = new KTContinueException();
        made->retain();
        return made;
    }();
    return instance;
}

void KTContinueException::continueLoop() { KTThrow(KTObjectRef(sharedInstance())); }

KTObjectRef KTApplyClosure(KTClosure *closure, std::initializer_list<KTObjectRef> arguments)
{
    if (!closure)
        return {};
    // Up to four arguments stay in this local array and need no heap allocation; two arguments
    // fill list[0] and list[1] and give a span of length 2. Five or more go to the vector.
    KTObjectRef list[4];
    std::vector<KTObjectRef> more;
    std::span<KTObjectRef> values;
    if (arguments.size() <= 4) {
        std::size_t i = 0;
        for (const KTObjectRef &argument : arguments)
            list[i++] = argument;
        values = std::span<KTObjectRef>(list, arguments.size());
    } else {
        more.assign(arguments.begin(), arguments.end());
        values = std::span<KTObjectRef>(more);
    }
    // The elements of an initializer list are const, so nil can be replaced only in these copies.
    for (KTObjectRef &value : values) {
        if (!value)
            value = KTObjectRef(KTNull::null());
    }
    const kit::Ref<KTClosure> keep(closure); // the call may drop the caller's reference
    return closure->valueWithArguments(std::span<const KTObjectRef>(values.data(), values.size()));
}

bool KTIsBreak(const KTObjectRef &value) { return value.get() == KTBreakException::sharedInstance(); }

bool KTIsContinue(const KTObjectRef &value) { return value.get() == KTContinueException::sharedInstance(); }
