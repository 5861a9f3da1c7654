/*
 * Orders values and objects by key, direction and comparator, and turns descriptors into plain
 * dictionaries and back. Single comparisons go from compareObjects through compareValues to
 * compareAscending. Sorting an array takes another path: sortArray sets up one reader per key and
 * a list of indexes, and sortByKeys reads one key's values into a KeyColumn, sorts by it and
 * descends into the tied runs with the next key. Both paths have to give the same order, so a
 * change to how values compare belongs in compareAscending and in KeyColumn alike.
 */
#include "SortDescriptor.h"

#include "KeyPathLookup.h"
#include "Predicate.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_map>

namespace kit {

namespace {

// Comparison functions promise no more than the sign of their result. Reducing it to -1, 0 or 1
// lets compareValues negate it for a descending order without overflow.
int sign(int c) noexcept { return c < 0 ? -1 : c > 0 ? 1 : 0; }

// The order of kinds when values of different kinds meet.
int kindRank(const Value &v) noexcept
{
    switch (v.kind()) {
    case Value::Kind::Null:
        return 0;
    // The numeric kinds share one rank, so an Integer 3 and a Double 2.5 are compared by value;
    // with ranks of their own, the kind would decide and the amounts would be ignored.
    case Value::Kind::Bool:
    case Value::Kind::Integer:
    case Value::Kind::Double:
    case Value::Kind::Decimal:
        return 1;
    case Value::Kind::String:
        return 2;
    case Value::Kind::Date:
        return 3;
    case Value::Kind::Data:
        return 4;
    case Value::Kind::Array:
        return 5;
    case Value::Kind::Dictionary:
        return 6;
    case Value::Kind::Set:
        return 7;
    case Value::Kind::Object:
        return 8;
    }
    return 9;
}

bool isNaNNumber(const Value &v) noexcept
{
    return (v.isDouble() && std::isnan(v.toDouble())) || (v.isDecimal() && v.toDecimal().isNaN());
}

// The current locale's collator, made once per thread and locale.
const QCollator &localCollator(bool caseInsensitive)
{
    struct Cache
    {
        QString localeName;
        std::optional<QCollator> sensitive;
        std::optional<QCollator> insensitive;
    };
    // One cache per thread needs no lock. The returned reference points into it, so it holds until
    // a call on the same thread finds another locale name and rebuilds both collators in place.
    thread_local Cache cache;
    const QLocale locale;
    // Both collators are built together, so testing one of them is enough to know whether the
    // cache is filled.
    if (!cache.sensitive || cache.localeName != locale.name()) {
        cache.localeName = locale.name();
        cache.sensitive.emplace(locale);
        cache.insensitive.emplace(locale);
        cache.insensitive->setCaseSensitivity(Qt::CaseInsensitive);
    }
    return caseInsensitive ? *cache.insensitive : *cache.sensitive;
}

int compareStrings(const QString &a, const QString &b, SortDescriptor::Comparator comparator)
{
    switch (comparator) {
    case SortDescriptor::Comparator::Compare:
        return sign(QString::compare(a, b, Qt::CaseSensitive));
    case SortDescriptor::Comparator::CaseInsensitiveCompare: {
        const int c = QString::compare(a, b, Qt::CaseInsensitive);
        return sign(c);
    }
    case SortDescriptor::Comparator::LocalizedCompare:
        return sign(localCollator(false).compare(a, b));
    case SortDescriptor::Comparator::LocalizedCaseInsensitiveCompare:
        return sign(localCollator(true).compare(a, b));
    }
    return 0;
}

// Stable merge sort of indexes; safe with any comparison result.
template <typename Less>
void mergeSort(std::vector<std::size_t> &items, Less less)
{
    // Works bottom-up: runs of width 1, 2, 4 and so on are merged in pairs into the buffer, which
    // then becomes the input of the next pass. With 5 items the last pass has width 4 and merges
    // items 0 to 3 with item 4.
    const std::size_t n = items.size();
    std::vector<std::size_t> buffer(n);
    for (std::size_t width = 1; width < n; width *= 2) {
        for (std::size_t lo = 0; lo < n; lo += 2 * width) {
            // Clipping to n handles a short or absent right run: when mid equals hi, the left run
            // is copied over unchanged.
            const std::size_t mid = std::min(lo + width, n);
            const std::size_t hi = std::min(lo + 2 * width, n);
            std::size_t i = lo, j = mid, k = lo;
            // The right item goes first only when it is strictly less, so equal items keep their
            // order. The bounds are tested on the indexes alone, so even contradictory answers
            // from less cannot lead outside the runs.
            while (i < mid && j < hi)
                buffer[k++] = less(items[j], items[i]) ? items[j++] : items[i++];
            while (i < mid)
                buffer[k++] = items[i++];
            while (j < hi)
                buffer[k++] = items[j++];
        }
        items.swap(buffer);
    }
}

} // namespace

SortDescriptor::SortDescriptor(QString key, bool ascending, Comparator comparator)
    : key_(std::move(key)), ascending_(ascending), comparator_(comparator)
{ }

// Key and comparator stay; since compareValues negates its whole result, the reversal also moves
// null values from the front to the back.
SortDescriptor SortDescriptor::reversedSortDescriptor() const { return SortDescriptor(key_, !ascending_, comparator_); }

// Gives the order after a key is chosen as the main one. From name, date, choosing date gives date
// ascending, then name; choosing name, which is already in front, flips its direction and keeps
// its comparator. Other descriptors with that key are dropped, so it appears once in the result.
std::vector<SortDescriptor> SortDescriptor::withKeyFirst(const std::vector<SortDescriptor> &current, const QString &key)
{
    std::vector<SortDescriptor> sorted;
    sorted.push_back(!current.empty() && current.front().key() == key ? current.front().reversedSortDescriptor()
                                                                      : SortDescriptor(key, true));
    for (const SortDescriptor &descriptor : current)
        if (descriptor.key() != key)
            sorted.push_back(descriptor);
    return sorted;
}

// These names are the stored form of a comparator: toValue writes them and fromValue looks them up
// again, so changing one makes descriptors written earlier unreadable.
const char *SortDescriptor::selectorName(Comparator comparator) noexcept
{
    switch (comparator) {
    case Comparator::Compare:
        return "compare:";
    case Comparator::CaseInsensitiveCompare:
        return "caseInsensitiveCompare:";
    case Comparator::LocalizedCompare:
        return "localizedCompare:";
    case Comparator::LocalizedCaseInsensitiveCompare:
        return "localizedCaseInsensitiveCompare:";
    }
    return "compare:";
}

std::optional<SortDescriptor::Comparator> SortDescriptor::comparatorForSelectorName(QStringView name)
{
    // Matching against selectorName keeps reading and writing on one set of names. A new
    // comparator has to be added to this list too, or its name is written but not recognised when
    // read back.
    for (Comparator c : {Comparator::Compare, Comparator::CaseInsensitiveCompare, Comparator::LocalizedCompare,
                         Comparator::LocalizedCaseInsensitiveCompare}) {
        if (name == QLatin1String(selectorName(c)))
            return c;
    }
    return std::nullopt;
}

int SortDescriptor::compareAscending(const Value &a, const Value &b) const
{
    const int ra = kindRank(a), rb = kindRank(b);
    if (ra != rb)
        return ra < rb ? -1 : 1;
    // Equal ranks mean that both values are of the same kind or that both are numbers, so
    // switching on a's kind covers b as well.
    switch (a.kind()) {
    case Value::Kind::Bool:
    case Value::Kind::Integer:
    case Value::Kind::Double:
    case Value::Kind::Decimal: {
        // NaN is placed before every other number and equal to another NaN. The comparison below
        // would call it unordered and yield 0, making NaN equal to both 1 and 2 although 1 is less
        // than 2, and such an order cannot be sorted consistently.
        const bool na = isNaNNumber(a), nb = isNaNNumber(b);
        if (na || nb)
            return na == nb ? 0 : na ? -1 : 1;
        const std::partial_ordering c = a.compare(b);
        return c == std::partial_ordering::less ? -1 : c == std::partial_ordering::greater ? 1 : 0;
    }
    case Value::Kind::String:
        return compareStrings(a.toString(), b.toString(), comparator_);
    case Value::Kind::Date: {
        const double x = a.toDate().timeIntervalSinceReferenceDate();
        const double y = b.toDate().timeIntervalSinceReferenceDate();
        return x < y ? -1 : x > y ? 1 : 0;
    }
    case Value::Kind::Data: {
        const QByteArray x = a.toData(), y = b.toData();
        // Compares the common length as unsigned bytes; if that part is equal, the shorter data
        // comes first, so the bytes 1, 2 precede 1, 2, 0.
        const int c = std::memcmp(x.constData(), y.constData(), static_cast<std::size_t>(std::min(x.size(), y.size())));
        if (c != 0)
            return sign(c);
        return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
    }
    default:
        // Containers and objects have no order of their own: they keep the order they came in.
        return 0;
    }
}

// The direction is applied last and to nulls as well: null comes before 3 when ascending and after
// it when descending.
int SortDescriptor::compareValues(const Value &a, const Value &b) const
{
    int result;
    if (a.isNull() || b.isNull())
        result = a.isNull() == b.isNull() ? 0 : a.isNull() ? -1 : 1;
    else
        result = compareAscending(a, b);
    return ascending_ ? result : -result;
}

int SortDescriptor::compareObjects(const Value &a, const Value &b) const
{
    // An empty key leaves every pair tied, which hands the decision to the next descriptor;
    // sortByKeys gets the same effect by skipping such keys.
    if (key_.isEmpty())
        return 0;
    return compareValues(detail::valueForKeyPathOf(a, key_), detail::valueForKeyPathOf(b, key_));
}

int SortDescriptor::compareObjects(const Value &a, const Value &b, const std::vector<SortDescriptor> &descriptors)
{
    // Each result already has its descriptor's direction applied, so the first one that is not 0
    // decides and later keys are not read.
    for (const SortDescriptor &d : descriptors) {
        if (const int c = d.compareObjects(a, b))
            return c;
    }
    return 0;
}

namespace {

// One key's values for some of the objects, ready to compare by position.
// A key whose every value is a decimal or a date (amounts, dates) is compared as such, without
// going through the values' kinds at each of the n log n comparisons; the order is the one
// compareValues gives (a decimal's NaN before every number, as Decimal orders it).
// A key whose every value is a text or empty (types, names) is compared by rank: each distinct
// text is ranked once by the comparator, texts it finds equal sharing a rank, empty values before
// every text as compareValues puts them.
class KeyColumn
{
public:
    // Chooses the representation once for the whole column. The descriptor is held by reference
    // and must outlive the column, while the values are taken over and dropped as soon as a plain
    // form replaces them.
    KeyColumn(const SortDescriptor &descriptor, std::vector<Value> values)
        : descriptor_(descriptor), values_(std::move(values))
    {
        const std::size_t n = values_.size();
        const auto allOrEmpty = [&](Value::Kind kind) {
            for (const Value &v : values_) {
                if (v.kind() != kind && !v.isNull())
                    return false;
            }
            return true;
        };
        // Empty values may be among them (a deposit's price): they come first, as compareValues has it.
        const auto noteEmpty = [&] {
            // The flags are allocated at the first null found, so a column without nulls leaves
            // empty_ empty and compare can skip the per-row test.
            for (std::size_t i = 0; i < n; ++i) {
                if (values_[i].isNull()) {
                    empty_.assign(n, false);
                    for (std::size_t e = i; e < n; ++e)
                        empty_[e] = values_[e].isNull();
                    return;
                }
            }
        };
        // A column of nothing but nulls passes this first test and becomes a decimal column with
        // every flag set, so all its rows compare equal.
        if (allOrEmpty(Value::Kind::Decimal)) {
            plain_ = Plain::Decimals;
            noteEmpty();
            decimals_.reserve(n);
            // The zero put in for a null keeps the positions aligned with the rows. It never takes
            // part in a comparison, because compare looks at empty_ first.
            for (const Value &v : values_)
                decimals_.push_back(v.isNull() ? Decimal() : v.toDecimal());
        } else if (allOrEmpty(Value::Kind::Date)) {
            plain_ = Plain::Times;
            noteEmpty();
            times_.reserve(n);
            for (const Value &v : values_)
                times_.push_back(v.isNull() ? 0.0 : v.toDate().timeIntervalSinceReferenceDate());
        } else if (allOrEmpty(Value::Kind::String)) {
            plain_ = Plain::Ranks;
            rankTexts();
        }
        if (plain_ != Plain::None)
            values_.clear();
    }

    // -1, 0 or 1 in the descriptor's direction.
    int compare(std::size_t x, std::size_t y) const
    {
        int c = 0;
        switch (plain_) {
        case Plain::None:
            // Returns directly because compareValues has already applied the direction; the other
            // forms leave an ascending result in c, which is turned round at the end.
            return descriptor_.compareValues(values_[x], values_[y]);
        case Plain::Decimals:
        case Plain::Times:
            if (!empty_.empty() && (empty_[x] || empty_[y])) {
                c = empty_[x] == empty_[y] ? 0 : empty_[x] ? -1 : 1;
                break;
            }
            if (plain_ == Plain::Times) {
                const double a = times_[x], b = times_[y];
                c = a < b ? -1 : a > b ? 1 : 0;
                break;
            }
            {
                const std::strong_ordering o = decimals_[x] <=> decimals_[y];
                c = o < 0 ? -1 : o > 0 ? 1 : 0;
            }
            break;
        case Plain::Ranks: {
            const int a = ranks_[x], b = ranks_[y];
            c = a < b ? -1 : a > b ? 1 : 0;
            break;
        }
        }
        return descriptor_.ascending() ? c : -c;
    }

    bool isRanked() const { return plain_ == Plain::Ranks; }

    // Puts positions (0 … n-1, in that order) in the order of the ranks, equal ones keeping theirs: a
    // counting sort, in one pass (empty values, rank -1, first ascending). Only for ranked texts.
    void sortPositionsByRank(std::vector<std::size_t> &positions) const
    {
        // Ranks run from -1 to rankCount_ - 1. Ascending they fill buckets 0 to rankCount_,
        // descending 1 to rankCount_ + 1, and two extra buckets cover both cases.
        const std::size_t buckets = std::size_t(rankCount_) + 2;
        const bool ascending = descriptor_.ascending();
        const auto bucketOf = [&](std::size_t p) {
            return ascending ? std::size_t(ranks_[p] + 1) : std::size_t(rankCount_ - ranks_[p]);
        };
        // Counts go one slot too high, so that the running sums turn start[b] into the first place
        // of bucket b. Ranks 1, -1, 0, 1 ascending give buckets 2, 0, 1, 2 and starts 0, 1, 2, and
        // the positions come out as 1, 2, 0, 3. Going through the positions in order keeps equal
        // ranks stable.
        std::vector<std::size_t> start(buckets + 1, 0);
        for (const std::size_t p : positions)
            ++start[bucketOf(p) + 1];
        for (std::size_t b = 1; b <= buckets; ++b)
            start[b] += start[b - 1];
        std::vector<std::size_t> sorted(positions.size());
        for (const std::size_t p : positions)
            sorted[start[bucketOf(p)]++] = p;
        positions.swap(sorted);
    }

private:
    // Only distinct texts are sorted, so a costly collator runs on few strings when many rows
    // repeat them. With a case-insensitive comparator, "b", "A", "a" and null become the ranks 1,
    // 0, 0 and -1, with rankCount_ at 2.
    void rankTexts()
    {
        const std::size_t n = values_.size();
        const SortDescriptor::Comparator comparator = descriptor_.comparator();
        std::unordered_map<QString, int> index;
        std::vector<QString> distinct;
        std::vector<int> which(n, -1);
        for (std::size_t i = 0; i < n; ++i) {
            if (values_[i].isNull())
                continue;
            const QString text = values_[i].toString();
            // A new text gets the next index in distinct, and a repeated one finds the index it
            // was given before; this match is exact, so "A" and "a" stay separate until the
            // comparator joins them below.
            const auto [it, inserted] = index.try_emplace(text, int(distinct.size()));
            if (inserted)
                distinct.push_back(text);
            which[i] = it->second;
        }
        std::vector<int> byOrder(distinct.size());
        for (std::size_t d = 0; d < distinct.size(); ++d)
            byOrder[d] = int(d);
        std::stable_sort(byOrder.begin(), byOrder.end(), [&](int a, int b) {
            return compareStrings(distinct[std::size_t(a)], distinct[std::size_t(b)], comparator) < 0;
        });
        std::vector<int> rankOf(distinct.size());
        int rank = 0;
        for (std::size_t p = 0; p < byOrder.size(); ++p) {
            // Neighbours in sorted order share a rank when the comparator finds them equal.
            // Without this, such texts would count as different and the next sort key would never
            // be consulted for them.
            if (p > 0 &&
                compareStrings(distinct[std::size_t(byOrder[p - 1])], distinct[std::size_t(byOrder[p])], comparator) !=
                    0)
                ++rank;
            rankOf[std::size_t(byOrder[p])] = rank;
        }
        rankCount_ = distinct.empty() ? 0 : rank + 1;
        ranks_.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            ranks_[i] = which[i] < 0 ? -1 : rankOf[std::size_t(which[i])];
    }

    enum class Plain { None, Decimals, Times, Ranks };
    const SortDescriptor &descriptor_;
    std::vector<Value> values_; // kept only for Plain::None
    Plain plain_ = Plain::None;
    std::vector<Decimal> decimals_;
    std::vector<double> times_;
    std::vector<int> ranks_;
    int rankCount_ = 0; // distinct ranks: 0 … rankCount_ - 1
    // Which values are empty, for decimals and times; none noted when none is.
    std::vector<bool> empty_;
};

// Sorts order[lo, hi) (indexes of objects) by the descriptors from `j` on: by descriptor j first,
// then each run of objects it finds equal by the next ones. A key is read only from the objects
// that an earlier key left tied, so that a unique first key (a date) reads no other.
void sortByKeys(const Array &objects, std::vector<std::size_t> &order, std::size_t lo, std::size_t hi,
                const std::vector<SortDescriptor> &descriptors, std::vector<detail::KeyPathReader> &readers,
                std::size_t j)
{
    while (j < descriptors.size() && descriptors[j].key().isEmpty())
        ++j; // an empty key finds every object equal
    const std::size_t m = hi - lo;
    if (j == descriptors.size() || m < 2)
        return;
    std::vector<Value> values;
    values.reserve(m);
    // Values are read in the current order of the range, so position p of the column belongs to
    // order[lo + p] as it stands before this sort.
    for (std::size_t p = lo; p < hi; ++p)
        values.push_back(readers[j].valueOf(objects[order[p]]));
    const KeyColumn column(descriptors[j], std::move(values));
    std::vector<std::size_t> positions(m);
    for (std::size_t p = 0; p < m; ++p)
        positions[p] = p;
    if (column.isRanked())
        column.sortPositionsByRank(positions);
    else
        mergeSort(positions, [&](std::size_t x, std::size_t y) { return column.compare(x, y) < 0; });
    // The new order is gathered separately, since writing into order directly would overwrite
    // indexes still to be read. With 7, 4, 9 in the range and positions 2, 0, 1, the result is 9,
    // 7, 4.
    std::vector<std::size_t> sorted(m);
    for (std::size_t p = 0; p < m; ++p)
        sorted[p] = order[lo + positions[p]];
    std::copy(sorted.begin(), sorted.end(), order.begin() + std::ptrdiff_t(lo));
    if (j + 1 == descriptors.size())
        return;
    // Finds each run of ties through positions, because the column is still indexed by the order
    // before the sort. Runs of one object are settled; longer ones are sorted within their own
    // bounds, so later keys cannot disturb what this key decided.
    for (std::size_t first = 0; first < m;) {
        std::size_t last = first + 1;
        while (last < m && column.compare(positions[first], positions[last]) == 0)
            ++last;
        if (last - first > 1)
            sortByKeys(objects, order, lo + first, lo + last, descriptors, readers, j + 1);
        first = last;
    }
}

} // namespace

void SortDescriptor::sortArray(Array &objects, const std::vector<SortDescriptor> &descriptors)
{
    const std::size_t n = objects.size();
    const std::size_t k = descriptors.size();
    if (n < 2 || k == 0)
        return;
    // Each key is looked up once per class of the objects, not by name at each object.
    std::vector<detail::KeyPathReader> readers;
    readers.reserve(k);
    // Empty keys get a reader too, so that one index j fits both readers and descriptors in
    // sortByKeys.
    for (const SortDescriptor &d : descriptors)
        readers.emplace_back(d.key_);
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i)
        order[i] = i;
    sortByKeys(objects, order, 0, n, descriptors, readers, 0);
    Array sorted;
    sorted.reserve(n);
    // The objects stay in place while keys are read through the indexes and are moved only now.
    // Each index occurs once in order, so no object is moved twice.
    for (std::size_t i : order)
        sorted.push_back(std::move(objects[i]));
    objects.swap(sorted);
}

Array SortDescriptor::sortedArray(Array objects, const std::vector<SortDescriptor> &descriptors)
{
    sortArray(objects, descriptors);
    return objects;
}

Value SortDescriptor::toValue() const
{
    return Value::dictionary({{"key", key_}, {"ascending", ascending_}, {"selector", selectorName(comparator_)}});
}

// Reads the form toValue writes. The key is required, a null direction means ascending and a null
// selector means Compare; any other mismatch gives nullopt and a message, if the caller passed
// somewhere to put it.
std::optional<SortDescriptor> SortDescriptor::fromValue(const Value &value, QString *error)
{
    const auto failWith = [error](const QString &message) -> std::optional<SortDescriptor> {
        if (error)
            *error = message;
        return std::nullopt;
    };
    if (!value.isDictionary())
        return failWith(QStringLiteral("A sort descriptor must be a dictionary."));
    const Value &key = value.value(Value("key"));
    if (!key.isString() || !Expression::isValidKeyPath(key.toString()))
        return failWith(QStringLiteral("The key of a sort descriptor must be a key path."));
    const Value &ascending = value.value(Value("ascending"));
    // Integers are accepted besides booleans, so 0 reads as descending and 1 as ascending.
    if (!ascending.isNull() && !ascending.isBool() && !ascending.isInteger())
        return failWith(
            QStringLiteral("The direction of the sort descriptor on \"%1\" is not a boolean.").arg(key.toString()));
    const Value &selector = value.value(Value("selector"));
    std::optional<Comparator> comparator = Comparator::Compare;
    if (!selector.isNull()) {
        comparator = selector.isString() ? comparatorForSelectorName(selector.toString()) : std::nullopt;
        if (!comparator)
            return failWith(QStringLiteral("The sort descriptor on \"%1\" names an unknown comparison \"%2\".")
                                .arg(key.toString(), selector.toString()));
    }
    return SortDescriptor(key.toString(), ascending.isNull() || ascending.toBool(), *comparator);
}

Value SortDescriptor::arrayToValue(const std::vector<SortDescriptor> &descriptors)
{
    Array values;
    values.reserve(descriptors.size());
    for (const SortDescriptor &d : descriptors)
        values.push_back(d.toValue());
    return Value(std::move(values));
}

std::optional<std::vector<SortDescriptor>> SortDescriptor::arrayFromValue(const Value &value, QString *error)
{
    if (!value.isArray()) {
        if (error)
            *error = QStringLiteral("Sort descriptors must be an array.");
        return std::nullopt;
    }
    std::vector<SortDescriptor> descriptors;
    // One bad element refuses the whole array, with the message fromValue gave for it, so a caller
    // never sorts by part of a list. An empty array gives an empty list, which is distinct from
    // nullopt.
    for (const Value &element : value.toArray()) {
        std::optional<SortDescriptor> d = fromValue(element, error);
        if (!d)
            return std::nullopt;
        descriptors.push_back(std::move(*d));
    }
    return descriptors;
}

std::size_t SortDescriptor::hash() const noexcept
{
    // The shift leaves the lowest bit to the direction; without it, a comparator of value 1
    // descending would hash like one of value 0 ascending on the same key.
    return qHash(key_) ^ (static_cast<std::size_t>(comparator_) << 1) ^ static_cast<std::size_t>(ascending_);
}

} // namespace kit
