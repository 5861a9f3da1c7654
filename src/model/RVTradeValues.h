#pragma once

// The derived values of a trade (commission per share, cost per share, cash amount), the rounding
// of amounts, and the codes and display names of the kinds of transaction.

#include "kit/Decimal.h"

#include <QString>

#include <optional>

struct RVTradeValues
{
    // Commission ÷ |quantity|; empty for a trade of quantity 0, whose shares carry no commission.
    std::optional<kit::Decimal> commissionPerShare;
    // Price in the portfolio's currency plus (buys, covers) or less (sales, short sales) the
    // commission per share.
    kit::Decimal costPerShare;
    // The cash effect: 0 − quantity × costPerShare (0 for transfers and reinvestments).
    kit::Decimal amount;
};

// The trade values from the stored attributes; empty (nothing to change) without a quantity or a
// price. An absent commission counts as 0; an exchange rate converts the price (not the commission,
// which is in the portfolio's currency already). `movesNoCash` (transfers, reinvestments) makes the
// amount 0 while the per-share values stay as computed.
std::optional<RVTradeValues> RVComputeTradeValues(const std::optional<kit::Decimal> &quantity,
                                                  const std::optional<kit::Decimal> &pricePerShare,
                                                  const std::optional<kit::Decimal> &commission,
                                                  const std::optional<kit::Decimal> &exchangeRate,
                                                  bool movesNoCash = false);

// The user default "AmountMinimumFractionDigits": the decimal places of amounts, 2 when it is not
// set; a setting outside 0 to 20 is taken as the nearest end of that range.
int RVAmountFractionDigits();

// The amount rounded half away from zero to RVAmountFractionDigits() places; empty stays empty.
std::optional<kit::Decimal> RVRoundedAmount(const std::optional<kit::Decimal> &amount);

// Transaction type numbers of the import records.
enum class RVTransactionTypeNumber : int {
    Buy = 0,
    Sell = 1,
    ShortSell = 2,
    ShortCover = 3,
    ReturnOfCapital = 4,
    Income = 5,
    Expense = 6,
    Deposit = 7,
    Withdrawal = 8,
    TransferIn = 9,
    ShortTransferIn = 10,
    TransferOut = 11,
    ShortTransferOut = 12,
    Split = 13,
    Reinvestment = 14,
};

// Codes ("BUY", "SELL", ...) and localized names (strings table "TransactionTypes") of each kind.
namespace RVTransactionTypes {

QString localizedType(const char *englishName);

QString openingTypeCode(const kit::Decimal &quantity, bool isTransfer, bool hasIncomeCategory);
QString openingType(const kit::Decimal &quantity, bool isTransfer, bool hasIncomeCategory);
QString closingTypeCode(const kit::Decimal &quantity, bool isTransfer);
QString closingType(const kit::Decimal &quantity, bool isTransfer);
QString cashTypeCode(const std::optional<kit::Decimal> &amount);
QString cashType(const std::optional<kit::Decimal> &amount);
QString costBasisAdjustmentTypeCode(const std::optional<kit::Decimal> &amount);
QString costBasisAdjustmentType(const std::optional<kit::Decimal> &amount);
QString incomeTypeCode();
// The income category's name when there is one, else "Income".
QString incomeType(const std::optional<QString> &categoryName);
QString splitTypeCode(const kit::Decimal &denominator, const kit::Decimal &numerator);
QString splitType(const kit::Decimal &denominator, const kit::Decimal &numerator);

} // namespace RVTransactionTypes
