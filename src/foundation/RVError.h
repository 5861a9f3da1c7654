#pragma once

// RVError — the error value of the program: a domain, a code and a user-info dictionary, as the
// platform's errors have them. Operations that can fail take an optional `RVError *error` and fill
// it through RVErrorDetailedSet; an RVError that holds nothing is "no error".

#include "kit/Object.h"
#include "kit/Value.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <span>

// User-info keys: the program's own and the platform's standard ones (same texts as the platform).
inline constexpr QLatin1String RVErrorFileNameKey("FileName");
inline constexpr QLatin1String RVErrorLineNumberKey("LineNumber");
inline constexpr QLatin1String RVLocalizedDescriptionKey("NSLocalizedDescription");
inline constexpr QLatin1String RVLocalizedFailureReasonErrorKey("NSLocalizedFailureReason");
inline constexpr QLatin1String RVUnderlyingErrorKey("NSUnderlyingError");
inline constexpr QLatin1String RVLocalizedRecoverySuggestionErrorKey("NSLocalizedRecoverySuggestion");
inline constexpr QLatin1String RVLocalizedRecoveryOptionsErrorKey("NSLocalizedRecoveryOptions");
inline constexpr QLatin1String RVRecoveryAttempterErrorKey("NSRecoveryAttempter");
inline constexpr QLatin1String RVURLErrorKey("NSURL");

class RVError
{
public:
    // No error.
    RVError() = default;
    RVError(const QString &domain, qint64 code, kit::Dictionary userInfo = {});

    bool isNull() const noexcept { return !data_; }
    explicit operator bool() const noexcept { return static_cast<bool>(data_); }

    QString domain() const;
    qint64 code() const;
    const kit::Dictionary &userInfo() const;

    // The description under the localized-description key, else the platform's generic text
    // "The operation couldn't be completed. (<domain> error <code>.)".
    QString localizedDescription() const;
    QString localizedFailureReason() const;
    QString localizedRecoverySuggestion() const;
    QStringList localizedRecoveryOptions() const;
    // The object under the recovery-attempter key, or null.
    kit::Object *recoveryAttempter() const;
    // The error under the underlying-error key, or no error.
    RVError underlyingError() const;
    // "Error Domain=<domain> Code=<code> UserInfo=... "<description>"".
    QString description() const;

    // As a dynamic value (an object reference), for user-info dictionaries; and back.
    kit::Value toValue() const;
    static RVError fromValue(const kit::Value &value);

    friend bool operator==(const RVError &a, const RVError &b) noexcept { return a.data_ == b.data_; }

private:
    class Data;
    explicit RVError(kit::Ref<kit::Object> data) : data_(std::move(data)) { }
    const Data *d() const noexcept;
    kit::Ref<kit::Object> data_; // an RVError::Data
};

// Builds an error into *error (nothing at all when error is null): domain, code, the source position
// (file may be null: then neither "FileName" nor "LineNumber" is set) and value/key pairs, each value
// first; a null value ends the pairs early. An error already in *error becomes the underlying error
// and, when no description is given, lends its localized description.
void RVErrorDetailedSetv(RVError *error, const QString &domain, qint64 code, const char *file, int line,
                         const kit::Value &firstValue, std::span<const kit::Value> keysAndValues);

template <typename... Pairs>
void RVErrorDetailedSet(RVError *error, const QString &domain, qint64 code, const char *file, int line,
                        const Pairs &...valuesAndKeys)
{
    if (!error)
        return;
    if constexpr (sizeof...(Pairs) == 0) {
        RVErrorDetailedSetv(error, domain, code, file, line, kit::Value(), {});
    } else {
        const kit::Value list[] = {kit::Value(valuesAndKeys)...};
        RVErrorDetailedSetv(error, domain, code, file, line, list[0],
                            std::span<const kit::Value>(list + 1, sizeof...(Pairs) - 1));
    }
}

// The application's bundle identifier, the domain of the program's errors.
QString RVErrorDomain();

// Stores a network error for the URL: no description of its own (an error already in *error lends
// its description and becomes the underlying error), the recovery suggestion "Would you like to run
// network diagnostics?", the options "Network Diagnostics" and "Cancel", a recovery attempter and the
// URL.
void RVNetworkErrorWithRecoveryAttempter(RVError *error, const QUrl &url);

// What the "Network Diagnostics" option runs. The interface installs its own at start-up (it looks up
// the URL's host, connects to it and shows what it found); tests put their own in its place.
class RVNetworkDiagnosis
{
public:
    virtual ~RVNetworkDiagnosis();
    virtual void runDiagnosis(const QUrl &url) = 0;

    // The installed diagnosis; null when none is.
    static std::shared_ptr<RVNetworkDiagnosis> shared();
    // Replaces the diagnosis for the whole process; null leaves none.
    static void setShared(std::shared_ptr<RVNetworkDiagnosis> diagnosis);
};

// The recovery attempter of network errors.
class RVNetworkRecoveryAttempter : public kit::Object
{
public:
    // Option 0 runs the network diagnosis for the error's URL; any other option (Cancel) does
    // nothing. didRecover (when given) is told false: the diagnosis informs, it repairs nothing.
    void attemptRecoveryFromError(const RVError &error, qsizetype optionIndex,
                                  const std::function<void(bool didRecover)> &didRecover = {});
};
