/*
 * Keeps a list of link templates in the user defaults, turns a template into a web address for one
 * instrument, and offers the list in a menu and an editing panel. Menu, panel and the open-first
 * function each read the defaults afresh, so the stored array is the only state they share. In the
 * panel, every edit writes the whole table back, and the menu picks it up at its next rebuild. An
 * address is handed to the opener only after expansion and the checks on host and scheme.
 */
#include "RVBookmarks.h"

#include "gui/ControlExtensions.h"

#include "app/RVAppDelegate.h"

#include "model/RVInstrument.h"
#include "quotedata/RVSymbologyManager.h"
#include "foundation/RVTemplateEngine.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/UserDefaults.h"
#include "kit/ui/ActionRouter.h"
#include "kit/ui/WindowPlacement.h"
#include "kit/ui/WindowState.h"

#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

const QString kBookmarksKey = QStringLiteral("bookmarks");
const QString kNameKey = QStringLiteral("name");
const QString kURLKey = QStringLiteral("url");

// Holds the replaceable opener. As a function-local static it is constructed on first use,
// whatever the order in which other globals are initialised.
RVURLOpener &opener()
{
    static RVURLOpener function;
    return function;
}

RVBookmarksPanelController::Confirmation &confirmation()
{
    static RVBookmarksPanelController::Confirmation function;
    return function;
}

} // namespace

std::vector<RVBookmark> RVBookmarksFromDefaults()
{
    std::vector<RVBookmark> bookmarks;
    for (const kit::Value &entry : kit::UserDefaults::standard().arrayForKey(kBookmarksKey)) {
        if (!entry.isDictionary())
            continue;
        const kit::Dictionary values = entry.toDictionary();
        const kit::Value name = values.value(kit::Value(kNameKey));
        const kit::Value url = values.value(kit::Value(kURLKey));
        // A missing name or address is accepted, because the writer leaves out empty text. Only a
        // value that is present but not text drops the entry.
        if ((!name.isNull() && !name.isString()) || (!url.isNull() && !url.isString()))
            continue;
        bookmarks.push_back({name.toString(), url.toString()});
    }
    return bookmarks;
}

// Replaces the whole stored array. A bookmark with neither name nor address becomes an empty
// dictionary, so it still keeps its place in the order.
void RVSetBookmarksInDefaults(const std::vector<RVBookmark> &bookmarks)
{
    kit::Array array;
    for (const RVBookmark &bookmark : bookmarks) {
        kit::Dictionary entry;
        if (!bookmark.name.isEmpty())
            entry.insert(kit::Value(kNameKey), kit::Value(bookmark.name));
        if (!bookmark.url.isEmpty())
            entry.insert(kit::Value(kURLKey), kit::Value(bookmark.url));
        array.push_back(kit::Value(entry));
    }
    kit::UserDefaults::standard().setObjectForKey(kit::Value(array), kBookmarksKey);
}

// Starts with the symbols and lays the instrument's own values over them. An object that is not an
// RVInstrument fails the cast and gets the symbols alone. A null value also removes a symbol
// stored under the same key, so the template sees that variable as missing.
kit::Dictionary RVBookmarkVariablesForInstrument(const kit::Object &instrument)
{
    kit::Dictionary variables =
        RVSymbologyManager::sharedInstance().dictionaryWithSymbolsInAllSymbologiesForInstrument(instrument);
    if (const auto *withValues = dynamic_cast<const RVInstrument *>(&instrument)) {
        for (const auto &[key, value] : withValues->dictionaryWithValues()) {
            // The instrument's own property wins; one without a value is missing, not the text "null".
            if (value.isNull())
                variables.remove(key);
            else
                variables.insert(key, value);
        }
    }
    return variables;
}

// Gives no address for an empty template, a failed expansion, text that strict parsing rejects, an
// empty host or another scheme. A "mailto:" address, for instance, stops at the host test, while
// an "ftp:" address with a host stops at the scheme test.
std::optional<QUrl> RVExpandedBookmarkURL(const QString &urlTemplate, const kit::Object &instrument)
{
    if (urlTemplate.isEmpty())
        return std::nullopt;
    const std::optional<QString> text = stringByExpandingVariablesInDictionary(
        urlTemplate, RVBookmarkVariablesForInstrument(instrument), RVTemplateEscaping::URLPercentEncoding);
    if (!text)
        return std::nullopt;
    const QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;
    return url;
}

// An empty function restores opening through the desktop, since RVOpenBookmarkURL() tests for one.
void RVSetBookmarkURLOpener(RVURLOpener function) { opener() = std::move(function); }

void RVOpenBookmarkURL(const QUrl &url)
{
    if (opener())
        opener()(url);
    else
        QDesktopServices::openUrl(url);
}

// Tries the bookmarks in stored order and skips separators and templates that give no address.
// True means that an address was handed to the opener; whether a page appeared is not checked.
bool RVOpenFirstBookmarkForInstrument(const kit::Object &instrument)
{
    for (const RVBookmark &bookmark : RVBookmarksFromDefaults()) {
        if (bookmark.isSeparator())
            continue;
        if (const std::optional<QUrl> url = RVExpandedBookmarkURL(bookmark.url, instrument)) {
            RVOpenBookmarkURL(*url);
            return true;
        }
    }
    QApplication::beep();
    return false;
}

// ---- The menu ----

RVBookmarksMenu::RVBookmarksMenu(const QString &title, QWidget *parent) : QMenu(title, parent)
{
    setObjectName(QStringLiteral("Links"));
    connect(this, &QMenu::aboutToShow, this, &RVBookmarksMenu::rebuildMenu);
    // Fills the menu at once, so items and count exist before it is first opened. No marker is set
    // yet; one set later takes effect at the next rebuild.
    rebuildMenu();
}

// Takes out the items of the previous run, then inserts the current ones at the marker. The
// removal has to come before actions() is read, or the position would be counted with stale items.
// Other items in the menu are left alone.
void RVBookmarksMenu::rebuildMenu()
{
    for (const QPointer<QAction> &item : items_)
        if (item) {
            removeAction(item);
            // Deletion waits for the event loop, so an action that is still delivering its signal
            // is not destroyed under it.
            item->deleteLater();
        }
    items_.clear();
    const QList<QAction *> existing = actions();
    int position = 0;
    if (before_ && existing.contains(before_.data()))
        position = int(existing.indexOf(before_.data())) + 1;
    // Each new item goes before this fixed action, which keeps the stored order. With existing
    // items A, B, C and marker A the position is 1, so all go before B. With marker C the position
    // is 3, past the end, and the null pointer makes insertAction() append.
    QAction *insertBefore = position < existing.size() ? existing.at(position) : nullptr;
    const std::vector<RVBookmark> bookmarks = RVBookmarksFromDefaults();
    for (const RVBookmark &bookmark : bookmarks) {
        QAction *item = nullptr;
        if (bookmark.isSeparator()) {
            item = new QAction(this);
            item->setSeparator(true);
        } else {
            item = new QAction(kit::menuTitle(bookmark.name), this);
            item->setObjectName(QStringLiteral("bookmark"));
            kit::setAction(item, QStringLiteral("openBookmark:"));
            // The template travels unexpanded, as no instrument is known here.
            kit::setRepresentedObject(item, kit::Value(bookmark.url));
        }
        insertAction(insertBefore, item);
        items_.emplace_back(item);
    }
    // Separators are counted too.
    count_ = int(bookmarks.size());
    kit::ActionRouter::shared().validateMenu(this);
}

// ---- The panel ----

void RVBookmarksPanelController::setDeleteConfirmation(Confirmation function) { confirmation() = std::move(function); }

RVBookmarksPanelController &RVBookmarksPanelController::sharedInstance()
{
    KIT_ASSERT_MAIN_THREAD();
    static RVBookmarksPanelController controller;
    return controller;
}

RVBookmarksPanelController::RVBookmarksPanelController() = default;

// Builds the window on first use. window_ is a QPointer and becomes null when the window is
// deleted, so the next call builds a new one.
QWidget *RVBookmarksPanelController::window()
{
    if (!window_)
        build();
    return window_;
}

void RVBookmarksPanelController::showWindow()
{
    window();
    // The window may have been built long ago, so the rows are read again before it is shown.
    reload();
    // Centred on the window the user works in the first time, then where it was.
    kit::placeWindow(window_, kit::WindowState::sharedInstance()->mainWindow());
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void RVBookmarksPanelController::build()
{
    auto *window = new QWidget(nullptr, Qt::Window);
    window->setObjectName(QStringLiteral("bookmarksPanel"));
    window->setWindowTitle(kit::localized("Internet Links"));
    window->resize(520, 320);
    auto *layout = new QVBoxLayout(window);
    auto *table = new QTableWidget(0, 2, window);
    table->setObjectName(QStringLiteral("bookmarksTableView"));
    table->setAccessibleName(kit::localized("Internet Links"));
    table->setHorizontalHeaderLabels({kit::localized("Name"), kit::localized("Address")});
    table->horizontalHeader()->setStretchLastSection(true);
    table->horizontalHeader()->resizeSection(0, 160);
    table->verticalHeader()->hide();
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                           QAbstractItemView::AnyKeyPressed);
    layout->addWidget(table);
    auto *buttons = new QHBoxLayout();
    auto *add = new QPushButton(QStringLiteral("+"), window);
    add->setObjectName(QStringLiteral("addBookmark"));
    add->setAccessibleName(kit::localized("Add Internet Link"));
    add->setToolTip(kit::localized("Add Internet Link"));
    auto *remove = new QPushButton(QStringLiteral("\u2212"), window);
    remove->setObjectName(QStringLiteral("deleteBookmark"));
    remove->setAccessibleName(kit::localized("Delete Internet Link"));
    remove->setToolTip(kit::localized("Delete Internet Link"));
    // Nothing is selected yet; the selection handler below enables the button.
    remove->setEnabled(false);
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    window_ = window;
    table_ = table;
    closeWindowWithKeyboard(window);
    QObject::connect(add, &QPushButton::clicked, window, [this] { addBookmark(); });
    QObject::connect(remove, &QPushButton::clicked, window, [this] { deleteBookmark(); });
    QObject::connect(table, &QTableWidget::itemSelectionChanged, remove,
                     [table, remove] { remove->setEnabled(!table->selectionModel()->selectedRows().isEmpty()); });
    // itemChanged is also emitted when code places an item with setItem(), so reloading_ separates
    // those changes from the user's edits.
    QObject::connect(table, &QTableWidget::itemChanged, window, [this](QTableWidgetItem *) {
        if (!reloading_)
            store();
    });
    reload();
}

// Refills the table with the flag set. Without it, the first setItem() on a newly built table
// would store a list in which only the first name is filled in, overwriting the real bookmarks.
void RVBookmarksPanelController::reload()
{
    if (!table_)
        return;
    reloading_ = true;
    const std::vector<RVBookmark> bookmarks = RVBookmarksFromDefaults();
    table_->setRowCount(int(bookmarks.size()));
    for (int row = 0; row < int(bookmarks.size()); ++row) {
        table_->setItem(row, 0, new QTableWidgetItem(bookmarks[size_t(row)].name));
        table_->setItem(row, 1, new QTableWidgetItem(bookmarks[size_t(row)].url));
    }
    reloading_ = false;
}

// Writes the rows in table order; a cell without an item counts as empty text.
void RVBookmarksPanelController::store()
{
    std::vector<RVBookmark> bookmarks;
    for (int row = 0; row < table_->rowCount(); ++row) {
        const QTableWidgetItem *name = table_->item(row, 0);
        const QTableWidgetItem *url = table_->item(row, 1);
        bookmarks.push_back({name ? name->text() : QString(), url ? url->text() : QString()});
    }
    RVSetBookmarksInDefaults(bookmarks);
}

// With five rows and row 2 selected, the new row becomes 2 and the old one moves to 3; without a
// selection it becomes row 5. The flag holds back the change handler while the row is incomplete,
// so store() is called once explicitly. Until it gets a name, the stored entry counts as a
// separator.
void RVBookmarksPanelController::addBookmark()
{
    window();
    const QModelIndexList selected = table_->selectionModel()->selectedRows();
    const int row = selected.isEmpty() ? table_->rowCount() : selected.first().row();
    reloading_ = true;
    table_->insertRow(row);
    table_->setItem(row, 0, new QTableWidgetItem());
    table_->setItem(row, 1, new QTableWidgetItem());
    reloading_ = false;
    store();
    table_->clearSelection();
    table_->selectRow(row);
    table_->setCurrentCell(row, 0);
    table_->editItem(table_->item(row, 0));
}

// Deletes the first of the selected rows and does nothing without a selection. Rows with an empty
// name or exactly "-" go without a question; a longer name that begins with "-" is still asked
// about.
void RVBookmarksPanelController::deleteBookmark()
{
    window();
    const QModelIndexList selected = table_->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return;
    const int row = selected.first().row();
    const QTableWidgetItem *item = table_->item(row, 0);
    const QString name = item ? item->text() : QString();
    if (!name.isEmpty() && name != QLatin1String("-")) {
        bool confirmed = false;
        if (confirmation()) {
            confirmed = confirmation()(window_, name);
        } else {
            const QString message = kit::localized("Are you sure you want to delete the internet link '%@?'")
                                        .replace(QStringLiteral("%@"), name);
            // 0 is the position of "Delete" in the button list, so any other result keeps the row.
            confirmed = RVAppDelegate::runAlert(kit::localized("Delete Internet Link?"), message,
                                                {kit::localized("Delete"), kit::localized("Cancel")}) == 0;
        }
        if (!confirmed)
            return;
    }
    table_->removeRow(row);
    // Removing a row does not emit itemChanged, so the shortened list has to be stored here.
    store();
}
