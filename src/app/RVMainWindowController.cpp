#include "RVMainWindowController.h"

#include "RVMainMenu.h"

#include "ManagedObjectContextExtensions.h"
#include "RVContentViewController.h"
#include "RVLog.h"
#include "RVOFXImportPanelController.h"
#include "RVPortfolio.h"
#include "csv/RVCSVImportPanelController.h"
#include "portfolio/sheets/RVNewPortfolioSheetController.h"
#include "RVProgressWindow.h"
#include "RVQuoteFeed.h"
#include "RVSegmentedControl.h"
#include "RVSplitView.h"
#include "RVStackedViewController.h"
#include "RVURLDownloadOperation.h"

#include "kit/Bundle.h"
#include "kit/RunLoop.h"
#include "kit/SortDescriptor.h"
#include "kit/UndoManager.h"
#include "kit/UserDefaults.h"
#include "kit/ui/ActionRouter.h"
#include "kit/ui/View.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QStandardItemModel>
#include <QUrl>
#include <QVBoxLayout>

namespace {

const QString kFrameAutosaveName = QStringLiteral("MainWindowFrame");
const QString kSplitAutosaveName = QStringLiteral("MainSplitView");
const QString kSelectedRowKey = QStringLiteral("SourceListSelectedRow");
const int kIdentifierRole = Qt::UserRole + 1;
const int kHeaderRole = Qt::UserRole + 2;
const double kBottomBarHeight = 29.0;
const double kSourceListWidth = 200.0;

QString tr(const QString &text)
{
    return kit::localizedString(QString(), text, text);
}

struct LibraryKind
{
    const char *defaultKey;
    const char *identifier;
    const char *label;
    std::vector<const char *> entities;
};

const std::vector<LibraryKind> &libraryKinds()
{
    static const std::vector<LibraryKind> kinds = {
        {"displayStocks", "stocks", "Stocks", {"Stock"}},
        {"displayMutualFunds", "funds", "Mutual Funds", {"MutualFund"}},
        {"displayETFs", "etfs", "ETFs", {"ETF"}},
        {"displayBonds", "bonds", "Bonds", {"Bond"}},
        {"displayIndices", "indicies", "Indices", {"Index"}},
        {"displayGeneric", "generic", "Miscellaneous", {"Generic", "Option"}},
    };
    return kinds;
}

const LibraryKind *libraryKindWithIdentifier(const QString &identifier)
{
    for (const LibraryKind &kind : libraryKinds())
        if (identifier == QLatin1String(kind.identifier))
            return &kind;
    return nullptr;
}

// The LIBRARY item that lists an instrument of this entity.
QString libraryIdentifierForEntity(const QString &entity)
{
    for (const LibraryKind &kind : libraryKinds())
        for (const char *name : kind.entities)
            if (entity == QLatin1String(name))
                return QString::fromLatin1(kind.identifier);
    return QStringLiteral("generic");
}


RVMainWindowController::CredentialsSheetRunner &credentialsSheetRunner()
{
    static RVMainWindowController::CredentialsSheetRunner runner;
    return runner;
}

// The pane of a LIBRARY kind until the instrument lists take its place: the number of instruments.
class LibraryKindContentViewController : public RVContentViewController
{
public:
    LibraryKindContentViewController(const LibraryKind &kind, RVDocument *document)
        : RVContentViewController(nullptr), kind_(kind), document_(document)
    {
        setTitle(tr(QString::fromUtf8(kind.label)));
    }

    QString statusText() const override
    {
        const int count = instrumentCount();
        return count == 1 ? tr(QStringLiteral("1 instrument")) : tr(QStringLiteral("%1 instruments")).arg(count);
    }

protected:
    QWidget *loadView() override
    {
        auto *label = new QLabel;
        label->setObjectName(QString::fromLatin1(kind_.identifier));
        label->setAlignment(Qt::AlignCenter);
        label->setText(title());
        label->setAutoFillBackground(true);
        QPalette palette = label->palette();
        palette.setColor(QPalette::Window, Qt::white);
        palette.setColor(QPalette::WindowText, QColor(0x80, 0x80, 0x80));
        label->setPalette(palette);
        QFont font = label->font();
        font.setPixelSize(18);
        label->setFont(font);
        return label;
    }

private:
    int instrumentCount() const
    {
        if (!document_ || !document_->managedObjectContext())
            return 0;
        int count = 0;
        for (const char *entity : kind_.entities)
            if (auto objects = fetchEntityWithName(document_->managedObjectContext(), QString::fromLatin1(entity),
                                                   kit::Predicate(), nullptr))
                count += int(objects->size());
        return count;
    }

    const LibraryKind &kind_;
    RVDocument *document_;
};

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
    addAction(QStringLiteral("undo:"), [this](QObject *) {
        if (kit::UndoManager *undo = document_->undoManager(); undo && undo->canUndo())
            undo->undo();
    },
              [this](kit::UserInterfaceItem &item) {
                  kit::UndoManager *undo = document_->undoManager();
                  item.setTitle(undo ? undo->undoMenuItemTitle() : tr(QStringLiteral("Undo")));
                  return undo && undo->canUndo();
              });
    addAction(QStringLiteral("redo:"), [this](QObject *) {
        if (kit::UndoManager *undo = document_->undoManager(); undo && undo->canRedo())
            undo->redo();
    },
              [this](kit::UserInterfaceItem &item) {
                  kit::UndoManager *undo = document_->undoManager();
                  item.setTitle(undo ? undo->redoMenuItemTitle() : tr(QStringLiteral("Redo")));
                  return undo && undo->canRedo();
              });
    addAction(QStringLiteral("updateQuotes:"), [](QObject *) { RVQuoteFeed::updateAllQuoteFeeds(); });
    addAction(QStringLiteral("rebuildDatabase:"), [this](QObject *) { rebuildDatabase(); });
    // A new portfolio from the sheet's name and currency, in one undo step.
    addAction(QStringLiteral("newPortfolio:"), [this](QObject *) {
        RVNewPortfolioSheetController::runSheetWithWindow(window_, [this](const kit::Dictionary &values) {
            addPortfolioWithValuesFromDictionary(values);
        });
    });
    // The import panels: into the selected portfolio; CSV needs one to import into.
    addAction(QStringLiteral("runCSVImportPanel:"), [this](QObject *) {
        RVCSVImportPanelController::runImportPanelWithDocument(window_, document_,
                                                               dynamic_cast<RVPortfolio *>(selectedPortfolio().get()));
    },
              [this](kit::UserInterfaceItem &) { return selectedPortfolio() != nullptr; });
    addAction(QStringLiteral("runOFXImportPanel:"), [this](QObject *) {
        RVOFXImportPanelController::runImportPanelWithDocument(window_, document_,
                                                               dynamic_cast<RVPortfolio *>(selectedPortfolio().get()));
    });
    addAction(QStringLiteral("gotoHomepage:"), [](QObject *) {
        QDesktopServices::openUrl(QUrl(QStringLiteral("https://ruvello.app/")));
    });
    addAction(QStringLiteral("feedback:"), [](QObject *) {
        QUrl mail(QStringLiteral("mailto:feedback@ruvello.app"));
        mail.setQuery(QStringLiteral("subject=") + QString::fromUtf8(QUrl::toPercentEncoding(QStringLiteral("Ruvello Feedback"))));
        QDesktopServices::openUrl(mail);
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
}

void RVMainWindowController::rebuildDatabase()
{
    kit::ManagedObjectContext *context = managedObjectContext();
    if (!context)
        return;
    RVProgressWindow::showProgressWindowWithText(tr(QStringLiteral("Rebuilding database...")));
    context->processPendingChanges();
    kit::UndoManager *undo = context->undoManager();
    if (undo)
        undo->disableUndoRegistration();
    RVError error;
    if (auto portfolios = fetchEntityWithName(context, QStringLiteral("Portfolio"), kit::Predicate(), &error)) {
        for (const auto &object : *portfolios)
            if (auto *portfolio = dynamic_cast<RVPortfolio *>(object.get()))
                portfolio->updateLotsForAllInstruments();
    }
    context->processPendingChanges();
    if (undo)
        undo->enableUndoRegistration();
    RVProgressWindow::hideProgressWindow();
}

// ---- The controller ----

KIT_CLASS(RVMainWindowController, RVWindowController) {}

void RVMainWindowController::setCredentialsSheetRunner(CredentialsSheetRunner runner)
{
    credentialsSheetRunner() = std::move(runner);
}

RVMainWindowController::RVMainWindowController(RVDocument &document)
    : document_(&document)
{
    registerActions();
    setDocument(&document);
    kit::UserDefaults::standard().registerDefaults(kit::Dictionary{{kSelectedRowKey, kit::Value(qint64(1))}});
    auto &center = kit::NotificationCenter::defaultCenter();
    kit::WeakRef<RVMainWindowController> weak(this);
    for (const QString &name : {RVURLQuoteFeedDidReceiveAuthenticationChallengeNotification,
                                RVURLDownloadOperationDidReceiveAuthenticationChallengeNotification}) {
        center.addObserver(this, name, nullptr, [weak](const kit::Notification &notification) {
            if (auto self = weak.lock())
                self->authenticationChallenge(notification);
        });
    }
    // The status text of the pane shown follows the database.
    center.addObserver(this, kit::ManagedObjectContext::objectsDidChangeNotification, nullptr,
                       [weak](const kit::Notification &notification) {
                           if (auto self = weak.lock())
                               if (notification.object() == self->managedObjectContext() && self->statusTextField_)
                                   if (RVContentViewController *active = self->activeContentViewController())
                                       self->statusTextField_->setText(active->statusText());
                       });
    RVProgressWindow::showProgressWindowWithText(tr(QStringLiteral("Loading Ruvello database...")));
}

RVMainWindowController::~RVMainWindowController()
{
    kit::NotificationCenter::defaultCenter().removeObserver(this);
    if (QCoreApplication::instance())
        kit::RunLoop::current().cancelPerforms(this);
    if (contentViewController_)
        contentViewController_->cleanUp();
    for (auto &[identifier, controller] : contentByIdentifier_)
        controller->cleanUp();
    delete window_.data();
}

kit::ManagedObjectContext *RVMainWindowController::managedObjectContext() const
{
    return document_ ? document_->managedObjectContext() : nullptr;
}

void RVMainWindowController::showWindow()
{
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
    frameAutosaveName_ = kFrameAutosaveName;
    // A second document's window takes the saved size at its own origin and keeps its own frame.
    for (RVDocument *other : RVDocument::documents())
        if (other != document_ && other->mainWindowController() && other->isMainDocument())
            frameAutosaveName_ = QUrl::fromLocalFile(document_->filePath()).toString();
    window->resize(1000, 680);
    restoreFrame();

    menuBar_ = RVBuildMainMenu(window);
    window->setMenuBar(menuBar_);

    auto *central = new QWidget;
    auto *column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Source list beside the content.
    splitView_ = new RVSplitView;
    splitView_->setObjectName(QStringLiteral("splitView"));
    sourceListView_ = new RVOutlineView;
    sourceListView_->setObjectName(QStringLiteral("sourceListView"));
    sourceListView_->setFrameShape(QFrame::NoFrame);
    sourceListView_->setHeaderHidden(true);
    sourceListView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QPalette sourcePalette = sourceListView_->palette();
    sourcePalette.setColor(QPalette::Base, QColor(0xe8, 0xec, 0xf0));
    sourceListView_->setPalette(sourcePalette);
    sourceListModel_ = new QStandardItemModel(sourceListView_);
    sourceListView_->setModel(sourceListModel_);

    contentViewController_ = kit::make<RVStackedViewController>(QStringLiteral("RVStackedView"), this);
    QWidget *contentView = contentViewController_->view();
    contentView->setObjectName(QStringLiteral("contentView"));

    splitView_->addSubview(sourceListView_);
    splitView_->addSubview(contentView);
    splitView_->resize(1000, 650);
    kit::setFrame(sourceListView_, QRectF(0, 0, kSourceListWidth, 650));
    kit::setFrame(contentView, QRectF(kSourceListWidth + 1, 0, 1000 - kSourceListWidth - 1, 650));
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
    QObject::connect(sourceListSegmentControl_, &kit::SegmentedControl::activated, sourceListSegmentControl_,
                     [this](int segment) {
                         const QString action = segment == 0 ? QStringLiteral("addWatchList:")
                                              : segment == 1 ? QStringLiteral("delete:")
                                                             : QString();
                         if (!action.isEmpty())
                             kit::ActionRouter::shared().sendAction(action, nullptr, sourceListSegmentControl_,
                                                                    sourceListView_);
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
    contentSegmentControl_->hide();
    contentRow->addWidget(contentSegmentControl_);
    row->addWidget(bottomBarView_, 1);
    column->addWidget(bar);
    window->setCentralWidget(central);

    buildSourceList();
    selectRow(1);

    QObject::connect(splitView_, &kit::SplitView::didResizeSubviews, bar, [this] { splitViewDidResizeSubviews(); });
    splitViewDidResizeSubviews();
}

void RVMainWindowController::buildSourceList()
{
    sourceListModel_->clear();
    auto header = [&](const QString &identifier, const QString &label) {
        auto *item = new QStandardItem(label);
        item->setData(identifier, kIdentifierRole);
        item->setData(true, kHeaderRole);
        item->setFlags(Qt::ItemIsEnabled);
        QFont font = sourceListView_->font();
        font.setBold(true);
        font.setPixelSize(11);
        item->setFont(font);
        item->setForeground(QColor(0x60, 0x6a, 0x78));
        sourceListModel_->appendRow(item);
        return item;
    };
    QStandardItem *library = header(QStringLiteral("LIBRARY"), tr(QStringLiteral("LIBRARY")));
    const kit::UserDefaults &defaults = kit::UserDefaults::standard();
    for (const LibraryKind &kind : libraryKinds()) {
        const QString key = QString::fromLatin1(kind.defaultKey);
        // A kind is shown while its default is on (and when nothing says otherwise).
        if (!defaults.objectForKey(key).isNull() && !defaults.boolForKey(key))
            continue;
        auto *item = new QStandardItem(tr(QString::fromUtf8(kind.label)));
        item->setData(QString::fromLatin1(kind.identifier), kIdentifierRole);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        library->appendRow(item);
    }
    header(QStringLiteral("PORTFOLIOS"), tr(QStringLiteral("PORTFOLIOS")));
    header(QStringLiteral("WATCHLISTS"), tr(QStringLiteral("WATCHLISTS")));
    sourceListView_->expandAll();
}

int RVMainWindowController::numberOfRows() const
{
    if (!sourceListView_)
        return 0;
    int rows = 0;
    for (QModelIndex index = sourceListModel_->index(0, 0); index.isValid(); index = sourceListView_->indexBelow(index))
        ++rows;
    return rows;
}

static QModelIndex indexOfRow(const QTreeView *view, const QAbstractItemModel *model, int row)
{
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
    if (selected.isEmpty())
        return -1;
    int row = 0;
    for (QModelIndex index = sourceListModel_->index(0, 0); index.isValid(); index = sourceListView_->indexBelow(index), ++row)
        if (index == selected.first())
            return row;
    return -1;
}

void RVMainWindowController::selectRow(int row)
{
    if (!sourceListView_)
        return;
    const QModelIndex index = indexOfRow(sourceListView_, sourceListModel_, row);
    if (!index.isValid() || !(index.flags() & Qt::ItemIsSelectable))
        return;
    sourceListView_->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
    sourceListView_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
}

QString RVMainWindowController::identifierOfRow(int row) const
{
    if (!sourceListView_)
        return QString();
    return indexOfRow(sourceListView_, sourceListModel_, row).data(kIdentifierRole).toString();
}

int RVMainWindowController::rowOfIdentifier(const QString &identifier) const
{
    const int rows = numberOfRows();
    for (int row = 0; row < rows; ++row)
        if (identifierOfRow(row) == identifier)
            return row;
    return -1;
}

QString RVMainWindowController::selectedSourceListItem() const
{
    return shownIdentifier_;
}

void RVMainWindowController::delayedSetup()
{
    if (delayedSetupDone_ || !window_)
        return;
    delayedSetupDone_ = true;
    kit::UserDefaults &defaults = kit::UserDefaults::standard();
    qint64 row = defaults.integerForKey(frameAutosaveName_ + QLatin1Char(' ') + kSelectedRowKey);
    if (row <= 0)
        row = 1;
    // The list may have shrunk since the row was stored: the first item under LIBRARY then.
    if (row >= numberOfRows() || !(indexOfRow(sourceListView_, sourceListModel_, int(row)).flags() & Qt::ItemIsSelectable))
        row = 1;
    selectRow(int(row));
    RVProgressWindow::hideProgressWindow();
    QObject::connect(sourceListView_->selectionModel(), &QItemSelectionModel::selectionChanged, sourceListView_,
                     [this] { selectionDidChange(); });
    switchContent();
    window_->show();
    window_->raise();
    window_->activateWindow();
    validateMenus();
}

void RVMainWindowController::selectionDidChange()
{
    switchContent();
}

RVContentViewController *RVMainWindowController::activeContentViewController() const
{
    return contentViewController_ ? dynamic_cast<RVContentViewController *>(contentViewController_->activeViewController())
                                  : nullptr;
}

kit::Ref<RVContentViewController> RVMainWindowController::contentViewControllerForRow(int row)
{
    const QString identifier = identifierOfRow(row);
    const LibraryKind *kind = libraryKindWithIdentifier(identifier);
    if (!kind)
        return {};
    auto &slot = contentByIdentifier_[identifier];
    if (!slot) {
        slot = kit::make<LibraryKindContentViewController>(*kind, document_);
        slot->setWindowController(this);
    }
    return slot;
}

void RVMainWindowController::switchContent()
{
    if (RVContentViewController *active = activeContentViewController())
        active->setActive(false);
    const int row = selectedRow();
    shownIdentifier_ = identifierOfRow(row);
    kit::Ref<RVContentViewController> next = contentViewControllerForRow(row);
    if (next)
        next->setActive(true);
    contentViewController_->setActiveViewController(next.get());
    updateControlsView();
    validateMenus();
}

void RVMainWindowController::updateControlsView()
{
    if (!controlsContainerView_)
        return;
    auto *layout = static_cast<QHBoxLayout *>(controlsContainerView_->layout());
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->setParent(nullptr);
        delete item;
    }
    RVContentViewController *active = activeContentViewController();
    QWidget *controls = active ? active->controlsView() : nullptr;
    if (controls)
        layout->addWidget(controls);
    controlsContainerView_->setFixedWidth(controls ? controls->width() : 0);
    statusTextField_->setText(active ? active->statusText() : QString());
    QMenu *menu = active ? active->contextMenu() : nullptr;
    contentSegmentControl_->setMenu(menu, 0);
    contentSegmentControl_->setVisible(menu != nullptr);
}

void RVMainWindowController::splitViewDidResizeSubviews()
{
    if (!splitView_ || !sourceListBar_)
        return;
    const QList<QWidget *> panes = splitView_->subviews();
    if (panes.size() < 2)
        return;
    // The bar under the content takes the content side's x position and width.
    sourceListBar_->setFixedWidth(std::max(0, panes[1]->x() - 4));
}

void RVMainWindowController::saveFrame()
{
    if (!window_)
        return;
    const QRect frame = window_->normalGeometry();
    kit::UserDefaults::standard().setObjectForKey(
        kit::Value(QStringLiteral("%1 %2 %3 %4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())),
        QStringLiteral("Window Frame ") + frameAutosaveName_);
}

void RVMainWindowController::restoreFrame()
{
    QString key = QStringLiteral("Window Frame ") + frameAutosaveName_;
    const bool second = frameAutosaveName_ != kFrameAutosaveName;
    if (second && kit::UserDefaults::standard().objectForKey(key).isNull())
        key = QStringLiteral("Window Frame ") + kFrameAutosaveName;
    const QStringList parts = kit::UserDefaults::standard().stringForKey(key).split(QLatin1Char(' '));
    if (parts.size() != 4)
        return;
    bool ok[4] = {};
    const int x = parts[0].toInt(&ok[0]), y = parts[1].toInt(&ok[1]);
    const int w = parts[2].toInt(&ok[2]), h = parts[3].toInt(&ok[3]);
    if (!(ok[0] && ok[1] && ok[2] && ok[3]) || w < 200 || h < 150 || w > 20000 || h > 20000)
        return;
    window_->resize(w, h);
    if (second)
        return;
    // Only an origin that lies on a screen is taken.
    for (QScreen *screen : QGuiApplication::screens())
        if (screen->availableGeometry().contains(QPoint(x + 20, y + 20))) {
            window_->move(x, y);
            break;
        }
}

void RVMainWindowController::windowWillClose()
{
    if (!window_ || !window_->isVisible() || closing_)
        return;
    closing_ = true;
    if (RVContentViewController *active = activeContentViewController())
        active->setActive(false);
    kit::UserDefaults::standard().setIntegerForKey(selectedRow(), frameAutosaveName_ + QLatin1Char(' ') + kSelectedRowKey);
    saveFrame();
    RVWindowController::windowWillClose();
}

void RVMainWindowController::validateMenus()
{
    RVValidateMainMenu(menuBar_);
    // The source-list buttons, like menu items, are enabled only when something performs them.
    if (sourceListSegmentControl_) {
        const kit::ActionRouter &router = kit::ActionRouter::shared();
        sourceListSegmentControl_->setEnabled(router.targetForAction(u"addWatchList:", nullptr, sourceListView_) != nullptr, 0);
        sourceListSegmentControl_->setEnabled(router.targetForAction(u"delete:", nullptr, sourceListView_) != nullptr, 1);
    }
}

// ---- Services ----

kit::Ref<kit::ManagedObject> RVMainWindowController::selectedPortfolio() const
{
    // The PORTFOLIOS section shows no items of its own yet: a folder's first portfolio by name, else
    // the first portfolio of the database in name order.
    std::function<kit::Ref<kit::ManagedObject>(kit::ManagedObject *)> firstIn = [&](kit::ManagedObject *folder) {
        kit::Array contents = folder->valueForKey(u"contents").toArray();
        if (contents.empty())
            return kit::Ref<kit::ManagedObject>();
        kit::SortDescriptor::sortArray(contents, {kit::SortDescriptor(QStringLiteral("name"), true),
                                                  kit::SortDescriptor(QStringLiteral("type"), false)});
        auto *first = dynamic_cast<kit::ManagedObject *>(contents.front().toObject());
        if (!first)
            return kit::Ref<kit::ManagedObject>();
        if (first->entity()->name() == QLatin1String("Portfolio"))
            return kit::Ref<kit::ManagedObject>(first);
        return firstIn(first);
    };
    if (kit::Ref<kit::ManagedObject> folder = selectedPortfolioFolder())
        if (auto found = firstIn(folder.get()))
            return found;
    if (!managedObjectContext())
        return {};
    auto portfolios = fetchEntityWithName(managedObjectContext(), QStringLiteral("Portfolio"), kit::Predicate(),
                                          {kit::SortDescriptor(QStringLiteral("name"), true)}, 1, nullptr);
    return portfolios && !portfolios->empty() ? portfolios->front() : kit::Ref<kit::ManagedObject>();
}

void RVMainWindowController::addPortfolioWithValuesFromDictionary(const kit::Dictionary &values)
{
    kit::ManagedObjectContext *context = managedObjectContext();
    if (!context)
        return;
    const kit::Ref<kit::ManagedObject> folder = selectedPortfolioFolder();
    kit::UndoManager *undo = context->undoManager();
    context->processPendingChanges();
    if (undo) {
        undo->beginUndoGrouping();
        undo->setActionName(kit::localized("New Portfolio"));
    }
    kit::Ref<kit::ManagedObject> portfolio = context->insertNewObject(u"Portfolio");
    for (const auto &[key, value] : values)
        portfolio->setValueForKey(value, key.toString());
    // Into the selected folder when the currencies agree (or the folder has none yet); else the top level.
    if (folder) {
        const QString folderCurrency = folder->valueForKey(u"currency").toString();
        if (folderCurrency.isEmpty() || folderCurrency == portfolio->valueForKey(u"currency").toString())
            portfolio->setValueForKey(kit::Value(folder), u"parent");
    }
    context->processPendingChanges();
    if (undo)
        undo->endUndoGrouping();
    selectionDidChange();
}

kit::Ref<kit::ManagedObject> RVMainWindowController::selectedPortfolioFolder() const
{
    return {};
}

kit::Ref<kit::ManagedObject> RVMainWindowController::selectedWatchListFolder() const
{
    return {};
}

void RVMainWindowController::revealInstrumentsInLibrary(const std::vector<kit::Ref<kit::ManagedObject>> &instruments)
{
    if (instruments.empty() || !instruments.front() || !window_)
        return;
    const int row = rowOfIdentifier(libraryIdentifierForEntity(instruments.front()->entity()->name()));
    if (row >= 0)
        selectRow(row);
}

void RVMainWindowController::revealInstrumentInLibrary(kit::ManagedObject *instrument)
{
    if (instrument)
        revealInstrumentsInLibrary({kit::Ref<kit::ManagedObject>(instrument)});
}

void RVMainWindowController::editInstrumentInLibrary(kit::ManagedObject *instrument)
{
    revealInstrumentInLibrary(instrument);
}

kit::Ref<kit::ManagedObject> RVMainWindowController::addNewWatchListWithEntityName(const QString &entityName)
{
    kit::ManagedObjectContext *context = managedObjectContext();
    if (!context || !context->model().entityNamed(entityName))
        return {};
    kit::Ref<kit::ManagedObject> list = context->insertNewObject(entityName);
    list->setObject(u"folder", selectedWatchListFolder().get());
    context->processPendingChanges();
    return list;
}

// ---- Sheets and credentials ----

bool RVMainWindowController::hasAttachedSheet() const
{
    if (!window_)
        return false;
    if (QWidget *modal = QApplication::activeModalWidget(); modal && modal != window_)
        return true;
    for (QDialog *dialog : window_->findChildren<QDialog *>())
        if (dialog->isVisible() && dialog->isWindow())
            return true;
    return false;
}

void RVMainWindowController::performWhenSheetEnds(std::function<void()> closure)
{
    afterSheetEnds_.push_back(std::move(closure));
    if (window_ && !window_->property("rvWatchesSheets").toBool()) {
        window_->setProperty("rvWatchesSheets", true);
        // A sheet that hides tells the controller at the next pass, when it is gone for good.
        class SheetWatcher : public QObject
        {
        public:
            explicit SheetWatcher(RVMainWindowController *owner) : owner_(owner) {}
            bool eventFilter(QObject *watched, QEvent *event) override
            {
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
    if (!hasAttachedSheet())
        windowDidEndSheet();
}

void RVMainWindowController::windowDidEndSheet()
{
    while (!afterSheetEnds_.empty() && !hasAttachedSheet()) {
        std::function<void()> next = std::move(afterSheetEnds_.front());
        afterSheetEnds_.pop_front();
        next();
    }
}

void RVMainWindowController::authenticationChallenge(const kit::Notification &notification)
{
    const kit::Value value = notification.userInfo().value(kit::Value(RVURLQuoteFeedChallengeKey));
    kit::Ref<kit::AuthenticationChallenge> challenge(dynamic_cast<kit::AuthenticationChallenge *>(value.toObject()));
    if (!challenge)
        return;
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
    if (!challenge->isPending())
        return;
    if (!credentialsSheetRunner() || !window_) {
        // No way to ask: the request goes on without credentials and fails as it would.
        challenge->cancel();
        return;
    }
    credentialsSheetRunner()(window_, challenge.get(), [feed](int returnCode) {
        if (returnCode == 1)
            if (auto *quoteFeed = dynamic_cast<RVQuoteFeed *>(feed.get()))
                quoteFeed->startFeed();
    });
}
