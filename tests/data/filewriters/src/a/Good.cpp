// A writer the check must leave alone.
#include "kit/FileWriting.h"
