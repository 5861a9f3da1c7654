// The transaction entities: kinds and codes, trade values, numbering, copies, and each kind's lot
// update wired to the lot chain (closed lots recorded in the portfolio, undo of lot updates).

#include "ModelFixture.h"

#include "model/ManagedObjectContextExtensions.h"

using kit::Decimal;
using kit::Ref;
using kit::Value;
using modeltest::day;
using modeltest::dec;
using modeltest::describe;
using RVLotChain::LotSet;

namespace {

class TransactionTest : public modeltest::ModelTest
{
protected:
    // Each transaction's lot update fed with the lots after the one before it.
    static LotSet replay(const std::vector<RVInstrumentTransaction *> &chain)
    {
        LotSet lots;
        bool first = true;
        for (RVInstrumentTransaction *t : chain) {
            // The set is both argument and target. That works because the call has finished with
            // the old lots before the result is assigned.
            lots = t->updateLotsWithLotsBeforeTransaction(first ? nullptr : &lots, nullptr);
            first = false;
        }
        return lots;
    }
};

TEST_F(TransactionTest, KindsAnswerTheirCodesAndNames)
{
    RVPortfolio *p = portfolio();
    RVManagedObject *s = stock(QStringLiteral("ACME"));
    auto *dividends = insert<RVIncomeCategory>("IncomeCategory");
    dividends->setName(QStringLiteral("Dividends"));

    struct Case
    {
        RVTransaction *transaction;
        const char *code;
        const char *type;
    };
    auto *deposit = insert<RVCashTransaction>("CashTransaction");
    // An amount of 0 is the boundary case: it already counts as a withdrawal, so only a positive
    // amount can be a deposit.
    deposit->setAmount(dec("0"));
    auto *income = insert<RVIncomeTransaction>("IncomeTransaction");
    auto *categorized = insert<RVIncomeTransaction>("IncomeTransaction");
    categorized->setIncomeCategory(dividends);
    auto *roc = insert<RVCostBasisAdjustingTransaction>("CostBasisAdjustingTransaction");
    roc->setAmount(dec("10"));
    // Its amount stays unset, which makes it a plain adjustment; the one above becomes a return of
    // capital through its amount of 10.
    auto *plain = insert<RVCostBasisAdjustingTransaction>("CostBasisAdjustingTransaction");
    auto *split = RVSplitTransaction::splitTransactionWithPortfolio(p, s, dec("1"), dec("2"), day(2024, 1, 2)).get();
    // An opening's kind follows from the sign of its quantity, the transfer flag and the income
    // category. With a positive quantity the category wins over the flag, giving a reinvestment;
    // with a negative one the category is ignored, giving a short sell. A closing has the signs
    // reversed: negative sells, positive covers.
    const Case cases[] = {
        {buy(p, s, day(2024, 1, 2), "10", "5"), "BUY", "Purchase"},
        {buy(p, s, day(2024, 1, 2), "10", "5", std::nullopt, true, dividends), "REINVESTMENT", "Reinvestment"},
        {buy(p, s, day(2024, 1, 2), "10", "5", std::nullopt, true), "TRANSFER-IN", "Transfer In"},
        {buy(p, s, day(2024, 1, 2), "-10", "5", std::nullopt, false, dividends), "SHORT SELL", "Short Sell"},
        {buy(p, s, day(2024, 1, 2), "-10", "5", std::nullopt, true), "SHORT TRANSFER-IN", "Transfer In (Short)"},
        {sell(p, s, day(2024, 1, 2), "-10", "5"), "SELL", "Sell"},
        {sell(p, s, day(2024, 1, 2), "10", "5"), "SHORT COVER", "Short Cover"},
        {sell(p, s, day(2024, 1, 2), "0", "5"), "SHORT COVER", "Sell"},
        {sell(p, s, day(2024, 1, 2), "-10", "5", 0, std::nullopt, true), "TRANSFER-OUT", "Transfer Out"},
        {sell(p, s, day(2024, 1, 2), "10", "5", 0, std::nullopt, true), "SHORT TRANSFER-OUT", "Transfer Out (Short)"},
        {deposit, "WITHDRAWAL", "Withdrawal"},
        {income, "INCOME", "Income"},
        {categorized, "INCOME", "Dividends"},
        {roc, "RETURN-OF-CAPITAL", "Return of Capital"},
        {plain, "COST-BASIS-ADJUSTMENT", "Cost Basis Adjustment"},
        {split, "SPLIT (1:2)", "Split (1 to 2)"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.transaction->typeCode(), QString::fromLatin1(c.code)) << c.code;
        EXPECT_EQ(c.transaction->type(), QString::fromLatin1(c.type)) << c.code;
        // Reachable by key as the tables and the export read them.
        EXPECT_EQ(c.transaction->valueForKey(u"typeCode").toString(), QString::fromLatin1(c.code));
    }
    EXPECT_EQ(categorized->incomeCategoryName(), QStringLiteral("Dividends"));
    // Values that do not apply to a kind are absent rather than empty, so callers can ask any
    // transaction for them without checking its class.
    EXPECT_FALSE(deposit->incomeCategoryName());
    EXPECT_FALSE(deposit->instrument());
    EXPECT_EQ(split->splitRatio(), dec("2"));
}

TEST_F(TransactionTest, TradeValuesFollowTheStoredValues)
{
    RVPortfolio *p = portfolio();
    RVManagedObject *s = stock(QStringLiteral("ACME"));
    auto *category = insert<RVIncomeCategory>("IncomeCategory");

    RVOpeningTransaction *transferIn = buy(p, s, day(2024, 1, 2), "50", "20", dec("10"), true);
    // A transfer moves no cash, so its amount is 0, yet its commission still counts in the cost:
    // 10 over 50 shares is 0.2, which gives 20.2 per share.
    EXPECT_EQ(transferIn->amount(), dec("0"));
    EXPECT_EQ(transferIn->commissionPerShare(), dec("0.2"));
    EXPECT_EQ(transferIn->costPerShare(), dec("20.2"));
    EXPECT_EQ(transferIn->tradeCurrency(), QStringLiteral("USD"));

    auto foreign = RVOpeningTransaction::openingTransactionWithPortfolio(
        p, s, dec("10"), dec("100"), dec("1.5"), dec("3"), day(2024, 1, 2), false, nullptr, QString());
    // The price is converted and the commission is not: 100 times 1.5 is 150, plus 3 over 10
    // shares. The amount is negative because cash leaves: 1500 plus 3.
    EXPECT_EQ(foreign->costPerShare(), dec("150.3"));
    EXPECT_EQ(foreign->amount(), dec("-1503"));

    RVOpeningTransaction *shortSale = buy(p, s, day(2024, 1, 2), "-50", "30", dec("15"));
    // For a short sale the commission lowers the proceeds: 30 less 15 over 50 shares is 29.7 per
    // share, and 1500 less 15 is the cash received.
    EXPECT_EQ(shortSale->costPerShare(), dec("29.7"));
    EXPECT_EQ(shortSale->amount(), dec("1485"));

    RVOpeningTransaction *reinvestment = buy(p, s, day(2024, 1, 2), "3", "40", dec("0.3"), false, category);
    // The income pays for the shares, so no cash moves, and the income is the whole cost: 3 times
    // 40 plus 0.3.
    EXPECT_EQ(reinvestment->amount(), dec("0"));
    EXPECT_EQ(reinvestment->income(), dec("120.3"));
    EXPECT_FALSE(transferIn->income());

    RVClosingTransaction *sale = sell(p, s, day(2024, 1, 3), "-100", "10", 0, dec("5"));
    // 100 shares at 10 less the commission of 5. The transfer out below has the same figures but
    // moves no cash, while its cost per share still takes off the commission: 10 less 0.05.
    EXPECT_EQ(sale->amount(), dec("995"));
    EXPECT_EQ(sale->valueForKey(u"roundedAmount").toDecimal(), dec("995"));
    RVClosingTransaction *transferOut = sell(p, s, day(2024, 1, 3), "-100", "10", 0, dec("5"), true);
    EXPECT_EQ(transferOut->amount(), dec("0"));
    EXPECT_EQ(transferOut->costPerShare(), dec("9.95"));

    // Editing and recomputing; without a price nothing changes.
    edit([&] { sale->setQuantity(dec("-50")); });
    sale->calculateTransientValues();
    EXPECT_EQ(sale->amount(), dec("495"));
    // Recomputing without a price keeps the last amount and cost per share, 495 and 9.9, instead
    // of clearing them.
    edit([&] { sale->setPricePerShare(std::nullopt); });
    sale->calculateTransientValues();
    EXPECT_EQ(sale->amount(), dec("495"));
    EXPECT_EQ(sale->costPerShare(), dec("9.9"));

    // A trade of 0 shares has no commission per share and no failure.
    RVOpeningTransaction *nothing = buy(p, s, day(2024, 1, 3), "0", "10", dec("5"));
    EXPECT_FALSE(nothing->commissionPerShare());
    // With no shares the commission of 5 does not show in the amount either.
    EXPECT_EQ(nothing->amount(), dec("0"));
}

TEST_F(TransactionTest, NumbersAreNeverReusedAndContinueAfterReopening)
{
    auto *first = insert<RVCashTransaction>("CashTransaction");
    EXPECT_EQ(first->id(), 1);
    // Deleting the newest transaction must not free its number. Numbers identify a transaction in
    // lots and lot specifiers, so a reused one could make an old lot point to the wrong trade.
    edit([&] { context->deleteObject(first); });
    auto *second = insert<RVCashTransaction>("CashTransaction");
    EXPECT_EQ(second->id(), 2);
    auto *third = insert<RVOpeningTransaction>("OpeningTransaction");
    // All kinds share one sequence: this opening follows on from the cash transactions.
    EXPECT_EQ(third->id(), 3);
    save();
    const QString uri = third->stringID();
    reopen();
    // The classes come back with the objects.
    auto reread = managedObjectWithStringID(context.get(), uri);
    ASSERT_TRUE(dynamic_cast<RVOpeningTransaction *>(reread.get()));
    // Another store has its own numbers.
    QTemporaryDir other;
    auto otherContext = kit::make<kit::ManagedObjectContext>(RVStoreModel::current());
    kit::StoreError error;
    ASSERT_TRUE(otherContext->open(other.filePath(QStringLiteral("x.store")),
                                   kit::ManagedObjectContext::OpenMode::CreateIfMissing, &error));
    auto foreign = otherContext->insertNewObject(u"CashTransaction");
    EXPECT_EQ(dynamic_cast<RVTransaction *>(foreign.get())->id(), 1);
}

TEST_F(TransactionTest, TradeValuesAreRecomputedWhenRead)
{
    RVPortfolio *p = portfolio();
    RVOpeningTransaction *t = buy(p, stock(QStringLiteral("ACME")), day(2024, 1, 2), "100", "10", dec("5"));
    const QString uri = t->stringID();
    save();
    reopen();
    auto *reread = dynamic_cast<RVOpeningTransaction *>(managedObjectWithStringID(context.get(), uri).get());
    ASSERT_TRUE(reread);
    // 10 plus 5 over 100 shares, and below it 1000 plus 5 as cash paid. The reopened trade gives
    // these without the test calling for a recomputation.
    EXPECT_EQ(reread->costPerShare(), dec("10.05"));
    EXPECT_EQ(reread->commissionPerShare(), dec("0.05"));
    EXPECT_EQ(reread->amount(), dec("-1005"));
    EXPECT_TRUE(dynamic_cast<RVPortfolio *>(reread->portfolio()));
}

// Read from the store, a trade's derived values are there as its stored values are: nothing to save
// or undo. They stay derived values like any other: an edit changes them announced, and a trade that
// an undo brings back keeps them.
TEST_F(TransactionTest, DerivedValuesReadFromTheStoreAreNoChangeAndEditsStillAnnounceThem)
{
    RVPortfolio *p = portfolio();
    const QString uri = buy(p, stock(QStringLiteral("ACME")), day(2024, 1, 2), "100", "10", dec("5"))->stringID();
    save();
    reopen();
    // Held by a reference of its own, because the deletion saved further down makes the object
    // leave the context while the test goes on using it.
    Ref<RVOpeningTransaction> reread(
        dynamic_cast<RVOpeningTransaction *>(managedObjectWithStringID(context.get(), uri).get()));
    ASSERT_TRUE(reread);
    // Any change that loading had registered would surface here, before the checks that there is
    // nothing to save or undo.
    context->processPendingChanges();
    EXPECT_FALSE(context->hasChanges());
    EXPECT_FALSE(reread->hasChanges());
    EXPECT_FALSE(context->undoManager()->canUndo());
    EXPECT_EQ(reread->costPerShare(), dec("10.05"));

    int costChanges = 0;
    const kit::Observation observation =
        reread->observe(u"costPerShare", {}, [&](const kit::Change &) { ++costChanges; });
    // Each step gets an explicit group, so that one undo takes back exactly this edit and, later,
    // exactly the deletion.
    context->undoManager()->beginUndoGrouping();
    edit([&] {
        reread->setPricePerShare(dec("12"));
        reread->calculateTransientValues();
    });
    context->undoManager()->endUndoGrouping();
    EXPECT_EQ(reread->costPerShare(), dec("12.05"));
    // Setting the price and recomputing announce the new cost per share once between them; the
    // undo then announces the old one, which makes two.
    EXPECT_EQ(costChanges, 1);
    context->undoManager()->undo();
    EXPECT_EQ(reread->costPerShare(), dec("10.05"));
    EXPECT_EQ(costChanges, 2);

    context->undoManager()->beginUndoGrouping();
    edit([&] { reread->deleteObject(); });
    context->undoManager()->endUndoGrouping();
    save();
    // The saved deletion has taken the trade out of its context. The undo must put this same
    // object back, not another one read from the store.
    ASSERT_EQ(reread->managedObjectContext(), nullptr);
    context->undoManager()->undo();
    ASSERT_EQ(reread->managedObjectContext(), context.get());
    EXPECT_EQ(reread->costPerShare(), dec("10.05"));
    EXPECT_EQ(reread->commissionPerShare(), dec("0.05"));
    // The count stays at 2: the derived values return with the object and are not set again, so
    // observers hear nothing.
    EXPECT_EQ(costChanges, 2) << "brought back with the values it had";
}

TEST_F(TransactionTest, CopyKeepsTheValuesButNotTheLotsOrThePortfolio)
{
    RVPortfolio *p = portfolio();
    RVManagedObject *s = stock(QStringLiteral("ACME"));
    RVOpeningTransaction *opening = buy(p, s, day(2024, 1, 2), "100", "10");
    // Sells 150 while naming only the 100 shares there are. The replay below therefore leaves a
    // status other than matched, which makes it possible to see whether the copy takes the status
    // over.
    RVClosingTransaction *closing = sell(p, s, day(2024, 2, 2), "-150", "12", RVLotChain::ID, dec("3"));
    edit([&] { closing->setSpecificLots({{opening, dec("100")}}); });
    replay({opening, closing});
    ASSERT_EQ(closing->status(), RVLotChain::SpecifiedLotsUnmatched);

    // The copy is a new transaction with its own number. It shares the instrument but joins no
    // portfolio, so it changes no chain and no realized lots until someone places it.
    Ref<kit::ManagedObject> object = closing->copy();
    auto *copy = dynamic_cast<RVClosingTransaction *>(object.get());
    ASSERT_TRUE(copy);
    EXPECT_GT(copy->id(), closing->id());
    EXPECT_EQ(copy->costBasisMethod(), RVLotChain::ID);
    EXPECT_EQ(copy->quantity(), dec("-150"));
    // Taken over as a stored value, not worked out: the copy has no lots and has never been
    // replayed.
    EXPECT_EQ(copy->status(), RVLotChain::SpecifiedLotsUnmatched);
    EXPECT_EQ(copy->costPerShare(), closing->costPerShare());
    EXPECT_EQ(copy->instrument(), s);
    EXPECT_FALSE(copy->portfolio());
    EXPECT_TRUE(copy->specificLots().empty());
    EXPECT_TRUE(copy->closedLots().empty());
    EXPECT_TRUE(copy->lotsAfterTransaction().empty());
    // The source keeps everything of its own.
    EXPECT_EQ(closing->specificLots().size(), 1u);
    EXPECT_EQ(closing->closedLots().size(), 1u);
    // The portfolio still has just its two transactions, so copying has not added a third through
    // the relationship.
    EXPECT_EQ(p->transactions().size(), 2u);
}

TEST_F(TransactionTest, ClosingsRecordWhatTheyCloseInThePortfolio)
{
    RVPortfolio *p = portfolio();
    RVManagedObject *s = stock(QStringLiteral("ACME"));
    RVOpeningTransaction *january = buy(p, s, day(2024, 1, 2), "100", "10");
    RVOpeningTransaction *february = buy(p, s, day(2024, 2, 1), "50", "12");
    RVClosingTransaction *sale = sell(p, s, day(2024, 3, 1), "-120", "15");

    // First in first out, the 120 shares take all 100 from January and 20 of the 50 from February,
    // leaving 30 at 12.
    EXPECT_EQ(describe(replay({january, february, sale})), QStringLiteral("30@12"));
    EXPECT_EQ(sale->status(), RVLotChain::Matched);
    EXPECT_FALSE(sale->error());
    EXPECT_EQ(describe(sale->closedLots()), QStringLiteral("100@10 20@12"));
    EXPECT_EQ(describe(p->closedLots()), QStringLiteral("100@10 20@12"));
    for (const Ref<RVLot> &lot : sale->closedLots())
        EXPECT_EQ(lot->closingTrade()->transactionID, sale->id());
    // The sale brings 120 times 15, or 1800. The closed lots cost 1000 plus 240, so the gain is
    // 560.
    EXPECT_EQ(RVLotChain::realizedGain(p->closedLots()), dec("560"));

    // Replaying again makes the lots anew with the same numbers; the opening keeps its lot.
    const Ref<RVLot> ownLot = january->createdLots().front();
    EXPECT_EQ(describe(replay({january, february, sale})), QStringLiteral("30@12"));
    // Compares the lot objects, not their values: an opening updates the lot it already has, while
    // the pieces a sale cuts off are made anew. The realized lots are replaced too, not added a
    // second time.
    EXPECT_EQ(january->createdLots().front(), ownLot);
    EXPECT_EQ(january->createdLots().size(), 1u);
    EXPECT_EQ(describe(p->closedLots()), QStringLiteral("100@10 20@12"));

    // An edited sale closes less: the January lot is open again and no longer marked closed.
    edit([&] { sale->setQuantity(dec("-30")); });
    sale->calculateTransientValues();
    // Now 30 of the January shares are closed and 70 stay open, with all 50 of February. Lots left
    // from the earlier, larger sale must be gone from the portfolio.
    EXPECT_EQ(describe(replay({january, february, sale})), QStringLiteral("50@12 70@10"));
    EXPECT_EQ(describe(p->closedLots()), QStringLiteral("30@10"));
    EXPECT_FALSE(ownLot->isClosed());

    // An edited opening rewrites its lot.
    edit([&] { january->setQuantity(dec("80")); });
    january->calculateTransientValues();
    replay({january, february, sale});
    // Recomputing the trade does not touch its lot by itself; the replay before this line is what
    // brings the 80 shares into it.
    EXPECT_EQ(describe(january->lotsAfterTransaction()), QStringLiteral("80@10"));

    // Deleting the sale takes its lots out of the realized lots and reopens what it closed.
    edit([&] { sale->deleteObject(); });
    EXPECT_TRUE(p->closedLots().empty());
    EXPECT_FALSE(january->createdLots().front()->isClosed());
    EXPECT_TRUE(sale->isDeleted());
}

TEST_F(TransactionTest, TransfersOutCloseLotsWithoutRealizingThem)
{
    RVPortfolio *p = portfolio();
    RVManagedObject *s = stock(QStringLiteral("ACME"));
    RVOpeningTransaction *opening = buy(p, s, day(2024, 1, 2), "100", "10");
    RVClosingTransaction *out = sell(p, s, day(2024, 2, 2), "-50", "12", 0, std::nullopt, true);
    EXPECT_EQ(describe(replay({opening, out})), QStringLiteral("50@10"));
    // The transaction still records what it closed, so the shares leave the chain. Only the
    // portfolio's realized lots stay empty, because moving shares out realizes no gain.
    EXPECT_EQ(describe(out->closedLots()), QStringLiteral("50@10"));
    EXPECT_TRUE(p->closedLots().empty());
}

TEST_F(TransactionTest, SpecificLotsAreNamedByTheirOpeningTransactions)
{
    RVPortfolio *p = portfolio();
    RVManagedObject *s = stock(QStringLiteral("ACME"));
    RVOpeningTransaction *january = buy(p, s, day(2024, 1, 2), "100", "10");
    RVOpeningTransaction *february = buy(p, s, day(2024, 2, 1), "50", "12");
    RVClosingTransaction *sale = sell(p, s, day(2024, 3, 1), "-50", "15", RVLotChain::ID);

    edit([&] { sale->setSpecificLots({{february, dec("50")}}); });
    // First in first out would have taken January; naming February leaves all 100 of January and
    // closes the 50 at 12.
    EXPECT_EQ(describe(replay({january, february, sale})), QStringLiteral("100@10"));
    EXPECT_EQ(sale->status(), RVLotChain::Matched);
    EXPECT_EQ(describe(sale->closedLots()), QStringLiteral("50@12"));

    // Specified lots short of the sale: the rest first in, first out, status 2.
    edit([&] { sale->setSpecificLots({{february, dec("30")}}); });
    // February gives the 30 it is named for and January, first in line, the other 20. That leaves
    // 20 and 80.
    EXPECT_EQ(describe(replay({january, february, sale})), QStringLiteral("20@12 80@10"));
    EXPECT_EQ(sale->status(), RVLotChain::SpecifiedLotsUnmatched);
    EXPECT_EQ(describe(sale->closedLots()), QStringLiteral("20@10 30@12"));

    // Read without a replay: the code lists number and quantity of each specifier, joined by a
    // plus sign, although together they exceed the 50 shares sold.
    edit([&] { sale->setSpecificLots({{january, dec("25")}, {february, dec("50")}}); });
    EXPECT_EQ(sale->specificLots().size(), 2u);
    const QString expected = QStringLiteral("%1:25+%2:50").arg(january->id()).arg(february->id());
    EXPECT_EQ(sale->lotSpecificationCode(), expected);
    EXPECT_EQ(sale->accountingMethodCode(), QStringLiteral("ID"));

    // More shares than the lot holds: first in, first out, status 2.
    edit([&] { sale->setSpecificLots({{february, dec("80")}}); });
    // The specifier asks for 80 of a lot of 50 and is dropped as a whole, not cut down to 50. The
    // sale then closes 50 from January.
    EXPECT_EQ(describe(replay({january, february, sale})), QStringLiteral("50@10 50@12"));
    EXPECT_EQ(sale->status(), RVLotChain::SpecifiedLotsUnmatched);
    EXPECT_EQ(sale->error(), QStringLiteral("The specified lots for this transaction could not be matched."));

    // A specifier of the wrong sign is refused with an error.
    edit([&] { sale->setSpecificLots({{february, dec("-10")}}); });
    RVError error;
    // Called directly, with the lots left after February by the last replay, because the helper
    // passes no error object to look at.
    sale->updateLotsWithLotsBeforeTransaction(&february->lotsAfterTransaction(), &error);
    EXPECT_TRUE(error);
    EXPECT_EQ(sale->status(), RVLotChain::SpecifiedLotsUnmatched);

    edit([&] { sale->setCostBasisMethod(RVLotChain::LIFO); });
    // Specifiers count only under the specific lot method. Changing the method is enough to
    // silence them; none is removed here.
    EXPECT_FALSE(sale->lotSpecificationCode());
    EXPECT_EQ(sale->accountingMethodCode(), QStringLiteral("LIFO"));
    EXPECT_EQ(sale->accountingMethod(), RVLotChain::LIFO);
}

// The matched quantity is what closings name of an opening, expressed in the shares of the lot it
// is asked of. The chain is set up so that splits, short lots and remainders each need their own
// conversion.
TEST_F(TransactionTest, MatchedQuantitiesCountTheSpecifiersOfTheOpening)
{
    RVPortfolio *p = portfolio();
    RVManagedObject *a = stock(QStringLiteral("ACME"));
    RVManagedObject *b = stock(QStringLiteral("SHRT"));
    RVOpeningTransaction *named = buy(p, a, day(2024, 1, 2), "100", "10");
    RVOpeningTransaction *unnamed = buy(p, a, day(2024, 2, 1), "50", "12");
    RVClosingTransaction *march = sell(p, a, day(2024, 3, 1), "-40", "15", RVLotChain::ID);
    edit([&] { march->setSpecificLots({{named, dec("40")}}); });
    auto *split = RVSplitTransaction::splitTransactionWithPortfolio(p, a, dec("1"), dec("2"), day(2024, 4, 1)).get();
    // 60 shares after the split are 30 before it.
    RVClosingTransaction *may = sell(p, a, day(2024, 5, 1), "-60", "8", RVLotChain::ID);
    edit([&] { may->setSpecificLots({{named, dec("60")}}); });
    RVOpeningTransaction *shortSale = buy(p, b, day(2024, 1, 2), "-100", "20");
    // Covers more than is short: the rest opens a long remainder lot of the cover.
    RVClosingTransaction *cover = sell(p, b, day(2024, 3, 1), "150", "15", RVLotChain::ID);
    // The specifier has the sign of the lot it names, so it is negative although the cover's own
    // quantity is positive.
    edit([&] { cover->setSpecificLots({{shortSale, dec("-40")}}); });
    // Replayed through the portfolio from the earliest possible date, so each instrument's whole
    // chain gets its lots.
    p->updateLotsForInstrument(a, kit::Date::distantPast());
    p->updateLotsForInstrument(b, kit::Date::distantPast());
    ASSERT_EQ(may->status(), RVLotChain::Matched);

    // Finds the first lot that goes back to the given opening, or null, which the loop below
    // rejects before it uses the lot.
    const auto lotOf = [](const LotSet &lots, const RVTransaction *opening) -> Ref<RVLot> {
        for (const Ref<RVLot> &lot : lots)
            if (lot->openingTransactionID() == opening->id())
                return lot;
        return nullptr;
    };
    struct Case
    {
        const char *name;
        Ref<RVLot> lot;
        const char *matched;
        const char *unmatched;
    };
    // The first buy is named for 40 before the split and for 60 after it, which is 30 in its own
    // shares: 70 of 100. After the split that same 70 counts as 140 against a lot of 120, hence
    // -20. The cover buys 150 against 100 short, and its remaining 50 are named by nobody.
    const Case cases[] = {
        {"the opening's own lot", named->createdLots().front(), "70", "30"},
        {"a lot of it after the split", lotOf(split->lotsAfterTransaction(), named), "140", "-20"},
        {"an opening no closing names", unnamed->createdLots().front(), "0", "50"},
        {"a short lot", shortSale->createdLots().front(), "-40", "-60"},
        {"the remainder of a closing", lotOf(cover->lotsAfterTransaction(), cover), "0", "50"},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(c.lot) << c.name;
        EXPECT_EQ(c.lot->matchedQuantity(), dec(c.matched)) << c.name;
        EXPECT_EQ(c.lot->unmatchedQuantity(), dec(c.unmatched)) << c.name;
        EXPECT_EQ(c.lot->valueForKey(u"unmatchedQuantity").toDecimal(), dec(c.unmatched)) << c.name;
    }

    // Replaced specifiers no longer count.
    edit([&] { march->setSpecificLots({}); });
    // Only the 30 of the May sale still count. No replay is needed, since the quantity is read
    // from the specifiers and not from the lots.
    EXPECT_EQ(named->createdLots().front()->matchedQuantity(), dec("30"));
    edit([&] { march->deleteObject(); });
    edit([&] { may->deleteObject(); });
    // Both closings are deleted, and the pending changes are processed before the read, so that
    // their specifiers no longer count.
    context->processPendingChanges();
    EXPECT_EQ(named->createdLots().front()->matchedQuantity(), dec("0"));
}

TEST_F(TransactionTest, SplitsIncomeAndAdjustmentsInTheChain)
{
    RVPortfolio *p = portfolio();
    RVManagedObject *s = stock(QStringLiteral("ACME"));
    RVOpeningTransaction *opening = buy(p, s, day(2024, 1, 2), "100", "30");
    auto *split = RVSplitTransaction::splitTransactionWithPortfolio(p, s, dec("2"), dec("3"), day(2024, 2, 1)).get();
    auto *income = insert<RVIncomeTransaction>("IncomeTransaction");
    income->setInstrument(s);
    income->setAmount(dec("12"));
    auto *adjustment = insert<RVCostBasisAdjustingTransaction>("CostBasisAdjustingTransaction");
    adjustment->setInstrument(s);
    adjustment->setAmount(dec("0"));
    edit([&] { adjustment->setAdjustment(dec("300")); });

    // Three shares for two make 150 of 100, and the cost falls from 30 to 20, so the lot's total
    // of 3000 stays the same.
    EXPECT_EQ(describe(replay({opening, split})), QStringLiteral("150@20"));
    // A copy, because the split's own lots are replaced further down when it is updated again.
    const LotSet afterSplit = split->lotsAfterTransaction();
    income->updateLotsWithLotsBeforeTransaction(&afterSplit, nullptr);
    ASSERT_EQ(income->lotsAfterTransaction().size(), 1u);
    // Income changes no lot, so the same lot object passes through instead of an equal new one.
    EXPECT_EQ(income->lotsAfterTransaction().front(), afterSplit.front());
    EXPECT_EQ(income->income(), dec("12"));
    // A positive adjustment lowers the cost: 300 over 150 shares is 2 per share, from 20 to 18.
    EXPECT_EQ(describe(adjustment->updateLotsWithLotsBeforeTransaction(&afterSplit, nullptr)),
              QStringLiteral("150@18"));
    EXPECT_EQ(adjustment->typeCode(), QStringLiteral("COST-BASIS-ADJUSTMENT"));

    // A split of 0 shares for 1 is refused: the lots pass through unchanged.
    edit([&] { split->setNumerator(dec("0")); });
    RVError error;
    const LotSet lots = split->updateLotsWithLotsBeforeTransaction(&opening->lotsAfterTransaction(), &error);
    EXPECT_TRUE(error);
    EXPECT_EQ(describe(lots), QStringLiteral("100@30"));
    // The chain is long only, so just the long part has a value; the short part is absent rather
    // than empty, even after a refused split.
    EXPECT_FALSE(split->longLotsAfterTransaction() && split->shortLotsAfterTransaction());
    ASSERT_TRUE(split->longLotsAfterTransaction());
    EXPECT_FALSE(split->shortLotsAfterTransaction());

    // A split with no lots before has none after.
    edit([&] { split->setNumerator(dec("3")); });
    // With nothing before it the null pointer must be accepted, and the split must not make a lot
    // out of nothing.
    EXPECT_TRUE(split->updateLotsWithLotsBeforeTransaction(nullptr, nullptr).empty());
}

TEST_F(TransactionTest, UndoingAnEditBringsBackItsLots)
{
    RVPortfolio *p = portfolio();
    RVManagedObject *s = stock(QStringLiteral("ACME"));
    kit::UndoManager *undo = context->undoManager();
    // Building the trades and replaying them form one group, apart from the edit that follows, so
    // a single undo later takes back only the edit.
    undo->beginUndoGrouping();
    RVOpeningTransaction *opening = buy(p, s, day(2024, 1, 2), "100", "10");
    RVClosingTransaction *sale = sell(p, s, day(2024, 2, 2), "-40", "12");
    replay({opening, sale});
    undo->endUndoGrouping();
    context->processPendingChanges();
    ASSERT_EQ(describe(p->closedLots()), QStringLiteral("40@10"));

    undo->beginUndoGrouping();
    edit([&] { sale->setQuantity(dec("-140")); });
    sale->calculateTransientValues();
    // The replay belongs inside the group: its lot changes are recorded there, next to the new
    // quantity, and so return together with it.
    replay({opening, sale});
    undo->endUndoGrouping();
    ASSERT_EQ(sale->status(), RVLotChain::UnmatchedLotsClosed);
    // Selling 140 of 100 closes the whole lot and opens a short one of 40 at the sale's price.
    // Only the closed 100 are realized.
    ASSERT_EQ(describe(sale->lotsAfterTransaction()), QStringLiteral("-40@12"));
    ASSERT_EQ(describe(p->closedLots()), QStringLiteral("100@10"));

    // No replay is called from here on. Every lot, status and realized lot checked below must come
    // from the undo itself.
    undo->undo();
    EXPECT_EQ(sale->quantity(), dec("-40"));
    EXPECT_EQ(sale->status(), RVLotChain::Matched);
    EXPECT_EQ(describe(sale->lotsAfterTransaction()), QStringLiteral("60@10"));
    EXPECT_EQ(describe(sale->closedLots()), QStringLiteral("40@10"));
    EXPECT_EQ(describe(p->closedLots()), QStringLiteral("40@10"));
    // A sale of 40 leaves part of the opening's lot, so it counts as open; closing all 100 marks
    // it closed, as the redo shows.
    EXPECT_FALSE(opening->createdLots().front()->isClosed());

    undo->redo();
    EXPECT_EQ(describe(sale->lotsAfterTransaction()), QStringLiteral("-40@12"));
    EXPECT_EQ(describe(p->closedLots()), QStringLiteral("100@10"));
    EXPECT_TRUE(opening->createdLots().front()->isClosed());
}

} // namespace
