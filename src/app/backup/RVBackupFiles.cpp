#include "RVBackupFiles.h"

#include "model/RVDocument.h"
#include "model/RVModelVersions.h"

#include "kit/Bundle.h"
#include "kit/ManagedObjectContext.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RVBackupFiles {

namespace {

QString tr(const char *text)
{
    return kit::localized(text);
}

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool syncPath(const QString &path, bool directory)
{
    const int fd = ::open(native(path).constData(), directory ? (O_RDONLY | O_DIRECTORY) : O_RDONLY);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// A new, empty file with a unique name beside `path` (mode 0600); empty on failure.
QString makeTemporaryBeside(const QString &path, const char *purpose, QString *problem)
{
    const QFileInfo info(path);
    QByteArray name = native(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QLatin1Char('.') +
                             QLatin1String(purpose) + QStringLiteral("-XXXXXX"));
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        *problem = systemError();
        return QString();
    }
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    ::close(fd);
    return QFile::decodeName(name);
}

void removeWithCompanions(const QString &path)
{
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
}

QString sqliteProblem(sqlite3 *db, int code)
{
    return QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}

class Connection
{
public:
    Connection(const QString &path, int flags) { code_ = sqlite3_open_v2(native(path).constData(), &db_, flags, nullptr); }
    ~Connection() { sqlite3_close_v2(db_); }
    bool ok() const { return code_ == SQLITE_OK; }
    sqlite3 *get() const { return db_; }
    QString problem() const { return sqliteProblem(db_, code_); }

private:
    sqlite3 *db_ = nullptr;
    int code_ = SQLITE_OK;
};

// Copies every page of the source database into the (empty) destination file and turns it into a
// database of its own: one file, no "-wal" beside it.
bool copyPages(const QString &source, int sourceFlags, const QString &destination, QString *problem)
{
    Connection from(source, sourceFlags);
    if (!from.ok()) {
        *problem = from.problem();
        return false;
    }
    sqlite3_busy_timeout(from.get(), 5000);
    Connection to(destination, SQLITE_OPEN_READWRITE);
    if (!to.ok()) {
        *problem = to.problem();
        return false;
    }
    sqlite3_backup *backup = sqlite3_backup_init(to.get(), "main", from.get(), "main");
    if (!backup) {
        *problem = sqliteProblem(to.get(), SQLITE_ERROR);
        return false;
    }
    int code = SQLITE_OK;
    do {
        code = sqlite3_backup_step(backup, -1);
        if (code == SQLITE_BUSY || code == SQLITE_LOCKED)
            sqlite3_sleep(20);
    } while (code == SQLITE_OK || code == SQLITE_BUSY || code == SQLITE_LOCKED);
    sqlite3_backup_finish(backup);
    if (code != SQLITE_DONE) {
        *problem = QString::fromUtf8(sqlite3_errstr(code));
        return false;
    }
    char *message = nullptr;
    if (sqlite3_exec(to.get(), "PRAGMA journal_mode=DELETE", nullptr, nullptr, &message) != SQLITE_OK) {
        *problem = QString::fromUtf8(message ? message : "journal mode");
        sqlite3_free(message);
        return false;
    }
    return true;
}

bool integrityCheck(const QString &path, int flags, QString *problem)
{
    Connection db(path, flags);
    if (!db.ok()) {
        *problem = db.problem();
        return false;
    }
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db.get(), "PRAGMA integrity_check(1)", -1, &statement, nullptr) != SQLITE_OK) {
        *problem = sqliteProblem(db.get(), SQLITE_ERROR);
        return false;
    }
    const int code = sqlite3_step(statement);
    QString answer;
    if (code == SQLITE_ROW)
        answer = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
    else
        *problem = sqliteProblem(db.get(), code);
    sqlite3_finalize(statement);
    if (code != SQLITE_ROW)
        return false;
    if (answer != QLatin1String("ok")) {
        *problem = answer;
        return false;
    }
    return true;
}

bool checkStoreVersion(const QString &path, QString *problem)
{
    kit::StoreMetadata metadata;
    kit::StoreError failure;
    if (!kit::ManagedObjectContext::metadataForStoreAtPath(path, &metadata, &failure)) {
        *problem = failure.message;
        return false;
    }
    const kit::ManagedObjectModel &current = RVDocument::managedObjectModel();
    if (RVModelVersions::isCompatible(current, metadata))
        return true;
    const kit::ManagedObjectModel *model = RVModelVersions::modelForMetadata(metadata);
    if (model && RVModelVersions::mappingModel(*model, current))
        return true;
    *problem = tr("The file was written by another version of Ruvello.");
    return false;
}

} // namespace

namespace {

// The reason of a failure as the error the callers get.
bool succeeded(bool ok, const QString &why, RVError *error)
{
    if (!ok)
        RVErrorDetailedSet(error, RVErrorDomain(), 0, __FILE__, __LINE__, kit::Value(why), kit::Value(RVLocalizedDescriptionKey));
    return ok;
}

bool writeCopy(const QString &source, const QString &destination, QString &why)
{
    if (!QFileInfo(source).isFile()) {
        why = tr("The database file does not exist.");
        return false;
    }
    const QString temporary = makeTemporaryBeside(destination, "backup", &why);
    if (temporary.isEmpty())
        return false;
    if (!copyPages(source, SQLITE_OPEN_READWRITE, temporary, &why) || !syncPath(temporary, false)) {
        if (why.isEmpty())
            why = systemError();
        removeWithCompanions(temporary);
        return false;
    }
    if (::rename(native(temporary).constData(), native(destination).constData()) != 0) {
        why = systemError();
        removeWithCompanions(temporary);
        return false;
    }
    syncPath(QFileInfo(destination).absolutePath(), true);
    return true;
}

bool checkBackup(const QString &path, QString &why)
{
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable()) {
        why = tr("The file cannot be read.");
        return false;
    }
    if (!integrityCheck(path, SQLITE_OPEN_READONLY, &why))
        return false;
    return checkStoreVersion(path, &why);
}

} // namespace

bool writeCopy(const QString &source, const QString &destination, RVError *error)
{
    QString why;
    return succeeded(writeCopy(source, destination, why), why, error);
}

bool checkBackup(const QString &path, RVError *error)
{
    QString why;
    return succeeded(checkBackup(path, why), why, error);
}

Revert::Revert(const QString &backupPath, const QString &databasePath) : backup_(backupPath), database_(databasePath) {}

Revert::~Revert()
{
    if (!staged_.isEmpty() && !swapped_)
        removeWithCompanions(staged_);
}

bool Revert::stage(RVError *error)
{
    QString why;
    return succeeded(stage(why), why, error);
}

bool Revert::stage(QString &why)
{
    const QFileInfo info(backup_);
    if (!info.isFile() || !info.isReadable()) {
        why = tr("The file cannot be read.");
        return false;
    }
    staged_ = makeTemporaryBeside(database_, "revert", &why);
    if (staged_.isEmpty())
        return false;
    // The copy is checked rather than the chosen file, so what is checked is what goes in place.
    if (!copyPages(backup_, SQLITE_OPEN_READONLY, staged_, &why) || !integrityCheck(staged_, SQLITE_OPEN_READONLY, &why) ||
        !checkStoreVersion(staged_, &why) || !syncPath(staged_, false)) {
        // The reason names the file the user chose, not the copy.
        why.replace(QFileInfo(staged_).fileName(), info.fileName());
        removeWithCompanions(staged_);
        staged_.clear();
        return false;
    }
    return true;
}

bool Revert::swap(RVError *error)
{
    QString why;
    return succeeded(swap(why), why, error);
}

bool Revert::swap(QString &why)
{
    if (staged_.isEmpty()) {
        why = tr("No backup was prepared.");
        return false;
    }
    aside_ = makeTemporaryBeside(database_, "before-revert", &why);
    if (aside_.isEmpty())
        return false;
    if (::rename(native(database_).constData(), native(aside_).constData()) != 0) {
        why = systemError();
        QFile::remove(aside_);
        aside_.clear();
        return false;
    }
    // A "-wal" left by the closed store belongs to the old file and goes with it; "-shm" is only an
    // index and is rebuilt.
    if (QFileInfo::exists(database_ + QStringLiteral("-wal")))
        ::rename(native(database_ + QStringLiteral("-wal")).constData(), native(aside_ + QStringLiteral("-wal")).constData());
    QFile::remove(database_ + QStringLiteral("-shm"));
    if (::rename(native(staged_).constData(), native(database_).constData()) != 0) {
        why = systemError();
        QString ignored;
        putBack(ignored);
        return false;
    }
    swapped_ = true;
    syncPath(QFileInfo(database_).absolutePath(), true);
    return true;
}

void Revert::finish()
{
    if (!aside_.isEmpty())
        removeWithCompanions(aside_);
    aside_.clear();
}

bool Revert::putBack(RVError *error)
{
    QString why;
    return succeeded(putBack(why), why, error);
}

bool Revert::putBack(QString &why)
{
    if (aside_.isEmpty())
        return true;
    QFile::remove(database_ + QStringLiteral("-wal"));
    QFile::remove(database_ + QStringLiteral("-shm"));
    if (::rename(native(aside_).constData(), native(database_).constData()) != 0) {
        why = systemError();
        return false;
    }
    if (QFileInfo::exists(aside_ + QStringLiteral("-wal")))
        ::rename(native(aside_ + QStringLiteral("-wal")).constData(), native(database_ + QStringLiteral("-wal")).constData());
    QFile::remove(aside_ + QStringLiteral("-shm"));
    aside_.clear();
    swapped_ = false;
    syncPath(QFileInfo(database_).absolutePath(), true);
    return true;
}

} // namespace RVBackupFiles
