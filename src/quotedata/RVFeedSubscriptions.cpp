/*
 * Keeps a list of subscribed web feeds, downloads and parses them on request, and stores them with
 * their entries in one property list. The client owns the feeds and a feed its entries, while the
 * raw pointers back up carry read and flag changes to the client, which gathers them into one
 * deferred save. A refresh is asynchronous: the transfer calls back into the feed, the collected
 * bytes go through RVFeedParser, the result is merged into the entries already held, and
 * finishRefresh closes the attempt, whether it worked or failed.
 */
#include "RVFeedSubscriptions.h"

#include "RVApplicationServices.h"
#include "foundation/RVBlockUtils.h"
#include "foundation/RVLog.h"
#include "foundation/RVErrorCodes.h"
#include "foundation/RVURLLoader.h"

#include "kit/Bundle.h"
#include "kit/NotificationCenter.h"
#include "kit/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <unordered_map>

// Posted with the feed as its object when a refresh starts, ends or is cancelled; receivers tell
// these apart by the state of the feed.
const QString RVFeedRefreshingNotification = QStringLiteral("RVFeedRefreshingNotification");

KIT_CLASS(RVFeedEntry, kit::Object)
{
    cls.property("identifier", &RVFeedEntry::identifier)
        .property("title", &RVFeedEntry::title)
        .property("link", &RVFeedEntry::link)
        .property("summary", &RVFeedEntry::summary)
        .property("content", &RVFeedEntry::content)
        .property("author", &RVFeedEntry::author)
        .property("date", &RVFeedEntry::date)
        .property("read", &RVFeedEntry::isRead, &RVFeedEntry::setRead)
        .property("flagged", &RVFeedEntry::isFlagged, &RVFeedEntry::setFlagged)
        .automaticChangeNotification({});
}

KIT_CLASS(RVFeed, kit::Object)
{
    cls.property("title", &RVFeed::title)
        .property(
            "url", +[](const RVFeed &f) { return f.url().toString(); })
        .property("isRefreshing", &RVFeed::isRefreshing)
        .property(
            "entries", +[](const RVFeed &f) {
                // The array is built anew at each read, in the current order of entries_.
                kit::Array all;
                for (const auto &e : f.entries())
                    all.push_back(kit::Value(e));
                return all;
            });
}

KIT_CLASS(RVFeedClient, kit::Object) { }

namespace {

// These keys are also the format of the stored file: after renaming one, values saved under the
// old name are no longer found.
const QString kIdentifier = QStringLiteral("identifier");
const QString kTitle = QStringLiteral("title");
const QString kLink = QStringLiteral("link");
const QString kSummary = QStringLiteral("summary");
const QString kContent = QStringLiteral("content");
const QString kAuthor = QStringLiteral("author");
const QString kDate = QStringLiteral("date");
const QString kRead = QStringLiteral("read");
const QString kFlagged = QStringLiteral("flagged");
const QString kURL = QStringLiteral("url");
const QString kFormat = QStringLiteral("format");
const QString kEntries = QStringLiteral("entries");
const QString kLastRefresh = QStringLiteral("lastRefresh");
const QString kFeeds = QStringLiteral("feeds");

// Leaves empty texts out of the file; the readers fetch texts without testing for the key first.
void setText(kit::Dictionary &d, const QString &key, const QString &text)
{
    if (!text.isEmpty())
        d.insert(key, text);
}

// The code is either one of the RV error codes or an HTTP status, as transferDidFinish passes it.
RVError feedError(qint64 code, const QString &description)
{
    RVError error;
    RVErrorDetailedSet(&error, RVErrorDomain(), code, __FILE__, __LINE__, kit::Value(description),
                       RVLocalizedDescriptionKey);
    return error;
}

bool isWebAddress(const QUrl &url)
{
    return url.isValid() && !url.host().isEmpty() &&
        (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

} // namespace

// ---- RVFeedEntry ----

RVFeedEntry::RVFeedEntry(RVFeedEntryData data) : data_(std::move(data)) { }
RVFeedEntry::~RVFeedEntry() = default;

// Setting the value it already has does nothing, so it neither notifies observers nor causes a
// save. An entry without a feed changes its mark only in memory.
void RVFeedEntry::setRead(bool read)
{
    if (read == read_)
        return;
    changeValueForKey(u"read", [&] { read_ = read; });
    if (feed_)
        feed_->entryStateChanged();
}

void RVFeedEntry::setFlagged(bool flagged)
{
    if (flagged == flagged_)
        return;
    changeValueForKey(u"flagged", [&] { flagged_ = flagged; });
    if (feed_)
        feed_->entryStateChanged();
}

// Takes over new texts and date but keeps the identity and the user's marks. It announces nothing
// itself; merge announces the entries as a whole afterwards.
void RVFeedEntry::update(const RVFeedEntryData &data)
{
    const bool read = read_, flagged = flagged_;
    const QString identifier = data_.identifier;
    data_ = data;
    data_.identifier = identifier;
    read_ = read;
    flagged_ = flagged;
}

kit::Dictionary RVFeedEntry::toDictionary() const
{
    kit::Dictionary d;
    d.insert(kIdentifier, data_.identifier);
    setText(d, kTitle, data_.title);
    setText(d, kLink, data_.link);
    setText(d, kSummary, data_.summary);
    setText(d, kContent, data_.content);
    setText(d, kAuthor, data_.author);
    if (data_.date)
        d.insert(kDate, *data_.date);
    d.insert(kRead, read_);
    d.insert(kFlagged, flagged_);
    return d;
}

// Returns null for a dictionary without identifier, since merge could not match such an entry;
// restore skips it. The marks are set directly, without the setters, because loading is no change
// to announce or save.
kit::Ref<RVFeedEntry> RVFeedEntry::fromDictionary(const kit::Dictionary &d)
{
    RVFeedEntryData data;
    data.identifier = d.value(kIdentifier).toString();
    if (data.identifier.isEmpty())
        return {};
    data.title = d.value(kTitle).toString();
    data.link = d.value(kLink).toString();
    data.summary = d.value(kSummary).toString();
    data.content = d.value(kContent).toString();
    data.author = d.value(kAuthor).toString();
    if (d.value(kDate).isDate())
        data.date = d.value(kDate).toDate();
    auto entry = kit::make<RVFeedEntry>(std::move(data));
    entry->read_ = d.value(kRead).toBool();
    entry->flagged_ = d.value(kFlagged).toBool();
    return entry;
}

// ---- RVFeed ----

RVFeed::RVFeed(RVFeedClient *client, const QUrl &url) : client_(client), url_(url) { }

// Entries may be held elsewhere and outlive the feed; their raw pointer must not be left pointing
// at it.
RVFeed::~RVFeed()
{
    for (const auto &entry : entries_)
        entry->feed_ = nullptr;
}

// Returns true when a refresh was started or is already running, so a second call does not start a
// second download. True says nothing about the outcome, which arrives later through finishRefresh.
bool RVFeed::refresh(RVError *error)
{
    if (transfer_)
        return true;
    if (!isWebAddress(url_)) {
        const RVError failure = feedError(
            RVSourceSetupError, QStringLiteral("The feed address %1 is not a web address.").arg(url_.toString()));
        if (error)
            *error = failure;
        return false;
    }
    kit::UrlRequest request(url_);
    request.maximumBodySize = RVFeedParser::kMaximumDocumentSize;
    request.headers.append(qMakePair(
        QByteArray("Accept"),
        QByteArray("application/rss+xml, application/atom+xml, application/xml;q=0.9, text/xml;q=0.9, */*;q=0.1")));
    // An attempt that was cancelled or ended in an HTTP error can leave bytes behind, which would
    // otherwise be put in front of the new document.
    received_.clear();
    response_ = kit::UrlResponse();
    kit::UrlTransfer::Delegate *delegate = this;
    changeValueForKey(u"isRefreshing", [&] { transfer_ = std::make_unique<kit::UrlTransfer>(request, delegate); });
    kit::NotificationCenter::defaultCenter().post(RVFeedRefreshingNotification, kit::Ref<kit::Object>(this));
    transfer_->start();
    return true;
}

// Drops the transfer without going through finishRefresh, so the time and error of the last
// attempt stay as they were.
void RVFeed::cancelRefresh()
{
    if (!transfer_)
        return;
    // Observers told below may release the last outside reference to this feed.
    const kit::Ref<kit::Object> keep(this);
    changeValueForKey(u"isRefreshing", [&] { transfer_.reset(); });
    kit::NotificationCenter::defaultCenter().post(RVFeedRefreshingNotification, kit::Ref<kit::Object>(this));
}

void RVFeed::transferDidReceiveResponse(kit::UrlTransfer &, const kit::UrlResponse &response) { response_ = response; }

void RVFeed::transferDidReceiveData(kit::UrlTransfer &, const QByteArray &data) { received_.append(data); }

void RVFeed::transferDidFinish(kit::UrlTransfer &)
{
    const kit::Ref<kit::Object> keep(this);
    // The body of such an answer is an error page rather than the feed, so it is not parsed. The
    // status becomes the error code, for example 404.
    if (response_.isHttp() && response_.statusCode >= 400) {
        finishRefresh(
            feedError(response_.statusCode,
                      QStringLiteral("The feed could not be loaded (HTTP status %1).").arg(response_.statusCode)));
        return;
    }
    // The feed's address serves as the base for relative links, and the charset of the answer
    // counts only if the document declares none.
    RVError problem;
    const std::optional<RVFeedData> data =
        RVFeedParser::parseFeed(received_, url_, response_.textEncodingName, &problem);
    received_.clear();
    if (!data) {
        finishRefresh(problem);
        return;
    }
    // Merged before finishing, so that observers of the end of the refresh already find the new
    // entries.
    merge(*data);
    finishRefresh(RVError());
}

void RVFeed::transferDidFail(kit::UrlTransfer &, const kit::UrlError &error)
{
    const kit::Ref<kit::Object> keep(this);
    // The transfer's error, code and all, stays underneath and lends its description.
    RVError failure = RVErrorWithURLError(error);
    RVErrorDetailedSet(&failure, RVErrorDomain(), RVGeneralError, __FILE__, __LINE__);
    finishRefresh(failure);
}

void RVFeed::transferDidReceiveChallenge(kit::UrlTransfer &, const kit::AuthenticationChallengeRef &challenge)
{
    // Feeds are read without credentials; one that asks for them fails with a message.
    challenge->cancel();
}

// Ends the refresh after the refused challenge. Without this transfer_ would stay set, and later
// calls of refresh would return true without loading anything.
void RVFeed::transferDidCancelChallenge(kit::UrlTransfer &)
{
    const kit::Ref<kit::Object> keep(this);
    finishRefresh(feedError(RVAuthenticationRequiredError, QStringLiteral("The feed asks for a password.")));
}

// The common end of successful and failed attempts; an empty error clears the previous one.
// lastRefresh_ therefore tells when the last attempt ended, not when one last succeeded. Time and
// error are set before isRefreshing changes, so observers of that change read the final values.
void RVFeed::finishRefresh(const RVError &error)
{
    lastRefresh_ = kit::Date::now();
    setLastError(error);
    // This destroys the transfer whose callback is still running, so callers must not use it, or
    // references into it, after finishRefresh.
    changeValueForKey(u"isRefreshing", [&] { transfer_.reset(); });
    if (client_)
        client_->setNeedsSave();
    kit::NotificationCenter::defaultCenter().post(RVFeedRefreshingNotification, kit::Ref<kit::Object>(this));
}

void RVFeed::setLastError(const RVError &error)
{
    changeValueForKey(u"lastError", [&] { lastError_ = error; });
}

// Combines the downloaded entries with those held, matching them by identifier. A known entry
// keeps its object, and with it the read and flagged marks and outside references; a new one gets
// an object of its own. The result is built aside and replaces entries_ in one announced step.
void RVFeed::merge(const RVFeedData &data)
{
    if (data.title != title_)
        changeValueForKey(u"title", [&] { title_ = data.title; });
    format_ = data.format;

    // The raw pointers stay valid because entries_ keeps its references until the last line of the
    // method.
    std::unordered_map<QString, RVFeedEntry *> known;
    for (const auto &entry : entries_)
        known.emplace(entry->identifier(), entry.get());
    std::vector<kit::Ref<RVFeedEntry>> merged;
    merged.reserve(data.entries.size() + entries_.size());
    std::unordered_map<QString, bool> listed;
    for (const RVFeedEntryData &item : data.entries) {
        if (listed.count(item.identifier))
            continue; // a feed that lists one entry twice shows it once
        listed.emplace(item.identifier, true);
        if (auto found = known.find(item.identifier); found != known.end()) {
            found->second->update(item);
            merged.emplace_back(found->second);
        } else {
            auto entry = kit::make<RVFeedEntry>(item);
            entry->feed_ = this;
            merged.push_back(std::move(entry));
        }
    }
    // Entries that have dropped out of the feed's document are kept, subject to the limit below.
    for (const auto &entry : entries_)
        if (!listed.count(entry->identifier()))
            merged.push_back(entry);
    // Newest first; entries without a date after the dated ones, in the order they came.
    std::stable_sort(merged.begin(), merged.end(), [](const auto &a, const auto &b) {
        if (a->date() && b->date())
            return *a->date() > *b->date();
        // True only for a dated entry against an undated one. Two undated entries compare as
        // equal, and the stable sort leaves them in their order.
        return a->date().has_value() && !b->date().has_value();
    });
    if (merged.size() > kMaximumEntries) {
        // The oldest of the entries the feed no longer lists go first.
        std::vector<kit::Ref<RVFeedEntry>> kept;
        // Walks from the oldest end and drops only unlisted entries. With a limit of 3 and A to E
        // in order, of which the feed lists A, C and E, the excess is 2: E stays, D goes, C stays,
        // B goes, A stays. The kept entries E, C, A are then reversed to A, C, E.
        std::size_t excess = merged.size() - kMaximumEntries;
        for (auto it = merged.rbegin(); it != merged.rend(); ++it) {
            if (excess > 0 && !listed.count((*it)->identifier())) {
                (*it)->feed_ = nullptr;
                --excess;
                continue;
            }
            kept.push_back(*it);
        }
        std::reverse(kept.begin(), kept.end());
        if (kept.size() > kMaximumEntries)
            kept.resize(kMaximumEntries);
        merged = std::move(kept);
    }
    changeValueForKey(u"entries", [&] { entries_ = std::move(merged); });
}

// A feed that was removed has no client any more, so marks on its entries are no longer saved.
void RVFeed::entryStateChanged()
{
    if (client_)
        client_->setNeedsSave();
}

// The last error and a running transfer are not stored; they belong to the current run.
kit::Dictionary RVFeed::toDictionary() const
{
    kit::Dictionary d;
    d.insert(kURL, url_.toString());
    setText(d, kTitle, title_);
    setText(d, kFormat, format_);
    if (lastRefresh_)
        d.insert(kLastRefresh, *lastRefresh_);
    kit::Array entries;
    entries.reserve(entries_.size());
    for (const auto &entry : entries_)
        entries.push_back(entry->toDictionary());
    d.insert(kEntries, std::move(entries));
    return d;
}

// Meant for a freshly made feed while loading: it announces nothing and schedules no save.
// Unusable entries are skipped and do not count towards the limit.
void RVFeed::restore(const kit::Dictionary &d)
{
    title_ = d.value(kTitle).toString();
    format_ = d.value(kFormat).toString();
    if (d.value(kLastRefresh).isDate())
        lastRefresh_ = d.value(kLastRefresh).toDate();
    entries_.clear();
    for (const kit::Value &item : d.value(kEntries).toArray()) {
        if (entries_.size() >= kMaximumEntries)
            break;
        kit::Ref<RVFeedEntry> entry = RVFeedEntry::fromDictionary(item.toDictionary());
        if (!entry)
            continue;
        entry->feed_ = this;
        entries_.push_back(std::move(entry));
    }
}

// ---- RVFeedClient ----

RVFeedClient &RVFeedClient::sharedClient()
{
    // Created on the first call, which is also when the stored file is read.
    static RVFeedClient *shared = [] {
        const QString folder = RVApplicationServices::sharedInstance().applicationSupportFolder();
        auto *client = new RVFeedClient(folder + QStringLiteral("/Feeds.plist"));
        client->retain(); // kept for the whole run
        return client;
    }();
    return *shared;
}

// With an empty path the client lives in memory only: loading and saving both do nothing.
RVFeedClient::RVFeedClient(const QString &path) : path_(path) { load(); }

// A pending save is written first, while the feeds are still complete. Feeds held elsewhere can
// outlive the client, so their downloads are stopped and their pointers to it cleared.
RVFeedClient::~RVFeedClient()
{
    if (saveScheduled_)
        saveNow();
    for (const auto &feed : feeds_) {
        feed->cancelRefresh();
        feed->client_ = nullptr;
    }
}

// A missing file is the normal state before the first save and leaves the list empty.
void RVFeedClient::load()
{
    if (path_.isEmpty() || !QFileInfo::exists(path_))
        return;
    kit::Value stored;
    QString problem;
    if (!kit::readPropertyListFile(path_, &stored, &problem) || !stored.isDictionary()) {
        // Kept aside, never overwritten: the next save starts a new file.
        const QString aside = path_ + QStringLiteral(".damaged");
        // QFile::rename does not replace an existing file, so an earlier damaged copy has to go
        // first; only the latest is kept.
        QFile::remove(aside);
        QFile::rename(path_, aside);
        RVLog("feed subscriptions %@ unreadable (%@); set aside as %@", path_,
              problem.isEmpty() ? QStringLiteral("not a dictionary") : problem, aside);
        return;
    }
    for (const kit::Value &item : stored.value(kFeeds).toArray()) {
        const QUrl url(item.value(kURL).toString());
        // Feeds loaded so far are already in feeds_, so of two records with the same address the
        // first wins.
        if (!isWebAddress(url) || feedWithURL(url))
            continue;
        auto feed = kit::make<RVFeed>(this, url);
        feed->restore(item.toDictionary());
        feeds_.push_back(std::move(feed));
    }
}

// An address already subscribed gives back the existing feed. A new feed is saved but not loaded;
// the caller starts refresh. The client holds the reference, so the returned pointer is only
// borrowed.
RVFeed *RVFeedClient::addFeedWithURL(const QUrl &url, RVError *error)
{
    if (!isWebAddress(url)) {
        if (error)
            *error = feedError(RVSourceSetupError,
                               QStringLiteral("The feed address %1 is not a web address.").arg(url.toString()));
        return nullptr;
    }
    if (RVFeed *existing = feedWithURL(url))
        return existing;
    feeds_.push_back(kit::make<RVFeed>(this, url));
    setNeedsSave();
    return feeds_.back().get();
}

RVFeed *RVFeedClient::feedWithURL(const QUrl &url) const
{
    const QUrl normalized = url.adjusted(QUrl::NormalizePathSegments);
    for (const auto &feed : feeds_)
        if (feed->url().adjusted(QUrl::NormalizePathSegments) == normalized)
            return feed.get();
    return nullptr;
}

// The pointer is only compared until it is found in the list, so null or a feed of another client
// is ignored.
void RVFeedClient::removeFeed(RVFeed *feed)
{
    const auto found = std::find_if(feeds_.begin(), feeds_.end(), [feed](const auto &f) { return f.get() == feed; });
    if (found == feeds_.end())
        return;
    // The list may hold the last reference, and the feed is still used while it is being detached.
    const kit::Ref<RVFeed> keep = *found;
    keep->cancelRefresh();
    keep->client_ = nullptr;
    feeds_.erase(found);
    setNeedsSave();
}

// Many changes in a row, such as marking ten entries read, lead to one write when the run loop
// gets to the block.
void RVFeedClient::setNeedsSave()
{
    if (saveScheduled_ || path_.isEmpty())
        return;
    saveScheduled_ = true;
    // Keeps the client alive until the block has run.
    const kit::Ref<kit::Object> self(this);
    // A direct saveNow in the meantime clears the flag, and the block then has nothing left to
    // write.
    RVRunOnRunLoop([self, this] {
        if (saveScheduled_)
            saveNow();
    });
}

// The flag is cleared before writing, so after a failed write the next change can schedule another
// attempt. Failures are logged as well, because the scheduled save passes no error to fill.
bool RVFeedClient::saveNow(RVError *error)
{
    saveScheduled_ = false;
    if (path_.isEmpty())
        return true;
    kit::Array feeds;
    feeds.reserve(feeds_.size());
    for (const auto &feed : feeds_)
        feeds.push_back(feed->toDictionary());
    QString problem;
    // The folder may not exist before the first save; if it cannot be made, the write below
    // reports the failure.
    QDir().mkpath(QFileInfo(path_).absolutePath());
    if (!kit::writePropertyListFile(kit::Dictionary{{kFeeds, std::move(feeds)}}, kit::PropertyListFormat::Binary, path_,
                                    &problem)) {
        RVLog("feed subscriptions %@ not written: %@", path_, problem);
        if (error)
            *error = feedError(RVFileWriteError, problem);
        return false;
    }
    return true;
}
