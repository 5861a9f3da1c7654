#pragma once

// Plain values of the network layer: a request, the response head and a transfer error.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

namespace kit {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

struct UrlRequest
{
    UrlRequest() = default;
    explicit UrlRequest(QUrl url) : url(std::move(url)) { }

    QUrl url;
    // Seconds without any progress (connecting, headers, data) after which the request fails.
    double timeoutInterval = 60;
    // Seconds the whole request may take, however steadily the answer trickles in; beyond them it
    // fails as timed out.
    double maximumDuration = 300;
    // Extra request headers.
    HttpHeaders headers;
    // Answers longer than this fail instead of filling memory.
    qint64 maximumBodySize = 64 * 1024 * 1024;
};

// The head of an answer. statusCode is 0 for answers that are not HTTP (file URLs).
struct UrlResponse
{
    QUrl url;
    int statusCode = 0;
    HttpHeaders headers;
    QString mimeType;
    QString textEncodingName;
    qint64 expectedContentLength = -1;

    bool isHttp() const { return statusCode > 0; }
    // The first header of that name (case-insensitive), empty when absent.
    QByteArray headerValue(QByteArrayView name) const;
};

struct UrlError
{
    enum class Code {
        Unknown,
        Cancelled,
        TimedOut,
        UnsupportedUrl,
        CannotFindHost,
        CannotConnectToHost,
        ConnectionLost,
        SecureConnectionFailed,
        TooManyRedirects,
        BadServerResponse,
        ResponseTooLarge,
        UserCancelledAuthentication,
        HttpStatus, // an HTTP answer of 400 or more, where a caller treats that as failure
    };

    Code code = Code::Unknown;
    QString description; // readable English text
    QUrl url;
    int httpStatus = 0;
    int networkError = 0; // QNetworkReply::NetworkError, when Qt reported one

    // The error domain of these errors.
    static QString domain() { return QStringLiteral("kit.network"); }
    // A readable name of the code ("TimedOut").
    static QString codeName(Code code);
};

// A text to be inserted into a URL (a symbol, a date, a search text), percent-encoded on its own
// as UTF-8: everything but letters, digits and "-._~" is escaped, so that the text can never add a
// query parameter, a path step or a fragment to the URL it goes into.
QString percentEncodedUrlValue(const QString &text);

// The text of a whole URL (a template whose values were encoded one by one) with what a URL cannot
// hold percent-encoded as UTF-8: blanks, controls, characters beyond ASCII, the delimiters
// "<>\"{}|\\^`", and a "%" that begins no escape. Everything else, escapes included, stays.
QString percentEncodedUrlText(const QString &text);

} // namespace kit
