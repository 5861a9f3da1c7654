/*
 * Blocks the calling thread in a local event loop while one transfer runs, and passes the
 * transfer's callbacks on to the download hooks. The end of a transfer sets done_, cancellation
 * goes through Operation::cancel(), and both then call stopLoop() so that main() wakes and tests
 * its conditions again. The mutex guards only the loop pointer.
 */
#include "DownloadOperation.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

#include <cmath>

namespace kit {

DownloadOperation::DownloadOperation(UrlRequest request) : request_(std::move(request)) { }

DownloadOperation::~DownloadOperation() = default;

void DownloadOperation::main()
{
    downloadDidStart();
    if (isCancelled())
        return;

    QEventLoop loop;
    UrlTransfer transfer(request_, this);
    {
        std::lock_guard lock(loopMutex_);
        loop_ = &loop;
    }
    transfer.start();
    QTimer slice;
    slice.setSingleShot(true);
    QObject::connect(&slice, &QTimer::timeout, &loop, &QEventLoop::quit);
    while (!done_ && !isCancelled()) {
        // Zero, negative or NaN gives 10 seconds; the cap of 1.0e6 becomes 1,000,000,000 ms, which
        // still fits the timer's int.
        const double seconds = sliceSeconds_ > 0 ? std::min(sliceSeconds_, 1.0e6) : 10.0;
        slice.start(static_cast<int>(std::lround(seconds * 1000)));
        loop.exec();
    }
    {
        // Cleared before the loop is destroyed, so a concurrent cancel() either posts to a live
        // loop or finds null.
        std::lock_guard lock(loopMutex_);
        loop_ = nullptr;
    }
    transfer.cancel();
}

void DownloadOperation::cancel()
{
    Operation::cancel();
    stopLoop();
}

void DownloadOperation::stopLoop()
{
    std::lock_guard lock(loopMutex_);
    // Queued, so the quit runs on the loop's own thread, and one posted between main()'s check and
    // exec() still ends that exec().
    if (loop_)
        QMetaObject::invokeMethod(loop_, &QEventLoop::quit, Qt::QueuedConnection);
}

void DownloadOperation::transferDidReceiveResponse(UrlTransfer &, const UrlResponse &response)
{
    if (!isCancelled())
        downloadDidReceiveResponse(response);
}

void DownloadOperation::transferDidReceiveData(UrlTransfer &, const QByteArray &data)
{
    if (isCancelled())
        return;
    data_ += data;
    downloadDidReceiveData(data);
}

void DownloadOperation::transferDidFinish(UrlTransfer &)
{
    done_ = true;
    stopLoop();
    if (!isCancelled())
        downloadDidFinish(data_);
}

void DownloadOperation::transferDidFail(UrlTransfer &, const UrlError &error)
{
    done_ = true;
    stopLoop();
    if (!isCancelled())
        downloadDidFail(error);
}

void DownloadOperation::transferDidReceiveChallenge(UrlTransfer &, const AuthenticationChallengeRef &challenge)
{
    if (!isCancelled())
        downloadDidReceiveChallenge(challenge);
}

void DownloadOperation::transferDidCancelChallenge(UrlTransfer &)
{
    done_ = true;
    stopLoop();
    downloadDidCancelChallenge();
}

} // namespace kit
