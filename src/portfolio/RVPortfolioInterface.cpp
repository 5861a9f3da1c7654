#include "RVPortfolioInterface.h"

#include "RVPortfolioContentViewController.h"
#include "charts/RVPerformanceTabController.h"
#include "news/RVNewsFeedSheetController.h"
#include "news/RVSidebarNewsDetailsController.h"
#include "print/RVPrintController.h"
#include "reports/RVReportScripting.h"
#include "reports/RVReportsTabController.h"
#include "sidebar/RVSidebarAccessibility.h"
#include "sidebar/RVSidebarFundAssetsDetailsController.h"
#include "sidebar/RVSidebarInstrumentDetailsController.h"
#include "sidebar/RVSidebarMainController.h"
#include "sidebar/RVSidebarPositionDetailsController.h"
#include "summary/RVSummaryTabController.h"
#include "tabs/RVRealizedTabController.h"
#include "tabs/RVTransactionsTabController.h"

#include "gui/RVViewControllerRegistry.h"

void registerOpeningTransactionSheet();
void registerStockSplitSheet();
void registerIncomeTransactionSheet();
void registerDepositWithdrawalSheet();
void registerCostBasisAdjustingTransactionSheet();
void registerTransferOutSheet();
void registerNewPortfolioSheet();
void registerClosingTransactionSheet();

void registerPortfolioInterface()
{
    registerOpeningTransactionSheet();
    registerStockSplitSheet();
    registerIncomeTransactionSheet();
    registerDepositWithdrawalSheet();
    registerCostBasisAdjustingTransactionSheet();
    registerTransferOutSheet();
    registerNewPortfolioSheet();
    registerClosingTransactionSheet();
    RVViewControllerRegistry::registerClass<RVSummaryTabController>();
    RVViewControllerRegistry::registerClass<RVPerformanceTabController>();
    RVViewControllerRegistry::registerClass<RVRealizedTabController>();
    RVViewControllerRegistry::registerClass<RVTransactionsTabController>();
    RVViewControllerRegistry::registerClass<RVReportsTabController>();
    RVRegisterReportScripting();
    RVViewControllerRegistry::registerClass<RVPortfolioContentViewController>();
    RVViewControllerRegistry::registerClass<RVSidebarMainController>();
    RVViewControllerRegistry::registerClass<RVSidebarInstrumentDetailsController>();
    RVViewControllerRegistry::registerClass<RVSidebarPositionDetailsController>();
    RVViewControllerRegistry::registerClass<RVSidebarFundAssetsDetailsController>();
    registerSidebarAccessibility();
    registerNewsFeedSheet();
    RVViewControllerRegistry::registerClass<RVSidebarNewsDetailsController>();
    RVPrintController::prepareWebEngine();
}
