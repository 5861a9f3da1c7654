/*
 * Stores indexes as runs of first and count, so the work of an edit follows the number of runs,
 * not of indexes. The constructor, range, add and remove go through addRange or removeRange, which
 * leave the runs in order; contains needs that order for its binary search. Run ends are
 * exclusive.
 */
#include "IndexSet.h"

#include <QStringList>

#include <algorithm>
#include <limits>

namespace kit {

IndexSet::IndexSet(std::initializer_list<std::size_t> indexes)
{
    for (std::size_t i : indexes)
        add(i);
}

IndexSet IndexSet::range(std::size_t first, std::size_t count)
{
    IndexSet set;
    set.addRange(first, count);
    return set;
}

void IndexSet::addRange(std::size_t first, std::size_t count)
{
    if (count == 0)
        return;
    // Clamp so that first + count cannot wrap.
    count = std::min(count, std::numeric_limits<std::size_t>::max() - first);
    std::size_t end = first + count;
    // First range that ends at or after `first` (touching ranges merge).
    auto it = std::lower_bound(ranges_.begin(), ranges_.end(), first,
                               [](const Range &r, std::size_t value) { return r.end() < value; });
    // Absorbs each run that overlaps or touches the new one. With runs 1-2 and 5-6, adding 3 and 4
    // starts with first 3 and end 5, takes in both runs and leaves 1-6.
    auto last = it;
    while (last != ranges_.end() && last->first <= end) {
        first = std::min(first, last->first);
        end = std::max(end, last->end());
        ++last;
    }
    it = ranges_.erase(it, last);
    ranges_.insert(it, Range{first, end - first});
}

void IndexSet::removeRange(std::size_t first, std::size_t count)
{
    if (count == 0)
        return;
    count = std::min(count, std::numeric_limits<std::size_t>::max() - first);
    const std::size_t end = first + count;
    std::vector<Range> kept;
    // At most one run can reach past both ends of the gap and split in two, so one extra slot is
    // enough.
    kept.reserve(ranges_.size() + 1);
    for (const Range &r : ranges_) {
        if (r.end() <= first || r.first >= end) {
            kept.push_back(r);
            continue;
        }
        // Both tests can hold for one run: taking 3 and 4 out of 1-6 keeps 1-2 and 5-6.
        if (r.first < first)
            kept.push_back(Range{r.first, first - r.first});
        if (r.end() > end)
            kept.push_back(Range{end, r.end() - end});
    }
    ranges_ = std::move(kept);
}

std::size_t IndexSet::count() const noexcept
{
    std::size_t n = 0;
    for (const Range &r : ranges_)
        n += r.count;
    return n;
}

bool IndexSet::contains(std::size_t index) const noexcept
{
    // Finds the first run that starts after index; the run before it is the only one that can hold
    // index.
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), index,
                               [](std::size_t value, const Range &r) { return value < r.first; });
    if (it == ranges_.begin())
        return false;
    --it;
    return index < it->end();
}

std::vector<std::size_t> IndexSet::toVector() const
{
    std::vector<std::size_t> out;
    out.reserve(count());
    forEach([&](std::size_t i) { out.push_back(i); });
    return out;
}

QString IndexSet::description() const
{
    QStringList parts;
    for (const Range &r : ranges_) {
        if (r.count == 1)
            parts << QString::number(r.first);
        else
            parts << QStringLiteral("%1-%2").arg(r.first).arg(r.end() - 1);
    }
    return QLatin1Char('(') + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

} // namespace kit
