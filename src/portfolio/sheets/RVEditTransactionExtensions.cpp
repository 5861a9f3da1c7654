#include "RVEditTransactionExtensions.h"

#include "RVOpeningTransactionSheetController.h"

#include "model/RVTransactions.h"

bool RVCanRunTransactionSheet(const RVTransaction *transaction)
{
    return dynamic_cast<const RVOpeningTransaction *>(transaction) != nullptr;
}

bool RVRunTransactionSheetWithWindow(RVTransaction *transaction, QWidget *window)
{
    if (auto *opening = dynamic_cast<RVOpeningTransaction *>(transaction))
        return RVOpeningTransactionSheetController::runSheetWithWindow(window, opening) != nullptr;
    return false;
}
