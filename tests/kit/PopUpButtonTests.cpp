// The platform pop-up button: items and selection kept in step with its menu,
// popping the menu up (pop-up and pull-down), choosing, dismissing, submenus,
// and menus that change or go away.

#include "kit/ui/PopUpButton.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Runs `act` on the menu that pops up next, once it is open.
void whenMenuOpens(const std::function<void(QMenu *)> &act)
{
    // Call this before the menu is opened: popUpMenu() returns only once the menu has closed, so
    // whatever chooses or dismisses has to run from a timer meanwhile. The timer lives on the heap
    // because this function returns at once, and it keeps polling until some menu is open.
    auto *timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible())
            return;
        // Stopped before acting, so that it cannot fire a second time if the action runs events
        // itself. It is inside its own signal here, hence deleteLater() and not delete.
        timer->stop();
        timer->deleteLater();
        act(menu);
    });
    timer->start();
}

// Sends the events straight to the widget, without needing keyboard focus. The widget must outlive
// the press, because the release goes to it afterwards.
void pressKey(QWidget *widget, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

// Return triggers the menu's active item, so the item has to be made active first.
void choose(QMenu *menu, QAction *item)
{
    menu->setActiveAction(item);
    pressKey(menu, Qt::Key_Return);
}

struct Counts
{
    int activated = 0;
    QAction *lastActivated = nullptr;
    int selectionChanges = 0;
};

// Counts from the moment of connecting; items added earlier leave no trace in the numbers.
void count(kit::PopUpButton &button, Counts &counts)
{
    QObject::connect(&button, &kit::PopUpButton::activated, &button, [&counts](QAction *item) {
        ++counts.activated;
        counts.lastActivated = item;
    });
    QObject::connect(&button, &kit::PopUpButton::selectionChanged, &button, [&counts] { ++counts.selectionChanges; });
}

} // namespace

TEST(PopUpButton, ItemsAndSelectionFollowTheMenu)
{
    kit::PopUpButton button;
    EXPECT_EQ(button.numberOfItems(), 0);
    EXPECT_EQ(button.selectedItem(), nullptr);
    EXPECT_EQ(button.indexOfSelectedItem(), -1);
    EXPECT_TRUE(button.displayedTitle().isEmpty());

    // Titles are shown as written: an "&" is no mnemonic mark.
    button.addItemsWithTitles({"Euro", "Swiss Franc", "Pounds & Pence"});
    ASSERT_EQ(button.numberOfItems(), 3);
    EXPECT_EQ(button.indexOfSelectedItem(), 0) << "the first item added is selected";
    EXPECT_EQ(button.titleOfSelectedItem(), "Euro");
    // Looked up by the title as written, although the action's own text has the "&" doubled.
    EXPECT_EQ(button.indexOfItemWithTitle("Pounds & Pence"), 2);
    EXPECT_EQ(button.itemAtIndex(2)->text(), "Pounds && Pence") << "escaped for the menu";

    button.selectItemAtIndex(2);
    EXPECT_EQ(button.displayedTitle(), "Pounds & Pence");
    EXPECT_TRUE(button.selectItemWithTitle("Swiss Franc"));
    EXPECT_EQ(button.indexOfSelectedItem(), 1);
    // An unknown title reports failure and leaves the selection where it was.
    EXPECT_FALSE(button.selectItemWithTitle("Yen"));
    EXPECT_EQ(button.indexOfSelectedItem(), 1);

    // An item that is not in the menu selects nothing.
    QAction stranger("Stranger");
    button.selectItem(&stranger);
    EXPECT_EQ(button.indexOfSelectedItem(), 1);

    // Items inserted before it keep the selection on the same item.
    button.insertItemWithTitle("Dollar", 0);
    EXPECT_EQ(button.titleOfSelectedItem(), "Swiss Franc");
    // The item moved from index 1 to 2 because "Dollar" went in at 0.
    EXPECT_EQ(button.indexOfSelectedItem(), 2);

    // Removing the selected item (or deleting it) selects the first one left.
    button.removeItemAtIndex(2);
    // Left are "Dollar", "Euro" and "Pounds & Pence", so the selection goes to the first and not
    // to the neighbour of the removed item.
    EXPECT_EQ(button.titleOfSelectedItem(), "Dollar");
    // Deleting an action takes it out of its menu without any call to the button, which still has
    // to choose a new selection.
    delete button.itemAtIndex(0);
    EXPECT_EQ(button.titleOfSelectedItem(), "Euro");
    EXPECT_EQ(button.numberOfItems(), 2);

    button.removeAllItems();
    EXPECT_EQ(button.numberOfItems(), 0);
    EXPECT_EQ(button.selectedItem(), nullptr);
    EXPECT_EQ(button.itemAtIndex(0), nullptr);
    EXPECT_EQ(button.popUpMenu(), nullptr) << "an empty menu does not pop up";
}

TEST(PopUpButton, ChoosingAnItemSelectsItAndSendsBothActions)
{
    kit::PopUpButton button;
    button.addItemsWithTitles({"One", "Two", "Three"});
    // Places the button well below the top of the screen, so that the menu has room to open with
    // the items before the selected one above the button.
    button.setGeometry(200, 300, 120, 22);
    button.show();
    Counts counts;
    count(button, counts);
    int itemActions = 0;
    QObject::connect(button.itemAtIndex(2), &QAction::triggered, &button, [&] { ++itemActions; });

    button.selectItemAtIndex(1);
    // Only changes made through the menu should count from here, not the selection set by the line
    // above.
    counts.selectionChanges = 0;
    int selectedItemY = -1;
    whenMenuOpens([&](QMenu *menu) {
        EXPECT_EQ(menu, button.menu());
        // Has to be measured while the menu is open, so before the item is chosen. Item 1 is the
        // selected one at this moment.
        selectedItemY = menu->mapToGlobal(menu->actionGeometry(button.itemAtIndex(1)).topLeft()).y();
        EXPECT_TRUE(button.isDown());
        choose(menu, button.itemAtIndex(2));
    });
    QAction *chosen = button.popUpMenu();
    EXPECT_EQ(selectedItemY, button.mapToGlobal(QPoint(0, 0)).y())
        << "the menu opens with the selected item on the button";
    EXPECT_EQ(chosen, button.itemAtIndex(2));
    EXPECT_EQ(button.indexOfSelectedItem(), 2);
    // One choice makes one activation of the button, one selection change and one trigger of the
    // item itself.
    EXPECT_EQ(counts.activated, 1);
    EXPECT_EQ(counts.lastActivated, chosen);
    EXPECT_EQ(counts.selectionChanges, 1);
    EXPECT_EQ(itemActions, 1);
    EXPECT_FALSE(button.isDown());
    EXPECT_FALSE(button.isMenuShown());

    // Dismissed: nothing changes and no action is sent.
    whenMenuOpens([](QMenu *menu) { pressKey(menu, Qt::Key_Escape); });
    // Escape closes the menu without a choice, which is reported as nullptr.
    EXPECT_EQ(button.popUpMenu(), nullptr);
    EXPECT_EQ(button.indexOfSelectedItem(), 2);
    EXPECT_EQ(counts.activated, 1);

    // A press opens the menu as well.
    whenMenuOpens([&](QMenu *menu) { choose(menu, button.itemAtIndex(0)); });
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), button.mapToGlobal(QPointF(10, 10)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    // The menu opens inside the handling of the press, so sendEvent() returns after the choice and
    // the result can be checked at once.
    QApplication::sendEvent(&button, &press);
    EXPECT_EQ(button.indexOfSelectedItem(), 0);
    EXPECT_EQ(counts.activated, 2);

    // Disabled, it does not pop up.
    button.setEnabled(false);
    // No helper is waiting here: a menu that opened all the same would have nothing to close it.
    EXPECT_EQ(button.popUpMenu(), nullptr);
}

TEST(PopUpButton, APullDownShowsItsFirstItemAndLeavesItOutOfTheMenu)
{
    kit::PopUpButton button(QRectF(0, 0, 120, 22), true, nullptr);
    EXPECT_TRUE(button.pullsDown());
    button.addItemsWithTitles({"Actions", "Copy", "Paste"});
    button.show();
    Counts counts;
    count(button, counts);

    bool titleShownInMenu = true;
    whenMenuOpens([&](QMenu *menu) {
        // Read while the menu is open, because the title item is hidden only for that time.
        titleShownInMenu = button.itemAtIndex(0)->isVisible();
        choose(menu, button.itemAtIndex(2));
    });
    EXPECT_EQ(button.popUpMenu(), button.itemAtIndex(2));
    EXPECT_FALSE(titleShownInMenu);
    EXPECT_TRUE(button.itemAtIndex(0)->isVisible()) << "the title item is back after the menu closed";
    EXPECT_EQ(button.numberOfItems(), 3);
    // In a pull-down the shown title and the selection are separate: the button still reads
    // "Actions" although "Paste" is now the selected item.
    EXPECT_EQ(button.displayedTitle(), "Actions");
    EXPECT_EQ(button.selectedItem(), button.itemAtIndex(2));
    EXPECT_EQ(counts.activated, 1);

    // A title alone has nothing to choose from.
    kit::PopUpButton titleOnly(QRectF(0, 0, 120, 22), true, nullptr);
    titleOnly.addItemWithTitle("Actions");
    titleOnly.show();
    // With the title left out, the menu would be empty, so it does not open and the call returns
    // at once.
    EXPECT_EQ(titleOnly.popUpMenu(), nullptr);
    EXPECT_FALSE(titleOnly.isMenuShown());
}

TEST(PopUpButton, ItemsOfSubmenusAreSentButNotSelected)
{
    kit::PopUpButton button;
    button.addItemWithTitle("Top");
    QMenu *sub = button.menu()->addMenu("Countries");
    QAction *deep = sub->addAction("Deep");
    button.show();
    Counts counts;
    count(button, counts);
    whenMenuOpens([&](QMenu *menu) {
        // Index 1 is the entry that opens the submenu; "Top" is at 0.
        QAction *submenuItem = menu->actions().at(1);
        menu->setActiveAction(submenuItem);
        // The Right key opens the submenu of the active entry. The outer helper has already
        // stopped its timer, so a second one is started to wait for the inner menu.
        pressKey(menu, Qt::Key_Right);
        whenMenuOpens([&](QMenu *inner) {
            if (inner != sub)
                return;
            choose(inner, deep);
        });
    });
    // The chosen action is returned and sent even though it lies in a submenu, but the selection
    // stays among the button's own top-level items.
    EXPECT_EQ(button.popUpMenu(), deep);
    EXPECT_EQ(counts.lastActivated, deep);
    EXPECT_EQ(button.titleOfSelectedItem(), "Top");
}

TEST(PopUpButton, AGivenMenuIsUsedButNotOwned)
{
    QMenu menu;
    menu.addAction("Red");
    menu.addSeparator();
    menu.addAction("Green");
    QPointer<QMenu> guard(&menu);
    {
        kit::PopUpButton button;
        button.addItemWithTitle("Own");
        // The given menu takes the place of the one holding "Own", and its first item becomes the
        // selection.
        button.setMenu(&menu);
        EXPECT_EQ(button.menu(), &menu);
        EXPECT_EQ(button.titleOfSelectedItem(), "Red");
        // The separator counts as an item, though it cannot be selected.
        EXPECT_EQ(button.numberOfItems(), 3);
        // With "Red" gone the separator comes first, so the selection has to pass over it to reach
        // "Green".
        menu.removeAction(menu.actions().at(0));
        EXPECT_EQ(button.titleOfSelectedItem(), "Green") << "separators are not selected";

        button.setMenu(nullptr);
        EXPECT_EQ(button.numberOfItems(), 0);
        EXPECT_EQ(button.selectedItem(), nullptr);
        EXPECT_EQ(button.popUpMenu(), nullptr);
        // Set again so that the button is destroyed while it still uses the menu.
        button.setMenu(&menu);
    }
    EXPECT_TRUE(guard) << "the button left the menu alone";
    // The separator and "Green" are left; the button's destruction took nothing out.
    EXPECT_EQ(menu.actions().size(), 2);
}

TEST(PopUpButton, AMenuThatGoesAwayLeavesTheButtonEmpty)
{
    kit::PopUpButton button;
    // Made on the heap so that it can be deleted while the button is still using it.
    auto *menu = new QMenu;
    menu->addAction("Only");
    button.setMenu(menu);
    EXPECT_EQ(button.titleOfSelectedItem(), "Only");
    delete menu;
    EXPECT_EQ(button.menu(), nullptr);
    EXPECT_EQ(button.numberOfItems(), 0);
    EXPECT_TRUE(button.displayedTitle().isEmpty());
    EXPECT_EQ(button.popUpMenu(), nullptr);
}

TEST(PopUpButton, TheButtonMayGoAwayWhileItsMenuIsOpen)
{
    // The menu belongs to the test and not to the button, so it outlives the button and can still
    // receive the key release that follows the choice.
    QMenu menu;
    QAction *item = menu.addAction("Close");
    auto *button = new kit::PopUpButton;
    button->setMenu(&menu);
    button->show();
    QPointer<kit::PopUpButton> guard(button);
    // The button is deleted while its own popUpMenu() is still running. That call must not touch
    // the object once the menu has closed, and it returns nullptr although an item was chosen.
    QObject::connect(item, &QAction::triggered, [&] { delete guard.data(); });
    whenMenuOpens([&](QMenu *open) { choose(open, item); });
    EXPECT_EQ(button->popUpMenu(), nullptr);
    EXPECT_TRUE(guard.isNull());
}
