#pragma once

// The lot chain of one instrument in one portfolio: each instrument transaction turns the set of
// open lots before it into the set after it. These are the derivations of each kind of transaction
// as functions over sets of lots; the transactions call them from their lot updates and a
// portfolio replays an instrument by feeding each transaction's lots after into the next one.
//
// A set of lots is held in an RVLotSet, which shares its lots with the set it was derived from
// where it can (an income passes the very same set through, an opening adds at its end, a closing
// first in, first out takes lots off its front); its order carries no meaning.

#include "RVLot.h"
#include "RVLotSet.h"

#include "foundation/RVError.h"

#include <vector>

namespace RVLotChain {

using LotSet = RVLotSet;

// Cost-basis method codes, shared by the model, the closing sheet, the import and the CSV export.
enum CostBasisMethod : int {
    FIFO = 0, // earliest lot first
    LIFO = 1, // latest first
    AVG = 2, // every candidate lot given the average cost, then earliest first
    MAX = 3, // highest cost per share first
    MIN = 4, // lowest cost per share first
    ID = 5, // the lots named by lot specifications; first in, first out when they cannot be matched
};

// The name of a method code ("FIFO", "LIFO", "AVG", "MAX", "MIN", "ID"); empty for other codes.
QString costBasisMethodName(int method);
// The name a person reads for a method code, the same in every place (the closing sheet, the import's
// method choices, the preferences): "First In, First Out", "Last In, First Out", "Average Cost",
// "Highest Cost First", "Lowest Cost First", "Specific Lot Identification", from the strings table
// "TransactionLabels"; empty for other codes.
QString localizedCostBasisMethodName(int method);

// Status of a closing.
enum ClosingStatus : int {
    Matched = 0, // every share was matched
    UnmatchedLotsClosed = 1, // not enough open shares: the rest opened a remainder lot
    SpecifiedLotsUnmatched = 2, // the specified lots could not be matched: first in, first out
};

// The localized text of a closing's status; empty for status 0.
QString closingStatusText(int status);

// One lot a closing names for specific-lot closing: the opening transaction whose open lot is
// meant, and how many of its shares, signed like that lot.
struct LotSpecification
{
    qint32 openingTransactionID = 0;
    kit::Decimal quantity;
};

// What one lot update made.
struct Update
{
    LotSet lotsAfter; // the open lots after the transaction
    LotSet createdLots; // the lot objects this update made
    LotSet closedLots; // closings: the lots closed now, each linked to the closing
    int status = Matched;
};

// An opening adds its own lot to the lots before. `previousLot` is the lot the opening made at its
// last update, if any: it is kept (same object) while it still carries the opening's values.
Update openingUpdate(const LotSet &before, const RVTradeSnapshotPtr &opening, const kit::Ref<RVLot> &previousLot = {});

// A closing of the signed quantity closing->quantity (negative: a sale or transfer out of long
// lots; positive: a cover of short lots) by a cost-basis method. Candidates are the lots whose
// sign differs from the closing's (lots of quantity 0 included). Lots the closing ends inside are
// split; shares beyond the candidates open a remainder lot of the closing's sign (status 1). The
// closing takes every lot it closes (RVLot::addClosingTrade); whoever drops the update gives them
// back.
//
// Method ID closes exactly the specified quantities. When the specified lots cannot all be matched
// (a quantity above its lot's), everything is closed first in, first out instead, with status 2;
// when the specified total falls short of the closing's quantity, the rest is closed first in,
// first out, also with status 2. A specifier naming no open lot is skipped. A specifier
// whose sign is not its lot's is refused: the closing falls back to first in, first out with
// status 2 and *error says why. An unknown method code is refused the same way, closing first in,
// first out.
Update closingUpdate(const LotSet &before, const RVTradeSnapshotPtr &closing, int costBasisMethod,
                     const std::vector<LotSpecification> &specifications = {}, RVError *error = nullptr);

// The order in which a closing by the method takes its candidate lots: LIFO latest first, MAX
// highest cost per share first, MIN lowest first, every other code (FIFO, AVG, ID, and the unknown
// codes a closing refuses) earliest first; ties earliest first, then by opening transaction. The
// closing sheet orders its preview with it, so that what it shows is what a closing records.
void orderLotsForClosing(LotSet &lots, int costBasisMethod);

// A split giving `numerator` new shares for every `denominator` old ones rescales every lot
// (long and short). A numerator or denominator that is missing, zero or negative is refused:
// false, *error filled, and the lots after are the lots before, unchanged.
bool splitUpdate(const LotSet &before, const kit::Decimal &numerator, const kit::Decimal &denominator,
                 qint32 transactionID, Update *update, RVError *error = nullptr);

// Income passes the very same lot objects through.
Update incomeUpdate(const LotSet &before);

// A cost-basis adjustment lowers the total cost basis of the open lots by `adjustment` (raises it
// when negative), spread per share over long and short lots by their absolute quantities. With no
// shares open the lots after are empty.
Update costBasisAdjustmentUpdate(const LotSet &before, const kit::Decimal &adjustment, qint32 transactionID);

// The lots of positive, respectively negative, quantity.
LotSet longLots(const LotSet &lots);
LotSet shortLots(const LotSet &lots);

// Realized gain of closed lots: the sum of their gains, lots closed by a transfer left out.
kit::Decimal realizedGain(const LotSet &closedLots);

} // namespace RVLotChain
