#include "RVLotChain.h"

#include "foundation/RVErrorCodes.h"

#include "kit/Bundle.h"

#include <algorithm>
#include <utility>

using kit::Decimal;
using kit::Ref;

namespace RVLotChain {

namespace {

bool differsInSign(const Decimal &lotQuantity, const Decimal &closingQuantity)
{
    return lotQuantity.sign() != closingQuantity.sign();
}

using Position = LotSet::const_iterator;

// Earliest first; lots of the same date by the number of their opening transaction, so that the
// order does not depend on the order of the set. Splits change neither, so a set's lots are
// compared as it keeps them (Position::stored), without making any through its splits.
bool earlierLot(const RVLot &a, const RVLot &b) { return LotSet::earlierLot(a, b); }
bool earlier(const Ref<RVLot> &a, const Ref<RVLot> &b) { return earlierLot(*a, *b); }
bool earlierAt(const Position &a, const Position &b) { return earlierLot(*a.stored(), *b.stored()); }

// How far the lots are earliest first, from what the set's block keeps of its order: not a read of
// every open lot of the chain.
Position sortedUntil(const LotSet &lots) { return lots.earliestFirstUntil(); }

// Takes out the lot `read`, which a set sharing the block of `lots` (the lots before a closing) keeps
// as `stored`. Found through the const face, so that taking a lot off the front or the end of a set
// that shares its lots with the set before copies nothing, and first by the lot kept, so that the
// lots it passes over are not read.
void removeLot(LotSet &lots, const RVLot *stored, const RVLot *read)
{
    const LotSet &seen = lots;
    if (seen.empty())
        return;
    // A closing takes lots off the front, and first the open part of a lot an earlier closing ended
    // inside, which is last; a set holds each lot once.
    const Position last = seen.end() - 1;
    if (seen.begin().stored() != stored && last.stored() == stored) {
        lots.erase(last);
        return;
    }
    for (Position it = seen.begin(); it != seen.end(); ++it)
        if (it.stored() == stored) {
            lots.erase(it);
            return;
        }
    // Kept otherwise (the candidates were a copy, their lots made through the splits).
    for (Position it = seen.begin(); it != seen.end(); ++it)
        if (it.reads(read)) {
            lots.erase(it);
            return;
        }
}

// How many lots out of order at the end of a set are put in place one by one.
constexpr std::ptrdiff_t kFewOutOfOrder = 8;

// Lots mostly come in the order they were opened, the open part of a lot a closing ended inside
// last: a few lots out of order at the end are put in place one by one (each after the lots that
// compare equal to it, as the stable sort would put it); anything else is sorted.
void sortEarliestFirst(LotSet &lots)
{
    // Asked through the const face: lots already in order (shared with the set before) stay shared.
    const LotSet &seen = lots;
    const std::ptrdiff_t sorted = sortedUntil(seen) - seen.begin();
    if (sorted == std::ptrdiff_t(seen.size()))
        return;
    if (std::ptrdiff_t(seen.size()) - sorted > kFewOutOfOrder) {
        std::stable_sort(lots.begin(), lots.end(), earlier);
        return;
    }
    for (auto it = lots.begin() + sorted; it != lots.end(); ++it)
        std::rotate(std::upper_bound(lots.begin(), it, *it, earlier), it, it + 1);
}

// Whether every lot is a candidate of a closing of `quantity`, and where the lots stop being earliest
// first (*sortedEnd), in one pass over the lots: a chain's open lots grow with its history, and a
// closing first in, first out otherwise reads each of them twice, at a cache miss each, to close
// the few at the front.
bool allCandidatesAndSortedEnd(const LotSet &lots, const Decimal &quantity, Position *sortedEnd)
{
    const int closingSign = quantity.sign();
    // Every lot kept with one sign that is not the closing's (which is not 0) is a candidate
    // (Position::signDiffersFrom): the block says so without a read of the lots.
    const int kept = lots.storedSign();
    if (closingSign != 0 && kept != 2 && kept != closingSign) {
        *sortedEnd = lots.earliestFirstUntil();
        return true;
    }
    const Position begin = lots.begin();
    const Position end = lots.end();
    *sortedEnd = end;
    for (Position it = begin; it != end; ++it) {
        if (!it.signDiffersFrom(closingSign))
            return false;
        if (*sortedEnd == end && it != begin && earlierAt(it, it - 1))
            *sortedEnd = it;
    }
    return true;
}

LotSet candidatesOf(const LotSet &lots, const Decimal &quantity)
{
    // Usually every lot is one: the very set.
    const int closingSign = quantity.sign();
    bool all = true;
    for (Position it = lots.begin(); all && it != lots.end(); ++it)
        all = it.signDiffersFrom(closingSign);
    if (all)
        return lots;
    LotSet candidates;
    candidates.reserve(lots.size());
    for (Position it = lots.begin(); it != lots.end(); ++it)
        if (it.signDiffersFrom(closingSign))
            candidates.push_back(*it);
    return candidates;
}

void orderCandidates(LotSet &candidates, int method)
{
    switch (method) {
    case LIFO:
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Ref<RVLot> &a, const Ref<RVLot> &b) { return earlier(b, a); });
        break;
    case MAX:
    case MIN:
        std::stable_sort(candidates.begin(), candidates.end(), [method](const Ref<RVLot> &a, const Ref<RVLot> &b) {
            const int c = a->costPerShare().compare(b->costPerShare());
            if (c != 0)
                return method == MAX ? c > 0 : c < 0;
            return earlier(a, b);
        });
        break;
    default:
        sortEarliestFirst(candidates);
        break;
    }
}

// Walks the candidates in the order `next` gives them (false after the last), closing from them until
// `remainder` (signed like the closing) is used up; shares left over open a remainder lot. Answers
// whether a remainder lot was needed.
template <typename Next>
bool walk(Next next, Decimal &remainder, const RVTradeSnapshotPtr &closing, Update &update)
{
    const qint32 id = closing->transactionID;
    Position candidate;
    while (!remainder.isZero() && next(candidate)) {
        const Ref<RVLot> &lot = *candidate;
        // Nearly always at its place in the block the lots after share with the candidates.
        if (!update.lotsAfter.eraseAtPlaceOf(candidate))
            removeLot(update.lotsAfter, candidate.stored(), lot.get());
        const Decimal sum = remainder + lot->quantity();
        if (sum.isZero()) {
            update.closedLots.push_back(lot);
            remainder = Decimal();
            break;
        }
        if (sum.sign() == remainder.sign()) {
            update.closedLots.push_back(lot);
            remainder = sum;
            continue;
        }
        Ref<RVLot> closedPart = lot->lotWithQuantity(-remainder, id);
        Ref<RVLot> openPart = lot->lotWithQuantity(sum, id);
        update.lotsAfter.push_back(openPart);
        if (update.createdLots.empty()) {
            // One block holds the closed lots and the open part after them: the lots made are its
            // last two, a view with no block of its own.
            update.closedLots.push_back(std::move(closedPart));
            update.closedLots.push_back(std::move(openPart));
            update.createdLots = update.closedLots.last(2);
            update.closedLots.erase(update.closedLots.cend() - 1);
        } else {
            update.createdLots.push_back(closedPart);
            update.createdLots.push_back(openPart);
            update.closedLots.push_back(std::move(closedPart));
        }
        remainder = Decimal();
        break;
    }
    if (remainder.isZero())
        return false;

    RVLot::Values v;
    v.quantity = remainder;
    v.commissionPerShare = closing->commissionPerShare();
    v.costPerShare = closing->costPerShare();
    v.pricePerShare = closing->pricePerShare();
    v.tradeCurrency = closing->tradeCurrency;
    v.date = closing->date;
    Ref<RVLot> rest = RVLot::lotWithValues(std::move(v), closing, id);
    update.lotsAfter.push_back(rest);
    if (update.createdLots.empty())
        update.createdLots = update.lotsAfter.last(1);
    else
        update.createdLots.push_back(std::move(rest));
    return true;
}

// The candidates in the order of the set.
bool walkInOrder(const LotSet &candidates, Decimal &remainder, const RVTradeSnapshotPtr &closing, Update &update)
{
    Position it = candidates.begin();
    const Position end = candidates.end();
    return walk(
        [&](Position &next) {
            if (it == end)
                return false;
            next = it++;
            return true;
        },
        remainder, closing, update);
}

// The candidates in the order `before` gives, as std::stable_sort orders them, by positions: no copy of
// the set is sorted, whose lots would all be made through its splits (`before` compares what splits
// do not change, the lots as kept), and the lots taken out are found by the lot kept.
template <typename Before>
bool walkSortedBy(const LotSet &candidates, Before before, Decimal &remainder, const RVTradeSnapshotPtr &closing,
                  Update &update)
{
    std::vector<Position> order;
    order.reserve(candidates.size());
    for (Position it = candidates.begin(); it != candidates.end(); ++it)
        order.push_back(it);
    std::stable_sort(order.begin(), order.end(), before);
    std::size_t next = 0;
    return walk(
        [&](Position &candidate) {
            if (next == order.size())
                return false;
            candidate = order[next++];
            return true;
        },
        remainder, closing, update);
}

// The candidates earliest first, in the order sortEarliestFirst gives them, without a sorted copy of
// the set: the lots in order up to the first one out of order are merged with the few after it,
// sorted (a lot of the merge after those equal to it, as the stable sort puts it). A closing first in,
// first out then copies none of the lots it does not close, however many are open.
// `sortedEnd` is where the candidates stop being earliest first, when the caller found it already.
bool walkEarliestFirst(const LotSet &candidates, Decimal &remainder, const RVTradeSnapshotPtr &closing, Update &update,
                       const Position *knownSortedEnd = nullptr)
{
    Position inOrder = candidates.begin();
    const Position end = candidates.end();
    const Position sortedEnd = knownSortedEnd ? *knownSortedEnd : sortedUntil(candidates);
    if (end - sortedEnd > kFewOutOfOrder)
        return walkSortedBy(candidates, earlierAt, remainder, closing, update);
    Position few[kFewOutOfOrder];
    std::ptrdiff_t fewCount = 0;
    for (Position it = sortedEnd; it != end; ++it)
        few[fewCount++] = it;
    // Sorted as std::stable_sort sorts them (each after those it is not earlier than), by insertion:
    // they are at most a few, and the stable sort takes a buffer from the heap at every call.
    for (std::ptrdiff_t i = 1; i < fewCount; ++i) {
        const Position item = few[i];
        std::ptrdiff_t j = i;
        for (; j > 0 && earlierAt(item, few[j - 1]); --j)
            few[j] = few[j - 1];
        few[j] = item;
    }
    std::ptrdiff_t nextFew = 0;
    return walk(
        [&](Position &next) {
            if (nextFew < fewCount && (inOrder == sortedEnd || earlierAt(few[nextFew], inOrder))) {
                next = few[nextFew++];
                return true;
            }
            if (inOrder == sortedEnd)
                return false;
            next = inOrder++;
            return true;
        },
        remainder, closing, update);
}

// Every candidate given the quantity-weighted average cost, price and commission per share. The
// sums are formed earliest lot first, so that their rounding does not depend on the order of the set.
LotSet averaged(LotSet candidates, qint32 id, Update &update)
{
    sortEarliestFirst(candidates);
    Decimal q, k, p, c;
    for (const Ref<RVLot> &lot : candidates) {
        q += lot->quantity();
        k += lot->costPerShare() * lot->quantity();
        p += lot->pricePerShare() * lot->quantity();
        c += lot->commissionPerShare() * lot->quantity();
    }
    if (q.isZero())
        return candidates; // nothing to average over: only lots of quantity 0
    LotSet result;
    result.reserve(candidates.size());
    for (const Ref<RVLot> &lot : candidates) {
        Ref<RVLot> avg = lot->lotWithCostPerShare(k / q, p / q, c / q, id);
        update.createdLots.push_back(avg);
        result.push_back(avg);
    }
    return result;
}

enum class Identification { Matched, Failed, Refused };

Identification identify(const RVTradeSnapshotPtr &closing, const std::vector<LotSpecification> &specifications,
                        Update &update, Decimal &matched, RVError *error)
{
    const qint32 id = closing->transactionID;
    const Decimal q = closing->quantity();
    std::vector<LotSpecification> ordered = specifications;
    std::stable_sort(ordered.begin(), ordered.end(), [](const LotSpecification &a, const LotSpecification &b) {
        return a.openingTransactionID < b.openingTransactionID;
    });
    for (const LotSpecification &specifier : ordered) {
        auto it = std::find_if(update.lotsAfter.begin(), update.lotsAfter.end(), [&](const Ref<RVLot> &lot) {
            return differsInSign(lot->quantity(), q) && lot->openingTransactionID() == specifier.openingTransactionID;
        });
        if (it == update.lotsAfter.end())
            continue;
        const Ref<RVLot> lot = *it;
        if (specifier.quantity.isNaN() || specifier.quantity.sign() != lot->quantity().sign()) {
            RVErrorDetailedSet(error, RVErrorDomain(), RVInvalidTransactionError, __FILE__, __LINE__,
                               kit::localized("The quantity of a specified lot must have the sign of the lot."),
                               RVLocalizedDescriptionKey);
            return Identification::Refused;
        }
        const int c = specifier.quantity.abs().compare(lot->quantity().abs());
        if (c > 0)
            return Identification::Failed;
        if (c == 0) {
            update.lotsAfter.erase(it);
            update.closedLots.push_back(lot);
        } else {
            Ref<RVLot> closedPart = lot->lotWithQuantity(specifier.quantity, id);
            Ref<RVLot> openPart = lot->lotWithQuantity(lot->quantity() - specifier.quantity, id);
            update.createdLots.push_back(closedPart);
            update.createdLots.push_back(openPart);
            *it = openPart;
            update.closedLots.push_back(closedPart);
        }
        matched += specifier.quantity;
    }
    return Identification::Matched;
}

} // namespace

void orderLotsForClosing(LotSet &lots, int costBasisMethod) { orderCandidates(lots, costBasisMethod); }

QString costBasisMethodName(int method)
{
    switch (method) {
    case FIFO:
        return QStringLiteral("FIFO");
    case LIFO:
        return QStringLiteral("LIFO");
    case AVG:
        return QStringLiteral("AVG");
    case MAX:
        return QStringLiteral("MAX");
    case MIN:
        return QStringLiteral("MIN");
    case ID:
        return QStringLiteral("ID");
    default:
        return QString();
    }
}

QString localizedCostBasisMethodName(int method)
{
    // The table's keys; its English names say which lots a closing takes first.
    static const char *const keys[] = {"First In, First Out", "Last In, First Out", "Average",
                                       "Maximize Gain",       "Minimize Gain",      "Specific Lot Identification"};
    if (method < FIFO || method > ID)
        return QString();
    const QString key = QString::fromLatin1(keys[method]);
    return kit::localizedString(QStringLiteral("TransactionLabels"), key, key);
}

QString closingStatusText(int status)
{
    switch (status) {
    case UnmatchedLotsClosed:
        return kit::localized("Unmatched lots closed by transaction.");
    case SpecifiedLotsUnmatched:
        return kit::localized("The specified lots for this transaction could not be matched.");
    default:
        return QString();
    }
}

Update openingUpdate(const LotSet &before, const RVTradeSnapshotPtr &opening, const Ref<RVLot> &previousLot)
{
    Update update;
    if (!opening) {
        update.lotsAfter = before;
        return update;
    }
    update.lotsAfter = before;
    Ref<RVLot> own;
    if (previousLot) {
        const RVLot &v = *previousLot;
        if (v.quantity() == opening->quantity() && v.costPerShare() == opening->costPerShare() &&
            v.pricePerShare() == opening->pricePerShare() && v.commissionPerShare() == opening->commissionPerShare() &&
            v.date() == opening->date && v.tradeCurrency() == opening->tradeCurrency &&
            previousLot->openingTransactionID() == opening->transactionID &&
            previousLot->openingTrade()->commission() == opening->commission() &&
            previousLot->openingTrade()->isTransfer == opening->isTransfer)
            own = previousLot;
    }
    if (!own)
        own = RVLot::lotOpenedBy(opening);
    update.lotsAfter.push_back(std::move(own));
    // The lot made is the last of the lots after: a view of their block, no block of its own.
    update.createdLots = update.lotsAfter.last(1);
    return update;
}

Update closingUpdate(const LotSet &before, const RVTradeSnapshotPtr &closing, int costBasisMethod,
                     const std::vector<LotSpecification> &specifications, RVError *error)
{
    Update update;
    if (!closing) {
        update.lotsAfter = before;
        return update;
    }
    update.lotsAfter = before;
    const Decimal q = closing->quantity();
    const qint32 id = closing->transactionID;
    int method = costBasisMethod;
    int noted = Matched;

    if (method < FIFO || method > ID) {
        RVErrorDetailedSet(error, RVErrorDomain(), RVInvalidTransactionError, __FILE__, __LINE__,
                           kit::localized("Unknown cost-basis method; the lots were closed first in, first out."),
                           RVLocalizedDescriptionKey);
        method = FIFO;
    }

    Decimal remainder = q;
    LotSet candidates;
    if (method == ID) {
        Decimal matched;
        const Identification outcome = identify(closing, specifications, update, matched, error);
        if (outcome == Identification::Matched) {
            remainder = q + matched;
            if (remainder.isZero() || remainder.sign() != q.sign()) {
                // Exactly the specified quantities are closed, even beyond the closing's own.
                update.status = Matched;
                for (const Ref<RVLot> &lot : std::as_const(update.closedLots))
                    lot->addClosingTrade(closing);
                return update;
            }
            // The specified lots fall short of the closing: the rest first in, first out.
            noted = SpecifiedLotsUnmatched;
            candidates = candidatesOf(update.lotsAfter, q);
        } else {
            noted = SpecifiedLotsUnmatched;
            update = Update();
            update.lotsAfter = before;
            candidates = candidatesOf(before, q);
        }
    } else if (method == FIFO) {
        Position sortedEnd;
        if (allCandidatesAndSortedEnd(before, q, &sortedEnd)) {
            const bool remainderLot = walkEarliestFirst(before, remainder, closing, update, &sortedEnd);
            update.status = remainderLot ? UnmatchedLotsClosed : Matched;
            for (const Ref<RVLot> &lot : std::as_const(update.closedLots))
                lot->addClosingTrade(closing);
            return update;
        }
        candidates = candidatesOf(before, q);
    } else {
        candidates = candidatesOf(before, q);
        if (method == AVG) {
            for (const Ref<RVLot> &lot : candidates)
                removeLot(update.lotsAfter, lot.get(), lot.get());
            candidates = averaged(candidates, id, update);
            update.lotsAfter.insert(update.lotsAfter.end(), candidates.begin(), candidates.end());
        }
    }

    // Earliest first for every method but those that order by date backwards or by cost.
    bool remainderLot;
    if (method == LIFO) {
        remainderLot = walkSortedBy(
            candidates, [](const Position &a, const Position &b) { return earlierAt(b, a); }, remainder, closing,
            update);
    } else if (method == MAX || method == MIN) {
        orderCandidates(candidates, method);
        remainderLot = walkInOrder(candidates, remainder, closing, update);
    } else {
        remainderLot = walkEarliestFirst(candidates, remainder, closing, update);
    }
    update.status = noted != Matched ? noted : (remainderLot ? UnmatchedLotsClosed : Matched);
    for (const Ref<RVLot> &lot : std::as_const(update.closedLots))
        lot->addClosingTrade(closing);
    return update;
}

bool splitUpdate(const LotSet &before, const Decimal &numerator, const Decimal &denominator, qint32 transactionID,
                 Update *update, RVError *error)
{
    Update result;
    // A ratio of 0 would empty every lot and a negative one would turn long lots into short ones.
    if (numerator.isNaN() || denominator.isNaN() || numerator.sign() <= 0 || denominator.sign() <= 0) {
        RVErrorDetailedSet(error, RVErrorDomain(), RVInvalidTransactionError, __FILE__, __LINE__,
                           kit::localized("A split needs a numerator and a denominator greater than zero."),
                           RVLocalizedDescriptionKey);
        result.lotsAfter = before;
        if (update)
            *update = std::move(result);
        return false;
    }
    // No lot is made for each open lot: the lots after are those before read through the split,
    // each made when first read (RVLotSet::withSplit). Every lot after is one it made.
    result.lotsAfter = before.withSplit(numerator, denominator, transactionID);
    result.createdLots = result.lotsAfter;
    if (update)
        *update = std::move(result);
    return true;
}

Update incomeUpdate(const LotSet &before)
{
    Update update;
    update.lotsAfter = before;
    return update;
}

Update costBasisAdjustmentUpdate(const LotSet &before, const Decimal &adjustment, qint32 transactionID)
{
    Update update;
    Decimal shares;
    for (const Ref<RVLot> &lot : before)
        shares += lot->quantity().abs();
    if (shares.isZero())
        return update;
    const Decimal perShare = adjustment / shares;
    update.lotsAfter.reserve(before.size());
    for (const Ref<RVLot> &lot : before)
        update.lotsAfter.push_back(lot->lotWithAdjustmentPerShare(perShare, transactionID));
    update.createdLots = update.lotsAfter;
    return update;
}

LotSet longLots(const LotSet &lots)
{
    LotSet result;
    for (const Ref<RVLot> &lot : lots)
        if (lot->quantity().sign() > 0)
            result.push_back(lot);
    return result;
}

LotSet shortLots(const LotSet &lots)
{
    LotSet result;
    for (const Ref<RVLot> &lot : lots)
        if (lot->quantity().sign() < 0)
            result.push_back(lot);
    return result;
}

Decimal realizedGain(const LotSet &closedLots)
{
    Decimal sum;
    for (const Ref<RVLot> &lot : closedLots) {
        if (lot->closingTrade() && lot->closingTrade()->isTransfer)
            continue;
        if (const std::optional<Decimal> gain = lot->realizedGain())
            sum += *gain;
    }
    return sum;
}

} // namespace RVLotChain
