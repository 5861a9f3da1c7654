/*
 * Runs the backups of one application: a repeating automatic copy of the database file, a copy the
 * user asks for, and the replacement of the database by a backup. The automatic cycle feeds
 * itself: scheduling takes the last attempt's date, arms one delayed perform, and that perform
 * makes the backup and schedules again. The stored date, the last failed attempt and the pending
 * due date carry the state between rounds. File work goes to RVBackupFiles, while the document,
 * windows and alerts are reached through the host.
 */
#include "RVBackupController.h"

#include "RVBackupFiles.h"

#include "model/RVDocument.h"
#include "app/RVNotificationBubbles.h"

#include "quotedata/RVActivity.h"
#include "foundation/RVLog.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/RunLoop.h"
#include "kit/UserDefaults.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>

namespace {

const QString kLatestKey = QStringLiteral("LatestAutomaticBackupDate");
// Without the dot, as setDefaultSuffix() and the comparison with QFileInfo::suffix() need it; file
// names add the dot themselves.
const QString kExtension = QStringLiteral("ruvello");
const QString kBubbleTable = QStringLiteral("Bubbles");

QString tr(const char *text) { return kit::localized(text); }

QString bubbleText(const QString &text) { return kit::localizedString(kBubbleTable, text, text); }

// The replaceable panel, kept in a function-local static so that it exists whenever the setter is
// first called. While it holds no function, runSavePanel shows the real dialog.
RVBackupController::FilePanel &savePanel()
{
    static RVBackupController::FilePanel panel;
    return panel;
}

RVBackupController::FilePanel &openPanel()
{
    static RVBackupController::FilePanel panel;
    return panel;
}

// The first documents location that exists as a folder, or empty. Unlike automaticBackupFolder, it
// creates nothing, since it only gives the file panels a place to start.
QString documentsFolder()
{
    const QStringList folders = QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation);
    for (const QString &folder : folders)
        if (QFileInfo(folder).isDir())
            return folder;
    return QString();
}

QString runSavePanel(QWidget *parent, const QString &title, const QString &directory, const QString &name)
{
    if (savePanel())
        return savePanel()(parent, title, directory, name);
    // Without a directory the suggested name is dropped too: "/" + name would point at the root of
    // the file system.
    QFileDialog dialog(parent, title, directory.isEmpty() ? QString() : directory + QLatin1Char('/') + name);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(tr("Ruvello backups (*.ruvello)"));
    dialog.setDefaultSuffix(kExtension);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

QString runOpenPanel(QWidget *parent, const QString &title, const QString &directory)
{
    // The empty last argument is the suggested name, which has no use when opening a file.
    if (openPanel())
        return openPanel()(parent, title, directory, QString());
    QFileDialog dialog(parent, title, directory);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(tr("Ruvello backups (*.ruvello)"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

} // namespace

void RVBackupController::setSavePanel(FilePanel panel) { savePanel() = std::move(panel); }

void RVBackupController::setOpenPanel(FilePanel panel) { openPanel() = std::move(panel); }

RVBackupController::RVBackupController(Host &delegate) : delegate_(delegate) { }

RVBackupController::~RVBackupController()
{
    // The pending perform captures this, so it must not outlive the controller. The run loop is
    // left alone once the application object is gone.
    if (QCoreApplication::instance())
        kit::RunLoop::current().cancelPerforms(this);
}

QString RVBackupController::automaticBackupFolder(bool make)
{
    // The Documents folder the system names (made when missing); the temporary folder without one.
    QString base = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (base.isEmpty())
        base = QDir::tempPath();
    const QString folder = base + QStringLiteral("/Ruvello Backups");
    QString candidate = folder;
    // A plain file of that name sends the backups to the first free name or folder after it.
    for (int number = 1; QFileInfo(candidate).exists() && !QFileInfo(candidate).isDir(); ++number) {
        // Gives up after the name numbered 1000, so that the search ends; the empty answer makes
        // the backup count as failed.
        if (number > 1000)
            return QString();
        candidate = QStringLiteral("%1 %2").arg(folder).arg(number);
    }
    // A folder that exists is returned whatever `make` says. mkpath also creates missing parents,
    // such as the Documents folder itself.
    if (!QFileInfo(candidate).isDir() && (!make || !QDir().mkpath(candidate)))
        return QString();
    return candidate;
}

QString RVBackupController::backupBaseName(const kit::Date &moment)
{
    // The C locale keeps the name the same under every language setting. Month and day are not
    // padded but the time is: 3 May at 09:05:02 gives "5-3 090502" after the year.
    return QStringLiteral("Ruvello %1")
        .arg(QLocale::c().toString(moment.toQDateTime().toLocalTime(), QStringLiteral("yyyy-M-d HHmmss")));
}

// lastFailedAttempt_ stays, so scheduling again later still counts the interval from a failed
// attempt.
void RVBackupController::cancelAutomaticBackup()
{
    kit::RunLoop::current().cancelPerforms(this);
    nextDue_.reset();
}

void RVBackupController::scheduleNextAutomaticBackup()
{
    KIT_ASSERT_MAIN_THREAD();
    kit::UserDefaults &defaults = kit::UserDefaults::standard();
    const kit::Value stored = defaults.objectForKey(kLatestKey);
    kit::Date date;
    // A failed attempt goes before the stored date, which a failure does not move. With a success
    // at 0:00 and a failure at 6:00, the next is due at 12:00; counted from the stored date it
    // would be overdue already and be retried without end.
    if (lastFailedAttempt_) {
        date = *lastFailedAttempt_;
    } else if (stored.isDate()) {
        date = stored.toDate();
    } else {
        // Taken before the backup, so a first success counts from here; a failure counts from its
        // own moment instead.
        date = kit::Date::now();
        if (!makeAutomaticBackup())
            date = lastFailedAttempt_.value_or(date);
    }
    // A stored date in the future (a clock set back) counts as now.
    if (date.timeIntervalSinceNow() > 0)
        date = kit::Date::now();
    // The date is not in the future here, so the due date is at most one interval ahead. A backup
    // 5 hours old leaves a delay of 3600 seconds; one 8 hours old is 2 hours overdue and is
    // followed by another at once.
    const kit::Date due =
        kit::Date::fromTimeIntervalSinceReferenceDate(date.timeIntervalSinceReferenceDate() + kAutomaticBackupInterval);
    // Withdraws an earlier request first, so that calling this twice does not leave two chains of
    // backups running.
    kit::RunLoop::current().cancelPerforms(this);
    nextDue_ = due;
    const double delay = due.timeIntervalSinceNow();
    if (delay > 0) {
        kit::RunLoop::current().performAfterDelay(
            delay, [this] { makeAutomaticBackupAndScheduleNext(); }, kit::RunLoopMode::Default, this);
    } else {
        // This calls back into scheduling, but only one level deep as a rule: the backup has just
        // set a new success or failure date, so the next due date lies ahead and is armed.
        makeAutomaticBackupAndScheduleNext();
    }
}

void RVBackupController::makeAutomaticBackupAndScheduleNext()
{
    // The request has been used up, so no due date is reported while the backup is being written.
    nextDue_.reset();
    makeAutomaticBackup();
    scheduleNextAutomaticBackup();
}

// Copies the database file as it stands, without saving the document first as saveBackup does. A
// missing folder or document counts as a failed attempt, just like a failed copy.
bool RVBackupController::makeAutomaticBackup()
{
    KIT_ASSERT_MAIN_THREAD();
    auto activity = kit::make<RVActivity>(tr("Creating Automatic Backup"), tr("Writing backup file…"));
    RVActivityManager::sharedInstance().addActivity(activity.get());

    const QString folder = automaticBackupFolder();
    // One moment serves the file name and the recorded success or failure date, so they agree
    // however long the copy takes.
    const kit::Date moment = kit::Date::now();
    RVError error;
    bool ok = false;
    if (!folder.isEmpty() && delegate_.mainDocument()) {
        const QString path = folder + QLatin1Char('/') + backupBaseName(moment) + QLatin1Char('.') + kExtension;
        ok = RVBackupFiles::writeCopy(delegate_.mainDocument()->filePath(), path, &error);
    }
    const QString problem = error.localizedDescription();
    if (ok) {
        // Lets the stored date count again when the next backup is scheduled.
        lastFailedAttempt_.reset();
        kit::UserDefaults::standard().setObjectForKey(kit::Value(moment), kLatestKey);
        RVNotificationBubbles::shared().notify(
            QStringLiteral("Automatic Backup Created"), bubbleText(QStringLiteral("Automatic Backup Created")),
            bubbleText(QStringLiteral("Ruvello has created an automatic backup of your database.")));
        activity->setStatusText(tr("Automatic backup succesfully created."));
    } else {
        lastFailedAttempt_ = moment;
        // Without a usable folder there is no path to show, so the alert names the preferred one.
        const QString shown = folder.isEmpty()
            ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/Ruvello Backups")
            : folder;
        if (!problem.isEmpty())
            RVLog("%s: %@", "-[RVAppDelegate _makeAutomaticBackup]", problem);
        activity->setStatusText(tr("Automatic backup failed."));
        // At start-up the main window is not shown yet: the alert waits for it.
        const QString message = tr("Ruvello was unable to write a backup file to the folder %@. Please check that you "
                                   "have the appropriate write permissions set.")
                                    .replace(QStringLiteral("%@"), shown);
        // The closure may run much later, so it holds the host and its own copy of the message,
        // not this controller.
        delegate_.performWhenMainWindowIsShown(
            [host = &delegate_, message] { host->runBackupAlert(tr("Automatic Backup Failed"), message, {tr("OK")}); });
    }
    // Ended: listed a moment longer with its outcome.
    activity->setIsDone(true);
    kit::Ref<RVActivity> kept = activity;
    // No target is passed: scheduling calls cancelPerforms(this) right after an automatic backup,
    // and with this as target the finished activity would never leave the list. The captured
    // reference keeps the activity alive until then.
    kit::RunLoop::current().performAfterDelay(
        2.0, [kept] { RVActivityManager::sharedInstance().removeActivity(kept.get()); });
    return ok;
}

void RVBackupController::saveBackup()
{
    KIT_ASSERT_MAIN_THREAD();
    RVDocument *document = delegate_.mainDocument();
    if (!document)
        return;
    const QString path = runSavePanel(delegate_.mainWindow(), tr("Save Backup"), documentsFolder(),
                                      backupBaseName(kit::Date::now()) + QLatin1Char('.') + kExtension);
    if (path.isEmpty())
        return;
    QString target = path;
    // Only the part after the last dot counts, and case matters: "my.copy" becomes
    // "my.copy.ruvello".
    if (QFileInfo(target).suffix() != kExtension)
        target += QLatin1Char('.') + kExtension;
    // What the document has not written yet belongs in the backup too.
    RVError saveError;
    if (document->needsSaving())
        document->saveDocument(&saveError);
    RVError error;
    // writeCopy fills a temporary file and renames it over the target, so a failed copy leaves an
    // existing file of that name as it was.
    if (!RVBackupFiles::writeCopy(document->filePath(), target, &error))
        delegate_.runBackupAlert(
            tr("Save Backup Failed"),
            tr("Ruvello could not write the backup file %1: %2").arg(target, error.localizedDescription()), {tr("OK")});
}

void RVBackupController::revertToBackup()
{
    KIT_ASSERT_MAIN_THREAD();
    if (!delegate_.mainDocument())
        return;
    QString directory = documentsFolder();
    if (QFileInfo(directory + QStringLiteral("/Ruvello Backups")).isDir())
        directory += QStringLiteral("/Ruvello Backups");
    const QString path = runOpenPanel(delegate_.mainWindow(), tr("Revert to Backup"), directory);
    if (path.isEmpty())
        return;
    const QString message =
        tr("The Ruvello backup \"%@\" will replace your current data. This operation cannot be undone!")
            .replace(QStringLiteral("%@"), QFileInfo(path).completeBaseName());
    // The answer is the index of the button, so anything but 0, "Restore", leaves the data alone.
    const int choice = delegate_.runBackupAlert(tr("Revert to Backup"), message, {tr("Restore"), tr("Cancel")});
    if (choice != 0)
        return;
    // The window that sent the command goes away with the document: the revert runs once the command
    // has returned.
    const void *target = delegate_.runLoopTarget();
    // The target is the host's, not this, so cancelAutomaticBackup cannot withdraw a revert the
    // user has confirmed.
    kit::RunLoop::current().performNextPass([this, path] { revertToBackupAtPath(path); }, 0, kit::RunLoopMode::Default,
                                            target);
}

// Goes through stage, close, swap, reopen and finish in that order; each failure ends with the old
// database in place where that is possible, and with an alert.
bool RVBackupController::revertToBackupAtPath(const QString &path)
{
    KIT_ASSERT_MAIN_THREAD();
    RVDocument *document = delegate_.mainDocument();
    if (!document)
        return false;
    // Read now, because the document must not be used after closeMainDocument.
    const QString database = document->filePath();
    const QString failed = tr("Revert to Backup Failed");
    // Its destructor removes a staged copy that was never swapped in, so the early returns need no
    // cleanup.
    RVBackupFiles::Revert revert(path, database);
    RVError error;
    QString problem;
    if (!revert.stage(&error)) {
        problem = error.localizedDescription();
        // The sentence below adds its own full stop after the reason.
        while (problem.endsWith(QLatin1Char('.')))
            problem.chop(1);
        delegate_.runBackupAlert(
            failed,
            tr("The file %1 is not a Ruvello backup that can be restored: %2. Your data was not changed.")
                .arg(QFileInfo(path).fileName(), problem),
            {tr("OK")});
        return false;
    }
    // Closing waits until the backup has passed its checks, and must come before swap, which folds
    // in and removes the side files of a closed database.
    if (!delegate_.closeMainDocument(&error)) {
        delegate_.runBackupAlert(
            failed, tr("Ruvello could not close the database: %1").arg(error.localizedDescription()), {tr("OK")});
        return false;
    }
    if (!revert.swap(&error)) {
        // Whichever step of swap failed, the old database is still under its path, so this opens
        // the user's data again.
        delegate_.reopenMainDocument();
        delegate_.runBackupAlert(failed,
                                 tr("Ruvello could not move the the specified backup file into the database location. "
                                    "Please make sure, you have write permissions to the database file."),
                                 {tr("OK")});
        return false;
    }
    if (!delegate_.reopenMainDocument()) {
        RVError putBackError;
        const bool restored = revert.putBack(&putBackError);
        const QString putBackProblem = putBackError.localizedDescription();
        // Only after a successful putBack; otherwise the path still holds the backup that did not
        // open. In that case the old database keeps its aside name, which the alert shows.
        if (restored)
            delegate_.reopenMainDocument();
        delegate_.runBackupAlert(failed,
                                 restored ? tr("The backup could not be opened. Your data was put back as it was.")
                                          : tr("The backup could not be opened, and the old database could not be put "
                                               "back: %1. It was kept as %2.")
                                                .arg(putBackProblem, revert.asidePath()),
                                 {tr("OK")});
        return false;
    }
    // Deletes the old database, so it must wait until the restored one has opened; before this,
    // putBack still has something to return.
    revert.finish();
    return true;
}
