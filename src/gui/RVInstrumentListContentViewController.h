#pragma once

// The common base of the table and grid views of instruments: its parent is the instruments content
// view that holds the table or grid (the grid asks it for the context menu of the instrument view).

#include "RVContentViewController.h"

class RVInstrumentListContentViewController : public RVContentViewController
{
    KIT_OBJECT(RVInstrumentListContentViewController)

public:
    using RVContentViewController::RVContentViewController;

    RVContentViewController *parentContentViewController() const;
};
