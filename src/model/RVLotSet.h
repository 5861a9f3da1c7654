#pragma once

// RVLotSet — a list of lots that shares its storage with the lists it was copied from.
//
// Every instrument transaction keeps the open lots after it, and consecutive transactions of a chain
// mostly keep the same lots: an income passes them through, an opening adds one at the end, a
// closing first in, first out takes a few from the front and may add the open part of the lot it
// ended inside. A copy of a set is a view (first and last position) of the same block of lots, and
// these changes are made on the view without copying: adding at the end writes into the block when
// the view ends where the block's lots end (no other view sees that place), and taking lots off
// the front or the end of a view moves its ends. Any other change (a lot replaced, one taken out of
// the middle, a sort) first copies the view's lots into a block of its own when another view shares
// the block. A set is then a value like a vector: what one set does is never seen in another.
//
// Access that can change lots (the non-const begin(), end(), operator[], front(), back(), data())
// makes the set's block its own first, as a change would; read a shared set through a const
// reference. Pointers into a set hold until the set itself changes (other sets sharing its block
// never move it). The reference counts are atomic, so a set may be copied on any thread; sets that
// share a block are changed on one thread (the lots of transactions live on the main thread).

#include "RVLot.h"

#include "kit/Class.h"
#include "kit/Object.h"
#include "kit/Value.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <type_traits>
#include <utility>
#include <vector>

class RVLotSet
{
public:
    using value_type = kit::Ref<RVLot>;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = value_type &;
    using const_reference = const value_type &;
    using pointer = value_type *;
    using const_pointer = const value_type *;
    using iterator = value_type *;
    using const_iterator = const value_type *;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    RVLotSet() noexcept = default;
    RVLotSet(const RVLotSet &other) noexcept : block_(other.block_), begin_(other.begin_), end_(other.end_)
    {
        if (block_)
            block_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    RVLotSet(RVLotSet &&other) noexcept
        : block_(std::exchange(other.block_, nullptr)), begin_(std::exchange(other.begin_, 0)),
          end_(std::exchange(other.end_, 0))
    { }
    RVLotSet(std::initializer_list<value_type> lots) { assign(lots.begin(), lots.end()); }
    template <typename InputIt, typename = std::enable_if_t<!std::is_integral_v<InputIt>>>
    RVLotSet(InputIt first, InputIt last)
    {
        assign(first, last);
    }
    explicit RVLotSet(const std::vector<value_type> &lots) { assign(lots.begin(), lots.end()); }
    ~RVLotSet() { release(); }

    RVLotSet &operator=(const RVLotSet &other) noexcept
    {
        RVLotSet(other).swap(*this);
        return *this;
    }
    RVLotSet &operator=(RVLotSet &&other) noexcept
    {
        RVLotSet(std::move(other)).swap(*this);
        return *this;
    }
    RVLotSet &operator=(std::initializer_list<value_type> lots)
    {
        assign(lots.begin(), lots.end());
        return *this;
    }

    void swap(RVLotSet &other) noexcept
    {
        std::swap(block_, other.block_);
        std::swap(begin_, other.begin_);
        std::swap(end_, other.end_);
    }
    friend void swap(RVLotSet &a, RVLotSet &b) noexcept { a.swap(b); }

    template <typename InputIt>
    void assign(InputIt first, InputIt last)
    {
        RVLotSet result;
        if constexpr (std::is_base_of_v<std::forward_iterator_tag,
                                        typename std::iterator_traits<InputIt>::iterator_category>)
            result.reserve(static_cast<size_type>(std::distance(first, last)));
        for (; first != last; ++first)
            result.push_back(*first);
        swap(result);
    }

    // ---- Reading ----
    size_type size() const noexcept { return end_ - begin_; }
    bool empty() const noexcept { return end_ == begin_; }
    const_iterator begin() const noexcept { return cdata(); }
    const_iterator end() const noexcept { return cdata() + size(); }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }
    const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }
    const value_type &operator[](size_type i) const noexcept { return cdata()[i]; }
    const value_type &at(size_type i) const;
    const value_type &front() const noexcept { return *begin(); }
    const value_type &back() const noexcept { return *(end() - 1); }
    const value_type *data() const noexcept { return cdata(); }

    // The last `count` lots (all of them when there are fewer), as a view of the same block: nothing
    // is copied, and the lots stay shared until either set changes them.
    RVLotSet last(size_type count) const noexcept
    {
        if (count == 0)
            return RVLotSet();
        RVLotSet tail(*this);
        if (count < size())
            tail.begin_ = end_ - static_cast<std::uint32_t>(count);
        return tail;
    }

    // Whether the two sets are the very same view of one block (then equal without a look).
    bool sharesLotsWith(const RVLotSet &other) const noexcept
    {
        return block_ == other.block_ && begin_ == other.begin_ && end_ == other.end_;
    }
    friend bool operator==(const RVLotSet &a, const RVLotSet &b) noexcept;
    friend bool operator!=(const RVLotSet &a, const RVLotSet &b) noexcept { return !(a == b); }

    // ---- Access that may change lots (the set's block made its own first) ----
    iterator begin() { return own(); }
    iterator end() { return own() + size(); }
    reverse_iterator rbegin() { return reverse_iterator(end()); }
    reverse_iterator rend() { return reverse_iterator(begin()); }
    value_type &operator[](size_type i) { return own()[i]; }
    value_type &front() { return *begin(); }
    value_type &back() { return *(end() - 1); }
    value_type *data() { return own(); }

    // ---- Changes ----
    void clear() noexcept
    {
        release();
        block_ = nullptr;
        begin_ = end_ = 0;
    }
    // Room for `count` lots in a block of the set's own; a shared set waits for its first change.
    void reserve(size_type count);
    size_type capacity() const noexcept { return block_ ? block_->capacity - begin_ : 0; }

    void push_back(const value_type &lot) { emplace_back(lot); }
    void push_back(value_type &&lot) { emplace_back(std::move(lot)); }
    template <typename... Args>
    value_type &emplace_back(Args &&...args)
    {
        // Made first: the arguments may be lots of this set, which making room can move.
        value_type lot(std::forward<Args>(args)...);
        if (!block_ || end_ != block_->size || end_ == block_->capacity)
            makeRoomAtEnd(1);
        value_type *slot = block_->items() + end_;
        new (slot) value_type(std::move(lot));
        ++block_->size;
        ++end_;
        return *slot;
    }
    void pop_back() { erase(end() - 1); }

    // Positions may come from the const or the non-const begin().
    // What follows the erased lots; a const position, so that taking lots off the front or the end of
    // a shared set copies nothing.
    const_iterator erase(const_iterator position) { return erase(position, position + 1); }
    const_iterator erase(const_iterator first, const_iterator last);
    iterator insert(const_iterator position, const value_type &lot) { return insert(position, &lot, &lot + 1); }
    template <typename InputIt>
    iterator insert(const_iterator position, InputIt first, InputIt last)
    {
        const size_type at = static_cast<size_type>(position - cbegin());
        if (at == size()) {
            for (; first != last; ++first)
                push_back(*first);
            return own() + at;
        }
        std::vector<value_type> items(first, last);
        return insertMoving(at, items.data(), items.size());
    }
    void resize(size_type count);
    // Takes out every lot for which `predicate` holds, as std::erase_if does for a vector.
    template <typename Predicate>
    friend size_type erase_if(RVLotSet &lots, Predicate predicate)
    {
        const size_type before = lots.size();
        const iterator kept = std::remove_if(lots.begin(), lots.end(), predicate);
        lots.erase(kept, lots.cend());
        return before - lots.size();
    }

private:
    struct alignas(alignof(void *)) Block
    {
        std::atomic<std::uint32_t> refs{1};
        // Lots made in items()[0, size); the sets sharing the block see parts of them.
        std::uint32_t size = 0;
        std::uint32_t capacity = 0;
        value_type *items() noexcept { return reinterpret_cast<value_type *>(this + 1); }
    };
    static_assert(sizeof(Block) % alignof(value_type) == 0);

    const value_type *cdata() const noexcept { return block_ ? block_->items() + begin_ : nullptr; }
    static Block *allocate(size_type capacity);
    static void destroy(Block *block) noexcept;
    void release() noexcept
    {
        if (block_ && block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            destroy(block_);
    }
    bool unique() const noexcept { return block_ && block_->refs.load(std::memory_order_acquire) == 1; }
    // Makes the block the set's own (a copy of its lots when shared) and answers its first lot.
    value_type *own();
    // Makes the block the set's own, its lots the last the block holds, with room for `room` more
    // after them: a shared block is copied, a block of its own too small is moved into a larger one
    // (`growing`: the set is growing at its end, and gets more room than asked for).
    void makeOwn(size_type room, bool growing);
    // Makes room for `count` lots written at end_ (the block's end then).
    void makeRoomAtEnd(size_type count);
    iterator insertMoving(size_type at, value_type *items, size_type count);

    Block *block_ = nullptr;
    std::uint32_t begin_ = 0;
    std::uint32_t end_ = 0;
};

namespace kit {
// A lot set reads as an array of lots, as the vector it replaced did.
template <>
struct ValueTraits<RVLotSet>
{
    static TypeInfo type() { return {TypeCode::Array, true}; }
    static Value toValue(const RVLotSet &lots);
    static bool fromValue(const Value &v, RVLotSet &out);
};
} // namespace kit
