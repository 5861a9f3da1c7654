// The built program as a process, with its own HOME: restarts, exit codes, damaged files, a second
// instance.

#include "AppLauncher.h"

#include "kit/ManagedObjectContext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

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
