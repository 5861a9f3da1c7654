#pragma once

// The application under test, whole.
//
//  - InProcessApp: the same start-up as the program's main (RVAppDelegate::configureApplication, a
//    delegate, launch with the arguments) inside the test process, offscreen. Alerts are captured
//    instead of shown. Menu items are found by their action, keys are sent as real key events to the
//    window, and the event loop is run for a number of passes.
//  - AppProcess: the built program as a child process with its own HOME and XDG folders, offscreen,
//    for restarts, exit codes and damaged files.

#include <QByteArray>
#include <QKeySequence>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

class QAction;
class RVAppDelegate;
class RVMainWindow;
class RVAbstractPortfolio;
class RVMainWindowController;
class RVPortfolioContentViewController;

namespace rvtest {

class InProcessApp
{
public:
    struct Alert
    {
        QString message;
        QString informativeText;
        // Whether the main window was up (made and shown) when the alert came.
        bool overMainWindow = false;
    };

    InProcessApp();
    ~InProcessApp();
    InProcessApp(const InProcessApp &) = delete;
    InProcessApp &operator=(const InProcessApp &) = delete;

    // Launches and runs the loop until the main window is shown (or start-up refused). Answers what
    // launch answered: -1 running, else the exit status.
    int launch(const QStringList &arguments = {});
    // Quits through the Quit command's path (when running) and lets the delegate go.
    void quit();

    RVAppDelegate *delegate() const;
    RVMainWindowController *controller() const;
    RVMainWindow *window() const;
    // Selects the portfolio's row in the source list, as a click would, and answers the portfolio
    // view that shows it (null when no row shows it).
    RVPortfolioContentViewController *showPortfolio(const RVAbstractPortfolio *portfolio);

    // The menu item with the action (and the tag, for actions that several items share); null if none.
    QAction *menuItem(const QString &action, int tag = 0) const;
    // Validates the menus as opening them does, then answers whether the item is enabled.
    bool isEnabled(const QString &action, int tag = 0) const;

    // Sends the key sequence as key press and release events to the window's focus widget.
    void pressKeys(const QKeySequence &keys);
    // Runs this many passes of the event loop.
    static void passes(int count = 3);

    const std::vector<Alert> &alerts() const { return alerts_; }
    // The button the captured alerts answer (0 the first).
    void setAlertAnswer(int answer) { answer_ = answer; }

private:
    struct State;
    std::unique_ptr<State> state_;
    std::vector<Alert> alerts_;
    int answer_ = 0;
};

// A snapshot of a folder: every file's relative path with its bytes (and permissions), to compare.
QMap<QString, QByteArray> folderSnapshot(const QString &folder);

class AppProcess
{
public:
    // A new HOME with data, config, cache and runtime folders (or the given one, kept).
    AppProcess();
    explicit AppProcess(const QString &home);
    ~AppProcess();

    QString home() const { return home_; }
    QString dataFolder() const { return home_ + QStringLiteral("/data/Ruvello"); }
    QString databasePath() const { return dataFolder() + QStringLiteral("/data2.rvxml"); }
    QString defaultsPath() const;

    // Starts the program; answers true once it holds the database lock and runs on, false when it
    // ended first.
    bool start(const QStringList &arguments = {}, int timeoutMs = 20000);
    bool isRunning() const;
    // SIGTERM (quits as Quit does), then waits for the end.
    void terminate(int timeoutMs = 20000);
    // Runs to the end (it must end by itself).
    void runToEnd(const QStringList &arguments = {}, int timeoutMs = 20000);

    int exitCode() const { return exitCode_; }
    bool crashed() const { return crashed_; }
    QString standardError() const { return stderr_; }

private:
    QProcessEnvironment environment() const;
    void collect();

    std::unique_ptr<QTemporaryDir> dir_;
    QString home_;
    std::unique_ptr<QProcess> process_;
    int exitCode_ = -1;
    bool crashed_ = false;
    QString stderr_;
};

} // namespace rvtest
