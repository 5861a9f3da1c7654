/*
 * Runs a window that shows one preference pane at a time under a toolbar. The factory adds the
 * panes and then calls setup, which makes a checkable toolbar item per pane and selects the stored
 * pane or the first. Setup and toolbar clicks both end in selectPreferencePane, which marks the
 * item, stores the title and hands the pane's view to setActiveView for sizing. The pane's title
 * links these steps as item identifier, object name and stored value, so two panes with equal
 * titles cannot be told apart. Panes have to be added before setup, because adding one does not
 * touch the toolbar.
 */
#include "RVPreferencesWindowController.h"

#include "gui/ControlExtensions.h"
#include "kit/ui/WindowPlacement.h"

#include "RVPreferencePanes.h"

#include "foundation/RVLog.h"
#include "model/RVDocument.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/UserDefaults.h"
#include "kit/ui/ImageObject.h"

#include <QAction>
#include <QActionGroup>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QScreen>
#include <QToolBar>
#include <QWidget>

#include <algorithm>

namespace {

const QString kSelectedPreferencePaneKey = QStringLiteral("SelectedPreferencePane");

// The window: the toolbar area on top, the pane below, laid out by hand so that the pane keeps its
// own size.
class PreferencesWindow : public QWidget
{
public:
    PreferencesWindow() : QWidget(nullptr, Qt::Window) { }
    // Both pointers are filled in after construction, content by loadWindow and toolbar by setup,
    // so resizeEvent has to cope with either being null.
    QToolBar *toolbar = nullptr;
    QWidget *content = nullptr;

protected:
    // The toolbar follows the window's width, while the content is just moved below it. The
    // content's size belongs to setActiveView, so a resize must not stretch it here.
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        if (toolbar)
            toolbar->setGeometry(0, 0, width(), RVPreferencesWindowController::kToolbarAreaHeight);
        if (content)
            content->move(0, RVPreferencesWindowController::kToolbarAreaHeight);
    }
};

// A drawn stand-in for a pane icon without an image: a rounded tile with the title's first letter.
QIcon placeholderIcon(const QString &name)
{
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(6, 6, 52, 52), 12, 12);
    // The hue comes from the name, so a pane keeps its colour from one drawing to the next. The
    // remainder is 0 to 359, the range fromHsv accepts.
    const uint hue = qHash(name) % 360;
    painter.fillPath(tile, QColor::fromHsv(int(hue), 110, 200));
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(30);
    font.setBold(true);
    painter.setFont(font);
    // An empty name has no first letter, which leaves a plain tile.
    painter.drawText(QRectF(6, 6, 52, 52), Qt::AlignCenter, name.left(1).toUpper());
    return QIcon(pixmap);
}

} // namespace

// ---- Panes ----

KIT_CLASS(RVPreferencePane, RVViewController) { }

RVPreferencePane::RVPreferencePane(const QString &title, const QIcon &icon, const QString &nibName)
    : RVViewController(nibName, nullptr), icon_(icon)
{
    setTitle(title);
}

RVPreferencePane::~RVPreferencePane() = default;

kit::Ref<RVPreferencePane> RVPreferencePane::paneWithTitle(const QString &title, const QIcon &icon,
                                                           const QString &nibName)
{
    // Checked before construction, since a constructor could not answer with null. Callers have to
    // test the reference they get.
    if (!RVViewController::hasViewBuilder(nibName)) {
        RVLog("%s: Failed to load nib: %@", "-[RVPreferencePane initWithTitle:icon:nibName:]", nibName);
        return {};
    }
    return kit::make<RVPreferencePane>(title, icon, nibName);
}

QIcon RVPreferencePane::paneIcon(const QString &imageName)
{
    if (kit::Ref<kit::ImageObject> image = kit::ImageObject::imageNamed(imageName))
        return QIcon(QPixmap::fromImage(image->image()));
    return placeholderIcon(imageName);
}

RVDocument *RVPreferencePane::document() const
{
    // A pane reaches its document through the controller that addPreferencePane gave it. Before
    // that call, after removal, or with a document of another class, the answer is null, and
    // managedObjectContext passes that null on.
    RVWindowController *controller = windowController();
    return controller ? dynamic_cast<RVDocument *>(controller->document().get()) : nullptr;
}

kit::ManagedObjectContext *RVPreferencePane::managedObjectContext() const
{
    RVDocument *doc = document();
    return doc ? doc->managedObjectContext() : nullptr;
}

// ---- The window controller ----

KIT_CLASS(RVPreferencesWindowController, RVWindowController) { }

RVPreferencesWindowController::RVPreferencesWindowController() = default;

RVPreferencesWindowController::~RVPreferencesWindowController()
{
    // The panes clean up first, while the window that holds their views still exists. The window
    // has no parent to delete it, so it is deleted here; window_ is a QPointer and reads null if
    // the window has already gone.
    for (const kit::Ref<RVPreferencePane> &pane : preferencePanes_)
        pane->cleanUp();
    delete window_.data();
}

namespace {

// The nib name serves just the check and the log line here. Pane is constructed without arguments
// and does not receive it.
template <typename Pane>
kit::Ref<RVPreferencePane> makePane(const QString &nibName)
{
    if (!RVViewController::hasViewBuilder(nibName)) {
        RVLog("%s: Failed to load nib: %@", "-[RVPreferencePane initWithTitle:icon:nibName:]", nibName);
        return {};
    }
    return kit::Ref<RVPreferencePane>(kit::make<Pane>());
}

} // namespace

kit::Ref<RVPreferencesWindowController> RVPreferencesWindowController::makeApplicationPreferences(RVDocument *document)
{
    KIT_ASSERT_MAIN_THREAD();
    auto controller = kit::make<RVPreferencesWindowController>();
    // The document is set before any pane is added, so a pane can find it as soon as it has its
    // window controller. The order of the calls below is the order of the toolbar items, and the
    // first pane is also the fallback selection in setup.
    controller->setDocument(document);
    controller->addPreferencePane(makePane<RVGeneralPreferencesPane>(QStringLiteral("RVGeneralPreferences")).get());
    controller->addPreferencePane(
        makePane<RVColorLabelsPreferencePane>(QStringLiteral("RVColorLabelsPreferences")).get());
    controller->addPreferencePane(
        makePane<RVIncomeCategoriesPreferencePane>(QStringLiteral("RVIncomeCategoriesPreferences")).get());
    controller->addPreferencePane(makePane<RVPortfolioPreferencePane>(QStringLiteral("RVPortfolioPreferences")).get());
    controller->addPreferencePane(
        makePane<RVSectorIndustriesPreferencePane>(QStringLiteral("RVSectorIndustriesPreferences")).get());
    controller->setup();
    return controller;
}

void RVPreferencesWindowController::addPreferencePane(RVPreferencePane *pane)
{
    KIT_ASSERT_MSG(pane != nullptr, "pane != nil");
    // The list takes its own reference. That is why the factory may pass the pointer of a
    // temporary, which lets go of its reference at the end of the statement.
    preferencePanes_.emplace_back(pane);
    pane->setWindowController(this);
}

void RVPreferencesWindowController::removePreferencePane(RVPreferencePane *pane)
{
    auto found = std::find_if(preferencePanes_.begin(), preferencePanes_.end(),
                              [pane](const kit::Ref<RVPreferencePane> &p) { return p.get() == pane; });
    if (found == preferencePanes_.end())
        return;
    // This reference keeps the pane alive after erase drops the one in the list, as the pane is
    // still compared and told to forget its controller below.
    kit::Ref<RVPreferencePane> removed = *found;
    preferencePanes_.erase(found);
    if (selected_ == removed)
        selected_ = nullptr;
    removed->setWindowController(nullptr);
}

// Compares exact titles, and the first pane added wins among equals. Null means that no pane has
// the title, which setup and displayViewForToolbarItem both handle.
RVPreferencePane *RVPreferencesWindowController::preferencePaneWithTitle(const QString &title) const
{
    for (const kit::Ref<RVPreferencePane> &pane : preferencePanes_)
        if (pane->title() == title)
            return pane.get();
    return nullptr;
}

QStringList RVPreferencesWindowController::toolbarItemIdentifiers() const
{
    QStringList identifiers;
    for (const kit::Ref<RVPreferencePane> &pane : preferencePanes_)
        identifiers.append(pane->title());
    return identifiers;
}

QWidget *RVPreferencesWindowController::preferencesWindow()
{
    // A QPointer clears itself when its widget is destroyed, so this covers the first use as well
    // as a window that has gone since.
    if (!window_)
        loadWindow();
    return window_;
}

void RVPreferencesWindowController::loadWindow()
{
    auto *window = new PreferencesWindow;
    window->setObjectName(QStringLiteral("RVPreferences"));
    window->setWindowTitle(kit::localized("Preferences"));
    // Closing just hides the window, so the panes, the selection and the window's position are
    // still there at the next showWindow.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window_ = window;
    contentView_ = new QWidget(window);
    contentView_->setObjectName(QStringLiteral("contentView"));
    window->content = contentView_;
    setWindow(window);
    // A provisional size: setActiveView replaces it as soon as a pane is selected. It lasts only
    // while there is no pane to show.
    window->resize(480, 200);
    closeWindowWithKeyboard(window);
}

void RVPreferencesWindowController::setup()
{
    KIT_ASSERT_MAIN_THREAD();
    // The cast holds because loadWindow, the one place that sets window_, makes a
    // PreferencesWindow.
    auto *window = static_cast<PreferencesWindow *>(preferencesWindow());
    // The toolbar: one item per pane, icon above label, not customizable.
    delete toolbar_.data();
    auto *toolbar = new QToolBar(window);
    toolbar->setObjectName(QStringLiteral("preferences toolbar"));
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolbar->setIconSize(QSize(32, 32));
    toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    // The group and the items are children of the toolbar, so deleting the old toolbar when setup
    // runs again takes them and their connections along.
    auto *group = new QActionGroup(toolbar);
    group->setExclusive(true);
    for (const QString &identifier : toolbarItemIdentifiers()) {
        RVPreferencePane *pane = preferencePaneWithTitle(identifier);
        // A choice of the group before its button is made, so that the button is one from the start
        // (its accessible interface is made with it).
        auto *item = new QAction(pane->icon(), identifier, toolbar);
        item->setObjectName(identifier);
        item->setCheckable(true);
        group->addAction(item);
        toolbar->addAction(item);
        // The handler holds the controller weakly, so an item does not keep it alive, and locks it
        // for the length of the call. It captures the title and not the pane, so a pane removed
        // after setup is looked up in vain and logged instead of being used.
        kit::WeakRef<RVPreferencesWindowController> weak(this);
        QObject::connect(item, &QAction::triggered, toolbar, [weak, identifier] {
            if (auto self = weak.lock())
                self->displayViewForToolbarItem(identifier);
        });
    }
    toolbar_ = toolbar;
    toolbarItems_ = group;
    window->toolbar = toolbar;
    toolbar->setGeometry(0, 0, window->width(), kToolbarAreaHeight);
    toolbar->show();

    // With nothing usable stored, the lookup gives null and the first pane steps in. Titles are
    // localized, so one stored under another interface language can end up here too.
    RVPreferencePane *pane =
        preferencePaneWithTitle(kit::UserDefaults::standard().stringForKey(kSelectedPreferencePaneKey));
    if (!pane && !preferencePanes_.empty())
        pane = preferencePanes_.front().get();
    if (pane)
        selectPreferencePane(pane, false);
}

void RVPreferencesWindowController::displayViewForToolbarItem(const QString &identifier)
{
    RVPreferencePane *pane = preferencePaneWithTitle(identifier);
    if (!pane) {
        RVLog("%s: No such pane: %@", "-[RVPreferencesWindowController _displayViewForToolbarItem:]", identifier);
        return;
    }
    selectPreferencePane(pane, true);
}

void RVPreferencesWindowController::selectPreferencePane(RVPreferencePane *pane, bool animate)
{
    KIT_ASSERT_MAIN_THREAD();
    if (!pane)
        return;
    QWidget *window = preferencesWindow();
    // setChecked emits toggled but not triggered, so marking the items here does not call
    // displayViewForToolbarItem again.
    if (toolbarItems_)
        for (QAction *item : toolbarItems_->actions())
            item->setChecked(item->objectName() == pane->title());
    window->setWindowTitle(pane->title());
    selected_ = pane;
    setActiveView(pane->view(), animate);
    // The pane's first control takes the keyboard.
    if (QWidget *first = pane->view()->nextInFocusChain(); first && pane->view()->isAncestorOf(first))
        first->setFocus(Qt::TabFocusReason);
    // Stored on each selection, including the one setup makes, so a fallback to the first pane
    // replaces a stored title that matched nothing.
    kit::UserDefaults::standard().setObjectForKey(kit::Value(pane->title()), kSelectedPreferencePaneKey);
}

void RVPreferencesWindowController::setActiveView(QWidget *view, bool animate)
{
    QWidget *window = preferencesWindow();
    // The views of other panes are hidden but stay children of the content view, so they keep
    // their state for the next time. Direct children are enough, as hiding a view hides the
    // controls inside it.
    for (QWidget *shown : contentView_->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (shown != view)
            shown->hide();
    // isEmpty is true when either side is zero or less, so a view of 480 by 0 is sized by its
    // hint.
    const QSize size = view->size().isEmpty() ? view->sizeHint() : view->size();
    // The same left edge and top edge; the height of the pane plus the toolbar area. Where that
    // would pass an edge of the screen, the window moves back from it.
    const QRect old = window->geometry();
    // A view of 480 by 300 asks for a window of 480 by 378, at the old left and top edges, before
    // the screen limits apply.
    const QRect frame = kit::geometryKeptOnScreen(
        window, QRect(old.left(), old.top(), size.width(), size.height() + kToolbarAreaHeight));
    // A widget given a new parent becomes hidden, hence the show call after the view is placed.
    view->setParent(contentView_);
    view->move(0, 0);
    view->resize(size);
    contentView_->setGeometry(0, kToolbarAreaHeight, size.width(), size.height());
    view->show();
    if (animate && window->isVisible()) {
        // The last pane left the window at a fixed size, which sets minimum and maximum alike.
        // Without lifting both, the animation would be held at the old size.
        window->setMinimumSize(0, 0);
        window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        auto *animation = new QPropertyAnimation(window, "geometry", window);
        animation->setDuration(150);
        animation->setStartValue(old);
        animation->setEndValue(frame);
        QPointer<QWidget> target(window);
        QObject::connect(animation, &QPropertyAnimation::finished, window, [target, frame] {
            if (target) {
                // The size is fixed again only now, because fixing it earlier would stop the
                // animation from changing it.
                target->setGeometry(frame);
                target->setFixedSize(frame.size());
            }
        });
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
        window->setMinimumSize(0, 0);
        window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        window->setGeometry(frame);
        window->setFixedSize(frame.size());
    }
}

void RVPreferencesWindowController::showWindow()
{
    KIT_ASSERT_MAIN_THREAD();
    QWidget *window = preferencesWindow();
    // Placed once per controller; later calls leave the window where the user moved it.
    if (!placed_) {
        placed_ = true;
        // First shown a third of the way down the screen, centred across it.
        if (QScreen *screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            // With an available area of 1920 by 1080 at the origin and a window 480 wide, the
            // window lands at x = 720 and y = 180.
            window->move(area.left() + (area.width() - window->width()) / 2, area.top() + area.height() / 6);
        }
    }
    window->show();
    // Showing a window that is already open does not bring it forward, so it is raised and
    // activated as well.
    window->raise();
    window->activateWindow();
}
