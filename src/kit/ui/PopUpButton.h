#pragma once

// The platform's pop-up button: a button that shows one item of its menu and
// pops the menu up when pressed.
//
// A pop-up button shows the selected item's title (and image); choosing an item
// selects it. A pull-down button always shows its first item, which is the
// title and is left out of the menu when it opens below the button; choosing
// an item makes it the selected item without changing what the button shows.
// Either way the chosen item's own action runs (QAction::triggered) and then
// the button's (activated). Items are the menu's QActions; an item's
// represented object is its data().
//
// The button does not own a menu given to it (the caller keeps it alive, for
// instance by giving it a parent); until it is given one, it has an empty menu
// of its own. Items added to, removed from or changed in the menu show at once:
// the first item added to a button without a selection becomes selected, and
// removing the selected item selects the first item left.
//
// The look is the platform style's pop-up box; subclasses draw their own by
// overriding paintEvent with displayedTitle() and displayedImage().

#include "kit/ui/ActionRouter.h"

#include <QAbstractButton>
#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QRectF>
#include <QStringList>

namespace kit {

class PopUpButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit PopUpButton(QWidget *parent = nullptr);
    // initWithFrame:pullsDown: (the frame in the parent's user space).
    PopUpButton(const QRectF &frame, bool pullsDown, QWidget *parent);
    ~PopUpButton() override;

    QMenu *menu() const { return menu_.data(); }
    // Null leaves the button without a menu (it then shows nothing and does not
    // pop up). The selection becomes the new menu's first item.
    void setMenu(QMenu *menu);

    bool pullsDown() const { return pullsDown_; }
    void setPullsDown(bool pullsDown);

    // --- items ---------------------------------------------------------------
    int numberOfItems() const;
    QList<QAction *> itemArray() const;
    QAction *itemAtIndex(int index) const; // null out of range
    int indexOfItem(const QAction *item) const; // -1 when not a top-level item
    int indexOfItemWithTitle(const QString &title) const;
    QAction *addItemWithTitle(const QString &title);
    void addItemsWithTitles(const QStringList &titles);
    // Index limited to 0 … numberOfItems().
    QAction *insertItemWithTitle(const QString &title, int index);
    void removeItemAtIndex(int index);
    void removeAllItems();

    // --- selection -------------------------------------------------------------
    QAction *selectedItem() const { return selected_.data(); }
    int indexOfSelectedItem() const;
    QString titleOfSelectedItem() const;
    // Items not at the top level of the menu (and null) select nothing.
    void selectItem(QAction *item);
    void selectItemAtIndex(int index);
    bool selectItemWithTitle(const QString &title);

    // What the button shows: the selected item (pop-up) or the first item
    // (pull-down); null when there is none.
    QAction *displayedItem() const;
    // The displayed item's title without mnemonic marks, and its image.
    QString displayedTitle() const;
    QIcon displayedImage() const;

    // Pops the menu up as a press does, and returns when it closes: below the
    // button for a pull-down, over it with the selected item on the button for
    // a pop-up. Answers the chosen item (null when dismissed, disabled or with
    // nothing to choose).
    QAction *popUpMenu();
    bool isMenuShown() const { return menuShown_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // The button's action: the user chose `item` (which may be in a submenu).
    void activated(QAction *item);
    // The selected item changed (by the user or in code).
    void selectionChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    // The widest item title, for size hints.
    int widestTitleWidth() const;

private:
    void commonInit();
    void setSelected(QAction *item);
    QAction *firstSelectableItem() const;

    QMenu *ownMenu_ = nullptr;
    QPointer<QMenu> menu_;
    QPointer<QAction> selected_;
    bool pullsDown_ = false;
    bool menuShown_ = false;
};

} // namespace kit
