#pragma once

// A download as an operation: main() runs one UrlTransfer on an event loop of the queue's thread,
// in slices of sliceSeconds, until the transfer ends or the operation is cancelled. The hooks below
// run on that thread. cancel() may be called from any thread; it stops the transfer at once and
// the hooks hear nothing more (apart from a hook that is running at that moment).

#include "OperationQueue.h"
#include "UrlTransfer.h"

#include <QByteArray>

#include <mutex>

class QEventLoop;

namespace kit {

class DownloadOperation : public Operation, private UrlTransfer::Delegate
{
public:
    explicit DownloadOperation(UrlRequest request);
    ~DownloadOperation() override;

    const UrlRequest &request() const { return request_; }
    const QUrl &url() const { return request_.url; }
    // The bytes received so far (complete once downloadDidFinish ran). Read it on the operation's
    // thread, or after the operation has finished.
    const QByteArray &data() const { return data_; }

    void cancel() override;

    // How long one pass of the operation's event loop may last before cancellation is checked again.
    double sliceSeconds() const { return sliceSeconds_; }
    void setSliceSeconds(double seconds) { sliceSeconds_ = seconds; }

protected:
    void main() override;

    virtual void downloadDidStart() { }
    virtual void downloadDidReceiveResponse(const UrlResponse &) { }
    virtual void downloadDidReceiveData(const QByteArray &) { }
    virtual void downloadDidFinish(const QByteArray &) { }
    virtual void downloadDidFail(const UrlError &) { }
    virtual void downloadDidReceiveChallenge(const AuthenticationChallengeRef &) { }
    // The client cancelled a challenge: by default the operation cancels itself.
    virtual void downloadDidCancelChallenge() { cancel(); }

private:
    void transferDidReceiveResponse(UrlTransfer &, const UrlResponse &response) override;
    void transferDidReceiveData(UrlTransfer &, const QByteArray &data) override;
    void transferDidFinish(UrlTransfer &) override;
    void transferDidFail(UrlTransfer &, const UrlError &error) override;
    void transferDidReceiveChallenge(UrlTransfer &, const AuthenticationChallengeRef &challenge) override;
    void transferDidCancelChallenge(UrlTransfer &) override;
    void stopLoop();

    UrlRequest request_;
    QByteArray data_;
    double sliceSeconds_ = 10;
    bool done_ = false;
    std::mutex loopMutex_;
    QEventLoop *loop_ = nullptr; // while main runs its loop
};

} // namespace kit
