/*
 * Implements an error as a handle to a reference-counted object with domain, code and user info; a
 * handle without data means no error. Errors pass through values and dictionaries by toValue and
 * fromValue, which is how one error nests inside another. RVErrorDetailedSetv builds an error from
 * value and key pairs and wraps the one the caller already held. The network part offers a
 * diagnosis as a recovery option and runs it through a shared instance guarded by a mutex.
 */
#include "RVError.h"

#include "RVErrorCodes.h"

#include "RVLog.h"

#include "kit/Bundle.h"
#include "kit/Format.h"

#include <mutex>

// Derives from kit::Object so that an error can be stored in a kit::Value, and gives the handle's
// class name as its own.
class RVError::Data : public kit::Object
{
public:
    Data(QString domain, qint64 code, kit::Dictionary userInfo)
        : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo))
    { }
    QString className() const override { return QStringLiteral("RVError"); }
    QString description() const override
    {
        // Wraps itself in a temporary handle to reuse the handle's description. The cast only
        // satisfies the reference type; nothing is modified.
        return RVError(kit::Ref<kit::Object>(const_cast<Data *>(this))).description();
    }

    QString domain_;
    qint64 code_;
    kit::Dictionary userInfo_;
};

RVError::RVError(const QString &domain, qint64 code, kit::Dictionary userInfo)
    : data_(kit::make<Data>(domain, code, std::move(userInfo)))
{ }

// The cast is unchecked: data_ must hold a Data, which fromValue makes sure of, and callers test
// for null first.
const RVError::Data *RVError::d() const noexcept { return static_cast<const Data *>(data_.get()); }

QString RVError::domain() const { return data_ ? d()->domain_ : QString(); }

qint64 RVError::code() const { return data_ ? d()->code_ : 0; }

const kit::Dictionary &RVError::userInfo() const
{
    // The result is a reference, so the case without data needs a dictionary that outlives the
    // call.
    static const kit::Dictionary empty;
    return data_ ? d()->userInfo_ : empty;
}

QString RVError::localizedDescription() const
{
    if (!data_)
        return QString();
    const kit::Value &d = userInfo().value(RVLocalizedDescriptionKey);
    if (d.isString())
        return d.toString();
    // Used when the description is absent or not a string. Before translation, domain X and code 5
    // give the ending (X error 5.).
    return kit::format(
        kit::localizedString(QString(), QStringLiteral("Operation could not be completed. (%@ error %ld.)"), QString()),
        domain(), code());
}

QString RVError::localizedFailureReason() const
{
    return userInfo().value(RVLocalizedFailureReasonErrorKey).toString();
}

QString RVError::localizedRecoverySuggestion() const
{
    return userInfo().value(RVLocalizedRecoverySuggestionErrorKey).toString();
}

QStringList RVError::localizedRecoveryOptions() const
{
    QStringList options;
    for (const kit::Value &v : userInfo().value(RVLocalizedRecoveryOptionsErrorKey).toArray())
        options << v.toString();
    return options;
}

kit::Object *RVError::recoveryAttempter() const { return userInfo().value(RVRecoveryAttempterErrorKey).toObject(); }

RVError RVError::underlyingError() const { return fromValue(userInfo().value(RVUnderlyingErrorKey)); }

QString RVError::description() const
{
    if (!data_)
        return QStringLiteral("(no error)");
    return kit::format("Error Domain=%@ Code=%ld \"%@\"", domain(), code(), localizedDescription());
}

// No error becomes a null value.
kit::Value RVError::toValue() const { return data_ ? kit::Value(data_) : kit::Value(); }

RVError RVError::fromValue(const kit::Value &value)
{
    // A value that holds some other kind of object gives no error instead of a wrongly typed
    // handle.
    if (auto *data = value.toObject<Data>())
        return RVError(kit::Ref<kit::Object>(data));
    return RVError();
}

void RVErrorDetailedSetv(RVError *error, const QString &domain, qint64 code, const char *file, int line,
                         const kit::Value &firstValue, std::span<const kit::Value> keysAndValues)
{
    if (!error)
        return;
    kit::Dictionary userInfo;
    // Pairs, value first; a null value (or a missing key) ends them.
    const kit::Value *value = &firstValue;
    // i is the next unread position. For a first value v1 followed by k1, v2, k2, the first pass
    // stores v1 under k1 and reads v2, the second stores v2 under k2 and then finds the end. A
    // last value without a key is dropped.
    std::size_t i = 0;
    while (!value->isNull() && i < keysAndValues.size()) {
        userInfo.insert(keysAndValues[i++], *value);
        static const kit::Value end;
        value = i < keysAndValues.size() ? &keysAndValues[i++] : &end;
    }
    // Has to happen before the assignment below replaces the old error. Its description is taken
    // over only when the pairs gave none.
    if (*error) {
        userInfo.insert(RVUnderlyingErrorKey, error->toValue());
        if (!userInfo.contains(RVLocalizedDescriptionKey))
            userInfo.insert(RVLocalizedDescriptionKey, error->localizedDescription());
    }
    if (file) {
        userInfo.insert(RVErrorFileNameKey, QString::fromLocal8Bit(file));
        userInfo.insert(RVErrorLineNumberKey, line);
    }
    *error = RVError(domain, code, std::move(userInfo));
}

QString RVErrorDomain()
{
    // The fallback keeps the domain from being empty when the main bundle has no identifier.
    const QString identifier = kit::Bundle::main().bundleIdentifier();
    return identifier.isEmpty() ? QStringLiteral("app.ruvello.Ruvello") : identifier;
}

void RVNetworkErrorWithRecoveryAttempter(RVError *error, const QUrl &url)
{
    if (!error)
        return;
    auto text = [](const char *english) {
        return kit::localizedString(QString(), QString::fromUtf8(english), QString());
    };
    // The order matters: attemptRecoveryFromError takes index 0 to be the diagnostics option.
    const kit::Array options{text("Network Diagnostics"), text("Cancel")};
    // An error already held becomes the underlying one. The URL is stored as encoded text, which
    // the attempter parses again, and the closing null ends the pairs.
    RVErrorDetailedSet(error, RVErrorDomain(), RVGeneralError, __FILE__, __LINE__,
                       text("Would you like to run network diagnostics?"), RVLocalizedRecoverySuggestionErrorKey,
                       options, RVLocalizedRecoveryOptionsErrorKey, kit::make<RVNetworkRecoveryAttempter>(),
                       RVRecoveryAttempterErrorKey, url.toString(QUrl::FullyEncoded), RVURLErrorKey, nullptr);
}

// ---- Network diagnosis

namespace {

std::mutex &diagnosisMutex()
{
    static std::mutex m;
    return m;
}

// To be used only with diagnosisMutex held, since the reference itself gives no protection.
std::shared_ptr<RVNetworkDiagnosis> &diagnosisInstance()
{
    static std::shared_ptr<RVNetworkDiagnosis> instance;
    return instance;
}

} // namespace

RVNetworkDiagnosis::~RVNetworkDiagnosis() = default;

std::shared_ptr<RVNetworkDiagnosis> RVNetworkDiagnosis::shared()
{
    std::lock_guard<std::mutex> guard(diagnosisMutex());
    // The pointer is copied under the lock, so the caller's diagnosis stays alive even if
    // setShared replaces it meanwhile.
    return diagnosisInstance();
}

void RVNetworkDiagnosis::setShared(std::shared_ptr<RVNetworkDiagnosis> diagnosis)
{
    std::lock_guard<std::mutex> guard(diagnosisMutex());
    // If this releases the last reference to the previous diagnosis, its destructor runs with the
    // mutex held and must not call shared or setShared.
    diagnosisInstance() = std::move(diagnosis);
}

void RVNetworkRecoveryAttempter::attemptRecoveryFromError(const RVError &error, qsizetype optionIndex,
                                                          const std::function<void(bool)> &didRecover)
{
    // Any other index, such as 1 for Cancel, goes straight to the callback.
    if (optionIndex == 0) {
        const QUrl url(error.userInfo().value(RVURLErrorKey).toString());
        if (const std::shared_ptr<RVNetworkDiagnosis> diagnosis = RVNetworkDiagnosis::shared())
            diagnosis->runDiagnosis(url);
        else
            RVLog("No network diagnosis for %@", url.toDisplayString());
    }
    // The answer is false even after a diagnosis was started, as nothing here establishes that the
    // failure is gone.
    if (didRecover)
        didRecover(false);
}
