#include "RVLotSet.h"

#include <algorithm>
#include <utility>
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
    delete[] block->frames;
    block->~Block();
    ::operator delete(block);
}

void RVLotSet::Block::setFrame(std::uint32_t i, const RVLotSplit *frame)
{
    if (!frames) {
        if (!frame)
            return;
        frames = new const RVLotSplit *[capacity]();
    }
    frames[i] = frame;
}

RVLotSet::Holes *RVLotSet::makeHoles(std::uint32_t count)
{
    void *memory = ::operator new(sizeof(Holes) + count * sizeof(std::uint32_t));
    Holes *holes = new (memory) Holes;
    holes->count = count;
    return holes;
}

void RVLotSet::releaseHoles(Holes *holes) noexcept
{
    if (holes && holes->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        holes->~Holes();
        ::operator delete(holes);
    }
}

const RVLotSet::value_type &RVLotSet::at(size_type i) const
{
    if (i >= size())
        throw std::out_of_range("RVLotSet::at");
    return (*this)[i];
}

bool operator==(const RVLotSet &a, const RVLotSet &b)
{
    if (a.sharesLotsWith(b))
        return true;
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

RVLotSet RVLotSet::last(size_type count) const
{
    if (count == 0)
        return RVLotSet();
    RVLotSet tail(*this);
    if (count < size()) {
        tail.begin_ = (cend() - difference_type(count)).p_;
        tail.trimHoles();
        if (throughSplit_)
            for (std::uint32_t i = tail.begin_; i < end_ && !(tail.throughSplit_ = block_->frame(i) != split_);)
                ++i;
    }
    return tail;
}

RVLotSet RVLotSet::withSplit(const kit::Decimal &numerator, const kit::Decimal &denominator, qint32 transactionID) const
{
    if (empty())
        return RVLotSet();
    RVLotSet after(*this);
    auto *split = new RVLotSplit;
    split->numerator = numerator;
    split->denominator = denominator;
    split->transactionID = transactionID;
    split->earlier = std::exchange(after.split_, split); // the set's hold passes to the new split
    after.throughSplit_ = true;
    return after;
}

void RVLotSet::trimHoles()
{
    if (!holes_)
        return;
    const std::uint32_t *at = holes_->at();
    std::uint32_t first = 0, last = holes_->count;
    while (first < last && at[first] <= begin_) {
        if (at[first] == begin_)
            ++begin_;
        ++first;
    }
    while (last > first && at[last - 1] >= end_ - 1) {
        if (at[last - 1] == end_ - 1)
            --end_;
        --last;
    }
    if (first == 0 && last == holes_->count)
        return;
    Holes *kept = nullptr;
    if (last > first) {
        kept = makeHoles(last - first);
        std::copy(at + first, at + last, kept->at());
    }
    releaseHoles(std::exchange(holes_, kept));
}

void RVLotSet::addHoles(const std::uint32_t *places, std::uint32_t count)
{
    const std::uint32_t had = holeCount();
    Holes *more = makeHoles(had + count);
    const std::uint32_t *at = holes_ ? holes_->at() : nullptr;
    std::merge(at, at + had, places, places + count, more->at());
    releaseHoles(std::exchange(holes_, more));
}

RVLotSet::value_type *RVLotSet::own()
{
    if (!block_)
        return nullptr;
    if (!unique() || holes_)
        makeOwn(0, false);
    if (throughSplit_)
        makeStored();
    return block_->items() + begin_;
}

void RVLotSet::makeStored()
{
    value_type *items = block_->items();
    for (std::uint32_t i = begin_; i < end_; ++i) {
        const RVLotSplit *frame = block_->frame(i);
        if (frame == split_)
            continue;
        if (items[i]) {
            // Held before the lot through the splits replaces the lot that keeps it.
            value_type made = items[i]->throughSplits(frame, split_);
            items[i] = std::move(made);
        }
        block_->setFrame(i, split_);
    }
    throughSplit_ = false;
}

void RVLotSet::makeOwn(size_type room, bool growing)
{
    const size_type count = size();
    if (unique()) {
        // Lots after the set's end are seen by no set now.
        value_type *items = block_->items();
        const RVLotSplit **frames = block_->frames;
        for (std::uint32_t i = end_; i < block_->size; ++i)
            items[i].~value_type();
        block_->size = end_;
        if (holes_) {
            // The lots in the holes are seen by no set either: the others move up over them.
            const std::uint32_t *at = holes_->at();
            const std::uint32_t holes = holes_->count;
            std::uint32_t to = begin_, k = 0;
            for (std::uint32_t from = begin_; from < end_; ++from) {
                if (k < holes && at[k] == from) {
                    ++k;
                    continue;
                }
                if (to != from) {
                    items[to] = std::move(items[from]);
                    if (frames)
                        frames[to] = frames[from];
                }
                ++to;
            }
            for (std::uint32_t i = to; i < end_; ++i)
                items[i].~value_type();
            block_->size = to;
            end_ = to;
            releaseHoles(std::exchange(holes_, nullptr));
        }
        if (block_->capacity - end_ >= room)
            return;
        Block *larger = allocate(grownCapacity(count, room, growing));
        value_type *to = larger->items();
        for (size_type i = 0; i < count; ++i) {
            new (to + i) value_type(std::move(items[begin_ + i]));
            if (frames)
                larger->setFrame(static_cast<std::uint32_t>(i), frames[begin_ + i]);
        }
        larger->size = static_cast<std::uint32_t>(count);
        destroy(block_);
        block_ = larger;
        begin_ = 0;
        end_ = static_cast<std::uint32_t>(count);
        return;
    }
    Block *copy = allocate(grownCapacity(count, room, growing));
    value_type *to = copy->items();
    size_type i = 0;
    for (const_iterator it = cbegin(), stop = cend(); it != stop; ++it, ++i) {
        new (to + i) value_type(it.items_[it.p_]);
        if (it.frames_)
            copy->setFrame(static_cast<std::uint32_t>(i), it.frame());
    }
    copy->size = static_cast<std::uint32_t>(count);
    release();
    releaseHoles(std::exchange(holes_, nullptr));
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

RVLotSet::const_iterator RVLotSet::eraseAt(size_type from, size_type to)
{
    const size_type count = to - from;
    const size_type n = size();
    if (count == 0)
        return cbegin() + difference_type(from);
    if (count == n) {
        clear();
        return cbegin();
    }
    if (from == 0) {
        // Off the front: the view starts later; lots no other set sees are let go now.
        const std::uint32_t start = (cbegin() + difference_type(count)).p_;
        if (unique()) {
            value_type *items = block_->items();
            for (std::uint32_t i = begin_; i < start; ++i)
                items[i] = nullptr;
        }
        begin_ = start;
        trimHoles();
        return cbegin();
    }
    if (to == n) {
        // Off the end: the view ends earlier; a block of its own gives the lots back.
        const std::uint32_t stop = (cbegin() + difference_type(from - 1)).p_ + 1;
        if (unique() && end_ == block_->size) {
            value_type *items = block_->items();
            for (std::uint32_t i = end_; i-- > stop;)
                items[i].~value_type();
            block_->size = stop;
        }
        end_ = stop;
        trimHoles();
        return cend();
    }
    if (!unique() && holeCount() + count <= kMaxHoles) {
        // Out of the middle of a shared block: the set leaves the places out.
        std::uint32_t places[kMaxHoles];
        const_iterator it = cbegin() + difference_type(from);
        for (size_type i = 0; i < count; ++i, ++it)
            places[i] = it.p_;
        addHoles(places, static_cast<std::uint32_t>(count));
        return cbegin() + difference_type(from);
    }
    // The lots move with their frames: nothing is made through the splits for it.
    makeOwn(0, false);
    value_type *items = block_->items() + begin_;
    std::move(items + to, items + n, items + from);
    if (const RVLotSplit **frames = block_->frames ? block_->frames + begin_ : nullptr)
        std::copy(frames + to, frames + n, frames + from);
    for (size_type i = n - count; i < n; ++i)
        items[i].~value_type();
    block_->size -= static_cast<std::uint32_t>(count);
    end_ -= static_cast<std::uint32_t>(count);
    return cbegin() + difference_type(from);
}

RVLotSet::iterator RVLotSet::insertMoving(size_type at, value_type *lots, size_type count)
{
    const size_type n = size();
    makeOwn(count, false);
    if (throughSplit_)
        makeStored();
    value_type *items = block_->items() + begin_;
    for (size_type i = 0; i < count; ++i) {
        new (items + n + i) value_type();
        block_->setFrame(static_cast<std::uint32_t>(begin_ + n + i), split_);
    }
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
        erase(cbegin() + difference_type(count), cend());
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
