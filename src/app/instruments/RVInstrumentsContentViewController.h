#pragma once

// RVInstrumentsContentViewController — the content view of the LIBRARY kinds and of watch lists: the
// instruments of an array controller that the source list's section controller hands over, shown as
// a table (or a grid), with a search strip and a sidebar.
//
// What the source list uses: setInstrumentArrayController (null first when the shown list changes),
// setConfiguration with the item's stored configuration, setRepresentedObject with the item,
// setActive; selectedInstruments/setSelectedInstruments for revealing instruments.
//
// Main thread only.

#include "RVContentViewController.h"

#include "kit/ManagedObject.h"
#include "kit/ui/ArrayController.h"

#include <vector>

class RVInstrumentsContentViewController : public RVContentViewController
{
    KIT_OBJECT(RVInstrumentsContentViewController)

public:
    RVInstrumentsContentViewController();
    ~RVInstrumentsContentViewController() override;

    kit::ArrayController *instrumentArrayController() const { return x_instrumentArrayController.get(); }
    void setInstrumentArrayController(kit::ArrayController *controller);

    std::vector<kit::Ref<kit::ManagedObject>> selectedInstruments() const;
    void setSelectedInstruments(const std::vector<kit::Ref<kit::ManagedObject>> &instruments);

    QString statusText() const override;

protected:
    QWidget *loadView() override;

private:
    kit::Ref<kit::ArrayController> x_instrumentArrayController;
};
