/*
 * Runs small scripts through the command executor and checks what its client is told. The executor
 * starts its command on construction, and its callbacks arrive while the event loop runs, so the
 * tests wait on a recording client instead of on the executor. A command that ends by itself or
 * times out must report exactly once, while a cancelled or destroyed one must stay silent. The
 * last test follows a process started by the command itself and checks that it ends along with the
 * command.
 */
#include "quotedata/RVCommandExecutor.h"

#include "EventLoopHelpers.h"
#include "TestEnvironment.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include <signal.h>

namespace {

// Counts callbacks instead of setting flags, so a second report shows up. The executor is given
// its address, so a recorder is declared before the executor and outlives it.
struct Recorder : RVCommandExecutorClient
{
    void commandExecutorFinishedWithOutput(RVCommandExecutor &, const QByteArray &data) override
    {
        ++finished;
        output = data;
    }
    void commandExecutorFailedWithErrorCode(RVCommandExecutor &, unsigned s) override
    {
        ++failed;
        status = s;
    }
    int calls() const { return finished + failed; }
    int finished = 0, failed = 0;
    unsigned status = 0;
    QByteArray output;
};

QString command(const char *name) { return rvtest::dataPath(QStringLiteral("commands/") + QString::fromLatin1(name)); }

// The script echoes its arguments and parts of its environment, so one comparison covers both. The
// empty last argument must still produce an "arg:" line, and "home:unset" shows that the test's
// own environment isn't passed on.
TEST(CommandExecutor, ExactArgumentsAndTheGivenEnvironmentOnly)
{
    Recorder recorder;
    // Texts a shell would act on reach the command as they are, one argument each.
    const QStringList arguments{QStringLiteral("A B"), QStringLiteral("$(touch /tmp/x);`id`"), QStringLiteral("'\"*"),
                                QStringLiteral("--help"), QString()};
    // Four entries of different kinds, of which only two are expected to become variables.
    // "symbols" is one of them, as the output shows.
    const kit::Dictionary environment{
        {QStringLiteral("symbols"), QStringLiteral("A B+C")},
        {QStringLiteral("symbolArray"), kit::Array{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}},
        {QStringLiteral("Nested"), kit::Dictionary{{QStringLiteral("x"), 1}}},
        {QStringLiteral("BAD=NAME"), QStringLiteral("x")}};
    RVCommandExecutor executor(command("echo-args.sh"), arguments, &recorder, kit::Value("user data"), environment);
    EXPECT_EQ(executor.userData(), kit::Value("user data"));
    ASSERT_TRUE(rvtest::waitUntil([&] { return recorder.calls() > 0; }, 10000));
    // Gives a second callback the chance to arrive, so that finished == 1 means exactly once.
    rvtest::runUntilIdle();
    EXPECT_EQ(recorder.finished, 1);
    EXPECT_EQ(recorder.failed, 0);
    EXPECT_EQ(recorder.output,
              QByteArray("arg:A B\narg:$(touch /tmp/x);`id`\narg:'\"*\narg:--help\narg:\n"
                         "symbols:A B+C\nhome:unset\nlines:2\n"));
    EXPECT_EQ(executor.status(), 0u);

    const QProcessEnvironment made = RVCommandExecutor::environmentFromDictionary(environment);
    EXPECT_EQ(made.keys().size(), 2);
}

TEST(CommandExecutor, EachEndingReportsOnce)
{
    struct Case
    {
        const char *name;
        QString path;
        kit::Dictionary environment;
        double timeout;
        int finished;
        unsigned status; // for failures
        QByteArray output;
    };
    // Exit status 3 reaches the client unchanged as a failure. A missing file and a file that
    // can't be executed share one launch status. The time-out row sleeps for 30 s but may run for
    // only 0.3 s.
    const Case cases[] = {
        {"answer", command("silent.sh"), {}, 30, 1, 0, QByteArray()},
        {"non-zero exit drops the output",
         command("echo-args.sh"),
         {{QStringLiteral("EXIT_STATUS"), QStringLiteral("3")}},
         30,
         0,
         3,
         {}},
        {"missing command", command("no-such-command.sh"), {}, 30, 0, RVCommandExecutor::kLaunchFailedStatus, {}},
        {"not executable",
         rvtest::dataPath(QStringLiteral("history/daily.csv")),
         {},
         30,
         0,
         RVCommandExecutor::kLaunchFailedStatus,
         {}},
        {"time-out kills",
         command("echo-args.sh"),
         {{QStringLiteral("SLEEP_SECONDS"), QStringLiteral("30")}},
         0.3,
         0,
         RVCommandExecutor::kKilledStatus,
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        QElapsedTimer clock;
        clock.start();
        RVCommandExecutor executor(c.path, {}, &recorder, {}, c.environment, c.timeout);
        ASSERT_TRUE(rvtest::waitUntil([&] { return recorder.calls() > 0; }, 10000));
        rvtest::runUntilIdle();
        EXPECT_EQ(recorder.calls(), 1);
        EXPECT_EQ(recorder.finished, c.finished);
        // The success callback carries only output and the failure callback only a status, so only
        // the matching one is compared.
        if (c.finished) {
            EXPECT_EQ(recorder.output, c.output);
        } else {
            EXPECT_EQ(recorder.status, c.status);
        }
        // Far below the 30 s sleep, so the time-out row passes only if the command was really cut
        // short.
        EXPECT_LT(clock.elapsed(), 10000);
    }
}

TEST(CommandExecutor, CancelOrDestructionKillsTheCommandWithoutACallback)
{
    Recorder recorder;
    const kit::Dictionary sleepy{{QStringLiteral("SLEEP_SECONDS"), QStringLiteral("30")}};
    QElapsedTimer clock;
    // Both commands below sleep for 30 s. A total under 10 s shows that neither cancelling nor
    // destroying waits for the command to finish.
    clock.start();
    {
        // Fixed waits: the command is given time to start (a started command sends no sign), and a
        // callback that must not come has no event to wait for.
        RVCommandExecutor executor(command("echo-args.sh"), {}, &recorder, {}, sleepy);
        rvtest::runEventLoop(100);
    }
    auto cancelled =
        std::make_unique<RVCommandExecutor>(command("echo-args.sh"), QStringList{}, &recorder, kit::Value(), sleepy);
    // The same fixed waits: the start, then a callback that must not come.
    rvtest::runEventLoop(100);
    // The object stays alive after this, so the silence comes from cancel() itself and not from
    // destruction.
    cancelled->cancel();
    // Also leaves time for a late callback from the executor destroyed above, which shares this
    // recorder.
    rvtest::runEventLoop(300);
    EXPECT_EQ(recorder.calls(), 0);
    EXPECT_LT(clock.elapsed(), 10000);

    // A client that lets the executor go in its callback.
    struct Dropper : RVCommandExecutorClient
    {
        void commandExecutorFinishedWithOutput(RVCommandExecutor &, const QByteArray &) override
        {
            // Destroys the executor while it is still calling this method. The count that follows
            // belongs to the client, so it remains valid, but the executor must not touch its own
            // members once the callback returns.
            owned.reset();
            ++calls;
        }
        void commandExecutorFailedWithErrorCode(RVCommandExecutor &, unsigned) override
        {
            owned.reset();
            ++calls;
        }
        std::unique_ptr<RVCommandExecutor> owned;
        int calls = 0;
    } dropper;
    // The callback has to come from the event loop. If it came during construction, the reset
    // would find owned still empty and the assignment would then fill it.
    dropper.owned = std::make_unique<RVCommandExecutor>(command("silent.sh"), QStringList{}, &dropper);
    ASSERT_TRUE(rvtest::waitUntil([&] { return dropper.calls > 0; }, 10000));
    EXPECT_FALSE(dropper.owned);
}

// A process that still runs (a zombie that nobody reaped yet has ended).
bool isRunning(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The name in parentheses may itself contain spaces or a ')', so the search starts from the
    // end. In "12 (a) b) S 1" the last ')' is at 8 and the state letter at 10.
    const qsizetype paren = text.lastIndexOf(')');
    return paren > 0 && text.size() > paren + 2 && text[paren + 2] != 'Z' && text[paren + 2] != 'X';
}

// A command that starts a child of its own: time-out, cancel and destruction end the child too.
TEST(CommandExecutor, EndingACommandEndsWhatItStarted)
{
    for (const char *ending : {"time-out", "cancel", "destruction"}) {
        SCOPED_TRACE(ending);
        QTemporaryDir dir;
        // A new directory on each pass, so the pid of an earlier child can't be read by mistake.
        const QString pidFile = dir.filePath(QStringLiteral("child.pid"));
        Recorder recorder;
        // Half a second must be enough for the script to write its pid file and for the check that
        // the child runs. The other endings get 30 s so that the time-out doesn't interfere.
        const double timeout = QByteArray(ending) == "time-out" ? 0.5 : 30;
        auto executor =
            std::make_unique<RVCommandExecutor>(command("forks.sh"), QStringList{}, &recorder, kit::Value(),
                                                kit::Dictionary{{QStringLiteral("PID_FILE"), pidFile}}, timeout);
        qint64 child = 0;
        ASSERT_TRUE(rvtest::waitUntil(
            [&] {
                QFile file(pidFile);
                // The file may be absent or still empty at first. Both give 0, and the wait goes
                // on.
                child = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
                return child > 0;
            },
            10000));
        ASSERT_TRUE(isRunning(child));
        if (QByteArray(ending) == "time-out") {
            ASSERT_TRUE(rvtest::waitUntil([&] { return recorder.calls() > 0; }, 10000));
            EXPECT_EQ(recorder.status, RVCommandExecutor::kKilledStatus);
        } else if (QByteArray(ending) == "cancel") {
            executor->cancel();
        } else {
            executor.reset();
        }
        // The child's end is polled for, since a killed process doesn't vanish at once.
        EXPECT_TRUE(rvtest::waitUntil([&] { return !isRunning(child); }, 5000))
            << "the child " << child << " kept running";
        // Ends a surviving child after a failed check, so that it doesn't outlast the test.
        if (isRunning(child))
            ::kill(static_cast<pid_t>(child), SIGKILL);
        // Only the destruction pass has no executor left. The others run the loop once more while
        // theirs still exists.
        if (!executor)
            continue;
        rvtest::runUntilIdle();
    }
}

} // namespace
