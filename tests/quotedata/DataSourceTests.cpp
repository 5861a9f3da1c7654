/*
 * Loads plug-in bundles into the three static registries (quote feeds, instrument search services,
 * historical quote sources) and checks which sources come out of them. The fixture empties the
 * registries, installs makers that build small recording objects, and collects log lines. Each
 * test then calls RVPlugInManager and looks sources up by identifier. The registries outlive a
 * single test, so they are cleared both before and after it, and the makers have to be set before
 * a folder is loaded.
 */
#include "quotedata/RVHistoricalQuotesSource.h"
#include "quotedata/RVInstrumentSearchService.h"
#include "quotedata/RVPlugInManager.h"
#include "quotedata/RVQuoteFeed.h"

#include "TestEnvironment.h"
#include "foundation/RVLog.h"
#include "kit/Bundle.h"

#include <gtest/gtest.h>

namespace {

// A feed that does nothing but remember which maker built it and the command path it was given, so
// a test can tell how a bundle was classified.
class TestFeed : public RVQuoteFeed
{
public:
    TestFeed(const QString &identifier, const kit::Dictionary &options, std::shared_ptr<const kit::Bundle> bundle,
             QString kind, QString commandPath)
        : RVQuoteFeed(identifier, options, std::move(bundle)), kind(std::move(kind)),
          commandPath(std::move(commandPath))
    { }
    // The request methods are empty, so a registered feed starts no traffic during a test.
    void cancelAllRequests() override { }
    void updateAllQuotes() override { }
    void updateNow(const QStringList &) override { }
    QString kind;
    QString commandPath;
};

// The returned maker holds its own copy of kind, because it is called long after feedMaker() has
// returned.
RVDataSource::Maker feedMaker(const QString &kind)
{
    return [kind](const QString &identifier, const kit::Dictionary &options,
                  const std::shared_ptr<const kit::Bundle> &bundle, const QString &commandPath) {
        return kit::Ref<RVDataSource>(kit::make<TestFeed>(identifier, options, bundle, kind, commandPath));
    };
}

// T needs a constructor taking identifier, options and bundle. The command path that a maker also
// receives is dropped here.
template <typename T>
RVDataSource::Maker plainMaker()
{
    return
        [](const QString &identifier, const kit::Dictionary &options, const std::shared_ptr<const kit::Bundle> &bundle,
           const QString &) { return kit::Ref<RVDataSource>(kit::make<T>(identifier, options, bundle)); };
}

class DataSourceRegistry : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Clearing comes first, so the counts checked later, such as two quote feeds, include
        // nothing left by an earlier test.
        RVQuoteFeed::removeAllQuoteFeeds();
        RVInstrumentSearchService::removeAllInstrumentSearchServices();
        RVHistoricalQuotesSource::removeAllHistoricalQuotesSources();
        // The order of the two makers matters: the first serves sources with a Command, the second
        // those with a URL.
        RVQuoteFeed::setDataSourceMakers(feedMaker(QStringLiteral("script")), feedMaker(QStringLiteral("url")));
        RVInstrumentSearchService::setDataSourceMakers(plainMaker<RVInstrumentSearchService>(),
                                                       plainMaker<RVInstrumentSearchService>());
        RVHistoricalQuotesSource::setDataSourceMaker(plainMaker<RVHistoricalQuotesSource>());
        // The handler captures this fixture, so TearDown() has to take it away before the fixture
        // is destroyed.
        RVLogSetHandler([this](const QString &line) { log.append(line); });
    }
    void TearDown() override
    {
        RVLogSetHandler({});
        RVQuoteFeed::removeAllQuoteFeeds();
        RVInstrumentSearchService::removeAllInstrumentSearchServices();
        RVHistoricalQuotesSource::removeAllHistoricalQuotesSources();
    }
    // Matches a part of a line, so a test need not know the paths or names that surround a
    // message.
    bool logged(const QString &part) const
    {
        for (const QString &line : log)
            if (line.contains(part))
                return true;
        return false;
    }
    QStringList log;
};

TEST_F(DataSourceRegistry, LoadsOneBundleOfEachFamilyAndSkipsMalformedOnes)
{
    RVPlugInManager::loadPlugInsInFolder(rvtest::dataPath(QStringLiteral("plugins")));

    // No Identifier: the bundle identifier, a point and the list's name; URL wins over Command; the
    // strings table translates values, not keys.
    RVQuoteFeed *quotes = RVQuoteFeed::quoteFeedWithIdentifier(QStringLiteral("test.ruvello.quotes.Quotes"));
    ASSERT_NE(quotes, nullptr);
    // The cast holds because every feed here was made by feedMaker(), which builds nothing but
    // TestFeed.
    EXPECT_EQ(static_cast<TestFeed *>(quotes)->kind, QStringLiteral("url"));
    EXPECT_EQ(quotes->name(), QStringLiteral("Beispielkurse"));
    EXPECT_TRUE(quotes->options().contains(QStringLiteral("Name")));
    EXPECT_EQ(quotes->dataSourceSymbolForCrossCurrency(QStringLiteral("EUR"), QStringLiteral("USD")),
              QStringLiteral("EUR/USD"));

    // Command only: the command-based class with the executable found whatever its extension.
    auto *scripted = static_cast<TestFeed *>(RVQuoteFeed::quoteFeedWithIdentifier(QStringLiteral("test.scripted")));
    ASSERT_NE(scripted, nullptr);
    EXPECT_EQ(scripted->kind, QStringLiteral("script"));
    EXPECT_TRUE(scripted->commandPath.endsWith(QStringLiteral("Resources/DataSources/quotes.sh")));

    // A command name that leaves the folder names nothing; the source is not made.
    EXPECT_EQ(RVQuoteFeed::quoteFeedWithIdentifier(QStringLiteral("test.escaping")), nullptr);
    EXPECT_TRUE(logged(QStringLiteral("No command")));

    // Search service and history sources; a history list with only Command registers nothing.
    RVInstrumentSearchService *lookup =
        RVInstrumentSearchService::instrumentSearchServiceWithIdentifier(QStringLiteral("test.lookup"));
    ASSERT_NE(lookup, nullptr);
    EXPECT_NE(RVHistoricalQuotesSource::historicalQuotesSourceWithIdentifier(QStringLiteral("test.daily")), nullptr);
    EXPECT_EQ(RVHistoricalQuotesSource::historicalQuotesSourceWithIdentifier(QStringLiteral("test.commandonly")),
              nullptr);
    // A null identifier finds nothing, even after sources have been registered.
    EXPECT_EQ(RVQuoteFeed::quoteFeedWithIdentifier(QString()), nullptr);

    // Override.rvplugin lists the same identifier but loads before Search.rvplugin: the later wins.
    EXPECT_EQ(lookup->name(), QStringLiteral("Lookup"));

    // Malformed bundles are skipped with a logged reason.
    EXPECT_TRUE(logged(QStringLiteral("Could not read:")));
    EXPECT_TRUE(logged(QStringLiteral("Failed to load plugin bundle")));
    EXPECT_TRUE(logged(QStringLiteral("No identifier for")));
    // The two are the URL feed and test.scripted; the feed with the escaping command and the
    // malformed bundles add none.
    EXPECT_EQ(RVQuoteFeed::quoteFeeds().size(), 2u);
}

TEST_F(DataSourceRegistry, LaterRegistrationReplacesEarlierOne)
{
    const QString folder = rvtest::dataPath(QStringLiteral("plugins"));
    RVPlugInManager::loadPlugInsInFolder(folder);
    auto override = std::make_shared<const kit::Bundle>(folder + QStringLiteral("/Override.rvplugin"));
    // Loading the folder left "Lookup" in place, since Search.rvplugin came last. Registering
    // Override.rvplugin once more makes it the later one, so the name changes to "Lookup
    // Override".
    RVPlugInManager::registerDataSourcesInBundle(override);
    RVInstrumentSearchService *lookup =
        RVInstrumentSearchService::instrumentSearchServiceWithIdentifier(QStringLiteral("test.lookup"));
    ASSERT_NE(lookup, nullptr);
    EXPECT_EQ(lookup->name(), QStringLiteral("Lookup Override"));
    // One service, not two: the new one takes the place of the old under the same identifier.
    EXPECT_EQ(RVInstrumentSearchService::instrumentSearchServices().size(), 1u);
    // The lookup by instrument type must not return the replaced service beside the new one
    // either.
    EXPECT_EQ(RVInstrumentSearchService::instrumentSearchServicesForInstrumentType(QStringLiteral("Bond")).size(), 1u);
}

} // namespace
