#pragma once

// RVLotSet — a list of lots that shares its storage with the lists it was copied from.
//
// Every instrument transaction keeps the open lots after it, and consecutive transactions of a chain
// mostly keep the same lots: an income passes them through, an opening adds one at the end, a
// closing first in, first out takes a few from the front and may add the open part of the lot it
// ended inside. A copy of a set is a view (first and last position) of the same block of lots, and
// these changes are made on the view without copying: adding at the end writes into the block when
// the view ends where the block's lots end (no other view sees that place), and taking lots off
// the front or the end of a view moves its ends. A lot taken out of the middle of a shared block
// (the open part of a lot an earlier closing cut, which the next closing takes first) leaves a
// hole in the view: the set keeps the few places of its view it leaves out (up to kMaxHoles, then
// it copies its lots into a block of its own). Any other change (a lot replaced, one put in the
// middle, a sort) first copies the view's lots into a block of its own when another view shares
// the block. A set is then a value like a vector: what one set does is never seen in another.
//
// A split (withSplit) makes no lot for each open lot: the set after it is the same view of the same
// block under that split, and each lot put in the block keeps the split it was put under (its
// frame). Reading a lot through the const face answers it as made through the splits since its
// frame (RVLot::throughSplits: made at the first read and kept by the split, so that every set
// reading it so reads the same object); `stored()` of a const position answers the lot as the
// block keeps it, whose date, opening trade, currency and sign of quantity are those of the lot
// it stands for, without making anything. Copying a set's lots into a block of its own keeps their
// frames: nothing is made for it.
//
// Access that can change lots (the non-const begin(), end(), operator[], front(), back(), data())
// makes the set's block its own first, with no holes and every lot made through the set's splits,
// as a change would; read a shared set through a const reference. Positions of the const face are
// not pointers: they step over the holes. `data() const` answers where the view's lots start in
// the block, as the block keeps them. Pointers into a set hold until the set itself changes (other
// sets sharing its block never move it). The reference counts are atomic, so a set may be copied
// on any thread; sets that share a block are changed on one thread (the lots of transactions live
// on the main thread).
//
// A set is 16 bytes, as many as a transaction's lot state holds three of: the view's ends and one
// word, the block itself for a set that reads through no split and leaves no holes, or else a small
// record (Extra: the block, the split, the holes, whether some lot is read through a split) that the
// copies of the set share as they share the block, and that a set changing one of them copies first.

#include "RVLot.h"

#include "kit/Class.h"
#include "kit/Object.h"
#include "kit/Value.h"

#include <algorithm>
#include <atomic>
#include <compare>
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
    class const_iterator;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    // How many places of its view a set leaves out before it copies its lots instead.
    static constexpr std::uint32_t kMaxHoles = 16;

    // A position that reads lots through the set's splits and steps over the set's holes.
    class const_iterator
    {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = kit::Ref<RVLot>;
        using difference_type = std::ptrdiff_t;
        using pointer = const value_type *;
        using reference = const value_type &;

        const_iterator() noexcept = default;

        reference operator*() const
        {
            if (readsStored()) [[likely]]
                return items_[p_];
            return items_[p_]->throughSplits(frame(), split_);
        }
        pointer operator->() const { return &**this; }
        reference operator[](difference_type n) const { return *(*this + n); }

        // The lot as the block keeps it (see above); nothing is made.
        const RVLot *stored() const noexcept { return items_[p_].get(); }
        // Whether the lot read here is the stored one (no split since it was put in the set).
        bool readsStored() const noexcept { return frame() == split_ || !items_[p_]; }
        // The quantity of the lot read here, without making it.
        kit::Decimal quantity() const
        {
            return readsStored() ? items_[p_]->quantity() : items_[p_]->quantityThroughSplits(frame(), split_);
        }
        // The quantity and the cost and commission per share of the lot read here, without making it.
        RVLot::Holding holding() const
        {
            return readsStored() ? items_[p_]->holding() : items_[p_]->holdingThroughSplits(frame(), split_);
        }
        // Whether the sign of the quantity of the lot read here is not `sign`, nearly always without
        // making anything: a split's numerator and denominator are greater than zero, so a quantity
        // keeps its sign through it, or becomes 0 (or NaN) when it leaves the range of a Decimal.
        bool signDiffersFrom(int sign) const
        {
            const int kept = items_[p_]->quantity().sign();
            if ((kept != sign && sign != 0) || readsStored())
                return kept != sign;
            return quantity().sign() != sign;
        }
        // Whether `other` (of this set or another) reads the very lot read here, nearly always without
        // making anything: a lot read through splits is made once for the lot it is made from, its
        // frame and the split read through (RVLot::throughSplits), and is no other lot.
        bool readsSameLotAs(const const_iterator &other) const
        {
            const bool stored = readsStored(), otherStored = other.readsStored();
            if (stored && otherStored)
                return this->stored() == other.stored();
            if (!stored && !otherStored && this->stored() == other.stored() && frame() == other.frame() &&
                split_ == other.split_)
                return true;
            const RVLot *lot = stored ? this->stored() : items_[p_]->madeThroughSplits(frame(), split_);
            const RVLot *otherLot =
                otherStored ? other.stored() : other.items_[other.p_]->madeThroughSplits(other.frame(), other.split_);
            return lot && lot == otherLot;
        }
        // Whether `lot` is the lot read here, without making it.
        bool reads(const RVLot *lot) const noexcept
        {
            return items_[p_].get() == lot || (!readsStored() && items_[p_]->madeThroughSplits(frame(), split_) == lot);
        }

        const_iterator &operator++() noexcept
        {
            ++p_;
            while (k_ < holeCount_ && holes_[k_] == p_) {
                ++p_;
                ++k_;
            }
            return *this;
        }
        const_iterator operator++(int) noexcept
        {
            const_iterator was = *this;
            ++*this;
            return was;
        }
        const_iterator &operator--() noexcept
        {
            --p_;
            while (k_ > 0 && holes_[k_ - 1] == p_) {
                --p_;
                --k_;
            }
            return *this;
        }
        const_iterator operator--(int) noexcept
        {
            const_iterator was = *this;
            --*this;
            return was;
        }
        const_iterator &operator+=(difference_type n) noexcept
        {
            if (holeCount_ == 0) {
                p_ = static_cast<std::uint32_t>(std::int64_t(p_) + n);
                return *this;
            }
            // The place whose count of places not left out before it is the target's, found over
            // the holes (a few) rather than step by step over the lots.
            std::uint32_t place = static_cast<std::uint32_t>(std::int64_t(p_) - k_ + n);
            std::uint32_t k = 0;
            while (k < holeCount_ && holes_[k] <= place) {
                ++place;
                ++k;
            }
            p_ = place;
            k_ = k;
            return *this;
        }
        const_iterator &operator-=(difference_type n) noexcept { return *this += -n; }
        friend const_iterator operator+(const_iterator it, difference_type n) noexcept { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) noexcept { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) noexcept { return it -= n; }
        friend difference_type operator-(const const_iterator &a, const const_iterator &b) noexcept
        {
            return (std::int64_t(a.p_) - a.k_) - (std::int64_t(b.p_) - b.k_);
        }
        friend bool operator==(const const_iterator &a, const const_iterator &b) noexcept { return a.p_ == b.p_; }
        friend std::strong_ordering operator<=>(const const_iterator &a, const const_iterator &b) noexcept
        {
            return a.p_ <=> b.p_;
        }

    private:
        friend class RVLotSet;
        const RVLotSplit *frame() const noexcept { return frames_ ? frames_[p_] : nullptr; }
        const value_type *items_ = nullptr;
        const RVLotSplit *const *frames_ = nullptr;
        const RVLotSplit *split_ = nullptr;
        const std::uint32_t *holes_ = nullptr;
        std::uint32_t holeCount_ = 0;
        std::uint32_t p_ = 0; // the place in the block
        std::uint32_t k_ = 0; // how many holes lie before it
    };

    RVLotSet() noexcept = default;
    RVLotSet(const RVLotSet &other) noexcept : bits_(other.bits_), begin_(other.begin_), end_(other.end_)
    {
        if (hasExtra())
            extra()->refs.fetch_add(1, std::memory_order_relaxed);
        else if (bits_)
            plainBlock()->refs.fetch_add(1, std::memory_order_relaxed);
    }
    RVLotSet(RVLotSet &&other) noexcept
        : bits_(std::exchange(other.bits_, 0)), begin_(std::exchange(other.begin_, 0)),
          end_(std::exchange(other.end_, 0))
    { }
    RVLotSet(std::initializer_list<value_type> lots) { assign(lots.begin(), lots.end()); }
    template <typename InputIt, typename = std::enable_if_t<!std::is_integral_v<InputIt>>>
    RVLotSet(InputIt first, InputIt last)
    {
        assign(first, last);
    }
    explicit RVLotSet(const std::vector<value_type> &lots) { assign(lots.begin(), lots.end()); }
    ~RVLotSet()
    {
        // Most sets a replay lets go of hold nothing (a lot state's created and closed lots): no call.
        if (bits_)
            releaseAll();
    }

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
        std::swap(bits_, other.bits_);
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
    size_type size() const noexcept { return end_ - begin_ - holeCount(); }
    bool empty() const noexcept { return size() == 0; }
    const_iterator begin() const noexcept { return position(begin_, 0); }
    const_iterator end() const noexcept { return position(end_, holeCount()); }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }
    const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }
    const value_type &operator[](size_type i) const { return *(begin() + difference_type(i)); }
    const value_type &at(size_type i) const;
    const value_type &front() const { return *begin(); }
    const value_type &back() const { return *(end() - 1); }
    // Where the view's lots start in the block, as the block keeps them (see above).
    const value_type *data() const noexcept { return cdata(); }

    // The last `count` lots (all of them when there are fewer), as a view of the same block: nothing
    // is copied, and the lots stay shared until either set changes them.
    RVLotSet last(size_type count) const;

    // The set after a split of `numerator` new shares for `denominator` old ones by transaction
    // `transactionID`: the same view of the same block, its lots read through the split (see above).
    // An empty set stays empty. The numbers are not checked (RVLotChain::splitUpdate does).
    RVLotSet withSplit(const kit::Decimal &numerator, const kit::Decimal &denominator, qint32 transactionID) const;
    // The latest split the set's lots are read through (null: none), to which its splitting
    // transaction sets itself as the lots' introducing transaction.
    const RVLotSplit *split() const noexcept
    {
        return hasExtra() ? extra()->split : inBlock() ? plainBlock()->split : nullptr;
    }
    // Whether some lot of the set may be read through a split since it was put in (then made when
    // read): false says none is; true, said also of a tail (last()) of a set that said so, that one may be.
    bool readsThroughSplits() const noexcept
    {
        return hasExtra() ? extra()->throughSplit : inBlock() && plainBlock()->throughSplit;
    }

    // Earliest first: by date, lots of the same date by the number of their opening transaction, so
    // that the order does not depend on the order of a set. Splits change neither.
    static bool earlierLot(const RVLot &a, const RVLot &b)
    {
        if (a.date() != b.date())
            return a.date() < b.date();
        return a.openingTransactionID() < b.openingTransactionID();
    }
    // Where the lots stop being earliest first: the first lot earlier than the one before it (as
    // kept, see earlierLot), or end(). Answered from what the block keeps of its order (the places
    // where a lot is earlier than the one before it), not by reading every lot, so that a closing
    // first in, first out does not read all the open lots of a chain to close the first few.
    const_iterator earliestFirstUntil() const;
    // The sign of the quantity, as the block keeps them, that every lot of the set has (1, 0 or -1),
    // or 2 when they may differ (or the set is empty), answered without reading the lots.
    int storedSign() const;
    // Takes out the lot at the place of `at` (a position of this set or of one that shares its block)
    // when this set holds that place, answering whether it did; the set is left as it was otherwise.
    bool eraseAtPlaceOf(const const_iterator &at);

    // Whether the two sets are the very same view of one block (then equal without a look).
    bool sharesLotsWith(const RVLotSet &other) const noexcept
    {
        if (begin_ != other.begin_ || end_ != other.end_)
            return false;
        if (bits_ == other.bits_)
            return true;
        return block() == other.block() && holes() == other.holes() &&
            (split() == other.split() || (!readsThroughSplits() && !other.readsThroughSplits()));
    }
    friend bool operator==(const RVLotSet &a, const RVLotSet &b);
    friend bool operator!=(const RVLotSet &a, const RVLotSet &b) { return !(a == b); }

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
    // Keeps the split the set reads through (lots put in later are put under it).
    void clear()
    {
        if (inBlock())
            edit();
        if (hasExtra()) {
            Extra &x = edit();
            release(std::exchange(x.block, nullptr));
            releaseHoles(std::exchange(x.holes, nullptr));
            x.throughSplit = false;
            settle();
        } else {
            release(plainBlock());
            bits_ = 0;
        }
        begin_ = end_ = 0;
    }
    // Room for `count` lots in a block of the set's own; a shared set waits for its first change.
    void reserve(size_type count);
    size_type capacity() const noexcept { return block() ? block()->capacity - begin_ : 0; }

    void push_back(const value_type &lot) { emplace_back(lot); }
    void push_back(value_type &&lot) { emplace_back(std::move(lot)); }
    template <typename... Args>
    value_type &emplace_back(Args &&...args)
    {
        // Made first: the arguments may be lots of this set, which making room can move.
        value_type lot(std::forward<Args>(args)...);
        Block *block = this->block();
        if (!block || end_ != block->size || end_ == block->capacity) {
            makeRoomAtEnd(1);
            block = this->block();
        }
        value_type *slot = block->items() + end_;
        new (slot) value_type(std::move(lot));
        const RVLotSplit *split = this->split();
        if (split || block->frames)
            block->setFrame(end_, split);
        block->noteAppended();
        ++block->size;
        ++end_;
        return *slot;
    }
    void pop_back() { erase(cend() - 1); }

    // Positions may come from the const or the non-const begin().
    // What follows the erased lots; a const position, so that taking lots off the front or the end of
    // a shared set copies nothing.
    const_iterator erase(const_iterator position) { return erase(position, position + 1); }
    const_iterator erase(iterator position) { return erase(position, position + 1); }
    template <typename First, typename Last>
    const_iterator erase(First first, Last last)
    {
        return eraseAt(indexOf(first), indexOf(last));
    }
    template <typename Position>
    iterator insert(Position position, const value_type &lot)
    {
        return insert(position, &lot, &lot + 1);
    }
    template <typename Position, typename InputIt>
    iterator insert(Position position, InputIt first, InputIt last)
    {
        const size_type at = indexOf(position);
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
        lots.erase(kept, lots.end());
        return before - lots.size();
    }

private:
    struct alignas(alignof(void *)) Block
    {
        std::atomic<std::uint32_t> refs{1};
        // Lots made in items()[0, size); the sets sharing the block see parts of them.
        std::uint32_t size = 0;
        std::uint32_t capacity = 0;
        bool throughSplit = false;
        // Whether `breaks` and `mixedSigns` tell the block's lots as they are now (see orderOf()).
        bool orderKnown = true;
        // Whether the lots put in the block differ in the sign of their quantity as kept (or some
        // lot is none); `firstSign` is the sign of the first lot put in (2: none yet).
        bool mixedSigns = false;
        std::int8_t firstSign = 2;
        value_type *items() noexcept { return reinterpret_cast<value_type *>(this + 1); }
        // Beside each lot the split it was put under (none: no lot of the block was put under one).
        // The sets that see a lot are under that split or a later one, and hold it: a frame is read
        // only while a set sees its lot.
        const RVLotSplit **frames = nullptr;
        // The split and flag of the one set that sees the block, when it keeps them here (held).
        const RVLotSplit *split = nullptr;
        const RVLotSplit *frame(std::uint32_t i) const noexcept { return frames ? frames[i] : nullptr; }
        void setFrame(std::uint32_t i, const RVLotSplit *frame);
        // The places i (increasing) whose lot is earlier than the lot at i - 1 (or either is none):
        // a run of places without one is earliest first. Kept as lots are put at the block's end,
        // found again over the whole block when asked after any other change (orderKnown false).
        std::vector<std::uint32_t> *breaks = nullptr;
        // Notes the lot just put at place `size` (before size grows).
        void noteAppended() noexcept;
        // After a change other than adding at the end.
        void forgetOrder() noexcept { orderKnown = false; }
        // Drops what it knew of places at `size` and after (lots taken off the block's end).
        void truncateOrder() noexcept;
        // Finds the breaks and the signs again when a change forgot them.
        void knowOrder();
    };
    static_assert(sizeof(Block) % alignof(value_type) == 0);

    // The places of a view a set leaves out, in increasing order, none at either end of the view;
    // shared by the copies of the set.
    struct Holes
    {
        std::atomic<std::uint32_t> refs{1};
        std::uint32_t count = 0;
        std::uint32_t *at() noexcept { return reinterpret_cast<std::uint32_t *>(this + 1); }
    };
    static Holes *makeHoles(std::uint32_t count);
    static void releaseHoles(Holes *holes) noexcept;

    // What a set reads through besides its block, when it reads through a split or leaves holes:
    // shared by the copies of the set (a change to it by one set first makes the set its own).
    struct Extra
    {
        std::atomic<std::uint32_t> refs{1};
        bool throughSplit = false; // see readsThroughSplits()
        Block *block = nullptr; // held
        const RVLotSplit *split = nullptr; // held
        Holes *holes = nullptr; // held
    };
    // The set's block, or its Extra with the low bit set: a set without split or holes costs no more.
    // A set whose block is its own alone keeps its split and flag in the block (the second bit set).
    bool hasExtra() const noexcept { return bits_ & 1u; }
    bool inBlock() const noexcept { return bits_ & 2u; }
    Extra *extra() const noexcept { return reinterpret_cast<Extra *>(bits_ & ~std::uintptr_t(3)); }
    Block *plainBlock() const noexcept { return reinterpret_cast<Block *>(bits_ & ~std::uintptr_t(3)); }
    Block *block() const noexcept { return hasExtra() ? extra()->block : plainBlock(); }
    Holes *holes() const noexcept { return hasExtra() ? extra()->holes : nullptr; }
    // The set's Extra, made its own (made, or copied when shared) for a change.
    Extra &edit();
    // Goes back to the block alone when the set's Extra holds nothing more, or to the block with the
    // split and flag in it when no other set sees the block.
    void settle() noexcept;
    // Sets the block held (the hold passes to the set) without letting go of the one before.
    void setBlock(Block *block)
    {
        if (bits_ & 3u)
            edit().block = block;
        else
            bits_ = reinterpret_cast<std::uintptr_t>(block);
    }
    void releaseAll() noexcept;

    std::uint32_t holeCount() const noexcept
    {
        const Holes *h = holes();
        return h ? h->count : 0;
    }
    const value_type *cdata() const noexcept
    {
        const Block *b = block();
        return b ? const_cast<Block *>(b)->items() + begin_ : nullptr;
    }
    // The const position at place `place` of the block, with `holesBefore` holes before it.
    const_iterator position(std::uint32_t place, std::uint32_t holesBefore) const noexcept
    {
        const_iterator it;
        if (!hasExtra()) {
            if (Block *b = plainBlock()) {
                it.items_ = b->items();
                it.frames_ = b->frames;
                if (inBlock())
                    it.split_ = b->split;
            }
            it.p_ = place;
            it.k_ = holesBefore;
            return it;
        }
        const Extra *x = extra();
        if (!x->block)
            return it;
        it.items_ = x->block->items();
        it.frames_ = x->block->frames;
        it.split_ = x->split;
        if (x->holes) {
            it.holes_ = x->holes->at();
            it.holeCount_ = x->holes->count;
        }
        it.p_ = place;
        it.k_ = holesBefore;
        return it;
    }
    size_type indexOf(const_iterator position) const noexcept
    {
        return static_cast<size_type>(position.p_ - begin_ - position.k_);
    }
    size_type indexOf(const value_type *position) const noexcept { return static_cast<size_type>(position - cdata()); }
    const_iterator eraseAt(size_type from, size_type to);
    // Leaves out `count` places of the block inside the view, in increasing order.
    void addHoles(const std::uint32_t *places, std::uint32_t count);
    // Drops the holes outside the view and moves the view's ends over holes at them.
    void trimHoles();
    // Makes every lot of an own block without holes the lot read through the set's splits.
    void makeStored();

    static Block *allocate(size_type capacity);
    static void destroy(Block *block) noexcept;
    static void release(Block *block) noexcept
    {
        if (block && block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            destroy(block);
    }
    // Whether no other set sees the set's block.
    bool unique() const noexcept
    {
        if (hasExtra()) {
            const Extra *x = extra();
            return x->block && x->refs.load(std::memory_order_acquire) == 1 &&
                x->block->refs.load(std::memory_order_acquire) == 1;
        }
        const Block *b = plainBlock();
        return b && b->refs.load(std::memory_order_acquire) == 1;
    }
    // Makes the block the set's own (a copy of its lots when shared) and answers its first lot.
    value_type *own();
    // Makes the block the set's own, without holes, its lots the last the block holds, with room for
    // `room` more after them: a shared block is copied, a block of its own too small is moved into a
    // larger one (`growing`: the set is growing at its end, and gets more room than asked for).
    void makeOwn(size_type room, bool growing);
    // Makes room for `count` lots written at end_ (the block's end then).
    void makeRoomAtEnd(size_type count);
    iterator insertMoving(size_type at, value_type *items, size_type count);

    // A Block * (held), alone or with its second bit set (its split and flag then in it), or an
    // Extra * with the low bit set (held).
    std::uintptr_t bits_ = 0;
    std::uint32_t begin_ = 0;
    std::uint32_t end_ = 0;
};
static_assert(sizeof(RVLotSet) == 16);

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
