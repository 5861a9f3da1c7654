/*
 * Runs the URL loader and the plain asynchronous request against an HTTP server on the loopback
 * interface, and checks exactly what reaches the caller and in what order. A test registers paths
 * on the server, starts a load, then turns the event loop until the recording client has logged a
 * closing entry. Notifications and client calls share one log, so comparing it whole proves the
 * order and also that nothing extra came. Where a call must not come, the test waits a fixed time
 * longer than the server's delay instead.
 */
#include "foundation/RVURLLoader.h"
#include "foundation/URLConnectionExtensions.h"

#include "EventLoopHelpers.h"
#include "LoopbackHttpServer.h"

#include "kit/NotificationCenter.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using rvtest::LoopbackHttpServer;
using Response = rvtest::LoopbackHttpServer::Response;

namespace {

// A client that records what reaches it, in one log with the loader's notifications.
class Client : public RVURLLoaderClient
{
public:
    // Entries stand in the order they arrived. done() looks at the last one alone, so a load
    // counts as ended only while its closing entry is the newest.
    std::vector<std::string> log;
    QByteArray data;
    RVError error;
    kit::Ref<RVURLLoader> loader; // the client owns its loader, as the search services do
    // When set, the closing callbacks drop the client's reference while the loader is still in the
    // middle of calling it, so the loader has to survive losing its owner there.
    bool releaseInCallbacks = false;
    // Empty by default: a challenge is then logged and left without an answer.
    std::function<void(const kit::AuthenticationChallengeRef &)> answer;

    Client()
    {
        // No loader exists yet when the client is built, so the observers name no sender and the
        // handler compares the sender itself. Clients alive together hear each other's failures,
        // so a load that is meant to fail needs to be the business of a single living client.
        auto &center = kit::NotificationCenter::defaultCenter();
        center.addObserver(this, RVURLLoaderDidFailNotification, nullptr, [this](const kit::Notification &n) {
            EXPECT_EQ(n.object(), static_cast<kit::Object *>(loader.get()));
            const RVError e = RVError::fromValue(n.userInfoValue(RVURLLoaderErrorKey));
            log.push_back("fail notification " + std::to_string(e.code()));
        });
        center.addObserver(
            this, RVURLLoaderDidReceiveAuthenticationChallengeNotification, nullptr,
            [this](const kit::Notification &n) {
                // A missing or wrongly typed value gives null here, and gets its own log text so
                // that the log comparison fails visibly.
                auto *challenge = n.userInfoValue(RVURLLoaderChallengeKey).toObject<kit::AuthenticationChallenge>();
                log.push_back(challenge ? "challenge notification" : "challenge notification without challenge");
            });
    }
    // The handlers capture this. The destructor's body runs before the members are destroyed, so
    // the observers are already gone when the loader reference is let go.
    ~Client() override { kit::NotificationCenter::defaultCenter().removeObserver(this); }

    // The user data is made a std::string on purpose: any_cast in the finish callback needs the
    // exact type and would throw for a string literal's pointer. The reference is stored only
    // after initWithURL returns, so the sender check above holds only if failures arrive later,
    // from the event loop.
    void load(const QUrl &url) { loader = RVURLLoader::initWithURL(url, this, std::string("search client")); }
    bool done() const
    {
        // rfind with position 0 is a starts-with test, so a failure ends the wait whatever its
        // code. A challenge does not end it, because an answer may still let the load go on.
        return !log.empty() && (log.back() == "finish" || log.back().rfind("fail ", 0) == 0 || log.back() == "cancel");
    }

    void URLLoaderDidFinishLoadingData(RVURLLoader *l, const QByteArray &d) override
    {
        EXPECT_EQ(std::any_cast<std::string>(l->userData()), "search client");
        log.push_back("finish");
        // The bytes are taken before the loader is let go; neither l nor d is touched after the
        // reset.
        data = d;
        if (releaseInCallbacks)
            loader.reset();
    }
    void URLLoaderDidFailWithError(RVURLLoader *, const RVError &e) override
    {
        log.push_back("fail " + std::to_string(e.code()));
        error = e;
        if (releaseInCallbacks)
            loader.reset();
    }
    void URLLoaderDidReceiveAuthenticationChallenge(RVURLLoader *, const kit::AuthenticationChallengeRef &c) override
    {
        log.push_back("challenge");
        // Calling an empty std::function throws, hence the check.
        if (answer)
            answer(c);
    }
    void URLLoaderDidCancelLoad(RVURLLoader *) override
    {
        log.push_back("cancel");
        if (releaseInCallbacks)
            loader.reset();
    }
};

using Log = std::vector<std::string>;

} // namespace

// The blocks share the server but have a client each, so every log starts empty and no earlier
// client is left observing.
TEST(URLLoader, AnswersFailuresAndTheirNotifications)
{
    LoopbackHttpServer server;
    server.serve(QStringLiteral("/search"), Response::ok("[{\"symbol\":\"AAA\"}]", "application/json"));
    server.serve(QStringLiteral("/slow"), Response::ok("late but whole").delayed(400));
    server.serve(QStringLiteral("/missing"), Response::withStatus(404));

    {
        Client client;
        client.load(server.url(QStringLiteral("/search?q=AAA")));
        // ASSERT leaves the test if the wait gives up, so the checks below never judge a
        // half-finished load.
        ASSERT_TRUE(rvtest::waitUntil([&] { return client.done(); }));
        EXPECT_EQ(client.log, (Log{"finish"}));
        EXPECT_EQ(client.data, QByteArray("[{\"symbol\":\"AAA\"}]"));
        // The loader can still be asked after the end, because this client keeps its reference.
        // The query has to be kept as well as the path.
        EXPECT_EQ(client.loader->URL(), server.url(QStringLiteral("/search?q=AAA")));
    }
    {
        Client client;
        client.load(server.url(QStringLiteral("/slow")));
        ASSERT_TRUE(rvtest::waitUntil([&] { return client.done(); }));
        EXPECT_EQ(client.log, (Log{"finish"}));
        EXPECT_EQ(client.data, QByteArray("late but whole"));
    }
    {
        // An error page is a failure, never data for the client to parse.
        Client client;
        client.load(server.url(QStringLiteral("/missing")));
        ASSERT_TRUE(rvtest::waitUntil([&] { return client.done(); }));
        // The notification goes out before the client is called. The HTTP status itself becomes
        // the error code, in the application's own domain.
        EXPECT_EQ(client.log, (Log{"fail notification 404", "fail 404"}));
        EXPECT_EQ(client.error.domain(), RVErrorDomain());
        EXPECT_EQ(client.error.localizedDescription(), QStringLiteral("The server answered with HTTP status 404."));
        // The address that failed travels in the error's user info, so a handler of the
        // notification can name it without the loader.
        EXPECT_EQ(client.error.userInfo().value(kit::Value(RVURLErrorKey)).toString(),
                  server.url(QStringLiteral("/missing")).toString());
    }
    {
        Client client;
        client.releaseInCallbacks = true;
        // Here no HTTP answer exists at all, so the error keeps the domain and code of the
        // connection failure instead of a status.
        client.load(LoopbackHttpServer::refusedUrl(QStringLiteral("/search")));
        ASSERT_TRUE(rvtest::waitUntil([&] { return client.done(); }));
        const auto code = std::to_string(static_cast<int>(kit::UrlError::Code::CannotConnectToHost));
        EXPECT_EQ(client.log, (Log{"fail notification " + code, "fail " + code}));
        EXPECT_EQ(client.error.domain(), kit::UrlError::domain());
        EXPECT_FALSE(client.error.localizedDescription().isEmpty());
        // The null reference shows that the reset inside the failure callback really ran, and the
        // loader got through it.
        EXPECT_FALSE(client.loader);
    }
}

TEST(URLLoader, ChallengesAreAnnouncedThenAnsweredByTheClient)
{
    // A server per case: an access manager reuses accepted credentials for the same server.
    auto privateServer = [] {
        auto server = std::make_unique<LoopbackHttpServer>();
        server->serve(QStringLiteral("/private"), Response::ok("members only"));
        server->requireBasicAuth(QStringLiteral("/private"), QStringLiteral("ann"), QStringLiteral("pw"));
        return server;
    };
    {
        auto server = privateServer();
        Client client;
        client.answer = [](const kit::AuthenticationChallengeRef &c) {
            c->useCredential({QStringLiteral("ann"), QStringLiteral("pw"), kit::UrlCredential::Persistence::None});
        };
        client.load(server->url(QStringLiteral("/private")));
        ASSERT_TRUE(rvtest::waitUntil([&] { return client.done(); }));
        // A single challenge entry shows that the credentials were accepted the first time; a
        // refusal would have asked again.
        EXPECT_EQ(client.log, (Log{"challenge notification", "challenge", "finish"}));
        EXPECT_EQ(client.data, QByteArray("members only"));
    }
    {
        // Not answered: the load ends as a failure with the 401, it never hangs.
        auto server = privateServer();
        Client client;
        client.load(server->url(QStringLiteral("/private")));
        ASSERT_TRUE(rvtest::waitUntil([&] { return client.done(); }));
        // Returning from the challenge without an answer lets the 401 through, and it is then
        // reported just as the 404 is in the test above.
        EXPECT_EQ(client.log, (Log{"challenge notification", "challenge", "fail notification 401", "fail 401"}));
    }
    {
        // Cancelled: the loader cancels itself.
        auto server = privateServer();
        Client client;
        client.releaseInCallbacks = true;
        // The cancel is made from inside the challenge callback, and the cancel callback then
        // drops the loader. No failure entry may follow, since a cancelled load is not an error.
        client.answer = [](const kit::AuthenticationChallengeRef &c) { c->cancel(); };
        client.load(server->url(QStringLiteral("/private")));
        ASSERT_TRUE(rvtest::waitUntil([&] { return client.done(); }));
        EXPECT_EQ(client.log, (Log{"challenge notification", "challenge", "cancel"}));
    }
}

TEST(URLLoader, CancelTellsTheClientOnceAndStopsEverything)
{
    LoopbackHttpServer server;
    server.serve(QStringLiteral("/quick"), Response::ok("done"));
    server.serve(QStringLiteral("/slow"), Response::ok("never seen").delayed(300));

    Client finished;
    finished.load(server.url(QStringLiteral("/quick")));
    ASSERT_TRUE(rvtest::waitUntil([&] { return finished.done(); }));
    // Cancelling after the finish is still reported, but only the first time: two calls add one
    // entry.
    finished.loader->cancel();
    finished.loader->cancel();
    EXPECT_EQ(finished.log, (Log{"finish", "cancel"}));

    Client running;
    running.load(server.url(QStringLiteral("/slow")));
    // The event loop has not turned since the load began, so the cancel comes before any part of
    // the answer could be delivered.
    running.loader->cancel();
    // Fixed waits, past the server's delay: a call that must not come has no event to wait for.
    rvtest::runEventLoop(500);
    EXPECT_EQ(running.log, (Log{"cancel"}));

    // Dropping a running loader cancels it without a word to the client.
    Client dropped;
    dropped.load(server.url(QStringLiteral("/slow")));
    dropped.loader.reset();
    // A fixed wait again, past the server's delay.
    rvtest::runEventLoop(500);
    // An empty log also rules out a failure notification, which this client would have recorded.
    EXPECT_TRUE(dropped.log.empty());
}

TEST(URLConnectionExtensions, TheReplyComesBackOnTheCallingThread)
{
    LoopbackHttpServer server;
    server.serve(QStringLiteral("/rates.xml"), Response::ok("<rates/>", "text/xml"));
    server.serve(QStringLiteral("/missing"), Response::withStatus(404));
    struct Reply
    {
        bool done = false;
        QByteArray data;
        // No HTTP status is negative, so -1 shows a reply that was never filled in.
        int status = -1;
        RVError error;
        QThread *thread = nullptr;
    };
    // The handler writes through a reference, so a Reply has to live until its answer has come.
    auto send = [](const QUrl &url, Reply &reply) {
        sendAsynchronousRequest(kit::UrlRequest(url),
                                [&reply](const QByteArray &d, const kit::UrlResponse &r, const RVError &e) {
                                    reply = {true, d, r.statusCode, e, QThread::currentThread()};
                                });
    };
    Reply ok, missing, refused;
    // The three requests are under way together, and each has to fill its own Reply.
    send(server.url(QStringLiteral("/rates.xml")), ok);
    send(server.url(QStringLiteral("/missing")), missing);
    send(LoopbackHttpServer::refusedUrl(), refused);
    ASSERT_TRUE(rvtest::waitUntil([&] { return ok.done && missing.done && refused.done; }));
    EXPECT_EQ(ok.data, QByteArray("<rates/>"));
    EXPECT_EQ(ok.status, 200);
    EXPECT_TRUE(ok.error.isNull());
    // The handler writes the test's locals without a lock, which is sound only on this thread.
    EXPECT_EQ(ok.thread, QThread::currentThread());
    EXPECT_EQ(missing.status, 404);
    // Unlike the loader, this function does not turn a 404 into an error: the caller has to look
    // at the status. Only a request that got no answer carries an error.
    EXPECT_TRUE(missing.error.isNull());
    EXPECT_FALSE(refused.error.isNull());
    EXPECT_EQ(refused.error.code(), static_cast<int>(kit::UrlError::Code::CannotConnectToHost));
}
