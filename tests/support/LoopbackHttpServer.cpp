/*
 * Answers HTTP requests on the loopback interface from one thread of its own, so a test can block
 * while it is served. The test's calls fill a mutex-guarded State; the Worker's sockets on the
 * server thread collect bytes until parse finds a whole request, State::answer records it and
 * picks the Response, and send writes it out. Delays and pieces run on timers, so a slow answer
 * does not hold up other connections, but a handler that blocks does. The constructor returns only
 * once the port is known, and the destructor closes the sockets on their own thread before
 * stopping it.
 */
#include "LoopbackHttpServer.h"

#include <QHostAddress>
#include <QMap>
#include <QMetaObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <mutex>
#include <optional>

namespace rvtest {

namespace {

constexpr qsizetype MaximumHeadBytes = 64 * 1024;
constexpr qsizetype MaximumBodyBytes = 16 * 1024 * 1024;

// Serves both as the status line's phrase and as the default body of withStatus. A status not
// listed still gets a non-empty phrase.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Payload Too Large";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

} // namespace

QByteArray LoopbackHttpServer::Request::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// Sets the type as the first header; a later header("Content-Type", ...) adds a second one and
// does not replace it.
LoopbackHttpServer::Response LoopbackHttpServer::Response::ok(QByteArray body, QByteArray contentType)
{
    Response response;
    response.body = std::move(body);
    response.headers.append(qMakePair(QByteArray("Content-Type"), std::move(contentType)));
    return response;
}

LoopbackHttpServer::Response LoopbackHttpServer::Response::withStatus(int status, QByteArray body)
{
    Response response;
    response.status = status;
    // Null and empty differ here: withStatus(404) sends the body "Not Found", while
    // withStatus(404, "") sends an empty one.
    response.body = body.isNull() ? reasonPhrase(status) : std::move(body);
    response.header("Content-Type", "text/plain; charset=utf-8");
    return response;
}

LoopbackHttpServer::Response &LoopbackHttpServer::Response::header(QByteArray name, QByteArray value)
{
    headers.append(qMakePair(std::move(name), std::move(value)));
    return *this;
}

LoopbackHttpServer::Response &LoopbackHttpServer::Response::delayed(int ms)
{
    delayMs = ms;
    return *this;
}

LoopbackHttpServer::Response &LoopbackHttpServer::Response::dribbled(int size, int delay)
{
    chunkSize = size;
    chunkDelayMs = delay;
    return *this;
}

LoopbackHttpServer::Response &LoopbackHttpServer::Response::truncated(qint64 bodyBytes)
{
    truncateAfter = bodyBytes;
    return *this;
}

LoopbackHttpServer::Response &LoopbackHttpServer::Response::keptOpen()
{
    keepOpen = true;
    return *this;
}

LoopbackHttpServer::Response &LoopbackHttpServer::Response::dropped()
{
    dropConnection = true;
    return *this;
}

// Shared by the test's thread and the server's thread; every field below is reached under the
// mutex once the server runs.
struct LoopbackHttpServer::State
{
    struct Auth
    {
        QByteArray expected; // the whole Authorization header value
        QString realm;
    };

    mutable std::mutex mutex;
    QMap<QString, Handler> handlers;
    QMap<QString, Auth> auth;
    Response fallback = Response::withStatus(404);
    QList<Request> requests;

    // Records the request before anything else, so refused and unserved ones are counted too, and
    // a client that has its answer can rely on finding its request in the list. Credentials are
    // checked before handlers, so a protected path answers 401 even when nothing is served there.
    Response answer(const Request &request)
    {
        Handler handler;
        {
            std::lock_guard lock(mutex);
            requests.append(request);
            auto a = auth.constFind(request.path);
            // The whole header value is compared exactly, the scheme's case included. A missing
            // header gives an empty value and so fails.
            if (a != auth.constEnd() && request.header("Authorization") != a->expected) {
                Response challenge = Response::withStatus(401);
                challenge.header("WWW-Authenticate", "Basic realm=\"" + a->realm.toUtf8() + "\"");
                return challenge;
            }
            auto it = handlers.constFind(request.path);
            if (it == handlers.constEnd())
                return fallback;
            // Copied so that it can run after the lock is released. The mutex is not recursive: a
            // handler that calls serve() or requests() would otherwise deadlock, and the test's
            // thread would wait for as long as the handler runs.
            handler = *it;
        }
        return handler(request);
    }
};

// Lives on the server's thread: accepts connections, reads requests, writes answers.
class LoopbackHttpServer::Worker : public QObject
{
public:
    explicit Worker(std::shared_ptr<State> state) : state_(std::move(state)) { }

    // Must run on the worker's thread, because the QTcpServer belongs to the thread that creates
    // it and its signals are handled there. Port 0 lets the system choose.
    quint16 listen()
    {
        server_ = new QTcpServer(this);
        if (!server_->listen(QHostAddress::LocalHost, 0))
            qFatal("LoopbackHttpServer: cannot listen on 127.0.0.1: %s", qPrintable(server_->errorString()));
        connect(server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server_->nextPendingConnection())
                accept(socket);
        });
        return server_->serverPort();
    }

    // Must run on the worker's thread while its event loop still turns. The listener closes first,
    // so no connection comes in while the sockets are taken down.
    void shutDown()
    {
        if (server_)
            server_->close();
        const auto sockets = findChildren<QTcpSocket *>();
        // abort() may emit disconnected, which only schedules deleteLater, so the pointers stay
        // valid for the deletion below. Deleting a socket also cancels its waiting timers.
        for (QTcpSocket *socket : sockets)
            socket->abort();
        qDeleteAll(sockets);
    }

private:
    void accept(QTcpSocket *socket)
    {
        socket->setParent(this);
        // Shared pointers, because the lambda is const and its captures must keep their state from
        // one readyRead to the next; they go when the socket and its connection go.
        auto buffer = std::make_shared<QByteArray>();
        auto answered = std::make_shared<bool>(false);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer, answered] {
            // One request per connection: whatever arrives after it is read and thrown away.
            if (*answered) {
                socket->readAll();
                return;
            }
            buffer->append(socket->readAll());
            std::optional<Request> request;
            bool bad = false;
            if (!parse(*buffer, request, bad))
                return; // wait for more
            *answered = true;
            // Tested before the request is used, since parse leaves it unset when the input is
            // bad.
            if (bad) {
                send(socket, Response::withStatus(400));
                return;
            }
            send(socket, state_->answer(*request));
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    // True when the buffer holds a whole request (or a bad one).
    static bool parse(const QByteArray &buffer, std::optional<Request> &request, bool &bad)
    {
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        // Without the blank line the head is still incomplete: wait for more, unless it has
        // already outgrown the limit, which ends the wait with a 400.
        if (headEnd < 0) {
            bad = buffer.size() > MaximumHeadBytes;
            return bad;
        }
        // Splitting at the line feed leaves a carriage return on the lines, which trimmed()
        // removes.
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
            bad = true;
            return true;
        }
        Request r;
        r.method = requestLine[0];
        r.target = requestLine[1];
        // The host is only there to make a full URL that QUrl can split: "/a%20b?x=1" gives the
        // path "/a b" and the query x=1.
        const QUrl url = QUrl::fromEncoded("http://127.0.0.1" + r.target);
        r.path = url.path();
        r.query = QUrlQuery(url);
        // Stays 0 without a Content-Length, so such a request is complete at the end of its head.
        // With several, the last one counts.
        qint64 length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            // Skips lines with no colon or with nothing before it; they do not make the request
            // bad.
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            r.headers.append(qMakePair(name, value));
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
                bool ok = false;
                length = value.toLongLong(&ok);
                if (!ok || length < 0 || length > MaximumBodyBytes) {
                    bad = true;
                    return true;
                }
            }
        }
        const qsizetype bodyStart = headEnd + 4;
        // With headEnd at 50 the body starts at 54; a length of 10 then needs 64 bytes in the
        // buffer. Bytes beyond that are left out of the body.
        if (buffer.size() - bodyStart < length)
            return false;
        r.body = buffer.mid(bodyStart, length);
        request = std::move(r);
        return true;
    }

    void send(QTcpSocket *socket, Response response)
    {
        // The socket may be deleted while a delayed answer waits, so the lambda holds a guarded
        // pointer and its own copy of the response.
        QPointer<QTcpSocket> guard(socket);
        auto write = [this, guard, response] {
            if (!guard)
                return;
            // Comes after any delay, so a response can be both delayed and dropped.
            if (response.dropConnection) {
                guard->abort();
                guard->deleteLater();
                return;
            }
            QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                (response.reason.isEmpty() ? reasonPhrase(response.status) : response.reason) + "\r\n";
            bool hasLength = false;
            for (const auto &[name, value] : response.headers) {
                head += name + ": " + value + "\r\n";
                hasLength = hasLength || name.compare("Content-Length", Qt::CaseInsensitive) == 0;
            }
            // Announces the full body, taken before the cut below: 1000 bytes truncated to 100
            // still announce 1000, so the client sees the connection end early. A Content-Length
            // among the response's headers is sent as given instead.
            if (!hasLength)
                head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
            head += "Connection: close\r\n\r\n";
            guard->write(head);
            QByteArray body = response.body;
            if (response.truncateAfter >= 0)
                body.truncate(response.truncateAfter);
            sendBody(guard, body, response.chunkSize, response.chunkDelayMs, response.keepOpen);
        };
        // With the socket as context, the timer does not fire once the socket is gone.
        if (response.delayMs > 0)
            QTimer::singleShot(response.delayMs, socket, write);
        else
            write();
    }

    // Sends one piece and schedules itself for the rest. 1000 bytes in pieces of 400 go out as
    // 400, 400 and 200, with two pauses; the first piece follows the head at once.
    void sendBody(QPointer<QTcpSocket> socket, QByteArray rest, int chunkSize, int chunkDelayMs, bool keepOpen)
    {
        if (!socket)
            return;
        // The last piece, or the whole body when no piece size is set. An empty body also ends
        // here, so the connection is still closed.
        if (chunkSize <= 0 || rest.size() <= chunkSize) {
            socket->write(rest);
            socket->flush();
            if (!keepOpen)
                socket->disconnectFromHost(); // after the pending bytes are written
            return;
        }
        socket->write(rest.left(chunkSize));
        socket->flush();
        QTimer::singleShot(chunkDelayMs, socket,
                           [this, socket, rest = rest.mid(chunkSize), chunkSize, chunkDelayMs, keepOpen] {
                               sendBody(socket, rest, chunkSize, chunkDelayMs, keepOpen);
                           });
    }

    std::shared_ptr<State> state_;
    QTcpServer *server_ = nullptr;
};

LoopbackHttpServer::LoopbackHttpServer() : state_(std::make_shared<State>()), thread_(std::make_unique<QThread>())
{
    thread_->setObjectName(QStringLiteral("LoopbackHttpServer"));
    worker_ = new Worker(state_);
    worker_->moveToThread(thread_.get());
    thread_->start();
    // Blocks until the worker listens, so port_ is written before the constructor returns and can
    // be read later without a lock.
    QMetaObject::invokeMethod(
        worker_, [this] { port_ = worker_->listen(); }, Qt::BlockingQueuedConnection);
}

// The order matters: sockets close while the loop runs, then the thread ends, and only then is the
// worker deleted, when no event can reach it. The blocking call waits behind a handler that is
// still running.
LoopbackHttpServer::~LoopbackHttpServer()
{
    QMetaObject::invokeMethod(
        worker_, [this] { worker_->shutDown(); }, Qt::BlockingQueuedConnection);
    thread_->quit();
    thread_->wait();
    delete worker_;
}

quint16 LoopbackHttpServer::port() const { return port_; }

QUrl LoopbackHttpServer::url(const QString &pathAndQuery) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(pathAndQuery));
}

void LoopbackHttpServer::serve(const QString &path, Response response)
{
    // Wrapped as a handler, so fixed and computed answers share one map and replace each other.
    serve(path, [response](const Request &) { return response; });
}

void LoopbackHttpServer::serve(const QString &path, Handler handler)
{
    std::lock_guard lock(state_->mutex);
    state_->handlers.insert(path, std::move(handler));
}

void LoopbackHttpServer::requireBasicAuth(const QString &path, const QString &user, const QString &password,
                                          const QString &realm)
{
    std::lock_guard lock(state_->mutex);
    // Stored in the form a client sends it: "Basic " and the Base64 of user:password in UTF-8.
    state_->auth.insert(path, {"Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64(), realm});
}

void LoopbackHttpServer::setFallback(Response response)
{
    std::lock_guard lock(state_->mutex);
    state_->fallback = std::move(response);
}

// Gives a copy, so the caller can walk it while the server goes on recording.
QList<LoopbackHttpServer::Request> LoopbackHttpServer::requests() const
{
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

// Compares the decoded path without its query, and includes requests answered with 401 or the
// fallback.
int LoopbackHttpServer::requestCount(const QString &path) const
{
    std::lock_guard lock(state_->mutex);
    int count = 0;
    for (const Request &request : state_->requests)
        count += request.path == path ? 1 : 0;
    return count;
}

void LoopbackHttpServer::clearRequests()
{
    std::lock_guard lock(state_->mutex);
    state_->requests.clear();
}

// Binds a port the system reports as free and closes it again, which leaves the probe no longer
// listening there.
QUrl LoopbackHttpServer::refusedUrl(const QString &pathAndQuery)
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        qFatal("LoopbackHttpServer: cannot probe for a free port");
    const quint16 port = probe.serverPort();
    probe.close();
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(pathAndQuery));
}

} // namespace rvtest
