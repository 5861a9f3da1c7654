/*
 * Fetches a request on a background thread, then hands the reply to the caller's thread.
 */
#include "URLConnectionExtensions.h"

#include "kit/Assert.h"
#include "RVBlockUtils.h"
#include "RVURLLoader.h"

#include "kit/UrlTransfer.h"

#include <QThread>

void sendAsynchronousRequest(const kit::UrlRequest &request, RVURLRequestBlock block)
{
    KIT_ASSERT(block != nullptr);
    // Noted before the switch, since inside the closure the current thread is the background one.
    QThread *caller = QThread::currentThread();
    RVRunInBackground([request, block = std::move(block), caller] {
        // The waiting call below lets the reply closure use these locals by reference.
        kit::UrlTransfer::Result result = kit::UrlTransfer::fetchSynchronously(request);
        const RVError error = result.error ? RVErrorWithURLError(*result.error) : RVError();
        // The background thread waits until the closure has run on the caller's thread.
        RVRunOnThread(caller, true, [&] { block(result.data, result.response, error); });
    });
}
