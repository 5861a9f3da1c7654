#include "RVPortfolioInterface.h"

void registerOpeningTransactionSheet();
void registerStockSplitSheet();
void registerIncomeTransactionSheet();
void registerDepositWithdrawalSheet();
void registerCostBasisAdjustingTransactionSheet();
void registerTransferOutSheet();
void registerNewPortfolioSheet();

void registerPortfolioInterface()
{
    registerOpeningTransactionSheet();
    registerStockSplitSheet();
    registerIncomeTransactionSheet();
    registerDepositWithdrawalSheet();
    registerCostBasisAdjustingTransactionSheet();
    registerTransferOutSheet();
    registerNewPortfolioSheet();
}
