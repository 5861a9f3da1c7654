/*
 * Gives scripts access to the open document through text IDs, plain keys and simple values. An ID
 * becomes an object in objectWithID and an object becomes an ID in idOfObject, so the two must
 * agree on how IDs are built. A read finds the object, picks the key and flattens the result with
 * scriptingValue. A write checks the key against the tables, converts the value without touching
 * the object, stores it inside a transaction edit scope and saves after that scope has closed. Bad
 * input is reported through RVError as WrongArguments, except that deleteObjects collects one
 * message per refused ID; a failed save has its own code and leaves the change in the document.
 */
#include "RVScriptingInterface.h"

#include "foundation/RVLog.h"
#include "model/ManagedObjectContextExtensions.h"
#include "model/RVAbstractPortfolio.h"
#include "model/RVDocument.h"
#include "model/RVMainWindowServices.h"
#include "model/RVInstrument.h"
#include "model/RVLot.h"
#include "model/RVManagedObject.h"
#include "model/RVPortfolio.h"
#include "model/RVPosition.h"
#include "model/RVQuoteClient.h"
#include "model/RVTransactionEditScope.h"
#include "model/RVTransactions.h"
#include "model/RVWatchLists.h"

#include "quotedata/RVQuoteFeed.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/Date.h"
#include "kit/Decimal.h"
#include "kit/EntityDescription.h"
#include "kit/ManagedObject.h"
#include "kit/ManagedObjectContext.h"
#include "kit/Predicate.h"
#include "kit/UndoManager.h"

#include <QDateTime>
#include <QTimeZone>

#include <map>
#include <optional>
#include <set>

namespace {

using kit::AttributeType;

// The classes a script may make, by entity name. The abstract entities of the same families answer
// the abstract-class message; everything else (lots, quotes, allocations) is not scriptable.
const std::set<QString> &makeableEntities()
{
    // This one set decides three things: what make accepts, what deleteObjects may delete and what
    // scriptableClassNames offers. A name added here therefore opens creation and deletion
    // together. The names are bare entity names, without the "RV" that scripts may put in front.
    static const std::set<QString> names = {
        QStringLiteral("Stock"),
        QStringLiteral("Bond"),
        QStringLiteral("MutualFund"),
        QStringLiteral("ETF"),
        QStringLiteral("Index"),
        QStringLiteral("Generic"),
        QStringLiteral("Option"),
        QStringLiteral("Portfolio"),
        QStringLiteral("PortfolioFolder"),
        QStringLiteral("WatchList"),
        QStringLiteral("WatchListFolder"),
        QStringLiteral("SmartWatchList"),
        QStringLiteral("IncomeCategory"),
        QStringLiteral("Sector"),
        QStringLiteral("Industry"),
        QStringLiteral("CashTransaction"),
        QStringLiteral("OpeningTransaction"),
        QStringLiteral("ClosingTransaction"),
        QStringLiteral("IncomeTransaction"),
        QStringLiteral("SplitTransaction"),
        QStringLiteral("CostBasisAdjustingTransaction"),
    };
    return names;
}

// Kept apart from the makeable names so that make can say a class is abstract instead of saying
// there is no such class. A name belongs in one set or the other: make looks here first, so an
// entity listed in both could not be made.
const std::set<QString> &abstractScriptableEntities()
{
    static const std::set<QString> names = {
        QStringLiteral("Instrument"),
        QStringLiteral("ExchangeTradedInstrument"),
        QStringLiteral("Fund"),
        QStringLiteral("AbstractPortfolio"),
        QStringLiteral("WatchListOrFolder"),
        QStringLiteral("Transaction"),
        QStringLiteral("InstrumentTransaction"),
        QStringLiteral("TradeTransaction"),
    };
    return names;
}

// Keys a script may write, by the entity that declares them (sub-entities inherit them). Keys of
// the second table are written only when the object is made (moving a transaction to another
// portfolio or instrument is the interface's own operation).
const std::map<QString, QStringList> &writableKeys()
{
    // The rows hold the short scripting names, as keyForDictionaryName answers them, not model
    // keys: "folder" stands in the AbstractPortfolio row although the model calls that
    // relationship "parent". Listing a key only lets it past the first check. convertValue must
    // also handle it by name or find a property for it in the model, otherwise the value is
    // refused.
    static const std::map<QString, QStringList> keys = {
        {QStringLiteral("QuoteClient"),
         {QStringLiteral("symbol"), QStringLiteral("quoteFeedIdentifier"),
          QStringLiteral("historicalQuotesFeedIdentifier"), QStringLiteral("historicalQuotesFeedSymbol")}},
        {QStringLiteral("Instrument"),
         {QStringLiteral("name"), QStringLiteral("isin"), QStringLiteral("notes"), QStringLiteral("coloredLabel"),
          QStringLiteral("morningStarRating")}},
        {QStringLiteral("ExchangeTradedInstrument"), {QStringLiteral("mic"), QStringLiteral("currency")}},
        {QStringLiteral("Stock"), {QStringLiteral("marketCap"), QStringLiteral("sector"), QStringLiteral("industry")}},
        {QStringLiteral("Bond"),
         {QStringLiteral("couponRate"), QStringLiteral("faceValue"), QStringLiteral("issueDate"),
          QStringLiteral("maturityDate"), QStringLiteral("issuer"), QStringLiteral("refundable"),
          QStringLiteral("cashEquivalent")}},
        {QStringLiteral("Fund"), {QStringLiteral("morningStarCategory")}},
        {QStringLiteral("AbstractPortfolio"),
         {QStringLiteral("name"), QStringLiteral("currency"), QStringLiteral("folder")}},
        {QStringLiteral("WatchListOrFolder"), {QStringLiteral("name"), QStringLiteral("folder")}},
        {QStringLiteral("SmartWatchList"),
         {QStringLiteral("predicateString"), QStringLiteral("sortKey"), QStringLiteral("sortAscending"),
          QStringLiteral("limit")}},
        {QStringLiteral("IncomeCategory"), {QStringLiteral("name")}},
        {QStringLiteral("Sector"), {QStringLiteral("name")}},
        {QStringLiteral("Industry"), {QStringLiteral("name"), QStringLiteral("sector")}},
        {QStringLiteral("Transaction"), {QStringLiteral("date"), QStringLiteral("amount"), QStringLiteral("notes")}},
        {QStringLiteral("TradeTransaction"),
         {QStringLiteral("quantity"), QStringLiteral("pricePerShare"), QStringLiteral("commission"),
          QStringLiteral("exchangeRate"), QStringLiteral("tradeCurrency")}},
        {QStringLiteral("OpeningTransaction"),
         {QStringLiteral("isTransfer"), QStringLiteral("stopLossPrice"), QStringLiteral("trailingStop"),
          QStringLiteral("incomeCategory")}},
        {QStringLiteral("ClosingTransaction"), {QStringLiteral("costBasisMethod"), QStringLiteral("isTransfer")}},
        {QStringLiteral("IncomeTransaction"), {QStringLiteral("incomeCategory")}},
        {QStringLiteral("SplitTransaction"), {QStringLiteral("numerator"), QStringLiteral("denominator")}},
        {QStringLiteral("CostBasisAdjustingTransaction"), {QStringLiteral("adjustment")}},
    };
    return keys;
}

const std::map<QString, QStringList> &keysWritableAtCreation()
{
    static const std::map<QString, QStringList> keys = {
        {QStringLiteral("Transaction"), {QStringLiteral("portfolio")}},
        {QStringLiteral("InstrumentTransaction"), {QStringLiteral("instrument")}},
    };
    return keys;
}

// A key counts when the entity or one of its ancestors has a row that lists it. An entity without
// a row of its own, such as MutualFund, takes just what its ancestors list. A null entity has no
// keys.
bool entityDeclares(const kit::EntityDescription *entity, const std::map<QString, QStringList> &table,
                    const QString &key)
{
    for (const kit::EntityDescription *e = entity; e; e = e->parent()) {
        auto found = table.find(e->name());
        if (found != table.end() && found->second.contains(key))
            return true;
    }
    return false;
}

// Compares entity names up the parent chain instead of C++ classes, so it also works for entities
// that have no class of their own here, such as Sector. A null object is of no kind, which spares
// the callers a check.
bool isKindOfEntity(const kit::ManagedObject *object, QStringView name)
{
    for (const kit::EntityDescription *e = object ? object->entity() : nullptr; e; e = e->parent())
        if (e->name() == name)
            return true;
    return false;
}

// Keys that hold the stored form of another key, or values no script can read.
bool isHiddenKey(const QString &key)
{
    // Consulted by get after its special cases, so "predicateString" still answers the rule as
    // text while the stored "predicate" stays out of reach.
    static const QStringList hidden = {QStringLiteral("notesData"), QStringLiteral("predicateData"),
                                       QStringLiteral("predicate"), QStringLiteral("sortDescriptor")};
    return hidden.contains(key);
}

} // namespace

namespace {

// The scripting dictionary's names of elements and properties; the short names stay as well.
const std::map<QString, QString> &dictionaryNames()
{
    // Each long name leads to the short key that the rest of the code compares with. The public
    // methods that take a key translate it first, so code behind them needs to know the short form
    // alone, and error texts show that form too.
    static const std::map<QString, QString> names = {
        {QStringLiteral("instrumentsForAppleScript"), QStringLiteral("instruments")},
        {QStringLiteral("transactionsForApplescript"), QStringLiteral("transactions")},
        {QStringLiteral("lotsForApplescript"), QStringLiteral("lots")},
        {QStringLiteral("createdLotsForApplescript"), QStringLiteral("createdLots")},
        {QStringLiteral("industriesForApplescript"), QStringLiteral("industries")},
        {QStringLiteral("quoteFeedsForApplescript"), QStringLiteral("quoteFeeds")},
        {QStringLiteral("folderForApplescript"), QStringLiteral("folder")},
        {QStringLiteral("predicateStringForApplescript"), QStringLiteral("predicateString")},
    };
    return names;
}

} // namespace

// A key that is not in the table comes back unchanged, so translating an already short key does no
// harm.
QString RVScriptingInterface::keyForDictionaryName(const QString &key)
{
    const auto found = dictionaryNames().find(key);
    return found != dictionaryNames().end() ? found->second : key;
}

// Puts "RV" in front of each makeable entity, the form that make strips again: "Stock" is offered
// as "RVStock".
QStringList RVScriptingInterface::scriptableClassNames()
{
    QStringList names;
    for (const QString &entity : makeableEntities())
        names.push_back(QStringLiteral("RV") + entity);
    return names;
}

// Merges both tables and drops repeats, since a key such as "name" stands in several rows. The
// long dictionary names are appended at the end, so a script may look up either form.
QStringList RVScriptingInterface::scriptableKeys()
{
    QStringList keys;
    for (const auto *table : {&writableKeys(), &keysWritableAtCreation()})
        for (const auto &[entity, declared] : *table)
            for (const QString &key : declared)
                if (!keys.contains(key))
                    keys.push_back(key);
    for (const auto &[dictionaryName, key] : dictionaryNames())
        keys.push_back(dictionaryName);
    return keys;
}

namespace {

// The scripting name of a key in containers and objects, and the model key it reads.
QString modelKeyForScriptingKey(const kit::ManagedObject *object, const QString &key)
{
    // Portfolios and watch lists both have a "folder" for scripts, but a portfolio keeps it in the
    // relationship "parent". Without this step the property lookups in get and convertValue would
    // ask a portfolio's entity for a key under the wrong name. Other keys are the same on both
    // sides.
    if (key == QLatin1String("folder") && isKindOfEntity(object, u"AbstractPortfolio"))
        return QStringLiteral("parent");
    return key;
}

// The single way to report a mistake in the script's input; the text becomes the error's localized
// description. The file and line recorded are those of this helper, not of the caller, so the
// message has to say which key or ID was wrong.
void setWrongArguments(RVError *error, const QString &message)
{
    RVErrorDetailedSet(error, RVScriptingInterface::errorDomain(), RVScriptingInterface::WrongArguments, __FILE__,
                       __LINE__, kit::Value(message), kit::Value(RVLocalizedDescriptionKey));
}

// Dates leave in UTC with milliseconds, for example 2024-03-05T14:30:00.000Z, so the text does not
// depend on the time zone of the machine, and dateFromText can read it back.
QString isoText(const kit::Date &date) { return date.toQDateTime().toUTC().toString(Qt::ISODateWithMs); }

std::optional<kit::Date> dateFromText(const QString &text)
{
    QDateTime dateTime = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!dateTime.isValid())
        dateTime = QDateTime::fromString(text, Qt::ISODate);
    if (!dateTime.isValid()) {
        const QDate day = QDate::fromString(text, Qt::ISODate);
        if (!day.isValid())
            return std::nullopt;
        dateTime = QDateTime(day, QTime(12, 0), QTimeZone::utc());
    }
    // A text can be a valid date for Qt and still fail to convert to kit::Date. Both failures
    // answer nullopt, and the callers turn that into one message about an ISO 8601 date.
    bool ok = false;
    const kit::Date date = kit::Date::fromQDateTime(dateTime, &ok);
    if (!ok)
        return std::nullopt;
    return date;
}

// A cycle through `parentKey`: would `candidate` become its own ancestor under `object`?
bool wouldMakeCycle(const kit::ManagedObject *object, const kit::ManagedObject *candidate, QStringView parentKey)
{
    // Walks from the candidate up through its ancestors. If A holds B and B holds C, then putting
    // A into C visits C, B and A, meets the object and answers true. The candidate itself is
    // visited first, so putting an object into itself counts as a cycle as well. The set of
    // visited objects makes sure the walk ends even when the stored data already contains a loop
    // that does not pass through the object.
    std::set<const kit::ManagedObject *> seen;
    for (const kit::ManagedObject *p = candidate; p; p = p->object(parentKey)) {
        if (p == object)
            return true;
        if (!seen.insert(p).second)
            return true; // a damaged store already holds a loop
    }
    return false;
}

// These markers follow a portfolio's string ID: "#transaction/17" is the transaction numbered 17,
// "#transaction/17/lot/0" the first lot it created, "#position/2" the third position. idOfObject
// writes them and objectWithID reads them, so both depend on the same spelling. The leading "#"
// also matters, because objectWithID splits the ID at the first one it finds.
const QLatin1String TransactionMarker("#transaction/");
const QLatin1String PositionMarker("#position/");
const QLatin1String LotMarker("/lot/");

} // namespace

QString RVScriptingInterface::errorDomain() { return QStringLiteral("app.ruvello.Ruvello"); }

RVScriptingInterface::RVScriptingInterface(RVDocument *document) : document_(document) { }

// ---- IDs ----

QString RVScriptingInterface::idOfObject(const kit::Object *object) const
{
    // Empty text means that the object has no ID. objects and scriptingValue drop such members
    // from their lists, and a null object ends up the same way.
    if (!object)
        return QString();
    // Has to come before the general case for managed objects, which would answer the
    // transaction's own string ID. objectWithID refuses that ID while the transaction has a
    // portfolio. Without a portfolio the string ID is the one that works.
    if (const auto *transaction = dynamic_cast<const RVTransaction *>(object)) {
        if (const RVPortfolio *portfolio = transaction->portfolio())
            return portfolio->stringID() + TransactionMarker + QString::number(transaction->id());
        return transaction->stringID();
    }
    if (const auto *managed = dynamic_cast<const RVManagedObject *>(object))
        return managed->stringID();
    if (const auto *lot = dynamic_cast<const RVLot *>(object)) {
        // A lot is named through the transaction that made it.
        const auto *transaction = lot->valueForKey(u"introducingTransaction").toObject<RVInstrumentTransaction>();
        if (!transaction)
            return QString();
        // The lot's number is its index among the lots its transaction created, so the ID names a
        // place and not the lot itself. When the lots are built again, the same ID leads to
        // whatever lot then stands at that index. A lot that its transaction no longer lists has
        // no ID.
        const auto &created = transaction->createdLots();
        for (std::size_t i = 0; i < created.size(); ++i)
            if (created[i].get() == lot)
                return idOfObject(transaction) + LotMarker + QString::number(i);
        return QString();
    }
    if (const auto *position = dynamic_cast<const RVPosition *>(object)) {
        const kit::Value portfolioValue = position->valueForKey(u"portfolio");
        const auto *portfolio = portfolioValue.toObject<RVAbstractPortfolio>();
        if (!portfolio || !portfolio->positions())
            return QString();
        // As with lots, the number is an index, here into the portfolio's current positions. The
        // search compares addresses, so a position object left over from an earlier build is not
        // found and answers no ID.
        const auto &positions = *portfolio->positions();
        for (std::size_t i = 0; i < positions.size(); ++i)
            if (positions[i].get() == position)
                return portfolio->stringID() + PositionMarker + QString::number(i);
        return QString();
    }
    if (const auto *feed = dynamic_cast<const RVQuoteFeed *>(object))
        return feed->identifier();
    return QString();
}

// Finds the object an ID names, or null for an empty, malformed or outdated ID; the callers word
// the error. The result is a feed, a managed object, a lot or a position, and get relies on there
// being no other kind. Asking for a position can rebuild the portfolio's positions, so the call is
// not a pure lookup.
kit::Ref<kit::Object> RVScriptingInterface::objectWithID(const QString &id) const
{
    KIT_ASSERT_MAIN_THREAD();
    kit::ManagedObjectContext *context = document_ ? document_->managedObjectContext() : nullptr;
    if (!context || id.isEmpty())
        return nullptr;
    if (!id.startsWith(QLatin1String("x-coredata://"))) {
        if (RVQuoteFeed *feed = RVQuoteFeed::quoteFeedWithIdentifier(id))
            return kit::Ref<kit::Object>(feed);
        return nullptr;
    }
    const qsizetype hash = id.indexOf(QLatin1Char('#'));
    if (hash < 0) {
        // Refusing the plain ID of a transaction that sits in a portfolio leaves it with one valid
        // ID, the one idOfObject answers. Scripts can then compare IDs as text to tell whether two
        // objects are the same.
        kit::Ref<kit::ManagedObject> object = managedObjectWithStringID(context, id);
        // A transaction is named through its portfolio while it has one.
        if (auto *transaction = dynamic_cast<RVTransaction *>(object.get()); transaction && transaction->portfolio())
            return nullptr;
        return kit::Ref<kit::Object>(object.get());
    }
    auto *portfolio = dynamic_cast<RVAbstractPortfolio *>(managedObjectWithStringID(context, id.left(hash)).get());
    if (!portfolio)
        return nullptr;
    // The rest keeps the "#", because the markers begin with it.
    const QStringView rest = QStringView(id).mid(hash);
    bool ok = false;
    if (rest.startsWith(TransactionMarker)) {
        QStringView numberText = rest.mid(TransactionMarker.size());
        std::optional<qint64> lotIndex;
        // Splits an optional lot index off the number. For "#transaction/17/lot/0" the marker's 13
        // characters are skipped, leaving "17/lot/0"; the lot marker is found at 2, so the text
        // from 7 on gives lot index 0 and the first 2 characters give transaction 17. The index is
        // checked right away, because the next conversion writes the same ok flag.
        if (const qsizetype lotAt = numberText.indexOf(LotMarker); lotAt >= 0) {
            lotIndex = numberText.mid(lotAt + LotMarker.size()).toLongLong(&ok);
            if (!ok)
                return nullptr;
            numberText = numberText.left(lotAt);
        }
        const qint64 number = numberText.toLongLong(&ok);
        // The narrower class is needed here: the numbered form works for an RVPortfolio, and any
        // other kind of abstract portfolio answers null even if its transactions are listed
        // elsewhere.
        auto *owner = dynamic_cast<RVPortfolio *>(portfolio);
        if (!ok || !owner)
            return nullptr;
        for (RVTransaction *transaction : owner->transactions()) {
            // A deleted transaction may still be in the list until the context has dealt with the
            // deletion. It is passed over so that its ID stops working at once.
            if (transaction->id() != number || transaction->isDeleted())
                continue;
            if (!lotIndex)
                return kit::Ref<kit::Object>(transaction);
            // The first live transaction with the number decides. If it is of a kind that creates
            // no lots, or the index is negative or not below the number of lots, the answer is
            // null and the search does not go on.
            auto *made = dynamic_cast<RVInstrumentTransaction *>(transaction);
            if (!made || *lotIndex < 0 || *lotIndex >= qint64(made->createdLots().size()))
                return nullptr;
            return kit::Ref<kit::Object>(made->createdLots()[std::size_t(*lotIndex)].get());
        }
        return nullptr;
    }
    if (rest.startsWith(PositionMarker)) {
        const qint64 index = rest.mid(PositionMarker.size()).toLongLong(&ok);
        // An index is only meaningful against an up-to-date list, so missing positions or
        // positions waiting for a rebuild are built first. objects does the same before it numbers
        // positions, which keeps an ID it has just handed out pointing at the same entry. The list
        // can still be null afterwards, hence the second check.
        if (!portfolio->positions() || portfolio->isRebuildScheduled())
            portfolio->buildPositions();
        if (!ok || !portfolio->positions() || index < 0 || index >= qint64(portfolio->positions()->size()))
            return nullptr;
        return kit::Ref<kit::Object>((*portfolio->positions())[std::size_t(index)].get());
    }
    return nullptr;
}

// ---- Values ----

kit::Value RVScriptingInterface::scriptingValue(const kit::Value &value) const
{
    // Decimals go out as text, since a double could not hold a price such as 0.1 exactly.
    // convertValue accepts the same text, so a value read can be written back unchanged.
    if (value.isDecimal())
        return kit::Value(value.toDecimal().toString());
    if (value.isDate())
        return kit::Value(isoText(value.toDate()));
    if (value.isObject())
        return kit::Value(idOfObject(value.toObject()));
    if (value.isArray() || value.isSet()) {
        // Members without an ID are left out. The sort gives sets, which promise no order, the
        // same answer each time. It compares text, not numbers, so "#transaction/10" comes before
        // "#transaction/9".
        QStringList ids;
        const kit::Array members = value.isArray() ? value.toArray() : value.toSet().values();
        for (const kit::Value &member : members)
            if (const QString id = idOfObject(member.toObject()); !id.isEmpty())
                ids.push_back(id);
        ids.sort();
        kit::Array list;
        for (const QString &id : ids)
            list.push_back(kit::Value(id));
        return kit::Value(list);
    }
    if (value.isString() || value.isBool() || value.isInteger() || value.isDouble())
        return value;
    // Null and kinds of value that scripts have no form for become empty text. For dates and
    // relationships convertValue reads empty text as null again, so an unset value survives a
    // round trip.
    return kit::Value(QString());
}

// Lists the IDs of a container's elements; an empty container ID means the document itself.
// nullopt goes with an error, for a bad ID or an element name the container does not have, while
// an empty list means that the name is right and there is nothing in it.
std::optional<QStringList> RVScriptingInterface::objects(const QString &containerID, const QString &dictionaryKey,
                                                         RVError *error) const
{
    KIT_ASSERT_MAIN_THREAD();
    const QString key = keyForDictionaryName(dictionaryKey);
    if (!document_) {
        setWrongArguments(error, kit::localized("No document is open."));
        return std::nullopt;
    }
    kit::Array members;
    bool known = false;
    if (containerID.isEmpty()) {
        // Assumes the key is known and lets the last branch take that back, so a new element name
        // of the document needs just its own branch above that one.
        known = true;
        if (key == QLatin1String("instruments"))
            members = document_->instruments();
        else if (key == QLatin1String("watchLists"))
            members = document_->watchLists();
        else if (key == QLatin1String("portfolios"))
            members = document_->portfolios();
        else if (key == QLatin1String("incomeCategories"))
            members = document_->incomeCategories();
        else if (key == QLatin1String("sectors"))
            members = document_->sectors();
        else if (key == QLatin1String("quoteFeeds"))
            for (const auto &feed : RVQuoteFeed::quoteFeeds())
                members.push_back(kit::Value(kit::Ref<kit::Object>(feed.get())));
        else
            known = false;
    } else {
        const kit::Ref<kit::Object> container = objectWithID(containerID);
        if (!container) {
            setWrongArguments(error, kit::localized("No object with the ID '%1'.").arg(containerID));
            return std::nullopt;
        }
        auto *managed = dynamic_cast<kit::ManagedObject *>(container.get());
        // Each branch tests the key together with the class of the container. A real key asked of
        // the wrong kind of object, such as "positions" of a watch list, matches no branch and
        // ends in the same error as an unknown name.
        if (key == QLatin1String("instruments") && dynamic_cast<RVAbstractWatchList *>(container.get())) {
            known = true;
            members = static_cast<RVAbstractWatchList *>(container.get())->instruments().values();
        } else if (key == QLatin1String("transactions") && dynamic_cast<RVAbstractPortfolio *>(container.get())) {
            known = true;
            for (RVTransaction *transaction : static_cast<RVAbstractPortfolio *>(container.get())->transactions())
                members.push_back(kit::Value(kit::Ref<kit::Object>(transaction)));
        } else if (key == QLatin1String("positions") && dynamic_cast<RVAbstractPortfolio *>(container.get())) {
            known = true;
            auto *portfolio = static_cast<RVAbstractPortfolio *>(container.get());
            // The same rebuild condition as in objectWithID. The IDs are put together from the
            // index directly, because idOfObject would search the whole list again for each
            // position, and the early return keeps them apart from the general loop at the end.
            if (!portfolio->positions() || portfolio->isRebuildScheduled())
                portfolio->buildPositions();
            QStringList ids;
            if (portfolio->positions())
                for (std::size_t i = 0; i < portfolio->positions()->size(); ++i)
                    ids.push_back(portfolio->stringID() + PositionMarker + QString::number(i));
            return ids; // in the portfolio's own order
        } else if (key == QLatin1String("lots") && dynamic_cast<RVPosition *>(container.get())) {
            known = true;
            // The lots of a position may be held as an array or as a set. The set is read when the
            // array reading gives nothing.
            members = container->valueForKey(u"lots").toArray();
            if (members.empty() && container->valueForKey(u"lots").isSet())
                members = container->valueForKey(u"lots").toSet().values();
        } else if (key == QLatin1String("createdLots") && dynamic_cast<RVInstrumentTransaction *>(managed)) {
            known = true;
            for (const auto &lot : static_cast<RVInstrumentTransaction *>(managed)->createdLots())
                members.push_back(kit::Value(kit::Ref<kit::Object>(lot.get())));
        } else if (key == QLatin1String("industries") && isKindOfEntity(managed, u"Sector")) {
            known = true;
            for (kit::ManagedObject *industry : managed->objects(u"industries"))
                members.push_back(kit::Value(kit::Ref<kit::Object>(industry)));
        }
    }
    if (!known) {
        setWrongArguments(error, kit::localized("The container has no elements named '%1'.").arg(key));
        return std::nullopt;
    }
    QStringList ids;
    for (const kit::Value &member : members)
        if (const QString id = idOfObject(member.toObject()); !id.isEmpty())
            ids.push_back(id);
    return ids;
}

// Reads one property. The order of the cases matters: "class" and "id" work for each kind of
// object, then come keys whose scripting form differs from the stored one, and the model's own
// properties are asked last. nullopt goes with an error; a property without a value is no error
// and answers empty text.
std::optional<kit::Value> RVScriptingInterface::get(const QString &id, const QString &dictionaryKey,
                                                    RVError *error) const
{
    KIT_ASSERT_MAIN_THREAD();
    const QString key = keyForDictionaryName(dictionaryKey);
    const kit::Ref<kit::Object> object = objectWithID(id);
    if (!object) {
        setWrongArguments(error, kit::localized("No object with the ID '%1'.").arg(id));
        return std::nullopt;
    }
    // Managed objects answer their entity name, which make understands. The last answer needs no
    // test, because objectWithID hands out nothing but managed objects, positions, lots and feeds.
    if (key == QLatin1String("class")) {
        if (auto *managed = dynamic_cast<kit::ManagedObject *>(object.get()))
            return kit::Value(managed->entity()->name());
        if (dynamic_cast<RVPosition *>(object.get()))
            return kit::Value(QStringLiteral("Position"));
        if (dynamic_cast<RVLot *>(object.get()))
            return kit::Value(QStringLiteral("Lot"));
        return kit::Value(QStringLiteral("QuoteFeed"));
    }
    if (key == QLatin1String("id"))
        return kit::Value(id);
    if (auto *managed = dynamic_cast<kit::ManagedObject *>(object.get())) {
        // This is the number that stands after "#transaction/" in the ID, offered on its own
        // because it is not reached through the model's properties here.
        if (key == QLatin1String("number") && dynamic_cast<RVTransaction *>(managed))
            return kit::Value(qint64(static_cast<RVTransaction *>(managed)->id()));
        if (key == QLatin1String("predicateString")) {
            if (auto *smart = dynamic_cast<RVSmartWatchList *>(managed))
                return kit::Value(smart->predicate().isNull() ? QString() : smart->predicate().predicateFormat());
        }
        if (key == QLatin1String("currency") && dynamic_cast<RVAbstractPortfolio *>(managed))
            return kit::Value(static_cast<RVAbstractPortfolio *>(managed)->currency());
        // An instrument's notes are read through their text form, as the stored data is hidden
        // from scripts. A transaction's notes do not match here and take the general path below.
        if (key == QLatin1String("notes") && dynamic_cast<RVInstrument *>(managed))
            return kit::Value(static_cast<RVInstrument *>(managed)->notesAsString());
        const QString modelKey = modelKeyForScriptingKey(managed, key);
        const kit::PropertyDescription *property = managed->entity()->property(modelKey);
        // To-many relationships are refused because a property answers one value; their members
        // are reached through objects. Binary attributes and the hidden keys have no form a script
        // could use. An unknown key gets the same message.
        if (!property || isHiddenKey(modelKey) ||
            (property->isAttribute() && property->asAttribute()->type() == AttributeType::Binary) ||
            (property->isRelationship() && property->asRelationship()->isToMany())) {
            setWrongArguments(error, kit::localized("'%1' is not a property of this object.").arg(key));
            return std::nullopt;
        }
        return scriptingValue(managed->value(property));
    }
    if (dynamic_cast<RVPosition *>(object.get()) || dynamic_cast<RVLot *>(object.get())) {
        kit::Object *position = object.get();
        // Positions and lots are not managed objects, so their properties are looked up in the
        // object's class instead of an entity. "lots" is turned away although it may exist there,
        // since a position's lots are elements and are listed by objects.
        if (key == QLatin1String("lots") || !position->objectClass().property(key)) {
            setWrongArguments(error, kit::localized("'%1' is not a property of this object.").arg(key));
            return std::nullopt;
        }
        return scriptingValue(position->valueForKey(key));
    }
    auto *feed = static_cast<RVQuoteFeed *>(object.get());
    if (key == QLatin1String("identifier"))
        return kit::Value(feed->identifier());
    if (key == QLatin1String("name"))
        return kit::Value(feed->name());
    if (key == QLatin1String("isStarted"))
        return kit::Value(feed->isStarted());
    setWrongArguments(error, kit::localized("'%1' is not a property of this object.").arg(key));
    return std::nullopt;
}

// Checks a script's value against the model and writes the matching model value to *converted. It
// changes nothing in the object, so set can call it before opening an edit scope. It returns false
// with an error on a wrong type, and a null result is a valid one that clears the property.
bool RVScriptingInterface::convertValue(const kit::ManagedObject *object, const QString &key, const kit::Value &value,
                                        kit::Value *converted, RVError *error) const
{
    const auto wrongType = [&](const QString &expected) {
        setWrongArguments(error, kit::localized("The value of '%1' must be %2.").arg(key, expected));
        return false;
    };
    // Both keys take text, whatever the model stores behind them. A rule is not parsed here: a
    // text that is no valid rule passes and is refused in setConvertedValue.
    if (key == QLatin1String("predicateString") || key == QLatin1String("notes")) {
        if (!value.isString())
            return wrongType(kit::localized("text"));
        *converted = value;
        return true;
    }
    const QString modelKey = modelKeyForScriptingKey(object, key);
    const kit::PropertyDescription *property = object->entity()->property(modelKey);
    if (!property)
        return wrongType(kit::localized("nothing"));
    if (const kit::RelationshipDescription *relationship = property->asRelationship()) {
        if (!value.isString())
            return wrongType(kit::localized("an ID"));
        // Empty text clears the relationship, so setting "folder" to "" takes an object out of its
        // folder.
        if (value.toString().isEmpty()) {
            *converted = kit::Value();
            return true;
        }
        const kit::Ref<kit::Object> target = objectWithID(value.toString());
        auto *managed = dynamic_cast<kit::ManagedObject *>(target.get());
        // Comes before the test of the target's kind, so that a portfolio named as its own folder
        // gets this precise message even where it would fail that test too.
        if (managed == object && key == QLatin1String("folder") && isKindOfEntity(object, u"AbstractPortfolio")) {
            setWrongArguments(error, kit::localized("The folder of a portfolio cannot be itself."));
            return false;
        }
        // Covers an ID that leads nowhere, an object that is not managed, such as a feed, and a
        // managed object of the wrong entity. Sub-entities of the relationship's destination are
        // accepted.
        if (!managed || !managed->entity()->isKindOf(relationship->destination()))
            return wrongType(kit::localized("the ID of a %1").arg(relationship->destination()->name()));
        *converted = kit::Value(kit::Ref<kit::Object>(managed));
        return true;
    }
    switch (property->asAttribute()->type()) {
    case AttributeType::String:
        if (!value.isString())
            return wrongType(kit::localized("text"));
        if (key == QLatin1String("name") && value.toString().isEmpty()) {
            // As in Preferences: these names cannot be empty.
            static const std::map<QString, const char *> messages = {
                {QStringLiteral("IncomeCategory"), "The name of an income category cannot be empty."},
                {QStringLiteral("Sector"), "The name of a sector cannot be empty."},
                {QStringLiteral("Industry"), "The name of an industry cannot be empty."},
            };
            // Looks up the exact entity name, not its ancestors, so entities outside this table
            // get past with an empty name at this point. The model's own validation in
            // setConvertedValue still follows.
            if (const auto found = messages.find(object->entity()->name()); found != messages.end()) {
                setWrongArguments(error, kit::localized(found->second));
                return false;
            }
        }
        *converted = value;
        return true;
    case AttributeType::Decimal: {
        // Accepts an integer or text, with blanks around the text ignored: 12 and "12.5" pass,
        // while the floating-point number 12.5 is refused, because its binary form may already
        // differ from what the script wrote. Text that reads as NaN is refused too, so it cannot
        // spread through later sums.
        if (value.isInteger()) {
            *converted = kit::Value(kit::Decimal(static_cast<long long>(value.toInt64())));
            return true;
        }
        kit::Decimal decimal;
        if (!value.isString() || !kit::Decimal::fromString(QStringView(value.toString().trimmed()), &decimal) ||
            decimal.isNaN())
            return wrongType(kit::localized("a decimal number as text"));
        *converted = kit::Value(decimal);
        return true;
    }
    case AttributeType::Integer:
        if (!value.isInteger())
            return wrongType(kit::localized("an integer"));
        *converted = value;
        return true;
    case AttributeType::Bool:
        if (!value.isBool())
            return wrongType(kit::localized("a boolean"));
        *converted = value;
        return true;
    case AttributeType::Date: {
        // Empty text clears the date. Any other text must be readable by dateFromText, and a value
        // that is not text is refused.
        if (value.isString() && value.toString().isEmpty()) {
            *converted = kit::Value();
            return true;
        }
        const std::optional<kit::Date> date = value.isString() ? dateFromText(value.toString()) : std::nullopt;
        if (!date)
            return wrongType(kit::localized("an ISO 8601 date"));
        *converted = kit::Value(*date);
        return true;
    }
    default:
        return wrongType(kit::localized("nothing"));
    }
}

// Stores a value that convertValue has produced for the same object and key, and applies the rules
// that need the object's surroundings, such as folder loops and currencies. It neither opens an
// edit scope nor saves; set and make do that around it. On false the caller has to undo or
// discard.
bool RVScriptingInterface::setConvertedValue(kit::ManagedObject *object, const QString &key, const kit::Value &value,
                                             RVError *error)
{
    if (key == QLatin1String("predicateString")) {
        // The cast is unchecked. It holds because "predicateString" stands in the SmartWatchList
        // row alone and both callers test the key against the tables first.
        auto *smart = static_cast<RVSmartWatchList *>(object);
        // Empty text removes the rule. It is caught here because the parser would be asked to read
        // it as a rule otherwise.
        if (value.toString().isEmpty()) {
            smart->setPredicate(kit::Predicate());
            return true;
        }
        QString parseError;
        const kit::Predicate predicate =
            kit::Predicate::predicateWithFormat(QStringView(value.toString()), {}, &parseError);
        if (predicate.isNull()) {
            setWrongArguments(error, kit::localized("The rule cannot be read: %1").arg(parseError));
            return false;
        }
        smart->setPredicate(predicate);
        return true;
    }
    if (key == QLatin1String("notes") && dynamic_cast<RVInstrument *>(object)) {
        static_cast<RVInstrument *>(object)->setNotes(value.toString());
        return true;
    }
    if (key == QLatin1String("folder")) {
        // A null folder means "no folder" and skips the loop checks. Portfolios are finished
        // inside the next branch, since they store "parent" and have a currency rule. Watch lists
        // and their folders just get the loop check and then go on to the general code at the end.
        auto *folder = value.toObject<kit::ManagedObject>();
        if (isKindOfEntity(object, u"AbstractPortfolio")) {
            if (folder == object) {
                setWrongArguments(error, kit::localized("The folder of a portfolio cannot be itself."));
                return false;
            }
            if (folder && wouldMakeCycle(object, folder, u"parent")) {
                setWrongArguments(error, kit::localized("A folder cannot be put into one of its own subfolders."));
                return false;
            }
            // Currencies are compared when both sides have one: a EUR portfolio is refused by a
            // USD folder but accepted by a folder without a currency. The test runs before the
            // parent is set, so a refusal leaves the portfolio where it was.
            const QString ownCurrency = static_cast<RVAbstractPortfolio *>(object)->currency();
            auto *parent = dynamic_cast<RVAbstractPortfolio *>(folder);
            const QString folderCurrency = parent ? parent->currency() : QString();
            if (!folderCurrency.isEmpty() && !ownCurrency.isEmpty() && folderCurrency != ownCurrency) {
                setWrongArguments(
                    error,
                    kit::localized(
                        "The currency of the parent folder must be the same as the currency of the portfolio."));
                return false;
            }
            QString message;
            if (!object->setValue(u"parent", kit::Value(kit::Ref<kit::Object>(folder)), &message)) {
                setWrongArguments(error, message);
                return false;
            }
            return true;
        }
        if (folder == object || (folder && wouldMakeCycle(object, folder, u"folder"))) {
            setWrongArguments(error,
                              kit::localized("A folder cannot be put into itself or one of its own subfolders."));
            return false;
        }
    }
    kit::Value checked = value;
    QString message;
    // Reached by ordinary keys and by a watch list's folder after its loop check. The value is
    // validated first and set only if that succeeds. When neither step gives a reason, a general
    // message naming the key is used, so a refusal is not reported with an empty text.
    const QString modelKey = modelKeyForScriptingKey(object, key);
    if (!object->validateValueForKey(checked, modelKey, &message) || !object->setValue(modelKey, checked, &message)) {
        setWrongArguments(error,
                          message.isEmpty() ? kit::localized("The value of '%1' is not valid.").arg(key) : message);
        return false;
    }
    return true;
}

// Changes one property and saves at once. The key and the type of the value are settled before the
// edit scope opens, so the common mistakes leave the document untouched. A false result after that
// point can also mean that the change was made but could not be saved; the error code tells the
// two apart.
bool RVScriptingInterface::set(const QString &id, const QString &dictionaryKey, const kit::Value &value, RVError *error)
{
    KIT_ASSERT_MAIN_THREAD();
    const QString key = keyForDictionaryName(dictionaryKey);
    const kit::Ref<kit::Object> target = objectWithID(id);
    auto *object = dynamic_cast<kit::ManagedObject *>(target.get());
    if (!target) {
        setWrongArguments(error, kit::localized("No object with the ID '%1'.").arg(id));
        return false;
    }
    // Only the first table counts here. "portfolio" and "instrument" of a transaction are in the
    // second one, so they can be given to make but not changed on an existing transaction. Objects
    // that are not managed, such as feeds and positions, end here as well.
    if (!object || !entityDeclares(object->entity(), writableKeys(), key)) {
        setWrongArguments(error, kit::localized("'%1' cannot be set on this object.").arg(key));
        return false;
    }
    kit::Value converted;
    if (!convertValue(object, key, value, &converted, error))
        return false;
    {
        // The lots of a transaction's old and new place are replayed when the scope closes.
        RVTransactionEditScope scope(object->managedObjectContext(), QString());
        // Announced before the change, while the object still has its old values; afterwards the
        // scope could no longer learn which place it came from.
        scope.willChange(object);
        if (!setConvertedValue(object, key, converted, error)) {
            scope.discard();
            return false;
        }
        // A trade's derived values are worked out again inside the braces, so they match the new
        // input by the time the scope closes and replays the lots.
        if (auto *trade = dynamic_cast<RVTradeTransaction *>(object))
            trade->calculateTransientValues();
    }
    // Stands outside the braces on purpose: the scope has closed by now, so the replayed lots are
    // part of what is saved.
    return saveChanges(error);
}

// Saves the document and, on failure, reports to the user through the document and to the script
// through the error. Nothing is rolled back. A given message is a template whose %1 takes the
// reason of the failure; make fills its %2 with replace, because QString::arg fills the
// lowest-numbered marker first and would use up %1.
bool RVScriptingInterface::saveChanges(RVError *error, const QString &message)
{
    kit::ManagedObjectContext *context = document_ ? document_->managedObjectContext() : nullptr;
    // Without a document there is nothing to save, which counts as success. deleteObjects relies
    // on this, as it calls here whether or not it had a context.
    if (!context)
        return true;
    context->processPendingChanges();
    RVError failure;
    if (!document_->saveDocument(&failure)) {
        document_->reportSaveFailure(failure);
        RVErrorDetailedSet(
            error, errorDomain(), SaveFailed, __FILE__, __LINE__,
            kit::Value((message.isEmpty() ? kit::localized("The change is made and kept in Ruvello, and is saved with "
                                                           "the next change; it could not be saved now: %1")
                                          : message)
                           .arg(failure.localizedDescription())),
            kit::Value(RVLocalizedDescriptionKey));
        return false;
    }
    return true;
}

// Makes an object, fills it, validates it, registers one undo step and saves. Until validation has
// passed, a failure deletes the new object again and answers nullopt. After that the object stays:
// nullopt with the code SaveFailed means that it exists and only the save went wrong.
std::optional<QString> RVScriptingInterface::make(const QString &className, const kit::Dictionary &givenProperties,
                                                  RVError *error)
{
    KIT_ASSERT_MAIN_THREAD();
    kit::Dictionary properties;
    // Translating the names first lets the checks, the order of setting and a later redo work with
    // the short keys alone.
    for (const auto &[name, value] : givenProperties)
        properties.insert(keyForDictionaryName(name.toString()), value);
    kit::ManagedObjectContext *context = document_ ? document_->managedObjectContext() : nullptr;
    if (!context) {
        setWrongArguments(error, kit::localized("No document is open."));
        return std::nullopt;
    }
    QString entityName = className;
    // Scripts may write "RVStock" or "Stock"; both lead to the entity "Stock". Error texts about
    // the class still quote the name as the script gave it.
    if (entityName.startsWith(QLatin1String("RV")) && !makeableEntities().count(entityName) &&
        !abstractScriptableEntities().count(entityName))
        entityName = entityName.mid(2);
    if (abstractScriptableEntities().count(entityName)) {
        setWrongArguments(error, kit::localized("Cannot create an instance of the abstract class '%1'").arg(className));
        return std::nullopt;
    }
    // A class has to be in the makeable set and in the document's model, so a name that just one
    // of them knows is refused here instead of failing at the insertion.
    const kit::EntityDescription *entity = context->model().entityNamed(entityName);
    if (!makeableEntities().count(entityName) || !entity) {
        setWrongArguments(error, kit::localized("There is no class '%1' that scripts can make.").arg(className));
        return std::nullopt;
    }

    // Every key and value is checked before anything is made.
    for (const auto &[name, value] : properties) {
        const QString key = name.toString();
        // The keys are checked here, against both tables. The values are converted further down,
        // once the object exists, because convertValue needs it; a refused value then leads to the
        // object's deletion.
        if (!entityDeclares(entity, writableKeys(), key) && !entityDeclares(entity, keysWritableAtCreation(), key)) {
            setWrongArguments(error, kit::localized("'%1' cannot be set on a %2.").arg(key, entityName));
            return std::nullopt;
        }
    }

    kit::UndoManager *undoManager = context->undoManager();
    // Pending changes are processed while the undo manager is still attached, so that earlier
    // edits keep their undo steps. It is then detached, because the insertion and each property
    // would otherwise register steps of their own. Each way out from here on must attach it again,
    // or later edits could not be undone.
    context->processPendingChanges();
    context->setUndoManager(nullptr);
    // Deleting what was made replays the lots of its place.
    const auto deleteMade = [context](kit::ManagedObject *made) {
        // Objects of the application's own base class are deleted through their own method, which
        // takes care of their lots; for others the context's plain deletion is enough.
        if (auto *managed = dynamic_cast<RVManagedObject *>(made))
            managed->deleteObject();
        else
            context->deleteObject(made);
    };
    kit::Ref<kit::ManagedObject> object;
    bool ok = true;
    {
        // The new transaction's lots are replayed when the scope closes.
        RVTransactionEditScope scope(context, QString());
        object = context->insertNewObject(entity);
        // The portfolio and the instrument first, so that the other values find them.
        QStringList order;
        // Met in the order amount, instrument, portfolio, the keys become portfolio, instrument,
        // amount. The two that go in front may come in either order between themselves; the rest
        // keep the dictionary's order.
        for (const auto &[name, value] : properties)
            if (const QString key = name.toString(); true)
                (key == QLatin1String("portfolio") || key == QLatin1String("instrument") ? order.prepend(key)
                                                                                         : order.append(key));
        // Stops at the first value that is refused, so the error describes that one and is not
        // overwritten by a later failure.
        for (const QString &key : order) {
            kit::Value converted;
            if (!convertValue(object.get(), key, properties.value(key), &converted, error) ||
                !setConvertedValue(object.get(), key, converted, error)) {
                ok = false;
                break;
            }
        }
        // The deletion happens before the scope closes, so the replay at its end no longer sees
        // the half-filled object.
        if (!ok)
            deleteMade(object.get());
        else if (auto *trade = dynamic_cast<RVTradeTransaction *>(object.get()))
            trade->calculateTransientValues();
    }
    if (!ok) {
        // Processed while the undo manager is still detached, so that a failed attempt leaves no
        // step behind that would bring the object back.
        context->processPendingChanges();
        context->setUndoManager(undoManager);
        return std::nullopt;
    }
    context->processPendingChanges();
    QString validation;
    // Validation waits until the scope has closed and the pending changes are processed, so it
    // judges the object with its lots in place. It catches what single keys cannot show, such as a
    // required property that the script did not give.
    ok = object->validateForInsert(&validation);
    if (ok) {
        RVLog("New object valid for insert. Good.");
    } else {
        RVLog("New object not valid for insert.");
        setWrongArguments(error, validation);
    }
    if (!ok) {
        {
            // The first scope is closed, so the deletion needs a new one to replay the lots of the
            // place the object leaves.
            RVTransactionEditScope removal(context, QString());
            deleteMade(object.get());
        }
        context->processPendingChanges();
        context->setUndoManager(undoManager);
        return std::nullopt;
    }
    context->setUndoManager(undoManager);

    // The whole creation becomes one undo step, in place of the steps that were held back above.
    // The object and the document are held weakly so that the undo stack does not keep them alive;
    // the class name and the properties are copied for a redo.
    if (undoManager) {
        const kit::WeakRef<kit::ManagedObject> made(object);
        const kit::WeakRef<RVDocument> document(document_);
        undoManager->beginUndoGrouping();
        undoManager->registerUndo([made, document, className, properties, undoManager] {
            const kit::Ref<kit::ManagedObject> gone = made.lock();
            const kit::Ref<RVDocument> owner = document.lock();
            // The object may have been deleted, or the document closed, since the step was
            // registered. Undo then does nothing.
            if (!gone || !owner || gone->isDeleted())
                return;
            kit::ManagedObjectContext *context = owner->managedObjectContext();
            // The same order as when the object was made: process, detach, change inside a scope,
            // process, attach again. The deletion thus adds no steps of its own beside the one
            // registered below.
            context->processPendingChanges();
            context->setUndoManager(nullptr);
            {
                RVTransactionEditScope removal(context, QString());
                if (auto *managed = dynamic_cast<RVManagedObject *>(gone.get()))
                    managed->deleteObject();
                else
                    context->deleteObject(gone.get());
            }
            context->processPendingChanges();
            context->setUndoManager(undoManager);
            // Redo makes the object again, as the script did.
            undoManager->registerUndo([document, className, properties] {
                if (const kit::Ref<RVDocument> again = document.lock()) {
                    // Redo runs the whole of make again, which creates a new object and registers
                    // a new undo step for it. IDs among the properties are looked up afresh, so
                    // they must still lead to the same objects at that time.
                    RVScriptingInterface(again.get()).make(className, properties, nullptr);
                }
            });
        });
        undoManager->setActionName(kit::localized("Scripted Item Creation"));
        undoManager->endUndoGrouping();
    }
    // The object stays and is saved with the next change that can be saved; the script learns that
    // it is not in the file yet, and which object it is, so that it does not make it again.
    if (!saveChanges(error,
                     kit::localized("The new object %2 is made and kept in Ruvello, and is saved with the "
                                    "next change; it could not be saved now: %1")
                         .replace(QStringLiteral("%2"), idOfObject(object.get()))))
        return std::nullopt;
    return idOfObject(object.get());
}

// Deletes what it can and goes on after a refusal: each refused ID adds one message, and an empty
// list means that none was refused. The error is used for the save alone, so a caller has to look
// at both.
QStringList RVScriptingInterface::deleteObjects(const QStringList &ids, RVError *error)
{
    KIT_ASSERT_MAIN_THREAD();
    QStringList messages;
    // Each portfolio and instrument of a deleted transaction is replayed once when the scope closes.
    std::optional<RVTransactionEditScope> scope;
    if (kit::ManagedObjectContext *context = document_ ? document_->managedObjectContext() : nullptr)
        scope.emplace(context, QString());
    for (const QString &id : ids) {
        // IDs are looked up one by one as the deletions proceed, so a later ID is judged against
        // what the earlier ones have left. Lots, positions and feeds are found but are not managed
        // objects, which gives them a different message from an unknown ID.
        const kit::Ref<kit::Object> target = objectWithID(id);
        auto *object = dynamic_cast<RVManagedObject *>(target.get());
        if (!target) {
            messages.push_back(kit::localized("No object with the ID '%1'.").arg(id));
            continue;
        }
        if (!object) {
            RVLog("Object is not an managed object.");
            messages.push_back(kit::localized("Cannot delete object."));
            continue;
        }
        if (!makeableEntities().count(object->entity()->name())) {
            RVLog("Cannot delete object.");
            messages.push_back(kit::localized("Cannot delete object."));
            continue;
        }
        // Refused before the model's own validation so that the script learns the reason. Its
        // transactions have to be deleted first.
        if (dynamic_cast<RVInstrument *>(object) && !object->objects(u"instrumentTransactions").empty()) {
            RVLog("Cannot delete object.");
            messages.push_back(kit::localized("Cannot delete an instrument with associated transactions."));
            continue;
        }
        QString refusal;
        if (!object->validateForDelete(&refusal)) {
            RVLog("Cannot delete object.");
            messages.push_back(refusal.isEmpty() ? kit::localized("Cannot delete object.") : refusal);
            continue;
        }
        RVLog("Deleting object");
        object->deleteObject();
    }
    // Closes the scope by hand before the save, so that the replayed lots are written with the
    // deletions. Left to the end of the method, the replay would come after the save.
    scope.reset();
    saveChanges(error);
    return messages;
}

void RVScriptingInterface::updateQuotes()
{
    KIT_ASSERT_MAIN_THREAD();
    RVQuoteFeed::updateAllQuoteFeeds();
}

bool RVScriptingInterface::reveal(const QString &instrumentID, RVError *error)
{
    KIT_ASSERT_MAIN_THREAD();
    const kit::Ref<kit::Object> target = objectWithID(instrumentID);
    auto *instrument = dynamic_cast<RVInstrument *>(target.get());
    // An unknown ID and the ID of some other kind of object are both null here and share one
    // message.
    if (!instrument) {
        setWrongArguments(error, kit::localized("'%1' is not the ID of an instrument.").arg(instrumentID));
        return false;
    }
    RVMainWindowServices *window = document_ ? document_->mainWindowController() : nullptr;
    if (!window) {
        setWrongArguments(error, kit::localized("The document has no window."));
        return false;
    }
    window->revealInstrumentsInLibrary({kit::Ref<kit::ManagedObject>(instrument)});
    return true;
}

// Has three kinds of answer: nullopt with an error for a bad ID or date, empty text when there is
// no price for that day, and otherwise the price as decimal text. It may load the stored history,
// which the call waits for.
std::optional<QString> RVScriptingInterface::price(const QString &instrumentID, const QString &isoDate,
                                                   RVError *error) const
{
    KIT_ASSERT_MAIN_THREAD();
    const kit::Ref<kit::Object> target = objectWithID(instrumentID);
    auto *instrument = dynamic_cast<RVQuoteClient *>(target.get());
    // Prices come from the quote client part of the object, but being a quote client is not
    // enough: it must be an instrument as well.
    if (!instrument || !dynamic_cast<RVInstrument *>(target.get())) {
        setWrongArguments(error, kit::localized("'%1' is not the ID of an instrument.").arg(instrumentID));
        return std::nullopt;
    }
    // No date is treated as no price, not as a mistake, so a script can pass on an unset date as
    // it got it.
    if (isoDate.isEmpty())
        return QString();
    const std::optional<kit::Date> date = dateFromText(isoDate);
    if (!date) {
        setWrongArguments(error, kit::localized("'%1' is not an ISO 8601 date.").arg(isoDate));
        return std::nullopt;
    }
    // A day before the current quote's is answered from the stored history, loaded or not.
    instrument->loadHistoricalQuotesAtOnce();
    // "The close of that day or of the nearest older day": a day before the current quote's and
    // before every stored day has none (a history with no record before the current quote at all
    // still answers the quote's price).
    const RVQuoteClient::DayBounds day = RVQuoteClient::DayBounds::ofDate(*date);
    // recordAtDay answers the table's size when no record fits. With records from 4 March on and a
    // current quote of 8 March, a request for 1 March finds none and answers empty text here,
    // before priceAtDate could give the current price for a day it does not belong to. A day the
    // current price serves skips the check, and so does an empty or missing history.
    if (!RVQuoteClient::currentPriceServesDay(*date, day, instrument->currentPrice()))
        if (const std::shared_ptr<const RVQuoteClient::RecordTable> history = instrument->recordTable();
            history && !history->empty() && RVQuoteClient::recordAtDay(*history, day, nullptr) == history->size())
            return QString();
    const std::optional<kit::Decimal> value = instrument->priceAtDate(*date);
    return value ? value->toString() : QString();
}

namespace {

// Shared by add and remove. It resolves the list and each instrument before either of them changes
// anything, so one bad ID refuses the whole call and leaves the list as it was. On success *list
// is not null.
std::optional<std::vector<kit::ManagedObject *>> instrumentsAndList(const RVScriptingInterface &scripting,
                                                                    const QStringList &instrumentIDs,
                                                                    const QString &watchListID,
                                                                    kit::ManagedObject **list, RVError *error)
{
    const kit::Ref<kit::Object> target = scripting.objectWithID(watchListID);
    *list = dynamic_cast<RVWatchList *>(target.get());
    // The cast to RVWatchList leaves out folders and smart lists, whose contents come from their
    // children or their rule. An unknown ID gets the same message.
    if (!*list) {
        setWrongArguments(
            error,
            kit::localized(
                "Instruments can only be added to and removed from a watch list (not a folder or a smart list)."));
        return std::nullopt;
    }
    std::vector<kit::ManagedObject *> instruments;
    std::vector<kit::Ref<kit::Object>> keep;
    for (const QString &id : instrumentIDs) {
        kit::Ref<kit::Object> object = scripting.objectWithID(id);
        auto *instrument = dynamic_cast<RVInstrument *>(object.get());
        if (!instrument) {
            setWrongArguments(error, kit::localized("'%1' is not the ID of an instrument.").arg(id));
            return std::nullopt;
        }
        instruments.push_back(instrument);
    }
    return instruments;
}

} // namespace

bool RVScriptingInterface::add(const QStringList &instrumentIDs, const QString &watchListID, RVError *error)
{
    KIT_ASSERT_MAIN_THREAD();
    kit::ManagedObject *list = nullptr;
    const auto instruments = instrumentsAndList(*this, instrumentIDs, watchListID, &list, error);
    if (!instruments)
        return false;
    // Membership is tested before each addition, so an instrument that is already in the list, or
    // whose ID is given twice, is there once. With no instruments the call just saves.
    for (kit::ManagedObject *instrument : *instruments)
        if (!list->containsObject(u"instruments", instrument))
            list->addObject(u"instruments", instrument);
    return saveChanges(error);
}

bool RVScriptingInterface::remove(const QStringList &instrumentIDs, const QString &watchListID, RVError *error)
{
    KIT_ASSERT_MAIN_THREAD();
    kit::ManagedObject *list = nullptr;
    const auto instruments = instrumentsAndList(*this, instrumentIDs, watchListID, &list, error);
    if (!instruments)
        return false;
    // Only the membership ends; the instruments themselves stay in the library. No edit scope is
    // needed, here or in add, because watch lists have no part in the lots of transactions.
    for (kit::ManagedObject *instrument : *instruments)
        list->removeObject(u"instruments", instrument);
    return saveChanges(error);
}
