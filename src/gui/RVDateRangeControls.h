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

    QComboBox *popUp() const { return x_popUp; }
    QDateEdit *fromDateEdit() const { return x_fromDateEdit; }
    QDateEdit *toDateEdit() const { return x_toDateEdit; }

private:
    void popUpChanged(int index);
    void customDatesChanged();

    kit::WeakRef<RVDateRangeController> x_controller;
    QPointer<QLabel> x_label;
    QPointer<QComboBox> x_popUp;
    QPointer<QDateEdit> x_fromDateEdit;
    QPointer<QDateEdit> x_toDateEdit;
    bool x_updating = false;
};
