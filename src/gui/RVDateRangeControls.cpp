#include "RVDateRangeControls.h"

#include "kit/Bundle.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>

RVDateRangeControls::RVDateRangeControls(RVDateRangeController *controller, QWidget *strip)
    : QObject(strip), x_controller(controller)
{
    x_label = new QLabel(kit::localized("Period:"), strip);
    x_popUp = new QComboBox(strip);
    x_popUp->setObjectName(QStringLiteral("dateRange"));
    x_popUp->setAccessibleName(kit::localized("Period"));
    for (int code = RVDateRangeController::All; code <= RVDateRangeController::Custom; ++code)
        x_popUp->addItem(RVDateRangeController::titleOfDateRange(code));
    x_label->setBuddy(x_popUp);
    x_fromDateEdit = new QDateEdit(strip);
    x_fromDateEdit->setObjectName(QStringLiteral("fromDate"));
    x_fromDateEdit->setAccessibleName(kit::localized("From"));
    x_fromDateEdit->setCalendarPopup(true);
    x_toDateEdit = new QDateEdit(strip);
    x_toDateEdit->setObjectName(QStringLiteral("toDate"));
    x_toDateEdit->setAccessibleName(kit::localized("To"));
    x_toDateEdit->setCalendarPopup(true);

    QObject::connect(x_popUp, &QComboBox::activated, this, [this](int index) { popUpChanged(index); });
    QObject::connect(x_fromDateEdit, &QDateEdit::dateChanged, this, [this](const QDate &) { customDatesChanged(); });
    QObject::connect(x_toDateEdit, &QDateEdit::dateChanged, this, [this](const QDate &) { customDatesChanged(); });
    update();
}

void RVDateRangeControls::addTo(QBoxLayout *layout)
{
    layout->addWidget(x_label);
    layout->addWidget(x_popUp);
    layout->addWidget(x_fromDateEdit);
    layout->addWidget(x_toDateEdit);
}

void RVDateRangeControls::update()
{
    const kit::Ref<RVDateRangeController> controller = x_controller.lock();
    if (!controller || !x_popUp || !x_fromDateEdit || !x_toDateEdit)
        return;
    x_updating = true;
    const int code = controller->dateRange();
    x_popUp->setCurrentIndex(code >= 0 && code < x_popUp->count() ? code : 0);
    const bool custom = controller->customRangeSelected();
    x_fromDateEdit->setVisible(custom);
    x_toDateEdit->setVisible(custom);
    const QDate today = kit::Date::now().toQDateTime().toLocalTime().date();
    const auto shownDate = [&](const std::optional<kit::Date> &date) {
        return date ? date->toQDateTime().toLocalTime().date() : today;
    };
    x_fromDateEdit->setDate(shownDate(controller->fromDate()));
    x_toDateEdit->setDate(shownDate(controller->toDate()));
    x_updating = false;
}

void RVDateRangeControls::popUpChanged(int index)
{
    const kit::Ref<RVDateRangeController> controller = x_controller.lock();
    if (x_updating || !controller)
        return;
    controller->setDateRange(index);
    if (index == RVDateRangeController::Custom)
        customDatesChanged(); // a custom period starts as the dates shown
}

void RVDateRangeControls::customDatesChanged()
{
    const kit::Ref<RVDateRangeController> controller = x_controller.lock();
    if (x_updating || !controller || !controller->customRangeSelected() || !x_fromDateEdit || !x_toDateEdit)
        return;
    // Whole days, both inclusive.
    controller->setFromDate(kit::Date::fromQDateTime(x_fromDateEdit->date().startOfDay()));
    controller->setToDate(kit::Date::fromQDateTime(x_toDateEdit->date().endOfDay()));
}
