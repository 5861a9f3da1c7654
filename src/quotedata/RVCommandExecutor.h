#pragma once

// RVCommandExecutor — runs one command of a command-based data source: the executable at the path with
// exactly the given argument vector (no shell ever sees it), the given environment in place of the
// application's own, standard input closed, standard error passed through, standard output read to its
// end. The client then hears once, on the thread that made the executor (its event loop must run):
// the whole output when the command exited with status 0, or the exit status otherwise.
//
// A command that cannot be launched reports kLaunchFailedStatus; one that dies by a signal, writes
// more than the output limit or runs past the time-out is killed and reports kKilledStatus. Each
// command leads a process group of its own, and killing it kills the whole group: what the command
// started in the background ends with it.
// cancel() kills the command and silences the executor; destroying the executor does the same, so no
// command outlives the object that asked for it.

#include "kit/Value.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QProcess;
class QProcessEnvironment;
class QTimer;
class RVCommandExecutor;

class RVCommandExecutorClient
{
public:
    virtual void commandExecutorFinishedWithOutput(RVCommandExecutor &executor, const QByteArray &output) = 0;
    virtual void commandExecutorFailedWithErrorCode(RVCommandExecutor &executor, unsigned status) = 0;

protected:
    ~RVCommandExecutorClient() = default;
};

class RVCommandExecutor
{
public:
    static constexpr unsigned kNoStatus = 0xFFFFFFFFu;
    static constexpr unsigned kLaunchFailedStatus = 127;
    static constexpr unsigned kKilledStatus = 137;
    static constexpr double kDefaultTimeout = 120.0;
    static constexpr qint64 kDefaultMaximumOutputSize = 64 * 1024 * 1024;

    // Launches at once. Without an environment the command gets the application's own.
    RVCommandExecutor(const QString &commandPath, const QStringList &arguments, RVCommandExecutorClient *client,
                      kit::Value userData, const std::optional<kit::Dictionary> &environment,
                      double timeoutSeconds = kDefaultTimeout, qint64 maximumOutputSize = kDefaultMaximumOutputSize);
    RVCommandExecutor(const QString &commandPath, const QStringList &arguments, RVCommandExecutorClient *client,
                      kit::Value userData = {});
    ~RVCommandExecutor();
    RVCommandExecutor(const RVCommandExecutor &) = delete;
    RVCommandExecutor &operator=(const RVCommandExecutor &) = delete;

    const kit::Value &userData() const { return userData_; }
    const QString &commandPath() const { return commandPath_; }
    // The exit status once the command ended; kNoStatus until then.
    unsigned status() const { return status_; }
    bool hasReported() const { return reported_; }

    // Kills the command; the client hears nothing more.
    void cancel();

    // The environment of a command made from a dictionary: strings unchanged; numbers, booleans and
    // dates as their text; arrays as their members' texts, one per line; dictionaries and names that
    // cannot be environment names (empty, with "=" or a NUL) are left out.
    static QProcessEnvironment environmentFromDictionary(const kit::Dictionary &dictionary);

private:
    void processFinished(int exitCode, bool crashed);
    void scheduleReport(bool success, unsigned status);
    void report(bool success, unsigned status);
    void killProcess();
    // Kills the command and every process of its group.
    void killGroup();

    QString commandPath_;
    RVCommandExecutorClient *client_;
    kit::Value userData_;
    std::unique_ptr<QProcess> process_;
    std::unique_ptr<QTimer> timer_;
    QByteArray output_;
    qint64 maximumOutputSize_;
    unsigned status_ = kNoStatus;
    bool reported_ = false;
    bool killed_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
