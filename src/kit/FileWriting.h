#pragma once

// Writing files so that nothing the user had is ever replaced by less.
//
//  - Every temporary file the program makes beside a file follows one rule: ".NAME.PURPOSE-XXXXXX"
//    for a file named NAME, PURPOSE a word of letters and "-", XXXXXX six letters or digits.
//    parseTemporaryName() recognises that form, so that start-up can tell the program's own
//    temporaries from anything else in a folder.
//  - writeFileAtomically() replaces a file with new contents: a temporary beside it, written, its
//    size checked, synced, then one rename over the file and the folder synced. On any failure the
//    temporary goes, the old file stays as it was, and the error is the system's reason with what to do
//    ("No space left on device. Free some space on the disk, then try again."). Once a write succeeds, what killed writes of the same file left
//    beside it (older than the process) goes too.
//  - The system calls that change files go through detail::sys, which tests can make fail as a full
//    disk, a file system without hard links or without an atomic exchange does, or stop before each
//    step.
//
// Any thread, several at once; a process forked while another thread writes can write at once.

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

#include <sys/types.h>

class QIODevice;

namespace kit {

// The system's text for an errno value ("No space left on device").
QString systemErrorText(int code);

// The system's text followed by what the user can do about it, where that is known ("No space left
// on device. Free some space on the disk, then try again."). The reasons this file's functions give
// are of this form.
QString describeSystemError(int code);

// The temporary name for `path` with `purpose` (without creating anything); XXXXXX stays literal.
QString temporaryNameTemplate(const QString &path, const QString &purpose);

// Creates a new, empty file (mode 0600) with a unique temporary name beside `path`. Empty on failure,
// with the system's reason in *error.
QString makeTemporaryBeside(const QString &path, const QString &purpose, QString *error);

// A unique temporary name beside `path` that nothing holds at the time of the call (for the callers
// that need the name free, such as a hard link or a database built there). Empty on failure.
QString freeTemporaryNameBeside(const QString &path, const QString &purpose, QString *error);

struct TemporaryName
{
    QString target; // the name of the file it stands beside ("data2.rvxml")
    QString purpose; // "write", "backup", "revert", ...
};

// The parts of a file name of the program's temporary form; nothing for any other name. The side
// files of a database ("-wal", "-shm", "-journal") count as the temporary they belong to.
std::optional<TemporaryName> parseTemporaryName(const QString &fileName);

enum class FileMode {
    LikeExisting, // the old file's permissions; a new file gets 0666 less the process's umask
    OwnerOnly, // 0600
};

// Replaces (or creates) the file at `path` with `bytes` as described above. A symbolic link at
// `path` stays; the file it names is replaced. On failure *error is the system's reason.
bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error,
                         FileMode mode = FileMode::LikeExisting);

// The same with the contents written by `produce` to an unbuffered device on the temporary. When
// `produce` answers false (its reason in *error, or the device's), nothing replaces the file.
bool writeFileAtomically(const QString &path, const std::function<bool(QIODevice &, QString *)> &produce,
                         QString *error, FileMode mode = FileMode::LikeExisting);

// A whole copy of the file at `source` at `destination`, which must be free: written and synced under a
// temporary name, then placed as placeWithoutReplacing() does. On failure nothing is at `destination`
// that was not there, and *error is the reason.
bool copyFileWithoutReplacing(const QString &source, const QString &destination, QString *error,
                              FileMode mode = FileMode::LikeExisting);

// Syncs the folder that holds `path`, so that a rename in it survives a power loss.
bool syncFolderOf(const QString &path);

// Writers that write files beside the window (a queue of their own) register how to wait for what
// they have queued; waitForQueuedFileWrites() waits for every one of them, for the end of a process
// that has no other place to wait (a test suite's, before its HOME goes). Any thread.
void addQueuedFileWriter(std::function<void()> waitForWrites);
void waitForQueuedFileWrites();

// Whether the two files can be read and hold the same bytes.
bool sameFileContents(const QString &a, const QString &b);

// Moves the file `temporary` to `path` only if nothing is there: a hard link and the temporary name
// removed where the file system has hard links, otherwise a rename that does not replace (or, where
// that is not known either, a rename once `path` is found free). On failure *error is the system's
// reason (EEXIST's when `path` exists) and the temporary stays.
bool placeWithoutReplacing(const QString &temporary, const QString &path, QString *error, int *code = nullptr);

namespace detail {

// Faults that tests inject into every file change of the program.
struct FileSystemFaults
{
    // Bytes the disk still has room for: writes beyond fail with ENOSPC. Negative: no limit.
    qint64 room = -1;
    // renameat2(RENAME_EXCHANGE) fails with EINVAL, as on file systems that do not have it.
    bool noExchange = false;
    // link() fails with EPERM, as on file systems without hard links.
    bool noHardLinks = false;
    // Called before every change (the name of the call and its first path), so that a test can stop
    // the process there.
    std::function<void(const char *call, const char *path)> beforeCall;
};
void setFileSystemFaultsForTesting(FileSystemFaults faults);
void clearFileSystemFaultsForTesting();

// The calls, with the faults above applied. Each answers as the system call does (errno set).
namespace sys {
ssize_t write(int fd, const void *data, size_t size);
int fsync(int fd);
int rename(const char *from, const char *to);
int link(const char *from, const char *to);
int unlink(const char *path);
int exchange(const char *a, const char *b); // renameat2(..., RENAME_EXCHANGE)
int renameNoReplace(const char *from, const char *to); // renameat2(..., RENAME_NOREPLACE)
} // namespace sys

} // namespace detail

} // namespace kit
