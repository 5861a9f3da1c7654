#pragma once

// Saved views: named column layouts of the instrument tables, one list for every table in the user
// default "SavedViewConfigurations" (an array of {"Name": text, "Configuration": flat array of
// column key and width}, in the order saved).
//
//  - RVSavedViews: reading (entries that are not such a dictionary are skipped and logged) and
//    appending (any name, also an empty or repeated one, makes one more entry).
//  - RVSaveViewSheetController: the sheet that asks for the name; OK hands it to the delegate.
//  - RVSavedViewsMenu: keeps the saved-view items of a menu current (on every opening and whenever
//    the list changes): one item per entry after the marker item (at the top without one), action
//    "selectSavedView:" along the responder chain with the layout as represented object. A menu
//    that already has items "selectSavedView:" tagged 0…8 (the main menu's, which carry
//    Ctrl+Alt+1…9) uses them for the first nine entries and hides the unused ones.
//
// Main thread only.

#include "gui/RVSheetController.h"

#include "kit/Value.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <vector>

class QAction;
class QMenu;
class QWidget;
class RVInstrumentTableViewController;

inline const QString RVSavedViewsDidChangeNotification = QStringLiteral("RVSavedViewsDidChangeNotification");

namespace RVSavedViews {

struct Entry
{
    QString name;
    kit::Array configuration;
};

// Far more than anyone saves; a longer stored list is read only this far.
inline constexpr std::size_t kMaximumEntries = 1000;

std::vector<Entry> entries();
void append(const QString &name, const kit::Array &configuration);
// Removes the entry at the index (nothing for an index outside the list).
void removeAt(std::size_t index);

// The panel that lists the saved views (names, Delete).
QWidget *makePanel(QWidget *parent);
void reloadPanel(QWidget *panel);

} // namespace RVSavedViews

class RVSaveViewSheetController : public RVSheetController
{
    KIT_OBJECT(RVSaveViewSheetController)

public:
    static RVSaveViewSheetController *runSheetWithWindow(QWidget *window, RVInstrumentTableViewController *delegate);

    explicit RVSaveViewSheetController(RVInstrumentTableViewController *delegate = nullptr);
    ~RVSaveViewSheetController() override;

    QString name() const { return name_; }
    void setName(const QString &name) { name_ = name; }

    void okPressed() override;

private:
    QString name_;
    kit::WeakRef<RVInstrumentTableViewController> delegate_;
};

class RVSavedViewsMenu : public QObject
{
public:
    // Keeps the saved-view items of `menu` current; the menu owns this object. The items go right
    // after `marker` (at the top when it is null or not in the menu).
    explicit RVSavedViewsMenu(QMenu *menu, QAction *marker = nullptr);
    ~RVSavedViewsMenu() override;

    QMenu *menu() const { return menu_; }
    void setMenuItemBeforeSavedViewsItems(QAction *item) { marker_ = item; }
    std::size_t numberOfSavedViewsItems() const { return count_; }

    void rebuildMenu();

    // The layout a saved-view item stands for (null for other items).
    static kit::Value configurationForItem(const QAction *item);

private:
    QPointer<QMenu> menu_;
    QPointer<QAction> marker_;
    std::vector<QPointer<QAction>> inserted_;
    std::size_t count_ = 0;
};

void registerSaveViewSheet();
