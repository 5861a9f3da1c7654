#include "c/C.h"
#include "b/B.h"
