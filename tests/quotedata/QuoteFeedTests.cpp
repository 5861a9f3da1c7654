/*
 * Drives a quote feed and the activity manager without a network. A test feed records the symbols
 * it is told to update, and fake clients record what reaches their quotes. Watching a symbol
 * registers a client and schedules a deferred update; a record passed to the feed is then
 * corrected and written to the quote of each client of that symbol. The deferred updates need a
 * running event loop, which the tests turn themselves. The clock, the log handler and the activity
 * manager are shared by the whole process, so the tests that use them restore them or measure from
 * a starting value.
 */
#include "quotedata/RVActivity.h"
#include "quotedata/RVQuoteFeed.h"

#include "EventLoopHelpers.h"
#include "TestEnvironment.h"
#include "foundation/RVLog.h"
#include "kit/Class.h"
#include "kit/Date.h"
#include "kit/Decimal.h"
#include "kit/IndexSet.h"
#include "kit/KeyValueObserving.h"
#include "kit/NotificationCenter.h"
#include "kit/RunLoop.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

// The feed writes to a quote through its registered properties, so this object needs no quote
// class behind it. Values are kept as kit::Value, so that a cleared field can be told from a zero.
class FakeQuote : public kit::Object
{
    KIT_OBJECT(FakeQuote)
public:
    kit::Value ask, bid, high, low, open, time, volume, close, price;
    // Filled by the property setters only; assigning a member directly, as some tests do to
    // prepare a value, leaves no trace here.
    QStringList order;
};

class FakeClient : public kit::Object, public RVInstrumentQuoteFeedClient
{
public:
    kit::Object &quoteFeedClientObject() override { return *this; }
    // The client keeps ownership and hands out a plain pointer, which is valid as long as the
    // client holds the quote.
    kit::Object *instrumentQuoteFeedQuote(RVQuoteFeed &) override { return quote.get(); }
    void instrumentQuoteFeedUpdateFailedWithReason(RVQuoteFeed &, const QString &reason) override
    {
        reasons.append(reason);
    }
    kit::Ref<FakeQuote> quote = kit::make<FakeQuote>();
    QStringList reasons;
};

class Feed : public RVQuoteFeed
{
public:
    // Passes no bundle, and takes its options from the caller, by default none.
    explicit Feed(kit::Dictionary options = {}) : RVQuoteFeed(QStringLiteral("test.feed"), options, nullptr) { }
    void cancelAllRequests() override { ++cancels; }
    void updateAllQuotes() override { }
    void updateNow(const QStringList &symbols) override { updates.append(symbols); }
    int cancels = 0;
    // One entry for each call of updateNow, so the tests can tell a single shared update from
    // several small ones.
    QList<QStringList> updates;
};

} // namespace

KIT_CLASS(FakeQuote, kit::Object)
{
    // Each setter records the order in which the feed sets the fields.
#define FAKE_FIELD(name)                                                                                               \
    cls.property(                                                                                                      \
        #name, [](const FakeQuote &q) { return q.name; },                                                              \
        [](FakeQuote &q, const kit::Value &v) {                                                                        \
            q.name = v;                                                                                                \
            q.order.append(QStringLiteral(#name));                                                                     \
        })
    // The macro builds both the key and the recorded name from the same token, so the two cannot
    // drift apart. The order of these lines is not what the tests compare; they compare the order
    // of the calls.
    FAKE_FIELD(ask);
    FAKE_FIELD(bid);
    FAKE_FIELD(high);
    FAKE_FIELD(low);
    FAKE_FIELD(open);
    FAKE_FIELD(time);
    FAKE_FIELD(volume);
    FAKE_FIELD(close);
    FAKE_FIELD(price);
#undef FAKE_FIELD
}

namespace {

TEST(QuoteFeed, ClientBookkeeping)
{
    auto feed = kit::make<Feed>();
    auto a = kit::make<FakeClient>();
    auto b = kit::make<FakeClient>();
    // The blanks are trimmed, so this and the next two calls all count for "ABC". Registrations
    // are not merged: a, b and a again make three, in the order in which they came.
    feed->watchQuoteForSymbol(QStringLiteral("  ABC "), a.get());
    feed->watchQuoteForSymbol(QStringLiteral("ABC"), b.get());
    feed->watchQuoteForSymbol(QStringLiteral("ABC"), a.get());
    feed->watchQuoteForSymbol(QStringLiteral("XYZ"), a.get());
    EXPECT_EQ(feed->watchedSymbols(), (QStringList{QStringLiteral("ABC"), QStringLiteral("XYZ")}));
    ASSERT_EQ(feed->clientsForSymbol(QStringLiteral("ABC")).size(), 3u);
    EXPECT_EQ(feed->clientsForSymbol(QStringLiteral("ABC"))[1], b.get());

    // One call removes both registrations of a, which takes the list from three to one and leaves
    // b. The symbol is trimmed here too.
    feed->stopWatchingQuoteForSymbol(QStringLiteral("ABC "), a.get());
    ASSERT_EQ(feed->clientsForSymbol(QStringLiteral("ABC")).size(), 1u);
    // Stopping a symbol that was never watched has no effect.
    feed->stopWatchingQuoteForSymbol(QStringLiteral("NOPE"), a.get());

    // A symbol nobody watches any more is dropped, so it is not requested again.
    feed->stopWatchingQuoteForClient(a.get());
    // XYZ had only a as its client and disappears with it, while ABC stays because b still watches
    // it.
    EXPECT_EQ(feed->watchedSymbols(), QStringList{QStringLiteral("ABC")});
    feed->stopWatchingQuoteForClient(b.get());
    EXPECT_TRUE(feed->watchedSymbols().isEmpty());
    feed->unregisterAllClients();
}

TEST(QuoteFeed, SymbolsWatchedWithinATenthShareOneUpdate)
{
    auto feed = kit::make<Feed>();
    auto client = kit::make<FakeClient>();
    const QStringList symbols{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D"),
                              QStringLiteral("E")};
    // The event loop does not run between these calls, so all five symbols are collected before
    // the deferred update can fire.
    for (const QString &s : symbols)
        feed->watchQuoteForSymbol(s, client.get());
    EXPECT_TRUE(feed->immediateUpdateScheduled());
    // Waits for the event instead of a fixed time, so a slow machine only makes the test slower.
    ASSERT_TRUE(rvtest::waitUntil([&] { return !feed->updates.isEmpty(); }));
    ASSERT_EQ(feed->updates.size(), 1);
    EXPECT_EQ(feed->updates[0], symbols);
    // Once the update has run, the flag and the waiting symbols are both reset; otherwise the next
    // watch would find an update marked as scheduled and old symbols in the list.
    EXPECT_FALSE(feed->immediateUpdateScheduled());
    EXPECT_TRUE(feed->symbolsToBeUpdatedAsSoonAsPossible().isEmpty());

    // A stopped feed drops its deferred update.
    feed->stopFeed();
    feed->watchQuoteForSymbol(QStringLiteral("F"), client.get());
    // A fixed wait, past the tenth of a second the update is deferred: an update that must not come
    // has no event to wait for.
    rvtest::runEventLoop(400);
    EXPECT_EQ(feed->updates.size(), 1);
    EXPECT_TRUE(feed->symbolsToBeUpdatedAsSoonAsPossible().isEmpty());

    // Unregistering withdraws a scheduled update, and the next watch schedules its own.
    feed->startFeed();
    // G is still waiting when the clients are unregistered, so it must not turn up in the next
    // update.
    feed->watchQuoteForSymbol(QStringLiteral("G"), client.get());
    feed->unregisterAllClients();
    EXPECT_TRUE(feed->isStopped());
    // Unregistering has also stopped the feed, and a stopped feed schedules nothing, so it has to
    // be started again before H is watched.
    feed->startFeed();
    feed->watchQuoteForSymbol(QStringLiteral("H"), client.get());
    ASSERT_TRUE(rvtest::waitUntil([&] { return feed->updates.size() >= 2; }));
    ASSERT_EQ(feed->updates.size(), 2);
    // H alone shows that G was withdrawn and not merely delayed.
    EXPECT_EQ(feed->updates[1], QStringList{QStringLiteral("H")});
    feed->unregisterAllClients();
}

TEST(QuoteFeed, StartAndStopPostInOrder)
{
    auto feed = kit::make<Feed>();
    // Declared before the two observations, whose callbacks hold a reference to it: locals are
    // destroyed in reverse order, so it outlives both.
    QStringList seen;
    auto &center = kit::NotificationCenter::defaultCenter();
    kit::ScopedObservation started(center,
                                   center.addObserver(RVQuoteFeedStarted, feed.get(), [&](const kit::Notification &n) {
                                       // The state has already changed when observers are called,
                                       // so an observer may rely on isStarted().
                                       EXPECT_TRUE(static_cast<Feed *>(n.object())->isStarted());
                                       seen.append(n.name());
                                   }));
    kit::ScopedObservation stopped(center,
                                   center.addObserver(RVQuoteFeedStopped, feed.get(), [&](const kit::Notification &n) {
                                       // The requests are cancelled before the notification.
                                       EXPECT_EQ(static_cast<Feed *>(n.object())->cancels, 1);
                                       seen.append(n.name());
                                   }));
    // A new feed is neither started nor stopped. The two are not opposites, and code must not
    // infer one from the other.
    EXPECT_FALSE(feed->isStarted());
    EXPECT_FALSE(feed->isStopped());
    feed->startFeed();
    feed->stopFeed();
    EXPECT_TRUE(feed->isStopped());
    EXPECT_FALSE(feed->isStarted());
    EXPECT_EQ(seen, (QStringList{QStringLiteral("RVQuoteFeedStarted"), QStringLiteral("RVQuoteFeedStopped")}));
    // The text of these two names differs from the names of the constants, so observers that use
    // the text itself depend on exactly these strings.
    EXPECT_EQ(RVQuoteFeedWillUpdateNotification, QStringLiteral("RVInstrumentQuoteFeedWillUpdate"));
    EXPECT_EQ(RVQuoteFeedFailedNotification, QStringLiteral("RVInstrumentQuoteFeedFailed"));
}

// One record and the quote it should produce. A null price, close or change means that the key is
// left out of the record, not that it is sent as null.
struct RecordCase
{
    const char *name;
    kit::Value price, close, change;
    double hoursOld;
    kit::Value expectedPrice, expectedClose;
};

TEST(QuoteFeed, AppliesQuoteRecords)
{
    const kit::Date now = kit::Date::fromTimeIntervalSinceReferenceDate(800000000.0);
    // Fixes the present moment, so the age of each record is exact and does not depend on how long
    // the test runs.
    kit::Date::setClock([now] { return now; });
    // With a close of 1, a price of 1500 is over a thousand times as large and is replaced by the
    // close, while exactly 1000 is kept. A missing close is price minus change, 10 - 2 = 8. A
    // record 19 hours old gets its price, 10, as the close; at 17 hours the close of 9 stays.
    const RecordCase cases[] = {
        {"price far above close is in the wrong unit",
         kit::Decimal(1500),
         kit::Decimal(1),
         {},
         0,
         kit::Decimal(1),
         kit::Decimal(1)},
        {"a thousand times close is kept",
         kit::Decimal(1000),
         kit::Decimal(1),
         {},
         0,
         kit::Decimal(1000),
         kit::Decimal(1)},
        {"close from change", kit::Decimal(10), {}, kit::Decimal(2), 0, kit::Decimal(10), kit::Decimal(8)},
        {"no price: close is not computed from nothing", {}, {}, kit::Decimal(2), 0, {}, {}},
        {"zero close never replaces the price",
         kit::Decimal(5),
         kit::Decimal(0),
         {},
         0,
         kit::Decimal(5),
         kit::Decimal(0)},
        {"19 hours old: close is the price",
         kit::Decimal(10),
         kit::Decimal(9),
         {},
         19,
         kit::Decimal(10),
         kit::Decimal(10)},
        {"17 hours old keeps its close", kit::Decimal(10), kit::Decimal(9), {}, 17, kit::Decimal(10), kit::Decimal(9)},
    };
    for (const RecordCase &c : cases) {
        SCOPED_TRACE(c.name);
        auto feed = kit::make<Feed>();
        auto client = kit::make<FakeClient>();
        // Set beforehand so that the check below can see it being cleared; a quote that started
        // without an ask would pass either way.
        client->quote->ask = kit::Decimal(3);
        feed->watchQuoteForSymbol(QStringLiteral("ABC"), client.get());
        // The time lies hoursOld before the fixed present: 19 hours are 19 * 3600 = 68400 seconds.
        kit::Dictionary record{
            {QStringLiteral("symbol"), QStringLiteral("ABC")},
            {QStringLiteral("bid"), kit::Decimal(4)},
            {QStringLiteral("time"),
             kit::Date::fromTimeIntervalSinceReferenceDate(now.timeIntervalSinceReferenceDate() - c.hoursOld * 3600)}};
        if (!c.price.isNull())
            record.insert(QStringLiteral("price"), c.price);
        if (!c.close.isNull())
            record.insert(QStringLiteral("close"), c.close);
        if (!c.change.isNull())
            record.insert(QStringLiteral("change"), c.change);
        feed->updateClientsForSymbol(QStringLiteral("ABC"), record);
        EXPECT_EQ(client->quote->price, c.expectedPrice);
        EXPECT_EQ(client->quote->close, c.expectedClose);
        // A record without ask clears the ask; price is set last.
        EXPECT_TRUE(client->quote->ask.isNull());
        EXPECT_EQ(client->quote->bid, kit::Value(kit::Decimal(4)));
        // All nine fields are written each time, also those the record lacks, so no value from an
        // earlier record survives. With the price last, an observer of the price finds the other
        // fields already up to date.
        EXPECT_EQ(client->quote->order,
                  (QStringList{"ask", "bid", "high", "low", "open", "time", "volume", "close", "price"}));
        feed->unregisterAllClients();
    }
    // Takes the fixed clock away again, as it would otherwise apply to later tests. Only EXPECT
    // checks are used above, so a failed one cannot leave the test before this line.
    kit::Date::setClock({});
}

TEST(QuoteFeed, RecordWithoutTimeReportsFailureAndChangesNothing)
{
    auto feed = kit::make<Feed>();
    auto a = kit::make<FakeClient>();
    auto b = kit::make<FakeClient>();
    // Gives the quote an earlier price, to show that a record without a time leaves it alone.
    a->quote->price = kit::Decimal(7);
    feed->watchQuoteForSymbol(QStringLiteral("ABC"), a.get());
    feed->watchQuoteForSymbol(QStringLiteral("ABC"), b.get());
    feed->updateClientsForSymbol(QStringLiteral("ABC"), kit::Dictionary{{QStringLiteral("price"), kit::Decimal(9)}});
    const QStringList expected{QStringLiteral("No quote data available for symbol ABC at this time.")};
    // Each client of the symbol is told once, not just the first.
    EXPECT_EQ(a->reasons, expected);
    EXPECT_EQ(b->reasons, expected);
    EXPECT_EQ(a->quote->price, kit::Value(kit::Decimal(7)));
    // No setter ran at all, so the old price was not simply written back.
    EXPECT_TRUE(a->quote->order.isEmpty());
    feed->unregisterAllClients();
}

TEST(Activities, ManagerListsEachActivityOnceAndAnnouncesIndexes)
{
    RVActivityManager &manager = RVActivityManager::sharedInstance();
    ASSERT_EQ(&manager, &RVActivityManager::sharedInstance());
    QStringList log;
    // Catches the log lines in a local list; the handler is taken out at the end, before that list
    // goes away.
    RVLogSetHandler([&](const QString &line) { log.append(line); });
    std::vector<std::pair<kit::ChangeKind, std::size_t>> changes;
    auto observation = manager.observe(u"activities", kit::ObservingNew, [&](const kit::Change &change) {
        ASSERT_TRUE(change.indexes.has_value());
        changes.emplace_back(change.kind, change.indexes->first());
    });
    // The manager is shared and may already hold activities, so counts and positions are measured
    // from here.
    const std::size_t base = manager.activities().size();
    auto first = kit::make<RVActivity>(QStringLiteral("Updating Quotes from Sample"), QString());
    auto second = kit::make<RVActivity>(QStringLiteral("Backup"), QStringLiteral("Copying"));
    manager.addActivity(first.get());
    manager.addActivity(second.get());
    // Adding an activity twice logs a line and leaves the list alone, so no change is announced
    // either.
    manager.addActivity(first.get());
    EXPECT_EQ(manager.activities().size(), base + 2);
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].endsWith(
        QStringLiteral("Activity with title Updating Quotes from Sample already added to activity manager.")));

    auto stranger = kit::make<RVActivity>(QStringLiteral("Other"), QString());
    // Removing an activity that was never added is ignored and does not show up among the changes.
    manager.removeActivity(stranger.get());
    manager.removeActivity(first.get());
    manager.removeActivity(second.get());
    EXPECT_EQ(manager.activities().size(), base);
    using K = kit::ChangeKind;
    // The two activities go in at base and base + 1. Removing the first moves the second down to
    // base, so both removals report the same index.
    const std::vector<std::pair<K, std::size_t>> expected{
        {K::Insertion, base}, {K::Insertion, base + 1}, {K::Removal, base}, {K::Removal, base}};
    EXPECT_EQ(changes, expected);
    RVLogSetHandler({});
}

TEST(Activities, StatusAndTitleAreObservable)
{
    auto activity = kit::make<RVActivity>(QStringLiteral("T"), QStringLiteral("S"));
    EXPECT_FALSE(activity->isDone());
    int told = 0;
    auto observation = activity->observe(u"statusText", kit::ObservingNew, [&](const kit::Change &change) {
        ++told;
        EXPECT_EQ(change.newValue, kit::Value(QStringLiteral("Half way")));
    });
    activity->setStatusText(QStringLiteral("Half way"));
    // Counts the calls, because the check inside the callback would pass unnoticed if the callback
    // never ran.
    EXPECT_EQ(told, 1);
    EXPECT_EQ(activity->valueForKey(u"title"), kit::Value(QStringLiteral("T")));
}

} // namespace
