#pragma once

// The Details pane's exchange pop-up: the platform pop-up button whose title, where the row is too
// narrow for it ("NEW YORK STOCK EXCHANGE"), is cut off at the tail with an ellipsis rather than
// in the middle of a letter. The whole name stays its tool tip.

#include "kit/ui/PopUpButton.h"

class RVSidebarMarketPopUpButton : public kit::PopUpButton
{
    Q_OBJECT

public:
    explicit RVSidebarMarketPopUpButton(QWidget *parent = nullptr);

    // The title as it is drawn at the present width.
    QString shownTitle() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};
