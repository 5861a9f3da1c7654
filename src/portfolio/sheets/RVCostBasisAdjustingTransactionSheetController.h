#pragma once

// RVCostBasisAdjustingTransactionSheetController — the sheet that records or edits a cost-basis
// adjusting transaction of one instrument in one portfolio, in one of three modes: an expense (money
// paid for the holding), a return of capital (money received) or a cost-basis adjustment without
// cash. The user enters one amount, the date, the notes and, for a new transaction, the portfolio.
//
// Stored by mode: expense amount −a and adjustment −a; return of capital +a and +a; adjustment
// amount 0 and adjustment a as entered. Expenses and returns are shown without sign, so a negative
// amount is refused there; only the adjustment takes either sign. An edited transaction's stored
// amount chooses the mode (above zero a return, below zero an expense, zero or none an adjustment).
// OK writes in one undo group of the document ("Transaction", or "Transaction Edit") and replays the
// instrument's lots in the transaction's portfolio from its date (for an edit the earlier of the old
// and the new one). An empty amount and a missing date are refused with the field marked.
//
// Keys: portfolio, instrument, mode, amount, date, notes, editedTransaction, sheetTitle.
//
// Main thread only.

#include "RVTransactionSheetController.h"

#include "kit/Date.h"
#include "kit/Decimal.h"

#include <QString>

#include <optional>

class RVCostBasisAdjustingTransaction;
class RVManagedObject;
class RVPortfolio;
class RVPortfolioPopUpButtonMenuController;

class RVCostBasisAdjustingTransactionSheetController : public RVTransactionSheetController
{
    KIT_OBJECT(RVCostBasisAdjustingTransactionSheetController)

public:
    enum Mode { Expense = 0, ReturnOfCapital = 1, Adjustment = 2 };

    // The openers: null (and nothing shown) without an instrument, a portfolio or a transaction.
    static RVCostBasisAdjustingTransactionSheetController *runExpenseSheetWithWindow(QWidget *window,
                                                                                     RVManagedObject *instrument,
                                                                                     RVPortfolio *portfolio);
    static RVCostBasisAdjustingTransactionSheetController *runReturnOfCapitalSheetWithWindow(
        QWidget *window, RVManagedObject *instrument, RVPortfolio *portfolio);
    static RVCostBasisAdjustingTransactionSheetController *runCostBasisAdjustmentSheetWithWindow(
        QWidget *window, RVManagedObject *instrument, RVPortfolio *portfolio);
    static RVCostBasisAdjustingTransactionSheetController *runSheetWithWindow(
        QWidget *window, RVCostBasisAdjustingTransaction *transaction);

    static kit::Ref<RVCostBasisAdjustingTransactionSheetController> sheetWithInstrument(RVManagedObject *instrument,
                                                                                        RVPortfolio *portfolio,
                                                                                        Mode mode);
    static kit::Ref<RVCostBasisAdjustingTransactionSheetController> sheetWithTransaction(
        RVCostBasisAdjustingTransaction *transaction);

    RVCostBasisAdjustingTransactionSheetController();
    ~RVCostBasisAdjustingTransactionSheetController() override;

    RVPortfolio *portfolio() const;
    void setPortfolio(RVPortfolio *portfolio);
    RVManagedObject *instrument() const;
    RVCostBasisAdjustingTransaction *editedTransaction() const;
    Mode mode() const { return mode_; }
    int modeValue() const { return mode_; }
    QString sheetTitle() const;

    void okPressed() override;

    std::optional<kit::Decimal> amount_;
    std::optional<kit::Date> date_;
    QString notes_;

    // The portfolio pop-up's controller of a new transaction (set by the builder).
    kit::Ref<RVPortfolioPopUpButtonMenuController> portfolioMenu;

protected:
    bool validate(QString *message, QString *field) const override;

private:
    kit::WeakRef<RVPortfolio> portfolio_;
    kit::Ref<kit::Object> instrument_;
    kit::Ref<kit::Object> editedTransaction_;
    Mode mode_ = Expense;
};
