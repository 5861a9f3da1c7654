#pragma once

// RVInstrumentsContentViewController — the content view of the LIBRARY kinds and of watch lists (and
// the base of the Holdings tab): the objects of an array controller that the source list's section
// controller hands over, shown as a table or as a grid (View ▸ as List / as Grid, the List/Grid
// control of the bottom bar), with
// a search strip, a sidebar pane on the right and bottom-bar controls (view mode, sidebar button).
//
// What the source list uses: setInstrumentArrayController (null first when the shown list changes),
// setConfiguration with the item's stored configuration, setRepresentedObject with the item,
// setActive; selectedInstruments/setSelectedInstruments for revealing instruments.
//
//  - One RVMultiplexingArrayController stands between the item's list and the views: it carries
//    the search filter, the sort order and the selection (kept by object across changes of content).
//  - Search (Edit ▸ Find, Ctrl+F; Escape or Done ends it): the typed text is bound as a value into
//    "name CONTAINS[c] %@" or "symbol CONTAINS[c] %@" (the search kind), so quotes, "*", "%" and
//    "\" match themselves. Attaching another list clears the search.
//  - Actions: the eight transaction sheets (one instrument and a default portfolio), Delete (asks the
//    represented item, which answers "promptToDeleteObjects:" with the objects), Copy and Paste
//    (paste: the item's "acceptPaste:" with the clipboard's instrument URIs), colour labels, reveal
//    in library, sidebar and view-mode switches.
//  - Configuration: "TableViewConfiguration", "GridViewConfiguration" and "SidebarConfiguration"
//    (handed on), "SideBarHidden", "ViewMode", "SortDescriptorsData" (the plain list of
//    kit::SortDescriptor: key path, direction, one of the closed list of comparisons; anything
//    else is skipped and logged) and "SelectionData" (the object URIs of the selection — of the
//    instrument for a position — applied on the next pass, once the content has arrived).
//
// Main thread only.

#include "gui/RVContentViewController.h"
#include "gui/RVSegmentedControl.h"
#include "gui/RVStaticSplitView.h"

#include "kit/KeyValueObserving.h"
#include "kit/ManagedObject.h"
#include "kit/ArrayController.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QVariantAnimation>

#include <vector>

class RVInstrumentGridViewController;
class RVInstrumentTableViewController;
class RVMultiplexingArrayController;
class RVPortfolio;
class RVSidebarMainController;
class RVStackedViewController;

class RVInstrumentsContentViewController : public RVContentViewController
{
    KIT_OBJECT(RVInstrumentsContentViewController)

public:
    // The sheet actions: action name, in menu order.
    static const QStringList &sheetActions();

    RVInstrumentsContentViewController();
    ~RVInstrumentsContentViewController() override;

    kit::ArrayController *instrumentArrayController() const { return instrumentArrayController_.get(); }
    void setInstrumentArrayController(kit::ArrayController *controller);

    RVMultiplexingArrayController *multiplexingSecuritiesArrayController() const { return multiplexing_.get(); }
    RVInstrumentTableViewController *instrumentTableViewController() const { return table_.get(); }
    RVInstrumentGridViewController *instrumentGridViewController() const { return grid_.get(); }

    // The selected rows' managed objects (a position gives its instrument).
    std::vector<kit::Ref<kit::ManagedObject>> selectedInstruments() const;
    // Selects the rows of the instruments (or of their positions) and scrolls to them.
    void setSelectedInstruments(const std::vector<kit::Ref<kit::ManagedObject>> &instruments);
    kit::Array selectedObjects() const;
    // Whether the rows are positions (the Holdings tab), whatever the represented object.
    virtual bool showsPositions() const { return false; }

    unsigned numberOfSecurities() const;
    unsigned numberOfSelectedSecurities() const;
    QString statusText() const override;
    QWidget *controlsView() override;
    QMenu *contextMenu() override;
    QMenu *columnsMenu() override;

    kit::Dictionary configuration() const override;
    void setConfiguration(const std::optional<kit::Dictionary> &configuration) override;
    void setRepresentedObject(const kit::Value &object) override;

    // ---- Search ----
    enum SearchKind { SearchByName = 0, SearchBySymbol = 1 };
    void find();
    void searchDone();
    // Whether the search bar is shown, or sliding in; it slides in and out in kSearchBarSlideSeconds.
    bool isSearchBarVisible() const;
    static constexpr double kSearchBarSlideSeconds = 0.1;
    void setSearchText(const QString &text, SearchKind kind = SearchByName);
    QLineEdit *searchField() const { return searchField_; }

    // ---- Sidebar and view mode ----
    bool isSidebarVisible() const;
    void setSidebarVisible(bool visible);
    void toggleSidebarVisible() { setSidebarVisible(!isSidebarVisible()); }
    // The sidebar beside the list (null when its library is not part of the program).
    RVSidebarMainController *instrumentSidebarController() const { return sidebar_.get(); }
    // Shows the sidebar with the pane of the index, when that pane applies; false otherwise.
    bool showSidebarPane(int index);
    // Shows the sidebar and starts editing the selected instrument's name there.
    void beginEditInSidebar();
    // 0 the table, 1 the grid.
    int viewMode() const { return viewMode_; }
    void setViewMode(int mode);
    // Of the shown mode: scrolls to the selection; puts the focus in the list.
    void revealSelection();
    void takeFirstResponder();

    // ---- Actions ----
    // The one instrument an action applies to: of the sender's represented array, else of the
    // selection; null unless there is exactly one object.
    kit::Ref<kit::ManagedObject> instrumentOfSender(QObject *sender) const;
    // The portfolio for new transactions (the window's selected portfolio).
    RVPortfolio *defaultPortfolio() const;
    // The objects of the sender's represented array, else the selection.
    kit::Array objectsOfSender(QObject *sender) const;
    // Whether the represented item deletes objects, and asks it to.
    bool representedItemDeletes() const;
    void deleteObjects(const kit::Array &objects);
    void takeLabel(QObject *sender);

protected:
    QWidget *loadView() override;
    void willActivate() override;
    void willDeactivate() override;
    void willCleanUp() override;
    // The template of the list's context menu; subclasses add their items.
    virtual void buildContextMenuTemplate(QMenu *menu);
    void openSheet(const QString &action, QObject *sender);

private:
    void registerActions();
    void applySearch();
    void statusMayHaveChanged();
    void applySelectionData(const kit::Value &data);
    void setSearchBarVisible(bool visible);

    kit::Ref<kit::ArrayController> instrumentArrayController_;
    kit::Ref<RVMultiplexingArrayController> multiplexing_;
    kit::Ref<RVInstrumentTableViewController> table_;
    kit::Ref<RVInstrumentGridViewController> grid_;
    kit::Ref<RVStackedViewController> stacked_;
    kit::Ref<RVSidebarMainController> sidebar_;
    kit::Observation arrangedObservation_;
    kit::Observation selectionObservation_;
    QPointer<RVStaticSplitView> splitView_;
    QPointer<QWidget> searchBarView_;
    QPointer<QVariantAnimation> searchBarSlide_;
    bool searchBarShown_ = false;
    QPointer<QLineEdit> searchField_;
    QPointer<QComboBox> searchKind_;
    QPointer<QWidget> sidebarPane_;
    QPointer<QWidget> controlsView_;
    QPointer<RVSegmentedControl> viewModeControl_;
    QPointer<QPushButton> sidebarToggleButton_;
    QPointer<QMenu> contextMenuTemplate_;
    QPointer<QMenu> contextMenu_;
    kit::Dictionary sidebarConfiguration_;
    int viewMode_ = -1;
    unsigned configurationGeneration_ = 0;
};
