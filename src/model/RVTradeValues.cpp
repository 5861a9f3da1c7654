/*
 * Works out what a trade costs per share and moves in cash, rounds amounts to the user's number of
 * digits, and gives transactions their type codes and display names. The naming runs in two steps:
 * a choosing function turns signs and flags into an RVTransactionType, then typeCode() gives its
 * fixed code or typeName() its localized name. Localized names are cached per thread.
 */
#include "RVTradeValues.h"

#include "kit/Bundle.h"
#include "kit/Format.h"
#include "kit/UserDefaults.h"
#include "kit/Value.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>

using kit::Decimal;

// Buying 10 at 5 with commission 1 gives 0.1 commission and 5.1 cost per share and an amount of
// -51; selling (quantity -10) gives 4.9 and +49. A missing or NaN quantity or price gives no
// result, while a missing or NaN commission counts as zero.
std::optional<RVTradeValues> RVComputeTradeValues(const std::optional<Decimal> &quantity,
                                                  const std::optional<Decimal> &pricePerShare,
                                                  const std::optional<Decimal> &commission,
                                                  const std::optional<Decimal> &exchangeRate, bool movesNoCash)
{
    if (!quantity || !pricePerShare || quantity->isNaN() || pricePerShare->isNaN())
        return std::nullopt;
    const Decimal q = *quantity;
    const Decimal c = commission && !commission->isNaN() ? *commission : Decimal();
    RVTradeValues values;
    Decimal perShare;
    // Guards the division. With no units the cost per share is the bare price and the amount comes
    // to zero.
    if (!q.isZero()) {
        perShare = c / q.abs();
        values.commissionPerShare = perShare;
    }
    Decimal p = *pricePerShare;
    // Only the price is converted, so the commission must already be in the target currency: price
    // 5 at rate 2 with 0.1 commission per share costs 10.1.
    if (exchangeRate && !exchangeRate->isNaN())
        p = *exchangeRate * p;
    // Commission works against the holder both ways: it raises the cost of a purchase and lowers
    // the proceeds of a sale.
    values.costPerShare = q.sign() > 0 ? p + perShare : p - perShare;
    values.amount = movesNoCash ? Decimal() : Decimal() - q * values.costPerShare;
    return values;
}

// Asks for the object first so that an unset option gives 2 while a stored 0 still means no
// digits. The value is clamped before it is narrowed to int, so a huge one becomes 20 instead of
// wrapping.
int RVAmountFractionDigits()
{
    const QString key = QStringLiteral("AmountMinimumFractionDigits");
    kit::UserDefaults &defaults = kit::UserDefaults::standard();
    if (defaults.objectForKey(key).isNull())
        return 2;
    return static_cast<int>(std::clamp<qint64>(defaults.integerForKey(key), 0, 20));
}

// With two digits 1.236 becomes 1.24; an empty amount stays empty.
std::optional<Decimal> RVRoundedAmount(const std::optional<Decimal> &amount)
{
    if (!amount)
        return std::nullopt;
    return amount->round(RVAmountFractionDigits(), Decimal::RoundingMode::Plain);
}

namespace RVTransactionTypes {

QString localizedType(const char *englishName) { return kit::localized(englishName, "TransactionTypes"); }

namespace {

// The split row holds placeholders in two styles: %1 and %2 in the code for QString::arg, %@ in
// the name for kit::format.
struct TypeText
{
    QString code;
    const char *englishName; // key of "TransactionTypes"
};

const TypeText &textsOf(RVTransactionType type)
{
    // By type number; the codes are literals, so handing one out copies nothing.
    static const TypeText texts[] = {
        {QStringLiteral("BUY"), "Purchase"},
        {QStringLiteral("SELL"), "Sell"},
        {QStringLiteral("SHORT SELL"), "Short Sell"},
        {QStringLiteral("SHORT COVER"), "Short Cover"},
        {QStringLiteral("RETURN-OF-CAPITAL"), "Return-of-Capital"},
        {QStringLiteral("INCOME"), "Income"},
        {QStringLiteral("EXPENSE"), "Expense"},
        {QStringLiteral("DEPOSIT"), "Deposit"},
        {QStringLiteral("WITHDRAWAL"), "Withdrawal"},
        {QStringLiteral("TRANSFER-IN"), "Transfer-in"},
        {QStringLiteral("SHORT TRANSFER-IN"), "Transfer-in (short)"},
        {QStringLiteral("TRANSFER-OUT"), "Transfer Out"},
        {QStringLiteral("SHORT TRANSFER-OUT"), "Transfer Out (Short)"},
        {QStringLiteral("SPLIT (%1:%2)"), "Split (%@ to %@)"},
        {QStringLiteral("REINVESTMENT"), "Reinvestment"},
    };
    // Checks only the number of rows. Their order must follow RVTransactionTypes::number() by
    // hand, or types get each other's texts.
    static_assert(std::size(texts) == RVTransactionTypes::count);
    return texts[RVTransactionTypes::number(type)];
}

} // namespace

QString typeCode(RVTransactionType type) { return textsOf(type).code; }

QString typeName(RVTransactionType type)
{
    // Each name is looked up once per main bundle (whose strings tables are read once and kept), not
    // at every transaction a sort or a table reads.
    struct Names
    {
        const kit::Bundle *bundle = nullptr;
        std::array<QString, RVTransactionTypes::count> names;
        std::array<bool, RVTransactionTypes::count> known{};
    };
    // One cache per thread, so it needs no lock; each thread looks a name up for itself.
    thread_local Names cache;
    const kit::Bundle *bundle = &kit::Bundle::main();
    // Clears the known flags when the main bundle is another one, so names of the former bundle
    // are not handed out.
    if (cache.bundle != bundle)
        cache = Names{bundle, {}, {}};
    const std::size_t n = std::size_t(RVTransactionTypes::number(type));
    if (!cache.known[n]) {
        cache.names[n] = localizedType(textsOf(type).englishName);
        cache.known[n] = true;
    }
    return cache.names[n];
}

// The order of tests decides: a positive quantity with an income category is a reinvestment even
// when marked as a transfer, and the category plays no part on the short side.
RVTransactionType openingTypeOf(const Decimal &quantity, bool isTransfer, bool hasIncomeCategory)
{
    // A transfer in of no units (a statement's record of a long position that moved no shares) opens
    // nothing short: it is a transfer in, as a positive quantity is.
    if (quantity.sign() > 0 || (isTransfer && quantity.isZero())) {
        if (quantity.isZero())
            return RVTransactionType::TransferIn;
        if (hasIncomeCategory)
            return RVTransactionType::Reinvestment;
        return isTransfer ? RVTransactionType::TransferIn : RVTransactionType::Buy;
    }
    return isTransfer ? RVTransactionType::ShortTransferIn : RVTransactionType::ShortSell;
}

RVTransactionType closingTypeOf(bool closesLong, bool isTransfer)
{
    if (closesLong)
        return isTransfer ? RVTransactionType::TransferOut : RVTransactionType::Sell;
    return isTransfer ? RVTransactionType::ShortTransferOut : RVTransactionType::ShortCover;
}

// A missing or zero amount counts as a withdrawal.
RVTransactionType cashTypeOf(const std::optional<Decimal> &amount)
{
    return amount && amount->sign() > 0 ? RVTransactionType::Deposit : RVTransactionType::Withdrawal;
}

// Empty for a missing or zero amount; the code and name functions below then use a general
// cost-basis text.
std::optional<RVTransactionType> costBasisAdjustmentTypeOf(const std::optional<Decimal> &amount)
{
    const int sign = amount ? amount->sign() : 0;
    if (sign > 0)
        return RVTransactionType::ReturnOfCapital;
    if (sign < 0)
        return RVTransactionType::Expense;
    return std::nullopt;
}

QString openingTypeCode(const Decimal &quantity, bool isTransfer, bool hasIncomeCategory)
{
    return typeCode(openingTypeOf(quantity, isTransfer, hasIncomeCategory));
}

QString openingType(const Decimal &quantity, bool isTransfer, bool hasIncomeCategory)
{
    return typeName(openingTypeOf(quantity, isTransfer, hasIncomeCategory));
}

// A negative quantity closes a long position: -10 gives SELL, and +10, buying back, gives SHORT
// COVER.
QString closingTypeCode(const Decimal &quantity, bool isTransfer)
{
    return typeCode(closingTypeOf(quantity.sign() < 0, isTransfer));
}

QString closingType(const Decimal &quantity, bool isTransfer)
{
    return typeName(closingTypeOf(quantity.sign() <= 0, isTransfer));
}

QString cashTypeCode(const std::optional<Decimal> &amount) { return typeCode(cashTypeOf(amount)); }

QString cashType(const std::optional<Decimal> &amount) { return typeName(cashTypeOf(amount)); }

QString costBasisAdjustmentTypeCode(const std::optional<Decimal> &amount)
{
    const std::optional<RVTransactionType> type = costBasisAdjustmentTypeOf(amount);
    return type ? typeCode(*type) : QStringLiteral("COST-BASIS-ADJUSTMENT");
}

QString costBasisAdjustmentType(const std::optional<Decimal> &amount)
{
    const std::optional<RVTransactionType> type = costBasisAdjustmentTypeOf(amount);
    return type ? typeName(*type) : localizedType("Cost Basis Adjustment");
}

QString incomeTypeCode() { return typeCode(RVTransactionType::Income); }

// A given category name is shown as it is, in place of the localized type name.
QString incomeType(const std::optional<QString> &categoryName)
{
    if (categoryName)
        return *categoryName;
    return typeName(RVTransactionType::Income);
}

// The denominator comes first, and both parameters have the same type, so the compiler will not
// notice a swap: denominator 1 and numerator 2 give "SPLIT (1:2)".
QString splitTypeCode(const Decimal &denominator, const Decimal &numerator)
{
    return typeCode(RVTransactionType::Split).arg(denominator.toString(), numerator.toString());
}

QString splitType(const Decimal &denominator, const Decimal &numerator)
{
    return kit::format(typeName(RVTransactionType::Split), denominator.toString(), numerator.toString());
}

} // namespace RVTransactionTypes
