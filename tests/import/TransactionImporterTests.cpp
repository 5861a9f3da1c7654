// The transaction importer: records of each type into transactions, instruments and income
// categories found or made, one undo step, one replay per instrument.

#include "../model/ModelFixture.h"

#include "import/RVTransactionImporter.h"

#include "gui/RVProgressWindow.h"
#include "model/ManagedObjectContextExtensions.h"
#include "model/RVTransactionEditScope.h"
#include "model/RVInstrument.h"

#include "kit/UndoManager.h"

using namespace RVImportRecordKeys;
using modeltest::dec;

namespace {

// Tests write their records as dictionaries of keys and values. typed() turns these into the
// importer's own records, and run() passes them to an importer working on target. Each test begins
// with one portfolio and one stock, ABC, so a count of "Stock" starts at 1 and any more were made
// by the test or its import.
class ImporterTest : public modeltest::ModelTest
{
protected:
    void SetUp() override
    {
        // Has to come first: context and the helpers portfolio() and stock() used below are the
        // base class's.
        ModelTest::SetUp();
        target = portfolio(QStringLiteral("Target"));
        abc = stock(QStringLiteral("ABC"));
        // Settles the portfolio and the stock before a test starts, so they are not still pending
        // when an import opens its undo step. The undo tests rely on ABC outliving the undo of an
        // import.
        context->processPendingChanges();
    }

    // Stores the type as its number, which typed() later turns back into the enumerator.
    kit::Dictionary record(RVTransactionType type, std::initializer_list<kit::Dictionary::Entry> values = {})
    {
        return record(RVTransactionTypes::number(type), values);
    }

    // Records of one test share the date 15 January 2024, so a purchase and the sale that closes
    // it differ by their place in the list, not by their day.
    kit::Dictionary record(int type, std::initializer_list<kit::Dictionary::Entry> values = {})
    {
        kit::Dictionary r{{kit::Value(TypeKey), kit::Value(type)},
                          {kit::Value(DateKey), kit::Value(modeltest::day(2024, 1, 15))}};
        for (const auto &entry : values)
            r.insert(entry.first, entry.second);
        return r;
    }

    // The identifier is labelled a CUSIP whatever its form, so short ones such as "XYZ" can stand
    // for a security that no ISIN will match. The pointers must not be null, since symbol and name
    // are read at once.
    static kit::Dictionary security(const char *cusip, const char *symbol, const char *name, const char *type = "Stock")
    {
        kit::Dictionary s{{kit::Value(InstrumentIdentifierKey), kit::Value(cusip)},
                          {kit::Value(InstrumentIdentifierTypeKey), kit::Value("CUSIP")},
                          {kit::Value(InstrumentTypeKey), kit::Value(type)}};
        // An empty symbol leaves the key out altogether instead of storing an empty text; the name
        // below is treated the same way.
        if (*symbol)
            s.insert(SymbolKey, kit::Value(symbol));
        if (*name)
            s.insert(NameKey, kit::Value(name));
        return s;
    }

    // The typed record of a table's row written under the record's value names.
    static RVImportRecord typed(const kit::Dictionary &values)
    {
        // Values without a line here are dropped: ImportKey, for one, which a record further down
        // carries, does not get past this point.
        RVImportRecord r;
        // The number has to be one fromNumber() knows, as its result is dereferenced without a
        // check. The tests meet this by building records from enumerators.
        r.type = *RVTransactionTypes::fromNumber(values.value(TypeKey).toInt());
        r.date = values.value(DateKey).toDate();
        // Passed on as it is: either a reference to an existing instrument or a dictionary from
        // security() that the importer has to match or make.
        r.instrument = values.value(InstrumentKey);
        // A missing or non-numeric value becomes no value at all, not zero. The test of skipped
        // records depends on this: a split without numerator must reach the importer without one.
        const auto number = [&values](QLatin1String key) -> std::optional<kit::Decimal> {
            const kit::Value &v = values.value(key);
            return v.isNumber() ? std::optional<kit::Decimal>(v.toDecimal()) : std::nullopt;
        };
        r.quantity = number(QuantityKey);
        r.price = number(PriceKey);
        r.amount = number(AmountKey);
        r.commission = number(CommissionKey);
        r.exchangeRate = number(ExchangeRateKey);
        r.numerator = number(NumeratorKey);
        r.denominator = number(DenominatorKey);
        // Without the key the record keeps whatever method its type starts with.
        if (const kit::Value *method = values.find(AccountingMethodKey))
            r.accountingMethod = method->toInt();
        // A missing key gives a null string, so texts, unlike numbers, have no separate state for
        // absent.
        const auto text = [&values](QLatin1String key) {
            const kit::Value *v = values.find(key);
            return v ? v->toString() : QString();
        };
        r.notes = text(NotesKey);
        r.incomeCategory = text(IncomeCategoryKey);
        r.currency = text(CurrencyKey);
        r.fitid = text(FitidKey);
        r.instrumentIdentifier = text(InstrumentIdentifierKey);
        return r;
    }

    static std::vector<RVImportRecord> typed(const std::vector<kit::Dictionary> &records)
    {
        // Keeps the order of the records. The tests find a transaction by the index of its record,
        // which holds as long as no record before it is skipped.
        std::vector<RVImportRecord> all;
        for (const kit::Dictionary &r : records)
            all.push_back(typed(r));
        return all;
    }

    RVTransactionImporter::Result run(const std::vector<kit::Dictionary> &records)
    {
        // A new importer for each run, so nothing one import found or made is carried to the next
        // through the importer itself.
        RVTransactionImporter importer(target);
        return importer.importTransactions(typed(records));
    }

    std::vector<kit::Ref<kit::ManagedObject>> all(const char *entity)
    {
        // A fetch that yields no result is returned as an empty list, so callers can take the size
        // directly.
        std::optional<RVManagedObjectList> found =
            fetchEntityWithName(context.get(), QString::fromLatin1(entity), kit::Predicate(), nullptr);
        return found ? *found : RVManagedObjectList();
    }

    // Both are made before any import, so undoing one leaves them in place and the tests go on
    // using the pointers afterwards.
    RVPortfolio *target = nullptr;
    RVManagedObject *abc = nullptr;
};

// One row of the table below: what goes into the record and what the transaction must show. A null
// quantity or amount leaves that key out of the record. Expected numbers are compared as text, so
// they must be written exactly as the decimal prints itself.
struct TypeCase
{
    RVTransactionType type;
    const char *quantity;
    const char *amount;
    const char *expectedCode;
    const char *expectedQuantity; // "-" for kinds without
    const char *expectedAmount;
    bool transfer;
};

// Runs each row as an import of its own with a single record, then deletes the transaction before
// the next row.
TEST_F(ImporterTest, EachTypeBecomesItsTransactionWithTheSignRules)
{
    // Quantities go in positive and the type decides their sign. With the price of 20, buying 10
    // costs 200 and gives -200, selling 10 gives 200, while transfers and reinvestments move no
    // cash and give 0. Amounts follow the type as well: an expense of 25 or of -25 ends as -25,
    // and a return of capital of -25 ends as 25.
    const TypeCase cases[] = {
        {RVTransactionType::Buy, "10", nullptr, "BUY", "10", "-200", false},
        {RVTransactionType::Sell, "10", nullptr, "SELL", "-10", "200", false},
        {RVTransactionType::ShortSell, "10", nullptr, "SHORT SELL", "-10", "200", false},
        {RVTransactionType::ShortCover, "10", nullptr, "SHORT COVER", "10", "-200", false},
        {RVTransactionType::TransferIn, "10", nullptr, "TRANSFER-IN", "10", "0", true},
        {RVTransactionType::ShortTransferIn, "10", nullptr, "SHORT TRANSFER-IN", "-10", "0", true},
        {RVTransactionType::TransferOut, "10", nullptr, "TRANSFER-OUT", "-10", "0", true},
        {RVTransactionType::ShortTransferOut, "10", nullptr, "SHORT TRANSFER-OUT", "10", "0", true},
        {RVTransactionType::Reinvestment, "10", nullptr, "REINVESTMENT", "10", "0", false},
        {RVTransactionType::Expense, nullptr, "25", "EXPENSE", "-", "-25", false},
        {RVTransactionType::Expense, nullptr, "-25", "EXPENSE", "-", "-25", false},
        {RVTransactionType::ReturnOfCapital, nullptr, "-25", "RETURN-OF-CAPITAL", "-", "25", false},
        {RVTransactionType::Income, nullptr, "12.5", "INCOME", "-", "12.5", false},
        {RVTransactionType::Withdrawal, nullptr, "-100", "WITHDRAWAL", "-", "-100", false},
        {RVTransactionType::Deposit, nullptr, "100", "DEPOSIT", "-", "100", false},
    };
    for (const TypeCase &c : cases) {
        // Price, category and FITID go into every row, also where the type has no use for them. A
        // deposit of 100 must stay 100 although its record names a price of 20.
        kit::Dictionary r = record(c.type,
                                   {{kit::Value(PriceKey), kit::Value(dec("20"))},
                                    {kit::Value(IncomeCategoryKey), kit::Value("Dividends")},
                                    {kit::Value(FitidKey), kit::Value("F-1")}});
        // Deposits and withdrawals concern cash alone and must import without an instrument; the
        // other rows refer to ABC.
        if (c.type != RVTransactionType::Deposit && c.type != RVTransactionType::Withdrawal)
            r.insert(InstrumentKey, kit::Value(kit::Ref<kit::Object>(abc)));
        if (c.quantity)
            r.insert(QuantityKey, kit::Value(dec(c.quantity)));
        if (c.amount)
            r.insert(AmountKey, kit::Value(dec(c.amount)));
        const RVTransactionImporter::Result result = run({r});
        // Stops the test here when nothing was made, because the next line takes the front of the
        // list.
        ASSERT_EQ(result.transactions.size(), 1u) << c.expectedCode;
        RVTransaction *t = result.transactions.front().get();
        EXPECT_EQ(t->typeCode().toStdString(), c.expectedCode);
        EXPECT_EQ(t->portfolio(), target);
        EXPECT_EQ(t->fitid(), QStringLiteral("F-1"));
        // A transaction without an amount reads "none", which equals no expected value, so the row
        // fails without an empty optional being dereferenced.
        EXPECT_EQ(t->amount() ? t->amount()->toString().toStdString() : "none", c.expectedAmount) << c.expectedCode;
        // Checks the class along with the number. If a row expecting a quantity gives something
        // other than a trade, the else branch compares "-" with, say, "10" and fails.
        if (auto *trade = dynamic_cast<RVTradeTransaction *>(t)) {
            EXPECT_EQ(trade->quantity()->toString().toStdString(), c.expectedQuantity) << c.expectedCode;
            EXPECT_EQ(trade->isTransfer(), c.transfer) << c.expectedCode;
        } else {
            EXPECT_STREQ("-", c.expectedQuantity) << c.expectedCode;
        }
        if (c.type == RVTransactionType::Reinvestment || c.type == RVTransactionType::Income) {
            EXPECT_EQ(t->incomeCategoryName().value_or(QString()), QStringLiteral("Dividends"));
        }
        {
            // Each row has to start from an empty portfolio, or the lots of one row would count in
            // the next. The inner block closes the edit scope before the pending changes are
            // processed.
            RVTransactionEditScope scope(context.get(), QString());
            t->deleteObject();
        }
        context->processPendingChanges();
    }
}

TEST_F(ImporterTest, RecordsThatCannotBeMadeAreSkippedAndTheRestImported)
{
    const kit::Value instrument{kit::Ref<kit::Object>(abc)};
    // Three of the five cannot be made: the first split has no numerator, and the buy and the sell
    // name no instrument. The complete split and the deposit stand among them to show that a
    // skipped record does not stop the import.
    const RVTransactionImporter::Result result = run({
        record(RVTransactionType::Split,
               {{kit::Value(InstrumentKey), instrument}, {kit::Value(DenominatorKey), kit::Value(dec("1"))}}),
        record(RVTransactionType::Split,
               {{kit::Value(InstrumentKey), instrument},
                {kit::Value(DenominatorKey), kit::Value(dec("1"))},
                {kit::Value(NumeratorKey), kit::Value(dec("2"))}}),
        record(RVTransactionType::Buy,
               {{kit::Value(QuantityKey), kit::Value(dec("1"))}, {kit::Value(PriceKey), kit::Value(dec("1"))}}),
        record(RVTransactionType::Sell,
               {{kit::Value(QuantityKey), kit::Value(dec("1"))}, {kit::Value(PriceKey), kit::Value(dec("1"))}}),
        record(RVTransactionType::Deposit, {{kit::Value(AmountKey), kit::Value(dec("5"))}}),
    });
    // (A record of no type or without a date cannot be made: the record's type and date are typed.)
    EXPECT_EQ(result.skipped, 3);
    // Skipped records leave no gap in the result: index 0 is the second record and index 1 the
    // fifth.
    ASSERT_EQ(result.transactions.size(), 2u);
    // The type's text puts the denominator first: numerator 2 and denominator 1 read as 1:2.
    EXPECT_EQ(result.transactions[0]->typeCode(), QStringLiteral("SPLIT (1:2)"));
    EXPECT_EQ(result.transactions[1]->typeCode(), QStringLiteral("DEPOSIT"));
}

TEST_F(ImporterTest, OneUndoTakesBackTheWholeImportAndRedoBringsItBack)
{
    kit::UndoManager *undo = context->undoManager();
    // Buy and sell carry the same description of a security not yet in the context, so the import
    // has to make one stock and use it for both. The stock count of 2 after the redo confirms it.
    const kit::Dictionary sec = security("458140100", "INTC", "Intel");
    const RVTransactionImporter::Result result = run({
        record(RVTransactionType::Buy,
               {{kit::Value(InstrumentKey), kit::Value(sec)},
                {kit::Value(QuantityKey), kit::Value(dec("10"))},
                {kit::Value(PriceKey), kit::Value(dec("20"))},
                {kit::Value(CurrencyKey), kit::Value("USD")}}),
        record(RVTransactionType::Sell,
               {{kit::Value(InstrumentKey), kit::Value(sec)},
                {kit::Value(QuantityKey), kit::Value(dec("4"))},
                {kit::Value(PriceKey), kit::Value(dec("25"))}}),
        record(RVTransactionType::Deposit, {{kit::Value(AmountKey), kit::Value(dec("100"))}}),
    });
    ASSERT_EQ(result.transactions.size(), 3u);
    // The progress window must be gone by the time the import returns.
    EXPECT_EQ(RVProgressWindow::shownProgressWindow(), nullptr);
    // Pending changes are processed before the undo manager is asked, so that the name and the
    // undo below cover the whole import.
    context->processPendingChanges();
    EXPECT_EQ(undo->undoActionName(), QStringLiteral("Transaction Import"));
    // The lots were replayed: the sale closed 4 of the 10.
    auto *sale = dynamic_cast<RVClosingTransaction *>(result.transactions[1].get());
    ASSERT_TRUE(sale);
    // Of the 10 bought at 20, the sale closes 4 and leaves 6. The remaining lot keeps its cost of
    // 20; the sale price of 25 does not enter into it.
    EXPECT_EQ(modeltest::describe(sale->lotsAfterTransaction()), QStringLiteral("6@20"));
    EXPECT_EQ(target->transactions().size(), 3u);

    // A single call has to take back all three transactions and the stock made for them.
    undo->undo();
    context->processPendingChanges();
    EXPECT_TRUE(target->transactions().empty());
    EXPECT_EQ(all("Stock").size(), 1u); // the made instrument is gone too

    undo->redo();
    context->processPendingChanges();
    EXPECT_EQ(target->transactions().size(), 3u);
    // ABC and the stock made by the import, which the redo has to restore together with its
    // transactions.
    EXPECT_EQ(all("Stock").size(), 2u);
}

TEST_F(ImporterTest, OneSecurityOneInstrumentTheFirstRecordDecidingItsCurrency)
{
    // The two records describe one security but disagree on its currency. The income record comes
    // first with CAD, so the USD of the buy must neither change the instrument nor lead to a
    // second one.
    const kit::Dictionary sec = security("136069101", "CM", "Canadian Imperial");
    const RVTransactionImporter::Result result = run({
        record(RVTransactionType::Income,
               {{kit::Value(InstrumentKey), kit::Value(sec)},
                {kit::Value(AmountKey), kit::Value(dec("1"))},
                {kit::Value(IncomeCategoryKey), kit::Value("Dividends")},
                {kit::Value(CurrencyKey), kit::Value("CAD")}}),
        record(RVTransactionType::Buy,
               {{kit::Value(InstrumentKey), kit::Value(sec)},
                {kit::Value(QuantityKey), kit::Value(dec("1"))},
                {kit::Value(PriceKey), kit::Value(dec("1"))},
                {kit::Value(CurrencyKey), kit::Value("USD")}}),
    });
    ASSERT_EQ(result.transactions.size(), 2u);
    const auto stocks = all("Stock");
    ASSERT_EQ(stocks.size(), 2u);
    // The order of the fetch is not relied on: of the two stocks, the made one is whichever is not
    // ABC.
    kit::ManagedObject *made = stocks[0].get() == abc ? stocks[1].get() : stocks[0].get();
    EXPECT_EQ(made->value(u"currency").toString(), QStringLiteral("CAD"));
    // An ISIN is a country code, the nine characters of the CUSIP and a check digit: CA, 136069101
    // and 0. The security comes with CAD here; in the next test the one with USD is matched under
    // US.
    EXPECT_EQ(made->value(u"isin").toString(), QStringLiteral("CA1360691010"));
    EXPECT_EQ(made->value(u"symbol").toString(), QStringLiteral("CM"));
    EXPECT_EQ(made->value(u"name").toString(), QStringLiteral("Canadian Imperial"));
    EXPECT_EQ(result.transactions[0]->instrument(), made);
    EXPECT_EQ(result.transactions[1]->instrument(), made);
}

TEST_F(ImporterTest, InstrumentsAreFoundByISINThenSymbolThenName)
{
    // Its symbol differs from the INTC searched for below, so the ISIN is what can match it.
    RVManagedObject *byIsin = stock(QStringLiteral("INTC-OLD"));
    byIsin->setValue(u"isin", kit::Value("US4581401001"));
    RVManagedObject *byName = stock(QStringLiteral("ZZZ"));
    byName->setValue(u"name", kit::Value("Some Fund"));
    // Has neither symbol nor name, ready to be matched by mistake if two missing values were taken
    // as equal.
    RVManagedObject *unnamed = stock(QStringLiteral("UNNAMED"));
    unnamed->setValue(u"symbol", kit::Value());
    unnamed->setValue(u"name", kit::Value());
    context->processPendingChanges();

    RVTransactionImporter importer(target);
    // The CUSIP 458140100 becomes US4581401001 with its country and check digit, which is the ISIN
    // set above.
    EXPECT_EQ(importer.instrumentFromDictionary(security("458140100", "INTC", "Intel"), QStringLiteral("USD")), byIsin);
    // No ISIN fits, so the symbol decides, and it does so even though the name is a different one.
    EXPECT_EQ(importer.instrumentFromDictionary(security("XYZ", "ABC", "Other name"), QStringLiteral("USD")), abc);
    // This description has no symbol key, which leaves the name as the last thing to match by.
    EXPECT_EQ(importer.instrumentFromDictionary(security("NOSYM", "", "Some Fund"), QStringLiteral("USD")), byName);
    // A security with neither symbol nor name never matches an instrument without them.
    RVManagedObject *made =
        importer.instrumentFromDictionary(security("BARE", "", "", "MutualFund"), QStringLiteral("EUR"));
    ASSERT_TRUE(made);
    EXPECT_NE(made, unnamed);
    // The type in the description picks the entity of the new instrument, and the currency passed
    // with the call becomes its own.
    EXPECT_EQ(made->entity()->name(), QStringLiteral("MutualFund"));
    EXPECT_EQ(made->value(u"currency").toString(), QStringLiteral("EUR"));
    // Without identifier, or of a kind that is no instrument: nothing.
    EXPECT_EQ(importer.instrumentFromDictionary(kit::Dictionary{}, QStringLiteral("USD")), nullptr);
    EXPECT_EQ(importer.instrumentFromDictionary(security("ODD", "ODD", "Odd", "Portfolio"), QStringLiteral("USD")),
              nullptr);
    // The general entity is refused like one that is no instrument at all: a description has to
    // name a particular kind.
    EXPECT_EQ(importer.instrumentFromDictionary(security("ODD2", "ODD2", "Odd", "Instrument"), QStringLiteral("USD")),
              nullptr);
}

// Every value a record carries reaches its transaction, whether the records are passed as an array or
// handed over; names equal but for case give one category, however often they come.
TEST_F(ImporterTest, EveryValueOfARecordReachesItsTransactionByEitherEntry)
{
    const kit::Value instrument{kit::Ref<kit::Object>(abc)};
    auto v = [](const char *decimal) { return kit::Value(dec(decimal)); };
    // Builds the list anew for each entry. The checks below address the transactions by position,
    // 0 for the buy to 7 for the deposit, so a record added in the middle shifts them all.
    auto records = [&] {
        return std::vector<kit::Dictionary>{
            record(RVTransactionType::Buy,
                   {{kit::Value(InstrumentKey), instrument},
                    {kit::Value(QuantityKey), v("10")},
                    {kit::Value(PriceKey), v("20")},
                    {kit::Value(CommissionKey), v("5")},
                    {kit::Value(ExchangeRateKey), v("1.5")},
                    {kit::Value(NotesKey), kit::Value("bought")},
                    {kit::Value(FitidKey), kit::Value("F-1")},
                    {kit::Value(ImportKey), kit::Value(true)}}),
            record(RVTransactionType::Sell,
                   {{kit::Value(InstrumentKey), instrument},
                    {kit::Value(QuantityKey), v("4")},
                    {kit::Value(PriceKey), v("25")},
                    {kit::Value(CommissionKey), v("1")},
                    {kit::Value(AccountingMethodKey), kit::Value(2)},
                    {kit::Value(NotesKey), kit::Value("sold")}}),
            record(RVTransactionType::Income,
                   {{kit::Value(InstrumentKey), instrument},
                    {kit::Value(AmountKey), v("3")},
                    {kit::Value(IncomeCategoryKey), kit::Value("Dividend")}}),
            record(RVTransactionType::Reinvestment,
                   {{kit::Value(InstrumentKey), instrument},
                    {kit::Value(QuantityKey), v("1")},
                    {kit::Value(PriceKey), v("20")},
                    {kit::Value(IncomeCategoryKey), kit::Value("DIVIDEND")}}),
            record(RVTransactionType::Income,
                   {{kit::Value(InstrumentKey), instrument},
                    {kit::Value(AmountKey), v("2")},
                    {kit::Value(IncomeCategoryKey), kit::Value("Interest")}}),
            record(RVTransactionType::Income,
                   {{kit::Value(InstrumentKey), instrument},
                    {kit::Value(AmountKey), v("4")},
                    {kit::Value(IncomeCategoryKey), kit::Value("Dividend")}}),
            record(RVTransactionType::Split,
                   {{kit::Value(InstrumentKey), instrument},
                    {kit::Value(NumeratorKey), v("3")},
                    {kit::Value(DenominatorKey), v("2")},
                    {kit::Value(NotesKey), kit::Value("split")}}),
            record(RVTransactionType::Deposit,
                   {{kit::Value(AmountKey), v("100")}, {kit::Value(NotesKey), kit::Value("cash")}}),
        };
    };
    const std::size_t categoriesBefore = all("IncomeCategory").size();
    for (const bool handedOver : {false, true}) {
        SCOPED_TRACE(handedOver ? "handed over" : "array");
        // A new importer per pass, because the undo at the end of a pass removes the categories
        // the previous importer made.
        RVTransactionImporter importer(target);
        RVTransactionImporter::Result result;
        if (handedOver) {
            // A temporary vector, which the importer may take over. The branch below passes a
            // const one, which it can only read.
            result = importer.importTransactions(typed(records()));
        } else {
            const std::vector<RVImportRecord> kept = typed(records());
            result = importer.importTransactions(kept);
        }
        context->processPendingChanges();
        EXPECT_EQ(result.skipped, 0);
        ASSERT_EQ(result.transactions.size(), 8u);
        const auto &made = result.transactions;

        auto *buy = dynamic_cast<RVOpeningTransaction *>(made[0].get());
        ASSERT_TRUE(buy);
        EXPECT_EQ(buy->quantity(), dec("10"));
        EXPECT_EQ(buy->pricePerShare(), dec("20"));
        EXPECT_EQ(buy->commission(), dec("5"));
        EXPECT_EQ(buy->exchangeRate(), dec("1.5"));
        EXPECT_EQ(buy->notes(), QStringLiteral("bought"));
        EXPECT_EQ(buy->fitid(), QStringLiteral("F-1"));
        EXPECT_EQ(buy->date(), modeltest::day(2024, 1, 15));

        auto *sell = dynamic_cast<RVClosingTransaction *>(made[1].get());
        ASSERT_TRUE(sell);
        // The record says 4; the type makes it -4.
        EXPECT_EQ(sell->quantity(), dec("-4"));
        EXPECT_EQ(sell->pricePerShare(), dec("25"));
        EXPECT_EQ(sell->commission(), dec("1"));
        // The accounting method passes through as the plain number the record gave.
        EXPECT_EQ(sell->costBasisMethod(), 2);
        EXPECT_EQ(sell->notes(), QStringLiteral("sold"));

        auto *dividend = dynamic_cast<RVIncomeTransaction *>(made[2].get());
        auto *reinvestment = dynamic_cast<RVOpeningTransaction *>(made[3].get());
        auto *interest = dynamic_cast<RVIncomeTransaction *>(made[4].get());
        auto *again = dynamic_cast<RVIncomeTransaction *>(made[5].get());
        // All four casts are checked together before any of the pointers is used.
        ASSERT_TRUE(dividend && reinvestment && interest && again);
        EXPECT_EQ(dividend->amount(), dec("3"));
        EXPECT_EQ(again->amount(), dec("4"));
        ASSERT_TRUE(dividend->incomeCategory());
        EXPECT_EQ(dividend->incomeCategory()->name(), QStringLiteral("Dividend"));
        // The same object is expected, not just an equal name: "DIVIDEND" must find the category
        // that the earlier record made as "Dividend", whose spelling stays.
        EXPECT_EQ(reinvestment->incomeCategory(), dividend->incomeCategory());
        EXPECT_EQ(again->incomeCategory(), dividend->incomeCategory());
        ASSERT_TRUE(interest->incomeCategory());
        EXPECT_NE(interest->incomeCategory(), dividend->incomeCategory());
        // Four records name a category, but they make two: Dividend, used three times, and
        // Interest.
        EXPECT_EQ(all("IncomeCategory").size(), categoriesBefore + 2);

        auto *split = dynamic_cast<RVSplitTransaction *>(made[6].get());
        ASSERT_TRUE(split);
        EXPECT_EQ(split->numerator(), dec("3"));
        EXPECT_EQ(split->denominator(), dec("2"));
        EXPECT_EQ(split->notes(), QStringLiteral("split"));

        auto *deposit = dynamic_cast<RVCashTransaction *>(made[7].get());
        ASSERT_TRUE(deposit);
        EXPECT_EQ(deposit->amount(), dec("100"));
        EXPECT_EQ(deposit->notes(), QStringLiteral("cash"));

        // One undo takes it all back, categories with it, for the next entry to start over.
        context->undoManager()->undo();
        context->processPendingChanges();
        EXPECT_TRUE(target->transactions().empty());
        EXPECT_EQ(all("IncomeCategory").size(), categoriesBefore);
    }
}

TEST_F(ImporterTest, IncomeCategoriesByNameButForCaseAndDiacritics)
{
    kit::Ref<kit::ManagedObject> existing = context->insertNewObject(u"IncomeCategory");
    // Differs from the name searched for below both in case and in an accent.
    existing->setValue(u"name", kit::Value(QString::fromUtf8("Dividendes re\xc3\xa7us")));
    context->processPendingChanges();
    RVTransactionImporter importer(target);
    EXPECT_EQ(importer.incomeCategoryWithName(QStringLiteral("DIVIDENDES RECUS")), existing.get());
    // The name is a value, never a pattern.
    RVIncomeCategory *pattern = importer.incomeCategoryWithName(QStringLiteral("Div*"));
    // Read as a pattern, "Div*" would match the existing category, whose name begins with those
    // letters. A new category must be made instead.
    EXPECT_NE(pattern, existing.get());
    EXPECT_EQ(pattern->name(), QStringLiteral("Div*"));
    // The category made just before is found again with no processing of pending changes in
    // between, and again regardless of case.
    EXPECT_EQ(importer.incomeCategoryWithName(QStringLiteral("div*")), pattern);
}

} // namespace

// An import cancelled from its progress, wherever it is (before the first record, after some, after
// the last before the lots are replayed, while they are replayed), leaves nothing of itself: no transaction, no instrument or
// category it made, no undo step. One that goes on hears its progress in order and imports everything.
TEST_F(ImporterTest, ACancelledImportLeavesNothingAndOneThatGoesOnImportsEverything)
{
    kit::UndoManager *undo = context->undoManager();
    const kit::Dictionary sec = security("458140100", "INTC", "Intel");
    std::vector<kit::Dictionary> records;
    // Gives 60 records, buys and income in turn. The 30 buys share one new security, and the
    // income uses ABC, so there are two instruments whose transactions have to be replayed.
    for (int n = 0; n < 30; ++n) {
        records.push_back(record(RVTransactionType::Buy,
                                 {{kit::Value(InstrumentKey), kit::Value(sec)},
                                  {kit::Value(QuantityKey), kit::Value(dec("10"))},
                                  {kit::Value(PriceKey), kit::Value(dec("20"))},
                                  {kit::Value(CurrencyKey), kit::Value("USD")}}));
        records.push_back(record(RVTransactionType::Income,
                                 {{kit::Value(InstrumentKey), kit::Value(kit::Ref<kit::Object>(abc))},
                                  {kit::Value(AmountKey), kit::Value(dec("3"))},
                                  {kit::Value(IncomeCategoryKey), kit::Value("Interest")}}));
    }
    const std::vector<RVImportRecord> typedRecords = typed(records);
    // Counting the general entity takes in the stocks too, as the last part of this test shows by
    // expecting one more.
    const std::size_t instruments = all("Instrument").size();
    const std::size_t categories = all("IncomeCategory").size();
    // An earlier step of the user's stays the one to undo.
    {
        // Puts a named step on the undo stack. If a cancelled import left a step of its own, the
        // name on offer would no longer be this one.
        RVTransactionEditScope scope(context.get(), QStringLiteral("Earlier Step"));
        target->setName(QStringLiteral("Target 2"));
    }
    context->processPendingChanges();
    ASSERT_EQ(undo->undoActionName(), QStringLiteral("Earlier Step"));

    struct Case
    {
        const char *name;
        std::size_t cancelAt; // the made count of the word answered false; none past the count
        int lastWord; // else the word of all made (1: the first) answered false; 0: none
    };
    // With 60 records, the callback answers true while the made count is below cancelAt. A value
    // of 0 refuses the first word, 7 refuses after seven records, 60 refuses once all are made,
    // and 61 never refuses by count, so lastWord decides.
    const Case cases[] = {
        {"before the first", 0, 0},
        {"after some", 7, 0},
        {"after the last", typedRecords.size(), 0},
        // The replay hears the words of all made between its transactions.
        {"while the lots are replayed", typedRecords.size() + 1, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RVTransactionImporter importer(target);
        // A word before every record, and between the transactions replayed.
        int lastWords = 0;
        importer.setProgress(
            [&](std::size_t made, std::size_t count) {
                // Words are counted here when everything is made, and not before. In the last case
                // the first two words of 60 out of 60 go on and the third stops the replay. A
                // lastWord of 0 never matches, because the count is at least 1 when compared.
                if (made == count && ++lastWords == c.lastWord)
                    return false;
                return made < c.cancelAt;
            },
            0);
        std::size_t asked = 0;
        // This entry takes a count and a function and asks for the records one by one, which lets
        // the test see how far the import got.
        const RVTransactionImporter::Result result =
            importer.importTransactions(typedRecords.size(), [&](std::size_t index) -> std::optional<RVImportRecord> {
                ++asked;
                return typedRecords[index];
            });
        context->processPendingChanges();
        // The word comes before the record is asked for. Cancelling at 7 has asked for indices 0
        // to 6, seven in all, and cancelling at 0 for none. In the last case cancelAt is 61, so
        // the minimum brings it down to 60.
        EXPECT_EQ(asked, std::min(c.cancelAt, typedRecords.size()));
        if (c.lastWord) {
            EXPECT_EQ(lastWords, c.lastWord) << "the replay stops at the word answered false";
        }
        EXPECT_TRUE(result.cancelled);
        // No undo group was open around the import, so the importer has taken everything back
        // itself.
        EXPECT_FALSE(result.leftToCaller);
        EXPECT_TRUE(result.transactions.empty());
        EXPECT_TRUE(target->transactions().empty());
        EXPECT_EQ(all("Instrument").size(), instruments);
        EXPECT_EQ(all("IncomeCategory").size(), categories);
        EXPECT_EQ(undo->undoActionName(), QStringLiteral("Earlier Step"));
        EXPECT_FALSE(undo->canRedo()) << "a cancelled import is not offered to redo";
        EXPECT_EQ(RVProgressWindow::shownProgressWindow(), nullptr);
    }

    // Inside a group of the caller's (a new portfolio made in the same step, as the OFX panel does), the
    // caller takes the import back with its group.
    {
        // With the caller's group open, the import is one part of a larger step. A cancelled
        // import then keeps what it has made so far and says so through leftToCaller.
        undo->beginUndoGrouping();
        undo->setActionName(QStringLiteral("Transaction Import"));
        RVPortfolio *made = portfolio(QStringLiteral("Made in the step"));
        RVTransactionImporter importer(made);
        // Answers true for 0 to 4 and false at 5, so five transactions exist when the import
        // stops.
        importer.setProgress([](std::size_t done, std::size_t) { return done < 5; }, 0);
        const RVTransactionImporter::Result result = importer.importTransactions(typedRecords);
        EXPECT_TRUE(result.cancelled);
        EXPECT_TRUE(result.leftToCaller);
        EXPECT_EQ(made->transactions().size(), 5u) << "the caller's to take back";
        // The group has to be closed before undo() can take it back as one step, the new portfolio
        // together with the five transactions.
        undo->endUndoGrouping();
        undo->undo();
        context->processPendingChanges();
        EXPECT_EQ(all("Instrument").size(), instruments);
        EXPECT_EQ(all("IncomeCategory").size(), categories);
        // The one left is target; the portfolio made in the step went with the undo.
        EXPECT_EQ(all("Portfolio").size(), 1u);
        EXPECT_EQ(undo->undoActionName(), QStringLiteral("Earlier Step"));
    }

    // Runs in the same context after all the cancelled imports, so it also shows that nothing they
    // left behind hinders a complete one.
    RVTransactionImporter importer(target);
    std::vector<std::pair<std::size_t, std::size_t>> heard;
    // The second argument given in the cancelled runs is left out here, and the number of words is
    // not pinned down: the first, the last and their order are what is checked.
    importer.setProgress([&heard](std::size_t made, std::size_t count) {
        heard.emplace_back(made, count);
        return true;
    });
    const RVTransactionImporter::Result result = importer.importTransactions(typedRecords);
    context->processPendingChanges();
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(result.transactions.size(), typedRecords.size());
    EXPECT_EQ(target->transactions().size(), typedRecords.size());
    // One more for all 30 buys, since they describe the same security.
    EXPECT_EQ(all("Instrument").size(), instruments + 1);
    EXPECT_EQ(undo->undoActionName(), QStringLiteral("Transaction Import"));
    ASSERT_GE(heard.size(), 2u);
    EXPECT_EQ(heard.front(), std::make_pair(std::size_t(0), typedRecords.size()));
    EXPECT_EQ(heard.back(), std::make_pair(typedRecords.size(), typedRecords.size()));
    // Equal counts in a row are allowed, because the words during the replay repeat the full
    // count.
    for (std::size_t n = 1; n < heard.size(); ++n)
        EXPECT_LE(heard[n - 1].first, heard[n].first);
}
