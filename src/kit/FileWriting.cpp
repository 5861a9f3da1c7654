#include "FileWriting.h"

#include "Bundle.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kit {

namespace detail {

namespace {

// Every thread's writes look at the faults; they are never destroyed, so that a write still under
// way on another thread while the process ends finds them whole.
struct FaultState
{
    std::mutex mutex;
    FileSystemFaults faults;
    bool faulty = false; // set while faults are injected: the calls look at them only then
};

FaultState &faultState()
{
    static FaultState *state = new FaultState;
    return *state;
}

std::mutex &faultsMutex() { return faultState().mutex; }

FileSystemFaults &faults() { return faultState().faults; }

bool &faulty() { return faultState().faulty; }

void before(const char *call, const char *path)
{
    std::function<void(const char *, const char *)> hook;
    {
        std::lock_guard lock(faultsMutex());
        if (!faulty())
            return;
        hook = faults().beforeCall;
    }
    if (hook)
        hook(call, path);
}

} // namespace

void setFileSystemFaultsForTesting(FileSystemFaults value)
{
    std::lock_guard lock(faultsMutex());
    faults() = std::move(value);
    faulty() = true;
}

void clearFileSystemFaultsForTesting()
{
    std::lock_guard lock(faultsMutex());
    faults() = FileSystemFaults();
    faulty() = false;
}

namespace sys {

ssize_t write(int fd, const void *data, size_t size)
{
    before("write", nullptr);
    {
        std::lock_guard lock(faultsMutex());
        if (faulty() && faults().room >= 0) {
            if (faults().room == 0 && size > 0) {
                errno = ENOSPC;
                return -1;
            }
            size = std::min<size_t>(size, size_t(faults().room));
            const ssize_t written = ::write(fd, data, size);
            if (written > 0)
                faults().room -= written;
            return written;
        }
    }
    return ::write(fd, data, size);
}

int fsync(int fd)
{
    before("fsync", nullptr);
    return ::fsync(fd);
}

int rename(const char *from, const char *to)
{
    before("rename", from);
    return ::rename(from, to);
}

int link(const char *from, const char *to)
{
    before("link", from);
    {
        std::lock_guard lock(faultsMutex());
        if (faulty() && faults().noHardLinks) {
            errno = EPERM;
            return -1;
        }
    }
    return ::link(from, to);
}

int unlink(const char *path)
{
    before("unlink", path);
    return ::unlink(path);
}

namespace {
int renameWithFlags(const char *from, const char *to, unsigned flags)
{
    {
        std::lock_guard lock(faultsMutex());
        if (faulty() && faults().noExchange) {
            errno = EINVAL;
            return -1;
        }
    }
    return int(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, flags));
}
} // namespace

int exchange(const char *a, const char *b)
{
    before("exchange", a);
    return renameWithFlags(a, b, RENAME_EXCHANGE);
}

int renameNoReplace(const char *from, const char *to)
{
    before("rename-noreplace", from);
    return renameWithFlags(from, to, RENAME_NOREPLACE);
}

} // namespace sys

} // namespace detail

namespace {

QByteArray native(const QString &path) { return QFile::encodeName(path); }

bool fail(QString *error, int code)
{
    if (error)
        *error = describeSystemError(code);
    return false;
}

// The process's umask, read without changing it (umask() would, for every thread at once).
mode_t currentUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        while (!status.atEnd()) {
            const QByteArray line = status.readLine();
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(mask);
            }
        }
    }
    return 022;
}

// An unbuffered device over a descriptor: every write reaches the system at once, and its failure is
// the system's.
class DescriptorDevice : public QIODevice
{
public:
    explicit DescriptorDevice(int fd) : fd_(fd) { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }
    bool isSequential() const override { return true; }
    int failure() const { return failure_; }
    qint64 written() const { return written_; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        if (failure_)
            return -1;
        qint64 done = 0;
        while (done < size) {
            const ssize_t n = detail::sys::write(fd_, data + done, size_t(size - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                failure_ = n < 0 ? errno : ENOSPC;
                setErrorString(describeSystemError(failure_));
                return -1;
            }
            done += n;
        }
        written_ += done;
        return done;
    }

private:
    int fd_;
    int failure_ = 0;
    qint64 written_ = 0;
};

// Matched by every thread's writes (Qt guards its compilation); never destroyed, as the leftovers'
// record below.
const QRegularExpression &temporaryForm()
{
    static const QRegularExpression *form = new QRegularExpression(
        QStringLiteral("^\\.(.+)\\.([a-z]+(?:-[a-z]+)*)-[A-Za-z0-9]{6}(?:-wal|-shm|-journal)?$"));
    return *form;
}

} // namespace

// strerror_r: std::strerror may answer a buffer that another thread's call overwrites.
QString systemErrorText(int code)
{
    char buffer[256] = {};
    return QString::fromLocal8Bit(::strerror_r(code, buffer, sizeof buffer));
}

QString describeSystemError(int code)
{
    const char *advice = nullptr;
    switch (code) {
    case ENOSPC:
    case EDQUOT:
        advice = "Free some space on the disk, then try again.";
        break;
    case EACCES:
    case EPERM:
        advice = "Check that you may write to the folder (its permissions and owner).";
        break;
    case EROFS:
        advice = "The disk can only be read: choose a place on another disk.";
        break;
    case EIO:
        advice = "The disk could not be written; it may be failing or disconnected.";
        break;
    default:
        break;
    }
    const QString text = systemErrorText(code);
    return advice ? text + QStringLiteral(". ") + localized(advice) : text;
}

QString temporaryNameTemplate(const QString &path, const QString &purpose)
{
    const QFileInfo info(path);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QLatin1Char('.') + purpose +
        QStringLiteral("-XXXXXX");
}

QString makeTemporaryBeside(const QString &path, const QString &purpose, QString *error)
{
    QByteArray name = native(temporaryNameTemplate(path, purpose));
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        fail(error, errno);
        return QString();
    }
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    ::close(fd);
    return QFile::decodeName(name);
}

QString freeTemporaryNameBeside(const QString &path, const QString &purpose, QString *error)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const QString pattern = temporaryNameTemplate(path, purpose);
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString name = pattern;
        QByteArray random(6, '\0');
        arc4random_buf(random.data(), size_t(random.size()));
        for (int i = 0; i < 6; ++i)
            name[name.size() - 6 + i] = QLatin1Char(letters[uchar(random[i]) % (sizeof letters - 1)]);
        struct stat st = {};
        if (::lstat(native(name).constData(), &st) != 0) {
            if (errno == ENOENT)
                return name;
            fail(error, errno);
            return QString();
        }
    }
    fail(error, EEXIST);
    return QString();
}

std::optional<TemporaryName> parseTemporaryName(const QString &fileName)
{
    const QRegularExpressionMatch match = temporaryForm().match(fileName);
    if (!match.hasMatch())
        return std::nullopt;
    return TemporaryName{match.captured(1), match.captured(2)};
}

bool syncFolderOf(const QString &path)
{
    const int fd = ::open(native(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = detail::sys::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error, FileMode mode)
{
    return writeFileAtomically(
        path, [&bytes](QIODevice &device, QString *) { return device.write(bytes) == bytes.size(); }, error, mode);
}

namespace {

// Writes what `produce` writes to a new temporary file beside `path` with `permissions`, checks its
// size and syncs it. Answers its name, or empty (with the system's reason) when anything failed; the
// temporary is gone then.
QString writeTemporary(const QString &path, const std::function<bool(QIODevice &, QString *)> &produce,
                       mode_t permissions, QString *error, bool *produced = nullptr)
{
    const QString temporary = makeTemporaryBeside(path, QStringLiteral("write"), error);
    if (temporary.isEmpty())
        return QString();
    const QByteArray temporaryName = native(temporary);
    const int fd = ::open(temporaryName.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        ::unlink(temporaryName.constData());
        fail(error, code);
        return QString();
    }
    const auto abandon = [&](int code) {
        ::close(fd);
        ::unlink(temporaryName.constData());
        fail(error, code);
        return QString();
    };
    if (produced)
        *produced = true;
    DescriptorDevice device(fd);
    QString produceError;
    const bool ok = produce(device, &produceError);
    if (device.failure())
        return abandon(device.failure());
    if (!ok) {
        ::close(fd);
        ::unlink(temporaryName.constData());
        if (error)
            *error = produceError.isEmpty() ? describeSystemError(EIO) : produceError;
        return QString();
    }
    // What is on the disk is what was written: a short file never takes the old one's place.
    struct stat written = {};
    if (::fstat(fd, &written) != 0)
        return abandon(errno);
    if (written.st_size != device.written())
        return abandon(ENOSPC);
    if (::fchmod(fd, permissions) != 0)
        return abandon(errno);
    if (detail::sys::fsync(fd) != 0)
        return abandon(errno);
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(temporaryName.constData());
        fail(error, code);
        return QString();
    }
    return temporary;
}

} // namespace

namespace {

// When this process started (near enough), in milliseconds since the epoch: a temporary older than
// that is no write of this process. A plain number, so that nothing of it ends while a write of
// another thread may still read it as the process ends.
const qint64 processStartMSecs = QDateTime::currentMSecsSinceEpoch();

// The temporaries that killed writes of the file at `path` left beside it (".NAME.write-XXXXXX" older
// than this process) go once the file is written again, wherever it is (a user's export too). Reading
// the folder at every write would make writing many files of one folder (a record file per
// instrument) quadratic: a folder's leftovers are kept by the file they were for, and the folder is
// read again only when something changed it since this process last wrote there (its modification
// time then differs from the one seen after that write). Writes of several threads into one folder
// change it for one another and so read it again more often; the record stays right either way.
struct FolderLeftovers
{
    std::map<QString, QStringList> byTarget;
    timespec modified = {};
};

// Shared by every thread's writes, under its mutex. Never destroyed: a write still under way on
// another thread while the process ends finds it whole.
struct Leftovers
{
    std::mutex mutex;
    std::map<QString, FolderLeftovers> byFolder;
};

Leftovers &leftovers()
{
    static Leftovers *value = new Leftovers;
    return *value;
}

// A fork (a crash test's writer, a helper process started) takes the locks of what writes share
// first and lets go of them on both sides after: a child never inherits a lock that another thread's
// write held at that moment, which it would wait on for ever at its first write. Registered at
// start-up, before the handlers of writers that wait for their writes at a fork: those run first,
// while these locks are still free.
void lockSharedState()
{
    detail::faultsMutex().lock();
    leftovers().mutex.lock();
}

void unlockSharedState()
{
    leftovers().mutex.unlock();
    detail::faultsMutex().unlock();
}

[[maybe_unused]] const bool sharedStateLockedAtFork =
    ::pthread_atfork(lockSharedState, unlockSharedState, unlockSharedState) == 0;

std::optional<timespec> folderModified(const QString &folder)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0)
        return std::nullopt;
    return st.st_mtim;
}

bool sameTime(const timespec &a, const timespec &b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Whether the folder is as this process's last write there left it (taken before a write begins).
bool folderUnchangedSinceLastWrite(const QString &folder)
{
    const std::optional<timespec> now = folderModified(folder);
    Leftovers &shared = leftovers();
    std::lock_guard lock(shared.mutex);
    const auto found = shared.byFolder.find(folder);
    return now && found != shared.byFolder.end() && sameTime(found->second.modified, *now);
}

// The leftovers of earlier runs' writes in the folder, by the file they were for.
std::map<QString, QStringList> readLeftovers(const QString &folder)
{
    std::map<QString, QStringList> byTarget;
    const QFileInfoList entries =
        QDir(folder).entryInfoList({QStringLiteral(".*.write-??????")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        const std::optional<TemporaryName> name = parseTemporaryName(entry.fileName());
        if (!entry.isSymLink() && name && name->purpose == QLatin1String("write") &&
            entry.lastModified().toMSecsSinceEpoch() < processStartMSecs)
            byTarget[name->target].append(entry.absoluteFilePath());
    }
    return byTarget;
}

void removeEarlierWriteTemporaries(const QString &path, bool folderUnchanged)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    // The folder is read outside the lock: a write of another thread waits for no listing.
    std::optional<std::map<QString, QStringList>> read;
    if (!folderUnchanged)
        read = readLeftovers(folder);
    Leftovers &shared = leftovers();
    QStringList mine;
    {
        std::lock_guard lock(shared.mutex);
        FolderLeftovers &state = shared.byFolder[folder];
        if (read)
            state.byTarget = std::move(*read);
        if (auto target = state.byTarget.find(info.fileName()); target != state.byTarget.end()) {
            mine = std::move(target->second);
            state.byTarget.erase(target);
        }
    }
    for (const QString &leftover : mine)
        QFile::remove(leftover);
    const std::optional<timespec> after = folderModified(folder);
    std::lock_guard lock(shared.mutex);
    shared.byFolder[folder].modified = after.value_or(timespec{});
}

} // namespace

bool writeFileAtomically(const QString &givenPath, const std::function<bool(QIODevice &, QString *)> &produce,
                         QString *error, FileMode mode)
{
    // A link stays a link: the file it names is replaced.
    QString path = givenPath;
    const QFileInfo given(givenPath);
    if (given.isSymLink()) {
        path = given.symLinkTarget();
        if (path.isEmpty())
            return fail(error, ENOENT);
    }
    const bool folderUnchanged = folderUnchangedSinceLastWrite(QFileInfo(path).absolutePath());
    struct stat old = {};
    const bool exists = ::stat(native(path).constData(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode))
        return fail(error, EISDIR);
    mode_t permissions = S_IRUSR | S_IWUSR;
    if (mode == FileMode::LikeExisting)
        permissions = exists ? (old.st_mode & 07777) : (0666 & ~currentUmask());
    const QString temporary = writeTemporary(path, produce, permissions, error);
    if (temporary.isEmpty())
        return false;
    const QByteArray temporaryName = native(temporary);
    if (detail::sys::rename(temporaryName.constData(), native(path).constData()) != 0) {
        const int code = errno;
        ::unlink(temporaryName.constData());
        return fail(error, code);
    }
    syncFolderOf(path);
    removeEarlierWriteTemporaries(path, folderUnchanged);
    return true;
}

bool copyFileWithoutReplacing(const QString &source, const QString &destination, QString *error, FileMode mode)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        if (error)
            *error = in.errorString();
        return false;
    }
    struct stat old = {};
    mode_t permissions = S_IRUSR | S_IWUSR;
    if (mode == FileMode::LikeExisting && ::fstat(in.handle(), &old) == 0)
        permissions = old.st_mode & 07777;
    const QString temporary = writeTemporary(
        destination,
        [&in](QIODevice &out, QString *why) {
            for (;;) {
                const QByteArray chunk = in.read(1 << 20);
                if (chunk.isEmpty())
                    break;
                if (out.write(chunk) != chunk.size())
                    return false;
            }
            if (in.error() != QFileDevice::NoError) {
                *why = in.errorString();
                return false;
            }
            return true;
        },
        permissions, error);
    if (temporary.isEmpty())
        return false;
    if (!placeWithoutReplacing(temporary, destination, error)) {
        QFile::remove(temporary);
        return false;
    }
    return true;
}

bool placeWithoutReplacing(const QString &temporary, const QString &path, QString *error, int *code)
{
    const QByteArray from = native(temporary);
    const QByteArray to = native(path);
    const auto failed = [&](int reason) {
        if (code)
            *code = reason;
        return fail(error, reason);
    };
    if (detail::sys::link(from.constData(), to.constData()) == 0) {
        detail::sys::unlink(from.constData());
        syncFolderOf(path);
        return true;
    }
    if (errno != EPERM && errno != EXDEV && errno != EMLINK && errno != ENOTSUP && errno != ENOSYS)
        return failed(errno);
    if (detail::sys::renameNoReplace(from.constData(), to.constData()) == 0) {
        syncFolderOf(path);
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return failed(errno);
    // Neither: the name is checked and the file renamed at once after.
    struct stat st = {};
    if (::lstat(to.constData(), &st) == 0)
        return failed(EEXIST);
    if (detail::sys::rename(from.constData(), to.constData()) != 0)
        return failed(errno);
    syncFolderOf(path);
    return true;
}

namespace {

struct QueuedFileWriters
{
    std::mutex mutex;
    std::vector<std::function<void()>> waits;
};

QueuedFileWriters &queuedFileWriters()
{
    static QueuedFileWriters *value = new QueuedFileWriters;
    return *value;
}

} // namespace

void addQueuedFileWriter(std::function<void()> waitForWrites)
{
    QueuedFileWriters &writers = queuedFileWriters();
    std::lock_guard lock(writers.mutex);
    writers.waits.push_back(std::move(waitForWrites));
}

void waitForQueuedFileWrites()
{
    std::vector<std::function<void()>> waits;
    {
        QueuedFileWriters &writers = queuedFileWriters();
        std::lock_guard lock(writers.mutex);
        waits = writers.waits;
    }
    for (const std::function<void()> &wait : waits)
        wait();
}

bool sameFileContents(const QString &a, const QString &b)
{
    QFile first(a), second(b);
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly) || first.size() != second.size())
        return false;
    while (!first.atEnd()) {
        const QByteArray chunk = first.read(1 << 20);
        if (chunk.isEmpty() || second.read(chunk.size()) != chunk)
            return false;
    }
    return true;
}

} // namespace kit
