#pragma once

// RVPortfolioContentViewController — what the main window shows for a portfolio or a portfolio
// folder: a tab view with six tabs, each run by its own tab controller (a child of this controller,
// made by class name through RVViewControllerRegistry, but the Holdings tab, which the application's
// RVPortfolioServices make):
//
//     index  class                           title
//     0      RVSummaryTabController          "Summary"
//     1      RVHoldingsTabController         "Holdings"
//     2      RVRealizedTabController         "Realized"
//     3      RVTransactionsTabController     "Transactions"
//     4      RVReportsTabController          "Reports"
//     5      RVPerformanceTabController      "Charts"
//
// A class that is not registered is logged and skipped. A tab keeps its index (the tag of the View
// menu item that selects it, and the index a configuration stores) whether or not the tabs before
// it are there, so Ctrl+2 always means Holdings.
//
//  - The represented object (`portfolio`) goes to every tab. Setting it deactivates the current tab;
//    the next setConfiguration activates the selected one again.
//  - Exactly one tab is active while the view shows a portfolio: the hand-over deactivates the tab
//    that is left before it activates the chosen one (loading its view the first time). Activating
//    this controller activates no tab; deactivating it deactivates the current tab.
//  - Configuration: "SelectedTabViewItemIndex" (the tab's index in the table above; Holdings when
//    absent, out of range, of a missing tab, not a number or negative) and
//    "TabViewItemConfigurationDictionary" (a tab's class name to its own configuration; an entry
//    that is not a dictionary gives that tab none). Bad entries are logged, never fatal.
//  - statusText, contextMenu, controlsView and columnsMenu are the current tab's; observers of those
//    keys (and of "currentTabViewItemController") are told on every change of tab.
//  - Actions: selectTab: (the sender's tag; the item's check mark at the selected tab, disabled for
//    a tab that is not there), selectNextTabViewItem:, selectPreviousTabViewItem:, depositSheet: and
//    withdrawalSheet: (portfolios only, not folders). Actions it does not perform go to the current
//    tab (the last one shown, also while inactive), with their validation. When the focus was in the
//    tab that is left, the tab shown takes it.
//
// Main thread only.

#include "gui/RVContentViewController.h"

#include "kit/ui/TabView.h"

#include <QPointer>
#include <QString>

#include <vector>

class QMenu;
class RVAbstractPortfolio;
class RVTabView;

class RVPortfolioContentViewController : public RVContentViewController, private kit::TabViewDelegate
{
    KIT_OBJECT(RVPortfolioContentViewController)

public:
    // The configuration keys.
    static const QString SelectedTabViewItemIndexKey;
    static const QString TabViewItemConfigurationDictionaryKey;

    enum TabIndex {
        SummaryTab = 0,
        HoldingsTab = 1,
        RealizedTab = 2,
        TransactionsTab = 3,
        ReportsTab = 4,
        ChartsTab = 5
    };
    static constexpr int kNumberOfTabs = 6;
    // The class name the view controller registry makes the tab at an index of the table from;
    // empty outside it and for the Holdings tab, which RVPortfolioServices make.
    static QString tabClassNameAtIndex(int index);
    // The identifier of the tab at an index, the key of its stored configuration: its class name
    // (the registry's name, or the class of the Holdings tab made); empty for a tab not there.
    QString tabIdentifierAtIndex(int index) const;

    RVPortfolioContentViewController();
    ~RVPortfolioContentViewController() override;

    RVAbstractPortfolio *portfolio() const;
    void setPortfolio(RVAbstractPortfolio *portfolio);
    void setRepresentedObject(const kit::Value &object) override;

    kit::Dictionary configuration() const override;
    void setConfiguration(const std::optional<kit::Dictionary> &configuration) override;

    QString statusText() const override;
    QMenu *contextMenu() override;
    QWidget *controlsView() override;
    QMenu *columnsMenu() override;

    // The tab controller of the selected tab while a tab is active; null otherwise.
    RVContentViewController *currentTabViewItemController() const;
    void setCurrentTabViewItemController(RVContentViewController *controller);

    // The tab view (the view, built on first use).
    RVTabView *tabView();
    // The controller of the tab at an index of the table; null when that tab is missing.
    RVContentViewController *tabControllerAtIndex(int index);
    // The table index of the selected tab; -1 when no tab is there.
    int selectedTabIndex();
    // Selects the tab of the table index; nothing for a tab that is missing.
    void selectTab(int index);
    void selectNextTabViewItem();
    void selectPreviousTabViewItem();

    // The action router: own actions first, then the current tab's.
    bool respondsToAction(QStringView action) const override;
    bool performAction(QStringView action, QObject *sender) override;
    std::optional<bool> validateUserInterfaceItem(kit::UserInterfaceItem &item) override;

protected:
    QWidget *loadView() override;
    void willDeactivate() override;
    void willCleanUp() override;

private:
    void tabViewWillSelectTabViewItem(kit::TabView *tabView, kit::TabViewItem *item) override;
    void tabViewDidSelectTabViewItem(kit::TabView *tabView, kit::TabViewItem *item) override;

    RVContentViewController *controllerOfItem(const kit::TabViewItem *item) const;
    int tableIndexOfItem(const kit::TabViewItem *item) const;
    // The table index a configuration asks for, checked against the tabs present.
    int wantedTabIndex(const std::optional<kit::Dictionary> &configuration);
    kit::Responder *nextResponder() const;
    void registerActions();

    QPointer<RVTabView> tabView_;
    // The tab controllers by table index (null for a missing tab); the children own them.
    std::vector<RVContentViewController *> tabs_;
    std::vector<QString> identifiers_;
    RVContentViewController *currentTabViewItemController_ = nullptr;
    // Where actions this controller does not perform go: the tab last made current.
    std::weak_ptr<kit::Responder *> nextResponder_;
    // The focus was in the tab that is being left.
    bool focusInTabs_ = false;
};
