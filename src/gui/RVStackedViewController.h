#pragma once

// Shows exactly one of several controllers in one place: the active controller's view fills this
// controller's view. It neither adds the controller as a child nor activates it; hosts do both,
// activating the new controller and deactivating the old one before the swap.

#include "RVViewController.h"

class RVStackedViewController : public RVViewController
{
    KIT_OBJECT(RVStackedViewController)

public:
    using RVViewController::RVViewController;
    ~RVStackedViewController() override;

    RVViewController *activeViewController() const { return activeViewController_.get(); }
    // The same controller: nothing. Nothing empties the container.
    void setActiveViewController(RVViewController *controller);

protected:
    QWidget *loadView() override;

private:
    kit::Ref<RVViewController> activeViewController_;
};
