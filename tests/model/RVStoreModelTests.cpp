/*
 * Holds the store model to what its users rely on: the entities and keys, the delete rules, and
 * the ability to make a store file. The first test walks a table of contracts, splits each key
 * string into its parts and compares them with the model's own description. The second asks for
 * delete rules by entity and key, then goes through the relationships of the whole model. The last
 * creates a file from the same model, reads its metadata and opens it again. The tests share the
 * current model but do not depend on each other's order.
 */
#include "model/RVStoreModel.h"

#include "kit/SQLiteStore.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The entities and keys that the model's users name, as "key:type", "key>Destination" (to-one) or
// "key>>Destination" (to-many), with "/inverse" where the inverse is named.
struct EntityContract
{
    const char *name;
    // The direct parent; an ancestor further up is covered by the parent's own row.
    const char *parent;
    bool abstract;
    // Separated by spaces. A key that the entity has but that is not listed here goes unnoticed,
    // so a newly used key should be added to its row.
    const char *keys;
};

// In "contents>>AbstractPortfolio/parent", contents is a to-many relationship to
// AbstractPortfolio, whose way back is parent. Where no inverse is written, as in
// "newsFeeds>>NewsFeed", none is checked from that side. The number of rows has to equal the
// number of entities in the model, so adding or removing an entity means changing this table too.
const EntityContract contracts[] = {
    {"Transaction", "", true,
     "id:integer date:date amount:decimal notes:string fitid:string portfolio>Portfolio/transactions"},
    {"CashTransaction", "Transaction", false, ""},
    {"InstrumentTransaction", "Transaction", true,
     "instrument>Instrument/instrumentTransactions lotsAfterTransaction>>Lot createdLots>>Lot/introducingTransaction "
     "derivedLots>>Lot"},
    {"TradeTransaction", "InstrumentTransaction", true,
     "quantity:decimal pricePerShare:decimal commission:decimal exchangeRate:decimal tradeCurrency:string "
     "commissionPerShare:decimal costPerShare:decimal"},
    {"OpeningTransaction", "TradeTransaction", false,
     "isTransfer:bool incomeCategory>IncomeCategory lotSpecifications>>LotSpecifier/openingTransaction matchedLots>>Lot "
     "stopLossPrice:decimal trailingStop:decimal"},
    {"ClosingTransaction", "TradeTransaction", false,
     "costBasisMethod:integer isTransfer:bool status:integer closedLots>>Lot/closingTransaction "
     "specificLots>>LotSpecifier/closingTransaction"},
    {"IncomeTransaction", "InstrumentTransaction", false, "incomeCategory>IncomeCategory"},
    {"SplitTransaction", "InstrumentTransaction", false, "numerator:decimal denominator:decimal"},
    {"CostBasisAdjustingTransaction", "InstrumentTransaction", false, "adjustment:decimal"},
    {"IncomeCategory", "", false, "name:string"},
    {"Lot", "", false,
     "quantity:decimal splitRatio:decimal costPerShare:decimal pricePerShare:decimal commissionPerShare:decimal "
     "date:date tradeCurrency:string openingTransaction>TradeTransaction "
     "introducingTransaction>InstrumentTransaction/createdLots closingTransaction>ClosingTransaction/closedLots "
     "portfolio>Portfolio/closedLots"},
    {"LotSpecifier", "", false,
     "quantity:decimal openingTransaction>OpeningTransaction/lotSpecifications "
     "closingTransaction>ClosingTransaction/specificLots"},
    {"AbstractPortfolio", "", true, "name:string currency:string parent>PortfolioFolder"},
    {"Portfolio", "AbstractPortfolio", false,
     "transactions>>Transaction/portfolio closedLots>>Lot/portfolio type:transient"},
    {"PortfolioFolder", "AbstractPortfolio", false,
     "contents>>AbstractPortfolio/parent transactions>>Transaction closedLots>>Lot type:transient"},
    {"QuoteClient", "", true,
     "symbol:string quoteFeedIdentifier:string historicalQuotesFeedIdentifier:string historicalQuotesFeedSymbol:string "
     "currentQuote>Quote/quoteClient"},
    {"Quote", "", false,
     "price:decimal bid:decimal ask:decimal open:decimal high:decimal low:decimal close:decimal volume:integer "
     "time:date quoteClient>QuoteClient/currentQuote"},
    {"Instrument", "QuoteClient", true,
     "name:string isin:string notesData:binary notes:transient coloredLabel:integer morningStarRating:integer "
     "instrumentTransactions>>InstrumentTransaction/instrument newsFeeds>>NewsFeed"},
    {"Index", "Instrument", false, ""},
    {"ExchangeTradedInstrument", "Instrument", true, "mic:string currency:string"},
    {"Stock", "ExchangeTradedInstrument", false, "marketCap:integer sector>Sector industry>Industry"},
    {"Bond", "ExchangeTradedInstrument", false,
     "couponRate:decimal faceValue:decimal issueDate:date maturityDate:date issuer:string refundable:bool "
     "cashEquivalent:bool morningStarRating:integer"},
    {"Option", "ExchangeTradedInstrument", false, ""},
    {"Generic", "ExchangeTradedInstrument", false, ""},
    {"Fund", "ExchangeTradedInstrument", true, "allocation>FundAssetAllocation/fund morningStarCategory:integer"},
    {"MutualFund", "Fund", false, ""},
    {"ETF", "Fund", false, ""},
    {"FundAssetAllocation", "", false,
     "fund>Fund/allocation sectorAllocations>>SectorAllocation stocksAllocation:decimal bondsAllocation:decimal "
     "cashAllocation:decimal otherAllocation:decimal megaCapAllocation:decimal largeCapAllocation:decimal "
     "midCapAllocation:decimal smallCapAllocation:decimal microCapAllocation:decimal nanoCapAllocation:decimal"},
    {"SectorAllocation", "", false, "sector>Sector fundAssetAllocation>FundAssetAllocation weight:decimal"},
    {"Sector", "", false, "name:string industries>>Industry stocks>>Stock sectorAllocations>>SectorAllocation"},
    {"Industry", "", false, "name:string sector>Sector stocks>>Stock"},
    {"CrossCurrency", "QuoteClient", false, "baseCurrency:string quoteCurrency:string"},
    {"WatchListOrFolder", "", true, "name:string folder>WatchListFolder"},
    {"WatchList", "WatchListOrFolder", false, "instruments>>Instrument type:transient"},
    {"WatchListFolder", "WatchListOrFolder", false, "contents>>WatchListOrFolder/folder type:transient"},
    {"SmartWatchList", "WatchListOrFolder", false,
     "predicateData:binary predicate:transient sortKey:string sortAscending:bool sortDescriptor:transient limit:integer "
     "type:transient"},
    {"NewsFeed", "", false, "url:string defaultTitle:string filterPredicate:string instrument>Instrument/newsFeeds"},
};

} // namespace

TEST(RVStoreModel, OffersEveryEntityAndKeyItsUsersName)
{
    const kit::ManagedObjectModel &model = RVStoreModel::current();
    EXPECT_EQ(model.version(), 1);
    // The addresses are compared: looking up the current identifier must give this very model, not
    // an equal copy. An unknown identifier gives a null pointer, which callers have to expect.
    EXPECT_EQ(RVStoreModel::withVersionIdentifier(model.versionIdentifier()), &model);
    EXPECT_EQ(RVStoreModel::withVersionIdentifier(QStringLiteral("no such version")), nullptr);
    // The rows have distinct names and each is looked up below, so equal counts also rule out an
    // entity that the table does not list.
    EXPECT_EQ(model.entities().size(), std::size(contracts));

    for (const EntityContract &contract : contracts) {
        SCOPED_TRACE(contract.name);
        const kit::EntityDescription *entity = model.entityNamed(QString::fromLatin1(contract.name));
        // The lines below use the pointer, so a missing entity ends the test, while a mere
        // mismatch is noted and the walk goes on.
        ASSERT_TRUE(entity);
        EXPECT_EQ(entity->isAbstract(), contract.abstract);
        // A root entity is given an empty name here, so that roots and children go through the
        // same comparison.
        EXPECT_EQ(entity->parent() ? entity->parent()->name() : QString(), QString::fromLatin1(contract.parent));
        // Skipping empty parts matters for entities without keys of their own, such as
        // CashTransaction: a plain split would yield one empty key, which would then be sought as
        // a relationship.
        for (const QString &key : QString::fromLatin1(contract.keys).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            SCOPED_TRACE(key.toStdString());
            // A colon marks an attribute; relationship entries contain none. "price:decimal"
            // splits into the name "price" and the type "decimal".
            if (key.contains(QLatin1Char(':'))) {
                const auto *attribute = entity->attribute(key.section(QLatin1Char(':'), 0, 0));
                ASSERT_TRUE(attribute);
                const QString type = key.section(QLatin1Char(':'), 1);
                // "transient" is not a type but a property of the attribute, so for these the
                // declared type is left unchecked. The others must match the text that
                // attributeTypeName() gives, which fixes the spelling of the types used in the
                // table.
                if (type == QLatin1String("transient")) {
                    EXPECT_TRUE(attribute->isTransient());
                } else {
                    EXPECT_EQ(QLatin1String(kit::attributeTypeName(attribute->type())), type);
                }
                continue;
            }
            const bool toMany = key.contains(QLatin1String(">>"));
            const QString name = key.section(QLatin1Char('>'), 0, 0);
            // A double ">>" leaves an empty section between its two signs.
            // "contents>>AbstractPortfolio/parent" splits into "contents", "" and
            // "AbstractPortfolio/parent", so the destination is section 2;
            // "parent>PortfolioFolder" has it in section 1.
            const QString rest = key.section(QLatin1Char('>'), toMany ? 2 : 1);
            const auto *relationship = entity->relationship(name);
            ASSERT_TRUE(relationship);
            EXPECT_EQ(relationship->isToMany(), toMany);
            // Without a slash the first section is the whole text, so this works with or without a
            // named inverse.
            EXPECT_EQ(relationship->destination()->name(), rest.section(QLatin1Char('/'), 0, 0));
            if (rest.contains(QLatin1Char('/'))) {
                EXPECT_EQ(relationship->inverse()->name(), rest.section(QLatin1Char('/'), 1));
            }
        }
    }
    // The abstract parents that code names answer their kinds.
    auto kinds = [&](const char *name) {
        // Collects the concrete entities at or below the named one. Sorting makes the result
        // independent of the order in which the model lists descendants, so the expected lists
        // must be in alphabetical order as well.
        QStringList names;
        for (const auto *e : model.entityNamed(QString::fromLatin1(name))->selfAndDescendants())
            if (!e->isAbstract())
                names << e->name();
        names.sort();
        return names;
    };
    // Descendants are taken at all depths: Stock comes through ExchangeTradedInstrument, and ETF
    // one level deeper through Fund. The abstract levels between them are left out.
    EXPECT_EQ(kinds("Instrument"), (QStringList{"Bond", "ETF", "Generic", "Index", "MutualFund", "Option", "Stock"}));
    // The seven kinds of Instrument and CrossCurrency make eight.
    EXPECT_EQ(kinds("QuoteClient").size(), 8);
    // One cash kind, opening and closing trades, and the income, split and cost basis kinds make
    // six.
    EXPECT_EQ(kinds("Transaction").size(), 6);
    EXPECT_EQ(kinds("AbstractPortfolio"), (QStringList{"Portfolio", "PortfolioFolder"}));
    EXPECT_EQ(kinds("WatchListOrFolder"), (QStringList{"SmartWatchList", "WatchList", "WatchListFolder"}));
}

TEST(RVStoreModel, OwnershipFollowsTheCascadeRules)
{
    const kit::ManagedObjectModel &model = RVStoreModel::current();
    // Both lookups are used without a check, so the entity and the key named must exist in the
    // model.
    auto rule = [&](const char *entity, const char *key) {
        return model.entityNamed(QString::fromLatin1(entity))->relationship(QString::fromLatin1(key))->deleteRule();
    };
    using R = kit::DeleteRule;
    // What a deep copy takes along and a deletion takes away.
    EXPECT_EQ(rule("Portfolio", "transactions"), R::Cascade);
    // A lot belongs to the transaction that introduced it. With the rule above, deleting a
    // portfolio removes its transactions, and through them the lots they created.
    EXPECT_EQ(rule("InstrumentTransaction", "createdLots"), R::Cascade);
    EXPECT_EQ(rule("ClosingTransaction", "specificLots"), R::Cascade);
    // Contents may be folders themselves, so the cascade runs down the whole tree: folder, inner
    // folder, portfolio, transactions.
    EXPECT_EQ(rule("PortfolioFolder", "contents"), R::Cascade);
    EXPECT_EQ(rule("WatchListFolder", "contents"), R::Cascade);
    // The rule is asked of the abstract parent, where the relationship is declared for instruments
    // and currency pairs alike.
    EXPECT_EQ(rule("QuoteClient", "currentQuote"), R::Cascade);
    EXPECT_EQ(rule("Fund", "allocation"), R::Cascade);
    EXPECT_EQ(rule("Instrument", "newsFeeds"), R::Cascade);
    // Mirrors and references own nothing.
    EXPECT_EQ(rule("PortfolioFolder", "transactions"), R::Nullify);
    // Closed lots are already owned through createdLots, so this link is merely cleared. A second
    // cascade would give the same lot two owners.
    EXPECT_EQ(rule("Portfolio", "closedLots"), R::Nullify);
    // Deleting a watch list must leave its instruments in the store.
    EXPECT_EQ(rule("WatchList", "instruments"), R::Nullify);
    // Transactions are owned by their portfolio, so deleting an instrument clears their link to it
    // and does not take them out of the portfolio's history.
    EXPECT_EQ(rule("Instrument", "instrumentTransactions"), R::Nullify);
    // No rule may refuse a save.
    for (const auto *entity : model.entities())
        for (const auto *relationship : entity->relationships())
            EXPECT_NE(relationship->deleteRule(), R::Deny)
                << entity->name().toStdString() << "." << relationship->name().toStdString();
}

TEST(RVStoreModel, MakesAStoreFile)
{
    // The directory and the store file in it are deleted when this object goes out of scope.
    QTemporaryDir dir;
    kit::StoreError error;
    const QString path = dir.filePath(QStringLiteral("Ruvello.store"));
    // The steps after this need the file, so a failure stops the test and prints the store's own
    // message.
    ASSERT_TRUE(kit::SQLiteStore::create(path, RVStoreModel::current(), &error)) << error.message.toStdString();
    kit::StoreMetadata metadata;
    // Metadata is read from the path alone, without passing a model. That lets a caller learn
    // which version a file was made with before choosing the model to open it.
    ASSERT_TRUE(kit::SQLiteStore::readMetadata(path, &metadata, &error));
    // This is the same identifier that withVersionIdentifier() accepts, so a file leads back to
    // its model.
    EXPECT_EQ(metadata.modelVersionIdentifier, RVStoreModel::current().versionIdentifier());
    // Opening with the model that created the file must succeed without any conversion step in
    // between.
    EXPECT_TRUE(kit::SQLiteStore::open(path, RVStoreModel::current(), &error)) << error.message.toStdString();
}
