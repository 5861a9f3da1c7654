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
//    checked copy is staged there first, the database (with its "-wal" and "-shm") is moved aside,
//    the copy renamed into place; putBack() undoes that when the reverted file cannot be opened.
//
// Any thread; nothing here touches the model.

#include "foundation/RVError.h"

#include <QString>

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

} // namespace RVBackupFiles
