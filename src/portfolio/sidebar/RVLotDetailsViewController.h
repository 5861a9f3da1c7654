#pragma once

// RVLotDetailsViewController — the small view of one lot in the Position pane: a sentence about the
// lot (shares, price, commission, cost basis, peak date and price, how far the latest price is below
// the peak) on a box that is shaded on alternate rows, and a menu button, shown while the pointer is
// over the view, whose item "Edit Opening Transaction…" opens the sheet of the lot's opening
// transaction (the sheet of that transaction's own kind). The sentence follows the instrument's
// current price. The represented object is an RVLot.
//
// Main thread only.

#include "gui/RVBorderView.h"
#include "gui/RVMenuButton.h"
#include "gui/RVViewController.h"

#include "kit/KeyValueObserving.h"

#include <QLabel>
#include <QPointer>

class RVLot;

class RVLotDetailsViewController : public RVViewController
{
    KIT_OBJECT(RVLotDetailsViewController)

public:
    RVLotDetailsViewController();
    ~RVLotDetailsViewController() override;

    RVLot *lot() const;
    void setRepresentedObject(const kit::Value &object) override;

    // The sentence shown for the lot.
    QString lotDetails() const;
    // YES fills the box with light grey and rounds its corners; NO removes the fill.
    void setAlternate(bool alternate);
    bool isAlternate() const { return alternate_; }
    // Opens the sheet of the lot's opening transaction on the view's window; false without one.
    bool editOpeningTransaction();

    RVMenuButton *menuButton() const { return menuButton_; }
    QLabel *detailsLabel() const { return detailsLabel_; }

    // The pointer entered or left the view: the button fades in, or hides at once.
    void mouseEntered();
    void mouseExited();

protected:
    QWidget *loadView() override;
    void willCleanUp() override;

private:
    void refreshDetails();
    void observeLot();

    kit::Observation priceObservation_;
    QPointer<RVBorderView> view_;
    QPointer<QLabel> detailsLabel_;
    QPointer<RVMenuButton> menuButton_;
    bool alternate_ = false;
};
