#pragma once

// RVIncomeTransactionSheetController — the sheet that records or edits an income transaction:
// money received from an instrument (a dividend, interest and the like) or, without an instrument,
// income of the account itself. The user chooses the income category (the first of the database,
// by name, for a new transaction; none when the database has none), enters the amount as received
// in the portfolio currency, the date, the notes and, for a new transaction, the portfolio (the row
// is taken out for an edit, which stays in its portfolio). OK writes in one undo group of the
// document ("Income Transaction", or "Income Transaction Edit") and replays the instrument's lots in
// the transaction's portfolio from its date (for an edit the earlier of the old and the new one);
// account income has no lots to replay. An empty amount and a missing date are refused with the
// field marked.
//
// Keys: portfolio, instrument, incomeCategory, amount, date, notes, editedTransaction, sheetTitle.
//
// Main thread only.

#include "RVTransactionSheetController.h"

#include "kit/Date.h"
#include "kit/Decimal.h"

#include <QString>

#include <optional>

class RVIncomeCategory;
class RVIncomeTransaction;
class RVManagedObject;
class RVPortfolio;
class RVPortfolioPopUpButtonMenuController;

class RVIncomeTransactionSheetController : public RVTransactionSheetController
{
    KIT_OBJECT(RVIncomeTransactionSheetController)

public:
    // The openers: null (and nothing shown) without a portfolio or a transaction; the instrument
    // may be null (account income).
    static RVIncomeTransactionSheetController *runSheetWithWindow(QWidget *window, RVManagedObject *instrument,
                                                                  RVPortfolio *portfolio);
    static RVIncomeTransactionSheetController *runSheetWithWindow(QWidget *window, RVPortfolio *portfolio);
    static RVIncomeTransactionSheetController *runSheetWithWindow(QWidget *window, RVIncomeTransaction *transaction);

    static kit::Ref<RVIncomeTransactionSheetController> sheetWithInstrument(RVManagedObject *instrument,
                                                                            RVPortfolio *portfolio);
    static kit::Ref<RVIncomeTransactionSheetController> sheetWithTransaction(RVIncomeTransaction *transaction);

    RVIncomeTransactionSheetController();
    ~RVIncomeTransactionSheetController() override;

    RVPortfolio *portfolio() const;
    void setPortfolio(RVPortfolio *portfolio);
    RVManagedObject *instrument() const;
    RVIncomeTransaction *editedTransaction() const;
    RVIncomeCategory *incomeCategory() const;
    QString sheetTitle() const;

    void okPressed() override;

    kit::Ref<kit::Object> incomeCategory_;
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
};
