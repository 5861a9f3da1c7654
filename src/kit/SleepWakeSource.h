#pragma once

// Where sleep and wake events come from. The system's source listens to logind's PrepareForSleep
// signal on the system bus and holds a "delay" sleep inhibitor, so that the listener's will-sleep
// work runs before the machine sleeps; the inhibitor is released once the listener has returned,
// and taken again after the wake. Without a system bus or logind there is no source (nothing is
// printed). Tests drive their own SleepWakeSource.
//
// Events are delivered on the thread that started the source.

#include <functional>
#include <memory>

namespace kit {

class SleepWakeSource
{
public:
    enum class Event {
        WillSleep, // the system is about to sleep; returning from the listener lets it go on
        CanSleep, // the system asks whether it may sleep; the answer is always yes
        WillWakeUp, // the system is waking up
        DidWakeUp, // the system has woken up
    };
    using Listener = std::function<void(Event)>;

    virtual ~SleepWakeSource() = default;

    // Starts delivering events to the listener; false when the source is not available.
    virtual bool start(Listener listener) = 0;
    // Stops delivering; a later start may begin again.
    virtual void stop() = 0;
    // Permission to go on with a pending power change (the listener of WillSleep and CanSleep has
    // returned). The system's source releases its sleep inhibitor here.
    virtual void allowPowerChange() = 0;

    // The source over logind, or null when logind is not there.
    static std::unique_ptr<SleepWakeSource> makeSystemSource();
};

} // namespace kit
