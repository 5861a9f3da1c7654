/*
 * Prunes menus and draws menu items indented. trim edits a menu's list of actions directly.
 * Indentation is split in two: the level is stored as a dynamic property on the action, and a
 * proxy style shared by the indenting menus reads it back whenever an item is measured or painted.
 */
#include "MenuExtensions.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>

#include <algorithm>

void trim(QMenu *menu)
{
    if (!menu)
        return;
    for (QAction *item : menu->actions()) {
        if (item->isSeparator())
            continue;
        // The submenu is judged as it stands, since trim does not descend into it. To have a
        // submenu dropped because its items are all disabled, trim the submenu first.
        const bool emptySubmenu = item->menu() && item->menu()->actions().isEmpty();
        if (!item->isEnabled() || emptySubmenu)
            menu->removeAction(item);
    }
    // previous is the last item kept, so a whole run of separators is measured against the same
    // one: separator, Open, separator, separator, Close becomes Open, separator, Close.
    const QAction *previous = nullptr;
    for (QAction *item : menu->actions()) {
        if (item->isSeparator() && (!previous || previous->isSeparator())) {
            menu->removeAction(item);
            continue;
        }
        previous = item;
    }
    // The list is read again after the removals. Runs are already collapsed, so at most one
    // separator can be left at the end, and a menu of separators alone is empty by now.
    const QList<QAction *> items = menu->actions();
    if (!items.isEmpty() && items.back()->isSeparator())
        menu->removeAction(items.back());
}

namespace {

constexpr const char *kIndentationProperty = "rvIndentationLevel";

// Draws the items of the menus it is set on moved right by their indentation levels; everything else
// as the application's style does.
class IndentingMenuStyle final : public QProxyStyle
{
public:
    // QWidget::setStyle does not take ownership, so the application object owns the style and
    // deletes it.
    IndentingMenuStyle() { setParent(qApp); }

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
    {
        const auto *menu = qobject_cast<const QMenu *>(widget);
        const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
        if (element == CE_MenuItem && menu && item) {
            // The style option does not carry the action, so it is found by position. This needs
            // the item's original rectangle, before it is moved.
            const int level = menuItemIndentationLevel(menu->actionAt(item->rect.center()));
            if (level > 0) {
                // The highlight spans the whole row; the image and the title move right.
                QStyleOptionMenuItem moved(*item);
                // Only the left edge moves: level 2 starts the content 24 pixels further right,
                // while the right edge stays put.
                moved.rect.adjust(level * kMenuIndentationWidth, 0, 0, 0);
                // A selected item is drawn twice: first the full-width highlight without text or
                // icon, then the moved content. The second pass drops the selected state so that
                // it paints no narrower highlight of its own, and therefore needs the highlighted
                // text colour set by hand.
                if (item->state & State_Selected) {
                    QStyleOptionMenuItem highlight(*item);
                    highlight.text.clear();
                    highlight.icon = QIcon();
                    QProxyStyle::drawControl(element, &highlight, painter, widget);
                    moved.state &= ~State_Selected;
                    moved.palette.setColor(QPalette::Text, item->palette.color(QPalette::HighlightedText));
                    moved.palette.setColor(QPalette::ButtonText, item->palette.color(QPalette::HighlightedText));
                    moved.palette.setColor(QPalette::WindowText, item->palette.color(QPalette::HighlightedText));
                    QProxyStyle::drawControl(element, &moved, painter, widget);
                    return;
                }
                QProxyStyle::drawControl(element, &moved, painter, widget);
                return;
            }
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget) const override
    {
        QSize result = QProxyStyle::sizeFromContents(type, option, size, widget);
        if (type == CT_MenuItem) {
            if (const auto *menu = qobject_cast<const QMenu *>(widget)) {
                int deepest = 0;
                // Every row gets the room of the deepest item, not of its own level: with levels
                // 0, 1 and 3 each is widened by 36 pixels.
                for (const QAction *action : menu->actions())
                    deepest = std::max(deepest, menuItemIndentationLevel(action));
                result.rwidth() += deepest * kMenuIndentationWidth;
            }
        }
        return result;
    }
};

} // namespace

int menuItemIndentationLevel(const QAction *item)
{
    // An action without the property reads as 0. Clamping here as well covers a negative value
    // stored without the setter.
    return item ? std::max(0, item->property(kIndentationProperty).toInt()) : 0;
}

void setMenuItemIndentationLevel(QAction *item, int level)
{
    if (item)
        item->setProperty(kIndentationProperty, std::max(0, level));
}

void indentMenuItems(QMenu *menu)
{
    if (!menu)
        return;
    // The pointer clears itself when the application deletes the style, so the next call makes a
    // new one instead of using a dead object.
    static QPointer<IndentingMenuStyle> style;
    if (!style)
        style = new IndentingMenuStyle;
    menu->setStyle(style);
}
