/*
 * Keeps the pop-up and two date editors in step with a period controller, in both directions. User
 * choices go through popUpChanged and customDatesChanged into the controller, and update copies
 * the controller's state back into the widgets. The updating_ flag separates the two directions,
 * so that filling the widgets is not taken for user input.
 */
#include "RVDateRangeControls.h"

#include "kit/Bundle.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>

RVDateRangeControls::RVDateRangeControls(RVDateRangeController *controller, QWidget *strip)
    : QObject(strip), controller_(controller)
{
    label_ = new QLabel(kit::localized("Period:"), strip);
    popUp_ = new QComboBox(strip);
    popUp_->setObjectName(QStringLiteral("dateRange"));
    popUp_->setAccessibleName(kit::localized("Period"));
    // Items are added in code order, which makes an item's index equal to its range code; update
    // and popUpChanged both rely on that.
    for (int code = RVDateRangeController::All; code <= RVDateRangeController::Custom; ++code)
        popUp_->addItem(RVDateRangeController::titleOfDateRange(code));
    label_->setBuddy(popUp_);
    fromDateEdit_ = new QDateEdit(strip);
    fromDateEdit_->setObjectName(QStringLiteral("fromDate"));
    fromDateEdit_->setAccessibleName(kit::localized("From"));
    fromDateEdit_->setCalendarPopup(true);
    toDateEdit_ = new QDateEdit(strip);
    toDateEdit_->setObjectName(QStringLiteral("toDate"));
    toDateEdit_->setAccessibleName(kit::localized("To"));
    toDateEdit_->setCalendarPopup(true);

    // QComboBox sends activated for a user's choice and not for setCurrentIndex, so update does
    // not trigger it.
    QObject::connect(popUp_, &QComboBox::activated, this, [this](int index) { popUpChanged(index); });
    QObject::connect(fromDateEdit_, &QDateEdit::dateChanged, this, [this](const QDate &) { customDatesChanged(); });
    QObject::connect(toDateEdit_, &QDateEdit::dateChanged, this, [this](const QDate &) { customDatesChanged(); });
    update();
}

void RVDateRangeControls::addTo(QBoxLayout *layout)
{
    layout->addWidget(label_);
    layout->addWidget(popUp_);
    layout->addWidget(fromDateEdit_);
    layout->addWidget(toDateEdit_);
}

void RVDateRangeControls::update()
{
    const kit::Ref<RVDateRangeController> controller = controller_.lock();
    if (!controller || !popUp_ || !fromDateEdit_ || !toDateEdit_)
        return;
    // QDateEdit::setDate sends dateChanged at once. Without the flag, setting the first editor
    // during a custom period would write the second editor's old date into the controller before
    // that editor is refreshed.
    updating_ = true;
    const int code = controller->dateRange();
    // A code without an item, such as 9, is shown as the first item; the controller keeps its
    // code.
    popUp_->setCurrentIndex(code >= 0 && code < popUp_->count() ? code : 0);
    const bool custom = controller->customRangeSelected();
    fromDateEdit_->setVisible(custom);
    toDateEdit_->setVisible(custom);
    // An open end has no date to show, so its editor displays today.
    const QDate today = kit::Date::now().toQDateTime().toLocalTime().date();
    const auto shownDate = [&](const std::optional<kit::Date> &date) {
        return date ? date->toQDateTime().toLocalTime().date() : today;
    };
    fromDateEdit_->setDate(shownDate(controller->fromDate()));
    toDateEdit_->setDate(shownDate(controller->toDate()));
    updating_ = false;
}

void RVDateRangeControls::popUpChanged(int index)
{
    const kit::Ref<RVDateRangeController> controller = controller_.lock();
    if (updating_ || !controller)
        return;
    controller->setDateRange(index);
    if (index == RVDateRangeController::Custom)
        customDatesChanged(); // a custom period starts as the dates shown
}

void RVDateRangeControls::customDatesChanged()
{
    const kit::Ref<RVDateRangeController> controller = controller_.lock();
    if (updating_ || !controller || !controller->customRangeSelected() || !fromDateEdit_ || !toDateEdit_)
        return;
    // Whole days, both inclusive.
    controller->setFromDate(kit::Date::fromQDateTime(fromDateEdit_->date().startOfDay()));
    // Picking 3 March to 10 March stores 3 March 00:00 to 10 March 23:59:59.999. When the user
    // edits one day, the setter for the other normally gets an equal date and returns without
    // telling the delegate.
    controller->setToDate(kit::Date::fromQDateTime(toDateEdit_->date().endOfDay()));
}
