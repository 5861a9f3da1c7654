#include "a/A.h"
// A library fills its own hooks freely: no fault.
void own() { RVAHooks::setHandler([] {}); }
