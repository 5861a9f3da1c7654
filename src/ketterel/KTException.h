#pragma once

// Errors while evaluating scripts.
//
// Platform exceptions carry a name and a reason; scripts see them as NSException objects (a catch
// clause receives one). They travel as the C++ exception KTRaisedException. Evaluation errors are
// platform exceptions named "Evaluation Exception" whose reason is "line: %d column %d: %@".
//
// Values a script throws (throw, and the return, break and continue signals) are not platform
// exceptions: they travel as KTThrownValue, which does not derive from std::exception, so a handler
// that catches only platform exceptions lets them pass. The evaluation entry (KTEvaluation.h) turns
// what nothing caught into an evaluation error.

#include "KTLocation.h"
#include "KTObject.h"

#include "kit/Format.h"

#include <QString>

#include <exception>
#include <string>

inline constexpr char KTEvaluationException[] = "Evaluation Exception";
inline constexpr char KTInvalidArgumentException[] = "NSInvalidArgumentException";
inline constexpr char KTRangeException[] = "NSRangeException";
inline constexpr char KTUndefinedKeyException[] = "NSUnknownKeyException";

// A platform exception as scripts see it.
class KTException final : public kit::Object
{
    KIT_OBJECT(KTException)
public:
    static kit::Ref<KTException> exceptionWithName(QString name, QString reason);

    const QString &name() const { return name_; }
    const QString &reason() const { return reason_; }
    // The reason, as the platform describes an exception.
    QString description() const override { return reason_; }

private:
    KTException(QString name, QString reason);
    QString name_;
    QString reason_;
};

// The C++ form of a raised platform exception.
class KTRaisedException : public std::exception
{
public:
    explicit KTRaisedException(kit::Ref<KTException> exception);
    const kit::Ref<KTException> &exception() const { return exception_; }
    const QString &name() const { return exception_->name(); }
    const QString &reason() const { return exception_->reason(); }
    const char *what() const noexcept override { return what_.c_str(); }

private:
    kit::Ref<KTException> exception_;
    std::string what_;
};

// A value thrown by a script, or a return, break or continue signal, with the position of the send
// that threw it.
struct KTThrownValue
{
    KTObjectRef value;
    KTLocation location;
};

// Raises a platform exception.
[[noreturn]] void KTRaise(const QString &name, const QString &reason);
[[noreturn]] void KTRaise(const kit::Ref<KTException> &exception);

// Raises an evaluation error at a position; the message is formatted from the format and arguments.
[[noreturn]] void KTRaiseEvaluationError(KTLocation location, const QString &message);

template <typename... Args>
[[noreturn]] void KTEvaluationError(KTLocation location, const kit::FormatString &format, const Args &...args)
{
    KTRaiseEvaluationError(location, kit::format(format, args...));
}

// Throws a script value (not a platform exception; see above) from the send being evaluated. An
// NSException object is raised again as the platform exception it stands for.
[[noreturn]] void KTThrow(const KTObjectRef &value);
