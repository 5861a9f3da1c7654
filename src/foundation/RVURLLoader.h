#pragma once

// RVURLLoader downloads one URL on the run loop of the thread that made it and tells its client,
// on that thread, how it went. It starts at once. Failures (no connection, time-out, an answer that
// ends early, and an HTTP status of 400 or more) first post RVURLLoaderDidFailNotification, then
// reach the client; an authentication challenge first posts its notification, then reaches the
// client, who answers it (the loader does not). A challenge the client cancels cancels the loader.
//
// Clients usually let the loader go in their finish, failure and cancel callbacks; that is safe.

#include "RVError.h"

#include "kit/AuthenticationChallenge.h"
#include "kit/Object.h"
#include "kit/UrlTransfer.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <any>
#include <memory>

class RVURLLoader;

extern const QString RVURLLoaderDidFailNotification; // "RVURLLoaderDidFailNotification"
extern const QString RVURLLoaderErrorKey; // "Error"
extern const QString RVURLLoaderDidReceiveAuthenticationChallengeNotification; // same text
extern const QString RVURLLoaderChallengeKey; // "Challenge"

// What the client of a loader implements; only the finish is required.
class RVURLLoaderClient
{
public:
    virtual ~RVURLLoaderClient() = default;
    // The whole answer arrived.
    virtual void URLLoaderDidFinishLoadingData(RVURLLoader *loader, const QByteArray &data) = 0;
    // Sent after the failure notification was posted.
    virtual void URLLoaderDidFailWithError(RVURLLoader *, const RVError &) { }
    // Sent after the challenge notification was posted; answering it is the client's business.
    virtual void URLLoaderDidReceiveAuthenticationChallenge(RVURLLoader *, const kit::AuthenticationChallengeRef &) { }
    // Sent by cancel.
    virtual void URLLoaderDidCancelLoad(RVURLLoader *) { }
};

class RVURLLoader final : public kit::Object, private kit::UrlTransfer::Delegate
{
public:
    // initWithURL:client:userData: — keeps the three (the client is not owned) and starts the
    // download at once.
    static kit::Ref<RVURLLoader> initWithURL(const QUrl &url, RVURLLoaderClient *client, std::any userData = {});
    ~RVURLLoader() override;

    const QUrl &URL() const { return url_; }
    const std::any &userData() const { return userData_; }
    // Stops the download, tells a client that is still there (URLLoaderDidCancelLoad) and forgets it.
    void cancel();

private:
    RVURLLoader(const QUrl &url, RVURLLoaderClient *client, std::any userData);

    // The connection's callbacks.
    void transferDidReceiveResponse(kit::UrlTransfer &, const kit::UrlResponse &response) override;
    void transferDidReceiveData(kit::UrlTransfer &, const QByteArray &data) override;
    void transferDidFinish(kit::UrlTransfer &) override;
    void transferDidFail(kit::UrlTransfer &, const kit::UrlError &error) override;
    void transferDidReceiveChallenge(kit::UrlTransfer &, const kit::AuthenticationChallengeRef &challenge) override;
    void transferDidCancelChallenge(kit::UrlTransfer &) override;

    void _startDownload();
    void _didFinishLoadingData(const QByteArray &data);
    void _didReceiveAuthenticationChallenge(const kit::AuthenticationChallengeRef &challenge);
    void _didFailWithError(const RVError &error);

    RVURLLoaderClient *client_;
    QUrl url_;
    std::unique_ptr<kit::UrlTransfer> connection_;
    QByteArray data_;
    std::any userData_;
    int statusCode_ = 0;
};

// The error of a failed transfer as the program's error: domain kit::UrlError::domain(), the code's
// number, the description and the URL.
RVError RVErrorWithURLError(const kit::UrlError &error);
