#include "RVAbstractPortfolio.h"

#include "RVCachedCast.h"
#include "RVCurrencyConversion.h"
#include "RVInheritedProperty.h"
#include "RVPortfolio.h"
#include "RVPortfolioBar.h"
#include "RVPosition.h"
#include "RVTradeValues.h"
#include "RVTransactions.h"

#include "foundation/DecimalExtensions.h"
#include "foundation/RVLog.h"

#include "kit/Assert.h"
#include "kit/RunLoop.h"
#include "kit/UndoManager.h"
#include "kit/UserDefaults.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <utility>

using kit::Decimal;
using kit::Ref;
using kit::Value;

namespace {

bool inRange(const kit::Date &date, const std::optional<kit::Date> &from, const std::optional<kit::Date> &to)
{
    return (!from || !(date < *from)) && (!to || !(*to < date));
}

Decimal roundedSum(const std::vector<Decimal> &values)
{
    return DecimalExtensions::roundedSumOfNumbersInArray(values, RVAmountFractionDigits());
}

// The newer of two transactions of one instrument and portfolio: the later date, then the larger id.
bool isLater(const RVInstrumentTransaction *t, const kit::Date &when, const RVInstrumentTransaction *than,
             const kit::Date &thanWhen)
{
    return !than || thanWhen < when || (thanWhen == when && than->id() < t->id());
}

// A lot's realized gain as an amount: exact in the lot, rounded once here.
std::optional<Decimal> roundedGain(const RVLot &lot, int fractionDigits)
{
    const std::optional<Decimal> gain = lot.realizedGain();
    if (!gain)
        return std::nullopt;
    return gain->round(fractionDigits, Decimal::RoundingMode::Plain);
}

// Moves a sum by a term; false when the result lost digits or is not a number (the sum then has to
// be taken again over every term, in order).

// The key of the realized lots, its length counted once (every closing of a replay announces it).
constexpr QStringView kClosedLotsKey = u"closedLots";

bool moveSum(Decimal &sum, const std::optional<Decimal> &term, bool subtract)
{
    if (!term)
        return true;
    Decimal::Status status = Decimal::Status::NoError;
    sum = subtract ? sum.subtracting(*term, &status) : sum.adding(*term, &status);
    return status == Decimal::Status::NoError && !sum.isNaN() && !term->isNaN();
}

constexpr kit::UInt128 pow10(int n) { return n == 0 ? 1 : 10 * pow10(n - 1); }

// A sum of amounts, each rounded to `fractionDigits`, taken as a whole number of units of
// 10^-fractionDigits while every term is one and the total stays within 36 digits, and handed to its
// Decimal at the end. Exact sums are the same however they are grouped, and a Decimal keeps no
// trailing zeros, so the sum handed over is the very Decimal that adding term by term gives (which
// loses no digits either while the total stays so small). A term that is no such whole number, or
// that would take the total further, hands the sum over first; it and every term after it are then
// added as decimals, in order, as moveSum adds them. A sum that starts other than at 0 is added as
// decimals from the start.
class UnitSum
{
public:
    UnitSum(Decimal &sum, int fractionDigits) : sum_(sum), fractionDigits_(fractionDigits), inUnits_(sum.isZero()) { }
    UnitSum(const UnitSum &) = delete;
    UnitSum &operator=(const UnitSum &) = delete;

    // False when the sum lost digits or is not a number (as moveSum answers).
    bool add(const std::optional<Decimal> &term, bool subtract = false)
    {
        if (!term)
            return true;
        if (inUnits_) {
            const Decimal &d = *term;
            const kit::UInt128 mantissa = d.mantissa();
            const int shift = d.exponent() + fractionDigits_;
            if (!d.isNaN() && (mantissa >> 64) == 0 && shift >= 0 && shift <= 18) {
                const kit::UInt128 units = mantissa * kPowers[shift];
                const kit::UInt128 magnitude = total_ < 0 ? kit::UInt128(-total_) : kit::UInt128(total_);
                if (units < kLimit && magnitude < kLimit - units) {
                    const bool negative = d.hasNegativeSign() != subtract;
                    total_ += negative ? -Int128(units) : Int128(units);
                    return true;
                }
            }
            const bool handed = handOver();
            return moveSum(sum_, term, subtract) && handed;
        }
        return moveSum(sum_, term, subtract);
    }

    // Hands what was summed in units to the Decimal; false as add answers. Call once, at the end.
    bool handOver()
    {
        if (!std::exchange(inUnits_, false) || total_ == 0)
            return true;
        const bool negative = total_ < 0;
        const Decimal total =
            Decimal::fromParts(negative ? kit::UInt128(-total_) : kit::UInt128(total_), -fractionDigits_, negative);
        total_ = 0;
        return moveSum(sum_, total, false);
    }

private:
    __extension__ typedef __int128 Int128;
    static constexpr kit::UInt128 kPowers[19] = {
        pow10(0),  pow10(1),  pow10(2),  pow10(3),  pow10(4),  pow10(5),  pow10(6),  pow10(7),  pow10(8), pow10(9),
        pow10(10), pow10(11), pow10(12), pow10(13), pow10(14), pow10(15), pow10(16), pow10(17), pow10(18)};
    static constexpr kit::UInt128 kLimit = pow10(36);
    Decimal &sum_;
    const int fractionDigits_;
    bool inUnits_;
    Int128 total_ = 0;
};

// N optional amounts, each in the low 48 bits of a word of its own, and `extra` (16 bits for each
// word, free for the holder) in the words' top bits: a map entry of a pointer and two amounts is 24
// bytes. A Decimal whose mantissa fits 38 bits and whose exponent lies within [-32, 31] (every
// rounded amount below a few billion) is kept as its parts (exactly the same number comes back,
// digits and exponent alike), any other in a list beside the book, by its index there.
template <std::size_t N>
struct PackedAmounts
{
    static constexpr std::uint64_t kCodeBits = 48;
    static constexpr std::uint64_t kCodeMask = (std::uint64_t(1) << kCodeBits) - 1;
    static constexpr std::uint64_t kPresent = std::uint64_t(1) << 47;
    static constexpr std::uint64_t kWide = std::uint64_t(1) << 46;
    static constexpr std::uint64_t kNegative = std::uint64_t(1) << 44;
    static constexpr int kMantissaBits = 38;
    static constexpr int kExponentBias = 32;
    std::uint64_t words[N] = {};

    void set(std::size_t i, const std::optional<Decimal> &value, std::vector<Decimal> &wide)
    {
        words[i] &= ~kCodeMask;
        if (!value)
            return;
        const Decimal &d = *value;
        const kit::UInt128 mantissa = d.mantissa();
        // A Decimal keeps no trailing zeros: its parts, when they fit, make the very same one again.
        if (!d.isNaN() && (mantissa >> kMantissaBits) == 0 && d.exponent() >= -kExponentBias &&
            d.exponent() < kExponentBias && (mantissa != 0 || !d.hasNegativeSign())) {
            words[i] |= kPresent | std::uint64_t(mantissa) |
                (std::uint64_t(d.exponent() + kExponentBias) << kMantissaBits) | (d.hasNegativeSign() ? kNegative : 0);
            return;
        }
        words[i] |= kPresent | kWide | std::uint64_t(wide.size());
        wide.push_back(d);
    }

    std::optional<Decimal> get(std::size_t i, const std::vector<Decimal> &wide) const
    {
        const std::uint64_t code = words[i] & kCodeMask;
        if (!(code & kPresent))
            return std::nullopt;
        if (code & kWide)
            return wide[std::size_t(code & (kWide - 1))];
        const std::uint64_t mantissa = code & ((std::uint64_t(1) << kMantissaBits) - 1);
        const int exponent = int((code >> kMantissaBits) & 63) - kExponentBias;
        return Decimal::fromParts(mantissa, exponent, (code & kNegative) != 0);
    }

    std::uint64_t extra() const
    {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < N; ++i)
            value |= (words[i] >> kCodeBits) << (16 * i);
        return value;
    }
    void setExtra(std::uint64_t value)
    {
        for (std::size_t i = 0; i < N; ++i)
            words[i] = (words[i] & kCodeMask) | (((value >> (16 * i)) & 0xFFFF) << kCodeBits);
    }
};
static_assert(sizeof(PackedAmounts<2>) == 16 && sizeof(PackedAmounts<1>) == 8);

// A chain's open lots all long (a lot of 0 shares counts long) or all short: that side is the very set
// (a view of the same block, whose lots are read through its splits only when read, not made here)
// and true is answered. Otherwise nothing is set.
bool intoSides(const RVLotChain::LotSet &lots, RVLotChain::LotSet &longs, RVLotChain::LotSet &shorts)
{
    bool anyLong = false, anyShort = false;
    for (auto it = lots.begin(); it != lots.end() && !(anyLong && anyShort); ++it)
        (it.signDiffersFrom(-1) ? anyLong : anyShort) = true;
    if (anyLong && anyShort)
        return false;
    (anyShort ? shorts : longs) = lots;
    return true;
}

} // namespace

struct RVAbstractPortfolio::Book
{
    // What a transaction counts for: its amount (0) and income (1) in this one's currency, each
    // rounded as the cash and the income round them, and its instrument (`extra`: an index in
    // `instruments`, 0 for the account's own; at most 2^32 - 1 instruments, as the index's type).
    using Tally = PackedAmounts<2>;
    QString currency;
    RVPointerMap<RVTransaction, Tally> tallies;
    std::vector<Decimal> wideAmounts;
    // The instruments counted (the first is none), holding them while the book lasts.
    std::vector<Ref<RVManagedObject>> instruments{Ref<RVManagedObject>()};
    RVPointerMap<RVManagedObject, std::uint32_t> instrumentIndex;
    Decimal cash, income;
    bool cashExact = true;
    // Each realized lot's gain as counted in `realized`.
    RVPointerMap<RVLot, PackedAmounts<1>> gains;
    std::vector<Decimal> wideGains;
    Decimal realized;
    bool realizedExact = true;
    // While everything is counted anew: the cash and the income summed in units (see UnitSum).
    UnitSum *cashUnits = nullptr;
    UnitSum *incomeUnits = nullptr;
    // Noted since the last build.
    std::vector<Ref<RVTransaction>> changed;
    RVPointerMap<RVTransaction, bool> changedSeen;
    std::vector<Ref<RVLot>> recorded;

    // Everything counted anew sums the cash and the income in units while it lasts.
    struct CountingInUnits
    {
        Book &book;
        UnitSum cash, income;
        CountingInUnits(Book &b, int fractionDigits)
            : book(b), cash(b.cash, fractionDigits), income(b.income, fractionDigits)
        {
            book.cashUnits = &cash;
            book.incomeUnits = &income;
        }
        ~CountingInUnits() { book.cashUnits = book.incomeUnits = nullptr; }
        CountingInUnits(const CountingInUnits &) = delete;
        CountingInUnits &operator=(const CountingInUnits &) = delete;
        // The sums handed to the book, at the end of the count.
        void handOver()
        {
            book.cashUnits = book.incomeUnits = nullptr;
            const bool cashExact = cash.handOver();
            if (!income.handOver() || !cashExact)
                book.cashExact = false;
        }
    };

    RVManagedObject *instrumentOf(const Tally &tally) const { return instruments[tally.extra()].get(); }
    std::optional<Decimal> amountOf(const Tally &tally) const { return tally.get(0, wideAmounts); }
    std::optional<Decimal> incomeOf(const Tally &tally) const { return tally.get(1, wideAmounts); }

    // Counts `t` of `portfolio` (amounts rounded to `fractionDigits`) in the cash and the income,
    // and notes what it counted for; answers its instrument's index. `own`: `t` is one of the
    // portfolio's own transactions (its amounts are in its currency).
    std::uint32_t count(const RVAbstractPortfolio &portfolio, RVTransaction *t, int fractionDigits, bool own = false)
    {
        return count(portfolio, t, RVCachedCast<RVInstrumentTransaction>(t), fractionDigits, own);
    }
    // The same, `instrumentTransaction` being `t` as an instrument transaction (null when it is none).
    std::uint32_t count(const RVAbstractPortfolio &portfolio, RVTransaction *t,
                        RVInstrumentTransaction *instrumentTransaction, int fractionDigits, bool own)
    {
        const auto inOwnCurrency = [&](const Decimal &amount) {
            return own ? std::optional<Decimal>(amount) : portfolio.amountInOwnCurrency(amount, t);
        };
        std::optional<Decimal> countedAmount, countedIncome;
        if (const std::optional<Decimal> a = t->amount())
            if (const std::optional<Decimal> converted = inOwnCurrency(*a))
                countedAmount = converted->round(fractionDigits, Decimal::RoundingMode::Plain);
        if (const std::optional<Decimal> i = t->income())
            if (const std::optional<Decimal> converted = inOwnCurrency(*i))
                countedIncome = converted->round(fractionDigits, Decimal::RoundingMode::Plain);
        const bool cashMoved = cashUnits ? cashUnits->add(countedAmount) : moveSum(cash, countedAmount, false);
        const bool incomeMoved = incomeUnits ? incomeUnits->add(countedIncome) : moveSum(income, countedIncome, false);
        if (!cashMoved || !incomeMoved)
            cashExact = false;
        Tally &tally = *tallies.tryEmplace(t).first;
        tally.set(0, countedAmount, wideAmounts);
        tally.set(1, countedIncome, wideAmounts);
        RVManagedObject *instrument = instrumentTransaction ? instrumentTransaction->instrument() : nullptr;
        const std::uint32_t index = indexOf(instrument);
        tally.setExtra(index);
        return index;
    }

    // Takes what `t` counted for out of the cash and the income again; its instrument, or null.
    RVManagedObject *uncount(const RVTransaction *t, bool *wasCounted)
    {
        const Tally *tally = tallies.find(t);
        *wasCounted = tally != nullptr;
        if (!tally)
            return nullptr;
        RVManagedObject *counted = instrumentOf(*tally);
        if (!moveSum(cash, amountOf(*tally), true) || !moveSum(income, incomeOf(*tally), true))
            cashExact = false;
        tallies.erase(t);
        return counted;
    }

    std::uint32_t indexOf(RVManagedObject *instrument)
    {
        if (!instrument)
            return 0;
        auto [index, added] = instrumentIndex.tryEmplace(instrument);
        if (added) {
            *index = std::uint32_t(instruments.size());
            instruments.emplace_back(instrument);
        }
        return *index;
    }
};

KIT_CLASS(RVAbstractPortfolio, RVManagedObject)
{
    cls.property("closedLots", &RVAbstractPortfolio::closedLots)
        .property("cash", &RVAbstractPortfolio::cash)
        .property("totalIncome", &RVAbstractPortfolio::totalIncome)
        .property("marketValue", &RVAbstractPortfolio::marketValue)
        .property("totalUnrealizedGain", &RVAbstractPortfolio::totalUnrealizedGain)
        .property("positionsWithoutValue", &RVAbstractPortfolio::positionsWithoutValue)
        .property("daysUnrealizedGain", &RVAbstractPortfolio::daysUnrealizedGain)
        .property("totalRealizedGain", &RVAbstractPortfolio::totalRealizedGain)
        .property("daysCombinedGain", &RVAbstractPortfolio::daysCombinedGain)
        .property("totalValue", &RVAbstractPortfolio::totalValue)
        .property("totalCombinedGain", &RVAbstractPortfolio::totalCombinedGain)
        .property("positions", &RVAbstractPortfolio::positions)
        .property("instruments", &RVAbstractPortfolio::instruments)
        .property("closedSecurities", &RVAbstractPortfolio::closedSecurities)
        .property("incomeTransactions", &RVAbstractPortfolio::incomeTransactions)
        .property("orderedTransactions", &RVAbstractPortfolio::orderedTransactions)
        .property("currencyDisplayName", &RVAbstractPortfolio::currencyDisplayName)
        .method("transactionsBetweenDate:andDate:", &RVAbstractPortfolio::transactionsBetweenDate)
        .method("tradeTransactionsBetweenDate:andDate:", &RVAbstractPortfolio::tradeTransactionsBetweenDate)
        .method("closedLotsBetweenDate:andDate:", &RVAbstractPortfolio::closedLotsBetweenDate)
        .method("incomeTransactionsBetween:and:", &RVAbstractPortfolio::incomeTransactionsBetween)
        .method("cashAtDate:", &RVAbstractPortfolio::cashAtDate)
        .method("openLotsByInstrumentAtDate:", &RVAbstractPortfolio::openLotsByInstrumentObjectAtDate)
        .method("openLotsForInstrument:",
                [](const RVAbstractPortfolio &p, RVManagedObject *instrument) {
                    return p.openLotsForInstrument(instrument);
                })
        .method("openLotsForInstrument:beforeDate:",
                [](const RVAbstractPortfolio &p, RVManagedObject *instrument, const kit::Date &date) {
                    return p.openLotsForInstrument(instrument, date);
                })
        .dependentKey("instruments", {"transactions"})
        .dependentKey("closedSecurities", {"positions"})
        .dependentKey("totalValue", {"marketValue", "cash"})
        .dependentKey("totalCombinedGain", {"totalUnrealizedGain", "totalIncome", "totalRealizedGain"});
}

RVAbstractPortfolio::DerivedChangeScope::DerivedChangeScope(kit::ManagedObjectContext *context) : context_(context)
{
    if (!context_)
        return;
    context_->processPendingChanges();
    if (kit::UndoManager *undo = context_->undoManager())
        undo->disableUndoRegistration();
}

RVAbstractPortfolio::DerivedChangeScope::~DerivedChangeScope()
{
    if (!context_)
        return;
    context_->processPendingChanges();
    if (kit::UndoManager *undo = context_->undoManager())
        undo->enableUndoRegistration();
}

RVAbstractPortfolio::RVAbstractPortfolio() = default;

RVAbstractPortfolio::~RVAbstractPortfolio()
{
    book_.reset();
    tearDownObservers();
    kit::RunLoop::current().cancelPerforms(this);
}

QString RVAbstractPortfolio::name() const { return value(u"name").toString(); }

void RVAbstractPortfolio::setName(const QString &name) { setValue(u"name", name.isNull() ? Value() : Value(name)); }

QString RVAbstractPortfolio::currency() const { return value(u"currency").toString(); }

void RVAbstractPortfolio::setCurrency(const QString &currency)
{
    setValue(u"currency", currency.isNull() ? Value() : Value(currency));
}

RVAbstractPortfolio *RVAbstractPortfolio::parent() const
{
    return RVCachedCast<RVAbstractPortfolio>(object(u"parent"));
}

std::optional<RVAbstractPortfolio::LotSet> RVAbstractPortfolio::openLotsForInstrument(RVManagedObject *instrument) const
{
    return openLotsForInstrument(instrument, kit::Date::distantFuture());
}

// ---- Realized lots ----

const RVAbstractPortfolio::LotSet &RVAbstractPortfolio::closedLots() const
{
    replayPendingLots();
    if (closedHoles_) {
        erase_if(closedLots_, [](const Ref<RVLot> &lot) { return !lot; });
        for (std::size_t i = 0; i < closedLots_.size(); ++i)
            closedIndex_.find(closedLots_[i].get())->index = std::uint32_t(i);
        closedHoles_ = false;
    }
    return closedLots_;
}

void RVAbstractPortfolio::setClosedLots(LotSet lots)
{
    forgetBook();
    willChangeValueForKey(kClosedLotsKey);
    closedLots_.clear();
    closedIndex_.clear();
    closedHoles_ = false;
    closedIndex_.reserve(lots.size());
    closedLots_.reserve(lots.size());
    for (Ref<RVLot> &lot : lots) {
        if (!lot)
            continue;
        if (auto [slot, added] = closedIndex_.tryEmplace(lot.get()); added) {
            *slot = ClosedSlot{std::uint32_t(closedLots_.size()), 1};
            closedLots_.push_back(std::move(lot));
        }
    }
    didChangeValueForKey(kClosedLotsKey);
}

RVAbstractPortfolio::RecordedLots RVAbstractPortfolio::takeClosedLots()
{
    RecordedLots taken;
    if (closedIndex_.size() == 0)
        return taken;
    taken.reserve(closedIndex_.size());
    for (const Ref<RVLot> &lot : closedLots())
        taken.emplace_back(lot, closedIndex_.find(lot.get())->holders);
    forgetBook();
    willChangeClosedLots();
    closedLots_.clear();
    closedIndex_.clear();
    closedHoles_ = false;
    didChangeClosedLots();
    return taken;
}

void RVAbstractPortfolio::addRecordedLots(const RecordedLots &lots)
{
    if (lots.empty())
        return;
    forgetBook();
    willChangeClosedLots();
    for (const auto &[lot, holders] : lots) {
        auto [slot, added] = closedIndex_.tryEmplace(lot.get());
        slot->holders += holders;
        if (added) {
            slot->index = std::uint32_t(closedLots_.size());
            closedLots_.push_back(lot);
        }
    }
    didChangeClosedLots();
}

void RVAbstractPortfolio::removeRecordedLots(const RecordedLots &lots)
{
    if (lots.empty())
        return;
    forgetBook();
    willChangeClosedLots();
    for (const auto &[lot, holders] : lots) {
        ClosedSlot *slot = closedIndex_.find(lot.get());
        if (!slot)
            continue;
        slot->holders -= holders;
        if (slot->holders > 0)
            continue;
        closedLots_[slot->index] = nullptr;
        closedIndex_.erase(lot.get());
        closedHoles_ = true;
    }
    didChangeClosedLots();
}

// Each realized lot counts the closings that record it: while a replay runs (or undo restores the
// closings in reverse), a closing may record a lot that another one has not given back yet. The lot
// leaves the realized lots when the last of them gives it back.
//
// Slots are looked up only between the announcements: reading the lots (as an observer may do while
// the change is announced) closes up the slots of removed lots. The change is announced as a
// setting, also when only the count of a lot changed (its closing, and so its gain, may have
// changed with it): observers that follow the realized lots ask for no old or new values, so a
// closing's update costs the lots it changes, not all of them.
void RVAbstractPortfolio::addClosedLotsToSet(const LotSet &lots)
{
    // One pass: announced at the first lot there is.
    auto it = std::find_if(lots.begin(), lots.end(), [](const Ref<RVLot> &lot) { return bool(lot); });
    if (it == lots.end())
        return;
    willChangeClosedLots();
    for (; it != lots.end(); ++it) {
        const Ref<RVLot> &lot = *it;
        if (!lot)
            continue;
        auto [slot, added] = closedIndex_.tryEmplace(lot.get());
        ++slot->holders;
        if (added) {
            slot->index = std::uint32_t(closedLots_.size());
            closedLots_.push_back(lot);
        }
    }
    noteRecordedLots(lots);
    didChangeClosedLots();
}

void RVAbstractPortfolio::removeClosedLotsFromSet(const LotSet &lots)
{
    const auto recorded = [this](const Ref<RVLot> &lot) { return closedIndex_.contains(lot.get()); };
    if (std::none_of(lots.begin(), lots.end(), recorded))
        return;
    willChangeClosedLots();
    for (const Ref<RVLot> &lot : lots) {
        ClosedSlot *slot = closedIndex_.find(lot.get());
        if (!slot)
            continue;
        if (--slot->holders > 0) {
            // Its closing may have changed, and its gain with it.
            noteRecordedLots({lot});
            continue;
        }
        closedLots_[slot->index] = nullptr;
        closedIndex_.erase(lot.get());
        closedHoles_ = true;
        if (book_) {
            if (const PackedAmounts<1> *counted = book_->gains.find(lot.get())) {
                if (!moveSum(book_->realized, counted->get(0, book_->wideGains), true))
                    book_->realizedExact = false;
                book_->gains.erase(lot.get());
            }
        }
    }
    didChangeClosedLots();
}

RVAbstractPortfolio::ClosedLotsChange::ClosedLotsChange(RVAbstractPortfolio *portfolio) : portfolio_(portfolio)
{
    KIT_ASSERT_MAIN_THREAD();
    if (portfolio_)
        ++portfolio_->closedLotsChanges_;
}

RVAbstractPortfolio::ClosedLotsChange::~ClosedLotsChange()
{
    if (!portfolio_)
        return;
    if (--portfolio_->closedLotsChanges_ == 0 && std::exchange(portfolio_->closedLotsChangeAnnounced_, false))
        portfolio_->didChangeValueForKey(kClosedLotsKey);
}

void RVAbstractPortfolio::willChangeClosedLots()
{
    if (closedLotsChanges_ == 0 || !std::exchange(closedLotsChangeAnnounced_, true))
        willChangeValueForKey(kClosedLotsKey);
}

void RVAbstractPortfolio::didChangeClosedLots()
{
    if (closedLotsChanges_ == 0)
        didChangeValueForKey(kClosedLotsKey);
}

// ---- Summary values ----

std::optional<Decimal> RVAbstractPortfolio::totalValue() const
{
    if (!cash_ || !marketValue_)
        return std::nullopt;
    return *cash_ + *marketValue_;
}

std::optional<Decimal> RVAbstractPortfolio::totalCombinedGain() const
{
    if (!totalUnrealizedGain_ || !totalIncome_ || !totalRealizedGain_)
        return std::nullopt;
    return *totalUnrealizedGain_ + *totalIncome_ + *totalRealizedGain_;
}

void RVAbstractPortfolio::setSummary(std::optional<Decimal> &field, QStringView key, const std::optional<Decimal> &v)
{
    if (field == v)
        return;
    willChangeValueForKey(key);
    field = v;
    didChangeValueForKey(key);
}

std::optional<Decimal> RVAbstractPortfolio::amountInOwnCurrency(const Decimal &amount,
                                                                const RVTransaction *transaction) const
{
    const RVPortfolio *owner = transaction->portfolio();
    if (owner == this)
        return amount; // its own currency
    const QString from = owner ? owner->currency() : QString();
    return RVConvertAmount(amount, from, currency(), transaction->date(), managedObjectContext());
}

void RVAbstractPortfolio::calculateCashAndIncome()
{
    // One definition of each: the rounded sum of the amounts (cash) and of the incomes (income
    // transactions and reinvestments), each taken in this one's currency.
    std::vector<Decimal> amounts, incomes;
    const std::vector<RVTransaction *> all = transactions();
    amounts.reserve(all.size());
    for (const RVTransaction *t : all) {
        if (t->isDeleted())
            continue;
        if (const std::optional<Decimal> a = t->amount())
            if (const std::optional<Decimal> converted = amountInOwnCurrency(*a, t))
                amounts.push_back(*converted);
        if (const std::optional<Decimal> income = t->income())
            if (const std::optional<Decimal> converted = amountInOwnCurrency(*income, t))
                incomes.push_back(*converted);
    }
    willChangeValueForKey(u"totalValue");
    setSummary(cash_, u"cash", roundedSum(amounts));
    setSummary(totalIncome_, u"totalIncome", roundedSum(incomes));
    didChangeValueForKey(u"totalValue");
}

void RVAbstractPortfolio::calculatePositionTotals()
{
    if (!positions_)
        return;
    // A position without a known value (no price, no rate) is left out of the value and the gains,
    // and counted: the totals are then partial.
    Decimal unrealized, days, value;
    int unvalued = 0;
    for (const Ref<RVPosition> &position : *positions_) {
        if (const std::optional<Decimal> g = position->gain())
            unrealized += *g;
        if (const std::optional<Decimal> d = position->daysGain())
            days += *d;
        if (const std::optional<Decimal> v = position->value())
            value += *v;
        else
            ++unvalued;
    }
    if (unvalued != positionsWithoutValue_) {
        willChangeValueForKey(u"positionsWithoutValue");
        positionsWithoutValue_ = unvalued;
        didChangeValueForKey(u"positionsWithoutValue");
    }
    setSummary(totalUnrealizedGain_, u"totalUnrealizedGain", unrealized);
    setSummary(daysUnrealizedGain_, u"daysUnrealizedGain", days);
    setSummary(marketValue_, u"marketValue", value);
}

std::optional<Decimal> RVAbstractPortfolio::realizedGainOfClosedLots() const
{
    // Each portfolio's realized gains, in this one's currency at the dates the lots were closed.
    Decimal sum;
    const QString own = currency();
    for (RVPortfolio *portfolio : descendantPortfolios()) {
        const QString from = portfolio->currency();
        for (const Ref<RVLot> &lot : portfolio->closedLots()) {
            const std::optional<Decimal> gain = lot->realizedGain();
            if (!gain)
                continue;
            const kit::Date when = lot->closeDate().value_or(lot->date());
            // Each gain as an amount in this one's currency, rounded once, as its row shows it.
            if (const std::optional<Decimal> converted =
                    RVConvertAmount(*gain, from, own, when, managedObjectContext()))
                sum += *RVRoundedAmount(converted);
        }
    }
    return sum;
}

void RVAbstractPortfolio::transactionsAmountUpdated()
{
    if (!positions_ || isFault())
        return;
    // Summed again at the rebuild of the next pass, so that a burst of changes (an import) sums once.
    cashAndIncomeStale_ = true;
    updatePositions();
}

void RVAbstractPortfolio::positionsGainUpdated()
{
    // A build sums the totals once at its end, not once for each position it takes up again.
    if (!positions_ || buildingPositions_)
        return;
    willChangeValueForKey(u"totalCombinedGain");
    calculatePositionTotals();
    didChangeValueForKey(u"totalCombinedGain");
}

void RVAbstractPortfolio::closedLotsRealizedGainUpdated()
{
    if (!positions_)
        return;
    realizedGainStale_ = true;
    updatePositions();
}

void RVAbstractPortfolio::calculateAllSummaryValues()
{
    calculateCashAndIncome();
    calculatePositionTotals();
    setSummary(totalRealizedGain_, u"totalRealizedGain", realizedGainOfClosedLots());
}

// ---- Positions ----

namespace {
// Open RebuildsAfterWindowTurn scopes (main thread).
int rebuildsAfterWindowTurn = 0;
} // namespace

void RVAbstractPortfolio::updatePositions()
{
    valueBars_.reset();
    if (rebuildScheduled_)
        return;
    rebuildScheduled_ = true;
    kit::WeakRef<RVAbstractPortfolio> weak(this);
    auto build = [weak] {
        // A build since (buildPositions called directly) has done the work already.
        if (Ref<RVAbstractPortfolio> self = weak.lock();
            self && self->rebuildScheduled_ && self->positionBuildsHeld_ == 0)
            self->buildPositions();
    };
    if (rebuildsAfterWindowTurn > 0)
        kit::RunLoop::current().performAfterWindowTurn(std::move(build), 100, kit::RunLoopMode::Default, this);
    else
        kit::RunLoop::current().performNextPass(std::move(build), 100, kit::RunLoopMode::Default, this);
}

RVAbstractPortfolio::RebuildsAfterWindowTurn::RebuildsAfterWindowTurn()
{
    KIT_ASSERT_MAIN_THREAD();
    ++rebuildsAfterWindowTurn;
}

RVAbstractPortfolio::RebuildsAfterWindowTurn::~RebuildsAfterWindowTurn()
{
    KIT_ASSERT_MAIN_THREAD();
    --rebuildsAfterWindowTurn;
}

void RVAbstractPortfolio::holdPositionBuilds()
{
    KIT_ASSERT_MAIN_THREAD();
    ++positionBuildsHeld_;
}

void RVAbstractPortfolio::releasePositionBuilds()
{
    KIT_ASSERT_MAIN_THREAD();
    KIT_ASSERT(positionBuildsHeld_ > 0);
    // A build asked for meanwhile was skipped at its pass: it is asked for again with the last hold.
    if (--positionBuildsHeld_ == 0 && rebuildScheduled_) {
        rebuildScheduled_ = false;
        updatePositions();
    }
}

void RVAbstractPortfolio::buildPositions()
{
    replayPendingLots();
    rebuildScheduled_ = false;
    if (isDeleted() || isFault())
        return;
    ++positionBuildCount_;
    DerivedChangeScope scope(managedObjectContext());
    const bool first = !positions_;
    if (book_ && positions_ && book_->currency == currency()) {
        ++changeBuildCount_;
        PositionList list = positionsByChange(*book_);
        willChangeValueForKey(u"positions");
        positions_ = std::move(list);
        didChangeValueForKey(u"positions");
        followPositionGains();
        countCashByChange(*book_);
        countRealizedGainByChange(*book_);
        positionsGainUpdated();
        cashAndIncomeStale_ = false;
        realizedGainStale_ = false;
        return;
    }
    forgetBook();
    const bool byChange = buildsByChange();
    // Positions over the very same lots are kept (their values computed again), so that a change
    // of one instrument does not make every position and its observations anew.
    std::unordered_map<const RVManagedObject *, std::vector<RVPosition *>> previous;
    if (positions_)
        for (const Ref<RVPosition> &position : *positions_)
            previous[position->instrument()].push_back(position.get());
    const auto positionOver = [&](const LotSet &lots, RVManagedObject *instrument,
                                  const std::vector<QString> &currencies) -> Ref<RVPosition> {
        if (auto it = previous.find(instrument); it != previous.end()) {
            for (RVPosition *&old : it->second)
                if (old && old->portfolio() == this && old->takeUpLots(lots, currencies))
                    return Ref<RVPosition>(std::exchange(old, nullptr));
        }
        return RVPosition::positionWithLots(lots, instrument, this, currencies);
    };
    PositionList list;
    buildingPositions_ = true;
    // Lots keep their own portfolio's currency: a folder's positions convert each lot's cost.
    std::unordered_map<const RVLot *, QString> lotCurrencies;
    const QString own = currency();
    LotsByInstrument lotsByInstrument;
    if (byChange) {
        // A portfolio counts only itself, in one pass over its transactions: their cash and income
        // into a new book, and the latest transaction of each instrument. Its lots are all in its
        // own currency.
        book_ = std::make_unique<Book>();
        book_->currency = own;
        std::unordered_map<RVManagedObject *, RVInstrumentTransaction *> latest;
        countCashAndFindLatest(*book_, latest);
        lotsByInstrument = lotsOfLatest(latest, own, nullptr);
    } else {
        lotsByInstrument = openLotsByInstrumentAtDate(kit::Date::distantFuture(), &lotCurrencies);
    }
    for (const auto &[instrument, lots] : lotsByInstrument) {
        LotSet longs, shorts;
        std::vector<QString> longCurrencies, shortCurrencies;
        if (lotCurrencies.empty() && intoSides(lots, longs, shorts)) {
            // Every lot in its portfolio's own currency, as the loop below would give them.
            if (!longs.empty())
                list.push_back(positionOver(longs, instrument, std::vector<QString>(longs.size(), own)));
            if (!shorts.empty())
                list.push_back(positionOver(shorts, instrument, std::vector<QString>(shorts.size(), own)));
            continue;
        }
        for (const Ref<RVLot> &lot : lots) {
            const bool isLong = lot->quantity().sign() >= 0;
            (isLong ? longs : shorts).push_back(lot);
            const auto found = lotCurrencies.empty() ? lotCurrencies.end() : lotCurrencies.find(lot.get());
            (isLong ? longCurrencies : shortCurrencies).push_back(found != lotCurrencies.end() ? found->second : own);
        }
        if (!longs.empty())
            list.push_back(positionOver(longs, instrument, longCurrencies));
        if (!shorts.empty())
            list.push_back(positionOver(shorts, instrument, shortCurrencies));
    }
    buildingPositions_ = false;
    willChangeValueForKey(u"positions");
    positions_ = std::move(list);
    didChangeValueForKey(u"positions");
    followPositionGains();
    if (byChange) {
        // Everything counted again, into the new book (once more, should the positions' observers
        // have made it go).
        if (book_) {
            countCashByChange(*book_);
            countRealizedGain(*book_);
        } else {
            startBook();
        }
        positionsGainUpdated();
    } else if (first) {
        calculateAllSummaryValues();
    } else {
        if (cashAndIncomeStale_)
            calculateCashAndIncome();
        if (realizedGainStale_)
            setSummary(totalRealizedGain_, u"totalRealizedGain", realizedGainOfClosedLots());
        positionsGainUpdated();
    }
    cashAndIncomeStale_ = false;
    realizedGainStale_ = false;
}

// ---- The book of a build by change ----

void RVAbstractPortfolio::forgetBook() { book_.reset(); }

void RVAbstractPortfolio::noteChangedTransaction(RVTransaction *transaction)
{
    if (!book_ || !transaction)
        return;
    if (!observing_ || transactionObserversSuspended_) {
        forgetBook();
        return;
    }
    if (book_->changedSeen.tryEmplace(transaction).second)
        book_->changed.emplace_back(transaction);
}

void RVAbstractPortfolio::noteRecordedLots(const LotSet &lots)
{
    if (!book_)
        return;
    if (!observing_ || transactionObserversSuspended_) {
        forgetBook();
        return;
    }
    for (const Ref<RVLot> &lot : lots)
        if (lot)
            book_->recorded.push_back(lot);
}

void RVAbstractPortfolio::transactionLotsDidChange(RVTransaction *transaction) { noteChangedTransaction(transaction); }

void RVAbstractPortfolio::startBook()
{
    auto book = std::make_unique<Book>();
    book->currency = currency();
    countCash(*book);
    countRealizedGain(*book);
    book_ = std::move(book);
}

RVAbstractPortfolio::PositionList RVAbstractPortfolio::positionsByChange(Book &book)
{
    const int fractionDigits = RVAmountFractionDigits();
    // The transactions noted: their amounts out of the sums and in again, their instruments (the
    // one counted before and the one now) looked at again.
    std::unordered_set<RVManagedObject *> concerned;
    for (const Ref<RVTransaction> &t : book.changed) {
        bool counted = false;
        if (RVManagedObject *instrument = book.uncount(t.get(), &counted); counted)
            concerned.insert(instrument);
        if (!t->isDeleted() && t->object(u"portfolio") == this) {
            concerned.insert(book.instruments[book.count(*this, t.get(), fractionDigits)].get());
        }
    }
    book.changed.clear();
    book.changedSeen.clear();
    // An instrument deleted under its positions takes its transactions' links with it: its
    // positions go, as a build from scratch would have it.
    for (const Ref<RVPosition> &position : *positions_)
        if (RVManagedObject *instrument = position->instrument(); instrument && instrument->isDeleted())
            concerned.insert(instrument);
    concerned.erase(nullptr);

    // The instruments concerned, in the order of the positions (their keys in the store), with the
    // lots after their latest transaction, from the instrument's own transactions.
    struct Concerned
    {
        std::int64_t key;
        RVManagedObject *instrument;
        const LotSet *lots;
    };
    std::vector<Concerned> fresh;
    fresh.reserve(concerned.size());
    for (RVManagedObject *instrument : concerned) {
        RVInstrumentTransaction *newest = nullptr;
        kit::Date newestDate;
        for (kit::ManagedObject *member : instrument->objects(u"instrumentTransactions")) {
            auto *t = RVCachedCast<RVInstrumentTransaction>(member);
            if (!t || t->isDeleted() || t->object(u"portfolio") != this || t->instrument() != instrument)
                continue;
            const kit::Date when = t->date();
            if (isLater(t, when, newest, newestDate)) {
                newest = t;
                newestDate = when;
            }
        }
        fresh.push_back({instrument->primaryKey(), instrument, newest ? &newest->lotsAfterTransaction() : nullptr});
    }
    std::sort(fresh.begin(), fresh.end(), [](const Concerned &a, const Concerned &b) { return a.key < b.key; });

    // Every other instrument keeps its positions as they are, where they are; those concerned get
    // theirs as a build from scratch makes them (taking up a position over the very same lots) in
    // their place by key.
    PositionList kept = std::move(*positions_);
    std::unordered_map<const RVManagedObject *, std::vector<RVPosition *>> previous;
    for (const Ref<RVPosition> &position : kept)
        if (concerned.count(position->instrument()))
            previous[position->instrument()].push_back(position.get());
    const QString own = currency();
    PositionList list;
    list.reserve(kept.size() + 2 * fresh.size());
    buildingPositions_ = true;
    const auto build = [&](const Concerned &c) {
        if (!c.lots || c.lots->empty())
            return;
        LotSet longs, shorts;
        if (!intoSides(*c.lots, longs, shorts))
            for (const Ref<RVLot> &lot : *c.lots)
                (lot->quantity().sign() >= 0 ? longs : shorts).push_back(lot);
        auto old = previous.find(c.instrument);
        for (const LotSet *side : {&longs, &shorts}) {
            if (side->empty())
                continue;
            const std::vector<QString> currencies(side->size(), own);
            Ref<RVPosition> position;
            if (old != previous.end())
                for (RVPosition *&candidate : old->second)
                    if (candidate && candidate->portfolio() == this && candidate->takeUpLots(*side, currencies)) {
                        position = Ref<RVPosition>(std::exchange(candidate, nullptr));
                        break;
                    }
            list.push_back(position ? position : RVPosition::positionWithLots(*side, c.instrument, this, currencies));
        }
    };
    std::size_t next = 0;
    for (Ref<RVPosition> &position : kept) {
        RVManagedObject *instrument = position->instrument();
        const std::int64_t key = instrument ? instrument->primaryKey() : 0;
        for (; next < fresh.size() && fresh[next].key <= key; ++next)
            build(fresh[next]);
        if (!concerned.count(instrument))
            list.push_back(std::move(position));
    }
    for (; next < fresh.size(); ++next)
        build(fresh[next]);
    buildingPositions_ = false;
    return list;
}

void RVAbstractPortfolio::countCash(Book &book)
{
    const int fractionDigits = RVAmountFractionDigits();
    book.tallies.clear();
    book.wideAmounts.clear();
    book.cash = Decimal();
    book.income = Decimal();
    book.cashExact = true;
    const std::vector<RVTransaction *> all = transactions();
    book.tallies.reserve(all.size());
    Book::CountingInUnits inUnits(book, fractionDigits);
    constexpr std::size_t ahead = 8;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (i + ahead < all.size())
            book.tallies.prefetch(all[i + ahead]);
        if (!all[i]->isDeleted())
            book.count(*this, all[i], fractionDigits);
    }
    inUnits.handOver();
    willChangeValueForKey(u"totalValue");
    setSummary(cash_, u"cash", book.cash);
    setSummary(totalIncome_, u"totalIncome", book.income);
    didChangeValueForKey(u"totalValue");
}

void RVAbstractPortfolio::countCashAndFindLatest(
    Book &book, std::unordered_map<RVManagedObject *, RVInstrumentTransaction *> &latest)
{
    // As countCash and collectOpenLots at the far future do, in the same order, with each
    // instrument's latest transaction kept by the instrument's index in the book.
    const int fractionDigits = RVAmountFractionDigits();
    struct Latest
    {
        RVInstrumentTransaction *transaction = nullptr;
        kit::Date date;
    };
    std::vector<Latest> found;
    const kit::Date date = kit::Date::distantFuture();
    const std::vector<kit::ManagedObject *> &members = objects(u"transactions");
    book.tallies.reserve(members.size());
    Book::CountingInUnits inUnits(book, fractionDigits);
    // The objects and their slots in the book are asked for a few transactions ahead, so that their
    // cache misses overlap (the address of a transaction is that of its object: a slot guessed
    // wrong for another kind of object costs only the prefetch).
    constexpr std::size_t ahead = 8;
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i + 2 * ahead < members.size())
            __builtin_prefetch(members[i + 2 * ahead]);
        if (i + ahead < members.size())
            book.tallies.prefetch(reinterpret_cast<const RVTransaction *>(members[i + ahead]));
        auto *t = RVCachedCast<RVTransaction>(members[i]);
        if (!t || t->isDeleted())
            continue;
        // A member of this one's transactions is its own (the two sides of one relationship).
        auto *it = RVCachedCast<RVInstrumentTransaction>(t);
        const std::uint32_t index = book.count(*this, t, it, fractionDigits, true);
        // Account income has no instrument: it holds no lots.
        if (!it || index == 0)
            continue;
        const kit::Date when = it->date();
        if (date < when)
            continue;
        if (found.size() <= index)
            found.resize(std::size_t(index) + 1);
        Latest &current = found[index];
        if (!current.transaction || current.date < when ||
            (current.date == when && current.transaction->id() < it->id()))
            current = {it, when};
    }
    inUnits.handOver();
    for (std::size_t index = 1; index < found.size(); ++index)
        if (found[index].transaction)
            latest[book.instruments[index].get()] = found[index].transaction;
}

void RVAbstractPortfolio::countCashByChange(Book &book)
{
    // A sum that lost digits on the way is taken again over every transaction, in order.
    if (!book.cashExact) {
        countCash(book);
        return;
    }
    willChangeValueForKey(u"totalValue");
    setSummary(cash_, u"cash", book.cash);
    setSummary(totalIncome_, u"totalIncome", book.income);
    didChangeValueForKey(u"totalValue");
}

void RVAbstractPortfolio::countRealizedGain(Book &book)
{
    book.gains.clear();
    book.wideGains.clear();
    book.recorded.clear();
    book.realized = Decimal();
    book.realizedExact = true;
    // A portfolio's realized lots are its own, their gains in its currency: each counts as it is
    // shown, rounded once, so that the total is the sum of the rows.
    const int fractionDigits = RVAmountFractionDigits();
    const LotSet &lots = closedLots();
    book.gains.reserve(lots.size());
    UnitSum realized(book.realized, fractionDigits);
    for (std::size_t i = 0; i < lots.size(); ++i) {
        const Ref<RVLot> &lot = lots[i];
        if (i + 8 < lots.size()) {
            __builtin_prefetch(lots[i + 8].get());
            book.gains.prefetch(lots[i + 8].get());
        }
        const std::optional<Decimal> counted = roundedGain(*lot, fractionDigits);
        if (!realized.add(counted))
            book.realizedExact = false;
        book.gains.tryEmplace(lot.get()).first->set(0, counted, book.wideGains);
    }
    if (!realized.handOver())
        book.realizedExact = false;
    setSummary(totalRealizedGain_, u"totalRealizedGain", book.realized);
}

void RVAbstractPortfolio::countRealizedGainByChange(Book &book)
{
    const int fractionDigits = RVAmountFractionDigits();
    for (const Ref<RVLot> &lot : book.recorded) {
        if (!book.realizedExact)
            break;
        if (!closedIndex_.contains(lot.get()))
            continue; // left the realized lots again (its gain went with it)
        auto [slot, added] = book.gains.tryEmplace(lot.get());
        if (!added && !moveSum(book.realized, slot->get(0, book.wideGains), true))
            book.realizedExact = false;
        const std::optional<Decimal> counted = roundedGain(*lot, fractionDigits);
        slot->set(0, counted, book.wideGains);
        if (!moveSum(book.realized, counted, false))
            book.realizedExact = false;
    }
    book.recorded.clear();
    if (!book.realizedExact) {
        countRealizedGain(book);
        return;
    }
    setSummary(totalRealizedGain_, u"totalRealizedGain", book.realized);
}

const std::vector<Ref<RVPortfolioBar>> &RVAbstractPortfolio::valueBars()
{
    replayPendingLots();
    if (!valueBars_) {
        RVPortfolioBarEnumerator enumerator(this);
        valueBars_ = enumerator.allObjects();
    }
    return *valueBars_;
}

void RVAbstractPortfolio::setValueBars(std::vector<Ref<RVPortfolioBar>> bars) { valueBars_ = std::move(bars); }

// ---- Life cycle and observation ----

// Each position's gain moves the totals. The portfolio follows the positions it builds itself: a
// position kept from the build before keeps its observation, a new one gets one, a dropped one loses
// its own.
void RVAbstractPortfolio::followPositionGains()
{
    if (!observing_ || !positions_) {
        gainObservations_.clear();
        return;
    }
    const unsigned generation = ++gainGeneration_;
    for (const Ref<RVPosition> &position : *positions_) {
        auto [it, added] = gainObservations_.try_emplace(position.get());
        if (added)
            it->second.observation =
                position->observe(u"gain", 0, this, [this](const kit::Change &) { positionsGainUpdated(); });
        it->second.generation = generation;
    }
    if (gainObservations_.size() != positions_->size())
        std::erase_if(gainObservations_,
                      [generation](const auto &entry) { return entry.second.generation != generation; });
}

void RVAbstractPortfolio::observeTransactions()
{
    const kit::ObservingOptions members =
        buildsByChange() ? kit::ObservingNew | kit::ObservingOld | kit::ObservingMembersOnly : 0;
    transactionsObservation_ = observe(u"transactions", members, this, [this](const kit::Change &change) {
        if (transactionObserversSuspended_)
            return;
        if (book_) {
            const kit::Value *moved = change.kind == kit::ChangeKind::Insertion ? &change.newValue
                : change.kind == kit::ChangeKind::Removal                       ? &change.oldValue
                                                                                : nullptr;
            const kit::Array *list = !moved ? nullptr
                : moved->isSet()            ? &moved->toSet().values()
                : moved->isArray()          ? &moved->toArray()
                                            : nullptr;
            if (list) {
                for (const kit::Value &member : *list)
                    noteChangedTransaction(member.toObject<RVTransaction>());
            } else if (moved && moved->isObject()) {
                noteChangedTransaction(moved->toObject<RVTransaction>());
            } else if (!countingEverything_) {
                forgetBook();
            }
        }
        transactionsAmountUpdated();
        updatePositions();
    });
}

void RVAbstractPortfolio::setUpObservers(bool catchUp)
{
    if (observing_)
        return;
    observing_ = true;
    // Joining and leaving transactions move the cash and the lots like a change of their amounts.
    // The members that join and leave are noted for the book; a set announced anew starts a new one.
    observeTransactions();
    if (catchUp) {
        forgetBook();
        transactionsAmountUpdated();
        updatePositions();
    }
    followPositionGains();
    if (catchUp)
        positionsGainUpdated();
    // A lot's numbers never change, and its closing link changes only as it joins or leaves the
    // realized lots: following the set is following every realized gain.
    closedLotsObservation_ =
        observe(u"closedLots", 0, this, [this](const kit::Change &) { closedLotsRealizedGainUpdated(); });
    if (catchUp)
        closedLotsRealizedGainUpdated();
    // The preferences change on the main thread; a portfolio a worker reads (a copy, a check) keeps
    // the places it was read with.
    if (kit::isMainThread())
        amountPlacesObservation_ = kit::UserDefaults::standard().observe(
            u"AmountMinimumFractionDigits", 0, this, [this](const kit::Change &) { amountPlacesDidChange(); });
}

void RVAbstractPortfolio::amountPlacesDidChange()
{
    // The book's tallies are rounded to the places of its making; the positions' day's gains and
    // values too. A build from scratch rounds all of them anew.
    forgetBook();
    transactionsAmountUpdated();
    closedLotsRealizedGainUpdated();
    updatePositions();
}

void RVAbstractPortfolio::tearDownObservers()
{
    observing_ = false;
    forgetBook();
    transactionsObservation_.invalidate();
    gainObservations_.clear();
    closedLotsObservation_.invalidate();
    amountPlacesObservation_.invalidate();
}

void RVAbstractPortfolio::transactionValueDidChange(RVTransaction *transaction, QStringView key)
{
    if (key == u"amount" || key == u"date")
        noteChangedTransaction(transaction);
    if (observing_ && !transactionObserversSuspended_) {
        if (key == u"amount")
            transactionsAmountUpdated();
        else if (key == u"date")
            updatePositions();
    }
    if (RVAbstractPortfolio *folder = parent())
        folder->transactionValueDidChange(transaction, key);
}

void RVAbstractPortfolio::suspendTransactionObservers()
{
    transactionObserversSuspended_ = true;
    forgetBook();
    // Not observed meanwhile at all: each transaction that joins would otherwise have its members
    // gathered for an observer that ignores them.
    transactionsObservation_.invalidate();
}

void RVAbstractPortfolio::resumeTransactionObservers()
{
    if (!transactionObserversSuspended_)
        return;
    transactionObserversSuspended_ = false;
    if (!observing_)
        return;
    observeTransactions();
    transactionsAmountUpdated();
    updatePositions();
}

void RVAbstractPortfolio::dropPositionsAndSummaries()
{
    gainObservations_.clear();
    positions_.reset();
    daysCombinedGain_.reset();
    daysUnrealizedGain_.reset();
    marketValue_.reset();
    totalIncome_.reset();
    totalRealizedGain_.reset();
    totalUnrealizedGain_.reset();
    cash_.reset();
    valueBars_.reset();
}

void RVAbstractPortfolio::awakeFromInsert()
{
    RVManagedObject::awakeFromInsert();
    buildPositions();
    setUpObservers();
}

void RVAbstractPortfolio::awakeFromFetch()
{
    RVManagedObject::awakeFromFetch();
    awakeDerivedValues();
}

void RVAbstractPortfolio::awakeDerivedValues()
{
    buildPositions();
    setUpObservers(!positionsCurrentAtFetch());
}

void RVAbstractPortfolio::willSave()
{
    RVManagedObject::willSave();
    if (isDeleted())
        tearDownObservers();
    else
        setUpObservers();
}

void RVAbstractPortfolio::didTurnIntoFault()
{
    RVManagedObject::didTurnIntoFault();
    tearDownObservers();
    kit::RunLoop::current().cancelPerforms(this);
    rebuildScheduled_ = false;
    forgetBook();
    dropPositionsAndSummaries();
}

// ---- Date-range queries ----

namespace {

template <typename T>
void sortByDateAndID(std::vector<T *> &transactions)
{
    struct Keyed
    {
        kit::Date date;
        qint32 id;
        T *transaction;
    };
    const auto before = [](const Keyed &a, const Keyed &b) {
        if (a.date != b.date)
            return a.date < b.date;
        return a.id < b.id;
    };
    // The keys of a chain go in a buffer kept for the thread (a replay sorts a chain per
    // instrument); a long list, or a sort while one is under way, gets its own.
    constexpr std::size_t kept = 4096;
    thread_local std::vector<Keyed> buffer;
    thread_local bool bufferInUse = false;
    std::vector<Keyed> own;
    const bool shared = transactions.size() <= kept && !bufferInUse;
    std::vector<Keyed> &keyed = shared ? buffer : own;
    struct Hold
    {
        bool held;
        explicit Hold(bool take) : held(take)
        {
            if (held)
                bufferInUse = true;
        }
        ~Hold()
        {
            if (held)
                bufferInUse = false;
        }
    } hold(shared);
    keyed.clear();
    keyed.reserve(transactions.size());
    thread_local constinit RVInheritedProperty date(u"date"), id(u"id");
    // Chains are mostly in order already (made, and read from the store, in the order of their
    // dates): then nothing moves. Each object is asked for a few ahead of the one read, so that the
    // cache misses of a chain spread over the store overlap.
    bool sorted = true;
    constexpr std::size_t ahead = 8;
    for (std::size_t i = 0; i < transactions.size(); ++i) {
        if (i + ahead < transactions.size())
            __builtin_prefetch(transactions[i + ahead]);
        T *t = transactions[i];
        keyed.push_back({date.date(t), static_cast<qint32>(id.integer(t)), t});
        if (sorted && keyed.size() > 1 && before(keyed.back(), keyed[keyed.size() - 2]))
            sorted = false;
    }
    if (sorted)
        return;
    std::sort(keyed.begin(), keyed.end(), before);
    for (std::size_t i = 0; i < keyed.size(); ++i)
        transactions[i] = keyed[i].transaction;
}

} // namespace

void RVAbstractPortfolio::sortChronologically(std::vector<RVTransaction *> &transactions)
{
    sortByDateAndID(transactions);
}

void RVAbstractPortfolio::sortChronologically(std::vector<RVInstrumentTransaction *> &transactions)
{
    sortByDateAndID(transactions);
}

std::vector<RVTransaction *> RVAbstractPortfolio::orderedTransactions() const
{
    std::vector<RVTransaction *> all;
    for (RVPortfolio *portfolio : descendantPortfolios())
        for (RVTransaction *t : portfolio->transactions())
            if (!t->isDeleted())
                all.push_back(t);
    sortChronologically(all);
    return all;
}

std::vector<RVTransaction *> RVAbstractPortfolio::transactionsBetweenDate(const std::optional<kit::Date> &from,
                                                                          const std::optional<kit::Date> &to) const
{
    std::vector<RVTransaction *> result;
    for (RVPortfolio *portfolio : descendantPortfolios())
        for (RVTransaction *t : portfolio->transactions())
            if (!t->isDeleted() && inRange(t->date(), from, to))
                result.push_back(t);
    return result;
}

std::vector<RVTransaction *> RVAbstractPortfolio::tradeTransactionsBetweenDate(const std::optional<kit::Date> &from,
                                                                               const std::optional<kit::Date> &to) const
{
    std::vector<RVTransaction *> result;
    for (RVTransaction *t : transactionsBetweenDate(from, to))
        if (RVCachedCast<RVTradeTransaction>(t))
            result.push_back(t);
    return result;
}

RVAbstractPortfolio::LotSet RVAbstractPortfolio::closedLotsBetweenDate(const std::optional<kit::Date> &from,
                                                                       const std::optional<kit::Date> &to) const
{
    replayPendingLots();
    LotSet result;
    std::unordered_set<const RVLot *> seen;
    for (RVTransaction *t : transactionsBetweenDate(from, to)) {
        auto *closing = RVCachedCast<RVClosingTransaction>(t);
        if (!closing || closing->isTransfer())
            continue;
        for (const Ref<RVLot> &lot : closing->closedLots())
            if (seen.insert(lot.get()).second)
                result.push_back(lot);
    }
    return result;
}

std::vector<RVTransaction *> RVAbstractPortfolio::incomeTransactionsBetween(const std::optional<kit::Date> &from,
                                                                            const std::optional<kit::Date> &to) const
{
    std::vector<RVTransaction *> income, reinvestments;
    for (RVTransaction *t : transactionsBetweenDate(from, to)) {
        if (RVCachedCast<RVIncomeTransaction>(t))
            income.push_back(t);
        else if (auto *opening = RVCachedCast<RVOpeningTransaction>(t); opening && opening->incomeCategory())
            reinvestments.push_back(t);
    }
    income.insert(income.end(), reinvestments.begin(), reinvestments.end());
    return income;
}

Decimal RVAbstractPortfolio::cashAtDate(const kit::Date &date) const
{
    std::vector<Decimal> amounts;
    for (const RVTransaction *t : transactionsBetweenDate(std::nullopt, date))
        if (const std::optional<Decimal> a = t->amount())
            if (const std::optional<Decimal> converted = amountInOwnCurrency(*a, t))
                amounts.push_back(*converted);
    return roundedSum(amounts);
}

void RVAbstractPortfolio::collectOpenLots(RVPortfolio *portfolio, const kit::Date &date,
                                          std::unordered_map<RVManagedObject *, RVInstrumentTransaction *> &latest)
{
    // The date of the latest one of each instrument is kept beside it, so that each transaction's
    // date is read once.
    struct Latest
    {
        RVInstrumentTransaction *transaction = nullptr;
        kit::Date date;
    };
    std::unordered_map<RVManagedObject *, Latest> found;
    RVInheritedProperty dateOf(u"date"), instrumentOf(u"instrument");
    for (kit::ManagedObject *member : portfolio->objects(u"transactions")) {
        auto *it = RVCachedCast<RVInstrumentTransaction>(member);
        // Account income has no instrument: it holds no lots.
        if (!it || it->isDeleted())
            continue;
        const kit::Date when = dateOf.date(it);
        if (date < when)
            continue;
        auto *instrument = RVCachedCast<RVManagedObject>(instrumentOf.object(it));
        if (!instrument)
            continue;
        Latest &current = found[instrument];
        if (!current.transaction || current.date < when ||
            (current.date == when && current.transaction->id() < it->id()))
            current = {it, when};
    }
    for (const auto &[instrument, last] : found) {
        RVInstrumentTransaction *&current = latest[instrument];
        if (!current || RVTransaction::chronologicallyBefore(current, last.transaction))
            current = last.transaction;
    }
}

RVAbstractPortfolio::LotsByInstrument RVAbstractPortfolio::openLotsByInstrumentAtDate(const kit::Date &date) const
{
    return openLotsByInstrumentAtDate(date, nullptr);
}

RVAbstractPortfolio::LotsByInstrument RVAbstractPortfolio::openLotsByInstrumentAtDate(
    const kit::Date &date, std::unordered_map<const RVLot *, QString> *lotCurrencies) const
{
    replayPendingLots();
    // The latest transaction of each portfolio and instrument wins; the instruments' lot sets are
    // then united over the portfolios.
    LotsByInstrument result;
    std::unordered_map<RVManagedObject *, std::size_t> slot;
    for (RVPortfolio *portfolio : descendantPortfolios()) {
        std::unordered_map<RVManagedObject *, RVInstrumentTransaction *> latest;
        collectOpenLots(portfolio, date, latest);
        const QString code = lotCurrencies ? portfolio->currency() : QString();
        for (auto &[instrument, lots] : lotsOfLatest(latest, code, lotCurrencies)) {
            auto [it, inserted] = slot.emplace(instrument, result.size());
            if (inserted)
                result.emplace_back(instrument, LotSet());
            LotSet &target = result[it->second].second;
            target.insert(target.end(), lots.begin(), lots.end());
        }
    }
    return result;
}

RVAbstractPortfolio::LotsByInstrument RVAbstractPortfolio::lotsOfLatest(
    const std::unordered_map<RVManagedObject *, RVInstrumentTransaction *> &latest, const QString &currency,
    std::unordered_map<const RVLot *, QString> *lotCurrencies)
{
    std::vector<std::pair<std::int64_t, RVManagedObject *>> ordered;
    ordered.reserve(latest.size());
    for (const auto &[instrument, transaction] : latest)
        ordered.emplace_back(instrument->primaryKey(), instrument);
    // A stable order of instruments: by their keys in the store.
    std::sort(ordered.begin(), ordered.end());
    LotsByInstrument result;
    result.reserve(ordered.size());
    for (const auto &[key, instrument] : ordered) {
        const LotSet &lots = latest.at(instrument)->lotsAfterTransaction();
        if (lots.empty())
            continue;
        result.emplace_back(instrument, lots);
        if (lotCurrencies)
            for (const Ref<RVLot> &lot : lots)
                lotCurrencies->emplace(lot.get(), currency);
    }
    return result;
}

namespace {

RVAbstractPortfolio::LotsByInstrumentObjectMaker &lotsByInstrumentObjectMaker()
{
    static RVAbstractPortfolio::LotsByInstrumentObjectMaker maker;
    return maker;
}

} // namespace

void RVAbstractPortfolio::setLotsByInstrumentObjectMaker(LotsByInstrumentObjectMaker maker)
{
    lotsByInstrumentObjectMaker() = std::move(maker);
}

kit::Ref<kit::Object> RVAbstractPortfolio::openLotsByInstrumentObjectAtDate(const kit::Date &date) const
{
    if (!lotsByInstrumentObjectMaker())
        return {};
    return lotsByInstrumentObjectMaker()(openLotsByInstrumentAtDate(date));
}

std::vector<RVManagedObject *> RVAbstractPortfolio::instruments() const
{
    std::vector<RVManagedObject *> result;
    std::unordered_set<RVManagedObject *> seen;
    for (RVTransaction *t : transactions())
        if (RVManagedObject *instrument = t->instrument(); instrument && seen.insert(instrument).second)
            result.push_back(instrument);
    return result;
}

std::vector<RVManagedObject *> RVAbstractPortfolio::closedSecurities() const
{
    std::vector<RVManagedObject *> result;
    std::unordered_set<RVManagedObject *> seen;
    for (RVTransaction *t : transactions()) {
        auto *closing = RVCachedCast<RVClosingTransaction>(t);
        if (!closing || closing->isTransfer() || closing->closedLots().empty())
            continue;
        if (RVManagedObject *instrument = closing->instrument(); instrument && seen.insert(instrument).second)
            result.push_back(instrument);
    }
    return result;
}

std::optional<QString> RVAbstractPortfolio::currencyDisplayName() const
{
    const QString code = currency();
    if (code.isEmpty())
        return std::nullopt;
    const QString name = RVCurrencies().displayName(code);
    if (name.isEmpty())
        return code;
    return QStringLiteral("%1 (%2)").arg(name, code);
}
