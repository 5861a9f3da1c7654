// A portfolio's build after an edit takes up only what the edit changed: it must give the very
// positions, cash, income and realized gain that counting every transaction again gives, for every
// kind of edit and for its undo.

#include "ModelFixture.h"

#include "model/RVPortfolioFolder.h"
#include "model/RVPosition.h"
#include "model/RVTradeValues.h"

#include "foundation/DecimalExtensions.h"

#include "kit/UserDefaults.h"

#include "EventLoopHelpers.h"

#include <functional>

using kit::Decimal;
using kit::Ref;
using kit::Value;
using modeltest::day;
using modeltest::dec;
using modeltest::describe;

namespace {

QString text(const std::optional<Decimal> &value) { return value ? value->toString() : QStringLiteral("-"); }

struct History
{
    RVPortfolio *portfolio = nullptr;
    RVManagedObject *acme = nullptr, *bolt = nullptr, *cork = nullptr;
    RVCashTransaction *deposit = nullptr;
    RVOpeningTransaction *firstAcme = nullptr, *secondAcme = nullptr, *lastBolt = nullptr;
    RVClosingTransaction *acmeSale = nullptr, *boltSale = nullptr;
    RVIncomeTransaction *dividend = nullptr;
};

class PositionsByChangeTest : public modeltest::ModelTest
{
protected:
    void setQuote(RVManagedObject *instrument, const char *price, const char *close)
    {
        kit::ManagedObject *q = context->insertNewObject(u"Quote").get();
        q->setValue(u"price", Value(dec(price)));
        q->setValue(u"close", Value(dec(close)));
        instrument->setObject(u"currentQuote", q);
    }

    // Three instruments with purchases, first-in-first-out and specific sales, a split, a dividend,
    // a short sale and a deposit; prices chosen so that costs and gains carry odd digits.
    History makeHistory(const QString &name)
    {
        History h;
        h.portfolio = portfolio(name);
        h.acme = stock(name + QStringLiteral("ACME"));
        h.bolt = stock(name + QStringLiteral("BOLT"));
        h.cork = stock(name + QStringLiteral("CORK"));
        setQuote(h.acme, "13.37", "13.1");
        setQuote(h.bolt, "7.3", "7.5");
        setQuote(h.cork, "21", "20");
        RVPortfolio *p = h.portfolio;
        h.deposit = insert<RVCashTransaction>("CashTransaction");
        h.deposit->setAmount(dec("10000"));
        h.deposit->setDate(day(2023, 1, 2));
        h.deposit->setPortfolio(p);
        h.firstAcme = buy(p, h.acme, day(2023, 1, 10), "100", "10.13", dec("4.95"));
        h.secondAcme = buy(p, h.acme, day(2023, 2, 10), "30", "11.07", dec("4.95"));
        buy(p, h.bolt, day(2023, 1, 12), "300", "6.01");
        h.acmeSale = sell(p, h.acme, day(2023, 3, 1), "-70", "12.5", RVLotChain::FIFO, dec("4.95"));
        RVSplitTransaction::splitTransactionWithPortfolio(p, h.bolt, dec("2"), dec("3"), day(2023, 4, 1));
        h.boltSale = sell(p, h.bolt, day(2023, 5, 1), "-150", "5.55", RVLotChain::FIFO, dec("1"));
        h.lastBolt = buy(p, h.bolt, day(2023, 6, 1), "17", "5.9");
        h.dividend = insert<RVIncomeTransaction>("IncomeTransaction");
        h.dividend->setInstrument(h.acme);
        h.dividend->setAmount(dec("12.34"));
        h.dividend->setDate(day(2023, 6, 15));
        ModelTest::edit([&] { h.dividend->setPortfolio(p); });
        // A short position beside the long ones.
        sell(p, h.cork, day(2023, 7, 1), "-40", "20.5");
        for (RVManagedObject *instrument : {h.acme, h.bolt, h.cork})
            p->updateLotsForInstrument(instrument, kit::Date::distantPast());
        context->processPendingChanges();
        p->buildPositions();
        return h;
    }

    // Everything a build derives, as text.
    static QString derived(const RVAbstractPortfolio *p)
    {
        QStringList items;
        for (const Ref<RVPosition> &position : p->positions().value_or(RVAbstractPortfolio::PositionList()))
            items << QStringLiteral("%1:%2 cost %3 gain %4 value %5 day %6")
                         .arg(position->valueForKey(u"symbol").toString(), position->quantity().toString(),
                              text(position->costBasis()), text(position->gain()), text(position->value()),
                              text(position->daysGain()));
        items << QStringLiteral("cash %1 income %2 realized %3 market %4 unrealized %5 days %6")
                     .arg(text(p->cash()), text(p->totalIncome()), text(p->totalRealizedGain()), text(p->marketValue()),
                          text(p->totalUnrealizedGain()), text(p->daysUnrealizedGain()));
        items << QStringLiteral("realized lots ") + describe(p->closedLots());
        return items.join(u'\n');
    }

    // What a build from scratch gives: the set of transactions announced anew starts a new book.
    QString derivedFromScratch(RVPortfolio *p)
    {
        const int byChange = p->changeBuildCount();
        kit::UndoManager *undo = context->undoManager();
        undo->disableUndoRegistration();
        p->updateLotsForAllInstruments();
        undo->enableUndoRegistration();
        EXPECT_EQ(p->changeBuildCount(), byChange) << "a build from scratch was asked for";
        return derived(p);
    }

    // The build that follows an edit at the next pass, which must take up only the change.
    QString derivedByChange(RVPortfolio *p)
    {
        const int byChange = p->changeBuildCount();
        context->processPendingChanges();
        rvtest::runUntilIdle();
        if (p->isRebuildScheduled())
            p->buildPositions();
        EXPECT_EQ(p->changeBuildCount(), byChange + 1) << "the edit was not taken up by change";
        return derived(p);
    }

    void edit(const std::function<void()> &change)
    {
        kit::UndoManager *undo = context->undoManager();
        undo->beginUndoGrouping();
        ModelTest::edit(change);
        undo->endUndoGrouping();
    }
};

struct Edit
{
    const char *name;
    std::function<void(History &, kit::ManagedObjectContext *)> apply;
};

void setTradePrice(RVTradeTransaction *t, const char *price)
{
    t->setPricePerShare(dec(price));
    t->calculateTransientValues();
}

void replay(RVPortfolio *p, RVManagedObject *instrument, const kit::Date &from)
{
    p->updateLotsForInstrument(instrument, from);
}

TEST_F(PositionsByChangeTest, EveryEditAndItsUndoGiveWhatABuildFromScratchGives)
{
    const Edit edits[] = {
        {"price of a purchase before a sale",
         [](History &h, kit::ManagedObjectContext *) {
             setTradePrice(h.firstAcme, "9.87");
             replay(h.portfolio, h.acme, h.firstAcme->date());
         }},
        {"quantity of a sale",
         [](History &h, kit::ManagedObjectContext *) {
             h.acmeSale->setQuantity(dec("-120"));
             h.acmeSale->calculateTransientValues();
             replay(h.portfolio, h.acme, h.acmeSale->date());
         }},
        {"a sale moved before a split",
         [](History &h, kit::ManagedObjectContext *) {
             h.boltSale->setDate(day(2023, 3, 1));
             replay(h.portfolio, h.bolt, h.boltSale->date());
         }},
        {"a purchase moved later, past another one that a sale takes from first then",
         [](History &h, kit::ManagedObjectContext *) {
             const kit::Date was = h.firstAcme->date();
             h.firstAcme->setDate(day(2023, 2, 20));
             replay(h.portfolio, h.acme, was);
         }},
        {"the latest transaction of an instrument moved before the others",
         [](History &h, kit::ManagedObjectContext *) {
             h.lastBolt->setDate(day(2023, 1, 1));
             replay(h.portfolio, h.bolt, h.lastBolt->date());
         }},
        {"a sale deleted",
         [](History &h, kit::ManagedObjectContext *m) {
             const kit::Date was = h.boltSale->date();
             m->deleteObject(h.boltSale);
             replay(h.portfolio, h.bolt, was);
         }},
        {"the latest transaction of an instrument deleted",
         [](History &h, kit::ManagedObjectContext *m) {
             const kit::Date was = h.lastBolt->date();
             m->deleteObject(h.lastBolt);
             replay(h.portfolio, h.bolt, was);
         }},
        {"a split before a sale",
         [](History &h, kit::ManagedObjectContext *) {
             RVSplitTransaction::splitTransactionWithPortfolio(h.portfolio, h.acme, dec("1"), dec("3"),
                                                               day(2023, 2, 20));
             replay(h.portfolio, h.acme, day(2023, 2, 20));
         }},
        {"a new instrument's first purchase",
         [](History &h, kit::ManagedObjectContext *m) {
             kit::Ref<kit::ManagedObject> object = m->insertNewObject(u"Stock");
             object->setValue(u"symbol", Value(h.portfolio->name() + QStringLiteral("DUNE")));
             object->setValue(u"currency", Value("USD"));
             auto *dune = dynamic_cast<RVManagedObject *>(object.get());
             RVOpeningTransaction::openingTransactionWithPortfolio(h.portfolio, dune, dec("3"), dec("33.333"),
                                                                   std::nullopt, dec("1"), day(2023, 8, 1), false,
                                                                   nullptr, QString());
             replay(h.portfolio, dune, day(2023, 8, 1));
         }},
        {"the short position covered",
         [](History &h, kit::ManagedObjectContext *m) {
             RVManagedObject *cork = h.cork;
             auto *cover = RVOpeningTransaction::openingTransactionWithPortfolio(
                               h.portfolio, cork, dec("40"), dec("19.25"), std::nullopt, dec("2"), day(2023, 8, 2),
                               false, nullptr, QString())
                               .get();
             (void)m;
             replay(h.portfolio, cork, cover->date());
         }},
        {"a transaction moved to another instrument",
         [](History &h, kit::ManagedObjectContext *) {
             const kit::Date was = h.secondAcme->date();
             h.secondAcme->setInstrument(h.bolt);
             replay(h.portfolio, h.acme, was);
             replay(h.portfolio, h.bolt, was);
         }},
        {"the amounts of a deposit and a dividend",
         [](History &h, kit::ManagedObjectContext *) {
             h.deposit->setAmount(dec("12345.678"));
             h.dividend->setAmount(dec("0.005"));
         }},
        // Amounts and gains of more digits than 64 bits hold are kept aside by the book, exactly.
        {"a deposit and a dividend of more than twenty digits",
         [](History &h, kit::ManagedObjectContext *) {
             h.deposit->setAmount(dec("123456789012345678901234.56"));
             h.dividend->setAmount(dec("-98765432109876543210.987"));
         }},
        {"a sale at a price that makes a gain of more than twenty digits",
         [](History &h, kit::ManagedObjectContext *) {
             setTradePrice(h.acmeSale, "1234567890123456789.0123");
             replay(h.portfolio, h.acme, h.acmeSale->date());
         }},
    };
    int n = 0;
    for (const Edit &e : edits) {
        SCOPED_TRACE(e.name);
        History h = makeHistory(QStringLiteral("P%1").arg(++n));
        RVPortfolio *p = h.portfolio;
        rvtest::runUntilIdle();
        const QString before = derived(p);
        ASSERT_EQ(before, derivedFromScratch(p));
        context->undoManager()->removeAllActions();

        edit([&] { e.apply(h, context.get()); });
        const QString changed = derivedByChange(p);
        EXPECT_NE(changed, before) << "the edit changed nothing";
        EXPECT_EQ(changed, derivedFromScratch(p));

        // Undo restores the lots the edit replaced; the build after it takes up only that again.
        context->undoManager()->undo();
        const QString undone = derivedByChange(p);
        EXPECT_EQ(undone, before);
        EXPECT_EQ(undone, derivedFromScratch(p));

        context->undoManager()->redo();
        const QString redone = derivedByChange(p);
        EXPECT_EQ(redone, changed);
        EXPECT_EQ(redone, derivedFromScratch(p));
    }
}

// What a transaction counted for is taken out again exactly at its edit, whichever form the book
// keeps it in: amounts at each edge of the compact form (the mantissa's bits, the exponent's range, a
// negative amount, zero) and past it, each moving the dividend to the other instrument too.
TEST_F(PositionsByChangeTest, AnEditTakesOutWhatTheTransactionCountedInEveryFormTheBookKeeps)
{
    History h = makeHistory(QStringLiteral("Forms"));
    RVPortfolio *p = h.portfolio;
    rvtest::runUntilIdle();
    ASSERT_EQ(derived(p), derivedFromScratch(p));
    const char *amounts[] = {
        "2748779069.43", // the largest mantissa of 38 bits
        "2748779069.44", // one more
        "-2748779069.43", // negative
        "0",
        "10000000000000000000000000000000", // 1e31, the largest exponent
        "100000000000000000000000000000000", // 1e32
        "-0.01",
        "123456789012345678901.23", // a mantissa past 64 bits
        "5.5",
    };
    bool onAcme = true;
    for (const char *amount : amounts) {
        SCOPED_TRACE(amount);
        const Decimal cashBefore = *p->cash();
        const Decimal was = *h.dividend->amount();
        onAcme = !onAcme;
        edit([&] {
            h.dividend->setAmount(dec(amount));
            h.dividend->setInstrument(onAcme ? h.acme : h.bolt);
        });
        const QString changed = derivedByChange(p);
        EXPECT_EQ(changed, derivedFromScratch(p));
        ASSERT_TRUE(p->cash());
        EXPECT_EQ(p->cash()->toString(),
                  (cashBefore - was.round(RVAmountFractionDigits(), Decimal::RoundingMode::Plain) +
                   dec(amount).round(RVAmountFractionDigits(), Decimal::RoundingMode::Plain))
                      .toString());
        // The deposit's amount takes the same form after it.
        edit([&] { h.deposit->setAmount(dec(amount)); });
        EXPECT_EQ(derivedByChange(p), derivedFromScratch(p));
    }
}

// A position's quantity, cost basis and commission are its lots' own, whether each number is short
// or too long to keep in one word, and follow an edit of the lots.
TEST_F(PositionsByChangeTest, APositionCountsItsLotsWhetherTheirNumbersAreShortOrLong)
{
    RVPortfolio *p = portfolio(QStringLiteral("Long numbers"));
    RVManagedObject *acme = stock(QStringLiteral("LONGACME"));
    buy(p, acme, day(2023, 1, 10), "100", "10.13", dec("4.95"));
    RVOpeningTransaction *longOne =
        buy(p, acme, day(2023, 2, 10), "12345678901234567.891", "3.3333333333333333333", dec("123456789012345678.9"));
    buy(p, acme, day(2023, 3, 10), "0.001", "0.07");
    const auto expectSumsOfLots = [&] {
        ASSERT_EQ(p->positions()->size(), 1u);
        const Ref<RVPosition> &position = p->positions()->front();
        Decimal quantity;
        std::vector<Decimal> costs, commissions;
        for (const Ref<RVLot> &lot : position->lots()) {
            quantity += lot->quantity();
            costs.push_back(lot->cost());
            commissions.push_back(lot->commission());
        }
        EXPECT_EQ(position->quantity().toString(), quantity.toString());
        const int digits = RVAmountFractionDigits();
        EXPECT_EQ(text(position->costBasis()), text(DecimalExtensions::roundedSumOfNumbersInArray(costs, digits)));
        EXPECT_EQ(text(position->commission()),
                  text(DecimalExtensions::roundedSumOfNumbersInArray(commissions, digits)));
    };
    p->updateLotsForInstrument(acme, kit::Date::distantPast());
    context->processPendingChanges();
    p->buildPositions();
    expectSumsOfLots();
    EXPECT_GT(p->positions()->front()->costBasis()->digitCount(), 17) << "a cost past one word";

    edit([&] { setTradePrice(longOne, "7.7777777777777777777"); });
    derivedByChange(p);
    expectSumsOfLots();
}

// The decimals of amounts are a preference the user may change while positions are shown: a
// position's cost basis and commission are then the sums of its lots rounded to the new places.
TEST_F(PositionsByChangeTest, APositionsSumsFollowTheAmountPlacesWhenTheyChange)
{
    kit::UserDefaults &defaults = kit::UserDefaults::standard();
    const QString key = QStringLiteral("AmountMinimumFractionDigits");
    defaults.removeObjectForKey(key);
    RVPortfolio *p = portfolio(QStringLiteral("Places"));
    RVManagedObject *acme = stock(QStringLiteral("PLACESACME"));
    // Costs and commissions with digits past two places, which each place rounds differently.
    buy(p, acme, day(2023, 1, 10), "0.001", "4.5", dec("0.0049"));
    buy(p, acme, day(2023, 2, 10), "0.003", "1.5", dec("0.0047"));
    p->updateLotsForInstrument(acme, kit::Date::distantPast());
    context->processPendingChanges();
    p->buildPositions();
    ASSERT_EQ(p->positions()->size(), 1u);
    const Ref<RVPosition> position = p->positions()->front();
    QStringList shown;
    for (const int places : {2, 4, 3, 2}) {
        defaults.setIntegerForKey(places, key);
        SCOPED_TRACE(places);
        std::vector<Decimal> costs, commissions;
        for (const Ref<RVLot> &lot : position->lots()) {
            costs.push_back(lot->cost());
            commissions.push_back(lot->commission());
        }
        EXPECT_EQ(text(position->costBasis()), text(DecimalExtensions::roundedSumOfNumbersInArray(costs, places)));
        EXPECT_EQ(text(position->commission()),
                  text(DecimalExtensions::roundedSumOfNumbersInArray(commissions, places)));
        shown << text(position->costBasis()) + u' ' + text(position->commission());
    }
    EXPECT_NE(shown[0], shown[1]) << "the fixture's figures must round differently at two and four places";
    EXPECT_EQ(shown[0], shown[3]);
    defaults.removeObjectForKey(key);
}

// The cash, the income and the realized gain sum their terms rounded to the places of amounts: a
// change of the places counts them again, as a build from scratch at the new places would.
TEST_F(PositionsByChangeTest, ThePortfolioSumsFollowTheAmountPlacesWhenTheyChange)
{
    kit::UserDefaults &defaults = kit::UserDefaults::standard();
    const QString key = QStringLiteral("AmountMinimumFractionDigits");
    defaults.removeObjectForKey(key);
    History h = makeHistory(QStringLiteral("Sums"));
    // Amounts past two places (the realized gain of the ACME sale is 157.485 already).
    for (const char *amount : {"0.004", "0.0041", "-0.0005"}) {
        auto *deposit = insert<RVCashTransaction>("CashTransaction");
        deposit->setAmount(dec(amount));
        deposit->setDate(day(2023, 8, 1));
        edit([&] { deposit->setPortfolio(h.portfolio); });
    }
    context->processPendingChanges();
    rvtest::runUntilIdle();
    QStringList shown;
    for (const int places : {4, 3, 2}) {
        SCOPED_TRACE(places);
        defaults.setIntegerForKey(places, key);
        context->processPendingChanges();
        rvtest::runUntilIdle();
        const QString followed = derived(h.portfolio);
        EXPECT_EQ(followed.toStdString(), derivedFromScratch(h.portfolio).toStdString());
        shown << text(h.portfolio->cash()) + u' ' + text(h.portfolio->totalRealizedGain());
    }
    EXPECT_NE(shown[0], shown[2]) << "the fixture's figures must round differently at four and two places";
    defaults.removeObjectForKey(key);
}

// Moving transactions between portfolios changes both: each takes up what joined or left it.
TEST_F(PositionsByChangeTest, MovedTransactionsLeaveOnePortfolioAndJoinTheOther)
{
    History from = makeHistory(QStringLiteral("From"));
    History to = makeHistory(QStringLiteral("To"));
    rvtest::runUntilIdle();
    const int fromBuilds = from.portfolio->changeBuildCount(), toBuilds = to.portfolio->changeBuildCount();

    RVError error;
    ASSERT_TRUE(to.portfolio->addTransactionsFromArray({from.boltSale, from.lastBolt, from.deposit}, &error));
    context->processPendingChanges();
    rvtest::runUntilIdle();
    EXPECT_EQ(from.portfolio->changeBuildCount(), fromBuilds + 1);
    EXPECT_EQ(to.portfolio->changeBuildCount(), toBuilds + 1);
    const QString fromChanged = derived(from.portfolio), toChanged = derived(to.portfolio);
    EXPECT_EQ(fromChanged, derivedFromScratch(from.portfolio));
    EXPECT_EQ(toChanged, derivedFromScratch(to.portfolio));
    EXPECT_EQ(*to.portfolio->cash() - *from.portfolio->cash(),
              dec("20000") + dec("831.50") - dec("100.30") + dec("831.50") - dec("100.30"))
        << "the deposit and the two trades left one cash and joined the other";
}

// A portfolio's build that counts everything (one pass into its book) and a folder's (which counts
// its portfolios' transactions and lots its own way) agree on a folder of one portfolio: every
// position, the cash, the income and the realized gain, with account income and amounts too wide
// to pack among them.
TEST_F(PositionsByChangeTest, AFullBuildAgreesWithAFolderOfThePortfolioAlone)
{
    History h = makeHistory(QStringLiteral("Alone"));
    RVPortfolio *p = h.portfolio;
    auto *accountIncome = insert<RVIncomeTransaction>("IncomeTransaction");
    accountIncome->setAmount(dec("7.775"));
    accountIncome->setDate(day(2023, 9, 1));
    ModelTest::edit([&] { accountIncome->setPortfolio(p); });
    h.deposit->setAmount(dec("123456789012345678901234.565"));
    ModelTest::edit([&] { setTradePrice(h.boltSale, "98765432109876543210.987"); });
    replay(p, h.bolt, h.boltSale->date());
    auto *folder = insert<RVPortfolioFolder>("PortfolioFolder");
    folder->setName(QStringLiteral("Only"));
    folder->setCurrency(p->currency());
    p->setObject(u"parent", folder);
    rvtest::runUntilIdle();
    folder->buildPositions();

    const auto withoutRealizedLots = [](QString text) { return text.left(text.lastIndexOf(u'\n')); };
    const QString own = withoutRealizedLots(derivedFromScratch(p));
    EXPECT_EQ(own, withoutRealizedLots(derived(folder)));
    ASSERT_TRUE(p->cash() && p->totalRealizedGain());
    EXPECT_GT(p->cash()->digitCount(), 20) << own.toStdString();
    EXPECT_GT(p->totalRealizedGain()->digitCount(), 20) << own.toStdString();
    EXPECT_EQ(p->totalIncome(), dec("20.12")) << "12.34 and 7.775 rounded";
}

// Whatever the book cannot follow is counted again from scratch, never taken up by change.
TEST_F(PositionsByChangeTest, ABulkInsertionAndACurrencyChangeCountEverythingAgain)
{
    History h = makeHistory(QStringLiteral("Bulk"));
    RVPortfolio *p = h.portfolio;
    rvtest::runUntilIdle();
    int byChange = p->changeBuildCount();
    {
        RVPortfolio::BulkInsertion bulk(p, QStringLiteral("Import"));
        buy(p, h.acme, day(2023, 1, 5), "10", "9.5");
        setTradePrice(h.firstAcme, "10.5");
        replay(p, h.acme, h.firstAcme->date());
    }
    EXPECT_EQ(p->changeBuildCount(), byChange);
    EXPECT_EQ(derived(p), derivedFromScratch(p));

    byChange = p->changeBuildCount();
    p->setCurrency(QStringLiteral("EUR"));
    p->buildPositions();
    EXPECT_EQ(p->changeBuildCount(), byChange);
}

// A count of everything sums whole cents while it can and hands over to decimal arithmetic where it
// cannot (amounts too long for the cents, or a total near their bound): the cash and the income are
// always what adding the rounded amounts one after another gives, also where that loses digits.
TEST_F(PositionsByChangeTest, ACountOfEverythingSumsAsAddingOneAfterAnotherDoes)
{
    struct Case
    {
        const char *name;
        std::vector<const char *> amounts;
    };
    const std::vector<Case> cases = {
        {"cents", {"12.34", "-0.01", "7.775", "-19.999", "0"}},
        {"an amount too long for the cents", {"1.5", "123456789012345678901234567890123456.78", "-2.25", "0.01"}},
        {"whole millions of billions",
         {"184467440737095516100000000000000", "184467440737095516100000000000000", "184467440737095516100000000000000",
          "184467440737095516100000000000000", "184467440737095516100000000000000", "184467440737095516100000000000000",
          "0.07", "-1844674407370955161e14"}},
        {"digits lost", {"0.01", "99999999999999999999999999999999999999", "0.01", "-0.02", "1.005"}},
        {"an amount beyond the cents' powers", {"3.3", "5000000000000000000000000000000000", "-0.3"}},
    };
    const int digits = RVAmountFractionDigits();
    for (const Case &c : cases) {
        RVPortfolio *p = portfolio(QString::fromLatin1(c.name));
        Decimal cash, income;
        for (const char *amount : c.amounts) {
            auto *deposit = insert<RVCashTransaction>("CashTransaction");
            deposit->setAmount(dec(amount));
            deposit->setDate(day(2023, 1, 2));
            ModelTest::edit([&] { deposit->setPortfolio(p); });
            auto *interest = insert<RVIncomeTransaction>("IncomeTransaction");
            interest->setAmount(dec(amount));
            interest->setDate(day(2023, 1, 3));
            ModelTest::edit([&] { interest->setPortfolio(p); });
            const Decimal rounded = dec(amount).round(digits, Decimal::RoundingMode::Plain);
            cash = cash + rounded + rounded;
            income = income + rounded;
        }
        derivedFromScratch(p);
        ASSERT_TRUE(p->cash() && p->totalIncome()) << c.name;
        EXPECT_EQ(p->cash()->toString(), cash.toString()) << c.name;
        EXPECT_EQ(p->totalIncome()->toString(), income.toString()) << c.name;
    }
}

} // namespace
