#include "c/C.h"
// A class of b made by name, declared as a hook: no fault.
auto *made = make(u"RVWidgetThing");
// A hook the table gives b, filled by c.
void fillOthers() { RVAServices::setShared(nullptr); }
