/*
 * Runs two search services from request to answer, one over HTTP against a loopback server and one
 * through a shell script, and checks what reaches the client. Both read CSV rows by the column
 * order in the shared options and then normalise them. A test starts a search with a recording
 * client, runs the event loop until the client's count rises, and only then reads the results or
 * the error. The two differ when a second search starts during the first: the URL service drops
 * the old one, the command service refuses the new one.
 */
#include "quotedata/RVScriptedInstrumentSearchService.h"
#include "quotedata/RVURLInstrumentSearchService.h"

#include "EventLoopHelpers.h"
#include "LoopbackHttpServer.h"
#include "TestEnvironment.h"

#include "kit/Bundle.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

using rvtest::LoopbackHttpServer;

namespace {

// Both callbacks raise the same counter, so waiting for answers > 0 ends on success and on failure
// alike, and a count of exactly 1 shows that one callback ran, once. The field of the other
// callback keeps its default value.
class SearchClient : public kit::Object, public RVInstrumentSearchServiceClient
{
    KIT_OBJECT(SearchClient)
public:
    kit::Object &instrumentSearchClientObject() override { return *this; }
    void instrumentSearchServiceDidFindInstruments(RVInstrumentSearchService &, const kit::Array &found) override
    {
        results = found;
        ++answers;
    }
    void instrumentSearchServiceFailedWithError(RVInstrumentSearchService &, const RVError &e) override
    {
        error = e;
        ++answers;
    }
    kit::Array results;
    RVError error;
    int answers = 0;
};

KIT_CLASS(SearchClient, kit::Object) { }

std::shared_ptr<const kit::Bundle> mainBundle()
{
    return std::shared_ptr<const kit::Bundle>(&kit::Bundle::main(), [](const kit::Bundle *) {});
}

// There is no URL here: the URL fixture adds one, and the test of a service without a URL relies
// on its absence. Errors take two lookups: Error3 gives the key NoMatch, and NoMatch gives the
// message shown to the user.
kit::Dictionary searchOptions()
{
    return kit::Dictionary{
        {"Name", "Test Search"},
        {"Format", "text/csv"},
        {"Fields", kit::Array{"symbol", "name", "exchangeCode", "typeCode"}},
        {"TypeCodeToType", kit::Dictionary{{"EQ", "Stock"}, {"ETF", "ETF"}}},
        {"ExchangeCodeToMIC", kit::Dictionary{{"LSE", "XLON"}, {"NYQ", "XNYS"}}},
        {"QuoteFeed", "quotes.feed"},
        {"Error3", "NoMatch"},
        {"NoMatch", "Nothing matches that text."},
    };
}

QStringList symbols(const kit::Array &results)
{
    QStringList all;
    for (const kit::Value &r : results)
        all.append(r.value("symbol").toString());
    return all;
}

// ---- Searching by URL ----

class URLSearch : public ::testing::Test
{
protected:
    // $search marks where the search text goes. The fixed region parameter after it shows whether
    // text containing & or # damages the rest of the query.
    kit::Ref<RVURLInstrumentSearchService> service(const QString &path)
    {
        kit::Dictionary options = searchOptions();
        options.insert("URL", server.url(path).toString() + "?q=$search&region=US");
        return kit::make<RVURLInstrumentSearchService>("search.url", options, mainBundle());
    }
    LoopbackHttpServer server;
};

TEST_F(URLSearch, EachValueIsEncodedOnItsOwnAndResultsAreNormalised)
{
    QString received;
    server.serve("/search", [&](const LoopbackHttpServer::Request &request) {
        received = request.query.queryItemValue("q", QUrl::FullyDecoded);
        return LoopbackHttpServer::Response::ok("T.L,AT&T Inc,LSE,EQ\nT,AT&T Inc,NYQ,ETF\n", "text/csv");
    });
    auto s = service("/search");
    // Left bare, & would start a new parameter and # would start the fragment, cutting off
    // region=US. So & becomes %26, the space %20, # %23, / %2F and ? %3F.
    EXPECT_EQ(s->searchURL("AT&T #1/2?").query(QUrl::FullyEncoded), "q=AT%26T%20%231%2F2%3F&region=US");
    auto client = kit::make<SearchClient>();
    s->findInstrumentsMatchingString("AT&T", client.get());
    ASSERT_TRUE(rvtest::waitUntil([&] { return client->answers > 0; }));
    // Had the ampersand gone out unencoded, the server would have read only "AT" here.
    EXPECT_EQ(received, "AT&T");
    ASSERT_TRUE(client->error.isNull()) << client->error.localizedDescription().toStdString();
    ASSERT_EQ(symbols(client->results), (QStringList{"T.L", "T"}));
    // Row one is T.L,AT&T Inc,LSE,EQ: EQ maps to Stock and LSE to XLON, whose currency is GBp. The
    // feed comes from the options, as the row has no column for it.
    const kit::Value &first = client->results[0];
    EXPECT_EQ(first.value("type"), kit::Value("Stock"));
    EXPECT_EQ(first.value("mic"), kit::Value("XLON"));
    EXPECT_EQ(first.value("currency"), kit::Value("GBp"));
    EXPECT_EQ(first.value("quoteFeedIdentifier"), kit::Value("quotes.feed"));
    EXPECT_EQ(client->results[1].value("currency"), kit::Value("USD"));
    // Gives a second, unwanted answer the chance to arrive before the count is checked.
    rvtest::runUntilIdle();
    EXPECT_EQ(client->answers, 1);
    EXPECT_FALSE(s->isSearching());
}

TEST_F(URLSearch, FailuresEndTheSearchWithAnError)
{
    server.serve("/empty", LoopbackHttpServer::Response::ok("", "text/csv"));
    server.serve("/missing", LoopbackHttpServer::Response::withStatus(404, "no"));
    server.serve("/private", LoopbackHttpServer::Response::ok("X,Y,LSE,EQ\n"));
    server.requireBasicAuth("/private", "user", "secret");
    // A successful reply without rows counts as not found. A null description means that the
    // wording is left open and only a recovery suggestion is required.
    const struct
    {
        const char *path, *description;
    } cases[] = {
        {"/empty", "Instrument Not Found."},
        {"/missing", nullptr}, // the network error, with its recovery
        {"/private", "The search service asks for a password."},
    };
    for (const auto &c : cases) {
        auto s = service(c.path);
        auto client = kit::make<SearchClient>();
        s->findInstrumentsMatchingString("ACME", client.get());
        ASSERT_TRUE(rvtest::waitUntil([&] { return client->answers > 0; })) << c.path;
        ASSERT_FALSE(client->error.isNull()) << c.path;
        if (c.description)
            EXPECT_EQ(client->error.localizedDescription(), c.description) << c.path;
        else
            EXPECT_FALSE(client->error.localizedRecoverySuggestion().isEmpty()) << c.path;
        rvtest::runUntilIdle();
        EXPECT_EQ(client->answers, 1) << c.path;
        EXPECT_FALSE(s->isSearching());
    }

    // Without a URL the error comes before the call returns, so this part checks the count without
    // running the event loop.
    auto noURL = kit::make<RVURLInstrumentSearchService>("search.none", searchOptions(), mainBundle());
    auto client = kit::make<SearchClient>();
    noURL->findInstrumentsMatchingString("ACME", client.get());
    EXPECT_EQ(client->answers, 1);
    EXPECT_FALSE(client->error.isNull());
}

TEST_F(URLSearch, ANewSearchAbandonsTheRunningOne)
{
    // The delay keeps the first search unanswered while the second one starts.
    server.serve("/slow", LoopbackHttpServer::Response::ok("A,Alpha,LSE,EQ\n").delayed(200));
    auto s = service("/slow");
    auto first = kit::make<SearchClient>();
    auto second = kit::make<SearchClient>();
    s->findInstrumentsMatchingString("A", first.get());
    s->findInstrumentsMatchingString("A", second.get());
    ASSERT_TRUE(rvtest::waitUntil([&] { return second->answers > 0; }));
    rvtest::runUntilIdle();
    // The replaced client hears nothing at all, neither results nor an error, so a caller must not
    // wait for one.
    EXPECT_EQ(first->answers, 0);
    EXPECT_EQ(second->answers, 1);

    // The wait below is twice the server's 200 ms delay, so a reply that was still being delivered
    // would show up in the count.
    auto cancelled = kit::make<SearchClient>();
    s->findInstrumentsMatchingString("A", cancelled.get());
    s->cancelSearchForClient(cancelled.get());
    // A fixed wait: an answer that must not come has no event to wait for.
    rvtest::runEventLoop(400);
    EXPECT_EQ(cancelled->answers, 0);
}

// ---- Searching by command ----

class CommandSearch : public ::testing::Test
{
protected:
    // gtest builds a new fixture for each test, so a search left running in one test cannot make
    // the service busy in another.
    kit::Ref<RVScriptedInstrumentSearchService> s = kit::make<RVScriptedInstrumentSearchService>(
        "search.command", searchOptions(), mainBundle(), rvtest::dataPath("commands/search-command.sh"));
};

TEST_F(CommandSearch, AnswersFailuresAndOneSearchAtATime)
{
    auto client = kit::make<SearchClient>();
    s->findInstrumentsMatchingString("VOD", client.get());
    ASSERT_TRUE(rvtest::waitUntil([&] { return client->answers > 0; }));
    ASSERT_TRUE(client->error.isNull()) << client->error.localizedDescription().toStdString();
    ASSERT_EQ(symbols(client->results), (QStringList{"VOD.L", "VOD"}));
    EXPECT_EQ(client->results[0].value("name"), kit::Value("Test Search")); // the options are the environment
    // The comma belongs to the name. If it split the field, the later columns would shift and the
    // ETF check below would fail too.
    EXPECT_EQ(client->results[1].value("name"), kit::Value("ACME, INC."));
    EXPECT_EQ(client->results[1].value("type"), kit::Value("ETF"));

    // The same service runs these one after another, which also shows that a finished search, even
    // a failed one, leaves it free for the next. FAIL gets its text through Error3 and NoMatch,
    // and its code is 1, unlike the 0 of not found.
    const struct
    {
        const char *text, *description;
        qint64 code;
    } failures[] = {{"NONE", "Instrument Not Found.", 0}, {"FAIL", "Nothing matches that text.", 1}};
    for (const auto &f : failures) {
        auto failing = kit::make<SearchClient>();
        s->findInstrumentsMatchingString(f.text, failing.get());
        ASSERT_TRUE(rvtest::waitUntil([&] { return failing->answers > 0; })) << f.text;
        EXPECT_EQ(failing->error.localizedDescription(), f.description) << f.text;
        EXPECT_EQ(failing->error.code(), f.code) << f.text;
    }

    // The running search wins here. The refused client gets no callback, so the test waits on the
    // slow one; its SLOW symbols show that the VOD request did not disturb it.
    auto slow = kit::make<SearchClient>();
    auto refused = kit::make<SearchClient>();
    s->findInstrumentsMatchingString("SLOW", slow.get());
    s->findInstrumentsMatchingString("VOD", refused.get()); // busy: logged, not answered
    ASSERT_TRUE(rvtest::waitUntil([&] { return slow->answers > 0; }));
    rvtest::runUntilIdle();
    EXPECT_EQ(refused->answers, 0);
    EXPECT_EQ(symbols(slow->results), (QStringList{"SLOW.L", "SLOW"}));
}

TEST_F(CommandSearch, StatusWithoutAnOptionAndCancelling)
{
    // The same FAIL text without an Error3 option: the message falls back to the bare status,
    // "Error 3".
    auto plain =
        kit::make<RVScriptedInstrumentSearchService>("search.plain", kit::Dictionary{{"Format", "text/csv"}},
                                                     mainBundle(), rvtest::dataPath("commands/search-command.sh"));
    auto client = kit::make<SearchClient>();
    plain->findInstrumentsMatchingString("FAIL", client.get());
    ASSERT_TRUE(rvtest::waitUntil([&] { return client->answers > 0; }));
    EXPECT_EQ(client->error.localizedDescription(), "Error 3");

    auto cancelled = kit::make<SearchClient>();
    s->findInstrumentsMatchingString("SLOW", cancelled.get());
    s->cancelSearchForClient(cancelled.get());
    // Checked before the event loop runs again: cancelling frees the service at once, not when the
    // command ends.
    EXPECT_FALSE(s->isSearching());
    // A fixed wait, past the command's own time: an answer that must not come has no event to wait for.
    rvtest::runEventLoop(1300);
    EXPECT_EQ(cancelled->answers, 0);
}

} // namespace
