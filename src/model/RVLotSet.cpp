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
    delete block->breaks;
    RVLotSplit::release(block->split);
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

void RVLotSet::Block::noteAppended() noexcept
{
    if (!orderKnown)
        return;
    const value_type *lots = items();
    const RVLot *lot = lots[size].get();
    if (lot) {
        const int sign = lot->quantity().sign();
        if (firstSign == 2)
            firstSign = static_cast<std::int8_t>(sign);
        else if (sign != firstSign)
            mixedSigns = true;
    }
    if (size == 0)
        return;
    const RVLot *before = lots[size - 1].get();
    if (lot && before && !earlierLot(*lot, *before))
        return;
    try {
        if (!breaks)
            breaks = new std::vector<std::uint32_t>;
        breaks->push_back(size);
    } catch (...) {
        orderKnown = false; // found again when asked
    }
}

void RVLotSet::Block::truncateOrder() noexcept
{
    if (!breaks)
        return;
    while (!breaks->empty() && breaks->back() >= size)
        breaks->pop_back();
}

void RVLotSet::Block::knowOrder()
{
    const std::uint32_t count = size;
    if (breaks)
        breaks->clear();
    firstSign = 2;
    mixedSigns = false;
    orderKnown = true;
    for (size = 0; size < count; ++size)
        noteAppended();
    size = count;
}

RVLotSet::const_iterator RVLotSet::earliestFirstUntil() const
{
    Block *b = block();
    if (!b || end_ - begin_ < 2)
        return end();
    if (!b->orderKnown)
        b->knowOrder();
    if (!b->orderKnown) {
        // What the block knows could not be kept (no memory for it): every lot read.
        const const_iterator first = begin(), last = end();
        for (const_iterator it = first + 1; it != last; ++it)
            if (earlierLot(*it.stored(), *(it - 1).stored()))
                return it;
        return last;
    }
    if (!b->breaks)
        return end();
    const std::vector<std::uint32_t> &breaks = *b->breaks;
    const Holes *h = holes();
    const std::uint32_t *at = h ? const_cast<Holes *>(h)->at() : nullptr;
    const std::uint32_t holeCount = h ? h->count : 0;
    const value_type *lots = b->items();
    std::uint32_t k = 0; // the holes before the break
    // A lot of the view earlier than the lot before it in the view has a break at its place or at a
    // place left out between the two: the runs without one are earliest first, and what a hole
    // takes out of a run leaves it so. Each break then names the pair of lots to compare.
    for (auto it = std::upper_bound(breaks.begin(), breaks.end(), begin_); it != breaks.end() && *it < end_; ++it) {
        const std::uint32_t place = *it;
        while (k < holeCount && at[k] < place)
            ++k;
        std::uint32_t next = place, holesBeforeNext = k;
        while (holesBeforeNext < holeCount && at[holesBeforeNext] == next) {
            ++next;
            ++holesBeforeNext;
        }
        std::uint32_t previous = place - 1, holesBeforePrevious = k;
        while (holesBeforePrevious > 0 && at[holesBeforePrevious - 1] == previous) {
            --previous;
            --holesBeforePrevious;
        }
        if (!lots[next] || !lots[previous] || earlierLot(*lots[next], *lots[previous]))
            return position(next, holesBeforeNext);
        while (it + 1 != breaks.end() && *(it + 1) <= next)
            ++it;
    }
    return end();
}

int RVLotSet::storedSign() const
{
    Block *b = block();
    if (!b || begin_ == end_)
        return 2;
    if (!b->orderKnown)
        b->knowOrder();
    return b->mixedSigns || !b->orderKnown ? 2 : b->firstSign;
}

bool RVLotSet::eraseAtPlaceOf(const const_iterator &at)
{
    Block *b = block();
    if (!b || at.items_ != b->items() || at.p_ < begin_ || at.p_ >= end_)
        return false;
    const Holes *h = holes();
    std::uint32_t k = 0;
    if (h) {
        const std::uint32_t *places = const_cast<Holes *>(h)->at();
        while (k < h->count && places[k] < at.p_)
            ++k;
        if (k < h->count && places[k] == at.p_)
            return false;
    }
    const size_type index = at.p_ - begin_ - k;
    eraseAt(index, index + 1);
    return true;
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

RVLotSet::Extra &RVLotSet::edit()
{
    if (hasExtra()) {
        Extra *x = extra();
        if (x->refs.load(std::memory_order_acquire) == 1)
            return *x;
        auto *copy = new Extra;
        copy->throughSplit = x->throughSplit;
        if ((copy->block = x->block))
            copy->block->refs.fetch_add(1, std::memory_order_relaxed);
        copy->split = RVLotSplit::retain(x->split);
        if ((copy->holes = x->holes))
            copy->holes->refs.fetch_add(1, std::memory_order_relaxed);
        releaseAll();
        bits_ = reinterpret_cast<std::uintptr_t>(copy) | 1u;
        return *copy;
    }
    auto *x = new Extra;
    x->block = plainBlock(); // the set's hold passes to it
    if (inBlock()) {
        x->split = RVLotSplit::retain(x->block->split);
        x->throughSplit = x->block->throughSplit;
    }
    bits_ = reinterpret_cast<std::uintptr_t>(x) | 1u;
    return *x;
}

void RVLotSet::settle() noexcept
{
    if (!hasExtra())
        return;
    Extra *x = extra();
    if (x->holes || x->refs.load(std::memory_order_acquire) != 1)
        return;
    Block *block = x->block;
    if (!x->split && !x->throughSplit) {
        bits_ = reinterpret_cast<std::uintptr_t>(block); // its hold passes back to the set
        delete x;
        return;
    }
    if (!block || block->refs.load(std::memory_order_acquire) != 1)
        return;
    RVLotSplit::release(std::exchange(block->split, x->split)); // the hold passes to the block
    block->throughSplit = x->throughSplit;
    bits_ = reinterpret_cast<std::uintptr_t>(block) | 2u;
    delete x;
}

void RVLotSet::releaseAll() noexcept
{
    if (!hasExtra()) {
        release(plainBlock());
        return;
    }
    Extra *x = extra();
    if (x->refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    release(x->block);
    releaseHoles(x->holes);
    RVLotSplit::release(x->split);
    delete x;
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
        // The flag stays as it was: telling the tail's own apart would cost the tail a record of
        // its own, where it shares its set's.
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
    Extra &x = after.edit();
    split->earlier = std::exchange(x.split, split); // the set's hold passes to the new split
    x.throughSplit = true;
    return after;
}

void RVLotSet::trimHoles()
{
    Holes *holes = this->holes();
    if (!holes)
        return;
    const std::uint32_t *at = holes->at();
    std::uint32_t first = 0, last = holes->count;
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
    if (first == 0 && last == holes->count)
        return;
    if (last == first && !extra()->split && !extra()->throughSplit) {
        // No hole left and nothing read through a split: a view of the block without a record of
        // its own (an opening's own lot, the last of a set with holes, is such a view).
        Block *block = extra()->block;
        if (block)
            block->refs.fetch_add(1, std::memory_order_relaxed);
        releaseAll();
        bits_ = reinterpret_cast<std::uintptr_t>(block);
        return;
    }
    Holes *kept = nullptr;
    if (last > first) {
        kept = makeHoles(last - first);
        std::copy(at + first, at + last, kept->at());
    }
    releaseHoles(std::exchange(edit().holes, kept));
    settle();
}

void RVLotSet::addHoles(const std::uint32_t *places, std::uint32_t count)
{
    const std::uint32_t had = holeCount();
    Holes *more = makeHoles(had + count);
    Holes *holes = this->holes();
    const std::uint32_t *at = holes ? holes->at() : nullptr;
    std::merge(at, at + had, places, places + count, more->at());
    releaseHoles(std::exchange(edit().holes, more));
}

RVLotSet::value_type *RVLotSet::own()
{
    if (!block())
        return nullptr;
    if (!unique() || holes())
        makeOwn(0, false);
    if (readsThroughSplits())
        makeStored();
    // What the caller writes there is not seen.
    block()->forgetOrder();
    return block()->items() + begin_;
}

void RVLotSet::makeStored()
{
    Block *block = this->block();
    block->forgetOrder();
    const RVLotSplit *split = this->split();
    value_type *items = block->items();
    for (std::uint32_t i = begin_; i < end_; ++i) {
        const RVLotSplit *frame = block->frame(i);
        if (frame == split)
            continue;
        if (items[i]) {
            // Held before the lot through the splits replaces the lot that keeps it.
            value_type made = items[i]->throughSplits(frame, split);
            items[i] = std::move(made);
        }
        block->setFrame(i, split);
    }
    edit().throughSplit = false; // the set's own: unique (see own())
    settle();
}

void RVLotSet::makeOwn(size_type room, bool growing)
{
    const size_type count = size();
    if (unique()) {
        // Lots after the set's end are seen by no set now.
        Block *block = this->block();
        value_type *items = block->items();
        const RVLotSplit **frames = block->frames;
        for (std::uint32_t i = end_; i < block->size; ++i)
            items[i].~value_type();
        block->size = end_;
        block->truncateOrder();
        if (Holes *had = this->holes()) {
            block->forgetOrder();
            // The lots in the holes are seen by no set either: the others move up over them.
            const std::uint32_t *at = had->at();
            const std::uint32_t holes = had->count;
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
            block->size = to;
            end_ = to;
            releaseHoles(std::exchange(edit().holes, nullptr));
            settle();
        }
        if (block->capacity - end_ >= room)
            return;
        Block *larger = allocate(grownCapacity(count, room, growing));
        value_type *to = larger->items();
        for (size_type i = 0; i < count; ++i) {
            new (to + i) value_type(std::move(items[begin_ + i]));
            if (frames)
                larger->setFrame(static_cast<std::uint32_t>(i), frames[begin_ + i]);
        }
        larger->size = static_cast<std::uint32_t>(count);
        larger->forgetOrder();
        setBlock(larger);
        destroy(block);
        begin_ = 0;
        end_ = static_cast<std::uint32_t>(count);
        settle();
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
    copy->forgetOrder();
    if (bits_ & 3u) {
        Extra &x = edit();
        release(std::exchange(x.block, copy));
        releaseHoles(std::exchange(x.holes, nullptr));
        settle();
    } else {
        release(plainBlock());
        setBlock(copy);
    }
    begin_ = 0;
    end_ = static_cast<std::uint32_t>(count);
}

void RVLotSet::makeRoomAtEnd(size_type count)
{
    Block *block = this->block();
    if (!block) {
        setBlock(allocate(std::max<size_type>(count, 4)));
        begin_ = end_ = 0;
        return;
    }
    const bool atEnd = end_ == block->size;
    if (atEnd && block->capacity - end_ >= count)
        return;
    if (!atEnd && end_ > begin_ && block->capacity - block->size >= count && !unique()) {
        // A set that took lots off its end (seen by other sets) and now adds lots leaves those places
        // out rather than copy its lots, when they are few: a closing first in, first out takes the
        // open part of a lot cut before, which is last, and may put the open part of the lot it cuts.
        const std::uint32_t gap = block->size - end_;
        if (holeCount() + gap <= kMaxHoles) {
            std::uint32_t places[kMaxHoles];
            for (std::uint32_t i = 0; i < gap; ++i)
                places[i] = end_ + i;
            addHoles(places, gap);
            end_ = block->size;
            return;
        }
    }
    makeOwn(count, atEnd || unique());
}

void RVLotSet::reserve(size_type count)
{
    if (!block()) {
        if (count > 0)
            setBlock(allocate(count));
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
            value_type *items = block()->items();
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
        Block *block = this->block();
        if (unique() && end_ == block->size) {
            value_type *items = block->items();
            for (std::uint32_t i = end_; i-- > stop;)
                items[i].~value_type();
            block->size = stop;
            block->truncateOrder();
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
    Block *block = this->block();
    block->forgetOrder();
    value_type *items = block->items() + begin_;
    std::move(items + to, items + n, items + from);
    if (const RVLotSplit **frames = block->frames ? block->frames + begin_ : nullptr)
        std::copy(frames + to, frames + n, frames + from);
    for (size_type i = n - count; i < n; ++i)
        items[i].~value_type();
    block->size -= static_cast<std::uint32_t>(count);
    end_ -= static_cast<std::uint32_t>(count);
    return cbegin() + difference_type(from);
}

RVLotSet::iterator RVLotSet::insertMoving(size_type at, value_type *lots, size_type count)
{
    const size_type n = size();
    makeOwn(count, false);
    if (readsThroughSplits())
        makeStored();
    Block *block = this->block();
    block->forgetOrder();
    const RVLotSplit *split = this->split();
    value_type *items = block->items() + begin_;
    for (size_type i = 0; i < count; ++i) {
        new (items + n + i) value_type();
        block->setFrame(static_cast<std::uint32_t>(begin_ + n + i), split);
    }
    block->size += static_cast<std::uint32_t>(count);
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
