#pragma once

// The file work of backups: copies of the database file and the revert that puts one in its place.
//
//  - A copy is taken through SQLite's online backup, never as a byte copy of the file: the database
//    runs in WAL mode, so committed changes may still sit in its "-wal" file. The copy is a single
//    file (rollback journal), written to a temporary name in the target folder, synced, made
//    readable by its owner only (0600) and renamed into place, so a failure leaves no half file.
//  - A backup chosen for a revert is opened read-only and checked before anything changes: SQLite's
//    integrity check passes, and it is a store of this model or of an older one (which opening
//    migrates). Whatever fails, the database stays as it was.
//  - The revert itself happens beside the database, never through a shared temporary folder: the
//    checked copy is staged there first; the closed database's "-wal" is folded into it, the database
//    gets a second name aside (a hard link, or a whole copy where the file system has no hard links)
//    and the copy is renamed over it in one step, so that at no moment is there no database at its
//    path. putBack() undoes that when the reverted file cannot be opened.
//  - At start-up, before a template is placed, recoverInterruptedRevert() puts back a database that an
//    interrupted revert left aside (a revert made by an earlier version could leave nothing at the
//    path, and a start-up of that version then placed an empty database there) or keeps it beside the
//    one in place, and removeStaleTemporaries() removes the temporary files that a killed process left.
//
// Any thread; nothing here touches the model.

#include "foundation/RVError.h"

#include <QDateTime>
#include <QString>

#include <functional>

namespace RVBackupFiles {

// A consistent copy of the SQLite database at `source` at `destination` (replacing a file there).
bool writeCopy(const QString &source, const QString &destination, RVError *error);

// Whether the file at `path` is an intact store that this program can open (after migration).
bool checkBackup(const QString &path, RVError *error);

// A revert in three steps. stage() checks the backup and copies it beside the database; swap() puts
// it in place (the store must be closed); finish() removes the old database, putBack() restores it.
class Revert
{
public:
    Revert(const QString &backupPath, const QString &databasePath);
    ~Revert();
    Revert(const Revert &) = delete;
    Revert &operator=(const Revert &) = delete;

    bool stage(RVError *error);
    bool swap(RVError *error);
    void finish();
    bool putBack(RVError *error);

    const QString &stagedPath() const { return staged_; }
    const QString &asidePath() const { return aside_; }

private:
    bool stage(QString &why);
    bool swap(QString &why);
    bool putBack(QString &why);

    QString backup_;
    QString database_;
    QString staged_;
    QString aside_;
    bool swapped_ = false;
};

// What recoverInterruptedRevert() found.
enum class Recovery {
    Nothing, // no revert was interrupted before it was done
    Restored, // nothing was at the database path; the database left aside is back there
    Kept, // another database is in place; the one aside is kept beside it (*kept)
    Failed, // it could not be moved (the reason says why; the file stays aside)
};

// Looks beside the database for what an interrupted revert left aside. When the database path holds
// nothing, the newest such file (with its "-wal") is put back there. When it holds the same file (the
// revert stopped before the backup was put in place), the second name goes. When it holds another
// database, the one aside is never removed: it becomes "NAME before revert.ruvello" (or "NAME before
// revert N.ruvello") beside it, a backup the user can revert to. What went wrong (the reason of a
// failure, RVFileWriteError) is in *error.
Recovery recoverInterruptedRevert(const QString &databasePath, RVError *error = nullptr, QStringList *kept = nullptr);

// When nothing is at `databasePath` (after recoverInterruptedRevert()), puts back there the newest whole
// store that the program left beside it under the temporary name of a swap (with its "-wal"): a swap
// that an earlier version stopped halfway could leave the database only there. Any other whole store
// under such a name is kept beside it as "NAME recovered.ruvello" ("NAME recovered N.ruvello"), never
// removed. Restored names the file put back in *from and those kept in *kept; Failed gives the reason
// in *error. Copies still being written (names of writes, copies, originals kept) are never put back.
Recovery recoverMissingDatabase(const QString &databasePath, RVError *error = nullptr, QString *from = nullptr,
                                QStringList *kept = nullptr);

// Removes, in `folder`, the temporary files that killed processes left (with their "-wal", "-shm" and
// "-journal") and that are older than `olderThan`: only names of the program's form (see
// kit::parseTemporaryName) of files written, copied or backed up, and, for the database named
// `databaseName`, those of its reverts, migrations, originals kept, store builds and swaps (also as
// earlier versions named them). What an interrupted revert left aside is recoverInterruptedRevert()'s to
// handle, never removed here, and while the database is missing no whole store is removed. Answers
// the names removed.
QStringList removeStaleTemporaries(const QString &folder, const QString &databaseName, const QDateTime &olderThan);

// The same for a folder of plain files (preferences, caches): the temporaries of files written, and
// the names "NAME.XXXXXX" an earlier version left for the files named in `earlierNamesOf`.
QStringList removeStaleFileTemporaries(const QString &folder, const QStringList &earlierNamesOf,
                                       const QDateTime &olderThan);

namespace detail {
// Tests only: called with the number of each step of Revert::swap (1 to kSwapSteps) just before
// it is taken, so that a test can stop the process there.
constexpr int kSwapSteps = 4;
void setSwapStepHookForTesting(std::function<void(int)> hook);
} // namespace detail

} // namespace RVBackupFiles
