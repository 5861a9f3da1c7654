#pragma once

// RVHoldingsTabController — the Holdings tab of the portfolio view: the open positions of the
// represented portfolio or folder in the instrument list (table, columns, search, saved views), with
// the position actions sell, short cover, transfer out and stock split. The positions feed the list
// only while the tab is active, so the list never follows the portfolio while another tab is shown.
//
// The position of an action: none for a folder; the only element of the sender's represented array
// (the row menu carries the clicked rows) when it holds exactly one; else the only selected row.
// Sell needs a valid quantity above zero, short cover below zero, transfer out not zero (the short
// variant for a negative quantity); a stock split only a position.
//
// Main thread only.

#include "RVInstrumentsContentViewController.h"

class RVPosition;

class RVHoldingsTabController : public RVInstrumentsContentViewController
{
    KIT_OBJECT(RVHoldingsTabController)

public:
    RVHoldingsTabController();
    ~RVHoldingsTabController() override;

    kit::ArrayController *positionsArrayController() const { return positions_.get(); }
    RVPosition *positionOfSender(QObject *sender) const;
    bool showsPositions() const override { return true; }

    void setConfiguration(const std::optional<kit::Dictionary> &configuration) override;
    void setRepresentedObject(const kit::Value &object) override;

protected:
    void willActivate() override;
    void willDeactivate() override;
    void willCleanUp() override;
    void buildContextMenuTemplate(QMenu *menu) override;

private:
    void registerPositionActions();

    kit::Ref<kit::ArrayController> positions_;
};
