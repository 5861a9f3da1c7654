/*
 * Shows the news feeds of the selected instrument as a column of boxes and adds feeds to it. The
 * selection is resolved to one instrument, whose "newsFeeds" are observed while the pane is
 * active, and both a new selection and a change of the feeds end in rebuildNewsFeedViews(), which
 * drops the boxes and makes them again. Adding a predefined feed therefore touches no view: it
 * changes the model, and the observation brings the new box. Activation renews the observation and
 * the boxes, deactivation ends both.
 */
#include "RVSidebarNewsDetailsController.h"

#include "RVFeedMenuController.h"
#include "RVNewsFeedSheetController.h"
#include "RVNewsFeedViewController.h"

#include "foundation/RVLog.h"
#include "gui/MenuExtensions.h"
#include "gui/RVDetailView.h"
#include "gui/RVVerticalLayoutView.h"
#include "model/RVInstrument.h"
#include "model/RVNewsFeed.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/ManagedObjectContext.h"
#include "kit/ui/ActionRouter.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>

#include <algorithm>

KIT_CLASS(RVSidebarNewsDetailsController, RVSidebarDetailsController) { }

namespace {

const QString kAddPredefinedFeed = QStringLiteral("addPredefinedFeed:");
const QString kAddNewsFeed = QStringLiteral("addNewsFeed:");
const QString kSubmenuAction = QStringLiteral("dummyActionForNewsFeedSubmenu:");

// A sender that is not a QAction gives an empty value, which addPredefinedFeed() turns away
// because it is not a dictionary.
kit::Value representedObjectOf(QObject *sender)
{
    if (auto *item = qobject_cast<QAction *>(sender))
        return kit::representedObject(item);
    return kit::Value();
}

} // namespace

RVSidebarNewsDetailsController::RVSidebarNewsDetailsController()
    : RVSidebarDetailsController(QStringLiteral("news"), kit::localized("News"))
{
    KIT_ASSERT_MAIN_THREAD();
    addAction(kAddNewsFeed, [this](QObject *) { addNewsFeed(); });
    addAction(
        kAddPredefinedFeed, [this](QObject *sender) { addPredefinedFeed(representedObjectOf(sender)); },
        [this](kit::UserInterfaceItem &item) { return validatePredefinedFeed(item.representedObject()); });
    addAction(QStringLiteral("showHiddenEntries:"), [this](QObject *) { showHiddenEntries(); });
    addAction(QStringLiteral("hideCheckedEntries:"), [this](QObject *) { hideCheckedEntries(); });
    addAction(
        kSubmenuAction, [](QObject *) {},
        [this](kit::UserInterfaceItem &item) {
            // The item carries the feed menu, made anew at every validation.
            if (auto *action = qobject_cast<QAction *>(item.object())) {
                // The action gets its new menu before the old one is let go, so it never points at
                // a deleted menu. QAction does not own its menu, so the old one has to be deleted
                // here, and later rather than at once because it may still be in use during
                // validation.
                QMenu *old = action->menu();
                QMenu *menu = RVFeedMenuController::sharedInstance().feedMenu(nullptr, this);
                if (menu) {
                    trim(menu);
                    kit::ActionRouter::shared().installMenuValidation(menu);
                }
                action->setMenu(menu);
                if (old)
                    old->deleteLater();
            }
            return true;
        });
}

RVSidebarNewsDetailsController::~RVSidebarNewsDetailsController()
{
    // The observation's handler captures this, so it ends before the members go. The menu is held
    // by a QPointer, which is null if something else has deleted it first.
    feedsObservation_.invalidate();
    if (feedMenu_)
        delete feedMenu_.data();
}

bool RVSidebarNewsDetailsController::isApplicableToSelectedObjects(const kit::Array &objects) const
{
    return objects.size() == 1;
}

RVDetailView *RVSidebarNewsDetailsController::makeDetailView()
{
    RVDetailView *view = RVSidebarDetailsController::makeDetailView();
    view->setObjectName(QStringLiteral("newsDetailView"));

    auto *container = new RVVerticalLayoutView(QRectF(), view);
    container->setObjectName(QStringLiteral("newsFeedContainerView"));
    kit::setAutoresizingMask(container, kit::ViewWidthSizable);
    container->setTopMargin(0);
    container->setBottomMargin(0);
    container->setVerticalSpacing(15);
    newsFeedContainerView_ = container;
    view->addSubview(container);

    auto *bar = new kit::View(QRectF(0, 0, 100, 18), view);
    bar->setObjectName(QStringLiteral("addFeedBar"));
    auto *button = new QPushButton(kit::localized("Add News Feed"), bar);
    button->setObjectName(QStringLiteral("addFeedButton"));
    QFont font;
    font.setPixelSize(9);
    font.setBold(true);
    button->setFont(font);
    button->setAccessibleName(kit::localized("Add News Feed"));
    // The x origin is 100 - 5 - 100 = -5, so the right edge lies at 95, 5 points inside the
    // 100-point bar. With the left margin flexible, that gap at the right stays as the bar widens.
    kit::setFrame(button, QRectF(100 - 5 - 100, 0, 100, 18));
    kit::setAutoresizingMask(button, kit::ViewMinXMargin);
    addFeedButton_ = button;
    feedMenu_ = RVFeedMenuController::sharedInstance().feedMenu(nullptr, this);
    if (feedMenu_) {
        kit::ActionRouter::shared().installMenuValidation(feedMenu_);
        button->setMenu(feedMenu_);
    }
    view->addSubview(bar);
    return view;
}

void RVSidebarNewsDetailsController::setSelectedInstrument(RVInstrument *instrument)
{
    // The same instrument again keeps its running observation. A different one ends the old
    // observation first, and is itself observed only while the pane is active. The boxes are not
    // touched here: callers rebuild or add them afterwards.
    if (instrument == selectedInstrument_.get())
        return;
    feedsObservation_.invalidate();
    selectedInstrument_ = kit::Ref<RVInstrument>(instrument);
    if (instrument && active())
        feedsObservation_ =
            instrument->observe(u"newsFeeds", 0, this, [this](const kit::Change &) { rebuildNewsFeedViews(); });
}

void RVSidebarNewsDetailsController::updateSelectedInstrument()
{
    const kit::Array &objects = selectedObjects();
    RVInstrument *instrument = nullptr;
    if (!objects.empty())
        if (kit::Object *first = objects.front().toObject()) {
            // The row is asked by key, so different kinds of rows can answer. An empty selection,
            // or a value that is no RVInstrument, leaves null, which clears the selected
            // instrument.
            const kit::Value value = first->valueForKey(u"instrument");
            instrument = dynamic_cast<RVInstrument *>(value.toObject());
        }
    setSelectedInstrument(instrument);
}

void RVSidebarNewsDetailsController::selectionDidChange()
{
    updateSelectedInstrument();
    rebuildNewsFeedViews();
}

void RVSidebarNewsDetailsController::willActivate()
{
    KIT_ASSERT_MAIN_THREAD();
    RVSidebarDetailsController::willActivate();
    setSelectedObjects(representedSelectedObjects());
    // Deactivation ended the observation but kept the instrument. Without this reset,
    // setSelectedInstrument() would find the same instrument, return early and leave the feeds
    // unobserved.
    selectedInstrument_.reset();
    updateSelectedInstrument();
    addNewsFeedViews();
}

void RVSidebarNewsDetailsController::willDeactivate()
{
    feedsObservation_.invalidate();
    removeNewsFeedViews();
    RVSidebarDetailsController::willDeactivate();
}

void RVSidebarNewsDetailsController::rebuildNewsFeedViews()
{
    // Removal comes first because addNewsFeedViews() appends to the list and the container without
    // looking at what is there.
    removeNewsFeedViews();
    addNewsFeedViews();
}

void RVSidebarNewsDetailsController::addNewsFeedViews()
{
    if (!selectedInstrument_ || !newsFeedContainerView_)
        return;
    std::vector<kit::Ref<RVNewsFeed>> feeds;
    for (kit::ManagedObject *object : selectedInstrument_->objects(u"newsFeeds"))
        if (auto *feed = dynamic_cast<RVNewsFeed *>(object))
            feeds.emplace_back(feed);
    // Titles are compared by the rules of the user's locale; the stable sort keeps feeds with
    // equal titles in the order the instrument gave them.
    std::stable_sort(feeds.begin(), feeds.end(), [](const kit::Ref<RVNewsFeed> &a, const kit::Ref<RVNewsFeed> &b) {
        return QString::localeAwareCompare(a->title(), b->title()) < 0;
    });
    const double width = newsFeedContainerView_->width();
    for (const auto &feed : feeds) {
        auto controller = kit::make<RVNewsFeedViewController>();
        controller->setRepresentedObject(kit::Value(kit::Ref<kit::Object>(feed.get())));
        // A container not laid out yet may have no width; the controller then makes its view at
        // its own default of 240.
        if (width > 0)
            controller->setInitialWidth(int(width));
        QWidget *box = controller->view();
        box->resize(int(width), box->height());
        kit::setAutoresizingMask(box, kit::ViewWidthSizable);
        newsFeedContainerView_->addSubview(box);
        newsFeedViewControllers_.push_back(controller);
    }
    newsFeedContainerView_->doLayout();
}

void RVSidebarNewsDetailsController::removeNewsFeedViews()
{
    // The list is emptied before any box is taken down, so code that runs during the removal finds
    // no half-removed controllers in it. The local copy keeps the controllers alive until the loop
    // is done.
    const auto controllers = std::move(newsFeedViewControllers_);
    newsFeedViewControllers_.clear();
    for (const auto &controller : controllers) {
        controller->shutdown();
        // Asked first so that a view is not made merely to be removed.
        if (controller->isViewLoaded()) {
            QWidget *box = controller->view();
            box->hide();
            box->setParent(nullptr);
        }
        // The view goes at the next pass: a box may be removed from inside one of its own buttons.
        controller->cleanUp();
    }
}

void RVSidebarNewsDetailsController::showHiddenEntries()
{
    for (const auto &controller : newsFeedViewControllers_)
        controller->showHiddenEntries();
}

void RVSidebarNewsDetailsController::hideCheckedEntries()
{
    for (const auto &controller : newsFeedViewControllers_)
        controller->hideCheckedEntries();
}

void RVSidebarNewsDetailsController::addNewsFeed()
{
    if (!selectedInstrument_)
        return;
    QWidget *window = isViewLoaded() ? view()->window() : nullptr;
    RVNewsFeedSheetController::runWithWindow(window, selectedInstrument_.get());
}

bool RVSidebarNewsDetailsController::validatePredefinedFeed(const kit::Value &element) const
{
    if (!selectedInstrument_ || !element.isDictionary())
        return false;
    // The same expansion that addPredefinedFeed() performs: an item is enabled when its template
    // yields an address for this instrument.
    const kit::Value &url = element.toDictionary().value(QStringLiteral("url"));
    return url.isString() &&
        RVFeedMenuController::expandedURLForTemplate(url.toString(), *selectedInstrument_).has_value();
}

void RVSidebarNewsDetailsController::addPredefinedFeed(const kit::Value &element)
{
    KIT_ASSERT_MAIN_THREAD();
    if (!element.isDictionary()) {
        RV_LOG_ERROR("No feed");
        return;
    }
    if (!selectedInstrument_) {
        RV_LOG_ERROR("No instrument selected");
        return;
    }
    const kit::Dictionary &entry = element.toDictionary();
    const kit::Value &urlTemplate = entry.value(QStringLiteral("url"));
    const std::optional<QString> url = urlTemplate.isString()
        ? RVFeedMenuController::expandedURLForTemplate(urlTemplate.toString(), *selectedInstrument_)
        : std::nullopt;
    kit::ManagedObjectContext *context = selectedInstrument_->managedObjectContext();
    if (!url || !context) {
        RV_LOG_ERROR("Could not expand URL template");
        return;
    }
    const kit::Ref<kit::ManagedObject> made = context->insertNewObject(u"NewsFeed");
    auto *feed = dynamic_cast<RVNewsFeed *>(made.get());
    if (!feed)
        return;
    // Address and title are set before the feed joins the instrument, because joining changes the
    // observed "newsFeeds" and the box made in answer reads them. The default title comes from the
    // menu entry's "name".
    feed->setValue(u"url", *url);
    feed->setDefaultTitle(entry.value(QStringLiteral("name")).toString());
    selectedInstrument_->addObject(u"newsFeeds", feed);
    context->processPendingChanges();
}
