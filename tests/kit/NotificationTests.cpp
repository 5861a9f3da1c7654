/*
 * Exercises notification delivery, first directly through a center and then through a queue that
 * holds notifications back. Observers are matched by name and sender, and the tests record calls
 * in a log or in counters to check who was called and in what order. Queued notifications reach
 * the center only when the event loop runs, except those posted with the Now style, so the queue
 * tests have to run the loop before they check deferred deliveries.
 */
#include "kit/NotificationCenter.h"
#include "kit/NotificationQueue.h"

#include "EventLoopHelpers.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using kit::Notification;
using kit::NotificationCenter;
using kit::NotificationQueue;

namespace {

// Adds nothing to kit::Object; the tests only need senders that can be told apart by identity.
struct Sender : kit::Object
{ };

struct Seen
{
    QString name;
    kit::Object *object;
    kit::Value info;
};

} // namespace

TEST(NotificationCenter, DeliversByNameAndSenderWithTheUserInfo)
{
    NotificationCenter center;
    auto feed = kit::make<Sender>();
    auto other = kit::make<Sender>();
    std::vector<std::string> log;
    // A null sender matches notifications from any sender, or from none.
    center.addObserver(QStringLiteral("DidUpdate"), nullptr,
                       [&](const Notification &) { log.push_back("name, any sender"); });
    center.addObserver(QStringLiteral("DidUpdate"), feed.get(),
                       [&](const Notification &) { log.push_back("name, feed"); });
    // An empty name matches every name, so this observer is limited by its sender alone.
    center.addObserver(QString(), feed.get(),
                       [&](const Notification &n) { log.push_back("any name, feed: " + n.name().toStdString()); });
    center.addObserver(QString(), nullptr, [&](const Notification &) { log.push_back("everything"); });
    kit::Value seenCount;
    // Leaves the log alone, so it does not show up in the expected order below.
    center.addObserver(QStringLiteral("DidUpdate"), nullptr, [&](const Notification &n) {
        seenCount = n.userInfoValue(QStringLiteral("Count"));
        EXPECT_EQ(n.objectAs<Sender>(), n.object());
    });

    center.post(QStringLiteral("DidUpdate"), feed, kit::Dictionary{{QStringLiteral("Count"), 3}});
    // Observers are called in the order in which they were added.
    EXPECT_EQ(log,
              (std::vector<std::string>{"name, any sender", "name, feed", "any name, feed: DidUpdate", "everything"}));
    EXPECT_EQ(seenCount, kit::Value(3));

    log.clear();
    // The two observers bound to feed stay silent for another sender. WillUpdate has no sender and
    // a different name, so only the catch-all observer hears it, which makes three entries in
    // total.
    center.post(QStringLiteral("DidUpdate"), other);
    center.post(QStringLiteral("WillUpdate"));
    EXPECT_EQ(log, (std::vector<std::string>{"name, any sender", "everything", "everything"}));
}

TEST(NotificationCenter, RemovingObserversAlsoDuringADelivery)
{
    NotificationCenter center;
    auto feed = kit::make<Sender>();
    // Only the addresses of these two serve, as observer identities. Their values are never read.
    int observerA = 0, observerB = 0;
    int a = 0, b = 0, c = 0;
    center.addObserver(&observerA, QStringLiteral("N"), nullptr, [&](const Notification &) {
        ++a;
        center.removeObserver(&observerB); // b was found for this delivery but must not be called
    });
    center.addObserver(&observerB, QStringLiteral("N"), nullptr, [&](const Notification &) { ++b; });
    const auto id = center.addObserver(QStringLiteral("N"), nullptr, [&](const Notification &) { ++c; });
    center.addObserver(&observerA, QStringLiteral("M"), feed.get(), [&](const Notification &) { ++a; });
    center.post(QStringLiteral("N"));
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
    // Removing b during the delivery does not stop it from reaching the observer added after b.
    EXPECT_EQ(c, 1);

    center.removeObservation(id);
    // Removes only A's observation of N with no sender. The one for M stays, which the later post
    // checks.
    center.removeObserver(&observerA, QStringLiteral("N"), nullptr);
    center.post(QStringLiteral("N"));
    // The sum is still 1 + 0 + 1 from the first post, so the second one reached nobody.
    EXPECT_EQ(a + b + c, 2);
    center.post(QStringLiteral("M"), feed); // A's other observation is still there
    EXPECT_EQ(a, 2);
    center.removeObserver(&observerA);
    EXPECT_EQ(center.observationCount(), 0);

    {
        // The observation lasts as long as this block. The post inside raises c to 2 and the one
        // after it leaves c unchanged.
        kit::ScopedObservation scoped(
            center, center.addObserver(QStringLiteral("N"), nullptr, [&](const Notification &) { ++c; }));
        center.post(QStringLiteral("N"));
    }
    center.post(QStringLiteral("N"));
    EXPECT_EQ(c, 2);
}

TEST(NotificationCenter, ObserversComeAndGoWhileOtherThreadsPost)
{
    NotificationCenter center;
    std::atomic<int> delivered{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> posters;
    for (int t = 0; t < 3; ++t) {
        posters.emplace_back([&] {
            while (!stop)
                center.post(QStringLiteral("Tick"));
        });
    }
    // Observers are added and removed while the three threads post without pause. How many
    // deliveries land in between is a matter of timing, so no count is checked for this phase.
    for (int i = 0; i < 300; ++i) {
        const auto id = center.addObserver(QStringLiteral("Tick"), nullptr, [&](const Notification &) { ++delivered; });
        center.removeObservation(id);
    }
    const auto id = center.addObserver(QStringLiteral("Tick"), nullptr, [&](const Notification &) { ++delivered; });
    // Ends only once the lasting observer has been reached often enough; if its observation got
    // lost, the test would hang here instead of failing.
    while (delivered < 1000)
        std::this_thread::yield();
    // The posters loop until they see this flag, so it has to be set before the joins. They also
    // use center by reference and must have ended before it goes out of scope.
    stop = true;
    for (auto &thread : posters)
        thread.join();
    center.removeObservation(id);
    EXPECT_EQ(center.observationCount(), 0);
}

TEST(NotificationQueue, PostsLaterAndCoalescesByNameAndSender)
{
    NotificationCenter center;
    NotificationQueue queue(center);
    auto feedA = kit::make<Sender>();
    auto feedB = kit::make<Sender>();
    std::vector<std::string> log;
    // Writes each delivery as name, sender and number, for example "Refresh/A:2", so that the log
    // shows which of several similar notifications survived.
    center.addObserver(QString(), nullptr, [&](const Notification &n) {
        log.push_back(n.name().toStdString() +
                      (n.object() == feedA.get() ? "/A"
                           : n.object()          ? "/B"
                                                 : "") +
                      ":" + n.userInfoValue(QStringLiteral("i")).toString().toStdString());
    });
    auto note = [](const char *name, kit::Ref<kit::Object> object, int i) {
        return Notification(QString::fromLatin1(name), std::move(object), kit::Dictionary{{QStringLiteral("i"), i}});
    };
    using Style = NotificationQueue::PostingStyle;
    queue.enqueue(note("Refresh", feedA, 1), Style::ASAP);
    queue.enqueue(note("Refresh", feedA, 2), Style::ASAP); // replaces 1
    queue.enqueue(note("Refresh", feedB, 3), Style::ASAP); // another sender: kept
    queue.enqueue(note("Save", nullptr, 4), Style::WhenIdle);
    // Without coalescing, 5 leaves the queued 4 in place although name and sender agree.
    queue.enqueue(note("Save", nullptr, 5), Style::WhenIdle, NotificationQueue::NoCoalescing);
    queue.enqueue(note("Other", feedB, 6), Style::ASAP, NotificationQueue::CoalescingOnSender); // removes B's Refresh
    EXPECT_TRUE(log.empty());
    // Numbers 2, 4, 5 and 6 are left: 2 replaced 1, and 6 took 3 away. Nothing has been delivered,
    // because the event loop has not run yet.
    EXPECT_EQ(queue.count(), 4);
    ASSERT_TRUE(rvtest::waitUntil([&] { return log.size() == 4; }));
    // The ASAP notifications go out before the idle ones, each group in the order of queueing.
    EXPECT_EQ(log, (std::vector<std::string>{"Refresh/A:2", "Other/B:6", "Save:4", "Save:5"}));

    log.clear();
    queue.enqueue(note("Refresh", feedA, 7), Style::ASAP);
    queue.enqueue(note("Refresh", feedA, 8), Style::Now); // posts now and takes the queued one away
    EXPECT_EQ(log, (std::vector<std::string>{"Refresh/A:8"}));
    // Gives a leftover 7 the chance to be delivered; the log staying at one entry shows that it
    // was really taken out of the queue.
    rvtest::runUntilIdle();
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(queue.count(), 0);
}

TEST(NotificationQueue, EachThreadHasItsOwnDefaultQueue)
{
    NotificationQueue *mainQueue = &NotificationQueue::defaultQueue();
    EXPECT_EQ(mainQueue, &NotificationQueue::defaultQueue());
    NotificationQueue *other = nullptr;
    // The join comes before other is read. The pointer is only compared afterwards, never
    // followed, as its queue belongs to a thread that has ended.
    std::thread([&] { other = &NotificationQueue::defaultQueue(); }).join();
    EXPECT_NE(other, mainQueue);
}
