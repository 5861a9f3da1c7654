// The portfolio view with stand-in tabs registered under the tab controllers' class names: which tab
// a configuration selects and activates, what each tab is given, the hand-over that keeps one tab
// active, the keys announced on a change of tab, and the View and Portfolio menu items.

#include "EventLoopHelpers.h"
#include "TestEnvironment.h"

#include "portfolio/RVPortfolioContentViewController.h"
#include "portfolio/RVPortfolioInterface.h"
#include "portfolio/RVPortfolioServices.h"
#include "portfolio/sheets/RVDepositWithdrawalSheetController.h"

#include "gui/RVSheetController.h"
#include "gui/RVTabView.h"
#include "gui/RVViewControllerRegistry.h"

#include "model/RVDocument.h"
#include "model/RVPortfolio.h"
#include "model/RVPortfolioFolder.h"

#include "foundation/RVLog.h"

#include "kit/ui/ActionRouter.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <random>

using kit::Value;
using PV = RVPortfolioContentViewController;

namespace {

// A tab that records what its host does to it.
class StandInTab : public RVContentViewController
{
    KIT_OBJECT(StandInTab)

public:
    StandInTab() : RVContentViewController(nullptr) { }
    explicit StandInTab(const QString &title) : RVContentViewController(nullptr)
    {
        setTitle(title);
        // The second function is asked at each validation of the item, so a test can disable the
        // action by flipping tabActionEnabled without registering it again.
        addAction(
            QStringLiteral("tabOnlyAction:"), [this](QObject *) { ++tabActions; },
            [this](kit::UserInterfaceItem &) { return tabActionEnabled; });
    }
    // A stand-in for the Holdings tab goes by the application's class name, the key of its stored
    // configuration.
    QString className() const override
    {
        return holdings ? QStringLiteral("RVHoldingsTabController") : RVContentViewController::className();
    }
    ~StandInTab() override
    {
        // These three are created without a parent, so the tab itself must delete them. The
        // accessors hand out plain pointers, which are good only while the tab lives.
        delete menu_;
        delete columns_;
        delete controls_;
    }

    QString statusText() const override { return title() + QStringLiteral(" status ") + QString::number(statusCount); }
    void setStatusCount(int count)
    {
        // The status text is computed from statusCount, so the change has to be announced by hand,
        // with the assignment between the two calls. Setting 4 on the Realized tab makes the text
        // "Realized status 4".
        willChangeValueForKey(u"statusText");
        statusCount = count;
        didChangeValueForKey(u"statusText");
    }
    QMenu *contextMenu() override { return menu_; }
    QMenu *columnsMenu() override { return columns_; }
    QWidget *controlsView() override { return controls_; }
    kit::Dictionary configuration() const override { return stored; }
    void setConfiguration(const std::optional<kit::Dictionary> &configuration) override
    {
        // received keeps "no configuration" (nullopt) apart from an empty dictionary, which stored
        // can't do: both leave stored empty.
        received.push_back(configuration);
        stored = configuration.value_or(kit::Dictionary());
    }

    int activations = 0;
    int deactivations = 0;
    int viewsLoaded = 0;
    int tabActions = 0;
    int statusCount = 0;
    bool tabActionEnabled = true;
    bool holdings = false;
    // One element for each call of setConfiguration, in order; its size shows how often the tab
    // was configured.
    std::vector<std::optional<kit::Dictionary>> received;
    // What configuration() gives back. A test may also write it directly, as if the user had
    // changed something in the tab.
    kit::Dictionary stored;

protected:
    void willActivate() override
    {
        ++activations;
        RVContentViewController::willActivate();
    }
    void willDeactivate() override
    {
        ++deactivations;
        RVContentViewController::willDeactivate();
    }
    QWidget *loadView() override
    {
        // Counts the views made, which shows that hidden tabs get none and that a shown tab keeps
        // its first one.
        ++viewsLoaded;
        auto *view = new QWidget;
        auto *layout = new QVBoxLayout(view);
        auto *field = new QLineEdit(view);
        // The object name is the tab's title, by which validateFromTab() finds the field and gives
        // it the focus.
        field->setObjectName(title());
        field->setText(title());
        layout->addWidget(field);
        return view;
    }

private:
    // Each tab has its own menus and controls view, so comparing pointers is enough to tell whose
    // the portfolio view is handing out.
    QMenu *menu_ = new QMenu;
    QMenu *columns_ = new QMenu;
    QWidget *controls_ = new QWidget;
};

KIT_CLASS(StandInTab, RVContentViewController) { }

// The services of the application, which give the Holdings tab.
class StandInServices final : public RVPortfolioServices
{
public:
    // The function runs at each request for the tab and not here, so the tab is created when the
    // portfolio view asks for it.
    explicit StandInServices(std::function<kit::Ref<RVContentViewController>()> make) : make_(std::move(make)) { }
    kit::Ref<RVContentViewController> makeHoldingsTabController() override { return make_(); }

private:
    std::function<kit::Ref<RVContentViewController>()> make_;
};

const char *const kTitles[PV::kNumberOfTabs] = {"Summary", "Holdings", "Realized", "Transactions", "Reports", "Charts"};

class PortfolioView : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerPortfolioInterface();
        // The handler writes into this fixture, so TearDown() has to remove it before the fixture
        // is destroyed.
        RVLogSetHandler([this](const QString &line) { log.append(line); });
        document = kit::make<RVDocument>();
        RVError error;
        ASSERT_TRUE(document->openAtPath(dir.filePath(QStringLiteral("Ruvello.rvdb")), &error));
        kit::ManagedObjectContext *context = document->managedObjectContext();
        // Only plain pointers are kept once the returned references are gone, so the portfolios
        // and the folder depend on the document and its context staying alive.
        first = RVPortfolio::portfolioWithCurrency(QStringLiteral("USD"), QStringLiteral("First"), context).get();
        second = RVPortfolio::portfolioWithCurrency(QStringLiteral("USD"), QStringLiteral("Second"), context).get();
        folder = dynamic_cast<RVPortfolioFolder *>(context->insertNewObject(u"PortfolioFolder").get());
        folder->setValue(u"name", Value("Folder"));
        context->processPendingChanges();
    }
    void TearDown() override
    {
        // A test that stopped before make() has no view. Otherwise the view is cleaned up and
        // released first, and the event loop then runs what is still pending while the document
        // and the window exist.
        if (view)
            view->cleanUp();
        view = nullptr;
        rvtest::runUntilIdle();
        RVLogSetHandler({});
        // The library's own tabs again, for the tests after this one.
        for (int i = 0; i < PV::kNumberOfTabs; ++i)
            if (i != PV::HoldingsTab)
                RVViewControllerRegistry::registerClass(PV::tabClassNameAtIndex(i), {});
        RVPortfolioServices::setShared(nullptr);
        registerPortfolioInterface();
    }

    // Registers stand-ins for every tab but the missing ones, and makes the view.
    void make(std::initializer_list<int> missing = {})
    {
        // A tab left out keeps its null here, which activeTabs() relies on. A second make() in the
        // same test also drops the pointers to the first view's tabs this way.
        tabs.assign(PV::kNumberOfTabs, nullptr);
        for (int i = 0; i < PV::kNumberOfTabs; ++i) {
            const bool absent = std::find(missing.begin(), missing.end(), i) != missing.end();
            const QString title = QString::fromLatin1(kTitles[i]);
            // Runs when the view asks for the tab. It captures the index and title by value
            // because it outlives this pass of the loop.
            auto makeTab = [this, i, title] {
                kit::Ref<StandInTab> tab = kit::make<StandInTab>(title);
                // Has to be set before the tab is handed over, because className() depends on it
                // and the stored entries are looked up by class name.
                tab->holdings = i == PV::HoldingsTab;
                // A plain pointer: the reference goes to the caller, so the entry is good only as
                // long as the view keeps the tab.
                tabs[std::size_t(i)] = tab.get();
                return tab;
            };
            // Holdings comes from the application's services and the other five from the registry
            // by class name, so leaving a tab out means null services for the one and an empty
            // factory for the others.
            if (i == PV::HoldingsTab)
                RVPortfolioServices::setShared(absent ? nullptr : std::make_shared<StandInServices>([makeTab] {
                    return kit::Ref<RVContentViewController>(makeTab());
                }));
            else
                RVViewControllerRegistry::registerClass(
                    PV::tabClassNameAtIndex(i), absent ? RVViewControllerRegistry::Factory() : [makeTab] {
                        return kit::Ref<RVViewController>(makeTab());
                    });
        }
        kit::Ref<RVViewController> made =
            RVViewControllerRegistry::make(QStringLiteral("RVPortfolioContentViewController"));
        view = kit::Ref<PV>(dynamic_cast<PV *>(made.get()));
        ASSERT_TRUE(view);
        // The view sits in a window that is really shown, because the tests check visibility, move
        // the focus and click in the tab strip.
        layout->addWidget(view->view());
        window.resize(760, 460);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // Shows a portfolio as the source list does.
    void show(RVAbstractPortfolio *portfolio, const std::optional<kit::Dictionary> &configuration)
    {
        // The order matters: a change of portfolio deactivates the shown tab, and it is the
        // configuration given afterwards that selects a tab and activates it.
        view->setPortfolio(portfolio);
        view->setConfiguration(configuration);
        view->setActive(true);
    }
    std::vector<int> activeTabs() const
    {
        // Ascending tab indexes, so a test can compare with a one-element list and catch both a
        // missing and a second active tab.
        std::vector<int> result;
        for (int i = 0; i < PV::kNumberOfTabs; ++i)
            if (tabs[std::size_t(i)] && tabs[std::size_t(i)]->active())
                result.push_back(i);
        return result;
    }
    QAction *menuItem(const char *action, int tag = 0)
    {
        // The selector serves as the item's text too. The tag carries the tab index for
        // "selectTab:" and stays 0 for actions that don't need one. Items add up in the one menu,
        // which validateFromTab() validates as a whole.
        QAction *item = kit::addMenuItem(&menu, QString::fromLatin1(action), QString::fromLatin1(action));
        kit::setTag(item, tag);
        return item;
    }
    // Validates the menu as it does when it opens, with the focus in the shown tab.
    void validateFromTab()
    {
        QApplication::setActiveWindow(&window);
        // The view must have a tab selected, since its index picks the title. Finding the field by
        // that title puts the focus inside the shown tab, from where an action can reach both the
        // tab and the view.
        if (QLineEdit *field =
                view->view()->findChild<QLineEdit *>(QString::fromLatin1(kTitles[view->selectedTabIndex()])))
            field->setFocus();
        // Lets the window activation and the change of focus arrive before the menu is validated.
        QApplication::processEvents();
        kit::ActionRouter::shared().validateMenu(&menu);
    }

    rvtest::ScopedTimeZone tz{"Europe/Zurich"};
    // Declared before the document and so destroyed after it: the directory goes away once the
    // fixture has released the document stored in it.
    QTemporaryDir dir;
    kit::Ref<RVDocument> document;
    RVPortfolio *first = nullptr;
    RVPortfolio *second = nullptr;
    RVPortfolioFolder *folder = nullptr;
    // Indexed by tab, not by position in the strip; null where make() left a tab out. The view
    // owns the tabs.
    std::vector<StandInTab *> tabs;
    kit::Ref<PV> view;
    QWidget window;
    // Belongs to the window, which deletes it. It must be declared after the window, whose address
    // its initializer needs.
    QVBoxLayout *layout = new QVBoxLayout(&window);
    QMenu menu;
    QStringList log;
};

// Builds the dictionary of per-tab entries, keyed by class name. The values are not restricted to
// dictionaries, so a test can also store an entry of the wrong type.
kit::Dictionary perTab(std::initializer_list<std::pair<const char *, Value>> entries)
{
    kit::Dictionary result;
    for (const auto &[name, value] : entries)
        result.insert(Value(name), value);
    return result;
}

} // namespace

TEST_F(PortfolioView, AConfigurationSelectsOneTabAndHandsEachTabItsOwnEntry)
{
    const kit::Dictionary holdingsSort{{Value("sort"), Value("name")}};
    const kit::Dictionary transactionsRange{{Value("range"), Value(3)}};
    struct Case
    {
        const char *name;
        std::optional<kit::Dictionary> configuration;
        int selected;
        bool logged;
        int configuredTab; // the tab that gets a dictionary, -1 none
    };
    // An index is accepted if it is a whole number of an existing tab: 5.0 selects Charts, while
    // 9, -1, "two" and 2.5 fall back to Holdings and leave a log line. Damage stays local: with a
    // bad per-tab value index 0 still selects Summary, and a bad Transactions entry doesn't keep
    // Holdings from getting its own.
    const Case cases[] = {
        {"nothing stored", std::nullopt, PV::HoldingsTab, false, -1},
        {"an empty dictionary", kit::Dictionary(), PV::HoldingsTab, false, -1},
        {"index and the tab's entry",
         kit::Dictionary{{Value(PV::SelectedTabViewItemIndexKey), Value(3)},
                         {Value(PV::TabViewItemConfigurationDictionaryKey),
                          Value(perTab({{"RVTransactionsTabController", Value(transactionsRange)}}))}},
         PV::TransactionsTab, false, PV::TransactionsTab},
        {"index without per-tab entries", kit::Dictionary{{Value(PV::SelectedTabViewItemIndexKey), Value(2)}},
         PV::RealizedTab, false, -1},
        {"index as a whole double", kit::Dictionary{{Value(PV::SelectedTabViewItemIndexKey), Value(5.0)}},
         PV::ChartsTab, false, -1},
        {"index past the tabs", kit::Dictionary{{Value(PV::SelectedTabViewItemIndexKey), Value(9)}}, PV::HoldingsTab,
         true, -1},
        {"negative index", kit::Dictionary{{Value(PV::SelectedTabViewItemIndexKey), Value(-1)}}, PV::HoldingsTab, true,
         -1},
        {"index that is text", kit::Dictionary{{Value(PV::SelectedTabViewItemIndexKey), Value("two")}}, PV::HoldingsTab,
         true, -1},
        {"index with a fraction", kit::Dictionary{{Value(PV::SelectedTabViewItemIndexKey), Value(2.5)}},
         PV::HoldingsTab, true, -1},
        {"per-tab entries that are not a dictionary",
         kit::Dictionary{{Value(PV::SelectedTabViewItemIndexKey), Value(0)},
                         {Value(PV::TabViewItemConfigurationDictionaryKey), Value("RVHoldingsTabController")}},
         PV::SummaryTab, true, -1},
        {"one tab's entry is not a dictionary, another's is",
         kit::Dictionary{{Value(PV::TabViewItemConfigurationDictionaryKey),
                          Value(perTab({{"RVTransactionsTabController", Value::array({Value(1)})},
                                        {"RVHoldingsTabController", Value(holdingsSort)}}))}},
         PV::HoldingsTab, true, PV::HoldingsTab},
    };
    make();
    bool alternate = false;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        alternate = !alternate;
        log.clear();
        // No null check is needed, since this test leaves no tab out. Clearing makes the size of
        // received count the calls of this case alone.
        for (StandInTab *tab : tabs)
            tab->received.clear();
        // Another portfolio first, as switching in the source list does.
        view->setActive(false);
        // The portfolio differs from the previous case's, so each case goes through a real change
        // of portfolio.
        show(alternate ? second : first, c.configuration);
        EXPECT_EQ(view->selectedTabIndex(), c.selected);
        EXPECT_EQ(activeTabs(), std::vector<int>{c.selected});
        EXPECT_EQ(view->currentTabViewItemController(), tabs[std::size_t(c.selected)]);
        // Checked both ways: a bad value must leave a log line, and a good or absent one must
        // leave none.
        EXPECT_EQ(log.isEmpty(), !c.logged) << log.join(QLatin1Char('\n')).toStdString();
        for (int i = 0; i < PV::kNumberOfTabs; ++i) {
            StandInTab *tab = tabs[std::size_t(i)];
            // Hidden tabs are configured too, once per showing. A tab without a usable entry gets
            // nullopt, not an empty dictionary, and a wrong-typed entry counts as none.
            ASSERT_EQ(tab->received.size(), 1u) << kTitles[i];
            EXPECT_EQ(tab->received.front().has_value(), i == c.configuredTab) << kTitles[i];
            EXPECT_EQ(tab->representedObject().toObject(), view->portfolio()) << kTitles[i];
        }
        // Only the shown tab's view is made.
        EXPECT_EQ(tabs[std::size_t(c.selected)]->viewsLoaded, 1);
        EXPECT_TRUE(tabs[std::size_t(c.selected)]->view()->isVisible());
    }
    // No case selects Reports, so its view must not have been made although the tab was configured
    // each time.
    EXPECT_EQ(tabs[PV::ReportsTab]->viewsLoaded, 0);
}

TEST_F(PortfolioView, TheSameTabAgainIsActivatedAgainAfterAChangeOfPortfolio)
{
    make();
    const kit::Dictionary configuration{{Value(PV::SelectedTabViewItemIndexKey), Value(3)}};
    show(first, configuration);
    StandInTab *transactions = tabs[PV::TransactionsTab];
    EXPECT_EQ(transactions->activations, 1);
    view->setPortfolio(second);
    // Between the new portfolio and its configuration no tab is active, yet the hidden or inactive
    // tab already has the new portfolio as its represented object.
    EXPECT_FALSE(transactions->active());
    EXPECT_EQ(transactions->representedObject().toObject(), second);
    // Gives the view its own configuration back, so index 3 is selected while Transactions is
    // already the selected tab. It must be activated again all the same, with the view it already
    // has.
    view->setConfiguration(view->configuration());
    EXPECT_TRUE(transactions->active());
    EXPECT_EQ(transactions->activations, 2);
    EXPECT_EQ(transactions->viewsLoaded, 1);

    // Leaving the view deactivates the tab and forgets it; the next showing activates it again.
    view->setRepresentedObject(Value());
    view->setActive(false);
    EXPECT_TRUE(activeTabs().empty());
    EXPECT_EQ(view->currentTabViewItemController(), nullptr);
    // The configuration is read after leaving and still names Transactions, though there is no
    // current tab controller by then.
    show(first, view->configuration());
    EXPECT_EQ(activeTabs(), std::vector<int>{PV::TransactionsTab});
}

TEST_F(PortfolioView, MissingTabClassesAreLoggedAndTheOthersKeepTheirIndexes)
{
    make({PV::SummaryTab, PV::ReportsTab});
    EXPECT_TRUE(log.join(QLatin1Char('\n')).contains(QStringLiteral("class not found: RVSummaryTabController")));
    EXPECT_TRUE(log.join(QLatin1Char('\n')).contains(QStringLiteral("class not found: RVReportsTabController")));
    // The strip now holds Holdings, Realized, Transactions and Charts at positions 0 to 3, so
    // position and tab index differ: Transactions has index 3 but position 2.
    ASSERT_EQ(view->tabView()->numberOfTabViewItems(), 4);
    EXPECT_EQ(view->tabView()->tabViewItemAtIndex(0)->label(), QStringLiteral("Holdings"));

    struct Case
    {
        const char *name;
        int stored;
        int selected;
    };
    // A stored index means the tab and not the position, so 5 still finds Charts in a strip of
    // four. The index of a tab that isn't there falls back to Holdings.
    const Case cases[] = {
        {"Holdings by its own index", PV::HoldingsTab, PV::HoldingsTab},
        {"Transactions by its own index", PV::TransactionsTab, PV::TransactionsTab},
        {"Charts, the last", PV::ChartsTab, PV::ChartsTab},
        {"a missing tab", PV::SummaryTab, PV::HoldingsTab},
        {"another missing tab", PV::ReportsTab, PV::HoldingsTab},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        show(first, kit::Dictionary{{Value(PV::SelectedTabViewItemIndexKey), Value(c.stored)}});
        EXPECT_EQ(view->selectedTabIndex(), c.selected);
        EXPECT_EQ(activeTabs(), std::vector<int>{c.selected});
        // What is stored names the tab, not its position in the strip.
        EXPECT_EQ(view->configuration().value(Value(PV::SelectedTabViewItemIndexKey)).toInt(), c.selected);
    }

    // The View menu's items keep their tags: 2 is Realized, 1 Holdings; a missing tab is disabled.
    QAction *realized = menuItem("selectTab:", PV::RealizedTab);
    QAction *summary = menuItem("selectTab:", PV::SummaryTab);
    QAction *holdings = menuItem("selectTab:", PV::HoldingsTab);
    // Refreshes the items' enabled states and puts the focus into the shown tab before an item is
    // sent.
    validateFromTab();
    EXPECT_FALSE(summary->isEnabled());
    EXPECT_TRUE(realized->isEnabled());
    ASSERT_TRUE(kit::sendAction(realized));
    EXPECT_EQ(view->selectedTabIndex(), PV::RealizedTab);
    // Realized is shown now, so the focus has to move to its field before the next item is sent.
    validateFromTab();
    EXPECT_TRUE(kit::sendAction(holdings));
    EXPECT_EQ(view->selectedTabIndex(), PV::HoldingsTab);
    EXPECT_EQ(activeTabs(), std::vector<int>{PV::HoldingsTab});
}

TEST_F(PortfolioView, WithoutTheApplicationsServicesThereIsNoHoldingsTab)
{
    make({PV::HoldingsTab});
    EXPECT_TRUE(log.join(QLatin1Char('\n')).contains(QStringLiteral("no Holdings tab")));
    ASSERT_EQ(view->tabView()->numberOfTabViewItems(), 5);
    EXPECT_EQ(view->tabControllerAtIndex(PV::HoldingsTab), nullptr);
    EXPECT_EQ(view->tabIdentifierAtIndex(PV::HoldingsTab), QString());
    // A configuration that asks for Holdings gets the first tab there; Realized keeps its index.
    show(first, kit::Dictionary{{Value(PV::SelectedTabViewItemIndexKey), Value(PV::HoldingsTab)}});
    // Holdings is the usual fallback; when it is itself absent, the first tab of the strip takes
    // its place.
    EXPECT_EQ(view->selectedTabIndex(), PV::SummaryTab);
    // The argument is the tab index 2, although Realized is at position 1 of this strip.
    view->selectTab(PV::RealizedTab);
    EXPECT_EQ(view->currentTabViewItemController(), tabs[PV::RealizedTab]);
    // A tab that doesn't exist leaves no entry in the saved configuration.
    EXPECT_FALSE(view->configuration()
                     .value(Value(PV::TabViewItemConfigurationDictionaryKey))
                     .toDictionary()
                     .find(Value("RVHoldingsTabController")));
}

TEST_F(PortfolioView, ExactlyOneTabIsActiveAfterAnySequence)
{
    // Reports is left out so that random selections and stored indexes also hit a tab that isn't
    // there.
    make({PV::ReportsTab});
    // A fixed seed gives the same steps in each run, so a failure can be repeated; the trace names
    // the step's number.
    std::mt19937 random(20261219);
    enum Step { Portfolio, Configure, Select, Next, Previous, Click, Deactivate };
    show(first, std::nullopt);
    bool shown = true; // a portfolio and a configuration were given since the last deactivation
    for (int n = 0; n < 300; ++n) {
        // The divisor is the number of steps in the enum and has to follow it when a step is
        // added.
        const Step step = Step(random() % 7);
        SCOPED_TRACE(n);
        switch (step) {
        case Portfolio:
            view->setPortfolio(random() % 2 ? first : second);
            shown = false;
            break;
        case Configure:
            // Gives -1 to 6, so the indexes just outside the tabs at both ends occur as well as
            // the missing one, 4.
            view->setConfiguration(
                kit::Dictionary{{Value(PV::SelectedTabViewItemIndexKey), Value(int(random() % 8) - 1)}});
            view->setActive(true);
            shown = true;
            break;
        case Select:
            view->selectTab(int(random() % PV::kNumberOfTabs));
            break;
        case Next:
            view->selectNextTabViewItem();
            break;
        case Previous:
            view->selectPreviousTabViewItem();
            break;
        case Click: {
            RVTabView *strip = view->tabView();
            // A position in the strip of five, not a tab index, because it picks one of the
            // strip's rectangles.
            const int position = int(random() % unsigned(strip->numberOfTabViewItems()));
            const QRectF tab = strip->tabRects()[std::size_t(position)];
            QTest::mouseClick(strip, Qt::LeftButton, {}, tab.center().toPoint());
            break;
        }
        case Deactivate:
            view->setActive(false);
            shown = false;
            break;
        }
        const std::vector<int> active = activeTabs();
        // Holds after each step, even while the view waits for a configuration. Exactly one active
        // tab is demanded only once a portfolio has been configured: after Deactivate followed by
        // Next, none or one is accepted.
        ASSERT_LE(active.size(), 1u);
        if (shown && step != Portfolio && step != Deactivate) {
            ASSERT_EQ(active.size(), 1u);
            EXPECT_EQ(active.front(), view->selectedTabIndex());
            EXPECT_EQ(view->currentTabViewItemController(), tabs[std::size_t(active.front())]);
        }
    }
}

TEST_F(PortfolioView, TheCurrentTabsStatusMenusAndControlsAreAnnouncedOnEveryChange)
{
    make();
    show(first, std::nullopt);
    std::map<QString, int> told;
    // Declared after told and so destroyed before it, because the callbacks write into told.
    std::vector<kit::Observation> observations;
    for (const char16_t *key : {u"statusText", u"contextMenu", u"columnsMenu", u"controlsView"})
        observations.push_back(view->observe(key, kit::ObservingNew,
                                             [&told, key](const kit::Change &) { ++told[QString::fromUtf16(key)]; }));
    view->selectTab(PV::RealizedTab);
    // At least once, since a change of tab may announce a key more than once. What matters is that
    // observers hear of each of the four.
    for (const char *key : {"statusText", "contextMenu", "columnsMenu", "controlsView"})
        EXPECT_GE(told[QString::fromLatin1(key)], 1) << key;
    EXPECT_EQ(view->statusText(), QStringLiteral("Realized status 0"));
    EXPECT_EQ(view->contextMenu(), tabs[PV::RealizedTab]->contextMenu());
    EXPECT_EQ(view->columnsMenu(), tabs[PV::RealizedTab]->columnsMenu());
    EXPECT_EQ(view->controlsView(), tabs[PV::RealizedTab]->controlsView());

    // The shown tab's own status change reaches the view's observers; a hidden tab's does not.
    told.clear();
    // Here the count must be exactly 1: the tab's change is passed on once, and the new text can
    // be read from the view by key.
    tabs[PV::RealizedTab]->setStatusCount(4);
    EXPECT_EQ(told[QStringLiteral("statusText")], 1);
    EXPECT_EQ(view->valueForKey(u"statusText").toString(), QStringLiteral("Realized status 4"));
    // Holdings was shown first and then left, so this also shows that the view no longer passes on
    // the status of the tab before.
    tabs[PV::HoldingsTab]->setStatusCount(7);
    EXPECT_EQ(told[QStringLiteral("statusText")], 1);

    // Leaving the view: nothing current, nothing shown.
    told.clear();
    view->setActive(false);
    EXPECT_GE(told[QStringLiteral("controlsView")], 1);
    EXPECT_EQ(view->controlsView(), nullptr);
    EXPECT_TRUE(view->statusText().isEmpty());
}

TEST_F(PortfolioView, MenuItemsCheckTheShownTabAndGoOnToTheTab)
{
    make();
    show(first, kit::Dictionary{{Value(PV::SelectedTabViewItemIndexKey), Value(3)}});
    std::vector<QAction *> tabItems;
    for (int i = 0; i < PV::kNumberOfTabs; ++i)
        tabItems.push_back(menuItem("selectTab:", i));
    QAction *next = menuItem("selectNextTabViewItem:");
    QAction *previous = menuItem("selectPreviousTabViewItem:");
    QAction *deposit = menuItem("depositSheet:");
    QAction *withdrawal = menuItem("withdrawalSheet:");
    QAction *tabAction = menuItem("tabOnlyAction:");

    struct Step
    {
        const char *name;
        QAction *send; // null: only validate
        int selected;
    };
    // Each step starts where the one before ended: from Transactions to 0, 0, 1, 5, 5 and 4. At
    // either end the action changes nothing but still counts as handled, since sendAction() must
    // return true.
    const Step steps[] = {
        {"as configured", nullptr, PV::TransactionsTab},
        {"Summary", tabItems[0], PV::SummaryTab},
        {"previous at the first tab stays", previous, PV::SummaryTab},
        {"next", next, PV::HoldingsTab},
        {"Charts", tabItems[5], PV::ChartsTab},
        {"next at the last tab stays", next, PV::ChartsTab},
        {"previous", previous, PV::ReportsTab},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        if (s.send) {
            validateFromTab();
            ASSERT_TRUE(kit::sendAction(s.send));
        }
        // Validated again after the action, because the check marks are set by validation: On for
        // the selected tab, Off for the other five.
        validateFromTab();
        EXPECT_EQ(view->selectedTabIndex(), s.selected);
        for (int i = 0; i < PV::kNumberOfTabs; ++i) {
            EXPECT_TRUE(tabItems[std::size_t(i)]->isEnabled());
            EXPECT_EQ(kit::state(tabItems[std::size_t(i)]),
                      i == s.selected ? kit::ControlState::On : kit::ControlState::Off)
                << kTitles[i];
        }
        EXPECT_EQ(activeTabs(), std::vector<int>{s.selected});
    }

    // An action of the tab reaches it, with its own validation.
    StandInTab *reports = tabs[PV::ReportsTab];
    // The last step left Reports shown, so the item's validation is answered by that tab.
    reports->tabActionEnabled = false;
    validateFromTab();
    EXPECT_FALSE(tabAction->isEnabled());
    reports->tabActionEnabled = true;
    validateFromTab();
    EXPECT_TRUE(tabAction->isEnabled());
    // Sent to the view itself, which has to hand an action of its current tab on to that tab.
    EXPECT_TRUE(view->performAction(u"tabOnlyAction:", tabAction));
    EXPECT_EQ(reports->tabActions, 1);

    // Deposit and withdrawal: portfolios only.
    EXPECT_TRUE(deposit->isEnabled());
    EXPECT_TRUE(withdrawal->isEnabled());
    show(folder, view->configuration());
    validateFromTab();
    EXPECT_FALSE(deposit->isEnabled());
    EXPECT_FALSE(withdrawal->isEnabled());
    // Goes past the disabled menu item straight to the view, which must refuse a folder by itself.
    // The event loop runs before the check so that a sheet opened with a delay would be seen.
    view->performAction(u"depositSheet:", deposit);
    rvtest::runUntilIdle();
    EXPECT_TRUE(window.findChildren<RVSheetWindow *>().isEmpty());

    show(second, view->configuration());
    validateFromTab();
    ASSERT_TRUE(kit::sendAction(withdrawal));
    rvtest::runUntilIdle();
    RVSheetWindow *sheet = nullptr;
    // Looks for a visible sheet window, since a hidden one among the window's children would not
    // be the sheet just opened.
    for (RVSheetWindow *candidate : window.findChildren<RVSheetWindow *>())
        if (candidate->isVisible())
            sheet = candidate;
    ASSERT_TRUE(sheet);
    auto *controller = dynamic_cast<RVDepositWithdrawalSheetController *>(sheet->controller());
    ASSERT_TRUE(controller);
    EXPECT_FALSE(controller->isDeposit());
    EXPECT_EQ(controller->portfolio(), second);
    // Ends the sheet so that it isn't left open when TearDown() cleans up the view.
    controller->cancelPressed();
}

TEST_F(PortfolioView, TheConfigurationComesBackThroughAPropertyList)
{
    make();
    show(first, std::nullopt);
    view->selectTab(PV::ChartsTab);
    // Written straight into the hidden tab: the saved configuration has to include the tabs that
    // aren't shown, not only Charts.
    tabs[PV::HoldingsTab]->stored = kit::Dictionary{{Value("columns"), Value::array({Value("name"), Value(120)})}};
    // Taken while the view is still there; from here on the dictionary is all that carries over to
    // the second view.
    const kit::Dictionary saved = view->configuration();
    view->setActive(false);

    // A second view (as after a restart) given what the first one saved.
    view->cleanUp();
    view = nullptr;
    make();
    show(first, saved);
    EXPECT_EQ(view->selectedTabIndex(), PV::ChartsTab);
    ASSERT_FALSE(tabs[PV::HoldingsTab]->received.empty());
    EXPECT_EQ(tabs[PV::HoldingsTab]->received.back(),
              saved.value(Value(PV::TabViewItemConfigurationDictionaryKey))
                  .toDictionary()
                  .value(Value("RVHoldingsTabController"))
                  .toDictionary());
    // The full round trip: the selected index and each tab's entry have to come out as they went
    // in.
    EXPECT_EQ(view->configuration(), saved);
}
