/*
 * Makes exceptions and throws them along two paths. A name with a reason, or an NSException object
 * thrown by a script, leaves as KTRaisedException, which handlers for std::exception also see.
 * Other values leave as KTThrownValue, stamped with the position of the current send.
 */
#include "KTException.h"

#include "KTEvaluation.h"

#include <utility>

KT_CLASS(KTException, "NSException", kit::Object)
{
    cls.property(QStringLiteral("name"), &KTException::name)
        .property(QStringLiteral("reason"), &KTException::reason)
        .method(QStringLiteral("name"), &KTException::name)
        .method(QStringLiteral("reason"), &KTException::reason);
}

KTException::KTException(QString name, QString reason) : name_(std::move(name)), reason_(std::move(reason)) { }

kit::Ref<KTException> KTException::exceptionWithName(QString name, QString reason)
{
    return kit::Ref<KTException>(new KTException(std::move(name), std::move(reason)));
}

// The member exception_ is declared before what_ and so is initialised first; the text is read
// from it because the parameter has already been moved from. Storing the text keeps the pointer
// from what() valid while the exception lives.
KTRaisedException::KTRaisedException(kit::Ref<KTException> exception)
    : exception_(std::move(exception)),
      what_((exception_->name() + QStringLiteral(": ") + exception_->reason()).toStdString())
{ }

void KTRaise(const QString &name, const QString &reason)
{
    throw KTRaisedException(KTException::exceptionWithName(name, reason));
}

void KTRaise(const kit::Ref<KTException> &exception) { throw KTRaisedException(exception); }

void KTRaiseEvaluationError(KTLocation location, const QString &message)
{
    KTRaise(QString::fromLatin1(KTEvaluationException),
            kit::format("line: %d column %d: %@", location.line, location.column, message));
}

void KTThrow(const KTObjectRef &value)
{
    if (auto *exception = KTCast<KTException>(value.get()))
        KTRaise(kit::Ref<KTException>(exception));
    throw KTThrownValue{value, KTEvaluation::currentLocation()};
}
