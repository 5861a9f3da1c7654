#pragma once

// RVURLDownloadOperation — one URL download as an operation of a queue: the connection runs on the
// operation's own thread and event loop, in slices of 10 seconds, until it ends or the operation is
// cancelled. Every callback reaches the client on the operation's thread. The client is not retained:
// it is forgotten once a final result (data or failure) was delivered or the operation was cancelled,
// and it hears nothing after that. An owner that goes away first cancels its operations (destroying
// the queue it owns does that and waits for the running ones).
//
// Every HTTP status is an answer here; clients that take statuses of 400 and above as failures look at
// the response. A challenge nobody answers goes on without credentials and so ends with the server's
// 401 answer.

#include "foundation/RVError.h"

#include "kit/AuthenticationChallenge.h"
#include "kit/DownloadOperation.h"
#include "kit/Value.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <memory>
#include <mutex>

class RVURLDownloadOperation;

// Notification posted on the main thread when a server asks a download for credentials; user info
// "Challenge" (the challenge) and "URL" (the URL as text).
extern const QString RVURLDownloadOperationDidReceiveAuthenticationChallengeNotification;
extern const QString RVURLDownloadOperationChallengeKey;

class RVURLDownloadOperationClient
{
public:
    virtual void URLDownloadOperationDidStart(RVURLDownloadOperation &) { }
    virtual void URLDownloadOperationDidReceiveResponse(RVURLDownloadOperation &, const kit::UrlResponse &) { }
    virtual void URLDownloadOperationDidFinishLoadingData(RVURLDownloadOperation &operation,
                                                          const QByteArray &data) = 0;
    virtual void URLDownloadOperationDidFailWithError(RVURLDownloadOperation &, const RVError &) { }
    virtual void URLDownloadOperationDidReceiveAuthenticationChallenge(RVURLDownloadOperation &,
                                                                       const kit::AuthenticationChallengeRef &)
    { }

protected:
    ~RVURLDownloadOperationClient() = default;
};

class RVURLDownloadOperation : public kit::DownloadOperation
{
public:
    RVURLDownloadOperation(const QUrl &url, RVURLDownloadOperationClient *client, kit::Value userData = {});
    RVURLDownloadOperation(kit::UrlRequest request, RVURLDownloadOperationClient *client, kit::Value userData = {});
    ~RVURLDownloadOperation() override;

    const QUrl &URL() const { return url(); }
    kit::Value userData() const;
    void setUserData(const kit::Value &userData);

    // Marks the operation cancelled, forgets the client and stops the connection.
    void cancel() override;

protected:
    void downloadDidStart() override;
    void downloadDidReceiveResponse(const kit::UrlResponse &response) override;
    void downloadDidFinish(const QByteArray &data) override;
    void downloadDidFail(const kit::UrlError &error) override;
    void downloadDidReceiveChallenge(const kit::AuthenticationChallengeRef &challenge) override;

private:
    // The client while it may still hear something; a final callback takes it.
    RVURLDownloadOperationClient *currentClient() const;
    RVURLDownloadOperationClient *takeClient();

    mutable std::mutex mutex_;
    RVURLDownloadOperationClient *client_;
    kit::Value userData_;
};
