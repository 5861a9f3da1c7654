#include "MenuExtensions.h"

#include <QAction>
#include <QMenu>

void trim(QMenu *menu)
{
    if (!menu)
        return;
    for (QAction *item : menu->actions()) {
        if (item->isSeparator())
            continue;
        const bool emptySubmenu = item->menu() && item->menu()->actions().isEmpty();
        if (!item->isEnabled() || emptySubmenu)
            menu->removeAction(item);
    }
    const QAction *previous = nullptr;
    for (QAction *item : menu->actions()) {
        if (item->isSeparator() && (!previous || previous->isSeparator())) {
            menu->removeAction(item);
            continue;
        }
        previous = item;
    }
    const QList<QAction *> items = menu->actions();
    if (!items.isEmpty() && items.back()->isSeparator())
        menu->removeAction(items.back());
}
