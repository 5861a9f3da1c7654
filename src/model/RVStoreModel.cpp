/*
 * Builds the store's managed-object model in code and hands it out by version. Each describe
 * function adds one group of entities to the same model; relationships name their destination and
 * inverse as text, so a group can refer to entities that a later group describes. The model is
 * therefore finished only after the last group, and a failure there stops at an assertion with the
 * problem text. The first call of versions() builds the model and keeps it for the rest of the
 * program; current() and withVersionIdentifier() read that list.
 */
#include "RVStoreModel.h"

#include "kit/Assert.h"
#include "RVManagedObject.h"
#include "RVModelClasses.h"
#include "RVPortfolio.h"
#include "RVQuote.h"
#include "RVQuoteClient.h"
#include "RVTransactions.h"

#include <memory>

using kit::AttributeType;
using kit::DeleteRule;

namespace {

using E = kit::EntityDescription;

// These names hide nothing but read like types: in this file a bare Decimal or Date is an
// attribute type, so the number and date classes have to be written with their kit prefix.
constexpr auto String = AttributeType::String;
constexpr auto Integer = AttributeType::Integer;
constexpr auto Bool = AttributeType::Bool;
constexpr auto Decimal = AttributeType::Decimal;
constexpr auto Date = AttributeType::Date;
constexpr auto Binary = AttributeType::Binary;
constexpr auto Transient = AttributeType::Transient;

// Passed where an attribute states a default. An Integer or Bool described without one of these,
// such as a bond's "refundable", states none here.
const kit::AttributeOptions isFalse = kit::AttributeOptions().setDefault(false);
const kit::AttributeOptions isTrue = kit::AttributeOptions().setDefault(true);
const kit::AttributeOptions isZero = kit::AttributeOptions().setDefault(0);

// The ordering key of source-list items: folders 0, lists and portfolios 1. It is a fixed value of each
// kind, so it is never stored.
kit::AttributeOptions typeKey(int value) { return kit::AttributeOptions().setTransient().setDefault(value); }

// Relationships are given as key, destination entity, inverse key and, where wanted, delete rule.
// Both sides are declared and must name each other: "portfolio" of Transaction names
// "transactions" of Portfolio, which names "portfolio" back. Renaming a key means changing both
// declarations.
void describeTransactions(kit::ManagedObjectModel &m)
{
    m.entity("Transaction")
        .setAbstract()
        .attribute("id", Integer, isZero)
        .attribute("date", Date)
        .attribute("amount", Decimal)
        .attribute("notes", String)
        .attribute("fitid", String)
        .toOne("portfolio", "Portfolio", "transactions")
        // The folders whose mirror holds the transaction (the inverse of a folder's transactions).
        .toMany("portfolioFolders", "PortfolioFolder", "transactions");

    // Adds no keys: a deposit and a withdrawal are told apart by the sign of the inherited amount
    // (RVTransactionTypes::cashTypeOf).
    m.entity("CashTransaction", "Transaction");

    // Of the three lot sets only "createdLots" cascades, so a lot is deleted with the transaction
    // that introduced it. The other two sets merely refer to lots, and removing such a transaction
    // asks for no deletion of them.
    m.entity("InstrumentTransaction", "Transaction")
        .setAbstract()
        .toOne("instrument", "Instrument", "instrumentTransactions")
        .toMany("lotsAfterTransaction", "Lot", "openAfterTransactions")
        .toMany("createdLots", "Lot", "introducingTransaction", DeleteRule::Cascade)
        .toMany("derivedLots", "Lot", "derivingTransaction");

    // The inherited "amount" is stored, while the two per-share values are transient and must be
    // worked out again after a fetch.
    m.entity("TradeTransaction", "InstrumentTransaction")
        .setAbstract()
        .attribute("quantity", Decimal)
        .attribute("pricePerShare", Decimal)
        .attribute("commission", Decimal)
        .attribute("exchangeRate", Decimal)
        .attribute("tradeCurrency", String)
        // Derived from the stored values whenever a trade is made, edited or read.
        .attribute("commissionPerShare", Decimal, kit::AttributeOptions().setTransient())
        .attribute("costPerShare", Decimal, kit::AttributeOptions().setTransient())
        // The lots whose shares this trade opened (the inverse of a lot's openingTransaction).
        .toMany("openedLots", "Lot", "openingTransaction");

    // "lotSpecifications" has no cascade because a LotSpecifier belongs to the closing transaction
    // that picked the lot, not to the opening one it points at.
    m.entity("OpeningTransaction", "TradeTransaction")
        .attribute("isTransfer", Bool, isFalse)
        .toOne("incomeCategory", "IncomeCategory", "openingTransactions")
        .toMany("lotSpecifications", "LotSpecifier", "openingTransaction")
        .toMany("matchedLots", "Lot", "matchingTransaction")
        .attribute("stopLossPrice", Decimal)
        .attribute("trailingStop", Decimal);

    // The specifiers go with the closing transaction. The closed lots do not: they belong to the
    // transactions that introduced them.
    m.entity("ClosingTransaction", "TradeTransaction")
        .attribute("costBasisMethod", Integer, isZero)
        .attribute("isTransfer", Bool, isFalse)
        .attribute("status", Integer, isZero)
        .toMany("closedLots", "Lot", "closingTransaction")
        .toMany("specificLots", "LotSpecifier", "closingTransaction", DeleteRule::Cascade);

    m.entity("IncomeTransaction", "InstrumentTransaction")
        .toOne("incomeCategory", "IncomeCategory", "incomeTransactions");

    m.entity("SplitTransaction", "InstrumentTransaction")
        .attribute("numerator", Decimal)
        .attribute("denominator", Decimal);

    m.entity("CostBasisAdjustingTransaction", "InstrumentTransaction").attribute("adjustment", Decimal);

    // Neither set cascades, so deleting a category does not ask for the deletion of the
    // transactions filed under it.
    m.entity("IncomeCategory")
        .attribute("name", String)
        .toMany("openingTransactions", "OpeningTransaction", "incomeCategory")
        .toMany("incomeTransactions", "IncomeTransaction", "incomeCategory");
}

// A lot refers to transactions under six different keys, several of them leading to the same
// entity. Each needs an inverse key of its own, which is why InstrumentTransaction carries three
// separate lot sets.
void describeLots(kit::ManagedObjectModel &m)
{
    // "openingTransaction" leads to TradeTransaction rather than OpeningTransaction, so a closing
    // trade can also stand there. Nothing cascades from a lot: deleting one leaves its
    // transactions and portfolio alone.
    m.entity("Lot")
        .attribute("quantity", Decimal)
        .attribute("splitRatio", Decimal)
        .attribute("costPerShare", Decimal)
        .attribute("pricePerShare", Decimal)
        .attribute("commissionPerShare", Decimal)
        .attribute("date", Date)
        .attribute("tradeCurrency", String)
        .toOne("openingTransaction", "TradeTransaction", "openedLots")
        .toOne("introducingTransaction", "InstrumentTransaction", "createdLots")
        .toOne("closingTransaction", "ClosingTransaction", "closedLots")
        .toOne("portfolio", "Portfolio", "closedLots")
        // Inverses of the transactions' lot sets.
        .toMany("openAfterTransactions", "InstrumentTransaction", "lotsAfterTransaction")
        .toOne("derivingTransaction", "InstrumentTransaction", "derivedLots")
        .toOne("matchingTransaction", "OpeningTransaction", "matchedLots")
        .toMany("portfolioFolders", "PortfolioFolder", "closedLots");

    // Ties a quantity of one opening transaction to the closing transaction that uses it; it is
    // deleted by cascade from the closing side.
    m.entity("LotSpecifier")
        .attribute("quantity", Decimal)
        .toOne("openingTransaction", "OpeningTransaction", "lotSpecifications")
        .toOne("closingTransaction", "ClosingTransaction", "specificLots");
}

// Deletion runs down the tree by cascade: a folder takes its contents, a portfolio among them
// takes its transactions, and an instrument transaction takes the lots it created.
void describePortfolios(kit::ManagedObjectModel &m)
{
    m.entity("AbstractPortfolio")
        .setAbstract()
        .attribute("name", String)
        .attribute("currency", String)
        .toOne("parent", "PortfolioFolder", "contents");

    // "closedLots" does not cascade, since those lots already go with the transactions that
    // introduced them.
    m.entity("Portfolio", "AbstractPortfolio")
        .attribute("type", Integer, typeKey(1))
        .toMany("transactions", "Transaction", "portfolio", DeleteRule::Cascade)
        .toMany("closedLots", "Lot", "portfolio");

    // A folder's transactions and closed lots mirror those of its children; they own nothing.
    m.entity("PortfolioFolder", "AbstractPortfolio")
        .attribute("type", Integer, typeKey(0))
        .toMany("contents", "AbstractPortfolio", "parent", DeleteRule::Cascade)
        .toMany("transactions", "Transaction", "portfolioFolders")
        .toMany("closedLots", "Lot", "portfolioFolders");
}

// The price history has no entity here: RVQuoteClient keeps it in a cache file outside the store.
// Only the current quote is stored, and it is deleted with its client.
void describeQuoteClients(kit::ManagedObjectModel &m)
{
    // The two history keys may stay empty; RVQuoteClient then answers from the quote feed's search
    // service and from the symbol.
    m.entity("QuoteClient")
        .setAbstract()
        .attribute("symbol", String)
        .attribute("quoteFeedIdentifier", String)
        .attribute("historicalQuotesFeedIdentifier", String)
        .attribute("historicalQuotesFeedSymbol", String)
        .toOne("currentQuote", "Quote", "quoteClient", DeleteRule::Cascade);

    m.entity("Quote")
        .attribute("price", Decimal)
        .attribute("bid", Decimal)
        .attribute("ask", Decimal)
        .attribute("open", Decimal)
        .attribute("high", Decimal)
        .attribute("low", Decimal)
        .attribute("close", Decimal)
        .attribute("volume", Integer)
        .attribute("time", Date)
        .toOne("quoteClient", "QuoteClient", "currentQuote");

    // Deleting an instrument takes its news feeds and current quote along, but neither its
    // transactions nor the watch lists that hold it, as those relationships have no cascade.
    m.entity("Instrument", "QuoteClient")
        .setAbstract()
        .attribute("name", String)
        .attribute("isin", String)
        .attribute("notesData", Binary)
        .attribute("notes", Transient)
        .attribute("coloredLabel", Integer)
        // Every kind answers a rating; the bond's is the stored rating of its rating agency.
        .attribute("morningStarRating", Integer)
        .toMany("instrumentTransactions", "InstrumentTransaction", "instrument")
        .toMany("newsFeeds", "NewsFeed", "instrument", DeleteRule::Cascade)
        // The plain watch lists that hold the instrument (the inverse of a watch list's instruments).
        .toMany("watchLists", "WatchList", "instruments");

    // Sits directly under Instrument, so unlike the exchange-traded kinds it has no "mic" and no
    // "currency".
    m.entity("Index", "Instrument");

    m.entity("ExchangeTradedInstrument", "Instrument")
        .setAbstract()
        .attribute("mic", String)
        .attribute("currency", String);

    // Sector and industry are two independent references; the model does not tie a stock's
    // industry to its sector.
    m.entity("Stock", "ExchangeTradedInstrument")
        .attribute("marketCap", Integer)
        .toOne("sector", "Sector", "stocks")
        .toOne("industry", "Industry", "stocks");

    m.entity("Bond", "ExchangeTradedInstrument")
        .attribute("couponRate", Decimal)
        .attribute("faceValue", Decimal)
        .attribute("issueDate", Date)
        .attribute("maturityDate", Date)
        .attribute("issuer", String)
        .attribute("refundable", Bool)
        .attribute("cashEquivalent", Bool);

    // This entity and the next add no keys; the entity itself is what tells the kind.
    m.entity("Option", "ExchangeTradedInstrument");
    m.entity("Generic", "ExchangeTradedInstrument");

    // The allocation is owned in a chain: deleting a fund deletes its FundAssetAllocation, which
    // deletes its sector allocations.
    m.entity("Fund", "ExchangeTradedInstrument")
        .setAbstract()
        .attribute("morningStarCategory", Integer)
        .toOne("allocation", "FundAssetAllocation", "fund", DeleteRule::Cascade);

    m.entity("MutualFund", "Fund");
    m.entity("ETF", "Fund");

    m.entity("FundAssetAllocation")
        .toOne("fund", "Fund", "allocation")
        .toMany("sectorAllocations", "SectorAllocation", "fundAssetAllocation", DeleteRule::Cascade)
        .attribute("stocksAllocation", Decimal)
        .attribute("bondsAllocation", Decimal)
        .attribute("cashAllocation", Decimal)
        .attribute("otherAllocation", Decimal)
        .attribute("megaCapAllocation", Decimal)
        .attribute("largeCapAllocation", Decimal)
        .attribute("midCapAllocation", Decimal)
        .attribute("smallCapAllocation", Decimal)
        .attribute("microCapAllocation", Decimal)
        .attribute("nanoCapAllocation", Decimal);

    // Joins a fund's allocation to a sector and carries the weight. It cascades from both ends, so
    // it does not outlive either of them.
    m.entity("SectorAllocation")
        .toOne("sector", "Sector", "sectorAllocations")
        .toOne("fundAssetAllocation", "FundAssetAllocation", "sectorAllocations")
        .attribute("weight", Decimal);

    m.entity("Sector")
        .attribute("name", String)
        .toMany("industries", "Industry", "sector", DeleteRule::Cascade)
        .toMany("stocks", "Stock", "sector")
        // The weight of a sector that is gone means nothing: it goes with the sector.
        .toMany("sectorAllocations", "SectorAllocation", "sector", DeleteRule::Cascade);

    m.entity("Industry")
        .attribute("name", String)
        .toOne("sector", "Sector", "industries")
        .toMany("stocks", "Stock", "industry");

    // Inherits the stored "symbol" key although a pair derives its symbol. Being no Instrument, it
    // has no transactions, news feeds or watch lists.
    m.entity("CrossCurrency", "QuoteClient").attribute("baseCurrency", String).attribute("quoteCurrency", String);
}

// Folders and lists form a tree like that of the portfolios: "contents" accepts lists, smart lists
// and further folders, and deleting a folder deletes what it holds.
void describeWatchLists(kit::ManagedObjectModel &m)
{
    m.entity("WatchListOrFolder")
        .setAbstract()
        .attribute("name", String)
        .toOne("folder", "WatchListFolder", "contents");

    // Many-to-many with instruments and without cascade, so deleting a list leaves its instruments
    // in the store.
    m.entity("WatchList", "WatchListOrFolder")
        .attribute("type", Integer, typeKey(1))
        .toMany("instruments", "Instrument", "watchLists");

    m.entity("WatchListFolder", "WatchListOrFolder")
        .attribute("type", Integer, typeKey(0))
        .toMany("contents", "WatchListOrFolder", "folder", DeleteRule::Cascade);

    // Has no relationship to instruments, as it stores a predicate, a sort and a limit instead.
    // Its type key equals that of a plain list, so both kinds rank together after the folders.
    m.entity("SmartWatchList", "WatchListOrFolder")
        .attribute("type", Integer, typeKey(1))
        .attribute("predicateData", Binary)
        .attribute("predicate", Transient)
        .attribute("sortKey", String)
        .attribute("sortAscending", Bool, isTrue)
        .attribute("sortDescriptor", Transient)
        .attribute("limit", Integer);
}

void describeNewsFeeds(kit::ManagedObjectModel &m)
{
    m.entity("NewsFeed")
        .attribute("url", String)
        .attribute("defaultTitle", String)
        // The filter's predicate format text (kit::Predicate stores as text); empty: no filter.
        .attribute("filterPredicate", String)
        .toOne("instrument", "Instrument", "newsFeeds");
}

// Registers the classes before the model is made, then describes the entities. The default factory
// makes a plain RVManagedObject for entities that have no class of their own.
std::unique_ptr<kit::ManagedObjectModel> makeVersion1()
{
    RVRegisterTransactionClasses();
    RVRegisterPortfolioClasses();
    RVRegisterQuoteClasses();
    RVRegisterInstrumentAndListClasses();
    RVRegisterQuoteClientClasses();
    // The text is the identifier that withVersionIdentifier() compares with a store's metadata;
    // changing it would leave existing stores without a matching model.
    auto model = std::make_unique<kit::ManagedObjectModel>(1, QStringLiteral("1"));
    model->setDefaultObjectFactory([] { return kit::Ref<kit::ManagedObject>(kit::make<RVManagedObject>()); });
    describeTransactions(*model);
    describeLots(*model);
    describePortfolios(*model);
    describeQuoteClients(*model);
    describeWatchLists(*model);
    describeNewsFeeds(*model);
    QString problem;
    // Called outside the assertion, so the model is finished whether or not the macro evaluates
    // its condition.
    const bool finished = model->finish(&problem);
    KIT_ASSERT_MSG(finished, qPrintable(problem));
    return model;
}

} // namespace

// Oldest first is a rule here, not a habit: current() takes the last element, so a new version has
// to be appended.
const std::vector<const kit::ManagedObjectModel *> &RVStoreModel::versions()
{
    // Initialised once, even when threads race for the first call. The inner static is complete
    // before the list and so destroyed after it, which keeps the raw pointers valid as long as the
    // list exists.
    static const std::vector<const kit::ManagedObjectModel *> all = [] {
        static const std::unique_ptr<kit::ManagedObjectModel> version1 = makeVersion1();
        return std::vector<const kit::ManagedObjectModel *>{version1.get()};
    }();
    return all;
}

const kit::ManagedObjectModel &RVStoreModel::current() { return *versions().back(); }

// Compares the identifier as exact text. The caller must handle null, which stands for a store of
// an unknown version.
const kit::ManagedObjectModel *RVStoreModel::withVersionIdentifier(const QString &identifier)
{
    for (const kit::ManagedObjectModel *model : versions())
        if (model->versionIdentifier() == identifier)
            return model;
    return nullptr;
}
