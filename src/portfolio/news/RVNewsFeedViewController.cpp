/*
 * Shows one news feed as a box: a header with title and buttons above a column of entries that can
 * be folded away. visibleEntries picks and sorts the entries, addNewsEntryViews gives them cached
 * controllers, and layoutEntries stacks them by measured height. makeEntryViewsInSight then builds
 * views only for entries near the visible part, and a built view comes back through
 * entryViewDidLoad, which corrects the stack and the box height. The controllers, entryTops_ and
 * entryHeights_ share one index, so they are filled and cleared together. Resizing, scrolling and
 * reparenting lead back to makeEntryViewsInSight, so several methods are re-entered and rely on
 * their early returns.
 */
#include "RVNewsFeedViewController.h"

#include "RVNewsEntryViewController.h"
#include "RVNewsFeedSheetController.h"

#include "gui/ConfirmationSheet.h"
#include "gui/RVBorderView.h"
#include "gui/RVSimpleView.h"
#include "model/RVNewsFeed.h"
#include "quotedata/RVFeedSubscriptions.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/Date.h"
#include "kit/ManagedObjectContext.h"
#include "kit/UserDefaults.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>

#include <algorithm>

KIT_CLASS(RVNewsFeedViewController, RVViewController) { }

// The box: flipped, so the header stays at the top while the entries area below it grows or
// shrinks; a width change lays the header and the entries out again.
class RVNewsFeedBoxView : public kit::View
{
public:
    // Set by loadView with a lambda that captures the controller, and cleared in the controller's
    // destructor, because the widget may still get resize events after that.
    std::function<void()> resized_;
    using kit::View::View;
    bool isFlipped() const override { return true; }

protected:
    // The callback may change the box's height and so bring a second resize event from inside the
    // first. That ends because setBoxHeight does nothing once the height fits.
    void resizeEvent(QResizeEvent *event) override
    {
        kit::View::resizeEvent(event);
        if (resized_)
            resized_();
    }
};

namespace {

// An array of feed identifiers; a feed listed here starts folded.
const QString kFeedsHidden = QStringLiteral("FeedsHidden");
// Compared with the entry's age in visibleEntries; zero or a negative number turns the age limit
// off.
const QString kNewsEntryMaxAge = QStringLiteral("NewsEntryMaxAge");
const QString kSuppressDeleteFeedWarning = QStringLiteral("SuppressDeleteFeedWarning");
constexpr int kDefaultWidth = 240;

// The header's mouse tracking: entry and exit go to the box, and so does the keyboard focus coming
// to or leaving one of the header buttons.
class HeaderTracking : public QObject
{
public:
    // The header owns this object as its child, so the two go together. The box pointer is not
    // owned.
    HeaderTracking(QWidget *header, RVNewsFeedViewController *box) : QObject(header), box_(box)
    {
        header->setAttribute(Qt::WA_Hover);
        header->installEventFilter(this);
        header_ = header;
    }
    // Button events reach the same filter as the header's, which tells them apart by comparing the
    // watched object with header_.
    void watchFocusOf(QWidget *button) { button->installEventFilter(this); }
    // Set to null by the controller's destructor; eventFilter then ignores what still arrives.
    RVNewsFeedViewController *box_;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!box_)
            return false;
        if (watched == header_ && event->type() == QEvent::Enter)
            box_->mouseEntered();
        else if (watched == header_ && event->type() == QEvent::Leave)
            box_->mouseExited();
        else if (watched != header_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
            box_->buttonFocusChanged();
        // The event is only observed: returning true would keep it from the header or the button.
        return false;
    }

private:
    QObject *header_ = nullptr;
};

QToolButton *headerButton(QWidget *parent, const QString &name, QStyle::StandardPixmap icon, const QString &toolTip)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(parent->style()->standardIcon(icon));
    button->setIconSize(QSize(12, 12));
    button->setAutoRaise(true);
    button->setToolTip(toolTip);
    // The buttons carry only an icon, so the tool tip's text also serves as the name for assistive
    // tools.
    button->setAccessibleName(toolTip);
    button->setFixedSize(18, 18);
    return button;
}

// Watches the box and the widgets that hold it, up to its window: a move, a change of size, a show or
// a change of parent can bring entries into sight (a scroll view moves its document to scroll).
class EntriesSightWatcher : public QObject
{
public:
    // A child of the box, so it is deleted with it; watch also relies on the parent being the
    // widget to start from.
    EntriesSightWatcher(QWidget *box, RVNewsFeedViewController *controller) : QObject(box), box_(controller)
    {
        watch();
    }
    RVNewsFeedViewController *box_;

    // Drops the filters on the old chain of parents before installing new ones, so that widgets
    // the box has left no longer trigger a look. The pointers are guarded because a former parent
    // may have been deleted since.
    void watch()
    {
        for (const QPointer<QWidget> &watched : watched_)
            if (watched)
                watched->removeEventFilter(this);
        watched_.clear();
        // The window itself is included and ends the walk, as entriesRectInSight also clips no
        // further than the window.
        for (QWidget *w = static_cast<QWidget *>(parent()); w; w = w->isWindow() ? nullptr : w->parentWidget()) {
            w->installEventFilter(this);
            watched_.emplace_back(w);
        }
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        // The chain of parents is different now, so it is collected again first; the new place may
        // also bring entries into sight, hence the fall through.
        case QEvent::ParentChange:
            watch();
            [[fallthrough]];
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
            if (box_)
                box_->makeEntryViewsInSight();
            break;
        default:
            break;
        }
        return false;
    }

private:
    std::vector<QPointer<QWidget>> watched_;
};

} // namespace

RVNewsFeedViewController::RVNewsFeedViewController() { KIT_ASSERT_MAIN_THREAD(); }

// Widgets and entry controllers may still exist at this point, so the callback and the back
// pointers to this object are cut here; otherwise a late resize or hover event would reach a
// destroyed controller.
RVNewsFeedViewController::~RVNewsFeedViewController()
{
    shutdown();
    if (view_)
        view_->resized_ = nullptr;
    for (QObject *child : headerView_ ? headerView_->children() : QObjectList())
        if (auto *tracking = dynamic_cast<HeaderTracking *>(child))
            tracking->box_ = nullptr;
    if (auto *watcher = dynamic_cast<EntriesSightWatcher *>(sightWatcher_.data()))
        watcher->box_ = nullptr;
    for (const auto &[entry, controller] : newsEntryViewControllerCache_)
        controller->setParentNewsFeedViewController(nullptr);
}

// An object of another type leaves feed_ null, which the other methods check for. Set the feed
// before the view is loaded: awakeFromNib reads it once for the title, the entries and the
// observers, and nothing is redone here.
void RVNewsFeedViewController::setRepresentedObject(const kit::Value &object)
{
    RVViewController::setRepresentedObject(object);
    feed_ = object.isObject() ? kit::Ref<RVNewsFeed>(dynamic_cast<RVNewsFeed *>(object.toObject()))
                              : kit::Ref<RVNewsFeed>();
}

// Builds the widgets first, then the resize callback and the watchers, and calls awakeFromNib
// last, since that runs the callback and needs all the parts. The box starts at the header's
// height and grows as entries are laid out.
QWidget *RVNewsFeedViewController::loadView()
{
    auto *box = new RVNewsFeedBoxView();
    view_ = box;
    box->setObjectName(QStringLiteral("newsFeedView"));
    box->resize(initialWidth_ > 0 ? initialWidth_ : kDefaultWidth, kHeaderHeight);

    auto *header = new QWidget(box);
    header->setObjectName(QStringLiteral("headerView"));
    headerView_ = header;
    auto *disclosure = new QToolButton(header);
    disclosure->setObjectName(QStringLiteral("disclosureButton"));
    disclosure->setCheckable(true);
    // Checked means unfolded; hideOrReveal reads the state that way round.
    disclosure->setChecked(true);
    disclosure->setArrowType(Qt::DownArrow);
    disclosure->setAutoRaise(true);
    disclosure->setFixedSize(16, 16);
    disclosure->setAccessibleName(kit::localized("Show or hide the entries"));
    disclosureButton_ = disclosure;
    QObject::connect(disclosure, &QToolButton::clicked, disclosure, [this] { hideOrReveal(); });

    auto *title = new QLabel(header);
    title->setObjectName(QStringLiteral("titleTextField"));
    // A label guesses by default whether its text is markup. Plain text shows a feed title with
    // tags in it literally.
    title->setTextFormat(Qt::PlainText);
    QFont bold;
    bold.setPixelSize(11);
    bold.setBold(true);
    title->setFont(bold);
    titleTextField_ = title;

    auto *buttons = new RVBorderView(header);
    buttons->setObjectName(QStringLiteral("buttonsView"));
    buttonsView_ = buttons;
    auto *row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    refreshButton_ = headerButton(buttons, QStringLiteral("refreshButton"), QStyle::SP_BrowserReload,
                                  kit::localized("Refresh the feed."));
    settingsButton_ = headerButton(buttons, QStringLiteral("settingsButton"), QStyle::SP_FileDialogDetailedView,
                                   kit::localized("Adjust the settings for this feed."));
    deleteButton_ = headerButton(buttons, QStringLiteral("deleteButton"), QStyle::SP_TitleBarCloseButton,
                                 kit::localized("Delete this feed."));
    row->addWidget(refreshButton_);
    row->addWidget(settingsButton_);
    row->addWidget(deleteButton_);
    QObject::connect(refreshButton_, &QToolButton::clicked, refreshButton_, [this] { refreshFeed(); });
    QObject::connect(settingsButton_, &QToolButton::clicked, settingsButton_, [this] { openSettings(); });
    QObject::connect(deleteButton_, &QToolButton::clicked, deleteButton_, [this] { deleteFeed(); });
    // Hidden while the mouse is elsewhere, yet in the Tab chain: transparent, not hidden.
    auto *transparent = new QGraphicsOpacityEffect(buttons);
    transparent->setOpacity(0.0);
    buttons->setGraphicsEffect(transparent);

    auto *entries = new RVSimpleView(box);
    entries->setObjectName(QStringLiteral("newsEntriesView"));
    // Flipped: the entries keep their place under the top edge when the area grows or shrinks.
    entries->setFlipped(true);
    newsEntriesView_ = entries;

    // Places the header parts and the entries area for the box's width. A new width lays the
    // entries out again; a change of height alone only looks for entries that came into sight.
    box->resized_ = [this] {
        if (!view_)
            return;
        const int width = view_->width();
        headerView_->setGeometry(0, 0, width, kHeaderHeight);
        disclosureButton_->move(2, (kHeaderHeight - 16) / 2);
        // Three buttons of 18 and two gaps of 2 make 58, and 2 pixels stay free at the right: at a
        // width of 240 the buttons span 180 to 238.
        buttonsView_->setGeometry(width - 60, 2, 58, 18);
        // The title runs on beneath the buttons, which were created later and so lie on top of it.
        // At a width of 240 it gets 216 pixels; the minimum of 10 keeps the width positive in a
        // very narrow box.
        titleTextField_->setGeometry(20, 0, std::max(10, width - 20 - 4), kHeaderHeight);
        // Only the width follows the box here; the height belongs to the entries and is set where
        // they are laid out.
        newsEntriesView_->setGeometry(0, kHeaderHeight, width, newsEntriesView_->height());
        if (!newsEntryViewControllers_.empty()) {
            // Entries change their height with the width: lay them out again.
            if (width != layoutWidth_)
                layoutEntries();
            makeEntryViewsInSight();
        } else if (noNewsView_ && noNewsView_->isVisibleTo(newsEntriesView_)) {
            noNewsView_->setGeometry(0, 0, width, 12);
            noNewsTextField_->setGeometry(20, 0, std::max(10, width - 20), 12);
            if (newsEntriesView_->height() != kNoNewsHeight) {
                newsEntriesView_->resize(width, kNoNewsHeight);
                setBoxHeight(kHeaderHeight + (entriesHidden_ ? 0 : kNoNewsHeight));
            }
        }
    };
    auto *tracking = new HeaderTracking(header, this);
    for (QWidget *button : {refreshButton_.data(), settingsButton_.data(), deleteButton_.data()})
        tracking->watchFocusOf(button);
    sightWatcher_ = new EntriesSightWatcher(box, this);
    awakeFromNib();
    return box;
}

void RVNewsFeedViewController::awakeFromNib()
{
    // Called by hand because Qt holds back the resize event of a widget that is not shown yet,
    // while addNewsEntryViews below already needs the entries area's width.
    view_->resized_();
    updateTitle();
    // Starts unfolded so that setHidden(true) below is a real change; it returns early when the
    // state is the same.
    entriesHidden_ = false;
    addNewsEntryViews();
    if (feed_) {
        entriesObservation_ = feed_->observe(u"entries", 0, this, [this](const kit::Change &) {
            if (!isHidden())
                reloadEntries();
        });
        titleObservation_ = feed_->observe(u"title", 0, this, [this](const kit::Change &) { updateTitle(); });
        const kit::Array hidden = kit::UserDefaults::standard().arrayForKey(kFeedsHidden);
        if (std::find(hidden.begin(), hidden.end(), kit::Value(feed_->identifier())) != hidden.end()) {
            setHidden(true);
            // setHidden does not touch the button's checked state. Setting it here emits no
            // clicked signal, so hideOrReveal does not run a second time.
            disclosureButton_->setChecked(false);
        }
    }
}

void RVNewsFeedViewController::updateTitle()
{
    if (titleTextField_)
        titleTextField_->setText(feed_ ? feed_->title() : QString());
}

// Stops the feed's observers. The flag makes entriesRectInSight return an empty rectangle, so
// makeEntryViewsInSight builds no further views.
void RVNewsFeedViewController::shutdown()
{
    shutDown_ = true;
    entriesObservation_.invalidate();
    titleObservation_.invalidate();
}

void RVNewsFeedViewController::refreshFeed()
{
    if (feed_)
        feed_->refresh();
}

void RVNewsFeedViewController::deleteFeed()
{
    if (!feed_)
        return;
    // The feed may be gone or already taken out of its context by the time the user confirms. The
    // weak reference does not keep it alive, and the callback checks for both cases.
    const kit::WeakRef<RVNewsFeed> weak(feed_.get());
    beginConfirmationSheetModalForWindow(
        view_ ? view_->window() : nullptr, kSuppressDeleteFeedWarning, kit::localized("Delete Feed?"),
        kit::localized("Delete"), kit::localized("Cancel"),
        [weak] {
            const kit::Ref<RVNewsFeed> feed = weak.lock();
            if (feed && feed->managedObjectContext()) {
                kit::ManagedObjectContext *context = feed->managedObjectContext();
                context->deleteObject(feed.get());
                context->processPendingChanges();
            }
        },
        kit::localized("Are you sure you want to delete the feed \"%@\"?"), feed_->title());
}

void RVNewsFeedViewController::openSettings()
{
    if (feed_)
        RVNewsFeedSheetController::runWithWindow(view_ ? view_->window() : nullptr, feed_.get());
}

// A checkable button has already switched its state when clicked arrives, so this reads the state
// the user wants.
void RVNewsFeedViewController::hideOrReveal() { setHidden(!disclosureButton_->isChecked()); }

bool RVNewsFeedViewController::isHidden() const { return entriesHidden_; }

// Changes the display first and then stores the state in the defaults. It does nothing before the
// view is loaded or when the state stays the same.
void RVNewsFeedViewController::setHidden(bool hidden)
{
    if (!view_ || hidden == entriesHidden_)
        return;
    entriesHidden_ = hidden;
    newsEntriesView_->setVisible(!hidden);
    disclosureButton_->setArrowType(hidden ? Qt::RightArrow : Qt::DownArrow);
    if (!hidden && newsEntryViewControllers_.empty() && !(noNewsView_ && noNewsView_->isVisibleTo(newsEntriesView_)))
        addNewsEntryViews(); // entries that changed while folded
    // Folding leaves the entries area's own height alone, so unfolding can take it from there:
    // with an area of 120 the box goes from header plus 120 to the header only, and back.
    setBoxHeight(kHeaderHeight + (hidden ? 0 : newsEntriesView_->height()));
    if (!hidden)
        makeEntryViewsInSight();
    if (QWidget *parent = view_->parentWidget())
        parent->updateGeometry();
    for (QWidget *w = view_->parentWidget(); w; w = w->parentWidget())
        if (auto *scroll = qobject_cast<QScrollArea *>(w)) {
            scroll->viewport()->update();
            break;
        }
    // Without a feed there is no identifier to store, so the folding works but is not remembered.
    if (!feed_)
        return;
    kit::UserDefaults &defaults = kit::UserDefaults::standard();
    const kit::Value identifier(feed_->identifier());
    const bool stored = defaults.objectForKey(kFeedsHidden).isArray();
    kit::Array list = defaults.arrayForKey(kFeedsHidden);
    const auto found = std::find(list.begin(), list.end(), identifier);
    // The identifier is added only when missing and the defaults are written only on a change, so
    // restoring a folded feed in awakeFromNib writes nothing.
    if (hidden && found == list.end()) {
        list.push_back(identifier);
        defaults.setObjectForKey(kit::Value(list), kFeedsHidden);
    } else if (!hidden && found != list.end()) {
        list.erase(found);
        defaults.setObjectForKey(kit::Value(list), kFeedsHidden);
    } else if (!hidden && !stored) {
        // Nothing stored yet: unfolding stores nothing.
    }
}

// Being read is what hides an entry in visibleEntries, so marking the entries unread brings them
// back, except those over the age limit. The reload is explicit because the observer watches the
// feed's entries, not the state of a single entry.
void RVNewsFeedViewController::showHiddenEntries()
{
    if (!feed_)
        return;
    const std::vector<kit::Ref<RVFeedEntry>> entries = feed_->entries();
    for (const auto &entry : entries)
        entry->setRead(false);
    if (!isHidden())
        reloadEntries();
}

void RVNewsFeedViewController::hideCheckedEntries()
{
    if (!feed_)
        return;
    const std::vector<kit::Ref<RVFeedEntry>> entries = feed_->entries();
    // Sets the state both ways: a flagged entry becomes read and disappears, while an unflagged
    // one that was read becomes unread and shows again.
    for (const auto &entry : entries)
        entry->setRead(entry->isFlagged());
    if (!isHidden())
        reloadEntries();
}

// Returns the same controller for an entry each time, so a view built once is used again after a
// reload. The cache owns the controller; callers get a bare pointer.
RVNewsEntryViewController *RVNewsFeedViewController::controllerForEntry(RVFeedEntry *entry)
{
    auto found = newsEntryViewControllerCache_.find(entry);
    if (found != newsEntryViewControllerCache_.end())
        return found->second.get();
    auto controller = kit::make<RVNewsEntryViewController>();
    controller->setRepresentedObject(kit::Value(kit::Ref<kit::Object>(entry)));
    controller->setParentNewsFeedViewController(this);
    // The cache is looked up by the entry's address. Holding the entry here keeps that address
    // from being reused by another entry, which would then get the wrong controller.
    cachedEntries_.push_back(kit::Ref<RVFeedEntry>(entry));
    newsEntryViewControllerCache_.emplace(entry, controller);
    return controller.get();
}

// With a maximum age of 100, an entry dated 150 ago gives -150, which is below -100, and is left
// out; one dated 50 ago stays, and so does one dated in the future.
std::vector<kit::Ref<RVFeedEntry>> RVNewsFeedViewController::visibleEntries() const
{
    std::vector<kit::Ref<RVFeedEntry>> kept;
    if (!feed_)
        return kept;
    const double maximumAge = kit::UserDefaults::standard().doubleForKey(kNewsEntryMaxAge);
    for (const auto &entry : feed_->entries()) {
        if (entry->isRead())
            continue;
        // An entry without a date has no age to go by: it shows, after the dated ones.
        if (maximumAge > 0 && entry->date() && entry->date()->timeIntervalSinceNow() < -maximumAge)
            continue;
        kept.push_back(entry);
    }
    // Newest first. The sort is stable, so entries with equal dates, or with none, keep the feed's
    // order.
    std::stable_sort(kept.begin(), kept.end(), [](const kit::Ref<RVFeedEntry> &a, const kit::Ref<RVFeedEntry> &b) {
        if (a->date() && b->date())
            return a->date()->timeIntervalSinceReferenceDate() > b->date()->timeIntervalSinceReferenceDate();
        return a->date().has_value() && !b->date().has_value();
    });
    return kept;
}

void RVNewsFeedViewController::reloadEntries()
{
    if (!view_ || isHidden())
        return;
    // Must come first: addNewsEntryViews returns at once while the list of controllers is not
    // empty.
    removeNewsEntryViews();
    addNewsEntryViews();
}

// Fills the empty entries area with either the line for no news or the entries' controllers. It
// does nothing while folded or already filled, so calling it again adds no duplicates.
void RVNewsFeedViewController::addNewsEntryViews()
{
    if (!view_ || isHidden() || !newsEntryViewControllers_.empty())
        return;
    const std::vector<kit::Ref<RVFeedEntry>> entries = visibleEntries();
    const int width = newsEntriesView_->width();
    int contentHeight = 0;
    if (entries.empty()) {
        // Built once on first need; later calls only change its text and place, and
        // removeNewsEntryViews hides it.
        if (!noNewsView_) {
            noNewsView_ = new QWidget(newsEntriesView_);
            noNewsView_->setObjectName(QStringLiteral("noNewsView"));
            noNewsTextField_ = new QLabel(noNewsView_);
            noNewsTextField_->setObjectName(QStringLiteral("noNewsTextField"));
            noNewsTextField_->setTextFormat(Qt::PlainText);
            noNewsTextField_->setTextInteractionFlags(Qt::NoTextInteraction);
            QFont font;
            font.setPixelSize(10);
            noNewsTextField_->setFont(font);
            QPalette grey = noNewsTextField_->palette();
            grey.setColor(QPalette::WindowText, Qt::darkGray);
            noNewsTextField_->setPalette(grey);
        }
        // The line says why nothing shows now, also when the feed failed after the box was first shown.
        const RVError &error = feed_ ? feed_->lastError() : RVError();
        noNewsTextField_->setText(!error.isNull() ? error.localizedDescription()
                                                  : kit::localized("No recent news entries available."));
        noNewsTextField_->setToolTip(noNewsTextField_->text());
        noNewsView_->setGeometry(0, 0, width, 12);
        noNewsTextField_->setGeometry(20, 0, std::max(10, width - 20), 12);
        noNewsView_->show();
        contentHeight = kNoNewsHeight;
    } else {
        bool alternate = true;
        newsEntryViewControllers_.reserve(entries.size());
        for (const auto &entry : entries) {
            RVNewsEntryViewController *controller = controllerForEntry(entry.get());
            controller->setInitialWidth(width);
            controller->setAlternate(alternate);
            alternate = !alternate;
            newsEntryViewControllers_.push_back(kit::Ref<RVNewsEntryViewController>(controller));
        }
        layoutEntries();
        makeEntryViewsInSight();
        // layoutEntries has already set the heights of the area and the box; the lines below are
        // for the empty case.
        return;
    }
    newsEntriesView_->resize(width, contentHeight);
    setBoxHeight(kHeaderHeight + contentHeight);
}

// Stacks the entries from the top, using the measured height where no view is built and the view's
// real height otherwise. Were kEntrySpacing 2, heights of 40 and 30 would give tops of 0 and 42
// and an area of 74.
void RVNewsFeedViewController::layoutEntries()
{
    const int width = newsEntriesView_->width();
    const std::size_t count = newsEntryViewControllers_.size();
    entryTops_.resize(count);
    entryHeights_.resize(count);
    int y = 0;
    for (std::size_t i = 0; i < count; ++i) {
        RVNewsEntryViewController *controller = newsEntryViewControllers_[i].get();
        int height = controller->layOutAtWidth(width);
        if (controller->isViewLoaded()) {
            QWidget *entryView = controller->view();
            if (entryView->parentWidget() != newsEntriesView_)
                entryView->setParent(newsEntriesView_);
            entryView->move(0, y);
            entryView->show();
            height = entryView->height();
        }
        entryTops_[i] = y;
        entryHeights_[i] = height;
        y += height + kEntrySpacing;
    }
    // The content height is the final y, the gap after the last entry included.
    layoutWidth_ = width;
    newsEntriesView_->resize(width, y);
    // This may run the resize callback. layoutWidth_ is already set by then, so the callback sees
    // an unchanged width and does not lay out again.
    setBoxHeight(kHeaderHeight + (entriesHidden_ ? 0 : y));
}

// Gives the visible part in the entries area's own coordinates, or an empty rectangle when folded,
// shut down or scrolled out of sight.
QRect RVNewsFeedViewController::entriesRectInSight() const
{
    if (!view_ || entriesHidden_ || shutDown_)
        return QRect();
    // The entries area clipped by each widget that holds it, up to the window.
    QWidget *w = newsEntriesView_;
    QRect rect = w->rect();
    // Sums the positions on the way up so that the result can be moved back. With the area at 20
    // in the box and the box at -300 in a viewport 400 high, the sum is -280, and the visible 0 to
    // 400 becomes 280 to 680 in a long enough area.
    QPoint offset;
    while (!w->isWindow() && w->parentWidget()) {
        offset += w->pos();
        rect = rect.translated(w->pos()) & w->parentWidget()->rect();
        if (rect.isEmpty())
            return QRect();
        w = w->parentWidget();
    }
    // A box placed nowhere and not shown on its own has nothing in sight.
    if (w == view_ && !view_->isVisible())
        return QRect();
    return rect.translated(-offset);
}

void RVNewsFeedViewController::makeEntryViewsInSight()
{
    KIT_ASSERT_MAIN_THREAD();
    // Building a view can resize the box, which calls this method again; makingViews_ stops that.
    // The other checks wait until the tops exist for the present controllers and were measured at
    // the present width.
    if (makingViews_ || !view_ || newsEntryViewControllers_.empty() ||
        entryTops_.size() != newsEntryViewControllers_.size() || layoutWidth_ != newsEntriesView_->width())
        return;
    makingViews_ = true;
    // A made view may be taller or shorter than measured and move the others: look again until
    // every entry in sight has its view.
    for (int pass = 0; pass < 8; ++pass) {
        // Taken anew in each pass, because views made in the last one may have changed the size of
        // the box.
        const QRect sight = entriesRectInSight();
        if (sight.isEmpty())
            break;
        // Half a sight above and one below, so that scrolling and tabbing find views ready.
        const int top = sight.top() - std::max(100, sight.height() / 2);
        // For a sight from 280 with a height of 400, views are made from 80 down to 1079, as
        // QRect's bottom is 679. In a small sight the margins are still at least 100 and 200.
        const int bottom = sight.bottom() + std::max(200, sight.height());
        const std::size_t count = entryTops_.size();
        // Binary search for the first entry that ends below the upper limit, possible because the
        // tops grow with the index. With tops 0, 50 and 100, heights of 48 and a limit of 60,
        // entry 0 ends at 48 and is skipped, and entry 1 ends at 98 and is the first.
        std::size_t first = 0;
        for (std::size_t last = count; first < last;) {
            const std::size_t middle = first + (last - first) / 2;
            if (entryTops_[middle] + entryHeights_[middle] <= top)
                first = middle + 1;
            else
                last = middle;
        }
        bool made = false;
        // The tops are read afresh at each step, since making a view may have moved the entries
        // after it.
        for (std::size_t i = first; i < count && entryTops_[i] <= bottom; ++i) {
            RVNewsEntryViewController *controller = newsEntryViewControllers_[i].get();
            if (!controller->isViewLoaded()) {
                (void)controller->view(); // placed by entryViewDidLoad
                made = true;
            }
        }
        if (!made)
            break;
    }
    makingViews_ = false;
}

// Returns -1 for a controller that is cached but not listed at present, which the callers use to
// leave the layout alone.
std::ptrdiff_t RVNewsFeedViewController::indexOfEntry(const RVNewsEntryViewController *entry) const
{
    for (std::size_t i = 0; i < newsEntryViewControllers_.size(); ++i)
        if (newsEntryViewControllers_[i].get() == entry)
            return std::ptrdiff_t(i);
    return -1;
}

// Comes from the layout lists, so it also works for an entry whose view is not built yet. An index
// out of range gives an empty rectangle.
QRect RVNewsFeedViewController::entryFrame(std::size_t index) const
{
    if (index >= entryTops_.size())
        return QRect();
    return QRect(0, entryTops_[index], newsEntriesView_ ? newsEntriesView_->width() : 0, entryHeights_[index]);
}

// Takes in a view just built: places it at the measured top, lays it out at the area's width, puts
// it into the Tab order and then corrects the stack if the view's height differs from the measured
// one.
void RVNewsFeedViewController::entryViewDidLoad(RVNewsEntryViewController *entry, QWidget *view)
{
    if (!newsEntriesView_ || !view)
        return;
    if (view->parentWidget() != newsEntriesView_)
        view->setParent(newsEntriesView_);
    const std::ptrdiff_t index = indexOfEntry(entry);
    if (index < 0 || std::size_t(index) >= entryTops_.size()) {
        view->hide(); // not shown now: it waits for the next time its entry shows
        return;
    }
    const auto i = std::size_t(index);
    view->move(0, entryTops_[i]);
    (void)entry->layOutAtWidth(newsEntriesView_->width());
    // Tab goes through the entries in their order: after the made entry above, else the header.
    QWidget *before = deleteButton_;
    // Walks upwards from the entry just above. For the first entry the loop does not run, and the
    // delete button stays the predecessor.
    for (std::size_t j = i; j-- > 0;)
        if (newsEntryViewControllers_[j]->isViewLoaded()) {
            before = newsEntryViewControllers_[j]->linkButton();
            break;
        }
    // setTabOrder puts the second widget right after the first, so entries already built further
    // down stay behind this one.
    if (before && entry->linkButton())
        QWidget::setTabOrder(before, entry->linkButton());
    view->show();
    // Measured at 40 but 52 high as a view, the entry gives a delta of 12. This is not animated,
    // because the loop in makeEntryViewsInSight needs the final sizes at once.
    const int delta = view->height() - entryHeights_[i];
    if (delta != 0)
        entryHeightDidChange(entry, delta, false);
}

// Moves only what lies below the entry: with tops 0, 42 and 74, the first growing by 10 gives 0,
// 52 and 84. Entries without a view get just the new top and are placed when their view is made.
void RVNewsFeedViewController::entryHeightDidChange(RVNewsEntryViewController *entry, int delta, bool animate)
{
    const std::ptrdiff_t index = indexOfEntry(entry);
    if (delta == 0 || index < 0 || std::size_t(index) >= entryTops_.size())
        return;
    entryHeights_[std::size_t(index)] += delta;
    for (std::size_t j = std::size_t(index) + 1; j < entryTops_.size(); ++j) {
        entryTops_[j] += delta;
        if (newsEntryViewControllers_[j]->isViewLoaded())
            newsEntryViewControllers_[j]->view()->move(0, entryTops_[j]);
    }
    adjustHeight(delta, animate);
}

void RVNewsFeedViewController::removeNewsEntryViews()
{
    // The views stay in the entries area, hidden, for the next time their entries show.
    for (const auto &controller : newsEntryViewControllers_)
        if (controller->isViewLoaded())
            controller->view()->hide();
    // The three lists are cleared together to keep their shared index valid. The controllers live
    // on in the cache.
    newsEntryViewControllers_.clear();
    entryTops_.clear();
    entryHeights_.clear();
    if (noNewsView_)
        noNewsView_->hide();
}

// The entries area takes its new height at once and only the box is animated, so the box's edge
// uncovers or covers entries that are already in place.
void RVNewsFeedViewController::adjustHeight(int delta, bool animate)
{
    if (!view_ || delta == 0)
        return;
    newsEntriesView_->resize(newsEntriesView_->width(), newsEntriesView_->height() + delta);
    const QSize target(view_->width(), view_->height() + delta);
    if (animate) {
        // Without a start value the animation begins at the box's present size.
        auto *grow = new QPropertyAnimation(view_, "size", view_);
        grow->setDuration(150);
        grow->setEndValue(target);
        grow->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
        setBoxHeight(target.height());
    }
}

void RVNewsFeedViewController::setBoxHeight(int height)
{
    // The check for an equal height also ends the chain from resize event to layout and back to
    // here.
    if (view_ && view_->height() != height)
        view_->resize(view_->width(), height);
}

void RVNewsFeedViewController::mouseEntered()
{
    mouseInHeader_ = true;
    if (!buttonsView_)
        return;
    // No effect on the buttons means fully shown; an effect with opacity 0 means hidden. The other
    // methods for the header read the state the same way.
    auto *effect = dynamic_cast<QGraphicsOpacityEffect *>(buttonsView_->graphicsEffect());
    if (!effect || effect->opacity() > 0.0)
        return; // shown already (the focus is on one of them) or fading in
    auto *fade = new QPropertyAnimation(effect, "opacity", effect);
    fade->setDuration(150);
    fade->setEndValue(1.0);
    QObject::connect(fade, &QPropertyAnimation::finished, buttonsView_, [buttons = buttonsView_] {
        if (buttons)
            buttons->setGraphicsEffect(nullptr);
    });
    fade->start();
}

void RVNewsFeedViewController::mouseExited()
{
    // Cleared first, because buttonFocusChanged leaves the buttons shown while the mouse is in the
    // header.
    mouseInHeader_ = false;
    buttonFocusChanged();
}

bool RVNewsFeedViewController::buttonsShown() const
{
    if (!buttonsView_)
        return false;
    auto *effect = dynamic_cast<QGraphicsOpacityEffect *>(buttonsView_->graphicsEffect());
    // Asks about visibility relative to the header, so the answer does not depend on the window
    // being shown. Fully transparent buttons count as not shown although the widget is visible.
    return buttonsView_->isVisibleTo(headerView_) && (!effect || effect->opacity() > 0.0);
}

// Decides in order: focus on a button shows them all, the mouse in the header leaves them as they
// are, and otherwise they are hidden at once. It asks the buttons rather than the event, so
// tabbing from one to the next ends with them shown.
void RVNewsFeedViewController::buttonFocusChanged()
{
    if (!buttonsView_)
        return;
    bool focused = false;
    for (QWidget *button : {refreshButton_.data(), settingsButton_.data(), deleteButton_.data()})
        focused = focused || (button && button->hasFocus());
    if (focused) {
        // At once: the user tabbed here and looks for the button.
        buttonsView_->setGraphicsEffect(nullptr);
        return;
    }
    if (mouseInHeader_)
        return;
    auto *effect = new QGraphicsOpacityEffect(buttonsView_);
    effect->setOpacity(0.0);
    buttonsView_->setGraphicsEffect(effect); // the old one (and its fade) goes with it
}
