#pragma once

// RVMainWindowController — the window of the database document: the source list on the left (an
// outline of the LIBRARY, PORTFOLIOS and WATCHLISTS sections), the content of the selected item on the
// right (one content view controller at a time, on an RVStackedViewController), and a bottom bar with
// the source-list buttons, a status text and the shown content's own controls.
//
//  - Made by the document when it opens (RVDocument's window-controller factory); the window is built
//    on the first showWindow(), and the rest of the set-up (the saved row, the content, showing the
//    window) runs at the next pass of the run loop.
//  - Keeps between launches, in the user defaults: the window frame ("MainWindowFrame"), the split
//    position ("MainSplitView") and the selected source-list row ("MainWindowFrame SourceListSelectedRow",
//    registered as 1). Saved when the window closes and when the application quits, only while the
//    window is visible.
//  - The library services of the document (reveal and edit instruments), the portfolio an action
//    should act on (selectedPortfolio), and the window's share of the main menu's commands.
//  - Authentication challenges of the quote feeds and downloads ask for credentials on the window;
//    a challenge that arrives while a sheet is up waits, in order, until the sheet ends.
//
// Main thread only.

#include "gui/RVWindowController.h"

#include "model/RVDocument.h"
#include "model/RVMainWindowServices.h"

#include "kit/AuthenticationChallenge.h"
#include "kit/KeyValueObserving.h"
#include "kit/ManagedObject.h"
#include "kit/NotificationCenter.h"

#include "gui/RVTableHeaderViews.h"
#include "app/sourcelist/RVSourceListController.h"

#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QMenu;
class QMenuBar;
class RVContentViewController;
class RVInstrumentsContentViewController;
class RVLibraryItemsController;
class RVPortfolioItemsController;
class RVSourceListController;
class RVSourceListItemProtocol;
class RVSourceListItemsController;
class RVWatchListItemsController;
class RVMainWindowController;
class RVOutlineView;
class RVSegmentedControl;
class RVSplitView;
class RVStackedViewController;

namespace kit {
class UndoManager;
} // namespace kit

// The window's class: closing it quits the application (nothing would bring it back).
class RVMainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit RVMainWindow(RVMainWindowController *controller);
    RVMainWindowController *windowController() const { return controller_; }
    // Runs instead of closing (the application's quit); without it the window closes.
    void setCloseHandler(std::function<void()> handler) { closeHandler_ = std::move(handler); }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    RVMainWindowController *controller_;
    std::function<void()> closeHandler_;
};

class RVMainWindowController : public RVWindowController, public RVMainWindowServices
{
    KIT_OBJECT(RVMainWindowController)

public:
    // The credentials sheet: runs on the window with the challenge and calls `didEnd` with 1 (OK) or 0.
    using CredentialsSheetRunner = std::function<void(QWidget *window, kit::AuthenticationChallenge *challenge,
                                                      std::function<void(int returnCode)> didEnd)>;
    static void setCredentialsSheetRunner(CredentialsSheetRunner runner);

    explicit RVMainWindowController(RVDocument &document);
    ~RVMainWindowController() override;

    RVDocument *mainDocument() const { return document_; }
    kit::ManagedObjectContext *managedObjectContext() const;

    // Builds the window the first time and shows it after the delayed set-up; shows it later on.
    void showWindow();
    bool isWindowLoaded() const { return window_ != nullptr; }
    RVMainWindow *mainWindow() const { return window_; }
    QMenuBar *mainMenu() const { return menuBar_; }
    RVOutlineView *sourceListView() const { return sourceListView_; }
    RVStackedViewController *contentViewController() const { return contentViewController_.get(); }
    RVContentViewController *activeContentViewController() const;
    QLabel *statusTextField() const { return statusTextField_; }

    // ---- The source list ----
    int numberOfRows() const;
    int selectedRow() const;
    void selectRow(int row);
    // The identifier of the item in a row ("library", "stocks", an object URI, ...), empty past the end.
    QString identifierOfRow(int row) const;
    // The identifier of the item whose content is shown.
    QString selectedSourceListItem() const;
    RVSourceListItemProtocol *selectedSourceListItemObject() const { return shownItem_.get(); }
    RVSourceListController *sourceListController() const { return sourceListController_; }
    RVLibraryItemsController *libraryItemsController() const { return libraryItemsController_.get(); }
    RVPortfolioItemsController *portfolioItemsController() const { return portfolioItemsController_.get(); }
    RVWatchListItemsController *watchListItemsController() const { return watchListItemsController_.get(); }

    // ---- Services ----
    kit::Ref<kit::ManagedObject> selectedPortfolio() const;
    kit::Ref<kit::ManagedObject> selectedPortfolioFolder() const;
    kit::Ref<kit::ManagedObject> selectedWatchListFolder() const;
    void revealInstrumentsInLibrary(const std::vector<kit::Ref<kit::ManagedObject>> &instruments) override;
    void revealInstrumentInLibrary(kit::ManagedObject *instrument);
    void editInstrumentInLibrary(kit::ManagedObject *instrument) override;
    // A new watch list (or folder, or smart list) of the named entity in the selected watch-list
    // folder; null for an entity the database does not have.
    kit::Ref<kit::ManagedObject> addNewWatchListWithEntityName(const QString &entityName);
    // Starts editing the name of the object's row at the next pass (the row is there by then).
    void editItemLater(kit::ManagedObject *object);

    // Runs the closure once the window is shown after the delayed set-up (at the next pass when it is
    // shown already); several wait in order. Alerts of the start-up wait here, so that they come
    // over the window rather than under the progress window.
    void performWhenWindowIsShown(std::function<void()> closure);
    // Runs the closure when the window's sheet ends (at once when none is up); several wait in order.
    void performWhenSheetEnds(std::function<void()> closure);
    // Whether a sheet or another modal window is up on the window.
    bool hasAttachedSheet() const;
    // Sent when a sheet of the window has ended.
    void windowDidEndSheet();

    // Saves the configuration and the selected row (only while the window is visible); also run when
    // the application quits.
    void windowWillClose() override;
    // Quitting: the window leaves the screen before the database is saved (the save of a large one
    // takes a moment no one should watch in a window that does not answer), and comes back where it
    // was when the quit is called off. The frame is saved as it hides; windowWillClose saves the rest
    // as it does for a visible window.
    void hideToQuit();
    void showAgainAfterCalledOffQuit();
    // For a document that closes while the application runs on (the revert to a backup): saves as
    // windowWillClose does, stops following the document, lets go of the window and gives the frame
    // name "MainWindowFrame" back for the window of the document opened next.
    void closeWindow();

    // Re-validates the menu bar (after a change of what the window shows).
    void validateMenus();
    // Re-validates Undo and Redo (enabled state and title); runs by itself at the next pass after
    // any change of the document's undo stack, so that their keys work at once.
    void validateUndoItems();

    // The action router: the window's own actions, then those of the content shown (so that the
    // content's menu items work wherever the focus is in the window).
    bool respondsToAction(QStringView action) const override;
    bool performAction(QStringView action, QObject *sender) override;
    std::optional<bool> validateUserInterfaceItem(kit::UserInterfaceItem &item) override;

private:
    void registerActions();
    void rebuildDatabase();
    // Select All in the widget that has the focus (a text field, a list, a table, the grid): whether
    // it can, and with `perform` does it.
    bool selectAllInFocusedView(bool perform);
    void addPortfolioWithValuesFromDictionary(const kit::Dictionary &values);
    // A new portfolio folder, watch-list folder or watch list in the selected folder, its name edited.
    void addSourceListObject(const QString &entityName);
    void duplicate();
    bool canDuplicate() const;
    // Queues editing the label of the object's row at the next pass.
    RVSourceListItemsController *sectionControllerForItem(const RVSourceListItemProtocol *item) const;

    void loadWindow();
    void tearDown();
    void runWhenShownLater();
    void buildSourceList();
    void delayedSetup();
    void selectionDidChange();
    void switchContent();
    void updateControlsView();
    void splitViewDidResizeSubviews();
    QString frameAutosaveName() const { return frameAutosaveName_; }
    void saveFrame();
    void restoreFrame();
    void authenticationChallenge(const kit::Notification &notification);
    void runCredentialsSheet(kit::Ref<kit::AuthenticationChallenge> challenge, kit::Ref<kit::Object> feed);
    int rowOfIdentifier(const QString &identifier) const;
    void saveExpandedItems();
    void restoreExpandedItems();

    RVDocument *document_;
    // The same, to ask whether it is still there: a controller that outlives its document (something
    // else held it) must not reach into the freed document as it ends.
    kit::WeakRef<RVDocument> documentAlive_;
    QPointer<RVMainWindow> window_;
    QPointer<QMenuBar> menuBar_;
    QPointer<RVOutlineView> sourceListView_;
    QPointer<RVSourceListController> sourceListController_;
    kit::Ref<RVInstrumentsContentViewController> instrumentsContentViewController_;
    kit::Ref<RVLibraryItemsController> libraryItemsController_;
    kit::Ref<RVPortfolioItemsController> portfolioItemsController_;
    kit::Ref<RVWatchListItemsController> watchListItemsController_;
    kit::Ref<RVSourceListItemProtocol> shownItem_;
    // The shown content's status text, controls and menu, followed while it is shown.
    std::vector<kit::Observation> contentObservations_;
    bool controlsUpdateScheduled_ = false;
    kit::UndoManager *undoManager_ = nullptr;
    int undoListener_ = 0;
    bool undoValidationScheduled_ = false;
    QPointer<RVSplitView> splitView_;
    QPointer<QWidget> bottomBarView_;
    QPointer<QWidget> sourceListBar_;
    QPointer<QLabel> statusTextField_;
    QPointer<QWidget> controlsContainerView_;
    QPointer<RVSegmentedControl> sourceListSegmentControl_;
    QPointer<RVSegmentedControl> contentSegmentControl_;
    kit::Ref<RVStackedViewController> contentViewController_;
    QString shownIdentifier_;
    QString frameAutosaveName_;
    bool delayedSetupDone_ = false;
    bool closing_ = false;
    bool hiddenToQuit_ = false;
    std::deque<std::function<void()>> afterSheetEnds_;
    std::vector<std::function<void()>> afterShown_;
};

// What the document keeps of its window controller (which is reference counted).
class RVMainWindowControllerHolder : public RVMainWindowServices
{
public:
    explicit RVMainWindowControllerHolder(kit::Ref<RVMainWindowController> controller)
        : controller_(std::move(controller))
    { }
    RVMainWindowController *controller() const { return controller_.get(); }
    void revealInstrumentsInLibrary(const std::vector<kit::Ref<kit::ManagedObject>> &instruments) override
    {
        controller_->revealInstrumentsInLibrary(instruments);
    }
    void editInstrumentInLibrary(kit::ManagedObject *instrument) override
    {
        controller_->editInstrumentInLibrary(instrument);
    }

private:
    kit::Ref<RVMainWindowController> controller_;
};
