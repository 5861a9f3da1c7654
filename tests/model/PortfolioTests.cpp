// Portfolios: the lot replay, open-lot and quantity queries, moving transactions, currency
// validation, positions, summaries kept current at the next pass, folders and the date-range
// queries.

#include "ModelFixture.h"

#include "model/ManagedObjectContextExtensions.h"
#include "model/RVCrossCurrency.h"
#include "model/RVCurrencyConversion.h"
#include "model/RVPortfolioBar.h"
#include "model/RVPortfolioFolder.h"
#include "model/RVPosition.h"
#include "model/RVQuote.h"
#include "model/RVQuoteClient.h"
#include "quotedata/RVHistoricalQuote.h"

#include "EventLoopHelpers.h"
#include "TestEnvironment.h"

#include "kit/NotificationCenter.h"
#include "kit/UndoManager.h"
#include "kit/UserDefaults.h"

#include <functional>
#include <map>

using kit::Decimal;
using kit::Ref;
using kit::Value;
using modeltest::day;
using modeltest::dec;
using modeltest::describe;
using RVLotChain::LotSet;

namespace {

class PortfolioTest : public modeltest::ModelTest
{
protected:
    void TearDown() override { RVSetCurrencyServices({}); }

    // The current quote of an instrument.
    kit::ManagedObject *quote(RVManagedObject *instrument, const char *price, const char *close = nullptr,
                              std::optional<kit::Date> time = std::nullopt, const char *bid = nullptr)
    {
        kit::ManagedObject *q = instrument->object(u"currentQuote");
        if (!q) {
            q = context->insertNewObject(u"Quote").get();
            instrument->setObject(u"currentQuote", q);
        }
        q->setValue(u"price", Value(dec(price)));
        q->setValue(u"close", close ? Value(dec(close)) : Value());
        q->setValue(u"bid", bid ? Value(dec(bid)) : Value());
        q->setValue(u"time", time ? Value(*time) : Value());
        return q;
    }
    static RVPosition *positionOf(const RVAbstractPortfolio *p, const QString &symbol)
    {
        for (const Ref<RVPosition> &position : p->positions().value_or(RVAbstractPortfolio::PositionList()))
            if (position->valueForKey(u"symbol").toString() == symbol)
                return position.get();
        return nullptr;
    }
    static QString positionsText(const RVAbstractPortfolio *p)
    {
        QStringList items;
        for (const Ref<RVPosition> &position : p->positions().value_or(RVAbstractPortfolio::PositionList()))
            items << position->valueForKey(u"symbol").toString() + u':' + position->quantity().toString();
        return items.join(u' ');
    }
};

TEST_F(PortfolioTest, ReplayFollowsInsertsEditsAndDeletesInTheMiddleOfAChain)
{
    RVPortfolio *p = portfolio();
    RVManagedObject *s = stock(QStringLiteral("ACME"));
    RVOpeningTransaction *january = buy(p, s, day(2024, 1, 10), "100", "10");
    p->updateLotsForInstrument(s, january->date());
    RVClosingTransaction *march = sell(p, s, day(2024, 3, 10), "-120", "15");
    p->updateLotsForInstrument(s, march->date());
    EXPECT_EQ(march->status(), RVLotChain::UnmatchedLotsClosed);
    EXPECT_EQ(describe(*p->openLotsForInstrument(s)), QStringLiteral("-20@15"));

    // A purchase inserted in February: the sale is rebuilt and now finds enough shares.
    RVOpeningTransaction *february = buy(p, s, day(2024, 2, 10), "50", "12");
    p->updateLotsForInstrument(s, february->date());
    EXPECT_EQ(march->status(), RVLotChain::Matched);
    EXPECT_EQ(describe(*p->openLotsForInstrument(s)), QStringLiteral("30@12"));
    EXPECT_EQ(describe(*p->openLotsForInstrument(s, day(2024, 3, 1))), QStringLiteral("100@10 50@12"));
    EXPECT_EQ(describe(*p->openLotsForInstrumentAtDate(s, day(2024, 3, 10))), QStringLiteral("30@12"));

    // The sale moved to January, before the February purchase: replayed from January.
    const kit::Date old = march->date();
    edit([&] { march->setDate(day(2024, 1, 20)); });
    p->updateLotsForInstrument(s, std::min(old, march->date()));
    EXPECT_EQ(march->status(), RVLotChain::UnmatchedLotsClosed);
    EXPECT_EQ(describe(*p->openLotsForInstrument(s)), QStringLiteral("-20@15 50@12"));

    // Deleting the January purchase and replaying from the far past.
    edit([&] { january->deleteObject(); });
    p->updateLotsForInstrument(s, kit::Date::distantPast());
    EXPECT_EQ(describe(*p->openLotsForInstrument(s)), QStringLiteral("-120@15 50@12"));
    EXPECT_EQ(describe(p->closedLots()), QString());

    // Replaying from after the last transaction changes nothing.
    const LotSet before = *p->openLotsForInstrument(s);
    p->updateLotsForInstrument(s, day(2030, 1, 1));
    EXPECT_EQ(*p->openLotsForInstrument(s), before);
}

// A replay of a chain changes the realized lots of each of its closings; whoever follows them hears
// of it once, when they are those of the whole chain replayed, not once a closing.
TEST_F(PortfolioTest, AReplayAnnouncesTheRealizedLotsOnceWithTheChainsLots)
{
    RVPortfolio *p = portfolio();
    RVManagedObject *s = stock(QStringLiteral("ACME"));
    RVOpeningTransaction *january = buy(p, s, day(2024, 1, 10), "100", "10");
    sell(p, s, day(2024, 2, 10), "-30", "12");
    sell(p, s, day(2024, 3, 10), "-20", "13");
    sell(p, s, day(2024, 4, 10), "-10", "14");
    p->updateLotsForInstrument(s, kit::Date::distantPast());
    ASSERT_EQ(describe(p->closedLots()), QStringLiteral("10@10 20@10 30@10"));

    QStringList heard;
    const kit::Observation observation =
        p->observe(u"closedLots", 0, [&](const kit::Change &) { heard << describe(p->closedLots()); });
    edit([&] { january->setPricePerShare(dec("11")); });
    EXPECT_EQ(heard, QStringList{QStringLiteral("10@11 20@11 30@11")});
}

TEST_F(PortfolioTest, TransactionsOfOneDateReplayInTheOrderTheyWereMade)
{
    RVPortfolio *p = portfolio();
    RVManagedObject *s = stock(QStringLiteral("ACME"));
    const kit::Date when = day(2024, 5, 2);
    RVClosingTransaction *sale = sell(p, s, when, "-100", "11");
    RVOpeningTransaction *purchase = buy(p, s, when, "100", "10");
    p->updateLotsForInstrument(s, when);
    EXPECT_EQ(sale->status(), RVLotChain::UnmatchedLotsClosed);
    EXPECT_EQ(describe(purchase->lotsAfterTransaction()), QStringLiteral("-100@11 100@10"));
    EXPECT_EQ(p->latestTransactionForInstrument(s), purchase);
    // Remainder lots of closings are not what a new closing may take.
    EXPECT_EQ(p->longQuantityForInstrument(s, day(2024, 6, 1)), dec("100"));
    EXPECT_EQ(p->shortQuantityForInstrument(s, day(2024, 6, 1)), dec("0"));
}

// Chronological order is by date, then by the order the transactions were made; made in order
// already or not, the same order comes out, and a chain made out of order replays in it.
TEST_F(PortfolioTest, TransactionsGoByDateThenByTheOrderTheyWereMade)
{
    struct Order
    {
        const char *name;
        std::vector<int> days; // the day of May 2024 of each transaction, in the order they are made
    };
    const Order orders[] = {
        {"made in order", {1, 2, 2, 3, 5, 8}},
        {"made backwards", {8, 5, 3, 2, 2, 1}},
        {"interleaved, ties apart", {3, 1, 8, 3, 1, 5, 3}},
    };
    int n = 0;
    for (const Order &order : orders) {
        SCOPED_TRACE(order.name);
        RVPortfolio *p = portfolio(QStringLiteral("P%1").arg(++n));
        RVManagedObject *s = stock(QStringLiteral("S%1").arg(n));
        std::vector<std::pair<int, RVTransaction *>> made; // (day, transaction) in the order made
        for (std::size_t i = 0; i < order.days.size(); ++i)
            made.emplace_back(
                order.days[i],
                buy(p, s, day(2024, 5, order.days[i]), "10", QByteArray::number(10 + int(i)).constData()));
        // The expected order: by day, ties in the order made (a stable sort).
        std::vector<std::pair<int, RVTransaction *>> expected = made;
        std::stable_sort(expected.begin(), expected.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        std::vector<RVTransaction *> wanted;
        for (const auto &[d, t] : expected)
            wanted.push_back(t);
        EXPECT_EQ(p->orderedTransactions(), wanted);

        // The chain replays in that order: each purchase's lots are those of every purchase before it.
        p->updateLotsForInstrument(s, kit::Date::distantPast());
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            auto *t = dynamic_cast<RVInstrumentTransaction *>(wanted[i]);
            ASSERT_TRUE(t);
            EXPECT_EQ(t->lotsAfterTransaction().size(), i + 1) << "transaction " << i << " in order";
        }
        EXPECT_EQ(p->latestTransactionForInstrument(s), wanted.back());
    }
}

TEST_F(PortfolioTest, QuantitiesBeforeADate)
{
    RVPortfolio *p = portfolio();
    RVManagedObject *s = stock(QStringLiteral("ACME"));
    buy(p, s, day(2024, 1, 10), "100", "10");
    buy(p, s, day(2024, 1, 11), "-30", "10");
    sell(p, s, day(2024, 2, 10), "-100", "12");
    p->updateLotsForInstrument(s, kit::Date::distantPast());
    EXPECT_FALSE(p->longQuantityForInstrument(s, day(2024, 1, 1)));
    EXPECT_EQ(p->longQuantityForInstrument(s, day(2024, 2, 1)), dec("100"));
    EXPECT_EQ(p->shortQuantityForInstrument(s, day(2024, 2, 1)), dec("30"));
    // After the sale of every long share the lots after it are an empty set, not none.
    EXPECT_EQ(p->longQuantityForInstrument(s, day(2024, 3, 1)), dec("0"));
    EXPECT_FALSE(p->longQuantityForInstrument(stock(QStringLiteral("OTHER")), day(2024, 3, 1)));
}

TEST_F(PortfolioTest, MovingTransactionsReplaysBothSidesInOneUndoGroup)
{
    RVPortfolio *source = portfolio(QStringLiteral("Source"));
    RVPortfolio *target = portfolio(QStringLiteral("Target"));
    RVManagedObject *s = stock(QStringLiteral("ACME"));
    kit::UndoManager *undo = context->undoManager();
    undo->beginUndoGrouping();
    buy(source, s, day(2024, 1, 10), "100", "10");
    RVClosingTransaction *sale = sell(source, s, day(2024, 2, 10), "-40", "12");
    source->updateLotsForInstrument(s, kit::Date::distantPast());
    undo->endUndoGrouping();
    ASSERT_EQ(describe(source->closedLots()), QStringLiteral("40@10"));

    ASSERT_TRUE(target->addTransactionsFromArray({sale}));
    EXPECT_EQ(sale->portfolio(), target);
    EXPECT_EQ(sale->status(), RVLotChain::UnmatchedLotsClosed);
    EXPECT_EQ(describe(*target->openLotsForInstrument(s)), QStringLiteral("-40@12"));
    EXPECT_EQ(describe(*source->openLotsForInstrument(s)), QStringLiteral("100@10"));
    EXPECT_TRUE(source->closedLots().empty());
    EXPECT_TRUE(target->closedLots().empty());
    EXPECT_EQ(undo->undoActionName(), QStringLiteral("Move Transactions"));

    undo->undo();
    EXPECT_EQ(sale->portfolio(), source);
    EXPECT_EQ(sale->status(), RVLotChain::Matched);
    EXPECT_EQ(describe(*source->openLotsForInstrument(s)), QStringLiteral("60@10"));
    EXPECT_EQ(describe(source->closedLots()), QStringLiteral("40@10"));
    EXPECT_FALSE(target->openLotsForInstrument(s));

    // All or nothing: a deleted transaction in the list moves nothing.
    RVOpeningTransaction *gone = buy(source, s, day(2024, 3, 1), "1", "1");
    edit([&] { gone->deleteObject(); });
    RVError error;
    EXPECT_FALSE(target->addTransactionsFromArray({sale, gone}, &error));
    EXPECT_TRUE(error);
    EXPECT_EQ(sale->portfolio(), source);
}

TEST_F(PortfolioTest, CurrencyValidation)
{
    struct Case
    {
        Value currency;
        bool valid;
        const char *message;
    } cases[] = {
        {Value(QStringLiteral("EUR")), true, ""},
        {Value(QStringLiteral("XYZ")), false, "Invalid currency code: XYZ"},
        {Value(QStringLiteral("eur")), false, "Invalid currency code: eur"},
        {Value(), false, "Cannot create a portfolio without a currency."},
    };
    for (const Case &c : cases) {
        RVError error;
        EXPECT_EQ(RVPortfolio::validateCurrency(c.currency, &error), c.valid) << c.message;
        if (!c.valid) {
            EXPECT_EQ(error.localizedDescription(), QString::fromLatin1(c.message));
        }
    }
    // The store asks before it saves.
    portfolio(QStringLiteral("Bad"), QStringLiteral("XYZ"));
    kit::StoreError error;
    EXPECT_FALSE(context->save(&error));
}

TEST_F(PortfolioTest, PositionsLongAndShort)
{
    kit::UserDefaults::standard().setObjectForKey(Value(), QStringLiteral("MarkedValueBasedOnBid"));
    RVPortfolio *p = portfolio();
    RVManagedObject *acme = stock(QStringLiteral("ACME"));
    RVManagedObject *shorted = stock(QStringLiteral("SHRT"));
    RVManagedObject *big = stock(QStringLiteral("BIG"));
    buy(p, acme, day(2024, 1, 10), "60", "10", dec("3"));
    buy(p, acme, day(2024, 1, 11), "40", "10.2");
    buy(p, shorted, day(2024, 1, 10), "-100", "20", dec("10"));
    buy(p, big, day(2024, 1, 10), "1000", "12345.67");
    for (RVManagedObject *s : {acme, shorted, big})
        p->updateLotsForInstrument(s, kit::Date::distantPast());
    quote(acme, "10.5");
    quote(shorted, "15");
    quote(big, "12345.67");
    p->buildPositions();
    ASSERT_EQ(positionsText(p), QStringLiteral("ACME:100 SHRT:-100 BIG:1000"));

    const RVPosition *longPosition = p->positions()->at(0).get();
    EXPECT_EQ(longPosition->value(), dec("1050"));
    EXPECT_EQ(longPosition->costBasis(), dec("1011"));
    EXPECT_EQ(longPosition->gain(), dec("39"));
    EXPECT_EQ(longPosition->commission(), dec("3"));
    EXPECT_EQ(longPosition->buyPrice(), dec("10.08"));
    EXPECT_EQ(longPosition->validQuantity(), dec("100"));
    EXPECT_EQ(longPosition->earliestOpenDate(), day(2024, 1, 10));
    EXPECT_EQ(longPosition->valueForKey(u"name").toString(), QStringLiteral("ACME Inc."));

    const RVPosition *shortPosition = p->positions()->at(1).get();
    EXPECT_EQ(shortPosition->costBasis(), dec("-1990"));
    EXPECT_EQ(shortPosition->value(), dec("-1500"));
    EXPECT_EQ(shortPosition->gain(), dec("490"));

    // The market value from the decimal price, exact to the cent.
    EXPECT_EQ(p->positions()->at(2)->value(), dec("12345670"));
    EXPECT_EQ(p->marketValue(), dec("12345220"));

    // Bid-based values.
    kit::UserDefaults::standard().setBoolForKey(true, QStringLiteral("MarkedValueBasedOnBid"));
    quote(acme, "10", nullptr, std::nullopt, "9.9");
    EXPECT_EQ(p->positions()->at(0)->value(), dec("990"));
    kit::UserDefaults::standard().setObjectForKey(Value(), QStringLiteral("MarkedValueBasedOnBid"));
}

// A portfolio's positions take their chains' last open lots as they are kept, read through the
// splits after them: each figure is the one a position over the lots made through those splits
// has, and the lots a position gives are the very ones its chain gives.
TEST_F(PortfolioTest, APositionOverLotsReadThroughSplitsCountsWhatTheSplitLotsCount)
{
    kit::UserDefaults::standard().setObjectForKey(Value(), QStringLiteral("MarkedValueBasedOnBid"));
    RVPortfolio *p = portfolio();
    RVManagedObject *acme = stock(QStringLiteral("ACME"));
    RVManagedObject *shorted = stock(QStringLiteral("SHRT"));
    RVManagedObject *mixed = stock(QStringLiteral("MIX"));
    // A commission of 10 on 3 shares: per share a Decimal that does not pack, and its cost with it.
    buy(p, acme, day(2024, 1, 10), "100", "10.07", dec("9.99"));
    RVOpeningTransaction *first = buy(p, acme, day(2024, 1, 11), "3", "10", dec("10"));
    sell(p, acme, day(2024, 2, 1), "-40", "11");
    RVSplitTransaction::splitTransactionWithPortfolio(p, acme, dec("2"), dec("3"), day(2024, 3, 1));
    buy(p, acme, day(2024, 3, 2), "7", "8.5");
    RVSplitTransaction::splitTransactionWithPortfolio(p, acme, dec("1"), dec("3"), day(2024, 4, 1));
    buy(p, shorted, day(2024, 1, 10), "-30", "20", dec("1.5"));
    RVSplitTransaction::splitTransactionWithPortfolio(p, shorted, dec("1"), dec("2"), day(2024, 2, 1));
    // More sold than held: the rest a short lot beside the long one before the split.
    buy(p, mixed, day(2024, 1, 10), "10", "5");
    buy(p, mixed, day(2024, 1, 12), "10", "6");
    sell(p, mixed, day(2024, 1, 15), "-25", "7");
    buy(p, mixed, day(2024, 1, 16), "4", "6.5");
    RVSplitTransaction::splitTransactionWithPortfolio(p, mixed, dec("2"), dec("5"), day(2024, 2, 1));
    for (RVManagedObject *s : {acme, shorted, mixed})
        p->updateLotsForInstrument(s, kit::Date::distantPast());
    quote(acme, "4.1", "4", kit::Date::now());
    quote(shorted, "9");
    quote(mixed, "3");
    p->buildPositions();
    ASSERT_EQ(positionsText(p), QStringLiteral("ACME:304.5 SHRT:-60 MIX:10 MIX:-12.5"));

    for (const Ref<RVPosition> &position : *p->positions()) {
        SCOPED_TRACE(position->valueForKey(u"symbol").toString().toStdString());
        RVManagedObject *instrument = position->instrument();
        const LotSet &chain = p->latestTransactionForInstrument(instrument)->lotsAfterTransaction();
        // The lots of the position's side, made through the splits.
        LotSet made;
        for (const Ref<RVLot> &lot : chain)
            if ((lot->quantity().sign() >= 0) == (position->quantity().sign() >= 0))
                made.push_back(lot);
        const Ref<RVPosition> over = RVPosition::positionWithLots(made, instrument, p);
        EXPECT_EQ(position->quantity(), over->quantity());
        EXPECT_EQ(position->costBasis(), over->costBasis());
        EXPECT_EQ(position->commission(), over->commission());
        EXPECT_EQ(position->value(), over->value());
        EXPECT_EQ(position->daysGain(), over->daysGain());
        EXPECT_EQ(position->gain(), over->gain());
        EXPECT_EQ(position->costPerShare().toString(), over->costPerShare().toString());
        EXPECT_EQ(position->buyPrice().toString(), over->buyPrice().toString());
        EXPECT_EQ(position->validQuantity(), over->validQuantity());
        EXPECT_EQ(position->earliestOpenDate(), over->earliestOpenDate());
        EXPECT_EQ(position->latestOpenDate(), over->latestOpenDate());
        EXPECT_EQ(position->peakPrice(), over->peakPrice());
        const LotSet &lots = position->lots();
        ASSERT_EQ(lots.size(), made.size());
        for (std::size_t i = 0; i < lots.size(); ++i)
            EXPECT_EQ(lots[i].get(), std::as_const(made)[i].get()) << "lot " << i << " read twice, two lots";
    }
    // The lot of 3 shares (the first left after the sale cut the other) through both splits
    // (3-for-2, 3-for-1): 13.5 shares, its cost per share
    // (10 and a third of the commission of 10) times 2 ÷ 3, then ÷ 3.
    const RVPosition *acmePosition = positionOf(p, QStringLiteral("ACME"));
    ASSERT_TRUE(acmePosition);
    const Ref<RVLot> &opened = std::as_const(first->lotsAfterTransaction()).back();
    EXPECT_EQ(std::as_const(acmePosition->lots()).front()->quantity(), dec("13.5"));
    EXPECT_EQ(std::as_const(acmePosition->lots()).front()->costPerShare(),
              opened->costPerShare() * dec("2") / dec("3") / dec("3"));
}

TEST_F(PortfolioTest, APositionFollowsItsInstrumentsQuoteUntilItGoes)
{
    kit::UserDefaults::standard().setObjectForKey(Value(), QStringLiteral("MarkedValueBasedOnBid"));
    RVPortfolio *p = portfolio();
    RVManagedObject *acme = stock(QStringLiteral("ACME"));
    buy(p, acme, day(2024, 1, 10), "100", "10");
    p->updateLotsForInstrument(acme, kit::Date::distantPast());
    quote(acme, "10");
    p->buildPositions();
    ASSERT_EQ(positionsText(p), QStringLiteral("ACME:100"));

    // A second position over the same lots, observed from before any quote moves.
    Ref<RVPosition> own = RVPosition::positionWithLots(p->positions()->at(0)->lots(), acme, p);
    std::vector<Value> values;
    kit::Observation o =
        own->observe(u"value", kit::ObservingNew, [&](const kit::Change &c) { values.push_back(c.newValue); });
    quote(acme, "11");
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.back(), Value(dec("1100")));

    // A new quote object: the position follows it, and no longer the one it replaced.
    kit::ManagedObject *old = acme->object(u"currentQuote");
    Ref<kit::ManagedObject> fresh = context->insertNewObject(u"Quote");
    fresh->setValue(u"price", Value(dec("12")));
    values.clear();
    acme->setObject(u"currentQuote", fresh.get());
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.back(), Value(dec("1200")));
    values.clear();
    old->setValue(u"price", Value(dec("99")));
    EXPECT_TRUE(values.empty());

    // Once the position goes, the instrument's changes reach nothing of it; the portfolio's own
    // position still follows them.
    o.invalidate();
    own = nullptr;
    quote(acme, "13");
    EXPECT_EQ(p->positions()->at(0)->value(), dec("1300"));
    acme->setValue(u"currency", Value(QStringLiteral("EUR")));
}

TEST_F(PortfolioTest, PositionsInOtherCurrencies)
{
    RVPortfolio *p = portfolio(QStringLiteral("Pounds"), QStringLiteral("GBP"));
    // Quoted in pence: the fixed rate alone converts it.
    RVManagedObject *pence = stock(QStringLiteral("PENCE"), QStringLiteral("GBp"));
    // Quoted in dollars: no rate until a price of the currency pair is known.
    RVManagedObject *dollars = stock(QStringLiteral("DOLLAR"), QStringLiteral("USD"));
    buy(p, pence, day(2024, 1, 10), "100", "2.5");
    buy(p, dollars, day(2024, 1, 10), "10", "8");
    for (RVManagedObject *s : {pence, dollars})
        p->updateLotsForInstrument(s, kit::Date::distantPast());
    quote(pence, "250");
    quote(dollars, "10");
    p->buildPositions();
    ASSERT_EQ(positionsText(p), QStringLiteral("PENCE:100 DOLLAR:10"));
    EXPECT_EQ(p->positions()->at(0)->value(), dec("250"));
    EXPECT_EQ(p->positions()->at(0)->exchangeRate(), dec("0.01"));
    // No rate yet: no value (never 0) and no rate (never 1).
    EXPECT_FALSE(p->positions()->at(1)->value());
    EXPECT_FALSE(p->positions()->at(1)->exchangeRate());
    // The pair's quote arrives: the value follows without a rebuild, at the pair's price (the rate
    // that valueAtDate: and the charts take for the same day), not at its bid.
    RVCrossCurrency *pair = RVCrossCurrency::crossCurrency(QStringLiteral("USD"), QStringLiteral("GBP"), context.get());
    ASSERT_TRUE(pair);
    quote(pair, "0.81", nullptr, std::nullopt, "0.8");
    EXPECT_EQ(p->positions()->at(1)->value(), dec("81"));
    EXPECT_EQ(p->positions()->at(1)->exchangeRate(), dec("0.81"));
    const kit::Date now = kit::Date::now();
    EXPECT_EQ(p->positions()->at(1)->valueAtDate(now), dec("81")) << "one rate for one date";
    EXPECT_EQ(RVExchangeRateAtDate(QStringLiteral("USD"), QStringLiteral("GBP"), now, context.get()), dec("0.81"));
    // A new price of the pair moves the value; the value is an amount, rounded once.
    quote(pair, "0.81237", nullptr, std::nullopt, "0.8");
    EXPECT_EQ(p->positions()->at(1)->value(), dec("81.24"));
    EXPECT_EQ(p->positions()->at(1)->gain(), dec("1.24"));
}

TEST_F(PortfolioTest, DaysGainAndPercentages)
{
    const kit::Date now = day(2024, 6, 12, 15);
    kit::Date::setClock([now] { return now; });
    RVPortfolio *p = portfolio();
    RVManagedObject *week = stock(QStringLiteral("WEEK"));
    RVManagedObject *today = stock(QStringLiteral("TODAY"));
    RVManagedObject *free = stock(QStringLiteral("FREE"));
    buy(p, week, day(2024, 6, 5), "100", "9");
    buy(p, today, day(2024, 6, 12, 14), "100", "10", dec("50"));
    buy(p, free, day(2024, 6, 5), "100", "0", std::nullopt, true);
    for (RVManagedObject *s : {week, today, free})
        p->updateLotsForInstrument(s, kit::Date::distantPast());
    quote(week, "11", "10", day(2024, 6, 12, 13));
    quote(today, "11", "10", day(2024, 6, 12, 13));
    quote(free, "11", "10", day(2024, 6, 11, 13));
    p->buildPositions();
    ASSERT_EQ(positionsText(p), QStringLiteral("WEEK:100 TODAY:100 FREE:100"));
    EXPECT_EQ(p->positions()->at(0)->daysGain(), dec("100"));
    EXPECT_EQ(p->positions()->at(1)->daysGain(), dec("50"));
    // Yesterday's quote: no gain today.
    EXPECT_EQ(p->positions()->at(2)->daysGain(), dec("0"));
    EXPECT_TRUE(p->positions()->at(2)->gainPercent()->isNaN());
    EXPECT_EQ(p->positions()->at(0)->daysGainPercent(), dec("0.1"));
    EXPECT_EQ(p->daysUnrealizedGain(), dec("150"));
    kit::Date::setClock({});
}

TEST_F(PortfolioTest, SummariesFollowChangesAtTheNextPassOnce)
{
    RVPortfolio *p = portfolio();
    RVManagedObject *s = stock(QStringLiteral("ACME"));
    EXPECT_EQ(positionsText(p), QString());
    EXPECT_EQ(p->cash(), dec("0"));
    EXPECT_EQ(p->totalValue(), dec("0"));
    rvtest::runUntilIdle();
    const int builds = p->positionBuildCount();

    auto *deposit = insert<RVCashTransaction>("CashTransaction");
    deposit->setAmount(dec("5000"));
    deposit->setDate(day(2024, 1, 2));
    deposit->setPortfolio(p);
    for (int i = 0; i < 5; ++i) {
        buy(p, s, day(2024, 1, 10 + i), "10", "10");
        p->updateLotsForInstrument(s, day(2024, 1, 10 + i));
    }
    // Account income has no instrument; the holdings still show.
    auto *interest = insert<RVIncomeTransaction>("IncomeTransaction");
    interest->setAmount(dec("1.005"));
    interest->setDate(day(2024, 1, 20));
    interest->setPortfolio(p);
    p->updateLotsForInstrument(nullptr, interest->date());
    context->processPendingChanges();
    EXPECT_TRUE(p->isRebuildScheduled());
    rvtest::runUntilIdle();
    EXPECT_EQ(p->positionBuildCount(), builds + 1);
    EXPECT_EQ(positionsText(p), QStringLiteral("ACME:50"));
    EXPECT_EQ(p->cash(), dec("4501.01"));
    EXPECT_EQ(p->totalIncome(), dec("1.01"));

    // A quote moves the totals without a rebuild.
    quote(s, "12");
    EXPECT_EQ(p->marketValue(), dec("600"));
    EXPECT_EQ(p->totalUnrealizedGain(), dec("100"));
    EXPECT_EQ(p->totalValue(), dec("5101.01"));
    rvtest::runUntilIdle();
    EXPECT_EQ(p->positionBuildCount(), builds + 1);

    // A sale realizes a gain; the positions follow at the next pass.
    RVClosingTransaction *sale = sell(p, s, day(2024, 2, 1), "-20", "15");
    p->updateLotsForInstrument(s, sale->date());
    rvtest::runUntilIdle();
    EXPECT_EQ(p->totalRealizedGain(), dec("100"));
    EXPECT_EQ(positionsText(p), QStringLiteral("ACME:30"));
    EXPECT_EQ(p->totalCombinedGain(), *p->totalUnrealizedGain() + dec("1.01") + dec("100"));
}

// Many new transactions in one bulk insertion: replayed, built and summed once at its end, nothing
// left for the next pass, one undo group; afterwards the portfolio follows its transactions again.
TEST_F(PortfolioTest, ABulkInsertionReplaysAndBuildsOnceAtItsEnd)
{
    RVPortfolio *p = portfolio();
    RVManagedObject *acme = stock(QStringLiteral("ACME"));
    RVManagedObject *bolt = stock(QStringLiteral("BOLT"));
    rvtest::runUntilIdle();
    context->undoManager()->removeAllActions();
    const int builds = p->positionBuildCount();

    RVCashTransaction *deposit = nullptr;
    {
        RVPortfolio::BulkInsertion bulk(p, QStringLiteral("Import"));
        deposit = insert<RVCashTransaction>("CashTransaction");
        deposit->setAmount(dec("5000"));
        deposit->setDate(day(2024, 1, 2));
        deposit->setPortfolio(p);
        // Made out of date order: the sale comes before the purchase it closes.
        sell(p, acme, day(2024, 3, 1), "-30", "12");
        buy(p, acme, day(2024, 1, 10), "100", "10");
        buy(p, bolt, day(2024, 2, 1), "10", "20");
        p->updateLotsForInstrument(acme, day(2024, 1, 10)); // noted, run at the end
        EXPECT_TRUE(p->isInBulkInsertion());
        EXPECT_EQ(p->positionBuildCount(), builds);
    }
    EXPECT_FALSE(p->isInBulkInsertion());
    EXPECT_EQ(p->positionBuildCount(), builds + 1);
    EXPECT_FALSE(p->isRebuildScheduled());
    EXPECT_EQ(positionsText(p), QStringLiteral("ACME:70 BOLT:10"));
    EXPECT_EQ(describe(p->closedLots()), QStringLiteral("30@10"));
    EXPECT_EQ(p->cash(), dec("4160"));
    rvtest::runUntilIdle();
    EXPECT_EQ(p->positionBuildCount(), builds + 1);

    // Followed again: a change of an amount moves the cash at the next pass.
    context->undoManager()->beginUndoGrouping();
    deposit->setAmount(dec("6000"));
    context->undoManager()->endUndoGrouping();
    EXPECT_TRUE(p->isRebuildScheduled());
    rvtest::runUntilIdle();
    EXPECT_EQ(p->cash(), dec("5160"));

    // The change, then the whole insertion, undone.
    kit::UndoManager *undo = context->undoManager();
    undo->undo();
    rvtest::runUntilIdle();
    EXPECT_EQ(p->cash(), dec("4160"));
    ASSERT_TRUE(undo->canUndo());
    EXPECT_EQ(undo->undoActionName(), QStringLiteral("Import"));
    undo->undo();
    EXPECT_FALSE(undo->canUndo());
    rvtest::runUntilIdle();
    EXPECT_TRUE(p->transactions().empty());
    EXPECT_EQ(positionsText(p), QString());
    EXPECT_TRUE(p->closedLots().empty());
    EXPECT_EQ(p->cash(), dec("0"));
}

// An import (transactions made through the factories, then changed, in one bulk insertion) undone and
// redone, twice: the same transactions come back with every stored and derived value, every link, the
// same lots and the same positions and cash.
TEST_F(PortfolioTest, AnImportUndoneAndRedoneComesBackIdentical)
{
    RVPortfolio *p = portfolio();
    std::vector<RVManagedObject *> stocks{stock(QStringLiteral("ACME")), stock(QStringLiteral("BOLT")),
                                          stock(QStringLiteral("COGS"))};
    rvtest::runUntilIdle();
    context->undoManager()->removeAllActions();
    {
        RVPortfolio::BulkInsertion bulk(p, QStringLiteral("Import"));
        auto *deposit = insert<RVCashTransaction>("CashTransaction");
        deposit->setAmount(dec("100000"));
        deposit->setDate(day(2024, 1, 2));
        deposit->setPortfolio(p);
        for (int i = 0; i < 30; ++i) {
            RVManagedObject *s = stocks[std::size_t(i % 3)];
            const kit::Date date = day(2024, 1 + i / 3, 5 + i % 3);
            if (i % 4 == 3) {
                RVClosingTransaction *sale = sell(p, s, date, "-40", "13");
                sale->setNotes(QStringLiteral("sale %1").arg(i));
            } else {
                RVOpeningTransaction *purchase = buy(p, s, date, "100", i % 2 ? "11.5" : "12");
                purchase->setPricePerShare(dec("12.25")); // changed after it was made
                purchase->setNotes(QStringLiteral("purchase %1").arg(i));
            }
        }
        RVSplitTransaction::splitTransactionWithPortfolio(p, stocks[1], dec("1"), dec("2"), day(2024, 6, 1));
    }
    rvtest::runUntilIdle();
    const auto state = [&] {
        QStringList lines;
        for (RVTransaction *t : p->orderedTransactions()) {
            QStringList fields{t->entity()->name()};
            for (const kit::PropertyDescription *property : t->entity()->properties()) {
                const auto *relationship = property->asRelationship();
                if (!relationship) {
                    fields << property->name() + u'=' + t->value(property).description();
                } else if (!relationship->isToMany()) {
                    const kit::ManagedObject *target = t->object(relationship);
                    fields << property->name() + u'=' +
                            (target ? target->entity()->name() + QString::number(target->primaryKey())
                                    : QStringLiteral("none"));
                } else {
                    fields << property->name() + u'#' + QString::number(t->objects(relationship).size());
                }
            }
            if (auto *instrumentTransaction = dynamic_cast<RVInstrumentTransaction *>(t))
                fields << describe(instrumentTransaction->lotsAfterTransaction());
            lines << fields.join(u' ');
        }
        lines << positionsText(p) << describe(p->closedLots()) << p->cash().value_or(Decimal()).toString();
        return lines.join(u'\n').toStdString();
    };
    const std::string imported = state();
    ASSERT_EQ(p->transactions().size(), 32u);

    kit::UndoManager *undo = context->undoManager();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(undo->canUndo());
        undo->undo();
        rvtest::runUntilIdle();
        EXPECT_FALSE(undo->canUndo());
        EXPECT_TRUE(p->transactions().empty());
        EXPECT_EQ(positionsText(p), QString());
        EXPECT_EQ(p->cash(), dec("0"));
        undo->redo();
        rvtest::runUntilIdle();
        EXPECT_EQ(state(), imported);
    }
}

// An import whose sales close lots of transactions made before it (one of them before every date
// of the import, so that no replay of the import touches it) and that comes before a later sale:
// undone, every earlier transaction has its very lots again, none of them closed by the import;
// redone, the import's lots are back; a later edit of an imported sale undoes to the import and
// redoes; and both undone lead back to the lots before the import.
TEST_F(PortfolioTest, AnImportAmongEarlierLotsUndoesToThemAndRedoes)
{
    RVPortfolio *p = portfolio();
    RVManagedObject *acme = stock(QStringLiteral("ACME"));
    RVManagedObject *bolt = stock(QStringLiteral("BOLT"));
    rvtest::runUntilIdle();
    kit::UndoManager *undo = context->undoManager();
    undo->removeAllActions();
    const auto inGroup = [&](const auto &change) {
        undo->beginUndoGrouping();
        edit(change);
        undo->endUndoGrouping();
        rvtest::runUntilIdle();
    };
    RVOpeningTransaction *first = nullptr, *second = nullptr;
    RVClosingTransaction *later = nullptr;
    inGroup([&] {
        first = buy(p, acme, day(2024, 1, 5), "100", "10");
        second = buy(p, acme, day(2024, 1, 8), "100", "11");
        later = sell(p, acme, day(2024, 5, 1), "-50", "14");
        buy(p, bolt, day(2024, 1, 9), "10", "20");
        p->updateLotsForInstrument(acme, kit::Date::distantPast());
        p->updateLotsForInstrument(bolt, kit::Date::distantPast());
    });
    const Ref<RVLot> firstLot = first->lotsAfterTransaction().front();
    ASSERT_FALSE(firstLot->isClosed());

    // Every transaction's lots (which objects, and what closed each), the realized lots, positions
    // and cash.
    const auto state = [&] {
        std::map<const RVLot *, int> numbers;
        const auto lots = [&](const LotSet &set) {
            QStringList items;
            for (const Ref<RVLot> &lot : set) {
                const int n = numbers.emplace(lot.get(), int(numbers.size())).first->second;
                const RVTradeSnapshotPtr &closing = lot->closingTrade();
                items << QStringLiteral("L%1 %2@%3 closed by %4")
                             .arg(n)
                             .arg(lot->quantity().toString(), lot->costPerShare().toString())
                             .arg(closing ? closing->transactionID : 0);
            }
            return items.join(QStringLiteral(", "));
        };
        QStringList lines;
        for (RVTransaction *t : p->orderedTransactions()) {
            auto *it = dynamic_cast<RVInstrumentTransaction *>(t);
            lines << QString::number(t->id()) + u' ' + t->typeCode() + QStringLiteral(": ") +
                    (it ? lots(it->lotsAfterTransaction()) : QString());
            if (auto *closing = dynamic_cast<RVClosingTransaction *>(t))
                lines << QStringLiteral("  closed ") + lots(closing->closedLots());
        }
        // The realized lots are a set: in no particular order.
        QStringList realized = lots(p->closedLots()).split(QStringLiteral(", "));
        realized.sort();
        lines << QStringLiteral("realized ") + realized.join(QStringLiteral(", ")) << positionsText(p)
              << p->cash().value_or(Decimal()).toString();
        return lines.join(u'\n').toStdString();
    };
    const std::string before = state();

    RVClosingTransaction *importedSale = nullptr;
    {
        RVPortfolio::BulkInsertion bulk(p, QStringLiteral("Import"));
        importedSale = sell(p, acme, day(2024, 2, 1), "-100", "12"); // closes the first lot whole
        buy(p, acme, day(2024, 2, 2), "20", "12.5");
        RVSplitTransaction::splitTransactionWithPortfolio(p, acme, dec("1"), dec("2"), day(2024, 3, 1));
        sell(p, bolt, day(2024, 2, 3), "-15", "21"); // more than is open: a remainder lot
    }
    rvtest::runUntilIdle();
    ASSERT_EQ(firstLot->closingTrade() ? firstLot->closingTrade()->transactionID : 0, importedSale->id());
    const std::string imported = state();
    ASSERT_NE(imported, before);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        undo->undo();
        rvtest::runUntilIdle();
        EXPECT_EQ(state(), before);
        EXPECT_EQ(first->lotsAfterTransaction().front(), firstLot);
        EXPECT_FALSE(firstLot->isClosed());
        undo->redo();
        rvtest::runUntilIdle();
        EXPECT_EQ(state(), imported);
    }

    inGroup([&] {
        edit([&] { importedSale->setPricePerShare(dec("13")); });
        importedSale->setQuantity(dec("-150")); // into the second lot
        p->updateLotsForInstrument(acme, importedSale->date());
    });
    const std::string edited = state();
    ASSERT_NE(edited, imported);
    undo->undo();
    rvtest::runUntilIdle();
    EXPECT_EQ(state(), imported);
    undo->redo();
    rvtest::runUntilIdle();
    EXPECT_EQ(state(), edited);
    undo->undo();
    undo->undo();
    rvtest::runUntilIdle();
    EXPECT_EQ(state(), before);
    EXPECT_FALSE(firstLot->isClosed());
    EXPECT_FALSE(second->lotsAfterTransaction().empty());
    EXPECT_EQ(later->closedLots().size(), 1u);
}

// Lots that a new transaction's replays replace while the undo group that made it is open are let go
// at once: that group's undo takes the transaction out whole and needs none of them. Undone and
// redone, the transaction comes back with its last lots.
TEST_F(PortfolioTest, LotsReplacedInTheGroupThatMadeTheirTransactionAreNotKept)
{
    RVPortfolio *p = portfolio();
    RVManagedObject *acme = stock(QStringLiteral("ACME"));
    rvtest::runUntilIdle();
    kit::UndoManager *undo = context->undoManager();
    undo->removeAllActions();

    undo->beginUndoGrouping();
    RVOpeningTransaction *purchase = buy(p, acme, day(2024, 1, 5), "100", "10");
    p->updateLotsForInstrument(acme, purchase->date());
    const kit::WeakRef<RVLot> replaced(purchase->lotsAfterTransaction().front());
    edit([&] { purchase->setPricePerShare(dec("11")); });
    p->updateLotsForInstrument(acme, purchase->date());
    EXPECT_FALSE(replaced.lock()) << "the first lot is still held";
    const Ref<RVLot> last = purchase->lotsAfterTransaction().front();
    undo->endUndoGrouping();

    // A later edit of it keeps what it replaced, for its own undo.
    undo->beginUndoGrouping();
    edit([&] { purchase->setPricePerShare(dec("12")); });
    p->updateLotsForInstrument(acme, purchase->date());
    undo->endUndoGrouping();
    EXPECT_EQ(describe(purchase->lotsAfterTransaction()), QStringLiteral("100@12"));
    undo->undo();
    EXPECT_EQ(purchase->lotsAfterTransaction().front(), last);

    undo->undo();
    rvtest::runUntilIdle();
    EXPECT_TRUE(p->transactions().empty());
    EXPECT_TRUE(purchase->lotsAfterTransaction().empty());
    undo->redo();
    rvtest::runUntilIdle();
    ASSERT_EQ(p->transactions().size(), 1u);
    EXPECT_EQ(purchase->lotsAfterTransaction().front(), last);
    EXPECT_EQ(positionsText(p), QStringLiteral("ACME:100"));
}

// A transaction's amount and date reach its portfolio and every folder above it.
TEST_F(PortfolioTest, FoldersFollowTheAmountsAndDatesOfTheirPortfoliosTransactions)
{
    auto *outer = insert<RVPortfolioFolder>("PortfolioFolder");
    outer->setName(QStringLiteral("All"));
    auto *inner = insert<RVPortfolioFolder>("PortfolioFolder");
    inner->setName(QStringLiteral("Family"));
    inner->setObject(u"parent", outer);
    RVPortfolio *p = portfolio();
    p->setObject(u"parent", inner);
    auto *deposit = insert<RVCashTransaction>("CashTransaction");
    deposit->setAmount(dec("100"));
    deposit->setDate(day(2024, 1, 2));
    deposit->setPortfolio(p);
    rvtest::runUntilIdle();
    for (const RVAbstractPortfolio *holder : std::vector<RVAbstractPortfolio *>{p, inner, outer})
        EXPECT_EQ(holder->cash(), dec("100")) << holder->name().toStdString();

    deposit->setAmount(dec("250"));
    for (const RVAbstractPortfolio *holder : std::vector<RVAbstractPortfolio *>{p, inner, outer})
        EXPECT_TRUE(holder->isRebuildScheduled()) << holder->name().toStdString();
    rvtest::runUntilIdle();
    for (const RVAbstractPortfolio *holder : std::vector<RVAbstractPortfolio *>{p, inner, outer})
        EXPECT_EQ(holder->cash(), dec("250")) << holder->name().toStdString();

    deposit->setDate(day(2024, 1, 3));
    for (const RVAbstractPortfolio *holder : std::vector<RVAbstractPortfolio *>{p, inner, outer})
        EXPECT_TRUE(holder->isRebuildScheduled()) << holder->name().toStdString();
    rvtest::runUntilIdle();
    // Notes are no part of any summary.
    deposit->setNotes(QStringLiteral("salary"));
    for (const RVAbstractPortfolio *holder : std::vector<RVAbstractPortfolio *>{p, inner, outer})
        EXPECT_FALSE(holder->isRebuildScheduled()) << holder->name().toStdString();
}

TEST_F(PortfolioTest, DateRangeQueries)
{
    RVPortfolio *p = portfolio();
    RVManagedObject *s = stock(QStringLiteral("ACME"));
    auto *category = insert<RVIncomeCategory>("IncomeCategory");
    auto *deposit = insert<RVCashTransaction>("CashTransaction");
    deposit->setAmount(dec("1000"));
    deposit->setDate(day(2024, 1, 2));
    deposit->setPortfolio(p);
    buy(p, s, day(2024, 1, 10), "100", "5");
    auto *dividend = insert<RVIncomeTransaction>("IncomeTransaction");
    dividend->setInstrument(s);
    dividend->setAmount(dec("30"));
    dividend->setDate(day(2024, 3, 1));
    edit([&] { dividend->setPortfolio(p); });
    RVOpeningTransaction *reinvested = buy(p, s, day(2024, 3, 1), "5", "6", std::nullopt, false, category);
    sell(p, s, day(2024, 4, 1), "-50", "7");
    sell(p, s, day(2024, 5, 1), "-10", "7", 0, std::nullopt, true);
    p->updateLotsForInstrument(s, kit::Date::distantPast());

    EXPECT_EQ(p->orderedTransactions().front(), deposit);
    EXPECT_EQ(p->orderedTransactions().size(), 6u);
    EXPECT_EQ(p->transactionsBetweenDate(day(2024, 1, 5), day(2024, 3, 1, 12)).size(), 3u);
    EXPECT_EQ(p->tradeTransactionsBetweenDate(std::nullopt, std::nullopt).size(), 4u);
    const std::vector<RVTransaction *> income = p->incomeTransactionsBetween(std::nullopt, day(2024, 3, 2));
    ASSERT_EQ(income.size(), 2u);
    EXPECT_EQ(income[0], dividend);
    EXPECT_EQ(income[1], reinvested);
    EXPECT_TRUE(p->incomeTransactionsBetween(day(2024, 3, 2), std::nullopt).empty());
    // Lots closed by transfers are never realized.
    EXPECT_EQ(describe(p->closedLotsBetweenDate(std::nullopt, std::nullopt)), QStringLiteral("50@5"));
    EXPECT_EQ(p->cashAtDate(day(2024, 2, 1)), dec("500"));
    EXPECT_EQ(p->cashAtDate(day(2024, 4, 2)), dec("880"));
    const RVAbstractPortfolio::LotsByInstrument open = p->openLotsByInstrumentAtDate(day(2024, 3, 2));
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(describe(open[0].second), QStringLiteral("100@5 5@6"));
    EXPECT_EQ(p->instruments().size(), 1u);
    EXPECT_EQ(p->closedSecurities().size(), 1u);
    EXPECT_EQ(p->currencyDisplayName(), QStringLiteral("US Dollar (USD)"));
}

TEST_F(PortfolioTest, FoldersMirrorTheirChildrenBeforePositionsRebuild)
{
    auto *folder = insert<RVPortfolioFolder>("PortfolioFolder");
    folder->setName(QStringLiteral("All"));
    EXPECT_EQ(folder->currency(), QString());
    RVPortfolio *euros = portfolio(QStringLiteral("B euros"), QStringLiteral("EUR"));
    RVPortfolio *dollars = portfolio(QStringLiteral("A dollars"), QStringLiteral("USD"));
    auto *empty = insert<RVPortfolioFolder>("PortfolioFolder");
    empty->setName(QStringLiteral("0 empty"));
    for (RVAbstractPortfolio *child : std::vector<RVAbstractPortfolio *>{euros, dollars, empty})
        child->setObject(u"parent", folder);
    // The first child in name order that is a portfolio or a folder with children.
    EXPECT_EQ(folder->currency(), QStringLiteral("USD"));
    EXPECT_EQ(empty->currency(), QStringLiteral("USD"));

    // One euro is 1.25 dollars.
    RVCurrencyServices services;
    services.convertAtDate = [](const Decimal &amount, const QString &from, const QString &to, const kit::Date &,
                                kit::ManagedObjectContext *) -> std::optional<Decimal> {
        if (from == QStringLiteral("EUR") && to == QStringLiteral("USD"))
            return amount * dec("1.25");
        return std::nullopt;
    };
    RVSetCurrencyServices(services);

    RVManagedObject *s = stock(QStringLiteral("ACME"));
    for (RVPortfolio *p : {euros, dollars}) {
        auto *deposit = insert<RVCashTransaction>("CashTransaction");
        deposit->setAmount(dec("100"));
        deposit->setDate(day(2024, 1, 2));
        deposit->setPortfolio(p);
        buy(p, s, day(2024, 1, 10), "100", "0.5");
        p->updateLotsForInstrument(s, kit::Date::distantPast());
    }
    context->processPendingChanges();
    EXPECT_TRUE(folder->isMirrorRebuildScheduled());
    rvtest::runUntilIdle();
    EXPECT_EQ(folder->transactions().size(), 4u);
    // Both children's 100 shares of the instrument in one position, at the first pass.
    EXPECT_EQ(positionsText(folder), QStringLiteral("ACME:200"));
    EXPECT_EQ(folder->cash(), dec("112.5"));
    EXPECT_EQ(folder->descendantPortfolios().size(), 2u);
    EXPECT_EQ(describe(*folder->openLotsForInstrument(s)), QStringLiteral("100@0.5 100@0.5"));

    // Deleting a folder cancels its pending rebuild.
    buy(dollars, s, day(2024, 2, 1), "1", "1");
    context->processPendingChanges();
    ASSERT_TRUE(folder->isMirrorRebuildScheduled());
    edit([&] { folder->deleteObject(); });
    EXPECT_FALSE(folder->isMirrorRebuildScheduled());
    EXPECT_TRUE(folder->transactions().empty());
    rvtest::runUntilIdle();
}

TEST_F(PortfolioTest, FolderPositionsCountEachLotsCostInTheFolderCurrency)
{
    auto *folder = insert<RVPortfolioFolder>("PortfolioFolder");
    folder->setName(QStringLiteral("All"));
    RVPortfolio *dollars = portfolio(QStringLiteral("A dollars"), QStringLiteral("USD"));
    RVPortfolio *euros = portfolio(QStringLiteral("B euros"), QStringLiteral("EUR"));
    for (RVPortfolio *child : {dollars, euros})
        child->setObject(u"parent", folder);
    ASSERT_EQ(folder->currency(), QStringLiteral("USD"));

    // One euro is 1.25 dollars until March and 1.5 from then on; nothing is known before 2024.
    RVCurrencyServices services;
    services.convertAtDate = [](const Decimal &amount, const QString &from, const QString &to, const kit::Date &date,
                                kit::ManagedObjectContext *) -> std::optional<Decimal> {
        if (date < day(2024, 1, 1) || from != QStringLiteral("EUR") || to != QStringLiteral("USD"))
            return std::nullopt;
        return amount * (date < day(2024, 3, 1) ? dec("1.25") : dec("1.5"));
    };
    RVSetCurrencyServices(services);

    RVManagedObject *s = stock(QStringLiteral("ACME"));
    for (RVPortfolio *p : {dollars, euros}) {
        auto *deposit = insert<RVCashTransaction>("CashTransaction");
        deposit->setAmount(dec("1000"));
        deposit->setDate(day(2024, 1, 2));
        deposit->setPortfolio(p);
    }
    buy(dollars, s, day(2024, 1, 10), "100", "10");
    buy(euros, s, day(2024, 1, 10), "100", "8"); // 800 euros, 1000 dollars that day
    for (RVPortfolio *p : {dollars, euros})
        p->updateLotsForInstrument(s, kit::Date::distantPast());
    quote(s, "12");
    rvtest::runUntilIdle();

    RVPosition *position = positionOf(folder, QStringLiteral("ACME"));
    ASSERT_TRUE(position);
    EXPECT_EQ(position->quantity(), dec("200"));
    EXPECT_EQ(position->value(), dec("2400"));
    EXPECT_EQ(position->costBasis(), dec("2000"));
    EXPECT_EQ(position->costPerShare(), dec("10"));
    EXPECT_EQ(position->gain(), dec("400"));
    EXPECT_EQ(folder->totalUnrealizedGain(), dec("400"));
    // The purchases took from the cash what they cost: 2250 deposited, 250 left.
    EXPECT_EQ(folder->cash(), dec("250"));
    EXPECT_EQ(folder->totalValue(), dec("2650"));
    // The euro portfolio's own position stays in euros.
    EXPECT_EQ(positionOf(euros, QStringLiteral("ACME"))->costBasis(), dec("800"));

    // Half the euro shares sold in March: the gain realized counts at March's rate, the lot kept at
    // the rate of its purchase.
    sell(euros, s, day(2024, 3, 5), "-50", "10");
    euros->updateLotsForInstrument(s, kit::Date::distantPast());
    // Shares bought when no rate was known have no cost basis in dollars, hence no gain.
    RVManagedObject *old = stock(QStringLiteral("OLD"));
    buy(euros, old, day(2023, 12, 1), "10", "5");
    euros->updateLotsForInstrument(old, kit::Date::distantPast());
    quote(old, "6");
    rvtest::runUntilIdle();
    position = positionOf(folder, QStringLiteral("ACME"));
    ASSERT_TRUE(position);
    EXPECT_EQ(position->costBasis(), dec("1500"));
    EXPECT_EQ(position->gain(), dec("300"));
    EXPECT_EQ(folder->totalRealizedGain(), dec("150"));
    RVPosition *unconverted = positionOf(folder, QStringLiteral("OLD"));
    ASSERT_TRUE(unconverted);
    EXPECT_EQ(unconverted->value(), dec("60"));
    EXPECT_FALSE(unconverted->costBasis());
    EXPECT_FALSE(unconverted->gain());
    EXPECT_TRUE(unconverted->costPerShare().isNaN());
    EXPECT_EQ(folder->totalUnrealizedGain(), dec("300"));
}

TEST_F(PortfolioTest, PeakFollowsTheQuoteHistory)
{
    const auto record = [](const kit::Date &date, float high) {
        auto q = kit::make<RVHistoricalQuote>();
        q->setDate(date);
        q->setClose(high);
        q->setLow(high);
        q->setHigh(high);
        return q;
    };
    RVPortfolio *p = portfolio();
    RVManagedObject *s = stock(QStringLiteral("ACME"));
    buy(p, s, day(2024, 1, 10), "100", "50");
    buy(p, s, day(2024, 2, 10), "100", "60");
    p->updateLotsForInstrument(s, kit::Date::distantPast());
    quote(s, "44");
    p->buildPositions();
    const int builds = p->positionBuildCount();
    RVPosition *position = positionOf(p, QStringLiteral("ACME"));
    ASSERT_TRUE(position);
    // Never traded above the earlier lot's price: the lot's price is the peak.
    EXPECT_EQ(position->peakPrice(), dec("50"));

    int announced = 0;
    const kit::Observation observation =
        position->observe(u"peakPrice", 0, [&announced](const kit::Change &) { ++announced; });
    auto *client = dynamic_cast<RVQuoteClient *>(s);
    ASSERT_TRUE(client);
    // The history arrives (newest first); a high before the first purchase does not count.
    client->setHistoricalQuotes(RVHistoricalQuoteList{record(day(2024, 2, 20), 52), record(day(2024, 2, 1), 55),
                                                      record(day(2024, 1, 20), 54), record(day(2024, 1, 5), 70)});
    EXPECT_EQ(position->peakPrice(), dec("55"));
    EXPECT_EQ(position->peakDate(), day(2024, 2, 1));
    EXPECT_EQ(position->peakChangePercent(), (dec("55") - dec("44")) / dec("55"));
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(p->positionBuildCount(), builds);

    client->setHistoricalQuotes(RVHistoricalQuoteList());
    EXPECT_EQ(position->peakPrice(), dec("50"));
}

TEST_F(PortfolioTest, LotsAreDerivedAgainWhenAPortfolioIsRead)
{
    RVPortfolio *p = portfolio();
    RVManagedObject *s = stock(QStringLiteral("ACME"));
    buy(p, s, day(2024, 1, 10), "100", "10", dec("5"));
    sell(p, s, day(2024, 2, 10), "-40", "12");
    p->updateLotsForInstrument(s, kit::Date::distantPast());
    const QString uri = p->stringID();
    save();
    reopen();
    rvtest::runUntilIdle();
    auto *reread = dynamic_cast<RVPortfolio *>(managedObjectWithStringID(context.get(), uri).get());
    ASSERT_TRUE(reread);
    EXPECT_EQ(describe(reread->closedLots()), QStringLiteral("40@10.05"));
    EXPECT_EQ(positionsText(reread), QStringLiteral("ACME:60"));
    // Nothing of it is an edit.
    EXPECT_FALSE(context->undoManager()->canUndo());
}

// The value series: one bar per work day, with cash, deposits and cost basis before that day.
class ValueSeriesTest : public PortfolioTest
{
protected:
    void SetUp() override
    {
        PortfolioTest::SetUp();
        p = portfolio();
        s = stock(QStringLiteral("ACME"));
    }
    void TearDown() override
    {
        kit::Date::setClock({});
        PortfolioTest::TearDown();
    }
    void cash(const kit::Date &date, const char *amount)
    {
        auto *t = insert<RVCashTransaction>("CashTransaction");
        t->setAmount(dec(amount));
        edit([&] { t->setDate(date); });
        edit([&] { t->setPortfolio(p); });
    }
    std::vector<Ref<RVPortfolioBar>> bars(const kit::Date &now)
    {
        kit::Date::setClock([now] { return now; });
        p->updateLotsForInstrument(s, kit::Date::distantPast());
        return RVPortfolioBarEnumerator(p).allObjects();
    }
    static QString totals(const Ref<RVPortfolioBar> &bar)
    {
        return QStringLiteral("%1/%2/%3")
            .arg(bar->cash()->toString(), bar->cashDeposited()->toString(), bar->costBasis()->toString());
    }

    RVPortfolio *p = nullptr;
    RVManagedObject *s = nullptr;
};

TEST_F(ValueSeriesTest, OneBarPerWorkDayFromTheDayAfterTheFirstTransaction)
{
    cash(day(2024, 5, 1), "1000"); // a Wednesday
    const std::vector<Ref<RVPortfolioBar>> series = bars(day(2024, 5, 8, 18));
    QStringList dates;
    for (const Ref<RVPortfolioBar> &bar : series)
        dates << bar->date().toQDateTime().toString(QStringLiteral("ddd d"));
    EXPECT_EQ(dates.join(u' '), QStringLiteral("Thu 2 Fri 3 Mon 6 Tue 7 Wed 8"));
    EXPECT_EQ(totals(series.front()), QStringLiteral("1000/1000/0"));
    EXPECT_EQ(series.front()->equityValue(), dec("0"));
    EXPECT_EQ(series.front()->valueDepositedCashRatio(), dec("1"));

    // Without transactions, no bar until the next work day has come.
    RVPortfolio *empty = portfolio(QStringLiteral("Empty"));
    EXPECT_TRUE(RVPortfolioBarEnumerator(empty).allObjects().empty());
}

TEST_F(ValueSeriesTest, TradesTransfersSplitsAndAdjustments)
{
    cash(day(2024, 5, 3), "5000"); // a Friday
    buy(p, s, day(2024, 5, 6), "100", "15");
    buy(p, s, day(2024, 5, 7), "100", "20", std::nullopt, true);
    sell(p, s, day(2024, 5, 8), "-100", "18");
    auto *split = RVSplitTransaction::splitTransactionWithPortfolio(p, s, dec("1"), dec("2"), day(2024, 5, 9)).get();
    ASSERT_FALSE(split->amount());
    auto *adjustment = insert<RVCostBasisAdjustingTransaction>("CostBasisAdjustingTransaction");
    adjustment->setInstrument(s);
    adjustment->setAmount(dec("0"));
    edit([&] { adjustment->setAdjustment(dec("200")); });
    adjustment->setDate(day(2024, 5, 10));
    edit([&] { adjustment->setPortfolio(p); });
    const std::vector<Ref<RVPortfolioBar>> series = bars(day(2024, 5, 14, 18));
    QStringList all;
    for (const Ref<RVPortfolioBar> &bar : series)
        all << totals(bar);
    EXPECT_EQ(all.join(u' '),
              QStringLiteral("5000/5000/0 " // Mon: the deposit
                             "3500/5000/1500 " // Tue: a purchase
                             "3500/7000/3500 " // Wed: shares transferred in
                             "5300/7000/2000 " // Thu: the sale of lots that cost 1500
                             "5300/7000/2000 " // Fri: a split moves nothing here
                             "5300/7000/1800 " // Mon: the adjustment lowers the basis
                             "5300/7000/1800")); // Tue
    EXPECT_EQ(series[1]->investedCash(), dec("1500"));
}

// An adjustment with no share open has nothing to lower: the cost basis stays where the sale left
// it, also when shares are bought again later.
TEST_F(ValueSeriesTest, AdjustmentWithNothingOpenMovesNoCostBasis)
{
    cash(day(2024, 5, 3), "5000"); // a Friday
    buy(p, s, day(2024, 5, 6), "100", "15");
    sell(p, s, day(2024, 5, 7), "-100", "18");
    auto *adjustment = insert<RVCostBasisAdjustingTransaction>("CostBasisAdjustingTransaction");
    adjustment->setInstrument(s);
    adjustment->setAmount(dec("0"));
    edit([&] { adjustment->setAdjustment(dec("200")); });
    adjustment->setDate(day(2024, 5, 8));
    edit([&] { adjustment->setPortfolio(p); });
    buy(p, s, day(2024, 5, 9), "10", "20");
    const std::vector<Ref<RVPortfolioBar>> series = bars(day(2024, 5, 13, 18));
    QStringList all;
    for (const Ref<RVPortfolioBar> &bar : series)
        all << totals(bar);
    EXPECT_EQ(all.join(u' '),
              QStringLiteral("5000/5000/0 " // Mon: the deposit
                             "3500/5000/1500 " // Tue: a purchase
                             "5300/5000/0 " // Wed: everything sold
                             "5300/5000/0 " // Thu: the adjustment finds nothing open
                             "5100/5000/200 " // Fri: a purchase
                             "5100/5000/200")); // Mon
    EXPECT_TRUE(adjustment->lotsAfterTransaction().empty());
    EXPECT_EQ(adjustment->appliedAdjustment(), dec("0"));
}

TEST_F(ValueSeriesTest, BarsStayAtTheStartOfTheDayAcrossADaylightSavingChange)
{
    rvtest::ScopedTimeZone zone("Europe/Berlin");
    cash(day(2024, 3, 27), "100");
    const std::vector<Ref<RVPortfolioBar>> series = bars(day(2024, 4, 3, 18));
    ASSERT_EQ(series.size(), 5u); // Thu 28, Fri 29, Mon 1, Tue 2, Wed 3
    for (const Ref<RVPortfolioBar> &bar : series)
        EXPECT_EQ(bar->date().toQDateTime().time(), QTime(0, 0)) << bar->date().toQDateTime().toString().toStdString();
}

// Each bar's equity value is its holding valued at its date in the series' currency: a sub-unit
// converted by the table, dollars through the pair's price at that date (none yet: not a number), the
// current quote from its own day on, and holdings that change between bars.
TEST_F(ValueSeriesTest, EquityValuesAreTheHoldingsValuedAtEachBarsDate)
{
    RVPortfolio *pounds = portfolio(QStringLiteral("Pounds"), QStringLiteral("GBP"));
    RVManagedObject *pence = stock(QStringLiteral("PENCE"), QStringLiteral("GBp"));
    RVManagedObject *dollars = stock(QStringLiteral("DOLLAR"), QStringLiteral("USD"));
    RVManagedObject *sterling = stock(QStringLiteral("STERLING"), QStringLiteral("GBP"));
    RVCrossCurrency *pair = RVCrossCurrency::crossCurrency(QStringLiteral("USD"), QStringLiteral("GBP"), context.get());
    ASSERT_TRUE(pair);
    // Daily records from May 1st (the pair's from the 7th), newest first.
    const auto history = [](int firstDay, double start, double step) {
        RVHistoricalQuoteList quotes;
        for (int d = 20; d >= firstDay; --d) {
            auto q = kit::make<RVHistoricalQuote>();
            q->setDate(day(2024, 5, d, 16));
            q->setClose(float(start + step * d));
            quotes.push_back(q);
        }
        return quotes;
    };
    dynamic_cast<RVQuoteClient *>(pence)->setHistoricalQuotes(history(1, 250, 1.5));
    dynamic_cast<RVQuoteClient *>(dollars)->setHistoricalQuotes(history(1, 10, 0.25));
    dynamic_cast<RVQuoteClient *>(sterling)->setHistoricalQuotes(history(1, 3.5, 0.125));
    pair->setHistoricalQuotes(history(7, 0.75, 0.01));
    quote(sterling, "4", nullptr, day(2024, 5, 16, 9));

    buy(pounds, pence, day(2024, 5, 2), "100", "2.5");
    buy(pounds, dollars, day(2024, 5, 3), "10", "8");
    buy(pounds, sterling, day(2024, 5, 7), "20", "3");
    sell(pounds, pence, day(2024, 5, 9), "-40", "2.6");
    sell(pounds, sterling, day(2024, 5, 13), "-20", "3.9");
    buy(pounds, sterling, day(2024, 5, 15), "5", "3.95");
    for (RVManagedObject *instrument : {pence, dollars, sterling})
        pounds->updateLotsForInstrument(instrument, kit::Date::distantPast());
    kit::Date::setClock([] { return day(2024, 5, 17, 18); });
    const std::vector<Ref<RVPortfolioBar>> series = RVPortfolioBarEnumerator(pounds).allObjects();
    ASSERT_EQ(series.size(), 11u); // Fri 3rd to Fri 17th

    int numbers = 0;
    for (const Ref<RVPortfolioBar> &bar : series) {
        SCOPED_TRACE(bar->date().description().toStdString());
        Decimal expected;
        for (RVManagedObject *instrument : {pence, dollars, sterling}) {
            const Decimal held = pounds->longQuantityForInstrument(instrument, bar->date()).value_or(Decimal());
            if (!held.isZero())
                expected += RVInstrumentValueAtDate(instrument, bar->date(), held, QStringLiteral("GBP"));
        }
        const std::optional<Decimal> equity = bar->equityValue();
        ASSERT_TRUE(equity);
        EXPECT_EQ(*equity, expected) << equity->toString().toStdString() << " vs " << expected.toString().toStdString();
        numbers += expected.isNaN() ? 0 : 1;
    }
    // Before the pair's first record the dollars have no value in pounds; from its day on they have.
    EXPECT_FALSE(series[0]->equityValue()->isNaN()) << "pence alone";
    EXPECT_TRUE(series[1]->equityValue()->isNaN());
    EXPECT_EQ(numbers, 10);
    // The last bar: 60 pence shares at the quote-less record of the 17th, 10 dollar shares at the
    // pair's rate, 5 sterling shares at the current quote.
    const Decimal last =
        Decimal(60) * dec("275.5") * dec("0.01") + Decimal(10) * dec("14.25") * dec("0.92") + Decimal(5) * Decimal(4);
    EXPECT_EQ(*series.back()->equityValue(), last);
}

// A series made after a change of transactions takes the values of the bars whose date and holding
// the change left alone from the earlier series, and values the others: every value is that of a
// series made from nothing.
TEST_F(ValueSeriesTest, ASeriesAfterAChangeTakesTheValuesOfTheBarsItLeftAlone)
{
    RVHistoricalQuoteList quotes;
    for (int d = 31; d >= 1; --d) {
        auto q = kit::make<RVHistoricalQuote>();
        q->setDate(day(2024, 5, d, 16));
        q->setClose(float(20 + d));
        quotes.push_back(q);
    }
    dynamic_cast<RVQuoteClient *>(s)->setHistoricalQuotes(quotes);
    cash(day(2024, 5, 1), "10000");
    buy(p, s, day(2024, 5, 2), "100", "20");
    sell(p, s, day(2024, 5, 20), "-30", "40");
    const std::vector<Ref<RVPortfolioBar>> earlier = bars(day(2024, 5, 31, 18));
    for (const Ref<RVPortfolioBar> &bar : earlier)
        bar->equityValue();

    // Bought late, dated the 14th: the bars from the 15th on hold other quantities.
    buy(p, s, day(2024, 5, 14), "10", "33");
    const std::vector<Ref<RVPortfolioBar>> fresh = bars(day(2024, 5, 31, 18));
    RVPortfolioBarEnumerator enumerator(p);
    enumerator.reuseEquityValuesOf(earlier);
    const std::vector<Ref<RVPortfolioBar>> reused = enumerator.allObjects();
    ASSERT_EQ(reused.size(), fresh.size());
    ASSERT_EQ(reused.size(), earlier.size());
    for (std::size_t i = 0; i < reused.size(); ++i) {
        SCOPED_TRACE(reused[i]->date().description().toStdString());
        const bool changed = reused[i]->date().toQDateTime().date() >= QDate(2024, 5, 15);
        EXPECT_EQ(reused[i]->knownEquityValue().has_value(), !changed) << "taken from the earlier series";
        EXPECT_EQ(reused[i]->equityValue(), fresh[i]->equityValue());
        EXPECT_EQ(totals(reused[i]), totals(fresh[i]));
    }
    EXPECT_EQ(*reused.back()->equityValue(), dec("80") * dec("51"));
}

// The series the Charts tab keeps across edits (each made with the values of the one before, over
// transactions whose open quantities are kept between replays) is, after every edit, the series
// made from nothing: dates, cash, deposits, cost basis, holdings and values, each value the
// quantities held before the bar's date valued at that date.
TEST_F(ValueSeriesTest, ASeriesKeptAcrossEditsIsTheSeriesMadeFromNothing)
{
    RVManagedObject *other = stock(QStringLiteral("OTHER"));
    const auto history = [](double start, double step) {
        RVHistoricalQuoteList quotes;
        for (int d = 31; d >= 1; --d) {
            auto q = kit::make<RVHistoricalQuote>();
            q->setDate(day(2024, 5, d, 16));
            q->setClose(float(start + step * d));
            quotes.push_back(q);
        }
        return quotes;
    };
    dynamic_cast<RVQuoteClient *>(s)->setHistoricalQuotes(history(20, 1));
    dynamic_cast<RVQuoteClient *>(other)->setHistoricalQuotes(history(7.5, 0.25));
    kit::UndoManager *undo = context->undoManager();
    const auto edit = [&](const std::function<void()> &change) {
        undo->beginUndoGrouping();
        {
            RVTransactionEditScope scope(context.get(), QString());
            change();
        }
        for (RVManagedObject *instrument : {s, other})
            p->updateLotsForInstrument(instrument, kit::Date::distantPast());
        undo->endUndoGrouping();
        context->processPendingChanges();
    };
    edit([&] {
        cash(day(2024, 5, 1), "10000");
        buy(p, s, day(2024, 5, 2), "100", "20");
        buy(p, other, day(2024, 5, 6), "40", "8");
        sell(p, s, day(2024, 5, 20), "-30", "40");
        buy(p, s, day(2024, 5, 24), "5", "44");
    });
    kit::Date::setClock([] { return day(2024, 5, 31, 18); });

    RVOpeningTransaction *middle = nullptr;
    struct Edit
    {
        const char *name;
        std::function<void()> apply;
    };
    const std::vector<Edit> edits = {
        {"a buy in the middle", [&] { edit([&] { middle = buy(p, s, day(2024, 5, 14), "10", "33"); }); }},
        {"a sale", [&] { edit([&] { sell(p, other, day(2024, 5, 22), "-15", "13"); }); }},
        {"a deletion", [&] { edit([&] { middle->deleteObject(); }); }},
        {"an undo of the deletion",
         [&] {
             undo->undo();
             context->processPendingChanges();
         }},
        {"an undo of the sale",
         [&] {
             undo->undo();
             context->processPendingChanges();
         }},
        {"a redo of the sale",
         [&] {
             undo->redo();
             context->processPendingChanges();
         }},
        {"a sale of everything", [&] { edit([&] { sell(p, s, day(2024, 5, 28), "-85", "47"); }); }},
    };
    std::vector<Ref<RVPortfolioBar>> shown = RVPortfolioBarEnumerator(p).allObjects();
    for (const Ref<RVPortfolioBar> &bar : shown)
        bar->equityValue();
    for (const Edit &e : edits) {
        SCOPED_TRACE(e.name);
        e.apply();
        RVPortfolioBarEnumerator kept(p);
        kept.reuseEquityValuesOf(shown);
        const std::vector<Ref<RVPortfolioBar>> series = kept.allObjects();
        const std::vector<Ref<RVPortfolioBar>> fresh = RVPortfolioBarEnumerator(p).allObjects();
        ASSERT_EQ(series.size(), fresh.size());
        ASSERT_EQ(series.size(), 22u); // Thu 2nd to Fri 31st
        for (std::size_t i = 0; i < series.size(); ++i) {
            SCOPED_TRACE(series[i]->date().description().toStdString());
            EXPECT_EQ(series[i]->date(), fresh[i]->date());
            EXPECT_EQ(totals(series[i]), totals(fresh[i]));
            ASSERT_TRUE(series[i]->holding() && fresh[i]->holding());
            EXPECT_EQ(*series[i]->holding(), *fresh[i]->holding());
            Decimal expected;
            for (RVManagedObject *instrument : {s, other}) {
                const Decimal held = p->longQuantityForInstrument(instrument, series[i]->date()).value_or(Decimal());
                if (!held.isZero())
                    expected += RVInstrumentValueAtDate(instrument, series[i]->date(), held, QStringLiteral("USD"));
            }
            EXPECT_EQ(series[i]->equityValue(), expected) << expected.toString().toStdString();
            EXPECT_EQ(fresh[i]->equityValue(), expected);
        }
        shown = series;
    }
}

// A series made again after an edit from the walk of the one before walks again only from shortly
// before the earliest transaction the edit changed (an old date counts as much as a new one) and
// keeps the bars before as they were: after every edit it is the series made from nothing. Edits
// the context did not announce are found by the lots they replaced or the count of transactions
// before the point, and walked from there or from the start.
TEST_F(ValueSeriesTest, ASeriesWalkedAgainFromAnEditIsTheSeriesMadeFromNothing)
{
    RVManagedObject *other = stock(QStringLiteral("OTHER"));
    RVPortfolio *second = portfolio(QStringLiteral("Second"));
    const auto history = [](double start, double step) {
        RVHistoricalQuoteList quotes;
        for (QDate d(2024, 8, 30); d >= QDate(2024, 1, 1); d = d.addDays(-1)) {
            auto q = kit::make<RVHistoricalQuote>();
            q->setDate(day(d.year(), d.month(), d.day(), 16));
            q->setClose(float(start + step * (d.dayOfYear() % 40)));
            quotes.push_back(q);
        }
        return quotes;
    };
    dynamic_cast<RVQuoteClient *>(s)->setHistoricalQuotes(history(20, 0.5));
    dynamic_cast<RVQuoteClient *>(other)->setHistoricalQuotes(history(7.5, 0.25));

    // The transactions the context announces, as the Charts tab collects them.
    std::vector<Ref<RVTransaction>> announced;
    const kit::NotificationCenter::ObserverId observation = kit::NotificationCenter::defaultCenter().addObserver(
        kit::ManagedObjectContext::objectsDidChangeNotification, context.get(), [&](const kit::Notification &n) {
            for (const QString *key :
                 {&kit::ManagedObjectContext::insertedObjectsKey, &kit::ManagedObjectContext::updatedObjectsKey,
                  &kit::ManagedObjectContext::deletedObjectsKey})
                if (const Value objects = n.userInfo().value(Value(*key)); objects.isSet())
                    for (const Value &object : objects.toSet().values())
                        if (auto *t = object.toObject<RVTransaction>())
                            announced.emplace_back(t);
        });
    kit::UndoManager *undo = context->undoManager();
    const auto edit = [&](const std::function<void()> &change) {
        undo->beginUndoGrouping();
        {
            RVTransactionEditScope scope(context.get(), QString());
            change();
        }
        for (RVPortfolio *portfolio : {p, second})
            for (RVManagedObject *instrument : {s, other})
                portfolio->updateLotsForInstrument(instrument, kit::Date::distantPast());
        undo->endUndoGrouping();
        context->processPendingChanges();
    };
    RVCashTransaction *deposit = nullptr;
    RVClosingTransaction *march = nullptr;
    RVOpeningTransaction *may = nullptr;
    RVOpeningTransaction *january = nullptr;
    edit([&] {
        cash(day(2024, 1, 2), "20000");
        deposit = p->transactions().empty() ? nullptr : dynamic_cast<RVCashTransaction *>(p->transactions().front());
        buy(p, s, day(2024, 1, 3), "100", "20");
        january = buy(p, other, day(2024, 1, 8), "40", "8");
        march = sell(p, s, day(2024, 3, 12), "-30", "24");
        may = buy(p, s, day(2024, 5, 14), "25", "22");
        buy(p, other, day(2024, 6, 20), "10", "9");
        sell(p, other, day(2024, 8, 6), "-20", "9.5");
    });
    ASSERT_TRUE(deposit);
    kit::Date::setClock([] { return day(2024, 8, 30, 18); });

    RVOpeningTransaction *late = nullptr;
    struct Edit
    {
        const char *name;
        std::function<void()> apply;
        // The earliest date the edit changed, when the walk starts again before it (else from the
        // start).
        std::optional<QDate> changedFrom;
    };
    const std::vector<Edit> edits = {
        {"a buy late in the series", [&] { edit([&] { late = buy(p, s, day(2024, 8, 20), "3", "25"); }); },
         QDate(2024, 8, 20)},
        {"a buy in the middle", [&] { edit([&] { buy(p, other, day(2024, 4, 16), "5", "8.5"); }); },
         QDate(2024, 4, 16)},
        {"a sale's quantity", [&] { edit([&] { march->setQuantity(dec("-35")); }); }, QDate(2024, 3, 12)},
        {"a deletion", [&] { edit([&] { late->deleteObject(); }); }, QDate(2024, 8, 20)},
        {"an undo of the deletion",
         [&] {
             undo->undo();
             context->processPendingChanges();
         },
         QDate(2024, 8, 20)},
        {"a move to another portfolio", [&] { edit([&] { may->setPortfolio(second); }); }, QDate(2024, 5, 14)},
        {"a move back", [&] { edit([&] { may->setPortfolio(p); }); }, QDate(2024, 5, 14)},
        {"a move to a later date", [&] { edit([&] { january->setDate(day(2024, 7, 2)); }); }, std::nullopt},
        {"a change of the first transaction", [&] { edit([&] { deposit->setAmount(dec("25000")); }); }, std::nullopt},
        {"a sale the context did not announce",
         [&] {
             edit([&] { sell(p, s, day(2024, 7, 10), "-10", "26"); });
             announced.clear();
         },
         QDate(2024, 7, 10)},
        {"a deposit the context did not announce",
         [&] {
             edit([&] { cash(day(2024, 6, 3), "500"); });
             announced.clear();
         },
         std::nullopt},
    };
    RVPortfolioBarEnumerator first(p);
    std::vector<Ref<RVPortfolioBar>> shown = first.allObjects();
    std::shared_ptr<const RVPortfolioBarWalk> walk = first.walk();
    for (const Ref<RVPortfolioBar> &bar : shown)
        bar->equityValue();
    announced.clear();
    for (const Edit &e : edits) {
        SCOPED_TRACE(e.name);
        e.apply();
        RVPortfolioBarEnumerator::Earlier earlier{shown, walk, {}};
        for (const Ref<RVTransaction> &t : announced)
            earlier.changed.push_back(t.get());
        RVPortfolioBarEnumerator again(p, std::move(earlier));
        const std::vector<Ref<RVPortfolioBar>> series = again.allObjects();
        const std::vector<Ref<RVPortfolioBar>> fresh = RVPortfolioBarEnumerator(p).allObjects();
        announced.clear();
        ASSERT_EQ(series.size(), fresh.size());
        ASSERT_EQ(series.size(), 173u); // Wed 3 January to Fri 30 August
        if (e.changedFrom) {
            ASSERT_GT(again.firstWalkedBar(), 0u);
            ASSERT_LT(again.firstWalkedBar(), series.size());
            EXPECT_LE(series[again.firstWalkedBar()]->date().toQDateTime().date(), *e.changedFrom);
            EXPECT_GT(series[again.firstWalkedBar()]->date().toQDateTime().date(), e.changedFrom->addDays(-50))
                << "walked again from shortly before the change";
        } else {
            EXPECT_EQ(again.firstWalkedBar(), 0u);
        }
        for (std::size_t i = 0; i < series.size(); ++i) {
            SCOPED_TRACE(series[i]->date().description().toStdString());
            if (i < again.firstWalkedBar()) {
                EXPECT_EQ(series[i].get(), shown[i].get()) << "kept as it was";
            }
            EXPECT_EQ(series[i]->date(), fresh[i]->date());
            EXPECT_EQ(totals(series[i]), totals(fresh[i]));
            ASSERT_TRUE(series[i]->holding() && fresh[i]->holding());
            EXPECT_EQ(*series[i]->holding(), *fresh[i]->holding());
            EXPECT_EQ(series[i]->equityValue(), fresh[i]->equityValue());
        }
        shown = series;
        walk = again.walk();
    }
    kit::NotificationCenter::defaultCenter().removeObservation(observation);
}

// Bars valued by a job on worker threads get the very decimals each bar's own valuation gives, for
// every count of workers and every choice of bars: a sub-unit and dollars through a pair whose
// records start late (not a number before) and pounds into dollars the other way, days without a record (before the first, a gap, no
// history at all), the current quote from its own day on, holdings that change between bars and a
// split, one instrument held by two portfolios of a folder, and the bars an earlier series kept.
// A job dropped before it ran sets nothing.
TEST_F(ValueSeriesTest, BarsValuedOnWorkerThreadsHaveTheirOwnValuations)
{
    RVPortfolio *pounds = portfolio(QStringLiteral("Pounds"), QStringLiteral("GBP"));
    auto *folder = insert<RVPortfolioFolder>("PortfolioFolder");
    folder->setName(QStringLiteral("Both"));
    for (RVPortfolio *child : {pounds, p})
        child->setObject(u"parent", folder);
    RVManagedObject *pence = stock(QStringLiteral("PENCE"), QStringLiteral("GBp"));
    RVManagedObject *dollars = stock(QStringLiteral("DOLLAR"), QStringLiteral("USD"));
    RVManagedObject *sterling = stock(QStringLiteral("STERLING"), QStringLiteral("GBP"));
    RVManagedObject *gappy = stock(QStringLiteral("GAPPY"), QStringLiteral("GBP"));
    RVManagedObject *unpriced = stock(QStringLiteral("UNPRICED"), QStringLiteral("GBP"));
    RVCrossCurrency *pair = RVCrossCurrency::crossCurrency(QStringLiteral("USD"), QStringLiteral("GBP"), context.get());
    ASSERT_TRUE(pair);
    // Work-day records newest first from the first date given, leaving out the days of `gap`.
    const auto history = [](QDate first, double start, double step, std::pair<QDate, QDate> gap = {}) {
        RVHistoricalQuoteList quotes;
        for (QDate d(2024, 8, 30); d >= first; d = d.addDays(-1)) {
            if (d.dayOfWeek() > 5 || (gap.first.isValid() && gap.first <= d && d <= gap.second))
                continue;
            auto q = kit::make<RVHistoricalQuote>();
            q->setDate(day(d.year(), d.month(), d.day(), 16));
            // Prices of many digits, so that the products and sums are long ones.
            q->setClose(float(start + step * (d.dayOfYear() % 37) + 0.0137 * (d.day() % 7)));
            quotes.push_back(q);
        }
        return quotes;
    };
    dynamic_cast<RVQuoteClient *>(pence)->setHistoricalQuotes(history(QDate(2024, 1, 1), 250, 1.5));
    dynamic_cast<RVQuoteClient *>(dollars)->setHistoricalQuotes(history(QDate(2024, 1, 1), 10, 0.25));
    dynamic_cast<RVQuoteClient *>(sterling)->setHistoricalQuotes(history(QDate(2024, 1, 1), 3.5, 0.125));
    dynamic_cast<RVQuoteClient *>(gappy)->setHistoricalQuotes(
        history(QDate(2024, 2, 20), 7.25, 0.5, {QDate(2024, 4, 1), QDate(2024, 4, 30)}));
    pair->setHistoricalQuotes(history(QDate(2024, 3, 4), 0.75, 0.01));
    // The folder counts in dollars (its first portfolio's currency): pounds through the other pair.
    RVCrossCurrency *back = RVCrossCurrency::crossCurrency(QStringLiteral("GBP"), QStringLiteral("USD"), context.get());
    ASSERT_TRUE(back);
    back->setHistoricalQuotes(history(QDate(2024, 2, 1), 1.25, 0.005));
    quote(sterling, "4.0625", nullptr, day(2024, 8, 26, 9));

    cash(day(2024, 1, 2), "20000");
    buy(pounds, pence, day(2024, 1, 3), "100", "2.5");
    buy(pounds, dollars, day(2024, 1, 8), "10.5", "8");
    buy(pounds, gappy, day(2024, 2, 1), "12", "7");
    // Held while no price is known: the bars of those weeks have no value (never a value of 0 for it).
    buy(pounds, unpriced, day(2024, 2, 5), "3", "9");
    sell(pounds, unpriced, day(2024, 2, 26), "-3", "9");
    buy(pounds, sterling, day(2024, 2, 7), "20", "3");
    sell(pounds, pence, day(2024, 3, 11), "-40", "2.6");
    RVSplitTransaction::splitTransactionWithPortfolio(pounds, gappy, dec("1"), dec("3"), day(2024, 5, 15));
    sell(pounds, sterling, day(2024, 6, 13), "-20", "3.9");
    buy(pounds, sterling, day(2024, 7, 15), "5", "3.95");
    buy(p, sterling, day(2024, 3, 20), "7", "3.6");
    sell(p, sterling, day(2024, 8, 1), "-7", "4");
    buy(p, dollars, day(2024, 4, 2), "2.25", "11");
    for (RVPortfolio *portfolio : {pounds, p})
        for (RVManagedObject *instrument : {pence, dollars, sterling, gappy, unpriced})
            portfolio->updateLotsForInstrument(instrument, kit::Date::distantPast());
    context->processPendingChanges();
    kit::Date::setClock([] { return day(2024, 8, 30, 18); });

    const auto ownValues = [](RVAbstractPortfolio *series) {
        std::vector<std::optional<Decimal>> values;
        for (const Ref<RVPortfolioBar> &bar : RVPortfolioBarEnumerator(series).allObjects())
            values.push_back(bar->equityValue());
        return values;
    };
    struct Choice
    {
        const char *name;
        std::function<bool(std::size_t)> valued;
    };
    const std::vector<Choice> choices = {
        {"every bar", [](std::size_t) { return true; }},
        {"every third bar", [](std::size_t i) { return i % 3 == 1; }},
        {"the last bars", [](std::size_t i) { return i >= 150; }},
    };
    for (RVAbstractPortfolio *series : std::initializer_list<RVAbstractPortfolio *>{pounds, folder}) {
        SCOPED_TRACE(series->name().toStdString());
        const std::vector<std::optional<Decimal>> expected = ownValues(series);
        ASSERT_GE(expected.size(), 172u); // from Wed 3 or Thu 4 January to Fri 30 August
        int numbers = 0;
        for (const std::optional<Decimal> &value : expected)
            numbers += value && !value->isNaN() ? 1 : 0;
        EXPECT_GT(numbers, 100) << "numbers from the pairs' first records on";
        EXPECT_LT(numbers, int(expected.size()) - 10) << "not a number before it";
        for (const Choice &choice : choices)
            for (int workers : {0, 1, 3, 7}) {
                SCOPED_TRACE(std::string(choice.name) + ", workers " + std::to_string(workers));
                RVPortfolioBarEnumerator enumerator(series);
                const std::vector<Ref<RVPortfolioBar>> bars = enumerator.allObjects();
                ASSERT_EQ(bars.size(), expected.size());
                std::vector<Ref<RVPortfolioBar>> chosen;
                for (std::size_t i = 0; i < bars.size(); ++i)
                    if (choice.valued(i))
                        chosen.push_back(bars[i]);
                {
                    RVPortfolioBarEnumerator::ValuationJob dropped(enumerator, chosen, workers);
                }
                for (const Ref<RVPortfolioBar> &bar : bars)
                    ASSERT_FALSE(bar->knownEquityValue()) << "a job dropped sets nothing";
                RVPortfolioBarEnumerator::ValuationJob job(enumerator, chosen, workers);
                ASSERT_TRUE(job.run());
                for (std::size_t i = 0; i < bars.size(); ++i) {
                    SCOPED_TRACE(bars[i]->date().description().toStdString());
                    if (!choice.valued(i)) {
                        EXPECT_FALSE(bars[i]->knownEquityValue());
                        continue;
                    }
                    ASSERT_TRUE(bars[i]->knownEquityValue());
                    EXPECT_EQ(*bars[i]->knownEquityValue(), *expected[i]);
                }
            }
    }

    // A job over a series walked again after an edit: the bars kept from the earlier series (valued
    // there only from June on) and those walked again.
    RVPortfolioBarEnumerator first(pounds);
    const std::vector<Ref<RVPortfolioBar>> earlier = first.allObjects();
    for (const Ref<RVPortfolioBar> &bar : earlier)
        if (bar->date() >= day(2024, 6, 3))
            bar->equityValue();
    RVOpeningTransaction *late = buy(pounds, pence, day(2024, 8, 12), "4", "2.7");
    pounds->updateLotsForInstrument(pence, kit::Date::distantPast());
    context->processPendingChanges();
    RVPortfolioBarEnumerator again(pounds, {earlier, first.walk(), {late}});
    const std::vector<Ref<RVPortfolioBar>> bars = again.allObjects();
    ASSERT_GT(again.firstWalkedBar(), 100u);
    std::vector<Ref<RVPortfolioBar>> unvalued;
    for (const Ref<RVPortfolioBar> &bar : bars)
        if (!bar->knownEquityValue())
            unvalued.push_back(bar);
    ASSERT_GT(unvalued.size(), 100u);
    RVPortfolioBarEnumerator::ValuationJob job(again, unvalued, 3);
    ASSERT_TRUE(job.run());
    const std::vector<std::optional<Decimal>> expected = ownValues(pounds);
    ASSERT_EQ(bars.size(), expected.size());
    for (std::size_t i = 0; i < bars.size(); ++i) {
        SCOPED_TRACE(bars[i]->date().description().toStdString());
        ASSERT_TRUE(bars[i]->knownEquityValue());
        EXPECT_EQ(*bars[i]->knownEquityValue(), *expected[i]);
    }
}

// The quantity after a transaction is the exact sum of its open lots' quantities, whole or not,
// long or short, small or beyond what 53 bits hold.
TEST_F(ValueSeriesTest, TheQuantityAfterATransactionIsTheSumOfItsOpenLots)
{
    struct Case
    {
        const char *name;
        std::vector<const char *> buys;
        const char *sale;
    };
    const std::vector<Case> cases = {
        {"whole shares", {"100", "50", "1000000"}, "-60"},
        {"fractions", {"100", "0.5", "2.25"}, "-0.75"},
        {"beyond 53 bits", {"9007199254740993", "4503599627370496"}, "-1"},
        // A sum whose mantissa is longer than a packed word holds: added up again when asked again.
        {"beyond a packed word", {"18014398509481985", "0.5"}, "-0.25"},
        {"a short sale", {}, "-40"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RVManagedObject *instrument = stock(QString::fromLatin1(c.name));
        std::vector<RVInstrumentTransaction *> made;
        int d = 1;
        for (const char *quantity : c.buys)
            made.push_back(buy(p, instrument, day(2024, 2, d++), quantity, "10"));
        made.push_back(sell(p, instrument, day(2024, 2, d++), c.sale, "11"));
        p->updateLotsForInstrument(instrument, kit::Date::distantPast());
        for (RVInstrumentTransaction *t : made) {
            Decimal sum;
            for (const Ref<RVLot> &lot : t->lotsAfterTransaction())
                sum += lot->quantity();
            EXPECT_EQ(t->quantityAfterTransaction(), sum) << sum.toString().toStdString();
            EXPECT_EQ(t->quantityAfterTransaction().hash(), sum.hash());
        }
        // The answer kept is let go when the lots are replaced: a sale twice as large.
        {
            RVTransactionEditScope scope(context.get(), QString());
            dynamic_cast<RVTradeTransaction *>(made.back())->setQuantity(dec(c.sale) * dec("2"));
        }
        p->updateLotsForInstrument(instrument, kit::Date::distantPast());
        Decimal after;
        for (const Ref<RVLot> &lot : made.back()->lotsAfterTransaction())
            after += lot->quantity();
        EXPECT_EQ(made.back()->quantityAfterTransaction(), after) << after.toString().toStdString();
    }
}

TEST_F(ValueSeriesTest, RatiosOfABar)
{
    RVPortfolioBar bar;
    bar.setCash(dec("-200"));
    bar.setCashDeposited(dec("1000"));
    bar.setEquityValue(dec("1300"));
    EXPECT_EQ(bar.value(), dec("1100"));
    EXPECT_EQ(bar.valueDepositedCashRatio(), dec("1100") / dec("1200"));
    EXPECT_EQ(bar.valueInvestedCashRatio(), dec("1100") / dec("1200"));
    bar.setCashDeposited(dec("-300"));
    EXPECT_TRUE(bar.valueInvestedCashRatio().isNaN());
}

} // namespace
