#pragma once

// RVStockSplitSheetController — the sheet that records or edits a stock split of one instrument in
// one portfolio: numerator new shares for every denominator old ones (2 for 1 dated now for a new
// split), and a date. OK writes the split in one undo group of the document ("Stock Split", or
// "Stock Split Edit") and replays the instrument's lots from the split's date (for an edit the
// earlier of the old and the new date, so that the lots between the two are derived again). A
// numerator or denominator that is empty or not above zero and a missing date are refused with the
// field marked.
//
// Keys: portfolio, instrument, splitNumerator, splitDenominator, date, editedTransaction, title.
//
// Main thread only.

#include "RVTransactionSheetController.h"

#include "kit/Date.h"
#include "kit/Decimal.h"

#include <QString>

#include <optional>

class RVManagedObject;
class RVPortfolio;
class RVSplitTransaction;

class RVStockSplitSheetController : public RVTransactionSheetController
{
    KIT_OBJECT(RVStockSplitSheetController)

public:
    // The openers: null (and nothing shown) without an instrument, a portfolio or a transaction.
    static RVStockSplitSheetController *runSheetWithWindow(QWidget *window, RVManagedObject *instrument,
                                                           RVPortfolio *portfolio);
    static RVStockSplitSheetController *runSheetWithWindow(QWidget *window, RVSplitTransaction *transaction);

    static kit::Ref<RVStockSplitSheetController> sheetWithInstrument(RVManagedObject *instrument,
                                                                     RVPortfolio *portfolio);
    static kit::Ref<RVStockSplitSheetController> sheetWithTransaction(RVSplitTransaction *transaction);

    RVStockSplitSheetController();
    ~RVStockSplitSheetController() override;

    RVPortfolio *portfolio() const;
    RVManagedObject *instrument() const;
    RVSplitTransaction *editedTransaction() const;
    QString title() const;

    void okPressed() override;

    std::optional<kit::Decimal> splitNumerator_;
    std::optional<kit::Decimal> splitDenominator_;
    std::optional<kit::Date> date_;

protected:
    bool validate(QString *message, QString *field) const override;

private:
    kit::WeakRef<RVPortfolio> portfolio_;
    kit::Ref<kit::Object> instrument_;
    kit::Ref<kit::Object> editedTransaction_;
};
