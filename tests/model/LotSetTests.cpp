// The list of lots that shares its block with the lists it was copied from: after any run of changes
// on sets copied from one another, each must hold exactly what a vector changed the same way holds
// (a change of one set seen in another, or a lot lost or kept alive, is a fault), and the lot chain's
// usual steps (an income, an opening, a closing first in, first out) must share instead of copying.

#include "model/RVLotChain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

using kit::Decimal;
using kit::Ref;
using RVLotChain::LotSet;

namespace {

Ref<RVLot> lotOf(int n)
{
    RVLot::Values values;
    values.quantity = Decimal(n);
    return RVLot::lotWithValues(std::move(values), nullptr, n);
}

std::vector<Ref<RVLot>> contents(const LotSet &lots) { return {lots.begin(), lots.end()}; }

RVTradeSnapshotPtr trade(qint32 id, int day, const char *quantity)
{
    auto t = std::make_shared<RVTradeSnapshot>();
    t->transactionID = id;
    t->date = kit::Date::fromTimeIntervalSinceReferenceDate(day * 86400.0);
    t->quantity = Decimal(quantity);
    t->pricePerShare = Decimal(10);
    t->costPerShare = Decimal(10);
    t->isClosing = t->quantity.sign() < 0;
    return t;
}

struct Case
{
    const char *name;
    int sets; // how many sets live at a time
    int operations;
    int copyEveryNth; // one operation in n replaces a set with a copy of another
    // Of those copies, one in n is a view of the other's last lots instead (0: none).
    int tailEveryNth = 0;
};

TEST(LotSetTest, EachSetHoldsWhatAVectorChangedAlikeHolds)
{
    const Case cases[] = {
        // Few sets, mostly copied from one another: every change meets a shared block.
        {"few, copied often", 3, 20000, 3},
        // Many sets, seldom copied: long runs of changes on blocks a set has to itself.
        {"many, copied seldom", 40, 20000, 25},
        // Views of the last lots of another set (a trade's lots made, seen in its lots after).
        {"tails of one another", 6, 20000, 3, 2},
    };
    std::vector<Ref<RVLot>> pool;
    for (int i = 0; i < 64; ++i)
        pool.push_back(lotOf(i));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(4321);
        std::vector<LotSet> sets(std::size_t(c.sets));
        std::vector<std::vector<Ref<RVLot>>> oracle(std::size_t(c.sets));
        for (int step = 0; step < c.operations; ++step) {
            const std::size_t s = random() % sets.size();
            LotSet &set = sets[s];
            std::vector<Ref<RVLot>> &want = oracle[s];
            const Ref<RVLot> &lot = pool[random() % pool.size()];
            const std::size_t at = want.empty() ? 0 : random() % want.size();
            const unsigned kind = random() % unsigned(c.copyEveryNth) == 0 ? 99 : random() % 11;
            const LotSet &seen = set;
            switch (kind) {
            case 0:
            case 1:
            case 2:
                set.push_back(lot);
                want.push_back(lot);
                break;
            case 3:
                if (!want.empty()) {
                    set.erase(seen.begin());
                    want.erase(want.begin());
                }
                break;
            case 4:
                if (!want.empty()) {
                    set.erase(seen.end() - 1);
                    want.pop_back();
                }
                break;
            case 5:
                if (!want.empty()) {
                    set.erase(seen.begin() + std::ptrdiff_t(at));
                    want.erase(want.begin() + std::ptrdiff_t(at));
                }
                break;
            case 6:
                if (!want.empty()) {
                    set[at] = lot;
                    want[at] = lot;
                }
                break;
            case 7:
                set.insert(seen.begin() + std::ptrdiff_t(at), lot);
                want.insert(want.begin() + std::ptrdiff_t(at), lot);
                break;
            case 8:
                std::sort(set.begin(), set.end(),
                          [](const Ref<RVLot> &a, const Ref<RVLot> &b) { return a->quantity() < b->quantity(); });
                std::sort(want.begin(), want.end(),
                          [](const Ref<RVLot> &a, const Ref<RVLot> &b) { return a->quantity() < b->quantity(); });
                break;
            case 9:
                set.reserve(want.size() + random() % 8);
                break;
            case 10:
                if (random() % 8 == 0) {
                    set.clear();
                    want.clear();
                }
                break;
            default: {
                const std::size_t from = random() % sets.size();
                if (c.tailEveryNth > 0 && random() % unsigned(c.tailEveryNth) == 0) {
                    const std::size_t count = random() % (oracle[from].size() + 2);
                    const std::vector<Ref<RVLot>> tail(
                        oracle[from].end() - std::ptrdiff_t(std::min(count, oracle[from].size())), oracle[from].end());
                    set = sets[from].last(count);
                    want = tail;
                    break;
                }
                set = LotSet(sets[from]);
                want = oracle[from];
                break;
            }
            }
            for (std::size_t i = 0; i < sets.size(); ++i)
                ASSERT_EQ(contents(sets[i]), oracle[i]) << "set " << i << " after step " << step << " (" << kind << ")";
        }
    }
}

TEST(LotSetTest, ALotNoSetSeesAnyMoreIsLetGo)
{
    kit::WeakRef<RVLot> front, back;
    LotSet kept;
    {
        LotSet set;
        Ref<RVLot> first = lotOf(1), last = lotOf(3);
        front = first.get();
        back = last.get();
        set.push_back(std::move(first));
        set.push_back(lotOf(2));
        set.push_back(std::move(last));
        // Alone in its block, the set gives back what leaves it at once.
        set.erase(std::as_const(set).begin());
        EXPECT_FALSE(front.lock()) << "the lot taken off the front is still held";
        set.erase(std::as_const(set).end() - 1);
        EXPECT_FALSE(back.lock()) << "the lot taken off the end is still held";
        kept = set;
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.front()->quantity(), Decimal(2));
}

// What the lot chain's steps share: an income the very set, an opening and a first-in-first-out
// closing the block of the lots before (no copy of the open lots per transaction).
TEST(LotSetTest, ChainStepsShareTheLotsBefore)
{
    LotSet made;
    for (int i = 1; i <= 6; ++i)
        made = RVLotChain::openingUpdate(made, trade(i, i, "100")).lotsAfter;
    // Read through the const face: the non-const one makes the block the set's own.
    const LotSet &open = made;
    ASSERT_EQ(open.size(), 6u);

    const LotSet afterIncome = RVLotChain::incomeUpdate(open).lotsAfter;
    EXPECT_TRUE(afterIncome.sharesLotsWith(open));

    const LotSet afterOpening = RVLotChain::openingUpdate(afterIncome, trade(7, 7, "50")).lotsAfter;
    ASSERT_EQ(afterOpening.size(), 7u);
    EXPECT_EQ(afterOpening.data(), open.data()) << "the opening copied the lots before it";
    EXPECT_EQ(open.size(), 6u);

    // A sale of two whole lots takes them off the front.
    const LotSet afterSale = RVLotChain::closingUpdate(afterOpening, trade(8, 8, "-200"), RVLotChain::FIFO).lotsAfter;
    ASSERT_EQ(afterSale.size(), 5u);
    EXPECT_EQ(afterSale.data(), afterOpening.data() + 2) << "the closing copied the lots before it";
    EXPECT_EQ(afterOpening.size(), 7u);
    EXPECT_EQ(afterOpening.front()->quantity(), Decimal(100));
}

} // namespace
