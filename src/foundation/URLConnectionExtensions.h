#pragma once

// A request sent in the background with a closure for the reply.

#include "RVError.h"

#include "kit/Url.h"

#include <QByteArray>

#include <functional>

using RVURLRequestBlock =
    std::function<void(const QByteArray &data, const kit::UrlResponse &response, const RVError &error)>;

// Sends the request on a new background thread and calls the closure back on the calling thread
// (which must run its event loop) with the answer's data, its response and the error (no error for
// any HTTP answer; the response carries the status).
void sendAsynchronousRequest(const kit::UrlRequest &request, RVURLRequestBlock block);
