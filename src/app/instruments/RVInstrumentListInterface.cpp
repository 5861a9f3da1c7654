#include "RVInstrumentListInterface.h"

#include "RVHoldingsTabController.h"
#include "RVInstrumentsContentViewController.h"
#include "RVSavedViews.h"

#include "RVViewControllerRegistry.h"

void registerInstrumentListInterface()
{
    RVViewControllerRegistry::registerClass<RVInstrumentsContentViewController>();
    RVViewControllerRegistry::registerClass<RVHoldingsTabController>();
    registerSaveViewSheet();
}
