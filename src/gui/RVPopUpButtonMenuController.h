#pragma once

// Keeps a pop-up button, its menu and a key-value-observable selected value in step: the selected
// value ("selectedRepresentedObject") is the represented object of the chosen item.
//
// The controllers drive a pop-up button through RVPopUpMenuButton, so that any pop-up widget of the
// application can stand behind them; RVPlainPopUpButton is one over a push button with a menu.

#include "kit/Class.h"
#include "kit/Object.h"
#include "kit/Value.h"

#include <QMenu>
#include <QMetaType>
#include <QPointer>
#include <QPushButton>

// The represented object of a menu item (null when it has none).
kit::Value RVMenuItemRepresentedObject(const QAction *item);
void RVSetMenuItemRepresentedObject(QAction *item, const kit::Value &object);

// What the menu controllers need of a pop-up button.
class RVPopUpMenuButton
{
public:
    virtual ~RVPopUpMenuButton() = default;
    virtual QWidget *widget() = 0;
    virtual QMenu *menu() const = 0;
    virtual void setMenu(QMenu *menu) = 0;
    // The item shown (null for none); selecting an item of a submenu shows it as well.
    virtual QAction *selectedItem() const = 0;
    virtual void selectItem(QAction *item) = 0;
};

// A push button that pops up its menu and shows the selected item's title and icon.
class RVPlainPopUpButton : public QPushButton, public RVPopUpMenuButton
{
    Q_OBJECT

public:
    explicit RVPlainPopUpButton(QWidget *parent = nullptr);

    QWidget *widget() override { return this; }
    QMenu *menu() const override { return menu_; }
    void setMenu(QMenu *menu) override;
    QAction *selectedItem() const override { return selected_; }
    void selectItem(QAction *item) override;

private:
    void showSelection();

    QPointer<QMenu> menu_;
    QPointer<QAction> selected_;
};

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

    RVPopUpMenuButton *popUpButton() const { return popUpButton_; }
    void setPopUpButton(RVPopUpMenuButton *button);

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

    RVPopUpMenuButton *popUpButton_ = nullptr;
    std::unique_ptr<QMenu> menu_;
    kit::Value selectedRepresentedObject_;
};
