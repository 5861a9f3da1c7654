#include "RVBlockUtils.h"

#include "kit/Assert.h"
#include "RVBlockOperation.h"

#include "kit/NotificationCenter.h"
#include "kit/NotificationQueue.h"
#include "kit/OperationQueue.h"

#include <QCoreApplication>
#include <QThread>

const QString RVIdleNotificationName = QStringLiteral("RVIdleNotification");

void RVRunOnThread(QThread *thread, bool wait, RVBlock block)
{
    KIT_ASSERT(thread != nullptr);
    kit::RunLoop::runOnThread(thread, wait, std::move(block));
}

void RVRunOnMainThread(bool wait, RVBlock block) { kit::RunLoop::runOnMainThread(wait, std::move(block)); }

void RVRunInBackground(RVBlock block)
{
    KIT_ASSERT(block != nullptr);
    QThread *thread = QThread::create([block = std::move(block)] { kit::RunLoop::invokeGuarded(block); });
    // The thread object is deleted by the main thread once the thread has ended.
    if (QCoreApplication *app = QCoreApplication::instance())
        thread->moveToThread(app->thread());
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void RVRunOnRunLoop(int order, RVBlock block)
{
    kit::RunLoop::current().performNextPass(std::move(block), order, kit::RunLoopMode::Default);
}

void RVRunOnRunLoop(RVBlock block) { RVRunOnRunLoop(0, std::move(block)); }

void RVRunAfterDelay(double delay, RVBlock block)
{
    kit::RunLoop::current().performAfterDelay(delay, std::move(block), kit::RunLoopMode::Default);
}

void RVRunWhenIdle(RVBlock block)
{
    KIT_ASSERT(block != nullptr);
    // The copy of the closure observes an idle notification of its own (the copy is its sender),
    // queued to be posted when the run loop is idle; the queue's default coalescing by name and
    // sender keeps the notifications of different closures apart.
    auto copy = kit::make<RVBlockObject>(std::move(block));
    kit::NotificationCenter &center = kit::NotificationCenter::defaultCenter();
    const RVBlockObject *key = copy.get();
    center.addObserver(key, RVIdleNotificationName, key, [&center](const kit::Notification &notification) {
        // The notification holds the copy while it is delivered.
        auto *self = notification.objectAs<RVBlockObject>();
        if (!self)
            return;
        struct RemoveAfterwards
        {
            kit::NotificationCenter &center;
            const RVBlockObject *self;
            ~RemoveAfterwards() { center.removeObserver(self, RVIdleNotificationName, self); }
        } remove{center, self};
        self->callBlock();
    });
    kit::NotificationQueue::defaultQueue().enqueue(kit::Notification(RVIdleNotificationName, copy),
                                                   kit::NotificationQueue::PostingStyle::WhenIdle);
}

void RVRunOnQueue(kit::OperationQueue &queue, RVBlock block)
{
    queue.addOperation(std::make_shared<RVBlockOperation>(std::move(block)));
}
