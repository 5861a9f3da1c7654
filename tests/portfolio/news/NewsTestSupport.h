/*
 * Feeds are written as RSS text by rss() and read back through real model objects in a store of
 * their own. The fixture installs its feed client for RVNewsFeed before a test can make a feed and
 * takes it away again at the end. Stocks and feeds come from the fixture's context, which also
 * keeps references to them, so tests work with plain pointers. A feed starts to load when its
 * entries are first asked for, which loaded() does before it waits.
 */
#pragma once

// The setting of the news tests: a store with stocks, the feed subscriptions in a temporary file, and
// a loopback server that serves the feeds.

#include "EventLoopHelpers.h"
#include "LoopbackHttpServer.h"
#include "TestEnvironment.h"

#include "model/RVInstrument.h"
#include "model/RVNewsFeed.h"
#include "model/RVStoreModel.h"
#include "portfolio/RVPortfolioInterface.h"
#include "quotedata/RVFeedSubscriptions.h"

#include "kit/Date.h"
#include "kit/ManagedObjectContext.h"
#include "kit/UserDefaults.h"

#include <QDateTime>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace newstest {

// The constructor takes a bare title, so a list can mix plain titles with fuller items.
struct Item
{
    Item(QByteArray t, double hours = -1, QByteArray text = {}, QByteArray address = {})
        : title(std::move(t)), hoursAgo(hours), description(std::move(text)), link(std::move(address))
    { }
    QByteArray title;
    double hoursAgo = -1; // < 0: no date
    QByteArray description;
    QByteArray link;
};

// An RSS 2.0 document with the items (guids "g0", "g1", ...).
inline QByteArray rss(const QByteArray &title, const std::vector<Item> &items)
{
    // Texts go in as given: a caller that wants & or < in a title writes the entity itself.
    QByteArray feed = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + title + "</title>";
    // The guid follows the position, so an item put in front shifts the guids of those behind it.
    int n = 0;
    for (const Item &item : items) {
        feed += "<item><guid>g" + QByteArray::number(n++) + "</guid><title>" + item.title + "</title>";
        if (item.hoursAgo >= 0) {
            // 1.5 hours gives -5400 seconds. The C locale keeps day and month names English, as
            // RSS dates need.
            const QDateTime when = QDateTime::currentDateTimeUtc().addSecs(qint64(-item.hoursAgo * 3600));
            feed +=
                "<pubDate>" + QLocale::c().toString(when, u"ddd, dd MMM yyyy HH:mm:ss 'GMT'").toLatin1() + "</pubDate>";
        }
        if (!item.description.isEmpty())
            feed += "<description>" + item.description + "</description>";
        if (!item.link.isEmpty())
            feed += "<link>" + item.link + "</link>";
        feed += "</item>";
    }
    return feed + "</channel></rss>";
}

class NewsFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerPortfolioInterface();
        client = kit::make<RVFeedClient>(dir.filePath("Feeds.plist"));
        RVNewsFeed::setFeedClient(client.get());
        context = kit::make<kit::ManagedObjectContext>(RVStoreModel::current());
        kit::StoreError error;
        // A failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(
            context->open(dir.filePath("Ruvello.store"), kit::ManagedObjectContext::OpenMode::CreateIfMissing, &error));
        // Cleared before as well as after, so values left by an earlier run change nothing.
        for (const char *key : {"NewsEntryMaxAge", "FeedsHidden", "SuppressDeleteFeedWarning"})
            kit::UserDefaults::standard().removeObjectForKey(QString::fromLatin1(key));
    }
    void TearDown() override
    {
        // The references go while the context is still open.
        objects.clear();
        context->close();
        RVNewsFeed::setFeedClient(nullptr);
        for (const char *key : {"NewsEntryMaxAge", "FeedsHidden", "SuppressDeleteFeedWarning"})
            kit::UserDefaults::standard().removeObjectForKey(QString::fromLatin1(key));
    }

    RVInstrument *stock(const QString &name, const QString &symbol = QString())
    {
        auto object = context->insertNewObject(u"Stock");
        object->setValue(u"name", name);
        if (!symbol.isEmpty())
            object->setValue(u"symbol", symbol);
        objects.push_back(object);
        return dynamic_cast<RVInstrument *>(object.get());
    }
    // A null instrument gives a feed that belongs to no stock.
    RVNewsFeed *newsFeed(RVInstrument *instrument, const QString &url, const QString &title = QString())
    {
        auto object = context->insertNewObject(u"NewsFeed");
        object->setValue(u"url", url);
        auto *feed = dynamic_cast<RVNewsFeed *>(object.get());
        if (!title.isEmpty())
            feed->setDefaultTitle(title);
        if (instrument)
            instrument->addObject(u"newsFeeds", feed);
        objects.push_back(object);
        context->processPendingChanges();
        return feed;
    }
    // Subscribes the feed and waits for its first refresh.
    static bool loaded(RVNewsFeed *feed)
    {
        (void)feed->entries();
        // The comma runs the loop until idle only after the wait succeeded, then yields true.
        return rvtest::waitUntil([feed] { return feed->feed() && !feed->feed()->isRefreshing(); }) &&
            (rvtest::runUntilIdle(), true);
    }

    // Declared first and so destroyed last, after the client and context whose files lie in it.
    QTemporaryDir dir;
    rvtest::LoopbackHttpServer server;
    kit::Ref<RVFeedClient> client;
    kit::Ref<kit::ManagedObjectContext> context;
    std::vector<kit::Ref<kit::ManagedObject>> objects;
};

} // namespace newstest
