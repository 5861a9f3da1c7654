/*
 * Checks the reading of the European Central Bank's rate documents and the source that answers
 * currency-pair requests from them. The parser tests feed bytes to RVExchangeRateTable and look at
 * days, cross rates and refusals. The source tests run RVHistoricalExchangeRatesSource against a
 * local HTTP server and a cache file in a temporary home, with Client recording each answer. A
 * request is answered inside the call when the cached days cover it; otherwise it waits for a
 * download, so those tests run the event loop until the client is answered. Cache writes finish on
 * their own time and have to be waited for before the file is examined.
 */
#include "quotedata/RVActivity.h"
#include "quotedata/RVExchangeRateTable.h"
#include "quotedata/RVHistoricalExchangeRatesSource.h"
#include "foundation/RVErrorCodes.h"
#include "kit/Url.h"

#include "QtWarnings.h"
#include "EventLoopHelpers.h"
#include "LoopbackHttpServer.h"
#include "TestEnvironment.h"

#include "kit/PropertyList.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using rvtest::LoopbackHttpServer;

// A file that cannot be opened gives an empty array, which parseDocument() refuses, so a missing
// test file shows up as a failed parse.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Midnight is taken in the local time zone, so the comparisons below expect the parser to place
// its days there too.
kit::Date day(int y, int m, int d) { return kit::Date::fromQDateTime(QDate(y, m, d).startOfDay()); }

// Four days, newest first: 10, 9, 5 and 4 June 2009. The counts and gaps in the source tests rest
// on these.
QByteArray trimmedHistory() { return readAll(rvtest::dataPath("ecb/eurofxref-hist-trimmed.xml")); }

// ---- Reading the bank's documents ----

TEST(ExchangeRateTable, ReadsDaysNewestFirstAndStopsAtKnownDays)
{
    RVError error;
    // With no known day given, the whole document is read.
    const auto days = RVExchangeRateTable::parseDocument(trimmedHistory(), std::nullopt, &error);
    ASSERT_TRUE(days) << error.localizedDescription().toStdString();
    ASSERT_EQ(days->size(), 4u);
    EXPECT_EQ((*days)[0].date, day(2009, 6, 10));
    EXPECT_EQ((*days)[3].date, day(2009, 6, 4));
    EXPECT_FLOAT_EQ((*days)[0].rates.value("USD"), 1.4f);
    EXPECT_FALSE((*days)[1].rates.contains("CHF")); // not published that day
    // The rates are units per euro, so the euro itself has no entry; crossRate() has to supply it.
    EXPECT_FALSE((*days)[0].rates.contains("EUR"));

    // The known day itself is left out: with 5 June known, 10 and 9 June remain and the last one
    // returned is 9 June.
    const auto newer = RVExchangeRateTable::parseDocument(trimmedHistory(), day(2009, 6, 5), &error);
    ASSERT_TRUE(newer);
    ASSERT_EQ(newer->size(), 2u);
    EXPECT_EQ(newer->back().date, day(2009, 6, 9));
    // When the newest day is already known the result is an empty list, not a failure, so a caller
    // can tell "nothing new" from "unreadable".
    const auto none = RVExchangeRateTable::parseDocument(trimmedHistory(), day(2009, 6, 10), &error);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(ExchangeRateTable, CrossRatesThroughTheEuro)
{
    RVExchangeRateDay d;
    // A cross rate is the quote's rate divided by the base's, with the euro counting as 1. USD to
    // JPY is 135 / 1.4 = 96.428571, and USD to EUR is 1 / 1.4.
    d.rates = {{"USD", 1.4f}, {"JPY", 135.0f}};
    const struct
    {
        const char *base, *quote;
        double rate;
    } cases[] = {{"USD", "JPY", 135.0 / 1.4}, {"EUR", "USD", 1.4}, {"USD", "EUR", 1 / 1.4}, {"EUR", "EUR", 1}};
    for (const auto &c : cases) {
        const auto rate = RVExchangeRateTable::crossRate(d, c.base, c.quote);
        ASSERT_TRUE(rate) << c.base << c.quote;
        EXPECT_NEAR(*rate, c.rate, 1e-5) << c.base << c.quote;
    }
    EXPECT_NEAR(*RVExchangeRateTable::crossRate(d, "USD", "JPY"), 96.428571, 1e-5);
    // A currency missing from the day gives no rate at all, whether it is the quote (CHF) or the
    // base (GBP), and even when the other side is the euro.
    EXPECT_FALSE(RVExchangeRateTable::crossRate(d, "USD", "CHF"));
    EXPECT_FALSE(RVExchangeRateTable::crossRate(d, "GBP", "EUR"));
}

TEST(ExchangeRateTable, RefusesWhatIsNoRatesDocument)
{
    const QByteArray cases[] = {
        "",
        "not xml at all",
        "<?xml version=\"1.0\"?><html><body/></html>",
        // A document type with an external entity is refused before anything is read from it.
        "<?xml version=\"1.0\"?><!DOCTYPE Envelope [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
        "<Envelope><Cube><Cube time=\"2020-01-02\"><Cube currency=\"USD\" rate=\"&x;\"/></Cube></Cube></Envelope>",
        "<?xml version=\"1.0\"?><!DOCTYPE Envelope SYSTEM \"http://127.0.0.1:1/evil.dtd\"><Envelope/>",
        // An entity bomb: the declaration ends the reading before anything is expanded.
        "<?xml version=\"1.0\"?><!DOCTYPE Envelope [<!ENTITY e \"" + QByteArray(100000, 'x') + "\">]><Envelope><Cube>" +
            QByteArray("<Cube time=\"2020-01-02\" note=\"") + QByteArray("&e;").repeated(20000) +
            "\"/></Cube></Envelope>",
    };
    for (const QByteArray &data : cases) {
        // A fresh error for each case, so that one set by an earlier case cannot satisfy the check
        // for this one.
        RVError error;
        EXPECT_FALSE(RVExchangeRateTable::parseDocument(data, std::nullopt, &error)) << data.constData();
        EXPECT_FALSE(error.isNull());
    }
}

TEST(ExchangeRateTable, SkipsUnreadableDaysAndRates)
{
    // In the first day only USD at 1.1 survives: the lower-case code, the negative rate, the entry
    // without a rate and the one without a currency are dropped. The block without a time, 31
    // February and "yesterday" give no day, which leaves two. Months and days of one digit are
    // accepted.
    const QByteArray data =
        "<Envelope><Cube>"
        "<Cube time=\"2020-1-3\"><Cube currency=\"USD\" rate=\"1.1\"/><Cube currency=\"usd\" rate=\"2\"/>"
        "<Cube currency=\"JPY\" rate=\"-1\"/><Cube currency=\"GBP\"/><Cube rate=\"3\"/></Cube>"
        "<Cube><Cube currency=\"USD\" rate=\"9\"/></Cube>"
        "<Cube time=\"2020-02-31\"/><Cube time=\"yesterday\"/>"
        "<Cube time=\"2020-1-2\"><Cube currency=\"CHF\" rate=\"1.08\"/></Cube>"
        "</Cube></Envelope>";
    RVError error;
    const auto days = RVExchangeRateTable::parseDocument(data, std::nullopt, &error);
    ASSERT_TRUE(days) << error.localizedDescription().toStdString();
    ASSERT_EQ(days->size(), 2u);
    EXPECT_EQ((*days)[0].date, day(2020, 1, 3));
    EXPECT_EQ((*days)[0].rates.keys(), QList<QString>{"USD"});
    EXPECT_EQ((*days)[1].date, day(2020, 1, 2));
}

// A document whose days are out of order still gives them newest first, as the cache keeps them
// (found by the fuzz target's round trip through the cache form).
TEST(ExchangeRateTable, DaysOutOfOrderComeNewestFirst)
{
    // The oldest day stands first here, so the result is right only if the days are sorted and not
    // taken in the order of the document.
    const QByteArray data = "<Envelope><Cube>"
                            "<Cube time=\"1004-6-10\"><Cube currency=\"USD\" rate=\"1.4\"/></Cube>"
                            "<Cube time=\"2009-6-9\"><Cube currency=\"USD\" rate=\"1.39\"/></Cube>"
                            "<Cube time=\"2009-6-5\"><Cube currency=\"USD\" rate=\"1.41\"/></Cube>"
                            "</Cube></Envelope>";
    RVError error;
    const auto days = RVExchangeRateTable::parseDocument(data, std::nullopt, &error);
    ASSERT_TRUE(days) << error.localizedDescription().toStdString();
    ASSERT_EQ(days->size(), 3u);
    EXPECT_EQ((*days)[0].date, day(2009, 6, 9));
    EXPECT_EQ((*days)[1].date, day(2009, 6, 5));
    EXPECT_EQ((*days)[2].date, day(1004, 6, 10));
    EXPECT_FLOAT_EQ((*days)[2].rates.value(QStringLiteral("USD")), 1.4f);
}

TEST(ExchangeRateTable, SharedFilesOfTheBank)
{
    const QString folder = rvtest::sharedDataPath("ecb");
    if (!QFileInfo::exists(folder))
        GTEST_SKIP() << "shared test data missing";
    const QStringList files = QDir(folder).entryList({"*.xml"}, QDir::Files);
    // Without this check an empty folder would let the loop below pass without testing anything.
    ASSERT_FALSE(files.isEmpty());
    for (const QString &name : files) {
        RVError error;
        const auto days = RVExchangeRateTable::parseDocument(readAll(folder + "/" + name), std::nullopt, &error);
        ASSERT_TRUE(days) << name.toStdString() << ": " << error.localizedDescription().toStdString();
        // Has to stop the test, since front() on an empty list is undefined.
        ASSERT_FALSE(days->empty()) << name.toStdString();
        // The newest day is the one the file name ends with; days come newest first.
        const QString newest = name.section("_", -1).section(".", 0, 0);
        // The name is cut at its last underscore and then at the first point, so a name ending in
        // "_2022-09-16.xml" yields "2022-09-16".
        EXPECT_EQ(days->front().date, *RVExchangeRateTable::dateFromText(newest)) << name.toStdString();
        // The comparison is strict, so it rules out a day listed twice as well as a wrong order.
        for (std::size_t i = 1; i < days->size(); ++i)
            EXPECT_LT((*days)[i].date, (*days)[i - 1].date);
        EXPECT_GE(days->front().rates.size(), 30) << name.toStdString();
        EXPECT_TRUE(days->front().rates.contains("USD"));
        // Through the cache form and back unchanged.
        const auto back = RVExchangeRateTable::fromPropertyList(kit::Value(RVExchangeRateTable::toPropertyList(*days)));
        ASSERT_EQ(back.size(), days->size());
        EXPECT_EQ(back.front().rates, days->front().rates);
    }
    // A file that only looks like the bank's has no rates to find.
    RVError error;
    // Unlike the refused documents above, this one parses without error and yields an empty list.
    const auto odd = RVExchangeRateTable::parseDocument(
        readAll(folder + "/nonconforming/eurofxref-hist-90d__Jeejo-Joy_2022-06-20_to_2022-09-16.xml"), std::nullopt,
        &error);
    ASSERT_TRUE(odd) << error.localizedDescription().toStdString();
    EXPECT_TRUE(odd->empty());
}

// ---- The source ----

class Client : public kit::Object, public RVHistoricalQuotesSourceClient
{
    KIT_OBJECT(Client)
public:
    // The source is given a client interface; this hands it the object behind that interface,
    // which here is the client itself.
    kit::Object &historicalQuotesClientObject() override { return *this; }
    // Copies date and close out of the list, replacing those of an earlier answer. Each quote must
    // have a date, as it is dereferenced unchecked.
    void historicalQuotesSourceGotQuotes(RVHistoricalQuotesSource &, const RVHistoricalQuoteList &q) override
    {
        quotes.clear();
        for (const auto &r : q)
            quotes.push_back({*r->date(), r->close()});
        answered = true;
        // Takes the next number from a counter shared by all clients, so comparing two clients'
        // order tells which was answered first.
        order = ++answers;
    }
    // Counts as an answer too, so a test waiting on answered also ends when the request fails.
    void historicalQuotesSourceFailedWithError(RVHistoricalQuotesSource &, const RVError &e) override
    {
        error = e;
        answered = true;
        order = ++answers;
    }
    struct Day
    {
        kit::Date date;
        float close;
    };
    std::vector<Day> quotes;
    RVError error;
    bool answered = false;
    int order = 0;
    // Runs on through the whole process and is not reset between tests, so only comparisons
    // between orders mean anything, not their values.
    static inline int answers = 0;
};

KIT_CLASS(Client, kit::Object) { }

// Gives each test its own home folder and server. The cache file does not exist until a test or a
// source writes it.
class ExchangeRatesSource : public ::testing::Test
{
protected:
    void SetUp() override
    {
        cachePath = home.path() + "/exchange-rates.plist";
        // Only the full history is served from the start. A test that expects the 90-day file has
        // to serve it itself.
        server.serve("/stats/eurofxref/eurofxref-hist.xml",
                     LoopbackHttpServer::Response::ok(trimmedHistory(), "text/xml"));
    }

    // A cache of the days of the trimmed file up to and including `newest`.
    void writeCache(const kit::Date &newest)
    {
        // Passing null for the error is allowed; the result is dereferenced at once, as the
        // trimmed file is known to parse.
        auto days = *RVExchangeRateTable::parseDocument(trimmedHistory(), std::nullopt, nullptr);
        // Drops the newer days to imitate a cache that has fallen behind: with 5 June as the
        // newest, 5 and 4 June stay.
        std::erase_if(days, [&](const RVExchangeRateDay &d) { return d.date > newest; });
        ASSERT_TRUE(kit::writePropertyListFile(kit::Value(RVExchangeRateTable::toPropertyList(days)),
                                               kit::PropertyListFormat::Xml, cachePath));
    }

    // With start true the source is already downloading when it is returned. With false it
    // downloads only once a request needs it.
    kit::Ref<RVHistoricalExchangeRatesSource> makeSource(bool start)
    {
        return kit::make<RVHistoricalExchangeRatesSource>(cachePath, server.url("/"), start);
    }

    rvtest::TemporaryHome home;
    LoopbackHttpServer server;
    QString cachePath;
};

TEST_F(ExchangeRatesSource, WithoutCacheDownloadsTheWholeHistoryAndWritesTheCache)
{
    auto source = makeSource(true);
    EXPECT_TRUE(source->isDownloading());
    auto client = kit::make<Client>();
    source->getHistoricalQuotesForSymbol("USD/JPY", day(2009, 6, 1), day(2009, 6, 11), client.get());
    // Nothing is cached yet, so the request has to wait for the download that is already running.
    EXPECT_FALSE(client->answered);
    ASSERT_TRUE(rvtest::waitUntil([&] { return client->answered; }));
    // The request joined the running download: the full history was fetched once and the 90-day
    // file not at all.
    EXPECT_EQ(server.requestCount("/stats/eurofxref/eurofxref-hist.xml"), 1);
    EXPECT_EQ(server.requestCount("/stats/eurofxref/eurofxref-hist-90d.xml"), 0);
    ASSERT_TRUE(client->error.isNull()) << client->error.localizedDescription().toStdString();
    ASSERT_EQ(client->quotes.size(), 4u);
    EXPECT_EQ(client->quotes[0].date, day(2009, 6, 10));
    EXPECT_NEAR(client->quotes[0].close, 96.428571, 1e-4);
    EXPECT_FALSE(source->isDownloading());

    // The cache is written after the clients have been answered, so the file may not be complete
    // until this returns.
    RVHistoricalExchangeRatesSource::waitForCacheWrites();
    // No temporary file may be left beside the finished cache.
    EXPECT_FALSE(QFile::exists(cachePath + ".tmp"));
    // This source is built without a download, so its four days can come only from the cache. Once
    // there are cached days, the shorter 90-day file is enough for the next update.
    auto again = makeSource(false);
    ASSERT_EQ(again->exchangeRates().size(), 4u);
    EXPECT_EQ(again->exchangeRates().front().date, day(2009, 6, 10));
    EXPECT_EQ(again->nextDownloadURL(), server.url("/stats/eurofxref/eurofxref-hist-90d.xml"));
}

TEST_F(ExchangeRatesSource, CoveredRequestsAreAnsweredAtOnceOthersWaitForThe90DayFile)
{
    // Written before the source is made, so all four days are there at the first look, without a
    // download.
    writeCache(day(2009, 6, 10));
    server.serve("/stats/eurofxref/eurofxref-hist-90d.xml",
                 LoopbackHttpServer::Response::ok(trimmedHistory(), "text/xml"));
    auto source = makeSource(false);
    ASSERT_EQ(source->exchangeRates().size(), 4u);

    auto covered = kit::make<Client>();
    source->getHistoricalQuotesForSymbol("EUR/USD", day(2009, 6, 1), day(2009, 6, 11), covered.get());
    ASSERT_TRUE(covered->answered); // the day before the end is not later than the newest day
    EXPECT_FALSE(source->isDownloading());
    ASSERT_EQ(covered->quotes.size(), 4u);
    EXPECT_FLOAT_EQ(covered->quotes[0].close, 1.4f);

    // Between two days the answer skips the gap (06-06 to 06-08): the history's reader takes the
    // last earlier rate for those dates.
    auto gap = kit::make<Client>();
    // Both ends of the range count, yet only 5 June has rates. GBP to USD on that day is 1.41 /
    // 0.875, about 1.6114.
    source->getHistoricalQuotesForSymbol("GBP/USD", day(2009, 6, 5), day(2009, 6, 8), gap.get());
    ASSERT_TRUE(gap->answered);
    ASSERT_EQ(gap->quotes.size(), 1u);
    EXPECT_EQ(gap->quotes[0].date, day(2009, 6, 5));
    EXPECT_NEAR(gap->quotes[0].close, 1.41 / 0.875, 1e-5);

    // Without dates the cache covers a request.
    auto open = kit::make<Client>();
    source->getHistoricalQuotesForSymbol("USD/JPY", std::nullopt, std::nullopt, open.get());
    EXPECT_TRUE(open->answered);

    // Two requests past the cache: both wait for one download, answered in the order they came.
    auto first = kit::make<Client>();
    auto second = kit::make<Client>();
    // The day before the end is 11 June here and 12 June in the next request. Both are later than
    // the newest cached day, 10 June, so neither can be answered yet.
    source->getHistoricalQuotesForSymbol("USD/EUR", day(2009, 6, 1), day(2009, 6, 12), first.get());
    source->getHistoricalQuotesForSymbol("USD/CHF", std::nullopt, day(2009, 6, 13), second.get());
    EXPECT_FALSE(first->answered);
    EXPECT_TRUE(source->isDownloading());
    ASSERT_TRUE(rvtest::waitUntil([&] { return first->answered && second->answered; }));
    EXPECT_LT(first->order, second->order);
    // The second request must not start a download of its own.
    EXPECT_EQ(server.requestCount("/stats/eurofxref/eurofxref-hist-90d.xml"), 1);
    EXPECT_EQ(server.requestCount("/stats/eurofxref/eurofxref-hist.xml"), 0);
    ASSERT_EQ(first->quotes.size(), 4u);
    EXPECT_NEAR(first->quotes[0].close, 1 / 1.4, 1e-6);
    EXPECT_EQ(second->quotes.size(), 3u); // CHF is missing on 06-09

    // Nothing new was downloaded: the cache is not written again.
    RVHistoricalExchangeRatesSource::waitForCacheWrites();
    // The downloaded file repeats the four cached days; they must not be added a second time.
    EXPECT_EQ(source->exchangeRates().size(), 4u);
}

TEST_F(ExchangeRatesSource, NewDaysOfThe90DayFileGoInFrontAndIntoTheCache)
{
    // The cache holds 5 and 4 June, so the served file brings two new days, 10 and 9 June.
    writeCache(day(2009, 6, 5));
    server.serve("/stats/eurofxref/eurofxref-hist-90d.xml",
                 LoopbackHttpServer::Response::ok(trimmedHistory(), "text/xml"));
    auto source = makeSource(false);
    ASSERT_EQ(source->exchangeRates().size(), 2u);
    const QByteArray before = readAll(cachePath);
    auto client = kit::make<Client>();
    // The start lies after the newest cached day, so the request needs the download. Its two
    // quotes are the two new days.
    source->getHistoricalQuotesForSymbol("USD/JPY", day(2009, 6, 9), std::nullopt, client.get());
    ASSERT_TRUE(rvtest::waitUntil([&] { return client->answered; }));
    ASSERT_EQ(client->quotes.size(), 2u);
    ASSERT_EQ(source->exchangeRates().size(), 4u);
    EXPECT_EQ(source->exchangeRates()[0].date, day(2009, 6, 10));
    // The older days moved back from index 0 to index 2, which keeps the list newest first.
    EXPECT_EQ(source->exchangeRates()[2].date, day(2009, 6, 5));
    RVHistoricalExchangeRatesSource::waitForCacheWrites();
    EXPECT_NE(readAll(cachePath), before);
    EXPECT_EQ(makeSource(false)->exchangeRates().size(), 4u);
}

TEST_F(ExchangeRatesSource, FailuresReachEveryWaitingRequestAndKeepTheCache)
{
    // Expected: Qt's network layer, when a refused connection is also aborted.
    const rvtest::ExpectedQtWarning expected(
        QStringLiteral("QNetworkReplyImplPrivate::error: Internal problem, this method must only be called once\\."));
    writeCache(day(2009, 6, 5));
    const QByteArray before = readAll(cachePath);
    const struct
    {
        const char *name;
        LoopbackHttpServer::Response response;
        // Null where the wording comes from the transfer itself; then only the fixed beginning of
        // the message is compared.
        const char *description;
    } cases[] = {
        {"not found", LoopbackHttpServer::Response::withStatus(404, "gone"),
         "Could not get historical quotes (Historical quotes unavailble at this time.)"},
        {"server error", LoopbackHttpServer::Response::withStatus(500),
         "Could not get historical quotes (Historical quotes unavailble at this time.)"},
        {"no rates document", LoopbackHttpServer::Response::ok("<html><body>maintenance</body></html>", "text/html"),
         "Could not get historical quotes (The exchange-rate document is no rates envelope.)"},
        {"cut short", LoopbackHttpServer::Response::ok(trimmedHistory()).truncated(200), nullptr},
    };
    for (const auto &c : cases) {
        server.serve("/stats/eurofxref/eurofxref-hist-90d.xml", c.response);
        // Each case gets a new source, which reads the same two-day cache, so no case depends on
        // the failure before it.
        auto source = makeSource(false);
        auto a = kit::make<Client>();
        auto b = kit::make<Client>();
        // One request ends after the newest cached day, 5 June, and the other starts after it.
        // Both therefore wait on the same failing download, and both must hear of it.
        source->getHistoricalQuotesForSymbol("USD/JPY", std::nullopt, day(2009, 7, 1), a.get());
        source->getHistoricalQuotesForSymbol("GBP/USD", day(2009, 6, 8), std::nullopt, b.get());
        ASSERT_TRUE(rvtest::waitUntil([&] { return a->answered && b->answered; })) << c.name;
        ASSERT_FALSE(a->error.isNull()) << c.name;
        ASSERT_FALSE(b->error.isNull()) << c.name;
        if (c.description)
            EXPECT_EQ(a->error.localizedDescription(), c.description) << c.name;
        else
            EXPECT_TRUE(a->error.localizedDescription().startsWith("Could not get historical quotes (")) << c.name;
        EXPECT_EQ(a->error.domain(), "app.ruvello.Ruvello");
        // A failure ends the download and leaves the days already held, so the source can still
        // serve what it has.
        EXPECT_FALSE(source->isDownloading()) << c.name;
        EXPECT_EQ(source->exchangeRates().size(), 2u) << c.name;
    }
    RVHistoricalExchangeRatesSource::waitForCacheWrites();
    // Compared byte for byte after all four failures, and after waiting, so that a late write
    // would be noticed.
    EXPECT_EQ(readAll(cachePath), before);
}

TEST_F(ExchangeRatesSource, UnreachableOrUnusableHost)
{
    // The cause stays under the error the clients get: the transfer's own error with its code, or the
    // source's refusal of an address it cannot use.
    const struct
    {
        QUrl host;
        QString causeDomain;
        qint64 causeCode;
    } cases[] = {
        {LoopbackHttpServer::refusedUrl("/"), kit::UrlError::domain(),
         qint64(kit::UrlError::Code::CannotConnectToHost)},
        {QUrl("ftp://example.invalid/"), RVErrorDomain(), RVSourceSetupError},
        {QUrl("nonsense"), RVErrorDomain(), RVSourceSetupError},
    };
    for (const auto &c : cases) {
        const QUrl &host = c.host;
        // No cache file is written in this test. A request without dates is covered only when
        // there are cached days, so here it leads to a download attempt.
        auto source = kit::make<RVHistoricalExchangeRatesSource>(cachePath, host, false);
        auto client = kit::make<Client>();
        source->getHistoricalQuotesForSymbol("USD/JPY", std::nullopt, std::nullopt, client.get());
        ASSERT_TRUE(rvtest::waitUntil([&] { return client->answered; })) << host.toString().toStdString();
        EXPECT_FALSE(client->error.isNull());
        EXPECT_FALSE(source->isDownloading());
        // The client's own error is general; the code that tells a refused connection from an
        // unusable address sits one level below.
        const RVError cause = client->error.underlyingError();
        EXPECT_EQ(cause.domain(), c.causeDomain) << host.toString().toStdString();
        EXPECT_EQ(cause.code(), c.causeCode) << host.toString().toStdString();
    }
}

TEST_F(ExchangeRatesSource, ShortPairSymbolsAreRefused)
{
    writeCache(day(2009, 6, 10));
    auto source = makeSource(false);
    // Without separators and spaces these leave three, four and three letters, short of the six
    // that two currency codes need.
    for (const char *symbol : {"USD", "US/JP", "= U S D ="}) {
        // The range is covered by the cache, so the refusal arrives inside the call, with no
        // waiting. Its message quotes the symbol as it was passed, separators included.
        auto client = kit::make<Client>();
        source->getHistoricalQuotesForSymbol(symbol, day(2009, 6, 1), day(2009, 6, 10), client.get());
        ASSERT_TRUE(client->answered) << symbol;
        EXPECT_EQ(client->error.code(), 1);
        EXPECT_EQ(client->error.localizedDescription(), QString("currency cross symbol too short: ") + symbol);
    }
    auto spaced = kit::make<Client>();
    // Spaces around the separator do no harm. The range starts at the newest day and has no end,
    // which leaves one quote.
    source->getHistoricalQuotesForSymbol("EUR = USD", day(2009, 6, 10), std::nullopt, spaced.get());
    ASSERT_EQ(spaced->quotes.size(), 1u);
    EXPECT_FLOAT_EQ(spaced->quotes[0].close, 1.4f);
}

TEST_F(ExchangeRatesSource, DamagedCacheIsReadAsEmpty)
{
    QFile file(cachePath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The property list breaks off after a key, as an interrupted write could leave it.
    file.write("<?xml version=\"1.0\"?><plist><array><dict><key>date</key>");
    file.close();
    auto source = makeSource(false);
    EXPECT_TRUE(source->exchangeRates().empty());
    // A cache that cannot be read counts as none, so the next download is the full history and not
    // the 90-day file.
    EXPECT_EQ(source->nextDownloadURL(), server.url("/stats/eurofxref/eurofxref-hist.xml"));
}

TEST_F(ExchangeRatesSource, DownloadIsListedAsAnActivity)
{
    // Expected, until the process ends (the fixture's folder goes after the test): the folder may
    // go while the source still writes its cache into it.
    static const rvtest::ExpectedQtWarning expected(QStringLiteral("QTemporaryDir: Unable to remove .*"));
    auto source = makeSource(true);
    // A snapshot taken during the download. The newest activity stands last, and the final wait
    // compares the current count with this one.
    const auto listed = RVActivityManager::sharedInstance().activities();
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed.back()->title(), "Updating Historical Exchange Rates");
    EXPECT_EQ(listed.back()->statusText(), "Downloading historical exchange rates…");
    ASSERT_TRUE(rvtest::waitUntil([&] { return !source->isDownloading(); }));
    // Waited for separately, because the activity may leave the list a little after the source
    // stops downloading.
    ASSERT_TRUE(rvtest::waitUntil(
        [&] { return RVActivityManager::sharedInstance().activities().size() + 1 == listed.size(); }));
}

} // namespace
