/*
 * Keeps three things in step: the item the button shows, the menu and the selected value. A choice
 * by the user comes in through the triggered signal of a menu item and selectItem; a value set in
 * code comes in through setSelectedRepresentedObject, which searches the menu for a matching item.
 * Replacing the menu or the button ends in the same synchronization, so the order in which menu,
 * button and value are set is free. Until both menu and button are there, a set value is just
 * kept.
 */
#include "RVPopUpButtonMenuController.h"

namespace {

// A type of its own lets the reader tell a represented object from other data stored in an action.
struct RepresentedObjectBox
{
    kit::Value value;
};

} // namespace

Q_DECLARE_METATYPE(RepresentedObjectBox)

kit::Value RVMenuItemRepresentedObject(const QAction *item)
{
    if (!item)
        return {};
    const QVariant data = item->data();
    return data.canConvert<RepresentedObjectBox>() ? data.value<RepresentedObjectBox>().value : kit::Value();
}

void RVSetMenuItemRepresentedObject(QAction *item, const kit::Value &object)
{
    // A null object clears the data, so an item set to null reads back the same as one never set.
    if (item)
        item->setData(object.isNull() ? QVariant() : QVariant::fromValue(RepresentedObjectBox{object}));
}

KIT_CLASS(RVPopUpButtonMenuController, kit::Object)
{
    cls.property("selectedRepresentedObject", &RVPopUpButtonMenuController::selectedRepresentedObject,
                 &RVPopUpButtonMenuController::setSelectedRepresentedObject)
        .manualChangeNotification({"selectedRepresentedObject"});
}

RVPopUpButtonMenuController::RVPopUpButtonMenuController() = default;

RVPopUpButtonMenuController::~RVPopUpButtonMenuController()
{
    // The button may have been given another menu meanwhile; that one is left in place.
    if (popUpButton_ && popUpButton_->menu() == menu_.get())
        popUpButton_->setMenu(nullptr);
}

void RVPopUpButtonMenuController::setMenu(std::unique_ptr<QMenu> menu)
{
    if (menu.get() == menu_.get())
        return;
    // The old menu lives until this method returns, so the button is moved to the new one before
    // the old is deleted.
    std::unique_ptr<QMenu> old = std::move(menu_);
    menu_ = std::move(menu);
    if (menu_)
        connectItems(menu_.get());
    if (popUpButton_)
        popUpButton_->setMenu(menu_.get());
    synchronizeSelectedRepresentedObjectAndMenu();
}

void RVPopUpButtonMenuController::setPopUpButton(kit::PopUpButton *button)
{
    if (button == popUpButton_)
        return;
    popUpButton_ = button;
    if (popUpButton_)
        popUpButton_->setMenu(menu_.get());
    synchronizeSelectedRepresentedObjectAndMenu();
}

void RVPopUpButtonMenuController::setSelectedRepresentedObject(const kit::Value &object)
{
    if (object == selectedRepresentedObject_)
        return;
    // Observers may hear twice: with A shown and C missing from the menu, setting C changes the
    // value to C, then synchronization changes it back to A.
    changeValueForKey(u"selectedRepresentedObject", [&] { selectedRepresentedObject_ = object; });
    synchronizeSelectedRepresentedObjectAndMenu();
}

void RVPopUpButtonMenuController::selectItem(QAction *item)
{
    if (!item || !validateMenuItem(item))
        return;
    // The button changes between the two notifications, so observers told of the new value find
    // the button already showing it.
    willChangeValueForKey(u"selectedRepresentedObject");
    if (popUpButton_)
        popUpButton_->selectItem(item);
    selectedRepresentedObject_ = RVMenuItemRepresentedObject(item);
    didChangeValueForKey(u"selectedRepresentedObject");
}

bool RVPopUpButtonMenuController::validateMenuItem(const QAction *) const { return true; }

void RVPopUpButtonMenuController::connectItems(QMenu *menu)
{
    for (QAction *item : menu->actions()) {
        if (item->menu()) {
            connectItems(item->menu());
            continue;
        }
        if (item->isSeparator())
            continue;
        // With the menu as context, the connection ends when the menu is deleted. Items added
        // after this pass are not connected.
        QObject::connect(item, &QAction::triggered, menu, [this, item] { selectItem(item); });
    }
}

// Searches depth first, in menu order. An item that opens a submenu is never a match itself, and a
// null object matches nothing.
QAction *RVPopUpButtonMenuController::itemRepresenting(const QMenu *menu, const kit::Value &object) const
{
    for (QAction *item : menu->actions()) {
        if (item->menu()) {
            if (QAction *found = itemRepresenting(item->menu(), object))
                return found;
            continue;
        }
        const kit::Value represented = RVMenuItemRepresentedObject(item);
        if (!represented.isNull() && represented == object)
            return item;
    }
    return nullptr;
}

void RVPopUpButtonMenuController::synchronizeSelectedRepresentedObjectAndMenu()
{
    if (!popUpButton_ || !menu_)
        return;
    if (QAction *item = itemRepresenting(menu_.get(), selectedRepresentedObject_)) {
        popUpButton_->selectItem(item);
        return;
    }
    // Not in the menu: the shown item stays, and the selection follows it.
    const kit::Value shown = RVMenuItemRepresentedObject(popUpButton_->selectedItem());
    if (!(shown == selectedRepresentedObject_))
        changeValueForKey(u"selectedRepresentedObject", [&] { selectedRepresentedObject_ = shown; });
}
