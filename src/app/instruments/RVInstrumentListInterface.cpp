/*
 * Connects the instrument lists to the rest of the application: registers their content view and
 * save-view sheet, and installs the object through which the portfolio view obtains its Holdings
 * tab without having to know that controller's class.
 */
#include "RVInstrumentListInterface.h"

#include "RVHoldingsTabController.h"
#include "RVInstrumentsContentViewController.h"
#include "RVSavedViews.h"

#include "portfolio/RVPortfolioServices.h"

#include "gui/RVViewControllerRegistry.h"

namespace {

// What the portfolio view asks of the instrument lists: its Holdings tab.
class InstrumentListPortfolioServices final : public RVPortfolioServices
{
public:
    kit::Ref<RVContentViewController> makeHoldingsTabController() override
    {
        return kit::make<RVHoldingsTabController>();
    }
};

} // namespace

void registerInstrumentListInterface()
{
    RVViewControllerRegistry::registerClass<RVInstrumentsContentViewController>();
    registerSaveViewSheet();
    RVPortfolioServices::setShared(std::make_shared<InstrumentListPortfolioServices>());
}
