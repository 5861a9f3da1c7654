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
#include <limits>
#include <map>

using DateExtensions::dateOfBeginningOfDay;

void RVRegisterQuoteClientClasses()
{
    kit::ManagedObjectContext::registerClass<RVQuoteClient>(QStringLiteral("QuoteClient"));
}

KIT_CLASS(RVQuoteClient, RVManagedObjectWithCachedMetadata)
{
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
                      const auto &quotes = c.loadedHistoricalQuotes();
                      if (!quotes)
                          return kit::Value();
                      kit::Array array;
                      array.reserve(quotes->size());
                      for (const auto &q : *quotes)
                          array.push_back(kit::Value(q));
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
            if (point)
                --exponent;
            plain = ++digits <= 18;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            plain = false;
        }
    }
    if (!plain || digits == 0 || (mantissa == 0 && negative))
        return kit::Decimal(text);
    return kit::Decimal::fromParts(mantissa, exponent, negative);
}

namespace {

kit::Decimal decimalFromFloat(float value) { return RVDecimalFromFloat(value); }

QDate calendarDay(const kit::Date &date) { return date.toQDateTime().date(); }

} // namespace

RVQuoteClient::RVQuoteClient() = default;
RVQuoteClient::~RVQuoteClient() = default;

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

void RVQuoteClient::setSymbol(const QString &newSymbol)
{
    stopWatchingQuote();
    setValue(u"symbol", newSymbol.isNull() ? kit::Value() : kit::Value(newSymbol));
    watchQuote();
}

QString RVQuoteClient::quoteFeedIdentifier() const { return value(u"quoteFeedIdentifier").toString(); }

void RVQuoteClient::setQuoteFeedIdentifier(const QString &identifier)
{
    setQuoteFeed(RVQuoteFeed::quoteFeedWithIdentifier(identifier));
}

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
    setValue(u"historicalQuotesFeedIdentifier", identifier.isEmpty() ? kit::Value() : kit::Value(identifier));
}

QString RVQuoteClient::historicalQuotesFeedSymbol() const
{
    const QString stored = value(u"historicalQuotesFeedSymbol").toString();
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
    if (!quoteFeed_)
        quoteFeed_ = kit::Ref<RVQuoteFeed>(RVQuoteFeed::quoteFeedWithIdentifier(quoteFeedIdentifier()));
    return quoteFeed_.get();
}

void RVQuoteClient::setQuoteFeed(RVQuoteFeed *feed)
{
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
    if (!historicalQuotesFeed_)
        historicalQuotesFeed_ = kit::Ref<RVHistoricalQuotesSource>(
            RVHistoricalQuotesSource::historicalQuotesSourceWithIdentifier(historicalQuotesFeedIdentifier()));
    return historicalQuotesFeed_.get();
}

void RVQuoteClient::setHistoricalQuotesFeed(RVHistoricalQuotesSource *source)
{
    if (source == historicalQuotesFeed_.get())
        return;
    historicalQuotesFeed_ = kit::Ref<RVHistoricalQuotesSource>(source);
    setHistoricalQuotesFeedIdentifier(source ? source->identifier() : QString());
}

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

void RVQuoteClient::stopWatchingQuote()
{
    if (RVQuoteFeed *feed = quoteFeed())
        feed->stopWatchingQuoteForSymbol(symbol(), this);
}

void RVQuoteClient::setError(const QString &text)
{
    if (text == error_)
        return;
    changeValueForKey(u"error", [&] { error_ = text; });
}

kit::Object *RVQuoteClient::instrumentQuoteFeedQuote(RVQuoteFeed &)
{
    setError(QString());
    return currentQuote();
}

void RVQuoteClient::instrumentQuoteFeedUpdateFailedWithReason(RVQuoteFeed &, const QString &reason)
{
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
    if (!historicalQuotes_ && !isUpdatingHistoricalQuotes_)
        loadHistoricalQuotes();
    return historicalQuotes_;
}

void RVQuoteClient::setHistoricalQuotes(const std::optional<RVHistoricalQuoteList> &quotes)
{
    const bool same = quotes.has_value() == historicalQuotes_.has_value() &&
        (!quotes || std::equal(quotes->begin(), quotes->end(), historicalQuotes_->begin(), historicalQuotes_->end()));
    if (same)
        return;
    withoutUndo([&] {
        changeValueForKey(u"historicalQuotes", [&] {
            historicalQuotes_ = quotes;
            historyReplaced();
            ++historyGeneration_;
        });
    });
    saveHistoricalQuotes();
}

void RVQuoteClient::loadHistoricalQuotes()
{
    kit::Ref<kit::Object> document = persistentDocument(managedObjectContext());
    auto *store = dynamic_cast<RVHistoricalQuotesStore *>(document.get());
    const QString id = stringID();
    withoutUndo([&] { setValueForKey(kit::Value(true), u"isUpdatingHistoricalQuotes"); });
    kit::Ref<RVQuoteClient> self(this);
    const unsigned generation = historyGeneration_;
    // The worker hands its references back to the main thread with the result: the client and the
    // document are let go there, never on the worker (where the last one would end the document).
    RVRunOnQueue(RVApplicationServices::sharedInstance().mainOperationQueue(),
                 [self, document, store, id, generation]() mutable {
                     std::optional<RVHistoricalQuoteList> loaded;
                     if (store)
                         loaded = store->loadHistoricalQuotesForQuoteClient(id);
                     RVRunOnMainThread(false,
                                       [self = std::move(self), document = std::move(document),
                                        loaded = std::move(loaded), generation] {
                                           if (!self->managedObjectContext())
                                               return;
                                           self->withoutUndo([&] {
                                               // A list set while the load waited stays; the load still ends.
                                               if (generation == self->historyGeneration_ && !self->historicalQuotes_) {
                                                   self->changeValueForKey(u"historicalQuotes", [&] {
                                                       self->historicalQuotes_ =
                                                           loaded ? *loaded : RVHistoricalQuoteList();
                                                       self->historyReplaced();
                                                       ++self->historyGeneration_;
                                                   });
                                               }
                                               self->setValueForKey(kit::Value(false), u"isUpdatingHistoricalQuotes");
                                           });
                                           self->ensureHistoricalQuotesUpdated();
                                       });
                 });
}

void RVQuoteClient::loadHistoricalQuotesAtOnce()
{
    KIT_ASSERT_MSG(kit::isMainThread(), "[NSThread currentThread] == [NSThread mainThread]");
    if (historicalQuotes_ || !managedObjectContext())
        return;
    kit::Ref<kit::Object> document = persistentDocument(managedObjectContext());
    auto *store = dynamic_cast<RVHistoricalQuotesStore *>(document.get());
    std::optional<RVHistoricalQuoteList> loaded;
    if (store)
        loaded = store->loadHistoricalQuotesForQuoteClient(stringID());
    // A load under way finds the list set and keeps it.
    withoutUndo([&] {
        changeValueForKey(u"historicalQuotes", [&] {
            historicalQuotes_ = loaded ? *loaded : RVHistoricalQuoteList();
            historyReplaced();
            ++historyGeneration_;
        });
    });
    // As after a load in the background: a history older than half a day is brought up to date.
    if (!isUpdatingHistoricalQuotes_)
        ensureHistoricalQuotesUpdated();
}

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

void RVQuoteClient::updateHistoricalQuotes()
{
    KIT_ASSERT_MSG(kit::isMainThread(), "[NSThread currentThread] == [NSThread mainThread]");
    if (isUpdatingHistoricalQuotes_ || !historicalQuotesFeed_)
        return;
    const QString historySymbol = historicalQuotesFeedSymbol();
    if (historySymbol.isEmpty())
        return;
    const std::optional<kit::Date> next = nextDate();
    const kit::Date now = kit::Date::now();
    if (next && next->timeIntervalSinceReferenceDate() >= dateOfBeginningOfDay(now).timeIntervalSinceReferenceDate())
        return;
    withoutUndo([&] { setValueForKey(kit::Value(true), u"isUpdatingHistoricalQuotes"); });
    kit::Ref<RVHistoricalQuotesSource> source = historicalQuotesFeed_;
    source->getHistoricalQuotesForSymbol(historySymbol, next, now, this);
}

RVHistoricalQuoteList RVQuoteClient::mergedHistoricalQuotes(const RVHistoricalQuoteList &delivered,
                                                            const RVHistoricalQuoteList &loaded)
{
    // By calendar day, newest first; records without a date cannot be placed and are left out.
    std::map<QDate, kit::Ref<RVHistoricalQuote>, std::greater<QDate>> byDay;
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
    withoutUndo([&] {
        changeValueForKey(u"historicalQuotes", [&] {
            if (!quotes.empty()) {
                historicalQuotes_ =
                    mergedHistoricalQuotes(quotes, historicalQuotes_ ? *historicalQuotes_ : RVHistoricalQuoteList());
                historyReplaced();
                ++historyGeneration_;
            }
        });
    });
    saveHistoricalQuotes();
    endDownload(true);
}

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

void RVQuoteClient::saveHistoricalQuotes()
{
    std::lock_guard lock(saveMutex_);
    kit::Ref<kit::Object> document = persistentDocument(managedObjectContext());
    if (auto *store = dynamic_cast<RVHistoricalQuotesStore *>(document.get()))
        store->saveHistoricalQuotes(historicalQuotes_ ? *historicalQuotes_ : RVHistoricalQuoteList(), stringID());
}

std::optional<kit::Date> RVQuoteClient::latestDate() const
{
    if (!historicalQuotes_ || historicalQuotes_->empty())
        return std::nullopt;
    return historicalQuotes_->front()->date();
}

std::optional<kit::Date> RVQuoteClient::earliestDate() const
{
    if (!historicalQuotes_ || historicalQuotes_->empty())
        return std::nullopt;
    return historicalQuotes_->back()->date();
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
    for (int days = 0; days < 7; ++days) {
        next = kit::Date::fromTimeIntervalSinceReferenceDate(next.timeIntervalSinceReferenceDate() + 86400.0);
        const QDate day = next.toQDateTime().date();
        if (!day.isValid())
            return std::nullopt;
        if (day.dayOfWeek() < 6)
            return next;
    }
    return std::nullopt;
}

RVQuoteClient::DayBounds RVQuoteClient::DayBounds::ofDate(const kit::Date &date)
{
    DayBounds bounds;
    bounds.day = calendarDay(date);
    if (!bounds.day.isValid())
        return bounds;
    // A millisecond's local day is this day exactly from the day's start to the next day's.
    const QDateTime start = bounds.day.startOfDay();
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

std::shared_ptr<const RVQuoteClient::RecordTable> RVQuoteClient::recordTable()
{
    if (!historicalQuotes_)
        return nullptr;
    if (!recordTable_) {
        auto table = std::make_shared<RecordTable>();
        table->milliseconds.reserve(historicalQuotes_->size());
        table->closes.reserve(historicalQuotes_->size());
        for (const kit::Ref<RVHistoricalQuote> &q : *historicalQuotes_) {
            const std::optional<kit::Date> recorded = q->date();
            bool representable = false;
            const qint64 ms = recorded ? recorded->toMSecsSinceEpoch(&representable) : 0;
            table->milliseconds.push_back(!recorded           ? std::numeric_limits<qint64>::max()
                                              : representable ? ms
                                                              : std::numeric_limits<qint64>::min());
            table->closes.push_back(q->close());
        }
        table->ordered = std::adjacent_find(table->milliseconds.begin(), table->milliseconds.end(),
                                            std::less<qint64>()) == table->milliseconds.end();
        recordTable_ = std::move(table);
    }
    return recordTable_;
}

std::size_t RVQuoteClient::RecordTable::recordAtDay(const DayBounds &day, std::size_t *position) const
{
    // A record's day is after the date's day exactly when its millisecond is not before the start of
    // the next day (a record without a date counts as after every day, one the calendar cannot place
    // as after none).
    const std::size_t count = milliseconds.size();
    const auto after = [&](std::size_t i) { return milliseconds[i] >= day.nextDayStart; };
    std::size_t found = count;
    if (position && *position <= count && ordered) {
        // In an ordered list the first record not after the day is where the walk stops; a few steps
        // from the last position, else the search.
        std::size_t i = *position;
        for (int steps = 0; steps < 8; ++steps) {
            if (i < count && after(i)) {
                ++i;
            } else if (i > 0 && !after(i - 1)) {
                --i;
            } else {
                found = i;
                break;
            }
        }
    }
    if (found == count) {
        const auto it = std::partition_point(milliseconds.begin(), milliseconds.end(),
                                             [&](qint64 ms) { return ms >= day.nextDayStart; });
        found = std::size_t(it - milliseconds.begin());
    }
    if (position)
        *position = found;
    return found;
}

kit::Ref<RVHistoricalQuote> RVQuoteClient::historicalQuoteAtDay(const DayBounds &day)
{
    return kit::Ref<RVHistoricalQuote>(historicalQuoteAtDay(day, nullptr));
}

RVHistoricalQuote *RVQuoteClient::historicalQuoteAtDay(const DayBounds &day, std::size_t *position)
{
    // The loaded list itself: a copy would take and give back a reference to every record.
    if (!historicalQuotes_ && !isUpdatingHistoricalQuotes_)
        loadHistoricalQuotes();
    if (!historicalQuotes_ || historicalQuotes_->empty())
        return nullptr;
    const RVHistoricalQuoteList &quotes = *historicalQuotes_;
    // Newest first: the first record whose day is not after the date's day.
    if (!day.bounded) {
        const auto it = std::partition_point(quotes.begin(), quotes.end(), [&](const kit::Ref<RVHistoricalQuote> &q) {
            return !q->date() || calendarDay(*q->date()) > day.day;
        });
        return it == quotes.end() ? nullptr : it->get();
    }
    const std::size_t found = recordTable()->recordAtDay(day, position);
    return found == quotes.size() ? nullptr : quotes[found].get();
}

std::optional<kit::Decimal> RVQuoteClient::quotePrice() const
{
    const RVQuote *quote = currentQuote();
    if (!quote)
        return std::nullopt;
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

bool RVQuoteClient::currentPriceServesDay(const kit::Date &date, const DayBounds &day, const CurrentPrice &current)
{
    const std::optional<kit::Date> &time = current.time;
    if (!time)
        return false;
    bool sameDay = false;
    if (day.day.isValid() && day.bounded) {
        sameDay = current.representable && day.start <= current.milliseconds && current.milliseconds < day.nextDayStart;
    } else if (day.day.isValid()) {
        sameDay = calendarDay(*time) == day.day;
    }
    return sameDay || date.timeIntervalSinceReferenceDate() > time->timeIntervalSinceReferenceDate();
}

std::optional<kit::Decimal> RVQuoteClient::priceAtDay(const kit::Date &date, const DayBounds &day,
                                                      std::size_t *position, const CurrentPrice &current)
{
    if (!day.bounded) {
        if (currentPriceServesDay(date, day, current))
            return current.price;
        if (const RVHistoricalQuote *record = historicalQuoteAtDay(day, position))
            return decimalFromFloat(record->close());
        return current.price;
    }
    if (!historicalQuotes_ && !isUpdatingHistoricalQuotes_)
        loadHistoricalQuotes();
    recordTable();
    return priceInRecords(recordTable_.get(), date, day, position, current);
}

std::optional<kit::Decimal> RVQuoteClient::priceInRecords(const RecordTable *records, const kit::Date &date,
                                                          const DayBounds &day, std::size_t *position,
                                                          const CurrentPrice &current)
{
    if (currentPriceServesDay(date, day, current))
        return current.price;
    if (records) {
        const std::size_t found = records->recordAtDay(day, position);
        if (found < records->size())
            return decimalFromFloat(records->closes[found]);
    }
    return current.price;
}

std::optional<kit::Decimal> RVQuoteClient::extremePriceSinceDate(const kit::Date &since,
                                                                 std::optional<kit::Date> *peakDate, bool lowest)
{
    const RVQuote *quote = currentQuote();
    std::optional<kit::Date> peak = quote ? quote->time() : std::nullopt;
    std::optional<kit::Decimal> running = quote ? (lowest ? quote->low() : quote->high()) : std::nullopt;
    const std::optional<kit::Decimal> price = quote ? quote->price() : std::nullopt;
    auto beyond = [lowest](const kit::Decimal &a, const kit::Decimal &b) { return lowest ? a < b : a > b; };
    if (!running || (price && beyond(*price, *running)))
        running = price;
    if (const std::optional<RVHistoricalQuoteList> &quotes = historicalQuotes_) {
        for (const kit::Ref<RVHistoricalQuote> &record : *quotes) {
            if (!record->date() ||
                record->date()->timeIntervalSinceReferenceDate() < since.timeIntervalSinceReferenceDate())
                break;
            const kit::Decimal value = decimalFromFloat(lowest ? record->low() : record->high());
            if (!running || beyond(value, *running)) {
                running = value;
                peak = record->date();
            }
        }
    }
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
    kit::Ref<kit::ManagedObject> quote = context->insertNewObject(u"Quote");
    if (quote) {
        quote->setObject(u"quoteClient", this);
        setObject(u"currentQuote", quote.get());
    }
}

void RVQuoteClient::awakeFromFetch()
{
    RVManagedObjectWithCachedMetadata::awakeFromFetch();
    watchQuote();
    historicalQuotesFeed_ = kit::Ref<RVHistoricalQuotesSource>(
        RVHistoricalQuotesSource::historicalQuotesSourceWithIdentifier(historicalQuotesFeedIdentifier()));
}

void RVQuoteClient::didTurnIntoFault()
{
    if (quoteFeed_)
        quoteFeed_->stopWatchingQuoteForClient(this);
    quoteFeed_ = nullptr;
    historicalQuotes_.reset();
    historyReplaced();
    RVManagedObjectWithCachedMetadata::didTurnIntoFault();
}
