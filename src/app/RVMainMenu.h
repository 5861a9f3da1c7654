#pragma once

// The main menu: File, Edit, View, Portfolio, Quotes, Window and Help, one item per command of the
// application, each sending its action along the responder chain (kit::ActionRouter). An item whose
// action no responder performs is disabled; the menus are validated when they open and whenever the
// window asks (after a change of what it shows). Titles are the English ones, localized from the
// strings table "MainMenu" once the bar is built.

#include <QKeySequence>
#include <QString>

#include <vector>

class QMenuBar;
class QWidget;

struct RVMainMenuItem
{
    const char *menu; // the top-level menu's title
    const char *submenu; // the submenu's title, or null for an item of the menu itself
    const char *title; // null: a separator
    const char *action;
    QKeySequence shortcut;
    int tag = 0;
};

// Every item of the main menu, in menu order.
const std::vector<RVMainMenuItem> &RVMainMenuItems();

// Builds the menu bar of the main window and localizes it; validates each menu before it shows.
QMenuBar *RVBuildMainMenu(QWidget *window);

// Validates every item of the bar (so that disabled items are disabled for their shortcuts too).
void RVValidateMainMenu(QMenuBar *bar);
