/*
 * Checks the table of exchanges and the translation of ticker symbols that builds on it. A market
 * is found by its MIC, and its country and city are read from the row found. The symbology manager
 * works on the same table: it takes the source symbology from the instrument's feed, strips that
 * form's prefix or suffix, and adds the one the target symbology gives for the market. Feeds must
 * therefore be registered before a symbol is translated. Their registry is shared state, which the
 * Symbologies fixture clears before and after each of its tests.
 */
#include "quotedata/RVMarketsDataManager.h"
#include "quotedata/RVQuoteFeed.h"
#include "quotedata/RVSymbologyManager.h"

#include "TestEnvironment.h"

#include "foundation/RVCSVReader.h"
#include "foundation/RVError.h"
#include "kit/Bundle.h"

#include <gtest/gtest.h>

namespace {

// ---- The markets table ----

TEST(MarketsTable, LooksUpMarketsByMICAndCountry)
{
    const RVMarketsDataManager &markets = RVMarketsDataManager::sharedInstance();
    // A lower bound rather than an exact count, so rows can be added to the bundled table without
    // touching this test.
    ASSERT_GT(markets.markets().size(), 1000u);
    const kit::Dictionary *london = markets.marketWithMIC("XLON");
    ASSERT_TRUE(london);
    EXPECT_EQ(london->value("countryCode").toString(), "GB");
    EXPECT_EQ(london->value("name").toString(), "LONDON STOCK EXCHANGE");
    EXPECT_EQ(london->value("city").toString(), "LONDON");
    // A name with the separator in it is read whole.
    ASSERT_TRUE(markets.marketWithMIC("XNYS"));
    EXPECT_EQ(markets.marketWithMIC("XNYS")->value("name").toString(), "NEW YORK STOCK EXCHANGE, INC.");
    // An empty or unknown MIC gives a null pointer, not an empty row, so callers have to test the
    // result before they read from it.
    EXPECT_FALSE(markets.marketWithMIC(""));
    EXPECT_FALSE(markets.marketWithMIC("QQQQ"));

    // A country gives an array of rows, as one country can have several markets; a country without
    // markets gives null, as the "QQ" check below shows.
    const kit::Array *swiss = markets.marketsForCountry("CH");
    ASSERT_TRUE(swiss);
    for (const kit::Value &row : *swiss)
        EXPECT_EQ(row.value("countryCode").toString(), "CH");
    EXPECT_FALSE(markets.marketsForCountry("QQ"));
}

TEST(MarketsTable, DefaultTradeCurrencies)
{
    const RVMarketsDataManager &markets = RVMarketsDataManager::sharedInstance();
    // London is expected in "GBp", pence, and not in pounds, so the comparison has to keep upper
    // and lower case apart. An unknown or empty MIC gives an empty string.
    const struct
    {
        const char *mic, *currency;
    } cases[] = {{"XLON", "GBp"}, {"XNYS", "USD"}, {"XETR", "EUR"}, {"XTSE", "CAD"},
                 {"XSWX", "CHF"}, {"XJPX", "JPY"}, {"QQQQ", ""},    {"", ""}};
    for (const auto &c : cases)
        EXPECT_EQ(markets.defaultCurrencyForMarketWithMIC(c.mic), c.currency) << c.mic;
}

TEST(MarketsTable, MissingOrRowsWithoutMIC)
{
    // A null path leaves an empty table that can still be queried: lookups find nothing instead of
    // failing.
    const RVMarketsDataManager none(QString{});
    EXPECT_TRUE(none.markets().empty());
    EXPECT_FALSE(none.marketWithMIC("XLON"));

    rvtest::TemporaryHome home;
    const QString path = home.path() + "/markets.csv";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Three rows, each testing one rule: the first has a country but no MIC, the second a MIC but
    // no country, and the third has both, plus a column named "extra" that must be kept.
    file.write(
        "MIC,countryCode,name,city,extra\n,GB,No code,LONDON,x\nXAAA,,No country,,\nXBBB,FR,Bourse,PARIS,kept\n");
    // Closing flushes the buffered text to disk; the manager opens the same path next and could
    // otherwise read an incomplete file.
    file.close();
    const RVMarketsDataManager markets(path);
    EXPECT_EQ(markets.markets().size(), 3u); // every row, indexed or not
    // XAAA has a MIC but no country, and that is enough to keep it out of the MIC lookup, though
    // its row still counts in markets().
    EXPECT_FALSE(markets.marketWithMIC("XAAA"));
    ASSERT_TRUE(markets.marketWithMIC("XBBB"));
    EXPECT_EQ(markets.marketWithMIC("XBBB")->value("extra").toString(), "kept");
    // The file has no currency column, so the euro has to be derived from the market's row, here
    // one in FR.
    EXPECT_EQ(markets.defaultCurrencyForMarketWithMIC("XBBB"), "EUR");
    ASSERT_TRUE(markets.marketsForCountry("FR"));
    EXPECT_EQ(markets.marketsForCountry("FR")->size(), 1u);
    // The only GB row has no MIC, so it is left out of the country lookup as well.
    EXPECT_FALSE(markets.marketsForCountry("GB"));
}

// The bundled table holds every operating market that the published ISO 10383 list has in use,
// in its country.
TEST(MarketsTable, CoversTheIsoList)
{
    // The ISO list is optional test data, so its absence skips the test instead of failing it.
    const QString path = rvtest::sharedDataPath("mic/ISO10383_MIC__current-layout_2024-10.csv");
    if (!QFile::exists(path))
        GTEST_SKIP() << "shared test data missing";
    RVError error;
    const std::optional<kit::Array> rows = RVCSVReader().arrayWithContentsOfFile(path, &error);
    ASSERT_TRUE(rows) << error.localizedDescription().toStdString();
    const RVMarketsDataManager &markets = RVMarketsDataManager::sharedInstance();
    int operating = 0;
    for (const kit::Value &row : *rows) {
        const QString status = row.value("STATUS").toString();
        // Segments ("SGMT") and rows with any other status are passed over, so the bundled table
        // may lack them without failing here.
        if (row.value("OPRT/SGMT").toString() != "OPRT" || (status != "ACTIVE" && status != "UPDATED"))
            continue;
        ++operating;
        const QString mic = row.value("MIC").toString();
        const kit::Dictionary *market = markets.marketWithMIC(mic);
        ASSERT_TRUE(market) << mic.toStdString();
        EXPECT_EQ(market->value("countryCode"), row.value("ISO COUNTRY CODE (ISO 3166)")) << mic.toStdString();
    }
    // Keeps the loop from passing without having checked anything: if a column had another name,
    // its value would match no condition and every row would be skipped.
    EXPECT_GT(operating, 1000);
}

// ---- Symbologies ----

class Listing : public kit::Object
{
    // Stands in for an instrument. The symbology manager is given a plain object, so the symbol,
    // market and feed have to be reachable through the property names registered below.
    KIT_OBJECT(Listing)
public:
    QString symbol, mic, quoteFeedIdentifier;
};

KIT_CLASS(Listing, kit::Object)
{
    cls.property("symbol", &Listing::symbol)
        .property("mic", &Listing::mic)
        .property("quoteFeedIdentifier", &Listing::quoteFeedIdentifier);
}

// A listing without a market at all (an index).
class Unlisted : public kit::Object
{
    KIT_OBJECT(Unlisted)
public:
    QString symbol, quoteFeedIdentifier;
};

// No "mic" property is registered, so this covers an instrument that lacks the key itself, which
// differs from a Listing whose mic is empty.
KIT_CLASS(Unlisted, kit::Object)
{
    cls.property("symbol", &Unlisted::symbol).property("quoteFeedIdentifier", &Unlisted::quoteFeedIdentifier);
}

// A feed that exists only to tie an identifier to a symbology. It never requests anything, so the
// overrides are empty.
class SymbologyFeed : public RVQuoteFeed
{
public:
    // The main bundle is handed over by reference and is not owned here, so the shared pointer
    // gets a deleter that does nothing; the default one would delete an object that belongs to
    // others.
    SymbologyFeed(const QString &identifier, const QString &symbology)
        : RVQuoteFeed(identifier, kit::Dictionary{{"Symbology", symbology}},
                      std::shared_ptr<const kit::Bundle>(&kit::Bundle::main(), [](const kit::Bundle *) {}))
    { }
    void cancelAllRequests() override { }
    void updateAllQuotes() override { }
    void updateNow(const QStringList &) override { }
};

class Symbologies : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Starts from an empty registry, so feeds left by other tests cannot answer for the
        // identifiers used here.
        RVQuoteFeed::removeAllQuoteFeeds();
        RVQuoteFeed::registerDataSource(kit::make<SymbologyFeed>("dot.feed", "Dot"));
        RVQuoteFeed::registerDataSource(kit::make<SymbologyFeed>("colon.feed", "Colon"));
        RVQuoteFeed::registerDataSource(kit::make<SymbologyFeed>("strict.feed", "Strict"));
        // Registered, but with an empty symbology: a different case from "gone.feed", which is not
        // registered at all. Both must give an empty symbol.
        RVQuoteFeed::registerDataSource(kit::make<SymbologyFeed>("plain.feed", ""));
    }
    void TearDown() override { RVQuoteFeed::removeAllQuoteFeeds(); }

    static kit::Ref<Listing> listing(const char *symbol, const char *mic, const char *feed)
    {
        auto l = kit::make<Listing>();
        l->symbol = symbol;
        l->mic = mic;
        l->quoteFeedIdentifier = feed;
        return l;
    }

    // Has to be declared before the manager: members are initialised in the order of their
    // declaration, and the manager is constructed from this table.
    const kit::Dictionary table{
        {"Dot",
         kit::Dictionary{{"suffixSeparator", "."},
                         {"suffixByCountry", kit::Dictionary{{"GB", "L"}, {"US", ""}, {"FR", "PA"}}},
                         {"suffixByMIC", kit::Dictionary{{"XNAS", ""}}}}},
        {"Colon",
         kit::Dictionary{{"prefixSeparator", ":"},
                         {"prefixByCountry", kit::Dictionary{{"GB", "LON"}, {"US", "NYSE"}}},
                         {"prefixByCity", kit::Dictionary{{"PARIS", "EPA"}}},
                         {"prefixByMIC", kit::Dictionary{{"XNAS", "NASDAQ"}}}}},
        // Knows only London.
        {"Strict", kit::Dictionary{{"suffixSeparator", "-"}, {"suffixByMIC", kit::Dictionary{{"XLON", "LN"}}}}},
        {"Bare", kit::Dictionary{}},
        {"Broken", "not a description"},
    };
    const RVSymbologyManager manager{table, RVMarketsDataManager::sharedInstance()};
};

TEST_F(Symbologies, TranslatesBetweenPrefixesAndSuffixes)
{
    // In the first case "." splits VOD.L into the ticker VOD and its suffix, XLON lies in GB, and
    // Colon has LON for GB, which gives LON:VOD. AIR.PA finds no FR prefix in Colon but has one
    // for PARIS. AAPL would become NYSE:AAPL by its country, so the entry for XNAS has to win.
    const struct
    {
        const char *symbol, *mic, *feed, *target, *expected;
    } cases[] = {
        {"VOD.L", "XLON", "dot.feed", "Colon", "LON:VOD"},
        {" VOD.L ", "XLON", "dot.feed", "Colon", "LON:VOD"}, // blanks trimmed
        {"BRK.B.L", "XLON", "dot.feed", "Colon", "LON:BRK.B"}, // the last separator ends the ticker
        {"LON:VOD", "XLON", "colon.feed", "Dot", "VOD.L"},
        {"EPA:AIR", "XPAR", "colon.feed", "Dot", "AIR.PA"},
        {"AIR.PA", "XPAR", "dot.feed", "Colon", "EPA:AIR"}, // by city
        {"AAPL", "XNAS", "dot.feed", "Colon", "NASDAQ:AAPL"}, // by MIC before country
        {"NASDAQ:AAPL", "XNAS", "colon.feed", "Dot", "AAPL"}, // an empty suffix adds nothing
        {"IBM", "XNYS", "dot.feed", "Colon", "NYSE:IBM"},
        {"VOD.L", "XLON", "dot.feed", "Bare", "VOD"},
        {"VOD.L", "XLON", "dot.feed", "Strict", "VOD-LN"},
        {"AIR.PA", "XPAR", "dot.feed", "Strict", ""}, // no suffix for the market: no symbol
        {"VOD.L", "QQQQ", "dot.feed", "Colon", ""}, // unknown market
        {"VOD.L", "", "dot.feed", "Colon", ""}, // no market
        {"VOD.L", "XLON", "dot.feed", "Missing", ""}, // unknown target
        {"VOD.L", "XLON", "dot.feed", "Broken", ""}, // a description that is no dictionary
        {"VOD.L", "XLON", "plain.feed", "Colon", ""}, // the feed has no symbology
        {"VOD.L", "XLON", "gone.feed", "Colon", ""}, // no such feed
        {"VOD.L", "", "dot.feed", "Dot", "VOD.L"}, // same symbology: as it is, market or not
        {"VOD.L", "XLON", "colon.feed", "Dot", "VOD.L.L"}, // nothing to strip in the source form
    };
    for (const auto &c : cases)
        EXPECT_EQ(manager.symbolForInstrument(*listing(c.symbol, c.mic, c.feed), c.target), c.expected)
            << c.symbol << " " << c.mic << " -> " << c.target;
}

TEST_F(Symbologies, InstrumentsWithoutAMarketKey)
{
    auto index = kit::make<Unlisted>();
    index->symbol = "^FTSE";
    index->quoteFeedIdentifier = "dot.feed";
    // With source and target the same, the symbol is returned without a market lookup, so the
    // absent key does not matter. The next line needs a prefix, which cannot be chosen without a
    // market.
    EXPECT_EQ(manager.symbolForInstrument(*index, "Dot"), "^FTSE");
    EXPECT_EQ(manager.symbolForInstrument(*index, "Colon"), "");
}

TEST_F(Symbologies, DictionaryOfAllSymbolsLeavesOutWhatCannotBeMade)
{
    EXPECT_EQ(manager.allSymbologyIdentifiers().size(), 4); // the broken entry is no symbology
    const kit::Dictionary symbols =
        manager.dictionaryWithSymbolsInAllSymbologiesForInstrument(*listing("AIR.PA", "XPAR", "dot.feed"));
    // Each key is the symbology's identifier followed by "Symbol". Strict has no suffix for XPAR,
    // so its key is left out instead of being stored with an empty value.
    EXPECT_EQ(symbols, (kit::Dictionary{{"DotSymbol", "AIR.PA"}, {"ColonSymbol", "EPA:AIR"}, {"BareSymbol", "AIR"}}));
}

TEST_F(Symbologies, BundledTableTranslatesMajorMarkets)
{
    RVSymbologyManager &shared = RVSymbologyManager::sharedInstance();
    // Added to the feeds from SetUp, because the bundled table uses other identifiers than the
    // small table above; TearDown removes it with the rest.
    RVQuoteFeed::registerDataSource(kit::make<SymbologyFeed>("suffix.feed", "ExchangeSuffix"));
    EXPECT_EQ(shared.symbolForInstrument(*listing("VOD.L", "XLON", "suffix.feed"), "ExchangePrefix"), "LON:VOD");
    EXPECT_EQ(shared.symbolForInstrument(*listing("AAPL", "XNAS", "suffix.feed"), "ExchangePrefix"), "NASDAQ:AAPL");
    EXPECT_EQ(shared.symbolForInstrument(*listing("SAP.DE", "XETR", "suffix.feed"), "Ticker"), "SAP");
    EXPECT_EQ(shared.symbolForInstrument(*listing("RY.TO", "XTSE", "suffix.feed"), "ExchangePrefix"), "TSE:RY");
    // The symbology of the shipped quote feed.
    EXPECT_EQ(shared.symbolForInstrument(*listing("VOD.L", "XLON", "suffix.feed"), "stooq"), "VOD.uk");
    EXPECT_EQ(shared.symbolForInstrument(*listing("AAPL", "XNAS", "suffix.feed"), "stooq"), "AAPL.us");
}

} // namespace
