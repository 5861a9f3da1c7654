#pragma once

#include "kit/Assert.h"

// The old name of KIT_ASSERT, the program's one assertion (kit/Assert.h): on in the shipped program,
// it stops with the failing function, source file and line. Its last users are the CSV and OFX import
// panels; write KIT_ASSERT, and delete this header with them.
#define RV_ASSERT(cond) KIT_ASSERT(cond)
#define RV_ASSERT_MSG(cond, msg) KIT_ASSERT_MSG(cond, msg)
