// Values of single lots: cost basis, proceeds and gains of long and short lots, derivations, value
// at a date.

#include "model/RVLot.h"
#include "model/RVTradeValues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

using kit::Decimal;
using kit::Ref;

namespace {

kit::Date day(int n) { return kit::Date::fromTimeIntervalSinceReferenceDate(n * 86400.0); }

RVTradeSnapshotPtr trade(qint32 id, int dayNumber, const char *quantity, const char *price,
                         const char *commission = nullptr)
{
    auto t = RVTradeSnapshot::make();
    t->transactionID = id;
    t->date = day(dayNumber);
    t->setQuantity(Decimal(quantity));
    t->setPricePerShare(Decimal(price));
    if (commission)
        t->setCommission(Decimal(commission));
    const auto values = RVComputeTradeValues(t->quantity(), t->pricePerShare(), t->commission(), std::nullopt);
    t->setCostPerShare(values->costPerShare);
    t->setCommissionPerShare(values->commissionPerShare.value_or(Decimal()));
    return t;
}

// Runs `work(thread)` on this many threads, started together: each waits until all are running.
void runOnThreadsAtOnce(int count, const std::function<void(int)> &work)
{
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t)
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < count)
                std::this_thread::yield();
            work(t);
        });
    for (std::thread &thread : threads)
        thread.join();
}

} // namespace

TEST(Lot, LongLotClosedBySale)
{
    const Ref<RVLot> lot = RVLot::lotOpenedBy(trade(1, 1, "100", "10", "5"));
    EXPECT_EQ(lot->costPerShare(), Decimal("10.05"));
    EXPECT_EQ(lot->type(), QStringLiteral("Long"));
    EXPECT_FALSE(lot->proceeds());
    EXPECT_FALSE(lot->realizedGain());
    EXPECT_FALSE(lot->closeDate());
    EXPECT_FALSE(lot->sellPrice());
    EXPECT_EQ(lot->costBasis(), Decimal(1005));

    lot->setClosingTrade(trade(2, 30, "-100", "12", "5"));
    EXPECT_EQ(*lot->proceeds(), Decimal(1195));
    EXPECT_EQ(lot->costBasis(), Decimal(1005));
    EXPECT_EQ(*lot->realizedGain(), Decimal(190));
    EXPECT_EQ(*lot->buyDate(), day(1));
    EXPECT_EQ(*lot->sellDate(), day(30));
    EXPECT_EQ(*lot->buyPrice(), Decimal(10));
    EXPECT_EQ(*lot->sellPrice(), Decimal(12));
    EXPECT_EQ(lot->cost(), Decimal(1005));
    EXPECT_EQ(lot->price(), Decimal(1000));
    EXPECT_EQ(lot->commission(), Decimal(5));
}

TEST(Lot, ShortLotCovered)
{
    const Ref<RVLot> lot = RVLot::lotOpenedBy(trade(1, 1, "-100", "20", "10"));
    EXPECT_EQ(lot->costPerShare(), Decimal("19.9"));
    EXPECT_EQ(lot->type(), QStringLiteral("Short"));
    EXPECT_EQ(*lot->proceeds(), Decimal(1990));
    EXPECT_EQ(lot->costBasis(), Decimal(0)); // open: no cover yet
    EXPECT_FALSE(lot->buyDate());
    EXPECT_EQ(*lot->sellDate(), day(1));

    lot->setClosingTrade(trade(2, 30, "100", "15", "10"));
    EXPECT_EQ(lot->costBasis(), Decimal(1510));
    EXPECT_EQ(*lot->realizedGain(), Decimal(480));
    EXPECT_EQ(*lot->buyDate(), day(30));
    EXPECT_EQ(*lot->buyPrice(), Decimal(15));
    EXPECT_EQ(*lot->sellPrice(), Decimal(20));
}

TEST(Lot, Derivations)
{
    RVLot::Values v;
    v.quantity = Decimal(100);
    v.costPerShare = Decimal("10.05");
    v.pricePerShare = Decimal(10);
    v.commissionPerShare = Decimal("0.05");
    v.date = day(1);
    v.tradeCurrency = QStringLiteral("EUR");
    const auto opening = trade(7, 1, "100", "10", "5");
    const Ref<RVLot> lot = RVLot::lotWithValues(v, opening, 7);

    const Ref<RVLot> split = lot->lotWithSplitAdjustment(Decimal(2), 9);
    EXPECT_EQ(split->quantity(), Decimal(200));
    EXPECT_EQ(split->costPerShare(), Decimal("5.025"));
    EXPECT_EQ(split->pricePerShare(), Decimal(5));
    EXPECT_EQ(split->commissionPerShare(), Decimal("0.025"));
    EXPECT_EQ(split->splitRatio(), Decimal(2));
    EXPECT_EQ(split->quantityBeforeSplits(), Decimal(100));
    EXPECT_EQ(split->tradeCurrency(), QStringLiteral("EUR"));
    EXPECT_EQ(split->openingTransactionID(), 7);
    EXPECT_EQ(split->introducingTransactionID(), 9);
    EXPECT_EQ(lot->quantity(), Decimal(100));

    const Ref<RVLot> adjusted = lot->lotWithAdjustmentPerShare(Decimal("0.5"), 10);
    EXPECT_EQ(adjusted->costPerShare(), Decimal("9.55"));
    EXPECT_EQ(adjusted->pricePerShare(), Decimal(10));
    EXPECT_EQ(adjusted->quantity(), Decimal(100));

    const Ref<RVLot> averaged = lot->lotWithCostPerShare(Decimal(11), Decimal(12), Decimal(13), 11);
    EXPECT_EQ(averaged->costPerShare(), Decimal(11));
    EXPECT_EQ(averaged->pricePerShare(), Decimal(12));
    EXPECT_EQ(averaged->commissionPerShare(), Decimal(13));
    EXPECT_EQ(averaged->date(), day(1));

    RVLot::Values s = v;
    s.quantity = Decimal(-100);
    const Ref<RVLot> shortLot = RVLot::lotWithValues(s, opening, 7);
    const Ref<RVLot> part = shortLot->lotWithQuantity(Decimal(-30), 12);
    EXPECT_EQ(part->quantity(), Decimal(-30));
    EXPECT_EQ(part->costPerShare(), Decimal("10.05"));
    EXPECT_EQ(part->commissionPerShare(), Decimal("0.05"));
    EXPECT_EQ(shortLot->quantity(), Decimal(-100));
}

TEST(Lot, ValueAtDate)
{
    int marketAsked = 0;
    const RVLot::MarketValue market = [&](const kit::Date &, const Decimal &quantity) {
        ++marketAsked;
        return quantity * Decimal(13);
    };
    // The remaining 50 of a buy of 100 at 10 with commission 10: it cost 505, worth 500 at the
    // purchase price; only its own half of the commission is taken out.
    const auto buy = trade(1, 10, "100", "10", "10");
    const Ref<RVLot> whole = RVLot::lotOpenedBy(buy);
    const Ref<RVLot> rest = whole->lotWithQuantity(Decimal(50), 2);
    EXPECT_EQ(rest->cost(), Decimal(505));
    EXPECT_EQ(rest->valueAtDate(day(5), market), Decimal(500));
    EXPECT_EQ(whole->valueAtDate(day(5), market), Decimal(1000));
    EXPECT_EQ(marketAsked, 0);

    // After a split the shares before the lot's date are valued as the opening counted them.
    const Ref<RVLot> split = whole->lotWithSplitAdjustment(Decimal(2), 3);
    EXPECT_EQ(split->valueAtDate(day(5), market), Decimal(1000));

    // Open: the market value.
    EXPECT_EQ(whole->valueAtDate(day(20), market), Decimal(1300));
    EXPECT_EQ(marketAsked, 1);
    EXPECT_EQ(whole->unrealizedGainBetweenDate(day(5), day(20), market), Decimal(300));

    // Closed: the sale's net value from its date on, whatever the market does later. A sale of 100 at
    // 10 with commission 5 is worth 995.
    const Ref<RVLot> sold = RVLot::lotOpenedBy(buy);
    sold->setClosingTrade(trade(4, 30, "-100", "10", "5"));
    EXPECT_EQ(sold->valueAtDate(day(30), market), Decimal(995));
    EXPECT_EQ(sold->valueAtDate(day(300), market), Decimal(995));
    EXPECT_EQ(sold->valueAtDate(day(20), market), Decimal(1300));

    // No market at all: 0.
    EXPECT_EQ(whole->valueAtDate(day(20), {}), Decimal(0));
}

TEST(Lot, RegisteredForKeyValueCoding)
{
    const Ref<RVLot> lot = RVLot::lotOpenedBy(trade(1, 1, "100", "10", "5"));
    EXPECT_EQ(lot->valueForKey(u"quantity"), kit::Value(Decimal(100)));
    EXPECT_EQ(lot->valueForKey(u"cost"), kit::Value(Decimal(1005)));
    EXPECT_TRUE(lot->valueForKey(u"proceeds").isNull());
    EXPECT_EQ(lot->valueForKey(u"type"), kit::Value(QStringLiteral("Long")));
}

// Several closings may hold one lot for a while (a replay, an undo): the lot answers the one that
// took it last and still holds it, and is open once every one gave it back. Every sequence of four
// takes, give-backs and settings of three closings, against a list of the holders kept beside it.
TEST(Lot, AnswersTheLatestOfTheClosingsThatHoldIt)
{
    const RVTradeSnapshotPtr closings[] = {trade(2, 30, "-10", "12"), trade(3, 31, "-10", "13"),
                                           trade(4, 32, "-10", "14")};
    constexpr int kKinds = 3 * 3 + 1; // take, give back or set one of three; set none
    constexpr int kLength = 4;
    int sequences = 1;
    for (int i = 0; i < kLength; ++i)
        sequences *= kKinds;
    for (int code = 0; code < sequences; ++code) {
        const Ref<RVLot> lot = RVLot::lotOpenedBy(trade(1, 1, "100", "10"));
        std::vector<RVTradeSnapshotPtr> holders; // the latest last
        QString done;
        for (int step = 0, rest = code; step < kLength; ++step, rest /= kKinds) {
            const int kind = rest % kKinds;
            const RVTradeSnapshotPtr &c = closings[kind % 3];
            if (kind == 9) {
                lot->setClosingTrade(nullptr);
                holders.clear();
                done += QStringLiteral(" none");
            } else if (kind < 3) {
                lot->addClosingTrade(c);
                if (std::find(holders.begin(), holders.end(), c) == holders.end())
                    holders.push_back(c);
                done += QStringLiteral(" +%1").arg(c->transactionID);
            } else if (kind < 6) {
                lot->removeClosingTrade(c);
                std::erase(holders, c);
                done += QStringLiteral(" -%1").arg(c->transactionID);
            } else {
                lot->setClosingTrade(c);
                holders.assign(1, c);
                done += QStringLiteral(" =%1").arg(c->transactionID);
            }
            SCOPED_TRACE(done.toStdString());
            ASSERT_EQ(lot->isClosed(), !holders.empty());
            ASSERT_EQ(lot->closingTrade(), holders.empty() ? nullptr : holders.back());
            if (!holders.empty()) {
                ASSERT_EQ(lot->closeDate(), holders.back()->date);
            }
        }
    }
}

// A lot let go while several closings hold it takes its earlier closings with it: they are let go,
// and the lots made after it (in the slot it freed) hold none of them.
TEST(Lot, ALotLetGoWhileSeveralClosingsHoldItLeavesNoneBehind)
{
    RVTradeSnapshotPtr earlier;
    {
        const RVTradeSnapshotPtr first = trade(2, 30, "-10", "12");
        earlier = first;
        const Ref<RVLot> lot = RVLot::lotOpenedBy(trade(1, 1, "100", "10"));
        lot->addClosingTrade(first);
        lot->addClosingTrade(trade(3, 31, "-10", "13"));
        ASSERT_EQ(lot->closingTrade()->transactionID, 3);
    }
    EXPECT_EQ(earlier.useCount(), 1u) << "a closing outlives the lot it held";
    for (int n = 0; n < 4; ++n) {
        const Ref<RVLot> next = RVLot::lotOpenedBy(trade(4, 1, "50", "10"));
        const RVTradeSnapshotPtr a = trade(5, 40, "-5", "11"), b = trade(6, 41, "-5", "11");
        next->addClosingTrade(a);
        next->addClosingTrade(b);
        next->removeClosingTrade(b);
        ASSERT_EQ(next->closingTrade(), a);
        next->removeClosingTrade(a);
        EXPECT_FALSE(next->isClosed()) << "a lot made later holds a closing of one let go before it";
    }
}

// A lot keeps its numbers packed when they pack and its currency as its opening's when it is that
// one; every other lot keeps them whole. Either way each value and each derivation comes back
// exactly as given, and a derivation of a whole lot (a cut, a split, an adjustment) stays whole.
TEST(Lot, EveryValueComesBackExactlyWhetherItPacksOrNot)
{
    const auto opening = trade(7, 1, "100", "10", "5");
    const Decimal third = Decimal(10) / Decimal(3); // more digits than a packed word holds
    struct Case
    {
        const char *name;
        Decimal cost;
        QString currency;
    };
    const Case cases[] = {
        {"packed, the opening's currency", Decimal("10.05"), opening->tradeCurrency},
        {"a long mantissa", third, opening->tradeCurrency},
        {"NaN", Decimal::notANumber(), opening->tradeCurrency},
        {"another currency", Decimal("10.05"), QStringLiteral("EUR")},
        {"an empty currency, not a null one", Decimal("10.05"), QStringLiteral("")},
        {"a long mantissa in another currency", third, QStringLiteral("EUR")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RVLot::Values v;
        v.quantity = Decimal(-90);
        v.splitRatio = Decimal(3);
        v.costPerShare = c.cost;
        v.pricePerShare = Decimal(10);
        v.commissionPerShare = Decimal("0.05");
        v.date = day(4);
        v.tradeCurrency = c.currency;
        const Ref<RVLot> lot = RVLot::lotWithValues(v, opening, 8);
        const auto same = [](const Decimal &a, const Decimal &b) {
            return a.isNaN() ? b.isNaN() : (!b.isNaN() && a == b && a.exponent() == b.exponent());
        };
        const auto expectValues = [&](const RVLot &l, const RVLot::Values &want) {
            EXPECT_TRUE(same(l.quantity(), want.quantity)) << l.quantity();
            EXPECT_TRUE(same(l.splitRatio(), want.splitRatio)) << l.splitRatio();
            EXPECT_TRUE(same(l.costPerShare(), want.costPerShare)) << l.costPerShare();
            EXPECT_TRUE(same(l.pricePerShare(), want.pricePerShare)) << l.pricePerShare();
            EXPECT_TRUE(same(l.commissionPerShare(), want.commissionPerShare)) << l.commissionPerShare();
            EXPECT_EQ(l.date(), want.date);
            EXPECT_EQ(l.tradeCurrency(), want.tradeCurrency);
            EXPECT_EQ(l.tradeCurrency().isNull(), want.tradeCurrency.isNull());
            EXPECT_TRUE(same(l.values().costPerShare, want.costPerShare));
            EXPECT_EQ(l.values().tradeCurrency.isNull(), want.tradeCurrency.isNull());
        };
        expectValues(*lot, v);

        RVLot::Values cut = v;
        cut.quantity = Decimal(-40);
        expectValues(*lot->lotWithQuantity(Decimal(-40), 9), cut);
        RVLot::Values cutLong = v;
        cutLong.quantity = third; // a cut whose own quantity does not pack
        expectValues(*lot->lotWithQuantity(third, 9), cutLong);

        // Each product formed before its one division, whether a side of the ratio is 1 or not.
        const auto splitBy = [&](const Decimal &n, const Decimal &d) {
            RVLot::Values w = v;
            w.quantity = v.quantity * n / d;
            w.splitRatio = v.splitRatio * n / d;
            w.costPerShare = v.costPerShare * d / n;
            w.pricePerShare = v.pricePerShare * d / n;
            w.commissionPerShare = v.commissionPerShare * d / n;
            return w;
        };
        expectValues(*lot->lotWithSplit(Decimal(2), Decimal(1), 10), splitBy(Decimal(2), Decimal(1)));
        expectValues(*lot->lotWithSplit(Decimal(1), Decimal(3), 10), splitBy(Decimal(1), Decimal(3)));
        expectValues(*lot->lotWithSplitAdjustment(Decimal("1.5"), 10), splitBy(Decimal("1.5"), Decimal(1)));
        const RVLot::Values split = splitBy(Decimal(3), Decimal(2));
        const Ref<RVLot> splitLot = lot->lotWithSplit(Decimal(3), Decimal(2), 10);
        expectValues(*splitLot, split);
        // A cut after the split carries the split's numbers, not the lot's before it.
        RVLot::Values splitCut = split;
        splitCut.quantity = Decimal(-100);
        expectValues(*splitLot->lotWithQuantity(Decimal(-100), 11), splitCut);

        RVLot::Values adjusted = v;
        adjusted.costPerShare = v.costPerShare - Decimal("0.5");
        expectValues(*lot->lotWithAdjustmentPerShare(Decimal("0.5"), 12), adjusted);
        EXPECT_EQ(lot->introducingTransactionID(), 8);
        EXPECT_EQ(lot->lotWithQuantity(Decimal(-40), 9)->introducingTransactionID(), 9);
        EXPECT_EQ(lot->lotWithQuantity(Decimal(-40), 9)->openingTransactionID(), 7);
    }
}

// A trade snapshot keeps its numbers packed when they pack and whole when they do not: each comes
// back exactly as given (its exponent too), in a copy as well, and two snapshots have the same values
// only when every number is the same, whole ones included (their packed words alone say nothing).
TEST(Lot, ATradeSnapshotKeepsEveryNumberExactlyWhetherItPacksOrNot)
{
    const Decimal third = Decimal(10) / Decimal(3); // more digits than a packed word holds
    const auto same = [](const Decimal &a, const Decimal &b) {
        return a.isNaN() ? b.isNaN() : (!b.isNaN() && a == b && a.exponent() == b.exponent());
    };
    const Decimal numbers[] = {Decimal("10.05"), Decimal("1.50"),      Decimal(0), Decimal("-80"), third,
                               -third,           Decimal::notANumber()};
    for (const Decimal &n : numbers) {
        SCOPED_TRACE(n.toString().toStdString());
        RVTradeSnapshot s;
        s.setQuantity(Decimal(-80));
        s.setPricePerShare(n);
        s.setCostPerShare(Decimal("9.875"));
        s.setCommissionPerShare(n);
        s.setCommission(n);
        const auto expectNumbers = [&](const RVTradeSnapshot &t) {
            EXPECT_TRUE(same(t.quantity(), Decimal(-80))) << t.quantity();
            EXPECT_TRUE(same(t.pricePerShare(), n)) << t.pricePerShare();
            EXPECT_TRUE(same(t.costPerShare(), Decimal("9.875"))) << t.costPerShare();
            EXPECT_TRUE(same(t.commissionPerShare(), n)) << t.commissionPerShare();
            ASSERT_TRUE(t.commission());
            EXPECT_TRUE(same(*t.commission(), n)) << *t.commission();
        };
        expectNumbers(s);
        const RVTradeSnapshot copy = s;
        expectNumbers(copy);
        RVTradeSnapshot assigned;
        assigned = copy;
        expectNumbers(assigned);
        if (!n.isNaN()) {
            EXPECT_TRUE(copy.hasValuesOf(s));
        }

        // A number set again, packing where it did not or the other way round.
        RVTradeSnapshot t = s;
        t.setPricePerShare(Decimal(12));
        t.setCommissionPerShare(third);
        EXPECT_TRUE(same(t.pricePerShare(), Decimal(12)));
        EXPECT_TRUE(same(t.commissionPerShare(), third));
        EXPECT_TRUE(same(s.pricePerShare(), n)); // the copy's numbers are its own
        EXPECT_FALSE(t.hasValuesOf(s));
    }

    // Whole numbers that differ, and an absent commission against one of 0.
    RVTradeSnapshot a;
    a.setCostPerShare(third);
    RVTradeSnapshot b = a;
    EXPECT_TRUE(b.hasValuesOf(a));
    b.setCostPerShare(Decimal(20) / Decimal(7));
    EXPECT_FALSE(b.hasValuesOf(a));
    EXPECT_FALSE(a.commission());
    b = a;
    b.setCommission(Decimal(0));
    EXPECT_FALSE(b.hasValuesOf(a));
    b.setCommission(std::nullopt);
    EXPECT_TRUE(b.hasValuesOf(a));
}

// Lots with and without an overflow record are made and let go in turns, over more than one slab of
// the pool of lots: each keeps its own values while it lives, whichever kind was let go beside it
// (a slot given to the wrong kind, or handed out twice, would show in another lot's values).
TEST(Lot, LotsMadeAndLetGoInTurnsKeepTheirOwnValues)
{
    const auto opening = trade(7, 1, "100", "10", "5");
    const Decimal third = Decimal(10) / Decimal(3); // does not pack: an overflow record
    const auto make = [&](int i) {
        RVLot::Values v;
        v.quantity = Decimal(i + 1);
        v.costPerShare = i % 3 == 0 ? third + Decimal(i) : Decimal(i) + Decimal("0.25");
        v.pricePerShare = Decimal(i);
        v.date = day(i);
        v.tradeCurrency = i % 5 == 0 ? QStringLiteral("EUR") : opening->tradeCurrency.string();
        return RVLot::lotWithValues(v, opening, i);
    };
    const auto expectOwn = [&](const Ref<RVLot> &lot, int i) {
        ASSERT_TRUE(lot);
        EXPECT_EQ(lot->quantity(), Decimal(i + 1)) << i;
        EXPECT_EQ(lot->costPerShare(), i % 3 == 0 ? third + Decimal(i) : Decimal(i) + Decimal("0.25")) << i;
        EXPECT_EQ(lot->pricePerShare(), Decimal(i)) << i;
        EXPECT_EQ(lot->date(), day(i)) << i;
        EXPECT_EQ(lot->introducingTransactionID(), i);
        EXPECT_EQ(lot->tradeCurrency(), i % 5 == 0 ? QStringLiteral("EUR") : opening->tradeCurrency.string()) << i;
    };
    constexpr int kLots = 3000; // several slabs of slots
    std::vector<Ref<RVLot>> lots;
    for (int i = 0; i < kLots; ++i)
        lots.push_back(make(i));
    // Every other lot let go, then made again from the slots just given back, twice over.
    for (int round = 0; round < 2; ++round) {
        for (int i = round; i < kLots; i += 2)
            lots[std::size_t(i)] = nullptr;
        for (int i = round; i < kLots; i += 2)
            lots[std::size_t(i)] = make(i);
    }
    // Cuts (made without unpacking) between them.
    std::vector<Ref<RVLot>> cuts;
    for (int i = 0; i < kLots; i += 7)
        cuts.push_back(lots[std::size_t(i)]->lotWithQuantity(Decimal(i + 1), i));
    for (int i = 0; i < kLots; ++i)
        expectOwn(lots[std::size_t(i)], i);
    for (std::size_t k = 0; k < cuts.size(); ++k)
        expectOwn(cuts[k], int(k) * 7);
}

// A trade currency is kept as a number: the same text is the same number, a null text stays apart
// from an empty one, and every text comes back as it was given, whichever thread met it first.
TEST(Lot, ATradeCurrencyCodeAnswersTheTextItWasGiven)
{
    const QString texts[] = {QString(),
                             QStringLiteral(""),
                             QStringLiteral("USD"),
                             QStringLiteral("usd"),
                             QStringLiteral("USD "),
                             QStringLiteral("EUR")};
    for (const QString &a : texts) {
        const RVCurrencyCode code(a);
        EXPECT_EQ(code.string(), a);
        EXPECT_EQ(code.string().isNull(), a.isNull()) << a.toStdString();
        EXPECT_EQ(code.isNull(), a.isNull());
        for (const QString &b : texts)
            EXPECT_EQ(code == RVCurrencyCode(b), a == b && a.isNull() == b.isNull())
                << '"' << a.toStdString() << "\" against \"" << b.toStdString() << '"';
    }
    // A snapshot of a null currency does not have the values of one of an empty one.
    RVTradeSnapshot null, empty;
    empty.tradeCurrency = QStringLiteral("");
    EXPECT_FALSE(empty.hasValuesOf(null));
    EXPECT_FALSE(null.hasValuesOf(empty));

    // Many texts met on several threads at once, each thread in its own order and some texts on
    // every thread: a text's number is the same on all of them and answers the text.
    constexpr int kThreads = 4, kTexts = 600; // several runs of the table of texts
    const auto text = [](int i) { return QStringLiteral("X%1").arg(i); };
    std::vector<std::vector<RVCurrencyCode>> codes(kThreads, std::vector<RVCurrencyCode>(kTexts));
    runOnThreadsAtOnce(kThreads, [&](int t) {
        for (int k = 0; k < kTexts; ++k) {
            const int i = t % 2 == 0 ? k : kTexts - 1 - k;
            codes[std::size_t(t)][std::size_t(i)] = RVCurrencyCode(text(i));
            EXPECT_EQ(codes[std::size_t(t)][std::size_t(i)].string(), text(i));
        }
    });
    for (int i = 0; i < kTexts; ++i) {
        EXPECT_EQ(codes[0][std::size_t(i)].string(), text(i));
        for (int t = 1; t < kThreads; ++t)
            EXPECT_TRUE(codes[std::size_t(t)][std::size_t(i)] == codes[0][std::size_t(i)]) << i;
    }
}

// Snapshots made, shared and let go on several threads at once: each keeps its own values while it
// lives, and one held everywhere counts every reference (a count that lost one would let it go
// while it is held, one that gained one would never let it go).
TEST(Lot, TradeSnapshotsSharedAcrossThreadsCountEveryReference)
{
    const RVTradeSnapshotPtr shared = trade(1, 1, "100", "10");
    constexpr int kThreads = 4, kRounds = 2000;
    runOnThreadsAtOnce(kThreads, [&](int t) {
        std::vector<RVTradeSnapshotPtr> held;
        for (int r = 0; r < kRounds; ++r) {
            held.push_back(shared);
            const qint32 id = t * kRounds + r;
            held.push_back(trade(id, r, "5", "11"));
            if (r % 3 == 2) {
                held.erase(held.begin(), held.begin() + 3); // the oldest let go, in turn
            }
        }
        for (const RVTradeSnapshotPtr &s : held)
            if (s != shared) {
                EXPECT_GE(s->transactionID, t * kRounds);
                EXPECT_LT(s->transactionID, (t + 1) * kRounds);
                EXPECT_EQ(s->quantity(), Decimal(5));
                EXPECT_EQ(s.useCount(), 1u);
            }
    });
    EXPECT_EQ(shared.useCount(), 1u);
    EXPECT_EQ(shared->transactionID, 1);
    EXPECT_EQ(shared->quantity(), Decimal(100));
}
