// The credentials sheet on a loopback feed that asks for a password, with the desktop's Secret
// Service played by gnome-keyring on a private session bus: the right password is stored only once
// the server accepted it (and only when the user asked for that), three refused answers stop the
// feed with an error, Cancel leaves it stopped, and no file of the application holds the password.

#include "QtWarnings.h"
#include "AppLauncher.h"
#include "EventLoopHelpers.h"
#include "LoopbackHttpServer.h"
#include "TestEnvironment.h"

#include "app/RVAppDelegate.h"
#include "app/RVMainWindowController.h"
#include "app/panels/RVCredentialsSheetController.h"
#include "app/panels/RVKeychainCredentialStore.h"

#include "model/RVQuote.h"
#include "model/RVQuoteClient.h"
#include "quotedata/RVURLQuoteFeed.h"

#include "gui/RVSheetController.h"

#include "kit/AuthenticationChallenge.h"
#include "kit/PropertyList.h"
#include "kit/UserDefaults.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/prctl.h>

using rvtest::LoopbackHttpServer;

namespace {

const QString kFeedIdentifier = QStringLiteral("test.credentials");
const QString kRealm = QStringLiteral("Quotes");

// The D-Bus round trips and the keyring take their time: a longer time-out than the suites' default.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 10000)
{
    return rvtest::waitUntil(condition, timeoutMs);
}

// The session bus the Secret Service answers on: one for the whole program, started by the first
// test that needs it and ended with the program. The keychain's Secret Service client keeps its
// connection to the session bus for the process's life and ends the process (SIGTERM) once that bus
// goes, so a bus of each test's own would end the program at the next test.
class SessionBus
{
public:
    static SessionBus &shared()
    {
        static SessionBus *bus = new SessionBus; // never destroyed: the bus lives as long as the process
        return *bus;
    }
    const QString &address() const { return address_; }
    const char *problem() const { return problem_; }

private:
    SessionBus()
    {
        bus_.setProgram(QStringLiteral("dbus-daemon"));
        bus_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                           // Its socket in the suite's HOME, which goes at the end: the session's own place is the
                           // temporary folder, where a bus that is killed leaves its socket behind.
                           QStringLiteral("--address=unix:dir=") + QDir::homePath()});
        // The bus ends when the program does, however it ends.
        bus_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        bus_.start();
        if (!bus_.waitForStarted(5000) || !bus_.waitForReadyRead(5000)) {
            problem_ = "dbus-daemon did not start";
            return;
        }
        address_ = QString::fromUtf8(bus_.readLine()).trimmed();
    }

    QProcess bus_;
    QString address_;
    const char *problem_ = nullptr;
};

// gnome-keyring answering as the Secret Service on that bus, in a folder of its own apart from the
// application's HOME: one for the whole program, as the bus. The keychain's Secret Service client
// keeps the session it opened with the service for the process's life, so a keyring of each test's
// own would leave every test after the first talking to one that is gone; each test removes its
// credential first instead.
class Keyring
{
public:
    static Keyring &shared()
    {
        static Keyring *keyring = new Keyring; // never destroyed: it lives as long as the process
        return *keyring;
    }
    const char *problem() const { return problem_; }

private:
    Keyring()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty()) {
            problem_ = "gnome-keyring-daemon is not installed (Debian package gnome-keyring)";
            return;
        }
        const SessionBus &bus = SessionBus::shared();
        if (bus.problem()) {
            problem_ = bus.problem();
            return;
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        environment.insert(QStringLiteral("HOME"), home_.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home_.path() + QStringLiteral("/data"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home_.path());
        keyring_.setProcessEnvironment(environment);
        keyring_.setProgram(QStringLiteral("gnome-keyring-daemon"));
        keyring_.setArguments(
            {QStringLiteral("--foreground"), QStringLiteral("--components=secrets"), QStringLiteral("--unlock")});
        // The keyring ends when the program does, however it ends.
        keyring_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        keyring_.start();
        if (!keyring_.waitForStarted(5000)) {
            problem_ = "gnome-keyring-daemon did not start";
            return;
        }
        keyring_.write("keyring-of-the-test\n");
        keyring_.closeWriteChannel();
        // A connection of its own: the process's session-bus connection may be older than the bus.
        QDBusConnection probe = QDBusConnection::connectToBus(bus.address(), QStringLiteral("rv-secrets-probe"));
        const auto ours = [&] {
            const QDBusReply<uint> pid = probe.interface()->servicePid(QStringLiteral("org.freedesktop.secrets"));
            return pid.isValid() && qint64(pid.value()) == keyring_.processId();
        };
        const bool answered = rvtest::waitUntil([&] { return probe.isConnected() && ours(); }, 10000);
        QDBusConnection::disconnectFromBus(QStringLiteral("rv-secrets-probe"));
        if (!answered)
            problem_ = "gnome-keyring-daemon did not take the Secret Service's name";
    }

    // Inside the suite's HOME, which its main removes at the end: the keyring is never destroyed, so
    // a folder of its own in the temporary folder would stay behind after every run.
    QTemporaryDir home_{QDir(QDir::homePath()).filePath(QStringLiteral("secret-service-XXXXXX"))};
    QProcess keyring_;
    const char *problem_ = nullptr;
};

// The shared keyring as the Secret Service of one test: while it lives, the bus is the process's
// session bus.
class SecretService
{
public:
    SecretService()
    {
        if ((problem_ = Keyring::shared().problem()))
            return;
        hadAddress_ = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
        previousAddress_ = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", SessionBus::shared().address().toUtf8());
    }
    ~SecretService()
    {
        if (problem_)
            return;
        if (hadAddress_)
            qputenv("DBUS_SESSION_BUS_ADDRESS", previousAddress_);
        else
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    const char *problem() const { return problem_; }

private:
    bool hadAddress_ = false;
    QByteArray previousAddress_;
    const char *problem_ = nullptr;
};

kit::Dictionary feedOptions(const QUrl &url)
{
    kit::Value options;
    EXPECT_TRUE(kit::readPropertyListFile(
        QStringLiteral(RV_SOURCE_DIR
                       "/resources/PlugIns/PublicMarketData.rvplugin/Resources/DataSources/StooqQuotes.rvquotefeed"),
        &options));
    kit::Dictionary d = options.toDictionary();
    d.insert(QStringLiteral("Identifier"), kFeedIdentifier);
    d.insert(QStringLiteral("URL"), url.toString() + QStringLiteral("?s=$symbols&f=sd2t2ohlcv&e=csv"));
    return d;
}

class Credentials : public ::testing::Test
{
protected:
    void SetUp() override
    {
        service_ = std::make_unique<SecretService>();
        if (service_->problem())
            GTEST_SKIP() << service_->problem();
        auto &defaults = kit::UserDefaults::standard();
        defaults.setBoolForKey(false, QStringLiteral("AutomaticBackups"));
        // Not the scripting service: the process's session-bus connection, made by whichever test
        // came first, may be one to no bus at all.
        defaults.setBoolForKey(false, QStringLiteral("ScriptingEnabled"));
        defaults.setObjectForKey(kit::Value(3600), kFeedIdentifier + QStringLiteral(".DelayBetweenUpdates"));
        server_.serve(QStringLiteral("/q/l/"),
                      LoopbackHttpServer::Response::ok(
                          "AAPL.US,2024-01-05,22:00:09,181.99,182.76,180.17,181.18,62379661\n", "text/csv"));
        server_.requireBasicAuth(QStringLiteral("/q/l/"), QStringLiteral("ann"), QStringLiteral("right-horse-7"),
                                 kRealm);
        ASSERT_EQ(app_.launch(), -1);
        RVCredentialsChallengeHandler::shared().reset();
        space_.host = QStringLiteral("127.0.0.1");
        space_.port = server_.url(QStringLiteral("/")).port();
        space_.protocol = QStringLiteral("http");
        space_.realm = kRealm;
        space_.authenticationMethod = QStringLiteral("Basic");
    }
    void TearDown() override
    {
        if (feed_)
            feed_->unregisterAllClients();
        feed_ = nullptr;
        app_.quit();
        kit::CredentialStorage::shared().removeAllSessionCredentials();
        kit::UserDefaults::standard().removeObjectForKey(QStringLiteral("ScriptingEnabled"));
    }
    void startFeed()
    {
        feed_ = kit::make<RVURLQuoteFeed>(kFeedIdentifier, feedOptions(server_.url(QStringLiteral("/q/l/"))), nullptr);
        object_ = app_.delegate()->managedObjectContext()->insertNewObject(u"Stock");
        client_ = dynamic_cast<RVQuoteClient *>(object_.get());
        client_->setSymbol(QStringLiteral("AAPL.US"));
        client_->setQuoteFeed(feed_.get());
    }
    RVCredentialsSheetController *sheet(int timeoutMs = 10000)
    {
        RVCredentialsSheetController *found = nullptr;
        waitUntil(
            [&] {
                for (QWidget *widget : QApplication::topLevelWidgets())
                    if (auto *window = qobject_cast<RVSheetWindow *>(widget); window && window->isVisible())
                        if (auto *controller = dynamic_cast<RVCredentialsSheetController *>(window->controller()))
                            found = controller;
                return found != nullptr;
            },
            timeoutMs);
        return found;
    }
    void answer(RVCredentialsSheetController *controller, const QString &user, const QString &password, bool ok = true)
    {
        RVSheetWindow *window = controller->window();
        QTest::keyClicks(window->findChild<QLineEdit *>(QStringLiteral("username")), user);
        QTest::keyClicks(window->findChild<QLineEdit *>(QStringLiteral("password")), password);
        QTest::mouseClick(
            window->findChild<QPushButton *>(ok ? QStringLiteral("okButton") : QStringLiteral("cancelButton")),
            Qt::LeftButton);
        rvtest::InProcessApp::passes(2);
    }
    std::optional<kit::UrlCredential> inSecretService() const { return RVKeychainCredentialStore().load(space_); }
    bool priced() const { return client_->currentQuote() && client_->currentQuote()->price().has_value(); }
    QStringList filesHolding(const QByteArray &secret) const
    {
        QStringList found;
        QDirIterator it(QDir::homePath(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(secret))
                found << file.fileName();
        }
        return found;
    }

    std::unique_ptr<SecretService> service_;
    LoopbackHttpServer server_;
    rvtest::InProcessApp app_;
    kit::Ref<RVURLQuoteFeed> feed_;
    kit::Ref<kit::ManagedObject> object_;
    RVQuoteClient *client_ = nullptr;
    kit::ProtectionSpace space_;
};

TEST_F(Credentials, TheRightPasswordIsStoredPermanentlyOnlyAfterTheServerAcceptedItAndOnlyWhenAskedTo)
{
    // Expected: Qt's network layer, when a refused connection is also aborted.
    const rvtest::ExpectedQtWarning expected(
        QStringLiteral("QNetworkReplyImplPrivate::error: Internal problem, this method must only be called once\\."));
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "keep in the Secret Service" : "this session only");
        kit::UserDefaults::standard().setBoolForKey(keep, QStringLiteral("SaveCredentialsInKeyChain"));
        kit::CredentialStorage::shared().removeCredential(space_);
        waitUntil([&] { return !inSecretService(); }, 3000);
        startFeed();
        RVCredentialsSheetController *controller = sheet();
        ASSERT_NE(controller, nullptr) << server_.requestCount(QStringLiteral("/q/l/")) << " requests, feed started "
                                       << feed_->isStarted();
        EXPECT_EQ(
            controller->window()->findChild<QLabel *>(QStringLiteral("prompt"))->text(),
            QStringLiteral("Please provide username and password for the host 127.0.0.1 in realm %1.").arg(kRealm));
        EXPECT_FALSE(inSecretService()) << "nothing is stored before the server answered";
        answer(controller, QStringLiteral("ann"), QStringLiteral("right-horse-7"));
        ASSERT_TRUE(waitUntil([&] { return priced(); }))
            << "the feed restarts with the credential: " << server_.requestCount(QStringLiteral("/q/l/"))
            << " requests, started " << feed_->isStarted() << ", error " << client_->error().toStdString() << ", auth "
            << server_.requests().back().header("Authorization").toStdString();
        if (keep) {
            ASSERT_TRUE(waitUntil([&] { return inSecretService().has_value(); }, 5000));
            EXPECT_EQ(inSecretService()->user, QStringLiteral("ann"));
            EXPECT_EQ(inSecretService()->password, QStringLiteral("right-horse-7"));
        } else {
            // A fixed wait: a credential that must not be stored has no event to wait for.
            QTest::qWait(300);
            EXPECT_FALSE(inSecretService());
        }
        EXPECT_TRUE(filesHolding("right-horse-7").isEmpty()) << filesHolding("right-horse-7").join(u' ').toStdString();
        feed_->unregisterAllClients();
        feed_->stopFeed();
        kit::CredentialStorage::shared().removeAllSessionCredentials();
    }
}

TEST_F(Credentials, ThreeRefusedAnswersStopTheFeedWithAnErrorAndStoreNothing)
{
    kit::UserDefaults::standard().setBoolForKey(true, QStringLiteral("SaveCredentialsInKeyChain"));
    startFeed();
    for (int attempt = 1; attempt <= RVCredentialsChallengeHandler::kMaximumRefusals; ++attempt) {
        SCOPED_TRACE(attempt);
        RVCredentialsSheetController *controller = sheet();
        ASSERT_NE(controller, nullptr);
        answer(controller, QStringLiteral("ann"), QStringLiteral("wrong-%1").arg(attempt));
    }
    ASSERT_TRUE(waitUntil([&] {
        for (const auto &alert : app_.alerts())
            if (alert.message == QStringLiteral("The quotes could not be updated."))
                return true;
        return false;
    }));
    EXPECT_EQ(sheet(500), nullptr) << "nobody is asked a fourth time";
    EXPECT_FALSE(feed_->isStarted());
    EXPECT_FALSE(priced());
    EXPECT_FALSE(inSecretService());
    EXPECT_FALSE(kit::CredentialStorage::shared().credential(space_)) << "the refused credential is not tried again";
}

TEST_F(Credentials, CancelLeavesTheFeedStoppedWithoutACredential)
{
    startFeed();
    RVCredentialsSheetController *controller = sheet();
    ASSERT_NE(controller, nullptr);
    const int requests = server_.requestCount(QStringLiteral("/q/l/"));
    answer(controller, QStringLiteral("ann"), QStringLiteral("right-horse-7"), false);
    // A fixed wait: a start that must not come has no event to wait for.
    QTest::qWait(300);
    rvtest::InProcessApp::passes(3);
    EXPECT_FALSE(feed_->isStarted());
    EXPECT_FALSE(priced());
    EXPECT_FALSE(kit::CredentialStorage::shared().credential(space_));
    EXPECT_EQ(server_.requestCount(QStringLiteral("/q/l/")), requests) << "nothing is asked of the server again";
    RVCredentialsSheetController *again = sheet(300);
    EXPECT_EQ(again, nullptr) << (again == controller ? "the same sheet" : "another sheet");
}

TEST(CredentialsSheet, ThePromptNamesTheHostOrTheProxyAndTheRealm)
{
    const struct
    {
        bool proxy;
        const char *expected;
    } cases[] = {
        {false, "Please provide username and password for the host quotes.example in realm Members."},
        {true, "Please provide username and password for the proxy quotes.example in realm Members."},
    };
    for (const auto &c : cases) {
        kit::ProtectionSpace space;
        space.host = QStringLiteral("quotes.example");
        space.realm = QStringLiteral("Members");
        space.isProxy = c.proxy;
        auto challenge = kit::make<kit::AuthenticationChallenge>(space, 0, std::nullopt, kit::UrlResponse(), QUrl());
        RVCredentialsSheetController controller(challenge.get(), {});
        EXPECT_EQ(controller.prompt(), QString::fromUtf8(c.expected));
    }
}

TEST(KeychainSecret, KeepsUserAndPasswordApartAndRefusesASecretWithoutSeparator)
{
    const struct
    {
        const char *user;
        const char *password;
    } cases[] = {{"ann", "pw"}, {"", ""}, {"ünïcode", "pa:ss word"}, {"a", ""}};
    for (const auto &c : cases) {
        kit::UrlCredential credential{QString::fromUtf8(c.user), QString::fromUtf8(c.password)};
        const auto back =
            RVKeychainCredentialStore::credentialForSecret(RVKeychainCredentialStore::secretForCredential(credential));
        ASSERT_TRUE(back.has_value()) << c.user;
        EXPECT_EQ(back->user, credential.user);
        EXPECT_EQ(back->password, credential.password);
    }
    EXPECT_FALSE(RVKeychainCredentialStore::credentialForSecret(QByteArray("no separator")));
}

} // namespace
