#include "RVInstrumentsContentViewController.h"

#include "portfolio/sidebar/RVSidebarMainController.h"

#include "app/sourcelist/RVSourceListItem.h"

#include "RVInstrumentPasteboard.h"
#include "RVInstrumentGridViewController.h"
#include "RVInstrumentTableViewController.h"
#include "app/RVMainWindowController.h"
#include "RVMultiplexingArrayController.h"

#include "gui/MenuExtensions.h"
#include "gui/RVColorLabelController.h"
#include "gui/RVSegmentedControl.h"
#include "gui/RVStackedViewController.h"
#include "gui/RVStaticSplitView.h"
#include "gui/RVViewControllerRegistry.h"

#include "foundation/RVBlockUtils.h"

#include "model/RVPortfolio.h"
#include "portfolio/sheets/RVCostBasisAdjustingTransactionSheetController.h"
#include "portfolio/sheets/RVIncomeTransactionSheetController.h"
#include "portfolio/sheets/RVOpeningTransactionSheetController.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/Class.h"
#include "kit/Format.h"
#include "kit/KeyValueCoding.h"
#include "kit/ui/ActionRouter.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

KIT_CLASS(RVInstrumentsContentViewController, RVContentViewController)
{
    using C = RVInstrumentsContentViewController;
    cls.property("instrumentArrayController", [](const C &c) {
           return kit::Value(kit::Ref<kit::Object>(c.instrumentArrayController()));
       })
        .property("numberOfSecurities", [](const C &c) { return kit::Value(c.numberOfSecurities()); })
        .property("numberOfSelectedSecurities", [](const C &c) { return kit::Value(c.numberOfSelectedSecurities()); })
        .property("statusText", [](const C &c) { return kit::Value(c.statusText()); })
        .manualChangeNotification({"instrumentArrayController", "numberOfSecurities", "numberOfSelectedSecurities", "statusText"});
}

namespace {

// The search field: Escape ends the search.
class SearchField : public QLineEdit
{
public:
    SearchField(QWidget *parent, std::function<void()> done) : QLineEdit(parent), done_(std::move(done)) {}

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Escape) {
            done_();
            event->accept();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }

private:
    std::function<void()> done_;
};

// The URI that names a row across launches: the object's own, or its instrument's.
QString identityOfObject(const kit::Value &object)
{
    if (auto *managed = object.toObject<kit::ManagedObject>())
        return managed->uriRepresentation();
    if (auto *instrument = kit::valueForKey(object, u"instrument").toObject<kit::ManagedObject>())
        return instrument->uriRepresentation();
    return QString();
}

const char *const kContextObjectsProperty = "rvContextObjects";

// Places the panes of the split view when it is first shown: the resizes it received while hidden
// come as one event without an old size, which the split view does not act on.
class SplitPlacement : public QObject
{
public:
    SplitPlacement(RVStaticSplitView *split, int sidebarWidth) : QObject(split), split_(split), sidebarWidth_(sidebarWidth)
    {
        split->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == split_ && event->type() == QEvent::Show) {
            const QList<QWidget *> panes = split_->subviews();
            const int width = split_->width(), height = split_->height();
            if (panes.size() == 2) {
                const bool sidebar = !panes[1]->isHidden();
                const int listWidth = sidebar ? std::max(0, width - sidebarWidth_ - 1) : width;
                panes[0]->setGeometry(0, 0, listWidth, height);
                panes[1]->setGeometry(listWidth + 1, 0, sidebarWidth_, height);
            }
        }
        return false;
    }

private:
    RVStaticSplitView *split_;
    int sidebarWidth_;
};

} // namespace

const QStringList &RVInstrumentsContentViewController::sheetActions()
{
    static const QStringList actions = {
        QStringLiteral("buySelectedInstrument:"),          QStringLiteral("shortSellSelectedInstrument:"),
        QStringLiteral("transferInSelectedInstrument:"),   QStringLiteral("reinvestmentForSelectedInstrument:"),
        QStringLiteral("enterIncomeForSelectedPosition:"), QStringLiteral("expenseTransactionSheet:"),
        QStringLiteral("returnOfCapitalTransactionSheet:"), QStringLiteral("costBasisAdjustmentTransactionSheet:")};
    return actions;
}

RVInstrumentsContentViewController::RVInstrumentsContentViewController()
    : RVContentViewController(nullptr), x_multiplexing(kit::make<RVMultiplexingArrayController>()),
      x_table(kit::make<RVInstrumentTableViewController>()), x_grid(kit::make<RVInstrumentGridViewController>()),
      x_stacked(kit::make<RVStackedViewController>())
{
    x_table->setMultiplexingSecuritiesArrayController(x_multiplexing.get());
    x_grid->setMultiplexingSecuritiesArrayController(x_multiplexing.get());
    addSubviewController(x_stacked.get());
    addSubviewController(x_table.get());
    addSubviewController(x_grid.get());
    // The sidebar by class name: a program without the portfolio library goes on without it.
    const kit::Ref<RVViewController> sidebar = RVViewControllerRegistry::make(QStringLiteral("RVSidebarMainController"));
    if (auto *main = dynamic_cast<RVSidebarMainController *>(sidebar.get())) {
        x_sidebar = kit::Ref<RVSidebarMainController>(main);
        addSubviewController(main);
    }
    x_arrangedObservation = x_multiplexing->observe(u"arrangedObjects", kit::ObservingNew, [this](const kit::Change &) {
        statusMayHaveChanged();
    });
    x_selectionObservation = x_multiplexing->observe(u"selectionIndexes", kit::ObservingNew, [this](const kit::Change &) {
        statusMayHaveChanged();
    });
    registerActions();
}

RVInstrumentsContentViewController::~RVInstrumentsContentViewController()
{
    delete x_contextMenuTemplate;
    delete x_contextMenu;
}

// ---- The list ----

void RVInstrumentsContentViewController::setInstrumentArrayController(kit::ArrayController *controller)
{
    KIT_ASSERT_MAIN_THREAD();
    if (controller != x_instrumentArrayController.get()) {
        const std::vector<kit::SortDescriptor> sort = x_multiplexing->sortDescriptors();
        x_multiplexing->bindContent(nullptr, u"");
        if (controller)
            x_multiplexing->bindContent(controller, u"arrangedObjects");
        else
            x_multiplexing->setContent({});
        changeValueForKey(u"instrumentArrayController",
                          [&] { x_instrumentArrayController = kit::Ref<kit::ArrayController>(controller); });
        x_multiplexing->setSortDescriptors(sort);
    }
    if (x_searchField) {
        const QSignalBlocker blocker(x_searchField);
        x_searchField->clear();
    }
    x_multiplexing->setFilterPredicate(kit::Predicate());
    x_table->setInstrumentArrayController(controller);
    statusMayHaveChanged();
}

kit::Array RVInstrumentsContentViewController::selectedObjects() const
{
    return x_multiplexing->selectedObjects();
}

std::vector<kit::Ref<kit::ManagedObject>> RVInstrumentsContentViewController::selectedInstruments() const
{
    std::vector<kit::Ref<kit::ManagedObject>> selected;
    for (const kit::Value &value : x_multiplexing->selectedObjects()) {
        if (auto *object = value.toObject<kit::ManagedObject>())
            selected.push_back(kit::Ref<kit::ManagedObject>(object));
        else if (auto *instrument = kit::valueForKey(value, u"instrument").toObject<kit::ManagedObject>())
            selected.push_back(kit::Ref<kit::ManagedObject>(instrument));
    }
    return selected;
}

void RVInstrumentsContentViewController::setSelectedInstruments(const std::vector<kit::Ref<kit::ManagedObject>> &instruments)
{
    KIT_ASSERT_MAIN_THREAD();
    QSet<const kit::Object *> wanted;
    for (const auto &instrument : instruments)
        wanted.insert(instrument.get());
    kit::Array objects;
    for (const kit::Value &row : x_multiplexing->arrangedObjects())
        if (wanted.contains(row.toObject()) || wanted.contains(kit::valueForKey(row, u"instrument").toObject()))
            objects.push_back(row);
    x_multiplexing->setSelectedObjects(objects);
    revealSelection();
}

void RVInstrumentsContentViewController::revealSelection()
{
    if (x_viewMode == 1)
        x_grid->revealSelection();
    else
        x_table->revealSelection();
}

void RVInstrumentsContentViewController::takeFirstResponder()
{
    if (x_viewMode == 1)
        x_grid->takeFirstResponder();
    else
        x_table->takeFirstResponder();
}

unsigned RVInstrumentsContentViewController::numberOfSecurities() const
{
    return static_cast<unsigned>(x_multiplexing->arrangedObjects().size());
}

unsigned RVInstrumentsContentViewController::numberOfSelectedSecurities() const
{
    return static_cast<unsigned>(x_multiplexing->selectionIndexes().count());
}

QString RVInstrumentsContentViewController::statusText() const
{
    const unsigned selected = numberOfSelectedSecurities();
    if (selected == 0)
        return numberOfSecurities() == 1 ? kit::localized("1 instrument")
                                         : kit::format(kit::localized("%d instruments"), numberOfSecurities());
    return kit::format(kit::localized("%d of %d selected"), selected, numberOfSecurities());
}

void RVInstrumentsContentViewController::statusMayHaveChanged()
{
    willChangeValueForKey(u"numberOfSecurities");
    willChangeValueForKey(u"numberOfSelectedSecurities");
    willChangeValueForKey(u"statusText");
    didChangeValueForKey(u"statusText");
    didChangeValueForKey(u"numberOfSelectedSecurities");
    didChangeValueForKey(u"numberOfSecurities");
    if (!active())
        return;
    if (auto *main = dynamic_cast<RVMainWindowController *>(windowController())) {
        if (QLabel *status = main->statusTextField())
            status->setText(statusText());
        // What the commands apply to changed: their shortcuts follow.
        main->validateMenus();
    }
}

// ---- The view ----

QWidget *RVInstrumentsContentViewController::loadView()
{
    auto *root = new QWidget;
    root->setObjectName(QStringLiteral("RVInstrumentsContentView"));
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    x_searchBarView = new QWidget(root);
    x_searchBarView->setObjectName(QStringLiteral("searchBarView"));
    auto *bar = new QHBoxLayout(x_searchBarView);
    bar->setContentsMargins(6, 3, 6, 3);
    x_searchKind = new QComboBox(x_searchBarView);
    x_searchKind->setObjectName(QStringLiteral("searchKind"));
    x_searchKind->addItem(kit::localized("Instrument"));
    x_searchKind->addItem(kit::localized("Symbol"));
    x_searchKind->setAccessibleName(kit::localized("Search in"));
    x_searchField = new SearchField(x_searchBarView, [this] { searchDone(); });
    x_searchField->setObjectName(QStringLiteral("searchField"));
    x_searchField->setClearButtonEnabled(true);
    x_searchField->setPlaceholderText(kit::localized("Name or symbol"));
    x_searchField->setAccessibleName(kit::localized("Search"));
    auto *done = new QPushButton(kit::localized("Done"), x_searchBarView);
    done->setObjectName(QStringLiteral("searchDoneButton"));
    bar->addWidget(x_searchKind);
    bar->addWidget(x_searchField, 1);
    bar->addWidget(done);
    QObject::connect(x_searchField, &QLineEdit::textChanged, x_searchField, [this] { applySearch(); });
    QObject::connect(x_searchKind, &QComboBox::currentIndexChanged, x_searchKind, [this] { applySearch(); });
    QObject::connect(done, &QPushButton::clicked, done, [this] { searchDone(); });
    layout->addWidget(x_searchBarView);
    x_searchBarView->hide();
    x_searchBarShown = false;

    x_splitView = new RVStaticSplitView(root);
    x_splitView->setObjectName(QStringLiteral("splitView"));
    QWidget *list = x_stacked->view();
    list->setObjectName(QStringLiteral("instrumentListContentView"));
    x_splitView->addSubview(list);
    x_sidebarPane = new QWidget;
    x_sidebarPane->setObjectName(QStringLiteral("sidebarPane"));
    x_sidebarPane->setMinimumWidth(200);
    x_sidebarPane->setAutoFillBackground(true);
    x_splitView->addSubview(x_sidebarPane);
    if (x_sidebar) {
        auto *sidebarLayout = new QVBoxLayout(x_sidebarPane);
        sidebarLayout->setContentsMargins(0, 0, 0, 0);
        sidebarLayout->setSpacing(0);
        sidebarLayout->addWidget(x_sidebar->view());
    }
    // The list takes every change of width; the sidebar keeps its own.
    constexpr int kWidth = 800, kHeight = 600, kSidebarWidth = 220;
    x_splitView->resize(kWidth, kHeight);
    list->setGeometry(0, 0, kWidth - kSidebarWidth - 1, kHeight);
    x_sidebarPane->setGeometry(kWidth - kSidebarWidth, 0, kSidebarWidth, kHeight);
    new SplitPlacement(x_splitView, kSidebarWidth);
    layout->addWidget(x_splitView, 1);
    x_splitView->collapseViewAtOffset(1, false);

    // The commands' shortcuts follow the focus into and out of the list.
    QObject::connect(qApp, &QApplication::focusChanged, root, [this, root](QWidget *old, QWidget *now) {
        const bool wasIn = old && root->isAncestorOf(old), isIn = now && root->isAncestorOf(now);
        if (wasIn != isIn && active())
            if (auto *main = dynamic_cast<RVMainWindowController *>(windowController()))
                main->validateMenus();
    });
    contextMenu(); // makes the template the table's rows use
    x_table->setRepresentedObject(representedObject());
    setViewMode(0);
    return root;
}

QWidget *RVInstrumentsContentViewController::controlsView()
{
    if (x_controlsView)
        return x_controlsView;
    x_controlsView = new QWidget;
    x_controlsView->setObjectName(QStringLiteral("instrumentControlsView"));
    auto *layout = new QHBoxLayout(x_controlsView);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    x_viewModeControl = new RVSegmentedControl(x_controlsView);
    x_viewModeControl->setObjectName(QStringLiteral("viewModeSegmentedControl"));
    x_viewModeControl->setSegmentCount(2);
    x_viewModeControl->setLabel(kit::localized("List"), 0);
    x_viewModeControl->setLabel(kit::localized("Grid"), 1);
    x_viewModeControl->setSelectedSegment(std::max(0, x_viewMode));
    x_viewModeControl->setAccessibleName(kit::localized("View mode"));
    QObject::connect(x_viewModeControl, &kit::SegmentedControl::activated, x_viewModeControl,
                     [this](int segment) { setViewMode(segment); });
    x_sidebarToggleButton = new QPushButton(kit::localized("Sidebar"), x_controlsView);
    x_sidebarToggleButton->setObjectName(QStringLiteral("sidebarToggleButton"));
    x_sidebarToggleButton->setCheckable(true);
    x_sidebarToggleButton->setChecked(isSidebarVisible());
    x_sidebarToggleButton->setFocusPolicy(Qt::NoFocus);
    QObject::connect(x_sidebarToggleButton, &QPushButton::clicked, x_sidebarToggleButton,
                     [this] { toggleSidebarVisible(); });
    layout->addWidget(x_viewModeControl);
    layout->addWidget(x_sidebarToggleButton);
    x_controlsView->adjustSize();
    x_controlsView->setFixedWidth(x_controlsView->sizeHint().width());
    return x_controlsView;
}

void RVInstrumentsContentViewController::setViewMode(int mode)
{
    KIT_ASSERT_MAIN_THREAD();
    // 0 the list, 1 the grid; anything else is the list.
    if (mode != 1)
        mode = 0;
    if (mode == x_viewMode)
        return;
    const bool hadFocus = x_stacked->isViewLoaded() && QApplication::focusWidget() &&
                          x_stacked->view()->isAncestorOf(QApplication::focusWidget());
    const std::vector<kit::SortDescriptor> sort = x_multiplexing->sortDescriptors();
    const kit::Array selection = x_multiplexing->selectedObjects();
    const bool wasActive = x_viewMode >= 0;
    RVContentViewController *previous = x_viewMode == 1 ? static_cast<RVContentViewController *>(x_grid.get()) : x_table.get();
    RVContentViewController *next = mode == 1 ? static_cast<RVContentViewController *>(x_grid.get()) : x_table.get();
    x_viewMode = mode;
    if (wasActive && active()) {
        previous->setActive(false);
        next->setActive(true);
    }
    x_stacked->setActiveViewController(next);
    x_multiplexing->setSortDescriptors(sort);
    x_multiplexing->setSelectedObjects(selection);
    if (x_viewModeControl)
        x_viewModeControl->setSelectedSegment(mode);
    if (hadFocus)
        takeFirstResponder();
}

void RVInstrumentsContentViewController::willActivate()
{
    RVContentViewController::willActivate();
    view();
    if (x_sidebar) {
        x_sidebar->setRepresentedObject(kit::Value(static_cast<kit::Object *>(x_multiplexing.get())));
        if (isSidebarVisible())
            x_sidebar->setActive(true);
    }
    if (x_viewMode == 1)
        x_grid->setActive(true);
    else
        x_table->setActive(true);
    statusMayHaveChanged();
}

void RVInstrumentsContentViewController::willDeactivate()
{
    RVContentViewController::willDeactivate();
    if (x_sidebar)
        x_sidebar->setActive(false);
    x_table->setActive(false);
    x_grid->setActive(false);
}

void RVInstrumentsContentViewController::willCleanUp()
{
    x_arrangedObservation.invalidate();
    x_selectionObservation.invalidate();
    x_multiplexing->bindContent(nullptr, u"");
    RVContentViewController::willCleanUp();
}

void RVInstrumentsContentViewController::setRepresentedObject(const kit::Value &object)
{
    RVContentViewController::setRepresentedObject(object);
    x_table->setRepresentedObject(object);
    x_grid->setRepresentedObject(object);
}

QMenu *RVInstrumentsContentViewController::columnsMenu()
{
    return x_table->columnsMenu();
}

// ---- Search ----

void RVInstrumentsContentViewController::applySearch()
{
    const QString text = x_searchField ? x_searchField->text() : QString();
    if (text.isEmpty()) {
        x_multiplexing->setFilterPredicate(kit::Predicate());
        return;
    }
    const bool symbol = x_searchKind && x_searchKind->currentIndex() == SearchBySymbol;
    x_multiplexing->setFilterPredicate(kit::Predicate::predicateWithFormat(
        symbol ? u"symbol CONTAINS[c] %@" : u"name CONTAINS[c] %@", kit::Array{kit::Value(text)}));
}

void RVInstrumentsContentViewController::setSearchText(const QString &text, SearchKind kind)
{
    view();
    {
        const QSignalBlocker blocker(x_searchKind);
        x_searchKind->setCurrentIndex(kind);
    }
    x_searchField->setText(text);
    applySearch();
}

bool RVInstrumentsContentViewController::isSearchBarVisible() const
{
    return x_searchBarShown;
}

void RVInstrumentsContentViewController::setSearchBarVisible(bool visible)
{
    view();
    if (visible == x_searchBarShown)
        return;
    x_searchBarShown = visible;
    // The bar slides along the top edge of the list: its height grows from nothing, or shrinks to
    // nothing, while the list gives or takes the room.
    const int from = x_searchBarView->isHidden() ? 0 : x_searchBarView->height();
    if (x_searchBarSlide)
        x_searchBarSlide->stop();
    if (visible) {
        x_searchBarView->setMaximumHeight(from);
        x_searchBarView->show();
    }
    const int to = visible ? x_searchBarView->sizeHint().height() : 0;
    auto *slide = new QVariantAnimation(x_searchBarView);
    x_searchBarSlide = slide;
    slide->setDuration(int(kSearchBarSlideSeconds * 1000));
    slide->setStartValue(from);
    slide->setEndValue(to);
    QPointer<QWidget> bar = x_searchBarView;
    QObject::connect(slide, &QVariantAnimation::valueChanged, slide, [bar](const QVariant &height) {
        if (bar)
            bar->setMaximumHeight(height.toInt());
    });
    QObject::connect(slide, &QVariantAnimation::finished, slide, [bar, visible] {
        if (!bar)
            return;
        // Shown: free to follow its contents again; hidden: gone, the field with it.
        if (!visible)
            bar->hide();
        bar->setMaximumHeight(QWIDGETSIZE_MAX);
    });
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

void RVInstrumentsContentViewController::find()
{
    setSearchBarVisible(true);
    x_searchField->setFocus(Qt::ShortcutFocusReason);
    x_searchField->selectAll();
}

void RVInstrumentsContentViewController::searchDone()
{
    setSearchBarVisible(false);
    x_searchField->clear();
    x_multiplexing->setFilterPredicate(kit::Predicate());
    takeFirstResponder();
}

// ---- Sidebar ----

bool RVInstrumentsContentViewController::isSidebarVisible() const
{
    return x_splitView && !x_splitView->isViewCollapsedAtOffset(1);
}

void RVInstrumentsContentViewController::setSidebarVisible(bool visible)
{
    view();
    if (visible != isSidebarVisible()) {
        if (visible) {
            if (x_sidebar && active())
                x_sidebar->setActive(true);
            x_splitView->uncollapseViewAtOffset(1, false);
        } else {
            x_splitView->collapseViewAtOffset(1, false);
            if (x_sidebar)
                x_sidebar->setActive(false);
        }
    }
    if (x_sidebarToggleButton)
        x_sidebarToggleButton->setChecked(isSidebarVisible());
}

bool RVInstrumentsContentViewController::showSidebarPane(int index)
{
    if (!x_sidebar || !x_sidebar->isSidebarPanelWithIndexSelectable(index))
        return false;
    setSidebarVisible(true);
    x_sidebar->selectSidebarPaneWithIndex(index);
    return true;
}

void RVInstrumentsContentViewController::beginEditInSidebar()
{
    if (!x_sidebar)
        return;
    setSidebarVisible(true);
    x_sidebar->editName();
}

// ---- Configuration ----

kit::Dictionary RVInstrumentsContentViewController::configuration() const
{
    kit::Dictionary configuration;
    configuration.insert(kit::Value("TableViewConfiguration"), kit::Value(x_table->configuration()));
    if (const kit::Dictionary grid = x_grid->configuration(); !grid.isEmpty())
        configuration.insert(kit::Value("GridViewConfiguration"), kit::Value(grid));
    if (x_splitView)
        configuration.insert(kit::Value("SideBarHidden"), kit::Value(!isSidebarVisible()));
    kit::Array selection;
    for (const kit::Value &object : x_multiplexing->selectedObjects())
        if (const QString uri = identityOfObject(object); !uri.isEmpty())
            selection.push_back(kit::Value(uri));
    configuration.insert(kit::Value("SelectionData"), kit::Value(selection));
    configuration.insert(kit::Value("SortDescriptorsData"),
                         RVMultiplexingArrayController::sortDescriptorsPropertyList(x_multiplexing->sortDescriptors()));
    configuration.insert(kit::Value("ViewMode"), kit::Value(std::max(0, x_viewMode)));
    const kit::Dictionary sidebar = x_sidebar ? x_sidebar->configuration() : x_sidebarConfiguration;
    if (!sidebar.isEmpty())
        configuration.insert(kit::Value("SidebarConfiguration"), kit::Value(sidebar));
    return configuration;
}

void RVInstrumentsContentViewController::setConfiguration(const std::optional<kit::Dictionary> &given)
{
    KIT_ASSERT_MAIN_THREAD();
    view();
    const kit::Dictionary configuration = given.value_or(kit::Dictionary());
    x_multiplexing->setSortDescriptors({});
    auto dictionary = [&](const char *key) -> std::optional<kit::Dictionary> {
        const kit::Value &value = configuration.value(kit::Value(key));
        if (value.isDictionary())
            return value.toDictionary();
        return std::nullopt;
    };
    x_table->setConfiguration(dictionary("TableViewConfiguration"));
    x_grid->setConfiguration(dictionary("GridViewConfiguration"));
    x_sidebarConfiguration = dictionary("SidebarConfiguration").value_or(kit::Dictionary());
    if (x_sidebar)
        x_sidebar->setConfiguration(dictionary("SidebarConfiguration"));
    if (const kit::Value &hidden = configuration.value(kit::Value("SideBarHidden")); hidden.isNumber())
        setSidebarVisible(!hidden.toBool());
    if (x_sidebarToggleButton)
        x_sidebarToggleButton->setChecked(isSidebarVisible());
    if (const kit::Value *sort = configuration.find(kit::Value("SortDescriptorsData")))
        x_multiplexing->setSortDescriptors(RVMultiplexingArrayController::sortDescriptorsFromPropertyList(*sort));
    const kit::Value &mode = configuration.value(kit::Value("ViewMode"));
    setViewMode(mode.isNumber() ? mode.toInt() : 0);
    // The selection once the content has arrived; a later configuration cancels it.
    const unsigned generation = ++x_configurationGeneration;
    if (const kit::Value *selection = configuration.find(kit::Value("SelectionData"))) {
        kit::WeakRef<RVInstrumentsContentViewController> weak(this);
        const kit::Value data = *selection;
        RVRunOnRunLoop([weak, data, generation] {
            if (kit::Ref<RVInstrumentsContentViewController> self = weak.lock();
                self && self->x_configurationGeneration == generation)
                self->applySelectionData(data);
        });
    }
}

void RVInstrumentsContentViewController::applySelectionData(const kit::Value &data)
{
    if (!data.isArray())
        return;
    QSet<QString> uris;
    for (const kit::Value &entry : data.toArray())
        if (entry.isString())
            uris.insert(entry.toString());
    kit::Array objects;
    for (const kit::Value &row : x_multiplexing->arrangedObjects())
        if (uris.contains(identityOfObject(row)))
            objects.push_back(row);
    if (!objects.empty()) {
        x_multiplexing->setSelectedObjects(objects);
        revealSelection();
    }
}

// ---- Actions ----

kit::Array RVInstrumentsContentViewController::objectsOfSender(QObject *sender) const
{
    if (auto *item = qobject_cast<QAction *>(sender)) {
        const kit::Value represented = kit::representedObject(item);
        if (represented.isArray())
            return represented.toArray();
        // An item of a submenu (the labels) takes the objects of the item that carries the submenu.
        if (auto *menu = qobject_cast<QMenu *>(item->parent())) {
            const QVariant carried = menu->property(kContextObjectsProperty);
            if (carried.canConvert<kit::Value>() && carried.value<kit::Value>().isArray())
                return carried.value<kit::Value>().toArray();
        }
    }
    return x_multiplexing->selectedObjects();
}

kit::Ref<kit::ManagedObject> RVInstrumentsContentViewController::instrumentOfSender(QObject *sender) const
{
    const kit::Array objects = objectsOfSender(sender);
    if (objects.size() != 1)
        return {};
    return kit::Ref<kit::ManagedObject>(kit::valueForKey(objects.front(), u"instrument").toObject<kit::ManagedObject>());
}

RVPortfolio *RVInstrumentsContentViewController::defaultPortfolio() const
{
    auto *main = dynamic_cast<RVMainWindowController *>(windowController());
    if (!main)
        return nullptr;
    return dynamic_cast<RVPortfolio *>(main->selectedPortfolio().get());
}

namespace {

// The plain watch list shown (not a folder, not a smart list): the one whose instruments can be
// removed and pasted into.
kit::ManagedObject *plainWatchList(kit::Object *item)
{
    auto *list = dynamic_cast<kit::ManagedObject *>(item);
    return list && list->entity() && list->entity()->name() == QLatin1String("WatchList") ? list : nullptr;
}

} // namespace

bool RVInstrumentsContentViewController::representedItemDeletes() const
{
    kit::Object *item = representedObject().toObject();
    if (dynamic_cast<RVLibrarySourceListItem *>(item) || plainWatchList(item))
        return true;
    return item && item->objectClass().method(u"promptToDeleteObjects:");
}

void RVInstrumentsContentViewController::deleteObjects(const kit::Array &objects)
{
    kit::Object *item = representedObject().toObject();
    if (!item || objects.empty())
        return;
    std::vector<kit::Ref<kit::ManagedObject>> instruments;
    for (const kit::Value &object : objects) {
        auto *instrument = kit::valueForKey(object, u"instrument").toObject<kit::ManagedObject>();
        if (!instrument)
            instrument = object.toObject<kit::ManagedObject>();
        if (instrument)
            instruments.push_back(kit::Ref<kit::ManagedObject>(instrument));
    }
    if (auto *library = dynamic_cast<RVLibrarySourceListItem *>(item)) {
        library->promptToDeleteObjects(instruments, window());
        return;
    }
    if (kit::ManagedObject *list = plainWatchList(item)) {
        RVWatchListSourceListItem::promptToDeleteObjects(list, instruments, window());
        return;
    }
    if (const kit::Method *method = item->objectClass().method(u"promptToDeleteObjects:"))
        method->invoke(item, {kit::Value(objects)});
}

void RVInstrumentsContentViewController::takeLabel(QObject *sender)
{
    auto *item = qobject_cast<QAction *>(sender);
    if (!item)
        return;
    const kit::Value label = kit::representedObject(item);
    for (const kit::Value &object : objectsOfSender(sender))
        kit::setValueForKeyPath(object, label.isNumber() ? label : kit::Value(), u"coloredLabel");
    if (x_table->isViewLoaded())
        x_table->instrumentsTableView()->viewport()->update();
}

void RVInstrumentsContentViewController::openSheet(const QString &action, QObject *sender)
{
    kit::Ref<kit::ManagedObject> object = instrumentOfSender(sender);
    auto *instrument = dynamic_cast<RVManagedObject *>(object.get());
    RVPortfolio *portfolio = defaultPortfolio();
    QWidget *parent = window();
    if (!instrument || !portfolio || !parent)
        return;
    if (action == u"buySelectedInstrument:")
        RVOpeningTransactionSheetController::runBuySheetWithWindow(parent, instrument, portfolio);
    else if (action == u"shortSellSelectedInstrument:")
        RVOpeningTransactionSheetController::runShortSellSheetWithWindow(parent, instrument, portfolio);
    else if (action == u"transferInSelectedInstrument:")
        RVOpeningTransactionSheetController::runTransferInSheetWithWindow(parent, instrument, portfolio);
    else if (action == u"reinvestmentForSelectedInstrument:")
        RVOpeningTransactionSheetController::runReinvestmentSheetWithWindow(parent, instrument, portfolio);
    else if (action == u"enterIncomeForSelectedPosition:")
        RVIncomeTransactionSheetController::runSheetWithWindow(parent, instrument, portfolio);
    else if (action == u"expenseTransactionSheet:")
        RVCostBasisAdjustingTransactionSheetController::runExpenseSheetWithWindow(parent, instrument, portfolio);
    else if (action == u"returnOfCapitalTransactionSheet:")
        RVCostBasisAdjustingTransactionSheetController::runReturnOfCapitalSheetWithWindow(parent, instrument, portfolio);
    else if (action == u"costBasisAdjustmentTransactionSheet:")
        RVCostBasisAdjustingTransactionSheetController::runCostBasisAdjustmentSheetWithWindow(parent, instrument, portfolio);
}

void RVInstrumentsContentViewController::registerActions()
{
    auto tableShown = [this](kit::UserInterfaceItem &) { return x_table && x_table->instrumentsTableView(); };
    addAction(QStringLiteral("exportInstrumentsToCSV:"), [this](QObject *) {
        if (x_table)
            x_table->exportInstrumentsToCSV();
    }, tableShown);
    addAction(QStringLiteral("printContent:"), [this](QObject *) {
        if (x_table)
            x_table->printContent();
    }, tableShown);

    for (const QString &action : sheetActions())
        addAction(action, [this, action](QObject *sender) { openSheet(action, sender); },
                  [this](kit::UserInterfaceItem &item) {
                      return instrumentOfSender(item.object()) && defaultPortfolio();
                  });

    auto deleteValidator = [this](kit::UserInterfaceItem &item) {
        const std::size_t count = objectsOfSender(item.object()).size();
        if (item.action() == u"deleteInstrument:")
            item.setTitle(count > 1 ? kit::localized("Delete Instruments…") : kit::localized("Delete Instrument…"));
        return representedItemDeletes() && count > 0;
    };
    auto deleteHandler = [this](QObject *sender) { deleteObjects(objectsOfSender(sender)); };
    addAction(QStringLiteral("delete:"), deleteHandler, deleteValidator);
    addAction(QStringLiteral("deleteInstrument:"), deleteHandler, deleteValidator);

    addAction(QStringLiteral("paste:"),
              [this](QObject *) {
                  kit::Object *item = representedObject().toObject();
                  const QMimeData *data = QApplication::clipboard()->mimeData();
                  if (!item || !data)
                      return;
                  if (kit::ManagedObject *list = plainWatchList(item)) {
                      RVWatchListSourceListItem::acceptPaste(list, *data);
                      return;
                  }
                  const QStringList uris = RVInstrumentURIsFromMimeData(data);
                  if (uris.isEmpty())
                      return;
                  kit::Array values;
                  for (const QString &uri : uris)
                      values.push_back(kit::Value(uri));
                  if (const kit::Method *method = item->objectClass().method(u"acceptPaste:"))
                      method->invoke(item, {kit::Value(values)});
              },
              [this](kit::UserInterfaceItem &) {
                  kit::Object *item = representedObject().toObject();
                  const QMimeData *data = QApplication::clipboard()->mimeData();
                  if (kit::ManagedObject *list = plainWatchList(item))
                      return data && RVWatchListSourceListItem::validatePaste(list, *data);
                  return item && item->objectClass().method(u"acceptPaste:") &&
                         !RVInstrumentURIsFromMimeData(data).isEmpty();
              });

    addAction(QStringLiteral("find:"), [this](QObject *) { find(); });
    addAction(QStringLiteral("searchDone:"), [this](QObject *) { searchDone(); });
    addAction(QStringLiteral("viewAsList:"), [this](QObject *) { setViewMode(0); }, [this](kit::UserInterfaceItem &item) {
        item.setState(x_viewMode == 0 ? kit::ControlState::On : kit::ControlState::Off);
        return true;
    });
    addAction(QStringLiteral("viewAsGrid:"), [this](QObject *) { setViewMode(1); }, [this](kit::UserInterfaceItem &item) {
        item.setState(x_viewMode == 1 ? kit::ControlState::On : kit::ControlState::Off);
        return true;
    });
    addAction(QStringLiteral("toggleSidebarVisible:"), [this](QObject *) { toggleSidebarVisible(); },
              [this](kit::UserInterfaceItem &item) {
                  item.setTitle(isSidebarVisible() ? kit::localized("Hide Sidebar") : kit::localized("Show Sidebar"));
                  return true;
              });
    addAction(QStringLiteral("showSidebarPane:"), [this](QObject *sender) { showSidebarPane(kit::tag(sender)); },
              [this](kit::UserInterfaceItem &item) {
                  if (!x_sidebar || !x_sidebar->isSidebarPanelWithIndexSelectable(item.tag()))
                      return false;
                  item.setState(x_sidebar->selectedSidebarPane() == item.tag() ? kit::ControlState::On
                                                                               : kit::ControlState::Off);
                  return true;
              });
    addAction(QStringLiteral("beginEditInSidebar"), [this](QObject *) { beginEditInSidebar(); });
    addAction(QStringLiteral("takeLabel:"), [this](QObject *sender) { takeLabel(sender); },
              [this](kit::UserInterfaceItem &item) { return !objectsOfSender(item.object()).empty(); });
    addAction(QStringLiteral("dummyActionForLabelsMenu:"), [](QObject *) {}, [this](kit::UserInterfaceItem &item) {
        auto *action = qobject_cast<QAction *>(item.object());
        const kit::Array objects = objectsOfSender(item.object());
        if (action) {
            QMenu *labels = action->menu();
            if (!labels) {
                labels = RVColorLabelController::sharedInstance().colorLabelMenu(qobject_cast<QWidget *>(action->parent()));
                action->setMenu(labels);
            }
            const kit::Value represented = kit::representedObject(action);
            labels->setProperty(kContextObjectsProperty,
                                represented.isArray() ? QVariant::fromValue(represented) : QVariant());
        }
        return !objects.empty();
    });
    addAction(QStringLiteral("revealInLibrary:"),
              [this](QObject *sender) {
                  kit::Ref<kit::ManagedObject> instrument = instrumentOfSender(sender);
                  if (auto *main = dynamic_cast<RVMainWindowController *>(windowController()); main && instrument)
                      main->revealInstrumentInLibrary(instrument.get());
              },
              [this](kit::UserInterfaceItem &item) {
                  return instrumentOfSender(item.object()) && dynamic_cast<RVMainWindowController *>(windowController());
              });
}

void RVInstrumentsContentViewController::buildContextMenuTemplate(QMenu *menu)
{
    kit::addMenuItem(menu, kit::localized("Buy…"), QStringLiteral("buySelectedInstrument:"));
    kit::addMenuItem(menu, kit::localized("Short Sell…"), QStringLiteral("shortSellSelectedInstrument:"));
    kit::addMenuItem(menu, kit::localized("Transfer In…"), QStringLiteral("transferInSelectedInstrument:"));
    kit::addMenuItem(menu, kit::localized("Reinvestment…"), QStringLiteral("reinvestmentForSelectedInstrument:"));
    menu->addSeparator();
    kit::addMenuItem(menu, kit::localized("Income…"), QStringLiteral("enterIncomeForSelectedPosition:"));
    kit::addMenuItem(menu, kit::localized("Expense…"), QStringLiteral("expenseTransactionSheet:"));
    kit::addMenuItem(menu, kit::localized("Return of Capital…"), QStringLiteral("returnOfCapitalTransactionSheet:"));
    kit::addMenuItem(menu, kit::localized("Cost Basis Adjustment…"), QStringLiteral("costBasisAdjustmentTransactionSheet:"));
    menu->addSeparator();
    kit::addMenuItem(menu, kit::localized("Label"), QStringLiteral("dummyActionForLabelsMenu:"));
    menu->addSeparator();
    kit::addMenuItem(menu, kit::localized("Copy"), QStringLiteral("copy:"));
    kit::addMenuItem(menu, kit::localized("Reveal in Library"), QStringLiteral("revealInLibrary:"));
    kit::addMenuItem(menu, kit::localized("Delete Instrument…"), QStringLiteral("deleteInstrument:"));
}

QMenu *RVInstrumentsContentViewController::contextMenu()
{
    if (!x_contextMenuTemplate) {
        x_contextMenuTemplate = new QMenu;
        x_contextMenuTemplate->setObjectName(QStringLiteral("contextMenuTemplate"));
        buildContextMenuTemplate(x_contextMenuTemplate);
        x_table->setContextMenuTemplate(x_contextMenuTemplate);
    }
    if (!x_contextMenu) {
        // The action menu of the bottom bar: the template, validated and trimmed on every opening.
        x_contextMenu = new QMenu;
        x_contextMenu->setObjectName(QStringLiteral("actionMenu"));
        QMenu *menu = x_contextMenu;
        QObject::connect(menu, &QMenu::aboutToShow, menu, [this, menu] {
            menu->clear();
            for (QAction *item : x_contextMenuTemplate->actions()) {
                if (item->isSeparator()) {
                    menu->addSeparator();
                    continue;
                }
                QAction *copy = kit::addMenuItem(menu, kit::menuItemTitle(item), kit::action(item));
                kit::setTag(copy, kit::tag(item));
            }
            QWidget *start = view();
            if (x_viewMode == 1 && x_grid->isViewLoaded())
                start = x_grid->gridView();
            else if (x_table->isViewLoaded())
                start = x_table->instrumentsTableView();
            kit::ActionRouter::shared().validateMenu(menu, start);
            trim(menu);
        });
    }
    return x_contextMenu;
}
