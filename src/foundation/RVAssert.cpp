#include "RVAssert.h"
