#pragma once

// RVPointerMap — a map from object addresses to small values, kept in one open-addressed array
// (linear probing, deletion by backward shift). What the portfolio keeps per transaction and per
// realized lot lives here: no allocation per entry, and a question costs a cache line or two where a
// node-based map costs a miss per node and a bucket array beside it.
//
// Keys are never null (null marks a free slot). Entries move when the map grows and when one is
// erased: a pointer answered by find() or tryEmplace() holds only until the next change.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

template <typename Key, typename T>
class RVPointerMap
{
public:
    RVPointerMap() = default;
    RVPointerMap(RVPointerMap &&other) noexcept { swap(other); }
    RVPointerMap &operator=(RVPointerMap &&other) noexcept
    {
        RVPointerMap(std::move(other)).swap(*this);
        return *this;
    }
    RVPointerMap(const RVPointerMap &) = delete;
    RVPointerMap &operator=(const RVPointerMap &) = delete;

    std::size_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }

    // Forgets every entry and gives the array back.
    void clear() noexcept
    {
        slots_.reset();
        capacity_ = 0;
        count_ = 0;
        shift_ = 64;
    }

    // Room for `count` entries without growing.
    void reserve(std::size_t count)
    {
        if (!fits(count, capacity_))
            rehash(capacityFor(count));
    }

    T *find(const Key *key) noexcept { return const_cast<T *>(std::as_const(*this).find(key)); }
    const T *find(const Key *key) const noexcept
    {
        if (!key || count_ == 0)
            return nullptr;
        for (std::size_t i = home(key);; i = (i + 1) & (capacity_ - 1)) {
            const Slot &slot = slots_[i];
            if (slot.key == key)
                return &slot.value;
            if (!slot.key)
                return nullptr;
        }
    }
    bool contains(const Key *key) const noexcept { return find(key) != nullptr; }

    // Asks the processor to bring in the slot where a search for `key` starts: a loop over many keys
    // in turn prefetches a few ahead of the one it looks for, so that the array's cache misses
    // overlap. Good until the map grows.
    void prefetch(const Key *key) const noexcept
    {
        if (capacity_ != 0)
            __builtin_prefetch(&slots_[home(key)]);
    }

    // The value of `key`, value-initialized and added when it was not there; `second` tells whether
    // it was added. `key` must not be null.
    std::pair<T *, bool> tryEmplace(const Key *key)
    {
        // One probe: the free slot that ends the search for the key is where it goes, unless the
        // array must grow first.
        std::size_t i = 0;
        if (capacity_ != 0) {
            for (i = home(key); slots_[i].key; i = (i + 1) & (capacity_ - 1))
                if (slots_[i].key == key)
                    return {&slots_[i].value, false};
        }
        if (!fits(count_ + 1, capacity_)) {
            rehash(capacityFor(count_ + 1));
            for (i = home(key); slots_[i].key;)
                i = (i + 1) & (capacity_ - 1);
        }
        slots_[i].key = key;
        ++count_;
        return {&slots_[i].value, true};
    }

    // Whether `key` was there.
    bool erase(const Key *key) noexcept
    {
        if (!key || count_ == 0)
            return false;
        const std::size_t mask = capacity_ - 1;
        std::size_t hole = home(key);
        while (slots_[hole].key != key) {
            if (!slots_[hole].key)
                return false;
            hole = (hole + 1) & mask;
        }
        // Later entries of the run that could sit in the hole move up into it, so that no search
        // stops at a free slot before its key.
        for (std::size_t next = (hole + 1) & mask; slots_[next].key; next = (next + 1) & mask) {
            const std::size_t wanted = home(slots_[next].key);
            // Distance from the entry's home to the hole, and to where it sits now.
            if (((hole - wanted) & mask) < ((next - wanted) & mask)) {
                slots_[hole] = std::move(slots_[next]);
                hole = next;
            }
        }
        slots_[hole] = Slot();
        --count_;
        return true;
    }

    // Calls f(key, value) for every entry, in no particular order.
    template <typename F>
    void forEach(F &&f) const
    {
        for (std::size_t i = 0; i < capacity_; ++i)
            if (slots_[i].key)
                f(slots_[i].key, slots_[i].value);
    }

    void swap(RVPointerMap &other) noexcept
    {
        std::swap(slots_, other.slots_);
        std::swap(capacity_, other.capacity_);
        std::swap(count_, other.count_);
        std::swap(shift_, other.shift_);
    }

private:
    struct Slot
    {
        const Key *key = nullptr;
        T value{};
    };

    // At most four fifths full: a search runs a few slots at that load, and the array stays small.
    static bool fits(std::size_t count, std::size_t capacity) noexcept { return count * 5 <= capacity * 4; }
    static std::size_t capacityFor(std::size_t count) noexcept
    {
        std::size_t capacity = 16;
        while (!fits(count, capacity))
            capacity *= 2;
        return capacity;
    }

    // Fibonacci hashing: the high bits of the address times 2^64 / φ spread neighbouring addresses
    // (objects made one after the other) evenly over the array.
    std::size_t home(const Key *key) const noexcept
    {
        return std::size_t((std::uint64_t(reinterpret_cast<std::uintptr_t>(key)) * 0x9E3779B97F4A7C15ull) >> shift_);
    }

    void rehash(std::size_t capacity)
    {
        std::unique_ptr<Slot[]> old = std::move(slots_);
        const std::size_t oldCapacity = capacity_;
        slots_ = std::make_unique<Slot[]>(capacity);
        capacity_ = capacity;
        unsigned bits = 0;
        while ((std::size_t(1) << bits) < capacity)
            ++bits;
        shift_ = 64 - bits;
        for (std::size_t i = 0; i < oldCapacity; ++i) {
            if (!old[i].key)
                continue;
            std::size_t j = home(old[i].key);
            while (slots_[j].key)
                j = (j + 1) & (capacity_ - 1);
            slots_[j] = std::move(old[i]);
        }
    }

    std::unique_ptr<Slot[]> slots_;
    std::size_t capacity_ = 0; // a power of two, or 0
    std::size_t count_ = 0;
    unsigned shift_ = 64;
};
