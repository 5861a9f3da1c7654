#pragma once

// RVBackupController — the application delegate's backups of the database.
//
//  - Automatic backups, while the "AutomaticBackups" default is on: one every 21600 seconds (6 hours)
//    after "LatestAutomaticBackupDate", the date of the last one that succeeded. With no date yet a
//    backup is made at once. A backup that fails keeps the date, shows its sheet once, and the next
//    attempt is due 6 hours after the failed one. At most one backup is pending, as a delayed perform;
//    the delegate withdraws it at sleep and quit, and arms it again on wake while the switch is on.
//    The files go to "Ruvello Backups" in the Documents folder (the temporary folder without one);
//    when a plain file has that name, "Ruvello Backups 1", "Ruvello Backups 2", ... are tried.
//    Each backup is an activity while it runs, and a bubble when it succeeded.
//  - Save Backup…: a copy under a name the user chooses ("Ruvello yyyy-M-d HHmmss" suggested).
//    A copy that fails is shown.
//  - Revert to Backup…: the chosen file is checked (RVBackupFiles) and refused before anything
//    changes; after the user confirms, the document is closed, the backup put in place beside the
//    database and the document opened again. When the restored file does not open, the old database
//    goes back and is opened again.
//
// Main thread only.

#include "kit/Date.h"

#include <QString>

#include <functional>
#include <optional>

class QWidget;
class RVActivity;
class RVDocument;
class RVError;

class RVBackupController
{
public:
    // What the backup controller asks of the application that owns it (the application delegate
    // implements it), so that this controller knows nothing above it.
    class Host
    {
    public:
        virtual ~Host() = default;
        virtual RVDocument *mainDocument() const = 0;
        virtual QWidget *mainWindow() const = 0;
        virtual void performWhenMainWindowIsShown(std::function<void()> closure) = 0;
        // Saves and closes the document, false with the error when it could not be saved; then opens
        // the database file again as at launch.
        virtual bool closeMainDocument(RVError *error) = 0;
        virtual bool reopenMainDocument() = 0;
        virtual int runBackupAlert(const QString &message, const QString &informativeText,
                                   const QStringList &buttons) = 0;
        // The target of the run loop requests that end with the host.
        virtual const void *runLoopTarget() const = 0;
    };

    static constexpr double kAutomaticBackupInterval = 21600.0;

    // Asks for a file: the save panel of Save Backup… and the open panel of Revert to Backup….
    // Answers the chosen path, empty when cancelled. Tests replace them.
    using FilePanel = std::function<QString(QWidget *parent, const QString &title, const QString &directory,
                                            const QString &suggestedName)>;
    static void setSavePanel(FilePanel panel);
    static void setOpenPanel(FilePanel panel);

    explicit RVBackupController(Host &delegate);
    ~RVBackupController();
    RVBackupController(const RVBackupController &) = delete;
    RVBackupController &operator=(const RVBackupController &) = delete;

    // The folder of automatic backups, made when missing; empty when it cannot be made. With `make`
    // false it is never made: empty when it does not exist.
    static QString automaticBackupFolder(bool make = true);
    // "Ruvello yyyy-M-d HHmmss" for the moment, in the current time zone.
    static QString backupBaseName(const kit::Date &moment);

    // Arms the next automatic backup (making one at once when it is due).
    void scheduleNextAutomaticBackup();
    // Withdraws the pending automatic backup.
    void cancelAutomaticBackup();
    // When the pending automatic backup is due; none when nothing is pending.
    std::optional<kit::Date> nextAutomaticBackupDate() const { return nextDue_; }
    // One automatic backup now; false when it failed (its sheet was shown).
    bool makeAutomaticBackup();

    // The actions.
    void saveBackup();
    void revertToBackup();
    // The revert itself, without the question; false when it was refused or failed (and shown).
    bool revertToBackupAtPath(const QString &path);

private:
    void makeAutomaticBackupAndScheduleNext();

    Host &delegate_;
    std::optional<kit::Date> nextDue_;
    std::optional<kit::Date> lastFailedAttempt_;
};
