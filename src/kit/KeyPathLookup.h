#pragma once

// The one place where predicates and sort descriptors take a value by key path from the object they
// evaluate.

#include "Value.h"

#include <QString>

namespace kit::detail {

// The value of a key path ("a.b.c", components may be collection operators such as "@count") of a
// registered object, a dictionary or a collection, through key-value coding. A key that does not
// apply to the object answers null.
Value valueForKeyPathOf(const Value &object, const QString &keyPath);

} // namespace kit::detail
