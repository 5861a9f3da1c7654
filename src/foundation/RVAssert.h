#pragma once

#include "kit/Assert.h"

// The program's assertion: on in the shipped program, stops with the failing
// method, source file and line.
#define RV_ASSERT(cond) KIT_ASSERT(cond)
#define RV_ASSERT_MSG(cond, msg) KIT_ASSERT_MSG(cond, msg)
