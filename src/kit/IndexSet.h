#pragma once

// kit::IndexSet — an ordered set of unsigned indexes, kept as sorted, disjoint, non-adjacent ranges.
// Key-value observing uses it to say which members of an ordered to-many property changed.

#include <QString>

#include <cstddef>
#include <initializer_list>
#include <vector>

namespace kit {

class IndexSet
{
public:
    struct Range
    {
        std::size_t first = 0;
        std::size_t count = 0;
        std::size_t end() const noexcept { return first + count; }
        friend bool operator==(const Range &, const Range &) = default;
    };

    IndexSet() = default;
    explicit IndexSet(std::size_t index) { add(index); }
    IndexSet(std::initializer_list<std::size_t> indexes);
    static IndexSet range(std::size_t first, std::size_t count);

    void add(std::size_t index) { addRange(index, 1); }
    void addRange(std::size_t first, std::size_t count);
    void remove(std::size_t index) { removeRange(index, 1); }
    void removeRange(std::size_t first, std::size_t count);
    void clear() noexcept { ranges_.clear(); }

    bool isEmpty() const noexcept { return ranges_.empty(); }
    std::size_t count() const noexcept;
    bool contains(std::size_t index) const noexcept;
    // Smallest and largest index; only for a set that is not empty.
    std::size_t first() const noexcept { return ranges_.front().first; }
    std::size_t last() const noexcept { return ranges_.back().end() - 1; }

    const std::vector<Range> &ranges() const noexcept { return ranges_; }
    std::vector<std::size_t> toVector() const;

    template <typename F>
    void forEach(F &&f) const
    {
        for (const Range &r : ranges_)
            for (std::size_t i = r.first; i < r.end(); ++i)
                f(i);
    }

    // "(1, 3-5)" style, for logs and test failures.
    QString description() const;

    friend bool operator==(const IndexSet &, const IndexSet &) = default;

private:
    std::vector<Range> ranges_;
};

} // namespace kit
