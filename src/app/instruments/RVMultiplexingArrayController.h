#pragma once

// RVMultiplexingArrayController — the one list the instruments content view shows in its table and
// grid: the source-list item's arranged objects with the search filter, the sort order and the
// selection of the view. Switching between table and grid keeps all three, as both views show this
// controller. The selection stays on the same objects across a change of content.
//
// Sorting (compareUsingSortDescriptors): the descriptors in order until one tells two objects apart;
// a key path that gives no value, or that does not apply to an object's kind (a bond's sector), counts
// as no value, and objects without a value sort first in ascending order, last in descending order.
// Each object's key is taken once per sort.
//
// The stored form of the sort order is the plain property list of kit::SortDescriptor (key path,
// direction, one of the closed list of comparisons): sortDescriptorsFromPropertyList skips and logs
// anything else, so a stored setting never chooses what is called.
//
// Main thread only.

#include "kit/SortDescriptor.h"
#include "kit/ArrayController.h"

#include <vector>

class RVMultiplexingArrayController : public kit::ArrayController
{
    KIT_OBJECT(RVMultiplexingArrayController)

public:
    RVMultiplexingArrayController();
    ~RVMultiplexingArrayController() override;

    // -1, 0 or 1 for two objects under the descriptors (equal without descriptors).
    static int compareUsingSortDescriptors(const kit::Value &a, const kit::Value &b,
                                           const std::vector<kit::SortDescriptor> &descriptors);
    // The value a sort sees: null for the markers (no such key, no selection).
    static kit::Value sortValue(const kit::Value &object, const QString &keyPath);

    static kit::Value sortDescriptorsPropertyList(const std::vector<kit::SortDescriptor> &descriptors);
    // The descriptors of a stored list; entries that are not a valid descriptor are skipped (and
    // logged once per entry). Not an array: nothing.
    static std::vector<kit::SortDescriptor> sortDescriptorsFromPropertyList(const kit::Value &value);

protected:
    void sortArrangedObjects(kit::Array &objects) const override;
    int compareArrangedObjects(const kit::Value &a, const kit::Value &b) const override
    {
        return compareUsingSortDescriptors(a, b, sortDescriptors());
    }
};
