#pragma once

// Running the calling thread's event loop from a test.

#include <functional>

namespace rvtest {

// Runs the event loop until the condition holds or the time is up; answers the condition.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 5000);
// Runs the event loop for about this long (the loop blocks when it has nothing to do, so idle work runs).
void runEventLoop(int ms);

} // namespace rvtest
