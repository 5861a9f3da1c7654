/*
 * Sorts arrays by a single key: both sorting functions pass a one-element descriptor list to
 * kit::SortDescriptor, one returning a new array, the other changing its argument.
 */
#include "SortExtensions.h"

namespace SortExtensions {

kit::SortDescriptor sortDescriptorWithKey(const QString &key, bool ascending)
{
    return kit::SortDescriptor(key, ascending);
}

kit::Array sortedArrayUsingKey(const kit::Array &array, const QString &key, bool ascending)
{
    return kit::SortDescriptor::sortedArray(array, {sortDescriptorWithKey(key, ascending)});
}

void sortUsingKey(kit::Array &array, const QString &key, bool ascending)
{
    kit::SortDescriptor::sortArray(array, {sortDescriptorWithKey(key, ascending)});
}

} // namespace SortExtensions
