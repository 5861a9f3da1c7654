/*
 * Tests whether the host of a URL can be reached and words the result for the user. runDiagnosis
 * starts on the main thread and hands the blocking work, diagnose, to a background thread. The
 * finished text then goes back to the main thread for showReport, since widgets may be used only
 * there.
 */
#include "RVNetworkDiagnosis.h"

#include "foundation/RVBlockUtils.h"
#include "foundation/RVLog.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/Format.h"

#include <QApplication>
#include <QHostAddress>
#include <QHostInfo>
#include <QMessageBox>
#include <QTcpSocket>

QString RVDefaultNetworkDiagnosis::diagnose(const QUrl &url, bool *reachable) const
{
    // Set to false first, so each early return already reports failure; only a completed
    // connection changes it.
    if (reachable)
        *reachable = false;
    const QString host = url.host();
    if (host.isEmpty())
        return kit::format(kit::localized("The address %@ names no server."), url.toDisplayString());
    QStringList lines;
    QList<QHostAddress> addresses;
    QHostAddress literal;
    // A host that is already a numeric address skips the look-up, and the report then has no
    // look-up line.
    if (literal.setAddress(host)) {
        addresses << literal;
    } else {
        const QHostInfo info = QHostInfo::fromName(host);
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
            lines << kit::format(kit::localized("The server %@ cannot be reached."), host);
            lines << kit::format(kit::localized("Looking up %@ failed: %@"), host, info.errorString());
            return lines.join(QLatin1Char('\n'));
        }
        addresses = info.addresses();
        lines << kit::format(kit::localized("Looking up %@: %@"), host, addresses.front().toString());
    }
    // A port written in the URL wins. Otherwise the scheme decides: 443 for https, 21 for ftp and
    // 80 for anything else.
    const int port = url.port(url.scheme() == QLatin1String("https")     ? 443
                                  : url.scheme() == QLatin1String("ftp") ? 21
                                                                         : 80);
    QString lastError;
    // Addresses are tried in turn and the first that connects ends the loop. With the default
    // timeout three silent addresses take up to 15 seconds, besides the look-up.
    for (const QHostAddress &address : addresses) {
        QTcpSocket socket;
        socket.connectToHost(address, static_cast<quint16>(port));
        if (socket.waitForConnected(timeout_)) {
            lines << kit::format(kit::localized("Connecting to %@ port %d: connected"), address.toString(), port);
            // The verdict is known only now but belongs on the first line, above the steps.
            lines.prepend(kit::format(kit::localized("The server %@ can be reached."), host));
            socket.abort();
            if (reachable)
                *reachable = true;
            return lines.join(QLatin1Char('\n'));
        }
        lastError = socket.errorString();
        lines << kit::format(kit::localized("Connecting to %@ port %d failed: %@"), address.toString(), port,
                             lastError);
    }
    lines.prepend(kit::format(kit::localized("The server %@ cannot be reached."), host));
    return lines.join(QLatin1Char('\n'));
}

void RVDefaultNetworkDiagnosis::runDiagnosis(const QUrl &url)
{
    KIT_ASSERT_MAIN_THREAD();
    // A copy does the work: the installed diagnosis may be replaced while the thread runs.
    RVRunInBackground([diagnosis = RVDefaultNetworkDiagnosis(timeout_), url] {
        const QString report = diagnosis.diagnose(url);
        RVRunOnMainThread(false, [report] { showReport(report); });
    });
}

void RVDefaultNetworkDiagnosis::showReport(const QString &report)
{
    KIT_ASSERT_MAIN_THREAD();
    // With a plain QCoreApplication no widget can be created, so the report is logged.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        RVLog("%@", report);
        return;
    }
    QWidget *window = QApplication::activeWindow();
    auto *box = new QMessageBox(QMessageBox::Information, kit::localized("Network Diagnostics"), report,
                                QMessageBox::Ok, window);
    // open() returns at once and nobody keeps the pointer, so the box deletes itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    box->open();
}
