#pragma once

// Localizing an interface built in the development language: each text is replaced by the main
// bundle's localized string for it in the strings table (the text itself when the table has none).
//
//  - any widget: its children, in order;
//  - a control (text field, label, combo box): its text, set only when the table has an entry; then
//    every binding with string placeholders, made again with the translated placeholders when one
//    changed; then its menu;
//  - a button: as a control, then its title;
//  - a tab widget: for each tab its page's contents, then its label;
//  - a table or tree view: the titles of its column headers (not the rest of the view);
//  - a menu (and a menu bar): its title, then each item's title and submenu;
//  - a window: its title, then its contents.

#include <QString>

class QMenu;
class QWidget;

void localizeViewUsingTable(QWidget *view, const QString &table);
void localizeMenuUsingTable(QMenu *menu, const QString &table);
