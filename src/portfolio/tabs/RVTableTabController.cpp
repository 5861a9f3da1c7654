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
    mimeTypes_ = std::move(mimeTypes);
    dragWriter_ = std::move(writer);
}

QVariant RVTableItemModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    if (role == Qt::ToolTipRole) {
        if (!toolTipProvider_)
            return QVariant();
        const QString tip = toolTipProvider_(objectForIndex(index), index.column());
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    const auto transformer = imageTransformer(index.column());
    if (!transformer)
        return kit::ObjectItemModel::data(index, role);
    if (role == Qt::DecorationRole) {
        // The base watches the row from its first look on, so the image follows the value.
        kit::ObjectItemModel::data(index, Qt::TextAlignmentRole);
        const kit::Value object = objectForIndex(index);
        const kit::Value value = kit::valueForKeyPath(object, QStringView(columns()[std::size_t(index.column())].keyPath));
        if (const auto *image = transformer->transformedValue(value).toObject<kit::ImageObject>())
            return image->image().scaled(12, 12, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        return QVariant();
    }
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

QStringList RVTableItemModel::mimeTypes() const
{
    return mimeTypes_;
}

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
    cls.property("filterInstrument", [](const RVTableTabController &c) {
           return kit::Value(kit::Ref<kit::Object>(c.filterInstrument()));
       })
        .manualChangeNotification({"filterInstrument"});
}

RVTableTabController::RVTableTabController(Setup setup, std::vector<ColumnDescription> columns)
    : RVContentViewController(nullptr), x_setup(std::move(setup)), x_columns(std::move(columns))
{
    setTitle(x_setup.title);
    x_arrayController = kit::make<kit::ArrayController>();
    x_arrayController->setAvoidsEmptySelection(false);
    x_arrayController->setSelectsInsertedObjects(false);
    x_arrayController->setSortDescriptors(x_setup.sortDescriptors);
    x_instrumentArrayController = kit::make<kit::ArrayController>();
    x_instrumentArrayController->setAvoidsEmptySelection(false);
    x_instrumentArrayController->setSortDescriptors({kit::SortDescriptor(QStringLiteral("name"), true)});
    x_dateRangeController = kit::make<RVDateRangeController>(this);

    x_arrangedObservation = x_arrayController->observe(u"arrangedObjects", kit::ObservingNew, [this](const kit::Change &) {
        if (x_table)
            x_table->viewport()->update();
        listChanged();
    });
    x_selectionObservation = x_arrayController->observe(u"selectionIndexes", kit::ObservingNew,
                                                        [this](const kit::Change &) { listChanged(); });
    x_choicesObservation = x_instrumentArrayController->observe(u"arrangedObjects", kit::ObservingNew,
                                                                [this](const kit::Change &) { rebuildInstrumentPopUp(); });
}

RVTableTabController::~RVTableTabController()
{
    if (x_contextObservation)
        kit::NotificationCenter::defaultCenter().removeObservation(x_contextObservation);
    if (x_dateRangeController)
        x_dateRangeController->setDelegate(nullptr);
    delete x_rowMenu.data();
}

RVSummarizingTableView *RVTableTabController::tableView()
{
    if (!x_table)
        view();
    return x_table;
}

RVTableItemModel *RVTableTabController::itemModel()
{
    if (!x_model)
        view();
    return x_model;
}

QComboBox *RVTableTabController::dateRangePopUp()
{
    if (!x_dateRangeControls)
        view();
    return x_dateRangeControls ? x_dateRangeControls->popUp() : nullptr;
}

QComboBox *RVTableTabController::instrumentPopUp()
{
    if (!x_instrumentPopUp)
        view();
    return x_instrumentPopUp;
}

int RVTableTabController::columnOfIdentifier(const QString &identifier) const
{
    for (std::size_t i = 0; i < x_columns.size(); ++i)
        if (x_columns[i].identifier == identifier)
            return int(i);
    return -1;
}

QWidget *RVTableTabController::loadView()
{
    auto *view = new QWidget;
    view->setObjectName(x_setup.objectName);
    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The filter strip.
    auto *strip = new QWidget(view);
    strip->setObjectName(QStringLiteral("filterStrip"));
    auto *stripLayout = new QHBoxLayout(strip);
    stripLayout->setContentsMargins(8, 4, 8, 4);
    stripLayout->setSpacing(6);
    x_dateRangeControls = new RVDateRangeControls(x_dateRangeController.get(), strip);
    auto *instrumentLabel = new QLabel(kit::localized("Instrument:"), strip);
    x_instrumentPopUp = new QComboBox(strip);
    x_instrumentPopUp->setObjectName(QStringLiteral("instrument"));
    x_instrumentPopUp->setAccessibleName(kit::localized("Instrument"));
    x_instrumentPopUp->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    instrumentLabel->setBuddy(x_instrumentPopUp);
    x_dateRangeControls->addTo(stripLayout);
    stripLayout->addSpacing(12);
    stripLayout->addWidget(instrumentLabel);
    stripLayout->addWidget(x_instrumentPopUp);
    stripLayout->addStretch(1);
    layout->addWidget(strip);

    // The table.
    x_table = new RVSummarizingTableView(view);
    x_table->setObjectName(x_setup.objectName + QStringLiteral("Table"));
    x_table->setAccessibleName(x_setup.title);
    x_model = new RVTableItemModel(x_table);
    std::vector<kit::ObjectItemModel::Column> columns;
    for (const ColumnDescription &column : x_columns)
        columns.emplace_back(column.keyPath, column.title, column.formatter, false, column.alignment);
    x_model->setColumns(std::move(columns));
    for (std::size_t i = 0; i < x_columns.size(); ++i)
        x_model->setImageTransformer(int(i), x_columns[i].imageTransformer);
    x_model->setArrayController(x_arrayController.get());
    x_table->setModel(x_model);
    x_model->bindSelection(x_table->selectionModel());
    x_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    x_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    x_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    x_table->verticalHeader()->hide();
    x_table->setShowGrid(false);
    x_table->setAlternatingRowColors(true);
    x_table->setWordWrap(false);
    x_table->horizontalHeader()->setSectionsMovable(true);
    x_table->horizontalHeader()->setHighlightSections(false);
    x_table->verticalHeader()->setDefaultSectionSize(20);
    for (std::size_t i = 0; i < x_columns.size(); ++i) {
        x_table->setColumnWidth(int(i), x_columns[i].width);
        if (x_columns[i].imageTransformer)
            x_table->horizontalHeader()->setSectionResizeMode(int(i), QHeaderView::Fixed);
    }
    x_table->horizontalHeader()->setStretchLastSection(true);
    x_table->setNumberOfSummaryRows(1);
    x_table->setDataSource(this);
    x_table->setTableDelegate(this);
    layout->addWidget(x_table, 1);

    QObject::connect(x_instrumentPopUp, &QComboBox::activated, x_instrumentPopUp,
                     [this](int index) { instrumentPopUpChanged(index); });

    x_contextMenu = new QMenu(view);
    addContextMenuItems(x_contextMenu);

    updateDateRangeControls();
    rebuildInstrumentPopUp();
    return view;
}

void RVTableTabController::setRepresentedObject(const kit::Value &object)
{
    KIT_ASSERT_MAIN_THREAD();
    const bool wasBound = active();
    if (wasBound)
        unbindContent();
    RVContentViewController::setRepresentedObject(object);
    if (wasBound)
        bindContent();
}

void RVTableTabController::bindContent()
{
    kit::Object *shown = portfolio();
    x_instrumentArrayController->bindContent(shown, x_setup.instrumentChoicesKey);
    x_arrayController->bindContent(shown, x_setup.contentKey);
    if (!shown) {
        x_instrumentArrayController->setContent({});
        x_arrayController->setContent({});
    }
    // An edit changes the rows' values, not the portfolio's key: the context tells which objects changed.
    if (const auto *managed = dynamic_cast<const kit::ManagedObject *>(shown); managed && managed->managedObjectContext()) {
        kit::WeakRef<RVTableTabController> self(this);
        x_contextObservation = kit::NotificationCenter::defaultCenter().addObserver(
            this, kit::ManagedObjectContext::objectsDidChangeNotification, managed->managedObjectContext(),
            [self](const kit::Notification &notification) {
                if (kit::Ref<RVTableTabController> tab = self.lock())
                    tab->objectsChanged(notification);
            });
    }
}

void RVTableTabController::objectsChanged(const kit::Notification &notification)
{
    const kit::Value updated = notification.userInfo().value(kit::Value(kit::ManagedObjectContext::updatedObjectsKey));
    if (updated.isSet())
        x_arrayController->rearrangeObjects(updated.toSet().values());
}

void RVTableTabController::unbindContent()
{
    if (x_contextObservation) {
        kit::NotificationCenter::defaultCenter().removeObservation(x_contextObservation);
        x_contextObservation = 0;
    }
    x_arrayController->bindContent(nullptr, QString());
    x_arrayController->setContent({});
    x_instrumentArrayController->bindContent(nullptr, QString());
    x_instrumentArrayController->setContent({});
}

void RVTableTabController::willActivate()
{
    view();
    // The filter is set while the list is empty, so that the rows are sorted once, as they come.
    updateFilterPredicate();
    bindContent();
    RVContentViewController::willActivate();
}

void RVTableTabController::willDeactivate()
{
    unbindContent();
    RVContentViewController::willDeactivate();
}

void RVTableTabController::willCleanUp()
{
    RVContentViewController::willCleanUp();
    if (x_table) {
        x_table->setDataSource(nullptr);
        x_table->setTableDelegate(nullptr);
    }
    if (x_model)
        x_model->setArrayController(nullptr);
    x_arrangedObservation = {};
    x_selectionObservation = {};
    x_choicesObservation = {};
    x_dateRangeController->setDelegate(nullptr);
}

void RVTableTabController::setFilterInstrument(kit::ManagedObject *instrument)
{
    KIT_ASSERT_MAIN_THREAD();
    if (instrument == x_instrument.get())
        return;
    changeValueForKey(u"filterInstrument", [&] { x_instrument = kit::Ref<kit::ManagedObject>(instrument); });
    updateFilterPredicate();
    rebuildInstrumentPopUp();
}

void RVTableTabController::dateRangeControllerDateRangeChanged(RVDateRangeController *)
{
    updateFilterPredicate();
    updateDateRangeControls();
}

QString RVTableTabController::filterPredicateFormat() const
{
    return x_arrayController->filterPredicate().predicateFormat();
}

void RVTableTabController::updateFilterPredicate()
{
    const std::optional<kit::Date> from = x_dateRangeController->fromDate();
    const std::optional<kit::Date> to = x_dateRangeController->toDate();
    const QString key = x_setup.dateKey;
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
    if (x_instrument) {
        conditions << QStringLiteral("instrument = %@");
        arguments.push_back(kit::Value(kit::Ref<kit::Object>(x_instrument.get())));
    }
    kit::Predicate predicate;
    if (!conditions.isEmpty())
        predicate = kit::Predicate::predicateWithFormat(QStringView(conditions.join(QStringLiteral(" AND "))), arguments);
    x_arrayController->setFilterPredicate(predicate);
}

kit::Value RVTableTabController::tableViewSummaryValueForColumn(RVSummarizingTableView &, int column, int)
{
    if (column < 0 || std::size_t(column) >= x_columns.size())
        return kit::Value();
    const QString &identifier = x_columns[std::size_t(column)].identifier;
    if (identifier == x_setup.totalColumn)
        return kit::Value(kit::localized("Total"));
    for (const auto &[summed, key] : x_setup.summedColumns) {
        if (summed != identifier)
            continue;
        const int scale = int(kit::UserDefaults::standard().integerForKey(QStringLiteral("AmountMinimumFractionDigits")));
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
    if (!x_contextMenu)
        view();
    return x_contextMenu;
}

QMenu *RVTableTabController::tableViewMenuForRow(RVTableView &table, int row, int)
{
    delete x_rowMenu.data();
    auto *menu = new QMenu(&table);
    addContextMenuItems(menu);
    if (row >= 0 && std::size_t(row) < listedObjects().size()) {
        const kit::Value object = contextMenuObjectForRow(row);
        for (QAction *item : menu->actions())
            if (!item->isSeparator())
                kit::setRepresentedObject(item, object);
    }
    kit::ActionRouter::shared().validateMenu(menu, &table);
    trim(menu);
    x_rowMenu = menu;
    return menu;
}

kit::Dictionary RVTableTabController::configuration() const
{
    kit::Dictionary configuration;
    configuration.insert(QStringLiteral("dateRange"), kit::Value(x_dateRangeController->configuration()));
    if (x_instrument)
        configuration.insert(QStringLiteral("selectedInstrument"), kit::Value(x_instrument->uriRepresentation()));
    return configuration;
}

void RVTableTabController::setConfiguration(const std::optional<kit::Dictionary> &configuration)
{
    KIT_ASSERT_MAIN_THREAD();
    if (!configuration)
        return;
    const kit::Value &range = configuration->value(kit::Value("dateRange"));
    x_dateRangeController->setConfiguration(range.isDictionary() ? std::optional<kit::Dictionary>(range.toDictionary())
                                                                 : std::optional<kit::Dictionary>(kit::Dictionary()));
    kit::Ref<kit::ManagedObject> instrument;
    const kit::Value &uri = configuration->value(kit::Value("selectedInstrument"));
    if (uri.isString()) {
        // Only an instrument of the shown portfolio's store: anything else clears the filter.
        const auto *shown = dynamic_cast<const kit::ManagedObject *>(portfolio());
        if (shown && shown->managedObjectContext()) {
            kit::Ref<kit::ManagedObject> found = managedObjectWithStringID(shown->managedObjectContext(), uri.toString());
            if (dynamic_cast<RVInstrument *>(found.get()))
                instrument = found;
        }
    }
    setFilterInstrument(instrument.get());
    updateFilterPredicate();
}

kit::Dictionary RVTableTabController::printValues()
{
    const auto *shown = dynamic_cast<const RVAbstractPortfolio *>(portfolio());
    return RVPrintValuesForTable(*tableView(), shown ? shown->name() : QString(),
                                 RVPrintDateLine(x_dateRangeController->fromDate(), x_dateRangeController->toDate()));
}

void RVTableTabController::printContent()
{
    RVPrintController::printController()->printWithValues(printValues(), sheetWindow());
}

QWidget *RVTableTabController::sheetWindow()
{
    QWidget *shown = window();
    if (!shown && x_table)
        shown = x_table->window();
    return shown;
}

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
    if (x_dateRangeControls)
        x_dateRangeControls->update();
}

void RVTableTabController::rebuildInstrumentPopUp()
{
    if (!x_instrumentPopUp)
        return;
    x_updatingControls = true;
    x_instrumentPopUp->clear();
    x_instrumentPopUp->addItem(kit::localized("All Instruments"));
    int current = 0;
    const kit::Array &choices = x_instrumentArrayController->arrangedObjects();
    for (std::size_t i = 0; i < choices.size(); ++i) {
        const kit::Value name = kit::valueForKeyPath(choices[i], u"name");
        x_instrumentPopUp->addItem(name.isString() ? name.toString() : choices[i].description());
        if (x_instrument && choices[i].toObject() == x_instrument.get())
            current = int(i) + 1;
    }
    if (x_instrument && current == 0) {
        // A filter instrument that has no rows now stays chosen and shown.
        const kit::Value name = x_instrument->valueForKey(u"name");
        x_instrumentPopUp->addItem(name.isString() ? name.toString() : QString());
        current = x_instrumentPopUp->count() - 1;
    }
    x_instrumentPopUp->setCurrentIndex(current);
    x_updatingControls = false;
}

void RVTableTabController::instrumentPopUpChanged(int index)
{
    if (x_updatingControls)
        return;
    const kit::Array &choices = x_instrumentArrayController->arrangedObjects();
    if (index <= 0) {
        setFilterInstrument(nullptr);
    } else if (std::size_t(index - 1) < choices.size()) {
        setFilterInstrument(choices[std::size_t(index - 1)].toObject<kit::ManagedObject>());
    }
}
