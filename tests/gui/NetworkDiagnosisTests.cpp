/*
 * Checks that a network diagnosis tells a reachable server from an unreachable one and that its
 * report appears as a sheet. The first test calls diagnose directly and reads the verdict from
 * both the text and the out parameter, against a local listener that is opened and then closed.
 * The second starts from an error that carries a recovery attempter and waits for a message box on
 * the active window. It replaces the shared diagnosis for the whole process and clears it at the
 * end.
 */
#include "gui/RVNetworkDiagnosis.h"

#include "EventLoopHelpers.h"

#include <QApplication>
#include <QMessageBox>
#include <QTcpServer>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Answers the first visible message box, or null. A box with a parent is found as well, because a
// dialog is a top-level window even then.
QMessageBox *shownReport()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            return box;
    return nullptr;
}

} // namespace

TEST(NetworkDiagnosis, ConnectsToTheHost)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    RVDefaultNetworkDiagnosis diagnosis(2000);
    bool reachable = false;
    const QString report =
        diagnosis.diagnose(QUrl(QStringLiteral("http://127.0.0.1:%1/path").arg(server.serverPort())), &reachable);
    EXPECT_TRUE(reachable) << report.toStdString();
    EXPECT_TRUE(report.startsWith(QLatin1String("The server 127.0.0.1 can be reached."))) << report.toStdString();

    // The port is read before closing, since a server that no longer listens answers 0.
    const quint16 port = server.serverPort();
    server.close();
    const QString closed = diagnosis.diagnose(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)), &reachable);
    EXPECT_FALSE(reachable);
    EXPECT_TRUE(closed.startsWith(QLatin1String("The server 127.0.0.1 cannot be reached."))) << closed.toStdString();
    EXPECT_TRUE(closed.contains(QStringLiteral("port %1 failed").arg(port)));

    const QString noHost = diagnosis.diagnose(QUrl(QStringLiteral("file:///tmp/x")), &reachable);
    EXPECT_FALSE(reachable);
    EXPECT_TRUE(noHost.contains(QLatin1String("names no server")));
    // "invalid." never resolves.
    const QString unknown = diagnosis.diagnose(QUrl(QStringLiteral("http://host.invalid/")), &reachable);
    EXPECT_FALSE(reachable);
    EXPECT_TRUE(unknown.startsWith(QLatin1String("The server host.invalid cannot be reached.")));
}

TEST(NetworkDiagnosis, ReportShowsAsASheetOfTheActiveWindowOnceDone)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QWidget window;
    window.show();
    // Activation may arrive later through the event loop. The sheet attaches to the active window,
    // so the test waits for it first.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(rvtest::waitUntil([&] { return QApplication::activeWindow() == &window; }));

    // The error's recovery option, as the alert of the error runs it.
    RVNetworkDiagnosis::setShared(std::make_shared<RVDefaultNetworkDiagnosis>(2000));
    RVError error;
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/q").arg(server.serverPort()));
    RVNetworkErrorWithRecoveryAttempter(&error, url);
    auto *attempter = dynamic_cast<RVNetworkRecoveryAttempter *>(error.recoveryAttempter());
    ASSERT_NE(attempter, nullptr);
    attempter->attemptRecoveryFromError(error, 0);

    ASSERT_TRUE(rvtest::waitUntil([] { return shownReport() != nullptr; }));
    QMessageBox *box = shownReport();
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Network Diagnostics"));
    EXPECT_TRUE(box->text().startsWith(QLatin1String("The server 127.0.0.1 can be reached.")))
        << box->text().toStdString();
    EXPECT_EQ(box->parentWidget(), &window);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    box->accept();
    EXPECT_TRUE(rvtest::waitUntil([] { return shownReport() == nullptr; }));
    RVNetworkDiagnosis::setShared(nullptr);
}
