#pragma once

// Running the calling thread's event loop from a test.

#include <functional>

namespace rvtest {

// Runs the event loop until the condition holds or the time is up; answers the condition.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 5000);
// Runs the event loop until it has nothing left to do: posted events and queued signals, next-pass
// and idle work, timers that are due, and deferred deletes. No clock: what a timer will do later is
// a condition to wait for with waitUntil.
void runUntilIdle();
// Runs the event loop for about this long (the loop blocks when it has nothing to do, so idle work
// runs). Only for a wait with no condition to name.
void runEventLoop(int ms);

} // namespace rvtest
