/*
 * Checks how the search service turns raw answer records into normalised ones, by calling
 * normalizedResults directly with no search started. The first test sends one record at a time
 * through tables that map type codes, exchange codes and symbol suffixes, so the precedence
 * between them shows. The second sends a mixed batch to cover names, option fields and feed
 * sources, then checks the fixed not-found error.
 */
#include "quotedata/RVInstrumentSearchService.h"

#include "kit/Bundle.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

// The deleter does nothing because the main bundle is only borrowed by reference here; a default
// deleter would delete an object that this pointer does not own.
kit::Ref<RVInstrumentSearchService> service(const kit::Dictionary &options)
{
    return kit::make<RVInstrumentSearchService>(
        "search.test", options, std::shared_ptr<const kit::Bundle>(&kit::Bundle::main(), [](const kit::Bundle *) {}));
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. The run therefore goes
// on after a wrong size, and the empty check keeps results[0] from being read out of range.
kit::Dictionary only(const kit::Array &results)
{
    EXPECT_EQ(results.size(), 1u);
    return results.empty() ? kit::Dictionary() : results[0].toDictionary();
}

TEST(SearchResults, TypesMarketsAndCurrencies)
{
    // Only OTC has a currency here, so the GBp, USD and EUR expected for XLON, XNYS and XPAR must
    // come from the market itself.
    const kit::Dictionary options{
        {"TypeCodeToType", kit::Dictionary{{"EQ", "Stock"}, {"MF", "MutualFund"}}},
        {"ExchangeCodeToMIC", kit::Dictionary{{"NYQ", "XNYS"}, {"LSE", "XLON"}}},
        {"SuffixToMIC", kit::Dictionary{{"L", "XLON"}, {"PA", "XPAR"}}},
        {"ExchangeCodeToCurrency", kit::Dictionary{{"OTC", "USD"}}},
    };
    // An empty {} expects a null value, so a case also fails if the service fills in something it
    // cannot know. For example, ABC.L has suffix L, which gives XLON and then GBp; adding
    // exchangeCode NYQ makes XNYS win, and the currency follows it to USD.
    const struct
    {
        const char *name;
        kit::Dictionary record;
        kit::Value type, mic, currency;
    } cases[] = {
        {"mapped type", {{"symbol", "IBM"}, {"typeCode", "EQ"}}, "Stock", {}, {}},
        {"unmapped type", {{"symbol", "IBM"}, {"typeCode", "XX"}}, {}, {}, {}},
        {"suffix gives the market and its currency", {{"symbol", "ABC.L"}}, {}, "XLON", "GBp"},
        {"exchange code before suffix", {{"symbol", "ABC.L"}, {"exchangeCode", "NYQ"}}, {}, "XNYS", "USD"},
        {"unmapped exchange code falls back to the suffix",
         {{"symbol", "AIR.PA"}, {"exchangeCode", "PAR"}},
         {},
         "XPAR",
         "EUR"},
        {"currency by exchange code", {{"symbol", "PINK"}, {"exchangeCode", "OTC"}}, {}, {}, "USD"},
        {"own currency stays", {{"symbol", "ABC.L"}, {"currency", "GBP"}}, {}, "XLON", "GBP"},
        {"own market stays", {{"symbol", "XYZ"}, {"mic", "XETR"}}, {}, "XETR", {}},
        {"trailing dot", {{"symbol", "ABC."}}, {}, {}, {}},
    };
    const auto s = service(options);
    for (const auto &c : cases) {
        const kit::Dictionary r = only(s->normalizedResults({c.record}));
        EXPECT_EQ(r.value("type"), c.type) << c.name;
        EXPECT_EQ(r.value("mic"), c.mic) << c.name;
        EXPECT_EQ(r.value("currency"), c.currency) << c.name;
    }

    // The default type only fills a gap: the unmapped code XX becomes Stock, while a record that
    // brings its own type ETF keeps it.
    const auto withDefault = service({{"TypeCodeToType", kit::Dictionary{{"EQ", "Stock"}}}, {"DefaultType", "Stock"}});
    EXPECT_EQ(only(withDefault->normalizedResults({kit::Dictionary{{"typeCode", "XX"}}})).value("type"),
              kit::Value("Stock"));
    EXPECT_EQ(only(withDefault->normalizedResults({kit::Dictionary{{"type", "ETF"}}})).value("type"),
              kit::Value("ETF"));
}

TEST(SearchResults, NamesOptionFieldsAndSources)
{
    const auto s = service({{"CapitalizeName", "yes"},
                            {"ExpirationDateFormat", "MMM d, yyyy"},
                            {"QuoteFeed", "F2"},
                            {"HistoricalQuotesSource", "H1"}});
    // Three entries go in and two come out, in the same order: the plain string is dropped without
    // spoiling the records beside it.
    const kit::Array results = s->normalizedResults({
        kit::Dictionary{{"name", "ACME CORP"},
                        {"quoteFeedIdentifier", "F1"},
                        {"expirationDate", "Jan 16, 2010"},
                        {"strikePrice", "12.50"}},
        kit::Dictionary{{"name", "o'neil-smith inc."},
                        {"expirationDate", "someday"},
                        {"strikePrice", "n/a"},
                        {"historicalQuotesFeedIdentifier", "H0"}},
        kit::Value("not a record"),
    });
    ASSERT_EQ(results.size(), 2u);
    const kit::Dictionary first = results[0].toDictionary();
    EXPECT_EQ(first.value("name"), kit::Value("Acme Corp"));
    EXPECT_EQ(first.value("quoteFeedIdentifier"), kit::Value("F2")); // the service's feed replaces the answer's
    EXPECT_EQ(first.value("historicalQuotesFeedIdentifier"), kit::Value("H1"));
    ASSERT_TRUE(first.value("expirationDate").isDate());
    EXPECT_EQ(first.value("expirationDate").toDate().toQDateTime().date(), QDate(2010, 1, 16));
    EXPECT_EQ(first.value("strikePrice"), kit::Value(kit::Decimal("12.5")));
    const kit::Dictionary second = results[1].toDictionary();
    EXPECT_EQ(second.value("name"), kit::Value("O'Neil-Smith Inc."));
    // A value that cannot be read is removed, not left as text: "someday" does not fit the date
    // format and "n/a" is no number.
    EXPECT_FALSE(second.contains("expirationDate"));
    EXPECT_FALSE(second.contains("strikePrice"));
    // Unlike QuoteFeed, which overrides F1 above, the historical source is used only when the
    // record has none, so H0 stays.
    EXPECT_EQ(second.value("historicalQuotesFeedIdentifier"), kit::Value("H0"));

    // Without the options nothing changes.
    const kit::Dictionary plain{{"name", "ACME CORP"}, {"expirationDate", "Jan 16, 2010"}};
    // The whole record is compared, so an added key would fail too. With no ExpirationDateFormat
    // the date stays text.
    EXPECT_EQ(only(service({})->normalizedResults({plain})), plain);

    const RVError notFound = RVInstrumentSearchService::instrumentNotFoundError();
    EXPECT_EQ(notFound.localizedDescription(), "Instrument Not Found.");
    EXPECT_EQ(notFound.localizedRecoverySuggestion(), "No instrument with the given symbol was found.");
    EXPECT_EQ(notFound.code(), 0);
}

} // namespace
