#include "AppLauncher.h"

#include "app/RVAppDelegate.h"
#include "app/RVMainWindowController.h"
#include "app/panels/RVBookmarks.h"
#include "model/RVDocument.h"
#include "portfolio/RVPortfolioContentViewController.h"

#include "quotedata/RVActivity.h"

#include "kit/ui/ActionRouter.h"

#include "EventLoopHelpers.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QThread>
#include <QPointer>

#include <gtest/gtest.h>

#include <csignal>

#ifndef RV_RUVELLO_BINARY
#define RV_RUVELLO_BINARY ""
#endif

namespace rvtest {

namespace {

// The program's quit ends its application loop (main's exec returns). Here no such loop runs, so
// Qt keeps the quit pending, and every nested loop after it (a modal alert, a menu, a wait) would
// return at once, in this test and every later one of the process: the application's loop runs once,
// as main's would, to take it.
void takePendingQuit()
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    QCoreApplication::exec();
}

} // namespace

struct InProcessApp::State
{
    kit::Ref<RVAppDelegate> delegate;
    // The windows there before the launch (the test's own, the process's shared ones).
    QList<QPointer<QWidget>> windowsBefore;
};

InProcessApp::InProcessApp() : state_(std::make_unique<State>())
{
    RVAppDelegate::setAlertPresenter([this](const QString &message, const QString &informative, const QStringList &) {
        alerts_.push_back({message, informative, window() && window()->isVisible()});
        return answer_;
    });
}

InProcessApp::~InProcessApp()
{
    quit();
    RVAppDelegate::setAlertPresenter({});
}

int InProcessApp::launch(const QStringList &arguments)
{
    takePendingQuit();
    for (QWidget *widget : QApplication::topLevelWidgets())
        state_->windowsBefore << widget;
    RVAppDelegate::configureApplication();
    state_->delegate = kit::make<RVAppDelegate>();
    const int status = state_->delegate->launch(arguments);
    if (status >= 0)
        return status;
    // The window is shown by the delayed set-up, at the next pass.
    QElapsedTimer timer;
    timer.start();
    while (!(window() && window()->isVisible()) && timer.elapsed() < 5000)
        passes(1);
    if (window()) {
        window()->activateWindow();
        QApplication::setActiveWindow(window());
        passes(2);
    }
    return status;
}

void InProcessApp::quit()
{
    if (!state_->delegate)
        return;
    const kit::WeakRef<RVAppDelegate> delegate(state_->delegate);
    const kit::WeakRef<RVMainWindowController> controller(this->controller());
    const kit::WeakRef<RVDocument> document(state_->delegate->mainDocument());
    if (!state_->delegate->isTerminated() && state_->delegate->mainDocument())
        state_->delegate->terminate(0);
    passes(2);
    state_->delegate = nullptr;
    passes(2);
    takePendingQuit();
    // As main ends.
    RVAppDelegate::finishProcess();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // What the application made ends with it, as it would at the end of its process: a window, a
    // controller or a document left behind by one test would be seen by every later one. The view
    // controllers outlive their window by a moment (they are let go a pass after their last use).
    const auto leftBehind = [&] {
        QStringList left;
        if (delegate.lock())
            left << QStringLiteral("the application delegate");
        if (document.lock())
            left << QStringLiteral("the database document");
        if (controller.lock())
            left << QStringLiteral("the main window controller");
        for (const kit::Ref<RVActivity> &activity : RVActivityManager::sharedInstance().activities())
            left << QStringLiteral("the running activity \"%1\"").arg(activity->title());
        for (RVDocument *open : RVDocument::documents())
            left << QStringLiteral("an open document of %1").arg(open->filePath());
        // A menu or a window of the application's own controls, which its controller deletes.
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (!widget->parentWidget() && !state_->windowsBefore.contains(widget)) {
                const auto *menu = qobject_cast<const QMenu *>(widget);
                left << QStringLiteral("a %1 \"%2\"")
                            .arg(QString::fromLatin1(widget->metaObject()->className()),
                                 menu && !menu->actions().isEmpty()   ? menu->actions().first()->text()
                                     : widget->objectName().isEmpty() ? widget->windowTitle()
                                                                      : widget->objectName());
            }
        return left;
    };
    // The process's shared panel lives on with its window, and an activity that ended stays listed a
    // moment for the person to read; a new process would start without either.
    RVBookmarksPanelController::sharedInstance().deleteWindowForTesting();
    for (const kit::Ref<RVActivity> &activity : RVActivityManager::sharedInstance().activities())
        if (activity->isDone())
            RVActivityManager::sharedInstance().removeActivity(activity.get());
    rvtest::waitUntil([&] { return leftBehind().isEmpty(); });
    const QStringList left = leftBehind();
    state_->windowsBefore.clear();
    if (!left.isEmpty())
        ADD_FAILURE() << "The application's quit left behind: " << left.join(QStringLiteral("; ")).toStdString();
}

RVAppDelegate *InProcessApp::delegate() const { return state_->delegate.get(); }

RVMainWindowController *InProcessApp::controller() const
{
    return state_->delegate ? state_->delegate->mainWindowController() : nullptr;
}

RVMainWindow *InProcessApp::window() const
{
    RVMainWindowController *c = controller();
    return c ? c->mainWindow() : nullptr;
}

RVPortfolioContentViewController *InProcessApp::showPortfolio(const RVAbstractPortfolio *portfolio)
{
    RVMainWindowController *c = controller();
    if (!c)
        return nullptr;
    auto shown = [c] { return dynamic_cast<RVPortfolioContentViewController *>(c->activeContentViewController()); };
    for (int row = 0; row < c->numberOfRows() && !(shown() && shown()->portfolio() == portfolio); ++row) {
        c->selectRow(row);
        passes(3);
    }
    RVPortfolioContentViewController *view = shown();
    return view && view->portfolio() == portfolio ? view : nullptr;
}

QAction *InProcessApp::menuItem(const QString &action, int tag) const
{
    RVMainWindowController *c = controller();
    if (!c || !c->mainMenu())
        return nullptr;
    for (QMenu *menu : c->mainMenu()->findChildren<QMenu *>())
        for (QAction *item : menu->actions())
            if (kit::action(item) == action && kit::tag(item) == tag)
                return item;
    return nullptr;
}

bool InProcessApp::isEnabled(const QString &action, int tag) const
{
    QAction *item = menuItem(action, tag);
    if (!item)
        return false;
    if (auto *menu = qobject_cast<QMenu *>(item->parent()))
        kit::ActionRouter::shared().validateMenu(menu);
    return item->isEnabled();
}

void InProcessApp::pressKeys(const QKeySequence &keys)
{
    QWidget *target = QApplication::focusWidget();
    if (!target)
        target = window();
    for (int i = 0; i < keys.count(); ++i) {
        const QKeyCombination combination = keys[i];
        QTest::keyClick(target, combination.key(), combination.keyboardModifiers());
    }
}

void InProcessApp::passes(int count)
{
    for (int i = 0; i < count; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

QMap<QString, QByteArray> folderSnapshot(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QByteArray content = QByteArray::number(int(info.permissions()), 16) + ':';
        if (info.isFile()) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                content += file.readAll();
        } else {
            content += "<dir>";
        }
        files.insert(QDir(folder).relativeFilePath(path), content);
    }
    return files;
}

// ---- The program as a process ----

AppProcess::AppProcess() : dir_(std::make_unique<QTemporaryDir>())
{
    home_ = dir_->path();
    for (const char *sub : {"data", "config", "cache", "runtime"})
        QDir(home_).mkpath(QString::fromLatin1(sub));
    QFile::setPermissions(home_ + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

AppProcess::AppProcess(const QString &home) : home_(home) { }

AppProcess::~AppProcess()
{
    if (isRunning()) {
        process_->kill();
        process_->waitForFinished(5000);
    }
}

QString AppProcess::defaultsPath() const { return home_ + QStringLiteral("/config/Ruvello/app.ruvello.Ruvello.plist"); }

QProcessEnvironment AppProcess::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home_);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home_ + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home_ + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home_ + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home_ + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // No bubbles or desktop services from the test machine's own session.
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + home_ + QStringLiteral("/runtime/no-bus"));
    return env;
}

bool AppProcess::start(const QStringList &arguments, int timeoutMs)
{
    process_ = std::make_unique<QProcess>();
    process_->setProcessEnvironment(environment());
    process_->setProgram(QStringLiteral(RV_RUVELLO_BINARY));
    process_->setArguments(arguments);
    process_->setProcessChannelMode(QProcess::SeparateChannels);
    process_->start();
    if (!process_->waitForStarted(timeoutMs))
        return false;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        if (process_->state() == QProcess::NotRunning) {
            collect();
            return false;
        }
        // The lock names the process once start-up has begun; its signal handlers are in place then.
        QFile lock(databasePath() + QStringLiteral(".lock"));
        if (lock.open(QIODevice::ReadOnly) &&
            lock.readLine().trimmed() == QByteArray::number(qint64(process_->processId())) &&
            QFileInfo(databasePath()).size() > 0) {
            process_->waitForFinished(300);
            return isRunning();
        }
        process_->waitForFinished(50);
    }
    return false;
}

bool AppProcess::isRunning() const { return process_ && process_->state() != QProcess::NotRunning; }

void AppProcess::collect()
{
    process_->waitForFinished(1000);
    stderr_ += QString::fromLocal8Bit(process_->readAllStandardError());
    crashed_ = process_->exitStatus() == QProcess::CrashExit;
    exitCode_ = process_->exitCode();
}

void AppProcess::terminate(int timeoutMs)
{
    if (!isRunning())
        return;
    ::kill(pid_t(process_->processId()), SIGTERM);
    if (!process_->waitForFinished(timeoutMs))
        process_->kill();
    collect();
}

void AppProcess::runToEnd(const QStringList &arguments, int timeoutMs)
{
    process_ = std::make_unique<QProcess>();
    process_->setProcessEnvironment(environment());
    process_->start(QStringLiteral(RV_RUVELLO_BINARY), arguments);
    if (!process_->waitForFinished(timeoutMs))
        process_->kill();
    collect();
}

} // namespace rvtest
