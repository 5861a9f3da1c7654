#pragma once

// The transactions of a portfolio: the classes of the entity tree under "Transaction".
//
//   RVTransaction (abstract)            id, date, amount, notes, fitid, portfolio
//     RVCashTransaction                 a deposit (amount > 0) or a withdrawal
//     RVInstrumentTransaction (abstract) instrument and the lots after the transaction
//       RVTradeTransaction (abstract)   quantity, price, commission, exchange rate, trade currency
//         RVOpeningTransaction          buys, short sales, transfers in, reinvestments
//         RVClosingTransaction          sales, covers, transfers out, by a cost-basis method
//       RVIncomeTransaction             income of an instrument, or of the account (no instrument)
//       RVSplitTransaction              numerator new shares for every denominator old ones
//       RVCostBasisAdjustingTransaction returns of capital, expenses, cost-basis adjustments
//   RVIncomeCategory, RVLotSpecifier
//
// Stored values are the entity's attributes and relationships (read and written by key through the
// store, so that every change is tracked, undone and announced); the classes add typed accessors
// and the derived values.
//
// Lots are not rows of the store: they are immutable RVLot snapshots that the lot chain derives
// (RVLotChain.h) and that each instrument transaction keeps in memory as its lots after, the lots it
// made and (closings) the lots it closed. A portfolio derives them again by a replay whenever it is
// read from a file, so the store's "Lot" entity stays part of the file format without being
// written. A lot update is undoable: it registers the restoration of the lots it replaced with the
// context's undo manager, so undoing an edit together with its replay brings back the lots as they
// were. A transaction whose lots change while the undo group that inserted it is still open (an
// import, a new transaction and its replay) registers nothing of its own: undoing that group takes
// the transaction out whole, and one action of the group gives back the lots of every such
// transaction (registering their redo in turn), so the group holds no lot state per transaction.

#include "RVLotChain.h"
#include "RVManagedObject.h"
#include "RVPendingReplays.h"

#include "kit/Date.h"
#include "kit/Decimal.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace kit {
class UndoManager;
}

class RVAbstractPortfolio;
class RVPortfolio;
class RVLotSpecifier;
class RVOpeningTransaction;
class RVClosingTransaction;

// Registers the classes of the transaction entities, the income category and the lot specifier
// with the store (done once by the store model).
void RVRegisterTransactionClasses();

class RVIncomeCategory : public RVManagedObject
{
    KIT_OBJECT(RVIncomeCategory)
public:
    QString name() const;
    void setName(const QString &name);
    QString description() const override;
};

// Names the lot a specific-lot closing (method ID) closes: the open lot whose opening transaction
// is `openingTransaction`, and how many of its shares, signed like that lot.
class RVLotSpecifier : public RVManagedObject
{
    KIT_OBJECT(RVLotSpecifier)
public:
    std::optional<kit::Decimal> quantity() const;
    void setQuantity(const std::optional<kit::Decimal> &quantity);
    RVOpeningTransaction *openingTransaction() const;
    void setOpeningTransaction(RVOpeningTransaction *transaction);
    RVClosingTransaction *closingTransaction() const;
    void setClosingTransaction(RVClosingTransaction *transaction);
    // The quantity in shares before any split: divided by the split ratio of the named lot as the
    // closing met it (a split after the closing does not change it). Without a lot of the opening
    // at the closing (none open there, or no update yet) the quantity as it is; empty without one.
    std::optional<kit::Decimal> quantityBeforeSplits() const;

    // A new specifier in the context of `closing`, added to its specific lots.
    static kit::Ref<RVLotSpecifier> lotSpecifierWithOpeningTransaction(RVOpeningTransaction *opening,
                                                                       const kit::Decimal &quantity,
                                                                       RVClosingTransaction *closing);
};

class RVTransaction : public RVManagedObject
{
    KIT_OBJECT(RVTransaction)
public:
    // ---- Stored values ----
    qint32 id() const;
    kit::Date date() const;
    void setDate(const kit::Date &date);
    std::optional<kit::Decimal> amount() const;
    void setAmount(const std::optional<kit::Decimal> &amount);
    QString notes() const;
    void setNotes(const QString &notes);
    QString fitid() const;
    void setFitid(const QString &fitid);

    // The portfolio that owns the transaction (the stored relationship, so that undo and the
    // inverse side keep it right).
    RVPortfolio *portfolio() const;
    virtual void setPortfolio(RVPortfolio *portfolio);
    // Cash transactions have none; an income transaction may have none (income of the account).
    virtual RVManagedObject *instrument() const { return nullptr; }

    // ---- Derived values ----
    // The amount rounded half away from zero to AmountMinimumFractionDigits places; empty without
    // an amount.
    std::optional<kit::Decimal> roundedAmount() const;
    virtual std::optional<QString> incomeCategoryName() const { return std::nullopt; }
    virtual std::optional<QString> lotSpecificationCode() const { return std::nullopt; }
    virtual std::optional<QString> accountingMethodCode() const { return std::nullopt; }
    virtual int accountingMethod() const { return 0; }
    virtual std::optional<kit::Decimal> commission() const { return std::nullopt; }
    virtual std::optional<QString> error() const { return std::nullopt; }
    // The income a transaction brings: income transactions and reinvestments; empty for others.
    virtual std::optional<kit::Decimal> income() const { return std::nullopt; }
    // The language-independent code of the kind ("BUY", "SELL", ...) and its localized name.
    virtual QString typeCode() const = 0;
    virtual QString type() const = 0;

    // A new transaction of the same entity in the same context (with the next id), with every
    // stored value of this one except its id, portfolio, lots and lot specifiers. Null when the
    // transaction is in no context.
    kit::Ref<kit::ManagedObject> copy() override;

    void awakeFromInsert() override;
    // Tells the portfolio of a change of the amount or the date, and an open edit scope
    // (RVTransactionEditScope.h) of any change.
    void didChangeAttribute(const kit::AttributeDescription *attribute) override;
    // Tells an open edit scope, then deletes the transaction.
    void deleteObject() override;

    // Chronological order of transactions: date, then id.
    static bool chronologicallyBefore(const RVTransaction *a, const RVTransaction *b);

protected:
    // What deleteTransactions does to the closings and realized lots (RVTransactions.cpp).
    struct BulkDeletion;
    // Whether the transaction is new, unseen (kit::ManagedObject::isUnseenInsertion) and in no
    // portfolio yet, as a factory or an importer fills it in: its setters then put their stored
    // values with the primitive setters, and do themselves what didChangeAttribute would (no
    // portfolio follows the values yet, and an open edit scope notes the transaction as new).
    bool fillsInUnseen();
    // While a factory sets the attributes of its new transaction one after the other, from its
    // making to its first link after the instrument's: fillsInUnseen is asked once, not at each
    // setter (setting attributes that way announces nothing, so nothing can see the transaction
    // meanwhile; a link may be announced, and ends the fill first).
    class UnseenFill;
    std::optional<kit::Decimal> decimalValue(QStringView key) const;
    void setDecimalValue(QStringView key, const std::optional<kit::Decimal> &value);
    bool boolValue(QStringView key) const;

private:
    friend class RVTransactionEditScope;
    // Deletes the transactions of one context as deleteObject would one after the other, in that
    // order, with their relationships emptied in one change (ManagedObjectContext::deleteObjects)
    // and the closings' lots given back to each portfolio in one change of its realized lots.
    // Through RVTransactionEditScope::deleteTransactions.
    static void deleteTransactions(const std::vector<RVTransaction *> &transactions);
    // The open edit scope that already follows this transaction (its number; 0: none).
    std::uint64_t editScopeMark_ = 0;
};

class RVCashTransaction : public RVTransaction
{
    KIT_OBJECT(RVCashTransaction)
public:
    QString typeCode() const override;
    QString type() const override;
};

class RVInstrumentTransaction : public RVTransaction
{
    KIT_OBJECT(RVInstrumentTransaction)
public:
    using LotSet = RVLotChain::LotSet;

    RVManagedObject *instrument() const override;
    virtual void setInstrument(RVManagedObject *instrument);
    // The instrument's values (empty without instrument).
    std::optional<QString> isin() const;
    std::optional<QString> name() const;
    std::optional<QString> symbol() const;

    // The open lots after this transaction, given those before it (null: none), stored as this
    // transaction's lots after and answered. Lots this transaction made at its previous update are
    // dropped first. Only a refused split fills the error (its lots after are the lots before).
    virtual const LotSet &updateLotsWithLotsBeforeTransaction(const LotSet *before, RVError *error) = 0;
    // The same, asked by a replay of `portfolio`, the portfolio this transaction is in: the update
    // takes the portfolio from the replay instead of looking it up (a replay updates every
    // transaction of a chain).
    const LotSet &updateLotsInPortfolio(RVPortfolio *portfolio, const LotSet *before);

    // The open lots of this instrument in this portfolio right after this transaction.
    const LotSet &lotsAfterTransaction() const
    {
        replayIfPending();
        return lots_.lotsAfter;
    }
    // The sum of the quantities of lotsAfterTransaction, added up once for each lot state (lots are
    // never changed, only replaced with the state).
    kit::Decimal quantityAfterTransaction() const;
    // A count that rises with every replacement of a lot state, of any transaction: the count at
    // this transaction's last replacement (0: none yet), and the count now. A reader that noted the
    // count can tell the transactions whose lots were replaced since.
    std::uint64_t lotStateGeneration() const
    {
        replayIfPending();
        return lotStateGeneration_;
    }
    static std::uint64_t currentLotStateGeneration();
    // Every lot object that this transaction made at its last update.
    const LotSet &createdLots() const
    {
        replayIfPending();
        return lots_.created;
    }
    // The lots after of positive, respectively negative, quantity; empty (not an empty set) when
    // there is none.
    std::optional<LotSet> longLotsAfterTransaction() const;
    std::optional<LotSet> shortLotsAfterTransaction() const;

protected:
    // A portfolio read from a store replays its lots when first asked (RVPendingReplays.h): the
    // readers of the lots have it done first.
    void replayIfPending() const
    {
        if (RVPendingReplays::mayWait())
            replayPortfolioIfPending();
    }

    struct LotState
    {
        LotSet lotsAfter;
        LotSet created;
        LotSet closed; // closings: the lots closed
        RVTradeSnapshotPtr closing; // closings: the snapshot the closed lots point to
        kit::WeakRef<RVPortfolio> recordedIn; // closings: the portfolio whose realized lots hold them
    };

    // Replaces the lot state, registering its restoration for undo.
    void replaceLotState(LotState state);
    // The portfolio this transaction is in: the replay's while one updates it
    // (updateLotsInPortfolio), looked up otherwise.
    RVPortfolio *portfolioOfLotUpdate() const;
    // Hook of closings: unlink the old state's closed lots and link the new ones.
    virtual void lotStateWillChange(const LotState &oldState, const LotState &newState);

    LotState lots_;

private:
    class InsertionLots;
    void replayPortfolioIfPending() const;
    // Whether undoing the open undo group takes this transaction out whole (it was inserted in it).
    bool insertedInOpenUndoGroup(const kit::UndoManager *undo) const;

    // quantityAfterTransaction of lots_ in its packed form (kit::Decimal::pack), once asked for
    // (quantityAfterKnown_, cleared when the state is replaced); a sum that does not pack is added up
    // again at each question.
    mutable std::uint64_t quantityAfterWord_ = 0;
    std::uint64_t lotStateGeneration_ = 0;
    // Whether the action of the undo group the transaction was inserted in
    // (kit::ManagedObject::insertionUndoGroup) that gives back the lots already names it. The flags
    // last, so that a subclass's own share their word.
    bool lotsGivenBackWithInsertion_ = false;
    mutable bool quantityAfterKnown_ = false;
};

class RVTradeTransaction : public RVInstrumentTransaction
{
    KIT_OBJECT(RVTradeTransaction)
public:
    std::optional<kit::Decimal> quantity() const;
    void setQuantity(const std::optional<kit::Decimal> &quantity);
    std::optional<kit::Decimal> pricePerShare() const;
    void setPricePerShare(const std::optional<kit::Decimal> &price);
    std::optional<kit::Decimal> commission() const override;
    void setCommission(const std::optional<kit::Decimal> &commission);
    std::optional<kit::Decimal> exchangeRate() const;
    void setExchangeRate(const std::optional<kit::Decimal> &rate);
    QString tradeCurrency() const;
    void setTradeCurrency(const QString &currency);
    bool isTransfer() const;
    void setIsTransfer(bool transfer);

    // Derived from the stored values by calculateTransientValues; empty until then (and the
    // commission per share of a trade of 0 shares stays empty).
    std::optional<kit::Decimal> commissionPerShare() const;
    std::optional<kit::Decimal> costPerShare() const;

    // Recomputes the commission per share, the cost per share and the amount from quantity, price,
    // commission and exchange rate. Without a quantity or a price nothing changes.
    virtual void calculateTransientValues();

    void awakeFromFetch() override;
    void didChangeAttribute(const kit::AttributeDescription *attribute) override;

    // The trade's values as the lots see them now: `previous` (a snapshot of this trade) when it
    // carries them still, else a new snapshot.
    RVTradeSnapshotPtr snapshot(const RVTradeSnapshotPtr &previous = {}) const;

protected:
    // Transfers and reinvestments move no cash.
    virtual bool movesNoCash() const { return isTransfer(); }

    // calculateTransientValues; `unseen` for a trade that no one has seen yet (just read from the
    // store, or being made by its factory), whose derived values are filled in without announcement
    // where it has none yet.
    void deriveValues(bool unseen);

private:
    // Whether the derived cost and commission per share are those of the stored inputs now: set by
    // calculateTransientValues, cleared by any later change of an input or of a derived value. A
    // snapshot then reads them instead of dividing again.
    bool derivedValuesCurrent_ = false;
};

class RVOpeningTransaction : public RVTradeTransaction
{
    KIT_OBJECT(RVOpeningTransaction)
public:
    // The new opening in the portfolio's context, its trade values computed and its portfolio set
    // last. Validates nothing. It is made in an edit scope of its own: inside the caller's scope or
    // bulk insertion it replays with the caller's changes, else its chain replays at once.
    static kit::Ref<RVOpeningTransaction> openingTransactionWithPortfolio(
        RVPortfolio *portfolio, RVManagedObject *instrument, const kit::Decimal &quantity, const kit::Decimal &price,
        const std::optional<kit::Decimal> &exchangeRate, const std::optional<kit::Decimal> &commission,
        const kit::Date &date, bool isTransfer, RVIncomeCategory *incomeCategory, const QString &notes);

    RVIncomeCategory *incomeCategory() const;
    void setIncomeCategory(RVIncomeCategory *category);
    // The specifiers of closings that name this opening's lot.
    std::vector<RVLotSpecifier *> lotSpecifications() const;

    std::optional<QString> incomeCategoryName() const override;
    // A reinvestment's income: quantity × cost per share; empty for other openings.
    std::optional<kit::Decimal> income() const override;
    QString typeCode() const override;
    QString type() const override;

    const LotSet &updateLotsWithLotsBeforeTransaction(const LotSet *before, RVError *error) override;

protected:
    bool movesNoCash() const override;
};

class RVClosingTransaction : public RVTradeTransaction
{
    KIT_OBJECT(RVClosingTransaction)
public:
    // Made in an edit scope of its own, as an opening is.
    static kit::Ref<RVClosingTransaction> closingTransactionWithPortfolio(
        RVPortfolio *portfolio, RVManagedObject *instrument, const kit::Decimal &quantity, const kit::Decimal &price,
        const std::optional<kit::Decimal> &exchangeRate, const std::optional<kit::Decimal> &commission,
        const kit::Date &date, int costBasisMethod, bool isTransfer, const QString &notes);

    int costBasisMethod() const;
    void setCostBasisMethod(int method);
    int status() const;
    void setStatus(int status);
    std::vector<RVLotSpecifier *> specificLots() const;
    // Replaces the specifiers (deleting the old ones) by new ones naming (opening, quantity).
    void setSpecificLots(const std::vector<std::pair<RVOpeningTransaction *, kit::Decimal>> &specifiers);

    // The lots this closing closed at its last update.
    const LotSet &closedLots() const
    {
        replayIfPending();
        return lots_.closed;
    }

    std::optional<QString> error() const override;
    int accountingMethod() const override { return costBasisMethod(); }
    std::optional<QString> accountingMethodCode() const override;
    std::optional<QString> lotSpecificationCode() const override;
    QString typeCode() const override;
    QString type() const override;

    // The error is filled when a specifier's sign is not its lot's or the method code is unknown
    // (the lots are then closed first in, first out with status 2).
    const LotSet &updateLotsWithLotsBeforeTransaction(const LotSet *before, RVError *error) override;

    // Takes its closed lots out of its portfolio's realized lots, then deletes itself.
    void deleteObject() override;
    // Its closed lots leave the realized lots of the portfolio that holds them and join `portfolio`'s
    // (moving a closing to another portfolio).
    void moveClosedLotsToPortfolio(RVPortfolio *portfolio);

protected:
    void lotStateWillChange(const LotState &oldState, const LotState &newState) override;

private:
    friend class RVTransaction;
    friend struct RVTransaction::BulkDeletion;
    // What deleting it does first: its lots leave the realized lots, and the lots it closed are no
    // longer closed by it.
    void giveBackClosedLots();
};

class RVIncomeTransaction : public RVInstrumentTransaction
{
    KIT_OBJECT(RVIncomeTransaction)
public:
    RVIncomeCategory *incomeCategory() const;
    void setIncomeCategory(RVIncomeCategory *category);

    std::optional<kit::Decimal> income() const override { return amount(); }
    std::optional<QString> incomeCategoryName() const override;
    QString typeCode() const override;
    QString type() const override;
    const LotSet &updateLotsWithLotsBeforeTransaction(const LotSet *before, RVError *error) override;
};

class RVSplitTransaction : public RVInstrumentTransaction
{
    KIT_OBJECT(RVSplitTransaction)
public:
    // Made in an edit scope of its own, as an opening is.
    static kit::Ref<RVSplitTransaction> splitTransactionWithPortfolio(RVPortfolio *portfolio,
                                                                      RVManagedObject *instrument,
                                                                      const kit::Decimal &denominator,
                                                                      const kit::Decimal &numerator,
                                                                      const kit::Date &date);

    std::optional<kit::Decimal> numerator() const;
    void setNumerator(const std::optional<kit::Decimal> &numerator);
    std::optional<kit::Decimal> denominator() const;
    void setDenominator(const std::optional<kit::Decimal> &denominator);
    // numerator ÷ denominator; empty when either is missing or the denominator is 0.
    std::optional<kit::Decimal> splitRatio() const;

    QString typeCode() const override;
    QString type() const override;
    // A split whose numerator or denominator is missing, 0 or negative is refused: the error is
    // filled and the lots after are the lots before.
    const LotSet &updateLotsWithLotsBeforeTransaction(const LotSet *before, RVError *error) override;
};

class RVCostBasisAdjustingTransaction : public RVInstrumentTransaction
{
    KIT_OBJECT(RVCostBasisAdjustingTransaction)
public:
    std::optional<kit::Decimal> adjustment() const;
    void setAdjustment(const std::optional<kit::Decimal> &adjustment);
    // The amount by which the cost basis of the open lots is lowered: the adjustment, or else the
    // amount (absent counts as 0).
    kit::Decimal effectiveAdjustment() const;
    // What its last lot update took off the cost of the open lots: the effective adjustment when
    // shares were open, 0 when none were (nothing then carries the adjustment).
    kit::Decimal appliedAdjustment() const;

    QString typeCode() const override;
    QString type() const override;
    const LotSet &updateLotsWithLotsBeforeTransaction(const LotSet *before, RVError *error) override;
};
