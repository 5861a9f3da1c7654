#include "EventLoopHelpers.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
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

// Counts the events the application delivers to the thread's objects, except to one (the round's
// own end).
class EventCounter : public QObject
{
public:
    explicit EventCounter(const QObject *ignored) : ignored_(ignored)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~EventCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
    int count() const { return count_; }

protected:
    bool eventFilter(QObject *watched, QEvent *) override
    {
        if (watched != ignored_)
            ++count_;
        return false;
    }

private:
    const QObject *ignored_;
    int count_ = 0;
};

// One round: the loop runs until a call queued now comes round (so the posted events before it, the
// idle work the loop starts as it is about to wait, and the due timers run), then the deferred
// deletes. Answers how many events were delivered.
int round()
{
    QEventLoop loop;
    EventCounter counter(&loop);
    bool ended = false;
    QMetaObject::invokeMethod(
        &loop,
        [&] {
            ended = true;
            loop.quit();
        },
        Qt::QueuedConnection);
    loop.exec();
    // After an application in this process has quit, exec returns at once: process by hand.
    while (!ended)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return counter.count();
}

} // namespace

void runUntilIdle()
{
    // Rounds until one delivers nothing; a timer that keeps firing (an animation) ends it at the cap.
    for (int i = 0; i < 200 && round() > 0; ++i) { }
}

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

void runEventLoop(int ms) { spin(ms); }

} // namespace rvtest
