#include "RVBackupFiles.h"

#include "model/RVDocument.h"
#include "model/RVModelVersions.h"

#include "foundation/RVErrorCodes.h"

#include "kit/Bundle.h"
#include "kit/FileWriting.h"
#include "kit/SQLiteStore.h"
#include "kit/ManagedObjectContext.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sqlite3.h>

#include <optional>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RVBackupFiles {

namespace {

QString tr(const char *text) { return kit::localized(text); }

QByteArray native(const QString &path) { return QFile::encodeName(path); }

QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

bool syncPath(const QString &path, bool directory)
{
    const int fd = ::open(native(path).constData(), directory ? (O_RDONLY | O_DIRECTORY) : O_RDONLY);
    if (fd < 0)
        return false;
    const bool ok = kit::detail::sys::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// A new, empty file with a unique name beside `path` (mode 0600); empty on failure.
QString makeTemporaryBeside(const QString &path, const char *purpose, QString *problem)
{
    return kit::makeTemporaryBeside(path, QLatin1String(purpose), problem);
}

void removeWithCompanions(const QString &path)
{
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
}

// The reason of a failure of the database engine: the system's, with what to do, when the engine
// met one (a full disk is no "disk I/O error" to the user).
QString sqliteProblem(sqlite3 *db, int code)
{
    if (db && sqlite3_system_errno(db) != 0)
        return kit::describeSystemError(sqlite3_system_errno(db));
    if ((code & 0xff) == SQLITE_FULL)
        return kit::describeSystemError(ENOSPC);
    return QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}

class Connection
{
public:
    Connection(const QString &path, int flags)
    {
        code_ = sqlite3_open_v2(native(path).constData(), &db_, flags, nullptr);
    }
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
        *problem = sqliteProblem(to.get(), code);
        if (sqlite3_system_errno(to.get()) == 0 && sqlite3_system_errno(from.get()) != 0)
            *problem = sqliteProblem(from.get(), code);
        return false;
    }
    char *message = nullptr;
    if (const int rc = sqlite3_exec(to.get(), "PRAGMA journal_mode=DELETE", nullptr, nullptr, &message);
        rc != SQLITE_OK) {
        *problem = sqlite3_system_errno(to.get()) ? sqliteProblem(to.get(), rc)
                                                  : QString::fromUtf8(message ? message : "journal mode");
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

// A failure of the store itself also leaves its code in *storeFailure, when given.
bool checkStoreVersion(const QString &path, QString *problem, kit::StoreError::Code *storeFailure = nullptr)
{
    kit::StoreMetadata metadata;
    kit::StoreError failure;
    if (!kit::ManagedObjectContext::metadataForStoreAtPath(path, &metadata, &failure)) {
        *problem = failure.message;
        if (storeFailure)
            *storeFailure = failure.code;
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

std::function<void(int)> &swapStepHook()
{
    static std::function<void(int)> hook;
    return hook;
}

void step(int number)
{
    if (swapStepHook())
        swapStepHook()(number);
}

bool sameFile(const QString &a, const QString &b)
{
    struct stat first = {}, second = {};
    return ::stat(native(a).constData(), &first) == 0 && ::stat(native(b).constData(), &second) == 0 &&
        first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Checkpoints the "-wal" of the closed database at `path` into the file and empties it. Fails when
// that cannot be done (another program still reads the database), as the file alone would not be
// the database then.
bool foldWriteAheadLog(const QString &path, QString *problem)
{
    const QString wal = path + QStringLiteral("-wal");
    if (QFileInfo(wal).size() == 0)
        return true;
    {
        Connection db(path, SQLITE_OPEN_READWRITE);
        if (!db.ok()) {
            *problem = db.problem();
            return false;
        }
        sqlite3_busy_timeout(db.get(), 2000);
        char *message = nullptr;
        if (sqlite3_exec(db.get(), "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, &message) != SQLITE_OK) {
            *problem = QString::fromUtf8(message ? message : "checkpoint");
            sqlite3_free(message);
            return false;
        }
    }
    if (QFileInfo(wal).size() > 0) {
        *problem = tr("The database is still in use by another program.");
        return false;
    }
    return true;
}

// A second name for the file at `path`, unique, beside it: a hard link (*linked), or, where the file
// system has none, a free name for the caller to move the file to. No placeholder is made for the
// name: a stop here leaves nothing but a second name of the database. Empty on failure.
QString linkAside(const QString &path, const char *purpose, bool *linked, QString *problem)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = kit::freeTemporaryNameBeside(path, QLatin1String(purpose), problem);
        if (name.isEmpty())
            return QString();
        if (kit::detail::sys::link(native(path).constData(), native(name).constData()) == 0) {
            *linked = true;
            return name;
        }
        if (errno == EEXIST)
            continue;
        if (errno == EPERM || errno == EXDEV || errno == EMLINK || errno == ENOTSUP || errno == ENOSYS) {
            *linked = false;
            return name;
        }
        *problem = systemError();
        return QString();
    }
    *problem = tr("No free name for the old database.");
    return QString();
}

// Whether the file at `path` is a whole store of this program: the database engine's header, the
// store's application id, and whole pages.
bool isWholeStore(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = file.read(100);
    if (header.size() < 100 || !header.startsWith(QByteArray("SQLite format 3\0", 16)))
        return false;
    const auto number = [&](int at, int size) {
        quint32 value = 0;
        for (int i = 0; i < size; ++i)
            value = (value << 8) | uchar(header[at + i]);
        return value;
    };
    quint32 pageSize = number(16, 2);
    if (pageSize == 1)
        pageSize = 65536;
    if (number(68, 4) != kit::SQLiteStore::kApplicationID || pageSize < 512)
        return false;
    return file.size() >= qint64(pageSize) && file.size() % pageSize == 0;
}

} // namespace

namespace {

// The reason of a failure as the error the callers get: a failure of the store with the store's code,
// any other with `code`.
bool succeeded(bool ok, const QString &why, RVError *error, RVErrorCode code,
               kit::StoreError::Code storeFailure = kit::StoreError::Code::None)
{
    if (ok)
        return true;
    if (storeFailure != kit::StoreError::Code::None)
        RVErrorWithStoreError(error, kit::StoreError{storeFailure, why}, __FILE__, __LINE__);
    else
        RVErrorDetailedSet(error, RVErrorDomain(), code, __FILE__, __LINE__, kit::Value(why),
                           kit::Value(RVLocalizedDescriptionKey));
    return false;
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
            why = kit::describeSystemError(errno);
        removeWithCompanions(temporary);
        return false;
    }
    if (kit::detail::sys::rename(native(temporary).constData(), native(destination).constData()) != 0) {
        why = kit::describeSystemError(errno);
        removeWithCompanions(temporary);
        return false;
    }
    syncPath(QFileInfo(destination).absolutePath(), true);
    return true;
}

bool checkBackup(const QString &path, QString &why, kit::StoreError::Code *storeFailure)
{
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable()) {
        why = tr("The file cannot be read.");
        return false;
    }
    if (!integrityCheck(path, SQLITE_OPEN_READONLY, &why))
        return false;
    return checkStoreVersion(path, &why, storeFailure);
}

} // namespace

bool writeCopy(const QString &source, const QString &destination, RVError *error)
{
    QString why;
    return succeeded(writeCopy(source, destination, why), why, error, RVFileWriteError);
}

bool checkBackup(const QString &path, RVError *error)
{
    QString why;
    kit::StoreError::Code storeFailure = kit::StoreError::Code::None;
    const bool ok = checkBackup(path, why, &storeFailure);
    return succeeded(ok, why, error, RVFileReadError, storeFailure);
}

Revert::Revert(const QString &backupPath, const QString &databasePath)
    : backup_(backupPath), database_(databasePath) { }

Revert::~Revert()
{
    if (!staged_.isEmpty() && !swapped_)
        removeWithCompanions(staged_);
}

bool Revert::stage(RVError *error)
{
    QString why;
    return succeeded(stage(why), why, error, RVFileReadError);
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
    if (!copyPages(backup_, SQLITE_OPEN_READONLY, staged_, &why) ||
        !integrityCheck(staged_, SQLITE_OPEN_READONLY, &why) || !checkStoreVersion(staged_, &why) ||
        !syncPath(staged_, false)) {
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
    return succeeded(swap(why), why, error, RVFileWriteError);
}

bool Revert::swap(QString &why)
{
    if (staged_.isEmpty()) {
        why = tr("No backup was prepared.");
        return false;
    }
    const QString wal = database_ + QStringLiteral("-wal");
    // 1. What the closed store left in its "-wal" goes into the file, so that the file alone is the
    //    old database and no "-wal" of it can end up beside the backup.
    step(1);
    if (!foldWriteAheadLog(database_, &why))
        return false;
    // 2. The database gets a second name aside: from here on both names hold it. Where the file system
    //    has no hard links, a whole copy of it is written there instead.
    step(2);
    bool linked = false;
    aside_ = linkAside(database_, "before-revert", &linked, &why);
    if (aside_.isEmpty())
        return false;
    if (!linked && !kit::copyFileWithoutReplacing(database_, aside_, &why)) {
        aside_.clear();
        return false;
    }
    // 3. The empty "-wal" and the "-shm" index belong to the old file; the backup makes its own.
    step(3);
    QFile::remove(wal);
    QFile::remove(database_ + QStringLiteral("-shm"));
    // 4. One rename puts the backup where the database was: the path never names nothing.
    step(4);
    if (kit::detail::sys::rename(native(staged_).constData(), native(database_).constData()) != 0) {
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
    return succeeded(putBack(why), why, error, RVFileWriteError);
}

bool Revert::putBack(QString &why)
{
    if (aside_.isEmpty())
        return true;
    // When the backup never got in place, the aside is a second name (or a copy) of the database itself.
    if (sameFile(aside_, database_) || (!swapped_ && QFileInfo::exists(staged_))) {
        QFile::remove(aside_);
        aside_.clear();
        swapped_ = false;
        return true;
    }
    // The backup's side files go first: the old database never meets them, even after a stop here.
    QFile::remove(database_ + QStringLiteral("-wal"));
    QFile::remove(database_ + QStringLiteral("-shm"));
    if (::rename(native(aside_).constData(), native(database_).constData()) != 0) {
        why = systemError();
        return false;
    }
    if (QFileInfo::exists(aside_ + QStringLiteral("-wal")))
        ::rename(native(aside_ + QStringLiteral("-wal")).constData(),
                 native(database_ + QStringLiteral("-wal")).constData());
    QFile::remove(aside_ + QStringLiteral("-shm"));
    aside_.clear();
    swapped_ = false;
    syncPath(QFileInfo(database_).absolutePath(), true);
    return true;
}

// ---- Start-up ----

namespace {

// The files that an interrupted revert left aside of `databasePath` (without their side files),
// newest first.
QFileInfoList asidesOf(const QString &databasePath)
{
    const QFileInfo database(databasePath);
    const QString prefix = QStringLiteral(".") + database.fileName() + QStringLiteral(".before-revert-");
    const QRegularExpression form(QStringLiteral("^") + QRegularExpression::escape(prefix) +
                                  QStringLiteral("[A-Za-z0-9]{6}$"));
    QFileInfoList asides;
    const QFileInfoList candidates =
        QDir(database.absolutePath())
            .entryInfoList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System, QDir::Time);
    for (const QFileInfo &candidate : candidates)
        if (!candidate.isSymLink() && form.match(candidate.fileName()).hasMatch())
            asides.push_back(candidate);
    return asides;
}

} // namespace

Recovery recoverInterruptedRevert(const QString &databasePath, RVError *error, QStringList *kept)
{
    // The latest reason only, as the caller shows one.
    const auto note = [error](const QString &why) {
        if (!error)
            return;
        *error = RVError();
        RVErrorDetailedSet(error, RVErrorDomain(), RVFileWriteError, __FILE__, __LINE__, kit::Value(why),
                           kit::Value(RVLocalizedDescriptionKey));
    };
    const QFileInfoList asides = asidesOf(databasePath);
    if (asides.isEmpty())
        return Recovery::Nothing;
    const QFileInfo database(databasePath);
    if (database.exists() || database.isSymLink()) {
        // A second name of the database in place goes. Anything else is a database that the one in
        // place replaced: the backup a revert put there, or (after an earlier version's revert) an
        // empty database placed where nothing was. It is kept where the user can find it and revert
        // to it.
        Recovery answer = Recovery::Nothing;
        for (const QFileInfo &aside : asides) {
            const QString path = aside.absoluteFilePath();
            // Only a store that differs from the one in place is worth keeping: a second name of it, a
            // copy of it, and anything that is no whole store (a name a stop left empty) go.
            if (sameFile(path, databasePath) || !isWholeStore(path) ||
                (!QFileInfo::exists(path + QStringLiteral("-wal")) && kit::sameFileContents(path, databasePath))) {
                removeWithCompanions(path);
                continue;
            }
            QString ignored;
            if (!foldWriteAheadLog(path, &ignored))
                note(ignored);
            QString target;
            for (int n = 1; target.isEmpty() || QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
                target = database.absolutePath() + QLatin1Char('/') + database.completeBaseName() +
                    (n == 1 ? QStringLiteral(" before revert.ruvello")
                            : QStringLiteral(" before revert %1.ruvello").arg(n));
            if (QFileInfo::exists(path + QStringLiteral("-wal")))
                ::rename(native(path + QStringLiteral("-wal")).constData(),
                         native(target + QStringLiteral("-wal")).constData());
            QFile::remove(path + QStringLiteral("-shm"));
            if (::rename(native(path).constData(), native(target).constData()) != 0) {
                note(systemError());
                return Recovery::Failed;
            }
            if (kept)
                kept->push_back(target);
            answer = Recovery::Kept;
        }
        syncPath(database.absolutePath(), true);
        return answer;
    }
    // The newest whole store goes back; a name that holds no store (a stop left it empty) goes.
    QString aside;
    for (const QFileInfo &candidate : asides) {
        if (!isWholeStore(candidate.absoluteFilePath()))
            removeWithCompanions(candidate.absoluteFilePath());
        else if (aside.isEmpty())
            aside = candidate.absoluteFilePath();
    }
    if (aside.isEmpty())
        return Recovery::Nothing;
    // The "-wal" first, so that a stop between the two renames finds the same state at the next start.
    if (QFileInfo::exists(aside + QStringLiteral("-wal")))
        ::rename(native(aside + QStringLiteral("-wal")).constData(),
                 native(databasePath + QStringLiteral("-wal")).constData());
    QFile::remove(aside + QStringLiteral("-shm"));
    QFile::remove(databasePath + QStringLiteral("-shm"));
    if (::rename(native(aside).constData(), native(databasePath).constData()) != 0) {
        note(systemError());
        return Recovery::Failed;
    }
    syncPath(database.absolutePath(), true);
    return Recovery::Restored;
}

namespace {

// The file that a temporary name stands beside in the end (a temporary of a temporary, such as the
// store built for a migration, counts for the file the migration is for), with the purpose of the
// outermost name. Nothing for a name of another form.
std::optional<kit::TemporaryName> rootOfTemporary(const QString &fileName)
{
    std::optional<kit::TemporaryName> name = kit::parseTemporaryName(fileName);
    if (!name)
        return std::nullopt;
    kit::TemporaryName root = *name;
    for (int depth = 0; depth < 8; ++depth) {
        const std::optional<kit::TemporaryName> inner = kit::parseTemporaryName(root.target);
        if (!inner)
            break;
        root.target = inner->target;
    }
    return root;
}

// Names that earlier versions gave their temporaries of the database: ".DATABASE.XXXXXX" (a first
// store being built), "..DATABASE.migrating-XXXXXX.YYYYYY" (the store a migration built) and
// ".exchange-UUID" (the third name of a swap through three renames).
bool isEarlierTemporaryOf(const QString &fileName, const QString &databaseName, bool withSideFiles)
{
    if (databaseName.isEmpty())
        return false;
    const QString side = withSideFiles ? QStringLiteral("(-wal|-shm|-journal)?$") : QStringLiteral("$");
    const QString escaped = QRegularExpression::escape(databaseName);
    const QRegularExpression forms(
        QStringLiteral("^(\\.%1\\.[A-Za-z0-9]{6}|\\.\\.%1\\.migrating-[A-Za-z0-9]{6}\\.[A-Za-z0-9]{6}|"
                       "\\.exchange-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})")
            .arg(escaped) +
        side);
    return forms.match(fileName).hasMatch();
}

bool isSideFile(const QString &name)
{
    return name.endsWith(QLatin1String("-wal")) || name.endsWith(QLatin1String("-shm")) ||
        name.endsWith(QLatin1String("-journal"));
}

// Purposes of temporaries beside any file, and of those beside the database only.
const QStringList kAnyFilePurposes = {QStringLiteral("write"), QStringLiteral("backup"), QStringLiteral("copy")};
const QStringList kDatabasePurposes = {QStringLiteral("revert"), QStringLiteral("migrating"), QStringLiteral("orig"),
                                       QStringLiteral("store"), QStringLiteral("exchange")};

} // namespace

namespace {

// Moves a database with its "-wal" (the "-wal" first, so that a stop between the two renames finds
// the same state at the next start).
bool moveDatabase(const QString &from, const QString &to, QString *why)
{
    if (QFileInfo::exists(from + QStringLiteral("-wal")))
        kit::detail::sys::rename(native(from + QStringLiteral("-wal")).constData(),
                                 native(to + QStringLiteral("-wal")).constData());
    QFile::remove(from + QStringLiteral("-shm"));
    QFile::remove(to + QStringLiteral("-shm"));
    if (kit::detail::sys::rename(native(from).constData(), native(to).constData()) != 0) {
        *why = systemError();
        return false;
    }
    return true;
}

// Whether a temporary of the database can hold a whole store that was swapped out of its place: the
// names of swaps (a staged revert, an exchange, a migration's store), never those of copies still
// being written.
bool canHoldASwappedStore(const QString &fileName, const QString &databaseName)
{
    static const QStringList swapped = {QStringLiteral("revert"), QStringLiteral("exchange"),
                                        QStringLiteral("migrating"), QStringLiteral("before-revert")};
    const std::optional<kit::TemporaryName> name = kit::parseTemporaryName(fileName);
    if (name)
        return name->target == databaseName && swapped.contains(name->purpose);
    return QRegularExpression(
               QStringLiteral("^\\.exchange-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
        .match(fileName)
        .hasMatch();
}

} // namespace

Recovery recoverMissingDatabase(const QString &databasePath, RVError *error, QString *from, QStringList *kept)
{
    const QFileInfo database(databasePath);
    if (database.exists() || database.isSymLink())
        return Recovery::Nothing;
    const QString databaseName = database.fileName();
    QStringList candidates;
    const QFileInfoList entries =
        QDir(database.absolutePath()).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Time);
    for (const QFileInfo &entry : entries)
        if (!entry.isSymLink() && canHoldASwappedStore(entry.fileName(), databaseName) &&
            isWholeStore(entry.absoluteFilePath()))
            candidates << entry.absoluteFilePath();
    if (candidates.isEmpty())
        return Recovery::Nothing;
    const auto failed = [error](const QString &why) {
        if (error)
            RVErrorDetailedSet(error, RVErrorDomain(), RVFileWriteError, __FILE__, __LINE__, kit::Value(why),
                               kit::Value(RVLocalizedDescriptionKey));
        return Recovery::Failed;
    };
    // The newest goes back; every other whole store is kept where the user can find it and revert to
    // it (a swap stopped halfway leaves two, and which one the user last worked in cannot be known).
    if (from)
        *from = candidates.front();
    QString why;
    if (!moveDatabase(candidates.front(), databasePath, &why))
        return failed(why);
    for (qsizetype i = 1; i < candidates.size(); ++i) {
        QString target;
        for (int n = 1; target.isEmpty() || QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
            target = database.absolutePath() + QLatin1Char('/') + database.completeBaseName() +
                (n == 1 ? QStringLiteral(" recovered.ruvello") : QStringLiteral(" recovered %1.ruvello").arg(n));
        if (!moveDatabase(candidates[i], target, &why))
            return failed(why);
        if (kept)
            kept->push_back(target);
    }
    syncPath(database.absolutePath(), true);
    return Recovery::Restored;
}

QStringList removeStaleTemporaries(const QString &folder, const QString &databaseName, const QDateTime &olderThan)
{
    // While the database is missing, a whole store under a temporary name may be all that is left of
    // it: nothing that could be is removed then.
    const bool databaseMissing = !databaseName.isEmpty() &&
        !QFileInfo::exists(folder + QLatin1Char('/') + databaseName) &&
        !QFileInfo(folder + QLatin1Char('/') + databaseName).isSymLink();
    QStringList removed;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        if (entry.isSymLink() || entry.lastModified() >= olderThan)
            continue;
        const std::optional<kit::TemporaryName> root = rootOfTemporary(name);
        bool ours = isEarlierTemporaryOf(name, databaseName, true);
        if (root && kAnyFilePurposes.contains(root->purpose))
            ours = true;
        if (root && kDatabasePurposes.contains(root->purpose) && !databaseName.isEmpty() &&
            root->target == databaseName)
            ours = true;
        if (!ours)
            continue;
        if (databaseMissing && !isSideFile(name) && isWholeStore(entry.absoluteFilePath()))
            continue;
        if (QFile::remove(entry.absoluteFilePath()))
            removed.push_back(name);
    }
    return removed;
}

QStringList removeStaleFileTemporaries(const QString &folder, const QStringList &earlierNamesOf,
                                       const QDateTime &olderThan)
{
    QStringList removed;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        if (entry.isSymLink() || entry.lastModified() >= olderThan)
            continue;
        const std::optional<kit::TemporaryName> root = rootOfTemporary(name);
        bool ours = root && root->purpose == QLatin1String("write");
        // An earlier version wrote these files as NAME.XXXXXX.
        for (const QString &target : earlierNamesOf)
            if (name.size() == target.size() + 7 && name.startsWith(target + QLatin1Char('.')) &&
                QRegularExpression(QStringLiteral("^[A-Za-z0-9]{6}$")).match(name.right(6)).hasMatch())
                ours = true;
        if (ours && QFile::remove(entry.absoluteFilePath()))
            removed.push_back(name);
    }
    return removed;
}

namespace detail {

void setSwapStepHookForTesting(std::function<void(int)> hook) { swapStepHook() = std::move(hook); }

} // namespace detail

} // namespace RVBackupFiles
