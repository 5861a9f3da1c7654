#pragma once

// The feed-subscription layer of the news feeds: feeds subscribed by web address, fetched on demand,
// their entries kept with their read and flagged state across refreshes and launches.
//
// RVFeedClient — the subscriptions of one file (the shared client: "Feeds.plist" in the
//   application's data folder). Adding a feed that is already subscribed answers the existing one.
//   The file is rewritten through a temporary file at the next pass of the run loop after a change.
// RVFeed — one subscription: its address, the feed's title, its entries (newest first; entries
//   without a date after the dated ones, in the feed's order), whether it is refreshing and the
//   error of the latest refresh. A refresh fetches the address, reads it with RVFeedParser and
//   merges the entries by identity: known entries take the new texts and keep their state, new
//   ones are unread; entries the feed no longer lists are kept (up to kMaximumEntries per feed,
//   the oldest going first). A failed refresh keeps every entry and records its error.
//   RVFeedRefreshingNotification is posted (with the feed as object) when refreshing starts and when
//   it ends; "title", "entries", "isRefreshing" and "lastError" are observable.
// RVFeedEntry — one entry; "read" and "flagged" are the user's, the rest the feed's.
//
// Main thread only.

#include "foundation/RVError.h"
#include "RVFeedParser.h"

#include "kit/Class.h"
#include "kit/Object.h"
#include "kit/UrlTransfer.h"
#include "kit/Value.h"

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

extern const QString RVFeedRefreshingNotification; // "RVFeedRefreshingNotification"

class RVFeed;
class RVFeedClient;

class RVFeedEntry : public kit::Object
{
    KIT_OBJECT(RVFeedEntry)
public:
    explicit RVFeedEntry(RVFeedEntryData data);
    ~RVFeedEntry() override;

    const QString &identifier() const { return data_.identifier; }
    const QString &title() const { return data_.title; }
    const QString &link() const { return data_.link; }
    const QString &summary() const { return data_.summary; }
    const QString &content() const { return data_.content; }
    const QString &author() const { return data_.author; }
    const std::optional<kit::Date> &date() const { return data_.date; }
    bool isRead() const { return read_; }
    void setRead(bool read);
    bool isFlagged() const { return flagged_; }
    void setFlagged(bool flagged);

    // Takes the feed's new texts (the state stays).
    void update(const RVFeedEntryData &data);
    kit::Dictionary toDictionary() const;
    static kit::Ref<RVFeedEntry> fromDictionary(const kit::Dictionary &dictionary);

private:
    friend class RVFeed;
    RVFeedEntryData data_;
    bool read_ = false;
    bool flagged_ = false;
    RVFeed *feed_ = nullptr; // the owner, told of state changes
};

class RVFeed : public kit::Object, private kit::UrlTransfer::Delegate
{
    KIT_OBJECT(RVFeed)
public:
    static constexpr std::size_t kMaximumEntries = 500;

    RVFeed(RVFeedClient *client, const QUrl &url);
    ~RVFeed() override;

    const QUrl &url() const { return url_; }
    // The feed's own title; empty until a refresh brought one.
    const QString &title() const { return title_; }
    const QString &format() const { return format_; }
    const std::vector<kit::Ref<RVFeedEntry>> &entries() const { return entries_; }
    bool isRefreshing() const { return transfer_ != nullptr; }
    const RVError &lastError() const { return lastError_; }
    std::optional<kit::Date> lastRefresh() const { return lastRefresh_; }

    // Starts a refresh; false (with the error) when one cannot start. A refresh while one runs is
    // accepted and changes nothing.
    bool refresh(RVError *error = nullptr);
    // Stops a running refresh; the entries stay as they were.
    void cancelRefresh();

    kit::Dictionary toDictionary() const;
    void restore(const kit::Dictionary &dictionary);

private:
    friend class RVFeedEntry;
    friend class RVFeedClient;

    void transferDidReceiveResponse(kit::UrlTransfer &, const kit::UrlResponse &response) override;
    void transferDidReceiveData(kit::UrlTransfer &, const QByteArray &data) override;
    void transferDidFinish(kit::UrlTransfer &) override;
    void transferDidFail(kit::UrlTransfer &, const kit::UrlError &error) override;
    void transferDidReceiveChallenge(kit::UrlTransfer &, const kit::AuthenticationChallengeRef &challenge) override;
    void transferDidCancelChallenge(kit::UrlTransfer &) override;

    void finishRefresh(const RVError &error);
    void merge(const RVFeedData &data);
    void entryStateChanged();
    void setLastError(const RVError &error);

    RVFeedClient *client_;
    QUrl url_;
    QString title_;
    QString format_;
    std::vector<kit::Ref<RVFeedEntry>> entries_;
    RVError lastError_;
    std::optional<kit::Date> lastRefresh_;
    std::unique_ptr<kit::UrlTransfer> transfer_;
    kit::UrlResponse response_;
    QByteArray received_;
};

class RVFeedClient : public kit::Object
{
    KIT_OBJECT(RVFeedClient)
public:
    // The subscriptions of the application ("Feeds.plist" in its data folder).
    static RVFeedClient &sharedClient();

    // The subscriptions kept in the file at `path` (read now when it exists; an unreadable file is
    // set aside as "<path>.damaged" and the client starts empty).
    explicit RVFeedClient(const QString &path);
    ~RVFeedClient() override;

    // The subscription of an http or https address, made when there is none; null, with the error,
    // for any other address.
    RVFeed *addFeedWithURL(const QUrl &url, RVError *error = nullptr);
    RVFeed *feedWithURL(const QUrl &url) const;
    void removeFeed(RVFeed *feed);
    const std::vector<kit::Ref<RVFeed>> &feeds() const { return feeds_; }

    const QString &path() const { return path_; }
    // Writes the file now when a change waits to be written.
    bool saveNow(RVError *error = nullptr);

private:
    friend class RVFeed;
    void setNeedsSave();
    void load();

    QString path_;
    std::vector<kit::Ref<RVFeed>> feeds_;
    bool saveScheduled_ = false;
};
