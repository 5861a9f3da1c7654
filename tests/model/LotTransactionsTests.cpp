// A lot's way back to its trade transactions (opening and closing) by key, as tables and report
// scripts read them; and a position's portfolio.

#include "ModelFixture.h"

#include "model/RVPosition.h"

#include <functional>
#include <initializer_list>

using kit::Ref;
using kit::Value;
using modeltest::day;
using modeltest::dec;

namespace {

class LotTransactionsTest : public modeltest::ModelTest
{ };

kit::Object *objectFor(const RVLot &lot, const char16_t *key) { return lot.valueForKey(key).toObject(); }

} // namespace

TEST_F(LotTransactionsTest, ClosedAndOpenLotsNameTheirTradeTransactions)
{
    RVPortfolio *p = portfolio();
    RVManagedObject *s = stock(QStringLiteral("ACME"));
    RVOpeningTransaction *purchase = buy(p, s, day(2024, 1, 10), "100", "10");
    RVClosingTransaction *sale = sell(p, s, day(2024, 3, 10), "-40", "15");
    p->updateLotsForInstrument(s, kit::Date::distantPast());

    ASSERT_EQ(p->closedLots().size(), 1u);
    const RVLot &closed = *p->closedLots().front();
    EXPECT_EQ(objectFor(closed, u"openingTransaction"), purchase);
    EXPECT_EQ(objectFor(closed, u"closingTransaction"), sale);

    const auto open = p->openLotsForInstrument(s);
    ASSERT_TRUE(open && open->size() == 1u);
    const RVLot &rest = *open->front();
    EXPECT_EQ(objectFor(rest, u"openingTransaction"), purchase);
    EXPECT_EQ(objectFor(rest, u"closingTransaction"), nullptr);

    // A deleted opening leaves the old lot without a transaction, never with a dangling one.
    const Ref<RVLot> kept(open->front());
    edit([&] { purchase->deleteObject(); });
    context->processPendingChanges();
    p->updateLotsForInstrument(s, kit::Date::distantPast());
    EXPECT_EQ(objectFor(*kept, u"openingTransaction"), nullptr);
}

TEST_F(LotTransactionsTest, APositionAnswersItsPortfolioByKey)
{
    RVPortfolio *p = portfolio();
    RVManagedObject *s = stock(QStringLiteral("ACME"));
    buy(p, s, day(2024, 1, 10), "100", "10");
    p->updateLotsForInstrument(s, kit::Date::distantPast());
    kit::Ref<kit::ManagedObject> quote = context->insertNewObject(u"Quote");
    quote->setValue(u"price", Value(dec("11")));
    s->setObject(u"currentQuote", quote.get());
    p->buildPositions();
    const auto positions = p->positions();
    ASSERT_TRUE(positions && positions->size() == 1u);
    EXPECT_EQ(positions->front()->valueForKey(u"portfolio").toObject(), p);
    EXPECT_EQ(positions->front()->valueForKey(u"symbol"), Value(QStringLiteral("ACME")));
}

// A replay after an edit keeps the snapshot of every trade whose values stayed the same (its lots
// and the lots it closed point to the same one) and gives the edited trade a new one with its new
// values; undo and redo bring back the lots with the snapshots they had. Each kind of value a lot
// carries from its trade is edited in turn.
TEST_F(LotTransactionsTest, AReplayKeepsTheSnapshotsOfTradesThatDidNotChange)
{
    RVPortfolio *p = portfolio();
    RVManagedObject *s = stock(QStringLiteral("ACME"));
    RVOpeningTransaction *first = buy(p, s, day(2024, 1, 10), "100", "10");
    RVOpeningTransaction *second = buy(p, s, day(2024, 2, 10), "50", "12", dec("5"));
    RVClosingTransaction *sale = sell(p, s, day(2024, 3, 10), "-120", "15");
    RVClosingTransaction *later = sell(p, s, day(2024, 4, 10), "-10", "16");

    const auto openingTrade = [](RVOpeningTransaction *t) { return t->createdLots().front()->openingTrade(); };
    const auto closingTrade = [](RVClosingTransaction *t) { return t->closedLots().front()->closingTrade(); };
    const struct
    {
        const char *what;
        std::function<void()> change;
        bool firstChanges, saleChanges;
    } edits[] = {
        {"a later sale's price", [&] { later->setPricePerShare(dec("17")); }, false, false},
        {"the first purchase's price", [&] { first->setPricePerShare(dec("11")); }, true, false},
        {"the sale's commission", [&] { sale->setCommission(dec("2")); }, false, true},
        {"the sale's date", [&] { sale->setDate(day(2024, 3, 11)); }, false, true},
        {"the first purchase's quantity", [&] { first->setQuantity(dec("101")); }, true, false},
        {"the first purchase's transfer flag", [&] { first->setIsTransfer(true); }, true, false},
        {"the sale's currency", [&] { sale->setTradeCurrency(QStringLiteral("EUR")); }, false, true},
    };
    for (const auto &e : edits) {
        SCOPED_TRACE(e.what);
        const RVTradeSnapshotPtr firstBefore = openingTrade(first), secondBefore = openingTrade(second);
        const RVTradeSnapshotPtr saleBefore = closingTrade(sale);
        context->undoManager()->beginUndoGrouping();
        edit([&] {
            e.change();
            for (RVTradeTransaction *t : std::initializer_list<RVTradeTransaction *>{first, second, sale, later})
                t->calculateTransientValues();
        });
        context->undoManager()->endUndoGrouping();
        EXPECT_EQ(openingTrade(first) != firstBefore, e.firstChanges);
        EXPECT_EQ(openingTrade(second), secondBefore);
        EXPECT_EQ(closingTrade(sale) != saleBefore, e.saleChanges);
        // The snapshots carry the values the trades have now.
        for (RVTradeTransaction *t : std::initializer_list<RVTradeTransaction *>{first, second, sale, later}) {
            const RVTradeSnapshotPtr now = t->snapshot();
            const RVTradeSnapshotPtr held = t == sale || t == later
                ? closingTrade(static_cast<RVClosingTransaction *>(t))
                : openingTrade(static_cast<RVOpeningTransaction *>(t));
            EXPECT_TRUE(held->hasValuesOf(*now)) << t->id();
        }
        // Every lot the sale closed is closed by its snapshot of now, and held by no other.
        for (const kit::Ref<RVLot> &lot : sale->closedLots())
            EXPECT_EQ(lot->closingTrade(), closingTrade(sale));

        context->undoManager()->undo();
        EXPECT_EQ(openingTrade(first), firstBefore);
        EXPECT_EQ(openingTrade(second), secondBefore);
        EXPECT_EQ(closingTrade(sale), saleBefore);
        for (const kit::Ref<RVLot> &lot : sale->closedLots())
            EXPECT_EQ(lot->closingTrade(), saleBefore);
        context->undoManager()->redo();
    }
    EXPECT_EQ(first->createdLots().front()->pricePerShare(), dec("11"));
    EXPECT_EQ(first->createdLots().front()->quantity(), dec("101"));
    EXPECT_EQ(sale->closedLots().front()->closingTrade()->tradeCurrency, QStringLiteral("EUR"));
}
