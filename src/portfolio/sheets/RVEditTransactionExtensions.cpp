/*
 * Opens the editing sheet that fits a transaction's runtime class. One function tells whether the
 * class has a sheet, the other tries the classes in turn and hands the transaction to the matching
 * controller. Both must know the same classes, so a new kind of transaction has to be added to
 * each.
 */
#include "RVEditTransactionExtensions.h"

#include "RVClosingTransactionSheetController.h"
#include "RVCostBasisAdjustingTransactionSheetController.h"
#include "RVDepositWithdrawalSheetController.h"
#include "RVIncomeTransactionSheetController.h"
#include "RVOpeningTransactionSheetController.h"
#include "RVStockSplitSheetController.h"
#include "RVTransferOutSheetController.h"

#include "model/RVTransactions.h"

namespace {

// A null or non-closing transaction fails the cast and gives false, so isTransfer is called only
// on a real closing.
bool isTransferOut(const RVTransaction *transaction)
{
    const auto *closing = dynamic_cast<const RVClosingTransaction *>(transaction);
    return closing && closing->isTransfer();
}

} // namespace

// Transfers out need no entry of their own because they are closing transactions. A null pointer
// gives false. True speaks for the class alone: opening the sheet can still fail, for instance
// when an adjusting transaction has no instrument.
bool RVCanRunTransactionSheet(const RVTransaction *transaction)
{
    return dynamic_cast<const RVOpeningTransaction *>(transaction) != nullptr ||
        dynamic_cast<const RVClosingTransaction *>(transaction) != nullptr ||
        dynamic_cast<const RVSplitTransaction *>(transaction) != nullptr ||
        dynamic_cast<const RVIncomeTransaction *>(transaction) != nullptr ||
        dynamic_cast<const RVCashTransaction *>(transaction) != nullptr ||
        dynamic_cast<const RVCostBasisAdjustingTransaction *>(transaction) != nullptr;
}

// Returns whether a sheet was really opened, not merely whether the class was recognised. The
// transfer test must stay ahead of the general closing branch, which would otherwise take
// transfers as well.
bool RVRunTransactionSheetWithWindow(RVTransaction *transaction, QWidget *window)
{
    if (auto *opening = dynamic_cast<RVOpeningTransaction *>(transaction))
        return RVOpeningTransactionSheetController::runSheetWithWindow(window, opening) != nullptr;
    // A transfer out is never shown in the sale's sheet.
    if (isTransferOut(transaction))
        return RVTransferOutSheetController::runSheetWithWindow(
                   window, static_cast<RVClosingTransaction *>(transaction)) != nullptr;
    if (auto *closing = dynamic_cast<RVClosingTransaction *>(transaction))
        return RVClosingTransactionSheetController::runSheetWithWindow(window, closing) != nullptr;
    if (auto *split = dynamic_cast<RVSplitTransaction *>(transaction))
        return RVStockSplitSheetController::runSheetWithWindow(window, split) != nullptr;
    if (auto *income = dynamic_cast<RVIncomeTransaction *>(transaction))
        return RVIncomeTransactionSheetController::runSheetWithWindow(window, income) != nullptr;
    if (auto *cash = dynamic_cast<RVCashTransaction *>(transaction))
        return RVDepositWithdrawalSheetController::runSheetWithWindow(window, cash) != nullptr;
    if (auto *adjusting = dynamic_cast<RVCostBasisAdjustingTransaction *>(transaction))
        return RVCostBasisAdjustingTransactionSheetController::runSheetWithWindow(window, adjusting) != nullptr;
    // Reached for null and for classes without a sheet.
    return false;
}
