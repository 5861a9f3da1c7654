/*
 * Opens a menu on a left press and makes the shortcuts of its items work while it is closed.
 * setMenu leads to rebuildKeyEquivalents, which walks the menu tree, mirrors each shortcut in an
 * action of the button and installs an event filter on each menu it visits. When a watched menu
 * gains, loses or changes an action, the filter runs the rebuild again. A shortcut arrives in
 * performKeyEquivalent, which lets the menus update and then triggers the real item. Menus and
 * items are held through QPointer, because handlers run along the way may delete them.
 */
#include "RVMenuButton.h"

#include "kit/ui/View.h"

#include <QAction>
#include <QMenu>
#include <QMouseEvent>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <algorithm>

namespace {

// Menus nest only so deep; a menu that holds itself ends the walk.
constexpr int kMaximumMenuDepth = 16;

} // namespace

RVMenuButton::RVMenuButton(QWidget *parent) : QAbstractButton(parent) { commonInit(); }

RVMenuButton::RVMenuButton(const QRectF &frame, QWidget *parent) : QAbstractButton(parent)
{
    commonInit();
    kit::setFrame(this, frame);
}

RVMenuButton::~RVMenuButton()
{
    for (const QPointer<QObject> &menu : watchedMenus_)
        if (menu)
            menu->removeEventFilter(this);
}

void RVMenuButton::commonInit() { setFocusPolicy(Qt::NoFocus); }

void RVMenuButton::setMenu(QMenu *menu)
{
    if (menu == menu_)
        return;
    menu_ = menu;
    rebuildKeyEquivalents();
}

void RVMenuButton::setBordered(bool bordered)
{
    // The style may give a flat button another size, so the layout is asked again as well as the
    // painting.
    bordered_ = bordered;
    updateGeometry();
    update();
}

void RVMenuButton::rebuildKeyEquivalents()
{
    for (const QPointer<QObject> &menu : watchedMenus_)
        if (menu)
            menu->removeEventFilter(this);
    watchedMenus_.clear();
    // The old actions may be running (a key equivalent that changed the menu):
    // take them out of the window now, delete them later.
    for (QAction *action : keyEquivalents_) {
        removeAction(action);
        action->deleteLater();
    }
    keyEquivalents_.clear();
    if (menu_)
        addKeyEquivalentsOf(menu_, 0);
}

void RVMenuButton::addKeyEquivalentsOf(QMenu *menu, int depth)
{
    // The button's own menu has depth 0, so submenus down to depth 16 are walked and deeper ones
    // ignored.
    if (!menu || depth > kMaximumMenuDepth)
        return;
    // A menu reachable by two paths is entered once; otherwise its shortcuts would be registered
    // twice and become ambiguous.
    for (const QPointer<QObject> &watched : watchedMenus_)
        if (watched.data() == menu)
            return;
    menu->installEventFilter(this);
    watchedMenus_.append(menu);
    for (QAction *item : menu->actions()) {
        if (item->menu()) {
            addKeyEquivalentsOf(item->menu(), depth + 1);
            continue;
        }
        if (item->isSeparator() || item->shortcuts().isEmpty())
            continue;
        auto *keyEquivalent = new QAction(this);
        keyEquivalent->setShortcuts(item->shortcuts());
        keyEquivalent->setShortcutContext(Qt::WindowShortcut);
        // The item may be deleted before its key is pressed; the guard then reads null and
        // performKeyEquivalent returns.
        QPointer<QAction> target(item);
        connect(keyEquivalent, &QAction::triggered, this, [this, target] { performKeyEquivalent(target); });
        addAction(keyEquivalent);
        keyEquivalents_.append(keyEquivalent);
    }
}

// Searches depth first and leaves in path the submenus that lead to the item, outermost first. For
// an item in Export inside File the path is File, Export; for an item of the top menu it stays
// empty. A branch that fails removes its entry again, so path is unchanged when the answer is
// false.
bool RVMenuButton::menuHolds(const QMenu *menu, const QAction *item, QList<QMenu *> *path, int depth) const
{
    if (!menu || depth > kMaximumMenuDepth)
        return false;
    for (QAction *action : menu->actions()) {
        if (action == item)
            return true;
        if (QMenu *submenu = action->menu()) {
            path->append(submenu);
            if (menuHolds(submenu, item, path, depth + 1))
                return true;
            path->removeLast();
        }
    }
    return false;
}

void RVMenuButton::updateMenu(const QAction *item)
{
    if (!menu_)
        return;
    QList<QMenu *> path;
    if (item)
        menuHolds(menu_, item, &path, 0);
    // A handler of aboutToShow may delete the menu or a submenu, so both are checked before each
    // further signal.
    QPointer<QMenu> menu = menu_;
    Q_EMIT menu->aboutToShow();
    for (QMenu *submenu : path) {
        QPointer<QMenu> guard(submenu);
        if (!menu || !guard)
            return;
        Q_EMIT submenu->aboutToShow();
    }
}

void RVMenuButton::performKeyEquivalent(const QPointer<QAction> &item)
{
    if (!item || !menu_)
        return;
    QList<QMenu *> path;
    // An item no longer in the menu must not fire, and there is no reason to update the menu for
    // it.
    if (!menuHolds(menu_, item, &path, 0))
        return;
    updateMenu(item);
    // Validation may have changed the item or taken it out.
    path.clear();
    if (item && menu_ && menuHolds(menu_, item, &path, 0) && item->isEnabled() && item->isVisible())
        item->trigger();
}

QAction *RVMenuButton::popUpMenu()
{
    QPointer<QMenu> menu = menu_;
    // exec runs its own event loop, so a second call can arrive while the menu is open; menuShown_
    // turns it away.
    if (!menu || menuShown_)
        return nullptr;
    QPointer<RVMenuButton> self(this);
    menuShown_ = true;
    setDown(true);
    // exec lets the menu update itself (aboutToShow) before it opens.
    QAction *chosen = menu->exec(mapToGlobal(QPoint(0, height())));
    // The button may have been deleted while the menu was open, and then no member may be touched.
    if (!self)
        return nullptr;
    menuShown_ = false;
    setDown(false);
    return chosen;
}

void RVMenuButton::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractButton::mousePressEvent(event);
        return;
    }
    event->accept();
    if (!menu_ || !rect().contains(event->position().toPoint()))
        return;
    popUpMenu();
}

void RVMenuButton::mouseReleaseEvent(QMouseEvent *event)
{
    // A press opens the menu, which takes the release; there is no click.
    event->accept();
}

bool RVMenuButton::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ActionAdded:
    case QEvent::ActionRemoved:
    case QEvent::ActionChanged:
        // A menu being destroyed is no longer a QMenu; its keys go with it.
        if (qobject_cast<QMenu *>(watched) && watchedMenus_.contains(watched))
            rebuildKeyEquivalents();
        break;
    default:
        break;
    }
    return QAbstractButton::eventFilter(watched, event);
}

QSize RVMenuButton::sizeHint() const
{
    QStyleOptionButton option;
    option.initFrom(this);
    option.text = text();
    option.icon = icon();
    option.iconSize = iconSize();
    option.features = bordered_ ? QStyleOptionButton::None : QStyleOptionButton::Flat;
    const QFontMetrics metrics(font());
    int w = 0;
    int h = 0;
    if (!icon().isNull()) {
        // The 4 is the gap between icon and title and counts only when both exist: an icon 16 wide
        // and a title 40 wide ask for 60. The style then adds its own margins.
        w += iconSize().width() + (text().isEmpty() ? 0 : 4);
        h = iconSize().height();
    }
    if (!text().isEmpty()) {
        w += metrics.horizontalAdvance(text());
        h = std::max(h, metrics.height());
    }
    return style()->sizeFromContents(QStyle::CT_PushButton, &option, QSize(w, h), this);
}

void RVMenuButton::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    // The same option fields as in sizeHint, so the drawing matches the measured size; only the
    // pressed state is added.
    option.initFrom(this);
    option.text = text();
    option.icon = icon();
    option.iconSize = iconSize();
    option.features = bordered_ ? QStyleOptionButton::None : QStyleOptionButton::Flat;
    if (isDown())
        option.state |= QStyle::State_Sunken;
    else
        option.state |= QStyle::State_Raised;
    painter.drawControl(QStyle::CE_PushButton, option);
}
