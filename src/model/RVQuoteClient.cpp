/*
 * Keeps one instrument's link to its live quote feed and its table of daily historical prices, and
 * answers what the instrument cost on a given day. Setting the symbol or the feed moves the watch,
 * and the feed then fills in the current quote or reports an error. History comes from the
 * document's store, read on a worker or at once, and is topped up by a download whose answer is
 * merged, saved and stamped on the main thread. Both share the flag isUpdatingHistoricalQuotes, so
 * a download does not start while a load runs. Price lookups weigh the current quote against the
 * table, which is kept newest first; the searches depend on that order.
 */
#include "RVQuoteClient.h"

#include "foundation/DateExtensions.h"
#include "ManagedObjectContextExtensions.h"
#include "quotedata/RVApplicationServices.h"
#include "kit/Assert.h"
#include "foundation/RVBlockUtils.h"
#include "RVHistoricalQuoteCache.h"
#include "quotedata/RVInstrumentSearchService.h"
#include "foundation/RVLog.h"
#include "RVQuote.h"

#include "kit/UndoManager.h"
#include "kit/UserDefaults.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>

using DateExtensions::dateOfBeginningOfDay;

void RVRegisterQuoteClientClasses()
{
    kit::ManagedObjectContext::registerClass<RVQuoteClient>(QStringLiteral("QuoteClient"));
}

KIT_CLASS(RVQuoteClient, RVManagedObjectWithCachedMetadata)
{
    // Notifications are manual for this class, so setters announce their changes through
    // changeValueForKey or a will/did pair. The exception is isUpdatingHistoricalQuotes: its
    // setter merely assigns, and callers write it through setValueForKey so that observers are
    // told.
    cls.property("symbol", &RVQuoteClient::symbol, &RVQuoteClient::setSymbol)
        .property("quoteFeedIdentifier", &RVQuoteClient::quoteFeedIdentifier, &RVQuoteClient::setQuoteFeedIdentifier)
        .property("historicalQuotesFeedIdentifier", &RVQuoteClient::historicalQuotesFeedIdentifier,
                  &RVQuoteClient::setHistoricalQuotesFeedIdentifier)
        .property("historicalQuotesFeedSymbol", &RVQuoteClient::historicalQuotesFeedSymbol,
                  &RVQuoteClient::setHistoricalQuotesFeedSymbol)
        .property("error", &RVQuoteClient::error, &RVQuoteClient::setError)
        .property("status", &RVQuoteClient::status)
        .property("isUpdatingHistoricalQuotes", &RVQuoteClient::isUpdatingHistoricalQuotes,
                  &RVQuoteClient::setIsUpdatingHistoricalQuotes)
        .property("latestHistoricalQuotesUpdate", &RVQuoteClient::latestHistoricalQuotesUpdate,
                  &RVQuoteClient::setLatestHistoricalQuotesUpdate)
        .property("latestDate", &RVQuoteClient::latestDate)
        .property("earliestDate", &RVQuoteClient::earliestDate)
        .property("nextDate", &RVQuoteClient::nextDate)
        .property("quotePrice", &RVQuoteClient::quotePrice)
        .property("historicalQuotes",
                  [](const RVQuoteClient &c) -> kit::Value {
                      const std::shared_ptr<const RVHistoricalRecords> records = c.recordTable();
                      // No table gives an empty value, while a table without records gives an
                      // empty array, so a reader can tell a missing history from an empty one.
                      if (!records)
                          return kit::Value();
                      kit::Array array;
                      array.reserve(records->size());
                      for (std::size_t i = 0; i < records->size(); ++i)
                          array.push_back(kit::Value(records->quoteAt(i)));
                      return kit::Value(array);
                  })
        .dependentKey("status", {"error"})
        .dependentKey("historicalQuotesFeedSymbol", {"symbol"})
        .manualChangeNotification()
        .automaticChangeNotification({"isUpdatingHistoricalQuotes"});
}

kit::Decimal RVDecimalFromFloat(float value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    // Should the text not fit the buffer, the value is converted by way of double instead.
    if (result.ec != std::errc())
        return kit::Decimal(static_cast<double>(value));
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    // The shortest text of a float has at most nine digits: plain digits with a point are the parts
    // of the number as they stand (an exponent, an infinity or NaN go through the text).
    std::uint64_t mantissa = 0;
    int exponent = 0;
    bool negative = false, point = false, plain = !text.empty();
    std::size_t i = 0;
    if (plain && text[0] == '-') {
        negative = true;
        i = 1;
    }
    int digits = 0;
    for (; plain && i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            mantissa = mantissa * 10 + std::uint64_t(c - '0');
            // Each digit after the point moves the exponent down by one; the point itself adds
            // nothing to the mantissa.
            if (point)
                --exponent;
            // Eighteen digits stay well inside 64 bits; a longer text leaves the loop and is
            // parsed as text, so the mantissa cannot overflow.
            plain = ++digits <= 18;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            plain = false;
        }
    }
    // Minus zero also takes the text path, since its parts would be a zero mantissa with a sign.
    if (!plain || digits == 0 || (mantissa == 0 && negative))
        return kit::Decimal(text);
    return kit::Decimal::fromParts(mantissa, exponent, negative);
}

namespace {

kit::Decimal decimalFromFloat(float value) { return RVDecimalFromFloat(value); }

// Day comparisons in the merge and the fallback searches use this one conversion, so two times on
// the same calendar day count as equal whatever their hour.
QDate calendarDay(const kit::Date &date) { return date.toQDateTime().date(); }

} // namespace

RVQuoteClient::RVQuoteClient() = default;
RVQuoteClient::~RVQuoteClient() = default;

// Runs a change so that it leaves no undo step. Pending changes are processed first, while
// registration is still on, so that earlier edits keep their undo; they are processed again before
// registration is turned back on, or this change would be registered then. Without a context the
// change simply runs.
template <typename F>
void RVQuoteClient::withoutUndo(F &&change)
{
    kit::ManagedObjectContext *context = managedObjectContext();
    kit::UndoManager *undo = context ? context->undoManager() : nullptr;
    if (context)
        context->processPendingChanges();
    if (undo)
        undo->disableUndoRegistration();
    std::forward<F>(change)();
    if (context)
        context->processPendingChanges();
    if (undo)
        undo->enableUndoRegistration();
}

// ---- Stored keys ----

QString RVQuoteClient::symbol() const { return value(u"symbol").toString(); }

// The watch on the old symbol has to end before the value changes, because stopWatchingQuote reads
// the symbol from the store. The new symbol is watched only once it is stored.
void RVQuoteClient::setSymbol(const QString &newSymbol)
{
    stopWatchingQuote();
    // A null string removes the value, but an empty one is stored as it is, unlike in the setters
    // for the history keys below.
    setValue(u"symbol", newSymbol.isNull() ? kit::Value() : kit::Value(newSymbol));
    watchQuote();
}

QString RVQuoteClient::quoteFeedIdentifier() const { return value(u"quoteFeedIdentifier").toString(); }

// Goes through setQuoteFeed so that the stored identifier and the feed object change together. If
// the lookup finds no feed, the stored identifier is cleared.
void RVQuoteClient::setQuoteFeedIdentifier(const QString &identifier)
{
    setQuoteFeed(RVQuoteFeed::quoteFeedWithIdentifier(identifier));
}

// A stored identifier wins. Otherwise the search service with the same identifier as the quote
// feed names the source in its options, and without such a service the result is null.
QString RVQuoteClient::historicalQuotesFeedIdentifier() const
{
    const QString stored = value(u"historicalQuotesFeedIdentifier").toString();
    if (!stored.isEmpty())
        return stored;
    const QString feed = quoteFeedIdentifier();
    if (feed.isEmpty())
        return QString();
    if (RVInstrumentSearchService *service = RVInstrumentSearchService::instrumentSearchServiceWithIdentifier(feed))
        return service->options().value(QStringLiteral("HistoricalQuotesSource")).toString();
    return QString();
}

void RVQuoteClient::setHistoricalQuotesFeedIdentifier(const QString &identifier)
{
    // Storing nothing for an empty identifier brings back the fallback in the getter. The source
    // object already held is not replaced here.
    setValue(u"historicalQuotesFeedIdentifier", identifier.isEmpty() ? kit::Value() : kit::Value(identifier));
}

QString RVQuoteClient::historicalQuotesFeedSymbol() const
{
    const QString stored = value(u"historicalQuotesFeedSymbol").toString();
    // Most of the time the history goes by the quote's own symbol; a stored one overrides it. This
    // fallback is why the key is declared dependent on "symbol".
    return stored.isEmpty() ? symbol() : stored;
}

void RVQuoteClient::setHistoricalQuotesFeedSymbol(const QString &newSymbol)
{
    setValue(u"historicalQuotesFeedSymbol", newSymbol.isEmpty() ? kit::Value() : kit::Value(newSymbol));
}

RVQuote *RVQuoteClient::currentQuote() const { return dynamic_cast<RVQuote *>(object(u"currentQuote")); }

// ---- Feed and source ----

RVQuoteFeed *RVQuoteClient::quoteFeed()
{
    // Looked up from the stored identifier on first need and then kept. A lookup that finds
    // nothing is not remembered and is tried again on the next call.
    if (!quoteFeed_)
        quoteFeed_ = kit::Ref<RVQuoteFeed>(RVQuoteFeed::quoteFeedWithIdentifier(quoteFeedIdentifier()));
    return quoteFeed_.get();
}

// Swaps the feed in a fixed order: the old feed stops watching while it is still held, identifier
// and object change inside one announcement, and then the new feed starts watching. A null feed
// clears the stored identifier.
void RVQuoteClient::setQuoteFeed(RVQuoteFeed *feed)
{
    // Checks the member and not quoteFeed(), so a feed that was not yet looked up is not created
    // just to be stopped.
    if (quoteFeed_) {
        quoteFeed_->stopWatchingQuoteForSymbol(symbol(), this);
        quoteFeed_ = nullptr;
    }
    willChangeValueForKey(u"quoteFeed");
    setValue(u"quoteFeedIdentifier", feed ? kit::Value(feed->identifier()) : kit::Value());
    quoteFeed_ = kit::Ref<RVQuoteFeed>(feed);
    didChangeValueForKey(u"quoteFeed");
    watchQuote();
}

RVHistoricalQuotesSource *RVQuoteClient::historicalQuotesFeed()
{
    // Kept after the first successful lookup, like the quote feed. Changing the stored identifier
    // alone does not reach a source that is already held.
    if (!historicalQuotesFeed_)
        historicalQuotesFeed_ = kit::Ref<RVHistoricalQuotesSource>(
            RVHistoricalQuotesSource::historicalQuotesSourceWithIdentifier(historicalQuotesFeedIdentifier()));
    return historicalQuotesFeed_.get();
}

void RVQuoteClient::setHistoricalQuotesFeed(RVHistoricalQuotesSource *source)
{
    // Setting the source already held returns early, which also leaves the stored identifier
    // untouched.
    if (source == historicalQuotesFeed_.get())
        return;
    historicalQuotesFeed_ = kit::Ref<RVHistoricalQuotesSource>(source);
    setHistoricalQuotesFeedIdentifier(source ? source->identifier() : QString());
}

// Does nothing without a symbol. With a symbol but no feed there is nobody left to report or clear
// a failure, so an error from an earlier feed is removed here.
void RVQuoteClient::watchQuote()
{
    const QString s = symbol();
    if (s.isEmpty())
        return;
    if (RVQuoteFeed *feed = quoteFeed())
        feed->watchQuoteForSymbol(s, this);
    else
        setError(QString());
}

// Uses the symbol stored at the time of the call, so it must run before that symbol is changed.
void RVQuoteClient::stopWatchingQuote()
{
    if (RVQuoteFeed *feed = quoteFeed())
        feed->stopWatchingQuoteForSymbol(symbol(), this);
}

void RVQuoteClient::setError(const QString &text)
{
    // QString compares null and empty as equal, so clearing an error that is not there announces
    // nothing. A real change also reaches observers of "status", which depends on "error".
    if (text == error_)
        return;
    changeValueForKey(u"error", [&] { error_ = text; });
}

// Gives the feed the quote object of this client and clears the error of an earlier failure. The
// result is null when the client has no current quote.
kit::Object *RVQuoteClient::instrumentQuoteFeedQuote(RVQuoteFeed &)
{
    setError(QString());
    return currentQuote();
}

void RVQuoteClient::instrumentQuoteFeedUpdateFailedWithReason(RVQuoteFeed &, const QString &reason)
{
    // The text stays until a feed asks for the quote again, another failure replaces it, or the
    // watch is started without a feed.
    setError(reason);
}

// ---- History ----

void RVQuoteClient::setIsUpdatingHistoricalQuotes(bool updating) { isUpdatingHistoricalQuotes_ = updating; }

void RVQuoteClient::setLatestHistoricalQuotesUpdate(const std::optional<kit::Date> &date)
{
    changeValueForKey(u"latestHistoricalQuotesUpdate", [&] { latestHistoricalQuotesUpdate_ = date; });
}

std::optional<RVHistoricalQuoteList> RVQuoteClient::historicalQuotes()
{
    loadIfNeeded();
    // No value means that there is still no table after loadIfNeeded; a table without records
    // gives an empty list instead.
    if (!records_)
        return std::nullopt;
    return records_->quotes();
}

// These scopes nest: each one remembers the scope around it and becomes the current one, and its
// destructor puts the outer one back. They therefore have to end in the reverse order of their
// making, on the main thread.
RVQuoteClient::UnloadedHistoryNotes::UnloadedHistoryNotes() : outer_(unloadedHistoryNotes_)
{
    KIT_ASSERT_MAIN_THREAD();
    unloadedHistoryNotes_ = this;
}

RVQuoteClient::UnloadedHistoryNotes::~UnloadedHistoryNotes() { unloadedHistoryNotes_ = outer_; }

// Adds this client to the innermost scope, if there is one. Outer scopes are not told, and calls
// off the main thread are ignored.
void RVQuoteClient::noteUnloadedHistory()
{
    UnloadedHistoryNotes *notes = unloadedHistoryNotes_;
    if (!notes || !kit::isMainThread())
        return;
    // The set keeps a client from being listed twice, while the list keeps the order in which
    // clients were first noted.
    if (notes->noted_.insert(this).second)
        notes->clients_.emplace_back(this);
}

// Puts a whole new table in place inside one announcement. Tables are const and shared, so a
// reader still holding the old one keeps a consistent history. Both counters rise here;
// loadHistoricalQuotes compares historyGeneration_ to notice that a list was set while it was
// reading.
void RVQuoteClient::replaceRecords(std::shared_ptr<const RecordTable> records)
{
    changeValueForKey(u"historicalQuotes", [&] {
        records_ = std::move(records);
        ++historyReplacements_;
        ++historyGeneration_;
    });
}

void RVQuoteClient::setHistoricalQuotes(const std::optional<RVHistoricalQuoteList> &quotes)
{
    std::shared_ptr<const RecordTable> records =
        quotes ? std::make_shared<const RecordTable>(RVHistoricalRecords::fromQuotes(*quotes)) : nullptr;
    // The same records (or none again) change nothing and save nothing.
    if (bool(records) == bool(records_) && (!records || *records == *records_))
        return;
    // The table was compared by value before this point, so setting equal records neither
    // announces nor writes. An absent list takes the table away, and the save that follows then
    // writes an empty one.
    withoutUndo([&] { replaceRecords(std::move(records)); });
    saveHistoricalQuotes();
}

// Reads the stored history on the worker queue and installs it on the main thread. The document
// reference travels with the work because the store pointer points into that same object and would
// dangle without it.
void RVQuoteClient::loadHistoricalQuotes()
{
    kit::Ref<kit::Object> document = persistentDocument(managedObjectContext());
    auto *store = dynamic_cast<RVHistoricalQuotesStore *>(document.get());
    // Taken here so that the worker needs nothing from the managed object itself.
    const QString id = stringID();
    withoutUndo([&] { setValueForKey(kit::Value(true), u"isUpdatingHistoricalQuotes"); });
    kit::Ref<RVQuoteClient> self(this);
    // Any replaceRecords before the result arrives raises the counter, and the loaded table is
    // then dropped in favour of the newer one.
    const unsigned generation = historyGeneration_;
    // The worker hands its references back to the main thread with the result: the client and the
    // document are let go there, never on the worker (where the last one would end the document).
    RVRunOnQueue(RVApplicationServices::sharedInstance().mainOperationQueue(),
                 [self, document, store, id, generation]() mutable {
                     // Read on the worker as plain values: no record object is made.
                     std::shared_ptr<const RecordTable> loaded;
                     if (store) {
                         if (std::optional<RVHistoricalRecords> read = store->loadHistoricalRecordsForQuoteClient(id))
                             loaded = std::make_shared<const RecordTable>(std::move(*read));
                     }
                     // With no store, or nothing stored, an empty table is installed. The history
                     // then counts as loaded, not as still missing.
                     if (!loaded)
                         loaded = std::make_shared<const RecordTable>();
                     RVRunOnMainThread(false,
                                       [self = std::move(self), document = std::move(document),
                                        loaded = std::move(loaded), generation]() mutable {
                                           // The client may have left its context while the worker
                                           // was reading; nothing is changed or downloaded for it
                                           // then.
                                           if (!self->managedObjectContext())
                                               return;
                                           self->withoutUndo([&] {
                                               // A list set while the load waited stays; the load still ends.
                                               if (generation == self->historyGeneration_ && !self->records_)
                                                   self->replaceRecords(std::move(loaded));
                                               self->setValueForKey(kit::Value(false), u"isUpdatingHistoricalQuotes");
                                           });
                                           // Has to come after the flag is lowered, because
                                           // updateHistoricalQuotes returns at once while the flag
                                           // is up.
                                           self->ensureHistoricalQuotesUpdated();
                                       });
                 });
}

// Reads the history on the calling thread, for a caller that needs it now. If a background load is
// under way, it lowers the flag itself and then checks for an update, so this method starts one
// only when the flag is down.
void RVQuoteClient::loadHistoricalQuotesAtOnce()
{
    KIT_ASSERT_MSG(kit::isMainThread(), "[NSThread currentThread] == [NSThread mainThread]");
    if (records_ || !managedObjectContext())
        return;
    kit::Ref<kit::Object> document = persistentDocument(managedObjectContext());
    auto *store = dynamic_cast<RVHistoricalQuotesStore *>(document.get());
    std::optional<RVHistoricalRecords> loaded;
    if (store)
        loaded = store->loadHistoricalRecordsForQuoteClient(stringID());
    // A load under way finds the list set and keeps it.
    withoutUndo([&] {
        replaceRecords(std::make_shared<const RecordTable>(loaded ? std::move(*loaded) : RVHistoricalRecords()));
    });
    // As after a load in the background: a history older than half a day is brought up to date.
    if (!isUpdatingHistoricalQuotes_)
        ensureHistoricalQuotesUpdated();
}

// Starts a download unless the last stamped one is too recent. With the registered 43200 seconds
// (twelve hours), a stamp at 08:00 holds back calls until 20:00. Without a stamp the download is
// tried at once.
void RVQuoteClient::ensureHistoricalQuotesUpdated()
{
    // Daily history changes once a day; two automatic downloads a day keep it current without asking
    // the source again on every launch.
    static const bool registered = [] {
        kit::UserDefaults::standard().registerDefaults(
            kit::Dictionary{{QStringLiteral("MinimumTimeBetweenAutomaticHistoricalQuoteUpdates"), 43200.0}});
        return true;
    }();
    (void)registered;
    if (latestHistoricalQuotesUpdate_) {
        const double interval = kit::UserDefaults::standard().doubleForKey(
            QStringLiteral("MinimumTimeBetweenAutomaticHistoricalQuoteUpdates"));
        if (kit::Date::now().timeIntervalSinceReferenceDate() <
            latestHistoricalQuotesUpdate_->timeIntervalSinceReferenceDate() + interval)
            return;
    }
    updateHistoricalQuotes();
}

// Asks the source for the days after the newest record. Returns quietly when a load or download is
// running, when no source or symbol is set, or when no finished day is lacking.
void RVQuoteClient::updateHistoricalQuotes()
{
    KIT_ASSERT_MSG(kit::isMainThread(), "[NSThread currentThread] == [NSThread mainThread]");
    // Tests the member without looking the source up, so it must have been set before by
    // awakeFromFetch, by the setter or by a call of historicalQuotesFeed().
    if (isUpdatingHistoricalQuotes_ || !historicalQuotesFeed_)
        return;
    const QString historySymbol = historicalQuotesFeedSymbol();
    if (historySymbol.isEmpty())
        return;
    const std::optional<kit::Date> next = nextDate();
    const kit::Date now = kit::Date::now();
    // With a newest record from Friday, next is Monday. Nothing is asked on Saturday, Sunday or
    // Monday itself; from Tuesday on, the request starts at Monday. Without any record next is
    // empty and the source is asked without a starting date.
    if (next && next->timeIntervalSinceReferenceDate() >= dateOfBeginningOfDay(now).timeIntervalSinceReferenceDate())
        return;
    // Raised before the source is asked; each of its three answers (quotes, failure, cancellation)
    // lowers it again through endDownload.
    withoutUndo([&] { setValueForKey(kit::Value(true), u"isUpdatingHistoricalQuotes"); });
    // The local reference keeps the source alive through the call even if the client's own is
    // replaced meanwhile.
    kit::Ref<RVHistoricalQuotesSource> source = historicalQuotesFeed_;
    source->getHistoricalQuotesForSymbol(historySymbol, next, now, this);
}

// Gives one record per calendar day, and a delivered record replaces the loaded one of its day.
// Loaded closes of 10 for 3 March and delivered ones of 11 for 3 March and 12 for 4 March give 4
// March with 12, then 3 March with 11.
RVHistoricalQuoteList RVQuoteClient::mergedHistoricalQuotes(const RVHistoricalQuoteList &delivered,
                                                            const RVHistoricalQuoteList &loaded)
{
    // By calendar day, newest first; records without a date cannot be placed and are left out.
    std::map<QDate, kit::Ref<RVHistoricalQuote>, std::greater<QDate>> byDay;
    // emplace keeps the first loaded record of a day, whereas insert_or_assign below lets the last
    // delivered one win.
    for (const auto &quote : loaded)
        if (quote && quote->date())
            byDay.emplace(calendarDay(*quote->date()), quote);
    for (const auto &quote : delivered)
        if (quote && quote->date())
            byDay.insert_or_assign(calendarDay(*quote->date()), quote);
    RVHistoricalQuoteList merged;
    merged.reserve(byDay.size());
    for (auto &entry : byDay)
        merged.push_back(std::move(entry.second));
    return merged;
}

// Moves the answer to the main thread, where the table and the flag are changed. The captured
// reference keeps the client alive until then, and the list is copied.
void RVQuoteClient::historicalQuotesSourceGotQuotes(RVHistoricalQuotesSource &, const RVHistoricalQuoteList &quotes)
{
    kit::Ref<RVQuoteClient> self(this);
    RVRunOnMainThread(false, [self, quotes] { self->applyDeliveredQuotes(quotes); });
}

void RVQuoteClient::applyDeliveredQuotes(const RVHistoricalQuoteList &delivered)
{
    if (!managedObjectContext())
        return;
    // Records that are no day of the calendar would stay in the cache file for ever.
    RVHistoricalQuoteList quotes;
    quotes.reserve(delivered.size());
    for (const kit::Ref<RVHistoricalQuote> &quote : delivered)
        if (quote && quote->date() &&
            RVHistoricalQuoteCacheFiles::isPlausibleRecordDate(quote->date()->timeIntervalSinceReferenceDate()))
            quotes.push_back(quote);
    // The return for an empty delivery leaves only this lambda. The save and the stamp below still
    // happen, so a source with nothing new is not asked again before the interval has passed.
    withoutUndo([&] {
        if (quotes.empty()) {
            // Announced all the same, as a delivery always was.
            changeValueForKey(u"historicalQuotes", [] {});
            return;
        }
        // The loaded records as objects only for the merge of this one history.
        const RVHistoricalQuoteList merged =
            mergedHistoricalQuotes(quotes, records_ ? records_->quotes() : RVHistoricalQuoteList());
        replaceRecords(std::make_shared<const RecordTable>(RVHistoricalRecords::fromQuotes(merged)));
    });
    saveHistoricalQuotes();
    endDownload(true);
}

// Lowers the flag and, if asked, stamps the time that ensureHistoricalQuotesUpdated measures from.
// Deliveries and failures stamp, so a failing source also waits out the interval; a cancelled
// download does not, so the next check may start another.
void RVQuoteClient::endDownload(bool stamp)
{
    withoutUndo([&] {
        setValueForKey(kit::Value(false), u"isUpdatingHistoricalQuotes");
        if (stamp)
            setLatestHistoricalQuotesUpdate(kit::Date::now());
    });
}

void RVQuoteClient::historicalQuotesSourceFailedWithError(RVHistoricalQuotesSource &, const RVError &)
{
    kit::Ref<RVQuoteClient> self(this);
    RVRunOnMainThread(false, [self] {
        if (self->managedObjectContext())
            self->endDownload(true);
    });
}

void RVQuoteClient::historicalQuotesSourceCancelled(RVHistoricalQuotesSource &)
{
    kit::Ref<RVQuoteClient> self(this);
    RVRunOnMainThread(false, [self] {
        if (self->managedObjectContext())
            self->endDownload(false);
    });
}

// Writes the table to the document's store, or an empty one when there is no table. The lock lets
// one save of this client run at a time. Without a document that is a history store nothing is
// written.
void RVQuoteClient::saveHistoricalQuotes()
{
    std::lock_guard lock(saveMutex_);
    kit::Ref<kit::Object> document = persistentDocument(managedObjectContext());
    if (auto *store = dynamic_cast<RVHistoricalQuotesStore *>(document.get()))
        store->saveHistoricalRecords(records_ ? *records_ : RVHistoricalRecords(), stringID());
}

// The newest record stands at index 0. Neither this nor earliestDate loads the history: without a
// table, or with an empty one, they give no date.
std::optional<kit::Date> RVQuoteClient::latestDate() const
{
    if (!records_ || records_->empty())
        return std::nullopt;
    return records_->dateAt(0);
}

std::optional<kit::Date> RVQuoteClient::earliestDate() const
{
    if (!records_ || records_->empty())
        return std::nullopt;
    // The check for an empty table comes first, since size() - 1 on zero would wrap round to a
    // huge index.
    return records_->dateAt(records_->size() - 1);
}

std::optional<kit::Date> RVQuoteClient::nextDate() const
{
    const std::optional<kit::Date> latest = latestDate();
    if (!latest)
        return std::nullopt;
    return nextWeekdayAfter(*latest);
}

std::optional<kit::Date> RVQuoteClient::nextWeekdayAfter(const kit::Date &date)
{
    // A date beyond the calendar has no next day; otherwise a weekday is at most three days on.
    if (!RVHistoricalQuoteCacheFiles::isPlausibleRecordDate(date.timeIntervalSinceReferenceDate()))
        return std::nullopt;
    kit::Date next = date;
    // From a Friday the steps are Saturday (6), Sunday (7) and Monday (1), and Monday is returned.
    // The time of day is carried along, because each step adds 86400 seconds.
    for (int days = 0; days < 7; ++days) {
        next = kit::Date::fromTimeIntervalSinceReferenceDate(next.timeIntervalSinceReferenceDate() + 86400.0);
        const QDate day = next.toQDateTime().date();
        if (!day.isValid())
            return std::nullopt;
        // Qt counts Monday as 1 and Sunday as 7, so below 6 means Monday to Friday. Holidays are
        // not considered.
        if (day.dayOfWeek() < 6)
            return next;
    }
    return std::nullopt;
}

// Works out a day's limits once, so that later comparisons are plain integer ones. The start
// belongs to the day and the next day's start does not. When the limits cannot be formed, bounded
// stays false and callers compare calendar days instead.
RVQuoteClient::DayBounds RVQuoteClient::DayBounds::ofDate(const kit::Date &date)
{
    DayBounds bounds;
    bounds.day = calendarDay(date);
    if (!bounds.day.isValid())
        return bounds;
    // A millisecond's local day is this day exactly from the day's start to the next day's.
    const QDateTime start = bounds.day.startOfDay();
    // Taken from the calendar and not as start plus 24 hours, because a day on which the clocks
    // change lasts 23 or 25 hours.
    const QDateTime next = bounds.day.addDays(1).startOfDay();
    bounds.bounded = start.isValid() && next.isValid();
    if (bounds.bounded) {
        bounds.start = start.toMSecsSinceEpoch();
        bounds.nextDayStart = next.toMSecsSinceEpoch();
    }
    return bounds;
}

kit::Ref<RVHistoricalQuote> RVQuoteClient::historicalQuoteAtDate(const kit::Date &date)
{
    return historicalQuoteAtDay(DayBounds::ofDate(date));
}

// Gives the index of the newest record on or before the day, or size() when every record is later.
// The position is handed on to recordBefore; the search by calendar day below leaves it untouched.
std::size_t RVQuoteClient::recordAtDay(const RecordTable &records, const DayBounds &day, std::size_t *position)
{
    if (day.bounded)
        return records.recordBefore(day.nextDayStart, position);
    // Newest first: the first record whose day is not after the date's day (a record without a date
    // is after every day).
    std::size_t first = 0, count = records.size();
    // For records of the days 10, 9, 7 and 6 and the day 8: index 2 (day 7) is not after it, so
    // the first two remain; index 1 (day 9) is after it, so first becomes 2. The result is day 7.
    while (count > 0) {
        const std::size_t half = count / 2;
        const std::optional<kit::Date> date = records.dateAt(first + half);
        if (!date || calendarDay(*date) > day.day) {
            first += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    return first;
}

kit::Ref<RVHistoricalQuote> RVQuoteClient::historicalQuoteAtDay(const DayBounds &day)
{
    loadIfNeeded();
    if (!records_)
        return {};
    // On a day without trading this finds the last record before it; a day earlier than the whole
    // history gives an empty reference.
    const std::size_t found = recordAtDay(*records_, day, nullptr);
    return found < records_->size() ? records_->quoteAt(found) : kit::Ref<RVHistoricalQuote>();
}

std::optional<kit::Decimal> RVQuoteClient::quotePrice() const
{
    const RVQuote *quote = currentQuote();
    if (!quote)
        return std::nullopt;
    // With the setting on, a bid of 9.90 wins over a price of 10.00; with it off the result is
    // 10.00. If either is missing the setting makes no difference, since price() itself reads the
    // bid when no price is stored.
    if (kit::UserDefaults::standard().boolForKey(QStringLiteral("MarkedValueBasedOnBid"))) {
        if (std::optional<kit::Decimal> bid = quote->bid())
            return bid;
        return quote->price();
    }
    return quote->price();
}

std::optional<kit::Decimal> RVQuoteClient::priceAtDate(const kit::Date &date)
{
    return priceAtDay(date, DayBounds::ofDate(date));
}

std::optional<kit::Decimal> RVQuoteClient::priceAtDay(const kit::Date &date, const DayBounds &day,
                                                      std::size_t *position)
{
    return priceAtDay(date, day, position, currentPrice());
}

// Gathers the quote's time and price into one value, so that a caller asking for many days can
// pass it to priceAtDay and need not read the quote and the setting each time.
RVQuoteClient::CurrentPrice RVQuoteClient::currentPrice() const
{
    CurrentPrice current;
    if (const RVQuote *quote = currentQuote()) {
        current.time = quote->time();
        if (current.time)
            current.milliseconds = current.time->toMSecsSinceEpoch(&current.representable);
    }
    current.price = quotePrice();
    return current;
}

// The current price serves the quote's own day and any later moment. For a quote from Friday 16:00
// it serves Friday 09:00 and Sunday, but not Thursday, which needs the history. A quote without a
// time serves no day.
bool RVQuoteClient::currentPriceServesDay(const kit::Date &date, const DayBounds &day, const CurrentPrice &current)
{
    const std::optional<kit::Date> &time = current.time;
    if (!time)
        return false;
    bool sameDay = false;
    if (day.day.isValid() && day.bounded) {
        // The quote's milliseconds count only if they are representable; otherwise the comparison
        // of the two times below decides alone.
        sameDay = current.representable && day.start <= current.milliseconds && current.milliseconds < day.nextDayStart;
    } else if (day.day.isValid()) {
        sameDay = calendarDay(*time) == day.day;
    }
    return sameDay || date.timeIntervalSinceReferenceDate() > time->timeIntervalSinceReferenceDate();
}

std::optional<kit::Decimal> RVQuoteClient::priceAtDay(const kit::Date &date, const DayBounds &day,
                                                      std::size_t *position, const CurrentPrice &current)
{
    // priceInRecords needs the limits of the day, so a day without them is handled here, by
    // calendar day.
    if (!day.bounded) {
        if (currentPriceServesDay(date, day, current))
            return current.price;
        loadIfNeeded();
        if (records_) {
            const std::size_t found = recordAtDay(*records_, day, position);
            if (found < records_->size())
                return decimalFromFloat(records_->closes[found]);
        }
        // The current price is the last resort, also for a day before the earliest record.
        return current.price;
    }
    loadIfNeeded();
    return priceInRecords(records_.get(), date, day, position, current);
}

// The day must be bounded, because nextDayStart is used unchecked. It reads nothing from the
// client, so table and quote snapshot come from the caller; the table may be null, and the answer
// is then the current price.
std::optional<kit::Decimal> RVQuoteClient::priceInRecords(const RecordTable *records, const kit::Date &date,
                                                          const DayBounds &day, std::size_t *position,
                                                          const CurrentPrice &current)
{
    if (currentPriceServesDay(date, day, current))
        return current.price;
    if (records) {
        const std::size_t found = records->recordBefore(day.nextDayStart, position);
        if (found < records->size())
            return decimalFromFloat(records->closes[found]);
    }
    return current.price;
}

// Starts from the quote's low or high and takes a record only when it goes strictly beyond that.
// With a quote high of 105 and record highs of 101, 108 and 108, the result is 108 with the date
// of the first 108, the newer one.
std::optional<kit::Decimal> RVQuoteClient::extremePriceSinceDate(const kit::Date &since,
                                                                 std::optional<kit::Date> *peakDate, bool lowest)
{
    const RVQuote *quote = currentQuote();
    std::optional<kit::Date> peak = quote ? quote->time() : std::nullopt;
    std::optional<kit::Decimal> running = quote ? (lowest ? quote->low() : quote->high()) : std::nullopt;
    const std::optional<kit::Decimal> price = quote ? quote->price() : std::nullopt;
    auto beyond = [lowest](const kit::Decimal &a, const kit::Decimal &b) { return lowest ? a < b : a > b; };
    // The quote's price may lie outside its own low and high, or these may be missing; the price
    // then becomes the starting value, still with the quote's time.
    if (!running || (price && beyond(*price, *running)))
        running = price;
    // Uses the table as it is and does not load one, so without a table the answer comes from the
    // quote alone.
    if (const RecordTable *records = records_.get()) {
        const double from = since.timeIntervalSinceReferenceDate();
        const std::vector<float> &values = lowest ? records->lows : records->highs;
        // The records are newest first. A float's shortest text keeps the floats' order, so the
        // extreme record is found among the floats and only it is made a decimal: the first record
        // of the extreme value, taken when it is beyond the quote's (as a walk record by record
        // taking each one beyond the running extreme would end). Not-a-number or infinite values,
        // which have no such order, are walked as decimals.
        std::size_t end = 0;
        // Records are compared with the exact time since, not its day, and one at that very time
        // is included. The newest-first order lets the scan stop at the first older record; one
        // without a date ends it as well.
        while (end < records->size() && !std::isnan(records->seconds[end]) && records->seconds[end] >= from)
            ++end;
        std::optional<std::size_t> extreme;
        bool ordered = true;
        for (std::size_t i = 0; i < end && ordered; ++i) {
            const float value = values[i];
            ordered = std::isfinite(value);
            // The strict comparison keeps the newest of several equal records.
            if (ordered && (!extreme || (lowest ? value < values[*extreme] : value > values[*extreme])))
                extreme = i;
        }
        if (ordered) {
            if (extreme) {
                const kit::Decimal value = decimalFromFloat(values[*extreme]);
                if (!running || beyond(value, *running)) {
                    running = value;
                    peak = records->dateAt(*extreme);
                }
            }
        } else {
            for (std::size_t i = 0; i < end; ++i) {
                const kit::Decimal value = decimalFromFloat(values[i]);
                if (!running || beyond(value, *running)) {
                    running = value;
                    peak = records->dateAt(i);
                }
            }
        }
    }
    // Written whatever the outcome, and emptied when neither the quote nor a record supplied a
    // date.
    if (peakDate)
        *peakDate = peak;
    return running;
}

std::optional<kit::Decimal> RVQuoteClient::lowestPriceSinceDate(const kit::Date &since,
                                                                std::optional<kit::Date> *peakDate)
{
    return extremePriceSinceDate(since, peakDate, true);
}

std::optional<kit::Decimal> RVQuoteClient::highestPriceSinceDate(const kit::Date &since,
                                                                 std::optional<kit::Date> *peakDate)
{
    return extremePriceSinceDate(since, peakDate, false);
}

// ---- Life cycle ----

void RVQuoteClient::awakeFromInsert()
{
    RVManagedObjectWithCachedMetadata::awakeFromInsert();
    kit::ManagedObjectContext *context = managedObjectContext();
    if (!context)
        return;
    // A new client gets its own empty quote at once, linked from both ends, so the feed has an
    // object to fill. RVQuote drops itself on saving when no client owns it.
    kit::Ref<kit::ManagedObject> quote = context->insertNewObject(u"Quote");
    if (quote) {
        quote->setObject(u"quoteClient", this);
        setObject(u"currentQuote", quote.get());
    }
}

void RVQuoteClient::awakeFromFetch()
{
    RVManagedObjectWithCachedMetadata::awakeFromFetch();
    // A client read from the store starts watching straight away. The history source is looked up
    // here too, because updateHistoricalQuotes does not do it.
    watchQuote();
    historicalQuotesFeed_ = kit::Ref<RVHistoricalQuotesSource>(
        RVHistoricalQuotesSource::historicalQuotesSourceWithIdentifier(historicalQuotesFeedIdentifier()));
}

void RVQuoteClient::didTurnIntoFault()
{
    // Stops by client and not by symbol, so no stored value has to be read from an object that has
    // just become a fault. A feed that was never looked up is not created for this.
    if (quoteFeed_)
        quoteFeed_->stopWatchingQuoteForClient(this);
    quoteFeed_ = nullptr;
    // The table is dropped without an announcement. historyReplacements_ still rises, so code
    // comparing it sees that the table has changed, while historyGeneration_ stays as it is.
    records_.reset();
    ++historyReplacements_;
    RVManagedObjectWithCachedMetadata::didTurnIntoFault();
}
