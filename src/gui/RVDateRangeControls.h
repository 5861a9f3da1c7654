#pragma once

// The period controls of a tab's filter strip: the "Period:" label, the pop-up of the named periods
// and, while a custom period is chosen, its first and last day. They show an RVDateRangeController
// and set it when the user picks; the owner calls `update` after the controller changed otherwise.
// The object lives with the strip's widgets (a child of the strip); it does not keep the
// controller alive, and does nothing once the controller is gone.

#include "RVDateRangeController.h"

#include "kit/Object.h"

#include <QObject>
#include <QPointer>

class QBoxLayout;
class QComboBox;
class QDateEdit;
class QLabel;
class QWidget;

class RVDateRangeControls : public QObject
{
public:
    // Made in `strip`; the widgets are not yet in a layout (see `addTo`).
    RVDateRangeControls(RVDateRangeController *controller, QWidget *strip);

    // Adds the label, the pop-up and the two dates to the strip's layout, in that order.
    void addTo(QBoxLayout *layout);
    // Shows the controller's period; the dates are visible for a custom period only.
    void update();

    QComboBox *popUp() const { return popUp_; }
    QDateEdit *fromDateEdit() const { return fromDateEdit_; }
    QDateEdit *toDateEdit() const { return toDateEdit_; }

private:
    void popUpChanged(int index);
    void customDatesChanged();

    kit::WeakRef<RVDateRangeController> controller_;
    QPointer<QLabel> label_;
    QPointer<QComboBox> popUp_;
    QPointer<QDateEdit> fromDateEdit_;
    QPointer<QDateEdit> toDateEdit_;
    bool updating_ = false;
};
