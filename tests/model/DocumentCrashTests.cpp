// A document saving change after change while another program opens and closes the same store, then
// killed: every save that had returned is in the file.

#include "StoreSnapshot.h"

#include "model/ManagedObjectContextExtensions.h"
#include "model/RVDocument.h"
#include "model/RVPortfolio.h"

#include "kit/ManagedObjectContext.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Forks a writer that adds one numbered portfolio per round, saves, reports the round's number
// through a pipe and then runs the peer program on the same path. After its last round it kills
// itself with the document still open. The parent reads the numbers until the pipe ends, collects
// the writer's status, then reopens the store and looks for each reported portfolio by name.
TEST(DocumentCrash, EverySaveThatReturnedSurvivesAKillWhileAnotherProgramVisitsTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data2.rvxml"));
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    constexpr int saves = 30;
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    // The child leaves only by _exit or SIGKILL, so its copy of dir is never destroyed and the
    // directory stays for the parent to reopen.
    if (writer == 0) {
        ::close(pipeEnds[0]);
        auto document = kit::make<RVDocument>();
        if (!document->openAtPath(path, nullptr))
            ::_exit(10);
        for (int i = 1; i <= saves; ++i) {
            RVPortfolio::portfolioWithCurrency(QStringLiteral("EUR"), QStringLiteral("portfolio %1").arg(i),
                                               document->managedObjectContext());
            document->managedObjectContext()->processPendingChanges();
            if (!document->saveDocument(nullptr))
                ::_exit(11);
            // Sent only after saveDocument returned true, so the parent never counts an unfinished
            // save.
            if (::write(pipeEnds[1], &i, sizeof i) != sizeof i)
                ::_exit(12);
            if (!testsupport::runStorePeer(RV_STORE_PEER, path))
                ::_exit(13);
        }
        ::raise(SIGKILL);
        ::_exit(14);
    }
    ::close(pipeEnds[1]);
    int returned = 0, last = 0;
    // Ends at end of file, which needs the parent's own write end closed first; otherwise read
    // would block forever after the writer's death.
    while (::read(pipeEnds[0], &last, sizeof last) == sizeof last)
        returned = last;
    ::close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    // Exit codes tell the failed step: 11, for instance, is a save that returned false.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the writer stopped early: " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    EXPECT_EQ(returned, saves);

    auto reopened = kit::make<RVDocument>();
    RVError error;
    ASSERT_TRUE(reopened->openAtPath(path, &error)) << error.localizedDescription().toStdString();
    QSet<QString> names;
    if (auto portfolios = fetchEntityWithName(reopened->managedObjectContext(), QStringLiteral("Portfolio"),
                                              kit::Predicate(), nullptr))
        for (const auto &object : *portfolios)
            names.insert(object->valueForKey(u"name").toString());
    QStringList lost;
    // Checks reported saves only: with returned at 12, portfolios 1 to 12 must exist.
    for (int i = 1; i <= returned; ++i)
        if (!names.contains(QStringLiteral("portfolio %1").arg(i)))
            lost << QString::number(i);
    EXPECT_TRUE(lost.isEmpty()) << "saves lost: " << lost.join(QLatin1Char(' ')).toStdString();
}

} // namespace
