// A lot's way back to its trade transactions (opening and closing) by key, as tables and report
// scripts read them; and a position's portfolio.

#include "ModelFixture.h"

#include "model/RVPosition.h"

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
