#pragma once

// The transaction type numbers 0 to 14: how import records, the CSV import's type mapping and the
// strings table "TransactionTypeNames" name the kinds of transaction. Saved import settings keep
// these numbers, so each number keeps its meaning for good. No transaction stores its number: its
// kind follows from its entity and values (RVTradeValues.h gives each kind's code and name).

#include <cstdint>
#include <optional>

enum class RVTransactionType : int {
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

namespace RVTransactionTypes {

inline constexpr int count = 15;

constexpr int number(RVTransactionType type) { return static_cast<int>(type); }

// The type a stored number stands for; nothing for a number outside 0 to 14.
constexpr std::optional<RVTransactionType> fromNumber(std::int64_t number)
{
    if (number < 0 || number >= count)
        return std::nullopt;
    return static_cast<RVTransactionType>(number);
}

// Opening transactions: buys, short sales, transfers in (long or short) and reinvestments.
constexpr bool isOpening(RVTransactionType type)
{
    switch (type) {
    case RVTransactionType::Buy:
    case RVTransactionType::ShortSell:
    case RVTransactionType::TransferIn:
    case RVTransactionType::ShortTransferIn:
    case RVTransactionType::Reinvestment:
        return true;
    default:
        return false;
    }
}

// Closing transactions: sales, short covers and transfers out (long or short).
constexpr bool isClosing(RVTransactionType type)
{
    switch (type) {
    case RVTransactionType::Sell:
    case RVTransactionType::ShortCover:
    case RVTransactionType::TransferOut:
    case RVTransactionType::ShortTransferOut:
        return true;
    default:
        return false;
    }
}

// Trades: the openings and closings, which have a quantity and a price.
constexpr bool isTrade(RVTransactionType type) { return isOpening(type) || isClosing(type); }

// Transfers move shares into or out of the portfolio without cash.
constexpr bool isTransfer(RVTransactionType type)
{
    switch (type) {
    case RVTransactionType::TransferIn:
    case RVTransactionType::ShortTransferIn:
    case RVTransactionType::TransferOut:
    case RVTransactionType::ShortTransferOut:
        return true;
    default:
        return false;
    }
}

} // namespace RVTransactionTypes
