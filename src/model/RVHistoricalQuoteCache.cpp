/*
 * Carries daily quote histories between fixed-size big-endian records on disk and columns in
 * memory. A load turns the client's string ID into a path, checks and reads the file, decodes it
 * into RVHistoricalRecords and, for callers who want objects, builds quotes from the columns. A
 * save goes the other way and replaces the file atomically. The columns run in parallel, one index
 * being one record, and finish() must follow the last append because recordBefore() relies on the
 * order flag it sets. The cache object adds the main-document check and a folder path shared
 * between threads under a mutex.
 */
#include "RVHistoricalQuoteCache.h"

#include "foundation/RVLog.h"
#include "RVMetadataRecordFiles.h"

#include "kit/Bundle.h"
#include "kit/FileWriting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Swaps the bytes while they are still an integer and copies the bits over afterwards, so no
// half-swapped pattern is ever handled as a float and a NaN keeps its bits.
float bigEndianFloat(const uchar *at)
{
    const std::uint32_t bits = qFromBigEndian<std::uint32_t>(at);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void putBigEndianFloat(uchar *at, float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    qToBigEndian(bits, at);
}

} // namespace

namespace RVHistoricalQuoteCacheFiles {

QString defaultBundleCachePath()
{
    QString caches = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    // With no cache location the path would start at the root of the file system, so the temporary
    // folder stands in.
    if (caches.isEmpty())
        caches = QDir::tempPath();
    QString identifier = kit::Bundle::main().bundleIdentifier();
    if (identifier.isEmpty())
        identifier = QStringLiteral("app.ruvello.Ruvello");
    return caches + QLatin1Char('/') + identifier;
}

QString defaultFolderPath() { return defaultBundleCachePath() + QStringLiteral("/Historical Quotes"); }

QString fileNameForStringID(const QString &stringID)
{
    // The stem rule belongs to RVMetadataRecordFiles: a change there changes these names too, and
    // files saved under the old names are no longer found.
    return RVMetadataRecordFiles::fileStemForStringID(stringID) + QStringLiteral(".dat");
}

bool isPlausibleRecordDate(double seconds)
{
    // 0001-01-01 and 9999-01-01 00:00 UTC.
    constexpr double earliest = -63113904000.0;
    constexpr double latest = 252392457600.0;
    // The upper end is exclusive: the last second of 9998 passes, 252392457600 itself does not.
    return std::isfinite(seconds) && seconds >= earliest && seconds < latest;
}

RVHistoricalRecords readPlainRecords(const QByteArray &bytes)
{
    RVHistoricalRecords records;
    // Whole records only: with 40-byte records, 100 bytes give 2 records and the last 20 bytes are
    // ignored.
    const qsizetype count = bytes.size() / RVHistoricalQuote::kRecordSize;
    records.reserve(static_cast<std::size_t>(count));
    qsizetype refused = 0;
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    for (qsizetype i = 0; i < count; ++i, p += RVHistoricalQuote::kRecordSize) {
        const std::uint64_t bits = qFromBigEndian<std::uint64_t>(p);
        double seconds;
        std::memcpy(&seconds, &bits, sizeof seconds);
        // A seconds count the calendar cannot hold is a record without a date: no trading day.
        if (!kit::Date::isRepresentableTimeInterval(seconds) || !isPlausibleRecordDate(seconds)) {
            ++refused;
            // Skips before any column has grown, so the columns stay in step; the loop header
            // still moves p on to the next record.
            continue;
        }
        records.seconds.push_back(seconds);
        bool representable = false;
        const qint64 ms = kit::Date::fromTimeIntervalSinceReferenceDate(seconds).toMSecsSinceEpoch(&representable);
        records.milliseconds.push_back(representable ? ms : std::numeric_limits<qint64>::min());
        records.closes.push_back(bigEndianFloat(p + 8));
        records.adjustedCloses.push_back(bigEndianFloat(p + 12));
        records.opens.push_back(bigEndianFloat(p + 16));
        records.highs.push_back(bigEndianFloat(p + 20));
        records.lows.push_back(bigEndianFloat(p + 24));
        records.volumes.push_back(qFromBigEndian<std::int32_t>(p + 28));
        records.openInterests.push_back(qFromBigEndian<std::int32_t>(p + 32));
    }
    // The order is worked out from the records that were kept, so a refused one cannot spoil it.
    records.finish();
    if (refused > 0) {
        RVLog("%s (%d)", __func__, __LINE__);
        RVLog("Left out %lld records that are no trading day", static_cast<long long>(refused));
    }
    return records;
}

// Holds a list every time: bytes too short for one record give an empty list, not nullopt.
std::optional<RVHistoricalQuoteList> readRecords(const QByteArray &bytes) { return readPlainRecords(bytes).quotes(); }

std::optional<RVHistoricalQuoteList> readFile(const QString &path)
{
    std::optional<RVHistoricalRecords> records = readPlainFile(path);
    if (!records)
        return std::nullopt;
    return records->quotes();
}

// Nullopt means there was no usable file, while an empty regular file gives empty records. A
// missing file is not logged, unlike the other refusals.
std::optional<RVHistoricalRecords> readPlainFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return std::nullopt;
    // A FIFO would block the reader and a device (or a link to one) would never end: only regular
    // files are read, and only up to the size a history can have.
    if (!info.isFile() || info.size() > kMaximumFileSize) {
        RVLog("%s (%d)", __func__, __LINE__);
        RVLog("Not a history file: %@", path);
        return std::nullopt;
    }
    // Opened without blocking (a FIFO put there after the look would wait for a writer), then
    // looked at again: what was opened counts.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        RVLog("%s (%d)", __func__, __LINE__);
        RVLog("Could not open input stream at path: %@", path);
        return std::nullopt;
    }
    struct stat opened;
    // Nothing owns the descriptor yet, so this way out has to close it by hand.
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_size > kMaximumFileSize) {
        ::close(fd);
        RVLog("%s (%d)", __func__, __LINE__);
        RVLog("Not a history file: %@", path);
        return std::nullopt;
    }
    QFile file;
    // Once this succeeds the QFile owns the descriptor and closes it when it goes out of scope; on
    // failure it is still ours to close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        RVLog("%s (%d)", __func__, __LINE__);
        RVLog("Could not open input stream at path: %@", path);
        return std::nullopt;
    }
    // As many bytes as the file had when it was looked at (a file that grows meanwhile is read up to
    // there): a read of the largest size allowed would reserve that much for every file.
    const QByteArray bytes = file.read(static_cast<qint64>(opened.st_size));
    return readPlainRecords(bytes);
}

bool writeFile(const RVHistoricalQuoteList &quotes, const QString &path)
{
    // The cache file is replaced only once the whole list is on the disk.
    QString reason;
    const bool ok = kit::writeFileAtomically(
        path,
        [&quotes](QIODevice &file, QString *) {
            for (const kit::Ref<RVHistoricalQuote> &quote : quotes) {
                // An empty place in the list is no record.
                if (quote && !quote->writeToStream(file))
                    return false;
            }
            return true;
        },
        &reason);
    if (!ok) {
        RVLog("%s (%d)", __func__, __LINE__);
        RVLog("Error writing quote to %@: %@", path, reason);
    }
    return ok;
}

bool writePlainFile(const RVHistoricalRecords &records, const QString &path)
{
    QString reason;
    // The whole file is built in memory first, so a single write carries it and a short count is
    // enough to tell a failure.
    const QByteArray bytes = records.fileBytes();
    const bool ok = kit::writeFileAtomically(
        path, [&bytes](QIODevice &file, QString *) { return file.write(bytes) == bytes.size(); }, &reason);
    if (!ok) {
        RVLog("%s (%d)", __func__, __LINE__);
        RVLog("Error writing quote to %@: %@", path, reason);
    }
    return ok;
}

} // namespace RVHistoricalQuoteCacheFiles

// ---- RVHistoricalRecords ----

std::optional<kit::Date> RVHistoricalRecords::dateAt(std::size_t i) const
{
    if (std::isnan(seconds[i]))
        return std::nullopt;
    return kit::Date::fromTimeIntervalSinceReferenceDate(seconds[i]);
}

// The index is not checked: it must be below size().
kit::Ref<RVHistoricalQuote> RVHistoricalRecords::quoteAt(std::size_t i) const
{
    auto quote = kit::make<RVHistoricalQuote>();
    quote->setDate(dateAt(i));
    quote->setClose(closes[i]);
    quote->setAdjustedClose(adjustedCloses[i]);
    quote->setOpen(opens[i]);
    quote->setHigh(highs[i]);
    quote->setLow(lows[i]);
    quote->setVolume(volumes[i]);
    quote->setOpenInterest(openInterests[i]);
    return quote;
}

RVHistoricalQuoteList RVHistoricalRecords::quotes() const
{
    RVHistoricalQuoteList list;
    list.reserve(size());
    for (std::size_t i = 0; i < size(); ++i)
        list.push_back(quoteAt(i));
    return list;
}

// Empty places are dropped, so indexes can shift: from {A, empty, B} the record of B is at 1, not
// 2.
RVHistoricalRecords RVHistoricalRecords::fromQuotes(const RVHistoricalQuoteList &quotes)
{
    RVHistoricalRecords records;
    records.reserve(quotes.size());
    for (const kit::Ref<RVHistoricalQuote> &quote : quotes)
        if (quote)
            records.append(*quote);
    records.finish();
    return records;
}

QByteArray RVHistoricalRecords::fileBytes() const
{
    // As RVHistoricalQuote::record() writes one record (a record without a date has 0 seconds there).
    QByteArray bytes(qsizetype(size()) * RVHistoricalQuote::kRecordSize, '\0');
    auto *p = reinterpret_cast<uchar *>(bytes.data());
    for (std::size_t i = 0; i < size(); ++i, p += RVHistoricalQuote::kRecordSize) {
        // A NaN written out would be refused by readPlainRecords() and the record lost. Zero lies
        // in the plausible range, so the record is kept, but it comes back dated at the reference
        // date.
        const double date = std::isnan(seconds[i]) ? 0.0 : seconds[i];
        std::uint64_t bits;
        std::memcpy(&bits, &date, sizeof bits);
        qToBigEndian(bits, p);
        putBigEndianFloat(p + 8, closes[i]);
        putBigEndianFloat(p + 12, adjustedCloses[i]);
        putBigEndianFloat(p + 16, opens[i]);
        putBigEndianFloat(p + 20, highs[i]);
        putBigEndianFloat(p + 24, lows[i]);
        qToBigEndian(volumes[i], p + 28);
        // The fields end at byte 36; the last 4 bytes of the record keep the zero they were filled
        // with, and the reader does not look at them.
        qToBigEndian(openInterests[i], p + 32);
    }
    return bytes;
}

void RVHistoricalRecords::reserve(std::size_t count)
{
    seconds.reserve(count);
    milliseconds.reserve(count);
    closes.reserve(count);
    adjustedCloses.reserve(count);
    opens.reserve(count);
    highs.reserve(count);
    lows.reserve(count);
    volumes.reserve(count);
    openInterests.reserve(count);
}

// Every column must gain exactly one value here, since size() counts the milliseconds alone and
// the other columns are read at the same index. `ordered` is not updated, so finish() has to
// follow.
void RVHistoricalRecords::append(const RVHistoricalQuote &quote)
{
    const std::optional<kit::Date> date = quote.date();
    bool representable = false;
    const qint64 ms = date ? date->toMSecsSinceEpoch(&representable) : 0;
    seconds.push_back(date ? date->timeIntervalSinceReferenceDate() : std::numeric_limits<double>::quiet_NaN());
    // The missing date is tested first, so the 0 put in ms above does not pass for a real time.
    milliseconds.push_back(!date               ? std::numeric_limits<qint64>::max()
                               : representable ? ms
                                               : std::numeric_limits<qint64>::min());
    closes.push_back(quote.close());
    adjustedCloses.push_back(quote.adjustedClose());
    opens.push_back(quote.open());
    highs.push_back(quote.high());
    lows.push_back(quote.low());
    volumes.push_back(quote.volume());
    openInterests.push_back(quote.openInterest());
}

void RVHistoricalRecords::finish()
{
    // Looks for a neighbour pair that rises. {30, 20, 20, 10} has none and is ordered; {30, 10,
    // 20} rises from 10 to 20 and is not. Lists of no record or one are ordered.
    ordered = std::adjacent_find(milliseconds.begin(), milliseconds.end(), std::less<qint64>()) == milliseconds.end();
    // Room was reserved for every record or quote offered, so refused records and empty places
    // leave some unused.
    for (auto *column : {&closes, &adjustedCloses, &opens, &highs, &lows})
        column->shrink_to_fit();
    seconds.shrink_to_fit();
    milliseconds.shrink_to_fit();
    volumes.shrink_to_fit();
    openInterests.shrink_to_fit();
}

// With milliseconds {50, 40, 30, 20} and a next day starting at 35 the answer is 2, the record at
// 30. A record exactly at the start of the next day counts as after.
std::size_t RVHistoricalRecords::recordBefore(qint64 nextDayStart, std::size_t *position) const
{
    // A record's day is after the date's day exactly when its millisecond is not before the start of
    // the next day (a record without a date counts as after every day, one the calendar cannot place
    // as after none).
    const std::size_t count = milliseconds.size();
    const auto after = [&](std::size_t i) { return milliseconds[i] >= nextDayStart; };
    std::size_t found = count;
    // The starting value std::size_t(-1) is above any count and goes straight to the search.
    // Without order there can be several places where "after" ends, and a walk would answer by
    // where it began.
    if (position && *position <= count && ordered) {
        // In an ordered list the first record not after the day is where the walk stops; a few steps
        // from the last position, else the search.
        std::size_t i = *position;
        // Noticing the stop takes a pass of its own, so the walk succeeds over at most 7 moves.
        // From 0 in the example above it moves to 1, then 2, and stops on the third pass.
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
    // `count` means both "not found yet" and "no such record". A walk that ended at the end is
    // searched once more, with the same answer.
    if (found == count) {
        const auto it = std::partition_point(milliseconds.begin(), milliseconds.end(),
                                             [&](qint64 ms) { return ms >= nextDayStart; });
        found = std::size_t(it - milliseconds.begin());
    }
    // Kept even when it equals the count, which the check above accepts as a place to walk back
    // from.
    if (position)
        *position = found;
    return found;
}

bool RVHistoricalRecords::operator==(const RVHistoricalRecords &other) const
{
    // Bit for bit, so that a record without a date (NaN seconds) or without a close (a NaN float)
    // equals itself; the milliseconds follow from the seconds.
    const auto same = [](const auto &a, const auto &b) {
        // Sizes are compared first so that memcmp stays inside both columns; the test for empty
        // keeps a null data() pointer away from it.
        return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0);
    };
    return same(seconds, other.seconds) && same(closes, other.closes) && same(adjustedCloses, other.adjustedCloses) &&
        same(opens, other.opens) && same(highs, other.highs) && same(lows, other.lows) &&
        same(volumes, other.volumes) && same(openInterests, other.openInterests);
}

RVHistoricalQuoteCache::RVHistoricalQuoteCache(bool isMainDocument) : isMainDocument_(isMainDocument) { }

RVHistoricalQuoteCache::~RVHistoricalQuoteCache() = default;

// The folder is not created here. An empty path brings back the default at the next request.
void RVHistoricalQuoteCache::setHistoricalQuotesFolderPath(const QString &path)
{
    std::lock_guard lock(mutex_);
    folder_ = path;
}

// The lock covers the first computation as well, so two threads asking at once cannot both set the
// folder, and the caller gets a copy of its own.
QString RVHistoricalQuoteCache::historicalQuotesFolderPath()
{
    std::lock_guard lock(mutex_);
    if (folder_.isEmpty()) {
        folder_ = RVHistoricalQuoteCacheFiles::defaultFolderPath();
        QDir().mkpath(folder_);
    }
    return folder_;
}

QString RVHistoricalQuoteCache::historicalQuotesPathForQuoteClient(const QString &stringID)
{
    // Takes no lock itself: historicalQuotesFolderPath() does, and the mutex is not recursive.
    return historicalQuotesFolderPath() + QLatin1Char('/') + RVHistoricalQuoteCacheFiles::fileNameForStringID(stringID);
}

std::optional<RVHistoricalRecords> RVHistoricalQuoteCache::loadHistoricalRecordsForQuoteClient(const QString &stringID)
{
    // Tested before the path is asked for, so a document that is not the main one does not even
    // create the folder. The flag is read at each call, so a change counts from the next one.
    if (!isMainDocument_ || stringID.isEmpty())
        return std::nullopt;
    return RVHistoricalQuoteCacheFiles::readPlainFile(historicalQuotesPathForQuoteClient(stringID));
}

void RVHistoricalQuoteCache::saveHistoricalRecords(const RVHistoricalRecords &records, const QString &stringID)
{
    if (!isMainDocument_ || stringID.isEmpty())
        return;
    // The result is dropped: a failed write was logged already, and the caller is not told.
    RVHistoricalQuoteCacheFiles::writePlainFile(records, historicalQuotesPathForQuoteClient(stringID));
}

std::optional<RVHistoricalQuoteList> RVHistoricalQuoteCache::loadHistoricalQuotesForQuoteClient(const QString &stringID)
{
    if (!isMainDocument_ || stringID.isEmpty())
        return std::nullopt;
    return RVHistoricalQuoteCacheFiles::readFile(historicalQuotesPathForQuoteClient(stringID));
}

void RVHistoricalQuoteCache::saveHistoricalQuotes(const RVHistoricalQuoteList &quotes, const QString &stringID)
{
    if (!isMainDocument_ || stringID.isEmpty())
        return;
    RVHistoricalQuoteCacheFiles::writeFile(quotes, historicalQuotesPathForQuoteClient(stringID));
}
