/*
 * Builds one document's main window and ties together its source list, content pane, bottom bar
 * and menu bar. showWindow builds the widgets hidden; delayedSetup, at the next pass, restores the
 * stored state and shows the window. From then on a new selection goes through selectionDidChange
 * to switchContent, which saves the pane being left, installs the next and refreshes bar and
 * menus. Commands arrive along the responder chain, and those not registered here go to the active
 * pane. Work put off to a later pass holds weak references, because the controller may end before
 * it runs.
 */
#include "RVMainWindowController.h"

#include "kit/ui/HelpViewer.h"

#include "app/smartlists/RVSmartListSheetController.h"

#include "RVMainMenu.h"
#include "app/instruments/RVInstrumentsContentViewController.h"
#include "app/sourcelist/RVSourceListController.h"
#include "app/sourcelist/RVSourceListItemsControllers.h"

#include "model/ManagedObjectContextExtensions.h"
#include "gui/RVContentViewController.h"
#include "gui/RVGridView.h"
#include "foundation/RVLog.h"
#include "import/RVOFXImportPanelController.h"
#include "app/panels/RVSymbolSearchSheetController.h"
#include "model/RVPortfolio.h"
#include "import/csv/RVCSVImportPanelController.h"
#include "portfolio/sheets/RVIncomeTransactionSheetController.h"
#include "portfolio/sheets/RVNewPortfolioSheetController.h"
#include "model/RVPortfolioFolder.h"
#include "model/RVTransactions.h"
#include "model/RVWatchLists.h"
#include "gui/RVProgressWindow.h"
#include "quotedata/RVQuoteFeed.h"
#include "gui/RVSegmentedControl.h"
#include "gui/RVSplitView.h"
#include "gui/RVStackedViewController.h"
#include "gui/RVURLOpening.h"
#include "quotedata/RVURLDownloadOperation.h"

#include "kit/Bundle.h"
#include "kit/EntityDescription.h"
#include "kit/Format.h"
#include "kit/ManagedObjectModel.h"
#include "kit/RunLoop.h"
#include "kit/SortDescriptor.h"
#include "kit/UndoManager.h"
#include "kit/UserDefaults.h"
#include "kit/ui/Alert.h"
#include "kit/ui/ActionRouter.h"
#include "kit/ui/WindowPlacement.h"
#include "kit/ui/View.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QWidget>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <unordered_map>
#include <utility>

namespace {

const QString kFrameAutosaveName = QStringLiteral("MainWindowFrame");
const QString kSplitAutosaveName = QStringLiteral("MainSplitView");
const QString kSelectedRowKey = QStringLiteral("SourceListSelectedRow");
const QString kExpandedItemsKey = QStringLiteral("NSOutlineView Items SourceListView");
// The source list's model has to answer an item's identifier under this same role; identifierOfRow
// reads it there and gets an empty string from a model that does not.
const int kIdentifierRole = Qt::UserRole + 1;
const double kBottomBarHeight = 29.0;
const double kSourceListWidth = 200.0;

// The English text serves both as the key and as the fallback, so a text without a translation
// shows in English.
QString tr(const QString &text) { return kit::localizedString(QString(), text, text); }

// The LIBRARY kind that lists instruments of this entity.
QString libraryIdentifierForEntity(const QString &entity)
{
    // The kinds are tried in order and the first that names the entity wins. An entity that none
    // of them names gets "generic".
    for (const auto &kind : RVLibraryItemsController::kinds())
        for (const char *name : kind.entities)
            if (entity == QLatin1String(name))
                return QString::fromLatin1(kind.identifier);
    return QStringLiteral("generic");
}

// Follows entity inheritance, so asking for "AbstractPortfolio" also accepts its subentities. An
// object without an entity or a context answers false, and so does a name the model does not know;
// callers can pass null without a test of their own.
bool isEntity(const kit::ManagedObject *object, const QString &name)
{
    if (!object || !object->entity() || !object->managedObjectContext())
        return false;
    const kit::EntityDescription *entity = object->managedObjectContext()->model().entityNamed(name);
    return entity && object->entity()->isKindOf(entity);
}

// The window that keeps its frame under "MainWindowFrame"; a second one takes its document's address.
RVMainWindowController *&mainFrameNameHolder()
{
    // A plain pointer, which tearDown clears when it names the controller being taken down; the
    // next window to load can then claim the name.
    static RVMainWindowController *holder = nullptr;
    return holder;
}

RVMainWindowController::CredentialsSheetRunner &credentialsSheetRunner()
{
    // One runner shared by all main windows. It is empty until setCredentialsSheetRunner is
    // called, and runCredentialsSheet then cancels the challenge instead of asking.
    static RVMainWindowController::CredentialsSheetRunner runner;
    return runner;
}

} // namespace

// ---- The window ----

RVMainWindow::RVMainWindow(RVMainWindowController *controller) : controller_(controller)
{
    setObjectName(QStringLiteral("RVMainWindow"));
    setWindowTitle(QStringLiteral("Ruvello"));
}

void RVMainWindow::closeEvent(QCloseEvent *event)
{
    if (closeHandler_) {
        // The application quits instead; it closes the window itself once it has saved.
        event->ignore();
        closeHandler_();
        return;
    }
    QMainWindow::closeEvent(event);
}

// ---- The window's commands ----

void RVMainWindowController::registerActions()
{
    // An entry gives the action's name, the closure that performs it and, where the item is not
    // simply enabled, one that validates it. The performing closure tests canUndo again because
    // the item's state may be older than the undo stack. The validating one also sets the title,
    // even when it then answers false.
    addAction(
        QStringLiteral("undo:"),
        [this](QObject *) {
            if (kit::UndoManager *undo = document_->undoManager(); undo && undo->canUndo()) {
                // An undo of many changes (a delete of every transaction) and its save are two
                // waits of the window.
                document_->performHoldingAutomaticSave([undo] { undo->undo(); });
            }
        },
        [this](kit::UserInterfaceItem &item) {
            kit::UndoManager *undo = document_->undoManager();
            item.setTitle(undo ? undo->undoMenuItemTitle() : tr(QStringLiteral("Undo")));
            return undo && undo->canUndo();
        });
    addAction(
        QStringLiteral("redo:"),
        [this](QObject *) {
            if (kit::UndoManager *undo = document_->undoManager(); undo && undo->canRedo()) {
                document_->performHoldingAutomaticSave([undo] { undo->redo(); });
            }
        },
        [this](kit::UserInterfaceItem &item) {
            kit::UndoManager *undo = document_->undoManager();
            item.setTitle(undo ? undo->redoMenuItemTitle() : tr(QStringLiteral("Redo")));
            return undo && undo->canRedo();
        });
    // Select All: what Ctrl+A does in the text field, list, table or grid that has the focus.
    addAction(
        QStringLiteral("selectAll:"), [this](QObject *) { selectAllInFocusedView(true); },
        [this](kit::UserInterfaceItem &) { return selectAllInFocusedView(false); });
    // Cut: Copy, then Delete, wherever both apply.
    addAction(
        QStringLiteral("cut:"),
        [](QObject *sender) {
            kit::ActionRouter &router = kit::ActionRouter::shared();
            // The delete is sent only after the copy was answered with true; otherwise the content
            // could vanish without having reached the clipboard.
            if (router.sendAction(u"copy:", nullptr, sender))
                router.sendAction(u"delete:", nullptr, sender);
        },
        [](kit::UserInterfaceItem &item) {
            // Asked as the same item would be with the other action.
            class Asking final : public kit::UserInterfaceItem
            {
            public:
                // The action differs while object() stays the real item's, so the validators of
                // copy: and delete: judge the same sender.
                Asking(kit::UserInterfaceItem &item, QString action) : item_(item), action_(std::move(action)) { }
                QString action() const override { return action_; }
                QObject *object() const override { return item_.object(); }

            private:
                kit::UserInterfaceItem &item_;
                QString action_;
            };
            // Cut is enabled when both answers are true: a selection that can be copied but not
            // deleted leaves it disabled.
            kit::ActionRouter &router = kit::ActionRouter::shared();
            Asking copy(item, QStringLiteral("copy:")), remove(item, QStringLiteral("delete:"));
            return router.validateItem(copy) && router.validateItem(remove);
        });
    addAction(QStringLiteral("updateQuotes:"), [](QObject *) { RVQuoteFeed::updateAllQuoteFeeds(); });
    addAction(QStringLiteral("rebuildDatabase:"), [this](QObject *) { rebuildDatabase(); });
    // A new portfolio from the sheet's name and currency, in one undo step.
    addAction(QStringLiteral("newPortfolio:"), [this](QObject *) {
        RVNewPortfolioSheetController::runSheetWithWindow(
            window_, [this](const kit::Dictionary &values) { addPortfolioWithValuesFromDictionary(values); });
    });
    // The import panels: into the selected portfolio; CSV needs one to import into.
    addAction(
        QStringLiteral("runCSVImportPanel:"),
        [this](QObject *) {
            RVCSVImportPanelController::runImportPanelWithDocument(
                window_, document_, dynamic_cast<RVPortfolio *>(selectedPortfolio().get()));
        },
        [this](kit::UserInterfaceItem &) { return selectedPortfolio() != nullptr; });
    // There is no validator here, so the panel can open before any portfolio exists; the portfolio
    // passed is then null.
    addAction(QStringLiteral("runOFXImportPanel:"), [this](QObject *) {
        RVOFXImportPanelController::runImportPanelWithDocument(window_, document_,
                                                               dynamic_cast<RVPortfolio *>(selectedPortfolio().get()));
    });
    addAction(QStringLiteral("runSymbolSearchSheet:"), [this](QObject *) {
        RVSymbolSearchSheetController::runSymbolSearchSheetWithDocument(document_, window_);
    });
    addAction(QStringLiteral("help:"),
              [this](QObject *) { kit::HelpViewer::shared().openHelpAnchorOrAlert(QString(), window_); });
    addAction(QStringLiteral("gotoHomepage:"),
              [this](QObject *) { RVOpenURLOrAlert(QUrl(QStringLiteral("https://ruvello.app/")), window_); });
    addAction(QStringLiteral("feedback:"), [this](QObject *) {
        QUrl mail(QStringLiteral("mailto:feedback@ruvello.app"));
        // The space has to be percent-encoded inside the query, so the subject travels as
        // "Ruvello%20Feedback".
        mail.setQuery(QStringLiteral("subject=") +
                      QString::fromUtf8(QUrl::toPercentEncoding(QStringLiteral("Ruvello Feedback"))));
        RVOpenURLOrAlert(mail, window_);
    });
    addAction(QStringLiteral("performMiniaturize:"), [this](QObject *) {
        if (window_)
            window_->showMinimized();
    });
    addAction(QStringLiteral("performZoom:"), [this](QObject *) {
        if (!window_)
            return;
        if (window_->isMaximized())
            window_->showNormal();
        else
            window_->showMaximized();
    });
    addAction(QStringLiteral("addPortfolioFolder:"),
              [this](QObject *) { addSourceListObject(QStringLiteral("PortfolioFolder")); });
    addAction(QStringLiteral("addWatchListFolder:"),
              [this](QObject *) { addSourceListObject(QStringLiteral("WatchListFolder")); });
    addAction(QStringLiteral("addWatchList:"), [this](QObject *) { addSourceListObject(QStringLiteral("WatchList")); });
    // Rename: the label of the selected row, edited in place.
    addAction(
        QStringLiteral("editSourceListItem:"),
        [this](QObject *) {
            // The item is looked up when the command runs, and the editor is opened by identifier
            // rather than by row number.
            if (sourceListController_)
                if (RVSourceListItemProtocol *item = sourceListController_->selectedItem())
                    sourceListController_->editItem(item->identifier());
        },
        [this](kit::UserInterfaceItem &) {
            RVSourceListItemProtocol *item = sourceListController_ ? sourceListController_->selectedItem() : nullptr;
            return item && item->canSetLabel();
        });
    addAction(
        QStringLiteral("duplicate:"), [this](QObject *) { duplicate(); },
        [this](kit::UserInterfaceItem &) { return canDuplicate(); });
    // Income of the account (no instrument), into the selected portfolio.
    addAction(
        QStringLiteral("accountIncomeSheet:"),
        [this](QObject *) {
            if (auto *portfolio = dynamic_cast<RVPortfolio *>(selectedPortfolio().get()))
                RVIncomeTransactionSheetController::runSheetWithWindow(window_, portfolio);
        },
        [this](kit::UserInterfaceItem &) { return dynamic_cast<RVPortfolio *>(selectedPortfolio().get()) != nullptr; });
    // Smart lists: a new one, or the one shown.
    addAction(QStringLiteral("runNewSmartListSheet:"), [this](QObject *) {
        if (!hasAttachedSheet())
            RVSmartListSheetController::runWithDocument(document_, window_);
    });
    addAction(
        QStringLiteral("editSmartList:"),
        [this](QObject *) {
            auto *list = shownItem_ ? dynamic_cast<RVSmartWatchList *>(shownItem_->managedObject()) : nullptr;
            // Whether a sheet is already up is tested here, when the command runs; the validator
            // below asks just whether the shown item is a smart list.
            if (list && !hasAttachedSheet())
                RVSmartListSheetController::runWithDocument(document_, list, window_);
        },
        [this](kit::UserInterfaceItem &) {
            return shownItem_ && dynamic_cast<RVSmartWatchList *>(shownItem_->managedObject()) != nullptr;
        });
}

// With perform false it answers whether Select All applies, with true it also does it. Both uses
// take the same path, so the menu item's state and the command agree. A focus in another window
// answers false.
bool RVMainWindowController::selectAllInFocusedView(bool perform)
{
    QWidget *focus = QApplication::focusWidget();
    if (!focus || !window_ || focus->window() != window_)
        return false;
    if (auto *field = qobject_cast<QLineEdit *>(focus)) {
        if (perform)
            field->selectAll();
        return true;
    }
    if (auto *box = qobject_cast<QAbstractSpinBox *>(focus)) {
        if (perform)
            box->selectAll();
        return true;
    }
    // A combo box has a line edit only while it is editable; one that is not goes on to the walk
    // below.
    if (auto *box = qobject_cast<QComboBox *>(focus); box && box->lineEdit()) {
        if (perform)
            box->lineEdit()->selectAll();
        return true;
    }
    // The focus may sit on a widget inside the view, such as an editor in a table, so the parents
    // are searched up to the window. The nearest text, list or grid decides: a list with single
    // selection answers false and no wider view around it is tried.
    for (QWidget *widget = focus; widget && widget != window_; widget = widget->parentWidget()) {
        if (auto *text = qobject_cast<QTextEdit *>(widget)) {
            if (perform)
                text->selectAll();
            return true;
        }
        if (auto *text = qobject_cast<QPlainTextEdit *>(widget)) {
            if (perform)
                text->selectAll();
            return true;
        }
        if (auto *view = qobject_cast<QAbstractItemView *>(widget)) {
            const QAbstractItemView::SelectionMode mode = view->selectionMode();
            if (mode != QAbstractItemView::MultiSelection && mode != QAbstractItemView::ExtendedSelection)
                return false;
            if (perform)
                view->selectAll();
            return true;
        }
        if (auto *grid = dynamic_cast<RVGridView *>(widget)) {
            if (!grid->isSelectable() || !grid->allowsMultipleSelection())
                return false;
            if (perform)
                grid->selectAll();
            return true;
        }
    }
    return false;
}

void RVMainWindowController::rebuildDatabase()
{
    kit::ManagedObjectContext *context = managedObjectContext();
    if (!context)
        return;
    // The replay of every portfolio takes seconds in a long history: it gives the window its turn
    // every 50 ms, with its progress and Cancel after half a second. Cancelled, each instrument keeps
    // either its old lots or its new ones.
    QProgressDialog progress(tr(QStringLiteral("Rebuilding database...")), tr(QStringLiteral("Cancel")), 0, 1, window_);
    progress.setObjectName(QStringLiteral("rebuildProgress"));
    progress.setWindowTitle(tr(QStringLiteral("Rebuild Database")));
    // Wide enough for its title in the window manager's frame, not only for its short label.
    progress.setMinimumWidth(progress.fontMetrics().horizontalAdvance(progress.windowTitle()) * 2 + 120);
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setMinimumDuration(500);
    // With these two on, the dialog would reset and hide itself when the value reaches the
    // maximum, though the replay has not returned yet. The hide after the call ends it instead.
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.setValue(0);
    RVError error;
    const bool fetched =
        RVPortfolio::rebuildAllPortfolios(context, &error, [&progress](std::size_t replayed, std::size_t count) {
            // A count of 0 becomes 1, because a range of 0 to 0 makes Qt show a busy indicator,
            // and counts beyond an int are clamped. Example: 3 of 12 portfolios sets the maximum
            // to 12 and the value to 3.
            progress.setMaximum(static_cast<int>(std::min<std::size_t>(std::max<std::size_t>(count, 1), INT_MAX)));
            progress.setValue(static_cast<int>(std::min<std::size_t>(replayed, INT_MAX)));
            // Until it shows, the dialog runs no pass of the events: one runs here, without the user's
            // input, so that the windows are drawn.
            if (!progress.isVisible())
                QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            // False tells the replay to stop.
            return !progress.wasCanceled();
        });
    progress.hide();
    if (!fetched) {
        kit::Alert *alert =
            kit::Alert::alertWithMessageText(tr(QStringLiteral("The database could not be rebuilt.")), QString(),
                                             QString(), QString(), error.localizedDescription(), window_);
        alert->setObjectName(QStringLiteral("rebuildFailedAlert"));
        alert->beginSheetModalForWindow(window_, [](int) {});
    }
}

// ---- The controller ----

KIT_CLASS(RVMainWindowController, RVWindowController) { }

void RVMainWindowController::setCredentialsSheetRunner(CredentialsSheetRunner runner)
{
    credentialsSheetRunner() = std::move(runner);
}

// The document is held twice: a plain pointer for ordinary use, and a weak reference that tearDown
// consults, since by then the document may be gone.
RVMainWindowController::RVMainWindowController(RVDocument &document) : document_(&document), documentAlive_(&document)
{
    registerActions();
    setDocument(&document);
    kit::UserDefaults::standard().registerDefaults(kit::Dictionary{{kSelectedRowKey, kit::Value(qint64(1))}});
    auto &center = kit::NotificationCenter::defaultCenter();
    kit::WeakRef<RVMainWindowController> weak(this);
    for (const QString &name : {RVURLQuoteFeedDidReceiveAuthenticationChallengeNotification,
                                RVURLDownloadOperationDidReceiveAuthenticationChallengeNotification}) {
        // No sender is given, so the challenges of any feed or download arrive here. tearDown
        // removes both observers through this same owner.
        center.addObserver(this, name, nullptr, [weak](const kit::Notification &notification) {
            if (auto self = weak.lock())
                self->authenticationChallenge(notification);
        });
    }
    // Stays up while the window is built; delayedSetup hides it just before the window shows.
    RVProgressWindow::showProgressWindowWithText(tr(QStringLiteral("Loading Ruvello database...")));
}

// The panes are told to stop while their widgets still exist, and the window is deleted after
// that. After closeWindow the pointer is already null and the delete does nothing.
RVMainWindowController::~RVMainWindowController()
{
    tearDown();
    delete window_.data();
}

// Can run twice, from closeWindow and then from the destructor, so a step added here must bear
// being repeated.
void RVMainWindowController::tearDown()
{
    if (mainFrameNameHolder() == this)
        mainFrameNameHolder() = nullptr;
    // The listener is removed only while the document lives and still has the undo manager the
    // listener was added to. Otherwise the stored pointer may name an object that is gone, and it
    // is just forgotten.
    if (const kit::Ref<RVDocument> document = documentAlive_.lock();
        undoManager_ && document && document->undoManager() == undoManager_)
        undoManager_->removeListener(undoListener_);
    undoManager_ = nullptr;
    kit::NotificationCenter::defaultCenter().removeObserver(this);
    // Withdraws what was scheduled with this controller as its target. The run loop is asked for
    // only while Qt's application object exists, since the controller may end after it.
    if (QCoreApplication::instance())
        kit::RunLoop::current().cancelPerforms(this);
    contentObservations_.clear();
    if (contentViewController_)
        contentViewController_->cleanUp();
    if (instrumentsContentViewController_)
        instrumentsContentViewController_->cleanUp();
    if (portfolioItemsController_ && portfolioItemsController_->contentViewController())
        portfolioItemsController_->contentViewController()->cleanUp();
}

void RVMainWindowController::closeWindow()
{
    // The state is stored first: it reads the selection, the open rows and the active pane, which
    // tearDown then stops.
    windowWillClose();
    tearDown();
    if (RVMainWindow *window = window_) {
        // Cleared before the deferred deletion, so that methods testing window_ see no window from
        // here on and the destructor does not delete it a second time. The close handler goes too:
        // a close event that still arrives must not start a quit.
        window_ = nullptr;
        window->setCloseHandler({});
        window->hide();
        // It may be the window whose event is running now.
        window->deleteLater();
    }
}

kit::ManagedObjectContext *RVMainWindowController::managedObjectContext() const
{
    return document_ ? document_->managedObjectContext() : nullptr;
}

void RVMainWindowController::showWindow()
{
    // A later call just brings the existing window to the front. The first call returns with the
    // window built but hidden, and delayedSetup shows it at the next pass.
    if (window_) {
        window_->show();
        window_->raise();
        window_->activateWindow();
        return;
    }
    loadWindow();
    kit::WeakRef<RVMainWindowController> weak(this);
    kit::RunLoop::current().performNextPass(
        [weak] {
            if (auto self = weak.lock())
                self->delayedSetup();
        },
        0, kit::RunLoopMode::Default, this);
}

void RVMainWindowController::loadWindow()
{
    auto *window = new RVMainWindow(this);
    window_ = window;
    setWindow(window);
    // A second document's window takes the saved size at its own origin and keeps its own frame; a
    // window that was closed (the database reopened after a revert) has given the name back.
    RVMainWindowController *&holder = mainFrameNameHolder();
    // The first window to load owns the shared frame name, and another one loaded while it is open
    // uses its file's URL. The name chosen here also prefixes the stored row and is passed to the
    // sections for their configurations, so it has to be set before any of them is read.
    if (!holder || holder == this) {
        holder = this;
        frameAutosaveName_ = kFrameAutosaveName;
    } else {
        frameAutosaveName_ = QUrl::fromLocalFile(document_->filePath()).toString();
    }
    // The size that remains when restoreFrame finds no usable stored frame.
    window->resize(1000, 680);
    restoreFrame();

    menuBar_ = RVBuildMainMenu(window);
    window->setMenuBar(menuBar_);
    // Undo and Redo follow the document's undo stack: an item's shortcut works only while the item
    // is enabled, and its title names the action to take back.
    if (kit::UndoManager *undo = document_ ? document_->undoManager() : nullptr) {
        kit::WeakRef<RVMainWindowController> weak(this);
        // Remembered so that tearDown can tell whether the document still has this same undo
        // manager.
        undoManager_ = undo;
        undoListener_ = undo->addListener([weak](kit::UndoManager::Event) {
            auto self = weak.lock();
            // The flag folds a burst of undo events into one validation: 200 events in one pass
            // schedule it once. validateUndoItems clears the flag again.
            if (!self || self->undoValidationScheduled_)
                return;
            self->undoValidationScheduled_ = true;
            kit::RunLoop::current().performNextPass(
                [weak] {
                    if (auto again = weak.lock())
                        again->validateUndoItems();
                },
                0, kit::RunLoopMode::Default, self.get());
        });
    }

    auto *central = new QWidget;
    auto *column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Source list beside the content.
    splitView_ = new RVSplitView;
    splitView_->setObjectName(QStringLiteral("splitView"));
    sourceListView_ = new RVOutlineView;
    sourceListView_->setObjectName(QStringLiteral("sourceListView"));
    sourceListView_->setAccessibleName(kit::localized("Source List"));
    sourceListView_->setFrameShape(QFrame::NoFrame);
    sourceListView_->setHeaderHidden(true);
    QPalette sourcePalette = sourceListView_->palette();
    sourcePalette.setColor(QPalette::Base, QColor(0xe8, 0xec, 0xf0));
    sourceListView_->setPalette(sourcePalette);
    sourceListController_ = new RVSourceListController(sourceListView_);
    sourceListController_->setSourceListView(sourceListView_);

    contentViewController_ = kit::make<RVStackedViewController>(QStringLiteral("RVStackedView"), this);
    QWidget *contentView = contentViewController_->view();
    contentView->setObjectName(QStringLiteral("contentView"));

    splitView_->addSubview(sourceListView_);
    splitView_->addSubview(contentView);
    splitView_->resize(1000, 650);
    // The first division of 1000 points: the source list takes 0 to 200, the divider 1, and the
    // content starts at 201 with a width of 799.
    kit::setFrame(sourceListView_, QRectF(0, 0, kSourceListWidth, 650));
    kit::setFrame(contentView, QRectF(kSourceListWidth + 1, 0, 1000 - kSourceListWidth - 1, 650));
    // Named after the default frames are set, so that they cannot overwrite a stored division.
    splitView_->setAutosaveName(kSplitAutosaveName);
    column->addWidget(splitView_, 1);

    // The bottom bar: the source-list buttons under the source list; status, controls and the action
    // menu under the content.
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("bottomBar"));
    bar->setFixedHeight(int(kBottomBarHeight));
    bar->setAutoFillBackground(true);
    QPalette barPalette = bar->palette();
    barPalette.setColor(QPalette::Window, QColor(0xd6, 0xd6, 0xd6));
    bar->setPalette(barPalette);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(4);

    sourceListBar_ = new QWidget;
    auto *sourceRow = new QHBoxLayout(sourceListBar_);
    sourceRow->setContentsMargins(0, 0, 0, 0);
    sourceListSegmentControl_ = new RVSegmentedControl;
    sourceListSegmentControl_->setObjectName(QStringLiteral("sourceListSegmentControl"));
    sourceListSegmentControl_->setSegmentCount(2);
    sourceListSegmentControl_->setLabel(QStringLiteral("+"), 0);
    sourceListSegmentControl_->setLabel(QStringLiteral("−"), 1);
    sourceListSegmentControl_->setWidth(24, 0);
    sourceListSegmentControl_->setWidth(24, 1);
    sourceListSegmentControl_->setToolTip(tr(QStringLiteral("Create new watchlist")), 0);
    sourceListSegmentControl_->setToolTip(tr(QStringLiteral("Delete the selected item")), 1);
    sourceListSegmentControl_->setupTooptips();
    // The source list view is passed as the starting point, so "+" and "−" act on the source list
    // even when the focus is in the content pane. The control is the connection's context object,
    // which ends the connection with the control.
    QObject::connect(
        sourceListSegmentControl_, &kit::SegmentedControl::activated, sourceListSegmentControl_, [this](int segment) {
            const QString action = segment == 0 ? QStringLiteral("addWatchList:")
                : segment == 1                  ? QStringLiteral("delete:")
                                                : QString();
            if (!action.isEmpty())
                kit::ActionRouter::shared().sendAction(action, nullptr, sourceListSegmentControl_, sourceListView_);
        });
    sourceRow->addWidget(sourceListSegmentControl_);
    sourceRow->addStretch(1);
    row->addWidget(sourceListBar_);

    bottomBarView_ = new QWidget;
    bottomBarView_->setObjectName(QStringLiteral("bottomBarView"));
    auto *contentRow = new QHBoxLayout(bottomBarView_);
    contentRow->setContentsMargins(0, 0, 0, 0);
    statusTextField_ = new QLabel;
    statusTextField_->setObjectName(QStringLiteral("statusTextField"));
    statusTextField_->setAlignment(Qt::AlignCenter);
    contentRow->addWidget(statusTextField_, 1);
    controlsContainerView_ = new QWidget;
    controlsContainerView_->setObjectName(QStringLiteral("controlsContainerView"));
    auto *controlsRow = new QHBoxLayout(controlsContainerView_);
    controlsRow->setContentsMargins(0, 0, 0, 0);
    contentRow->addWidget(controlsContainerView_);
    contentSegmentControl_ = new RVSegmentedControl;
    contentSegmentControl_->setObjectName(QStringLiteral("contentSegmentControl"));
    contentSegmentControl_->setSegmentCount(1);
    contentSegmentControl_->setLabel(QStringLiteral("⚙"), 0);
    contentSegmentControl_->setWidth(30, 0);
    contentSegmentControl_->setToolTip(tr(QStringLiteral("Action menu")), 0);
    contentSegmentControl_->setupTooptips();
    // Hidden until updateControlsView finds that the pane has a context menu to offer.
    contentSegmentControl_->hide();
    contentRow->addWidget(contentSegmentControl_);
    row->addWidget(bottomBarView_, 1);
    column->addWidget(bar);
    window->setCentralWidget(central);

    buildSourceList();
    // Row 0 is the first section's heading, so row 1 is its first item. The selection handler is
    // not installed yet, and this selection therefore loads no content.
    selectRow(1);

    QObject::connect(splitView_, &kit::SplitView::didResizeSubviews, bar, [this] { splitViewDidResizeSubviews(); });
    // Called once by hand, because the signal reports later changes and the bar needs its first
    // width now.
    splitViewDidResizeSubviews();
}

void RVMainWindowController::buildSourceList()
{
    kit::ManagedObjectContext *context = managedObjectContext();
    // Made before the sections because the library and the watch lists share this one pane; the
    // portfolios section brings its own.
    instrumentsContentViewController_ = kit::make<RVInstrumentsContentViewController>();
    instrumentsContentViewController_->setWindowController(this);
    libraryItemsController_ = kit::make<RVLibraryItemsController>(context, instrumentsContentViewController_.get());
    portfolioItemsController_ = kit::make<RVPortfolioItemsController>(context);
    portfolioItemsController_->contentViewController()->setWindowController(this);
    watchListItemsController_ = kit::make<RVWatchListItemsController>(context, instrumentsContentViewController_.get());
    // The handlers below belong to the sections, which can outlive the list, so they test a
    // guarded pointer that turns null when the list is destroyed.
    QPointer<RVSourceListController> list = sourceListController_;
    for (RVSourceListItemsController *section : std::initializer_list<RVSourceListItemsController *>{
             libraryItemsController_.get(), portfolioItemsController_.get(), watchListItemsController_.get()}) {
        section->setChildrenDidChangeHandler([list] {
            if (list)
                list->scheduleRebuild();
        });
        // The order of these calls is the order of the sections in the list, and it decides which
        // item row 1 stands for.
        sourceListController_->addSourceListItem(section->rootSourceListItem());
    }
    // Every change of the database may change the rows; the list compares and rebuilds once a pass.
    // The status text of the pane shown follows the database (after the sections took the change).
    kit::WeakRef<RVMainWindowController> weak(this);
    kit::NotificationCenter::defaultCenter().addObserver(
        this, kit::ManagedObjectContext::objectsDidChangeNotification, context,
        [list, weak](const kit::Notification &) {
            if (list)
                list->scheduleRebuild();
            // The text is set at once, while the rows wait for the scheduled rebuild.
            if (auto self = weak.lock())
                if (self->statusTextField_)
                    if (RVContentViewController *active = self->activeContentViewController())
                        self->statusTextField_->setText(active->statusText());
        });
}

int RVMainWindowController::numberOfRows() const
{
    if (!sourceListView_)
        return 0;
    // Counts the rows in view, because indexBelow passes over the children of a closed item. Three
    // sections with only the first open and four items in it make 3 + 4 = 7 rows.
    int rows = 0;
    for (QModelIndex index = sourceListController_->index(0, 0); index.isValid();
         index = sourceListView_->indexBelow(index))
        ++rows;
    return rows;
}

static QModelIndex indexOfRow(const QTreeView *view, const QAbstractItemModel *model, int row)
{
    // Rows are numbered from 0 down the list as it is now open, so opening or closing an item
    // changes the numbers below it. A negative row, or one past the end, gives an invalid index.
    if (row < 0)
        return QModelIndex();
    QModelIndex index = model->index(0, 0);
    for (int r = 0; index.isValid() && r < row; ++r)
        index = view->indexBelow(index);
    return index;
}

int RVMainWindowController::selectedRow() const
{
    if (!sourceListView_)
        return -1;
    const QModelIndexList selected = sourceListView_->selectionModel()->selectedIndexes();
    // Answers -1 without a selection. The same comes from the end of the walk when the selected
    // item lies under a closed parent, since the walk does not meet it.
    if (selected.isEmpty())
        return -1;
    int row = 0;
    for (QModelIndex index = sourceListController_->index(0, 0); index.isValid();
         index = sourceListView_->indexBelow(index), ++row)
        if (index == selected.first())
            return row;
    return -1;
}

void RVMainWindowController::selectRow(int row)
{
    if (!sourceListView_)
        return;
    const QModelIndex index = indexOfRow(sourceListView_, sourceListController_, row);
    // A row out of range or one that cannot be selected leaves the selection as it was.
    if (!index.isValid() || !(index.flags() & Qt::ItemIsSelectable))
        return;
    sourceListView_->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
    // Moves the keyboard's current row along without touching the selection just made; without it
    // the arrow keys would continue from the old place.
    sourceListView_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
}

QString RVMainWindowController::identifierOfRow(int row) const
{
    if (!sourceListView_)
        return QString();
    return indexOfRow(sourceListView_, sourceListController_, row).data(kIdentifierRole).toString();
}

int RVMainWindowController::rowOfIdentifier(const QString &identifier) const
{
    // Searches the rows in view, so an item under a closed parent answers -1 just as an unknown
    // one does.
    const int rows = numberOfRows();
    for (int row = 0; row < rows; ++row)
        if (identifierOfRow(row) == identifier)
            return row;
    return -1;
}

QString RVMainWindowController::selectedSourceListItem() const { return shownIdentifier_; }

namespace {

// Once the window's first paint is done, the portfolios whose lots wait are replayed one a pass of
// the loop: until then the window's own views asked for what they show, and no more.
class FirstPaintWatch : public QObject
{
public:
    explicit FirstPaintWatch(QWidget *window) : QObject(window), window_(window) { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            if (auto *widget = qobject_cast<QWidget *>(watched); widget && widget->window() == window_) {
                // Unhooked before the replay is started, so that one paint starts it once.
                // Deletion is deferred because this object's own filter is still running, and the
                // paint event itself is passed on.
                qApp->removeEventFilter(this);
                RVPortfolio::replayPendingPortfoliosInTurns();
                deleteLater();
            }
        return false;
    }

private:
    QWidget *window_;
};

} // namespace

void RVMainWindowController::delayedSetup()
{
    // A second call, or one after the window was closed, does nothing.
    if (delayedSetupDone_ || !window_)
        return;
    delayedSetupDone_ = true;
    // Comes before the stored row is read, because row numbers count open rows: the same number
    // would name another item while the sections were open differently.
    restoreExpandedItems();
    kit::UserDefaults &defaults = kit::UserDefaults::standard();
    qint64 row = defaults.integerForKey(frameAutosaveName_ + QLatin1Char(' ') + kSelectedRowKey);
    // Covers a value that was never stored, which reads as 0, and the -1 that windowWillClose
    // stores when nothing was selected.
    if (row <= 0)
        row = 1;
    // The list may have shrunk since the row was stored: the first item under LIBRARY then.
    if (row >= numberOfRows() ||
        !(indexOfRow(sourceListView_, sourceListController_, int(row)).flags() & Qt::ItemIsSelectable))
        row = 1;
    selectRow(int(row));
    RVProgressWindow::hideProgressWindow();
    kit::WeakRef<RVMainWindowController> weak(this);
    // Installed after the row was restored, so that restoring it does not load a pane; the direct
    // switchContent below then loads the content once.
    sourceListController_->setSelectionDidChangeHandler([weak] {
        if (auto self = weak.lock())
            self->selectionDidChange();
    });
    switchContent();
    // Has to exist before show, or the window's first paint could pass unseen.
    new FirstPaintWatch(window_);
    window_->show();
    window_->raise();
    window_->activateWindow();
    validateMenus();
    // Starts what was queued by performWhenWindowIsShown while there was no window to show it
    // over.
    runWhenShownLater();
}

void RVMainWindowController::performWhenWindowIsShown(std::function<void()> closure)
{
    if (!closure)
        return;
    // Closures wait in the order they came. When the window is already up they still run at the
    // next pass and not inside this call, so the caller finishes first.
    afterShown_.push_back(std::move(closure));
    if (delayedSetupDone_ && window_ && window_->isVisible())
        runWhenShownLater();
}

void RVMainWindowController::runWhenShownLater()
{
    // At the next pass: the window manager has the window by then, and an alert goes over it.
    kit::WeakRef<RVMainWindowController> weak(this);
    kit::RunLoop::current().performNextPass(
        [weak] {
            const kit::Ref<RVMainWindowController> self = weak.lock();
            if (!self)
                return;
            // The list is emptied before anything runs, because a closure may queue another one,
            // which then waits for its own pass. The strong reference keeps the controller alive
            // even if a closure closes the window.
            std::vector<std::function<void()>> waiting = std::move(self->afterShown_);
            self->afterShown_.clear();
            for (const auto &closure : waiting)
                closure();
        },
        0, kit::RunLoopMode::Default, this);
}

void RVMainWindowController::saveExpandedItems()
{
    if (!sourceListController_)
        return;
    // Stored under one key without the frame name, so the windows of several documents share this
    // list and the last one to close decides it.
    kit::Array expanded;
    for (const QString &identifier : sourceListController_->expandedIdentifiers())
        expanded.push_back(kit::Value(identifier));
    kit::UserDefaults::standard().setObjectForKey(kit::Value(expanded), kExpandedItemsKey);
}

void RVMainWindowController::restoreExpandedItems()
{
    const kit::Value stored = kit::UserDefaults::standard().objectForKey(kExpandedItemsKey);
    // With nothing stored, as on a first run, the sections stay as the build left them.
    if (!stored.isArray())
        return;
    QStringList identifiers;
    for (const kit::Value &value : stored.toArray())
        if (value.isString())
            identifiers.push_back(value.toString());
    // Rows that are gone, or of another store, are not there to open: they are skipped.
    // The sections opened on the first build close unless they were open at the last quit.
    std::vector<QString> roots;
    for (const auto &root : sourceListController_->items())
        roots.push_back(root->identifier());
    // Starts at 1: the first section is not closed here, which keeps row 1 in view as the fallback
    // for the stored selection.
    for (std::size_t i = 1; i < roots.size(); ++i)
        if (!identifiers.contains(roots[i]))
            sourceListView_->collapse(sourceListController_->indexOfItemWithIdentifier(roots[i]));
    sourceListController_->setExpandedIdentifiers(identifiers);
}

void RVMainWindowController::selectionDidChange()
{
    RVSourceListItemProtocol *item = sourceListController_ ? sourceListController_->selectedItem() : nullptr;
    // A rebuild that keeps the shown item's row shows the same content.
    if (item && shownItem_ && item->identifier() == shownIdentifier_) {
        // A rebuild may have made a new object for the same row, so the reference is renewed
        // although the pane stays. The identifier, not the pointer, tells whether the item is the
        // same.
        shownItem_ = kit::Ref<RVSourceListItemProtocol>(item);
        updateControlsView();
        return;
    }
    switchContent();
}

RVContentViewController *RVMainWindowController::activeContentViewController() const
{
    // Null before the window is built, when no pane is active, or when the active one is not an
    // RVContentViewController; callers test for it.
    return contentViewController_
        ? dynamic_cast<RVContentViewController *>(contentViewController_->activeViewController())
        : nullptr;
}

bool RVMainWindowController::respondsToAction(QStringView action) const
{
    // The controller's own actions come first and the active pane is asked second. Performing and
    // validating below use the same order, so the one that answers for an action is also the one
    // that runs it.
    if (kit::Responder::respondsToAction(action))
        return true;
    const RVContentViewController *content = activeContentViewController();
    return content && content->respondsToAction(action);
}

bool RVMainWindowController::performAction(QStringView action, QObject *sender)
{
    if (kit::Responder::respondsToAction(action))
        return kit::Responder::performAction(action, sender);
    RVContentViewController *content = activeContentViewController();
    return content && content->performAction(action, sender);
}

std::optional<bool> RVMainWindowController::validateUserInterfaceItem(kit::UserInterfaceItem &item)
{
    if (kit::Responder::respondsToAction(item.action()))
        return kit::Responder::validateUserInterfaceItem(item);
    if (RVContentViewController *content = activeContentViewController())
        return content->validateUserInterfaceItem(item);
    // No answer rather than false: without a pane there is nobody here to judge the item.
    return std::nullopt;
}

RVSourceListItemsController *RVMainWindowController::sectionControllerForItem(
    const RVSourceListItemProtocol *item) const
{
    // Null is an accepted argument, which lets callers pass a missing shown item straight in. The
    // sections themselves may be null too until the source list has been built.
    if (!item)
        return nullptr;
    for (RVSourceListItemsController *section : std::initializer_list<RVSourceListItemsController *>{
             libraryItemsController_.get(), portfolioItemsController_.get(), watchListItemsController_.get()})
        if (section && section->servesItem(item))
            return section;
    return nullptr;
}

void RVMainWindowController::switchContent()
{
    const QString frameName = frameAutosaveName();
    // The item left keeps its configuration; its view stops.
    if (shownItem_)
        if (RVSourceListItemsController *section = sectionControllerForItem(shownItem_.get())) {
            // Saved before it is deactivated, and both before shownItem_ changes, while the active
            // pane still shows the item being left. A later save would record the next item's
            // state under this one.
            section->saveConfigurationForSourceListItem(shownItem_.get(), frameName);
            section->deactivateViewController(activeContentViewController());
        }
    RVSourceListItemProtocol *item = sourceListController_ ? sourceListController_->selectedItem() : nullptr;
    // A counted reference, so that the item lives until its configuration is saved even if a
    // rebuild drops its row.
    shownItem_ = kit::Ref<RVSourceListItemProtocol>(item);
    shownIdentifier_ = item ? item->identifier() : QString();
    RVContentViewController *next = nullptr;
    if (RVSourceListItemsController *section = sectionControllerForItem(item))
        next = section->contentViewControllerForSourceListItem(item, frameName);
    // An item that no section serves, or no selection, passes null here and leaves the content
    // without an active pane.
    contentViewController_->setActiveViewController(next);
    // A pane that changes what the bottom bar shows (another tab, a new selection) says so; the bar
    // follows once a pass.
    contentObservations_.clear();
    if (next) {
        kit::WeakRef<RVMainWindowController> weak(this);
        for (QStringView key : {QStringView(u"statusText"), QStringView(u"controlsView"), QStringView(u"contextMenu")})
            contentObservations_.push_back(next->observe(key, 0, this, [weak](const kit::Change &) {
                const kit::Ref<RVMainWindowController> self = weak.lock();
                // One pass, one refresh: a tab change that alters the status text, the controls
                // and the menu schedules a single update.
                if (!self || self->controlsUpdateScheduled_)
                    return;
                self->controlsUpdateScheduled_ = true;
                kit::RunLoop::current().performNextPass(
                    [weak] {
                        if (const kit::Ref<RVMainWindowController> again = weak.lock()) {
                            // Cleared before the update, so that a change caused by the update
                            // itself can schedule another.
                            again->controlsUpdateScheduled_ = false;
                            again->updateControlsView();
                        }
                    },
                    0, kit::RunLoopMode::Default, self.get());
            }));
    }
    // The observations report later changes only, so the bar is filled once by hand for the new
    // pane.
    updateControlsView();
    validateMenus();
}

void RVMainWindowController::updateControlsView()
{
    if (!controlsContainerView_)
        return;
    // The cast relies on loadWindow having given this container a QHBoxLayout; another kind of
    // layout there would break it.
    auto *layout = static_cast<QHBoxLayout *>(controlsContainerView_->layout());
    while (QLayoutItem *item = layout->takeAt(0)) {
        // The pane keeps its controls; hidden first, so that without a parent they never show as a
        // window of their own.
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
        }
        // takeAt hands over the layout item, which has to be deleted here; the widget it held is
        // not deleted with it.
        delete item;
    }
    RVContentViewController *active = activeContentViewController();
    QWidget *controls = active ? active->controlsView() : nullptr;
    if (controls) {
        layout->addWidget(controls);
        controls->show();
    }
    // Without controls the width is 0 and the status text gets the whole row.
    controlsContainerView_->setFixedWidth(controls ? controls->width() : 0);
    statusTextField_->setText(active ? active->statusText() : QString());
    QMenu *menu = active ? active->contextMenu() : nullptr;
    // The button is shown only for a pane with a menu, and a null menu is set as well so that the
    // last pane's does not stay attached.
    contentSegmentControl_->setMenu(menu, 0);
    contentSegmentControl_->setVisible(menu != nullptr);
}

void RVMainWindowController::splitViewDidResizeSubviews()
{
    if (!splitView_ || !sourceListBar_)
        return;
    const QList<QWidget *> panes = splitView_->subviews();
    // Needs both the list and the content, whose left edge is read below.
    if (panes.size() < 2)
        return;
    // The bar under the content takes the content side's x position and width.
    sourceListBar_->setFixedWidth(std::max(0, panes[1]->x() - 4));
}

void RVMainWindowController::saveFrame()
{
    if (!window_)
        return;
    // The place of the frame (title bar included) with the size of the window inside it: put back
    // as they are, the window opens exactly where it was.
    const QPoint origin = kit::windowFrameOrigin(window_);
    // A maximized or full-screen window stores its normal size; its current size would otherwise
    // come back as the size of an ordinary window.
    const QSize size =
        window_->isMaximized() || window_->isFullScreen() ? window_->normalGeometry().size() : window_->size();
    // Written as four integers parted by blanks, origin then size, such as "120 80 1000 680";
    // restoreFrame reads exactly this form.
    kit::UserDefaults::standard().setObjectForKey(
        kit::Value(QStringLiteral("%1 %2 %3 %4").arg(origin.x()).arg(origin.y()).arg(size.width()).arg(size.height())),
        QStringLiteral("Window Frame ") + frameAutosaveName_);
}

void RVMainWindowController::restoreFrame()
{
    QString key = QStringLiteral("Window Frame ") + frameAutosaveName_;
    const bool second = frameAutosaveName_ != kFrameAutosaveName;
    // A second document's window with no frame of its own yet borrows the first window's, for its
    // size.
    if (second && kit::UserDefaults::standard().objectForKey(key).isNull())
        key = QStringLiteral("Window Frame ") + kFrameAutosaveName;
    const QStringList parts = kit::UserDefaults::standard().stringForKey(key).split(QLatin1Char(' '));
    bool ok[4] = {};
    const int x = parts.size() == 4 ? parts[0].toInt(&ok[0]) : 0, y = parts.size() == 4 ? parts[1].toInt(&ok[1]) : 0;
    const int w = parts.size() == 4 ? parts[2].toInt(&ok[2]) : 0, h = parts.size() == 4 ? parts[3].toInt(&ok[3]) : 0;
    // All four numbers have to parse and the size has to be plausible. "120 80 1000 680" passes;
    // "120 80 100 680" fails on its width, and the window keeps the size it was given before. A
    // missing value does not split into four parts and fails as well.
    const bool stored = ok[0] && ok[1] && ok[2] && ok[3] && w >= 200 && h >= 150 && w <= 20000 && h <= 20000;
    if (stored)
        window_->resize(w, h);
    // Wholly on a screen, whatever was stored (a screen that is gone, a smaller one); without a
    // stored place, in the middle of the screen.
    if (stored && !second)
        kit::placeWindowAt(window_, QPoint(x, y));
    else
        kit::placeWindow(window_);
}

void RVMainWindowController::windowWillClose()
{
    // Does nothing for a window that was not shown: its stored state has not been restored yet,
    // and saving would overwrite it. A window hidden for the quit still counts as open, and
    // closing_ makes a second call harmless.
    if (!window_ || !(window_->isVisible() || hiddenToQuit_) || closing_)
        return;
    closing_ = true;
    const QString frameName = frameAutosaveName();
    if (RVSourceListItemsController *section = sectionControllerForItem(shownItem_.get())) {
        // The shown item first, while its pane still holds its current state; the sections then
        // write out the configurations they have gathered.
        section->saveConfigurationForSourceListItem(shownItem_.get(), frameName);
        section->deactivateViewController(activeContentViewController());
    }
    for (RVSourceListItemsController *section : std::initializer_list<RVSourceListItemsController *>{
             libraryItemsController_.get(), portfolioItemsController_.get(), watchListItemsController_.get()})
        if (section)
            section->saveConfigurationsWithFrameName(frameName);
    // Stored together with the open rows below: the number means the same item only while the same
    // parents are open.
    kit::UserDefaults::standard().setIntegerForKey(selectedRow(),
                                                   frameAutosaveName_ + QLatin1Char(' ') + kSelectedRowKey);
    saveExpandedItems();
    // hideToQuit has stored the frame already, while it could still be read.
    if (!hiddenToQuit_)
        saveFrame();
    RVWindowController::windowWillClose();
}

void RVMainWindowController::hideToQuit()
{
    if (!window_ || !window_->isVisible() || closing_)
        return;
    // The frame's place is read off the window manager's frame, which a hidden window no longer has.
    saveFrame();
    // Tells windowWillClose that this hidden window is still to be saved, and
    // showAgainAfterCalledOffQuit that there is one to bring back.
    hiddenToQuit_ = true;
    window_->hide();
}

void RVMainWindowController::showAgainAfterCalledOffQuit()
{
    // Reads the flag and clears it in one step, so a call without a hidden window does nothing and
    // a later quit starts afresh.
    if (!std::exchange(hiddenToQuit_, false) || !window_ || closing_)
        return;
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void RVMainWindowController::validateUndoItems()
{
    // Cleared before the early return, since a flag left set would keep later undo events from
    // scheduling a validation.
    undoValidationScheduled_ = false;
    if (!menuBar_ || !window_)
        return;
    // From where the keys would go, as the menu's own validation does.
    QWidget *focus = QApplication::focusWidget();
    // A focus in another window does not count; the search then starts at this window.
    QWidget *start = focus && focus->window() == window_ ? focus : window_.data();
    const kit::ActionRouter &router = kit::ActionRouter::shared();
    for (QMenu *menu : menuBar_->findChildren<QMenu *>())
        for (QAction *item : menu->actions()) {
            const QString action = kit::action(item);
            // Only these two items are validated, not the whole bar, because this may run after
            // any change that can be undone.
            if (action != u"undo:" && action != u"redo:")
                continue;
            kit::MenuItem wrapped(item);
            item->setEnabled(router.validateItem(wrapped, kit::target(item), start));
        }
}

void RVMainWindowController::validateMenus()
{
    // The bar may be null here, before the window is built; the function accepts that.
    RVValidateMainMenu(menuBar_);
    // The source-list buttons, like menu items, are enabled only when something performs them.
    if (sourceListSegmentControl_) {
        const kit::ActionRouter &router = kit::ActionRouter::shared();
        // Segment 0 is "+" and segment 1 is "−". The search starts at the source list view, as it
        // does when the buttons send these actions.
        sourceListSegmentControl_->setEnabled(
            router.targetForAction(u"addWatchList:", nullptr, sourceListView_) != nullptr, 0);
        sourceListSegmentControl_->setEnabled(router.targetForAction(u"delete:", nullptr, sourceListView_) != nullptr,
                                              1);
    }
}

// ---- Services ----

kit::Ref<kit::ManagedObject> RVMainWindowController::selectedPortfolio() const
{
    // The portfolio shown last in PORTFOLIOS; for a folder, its first portfolio by name (folders
    // searched in turn); else the first portfolio of the database in name order.
    std::function<kit::Ref<kit::ManagedObject>(kit::ManagedObject *, int)> firstIn = [&](kit::ManagedObject *folder,
                                                                                         int depth) {
        kit::Array contents;
        // Deleted members may still be listed in the relationship, so they are skipped here.
        for (kit::ManagedObject *member : folder->objects(u"contents"))
            if (member && !RVSourceListObjectIsGone(member))
                contents.push_back(kit::Value(kit::Ref<kit::Object>(member)));
        // An empty folder answers null, and so does a nesting deeper than 64, which ends the
        // recursion even if folders were linked in a circle. The caller then falls back to the
        // database's first portfolio.
        if (contents.empty() || depth > 64)
            return kit::Ref<kit::ManagedObject>();
        // By name, and for equal names by type in descending order, so that the choice stays the
        // same from call to call.
        kit::SortDescriptor::sortArray(
            contents,
            {kit::SortDescriptor(QStringLiteral("name"), true), kit::SortDescriptor(QStringLiteral("type"), false)});
        auto *first = contents.front().toObject<kit::ManagedObject>();
        if (!first)
            return kit::Ref<kit::ManagedObject>();
        if (isEntity(first, QStringLiteral("Portfolio")))
            return kit::Ref<kit::ManagedObject>(first);
        return firstIn(first, depth + 1);
    };
    if (portfolioItemsController_)
        if (kit::ManagedObject *shown = portfolioItemsController_->selectedPortfolio()) {
            if (isEntity(shown, QStringLiteral("Portfolio")))
                return kit::Ref<kit::ManagedObject>(shown);
            if (auto found = firstIn(shown, 0))
                return found;
        }
    if (!managedObjectContext())
        return {};
    auto portfolios = fetchEntityWithName(managedObjectContext(), QStringLiteral("Portfolio"), kit::Predicate(),
                                          {kit::SortDescriptor(QStringLiteral("name"), true)}, 1, nullptr);
    // The result is null when the fetch failed and empty when there is no portfolio; both give a
    // null reference.
    return portfolios && !portfolios->empty() ? portfolios->front() : kit::Ref<kit::ManagedObject>();
}

void RVMainWindowController::addPortfolioWithValuesFromDictionary(const kit::Dictionary &values)
{
    kit::ManagedObjectContext *context = managedObjectContext();
    if (!context)
        return;
    // Read before the insertion, because the rebuild and the selection at the end change what is
    // selected.
    const kit::Ref<kit::ManagedObject> folder = selectedPortfolioFolder();
    kit::UndoManager *undo = context->undoManager();
    // Flushes earlier changes so that they are not drawn into the undo group opened next. The
    // second call, before the group ends, does the reverse: it gets the insertion recorded inside
    // the group.
    context->processPendingChanges();
    if (undo) {
        undo->beginUndoGrouping();
        undo->setActionName(kit::localized("New Portfolio"));
    }
    kit::Ref<kit::ManagedObject> portfolio = context->insertNewObject(u"Portfolio");
    // The sheet's keys are used as attribute names. This has to come before the folder is
    // considered, because the comparison reads the new portfolio's currency.
    for (const auto &[key, value] : values)
        portfolio->setValueForKey(value, key.toString());
    // Into the selected folder when the currencies agree (or the folder has none yet); else the top level.
    bool intoFolder = false;
    if (folder) {
        auto *abstract = dynamic_cast<RVAbstractPortfolio *>(folder.get());
        const QString folderCurrency = abstract ? abstract->currency() : folder->valueForKey(u"currency").toString();
        // Example: a USD portfolio goes into a USD folder or into one without a currency; with a
        // EUR folder selected it stays at the top level.
        if (folderCurrency.isEmpty() || folderCurrency == portfolio->valueForKey(u"currency").toString()) {
            portfolio->setValueForKey(kit::Value(folder), u"parent");
            intoFolder = true;
        }
    }
    context->processPendingChanges();
    if (undo)
        undo->endUndoGrouping();
    if (sourceListController_) {
        // Rebuilt at once instead of at the scheduled pass, because the next two calls need the
        // new row to exist. The folder is opened first so that the row selected is in view.
        sourceListController_->rebuild();
        if (intoFolder)
            sourceListController_->expandItem(folder->uriRepresentation());
        sourceListController_->selectSourceListItem(portfolio->uriRepresentation());
    }
}

void RVMainWindowController::editItemLater(kit::ManagedObject *object)
{
    if (!object)
        return;
    // The identifier is kept rather than the object, which may be deleted before the next pass.
    // The list is rebuilt again there so that the editor opens on an up-to-date row.
    const QString identifier = object->uriRepresentation();
    kit::WeakRef<RVMainWindowController> weak(this);
    kit::RunLoop::current().performNextPass(
        [weak, identifier] {
            if (auto self = weak.lock())
                if (self->sourceListController_) {
                    self->sourceListController_->rebuild();
                    self->sourceListController_->editItem(identifier);
                }
        },
        0, kit::RunLoopMode::Default, this);
}

void RVMainWindowController::addSourceListObject(const QString &entityName)
{
    kit::ManagedObjectContext *context = managedObjectContext();
    // A name the model does not know would have nothing to insert, so the call ends here.
    if (!context || !context->model().entityNamed(entityName))
        return;
    kit::Ref<kit::ManagedObject> folder;
    kit::Ref<kit::ManagedObject> object = context->insertNewObject(entityName);
    // The two kinds hang in different relationships: a portfolio folder under "parent", a watch
    // list or its folder under "folder". A null folder leaves the new object at the top level.
    if (entityName == QLatin1String("PortfolioFolder")) {
        object->setValue(u"name", kit::Value(kit::localized("New Folder")));
        folder = selectedPortfolioFolder();
        object->setObject(u"parent", folder.get());
    } else {
        folder = selectedWatchListFolder();
        object->setObject(u"folder", folder.get());
    }
    context->processPendingChanges();
    if (sourceListController_) {
        sourceListController_->rebuild();
        if (folder)
            sourceListController_->expandItem(folder->uriRepresentation());
    }
    editItemLater(object.get());
}

bool RVMainWindowController::canDuplicate() const
{
    // The item has to allow a copy and have an object that is still in the database; section
    // headings and deleted objects thus answer false. duplicate asks again, because the menu's
    // state may be stale.
    return shownItem_ && shownItem_->canDeepCopy() && shownItem_->managedObject() &&
        !RVSourceListObjectIsGone(shownItem_->managedObject());
}

void RVMainWindowController::duplicate()
{
    if (!canDuplicate())
        return;
    kit::ManagedObject *source = shownItem_->managedObject();
    kit::ManagedObjectContext *context = source->managedObjectContext();
    kit::UndoManager *undo = context->undoManager();
    // Earlier changes are flushed first, so that undoing Duplicate takes back the copy and nothing
    // before it.
    context->processPendingChanges();
    if (undo) {
        undo->beginUndoGrouping();
        undo->setActionName(kit::localized("Duplicate"));
    }
    // Stays null for an object that is neither a portfolio nor an RVManagedObject. The undo group
    // is closed even then; just the renaming and the editing are skipped.
    kit::Ref<kit::ManagedObject> copy;
    if (isEntity(source, QStringLiteral("AbstractPortfolio"))) {
        // Portfolios are copied through their transactions so that the copy's lots, positions and
        // cash are those of the original.
        copy = RVPortfolio::duplicatePortfolioTree(source);
    } else if (auto *model = dynamic_cast<RVManagedObject *>(source)) {
        copy = model->deepCopy();
    }
    // "Growth" becomes "Growth Copy" in English; the place of the name is up to the translation.
    if (copy)
        copy->setValue(u"name", kit::Value(kit::format(kit::localized("%@ Copy"), copy->value(u"name").toString())));
    context->processPendingChanges();
    if (undo)
        undo->endUndoGrouping();
    if (copy)
        editItemLater(copy.get());
}

kit::Ref<kit::ManagedObject> RVMainWindowController::selectedPortfolioFolder() const
{
    // A selected folder answers itself and a selected portfolio the folder it is in, so a new
    // object lands beside or inside what is shown. Null, for any other item or a portfolio at the
    // top level, means the top level.
    kit::ManagedObject *object = shownItem_ ? shownItem_->managedObject() : nullptr;
    if (!object || RVSourceListObjectIsGone(object))
        return {};
    if (isEntity(object, QStringLiteral("PortfolioFolder")))
        return kit::Ref<kit::ManagedObject>(object);
    if (isEntity(object, QStringLiteral("Portfolio")))
        return kit::Ref<kit::ManagedObject>(object->object(u"parent"));
    return {};
}

kit::Ref<kit::ManagedObject> RVMainWindowController::selectedWatchListFolder() const
{
    kit::ManagedObject *object = shownItem_ ? shownItem_->managedObject() : nullptr;
    if (!object || RVSourceListObjectIsGone(object))
        return {};
    // Asked before the broader "WatchListOrFolder", so that a folder answers itself and not the
    // folder around it.
    if (isEntity(object, QStringLiteral("WatchListFolder")))
        return kit::Ref<kit::ManagedObject>(object);
    if (isEntity(object, QStringLiteral("WatchListOrFolder")))
        return kit::Ref<kit::ManagedObject>(object->object(u"folder"));
    return {};
}

void RVMainWindowController::revealInstrumentsInLibrary(const std::vector<kit::Ref<kit::ManagedObject>> &instruments)
{
    if (instruments.empty() || !instruments.front() || !window_ || !sourceListController_)
        return;
    QString identifier;
    // The first instrument decides which library list is opened for all of them. When the section
    // has no item for it, the kind is found from the entity's name.
    if (RVLibrarySourceListItem *kind = libraryItemsController_->sourceListItemForInstrument(instruments.front().get()))
        identifier = kind->identifier();
    else
        identifier = libraryIdentifierForEntity(instruments.front()->entity()->name());
    // Without that row there is no list to select in, so nothing is scheduled.
    if (!sourceListController_->selectSourceListItem(identifier))
        return;
    kit::WeakRef<RVMainWindowController> weak(this);
    // Put off so that the selection above can bring in the library's pane first. The vector is
    // copied into the closure, and its references keep the instruments alive until then.
    kit::RunLoop::current().performNextPass(
        [weak, instruments] {
            if (auto self = weak.lock())
                self->libraryItemsController_->selectInstruments(instruments);
        },
        5, kit::RunLoopMode::Default, this);
}

void RVMainWindowController::revealInstrumentInLibrary(kit::ManagedObject *instrument)
{
    if (instrument)
        revealInstrumentsInLibrary({kit::Ref<kit::ManagedObject>(instrument)});
}

void RVMainWindowController::editInstrumentInLibrary(kit::ManagedObject *instrument)
{
    revealInstrumentInLibrary(instrument);
    if (!instrument)
        return;
    // After the reveal has selected it (order 5): the library's sidebar opens on its name.
    kit::WeakRef<RVMainWindowController> weak(this);
    // Lower orders run first within a pass: the reveal's selection at 5, this at 10. With the
    // order turned round the sidebar would open before the instrument was selected.
    kit::RunLoop::current().performNextPass(
        [weak] {
            auto self = weak.lock();
            if (!self || !self->libraryItemsController_)
                return;
            if (RVInstrumentsContentViewController *list =
                    self->libraryItemsController_->instrumentListContentViewController())
                list->beginEditInSidebar();
        },
        10, kit::RunLoopMode::Default, this);
}

kit::Ref<kit::ManagedObject> RVMainWindowController::addNewWatchListWithEntityName(const QString &entityName)
{
    kit::ManagedObjectContext *context = managedObjectContext();
    // An entity name the model does not know gives a null reference, which the caller has to test
    // for.
    if (!context || !context->model().entityNamed(entityName))
        return {};
    const kit::Ref<kit::ManagedObject> folder = selectedWatchListFolder();
    kit::Ref<kit::ManagedObject> list = context->insertNewObject(entityName);
    list->setObject(u"folder", folder.get());
    context->processPendingChanges();
    if (sourceListController_) {
        sourceListController_->rebuild();
        if (folder)
            sourceListController_->expandItem(folder->uriRepresentation());
    }
    // The name editor opens at the next pass, so the caller can still fill in the returned list
    // during this one.
    editItemLater(list.get());
    return list;
}

// ---- Sheets and credentials ----

bool RVMainWindowController::hasAttachedSheet() const
{
    if (!window_)
        return false;
    // An application-modal widget blocks this window as well, so it counts as a sheet even when it
    // belongs to another one.
    if (QWidget *modal = QApplication::activeModalWidget(); modal && modal != window_)
        return true;
    // Any visible dialog below this window counts, modal or not; isWindow leaves out dialogs
    // embedded as ordinary widgets.
    for (QDialog *dialog : window_->findChildren<QDialog *>())
        if (dialog->isVisible() && dialog->isWindow())
            return true;
    return false;
}

void RVMainWindowController::performWhenSheetEnds(std::function<void()> closure)
{
    afterSheetEnds_.push_back(std::move(closure));
    // The mark sits on the window itself, so one window gets one watcher however often this is
    // called, and a new window starts without the mark.
    if (window_ && !window_->property("rvWatchesSheets").toBool()) {
        window_->setProperty("rvWatchesSheets", true);
        // A sheet that hides tells the controller at the next pass, when it is gone for good.
        class SheetWatcher : public QObject
        {
        public:
            explicit SheetWatcher(RVMainWindowController *owner) : owner_(owner) { }
            bool eventFilter(QObject *watched, QEvent *event) override
            {
                // Fires for any dialog of the application that hides. That is harmless, because
                // windowDidEndSheet asks hasAttachedSheet again before it runs anything.
                if (event->type() == QEvent::Hide && qobject_cast<QDialog *>(watched)) {
                    kit::WeakRef<RVMainWindowController> weak(owner_);
                    kit::RunLoop::current().performNextPass([weak] {
                        if (auto self = weak.lock())
                            self->windowDidEndSheet();
                    });
                }
                return false;
            }

        private:
            RVMainWindowController *owner_;
        };
        // The window owns the watcher: it goes with the window, before the controller.
        auto *watcher = new SheetWatcher(this);
        watcher->setParent(window_);
        qApp->installEventFilter(watcher);
    }
    // With no sheet up there is nothing to wait for, and the closure runs inside this call.
    if (!hasAttachedSheet())
        windowDidEndSheet();
}

void RVMainWindowController::windowDidEndSheet()
{
    // Asked before each closure, because one may open a sheet of its own. With two challenges
    // waiting, the first opens its sheet and the second stays queued until that one has gone.
    while (!afterSheetEnds_.empty() && !hasAttachedSheet()) {
        std::function<void()> next = std::move(afterSheetEnds_.front());
        // Taken off the queue before it runs, so that a closure that leads back here does not run
        // twice.
        afterSheetEnds_.pop_front();
        next();
    }
}

void RVMainWindowController::authenticationChallenge(const kit::Notification &notification)
{
    const kit::Value value = notification.userInfo().value(kit::Value(RVURLQuoteFeedChallengeKey));
    // A missing or foreign object makes the cast null, and the notification is then ignored.
    kit::Ref<kit::AuthenticationChallenge> challenge(dynamic_cast<kit::AuthenticationChallenge *>(value.toObject()));
    if (!challenge)
        return;
    // Both references are counted, so the challenge and its sender outlive the wait for another
    // sheet.
    kit::Ref<kit::Object> feed(notification.object());
    if (hasAttachedSheet()) {
        kit::WeakRef<RVMainWindowController> weak(this);
        performWhenSheetEnds([weak, challenge, feed] {
            if (auto self = weak.lock())
                self->runCredentialsSheet(challenge, feed);
        });
        return;
    }
    runCredentialsSheet(challenge, feed);
}

void RVMainWindowController::runCredentialsSheet(kit::Ref<kit::AuthenticationChallenge> challenge,
                                                 kit::Ref<kit::Object> feed)
{
    // A challenge that has been answered needs nothing more. One whose request stopped waiting is
    // still asked about: the credential given then serves the feed's next request.
    if (challenge->answer() != kit::AuthenticationChallenge::Answer::None)
        return;
    if (!credentialsSheetRunner() || !window_) {
        // No way to ask: the request goes on without credentials and fails as it would.
        challenge->cancel();
        return;
    }
    // Code 1 starts the feed again so that it can use what was entered; other codes leave it
    // alone. A sender that is not an RVQuoteFeed makes the cast null, and nothing is restarted.
    credentialsSheetRunner()(window_, challenge.get(), [feed](int returnCode) {
        if (returnCode == 1)
            if (auto *quoteFeed = dynamic_cast<RVQuoteFeed *>(feed.get()))
                quoteFeed->startFeed();
    });
}
