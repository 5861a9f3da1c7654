/*
 * Feeds served by a loopback HTTP server are subscribed to through RVFeedClient, refreshed, and
 * checked for their entries, titles and errors. The client keeps its subscriptions in a file in a
 * temporary folder, so a second client on the same path plays the part of a relaunch. The
 * NewsFeeds fixture adds a store whose RVNewsFeed objects reach the feeds through one client set
 * for the whole class, which has to be in place before they are used. Refreshes finish later, so a
 * test waits for them before it looks at results.
 */
#include "quotedata/RVFeedSubscriptions.h"
#include "model/RVNewsFeed.h"
#include "model/RVStoreModel.h"
#include "foundation/RVErrorCodes.h"
#include "kit/Url.h"

#include "EventLoopHelpers.h"
#include "LoopbackHttpServer.h"
#include "TestEnvironment.h"

#include "kit/KeyValueObserving.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using rvtest::LoopbackHttpServer;

namespace {

// An empty title leaves the title element out altogether, which is how a test gets a feed without
// a name. Texts go in unescaped, so they must hold no markup characters.
QByteArray rss(const QByteArray &title, const QList<QPair<QByteArray, QByteArray>> &items)
{
    QByteArray feed = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel>";
    if (!title.isEmpty())
        feed += "<title>" + title + "</title>";
    for (const auto &[guid, itemTitle] : items)
        feed += "<item><guid>" + guid + "</guid><title>" + itemTitle + "</title></item>";
    return feed + "</channel></rss>";
}

QStringList titles(const std::vector<kit::Ref<RVFeedEntry>> &entries)
{
    QStringList all;
    for (const auto &e : entries)
        all.append(e->title());
    return all;
}

// ---- The subscription layer ----

class FeedSubscriptions : public ::testing::Test
{
protected:
    void SetUp() override { path = dir.filePath("Feeds.plist"); }
    // True says only that the refresh started and came to an end, not that it succeeded: a 503
    // answer also gives true. Check lastError() for the outcome.
    bool refreshAndWait(RVFeed *feed)
    {
        if (!feed->refresh())
            return false;
        return rvtest::waitUntil([feed] { return !feed->isRefreshing(); });
    }

    QTemporaryDir dir;
    QString path;
    LoopbackHttpServer server;
};

TEST_F(FeedSubscriptions, RefreshKeepsReadAndFlaggedStateAcrossRefreshesAndLaunches)
{
    server.serve(
        "/feed.xml",
        LoopbackHttpServer::Response::ok(rss("Acme News", {{"a", "First"}, {"b", "Second"}}), "application/rss+xml"));
    {
        // The inner block ends this client's life before the second one reads the same file.
        auto client = kit::make<RVFeedClient>(path);
        RVFeed *feed = client->addFeedWithURL(server.url("/feed.xml"));
        ASSERT_TRUE(feed);
        EXPECT_EQ(client->addFeedWithURL(server.url("/feed.xml")), feed); // subscribed once
        ASSERT_TRUE(refreshAndWait(feed));
        EXPECT_TRUE(feed->lastError().isNull());
        EXPECT_EQ(feed->title(), "Acme News");
        ASSERT_EQ(titles(feed->entries()), (QStringList{"First", "Second"}));
        feed->entries()[0]->setRead(true);
        feed->entries()[1]->setFlagged(true);

        // The feed drops "a", renames "b" and adds "c": known entries keep their state, "a" stays.
        server.serve("/feed.xml",
                     LoopbackHttpServer::Response::ok(rss("Acme News", {{"c", "Third"}, {"b", "Second, revised"}})));
        ASSERT_TRUE(refreshAndWait(feed));
        // Entries follow the order of the latest answer, with those it no longer lists after them:
        // c, b, then the dropped a. They are matched by guid, so b takes its new title and stays
        // flagged.
        ASSERT_EQ(titles(feed->entries()), (QStringList{"Third", "Second, revised", "First"}));
        EXPECT_FALSE(feed->entries()[0]->isRead());
        EXPECT_TRUE(feed->entries()[1]->isFlagged());
        EXPECT_TRUE(feed->entries()[2]->isRead());

        // A failing refresh keeps everything and records its error.
        server.serve("/feed.xml", LoopbackHttpServer::Response::withStatus(503));
        ASSERT_TRUE(refreshAndWait(feed));
        EXPECT_EQ(feed->lastError().localizedDescription(), "The feed could not be loaded (HTTP status 503).");
        // For an HTTP failure the code is the status itself.
        EXPECT_EQ(feed->lastError().code(), 503);
        EXPECT_EQ(feed->entries().size(), 3u);
        // The save waits for the event loop, so the loop gets its turn while the client is still
        // there.
        rvtest::runUntilIdle(); // the deferred save
    }
    // Starting without a file is not taken for damage, so nothing was set aside.
    EXPECT_FALSE(QFile::exists(path + ".damaged"));
    auto relaunched = kit::make<RVFeedClient>(path);
    ASSERT_EQ(relaunched->feeds().size(), 1u);
    RVFeed *feed = relaunched->feeds()[0].get();
    EXPECT_EQ(feed->title(), "Acme News");
    // No refresh is asked of the second client, so these titles and marks come from the file.
    ASSERT_EQ(titles(feed->entries()), (QStringList{"Third", "Second, revised", "First"}));
    EXPECT_TRUE(feed->entries()[1]->isFlagged());
    EXPECT_TRUE(feed->entries()[2]->isRead());
}

TEST_F(FeedSubscriptions, RefusesWhatIsNoWebAddressAndUnreadableAnswers)
{
    auto client = kit::make<RVFeedClient>(path);
    // Two schemes that are not web addresses, a relative path with no scheme, and a script: each
    // is refused at once with an error, and none leaves a subscription behind.
    for (const char *url : {"file:///etc/passwd", "ftp://example.com/feed", "feed.xml", "javascript:alert(1)"}) {
        RVError error;
        EXPECT_FALSE(client->addFeedWithURL(QUrl(url), &error)) << url;
        EXPECT_FALSE(error.isNull()) << url;
    }
    EXPECT_TRUE(client->feeds().empty());

    server.serve("/page", LoopbackHttpServer::Response::ok("<html><body>no feed</body></html>", "text/html"));
    server.serve("/private", LoopbackHttpServer::Response::ok(rss("Private", {})));
    server.requireBasicAuth("/private", "user", "secret");
    const struct
    {
        const char *path, *error;
        qint64 code;
    } cases[] = {{"/page", "The document is not an RSS or Atom feed.", RVInvalidDataError},
                 {"/private", "The feed asks for a password.", RVAuthenticationRequiredError}};
    for (const auto &c : cases) {
        // These addresses are well formed, so subscribing works and the trouble shows only after
        // the refresh.
        RVFeed *feed = client->addFeedWithURL(server.url(c.path));
        ASSERT_TRUE(feed);
        ASSERT_TRUE(refreshAndWait(feed)) << c.path;
        EXPECT_EQ(feed->lastError().localizedDescription(), c.error) << c.path;
        EXPECT_EQ(feed->lastError().domain(), RVErrorDomain()) << c.path;
        EXPECT_EQ(feed->lastError().code(), c.code) << c.path;
        EXPECT_TRUE(feed->entries().empty());
    }
    // Here no HTTP answer arrives at all, so the error comes from the transfer and not from a
    // status or the content.
    RVFeed *refused = client->addFeedWithURL(LoopbackHttpServer::refusedUrl("/feed"));
    ASSERT_TRUE(refreshAndWait(refused));
    EXPECT_FALSE(refused->lastError().isNull());
    // The transfer's own error, with its code, is under the feed's and gives it its description.
    const RVError transfer = refused->lastError().underlyingError();
    EXPECT_EQ(transfer.domain(), kit::UrlError::domain());
    EXPECT_EQ(transfer.code(), qint64(kit::UrlError::Code::CannotConnectToHost));
    EXPECT_EQ(refused->lastError().localizedDescription(), transfer.localizedDescription());
}

// A hand-made feed in windows-1252 that declares nothing, from a server that calls every answer UTF-8
// (or says nothing): its entries read as written, and so they are kept.
TEST_F(FeedSubscriptions, UndeclaredWindows1252FeedsReadAsWritten)
{
    // Bytes such as 0x92 cannot stand alone in UTF-8, so the text is not valid as the charset the
    // server names. In windows-1252, 0x92 is U+2019, 0x96 is U+2013, 0x93 and 0x94 are the double
    // quotes and 0x80 is the euro sign. When editing, keep a character that is no hex digit after
    // each escape, or the compiler reads it as part of the escape.
    const QByteArray feedBytes = "<rss version=\"2.0\"><channel><title>Hand\x92s</title>"
                                 "<item><guid>1</guid><title>Don\x92t \x96 sell</title>"
                                 "<description>\x93Quoted\x94 \x80</description></item></channel></rss>";
    server.serve("/default.xml", LoopbackHttpServer::Response::ok(feedBytes)); // text/plain; charset=utf-8
    server.serve("/bare.xml", LoopbackHttpServer::Response::ok(feedBytes, "application/rss+xml"));
    auto client = kit::make<RVFeedClient>(path);
    for (const char *feedPath : {"/default.xml", "/bare.xml"}) {
        SCOPED_TRACE(feedPath);
        RVFeed *feed = client->addFeedWithURL(server.url(feedPath));
        ASSERT_TRUE(feed);
        ASSERT_TRUE(refreshAndWait(feed));
        EXPECT_TRUE(feed->lastError().isNull());
        EXPECT_EQ(feed->title(), QString::fromUtf8("Hand\u2019s"));
        ASSERT_EQ(titles(feed->entries()), QStringList{QString::fromUtf8("Don\u2019t \u2013 sell")});
        EXPECT_EQ(feed->entries()[0]->summary(), QString::fromUtf8("\u201cQuoted\u201d \u20ac"));
    }
}

TEST_F(FeedSubscriptions, DamagedFileIsSetAside)
{
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Starts like a binary property list but does not go on as one. The block around it closes
        // the file, so the bytes are written out before the client reads them.
        file.write("bplist00 garbage");
    }
    auto client = kit::make<RVFeedClient>(path);
    EXPECT_TRUE(client->feeds().empty());
    EXPECT_TRUE(QFile::exists(path + ".damaged"));
}

// ---- News feeds of instruments ----

class NewsFeeds : public FeedSubscriptions
{
protected:
    void SetUp() override
    {
        // Sets the path the client is made with, so it has to come first.
        FeedSubscriptions::SetUp();
        client = kit::make<RVFeedClient>(path);
        RVNewsFeed::setFeedClient(client.get());
        context = kit::make<kit::ManagedObjectContext>(RVStoreModel::current());
        kit::StoreError error;
        ASSERT_TRUE(
            context->open(dir.filePath("Ruvello.store"), kit::ManagedObjectContext::OpenMode::CreateIfMissing, &error));
    }
    void TearDown() override
    {
        context->close();
        // The class-wide client pointer would otherwise carry over into the next test.
        RVNewsFeed::setFeedClient(nullptr);
    }
    RVNewsFeed *newsFeed(const QString &url, const QString &filter = QString())
    {
        auto object = context->insertNewObject(u"NewsFeed");
        object->setValue(u"url", url);
        if (!filter.isEmpty())
            object->setValue(u"filterPredicate", filter);
        // Holding a reference here keeps the returned plain pointer valid until the fixture goes.
        objects.push_back(object);
        return dynamic_cast<RVNewsFeed *>(object.get());
    }

    // Destroyed in reverse order: the objects first, then the context, then the client.
    kit::Ref<RVFeedClient> client;
    kit::Ref<kit::ManagedObjectContext> context;
    std::vector<kit::Ref<kit::ManagedObject>> objects;
};

TEST_F(NewsFeeds, SubscribesOnFirstUseFiltersAndAnnouncesTheTitle)
{
    // The delay keeps the first refresh under way while the test checks that entries() starts out
    // empty.
    server.serve(
        "/acme.xml",
        LoopbackHttpServer::Response::ok(rss("", {{"1", "Acme beats"}, {"2", "Rival slips"}, {"3", "ACME buys"}}))
            .delayed(50));
    RVNewsFeed *news = newsFeed(server.url("/acme.xml").toString(), "title CONTAINS[c] 'acme'");
    ASSERT_TRUE(news);
    // refresh() alone does not subscribe: it answers false and the server sees no request. The
    // first call of entries() does that.
    EXPECT_FALSE(news->refresh()); // not subscribed yet
    EXPECT_EQ(server.requestCount("/acme.xml"), 0);
    EXPECT_EQ(news->title(), "Untitled News Feed");

    int titleChanges = 0, entriesChanges = 0;
    // The observations are declared after the counters they capture by reference, so they are
    // destroyed first.
    const kit::Observation titleObservation = news->observe(u"title", {}, [&](const kit::Change &) { ++titleChanges; });
    const kit::Observation entriesObservation =
        news->observe(u"entries", {}, [&](const kit::Change &) { ++entriesChanges; });
    EXPECT_TRUE(news->entries().empty()); // subscribes and refreshes
    ASSERT_TRUE(news->feed());
    // The filter ignores case, so "Acme beats" and "ACME buys" pass and "Rival slips" does not:
    // two of three.
    ASSERT_TRUE(rvtest::waitUntil([&] { return news->entries().size() == 2; }));
    EXPECT_EQ(titles(news->entries()), (QStringList{"Acme beats", "ACME buys"}));
    // Only checked to be above zero, as the number of notices per refresh is not part of what is
    // tested.
    EXPECT_GT(titleChanges, 0);
    EXPECT_GT(entriesChanges, 0);
    EXPECT_EQ(news->title(), "Untitled News Feed"); // the feed has no title of its own

    server.serve("/acme.xml",
                 LoopbackHttpServer::Response::ok(rss("Acme Wire", {{"4", "acme again"}, {"1", "Acme beats"}})));
    titleChanges = 0;
    ASSERT_TRUE(news->refresh());
    ASSERT_TRUE(rvtest::waitUntil([&] { return !news->feed()->isRefreshing(); }));
    EXPECT_EQ(news->title(), "Acme Wire");
    EXPECT_GT(titleChanges, 0);
    // The feed now holds 4 and 1 from this answer plus 2 and 3 kept from the last one; the filter
    // drops 2, which leaves three.
    EXPECT_EQ(news->entries().size(), 3u);

    news->setDefaultTitle("My Acme");
    // A default title set on the object wins over the feed's own "Acme Wire".
    EXPECT_EQ(news->title(), "My Acme");
    EXPECT_EQ(news->valueForKey(u"title").toString(), "My Acme");
    EXPECT_EQ(news->identifier(), news->stringID());
}

TEST_F(NewsFeeds, UnusableAddressesAndFilters)
{
    RVNewsFeed *local = newsFeed("file:///etc/passwd");
    EXPECT_TRUE(local->entries().empty());
    EXPECT_FALSE(local->feed());
    // The refusal is kept on the news feed object itself, since there is no feed to carry it.
    EXPECT_FALSE(local->lastError().isNull());

    RVNewsFeed *empty = newsFeed("");
    EXPECT_TRUE(empty->entries().empty());
    EXPECT_FALSE(empty->feed());

    server.serve("/f.xml", LoopbackHttpServer::Response::ok(rss("F", {{"1", "One"}})));
    RVNewsFeed *badFilter = newsFeed(server.url("/f.xml").toString(), "title ==== (");
    // Called for its side effect: it subscribes, and feed() below has something to return only
    // after that.
    badFilter->entries();
    ASSERT_TRUE(rvtest::waitUntil([&] { return !badFilter->feed()->isRefreshing(); }));
    EXPECT_EQ(badFilter->feed()->entries().size(), 1u);
    // A filter that cannot be parsed shows nothing instead of letting everything through, though
    // the feed beneath loaded its one entry.
    EXPECT_TRUE(badFilter->entries().empty());
}

} // namespace
