#pragma once

// RVAppDelegate — the application's delegate: everything between the program's main and its event loop,
// and the orderly end.
//
// Start-up (launch), in this order:
//  A  once per process: the relationship-migration function, the data-source plug-ins (so every quote
//     feed, search service and history source exists before the database opens), the registered
//     defaults from the bundle's "defaults.plist" (a file that cannot be read is logged; every class
//     then runs on what it registers itself);
//  B  the sleep and wake notifications and the quote feeds' will-retrieve bubble; the database lock;
//     the database put in place: when "data2.rvxml" is missing from the Application Support folder it
//     is copied from "data.rvxml" of version 1 there (upgradeFrom1x) or else from the bundle's empty
//     template "default.ruvello", through a temporary name and a rename (folder 0700, file 0600);
//  C  the main menu's texts from the strings table "MainMenu" (built with the main window);
//  D  the main document opened, which makes and shows the main window; the version check
//     ("LastVersion", and the version-1 preferences carried over after an upgrade); the record files
//     named as arguments (H).
//
// What start-up refuses ends the process with status 1 after an alert that names the file and the
// reason, with the database folder as it was: a second instance (the database is locked), a database
// that cannot be placed, or one that cannot be opened (damaged, truncated, empty, unreadable, of a newer
// version). Nothing is written to a file that is refused.
//
// Quit (the "terminate:" action, Ctrl+Q, and closing the main window): every document is saved (a
// failure is shown and may cancel the quit), the main window stores its state, the quote feeds stop,
// delayed work aimed at the delegate is cancelled, the defaults are written; the event loop ends.
//
// Main thread only.

#include "app/backup/RVBackupController.h"
#include "model/RVDocument.h"
#include "foundation/RVError.h"

#include "kit/Date.h"
#include "kit/KeyValueObserving.h"
#include "kit/ManagedObject.h"
#include "kit/NotificationCenter.h"
#include "kit/Object.h"
#include "kit/ui/ActionRouter.h"

#include <QDateTime>
#include <QLockFile>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QWidget;
class RVActivityPanel;
class RVBackupController;
class RVMainWindowController;
class RVPreferencesWindowController;

namespace kit {
class OperationQueue;
}

class RVScriptingService;

class RVAppDelegate : public kit::Object, public kit::Responder, public RVBackupController::Host
{
    KIT_OBJECT(RVAppDelegate)

public:
    // Shows an alert and answers the index of the button chosen (0 the first). The default shows a
    // modal alert; with no screen to show it on (the offscreen platform) the texts go to standard
    // error and the first button counts as chosen.
    using AlertPresenter =
        std::function<int(const QString &message, const QString &informativeText, const QStringList &buttons)>;
    static void setAlertPresenter(AlertPresenter presenter);
    static int runAlert(const QString &message, const QString &informativeText, const QStringList &buttons = {});
    // Runs the closure once the main window is shown (at once when it is, or when there is none to
    // wait for): what start-up has to say comes over the main window.
    void performWhenMainWindowIsShown(std::function<void()> closure) override;

    // The application object's settings that the delegate relies on (names, no quit on last window).
    static void configureApplication();
    // What ends with the process, after the delegate's work and while the application object still
    // exists: the data sources stop their timers and downloads, the work left on the shared queue
    // ends (a history being read, say), and what was handed to the main thread and never ran is let
    // go there without running. Left to the application object's end, a result holding the last
    // reference to the document would end it inside Qt's lock of the posted events, where the
    // document's own posting never returns and the process never ends (keeping its database lock).
    static void finishProcess();
    // SIGTERM and SIGINT (a logout, a kill, Ctrl+C in a terminal) quit as the Quit command does.
    void quitOnTerminationSignals();
    // Step A; runs once per process whatever calls it.
    static void initializeClass();

    // Made with kit::make (it hands out weak references to itself).
    RVAppDelegate();
    ~RVAppDelegate() override;

    // The delegate of the run (the latest one made), or null.
    static RVAppDelegate *shared();

    // Steps B to D and the record files among the arguments (the program's arguments without its
    // name). Answers -1 when the application runs on, else the exit status to end with.
    int launch(const QStringList &arguments);

    // Quits: step E, then the event loop ends with the status. Answers false when the user kept the
    // application running (a save failed and they chose to stay).
    bool terminate(int status = 0);
    bool isTerminated() const { return terminated_; }
    int exitStatus() const { return exitStatus_; }

    // Step E alone.
    void applicationWillTerminate();
    // Step H: a desktop-search record file; false for a file of another kind.
    bool applicationOpenFile(const QString &path);
    // Logs the error and each underlying error (URL queries left out), then shows it.
    void presentError(const RVError &error);
    void applicationWillPresentError(const RVError &error);

    RVDocument *mainDocument() const override { return mainDocument_.get(); }
    void setMainDocument(RVDocument *document);
    kit::ManagedObjectContext *managedObjectContext() const;
    RVMainWindowController *mainWindowController() const;
    QWidget *mainWindow() const override;
    kit::OperationQueue &mainOperationQueue() const;
    // The preferences window (the "showPreferencesWindow:" action shows it).
    RVPreferencesWindowController *preferencesWindowController();
    void showPreferencesWindow();
    static QString applicationSupportFolder();
    static QString pathOfMainDocument();
    // The bundle's empty database of the current model.
    static QString templateDatabasePath();
    bool upgradeFrom1x() const { return upgradeFrom1x_; }
    // Mirrors the "AutomaticBackups" default (which the delegate follows from launch on): on arms the
    // next automatic backup, off withdraws it.
    bool makeAutomaticBackups() const { return makeAutomaticBackups_; }
    void setMakeAutomaticBackups(bool flag);
    RVBackupController &backupController() const { return *backups_; }

    // Closes the main document after saving it (its window goes with it); false, with the save's
    // error, when it could not be saved. reopenMainDocument opens the database file again as at launch.
    bool closeMainDocument(RVError *error) override;
    bool reopenMainDocument() override;
    // The backup controller's alerts are the delegate's; its run loop requests end with the delegate.
    int runBackupAlert(const QString &message, const QString &informativeText, const QStringList &buttons) override
    {
        return runAlert(message, informativeText, buttons);
    }
    const void *runLoopTarget() const override { return this; }

    // The activity panel: made on the first call, shown on every call.
    void showActivitiesPanel();
    RVActivityPanel *activitiesPanel() const { return activitiesPanel_.get(); }
    // The one instrument selected in the main window's instrument view, or null.
    kit::Ref<kit::ManagedObject> selectedInstrument() const;

    // The "Updating Quotes" bubble for a quote feed that starts a retrieval (at most one a minute).
    void quoteFeedWillRetrieveQuotes(const kit::Notification &notification);
    // Forgets the time of the last bubble (tests).
    static void resetBubbleTime();

    // The version-1 preferences file read after an upgrade.
    static QString version1PreferencesPath();
    // The keys carried over from version 1, in order.
    static const QStringList &version1Keys();

private:
    bool lockDatabase();
    bool placeMainDocument(RVError *error);
    bool openMainDocument();
    void checkVersion();
    void systemWillSleep();
    void systemDidWakeUp();
    bool saveAllDocuments();
    void startScriptingService();
    void registerActions();

    kit::Ref<RVDocument> mainDocument_;
    // The scripting interface on the session bus (none without a session bus).
    std::unique_ptr<RVScriptingService> scriptingService_;
    std::unique_ptr<RVBackupController> backups_;
    kit::Ref<RVActivityPanel> activitiesPanel_;
    kit::Observation automaticBackupsObservation_;
    kit::Ref<RVPreferencesWindowController> preferencesWindowController_;
    std::unique_ptr<QLockFile> lock_;
    bool upgradeFrom1x_ = false;
    // Temporary files older than this are left from an earlier run.
    QDateTime startedAt_;
    bool makeAutomaticBackups_ = false;
    bool terminating_ = false;
    bool terminated_ = false;
    int exitStatus_ = 0;
};

// Takes every URL query out of a text ("https://host/path?key=secret" → "https://host/path?…").
QString RVRedactURLQueries(const QString &text);
