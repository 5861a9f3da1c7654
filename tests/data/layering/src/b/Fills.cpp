#include "a/A.h"
// Declared in the table (an interface by its name, a function by its setter): no fault.
void fillDeclared() { RVAServices::setShared(nullptr); RVAHooks::setFactory([] { return 1; }); RVAHooks::installServices(nullptr); }
// Not declared: a function, an interface.
void fillUndeclared() { RVAHooks::setHandler([] {}); }
void installUndeclared() { RVAHooks::installOther(nullptr); }
void fillWrapped() { RVAHooks::setWrappedHandler([](int, int, int) {}); }
// A value, not a hook: no fault.
void setValue() { RVAHooks::setLimit(3); }
