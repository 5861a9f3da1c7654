#pragma once

// The historical-quote cache files: per quote client one file of 40-byte big-endian records (newest day
// first; RVHistoricalQuote.h gives the record), in <caches>/<bundle identifier>/Historical Quotes/, named
// after the client's URI stem ("x-coredata://STORE/Entity/p3" -> "STORE_Entity_p3.dat"). A file is a
// cache: losing it only means the history is downloaded again.
//
// RVHistoricalQuoteCache is the database document's part of it (RVDocument is one, and the quote
// clients find it as the owner of their context): only the main document reads and writes cache
// files (a cache of any other document answers nothing and writes nothing). Saves write a whole new
// file through a temporary file and a rename, so a failed save keeps the old file.
//
// Reading trusts nothing in the folder: only a regular file is opened (a FIFO, a device or a link to
// one is refused without blocking), a file larger than kMaximumFileSize is refused, and records that
// are no trading day of the calendar (a date that is not finite or lies outside the years 1 to 9998)
// are left out.

#include "quotedata/RVHistoricalQuotesSource.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

class QByteArray;
class RVQuoteClient;

// A loaded history as plain values, one column a field of the cache record, in list order (newest
// first): what a quote client holds of its history instead of an object a day (about 44 bytes a record
// instead of about 160), read from the cache file without making a record object. A record without a
// date has NaN seconds. Immutable once made: any thread may read it.
struct RVHistoricalRecords
{
    // The record's date in seconds since the reference date, and the millisecond a day's search
    // compares: as kit::Date::toMSecsSinceEpoch cuts the date, the greatest number for a record
    // without a date, the least for one the calendar cannot place.
    std::vector<double> seconds;
    std::vector<qint64> milliseconds;
    std::vector<float> closes;
    std::vector<float> adjustedCloses;
    std::vector<float> opens;
    std::vector<float> highs;
    std::vector<float> lows;
    std::vector<std::int32_t> volumes;
    std::vector<std::int32_t> openInterests;
    // The milliseconds never rise along the list (newest first): a search may walk from a position.
    bool ordered = true;

    std::size_t size() const { return milliseconds.size(); }
    bool empty() const { return milliseconds.empty(); }
    std::optional<kit::Date> dateAt(std::size_t i) const;
    // The record as an object of its own (a copy: changing it changes nothing here).
    kit::Ref<RVHistoricalQuote> quoteAt(std::size_t i) const;
    // Every record as an object (empty places left out of `fromQuotes`).
    RVHistoricalQuoteList quotes() const;
    static RVHistoricalRecords fromQuotes(const RVHistoricalQuoteList &quotes);
    // The 40-byte cache records, in list order.
    QByteArray fileBytes() const;

    void reserve(std::size_t count);
    void append(const RVHistoricalQuote &quote);
    // Works out `ordered` and gives back the columns' spare room; called once the last record is in.
    void finish();

    // The index of the first record whose millisecond is before `nextDayStart` (size() when none): the
    // record of a day or the nearest older one. `position` keeps where the last search ended (start
    // with std::size_t(-1)); an ordered list is walked from there a few steps before it is searched.
    std::size_t recordBefore(qint64 nextDayStart, std::size_t *position) const;

    bool operator==(const RVHistoricalRecords &other) const;
};

namespace RVHistoricalQuoteCacheFiles {

// 100 years of trading days are 1 MB; a file beyond this is no history of ours.
inline constexpr qint64 kMaximumFileSize = 64 * 1024 * 1024;

// Whether a record's date can be the day of a history record: finite, and inside the calendar's
// years 1 to 9998 (so that the days that follow it are dates of the calendar too).
bool isPlausibleRecordDate(double secondsSinceReferenceDate);

// The per-user cache folder of history files: "<caches>/<bundle identifier>/Historical Quotes"
// (not created here).
QString defaultFolderPath();
// The folder that holds defaultFolderPath(): "<caches>/<bundle identifier>".
QString defaultBundleCachePath();
// "x-coredata://STORE/Entity/p3" -> "STORE_Entity_p3.dat".
QString fileNameForStringID(const QString &stringID);
// The records of the file, in file order, up to a trailing partial record; nothing when the file
// does not exist, cannot be opened, is no regular file or is too large (logged); records that are no
// trading day are left out (logged).
std::optional<RVHistoricalQuoteList> readFile(const QString &path);
// The records of bytes in the file format, as readFile reads them.
std::optional<RVHistoricalQuoteList> readRecords(const QByteArray &bytes);
// readFile and readRecords as plain values, making no record object.
std::optional<RVHistoricalRecords> readPlainFile(const QString &path);
RVHistoricalRecords readPlainRecords(const QByteArray &bytes);
// Replaces the file by the records (an empty list leaves an empty file; empty places in the list
// are skipped). False, logged, on failure; the old file then stays as it was.
bool writeFile(const RVHistoricalQuoteList &quotes, const QString &path);
bool writePlainFile(const RVHistoricalRecords &records, const QString &path);

} // namespace RVHistoricalQuoteCacheFiles

// What a quote client asks of the document that owns its context.
class RVHistoricalQuotesStore
{
public:
    virtual std::optional<RVHistoricalQuoteList> loadHistoricalQuotesForQuoteClient(const QString &stringID) = 0;
    virtual void saveHistoricalQuotes(const RVHistoricalQuoteList &quotes, const QString &stringID) = 0;
    // The same as plain values.
    virtual std::optional<RVHistoricalRecords> loadHistoricalRecordsForQuoteClient(const QString &stringID) = 0;
    virtual void saveHistoricalRecords(const RVHistoricalRecords &records, const QString &stringID) = 0;

protected:
    ~RVHistoricalQuotesStore() = default;
};

class RVHistoricalQuoteCache : public RVHistoricalQuotesStore
{
public:
    // `isMainDocument`: whether files are read and written at all.
    explicit RVHistoricalQuoteCache(bool isMainDocument);
    virtual ~RVHistoricalQuoteCache();

    bool isMainDocument() const { return isMainDocument_.load(); }
    void setIsMainDocument(bool isMain) { isMainDocument_.store(isMain); }

    // The folder, computed and made on first use (<caches>/<bundle identifier>/Historical Quotes);
    // a path set beforehand is kept.
    QString historicalQuotesFolderPath();
    void setHistoricalQuotesFolderPath(const QString &path);
    QString historicalQuotesPathForQuoteClient(const QString &stringID);

    // May run on any thread.
    std::optional<RVHistoricalQuoteList> loadHistoricalQuotesForQuoteClient(const QString &stringID) override;
    void saveHistoricalQuotes(const RVHistoricalQuoteList &quotes, const QString &stringID) override;
    std::optional<RVHistoricalRecords> loadHistoricalRecordsForQuoteClient(const QString &stringID) override;
    void saveHistoricalRecords(const RVHistoricalRecords &records, const QString &stringID) override;

private:
    std::mutex mutex_;
    QString folder_;
    std::atomic<bool> isMainDocument_;
};
