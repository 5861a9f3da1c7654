// Whole lot chains of one instrument: openings, closings by every cost-basis method, splits,
// income and cost-basis adjustments, each chain written as one line of steps.

#include "model/RVLotChain.h"
#include "model/RVTradeValues.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <algorithm>
#include <map>

using kit::Decimal;
using kit::Ref;
using RVLotChain::LotSet;

namespace {

// Drives the lot functions of RVLotChain, from plain numbers to expected lots. Most cases are a
// line of text that Chain splits into steps and folds over one set of open lots, each step taking
// the set the one before it left; the table test then compares the lots still open, those of the
// last closing, the accumulated gain and the last status. The later tests mostly call the
// functions directly on trades, because they check what text cannot show: which lot objects are
// shared, exact decimals and the order in which lots are taken. Days are offsets of 86400 seconds
// from the reference date, so only their order and equality matter.
kit::Date day(int n) { return kit::Date::fromTimeIntervalSinceReferenceDate(n * 86400.0); }

// Builds the trade a lot is derived from. Quantity, price and commission must be set before the
// per-share values are computed from them: 100 at 10 with commission 5 gives a cost of 10.05 per
// share, while a short sale of 100 at 20 with commission 10 gives 19.9.
RVTradeSnapshotPtr trade(qint32 id, int dayNumber, const QString &quantity, const QString &price,
                         const QString &commission = QString(), bool transfer = false, bool noCash = false)
{
    auto t = RVTradeSnapshot::make();
    t->transactionID = id;
    t->date = day(dayNumber);
    t->setQuantity(Decimal(quantity));
    t->setPricePerShare(Decimal(price));
    // An omitted commission stays unset instead of becoming zero; only the commission per share
    // falls back to zero below.
    if (!commission.isEmpty())
        t->setCommission(Decimal(commission));
    t->tradeCurrency = QStringLiteral("USD");
    t->isTransfer = transfer;
    // The last argument is true for a transfer and also for a reinvestment, but only the transfer
    // sets isTransfer. The commission still counts in a reinvestment: 3 shares at 40 with 0.3 cost
    // 40.1 each.
    const auto values =
        RVComputeTradeValues(t->quantity(), t->pricePerShare(), t->commission(), std::nullopt, transfer || noCash);
    t->setCostPerShare(values->costPerShare);
    t->setCommissionPerShare(values->commissionPerShare.value_or(Decimal()));
    return t;
}

// The items are sorted as text, not as numbers, so "160@25" comes before "50@20" and a short lot's
// minus sign before any digit. Expected strings must follow that order, and a match says nothing
// about the order of the lots in the set.
QString describe(const LotSet &lots)
{
    QStringList items;
    for (const Ref<RVLot> &lot : lots)
        items << lot->quantity().toString() + u'@' + lot->costPerShare().toString();
    items.sort();
    return items.join(u' ');
}

// Runs a chain: steps separated by ";", each "kind id day arguments...":
//   buy|short|tin|rein ID DAY QTY PRICE [COMMISSION]     openings (tin: transfer in; rein: reinvestment)
//   sell|cover|tout ID DAY QTY PRICE [COMMISSION] METHOD [OPENING:QTY ...]   closings (tout: transfer out)
//   split ID DAY NUMERATOR DENOMINATOR
//   income ID DAY
//   adj ID DAY AMOUNT
struct Chain
{
    LotSet open;
    LotSet realized; // closed lots of the portfolio: those of closings that are no transfers
    // Replaced by each closing and left alone by other steps, so a split or income after a sale
    // does not clear it. The same holds for lastStatus, which stays -1 until a chain has its first
    // closing.
    LotSet closedByLast;
    int lastStatus = -1;
    RVError lastError;
    // Tells about the latest split step only, since each split writes it anew.
    bool splitRefused = false;
    std::map<qint32, RVTradeSnapshotPtr> trades;

    // The whole chain runs during construction, so a Chain is ready to be inspected at once. Empty
    // parts are skipped, which permits the space after each ";" and a ";" at the end of the text.
    explicit Chain(const QString &steps)
    {
        for (const QString &step : steps.split(u';', Qt::SkipEmptyParts))
            run(step.split(u' ', Qt::SkipEmptyParts));
    }

    void run(const QStringList &w)
    {
        const QString kind = w.at(0);
        const qint32 id = w.at(1).toInt();
        const int dayNumber = w.at(2).toInt();
        if (kind == u"buy" || kind == u"short" || kind == u"tin" || kind == u"rein") {
            // The required words are read with at(), the optional commission with value(), which
            // yields an empty string when the word is missing; trade() then leaves the commission
            // unset.
            const auto t = trade(id, dayNumber, w.at(3), w.at(4), w.value(5), kind == u"tin", kind == u"rein");
            trades[id] = t;
            open = RVLotChain::openingUpdate(open, t).lotsAfter;
        } else if (kind == u"sell" || kind == u"cover" || kind == u"tout") {
            // Word 5 is either the commission or the method. In "sell 2 40 -100 12 5 FIFO" it is
            // "5", no method name, so it becomes the commission and the method is read from word
            // 6; in "sell 3 80 -120 15 FIFO" it is the method itself.
            int at = 5;
            QString commission;
            // The position of a name here is the code passed to closingUpdate, so the first six
            // must keep the order that the MethodNames test pins down: FIFO is 0 and ID is 5.
            static const QStringList methods = {"FIFO", "LIFO", "AVG", "MAX", "MIN", "ID", "BAD"};
            if (!methods.contains(w.at(at)))
                commission = w.at(at++);
            const int methodIndex = methods.indexOf(w.at(at++));
            // "BAD" stands at index 6 and is turned into 9, a code outside the range 0 to 5, to
            // reach the handling of an unknown method.
            const int method = methodIndex == 6 ? 9 : methodIndex;
            std::vector<RVLotChain::LotSpecification> specifications;
            // Whatever follows the method is a specification: "2:30" asks for 30 shares of the lot
            // opened by transaction 2. A short lot is named with a negative quantity, as in
            // "1:-30".
            for (; at < w.size(); ++at) {
                const QStringList parts = w.at(at).split(u':');
                specifications.push_back({parts.at(0).toInt(), Decimal(parts.at(1))});
            }
            const auto t = trade(id, dayNumber, w.at(3), w.at(4), commission, kind == u"tout");
            trades[id] = t;
            // Cleared first so that an error found after the chain belongs to this closing and not
            // to an earlier step.
            lastError = RVError();
            const RVLotChain::Update update = RVLotChain::closingUpdate(open, t, method, specifications, &lastError);
            open = update.lotsAfter;
            closedByLast = update.closedLots;
            lastStatus = update.status;
            // Keeps lots moved out by a transfer from counting as gain. With 100 bought at 10, 50
            // transferred out at 15 and 50 sold at 12, the gain is 50 × 2 = 100; the 250 on the
            // transferred half is left out.
            if (!t->isTransfer)
                realized.insert(realized.end(), update.closedLots.begin(), update.closedLots.end());
        } else if (kind == u"split") {
            RVLotChain::Update update;
            splitRefused = !RVLotChain::splitUpdate(open, Decimal(w.at(3)), Decimal(w.at(4)), id, &update, &lastError);
            // Taken over even when the split was refused, so splitUpdate has to hand back the
            // earlier lots in that case too; the refused splits in the table expect "100@10" to
            // remain.
            open = update.lotsAfter;
        } else if (kind == u"income") {
            open = RVLotChain::incomeUpdate(open).lotsAfter;
        } else if (kind == u"adj") {
            open = RVLotChain::costBasisAdjustmentUpdate(open, Decimal(w.at(3)), id).lotsAfter;
        } else {
            // Records a failure and lets the chain go on, so a mistyped step cannot pass as one
            // that does nothing.
            ADD_FAILURE() << "unknown step " << kind.toStdString();
        }
    }
};

// One row of the table below, with the results kept as text: the lot strings are compared as
// written by describe, the gain as a Decimal.
struct ChainCase
{
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores only.
    const char *name;
    const char *steps;
    const char *open; // open lots after the chain, "quantity@costPerShare", sorted
    const char *closed; // lots closed by the last closing
    const char *gain; // realized gain of the portfolio
    // 1 means the closing was larger than the open lots, and the excess became a lot of its own:
    // selling 100 of 60 leaves -40@15. 2 means the named lots did not match, and first in, first
    // out filled what they left: with 2:30 named in a sale of 120, 30 come from lot 2 and 90 from
    // lot 1.
    int status; // status of the last closing (-1: none)
};

// The gain is shares times the difference between closing price and cost, summed over the lots
// closed. "Fifo" is 100 × (15 − 10) + 20 × (15 − 12) = 560. "Avg" first gives both lots the
// average 2200 ÷ 200 = 11, then realizes 50 × 4 = 200. In "IdBeyondTheClosingQuantity" the named
// 30 shares win over the 20 of the closing, so 30 × 3 = 90. A lot of zero shares is closed along
// with the others, as "0@10", and adds nothing to the gain.
const ChainCase kChains[] = {
    // Cost-basis methods over two lots.
    {"Fifo", "buy 1 1 100 10; buy 2 40 50 12; sell 3 80 -120 15 FIFO", "30@12", "100@10 20@12", "560", 0},
    {"Lifo", "buy 1 1 100 10; buy 2 40 50 12; sell 3 80 -120 15 LIFO", "30@10", "50@12 70@10", "500", 0},
    {"Max", "buy 1 1 100 10; buy 2 40 100 12; sell 3 80 -50 15 MAX", "100@10 50@12", "50@12", "150", 0},
    {"Min", "buy 1 1 100 10; buy 2 40 100 12; sell 3 80 -50 15 MIN", "100@12 50@10", "50@10", "250", 0},
    {"Avg", "buy 1 1 100 10; buy 2 40 100 12; sell 3 80 -50 15 AVG", "100@11 50@11", "50@11", "200", 0},
    {"FifoExactlyOneLot", "buy 1 1 100 10; buy 2 40 50 12; sell 3 80 -100 15 FIFO", "50@12", "100@10", "500", 0},
    // Method ID.
    {"IdPartOfALot", "buy 1 1 100 10; buy 2 40 50 12; sell 3 80 -30 15 ID 2:30", "100@10 20@12", "30@12", "90", 0},
    {"IdBeyondTheClosingQuantity", "buy 1 1 100 10; buy 2 40 50 12; sell 3 80 -20 15 ID 2:30", "100@10 20@12", "30@12",
     "90", 0},
    {"IdWholeLots", "buy 1 1 100 10; buy 2 40 50 12; sell 3 80 -150 15 ID 1:100 2:50", "", "100@10 50@12", "650", 0},
    {"IdLargerThanTheLot", "buy 1 1 100 10; buy 2 40 50 12; sell 3 80 -50 15 ID 2:80", "50@10 50@12", "50@10", "250",
     2},
    {"IdTotalBelowTheClosing", "buy 1 1 100 10; buy 2 40 50 12; sell 3 80 -120 15 ID 2:30", "10@10 20@12",
     "30@12 90@10", "540", 2},
    {"IdWithoutSpecifiers", "buy 1 1 100 10; buy 2 40 50 12; sell 3 80 -50 15 ID", "50@10 50@12", "50@10", "250", 2},
    {"IdNamingNoOpenLot", "buy 1 1 100 10; buy 2 40 50 12; sell 3 80 -50 15 ID 9:50", "50@10 50@12", "50@10", "250", 2},
    {"IdWrongSign", "buy 1 1 100 10; buy 2 40 50 12; sell 3 80 -50 15 ID 2:-30", "50@10 50@12", "50@10", "250", 2},
    {"IdShortLot", "short 1 1 -100 20; cover 2 40 30 15 ID 1:-30", "-70@20", "-30@20", "150", 0},
    {"UnknownMethodClosesFifo", "buy 1 1 100 10; buy 2 40 50 12; sell 3 80 -120 15 BAD", "30@12", "100@10 20@12", "560",
     0},
    // Not enough shares: a remainder lot of the closing's sign.
    {"Oversell", "buy 1 1 60 10; sell 2 40 -100 15 FIFO", "-40@15", "60@10", "300", 1},
    {"OvercoverOpensLong", "short 1 1 -50 20; cover 2 40 80 15 FIFO", "30@15", "-50@20", "250", 1},
    {"SellWithNothingOpen", "sell 1 1 -10 15 LIFO", "-10@15", "", "0", 1},
    {"CoverOfAShort", "short 1 1 -100 20; cover 2 40 40 15 FIFO", "-60@20", "-40@20", "200", 0},
    {"CommissionsOnBothSides", "buy 1 1 100 10 5; sell 2 40 -100 12 5 FIFO", "", "100@10.05", "190", 0},
    {"ShortWithCommissions", "short 1 1 -100 20 10; cover 2 40 100 15 10 FIFO", "", "-100@19.9", "480", 0},
    {"ZeroLotClosedWhole", "buy 1 1 0 10; buy 2 40 100 10; sell 3 80 -50 12 FIFO", "50@10", "0@10 50@10", "100", 0},
    {"ZeroClosingClosesNothing", "buy 1 1 100 10; sell 2 40 0 12 FIFO", "100@10", "", "0", 0},
    {"AvgOverZeroLotsOnly", "buy 1 1 0 10; sell 2 40 -5 12 AVG", "-5@12", "0@10", "0", 1},
    {"SellClosesLongLeavesShort", "buy 1 1 100 10; short 2 40 -50 20; sell 3 80 -60 15 FIFO", "-50@20 40@10", "60@10",
     "300", 0},
    // Transfers realize nothing.
    {"TransferInAndOut", "tin 1 1 100 10; tout 2 40 -50 15 FIFO", "50@10", "50@10", "0", 0},
    {"TransferOutThenSell", "buy 1 1 100 10; tout 2 40 -50 15 FIFO; sell 3 80 -50 12 FIFO", "", "50@10", "100", 0},
    // Splits.
    {"SplitThreeForTwoThenTwoForOne", "buy 1 1 100 30; split 2 40 3 2; split 3 80 2 1", "300@10", "", "0", -1},
    {"ReverseSplitOneForThree", "buy 1 1 300 10; split 2 40 1 3", "100@30", "", "0", -1},
    {"BuyBuySplitSell", "buy 1 1 100 10; buy 2 40 50 12; split 3 60 2 1; sell 4 80 -240 8 FIFO", "60@6", "200@5 40@6",
     "680", 0},
    {"SplitOfAShortLot", "short 1 1 -100 20; split 2 40 2 1", "-200@10", "", "0", -1},
    {"SplitWithNoLots", "split 1 1 2 1", "", "", "0", -1},
    {"SplitWithZeroNumeratorRefused", "buy 1 1 100 10; split 2 40 0 1", "100@10", "", "0", -1},
    {"SplitWithZeroDenominatorRefused", "buy 1 1 100 10; split 2 40 2 0", "100@10", "", "0", -1},
    {"SplitWithNegativeNumeratorRefused", "buy 1 1 100 10; split 2 40 -2 1", "100@10", "", "0", -1},
    {"SplitWithNegativeDenominatorRefused", "short 1 1 -100 10; split 2 40 2 -1", "-100@10", "", "0", -1},
    // Income, reinvestment, return of capital, expense, adjustment.
    {"IncomePassesLotsThrough", "buy 1 1 100 10; income 2 40", "100@10", "", "0", -1},
    {"Reinvestment", "buy 1 1 100 10; income 2 40; rein 3 40 3 40 0.3", "100@10 3@40.1", "", "0", -1},
    {"ReturnOfCapital", "buy 1 1 150 10; buy 2 2 50 10; adj 3 40 100", "150@9.5 50@9.5", "", "0", -1},
    {"ReturnOfCapitalThenSell", "buy 1 1 100 10; adj 2 40 100; sell 3 80 -100 12 FIFO", "", "100@9", "300", 0},
    {"ExpenseRaisesCost", "buy 1 1 60 10; adj 2 40 -30", "60@10.5", "", "0", -1},
    {"AdjustmentOverLongAndShort", "buy 1 1 150 10; short 2 2 -50 20; adj 3 40 100", "-50@19.5 150@9.5", "", "0", -1},
    {"AdjustmentWithNoLots", "adj 1 1 200", "", "", "0", -1},
    {"AdjustmentWithOnlyZeroLots", "buy 1 1 0 10; adj 2 40 200", "", "", "0", -1},
};

// Holds no state, because each case builds a Chain of its own and cannot influence the next.
class LotChainTest : public ::testing::TestWithParam<ChainCase>
{ };

TEST_P(LotChainTest, OpenLotsClosedLotsGainAndStatus)
{
    const ChainCase &c = GetParam();
    const Chain chain{QString::fromUtf8(c.steps)};
    EXPECT_EQ(describe(chain.open).toStdString(), c.open);
    EXPECT_EQ(describe(chain.closedByLast).toStdString(), c.closed);
    // Sums the closings of the whole chain that are no transfers, whereas the line before looks at
    // the last closing alone. The comparison is exact, without rounding.
    EXPECT_EQ(RVLotChain::realizedGain(chain.realized), Decimal(c.gain)) << RVLotChain::realizedGain(chain.realized);
    EXPECT_EQ(chain.lastStatus, c.status);
    for (const Ref<RVLot> &lot : chain.closedByLast)
        EXPECT_TRUE(lot->isClosed());
    // Includes a remainder lot, which a closing made but which is itself open.
    for (const Ref<RVLot> &lot : chain.open)
        EXPECT_FALSE(lot->isClosed());
}

INSTANTIATE_TEST_SUITE_P(Chains, LotChainTest, ::testing::ValuesIn(kChains),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

TEST(LotChain, StatusTextsAndRefusalsSayWhy)
{
    EXPECT_EQ(RVLotChain::closingStatusText(0), QString());
    EXPECT_EQ(RVLotChain::closingStatusText(1), QStringLiteral("Unmatched lots closed by transaction."));
    EXPECT_EQ(RVLotChain::closingStatusText(2),
              QStringLiteral("The specified lots for this transaction could not be matched."));

    // The open lot is long, so a specification of -30 has the wrong sign and is reported through
    // the error as well as by status 2.
    const Chain wrongSign{"buy 1 1 100 10; sell 2 40 -50 15 ID 1:-30"};
    EXPECT_FALSE(wrongSign.lastError.isNull());
    const Chain larger{"buy 1 1 100 10; sell 2 40 -50 15 ID 1:130"};
    EXPECT_TRUE(larger.lastError.isNull()); // status 2 tells it
    // An unknown method closes first in, first out with status 0, so the error is the only thing
    // that tells the caller.
    const Chain unknown{"buy 1 1 100 10; sell 2 40 -50 15 BAD"};
    EXPECT_FALSE(unknown.lastError.isNull());

    for (const char *refused : {"buy 1 1 100 10; split 2 40 0 1", "buy 1 1 100 10; split 2 40 -3 2"}) {
        const Chain chain{refused};
        EXPECT_TRUE(chain.splitRefused) << refused;
        EXPECT_EQ(chain.lastError.localizedDescription(),
                  QStringLiteral("A split needs a numerator and a denominator greater than zero."));
    }
    const Chain split{"buy 1 1 100 10; split 2 40 2 1"};
    EXPECT_FALSE(split.splitRefused);
}

// Pins the numeric codes that Chain and the loops over methods rely on; numbers just outside
// either end give an empty name.
TEST(LotChain, MethodNames)
{
    const char *names[] = {"FIFO", "LIFO", "AVG", "MAX", "MIN", "ID"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(RVLotChain::costBasisMethodName(i), QString::fromLatin1(names[i]));
    EXPECT_TRUE(RVLotChain::costBasisMethodName(6).isEmpty());
    EXPECT_TRUE(RVLotChain::costBasisMethodName(-1).isEmpty());
}

TEST(LotChain, DerivationsLeaveTheirSourceAndUntouchedLotsAlone)
{
    const auto buy1 = trade(1, 1, "100", "10");
    const auto buy2 = trade(2, 40, "50", "12");
    LotSet lots = RVLotChain::openingUpdate({}, buy1).lotsAfter;
    lots = RVLotChain::openingUpdate(lots, buy2).lotsAfter;
    ASSERT_EQ(lots.size(), 2u);
    // Holding references keeps both lots alive and lets the test compare objects, not just equal
    // numbers.
    const Ref<RVLot> january = lots[0];
    const Ref<RVLot> february = lots[1];

    // 120 shares take the whole January lot of 100 and 20 of the 50 in the February lot, leaving
    // 30.
    const auto sale = trade(3, 80, "-120", "15");
    const RVLotChain::Update update = RVLotChain::closingUpdate(lots, sale, RVLotChain::FIFO);
    // The January lot closed whole is the same object; the February lot was split into two new lots.
    ASSERT_EQ(update.closedLots.size(), 2u);
    EXPECT_EQ(update.closedLots[0].get(), january.get());
    EXPECT_EQ(update.createdLots.size(), 2u);
    EXPECT_EQ(february->quantity(), Decimal(50));
    EXPECT_FALSE(february->isClosed());
    // The closing trade is recorded on the shared object itself. The set from before the sale
    // therefore keeps its quantities and costs, yet its January lot now reads as closed.
    EXPECT_EQ(january->closingTrade()->transactionID, 3);
    for (const Ref<RVLot> &lot : update.createdLots) {
        // Both parts, the 20 closed and the 30 left, name the sale as the transaction that made
        // them but keep the purchase's transaction and date, so later closings can still order
        // them by the original purchase.
        EXPECT_EQ(lot->introducingTransactionID(), 3);
        EXPECT_EQ(lot->openingTransactionID(), 2);
        EXPECT_EQ(lot->date(), day(40));
    }
    // The lots before the sale are still the lots before it.
    EXPECT_EQ(describe(lots), QStringLiteral("100@10 50@12"));

    // Income keeps every lot's identity.
    const LotSet afterIncome = RVLotChain::incomeUpdate(update.lotsAfter).lotsAfter;
    ASSERT_EQ(afterIncome.size(), 1u);
    EXPECT_EQ(afterIncome[0].get(), update.lotsAfter[0].get());
}

TEST(LotChain, ReplayingMakesEqualLotsAgain)
{
    const auto buy1 = trade(1, 1, "100", "10");
    const auto buy2 = trade(2, 40, "100", "12");
    LotSet lots = RVLotChain::openingUpdate({}, buy1).lotsAfter;
    lots = RVLotChain::openingUpdate(lots, buy2).lotsAfter;
    const auto sale = trade(3, 80, "-50", "15");
    // The same lots serve each round. That works because 50 shares are fewer than either lot of
    // 100 holds, so no lot is closed whole.
    for (int method = 0; method <= 5; ++method) {
        const auto first = RVLotChain::closingUpdate(lots, sale, method, {{2, Decimal(50)}});
        const auto second = RVLotChain::closingUpdate(lots, sale, method, {{2, Decimal(50)}});
        EXPECT_EQ(describe(first.lotsAfter), describe(second.lotsAfter)) << method;
        EXPECT_EQ(describe(first.closedLots), describe(second.closedLots)) << method;
        EXPECT_EQ(first.status, second.status);
    }
    const RVLotChain::Update split1 = [&] {
        RVLotChain::Update u;
        RVLotChain::splitUpdate(lots, Decimal(2), Decimal(1), 4, &u);
        return u;
    }();
    RVLotChain::Update split2;
    RVLotChain::splitUpdate(lots, Decimal(2), Decimal(1), 4, &split2);
    EXPECT_EQ(describe(split1.lotsAfter), describe(split2.lotsAfter));
    // Equal in numbers but not the same objects: each split makes new lots, so code must not keep
    // a lot's address across replays.
    EXPECT_NE(split1.lotsAfter[0].get(), split2.lotsAfter[0].get());
}

TEST(LotChain, OpeningKeepsItsLotWhileItsValuesStand)
{
    const auto buy = trade(1, 1, "100", "10");
    const RVLotChain::Update first = RVLotChain::openingUpdate({}, buy);
    ASSERT_EQ(first.createdLots.size(), 1u);
    const Ref<RVLot> own = first.createdLots[0];
    // Passing the lot the opening made earlier lets it be used again when the trade's values are
    // unchanged, so whoever holds that lot keeps a valid one.
    const RVLotChain::Update again = RVLotChain::openingUpdate({}, buy, own);
    ASSERT_EQ(again.lotsAfter.size(), 1u);
    EXPECT_EQ(again.lotsAfter[0].get(), own.get());

    // The same transaction number with 80 shares instead of 100: the old lot no longer fits, so a
    // new one is made and the old one is left as it was.
    const auto edited = trade(1, 1, "80", "10");
    const RVLotChain::Update changed = RVLotChain::openingUpdate({}, edited, own);
    ASSERT_EQ(changed.lotsAfter.size(), 1u);
    EXPECT_EQ(changed.lotsAfter[0]->quantity(), Decimal(80));
    EXPECT_EQ(own->quantity(), Decimal(100));
}

TEST(LotChain, SplitsAreExactAndKeepTheTotalCost)
{
    // 1 for 3 of 300 shares is exactly 100, never 99.99... through a ratio of 0.333...
    LotSet lots = RVLotChain::openingUpdate({}, trade(1, 1, "300", "10", "3")).lotsAfter;
    RVLotChain::Update update;
    ASSERT_TRUE(RVLotChain::splitUpdate(lots, Decimal(1), Decimal(3), 2, &update));
    const Ref<RVLot> lot = update.lotsAfter.at(0);
    EXPECT_EQ(lot->quantity(), Decimal(100));
    EXPECT_EQ(lot->quantityBeforeSplits(), Decimal(300));
    EXPECT_EQ(lot->cost(), lots[0]->cost());
    // 3 of commission over 300 shares is 0.01 each; with a third of the shares it is 0.03 each,
    // and the cost per share goes from 10.01 to 30.03. The total stays at 3003.
    EXPECT_EQ(lot->commissionPerShare(), Decimal("0.03"));
    EXPECT_EQ(lot->costPerShare(), Decimal("30.03"));

    // Back again 3 for 1: the original numbers.
    RVLotChain::Update back;
    ASSERT_TRUE(RVLotChain::splitUpdate(update.lotsAfter, Decimal(3), Decimal(1), 3, &back));
    EXPECT_EQ(back.lotsAfter[0]->quantity(), Decimal(300));
    EXPECT_EQ(back.lotsAfter[0]->costPerShare(), Decimal("10.01"));
    EXPECT_EQ(back.lotsAfter[0]->cost(), Decimal(3003));
}

TEST(LotChain, AverageBasisOverManyPurchases)
{
    // Three purchases: 100 at 10, 150 at 11 and 50 at 14 (no commissions): 300 shares costing 3350,
    // an average of 11.1666...; a sale of 120 at 13 realizes 120 × 13 − 120 × 3350 ÷ 300 = 220.
    LotSet lots = RVLotChain::openingUpdate({}, trade(1, 1, "100", "10")).lotsAfter;
    lots = RVLotChain::openingUpdate(lots, trade(2, 30, "150", "11")).lotsAfter;
    lots = RVLotChain::openingUpdate(lots, trade(3, 60, "50", "14")).lotsAfter;
    const auto update = RVLotChain::closingUpdate(lots, trade(4, 90, "-120", "13"), RVLotChain::AVG);
    EXPECT_EQ(update.status, 0);
    Decimal basis;
    for (const Ref<RVLot> &lot : update.closedLots)
        basis += lot->costBasis();
    // Rounded because 3350 ÷ 300 does not end, so 120 times the stored average may miss 1340 in
    // the last digits.
    EXPECT_EQ(basis.round(2), Decimal(1340));
    EXPECT_EQ(RVLotChain::realizedGain(update.closedLots).round(2), Decimal(220));
    // The 180 shares left all carry the average cost, the oldest lot sold first.
    Decimal left;
    Decimal leftCost;
    for (const Ref<RVLot> &lot : update.lotsAfter) {
        left += lot->quantity();
        leftCost += lot->cost();
        // Compared without rounding: the average has to be computed once and given to each lot,
        // not worked out lot by lot.
        EXPECT_EQ(lot->costPerShare(), update.closedLots[0]->costPerShare());
    }
    EXPECT_EQ(left, Decimal(180));
    EXPECT_EQ(leftCost.round(2), Decimal(2010));
    // Derived by the same division instead of being typed out, so the expected text has the same
    // number of digits as the lots.
    const QString average = (Decimal(3350) / Decimal(300)).toString();
    EXPECT_EQ(describe(update.closedLots), "100@" + average + " 20@" + average);
}

// Opening a short position while shares are held long does not net the two: both lots stay open,
// told apart by the sign of their quantity.
TEST(LotChain, LongAndShortLots)
{
    LotSet lots = RVLotChain::openingUpdate({}, trade(1, 1, "100", "10")).lotsAfter;
    EXPECT_TRUE(RVLotChain::shortLots(lots).empty());
    lots = RVLotChain::openingUpdate(lots, trade(2, 2, "-20", "10")).lotsAfter;
    EXPECT_EQ(describe(RVLotChain::longLots(lots)), QStringLiteral("100@10"));
    EXPECT_EQ(describe(RVLotChain::shortLots(lots)), QStringLiteral("-20@10"));
}

TEST(LotChain, MutualFundExampleFifoAgainstAverageBasis)
{
    // The tax authority's mutual-fund example: 160 shares for 4000 at 25, 240 for 4800 at 20, a
    // dividend of 300 reinvested in 10 shares at 30; then 210 shares sold at 32 for 6720.
    // First in, first out, the basis is 4000 + 50 × 20 = 5000; on the average basis of all 410
    // shares (9100 ÷ 410 per share) it is 210 × 9100 ÷ 410 = 4660.98 to the cent.
    const char *purchases = "buy 1 1 160 25; buy 2 183 240 20; income 3 316; rein 4 316 10 30;";
    // The sale takes the 160 shares at 25 and 50 of those at 20, so the gain is 6720 − 5000 =
    // 1720. The income step leaves the lots unchanged; only the reinvestment adds shares.
    const Chain fifo{QString::fromUtf8(purchases) + " sell 5 604 -210 32 FIFO"};
    EXPECT_EQ(describe(fifo.closedByLast), QStringLiteral("160@25 50@20"));
    EXPECT_EQ(RVLotChain::realizedGain(fifo.realized), Decimal(1720));
    EXPECT_EQ(describe(fifo.open), QStringLiteral("10@30 190@20"));

    const Chain average{QString::fromUtf8(purchases) + " sell 5 604 -210 32 AVG"};
    Decimal basis;
    for (const Ref<RVLot> &lot : average.closedByLast)
        basis += lot->costBasis();
    EXPECT_EQ(basis.round(2), Decimal("4660.98"));
    EXPECT_EQ(RVLotChain::realizedGain(average.realized).round(2), Decimal("2059.02"));
    Decimal remaining;
    Decimal remainingBasis;
    for (const Ref<RVLot> &lot : average.open) {
        remaining += lot->quantity();
        remainingBasis += lot->costBasis();
    }
    EXPECT_EQ(remaining, Decimal(200));
    EXPECT_EQ(remainingBasis.round(2), Decimal("4439.02"));
    // The basis sold and the basis left must add up to the 9100 paid, so averaging neither loses
    // nor creates cost.
    EXPECT_EQ((basis + remainingBasis).round(2), Decimal(9100));
}

// Earliest first, ties by opening transaction, lots equal by both in the order of the set: whether
// the set is in order already, has a few lots out of order at its end (as the open part of a lot a
// closing ended inside is) or is in no order at all. Each lot is written "day.opening" and tagged by
// its quantity, the position in the set given.
TEST(LotChain, EarliestFirstOrderIsStableWhateverTheOrderOfTheSet)
{
    struct Case
    {
        const char *lots; // "day.opening" in the order of the set
        // For "2.2 3.3 4.4 1.1" the lot at position 3 has the earliest day, hence "3 0 1 2".
        const char *expected; // positions in the set, earliest first
    };
    const Case cases[] = {
        {"1.1 2.2 3.3 4.4", "0 1 2 3"},
        {"2.2 3.3 4.4 1.1", "3 0 1 2"},
        {"1.1 3.3 2.2", "0 2 1"},
        // Two parts of one lot keep their order, and a late part of it goes after them.
        {"1.1 1.1 2.2 1.1", "0 1 3 2"},
        {"1.1 2.2 1.1 3.3 2.2 1.1", "0 2 5 1 4 3"},
        // Ties of date by opening transaction.
        {"5.9 5.3 5.7", "1 2 0"},
        {"1.1 2.2 3.3 4.4 5.5 0.9 0.8 2.1", "6 5 0 7 1 2 3 4"},
        // More out of order than a few.
        {"12.12 11.11 10.10 9.9 8.8 7.7 6.6 5.5 4.4 3.3 2.2 1.1", "11 10 9 8 7 6 5 4 3 2 1 0"},
        {"1.1 9.9 8.8 7.7 6.6 5.5 4.4 3.3 2.2 1.1 1.1 0.5", "11 0 9 10 8 7 6 5 4 3 2 1"},
        {"", ""},
    };
    for (const Case &c : cases) {
        LotSet lots;
        const QStringList items = QString::fromLatin1(c.lots).split(u' ', Qt::SkipEmptyParts);
        for (int i = 0; i < items.size(); ++i) {
            const QStringList parts = items[i].split(u'.');
            // Quantities start at 1 so that no lot is empty; position is quantity minus 1. The
            // price is the same for each lot, so averaging changes no cost.
            lots.push_back(RVLot::lotOpenedBy(trade(parts[1].toInt(), parts[0].toInt(), QString::number(i + 1), "10")));
        }
        // ID is given no specifications and 17 is no known method, so both fall back to earliest
        // first. LIFO, MAX and MIN are left out because they order lots by other rules.
        for (const int method : {int(RVLotChain::FIFO), int(RVLotChain::AVG), int(RVLotChain::ID), 17}) {
            // Ordering works in place, so it gets a copy; the closings below start from the
            // unordered set and must do their own ordering.
            LotSet ordered = lots;
            RVLotChain::orderLotsForClosing(ordered, method);
            QStringList positions;
            for (const Ref<RVLot> &lot : ordered)
                positions << QString::number(lot->quantity().toInt64() - 1);
            EXPECT_EQ(positions.join(u' '), QString::fromLatin1(c.expected)) << c.lots << " method " << method;

            // A closing of every share takes the lots in that order, and one of every share but one
            // leaves that share of the last lot in that order.
            const int total = int(lots.size() * (lots.size() + 1) / 2);
            const QStringList order = QString::fromLatin1(c.expected).split(u' ', Qt::SkipEmptyParts);
            RVError error;
            const RVLotChain::Update all =
                RVLotChain::closingUpdate(lots, trade(99, 99, QString::number(-total), "12"), method, {}, &error);
            // Read in the order returned, not through describe, whose sorting would hide a wrong
            // order.
            QStringList closed;
            for (const Ref<RVLot> &lot : all.closedLots)
                closed << QString::number(lot->quantity().toInt64() - 1);
            EXPECT_EQ(closed.join(u' '), QString::fromLatin1(c.expected)) << c.lots << " method " << method;
            EXPECT_TRUE(all.lotsAfter.empty());
            // With no lots the total is 0, so the next quantity would be +1, an opening remainder,
            // and there would be no last lot to look up.
            if (order.isEmpty())
                continue;
            // One share less than the total: for four lots of 1, 2, 3 and 4 shares in order, 9 of
            // 10 are sold and one share of the fourth remains.
            const RVLotChain::Update most =
                RVLotChain::closingUpdate(lots, trade(99, 99, QString::number(1 - total), "12"), method, {}, &error);
            ASSERT_EQ(most.lotsAfter.size(), 1u) << c.lots << " method " << method;
            EXPECT_EQ(most.lotsAfter.front()->quantity(), Decimal(1)) << c.lots << " method " << method;
            // The remaining quantity is 1 whichever lot it came from, so the tag is gone and the
            // opening transaction has to identify the lot.
            EXPECT_EQ(most.lotsAfter.front()->openingTransactionID(),
                      std::as_const(lots)[std::size_t(order.back().toInt())]->openingTransactionID())
                << c.lots << " method " << method;
        }
    }
}
