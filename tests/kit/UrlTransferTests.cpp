/*
 * Runs URL transfers and download operations against an HTTP server on the loopback interface and
 * checks what they report, in which order and on which thread. A recording delegate turns the
 * callbacks of a transfer into a list of event names, and a small owner starts the transfer and
 * runs the event loop until an ending was recorded. Downloads record in a similar way, but from
 * the queue's thread, so what both threads touch during a run is guarded. The last tests cover
 * percent-encoding, for whole URLs and for single values put into them.
 */
#include "kit/DownloadOperation.h"
#include "kit/UrlTransfer.h"

#include "EventLoopHelpers.h"
#include "LoopbackHttpServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>

using kit::AuthenticationChallengeRef;
using kit::UrlError;
using kit::UrlRequest;
using kit::UrlResponse;
using kit::UrlTransfer;
using rvtest::LoopbackHttpServer;
using Response = rvtest::LoopbackHttpServer::Response;

namespace {

// Records everything a transfer reports.
struct Recorder : UrlTransfer::Delegate
{
    // Names of the callbacks in the order of their arrival, with neighbouring data blocks merged
    // into one entry.
    std::vector<std::string> events;
    UrlResponse response;
    QByteArray data;
    // Stays empty unless the transfer fails, so tests check that it is set before they read it.
    std::optional<UrlError> error;
    // When this is empty, a challenge is only counted and gets no answer.
    std::function<void(const AuthenticationChallengeRef &)> onChallenge;
    int challenges = 0;
    // Set by each of the three endings: finished, failed, or challenge cancelled. Waiting relies
    // on it.
    bool done = false;

    void transferDidReceiveResponse(UrlTransfer &, const UrlResponse &r) override
    {
        events.push_back("response");
        response = r;
    }
    void transferDidReceiveData(UrlTransfer &, const QByteArray &d) override
    {
        // How a body is split into blocks depends on timing. Merging neighbours lets a test expect
        // one "data" entry for a body of any size, while the bytes themselves still add up in
        // data.
        if (events.empty() || events.back() != "data")
            events.push_back("data");
        data += d;
    }
    void transferDidFinish(UrlTransfer &) override
    {
        events.push_back("finish");
        done = true;
    }
    void transferDidFail(UrlTransfer &, const UrlError &e) override
    {
        events.push_back("fail");
        error = e;
        done = true;
    }
    void transferDidReceiveChallenge(UrlTransfer &, const AuthenticationChallengeRef &challenge) override
    {
        events.push_back("challenge");
        ++challenges;
        if (onChallenge)
            onChallenge(challenge);
    }
    void transferDidCancelChallenge(UrlTransfer &) override
    {
        // Counts as an ending of its own: after a cancelled challenge, the tests expect neither
        // "finish" nor "fail".
        events.push_back("challenge cancelled");
        done = true;
    }
};

// Owns a transfer together with its delegate. The recorder is declared first and is therefore
// destroyed last, so the transfer never outlives the delegate it points to. Copying or moving
// would break that pointer.
struct Fetch
{
    Recorder recorder;
    std::unique_ptr<UrlTransfer> transfer;

    explicit Fetch(UrlRequest request, std::function<void(const AuthenticationChallengeRef &)> onChallenge = {})
    {
        // The handler must be in place before the start, so that no challenge can find it missing.
        recorder.onChallenge = std::move(onChallenge);
        transfer = std::make_unique<UrlTransfer>(std::move(request), &recorder);
        transfer->start();
    }
    // Runs the event loop until an ending is recorded, and gives false when none came within ms
    // milliseconds.
    bool wait(int ms = 10000)
    {
        return rvtest::waitUntil([&] { return recorder.done; }, ms);
    }
};

using Events = std::vector<std::string>;

} // namespace

TEST(UrlTransfer, AnAnswerOfAnyHttpStatusArrivesWithItsHead)
{
    LoopbackHttpServer server;
    server.serve(QStringLiteral("/ok"),
                 Response::ok("Symbol,Price\nAAA,1.5\n", "text/csv; charset=ISO-8859-1").header("X-Extra", "yes"));
    // HTTP error statuses are answers like any other: they end in "finish" with status and body,
    // not in "fail".
    server.serve(QStringLiteral("/gone"), Response::withStatus(404, "no such quote"));
    // Given no body, the server sends the status text instead, which is why "Service Unavailable"
    // is expected below.
    server.serve(QStringLiteral("/broken"), Response::withStatus(503));
    server.serve(QStringLiteral("/empty"), Response::ok({}));

    struct Case
    {
        const char *path;
        int status;
        QByteArray body;
    } cases[] = {{"/ok", 200, "Symbol,Price\nAAA,1.5\n"},
                 {"/gone", 404, "no such quote"},
                 {"/broken", 503, "Service Unavailable"},
                 {"/empty", 200, ""},
                 {"/unknown", 404, "Not Found"}};
    for (const Case &c : cases) {
        Fetch fetch(UrlRequest(server.url(QString::fromLatin1(c.path))));
        ASSERT_TRUE(fetch.wait()) << c.path;
        // An empty body brings no data callback at all, so "finish" follows the head directly.
        const Events expected = c.body.isEmpty() ? Events{"response", "finish"} : Events{"response", "data", "finish"};
        EXPECT_EQ(fetch.recorder.events, expected) << c.path;
        EXPECT_EQ(fetch.recorder.response.statusCode, c.status) << c.path;
        EXPECT_EQ(fetch.recorder.data, c.body) << c.path;
    }

    // The path alone selects the answer; the query is ignored for that. The escaped ampersand must
    // reach the server still escaped, or it would split the value in two.
    Fetch ok(UrlRequest(server.url(QStringLiteral("/ok?symbol=A%26B"))));
    ASSERT_TRUE(ok.wait());
    EXPECT_EQ(ok.recorder.response.mimeType, QStringLiteral("text/csv"));
    // The charset is reported in lower case although the server sent it in upper case.
    EXPECT_EQ(ok.recorder.response.textEncodingName, QStringLiteral("iso-8859-1"));
    // Header names are found whatever their case: "X-Extra" was sent.
    EXPECT_EQ(ok.recorder.response.headerValue("x-extra"), QByteArray("yes"));
    // 13 bytes for the heading line and 8 for the second, newlines included.
    EXPECT_EQ(ok.recorder.response.expectedContentLength, 21);
    EXPECT_EQ(server.requests().last().target, QByteArray("/ok?symbol=A%26B"));
    EXPECT_EQ(server.requests().last().query.queryItemValue(QStringLiteral("symbol")), QStringLiteral("A&B"));
}

TEST(UrlTransfer, FailuresWithoutACompleteAnswer)
{
    LoopbackHttpServer server;
    server.serve(QStringLiteral("/slow"), Response::ok("late").delayed(3000));
    // Announces 4000 bytes but ends the connection after 1000, so the loss shows only once the
    // head and part of the body have arrived.
    server.serve(QStringLiteral("/cut"), Response::ok(QByteArray(4000, 'x')).truncated(1000));
    server.serve(QStringLiteral("/drop"), Response::ok("never").dropped());
    server.serve(QStringLiteral("/big"), Response::ok(QByteArray(5000, 'b')));

    // A byte every 0.2 s never leaves the line silent: only the bound on the whole request ends it.
    server.serve(QStringLiteral("/trickle"), Response::ok(QByteArray(1000, 't')).dribbled(1, 200));
    // Sends 10 of 1000 bytes and then stays silent with the connection open, so only the limit on
    // silence can end it.
    server.serve(QStringLiteral("/stall"), Response::ok(QByteArray(1000, 's')).truncated(10).keptOpen());

    struct Case
    {
        QUrl url;
        // In seconds, and applied to each silence on the line rather than to the whole request.
        double timeout;
        // The largest body accepted, in bytes; -1 sets no limit. "/big" sends 5000 against 4096.
        qint64 limit;
        UrlError::Code code;
        // Seconds for the whole request. The default is far beyond what the other cases take, so
        // only "/trickle", which sets 0.8, runs into it: its gaps of 0.2 s stay below the 0.5 s
        // allowed for silence, and its 1000 bytes would take about 200 s.
        double maximumDuration = 300;
    } cases[] = {
        {LoopbackHttpServer::refusedUrl(QStringLiteral("/quotes")), 60, -1, UrlError::Code::CannotConnectToHost},
        {server.url(QStringLiteral("/slow")), 0.3, -1, UrlError::Code::TimedOut},
        {server.url(QStringLiteral("/trickle")), 0.5, -1, UrlError::Code::TimedOut, 0.8},
        {server.url(QStringLiteral("/stall")), 0.3, -1, UrlError::Code::TimedOut},
        {server.url(QStringLiteral("/cut")), 60, -1, UrlError::Code::ConnectionLost},
        {server.url(QStringLiteral("/drop")), 60, -1, UrlError::Code::ConnectionLost},
        {server.url(QStringLiteral("/big")), 60, 4096, UrlError::Code::ResponseTooLarge},
        {QUrl(QStringLiteral("ftp://127.0.0.1/file")), 60, -1, UrlError::Code::UnsupportedUrl},
    };
    for (const Case &c : cases) {
        UrlRequest request(c.url);
        request.timeoutInterval = c.timeout;
        request.maximumBodySize = c.limit;
        request.maximumDuration = c.maximumDuration;
        QElapsedTimer clock;
        clock.start();
        Fetch fetch(request);
        // Holds even for the unsupported scheme, which needs no network to be refused: start()
        // never calls the delegate back itself, so the owner can finish setting up first.
        EXPECT_FALSE(fetch.recorder.done) << "failures arrive through the event loop";
        ASSERT_TRUE(fetch.wait()) << c.url.toString().toStdString();
        // Guards the dereferences below, as another ending would leave the error empty.
        ASSERT_TRUE(fetch.recorder.error) << c.url.toString().toStdString();
        EXPECT_EQ(fetch.recorder.events.back(), "fail");
        // Compares names instead of codes, so that a mismatch prints readably.
        EXPECT_EQ(UrlError::codeName(fetch.recorder.error->code), UrlError::codeName(c.code))
            << c.url.toString().toStdString() << ": " << fetch.recorder.error->description.toStdString();
        EXPECT_EQ(fetch.recorder.error->url, c.url);
        EXPECT_FALSE(fetch.recorder.error->description.isEmpty());
        // Far below the 60 s silence limit of several cases, so those must have failed for their
        // own reason and not by timing out.
        EXPECT_LT(clock.elapsed(), 5000) << c.url.toString().toStdString();
    }
}

TEST(UrlTransfer, ASlowAnswerWithinTheTimeOutArrives)
{
    LoopbackHttpServer server;
    // 300 ms of silence, then six pieces of 500 bytes, 100 ms apart. The longest silence is 0.3 s,
    // against a limit of 2 s.
    server.serve(QStringLiteral("/slow"), Response::ok(QByteArray(3000, 's')).delayed(300).dribbled(500, 100));
    UrlRequest request(server.url(QStringLiteral("/slow")));
    request.timeoutInterval = 2; // no single silence is that long
    Fetch fetch(request);
    ASSERT_TRUE(fetch.wait());
    EXPECT_EQ(fetch.recorder.events, (Events{"response", "data", "finish"}));
    EXPECT_EQ(fetch.recorder.data.size(), 3000);
}

TEST(UrlTransfer, ChallengesAnsweredAtOnceLaterOrNever)
{
    LoopbackHttpServer server;
    server.serve(QStringLiteral("/private"), Response::ok("secret quotes"));
    server.requireBasicAuth(QStringLiteral("/private"), QStringLiteral("ann"), QStringLiteral("pw"),
                            QStringLiteral("Quotes"));
    const QUrl url = server.url(QStringLiteral("/private"));

    // Nobody answers: the request ends with the server's 401 answer.
    Fetch unanswered((UrlRequest(url)));
    ASSERT_TRUE(unanswered.wait());
    // One challenge only: leaving it unanswered does not make the transfer ask again.
    EXPECT_EQ(unanswered.recorder.challenges, 1);
    EXPECT_EQ(unanswered.recorder.events.back(), "finish");
    EXPECT_EQ(unanswered.recorder.response.statusCode, 401);

    // Cancelled: the transfer stops and says so.
    Fetch cancelled(UrlRequest(url), [](const AuthenticationChallengeRef &c) { c->cancel(); });
    ASSERT_TRUE(cancelled.wait());
    EXPECT_EQ(cancelled.recorder.events, (Events{"challenge", "challenge cancelled"}));

    // A wrong credential is refused and asked for again with the failure count.
    std::vector<int> failureCounts;
    // Holds the challenge beyond the callback, and beyond the request that raised it.
    AuthenticationChallengeRef kept;
    Fetch wrong(UrlRequest(url), [&](const AuthenticationChallengeRef &c) {
        failureCounts.push_back(c->previousFailureCount());
        EXPECT_EQ(c->protectionSpace().realm, QStringLiteral("Quotes"));
        EXPECT_EQ(c->protectionSpace().host, QStringLiteral("127.0.0.1"));
        EXPECT_EQ(c->protectionSpace().authenticationMethod, QStringLiteral("Basic"));
        if (failureCounts.size() == 1)
            c->useCredential({QStringLiteral("ann"), QStringLiteral("wrong"), kit::UrlCredential::Persistence::None});
        else
            kept = c; // answered later, after the request gave up
    });
    ASSERT_TRUE(wrong.wait());
    // The first challenge reports no failures. The wrong password then brings a second one that
    // reports 1, and nobody answers that.
    EXPECT_EQ(failureCounts, (std::vector<int>{0, 1}));
    EXPECT_EQ(wrong.recorder.response.statusCode, 401);
    ASSERT_TRUE(kept);
    // It was never answered, but the end of its request settled it all the same.
    EXPECT_FALSE(kept->isPending());

    // The late answer is kept for the next request, which then needs nobody.
    kept->useCredential({QStringLiteral("ann"), QStringLiteral("pw"), kit::UrlCredential::Persistence::ForSession});
    // The extra parentheses are needed: without them the line would declare a function with a
    // parameter called url.
    Fetch retry((UrlRequest(url)));
    ASSERT_TRUE(retry.wait());
    EXPECT_EQ(retry.recorder.challenges, 0);
    EXPECT_EQ(retry.recorder.response.statusCode, 200);
    EXPECT_EQ(retry.recorder.data, QByteArray("secret quotes"));
    // The storage is shared by the whole process. Left in place, the credential could answer
    // challenges meant for later tests.
    kit::CredentialStorage::shared().removeAllSessionCredentials();
}

TEST(UrlTransfer, ADelegateMayDestroyTheTransferInAnyCallback)
{
    LoopbackHttpServer server;
    // Four pieces of 500 bytes, 20 ms apart, so that more is still to come when the transfer is
    // destroyed on the head or on the first data.
    server.serve(QStringLiteral("/data"), Response::ok(QByteArray(2000, 'd')).dribbled(500, 20));
    for (const char *when : {"response", "data", "finish"}) {
        // A delegate that owns its transfer and drops it inside the chosen callback, while the
        // transfer is still on the call stack.
        struct Destroyer : Recorder
        {
            std::string when;
            std::unique_ptr<UrlTransfer> transfer;
            // After the reset the transfer reference passed to the callback is dangling, so
            // nothing may use it. The flag is set here because a transfer destroyed early never
            // reaches its own ending.
            void check(const char *event)
            {
                if (when == event) {
                    transfer.reset();
                    done = true;
                }
            }
            void transferDidReceiveResponse(UrlTransfer &t, const UrlResponse &r) override
            {
                // Recording comes before the check, so that the chosen event is the last one in
                // the list.
                Recorder::transferDidReceiveResponse(t, r);
                check("response");
            }
            void transferDidReceiveData(UrlTransfer &t, const QByteArray &d) override
            {
                Recorder::transferDidReceiveData(t, d);
                check("data");
            }
            void transferDidFinish(UrlTransfer &t) override
            {
                Recorder::transferDidFinish(t);
                check("finish");
            }
        } destroyer;
        destroyer.when = when;
        destroyer.transfer = std::make_unique<UrlTransfer>(UrlRequest(server.url(QStringLiteral("/data"))), &destroyer);
        destroyer.transfer->start();
        ASSERT_TRUE(rvtest::waitUntil([&] { return destroyer.done; }));
        // Nothing more arrives for a destroyed transfer: a fixed wait, as what must not come has no
        // event to wait for.
        rvtest::runEventLoop(150);
        // A "finish" arriving after the destruction would now be last and fail this.
        EXPECT_EQ(destroyer.events.back(), when);
    }
}

TEST(UrlTransfer, LocalFilesAndSynchronousFetch)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("answer.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("from a file");
    // Closing writes out what is still buffered; the transfer opens the file by its name.
    file.close();
    Fetch local(UrlRequest(QUrl::fromLocalFile(file.fileName())));
    ASSERT_TRUE(local.wait());
    EXPECT_EQ(local.recorder.data, QByteArray("from a file"));
    // A local file has no HTTP status, and 0 stands for that.
    EXPECT_EQ(local.recorder.response.statusCode, 0);

    LoopbackHttpServer server;
    server.serve(QStringLiteral("/x"), Response::ok("sync"));
    // Blocks until the result is there, so the server must not depend on this thread's event loop
    // to answer.
    const UrlTransfer::Result ok = UrlTransfer::fetchSynchronously(UrlRequest(server.url(QStringLiteral("/x"))));
    EXPECT_FALSE(ok.error);
    EXPECT_EQ(ok.data, QByteArray("sync"));
    EXPECT_EQ(ok.response.statusCode, 200);
    const UrlTransfer::Result refused = UrlTransfer::fetchSynchronously(UrlRequest(LoopbackHttpServer::refusedUrl()));
    // A failure comes back in the result's error, which is empty on success.
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code, UrlError::Code::CannotConnectToHost);
}

namespace {

// Notes which callbacks a download gets and on which thread. They run on the queue's thread while
// the test may be looking on from its own.
class RecordingDownload : public kit::DownloadOperation
{
public:
    using DownloadOperation::DownloadOperation;
    // Guards events and thread. The plain members status and finished are read by the tests only
    // once the queue has finished.
    std::mutex mutex;
    Events events;
    QThread *thread = nullptr;
    int status = 0;
    QByteArray finished;
    // Atomic because a test polls it while the download is still running.
    std::atomic<bool> receivedData{false};
    bool cancelOnResponse = false;

protected:
    void add(const char *event)
    {
        std::lock_guard lock(mutex);
        events.push_back(event);
        thread = QThread::currentThread();
    }
    void downloadDidStart() override { add("start"); }
    void downloadDidReceiveResponse(const UrlResponse &r) override
    {
        add("response");
        status = r.statusCode;
        if (cancelOnResponse && r.statusCode >= 400)
            cancel();
    }
    // Sets only the flag and logs no event, so the expected lists below hold no "data" although
    // bodies arrive.
    void downloadDidReceiveData(const QByteArray &) override { receivedData = true; }
    void downloadDidFinish(const QByteArray &data) override
    {
        add("finish");
        finished = data;
    }
    void downloadDidFail(const UrlError &) override { add("fail"); }
};

} // namespace

TEST(DownloadOperation, RunsOnTheQueuesThreadWithItsOwnEventLoop)
{
    LoopbackHttpServer server;
    server.serve(QStringLiteral("/h.csv"), Response::ok("Date,Close\n2008-03-05,12.5\n").dribbled(8, 5));
    server.serve(QStringLiteral("/missing"), Response::withStatus(404));
    kit::OperationQueue queue(2);
    auto ok = std::make_shared<RecordingDownload>(UrlRequest(server.url(QStringLiteral("/h.csv"))));
    auto missing = std::make_shared<RecordingDownload>(UrlRequest(server.url(QStringLiteral("/missing"))));
    // Set before the operation is queued, as the flag is a plain bool that the queue's thread
    // reads.
    missing->cancelOnResponse = true;
    auto refused = std::make_shared<RecordingDownload>(UrlRequest(LoopbackHttpServer::refusedUrl()));
    queue.addOperation(ok);
    queue.addOperation(missing);
    queue.addOperation(refused);
    queue.waitUntilAllOperationsAreFinished(); // the server answers from its own thread

    EXPECT_EQ(ok->events, (Events{"start", "response", "finish"}));
    EXPECT_EQ(ok->finished, QByteArray("Date,Close\n2008-03-05,12.5\n"));
    EXPECT_EQ(ok->data(), ok->finished);
    // The callbacks must not have run on the application's main thread.
    EXPECT_NE(ok->thread, QCoreApplication::instance()->thread());
    EXPECT_EQ(missing->events, (Events{"start", "response"})); // cancelled on 404: nothing after
    EXPECT_EQ(missing->status, 404);
    // With the connection refused there is no head, so "fail" follows "start" directly.
    EXPECT_EQ(refused->events, (Events{"start", "fail"}));
}

TEST(DownloadOperation, CancelFromAnotherThreadStopsARunningDownloadAtOnce)
{
    LoopbackHttpServer server;
    // 1000 pieces, 50 ms apart, take about 50 s, so the download cannot finish by itself during
    // the test.
    server.serve(QStringLiteral("/endless"), Response::ok(QByteArray(100000, 'e')).dribbled(100, 50));
    kit::OperationQueue queue(1);
    auto download = std::make_shared<RecordingDownload>(UrlRequest(server.url(QStringLiteral("/endless"))));
    // Slices of 10 s make the check on time below meaningful: if cancelling were noticed only at
    // the end of a slice, the 2 s allowed would usually be exceeded.
    download->setSliceSeconds(10);
    queue.addOperation(download);
    // Cancels only once data has arrived, so that a running download is stopped and not one still
    // waiting in the queue.
    ASSERT_TRUE(rvtest::waitUntil([&] { return download->receivedData.load(); }));
    QElapsedTimer clock;
    clock.start();
    download->cancel();
    download->waitUntilFinished();
    EXPECT_LT(clock.elapsed(), 2000); // well inside one slice
    std::lock_guard lock(download->mutex);
    // Cancelling ends the operation without reporting "finish" or "fail".
    EXPECT_EQ(download->events, (Events{"start", "response"}));
}

// The text of a whole URL made from a template: what a URL cannot hold is escaped, escapes and the
// URL's own delimiters stay.
TEST(PercentEncodedUrlText, EscapesOnlyWhatAUrlCannotHold)
{
    // A percent sign stays only when two hex digits follow: "%26" is kept, while "%zz" becomes
    // "%25zz" and "%4" becomes "%254". Other characters are escaped byte by byte in UTF-8, so one
    // accented letter gives two escapes.
    const struct
    {
        const char *text;
        const char *encoded;
    } cases[] = {
        {"http://h/q?s=A%26B&f=last price", "http://h/q?s=A%26B&f=last%20price"},
        {"http://h/q?s=x+y#frag", "http://h/q?s=x+y#frag"},
        {"http://h/caf\u00e9/?a=\"<>\"", "http://h/caf%C3%A9/?a=%22%3C%3E%22"},
        {"http://h/?p=100%&q=%zz&r=%4", "http://h/?p=100%25&q=%25zz&r=%254"},
        {"http://h/?t=\tx{|}^`\\", "http://h/?t=%09x%7B%7C%7D%5E%60%5C"},
        {"http://[::1]:8080/a;b=c?d=e&f=g~h", "http://[::1]:8080/a;b=c?d=e&f=g~h"},
    };
    for (const auto &c : cases) {
        const QString encoded = kit::percentEncodedUrlText(QString::fromUtf8(c.text));
        EXPECT_EQ(encoded, QString::fromLatin1(c.encoded)) << c.text;
        // Strict mode makes QUrl reject what its tolerant mode would quietly repair, so a
        // character left unescaped is noticed.
        EXPECT_TRUE(QUrl(encoded, QUrl::StrictMode).isValid()) << c.encoded;
    }
}

TEST(PercentEncodedUrlValue, EscapesEverythingThatCouldChangeTheUrl)
{
    // Stricter than for a whole URL: delimiters, "+" and every percent sign are escaped too. Dots
    // stay, but with its slashes escaped "x/../y" can no longer act as path segments.
    const struct
    {
        const char *text;
        const char *encoded;
    } cases[] = {
        {"AAPL", "AAPL"},
        {"BRK.B", "BRK.B"},
        {"^GSPC", "%5EGSPC"},
        {"A&B=C", "A%26B%3DC"},
        {"x/../y?z#f", "x%2F..%2Fy%3Fz%23f"},
        {"S P+1%", "S%20P%2B1%25"},
        {"Nestl\u00e9", "Nestl%C3%A9"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kit::percentEncodedUrlValue(QString::fromUtf8(c.text)), QString::fromLatin1(c.encoded)) << c.text;

    // Inserted into a template, the value stays one query value.
    LoopbackHttpServer server;
    server.serve(QStringLiteral("/q"), Response::ok("ok"));
    // Each special character here could do harm unescaped: "&" would start a new item and "#"
    // would cut off the rest as a fragment.
    const QString symbol = QStringLiteral("A&s=B #1");
    Fetch fetch(UrlRequest(QUrl(server.url(QStringLiteral("/q")).toString() + QStringLiteral("?s=") +
                                kit::percentEncodedUrlValue(symbol) + QStringLiteral("&f=x"))));
    ASSERT_TRUE(fetch.wait());
    const auto request = server.requests().last();
    // Full decoding gives back the plain characters, so that the value can be compared with the
    // original symbol.
    EXPECT_EQ(request.query.queryItemValue(QStringLiteral("s"), QUrl::FullyDecoded), symbol);
    // The item after the value arrives intact, so nothing in the symbol ended the query early.
    EXPECT_EQ(request.query.queryItemValue(QStringLiteral("f")), QStringLiteral("x"));
}
