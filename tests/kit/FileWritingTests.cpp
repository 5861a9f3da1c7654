#include "FullDisk.h"
#include "EventLoopHelpers.h"
#include "KillPoints.h"

#include "kit/FileWriting.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <csignal>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void put(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QStringList namesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

mode_t modeOf(const QString &path)
{
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A payload that is no repetition of one byte, so that a cut or a shift shows.
QByteArray payload(qsizetype size)
{
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char('a' + (i * 7 + i / 251) % 26);
    return bytes;
}

TEST(FileWriting, ReplacesTheWholeFileKeepingItsPermissionsAndALinkToIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.plist"));
    QString error;
    ASSERT_TRUE(kit::writeFileAtomically(path, "first", &error)) << error.toStdString();
    EXPECT_EQ(contentsOf(path), QByteArray("first"));
    const mode_t mask = ::umask(022);
    ::umask(mask);
    EXPECT_EQ(modeOf(path), 0666 & ~mask);

    ::chmod(QFile::encodeName(path).constData(), 0640);
    ASSERT_TRUE(kit::writeFileAtomically(path, payload(100000), &error)) << error.toStdString();
    EXPECT_EQ(contentsOf(path), payload(100000));
    EXPECT_EQ(modeOf(path), mode_t(0640));

    ASSERT_TRUE(kit::writeFileAtomically(path, "owner", &error, kit::FileMode::OwnerOnly));
    EXPECT_EQ(modeOf(path), mode_t(0600));

    // A link stays a link to the file that now holds the new contents.
    const QString link = dir.filePath(QStringLiteral("link.plist"));
    ASSERT_TRUE(QFile::link(path, link));
    ASSERT_TRUE(kit::writeFileAtomically(link, "through the link", &error)) << error.toStdString();
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(contentsOf(path), QByteArray("through the link"));
    EXPECT_EQ(namesIn(dir.path()), QStringList({QStringLiteral("link.plist"), QStringLiteral("settings.plist")}));

    // A folder in the way is refused with the system's reason and stays.
    const QString folder = dir.filePath(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkdir(folder));
    EXPECT_FALSE(kit::writeFileAtomically(folder, "x", &error));
    EXPECT_EQ(error, kit::describeSystemError(EISDIR));
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

// A disk that fills at any point of a small or a large write: the call fails with the system's
// reason, the old file is byte for byte what it was, and no temporary is left.
TEST(FileWriting, AFullDiskFailsWithTheSystemsReasonAndLeavesTheOldFile)
{
    struct Case
    {
        const char *name;
        qsizetype size;
        qint64 room;
    };
    const Case cases[] = {
        {"small, no room", 6000, 0},
        {"small, room for part", 6000, 4096},
        {"small, one byte short", 6000, 5999},
        {"large, no room", 8 << 20, 0},
        {"large, room for half", 8 << 20, 4 << 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("export.csv"));
        const QByteArray old = payload(3000);
        put(path, old);
        const QStringList before = namesIn(dir.path());
        for (int form = 0; form < 2; ++form) {
            QString error;
            bool ok = false;
            {
                FullFiles full(c.room);
                ok = form == 0 ? kit::writeFileAtomically(path, payload(c.size), &error)
                               : kit::writeFileAtomically(
                                     path,
                                     [&](QIODevice &device, QString *) {
                                         // Written in pieces, as the CSV writer does.
                                         const QByteArray all = payload(c.size);
                                         for (qsizetype at = 0; at < all.size(); at += 1000)
                                             if (device.write(all.mid(at, 1000)) < 0)
                                                 return false;
                                         return true;
                                     },
                                     &error);
            }
            EXPECT_FALSE(ok) << form;
            EXPECT_EQ(error, QStringLiteral("No space left on device. Free some space on the disk, then try again."))
                << form;
            EXPECT_EQ(contentsOf(path), old) << form;
            EXPECT_EQ(namesIn(dir.path()), before) << form;
        }
        // With room again, the same write goes through.
        QString error;
        ASSERT_TRUE(kit::writeFileAtomically(path, payload(c.size), &error)) << error.toStdString();
        EXPECT_EQ(contentsOf(path), payload(c.size));
    }
}

// The same on a real small file system: what the system itself does when the disk fills.
TEST(FileWriting, ARealFullFileSystemNeverEmptiesAFile)
{
    const std::optional<QString> failure = runOnSmallFileSystem(256 * 1024, [](const QString &root) -> QString {
        const QString path = root + QStringLiteral("/app.ruvello.Ruvello.plist");
        const QByteArray old = payload(6000);
        QString error;
        if (!kit::writeFileAtomically(path, old, &error))
            return QStringLiteral("the first write failed: ") + error;
        // What is left of the disk is taken, but for a few bytes.
        {
            QFile filler(root + QStringLiteral("/filler"));
            if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
                return QStringLiteral("no filler");
            const QByteArray block(4096, 'f');
            while (filler.write(block) == block.size()) { }
        }
        for (const qsizetype size : {qsizetype(8600), qsizetype(2 << 20)}) {
            if (kit::writeFileAtomically(path, payload(size), &error))
                return QStringLiteral("a write of %1 bytes on a full disk succeeded").arg(size);
            if (error != kit::describeSystemError(ENOSPC))
                return QStringLiteral("the reason was \"%1\"").arg(error);
            if (contentsOf(path) != old)
                return QStringLiteral("the old file changed (%1 bytes now)").arg(contentsOf(path).size());
            const QStringList names = namesIn(root);
            if (names != QStringList({QStringLiteral("app.ruvello.Ruvello.plist"), QStringLiteral("filler")}))
                return QStringLiteral("left: ") + names.join(QLatin1Char(' '));
        }
        return QString();
    });
    if (!failure)
        GTEST_SKIP() << "No file system of its own can be mounted here.";
    EXPECT_TRUE(failure->isEmpty()) << failure->toStdString();
}

// A write killed before and after each of its changes leaves the old file or the new one, whole, and
// at most its temporary, which the next write of the file removes once it is older than the process.
TEST(FileWriting, AWriteKilledAtEveryChangeLeavesTheOldOrTheNewFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("export.csv"));
    const QByteArray old = payload(5000);
    const QByteArray replacement = payload(3 << 20);
    killAtEveryFileChange(
        kFileSystemKinds[0], [&] { put(path, old); },
        [&] {
            QString error;
            kit::writeFileAtomically(path, replacement, &error);
        },
        [&](int, bool finished) {
            const QByteArray now = contentsOf(path);
            EXPECT_TRUE(now == old || now == replacement) << now.size();
            if (finished) {
                EXPECT_EQ(now, replacement);
            }
            for (const QString &name : namesIn(dir.path())) {
                if (name == QLatin1String("export.csv"))
                    continue;
                const std::optional<kit::TemporaryName> temporary = kit::parseTemporaryName(name);
                ASSERT_TRUE(temporary) << name.toStdString();
                EXPECT_EQ(temporary->purpose, QStringLiteral("write"));
                // As a later start finds it.
                QFile file(dir.filePath(name));
                ASSERT_TRUE(file.open(QIODevice::ReadWrite));
                ASSERT_TRUE(
                    file.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime));
            }
            QString error;
            ASSERT_TRUE(kit::writeFileAtomically(path, "next", &error)) << error.toStdString();
            EXPECT_EQ(namesIn(dir.path()), QStringList{QStringLiteral("export.csv")});
        });
}

// Placing a copy (the empty database at the first start) killed before and after each change, on every
// kind of file system: the destination is missing or the whole copy, never part of it, and what else is
// left has the program's temporary form.
TEST(FileWriting, ACopyKilledAtEveryChangeIsWholeOrAbsentOnAnyFileSystem)
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("default.ruvello"));
    const QByteArray bytes = payload(3 << 20);
    put(source, bytes);
    const QString destination = dir.filePath(QStringLiteral("data2.rvxml"));
    for (const FileSystemKind &kind : kFileSystemKinds) {
        killAtEveryFileChange(
            kind,
            [&] {
                for (const QString &name : namesIn(dir.path()))
                    if (name != QLatin1String("default.ruvello"))
                        QFile::remove(dir.filePath(name));
            },
            [&] {
                QString error;
                kit::copyFileWithoutReplacing(source, destination, &error, kit::FileMode::OwnerOnly);
            },
            [&](int, bool finished) {
                EXPECT_TRUE(!QFileInfo::exists(destination) || contentsOf(destination) == bytes);
                if (finished) {
                    EXPECT_EQ(contentsOf(destination), bytes);
                    EXPECT_EQ(modeOf(destination), mode_t(0600));
                }
                for (const QString &name : namesIn(dir.path())) {
                    if (name != QLatin1String("default.ruvello") && name != QLatin1String("data2.rvxml")) {
                        EXPECT_TRUE(kit::parseTemporaryName(name)) << name.toStdString();
                    }
                }
            });
    }
}

TEST(FileWriting, TemporaryNamesFollowOneRuleThatStartUpRecognises)
{
    QTemporaryDir dir;
    QString error;
    const QString made =
        kit::makeTemporaryBeside(dir.filePath(QStringLiteral("data2.rvxml")), QStringLiteral("backup"), &error);
    ASSERT_FALSE(made.isEmpty()) << error.toStdString();
    EXPECT_EQ(modeOf(made), mode_t(0600));
    const std::optional<kit::TemporaryName> parsed = kit::parseTemporaryName(QFileInfo(made).fileName());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->target, QStringLiteral("data2.rvxml"));
    EXPECT_EQ(parsed->purpose, QStringLiteral("backup"));
    const QString free = kit::freeTemporaryNameBeside(made, QStringLiteral("store"), &error);
    EXPECT_FALSE(QFileInfo::exists(free));
    ASSERT_TRUE(kit::parseTemporaryName(QFileInfo(free).fileName()));
    EXPECT_EQ(kit::parseTemporaryName(QFileInfo(free).fileName())->target, QFileInfo(made).fileName());

    struct Case
    {
        const char *name;
        const char *target; // nullptr: not a temporary
        const char *purpose;
    };
    const Case cases[] = {
        {".data2.rvxml.migrating-a1B2c3", "data2.rvxml", "migrating"},
        {".data2.rvxml.before-revert-Zz09aa-wal", "data2.rvxml", "before-revert"},
        {".export.csv.write-AbCdEf", "export.csv", "write"},
        {"..data2.rvxml.migrating-a1B2c3.store-xyzXYZ", ".data2.rvxml.migrating-a1B2c3", "store"},
        {"data2.rvxml", nullptr, nullptr},
        {".data2.rvxml", nullptr, nullptr},
        {".data2.rvxml.write-abc", nullptr, nullptr}, // too short
        {".data2.rvxml.write-abcdefg", nullptr, nullptr}, // too long
        {".data2.rvxml.Write-abcdef", nullptr, nullptr}, // not the program's word
        {"data2.rvxml.write-abcdef", nullptr, nullptr}, // not hidden
        {".data2.rvxml.write-abc_ef", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        const std::optional<kit::TemporaryName> name = kit::parseTemporaryName(QString::fromUtf8(c.name));
        EXPECT_EQ(name.has_value(), c.target != nullptr) << c.name;
        if (name && c.target) {
            EXPECT_EQ(name->target, QString::fromUtf8(c.target)) << c.name;
            EXPECT_EQ(name->purpose, QString::fromUtf8(c.purpose)) << c.name;
        }
    }
}

// Placing a finished file never replaces one that appeared meanwhile, with hard links, with only a
// rename that does not replace, and with a plain rename alone.
TEST(FileWriting, PlacingAFileNeverReplacesAnotherOnAnyFileSystem)
{
    struct Case
    {
        const char *name;
        bool noHardLinks;
        bool noExchange;
    };
    for (const Case c :
         {Case{"local", false, false}, Case{"no hard links", true, false}, Case{"rename only", true, true}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        kit::detail::FileSystemFaults injected;
        injected.noExchange = c.noExchange;
        injected.noHardLinks = c.noHardLinks;
        FullFiles faults(-1, injected);
        const QString path = dir.filePath(QStringLiteral("data2.rvxml"));
        QString error;
        QString temporary = kit::makeTemporaryBeside(path, QStringLiteral("store"), &error);
        put(temporary, "new");
        ASSERT_TRUE(kit::placeWithoutReplacing(temporary, path, &error)) << error.toStdString();
        EXPECT_EQ(contentsOf(path), QByteArray("new"));
        EXPECT_EQ(namesIn(dir.path()), QStringList({QStringLiteral("data2.rvxml")}));

        temporary = kit::makeTemporaryBeside(path, QStringLiteral("store"), &error);
        put(temporary, "second");
        int code = 0;
        EXPECT_FALSE(kit::placeWithoutReplacing(temporary, path, &error, &code));
        EXPECT_EQ(code, EEXIST);
        EXPECT_EQ(contentsOf(path), QByteArray("new"));
        EXPECT_EQ(contentsOf(temporary), QByteArray("second"));
    }
}

} // namespace

namespace {

// What killed writes of earlier runs left beside a file goes when that file is written again; what
// others left, and what is newer than this run, stays. The folder is read once, at its first write:
// a leftover of a file written later in the run still goes then.
TEST(FileWriting, AWriteRemovesTheLeftoversOfEarlierWritesOfThatFileOnly)
{
    QTemporaryDir folder;
    const QString dir = folder.path();
    const QDateTime earlier = QDateTime::currentDateTime().addDays(-1);
    const auto leftover = [&](const QString &name, bool old) {
        put(dir + u'/' + name, "partial");
        if (old) {
            QFile file(dir + u'/' + name);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.setFileTime(earlier, QFileDevice::FileModificationTime));
        }
    };
    leftover(QStringLiteral(".a.csv.write-Aa11Bb"), true);
    leftover(QStringLiteral(".b.csv.write-Cc22Dd"), true);
    leftover(QStringLiteral(".c.csv.write-Ee33Ff"), false); // this run's: perhaps a write under way
    leftover(QStringLiteral(".a.csv.other-Gg44Hh"), true); // not a write's temporary
    QString error;
    ASSERT_TRUE(kit::writeFileAtomically(dir + QStringLiteral("/a.csv"), QByteArray("a"), &error))
        << error.toStdString();
    EXPECT_EQ(namesIn(dir),
              (QStringList{QStringLiteral(".a.csv.other-Gg44Hh"), QStringLiteral(".b.csv.write-Cc22Dd"),
                           QStringLiteral(".c.csv.write-Ee33Ff"), QStringLiteral("a.csv")}));
    ASSERT_TRUE(kit::writeFileAtomically(dir + QStringLiteral("/b.csv"), QByteArray("b"), &error));
    ASSERT_TRUE(kit::writeFileAtomically(dir + QStringLiteral("/c.csv"), QByteArray("c"), &error));
    EXPECT_EQ(namesIn(dir),
              (QStringList{QStringLiteral(".a.csv.other-Gg44Hh"), QStringLiteral(".c.csv.write-Ee33Ff"),
                           QStringLiteral("a.csv"), QStringLiteral("b.csv"), QStringLiteral("c.csv")}));
}

} // namespace

namespace {

// Writes from several threads at once (a writer beside the window and the main thread's saves): each
// file ends with the last contents written to it, whole, and no temporary is left, neither of these
// writes nor of earlier runs' killed ones, into one shared folder and into a folder per thread.
TEST(FileWriting, WritesFromSeveralThreadsAtOnceEachEndWithTheirLastContents)
{
    constexpr int threads = 6;
    constexpr int files = 12;
    constexpr int rounds = 15;
    QTemporaryDir root;
    const QString shared = root.path() + QStringLiteral("/shared");
    ASSERT_TRUE(QDir().mkpath(shared));
    const auto folderOf = [&](int thread) { return root.path() + QStringLiteral("/own%1").arg(thread); };
    const auto name = [](int thread, int file) { return QStringLiteral("t%1-f%2.rec").arg(thread).arg(file); };
    const auto contents = [](int thread, int file, int round) {
        return QStringLiteral("thread %1 file %2 round %3 ").arg(thread).arg(file).arg(round).toUtf8() +
            payload(97 * (file + 1));
    };
    // What killed writes of an earlier run left beside some of the files: the writes remove them.
    const QDateTime earlier = QDateTime::currentDateTime().addDays(-1);
    const auto leaveOld = [&](const QString &path) {
        const QFileInfo info(path);
        const QString leftover =
            info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".write-Zz99Yy");
        put(leftover, "partial");
        QFile file(leftover);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(earlier, QFileDevice::FileModificationTime));
    };
    for (int t = 0; t < threads; ++t) {
        ASSERT_TRUE(QDir().mkpath(folderOf(t)));
        for (int f = 0; f < files; f += 3) {
            leaveOld(shared + u'/' + name(t, f));
            leaveOld(folderOf(t) + u'/' + name(t, f));
        }
    }
    leaveOld(shared + QStringLiteral("/common.rec"));

    std::atomic<int> failures = 0;
    std::atomic<int> ready = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            ++ready;
            while (ready.load() < threads) // all start together
                std::this_thread::yield();
            for (int r = 0; r < rounds; ++r)
                for (int f = 0; f < files; ++f) {
                    QString error;
                    const QByteArray bytes = contents(t, f, r);
                    if (!kit::writeFileAtomically(shared + u'/' + name(t, f), bytes, &error) ||
                        !kit::writeFileAtomically(folderOf(t) + u'/' + name(t, f), bytes, &error) ||
                        !kit::writeFileAtomically(shared + QStringLiteral("/common.rec"), bytes, &error))
                        ++failures;
                    if (f == 0)
                        (void)kit::describeSystemError(ENOSPC); // the reasons' texts, from every thread
                }
        });
    for (std::thread &worker : workers)
        worker.join();
    EXPECT_EQ(failures.load(), 0);

    QStringList expectedShared{QStringLiteral("common.rec")};
    for (int t = 0; t < threads; ++t) {
        QStringList expectedOwn;
        for (int f = 0; f < files; ++f) {
            EXPECT_EQ(contentsOf(shared + u'/' + name(t, f)), contents(t, f, rounds - 1)) << name(t, f).toStdString();
            EXPECT_EQ(contentsOf(folderOf(t) + u'/' + name(t, f)), contents(t, f, rounds - 1));
            expectedShared << name(t, f);
            expectedOwn << name(t, f);
        }
        expectedOwn.sort();
        EXPECT_EQ(namesIn(folderOf(t)), expectedOwn) << "nothing but the files in " << t;
    }
    expectedShared.sort();
    EXPECT_EQ(namesIn(shared), expectedShared) << "nothing but the files in the shared folder";
    // The file every thread wrote holds the whole last contents of one of them.
    const QByteArray common = contentsOf(shared + QStringLiteral("/common.rec"));
    bool whole = false;
    for (int t = 0; t < threads; ++t)
        whole = whole || common == contents(t, files - 1, rounds - 1);
    EXPECT_TRUE(whole) << common.left(40).toStdString();
}

} // namespace

namespace {

// A process forked while another thread writes (a crash test's writer, a helper started) can write
// at once: it inherits no lock that the other thread's write held at that moment. The other thread's
// writes are large, with a disk that counts its room (a lock held across each write call).
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RV_FORK_UNDER_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define RV_FORK_UNDER_ADDRESS_SANITIZER 1
#endif

TEST(FileWriting, AChildForkedWhileAnotherThreadWritesCanWrite)
{
#ifdef RV_FORK_UNDER_ADDRESS_SANITIZER
    // The sanitizer runtime's allocator (clang 14's) takes no lock across a fork: a child forked
    // while the other thread allocates can inherit the runtime's own lock held, and then waits on it at
    // its first allocation. The ordinary build runs the test.
    GTEST_SKIP() << "a fork while another thread allocates is not safe under AddressSanitizer's runtime";
#endif
    QTemporaryDir folder;
    const QString dir = folder.path();
    kit::detail::FileSystemFaults roomy;
    roomy.room = qint64(1) << 40;
    kit::detail::setFileSystemFaultsForTesting(roomy);
    const QByteArray large = payload(2 << 20);
    std::atomic<bool> stop = false;
    std::atomic<int> written = 0;
    std::thread other([&] {
        for (int i = 0; !stop.load(); ++i) {
            QString error;
            if (kit::writeFileAtomically(dir + QStringLiteral("/other%1.rec").arg(i % 2), large, &error))
                ++written;
        }
    });
    // However the loop below ends.
    auto finish = qScopeGuard([&] {
        stop = true;
        other.join();
        kit::detail::clearFileSystemFaultsForTesting();
    });
    for (int child = 0; child < 60; ++child) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            QString error;
            const bool ok =
                kit::writeFileAtomically(dir + QStringLiteral("/child%1.rec").arg(child), payload(32), &error);
            ::_exit(ok ? 0 : 3);
        }
        int status = -1;
        const bool ended = rvtest::waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 20000);
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        ASSERT_TRUE(ended) << "child " << child << " never finished its write";
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << child << ": " << status;
        EXPECT_EQ(contentsOf(dir + QStringLiteral("/child%1.rec").arg(child)), payload(32));
    }
    finish.dismiss();
    stop = true;
    other.join();
    kit::detail::clearFileSystemFaultsForTesting();
    EXPECT_GT(written.load(), 0) << "the other thread wrote meanwhile";
}

} // namespace
