/*
 * Turns the messages of one power source into notifications on the default center. Starting
 * creates the source, hooks up the callback and keeps the source in the registration state;
 * stopping halts and destroys it. The callback reads the same state to find the source it must
 * answer when the system waits for permission to sleep.
 */
#include "RVSleepNotifications.h"

#include "kit/NotificationCenter.h"

#include <cstdio>

const QString RVSystemWillSleep = QStringLiteral("RVSystemWillSleep");
const QString RVSystemWillWakeUp = QStringLiteral("RVSystemWillWakeUp");
const QString RVSystemDidWakeUp = QStringLiteral("RVSystemDidWakeUp");

namespace {

// Process-wide registration state; used from the main thread.
struct SleepRegistration
{
    RVSleepWakeSourceFactory factory;
    std::unique_ptr<kit::SleepWakeSource> source; // null while not registered
};

SleepRegistration &registration()
{
    static SleepRegistration state;
    return state;
}

} // namespace

// Takes effect at the next start that creates a source; one already running is left as it is. An
// empty factory selects the system source.
void RVSetSleepWakeSourceFactory(RVSleepWakeSourceFactory factory) { registration().factory = std::move(factory); }

int RVSystemStartPostingSleepNotifications()
{
    SleepRegistration &state = registration();
    if (state.source)
        return 0;
    std::unique_ptr<kit::SleepWakeSource> source =
        state.factory ? state.factory() : kit::SleepWakeSource::makeSystemSource();
    if (!source)
        return 1; // no power messages on this system: the application runs without sleep handling
    // The source is stored only after it has started. On a refusal the local pointer destroys it
    // and the state stays null, so a later start tries again.
    if (!source->start([](kit::SleepWakeSource::Event message) { RVSleepCallBack(message); })) {
        std::fputs("IORegisterForSystemPower failed\n", stdout);
        std::fflush(stdout);
        return 1;
    }
    state.source = std::move(source);
    return 0;
}

int RVSystemStopPostingSleepNotifications()
{
    SleepRegistration &state = registration();
    if (state.source) {
        state.source->stop();
        state.source.reset();
    }
    return 0;
}

void RVSleepCallBack(kit::SleepWakeSource::Event message)
{
    kit::NotificationCenter &center = kit::NotificationCenter::defaultCenter();
    // Null when nothing is registered, as when the callback is called directly; the notifications
    // are then still posted, but there is no one to answer.
    kit::SleepWakeSource *source = registration().source.get();
    switch (message) {
    case kit::SleepWakeSource::Event::WillSleep: {
        // The system goes on once the observers are done, also when one of them throws.
        struct AllowAfterwards
        {
            kit::SleepWakeSource *source;
            // Runs when the case block is left, after the post has returned or while an exception
            // unwinds.
            ~AllowAfterwards()
            {
                if (source)
                    source->allowPowerChange();
            }
        } allow{source};
        center.post(RVSystemWillSleep);
        break;
    }
    case kit::SleepWakeSource::Event::CanSleep:
        if (source)
            source->allowPowerChange(); // idle sleep is never vetoed
        break;
    case kit::SleepWakeSource::Event::WillWakeUp:
        center.post(RVSystemWillWakeUp);
        break;
    case kit::SleepWakeSource::Event::DidWakeUp:
        center.post(RVSystemDidWakeUp);
        break;
    }
}
