#pragma once

// RVQuoteClient — the managed-object base of every instrument and currency pair (entity
// "QuoteClient"). It binds the object to its live quote feed (which fills in `currentQuote`, an
// RVQuote) and to its historical-quotes source, and keeps the daily history in memory, newest first,
// loaded from and saved to the client's cache file through the document that owns its context.
//
// Main thread only, except the reading of the cache file (on the application's operation queue) and
// the source's callbacks, which may come on any thread and hand their work to the main thread. History
// state changes are made with the context's pending changes processed and undo registration off.
//
// Prices at past dates never use a later record: a day without a record takes the nearest older one.
// New history is merged with the loaded one by calendar day (a delivered record replaces the loaded
// record of its day), newest first.

#include "RVHistoricalQuoteCache.h"
#include "RVManagedObjectWithCachedMetadata.h"
#include "quotedata/RVQuoteFeed.h"
#include "quotedata/RVHistoricalQuotesSource.h"

#include "kit/Date.h"
#include "kit/Decimal.h"

#include <QDate>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <vector>

class RVQuote;

// Makes RVQuoteClient the class of the entity "QuoteClient" and of its sub-entities without a class
// of their own (called when the store model is made).
void RVRegisterQuoteClientClasses();

// The price a history record's float stands for: the decimal of the float's shortest text (as
// kit::Decimal reads that text).
kit::Decimal RVDecimalFromFloat(float value);

class RVQuoteClient : public RVManagedObjectWithCachedMetadata,
                      public RVInstrumentQuoteFeedClient,
                      public RVHistoricalQuotesSourceClient
{
    KIT_OBJECT(RVQuoteClient)
public:
    RVQuoteClient();
    ~RVQuoteClient() override;

    // ---- Stored keys ----
    // Currency pairs derive their symbol.
    virtual QString symbol() const;
    // Stops watching under the old symbol, stores the new one, watches again; the history stays.
    void setSymbol(const QString &symbol);
    QString quoteFeedIdentifier() const;
    // setQuoteFeed with the registered feed of that identifier (none: no feed, empty identifier).
    void setQuoteFeedIdentifier(const QString &identifier);
    // The stored identifier; else the option "HistoricalQuotesSource" of the search service registered
    // under the quote feed's identifier; else empty.
    QString historicalQuotesFeedIdentifier() const;
    void setHistoricalQuotesFeedIdentifier(const QString &identifier);
    // The stored history symbol, else the symbol.
    QString historicalQuotesFeedSymbol() const;
    void setHistoricalQuotesFeedSymbol(const QString &symbol);
    RVQuote *currentQuote() const;

    // ---- Feed and source ----
    // The held feed, looked up by identifier while none is held.
    RVQuoteFeed *quoteFeed();
    void setQuoteFeed(RVQuoteFeed *feed);
    RVHistoricalQuotesSource *historicalQuotesFeed();
    void setHistoricalQuotesFeed(RVHistoricalQuotesSource *source);
    virtual void watchQuote();
    virtual void stopWatchingQuote();

    // The failure text last reported by the feed; empty after a successful update.
    QString error() const { return error_; }
    void setError(const QString &error);
    // 1 while an error is set, else 0.
    unsigned status() const { return error_.isEmpty() ? 0u : 1u; }

    // ---- History ----
    // The loaded history is held as plain values (RVHistoricalRecords), never as record objects.
    // What is loaded now, as record objects made for the caller (nothing until a load has finished);
    // starts a load when nothing is loaded and no load or download is under way.
    std::optional<RVHistoricalQuoteList> historicalQuotes();
    // Whether a history is loaded (without starting a load).
    bool hasLoadedHistory() const { return records_ != nullptr; }
    // Starts a load when nothing is loaded and no load or download is under way (as historicalQuotes
    // does, without making the record objects); a client without its history is noted in the open
    // UnloadedHistoryNotes.
    void loadIfNeeded()
    {
        if (records_)
            return;
        if (!isUpdatingHistoricalQuotes_)
            loadHistoricalQuotes();
        noteUnloadedHistory();
    }
    // While one is open (main thread; they nest), the clients asked for a figure of their history
    // before it was loaded are noted in it, once each: work that reads prices can tell that some were
    // read without their history and make them again once the histories are in.
    class UnloadedHistoryNotes
    {
    public:
        UnloadedHistoryNotes();
        ~UnloadedHistoryNotes();
        UnloadedHistoryNotes(const UnloadedHistoryNotes &) = delete;
        UnloadedHistoryNotes &operator=(const UnloadedHistoryNotes &) = delete;
        const std::vector<kit::Ref<RVQuoteClient>> &clients() const { return clients_; }

    private:
        friend class RVQuoteClient;
        UnloadedHistoryNotes *outer_;
        std::vector<kit::Ref<RVQuoteClient>> clients_;
        std::unordered_set<const RVQuoteClient *> noted_;
    };
    // Reads the history from the document's store now when none is loaded, for a question that
    // cannot wait for the background load (a script's price at a date). Main thread only.
    void loadHistoricalQuotesAtOnce();
    // Replaces the history (nothing: not loaded) and saves it to the cache.
    void setHistoricalQuotes(const std::optional<RVHistoricalQuoteList> &quotes);
    // Requests the days after the latest record (all days without history). Main thread only.
    void updateHistoricalQuotes();
    bool isUpdatingHistoricalQuotes() const { return isUpdatingHistoricalQuotes_; }
    void setIsUpdatingHistoricalQuotes(bool updating);
    std::optional<kit::Date> latestHistoricalQuotesUpdate() const { return latestHistoricalQuotesUpdate_; }
    void setLatestHistoricalQuotesUpdate(const std::optional<kit::Date> &date);

    std::optional<kit::Date> latestDate() const;
    std::optional<kit::Date> earliestDate() const;
    // The first weekday after the latest record, same time of day; empty without history.
    std::optional<kit::Date> nextDate() const;
    // The first weekday after the date, same time of day; empty for a date beyond the calendar
    // (see RVHistoricalQuoteCacheFiles::isPlausibleRecordDate).
    static std::optional<kit::Date> nextWeekdayAfter(const kit::Date &date);

    // One calendar day in the system time zone as the history compares days: the first millisecond of
    // the day and of the next (as kit::Date::toMSecsSinceEpoch cuts a date), so that a date's day is
    // told by two comparisons. Worked out once for a date, it serves every client asked about it.
    struct DayBounds
    {
        // Invalid for a date the calendar cannot place.
        QDate day;
        qint64 start = 0;
        qint64 nextDayStart = 0;
        // Both starts exist (else the days are compared as dates).
        bool bounded = false;

        static DayBounds ofDate(const kit::Date &date);
    };

    // The record of the date's day, else the nearest older record (an object made for the caller);
    // empty before the earliest record and without history (which starts a load).
    kit::Ref<RVHistoricalQuote> historicalQuoteAtDate(const kit::Date &date);
    kit::Ref<RVHistoricalQuote> historicalQuoteAtDay(const DayBounds &day);
    // For the dates of a series, asked in any order but mostly one day after another: `position`
    // keeps where the last record was found (start with kNoPosition), and the search starts there.
    static constexpr std::size_t kNoPosition = std::size_t(-1);
    // The loaded records: made once for a loaded list and replaced with it, so that a search reads
    // only the milliseconds and a valuation on another thread reads no object. Records are never
    // changed once loaded (the history window edits copies and sets a new list).
    using RecordTable = RVHistoricalRecords;
    // The index in `records` of the record at a day (as historicalQuoteAtDay finds it; the size when
    // none): a bounded day by its bounds, any other by the calendar days of the records.
    static std::size_t recordAtDay(const RecordTable &records, const DayBounds &day, std::size_t *position);
    // The loaded records; null while none is loaded (without starting a load). Main thread.
    std::shared_ptr<const RecordTable> recordTable() const { return records_; }
    // The bid or the price, as "MarkedValueBasedOnBid" says; empty without either.
    std::optional<kit::Decimal> quotePrice() const;
    // The current quote's price for today and later, else the close of the record at the date.
    std::optional<kit::Decimal> priceAtDate(const kit::Date &date);
    // priceAtDate with the date's day worked out by the caller (DayBounds::ofDate(date)).
    std::optional<kit::Decimal> priceAtDay(const kit::Date &date, const DayBounds &day,
                                           std::size_t *position = nullptr);
    // What priceAtDay reads of the current quote: its time and quotePrice. A series, valued at many
    // dates while the quote stays the same, reads it once.
    struct CurrentPrice
    {
        std::optional<kit::Date> time;
        qint64 milliseconds = 0;
        bool representable = false;
        std::optional<kit::Decimal> price;
    };
    CurrentPrice currentPrice() const;
    std::optional<kit::Decimal> priceAtDay(const kit::Date &date, const DayBounds &day, std::size_t *position,
                                           const CurrentPrice &current);
    // Whether priceAtDay answers the current quote's price for the date, before it looks at the
    // history. Any thread for a bounded day or an invalid one; the main thread otherwise.
    static bool currentPriceServesDay(const kit::Date &date, const DayBounds &day, const CurrentPrice &current);
    // priceAtDay for a bounded day from the table of the loaded list (null when none is loaded), as
    // a valuation on another thread asks it: any thread.
    static std::optional<kit::Decimal> priceInRecords(const RecordTable *records, const kit::Date &date,
                                                      const DayBounds &day, std::size_t *position,
                                                      const CurrentPrice &current);
    // The lowest (highest) price from the current quote and the records since the date, with the
    // date it was reached; empty when there is neither a quote price nor a record.
    std::optional<kit::Decimal> lowestPriceSinceDate(const kit::Date &since,
                                                     std::optional<kit::Date> *peakDate = nullptr);
    std::optional<kit::Decimal> highestPriceSinceDate(const kit::Date &since,
                                                      std::optional<kit::Date> *peakDate = nullptr);

    // How often the history of any client was replaced or let go (main thread): values worked out
    // from histories stay valid while it stays the same.
    static std::uint64_t historyReplacementCount() { return historyReplacements_; }

    // The newest-first list of `delivered` merged into `loaded` by calendar day; a delivered record
    // replaces the loaded record of its day.
    static RVHistoricalQuoteList mergedHistoricalQuotes(const RVHistoricalQuoteList &delivered,
                                                        const RVHistoricalQuoteList &loaded);

    // ---- Feed client ----
    kit::Object &quoteFeedClientObject() override { return *this; }
    kit::Object *instrumentQuoteFeedQuote(RVQuoteFeed &feed) override;
    void instrumentQuoteFeedUpdateFailedWithReason(RVQuoteFeed &feed, const QString &reason) override;

    // ---- History-source client (any thread) ----
    kit::Object &historicalQuotesClientObject() override { return *this; }
    void historicalQuotesSourceGotQuotes(RVHistoricalQuotesSource &source,
                                         const RVHistoricalQuoteList &quotes) override;
    void historicalQuotesSourceFailedWithError(RVHistoricalQuotesSource &source, const RVError &error) override;
    void historicalQuotesSourceCancelled(RVHistoricalQuotesSource &source) override;

    // ---- Life cycle ----
    void awakeFromInsert() override;
    void awakeFromFetch() override;
    void didTurnIntoFault() override;

private:
    // Runs `change` with pending changes processed and undo registration off.
    template <typename F>
    void withoutUndo(F &&change);
    void loadHistoricalQuotes();
    void ensureHistoricalQuotesUpdated();
    void saveHistoricalQuotes();
    void noteUnloadedHistory();
    inline static UnloadedHistoryNotes *unloadedHistoryNotes_ = nullptr;
    void applyDeliveredQuotes(const RVHistoricalQuoteList &quotes);
    void endDownload(bool stamp);
    std::optional<kit::Decimal> extremePriceSinceDate(const kit::Date &since, std::optional<kit::Date> *peakDate,
                                                      bool lowest);
    // Sets the loaded records (null: none loaded), announced as a change of "historicalQuotes".
    void replaceRecords(std::shared_ptr<const RecordTable> records);

    QString error_;
    kit::Ref<RVQuoteFeed> quoteFeed_;
    kit::Ref<RVHistoricalQuotesSource> historicalQuotesFeed_;
    std::shared_ptr<const RecordTable> records_;
    inline static std::uint64_t historyReplacements_ = 0;
    bool isUpdatingHistoricalQuotes_ = false;
    std::optional<kit::Date> latestHistoricalQuotesUpdate_;
    // Bumped by every replacement of the list, so a load that finds the list replaced meanwhile
    // leaves it alone.
    unsigned historyGeneration_ = 0;
    std::mutex saveMutex_;
};
