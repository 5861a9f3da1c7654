#pragma once

// Keeps a pop-up button, its menu and a key-value-observable selected value in step: the selected
// value ("selectedRepresentedObject") is the represented object of the chosen item. The button is the
// platform pop-up button (kit::PopUpButton, or the application's RVPopUpButton); the controller does
// not own it and lets go of it when it is destroyed.

#include "kit/Class.h"
#include "kit/Object.h"
#include "kit/Value.h"
#include "kit/ui/PopUpButton.h"

#include <QMenu>
#include <QMetaType>
#include <QPointer>

#include <memory>

// The represented object of a menu item (null when it has none).
kit::Value RVMenuItemRepresentedObject(const QAction *item);
void RVSetMenuItemRepresentedObject(QAction *item, const kit::Value &object);

class RVPopUpButtonMenuController : public kit::Object
{
    KIT_OBJECT(RVPopUpButtonMenuController)

public:
    RVPopUpButtonMenuController();
    ~RVPopUpButtonMenuController() override;

    // The menu is owned by the controller. Another menu is given to the button and the selection
    // synchronized.
    QMenu *menu() const { return menu_.get(); }
    void setMenu(std::unique_ptr<QMenu> menu);

    kit::PopUpButton *popUpButton() const { return popUpButton_; }
    void setPopUpButton(kit::PopUpButton *button);

    kit::Value selectedRepresentedObject() const { return selectedRepresentedObject_; }
    // Shows the first item that represents the object. When no item does, the shown item stays as it
    // is and the selection becomes what that item represents (nothing when no item is shown), so
    // that what the button shows and what the controller answers always agree.
    void setSelectedRepresentedObject(const kit::Value &object);

    // The action of the menu's items.
    void selectItem(QAction *item);

    // Items that may be chosen; all, unless a subclass says otherwise.
    virtual bool validateMenuItem(const QAction *item) const;

protected:
    // Connects the items of the menu (and its submenus) to selectItem.
    void connectItems(QMenu *menu);

private:
    void synchronizeSelectedRepresentedObjectAndMenu();
    QAction *itemRepresenting(const QMenu *menu, const kit::Value &object) const;

    QPointer<kit::PopUpButton> popUpButton_;
    std::unique_ptr<QMenu> menu_;
    kit::Value selectedRepresentedObject_;
};
