#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for network tests. It listens on a port the system picks,
// serves from a thread of its own (so tests may block their own thread while it answers), closes
// every connection after its answer, and records each request.
//
//     rvtest::LoopbackHttpServer server;
//     server.serve("/quotes.csv", rvtest::LoopbackHttpServer::Response::ok("AAPL,1.5\n", "text/csv"));
//     server.serve("/slow", Response::ok("late").delayed(2000));
//     server.serve("/cut", Response::ok(QByteArray(1000, 'x')).truncated(100));
//     server.serve("/trickle", Response::ok(QByteArray(1000, 'x')).dribbled(1, 400)); // a byte at a time
//     server.serve("/stall", Response::ok(QByteArray(1000, 'x')).truncated(10).keptOpen()); // never ends
//     server.requireBasicAuth("/private", "user", "secret");
//     QUrl url = server.url("/quotes.csv?s=AAPL");
//     QUrl refused = rvtest::LoopbackHttpServer::refusedUrl();
//
// Paths are matched without the query; anything not served answers 404.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <memory>

class QThread;

namespace rvtest {

class LoopbackHttpServer
{
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    struct Request
    {
        QByteArray method;
        QByteArray target; // as sent: path and query, still percent-encoded
        QString path; // decoded
        QUrlQuery query;
        Headers headers;
        QByteArray body;

        // The first header of that name (case-insensitive), empty when absent.
        QByteArray header(const QByteArray &name) const;
    };

    struct Response
    {
        int status = 200;
        QByteArray reason; // empty: the usual phrase for the status
        Headers headers;
        QByteArray body;
        int delayMs = 0; // wait this long before answering anything
        int chunkSize = 0; // > 0: send the body in pieces of this size ...
        int chunkDelayMs = 0; // ... this far apart
        qint64 truncateAfter = -1; // >= 0: send only this many body bytes (the length header
            // still announces the whole body), then close
        bool dropConnection = false; // close the connection without any answer
        bool keepOpen = false; // after the (possibly truncated) body, leave the connection open

        static Response ok(QByteArray body, QByteArray contentType = "text/plain; charset=utf-8");
        static Response withStatus(int status, QByteArray body = {});

        Response &header(QByteArray name, QByteArray value);
        Response &delayed(int ms);
        Response &dribbled(int chunkSize, int chunkDelayMs);
        Response &truncated(qint64 bodyBytes);
        Response &dropped();
        Response &keptOpen();
    };

    using Handler = std::function<Response(const Request &)>;

    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer &) = delete;
    LoopbackHttpServer &operator=(const LoopbackHttpServer &) = delete;

    quint16 port() const;
    // http://127.0.0.1:<port><pathAndQuery>
    QUrl url(const QString &pathAndQuery = QStringLiteral("/")) const;

    // Fixed answer for a path; a later call for the same path replaces the earlier one.
    void serve(const QString &path, Response response);
    // An answer computed per request; runs on the server's thread.
    void serve(const QString &path, Handler handler);
    // Requests for the path without these Basic credentials get 401 with a Basic challenge.
    void requireBasicAuth(const QString &path, const QString &user, const QString &password,
                          const QString &realm = QStringLiteral("Loopback"));
    // The answer for paths nobody serves (404 "Not Found" unless set).
    void setFallback(Response response);

    QList<Request> requests() const;
    int requestCount(const QString &path) const;
    void clearRequests();

    // A URL on 127.0.0.1 whose port nobody listens on (connections are refused).
    static QUrl refusedUrl(const QString &pathAndQuery = QStringLiteral("/"));

private:
    class Worker;
    struct State;
    std::shared_ptr<State> state_;
    std::unique_ptr<QThread> thread_;
    Worker *worker_ = nullptr;
    quint16 port_ = 0;
};

} // namespace rvtest
