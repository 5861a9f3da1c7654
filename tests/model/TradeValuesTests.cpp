// Trade values, rounding of amounts, and the codes and names of the kinds of transaction.

#include "model/RVTradeValues.h"

#include "kit/Bundle.h"
#include "kit/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using kit::Decimal;

namespace {

// Turns a null text into an empty optional, so that the tables can tell a missing value from a
// zero. Values are given as text to keep decimal fractions such as 0.05 exact.
std::optional<Decimal> dec(const char *text)
{
    if (!text)
        return std::nullopt;
    return Decimal(text);
}

// One row of inputs and expected results. The name becomes part of the test's name, so it has to
// be unique and made of letters and digits.
struct TradeCase
{
    const char *name;
    const char *quantity, *price, *commission, *exchangeRate;
    // When set, the trade moves no money: the amount is expected to be 0, while the costs per
    // share are still worked out.
    bool noCash;
    const char *commissionPerShare, *costPerShare, *amount; // null commissionPerShare: empty
};

// BuyWithCommission: 5 / 100 = 0.05 per share, 10 + 0.05 = 10.05, and 100 units cost -1005. A sale
// subtracts the commission: 10 - 0.05 = 9.95, which brings in 995. In OtherCurrency the rate
// applies to the price but not to the commission: 100 * 1.5 + 3 / 10 = 150.3. With a quantity of
// zero there is nothing to divide by, so the commission per share is empty and the cost is the
// bare price.
const TradeCase kTrades[] = {
    {"BuyWithCommission", "100", "10", "5", nullptr, false, "0.05", "10.05", "-1005"},
    {"SaleWithCommission", "-100", "10", "5", nullptr, false, "0.05", "9.95", "995"},
    {"ShortSale", "-50", "30", "15", nullptr, false, "0.3", "29.7", "1485"},
    {"TransferIn", "50", "20", "10", nullptr, true, "0.2", "20.2", "0"},
    {"TransferInWithoutCommission", "200", "12.5", nullptr, nullptr, true, "0", "12.5", "0"},
    {"Reinvestment", "3", "40", "0.3", nullptr, true, "0.1", "40.1", "0"},
    {"OtherCurrency", "10", "100", "3", "1.5", false, "0.3", "150.3", "-1503"},
    {"NoCommission", "7", "3", nullptr, nullptr, false, "0", "3", "-21"},
    {"ZeroQuantity", "0", "10", "5", nullptr, false, nullptr, "10", "0"},
};

class TradeValuesTest : public ::testing::TestWithParam<TradeCase>
{ };

} // namespace

TEST_P(TradeValuesTest, Computed)
{
    const TradeCase &c = GetParam();
    const auto values =
        RVComputeTradeValues(dec(c.quantity), dec(c.price), dec(c.commission), dec(c.exchangeRate), c.noCash);
    ASSERT_TRUE(values);
    // Both sides are optionals, so a null in the table demands an empty result and does not accept
    // a zero.
    EXPECT_EQ(values->commissionPerShare, dec(c.commissionPerShare));
    EXPECT_EQ(values->costPerShare, Decimal(c.costPerShare));
    EXPECT_EQ(values->amount, Decimal(c.amount));
}

INSTANTIATE_TEST_SUITE_P(Trades, TradeValuesTest, ::testing::ValuesIn(kTrades),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(TradeValues, NothingWithoutQuantityOrPrice)
{
    EXPECT_FALSE(RVComputeTradeValues(std::nullopt, Decimal(10), Decimal(1), std::nullopt));
    EXPECT_FALSE(RVComputeTradeValues(Decimal(10), std::nullopt, Decimal(1), std::nullopt));
    // A quantity that is not a number counts as missing, just like an empty one.
    EXPECT_FALSE(RVComputeTradeValues(Decimal::notANumber(), Decimal(10), Decimal(1), std::nullopt));
}

TEST(TradeValues, RoundedAmountFollowsTheDefault)
{
    kit::UserDefaults &defaults = kit::UserDefaults::standard();
    const QString key = QStringLiteral("AmountMinimumFractionDigits");
    // Starts without a stored setting, so that the built-in two digits are what is tested.
    defaults.removeObjectForKey(key);
    EXPECT_EQ(RVAmountFractionDigits(), 2);
    // Halves are rounded away from zero on both sides: -12.345 becomes -12.35 and 1.005 becomes
    // 1.01. The latter also needs decimal arithmetic, as a binary double for 1.005 lies slightly
    // below it and would give 1.00.
    EXPECT_EQ(RVRoundedAmount(Decimal("-12.345")), Decimal("-12.35"));
    EXPECT_EQ(RVRoundedAmount(Decimal("1.005")), Decimal("1.01"));
    EXPECT_EQ(RVRoundedAmount(Decimal("-1.005")), Decimal("-1.01"));
    EXPECT_FALSE(RVRoundedAmount(std::nullopt));

    defaults.setIntegerForKey(0, key);
    EXPECT_EQ(RVRoundedAmount(Decimal("-12.345")), Decimal(-12));
    defaults.setIntegerForKey(3, key);
    EXPECT_EQ(RVRoundedAmount(Decimal("-12.3456")), Decimal("-12.346"));
    // Settings out of range are brought to the nearest limit, 0 or 20, instead of being refused:
    // -4 gives 0 and 1000 gives 20.
    defaults.setIntegerForKey(-4, key);
    EXPECT_EQ(RVAmountFractionDigits(), 0);
    defaults.setIntegerForKey(1000, key);
    EXPECT_EQ(RVAmountFractionDigits(), 20);
    // The defaults are shared by the process, so the setting is removed again for later tests.
    defaults.removeObjectForKey(key);
}

TEST(TransactionTypes, CodesAndNames)
{
    using namespace RVTransactionTypes;
    // The code and the displayed name come from separate functions, so each row checks both for
    // the same input.
    struct Opening
    {
        const char *quantity;
        bool transfer, category;
        const char *code, *name;
    };
    // The sign decides first: a negative quantity is short even with a category. A positive one
    // with a category is a reinvestment, even when it is also a transfer. Zero counts as short for
    // a trade but not for a transfer.
    const Opening openings[] = {
        {"100", false, false, "BUY", "Purchase"},
        {"-100", false, false, "SHORT SELL", "Short Sell"},
        {"0", false, false, "SHORT SELL", "Short Sell"},
        {"100", true, false, "TRANSFER-IN", "Transfer In"},
        {"-100", true, false, "SHORT TRANSFER-IN", "Transfer In (Short)"},
        // A transfer in of no units holds nothing short, with or without a category.
        {"0", true, false, "TRANSFER-IN", "Transfer In"},
        {"0", true, true, "TRANSFER-IN", "Transfer In"},
        {"100", false, true, "REINVESTMENT", "Reinvestment"},
        {"100", true, true, "REINVESTMENT", "Reinvestment"},
        {"-100", false, true, "SHORT SELL", "Short Sell"},
    };
    for (const Opening &o : openings) {
        EXPECT_EQ(openingTypeCode(Decimal(o.quantity), o.transfer, o.category), QString::fromUtf8(o.code));
        EXPECT_EQ(openingType(Decimal(o.quantity), o.transfer, o.category), QString::fromUtf8(o.name));
    }
    struct Closing
    {
        const char *quantity;
        bool transfer;
        const char *code, *name;
    };
    // Closing turns the signs round: a negative quantity closes a long holding and a positive one
    // covers a short. At zero the two functions differ: the code is that of the short side, the
    // name that of the long side.
    const Closing closings[] = {
        {"-100", false, "SELL", "Sell"},
        {"100", false, "SHORT COVER", "Short Cover"},
        {"0", false, "SHORT COVER", "Sell"},
        {"-100", true, "TRANSFER-OUT", "Transfer Out"},
        {"100", true, "SHORT TRANSFER-OUT", "Transfer Out (Short)"},
        {"0", true, "SHORT TRANSFER-OUT", "Transfer Out"},
    };
    for (const Closing &c : closings) {
        EXPECT_EQ(closingTypeCode(Decimal(c.quantity), c.transfer), QString::fromUtf8(c.code));
        EXPECT_EQ(closingType(Decimal(c.quantity), c.transfer), QString::fromUtf8(c.name));
    }
    EXPECT_EQ(cashTypeCode(Decimal(5)), QStringLiteral("DEPOSIT"));
    EXPECT_EQ(cashType(Decimal(5)), QStringLiteral("Deposit"));
    // Zero falls on the withdrawal side; a deposit needs an amount above zero.
    EXPECT_EQ(cashTypeCode(Decimal(0)), QStringLiteral("WITHDRAWAL"));
    EXPECT_EQ(cashType(Decimal(0)), QStringLiteral("Withdrawal"));
    EXPECT_EQ(cashTypeCode(Decimal(-5)), QStringLiteral("WITHDRAWAL"));

    EXPECT_EQ(costBasisAdjustmentTypeCode(Decimal(5)), QStringLiteral("RETURN-OF-CAPITAL"));
    EXPECT_EQ(costBasisAdjustmentType(Decimal(5)), QStringLiteral("Return of Capital"));
    EXPECT_EQ(costBasisAdjustmentTypeCode(Decimal(-5)), QStringLiteral("EXPENSE"));
    EXPECT_EQ(costBasisAdjustmentType(Decimal(-5)), QStringLiteral("Expense"));
    // Zero and a missing amount share the neutral code, since neither says whether the basis went
    // down or up.
    EXPECT_EQ(costBasisAdjustmentTypeCode(Decimal(0)), QStringLiteral("COST-BASIS-ADJUSTMENT"));
    EXPECT_EQ(costBasisAdjustmentTypeCode(std::nullopt), QStringLiteral("COST-BASIS-ADJUSTMENT"));
    EXPECT_EQ(costBasisAdjustmentType(std::nullopt), QStringLiteral("Cost Basis Adjustment"));

    EXPECT_EQ(incomeTypeCode(), QStringLiteral("INCOME"));
    EXPECT_EQ(incomeType(std::nullopt), QStringLiteral("Income"));
    // A given name is shown as it is, while the code stays INCOME whatever the name.
    EXPECT_EQ(incomeType(QStringLiteral("Dividend")), QStringLiteral("Dividend"));

    EXPECT_EQ(splitTypeCode(Decimal(1), Decimal(2)), QStringLiteral("SPLIT (1:2)"));
    EXPECT_EQ(splitType(Decimal(1), Decimal(2)), QStringLiteral("Split (1 to 2)"));
    EXPECT_EQ(splitType(Decimal(2), Decimal(3)), QStringLiteral("Split (2 to 3)"));
    // Fractions keep their digits and whole numbers get no decimal point: 1.5 and 10 give 1.5:10.
    EXPECT_EQ(splitTypeCode(Decimal("1.5"), Decimal(10)), QStringLiteral("SPLIT (1.5:10)"));
}

TEST(TransactionTypes, NamesFollowTheMainBundle)
{
    // The names are kept once looked up; another main bundle (other strings) gives its own names.
    using namespace RVTransactionTypes;
    const QString before = typeName(RVTransactionType::Buy);
    // The second call can be served from the kept names and must agree with the first.
    ASSERT_EQ(typeName(RVTransactionType::Buy), before);
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("English.lproj"))));
    QFile strings(dir.filePath(QStringLiteral("English.lproj/TransactionTypes.strings")));
    ASSERT_TRUE(strings.open(QIODevice::WriteOnly));
    // The English name serves as the key, not the code BUY. This is the one entry in the table,
    // which leaves Sell without a text for the check further down.
    strings.write("\"Purchase\" = \"Acquisition\";");
    // Closed before the bundle is switched, so that the text is on disk when the names are looked
    // up.
    strings.close();
    kit::Bundle::setMainBundlePath(dir.path());
    // Buy was looked up before the switch, so this fails if names kept from the former bundle are
    // still handed out.
    EXPECT_EQ(typeName(RVTransactionType::Buy), QStringLiteral("Acquisition"));
    EXPECT_EQ(openingType(Decimal(100), false, false), QStringLiteral("Acquisition"));
    // A name the bundle has no text for is its English name.
    EXPECT_EQ(typeName(RVTransactionType::Sell), QStringLiteral("Sell"));
    // Ends the use of the temporary bundle before its directory is removed; the check below
    // confirms that the first name is back.
    kit::Bundle::setMainBundlePath(QString());
    EXPECT_EQ(typeName(RVTransactionType::Buy), before);
}
