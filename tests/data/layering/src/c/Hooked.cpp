#include "c/C.h"
// A class of b made by name, declared as a hook: no fault.
auto *made = make(u"RVWidgetThing");
