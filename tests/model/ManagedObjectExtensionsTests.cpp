/*
 * Checks how model objects are found, fetched, copied, created and deleted in a store. The tests
 * build small object graphs through insert() in the fixture's shared context, then look at the
 * results through the same key-based accessors. Tests that need to know what reached the store
 * call save() and reopen(), and afterwards look the objects up again by string ID or by entity.
 * The copy tests compare both sides of relationships, since linking an object on one side changes
 * its inverse on the other.
 */
#include "model/ManagedObjectContextExtensions.h"
#include "foundation/RVErrorCodes.h"
#include "ModelFixture.h"
#include "model/ManagedObjectDeepCopy.h"
#include "model/RVManagedObject.h"
#include "model/RVStoreModel.h"

#include "kit/UndoManager.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

using kit::ManagedObject;
using kit::Ref;
using kit::Value;

namespace {

// Drops the order of a to-many relationship so that members can be compared without relying on it.
// Duplicates collapse too, so a test that must rule them out has to check the size of the vector
// as well.
std::set<ManagedObject *> asSet(const std::vector<ManagedObject *> &objects)
{
    return {objects.begin(), objects.end()};
}

class ExtensionsTest : public modeltest::ModelTest
{
protected:
    // Uses EXPECT rather than ASSERT because the fatal macros return without a value and so do not
    // compile in a function that returns one. A key that cannot be set is reported with its
    // entity, and the remaining values are still applied.
    Ref<ManagedObject> insert(const char *entity, std::initializer_list<std::pair<const char *, Value>> values = {})
    {
        Ref<ManagedObject> object = context->insertNewObject(QString::fromLatin1(entity));
        EXPECT_TRUE(object) << entity;
        for (const auto &[key, value] : values)
            EXPECT_TRUE(object->setValueForKey(value, QString::fromLatin1(key))) << entity << "." << key;
        return object;
    }
    // Keeps the order of the fetch, so sorted results can be compared directly. A failed fetch and
    // one without matches both give an empty list here; a test that must tell them apart has to
    // look at the optional itself.
    static QStringList names(const std::optional<RVManagedObjectList> &objects)
    {
        QStringList out;
        if (objects)
            for (const auto &object : *objects)
                out << object->value(u"name").toString();
        return out;
    }
};

} // namespace

TEST_F(ExtensionsTest, EveryObjectIsAModelObject)
{
    // The static_casts to RVManagedObject in the tests below rely on this: they are valid only if
    // the context creates that class for plain entities too.
    for (const char *entity : {"Stock", "Portfolio", "Lot", "NewsFeed", "CrossCurrency"})
        EXPECT_TRUE(dynamic_cast<RVManagedObject *>(insert(entity).get())) << entity;
}

TEST_F(ExtensionsTest, StringIDsFindTheirObjectsAcrossLaunches)
{
    Ref<ManagedObject> stock = insert("Stock", {{"name", Value("Acme")}});
    Ref<ManagedObject> portfolio = insert("Portfolio", {{"name", Value("Main")}, {"currency", Value("EUR")}});
    save();
    // The IDs are taken after the save and kept as plain strings, which outlive the context that
    // reopen() replaces.
    const QString stockID = static_cast<RVManagedObject *>(stock.get())->stringID();
    const QString portfolioID = static_cast<RVManagedObject *>(portfolio.get())->stringID();
    EXPECT_TRUE(stockID.startsWith(QStringLiteral("x-coredata://")));
    // The ID ends in entity name and key; this is the first stock saved in a new store, hence p1.
    EXPECT_TRUE(stockID.endsWith(QStringLiteral("/Stock/p1")));
    EXPECT_EQ(stock->valueForKey(u"stringID"), Value(stockID));

    reopen();
    // context.get() is read again after reopen(), and the object is found from the text alone. The
    // older refs are not used from here on.
    Ref<ManagedObject> found = managedObjectWithStringID(context.get(), stockID);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->value(u"name"), Value("Acme"));
    EXPECT_EQ(managedObjectWithStringID(context.get(), portfolioID)->value(u"name"), Value("Main"));

    // Text that is no object URI of this store.
    QString otherStore = stockID;
    // Only the store part changes; scheme, entity and key stay as they were, so the lookup can
    // fail on nothing but the foreign store.
    otherStore.replace(context->storeUUID(), QStringLiteral("6B5A0C39-0000-4000-8000-000000000000"));
    // replace() changes its string in place, so the last two cases work on copies of stockID. The
    // Bond case is a well-formed URI whose key exists for a stock but for no bond, so the entity
    // has to count in the lookup.
    for (const QString &text : {QString(), QStringLiteral("Acme"), QStringLiteral("x-coredata://"), otherStore,
                                QString(stockID).replace(QStringLiteral("/Stock/"), QStringLiteral("/Bond/")),
                                QString(stockID).replace(QLatin1Char('/'), QLatin1Char('_'))})
        EXPECT_FALSE(managedObjectWithStringID(context.get(), text)) << text.toStdString();
    EXPECT_FALSE(managedObjectWithStringID(nullptr, stockID));

    // A deleted object is not found, whether or not the deletion was saved.
    static_cast<RVManagedObject *>(found.get())->deleteObject();
    // The row is still in the store at this point, so the lookup has to respect the pending
    // deletion; after the save the row is gone as well.
    EXPECT_FALSE(managedObjectWithStringID(context.get(), stockID));
    save();
    EXPECT_FALSE(managedObjectWithStringID(context.get(), stockID));
}

TEST_F(ExtensionsTest, FetchesByAbstractEntitiesTakeInEveryKind)
{
    insert("Stock", {{"name", Value("Stock")}});
    insert("Bond", {{"name", Value("Bond")}});
    insert("MutualFund", {{"name", Value("Fund")}});
    insert("Index", {{"name", Value("Index")}});
    insert("CrossCurrency");
    insert("Portfolio", {{"name", Value("P")}});
    insert("PortfolioFolder", {{"name", Value("F")}});
    RVError error;
    const auto instruments = fetchEntityWithName(context.get(), QStringLiteral("Instrument"), kit::Predicate(), &error);
    ASSERT_TRUE(instruments);
    // Stock, Bond, MutualFund and Index are the four instruments. CrossCurrency is not one, but it
    // counts as a quote client, which makes five below.
    EXPECT_EQ(instruments->size(), 4u);
    const auto clients = fetchEntityWithName(context.get(), QStringLiteral("QuoteClient"), kit::Predicate(), &error);
    EXPECT_EQ(clients->size(), 5u);
    // P was inserted before F, so getting F first shows that the ascending sort took effect.
    EXPECT_EQ(names(fetchEntityWithName(context.get(), QStringLiteral("AbstractPortfolio"), kit::Predicate(),
                                        QStringLiteral("name"), true, &error)),
              (QStringList{"F", "P"}));

    // A limit of 2 with a sort answers the first two in that order.
    EXPECT_EQ(names(fetchEntityWithName(context.get(), QStringLiteral("Instrument"), kit::Predicate(),
                                        {kit::SortDescriptor(QStringLiteral("name"), false)}, 2, &error)),
              (QStringList{"Stock", "Index"}));
    // The %@ is filled from the value list. Of Stock, Bond, Fund and Index only one name starts
    // with B.
    EXPECT_EQ(
        names(fetchEntityWithName(context.get(), QStringLiteral("Instrument"),
                                  kit::Predicate::predicateWithFormat("name BEGINSWITH %@", {Value("B")}), &error)),
        (QStringList{"Bond"}));

    // The misspelt name is deliberate: an entity the model does not have gives no list at all, not
    // an empty one, and the error names the entity asked for.
    EXPECT_FALSE(fetchEntityWithName(context.get(), QStringLiteral("Instrumnet"), kit::Predicate(), &error));
    EXPECT_EQ(error.domain(), RVErrorDomain());
    EXPECT_EQ(error.code(), RVStoreInvalidRequestError);
    EXPECT_TRUE(error.localizedDescription().contains(QLatin1String("Instrumnet")));
}

TEST_F(ExtensionsTest, DeepCopyTakesWhatTheObjectOwnsAndSharesTheRest)
{
    Ref<ManagedObject> instrument = insert("Stock", {{"name", Value("Acme")}});
    Ref<ManagedObject> folder = insert("PortfolioFolder", {{"name", Value("Folder")}});
    Ref<ManagedObject> portfolio = insert("Portfolio", {{"name", Value("Main")}, {"currency", Value("EUR")}});
    portfolio->setObject(u"parent", folder.get());
    Ref<ManagedObject> buy = insert("OpeningTransaction", {{"quantity", Value(kit::Decimal(100))}});
    Ref<ManagedObject> sell = insert("ClosingTransaction", {{"quantity", Value(kit::Decimal(-40))}});
    for (const auto &t : {buy, sell}) {
        t->setObject(u"portfolio", portfolio.get());
        t->setObject(u"instrument", instrument.get());
    }
    // The buy's lot, split by the sell into a closed part and the open rest.
    Ref<ManagedObject> lot = insert("Lot", {{"quantity", Value(kit::Decimal(100))}});
    // The lot hangs on the buy through two relationships, createdLots and lotsAfterTransaction. A
    // copy that did not remember what it had already copied would make two lots of it.
    buy->addObject(u"createdLots", lot.get());
    lot->setObject(u"openingTransaction", buy.get());
    buy->addObject(u"lotsAfterTransaction", lot.get());
    Ref<ManagedObject> closed = insert("Lot", {{"quantity", Value(kit::Decimal(40))}});
    Ref<ManagedObject> rest = insert("Lot", {{"quantity", Value(kit::Decimal(60))}});
    // Both lots are created by the sell but opened by the buy, so their copies need a link across
    // from one copied transaction to the other, whichever of the two is copied first.
    for (const auto &l : {closed, rest}) {
        sell->addObject(u"createdLots", l.get());
        l->setObject(u"openingTransaction", buy.get());
    }
    sell->addObject(u"closedLots", closed.get());
    // This gives the closed lot a second path from the portfolio: directly, and through the sell's
    // closedLots.
    portfolio->addObject(u"closedLots", closed.get());
    sell->addObject(u"lotsAfterTransaction", rest.get());
    Ref<ManagedObject> specifier = insert("LotSpecifier", {{"quantity", Value(kit::Decimal(40))}});
    sell->addObject(u"specificLots", specifier.get());
    specifier->setObject(u"openingTransaction", buy.get());
    save();

    Ref<ManagedObject> copy = static_cast<RVManagedObject *>(portfolio.get())->copy();
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), portfolio.get());
    EXPECT_EQ(copy->entity(), portfolio->entity());
    EXPECT_EQ(copy->value(u"name"), Value("Main"));
    EXPECT_EQ(copy->value(u"currency"), Value("EUR"));
    EXPECT_EQ(copy->object(u"parent"), folder.get()) << "the folder is shared";
    // Sharing the folder also changes it: its contents are the inverse of parent, so it now holds
    // the original and the copy.
    EXPECT_EQ(asSet(folder->objects(u"contents")), (std::set<ManagedObject *>{portfolio.get(), copy.get()}));

    ASSERT_EQ(copy->objects(u"transactions").size(), 2u);
    ManagedObject *buyCopy = nullptr, *sellCopy = nullptr;
    // The conditional yields one of the two variables to assign to, so the order of the
    // transactions does not matter. Two copies of the same kind would leave the other pointer null
    // and stop at the assertion below.
    for (ManagedObject *t : copy->objects(u"transactions"))
        (t->entity()->name() == QLatin1String("OpeningTransaction") ? buyCopy : sellCopy) = t;
    ASSERT_TRUE(buyCopy && sellCopy);
    EXPECT_NE(buyCopy, buy.get());
    EXPECT_EQ(buyCopy->object(u"instrument"), instrument.get()) << "references outside are shared";
    // Two original transactions and their two copies all point to the one shared stock.
    EXPECT_EQ(instrument->objects(u"instrumentTransactions").size(), 4u);

    // The owned objects refer to each other inside the copy.
    ASSERT_EQ(buyCopy->objects(u"createdLots").size(), 1u);
    ManagedObject *lotCopy = buyCopy->objects(u"createdLots")[0];
    EXPECT_NE(lotCopy, lot.get());
    EXPECT_EQ(lotCopy->object(u"openingTransaction"), buyCopy);
    EXPECT_EQ(asSet(buyCopy->objects(u"lotsAfterTransaction")), (std::set<ManagedObject *>{lotCopy}));
    ASSERT_EQ(sellCopy->objects(u"closedLots").size(), 1u);
    ManagedObject *closedCopy = sellCopy->objects(u"closedLots")[0];
    EXPECT_EQ(closedCopy->object(u"portfolio"), copy.get());
    EXPECT_EQ(closedCopy->object(u"openingTransaction"), buyCopy);
    EXPECT_EQ(asSet(copy->objects(u"closedLots")), (std::set<ManagedObject *>{closedCopy}))
        << "the closed lot reached twice is copied once";
    ASSERT_EQ(sellCopy->objects(u"specificLots").size(), 1u);
    EXPECT_EQ(sellCopy->objects(u"specificLots")[0]->object(u"openingTransaction"), buyCopy);
    // Three lots, the buy's and the two from the sell, become six. A lot copied once per path
    // would push the count higher.
    EXPECT_EQ(context->objectsOfEntity(RVStoreModel::current().entityNamed(QStringLiteral("Lot"))).size(), 6u);

    // The originals keep everything.
    EXPECT_EQ(asSet(portfolio->objects(u"closedLots")), (std::set<ManagedObject *>{closed.get()}));
    // A lot has one portfolio, so linking the original to the copy by mistake would have moved it,
    // and would show here and in the set above.
    EXPECT_EQ(closed->object(u"portfolio"), portfolio.get());
    EXPECT_EQ(asSet(buy->objects(u"lotSpecifications")), (std::set<ManagedObject *>{specifier.get()}));
    EXPECT_EQ(lot->object(u"openingTransaction"), buy.get());
    save();
}

TEST_F(ExtensionsTest, ACopyNeverTakesMembersAwayFromTheOriginal)
{
    // Copying only the buy: its lot specifiers belong to a closing that is not copied, and its own
    // lot's inverse is to-one; sharing them would move them away from the original.
    Ref<ManagedObject> portfolio = insert("Portfolio", {{"currency", Value("EUR")}});
    Ref<ManagedObject> buy = insert("OpeningTransaction");
    Ref<ManagedObject> sell = insert("ClosingTransaction");
    buy->setObject(u"portfolio", portfolio.get());
    sell->setObject(u"portfolio", portfolio.get());
    Ref<ManagedObject> specifier = insert("LotSpecifier");
    sell->addObject(u"specificLots", specifier.get());
    buy->addObject(u"lotSpecifications", specifier.get());
    Ref<ManagedObject> stranger = insert("Lot");
    buy->addObject(u"openedLots", stranger.get());
    Ref<ManagedObject> stock = insert("Stock");
    Ref<ManagedObject> quote = insert("Quote", {{"price", Value(kit::Decimal(5))}});
    stock->setObject(u"currentQuote", quote.get());

    // The copy starts at the buy, so the portfolio and the sell lie outside it, unlike in the test
    // above where the portfolio was the root.
    Ref<ManagedObject> copy = RVDeepCopy(buy.get());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->object(u"portfolio"), portfolio.get()) << "a to-one with a to-many inverse is shared";
    EXPECT_TRUE(copy->objects(u"lotSpecifications").empty());
    EXPECT_TRUE(copy->objects(u"openedLots").empty());
    EXPECT_EQ(asSet(buy->objects(u"lotSpecifications")), (std::set<ManagedObject *>{specifier.get()}));
    // Checked from the to-one side as well, since that is the end that would be redirected if the
    // copy had taken the specifier.
    EXPECT_EQ(specifier->object(u"openingTransaction"), buy.get());
    EXPECT_EQ(stranger->object(u"openingTransaction"), buy.get());

    // A one-to-one partner outside the copy stays with the original.
    Ref<ManagedObject> quoteCopy = RVDeepCopy(quote.get());
    EXPECT_EQ(quoteCopy->value(u"price"), Value(kit::Decimal(5)));
    // The stock has room for one current quote, so the copied quote starts without a client
    // instead of pushing out the original.
    EXPECT_EQ(quoteCopy->object(u"quoteClient"), nullptr);
    EXPECT_EQ(stock->object(u"currentQuote"), quote.get());
    // Copying the client copies the quote it owns.
    Ref<ManagedObject> stockCopy = RVDeepCopy(stock.get());
    ASSERT_TRUE(stockCopy->object(u"currentQuote"));
    EXPECT_NE(stockCopy->object(u"currentQuote"), quote.get());
    // Ownership runs from client to quote and not back: copying the quote left the stock alone,
    // while copying the stock brings a new quote linked to the new stock.
    EXPECT_EQ(stockCopy->object(u"currentQuote")->object(u"quoteClient"), stockCopy.get());
    save();
}

TEST_F(ExtensionsTest, CreateWithEntityAndThePersistentDocument)
{
    const kit::EntityDescription *entity = RVStoreModel::current().entityNamed(QStringLiteral("Bond"));
    // Bond has no attribute for the last key. It must neither prevent the creation nor keep the
    // other values from being set.
    kit::Dictionary values{{Value("name"), Value("Treasury")},
                           {Value("couponRate"), Value(kit::Decimal(QStringLiteral("2.5")))},
                           {Value("noSuchKey"), Value(1)}};
    Ref<ManagedObject> bond = RVManagedObject::createWithEntity(entity, values, context.get(), nullptr);
    ASSERT_TRUE(bond);
    EXPECT_TRUE(bond->isInserted());
    EXPECT_EQ(bond->value(u"name"), Value("Treasury"));
    EXPECT_EQ(bond->value(u"couponRate"), Value(kit::Decimal(QStringLiteral("2.5"))));

    EXPECT_FALSE(persistentDocument(context.get())) << "no document owns the context";
    {
        // The document lives only until the end of this block. The context must not keep its owner
        // alive, or the check after the block would still find it.
        auto document = kit::make<kit::Object>();
        context->setOwner(document.get());
        EXPECT_EQ(persistentDocument(context.get()).get(), document.get());
    }
    EXPECT_FALSE(persistentDocument(context.get())) << "a document that is gone owns nothing";
}

TEST_F(ExtensionsTest, TheWholeModelSavesReadsBackAndDeletesCleanly)
{
    // One object of every concrete entity, every relationship filled where its destination exists.
    std::vector<Ref<ManagedObject>> objects;
    // Abstract entities have no objects of their own, so they are skipped. The temporary Latin-1
    // bytes last until the end of the full expression, long enough for insert() to use the
    // pointer.
    for (const kit::EntityDescription *entity : RVStoreModel::current().entities())
        if (!entity->isAbstract())
            objects.push_back(insert(entity->name().toLatin1().constData()));
    // A portfolio is saved only with a currency the currency table knows.
    for (const Ref<ManagedObject> &object : objects)
        if (object->entity()->name() == u"Portfolio")
            object->setValue(u"currency", Value("EUR"));
    for (const Ref<ManagedObject> &object : objects) {
        for (const kit::RelationshipDescription *relationship : object->entity()->relationships()) {
            for (const Ref<ManagedObject> &other : objects) {
                // isKindOf() also accepts subentities, so a relationship to an abstract entity is
                // filled with objects of its concrete kinds. An object is never linked to itself.
                if (other == object || !other->entity()->isKindOf(relationship->destination()))
                    continue;
                if (relationship->isToMany()) {
                    // A to-many takes every fitting object, while a to-one is set only as long as
                    // it is empty. It may already have been filled from its inverse side, and
                    // setting it again would undo that link.
                    EXPECT_TRUE(object->addObject(relationship->name(), other.get()));
                } else if (!object->object(relationship)) {
                    EXPECT_TRUE(object->setObject(relationship->name(), other.get()));
                }
            }
        }
    }
    save();
    // Taken before reopening, so that the number read back can be compared with what was in memory
    // when saved.
    const std::size_t count = context->registeredObjectCount();
    reopen();
    EXPECT_EQ(context->registeredObjectCount(), count);
    // Every relationship read back agrees from both sides.
    for (const kit::EntityDescription *entity : RVStoreModel::current().entities())
        for (ManagedObject *object : context->objectsOfEntity(entity, false))
            for (const kit::RelationshipDescription *relationship : entity->relationships()) {
                // Wrapping the to-one in a vector lets both kinds go through the same loop. An
                // empty to-one becomes a single null member, which the loop skips.
                std::vector<ManagedObject *> members = relationship->isToMany()
                    ? object->objects(relationship)
                    : std::vector<ManagedObject *>{object->object(relationship)};
                for (ManagedObject *member : members) {
                    if (member) {
                        // Relies on each filled relationship having an inverse in the model; one
                        // without it would be dereferenced as null here.
                        EXPECT_TRUE(member->containsObject(relationship->inverse()->name(), object))
                            << entity->name().toStdString() << "." << relationship->name().toStdString();
                    }
                }
            }

    // Deleting any kind of object leaves a graph that saves.
    for (const kit::EntityDescription *entity : RVStoreModel::current().entities()) {
        if (entity->isAbstract())
            continue;
        // Fetched anew for each entity, because the deletions before may have cascaded to these
        // objects. An empty list is therefore normal and not a failure.
        std::vector<ManagedObject *> left = context->objectsOfEntity(entity, false);
        if (left.empty())
            continue;
        SCOPED_TRACE(entity->name().toStdString());
        edit([&] { static_cast<RVManagedObject *>(left[0])->deleteObject(); });
        // Saving after each deletion, under a trace with the entity's name, ties a graph that
        // cannot be saved to the kind of object just deleted.
        save();
    }
    // Reopening makes the final count speak for the store itself and not just for the context that
    // did the deleting.
    reopen();
    EXPECT_EQ(context->registeredObjectCount(), 0u) << "the cascades and deletions took everything";
}
