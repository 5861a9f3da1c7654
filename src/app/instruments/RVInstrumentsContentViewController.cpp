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
    cls.property("instrumentArrayController",
                 [](const C &c) { return kit::Value(kit::Ref<kit::Object>(c.instrumentArrayController())); })
        .property("numberOfSecurities", [](const C &c) { return kit::Value(c.numberOfSecurities()); })
        .property("numberOfSelectedSecurities", [](const C &c) { return kit::Value(c.numberOfSelectedSecurities()); })
        .property("statusText", [](const C &c) { return kit::Value(c.statusText()); })
        .manualChangeNotification(
            {"instrumentArrayController", "numberOfSecurities", "numberOfSelectedSecurities", "statusText"});
}

namespace {

// The search field: Escape ends the search.
class SearchField : public QLineEdit
{
public:
    SearchField(QWidget *parent, std::function<void()> done) : QLineEdit(parent), done_(std::move(done)) { }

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
// The sidebar's width: the longest labels of a bond's details beside a whole row of label swatches.
constexpr int kSidebarWidth = 260;

// Places the panes of the split view when it is first shown: the resizes it received while hidden
// come as one event without an old size, which the split view does not act on.
class SplitPlacement : public QObject
{
public:
    SplitPlacement(RVStaticSplitView *split, int sidebarWidth)
        : QObject(split), split_(split), sidebarWidth_(sidebarWidth)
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
        QStringLiteral("buySelectedInstrument:"),           QStringLiteral("shortSellSelectedInstrument:"),
        QStringLiteral("transferInSelectedInstrument:"),    QStringLiteral("reinvestmentForSelectedInstrument:"),
        QStringLiteral("enterIncomeForSelectedPosition:"),  QStringLiteral("expenseTransactionSheet:"),
        QStringLiteral("returnOfCapitalTransactionSheet:"), QStringLiteral("costBasisAdjustmentTransactionSheet:")};
    return actions;
}

RVInstrumentsContentViewController::RVInstrumentsContentViewController()
    : RVContentViewController(nullptr), multiplexing_(kit::make<RVMultiplexingArrayController>()),
      table_(kit::make<RVInstrumentTableViewController>()), grid_(kit::make<RVInstrumentGridViewController>()),
      stacked_(kit::make<RVStackedViewController>())
{
    table_->setMultiplexingSecuritiesArrayController(multiplexing_.get());
    grid_->setMultiplexingSecuritiesArrayController(multiplexing_.get());
    addSubviewController(stacked_.get());
    addSubviewController(table_.get());
    addSubviewController(grid_.get());
    // The sidebar by class name: a program without the portfolio library goes on without it.
    const kit::Ref<RVViewController> sidebar =
        RVViewControllerRegistry::make(QStringLiteral("RVSidebarMainController"));
    if (auto *main = dynamic_cast<RVSidebarMainController *>(sidebar.get())) {
        sidebar_ = kit::Ref<RVSidebarMainController>(main);
        addSubviewController(main);
    }
    arrangedObservation_ = multiplexing_->observe(u"arrangedObjects", kit::ObservingNew,
                                                  [this](const kit::Change &) { statusMayHaveChanged(); });
    selectionObservation_ = multiplexing_->observe(u"selectionIndexes", kit::ObservingNew,
                                                   [this](const kit::Change &) { statusMayHaveChanged(); });
    registerActions();
}

RVInstrumentsContentViewController::~RVInstrumentsContentViewController()
{
    delete contextMenuTemplate_;
    delete contextMenu_;
    // The controls are the pane's: while another pane shows they are out of the window's bar, a
    // hidden widget of their own, and would stay behind.
    delete controlsView_;
}

// ---- The list ----

void RVInstrumentsContentViewController::setInstrumentArrayController(kit::ArrayController *controller)
{
    KIT_ASSERT_MAIN_THREAD();
    if (controller != instrumentArrayController_.get()) {
        const std::vector<kit::SortDescriptor> sort = multiplexing_->sortDescriptors();
        multiplexing_->bindContent(nullptr, u"");
        if (controller)
            multiplexing_->bindContent(controller, u"arrangedObjects");
        else
            multiplexing_->setContent({});
        changeValueForKey(u"instrumentArrayController",
                          [&] { instrumentArrayController_ = kit::Ref<kit::ArrayController>(controller); });
        multiplexing_->setSortDescriptors(sort);
    }
    if (searchField_) {
        const QSignalBlocker blocker(searchField_);
        searchField_->clear();
    }
    multiplexing_->setFilterPredicate(kit::Predicate());
    table_->setInstrumentArrayController(controller);
    statusMayHaveChanged();
}

kit::Array RVInstrumentsContentViewController::selectedObjects() const { return multiplexing_->selectedObjects(); }

std::vector<kit::Ref<kit::ManagedObject>> RVInstrumentsContentViewController::selectedInstruments() const
{
    std::vector<kit::Ref<kit::ManagedObject>> selected;
    for (const kit::Value &value : multiplexing_->selectedObjects()) {
        if (auto *object = value.toObject<kit::ManagedObject>())
            selected.push_back(kit::Ref<kit::ManagedObject>(object));
        else if (auto *instrument = kit::valueForKey(value, u"instrument").toObject<kit::ManagedObject>())
            selected.push_back(kit::Ref<kit::ManagedObject>(instrument));
    }
    return selected;
}

void RVInstrumentsContentViewController::setSelectedInstruments(
    const std::vector<kit::Ref<kit::ManagedObject>> &instruments)
{
    KIT_ASSERT_MAIN_THREAD();
    QSet<const kit::Object *> wanted;
    for (const auto &instrument : instruments)
        wanted.insert(instrument.get());
    kit::Array objects;
    for (const kit::Value &row : multiplexing_->arrangedObjects())
        if (wanted.contains(row.toObject()) || wanted.contains(kit::valueForKey(row, u"instrument").toObject()))
            objects.push_back(row);
    multiplexing_->setSelectedObjects(objects);
    revealSelection();
}

void RVInstrumentsContentViewController::revealSelection()
{
    if (viewMode_ == 1)
        grid_->revealSelection();
    else
        table_->revealSelection();
}

void RVInstrumentsContentViewController::takeFirstResponder()
{
    if (viewMode_ == 1)
        grid_->takeFirstResponder();
    else
        table_->takeFirstResponder();
}

unsigned RVInstrumentsContentViewController::numberOfSecurities() const
{
    return static_cast<unsigned>(multiplexing_->arrangedObjects().size());
}

unsigned RVInstrumentsContentViewController::numberOfSelectedSecurities() const
{
    return static_cast<unsigned>(multiplexing_->selectionIndexes().count());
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

    searchBarView_ = new QWidget(root);
    searchBarView_->setObjectName(QStringLiteral("searchBarView"));
    auto *bar = new QHBoxLayout(searchBarView_);
    bar->setContentsMargins(6, 3, 6, 3);
    searchKind_ = new QComboBox(searchBarView_);
    searchKind_->setObjectName(QStringLiteral("searchKind"));
    searchKind_->addItem(kit::localized("Instrument"));
    searchKind_->addItem(kit::localized("Symbol"));
    searchKind_->setAccessibleName(kit::localized("Search in"));
    searchField_ = new SearchField(searchBarView_, [this] { searchDone(); });
    searchField_->setObjectName(QStringLiteral("searchField"));
    searchField_->setClearButtonEnabled(true);
    searchField_->setPlaceholderText(kit::localized("Name or symbol"));
    searchField_->setAccessibleName(kit::localized("Search"));
    auto *done = new QPushButton(kit::localized("Done"), searchBarView_);
    done->setObjectName(QStringLiteral("searchDoneButton"));
    bar->addWidget(searchKind_);
    bar->addWidget(searchField_, 1);
    bar->addWidget(done);
    QObject::connect(searchField_, &QLineEdit::textChanged, searchField_, [this] { applySearch(); });
    QObject::connect(searchKind_, &QComboBox::currentIndexChanged, searchKind_, [this] { applySearch(); });
    QObject::connect(done, &QPushButton::clicked, done, [this] { searchDone(); });
    layout->addWidget(searchBarView_);
    searchBarView_->hide();
    searchBarShown_ = false;

    splitView_ = new RVStaticSplitView(root);
    splitView_->setObjectName(QStringLiteral("splitView"));
    QWidget *list = stacked_->view();
    list->setObjectName(QStringLiteral("instrumentListContentView"));
    splitView_->addSubview(list);
    sidebarPane_ = new QWidget;
    sidebarPane_->setObjectName(QStringLiteral("sidebarPane"));
    sidebarPane_->setMinimumWidth(kSidebarWidth);
    sidebarPane_->setAutoFillBackground(true);
    splitView_->addSubview(sidebarPane_);
    if (sidebar_) {
        auto *sidebarLayout = new QVBoxLayout(sidebarPane_);
        sidebarLayout->setContentsMargins(0, 0, 0, 0);
        sidebarLayout->setSpacing(0);
        sidebarLayout->addWidget(sidebar_->view());
    }
    // The list takes every change of width; the sidebar keeps its own.
    constexpr int kWidth = 800, kHeight = 600;
    splitView_->resize(kWidth, kHeight);
    list->setGeometry(0, 0, kWidth - kSidebarWidth - 1, kHeight);
    sidebarPane_->setGeometry(kWidth - kSidebarWidth, 0, kSidebarWidth, kHeight);
    new SplitPlacement(splitView_, kSidebarWidth);
    layout->addWidget(splitView_, 1);
    splitView_->collapseViewAtOffset(1, false);

    // The commands' shortcuts follow the focus into and out of the list.
    QObject::connect(qApp, &QApplication::focusChanged, root, [this, root](QWidget *old, QWidget *now) {
        const bool wasIn = old && root->isAncestorOf(old), isIn = now && root->isAncestorOf(now);
        if (wasIn != isIn && active())
            if (auto *main = dynamic_cast<RVMainWindowController *>(windowController()))
                main->validateMenus();
    });
    contextMenu(); // makes the template the table's rows use
    table_->setRepresentedObject(representedObject());
    setViewMode(0);
    return root;
}

QWidget *RVInstrumentsContentViewController::controlsView()
{
    if (controlsView_)
        return controlsView_;
    controlsView_ = new QWidget;
    controlsView_->setObjectName(QStringLiteral("instrumentControlsView"));
    auto *layout = new QHBoxLayout(controlsView_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    viewModeControl_ = new RVSegmentedControl(controlsView_);
    viewModeControl_->setObjectName(QStringLiteral("viewModeSegmentedControl"));
    viewModeControl_->setSegmentCount(2);
    viewModeControl_->setLabel(kit::localized("List"), 0);
    viewModeControl_->setLabel(kit::localized("Grid"), 1);
    viewModeControl_->setSelectedSegment(std::max(0, viewMode_));
    viewModeControl_->setAccessibleName(kit::localized("View mode"));
    QObject::connect(viewModeControl_, &kit::SegmentedControl::activated, viewModeControl_,
                     [this](int segment) { setViewMode(segment); });
    sidebarToggleButton_ = new QPushButton(kit::localized("Sidebar"), controlsView_);
    sidebarToggleButton_->setObjectName(QStringLiteral("sidebarToggleButton"));
    sidebarToggleButton_->setCheckable(true);
    sidebarToggleButton_->setChecked(isSidebarVisible());
    sidebarToggleButton_->setFocusPolicy(Qt::NoFocus);
    QObject::connect(sidebarToggleButton_, &QPushButton::clicked, sidebarToggleButton_,
                     [this] { toggleSidebarVisible(); });
    layout->addWidget(viewModeControl_);
    layout->addWidget(sidebarToggleButton_);
    controlsView_->adjustSize();
    controlsView_->setFixedWidth(controlsView_->sizeHint().width());
    return controlsView_;
}

void RVInstrumentsContentViewController::setViewMode(int mode)
{
    KIT_ASSERT_MAIN_THREAD();
    // 0 the list, 1 the grid; anything else is the list.
    if (mode != 1)
        mode = 0;
    if (mode == viewMode_)
        return;
    const bool hadFocus = stacked_->isViewLoaded() && QApplication::focusWidget() &&
        stacked_->view()->isAncestorOf(QApplication::focusWidget());
    const std::vector<kit::SortDescriptor> sort = multiplexing_->sortDescriptors();
    const kit::Array selection = multiplexing_->selectedObjects();
    const bool wasActive = viewMode_ >= 0;
    RVContentViewController *previous =
        viewMode_ == 1 ? static_cast<RVContentViewController *>(grid_.get()) : table_.get();
    RVContentViewController *next = mode == 1 ? static_cast<RVContentViewController *>(grid_.get()) : table_.get();
    viewMode_ = mode;
    if (wasActive && active()) {
        previous->setActive(false);
        next->setActive(true);
    }
    stacked_->setActiveViewController(next);
    multiplexing_->setSortDescriptors(sort);
    multiplexing_->setSelectedObjects(selection);
    if (viewModeControl_)
        viewModeControl_->setSelectedSegment(mode);
    if (hadFocus)
        takeFirstResponder();
}

void RVInstrumentsContentViewController::willActivate()
{
    RVContentViewController::willActivate();
    view();
    if (sidebar_) {
        sidebar_->setRepresentedObject(kit::Value(static_cast<kit::Object *>(multiplexing_.get())));
        if (isSidebarVisible())
            sidebar_->setActive(true);
    }
    if (viewMode_ == 1)
        grid_->setActive(true);
    else
        table_->setActive(true);
    statusMayHaveChanged();
}

void RVInstrumentsContentViewController::willDeactivate()
{
    RVContentViewController::willDeactivate();
    if (sidebar_)
        sidebar_->setActive(false);
    table_->setActive(false);
    grid_->setActive(false);
}

void RVInstrumentsContentViewController::willCleanUp()
{
    arrangedObservation_.invalidate();
    selectionObservation_.invalidate();
    multiplexing_->bindContent(nullptr, u"");
    RVContentViewController::willCleanUp();
}

void RVInstrumentsContentViewController::setRepresentedObject(const kit::Value &object)
{
    RVContentViewController::setRepresentedObject(object);
    table_->setRepresentedObject(object);
    grid_->setRepresentedObject(object);
}

QMenu *RVInstrumentsContentViewController::columnsMenu() { return table_->columnsMenu(); }

// ---- Search ----

void RVInstrumentsContentViewController::applySearch()
{
    const QString text = searchField_ ? searchField_->text() : QString();
    if (text.isEmpty()) {
        multiplexing_->setFilterPredicate(kit::Predicate());
        return;
    }
    const bool symbol = searchKind_ && searchKind_->currentIndex() == SearchBySymbol;
    multiplexing_->setFilterPredicate(kit::Predicate::predicateWithFormat(
        symbol ? u"symbol CONTAINS[c] %@" : u"name CONTAINS[c] %@", kit::Array{kit::Value(text)}));
}

void RVInstrumentsContentViewController::setSearchText(const QString &text, SearchKind kind)
{
    view();
    {
        const QSignalBlocker blocker(searchKind_);
        searchKind_->setCurrentIndex(kind);
    }
    searchField_->setText(text);
    applySearch();
}

bool RVInstrumentsContentViewController::isSearchBarVisible() const { return searchBarShown_; }

void RVInstrumentsContentViewController::setSearchBarVisible(bool visible)
{
    view();
    if (visible == searchBarShown_)
        return;
    searchBarShown_ = visible;
    // The bar slides along the top edge of the list: its height grows from nothing, or shrinks to
    // nothing, while the list gives or takes the room.
    const int from = searchBarView_->isHidden() ? 0 : searchBarView_->height();
    if (searchBarSlide_)
        searchBarSlide_->stop();
    if (visible) {
        searchBarView_->setMaximumHeight(from);
        searchBarView_->show();
    }
    const int to = visible ? searchBarView_->sizeHint().height() : 0;
    auto *slide = new QVariantAnimation(searchBarView_);
    searchBarSlide_ = slide;
    slide->setDuration(int(kSearchBarSlideSeconds * 1000));
    slide->setStartValue(from);
    slide->setEndValue(to);
    QPointer<QWidget> bar = searchBarView_;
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
    searchField_->setFocus(Qt::ShortcutFocusReason);
    searchField_->selectAll();
}

void RVInstrumentsContentViewController::searchDone()
{
    setSearchBarVisible(false);
    searchField_->clear();
    multiplexing_->setFilterPredicate(kit::Predicate());
    takeFirstResponder();
}

// ---- Sidebar ----

bool RVInstrumentsContentViewController::isSidebarVisible() const
{
    return splitView_ && !splitView_->isViewCollapsedAtOffset(1);
}

void RVInstrumentsContentViewController::setSidebarVisible(bool visible)
{
    view();
    if (visible != isSidebarVisible()) {
        if (visible) {
            if (sidebar_ && active())
                sidebar_->setActive(true);
            splitView_->uncollapseViewAtOffset(1, false);
        } else {
            splitView_->collapseViewAtOffset(1, false);
            if (sidebar_)
                sidebar_->setActive(false);
        }
    }
    if (sidebarToggleButton_)
        sidebarToggleButton_->setChecked(isSidebarVisible());
}

bool RVInstrumentsContentViewController::showSidebarPane(int index)
{
    if (!sidebar_ || !sidebar_->isSidebarPanelWithIndexSelectable(index))
        return false;
    setSidebarVisible(true);
    sidebar_->selectSidebarPaneWithIndex(index);
    return true;
}

void RVInstrumentsContentViewController::beginEditInSidebar()
{
    if (!sidebar_)
        return;
    setSidebarVisible(true);
    sidebar_->editName();
}

// ---- Configuration ----

kit::Dictionary RVInstrumentsContentViewController::configuration() const
{
    kit::Dictionary configuration;
    configuration.insert(kit::Value("TableViewConfiguration"), kit::Value(table_->configuration()));
    if (const kit::Dictionary grid = grid_->configuration(); !grid.isEmpty())
        configuration.insert(kit::Value("GridViewConfiguration"), kit::Value(grid));
    if (splitView_)
        configuration.insert(kit::Value("SideBarHidden"), kit::Value(!isSidebarVisible()));
    kit::Array selection;
    for (const kit::Value &object : multiplexing_->selectedObjects())
        if (const QString uri = identityOfObject(object); !uri.isEmpty())
            selection.push_back(kit::Value(uri));
    configuration.insert(kit::Value("SelectionData"), kit::Value(selection));
    configuration.insert(kit::Value("SortDescriptorsData"),
                         RVMultiplexingArrayController::sortDescriptorsPropertyList(multiplexing_->sortDescriptors()));
    configuration.insert(kit::Value("ViewMode"), kit::Value(std::max(0, viewMode_)));
    const kit::Dictionary sidebar = sidebar_ ? sidebar_->configuration() : sidebarConfiguration_;
    if (!sidebar.isEmpty())
        configuration.insert(kit::Value("SidebarConfiguration"), kit::Value(sidebar));
    return configuration;
}

void RVInstrumentsContentViewController::setConfiguration(const std::optional<kit::Dictionary> &given)
{
    KIT_ASSERT_MAIN_THREAD();
    view();
    const kit::Dictionary configuration = given.value_or(kit::Dictionary());
    multiplexing_->setSortDescriptors({});
    auto dictionary = [&](const char *key) -> std::optional<kit::Dictionary> {
        const kit::Value &value = configuration.value(kit::Value(key));
        if (value.isDictionary())
            return value.toDictionary();
        return std::nullopt;
    };
    table_->setConfiguration(dictionary("TableViewConfiguration"));
    grid_->setConfiguration(dictionary("GridViewConfiguration"));
    sidebarConfiguration_ = dictionary("SidebarConfiguration").value_or(kit::Dictionary());
    if (sidebar_)
        sidebar_->setConfiguration(dictionary("SidebarConfiguration"));
    if (const kit::Value &hidden = configuration.value(kit::Value("SideBarHidden")); hidden.isNumber())
        setSidebarVisible(!hidden.toBool());
    if (sidebarToggleButton_)
        sidebarToggleButton_->setChecked(isSidebarVisible());
    if (const kit::Value *sort = configuration.find(kit::Value("SortDescriptorsData")))
        multiplexing_->setSortDescriptors(RVMultiplexingArrayController::sortDescriptorsFromPropertyList(*sort));
    const kit::Value &mode = configuration.value(kit::Value("ViewMode"));
    setViewMode(mode.isNumber() ? mode.toInt() : 0);
    // The selection once the content has arrived; a later configuration cancels it.
    const unsigned generation = ++configurationGeneration_;
    if (const kit::Value *selection = configuration.find(kit::Value("SelectionData"))) {
        kit::WeakRef<RVInstrumentsContentViewController> weak(this);
        const kit::Value data = *selection;
        RVRunOnRunLoop([weak, data, generation] {
            if (kit::Ref<RVInstrumentsContentViewController> self = weak.lock();
                self && self->configurationGeneration_ == generation)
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
    for (const kit::Value &row : multiplexing_->arrangedObjects())
        if (uris.contains(identityOfObject(row)))
            objects.push_back(row);
    if (!objects.empty()) {
        multiplexing_->setSelectedObjects(objects);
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
    return multiplexing_->selectedObjects();
}

kit::Ref<kit::ManagedObject> RVInstrumentsContentViewController::instrumentOfSender(QObject *sender) const
{
    const kit::Array objects = objectsOfSender(sender);
    if (objects.size() != 1)
        return {};
    return kit::Ref<kit::ManagedObject>(
        kit::valueForKey(objects.front(), u"instrument").toObject<kit::ManagedObject>());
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
    if (table_->isViewLoaded())
        table_->instrumentsTableView()->viewport()->update();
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
        RVCostBasisAdjustingTransactionSheetController::runReturnOfCapitalSheetWithWindow(parent, instrument,
                                                                                          portfolio);
    else if (action == u"costBasisAdjustmentTransactionSheet:")
        RVCostBasisAdjustingTransactionSheetController::runCostBasisAdjustmentSheetWithWindow(parent, instrument,
                                                                                              portfolio);
}

void RVInstrumentsContentViewController::registerActions()
{
    auto tableShown = [this](kit::UserInterfaceItem &) { return table_ && table_->instrumentsTableView(); };
    addAction(
        QStringLiteral("exportInstrumentsToCSV:"),
        [this](QObject *) {
            if (table_)
                table_->exportInstrumentsToCSV();
        },
        tableShown);
    addAction(
        QStringLiteral("printContent:"),
        [this](QObject *) {
            if (table_)
                table_->printContent();
        },
        tableShown);

    for (const QString &action : sheetActions())
        addAction(
            action, [this, action](QObject *sender) { openSheet(action, sender); },
            [this](kit::UserInterfaceItem &item) { return instrumentOfSender(item.object()) && defaultPortfolio(); });

    auto deleteValidator = [this](kit::UserInterfaceItem &item) {
        const std::size_t count = objectsOfSender(item.object()).size();
        if (item.action() == u"deleteInstrument:")
            item.setTitle(count > 1 ? kit::localized("Delete Instruments…") : kit::localized("Delete Instrument…"));
        return representedItemDeletes() && count > 0;
    };
    auto deleteHandler = [this](QObject *sender) { deleteObjects(objectsOfSender(sender)); };
    addAction(QStringLiteral("delete:"), deleteHandler, deleteValidator);
    addAction(QStringLiteral("deleteInstrument:"), deleteHandler, deleteValidator);

    addAction(
        QStringLiteral("paste:"),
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
            return item && item->objectClass().method(u"acceptPaste:") && !RVInstrumentURIsFromMimeData(data).isEmpty();
        });

    addAction(QStringLiteral("find:"), [this](QObject *) { find(); });
    addAction(QStringLiteral("searchDone:"), [this](QObject *) { searchDone(); });
    addAction(
        QStringLiteral("viewAsList:"), [this](QObject *) { setViewMode(0); },
        [this](kit::UserInterfaceItem &item) {
            item.setState(viewMode_ == 0 ? kit::ControlState::On : kit::ControlState::Off);
            return true;
        });
    addAction(
        QStringLiteral("viewAsGrid:"), [this](QObject *) { setViewMode(1); },
        [this](kit::UserInterfaceItem &item) {
            item.setState(viewMode_ == 1 ? kit::ControlState::On : kit::ControlState::Off);
            return true;
        });
    addAction(
        QStringLiteral("toggleSidebarVisible:"), [this](QObject *) { toggleSidebarVisible(); },
        [this](kit::UserInterfaceItem &item) {
            item.setTitle(isSidebarVisible() ? kit::localized("Hide Sidebar") : kit::localized("Show Sidebar"));
            return true;
        });
    addAction(
        QStringLiteral("showSidebarPane:"), [this](QObject *sender) { showSidebarPane(kit::tag(sender)); },
        [this](kit::UserInterfaceItem &item) {
            if (!sidebar_ || !sidebar_->isSidebarPanelWithIndexSelectable(item.tag()))
                return false;
            item.setState(sidebar_->selectedSidebarPane() == item.tag() ? kit::ControlState::On
                                                                        : kit::ControlState::Off);
            return true;
        });
    addAction(QStringLiteral("beginEditInSidebar"), [this](QObject *) { beginEditInSidebar(); });
    addAction(
        QStringLiteral("takeLabel:"), [this](QObject *sender) { takeLabel(sender); },
        [this](kit::UserInterfaceItem &item) { return !objectsOfSender(item.object()).empty(); });
    addAction(
        QStringLiteral("dummyActionForLabelsMenu:"), [](QObject *) {},
        [this](kit::UserInterfaceItem &item) {
            auto *action = qobject_cast<QAction *>(item.object());
            const kit::Array objects = objectsOfSender(item.object());
            if (action) {
                QMenu *labels = action->menu();
                if (!labels) {
                    labels = RVColorLabelController::sharedInstance().colorLabelMenu(
                        qobject_cast<QWidget *>(action->parent()));
                    action->setMenu(labels);
                }
                const kit::Value represented = kit::representedObject(action);
                labels->setProperty(kContextObjectsProperty,
                                    represented.isArray() ? QVariant::fromValue(represented) : QVariant());
            }
            return !objects.empty();
        });
    addAction(
        QStringLiteral("revealInLibrary:"),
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
    kit::addMenuItem(menu, kit::localized("Cost Basis Adjustment…"),
                     QStringLiteral("costBasisAdjustmentTransactionSheet:"));
    menu->addSeparator();
    kit::addMenuItem(menu, kit::localized("Label"), QStringLiteral("dummyActionForLabelsMenu:"));
    menu->addSeparator();
    kit::addMenuItem(menu, kit::localized("Copy"), QStringLiteral("copy:"));
    kit::addMenuItem(menu, kit::localized("Reveal in Library"), QStringLiteral("revealInLibrary:"));
    kit::addMenuItem(menu, kit::localized("Delete Instrument…"), QStringLiteral("deleteInstrument:"));
}

QMenu *RVInstrumentsContentViewController::contextMenu()
{
    if (!contextMenuTemplate_) {
        contextMenuTemplate_ = new QMenu;
        contextMenuTemplate_->setObjectName(QStringLiteral("contextMenuTemplate"));
        buildContextMenuTemplate(contextMenuTemplate_);
        table_->setContextMenuTemplate(contextMenuTemplate_);
    }
    if (!contextMenu_) {
        // The action menu of the bottom bar: the template, validated and trimmed on every opening.
        contextMenu_ = new QMenu;
        contextMenu_->setObjectName(QStringLiteral("actionMenu"));
        QMenu *menu = contextMenu_;
        QObject::connect(menu, &QMenu::aboutToShow, menu, [this, menu] {
            menu->clear();
            for (QAction *item : contextMenuTemplate_->actions()) {
                if (item->isSeparator()) {
                    menu->addSeparator();
                    continue;
                }
                QAction *copy = kit::addMenuItem(menu, kit::menuItemTitle(item), kit::action(item));
                kit::setTag(copy, kit::tag(item));
            }
            QWidget *start = view();
            if (viewMode_ == 1 && grid_->isViewLoaded())
                start = grid_->gridView();
            else if (table_->isViewLoaded())
                start = table_->instrumentsTableView();
            kit::ActionRouter::shared().validateMenu(menu, start);
            trim(menu);
        });
    }
    return contextMenu_;
}
