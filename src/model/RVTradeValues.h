#pragma once

// The derived values of a trade (commission per share, cost per share, cash amount), the rounding
// of amounts, and the codes and display names of the kinds of transaction.

#include "RVTransactionType.h"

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

// Codes ("BUY", "SELL", ...) and localized names (strings table "TransactionTypes") of each kind.
namespace RVTransactionTypes {

QString localizedType(const char *englishName);

// The code of each type ("BUY" ... "REINVESTMENT"); a split's is the pattern "SPLIT (%1:%2)" of its
// denominator and numerator.
QString typeCode(RVTransactionType type);
// The localized name of each type ("Purchase" ... "Reinvestment" in "TransactionTypes"); a split's is
// the format "Split (%@ to %@)" of its denominator and numerator.
QString typeName(RVTransactionType type);

// The type each kind of transaction shows. An opening of more than 0 shares is a reinvestment when it
// has an income category, else a buy or a transfer in; a transfer in of no shares is a transfer in
// too; any other opening is a short sale or a short transfer in.
RVTransactionType openingTypeOf(const kit::Decimal &quantity, bool isTransfer, bool hasIncomeCategory);
// A closing of long lots is a sale or a transfer out, one of short lots a cover or a short transfer out.
RVTransactionType closingTypeOf(bool closesLong, bool isTransfer);
// A deposit brings more than 0, anything else is a withdrawal.
RVTransactionType cashTypeOf(const std::optional<kit::Decimal> &amount);
// A return of capital above 0, an expense below; an adjustment of 0 or none has no type number.
std::optional<RVTransactionType> costBasisAdjustmentTypeOf(const std::optional<kit::Decimal> &amount);

// The code and name of each kind of transaction from its values. A closing's code takes a quantity
// below 0 as a closing of long lots, its name a quantity not above 0, so a closing of 0 shares is a
// "SHORT COVER" named "Sell". An adjustment without a type is a "COST-BASIS-ADJUSTMENT".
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
