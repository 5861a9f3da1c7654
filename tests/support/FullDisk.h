#pragma once

// Full disks for tests:
//  - FullDisk: the default file system of the database engine, failing as a full disk does while
//    FullDisk::full is set. Stores opened while a FullDisk exists use it.
//  - FullFiles: every file the program writes through the kit finds only `room` bytes free.
//  - runOnSmallFileSystem(): runs a check in a child process on a real, small, empty file system of
//    its own (a tmpfs in a private mount namespace), or answers that none can be made here.

#include "kit/FileWriting.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <optional>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

struct FileMethods
{
    const sqlite3_io_methods *original = nullptr;
    sqlite3_io_methods patched{};
};

// The default file system of the database engine, failing as a full disk does while `full` is set:
// the shared-memory index cannot grow and writes find no room (with ENOSPC as the system's error).
class FullDisk
{
public:
    FullDisk()
    {
        base_ = sqlite3_vfs_find(nullptr);
        vfs_ = *base_;
        vfs_.zName = "full-disk";
        vfs_.xOpen = &FullDisk::open;
        vfs_.xGetLastError = &FullDisk::lastError;
        sqlite3_vfs_register(&vfs_, 1);
    }
    ~FullDisk()
    {
        full = false;
        onFull = {};
        sqlite3_vfs_unregister(&vfs_);
        sqlite3_vfs_register(base_, 1);
    }
    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;

    // Read by whichever thread writes (a save beside the main thread too).
    static inline std::atomic<bool> full{false};
    // Called, on the thread that writes, each time the engine finds the disk full.
    static inline std::function<void()> onFull;

private:
    // The engine gives the database file and its journals different methods: each set is patched once.
    static FileMethods *methodsOf(const sqlite3_file *file)
    {
        for (FileMethods &m : methods_)
            if (m.original == file->pMethods || &m.patched == file->pMethods)
                return &m;
        return nullptr;
    }
    static int open(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
    {
        const int rc = base_->xOpen(base_, name, file, flags, outFlags);
        if (rc != SQLITE_OK || !file->pMethods)
            return rc;
        FileMethods *m = methodsOf(file);
        for (FileMethods &slot : methods_)
            if (!m && !slot.original) {
                m = &slot;
                m->original = file->pMethods;
                m->patched = *file->pMethods;
                m->patched.xWrite = &FullDisk::write;
                if (m->original->iVersion >= 2 && m->original->xShmMap)
                    m->patched.xShmMap = &FullDisk::shmMap;
            }
        if (m)
            file->pMethods = &m->patched;
        return rc;
    }
    static int write(sqlite3_file *file, const void *data, int amount, sqlite3_int64 offset)
    {
        if (full) {
            tellFull();
            return SQLITE_FULL;
        }
        return methodsOf(file)->original->xWrite(file, data, amount, offset);
    }
    static int shmMap(sqlite3_file *file, int region, int size, int extend, void volatile **memory)
    {
        if (full) {
            tellFull();
            errno = ENOSPC;
            return SQLITE_IOERR_SHMSIZE;
        }
        return methodsOf(file)->original->xShmMap(file, region, size, extend, memory);
    }
    static void tellFull()
    {
        if (onFull)
            onFull();
    }
    static int lastError(sqlite3_vfs *, int size, char *text)
    {
        return full ? ENOSPC : base_->xGetLastError(base_, size, text);
    }

    static inline sqlite3_vfs *base_ = nullptr;
    static inline sqlite3_vfs vfs_{};
    static inline FileMethods methods_[4];
};

// While it exists, the kit's writes find `room` bytes free on every disk (0: a full disk).
class FullFiles
{
public:
    explicit FullFiles(qint64 room = 0, kit::detail::FileSystemFaults faults = {})
    {
        faults.room = room;
        kit::detail::setFileSystemFaultsForTesting(std::move(faults));
    }
    ~FullFiles() { kit::detail::clearFileSystemFaultsForTesting(); }
    FullFiles(const FullFiles &) = delete;
    FullFiles &operator=(const FullFiles &) = delete;
};

// Runs `check` in a child process with a new tmpfs of `bytes` bytes mounted at the folder it gets.
// Answers what `check` answered (empty: it passed), or nothing when this system cannot give the child
// a file system of its own (no mount namespaces), so that the caller can skip.
// When `at` is given, the file system is mounted there (an existing folder) instead, for the child only.
inline std::optional<QString> runOnSmallFileSystem(qint64 bytes, const std::function<QString(const QString &)> &check,
                                                   const QString &at = QString())
{
    QTemporaryDir temporaryMountPoint;
    if (at.isEmpty() && !temporaryMountPoint.isValid())
        return std::nullopt;
    const QString mountPoint = at.isEmpty() ? temporaryMountPoint.path() : at;
    int channel[2];
    if (::pipe(channel) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        const auto answer = [&](const QByteArray &text, int code) {
            [[maybe_unused]] const ssize_t n = ::write(channel[1], text.constData(), size_t(text.size()));
            ::_exit(code);
        };
        // A mount namespace of its own, private, so that nothing of it reaches the rest of the system.
        if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            answer(QByteArray(), 77);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            answer(QByteArray(), 77);
        const QByteArray options = "size=" + QByteArray::number(bytes);
        const QByteArray folder = QFile::encodeName(mountPoint);
        if (::mount("rvtest", folder.constData(), "tmpfs", 0, options.constData()) != 0)
            answer(QByteArray(), 77);
        answer(check(mountPoint).toUtf8(), 0);
    }
    ::close(channel[1]);
    QByteArray text;
    char buffer[512];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);)
        if (n > 0)
            text.append(buffer, n);
    ::close(channel[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return QStringLiteral("The child process could not be run.");
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return QStringLiteral("The child process ended with status %1.").arg(status);
    return QString::fromUtf8(text);
}

} // namespace testsupport

using testsupport::FullDisk;
using testsupport::FullFiles;
using testsupport::runOnSmallFileSystem;
