// The list of lots that shares its block with the lists it was copied from: after any run of changes
// on sets copied from one another, each must hold exactly what a vector changed the same way holds
// (a change of one set seen in another, or a lot lost or kept alive, is a fault), and the lot chain's
// usual steps (an income, an opening, a closing first in, first out) must share instead of copying.

#include "model/RVLotChain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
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
    auto t = RVTradeSnapshot::make();
    t->transactionID = id;
    t->date = kit::Date::fromTimeIntervalSinceReferenceDate(day * 86400.0);
    t->setQuantity(Decimal(quantity));
    t->setPricePerShare(Decimal(10));
    t->setCostPerShare(Decimal(10));
    t->isClosing = t->quantity().sign() < 0;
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

// A closing first in, first out that cuts the open part the closing before it left last puts its own
// open part in the block, after the lots the set before sees, and leaves the one it cut out as a
// hole: none of the other open lots is copied.
TEST(LotSetTest, AClosingThatCutsTheOpenPartLeftLastCopiesNoOtherLot)
{
    LotSet made;
    made.reserve(16); // room for every lot below, so that no block grows
    for (int i = 1; i <= 6; ++i)
        made = RVLotChain::openingUpdate(made, trade(i, i, "100")).lotsAfter;
    const LotSet &open = made;

    // 150 of 600: the first lot whole, the second cut; its open part of 50 is last.
    const LotSet first = RVLotChain::closingUpdate(open, trade(7, 7, "-150"), RVLotChain::FIFO).lotsAfter;
    const auto quantities = [](const LotSet &lots) {
        std::vector<Decimal> q;
        for (const Ref<RVLot> &lot : lots)
            q.push_back(lot->quantity());
        return q;
    };
    ASSERT_EQ(quantities(first),
              (std::vector<Decimal>{Decimal(100), Decimal(100), Decimal(100), Decimal(100), Decimal(50)}));
    EXPECT_EQ(first.data(), open.data() + 2) << "the first closing copied the lots before it";

    // 30 more: the earliest is that open part, the last lot of the set before.
    const LotSet second = RVLotChain::closingUpdate(first, trade(8, 8, "-30"), RVLotChain::FIFO).lotsAfter;
    ASSERT_EQ(quantities(second),
              (std::vector<Decimal>{Decimal(100), Decimal(100), Decimal(100), Decimal(100), Decimal(20)}));
    EXPECT_EQ(second.back()->openingTransactionID(), 2);
    EXPECT_EQ(second.data(), first.data()) << "the second closing copied the lots before it";
    EXPECT_EQ(quantities(first).back(), Decimal(50)) << "the set before changed";
}

} // namespace

namespace {

// What a set reads must be, value for value, what a lot made by the splits one after another is.
void expectSameLot(const RVLot &read, const RVLot &made, const std::string &where)
{
    const RVLot::Values r = read.values(), m = made.values();
    EXPECT_TRUE(r.quantity == m.quantity && r.splitRatio == m.splitRatio && r.costPerShare == m.costPerShare &&
                r.pricePerShare == m.pricePerShare && r.commissionPerShare == m.commissionPerShare &&
                r.date == m.date && r.tradeCurrency == m.tradeCurrency)
        << where << ": read " << r.quantity.toString().toStdString() << " × " << r.costPerShare.toString().toStdString()
        << ", made " << m.quantity.toString().toStdString() << " × " << m.costPerShare.toString().toStdString();
    EXPECT_EQ(read.openingTrade(), made.openingTrade()) << where;
    EXPECT_EQ(read.introducingTransactionID(), made.introducingTransactionID()) << where;
}

Ref<RVLot> lotWithLongNumbers(int n)
{
    // A commission per share that does not pack, and a cost derived from it.
    RVLot::Values values;
    values.quantity = Decimal(n * 3);
    values.commissionPerShare = Decimal("9.99") / Decimal(150 + n);
    values.costPerShare = Decimal(10 + n) + values.commissionPerShare;
    values.pricePerShare = Decimal(10 + n);
    values.date = kit::Date::fromTimeIntervalSinceReferenceDate(n * 86400.0);
    return RVLot::lotWithValues(std::move(values), nullptr, n);
}

} // namespace

// A split makes no lot for each open lot: its set reads the lots before it through the split. Every
// lot read so must be the very lot that splitting each lot in turn makes (each product and quotient
// the same Decimal), whatever changes the sets went through before and after (copies, views of
// their ends, lots taken out of the middle of a shared block, sorts, replacements), and reading a
// lot twice, or through two sets, must give the same object.
TEST(LotSetTest, SplitSetsReadWhatSplittingEachLotMakes)
{
    struct Ratio
    {
        const char *numerator, *denominator;
    };
    const Ratio ratios[] = {{"2", "1"}, {"1", "3"}, {"3", "2"}, {"7", "5"}, {"1", "1"}, {"10", "1"}, {"1", "7"}};
    const Case cases[] = {
        {"few, copied often", 3, 6000, 3, 3},
        {"many, copied seldom", 12, 6000, 25, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(97);
        std::vector<LotSet> sets(std::size_t(c.sets));
        std::vector<std::vector<Ref<RVLot>>> oracle(std::size_t(c.sets));
        qint32 nextID = 1000;
        int splits = 0;
        for (int step = 0; step < c.operations; ++step) {
            const std::size_t s = random() % sets.size();
            LotSet &set = sets[s];
            const LotSet &seen = set;
            std::vector<Ref<RVLot>> &want = oracle[s];
            const std::size_t at = want.empty() ? 0 : random() % want.size();
            const unsigned kind = random() % unsigned(c.copyEveryNth) == 0 ? 99 : random() % 10;
            switch (kind) {
            case 0:
            case 1: {
                const Ref<RVLot> lot =
                    random() % 2 ? lotOf(int(random() % 50) + 1) : lotWithLongNumbers(int(random() % 50) + 1);
                set.push_back(lot);
                want.push_back(lot);
                break;
            }
            case 2:
                if (!want.empty()) {
                    set.erase(seen.begin());
                    want.erase(want.begin());
                }
                break;
            case 3:
                if (!want.empty()) {
                    set.erase(seen.end() - 1);
                    want.pop_back();
                }
                break;
            case 4:
                if (!want.empty()) {
                    set.erase(seen.begin() + std::ptrdiff_t(at));
                    want.erase(want.begin() + std::ptrdiff_t(at));
                }
                break;
            case 5:
            case 6: {
                const Ratio &r = ratios[random() % std::size(ratios)];
                const qint32 id = nextID++;
                set = seen.withSplit(Decimal(r.numerator), Decimal(r.denominator), id);
                for (Ref<RVLot> &lot : want)
                    lot = lot->lotWithSplit(Decimal(r.numerator), Decimal(r.denominator), id);
                ++splits;
                break;
            }
            case 7:
                if (random() % 4 == 0) {
                    // Changing access: every lot made through the splits, kept in the block.
                    std::stable_sort(set.begin(), set.end(), [](const Ref<RVLot> &a, const Ref<RVLot> &b) {
                        return a->quantity() < b->quantity();
                    });
                    std::stable_sort(want.begin(), want.end(), [](const Ref<RVLot> &a, const Ref<RVLot> &b) {
                        return a->quantity() < b->quantity();
                    });
                }
                break;
            case 8:
                if (!want.empty()) {
                    const Ref<RVLot> lot = lotOf(int(random() % 50) + 1);
                    set[at] = lot;
                    want[at] = lot;
                }
                break;
            case 9:
                if (random() % 16 == 0) {
                    set.clear();
                    want.clear();
                }
                break;
            default: {
                const std::size_t from = random() % sets.size();
                if (c.tailEveryNth > 0 && random() % unsigned(c.tailEveryNth) == 0) {
                    const std::size_t count = random() % (oracle[from].size() + 2);
                    set = sets[from].last(count);
                    want.assign(oracle[from].end() - std::ptrdiff_t(std::min(count, oracle[from].size())),
                                oracle[from].end());
                    break;
                }
                set = LotSet(sets[from]);
                want = oracle[from];
                break;
            }
            }
            for (std::size_t i = 0; i < sets.size(); ++i) {
                const LotSet &read = sets[i];
                ASSERT_EQ(read.size(), oracle[i].size()) << "set " << i << " after step " << step;
                std::size_t n = 0;
                for (auto it = read.begin(); it != read.end(); ++it, ++n) {
                    const std::string where = "set " + std::to_string(i) + " lot " + std::to_string(n) +
                        " after step " + std::to_string(step) + " (" + std::to_string(kind) + ")";
                    EXPECT_EQ(it.quantity(), oracle[i][n]->quantity()) << where << ": the quantity without the lot";
                    expectSameLot(**it, *oracle[i][n], where);
                    EXPECT_EQ(it->get(), read[n].get()) << where << ": read twice, two lots";
                    if (::testing::Test::HasFailure())
                        return;
                }
            }
        }
        EXPECT_GT(splits, 400) << "too few splits to mean anything";
    }
}

// What the lot chain does after splits: its closings, adjustments and openings over lots read
// through splits must give exactly what they give over lots each split made, down to a quantity a
// split takes out of the range of a Decimal (to 0, and with it the lot's sign).
TEST(LotSetTest, ChainAfterSplitsIsTheChainOverSplitLots)
{
    struct Step
    {
        enum Kind { Buy, Sell, Split, Adjust } kind;
        const char *quantity; // Buy and Sell: shares; Split: numerator; Adjust: the adjustment
        const char *second = "10"; // Buy and Sell: price; Split: denominator
        int method = RVLotChain::FIFO;
    };
    struct ChainCase
    {
        const char *name;
        std::vector<Step> steps;
    };
    const ChainCase cases[] = {
        {"sales cut lots a split read, again and again",
         {{Step::Buy, "100"},
          {Step::Buy, "50", "11"},
          {Step::Split, "2", "1"},
          {Step::Sell, "-80", "12"},
          {Step::Buy, "100", "13"},
          {Step::Sell, "-40", "12"},
          {Step::Split, "3", "2"},
          {Step::Sell, "-80", "14"},
          {Step::Buy, "7", "9.99"},
          {Step::Sell, "-41", "15"},
          {Step::Split, "1", "7"},
          {Step::Sell, "-20", "15"}}},
        {"every method after splits",
         {{Step::Buy, "100"},
          {Step::Buy, "30", "12.5"},
          {Step::Split, "7", "5"},
          {Step::Buy, "10", "9"},
          {Step::Sell, "-33", "14", RVLotChain::LIFO},
          {Step::Split, "2", "1"},
          {Step::Sell, "-50", "7", RVLotChain::MAX},
          {Step::Sell, "-10", "7", RVLotChain::MIN},
          {Step::Split, "1", "3"},
          {Step::Sell, "-25", "20", RVLotChain::AVG},
          {Step::Sell, "-1000", "20"}}},
        {"an adjustment after splits",
         {{Step::Buy, "100"},
          {Step::Split, "3", "1"},
          {Step::Buy, "20", "11"},
          {Step::Adjust, "99.99"},
          {Step::Sell, "-150", "12"},
          {Step::Split, "1", "2"},
          {Step::Adjust, "-5"},
          {Step::Sell, "-30", "12"}}},
        {"a quantity the splits take to 0, then a cover",
         {{Step::Buy, "1e-120"},
          {Step::Buy, "5", "11"},
          {Step::Split, "1", "10000000000"},
          {Step::Sell, "3", "12"},
          {Step::Sell, "-1", "12"}}},
    };
    for (const ChainCase &c : cases) {
        SCOPED_TRACE(c.name);
        LotSet lazy, eager;
        qint32 id = 1;
        int day = 1;
        for (const Step &step : c.steps) {
            const std::string where = "after step " + std::to_string(id);
            switch (step.kind) {
            case Step::Buy:
            case Step::Sell: {
                auto t = RVTradeSnapshot::make();
                t->transactionID = id;
                t->date = kit::Date::fromTimeIntervalSinceReferenceDate(day * 86400.0);
                t->setQuantity(Decimal(step.quantity));
                t->setPricePerShare(Decimal(step.second));
                t->setCostPerShare(t->pricePerShare());
                t->isClosing = step.kind == Step::Sell;
                if (step.kind == Step::Buy) {
                    lazy = RVLotChain::openingUpdate(lazy, t).lotsAfter;
                    eager = RVLotChain::openingUpdate(eager, t).lotsAfter;
                    break;
                }
                const RVLotChain::Update a = RVLotChain::closingUpdate(lazy, t, step.method);
                const RVLotChain::Update b = RVLotChain::closingUpdate(eager, t, step.method);
                EXPECT_EQ(a.status, b.status) << where;
                ASSERT_EQ(a.closedLots.size(), b.closedLots.size()) << where << ": lots closed";
                for (std::size_t i = 0; i < a.closedLots.size(); ++i) {
                    expectSameLot(*a.closedLots[i], *b.closedLots[i], where + " closed " + std::to_string(i));
                    EXPECT_EQ(a.closedLots[i]->closingTrade(), t) << where;
                    EXPECT_EQ(a.closedLots[i]->realizedGain(), b.closedLots[i]->realizedGain()) << where;
                }
                lazy = a.lotsAfter;
                eager = b.lotsAfter;
                break;
            }
            case Step::Split: {
                RVLotChain::Update update;
                ASSERT_TRUE(RVLotChain::splitUpdate(lazy, Decimal(step.quantity), Decimal(step.second), id, &update));
                EXPECT_TRUE(lazy.empty() || std::as_const(update.lotsAfter).data() == std::as_const(lazy).data())
                    << where << ": the split copied the lots before it";
                lazy = update.lotsAfter;
                std::vector<Ref<RVLot>> split;
                for (const Ref<RVLot> &lot : eager)
                    split.push_back(lot->lotWithSplit(Decimal(step.quantity), Decimal(step.second), id));
                eager = LotSet(split);
                break;
            }
            case Step::Adjust:
                lazy = RVLotChain::costBasisAdjustmentUpdate(lazy, Decimal(step.quantity), id).lotsAfter;
                eager = RVLotChain::costBasisAdjustmentUpdate(eager, Decimal(step.quantity), id).lotsAfter;
                break;
            }
            ASSERT_EQ(lazy.size(), eager.size()) << where << ": open lots";
            // Read through the const face: the changing one makes every lot through the splits.
            const LotSet &read = lazy;
            for (std::size_t i = 0; i < read.size(); ++i)
                expectSameLot(*read[i], *eager[i], where + " open " + std::to_string(i));
            ++id;
            day += 3;
        }
    }
}

// A lot made through a split lives as long as something reads through that split: a replay that makes
// new splits must not leave the lots made through the old ones behind with the lots they came from.
// Two positions read the same lot exactly when the lots they read are one object, whether a set
// reads its lots through splits (made or not yet) or keeps them as they are.
TEST(LotSetTest, PositionsTellWhetherTheyReadTheSameLot)
{
    LotSet before;
    before.push_back(lotOf(4));
    before.push_back(lotOf(6));
    const LotSet &kept = before;
    const LotSet split = kept.withSplit(Decimal(2), Decimal(1), 7);
    const LotSet same = split; // the very view
    const LotSet other = kept.withSplit(Decimal(2), Decimal(1), 8); // another split: other lots
    const auto check = [](const LotSet &a, std::size_t i, const LotSet &b, std::size_t j, bool expected,
                          const char *what) {
        EXPECT_EQ((a.begin() + std::ptrdiff_t(i)).readsSameLotAs(b.begin() + std::ptrdiff_t(j)), expected) << what;
        EXPECT_EQ((b.begin() + std::ptrdiff_t(j)).readsSameLotAs(a.begin() + std::ptrdiff_t(i)), expected) << what;
    };
    for (const bool made : {false, true}) {
        SCOPED_TRACE(made ? "the lots of the split made" : "nothing made");
        check(split, 0, same, 0, true, "one view");
        check(split, 0, split, 1, false, "two lots of one view");
        check(split, 0, other, 0, false, "one lot through two splits");
        check(split, 0, kept, 0, false, "a lot and the lot a split makes of it");
        check(kept, 1, kept, 1, true, "a lot kept");
        if (!made) {
            for (const Ref<RVLot> &lot : split) // makes them
                EXPECT_TRUE(lot);
        }
    }
    // A set that keeps the lots made through the split reads the same lots as the split's set.
    LotSet madeLots;
    for (const Ref<RVLot> &lot : split)
        madeLots.push_back(lot);
    check(madeLots, 0, split, 0, true, "a made lot kept, and read through the split");
    check(madeLots, 1, split, 1, true, "a made lot kept, and read through the split");
    check(madeLots, 0, split, 1, false, "two made lots");
    check(madeLots, 0, other, 0, false, "a made lot, and one through another split");
    check(madeLots, 0, kept, 0, false, "a made lot, and the lot it was made from");
}

TEST(LotSetTest, ALotMadeThroughASplitGoesWithTheSplit)
{
    LotSet before;
    before.push_back(lotOf(4));
    before.push_back(lotOf(6));
    kit::WeakRef<RVLot> made;
    {
        const LotSet after = std::as_const(before).withSplit(Decimal(2), Decimal(1), 7);
        made = after.front().get();
        EXPECT_EQ(after.front()->quantity(), Decimal(8));
        EXPECT_EQ(after.front()->introducingTransactionID(), 7);
        EXPECT_EQ(after.front().get(), after.begin()->get()) << "read twice, two lots";
        EXPECT_EQ(std::as_const(before).front()->quantity(), Decimal(4)) << "the split changed the lot before it";
    }
    EXPECT_FALSE(made.lock()) << "a lot made through a split that no set reads through any more is kept";
    ASSERT_EQ(before.size(), 2u);

    // A lot made through a split no longer read keeps nothing either: the lots before go with their set.
    kit::WeakRef<RVLot> kept = std::as_const(before).back().get();
    LotSet split = std::as_const(before).withSplit(Decimal(3), Decimal(2), 8);
    made = std::as_const(split).back().get();
    before = LotSet();
    EXPECT_TRUE(kept.lock()) << "the split set lost the lot it reads through the split";
    EXPECT_EQ(std::as_const(split).back()->quantity(), Decimal(9));
    split = LotSet();
    EXPECT_FALSE(kept.lock()) << "the lot before the split outlives every set";
    EXPECT_FALSE(made.lock()) << "the lot made through the split outlives every set";
}

namespace {

Ref<RVLot> datedLot(qint32 id, int day, int quantity)
{
    RVLot::Values values;
    values.quantity = Decimal(quantity);
    values.costPerShare = Decimal(10);
    values.pricePerShare = Decimal(10);
    values.date = kit::Date::fromTimeIntervalSinceReferenceDate(day * 86400.0);
    return RVLot::lotWithValues(std::move(values), nullptr, id);
}

// Where the lots stop being earliest first, by reading every lot.
std::ptrdiff_t rescanEarliestFirstUntil(const LotSet &lots)
{
    const std::vector<Ref<RVLot>> v = contents(lots);
    for (std::size_t i = 1; i < v.size(); ++i)
        if (LotSet::earlierLot(*v[i], *v[i - 1]))
            return std::ptrdiff_t(i);
    return std::ptrdiff_t(v.size());
}

// What a closing records, as values: the same figures whichever set it closes from.
std::vector<std::string> described(const LotSet &lots)
{
    std::vector<std::string> out;
    for (const Ref<RVLot> &lot : lots)
        out.push_back(lot->quantity().toString().toStdString() + "@" + lot->costPerShare().toString().toStdString() +
                      "#" + std::to_string(lot->openingTransactionID()) + "/" +
                      std::to_string(lot->date().timeIntervalSinceReferenceDate()));
    return out;
}

struct OrderCase
{
    const char *name;
    int outOfOrderEveryNth; // one lot in n is dated before the lots already open (0: none)
    int shortEveryNth; // one lot in n is short (0: none)
    int undoEveryNth; // one step in n puts back a set some earlier step left (0: none)
};

} // namespace

// A set answers where its lots stop being earliest first and the sign they share from what its block
// keeps as lots are put in (not by reading every lot): after any run of changes on sets that share
// blocks (lots put in and out of order, taken off either end or out of the middle, closings first in,
// first out that leave holes, splits, sorts, copies, earlier sets put back as an undo puts back a
// transaction's lots), each answer must be what reading every lot answers, and a closing from the set
// must record what a closing from a set of the same lots made anew records.
TEST(LotSetTest, TheOrderASetKeepsIsTheOrderARescanFinds)
{
    const OrderCase cases[] = {
        {"in order", 0, 0, 0},
        {"out of order", 4, 0, 0},
        {"long and short", 0, 5, 0},
        {"after undo", 0, 0, 6},
        {"out of order, after undo", 3, 7, 5},
    };
    for (const OrderCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(2026);
        std::vector<LotSet> sets(4);
        std::vector<LotSet> earlier; // sets left by earlier steps
        qint32 id = 0;
        int day = 1000;
        for (int step = 0; step < 6000; ++step) {
            const std::size_t s = random() % sets.size();
            LotSet &set = sets[s];
            const LotSet &seen = set;
            const unsigned kind = c.undoEveryNth > 0 && random() % unsigned(c.undoEveryNth) == 0 ? 99 : random() % 12;
            ++id;
            day += int(random() % 3);
            switch (kind) {
            case 0:
            case 1:
            case 2: {
                const bool back = c.outOfOrderEveryNth > 0 && random() % unsigned(c.outOfOrderEveryNth) == 0;
                const bool isShort = c.shortEveryNth > 0 && random() % unsigned(c.shortEveryNth) == 0;
                set = RVLotChain::openingUpdate(
                          seen, trade(id, back ? day - 1 - int(random() % 40) : day, isShort ? "-60" : "100"))
                          .lotsAfter;
                break;
            }
            case 3:
            case 4:
            case 5: {
                // A closing first in, first out, against one from the same lots in a set of their own.
                const char *quantity = random() % 2 ? "-80" : "-40";
                const RVTradeSnapshotPtr closing = trade(id, day, quantity);
                const LotSet fresh(contents(seen));
                const RVLotChain::Update fromFresh = RVLotChain::closingUpdate(fresh, closing, RVLotChain::FIFO);
                const RVLotChain::Update update = RVLotChain::closingUpdate(seen, closing, RVLotChain::FIFO);
                ASSERT_EQ(described(update.lotsAfter), described(fromFresh.lotsAfter)) << "step " << step;
                ASSERT_EQ(described(update.closedLots), described(fromFresh.closedLots)) << "step " << step;
                ASSERT_EQ(update.status, fromFresh.status) << "step " << step;
                for (const Ref<RVLot> &lot : fromFresh.closedLots)
                    lot->removeClosingTrade(closing);
                set = update.lotsAfter;
                break;
            }
            case 6:
                if (!seen.empty())
                    set.erase(seen.begin() + std::ptrdiff_t(random() % seen.size()));
                break;
            case 7:
                if (!seen.empty())
                    set.erase(seen.end() - 1);
                break;
            case 8:
                if (random() % 4 == 0)
                    set = seen.withSplit(Decimal(2), Decimal(1), id);
                else if (random() % 3 == 0 && !seen.empty())
                    set[random() % seen.size()] = datedLot(id, day - int(random() % 40), 10);
                else if (random() % 2 == 0)
                    std::stable_sort(set.begin(), set.end(), [](const Ref<RVLot> &a, const Ref<RVLot> &b) {
                        return a->quantity() < b->quantity();
                    });
                else
                    set.insert(seen.begin() + std::ptrdiff_t(seen.empty() ? 0 : random() % seen.size()),
                               datedLot(id, day - int(random() % 40), 10));
                break;
            case 9:
                set = sets[random() % sets.size()].last(random() % 12);
                break;
            case 10:
                set = LotSet(sets[random() % sets.size()]);
                break;
            case 11:
                if (random() % 16 == 0)
                    set.clear();
                break;
            default:
                if (!earlier.empty())
                    set = earlier[random() % earlier.size()];
                break;
            }
            earlier.push_back(set);
            if (earlier.size() > 64)
                earlier.erase(earlier.begin() + std::ptrdiff_t(random() % earlier.size()));
            for (std::size_t i = 0; i < sets.size(); ++i) {
                const LotSet &lots = sets[i];
                ASSERT_EQ(lots.earliestFirstUntil() - lots.begin(), rescanEarliestFirstUntil(lots))
                    << "set " << i << " after step " << step << " (" << kind << ")";
                const int sign = lots.storedSign();
                if (sign == 2)
                    continue;
                for (const Ref<RVLot> &lot : contents(lots)) {
                    ASSERT_EQ(lot->quantity().sign(), sign)
                        << "set " << i << " after step " << step << " (" << kind << ")";
                }
            }
        }
    }
}
