#pragma once

class QMenu;

// Trims a (validated) menu so it shows only what applies, in three passes:
// removes every item that is not a separator and is disabled or has a submenu
// without items; then, from the top, every separator that is the first item or
// follows a separator; then a separator left at the end.
void trim(QMenu *menu);

class QAction;

// The indentation level of a menu item (0 for none), as the platform's menu items have it. A menu
// draws its items' levels once it indents (indentMenuItems): each level moves the item's image and
// title right by kMenuIndentationWidth pixels, and the menu grows to fit its deepest item.
inline constexpr int kMenuIndentationWidth = 12;
int menuItemIndentationLevel(const QAction *item);
void setMenuItemIndentationLevel(QAction *item, int level);
void indentMenuItems(QMenu *menu);
