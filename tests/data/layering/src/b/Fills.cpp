#include "a/A.h"
// Declared in the table: no fault.
void fillDeclared() { RVAServices::setShared(nullptr); RVAHooks::setFactory([] { return 1; }); }
// Not declared: a function, an interface.
void fillUndeclared() { RVAHooks::setHandler([] {}); }
void installUndeclared() { RVAHooks::installServices(nullptr); }
// A value, not a hook: no fault.
void setValue() { RVAHooks::setLimit(3); }
