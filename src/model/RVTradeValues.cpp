#include "RVTradeValues.h"

#include "kit/Bundle.h"
#include "kit/Format.h"
#include "kit/UserDefaults.h"
#include "kit/Value.h"

#include <algorithm>

using kit::Decimal;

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
    if (!q.isZero()) {
        perShare = c / q.abs();
        values.commissionPerShare = perShare;
    }
    Decimal p = *pricePerShare;
    if (exchangeRate && !exchangeRate->isNaN())
        p = *exchangeRate * p;
    values.costPerShare = q.sign() > 0 ? p + perShare : p - perShare;
    values.amount = movesNoCash ? Decimal() : Decimal() - q * values.costPerShare;
    return values;
}

int RVAmountFractionDigits()
{
    const QString key = QStringLiteral("AmountMinimumFractionDigits");
    kit::UserDefaults &defaults = kit::UserDefaults::standard();
    if (defaults.objectForKey(key).isNull())
        return 2;
    return static_cast<int>(std::clamp<qint64>(defaults.integerForKey(key), 0, 20));
}

std::optional<Decimal> RVRoundedAmount(const std::optional<Decimal> &amount)
{
    if (!amount)
        return std::nullopt;
    return amount->round(RVAmountFractionDigits(), Decimal::RoundingMode::Plain);
}

namespace RVTransactionTypes {

QString localizedType(const char *englishName)
{
    return kit::localized(englishName, "TransactionTypes");
}

// A transfer in of no units (a statement's record of a long position that moved no shares) opens
// nothing short: it is a transfer in, as a positive quantity is.
static bool opensLong(const Decimal &quantity, bool isTransfer)
{
    return quantity.sign() > 0 || (isTransfer && quantity.isZero());
}

QString openingTypeCode(const Decimal &quantity, bool isTransfer, bool hasIncomeCategory)
{
    if (opensLong(quantity, isTransfer)) {
        if (quantity.isZero())
            return QStringLiteral("TRANSFER-IN");
        if (hasIncomeCategory)
            return QStringLiteral("REINVESTMENT");
        return isTransfer ? QStringLiteral("TRANSFER-IN") : QStringLiteral("BUY");
    }
    return isTransfer ? QStringLiteral("SHORT TRANSFER-IN") : QStringLiteral("SHORT SELL");
}

QString openingType(const Decimal &quantity, bool isTransfer, bool hasIncomeCategory)
{
    if (opensLong(quantity, isTransfer)) {
        if (quantity.isZero())
            return localizedType("Transfer-in");
        if (hasIncomeCategory)
            return localizedType("Reinvestment");
        return isTransfer ? localizedType("Transfer-in") : localizedType("Purchase");
    }
    return isTransfer ? localizedType("Transfer-in (short)") : localizedType("Short Sell");
}

// The code tests for a quantity below 0, the name for one above 0: a closing of 0 shares is a
// "SHORT COVER" named "Sell".
QString closingTypeCode(const Decimal &quantity, bool isTransfer)
{
    if (quantity.sign() < 0)
        return isTransfer ? QStringLiteral("TRANSFER-OUT") : QStringLiteral("SELL");
    return isTransfer ? QStringLiteral("SHORT TRANSFER-OUT") : QStringLiteral("SHORT COVER");
}

QString closingType(const Decimal &quantity, bool isTransfer)
{
    if (quantity.sign() > 0)
        return isTransfer ? localizedType("Transfer Out (Short)") : localizedType("Short Cover");
    return isTransfer ? localizedType("Transfer Out") : localizedType("Sell");
}

QString cashTypeCode(const std::optional<Decimal> &amount)
{
    return amount && amount->sign() > 0 ? QStringLiteral("DEPOSIT") : QStringLiteral("WITHDRAWAL");
}

QString cashType(const std::optional<Decimal> &amount)
{
    return amount && amount->sign() > 0 ? localizedType("Deposit") : localizedType("Withdrawal");
}

QString costBasisAdjustmentTypeCode(const std::optional<Decimal> &amount)
{
    const int sign = amount ? amount->sign() : 0;
    if (sign > 0)
        return QStringLiteral("RETURN-OF-CAPITAL");
    if (sign < 0)
        return QStringLiteral("EXPENSE");
    return QStringLiteral("COST-BASIS-ADJUSTMENT");
}

QString costBasisAdjustmentType(const std::optional<Decimal> &amount)
{
    const int sign = amount ? amount->sign() : 0;
    if (sign > 0)
        return localizedType("Return-of-Capital");
    if (sign < 0)
        return localizedType("Expense");
    return localizedType("Cost Basis Adjustment");
}

QString incomeTypeCode()
{
    return QStringLiteral("INCOME");
}

QString incomeType(const std::optional<QString> &categoryName)
{
    if (categoryName)
        return *categoryName;
    return localizedType("Income");
}

QString splitTypeCode(const Decimal &denominator, const Decimal &numerator)
{
    return QStringLiteral("SPLIT (%1:%2)").arg(denominator.toString(), numerator.toString());
}

QString splitType(const Decimal &denominator, const Decimal &numerator)
{
    return kit::format(localizedType("Split (%@ to %@)"), denominator.toString(), numerator.toString());
}

} // namespace RVTransactionTypes
