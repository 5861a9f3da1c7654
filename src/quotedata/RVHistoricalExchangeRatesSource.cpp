/*
 * Keeps a table of daily euro reference rates, newest day first, and answers currency-pair
 * histories from it. A request the table covers is answered straight from memory. Any other joins
 * a waiting list whose mere presence means a download is running. The transfer's callbacks collect
 * the document and parseData() puts its days in front of the table, queues a cache write and then
 * answers the list. Every failure goes through sendErrorToClients(), which empties the same list.
 * Both ends finish in finishDownload(), which takes the progress entry away.
 */
#include "RVHistoricalExchangeRatesSource.h"

#include "RVActivity.h"
#include "RVApplicationServices.h"
#include "foundation/RVBlockUtils.h"
#include "foundation/RVLog.h"
#include "foundation/RVErrorCodes.h"
#include "foundation/RVURLLoader.h"

#include "kit/Bundle.h"
#include "kit/FileWriting.h"
#include "kit/Format.h"
#include "kit/OperationQueue.h"
#include "kit/PropertyList.h"
#include "kit/UserDefaults.h"

#include <QFileInfo>

#include <mutex>

KIT_CLASS(RVHistoricalExchangeRatesSource, RVHistoricalQuotesSource) { }

const QString RVECBAllExchangeRatesURL = QStringLiteral("stats/eurofxref/eurofxref-hist.xml");
const QString RVECB90DaysExchangeRatesURL = QStringLiteral("stats/eurofxref/eurofxref-hist-90d.xml");
const QString RVExchangeRatesHostKey = QStringLiteral("ExchangeRatesHost");
const QString RVExchangeRatesDefaultHost = QStringLiteral("https://www.ecb.europa.eu/");

namespace {

// One writer for the cache: writes land in the order they were made.
kit::OperationQueue &cacheWriteQueue()
{
    // The queue is allocated once and not deleted, so the waiter registered below can still use
    // its pointer at the end of the process.
    static kit::OperationQueue *queue = [] {
        auto *q = new kit::OperationQueue(1);
        q->setName(QStringLiteral("exchange-rates cache"));
        // A process's end (and a test suite's, before its HOME goes) waits for the last rates written.
        kit::addQueuedFileWriter([q] { q->waitUntilAllOperationsAreFinished(); });
        return q;
    }();
    return *queue;
}

// The text is turned into a URL without a check here; updateExchangeRates() tests the scheme
// before it starts a transfer.
QUrl hostFromDefaults()
{
    kit::UserDefaults &defaults = kit::UserDefaults::standard();
    // Registered unless something registered a host before (the tests do: a loopback address).
    if (!defaults.registeredDefaults().contains(RVExchangeRatesHostKey))
        defaults.registerDefaults(kit::Dictionary{{RVExchangeRatesHostKey, RVExchangeRatesDefaultHost}});
    return QUrl(defaults.stringForKey(RVExchangeRatesHostKey));
}

} // namespace

namespace {

// The slot and its mutex are function-local statics, so they are built on first use and do not
// depend on the order in which source files are initialised.
kit::Ref<RVHistoricalExchangeRatesSource> &sharedSlot()
{
    static kit::Ref<RVHistoricalExchangeRatesSource> shared;
    return shared;
}

std::mutex &sharedMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

RVHistoricalExchangeRatesSource &RVHistoricalExchangeRatesSource::sharedInstance()
{
    // The mutex is not recursive and stays locked while the source is built, so nothing reached
    // from the constructor may call sharedInstance().
    std::lock_guard lock(sharedMutex());
    kit::Ref<RVHistoricalExchangeRatesSource> &shared = sharedSlot();
    if (!shared) {
        shared = kit::make<RVHistoricalExchangeRatesSource>(
            RVApplicationServices::sharedInstance().applicationSupportFolder() +
                QStringLiteral("/exchange-rates.plist"),
            hostFromDefaults(), true);
        // This count is on top of the slot's own, so destroying the static slot at exit does not
        // destroy the source.
        shared->retain(); // kept for the whole run
    }
    return *shared;
}

// A null source empties the slot, and the next sharedInstance() then builds the standard one. An
// earlier source keeps its extra count, so references handed out before the change stay valid.
void RVHistoricalExchangeRatesSource::setSharedInstance(kit::Ref<RVHistoricalExchangeRatesSource> source)
{
    std::lock_guard lock(sharedMutex());
    if (source)
        source->retain(); // kept for the whole run
    sharedSlot() = std::move(source);
}

// The main bundle is passed with a deleter that does nothing, because this object does not own it.
RVHistoricalExchangeRatesSource::RVHistoricalExchangeRatesSource(const QString &cachePath, const QUrl &host,
                                                                 bool startDownload)
    : RVHistoricalQuotesSource(QString(), kit::Dictionary(),
                               std::shared_ptr<const kit::Bundle>(&kit::Bundle::main(), [](const kit::Bundle *) {})),
      cachePath_(cachePath), host_(host)
{
    // The cache has to be read before the download starts: nextDownloadURL() picks the file by
    // whether the table holds a day, and the parser is given the latest known date.
    loadExchangeRates();
    if (startDownload)
        updateExchangeRates();
}

RVHistoricalExchangeRatesSource::~RVHistoricalExchangeRatesSource()
{
    // The transfer holds a plain delegate pointer to this object, so it goes first, before the
    // members its callbacks use.
    transfer_.reset();
    if (activity_)
        RVActivityManager::sharedInstance().removeActivity(activity_.get());
}

void RVHistoricalExchangeRatesSource::waitForCacheWrites() { cacheWriteQueue().waitUntilAllOperationsAreFinished(); }

// A missing file is the normal first run and is not logged. A file that reads well but whose root
// is not an array counts as unreadable.
void RVHistoricalExchangeRatesSource::loadExchangeRates()
{
    if (cachePath_.isEmpty() || !QFileInfo::exists(cachePath_))
        return;
    kit::Value list;
    QString error;
    if (!kit::readPropertyListFile(cachePath_, &list, &error) || !list.isArray()) {
        // A damaged cache is read as empty; the next download rebuilds it from the whole history.
        RVLog("exchange-rate cache %@ unreadable: %@", cachePath_,
              error.isEmpty() ? QStringLiteral("not a list") : error);
        return;
    }
    exchangeRates_ = RVExchangeRateTable::fromPropertyList(list);
}

// An empty path means the rates live in memory only. Otherwise the whole table is written each
// time, not just the new days.
void RVHistoricalExchangeRatesSource::saveExchangeRates()
{
    if (cachePath_.isEmpty())
        return;
    // The property list is made here, on the main thread, from the rows it owns; the background
    // thread only writes that copy (through a temporary file and a rename).
    kit::Value copy(RVExchangeRateTable::toPropertyList(exchangeRates_));
    // The path is copied so that the background operation touches no member and may outlive this
    // object.
    const QString path = cachePath_;
    cacheWriteQueue().addOperation([copy = std::move(copy), path] {
        QString error;
        if (!kit::writePropertyListFile(copy, kit::PropertyListFormat::Xml, path, &error))
            RVLog("exchange-rate cache %@ not written: %@", path, error);
    });
}

// Relies on the table being ordered newest first; the front row is taken without a search.
std::optional<kit::Date> RVHistoricalExchangeRatesSource::latestDate() const
{
    if (exchangeRates_.empty())
        return std::nullopt;
    return exchangeRates_.front().date;
}

QUrl RVHistoricalExchangeRatesSource::nextDownloadURL() const
{
    // Resolving a relative address replaces whatever follows the last slash of the base. With the
    // path "/rates" the result would be "/stats/…", while "/rates/" gives "/rates/stats/…", so the
    // slash is added when it is missing.
    QUrl base = host_;
    if (!base.path().endsWith(u'/'))
        base.setPath(base.path() + u'/');
    return base.resolved(QUrl(exchangeRates_.empty() ? RVECBAllExchangeRatesURL : RVECB90DaysExchangeRatesURL));
}

void RVHistoricalExchangeRatesSource::updateExchangeRates()
{
    // An empty list, as opposed to no list, marks the download as running. It must exist before
    // this method returns, because getHistoricalQuotesForSymbol() appends to it right afterwards.
    clientsRequests_.emplace();
    received_.clear();
    activity_ = kit::make<RVActivity>(kit::localized(QStringLiteral("Updating Historical Exchange Rates")),
                                      kit::localized(QStringLiteral("Downloading historical exchange rates…")));
    RVActivityManager::sharedInstance().addActivity(activity_.get());

    const QUrl url = nextDownloadURL();
    if (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")) {
        // A host setting that is no web address: the waiting requests fail at the next pass, as
        // they would for a download that fails at once.
        const kit::Ref<kit::Object> self(this);
        // Failing at once would remove the list before the caller has appended its request to it.
        // The captured reference keeps this object alive until the block has run.
        RVRunOnRunLoop([self, this, url] {
            RVError cause;
            RVErrorDetailedSet(
                &cause, RVErrorDomain(), RVSourceSetupError, __FILE__, __LINE__,
                kit::Value(QStringLiteral("The exchange-rate host %1 is no web address.").arg(url.toString())),
                RVLocalizedDescriptionKey);
            sendErrorToClients(cause);
        });
        return;
    }
    kit::UrlTransfer::Delegate *delegate = this;
    transfer_ = std::make_unique<kit::UrlTransfer>(kit::UrlRequest(url), delegate);
    transfer_->start();
}

void RVHistoricalExchangeRatesSource::getHistoricalQuotesForSymbol(const QString &symbol,
                                                                   const std::optional<kit::Date> &fromDate,
                                                                   const std::optional<kit::Date> &toDate,
                                                                   RVHistoricalQuotesSourceClient *client)
{
    if (!client)
        return;
    // The request holds a reference to the client's object next to the plain interface pointer, so
    // the client still exists when a download answers it later.
    ClientRequest request{symbol, fromDate, toDate, kit::Ref<kit::Object>(&client->historicalQuotesClientObject()),
                          client};
    // A request is covered when its start is not after the latest day and its end is at most 24
    // hours after it. With the 14th as latest day, an end on the 15th at the same time is answered
    // from memory and one on the 16th waits for a download. An absent bound sets no condition, but
    // an empty table covers nothing.
    const std::optional<kit::Date> latest = latestDate();
    const bool covered = latest && (!fromDate || !(*fromDate > *latest)) &&
        (!toDate ||
         !(kit::Date::fromTimeIntervalSinceReferenceDate(toDate->timeIntervalSinceReferenceDate() - 86400.0) >
           *latest));
    if (covered) {
        sendQuotesToClient(request);
        return;
    }
    // While a download runs the request only joins its list, so several requests share one
    // transfer.
    if (!clientsRequests_)
        updateExchangeRates();
    clientsRequests_->push_back(std::move(request));
}

void RVHistoricalExchangeRatesSource::transferDidReceiveResponse(kit::UrlTransfer &, const kit::UrlResponse &response)
{
    // A status below 400 lets the transfer go on; a 404, for example, ends it here before its
    // error page can reach the parser.
    if (response.statusCode < 400)
        return;
    RVError cause;
    RVErrorDetailedSet(&cause, RVErrorDomain(), RVGeneralError, __FILE__, __LINE__,
                       kit::Value(kit::localized(QStringLiteral("Historical quotes unavailble at this time."))),
                       RVLocalizedDescriptionKey);
    // An answered client may drop the last outside reference to this source, so one is held until
    // the method returns. The other callbacks that end a download do the same.
    const kit::Ref<kit::Object> keep(this);
    transfer_.reset(); // cancels the transfer
    sendErrorToClients(cause);
}

void RVHistoricalExchangeRatesSource::transferDidReceiveData(kit::UrlTransfer &, const QByteArray &data)
{
    // The size is tested before appending, so the buffer does not grow past the limit; a document
    // of exactly the limit is accepted.
    if (received_.size() + data.size() > RVExchangeRateTable::kMaximumDocumentSize) {
        RVError cause;
        RVErrorDetailedSet(&cause, RVErrorDomain(), RVInvalidDataError, __FILE__, __LINE__,
                           kit::Value(QStringLiteral("The exchange-rate document is too large.")),
                           RVLocalizedDescriptionKey);
        const kit::Ref<kit::Object> keep(this);
        transfer_.reset();
        sendErrorToClients(cause);
        return;
    }
    received_.append(data);
}

void RVHistoricalExchangeRatesSource::transferDidFinish(kit::UrlTransfer &)
{
    const kit::Ref<kit::Object> keep(this);
    const QByteArray data = std::move(received_);
    // A moved-from byte array has no promised content, so it is cleared explicitly.
    received_.clear();
    // The transfer is released before parsing because a client answered by parseData() may start
    // another download, which stores its own transfer in this member.
    transfer_.reset();
    parseData(data);
}

void RVHistoricalExchangeRatesSource::transferDidFail(kit::UrlTransfer &, const kit::UrlError &error)
{
    const RVError cause = RVErrorWithURLError(error);
    const kit::Ref<kit::Object> keep(this);
    transfer_.reset();
    sendErrorToClients(cause);
}

void RVHistoricalExchangeRatesSource::transferDidReceiveChallenge(kit::UrlTransfer &,
                                                                  const kit::AuthenticationChallengeRef &challenge)
{
    // The bank's files are public: a server that asks for credentials gets none, and the waiting
    // requests fail instead of waiting for an answer nobody gives.
    challenge->cancel();
}

void RVHistoricalExchangeRatesSource::transferDidCancelChallenge(kit::UrlTransfer &)
{
    // This cause reaches the clients as the underlying error, which lets them tell a password
    // demand from other failures.
    RVError cause;
    RVErrorDetailedSet(&cause, RVErrorDomain(), RVAuthenticationRequiredError, __FILE__, __LINE__,
                       kit::Value(QStringLiteral("The exchange-rate server asked for a password.")),
                       RVLocalizedDescriptionKey);
    const kit::Ref<kit::Object> keep(this);
    transfer_.reset();
    sendErrorToClients(cause);
}

void RVHistoricalExchangeRatesSource::parseData(const QByteArray &data)
{
    if (activity_)
        activity_->setStatusText(kit::localized(QStringLiteral("Parsing received exchange rates…")));
    RVError cause;
    // The latest known date is handed to the parser along with the document. A missing result is a
    // failure, while an empty one means there is nothing to add.
    std::optional<RVExchangeRateDays> days = RVExchangeRateTable::parseDocument(data, latestDate(), &cause);
    if (!days) {
        sendErrorToClients(cause);
        return;
    }
    if (!days->empty()) {
        // Inserting at the front keeps the table newest first as long as the parsed days are
        // themselves newest first and later than the current front row.
        exchangeRates_.insert(exchangeRates_.begin(), std::make_move_iterator(days->begin()),
                              std::make_move_iterator(days->end()));
        saveExchangeRates();
    }
    // The list is moved out and removed before any client is called, so a request made inside a
    // callback cannot change the vector being walked. Coverage is not tested again: each client
    // gets the days the table has, even if its range reaches further.
    std::vector<ClientRequest> requests = std::move(*clientsRequests_);
    clientsRequests_.reset();
    for (const ClientRequest &request : requests)
        sendQuotesToClient(request);
    finishDownload();
}

void RVHistoricalExchangeRatesSource::sendErrorToClients(const RVError &cause)
{
    // All waiting clients receive the same general error, whose text quotes the cause and which
    // carries the cause itself as underlying error.
    RVError error;
    RVErrorDetailedSet(&error, RVErrorDomain(), RVGeneralError, __FILE__, __LINE__,
                       kit::Value(kit::format(kit::localized(QStringLiteral("Could not get historical quotes (%@)")),
                                              cause.localizedDescription())),
                       RVLocalizedDescriptionKey, cause.toValue(), RVUnderlyingErrorKey);
    // The list may be absent, in which case no client is called and only the progress entry is
    // cleaned up.
    std::vector<ClientRequest> requests =
        clientsRequests_ ? std::move(*clientsRequests_) : std::vector<ClientRequest>();
    clientsRequests_.reset();
    for (const ClientRequest &request : requests)
        request.client->historicalQuotesSourceFailedWithError(*this, error);
    finishDownload();
}

void RVHistoricalExchangeRatesSource::finishDownload()
{
    if (!activity_)
        return;
    // The member is emptied first, so a second call finds nothing to do; the block holds its own
    // reference until the removal has run.
    kit::Ref<RVActivity> activity = std::move(activity_);
    RVRunOnMainThread(false, [activity] { RVActivityManager::sharedInstance().removeActivity(activity.get()); });
}

void RVHistoricalExchangeRatesSource::sendQuotesToClient(const ClientRequest &request)
{
    // "EUR/USD" becomes "EURUSD", which gives base "EUR" and quote "USD". Characters after the
    // sixth are ignored, so "EURUSD=X" names the same pair. Letter case is left as it came.
    QString pair = request.symbol;
    pair.remove(u'/').remove(u'=').remove(u' ');
    if (pair.size() < 6) {
        RVLog("%s: %d:", Q_FUNC_INFO, __LINE__);
        RVLog("currency cross symbol too short: %@", request.symbol);
        RVError error;
        RVErrorDetailedSet(
            &error, RVErrorDomain(), RVRequestRefusedError, __FILE__, __LINE__,
            kit::Value(kit::format(QStringLiteral("currency cross symbol too short: %@"), request.symbol)),
            RVLocalizedDescriptionKey);
        request.client->historicalQuotesSourceFailedWithError(*this, error);
        return;
    }
    const QString base = pair.left(3);
    const QString quote = pair.mid(3, 3);
    RVHistoricalQuoteList quotes;
    // Days run from newest to oldest: one after the end date is skipped, while the first one
    // before the start date ends the loop because the rest are older still. Both bounds are
    // inclusive.
    for (const RVExchangeRateDay &day : exchangeRates_) {
        if (request.fromDate && day.date < *request.fromDate)
            break;
        if (request.toDate && day.date > *request.toDate)
            continue;
        // A day without a rate for the pair is left out rather than reported as zero.
        const std::optional<double> rate = RVExchangeRateTable::crossRate(day, base, quote);
        if (!rate)
            continue;
        // Only the date and the close are filled in; the other prices and the counts keep their
        // initial zero.
        auto quote = kit::make<RVHistoricalQuote>();
        quote->setDate(day.date);
        quote->setClose(static_cast<float>(*rate));
        quotes.push_back(std::move(quote));
    }
    // An empty list is also delivered as a success, for instance when no day in the range has both
    // currencies.
    request.client->historicalQuotesSourceGotQuotes(*this, quotes);
}
