#pragma once

// The system's sleep and wake, as three notifications of the default notification center, posted
// on the thread that started them (the main thread): RVSystemWillSleep before the computer sleeps
// (its observers finish their work before the system goes on), RVSystemWillWakeUp and then
// RVSystemDidWakeUp after it wakes. No object, no user info.

#include "kit/SleepWakeSource.h"

#include <QString>

#include <functional>
#include <memory>

extern const QString RVSystemWillSleep; // "RVSystemWillSleep"
extern const QString RVSystemWillWakeUp; // "RVSystemWillWakeUp"
extern const QString RVSystemDidWakeUp; // "RVSystemDidWakeUp"

// Registers for the system's power messages once per process: 0 when registered now or before.
// Without a power-message source (no logind) it answers 1 and prints nothing; when the source is
// there but refuses, it prints "IORegisterForSystemPower failed" to standard output and answers 1.
int RVSystemStartPostingSleepNotifications();
// Ends the registration (a later start registers again); answers 0.
int RVSystemStopPostingSleepNotifications();
// The power-message callback: posts the notification for the message and, for a coming sleep or a
// sleep query, lets the system go on afterwards.
void RVSleepCallBack(kit::SleepWakeSource::Event message);

// Where the power messages come from; the system's logind source unless replaced (tests).
using RVSleepWakeSourceFactory = std::function<std::unique_ptr<kit::SleepWakeSource>()>;
void RVSetSleepWakeSourceFactory(RVSleepWakeSourceFactory factory);
