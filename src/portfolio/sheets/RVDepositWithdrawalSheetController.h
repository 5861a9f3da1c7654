#pragma once

// RVDepositWithdrawalSheetController — the sheet that records or edits a movement of cash into
// (deposit) or out of (withdrawal) a portfolio: a cash transaction whose stored amount is positive for
// a deposit and negative for a withdrawal. The sheet shows the amount without its sign; an edited
// transaction's sign chooses the kind (a stored 0 edits as a withdrawal). OK writes amount, notes,
// date and portfolio in one undo group of the document ("Transaction", or "Transaction Edit"); cash
// holds no instrument, so no lots are replayed. An empty or negative amount and a missing date are
// refused with the field marked.
//
// Keys: amount, date, notes, portfolio, isDeposit, editedTransaction, sheetTitle.
//
// Main thread only.

#include "RVTransactionSheetController.h"

#include "kit/Date.h"
#include "kit/Decimal.h"

#include <QString>

#include <optional>

class RVCashTransaction;
class RVPortfolio;

class RVDepositWithdrawalSheetController : public RVTransactionSheetController
{
    KIT_OBJECT(RVDepositWithdrawalSheetController)

public:
    // The openers: null (and nothing shown) without a portfolio or a transaction.
    static RVDepositWithdrawalSheetController *runDepositSheetWithWindow(QWidget *window, RVPortfolio *portfolio);
    static RVDepositWithdrawalSheetController *runWithdrawalSheetWithWindow(QWidget *window, RVPortfolio *portfolio);
    static RVDepositWithdrawalSheetController *runSheetWithWindow(QWidget *window, RVCashTransaction *transaction);

    static kit::Ref<RVDepositWithdrawalSheetController> sheetWithPortfolio(RVPortfolio *portfolio,
                                                                           const kit::Date &date, bool deposit);
    static kit::Ref<RVDepositWithdrawalSheetController> sheetWithTransaction(RVCashTransaction *transaction);

    RVDepositWithdrawalSheetController();
    ~RVDepositWithdrawalSheetController() override;

    RVPortfolio *portfolio() const;
    RVCashTransaction *editedTransaction() const;
    bool isDeposit() const { return deposit_; }
    QString sheetTitle() const;

    void okPressed() override;

    std::optional<kit::Decimal> amount_;
    std::optional<kit::Date> date_;
    QString notes_;

protected:
    bool validate(QString *message, QString *field) const override;

private:
    kit::WeakRef<RVPortfolio> portfolio_;
    kit::Ref<kit::Object> editedTransaction_;
    bool deposit_ = true;
};
