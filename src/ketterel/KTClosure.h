#pragma once

// Closures, the language's only callable values and the carriers of its control flow, and the
// return, break and continue signals.
//
// A script closure is made from a closure literal over the scope it is evaluated in. The scope keeps
// the closure (its closure set); the closure does not keep the scope. When the scope is destroyed it
// invalidates its closures, and a closure that escaped can no longer be called. A selector closure
// sends one selector to a target (or, without one, to its first argument).
//
// return, break and continue are signals: thrown values (KTThrownValue) holding a KTReturnException
// (with the returned value) or the one KTBreakException or KTContinueException. A script closure call
// catches return; whileTrue: and the do: methods catch break and continue; onException: catches
// everything, the return signal of its own receiver included (so a catch clause receives return,
// break and continue alike).

#include "KTExpression.h"
#include "KTObject.h"

#include <QString>
#include <QStringList>

#include <initializer_list>
#include <optional>
#include <span>

class KTArray;
class KTEnvironment;

class KTClosure : public KTValueObject
{
    KIT_OBJECT(KTClosure)
public:
    static kit::Ref<KTClosure> closureWithTarget(KTObjectRef target, QString selector);
    static kit::Ref<KTClosure> closureWithSelector(QString selector);
    static kit::Ref<KTClosure> closureWithFormalArguments(std::optional<QStringList> formalArguments,
                                                          KTExpressionPtr body, KTEnvironment &environment,
                                                          KTLocation location = {});

    // Calls the closure with the arguments; raises on errors, and signals pass through.
    virtual KTObjectRef valueWithArguments(std::span<const KTObjectRef> arguments) = 0;
    KTObjectRef valueWithArguments(const KTArray *arguments);

    // Calls with zero to four arguments. nil cannot be passed: value: with nil raises an
    // invalid-argument exception, and in the forms with several arguments a nil ends the list at
    // that point (so the call then fails its arity check).
    KTObjectRef value();
    KTObjectRef value(const KTObjectRef &a);
    KTObjectRef value(const KTObjectRef &a, const KTObjectRef &b);
    KTObjectRef value(const KTObjectRef &a, const KTObjectRef &b, const KTObjectRef &c);
    KTObjectRef value(const KTObjectRef &a, const KTObjectRef &b, const KTObjectRef &c, const KTObjectRef &d);

    // Sent to the condition: repeats calling the condition, stopping when its result's boolValue is
    // NO, else calling the body; break ends the loop, continue the pass. Yields the value of the
    // body's last pass, or nil when the body never ran.
    KTObjectRef whileTrue(KTClosure *body);
    // Calls the receiver; when anything is thrown (platform exceptions, evaluation errors, thrown
    // values and signals), calls the handler with the thrown object and yields the handler's value.
    KTObjectRef onException(KTClosure *handler);

protected:
    KTClosure() = default;
};

class KTScriptClosure final : public KTClosure
{
    KIT_OBJECT(KTScriptClosure)
public:
    KTScriptClosure(std::optional<QStringList> formalArguments, KTExpressionPtr body, KTEnvironment &environment,
                    KTLocation location);
    ~KTScriptClosure() override;

    // Checks the number of arguments, refuses to run once invalidated, pushes a scope with the
    // formal names bound to the arguments and evaluates the body there; a return signal ends the
    // call with its value.
    KTObjectRef valueWithArguments(std::span<const KTObjectRef> arguments) override;
    using KTClosure::valueWithArguments;
    // The same, except that a return signal passes on like any thrown value: onException: protects
    // its receiver this way, so that a catch clause receives return, break and continue alike.
    KTObjectRef valueWithArgumentsPassingSignals(std::span<const KTObjectRef> arguments);

    // Forgets the scope: a call afterwards raises.
    void invalidate();
    bool isValid() const { return environment_ != nullptr; }
    // Keeps the scope alive (for a holder that wants the closure to outlive the scope's creator) and
    // releases it again.
    void escape();
    void unescape();

    const std::optional<QStringList> &formalArguments() const { return formalArguments_; }
    const KTExpressionPtr &body() const { return body_; }

private:
    KTObjectRef call(std::span<const KTObjectRef> arguments, bool catchReturn);

    KTEnvironment *environment_; // not retained: the scope keeps the closure, not the other way round
    kit::Ref<KTEnvironment> escapeHold_;
    std::optional<QStringList> formalArguments_;
    KTExpressionPtr body_;
    KTLocation location_; // of the body, or of the literal when there is no body
};

class KTSelectorClosure final : public KTClosure
{
    KIT_OBJECT(KTSelectorClosure)
public:
    KTSelectorClosure(KTObjectRef target, QString selector);

    // Sends the selector to the target (without one, to the first argument, with the others as
    // arguments), checked against the restrictions of the script that applies the closure, with the
    // arguments and the result converted as for a message send.
    KTObjectRef valueWithArguments(std::span<const KTObjectRef> arguments) override;
    using KTClosure::valueWithArguments;

    const QString &selector() const { return selector_; }
    const KTObjectRef &target() const { return target_; }

private:
    QString selector_;
    KTObjectRef target_;
};

// The signal of return, carrying the returned value.
class KTReturnException final : public kit::Object
{
    KIT_OBJECT(KTReturnException)
public:
    explicit KTReturnException(KTObjectRef returnValue) : returnValue_(std::move(returnValue)) { }
    const KTObjectRef &returnValue() const { return returnValue_; }
    // Makes a signal with the value and throws it.
    [[noreturn]] static void returnWithValue(const KTObjectRef &value);

private:
    KTObjectRef returnValue_;
};

// The signals of break and continue: one shared instance each.
class KTBreakException final : public kit::Object
{
    KIT_OBJECT(KTBreakException)
public:
    static KTBreakException *sharedInstance();
    [[noreturn]] static void breakLoop();

private:
    KTBreakException() = default;
};

class KTContinueException final : public kit::Object
{
    KIT_OBJECT(KTContinueException)
public:
    static KTContinueException *sharedInstance();
    [[noreturn]] static void continueLoop();

private:
    KTContinueException() = default;
};

// Calls a closure for a built-in method (collect:, sort:, times:, the event handlers, ...): nil
// arguments are passed as KTNull, since closures take no nil, and a missing closure yields nil.
KTObjectRef KTApplyClosure(KTClosure *closure, std::initializer_list<KTObjectRef> arguments);

// Whether a thrown value is the break or the continue signal.
bool KTIsBreak(const KTObjectRef &value);
bool KTIsContinue(const KTObjectRef &value);
