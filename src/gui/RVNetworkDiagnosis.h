#pragma once

// The network diagnosis that the "Network Diagnostics" option of a network error runs in the
// application: it looks up the URL's host and connects to it over TCP on a thread of its own, then shows
// what it found in an alert, as a sheet of the active window (an alert of its own when no window is
// active). The window stays live meanwhile. Without a QApplication the report goes to the log.
//
// The application installs it at start-up:
//
//     RVNetworkDiagnosis::setShared(std::make_shared<RVDefaultNetworkDiagnosis>());

#include "foundation/RVError.h"

#include <QString>
#include <QUrl>

class RVDefaultNetworkDiagnosis : public RVNetworkDiagnosis
{
public:
    explicit RVDefaultNetworkDiagnosis(int timeoutMilliseconds = 5000) : timeout_(timeoutMilliseconds) { }
    // Main thread; returns at once.
    void runDiagnosis(const QUrl &url) override;
    // The report that runDiagnosis shows: one line per step, and whether every step succeeded. Waits for
    // the look-up and each connection (at most the timeout per address): never on the main thread.
    QString diagnose(const QUrl &url, bool *reachable = nullptr) const;

    // Shows a report as runDiagnosis does.
    static void showReport(const QString &report);

private:
    int timeout_;
};
