#pragma once

// RVLot — an immutable snapshot of one block of shares of one instrument in one portfolio: how
// many (signed: long lots positive, short lots negative), opened when and at which cost per share.
// Every instrument transaction derives the lots after it from the lots before it (RVLotChain.h);
// a lot's numbers never change once it is made. The only link that changes is the closing trade,
// set on the lots a closing closes.
//
// A lot refers to the trades that matter to it through RVTradeSnapshot: the values of a trade
// transaction (opening or closing) at the time of the lot update that used it.

#include "kit/Class.h"
#include "kit/Date.h"
#include "kit/Decimal.h"
#include "kit/Object.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The values of one trade transaction as lots see them. `costPerShare` is commission included for
// a buy (price plus commission per share) and net of it for a sale or short sale.
struct RVTradeSnapshot
{
    qint32 transactionID = 0;
    kit::Date date;
    kit::Decimal quantity;
    kit::Decimal pricePerShare;
    kit::Decimal costPerShare;
    kit::Decimal commissionPerShare;
    std::optional<kit::Decimal> commission; // absent counts as 0
    QString tradeCurrency;
    bool isTransfer = false;
    // A closing trade: lots it opens are the unmatched remainder of a sale or cover.
    bool isClosing = false;
    // The trade transaction itself, while it lives (lots read its lot specifiers through it).
    kit::WeakRef<kit::Object> transaction;
};

using RVTradeSnapshotPtr = std::shared_ptr<const RVTradeSnapshot>;

class RVLot : public kit::Object
{
    KIT_OBJECT(RVLot)
public:
    struct Values
    {
        kit::Decimal quantity;
        kit::Decimal splitRatio = kit::Decimal(1);
        kit::Decimal costPerShare;
        kit::Decimal pricePerShare;
        kit::Decimal commissionPerShare;
        kit::Date date;
        QString tradeCurrency;
    };

    // A lot with the given numbers, opened by `opening` and made by the transaction numbered
    // `introducingTransactionID`.
    static kit::Ref<RVLot> lotWithValues(const Values &values, RVTradeSnapshotPtr opening,
                                         qint32 introducingTransactionID);
    // The lot an opening trade makes for itself: the trade's quantity, cost, price and commission
    // per share, date and currency, split ratio 1.
    static kit::Ref<RVLot> lotOpenedBy(RVTradeSnapshotPtr opening);

    const Values &values() const noexcept { return values_; }
    kit::Decimal quantity() const { return values_.quantity; }
    kit::Decimal splitRatio() const { return values_.splitRatio; }
    kit::Decimal costPerShare() const { return values_.costPerShare; }
    kit::Decimal pricePerShare() const { return values_.pricePerShare; }
    kit::Decimal commissionPerShare() const { return values_.commissionPerShare; }
    kit::Date date() const { return values_.date; }
    QString tradeCurrency() const { return values_.tradeCurrency; }

    // The trade that opened the shares (an opening, or the closing whose unmatched remainder this
    // lot is) and the transaction that made this lot object.
    const RVTradeSnapshotPtr &openingTrade() const noexcept { return opening_; }
    qint32 openingTransactionID() const noexcept { return opening_ ? opening_->transactionID : 0; }
    qint32 introducingTransactionID() const noexcept { return introducingTransactionID_; }

    // The closing that closed this lot; null while the lot is open.
    const RVTradeSnapshotPtr &closingTrade() const noexcept { return closing_; }
    bool isClosed() const noexcept { return closing_ != nullptr; }
    void setClosingTrade(RVTradeSnapshotPtr closing) { closing_ = std::move(closing); }

    // Derivations: new lots from this one, made by transaction `transactionID`; this lot is not
    // changed. The keyword "commision" is spelled with one m, as callers by key know it.
    kit::Ref<RVLot> lotWithQuantity(const kit::Decimal &quantity, qint32 transactionID) const;
    // Quantity and split ratio multiplied by numerator ÷ denominator, the per-share values by
    // denominator ÷ numerator; each product is formed before its one division, so a 1-for-3
    // split of 300 shares is exactly 100. Callers refuse a zero numerator or denominator.
    kit::Ref<RVLot> lotWithSplit(const kit::Decimal &numerator, const kit::Decimal &denominator,
                                 qint32 transactionID) const;
    // The same through a ratio (numerator ÷ denominator already formed).
    kit::Ref<RVLot> lotWithSplitAdjustment(const kit::Decimal &ratio, qint32 transactionID) const;
    kit::Ref<RVLot> lotWithAdjustmentPerShare(const kit::Decimal &adjustment, qint32 transactionID) const;
    kit::Ref<RVLot> lotWithCostPerShare(const kit::Decimal &costPerShare, const kit::Decimal &pricePerShare,
                                        const kit::Decimal &commisionPerShare, qint32 transactionID) const;

    // Values (q = quantity).
    kit::Decimal cost() const;       // q × costPerShare
    kit::Decimal price() const;      // q × pricePerShare
    kit::Decimal commission() const; // q × commissionPerShare
    QString type() const;            // "Short" when q < 0, else "Long" (localized)
    std::optional<kit::Date> closeDate() const;
    std::optional<kit::Date> buyDate() const;
    std::optional<kit::Date> sellDate() const;
    std::optional<kit::Decimal> buyPrice() const;
    std::optional<kit::Decimal> sellPrice() const;
    kit::Decimal costBasis() const;
    std::optional<kit::Decimal> proceeds() const;
    std::optional<kit::Decimal> realizedGain() const;
    kit::Decimal quantityBeforeSplits() const;
    // The shares of this lot that closings name by specifier: the specifiers of the opening
    // transaction, each counted before splits, times this lot's split ratio; 0 when the opening
    // has none (or the lot was opened by a closing). unmatchedQuantity is quantity − matchedQuantity.
    kit::Decimal matchedQuantity() const;
    kit::Decimal unmatchedQuantity() const;

    // The market value of `quantity` shares of the lot's instrument at a date in the portfolio's
    // currency; supplied by the caller, who knows the instrument and the portfolio.
    using MarketValue = std::function<kit::Decimal(const kit::Date &date, const kit::Decimal &quantity)>;
    // Before the lot's date: its value at purchase prices without its own share of the opening
    // commission (q × (costPerShare − commissionPerShare) of the opening trade); on or after the
    // closing's date: the closing's net value q × costPerShare; otherwise the market value.
    kit::Decimal valueAtDate(const kit::Date &date, const MarketValue &market) const;
    kit::Decimal unrealizedGainBetweenDate(const kit::Date &from, const kit::Date &to,
                                           const MarketValue &market) const;

private:
    RVLot() = default;

    Values values_;
    RVTradeSnapshotPtr opening_;
    RVTradeSnapshotPtr closing_;
    qint32 introducingTransactionID_ = 0;
};
