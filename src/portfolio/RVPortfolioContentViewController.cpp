/*
 * Shows one portfolio in a row of tabs, each with its own controller, and passes activity, menus,
 * status text and unhandled actions to the selected one. loadView() makes the controllers from
 * kTabs, and setRepresentedObject() hands them the portfolio. A switch runs through two delegate
 * calls: the first deactivates the old tab and loads the new view, the second activates the new
 * tab and records it. setRepresentedObject() leaves the current tab inactive, so a call to
 * setConfiguration() or a new selection must follow to activate one.
 */
#include "RVPortfolioContentViewController.h"
#include "RVPortfolioServices.h"

#include "portfolio/export/RVTransactionsCSVExport.h"

#include "portfolio/sheets/RVDepositWithdrawalSheetController.h"

#include "gui/RVTabView.h"
#include "gui/RVViewControllerRegistry.h"

#include "model/RVAbstractPortfolio.h"
#include "model/RVPortfolio.h"

#include "foundation/RVLog.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"

#include <QApplication>

#include <cmath>
#include <utility>

using kit::Value;

namespace {

struct Tab
{
    // Null for the tab that the registry does not make.
    const char *className;
};

// In the order of the tabs; the position is the tab's index. Each name is the class the view
// controller registry makes. The Holdings tab is the application's instrument list, which this
// library may not include: the application's RVPortfolioServices make it.
constexpr Tab kTabs[RVPortfolioContentViewController::kNumberOfTabs] = {
    {"RVSummaryTabController"},  {nullptr},
    {"RVRealizedTabController"}, {"RVTransactionsTabController"},
    {"RVReportsTabController"},  {"RVPerformanceTabController"},
};

// A new controller of the tab at an index; null when nobody gives one.
kit::Ref<RVContentViewController> makeTab(int index)
{
    if (index == RVPortfolioContentViewController::HoldingsTab) {
        if (RVPortfolioServices *services = RVPortfolioServices::shared())
            return services->makeHoldingsTabController();
        RV_LOG_ERROR("%s: no Holdings tab: the application installed no portfolio services", Q_FUNC_INFO);
        return {};
    }
    const QString name = RVPortfolioContentViewController::tabClassNameAtIndex(index);
    // The reference keeps the new object alive until the returned one takes it over. An object of
    // another class fails the cast and counts as not found.
    const kit::Ref<RVViewController> made = RVViewControllerRegistry::make(name);
    auto *tab = dynamic_cast<RVContentViewController *>(made.get());
    if (!tab)
        RV_LOG_ERROR("%s: class not found: %@", Q_FUNC_INFO, name);
    return kit::Ref<RVContentViewController>(tab);
}

// The integer a stored index holds; nothing for a value that is not a whole number.
std::optional<qint64> wholeNumber(const Value &value)
{
    // Integers pass without a range check, so callers must compare the result before narrowing it
    // to int.
    if (value.isInteger())
        return value.toInt64();
    if (value.isDouble()) {
        const double d = value.toDouble();
        // 2.0 gives 2, while 2.5, infinity and NaN give nothing. Below 1e15 a double still holds
        // whole numbers exactly and the cast to qint64 cannot overflow.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15)
            return qint64(d);
        return std::nullopt;
    }
    if (value.isDecimal()) {
        const kit::Decimal d = value.toDecimal();
        // Rounding toward zero changes any number with a fraction, so the comparison lets whole
        // ones through; the bound keeps them well inside 64 bits.
        if (d.isNaN() || d != d.round(0, kit::Decimal::RoundingMode::Down) || d.abs() > kit::Decimal(1000000000))
            return std::nullopt;
        return value.toInt64();
    }
    return std::nullopt;
}

} // namespace

// configuration() writes these keys and setConfiguration() looks them up, so changing a text makes
// configurations saved under the old one fall back to the defaults.
const QString RVPortfolioContentViewController::SelectedTabViewItemIndexKey =
    QStringLiteral("SelectedTabViewItemIndex");
const QString RVPortfolioContentViewController::TabViewItemConfigurationDictionaryKey =
    QStringLiteral("TabViewItemConfigurationDictionary");

KIT_CLASS(RVPortfolioContentViewController, RVContentViewController)
{
    using C = RVPortfolioContentViewController;
    // The two properties announce their changes by hand: "portfolio" in setRepresentedObject(), so
    // that both ways of setting it notify, and the current controller in its setter and in
    // willDeactivate(). The status text also follows changes inside the current tab; the menus and
    // the controls view follow just the change of tab.
    cls.property("portfolio", &C::portfolio, &C::setPortfolio)
        .property("currentTabViewItemController", &C::currentTabViewItemController, &C::setCurrentTabViewItemController)
        .manualChangeNotification({"portfolio", "currentTabViewItemController"})
        .dependentKey("statusText", {"currentTabViewItemController.statusText"})
        .dependentKey("contextMenu", {"currentTabViewItemController"})
        .dependentKey("columnsMenu", {"currentTabViewItemController"})
        .dependentKey("controlsView", {"currentTabViewItemController"});
}

// Empty for an index out of range, and also for Holdings, whose table entry is null.
QString RVPortfolioContentViewController::tabClassNameAtIndex(int index)
{
    if (index < 0 || index >= kNumberOfTabs)
        return QString();
    return QString::fromLatin1(kTabs[index].className);
}

QString RVPortfolioContentViewController::tabIdentifierAtIndex(int index) const
{
    // Before the view is loaded and after clean-up the list is empty, so every index gives an
    // empty string.
    if (index < 0 || index >= int(identifiers_.size()))
        return QString();
    return identifiers_[std::size_t(index)];
}

RVPortfolioContentViewController::RVPortfolioContentViewController() : RVContentViewController(nullptr)
{
    // Actions exist before the view does; the tab actions load it when they are first run or
    // validated.
    registerActions();
}

RVPortfolioContentViewController::~RVPortfolioContentViewController()
{
    // The tab view holds a plain pointer to its delegate, which must not be called once this
    // object is gone.
    if (tabView_)
        tabView_->setDelegate(nullptr);
}

void RVPortfolioContentViewController::registerActions()
{
    // The sender's tag is the position in kTabs: tag 2 chooses the Realized tab, even where a
    // missing tab gives it another position on screen.
    addAction(
        QStringLiteral("selectTab:"), [this](QObject *sender) { selectTab(kit::tag(sender)); },
        [this](kit::UserInterfaceItem &item) {
            item.setState(item.tag() == selectedTabIndex() ? kit::ControlState::On : kit::ControlState::Off);
            // A tab that is not there cannot be chosen.
            return tabControllerAtIndex(item.tag()) != nullptr;
        });
    addAction(QStringLiteral("selectNextTabViewItem:"), [this](QObject *) { selectNextTabViewItem(); });
    addAction(QStringLiteral("selectPreviousTabViewItem:"), [this](QObject *) { selectPreviousTabViewItem(); });
    // Deposits and withdrawals need an RVPortfolio, not just any RVAbstractPortfolio. The handlers
    // repeat the cast, so an action sent without validation does nothing for another kind.
    auto onlyPortfolios = [this](kit::UserInterfaceItem &) {
        return dynamic_cast<RVPortfolio *>(portfolio()) != nullptr;
    };
    addAction(
        QStringLiteral("depositSheet:"),
        [this](QObject *) {
            if (auto *target = dynamic_cast<RVPortfolio *>(portfolio()))
                RVDepositWithdrawalSheetController::runDepositSheetWithWindow(window(), target);
        },
        onlyPortfolios);
    addAction(
        QStringLiteral("withdrawalSheet:"),
        [this](QObject *) {
            if (auto *target = dynamic_cast<RVPortfolio *>(portfolio()))
                RVDepositWithdrawalSheetController::runWithdrawalSheetWithWindow(window(), target);
        },
        onlyPortfolios);
    // File ▸ Export Transactions to CSV…: the transactions of the portfolio or the folder shown.
    addAction(
        QStringLiteral("exportTransactionsToCSV:"),
        [this](QObject *) { RVExportTransactionsToCSV(window(), portfolio()); },
        [this](kit::UserInterfaceItem &) { return portfolio() != nullptr; });
}

RVAbstractPortfolio *RVPortfolioContentViewController::portfolio() const
{
    return representedObject().toObject<RVAbstractPortfolio>();
}

void RVPortfolioContentViewController::setPortfolio(RVAbstractPortfolio *portfolio)
{
    // The portfolio has no field of its own here: it is the represented object, so this route also
    // deactivates the current tab and informs all tabs.
    setRepresentedObject(portfolio ? Value(portfolio) : Value());
}

void RVPortfolioContentViewController::setRepresentedObject(const Value &object)
{
    KIT_ASSERT_MAIN_THREAD();
    // The tab is stopped before the object changes under it. It stays recorded as current, and
    // nothing in this method activates it again.
    if (currentTabViewItemController_)
        currentTabViewItemController_->setActive(false);
    willChangeValueForKey(u"portfolio");
    RVContentViewController::setRepresentedObject(object);
    didChangeValueForKey(u"portfolio");
    // Before the view is loaded there are no tabs to tell; loadView() gives them the object then.
    for (RVContentViewController *tab : tabs_)
        if (tab)
            tab->setRepresentedObject(object);
}

QWidget *RVPortfolioContentViewController::loadView()
{
    KIT_ASSERT_MAIN_THREAD();
    auto *tabs = new RVTabView(QRectF(0, 0, 700, 400), nullptr);
    tabs->setObjectName(QStringLiteral("portfolioTabView"));
    tabs->setAccessibleName(kit::localized("Portfolio Tabs"));
    tabs->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Both lists get a place for each table entry, so a missing tab leaves a gap rather than
    // shifting the rest. Without Holdings, the Realized tab is still index 2 here but item 1 in
    // the tab view. Code that crosses between the two must go through the identifier.
    tabs_.assign(kNumberOfTabs, nullptr);
    identifiers_.assign(kNumberOfTabs, QString());
    for (int i = 0; i < kNumberOfTabs; ++i) {
        kit::Ref<RVContentViewController> tab = makeTab(i);
        if (!tab)
            continue;
        // The registry's name, or the class of the tab the services made.
        const QString name = kTabs[i].className ? tabClassNameAtIndex(i) : tab->className();
        identifiers_[std::size_t(i)] = name;
        addSubviewController(tab.get());
        tab->setRepresentedObject(representedObject());
        auto item = std::make_unique<kit::TabViewItem>(name);
        item->setLabel(tab->title());
        tabs->addTabViewItem(std::move(item));
        tabs_[std::size_t(i)] = tab.get();
    }
    tabView_ = tabs;
    // Set after the items are added, so a selection made while they are being added activates no
    // tab. The items have no views yet either; each gets its view when it is first selected.
    tabs->setDelegate(this);
    return tabs;
}

RVTabView *RVPortfolioContentViewController::tabView()
{
    // Called for its effect: loading the view is what sets tabView_.
    view();
    return tabView_;
}

RVContentViewController *RVPortfolioContentViewController::tabControllerAtIndex(int index)
{
    // Loads the view first, so asking for a tab is enough to create them all. Null means out of
    // range or a tab that could not be made.
    view();
    if (index < 0 || index >= int(tabs_.size()))
        return nullptr;
    return tabs_[std::size_t(index)];
}

RVContentViewController *RVPortfolioContentViewController::controllerOfItem(const kit::TabViewItem *item) const
{
    const int index = tableIndexOfItem(item);
    return index < 0 ? nullptr : tabs_[std::size_t(index)];
}

// Translates an item to its index in kTabs by identifier, since its position in the tab view can
// be lower when a tab is missing. Gives -1 for no item or an unknown one.
int RVPortfolioContentViewController::tableIndexOfItem(const kit::TabViewItem *item) const
{
    if (!item)
        return -1;
    for (int i = 0; i < int(tabs_.size()); ++i)
        if (tabs_[std::size_t(i)] && item->identifier() == tabIdentifierAtIndex(i))
            return i;
    return -1;
}

int RVPortfolioContentViewController::selectedTabIndex()
{
    RVTabView *tabs = tabView();
    return tabs ? tableIndexOfItem(tabs->selectedTabViewItem()) : -1;
}

void RVPortfolioContentViewController::selectTab(int index)
{
    KIT_ASSERT_MAIN_THREAD();
    // This check also loads the view, which is why tabView_ can be used directly below.
    if (!tabControllerAtIndex(index))
        return;
    tabView_->selectTabViewItemWithIdentifier(tabIdentifierAtIndex(index));
}

void RVPortfolioContentViewController::selectNextTabViewItem()
{
    RVTabView *tabs = tabView();
    const int position = tabs->indexOfTabViewItem(tabs->selectedTabViewItem());
    // Counts in positions of the tab view, so a missing tab is stepped over, and stops at the last
    // one without wrapping. The test for a negative position matters: from -1, the next would be 0
    // and the first tab would be chosen.
    if (position >= 0 && position + 1 < tabs->numberOfTabViewItems())
        tabs->selectTabViewItemAtIndex(position + 1);
}

void RVPortfolioContentViewController::selectPreviousTabViewItem()
{
    RVTabView *tabs = tabView();
    const int position = tabs->indexOfTabViewItem(tabs->selectedTabViewItem());
    if (position > 0)
        tabs->selectTabViewItemAtIndex(position - 1);
}

// ---- Hand-over ----

void RVPortfolioContentViewController::tabViewWillSelectTabViewItem(kit::TabView *tabView, kit::TabViewItem *item)
{
    // The tab that is left hides the focus; the tab shown takes it, so that the keys go on to work.
    const QWidget *focus = QApplication::focusWidget();
    // Must be noted before the switch, while the old tab still has the focus; the second delegate
    // call uses it.
    focusInTabs_ = focus && tabView->isAncestorOf(focus);
    RVContentViewController *tab = controllerOfItem(item);
    // A tab's view is loaded at its first selection and kept by the item for later ones.
    if (tab && !item->view())
        item->setView(tab->view());
    if (currentTabViewItemController_)
        currentTabViewItemController_->setActive(false);
}

void RVPortfolioContentViewController::tabViewDidSelectTabViewItem(kit::TabView *tabView, kit::TabViewItem *)
{
    RVContentViewController *tab = controllerOfItem(tabView->selectedTabViewItem());
    // Activated before it is announced as current, so observers of the change find a running tab.
    if (tab)
        tab->setActive(true);
    setCurrentTabViewItemController(tab);
    QWidget *shown = tabView->selectedTabViewItem() ? tabView->selectedTabViewItem()->view() : nullptr;
    // The exchange clears the mark, so one switch moves the focus at most once.
    if (std::exchange(focusInTabs_, false) && shown) {
        QWidget *target = shown;
        for (QWidget *child : shown->findChildren<QWidget *>()) {
            // Takes the first child the Tab key could reach. isVisibleTo() asks about visibility
            // within the tab's view, so the answer does not depend on whether the window itself is
            // showing. Without such a child, the view itself is asked to take the focus.
            if ((child->focusPolicy() & Qt::TabFocus) && child->isVisibleTo(shown) && child->isEnabled()) {
                target = child;
                break;
            }
        }
        target->setFocus(Qt::OtherFocusReason);
    }
}

RVContentViewController *RVPortfolioContentViewController::currentTabViewItemController() const
{
    return currentTabViewItemController_;
}

void RVPortfolioContentViewController::setCurrentTabViewItemController(RVContentViewController *controller)
{
    // Set before the notification, so that an observer sending an action already reaches the new
    // tab. The weak handle does not keep the controller alive.
    nextResponder_ = controller ? controller->handle() : std::weak_ptr<kit::Responder *>();
    willChangeValueForKey(u"currentTabViewItemController");
    currentTabViewItemController_ = controller;
    didChangeValueForKey(u"currentTabViewItemController");
}

void RVPortfolioContentViewController::willDeactivate()
{
    if (currentTabViewItemController_) {
        currentTabViewItemController_->setActive(false);
        // Forgotten, but menu actions still reach it.
        willChangeValueForKey(u"currentTabViewItemController");
        // Cleared directly, because setCurrentTabViewItemController(nullptr) would empty
        // nextResponder_ as well.
        currentTabViewItemController_ = nullptr;
        didChangeValueForKey(u"currentTabViewItemController");
    }
    RVContentViewController::willDeactivate();
}

void RVPortfolioContentViewController::willCleanUp()
{
    // Detached first, so that the tab view cannot call back while the base class takes things
    // down.
    if (tabView_)
        tabView_->setDelegate(nullptr);
    RVContentViewController::willCleanUp();
    currentTabViewItemController_ = nullptr;
    nextResponder_.reset();
    tabs_.clear();
    // With the lists empty, index lookups answer null, empty or -1 instead of reaching for
    // controllers that may be gone.
    identifiers_.clear();
}

// ---- What the current tab shows ----

QString RVPortfolioContentViewController::statusText() const
{
    // Without a current tab, as after willDeactivate(), the text is empty, and the menus and
    // controls view below are null.
    return currentTabViewItemController_ ? currentTabViewItemController_->statusText() : QString();
}

QMenu *RVPortfolioContentViewController::contextMenu()
{
    return currentTabViewItemController_ ? currentTabViewItemController_->contextMenu() : nullptr;
}

QWidget *RVPortfolioContentViewController::controlsView()
{
    return currentTabViewItemController_ ? currentTabViewItemController_->controlsView() : nullptr;
}

QMenu *RVPortfolioContentViewController::columnsMenu()
{
    return currentTabViewItemController_ ? currentTabViewItemController_->columnsMenu() : nullptr;
}

// ---- Configuration ----

kit::Dictionary RVPortfolioContentViewController::configuration() const
{
    kit::Dictionary perTab;
    int selected = HoldingsTab;
    // Does not load the view: before that, the answer is Holdings with no tab configurations.
    if (tabView_) {
        const int index = tableIndexOfItem(tabView_->selectedTabViewItem());
        if (index >= 0)
            selected = index;
        for (int i = 0; i < int(tabs_.size()); ++i)
            if (const RVContentViewController *tab = tabs_[std::size_t(i)])
                perTab.insert(Value(tabIdentifierAtIndex(i)), Value(tab->configuration()));
    }
    kit::Dictionary result;
    // The index in kTabs, not the position in the tab view, so it names the same tab even if
    // another one is missing next time.
    result.insert(Value(SelectedTabViewItemIndexKey), Value(qint64(selected)));
    result.insert(Value(TabViewItemConfigurationDictionaryKey), Value(perTab));
    return result;
}

int RVPortfolioContentViewController::wantedTabIndex(const std::optional<kit::Dictionary> &configuration)
{
    int wanted = HoldingsTab;
    if (configuration) {
        if (const Value *stored = configuration->find(Value(SelectedTabViewItemIndexKey))) {
            const std::optional<qint64> index = wholeNumber(*stored);
            // Checked as a 64-bit number before the cast to int, so a huge stored value cannot
            // wrap round to a valid index. With six tabs, 5 is accepted, while 6, -1 and 2.5 are
            // logged and Holdings stays wanted.
            if (!index || *index < 0) {
                RV_LOG_ERROR("%s: %@ is not a tab index; showing Holdings", Q_FUNC_INFO, *stored);
            } else if (*index >= kNumberOfTabs || !tabControllerAtIndex(int(*index))) {
                RV_LOG_ERROR("%s: no tab at index %@; showing Holdings", Q_FUNC_INFO, *stored);
            } else {
                wanted = int(*index);
            }
        }
    }
    if (tabControllerAtIndex(wanted))
        return wanted;
    // Without a Holdings tab, the first tab there is.
    for (int i = 0; i < kNumberOfTabs; ++i)
        if (tabControllerAtIndex(i))
            return i;
    // Reached when no tab could be made at all; setConfiguration() then selects nothing.
    return -1;
}

void RVPortfolioContentViewController::setConfiguration(const std::optional<kit::Dictionary> &configuration)
{
    KIT_ASSERT_MAIN_THREAD();
    RVTabView *tabs = tabView();
    kit::Dictionary perTab;
    if (configuration) {
        if (const Value *stored = configuration->find(Value(TabViewItemConfigurationDictionaryKey))) {
            if (stored->isDictionary())
                perTab = stored->toDictionary();
            else if (!stored->isNull())
                RV_LOG_ERROR("%s: the tab configurations are not a dictionary: %@", Q_FUNC_INFO, *stored);
        }
    }
    for (int i = 0; i < int(tabs_.size()); ++i) {
        RVContentViewController *tab = tabs_[std::size_t(i)];
        if (!tab)
            continue;
        const QString name = tabIdentifierAtIndex(i);
        const Value *entry = perTab.find(Value(name));
        if (entry && entry->isDictionary()) {
            tab->setConfiguration(entry->toDictionary());
            continue;
        }
        if (entry && !entry->isNull())
            RV_LOG_ERROR("%s: the configuration of %@ is not a dictionary: %@", Q_FUNC_INFO, name, *entry);
        // A tab without a usable entry is still called, with no configuration, so that each tab
        // hears of the change.
        tab->setConfiguration(std::nullopt);
    }

    // Chosen after the tabs are configured, so the selected one is activated with its
    // configuration in place.
    const int wanted = wantedTabIndex(configuration);
    if (wanted < 0)
        return;
    // Looked up by identifier, because the wanted index can differ from the item's position.
    kit::TabViewItem *item =
        tabs->tabViewItemAtIndex(tabs->indexOfTabViewItemWithIdentifier(tabIdentifierAtIndex(wanted)));
    if (tabs->selectedTabViewItem() != item) {
        tabs->selectTabViewItem(item);
    } else {
        // The same tab again: load its view if needed and activate it again.
        tabViewWillSelectTabViewItem(tabs, item);
        tabViewDidSelectTabViewItem(tabs, item);
    }
}

// ---- Actions ----

kit::Responder *RVPortfolioContentViewController::nextResponder() const
{
    // Null once the tab's controller has gone, even if nextResponder_ was never reset.
    const std::shared_ptr<kit::Responder *> next = nextResponder_.lock();
    return next ? *next : nullptr;
}

bool RVPortfolioContentViewController::respondsToAction(QStringView action) const
{
    // The qualified call asks about this controller's own actions; the tab is asked after it.
    if (kit::Responder::respondsToAction(action))
        return true;
    kit::Responder *next = nextResponder();
    return next && next->respondsToAction(action);
}

bool RVPortfolioContentViewController::performAction(QStringView action, QObject *sender)
{
    // Must be the base class test: the override above also says yes to the tab's actions, which
    // would then be performed here instead of being forwarded. The order matches
    // respondsToAction(), so an action known to both is handled by this controller.
    if (kit::Responder::respondsToAction(action))
        return kit::Responder::performAction(action, sender);
    kit::Responder *next = nextResponder();
    return next && next->performAction(action, sender);
}

std::optional<bool> RVPortfolioContentViewController::validateUserInterfaceItem(kit::UserInterfaceItem &item)
{
    if (kit::Responder::respondsToAction(item.action()))
        return kit::Responder::validateUserInterfaceItem(item);
    if (kit::Responder *next = nextResponder())
        return next->validateUserInterfaceItem(item);
    // No value, as opposed to false, tells the caller that nobody here knows the action.
    return std::nullopt;
}
