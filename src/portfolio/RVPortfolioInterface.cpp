/*
 * Makes the portfolio's classes known before any window needs them: the sheets through their own
 * registration functions, the view controllers through RVViewControllerRegistry.
 * RVPortfolioContentViewController later makes its tabs from that registry by class name, not by
 * constructor. A tab class left out here therefore still compiles and links, but its tab is logged
 * and skipped when the view is built.
 */
#include "RVPortfolioInterface.h"

#include "RVPortfolioContentViewController.h"
#include "portfolio/charts/RVPerformanceTabController.h"
#include "portfolio/news/RVNewsFeedSheetController.h"
#include "portfolio/news/RVSidebarNewsDetailsController.h"
#include "portfolio/print/RVPrintController.h"
#include "portfolio/reports/RVReportScripting.h"
#include "portfolio/reports/RVReportsTabController.h"
#include "portfolio/sidebar/RVSidebarAccessibility.h"
#include "portfolio/sidebar/RVSidebarFundAssetsDetailsController.h"
#include "portfolio/sidebar/RVSidebarInstrumentDetailsController.h"
#include "portfolio/sidebar/RVSidebarMainController.h"
#include "portfolio/sidebar/RVSidebarPositionDetailsController.h"
#include "portfolio/summary/RVSummaryTabController.h"
#include "portfolio/tabs/RVRealizedTabController.h"
#include "portfolio/tabs/RVTransactionsTabController.h"

#include "gui/RVViewControllerRegistry.h"

// Declared by hand instead of through headers, so a definition that is renamed, moved into a
// namespace or given a parameter shows up as a link error, not a compile error.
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
    // The order of these calls does not set the order of the tabs: RVPerformanceTabController
    // comes second here but is the tab at index 5. The Holdings tab, index 1, has no line because
    // RVPortfolioServices make it.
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
