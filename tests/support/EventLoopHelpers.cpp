#include "EventLoopHelpers.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

namespace rvtest {

namespace {

// Runs the event loop for `ms`. Once an application in this process has quit, Qt refuses to start
// a nested event loop until the application's own loop runs again (exec returns at once); events
// are then processed by hand for the time asked, so tests after the first quit still see them.
void spin(int ms)
{
    QElapsedTimer elapsed;
    elapsed.start();
    {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }
    QDeadlineTimer rest(std::max<qint64>(0, ms - elapsed.elapsed()));
    while (!rest.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, int(std::max<qint64>(1, rest.remainingTime())));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!rest.hasExpired())
            QThread::msleep(1);
    }
}

} // namespace

bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return condition();
        spin(5);
    }
    return true;
}

void runEventLoop(int ms)
{
    spin(ms);
}

} // namespace rvtest
