/*
 * Turns a stored address into a live subscription and keeps a filtered copy of its entries. The
 * first request for entries subscribes, starts observing the feed and asks for a refresh. Each
 * later notification from the feed announces the title and, once the refresh has ended, rebuilds
 * the entries through the filter. Turning into a fault or being destroyed ends the observation.
 */
#include "RVNewsFeed.h"

#include "quotedata/RVFeedSubscriptions.h"
#include "foundation/RVLog.h"

#include "kit/Bundle.h"

KIT_CLASS(RVNewsFeed, RVManagedObject)
{
    cls.property("title", &RVNewsFeed::title)
        .property("identifier", &RVNewsFeed::identifier)
        .property(
            "entries", +[](const RVNewsFeed &f) {
                // The cast is needed because entries() may subscribe. Reading this property can
                // therefore start a subscription too.
                kit::Array all;
                for (const auto &e : const_cast<RVNewsFeed &>(f).entries())
                    all.push_back(kit::Value(e));
                return all;
            });
}

namespace {

// Returns a reference to the pointer, so that setFeedClient can assign through it.
RVFeedClient *&feedClientOverride()
{
    static RVFeedClient *client = nullptr;
    return client;
}

RVFeedClient &feedClient()
{
    // Looked up at each subscription: a client set later does not affect a feed already
    // subscribed.
    RVFeedClient *client = feedClientOverride();
    return client ? *client : RVFeedClient::sharedClient();
}

} // namespace

void RVNewsFeed::setFeedClient(RVFeedClient *client) { feedClientOverride() = client; }

RVNewsFeed::RVNewsFeed() = default;

RVNewsFeed::~RVNewsFeed() { stopObserving(); }

QString RVNewsFeed::url() const { return value(u"url").toString(); }

QString RVNewsFeed::defaultTitle() const { return value(u"defaultTitle").toString(); }

void RVNewsFeed::setDefaultTitle(const QString &title)
{
    // The announced key is "title" and not the stored one, because title() is derived from the
    // text set here.
    willChangeValueForKey(u"title");
    // Empty text is stored as null, and title() then falls back to the feed's own title.
    setValue(u"defaultTitle", title.isEmpty() ? kit::Value() : kit::Value(title));
    didChangeValueForKey(u"title");
}

QString RVNewsFeed::filterPredicate() const { return value(u"filterPredicate").toString(); }

QString RVNewsFeed::title() const
{
    const QString chosen = defaultTitle();
    if (!chosen.isEmpty())
        return chosen;
    if (feed_ && !feed_->title().isEmpty())
        return feed_->title();
    return kit::localizedString(QString(), QStringLiteral("Untitled News Feed"), QString());
}

const std::vector<kit::Ref<RVFeedEntry>> &RVNewsFeed::entries()
{
    // An address of blanks counts as none. While subscribing fails, feed_ stays empty and each
    // further call tries again.
    if (!feed_ && !url().trimmed().isEmpty())
        subscribe();
    return entries_;
}

void RVNewsFeed::subscribe()
{
    // The stored text as a web address; characters that may not stand in one are percent-encoded.
    const QUrl address = QUrl::fromUserInput(url().trimmed());
    RVError error;
    RVFeed *feed = feedClient().addFeedWithURL(address, &error);
    if (!feed) {
        setLastError(error);
        return;
    }
    feed_ = kit::Ref<RVFeed>(feed);
    // The handler holds the news feed weakly, so the observation does not keep it alive; the lock
    // holds it for the length of one call.
    const kit::WeakRef<RVNewsFeed> weak(this);
    observation_ = kit::NotificationCenter::defaultCenter().addObserver(this, RVFeedRefreshingNotification, feed,
                                                                        [weak](const kit::Notification &) {
                                                                            if (kit::Ref<RVNewsFeed> self = weak.lock())
                                                                                self->feedRefreshing();
                                                                        });
    observing_ = true;
    RVError refreshError;
    // After a failed start the entries are left alone, since updateEntries() would overwrite this
    // error with the feed's own. Otherwise the entries the feed already has are shown without
    // waiting for the refresh to end.
    if (!feed_->refresh(&refreshError))
        setLastError(refreshError);
    else
        updateEntries();
}

bool RVNewsFeed::refresh(RVError *error)
{
    if (!feed_)
        return false;
    // Only starts the refresh; its outcome arrives through feedRefreshing().
    return feed_->refresh(error);
}

void RVNewsFeed::feedRefreshing()
{
    // Nothing changes between the two calls: the title lives in the feed, and the pair only tells
    // observers to read it again.
    willChangeValueForKey(u"title");
    didChangeValueForKey(u"title");
    // While the feed is still refreshing, the present entries stay.
    if (feed_ && !feed_->isRefreshing())
        updateEntries();
}

void RVNewsFeed::updateEntries()
{
    if (!feed_)
        return;
    setLastError(feed_->lastError());
    const QString format = filterPredicate().trimmed();
    if (format.isEmpty()) {
        setEntries(feed_->entries());
        return;
    }
    QString problem;
    // The filter is read anew at each update, so a changed one takes hold at the next update.
    const kit::Predicate filter = kit::Predicate::predicateWithFormat(QStringView(format), {}, &problem);
    if (filter.isNull()) {
        // A filter that cannot be read shows nothing rather than every entry.
        RVLog("news feed %@: filter unreadable: %@", url(), problem);
        setEntries({});
        return;
    }
    std::vector<kit::Ref<RVFeedEntry>> kept;
    for (const auto &entry : feed_->entries())
        if (filter.evaluateWithObject(kit::Value(entry)))
            kept.push_back(entry);
    setEntries(std::move(kept));
}

void RVNewsFeed::setEntries(std::vector<kit::Ref<RVFeedEntry>> entries)
{
    // The assignment runs inside the change, so that observers hear of it on both sides.
    changeValueForKey(u"entries", [&] { entries_ = std::move(entries); });
}

void RVNewsFeed::setLastError(const RVError &error)
{
    changeValueForKey(u"lastError", [&] { lastError_ = error; });
}

void RVNewsFeed::stopObserving()
{
    // The flag lets this run twice, as when a fault is followed by destruction, while the
    // observation is removed only once.
    if (!observing_)
        return;
    kit::NotificationCenter::defaultCenter().removeObservation(observation_);
    observing_ = false;
}

void RVNewsFeed::didTurnIntoFault()
{
    // The observation ends before the feed is let go. With feed_ empty, the next request for
    // entries subscribes anew.
    stopObserving();
    feed_.reset();
    RVManagedObject::didTurnIntoFault();
}

KIT_CLASS(RVNewsFeedManager, kit::Object) { }

RVNewsFeedManager &RVNewsFeedManager::sharedInstance()
{
    // Made at the first call, and only once.
    static RVNewsFeedManager *shared = [] {
        auto *manager = new RVNewsFeedManager;
        manager->retain(); // kept for the whole run
        return manager;
    }();
    return *shared;
}
