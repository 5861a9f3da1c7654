#pragma once

// kit::SortDescriptor — one key of an ordering of objects: a key path, a direction and one of the
// platform's comparison methods. Objects are compared by the values their key paths give; an empty
// value (null) comes before every other value in ascending order, and a descending descriptor reverses
// the whole comparison (empty values then come last). Several descriptors compare in turn until one
// tells the objects apart; sorting is stable.
//
// The comparisons: Compare orders numbers by value across the number kinds (a NaN before every
// number), strings by UTF-16 code units and dates by time; CaseInsensitiveCompare compares strings after
// Unicode case folding; the localized forms compare strings with the current locale's collation.
// Values of different kinds order by kind (numbers, strings, dates, data, then containers and objects),
// so that any mix still sorts the same way every time.

#include "Value.h"

#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kit {

class SortDescriptor
{
public:
    enum class Comparator : std::uint8_t {
        Compare,
        CaseInsensitiveCompare,
        LocalizedCompare,
        LocalizedCaseInsensitiveCompare,
    };

    // An empty key: every object compares equal.
    SortDescriptor() = default;
    explicit SortDescriptor(QString key, bool ascending = true, Comparator comparator = Comparator::Compare);

    const QString &key() const noexcept { return key_; }
    bool ascending() const noexcept { return ascending_; }
    Comparator comparator() const noexcept { return comparator_; }
    SortDescriptor reversedSortDescriptor() const;
    // The descriptors a click on a column's header sets: that key first (reversed when it was first
    // already, ascending otherwise), then the others as they were.
    static std::vector<SortDescriptor> withKeyFirst(const std::vector<SortDescriptor> &current, const QString &key);

    // The platform's method names: "compare:", "caseInsensitiveCompare:", "localizedCompare:",
    // "localizedCaseInsensitiveCompare:".
    static const char *selectorName(Comparator comparator) noexcept;
    static std::optional<Comparator> comparatorForSelectorName(QStringView name);

    // -1, 0 or 1: the objects compared by the values of the key path.
    int compareObjects(const Value &a, const Value &b) const;
    // -1, 0 or 1: two values already taken from the objects.
    int compareValues(const Value &a, const Value &b) const;
    // The first descriptor that tells the objects apart decides; without descriptors all are equal.
    static int compareObjects(const Value &a, const Value &b, const std::vector<SortDescriptor> &descriptors);

    // Stable sort; each object's values are taken once.
    static void sortArray(Array &objects, const std::vector<SortDescriptor> &descriptors);
    static Array sortedArray(Array objects, const std::vector<SortDescriptor> &descriptors);

    // The stored form: {"key": text, "ascending": bool, "selector": method name}.
    Value toValue() const;
    // Reads the stored form; a missing "ascending" is true and a missing "selector" is "compare:".
    // Anything else that is not as toValue() writes it gives nothing and *error.
    static std::optional<SortDescriptor> fromValue(const Value &value, QString *error = nullptr);
    static Value arrayToValue(const std::vector<SortDescriptor> &descriptors);
    static std::optional<std::vector<SortDescriptor>> arrayFromValue(const Value &value, QString *error = nullptr);

    friend bool operator==(const SortDescriptor &a, const SortDescriptor &b) noexcept
    {
        return a.ascending_ == b.ascending_ && a.comparator_ == b.comparator_ && a.key_ == b.key_;
    }
    std::size_t hash() const noexcept;

private:
    // The comparison of two values in ascending order.
    int compareAscending(const Value &a, const Value &b) const;

    QString key_;
    bool ascending_ = true;
    Comparator comparator_ = Comparator::Compare;
};

inline std::size_t qHash(const SortDescriptor &d, std::size_t seed = 0) noexcept { return d.hash() ^ seed; }

} // namespace kit
