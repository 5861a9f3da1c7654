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

KIT_CLASS(RVNewsFeedViewController, RVViewController)
{
}

// The box: flipped, so the header stays at the top while the entries area below it grows or
// shrinks; a width change lays the header and the entries out again.
class RVNewsFeedBoxView : public kit::View
{
public:
    std::function<void()> x_resized;
    using kit::View::View;
    bool isFlipped() const override { return true; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        kit::View::resizeEvent(event);
        if (x_resized)
            x_resized();
    }
};

namespace {

const QString kFeedsHidden = QStringLiteral("FeedsHidden");
const QString kNewsEntryMaxAge = QStringLiteral("NewsEntryMaxAge");
const QString kSuppressDeleteFeedWarning = QStringLiteral("SuppressDeleteFeedWarning");
constexpr int kDefaultWidth = 240;

// The header's mouse tracking: entry and exit go to the box, and so does the keyboard focus coming
// to or leaving one of the header buttons.
class HeaderTracking : public QObject
{
public:
    HeaderTracking(QWidget *header, RVNewsFeedViewController *box) : QObject(header), x_box(box)
    {
        header->setAttribute(Qt::WA_Hover);
        header->installEventFilter(this);
        x_header = header;
    }
    void watchFocusOf(QWidget *button) { button->installEventFilter(this); }
    RVNewsFeedViewController *x_box;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!x_box)
            return false;
        if (watched == x_header && event->type() == QEvent::Enter)
            x_box->mouseEntered();
        else if (watched == x_header && event->type() == QEvent::Leave)
            x_box->mouseExited();
        else if (watched != x_header && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
            x_box->buttonFocusChanged();
        return false;
    }

private:
    QObject *x_header = nullptr;
};

QToolButton *headerButton(QWidget *parent, const QString &name, QStyle::StandardPixmap icon, const QString &toolTip)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(parent->style()->standardIcon(icon));
    button->setIconSize(QSize(12, 12));
    button->setAutoRaise(true);
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    button->setFixedSize(18, 18);
    return button;
}

// Watches the box and the widgets that hold it, up to its window: a move, a change of size, a show or
// a change of parent can bring entries into sight (a scroll view moves its document to scroll).
class EntriesSightWatcher : public QObject
{
public:
    EntriesSightWatcher(QWidget *box, RVNewsFeedViewController *controller) : QObject(box), x_box(controller) { watch(); }
    RVNewsFeedViewController *x_box;

    void watch()
    {
        for (const QPointer<QWidget> &watched : x_watched)
            if (watched)
                watched->removeEventFilter(this);
        x_watched.clear();
        for (QWidget *w = static_cast<QWidget *>(parent()); w; w = w->isWindow() ? nullptr : w->parentWidget()) {
            w->installEventFilter(this);
            x_watched.emplace_back(w);
        }
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::ParentChange:
            watch();
            [[fallthrough]];
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
            if (x_box)
                x_box->makeEntryViewsInSight();
            break;
        default:
            break;
        }
        return false;
    }

private:
    std::vector<QPointer<QWidget>> x_watched;
};

} // namespace

RVNewsFeedViewController::RVNewsFeedViewController()
{
    KIT_ASSERT_MAIN_THREAD();
}

RVNewsFeedViewController::~RVNewsFeedViewController()
{
    shutdown();
    if (x_view)
        x_view->x_resized = nullptr;
    for (QObject *child : x_headerView ? x_headerView->children() : QObjectList())
        if (auto *tracking = dynamic_cast<HeaderTracking *>(child))
            tracking->x_box = nullptr;
    if (auto *watcher = dynamic_cast<EntriesSightWatcher *>(x_sightWatcher.data()))
        watcher->x_box = nullptr;
    for (const auto &[entry, controller] : x_newsEntryViewControllerCache)
        controller->setParentNewsFeedViewController(nullptr);
}

void RVNewsFeedViewController::setRepresentedObject(const kit::Value &object)
{
    RVViewController::setRepresentedObject(object);
    x_feed = object.isObject() ? kit::Ref<RVNewsFeed>(dynamic_cast<RVNewsFeed *>(object.toObject())) : kit::Ref<RVNewsFeed>();
}

QWidget *RVNewsFeedViewController::loadView()
{
    auto *box = new RVNewsFeedBoxView();
    x_view = box;
    box->setObjectName(QStringLiteral("newsFeedView"));
    box->resize(x_initialWidth > 0 ? x_initialWidth : kDefaultWidth, kHeaderHeight);

    auto *header = new QWidget(box);
    header->setObjectName(QStringLiteral("headerView"));
    x_headerView = header;
    auto *disclosure = new QToolButton(header);
    disclosure->setObjectName(QStringLiteral("disclosureButton"));
    disclosure->setCheckable(true);
    disclosure->setChecked(true);
    disclosure->setArrowType(Qt::DownArrow);
    disclosure->setAutoRaise(true);
    disclosure->setFixedSize(16, 16);
    disclosure->setAccessibleName(kit::localized("Show or hide the entries"));
    x_disclosureButton = disclosure;
    QObject::connect(disclosure, &QToolButton::clicked, disclosure, [this] { hideOrReveal(); });

    auto *title = new QLabel(header);
    title->setObjectName(QStringLiteral("titleTextField"));
    title->setTextFormat(Qt::PlainText);
    QFont bold;
    bold.setPixelSize(11);
    bold.setBold(true);
    title->setFont(bold);
    x_titleTextField = title;

    auto *buttons = new RVBorderView(header);
    buttons->setObjectName(QStringLiteral("buttonsView"));
    x_buttonsView = buttons;
    auto *row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    x_refreshButton = headerButton(buttons, QStringLiteral("refreshButton"), QStyle::SP_BrowserReload, kit::localized("Refresh the feed."));
    x_settingsButton = headerButton(buttons, QStringLiteral("settingsButton"), QStyle::SP_FileDialogDetailedView,
                                    kit::localized("Adjust the settings for this feed."));
    x_deleteButton = headerButton(buttons, QStringLiteral("deleteButton"), QStyle::SP_TitleBarCloseButton, kit::localized("Delete this feed."));
    row->addWidget(x_refreshButton);
    row->addWidget(x_settingsButton);
    row->addWidget(x_deleteButton);
    QObject::connect(x_refreshButton, &QToolButton::clicked, x_refreshButton, [this] { refreshFeed(); });
    QObject::connect(x_settingsButton, &QToolButton::clicked, x_settingsButton, [this] { openSettings(); });
    QObject::connect(x_deleteButton, &QToolButton::clicked, x_deleteButton, [this] { deleteFeed(); });
    // Hidden while the mouse is elsewhere, yet in the Tab chain: transparent, not hidden.
    auto *transparent = new QGraphicsOpacityEffect(buttons);
    transparent->setOpacity(0.0);
    buttons->setGraphicsEffect(transparent);

    auto *entries = new RVSimpleView(box);
    entries->setObjectName(QStringLiteral("newsEntriesView"));
    // Flipped: the entries keep their place under the top edge when the area grows or shrinks.
    entries->setFlipped(true);
    x_newsEntriesView = entries;

    box->x_resized = [this] {
        if (!x_view)
            return;
        const int width = x_view->width();
        x_headerView->setGeometry(0, 0, width, kHeaderHeight);
        x_disclosureButton->move(2, (kHeaderHeight - 16) / 2);
        x_buttonsView->setGeometry(width - 60, 2, 58, 18);
        x_titleTextField->setGeometry(20, 0, std::max(10, width - 20 - 4), kHeaderHeight);
        x_newsEntriesView->setGeometry(0, kHeaderHeight, width, x_newsEntriesView->height());
        if (!x_newsEntryViewControllers.empty()) {
            // Entries change their height with the width: lay them out again.
            if (width != x_layoutWidth)
                layoutEntries();
            makeEntryViewsInSight();
        } else if (x_noNewsView && x_noNewsView->isVisibleTo(x_newsEntriesView)) {
            x_noNewsView->setGeometry(0, 0, width, 12);
            x_noNewsTextField->setGeometry(20, 0, std::max(10, width - 20), 12);
            if (x_newsEntriesView->height() != kNoNewsHeight) {
                x_newsEntriesView->resize(width, kNoNewsHeight);
                setBoxHeight(kHeaderHeight + (x_entriesHidden ? 0 : kNoNewsHeight));
            }
        }
    };
    auto *tracking = new HeaderTracking(header, this);
    for (QWidget *button : {x_refreshButton.data(), x_settingsButton.data(), x_deleteButton.data()})
        tracking->watchFocusOf(button);
    x_sightWatcher = new EntriesSightWatcher(box, this);
    awakeFromNib();
    return box;
}

void RVNewsFeedViewController::awakeFromNib()
{
    x_view->x_resized();
    updateTitle();
    x_entriesHidden = false;
    addNewsEntryViews();
    if (x_feed) {
        x_entriesObservation = x_feed->observe(u"entries", 0, this, [this](const kit::Change &) {
            if (!isHidden())
                reloadEntries();
        });
        x_titleObservation = x_feed->observe(u"title", 0, this, [this](const kit::Change &) { updateTitle(); });
        const kit::Array hidden = kit::UserDefaults::standard().arrayForKey(kFeedsHidden);
        if (std::find(hidden.begin(), hidden.end(), kit::Value(x_feed->identifier())) != hidden.end()) {
            setHidden(true);
            x_disclosureButton->setChecked(false);
        }
    }
}

void RVNewsFeedViewController::updateTitle()
{
    if (x_titleTextField)
        x_titleTextField->setText(x_feed ? x_feed->title() : QString());
}

void RVNewsFeedViewController::shutdown()
{
    x_shutDown = true;
    x_entriesObservation.invalidate();
    x_titleObservation.invalidate();
}

void RVNewsFeedViewController::refreshFeed()
{
    if (x_feed)
        x_feed->refresh();
}

void RVNewsFeedViewController::deleteFeed()
{
    if (!x_feed)
        return;
    const kit::WeakRef<RVNewsFeed> weak(x_feed.get());
    beginConfirmationSheetModalForWindow(
        x_view ? x_view->window() : nullptr, kSuppressDeleteFeedWarning, kit::localized("Delete Feed?"), kit::localized("Delete"),
        kit::localized("Cancel"),
        [weak] {
            const kit::Ref<RVNewsFeed> feed = weak.lock();
            if (feed && feed->managedObjectContext()) {
                kit::ManagedObjectContext *context = feed->managedObjectContext();
                context->deleteObject(feed.get());
                context->processPendingChanges();
            }
        },
        kit::localized("Are you sure you want to delete the feed \"%@\"?"), x_feed->title());
}

void RVNewsFeedViewController::openSettings()
{
    if (x_feed)
        RVNewsFeedSheetController::runWithWindow(x_view ? x_view->window() : nullptr, x_feed.get());
}

void RVNewsFeedViewController::hideOrReveal()
{
    setHidden(!x_disclosureButton->isChecked());
}

bool RVNewsFeedViewController::isHidden() const
{
    return x_entriesHidden;
}

void RVNewsFeedViewController::setHidden(bool hidden)
{
    if (!x_view || hidden == x_entriesHidden)
        return;
    x_entriesHidden = hidden;
    x_newsEntriesView->setVisible(!hidden);
    x_disclosureButton->setArrowType(hidden ? Qt::RightArrow : Qt::DownArrow);
    if (!hidden && x_newsEntryViewControllers.empty() && !(x_noNewsView && x_noNewsView->isVisibleTo(x_newsEntriesView)))
        addNewsEntryViews(); // entries that changed while folded
    setBoxHeight(kHeaderHeight + (hidden ? 0 : x_newsEntriesView->height()));
    if (!hidden)
        makeEntryViewsInSight();
    if (QWidget *parent = x_view->parentWidget())
        parent->updateGeometry();
    for (QWidget *w = x_view->parentWidget(); w; w = w->parentWidget())
        if (auto *scroll = qobject_cast<QScrollArea *>(w)) {
            scroll->viewport()->update();
            break;
        }
    if (!x_feed)
        return;
    kit::UserDefaults &defaults = kit::UserDefaults::standard();
    const kit::Value identifier(x_feed->identifier());
    const bool stored = defaults.objectForKey(kFeedsHidden).isArray();
    kit::Array list = defaults.arrayForKey(kFeedsHidden);
    const auto found = std::find(list.begin(), list.end(), identifier);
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

void RVNewsFeedViewController::showHiddenEntries()
{
    if (!x_feed)
        return;
    const std::vector<kit::Ref<RVFeedEntry>> entries = x_feed->entries();
    for (const auto &entry : entries)
        entry->setRead(false);
    if (!isHidden())
        reloadEntries();
}

void RVNewsFeedViewController::hideCheckedEntries()
{
    if (!x_feed)
        return;
    const std::vector<kit::Ref<RVFeedEntry>> entries = x_feed->entries();
    for (const auto &entry : entries)
        entry->setRead(entry->isFlagged());
    if (!isHidden())
        reloadEntries();
}

RVNewsEntryViewController *RVNewsFeedViewController::controllerForEntry(RVFeedEntry *entry)
{
    auto found = x_newsEntryViewControllerCache.find(entry);
    if (found != x_newsEntryViewControllerCache.end())
        return found->second.get();
    auto controller = kit::make<RVNewsEntryViewController>();
    controller->setRepresentedObject(kit::Value(kit::Ref<kit::Object>(entry)));
    controller->setParentNewsFeedViewController(this);
    x_cachedEntries.push_back(kit::Ref<RVFeedEntry>(entry));
    x_newsEntryViewControllerCache.emplace(entry, controller);
    return controller.get();
}

std::vector<kit::Ref<RVFeedEntry>> RVNewsFeedViewController::visibleEntries() const
{
    std::vector<kit::Ref<RVFeedEntry>> kept;
    if (!x_feed)
        return kept;
    const double maximumAge = kit::UserDefaults::standard().doubleForKey(kNewsEntryMaxAge);
    for (const auto &entry : x_feed->entries()) {
        if (entry->isRead())
            continue;
        // An entry without a date has no age to go by: it shows, after the dated ones.
        if (maximumAge > 0 && entry->date() && entry->date()->timeIntervalSinceNow() < -maximumAge)
            continue;
        kept.push_back(entry);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const kit::Ref<RVFeedEntry> &a, const kit::Ref<RVFeedEntry> &b) {
        if (a->date() && b->date())
            return a->date()->timeIntervalSinceReferenceDate() > b->date()->timeIntervalSinceReferenceDate();
        return a->date().has_value() && !b->date().has_value();
    });
    return kept;
}

void RVNewsFeedViewController::reloadEntries()
{
    if (!x_view || isHidden())
        return;
    removeNewsEntryViews();
    addNewsEntryViews();
}

void RVNewsFeedViewController::addNewsEntryViews()
{
    if (!x_view || isHidden() || !x_newsEntryViewControllers.empty())
        return;
    const std::vector<kit::Ref<RVFeedEntry>> entries = visibleEntries();
    const int width = x_newsEntriesView->width();
    int contentHeight = 0;
    if (entries.empty()) {
        if (!x_noNewsView) {
            x_noNewsView = new QWidget(x_newsEntriesView);
            x_noNewsView->setObjectName(QStringLiteral("noNewsView"));
            x_noNewsTextField = new QLabel(x_noNewsView);
            x_noNewsTextField->setObjectName(QStringLiteral("noNewsTextField"));
            x_noNewsTextField->setTextFormat(Qt::PlainText);
            x_noNewsTextField->setTextInteractionFlags(Qt::NoTextInteraction);
            QFont font;
            font.setPixelSize(10);
            x_noNewsTextField->setFont(font);
            QPalette grey = x_noNewsTextField->palette();
            grey.setColor(QPalette::WindowText, Qt::darkGray);
            x_noNewsTextField->setPalette(grey);
        }
        // The line says why nothing shows now, also when the feed failed after the box was first shown.
        const RVError &error = x_feed ? x_feed->lastError() : RVError();
        x_noNewsTextField->setText(!error.isNull() ? error.localizedDescription() : kit::localized("No recent news entries available."));
        x_noNewsTextField->setToolTip(x_noNewsTextField->text());
        x_noNewsView->setGeometry(0, 0, width, 12);
        x_noNewsTextField->setGeometry(20, 0, std::max(10, width - 20), 12);
        x_noNewsView->show();
        contentHeight = kNoNewsHeight;
    } else {
        bool alternate = true;
        x_newsEntryViewControllers.reserve(entries.size());
        for (const auto &entry : entries) {
            RVNewsEntryViewController *controller = controllerForEntry(entry.get());
            controller->setInitialWidth(width);
            controller->setAlternate(alternate);
            alternate = !alternate;
            x_newsEntryViewControllers.push_back(kit::Ref<RVNewsEntryViewController>(controller));
        }
        layoutEntries();
        makeEntryViewsInSight();
        return;
    }
    x_newsEntriesView->resize(width, contentHeight);
    setBoxHeight(kHeaderHeight + contentHeight);
}

void RVNewsFeedViewController::layoutEntries()
{
    const int width = x_newsEntriesView->width();
    const std::size_t count = x_newsEntryViewControllers.size();
    x_entryTops.resize(count);
    x_entryHeights.resize(count);
    int y = 0;
    for (std::size_t i = 0; i < count; ++i) {
        RVNewsEntryViewController *controller = x_newsEntryViewControllers[i].get();
        int height = controller->layOutAtWidth(width);
        if (controller->isViewLoaded()) {
            QWidget *entryView = controller->view();
            if (entryView->parentWidget() != x_newsEntriesView)
                entryView->setParent(x_newsEntriesView);
            entryView->move(0, y);
            entryView->show();
            height = entryView->height();
        }
        x_entryTops[i] = y;
        x_entryHeights[i] = height;
        y += height + kEntrySpacing;
    }
    // The content height is the final y, the gap after the last entry included.
    x_layoutWidth = width;
    x_newsEntriesView->resize(width, y);
    setBoxHeight(kHeaderHeight + (x_entriesHidden ? 0 : y));
}

QRect RVNewsFeedViewController::entriesRectInSight() const
{
    if (!x_view || x_entriesHidden || x_shutDown)
        return QRect();
    // The entries area clipped by each widget that holds it, up to the window.
    QWidget *w = x_newsEntriesView;
    QRect rect = w->rect();
    QPoint offset;
    while (!w->isWindow() && w->parentWidget()) {
        offset += w->pos();
        rect = rect.translated(w->pos()) & w->parentWidget()->rect();
        if (rect.isEmpty())
            return QRect();
        w = w->parentWidget();
    }
    // A box placed nowhere and not shown on its own has nothing in sight.
    if (w == x_view && !x_view->isVisible())
        return QRect();
    return rect.translated(-offset);
}

void RVNewsFeedViewController::makeEntryViewsInSight()
{
    KIT_ASSERT_MAIN_THREAD();
    if (x_makingViews || !x_view || x_newsEntryViewControllers.empty() || x_entryTops.size() != x_newsEntryViewControllers.size()
        || x_layoutWidth != x_newsEntriesView->width())
        return;
    x_makingViews = true;
    // A made view may be taller or shorter than measured and move the others: look again until
    // every entry in sight has its view.
    for (int pass = 0; pass < 8; ++pass) {
        const QRect sight = entriesRectInSight();
        if (sight.isEmpty())
            break;
        // Half a sight above and one below, so that scrolling and tabbing find views ready.
        const int top = sight.top() - std::max(100, sight.height() / 2);
        const int bottom = sight.bottom() + std::max(200, sight.height());
        const std::size_t count = x_entryTops.size();
        std::size_t first = 0;
        for (std::size_t last = count; first < last;) {
            const std::size_t middle = first + (last - first) / 2;
            if (x_entryTops[middle] + x_entryHeights[middle] <= top)
                first = middle + 1;
            else
                last = middle;
        }
        bool made = false;
        for (std::size_t i = first; i < count && x_entryTops[i] <= bottom; ++i) {
            RVNewsEntryViewController *controller = x_newsEntryViewControllers[i].get();
            if (!controller->isViewLoaded()) {
                (void)controller->view(); // placed by entryViewDidLoad
                made = true;
            }
        }
        if (!made)
            break;
    }
    x_makingViews = false;
}

std::ptrdiff_t RVNewsFeedViewController::indexOfEntry(const RVNewsEntryViewController *entry) const
{
    for (std::size_t i = 0; i < x_newsEntryViewControllers.size(); ++i)
        if (x_newsEntryViewControllers[i].get() == entry)
            return std::ptrdiff_t(i);
    return -1;
}

QRect RVNewsFeedViewController::entryFrame(std::size_t index) const
{
    if (index >= x_entryTops.size())
        return QRect();
    return QRect(0, x_entryTops[index], x_newsEntriesView ? x_newsEntriesView->width() : 0, x_entryHeights[index]);
}

void RVNewsFeedViewController::entryViewDidLoad(RVNewsEntryViewController *entry, QWidget *view)
{
    if (!x_newsEntriesView || !view)
        return;
    if (view->parentWidget() != x_newsEntriesView)
        view->setParent(x_newsEntriesView);
    const std::ptrdiff_t index = indexOfEntry(entry);
    if (index < 0 || std::size_t(index) >= x_entryTops.size()) {
        view->hide(); // not shown now: it waits for the next time its entry shows
        return;
    }
    const auto i = std::size_t(index);
    view->move(0, x_entryTops[i]);
    (void)entry->layOutAtWidth(x_newsEntriesView->width());
    // Tab goes through the entries in their order: after the made entry above, else the header.
    QWidget *before = x_deleteButton;
    for (std::size_t j = i; j-- > 0;)
        if (x_newsEntryViewControllers[j]->isViewLoaded()) {
            before = x_newsEntryViewControllers[j]->linkButton();
            break;
        }
    if (before && entry->linkButton())
        QWidget::setTabOrder(before, entry->linkButton());
    view->show();
    const int delta = view->height() - x_entryHeights[i];
    if (delta != 0)
        entryHeightDidChange(entry, delta, false);
}

void RVNewsFeedViewController::entryHeightDidChange(RVNewsEntryViewController *entry, int delta, bool animate)
{
    const std::ptrdiff_t index = indexOfEntry(entry);
    if (delta == 0 || index < 0 || std::size_t(index) >= x_entryTops.size())
        return;
    x_entryHeights[std::size_t(index)] += delta;
    for (std::size_t j = std::size_t(index) + 1; j < x_entryTops.size(); ++j) {
        x_entryTops[j] += delta;
        if (x_newsEntryViewControllers[j]->isViewLoaded())
            x_newsEntryViewControllers[j]->view()->move(0, x_entryTops[j]);
    }
    adjustHeight(delta, animate);
}

void RVNewsFeedViewController::removeNewsEntryViews()
{
    // The views stay in the entries area, hidden, for the next time their entries show.
    for (const auto &controller : x_newsEntryViewControllers)
        if (controller->isViewLoaded())
            controller->view()->hide();
    x_newsEntryViewControllers.clear();
    x_entryTops.clear();
    x_entryHeights.clear();
    if (x_noNewsView)
        x_noNewsView->hide();
}

void RVNewsFeedViewController::adjustHeight(int delta, bool animate)
{
    if (!x_view || delta == 0)
        return;
    x_newsEntriesView->resize(x_newsEntriesView->width(), x_newsEntriesView->height() + delta);
    const QSize target(x_view->width(), x_view->height() + delta);
    if (animate) {
        auto *grow = new QPropertyAnimation(x_view, "size", x_view);
        grow->setDuration(150);
        grow->setEndValue(target);
        grow->start(QAbstractAnimation::DeleteWhenStopped);
    } else {
        setBoxHeight(target.height());
    }
}

void RVNewsFeedViewController::setBoxHeight(int height)
{
    if (x_view && x_view->height() != height)
        x_view->resize(x_view->width(), height);
}

void RVNewsFeedViewController::mouseEntered()
{
    x_mouseInHeader = true;
    if (!x_buttonsView)
        return;
    auto *effect = dynamic_cast<QGraphicsOpacityEffect *>(x_buttonsView->graphicsEffect());
    if (!effect || effect->opacity() > 0.0)
        return; // shown already (the focus is on one of them) or fading in
    auto *fade = new QPropertyAnimation(effect, "opacity", effect);
    fade->setDuration(150);
    fade->setEndValue(1.0);
    QObject::connect(fade, &QPropertyAnimation::finished, x_buttonsView, [buttons = x_buttonsView] {
        if (buttons)
            buttons->setGraphicsEffect(nullptr);
    });
    fade->start();
}

void RVNewsFeedViewController::mouseExited()
{
    x_mouseInHeader = false;
    buttonFocusChanged();
}

bool RVNewsFeedViewController::buttonsShown() const
{
    if (!x_buttonsView)
        return false;
    auto *effect = dynamic_cast<QGraphicsOpacityEffect *>(x_buttonsView->graphicsEffect());
    return x_buttonsView->isVisibleTo(x_headerView) && (!effect || effect->opacity() > 0.0);
}

void RVNewsFeedViewController::buttonFocusChanged()
{
    if (!x_buttonsView)
        return;
    bool focused = false;
    for (QWidget *button : {x_refreshButton.data(), x_settingsButton.data(), x_deleteButton.data()})
        focused = focused || (button && button->hasFocus());
    if (focused) {
        // At once: the user tabbed here and looks for the button.
        x_buttonsView->setGraphicsEffect(nullptr);
        return;
    }
    if (x_mouseInHeader)
        return;
    auto *effect = new QGraphicsOpacityEffect(x_buttonsView);
    effect->setOpacity(0.0);
    x_buttonsView->setGraphicsEffect(effect); // the old one (and its fade) goes with it
}
