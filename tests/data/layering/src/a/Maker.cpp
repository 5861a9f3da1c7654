/*
 * Makes a class that b declares, naming it only in a string.
 */
#include "a/A.h"
auto *made = make(u"RVWidgetThing");
