#pragma once

// One HTTP(S) request over QNetworkAccessManager, run on the event loop of the thread that made it
// (each thread has its own access manager). The delegate hears, on that thread:
//   response  - once, before the first data (and before the end of an answer without a body);
//   data      - each piece as it arrives;
//   finished  - the whole answer arrived; an HTTP answer of any status counts as an answer;
//   failed    - no complete answer: no connection, time-out (silence longer than the request's
//               timeoutInterval, or the whole request longer than its maximumDuration), lost
//               connection, a body that ends early, an answer over the size limit, redirect trouble;
//   challenge - the server asks for credentials (see AuthenticationChallenge);
//   challenge cancelled - the client answered a challenge with cancel; the transfer has stopped.
// After finished, failed or cancel nothing more is heard. The delegate may destroy the transfer in
// any callback.

#include "AuthenticationChallenge.h"
#include "Url.h"

#include <QByteArray>
#include <QPointer>

#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QAuthenticator;
class QTimer;

namespace kit {

class UrlTransfer
{
public:
    class Delegate
    {
    public:
        virtual ~Delegate() = default;
        virtual void transferDidReceiveResponse(UrlTransfer &, const UrlResponse &) { }
        virtual void transferDidReceiveData(UrlTransfer &, const QByteArray &) { }
        virtual void transferDidFinish(UrlTransfer &) = 0;
        virtual void transferDidFail(UrlTransfer &, const UrlError &) = 0;
        virtual void transferDidReceiveChallenge(UrlTransfer &, const AuthenticationChallengeRef &) { }
        virtual void transferDidCancelChallenge(UrlTransfer &) { }
    };

    UrlTransfer(UrlRequest request, Delegate *delegate);
    // Destroying a running transfer cancels it.
    ~UrlTransfer();
    UrlTransfer(const UrlTransfer &) = delete;
    UrlTransfer &operator=(const UrlTransfer &) = delete;

    // Starts the request on the current thread. A URL that is not http, https or file fails at once
    // (the failure still arrives through the event loop, never inside start).
    void start();
    // Stops the request; the delegate hears nothing more.
    void cancel();

    const UrlRequest &request() const { return request_; }
    bool isRunning() const { return !reply_.isNull() || startFailurePending_; }
    qint64 receivedBytes() const { return received_; }

    // The access manager of the calling thread, made on first use and kept with the thread's run loop.
    static QNetworkAccessManager &networkAccessManager();

    // Runs one request to its end on a local event loop of the calling thread and answers the whole
    // body, the response and the error (absent on success; HTTP statuses are answers, not errors).
    struct Result
    {
        QByteArray data;
        UrlResponse response;
        std::optional<UrlError> error;
    };
    static Result fetchSynchronously(const UrlRequest &request);

private:
    void onMetaData();
    void onReadyRead();
    void onFinished();
    void onAuthenticationRequired(QAuthenticator *authenticator);
    void onTimeout();
    void restartTimer();
    void deliverResponseOnce();
    void fail(UrlError error);
    void detach();
    UrlError errorFromReply() const;
    UrlResponse responseFromReply() const;

    UrlRequest request_;
    Delegate *delegate_;
    QPointer<QNetworkReply> reply_;
    std::unique_ptr<QTimer> timer_; // silence
    std::unique_ptr<QTimer> deadline_; // the whole request
    std::unique_ptr<QObject> context_;
    std::shared_ptr<bool> alive_;
    qint64 received_ = 0;
    int challenges_ = 0;
    bool responseDelivered_ = false;
    bool usedStoredCredential_ = false;
    bool startFailurePending_ = false;
    bool stopping_ = false; // a challenge was cancelled; the transfer ends at the next pass
};

} // namespace kit
