// The transaction type numbers from a file's type text to the model's kind: every number has one
// text in the default mapping and the same name in the CSV and OFX previews, the CSV converter makes a
// record of that number, and the importer makes the transaction whose code is that number's.

#include "import/csv/RVCSVImportSettings.h"
#include "import/csv/RVCSVRowConverter.h"

#include "../model/ModelFixture.h"

#include "import/RVImportRecord.h"
#include "import/RVTransactionImporter.h"

#include "model/RVTradeValues.h"

#include "kit/Bundle.h"

#include <gtest/gtest.h>

#include <iterator>

using kit::Value;

namespace {

// Takes each transaction type through three stages and compares the result at each one: the
// default text mapping, the CSV row converter and the importer. The fixture provides what the last
// stage needs, a portfolio to import into and a stock to attach to the record. A single test walks
// a table with one row per type, so a type's text, number, preview name and transaction code are
// held against each other in one place.
class TransactionTypeTest : public modeltest::ModelTest
{
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        target = portfolio(QStringLiteral("Target"));
        abc = stock(QStringLiteral("ABC"));
        // Settles the two insertions before the test body runs, so the imports start from a
        // context with no changes left over from the setup.
        context->processPendingChanges();
    }

    RVPortfolio *target = nullptr;
    RVManagedObject *abc = nullptr;
};

// The texts of the default type mapping that stand for `number`.
QStringList mappedTexts(int number)
{
    // Searches the mapping backwards, from number to texts, and collects all matches instead of
    // stopping at the first. A number without a text gives an empty list and a number with two
    // texts gives both, so the caller's comparison with a one-element list fails in either case.
    QStringList texts;
    for (const auto &[text, mapped] : RVCSVDefaultTransactionTypesMapping()) {
        if (mapped.isNumber() && mapped.toInt64() == number)
            texts << text.toString();
    }
    return texts;
}

} // namespace

TEST_F(TransactionTypeTest, EachTypeTextOfTheCSVImportBecomesTheModelsKindOfItsNumber)
{
    struct Case
    {
        const char *text; // of the default mapping
        RVTransactionType type;
        const char *typeString; // the preview's name
        const char *code; // of the transaction made
    };
    const Case cases[] = {
        {"BUY", RVTransactionType::Buy, "Buy", "BUY"},
        {"SELL", RVTransactionType::Sell, "Sell", "SELL"},
        {"SHORT SELL", RVTransactionType::ShortSell, "Short Sell", "SHORT SELL"},
        {"SHORT COVER", RVTransactionType::ShortCover, "Short Cover", "SHORT COVER"},
        {"RETURN", RVTransactionType::ReturnOfCapital, "Return of Capital", "RETURN-OF-CAPITAL"},
        {"INCOME", RVTransactionType::Income, "Income", "INCOME"},
        {"EXPENSE", RVTransactionType::Expense, "Expense", "EXPENSE"},
        {"DEPOSIT", RVTransactionType::Deposit, "Deposit", "DEPOSIT"},
        {"WITHDRAWAL", RVTransactionType::Withdrawal, "Withdrawal", "WITHDRAWAL"},
        {"TRANSFER-IN", RVTransactionType::TransferIn, "Transfer In", "TRANSFER-IN"},
        {"SHORT TRANSFER-IN", RVTransactionType::ShortTransferIn, "Transfer In (Short)", "SHORT TRANSFER-IN"},
        {"TRANSFER-OUT", RVTransactionType::TransferOut, "Transfer Out", "TRANSFER-OUT"},
        {"SHORT TRANSFER-OUT", RVTransactionType::ShortTransferOut, "Transfer Out (Short)", "SHORT TRANSFER-OUT"},
        {"SPLIT", RVTransactionType::Split, "Split 2:1", "SPLIT (1:2)"},
        {"REINVESTMENT", RVTransactionType::Reinvestment, "Reinvestment", "REINVESTMENT"},
    };
    // A type added to the model without a row in the table stops the test here instead of going
    // untested.
    ASSERT_EQ(std::size(cases), std::size_t(RVTransactionTypes::count));

    // The enumerators are column indexes from 0 (CType) to 7 (CDenominator). The cells passed to
    // convertRow() below must stay in this order.
    enum Column { CType, CDate, CQuantity, CPrice, CAmount, CCommission, CNumerator, CDenominator };
    RVCSVSettings settings;
    // Format and locales are fixed so that parsing \"2024-01-15\" and the numbers does not depend
    // on the settings of the machine.
    settings.dateFormat = QStringLiteral("yyyy-MM-dd");
    settings.dateFormatLocale = QStringLiteral("en_US");
    settings.numberFormatLocale = QStringLiteral("en_US");
    for (const auto &[tag, column] :
         std::initializer_list<std::pair<int, int>>{{RVCSVField::Type, CType},
                                                    {RVCSVField::Date, CDate},
                                                    {RVCSVField::Quantity, CQuantity},
                                                    {RVCSVField::Price, CPrice},
                                                    {RVCSVField::Amount, CAmount},
                                                    {RVCSVField::Commission, CCommission},
                                                    {RVCSVField::Numerator, CNumerator},
                                                    {RVCSVField::Denominator, CDenominator}})
        settings.assignFieldToColumn(tag, column);
    const RVCSVRowConverter converter(settings);
    ASSERT_EQ(RVCSVTransactionTypeNames().size(), RVTransactionTypes::count);

    for (const Case &c : cases) {
        const int number = RVTransactionTypes::number(c.type);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(mappedTexts(number), QStringList{QString::fromLatin1(c.text)});
        // The OFX panel names the types by the same numbers.
        if (c.type != RVTransactionType::Split) {
            // Split is left out because its preview name carries the ratio of the row, \"Split
            // 2:1\", which a fixed name cannot match.
            EXPECT_EQ(kit::localizedString(QStringLiteral("TransactionTypeNames"), QString::number(number), QString()),
                      QString::fromLatin1(c.typeString));
        }

        // All types share one row: quantity 10 at price 20 makes the amount 200, with commission
        // 1. Numerator 2 and denominator 1 show in the split's expected texts, \"Split 2:1\" in
        // the preview and \"SPLIT (1:2)\" as the code.
        const RVCSVRowConverter::Outcome outcome = converter.convertRow(
            {QString::fromLatin1(c.text), QStringLiteral("2024-01-15"), QStringLiteral("10"), QStringLiteral("20"),
             QStringLiteral("200"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("1")},
            nullptr);
        // Must be an assertion that ends the test, since the next line dereferences the optional
        // record.
        ASSERT_TRUE(outcome.record) << outcome.error.localizedDescription().toStdString();
        RVImportRecord record = *outcome.record;
        EXPECT_EQ(record.type, c.type);
        EXPECT_EQ(record.typeString, QString::fromLatin1(c.typeString));

        // No column is assigned to a security, so the instrument is attached by hand before the
        // import.
        record.instrument = Value(abc);
        RVTransactionImporter importer(target);
        const RVTransactionImporter::Result result = importer.importTransactions(std::vector<RVImportRecord>{record});
        ASSERT_EQ(result.transactions.size(), 1u);
        EXPECT_EQ(result.transactions.front()->typeCode(), QString::fromLatin1(c.code));
        // The code looked up from the type alone has no ratio, so a split's code is checked on the
        // transaction only.
        if (c.type != RVTransactionType::Split) {
            EXPECT_EQ(RVTransactionTypes::typeCode(c.type), QString::fromLatin1(c.code));
        }
    }
}
