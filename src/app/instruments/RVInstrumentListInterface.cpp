#include "RVInstrumentListInterface.h"

#include "RVHoldingsTabController.h"
#include "RVInstrumentsContentViewController.h"
#include "RVSavedViews.h"

#include "RVViewControllerRegistry.h"

#include "portfolio/sheets/RVClosingTransactionSheetController.h"

void registerInstrumentListInterface()
{
    RVViewControllerRegistry::registerClass<RVInstrumentsContentViewController>();
    RVViewControllerRegistry::registerClass<RVHoldingsTabController>();
    registerSaveViewSheet();
    // Sell and Short Cover of a position open the closing sheet.
    RVHoldingsTabController::setClosingSheetRunner(
        [](QWidget *window, RVManagedObject *instrument, RVPortfolio *portfolio, bool shortCover) {
            if (shortCover)
                RVClosingTransactionSheetController::runShortCoverSheetWithWindow(window, instrument, portfolio);
            else
                RVClosingTransactionSheetController::runSellSheetWithWindow(window, instrument, portfolio);
        });
}
