// Backups of the database and the revert to one: the copy holds what is still in the WAL, the
// automatic schedule on a pinned clock, the failure sheet, and the revert that refuses anything but an
// intact store before the database is touched, and otherwise puts the backup in place and reopens it.

#include "AppLauncher.h"
#include "FullDisk.h"
#include "KillPoints.h"
#include "StoreSnapshot.h"

#include "app/RVAppDelegate.h"
#include "app/RVMainWindowController.h"
#include "app/backup/RVBackupController.h"
#include "app/backup/RVBackupFiles.h"

#include "model/ManagedObjectContextExtensions.h"
#include "quotedata/RVActivity.h"
#include "model/RVDocument.h"
#include "model/RVPortfolio.h"

#include "foundation/RVSleepNotifications.h"

#include "foundation/RVErrorCodes.h"

#include "kit/Date.h"
#include "kit/ManagedObjectContext.h"
#include "kit/NotificationCenter.h"
#include "kit/UserDefaults.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Answers the first column of the first row as text. A statement that does not prepare or gives no
// row answers "error: " and SQLite's message, so a failed check shows its reason in the
// comparison. Only a file that cannot be opened, or a null value, gives an empty string. Opening
// read-only keeps the check from creating a missing file.
QString sqliteAnswer(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    QString answer;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
            answer = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
        else
            answer = QStringLiteral("error: ") + QString::fromUtf8(sqlite3_errmsg(db));
        // The statement is still null when preparing failed; finalizing null does nothing, so both
        // branches can share this call.
        sqlite3_finalize(statement);
    }
    // Closed after a failed open too, because SQLite usually hands out a handle even then, and
    // closing null does nothing.
    sqlite3_close(db);
    return answer;
}

// Reads the names through the given context and sorts them, so that tests can compare with a
// literal list whatever order the fetch gives. A fetch that fails gives an empty list, the same
// answer as a store without portfolios.
QStringList portfolioNames(kit::ManagedObjectContext *context)
{
    QStringList names;
    if (auto portfolios = fetchEntityWithName(context, QStringLiteral("Portfolio"), kit::Predicate(), nullptr))
        for (const auto &object : *portfolios)
            if (auto *portfolio = dynamic_cast<RVPortfolio *>(object.get()))
                names << portfolio->name();
    names.sort();
    return names;
}

// Creates a portfolio in EUR and saves it, so the name is in the store and not only in the context
// when this returns. The ASSERT leaves this function only: a failed save marks the test as failed,
// but the caller runs on to its next line.
void addPortfolio(RVDocument *document, const QString &name)
{
    RVPortfolio::portfolioWithCurrency(QStringLiteral("EUR"), name, document->managedObjectContext());
    document->managedObjectContext()->processPendingChanges();
    RVError error;
    ASSERT_TRUE(document->saveDocument(&error)) << error.localizedDescription().toStdString();
}

// A file that cannot be opened gives the same empty array as an empty file, so comparing bytes
// proves something only where the file is known to have content.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Lists hidden entries as well, because the temporary names these tests look for begin with a dot
// and a listing without them would miss what was left over. System entries take in broken links
// and special files.
QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// ---- The copy ----

TEST(BackupFiles, CopyOfAnOpenDatabaseHoldsWhatIsStillInItsWalAndIsOneIntactFile)
{
    QTemporaryDir dir;
    const QString database = dir.filePath(QStringLiteral("data2.rvxml"));
    auto document = kit::make<RVDocument>();
    RVError error;
    ASSERT_TRUE(document->openAtPath(database, &error));
    addPortfolio(document.get(), QStringLiteral("Alpha"));
    addPortfolio(document.get(), QStringLiteral("Beta"));
    // The changes sit in the WAL of the open store, not yet in the main file.
    ASSERT_GT(QFileInfo(database + QStringLiteral("-wal")).size(), 0);

    QTemporaryDir target;
    const QString backup = target.filePath(QStringLiteral("copy.ruvello"));
    RVError problem;
    ASSERT_TRUE(RVBackupFiles::writeCopy(database, backup, &problem)) << problem.localizedDescription().toStdString();

    // The integrity check answers the single row "ok" for a sound file, so the first column of the
    // first row is enough to judge it.
    EXPECT_EQ(sqliteAnswer(backup, "PRAGMA integrity_check"), QStringLiteral("ok"));
    // Journal mode "delete" means the copy is not in WAL mode like its source: it can be moved or
    // opened as one file, with no "-wal" that has to travel with it.
    EXPECT_EQ(sqliteAnswer(backup, "PRAGMA journal_mode"), QStringLiteral("delete"));
    EXPECT_EQ(entriesOf(target.path()), QStringList{QStringLiteral("copy.ruvello")})
        << "a single file, nothing left over";
    // Masks out the read bits of group and others and expects none to be set: only the owner may
    // read the copy.
    EXPECT_EQ(QFileInfo(backup).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    // Compares the copy with the live context and not with the main database file. Both portfolios
    // were saved while the store stayed open, so a copy of the main file's bytes alone could lack
    // them.
    EXPECT_EQ(testsupport::storeSnapshotAt(backup, RVDocument::managedObjectModel()),
              testsupport::storeSnapshot(*document->managedObjectContext()));
    EXPECT_TRUE(RVBackupFiles::checkBackup(backup, &problem)) << problem.localizedDescription().toStdString();
}

// A file that is no intact database of this program is refused; a refusal of the store keeps the
// store's code and message.
TEST(BackupFiles, CheckRefusesWhatIsNoDatabaseOfThisProgram)
{
    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("text.ruvello"));
    {
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Some text, no database.");
    }
    // An intact SQLite database that some other program made.
    const QString foreign = dir.filePath(QStringLiteral("foreign.ruvello"));
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(foreign).constData(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE notes(text TEXT); INSERT INTO notes VALUES('x');", nullptr, nullptr,
                               nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    // Asks the store layer itself what it says about the foreign database. The table below takes
    // its expected code and message from this failure, so the test checks that checkBackup passes
    // them on and does not spell the text out a second time.
    kit::StoreMetadata metadata;
    kit::StoreError foreignFailure;
    ASSERT_FALSE(kit::ManagedObjectContext::metadataForStoreAtPath(foreign, &metadata, &foreignFailure));
    const struct
    {
        const char *name;
        QString path;
        qint64 code;
        QString description; // empty: any
    } cases[] = {
        {"missing", dir.filePath(QStringLiteral("missing.ruvello")), RVFileReadError, QString()},
        {"plain text", text, RVFileReadError, QString()},
        {"another program's database", foreign, RVErrorCodeForStoreError(foreignFailure.code), foreignFailure.message},
    };
    // A missing file and plain text both end as RVFileReadError, and for them it is enough that
    // the message is not empty. Only the foreign database, which SQLite can open, gets as far as
    // the store's own refusal and has its message compared word for word.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RVError problem;
        EXPECT_FALSE(RVBackupFiles::checkBackup(c.path, &problem));
        EXPECT_EQ(problem.domain(), RVErrorDomain());
        EXPECT_EQ(problem.code(), c.code);
        EXPECT_FALSE(problem.localizedDescription().isEmpty());
        if (!c.description.isEmpty()) {
            EXPECT_EQ(problem.localizedDescription(), c.description);
        }
    }
    // The table computes its expected code with the same mapping function and would agree with
    // whatever that function answers; this line pins the mapping to one definite code.
    EXPECT_EQ(RVErrorCodeForStoreError(foreignFailure.code), RVStoreNotAStoreError);
}

// Each case breaks one thing: the target folder does not exist, the target folder accepts no new
// files, or the source does not exist. In all three, writeCopy has to return false with a message
// and leave nothing at the destination.
TEST(BackupFiles, CopyThatCannotBeWrittenFailsWithAReasonAndLeavesNoFile)
{
    QTemporaryDir dir;
    const QString database = dir.filePath(QStringLiteral("data2.rvxml"));
    auto document = kit::make<RVDocument>();
    ASSERT_TRUE(document->openAtPath(database, nullptr));
    // Taken while the document is open, so the side files of the live store belong to the expected
    // listing.
    const QStringList before = entriesOf(dir.path());
    const struct
    {
        const char *name;
        QString destination;
    } cases[] = {
        {"folder missing", dir.filePath(QStringLiteral("missing/copy.ruvello"))},
        {"folder that takes no files", QStringLiteral("/proc/copy.ruvello")},
        {"source missing", dir.filePath(QStringLiteral("copy.ruvello"))},
    };
    for (const auto &c : cases) {
        RVError problem;
        // Only the last case swaps the source. Its destination lies in the ordinary writable
        // folder, so the missing source is the one thing that can make that copy fail.
        const QString source = QString::fromUtf8(c.name) == QLatin1String("source missing")
            ? dir.filePath(QStringLiteral("none.rvxml"))
            : database;
        EXPECT_FALSE(RVBackupFiles::writeCopy(source, c.destination, &problem)) << c.name;
        EXPECT_FALSE(problem.localizedDescription().isEmpty()) << c.name;
        EXPECT_FALSE(QFileInfo::exists(c.destination)) << c.name;
    }
    // Looks at the whole folder and not just the destination: neither a temporary of the copy nor
    // a newly created "none.rvxml" may appear beside the database.
    EXPECT_EQ(entriesOf(dir.path()), before);
}

// Goes through stage, swap and putBack in that order and leaves out finish. The backup holds only
// "Backed up" while the database also holds "Newer", so the presence of "Newer" tells which of the
// two stores is at the database path at each point.
TEST(BackupFiles, ARevertThatIsPutBackLeavesTheOldDatabaseAsItWas)
{
    QTemporaryDir dir;
    const QString database = dir.filePath(QStringLiteral("data2.rvxml"));
    const QString backup = dir.filePath(QStringLiteral("old.ruvello"));
    QString before;
    {
        auto document = kit::make<RVDocument>();
        ASSERT_TRUE(document->openAtPath(database, nullptr));
        addPortfolio(document.get(), QStringLiteral("Backed up"));
        ASSERT_TRUE(RVBackupFiles::writeCopy(database, backup, nullptr));
        addPortfolio(document.get(), QStringLiteral("Newer"));
        before = testsupport::storeSnapshot(*document->managedObjectContext());
        // Closed before the folder snapshot, so that the snapshot and the revert both deal with a
        // store nobody has open.
        document->managedObjectContext()->close();
    }
    // The reference for the end of the test: putBack has to return the folder to exactly this
    // state, with neither the staged copy nor a file set aside left in it.
    const auto files = rvtest::folderSnapshot(dir.path());
    RVBackupFiles::Revert revert(backup, database);
    RVError error;
    ASSERT_TRUE(revert.stage(&error)) << error.localizedDescription().toStdString();
    ASSERT_TRUE(revert.swap(&error)) << error.localizedDescription().toStdString();
    // Shows that the swap really took place. Without this check a swap that did nothing would pass
    // the comparisons after putBack as well.
    EXPECT_FALSE(
        testsupport::storeSnapshotAt(database, RVDocument::managedObjectModel()).contains(QStringLiteral("Newer")));
    ASSERT_TRUE(revert.putBack(&error)) << error.localizedDescription().toStdString();
    EXPECT_EQ(rvtest::folderSnapshot(dir.path()), files) << "nothing of the swap is left";
    EXPECT_EQ(testsupport::storeSnapshotAt(database, RVDocument::managedObjectModel()), before);
}

namespace {

// Runs `work` in a child process and answers whether it ended killed by SIGKILL (as `work` does to
// itself at the moment under test).
bool killedInChild(const std::function<void()> &work)
{
    // The child works on its own copy of the process memory. Flags and hooks it sets are gone with
    // it, and only what it did to files is visible to the parent.
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        work();
        // Leaves without unwinding into the test runner, whose remaining tests would otherwise run
        // a second time in the child. An ordinary exit is not a death by signal, so the parent
        // answers false and the ASSERT around the call fails.
        _exit(3); // the moment never came
    }
    int status = 0;
    // All parts have to hold: the wait was for this child, a signal ended it, and that signal was
    // SIGKILL. A child that crashed with another signal therefore does not count as killed at the
    // moment under test.
    return waitpid(child, &status, 0) == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Drops "-wal" and "-shm" names from a listing, because opening a store may create them and the
// comparison should not depend on that. A "-journal" file is not dropped and would still show as a
// leftover. The list is taken by value, so the caller's own stays whole.
QStringList withoutSideFiles(QStringList names)
{
    names.removeIf([](const QString &name) {
        return name.endsWith(QLatin1String("-wal")) || name.endsWith(QLatin1String("-shm"));
    });
    return names;
}

} // namespace

// A backup on a full disk says so and what to do, not "disk I/O error"; an earlier backup of the
// same name stays as it was.
TEST(BackupFiles, ACopyOnAFullDiskSaysTheDiskIsFull)
{
    QTemporaryDir dir;
    const QString database = dir.filePath(QStringLiteral("data2.rvxml"));
    const QString copy = dir.filePath(QStringLiteral("copy.ruvello"));
    {
        auto document = kit::make<RVDocument>();
        ASSERT_TRUE(document->openAtPath(database, nullptr));
        addPortfolio(document.get(), QStringLiteral("Kept"));
        ASSERT_TRUE(RVBackupFiles::writeCopy(database, copy, nullptr));
        document->managedObjectContext()->close();
    }
    // The first copy was made while the disk still had room. Its bytes are kept so that the
    // failing second copy to the same path can be shown not to have touched it.
    const QByteArray earlier = fileBytes(copy);
    const QStringList before = withoutSideFiles(entriesOf(dir.path()));
    FullDisk disk;
    // The flag is static and so outlives this test; it is raised just for the one call and lowered
    // straight after, before the results are read. The call in between is checked with EXPECT,
    // since an ASSERT would return on failure and leave the flag up for the tests that follow.
    FullDisk::full = true;
    RVError problem;
    EXPECT_FALSE(RVBackupFiles::writeCopy(database, copy, &problem));
    FullDisk::full = false;
    // Pins only the start of the message, the reason and the advice; what follows it is free to
    // change.
    EXPECT_TRUE(problem.localizedDescription().startsWith(
        QStringLiteral("No space left on device. Free some space on the disk")))
        << problem.localizedDescription().toStdString();
    EXPECT_EQ(fileBytes(copy), earlier);
    EXPECT_EQ(withoutSideFiles(entriesOf(dir.path())), before);
}

// A revert killed at any step of putting the backup in place never leaves the database path empty:
// it holds the old database (with what was still in its "-wal") until the one rename puts the backup
// there. Start-up then removes what is aside and the staged copy, and the database opens.
TEST(BackupFiles, ARevertKilledAtAnyStepLeavesADatabaseInPlaceAndStartUpTidiesUp)
{
    // The loop goes one past the number of steps. Were kSwapSteps 3, stops 1 to 3 would be killed
    // by the hook before that step, while stop 4 matches none of them and is killed by the raise
    // after swap returns. The last round is thus the one in which the backup is already in place.
    for (int stop = 1; stop <= RVBackupFiles::detail::kSwapSteps + 1; ++stop) {
        SCOPED_TRACE(testing::Message() << "killed before step " << stop);
        QTemporaryDir dir;
        const QString database = dir.filePath(QStringLiteral("data2.rvxml"));
        const QString backup = dir.filePath(QStringLiteral("old.ruvello"));
        {
            auto document = kit::make<RVDocument>();
            ASSERT_TRUE(document->openAtPath(database, nullptr));
            addPortfolio(document.get(), QStringLiteral("Backed up"));
            ASSERT_TRUE(RVBackupFiles::writeCopy(database, backup, nullptr));
            addPortfolio(document.get(), QStringLiteral("Newer"));
            document->managedObjectContext()->close();
        }
        // A program that was killed after a save left it in the "-wal".
        ASSERT_TRUE(killedInChild([&] {
            // Works without addPortfolio, because an ASSERT that fails in the child is recorded in
            // the child's memory and never reaches the parent. Instead a step that fails returns
            // early, the child exits normally, and the parent's ASSERT reports it.
            auto document = kit::make<RVDocument>();
            if (!document->openAtPath(database, nullptr))
                return;
            RVPortfolio::portfolioWithCurrency(QStringLiteral("EUR"), QStringLiteral("In the WAL"),
                                               document->managedObjectContext());
            document->managedObjectContext()->processPendingChanges();
            // Killed after the save has succeeded and before the document is closed: closing could
            // move the saved pages from the "-wal" into the main file, and the case needs them to
            // be still in the "-wal".
            if (document->saveDocument(nullptr))
                ::raise(SIGKILL);
        }));
        // Checks the precondition: with an empty "-wal" the rounds below would say nothing about
        // changes that exist only there.
        ASSERT_GT(QFileInfo(database + QStringLiteral("-wal")).size(), 0);

        ASSERT_TRUE(killedInChild([&] {
            // Set inside the child, so the hook ends with it; the parent's recovery and the later
            // rounds run without one.
            RVBackupFiles::detail::setSwapStepHookForTesting([stop](int step) {
                if (step == stop)
                    ::raise(SIGKILL);
            });
            RVBackupFiles::Revert revert(backup, database);
            if (revert.stage(nullptr) && revert.swap(nullptr))
                ::raise(SIGKILL); // after the swap, before the old database is removed
        }));
        EXPECT_TRUE(QFileInfo::exists(database)) << "the database path is never empty";

        // Before the rename the database is in place and what is aside is a second name of it; after
        // it, the replaced database is kept beside the backup, never removed.
        const bool swapped = stop > RVBackupFiles::detail::kSwapSteps;
        // The name recovery gives the replaced database, without a leading dot and with the backup
        // extension.
        const QString kept = dir.filePath(QStringLiteral("data2 before revert.ruvello"));
        QStringList keptPaths;
        // Recovery runs before the clean-up, in the order start-up needs: what is aside is judged
        // first, and only then are the temporaries swept. In the rounds before the rename the
        // answer is Nothing, because the database in place already holds everything.
        EXPECT_EQ(RVBackupFiles::recoverInterruptedRevert(database, nullptr, &keptPaths),
                  swapped ? RVBackupFiles::Recovery::Kept : RVBackupFiles::Recovery::Nothing);
        EXPECT_EQ(keptPaths, swapped ? QStringList{kept} : QStringList{});
        // The cut-off lies one second ahead because the killed child wrote its staged copy only a
        // moment ago; with the current time as limit that file could count as too new to remove.
        RVBackupFiles::removeStaleTemporaries(dir.path(), QStringLiteral("data2.rvxml"),
                                              QDateTime::currentDateTime().addSecs(1));
        // Written in the order the listing is sorted. The kept database goes to the front since
        // the space in "data2 before revert.ruvello" sorts before the dot in "data2.rvxml".
        QStringList expectedFiles{QStringLiteral("data2.rvxml"), QStringLiteral("old.ruvello")};
        if (swapped)
            expectedFiles.prepend(QStringLiteral("data2 before revert.ruvello"));
        EXPECT_EQ(withoutSideFiles(entriesOf(dir.path())), expectedFiles);

        // The content of the old store in sorted order. "In the WAL" was saved only by the killed
        // child, so finding it shows that the "-wal" stayed with its database.
        const QStringList old{QStringLiteral("Backed up"), QStringLiteral("In the WAL"), QStringLiteral("Newer")};
        auto reopened = kit::make<RVDocument>();
        RVError error;
        ASSERT_TRUE(reopened->openAtPath(database, &error)) << error.localizedDescription().toStdString();
        EXPECT_EQ(portfolioNames(reopened->managedObjectContext()),
                  swapped ? QStringList{QStringLiteral("Backed up")} : old);
        if (swapped) {
            // The kept store has to be usable as a backup by itself: it passes the same check as a
            // chosen backup, and it opens with all three portfolios, including the one that was in
            // the "-wal".
            EXPECT_TRUE(RVBackupFiles::checkBackup(kept, nullptr));
            auto keptDocument = kit::make<RVDocument>();
            ASSERT_TRUE(keptDocument->openAtPath(kept, &error)) << error.localizedDescription().toStdString();
            EXPECT_EQ(portfolioNames(keptDocument->managedObjectContext()), old);
        }
    }
}

// A revert killed before and after every change of a file, on a local disk, without hard links and
// with neither hard links nor an atomic exchange: the database path always holds a whole database,
// the old one or the backup; after start-up's recovery and clean-up the old one is kept beside the
// backup when the backup took its place, and nothing else is left.
TEST(BackupFiles, ARevertKilledAtEveryFileChangeOnAnyFileSystemLosesNothing)
{
    // Both stores are built once here and then copied for each round, so every round starts from
    // the same bytes and no round depends on what the one before left behind.
    QTemporaryDir stage;
    const QString original = stage.filePath(QStringLiteral("data2.rvxml"));
    const QString backupOriginal = stage.filePath(QStringLiteral("old.ruvello"));
    {
        auto document = kit::make<RVDocument>();
        ASSERT_TRUE(document->openAtPath(original, nullptr));
        addPortfolio(document.get(), QStringLiteral("Backed up"));
        ASSERT_TRUE(RVBackupFiles::writeCopy(original, backupOriginal, nullptr));
        addPortfolio(document.get(), QStringLiteral("Newer"));
        document->managedObjectContext()->close();
    }
    const QStringList oldNames{QStringLiteral("Backed up"), QStringLiteral("Newer")};
    const QStringList backupNames{QStringLiteral("Backed up")};
    for (const FileSystemKind &kind : kFileSystemKinds) {
        QTemporaryDir dir;
        const QString database = dir.filePath(QStringLiteral("data2.rvxml"));
        const QString backup = dir.filePath(QStringLiteral("old.ruvello"));
        // Takes the kind of file system, a step that sets the folder up, the work to be
        // interrupted and a check of what is left, and answers how many rounds it ran. The work is
        // the complete revert, finish included, so that removing the old database is interrupted
        // as well.
        const int rounds = killAtEveryFileChange(
            kind,
            [&] {
                // Empties the folder first, hidden names and side files included. A "-wal" from
                // the round before would otherwise lie beside a freshly copied database it does
                // not belong to.
                for (const QString &name : entriesOf(dir.path()))
                    QFile::remove(dir.filePath(name));
                ASSERT_TRUE(QFile::copy(original, database));
                ASSERT_TRUE(QFile::copy(backupOriginal, backup));
            },
            [&] {
                RVBackupFiles::Revert revert(backup, database);
                if (revert.stage(nullptr) && revert.swap(nullptr))
                    revert.finish();
            },
            [&](int, bool finished) {
                ASSERT_TRUE(QFileInfo::exists(database)) << "the database path is never empty";
                QStringList kept;
                const RVBackupFiles::Recovery recovery =
                    RVBackupFiles::recoverInterruptedRevert(database, nullptr, &kept);
                EXPECT_NE(recovery, RVBackupFiles::Recovery::Failed);
                // The database path is occupied, so the recovery for a missing database has to
                // find nothing to do, even though it runs straight after the other one.
                EXPECT_EQ(RVBackupFiles::recoverMissingDatabase(database), RVBackupFiles::Recovery::Nothing);
                RVBackupFiles::removeStaleTemporaries(dir.path(), QStringLiteral("data2.rvxml"),
                                                      QDateTime::currentDateTime().addSecs(1));
                auto reopened = kit::make<RVDocument>();
                RVError error;
                ASSERT_TRUE(reopened->openAtPath(database, &error)) << error.localizedDescription().toStdString();
                const QStringList names = portfolioNames(reopened->managedObjectContext());
                reopened->managedObjectContext()->close();
                // The check does not use the number of the round, so it cannot know in advance
                // which store should be in place. It reads the names and derives the rest from
                // them: only "Backed up" means the backup got there, both names mean the old
                // database is still there, and everything else fails.
                const bool reverted = names == backupNames;
                EXPECT_TRUE(reverted || names == oldNames) << names.join(QLatin1Char(',')).toStdString();
                if (finished) {
                    // A revert that ran to its end must have put the backup in place; the old
                    // store is acceptable only after an interruption.
                    EXPECT_TRUE(reverted);
                }
                QStringList expected{QStringLiteral("data2.rvxml"), QStringLiteral("old.ruvello")};
                const QString keptName = QStringLiteral("data2 before revert.ruvello");
                if (reverted && !finished) {
                    // The old database stays where the user can revert to it, unless the revert ended.
                    if (QFileInfo::exists(dir.filePath(keptName))) {
                        // If the old database was kept, it has to be complete: it must open and
                        // show both names, not merely exist under the expected name.
                        expected.prepend(keptName);
                        auto old = kit::make<RVDocument>();
                        ASSERT_TRUE(old->openAtPath(dir.filePath(keptName), &error));
                        EXPECT_EQ(portfolioNames(old->managedObjectContext()), oldNames);
                        old->managedObjectContext()->close();
                    } else {
                        // No file under the kept name is acceptable only if recovery did not claim
                        // to have kept one. A path reported in the list without a file behind it
                        // would mean a lost database.
                        EXPECT_EQ(kept, QStringList()) << "stopped while the old database was being removed";
                    }
                }
                EXPECT_EQ(withoutSideFiles(entriesOf(dir.path())), expected);
            });
        // Guards against a test that passes because it hardly interrupted anything: a revert
        // changes files several times, so three rounds or fewer would mean that the kills did not
        // take hold.
        EXPECT_GT(rounds, 3) << kind.name;
    }
}

// What a revert of an earlier version could leave: nothing at the database path and the database
// aside, with its "-wal". Start-up puts it back, "-wal" and all; a second look finds nothing more.
TEST(BackupFiles, ADatabaseLeftAsideWithNothingInItsPlaceIsPutBack)
{
    QTemporaryDir dir;
    const QString database = dir.filePath(QStringLiteral("data2.rvxml"));
    // A hidden name built from the database's file name, a purpose and six characters; recovery
    // finds the database by this form, since no record of the interrupted revert is given to it.
    const QString aside = dir.filePath(QStringLiteral(".data2.rvxml.before-revert-Ab12Cd"));
    {
        auto document = kit::make<RVDocument>();
        ASSERT_TRUE(document->openAtPath(database, nullptr));
        addPortfolio(document.get(), QStringLiteral("Kept"));
        document->managedObjectContext()->close();
    }
    ASSERT_TRUE(killedInChild([&] {
        auto document = kit::make<RVDocument>();
        if (!document->openAtPath(database, nullptr))
            return;
        RVPortfolio::portfolioWithCurrency(QStringLiteral("EUR"), QStringLiteral("In the WAL"),
                                           document->managedObjectContext());
        document->managedObjectContext()->processPendingChanges();
        if (document->saveDocument(nullptr))
            ::raise(SIGKILL);
    }));
    ASSERT_TRUE(QFile::rename(database, aside));
    // SQLite looks for the log under the database's name with "-wal" added, so the two files have
    // to be renamed as a pair. Recovery must do the same in the other direction, or "In the WAL"
    // would be missing at the end.
    ASSERT_TRUE(QFile::rename(database + QStringLiteral("-wal"), aside + QStringLiteral("-wal")));
    // Nothing is lost with this file: SQLite rebuilds the shared memory index from the "-wal" when
    // the database is next opened.
    QFile::remove(database + QStringLiteral("-shm"));

    EXPECT_EQ(RVBackupFiles::recoverInterruptedRevert(database), RVBackupFiles::Recovery::Restored);
    EXPECT_EQ(withoutSideFiles(entriesOf(dir.path())), QStringList{QStringLiteral("data2.rvxml")});
    EXPECT_EQ(RVBackupFiles::recoverInterruptedRevert(database), RVBackupFiles::Recovery::Nothing);
    auto document = kit::make<RVDocument>();
    ASSERT_TRUE(document->openAtPath(database, nullptr));
    EXPECT_EQ(portfolioNames(document->managedObjectContext()),
              (QStringList{QStringLiteral("In the WAL"), QStringLiteral("Kept")}));
}

// What a stop can leave aside of a database that is in place: only a store other than the one in
// place is kept (as "data2 before revert.ruvello"); an empty name, a file that is no store and a copy
// of the database in place go, and no alert speaks of a database left aside.
TEST(BackupFiles, OnlyAnAsideThatIsAnotherStoreIsKept)
{
    // One kind of file left aside: a function that creates it, given the paths of the database and
    // of the aside, and whether recovery should keep the result.
    struct Case
    {
        const char *name;
        std::function<void(const QString &database, const QString &aside)> make;
        bool kept;
    };
    // Creates a store at the path with one portfolio and closes it. It serves for the database in
    // place as well as for the aside, so "Mine" and "Other" end up in two separate stores.
    const auto storeWith = [](const QString &path, const QString &portfolio) {
        auto document = kit::make<RVDocument>();
        ASSERT_TRUE(document->openAtPath(path, nullptr));
        addPortfolio(document.get(), portfolio);
        document->managedObjectContext()->close();
    };
    const Case cases[] = {
        {"empty", [](const QString &, const QString &aside) { QFile(aside).open(QIODevice::WriteOnly); }, false},
        {"not a store",
         [](const QString &, const QString &aside) {
             QFile file(aside);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             // Has a size but no SQLite header, so it differs from the empty case and still cannot
             // be taken for a store.
             file.write(QByteArray(4096, 'x'));
         },
         false},
        {"a copy of the database in place",
         [](const QString &database, const QString &aside) { ASSERT_TRUE(QFile::copy(database, aside)); }, false},
        {"another store", [&](const QString &, const QString &aside) { storeWith(aside, QStringLiteral("Other")); },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString database = dir.filePath(QStringLiteral("data2.rvxml"));
        storeWith(database, QStringLiteral("Mine"));
        const QByteArray before = fileBytes(database);
        const QString aside = dir.filePath(QStringLiteral(".data2.rvxml.before-revert-Ab12Cd"));
        // Runs after the database exists, because one of the cases makes its aside by copying it.
        c.make(database, aside);
        QStringList kept;
        // Recovery reports Kept only when something of value was saved under a visible name.
        // Throwing away a worthless aside counts as Nothing, so the user hears of no database that
        // is not there.
        EXPECT_EQ(RVBackupFiles::recoverInterruptedRevert(database, nullptr, &kept),
                  c.kept ? RVBackupFiles::Recovery::Kept : RVBackupFiles::Recovery::Nothing);
        const QString keptName = QStringLiteral("data2 before revert.ruvello");
        EXPECT_EQ(kept, c.kept ? QStringList{dir.filePath(keptName)} : QStringList());
        EXPECT_EQ(withoutSideFiles(entriesOf(dir.path())),
                  c.kept ? QStringList({keptName, QStringLiteral("data2.rvxml")})
                         : QStringList{QStringLiteral("data2.rvxml")});
        // Whatever lay aside, the database in place has to be byte for byte what it was; recovery
        // may compare with it but not write to it.
        EXPECT_EQ(fileBytes(database), before);
    }

    // Nothing in place and only an empty name aside: nothing to put back, and the name goes.
    QTemporaryDir dir;
    const QString database = dir.filePath(QStringLiteral("data2.rvxml"));
    QFile(dir.filePath(QStringLiteral(".data2.rvxml.before-revert-Ab12Cd"))).open(QIODevice::WriteOnly);
    EXPECT_EQ(RVBackupFiles::recoverInterruptedRevert(database), RVBackupFiles::Recovery::Nothing);
    EXPECT_FALSE(QFileInfo::exists(database));
}

// Only the program's own temporary names, and only those older than the process, are removed.
TEST(BackupFiles, StaleTemporariesAreRemovedAndNothingElse)
{
    QTemporaryDir dir;
    const QDateTime started = QDateTime::currentDateTime();
    // Writes a small file and sets its modification time relative to the start. A negative number
    // of seconds gives a time after the start, which is how the file that is still being written
    // is made below.
    auto write = [&](const QString &name, int secondsAgo) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        // Flushed before the time is set, since buffered bytes written on closing would give the
        // file a new modification time.
        file.flush();
        file.setFileTime(started.addSecs(-secondsAgo), QFileDevice::FileModificationTime);
    };
    // Names of the removable form: a leading dot, the name of the file served, a purpose, and six
    // letters or digits, with an optional "-journal", "-wal" or "-shm" behind them.
    const QStringList stale = {QStringLiteral(".data2.rvxml.revert-Ab12Cd"),
                               QStringLiteral(".data2.rvxml.revert-Ab12Cd-journal"),
                               QStringLiteral(".data2.rvxml.migrating-x9Y8z7"),
                               QStringLiteral(".data2.rvxml.migrating-x9Y8z7-wal"),
                               QStringLiteral(".data2.rvxml.orig-Qq1234"),
                               QStringLiteral(".Ruvello 2026-1-2 101010.ruvello.backup-abcdef"),
                               QStringLiteral(".b3.ruvello.backup-ZZZZZZ-shm")};
    // Most of these miss the form by one detail: no leading dot, another database's name, text
    // behind the suffix, or five characters, as in "short". The "before-revert" name has the right
    // shape but may be the user's old database, so it is left to recovery.
    const QStringList kept = {QStringLiteral("data2.rvxml"),
                              QStringLiteral("data2.rvxml.orig"),
                              QStringLiteral(".data2.rvxml.before-revert-Ab12Cd"),
                              QStringLiteral(".other.rvxml.revert-Ab12Cd"),
                              QStringLiteral(".data2.rvxml.revert-Ab12Cd.txt"),
                              QStringLiteral(".data2.rvxml.revert-short"),
                              QStringLiteral("notes.backup-abcdef"),
                              QStringLiteral(".exchange-1234")};
    for (const QString &name : stale + kept)
        write(name, 3600);
    write(QStringLiteral(".data2.rvxml.revert-N3w0ne"), -3600); // still being written by this process
    // The time limit is the start of the process: files an hour older go, and the one dated an
    // hour later stays although its name fits the form exactly. The result holds bare file names,
    // not paths.
    QStringList removed = RVBackupFiles::removeStaleTemporaries(dir.path(), QStringLiteral("data2.rvxml"), started);
    removed.sort();
    QStringList expected = stale;
    expected.sort();
    EXPECT_EQ(removed, expected);
    QStringList left = kept + QStringList{QStringLiteral(".data2.rvxml.revert-N3w0ne")};
    left.sort();
    // Sorted again with the same function as the expected list, so that the ordering QDir uses
    // plays no part in the comparison.
    QStringList entries = entriesOf(dir.path());
    entries.sort();
    EXPECT_EQ(entries, left);
}

// Every temporary of the program's one form is known to start-up, also those of the store being
// built, of a migration's own store, of swaps and of plain file writes, and the forms earlier versions
// left; while the database is missing no whole store is removed (start-up puts one back first).
TEST(BackupFiles, StartUpKnowsEveryTemporaryOfTheProgramAndKeepsAWholeStoreWhileTheDatabaseIsMissing)
{
    QTemporaryDir dir;
    const QDateTime started = QDateTime::currentDateTime();
    const auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.flush();
        file.setFileTime(started.addSecs(-3600), QFileDevice::FileModificationTime);
    };
    // The names with two dots are temporaries of a temporary: ".data2.rvxml.migrating-x9Y8z7" is
    // itself a file name, and its own temporary gets another dot in front and another suffix
    // behind. The last name shows that "write" temporaries are removed whatever file they belong
    // to, here "notes.txt".
    const QStringList stale = {QStringLiteral(".data2.rvxml.store-Ab12Cd"),
                               QStringLiteral("..data2.rvxml.migrating-x9Y8z7.store-Qw12Er"),
                               QStringLiteral("..data2.rvxml.migrating-x9Y8z7.store-Qw12Er-journal"),
                               QStringLiteral(".data2.rvxml.exchange-Zz11Yy"),
                               QStringLiteral(".data2.rvxml.copy-Cc22Dd"),
                               QStringLiteral(".data2.rvxml.write-Ee33Ff"),
                               QStringLiteral(".data2.rvxml.Gg44Hh"),
                               QStringLiteral("..data2.rvxml.migrating-x9Y8z7.Ii55Jj"),
                               QStringLiteral(".notes.txt.write-Kk66Ll")};
    // Compare ".other.rvxml.store-Oo88Pp", which stays, with ".notes.txt.write-Kk66Ll" above,
    // which goes: a "store" temporary is removed only if it belongs to the database named in the
    // call.
    const QStringList kept = {QStringLiteral("data2.rvxml"), QStringLiteral(".data2.rvxml.before-revert-Mm77Nn"),
                              QStringLiteral(".other.rvxml.store-Oo88Pp"), QStringLiteral(".data2.rvxml.Gg44Hh.txt"),
                              QStringLiteral("notes.txt")};
    for (const QString &name : stale + kept)
        write(name, "x");
    // In this first pass a file exists at the database path, so every stale name may go; that its
    // content is a mere "x" makes no difference.
    QStringList removed = RVBackupFiles::removeStaleTemporaries(dir.path(), QStringLiteral("data2.rvxml"), started);
    removed.sort();
    QStringList expected = stale;
    expected.sort();
    EXPECT_EQ(removed, expected);
    QStringList left = kept;
    left.sort();
    QStringList entries = entriesOf(dir.path());
    entries.sort();
    EXPECT_EQ(entries, left);

    // The database missing: a whole store under a temporary name stays, its side files and anything
    // else of the program's go.
    QFile::remove(dir.filePath(QStringLiteral("data2.rvxml")));
    // The same form as a name that counts as stale elsewhere in these tests. Here only the missing
    // database and the whole store inside protect the file.
    const QString store = dir.filePath(QStringLiteral(".data2.rvxml.migrating-Ab12Cd"));
    {
        auto document = kit::make<RVDocument>();
        ASSERT_TRUE(document->openAtPath(store, nullptr));
        addPortfolio(document.get(), QStringLiteral("Only copy"));
        document->managedObjectContext()->close();
    }
    {
        QFile file(store);
        // Opened for reading and writing because opening for writing alone would truncate the
        // store. The time has to be set back since building the store made the file new, and it
        // would then be spared for its age and not for its content.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(started.addSecs(-3600), QFileDevice::FileModificationTime));
    }
    write(QStringLiteral(".data2.rvxml.store-Rr99Ss"), "x");
    // Both files are old enough and have a fitting name, but only the one holding "x" is removed.
    // That shows that the content is looked at while the database is missing.
    EXPECT_EQ(RVBackupFiles::removeStaleTemporaries(dir.path(), QStringLiteral("data2.rvxml"), started),
              QStringList{QStringLiteral(".data2.rvxml.store-Rr99Ss")});
    EXPECT_TRUE(QFileInfo::exists(store));
    // Recovery passes over ".data2.rvxml.before-revert-Mm77Nn", which is still in the folder but
    // holds only "x", and puts back the one real store; the portfolio name read below confirms
    // which file was chosen.
    EXPECT_EQ(RVBackupFiles::recoverMissingDatabase(dir.filePath(QStringLiteral("data2.rvxml"))),
              RVBackupFiles::Recovery::Restored);
    auto document = kit::make<RVDocument>();
    ASSERT_TRUE(document->openAtPath(dir.filePath(QStringLiteral("data2.rvxml")), nullptr));
    EXPECT_EQ(portfolioNames(document->managedObjectContext()), QStringList{QStringLiteral("Only copy")});
}

// With nothing at the database path: the newest whole store under a swap's temporary name goes back,
// every other one is kept as "data2 recovered.ruvello", and a copy still being written (however whole
// it looks) is never put back.
TEST(BackupFiles, AMissingDatabaseGetsTheNewestSwappedStoreBackAndNoStoreIsLost)
{
    QTemporaryDir dir;
    const QString database = dir.filePath(QStringLiteral("data2.rvxml"));
    const QDateTime now = QDateTime::currentDateTime();
    // Builds a closed store under a temporary name and dates it the given number of seconds back.
    // The age is set last, because saving and closing change the file's time, and recovery chooses
    // by it.
    const auto storeWith = [&](const QString &name, const QString &portfolio, int secondsAgo) {
        const QString path = dir.filePath(name);
        auto document = kit::make<RVDocument>();
        ASSERT_TRUE(document->openAtPath(path, nullptr));
        addPortfolio(document.get(), portfolio);
        document->managedObjectContext()->close();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(now.addSecs(-secondsAgo), QFileDevice::FileModificationTime));
    };
    // A revert of an earlier version stopped between its renames: the current store under the staged
    // name, the backup under the exchange's third name; and a copy of a store being written, newest.
    storeWith(QStringLiteral(".data2.rvxml.revert-Ab12Cd"), QStringLiteral("Current"), 3600);
    storeWith(QStringLiteral(".exchange-0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0"), QStringLiteral("Backup"), 1800);
    // The youngest of the three, at 10 seconds, against 1800 for "Backup" and 3600 for "Current".
    // Choosing by age alone would put this one back; its "write" name rules it out, so "Backup" is
    // the newest that remains and "Current" is kept as the recovered file.
    storeWith(QStringLiteral(".data2.rvxml.write-Zz99Yy"), QStringLiteral("Partial"), 10);

    QString from;
    QStringList kept;
    ASSERT_EQ(RVBackupFiles::recoverMissingDatabase(database, nullptr, &from, &kept),
              RVBackupFiles::Recovery::Restored);
    // The path the store had before it was put back, so a caller can tell which of the files was
    // used.
    EXPECT_EQ(QFileInfo(from).fileName(), QStringLiteral(".exchange-0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0"));
    EXPECT_EQ(kept, QStringList{dir.filePath(QStringLiteral("data2 recovered.ruvello"))});
    // Answers a text in place of names when the file does not open, so that a failed comparison
    // shows the cause and not just an empty list.
    const auto namesIn = [](const QString &path) {
        auto document = kit::make<RVDocument>();
        if (!document->openAtPath(path, nullptr))
            return QStringList{QStringLiteral("(not a store)")};
        const QStringList names = portfolioNames(document->managedObjectContext());
        document->managedObjectContext()->close();
        return names;
    };
    EXPECT_EQ(namesIn(database), QStringList{QStringLiteral("Backup")});
    // value(0) gives an empty path when nothing was kept, where indexing an empty list would be
    // undefined; the expectation then simply fails.
    EXPECT_EQ(namesIn(kept.value(0)), QStringList{QStringLiteral("Current")});
    // The partial copy is a stale temporary like any other once the database is in place.
    EXPECT_EQ(RVBackupFiles::removeStaleTemporaries(dir.path(), QStringLiteral("data2.rvxml"), now),
              QStringList{QStringLiteral(".data2.rvxml.write-Zz99Yy")});
}

// In the preferences and cache folders: the temporaries of writes, and the names an earlier version
// gave the preferences while writing them; the file itself and other names stay.
TEST(BackupFiles, StaleTemporariesOfPlainFilesGo)
{
    QTemporaryDir dir;
    const QDateTime started = QDateTime::currentDateTime();
    // Two forms count here. A bare six-character suffix is removed only behind a file name given
    // in the call, while a hidden "write" temporary goes for every file, as with
    // "exchange-rates.plist", which the call does not name.
    const QStringList stale = {QStringLiteral("app.ruvello.Ruvello.plist.Ab12Cd"),
                               QStringLiteral(".app.ruvello.Ruvello.plist.write-Ab12Cd"),
                               QStringLiteral(".exchange-rates.plist.write-Zz99Yy")};
    // "other.plist.Ab12Cd" has the suffix but not a name given in the call, and "damaged" has
    // seven characters and not six, so both stay.
    const QStringList kept = {QStringLiteral("app.ruvello.Ruvello.plist"),
                              QStringLiteral("app.ruvello.Ruvello.plist.damaged"), QStringLiteral("other.plist.Ab12Cd"),
                              QStringLiteral("exchange-rates.plist")};
    for (const QString &name : stale + kept) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        file.flush();
        file.setFileTime(started.addSecs(-60), QFileDevice::FileModificationTime);
    }
    QStringList removed =
        RVBackupFiles::removeStaleFileTemporaries(dir.path(), {QStringLiteral("app.ruvello.Ruvello.plist")}, started);
    removed.sort();
    QStringList expected = stale;
    expected.sort();
    EXPECT_EQ(removed, expected);
    QStringList left = kept;
    left.sort();
    QStringList entries = entriesOf(dir.path());
    entries.sort();
    EXPECT_EQ(entries, left);
}

// ---- The application ----

class Backups : public ::testing::Test
{
protected:
    // The clock function reads now_ at each call, so a test moves the time of the whole
    // application by assigning to now_. The folders are cleared before the test as well, in case a
    // run that was cut short left some behind.
    void SetUp() override
    {
        now_ = kit::Date::fromTimeIntervalSinceReferenceDate(800000000.0);
        kit::Date::setClock([this] { return now_; });
        folder_ =
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/Ruvello Backups");
        clearBackupFolders();
    }
    // Quits the application first, while the pinned clock and the panels are still in place. They
    // have to be taken back after that, because the clock refers to this fixture and the panels to
    // local variables of the test, and both are gone once the test is over.
    void TearDown() override
    {
        app_.quit();
        kit::Date::setClock({});
        RVBackupController::setOpenPanel({});
        RVBackupController::setSavePanel({});
        clearBackupFolders();
    }
    // Works by pattern, since backups can also land in a numbered folder such as "Ruvello Backups
    // 1", and since one test puts a plain file and another a link under the folder's name.
    void clearBackupFolders()
    {
        const QString documents = QFileInfo(folder_).absolutePath();
        for (const QString &name : QDir(documents).entryList({QStringLiteral("Ruvello Backups*")},
                                                             QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            const QString path = documents + QLatin1Char('/') + name;
            // isDir follows links, so a link to /proc looks like a folder. The second condition
            // makes sure that only the link is removed and its target is never emptied.
            if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
                QDir(path).removeRecursively();
            else
                QFile::remove(path);
        }
    }
    // Sets the switch and, if given, the date of the last automatic backup, counted back from the
    // pinned time: 7.0 hours become 25200 seconds before now_. Without a value the stored date is
    // left alone and not deleted, so a test that needs none has to remove it itself.
    void setDefaults(bool automatic, std::optional<double> hoursSinceLast)
    {
        kit::UserDefaults &defaults = kit::UserDefaults::standard();
        defaults.setBoolForKey(automatic, QStringLiteral("AutomaticBackups"));
        if (hoursSinceLast)
            defaults.setObjectForKey(kit::Value(kit::Date::fromTimeIntervalSinceReferenceDate(
                                         now_.timeIntervalSinceReferenceDate() - *hoursSinceLast * 3600.0)),
                                     QStringLiteral("LatestAutomaticBackupDate"));
    }
    // No value means that no date is stored. A date equal to now_ gives 0.0, which is how the
    // tests recognise a backup that has just been made.
    std::optional<double> latestBackupHoursAgo() const
    {
        const kit::Value value =
            kit::UserDefaults::standard().objectForKey(QStringLiteral("LatestAutomaticBackupDate"));
        if (!value.isDate())
            return std::nullopt;
        return now_.timeIntervalSinceDate(value.toDate()) / 3600.0;
    }
    // Hours from the pinned time to the pending backup, or no value when none is scheduled. It
    // goes through the delegate, so the application has to be running.
    std::optional<double> hoursUntilNext() const
    {
        auto due = app_.delegate()->backupController().nextAutomaticBackupDate();
        if (!due)
            return std::nullopt;
        return due->timeIntervalSinceDate(now_) / 3600.0;
    }
    // Counts only in the folder without a number; backups that went to a numbered folder are not
    // seen here.
    int backupFileCount() const
    {
        return int(QDir(folder_).entryList({QStringLiteral("Ruvello *.ruvello")}, QDir::Files).size());
    }
    // Counts alerts by exact title over all that were recorded. Comparing the count with 1 thus
    // also shows that an alert did not come twice.
    int alertsTitled(const QString &title) const
    {
        int count = 0;
        for (const auto &alert : app_.alerts())
            count += alert.message == title;
        return count;
    }

    kit::Date now_;
    QString folder_;
    rvtest::InProcessApp app_;
};

// Six hours is the interval behind the table. Five hours after the last backup none is due and the
// next comes in 6 - 5 = 1 hour; after seven hours, or with no date at all, one is made at launch,
// the date becomes now and the next is six hours off. Switched off, the old date stays and nothing
// is scheduled.
TEST_F(Backups, LaunchMakesABackupOrSchedulesOneFromTheLastDate)
{
    const struct
    {
        const char *name;
        bool automatic;
        std::optional<double> hoursSinceLast;
        int filesAfterLaunch;
        std::optional<double> latestHoursAgo; // after launch
        std::optional<double> hoursUntilNext;
    } cases[] = {
        {"first launch", true, std::nullopt, 1, 0.0, 6.0},
        {"7 hours after the last", true, 7.0, 1, 0.0, 6.0},
        {"5 hours after the last", true, 5.0, 0, 5.0, 1.0},
        {"switched off", false, 7.0, 0, 7.0, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        clearBackupFolders();
        // Needed because setDefaults leaves a stored date alone when it gets none, and each
        // round's launch may store one that would carry over into the next.
        kit::UserDefaults::standard().removeObjectForKey(QStringLiteral("LatestAutomaticBackupDate"));
        setDefaults(c.automatic, c.hoursSinceLast);
        ASSERT_EQ(app_.launch(), -1);
        EXPECT_EQ(backupFileCount(), c.filesAfterLaunch);
        // The hours are compared exactly, without tolerance; this works because the clock stands
        // still and the differences are whole seconds.
        EXPECT_EQ(latestBackupHoursAgo(), c.latestHoursAgo);
        EXPECT_EQ(hoursUntilNext(), c.hoursUntilNext);
        EXPECT_EQ(alertsTitled(QStringLiteral("Automatic Backup Failed")), 0);
        app_.quit();
    }
}

// Changes only the stored preference, and the running application has to follow by itself. The
// last backup is 5 hours old at launch; two hours pass while the switch is off, so it is 7 hours
// old, past the six-hour interval, when the switch goes on again and a backup follows at once.
TEST_F(Backups, TheSwitchWithdrawsThePendingBackupAndBacksUpAtOnceWhenTheDateIsOld)
{
    setDefaults(true, 5.0);
    ASSERT_EQ(app_.launch(), -1);
    ASSERT_EQ(hoursUntilNext(), 1.0);
    kit::UserDefaults::standard().setBoolForKey(false, QStringLiteral("AutomaticBackups"));
    EXPECT_FALSE(app_.delegate()->makeAutomaticBackups());
    EXPECT_EQ(hoursUntilNext(), std::nullopt);

    now_ = kit::Date::fromTimeIntervalSinceReferenceDate(now_.timeIntervalSinceReferenceDate() + 2 * 3600.0);
    kit::UserDefaults::standard().setBoolForKey(true, QStringLiteral("AutomaticBackups"));
    EXPECT_EQ(backupFileCount(), 1);
    EXPECT_EQ(latestBackupHoursAgo(), 0.0);
    EXPECT_EQ(hoursUntilNext(), 6.0);
}

// The clock does not move between sleep and wake, so the wake has to arrive at the same due time
// as before: 6 - 5 = 1 hour. In the second round the switch goes off first, and the wake must not
// arm a backup on its own.
TEST_F(Backups, SleepWithdrawsThePendingBackupAndWakeArmsItOnlyWhileSwitchedOn)
{
    setDefaults(true, 5.0);
    ASSERT_EQ(app_.launch(), -1);
    auto &center = kit::NotificationCenter::defaultCenter();
    const struct
    {
        const char *name;
        bool automatic;
        std::optional<double> hoursUntilNextAfterWake;
    } cases[] = {
        {"on", true, 1.0},
        {"off", false, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        kit::UserDefaults::standard().setBoolForKey(c.automatic, QStringLiteral("AutomaticBackups"));
        center.post(RVSystemWillSleep, nullptr, {});
        EXPECT_EQ(hoursUntilNext(), std::nullopt);
        center.post(RVSystemDidWakeUp, nullptr, {});
        EXPECT_EQ(hoursUntilNext(), c.hoursUntilNextAfterWake);
    }
    // Withdrawing and arming only move the schedule; neither the sleep nor the wake may make a
    // backup that is not due.
    EXPECT_EQ(backupFileCount(), 0);
}

TEST_F(Backups, AFailedBackupShowsItsSheetOnceKeepsTheDateAndTriesAgainSixHoursLater)
{
    // A folder that takes no files, whoever runs the test.
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc"), folder_));
    setDefaults(true, 7.0);
    ASSERT_EQ(app_.launch(), -1);
    EXPECT_EQ(alertsTitled(QStringLiteral("Automatic Backup Failed")), 1);
    ASSERT_FALSE(app_.alerts().empty());
    EXPECT_TRUE(app_.alerts().back().informativeText.contains(folder_))
        << app_.alerts().back().informativeText.toStdString();
    // The date stays at seven hours ago, as a failed attempt is no backup. The next try is
    // therefore counted from now: counted from the stored date it would be an hour overdue, and
    // the failure would repeat at once.
    EXPECT_EQ(latestBackupHoursAgo(), 7.0);
    EXPECT_EQ(hoursUntilNext(), 6.0);
    // Listed a moment longer as ended, with its outcome.
    bool failedStatus = false;
    // The activity has to match in title, status text and ended state at the same time, so one
    // that is still running or ended well does not count.
    for (const auto &activity : RVActivityManager::sharedInstance().activities())
        failedStatus |= activity->title() == QStringLiteral("Creating Automatic Backup") &&
            activity->statusText() == QStringLiteral("Automatic backup failed.") && activity->isDone();
    EXPECT_TRUE(failedStatus);
}

TEST_F(Backups, APlainFileNamedLikeTheFolderSendsBackupsToTheNumberedFolder)
{
    QFile file(folder_);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a folder");
    file.close();
    setDefaults(true, std::nullopt);
    ASSERT_EQ(app_.launch(), -1);
    // The name is taken by a file that cannot serve as a folder, so " 1" is added to it and the
    // backup lands there. The user's file has to keep its content, which the next check reads.
    EXPECT_EQ(QDir(folder_ + QStringLiteral(" 1")).entryList({QStringLiteral("Ruvello *.ruvello")}, QDir::Files).size(),
              1);
    EXPECT_EQ(fileBytes(folder_), QByteArray("not a folder"));
}

TEST_F(Backups, RevertPutsTheBackupInPlaceAndReopensTheDatabase)
{
    setDefaults(false, std::nullopt);
    ASSERT_EQ(app_.launch(), -1);
    addPortfolio(app_.delegate()->mainDocument(), QStringLiteral("Kept"));
    const QString backup = QFileInfo(folder_).absolutePath() + QStringLiteral("/before.ruvello");
    // Written between the two additions, so the backup holds "Kept" and not "Later"; after the
    // revert, the absence of "Later" proves that the data was really replaced.
    ASSERT_TRUE(RVBackupFiles::writeCopy(app_.delegate()->mainDocument()->filePath(), backup, nullptr));
    addPortfolio(app_.delegate()->mainDocument(), QStringLiteral("Later"));
    ASSERT_EQ(portfolioNames(app_.delegate()->managedObjectContext()), (QStringList{"Kept", "Later"}));

    // Through the menu: the open panel answers the file, the question "Restore".
    RVBackupController::setOpenPanel([&](QWidget *, const QString &title, const QString &, const QString &) {
        EXPECT_EQ(title, QStringLiteral("Revert to Backup"));
        return backup;
    });
    app_.setAlertAnswer(0);
    QAction *item = app_.menuItem(QStringLiteral("revertToBackup:"));
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(app_.isEnabled(QStringLiteral("revertToBackup:")));
    item->trigger();
    rvtest::InProcessApp::passes(6);

    ASSERT_FALSE(app_.alerts().empty());
    EXPECT_EQ(app_.alerts().back().informativeText,
              QStringLiteral(
                  "The Ruvello backup \"before\" will replace your current data. This operation cannot be undone!"));
    // Document, context and window are asked for anew after the revert and not kept from before,
    // because the revert replaces the document.
    ASSERT_NE(app_.delegate()->mainDocument(), nullptr);
    EXPECT_EQ(portfolioNames(app_.delegate()->managedObjectContext()), QStringList{"Kept"});
    ASSERT_NE(app_.window(), nullptr);
    EXPECT_TRUE(app_.window()->isVisible());
    EXPECT_EQ(RVDocument::documents().size(), 1u) << "the old document is gone, not open beside the new one";
    EXPECT_EQ(alertsTitled(QStringLiteral("Revert to Backup Failed")), 0);
    const QString database = app_.delegate()->mainDocument()->filePath();
    // Compares the file on disk with the open context: the program must be working on the very
    // store that now lies at the path, not on data remembered from the old one.
    EXPECT_EQ(testsupport::storeSnapshotAt(database, RVDocument::managedObjectModel()),
              testsupport::storeSnapshot(*app_.delegate()->managedObjectContext()));
    // Nothing of the swap is left beside the database.
    for (const QString &name : entriesOf(QFileInfo(database).absolutePath()))
        EXPECT_FALSE(name.contains(QStringLiteral("revert"))) << name.toStdString();
    // The chosen backup itself is left as it was.
    EXPECT_TRUE(RVBackupFiles::checkBackup(backup, nullptr));
}

TEST_F(Backups, CancellingTheQuestionChangesNothing)
{
    setDefaults(false, std::nullopt);
    ASSERT_EQ(app_.launch(), -1);
    addPortfolio(app_.delegate()->mainDocument(), QStringLiteral("Kept"));
    const QString backup = QFileInfo(folder_).absolutePath() + QStringLiteral("/empty.ruvello");
    // A copy of the template database, in which there is no "Kept". If the revert went ahead in
    // spite of the answer, both the document pointer and the portfolio names would show it.
    ASSERT_TRUE(RVBackupFiles::writeCopy(RVAppDelegate::templateDatabasePath(), backup, nullptr));
    RVBackupController::setOpenPanel(
        [&](QWidget *, const QString &, const QString &, const QString &) { return backup; });
    RVDocument *before = app_.delegate()->mainDocument();
    // The other answer than in the test of a successful revert, where 0 stands for "Restore".
    app_.setAlertAnswer(1);
    app_.menuItem(QStringLiteral("revertToBackup:"))->trigger();
    rvtest::InProcessApp::passes(6);
    EXPECT_EQ(app_.delegate()->mainDocument(), before);
    EXPECT_EQ(portfolioNames(app_.delegate()->managedObjectContext()), QStringList{"Kept"});
}

TEST_F(Backups, AFileThatIsNoIntactStoreIsRefusedBeforeTheDatabaseIsTouched)
{
    setDefaults(false, std::nullopt);
    ASSERT_EQ(app_.launch(), -1);
    addPortfolio(app_.delegate()->mainDocument(), QStringLiteral("Kept"));
    const QString documents = QFileInfo(folder_).absolutePath();
    const QString good = documents + QStringLiteral("/good.ruvello");
    ASSERT_TRUE(RVBackupFiles::writeCopy(app_.delegate()->mainDocument()->filePath(), good, nullptr));
    // The damaged and the truncated candidates are both derived from a sound backup, so they fail
    // for what was done to them and not for being foreign.
    const QByteArray store = fileBytes(good);
    // Makes sure the store reaches well past its first 4096 bytes, which stay untouched below; in
    // a smaller file there might be nothing left to damage.
    ASSERT_GT(store.size(), 8192);
    QByteArray damaged = store;
    // Every page after the first filled with noise: the header still says SQLite.
    for (qsizetype i = 4096; i < damaged.size(); ++i)
        damaged[i] = char((i * 131) & 0xff);
    QByteArray foreign;
    {
        // An SQLite database of another program.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("other.db"));
        sqlite3 *db = nullptr;
        sqlite3_open(QFile::encodeName(path).constData(), &db);
        sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES (1);", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        foreign = fileBytes(path);
    }
    // The create flag separates the empty file from the missing one, as both have no bytes. The
    // truncated store keeps its header and loses its second half, so looking at the start of the
    // file is not enough to refuse it.
    const struct
    {
        const char *name;
        QByteArray bytes;
        bool create;
    } cases[] = {
        {"text file", QByteArray("name,url\nnot a database\n"), true},
        {"empty file", QByteArray(), true},
        {"truncated store", store.left(store.size() / 2), true},
        {"damaged store", damaged, true},
        {"database of another program", foreign, true},
        {"missing file", QByteArray(), false},
    };
    const QString dataFolder = QFileInfo(app_.delegate()->mainDocument()->filePath()).absolutePath();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = documents + QStringLiteral("/candidate.ruvello");
        QFile::remove(path);
        if (c.create) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.bytes);
        }
        // Taken anew for each case and compared after the call, so a change in the database's
        // folder is put down to the candidate that caused it.
        const auto before = rvtest::folderSnapshot(dataFolder);
        RVDocument *document = app_.delegate()->mainDocument();
        const size_t alerts = app_.alerts().size();
        EXPECT_FALSE(app_.delegate()->backupController().revertToBackupAtPath(path));
        // Exactly one alert more: the failure itself. A question to confirm the replacement before
        // the file was checked would raise the number by two.
        ASSERT_EQ(app_.alerts().size(), alerts + 1);
        EXPECT_EQ(app_.alerts().back().message, QStringLiteral("Revert to Backup Failed"));
        EXPECT_EQ(rvtest::folderSnapshot(dataFolder), before);
        // The same document object is still open. Closing the database and opening it again would
        // leave the files looking right but would fail here.
        EXPECT_EQ(app_.delegate()->mainDocument(), document);
        EXPECT_EQ(portfolioNames(app_.delegate()->managedObjectContext()), QStringList{"Kept"});
    }
}

TEST_F(Backups, SaveBackupWritesTheChosenFileAndShowsAFailure)
{
    setDefaults(false, std::nullopt);
    ASSERT_EQ(app_.launch(), -1);
    addPortfolio(app_.delegate()->mainDocument(), QStringLiteral("Saved"));
    const QString documents = QFileInfo(folder_).absolutePath();
    // Chosen without an extension; the backup is expected at "mine.ruvello", so the controller has
    // to add it. The panel below captures this variable by reference, which lets the second half
    // of the test redirect it by a plain assignment.
    QString chosen = documents + QStringLiteral("/mine");
    QString suggested;
    RVBackupController::setSavePanel([&](QWidget *, const QString &title, const QString &, const QString &name) {
        EXPECT_EQ(title, QStringLiteral("Save Backup"));
        suggested = name;
        return chosen;
    });
    app_.menuItem(QStringLiteral("saveBackup:"))->trigger();
    rvtest::InProcessApp::passes(2);
    // The suggestion is built from the pinned time, so the expected name can be computed here
    // without a second passing in between.
    EXPECT_EQ(suggested, RVBackupController::backupBaseName(now_) + QStringLiteral(".ruvello"));
    ASSERT_TRUE(RVBackupFiles::checkBackup(documents + QStringLiteral("/mine.ruvello"), nullptr));
    EXPECT_TRUE(
        testsupport::storeSnapshotAt(documents + QStringLiteral("/mine.ruvello"), RVDocument::managedObjectModel())
            .contains(QStringLiteral("Saved")));
    EXPECT_EQ(alertsTitled(QStringLiteral("Save Backup Failed")), 0);

    // This folder accepts no new files even from a privileged user, so the write fails wherever
    // the test runs.
    chosen = QStringLiteral("/proc/mine.ruvello");
    app_.menuItem(QStringLiteral("saveBackup:"))->trigger();
    rvtest::InProcessApp::passes(2);
    EXPECT_EQ(alertsTitled(QStringLiteral("Save Backup Failed")), 1);
}

TEST(BackupNames, FollowTheDateFormWithoutLeadingZerosInMonthAndDay)
{
    // The name is formed in local time, so the zone is fixed before the moment is formatted; tzset
    // makes the C library read the variable again. The setting holds for the rest of the process.
    qputenv("TZ", "UTC");
    tzset();
    // 2009-01-05 07:08:09 UTC
    const kit::Date moment = kit::Date::fromTimeIntervalSince1970(1231139289.0);
    // Month and day appear as 1 and 5 without a zero in front, while hour, minute and second keep
    // two digits each and run together as 070809.
    EXPECT_EQ(RVBackupController::backupBaseName(moment), QStringLiteral("Ruvello 2009-1-5 070809"));
}

} // namespace
