#pragma once

// RVLot — an immutable snapshot of one block of shares of one instrument in one portfolio: how
// many (signed: long lots positive, short lots negative), opened when and at which cost per share.
// Every instrument transaction derives the lots after it from the lots before it (RVLotChain.h);
// a lot's numbers never change once it is made. The links that change are the closing trade, set
// on the lots a closing closes, and the introducing transaction, set once by the transaction that
// made the lot and keeps it.
//
// A lot refers to the trades that matter to it through RVTradeSnapshot: the values of a trade
// transaction (opening or closing) at the time of the lot update that used it.

#include "kit/Class.h"
#include "kit/Date.h"
#include "kit/Decimal.h"
#include "kit/Object.h"

#include <QString>

#include <atomic>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

class RVManagedObject;
class RVPortfolio;
class RVQuoteClient;

// A trade's currency code as a number of four bytes: the same text is always the same number, and
// the null string is 0, kept apart from the empty one. Every trade snapshot keeps one, and a
// process meets few distinct codes, so each text is kept for the rest of the process once met
// (RVLot.cpp). Reads take no lock.
class RVCurrencyCode
{
public:
    RVCurrencyCode() noexcept = default;
    RVCurrencyCode(const QString &text);

    QString string() const;
    operator QString() const { return string(); }
    bool isNull() const noexcept { return index_ == 0; }

    // The same text, null and empty apart.
    friend bool operator==(RVCurrencyCode a, RVCurrencyCode b) noexcept { return a.index_ == b.index_; }
    // As QString compares (null equals empty).
    friend bool operator==(RVCurrencyCode a, const QString &b) { return a.string() == b; }

private:
    std::uint32_t index_ = 0;
};

// A counted reference to a trade snapshot: one word (the count is in the snapshot), where a
// std::shared_ptr would be two; every lot holds two and every closing's lot state one.
template <typename T>
class RVSnapshotRef
{
public:
    RVSnapshotRef() noexcept = default;
    RVSnapshotRef(std::nullptr_t) noexcept { }
    RVSnapshotRef(const RVSnapshotRef &other) noexcept : RVSnapshotRef(other.ptr_, true) { }
    RVSnapshotRef(RVSnapshotRef &&other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) { }
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U *, T *>>>
    RVSnapshotRef(const RVSnapshotRef<U> &other) noexcept : RVSnapshotRef(other.get(), true)
    { }
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U *, T *>>>
    RVSnapshotRef(RVSnapshotRef<U> &&other) noexcept : ptr_(other.take())
    { }
    ~RVSnapshotRef()
    {
        if (ptr_)
            ptr_->releaseSnapshot();
    }
    RVSnapshotRef &operator=(RVSnapshotRef other) noexcept
    {
        std::swap(ptr_, other.ptr_);
        return *this;
    }

    // Takes a reference of its own to `snapshot` (null: none).
    static RVSnapshotRef retaining(T *snapshot) noexcept { return RVSnapshotRef(snapshot, true); }

    T *get() const noexcept { return ptr_; }
    T *operator->() const noexcept { return ptr_; }
    T &operator*() const noexcept { return *ptr_; }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }
    void reset() noexcept { *this = RVSnapshotRef(); }
    // The references to the snapshot, this one included (0 for none).
    std::uint32_t useCount() const noexcept { return ptr_ ? ptr_->snapshotReferences() : 0; }
    // Hands the reference over to the caller.
    T *take() noexcept { return std::exchange(ptr_, nullptr); }

    template <typename U>
    friend bool operator==(const RVSnapshotRef &a, const RVSnapshotRef<U> &b) noexcept
    {
        return a.get() == b.get();
    }
    friend bool operator==(const RVSnapshotRef &a, std::nullptr_t) noexcept { return a.ptr_ == nullptr; }

private:
    RVSnapshotRef(T *snapshot, bool) noexcept : ptr_(snapshot)
    {
        if (ptr_)
            ptr_->retainSnapshot();
    }

    T *ptr_ = nullptr;
};

class RVTradeSnapshot;
using RVTradeSnapshotPtr = RVSnapshotRef<const RVTradeSnapshot>;

// The values of one trade transaction as lots see them. `costPerShare` is commission included for
// a buy (price plus commission per share) and net of it for a sale or short sale.
//
// Every trade a replay reads keeps one (lots point to the snapshots of their opening and closing
// trades), so its five numbers are kept as packed words (kit::Decimal::pack), as a lot keeps its
// own; the numbers that do not pack (NaN, a mantissa of more than 54 bits: a commission per share
// such as 9.99 ÷ 150) sit in a record of their own beside it. Each accessor answers the very
// kit::Decimal it was given. Its count of references is its own (RVSnapshotRef), and a snapshot
// made by `make` is a slot of a pool of them (RVLot.cpp), as a lot is: 88 bytes and no allocation
// of its own.
class RVTradeSnapshot final
{
public:
    qint32 transactionID = 0;

private:
    template <typename T>
    friend class RVSnapshotRef;
    mutable std::atomic<std::uint32_t> refs_{0};

public:
    kit::Date date;
    // The trade transaction itself, while it lives (lots read its lot specifiers through it).
    kit::WeakRef<kit::Object> transaction;

    RVTradeSnapshot() noexcept = default;
    RVTradeSnapshot(const RVTradeSnapshot &other);
    RVTradeSnapshot(RVTradeSnapshot &&other) noexcept;
    RVTradeSnapshot &operator=(const RVTradeSnapshot &other);
    RVTradeSnapshot &operator=(RVTradeSnapshot &&other) noexcept;
    ~RVTradeSnapshot() = default;

    // A snapshot of these values that references count (the first reference the one answered).
    static RVSnapshotRef<RVTradeSnapshot> make(RVTradeSnapshot &&values);
    static RVSnapshotRef<RVTradeSnapshot> make();
    static void *operator new(std::size_t size);
    static void operator delete(void *memory) noexcept;

    kit::Decimal quantity() const noexcept { return number(kQuantity); }
    kit::Decimal pricePerShare() const noexcept { return number(kPricePerShare); }
    kit::Decimal costPerShare() const noexcept { return number(kCostPerShare); }
    kit::Decimal commissionPerShare() const noexcept { return number(kCommissionPerShare); }
    // Absent counts as 0.
    std::optional<kit::Decimal> commission() const noexcept
    {
        if (words_[kCommission] == kAbsent)
            return std::nullopt;
        return number(kCommission);
    }
    void setQuantity(const kit::Decimal &value) { setNumber(kQuantity, value); }
    void setPricePerShare(const kit::Decimal &value) { setNumber(kPricePerShare, value); }
    void setCostPerShare(const kit::Decimal &value) { setNumber(kCostPerShare, value); }
    void setCommissionPerShare(const kit::Decimal &value) { setNumber(kCommissionPerShare, value); }
    void setCommission(const std::optional<kit::Decimal> &value)
    {
        if (value)
            setNumber(kCommission, *value);
        else
            words_[kCommission] = kAbsent;
    }

    // Whether every value but the transaction is the same as `other`'s.
    bool hasValuesOf(const RVTradeSnapshot &other) const
    {
        if (transactionID != other.transactionID || isTransfer != other.isTransfer || isClosing != other.isClosing ||
            date != other.date || !(tradeCurrency == other.tradeCurrency))
            return false;
        for (int n = 0; n < kNumbers; ++n) {
            if ((words_[n] == kAbsent) != (other.words_[n] == kAbsent))
                return false;
            if (words_[n] == kAbsent)
                continue;
            // Equal packed words are the same value; anything else is compared as the values.
            if ((words_[n] != other.words_[n] || (words_[n] & kUnpacked)) &&
                !(number(Number(n)) == other.number(Number(n))))
                return false;
        }
        return true;
    }

private:
    enum Number : int { kQuantity, kPricePerShare, kCostPerShare, kCommissionPerShare, kCommission, kNumbers };
    // A word with this bit set names a number kept unpacked (a packed word never has it); this one
    // says the commission is absent.
    static constexpr std::uint64_t kUnpacked = std::uint64_t(1) << 63;
    static constexpr std::uint64_t kAbsent = kUnpacked | 1;
    struct Unpacked
    {
        kit::Decimal numbers[kNumbers];
    };

    void retainSnapshot() const noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
    void releaseSnapshot() const noexcept
    {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
    std::uint32_t snapshotReferences() const noexcept { return refs_.load(std::memory_order_relaxed); }

    kit::Decimal number(Number which) const noexcept
    {
        const std::uint64_t word = words_[which];
        if (word & kUnpacked) [[unlikely]]
            return unpacked_->numbers[which];
        return kit::Decimal::unpack(word);
    }
    void setNumber(Number which, const kit::Decimal &value)
    {
        if (!value.pack(&words_[which])) [[unlikely]]
            setUnpacked(which, value);
    }
    void setUnpacked(Number which, const kit::Decimal &value);

    std::uint64_t words_[kNumbers] = {0, 0, 0, 0, kAbsent};
    std::unique_ptr<Unpacked> unpacked_; // made at the first number that does not pack

public:
    RVCurrencyCode tradeCurrency;
    bool isTransfer = false;
    // A closing trade: lots it opens are the unmatched remainder of a sale or cover.
    bool isClosing = false;
};

// One split in a chain of lots as the sets of lots after it see it (RVLotSet.h): a split gives no
// lot of its own for each open lot; the sets after it hold the lots before it and this split, and a
// lot is made through the splits only when someone reads it. The splits of a chain are a list from
// the latest back to the first (`earlier`), each holding the one before it; a lot a set holds keeps
// the split it was put in the set under (its frame), and reads as made through every split from
// there (not included) to the set's own (included), earliest first.
struct RVLotSplit
{
    kit::Decimal numerator;
    kit::Decimal denominator;
    qint32 transactionID = 0; // the split transaction, which made the lots through it
    const RVLotSplit *earlier = nullptr; // held
    // The split transaction itself, set by it once it keeps the lots after it (main thread).
    mutable kit::WeakRef<kit::Object> introducing;
    mutable std::atomic<std::uint32_t> refs{1};
    // The lots made through this split (RVLot::throughSplits), by the lot they were made from and its
    // frame; they live as long as the split, and hold the lots they were made from.
    struct Made;
    mutable Made *made = nullptr;

    RVLotSplit() = default;
    RVLotSplit(const RVLotSplit &) = delete;
    RVLotSplit &operator=(const RVLotSplit &) = delete;
    ~RVLotSplit();

    static const RVLotSplit *retain(const RVLotSplit *split) noexcept
    {
        if (split)
            split->refs.fetch_add(1, std::memory_order_relaxed);
        return split;
    }
    static void release(const RVLotSplit *split) noexcept
    {
        // A long chain of splits let go at once is let go one after another, not by recursion.
        while (split && split->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            const RVLotSplit *before = std::exchange(const_cast<RVLotSplit *>(split)->earlier, nullptr);
            delete split;
            split = before;
        }
    }
};

class RVLot final : public kit::Object
{
    KIT_OBJECT(RVLot)
public:
    struct Values
    {
        kit::Decimal quantity;
        kit::Decimal splitRatio = kit::Decimal(1);
        kit::Decimal costPerShare;
        kit::Decimal pricePerShare;
        kit::Decimal commissionPerShare;
        kit::Date date;
        QString tradeCurrency;
    };

    // A lot with the given numbers, opened by `opening` and made by the transaction numbered
    // `introducingTransactionID`.
    static kit::Ref<RVLot> lotWithValues(const Values &values, RVTradeSnapshotPtr opening,
                                         qint32 introducingTransactionID);
    static kit::Ref<RVLot> lotWithValues(Values &&values, RVTradeSnapshotPtr opening, qint32 introducingTransactionID);
    // The lot an opening trade makes for itself: the trade's quantity, cost, price and commission
    // per share, date and currency, split ratio 1.
    static kit::Ref<RVLot> lotOpenedBy(RVTradeSnapshotPtr opening);

    // The numbers, made from the lot's record (the values are kept packed, see below).
    Values values() const;
    kit::Decimal quantity() const { return number(kQuantity); }
    kit::Decimal splitRatio() const { return number(kSplitRatio); }
    kit::Decimal costPerShare() const { return number(kCostPerShare); }
    kit::Decimal pricePerShare() const { return number(kPricePerShare); }
    kit::Decimal commissionPerShare() const { return number(kCommissionPerShare); }
    kit::Date date() const noexcept { return date_; }
    QString tradeCurrency() const
    {
        if (hasOverflow_) [[unlikely]]
            if (const QString *own = ownCurrency())
                return *own;
        return opening_ ? opening_->tradeCurrency.string() : QString();
    }

    // The trade that opened the shares (an opening, or the closing whose unmatched remainder this
    // lot is) and the transaction that made this lot object.
    const RVTradeSnapshotPtr &openingTrade() const noexcept { return opening_; }
    qint32 openingTransactionID() const noexcept { return opening_ ? opening_->transactionID : 0; }
    qint32 introducingTransactionID() const noexcept { return introducingTransactionID_; }

    // The transaction that made this lot object, set by that transaction once it keeps the lot;
    // null for lots no transaction keeps (and once the transaction is gone).
    kit::Ref<kit::Object> introducingTransaction() const { return introducing_.lock(); }
    void setIntroducingTransaction(kit::Object *transaction) { introducing_ = transaction; }
    // The instrument and the portfolio of the introducing transaction (else of the opening trade);
    // null when neither is known.
    RVManagedObject *instrument() const;
    RVPortfolio *portfolio() const;

    // The closing that closed this lot; null while the lot is open.
    //
    // Closings take and give back the lots they close. A lot object is shared by the lots after
    // several transactions, so while a replay runs a closing already replayed may take a lot that a
    // later closing, not replayed yet, still holds from its previous update (and undo restores
    // closings in the reverse order). The lot keeps every closing that holds it and answers the one
    // that took it last; once every closing is replayed (or restored) at most one holds it.
    const RVTradeSnapshotPtr &closingTrade() const noexcept;
    bool isClosed() const noexcept { return bool(closing_); }
    // Taking a lot a closing already holds changes nothing; giving back one it does not hold, too.
    void addClosingTrade(RVTradeSnapshotPtr closing);
    void removeClosingTrade(const RVTradeSnapshotPtr &closing);
    // Makes `closing` the only closing of the lot (null: open).
    void setClosingTrade(RVTradeSnapshotPtr closing);

    // Derivations: new lots from this one, made by transaction `transactionID`; this lot is not
    // changed. The keyword "commision" is spelled with one m, as callers by key know it.
    kit::Ref<RVLot> lotWithQuantity(const kit::Decimal &quantity, qint32 transactionID) const;
    // Quantity and split ratio multiplied by numerator ÷ denominator, the per-share values by
    // denominator ÷ numerator; each product is formed before its one division, so a 1-for-3
    // split of 300 shares is exactly 100. Callers refuse a zero numerator or denominator.
    kit::Ref<RVLot> lotWithSplit(const kit::Decimal &numerator, const kit::Decimal &denominator,
                                 qint32 transactionID) const;
    // The lot as the splits after `frame` (not included; null: from the first) up to `split`
    // (included) make it, earliest first, each as lotWithSplit does; made by the last of them. Made
    // at the first question and kept while this lot lives, so that every set that reads this lot
    // through the same splits reads the same lot object (kept by `split`, RVLotSplit::made).
    // `split` must be `frame` or later.
    const kit::Ref<RVLot> &throughSplits(const RVLotSplit *frame, const RVLotSplit *split) const;
    // The lot throughSplits made already, if it did; null otherwise (nothing is made).
    const RVLot *madeThroughSplits(const RVLotSplit *frame, const RVLotSplit *split) const noexcept;
    // The quantity the lot through those splits has, without making it.
    kit::Decimal quantityThroughSplits(const RVLotSplit *frame, const RVLotSplit *split) const;
    // What a position counts of a lot: its quantity and its cost and commission per share.
    struct Holding
    {
        kit::Decimal quantity;
        kit::Decimal costPerShare;
        kit::Decimal commissionPerShare;
        kit::Decimal cost() const { return quantity * costPerShare; } // as RVLot::cost()
        kit::Decimal commission() const { return quantity * commissionPerShare; } // as RVLot::commission()
    };
    Holding holding() const { return {quantity(), costPerShare(), commissionPerShare()}; }
    // The same of the lot through those splits, the very Decimals throughSplits makes, without making it.
    Holding holdingThroughSplits(const RVLotSplit *frame, const RVLotSplit *split) const;
    // The same through a ratio (numerator ÷ denominator already formed).
    kit::Ref<RVLot> lotWithSplitAdjustment(const kit::Decimal &ratio, qint32 transactionID) const;
    kit::Ref<RVLot> lotWithAdjustmentPerShare(const kit::Decimal &adjustment, qint32 transactionID) const;
    kit::Ref<RVLot> lotWithCostPerShare(const kit::Decimal &costPerShare, const kit::Decimal &pricePerShare,
                                        const kit::Decimal &commisionPerShare, qint32 transactionID) const;

    // The trade transactions themselves (RVLotTransactions.cpp): the one that opened the shares and
    // the closing that closed them; null when the transaction no longer exists (a deleted one kept
    // only for undo counts as gone) and, for the closing, while the lot is open.
    kit::Ref<kit::Object> openingTransaction() const;
    kit::Ref<kit::Object> closingTransaction() const;

    // Values (q = quantity).
    kit::Decimal cost() const; // q × costPerShare
    kit::Decimal price() const; // q × pricePerShare
    kit::Decimal commission() const; // q × commissionPerShare
    QString type() const; // "Short" when q < 0, else "Long" (localized)
    std::optional<kit::Date> closeDate() const;
    std::optional<kit::Date> buyDate() const;
    std::optional<kit::Date> sellDate() const;
    std::optional<kit::Decimal> buyPrice() const;
    std::optional<kit::Decimal> sellPrice() const;
    kit::Decimal costBasis() const;
    std::optional<kit::Decimal> proceeds() const;
    // The proceeds less the cost basis, exact. A view rounds it once, as an amount; a total of
    // realized gains is the sum of the lots' gains each so rounded. None while the lot is open.
    std::optional<kit::Decimal> realizedGain() const;
    kit::Decimal quantityBeforeSplits() const;
    // The shares of this lot that closings name by specifier: the specifiers of the opening
    // transaction, each counted before splits, times this lot's split ratio; 0 when the opening
    // has none (or the lot was opened by a closing). unmatchedQuantity is quantity − matchedQuantity.
    kit::Decimal matchedQuantity() const;
    kit::Decimal unmatchedQuantity() const;

    // The market value of `quantity` shares of the lot's instrument at a date in the portfolio's
    // currency; supplied by the caller, who knows the instrument and the portfolio.
    using MarketValue = std::function<kit::Decimal(const kit::Date &date, const kit::Decimal &quantity)>;
    // Before the lot's date: its value at purchase prices without its own share of the opening
    // commission (q × (costPerShare − commissionPerShare) of the opening trade); on or after the
    // closing's date: the closing's net value q × costPerShare; otherwise the market value.
    kit::Decimal valueAtDate(const kit::Date &date, const MarketValue &market) const;
    kit::Decimal unrealizedGainBetweenDate(const kit::Date &from, const kit::Date &to, const MarketValue &market) const;
    // The market value of the lot's instrument in the currency of the lot's own portfolio (what
    // scripts get from valueAtDate: and unrealizedGainBetweenDate:andDate:); none without an
    // instrument or a portfolio.
    MarketValue marketValue() const;

    // The peak since the lot's date, for trailing-stop displays: for a long lot the instrument's
    // highest price since then, or the lot's own price per share when that is higher; for a short
    // lot (or one of 0 shares) the lowest price, or the lot's own when lower. The date reported is
    // always the instrument's (none without a quote history). `client` is the lot's instrument as a
    // quote client (the lot's own instrument when not given); without one the lot's own price.
    kit::Decimal peakPriceAndGetDate(std::optional<kit::Date> *peakDate, RVQuoteClient *client = nullptr) const;
    kit::Decimal peakPrice() const { return peakPriceAndGetDate(nullptr); }

private:
    // The lot's record. Lots are the engine's most numerous objects (a split or an adjustment makes
    // one for each open lot), so each keeps its five numbers as packed words (kit::Decimal::pack)
    // and its trade currency as that of its opening trade, which it nearly always is. A number that
    // does not pack (NaN, a mantissa of more than 54 bits: a commission per share such as 9.99 ÷ 150
    // and every cost derived from it) sits in the lot's overflow record, which its word names by
    // its place there (the word's top bit set), and so does a currency other than the opening's.
    enum Number : int { kQuantity, kSplitRatio, kCostPerShare, kPricePerShare, kCommissionPerShare, kNumbers };
    static constexpr std::uint64_t kInOverflow = std::uint64_t(1) << 63;
    struct Overflow;
    // A lot and its overflow record are one allocation, the record right after the lot, so that
    // reading a number there costs no other cache line than the lot's.
    struct OverflowRoom
    {
        std::size_t bytes = 0;
    };

public:
    // A lot without an overflow record, the usual one, is a slot of a pool of lots (RVLot.cpp): no
    // allocation of its own, and lots made one after another lie side by side. A lot with one is an
    // allocation of its own; the lot tells which when it goes (the delete reads it before it ends).
    static void *operator new(std::size_t size, OverflowRoom room);
    static void operator delete(RVLot *lot, std::destroying_delete_t) noexcept;
    static void operator delete(void *memory, OverflowRoom) noexcept;
    ~RVLot() override;

private:
    RVLot() = default;
    // `words` are the values packed, those that did not pack naming their place in the overflow
    // record (`unpacked` of them), which the lot was allocated room for when it needs one.
    RVLot(Values &&values, const std::uint64_t (&words)[5], std::uint8_t unpacked, bool ownCurrency,
          RVTradeSnapshotPtr opening, qint32 introducingTransactionID);

    kit::Decimal number(Number which) const noexcept
    {
        const std::uint64_t word = words_[which];
        if (word & kInOverflow) [[unlikely]]
            return overflowNumber(word);
        return kit::Decimal::unpack(word);
    }
    kit::Decimal overflowNumber(std::uint64_t word) const noexcept;
    const QString *ownCurrency() const noexcept;
    // The overflow record, right after the lot (only when it has one).
    Overflow *overflow() const noexcept;
    // Takes the lot's earlier closings out of their table.
    void forgetEarlierClosings() noexcept;

    // The date and the quantity first, in one cache line: a closing reads them of every open lot.
    kit::Date date_;
    std::uint64_t words_[kNumbers] = {};
    RVTradeSnapshotPtr opening_;
    // The closings that hold the lot: the latest, and any others before it, earliest first (only
    // while a replay or an undo runs, when several may hold it for a while; kept in a table of lots
    // beside them, RVLot.cpp, which the flag says the lot has an entry in).
    RVTradeSnapshotPtr closing_;
    qint32 introducingTransactionID_ = 0;
    bool hasOverflow_ = false; // an overflow record in the lot's own allocation, after it
    bool hasEarlierClosings_ = false;
    kit::WeakRef<kit::Object> introducing_;
};
