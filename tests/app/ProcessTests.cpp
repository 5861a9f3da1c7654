// The built program as a process, with its own HOME: restarts, exit codes, damaged files, a second
// instance.

#include "AppLauncher.h"

#include "app/RVAppDelegate.h"
#include "foundation/RVBlockUtils.h"
#include "quotedata/RVApplicationServices.h"

#include "kit/ManagedObjectContext.h"
#include "kit/OperationQueue.h"
#include "kit/RunLoop.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace {

QString storeUUID(const QString &path)
{
    kit::StoreMetadata metadata;
    kit::StoreError error;
    if (kit::ManagedObjectContext::metadataForStoreAtPath(path, &metadata, &error))
        return metadata.storeUUID;
    ADD_FAILURE() << error.message.toStdString();
    return QString();
}

} // namespace

TEST(Process, ARestartKeepsTheDatabaseAndQuitEndsWithStatusZero)
{
    rvtest::AppProcess first;
    ASSERT_TRUE(first.start()) << first.standardError().toStdString();
    const QString uuid = storeUUID(first.databasePath());
    EXPECT_FALSE(uuid.isEmpty());
    first.terminate();
    EXPECT_FALSE(first.crashed());
    EXPECT_EQ(first.exitCode(), 0) << first.standardError().toStdString();
    EXPECT_FALSE(QFileInfo::exists(first.databasePath() + QStringLiteral(".lock")));

    rvtest::AppProcess second(first.home());
    ASSERT_TRUE(second.start()) << second.standardError().toStdString();
    EXPECT_EQ(storeUUID(second.databasePath()), uuid);
    second.terminate();
    EXPECT_EQ(second.exitCode(), 0);
}

TEST(Process, ADamagedDatabaseEndsWithStatusOneAndTheFolderAsItWas)
{
    const struct
    {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"garbage", QByteArray("SQLite format 3\0garbage garbage", 32)},
        {"empty", QByteArray()},
        {"text", QByteArray("hello\n")},
    };
    for (const auto &c : cases) {
        rvtest::AppProcess app;
        QDir().mkpath(app.dataFolder());
        QFile file(app.databasePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        file.close();
        const auto before = rvtest::folderSnapshot(app.dataFolder());
        app.runToEnd();
        EXPECT_FALSE(app.crashed()) << c.name;
        EXPECT_EQ(app.exitCode(), 1) << c.name;
        EXPECT_TRUE(app.standardError().contains(QStringLiteral("The database could not be opened.")))
            << c.name << app.standardError().toStdString();
        EXPECT_TRUE(app.standardError().contains(app.databasePath())) << c.name;
        EXPECT_EQ(rvtest::folderSnapshot(app.dataFolder()), before) << c.name;
    }
}

TEST(Process, ASecondInstanceEndsWithStatusOneWhileTheFirstRunsOn)
{
    rvtest::AppProcess first;
    ASSERT_TRUE(first.start());
    rvtest::AppProcess second(first.home());
    second.runToEnd();
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(second.standardError().contains(QStringLiteral("Ruvello is already running.")))
        << second.standardError().toStdString();
    EXPECT_TRUE(first.isRunning());
    first.terminate();
    EXPECT_EQ(first.exitCode(), 0);
}

TEST(Process, AnUnreadableDefaultsFileIsSetAsideAndStartUpGoesOn)
{
    rvtest::AppProcess app;
    QDir().mkpath(QFileInfo(app.defaultsPath()).absolutePath());
    QFile file(app.defaultsPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<plist><dict><key>broken");
    file.close();
    ASSERT_TRUE(app.start()) << app.standardError().toStdString();
    app.terminate();
    EXPECT_EQ(app.exitCode(), 0);
    QFile aside(app.defaultsPath() + QStringLiteral(".damaged"));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), QByteArray("<plist><dict><key>broken"));
}

TEST(Process, OtherArgumentsAreReportedAndIgnored)
{
    rvtest::AppProcess app;
    ASSERT_TRUE(app.start({QStringLiteral("--bogus"), QStringLiteral("/etc/hostname")}));
    app.terminate();
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_TRUE(app.standardError().contains(QStringLiteral("unknown option --bogus")));
    EXPECT_TRUE(app.standardError().contains(QStringLiteral("/etc/hostname is not a Ruvello record file")));
}

namespace {

// A worker's result that records on which thread it ended: 1 the main thread, 2 another.
struct Held
{
    std::atomic<int> *endedOnMain;
    explicit Held(std::atomic<int> *ended) : endedOnMain(ended) { }
    Held(const Held &) = delete;
    ~Held() { endedOnMain->store(QThread::currentThread() == QCoreApplication::instance()->thread() ? 1 : 2); }
};

// Work on the shared queue that runs until the process's end asks it to stop, then hands over a
// result with `handOver`; the process is then ended. Answers where the result ended.
int endTheProcessWhileWorkHandsOver(const std::function<void(std::shared_ptr<Held>)> &handOver)
{
    std::atomic<int> ended = 0;
    std::atomic<bool> started = false;
    std::atomic<kit::Operation *> self = nullptr;
    kit::OperationQueue &queue = RVApplicationServices::sharedInstance().mainOperationQueue();
    std::shared_ptr<kit::Operation> operation = queue.addOperation([&] {
        started = true;
        while (!self.load() || !self.load()->isCancelled())
            std::this_thread::yield();
        handOver(std::make_shared<Held>(&ended));
    });
    self = operation.get();
    while (!started)
        std::this_thread::yield();
    RVAppDelegate::finishProcess();
    EXPECT_EQ(queue.operationCount(), 0);
    EXPECT_EQ(kit::RunLoop::main().postedClosureCount(), 0);
    return ended.load();
}

} // namespace

TEST(ProcessEnd, WorkStillRunningIsWaitedForAndItsResultLetGoOnTheMainThreadUnrun)
{
    // A history being read when the user quits: its worker hands the result (which holds the
    // document) to the main thread after the event loop has returned. The end of the process must
    // wait for it and let the result go on the main thread while the application object lives.
    std::atomic<bool> ran = false;
    const int ended = endTheProcessWhileWorkHandsOver(
        [&ran](std::shared_ptr<Held> result) { RVRunOnMainThread(false, [result, &ran] { ran = true; }); });
    EXPECT_EQ(ended, 1) << "the result must end on the main thread (2: on the worker; 0: still held)";
    EXPECT_FALSE(ran.load());
}

TEST(ProcessEnd, AResultSentWhileItsWorkerStillHoldsItEndsOnTheMainThread)
{
    // The worker sends its result without waiting and keeps its own reference a while: here until
    // the end of the process has let go of a closure it waits for. Letting the result's closure go
    // at that moment too would leave the worker's reference the last, ending the result on the worker.
    std::atomic<bool> waitedRan = false;
    const int ended = endTheProcessWhileWorkHandsOver([&waitedRan](std::shared_ptr<Held> result) {
        RVRunOnMainThread(false, [result] {});
        RVRunOnMainThread(true, [&waitedRan] { waitedRan = true; });
    });
    EXPECT_EQ(ended, 1) << "the result must end on the main thread (2: on the worker; 0: still held)";
    EXPECT_FALSE(waitedRan.load()) << "what the worker waited for is let go, not run";
}
