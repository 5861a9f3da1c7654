#include "RVInstrumentsContentViewController.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"

#include <QLabel>

KIT_CLASS(RVInstrumentsContentViewController, RVContentViewController)
{
    cls.property("instrumentArrayController", [](const RVInstrumentsContentViewController &c) {
           return kit::Value(kit::Ref<kit::Object>(c.instrumentArrayController()));
       })
        .manualChangeNotification({"instrumentArrayController"});
}

RVInstrumentsContentViewController::RVInstrumentsContentViewController() : RVContentViewController(nullptr) {}

RVInstrumentsContentViewController::~RVInstrumentsContentViewController() = default;

void RVInstrumentsContentViewController::setInstrumentArrayController(kit::ArrayController *controller)
{
    KIT_ASSERT_MAIN_THREAD();
    if (controller == x_instrumentArrayController.get())
        return;
    changeValueForKey(u"instrumentArrayController", [&] { x_instrumentArrayController = kit::Ref<kit::ArrayController>(controller); });
}

std::vector<kit::Ref<kit::ManagedObject>> RVInstrumentsContentViewController::selectedInstruments() const
{
    std::vector<kit::Ref<kit::ManagedObject>> selected;
    if (!x_instrumentArrayController)
        return selected;
    for (const kit::Value &value : x_instrumentArrayController->selectedObjects())
        if (auto *object = value.toObject<kit::ManagedObject>())
            selected.push_back(kit::Ref<kit::ManagedObject>(object));
    return selected;
}

void RVInstrumentsContentViewController::setSelectedInstruments(const std::vector<kit::Ref<kit::ManagedObject>> &instruments)
{
    KIT_ASSERT_MAIN_THREAD();
    if (!x_instrumentArrayController)
        return;
    kit::Array objects;
    for (const auto &instrument : instruments)
        objects.push_back(kit::Value(kit::Ref<kit::Object>(instrument.get())));
    x_instrumentArrayController->setSelectedObjects(objects);
}

QString RVInstrumentsContentViewController::statusText() const
{
    if (!x_instrumentArrayController)
        return QString();
    const auto count = x_instrumentArrayController->arrangedObjects().size();
    return count == 1 ? kit::localized("1 instrument") : kit::localized("%1 instruments").arg(count);
}

QWidget *RVInstrumentsContentViewController::loadView()
{
    auto *label = new QLabel;
    label->setAlignment(Qt::AlignCenter);
    label->setText(title());
    return label;
}
