/*
 * Runs a portfolio tab that shows a filtered, sorted table with a row of totals. One array
 * controller bound to the portfolio supplies the rows and another the instrument choices, while
 * the date range and the chosen instrument form the predicate on the rows. Activation sets the
 * filter, then binds or resumes the content; deactivation pauses it, and clean-up unbinds it.
 * Edits reported by the managed object context reach the rows at once, or are collected during a
 * pause and handed over on resuming. The view is built on first use, so filter and configuration
 * also work without it.
 */
#include "RVTableTabController.h"

#include "portfolio/print/RVPrintController.h"
#include "portfolio/print/RVTablePrintValues.h"

#include "foundation/DecimalExtensions.h"
#include "model/ManagedObjectContextExtensions.h"
#include "model/RVAbstractPortfolio.h"
#include "model/RVDocument.h"
#include "model/RVInstrument.h"
#include "model/RVMainWindowServices.h"
#include "gui/MenuExtensions.h"
#include "gui/RVDateRangeControls.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/KeyValueCoding.h"
#include "kit/ManagedObjectContext.h"
#include "kit/UserDefaults.h"
#include "kit/ui/ActionRouter.h"
#include "kit/ui/ImageObject.h"

#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QVBoxLayout>

// ---- RVTableItemModel ----

void RVTableItemModel::setImageTransformer(int column, std::shared_ptr<const kit::ValueTransformer> transformer)
{
    // Only real transformers are stored, so finding an entry is how data() recognises an image
    // column.
    if (transformer)
        imageTransformers_[column] = std::move(transformer);
    else
        imageTransformers_.erase(column);
}

std::shared_ptr<const kit::ValueTransformer> RVTableItemModel::imageTransformer(int column) const
{
    const auto it = imageTransformers_.find(column);
    return it == imageTransformers_.end() ? nullptr : it->second;
}

void RVTableItemModel::setDragWriter(QStringList mimeTypes, DragWriter writer)
{
    // An empty writer turns dragging off: flags, mimeData and supportedDragActions each test it.
    mimeTypes_ = std::move(mimeTypes);
    dragWriter_ = std::move(writer);
}

// Tool tips are answered first, for image and text columns alike. Columns without a transformer
// then go to the base model, while image columns answer the decoration role themselves and
// suppress their text.
QVariant RVTableItemModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    if (role == Qt::ToolTipRole) {
        if (!toolTipProvider_)
            return QVariant();
        const QString tip = toolTipProvider_(objectForIndex(index), index.column());
        // An invalid variant, unlike an empty string, tells Qt that the cell has no tip.
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    const auto transformer = imageTransformer(index.column());
    if (!transformer)
        return kit::ObjectItemModel::data(index, role);
    if (role == Qt::DecorationRole) {
        // The base watches the row from its first look on, so the image follows the value.
        kit::ObjectItemModel::data(index, Qt::TextAlignmentRole);
        const kit::Value object = objectForIndex(index);
        const kit::Value value =
            kit::valueForKeyPath(object, QStringView(columns()[std::size_t(index.column())].keyPath));
        // The image fits a square of 12 by 12 and keeps its proportions: one of 24 by 12 becomes
        // 12 by 6.
        if (const auto *image = transformer->transformedValue(value).toObject<kit::ImageObject>())
            return image->image().scaled(12, 12, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        return QVariant();
    }
    // The raw value would otherwise be drawn as text beside its image.
    if (role == Qt::DisplayRole || role == Qt::EditRole || role == Qt::ForegroundRole)
        return QVariant();
    return kit::ObjectItemModel::data(index, role);
}

Qt::ItemFlags RVTableItemModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags flags = kit::ObjectItemModel::flags(index);
    if (index.isValid() && dragWriter_)
        flags |= Qt::ItemIsDragEnabled;
    return flags;
}

QStringList RVTableItemModel::mimeTypes() const { return mimeTypes_; }

// Qt passes one index per selected cell, so the rows are sorted and made unique before the writer
// sees them: rows 2 and 0 in a table of seven columns arrive as 14 indexes and leave as 0, 2.
// Indexes below another item are skipped.
QMimeData *RVTableItemModel::mimeData(const QModelIndexList &indexes) const
{
    if (!dragWriter_)
        return nullptr;
    std::vector<int> rows;
    for (const QModelIndex &index : indexes)
        if (index.isValid() && !index.parent().isValid())
            rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return dragWriter_(rows);
}

Qt::DropActions RVTableItemModel::supportedDragActions() const
{
    return dragWriter_ ? Qt::CopyAction | Qt::MoveAction : Qt::IgnoreAction;
}

// ---- RVTableTabController ----

KIT_CLASS(RVTableTabController, RVContentViewController)
{
    // The notification is manual because setFilterInstrument announces the change itself, and only
    // when the instrument differs.
    cls.property("filterInstrument",
                 [](const RVTableTabController &c) { return kit::Value(kit::Ref<kit::Object>(c.filterInstrument())); })
        .manualChangeNotification({"filterInstrument"});
}

// The controllers are made here and not in loadView, so that a configuration or a filter can be
// set before the view exists.
RVTableTabController::RVTableTabController(Setup setup, std::vector<ColumnDescription> columns)
    : RVContentViewController(nullptr), setup_(std::move(setup)), columns_(std::move(columns))
{
    setTitle(setup_.title);
    arrayController_ = kit::make<kit::ArrayController>();
    arrayController_->setAvoidsEmptySelection(false);
    arrayController_->setSelectsInsertedObjects(false);
    arrayController_->setSortDescriptors(setup_.sortDescriptors);
    instrumentArrayController_ = kit::make<kit::ArrayController>();
    instrumentArrayController_->setAvoidsEmptySelection(false);
    instrumentArrayController_->setSortDescriptors({kit::SortDescriptor(QStringLiteral("name"), true)});
    dateRangeController_ = kit::make<RVDateRangeController>(this);

    arrangedObservation_ =
        arrayController_->observe(u"arrangedObjects", kit::ObservingNew, [this](const kit::Change &) {
            // The rows can be arranged before the table has been made.
            if (table_)
                table_->viewport()->update();
            listChanged();
        });
    selectionObservation_ = arrayController_->observe(u"selectionIndexes", kit::ObservingNew,
                                                      [this](const kit::Change &) { listChanged(); });
    choicesObservation_ = instrumentArrayController_->observe(
        u"arrangedObjects", kit::ObservingNew, [this](const kit::Change &) { rebuildInstrumentPopUp(); });
}

RVTableTabController::~RVTableTabController()
{
    // The notification center and the date range controller both refer to this object, so both are
    // detached before it goes.
    if (contextObservation_)
        kit::NotificationCenter::defaultCenter().removeObservation(contextObservation_);
    if (dateRangeController_)
        dateRangeController_->setDelegate(nullptr);
    delete rowMenu_.data();
}

RVSummarizingTableView *RVTableTabController::tableView()
{
    // view() runs loadView, which fills in the member; the accessors below work the same way.
    // Asking for any of these controls therefore builds the whole view.
    if (!table_)
        view();
    return table_;
}

RVTableItemModel *RVTableTabController::itemModel()
{
    if (!model_)
        view();
    return model_;
}

QComboBox *RVTableTabController::dateRangePopUp()
{
    if (!dateRangeControls_)
        view();
    return dateRangeControls_ ? dateRangeControls_->popUp() : nullptr;
}

QComboBox *RVTableTabController::instrumentPopUp()
{
    if (!instrumentPopUp_)
        view();
    return instrumentPopUp_;
}

// Gives the logical column, which stays the same when the user drags a header to another place, or
// -1 for an unknown identifier.
int RVTableTabController::columnOfIdentifier(const QString &identifier) const
{
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i].identifier == identifier)
            return int(i);
    return -1;
}

// Builds the filter strip above the table, connects the model to the row controller, and finally
// brings the controls in line with state that may have been set earlier. The widgets belong to the
// returned view through their Qt parents.
QWidget *RVTableTabController::loadView()
{
    auto *view = new QWidget;
    view->setObjectName(setup_.objectName);
    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The filter strip.
    auto *strip = new QWidget(view);
    strip->setObjectName(QStringLiteral("filterStrip"));
    auto *stripLayout = new QHBoxLayout(strip);
    stripLayout->setContentsMargins(8, 4, 8, 4);
    stripLayout->setSpacing(6);
    dateRangeControls_ = new RVDateRangeControls(dateRangeController_.get(), strip);
    auto *instrumentLabel = new QLabel(kit::localized("Instrument:"), strip);
    instrumentPopUp_ = new QComboBox(strip);
    instrumentPopUp_->setObjectName(QStringLiteral("instrument"));
    instrumentPopUp_->setAccessibleName(kit::localized("Instrument"));
    instrumentPopUp_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    instrumentLabel->setBuddy(instrumentPopUp_);
    dateRangeControls_->addTo(stripLayout);
    stripLayout->addSpacing(12);
    stripLayout->addWidget(instrumentLabel);
    stripLayout->addWidget(instrumentPopUp_);
    stripLayout->addStretch(1);
    layout->addWidget(strip);

    // The table.
    table_ = new RVSummarizingTableView(view);
    table_->setObjectName(setup_.objectName + QStringLiteral("Table"));
    table_->setAccessibleName(setup_.title);
    model_ = new RVTableItemModel(table_);
    std::vector<kit::ObjectItemModel::Column> columns;
    for (const ColumnDescription &column : columns_)
        columns.emplace_back(column.keyPath, column.title, column.formatter, false, column.alignment);
    model_->setColumns(std::move(columns));
    // Model columns and column descriptions share one index, so both loops must run over columns_
    // in the same order.
    for (std::size_t i = 0; i < columns_.size(); ++i)
        model_->setImageTransformer(int(i), columns_[i].imageTransformer);
    model_->setArrayController(arrayController_.get());
    table_->setModel(model_);
    // This must follow setModel, which gives the table a new selection model; a binding made
    // earlier would hold on to the old one.
    model_->bindSelection(table_->selectionModel());
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->setShowGrid(false);
    table_->setAlternatingRowColors(true);
    table_->setWordWrap(false);
    table_->horizontalHeader()->setSectionsMovable(true);
    table_->horizontalHeader()->setHighlightSections(false);
    table_->verticalHeader()->setDefaultSectionSize(20);
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        table_->setColumnWidth(int(i), columns_[i].width);
        // Image columns keep their given width, since the user cannot resize a fixed section.
        if (columns_[i].imageTransformer)
            table_->horizontalHeader()->setSectionResizeMode(int(i), QHeaderView::Fixed);
    }
    table_->horizontalHeader()->setStretchLastSection(true);
    // The single summary row gets its cells from tableViewSummaryValueForColumn, as this tab is
    // the data source.
    table_->setNumberOfSummaryRows(1);
    table_->setDataSource(this);
    table_->setTableDelegate(this);
    layout->addWidget(table_, 1);

    // Qt emits activated when the user chooses an entry, not when setCurrentIndex is called, so
    // the rebuilding code does not set the filter through this path.
    QObject::connect(instrumentPopUp_, &QComboBox::activated, instrumentPopUp_,
                     [this](int index) { instrumentPopUpChanged(index); });

    contextMenu_ = new QMenu(view);
    addContextMenuItems(contextMenu_);

    // A date range or instrument set before the view existed shows up in the controls only through
    // these two calls.
    updateDateRangeControls();
    rebuildInstrumentPopUp();
    return view;
}

// The old content is released before the base class takes the new object, because bindContent
// reads portfolio(). A hidden tab drops its paused rows as well, since they belong to the previous
// portfolio, and binds again at its next activation.
void RVTableTabController::setRepresentedObject(const kit::Value &object)
{
    KIT_ASSERT_MAIN_THREAD();
    const bool wasBound = active();
    if (wasBound || arrayController_->contentPaused())
        unbindContent();
    RVContentViewController::setRepresentedObject(object);
    if (wasBound)
        bindContent();
}

// Expects an unbound tab: the id of a context observer that is still registered would be
// overwritten here, and that observer could no longer be removed.
void RVTableTabController::bindContent()
{
    kit::Object *shown = portfolio();
    instrumentArrayController_->bindContent(shown, setup_.instrumentChoicesKey);
    arrayController_->bindContent(shown, setup_.contentKey);
    if (!shown) {
        instrumentArrayController_->setContent({});
        arrayController_->setContent({});
    }
    // An edit changes the rows' values, not the portfolio's key: the context tells which objects changed.
    if (const auto *managed = dynamic_cast<const kit::ManagedObject *>(shown);
        managed && managed->managedObjectContext()) {
        // The weak reference keeps the observer from prolonging the tab's life, and a notification
        // that finds the tab gone does nothing.
        kit::WeakRef<RVTableTabController> self(this);
        contextObservation_ = kit::NotificationCenter::defaultCenter().addObserver(
            this, kit::ManagedObjectContext::objectsDidChangeNotification, managed->managedObjectContext(),
            [self](const kit::Notification &notification) {
                if (kit::Ref<RVTableTabController> tab = self.lock())
                    tab->objectsChanged(notification);
            });
    }
}

// Only the set of updated objects is used, and it is passed on whole, including objects that may
// not be rows of this table.
void RVTableTabController::objectsChanged(const kit::Notification &notification)
{
    const kit::Value updated = notification.userInfo().value(kit::Value(kit::ManagedObjectContext::updatedObjectsKey));
    if (!updated.isSet())
        return;
    if (arrayController_->contentPaused()) {
        for (const kit::Value &object : updated.toSet().values())
            if (const kit::Object *changed = object.toObject())
                changedWhilePaused_.emplace(changed, object);
        return;
    }
    arrayController_->rearrangeObjects(updated.toSet().values());
}

// With no content object there are no rows worth keeping, so the tab unbinds completely. Otherwise
// the context observer stays registered, which is how edits made while the tab is hidden are
// collected.
void RVTableTabController::pauseContent()
{
    if (!arrayController_->contentObject()) {
        unbindContent();
        return;
    }
    changedWhilePaused_.clear();
    arrayController_->pauseContent();
    instrumentArrayController_->pauseContent();
}

// If resuming has already arranged the rows again, the collected edits are covered and can be
// dropped. Otherwise the edited objects are rearranged in one call.
void RVTableTabController::resumeContent()
{
    instrumentArrayController_->resumeContent();
    const bool arrangedAgain = arrayController_->resumeContent();
    // The member is emptied before the early return, so old edits are not carried into the next
    // pause in either case.
    auto changed = std::exchange(changedWhilePaused_, {});
    if (arrangedAgain || changed.empty())
        return;
    kit::Array objects;
    objects.reserve(changed.size());
    for (auto &[key, object] : changed)
        objects.push_back(std::move(object));
    arrayController_->rearrangeObjects(objects);
}

// Also serves paused and inactive tabs. The observer goes first, and its id is set to zero so that
// a second call or the destructor does not remove it again.
void RVTableTabController::unbindContent()
{
    if (contextObservation_) {
        kit::NotificationCenter::defaultCenter().removeObservation(contextObservation_);
        contextObservation_ = 0;
    }
    changedWhilePaused_.clear();
    arrayController_->bindContent(nullptr, QString());
    arrayController_->setContent({});
    instrumentArrayController_->bindContent(nullptr, QString());
    instrumentArrayController_->setContent({});
}

void RVTableTabController::willActivate()
{
    view();
    // The filter is set before the rows come (or come back), so that they are sorted once.
    updateFilterPredicate();
    // Paused rows are reused only if they came from the portfolio shown now; in other cases the
    // content is bound afresh.
    if (arrayController_->contentPaused() && arrayController_->contentObject() == portfolio())
        resumeContent();
    else
        bindContent();
    RVContentViewController::willActivate();
}

void RVTableTabController::willDeactivate()
{
    // Pausing instead of unbinding lets the tab come back with its rows in place.
    pauseContent();
    RVContentViewController::willDeactivate();
}

void RVTableTabController::willCleanUp()
{
    RVContentViewController::willCleanUp();
    // Rows kept while hidden go with the tab.
    unbindContent();
    // From here on a late repaint of the table no longer asks this tab for totals or menus.
    if (table_) {
        table_->setDataSource(nullptr);
        table_->setTableDelegate(nullptr);
    }
    if (model_)
        model_->setArrayController(nullptr);
    arrangedObservation_ = {};
    selectionObservation_ = {};
    choicesObservation_ = {};
    dateRangeController_->setDelegate(nullptr);
}

// The early return for an unchanged instrument avoids a needless notification and rebuild.
// Otherwise the value changes first, because both the predicate and the pop-up are derived from
// it.
void RVTableTabController::setFilterInstrument(kit::ManagedObject *instrument)
{
    KIT_ASSERT_MAIN_THREAD();
    if (instrument == instrument_.get())
        return;
    changeValueForKey(u"filterInstrument", [&] { instrument_ = kit::Ref<kit::ManagedObject>(instrument); });
    updateFilterPredicate();
    rebuildInstrumentPopUp();
}

// Called as the delegate of the date range controller; the rows are filtered before the controls
// are refreshed.
void RVTableTabController::dateRangeControllerDateRangeChanged(RVDateRangeController *)
{
    updateFilterPredicate();
    updateDateRangeControls();
}

QString RVTableTabController::filterPredicateFormat() const
{
    return arrayController_->filterPredicate().predicateFormat();
}

// Conditions and arguments are built side by side and must stay in the same order: arg() fills in
// the date key at once, while each %@ waits for its argument. With closeDate, both dates and an
// instrument the format becomes "%@ <= closeDate AND closeDate <= %@ AND instrument = %@", with
// the start, the end and the instrument as arguments. Both ends are inclusive.
void RVTableTabController::updateFilterPredicate()
{
    const std::optional<kit::Date> from = dateRangeController_->fromDate();
    const std::optional<kit::Date> to = dateRangeController_->toDate();
    const QString key = setup_.dateKey;
    QStringList conditions;
    kit::Array arguments;
    if (from && to) {
        conditions << QStringLiteral("%@ <= %1 AND %1 <= %@").arg(key);
        arguments.push_back(kit::Value(*from));
        arguments.push_back(kit::Value(*to));
    } else if (from) {
        conditions << QStringLiteral("%@ <= %1").arg(key);
        arguments.push_back(kit::Value(*from));
    } else if (to) {
        // Only an end: everything up to it.
        conditions << QStringLiteral("%1 <= %@").arg(key);
        arguments.push_back(kit::Value(*to));
    }
    if (instrument_) {
        // The key is fixed, unlike the date key, so the rows of a tab need an instrument key for
        // this filter to work.
        conditions << QStringLiteral("instrument = %@");
        arguments.push_back(kit::Value(kit::Ref<kit::Object>(instrument_.get())));
    }
    // With no condition the default predicate is set, which takes away an earlier filter.
    kit::Predicate predicate;
    if (!conditions.isEmpty())
        predicate =
            kit::Predicate::predicateWithFormat(QStringView(conditions.join(QStringLiteral(" AND "))), arguments);
    // The same filter again (a tab shown again) arranges nothing.
    if (arrayController_->filterPredicate() == predicate)
        return;
    arrayController_->setFilterPredicate(predicate);
}

// Finds the total by the column's identifier. The total column gets its label, a summed column the
// sum over the listed rows, and other columns or a column out of range an empty value. The summary
// row number is ignored, as there is only one.
kit::Value RVTableTabController::tableViewSummaryValueForColumn(RVSummarizingTableView &, int column, int)
{
    if (column < 0 || std::size_t(column) >= columns_.size())
        return kit::Value();
    const QString &identifier = columns_[std::size_t(column)].identifier;
    if (identifier == setup_.totalColumn)
        return kit::Value(kit::localized("Total"));
    for (const auto &[summed, key] : setup_.summedColumns) {
        if (summed != identifier)
            continue;
        // The setting is read at each request, so a changed number of digits applies the next time
        // the totals are drawn.
        const int scale =
            int(kit::UserDefaults::standard().integerForKey(QStringLiteral("AmountMinimumFractionDigits")));
        kit::Array values;
        values.reserve(listedObjects().size());
        for (const kit::Value &object : listedObjects()) {
            // A row whose kind has no such value (a deposit's commission) adds nothing.
            kit::Value value = kit::valueForKeyPath(object, QStringView(key));
            if (!value.isNull() && !kit::isMarker(value))
                values.push_back(std::move(value));
        }
        return kit::Value(DecimalExtensions::roundedSumOfNumbersInArray(values, scale));
    }
    return kit::Value();
}

QMenu *RVTableTabController::contextMenu()
{
    if (!contextMenu_)
        view();
    return contextMenu_;
}

// Makes a new menu for each click and deletes the previous one only at the next request, so the
// returned menu stays alive while it is open. Outside the rows the items carry no represented
// object.
QMenu *RVTableTabController::tableViewMenuForRow(RVTableView &table, int row, int)
{
    delete rowMenu_.data();
    auto *menu = new QMenu(&table);
    addContextMenuItems(menu);
    if (row >= 0 && std::size_t(row) < listedObjects().size()) {
        const kit::Value object = contextMenuObjectForRow(row);
        for (QAction *item : menu->actions())
            if (!item->isSeparator())
                kit::setRepresentedObject(item, object);
    }
    // Validation has to come after the represented objects are set, because a validator may look
    // up the clicked object through its menu item.
    kit::ActionRouter::shared().validateMenu(menu, &table);
    trim(menu);
    rowMenu_ = menu;
    return menu;
}

kit::Dictionary RVTableTabController::configuration() const
{
    kit::Dictionary configuration;
    configuration.insert(QStringLiteral("dateRange"), kit::Value(dateRangeController_->configuration()));
    // The instrument is stored as its URI, and the entry is left out when there is no filter.
    if (instrument_)
        configuration.insert(QStringLiteral("selectedInstrument"), kit::Value(instrument_->uriRepresentation()));
    return configuration;
}

// No configuration leaves the tab as it is, whereas one that lacks an entry resets that part: a
// missing range is passed on as an empty dictionary, and a missing instrument clears the filter.
// The portfolio must already be set, since the instrument is looked up in its context.
void RVTableTabController::setConfiguration(const std::optional<kit::Dictionary> &configuration)
{
    KIT_ASSERT_MAIN_THREAD();
    if (!configuration)
        return;
    const kit::Value &range = configuration->value(kit::Value("dateRange"));
    dateRangeController_->setConfiguration(range.isDictionary() ? std::optional<kit::Dictionary>(range.toDictionary())
                                                                : std::optional<kit::Dictionary>(kit::Dictionary()));
    kit::Ref<kit::ManagedObject> instrument;
    const kit::Value &uri = configuration->value(kit::Value("selectedInstrument"));
    if (uri.isString()) {
        // Only an instrument of the shown portfolio's store: anything else clears the filter.
        const auto *shown = dynamic_cast<const kit::ManagedObject *>(portfolio());
        if (shown && shown->managedObjectContext()) {
            kit::Ref<kit::ManagedObject> found =
                managedObjectWithStringID(shown->managedObjectContext(), uri.toString());
            if (dynamic_cast<RVInstrument *>(found.get()))
                instrument = found;
        }
    }
    setFilterInstrument(instrument.get());
    // setFilterInstrument returns early if the instrument is unchanged, so the new date range
    // needs this call of its own. Repeating it costs little, as an equal predicate is not set
    // again.
    updateFilterPredicate();
}

kit::Dictionary RVTableTabController::printValues()
{
    const auto *shown = dynamic_cast<const RVAbstractPortfolio *>(portfolio());
    // tableView() builds the view if necessary, so the values can be collected before the tab was
    // ever shown.
    return RVPrintValuesForTable(*tableView(), shown ? shown->name() : QString(),
                                 RVPrintDateLine(dateRangeController_->fromDate(), dateRangeController_->toDate()));
}

void RVTableTabController::printContent()
{
    RVPrintController::printController()->printWithValues(printValues(), sheetWindow());
}

// Falls back on the table's own window, and gives null when there is neither a window nor a table.
QWidget *RVTableTabController::sheetWindow()
{
    QWidget *shown = window();
    if (!shown && table_)
        shown = table_->window();
    return shown;
}

// Goes from the portfolio's context to its document and on to the main window; if a step is
// missing, nothing is revealed.
void RVTableTabController::revealInstrument(kit::ManagedObject *instrument)
{
    const auto *shown = dynamic_cast<const kit::ManagedObject *>(portfolio());
    if (!instrument || !shown || !shown->managedObjectContext())
        return;
    kit::Ref<kit::Object> owner = persistentDocument(shown->managedObjectContext());
    auto *document = dynamic_cast<RVDocument *>(owner.get());
    if (!document || !document->mainWindowController())
        return;
    document->mainWindowController()->revealInstrumentsInLibrary({kit::Ref<kit::ManagedObject>(instrument)});
}

// ---- The filter strip ----

void RVTableTabController::updateDateRangeControls()
{
    if (dateRangeControls_)
        dateRangeControls_->update();
}

// Entry 0 stands for no filter, and choice i sits at entry i + 1, so the choice with index 2 is
// entry 3. instrumentPopUpChanged relies on this layout.
void RVTableTabController::rebuildInstrumentPopUp()
{
    if (!instrumentPopUp_)
        return;
    // Marks the changes below as the tab's own, so that instrumentPopUpChanged ignores them.
    updatingControls_ = true;
    instrumentPopUp_->clear();
    instrumentPopUp_->addItem(kit::localized("All Instruments"));
    int current = 0;
    const kit::Array &choices = instrumentArrayController_->arrangedObjects();
    for (std::size_t i = 0; i < choices.size(); ++i) {
        const kit::Value name = kit::valueForKeyPath(choices[i], u"name");
        instrumentPopUp_->addItem(name.isString() ? name.toString() : choices[i].description());
        if (instrument_ && choices[i].toObject() == instrument_.get())
            current = int(i) + 1;
    }
    if (instrument_ && current == 0) {
        // A filter instrument that has no rows now stays chosen and shown.
        const kit::Value name = instrument_->valueForKey(u"name");
        instrumentPopUp_->addItem(name.isString() ? name.toString() : QString());
        // The extra entry comes after the regular choices: with four choices it is entry 5.
        current = instrumentPopUp_->count() - 1;
    }
    instrumentPopUp_->setCurrentIndex(current);
    updatingControls_ = false;
}

void RVTableTabController::instrumentPopUpChanged(int index)
{
    if (updatingControls_)
        return;
    const kit::Array &choices = instrumentArrayController_->arrangedObjects();
    if (index <= 0) {
        setFilterInstrument(nullptr);
    } else if (std::size_t(index - 1) < choices.size()) {
        setFilterInstrument(choices[std::size_t(index - 1)].toObject<kit::ManagedObject>());
    }
}
