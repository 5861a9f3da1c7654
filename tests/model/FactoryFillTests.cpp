// A transaction that no one has seen yet and that is in no portfolio (made by a factory, or filled in
// by an importer) puts its values straight into its columns instead of through the announced setters.
// It must answer every key as its twin made the announced way (observed from its insertion, so that
// every change is told), with the same lots, cash and positions, the same change notices (inserted,
// never updated), the same undo and redo of the whole import, and the same store read back.

#include "ModelFixture.h"

#include "model/RVPosition.h"

#include "kit/KeyValueObserving.h"
#include "kit/NotificationCenter.h"

#include <functional>
#include <set>
#include <vector>

using kit::Ref;
using kit::Value;
using modeltest::dec;

namespace {

using Fill = std::function<void(RVTransaction *)>;

// Each case: the entity and the setters a factory or an importer calls, in its order, with the
// portfolio set last.
struct Case
{
    // Put in the trace of the import loop, so that a failure there tells which case it belongs to.
    const char *name;
    // The twin is inserted under this entity name, and fill() then casts it without a check. The
    // name must therefore be the entity that make() creates.
    const char *entity;
    // Makes the transaction the ordinary way (a factory, or insertNewObject and the setters).
    std::function<RVTransaction *(RVPortfolio *, RVManagedObject *)> make;
    // The same setters on an object made by hand (the portfolio set by the caller afterwards).
    Fill fill;
};

// Holds the comparisons that the test repeats after the import, after the redo and after the store
// is read back. They take two transactions or a portfolio and change nothing, so they can be
// called at any stage.
class FactoryFill : public modeltest::ModelTest
{
protected:
    // Every key the transaction answers by the entity's properties and by its class, but its number
    // and its portfolio (which differ by construction).
    std::vector<QString> keysOf(const RVTransaction *t) const
    {
        // The list is built from the first transaction alone. That is enough because
        // expectSameAnswers() has already stopped if the two entities differ.
        std::vector<QString> keys;
        // Lots are objects of each chain's own: they are compared by what they hold.
        static const QStringList lots = {QStringLiteral("createdLots"), QStringLiteral("lotsAfterTransaction"),
                                         QStringLiteral("closedLots")};
        for (const kit::PropertyDescription *p : t->entity()->properties())
            if (p->name() != u"id" && p->name() != u"portfolio" && !lots.contains(p->name()))
                keys.push_back(p->name());
        // These are asked of each kind, whether or not the key says much about it. A name that is
        // also a property is compared twice, which does no harm.
        for (const char *key : {"roundedAmount", "incomeCategoryName", "accountingMethodCode", "error", "income",
                                "typeCode", "type", "splitRatio"})
            keys.push_back(QString::fromLatin1(key));
        return keys;
    }

    // A differing entity or lot type ends this function early, but not the test that called it.
    // Differing values are recorded one by one, so a single run shows each key that is wrong.
    void expectSameAnswers(const RVTransaction *fast, const RVTransaction *slow)
    {
        // Must come first: the keys are read from one side only, and the cast of the slow closing
        // transaction below relies on both having the same class.
        ASSERT_EQ(fast->entity(), slow->entity());
        for (const QString &key : keysOf(fast)) {
            const Value a = fast->valueForKey(key), b = slow->valueForKey(key);
            // The kind is compared beside the value, so the check does not depend on how == treats
            // values of different kinds.
            EXPECT_TRUE(a == b && a.kind() == b.kind()) << key.toStdString() << ": " << a.description().toStdString()
                                                        << " against " << b.description().toStdString();
        }
        // The two numbers differ by construction and can't be compared. What can be checked is
        // that the directly filled transaction got one at all.
        EXPECT_NE(fast->id(), 0);
        EXPECT_EQ(fast->isInserted(), slow->isInserted());
        EXPECT_EQ(fast->hasChanges(), slow->hasChanges());
        auto *fastLots = dynamic_cast<const RVInstrumentTransaction *>(fast);
        auto *slowLots = dynamic_cast<const RVInstrumentTransaction *>(slow);
        // Both have lots or neither has. After this a test of fastLots is enough before slowLots
        // is used.
        ASSERT_EQ(!fastLots, !slowLots);
        if (fastLots) {
            EXPECT_EQ(modeltest::describe(fastLots->lotsAfterTransaction()),
                      modeltest::describe(slowLots->lotsAfterTransaction()));
            EXPECT_EQ(modeltest::describe(fastLots->createdLots()), modeltest::describe(slowLots->createdLots()));
        }
        if (auto *closing = dynamic_cast<const RVClosingTransaction *>(fast)) {
            EXPECT_EQ(modeltest::describe(closing->closedLots()),
                      modeltest::describe(static_cast<const RVClosingTransaction *>(slow)->closedLots()));
        }
    }

    // Describes a portfolio as text, so that one comparison covers its positions and its cash. A
    // missing cost basis or cash is written as -1: a position of 3 without a cost basis reads
    // "3@-1". Without a set of positions just the cash part remains.
    static QString positionsOf(RVPortfolio *p)
    {
        QStringList items;
        if (p->positions())
            for (const Ref<RVPosition> &position : *p->positions())
                items << position->quantity().toString() + u'@' +
                        position->costBasis().value_or(kit::Decimal(-1)).toString();
        // The order in which a portfolio lists its positions must not matter. Sorting as text is
        // enough, since both sides are sorted alike.
        items.sort();
        return items.join(u' ') + QStringLiteral(" cash ") + p->cash().value_or(kit::Decimal(-1)).toString();
    }
};

// The cases are run in this order into the same two portfolios, so later ones build on earlier
// ones. In each case make() and fill() must carry the same values, or the twins differ for no
// fault of the model.
std::vector<Case> cases(RVIncomeCategory *dividends)
{
    using D = std::optional<kit::Decimal>;
    // The openings on d1 and d2 bring 100 + 3 + 7 = 110 units, so the sale of 40 on d3 has lots to
    // close. The dividend comes last in the list but is dated d2, so it is entered behind the sale
    // and the split that are already there.
    const kit::Date d1 = modeltest::day(2024, 3, 4), d2 = modeltest::day(2024, 5, 6), d3 = modeltest::day(2024, 7, 8);
    return {
        {"a purchase", "OpeningTransaction",
         [=](RVPortfolio *p, RVManagedObject *i) {
             // A raw pointer is handed out, so something other than the Ref returned here must
             // hold the transaction until the test takes a Ref of its own.
             return RVOpeningTransaction::openingTransactionWithPortfolio(p, i, dec("100"), dec("12.5"), std::nullopt,
                                                                          dec("9.99"), d1, false, nullptr, QString())
                 .get();
         },
         [=](RVTransaction *t) {
             auto *o = static_cast<RVOpeningTransaction *>(t);
             o->setQuantity(dec("100"));
             o->setCommission(D(dec("9.99")));
             o->setPricePerShare(dec("12.5"));
             o->setIsTransfer(false);
             o->setDate(d1);
             o->setNotes(QString());
             // The currency is no argument of the factory. The twin is given the one the factory
             // is expected to fill in by itself.
             o->setTradeCurrency(QStringLiteral("USD"));
         }},
        {"a reinvestment in another currency, with notes", "OpeningTransaction",
         [=](RVPortfolio *p, RVManagedObject *i) {
             return RVOpeningTransaction::openingTransactionWithPortfolio(p, i, dec("3"), dec("41.25"), dec("1.0825"),
                                                                          std::nullopt, d2, false, dividends,
                                                                          QStringLiteral("reinvested"))
                 .get();
         },
         [=](RVTransaction *t) {
             auto *o = static_cast<RVOpeningTransaction *>(t);
             o->setQuantity(dec("3"));
             // An empty optional, as the factory's std::nullopt: no commission, which is not the
             // same as a commission of zero.
             o->setCommission(D());
             o->setPricePerShare(dec("41.25"));
             o->setIsTransfer(false);
             o->setDate(d2);
             o->setNotes(QStringLiteral("reinvested"));
             o->setIncomeCategory(dividends);
             o->setTradeCurrency(QStringLiteral("USD"));
             // The rate is set in this case alone. The other trades pass std::nullopt to the
             // factory, and their twins leave the setter uncalled.
             o->setExchangeRate(dec("1.0825"));
         }},
        {"a transfer in", "OpeningTransaction",
         [=](RVPortfolio *p, RVManagedObject *i) {
             return RVOpeningTransaction::openingTransactionWithPortfolio(p, i, dec("7"), dec("10"), std::nullopt,
                                                                          std::nullopt, d2, true, nullptr, QString())
                 .get();
         },
         [=](RVTransaction *t) {
             auto *o = static_cast<RVOpeningTransaction *>(t);
             o->setQuantity(dec("7"));
             o->setCommission(D());
             o->setPricePerShare(dec("10"));
             o->setIsTransfer(true);
             o->setDate(d2);
             o->setNotes(QString());
             o->setTradeCurrency(QStringLiteral("USD"));
         }},
        {"a sale first in, first out", "ClosingTransaction",
         [=](RVPortfolio *p, RVManagedObject *i) {
             return RVClosingTransaction::closingTransactionWithPortfolio(
                        p, i, dec("-40"), dec("15"), std::nullopt, dec("4.95"), d3, RVLotChain::FIFO, false, QString())
                 .get();
         },
         [=](RVTransaction *t) {
             auto *c = static_cast<RVClosingTransaction *>(t);
             // A sale has a negative quantity, here as in the factory call.
             c->setQuantity(dec("-40"));
             c->setCommission(D(dec("4.95")));
             c->setPricePerShare(dec("15"));
             c->setDate(d3);
             c->setCostBasisMethod(RVLotChain::FIFO);
             c->setNotes(QString());
             c->setIsTransfer(false);
             c->setTradeCurrency(QStringLiteral("USD"));
         }},
        {"a split", "SplitTransaction",
         [=](RVPortfolio *p, RVManagedObject *i) {
             // The denominator comes before the numerator: 1 and then 3 makes three units out of
             // one.
             return RVSplitTransaction::splitTransactionWithPortfolio(p, i, dec("1"), dec("3"), d3).get();
         },
         [=](RVTransaction *t) {
             auto *s = static_cast<RVSplitTransaction *>(t);
             s->setDenominator(dec("1"));
             s->setNumerator(dec("3"));
             s->setDate(d3);
         }},
        {"a dividend filled in by hand", "IncomeTransaction",
         [=](RVPortfolio *p, RVManagedObject *i) {
             auto *t = dynamic_cast<RVIncomeTransaction *>(
                 p->managedObjectContext()->insertNewObject(u"IncomeTransaction").get());
             t->setInstrument(i);
             // Setting the instrument must not end the unseen state. If it did, the values below
             // would take the announced way on both sides and the comparison would prove nothing.
             EXPECT_TRUE(t->isUnseenInsertion());
             t->setAmount(dec("12.34"));
             t->setDate(d2);
             t->setNotes(QStringLiteral("Q2"));
             // Comes last because a transaction counts as unseen only while it is in no portfolio.
             t->setPortfolio(p);
             return t;
         },
         [=](RVTransaction *t) {
             // No instrument here: the test sets it on each twin that has one before it calls
             // fill().
             t->setAmount(dec("12.34"));
             t->setDate(d2);
             t->setNotes(QStringLiteral("Q2"));
         }},
    };
}

} // namespace

// Each case is made twice, side by side: directly in one portfolio and, under observation, in the
// other. The pairs are then compared after the import, after undo and redo, and after a reopening
// of the store.
TEST_F(FactoryFill, ATransactionFilledInUnseenAnswersAsOneMadeWithEveryChangeTold)
{
    RVPortfolio *fastPortfolio = portfolio(QStringLiteral("Filled"));
    RVPortfolio *slowPortfolio = portfolio(QStringLiteral("Told"));
    // One instrument: each portfolio keeps its own chain of it.
    RVManagedObject *fastStock = stock(QStringLiteral("AAA"));
    // keysOf() leaves out the portfolio but not the instrument, so the twins must share one object
    // to answer alike.
    RVManagedObject *slowStock = fastStock;
    auto *dividends = insert<RVIncomeCategory>("IncomeCategory");
    dividends->setName(QStringLiteral("Dividends"));
    // Closes the setup: its changes are processed before the listener exists, and its undo steps
    // are dropped so that the one undo below can mean nothing but the import.
    context->processPendingChanges();
    context->undoManager()->removeAllActions();

    // What the objects-did-change notifications name, from the import to its end.
    std::set<kit::ManagedObject *> inserted, updated;
    const auto listening = kit::NotificationCenter::defaultCenter().addObserver(
        kit::ManagedObjectContext::objectsDidChangeNotification, context.get(), [&](const kit::Notification &n) {
            for (const Value &v : n.userInfoValue(Value(kit::ManagedObjectContext::insertedObjectsKey)).toSet())
                inserted.insert(v.toObject<kit::ManagedObject>());
            for (const Value &v : n.userInfoValue(Value(kit::ManagedObjectContext::updatedObjectsKey)).toSet())
                updated.insert(v.toObject<kit::ManagedObject>());
        });

    std::vector<std::pair<Ref<RVTransaction>, Ref<RVTransaction>>> pairs;
    std::vector<kit::Observation> watching;
    {
        // Both scopes span the whole loop, and the inner one ends first. Nested like this they
        // make one undo step for the two portfolios, which the single undo below depends on.
        RVPortfolio::BulkInsertion bulk(fastPortfolio, QStringLiteral("Import"));
        RVPortfolio::BulkInsertion inner(slowPortfolio, QString());
        for (const Case &c : cases(dividends)) {
            SCOPED_TRACE(c.name);
            Ref<RVTransaction> fast(c.make(fastPortfolio, fastStock));
            Ref<kit::ManagedObject> object = context->insertNewObject(QString::fromLatin1(c.entity));
            Ref<RVTransaction> slow(dynamic_cast<RVTransaction *>(object.get()));
            ASSERT_TRUE(fast && slow);
            // Someone follows the twin from the start: each of its changes is told.
            watching.push_back(slow->observe(u"amount", 0, [](const kit::Change &) {}));
            // Observing is what ends the unseen state, although the callback does nothing. It has
            // to happen before the first setter, or the twin could be filled directly as well.
            ASSERT_FALSE(slow->isUnseenInsertion());
            if (auto *instrumentTransaction = dynamic_cast<RVInstrumentTransaction *>(slow.get()))
                instrumentTransaction->setInstrument(slowStock);
            c.fill(slow.get());
            // Called after fill(), when all the values it can work from are set, and before the
            // portfolio takes the trade in.
            if (auto *trade = dynamic_cast<RVTradeTransaction *>(slow.get()))
                trade->calculateTransientValues();
            slow->setPortfolio(slowPortfolio);
            pairs.emplace_back(fast, slow);
        }
    }
    // Delivers the notices still waiting. It must run after the bulk scopes have ended and before
    // the listener is removed, or the two sets would miss objects.
    context->processPendingChanges();
    // Observers and listener go before the undo and redo, whose notices must not be counted as
    // part of the import.
    watching.clear();
    kit::NotificationCenter::defaultCenter().removeObservation(listening);

    auto expectTwins = [&] {
        for (const auto &[fast, slow] : pairs) {
            SCOPED_TRACE(fast->entity()->name().toStdString());
            expectSameAnswers(fast.get(), slow.get());
            // The portfolio is checked here because keysOf() leaves it out.
            EXPECT_EQ(fast->portfolio(), fastPortfolio);
            EXPECT_EQ(slow->portfolio(), slowPortfolio);
        }
        EXPECT_EQ(positionsOf(fastPortfolio), positionsOf(slowPortfolio));
    };
    expectTwins();
    for (const auto &[fast, slow] : pairs) {
        EXPECT_TRUE(inserted.count(fast.get())) << "a new transaction is told as inserted";
        EXPECT_FALSE(updated.count(fast.get())) << "and never as updated";
        // A count in a set is 0 or 1, so with the two checks above this demands that the twin,
        // too, was told as inserted and not as updated.
        EXPECT_EQ(inserted.count(fast.get()), inserted.count(slow.get()));
        EXPECT_EQ(updated.count(fast.get()), updated.count(slow.get()));
    }

    // One undo takes the whole import back, its redo brings back every value and lot exactly.
    const QString before = positionsOf(fastPortfolio);
    ASSERT_TRUE(context->undoManager()->canUndo());
    context->undoManager()->undo();
    EXPECT_TRUE(fastPortfolio->transactions().empty());
    EXPECT_TRUE(slowPortfolio->transactions().empty());
    // An undone insertion may show as deleted or as an object without a context. Either will do.
    for (const auto &[fast, slow] : pairs)
        EXPECT_TRUE(fast->isDeleted() || !fast->managedObjectContext());
    // The pairs still hold the objects from before the undo, so the redo must bring back these
    // very objects and not make new ones.
    context->undoManager()->redo();
    expectTwins();
    // Twins that are wrong in the same way would still agree with each other. The text from before
    // the undo rules that out.
    EXPECT_EQ(positionsOf(fastPortfolio), before);

    // The same store read back.
    std::vector<std::pair<qint32, qint32>> ids;
    // Objects don't survive the reopening, so the numbers are kept to find each pair again. The
    // Refs are dropped before the old context goes.
    for (const auto &[fast, slow] : pairs)
        ids.emplace_back(fast->id(), slow->id());
    save();
    pairs.clear();
    reopen();
    std::map<qint32, RVTransaction *> byId;
    for (kit::ManagedObject *object :
         context->objectsOfEntity(context->model().entityNamed(QStringLiteral("Transaction"))))
        if (auto *t = dynamic_cast<RVTransaction *>(object))
            byId[t->id()] = t;
    // Six cases make twelve transactions. Two with the same number would share one place in the
    // map and make it too small.
    ASSERT_EQ(byId.size(), ids.size() * 2);
    for (const auto &[fastId, slowId] : ids) {
        SCOPED_TRACE(fastId);
        expectSameAnswers(byId.at(fastId), byId.at(slowId));
    }
}
