#pragma once

// The system's sleep and wake source over logind (see SleepWakeSource.h).

#include "SleepWakeSource.h"

#include <QDBusUnixFileDescriptor>
#include <QObject>

namespace kit {

class LogindSleepWakeSource final : public QObject, public SleepWakeSource
{
    Q_OBJECT
public:
    LogindSleepWakeSource();
    ~LogindSleepWakeSource() override;

    // Whether logind answers on the system bus.
    static bool isAvailable();

    bool start(Listener listener) override;
    void stop() override;
    void allowPowerChange() override;

private Q_SLOTS:
    void prepareForSleep(bool start);

private:
    void takeInhibitor();

    Listener listener_;
    QDBusUnixFileDescriptor inhibitor_;
    bool started_ = false;
};

} // namespace kit
