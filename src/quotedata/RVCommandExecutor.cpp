/*
 * Runs a child process through QProcess and turns its end, whichever way it comes, into at most
 * one client callback. The constructor connects the signals and starts the process; output gathers
 * in output_ until the process finishes, fails to launch or is killed for running too long or
 * writing too much. Results go through scheduleReport, which defers them to the run loop, and then
 * report, which drops repeats. The shared alive_ flag tells a queued report whether its executor
 * still exists.
 */
#include "RVCommandExecutor.h"

#include "foundation/RVLog.h"

#include "kit/RunLoop.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <exception>

#include <signal.h>
#include <unistd.h>

namespace {

// Gives nullopt for a value that has no place in an environment. Members without a text and nested
// arrays are left out of an array's lines, so ["a", ["b"], "c"] gives "a" and "c" on two lines; an
// empty array gives an empty text, not nullopt.
std::optional<QString> environmentText(const kit::Value &value)
{
    if (value.isNull() || value.isDictionary() || value.isSet() || value.isData())
        return std::nullopt;
    if (value.isString())
        return value.toString();
    if (value.isArray()) {
        QStringList lines;
        for (const kit::Value &member : value.toArray())
            if (std::optional<QString> text = environmentText(member); text && !member.isArray())
                lines.append(*text);
        return lines.join(QLatin1Char('\n'));
    }
    return value.description();
}

} // namespace

RVCommandExecutor::RVCommandExecutor(const QString &commandPath, const QStringList &arguments,
                                     RVCommandExecutorClient *client, kit::Value userData)
    : RVCommandExecutor(commandPath, arguments, client, std::move(userData), std::nullopt)
{ }

RVCommandExecutor::RVCommandExecutor(const QString &commandPath, const QStringList &arguments,
                                     RVCommandExecutorClient *client, kit::Value userData,
                                     const std::optional<kit::Dictionary> &environment, double timeoutSeconds,
                                     qint64 maximumOutputSize)
    : commandPath_(commandPath), client_(client), userData_(std::move(userData)),
      process_(std::make_unique<QProcess>()), maximumOutputSize_(maximumOutputSize)
{
    QProcess *process = process_.get();
    process->setProgram(commandPath);
    process->setArguments(arguments);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setStandardInputFile(QProcess::nullDevice());
    if (environment)
        process->setProcessEnvironment(environmentFromDictionary(*environment));
    // The command leads a process group of its own, so that ending it ends what it started too
    // ("sleep 30 & wait" would otherwise keep running after its shell was killed).
    process->setChildProcessModifier([] { ::setpgid(0, 0); });

    QObject::connect(process, &QProcess::readyReadStandardOutput, process, [this] {
        output_ += process_->readAllStandardOutput();
        // Tested after the chunk is appended, so output_ may pass the limit by one read before the
        // kill. Output of exactly the limit is accepted.
        if (output_.size() > maximumOutputSize_) {
            RVLog("%s: Output of %@ exceeds %lld bytes", "RVCommandExecutor", commandPath_,
                  static_cast<long long>(maximumOutputSize_));
            killProcess();
        }
    });
    QObject::connect(process, &QProcess::finished, process, [this](int exitCode, QProcess::ExitStatus exitStatus) {
        processFinished(exitCode, exitStatus == QProcess::CrashExit);
    });
    // QProcess emits no finished signal for a program that never started, so this failure has to
    // be reported here. A crash does reach finished and is handled there.
    QObject::connect(process, &QProcess::errorOccurred, process, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            status_ = kLaunchFailedStatus;
            scheduleReport(false, kLaunchFailedStatus);
        }
    });

    // A time-out of zero or less means no timer: the command may run without a time limit.
    if (timeoutSeconds > 0) {
        timer_ = std::make_unique<QTimer>();
        timer_->setSingleShot(true);
        QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] {
            RVLog("%s: %@ timed out", "RVCommandExecutor", commandPath_);
            killProcess();
        });
        // The cap of 2.0e9 milliseconds keeps the cast within a 32-bit int; the default of 120.0
        // seconds becomes 120000.
        timer_->start(static_cast<int>(std::min(timeoutSeconds * 1000.0, 2.0e9)));
    }
    process->start(QIODevice::ReadOnly);
}

RVCommandExecutor::~RVCommandExecutor()
{
    *alive_ = false;
    client_ = nullptr;
    if (process_) {
        // waitForFinished can emit finished, and without this disconnect the handler would run on
        // an executor already being destroyed.
        process_->disconnect();
        if (process_->state() != QProcess::NotRunning) {
            killGroup();
            // Gives the killed command up to one second to be collected; the destructor blocks for
            // that time at most.
            process_->waitForFinished(1000);
        }
    }
}

void RVCommandExecutor::cancel()
{
    // The end of the process still passes through processFinished and report, but report finds no
    // client and returns, after marking the executor as reported.
    client_ = nullptr;
    killProcess();
}

void RVCommandExecutor::killProcess()
{
    // Set before the kill, so that processFinished reports kKilledStatus whatever exit code the
    // command manages to return.
    killed_ = true;
    if (process_ && process_->state() != QProcess::NotRunning)
        killGroup();
}

void RVCommandExecutor::killGroup()
{
    // Only while the command runs: its process id is then still the id of its group.
    const qint64 pid = process_ ? process_->processId() : 0;
    // A negative id addresses the whole process group. The test matters because an id of 0 would
    // signal the application's own group.
    if (pid > 0)
        ::kill(static_cast<pid_t>(-pid), SIGKILL);
    // Reaches the command itself even when its group does not exist yet, as before the child has
    // run setpgid.
    process_->kill();
}

void RVCommandExecutor::processFinished(int exitCode, bool crashed)
{
    if (timer_)
        timer_->stop();
    // Collects what arrived since the last readyRead signal, so the client gets the output up to
    // its end.
    output_ += process_->readAllStandardOutput();
    if (crashed || killed_) {
        status_ = kKilledStatus;
        scheduleReport(false, status_);
        return;
    }
    status_ = static_cast<unsigned>(exitCode);
    scheduleReport(status_ == 0, status_);
}

void RVCommandExecutor::scheduleReport(bool success, unsigned status)
{
    // From the run loop, outside the process object's signals, so that the client may destroy the
    // executor in its callback.
    std::shared_ptr<bool> alive = alive_;
    // The lambda holds its own share of the flag, which therefore outlives the executor; this may
    // be used only while the flag is still true.
    kit::RunLoop::current().performNextPass(
        [this, alive, success, status] {
            if (*alive)
                report(success, status);
        },
        0, kit::RunLoopMode::Common);
}

void RVCommandExecutor::report(bool success, unsigned status)
{
    if (reported_)
        return;
    reported_ = true;
    RVCommandExecutorClient *client = client_;
    if (!client)
        return;
    // The client may destroy the executor: nothing here touches it after the call.
    try {
        if (success)
            client->commandExecutorFinishedWithOutput(*this, output_);
        else
            client->commandExecutorFailedWithErrorCode(*this, status);
    } catch (const std::exception &e) {
        // A std::exception thrown by the client is logged and stops here instead of unwinding into
        // the run loop.
        RVLog("%s: Exception = %@", "RVCommandExecutor::report", QString::fromLocal8Bit(e.what()));
    }
}

QProcessEnvironment RVCommandExecutor::environmentFromDictionary(const kit::Dictionary &dictionary)
{
    QProcessEnvironment environment;
    for (const auto &[key, value] : dictionary) {
        if (!key.isString())
            continue;
        const QString name = key.toString();
        if (name.isEmpty() || name.contains(QLatin1Char('=')) || name.contains(QChar(0)))
            continue;
        std::optional<QString> text = environmentText(value);
        // Environment entries are NUL-terminated strings, so a text with a NUL inside would arrive
        // cut short; the entry is left out instead.
        if (!text || text->contains(QChar(0)))
            continue;
        environment.insert(name, *text);
    }
    return environment;
}
