#include "RVHistoricalQuoteCache.h"

#include "foundation/RVLog.h"
#include "RVMetadataRecordFiles.h"

#include "kit/Bundle.h"
#include "kit/FileWriting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cmath>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RVHistoricalQuoteCacheFiles {

QString defaultBundleCachePath()
{
    QString caches = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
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
    return RVMetadataRecordFiles::fileStemForStringID(stringID) + QStringLiteral(".dat");
}

bool isPlausibleRecordDate(double seconds)
{
    // 0001-01-01 and 9999-01-01 00:00 UTC.
    constexpr double earliest = -63113904000.0;
    constexpr double latest = 252392457600.0;
    return std::isfinite(seconds) && seconds >= earliest && seconds < latest;
}

std::optional<RVHistoricalQuoteList> readRecords(const QByteArray &bytes)
{
    RVHistoricalQuoteList quotes;
    const qsizetype count = bytes.size() / RVHistoricalQuote::kRecordSize;
    quotes.reserve(static_cast<std::size_t>(count));
    qsizetype refused = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const QByteArray record = bytes.mid(i * RVHistoricalQuote::kRecordSize, RVHistoricalQuote::kRecordSize);
        kit::Ref<RVHistoricalQuote> quote = RVHistoricalQuote::historicalQuoteFromRecord(record);
        if (!quote || !quote->date() || !isPlausibleRecordDate(quote->date()->timeIntervalSinceReferenceDate())) {
            ++refused;
            continue;
        }
        quotes.push_back(std::move(quote));
    }
    if (refused > 0) {
        RVLog("%s (%d)", __func__, __LINE__);
        RVLog("Left out %lld records that are no trading day", static_cast<long long>(refused));
    }
    return quotes;
}

std::optional<RVHistoricalQuoteList> readFile(const QString &path)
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
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_size > kMaximumFileSize) {
        ::close(fd);
        RVLog("%s (%d)", __func__, __LINE__);
        RVLog("Not a history file: %@", path);
        return std::nullopt;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        RVLog("%s (%d)", __func__, __LINE__);
        RVLog("Could not open input stream at path: %@", path);
        return std::nullopt;
    }
    const QByteArray bytes = file.read(kMaximumFileSize);
    return readRecords(bytes);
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

} // namespace RVHistoricalQuoteCacheFiles

RVHistoricalQuoteCache::RVHistoricalQuoteCache(bool isMainDocument) : isMainDocument_(isMainDocument) { }

RVHistoricalQuoteCache::~RVHistoricalQuoteCache() = default;

void RVHistoricalQuoteCache::setHistoricalQuotesFolderPath(const QString &path)
{
    std::lock_guard lock(mutex_);
    folder_ = path;
}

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
    return historicalQuotesFolderPath() + QLatin1Char('/') + RVHistoricalQuoteCacheFiles::fileNameForStringID(stringID);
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
