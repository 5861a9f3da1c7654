#pragma once

// RVSidebarPositionDetailsController — the Position pane of the sidebar ("position"), offered when
// exactly one position is selected (a row of the Holdings tab): the position's figures, read-only,
// and under them one RVLotDetailsViewController per lot, oldest first, on alternately shaded rows.
// The lot views exist only while the pane is active; they are rebuilt on every selection change.
//
// Main thread only.

#include "RVSidebarDetailsController.h"

#include <vector>

class RVLotDetailsViewController;
class RVPosition;

class RVSidebarPositionDetailsController : public RVSidebarDetailsController
{
    KIT_OBJECT(RVSidebarPositionDetailsController)

public:
    RVSidebarPositionDetailsController();
    ~RVSidebarPositionDetailsController() override;

    bool isApplicableToSelectedObjects(const kit::Array &objects) const override;
    RVDetailView *makeDetailView() override;
    void selectionDidChange() override;

    // The only selected object when it is a position.
    RVPosition *selectedPosition() const;
    const std::vector<kit::Ref<RVLotDetailsViewController>> &lotDetailsControllers() const
    {
        return lotDetailsControllers_;
    }

protected:
    void willActivate() override;
    void willDeactivate() override;
    void willCleanUp() override;

private:
    void addLotDetailViews();
    void removeLotDetailViews();
    // The price rows name their currency: the buy price is in the instrument's, the cost per share
    // in the portfolio's, so that two figures side by side never read as one currency.
    void labelCurrencies();

    std::vector<kit::Ref<RVLotDetailsViewController>> lotDetailsControllers_;
};
