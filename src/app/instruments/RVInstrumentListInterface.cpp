#include "RVInstrumentListInterface.h"

#include "RVFundCategoriesController.h"
#include "RVHoldingsTabController.h"
#include "RVInstrumentsContentViewController.h"
#include "RVSavedViews.h"

#include "gui/RVViewControllerRegistry.h"

#include "portfolio/sheets/RVClosingTransactionSheetController.h"
#include "portfolio/sidebar/RVSidebarInstrumentDetailsController.h"

void registerInstrumentListInterface()
{
    RVViewControllerRegistry::registerClass<RVInstrumentsContentViewController>();
    RVViewControllerRegistry::registerClass<RVHoldingsTabController>();
    registerSaveViewSheet();
    // The sidebar's fund-category pop-up lists the bundle's categories.
    RVSidebarInstrumentDetailsController::setFundCategoriesProvider(
        [] { return RVFundCategoriesController::sharedInstance().fundCategories(); });
    // Sell and Short Cover of a position open the closing sheet.
    RVHoldingsTabController::setClosingSheetRunner(
        [](QWidget *window, RVManagedObject *instrument, RVPortfolio *portfolio, bool shortCover) {
            if (shortCover)
                RVClosingTransactionSheetController::runShortCoverSheetWithWindow(window, instrument, portfolio);
            else
                RVClosingTransactionSheetController::runSellSheetWithWindow(window, instrument, portfolio);
        });
}
