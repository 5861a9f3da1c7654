/*
 * Declares the class that code in a and c names in a string.
 */
#pragma once
#include "a/A.h"
class RVWidgetThing : public Base
{ };
