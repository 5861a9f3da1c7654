#include "quotedata/RVActivity.h"
#include "quotedata/RVInstrumentSearchService.h"
#include "quotedata/RVPlugInManager.h"
#include "quotedata/RVDataSourceParser.h"
#include "model/RVQuote.h"
#include "model/RVQuoteClient.h"
#include "quotedata/RVScriptedQuoteFeed.h"
#include "model/RVStoreModel.h"
#include "quotedata/RVURLQuoteFeed.h"

#include "EventLoopHelpers.h"
#include "LoopbackHttpServer.h"
#include "TestEnvironment.h"

#include "kit/ManagedObjectContext.h"
#include "kit/NotificationCenter.h"
#include "kit/PropertyList.h"
#include "kit/UndoManager.h"
#include "kit/UserDefaults.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QTimeZone>

#include <gtest/gtest.h>

using rvtest::LoopbackHttpServer;

namespace {

// Serves both as the identifier of the feeds under test and as the prefix of their settings in the
// user defaults, so the delays written in SetUp apply to whichever feed a test builds with it.
const QString kFeedIdentifier = QStringLiteral("test.update-quotes");

// The shipped quote feed's option list, pointed at the loopback server.
kit::Dictionary shippedQuoteFeedOptions()
{
    kit::Value options;
    EXPECT_TRUE(kit::readPropertyListFile(
        QStringLiteral(RV_SOURCE_DIR
                       "/resources/PlugIns/PublicMarketData.rvplugin/Resources/DataSources/StooqQuotes.rvquotefeed"),
        &options));
    kit::Dictionary d = options.toDictionary();
    // Replaces the shipped identifier, so the options agree with the identifier the tests pass to
    // the feed's constructor.
    d.insert(QStringLiteral("Identifier"), kFeedIdentifier);
    return d;
}

// Maps each symbol to its whole recorded line, keyed by the text before the first comma. The
// newline lost in the split is put back, so lines can be joined into an answer body as they are.
QHash<QString, QByteArray> recordedLines()
{
    QFile file(rvtest::dataPath(QStringLiteral("answers/stooq-quotes.csv")));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QHash<QString, QByteArray> lines;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.isEmpty())
            lines.insert(QString::fromLatin1(line.left(line.indexOf(','))), line + '\n');
    return lines;
}

// A test must set feed before it calls watchAll, since the clients are attached to whatever feed
// holds at that moment.
class UpdateQuotes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        context = kit::make<kit::ManagedObjectContext>(RVStoreModel::current());
        context->undoManager()->setGroupsByEvent(false);
        // The empty name and null object ask for notifications whatever their name or sender, so
        // the handler filters by name itself. Names are kept in order of arrival, repeats
        // included, because the tests compare both positions and counts.
        observer = kit::NotificationCenter::defaultCenter().addObserver(
            QString(), nullptr, [this](const kit::Notification &n) {
                if (n.name().startsWith(QLatin1String("RV")) && n.name().contains(QLatin1String("Quote")))
                    notifications.append(n.name());
                if (n.name() == QLatin1String("RVInstrumentQuoteFeedFailed"))
                    failures.append(n.userInfo());
            });
        auto &defaults = kit::UserDefaults::standard();
        // The long delay between updates keeps the feed from beginning a second cycle by itself
        // during a test, so request counts stay exact. The delay of one between requests makes the
        // gap between two batches measurable.
        defaults.setObjectForKey(kit::Value(3600), kFeedIdentifier + QStringLiteral(".DelayBetweenUpdates"));
        defaults.setObjectForKey(kit::Value(1), kFeedIdentifier + QStringLiteral(".DelayBetweenRequests"));
    }
    void TearDown() override
    {
        // A test that fails before it builds its feed still comes through here, hence the null
        // check.
        if (feed)
            feed->unregisterAllClients();
        // The handler captures this, so it must be gone before the fixture is destroyed.
        kit::NotificationCenter::defaultCenter().removeObservation(observer);
        auto &defaults = kit::UserDefaults::standard();
        // The standard defaults are shared by the whole process and would otherwise carry these
        // delays into later tests.
        defaults.setObjectForKey(kit::Value(), kFeedIdentifier + QStringLiteral(".DelayBetweenUpdates"));
        defaults.setObjectForKey(kit::Value(), kFeedIdentifier + QStringLiteral(".DelayBetweenRequests"));
    }
    // Inserts a stock and returns it through its quote client interface. The reference kept in
    // objects is what keeps the raw pointers in clients valid. Using a symbol twice would replace
    // its entry in clients.
    RVQuoteClient *client(const QString &symbol)
    {
        kit::Ref<kit::ManagedObject> object = context->insertNewObject(u"Stock");
        objects.push_back(object);
        auto *c = dynamic_cast<RVQuoteClient *>(object.get());
        c->setSymbol(symbol);
        clients.insert(symbol, c);
        return c;
    }
    // Creates every stock before attaching the first one to the feed. The second loop follows the
    // hash, which has no fixed order, so the batches a test expects cannot depend on the order of
    // attachment.
    void watchAll(const QStringList &symbols)
    {
        for (const QString &s : symbols)
            client(s);
        for (RVQuoteClient *c : clients)
            c->setQuoteFeed(feed.get());
    }
    // Empty when the current quote has no price. The symbol must have gone through client() first,
    // since an unknown one yields a null pointer here.
    std::optional<kit::Decimal> price(const QString &symbol) { return clients.value(symbol)->currentQuote()->price(); }
    QString error(const QString &symbol) { return clients.value(symbol)->error(); }

    // Members are destroyed in reverse order: the feed is released first, then the stocks, and the
    // context last.
    kit::Ref<kit::ManagedObjectContext> context;
    std::vector<kit::Ref<kit::ManagedObject>> objects;
    QHash<QString, RVQuoteClient *> clients;
    kit::Ref<RVPollingQuoteFeed> feed;
    kit::NotificationCenter::ObserverId observer = 0;
    QStringList notifications;
    QList<kit::Dictionary> failures;
};

// Five symbols at four per request make two batches, four symbols and then XFAIL.US alone, so the
// failing answer touches no other symbol's request.
TEST_F(UpdateQuotes, URLFeedInBatchesWithAFailedBatchAndTheNextCycleArmed)
{
    LoopbackHttpServer server;
    const QHash<QString, QByteArray> lines = recordedLines();
    QMutex mutex;
    QList<qint64> requestTimes;
    QElapsedTimer clock;
    clock.start();
    // The handler and the test body share requestTimes, so both take the mutex before touching it.
    server.serve(QStringLiteral("/q/l/"), [&](const LoopbackHttpServer::Request &request) {
        {
            QMutexLocker lock(&mutex);
            requestTimes.append(clock.elapsed());
        }
        // QUrlQuery leaves a plus sign as it is instead of reading it as a space, so the
        // separators survive decoding and can be split on.
        const QStringList symbols =
            request.query.queryItemValue(QStringLiteral("s"), QUrl::FullyDecoded).split(QLatin1Char('+'));
        // The error body is a well-formed quote line for AAPL.US with a price of 1. If the feed
        // parsed it, the later check for 181.18 would fail.
        if (symbols.contains(QStringLiteral("XFAIL.US")))
            return LoopbackHttpServer::Response::withStatus(500, "AAPL.US,2024-01-05,22:00:09,1,1,1,1,1\n");
        // A symbol without a recorded line adds nothing to the body, so the answer can be shorter
        // than the request. The feed has to notice that for itself and set an error on the client.
        QByteArray body;
        for (const QString &s : symbols)
            body += lines.value(s);
        return LoopbackHttpServer::Response::ok(body, "text/csv");
    });
    kit::Dictionary options = shippedQuoteFeedOptions();
    options.insert(QStringLiteral("URL"),
                   server.url(QStringLiteral("/q/l/")).toString() + QStringLiteral("?s=$symbols&f=sd2t2ohlcv&e=csv"));
    options.insert(QStringLiteral("MaximumNumberOfSymbolsPerRequest"), 4);
    feed = kit::make<RVURLQuoteFeed>(kFeedIdentifier, options, nullptr);

    watchAll({QStringLiteral("AAPL.US"), QStringLiteral("GONE.US"), QStringLiteral("MSFT.US"),
              QStringLiteral("NOSUCH.US"), QStringLiteral("XFAIL.US")});
    // The watches start the feed a tenth of a second later, which requests everything.
    ASSERT_TRUE(rvtest::waitUntil([&] { return feed->isStarted(); }));
    // Two batches outstanding; the first may already be answered, the second waits its second.
    EXPECT_GE(feed->numberOfRequests(), 1u);
    EXPECT_LE(feed->numberOfRequests(), 2u);
    EXPECT_TRUE(notifications.contains(QStringLiteral("RVQuoteFeedWillRetrieveQuotes")));
    ASSERT_TRUE(rvtest::waitUntil(
        [&] { return notifications.contains(QStringLiteral("RVQuoteFeedDidRetrieveQuotes")); }, 10000));

    EXPECT_EQ(price(QStringLiteral("AAPL.US")), kit::Decimal("181.18"));
    EXPECT_EQ(clients.value(QStringLiteral("MSFT.US"))->currentQuote()->volume(), 20987003);
    EXPECT_EQ(error(QStringLiteral("GONE.US")), QStringLiteral("The symbol was not found."));
    EXPECT_EQ(error(QStringLiteral("NOSUCH.US")),
              QStringLiteral("No quote data available for symbol NOSUCH.US at this time."));
    EXPECT_FALSE(price(QStringLiteral("XFAIL.US"))) << "an HTTP error answer is never read as quotes";
    EXPECT_TRUE(error(QStringLiteral("AAPL.US")).isEmpty());
    ASSERT_EQ(failures.size(), 1);
    // The failure is known before the cycle ends (a credential answered only by failures proves nothing).
    EXPECT_LT(notifications.indexOf(QStringLiteral("RVInstrumentQuoteFeedFailed")),
              notifications.indexOf(QStringLiteral("RVQuoteFeedDidRetrieveQuotes")));
    // The failure carries the URL of the request, which shows that it belongs to the second batch.
    EXPECT_TRUE(failures.front().value(QStringLiteral("URL")).toString().contains(QStringLiteral("XFAIL.US")));
    EXPECT_FALSE(RVError::fromValue(failures.front().value(QStringLiteral("Error"))).isNull());

    // The second batch is sent one second after the cycle began (the clock started before it), however
    // long the first request took to reach the server; the failure did not stop the feed.
    {
        QMutexLocker lock(&mutex);
        ASSERT_EQ(requestTimes.size(), 2);
        // The spacing is one second; 990 leaves 10 ms of slack for timer precision.
        EXPECT_GE(requestTimes.at(1), 990);
    }
    EXPECT_TRUE(feed->isStarted());
    EXPECT_EQ(feed->numberOfRequests(), 0u);
    EXPECT_EQ(feed->activity().statusText(), QStringLiteral("Done updating quotes."));
    // One pair of notifications is posted per request, and the failed request gets its closing one
    // too, so two batches give 2 and 2.
    EXPECT_EQ(notifications.count(QStringLiteral("RVInstrumentQuoteFeedWillUpdate")), 2);
    EXPECT_EQ(notifications.count(QStringLiteral("RVInstrumentQuoteFeedDidUpdate")), 2);
    // Nothing may come between the two names. If both were absent, indexOf would give -1 on each
    // side and the check would still fail, as -1 is not 0.
    EXPECT_EQ(notifications.indexOf(QStringLiteral("RVQuoteFeedWillRetrieveQuotes")),
              notifications.indexOf(QStringLiteral("RVQuoteFeedStarted")) + 1);
    // The activity may stay listed for a while after the cycle ends, so its removal is polled for.
    EXPECT_TRUE(rvtest::waitUntil(
        [&] {
            const auto listed = RVActivityManager::sharedInstance().activities();
            return std::find(listed.begin(), listed.end(), kit::Ref<RVActivity>(&feed->activity())) == listed.end();
        },
        3000));

    // Update Quotes again: a new cycle, every symbol requested again.
    notifications.clear();
    // The list has to be emptied before this call; the first cycle's closing notification would
    // otherwise end the wait below at once.
    feed->updateAllQuotes();
    ASSERT_TRUE(rvtest::waitUntil(
        [&] { return notifications.contains(QStringLiteral("RVQuoteFeedDidRetrieveQuotes")); }, 10000));
    // Two batches from each of the two cycles. The symbols that failed or were not found are
    // requested again as well.
    EXPECT_EQ(server.requestCount(QStringLiteral("/q/l/")), 4);
}

TEST_F(UpdateQuotes, StoppingInTheMiddleDropsTheAnswersAndAStartRequestsAgain)
{
    LoopbackHttpServer server;
    // The 400 ms delay leaves time to stop the feed while the request is still outstanding.
    server.serve(
        QStringLiteral("/q/l/"),
        LoopbackHttpServer::Response::ok("AAPL.US,2024-01-05,22:00:09,1,2,1,1.5,10\n", "text/csv").delayed(400));
    kit::Dictionary options = shippedQuoteFeedOptions();
    options.insert(QStringLiteral("URL"),
                   server.url(QStringLiteral("/q/l/")).toString() + QStringLiteral("?s=$symbols"));
    feed = kit::make<RVURLQuoteFeed>(kFeedIdentifier, options, nullptr);
    watchAll({QStringLiteral("AAPL.US")});
    // Stopping any earlier would test a feed that has nothing in flight.
    ASSERT_TRUE(rvtest::waitUntil([&] { return feed->numberOfRequests() == 1; }));
    feed->stopFeed();
    EXPECT_EQ(feed->numberOfRequests(), 0u);
    // A fixed wait, past the server's delay: an answer that must not come has no event to wait for.
    rvtest::runEventLoop(800);
    EXPECT_FALSE(price(QStringLiteral("AAPL.US"))) << "no answer reaches a stopped feed";
    EXPECT_EQ(feed->numberOfRequests(), 0u);

    // The client stays registered across the stop, and the long delay between updates does not
    // hold back the request that a start makes.
    feed->startFeed();
    ASSERT_TRUE(rvtest::waitUntil([&] { return price(QStringLiteral("AAPL.US")).has_value(); }, 5000));
    // The price comes from the close column: the line has open 1, high 2, low 1 and close 1.5.
    EXPECT_EQ(price(QStringLiteral("AAPL.US")), kit::Decimal("1.5"));
    EXPECT_EQ(feed->numberOfRequests(), 0u);
}

// Five symbols at three per batch give AAPL.US, GONE.US and MSFT.US to one process, and XAU.US and
// ZFAIL.US to another.
TEST_F(UpdateQuotes, CommandFeedOneProcessPerBatch)
{
    // An error option is looked up in two steps: status 3 leads to the key Error3, whose value
    // names the option FailureText, and that option holds the text reported as the reason.
    kit::Dictionary options{
        {QStringLiteral("Name"), QStringLiteral("Command Quotes")},
        {QStringLiteral("Command"), QStringLiteral("quotes-command")},
        {QStringLiteral("Fields"), kit::Array{"symbol", "date", "time", "open", "high", "low", "price", "volume"}},
        {QStringLiteral("TimeFormat"), QStringLiteral("yyyy-MM-dd HH:mm:ss")},
        {QStringLiteral("MaximumNumberOfSymbolsPerRequest"), 3},
        {QStringLiteral("SymbolSeparator"), QStringLiteral(",")},
        {QStringLiteral("Error3"), QStringLiteral("FailureText")},
        {QStringLiteral("FailureText"), QStringLiteral("The service is down.")},
        {QStringLiteral("DefaultDelayBetweenUpdates"), 3600},
        {QStringLiteral("DefaultDelayBetweenRequests"), 0}};
    feed = kit::make<RVScriptedQuoteFeed>(kFeedIdentifier, options, nullptr,
                                          rvtest::dataPath(QStringLiteral("commands/quotes-command.sh")));
    // Clears the delay set in SetUp, so that the default of 0 in the options can take effect. This
    // has to happen before the clients start the feed.
    kit::UserDefaults::standard().setObjectForKey(kit::Value(),
                                                  kFeedIdentifier + QStringLiteral(".DelayBetweenRequests"));
    watchAll({QStringLiteral("AAPL.US"), QStringLiteral("GONE.US"), QStringLiteral("MSFT.US"), QStringLiteral("XAU.US"),
              QStringLiteral("ZFAIL.US")});
    ASSERT_TRUE(rvtest::waitUntil(
        [&] { return notifications.contains(QStringLiteral("RVQuoteFeedDidRetrieveQuotes")); }, 10000));
    EXPECT_EQ(price(QStringLiteral("AAPL.US")), kit::Decimal("10.5"));
    EXPECT_EQ(price(QStringLiteral("MSFT.US")), kit::Decimal("10.5"));
    EXPECT_EQ(error(QStringLiteral("GONE.US")), QStringLiteral("The symbol was not found."));
    // The second batch (XAU.US, ZFAIL.US) failed as a whole, with the option's text.
    EXPECT_FALSE(price(QStringLiteral("XAU.US")));
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures.front().value(QStringLiteral("Reason")), kit::Value("The service is down."));
    // No option is named Error9, so the reason falls back to the bare number. The cast is needed
    // because the fixture holds the feed by its polling base type.
    EXPECT_EQ(static_cast<RVScriptedQuoteFeed *>(feed.get())->reasonForStatus(9), QStringLiteral("Error 9"));
    EXPECT_EQ(feed->numberOfRequests(), 0u);
    EXPECT_TRUE(feed->isStarted());
}

// The shipped plug-in loads and its sources read their recorded answers.
TEST(ShippedDataSources, RegisterAndReadTheirAnswerFormats)
{
    // The registries are shared by the process. Emptying them first ensures that the lookups below
    // find what this load registered and nothing left by another test.
    RVQuoteFeed::removeAllQuoteFeeds();
    RVHistoricalQuotesSource::removeAllHistoricalQuotesSources();
    RVInstrumentSearchService::removeAllInstrumentSearchServices();
    // The classes and the search makers must be in place before the plug-in folder is loaded,
    // because loading creates the sources through them.
    RVPlugInManager::installDataSourceClasses();
    // The search classes come with the search services; the plain base stands in for them here.
    const RVDataSource::Maker plainSearch = [](const QString &identifier, const kit::Dictionary &options,
                                               const std::shared_ptr<const kit::Bundle> &bundle, const QString &) {
        return kit::Ref<RVDataSource>(kit::make<RVInstrumentSearchService>(identifier, options, bundle));
    };
    RVInstrumentSearchService::setDataSourceMakers(plainSearch, plainSearch);
    ASSERT_EQ(RVPlugInManager::loadPlugInsInFolder(QStringLiteral(RV_SOURCE_DIR "/resources/PlugIns")), 1);

    // The cast also checks that the option list produced a URL feed; any other kind would give
    // null and stop the test.
    auto *quotes = dynamic_cast<RVURLQuoteFeed *>(
        RVQuoteFeed::quoteFeedWithIdentifier(QStringLiteral("app.ruvello.Ruvello.quotes.stooq")));
    ASSERT_TRUE(quotes);
    EXPECT_EQ(quotes->name(), QStringLiteral("Stooq Quotes"));
    // The plus between symbols is a separator and stays literal, while the ampersand inside A&B
    // becomes %26, so it cannot end the s parameter early.
    EXPECT_EQ(quotes->urlForSymbols({QStringLiteral("AAPL.US"), QStringLiteral("A&B")}).toString(QUrl::FullyEncoded),
              QStringLiteral("https://stooq.com/q/l/?s=AAPL.US+A%26B&f=sd2t2ohlcv&e=csv"));
    // A template's own text may hold what a URL cannot; the values are still escaped one by one.
    kit::Dictionary blank = shippedQuoteFeedOptions();
    blank.insert(QStringLiteral("URL"),
                 QStringLiteral("https://quotes.example.com/q?s=$symbols&f=last price&n=caf\u00e9"));
    auto withBlank = kit::make<RVURLQuoteFeed>(QStringLiteral("test.blank"), blank, nullptr);
    EXPECT_EQ(withBlank->urlForSymbols({QStringLiteral("A B"), QStringLiteral("C+D")}).toString(QUrl::FullyEncoded),
              QStringLiteral("https://quotes.example.com/q?s=A%20B+C%2BD&f=last%20price&n=caf%C3%A9"));
    QFile answer(rvtest::dataPath(QStringLiteral("answers/stooq-quotes.csv")));
    ASSERT_TRUE(answer.open(QIODevice::ReadOnly));
    RVError error;
    const auto records = quotes->dataSourceParser()->arrayFromData(answer.readAll(), &error);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 3u);
    const kit::Dictionary first = records->at(0).toDictionary();
    EXPECT_EQ(first.value(QStringLiteral("price")), kit::Value(kit::Decimal("181.18")));
    // The recorded time is local to Warsaw, one hour ahead of UTC in January, so 22:00:09 there is
    // 21:00:09 UTC. Reading it in the machine's own zone would give another instant.
    const QDateTime warsaw(QDate(2024, 1, 5), QTime(22, 0, 9), QTimeZone("Europe/Warsaw"));
    EXPECT_EQ(first.value(QStringLiteral("time")), kit::Value(kit::Date::fromQDateTime(warsaw)));
    EXPECT_FALSE(records->at(2).toDictionary().contains(QStringLiteral("time"))) << "N/D is no value";

    auto *history = RVHistoricalQuotesSource::historicalQuotesSourceWithIdentifier(
        QStringLiteral("app.ruvello.Ruvello.history.stooq"));
    ASSERT_TRUE(history);
    QFile daily(rvtest::dataPath(QStringLiteral("answers/stooq-history.csv")));
    ASSERT_TRUE(daily.open(QIODevice::ReadOnly));
    const auto days = history->historicalQuotesFromData(daily.readAll(), &error);
    ASSERT_TRUE(days);
    ASSERT_EQ(days->size(), 4u) << "the header line is skipped";
    // The f suffix matters: the values are floats, and 181.18 as a double would not compare equal
    // to the same number rounded to float.
    EXPECT_EQ(days->at(3)->close(), 181.18f);
    EXPECT_EQ(days->at(0)->low(), 183.885f);

    auto *search = RVInstrumentSearchService::instrumentSearchServiceWithIdentifier(
        QStringLiteral("app.ruvello.Ruvello.search.yahoo"));
    ASSERT_TRUE(search) << "the search service's option list is registered";
    // The search service names its history source by identifier, and it must match the one looked
    // up above.
    EXPECT_EQ(search->options().value(QStringLiteral("HistoricalQuotesSource")),
              kit::Value("app.ruvello.Ruvello.history.stooq"));
    QFile found(rvtest::dataPath(QStringLiteral("answers/yahoo-search.json")));
    ASSERT_TRUE(found.open(QIODevice::ReadOnly));
    // The parser is built straight from the registered options, so the answer format is checked
    // without the real search class.
    const auto results =
        RVDataSourceParser::dataSourceParserWithOptions(search->options())->arrayFromData(found.readAll(), &error);
    ASSERT_TRUE(results);
    ASSERT_EQ(results->size(), 2u);
    EXPECT_EQ(results->at(1).toDictionary().value(QStringLiteral("symbol")), kit::Value("APC.DE"));
    EXPECT_EQ(results->at(0).toDictionary().value(QStringLiteral("exchangeCode")), kit::Value("NMS"));
    EXPECT_EQ(results->at(0).toDictionary().value(QStringLiteral("name")), kit::Value("Apple Inc."));

    // Leaves the shared registries empty, so later tests in the process do not meet the shipped
    // sources.
    RVQuoteFeed::removeAllQuoteFeeds();
    RVHistoricalQuotesSource::removeAllHistoricalQuotesSources();
    RVInstrumentSearchService::removeAllInstrumentSearchServices();
}

} // namespace
