// links: rv_quotedata
// A data-source plug-in from outside: its Info.plist, one option list and its strings table, loaded
// by the plug-in manager into the real quote-feed, search-service and history-source classes; then
// each registered source reads an answer with the parser its options make (format, fields, result
// path, field mapping, time format and zone), a search service normalises the records, and the
// request addresses are expanded from the URL templates.
//
// The input is four parts separated by lines "%%": the Info.plist, the option list (installed as a
// quote feed, a search service and a history source alike), the strings table and an answer. Nothing
// may crash or hang; every registered source carries the identifier it was registered under.

#include "quotedata/RVDataSourceParser.h"
#include "quotedata/RVHistoricalQuotesSource.h"
#include "quotedata/RVInstrumentSearchService.h"
#include "quotedata/RVPlugInManager.h"
#include "quotedata/RVQuoteFeed.h"
#include "quotedata/RVURLHistoricalQuotesSource.h"
#include "quotedata/RVURLInstrumentSearchService.h"
#include "quotedata/RVURLQuoteFeed.h"

#include "foundation/RVLog.h"

#include "kit/Date.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    file.write(bytes);
}

void removeAll()
{
    RVQuoteFeed::removeAllQuoteFeeds();
    RVInstrumentSearchService::removeAllInstrumentSearchServices();
    RVHistoricalQuotesSource::removeAllHistoricalQuotesSources();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static int count = 1;
    static char name[] = "fuzz_plugin_options";
    static char *args[] = {name, nullptr};
    // Kept to the end of the run: Qt's own globals go first at exit.
    static auto *app = new QCoreApplication(count, args);
    (void)app;
    QStandardPaths::setTestModeEnabled(true);
    RVLogSetHandler([](const QString &) {});
    RVPlugInManager::installDataSourceClasses();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 1024 * 1024)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    QList<QByteArray> parts = bytes.split('\n');
    QList<QByteArray> files(4);
    int part = 0;
    for (const QByteArray &line : parts) {
        if (line == "%%" && part < 3) {
            ++part;
            continue;
        }
        files[part] += line;
        files[part] += '\n';
    }

    QTemporaryDir dir;
    const QString plugin = dir.filePath(QStringLiteral("Fuzz.rvplugin"));
    const QString sources = plugin + QStringLiteral("/Resources/DataSources");
    QDir().mkpath(sources);
    write(plugin + QStringLiteral("/Info.plist"), files[0]);
    for (const char *type : {"rvquotefeed", "rvsearchservice", "rvhistoricalquotesfeed"}) {
        write(sources + QStringLiteral("/Source.") + QLatin1String(type), files[1]);
        write(sources + QStringLiteral("/Source-") + QLatin1String(type) + QStringLiteral(".strings"), files[2]);
    }
    write(sources + QStringLiteral("/source"), "#!/bin/sh\nexit 1\n");

    removeAll();
    RVPlugInManager::loadPlugInsInFolder(dir.path());
    const QByteArray &answer = files[3];
    const auto parse = [&answer](const kit::Dictionary &options) -> std::optional<kit::Array> {
        const std::shared_ptr<const RVDataSourceParser> parser =
            RVDataSourceParser::dataSourceParserWithOptions(options);
        if (!parser)
            return std::nullopt;
        RVError error;
        return parser->arrayFromData(answer, &error);
    };
    const kit::Date start = kit::Date::fromTimeIntervalSinceReferenceDate(6e8);
    const kit::Date end = kit::Date::fromTimeIntervalSinceReferenceDate(7e8);

    for (const kit::Ref<RVQuoteFeed> &feed : RVQuoteFeed::quoteFeeds()) {
        if (RVQuoteFeed::quoteFeedWithIdentifier(feed->identifier()) != feed.get())
            std::abort();
        (void)feed->name();
        (void)feed->supportedTypes();
        (void)feed->dataSourceSymbolForCrossCurrency(QStringLiteral("EUR"), QStringLiteral("USD"));
        if (auto *url = dynamic_cast<RVURLQuoteFeed *>(feed.get()))
            (void)url->urlForSymbols({QStringLiteral("ACME"), QStringLiteral("BRK.B"), QStringLiteral("^GSPC")});
        (void)parse(feed->options());
    }
    for (const kit::Ref<RVInstrumentSearchService> &service : RVInstrumentSearchService::instrumentSearchServices()) {
        if (RVInstrumentSearchService::instrumentSearchServiceWithIdentifier(service->identifier()) != service.get())
            std::abort();
        if (auto *url = dynamic_cast<RVURLInstrumentSearchService *>(service.get()))
            (void)url->searchURL(QStringLiteral("acme & co"));
        if (service->dataSourceParser()) {
            RVError error;
            if (const std::optional<kit::Array> records = service->dataSourceParser()->arrayFromData(answer, &error))
                (void)service->normalizedResults(*records);
        }
    }
    for (const kit::Ref<RVHistoricalQuotesSource> &source : RVHistoricalQuotesSource::historicalQuotesSources()) {
        if (RVHistoricalQuotesSource::historicalQuotesSourceWithIdentifier(source->identifier()) != source.get())
            std::abort();
        if (auto *url = dynamic_cast<RVURLHistoricalQuotesSource *>(source.get())) {
            (void)url->requestURL(QStringLiteral("ACME"), start, end);
            (void)url->requestURL(QStringLiteral("ACME"), std::nullopt, std::nullopt);
            (void)url->requestVariables(QStringLiteral("ACME"), start, end);
        }
        (void)parse(source->options());
    }
    removeAll();
    return 0;
}
