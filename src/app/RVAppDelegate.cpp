/*
 * Runs the application's life around one main database. launch() takes the lock on the database
 * folder, puts a database in place and opens it with its window, in that order, because placing
 * moves and removes files that no second instance may be using. From then on menu actions,
 * notifications, scripting calls and changes of the user defaults drive the delegate, and
 * mainDocument_ is the state they share: the context, the window controller and the selected
 * instrument are looked up through it at each use, since the document can be closed and reopened
 * while the process runs. terminate() goes the other way: save, stop the services, write the
 * preferences, close the stores, leave the event loop.
 */
#include "RVAppDelegate.h"

#include "foundation/RVErrorCodes.h"

#include "app/scripting/RVScriptingService.h"
#include "app/smartlists/RVSmartListSheetController.h"

#include "kit/Assert.h"

#include "gui/InterfaceAccessibility.h"
#include "gui/RVNetworkDiagnosis.h"
#include "portfolio/RVPortfolioInterface.h"

#include "RVAppDocumentServices.h"
#include "RVMainWindowController.h"
#include "RVNotificationBubbles.h"
#include "app/instruments/RVInstrumentListInterface.h"
#include "app/backup/RVBackupController.h"
#include "app/backup/RVBackupFiles.h"
#include "app/instruments/RVInstrumentsContentViewController.h"
#include "app/panels/RVActivityPanel.h"
#include "app/panels/RVBookmarks.h"
#include "app/panels/RVHistoricalQuotesPanelController.h"
#include "app/panels/RVCredentialsSheetController.h"
#include "app/panels/RVKeychainCredentialStore.h"

#include "model/ManagedObjectContextExtensions.h"
#include "quotedata/RVApplicationServices.h"
#include "gui/RVColorLabelController.h"
#include "gui/RVFormatterController.h"
#include "import/RVImportInterface.h"
#include "app/panels/RVPanelsInterface.h"
#include "app/panels/RVPreferencesWindowController.h"
#include "import/csv/RVCSVImportPanelController.h"
#include "foundation/RVLog.h"
#include "model/RVHistoricalQuoteCache.h"
#include "model/RVMigrationManager.h"
#include "quotedata/RVHistoricalQuotesSource.h"
#include "quotedata/RVInstrumentSearchService.h"
#include "quotedata/RVPlugInManager.h"
#include "model/RVQuoteClient.h"
#include "quotedata/RVQuoteFeed.h"
#include "foundation/RVSleepNotifications.h"
#include "gui/ValueTransformerRegistration.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/FileWriting.h"
#include "kit/Locale.h"
#include "kit/PropertyList.h"
#include "kit/RunLoop.h"
#include "kit/UserDefaults.h"
#include "kit/ui/Alert.h"
#include "kit/ui/WindowState.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QSysInfo>
#include <QTemporaryFile>
#include <QDeadlineTimer>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#ifndef RV_BUILT_RESOURCES_DIR
#define RV_BUILT_RESOURCES_DIR ""
#endif

namespace {

// The lock file takes its name from this one as well: data2.rvxml.lock.
const QString kMainDocumentName = QStringLiteral("data2.rvxml");
// Read only when there is no main document yet; it is copied, so the old file stays where it was.
const QString kVersion1DocumentName = QStringLiteral("data.rvxml");
// Written without the dot, because it is compared with QFileInfo::suffix().
const QString kRecordFileExtension = QStringLiteral("ruvello-metadata");
// Version 1 kept its preferences under this domain, in the same folder as ours.
const QString kVersion1Domain = QStringLiteral("app.ruvello.Ruvello1");
// In seconds. The comparison is strict, so a bubble is allowed again at exactly 60.
const double kBubbleInterval = 60.0;

// The text serves as its own key, so rewording a message here also changes the key its translation
// is looked up by.
QString tr(const QString &text) { return kit::localizedString(QString(), text, text); }

// A static inside a function exists from the first call on, whatever the order in which other
// files' globals are made. Empty means that defaultAlert() is used.
RVAppDelegate::AlertPresenter &alertPresenter()
{
    static RVAppDelegate::AlertPresenter presenter;
    return presenter;
}

// Returns the pointer by reference so that the constructor and destructor can assign it. It does
// not own the delegate.
RVAppDelegate *&sharedDelegate()
{
    static RVAppDelegate *delegate = nullptr;
    return delegate;
}

// One time for the whole process, not one for each feed: a bubble for one feed also silences the
// others for the interval. Empty lets the next one through at once.
std::optional<kit::Date> &lastBubbleTime()
{
    static std::optional<kit::Date> time;
    return time;
}

void setError(RVError *error, const QString &description, const QString &reason = QString())
{
    // The failure reason is passed only when there is one, so an error without a reason carries no
    // empty entry for it. The file and line recorded are those of this helper, not of the place
    // that called it.
    if (reason.isEmpty())
        RVErrorDetailedSet(error, RVErrorDomain(), RVFileWriteError, __FILE__, __LINE__, kit::Value(description),
                           kit::Value(RVLocalizedDescriptionKey));
    else
        RVErrorDetailedSet(error, RVErrorDomain(), RVFileWriteError, __FILE__, __LINE__, kit::Value(description),
                           kit::Value(RVLocalizedDescriptionKey), kit::Value(reason),
                           kit::Value(RVLocalizedFailureReasonErrorKey));
}

// Copies a file through a temporary name beside the destination: the destination either does not
// exist or is the whole copy, and a file that appeared there meanwhile is never replaced. The copy is
// readable by its owner only.
bool copyIntoPlace(const QString &source, const QString &destination, QString *problem)
{
    return kit::copyFileWithoutReplacing(source, destination, problem, kit::FileMode::OwnerOnly);
}

int defaultAlert(const QString &message, const QString &informativeText, const QStringList &buttons)
{
    const QString platform = QGuiApplication::platformName();
    // These platforms have no screen, so a modal alert would wait for a click that cannot come.
    // The text goes to stderr and the answer is 0, the first button; for a failed save that is
    // "Quit Anyway", so a quit without a screen always gets to its end.
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
        std::fprintf(stderr, "Ruvello: %s\n%s\n", qPrintable(message), qPrintable(informativeText));
        return 0;
    }
    // Over the window the user works in, when there is one.
    kit::Alert alert(kit::WindowState::sharedInstance() ? kit::WindowState::sharedInstance()->mainWindow() : nullptr);
    alert.setMessageText(message);
    alert.setInformativeText(informativeText);
    // An alert without named buttons still needs one to be dismissed with, and its answer is then
    // 0.
    if (buttons.isEmpty())
        alert.addButtonWithTitle(tr(QStringLiteral("OK")));
    for (const QString &title : buttons)
        alert.addButtonWithTitle(title);
    const int code = alert.runModal();
    // Turns the alert's code into an index into `buttons`: the second button comes as
    // FirstButtonReturn + 1 and gives 1. A code below the first button's gives 0.
    return code >= kit::Alert::FirstButtonReturn ? code - kit::Alert::FirstButtonReturn : 0;
}

} // namespace

QString RVRedactURLQueries(const QString &text)
{
    // The first group is everything up to the question mark and is put back by \1. White space,
    // quotes, angle brackets and # end the query, so a URL quoted inside a sentence does not
    // swallow the words after it.
    static const QRegularExpression url(QStringLiteral(R"(([A-Za-z][A-Za-z0-9+.-]*://[^\s?#"'<>]*)\?[^\s#"'<>]*)"));
    QString result = text;
    result.replace(url, QStringLiteral("\\1?…"));
    return result;
}

KIT_CLASS(RVAppDelegate, kit::Object)
{
    // Publishes these members for access and observation by key. Since managedObjectContext is
    // declared dependent on mainDocument, setMainDocument() announces only the one key and
    // observers of the context are told too. Only makeAutomaticBackups is given a setter.
    cls.property("mainDocument", [](const RVAppDelegate &d) { return kit::Ref<kit::Object>(d.mainDocument()); })
        .property("upgradeFrom1x", &RVAppDelegate::upgradeFrom1x)
        .property("makeAutomaticBackups", &RVAppDelegate::makeAutomaticBackups, &RVAppDelegate::setMakeAutomaticBackups)
        .property("managedObjectContext",
                  [](const RVAppDelegate &d) { return kit::Ref<kit::Object>(d.managedObjectContext()); })
        .dependentKey("managedObjectContext", {"mainDocument"});
}

// ---- Alerts ----

void RVAppDelegate::setAlertPresenter(AlertPresenter presenter) { alertPresenter() = std::move(presenter); }

// Returns the index of the button chosen. The text is logged before the alert is shown, so the log
// has it even while the alert is still open; URL queries are cut from the informative text in the
// log, whereas the alert shows it whole.
int RVAppDelegate::runAlert(const QString &message, const QString &informativeText, const QStringList &buttons)
{
    RVLog("%@: %@", message, RVRedactURLQueries(informativeText));
    if (alertPresenter())
        return alertPresenter()(message, informativeText, buttons);
    return defaultAlert(message, informativeText, buttons);
}

// ---- Termination signals ----

namespace {
// The signal handler writes to the first socket and the main thread reads from the second. -1
// means not made yet, which is how a second call of quitOnTerminationSignals() knows to keep the
// pair it has.
int signalSockets[2] = {-1, -1};

// A signal can interrupt the process anywhere, even inside malloc, so the handler may only call
// async-signal-safe functions. write() is one; the byte wakes the event loop, where the real work
// of quitting can be done.
void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalSockets[0], &byte, 1);
}
} // namespace

void RVAppDelegate::quitOnTerminationSignals()
{
    // When no socket pair can be had, the handlers below are not installed, and SIGTERM and SIGINT
    // keep their former effect. Needs the QApplication to exist, as the notifier becomes its
    // child.
    if (signalSockets[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalSockets) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalSockets[1], QSocketNotifier::Read, qApp);
    kit::WeakRef<RVAppDelegate> weak(this);
    // The byte has to be read, or the socket stays readable and the notifier fires again and
    // again. The quit then takes the ordinary way through terminate(), with its saving and its
    // questions, and the weak reference covers a signal that comes after the delegate is gone.
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [weak] {
        char byte = 0;
        [[maybe_unused]] const ssize_t read = ::read(signalSockets[1], &byte, 1);
        if (auto self = weak.lock())
            self->terminate(0);
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // System calls interrupted by the signal are resumed where possible, instead of failing with
    // EINTR in code that does not expect it.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

// Clears away the background work before the process ends: the data sources are removed, the queue
// is cancelled, and the operations already running get time to finish. The event loop is not run
// here, so closures handed to the main thread are dropped, not performed.
void RVAppDelegate::finishProcess()
{
    KIT_ASSERT_MAIN_THREAD();
    RVQuoteFeed::removeAllQuoteFeeds();
    RVInstrumentSearchService::removeAllInstrumentSearchServices();
    RVHistoricalQuotesSource::removeAllHistoricalQuotesSources();
    kit::OperationQueue &queue = RVApplicationServices::sharedInstance().mainOperationQueue();
    // Cancelling does not wait for an operation that is already running; the loop below does that.
    queue.cancelAllOperations();
    kit::RunLoop &loop = kit::RunLoop::main();
    // An operation still running hands its result (or waits) here when it ends. While it runs, only
    // what it waits for is let go (which answers it); what it sent without waiting is let go once it
    // has ended, so that what its result holds ends on this thread, never on the worker, even when
    // the worker still held a reference as it posted. Bounded: a worker stuck in a system call does
    // not keep the process from ending.
    const QDeadlineTimer deadline(10000);
    // Looks once a millisecond, for at most ten seconds. Sleeping without dropping the waited
    // closures would deadlock until the deadline, because a worker waiting for the main thread
    // would never be answered.
    while (queue.operationCount() > 0 && !deadline.hasExpired()) {
        loop.dropWaitedClosures();
        QThread::msleep(1);
    }
    loop.dropPostedClosures();
    // The desktop-search records of the last save, and every other file written beside the window
    // (the exchange rates' cache), are on disk before the process ends.
    kit::waitForQueuedFileWrites();
}

// ---- A ----

void RVAppDelegate::configureApplication()
{
    QCoreApplication::setApplicationName(QStringLiteral("Ruvello"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("ruvello.app"));
    // The desktop pairs the windows with the launcher entry "<bundle identifier>.desktop" by this name.
    const kit::Bundle &bundle = kit::Bundle::main();
    // Has to come before the window icon is set below, which looks the icon up in the theme by
    // this same desktop file name.
    QGuiApplication::setDesktopFileName(
        bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleIdentifier")).toString());
    // The installed icon theme's rendering when there is one, else the bundle's own drawing.
    const QString iconFile = bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleIconFile")).toString();
    // The bundle takes name and extension apart: "icon.png" is asked for as "icon" and "png". The
    // drawing found is only the fallback handed to fromTheme().
    const QString iconPath =
        bundle.pathForResource(QFileInfo(iconFile).completeBaseName(), QFileInfo(iconFile).suffix());
    QApplication::setWindowIcon(QIcon::fromTheme(QGuiApplication::desktopFileName(), QIcon(iconPath)));
    // The main window quits the application when it closes, after saving; nothing else does.
    QApplication::setQuitOnLastWindowClosed(false);
    // Numbers and dates in the locale and time zone it starts in, also in the formatters made before.
    kit::userLocaleDidChange();
}

// Does the set-up that belongs to the process rather than to one delegate: migration methods,
// registered defaults, interface classes, credential store and document services. Each constructor
// calls it, but the work is done once.
void RVAppDelegate::initializeClass()
{
    static bool done = false;
    if (done)
        return;
    // Set before the work and not after it, so that a call arriving from inside one of these
    // registrations returns instead of starting over.
    done = true;
    RVMigrationManager::addRelationshipMigrationMethodIfMissing();
    RVPlugInManager::sharedInstance();
    const QString path = kit::Bundle::main().pathForResource(QStringLiteral("defaults"), QStringLiteral("plist"));
    if (!path.isEmpty()) {
        kit::Value defaults;
        QString problem;
        // There are two ways to fail: the file cannot be read, which fills `problem`, or it holds
        // something other than a dictionary, which leaves it empty; hence the substitute text in
        // the log. Either way the start goes on, without registered defaults.
        if (kit::readPropertyListFile(path, &defaults, &problem) && defaults.isDictionary())
            kit::UserDefaults::standard().registerDefaults(defaults.toDictionary());
        else
            RVLog("%s: %@", "+[RVAppDelegate initialize]",
                  problem.isEmpty() ? QStringLiteral("the defaults are not a dictionary") : problem);
    }
    registerInterfaceValueTransformers();
    registerImportInterface();
    registerCSVImportInterface();
    registerPortfolioInterface();
    registerInstrumentListInterface();
    registerSmartListSheet();
    registerPanelsInterface();
    registerInterfaceAccessibility();
    registerCredentialsSheet();
    // Permanent credentials live in the desktop's Secret Service.
    kit::CredentialStorage::shared().setPermanentStore(std::make_shared<RVKeychainCredentialStore>());
    // These two are made after the defaults were registered, so whatever they read from the
    // defaults when they are made finds the bundled values.
    RVFormatterController::sharedInstance();
    RVColorLabelController::sharedInstance();
    // The documents' main windows, the progress window while a store opens and the alert of a
    // failed save (shown once, until a save succeeds again).
    RVAppDocumentServices::install();
}

// ---- B ----

RVAppDelegate::RVAppDelegate() : startedAt_(QDateTime::currentDateTime())
{
    initializeClass();
    // From here on shared() answers with this delegate, although its construction is not finished:
    // backups_ is still null and no action is registered until further down.
    sharedDelegate() = this;
    auto &center = kit::NotificationCenter::defaultCenter();
    RVSystemStartPostingSleepNotifications();
    // The closures are held by the notification centre, so they keep only a weak reference; a
    // strong one would keep the delegate alive for as long as it observes.
    kit::WeakRef<RVAppDelegate> weak(this);
    center.addObserver(this, RVSystemWillSleep, nullptr, [weak](const kit::Notification &) {
        if (auto self = weak.lock())
            self->systemWillSleep();
    });
    center.addObserver(this, RVSystemDidWakeUp, nullptr, [weak](const kit::Notification &) {
        if (auto self = weak.lock())
            self->systemDidWakeUp();
    });
    center.addObserver(this, RVQuoteFeedWillRetrieveQuotes, nullptr, [weak](const kit::Notification &notification) {
        if (auto self = weak.lock())
            self->quoteFeedWillRetrieveQuotes(notification);
    });
    // The "Network Diagnostics" option of network errors: the look-up and connections off the main
    // thread, the report in an alert.
    RVNetworkDiagnosis::setShared(std::make_shared<RVDefaultNetworkDiagnosis>());

    // Made before registerActions() and before any change of the automatic backups, as both use
    // backups_ without testing it for null.
    backups_ = std::make_unique<RVBackupController>(*this);
    RVCredentialsChallengeHandler::shared().install();
    registerActions();
    // Last, so the router can only reach a delegate whose actions are all there.
    kit::ActionRouter::shared().setApplicationDelegate(this);
}

void RVAppDelegate::registerActions()
{
    addAction(QStringLiteral("terminate:"), [this](QObject *) { terminate(0); });
    addAction(QStringLiteral("showPreferencesWindow:"), [this](QObject *) { showPreferencesWindow(); });
    // Asked each time an item is validated, not once at registration, because the document goes
    // away and comes back with closeMainDocument() and reopenMainDocument().
    auto hasDocument = [this](kit::UserInterfaceItem &) { return mainDocument_ != nullptr; };
    addAction(
        QStringLiteral("saveBackup:"), [this](QObject *) { backups_->saveBackup(); }, hasDocument);
    addAction(
        QStringLiteral("revertToBackup:"), [this](QObject *) { backups_->revertToBackup(); }, hasDocument);
    addAction(QStringLiteral("showActivitiesPanel:"), [this](QObject *) { showActivitiesPanel(); });

    // The internet links and the history of the instrument selected in the main window (the
    // instrument views answer these themselves when they are in the chain).
    addAction(QStringLiteral("showBookmarksPanel:"),
              [](QObject *) { RVBookmarksPanelController::sharedInstance().showWindow(); });
    addAction(
        QStringLiteral("openBookmark:"),
        [this](QObject *sender) {
            // The bookmark to open is the represented object of the menu item, so a sender that is
            // not a QAction has nothing to open and is ignored.
            auto *item = qobject_cast<QAction *>(sender);
            const kit::Ref<kit::ManagedObject> instrument = selectedInstrument();
            if (!item || !instrument)
                return;
            // The same expansion decides in the validator below whether the item is enabled, so an
            // item is offered just when the bookmark gives a URL for this instrument. It is tested
            // again here because the selection may have changed since.
            if (const std::optional<QUrl> url =
                    RVExpandedBookmarkURL(kit::representedObject(item).toString(), *instrument))
                RVOpenBookmarkURL(*url);
        },
        [this](kit::UserInterfaceItem &item) {
            const kit::Ref<kit::ManagedObject> instrument = selectedInstrument();
            return instrument && RVExpandedBookmarkURL(item.representedObject().toString(), *instrument).has_value();
        });
    addAction(
        QStringLiteral("openFirstBookmark:"),
        [this](QObject *) {
            if (const kit::Ref<kit::ManagedObject> instrument = selectedInstrument())
                RVOpenFirstBookmarkForInstrument(*instrument);
            else
                QApplication::beep();
        },
        [this](kit::UserInterfaceItem &) { return selectedInstrument() != nullptr; });
    addAction(
        QStringLiteral("viewHistoricalQuotes:"),
        [this](QObject *) {
            // A dynamic_cast of null gives null, so this one test covers both a missing selection
            // and an instrument that is no RVQuoteClient.
            if (auto *client = dynamic_cast<RVQuoteClient *>(selectedInstrument().get()))
                RVHistoricalQuotesPanelController::runWithInstrument(client);
        },
        [this](kit::UserInterfaceItem &) {
            return dynamic_cast<RVQuoteClient *>(selectedInstrument().get()) != nullptr;
        });
}

// Gives an instrument only when exactly one is selected. No window, another content view in front,
// nothing selected and two or more selected all give the same empty reference, and the callers
// treat them alike.
kit::Ref<kit::ManagedObject> RVAppDelegate::selectedInstrument() const
{
    RVMainWindowController *controller = mainWindowController();
    if (!controller)
        return {};
    auto *content = dynamic_cast<RVInstrumentsContentViewController *>(controller->activeContentViewController());
    if (!content)
        return {};
    const std::vector<kit::Ref<kit::ManagedObject>> selected = content->selectedInstruments();
    if (selected.size() != 1)
        return {};
    return selected.front();
}

// Takes apart in an order that matters: the preferences window, made for the main document, goes
// before the document, and mainDocument_ is cleared only after the window was looked up through
// it.
RVAppDelegate::~RVAppDelegate()
{
    preferencesWindowController_ = nullptr;
    kit::NotificationCenter::defaultCenter().removeObserver(this);
    // A run loop is asked for only while the application object exists, as the delegate may be
    // destroyed after it.
    if (QCoreApplication::instance())
        kit::RunLoop::current().cancelPerforms(this);
    if (mainDocument_) {
        // The window can outlive the delegate when something else still holds the document, so its
        // close handler is taken back here.
        if (RVMainWindowController *controller = mainWindowController())
            if (RVMainWindow *window = controller->mainWindow())
                window->setCloseHandler({});
    }
    automaticBackupsObservation_.invalidate();
    activitiesPanel_ = nullptr;
    mainDocument_ = nullptr;
    // Another delegate may have been made since and taken the place; only its own entry is
    // cleared.
    if (sharedDelegate() == this)
        sharedDelegate() = nullptr;
}

RVPreferencesWindowController *RVAppDelegate::preferencesWindowController()
{
    // Made with its panes on first use, for the main database; kept for the whole run.
    if (!preferencesWindowController_)
        preferencesWindowController_ = RVPreferencesWindowController::makeApplicationPreferences(mainDocument_.get());
    return preferencesWindowController_.get();
}

void RVAppDelegate::showPreferencesWindow() { preferencesWindowController()->showWindow(); }

RVAppDelegate *RVAppDelegate::shared() { return sharedDelegate(); }

QString RVAppDelegate::applicationSupportFolder()
{
    return RVApplicationServices::sharedInstance().applicationSupportFolder();
}

QString RVAppDelegate::pathOfMainDocument()
{
    return applicationSupportFolder() + QLatin1Char('/') + kMainDocumentName;
}

// Looks in the bundle first and then in the folder the build put its resources in, for a program
// run from its build tree. An empty result means that neither has the file, and
// placeMainDocument() reports it.
QString RVAppDelegate::templateDatabasePath()
{
    const QString bundled = kit::Bundle::main().pathForResource(QStringLiteral("default"), QStringLiteral("ruvello"));
    if (!bundled.isEmpty())
        return bundled;
    // The macro and the name are joined as adjacent string literals by the compiler, so
    // RV_BUILT_RESOURCES_DIR has to be defined as a quoted string.
    const QString built = QStringLiteral(RV_BUILT_RESOURCES_DIR "/default.ruvello");
    return QFileInfo::exists(built) ? built : QString();
}

kit::OperationQueue &RVAppDelegate::mainOperationQueue() const
{
    return RVApplicationServices::sharedInstance().mainOperationQueue();
}

void RVAppDelegate::setMainDocument(RVDocument *document)
{
    // The assignment has to stand between the two notifications, so that observers get the old
    // document before and the new one after. It may also release the last reference to the old
    // document: a caller that still needs it keeps its own, as closeMainDocument() does.
    willChangeValueForKey(u"mainDocument");
    mainDocument_ = kit::Ref<RVDocument>(document);
    didChangeValueForKey(u"mainDocument");
}

kit::ManagedObjectContext *RVAppDelegate::managedObjectContext() const
{
    return mainDocument_ ? mainDocument_->managedObjectContext() : nullptr;
}

// Null when there is no document, when the document has no window controller, or when that
// controller is not a RVMainWindowControllerHolder. Callers have to expect null, also between
// closing and reopening the database.
RVMainWindowController *RVAppDelegate::mainWindowController() const
{
    if (!mainDocument_)
        return nullptr;
    auto *holder = dynamic_cast<RVMainWindowControllerHolder *>(mainDocument_->mainWindowController());
    return holder ? holder->controller() : nullptr;
}

QWidget *RVAppDelegate::mainWindow() const
{
    RVMainWindowController *controller = mainWindowController();
    return controller ? controller->mainWindow() : nullptr;
}

namespace {

// Whether the lock at `path` belongs to no running program: its owner cannot be read (a start killed
// between creating the file and writing it leaves it empty), names no process, or names a process of
// this machine that does not exist. A lock of another machine (a home folder on a network) is never
// taken for stale: its process cannot be looked for here.
bool lockIsStale(const QLockFile &lock, const QString &path)
{
    qint64 pid = 0;
    QString host, application;
    // A lock being written at this moment is read again once it is a second old.
    for (int attempt = 0;; ++attempt) {
        // A readable lock with a real process number ends the wait at once; the retries are only
        // for a lock whose contents are missing or incomplete.
        if (lock.getLockInfo(&pid, &host, &application) && pid > 0)
            break;
        const QDateTime written = QFileInfo(path).lastModified();
        const qint64 age = written.isValid() ? written.msecsTo(QDateTime::currentDateTime()) : 0;
        // Such a lock gets about a second to be completed. One made 300 ms ago is read every 100
        // ms until its age passes 1000 ms and is then stale. A time more than a second in the
        // future, from a changed clock, cannot be waited out and counts as stale at once; a file
        // without a valid time has age 0 and is stopped by the attempt count.
        if (attempt >= 10 || age > 1000 || age < -1000)
            return true;
        QThread::msleep(100);
    }
    if (!host.isEmpty() && host != QSysInfo::machineHostName())
        return false;
    // Signal 0 delivers nothing and only checks that the process exists. ESRCH is the one answer
    // that proves it does not; EPERM means it runs under another user, so the lock is still held.
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

} // namespace

// Returns true with the lock held in lock_, where it stays for as long as the delegate keeps it.
// On failure it has already told the user why, and launch() only has to give up.
bool RVAppDelegate::lockDatabase()
{
    const QString folder = applicationSupportFolder();
    const QString path = folder + QLatin1Char('/') + kMainDocumentName + QStringLiteral(".lock");
    lock_ = std::make_unique<QLockFile>(path);
    // With 0 a lock is never called stale for its age. The application holds it for its whole run,
    // which may be days, so the default of half a minute would not fit.
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(0))
        return true;
    // Only LockFailedError means that somebody else holds the lock. Other errors mean that the
    // lock file could not be made, where removing it would not help.
    if (lock_->error() == QLockFile::LockFailedError && lockIsStale(*lock_, path)) {
        RVLog("The lock %@ belongs to no running Ruvello; it is removed.", path);
        // Another start may do the same at this moment and win; then tryLock() fails again and the
        // alert below names the new owner.
        if (lock_->removeStaleLockFile() && lock_->tryLock(0))
            return true;
    }
    if (lock_->error() == QLockFile::LockFailedError) {
        qint64 pid = 0;
        QString host, application;
        // Read afresh, since the owner may not be the one that lockIsStale() saw. When it cannot
        // be read, the message names no process.
        const bool known = lock_->getLockInfo(&pid, &host, &application) && pid > 0;
        QString owner =
            known ? tr(QStringLiteral("Another Ruvello (process %1)")).arg(pid) : tr(QStringLiteral("Another Ruvello"));
        // The machine is named only when it is not this one, as the process number would otherwise
        // be looked for in the wrong place.
        if (known && !host.isEmpty() && host != QSysInfo::machineHostName())
            owner = tr(QStringLiteral("Another Ruvello (process %1 on %2)")).arg(pid).arg(host);
        // Both values go into one arg() call, which fills them in together; a path that happens to
        // contain "%1" is therefore not taken for a placeholder.
        runAlert(tr(QStringLiteral("Ruvello is already running.")),
                 tr(QStringLiteral("%1 is using the database %2. Quit it before starting Ruvello again."))
                     .arg(owner, pathOfMainDocument()));
    } else {
        // The lock says only that it failed: a small write beside it finds the system's reason (a full
        // disk, a folder of another owner, a disk that can only be read).
        QString reason;
        const QString probe = kit::freeTemporaryNameBeside(path, QStringLiteral("write"), &reason);
        // Writes 4096 bytes rather than an empty file, so that a lack of space shows too. If the
        // write succeeds, the disk is not the cause, and the advice about permissions takes the
        // place of a system reason; if it fails, `reason` holds what the writer reported.
        if (!probe.isEmpty() && kit::writeFileAtomically(probe, QByteArray(4096, '\n'), &reason)) {
            QFile::remove(probe);
            reason = tr(QStringLiteral("Check the folder's permissions."));
        }
        runAlert(tr(QStringLiteral("The database folder cannot be used.")),
                 tr(QStringLiteral("%1 cannot be written, so the database cannot be protected against a second "
                                   "Ruvello: %2"))
                     .arg(folder, reason));
    }
    lock_.reset();
    return false;
}

// Works in a fixed order: bring back a database that an interrupted revert or replacement left
// aside, then clear away temporary files, and only then, if there is still none in place, copy the
// version 1 database or the empty template. True means that something is at the path; whether it
// opens is for openMainDocument() to find out.
bool RVAppDelegate::placeMainDocument(RVError *error)
{
    const QString path = pathOfMainDocument();
    // A revert that was interrupted may have left the database aside: it goes back before anything
    // else could take its place.
    RVError why;
    QStringList kept;
    switch (RVBackupFiles::recoverInterruptedRevert(path, &why, &kept)) {
    case RVBackupFiles::Recovery::Nothing:
        break;
    // Not a failure: the database now in place is used, and the message names the one set aside so
    // that the user can choose.
    case RVBackupFiles::Recovery::Kept:
        runAlert(tr(QStringLiteral("A database left aside was kept.")),
                 tr(QStringLiteral("Ruvello was interrupted while it reverted to a backup, and another database took "
                                   "the place of %1. The database that was in place before is kept as %2: choose it "
                                   "with Revert to Backup to go back to it, or remove it when you no longer need it."))
                     .arg(path, kept.join(QStringLiteral(", "))));
        break;
    case RVBackupFiles::Recovery::Restored:
        runAlert(tr(QStringLiteral("Your database was put back.")),
                 tr(QStringLiteral("Ruvello was interrupted while it reverted to a backup. Your database %1 is back in "
                                   "place as it was before the revert; choose Revert to Backup again to use the "
                                   "backup."))
                     .arg(path));
        break;
    case RVBackupFiles::Recovery::Failed:
        // Never a template in place of the database that is still aside.
        setError(error, tr(QStringLiteral("The database could not be put back.")),
                 tr(QStringLiteral("Ruvello was interrupted while it reverted to a backup, and the database left "
                                   "aside beside %1 could not be moved: %2"))
                     .arg(path, why.localizedDescription()));
        return false;
    }
    // A swap stopped halfway by an earlier version could leave the database only under a temporary
    // name: the newest whole one goes back before a template could take its place.
    QString from;
    QStringList recovered;
    switch (RVBackupFiles::recoverMissingDatabase(path, &why, &from, &recovered)) {
    // Unlike after the revert above, Kept gets no message of its own here and the start simply
    // goes on.
    case RVBackupFiles::Recovery::Nothing:
    case RVBackupFiles::Recovery::Kept:
        break;
    case RVBackupFiles::Recovery::Restored: {
        QString text = tr(QStringLiteral("Ruvello was interrupted while it replaced %1, and nothing was left in its "
                                         "place. The newest whole database it had written beside it (%2) is back in "
                                         "place; check that your latest changes are there."))
                           .arg(path, QFileInfo(from).fileName());
        if (!recovered.isEmpty())
            text += QLatin1Char(' ') +
                tr(QStringLiteral("The other databases found beside it are kept as %1: choose one with Revert to "
                                  "Backup if it holds your latest changes."))
                    .arg(recovered.join(QStringLiteral(", ")));
        runAlert(tr(QStringLiteral("Your database was put back.")), text);
        break;
    }
    case RVBackupFiles::Recovery::Failed:
        setError(error, tr(QStringLiteral("The database could not be put back.")),
                 tr(QStringLiteral("Ruvello was interrupted while it replaced %1, and the database left beside it "
                                   "as %2 could not be moved: %3"))
                     .arg(path, QFileInfo(from).fileName(), why.localizedDescription()));
        return false;
    }
    // What killed processes left behind: partial copies and staged files, never a database.
    const QString folder = applicationSupportFolder();
    // Comes after both recoveries, which may need the files beside the database. The start time is
    // handed over so that leftovers can be told from what this run writes itself.
    RVBackupFiles::removeStaleTemporaries(folder, kMainDocumentName, startedAt_);
    const QString backups = RVBackupController::automaticBackupFolder(false);
    // The backup folder may be the database folder itself, which the call above has already dealt
    // with.
    if (!backups.isEmpty() && backups != folder)
        RVBackupFiles::removeStaleTemporaries(backups, QString(), startedAt_);
    const QString preferences = kit::UserDefaults::standard().path();
    // The file's own name is given here because other preferences, those of version 1 among them,
    // can lie in the same folder.
    if (!preferences.isEmpty())
        RVBackupFiles::removeStaleFileTemporaries(QFileInfo(preferences).absolutePath(),
                                                  {QFileInfo(preferences).fileName()}, startedAt_);
    for (const QString &caches :
         {RVHistoricalQuoteCacheFiles::defaultBundleCachePath(), RVHistoricalQuoteCacheFiles::defaultFolderPath()})
        RVBackupFiles::removeStaleFileTemporaries(caches, {}, startedAt_);
    // exists() follows a link and says no when its target is missing, for instance on a disk that
    // is not mounted. Such a link counts as a database in place, so no template is put there;
    // openMainDocument() then reports that the file does not exist.
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        return true;
    QString source;
    const QString version1 = applicationSupportFolder() + QLatin1Char('/') + kVersion1DocumentName;
    // A version 1 database is preferred to the template. The flag set here makes checkVersion()
    // take over the old preferences later in the same run.
    if (QFileInfo(version1).isFile()) {
        source = version1;
        upgradeFrom1x_ = true;
    } else {
        source = templateDatabasePath();
    }
    if (source.isEmpty()) {
        setError(error, tr(QStringLiteral("The database could not be created.")),
                 tr(QStringLiteral("The empty database \"default.ruvello\" is missing from the application.")));
        return false;
    }
    QString problem;
    if (!copyIntoPlace(source, path, &problem)) {
        setError(error, tr(QStringLiteral("The database could not be created.")),
                 tr(QStringLiteral("Copying %1 to %2 failed: %3")).arg(source, path, problem));
        return false;
    }
    return true;
}

// Used by launch() and by reopenMainDocument(). It shows its own alerts, so callers need only the
// result; after a failure mainDocument_ is what it was before, because the new document is
// assigned only once its store has opened.
bool RVAppDelegate::openMainDocument()
{
    const QString path = pathOfMainDocument();
    RVError error;
    if (!QFileInfo::exists(path)) {
        // Never an empty store in place of the one that could not be put there.
        runAlert(tr(QStringLiteral("The database could not be opened.")),
                 tr(QStringLiteral("%1\n\nThe file does not exist.")).arg(path));
        return false;
    }
    auto document = kit::make<RVDocument>();
    document->setMainDocument(true);
    if (!document->configurePersistentStoreCoordinatorForURL(path, &error)) {
        applicationWillPresentError(error);
        runAlert(tr(QStringLiteral("The database could not be opened.")),
                 tr(QStringLiteral("%1\n\n%2")).arg(path, error.localizedDescription()));
        return false;
    }
    // Has to come before the window is looked up below, as mainWindowController() goes through
    // mainDocument_.
    setMainDocument(document.get());
    document->makeWindowControllers();
    // Does nothing when the database is reopened: the service from the first time is still there
    // and finds the new document by itself.
    startScriptingService();
    if (RVMainWindowController *controller = mainWindowController()) {
        controller->showWindow();
        kit::WeakRef<RVAppDelegate> weak(this);
        // Closing the window is a request to quit, so it takes the same way as the menu command,
        // with saving and the question after a failed save.
        controller->mainWindow()->setCloseHandler([weak] {
            if (auto self = weak.lock())
                self->terminate(0);
        });
    }
    return true;
}

// Returns 1 when the start failed and the process should end with that status, and -1 when the
// application is up and the event loop can run.
int RVAppDelegate::launch(const QStringList &arguments)
{
    if (!lockDatabase())
        return 1;
    RVError error;
    // An error here is shown but does not end the start by itself. openMainDocument() decides: it
    // refuses when no file is in place.
    if (!placeMainDocument(&error))
        presentError(error);
    // D
    if (!openMainDocument())
        return 1;
    // The delegate follows the "AutomaticBackups" default from now on (the General pane's switch).
    kit::UserDefaults &defaults = kit::UserDefaults::standard();
    // A change of a preference that cannot be written is told once, over the window.
    defaults.setWriteFailureHandler([](const QString &reason) {
        // The alert waits for the next pass of the main loop, so it does not open a modal window
        // inside the write that has just failed.
        kit::RunLoop::main().performNextPass([reason] {
            runAlert(tr(QStringLiteral("Your preferences could not be saved.")),
                     tr(QStringLiteral("%1\n\nThe preferences file keeps the settings it had before; Ruvello tries "
                                       "again with the next change."))
                         .arg(reason));
        });
    });
    kit::WeakRef<RVAppDelegate> weak(this);
    // The observation is kept in a member, and the destructor invalidates it. It reports new
    // values only, which is why the present one is applied by hand right after.
    automaticBackupsObservation_ =
        defaults.observe(u"AutomaticBackups", kit::ObservingNew, this, [weak](const kit::Change &) {
            if (auto self = weak.lock())
                self->setMakeAutomaticBackups(
                    kit::UserDefaults::standard().boolForKey(QStringLiteral("AutomaticBackups")));
        });
    setMakeAutomaticBackups(defaults.boolForKey(QStringLiteral("AutomaticBackups")));
    // After the observation is set up, because taking over version 1's preferences can change
    // "AutomaticBackups", and that change then reaches setMakeAutomaticBackups().
    checkVersion();
    for (const QString &argument : arguments) {
        // A record file whose name begins with a dash has to be given with a folder in front, such
        // as "./-name".
        if (argument.startsWith(QLatin1Char('-'))) {
            std::fprintf(stderr, "Ruvello: unknown option %s; it is ignored.\n", qPrintable(argument));
            continue;
        }
        if (!applicationOpenFile(argument))
            std::fprintf(stderr, "Ruvello: %s is not a Ruvello record file; it is ignored.\n", qPrintable(argument));
    }
    // applicationWillTerminate() stored whether the panel was open at the last quit.
    if (defaults.boolForKey(QStringLiteral("ActivityPanelVisible")))
        showActivitiesPanel();
    return -1;
}

void RVAppDelegate::setMakeAutomaticBackups(bool flag)
{
    KIT_ASSERT_MAIN_THREAD();
    // Scheduling happens only when the value changes, so setting the same value twice does not
    // start a second timer. This is also why systemDidWakeUp() schedules directly: the flag is
    // unchanged over a sleep.
    if (flag == makeAutomaticBackups_)
        return;
    willChangeValueForKey(u"makeAutomaticBackups");
    makeAutomaticBackups_ = flag;
    didChangeValueForKey(u"makeAutomaticBackups");
    if (flag)
        backups_->scheduleNextAutomaticBackup();
    else
        backups_->cancelAutomaticBackup();
}

void RVAppDelegate::showActivitiesPanel()
{
    KIT_ASSERT_MAIN_THREAD();
    if (!activitiesPanel_)
        activitiesPanel_ = kit::make<RVActivityPanel>();
    else
        activitiesPanel_->showWindow();
}

// Without a main window the closure runs at once, inside this call; otherwise the window
// controller decides when. Callers must not count on it having run, or not having run, when this
// returns.
void RVAppDelegate::performWhenMainWindowIsShown(std::function<void()> closure)
{
    KIT_ASSERT_MAIN_THREAD();
    if (!closure)
        return;
    RVMainWindowController *controller = mainWindowController();
    if (!controller) {
        closure();
        return;
    }
    controller->performWhenWindowIsShown(std::move(closure));
}

// Saves and closes the database while the application goes on, for work that replaces the file.
// False means that the save failed: document, window and store are then left open, and `failure`,
// when given, has the reason. Having no document counts as success.
bool RVAppDelegate::closeMainDocument(RVError *failure)
{
    KIT_ASSERT_MAIN_THREAD();
    // This reference keeps the document, and with it the context pointer below, alive after
    // setMainDocument(nullptr) has given up the delegate's own.
    kit::Ref<RVDocument> document = mainDocument_;
    if (!document)
        return true;
    kit::ManagedObjectContext *context = document->managedObjectContext();
    // Changes still waiting to be processed are brought in first, so that the save covers them.
    if (context)
        context->processPendingChanges();
    RVError error;
    // A context that is not open has nothing that could be saved, so it is not allowed to hold up
    // the close.
    if (context && context->isOpen() && !document->saveDocument(&error)) {
        applicationWillPresentError(error);
        if (failure)
            *failure = error;
        return false;
    }
    // The window goes with its document: the reopened document makes a new one.
    if (RVMainWindowController *controller = mainWindowController())
        controller->closeWindow();
    setMainDocument(nullptr);
    // The store closes now, whoever still holds the document.
    if (context)
        context->close();
    return true;
}

bool RVAppDelegate::reopenMainDocument()
{
    KIT_ASSERT_MAIN_THREAD();
    if (mainDocument_)
        return true;
    return openMainDocument();
}

// Only these keys are taken over from version 1; anything else in its file is left alone.
// "LastVersion" is not among them, so the import cannot overwrite the version that checkVersion()
// has just stored.
const QStringList &RVAppDelegate::version1Keys()
{
    static const QStringList keys = {
        QStringLiteral("AutomaticBackups"),
        QStringLiteral("ForeignLongCommissionMinimum"),
        QStringLiteral("ForeignLongCommissionPercentage"),
        QStringLiteral("NativeLongCommissionMinimum"),
        QStringLiteral("NativeLongCommissionPercentage"),
        QStringLiteral("ImportSettings"),
        QStringLiteral("SymbolsByExternalSymbols"),
        QStringLiteral("ColorLabelName0"),
        QStringLiteral("ColorLabelName1"),
        QStringLiteral("ColorLabelName2"),
        QStringLiteral("ColorLabelName3"),
        QStringLiteral("ColorLabelName4"),
        QStringLiteral("ColorLabelName5"),
        QStringLiteral("ColorLabelName6"),
        QStringLiteral("AmountMinimumFractionDigits"),
        QStringLiteral("PriceMinimumFractionDigits"),
        QStringLiteral("QuantityMinimumFractionDigits"),
        QStringLiteral("PercentMinimumFractionDigits"),
        QStringLiteral("bookmarks"),
    };
    return keys;
}

// Built from the folder of the present preferences file: for X/current.plist this gives
// X/app.ruvello.Ruvello1.plist.
QString RVAppDelegate::version1PreferencesPath()
{
    return QFileInfo(kit::UserDefaults::standardPath()).absolutePath() + QLatin1Char('/') + kVersion1Domain +
        QStringLiteral(".plist");
}

// Does its work once for each new version, and takes over the old preferences only in the run
// whose placeMainDocument() chose the version 1 database.
void RVAppDelegate::checkVersion()
{
    kit::UserDefaults &defaults = kit::UserDefaults::standard();
    const QString version =
        kit::Bundle::main().objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion")).toString();
    if (defaults.stringForKey(QStringLiteral("LastVersion")) == version)
        return;
    // Stored before the import and whatever becomes of it, so an unreadable old file is logged
    // once and not tried again at the next start.
    defaults.setObjectForKey(kit::Value(version), QStringLiteral("LastVersion"));
    if (!upgradeFrom1x_)
        return;
    const QString path = version1PreferencesPath();
    if (!QFileInfo::exists(path))
        return;
    kit::Value old;
    QString problem;
    if (!kit::readPropertyListFile(path, &old, &problem) || !old.isDictionary()) {
        RVLog("%s: the preferences of version 1 (%@) cannot be read: %@",
              "-[RVAppDelegate applicationDidFinishLaunching:]", path, problem);
        return;
    }
    const kit::Dictionary &values = old.toDictionary();
    // A key missing from the old file keeps its present value; one that is there replaces it.
    for (const QString &key : version1Keys())
        if (const kit::Value *value = values.find(kit::Value(key)))
            defaults.setObjectForKey(*value, key);
}

// ---- E ----

bool RVAppDelegate::saveAllDocuments()
{
    // Goes through all open documents, not only the main one. False means that the user called the
    // quit off; documents saved earlier in the loop stay saved.
    for (RVDocument *document : RVDocument::documents()) {
        if (kit::ManagedObjectContext *context = document->managedObjectContext())
            context->processPendingChanges();
        RVError error;
        if (!document->saveDocument(&error)) {
            // The question is asked over the window it concerns.
            if (RVMainWindowController *controller = mainWindowController())
                controller->showAgainAfterCalledOffQuit();
            applicationWillPresentError(error);
            // The answer is the index into the list of buttons below, so their order is part of
            // the logic: 0 goes on quitting and anything else stays.
            const int choice =
                runAlert(tr(QStringLiteral("The database could not be saved.")),
                         tr(QStringLiteral("%1\n\n%2\n\nIf you quit now, the changes since the last save are lost."))
                             .arg(document->filePath(), error.localizedDescription()),
                         {tr(QStringLiteral("Quit Anyway")), tr(QStringLiteral("Don't Quit"))});
            if (choice != 0)
                return false;
            // The quit goes on with the next document, but the process will report the loss
            // through its exit status.
            exitStatus_ = 1;
        }
    }
    return true;
}

void RVAppDelegate::applicationWillTerminate()
{
    kit::UserDefaults &defaults = kit::UserDefaults::standard();
    // Read before the panel is told to close, since closing may change the answer that is stored
    // for the next start.
    const bool panelVisible = activitiesPanel_ && activitiesPanel_->isWindowVisible();
    if (panelVisible)
        activitiesPanel_->windowWillClose();
    defaults.setBoolForKey(panelVisible, QStringLiteral("ActivityPanelVisible"));
    RVQuoteFeed::stopAllQuoteFeeds();
    kit::RunLoop::current().cancelPerforms(this);
    backups_->cancelAutomaticBackup();
    // Ends before terminate() closes the stores, so no scripting call can reach a document whose
    // store is closed.
    scriptingService_.reset();
}

void RVAppDelegate::startScriptingService()
{
    KIT_ASSERT_MAIN_THREAD();
    if (scriptingService_)
        return;
    // Only a session bus that is there: never one started for the occasion (an "autolaunch").
    const QString runtimeBus = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/bus");
    // An address in the environment is enough. Without one the socket in the runtime folder has to
    // exist, and the variable is tested first because an unset one would turn the path into
    // "/bus".
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") &&
        (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") || !QFileInfo::exists(runtimeBus)))
        return;
    kit::WeakRef<RVAppDelegate> weak(this);
    // The service gets a way to find the document instead of the document itself. It is asked
    // again at each use, so the service outlasts a close and reopen and sees null in between.
    scriptingService_ = std::make_unique<RVScriptingService>(
        [weak]() -> RVDocument * {
            const kit::Ref<RVAppDelegate> self = weak.lock();
            return self ? self->mainDocument() : nullptr;
        },
        QDBusConnection::sessionBus());
    scriptingService_->followScriptingEnabledDefault();
}

// Returns false only when the user calls the quit off after a failed save. On true the process is
// on its way out, but the caller still gets control back.
bool RVAppDelegate::terminate(int status)
{
    // A second request can come while the first is running, from the window's close handler or
    // from a signal during an alert. It is answered with true and starts nothing.
    if (terminating_ || terminated_)
        return true;
    terminating_ = true;
    // Only the status to begin with: saveAllDocuments() raises it to 1 when changes are given up.
    exitStatus_ = status;
    RVQuoteFeed::stopAllQuoteFeeds();
    RVMainWindowController *controller = mainWindowController();
    if (controller)
        controller->hideToQuit();
    if (!saveAllDocuments()) {
        if (controller)
            controller->showAgainAfterCalledOffQuit();
        // Without this reset each later attempt to quit would be taken for a repeated one and
        // ignored.
        terminating_ = false;
        return false;
    }
    if (controller)
        controller->windowWillClose();
    applicationWillTerminate();
    // Told here, at once, rather than at a later pass that never comes.
    kit::UserDefaults::standard().setWriteFailureHandler({});
    QString preferencesError;
    // Comes after applicationWillTerminate(), which still writes a default. A failure is told but
    // neither stops the quit nor changes the exit status.
    if (!kit::UserDefaults::standard().synchronize(&preferencesError))
        runAlert(
            tr(QStringLiteral("Your preferences could not be saved.")),
            tr(QStringLiteral("%1\n\nThe preferences file keeps the settings it had before.")).arg(preferencesError));
    if (controller && controller->mainWindow()) {
        // The quit is settled by now, so a close of the window must not ask for it again.
        controller->mainWindow()->setCloseHandler({});
        controller->mainWindow()->hide();
    }
    // A store with everything saved closes now, and its objects are left to the end of the process
    // rather than freed one by one. One that could not be saved keeps the ordinary close, which tries
    // once more to save it.
    for (RVDocument *document : RVDocument::documents())
        if (kit::ManagedObjectContext *context = document->managedObjectContext())
            if (context->isOpen() && !context->hasChanges())
                context->closeForExit();
    terminated_ = true;
    terminating_ = false;
    // Only tells the event loop to end; the loop returns once control is back in it, so the code
    // after this call still runs.
    QCoreApplication::exit(exitStatus_);
    return true;
}

// ---- F ----

void RVAppDelegate::systemWillSleep()
{
    // Feeds, delayed calls and the backup timer are stopped, so that none of them comes due in the
    // middle of going to sleep or all at once on waking.
    RVQuoteFeed::stopAllQuoteFeeds();
    kit::RunLoop::current().cancelPerforms(this);
    backups_->cancelAutomaticBackup();
}

void RVAppDelegate::systemDidWakeUp()
{
    RVQuoteFeed::startAllQuoteFeeds();
    // The default may have been switched off in the meantime, so the flag is asked again instead
    // of remembering whether a backup was scheduled.
    if (makeAutomaticBackups_)
        backups_->scheduleNextAutomaticBackup();
}

// ---- G ----

void RVAppDelegate::resetBubbleTime() { lastBubbleTime().reset(); }

void RVAppDelegate::quoteFeedWillRetrieveQuotes(const kit::Notification &notification)
{
    const kit::Date now = kit::Date::now();
    // After a bubble at second 0, a retrieval at second 45 shows nothing and one at second 60
    // shows the next. A skipped one does not move the time, so steady retrievals cannot hold
    // bubbles back for good.
    if (lastBubbleTime() && now.timeIntervalSinceDate(*lastBubbleTime()) < kBubbleInterval)
        return;
    lastBubbleTime() = now;
    QString name;
    // When the sender is no RVDataSource the name stays empty, and the bubble appears without it.
    if (auto *feed = dynamic_cast<RVDataSource *>(notification.object()))
        name = feed->name();
    const QString table = QStringLiteral("Bubbles");
    const QString title =
        kit::localizedString(table, QStringLiteral("Updating Quotes"), QStringLiteral("Updating Quotes"));
    // The placeholder is filled in after the look-up, because the table holds the sentence with %@
    // in it; a name put in earlier would make a key that no table has.
    const QString description = kit::localizedString(table, QStringLiteral("Getting latest quotes from %@."),
                                                     QStringLiteral("Getting latest quotes from %@."))
                                    .replace(QStringLiteral("%@"), name);
    RVNotificationBubbles::shared().notify(QStringLiteral("Updating Quotes"), title, description);
}

// ---- H ----

bool RVAppDelegate::applicationOpenFile(const QString &path)
{
    // Only the name of the file is used; its contents are never read. False means a wrong
    // extension, compared with case, and launch() then reports the argument as no record file.
    const QFileInfo info(path);
    if (info.suffix() != kRecordFileExtension)
        return false;
    const QString uri =
        QStringLiteral("x-coredata://") + info.completeBaseName().split(QLatin1Char('_')).join(QLatin1Char('/'));
    kit::ManagedObjectContext *context = managedObjectContext();
    kit::Ref<kit::ManagedObject> object =
        context ? managedObjectWithStringID(context, uri) : kit::Ref<kit::ManagedObject>();
    const kit::EntityDescription *instrument =
        context ? context->model().entityNamed(QStringLiteral("Instrument")) : nullptr;
    // isKindOf() also lets through entities derived from Instrument. A record whose object is
    // gone, or is something else, still returns true: the file was of the right kind, there is
    // just nothing to show.
    if (!object || !instrument || !object->entity()->isKindOf(instrument)) {
        if (context)
            RVLog("%s: No instrument with object id = %@", "-[RVAppDelegate application:openFile:]", uri);
        return true;
    }
    RVMainWindowController *controller = mainWindowController();
    if (!controller)
        return true;
    // Before the window is loaded there is no library view to reveal anything in, so the request
    // is put off. The closure holds the object strongly, to keep it until then, but the controller
    // weakly, so that a window closed meanwhile is not kept alive.
    if (!controller->isWindowLoaded()) {
        kit::WeakRef<RVMainWindowController> weak(controller);
        kit::RunLoop::current().performNextPass(
            [weak, object] {
                if (auto self = weak.lock())
                    self->revealInstrumentInLibrary(object.get());
            },
            1);
    } else {
        controller->revealInstrumentInLibrary(object.get());
    }
    return true;
}

// ---- Errors ----

void RVAppDelegate::applicationWillPresentError(const RVError &error)
{
    RVLog("%s: error = %@", "-[RVAppDelegate application:willPresentError:]", RVRedactURLQueries(error.description()));
    // The chain of underlying errors is followed for at most 32 steps, so a very long or circular
    // one cannot keep the log busy for ever.
    int depth = 0;
    for (RVError underlying = error.underlyingError(); underlying && depth < 32;
         underlying = underlying.underlyingError(), ++depth)
        RVLog("%s: underlyingError = %@", "-[RVAppDelegate application:willPresentError:]",
              RVRedactURLQueries(underlying.description()));
}

// Logs the whole chain first, because the alert shows only the outermost error's description and
// reason.
void RVAppDelegate::presentError(const RVError &error)
{
    applicationWillPresentError(error);
    runAlert(error.localizedDescription(), error.localizedFailureReason());
}
