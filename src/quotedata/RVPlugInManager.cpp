/*
 * Finds plug-in bundles on disk and registers the data sources described by them and by the
 * application bundle. The first call of sharedInstance installs the makers and then builds the
 * manager, whose constructor walks the folders and hands each bundle to the quote feeds, search
 * services and history sources. The makers must be in place before the first bundle is registered,
 * because they are handed over at registration.
 */
#include "RVPlugInManager.h"

#include "RVHistoricalQuotesSource.h"
#include "RVInstrumentSearchService.h"
#include "RVQuoteFeed.h"
#include "RVScriptedInstrumentSearchService.h"
#include "RVScriptedQuoteFeed.h"
#include "RVURLHistoricalQuotesSource.h"
#include "RVURLInstrumentSearchService.h"
#include "RVURLQuoteFeed.h"

#include "foundation/RVLog.h"
#include "kit/Bundle.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

void RVPlugInManager::installDataSourceClasses()
{
    RVDataSource::Maker scripted, url;
    RVScriptedQuoteFeed::registerMaker(scripted);
    RVURLQuoteFeed::registerMaker(url);
    RVQuoteFeed::setDataSourceMakers(scripted, url);
    RVURLHistoricalQuotesSource::registerMaker();
    RVDataSource::Maker scriptedSearch, urlSearch;
    RVScriptedInstrumentSearchService::registerMaker(scriptedSearch);
    RVURLInstrumentSearchService::registerMaker(urlSearch);
    RVInstrumentSearchService::setDataSourceMakers(scriptedSearch, urlSearch);
}

RVPlugInManager &RVPlugInManager::sharedInstance()
{
    // The comma expression runs the installation and yields true, so the one-time initialisation
    // of the static runs it once, before the manager below is constructed.
    static const bool installed = (installDataSourceClasses(), true);
    (void)installed;
    // The deleter does nothing because the main bundle is held elsewhere and must not be deleted
    // when the last shared pointer goes.
    static RVPlugInManager manager(
        plugInFolders(), std::shared_ptr<const kit::Bundle>(&kit::Bundle::main(), [](const kit::Bundle *) {}));
    return manager;
}

RVPlugInManager::RVPlugInManager(const QStringList &folders, std::shared_ptr<const kit::Bundle> applicationBundle)
{
    for (const QString &folder : folders)
        loadPlugInsInFolder(folder);
    if (applicationBundle)
        registerDataSourcesInBundle(applicationBundle);
}

QStringList RVPlugInManager::plugInFolders()
{
    QStringList folders;
    const QString builtIn = kit::Bundle::main().builtInPlugInsPath();
    if (!builtIn.isEmpty())
        folders.append(builtIn);
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!data.isEmpty())
        folders.append(data + QLatin1Char('/') + QLatin1String(RVApplicationSupportSubpath) +
                       QStringLiteral("/PlugIns"));
    return folders;
}

int RVPlugInManager::loadPlugInsInFolder(const QString &folder)
{
    const QDir dir(folder);
    if (folder.isEmpty() || !dir.exists())
        return 0;
    int opened = 0;
    // Sorting by name makes the loading order, and with it which of two equal identifiers wins,
    // independent of the order in which the file system lists entries.
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (entry.suffix() != QLatin1String("rvplugin"))
            continue;
        const QString path = entry.absoluteFilePath();
        // A plain file with the right suffix, or a folder without Info.plist, is logged and passed
        // over; it does not count as opened and does not stop the others.
        if (!entry.isDir() || !QFileInfo(path + QStringLiteral("/Info.plist")).isFile()) {
            RVLog("Failed to load plugin bundle \"%@\"", path);
            continue;
        }
        auto bundle = std::make_shared<const kit::Bundle>(path);
        ++opened;
        registerDataSourcesInBundle(bundle);
    }
    return opened;
}

void RVPlugInManager::registerDataSourcesInBundle(const std::shared_ptr<const kit::Bundle> &bundle)
{
    RVQuoteFeed::registerQuoteFeedsInBundle(bundle);
    RVInstrumentSearchService::registerFundamentalsDataSourcesInBundle(bundle);
    RVHistoricalQuotesSource::registerHistoricalQuoteSourcesInBundle(bundle);
}
