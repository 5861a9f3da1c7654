/*
 * Exercises the historical quotes source from URL template to client callback, mostly against a
 * loopback HTTP server. Two tests call the request building and the CSV parsing directly; the
 * others start real downloads. In those, a RecordingClient is handed to the source, stores
 * whatever comes back and counts it, while the test thread polls that count and then reads the
 * result under the client's mutex. The queue width setting and the activity list are shared by the
 * whole process, so the tests that change the width set it back at their end.
 */
#include "quotedata/RVActivity.h"
#include "quotedata/RVURLHistoricalQuotesSource.h"

#include "EventLoopHelpers.h"
#include "LoopbackHttpServer.h"
#include "TestEnvironment.h"

#include "kit/UserDefaults.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

using rvtest::LoopbackHttpServer;

namespace {

// A history client that records its one answer (callbacks come on download threads).
class RecordingClient : public kit::Object, public RVHistoricalQuotesSourceClient
{
    KIT_OBJECT(RecordingClient)
public:
    kit::Object &historicalQuotesClientObject() override { return *this; }
    void historicalQuotesSourceGotQuotes(RVHistoricalQuotesSource &, const RVHistoricalQuoteList &q) override
    {
        // The callback may run on a download thread while the test thread reads, so the result and
        // its count change under one lock. A waiter that sees the count rise and then takes the
        // mutex finds the stored result complete.
        std::lock_guard lock(mutex);
        quotes = q;
        ++answers;
    }
    void historicalQuotesSourceFailedWithError(RVHistoricalQuotesSource &, const RVError &e) override
    {
        std::lock_guard lock(mutex);
        error = e;
        ++answers;
    }
    std::mutex mutex;
    // Empty until the success callback comes, which keeps "no records callback" apart from "a
    // callback with an empty list".
    std::optional<RVHistoricalQuoteList> quotes;
    RVError error;
    // Atomic so that waitForAnswer can poll it without the mutex. It counts answers rather than
    // setting a flag, so that a second answer to one request shows up as 2.
    std::atomic<int> answers{0};
};

KIT_CLASS(RecordingClient, kit::Object) { }

// Seven columns in this order, so a row such as 2024-01-02,1,1,1,1,1,1 fills each field once.
// Tests that need other settings change or remove keys in the returned dictionary.
kit::Dictionary yahooLikeOptions(const QString &url)
{
    return kit::Dictionary{
        {QStringLiteral("Name"), QStringLiteral("Test History")},
        {QStringLiteral("URL"), url},
        {QStringLiteral("DateFormat"), QStringLiteral("yyyy-MM-dd")},
        {QStringLiteral("SkipLines"), 0},
        {QStringLiteral("Fields"),
         kit::Array{QStringLiteral("date"), QStringLiteral("open"), QStringLiteral("high"), QStringLiteral("low"),
                    QStringLiteral("close"), QStringLiteral("volume"), QStringLiteral("adjustedClose")}},
    };
}

QByteArray fixture(const QString &name)
{
    QFile file(rvtest::dataPath(QStringLiteral("history/") + name));
    // EXPECT, as ASSERT cannot be used in a function that returns a value. A missing file is
    // therefore reported by name, but the caller goes on with an empty array.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
}

// Midnight in local time. The month counts from 1 here, as in QDate, while the source's own month
// variable counts from 0.
kit::Date day(int y, int m, int d) { return kit::Date::fromQDateTime(QDateTime(QDate(y, m, d), QTime(0, 0))); }

// Returns at the first answer, or gives up after ms milliseconds. It cannot notice a second
// answer; a test that cares must check the count afterwards.
bool waitForAnswer(RecordingClient &client, int ms = 10000)
{
    return rvtest::waitUntil([&] { return client.answers.load() > 0; }, ms);
}

// Follows two dates through the variables and into the finished URL: 5 March 2008 gives day 5,
// month 2 and year 2008, and 1 April 2008 passes through QueryDateFormat to become 01.04.2008.
TEST(HistorySource, RequestVariablesAndEncodedURL)
{
    const kit::Dictionary options{
        {QStringLiteral("URL"),
         QStringLiteral(
             "http://127.0.0.1/h?s=$symbol&a=${startDate:$month}&b=${startDate:$day}&c=${startDate:$year}&f=$formattedEndDate")},
        {QStringLiteral("DateFormat"), QStringLiteral("yyyy-MM-dd")},
        {QStringLiteral("DefaultStartDate"), QStringLiteral("1999-12-31")},
        {QStringLiteral("QueryDateFormat"), QStringLiteral("dd.MM.yyyy")},
    };
    auto source = kit::make<RVURLHistoricalQuotesSource>(QStringLiteral("test.history"), options, nullptr);

    const kit::Dictionary given = source->requestVariables(QStringLiteral("X"), day(2008, 3, 5), day(2008, 4, 1));
    const kit::Dictionary start = given.value(QStringLiteral("startDate")).toDictionary();
    EXPECT_EQ(start.value(QStringLiteral("day")), kit::Value(5));
    EXPECT_EQ(start.value(QStringLiteral("month")), kit::Value(2)) << "months count from 0";
    EXPECT_EQ(start.value(QStringLiteral("year")), kit::Value(2008));
    EXPECT_EQ(given.value(QStringLiteral("formattedEndDate")), kit::Value("01.04.2008"));

    // Without dates the start falls back to DefaultStartDate, and 1999-12-31 comes out in the
    // query format as 31.12.1999. The end has no such default here, so its variable is absent
    // rather than empty.
    const kit::Dictionary fallback = source->requestVariables(QStringLiteral("X"), std::nullopt, std::nullopt);
    EXPECT_EQ(fallback.value(QStringLiteral("startDate")).toDictionary().value(QStringLiteral("year")),
              kit::Value(1999));
    EXPECT_EQ(fallback.value(QStringLiteral("formattedStartDate")), kit::Value("31.12.1999"));
    EXPECT_FALSE(fallback.contains(QStringLiteral("formattedEndDate")));

    // A symbol can never add a parameter, a path step or a fragment.
    const QUrl url = source->requestURL(QStringLiteral("A&B=1/#x y"), day(2008, 3, 5), day(2008, 4, 1));
    ASSERT_TRUE(url.isValid());
    // Within the symbol, & becomes %26, = becomes %3D, / becomes %2F, # becomes %23 and the blank
    // %20, while the template's own & and = stay separators. The nested ${startDate:$month} form
    // reaches into the start date's dictionary and yields a=2.
    EXPECT_EQ(url.toString(QUrl::FullyEncoded),
              QStringLiteral("http://127.0.0.1/h?s=A%26B%3D1%2F%23x%20y&a=2&b=5&c=2008&f=01.04.2008"));

    // The template's own blank is escaped too, not a reason to refuse the URL.
    auto blank = kit::make<RVURLHistoricalQuotesSource>(
        QStringLiteral("test.blank"),
        kit::Dictionary{{QStringLiteral("URL"), QStringLiteral("http://127.0.0.1/h?s=$symbol&g=daily close")}},
        nullptr);
    EXPECT_EQ(blank->requestURL(QStringLiteral("A B"), std::nullopt, std::nullopt).toString(QUrl::FullyEncoded),
              QStringLiteral("http://127.0.0.1/h?s=A%20B&g=daily%20close"));
}

// Hands bytes straight to the parser, so no server is needed and the URL in the options plays no
// part.
TEST(HistorySource, CSVAnswersBecomeRecords)
{
    auto source =
        kit::make<RVURLHistoricalQuotesSource>(QStringLiteral("test.history"), yahooLikeOptions("http://x/"), nullptr);
    RVError error;
    const auto quotes = source->historicalQuotesFromData(fixture(QStringLiteral("daily.csv")), &error);
    ASSERT_TRUE(quotes);
    // Must stop the test on a mismatch, because the checks below index records 0 and 2.
    ASSERT_EQ(quotes->size(), 3u);
    EXPECT_EQ(quotes->at(0)->date()->timeIntervalSinceReferenceDate(),
              day(2024, 1, 5).timeIntervalSinceReferenceDate());
    EXPECT_EQ(quotes->at(0)->close(), 10.75f);
    // An exact comparison: the parsed number has to round to the same float as the literal 10.70f.
    EXPECT_EQ(quotes->at(0)->adjustedClose(), 10.70f);
    EXPECT_EQ(quotes->at(0)->volume(), 1234567) << "grouping separators are read";
    EXPECT_EQ(quotes->at(2)->volume(), 2147483647) << "a count beyond 32 bits saturates";

    // Columns that are no record key are skipped; without fields nothing is read.
    kit::Dictionary bidColumn = yahooLikeOptions("http://x/");
    // An unknown column still takes up its position. In 2024-01-02,5,6 the 5 belongs to bid and is
    // dropped, the 6 lands in high, and close keeps its 0 because no column sets it.
    bidColumn.insert(QStringLiteral("Fields"),
                     kit::Array{QStringLiteral("date"), QStringLiteral("bid"), QStringLiteral("high")});
    auto withBid = kit::make<RVURLHistoricalQuotesSource>(QStringLiteral("b"), bidColumn, nullptr);
    const auto skipped = withBid->historicalQuotesFromData("2024-01-02,5,6\n", &error);
    ASSERT_TRUE(skipped);
    ASSERT_EQ(skipped->size(), 1u);
    EXPECT_EQ(skipped->at(0)->close(), 0.0f);
    EXPECT_EQ(skipped->at(0)->high(), 6.0f);

    kit::Dictionary noFields = yahooLikeOptions("http://x/");
    noFields.remove(QStringLiteral("Fields"));
    auto without = kit::make<RVURLHistoricalQuotesSource>(QStringLiteral("n"), noFields, nullptr);
    // Missing fields are a failure, with a false result and an error text. Unreadable rows, as
    // below, are not: they give a valid but empty list.
    EXPECT_FALSE(without->historicalQuotesFromData("2024-01-02,5\n", &error));
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("No fields available."));

    // Bytes that are not UTF-8 are read as Latin-1, and garbage gives no records rather than a crash.
    const auto garbage = source->historicalQuotesFromData(QByteArray("\xff\xfe\x00zz,\x01\n", 8), &error);
    ASSERT_TRUE(garbage);
    EXPECT_TRUE(garbage->empty());
}

// Every request ends with one answer: records, or a failure for each way a download can go wrong.
TEST(HistorySource, EveryDownloadEndsWithOneAnswer)
{
    LoopbackHttpServer server;
    server.serve(QStringLiteral("/daily"),
                 LoopbackHttpServer::Response::ok(fixture(QStringLiteral("daily.csv")), "text/csv"));
    // The 3 s delay outlasts the request timeout of 1 s set in the loop below.
    server.serve(QStringLiteral("/slow"), LoopbackHttpServer::Response::ok("2024-01-02,1,1,1,1,1,1\n").delayed(3000));
    server.serve(QStringLiteral("/cut"),
                 LoopbackHttpServer::Response::ok(fixture(QStringLiteral("daily.csv"))).truncated(40));
    // The body is a well-formed row that would parse, so the failure expected for this path comes
    // from the missing credentials and not from the content.
    server.serve(QStringLiteral("/private"), LoopbackHttpServer::Response::ok("2024-01-02,1,1,1,1,1,1\n"));
    server.requireBasicAuth(QStringLiteral("/private"), QStringLiteral("user"), QStringLiteral("secret"));

    // One request and its expected outcome. An empty failure text means that some error must
    // arrive but its wording is not compared.
    struct Case
    {
        const char *name;
        QString url;
        bool succeeds;
        QString failure; // expected description, when fixed
    };
    const QString unavailable = QStringLiteral("Historical quotes unavailble at this time.");
    const Case cases[] = {
        {"answer", server.url(QStringLiteral("/daily?s=$symbol")).toString(), true, {}},
        {"not found", server.url(QStringLiteral("/missing?s=$symbol")).toString(), false, unavailable},
        {"credentials nobody gives", server.url(QStringLiteral("/private?s=$symbol")).toString(), false, unavailable},
        {"time-out", server.url(QStringLiteral("/slow?s=$symbol")).toString(), false, {}},
        {"truncated body", server.url(QStringLiteral("/cut?s=$symbol")).toString(), false, {}},
        {"refused", LoopbackHttpServer::refusedUrl(QStringLiteral("/x?s=$symbol")).toString(), false, {}},
        {"bad template", QStringLiteral("http://127.0.0.1/$undefinedVariable"), false, unavailable},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto source =
            kit::make<RVURLHistoricalQuotesSource>(QStringLiteral("test.history"), yahooLikeOptions(c.url), nullptr);
        source->setRequestTimeoutInterval(1.0);
        auto client = kit::make<RecordingClient>();
        source->getHistoricalQuotesForSymbol(QStringLiteral("ABC"), day(2024, 1, 1), day(2024, 1, 6), client.get());
        ASSERT_TRUE(waitForAnswer(*client));
        // Lets pending events run after the first answer, so that a late second one would be
        // counted before the check for exactly 1.
        rvtest::runUntilIdle();
        EXPECT_EQ(client->answers.load(), 1);
        // Declared after the client, so the lock is released before the client and its mutex are
        // destroyed at the end of the pass.
        std::lock_guard lock(client->mutex);
        if (c.succeeds) {
            ASSERT_TRUE(client->quotes);
            EXPECT_EQ(client->quotes->size(), 3u);
        } else {
            EXPECT_FALSE(client->quotes);
            EXPECT_FALSE(client->error.isNull());
            if (!c.failure.isEmpty()) {
                EXPECT_EQ(client->error.localizedDescription(), c.failure);
            }
        }
    }

    // Without a URL the client still hears a failure.
    kit::Dictionary noURL = yahooLikeOptions(QString());
    noURL.remove(QStringLiteral("URL"));
    auto source = kit::make<RVURLHistoricalQuotesSource>(QStringLiteral("n"), noURL, nullptr);
    auto client = kit::make<RecordingClient>();
    source->getHistoricalQuotesForSymbol(QStringLiteral("ABC"), std::nullopt, std::nullopt, client.get());
    // Checked without waiting: this failure has to be delivered before
    // getHistoricalQuotesForSymbol returns.
    EXPECT_EQ(client->answers.load(), 1);
}

// Servers that trickle, stall or never close: each download ends within its time limits (silence,
// and the whole request however steadily it trickles), and frees its place in the queue for the
// next one.
TEST(HistorySource, SlowServersTimeOutAndFreeTheirSlot)
{
    LoopbackHttpServer server;
    const QByteArray body = fixture(QStringLiteral("daily.csv"));
    // One byte every 0.4 s, except for the symbol D, which gets its answer at once.
    server.serve(QStringLiteral("/trickle"), [body](const LoopbackHttpServer::Request &request) {
        if (request.query.queryItemValue(QStringLiteral("s")) == QLatin1String("D"))
            return LoopbackHttpServer::Response::ok(body, "text/csv");
        // A byte every 0.4 s never leaves the 1 s silence that would trip the request timeout, so
        // only the limit on the whole duration can end this download, after about three bytes.
        return LoopbackHttpServer::Response::ok(body).dribbled(1, 400);
    });
    // Ten bytes arrive and then nothing, with the connection left open. No close tells the client
    // that the body is over, so the silence limit has to end it.
    server.serve(QStringLiteral("/stall"), LoopbackHttpServer::Response::ok(body).truncated(10).keptOpen());
    server.serve(QStringLiteral("/silent"), LoopbackHttpServer::Response::ok(body).delayed(60000));

    // With room for one download at a time, a request that failed to give back its place would
    // block those queued behind it in the same source.
    kit::UserDefaults::standard().setObjectForKey(kit::Value(1),
                                                  QStringLiteral("MaximumConcurrentHistoricalQuotesDownload"));
    auto source = [&](const char *path) {
        auto made = kit::make<RVURLHistoricalQuotesSource>(
            QStringLiteral("slow"),
            yahooLikeOptions(server.url(QString::fromLatin1(path) + QStringLiteral("?s=$symbol")).toString()), nullptr);
        // The first limit is for silence, the second for the whole request. The trickle runs into
        // the 1.5 s one, the stalled and silent paths into the 1 s one.
        made->setRequestTimeoutInterval(1.0);
        made->setRequestMaximumDuration(1.5);
        return made;
    };
    QElapsedTimer clock;
    clock.start();
    // A queue of one: the second trickle and the answer wait behind the first.
    auto trickling = source("/trickle");
    auto stalling = source("/stall");
    auto silent = source("/silent");
    // The source pointers are borrowed from the three references above, which must outlive this
    // table. The first three rows share one source and so one queue. D is expected to succeed
    // although it waits about 3 s there, so waiting must not count against its 1.5 s.
    const struct
    {
        const char *name;
        RVURLHistoricalQuotesSource *source;
        const char *symbol;
        bool answered;
    } cases[] = {
        {"trickle", trickling.get(), "T", false},
        {"a second trickle behind it", trickling.get(), "T2", false},
        {"the answer behind both", trickling.get(), "D", true},
        {"stalled body, connection kept open", stalling.get(), "S", false},
        {"no answer at all", silent.get(), "Q", false},
    };
    std::vector<kit::Ref<RecordingClient>> clients;
    // All requests start before any is waited for; otherwise the sources would run one after
    // another and the elapsed time would say nothing about their running side by side.
    for (const auto &c : cases) {
        clients.push_back(kit::make<RecordingClient>());
        c.source->getHistoricalQuotesForSymbol(QString::fromLatin1(c.symbol), std::nullopt, std::nullopt,
                                               clients.back().get());
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        RecordingClient &client = *clients[i];
        ASSERT_TRUE(waitForAnswer(client, 8000));
        std::lock_guard lock(client.mutex);
        // Together with the next check this demands exactly one outcome: records and no error, or
        // an error and no records.
        EXPECT_EQ(client.quotes.has_value(), cases[i].answered);
        EXPECT_EQ(client.error.isNull(), cases[i].answered);
    }
    // The trickling source needs about 1.5 + 1.5 = 3 s and the others about 1 s alongside it,
    // which leaves some 3 s of slack.
    EXPECT_LT(clock.elapsed(), 6000) << "two trickles of 1.5 s one after the other, the others at the same time";
    // The activity list is shared by the process and keeps ended entries for a moment, so the test
    // waits for it to drain.
    EXPECT_TRUE(rvtest::waitUntil([] { return RVActivityManager::sharedInstance().activities().empty(); }, 3000));
    kit::UserDefaults::standard().setObjectForKey(kit::Value(),
                                                  QStringLiteral("MaximumConcurrentHistoricalQuotesDownload"));
}

// Follows one activity through its life: listed while the download runs, then marked done with a
// new status text, then removed from the list.
TEST(HistorySource, ActivityShowsTheDownloadAndItsEnd)
{
    LoopbackHttpServer server;
    // The 300 ms delay keeps the download running long enough for polling to find the activity and
    // read its downloading status.
    server.serve(QStringLiteral("/daily"),
                 LoopbackHttpServer::Response::ok(fixture(QStringLiteral("daily.csv"))).delayed(300));
    auto source = kit::make<RVURLHistoricalQuotesSource>(
        QStringLiteral("test.history"), yahooLikeOptions(server.url(QStringLiteral("/daily")).toString()), nullptr);
    auto client = kit::make<RecordingClient>();
    // Its own, new one: an earlier test's ended activity (of the same symbol, perhaps) may still be
    // listed for its last second.
    const std::vector<kit::Ref<RVActivity>> before = RVActivityManager::sharedInstance().activities();
    source->getHistoricalQuotesForSymbol(QStringLiteral("ABC"), std::nullopt, std::nullopt, client.get());
    // Reads the manager's list afresh on each call and gives a null reference while no new
    // activity with this title is there, so it can serve as a polling condition.
    const auto ours = [&] {
        for (const kit::Ref<RVActivity> &listed : RVActivityManager::sharedInstance().activities())
            if (listed->title() == QStringLiteral("Updating historical quotes for ABC") &&
                std::find(before.begin(), before.end(), listed) == before.end())
                return listed;
        return kit::Ref<RVActivity>();
    };
    ASSERT_TRUE(rvtest::waitUntil([&] { return ours() != nullptr; }));
    // Held here so that its status can still be read, and its absence from the list checked, once
    // the manager has dropped it.
    const kit::Ref<RVActivity> activity = ours();
    EXPECT_EQ(activity->statusText(), QStringLiteral("Downloading historical quotes from Test History"));
    ASSERT_TRUE(waitForAnswer(*client));
    ASSERT_TRUE(rvtest::waitUntil([&] { return activity->isDone(); }));
    EXPECT_EQ(activity->statusText(), QStringLiteral("Done updating historical quotes."));
    EXPECT_TRUE(rvtest::waitUntil(
        [&] {
            const auto listed = RVActivityManager::sharedInstance().activities();
            return std::find(listed.begin(), listed.end(), activity) == listed.end();
        },
        3000))
        << "removed a second after the end";
}

// Sends three requests, more than either expected width, so that at least one has to wait and the
// number running at once shows the limit.
TEST(HistorySource, QueueWidthIsRespected)
{
    LoopbackHttpServer server;
    // Each answer takes 400 ms, so that running operations overlap and the polling below can catch
    // them in that state.
    server.serve(QStringLiteral("/daily"), LoopbackHttpServer::Response::ok("2024-01-02,1,1,1,1,1,1\n").delayed(400));
    const QString url = server.url(QStringLiteral("/daily?s=$symbol")).toString();

    struct Case
    {
        const char *name;
        kit::Value width;
        int expectedWidth;
    };
    // A null value stands for no setting, for which the source is expected to run two downloads at
    // a time.
    const Case cases[] = {{"unset", kit::Value(), 2}, {"one", kit::Value(1), 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the source is made, so that its queue is created with this case's width
        // already in place.
        kit::UserDefaults::standard().setObjectForKey(c.width,
                                                      QStringLiteral("MaximumConcurrentHistoricalQuotesDownload"));
        auto source = kit::make<RVURLHistoricalQuotesSource>(QStringLiteral("w"), yahooLikeOptions(url), nullptr);
        std::vector<kit::Ref<RecordingClient>> clients;
        for (int i = 0; i < 3; ++i) {
            clients.push_back(kit::make<RecordingClient>());
            source->getHistoricalQuotesForSymbol(QStringLiteral("S%1").arg(i), std::nullopt, std::nullopt,
                                                 clients.back().get());
        }
        int peak = 0;
        // The condition doubles as the sampler: every poll counts the executing operations and
        // keeps the highest number, then reports whether all clients have answered.
        ASSERT_TRUE(rvtest::waitUntil(
            [&] {
                int executing = 0;
                for (const auto &operation : source->downloadOperationQueue().operations())
                    executing += operation->isExecuting() ? 1 : 0;
                peak = std::max(peak, executing);
                return std::all_of(clients.begin(), clients.end(),
                                   [](const auto &cl) { return cl->answers.load() > 0; });
            },
            10000));
        // Equality checks both sides: a higher peak means the limit was exceeded, a lower one that
        // allowed places stayed unused.
        EXPECT_EQ(peak, c.expectedWidth);
    }
    kit::UserDefaults::standard().setObjectForKey(kit::Value(),
                                                  QStringLiteral("MaximumConcurrentHistoricalQuotesDownload"));
}

} // namespace
