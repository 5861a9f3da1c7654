/*
 * Drives the scripting interface against real document files in temporary folders, checking what a
 * script gets back, what the document then holds and what reaches the disk. Objects are passed
 * around as ID strings: a test makes them through the interface, keeps the returned IDs, and hands
 * these to later reads, changes and deletions. Refused calls are compared by exact message and
 * error code, usually followed by a look at the state to show that nothing moved. A second group
 * of helpers reopens a copy of the file, or makes saving fail, to tell a change in memory from a
 * change that was stored. The interface works on a raw document pointer, so it is released before
 * the document throughout.
 */
#include "app/scripting/RVScriptingInterface.h"

#include "model/RVDocument.h"
#include "model/RVDocumentServices.h"
#include "model/RVInstrument.h"
#include "model/RVPortfolio.h"
#include "model/RVPosition.h"
#include "model/RVWatchLists.h"

#include "quotedata/RVHistoricalQuote.h"

#include "EventLoopHelpers.h"
#include "FullDisk.h"
#include "ScopedDocumentServices.h"

#include "kit/UndoManager.h"

#include <QDateTime>
#include <QFile>
#include <QTimeZone>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

// Readable failures.
inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

namespace {

// A database document in a temporary folder with the scripting interface over it; the undo groups
// are the ones the interface opens.
class ScriptingTest : public ::testing::Test
{
protected:
    // A failed ASSERT here makes GoogleTest skip the test body, so tests can use document and
    // scripting without checking them for null.
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        document = kit::make<RVDocument>();
        RVError error;
        ASSERT_TRUE(document->openAtPath(folder.filePath(QStringLiteral("Ruvello.rvdb")), &error))
            << error.localizedDescription().toStdString();
        // With grouping by event off, no undo group waits for a pass of the event loop to close
        // it. Tests can call undo() straight after an interface call and take back just that call.
        document->undoManager()->setGroupsByEvent(false);
        scripting = std::make_unique<RVScriptingInterface>(document.get());
    }
    // GoogleTest calls this even when SetUp stopped at an ASSERT, so scripting may still be null
    // here. The interface goes first because it was built on document.get() and does not own the
    // document. The event loop then runs while the folder still exists, since the folder is a
    // member and is removed only with the fixture.
    void TearDown() override
    {
        scripting.reset();
        document.reset();
        rvtest::runUntilIdle();
    }

    // Fails the test without stopping it: a refused make is reported with its class and message,
    // and the caller goes on with an empty ID. Later failures in the same test may only be the
    // result of this first one.
    QString make(const QString &className, const kit::Dictionary &properties)
    {
        RVError error;
        const std::optional<QString> id = scripting->make(className, properties, &error);
        EXPECT_TRUE(id) << className.toStdString() << ": " << error.localizedDescription().toStdString();
        return id.value_or(QString());
    }
    // Reads a property as text. A property without a value and a failed read both come back as an
    // empty string, but the failed read also marks the test as failed, so comparing with QString()
    // does check for an unset property.
    QString text(const QString &id, const QString &key)
    {
        RVError error;
        const std::optional<kit::Value> value = scripting->get(id, key, &error);
        EXPECT_TRUE(value) << key.toStdString() << ": " << error.localizedDescription().toStdString();
        return value ? value->toString() : QString();
    }
    // The quantity of the portfolio's only position, "" with none.
    QString positionQuantity(const QString &portfolioID)
    {
        RVError error;
        // An empty list is a valid answer and gives "", while no list at all fails the test. That
        // lets a test use "" to check that a position has gone.
        const auto positions = scripting->objects(portfolioID, QStringLiteral("positions"), &error);
        EXPECT_TRUE(positions);
        if (!positions || positions->isEmpty())
            return QString();
        return text(positions->front(), QStringLiteral("quantity"));
    }
    // A dollar portfolio with a stock and a buy of 10 at 12.50 on 2024-03-01.
    struct Bought
    {
        // IDs as the interface returned them, not names or symbols.
        QString portfolio, stock, buy;
    };
    // Builds the starting point for the tests that need a transaction. The portfolio and the stock
    // come first because the transaction refers to both by ID. The amount is negative as the
    // purchase takes money out: 10 shares at 12.50 with no commission is -125.
    Bought buyTen()
    {
        Bought b;
        b.portfolio = make(QStringLiteral("Portfolio"),
                           {{QStringLiteral("name"), kit::Value(QStringLiteral("Main"))},
                            {QStringLiteral("currency"), kit::Value(QStringLiteral("USD"))}});
        b.stock = make(QStringLiteral("Stock"),
                       {{QStringLiteral("name"), kit::Value(QStringLiteral("Acme"))},
                        {QStringLiteral("symbol"), kit::Value(QStringLiteral("ACME"))},
                        {QStringLiteral("currency"), kit::Value(QStringLiteral("USD"))}});
        b.buy = make(QStringLiteral("OpeningTransaction"),
                     {{QStringLiteral("portfolio"), kit::Value(b.portfolio)},
                      {QStringLiteral("instrument"), kit::Value(b.stock)},
                      {QStringLiteral("date"), kit::Value(QStringLiteral("2024-03-01"))},
                      {QStringLiteral("quantity"), kit::Value(QStringLiteral("10"))},
                      {QStringLiteral("pricePerShare"), kit::Value(QStringLiteral("12.50"))},
                      {QStringLiteral("commission"), kit::Value(QStringLiteral("0"))},
                      {QStringLiteral("amount"), kit::Value(QStringLiteral("-125"))}});
        return b;
    }
    // Expects the call to fail with WrongArguments and returns the message for the caller to
    // compare. It does not suit save failures, which carry the code SaveFailed.
    QString errorOf(const std::function<bool(RVError *)> &call)
    {
        RVError error;
        EXPECT_FALSE(call(&error));
        EXPECT_EQ(error.code(), RVScriptingInterface::WrongArguments);
        return error.localizedDescription();
    }

    // Declared first so that it is destroyed last: members are destroyed in reverse order, and the
    // document's file lies in this folder.
    QTemporaryDir folder;
    kit::Ref<RVDocument> document;
    std::unique_ptr<RVScriptingInterface> scripting;
};

// Follows one stock through make, undo and redo, checking both ways to reach it: by its ID and
// through the list of instruments.
TEST_F(ScriptingTest, MakeAStockListsItAndUndoAndRedoTakeItAwayAndBack)
{
    const QString id = make(QStringLiteral("Stock"),
                            {{QStringLiteral("name"), kit::Value(QStringLiteral("Acme"))},
                             {QStringLiteral("symbol"), kit::Value(QStringLiteral("ACME"))}});
    ASSERT_TRUE(id.startsWith(QLatin1String("x-coredata://")));
    EXPECT_EQ(text(id, QStringLiteral("name")), QStringLiteral("Acme"));
    EXPECT_EQ(text(id, QStringLiteral("class")), QStringLiteral("Stock"));
    RVError error;
    // An empty container ID stands for the top level, so this lists the instruments of the whole
    // document.
    EXPECT_TRUE(scripting->objects(QString(), QStringLiteral("instruments"), &error)->contains(id));

    kit::UndoManager *undo = document->undoManager();
    EXPECT_EQ(undo->undoActionName(), QStringLiteral("Scripted Item Creation"));
    undo->undo();
    // The test does not run the event loop itself, so the changes left pending by the undo are
    // processed by hand before the interface is asked again. The redo below needs the same.
    document->managedObjectContext()->processPendingChanges();
    EXPECT_FALSE(scripting->objectWithID(id));
    EXPECT_TRUE(scripting->objects(QString(), QStringLiteral("instruments"), &error)->isEmpty());
    ASSERT_TRUE(undo->canRedo());
    undo->redo();
    document->managedObjectContext()->processPendingChanges();
    // The stock is taken from the list again rather than through the old ID, so the check does not
    // depend on redo bringing back the same ID. Its symbol shows that the properties came back
    // with the object.
    const auto again = scripting->objects(QString(), QStringLiteral("instruments"), &error);
    ASSERT_EQ(again->size(), 1);
    EXPECT_EQ(text(again->front(), QStringLiteral("symbol")), QStringLiteral("ACME"));
}

// A make is refused as a whole: a bad property on a class that can be made, such as Stock or Bond,
// must leave no half-filled object behind.
TEST_F(ScriptingTest, MakeRefusesAbstractUnknownAndUnscriptableClassesAndKeys)
{
    struct Case
    {
        QString className;
        kit::Dictionary properties;
        QString message;
    };
    // The abstract class is refused under both its short and its RV name, and the message repeats
    // the name as given. Decimals are accepted only as text with a point: "4,5%" fails for its
    // form, and 4.5 fails because it is a number, which as a binary floating-point value could not
    // hold every decimal exactly.
    const Case cases[] = {
        {QStringLiteral("Instrument"),
         {},
         QStringLiteral("Cannot create an instance of the abstract class 'Instrument'")},
        {QStringLiteral("RVInstrument"),
         {},
         QStringLiteral("Cannot create an instance of the abstract class 'RVInstrument'")},
        {QStringLiteral("Lot"), {}, QStringLiteral("There is no class 'Lot' that scripts can make.")},
        {QStringLiteral("Nonsense"), {}, QStringLiteral("There is no class 'Nonsense' that scripts can make.")},
        {QStringLiteral("Stock"),
         {{QStringLiteral("notesData"), kit::Value(QStringLiteral("x"))}},
         QStringLiteral("'notesData' cannot be set on a Stock.")},
        {QStringLiteral("Stock"),
         {{QStringLiteral("name"), kit::Value(12)}},
         QStringLiteral("The value of 'name' must be text.")},
        {QStringLiteral("Bond"),
         {{QStringLiteral("couponRate"), kit::Value(QStringLiteral("4,5%"))}},
         QStringLiteral("The value of 'couponRate' must be a decimal number as text.")},
        {QStringLiteral("Bond"),
         {{QStringLiteral("couponRate"), kit::Value(4.5)}},
         QStringLiteral("The value of 'couponRate' must be a decimal number as text.")},
        {QStringLiteral("Bond"),
         {{QStringLiteral("maturityDate"), kit::Value(QStringLiteral("next year"))}},
         QStringLiteral("The value of 'maturityDate' must be an ISO 8601 date.")},
    };
    for (const Case &c : cases) {
        // Names the class in a failure. Several cases share a class, so the message in the failed
        // comparison tells which one it was.
        SCOPED_TRACE(c.className.toStdString());
        EXPECT_EQ(
            errorOf([&](RVError *error) { return scripting->make(c.className, c.properties, error).has_value(); }),
            c.message);
    }
    RVError error;
    EXPECT_TRUE(scripting->objects(QString(), QStringLiteral("instruments"), &error)->isEmpty()) << "nothing was made";
    // Refused calls must not leave an undo step either, or the user would find an undo that
    // changes nothing.
    EXPECT_FALSE(document->undoManager()->canUndo());
}

// Lots and positions are derived from transactions. The test checks that they follow a make, a set
// and a delete at once, with no step in between to recalculate them.
TEST_F(ScriptingTest, AMadeBuyHasItsLotsAtOnceAndADeletedOneTakesThemAway)
{
    const Bought b = buyTen();
    EXPECT_EQ(positionQuantity(b.portfolio), QStringLiteral("10"));

    // A transaction is named through its portfolio, by its number.
    EXPECT_TRUE(b.buy.startsWith(b.portfolio + QStringLiteral("#transaction/")));
    EXPECT_EQ(text(b.buy, QStringLiteral("instrument")), b.stock);
    // Numbers are read back in their shortest form: "12.50" went in and "12.5" comes out. Tests
    // must compare with the shortened text.
    EXPECT_EQ(text(b.buy, QStringLiteral("pricePerShare")), QStringLiteral("12.5"));
    RVError error;
    const auto lots = scripting->objects(b.buy, QStringLiteral("createdLots"), &error);
    ASSERT_TRUE(lots);
    ASSERT_EQ(lots->size(), 1);
    // A lot has no ID of its own but is addressed by its index under the transaction that created
    // it, counted from 0.
    EXPECT_EQ(lots->front(), b.buy + QStringLiteral("/lot/0"));
    EXPECT_EQ(text(lots->front(), QStringLiteral("quantity")), QStringLiteral("10"));
    EXPECT_EQ(text(lots->front(), QStringLiteral("class")), QStringLiteral("Lot"));

    // Changing the quantity replays the lots.
    ASSERT_TRUE(scripting->set(b.buy, QStringLiteral("quantity"), kit::Value(QStringLiteral("4")), &error));
    EXPECT_EQ(positionQuantity(b.portfolio), QStringLiteral("4"));

    EXPECT_TRUE(scripting->deleteObjects({b.buy}).isEmpty());
    // The only transaction is gone, so the list of positions is empty and the helper returns "". A
    // position left behind with a quantity of 0 would give "0" and fail here.
    EXPECT_EQ(positionQuantity(b.portfolio), QString());
}

// Deleting several objects is not all or nothing: each ID is handled on its own, and a refusal
// does not hold back the others.
TEST_F(ScriptingTest, DeleteRefusesAnInstrumentWithTransactionsAndDeletesTheRest)
{
    const Bought b = buyTen();
    const QString other =
        make(QStringLiteral("Stock"), {{QStringLiteral("name"), kit::Value(QStringLiteral("Other"))}});
    const QStringList messages =
        scripting->deleteObjects({b.stock, other, QStringLiteral("x-coredata://nope/Stock/p9")});
    // Three IDs go in and two messages come out, in the order of the IDs: one for the stock that
    // is in use, none for the stock that was deleted, one for the unknown ID.
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0], QStringLiteral("Cannot delete an instrument with associated transactions."));
    EXPECT_TRUE(messages[1].startsWith(QLatin1String("No object with the ID")));
    EXPECT_TRUE(scripting->objectWithID(b.stock));
    EXPECT_FALSE(scripting->objectWithID(other));
    EXPECT_EQ(positionQuantity(b.portfolio), QStringLiteral("10"));
}

// Covers the checks made before a property is changed: whether the object exists, whether the key
// may be set, whether the value has the right type, and whether a reference points to the right
// kind of object.
TEST_F(ScriptingTest, SetChecksKeysTypesAndTheEntityOfReferences)
{
    const Bought b = buyTen();
    const QString category =
        make(QStringLiteral("IncomeCategory"), {{QStringLiteral("name"), kit::Value(QStringLiteral("Dividend"))}});
    struct Case
    {
        QString id, key;
        kit::Value value;
        QString message;
    };
    // A transaction's portfolio can be given when it is made but not set afterwards, not even to
    // the portfolio it is already in. The date "2024-13-45" has the right shape but no such month
    // or day, so the shape alone is not enough. The stock's ID is a valid one, yet refused as an
    // income category because of its entity.
    const Case cases[] = {
        {b.stock, QStringLiteral("id"), kit::Value(3), QStringLiteral("'id' cannot be set on this object.")},
        {b.buy, QStringLiteral("status"), kit::Value(1), QStringLiteral("'status' cannot be set on this object.")},
        {b.buy, QStringLiteral("portfolio"), kit::Value(b.portfolio),
         QStringLiteral("'portfolio' cannot be set on this object.")},
        {b.buy, QStringLiteral("incomeCategory"), kit::Value(b.stock),
         QStringLiteral("The value of 'incomeCategory' must be the ID of a IncomeCategory.")},
        {b.buy, QStringLiteral("date"), kit::Value(QStringLiteral("2024-13-45")),
         QStringLiteral("The value of 'date' must be an ISO 8601 date.")},
        {b.buy, QStringLiteral("quantity"), kit::Value(QStringLiteral("ten")),
         QStringLiteral("The value of 'quantity' must be a decimal number as text.")},
        {QStringLiteral("x-coredata://elsewhere/Stock/p1"), QStringLiteral("name"), kit::Value(QStringLiteral("A")),
         QStringLiteral("No object with the ID 'x-coredata://elsewhere/Stock/p1'.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        EXPECT_EQ(errorOf([&](RVError *error) { return scripting->set(c.id, c.key, c.value, error); }), c.message);
    }
    // The refused "ten" must leave the old quantity in place, neither clearing it nor turning it
    // into 0.
    EXPECT_EQ(text(b.buy, QStringLiteral("quantity")), QStringLiteral("10"));
    RVError error;
    EXPECT_TRUE(scripting->set(b.buy, QStringLiteral("incomeCategory"), kit::Value(category), &error));
    EXPECT_EQ(text(b.buy, QStringLiteral("incomeCategory")), category);
    // An empty string clears a reference. It is not taken for an unknown ID, which would be
    // refused.
    EXPECT_TRUE(scripting->set(b.buy, QStringLiteral("incomeCategory"), kit::Value(QString()), &error));
    EXPECT_EQ(text(b.buy, QStringLiteral("incomeCategory")), QString());
}

// Sets up Outer containing Inner containing the dollar portfolio, then tries the moves that would
// break the tree or mix currencies.
TEST_F(ScriptingTest, AFolderIsNeitherItselfNorItsDescendantNorInAnotherCurrency)
{
    const QString usd = make(QStringLiteral("Portfolio"),
                             {{QStringLiteral("name"), kit::Value(QStringLiteral("Dollars"))},
                              {QStringLiteral("currency"), kit::Value(QStringLiteral("USD"))}});
    const QString eur = make(QStringLiteral("Portfolio"),
                             {{QStringLiteral("name"), kit::Value(QStringLiteral("Euros"))},
                              {QStringLiteral("currency"), kit::Value(QStringLiteral("EUR"))}});
    const QString outer =
        make(QStringLiteral("PortfolioFolder"), {{QStringLiteral("name"), kit::Value(QStringLiteral("Outer"))}});
    const QString inner = make(
        QStringLiteral("PortfolioFolder"),
        {{QStringLiteral("name"), kit::Value(QStringLiteral("Inner"))}, {QStringLiteral("folder"), kit::Value(outer)}});
    RVError error;
    ASSERT_TRUE(scripting->set(usd, QStringLiteral("folder"), kit::Value(inner), &error))
        << error.localizedDescription().toStdString();
    EXPECT_EQ(text(usd, QStringLiteral("folder")), inner);
    // No currency was given when Inner was made. It reads USD because the dollar portfolio was
    // just put into it, and that is what makes the euro portfolio unfit for it below.
    EXPECT_EQ(text(inner, QStringLiteral("currency")), QStringLiteral("USD"))
        << "a folder takes its portfolios' currency";

    struct Case
    {
        QString id;
        QString folder;
        QString message;
    };
    // The first and the last case show the order of the checks. A portfolio is not a
    // PortfolioFolder, yet setting it as its own folder gives the "itself" message, so that check
    // comes before the one on the entity. Putting Outer into Inner would close a circle, as Inner
    // already lies in Outer.
    const Case cases[] = {
        {usd, usd, QStringLiteral("The folder of a portfolio cannot be itself.")},
        {outer, inner, QStringLiteral("A folder cannot be put into one of its own subfolders.")},
        {eur, inner,
         QStringLiteral("The currency of the parent folder must be the same as the currency of the portfolio.")},
        {usd, eur, QStringLiteral("The value of 'folder' must be the ID of a PortfolioFolder.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        EXPECT_EQ(errorOf([&](RVError *e) {
                      return scripting->set(c.id, QStringLiteral("folder"), kit::Value(c.folder), e);
                  }),
                  c.message);
    }
    EXPECT_EQ(text(eur, QStringLiteral("folder")), QString());
    EXPECT_TRUE(scripting->set(usd, QStringLiteral("folder"), kit::Value(QString()), &error));
    EXPECT_EQ(text(usd, QStringLiteral("folder")), QString()) << "no folder: the top level";
}

// A rule arrives as text and must be parsed before it is stored, so a rule that cannot be used
// never replaces one that works.
TEST_F(ScriptingTest, ARuleIsReadByThePredicateGrammarOnly)
{
    const QString smart =
        make(QStringLiteral("SmartWatchList"), {{QStringLiteral("name"), kit::Value(QStringLiteral("Big"))}});
    RVError error;
    ASSERT_TRUE(scripting->set(smart, QStringLiteral("predicateString"),
                               kit::Value(QStringLiteral("symbol BEGINSWITH \"A\"")), &error));
    // The rule is read back as the interface gives it, and this text is the reference for the
    // checks below, so they do not depend on how the rule is formatted.
    const QString rule = text(smart, QStringLiteral("predicateString"));
    EXPECT_TRUE(rule.contains(QLatin1String("BEGINSWITH"))) << rule.toStdString();
    // The first text is broken syntax. The other two are well formed in the Cocoa predicate format
    // but use FUNCTION and SUBQUERY, which a rule may not contain.
    for (const QString &bad : {QStringLiteral("symbol ==="), QStringLiteral("FUNCTION(symbol, 'length') > 2"),
                               QStringLiteral("SUBQUERY(watchLists, $w, $w.name == 'x').@count > 0")}) {
        SCOPED_TRACE(bad.toStdString());
        RVError refused;
        EXPECT_FALSE(scripting->set(smart, QStringLiteral("predicateString"), kit::Value(bad), &refused));
        EXPECT_EQ(refused.code(), RVScriptingInterface::WrongArguments);
        EXPECT_EQ(text(smart, QStringLiteral("predicateString")), rule) << "the rule stays";
    }
}

// Only a plain watch list has members that can be added or removed by hand; the smart list, whose
// content comes from a rule, the folder and the portfolio are refused as targets.
TEST_F(ScriptingTest, AddAndRemoveTakeOnlyInstrumentsAndOnlyAPlainWatchList)
{
    const Bought b = buyTen();
    const QString list =
        make(QStringLiteral("WatchList"), {{QStringLiteral("name"), kit::Value(QStringLiteral("Tech"))}});
    const QString folder =
        make(QStringLiteral("WatchListFolder"), {{QStringLiteral("name"), kit::Value(QStringLiteral("F"))}});
    const QString smart =
        make(QStringLiteral("SmartWatchList"), {{QStringLiteral("name"), kit::Value(QStringLiteral("S"))}});
    RVError error;
    ASSERT_TRUE(scripting->add({b.stock}, list, &error));
    EXPECT_EQ(scripting->objects(list, QStringLiteral("instruments"), &error)->size(), 1);
    EXPECT_TRUE(scripting->add({b.stock}, list, &error)) << "adding twice keeps one";
    EXPECT_EQ(scripting->objects(list, QStringLiteral("instruments"), &error)->size(), 1);

    for (const QString &target : {folder, smart, b.portfolio}) {
        RVError refused;
        EXPECT_FALSE(scripting->add({b.stock}, target, &refused));
        EXPECT_EQ(refused.code(), RVScriptingInterface::WrongArguments);
    }
    RVError refused;
    // One wrong ID refuses the whole call: the stock is a member and could be removed, but stays
    // because the portfolio was passed with it. This differs from deleteObjects, which carries out
    // the part it can.
    EXPECT_FALSE(scripting->remove({b.stock, b.portfolio}, list, &refused)) << "a portfolio is no instrument";
    EXPECT_EQ(scripting->objects(list, QStringLiteral("instruments"), &error)->size(), 1) << "nothing removed";
    ASSERT_TRUE(scripting->remove({b.stock}, list, &error));
    EXPECT_TRUE(scripting->objects(list, QStringLiteral("instruments"), &error)->isEmpty());
}

// The stock has a current quote but no stored history, so the quote is the only price there is.
// The stored closes are tested separately below.
TEST_F(ScriptingTest, PriceIsTheCurrentQuoteFromItsDayOnAndWithoutHistoryBefore)
{
    const Bought b = buyTen();
    auto *stock = dynamic_cast<kit::ManagedObject *>(scripting->objectWithID(b.stock).get());
    ASSERT_TRUE(stock);
    // The quote is inserted directly into the context, because the test needs one with a chosen
    // price and time and no quote feed takes part.
    kit::Ref<kit::ManagedObject> quote = document->managedObjectContext()->insertNewObject(u"Quote");
    quote->setValue(u"price", kit::Value(kit::Decimal("12.75")));
    quote->setValue(u"time", kit::Value(kit::Date::now()));
    stock->setObject(u"currentQuote", quote.get());
    RVError error;
    // Tomorrow is surely past the quote's day, so the current quote applies.
    EXPECT_EQ(scripting->price(b.stock, QDate::currentDate().addDays(1).toString(Qt::ISODate), &error),
              QStringLiteral("12.75"));
    // Before the quote's day the close of that day answers; with no history kept, the quote's price.
    EXPECT_EQ(scripting->price(b.stock, QStringLiteral("1990-01-02"), &error), QStringLiteral("12.75"));
    // An empty date is answered with an empty value, not an error. The two calls below do fail:
    // one asks for the price of a portfolio, the other passes a date that is not in ISO form.
    EXPECT_EQ(scripting->price(b.stock, QString(), &error), QString());
    EXPECT_FALSE(scripting->price(b.portfolio, QStringLiteral("2024-01-01"), &error));
    EXPECT_FALSE(scripting->price(b.stock, QStringLiteral("yesterday"), &error));
}

// Positions, like lots, are addressed by an index under their owner, so such an ID holds only as
// long as the list behind it keeps its order.
TEST_F(ScriptingTest, APositionIsNamedByItsIndexAndReadsItsFigures)
{
    const Bought b = buyTen();
    RVError error;
    const auto positions = scripting->objects(b.portfolio, QStringLiteral("positions"), &error);
    ASSERT_TRUE(positions && positions->size() == 1);
    EXPECT_EQ(positions->front(), b.portfolio + QStringLiteral("#position/0"));
    EXPECT_EQ(text(positions->front(), QStringLiteral("instrument")), b.stock);
    EXPECT_EQ(text(positions->front(), QStringLiteral("class")), QStringLiteral("Position"));
    EXPECT_EQ(scripting->objects(positions->front(), QStringLiteral("lots"), &error)->size(), 1);
    // With one position, index 0 is the only valid one. Index 1 lies just past the end, and -1
    // must not be read as counting from the end. Each finds no object, as does a transaction
    // number that was never given out.
    EXPECT_FALSE(scripting->objectWithID(b.portfolio + QStringLiteral("#position/1")));
    EXPECT_FALSE(scripting->objectWithID(b.portfolio + QStringLiteral("#position/-1")));
    EXPECT_FALSE(scripting->objectWithID(b.portfolio + QStringLiteral("#transaction/999")));
}

} // namespace

namespace {

// A document whose saves fail, as on a full disk.
class UnsavableDocument : public RVDocument
{
public:
    // Stands in for the normal save only while failing is set. The error is filled in only if the
    // caller passed one, and its text is what the test later looks for inside the interface's own
    // message.
    bool saveDocument(RVError *error) override
    {
        if (!failing)
            return RVDocument::saveDocument(error);
        if (error)
            *error = RVError(QStringLiteral("test"), 1,
                             kit::Dictionary{{kit::Value(RVLocalizedDescriptionKey),
                                              kit::Value(QStringLiteral("The disk is full."))}});
        return false;
    }
    // Off at first, so a test can open the document and make its objects with saves that work,
    // then switch it on.
    bool failing = false;
};

// The file as it is now, opened as another document: what a restart after a crash would find.
class Reopened
{
public:
    // Copies the file while the first document still has it open, so nothing gets written by
    // closing it. The checks use EXPECT because GoogleTest's ASSERT macros return from the
    // function and cannot be used in a constructor.
    explicit Reopened(const QString &path)
    {
        const QString copy = folder.filePath(QStringLiteral("Copy.rvdb"));
        EXPECT_TRUE(QFile::copy(path, copy));
        // The store's write-ahead log holds the latest saves until a checkpoint.
        if (QFile::exists(path + QStringLiteral("-wal"))) {
            // SQLite looks for the log under the database's own name with "-wal" added, so the
            // copy of the log has to be renamed along with the copy of the database.
            EXPECT_TRUE(QFile::copy(path + QStringLiteral("-wal"), copy + QStringLiteral("-wal")));
        }
        document = kit::make<RVDocument>();
        RVError error;
        EXPECT_TRUE(document->openAtPath(copy, &error)) << error.localizedDescription().toStdString();
        scripting = std::make_unique<RVScriptingInterface>(document.get());
    }
    // Keeps the same order as the fixture's TearDown, and ends before the member folder with the
    // copy is removed.
    ~Reopened()
    {
        scripting.reset();
        document.reset();
        rvtest::runUntilIdle();
    }
    // The object of the same entity and name, found by its name in the container's list.
    QString idNamed(const QString &key, const QString &name) const
    {
        // Errors are passed over: a list that cannot be read counts as empty, and an object
        // without a name is simply no match. The caller gets an empty ID and has to check for it.
        // With equal names the first one in the list wins.
        RVError error;
        for (const QString &id : scripting->objects(QString(), key, &error).value_or(QStringList()))
            if (scripting->get(id, QStringLiteral("name"), &error).value_or(kit::Value()).toString() == name)
                return id;
        return QString();
    }
    QString text(const QString &id, const QString &key) const
    {
        // Unlike the fixture's helper of the same name, this one does not mark the test as failed
        // when the read fails; it returns an empty string. Compare with a value that is not empty,
        // or the check proves little.
        RVError error;
        return scripting->get(id, key, &error).value_or(kit::Value()).toString();
    }

    QTemporaryDir folder;
    kit::Ref<RVDocument> document;
    std::unique_ptr<RVScriptingInterface> scripting;
};

} // namespace

// Makes one change of each kind, then looks for all of them in a copy of the file, without an
// explicit save in between.
TEST_F(ScriptingTest, EveryChangeIsInTheFileWhenTheCallAnswers)
{
    const Bought b = buyTen();
    const QString smart =
        make(QStringLiteral("SmartWatchList"), {{QStringLiteral("name"), kit::Value(QStringLiteral("Big"))}});
    const QString list =
        make(QStringLiteral("WatchList"), {{QStringLiteral("name"), kit::Value(QStringLiteral("Tech"))}});
    // One stock is there to be deleted. The next is added to the watch list and removed again, so
    // both kinds of removal must show up in the file.
    const QString gone = make(QStringLiteral("Stock"), {{QStringLiteral("name"), kit::Value(QStringLiteral("Gone"))}});
    const QString kept = make(QStringLiteral("Stock"), {{QStringLiteral("name"), kit::Value(QStringLiteral("Kept"))}});
    RVError error;
    ASSERT_TRUE(scripting->set(smart, QStringLiteral("predicateString"),
                               kit::Value(QStringLiteral("symbol BEGINSWITH \"A\"")), &error));
    ASSERT_TRUE(
        scripting->set(smart, QStringLiteral("sortKey"), kit::Value(QStringLiteral("currentQuote.price")), &error));
    ASSERT_TRUE(scripting->set(smart, QStringLiteral("limit"), kit::Value(5), &error));
    ASSERT_TRUE(scripting->set(b.stock, QStringLiteral("name"), kit::Value(QStringLiteral("Acme Corp")), &error));
    ASSERT_TRUE(scripting->add({b.stock, kept}, list, &error));
    ASSERT_TRUE(scripting->remove({kept}, list, &error));
    EXPECT_TRUE(scripting->deleteObjects({gone}, &error).isEmpty());
    // An empty list of messages only says that no deletion was refused. A failed save is reported
    // through the error, so both are checked.
    EXPECT_TRUE(error.isNull());
    EXPECT_FALSE(document->managedObjectContext()->hasChanges()) << "each call saved what it changed";

    // The first document stays open and is not asked to save. What the copy holds was therefore
    // written by the calls above.
    Reopened restarted(document->filePath());
    const QString smartAgain = restarted.idNamed(QStringLiteral("watchLists"), QStringLiteral("Big"));
    ASSERT_FALSE(smartAgain.isEmpty());
    EXPECT_EQ(restarted.text(smartAgain, QStringLiteral("predicateString")), QStringLiteral("symbol BEGINSWITH \"A\""));
    EXPECT_EQ(restarted.text(smartAgain, QStringLiteral("sortKey")), QStringLiteral("currentQuote.price"));
    EXPECT_EQ(restarted.text(smartAgain, QStringLiteral("limit")), QStringLiteral("5"));
    const QString stockAgain = restarted.idNamed(QStringLiteral("instruments"), QStringLiteral("Acme Corp"));
    ASSERT_FALSE(stockAgain.isEmpty());
    EXPECT_TRUE(restarted.idNamed(QStringLiteral("instruments"), QStringLiteral("Gone")).isEmpty());
    const QString listAgain = restarted.idNamed(QStringLiteral("watchLists"), QStringLiteral("Tech"));
    RVError readError;
    // A single comparison covers several changes: the stock is found under its new name, its
    // membership was stored, and the stock that was added and removed again is not in the list.
    EXPECT_EQ(
        restarted.scripting->objects(listAgain, QStringLiteral("instruments"), &readError).value_or(QStringList()),
        QStringList{stockAgain});

    // The rule a script set is the one the list's own document shows, and undo takes it back.
    auto *smartList = dynamic_cast<RVSmartWatchList *>(scripting->objectWithID(smart).get());
    ASSERT_TRUE(smartList);
    // Looks at the model object itself, past the interface. A list without a sort descriptor gives
    // an empty string, so the test fails instead of following a null pointer.
    EXPECT_EQ(smartList->sortDescriptor() ? smartList->sortDescriptor()->key() : QString(),
              QStringLiteral("currentQuote.price"));
}

// Each name from the scripting dictionary must reach the same class, property or list as its short
// form, when making, setting, reading and listing.
TEST_F(ScriptingTest, TheDictionaryNamesAnswerAsTheShortNamesDo)
{
    const Bought b = buyTen();
    const QString smart =
        make(QStringLiteral("RVSmartWatchList"),
             {{QStringLiteral("name"), kit::Value(QStringLiteral("S"))},
              {QStringLiteral("predicateStringForApplescript"), kit::Value(QStringLiteral("name CONTAINS \"c\""))}});
    EXPECT_EQ(text(smart, QStringLiteral("predicateString")), QStringLiteral("name CONTAINS \"c\""));
    RVError error;
    ASSERT_TRUE(scripting->set(smart, QStringLiteral("predicateStringForApplescript"),
                               kit::Value(QStringLiteral("name CONTAINS \"d\"")), &error));
    EXPECT_EQ(text(smart, QStringLiteral("predicateStringForApplescript")), QStringLiteral("name CONTAINS \"d\""));
    const QString list =
        make(QStringLiteral("RVWatchList"), {{QStringLiteral("name"), kit::Value(QStringLiteral("L"))}});
    ASSERT_TRUE(scripting->add({b.stock}, list, &error));
    struct Case
    {
        QString container, dictionaryName, shortName;
    };
    // An empty container again stands for the document, which owns the quote feeds.
    const Case cases[] = {
        {list, QStringLiteral("instrumentsForAppleScript"), QStringLiteral("instruments")},
        {b.portfolio, QStringLiteral("transactionsForApplescript"), QStringLiteral("transactions")},
        {b.buy, QStringLiteral("createdLotsForApplescript"), QStringLiteral("createdLots")},
        {QString(), QStringLiteral("quoteFeedsForApplescript"), QStringLiteral("quoteFeeds")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dictionaryName.toStdString());
        const auto byDictionary = scripting->objects(c.container, c.dictionaryName, &error);
        const auto byShort = scripting->objects(c.container, c.shortName, &error);
        ASSERT_TRUE(byDictionary && byShort);
        EXPECT_EQ(*byDictionary, *byShort);
    }
    // Two empty lists would also be equal, so the loop alone could pass with nothing found. The
    // portfolio holds one buy, and the list must show it.
    EXPECT_EQ(scripting->objects(b.portfolio, QStringLiteral("transactionsForApplescript"), &error)->size(), 1);
    const QString folder =
        make(QStringLiteral("PortfolioFolder"), {{QStringLiteral("name"), kit::Value(QStringLiteral("F"))}});
    ASSERT_TRUE(scripting->set(b.portfolio, QStringLiteral("folderForApplescript"), kit::Value(folder), &error));
    EXPECT_EQ(text(b.portfolio, QStringLiteral("folder")), folder);
}

// Does without the fixture because it needs its own kind of document. Each call that changes
// something must answer a save error, even though the change itself was allowed.
TEST(ScriptingSaves, AFailedSaveIsAnsweredAsAnError)
{
    QTemporaryDir folder;
    auto document = kit::make<UnsavableDocument>();
    RVError error;
    ASSERT_TRUE(document->openAtPath(folder.filePath(QStringLiteral("Ruvello.rvdb")), &error));
    // Declared after the folder and the document, so it is destroyed before them, as the fixture
    // does by hand.
    RVScriptingInterface scripting(document.get());
    const std::optional<QString> stock =
        scripting.make(QStringLiteral("Stock"), {{QStringLiteral("name"), kit::Value(QStringLiteral("Acme"))}}, &error);
    const std::optional<QString> list = scripting.make(
        QStringLiteral("WatchList"), {{QStringLiteral("name"), kit::Value(QStringLiteral("L"))}}, &error);
    // Both objects are made while saving still works. A failure from here on can then only come
    // from the save, not from a missing object.
    ASSERT_TRUE(stock && list);
    document->failing = true;
    // The message must carry both parts: the interface's own statement that saving failed and the
    // reason the document gave.
    const auto expectSaveError = [](const RVError &failure) {
        EXPECT_EQ(failure.code(), RVScriptingInterface::SaveFailed);
        EXPECT_TRUE(failure.localizedDescription().contains(QLatin1String("could not be saved")))
            << failure.localizedDescription().toStdString();
        EXPECT_TRUE(failure.localizedDescription().contains(QLatin1String("The disk is full.")))
            << failure.localizedDescription().toStdString();
    };
    {
        RVError failure;
        EXPECT_FALSE(scripting.set(*stock, QStringLiteral("name"), kit::Value(QStringLiteral("Acme Corp")), &failure));
        expectSaveError(failure);
    }
    {
        RVError failure;
        // A bond needs no properties to be made, so an empty dictionary is not what makes this
        // call fail.
        EXPECT_FALSE(scripting.make(QStringLiteral("Bond"), {}, &failure));
        expectSaveError(failure);
    }
    {
        RVError failure;
        EXPECT_FALSE(scripting.add({*stock}, *list, &failure));
        expectSaveError(failure);
    }
    {
        RVError failure;
        EXPECT_FALSE(scripting.remove({*stock}, *list, &failure));
        expectSaveError(failure);
    }
    {
        RVError failure;
        // The two results are independent: the returned list names the deletions that were
        // refused, here none, and the error tells that the result was not stored. A caller that
        // looks only at the list would miss the failure.
        EXPECT_TRUE(scripting.deleteObjects({*stock}, &failure).isEmpty()) << "the deletion itself is allowed";
        expectSaveError(failure);
    }
    document->failing = false;
}

// Two closes are stored, 249 for 4 March and 250.5 for 5 March 2024, along with a current quote of
// 252.2. The test asks for days on, between and before them.
TEST_F(ScriptingTest, TheFirstPriceBeforeTheQuotesDayIsTheStoredClose)
{
    const Bought b = buyTen();
    auto *stock = dynamic_cast<RVInstrument *>(scripting->objectWithID(b.stock).get());
    ASSERT_TRUE(stock);
    kit::Ref<kit::ManagedObject> quote = document->managedObjectContext()->insertNewObject(u"Quote");
    quote->setValue(u"price", kit::Value(kit::Decimal("252.2")));
    quote->setValue(u"time", kit::Value(kit::Date::now()));
    stock->setObject(u"currentQuote", quote.get());
    // The history is in the store, not loaded: as after a start.
    RVHistoricalQuoteList history;
    // Both closes can be held exactly in a float, so they read back as "250.5" and "249" without
    // rounding digits.
    for (const auto &[day, close] : {std::pair{"2024-03-05", 250.5f}, std::pair{"2024-03-04", 249.0f}}) {
        auto record = kit::make<RVHistoricalQuote>();
        // Noon in UTC lies well away from midnight, so the record keeps its calendar day in time
        // zones up to almost twelve hours either way.
        record->setDate(kit::Date::fromQDateTime(
            QDateTime(QDate::fromString(QString::fromLatin1(day), Qt::ISODate), QTime(12, 0), QTimeZone::utc())));
        record->setClose(close);
        history.push_back(record);
    }
    document->saveHistoricalQuotes(history, stock);
    // If the history were already loaded, the first price call would not show that it is fetched
    // from the store when needed.
    ASSERT_FALSE(stock->hasLoadedHistory());
    RVError error;
    EXPECT_EQ(scripting->price(b.stock, QStringLiteral("2024-03-05"), &error), QStringLiteral("250.5"))
        << "at the first call";
    // No close is stored for 6 March, so the search goes back to 5 March. It does not go forward
    // to the current quote of 252.2.
    EXPECT_EQ(scripting->price(b.stock, QStringLiteral("2024-03-06"), &error), QStringLiteral("250.5"))
        << "the nearest older day";
    EXPECT_EQ(scripting->price(b.stock, QStringLiteral("2024-03-04"), &error), QStringLiteral("249"));
    // The quote was timed a moment ago, so for today it takes precedence over the stored closes.
    EXPECT_EQ(scripting->price(b.stock, QDate::currentDate().toString(Qt::ISODate), &error), QStringLiteral("252.2"));
    // Before every stored day there is no close of that day or of an older one: no value, not the
    // current price.
    EXPECT_EQ(scripting->price(b.stock, QStringLiteral("2024-03-01"), &error), QString());
    // The same date answered with the current quote in the test without history. Once any history
    // is stored, a day before all of it has no price.
    EXPECT_EQ(scripting->price(b.stock, QStringLiteral("1990-01-02"), &error), QString());
}

// A name that may not be empty is guarded both when it is set and when the object is made, with
// the same message.
TEST_F(ScriptingTest, NamesThatCannotBeEmptyAreRefusedAsInPreferences)
{
    const QString category =
        make(QStringLiteral("IncomeCategory"), {{QStringLiteral("name"), kit::Value(QStringLiteral("Dividend"))}});
    const QString sector =
        make(QStringLiteral("Sector"), {{QStringLiteral("name"), kit::Value(QStringLiteral("Energy"))}});
    const std::pair<QString, QString> cases[] = {
        {category, QStringLiteral("The name of an income category cannot be empty.")},
        {sector, QStringLiteral("The name of a sector cannot be empty.")},
    };
    for (const auto &[id, message] : cases) {
        // The copy id = id is needed because C++17 does not let a lambda capture a name from a
        // structured binding directly.
        EXPECT_EQ(errorOf([&, id = id](RVError *error) {
                      return scripting->set(id, QStringLiteral("name"), kit::Value(QString()), error);
                  }),
                  message);
        EXPECT_FALSE(text(id, QStringLiteral("name")).isEmpty()) << "the name stays";
    }
    RVError error;
    EXPECT_FALSE(
        scripting->make(QStringLiteral("IncomeCategory"), {{QStringLiteral("name"), kit::Value(QString())}}, &error));
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("The name of an income category cannot be empty."));
}

// A make whose save finds no room answers an error rather than success; the object stays and goes
// into the file with the next save that finds room.
TEST(ScriptingSave, AMakeThatCannotBeSavedAnswersAnError)
{
    // Declared first, so it outlives the document and the services. Its static member full
    // switches the shortage on and off, so it must be set back to false before the save that is
    // meant to work.
    FullDisk disk;
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Ruvello.rvdb"));
    // Services that count the failed saves the document tells of.
    struct CountingServices : RVDocumentServices
    {
        int told = 0;
        void documentDidFailToSave(RVDocument &, const RVError &) override { ++told; }
    };
    const auto services = std::make_shared<CountingServices>();
    // A reference into the services object, which the local shared pointer keeps alive even after
    // the services are uninstalled below.
    const int &told = services->told;
    // Held in an optional so that it can be ended at a chosen point: after the document has gone,
    // but before the file is opened again.
    std::optional<rvtest::ScopedDocumentServices> installed(std::in_place, services);
    {
        auto document = kit::make<RVDocument>();
        // Passing no error object is allowed; the result alone tells whether the file opened.
        ASSERT_TRUE(document->openAtPath(path, nullptr));
        RVScriptingInterface scripting(document.get());
        FullDisk::full = true;
        RVError error;
        // The failed answer does not mean that nothing was made. The stock stays in the document,
        // which the count at the end relies on.
        EXPECT_FALSE(scripting.make(QStringLiteral("Stock"),
                                    {{QStringLiteral("name"), kit::Value(QStringLiteral("Acme"))}}, &error));
        FullDisk::full = false;
        // Its own error, which says the object is kept and names it: a script that retried would make
        // it twice.
        EXPECT_EQ(error.code(), RVScriptingInterface::SaveFailed);
        EXPECT_TRUE(error.localizedDescription().startsWith(QLatin1String("The new object x-coredata://")))
            << error.localizedDescription().toStdString();
        EXPECT_TRUE(error.localizedDescription().contains(QLatin1String("is made and kept in Ruvello")))
            << error.localizedDescription().toStdString();
        EXPECT_TRUE(error.localizedDescription().contains(QLatin1String("the disk is full")))
            << error.localizedDescription().toStdString();
        // The document reports the failure to its services once, in addition to the error the
        // script receives.
        EXPECT_EQ(told, 1);

        RVError second;
        EXPECT_TRUE(scripting.make(QStringLiteral("Stock"),
                                   {{QStringLiteral("name"), kit::Value(QStringLiteral("Beta"))}}, &second))
            << second.localizedDescription().toStdString();
        // Still 1, so the second save reported no failure. It had to write Beta and also Acme,
        // left over from the failed save.
        EXPECT_EQ(told, 1);
    }
    installed.reset();
    // The first document was destroyed at the end of the block above, so this one can only find
    // what was written to the file.
    auto reopened = kit::make<RVDocument>();
    ASSERT_TRUE(reopened->openAtPath(path, nullptr));
    // Acme and Beta. One instrument would mean that the stock from the failed save was lost, three
    // that it was made twice.
    EXPECT_EQ(reopened->instruments().size(), 2u);
}
