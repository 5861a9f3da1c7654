// links: rv_app
// once: --benchmark_filter=/1000/
//
// The scripting interface over a real bus: a private dbus-daemon, the service over a database of N
// instruments, and a client on its own connection and thread that lists the instruments and reads
// one property ("name") of each, one call apiece, as a script would. The goal for 10 000 instruments
// is under 2 s.

#include "model/RVDocument.h"
#include "app/scripting/RVScriptingService.h"

#include "kit/FileWriting.h"
#include "kit/ManagedObjectContext.h"

#include <QApplication>
#include <QDBusConnection>
#include <QEventLoop>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// Times reading the names of N instruments over D-Bus and measures two parts of that cost
// separately. Bus runs a private daemon for the length of one benchmark function.
// ListAndReadEveryName puts the service and the client on two connections to it: the main thread
// answers from an event loop while a second thread makes the calls and then posts the quit that
// ends the loop. The other two benchmarks time round trips to the daemon alone, and the scripting
// interface called directly. main points the home and XDG folders at a temporary directory before
// Qt starts.
struct Bus
{
    // Declared before the daemon so that it is destroyed after it: the daemon's configuration and
    // socket live in this folder.
    QTemporaryDir folder;
    QProcess daemon;
    QString address;

    // Returns false when the configuration cannot be opened or the daemon prints no address, which
    // includes a dbus-daemon that cannot be started. The callers then skip their run.
    bool start()
    {
        const QString config = folder.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        // The reply limit matters to the pipelined mode, which can have 10000 calls waiting for
        // answers on one connection at once; 50000 leaves room for that.
        file.write(
            QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:path=%1/bus</listen><auth>EXTERNAL</auth>"
                           "<policy context=\"default\"><allow own=\"*\"/><allow send_destination=\"*\"/>"
                           "<allow receive_type=\"method_call\"/><allow receive_type=\"method_return\"/>"
                           "<allow receive_type=\"error\"/><allow receive_type=\"signal\"/></policy>"
                           "<limit name=\"max_replies_per_connection\">50000</limit></busconfig>\n")
                .arg(folder.path())
                .toUtf8());
        file.close();
        // Without forking, the daemon stays the direct child of this QProcess, so the destructor
        // can terminate it. The address goes to standard output, where it is read below.
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                      QStringLiteral("--print-address=1")});
        // Waits for a whole line, at most 100 times 100 ms, so about 10 s, and stops early if the
        // daemon exits. By the time the address is printed the daemon is listening.
        for (int i = 0; i < 100 && !daemon.canReadLine() && daemon.state() != QProcess::NotRunning; ++i)
            daemon.waitForReadyRead(100);
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        return !address.isEmpty();
    }
    ~Bus()
    {
        daemon.terminate();
        daemon.waitForFinished(5000);
    }
};

// range(0): instruments; range(1): 0 one call after the other (a plain script), 1 every read sent at
// once and the answers collected after (a script that does not wait for each answer), 2 one GetEach
// call for all the names (a script asking for "name of every instrument").
void ListAndReadEveryName(benchmark::State &state)
{
    const int count = int(state.range(0));
    const bool pipelined = state.range(1) == 1;
    const bool batched = state.range(1) == 2;
    Bus bus;
    if (!bus.start()) {
        state.SkipWithError("dbus-daemon did not start");
        return;
    }
    // The server and the client have separate named connections although they share a process, so
    // the calls really pass through the daemon.
    QDBusConnection serverBus = QDBusConnection::connectToBus(bus.address, QStringLiteral("bench-server"));
    QTemporaryDir folder;
    auto document = kit::make<RVDocument>();
    RVError error;
    if (!document->openAtPath(folder.filePath(QStringLiteral("Ruvello.rvdb")), &error)) {
        state.SkipWithError("the document did not open");
        return;
    }
    kit::ManagedObjectContext *context = document->managedObjectContext();
    for (int i = 0; i < count; ++i) {
        auto stock = context->insertNewObject(u"Stock");
        stock->setValue(u"name", kit::Value(QStringLiteral("Instrument %1").arg(i)));
        stock->setValue(u"symbol", kit::Value(QStringLiteral("SYM%1").arg(i)));
    }
    context->processPendingChanges();
    // Saved first, as a database opened in the application is: the record files of the new
    // instruments are not written inside the timing.
    if (!document->saveDocument(&error)) {
        state.SkipWithError("the document did not save");
        return;
    }
    // The service fetches the document through a reference to the local variable, so the document
    // has to be declared before the service and outlive it.
    RVScriptingService service([&document] { return document.get(); }, serverBus);
    if (!service.registerOnBus()) {
        state.SkipWithError("the service is not on the bus");
        return;
    }
    QDBusConnection clientBus = QDBusConnection::connectToBus(bus.address, QStringLiteral("bench-client"));

    for (auto _ : state) {
        std::atomic<bool> done = false;
        // Made before the thread starts, because the client posts its quit to this object.
        QEventLoop loop;
        std::atomic<int> read = 0;
        // The client needs its own thread: its calls block, and the service lives on the main
        // thread, which must be free to run the loop that answers them.
        std::thread client([&] {
            QDBusMessage list = QDBusMessage::createMethodCall(
                RVScriptingService::serviceName(), RVScriptingService::objectPath(),
                QStringLiteral("app.ruvello.Ruvello.Scripting"), QStringLiteral("Objects"));
            list << QString() << QStringLiteral("instruments");
            // If the listing fails, ids.value() is an empty list, nothing is read, and the count
            // check after the join reports the run as failed.
            const QDBusReply<QStringList> ids = clientBus.call(list, QDBus::Block, 60000);
            std::vector<QDBusPendingCall> pending;
            if (batched) {
                QDBusMessage each = QDBusMessage::createMethodCall(
                    RVScriptingService::serviceName(), RVScriptingService::objectPath(),
                    QStringLiteral("app.ruvello.Ruvello.Scripting"), QStringLiteral("GetEach"));
                each << ids.value() << QStringLiteral("name");
                const QDBusReply<QVariantList> names = clientBus.call(each, QDBus::Block, 60000);
                // One reply carries all the names, so the length of its list is the count. An
                // error reply leaves read at 0.
                if (names.isValid())
                    read = int(names.value().size());
            }
            for (const QString &id : batched ? QStringList() : ids.value()) {
                QDBusMessage get = QDBusMessage::createMethodCall(
                    RVScriptingService::serviceName(), RVScriptingService::objectPath(),
                    QStringLiteral("app.ruvello.Ruvello.Scripting"), QStringLiteral("Get"));
                get << id << QStringLiteral("name");
                if (pipelined) {
                    // Sends without waiting; the pending call is kept so that its answer can be
                    // collected after the last one is sent.
                    pending.push_back(clientBus.asyncCall(get, 60000));
                    continue;
                }
                const QDBusReply<QDBusVariant> name = clientBus.call(get, QDBus::Block, 60000);
                if (name.isValid())
                    ++read;
            }
            // Waiting in sending order costs nothing extra: a call already answered returns at
            // once, so the loop lasts as long as the slowest answer.
            for (QDBusPendingCall &call : pending) {
                call.waitForFinished();
                if (!call.isError())
                    ++read;
            }
            done = true;
            // Queued, so the quit runs on the main thread inside exec(). A direct quit() before
            // exec() had begun would be lost, and the loop would then never end.
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        // The main thread waits in its event loop as the application does.
        loop.exec();
        // The thread uses loop and read by reference, so it must end before read is compared and
        // both go out of scope.
        client.join();
        if (read != count)
            state.SkipWithError("not every name was read");
    }
    // One Objects call plus one Get for each instrument, so 1001 for 1000 instruments; batched, it
    // is Objects and GetEach, whatever the count.
    state.counters["calls"] = batched ? 2 : count + 1;
    service.unregisterFromBus();
    // Qt keeps connections by name and hands back the existing one for a name in use. The next run
    // starts a new daemon, so the names must be released first.
    QDBusConnection::disconnectFromBus(QStringLiteral("bench-client"));
    QDBusConnection::disconnectFromBus(QStringLiteral("bench-server"));
}
// The fixed iteration count keeps the library from calling the function repeatedly to find one,
// which would rebuild the database each time.
BENCHMARK(ListAndReadEveryName)
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({1000, 1})
    ->Args({10000, 1})
    ->Args({1000, 2})
    ->Args({10000, 2})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The floor: as many calls answered by the bus daemon itself (no application in the way).
void BusDaemonRoundTrips(benchmark::State &state)
{
    Bus bus;
    if (!bus.start()) {
        state.SkipWithError("dbus-daemon did not start");
        return;
    }
    // Blocking on the main thread works here without an event loop, because the daemon answers
    // from another process.
    QDBusConnection clientBus = QDBusConnection::connectToBus(bus.address, QStringLiteral("bench-floor"));
    for (auto _ : state) {
        for (int i = 0; i < state.range(0); ++i) {
            QDBusMessage call = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
            benchmark::DoNotOptimize(clientBus.call(call, QDBus::Block, 60000));
        }
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("bench-floor"));
}
BENCHMARK(BusDaemonRoundTrips)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

namespace {

// The application's own share: the same reads through the scripting interface, without the bus.
void ReadEveryNameWithoutTheBus(benchmark::State &state)
{
    const int count = int(state.range(0));
    QTemporaryDir folder;
    auto document = kit::make<RVDocument>();
    RVError error;
    if (!document->openAtPath(folder.filePath(QStringLiteral("Ruvello.rvdb")), &error)) {
        state.SkipWithError("the document did not open");
        return;
    }
    kit::ManagedObjectContext *context = document->managedObjectContext();
    for (int i = 0; i < count; ++i) {
        auto stock = context->insertNewObject(u"Stock");
        stock->setValue(u"name", kit::Value(QStringLiteral("Instrument %1").arg(i)));
    }
    context->processPendingChanges();
    RVScriptingInterface scripting(document.get());
    for (auto _ : state) {
        // A failed listing becomes an empty list, and the loop below then reads nothing.
        const QStringList ids =
            scripting.objects(QString(), QStringLiteral("instruments"), nullptr).value_or(QStringList());
        for (const QString &id : ids)
            benchmark::DoNotOptimize(scripting.get(id, QStringLiteral("name"), nullptr));
    }
}
BENCHMARK(ReadEveryNameWithoutTheBus)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    // Declared before the application so that the folder is removed after it is gone.
    QTemporaryDir home;
    for (const char *sub : {"data", "config", "cache"})
        QDir(home.path()).mkpath(QString::fromLatin1(sub));
    ::setenv("HOME", qPrintable(home.path()), 1);
    ::setenv("XDG_DATA_HOME", qPrintable(home.path() + QStringLiteral("/data")), 1);
    ::setenv("XDG_CONFIG_HOME", qPrintable(home.path() + QStringLiteral("/config")), 1);
    ::setenv("XDG_CACHE_HOME", qPrintable(home.path() + QStringLiteral("/cache")), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt reads the platform setting here, so the environment must be set by now. It also removes
    // its own options from argv before the benchmark library parses the rest.
    QApplication application(argc, argv);
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    // Waited for while the application and the temporary home still exist.
    kit::waitForQueuedFileWrites();
    return 0;
}
