/*
 * Orders the objects of an array controller by a list of sort descriptors, and converts that list
 * to and from its stored form. The pairwise comparison reads keys as it goes, while the bulk sort
 * reads them up front and then sorts indices. Both go through the same value comparison, which
 * keeps them in agreement, so a change to how nulls or direction count belongs there.
 */
#include "RVMultiplexingArrayController.h"

#include "foundation/RVLog.h"

#include "kit/Assert.h"
#include "kit/Class.h"
#include "kit/KeyValueCoding.h"

#include <algorithm>
#include <numeric>

KIT_CLASS(RVMultiplexingArrayController, kit::ArrayController) { }

RVMultiplexingArrayController::RVMultiplexingArrayController() = default;
RVMultiplexingArrayController::~RVMultiplexingArrayController() = default;

kit::Value RVMultiplexingArrayController::sortValue(const kit::Value &object, const QString &keyPath)
{
    kit::Value value = kit::valueForKeyPath(object, keyPath);
    // A marker is not null, so left as it is it would reach the descriptor's comparator as if it
    // were data.
    if (kit::isMarker(value))
        return kit::Value();
    return value;
}

namespace {

// Direction is applied once, at the end: the comparator runs on an ascending copy of the
// descriptor, and the null cases are set as if ascending. Null against 5 gives -1, so null comes
// first; descending turns this into 1.
int compareSortValues(const kit::Value &va, const kit::Value &vb, const kit::SortDescriptor &descriptor)
{
    int result;
    if (!va.isNull() && !vb.isNull())
        result = kit::SortDescriptor(descriptor.key(), true, descriptor.comparator()).compareValues(va, vb);
    else if (!va.isNull())
        result = 1;
    else
        result = vb.isNull() ? 0 : -1;
    return descriptor.ascending() ? result : -result;
}

} // namespace

int RVMultiplexingArrayController::compareUsingSortDescriptors(const kit::Value &a, const kit::Value &b,
                                                               const std::vector<kit::SortDescriptor> &descriptors)
{
    for (const kit::SortDescriptor &descriptor : descriptors) {
        if (descriptor.key().isEmpty())
            continue;
        const int result =
            compareSortValues(sortValue(a, descriptor.key()), sortValue(b, descriptor.key()), descriptor);
        if (result != 0)
            return result;
    }
    return 0;
}

void RVMultiplexingArrayController::sortArrangedObjects(kit::Array &objects) const
{
    const std::vector<kit::SortDescriptor> &descriptors = sortDescriptors();
    if (descriptors.empty() || objects.size() < 2)
        return;
    // Every key of every object once, then an index sort over those values.
    const std::size_t count = objects.size();
    // Indexed by descriptor, then by object; the row of an empty key stays null and is skipped
    // when comparing.
    std::vector<std::vector<kit::Value>> keys(descriptors.size(), std::vector<kit::Value>(count));
    for (std::size_t d = 0; d < descriptors.size(); ++d)
        if (!descriptors[d].key().isEmpty())
            for (std::size_t i = 0; i < count; ++i)
                keys[d][i] = sortValue(objects[i], descriptors[d].key());
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t(0));
    // Ties return false, as a strict ordering requires, and the stable sort leaves equal objects
    // in their incoming order. With the ascending keys 5, null, 3 the indices end up as 1, 2, 0.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        for (std::size_t d = 0; d < descriptors.size(); ++d) {
            if (descriptors[d].key().isEmpty())
                continue;
            const int result = compareSortValues(keys[d][x], keys[d][y], descriptors[d]);
            if (result != 0)
                return result < 0;
        }
        return false;
    });
    kit::Array sorted;
    sorted.reserve(count);
    for (std::size_t i : order)
        sorted.push_back(std::move(objects[i]));
    objects = std::move(sorted);
}

kit::Value RVMultiplexingArrayController::sortDescriptorsPropertyList(
    const std::vector<kit::SortDescriptor> &descriptors)
{
    return kit::SortDescriptor::arrayToValue(descriptors);
}

std::vector<kit::SortDescriptor> RVMultiplexingArrayController::sortDescriptorsFromPropertyList(const kit::Value &value)
{
    std::vector<kit::SortDescriptor> descriptors;
    if (!value.isArray()) {
        if (!value.isNull())
            RVLog("%@: Unable to set sort descriptor: %@", QStringLiteral("setConfiguration"),
                  QStringLiteral("not an array"));
        return descriptors;
    }
    for (const kit::Value &entry : value.toArray()) {
        QString error;
        // A key of 1024 characters is still taken, one of 1025 is skipped. A bad entry does not
        // stop the ones after it.
        if (std::optional<kit::SortDescriptor> descriptor = kit::SortDescriptor::fromValue(entry, &error);
            descriptor && !descriptor->key().isEmpty() && descriptor->key().size() <= 1024)
            descriptors.push_back(*descriptor);
        else
            RVLog("%@: Unable to set sort descriptor: %@", QStringLiteral("setConfiguration"),
                  error.isEmpty() ? QStringLiteral("empty key") : error);
    }
    return descriptors;
}
