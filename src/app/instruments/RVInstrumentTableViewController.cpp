/*
 * Runs the instrument table: it builds the view, chooses and sizes the columns, fills the menus,
 * works out the summary rows, and turns the listed objects into drags, copies, CSV and print
 * values. Row numbers are positions in the multiplexing controller's arranged objects, which the
 * table model, the menus, export and print share. Column changes, whether from the columns menu, a
 * saved view or a configuration, end in applyLayout, which resets the model's keys and then
 * decides on summary rows. A configuration given before the view exists waits in
 * pendingConfiguration_ until loadView applies it. The columns menu is rebuilt after changes,
 * because its check marks and groups depend on the columns and the listed objects.
 */
#include "RVInstrumentTableViewController.h"

#include "RVInstrumentPasteboard.h"
#include "RVInstrumentTableModel.h"
#include "RVInstrumentsContentViewController.h"
#include "app/RVMainWindowController.h"
#include "RVMultiplexingArrayController.h"
#include "RVSavedViews.h"

#include "gui/MenuExtensions.h"
#include "gui/RVColorLabelController.h"
#include "gui/RVMenuButton.h"
#include "gui/RVTableHeaderViews.h"

#include "foundation/DecimalExtensions.h"
#include "foundation/RVBlockUtils.h"
#include "foundation/RVLog.h"

#include "model/RVAbstractPortfolio.h"
#include "model/RVPosition.h"
#include "portfolio/export/RVTransactionsCSVExport.h"
#include "portfolio/print/RVPrintController.h"
#include "app/sourcelist/RVSourceListItem.h"

#include "foundation/DateExtensions.h"
#include "gui/RVFormatterController.h"

#include "kit/DateFormatter.h"
#include "kit/Format.h"
#include "kit/NumberFormatter.h"
#include "kit/ui/Alert.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/EntityDescription.h"
#include "kit/KeyValueCoding.h"
#include "kit/ManagedObject.h"
#include "kit/ManagedObjectContext.h"
#include "kit/ManagedObjectModel.h"
#include "kit/PropertyList.h"
#include "kit/UserDefaults.h"
#include "kit/ui/ActionRouter.h"
#include "kit/ui/ImageObject.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QVBoxLayout>

#include <cmath>

KIT_CLASS(RVInstrumentTableViewController, RVInstrumentListContentViewController)
{
    // Reading this property gives an empty value; it exists to be observed. The notification is
    // manual, so observers hear of a change only through the will/did pair in
    // rebuildTableColumnConfigurationMenu. Code that wants the menu itself calls columnsMenu().
    cls.property("columnsMenu", [](const RVInstrumentTableViewController &) { return kit::Value(); })
        .manualChangeNotification({"columnsMenu"});
}

namespace {

// Keys whose summary is a plain sum over the rows. The percentages are not here because they
// cannot be added up; summaryValueForKey works them out as ratios of sums.
const QStringList kSummedKeys = {QStringLiteral("costBasis"), QStringLiteral("value"), QStringLiteral("daysGain"),
                                 QStringLiteral("gain"), QStringLiteral("commission")};
// One of these columns is enough to bring up the summary rows. currentQuote.changePercent is not
// listed, so it does not call them up by itself, although it gets a figure once another column has
// done so.
const QStringList kSummaryColumnKeys = {QStringLiteral("gain"),           QStringLiteral("commission"),
                                        QStringLiteral("value"),          QStringLiteral("costBasis"),
                                        QStringLiteral("gainPercent"),    QStringLiteral("daysGain"),
                                        QStringLiteral("daysGainPercent")};

// Gives an empty value both when the resource is not found and when it cannot be read, so the
// caller has one case to handle.
kit::Value propertyListResource(const QString &name)
{
    const QString path = kit::Bundle::main().pathForResource(name, QStringLiteral("plist"));
    kit::Value value;
    if (path.isEmpty() || !kit::readPropertyListFile(path, &value))
        return kit::Value();
    return value;
}

} // namespace

// ---- Stored layouts ----

RVInstrumentTableViewController::ColumnLayout RVInstrumentTableViewController::columnLayoutFromArray(
    const kit::Value &value)
{
    ColumnLayout layout;
    if (!value.isArray())
        return layout;
    const kit::Array &array = value.toArray();
    QSet<QString> seen;
    // The array is flat: key, width, key, width. Testing i + 1 drops a last key that has no width,
    // so {"symbol", 80, "isin"} gives one column, symbol at 80 before the limits are applied.
    for (std::size_t i = 0; i + 1 < array.size(); i += 2) {
        const kit::Value &key = array[i];
        const kit::Value &width = array[i + 1];
        // A bad key skips its width with it, because the loop moves in steps of two; the pairs
        // after it stay aligned.
        if (!key.isString() || key.toString().isEmpty() || key.toString().size() > 512)
            continue;
        // The first of two equal keys wins. Keys must be unique in the model, since columnOfKey
        // finds just the first match.
        if (seen.contains(key.toString()))
            continue;
        // The limit counts accepted columns, so skipped pairs do not use it up.
        if (static_cast<int>(layout.size()) >= kMaximumColumns)
            break;
        // A boolean is not taken as a width, nor is text; both fall back to the default width
        // while the column itself is kept.
        double w = width.isNumber() && !width.isBool() ? width.toDouble() : kDefaultColumnWidth;
        // This has to come before the clamp: NaN compares false with both bounds, so std::clamp
        // would hand it on unchanged. Infinity also becomes the default here, not the maximum.
        if (!std::isfinite(w))
            w = kDefaultColumnWidth;
        w = std::clamp(w, kMinimumColumnWidth, kMaximumColumnWidth);
        seen.insert(key.toString());
        layout.emplace_back(key.toString(), w);
    }
    return layout;
}

// Writes the flat form that columnLayoutFromArray reads, so a layout within its limits survives
// the round trip in the same order.
kit::Array RVInstrumentTableViewController::arrayFromColumnLayout(const ColumnLayout &layout)
{
    kit::Array array;
    for (const auto &[key, width] : layout) {
        array.push_back(kit::Value(key));
        array.push_back(kit::Value(width));
    }
    return array;
}

const QStringList &RVInstrumentTableViewController::basicInformationKeys()
{
    static const QStringList keys = {QStringLiteral("symbol"), QStringLiteral("isin"), QStringLiteral("currency"),
                                     QStringLiteral("exchangeName")};
    return keys;
}

const QStringList &RVInstrumentTableViewController::currentQuoteKeys()
{
    static const QStringList keys = {
        QStringLiteral("currentQuote.price"),         QStringLiteral("currentQuote.ask"),
        QStringLiteral("currentQuote.bid"),           QStringLiteral("currentQuote.high"),
        QStringLiteral("currentQuote.low"),           QStringLiteral("currentQuote.close"),
        QStringLiteral("currentQuote.open"),          QStringLiteral("currentQuote.change"),
        QStringLiteral("currentQuote.changePercent"), QStringLiteral("currentQuote.volume"),
        QStringLiteral("currentQuote.time")};
    return keys;
}

const QStringList &RVInstrumentTableViewController::holdingsKeys()
{
    static const QStringList keys = {QStringLiteral("quantity"),     QStringLiteral("costBasis"),
                                     QStringLiteral("commission"),   QStringLiteral("value"),
                                     QStringLiteral("buyPrice"),     QStringLiteral("costPerShare"),
                                     QStringLiteral("gain"),         QStringLiteral("gainPercent"),
                                     QStringLiteral("daysGain"),     QStringLiteral("daysGainPercent"),
                                     QStringLiteral("exchangeRate"), QStringLiteral("peakDate"),
                                     QStringLiteral("peakPrice"),    QStringLiteral("peakChangePercent")};
    return keys;
}

QString RVInstrumentTableViewController::titleForKey(const QString &key)
{
    return kit::localizedString(QStringLiteral("attributeKeysToNames"), key, key);
}

// ---- Life ----

RVInstrumentTableViewController::RVInstrumentTableViewController() : RVInstrumentListContentViewController(nullptr)
{
    // Both menus are made here, not in loadView, so that they can be filled and validated before
    // the view is loaded. They have no parent.
    columnsMenu_ = new QMenu;
    columnsMenu_->setObjectName(QStringLiteral("columnsMenu"));
    cornerMenu_ = new QMenu;
    cornerMenu_->setObjectName(QStringLiteral("cornerMenu"));
    kit::addMenuItem(cornerMenu_, kit::localized("Save Current View…"), QStringLiteral("saveCurrentViewSheet:"),
                     kit::Value(), this);
    kit::addMenuItem(cornerMenu_, kit::localized("Manage Saved Views…"), QStringLiteral("showViewConfigurationsPanel:"),
                     kit::Value(), this);
    kit::addMenuItem(cornerMenu_, kit::localized("Revert to Default View"), QStringLiteral("revertToDefaultView:"),
                     kit::Value(), this);
    cornerMenu_->addSeparator();
    // The separator just added is passed as the last action, so this line must stay directly after
    // addSeparator and before any further item.
    new RVSavedViewsMenu(cornerMenu_, cornerMenu_->actions().constLast());
    registerActions();
}

RVInstrumentTableViewController::~RVInstrumentTableViewController()
{
    // The two menus were created without a parent, and neither a button nor an action takes
    // ownership through setMenu, so they are deleted here.
    delete columnsMenu_;
    delete cornerMenu_;
    delete viewConfigurationsPanel_;
}

void RVInstrumentTableViewController::registerActions()
{
    addAction(
        QStringLiteral("copy:"), [this](QObject *) { copy(); },
        [this](kit::UserInterfaceItem &) { return multiplexing_ && !multiplexing_->selectionIndexes().isEmpty(); });
    addAction(
        QStringLiteral("toggleLabelsVisible:"), [this](QObject *) { toggleLabelsVisible(); },
        [this](kit::UserInterfaceItem &item) {
            // Validation also sets the title, which names what a click will do: while labels are
            // hidden the item reads "Show Labels".
            item.setTitle(hideLabels_ ? kit::localized("Show Labels") : kit::localized("Hide Labels"));
            return true;
        });
    addAction(QStringLiteral("saveCurrentViewSheet:"), [this](QObject *) { saveCurrentViewSheet(); });
    addAction(QStringLiteral("showViewConfigurationsPanel:"), [this](QObject *) { showViewConfigurationsPanel(); });
    addAction(QStringLiteral("revertToDefaultView:"), [this](QObject *) { revertToDefaultView(); });
    addAction(
        QStringLiteral("selectSavedView:"),
        [this](QObject *sender) {
            // A sender that is not a menu action is ignored. The configuration comes from the item
            // itself, and selectSavedView checks again that it is an array.
            if (auto *item = qobject_cast<QAction *>(sender))
                selectSavedView(RVSavedViewsMenu::configurationForItem(item));
        },
        [](kit::UserInterfaceItem &item) {
            // An item that carries no array of columns is disabled, which matches the one form
            // selectSavedView accepts.
            auto *action = qobject_cast<QAction *>(item.object());
            return action && RVSavedViewsMenu::configurationForItem(action).isArray();
        });
    // The action does nothing when triggered. Its validator is what matters: it hangs the columns
    // menu on the item as a submenu, so the submenu appears once the item has been validated.
    addAction(
        QStringLiteral("dummyActionForColumnsMenu:"), [](QObject *) {},
        [this](kit::UserInterfaceItem &item) {
            if (auto *action = qobject_cast<QAction *>(item.object()))
                action->setMenu(columnsMenu());
            return true;
        });
}

QWidget *RVInstrumentTableViewController::loadView()
{
    auto *container = new QWidget;
    container->setObjectName(QStringLiteral("RVInstrumentTableView"));
    auto *layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    table_ = new RVSummarizingTableView(container);
    table_->setObjectName(QStringLiteral("instrumentsTableView"));
    table_->setAccessibleName(kit::localized("Instruments"));
    layout->addWidget(table_);
    QHeaderView *header = table_->horizontalHeader();
    header->setMinimumSectionSize(static_cast<int>(kMinimumColumnWidth));
    header->setSectionsMovable(true);
    header->setSectionsClickable(true);
    header->setStretchLastSection(false);
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu is rebuilt right before it pops up, so its check marks and instrument groups fit
    // the columns and objects of that moment. table_ is tested again because the handler runs long
    // after loadView.
    QObject::connect(header, &QWidget::customContextMenuRequested, header, [this](const QPoint &point) {
        if (QHeaderView *h = table_ ? table_->horizontalHeader() : nullptr) {
            rebuildTableColumnConfigurationMenu();
            columnsMenu()->popup(h->mapToGlobal(point));
        }
    });
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(18);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // A click on a choice cell of the selected row opens its pop-up; other cells are read only.
    table_->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    // The view does not take ownership of a delegate, so the table is given as its parent. That
    // parent is also the view whose keys the delegate handles for rating cells.
    table_->setItemDelegate(new RVChoiceCellDelegate(table_));
    table_->setShowGrid(false);
    table_->setWordWrap(false);
    table_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table_->setDragEnabled(true);
    // Rows can be dragged out, but the table accepts no drops.
    table_->setDragDropMode(QAbstractItemView::DragOnly);
    table_->setDefaultDropAction(Qt::CopyAction);
    QFont font = table_->font();
    font.setPixelSize(11);
    table_->setFont(font);

    model_ = new RVInstrumentTableModel(table_);
    // The model asks back here for the drag data, so a drag and copy() both go through
    // mimeDataForRows.
    model_->setRowWriter([this](const std::vector<int> &rows) { return mimeDataForRows(rows); });
    table_->setModel(model_);
    // The controller may have been set before the view existed;
    // setMultiplexingSecuritiesArrayController could then only store it, and the model gets it
    // here.
    model_->setArrayController(multiplexing_.get());
    // This must follow setModel, which gives the view a new selection model; a binding made
    // earlier would not be to the one in use.
    model_->bindSelection(table_->selectionModel());
    table_->setTableDelegate(this);
    table_->setDataSource(this);
    QObject::connect(table_, &QAbstractItemView::doubleClicked, table_, [this](const QModelIndex &) {
        kit::ActionRouter::shared().sendAction(u"openFirstBookmark:", nullptr, table_, table_);
    });

    // The saved-views button above the vertical scroll bar.
    cornerButton_ = new RVMenuButton(table_);
    cornerButton_->setObjectName(QStringLiteral("savedViewsButton"));
    cornerButton_->setBordered(false);
    cornerButton_->setToolTip(kit::localized("Saved Views"));
    cornerButton_->setAccessibleName(kit::localized("Saved Views"));
    // Without the image the button shows a character instead, so it never ends up blank.
    if (kit::Ref<kit::ImageObject> image = kit::ImageObject::imageNamed(QStringLiteral("columnmenu")))
        cornerButton_->setIcon(QIcon(QPixmap::fromImage(image->image())));
    else
        cornerButton_->setText(QStringLiteral("\u2261"));
    cornerButton_->setFixedSize(table_->verticalScrollBar()->sizeHint().width(), 18);
    cornerButton_->setMenu(cornerMenu_);
    kit::ActionRouter::shared().installMenuValidation(cornerMenu_);
    // The button sits in the scroll bar's container and would vanish along with the bar, so the
    // bar stays on even when all rows fit.
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    table_->addScrollBarWidget(cornerButton_, Qt::AlignTop);

    // The status and name columns.
    model_->setColumnKeys({QStringLiteral("error"), QStringLiteral("name")});
    // Gives the table its two fixed columns before any configuration is applied, so the header is
    // valid even if the configuration names no columns.
    applyLayout({{QStringLiteral("error"), kStatusColumnWidth}, {QStringLiteral("name"), 180}});
    kit::ActionRouter::shared().installMenuValidation(columnsMenu_);
    // The pending configuration is copied and cleared before it is applied, so it is used once.
    // applyConfiguration ends by rebuilding the columns menu, which is why only the other branch
    // does so itself.
    if (pendingConfiguration_) {
        const kit::Dictionary pending = *pendingConfiguration_;
        pendingConfiguration_.reset();
        applyConfiguration(pending);
    } else {
        rebuildTableColumnConfigurationMenu();
    }
    return container;
}

void RVInstrumentTableViewController::willCleanUp()
{
    // The model belongs to the table, not to this controller. It is cut off from the array
    // controller before the base class cleans up, so it no longer follows the rows during the
    // teardown.
    if (model_)
        model_->setArrayController(nullptr);
    RVInstrumentListContentViewController::willCleanUp();
}

void RVInstrumentTableViewController::setMultiplexingSecuritiesArrayController(
    RVMultiplexingArrayController *controller)
{
    KIT_ASSERT_MAIN_THREAD();
    // The controller is kept by a counted reference even when there is no model yet; loadView
    // hands it on later.
    multiplexing_ = kit::Ref<RVMultiplexingArrayController>(controller);
    if (model_)
        model_->setArrayController(controller);
}

RVSummarizingTableView *RVInstrumentTableViewController::instrumentsTableView()
{
    // Called for its effect: it makes sure loadView has run and set table_, which is null before
    // that.
    view();
    return table_;
}

void RVInstrumentTableViewController::setInstrumentArrayController(kit::ArrayController *controller)
{
    KIT_ASSERT_MAIN_THREAD();
    // Setting the same controller again is a no-op, which spares a rebuild of the menu. The rows
    // themselves come from multiplexing_, so this setter only refreshes what depends on the kind
    // of list.
    if (controller == instrumentArrayController_.get())
        return;
    instrumentArrayController_ = kit::Ref<kit::ArrayController>(controller);
    rebuildTableColumnConfigurationMenu();
    displaySummaryRowsIfNecessary();
}

void RVInstrumentTableViewController::setRepresentedObject(const kit::Value &object)
{
    // The base class must store the object first, because displaySummaryRowsIfNecessary asks
    // listsPositions(), which reads representedObject().
    RVInstrumentListContentViewController::setRepresentedObject(object);
    if (model_)
        displaySummaryRowsIfNecessary();
}

// Decides between a holdings table and a plain instrument list. The answer selects the default
// configuration, whether the Holdings group is offered in full, and whether summary rows can
// appear.
bool RVInstrumentTableViewController::listsPositions() const
{
    if (representedObject().toObject<RVAbstractPortfolio>())
        return true;
    // The Holdings tab lists positions even before it is given its portfolio.
    auto *content = dynamic_cast<RVInstrumentsContentViewController *>(parent());
    return content && content->showsPositions();
}

kit::Array RVInstrumentTableViewController::listedObjects() const
{
    // Element i is table row i, in the current arrangement. Without a controller the list is
    // empty, so callers check a row number against its size before using it.
    return multiplexing_ ? multiplexing_->arrangedObjects() : kit::Array();
}

// ---- Columns ----

RVInstrumentTableViewController::ColumnLayout RVInstrumentTableViewController::columnLayout() const
{
    ColumnLayout layout;
    if (!table_ || !model_)
        return layout;
    QHeaderView *header = table_->horizontalHeader();
    // Walks the header in screen order, not model order, so columns the user has dragged are
    // reported where they are seen. With the model keys error, name, symbol, isin and isin dragged
    // before symbol, the result is error, name, isin, symbol.
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (logical < 0 || logical >= model_->columnKeys().size())
            continue;
        layout.emplace_back(model_->columnKeys().at(logical), header->sectionSize(logical));
    }
    return layout;
}

QStringList RVInstrumentTableViewController::columnKeys() const
{
    QStringList keys;
    // Also in screen order, since it is taken from columnLayout(); CSV and print columns therefore
    // follow what the user sees.
    for (const auto &entry : columnLayout())
        keys.push_back(entry.first);
    return keys;
}

void RVInstrumentTableViewController::applyLayout(const ColumnLayout &requested)
{
    // Without a view nothing is applied and nothing is remembered. Callers load the view first or,
    // like setConfiguration, keep the request themselves.
    if (!table_ || !model_)
        return;
    // The status column first at 16, the name second.
    ColumnLayout layout;
    // Only the name's width is taken from the request, never its position, and a requested width
    // for the status column is ignored. A request of symbol 80, name 220 becomes error, name 220,
    // symbol 80.
    double nameWidth = 180;
    for (const auto &entry : requested)
        if (entry.first == u"name")
            nameWidth = entry.second;
    layout.emplace_back(QStringLiteral("error"), kStatusColumnWidth);
    layout.emplace_back(QStringLiteral("name"), nameWidth);
    for (const auto &entry : requested)
        if (entry.first != u"error" && entry.first != u"name")
            layout.push_back(entry);

    QStringList keys;
    for (const auto &entry : layout)
        keys.push_back(entry.first);
    QHeaderView *header = table_->horizontalHeader();
    // While this is set, tableViewCanMoveColumn lets the first two columns move, which the loop
    // below may need to undo an old order. It must be cleared again before returning, or the user
    // could drag them too.
    applyingLayout_ = true;
    model_->setColumnKeys(keys);
    // A new set of columns starts in the model's order.
    for (int logical = 0; logical < header->count(); ++logical)
        if (header->visualIndex(logical) != logical)
            header->moveSection(header->visualIndex(logical), logical);
    // Sections are addressed by logical index. The moves above made logical and visual order
    // equal, so i stands for both the layout entry and the section. The status column is fixed;
    // the others can be resized by the user.
    for (int i = 0; i < static_cast<int>(layout.size()); ++i) {
        header->setSectionResizeMode(i, i == 0 ? QHeaderView::Fixed : QHeaderView::Interactive);
        header->resizeSection(i, static_cast<int>(std::lround(layout[static_cast<std::size_t>(i)].second)));
    }
    applyingLayout_ = false;
    // The new columns decide whether the summary rows are shown, so this comes after the keys are
    // set.
    displaySummaryRowsIfNecessary();
}

void RVInstrumentTableViewController::setTableConfigurationFromArray(const kit::Value &array)
{
    KIT_ASSERT_MAIN_THREAD();
    // Loads the view first, since applyLayout does nothing without a table. A value that is not an
    // array gives an empty layout, which leaves just the status and name columns.
    view();
    applyLayout(columnLayoutFromArray(array));
}

bool RVInstrumentTableViewController::addTableColumnWithKey(const QString &key)
{
    view();
    // Returns false for an empty key or one that already has a column, so keys stay unique.
    if (key.isEmpty() || hasColumnWithKey(key))
        return false;
    // Starting from the layout on screen keeps the user's order and widths; the new column goes
    // last at the default width.
    ColumnLayout layout = columnLayout();
    layout.emplace_back(key, kDefaultColumnWidth);
    applyLayout(layout);
    return true;
}

void RVInstrumentTableViewController::removeTableColumnWithKey(const QString &key)
{
    view();
    // The first two columns cannot be removed. Other code counts on them: applyLayout fixes
    // section 0, and CSV and print drop the first key as the status column.
    if (key == u"error" || key == u"name")
        return;
    ColumnLayout layout = columnLayout();
    std::erase_if(layout, [&](const auto &entry) { return entry.first == key; });
    applyLayout(layout);
}

void RVInstrumentTableViewController::toggleTableColumnForKey(const QString &key)
{
    // Changes the column only. The check marks in the columns menu are refreshed by the menu
    // item's handler, so another caller has to rebuild the menu itself.
    if (hasColumnWithKey(key))
        removeTableColumnWithKey(key);
    else
        addTableColumnWithKey(key);
    displaySummaryRowsIfNecessary();
}

bool RVInstrumentTableViewController::tableViewDeleteKeyDown(RVTableView &, QKeyEvent *)
{
    // The list's item deletes (after asking); without one the key goes on along the chain.
    auto *content = dynamic_cast<RVInstrumentsContentViewController *>(parent());
    // Returning false passes the key on; true marks it as handled, whether or not the user then
    // confirms the deletion.
    if (!content || !content->representedItemDeletes())
        return false;
    content->deleteObjects(content->selectedObjects());
    return true;
}

bool RVInstrumentTableViewController::tableViewCanMoveColumn(RVTableView &, int from, int to)
{
    // Both ends of the move are checked: dragging column 3 to place 1 is refused just as dragging
    // column 1 to place 3 is, since either would shift the status or name column.
    return applyingLayout_ || (from >= 2 && to >= 2);
}

// ---- The columns menu ----

QMenu *RVInstrumentTableViewController::columnsMenu()
{
    // Fills the menu on first use, so a caller does not receive an empty one merely because
    // nothing has triggered a rebuild yet.
    if (columnsMenu_ && columnsMenu_->isEmpty())
        rebuildTableColumnConfigurationMenu();
    return columnsMenu_;
}

// Adds one titled group of columns. A group that is not complete lists just the keys that already
// have a column, so the user can still remove them: a watch list with a gain column shows Holdings
// with that one entry.
void RVInstrumentTableViewController::addGroup(const QString &title, const QStringList &allKeys, bool complete)
{
    QStringList keys;
    for (const QString &key : allKeys)
        if (complete || hasColumnWithKey(key))
            keys.push_back(key);
    // With no keys to offer the title is left out as well, so no empty group appears.
    if (keys.isEmpty())
        return;
    // The separator goes in front of a group, except for the first one, so the menu neither starts
    // nor ends with a line.
    if (!columnsMenu_->isEmpty())
        columnsMenu_->addSeparator();
    QAction *header = kit::addMenuItemWithTitle(columnsMenu_, title);
    header->setEnabled(false);
    header->setObjectName(QStringLiteral("group:") + title);
    for (const QString &key : keys) {
        QAction *item = kit::addMenuItemWithTitle(columnsMenu_, titleForKey(key));
        item->setCheckable(true);
        item->setChecked(hasColumnWithKey(key));
        item->setObjectName(QStringLiteral("column:") + key);
        item->setData(key);
        setMenuItemIndentationLevel(item, 1);
        // The key is captured by value because the rebuild clears the menu, and this item goes
        // with it. The menu is the connection's context, so the handler cannot run after the menu
        // is deleted.
        QObject::connect(item, &QAction::triggered, columnsMenu_, [this, key] {
            toggleTableColumnForKey(key);
            rebuildTableColumnConfigurationMenu();
        });
    }
}

// Adds one group per concrete kind of instrument in the data model. A first pass over the listed
// objects finds which kinds are present and which answer a rating; a second walks the entity tree
// and builds the groups from each kind's own properties.
void RVInstrumentTableViewController::addInstrumentKindGroups()
{
    const kit::Array objects = listedObjects();
    kit::ManagedObjectContext *context = nullptr;
    QSet<QString> present;
    QSet<QString> rated; // the listed kinds that answer a rating (the star column)
    for (const kit::Value &object : objects) {
        // A library or watch list lists the instruments themselves, a portfolio its positions.
        auto *instrument = object.toObject<kit::ManagedObject>();
        // The entity is looked up in the object's own context, and stays null when the object is
        // no managed object or has no context. The next test then tries the object's "instrument"
        // instead.
        const kit::EntityDescription *instrumentEntity =
            instrument && instrument->entity() && instrument->managedObjectContext()
            ? instrument->managedObjectContext()->model().entityNamed(QStringLiteral("Instrument"))
            : nullptr;
        if (!instrumentEntity || !instrument->entity()->isKindOf(instrumentEntity))
            instrument = kit::valueForKey(object, u"instrument").toObject<kit::ManagedObject>();
        if (!instrument || !instrument->entity())
            continue;
        // The first listed instrument of a kind answers for the whole kind, so the rating is asked
        // once per kind and not once per row.
        if (!present.contains(instrument->entity()->name())) {
            present.insert(instrument->entity()->name());
            const QString rating = RVInstrumentTableModel::keyPathForKey(QStringLiteral("morningStarRating"));
            if (!kit::isNotApplicable(kit::valueForKey(kit::Value(instrument), rating)))
                rated.insert(instrument->entity()->name());
        }
        // One context is enough, since it is used just to reach the data model.
        if (!context)
            context = instrument->managedObjectContext();
    }
    // With an empty list no object supplies a context, so the controller's own and then the main
    // window's are tried. This way the groups can be built for a list without rows.
    if (!context)
        context = managedObjectContext().toObject<kit::ManagedObjectContext>();
    if (!context)
        if (auto *main = dynamic_cast<RVMainWindowController *>(windowController()))
            context = main->managedObjectContext();
    // Without a context the kind groups are left out and the case is logged; the rebuild goes on
    // with the Holdings group.
    if (!context) {
        RVLog("%@: %@:", QStringLiteral("_rebuildTableColumnConfigurationMenu"), __LINE__);
        RVLogIndent();
        RVLog("No managed object context.");
        RVLogOutdent();
        return;
    }
    const kit::EntityDescription *root = context->model().entityNamed(QStringLiteral("Instrument"));
    if (!root)
        return;
    // A kind's own columns: its properties less those of the entity its group is listed under, no
    // to-many relationship, and of the to-one relationships only those the table shows by a name (a
    // stock's sector). The abstract layer right below the root holds what every traded kind has (the
    // Basic Information group shows it); a deeper abstract layer (the funds) gathers kinds, and its own
    // properties (a fund's category) belong to each of them.
    auto ownKeys = [](const kit::EntityDescription *entity, const kit::EntityDescription *parent) {
        // Inherited properties are recognised by name and dropped, so a key is not repeated under
        // a kind when the layer above already has it.
        QSet<QString> parentNames;
        for (const kit::PropertyDescription *property : parent->properties())
            parentNames.insert(property->name());
        QStringList keys;
        for (const kit::PropertyDescription *property : entity->properties()) {
            if (parentNames.contains(property->name()))
                continue;
            // keyPathForKey returns a different path for a relationship the table can show by
            // name, such as "sectorName" for "sector". An unchanged path means there is no such
            // name, and the relationship is skipped.
            if (const kit::RelationshipDescription *relationship = property->asRelationship(); relationship &&
                (relationship->isToMany() ||
                 RVInstrumentTableModel::keyPathForKey(property->name()) == property->name()))
                continue;
            keys.push_back(property->name());
        }
        return keys;
    };
    // Walks down from an entity, carrying the keys gathered from abstract layers on the way. Take
    // root, abstract layer A, abstract layer F below it, and kind K: A contributes nothing, F its
    // own keys, and K's group lists F's keys followed by K's.
    std::function<void(const kit::EntityDescription *, const QStringList &)> visit =
        [&](const kit::EntityDescription *parent, const QStringList &gathered) {
            for (const kit::EntityDescription *entity : parent->subentities()) {
                if (entity->isAbstract()) {
                    // Directly below the root the gathered keys are reset, which keeps the
                    // properties shared by all traded kinds out of every group.
                    visit(entity, parent == root ? QStringList() : gathered + ownKeys(entity, parent));
                    continue;
                }
                QStringList keys = gathered + ownKeys(entity, parent);
                // The star column, where the kind answers a rating (the rating is stored with every
                // instrument, so it is not among a kind's own properties).
                if (rated.contains(entity->name()) && !keys.contains(QStringLiteral("morningStarRating")))
                    keys.push_back(QStringLiteral("morningStarRating"));
                // A kind that is listed gets all its keys; another kind gets only those that
                // already have a column, and no group if there are none.
                addGroup(kit::localizedString(QStringLiteral("instrumentClassNames"), entity->name(), entity->name()),
                         keys, present.contains(entity->name()));
                // Kinds below a concrete kind start with nothing gathered, so their groups hold
                // just what they add to it.
                visit(entity, QStringList());
            }
        };
    visit(root, QStringList());
}

void RVInstrumentTableViewController::rebuildTableColumnConfigurationMenu()
{
    KIT_ASSERT_MAIN_THREAD();
    // Returning before willChangeValueForKey keeps the will/did calls paired.
    if (!columnsMenu_)
        return;
    // The clearing and refilling lie between the two notifications, so observers are told once,
    // when the menu is complete.
    willChangeValueForKey(u"columnsMenu");
    columnsMenu_->clear();
    addGroup(kit::localized("Basic Information"), basicInformationKeys(), true);
    addGroup(kit::localized("Current Quote"), currentQuoteKeys(), true);
    addInstrumentKindGroups();
    // Columns such as gain need positions, so a plain instrument list is offered only those of
    // this group it already shows.
    addGroup(kit::localized("Holdings"), holdingsKeys(), listsPositions());
    indentMenuItems(columnsMenu_);
    didChangeValueForKey(u"columnsMenu");
}

// ---- Configuration ----

kit::Dictionary RVInstrumentTableViewController::defaultConfiguration() const
{
    // A missing or malformed resource gives an empty dictionary, and applying that leaves columns,
    // labels and scroll position as they are.
    const kit::Value value =
        propertyListResource(listsPositions() ? QStringLiteral("DefaultHoldingsViewConfiguration")
                                              : QStringLiteral("DefaultInstrumentListViewConfiguration"));
    return value.isDictionary() ? value.toDictionary() : kit::Dictionary();
}

kit::Dictionary RVInstrumentTableViewController::configuration() const
{
    // Before the view is loaded the pending configuration is returned, so state that is saved
    // early is not replaced by an empty one.
    if (!table_)
        return pendingConfiguration_.value_or(kit::Dictionary());
    kit::Dictionary configuration;
    configuration.insert(kit::Value("TableConfiguration"), kit::Value(tableConfigurationArray()));
    configuration.insert(kit::Value("ScrollPointX"), kit::Value(double(table_->horizontalScrollBar()->value())));
    configuration.insert(kit::Value("ScrollPointY"), kit::Value(double(table_->verticalScrollBar()->value())));
    configuration.insert(kit::Value("HideLabels"), kit::Value(hideLabels_));
    return configuration;
}

void RVInstrumentTableViewController::setConfiguration(const std::optional<kit::Dictionary> &given)
{
    KIT_ASSERT_MAIN_THREAD();
    // Without a configuration the default is looked up now, not when the view loads, so it depends
    // on what listsPositions() says at this moment.
    const kit::Dictionary configuration = given ? *given : defaultConfiguration();
    if (!table_) {
        // A later call replaces an earlier one that has not been applied yet.
        pendingConfiguration_ = configuration;
        return;
    }
    applyConfiguration(configuration);
}

void RVInstrumentTableViewController::applyConfiguration(const kit::Dictionary &configuration)
{
    // Each entry is optional: one that is missing or of the wrong type leaves the present state
    // alone.
    const kit::Value &hide = configuration.value(kit::Value("HideLabels"));
    if (hide.isNumber())
        hideLabels_ = hide.toBool();
    const kit::Value &columns = configuration.value(kit::Value("TableConfiguration"));
    if (columns.isArray())
        applyLayout(columnLayoutFromArray(columns));
    const kit::Value &x = configuration.value(kit::Value("ScrollPointX"));
    const kit::Value &y = configuration.value(kit::Value("ScrollPointY"));
    // Both coordinates must be usable, or neither is applied. The clamp comes before the cast,
    // because converting a double outside the range of int is undefined: -5 becomes 0 and 3e9
    // becomes 10000000.
    if (x.isNumber() && y.isNumber() && std::isfinite(x.toDouble()) && std::isfinite(y.toDouble())) {
        const int sx = static_cast<int>(std::clamp(x.toDouble(), 0.0, 1e7));
        const int sy = static_cast<int>(std::clamp(y.toDouble(), 0.0, 1e7));
        kit::WeakRef<RVInstrumentTableViewController> weak(this);
        // Scrolling waits for the run loop because a scroll bar limits its value to its present
        // range, which may not yet fit the new columns and rows. The weak reference covers a
        // controller that is gone by then.
        RVRunOnRunLoop([weak, sx, sy] {
            if (kit::Ref<RVInstrumentTableViewController> self = weak.lock(); self && self->table_) {
                self->table_->horizontalScrollBar()->setValue(sx);
                self->table_->verticalScrollBar()->setValue(sy);
            }
        });
    }
    if (table_)
        table_->viewport()->update();
    rebuildTableColumnConfigurationMenu();
}

// ---- Labels ----

void RVInstrumentTableViewController::toggleLabelsVisible()
{
    // Only the drawing changes here; the menu title follows at the next validation.
    hideLabels_ = !hideLabels_;
    if (table_)
        table_->viewport()->update();
}

QColor RVInstrumentTableViewController::tableViewLabelColorForRow(RVTableView &, int row)
{
    // An invalid colour means the row has no label. The same is returned for a row out of range
    // and for a label that is missing or not between 0 and kNumberOfLabels - 1.
    if (hideLabels_)
        return {};
    const kit::Array &objects = listedObjects();
    if (row < 0 || row >= static_cast<int>(objects.size()))
        return {};
    const kit::Value label = kit::valueForKeyPath(objects[static_cast<std::size_t>(row)], u"coloredLabel");
    if (!label.isNumber() || label.toInt64() < 0 || label.toInt64() >= RVColorLabelController::kNumberOfLabels)
        return {};
    return RVColorLabelController::sharedInstance().colorForColorLabel(static_cast<unsigned>(label.toInt64()));
}

// ---- Summary rows ----

void RVInstrumentTableViewController::displaySummaryRowsIfNecessary()
{
    if (!table_)
        return;
    bool money = false;
    for (const QString &key : columnKeys())
        money = money || kSummaryColumnKeys.contains(key);
    // The three rows are Subtotal, Cash and Total, numbered 0 to 2 as summaryValueForKey expects.
    // They need both a money column and a list of positions; otherwise there are none.
    table_->setNumberOfSummaryRows(money && listsPositions() ? 3 : 0);
}

kit::Value RVInstrumentTableViewController::tableViewSummaryValueForColumn(RVSummarizingTableView &, int column,
                                                                           int row)
{
    // The column is an index into the model's keys, not a place on screen, so a dragged column
    // keeps its figure.
    if (!model_ || column < 0 || column >= model_->columnKeys().size())
        return kit::Value();
    return summaryValueForKey(model_->columnKeys().at(column), row);
}

// Works out one summary cell: row 0 is the subtotal of the listed rows, row 1 the cash, row 2 both
// together. With values of 100 and 250 and cash of 50, the value column reads 350, 50 and 400. An
// empty result leaves the cell blank.
kit::Value RVInstrumentTableViewController::summaryValueForKey(const QString &key, int row) const
{
    const kit::Value portfolio = representedObject();
    const kit::Value cashValue = kit::valueForKey(portfolio, u"cash");
    // A portfolio without a numeric cash figure counts as having 0.
    const kit::Decimal cash = cashValue.isNumber() ? cashValue.toDecimal() : kit::Decimal(0);
    const bool percent = key == u"gainPercent" || key == u"currentQuote.changePercent" || key == u"daysGainPercent";
    if (row == 1) {
        if (key == u"name") {
            // A folder with nothing in it yet has no currency to name.
            const kit::Value currency = kit::valueForKey(portfolio, u"currency");
            if (!currency.isString() || currency.toString().isEmpty())
                return kit::Value(kit::localized("Cash"));
            return kit::Value(kit::format(kit::localized("Cash (%@)"), currency.toString()));
        }
        // Cash counts as its own cost and its own value, which is why it adds nothing to the gains
        // and shows 0 in those columns below.
        if (key == u"costBasis" || key == u"value")
            return kit::Value(cash);
        if (kSummedKeys.contains(key) || percent)
            return kit::Value(kit::Decimal(0));
        return kit::Value();
    }
    if (row != 0 && row != 2)
        return kit::Value();
    const kit::Array objects = listedObjects();
    if (key == u"name") {
        const QString name = row == 0 ? kit::localized("Subtotal") : kit::localized("Total");
        // Rows without a known value (no price, no rate) are left out of the value and the gains:
        // the totals say they are partial.
        int unvalued = 0;
        // Only positions are counted; a listed object of another type does not make the total
        // partial. The remark appears on both the Subtotal and the Total row.
        for (const kit::Value &object : objects)
            if (object.toObject<RVPosition>() && !kit::valueForKey(object, u"value").isNumber())
                ++unvalued;
        if (unvalued == 0)
            return kit::Value(name);
        return kit::Value(kit::format(unvalued == 1 ? kit::localized("%@ (1 position without a value)")
                                                    : kit::localized("%@ (%d positions without a value)"),
                                      name, unvalued));
    }
    const int scale =
        static_cast<int>(kit::UserDefaults::standard().integerForKey(QStringLiteral("AmountMinimumFractionDigits")));
    // `gainedOnly`: only the rows whose gain is known (the cost basis the gains are a part of).
    auto sum = [&](const QString &summed, bool gainedOnly = false) {
        // Rows without a number for the key are left out instead of counted as 0, and the rest are
        // rounded with the scale from the user's settings.
        kit::Array numbers;
        for (const kit::Value &object : objects) {
            if (gainedOnly && !kit::valueForKey(object, u"gain").isNumber())
                continue;
            const kit::Value value = kit::valueForKeyPath(object, summed);
            if (value.isNumber())
                numbers.push_back(value);
        }
        return DecimalExtensions::roundedSumOfNumbersInArray(numbers, scale);
    };
    // The same formulas serve both rows: the cash enters through this term, which is 0 for the
    // subtotal.
    const kit::Decimal extra = row == 2 ? cash : kit::Decimal(0);
    // Rows listed but none with a figure for the key (no quote has a close, no position a value):
    // the total is not known either, and shows nothing, never 0.
    auto noneKnown = [&](const char16_t *summed) {
        // An empty list is not an unknown one, so its totals show 0 instead of a blank.
        if (objects.empty())
            return false;
        for (const kit::Value &object : objects)
            if (kit::valueForKey(object, QStringView(summed)).isNumber())
                return false;
        return true;
    };
    // The value is left blank only in the subtotal. The total still has the cash to show, so with
    // no priced position it equals the cash. The cost basis is not tested at all.
    if (((key == u"gain" || key == u"gainPercent") && noneKnown(u"gain")) ||
        ((key == u"daysGain" || key == u"daysGainPercent" || key == u"currentQuote.changePercent") &&
         noneKnown(u"daysGain")) ||
        (key == u"value" && row == 0 && noneKnown(u"value")))
        return kit::Value();
    if (kSummedKeys.contains(key)) {
        kit::Decimal total = sum(key);
        // Only these two include cash; gains and commission are the same in Subtotal and Total.
        if (key == u"costBasis" || key == u"value")
            total = total + extra;
        return kit::Value(total);
    }
    // Any failure of the division (a zero or missing denominator) shows 0.
    auto ratio = [](const kit::Decimal &numerator, const kit::Decimal &denominator) {
        if (denominator.isZero() || denominator.isNaN() || numerator.isNaN())
            return kit::Decimal(0);
        kit::Decimal::Status status{};
        kit::Decimal result = numerator.dividing(denominator, &status);
        return result.isNaN() ? kit::Decimal(0) : result;
    };
    // The cost of rows with no known gain is left out of the divisor. With one position of cost
    // 100 and gain 20 and another of cost 300 without a gain, the subtotal is 20 / 100 = 0.2, not
    // 20 / 400. Cash of 100 makes the total 20 / 200 = 0.1. The result is a fraction, not
    // multiplied by 100.
    if (key == u"gainPercent")
        return kit::Value(ratio(sum(QStringLiteral("gain")), sum(QStringLiteral("costBasis"), true) + extra));
    if (key == u"currentQuote.changePercent" || key == u"daysGainPercent") {
        // The day's gain is measured against the value before it: a value of 110 with a gain of 10
        // gives 10 / 100 = 0.1. With cash of 100 the total is 10 / (110 + 100 - 10) = 0.05.
        const kit::Decimal daysGain = sum(QStringLiteral("daysGain"));
        return kit::Value(ratio(daysGain, sum(QStringLiteral("value")) + extra - daysGain));
    }
    return kit::Value();
}

// ---- Drag, copy, menus ----

QMimeData *RVInstrumentTableViewController::mimeDataForRows(const std::vector<int> &rows) const
{
    const kit::Array &objects = listedObjects();
    kit::Array chosen;
    // Rows can arrive in the order they were selected; sorting puts the objects in table order.
    // Row numbers outside the list are dropped.
    std::vector<int> sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    for (int row : sorted)
        if (row >= 0 && row < static_cast<int>(objects.size()))
            chosen.push_back(objects[static_cast<std::size_t>(row)]);
    return RVInstrumentMimeData(RVInstrumentURIsOfObjects(chosen));
}

void RVInstrumentTableViewController::copy()
{
    if (!multiplexing_)
        return;
    std::vector<int> rows;
    multiplexing_->selectionIndexes().forEach([&](std::size_t i) { rows.push_back(static_cast<int>(i)); });
    // Without data the clipboard keeps what it had. Otherwise the clipboard takes ownership of the
    // data, so it is not deleted here.
    if (QMimeData *data = mimeDataForRows(rows))
        QApplication::clipboard()->setMimeData(data);
}

void RVInstrumentTableViewController::revealSelection()
{
    if (!table_ || !multiplexing_)
        return;
    const long long index = multiplexing_->selectionIndex();
    // Scrolls to the name column, index 1, or to column 0 if that is the only one. With no
    // selection there is no scrolling, but the table still takes the focus.
    if (index >= 0 && model_)
        table_->scrollTo(model_->index(static_cast<int>(index), std::min(1, model_->columnCount() - 1)));
    takeFirstResponder();
}

void RVInstrumentTableViewController::takeFirstResponder()
{
    if (table_)
        table_->setFocus(Qt::OtherFocusReason);
}

// Makes a fresh menu for one click, so the clicked objects can be set on its items without
// changing the template. It deletes itself when closed, and is null when there is no template.
QMenu *RVInstrumentTableViewController::copyOfContextMenuTemplate(QWidget *parent) const
{
    if (!contextMenuTemplate_)
        return nullptr;
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("rowContextMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (QAction *item : contextMenuTemplate_->actions()) {
        if (item->isSeparator()) {
            menu->addSeparator();
            continue;
        }
        QAction *copy = kit::addMenuItem(menu, kit::menuItemTitle(item), kit::action(item),
                                         kit::representedObject(item), kit::target(item));
        copy->setObjectName(item->objectName());
        kit::setTag(copy, kit::tag(item));
        // Submenus are shared with the template, not copied, so a change to one of their items
        // lasts beyond this menu.
        if (item->menu())
            copy->setMenu(item->menu());
    }
    return menu;
}

QMenu *RVInstrumentTableViewController::tableViewMenuForRow(RVTableView &table, int row, int)
{
    QMenu *menu = copyOfContextMenuTemplate(&table);
    if (!menu)
        return nullptr;
    const kit::Array &objects = listedObjects();
    if (row >= 0 && row < static_cast<int>(objects.size()) && multiplexing_) {
        kit::Array clicked;
        // A click inside the selection acts on all selected objects; a click on another row acts
        // on that row alone and leaves the selection as it is.
        if (multiplexing_->selectionIndexes().contains(static_cast<std::size_t>(row)))
            clicked = multiplexing_->selectedObjects();
        else
            clicked.push_back(objects[static_cast<std::size_t>(row)]);
        for (QAction *item : menu->actions())
            if (!item->isSeparator())
                kit::setRepresentedObject(item, kit::Value(clicked));
    }
    // Validation runs after the clicked objects are set, since validators can read them from the
    // items, and trimming follows it so that it sees the validated state.
    kit::ActionRouter::shared().validateMenu(menu, &table);
    trim(menu);
    return menu;
}

// ---- Saved views ----

void RVInstrumentTableViewController::saveCurrentViewSheet()
{
    QWidget *parent = table_ ? table_->window() : nullptr;
    if (!parent)
        return;
    RVSaveViewSheetController::runSheetWithWindow(parent, this);
}

void RVInstrumentTableViewController::saveCurrentViewWithName(const QString &name)
{
    KIT_ASSERT_MAIN_THREAD();
    // A saved view holds the columns and their widths only, not the scroll position or the label
    // setting. That is why selectSavedView expects an array and not a configuration dictionary.
    RVSavedViews::append(name, tableConfigurationArray());
}

void RVInstrumentTableViewController::selectSavedView(const kit::Value &configuration)
{
    KIT_ASSERT_MAIN_THREAD();
    if (!configuration.isArray())
        return;
    // Sorting and selection are noted before the columns change and put back afterwards, so
    // switching views does not lose them. The selection is kept as objects, not row numbers, and
    // restored after the sorting.
    std::vector<kit::SortDescriptor> sort;
    kit::Array selection;
    if (multiplexing_) {
        sort = multiplexing_->sortDescriptors();
        selection = multiplexing_->selectedObjects();
    }
    setTableConfigurationFromArray(configuration);
    if (multiplexing_) {
        multiplexing_->setSortDescriptors(sort);
        multiplexing_->setSelectedObjects(selection);
    }
    rebuildTableColumnConfigurationMenu();
}

void RVInstrumentTableViewController::revertToDefaultView() { setConfiguration(std::nullopt); }

void RVInstrumentTableViewController::showViewConfigurationsPanel()
{
    if (!viewConfigurationsPanel_) {
        viewConfigurationsPanel_ = RVSavedViews::makePanel(table_ ? table_->window() : nullptr);
    }
    // The panel is made once and then reused, so its list is reloaded each time to include views
    // saved in the meantime.
    RVSavedViews::reloadPanel(viewConfigurationsPanel_);
    viewConfigurationsPanel_->show();
    viewConfigurationsPanel_->raise();
}

// ---- Export and print ----

namespace {

// Exported columns use the keys that hold a readable name in place of the related object or stored
// value. The replacement happens before the writer is built, so header, formatter and cell share
// one key.
QString exportKeyForKey(const QString &key)
{
    if (key == u"sector")
        return QStringLiteral("sectorName");
    if (key == u"industry")
        return QStringLiteral("industryName");
    if (key == u"marketCap")
        return QStringLiteral("marketCapName");
    return key;
}

kit::Value printCell(const QString &value, const QString &kind)
{
    return kit::Value::dictionary({{kit::Value("value"), kit::Value(value)}, {kit::Value("class"), kit::Value(kind)}});
}

QString kindOfFormatter(const kit::Formatter *formatter)
{
    if (dynamic_cast<const kit::NumberFormatter *>(formatter))
        return QStringLiteral("number");
    // Any formatter that is not a number formatter counts as a date; no formatter means plain
    // text.
    return formatter ? QStringLiteral("date") : QStringLiteral("text");
}

bool isRatingKey(const QString &key) { return key == u"morningStarRating"; }

} // namespace

RVCSVWriter RVInstrumentTableViewController::csvWriter() const
{
    QStringList keys = columnKeys();
    if (!keys.isEmpty())
        keys.removeFirst();
    for (QString &key : keys)
        key = exportKeyForKey(key);
    RVCSVWriter writer(keys, QLatin1Char(','));
    for (const QString &key : keys) {
        const std::shared_ptr<kit::Formatter> shared = RVFormatterController::sharedInstance().formatterForKey(key);
        if (!shared)
            continue;
        std::shared_ptr<kit::Formatter> copy(shared->clone());
        if (auto *number = dynamic_cast<kit::NumberFormatter *>(copy.get())) {
            number->setLocaleIdentifier(QStringLiteral("en_US"));
            number->setUsesGroupingSeparator(false);
        } else if (auto *date = dynamic_cast<kit::DateFormatter *>(copy.get())) {
            date->setLocaleIdentifier(QStringLiteral("en_US"));
        }
        writer.setFormatter(std::move(copy), key);
    }
    writer.setWritesHeader(true);
    writer.setNullPlaceholder(QString());
    return writer;
}

bool RVInstrumentTableViewController::writeCSVToPath(const QString &path, RVError *error) const
{
    KIT_ASSERT_MAIN_THREAD();
    const kit::Array objects = multiplexing_ ? multiplexing_->arrangedObjects() : kit::Array();
    return csvWriter().writeArray(objects, path, error);
}

void RVInstrumentTableViewController::exportInstrumentsToCSV()
{
    KIT_ASSERT_MAIN_THREAD();
    QWidget *window = table_ ? table_->window() : nullptr;
    const QString path = RVRunExportSavePanel(window, kit::localized("Export Instruments"));
    if (path.isEmpty())
        return;
    RVError error;
    if (writeCSVToPath(path, &error))
        return;
    kit::Alert *alert =
        kit::Alert::alertWithMessageText(kit::localized("The instruments could not be exported."), QString(), QString(),
                                         QString(), error.localizedDescription(), window);
    alert->setObjectName(QStringLiteral("exportInstrumentsErrorAlert"));
    if (window) {
        alert->beginSheetModalForWindow(window, [](int) {});
    } else {
        alert->runModal();
        delete alert;
    }
}

kit::Dictionary RVInstrumentTableViewController::printValues() const
{
    KIT_ASSERT_MAIN_THREAD();
    QStringList keys = columnKeys();
    if (!keys.isEmpty())
        keys.removeFirst();
    struct PrintColumn
    {
        QString key;
        int column = -1;
        const kit::ObjectItemModel::Column *description = nullptr;
    };
    std::vector<PrintColumn> columns;
    for (const QString &key : keys) {
        PrintColumn c{key, model_ ? model_->columnOfKey(key) : -1, nullptr};
        if (model_ && c.column >= 0 && std::size_t(c.column) < model_->columns().size())
            c.description = &model_->columns()[std::size_t(c.column)];
        columns.push_back(c);
    }

    kit::Array headers;
    for (const PrintColumn &c : columns) {
        QString kind = QStringLiteral("text");
        if (isRatingKey(c.key))
            kind = QStringLiteral("rating");
        else if (c.description && !RVInstrumentTableModel::choiceTextForKey(c.key, kit::Value()).has_value())
            kind = kindOfFormatter(c.description->formatter.get());
        headers.push_back(printCell(c.description ? c.description->title : titleForKey(c.key), kind));
    }

    kit::Array rows;
    const kit::Array objects = multiplexing_ ? multiplexing_->arrangedObjects() : kit::Array();
    rows.reserve(objects.size());
    for (const kit::Value &object : objects) {
        kit::Array cells;
        cells.reserve(columns.size());
        for (const PrintColumn &c : columns) {
            if (!c.description || c.description->keyPath.isEmpty()) {
                cells.push_back(printCell(QString(), QStringLiteral("text")));
                continue;
            }
            kit::Value value;
            try {
                value = kit::valueForKeyPath(object, QStringView(c.description->keyPath));
            } catch (const std::exception &) {
                cells.push_back(printCell(QString(), QStringLiteral("unavailable")));
                continue;
            }
            const bool missing = value.isNull() || kit::isMarker(value);
            if (isRatingKey(c.key)) {
                // The print controller escapes every value: the stars are drawn by the template
                // from the number.
                const long long stars = !missing && value.isNumber() ? value.toInt64() : 0;
                cells.push_back(
                    printCell(stars >= 1 && stars <= 5 ? QString::number(stars) : QString(), QStringLiteral("rating")));
            } else if (const std::optional<QString> choice =
                           RVInstrumentTableModel::choiceTextForKey(c.key, missing ? kit::Value() : value)) {
                cells.push_back(printCell(*choice, QStringLiteral("text")));
            } else if (missing) {
                cells.push_back(printCell(QString(), QStringLiteral("unavailable")));
            } else if (c.description->formatter) {
                cells.push_back(printCell(c.description->formatter->stringForObjectValue(value).value_or(QString()),
                                          kindOfFormatter(c.description->formatter.get())));
            } else {
                cells.push_back(printCell(value.description(), QStringLiteral("text")));
            }
        }
        rows.emplace_back(std::move(cells));
    }

    kit::Dictionary values;
    values.insert(QStringLiteral("date"),
                  kit::Value(DateExtensions::stringUsingTimeStyle(kit::Date::now(), DateExtensions::DateStyle::Short,
                                                                  DateExtensions::DateStyle::Medium)));
    QString title;
    if (auto *main = dynamic_cast<RVMainWindowController *>(windowController()))
        if (RVSourceListItemProtocol *item = main->selectedSourceListItemObject())
            title = item->label();
    values.insert(QStringLiteral("title"), kit::Value(title));
    values.insert(QStringLiteral("headers"), kit::Value(std::move(headers)));
    values.insert(QStringLiteral("rows"), kit::Value(std::move(rows)));
    const unsigned summaryRows = table_ ? table_->numberOfSummaryRows() : 0;
    if (summaryRows > 0) {
        kit::Array totals;
        for (unsigned row = 0; row < summaryRows; ++row) {
            kit::Array cells;
            for (const PrintColumn &c : columns) {
                const std::optional<RVSummaryCell> summary =
                    c.column >= 0 ? table_->preparedCellForSummaryRowAtColumn(c.column, int(row)) : std::nullopt;
                if (!summary) {
                    cells.push_back(printCell(QString(), QStringLiteral("unavailable")));
                    continue;
                }
                const bool formatted = c.description && c.description->formatter;
                cells.push_back(
                    printCell(summary->text, formatted ? QStringLiteral("number") : QStringLiteral("text")));
            }
            kit::Dictionary total;
            total.insert(QStringLiteral("values"), kit::Value(std::move(cells)));
            total.insert(QStringLiteral("class"), kit::Value(QStringLiteral("total%1").arg(row + 1)));
            totals.emplace_back(std::move(total));
        }
        values.insert(QStringLiteral("totals"), kit::Value(std::move(totals)));
    }
    return values;
}

void RVInstrumentTableViewController::printContent()
{
    KIT_ASSERT_MAIN_THREAD();
    RVPrintController::printController()->printWithValues(printValues(), table_ ? table_->window() : nullptr);
}
