#include "RVLotSet.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

namespace {

using size_type = RVLotSet::size_type;

// Room when a block must be made anew. A set that grows at the end of its block (lots added one
// after another) gets half as much again, so that each lot is copied a bounded number of times; a
// set that leaves the block it shares (a lot taken out before the end, then one added) gets a little,
// since the block it leaves keeps the lots of the sets that stay, and its own room is seldom used
// before the next such change.
size_type grownCapacity(size_type count, size_type room, bool growing)
{
    const size_type wanted = count + room;
    const size_type grown = growing ? count + count / 2 + 4 : count + count / 8 + 2;
    const size_type capacity = std::max(wanted, grown);
    if (capacity > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("RVLotSet: too many lots");
    return capacity;
}

} // namespace

RVLotSet::Block *RVLotSet::allocate(size_type capacity)
{
    void *memory = ::operator new(sizeof(Block) + capacity * sizeof(value_type));
    Block *block = new (memory) Block;
    block->capacity = static_cast<std::uint32_t>(capacity);
    return block;
}

void RVLotSet::destroy(Block *block) noexcept
{
    value_type *items = block->items();
    for (std::uint32_t i = 0; i < block->size; ++i)
        items[i].~value_type();
    block->~Block();
    ::operator delete(block);
}

const RVLotSet::value_type &RVLotSet::at(size_type i) const
{
    if (i >= size())
        throw std::out_of_range("RVLotSet::at");
    return (*this)[i];
}

bool operator==(const RVLotSet &a, const RVLotSet &b) noexcept
{
    if (a.sharesLotsWith(b))
        return true;
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

RVLotSet::value_type *RVLotSet::own()
{
    if (!block_)
        return nullptr;
    if (!unique())
        makeOwn(0, false);
    return block_->items() + begin_;
}

void RVLotSet::makeOwn(size_type room, bool growing)
{
    const size_type count = size();
    if (unique()) {
        // Lots after the set's end are seen by no set now.
        value_type *items = block_->items();
        for (std::uint32_t i = end_; i < block_->size; ++i)
            items[i].~value_type();
        block_->size = end_;
        if (block_->capacity - end_ >= room)
            return;
        Block *larger = allocate(grownCapacity(count, room, growing));
        value_type *to = larger->items();
        for (size_type i = 0; i < count; ++i)
            new (to + i) value_type(std::move(items[begin_ + i]));
        larger->size = static_cast<std::uint32_t>(count);
        destroy(block_);
        block_ = larger;
        begin_ = 0;
        end_ = static_cast<std::uint32_t>(count);
        return;
    }
    Block *copy = allocate(grownCapacity(count, room, growing));
    value_type *to = copy->items();
    const value_type *from = cdata();
    for (size_type i = 0; i < count; ++i)
        new (to + i) value_type(from[i]);
    copy->size = static_cast<std::uint32_t>(count);
    release();
    block_ = copy;
    begin_ = 0;
    end_ = static_cast<std::uint32_t>(count);
}

void RVLotSet::makeRoomAtEnd(size_type count)
{
    if (!block_) {
        block_ = allocate(std::max<size_type>(count, 4));
        begin_ = end_ = 0;
        return;
    }
    const bool atEnd = end_ == block_->size;
    if (atEnd && block_->capacity - end_ >= count)
        return;
    makeOwn(count, atEnd || unique());
}

void RVLotSet::reserve(size_type count)
{
    if (!block_) {
        if (count > 0)
            block_ = allocate(count);
        return;
    }
    if (unique() && count > size())
        makeOwn(count - size(), false);
}

RVLotSet::const_iterator RVLotSet::erase(const_iterator first, const_iterator last)
{
    const size_type from = static_cast<size_type>(first - cbegin());
    const size_type to = static_cast<size_type>(last - cbegin());
    const size_type count = to - from;
    const size_type n = size();
    if (count == 0)
        return cbegin() + from;
    if (count == n) {
        clear();
        return cbegin();
    }
    if (from == 0) {
        // Off the front: the view starts later; lots no other set sees are let go now.
        if (unique()) {
            value_type *items = block_->items();
            for (size_type i = 0; i < count; ++i)
                items[begin_ + i] = nullptr;
        }
        begin_ += static_cast<std::uint32_t>(count);
        return cbegin();
    }
    if (to == n) {
        // Off the end: the view ends earlier; a block of its own gives the lots back.
        if (unique() && end_ == block_->size) {
            value_type *items = block_->items();
            for (size_type i = 0; i < count; ++i)
                items[end_ - 1 - i].~value_type();
            block_->size -= static_cast<std::uint32_t>(count);
        }
        end_ -= static_cast<std::uint32_t>(count);
        return cend();
    }
    makeOwn(0, false);
    value_type *items = block_->items() + begin_;
    std::move(items + to, items + n, items + from);
    for (size_type i = n - count; i < n; ++i)
        items[i].~value_type();
    block_->size -= static_cast<std::uint32_t>(count);
    end_ -= static_cast<std::uint32_t>(count);
    return cbegin() + from;
}

RVLotSet::iterator RVLotSet::insertMoving(size_type at, value_type *lots, size_type count)
{
    const size_type n = size();
    makeOwn(count, false);
    value_type *items = block_->items() + begin_;
    for (size_type i = 0; i < count; ++i)
        new (items + n + i) value_type();
    block_->size += static_cast<std::uint32_t>(count);
    end_ += static_cast<std::uint32_t>(count);
    std::move_backward(items + at, items + n, items + n + count);
    std::move(lots, lots + count, items + at);
    return items + at;
}

void RVLotSet::resize(size_type count)
{
    const size_type n = size();
    if (count < n) {
        erase(cbegin() + count, cend());
        return;
    }
    for (size_type i = n; i < count; ++i)
        push_back(value_type());
}

namespace kit {

Value ValueTraits<RVLotSet>::toValue(const RVLotSet &lots)
{
    Array a;
    a.reserve(lots.size());
    for (const Ref<RVLot> &lot : lots)
        a.push_back(ValueTraits<Ref<RVLot>>::toValue(lot));
    return Value(std::move(a));
}

bool ValueTraits<RVLotSet>::fromValue(const Value &v, RVLotSet &out)
{
    std::vector<Ref<RVLot>> lots;
    if (!ValueTraits<std::vector<Ref<RVLot>>>::fromValue(v, lots))
        return false;
    out = RVLotSet(lots);
    return true;
}

} // namespace kit
