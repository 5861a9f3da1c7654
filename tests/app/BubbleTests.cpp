// The "Updating Quotes" bubble, sent to a stand-in notification service on a private bus, with the
// clock pinned: at most one bubble a minute, asynchronously, and nothing when no service runs.

#include "AppLauncher.h"

#include "app/RVAppDelegate.h"
#include "app/RVNotificationBubbles.h"
#include "quotedata/RVQuoteFeed.h"

#include "kit/Date.h"
#include "kit/NotificationCenter.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace {

// Q_CLASSINFO sets the D-Bus interface name under which QtDBus exports the slots; without it the
// name would be derived from the class, and calls to org.freedesktop.Notifications would not
// match.
class NotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Bubble
    {
        QString application, summary, body, category;
    };
    std::vector<Bubble> bubbles;

public Q_SLOTS:
    // QtDBus builds the method's signature from the parameter types, here susssasa{sv}i, so the
    // unnamed parameters have to stay even though nothing reads them.
    uint Notify(const QString &application, uint, const QString &, const QString &summary, const QString &body,
                const QStringList &, const QVariantMap &hints, int)
    {
        bubbles.push_back({application, summary, body, hints.value(QStringLiteral("category")).toString()});
        // The id is the count after adding, so the first bubble gets 1 and 0 is never returned.
        return uint(bubbles.size());
    }
};

// A private session bus for the test.
class PrivateBus
{
public:
    PrivateBus()
    {
        daemon_.setProgram(QStringLiteral("dbus-daemon"));
        // With --nofork the daemon stays the direct child that the destructor kills, and
        // --print-address=1 writes its address to standard output, where the constructor reads it.
        daemon_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                              QStringLiteral("--print-address=1"),
                              // Its socket in the suite's HOME, which goes at the end: the session's own place is the
                              // temporary folder, where a bus that is killed leaves its socket behind.
                              QStringLiteral("--address=unix:dir=") + QDir::homePath()});
        daemon_.start();
        // Each wait lasts at most five seconds. If either fails, address_ stays empty and isUp()
        // returns false.
        if (daemon_.waitForStarted(5000) && daemon_.waitForReadyRead(5000))
            address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        // Qt keeps connections by name for the whole process. Left open, these names would give
        // the next test its old connection to a dead bus, so a test that connects under another
        // name must close it itself.
        QDBusConnection::disconnectFromBus(QStringLiteral("rv-bubbles-service"));
        QDBusConnection::disconnectFromBus(QStringLiteral("rv-bubbles-client"));
        daemon_.kill();
        daemon_.waitForFinished(3000);
    }
    bool isUp() const { return !address_.isEmpty(); }
    QDBusConnection connect(const QString &name) const { return QDBusConnection::connectToBus(address_, name); }

private:
    QProcess daemon_;
    QString address_;
};

// Returns on success and on timeout alike without saying which, so the caller must check the
// condition again.
void waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        rvtest::InProcessApp::passes(1);
}

class Bubbles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Comes before the isUp() check, so that a machine without the daemon skips the test
        // instead of failing it.
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            GTEST_SKIP() << "dbus-daemon is not installed";
        ASSERT_TRUE(bus.isUp());
        // Every test starts from the same pinned instant, so a bubble time kept from the test
        // before could fall within this one's minute.
        RVAppDelegate::resetBubbleTime();
        // The clock reads this fixture's now, so TearDown has to remove it before the fixture is
        // destroyed.
        kit::Date::setClock([this] { return kit::Date::fromTimeIntervalSinceReferenceDate(now); });
        delegate = kit::make<RVAppDelegate>();
        // With no feeds registered, feed stays null and the first test expects an empty name in
        // the text.
        if (!RVQuoteFeed::quoteFeeds().empty())
            feed = RVQuoteFeed::quoteFeeds().front();
    }
    void TearDown() override
    {
        kit::Date::setClock({});
        // The shared object outlives the fixture, so it must not keep a connection to the private
        // bus.
        RVNotificationBubbles::shared().setConnection(QDBusConnection::sessionBus());
        delegate = nullptr;
    }
    void retrieveAt(double seconds)
    {
        // The offset counts from the fixed start, not from the previous call.
        now = 800000000.0 + seconds;
        kit::NotificationCenter::defaultCenter().post(RVQuoteFeedWillRetrieveQuotes, kit::Ref<kit::Object>(feed.get()));
    }

    PrivateBus bus;
    double now = 800000000.0;
    kit::Ref<RVAppDelegate> delegate;
    kit::Ref<RVQuoteFeed> feed;
};

} // namespace

// The bubble at 0 starts the minute: 30 is too early, and 61 is 61 seconds after the last one
// shown. If the suppressed retrieval at 30 restarted the minute, 61 would be only 31 seconds on
// and no second bubble would come.
TEST_F(Bubbles, RetrievalsThirtySecondsApartShowOneAndSixtyOneSecondsLaterAnother)
{
    NotificationService service;
    QDBusConnection serviceConnection = bus.connect(QStringLiteral("rv-bubbles-service"));
    // The object is registered before the name, so a caller that sees the name finds the object
    // already there.
    ASSERT_TRUE(serviceConnection.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                                 QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(serviceConnection.registerService(QStringLiteral("org.freedesktop.Notifications")));
    RVNotificationBubbles::shared().setConnection(bus.connect(QStringLiteral("rv-bubbles-client")));

    retrieveAt(0);
    retrieveAt(30);
    retrieveAt(61);
    waitFor([&] { return service.bubbles.size() >= 2; }, 5000);
    // The wait ends at two bubbles; these further passes give an unwanted third time to arrive
    // before the exact count.
    rvtest::InProcessApp::passes(10);
    ASSERT_EQ(service.bubbles.size(), 2u);
    const QString name = feed ? feed->name() : QString();
    for (const auto &bubble : service.bubbles) {
        EXPECT_EQ(bubble.application, QStringLiteral("Ruvello"));
        EXPECT_EQ(bubble.summary, QStringLiteral("Updating Quotes"));
        EXPECT_EQ(bubble.body, QStringLiteral("Getting latest quotes from %1.").arg(name));
        EXPECT_EQ(bubble.category, QStringLiteral("Updating Quotes"));
    }
}

TEST_F(Bubbles, NoServiceOnTheBusMeansNoBubbleAndNoWait)
{
    RVNotificationBubbles::shared().setConnection(bus.connect(QStringLiteral("rv-bubbles-client")));
    QElapsedTimer timer;
    timer.start();
    retrieveAt(0);
    // A hundred seconds on, the minute has passed, so the limit does not hold back this second
    // attempt.
    retrieveAt(100);
    EXPECT_LT(timer.elapsed(), 1000) << "a bubble never waits for an answer";
    rvtest::InProcessApp::passes(5);
}

TEST_F(Bubbles, NoBusAtAllIsNoBubble)
{
    RVNotificationBubbles::shared().setConnection(
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("rv-no-bus")));
    retrieveAt(0);
    rvtest::InProcessApp::passes(3);
    QDBusConnection::disconnectFromBus(QStringLiteral("rv-no-bus"));
}

#include "BubbleTests.moc"
