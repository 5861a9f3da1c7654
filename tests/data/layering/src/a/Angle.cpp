#include <b/B.h>
#include <QString>
