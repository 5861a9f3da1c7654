#include "RVHistoricalQuoteCache.h"

#include "RVLog.h"
#include "RVMetadataRecordFiles.h"

#include "kit/Bundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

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

QString defaultFolderPath()
{
    return defaultBundleCachePath() + QStringLiteral("/Historical Quotes");
}

QString fileNameForStringID(const QString &stringID)
{
    return RVMetadataRecordFiles::fileStemForStringID(stringID) + QStringLiteral(".dat");
}

std::optional<RVHistoricalQuoteList> readFile(const QString &path)
{
    if (!QFileInfo::exists(path))
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        RVLog("%s (%d)", __func__, __LINE__);
        RVLog("Could not open input stream at path: %@", path);
        return std::nullopt;
    }
    RVHistoricalQuoteList quotes;
    quotes.reserve(static_cast<std::size_t>(file.size() / RVHistoricalQuote::kRecordSize));
    while (kit::Ref<RVHistoricalQuote> quote = RVHistoricalQuote::historicalQuoteFromStream(file))
        quotes.push_back(std::move(quote));
    return quotes;
}

bool writeFile(const RVHistoricalQuoteList &quotes, const QString &path)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        RVLog("%s (%d)", __func__, __LINE__);
        RVLog("Could not open output stream at path: %@", path);
        return false;
    }
    for (const kit::Ref<RVHistoricalQuote> &quote : quotes) {
        if (!quote || !quote->writeToStream(file)) {
            RVLog("%s (%d)", __func__, __LINE__);
            RVLog("Error writing quote to %@", path);
            file.cancelWriting();
            return false;
        }
    }
    if (!file.commit()) {
        RVLog("%s (%d)", __func__, __LINE__);
        RVLog("Error writing quote to %@", path);
        return false;
    }
    return true;
}

} // namespace RVHistoricalQuoteCacheFiles

RVHistoricalQuoteCache::RVHistoricalQuoteCache(bool isMainDocument) : isMainDocument_(isMainDocument) {}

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
