#pragma once

// Deferred work of the interface views on the main thread's run loop: closures that run once at
// the next pass of the loop, lower orders first and in request order within one order; work asked
// for while a pass runs goes to the following pass.

#include <functional>

namespace rvgui {

void performNextPass(const void *target, int order, std::function<void()> work);
// Withdraws every pending closure asked for with the target (also those of the running pass).
void cancelPerforms(const void *target);

} // namespace rvgui
