#pragma once

// RVTransferOutSheetController — the sheet that records or edits a transfer of shares out of a
// portfolio without a sale: a closing transaction with the transfer flag, price 0, commission 0, no
// exchange rate and first in, first out, closing long lots (a long transfer out, stored −quantity) or
// short lots (a short transfer out, stored +quantity). The user enters the quantity (the whole open
// position at first), the date and the notes. The quantity is at most maxQuantity: the smaller of the
// open position before the sheet's date and the one before the distant future, counting back in the
// shares an edited transfer took out itself; a later date lowers a larger quantity to it. OK writes in
// one undo group of the document ("Transfer Out Transaction", or "Transfer Out Transaction Edit") and
// replays the instrument's lots from the transfer's date (for an edit the earlier of the old and the
// new date). A quantity that is empty, not above zero or above the maximum and a missing date are
// refused with the field marked.
//
// Keys: portfolio, instrument, quantity, date, notes, isShort, editedTransaction, maxQuantity, title.
//
// Main thread only.

#include "RVTransactionSheetController.h"

#include "kit/Date.h"
#include "kit/Decimal.h"
#include "kit/KeyValueObserving.h"

#include <QString>

#include <optional>

class RVClosingTransaction;
class RVManagedObject;
class RVPortfolio;

class RVTransferOutSheetController : public RVTransactionSheetController
{
    KIT_OBJECT(RVTransferOutSheetController)

public:
    // The openers: null (and nothing shown) without an instrument, a portfolio or a transaction.
    static RVTransferOutSheetController *runTransferOutSheetWithWindow(QWidget *window, RVManagedObject *instrument,
                                                                       RVPortfolio *portfolio, bool isShort);
    static RVTransferOutSheetController *runSheetWithWindow(QWidget *window, RVClosingTransaction *transaction);

    static kit::Ref<RVTransferOutSheetController> sheetWithInstrument(RVManagedObject *instrument,
                                                                      RVPortfolio *portfolio, bool isShort);
    static kit::Ref<RVTransferOutSheetController> sheetWithTransaction(RVClosingTransaction *transaction);

    RVTransferOutSheetController();
    ~RVTransferOutSheetController() override;

    RVPortfolio *portfolio() const;
    RVManagedObject *instrument() const;
    RVClosingTransaction *editedTransaction() const;
    bool isShort() const { return isShort_; }
    // Empty when the position cannot be read.
    std::optional<kit::Decimal> maxQuantity() const;
    QString title() const;

    void okPressed() override;

    std::optional<kit::Decimal> quantity_;
    std::optional<kit::Date> date_;
    QString notes_;

protected:
    bool validate(QString *message, QString *field) const override;

private:
    // Lowers the quantity to the maximum when it is above.
    void limitQuantity();

    kit::WeakRef<RVPortfolio> portfolio_;
    kit::Ref<kit::Object> instrument_;
    kit::Ref<kit::Object> editedTransaction_;
    bool isShort_ = false;
    kit::Observation dateObservation_;
};
