/*
 * Runs a button that shows one item of a QMenu and lets the user choose another. The menu's action
 * list is the only store of items: edits go to the menu, and the action events they raise come
 * back through eventFilter, which keeps selection, size hint and drawing in step, also for items
 * changed directly on the menu. Selecting goes through setSelected, which sends selectionChanged.
 * A press or key ends in popUpMenu, whose nested event loop can destroy the button or the menu, so
 * it tests guarded pointers before using them again.
 */
#include "PopUpButton.h"

#include "View.h"

#include <QAction>
#include <QActionEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include <algorithm>

namespace kit {

PopUpButton::PopUpButton(QWidget *parent) : QAbstractButton(parent) { commonInit(); }

PopUpButton::PopUpButton(const QRectF &frame, bool pullsDown, QWidget *parent) : QAbstractButton(parent)
{
    pullsDown_ = pullsDown;
    commonInit();
    setFrame(this, frame);
}

PopUpButton::~PopUpButton()
{
    // A menu given by the caller can outlive the button, so its events are cut off before the
    // button's own part is gone.
    if (menu_)
        menu_->removeEventFilter(this);
}

void PopUpButton::commonInit()
{
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    ownMenu_ = new QMenu(this);
    menu_ = ownMenu_;
    menu_->installEventFilter(this);
}

void PopUpButton::setMenu(QMenu *menu)
{
    if (menu == menu_)
        return;
    // The filter moves with the menu, so that only the menu in use reports its item changes. The
    // button's own first menu is not deleted here; it stays a child of the button.
    if (menu_)
        menu_->removeEventFilter(this);
    menu_ = menu;
    if (menu_)
        menu_->installEventFilter(this);
    // An empty or null menu gives null here, which clears the selection.
    setSelected(firstSelectableItem());
    updateGeometry();
    update();
}

void PopUpButton::setPullsDown(bool pullsDown)
{
    if (pullsDown == pullsDown_)
        return;
    pullsDown_ = pullsDown;
    updateGeometry();
    update();
}

int PopUpButton::numberOfItems() const { return menu_ ? int(menu_->actions().size()) : 0; }

QList<QAction *> PopUpButton::itemArray() const { return menu_ ? menu_->actions() : QList<QAction *>(); }

QAction *PopUpButton::itemAtIndex(int index) const
{
    const QList<QAction *> items = itemArray();
    return index >= 0 && index < items.size() ? items.at(index) : nullptr;
}

int PopUpButton::indexOfItem(const QAction *item) const
{
    return item ? int(itemArray().indexOf(const_cast<QAction *>(item))) : -1;
}

int PopUpButton::indexOfItemWithTitle(const QString &title) const
{
    const QList<QAction *> items = itemArray();
    for (int i = 0; i < items.size(); ++i)
        if (!items.at(i)->isSeparator() && titleWithoutMnemonic(items.at(i)->text()) == title)
            return i;
    return -1;
}

QAction *PopUpButton::addItemWithTitle(const QString &title) { return insertItemWithTitle(title, numberOfItems()); }

void PopUpButton::addItemsWithTitles(const QStringList &titles)
{
    for (const QString &title : titles)
        addItemWithTitle(title);
}

QAction *PopUpButton::insertItemWithTitle(const QString &title, int index)
{
    if (!menu_)
        return nullptr;
    auto *item = new QAction(menuTitle(title), menu_);
    // insertAction with a null "before" appends. With three items an index of 7 is limited to 3,
    // itemAtIndex(3) is null and the item goes last; an index of -2 becomes 0 and the item goes
    // first. The event this raises may select the item.
    menu_->insertAction(itemAtIndex(std::clamp(index, 0, numberOfItems())), item);
    return item;
}

void PopUpButton::removeItemAtIndex(int index)
{
    if (QAction *item = itemAtIndex(index)) {
        // Removal comes before deletion, so that eventFilter gets ActionRemoved while the item
        // still exists. An item with another parent only leaves the menu and stays with its owner.
        menu_->removeAction(item);
        if (item->parent() == menu_)
            delete item;
    }
}

void PopUpButton::removeAllItems()
{
    // Taken from the end, so the selection falls back to the first item at most once before it
    // becomes empty; from the front it could step through the items one by one.
    while (numberOfItems() > 0)
        removeItemAtIndex(numberOfItems() - 1);
}

int PopUpButton::indexOfSelectedItem() const { return indexOfItem(selected_); }

QString PopUpButton::titleOfSelectedItem() const
{
    return selected_ ? titleWithoutMnemonic(selected_->text()) : QString();
}

void PopUpButton::selectItem(QAction *item)
{
    // An item outside the menu leaves the selection as it is; null clears it.
    if (item && indexOfItem(item) < 0)
        return;
    setSelected(item);
}

void PopUpButton::selectItemAtIndex(int index) { setSelected(itemAtIndex(index)); }

bool PopUpButton::selectItemWithTitle(const QString &title)
{
    const int index = indexOfItemWithTitle(title);
    if (index < 0)
        return false;
    selectItemAtIndex(index);
    return true;
}

QAction *PopUpButton::displayedItem() const { return pullsDown_ ? itemAtIndex(0) : selected_.data(); }

QString PopUpButton::displayedTitle() const
{
    QAction *item = displayedItem();
    return item ? titleWithoutMnemonic(item->text()) : QString();
}

QIcon PopUpButton::displayedImage() const
{
    QAction *item = displayedItem();
    return item ? item->icon() : QIcon();
}

void PopUpButton::setSelected(QAction *item)
{
    if (item == selected_)
        return;
    selected_ = item;
    update();
    Q_EMIT selectionChanged();
}

QAction *PopUpButton::firstSelectableItem() const
{
    for (QAction *item : itemArray())
        if (!item->isSeparator())
            return item;
    return nullptr;
}

QAction *PopUpButton::popUpMenu()
{
    QPointer<QMenu> menu = menu_;
    // A pull-down's first item is its title: it needs another item to show.
    if (!menu || menu->actions().size() < (pullsDown_ ? 2 : 1) || !isEnabled() || menuShown_)
        return nullptr;
    QPointer<PopUpButton> self(this);
    // Stops a second opening while exec runs its own event loop, in which further presses and keys
    // can arrive.
    menuShown_ = true;
    setDown(true);

    const int oldMinimumWidth = menu->minimumWidth();
    // The menu becomes at least as wide as the button; a larger minimum is kept, and the old value
    // returns after closing.
    menu->setMinimumWidth(std::max(oldMinimumWidth, width()));
    QPointer<QAction> hiddenTitle;
    QAction *chosen = nullptr;
    if (pullsDown_) {
        // The first item is the button's title, not a choice.
        QAction *title = menu->actions().constFirst();
        // Only a title hidden here is shown again below; one that was already hidden stays so.
        if (title->isVisible()) {
            title->setVisible(false);
            hiddenTitle = title;
        }
        chosen = menu->exec(mapToGlobal(QPoint(0, height())));
    } else {
        QAction *at = indexOfItem(selected_) >= 0 ? selected_.data() : nullptr;
        chosen = menu->exec(mapToGlobal(QPoint(0, 0)), at);
    }
    if (menu) {
        if (hiddenTitle)
            hiddenTitle->setVisible(true);
        menu->setMinimumWidth(oldMinimumWidth);
    }
    // Slots run during exec may have deleted the button, so no member is touched before this test.
    if (!self)
        return nullptr;
    menuShown_ = false;
    setDown(false);
    if (!chosen)
        return nullptr;
    QPointer<QAction> guard(chosen);
    // An item chosen in a submenu is not at the top level: the selection stays, yet activated is
    // still sent for it.
    if (indexOfItem(chosen) >= 0)
        setSelected(chosen);
    if (self && guard)
        Q_EMIT activated(chosen);
    return self && guard ? chosen : nullptr;
}

QSize PopUpButton::sizeHint() const
{
    QStyleOptionComboBox option;
    option.initFrom(this);
    option.editable = false;
    option.frame = true;
    const QFontMetrics metrics(font());
    int iconWidth = 0;
    // Measured over the items, not just the one shown, so choosing another does not resize the
    // button. One icon is enough to reserve the space: with 16 pixel icons and a widest title of
    // 80, the content is 80 + 16 + 4 = 100 wide.
    for (QAction *item : itemArray())
        if (!item->icon().isNull())
            iconWidth = std::max(iconWidth, iconSize().width() + 4);
    const QSize content(widestTitleWidth() + iconWidth,
                        std::max(metrics.height(), iconWidth ? iconSize().height() : 0));
    return style()->sizeFromContents(QStyle::CT_ComboBox, &option, content, this);
}

QSize PopUpButton::minimumSizeHint() const { return QSize(std::min(sizeHint().width(), 40), sizeHint().height()); }

int PopUpButton::widestTitleWidth() const
{
    const QFontMetrics metrics(font());
    int widest = 0;
    for (QAction *item : itemArray())
        if (!item->isSeparator() && item->isVisible())
            widest = std::max(widest, metrics.horizontalAdvance(titleWithoutMnemonic(item->text())));
    return widest;
}

void PopUpButton::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    option.initFrom(this);
    option.editable = false;
    option.frame = true;
    option.currentText = displayedTitle();
    option.currentIcon = displayedImage();
    option.iconSize = iconSize();
    if (isDown())
        option.state |= QStyle::State_Sunken | QStyle::State_On;
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

void PopUpButton::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) {
        QAbstractButton::mousePressEvent(event);
        return;
    }
    event->accept();
    // Kept last: the button may no longer exist when this returns.
    popUpMenu();
}

void PopUpButton::mouseReleaseEvent(QMouseEvent *event)
{
    // The menu took the click; nothing is left to release.
    event->accept();
}

void PopUpButton::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Up:
    case Qt::Key_Down:
        // Alt+Down and the keypad arrows open the menu; Shift+Space goes to the base class.
        if (event->modifiers() & ~(Qt::KeypadModifier | Qt::AltModifier)) {
            QAbstractButton::keyPressEvent(event);
            return;
        }
        event->accept();
        popUpMenu();
        return;
    default:
        QAbstractButton::keyPressEvent(event);
    }
}

bool PopUpButton::eventFilter(QObject *watched, QEvent *event)
{
    // A menu being destroyed is no longer a QMenu (and is about to go).
    auto *menu = qobject_cast<QMenu *>(watched);
    if (menu && menu == menu_.data()) {
        switch (event->type()) {
        case QEvent::ActionAdded: {
            auto *item = static_cast<QActionEvent *>(event)->action();
            if (!selected_ && !item->isSeparator())
                setSelected(item);
            updateGeometry();
            update();
            break;
        }
        case QEvent::ActionRemoved: {
            // The item may be on its way out: compare, do not call.
            if (static_cast<QActionEvent *>(event)->action() == selected_.data()) {
                // Cleared first, so that setSelected sees a change when another item is left and
                // sends the signal. With none left it compares null with null and sends nothing,
                // hence the signal below.
                selected_ = nullptr;
                setSelected(firstSelectableItem());
                if (!selected_)
                    Q_EMIT selectionChanged();
            }
            updateGeometry();
            update();
            break;
        }
        case QEvent::ActionChanged:
            updateGeometry();
            update();
            break;
        default:
            break;
        }
    }
    return QAbstractButton::eventFilter(watched, event);
}

} // namespace kit
