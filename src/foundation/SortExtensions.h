#pragma once

// Sorting by one key.

#include "kit/SortDescriptor.h"
#include "kit/Value.h"

#include <QString>

namespace SortExtensions {

// A sort descriptor for the key with plain comparison.
kit::SortDescriptor sortDescriptorWithKey(const QString &key, bool ascending);
// A sorted copy by that one key (stable).
kit::Array sortedArrayUsingKey(const kit::Array &array, const QString &key, bool ascending);
// Sorts the array in place by that one key (stable).
void sortUsingKey(kit::Array &array, const QString &key, bool ascending);

} // namespace SortExtensions
