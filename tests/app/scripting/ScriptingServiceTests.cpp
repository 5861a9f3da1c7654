/*
 * Tests a scripting service from the caller's side: the fixture starts a dbus-daemon in a
 * temporary folder, opens a document there and builds the service on a connection to that bus, and
 * tests run gdbus as a child process and read its exit code and output. The service answers on the
 * test's own thread, so waiting for such a child has to pump Qt's event loop. The fixture leaves
 * the service unregistered; a test registers it before sending calls. The last tests compare the
 * help page with the service's meta-object and run its example commands in a shell.
 */
#include "app/scripting/RVScriptingService.h"

#include "model/RVDocument.h"
#include "model/RVDocumentServices.h"
#include "app/scripting/RVScriptingInterface.h"

#include "EventLoopHelpers.h"
#include "FullDisk.h"
#include "ScopedDocumentServices.h"

#include "kit/UserDefaults.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDevice>
#include <QMetaMethod>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTextDocumentFragment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>

// Readable failures.
inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

#include <unistd.h>

namespace {

// A private bus of its own (any user may connect to it, so that a call from another user reaches the
// service and is refused there), the service on it over a document, and gdbus as the caller.
class ScriptingBusTest : public ::testing::Test
{
protected:
    // Builds each piece on the one before: daemon, address, connection, document, service. An
    // ASSERT that fails, or the skip, returns at once and leaves the later members null.
    // googletest still calls TearDown then, which is why that method looks at the bus and the
    // daemon's state before it uses them.
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("gdbus")).isEmpty())
            GTEST_SKIP() << "dbus-daemon and gdbus are needed";
        ASSERT_TRUE(folder.isValid());
        // QTemporaryDir gives its folder to the owner alone. Other users need read and execute
        // here as well, or a call made as another user could not get to the socket inside the
        // folder.
        QFile::setPermissions(folder.path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                  QFileDevice::ReadOther | QFileDevice::ExeOther);
        const QString config = folder.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The path put in for %1 places the socket in the temporary folder, so two runs do not
        // meet on one bus. EXTERNAL identifies a client by the user ID its socket carries.
        file.write(
            QStringLiteral(
                "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig><type>session</type><listen>unix:path=%1/bus</listen><auth>EXTERNAL</auth>\n"
                "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                "<allow send_destination=\"*\"/><allow receive_type=\"method_call\"/><allow receive_type=\"method_return\"/>"
                "<allow receive_type=\"error\"/><allow receive_type=\"signal\"/></policy></busconfig>\n")
                .arg(folder.path())
                .toUtf8());
        file.close();
        // Without --nofork the daemon could detach from this process, and state() and terminate()
        // would no longer act on it. --print-address=1 writes the address to standard output,
        // where it is read below.
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                      QStringLiteral("--print-address=1")});
        ASSERT_TRUE(daemon.waitForStarted(5000));
        // Blocking reads: they do not depend on the event loop's state.
        for (int i = 0; i < 100 && !daemon.canReadLine() && daemon.state() == QProcess::Running; ++i)
            daemon.waitForReadyRead(100);
        ASSERT_TRUE(daemon.canReadLine()) << "the bus did not start: " << daemon.readAllStandardError().toStdString()
                                          << " " << daemon.errorString().toStdString();
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        // Qt files the connection under this name, and TearDown has to disconnect with the same
        // one. A fixed name works because each test closes its connection before the next opens
        // one.
        bus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, QStringLiteral("rv-scripting-test")));
        ASSERT_TRUE(bus->isConnected()) << bus->lastError().message().toStdString();

        document = kit::make<RVDocument>();
        RVError error;
        ASSERT_TRUE(document->openAtPath(folder.filePath(QStringLiteral("Ruvello.rvdb")), &error));
        // The lambda holds a reference of its own, so the pointer it hands out stays good after a
        // test puts another document in the member.
        kit::Ref<RVDocument> shown = document;
        service = std::make_unique<RVScriptingService>([shown] { return shown.get(); }, *bus);
    }
    // Takes things down in the reverse order: the service before the connection it answers on, and
    // the daemon last, when nothing here is using it any more.
    void TearDown() override
    {
        service.reset();
        if (bus) {
            bus.reset();
            QDBusConnection::disconnectFromBus(QStringLiteral("rv-scripting-test"));
        }
        document.reset();
        if (daemon.state() != QProcess::NotRunning) {
            daemon.terminate();
            daemon.waitForFinished(5000);
        }
        rvtest::runUntilIdle();
    }

    struct Result
    {
        int exitCode = -1;
        QString out, err;
    };
    // Runs gdbus (through runuser as `user` when given) while the event loop serves the calls.
    Result gdbus(const QStringList &arguments, const QString &user = QString())
    {
        QProcess process;
        QStringList all = {QStringLiteral("--address"), address};
        QString program = QStringLiteral("gdbus");
        QStringList command = arguments;
        // gdbus wants its subcommand first, so the address goes in behind it: call --dest …
        // becomes call --address … --dest …. The list therefore must not be empty.
        command.insert(1, all[0]);
        command.insert(2, all[1]);
        // The command becomes runuser -u nobody -- gdbus call …; the double dash ends runuser's
        // own options, so those that follow go to gdbus.
        if (!user.isEmpty()) {
            command.prepend(program);
            command = QStringList{QStringLiteral("-u"), user, QStringLiteral("--")} + command;
            program = QStringLiteral("runuser");
        }
        process.start(program, command);
        EXPECT_TRUE(process.waitForStarted(5000));
        // The service answers on this thread: serve events while gdbus waits for its reply.
        QElapsedTimer clock;
        clock.start();
        // A plain waitForFinished would block the very thread that has to answer, and both sides
        // would wait. Each pass serves events for up to 10 ms and then gives the child up to 10 ms
        // to end, for 20 seconds at most.
        while (process.state() != QProcess::NotRunning && clock.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            process.waitForFinished(10);
        }
        EXPECT_EQ(process.state(), QProcess::NotRunning) << "gdbus did not end";
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }
    // Gives the fixed head of a call; tests append the method's arguments with <<. gdbus reads
    // these as GVariant text, where {'name': <'Acme'>} is a dictionary whose value is a string
    // wrapped in a variant.
    QStringList call(const QString &method)
    {
        return {QStringLiteral("call"),
                QStringLiteral("--dest"),
                RVScriptingService::serviceName(),
                QStringLiteral("--object-path"),
                RVScriptingService::objectPath(),
                QStringLiteral("--method"),
                QStringLiteral("app.ruvello.Ruvello.Scripting.") + method};
    }

    QTemporaryDir folder;
    QProcess daemon;
    QString address;
    std::unique_ptr<QDBusConnection> bus;
    kit::Ref<RVDocument> document;
    std::unique_ptr<RVScriptingService> service;
};

// A Make whose save finds a full disk answers the save failure's own error name, which says the object
// is kept and names it; it is saved with the next change, once, and nothing is made twice.
TEST_F(ScriptingBusTest, AMakeOnAFullDiskAnswersSaveFailedAndKeepsTheObject)
{
    FullDisk disk;
    service.reset();
    document = kit::make<RVDocument>();
    const QString path = folder.filePath(QStringLiteral("Full.rvdb"));
    ASSERT_TRUE(document->openAtPath(path, nullptr));
    kit::Ref<RVDocument> shown = document;
    service = std::make_unique<RVScriptingService>([shown] { return shown.get(); }, *bus);
    RVError refusal;
    ASSERT_TRUE(service->registerOnBus(&refusal)) << refusal.localizedDescription().toStdString();
    // Nobody is told of the failed save (the defaults do nothing): no alert waits in the run loop.
    const rvtest::ScopedDocumentServices quiet(std::make_shared<RVDocumentServices>());

    // Raised only round the first Make: opening the document and registering are already done, and
    // the second Make needs a disk that takes its save.
    FullDisk::full = true;
    const Result made =
        gdbus(call(QStringLiteral("Make")) << QStringLiteral("Stock") << QStringLiteral("{'name': <'Acme'>}"));
    FullDisk::full = false;
    EXPECT_NE(made.exitCode, 0);
    EXPECT_TRUE(made.err.contains(QLatin1String("app.ruvello.Ruvello.Error.SaveFailed"))) << made.err.toStdString();
    EXPECT_TRUE(made.err.contains(QLatin1String("is made and kept in Ruvello"))) << made.err.toStdString();
    const Result second =
        gdbus(call(QStringLiteral("Make")) << QStringLiteral("Stock") << QStringLiteral("{'name': <'Beta'>}"));
    EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
    // Nothing in memory may help the count, so the service and the context are closed and the file
    // is read by a new document. Two instruments are Acme and Beta; one would mean that Acme was
    // lost, three that it was saved twice.
    service.reset();
    document->managedObjectContext()->close();
    auto reopened = kit::make<RVDocument>();
    ASSERT_TRUE(reopened->openAtPath(path, nullptr));
    EXPECT_EQ(reopened->instruments().size(), 2u);
}

// The steps hang together: IDs cut from earlier replies go into later calls, and the last check
// finds an empty list only if both stocks have been deleted by then.
TEST_F(ScriptingBusTest, CallsFromTheUserMakeReadAndAnswerTypedErrors)
{
    RVError refusal;
    ASSERT_TRUE(service->registerOnBus(&refusal)) << refusal.localizedDescription().toStdString();

    const Result introspection =
        gdbus({QStringLiteral("introspect"), QStringLiteral("--dest"), RVScriptingService::serviceName(),
               QStringLiteral("--object-path"), RVScriptingService::objectPath()});
    EXPECT_TRUE(introspection.out.contains(QLatin1String("interface app.ruvello.Ruvello.Scripting")))
        << introspection.out.toStdString() << introspection.err.toStdString();
    EXPECT_TRUE(introspection.out.contains(QLatin1String("Make(")));

    const Result made =
        gdbus(call(QStringLiteral("Make"))
              << QStringLiteral("Stock") << QStringLiteral("{'name': <'Acme & Co'>, 'symbol': <'ACME'>}"));
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    ASSERT_TRUE(made.out.startsWith(QLatin1String("('x-coredata://"))) << made.out.toStdString();
    const QString id = made.out.section(QLatin1Char('\''), 1, 1);

    const Result name = gdbus(call(QStringLiteral("Get")) << id << QStringLiteral("name"));
    EXPECT_EQ(name.out.trimmed(), QStringLiteral("(<'Acme & Co'>,)")) << name.err.toStdString();
    const Result listed = gdbus(call(QStringLiteral("Objects")) << QString() << QStringLiteral("instruments"));
    EXPECT_TRUE(listed.out.contains(id)) << listed.out.toStdString();

    const Result second =
        gdbus(call(QStringLiteral("Make")) << QStringLiteral("Stock") << QStringLiteral("{'name': <'Beta'>}"));
    const QString secondID = second.out.section(QLatin1Char('\''), 1, 1);
    // The IDs are asked for in the reverse of the order they were made, so the expected list shows
    // that values come back in the caller's order.
    const Result each = gdbus(call(QStringLiteral("GetEach"))
                              << QStringLiteral("['%1', '%2']").arg(secondID, id) << QStringLiteral("name"));
    EXPECT_EQ(each.out.trimmed(), QStringLiteral("([<'Beta'>, <'Acme & Co'>],)")) << each.err.toStdString();
    // One unknown ID fails the whole GetEach. Delete, further down, goes another way: it deletes
    // what it knows and reports the stranger in its normal reply.
    const Result eachWithStranger =
        gdbus(call(QStringLiteral("GetEach"))
              << QStringLiteral("['%1', 'x-coredata://other/Stock/p1']").arg(id) << QStringLiteral("name"));
    EXPECT_NE(eachWithStranger.exitCode, 0);
    EXPECT_TRUE(eachWithStranger.err.contains(QLatin1String("No object with the ID")))
        << eachWithStranger.err.toStdString();
    ASSERT_EQ(gdbus(call(QStringLiteral("Delete")) << QStringLiteral("['%1']").arg(secondID)).exitCode, 0);

    // An empty dictionary has no entry to tell its type by, so GVariant text needs the @a{sv} in
    // front.
    const Result abstract =
        gdbus(call(QStringLiteral("Make")) << QStringLiteral("Instrument") << QStringLiteral("@a{sv} {}"));
    EXPECT_NE(abstract.exitCode, 0);
    EXPECT_TRUE(abstract.err.contains(QLatin1String("app.ruvello.Ruvello.Error.WrongArguments")))
        << abstract.err.toStdString();
    EXPECT_TRUE(abstract.err.contains(QLatin1String("Cannot create an instance of the abstract class 'Instrument'")));

    // 42 goes over as an integer in a variant, which the bus accepts, so it is the service that
    // has to refuse it. The Get after it checks that the old name still stands.
    const Result wrongType =
        gdbus(call(QStringLiteral("Set")) << id << QStringLiteral("name") << QStringLiteral("<42>"));
    EXPECT_TRUE(wrongType.err.contains(QLatin1String("WrongArguments"))) << wrongType.err.toStdString();
    EXPECT_EQ(gdbus(call(QStringLiteral("Get")) << id << QStringLiteral("name")).out.trimmed(),
              QStringLiteral("(<'Acme & Co'>,)"));

    const Result deleted =
        gdbus(call(QStringLiteral("Delete")) << QStringLiteral("['%1', 'x-coredata://other/Stock/p1']").arg(id));
    EXPECT_TRUE(deleted.out.contains(QLatin1String("No object with the ID"))) << deleted.out.toStdString();
    EXPECT_EQ(gdbus(call(QStringLiteral("Objects")) << QString() << QStringLiteral("instruments")).out.trimmed(),
              QStringLiteral("(@as [],)"));
}

// The first rounds need no second account: setUidLookup makes the service see a user ID one higher
// than the test's own, 1001 for 1000, while gdbus still runs as the same user. An instrument in
// the document would show that a refused Make had done its work.
TEST_F(ScriptingBusTest, AnotherUserIsRefusedBeforeAnythingIsDone)
{
    ASSERT_TRUE(service->registerOnBus());
    const QStringList make = call(QStringLiteral("Make"))
        << QStringLiteral("Stock") << QStringLiteral("{'name': <'X'>}");

    // The bus names another user for the caller.
    service->setUidLookup(
        [](const QDBusConnection &, const QString &) -> std::optional<uint> { return ::getuid() + 1; });
    const Result refused = gdbus(make);
    EXPECT_TRUE(refused.err.contains(QLatin1String("org.freedesktop.DBus.Error.AccessDenied")))
        << refused.err.toStdString();
    // The bus cannot tell.
    service->setUidLookup([](const QDBusConnection &, const QString &) -> std::optional<uint> { return std::nullopt; });
    EXPECT_TRUE(gdbus(make).err.contains(QLatin1String("AccessDenied")));
    EXPECT_TRUE(document->instruments().empty());

    // A real call from another user, where the machine lets us make one.
    if (::getuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("runuser")).isEmpty())
        return;
    service->setUidLookup(RVScriptingService::UidLookup());
    // runuser can switch users only for root, which is why the test ends early for others.
    const Result nobody = gdbus(make, QStringLiteral("nobody"));
    EXPECT_TRUE(nobody.err.contains(QLatin1String("AccessDenied")))
        << nobody.err.toStdString() << nobody.out.toStdString();
    EXPECT_TRUE(document->instruments().empty());
    // The same arguments succeed for the owner, so the refusals before came from the user and not
    // from a faulty call.
    const Result owner = gdbus(make);
    EXPECT_EQ(owner.exitCode, 0) << owner.err.toStdString();
}

// Does not call registerOnBus: followScriptingEnabledDefault registers the service here, and later
// changes of the default register and unregister it. No events are served between a change and the
// check after it, so the service has to react within the setter.
TEST_F(ScriptingBusTest, TurningScriptingOffTakesTheNameOffTheBus)
{
    kit::UserDefaults &defaults = kit::UserDefaults::standard();
    defaults.setBoolForKey(true, QStringLiteral("ScriptingEnabled"));
    service->followScriptingEnabledDefault();
    EXPECT_TRUE(service->isRegistered());
    EXPECT_TRUE(bus->interface()->isServiceRegistered(RVScriptingService::serviceName()).value());
    defaults.setBoolForKey(false, QStringLiteral("ScriptingEnabled"));
    EXPECT_FALSE(service->isRegistered());
    EXPECT_FALSE(bus->interface()->isServiceRegistered(RVScriptingService::serviceName()).value());
    const Result absent = gdbus(call(QStringLiteral("UpdateQuotes")));
    EXPECT_NE(absent.exitCode, 0);
    defaults.setBoolForKey(true, QStringLiteral("ScriptingEnabled"));
    EXPECT_TRUE(service->isRegistered());
    EXPECT_EQ(gdbus(call(QStringLiteral("UpdateQuotes"))).exitCode, 0);
}

TEST_F(ScriptingBusTest, OversizedTextsAndListsAreRefused)
{
    ASSERT_TRUE(service->registerOnBus());
    // Called directly (as from the bus, the checks come first); big inputs through gdbus's command
    // line would exceed the argument limit.
    const QString huge(RVScriptingService::MaximumTextLength + 1, QLatin1Char('a'));
    EXPECT_TRUE(service->Objects(QString(), huge).isEmpty());
    QStringList many;
    for (int i = 0; i <= RVScriptingService::MaximumListLength; ++i)
        many.push_back(QStringLiteral("x"));
    EXPECT_TRUE(service->Delete(many).isEmpty());
    EXPECT_TRUE(service->Make(QStringLiteral("Stock"), {{QStringLiteral("name"), huge}}).isEmpty());
    EXPECT_TRUE(document->instruments().empty());
}

} // namespace

namespace {

// The scripting part of the help, as text, and its example commands.
QString scriptingHelp()
{
    QFile file(QStringLiteral(RV_SOURCE_DIR "/resources/Ruvello Help/index.html"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(file.readAll());
    const qsizetype start = html.indexOf(QLatin1String("<a name=\"scripting\">"));
    EXPECT_GE(start, 0);
    return html.mid(start);
}

QStringList helpExamples(const QString &help)
{
    QStringList examples;
    // The lazy .*? stops at the nearest closing tag, or the first match would swallow all examples
    // up to the last one. The option lets the dot cross line ends, as an example may take several
    // lines.
    static const QRegularExpression pre(QStringLiteral("<pre class=\"keys\">(.*?)</pre>"),
                                        QRegularExpression::DotMatchesEverythingOption);
    // Going through QTextDocumentFragment drops inner tags and decodes entities: &lt;'Acme'&gt; in
    // the page becomes <'Acme'>, which gdbus can read.
    for (auto it = pre.globalMatch(help); it.hasNext();)
        examples.push_back(QTextDocumentFragment::fromHtml(it.next().captured(1)).toPlainText());
    return examples;
}

} // namespace

// Holds the help against the code: the public slots come from the meta-object, so a new or renamed
// one fails here until the page has its signature and an example.
TEST(ScriptingHelp, EveryMethodClassAndPropertyIsDocumentedWithAGdbusCall)
{
    const QString help = scriptingHelp();
    const QStringList examples = helpExamples(help);
    const QMetaObject &meta = RVScriptingService::staticMetaObject;
    int methods = 0;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        if (method.methodType() != QMetaMethod::Slot || method.access() != QMetaMethod::Public)
            continue;
        ++methods;
        const QString name = QString::fromLatin1(method.name());
        SCOPED_TRACE(name.toStdString());
        QStringList arguments;
        for (const QByteArray &argument : method.parameterNames())
            arguments.push_back(QString::fromLatin1(argument));
        EXPECT_TRUE(help.contains(QStringLiteral("<b>%1</b>(%2)").arg(name, arguments.join(QLatin1String(", ")))))
            << "documented with its arguments: " << arguments.join(QLatin1String(", ")).toStdString();
        // The (\s|$) at the end keeps an example of GetEach from counting for Get. The dot does
        // not cross line ends here, so the method has to stand on the example's first line.
        const QRegularExpression called(QStringLiteral("^gdbus call --session .*Scripting\\.%1(\\s|$)").arg(name));
        const bool exampled = std::any_of(examples.begin(), examples.end(),
                                          [&](const QString &example) { return called.match(example).hasMatch(); });
        EXPECT_TRUE(exampled) << "with an example gdbus call";
    }
    EXPECT_EQ(methods, 11);
    for (const QString &name : RVScriptingInterface::scriptableClassNames())
        EXPECT_TRUE(help.contains(name)) << name.toStdString();
    for (const QString &key : RVScriptingInterface::scriptableKeys())
        EXPECT_TRUE(help.contains(key)) << key.toStdString();
}

// Makes the objects the commands need, puts their IDs in the environment for the shell to fill in,
// and runs the commands one after another. They share one document, so what an earlier command did
// is still there for the later ones.
TEST_F(ScriptingBusTest, TheHelpsExamplesRunAsWritten)
{
    RVError refusal;
    ASSERT_TRUE(service->registerOnBus(&refusal)) << refusal.localizedDescription().toStdString();
    RVScriptingInterface scripting(document.get());
    RVError error;
    const auto make = [&](const QString &className, const kit::Dictionary &properties) {
        const std::optional<QString> id = scripting.make(className, properties, &error);
        EXPECT_TRUE(id) << className.toStdString() << ": " << error.localizedDescription().toStdString();
        return id.value_or(QString());
    };
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString stock = make(QStringLiteral("Stock"),
                               {{QStringLiteral("name"), kit::Value(QStringLiteral("Acme"))},
                                {QStringLiteral("currency"), kit::Value(QStringLiteral("USD"))}});
    const QString portfolio = make(QStringLiteral("Portfolio"),
                                   {{QStringLiteral("name"), kit::Value(QStringLiteral("Main"))},
                                    {QStringLiteral("currency"), kit::Value(QStringLiteral("USD"))}});
    // Links to other objects are given as their ID strings. The amount is 10 × 12.50 with a
    // commission of 0, negative as money paid: -125.
    const QString buy = make(QStringLiteral("OpeningTransaction"),
                             {{QStringLiteral("portfolio"), kit::Value(portfolio)},
                              {QStringLiteral("instrument"), kit::Value(stock)},
                              {QStringLiteral("date"), kit::Value(QStringLiteral("2024-03-01"))},
                              {QStringLiteral("quantity"), kit::Value(QStringLiteral("10"))},
                              {QStringLiteral("pricePerShare"), kit::Value(QStringLiteral("12.50"))},
                              {QStringLiteral("commission"), kit::Value(QStringLiteral("0"))},
                              {QStringLiteral("amount"), kit::Value(QStringLiteral("-125"))}});
    auto *instrument = dynamic_cast<kit::ManagedObject *>(scripting.objectWithID(stock).get());
    ASSERT_TRUE(instrument);
    kit::Ref<kit::ManagedObject> quote = document->managedObjectContext()->insertNewObject(u"Quote");
    quote->setValue(u"price", kit::Value(kit::Decimal("12.75")));
    instrument->setObject(u"currentQuote", quote.get());
    document->managedObjectContext()->processPendingChanges();
    const std::map<QString, QString> ids = {
        {QStringLiteral("ID"), stock},
        {QStringLiteral("ID1"), stock},
        {QStringLiteral("ID2"),
         make(QStringLiteral("Bond"), {{QStringLiteral("name"), kit::Value(QStringLiteral("Bond"))}})},
        {QStringLiteral("QUOTE"), scripting.idOfObject(quote.get())},
        {QStringLiteral("PORTFOLIO"), portfolio},
        {QStringLiteral("FOLDER"),
         make(QStringLiteral("PortfolioFolder"), {{QStringLiteral("name"), kit::Value(QStringLiteral("F"))}})},
        {QStringLiteral("SMARTLIST"),
         make(QStringLiteral("SmartWatchList"), {{QStringLiteral("name"), kit::Value(QStringLiteral("S"))}})},
        {QStringLiteral("LIST"),
         make(QStringLiteral("WatchList"), {{QStringLiteral("name"), kit::Value(QStringLiteral("L"))}})},
        {QStringLiteral("TRANSACTION"), buy},
    };
    for (const auto &[name, id] : ids)
        environment.insert(name, id);

    const QStringList examples = helpExamples(scriptingHelp());
    // An empty or short list would let the loop below pass without testing much; 11 is also the
    // count of slots checked in the test above.
    ASSERT_GE(examples.size(), 11);
    for (QString example : examples) {
        SCOPED_TRACE(example.toStdString());
        // Updating quotes reaches the network, and revealing needs the main window.
        if (example.contains(QLatin1String("UpdateQuotes")) || example.contains(QLatin1String("Reveal")))
            continue;
        ASSERT_TRUE(example.startsWith(QLatin1String("gdbus call --session ")));
        // The page's commands go to the desktop's session bus. Here they have to go to the private
        // one; the quotes keep the shell from reading the address as anything but one word.
        example.replace(QLatin1String("--session"), QStringLiteral("--address '%1'").arg(address));
        QProcess shell;
        shell.setProcessEnvironment(environment);
        shell.start(QStringLiteral("bash"), {QStringLiteral("-c"), example});
        ASSERT_TRUE(shell.waitForStarted(5000));
        QElapsedTimer clock;
        clock.start();
        while (shell.state() != QProcess::NotRunning && clock.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            shell.waitForFinished(10);
        }
        EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
    }
    // Two commands are checked by what they left in the document. value_or turns a failed get into
    // an empty value, which then fails the comparison.
    EXPECT_EQ(scripting.get(ids.at(QStringLiteral("SMARTLIST")), QStringLiteral("predicateString"), &error)
                  .value_or(kit::Value())
                  .toString(),
              QStringLiteral("symbol BEGINSWITH \"A\""));
    EXPECT_EQ(scripting.get(portfolio, QStringLiteral("folder"), &error).value_or(kit::Value()).toString(),
              ids.at(QStringLiteral("FOLDER")));
}
