#pragma once

// RVNewsFeed ("NewsFeed") — a web feed of an instrument, shown in the sidebar's news pane. The
// database keeps the address ("url"), a title chosen by the user ("defaultTitle") and a filter over
// the entries ("filterPredicate", predicate format text); the feed itself is a subscription of the
// shared RVFeedClient, made when the entries are first asked for. From then on the news feed
// follows the subscription's refreshes until it leaves its context.
//
// "entries" (the entries that pass the filter, in the subscription's order) and "lastError" are
// observable; "title" is announced with "defaultTitle" and whenever a refresh may have brought the
// feed's own title.

#include "RVManagedObject.h"

#include "kit/NotificationCenter.h"
#include "kit/Predicate.h"

#include <vector>

class RVFeed;
class RVFeedClient;
class RVFeedEntry;

class RVNewsFeed : public RVManagedObject
{
    KIT_OBJECT(RVNewsFeed)
public:
    RVNewsFeed();
    ~RVNewsFeed() override;

    QString url() const;
    QString defaultTitle() const;
    void setDefaultTitle(const QString &title);
    QString filterPredicate() const;

    // defaultTitle, else the feed's own title, else "Untitled News Feed".
    QString title() const;
    // The object's identity text.
    QString identifier() const { return stringID(); }

    // The filtered entries; the first call with an address subscribes the feed and asks for a refresh.
    const std::vector<kit::Ref<RVFeedEntry>> &entries();
    // Asks the subscription to refresh; false (and changes nothing) before the feed was subscribed,
    // false with the error when the refresh cannot start.
    bool refresh(RVError *error = nullptr);
    const RVError &lastError() const { return lastError_; }
    RVFeed *feed() const { return feed_.get(); }

    // The client of the subscriptions (the shared one unless set; tests).
    static void setFeedClient(RVFeedClient *client);

    void didTurnIntoFault() override;

private:
    void subscribe();
    void feedRefreshing();
    void updateEntries();
    void setEntries(std::vector<kit::Ref<RVFeedEntry>> entries);
    void setLastError(const RVError &error);
    void stopObserving();

    kit::Ref<RVFeed> feed_;
    std::vector<kit::Ref<RVFeedEntry>> entries_;
    RVError lastError_;
    kit::NotificationCenter::ObserverId observation_{};
    bool observing_ = false;
};

// RVNewsFeedManager — the one manager of news feeds; instruments reach their feeds through
// "newsFeeds", so it answers no feeds of its own.
class RVNewsFeedManager : public kit::Object
{
    KIT_OBJECT(RVNewsFeedManager)
public:
    static RVNewsFeedManager &sharedInstance();
    std::vector<kit::Ref<RVNewsFeed>> newsFeedsForInstrument(const kit::ManagedObject *) const { return {}; }

private:
    RVNewsFeedManager() = default;
};
