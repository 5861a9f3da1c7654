/*
 * Runs one GET over Qt's access manager and turns the reply's signals into delegate calls. start()
 * checks the scheme, opens the reply and arms two timers; the on... slots then pass on the
 * response head, the body pieces and the end, and detach() tears everything down before a closing
 * call goes out. Because a delegate may cancel or destroy the transfer inside a callback, code
 * that goes on after one first tests a weak copy of alive_ and then reply_. The file also holds
 * the URL escaping helpers and a blocking variant that drives the same machinery from a local
 * event loop.
 */
#include "UrlTransfer.h"

#include "Assert.h"
#include "RunLoop.h"

#include <QAuthenticator>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <cmath>
#include <cstring>

namespace kit {

namespace {

// Answers above this many refused attempts are not asked for again: the request ends with the 401.
constexpr int MaximumChallenges = 5;

int defaultPort(const QUrl &url)
{
    return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
}

// Takes the word before the first blank: 'Basic realm="x"' gives "Basic". A header of a single
// word is returned whole, and an absent header gives an empty text, which onAuthenticationRequired
// replaces.
QString authenticationMethod(const QByteArray &wwwAuthenticate)
{
    const QByteArray trimmed = wwwAuthenticate.trimmed();
    const qsizetype space = trimmed.indexOf(' ');
    return QString::fromLatin1(space < 0 ? trimmed : trimmed.left(space));
}

// The test relies on the order of Qt's enumerators. It is not enough alone, because a missing
// local file also reports a content error; onFinished therefore asks for a status above 0 as well.
bool isHttpLevelError(QNetworkReply::NetworkError error)
{
    // Content and server errors are Qt's names for HTTP statuses of 400 and more: answers, not failures.
    return (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) ||
        (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

} // namespace

QString percentEncodedUrlValue(const QString &text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

QString percentEncodedUrlText(const QString &text)
{
    static const char hex[] = "0123456789ABCDEF";
    const auto isHex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    };
    const QByteArray bytes = text.toUtf8();
    QByteArray out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // The byte must be unsigned: bytes of 0x80 and above would be negative in a signed char,
        // and the shift below would then index outside the hex table. For example 0xC3 gives 'C'
        // (12) and '3', so "é" becomes "%C3%A9".
        const auto c = static_cast<unsigned char>(bytes[i]);
        // The range test comes first for a reason: strchr also finds the terminating zero, so a
        // zero byte must be ruled out before it is asked.
        bool keep = c > 0x20 && c < 0x7F && !std::strchr("<>\"{}|\\^`", c);
        // An escape needs two hex digits after the sign and inside the text. "%41" stays as it is,
        // while "100%" becomes "100%25" and "%zz" becomes "%25zz". Existing escapes are therefore
        // not encoded twice.
        if (c == '%')
            keep = i + 2 < bytes.size() && isHex(bytes[i + 1]) && isHex(bytes[i + 2]);
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return QString::fromLatin1(out);
}

QByteArray UrlResponse::headerValue(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QString UrlError::codeName(Code code)
{
    // Without a default label a compiler can warn when a new code is missing here; the return
    // after the switch covers values outside the enumeration.
    switch (code) {
    case Code::Unknown:
        return QStringLiteral("Unknown");
    case Code::Cancelled:
        return QStringLiteral("Cancelled");
    case Code::TimedOut:
        return QStringLiteral("TimedOut");
    case Code::UnsupportedUrl:
        return QStringLiteral("UnsupportedUrl");
    case Code::CannotFindHost:
        return QStringLiteral("CannotFindHost");
    case Code::CannotConnectToHost:
        return QStringLiteral("CannotConnectToHost");
    case Code::ConnectionLost:
        return QStringLiteral("ConnectionLost");
    case Code::SecureConnectionFailed:
        return QStringLiteral("SecureConnectionFailed");
    case Code::TooManyRedirects:
        return QStringLiteral("TooManyRedirects");
    case Code::BadServerResponse:
        return QStringLiteral("BadServerResponse");
    case Code::ResponseTooLarge:
        return QStringLiteral("ResponseTooLarge");
    case Code::UserCancelledAuthentication:
        return QStringLiteral("UserCancelledAuthentication");
    case Code::HttpStatus:
        return QStringLiteral("HttpStatus");
    }
    return QStringLiteral("Unknown");
}

// alive_ is never read for its value. Its only owner is this object, so weak copies held by
// callbacks and queued blocks expire when the transfer is destroyed.
UrlTransfer::UrlTransfer(UrlRequest request, Delegate *delegate)
    : request_(std::move(request)), delegate_(delegate), alive_(std::make_shared<bool>(true))
{
    KIT_ASSERT(delegate_ != nullptr);
}

UrlTransfer::~UrlTransfer() { detach(); }

QNetworkAccessManager &UrlTransfer::networkAccessManager()
{
    RunLoop &loop = RunLoop::current();
    const QString name = QStringLiteral("kit.networkAccessManager");
    // The manager is found again by its object name among the direct children of the run loop,
    // which owns it as parent. Changing the name in one place only would create a new manager on
    // each call.
    auto *manager = loop.findChild<QNetworkAccessManager *>(name, Qt::FindDirectChildrenOnly);
    if (!manager) {
        manager = new QNetworkAccessManager(&loop);
        manager->setObjectName(name);
        manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    }
    return *manager;
}

// Resets the per-run state, so the same object can be started again after it has ended or was
// cancelled. Every path leaves isRunning() true on return, either through reply_ or through
// startFailurePending_.
void UrlTransfer::start()
{
    KIT_ASSERT_MSG(!isRunning(), "a transfer runs once at a time");
    received_ = 0;
    challenges_ = 0;
    responseDelivered_ = false;
    usedStoredCredential_ = false;

    const QString scheme = request_.url.scheme().toLower();
    const bool supported = request_.url.isValid() &&
        (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("file"));
    if (!supported) {
        startFailurePending_ = true;
        std::weak_ptr<bool> alive = alive_;
        RunLoop::current().performNextPass(
            [this, alive] {
                // The order matters: the flag is a member and may be read only once the object is
                // known to exist. cancel() clears the flag, which silences a failure already
                // queued.
                if (alive.expired() || !startFailurePending_)
                    return;
                startFailurePending_ = false;
                UrlError error;
                error.code = UrlError::Code::UnsupportedUrl;
                error.description = QStringLiteral("unsupported URL");
                error.url = request_.url;
                delegate_->transferDidFail(*this, error);
            },
            0, RunLoopMode::Common);
        return;
    }

    QNetworkRequest request(request_.url);
    for (const auto &[name, value] : request_.headers)
        request.setRawHeader(name, value);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // A chain longer than 16 redirects ends in Qt's TooManyRedirectsError, which errorFromReply
    // maps to the code of the same name.
    request.setMaximumRedirectsAllowed(16);

    QNetworkAccessManager &manager = networkAccessManager();
    reply_ = manager.get(request);
    QNetworkReply *reply = reply_;
    // Every connection of ours hangs on context_, so deleting it cuts them all and nothing else.
    context_ = std::make_unique<QObject>();
    QObject *context = context_.get();
    QObject::connect(reply, &QNetworkReply::metaDataChanged, context, [this] { onMetaData(); });
    QObject::connect(reply, &QNetworkReply::readyRead, context, [this] { onReadyRead(); });
    QObject::connect(reply, &QNetworkReply::finished, context, [this] { onFinished(); });
    QObject::connect(reply, &QNetworkReply::downloadProgress, context, [this] { restartTimer(); });
    // This signal belongs to the manager, which other transfers of the thread share, so the
    // handler must ignore challenges meant for another reply. The authenticator has to be filled
    // in before the handler returns, hence the direct call.
    QObject::connect(&manager, &QNetworkAccessManager::authenticationRequired, context,
                     [this, reply](QNetworkReply *asking, QAuthenticator *authenticator) {
                         if (asking == reply)
                             onAuthenticationRequired(authenticator);
                     });

    timer_ = std::make_unique<QTimer>();
    timer_->setSingleShot(true);
    // Seconds become milliseconds, 0.25 giving 250. The cap of 2.0e9 keeps the result inside a
    // 32-bit int, whose maximum is 2147483647, and a value of zero, below zero or NaN falls back
    // to 60 seconds.
    const double ms = request_.timeoutInterval > 0 ? std::min(request_.timeoutInterval * 1000.0, 2.0e9) : 60000.0;
    timer_->setInterval(static_cast<int>(std::lround(ms)));
    QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] { onTimeout(); });
    timer_->start();

    // The whole request is bounded too: the silence timer above restarts on every byte.
    deadline_ = std::make_unique<QTimer>();
    deadline_->setSingleShot(true);
    // Same conversion and cap as for the silence timer, with 300 seconds as the fallback. Nothing
    // restarts this timer once it runs.
    const double total = request_.maximumDuration > 0 ? std::min(request_.maximumDuration * 1000.0, 2.0e9) : 300000.0;
    deadline_->setInterval(static_cast<int>(std::lround(total)));
    QObject::connect(deadline_.get(), &QTimer::timeout, deadline_.get(), [this] { onTimeout(); });
    deadline_->start();
}

void UrlTransfer::cancel()
{
    startFailurePending_ = false;
    detach();
}

// Brings the transfer back to idle and may be called repeatedly. It calls no delegate method, so
// callers can still use the object afterwards and report the end themselves.
void UrlTransfer::detach()
{
    startFailurePending_ = false;
    stopping_ = false;
    timer_.reset();
    deadline_.reset();
    context_.reset(); // cuts our connections before abort emits its own signals
    if (!reply_)
        return;
    QNetworkReply *reply = reply_;
    // reply_ is cleared before the abort, so isRunning() is already false whatever the abort sets
    // off.
    reply_ = nullptr;
    if (reply->isRunning())
        reply->abort();
    // Deletion is deferred because detach() is often reached from a signal of this very reply,
    // which must outlive its own emission.
    reply->deleteLater();
}

// Starting an active QTimer begins its interval anew. The pointer is null after detach() or a
// cancelled challenge, and then there is nothing to extend.
void UrlTransfer::restartTimer()
{
    if (timer_)
        timer_->start();
}

UrlResponse UrlTransfer::responseFromReply() const
{
    UrlResponse response;
    if (!reply_)
        return response;
    // The reply's URL is the one reached after redirects, so it can differ from request_.url,
    // which the errors carry.
    response.url = reply_->url();
    response.statusCode = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    for (const auto &pair : reply_->rawHeaderPairs())
        response.headers.append(pair);
    // 'Text/HTML; charset="UTF-8"' gives the type "text/html" and the encoding "utf-8". The 8
    // below is the length of "charset=", and the size test keeps a lone quote from being taken for
    // a quoted pair.
    const QString contentType = QString::fromLatin1(reply_->rawHeader("Content-Type"));
    const QStringList parts = contentType.split(QLatin1Char(';'));
    response.mimeType = parts.value(0).trimmed().toLower();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString part = parts[i].trimmed();
        if (part.startsWith(QLatin1String("charset="), Qt::CaseInsensitive)) {
            QString charset = part.mid(8).trimmed();
            if (charset.size() >= 2 && charset.startsWith(QLatin1Char('"')) && charset.endsWith(QLatin1Char('"')))
                charset = charset.mid(1, charset.size() - 2);
            response.textEncodingName = charset.toLower();
        }
    }
    // An absent or unreadable length leaves ok false, which yields -1 for unknown and keeps it
    // apart from a true length of 0.
    bool ok = false;
    const qint64 length = reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
    response.expectedContentLength = ok ? length : -1;
    return response;
}

void UrlTransfer::deliverResponseOnce()
{
    if (responseDelivered_ || !reply_)
        return;
    // Set before the call, so a delegate that runs a nested event loop cannot receive the response
    // a second time.
    responseDelivered_ = true;
    delegate_->transferDidReceiveResponse(*this, responseFromReply());
}

void UrlTransfer::onMetaData()
{
    if (!reply_ || stopping_)
        return;
    restartTimer();
    const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The head of a redirect that is being followed is kept from the delegate. A 304 carries no
    // redirection target and so counts as an ordinary answer; local files have status 0 and need
    // the second test below.
    const bool redirect =
        status >= 300 && status < 400 && reply_->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid();
    if (!redirect && (status > 0 || reply_->url().isLocalFile()))
        deliverResponseOnce();
}

void UrlTransfer::onReadyRead()
{
    if (!reply_ || stopping_)
        return;
    restartTimer();
    std::weak_ptr<bool> alive = alive_;
    deliverResponseOnce();
    // The delegate may have destroyed or cancelled the transfer while hearing the response, so
    // nothing of this object may be touched before the test.
    if (alive.expired() || !reply_)
        return;
    const QByteArray chunk = reply_->readAll();
    if (chunk.isEmpty())
        return;
    received_ += chunk.size();
    // The limit itself is allowed: with a limit of 10, pieces of 6 and 4 bytes pass and one more
    // byte fails. The piece that crosses it is not delivered, and a negative limit switches the
    // check off.
    if (request_.maximumBodySize >= 0 && received_ > request_.maximumBodySize) {
        UrlError error;
        error.code = UrlError::Code::ResponseTooLarge;
        error.description = QStringLiteral("The answer is larger than %1 bytes.").arg(request_.maximumBodySize);
        error.url = request_.url;
        fail(error);
        return;
    }
    delegate_->transferDidReceiveData(*this, chunk);
}

void UrlTransfer::onFinished()
{
    if (!reply_ || stopping_)
        return;
    const QNetworkReply::NetworkError code = reply_->error();
    const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A 404 with its status is an answer and ends in transferDidFinish. A missing file has status
    // 0 and ends in transferDidFail.
    const bool answered = code == QNetworkReply::NoError || (status > 0 && isHttpLevelError(code));
    if (!answered) {
        fail(errorFromReply());
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    // Bytes still buffered are delivered before the end is announced. That can also end the
    // transfer, through the size limit or the delegate, so the state is tested again.
    if (reply_->bytesAvailable() > 0) {
        onReadyRead();
        if (alive.expired() || !reply_)
            return;
    }
    deliverResponseOnce();
    if (alive.expired() || !reply_)
        return;
    // Detaching first lets the delegate start the transfer again or destroy it inside the
    // callback; no member may be used after that call.
    detach();
    delegate_->transferDidFinish(*this);
}

UrlError UrlTransfer::errorFromReply() const
{
    UrlError error;
    error.url = request_.url;
    if (!reply_)
        return error;
    const QNetworkReply::NetworkError code = reply_->error();
    error.networkError = static_cast<int>(code);
    error.httpStatus = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    error.description = reply_->errorString();
    switch (code) {
    case QNetworkReply::ConnectionRefusedError:
        error.code = UrlError::Code::CannotConnectToHost;
        break;
    case QNetworkReply::HostNotFoundError:
        error.code = UrlError::Code::CannotFindHost;
        break;
    case QNetworkReply::TimeoutError:
        error.code = UrlError::Code::TimedOut;
        break;
    case QNetworkReply::OperationCanceledError:
        error.code = UrlError::Code::Cancelled;
        break;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        error.code = UrlError::Code::ConnectionLost;
        break;
    case QNetworkReply::SslHandshakeFailedError:
        error.code = UrlError::Code::SecureConnectionFailed;
        break;
    // A redirect from https down to http, refused by the redirect policy, is reported under the
    // same code as too many of them.
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        error.code = UrlError::Code::TooManyRedirects;
        break;
    case QNetworkReply::ProtocolUnknownError:
        error.code = UrlError::Code::UnsupportedUrl;
        break;
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::ProtocolInvalidOperationError:
        error.code = UrlError::Code::BadServerResponse;
        break;
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::ContentAccessDenied:
        error.code = UrlError::Code::CannotConnectToHost;
        break; // local files
    default:
        error.code = UrlError::Code::Unknown;
        break;
    }
    return error;
}

void UrlTransfer::onAuthenticationRequired(QAuthenticator *authenticator)
{
    if (!reply_ || stopping_)
        return;
    restartTimer();
    ++challenges_;
    // The address after redirects is used, so credentials are looked up for the host that asks and
    // not for the one first requested.
    const QUrl url = reply_->url();
    ProtectionSpace space;
    space.host = url.host().toLower();
    space.port = defaultPort(url);
    space.protocol = url.scheme().toLower();
    space.realm = authenticator->realm();
    space.authenticationMethod = authenticationMethod(reply_->rawHeader("WWW-Authenticate"));
    if (space.authenticationMethod.isEmpty())
        space.authenticationMethod = QStringLiteral("Basic");

    CredentialStorage &storage = CredentialStorage::shared();
    std::optional<UrlCredential> stored = storage.credential(space);
    // Only the first challenge tries the stored credential silently. If the server asks again it
    // was refused, and the delegate is then asked, with the count of earlier attempts at 1 and the
    // stored credential passed along.
    if (challenges_ == 1 && stored) {
        // A credential kept from an earlier answer is tried first, without asking anybody.
        usedStoredCredential_ = true;
        authenticator->setUser(stored->user);
        authenticator->setPassword(stored->password);
        return;
    }
    // Returning with the authenticator untouched makes Qt give up, and the 401 arrives through
    // onFinished as an answer. With the limit of 5 this happens at the sixth challenge.
    if (challenges_ > MaximumChallenges)
        return;

    AuthenticationChallengeRef challenge =
        make<AuthenticationChallenge>(space, challenges_ - 1, stored, responseFromReply(), request_.url);
    std::weak_ptr<bool> alive = alive_;
    delegate_->transferDidReceiveChallenge(*this, challenge);
    // The answer is read as soon as the callback returns, so a delegate has to decide inside it; a
    // later answer does not reach this request.
    const AuthenticationChallenge::Answer answer = challenge->answer();
    const std::optional<UrlCredential> credential = challenge->answeredCredential();
    challenge->expire();
    if (alive.expired() || !reply_)
        return;
    switch (answer) {
    case AuthenticationChallenge::Answer::Credential:
        authenticator->setUser(credential->user);
        authenticator->setPassword(credential->password);
        break;
    case AuthenticationChallenge::Answer::Cancel:
        // Stop outside the access manager's own signal: leave the credentials empty now, hear
        // nothing more from the reply, and end the transfer at the next pass.
        stopping_ = true;
        // Both timers go now, so no time-out can be reported between the cancel and the queued
        // block.
        timer_.reset();
        deadline_.reset();
        RunLoop::current().performNextPass(
            [this, alive] {
                // detach() clears stopping_, so a cancel() made before the next pass also
                // suppresses this last call.
                if (alive.expired() || !reply_ || !stopping_)
                    return;
                detach();
                delegate_->transferDidCancelChallenge(*this);
            },
            0, RunLoopMode::Common);
        break;
    case AuthenticationChallenge::Answer::None:
    case AuthenticationChallenge::Answer::WithoutCredential:
        break;
    }
}

// Serves both timers, so the delegate cannot tell silence from an exceeded total duration.
void UrlTransfer::onTimeout()
{
    UrlError error;
    error.code = UrlError::Code::TimedOut;
    error.description = QStringLiteral("The request timed out.");
    error.url = request_.url;
    fail(error);
}

void UrlTransfer::fail(UrlError error)
{
    detach();
    delegate_->transferDidFail(*this, error);
}

UrlTransfer::Result UrlTransfer::fetchSynchronously(const UrlRequest &request)
{
    struct Collector final : Delegate
    {
        Result result;
        bool done = false;
        QEventLoop loop;
        void transferDidReceiveResponse(UrlTransfer &, const UrlResponse &response) override
        {
            result.response = response;
        }
        void transferDidReceiveData(UrlTransfer &, const QByteArray &data) override { result.data += data; }
        void transferDidFinish(UrlTransfer &) override { end(); }
        void transferDidFail(UrlTransfer &, const UrlError &error) override
        {
            result.error = error;
            end();
        }
        void transferDidCancelChallenge(UrlTransfer &transfer) override
        {
            UrlError error;
            error.code = UrlError::Code::UserCancelledAuthentication;
            error.description = QStringLiteral("The authentication was cancelled.");
            error.url = transfer.request().url;
            result.error = error;
            end();
        }
        void end()
        {
            done = true;
            loop.quit();
        }
    } collector;
    // Declared after the collector and so destroyed before it, which keeps the delegate pointer
    // valid for the transfer's whole life.
    UrlTransfer transfer(request, &collector);
    transfer.start();
    // The flag decides, not the loop: if exec() returns before the transfer has ended, it is
    // entered again. After a failure the result still holds the data received until then.
    while (!collector.done)
        collector.loop.exec();
    return std::move(collector.result);
}

} // namespace kit
