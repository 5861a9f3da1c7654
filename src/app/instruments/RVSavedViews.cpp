/*
 * Keeps named view configurations in the user defaults and offers them through a panel that
 * deletes entries, a sheet that asks for a new name, and a menu with an item for each listed
 * entry. The stored array is the shared state, and it is read afresh for each use. Adding and
 * removing write the whole array back and then post a notification, on which the menus rebuild;
 * the panel is refilled through reloadPanel instead. The sheet does not write the list but passes
 * the name to the table controller.
 */
#include "RVSavedViews.h"

#include "RVInstrumentTableViewController.h"

#include "foundation/RVLog.h"

#include "kit/Bundle.h"
#include "kit/NotificationCenter.h"
#include "kit/UserDefaults.h"
#include "kit/ui/ActionRouter.h"
#include "kit/ui/Binding.h"

#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const char *const kSlotTitleProperty = "rvSavedViewSlotTitle";
const QString kSelectSavedView = QStringLiteral("selectSavedView:");

void post() { kit::NotificationCenter::defaultCenter().post(RVSavedViewsDidChangeNotification); }

} // namespace

// ---- The list ----

std::vector<RVSavedViews::Entry> RVSavedViews::entries()
{
    std::vector<Entry> list;
    const kit::Value stored = kit::UserDefaults::standard().objectForKey(RVSavedViewConfigurationsKey);
    if (!stored.isArray())
        return list;
    for (const kit::Value &value : stored.toArray()) {
        if (list.size() >= kMaximumEntries)
            break;
        const kit::Value &name = value.isDictionary() ? value.toDictionary().value(kit::Value("Name")) : kit::Value();
        const kit::Value &configuration =
            value.isDictionary() ? value.toDictionary().value(kit::Value("Configuration")) : kit::Value();
        // An entry that is not a dictionary gives null for both values, so it fails the array test
        // and is skipped. A null name is accepted and becomes an empty string.
        if (!configuration.isArray() || !(name.isString() || name.isNull())) {
            RVLog("Saved views: an entry that is not a named configuration is skipped");
            continue;
        }
        list.push_back({name.isString() ? name.toString() : QString(), configuration.toArray()});
    }
    return list;
}

// Does not look for an equal name, so two entries may share one. The post must follow the write,
// because the menus read the defaults again on it.
void RVSavedViews::append(const QString &name, const kit::Array &configuration)
{
    kit::UserDefaults &defaults = kit::UserDefaults::standard();
    kit::Array stored = defaults.arrayForKey(RVSavedViewConfigurationsKey);
    stored.push_back(kit::Value(kit::Dictionary{{kit::Value("Configuration"), kit::Value(configuration)},
                                                {kit::Value("Name"), kit::Value(name)}}));
    defaults.setObjectForKey(kit::Value(stored), RVSavedViewConfigurationsKey);
    post();
}

void RVSavedViews::removeAt(std::size_t index)
{
    kit::UserDefaults &defaults = kit::UserDefaults::standard();
    kit::Array stored = defaults.arrayForKey(RVSavedViewConfigurationsKey);
    if (index >= stored.size())
        return;
    stored.erase(stored.begin() + static_cast<std::ptrdiff_t>(index));
    defaults.setObjectForKey(kit::Value(stored), RVSavedViewConfigurationsKey);
    post();
}

// The list starts empty and needs a reloadPanel call to show entries. The panel is the context
// object of the delete handler, so the connection and its captured pointers end with it.
QWidget *RVSavedViews::makePanel(QWidget *parent)
{
    auto *panel = new QDialog(parent);
    panel->setObjectName(QStringLiteral("viewConfigurationsPanel"));
    panel->setWindowTitle(kit::localized("Saved Views"));
    panel->setModal(false);
    auto *layout = new QVBoxLayout(panel);
    auto *list = new QListWidget(panel);
    list->setObjectName(QStringLiteral("viewConfigurationsTableView"));
    list->setAccessibleName(kit::localized("Saved Views"));
    layout->addWidget(list);
    auto *buttons = new QHBoxLayout;
    auto *remove = new QPushButton(kit::localized("Delete"), panel);
    remove->setObjectName(QStringLiteral("deleteSavedViewButton"));
    auto *close = new QPushButton(kit::localized("Close"), panel);
    close->setObjectName(QStringLiteral("closeButton"));
    buttons->addWidget(remove);
    buttons->addStretch(1);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    QObject::connect(remove, &QPushButton::clicked, panel, [panel, list] {
        // currentRow is -1 when there is no current row; the test must come before the cast, which
        // would turn it into a huge index.
        const int row = list->currentRow();
        if (row < 0)
            return;
        removeAt(static_cast<std::size_t>(row));
        reloadPanel(panel);
    });
    QObject::connect(close, &QPushButton::clicked, panel, &QDialog::close);
    panel->resize(320, 260);
    return panel;
}

// Finds the list by its object name, so the name set in makePanel and this one must stay equal. A
// null panel, or one without the list, is ignored.
void RVSavedViews::reloadPanel(QWidget *panel)
{
    auto *list = panel ? panel->findChild<QListWidget *>(QStringLiteral("viewConfigurationsTableView")) : nullptr;
    if (!list)
        return;
    list->clear();
    for (const Entry &entry : entries())
        list->addItem(entry.name);
}

// ---- The sheet ----

KIT_CLASS(RVSaveViewSheetController, RVSheetController)
{
    cls.property("name", &RVSaveViewSheetController::name, &RVSaveViewSheetController::setName);
}

RVSaveViewSheetController::RVSaveViewSheetController(RVInstrumentTableViewController *delegate)
    : delegate_(delegate) { }

RVSaveViewSheetController::~RVSaveViewSheetController() = default;

RVSaveViewSheetController *RVSaveViewSheetController::runSheetWithWindow(QWidget *window,
                                                                         RVInstrumentTableViewController *delegate)
{
    auto *sheet = new RVSaveViewSheetController(delegate);
    // The qualified call is needed: the static method here hides the base one of the same name,
    // and an unqualified call with one argument would not compile.
    sheet->RVSheetController::runSheetWithWindow(window);
    return sheet;
}

// Saves only once commitAndEnd has succeeded. The table controller is held weakly, so if it has
// gone by then the name is dropped and nothing is stored.
void RVSaveViewSheetController::okPressed()
{
    if (!commitAndEnd())
        return;
    if (kit::Ref<RVInstrumentTableViewController> delegate = delegate_.lock())
        delegate->saveCurrentViewWithName(name_);
}

namespace {

void buildSaveViewSheet(RVSheetController &owner, RVSheetWindow &window)
{
    auto &sheet = static_cast<RVSaveViewSheetController &>(owner);
    window.setWindowTitle(kit::localized("Save Current View"));
    auto *layout = new QVBoxLayout(&window);
    auto *form = new QFormLayout();
    auto *name = new QLineEdit(&window);
    name->setObjectName(QStringLiteral("name"));
    name->setAccessibleName(kit::localized("Name"));
    kit::bind(name, kit::ValueBinding, &sheet, u"name");
    form->addRow(kit::localized("Save view as:"), name);
    layout->addLayout(form);
    window.addOKAndCancelButtons(layout);
    window.setMinimumWidth(320);
    window.adjustSize();
}

} // namespace

void registerSaveViewSheet()
{
    RVSheetController::registerWindowBuilder(QStringLiteral("RVSaveViewSheet"), buildSaveViewSheet);
}

// ---- The menu ----

RVSavedViewsMenu::RVSavedViewsMenu(QMenu *menu, QAction *marker) : QObject(menu), menu_(menu), marker_(marker)
{
    // Rebuilding as the menu opens also picks up defaults that changed without a notification. The
    // direct call at the end fills the menu before it is first opened.
    QObject::connect(menu, &QMenu::aboutToShow, this, [this] { rebuildMenu(); });
    kit::NotificationCenter::defaultCenter().addObserver(this, RVSavedViewsDidChangeNotification, nullptr,
                                                         [this](const kit::Notification &) { rebuildMenu(); });
    rebuildMenu();
}

// The notification handler captures this object, so it must be unregistered before the object
// goes.
RVSavedViewsMenu::~RVSavedViewsMenu() { kit::NotificationCenter::defaultCenter().removeObserver(this); }

kit::Value RVSavedViewsMenu::configurationForItem(const QAction *item)
{
    if (!item || kit::action(item) != kSelectSavedView)
        return kit::Value();
    const kit::Value configuration = kit::representedObject(item);
    return configuration.isArray() ? configuration : kit::Value();
}

void RVSavedViewsMenu::rebuildMenu()
{
    if (!menu_)
        return;
    // Items added by the last run go first, so that the positions computed below do not count
    // them. A guarded pointer reads null if its item was already deleted, and deleting null does
    // nothing.
    for (const QPointer<QAction> &item : inserted_)
        delete item.data();
    inserted_.clear();

    // The menu's own tagged items take the first nine entries.
    std::vector<QAction *> slots(9, nullptr);
    // When two items share a tag, the first in menu order becomes the slot.
    for (QAction *item : menu_->actions())
        if (const int tag = kit::tag(item);
            kit::action(item) == kSelectSavedView && tag >= 0 && tag < 9 && !slots[static_cast<std::size_t>(tag)])
            slots[static_cast<std::size_t>(tag)] = item;

    const std::vector<RVSavedViews::Entry> list = RVSavedViews::entries();
    const QList<QAction *> actions = menu_->actions();
    // indexOf gives -1 for a marker that is not in the menu, so the start falls back to 0. The
    // loop then moves past the last slot: a marker at 2 and slots at 3, 4 and 5 give 6.
    int insertion = marker_ ? static_cast<int>(actions.indexOf(marker_.data())) + 1 : 0;
    for (QAction *slot : slots)
        if (slot)
            insertion = std::max(insertion, static_cast<int>(menu_->actions().indexOf(slot)) + 1);

    for (std::size_t i = 0; i < slots.size(); ++i) {
        QAction *slot = slots[i];
        if (!slot)
            continue;
        // Recorded only once: on later runs the item may already show an entry's name, which would
        // then be taken for its own title.
        if (!slot->property(kSlotTitleProperty).isValid())
            slot->setProperty(kSlotTitleProperty, kit::menuItemTitle(slot));
        if (i < list.size()) {
            kit::setMenuItemTitle(slot, list[i].name);
            kit::setRepresentedObject(slot, kit::Value(list[i].configuration));
            slot->setVisible(true);
        } else {
            kit::setMenuItemTitle(slot, slot->property(kSlotTitleProperty).toString());
            kit::setRepresentedObject(slot, kit::Value());
            slot->setVisible(false);
        }
    }

    // Entries without a slot get items of their own. With slots tagged 0 to 2 and five entries,
    // entries 3 and 4 become savedView3 and savedView4, in that order because the insertion point
    // advances after each.
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i < slots.size() && slots[i])
            continue;
        auto *item = new QAction(menu_);
        kit::setMenuItemTitle(item, list[i].name);
        kit::setAction(item, kSelectSavedView);
        kit::setRepresentedObject(item, kit::Value(list[i].configuration));
        item->setObjectName(QStringLiteral("savedView%1").arg(i));
        const QList<QAction *> now = menu_->actions();
        const int at = std::min<int>(insertion, static_cast<int>(now.size()));
        menu_->insertAction(at < now.size() ? now.at(at) : nullptr, item);
        ++insertion;
        inserted_.emplace_back(item);
    }
    count_ = list.size();
    // A menu that would show nothing says so (a submenu with no items opens as nothing at all).
    bool shows = false;
    for (QAction *item : menu_->actions())
        shows = shows || (item->isVisible() && !item->isSeparator());
    // Hidden slots and separators did not count as shown. The placeholder joins inserted_ so that
    // the next run removes it.
    if (!shows) {
        auto *none = new QAction(menu_);
        kit::setMenuItemTitle(none, kit::localized("No Saved Views"));
        none->setObjectName(QStringLiteral("noSavedViews"));
        none->setEnabled(false);
        menu_->addAction(none);
        inserted_.emplace_back(none);
    }
}
