#include "RVLot.h"

#include "RVCachedCast.h"
#include "RVPortfolio.h"
#include "RVPosition.h"
#include "RVQuoteClient.h"
#include "RVTradeValues.h"
#include "RVTransactions.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"

#include <algorithm>
#include <bit>
#include <atomic>
#include <iterator>
#include <mutex>
#include <new>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

using kit::Decimal;
using kit::Ref;

KIT_CLASS(RVLot, kit::Object)
{
    cls.property("quantity", &RVLot::quantity)
        .property("splitRatio", &RVLot::splitRatio)
        .property("costPerShare", &RVLot::costPerShare)
        .property("pricePerShare", &RVLot::pricePerShare)
        .property("commissionPerShare", &RVLot::commissionPerShare)
        .property("date", &RVLot::date)
        .property("tradeCurrency", &RVLot::tradeCurrency)
        .property("cost", &RVLot::cost)
        .property("price", &RVLot::price)
        .property("commission", &RVLot::commission)
        .property("type", &RVLot::type)
        .property("closeDate", &RVLot::closeDate)
        .property("buyDate", &RVLot::buyDate)
        .property("sellDate", &RVLot::sellDate)
        .property("buyPrice", &RVLot::buyPrice)
        .property("sellPrice", &RVLot::sellPrice)
        .property("costBasis", &RVLot::costBasis)
        .property("proceeds", &RVLot::proceeds)
        .property("realizedGain", &RVLot::realizedGain)
        .property("quantityBeforeSplits", &RVLot::quantityBeforeSplits)
        .property("matchedQuantity", &RVLot::matchedQuantity)
        .property("unmatchedQuantity", &RVLot::unmatchedQuantity)
        .property("openingTransaction", &RVLot::openingTransaction)
        .property("closingTransaction", &RVLot::closingTransaction)
        .property(
            "introducingTransaction",
            [](const RVLot &lot) { return RVCachedCast<RVInstrumentTransaction>(lot.introducingTransaction().get()); })
        .property("instrument", &RVLot::instrument)
        .property("portfolio", &RVLot::portfolio)
        .property("peakPrice", &RVLot::peakPrice)
        // Market values in the currency of the lot's own portfolio, from its instrument's quotes.
        .method("valueAtDate:",
                [](const RVLot &lot, const kit::Date &date) { return lot.valueAtDate(date, lot.marketValue()); })
        .method("unrealizedGainBetweenDate:andDate:",
                [](const RVLot &lot, const kit::Date &from, const kit::Date &to) {
                    return lot.unrealizedGainBetweenDate(from, to, lot.marketValue());
                })
        .dependentKey("peakPrice",
                      {"introducingTransaction.instrument.historicalQuotes",
                       "introducingTransaction.instrument.currentQuote.price"})
        .dependentKey("cost", {"quantity", "costPerShare"})
        .dependentKey("commission", {"quantity", "commissionPerShare"})
        .dependentKey("value", {"quantity", "pricePerShare"});
}

namespace {

bool sameCurrency(const QString &a, const QString &b) { return a == b && a.isNull() == b.isNull(); }

} // namespace

// The numbers that did not pack follow the record, as many as there are.
struct RVLot::Overflow
{
    QString tradeCurrency; // when hasOwnCurrency
    bool hasOwnCurrency = false;
    std::uint8_t count = 0;

    Decimal *numbers() noexcept { return reinterpret_cast<Decimal *>(this + 1); }
    const Decimal *numbers() const noexcept { return reinterpret_cast<const Decimal *>(this + 1); }

    static std::size_t bytes(std::uint8_t count) noexcept { return sizeof(Overflow) + count * sizeof(Decimal); }
};

RVLot::RVLot(Values &&values, const std::uint64_t (&words)[5], std::uint8_t unpacked, bool ownCurrency,
             RVTradeSnapshotPtr opening, qint32 introducingTransactionID)
    : date_(values.date), opening_(std::move(opening)), introducingTransactionID_(introducingTransactionID)
{
    static_assert(sizeof(RVLot) % alignof(Overflow) == 0 && sizeof(Overflow) % alignof(Decimal) == 0);
    static_assert(std::is_trivially_destructible_v<Decimal>);
    std::copy(std::begin(words), std::end(words), std::begin(words_));
    if (unpacked == 0 && !ownCurrency)
        return;
    Overflow *overflow = new (reinterpret_cast<char *>(this) + sizeof(RVLot)) Overflow;
    hasOverflow_ = true;
    overflow->count = unpacked;
    const Decimal *numbers[kNumbers] = {&values.quantity, &values.splitRatio, &values.costPerShare,
                                        &values.pricePerShare, &values.commissionPerShare};
    for (int i = 0; i < kNumbers; ++i)
        if (words_[i] & kInOverflow)
            new (overflow->numbers() + (words_[i] & ~kInOverflow)) Decimal(*numbers[i]);
    if (ownCurrency) {
        overflow->hasOwnCurrency = true;
        overflow->tradeCurrency = std::move(values.tradeCurrency);
    }
}

// ---- RVTradeSnapshot ----

RVTradeSnapshot::RVTradeSnapshot(const RVTradeSnapshot &other)
    : transactionID(other.transactionID), date(other.date), transaction(other.transaction),
      unpacked_(other.unpacked_ ? std::make_unique<Unpacked>(*other.unpacked_) : nullptr),
      tradeCurrency(other.tradeCurrency), isTransfer(other.isTransfer), isClosing(other.isClosing)
{
    std::copy(std::begin(other.words_), std::end(other.words_), std::begin(words_));
}

RVTradeSnapshot::RVTradeSnapshot(RVTradeSnapshot &&other) noexcept
    : transactionID(other.transactionID), date(other.date), transaction(std::move(other.transaction)),
      unpacked_(std::move(other.unpacked_)), tradeCurrency(other.tradeCurrency), isTransfer(other.isTransfer),
      isClosing(other.isClosing)
{
    std::copy(std::begin(other.words_), std::end(other.words_), std::begin(words_));
}

RVTradeSnapshot &RVTradeSnapshot::operator=(const RVTradeSnapshot &other)
{
    if (this != &other)
        *this = RVTradeSnapshot(other);
    return *this;
}

// The count of references stays the snapshot's own: values move, references do not.
RVTradeSnapshot &RVTradeSnapshot::operator=(RVTradeSnapshot &&other) noexcept
{
    if (this == &other)
        return *this;
    transactionID = other.transactionID;
    date = other.date;
    transaction = std::move(other.transaction);
    std::copy(std::begin(other.words_), std::end(other.words_), std::begin(words_));
    unpacked_ = std::move(other.unpacked_);
    tradeCurrency = other.tradeCurrency;
    isTransfer = other.isTransfer;
    isClosing = other.isClosing;
    return *this;
}

RVSnapshotRef<RVTradeSnapshot> RVTradeSnapshot::make(RVTradeSnapshot &&values)
{
    return RVSnapshotRef<RVTradeSnapshot>::retaining(new RVTradeSnapshot(std::move(values)));
}

RVSnapshotRef<RVTradeSnapshot> RVTradeSnapshot::make()
{
    return RVSnapshotRef<RVTradeSnapshot>::retaining(new RVTradeSnapshot);
}

void RVTradeSnapshot::setUnpacked(Number which, const Decimal &value)
{
    if (!unpacked_)
        unpacked_ = std::make_unique<Unpacked>();
    unpacked_->numbers[which] = value;
    words_[which] = kUnpacked;
}

// ---- Currency codes ----
//
// Each distinct text gets the next number; the texts are kept in runs that double in length (16,
// 32, 64, ... texts), found from the number alone and never moved, so that a read takes no lock: a
// number is only ever read after the code that made it, and its run's pointer is published before.
// Finding a text's number takes the lock, except for the text this thread found last.

namespace {

static_assert(sizeof(RVTradeSnapshot) == 88 && sizeof(RVLot) == 120);

class CurrencyTexts
{
public:
    std::uint32_t indexOf(const QString &text)
    {
        thread_local QString lastText;
        thread_local std::uint32_t lastIndex = 0;
        if (lastIndex != 0 && lastText.isNull() == text.isNull() && lastText == text)
            return lastIndex;
        std::uint32_t index;
        {
            std::lock_guard<std::mutex> guard(lock_);
            const auto found = indexes_.find(text);
            if (found != indexes_.end()) {
                index = found->second;
            } else {
                KIT_ASSERT_MSG(count_ < kMaxTexts, "more currency codes than a number holds");
                index = ++count_;
                const auto [run, place] = where(index);
                QString *texts = runs_[run].load(std::memory_order_relaxed);
                if (!texts) {
                    texts = new QString[std::size_t(kFirstRun) << run];
                    runs_[run].store(texts, std::memory_order_release);
                }
                texts[place] = text;
                indexes_.emplace(text, index);
            }
        }
        lastText = text;
        lastIndex = index;
        return index;
    }

    const QString &text(std::uint32_t index) const noexcept
    {
        const auto [run, place] = where(index);
        return runs_[run].load(std::memory_order_acquire)[place];
    }

private:
    static constexpr std::uint32_t kFirstRun = 16;
    static constexpr int kRuns = 28; // 16 × (2^28 − 1) texts
    static constexpr std::uint32_t kMaxTexts = 0xFFFFFFF0u;

    // Number 1 is the first place of the first run.
    static std::pair<int, std::uint32_t> where(std::uint32_t index) noexcept
    {
        const std::uint64_t n = std::uint64_t(index) - 1 + kFirstRun;
        const int run = int(std::bit_width(n)) - 5; // 16 = 2^4 starts run 0
        return {run, std::uint32_t(n - (std::uint64_t(kFirstRun) << run))};
    }

    struct Hash
    {
        std::size_t operator()(const QString &text) const noexcept { return qHash(text); }
    };
    // The null text is number 0; the empty one is a text like any other.
    struct Same
    {
        bool operator()(const QString &a, const QString &b) const noexcept { return sameCurrency(a, b); }
    };

    std::mutex lock_;
    std::uint32_t count_ = 0;
    std::unordered_map<QString, std::uint32_t, Hash, Same> indexes_;
    std::atomic<QString *> runs_[kRuns] = {};
};

CurrencyTexts &currencyTexts()
{
    // Never destroyed: snapshots may be read at the very end of the process.
    static CurrencyTexts *texts = new CurrencyTexts;
    return *texts;
}

} // namespace

RVCurrencyCode::RVCurrencyCode(const QString &text) : index_(text.isNull() ? 0 : currencyTexts().indexOf(text)) { }

QString RVCurrencyCode::string() const { return index_ == 0 ? QString() : currencyTexts().text(index_); }

// ---- The pool of lots ----
//
// Lots without an overflow record are all of one size and the engine's most numerous objects: they
// come from slabs of slots, a slot given back is the next one handed out, and the slabs stay for the
// process (a replay after an edit makes about as many lots as it lets go). Lots are made and let go
// on any thread that holds them, so the pool has a lock (uncontended: the lots of transactions live
// on the main thread). Built with AddressSanitizer, every lot is an allocation of its own, so that its
// checks of use after free and of leaks see each lot.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RV_LOT_POOL_OFF 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define RV_LOT_POOL_OFF 1
#endif

namespace {

#ifndef RV_LOT_POOL_OFF
class LotPool
{
public:
    void *take(std::size_t size)
    {
        Guard guard(lock_);
        if (!free_) [[unlikely]]
            grow(size);
        Slot *slot = free_;
        free_ = slot->next;
        return slot;
    }

    void give(void *memory) noexcept
    {
        Guard guard(lock_);
        auto *slot = static_cast<Slot *>(memory);
        slot->next = free_;
        free_ = slot;
    }

private:
    struct Slot
    {
        Slot *next;
    };
    struct Guard
    {
        std::atomic_flag &flag;
        explicit Guard(std::atomic_flag &f) : flag(f)
        {
            while (flag.test_and_set(std::memory_order_acquire))
                flag.wait(true, std::memory_order_relaxed);
        }
        ~Guard()
        {
            flag.clear(std::memory_order_release);
            flag.notify_one();
        }
    };

    // A slab of slots for lots of `size` bytes, threaded onto the free list (first slot first).
    void grow(std::size_t size)
    {
        constexpr std::size_t kSlabBytes = 64 * 1024;
        const std::size_t count = kSlabBytes / size;
        char *slab = static_cast<char *>(::operator new(count *size));
        for (std::size_t i = count; i-- > 0;) {
            auto *slot = reinterpret_cast<Slot *>(slab + i * size);
            slot->next = free_;
            free_ = slot;
        }
    }

    std::atomic_flag lock_;
    Slot *free_ = nullptr;
};

LotPool &lotPool()
{
    // Never destroyed: lots may be let go at the very end of the process.
    static LotPool *pool = new LotPool;
    return *pool;
}

LotPool &snapshotPool()
{
    static LotPool *pool = new LotPool;
    return *pool;
}
#endif

// Memory of a lot given back: to the pool when it came from there (a lot without an overflow record).
void giveBack(void *memory, [[maybe_unused]] bool pooled) noexcept
{
#ifndef RV_LOT_POOL_OFF
    if (pooled) {
        lotPool().give(memory);
        return;
    }
#endif
    ::operator delete(memory);
}

} // namespace

void *RVTradeSnapshot::operator new(std::size_t size)
{
#ifndef RV_LOT_POOL_OFF
    return snapshotPool().take(size); // the size of RVTradeSnapshot: nothing derives from it
#else
    return ::operator new(size);
#endif
}

void RVTradeSnapshot::operator delete(void *memory) noexcept
{
#ifndef RV_LOT_POOL_OFF
    snapshotPool().give(memory);
#else
    ::operator delete(memory);
#endif
}

void *RVLot::operator new(std::size_t size, OverflowRoom room)
{
#ifndef RV_LOT_POOL_OFF
    if (room.bytes == 0)
        return lotPool().take(size); // the size of RVLot: the class is final
#endif
    return ::operator new(size + room.bytes);
}

void RVLot::operator delete(RVLot *lot, std::destroying_delete_t) noexcept
{
    // A lot has an overflow record exactly when it was allocated with room for one.
    const bool pooled = !lot->hasOverflow_;
    lot->~RVLot();
    giveBack(lot, pooled);
}

void RVLot::operator delete(void *memory, OverflowRoom room) noexcept { giveBack(memory, room.bytes == 0); }

RVLot::~RVLot()
{
    forgetEarlierClosings();
    if (hasOverflow_)
        overflow()->~Overflow();
}

RVLot::Overflow *RVLot::overflow() const noexcept
{
    return std::launder(
        reinterpret_cast<Overflow *>(reinterpret_cast<char *>(const_cast<RVLot *>(this)) + sizeof(RVLot)));
}

RVLot::Values RVLot::values() const
{
    Values v;
    v.quantity = quantity();
    v.splitRatio = splitRatio();
    v.costPerShare = costPerShare();
    v.pricePerShare = pricePerShare();
    v.commissionPerShare = commissionPerShare();
    v.date = date_;
    v.tradeCurrency = tradeCurrency();
    return v;
}

Decimal RVLot::overflowNumber(std::uint64_t word) const noexcept { return overflow()->numbers()[word & ~kInOverflow]; }

const QString *RVLot::ownCurrency() const noexcept
{
    const Overflow *record = overflow();
    return record->hasOwnCurrency ? &record->tradeCurrency : nullptr;
}

kit::Ref<RVLot> RVLot::lotWithValues(const Values &values, RVTradeSnapshotPtr opening, qint32 introducingTransactionID)
{
    return lotWithValues(Values(values), std::move(opening), introducingTransactionID);
}

kit::Ref<RVLot> RVLot::lotWithValues(Values &&values, RVTradeSnapshotPtr opening, qint32 introducingTransactionID)
{
    const Decimal *numbers[kNumbers] = {&values.quantity, &values.splitRatio, &values.costPerShare,
                                        &values.pricePerShare, &values.commissionPerShare};
    std::uint64_t words[kNumbers];
    std::uint8_t unpacked = 0;
    for (int i = 0; i < kNumbers; ++i)
        if (!numbers[i]->pack(&words[i]))
            words[i] = kInOverflow | unpacked++;
    const bool ownCurrency = !sameCurrency(values.tradeCurrency, opening ? opening->tradeCurrency.string() : QString());
    const OverflowRoom room{unpacked == 0 && !ownCurrency ? 0 : Overflow::bytes(unpacked)};
    return kit::Ref<RVLot>(new (room) RVLot(std::move(values), words, unpacked, ownCurrency, std::move(opening),
                                            introducingTransactionID));
}

kit::Ref<RVLot> RVLot::lotOpenedBy(RVTradeSnapshotPtr opening)
{
    Values v;
    if (opening) {
        v.quantity = opening->quantity();
        v.costPerShare = opening->costPerShare();
        v.pricePerShare = opening->pricePerShare();
        v.commissionPerShare = opening->commissionPerShare();
        v.date = opening->date;
        v.tradeCurrency = opening->tradeCurrency;
    }
    const qint32 id = opening ? opening->transactionID : 0;
    return lotWithValues(std::move(v), std::move(opening), id);
}

kit::Ref<RVLot> RVLot::lotWithQuantity(const Decimal &quantity, qint32 transactionID) const
{
    // The same record with another quantity: a closing cuts two lots so from each lot it ends
    // inside, and the other words need no unpacking.
    std::uint64_t word;
    if (hasOverflow_ || !quantity.pack(&word)) {
        Values v = values();
        v.quantity = quantity;
        return lotWithValues(std::move(v), opening_, transactionID);
    }
    Ref<RVLot> lot(new (OverflowRoom{}) RVLot());
    std::copy(std::begin(words_), std::end(words_), std::begin(lot->words_));
    lot->words_[kQuantity] = word;
    lot->date_ = date_;
    lot->opening_ = opening_;
    lot->introducingTransactionID_ = transactionID;
    return lot;
}

namespace {

// What a split gives of a quantity (`up`) and of a value per share (`down`): each product formed
// before its one division. A multiplication or a division by 1 (a 2-for-1 split's denominator) is
// left out, since it gives the very value back.
struct SplitArithmetic
{
    const Decimal &numerator;
    const Decimal &denominator;
    bool byNumerator = numerator != Decimal::one();
    bool byDenominator = denominator != Decimal::one();

    Decimal up(const Decimal &x) const
    {
        Decimal r = byNumerator ? x * numerator : x;
        return byDenominator ? r / denominator : r;
    }
    Decimal down(const Decimal &x) const
    {
        Decimal r = byDenominator ? x * denominator : x;
        return byNumerator ? r / numerator : r;
    }
    void apply(RVLot::Values &v) const
    {
        v.quantity = up(v.quantity);
        v.splitRatio = up(v.splitRatio);
        v.costPerShare = down(v.costPerShare);
        v.pricePerShare = down(v.pricePerShare);
        v.commissionPerShare = down(v.commissionPerShare);
    }
};

// Calls `step` with each split after `frame` up to `split`, earliest first.
template <typename Step>
void forEachSplit(const RVLotSplit *frame, const RVLotSplit *split, Step step)
{
    const RVLotSplit *few[16];
    std::vector<const RVLotSplit *> many;
    std::size_t count = 0;
    for (const RVLotSplit *s = split; s != frame; s = s->earlier) {
        KIT_ASSERT_MSG(s, "a lot read through splits that do not follow its own");
        if (count < std::size(few))
            few[count] = s;
        else
            many.push_back(s);
        ++count;
    }
    for (std::size_t i = count; i-- > 0;)
        step(*(i < std::size(few) ? few[i] : many[i - std::size(few)]));
}

// Guards the making of lots through splits (lots are read on any thread that holds them; made
// nearly always on the main thread, uncontended).
std::atomic_flag throughSplitsLock;

struct ThroughSplitsGuard
{
    ThroughSplitsGuard()
    {
        while (throughSplitsLock.test_and_set(std::memory_order_acquire))
            throughSplitsLock.wait(true, std::memory_order_relaxed);
    }
    ~ThroughSplitsGuard()
    {
        throughSplitsLock.clear(std::memory_order_release);
        throughSplitsLock.notify_one();
    }
};

} // namespace

kit::Ref<RVLot> RVLot::lotWithSplit(const Decimal &numerator, const Decimal &denominator, qint32 transactionID) const
{
    Values v = values();
    SplitArithmetic{numerator, denominator}.apply(v);
    return lotWithValues(std::move(v), opening_, transactionID);
}

// The lots made through a split, by the lot each was made from (held, so that no other lot takes its
// address while the split lives) and its frame.
struct RVLotSplit::Made
{
    struct Entry
    {
        Ref<RVLot> from;
        const RVLotSplit *frame;
        Ref<RVLot> lot;
    };
    std::unordered_multimap<const RVLot *, Entry> lots;

    const Ref<RVLot> *find(const RVLot *from, const RVLotSplit *frame) const
    {
        for (auto [it, end] = lots.equal_range(from); it != end; ++it)
            if (it->second.frame == frame)
                return &it->second.lot;
        return nullptr;
    }
};

RVLotSplit::~RVLotSplit()
{
    delete made;
    RVLotSplit::release(std::exchange(earlier, nullptr));
}

const RVLot *RVLot::madeThroughSplits(const RVLotSplit *frame, const RVLotSplit *split) const noexcept
{
    ThroughSplitsGuard guard;
    const Ref<RVLot> *made = split->made ? split->made->find(this, frame) : nullptr;
    return made ? made->get() : nullptr;
}

const kit::Ref<RVLot> &RVLot::throughSplits(const RVLotSplit *frame, const RVLotSplit *split) const
{
    {
        ThroughSplitsGuard guard;
        if (const Ref<RVLot> *made = split->made ? split->made->find(this, frame) : nullptr)
            return *made;
    }
    Values v = values();
    forEachSplit(frame, split, [&](const RVLotSplit &s) { SplitArithmetic{s.numerator, s.denominator}.apply(v); });
    Ref<RVLot> lot = lotWithValues(std::move(v), opening_, split->transactionID);
    lot->introducing_ = split->introducing;
    ThroughSplitsGuard guard;
    if (!split->made)
        split->made = new RVLotSplit::Made;
    // Another thread may have made it meanwhile: the first one made is the one every reader gets.
    if (const Ref<RVLot> *made = split->made->find(this, frame))
        return *made;
    auto it = split->made->lots.emplace(
        this, RVLotSplit::Made::Entry{Ref<RVLot>(const_cast<RVLot *>(this)), frame, std::move(lot)});
    return it->second.lot;
}

Decimal RVLot::quantityThroughSplits(const RVLotSplit *frame, const RVLotSplit *split) const
{
    if (const RVLot *made = madeThroughSplits(frame, split))
        return made->quantity();
    Decimal q = quantity();
    forEachSplit(frame, split, [&](const RVLotSplit &s) { q = SplitArithmetic{s.numerator, s.denominator}.up(q); });
    return q;
}

RVLot::Holding RVLot::holdingThroughSplits(const RVLotSplit *frame, const RVLotSplit *split) const
{
    if (const RVLot *made = madeThroughSplits(frame, split))
        return made->holding();
    Holding h = holding();
    forEachSplit(frame, split, [&](const RVLotSplit &s) {
        const SplitArithmetic by{s.numerator, s.denominator};
        h.quantity = by.up(h.quantity);
        h.costPerShare = by.down(h.costPerShare);
        h.commissionPerShare = by.down(h.commissionPerShare);
    });
    return h;
}

kit::Ref<RVLot> RVLot::lotWithSplitAdjustment(const Decimal &ratio, qint32 transactionID) const
{
    return lotWithSplit(ratio, Decimal(1), transactionID);
}

kit::Ref<RVLot> RVLot::lotWithAdjustmentPerShare(const Decimal &adjustment, qint32 transactionID) const
{
    Values v = values();
    v.costPerShare = v.costPerShare - adjustment;
    return lotWithValues(std::move(v), opening_, transactionID);
}

kit::Ref<RVLot> RVLot::lotWithCostPerShare(const Decimal &costPerShare, const Decimal &pricePerShare,
                                           const Decimal &commisionPerShare, qint32 transactionID) const
{
    Values v = values();
    v.costPerShare = costPerShare;
    v.pricePerShare = pricePerShare;
    v.commissionPerShare = commisionPerShare;
    return lotWithValues(std::move(v), opening_, transactionID);
}

Decimal RVLot::cost() const { return quantity() * costPerShare(); }

Decimal RVLot::price() const { return quantity() * pricePerShare(); }

Decimal RVLot::commission() const { return quantity() * commissionPerShare(); }

QString RVLot::type() const
{
    if (quantity().sign() < 0)
        return kit::localizedString(QString(), QStringLiteral("Short"), QStringLiteral("Short"));
    return kit::localizedString(QString(), QStringLiteral("Long"), QStringLiteral("Long"));
}

const RVTradeSnapshotPtr &RVLot::closingTrade() const noexcept { return closing_; }

namespace {

// The closings that hold a lot before the latest one, earliest first, by lot: a few lots have any,
// and only while a replay or an undo runs, so they are kept beside the lots rather than in each.
struct EarlierClosings
{
    std::mutex lock;
    std::unordered_map<const RVLot *, std::vector<RVTradeSnapshotPtr>> byLot;
};

EarlierClosings &earlierClosings()
{
    static EarlierClosings *table = new EarlierClosings; // never destroyed: lots may outlive statics
    return *table;
}

} // namespace

void RVLot::addClosingTrade(RVTradeSnapshotPtr closing)
{
    if (!closing || closing == closing_)
        return;
    if (!closing_) {
        closing_ = std::move(closing);
        return;
    }
    EarlierClosings &table = earlierClosings();
    const std::lock_guard<std::mutex> guard(table.lock);
    std::vector<RVTradeSnapshotPtr> &earlier = table.byLot[this];
    if (hasEarlierClosings_ && std::find(earlier.begin(), earlier.end(), closing) != earlier.end())
        return;
    hasEarlierClosings_ = true;
    earlier.push_back(std::exchange(closing_, std::move(closing)));
}

void RVLot::removeClosingTrade(const RVTradeSnapshotPtr &closing)
{
    if (!closing)
        return;
    if (!hasEarlierClosings_) {
        if (closing == closing_)
            closing_ = nullptr;
        return;
    }
    // The snapshots let go once the table's lock is: the last hold of one may end a lot.
    RVTradeSnapshotPtr dropped;
    std::vector<RVTradeSnapshotPtr> emptied;
    EarlierClosings &table = earlierClosings();
    const std::lock_guard<std::mutex> guard(table.lock);
    const auto found = table.byLot.find(this);
    KIT_ASSERT(found != table.byLot.end());
    std::vector<RVTradeSnapshotPtr> &earlier = found->second;
    if (closing == closing_) {
        dropped = std::exchange(closing_, std::move(earlier.back()));
        earlier.pop_back();
    } else if (auto it = std::find(earlier.begin(), earlier.end(), closing); it != earlier.end()) {
        dropped = std::move(*it);
        earlier.erase(it);
    }
    if (earlier.empty()) {
        emptied = std::move(earlier);
        table.byLot.erase(found);
        hasEarlierClosings_ = false;
    }
}

void RVLot::setClosingTrade(RVTradeSnapshotPtr closing)
{
    forgetEarlierClosings();
    closing_ = std::move(closing);
}

void RVLot::forgetEarlierClosings() noexcept
{
    if (!hasEarlierClosings_)
        return;
    std::vector<RVTradeSnapshotPtr> earlier;
    {
        EarlierClosings &table = earlierClosings();
        const std::lock_guard<std::mutex> guard(table.lock);
        if (const auto found = table.byLot.find(this); found != table.byLot.end()) {
            earlier = std::move(found->second);
            table.byLot.erase(found);
        }
        hasEarlierClosings_ = false;
    }
}

RVManagedObject *RVLot::instrument() const
{
    if (const auto *t = RVCachedCast<const RVInstrumentTransaction>(introducing_.lock().get()))
        return t->instrument();
    if (opening_)
        if (const auto *t = RVCachedCast<const RVInstrumentTransaction>(opening_->transaction.lock().get()))
            return t->instrument();
    return nullptr;
}

RVPortfolio *RVLot::portfolio() const
{
    if (const auto *t = RVCachedCast<const RVTransaction>(introducing_.lock().get()))
        return t->portfolio();
    if (opening_)
        if (const auto *t = RVCachedCast<const RVTransaction>(opening_->transaction.lock().get()))
            return t->portfolio();
    return nullptr;
}

std::optional<kit::Date> RVLot::closeDate() const
{
    const RVTradeSnapshotPtr &closing = closingTrade();
    if (!closing)
        return std::nullopt;
    return closing->date;
}

std::optional<kit::Date> RVLot::buyDate() const
{
    if (quantity().sign() <= 0)
        return closeDate();
    return date_;
}

std::optional<kit::Date> RVLot::sellDate() const
{
    if (quantity().sign() <= 0)
        return date_;
    return closeDate();
}

std::optional<Decimal> RVLot::buyPrice() const
{
    const RVTradeSnapshotPtr &closing = closingTrade();
    if (quantity().sign() <= 0) {
        if (!closing)
            return std::nullopt;
        return closing->pricePerShare();
    }
    return pricePerShare();
}

std::optional<Decimal> RVLot::sellPrice() const
{
    const RVTradeSnapshotPtr &closing = closingTrade();
    if (quantity().sign() > 0) {
        if (!closing)
            return std::nullopt;
        return closing->pricePerShare();
    }
    return pricePerShare();
}

Decimal RVLot::costBasis() const
{
    const RVTradeSnapshotPtr &closing = closingTrade();
    const Decimal shares = quantity().abs();
    if (quantity().sign() > 0)
        return shares * costPerShare();
    if (!closing)
        return Decimal();
    return shares * closing->costPerShare();
}

std::optional<Decimal> RVLot::proceeds() const
{
    const RVTradeSnapshotPtr &closing = closingTrade();
    if (quantity().sign() >= 0) {
        if (!closing)
            return std::nullopt;
        return closing->costPerShare() * quantity();
    }
    return -(quantity() * costPerShare());
}

std::optional<Decimal> RVLot::realizedGain() const
{
    const std::optional<Decimal> p = proceeds();
    if (!p)
        return std::nullopt;
    return *p - costBasis();
}

Decimal RVLot::quantityBeforeSplits() const { return quantity() / splitRatio(); }

Decimal RVLot::matchedQuantity() const
{
    if (!opening_ || opening_->isClosing)
        return Decimal();
    const Ref<kit::Object> transaction = opening_->transaction.lock();
    const auto *opening = RVCachedCast<const RVOpeningTransaction>(transaction.get());
    if (!opening)
        return Decimal();
    Decimal beforeSplits;
    bool any = false;
    for (const RVLotSpecifier *specifier : opening->lotSpecifications()) {
        if (specifier->isDeleted())
            continue;
        if (const std::optional<Decimal> q = specifier->quantityBeforeSplits()) {
            beforeSplits += *q;
            any = true;
        }
    }
    if (!any)
        return Decimal();
    return beforeSplits * splitRatio();
}

Decimal RVLot::unmatchedQuantity() const { return quantity() - matchedQuantity(); }

Decimal RVLot::valueAtDate(const kit::Date &date, const MarketValue &market) const
{
    const RVTradeSnapshotPtr &closing = closingTrade();
    const Decimal q = quantity();
    if (date < date_ && opening_) {
        // The lot's shares at the opening's prices: q × costPerShare less the lot's own part of
        // the commission, counted in shares as the opening counted them.
        const Decimal shares = quantityBeforeSplits();
        return opening_->costPerShare() * shares - opening_->commissionPerShare() * shares.abs();
    }
    if (closing && date >= closing->date)
        return closing->costPerShare() * q;
    return market ? market(date, q) : Decimal();
}

RVLot::MarketValue RVLot::marketValue() const
{
    RVManagedObject *shares = instrument();
    RVPortfolio *owner = portfolio();
    if (!shares || !owner)
        return {};
    const kit::Ref<kit::Object> keptInstrument(shares);
    const QString currency = owner->currency();
    return [keptInstrument, currency](const kit::Date &date, const Decimal &quantity) {
        return RVInstrumentValueAtDate(keptInstrument.get(), date, quantity, currency);
    };
}

Decimal RVLot::unrealizedGainBetweenDate(const kit::Date &from, const kit::Date &to, const MarketValue &market) const
{
    return valueAtDate(to, market) - valueAtDate(from, market);
}

Decimal RVLot::peakPriceAndGetDate(std::optional<kit::Date> *peakDate, RVQuoteClient *client) const
{
    if (!client)
        client = RVCachedCast<RVQuoteClient>(instrument());
    std::optional<kit::Date> date;
    const bool isLong = quantity().sign() > 0;
    Decimal peak = pricePerShare();
    if (client) {
        const std::optional<Decimal> instrumentPeak =
            isLong ? client->highestPriceSinceDate(date_, &date) : client->lowestPriceSinceDate(date_, &date);
        if (instrumentPeak && !instrumentPeak->isNaN() &&
            (isLong ? !(pricePerShare() > *instrumentPeak) : !(pricePerShare() < *instrumentPeak)))
            peak = *instrumentPeak;
    }
    if (peakDate)
        *peakDate = date;
    return peak;
}
