/*
 * Passes logind's PrepareForSleep signal on to one listener as sleep and wake events, and holds a
 * delay inhibitor while the machine is awake. start subscribes and takes the inhibitor, WillSleep
 * is reported while it is still held, and allowPowerChange lets it go. The signal's second form,
 * with false, reports the wake and takes a new inhibitor for the next sleep. started_ marks the
 * subscription and keeps start and stop from doing their work twice.
 */
#include "SleepWakeSource.h"

#include "LogindSleepWakeSource.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

namespace kit {

namespace {

const QString Service = QStringLiteral("org.freedesktop.login1");
const QString Path = QStringLiteral("/org/freedesktop/login1");
const QString Manager = QStringLiteral("org.freedesktop.login1.Manager");

} // namespace

std::unique_ptr<SleepWakeSource> SleepWakeSource::makeSystemSource()
{
    if (!LogindSleepWakeSource::isAvailable())
        return nullptr;
    return std::make_unique<LogindSleepWakeSource>();
}

LogindSleepWakeSource::LogindSleepWakeSource() = default;

LogindSleepWakeSource::~LogindSleepWakeSource() { stop(); }

bool LogindSleepWakeSource::isAvailable()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    const QDBusReply<bool> registered = bus.interface()->isServiceRegistered(Service);
    return registered.isValid() && registered.value();
}

bool LogindSleepWakeSource::start(Listener listener)
{
    if (started_)
        return true;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return false;
    if (!bus.connect(Service, Path, Manager, QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool))))
        return false;
    listener_ = std::move(listener);
    started_ = true;
    // The outcome is not part of start's answer: when logind grants no inhibitor, events are still
    // delivered, but nothing delays the sleep.
    takeInhibitor();
    return true;
}

void LogindSleepWakeSource::stop()
{
    if (!started_)
        return;
    QDBusConnection::systemBus().disconnect(Service, Path, Manager, QStringLiteral("PrepareForSleep"), this,
                                            SLOT(prepareForSleep(bool)));
    started_ = false;
    listener_ = nullptr;
    inhibitor_ = QDBusUnixFileDescriptor();
}

void LogindSleepWakeSource::allowPowerChange()
{
    // Closing our copy of the inhibitor's descriptor lets logind go on.
    inhibitor_ = QDBusUnixFileDescriptor();
}

void LogindSleepWakeSource::takeInhibitor()
{
    if (inhibitor_.isValid())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Manager, QStringLiteral("Inhibit"));
    QString who = QCoreApplication::applicationName();
    if (who.isEmpty())
        who = QStringLiteral("application");
    call << QStringLiteral("sleep") << who << QStringLiteral("Finishing network work before the system sleeps")
         << QStringLiteral("delay");
    const QDBusReply<QDBusUnixFileDescriptor> reply = QDBusConnection::systemBus().call(call);
    if (reply.isValid())
        inhibitor_ = reply.value();
}

void LogindSleepWakeSource::prepareForSleep(bool start)
{
    if (!started_ || !listener_)
        return;
    // The copy keeps the function alive while it runs, since a listener that calls stop() empties
    // listener_.
    const Listener listener = listener_;
    if (start) {
        listener(Event::WillSleep);
        return; // the listener allows the change (allowPowerChange) once its work is done
    }
    listener(Event::WillWakeUp);
    listener(Event::DidWakeUp);
    // The listener may have stopped the source during the two wake events; an inhibitor taken then
    // would have no subscription left to lead to its release.
    if (started_)
        takeInhibitor();
}

} // namespace kit
