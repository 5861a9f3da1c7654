#include "RVTransactions.h"

#include "RVCachedCast.h"
#include "RVInheritedProperty.h"
#include "RVInstrument.h"
#include "RVPointerMap.h"
#include "RVPortfolio.h"
#include "RVTradeValues.h"
#include "RVTransactionEditScope.h"

#include "kit/Assert.h"

#include "kit/Bundle.h"
#include "kit/Format.h"
#include "kit/UndoManager.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <utility>

using kit::Decimal;
using kit::Ref;
using kit::Value;

namespace {

std::optional<Decimal> toOptionalDecimal(const Value &v)
{
    if (v.isNull() || !v.isNumber())
        return std::nullopt;
    return v.toDecimal();
}

Value fromOptionalDecimal(const std::optional<Decimal> &d) { return d ? Value(*d) : Value(); }

std::optional<QString> optionalString(const Value &v)
{
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

// The currency code of an instrument: its "currencyCode" where it answers one, else its stored
// currency.
QString instrumentCurrencyCode(const kit::ManagedObject *instrument)
{
    if (!instrument)
        return QString();
    // An instrument's "currencyCode" is its currencyCode() (asked for every trade an import makes).
    if (const auto *known = RVCachedCast<const RVInstrument>(instrument))
        return known->currencyCode();
    const Value code = instrument->valueForKey(u"currencyCode");
    if (code.isString())
        return code.toString();
    const Value stored = instrument->value(u"currency");
    return stored.isString() ? stored.toString() : QString();
}

// The next transaction number of each store: loaded once per store from the largest number in it,
// then counted up, so numbers are never reused in a run even after deletions.
std::map<QString, qint64> &transactionCounters()
{
    // A map, so that the counter of the store numbered last stays where it is (see awakeFromInsert).
    static std::map<QString, qint64> counters;
    return counters;
}

// The lots before a transaction, none when it is the first: by reference (a conditional between
// the set and an empty one would copy the set).
const RVLotChain::LotSet &lotsOrNone(const RVLotChain::LotSet *before)
{
    static const RVLotChain::LotSet none;
    return before ? *before : none;
}

// The edit scope a factory makes its transaction in: it joins the caller's scope or bulk insertion;
// alone, it replays the new transaction's chain. Inside a bulk insertion of the portfolio with no
// scope open on its context there is none: the insertion notes the new transaction's chain as it
// joins the portfolio (RVPortfolio::transactionJoined), which is all that the scope would do with it
// (the portfolios of the store that wait for their replay are replayed first all the same).
class FactoryScope
{
public:
    FactoryScope(RVPortfolio *portfolio, kit::ManagedObjectContext *context)
    {
        if (context && portfolio->isInBulkInsertion() && !RVTransactionEditScope::isOpen(context))
            RVPortfolio::replayPendingPortfolios(context);
        else
            scope_.emplace(context, QString());
    }

private:
    std::optional<RVTransactionEditScope> scope_;
};

template <typename T>
std::vector<T *> membersOf(const kit::ManagedObject *object, QStringView key)
{
    std::vector<T *> result;
    for (kit::ManagedObject *member : object->objects(key))
        if (T *typed = RVCachedCast<T>(member))
            result.push_back(typed);
    return result;
}

} // namespace

void RVRegisterTransactionClasses()
{
    using C = kit::ManagedObjectContext;
    C::registerClass<RVCashTransaction>(QStringLiteral("CashTransaction"));
    C::registerClass<RVOpeningTransaction>(QStringLiteral("OpeningTransaction"));
    C::registerClass<RVClosingTransaction>(QStringLiteral("ClosingTransaction"));
    C::registerClass<RVIncomeTransaction>(QStringLiteral("IncomeTransaction"));
    C::registerClass<RVSplitTransaction>(QStringLiteral("SplitTransaction"));
    C::registerClass<RVCostBasisAdjustingTransaction>(QStringLiteral("CostBasisAdjustingTransaction"));
    C::registerClass<RVIncomeCategory>(QStringLiteral("IncomeCategory"));
    C::registerClass<RVLotSpecifier>(QStringLiteral("LotSpecifier"));
}

// ---- RVIncomeCategory ----

KIT_CLASS(RVIncomeCategory, RVManagedObject) { }

QString RVIncomeCategory::name() const { return value(u"name").toString(); }

void RVIncomeCategory::setName(const QString &name) { setValue(u"name", Value(name)); }

QString RVIncomeCategory::description() const { return name(); }

// ---- RVLotSpecifier ----

KIT_CLASS(RVLotSpecifier, RVManagedObject) { }

std::optional<Decimal> RVLotSpecifier::quantity() const { return toOptionalDecimal(value(u"quantity")); }

void RVLotSpecifier::setQuantity(const std::optional<Decimal> &quantity)
{
    setValue(u"quantity", fromOptionalDecimal(quantity));
}

RVOpeningTransaction *RVLotSpecifier::openingTransaction() const
{
    return RVCachedCast<RVOpeningTransaction>(object(u"openingTransaction"));
}

void RVLotSpecifier::setOpeningTransaction(RVOpeningTransaction *transaction)
{
    setObject(u"openingTransaction", transaction);
}

RVClosingTransaction *RVLotSpecifier::closingTransaction() const
{
    return RVCachedCast<RVClosingTransaction>(object(u"closingTransaction"));
}

void RVLotSpecifier::setClosingTransaction(RVClosingTransaction *transaction)
{
    setObject(u"closingTransaction", transaction);
}

std::optional<Decimal> RVLotSpecifier::quantityBeforeSplits() const
{
    const std::optional<Decimal> q = quantity();
    if (!q)
        return std::nullopt;
    const RVOpeningTransaction *opening = openingTransaction();
    const RVClosingTransaction *closing = closingTransaction();
    if (!opening || !closing)
        return q;
    // Every lot of one opening around one transaction carries the same split ratio: the named lot's
    // closed part is among the closing's closed lots, an open part among its lots after.
    const qint32 openingID = opening->id();
    for (const RVLotChain::LotSet *lots : {&closing->closedLots(), &closing->lotsAfterTransaction()})
        for (auto it = lots->begin(); it != lots->end(); ++it)
            if (it.stored()->openingTransactionID() == openingID && !(*it)->splitRatio().isZero())
                return *q / (*it)->splitRatio();
    return q;
}

Ref<RVLotSpecifier> RVLotSpecifier::lotSpecifierWithOpeningTransaction(RVOpeningTransaction *opening,
                                                                       const Decimal &quantity,
                                                                       RVClosingTransaction *closing)
{
    if (!closing || !closing->managedObjectContext())
        return nullptr;
    Ref<kit::ManagedObject> object = closing->managedObjectContext()->insertNewObject(u"LotSpecifier");
    Ref<RVLotSpecifier> specifier(RVCachedCast<RVLotSpecifier>(object.get()));
    KIT_ASSERT_MSG(specifier, "Failed to create lot specifier");
    specifier->setQuantity(quantity);
    specifier->setOpeningTransaction(opening);
    specifier->setClosingTransaction(closing);
    return specifier;
}

// ---- RVTransaction ----

KIT_CLASS(RVTransaction, RVManagedObject)
{
    cls.property("roundedAmount", &RVTransaction::roundedAmount)
        .property("incomeCategoryName", &RVTransaction::incomeCategoryName)
        .property("lotSpecificationCode", &RVTransaction::lotSpecificationCode)
        .property("accountingMethodCode", &RVTransaction::accountingMethodCode)
        .property("accountingMethod", &RVTransaction::accountingMethod)
        .property("error", &RVTransaction::error)
        .property("income", &RVTransaction::income)
        .property("typeCode", &RVTransaction::typeCode)
        .property("type", &RVTransaction::type)
        .dependentKey("roundedAmount", {"amount"});
}

qint32 RVTransaction::id() const
{
    thread_local constinit RVInheritedProperty property(u"id");
    return static_cast<qint32>(property.integer(this));
}

kit::Date RVTransaction::date() const
{
    thread_local constinit RVInheritedProperty property(u"date");
    return property.date(this);
}

void RVTransaction::setDate(const kit::Date &date)
{
    thread_local constinit RVInheritedProperty property(u"date");
    if (fillsInUnseen() && property.setPrimitiveDate(this, date))
        return;
    RVTransactionEditScope::transactionWillChange(this);
    property.setValue(this, Value(date));
}

std::optional<Decimal> RVTransaction::amount() const
{
    thread_local constinit RVInheritedProperty property(u"amount");
    return property.decimal(this);
}

void RVTransaction::setAmount(const std::optional<Decimal> &amount)
{
    thread_local constinit RVInheritedProperty property(u"amount");
    if (fillsInUnseen() && property.setPrimitiveDecimal(this, amount))
        return;
    property.setValue(this, fromOptionalDecimal(amount));
}

QString RVTransaction::notes() const { return value(u"notes").toString(); }

void RVTransaction::setNotes(const QString &notes)
{
    thread_local constinit RVInheritedProperty property(u"notes");
    if (fillsInUnseen() && property.setPrimitiveString(this, notes))
        return;
    property.setValue(this, notes.isNull() ? Value() : Value(notes));
}

QString RVTransaction::fitid() const { return value(u"fitid").toString(); }

void RVTransaction::setFitid(const QString &fitid) { setValue(u"fitid", fitid.isNull() ? Value() : Value(fitid)); }

RVPortfolio *RVTransaction::portfolio() const
{
    thread_local constinit RVInheritedProperty property(u"portfolio");
    return RVCachedCast<RVPortfolio>(property.object(this));
}

void RVTransaction::setPortfolio(RVPortfolio *portfolio)
{
    RVTransactionEditScope::transactionWillChange(this, true, portfolio);
    setObject(u"portfolio", portfolio);
    if (portfolio && portfolio->isInBulkInsertion())
        portfolio->transactionJoined(this);
}

std::optional<Decimal> RVTransaction::roundedAmount() const { return RVRoundedAmount(amount()); }

Ref<kit::ManagedObject> RVTransaction::copy()
{
    kit::ManagedObjectContext *context = managedObjectContext();
    if (!context)
        return nullptr;
    // What belongs to this transaction alone: its number, its portfolio (and the folders mirroring
    // it), its lots and the lot specifiers.
    static const QSet<QString> excluded = {
        QStringLiteral("id"),          QStringLiteral("createdLots"),          QStringLiteral("derivedLots"),
        QStringLiteral("matchedLots"), QStringLiteral("lotsAfterTransaction"), QStringLiteral("portfolio"),
        QStringLiteral("closedLots"),  QStringLiteral("specificLots"),         QStringLiteral("lotSpecifications"),
        QStringLiteral("openedLots"),  QStringLiteral("portfolioFolders"),
    };
    Ref<kit::ManagedObject> copy = context->insertNewObject(entity());
    if (!copy)
        return nullptr;
    for (const kit::PropertyDescription *property : entity()->properties()) {
        if (excluded.contains(property->name()))
            continue;
        copy->setValue(property, value(property));
    }
    if (auto *trade = RVCachedCast<RVTradeTransaction>(copy.get()))
        trade->calculateTransientValues();
    return copy;
}

namespace {

// What a change of an attribute means to a transaction, found by the attribute's name once.
enum AttributeRole : std::uint8_t {
    kEdit = 1, // an edit (every attribute but a closing's status, which its lot update finds)
    kLotRelevant = 2, // lots depend on it
    kFollowedByPortfolio = 4, // the amount and the date
    kTradeDerivation = 8, // an input of a trade's derived values, or one of them
};

std::uint8_t roleByName(QStringView key)
{
    static constexpr QStringView derivation[] = {u"quantity",     u"pricePerShare",      u"commission",
                                                 u"exchangeRate", u"commissionPerShare", u"costPerShare"};
    std::uint8_t role = 0;
    if (key != u"status")
        role |= kEdit;
    if (RVTransactionEditScope::isLotRelevantKey(key))
        role |= kLotRelevant;
    if (key == u"amount" || key == u"date")
        role |= kFollowedByPortfolio;
    for (QStringView candidate : derivation)
        if (candidate == key)
            role |= kTradeDerivation;
    return role;
}

// Asked at every change of every transaction's attribute: kept by attribute for the store model
// in use (which lives as long as the program), found by name for any other.
std::uint8_t roleOf(const kit::AttributeDescription *attribute)
{
    const kit::EntityDescription *entity = attribute->entity();
    if (!entity || entity->model() != &RVStoreModel::current())
        return roleByName(attribute->name());
    thread_local RVPointerMap<kit::AttributeDescription, std::uint8_t> roles;
    auto [role, added] = roles.tryEmplace(attribute);
    if (added)
        *role = roleByName(attribute->name());
    return *role;
}

} // namespace

namespace {
// The transaction a factory is filling in, found unseen and in no portfolio once (UnseenFill).
thread_local const RVTransaction *filledInUnseen = nullptr;
} // namespace

class RVTransaction::UnseenFill
{
public:
    explicit UnseenFill(RVTransaction *transaction) : previous_(filledInUnseen)
    {
        if (transaction->fillsInUnseen())
            filledInUnseen = transaction;
    }
    ~UnseenFill() { filledInUnseen = previous_; }
    UnseenFill(const UnseenFill &) = delete;
    UnseenFill &operator=(const UnseenFill &) = delete;

private:
    const RVTransaction *previous_;
};

bool RVTransaction::fillsInUnseen()
{
    if (filledInUnseen == this)
        return true;
    thread_local constinit RVInheritedProperty portfolioOf(u"portfolio");
    if (!isUnseenInsertion() || portfolioOf.object(this))
        return false;
    // What didChangeAttribute tells an open scope of a transaction in no portfolio: that it changed.
    RVTransactionEditScope::transactionInserted(this);
    return true;
}

void RVTransaction::didChangeAttribute(const kit::AttributeDescription *attribute)
{
    RVManagedObject::didChangeAttribute(attribute);
    const std::uint8_t role = roleOf(attribute);
    if (role & kEdit)
        RVTransactionEditScope::transactionWillChange(this, (role & kLotRelevant) != 0);
    if (role & kFollowedByPortfolio)
        if (RVPortfolio *p = portfolio())
            p->transactionValueDidChange(this, attribute->name());
}

void RVTransaction::deleteObject()
{
    RVTransactionEditScope::transactionWillBeDeleted(this);
    RVManagedObject::deleteObject();
}

// The realized lots of portfolios that lost every transaction, taken at once, and the closings
// whose lots no longer name them; the closings of other portfolios, whose closed lots leave their
// portfolio's realized lots and no longer name them either (each keeps its lot state, as a closing
// that gave them back would have them again after undo): undo puts all back, and redo takes them
// again.
struct RVTransaction::BulkDeletion
{
    struct Emptied
    {
        std::vector<Ref<RVClosingTransaction>> closings;
        std::vector<std::pair<Ref<RVPortfolio>, RVPortfolio::RecordedLots>> portfolios;
        std::vector<Ref<RVClosingTransaction>> given;
    };

    // The closing's closed lots leave its portfolio's realized lots and no longer name it (else
    // come back).
    static void giveBack(RVClosingTransaction *closing, bool give)
    {
        linkClosedLots(closing, !give);
        const Ref<RVPortfolio> portfolio = closing->lots_.recordedIn.lock();
        if (!portfolio || closing->lots_.closed.empty())
            return;
        if (give)
            portfolio->removeClosedLots(closing->lots_.closed);
        else
            portfolio->addClosedLots(closing->lots_.closed);
    }

    // Each portfolio the closings record their lots in hears of its realized lots once.
    static std::vector<std::unique_ptr<RVAbstractPortfolio::ClosedLotsChange>> closedLotsChanges(
        const std::vector<Ref<RVClosingTransaction>> &closings)
    {
        std::vector<std::unique_ptr<RVAbstractPortfolio::ClosedLotsChange>> changes;
        std::vector<const RVPortfolio *> held;
        for (const Ref<RVClosingTransaction> &closing : closings) {
            const Ref<RVPortfolio> portfolio = closing->lots_.recordedIn.lock();
            if (portfolio && std::find(held.begin(), held.end(), portfolio.get()) == held.end()) {
                held.push_back(portfolio.get());
                changes.push_back(std::make_unique<RVAbstractPortfolio::ClosedLotsChange>(portfolio.get()));
            }
        }
        return changes;
    }

    // Makes the lots the closing closed name it as their closing again, or no longer.
    static void linkClosedLots(RVClosingTransaction *closing, bool link)
    {
        for (const Ref<RVLot> &lot : std::as_const(closing->lots_.closed)) {
            if (link)
                lot->addClosingTrade(closing->lots_.closing);
            else
                lot->removeClosingTrade(closing->lots_.closing);
        }
    }

    static void apply(kit::ManagedObjectContext *context, const std::shared_ptr<Emptied> &emptied, bool restore)
    {
        {
            const auto changes = closedLotsChanges(emptied->given);
            if (restore) {
                for (auto it = emptied->given.rbegin(); it != emptied->given.rend(); ++it)
                    giveBack(it->get(), false);
            } else {
                for (const Ref<RVClosingTransaction> &closing : emptied->given)
                    giveBack(closing.get(), true);
            }
        }
        if (restore) {
            for (auto it = emptied->closings.rbegin(); it != emptied->closings.rend(); ++it)
                linkClosedLots(it->get(), true);
            for (const auto &[portfolio, lots] : emptied->portfolios)
                portfolio->addRecordedLots(lots);
        } else {
            for (const Ref<RVClosingTransaction> &closing : emptied->closings)
                linkClosedLots(closing.get(), false);
            for (const auto &[portfolio, lots] : emptied->portfolios)
                portfolio->removeRecordedLots(lots);
        }
        registerUndo(context, emptied, !restore);
    }

    // What undoes the step just taken: restoring (else taking again).
    static void registerUndo(kit::ManagedObjectContext *context, const std::shared_ptr<Emptied> &emptied, bool restore)
    {
        kit::UndoManager *undo = context->undoManager();
        if (!undo || !undo->isUndoRegistrationEnabled())
            return;
        undo->registerUndo(context, [context, emptied, restore] { apply(context, emptied, restore); });
    }
};

void RVTransaction::deleteTransactions(const std::vector<RVTransaction *> &transactions)
{
    if (transactions.empty())
        return;
    kit::ManagedObjectContext *context = transactions.front()->managedObjectContext();
    std::vector<kit::ManagedObject *> objects;
    objects.reserve(transactions.size());
    std::vector<std::pair<RVPortfolio *, std::size_t>> leaving;
    // A transaction named twice counts once (flat: no node per transaction).
    RVPointerMap<RVTransaction, bool> seen;
    seen.reserve(transactions.size());
    for (RVTransaction *transaction : transactions) {
        if (!transaction || transaction->isDeleted() || transaction->managedObjectContext() != context ||
            !seen.tryEmplace(transaction).second)
            continue;
        RVTransactionEditScope::transactionWillBeDeleted(transaction);
        objects.push_back(transaction);
        if (RVPortfolio *portfolio = transaction->portfolio()) {
            auto found =
                std::find_if(leaving.begin(), leaving.end(), [&](const auto &p) { return p.first == portfolio; });
            if (found == leaving.end())
                leaving.emplace_back(portfolio, 1);
            else
                ++found->second;
        }
    }
    if (objects.empty())
        return;

    // A portfolio that loses every transaction loses every realized lot at once: its closings keep
    // their lot states (no other transaction holds those lots any more) and only the lots' links to
    // them are taken back. The closings of other portfolios give back their lots one by one, each
    // portfolio hearing of its realized lots once.
    auto emptied = std::make_shared<BulkDeletion::Emptied>();
    for (const auto &[portfolio, count] : leaving)
        if (count == portfolio->transactions().size())
            emptied->portfolios.emplace_back(Ref<RVPortfolio>(portfolio), RVPortfolio::RecordedLots());
    const auto isEmptied = [&](const RVPortfolio *portfolio) {
        return std::any_of(emptied->portfolios.begin(), emptied->portfolios.end(),
                           [&](const auto &p) { return p.first.get() == portfolio; });
    };
    for (kit::ManagedObject *object : objects) {
        auto *closing = RVCachedCast<RVClosingTransaction>(object);
        if (!closing || (closing->lots_.closed.empty() && !closing->lots_.recordedIn.lock()))
            continue;
        const Ref<RVPortfolio> recordedIn = closing->lots_.recordedIn.lock();
        if (recordedIn && isEmptied(recordedIn.get()))
            emptied->closings.emplace_back(closing);
        else
            emptied->given.emplace_back(closing);
    }
    if (!emptied->given.empty()) {
        // The closings of portfolios that keep transactions give back their lots together, without a
        // lot state replaced, announced and recorded for undo each.
        const auto changes = BulkDeletion::closedLotsChanges(emptied->given);
        for (const Ref<RVClosingTransaction> &closing : emptied->given)
            BulkDeletion::giveBack(closing.get(), true);
    }
    if (!emptied->portfolios.empty()) {
        // The first time, the lots go at once (they are all of them); undo and redo count them.
        for (const Ref<RVClosingTransaction> &closing : emptied->closings)
            BulkDeletion::linkClosedLots(closing.get(), false);
        for (auto &[portfolio, lots] : emptied->portfolios)
            lots = portfolio->takeClosedLots();
    }
    if (!emptied->portfolios.empty() || !emptied->given.empty())
        BulkDeletion::registerUndo(context, emptied, true);
    context->deleteObjects(objects);
}

void RVTransaction::awakeFromInsert()
{
    RVManagedObject::awakeFromInsert();
    RVTransactionEditScope::transactionInserted(this);
    kit::ManagedObjectContext *context = managedObjectContext();
    if (!context)
        return;
    // The store numbered last is asked first (an import numbers thousands in turn).
    static std::pair<const QString, qint64> *last = nullptr;
    if (!last || last->first != context->storeUUID()) {
        std::map<QString, qint64> &counters = transactionCounters();
        auto it = counters.find(context->storeUUID());
        if (it == counters.end()) {
            qint64 largest = 0;
            if (const kit::EntityDescription *root = context->model().entityNamed(QStringLiteral("Transaction")))
                for (kit::ManagedObject *object : context->objectsOfEntity(root))
                    if (object != this)
                        largest = std::max<qint64>(largest, object->value(u"id").toInt64());
            it = counters.emplace(context->storeUUID(), largest).first;
        }
        last = &*it;
    }
    KIT_ASSERT_MSG(last->second < std::numeric_limits<qint32>::max(), "Transaction numbers exhausted");
    const qint64 number = ++last->second;
    thread_local constinit RVInheritedProperty id(u"id");
    if (!id.setPrimitiveInteger(this, number))
        id.setPrimitiveValue(this, Value(number));
}

bool RVTransaction::chronologicallyBefore(const RVTransaction *a, const RVTransaction *b)
{
    const kit::Date da = a->date(), db = b->date();
    if (da != db)
        return da < db;
    return a->id() < b->id();
}

std::optional<Decimal> RVTransaction::decimalValue(QStringView key) const { return toOptionalDecimal(value(key)); }

void RVTransaction::setDecimalValue(QStringView key, const std::optional<Decimal> &v)
{
    setValue(key, fromOptionalDecimal(v));
}

bool RVTransaction::boolValue(QStringView key) const { return value(key).toBool(); }

// ---- RVCashTransaction ----

KIT_CLASS(RVCashTransaction, RVTransaction) { }

QString RVCashTransaction::typeCode() const { return RVTransactionTypes::cashTypeCode(amount()); }

QString RVCashTransaction::type() const { return RVTransactionTypes::cashType(amount()); }

// ---- RVInstrumentTransaction ----

KIT_CLASS(RVInstrumentTransaction, RVTransaction)
{
    cls.property("isin", &RVInstrumentTransaction::isin)
        .property("name", &RVInstrumentTransaction::name)
        .property("symbol", &RVInstrumentTransaction::symbol)
        .property("lotsAfterTransaction", &RVInstrumentTransaction::lotsAfterTransaction)
        .property("createdLots", &RVInstrumentTransaction::createdLots)
        .property("longLotsAfterTransaction", &RVInstrumentTransaction::longLotsAfterTransaction)
        .property("shortLotsAfterTransaction", &RVInstrumentTransaction::shortLotsAfterTransaction);
}

RVManagedObject *RVInstrumentTransaction::instrument() const
{
    thread_local constinit RVInheritedProperty property(u"instrument");
    return RVCachedCast<RVManagedObject>(property.object(this));
}

void RVInstrumentTransaction::setInstrument(RVManagedObject *instrument)
{
    RVTransactionEditScope::instrumentWillChange(this);
    setObject(u"instrument", instrument);
}

std::optional<QString> RVInstrumentTransaction::isin() const
{
    const RVManagedObject *i = instrument();
    return i ? optionalString(i->valueForKey(u"isin")) : std::nullopt;
}

std::optional<QString> RVInstrumentTransaction::name() const
{
    const RVManagedObject *i = instrument();
    return i ? optionalString(i->valueForKey(u"name")) : std::nullopt;
}

std::optional<QString> RVInstrumentTransaction::symbol() const
{
    const RVManagedObject *i = instrument();
    return i ? optionalString(i->valueForKey(u"symbol")) : std::nullopt;
}

void RVInstrumentTransaction::replayPortfolioIfPending() const
{
    if (RVPortfolio *owner = portfolio())
        owner->replayIfPending();
}

std::optional<RVInstrumentTransaction::LotSet> RVInstrumentTransaction::longLotsAfterTransaction() const
{
    replayIfPending();
    LotSet lots = RVLotChain::longLots(lots_.lotsAfter);
    if (lots.empty())
        return std::nullopt;
    return lots;
}

std::optional<RVInstrumentTransaction::LotSet> RVInstrumentTransaction::shortLotsAfterTransaction() const
{
    replayIfPending();
    LotSet lots = RVLotChain::shortLots(lots_.lotsAfter);
    if (lots.empty())
        return std::nullopt;
    return lots;
}

// The transactions inserted in one open undo group whose lots changed in it, in that order. The
// group's action gives back their lots last to first, as their own actions would have.
class RVInstrumentTransaction::InsertionLots
{
public:
    using List = std::vector<Ref<RVInstrumentTransaction>>;

    // The list of the undo group `group`, now open on `undo`, registering its action at the first
    // request. Group numbers are never reused, also across undo managers.
    static List &of(kit::ManagedObjectContext *context, kit::UndoManager *undo, std::uint64_t group)
    {
        thread_local std::uint64_t listGroup = 0;
        thread_local std::weak_ptr<List> current;
        std::shared_ptr<List> list = listGroup == group ? current.lock() : nullptr;
        if (!list) {
            list = std::make_shared<List>();
            undo->registerUndo(context, [list] {
                for (auto it = list->rbegin(); it != list->rend(); ++it) {
                    (*it)->lotsGivenBackWithInsertion_ = false;
                    (*it)->replaceLotState(LotState());
                }
            });
            listGroup = group;
            current = list;
        }
        return *list;
    }
};

Decimal RVInstrumentTransaction::quantityAfterTransaction() const
{
    replayIfPending();
    if (quantityAfterKnown_)
        return Decimal::unpack(quantityAfterWord_);
    // Whole numbers of shares, the usual case, add up as integers: the same exact sum.
    constexpr long long kLimit = 1LL << 53;
    long long whole = 0;
    bool integral = true;
    // Read without making the lots a split holds through it.
    const LotSet &lots = lots_.lotsAfter;
    for (auto it = lots.begin(); it != lots.end(); ++it) {
        const Decimal q = it.quantity();
        const int exponent = q.exponent();
        if (q.isNaN() || exponent < 0 || exponent > 15 || q.mantissa() >= kit::UInt128(kLimit)) {
            integral = false;
            break;
        }
        long long value = static_cast<long long>(q.mantissa());
        for (int e = 0; e < exponent && value < kLimit; ++e)
            value *= 10;
        if (value >= kLimit) {
            integral = false;
            break;
        }
        whole += q.hasNegativeSign() ? -value : value;
        if (whole >= kLimit || whole <= -kLimit) {
            integral = false;
            break;
        }
    }
    Decimal sum;
    if (integral) {
        sum = Decimal(whole);
    } else {
        for (auto it = lots.begin(); it != lots.end(); ++it)
            sum += it.quantity();
    }
    quantityAfterKnown_ = sum.pack(&quantityAfterWord_);
    return sum;
}

namespace {
// Lot states are replaced on the main thread only.
std::uint64_t lotStateReplacements = 0;
// The keys a lot state announces, their lengths counted once (every replayed transaction announces
// them).
constexpr QStringView kLotsAfterKey = u"lotsAfterTransaction";
constexpr QStringView kClosedLotsKey = u"closedLots";
} // namespace

std::uint64_t RVInstrumentTransaction::currentLotStateGeneration() { return lotStateReplacements; }

namespace {
// The transaction a replay updates now and the portfolio it is in (main thread only).
struct ReplayedIn
{
    const RVInstrumentTransaction *transaction = nullptr;
    RVPortfolio *portfolio = nullptr;
};
ReplayedIn replayedIn;
} // namespace

const RVInstrumentTransaction::LotSet &RVInstrumentTransaction::updateLotsInPortfolio(RVPortfolio *portfolio,
                                                                                      const LotSet *before)
{
    // What an update announces may start another replay: the hint is that of this transaction only,
    // and the one before it comes back after.
    const ReplayedIn outer = std::exchange(replayedIn, ReplayedIn{this, portfolio});
    const LotSet &after = updateLotsWithLotsBeforeTransaction(before, nullptr);
    replayedIn = outer;
    return after;
}

RVPortfolio *RVInstrumentTransaction::portfolioOfLotUpdate() const
{
    return replayedIn.transaction == this ? replayedIn.portfolio : portfolio();
}

void RVInstrumentTransaction::replaceLotState(LotState state)
{
    lotStateGeneration_ = ++lotStateReplacements;
    const bool closes = !lots_.closed.empty() || !state.closed.empty();
    willChangeValueForKey(kLotsAfterKey);
    if (closes)
        willChangeValueForKey(kClosedLotsKey);
    lotStateWillChange(lots_, state);
    // The lots a split holds through it are made when read, and take the split from it then.
    const LotSet &created = state.created;
    for (auto it = created.begin(); it != created.end(); ++it)
        if (it.readsStored())
            (*it)->setIntroducingTransaction(this);
    if (created.readsThroughSplits() && created.split()->transactionID == id())
        created.split()->introducing = this;
    LotState old = std::exchange(lots_, std::move(state));
    quantityAfterKnown_ = false;
    if (closes)
        didChangeValueForKey(kClosedLotsKey);
    didChangeValueForKey(kLotsAfterKey);
    if (RVPortfolio *p = portfolioOfLotUpdate())
        p->transactionLotsDidChange(this);

    // The lots belong to the undo group of the edit that made them: undoing it restores them (and
    // registers their redo in turn). Before that group, a transaction inserted in it had no lots:
    // the group's one action for such transactions gives back what they hold then.
    kit::ManagedObjectContext *context = managedObjectContext();
    kit::UndoManager *undo = context ? context->undoManager() : nullptr;
    if (!undo || !undo->isUndoRegistrationEnabled())
        return;
    if (insertedInOpenUndoGroup(undo)) {
        if (!std::exchange(lotsGivenBackWithInsertion_, true))
            InsertionLots::of(context, undo, insertionUndoGroup()).push_back(Ref<RVInstrumentTransaction>(this));
        return;
    }
    Ref<RVInstrumentTransaction> self(this);
    undo->registerUndo(context, [self, old = std::move(old)]() mutable { self->replaceLotState(std::move(old)); });
}

bool RVInstrumentTransaction::insertedInOpenUndoGroup(const kit::UndoManager *undo) const
{
    const std::uint64_t group = insertionUndoGroup();
    return group != 0 && !undo->isUndoing() && !undo->isRedoing() && undo->openGroupId() == group;
}

void RVInstrumentTransaction::lotStateWillChange(const LotState &, const LotState &) { }

// ---- RVTradeTransaction ----

KIT_CLASS(RVTradeTransaction, RVInstrumentTransaction)
{
    cls.dependentKey("amount", {"quantity", "costPerShare", "date"});
}

std::optional<Decimal> RVTradeTransaction::quantity() const
{
    thread_local constinit RVInheritedProperty property(u"quantity");
    return property.decimal(this);
}

void RVTradeTransaction::setQuantity(const std::optional<Decimal> &quantity)
{
    thread_local constinit RVInheritedProperty property(u"quantity");
    if (fillsInUnseen() && property.setPrimitiveDecimal(this, quantity)) {
        derivedValuesCurrent_ = false; // an input of the derived values
        return;
    }
    property.setValue(this, fromOptionalDecimal(quantity));
}

std::optional<Decimal> RVTradeTransaction::pricePerShare() const
{
    thread_local constinit RVInheritedProperty property(u"pricePerShare");
    return property.decimal(this);
}

void RVTradeTransaction::setPricePerShare(const std::optional<Decimal> &price)
{
    thread_local constinit RVInheritedProperty property(u"pricePerShare");
    if (fillsInUnseen() && property.setPrimitiveDecimal(this, price)) {
        derivedValuesCurrent_ = false; // an input of the derived values
        return;
    }
    property.setValue(this, fromOptionalDecimal(price));
}

std::optional<Decimal> RVTradeTransaction::commission() const
{
    thread_local constinit RVInheritedProperty property(u"commission");
    return property.decimal(this);
}

void RVTradeTransaction::setCommission(const std::optional<Decimal> &commission)
{
    thread_local constinit RVInheritedProperty property(u"commission");
    if (fillsInUnseen() && property.setPrimitiveDecimal(this, commission)) {
        derivedValuesCurrent_ = false; // an input of the derived values
        return;
    }
    property.setValue(this, fromOptionalDecimal(commission));
}

std::optional<Decimal> RVTradeTransaction::exchangeRate() const
{
    thread_local constinit RVInheritedProperty property(u"exchangeRate");
    return property.decimal(this);
}

void RVTradeTransaction::setExchangeRate(const std::optional<Decimal> &rate)
{
    thread_local constinit RVInheritedProperty property(u"exchangeRate");
    if (fillsInUnseen() && property.setPrimitiveDecimal(this, rate)) {
        derivedValuesCurrent_ = false; // an input of the derived values
        return;
    }
    property.setValue(this, fromOptionalDecimal(rate));
}

QString RVTradeTransaction::tradeCurrency() const
{
    thread_local constinit RVInheritedProperty property(u"tradeCurrency");
    return property.string(this);
}

void RVTradeTransaction::setTradeCurrency(const QString &currency)
{
    thread_local constinit RVInheritedProperty property(u"tradeCurrency");
    if (fillsInUnseen() && property.setPrimitiveString(this, currency))
        return;
    property.setValue(this, currency.isNull() ? Value() : Value(currency));
}

bool RVTradeTransaction::isTransfer() const
{
    thread_local constinit RVInheritedProperty property(u"isTransfer");
    return property.boolean(this);
}

void RVTradeTransaction::setIsTransfer(bool transfer)
{
    thread_local constinit RVInheritedProperty property(u"isTransfer");
    if (fillsInUnseen() && property.setPrimitiveBool(this, transfer))
        return;
    property.setValue(this, Value(transfer));
}

std::optional<Decimal> RVTradeTransaction::commissionPerShare() const
{
    thread_local constinit RVInheritedProperty property(u"commissionPerShare");
    return property.decimal(this);
}

std::optional<Decimal> RVTradeTransaction::costPerShare() const
{
    thread_local constinit RVInheritedProperty property(u"costPerShare");
    return property.decimal(this);
}

void RVTradeTransaction::calculateTransientValues() { deriveValues(false); }

void RVTradeTransaction::deriveValues(bool unseen)
{
    const std::optional<RVTradeValues> values =
        RVComputeTradeValues(quantity(), pricePerShare(), commission(), exchangeRate(), movesNoCash());
    if (!values)
        return;
    thread_local constinit RVInheritedProperty commissionPerShare(u"commissionPerShare"), costPerShare(u"costPerShare"),
        amount(u"amount");
    // A trade that no one has seen yet (just read from the store, or being made by its factory) has
    // never had derived values: they are filled in as its other values were, with no announcement
    // (announcing each at every open and every insertion was most of what deriving cost). Any other
    // derivation, and any value already there, changes through the public setters, announced.
    const auto put = [&](RVInheritedProperty &property, const std::optional<Decimal> &value) {
        if (unseen && property.isNull(this)) {
            if (value)
                property.setPrimitiveDecimal(this, *value);
        } else
            property.setValue(this, fromOptionalDecimal(value));
    };
    put(commissionPerShare, values->commissionPerShare);
    put(costPerShare, values->costPerShare);
    derivedValuesCurrent_ = true;
    if (amount.decimal(this) != std::optional<Decimal>(values->amount))
        put(amount, values->amount);
}

void RVTradeTransaction::awakeFromFetch()
{
    // A trade that an undo brings back after it left its context kept its values; derived before it
    // left, and with no input changed since (nothing changes it out of its context), they stand as
    // they are: an undo of a hundred thousand deletions derives nothing again. A trade read from the
    // store has none yet.
    const bool current = derivedValuesCurrent_;
    derivedValuesCurrent_ = false;
    RVInstrumentTransaction::awakeFromFetch();
    if (current) {
        derivedValuesCurrent_ = true;
        return;
    }
    deriveValues(true);
}

void RVTradeTransaction::didChangeAttribute(const kit::AttributeDescription *attribute)
{
    // The inputs of the derived values, and the derived values themselves (set by key, or put back
    // by undo).
    if (roleOf(attribute) & kTradeDerivation)
        derivedValuesCurrent_ = false;
    RVInstrumentTransaction::didChangeAttribute(attribute);
}

namespace {

// The columns of a trade's values in its entity's attribute table, found by name once for each
// entity of the store model in use, so that a lot update reads the trade's row straight (no look-up
// by key, no kit::Value). Null for an entity whose attributes are not all there in the types the
// store model gives them (a trade of another model is read through its accessors).
struct TradeColumns
{
    const kit::EntityDescription *entity = nullptr;
    const kit::AttributeDescription *id = nullptr, *date = nullptr, *quantity = nullptr, *pricePerShare = nullptr,
                                    *commission = nullptr, *exchangeRate = nullptr, *tradeCurrency = nullptr,
                                    *isTransfer = nullptr, *costPerShare = nullptr, *commissionPerShare = nullptr;
    bool complete = false;
};

const TradeColumns *tradeColumnsOf(const kit::EntityDescription *entity)
{
    // The trade entities (openings and closings), each found once.
    thread_local constinit TradeColumns known[4] = {};
    for (const TradeColumns &columns : known)
        if (columns.entity == entity)
            return columns.complete ? &columns : nullptr;
    if (!entity || entity->model() != &RVStoreModel::current())
        return nullptr;
    TradeColumns found;
    found.entity = entity;
    const auto column = [&](const char *name, kit::AttributeType type, bool transient) {
        const kit::AttributeDescription *a = entity->attribute(QString::fromLatin1(name));
        return a && a->type() == type && a->isTransient() == transient ? a : nullptr;
    };
    using Type = kit::AttributeType;
    found.id = column("id", Type::Integer, false);
    found.date = column("date", Type::Date, false);
    found.quantity = column("quantity", Type::Decimal, false);
    found.pricePerShare = column("pricePerShare", Type::Decimal, false);
    found.commission = column("commission", Type::Decimal, false);
    found.exchangeRate = column("exchangeRate", Type::Decimal, false);
    found.tradeCurrency = column("tradeCurrency", Type::String, false);
    found.isTransfer = column("isTransfer", Type::Bool, false);
    found.costPerShare = column("costPerShare", Type::Decimal, true);
    found.commissionPerShare = column("commissionPerShare", Type::Decimal, true);
    found.complete = found.id && found.date && found.quantity && found.pricePerShare && found.commission &&
        found.exchangeRate && found.tradeCurrency && found.isTransfer && found.costPerShare && found.commissionPerShare;
    // Entities of the store model live as long as the program; a full table starts again.
    TradeColumns *slot =
        std::find_if(std::begin(known), std::end(known), [](const TradeColumns &c) { return c.entity == nullptr; });
    if (slot == std::end(known))
        slot = std::begin(known);
    *slot = found;
    return slot->complete ? slot : nullptr;
}

// A trade's values read from its row through the columns.
struct ColumnReads
{
    const TradeColumns &c;
    kit::AttributeRow row;
    qint32 id() const { return static_cast<qint32>(row.integer(c.id)); }
    kit::Date date() const { return row.date(c.date); }
    std::optional<Decimal> quantity() const { return row.decimal(c.quantity); }
    std::optional<Decimal> pricePerShare() const { return row.decimal(c.pricePerShare); }
    std::optional<Decimal> commission() const { return row.decimal(c.commission); }
    std::optional<Decimal> exchangeRate() const { return row.decimal(c.exchangeRate); }
    QString tradeCurrency() const { return row.string(c.tradeCurrency); }
    bool isTransfer() const { return row.boolean(c.isTransfer); }
    std::optional<Decimal> costPerShare() const { return row.transientDecimal(c.costPerShare); }
    std::optional<Decimal> commissionPerShare() const { return row.transientDecimal(c.commissionPerShare); }
};

// The same values through the trade's accessors.
struct AccessorReads
{
    const RVTradeTransaction &t;
    qint32 id() const { return t.id(); }
    kit::Date date() const { return t.date(); }
    std::optional<Decimal> quantity() const { return t.quantity(); }
    std::optional<Decimal> pricePerShare() const { return t.pricePerShare(); }
    std::optional<Decimal> commission() const { return t.commission(); }
    std::optional<Decimal> exchangeRate() const { return t.exchangeRate(); }
    QString tradeCurrency() const { return t.tradeCurrency(); }
    bool isTransfer() const { return t.isTransfer(); }
    std::optional<Decimal> costPerShare() const { return t.costPerShare(); }
    std::optional<Decimal> commissionPerShare() const { return t.commissionPerShare(); }
};

// The snapshot's values from the trade's stored inputs (and its derived values while
// `derivedValuesCurrent` says they are those of the inputs).
template <typename Reads, typename MovesNoCash>
void readTradeValues(const Reads &read, bool derivedValuesCurrent, const MovesNoCash &movesNoCash, RVTradeSnapshot &s)
{
    s.transactionID = read.id();
    s.date = read.date();
    // Each stored input read once.
    const std::optional<Decimal> q = read.quantity(), price = read.pricePerShare(), commission = read.commission();
    const Decimal pricePerShare = price.value_or(Decimal());
    s.setCommission(commission);
    s.setQuantity(q.value_or(Decimal()));
    s.setPricePerShare(pricePerShare);
    // From the stored inputs, so that a lot update does not depend on whether the derived values
    // were computed yet (the order in which fetched objects awake is not fixed); the derived values
    // are read instead while they are known to be those of the inputs.
    if (derivedValuesCurrent && q && price && !q->isNaN() && !price->isNaN()) {
        s.setCostPerShare(read.costPerShare().value_or(pricePerShare));
        s.setCommissionPerShare(read.commissionPerShare().value_or(Decimal()));
    } else if (const std::optional<RVTradeValues> values =
                   RVComputeTradeValues(q, price, commission, read.exchangeRate(), movesNoCash())) {
        s.setCostPerShare(values->costPerShare);
        s.setCommissionPerShare(values->commissionPerShare.value_or(Decimal()));
    } else {
        s.setCostPerShare(read.costPerShare().value_or(pricePerShare));
        s.setCommissionPerShare(read.commissionPerShare().value_or(Decimal()));
    }
    s.tradeCurrency = read.tradeCurrency();
    s.isTransfer = read.isTransfer();
}

} // namespace

RVTradeSnapshotPtr RVTradeTransaction::snapshot(const RVTradeSnapshotPtr &previous) const
{
    // Read into a snapshot on the stack first: when the previous update's snapshot carries the same
    // values (every transaction of a chain replayed again after an edit of one), that one is kept and
    // nothing is allocated.
    RVTradeSnapshot s;
    // Whether the trade moves cash is asked only when its derived values are computed here.
    const auto noCash = [this] { return movesNoCash(); };
    if (const TradeColumns *columns = tradeColumnsOf(entity()))
        readTradeValues(ColumnReads{*columns, attributeRow()}, derivedValuesCurrent_, noCash, s);
    else
        readTradeValues(AccessorReads{*this}, derivedValuesCurrent_, noCash, s);
    s.isClosing = RVCachedCast<const RVClosingTransaction>(this) != nullptr;
    if (previous && previous->hasValuesOf(s))
        return previous;
    s.transaction = const_cast<RVTradeTransaction *>(this);
    return RVTradeSnapshot::make(std::move(s));
}

// ---- RVOpeningTransaction ----

KIT_CLASS(RVOpeningTransaction, RVTradeTransaction) { }

Ref<RVOpeningTransaction> RVOpeningTransaction::openingTransactionWithPortfolio(
    RVPortfolio *portfolio, RVManagedObject *instrument, const Decimal &quantity, const Decimal &price,
    const std::optional<Decimal> &exchangeRate, const std::optional<Decimal> &commission, const kit::Date &date,
    bool isTransfer, RVIncomeCategory *incomeCategory, const QString &notes)
{
    kit::ManagedObjectContext *context = portfolio ? portfolio->managedObjectContext() : nullptr;
    FactoryScope scope(portfolio, context);
    Ref<kit::ManagedObject> object = context ? context->insertNewObject(u"OpeningTransaction") : nullptr;
    Ref<RVOpeningTransaction> t(RVCachedCast<RVOpeningTransaction>(object.get()));
    KIT_ASSERT_MSG(t, "Failed to create opening transaction");
    t->setInstrument(instrument);
    {
        UnseenFill fill(t.get());
        t->setQuantity(quantity);
        t->setCommission(commission);
        t->setPricePerShare(price);
        t->setIsTransfer(isTransfer);
        t->setDate(date);
        t->setNotes(notes);
    }
    if (incomeCategory) // a new opening has none
        t->setIncomeCategory(incomeCategory);
    {
        UnseenFill fill(t.get());
        t->setTradeCurrency(instrumentCurrencyCode(instrument));
        if (exchangeRate)
            t->setExchangeRate(exchangeRate);
        t->deriveValues(true); // no one has the new transaction yet
    }
    t->setPortfolio(portfolio);
    return t;
}

RVIncomeCategory *RVOpeningTransaction::incomeCategory() const
{
    thread_local constinit RVInheritedProperty property(u"incomeCategory");
    return RVCachedCast<RVIncomeCategory>(property.object(this));
}

void RVOpeningTransaction::setIncomeCategory(RVIncomeCategory *category) { setObject(u"incomeCategory", category); }

std::vector<RVLotSpecifier *> RVOpeningTransaction::lotSpecifications() const
{
    return membersOf<RVLotSpecifier>(this, u"lotSpecifications");
}

std::optional<QString> RVOpeningTransaction::incomeCategoryName() const
{
    const RVIncomeCategory *category = incomeCategory();
    if (!category)
        return std::nullopt;
    return category->name();
}

std::optional<Decimal> RVOpeningTransaction::income() const
{
    if (!incomeCategory())
        return std::nullopt;
    const std::optional<Decimal> q = quantity(), k = costPerShare();
    if (!q || !k)
        return std::nullopt;
    return *q * *k;
}

QString RVOpeningTransaction::typeCode() const
{
    return RVTransactionTypes::openingTypeCode(quantity().value_or(Decimal()), isTransfer(), incomeCategory());
}

QString RVOpeningTransaction::type() const
{
    return RVTransactionTypes::openingType(quantity().value_or(Decimal()), isTransfer(), incomeCategory());
}

bool RVOpeningTransaction::movesNoCash() const { return isTransfer() || incomeCategory() != nullptr; }

const RVInstrumentTransaction::LotSet &RVOpeningTransaction::updateLotsWithLotsBeforeTransaction(const LotSet *before,
                                                                                                 RVError *)
{
    KIT_ASSERT_MSG(lots_.created.size() <= 1, "Opening transaction should create only one lot");
    const Ref<RVLot> previous = lots_.created.empty() ? Ref<RVLot>() : std::as_const(lots_.created).front();
    RVLotChain::Update update = RVLotChain::openingUpdate(
        lotsOrNone(before), snapshot(previous ? previous->openingTrade() : RVTradeSnapshotPtr()), previous);
    LotState state;
    state.lotsAfter = std::move(update.lotsAfter);
    state.created = std::move(update.createdLots);
    replaceLotState(std::move(state));
    return lots_.lotsAfter;
}

// ---- RVClosingTransaction ----

KIT_CLASS(RVClosingTransaction, RVTradeTransaction)
{
    cls.property("closedLots", &RVClosingTransaction::closedLots).dependentKey("error", {"status"});
}

Ref<RVClosingTransaction> RVClosingTransaction::closingTransactionWithPortfolio(
    RVPortfolio *portfolio, RVManagedObject *instrument, const Decimal &quantity, const Decimal &price,
    const std::optional<Decimal> &exchangeRate, const std::optional<Decimal> &commission, const kit::Date &date,
    int costBasisMethod, bool isTransfer, const QString &notes)
{
    kit::ManagedObjectContext *context = portfolio ? portfolio->managedObjectContext() : nullptr;
    FactoryScope scope(portfolio, context);
    Ref<kit::ManagedObject> object = context ? context->insertNewObject(u"ClosingTransaction") : nullptr;
    Ref<RVClosingTransaction> t(RVCachedCast<RVClosingTransaction>(object.get()));
    KIT_ASSERT_MSG(t, "Failed to create closing transaction");
    t->setInstrument(instrument);
    {
        UnseenFill fill(t.get());
        t->setQuantity(quantity);
        t->setCommission(commission);
        t->setPricePerShare(price);
        t->setDate(date);
        t->setCostBasisMethod(costBasisMethod);
        t->setNotes(notes);
        t->setIsTransfer(isTransfer);
        t->setTradeCurrency(instrumentCurrencyCode(instrument));
        if (exchangeRate)
            t->setExchangeRate(exchangeRate);
        t->deriveValues(true); // no one has the new transaction yet
    }
    t->setPortfolio(portfolio);
    return t;
}

int RVClosingTransaction::costBasisMethod() const
{
    thread_local constinit RVInheritedProperty property(u"costBasisMethod");
    return static_cast<int>(property.integer(this));
}

void RVClosingTransaction::setCostBasisMethod(int method)
{
    thread_local constinit RVInheritedProperty property(u"costBasisMethod");
    if (fillsInUnseen() && property.setPrimitiveInteger(this, method))
        return;
    property.setValue(this, Value(method));
}

int RVClosingTransaction::status() const
{
    thread_local constinit RVInheritedProperty property(u"status");
    return static_cast<int>(property.integer(this));
}

void RVClosingTransaction::setStatus(int status)
{
    if (status != this->status())
        setValue(u"status", Value(status));
}

std::vector<RVLotSpecifier *> RVClosingTransaction::specificLots() const
{
    return membersOf<RVLotSpecifier>(this, u"specificLots");
}

void RVClosingTransaction::setSpecificLots(const std::vector<std::pair<RVOpeningTransaction *, Decimal>> &specifiers)
{
    kit::ManagedObjectContext *context = managedObjectContext();
    if (!context)
        return;
    RVTransactionEditScope::transactionWillChange(this);
    const std::vector<RVLotSpecifier *> old = specificLots();
    for (RVLotSpecifier *specifier : old)
        context->deleteObject(specifier);
    for (const auto &[opening, quantity] : specifiers)
        RVLotSpecifier::lotSpecifierWithOpeningTransaction(opening, quantity, this);
}

std::optional<QString> RVClosingTransaction::error() const
{
    const QString text = RVLotChain::closingStatusText(status());
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

std::optional<QString> RVClosingTransaction::accountingMethodCode() const
{
    const QString name = RVLotChain::costBasisMethodName(costBasisMethod());
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

std::optional<QString> RVClosingTransaction::lotSpecificationCode() const
{
    if (costBasisMethod() != RVLotChain::ID)
        return std::nullopt;
    std::vector<std::pair<qint32, Decimal>> items;
    for (const RVLotSpecifier *specifier : specificLots()) {
        const RVOpeningTransaction *opening = specifier->openingTransaction();
        const std::optional<Decimal> quantity = specifier->quantity();
        if (opening && quantity && !specifier->isDeleted())
            items.emplace_back(opening->id(), *quantity);
    }
    // Specifiers form an unordered set: the code lists them by transaction number.
    std::sort(items.begin(), items.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QStringList parts;
    for (const auto &[id, quantity] : items)
        parts << kit::format(QStringLiteral("%@:%@"), QString::number(id), quantity.toString());
    return parts.join(QLatin1Char('+'));
}

QString RVClosingTransaction::typeCode() const
{
    return RVTransactionTypes::closingTypeCode(quantity().value_or(Decimal()), isTransfer());
}

QString RVClosingTransaction::type() const
{
    return RVTransactionTypes::closingType(quantity().value_or(Decimal()), isTransfer());
}

const RVInstrumentTransaction::LotSet &RVClosingTransaction::updateLotsWithLotsBeforeTransaction(const LotSet *before,
                                                                                                 RVError *error)
{
    std::vector<RVLotChain::LotSpecification> specifications;
    const int method = costBasisMethod();
    if (method == RVLotChain::ID) {
        for (const RVLotSpecifier *specifier : specificLots()) {
            const RVOpeningTransaction *opening = specifier->openingTransaction();
            const std::optional<Decimal> quantity = specifier->quantity();
            if (!opening || !quantity || specifier->isDeleted())
                continue;
            specifications.push_back({opening->id(), *quantity});
        }
    }
    // The lots it closed keep pointing to the same snapshot while its values stay the same.
    const RVTradeSnapshotPtr closing = snapshot(lots_.closing);
    RVLotChain::Update update = RVLotChain::closingUpdate(lotsOrNone(before), closing, method, specifications, error);
    setStatus(update.status);
    LotState state;
    state.lotsAfter = std::move(update.lotsAfter);
    state.created = std::move(update.createdLots);
    state.closed = std::move(update.closedLots);
    state.closing = closing;
    if (!closing->isTransfer)
        state.recordedIn = portfolioOfLotUpdate();
    replaceLotState(std::move(state));
    return lots_.lotsAfter;
}

void RVClosingTransaction::lotStateWillChange(const LotState &oldState, const LotState &newState)
{
    // The closing gives back the lots it closed and takes those it closes now. A lot another
    // closing holds as well stays closed by that one; the realized lots count their holders alike.
    for (const Ref<RVLot> &lot : oldState.closed)
        lot->removeClosingTrade(oldState.closing);
    for (const Ref<RVLot> &lot : newState.closed)
        lot->addClosingTrade(newState.closing);

    const Ref<RVPortfolio> oldPortfolio = oldState.recordedIn.lock();
    const Ref<RVPortfolio> newPortfolio = newState.recordedIn.lock();
    if (oldPortfolio && !oldState.closed.empty())
        oldPortfolio->removeClosedLots(oldState.closed);
    if (newPortfolio && !newState.closed.empty())
        newPortfolio->addClosedLots(newState.closed);
}

void RVClosingTransaction::deleteObject()
{
    giveBackClosedLots();
    RVTradeTransaction::deleteObject();
}

void RVClosingTransaction::giveBackClosedLots()
{
    LotState state = lots_;
    state.closed.clear();
    state.closing = nullptr;
    state.recordedIn = nullptr;
    replaceLotState(std::move(state));
}

void RVClosingTransaction::moveClosedLotsToPortfolio(RVPortfolio *portfolio)
{
    LotState state = lots_;
    state.recordedIn = isTransfer() ? nullptr : portfolio;
    replaceLotState(std::move(state));
}

// ---- RVIncomeTransaction ----

KIT_CLASS(RVIncomeTransaction, RVInstrumentTransaction)
{
    cls.dependentKey("amount", {"date"}).dependentKey("income", {"amount"});
}

RVIncomeCategory *RVIncomeTransaction::incomeCategory() const
{
    return RVCachedCast<RVIncomeCategory>(object(u"incomeCategory"));
}

void RVIncomeTransaction::setIncomeCategory(RVIncomeCategory *category) { setObject(u"incomeCategory", category); }

std::optional<QString> RVIncomeTransaction::incomeCategoryName() const
{
    const RVIncomeCategory *category = incomeCategory();
    if (!category)
        return std::nullopt;
    return category->name();
}

QString RVIncomeTransaction::typeCode() const { return RVTransactionTypes::incomeTypeCode(); }

QString RVIncomeTransaction::type() const { return RVTransactionTypes::incomeType(incomeCategoryName()); }

const RVInstrumentTransaction::LotSet &RVIncomeTransaction::updateLotsWithLotsBeforeTransaction(const LotSet *before,
                                                                                                RVError *)
{
    RVLotChain::Update update = RVLotChain::incomeUpdate(lotsOrNone(before));
    LotState state;
    state.lotsAfter = std::move(update.lotsAfter);
    replaceLotState(std::move(state));
    return lots_.lotsAfter;
}

// ---- RVSplitTransaction ----

KIT_CLASS(RVSplitTransaction, RVInstrumentTransaction)
{
    cls.property("splitRatio", &RVSplitTransaction::splitRatio)
        .dependentKey("type", {"denominator", "numerator"})
        .dependentKey("typeCode", {"type"});
}

Ref<RVSplitTransaction> RVSplitTransaction::splitTransactionWithPortfolio(RVPortfolio *portfolio,
                                                                          RVManagedObject *instrument,
                                                                          const Decimal &denominator,
                                                                          const Decimal &numerator,
                                                                          const kit::Date &date)
{
    kit::ManagedObjectContext *context = portfolio ? portfolio->managedObjectContext() : nullptr;
    FactoryScope scope(portfolio, context);
    Ref<kit::ManagedObject> object = context ? context->insertNewObject(u"SplitTransaction") : nullptr;
    Ref<RVSplitTransaction> t(RVCachedCast<RVSplitTransaction>(object.get()));
    KIT_ASSERT_MSG(t, "Failed to create split transaction");
    t->setInstrument(instrument);
    {
        UnseenFill fill(t.get());
        t->setDenominator(denominator);
        t->setNumerator(numerator);
        t->setDate(date);
    }
    t->setPortfolio(portfolio);
    return t;
}

std::optional<Decimal> RVSplitTransaction::numerator() const
{
    thread_local constinit RVInheritedProperty property(u"numerator");
    return property.decimal(this);
}

void RVSplitTransaction::setNumerator(const std::optional<Decimal> &numerator)
{
    thread_local constinit RVInheritedProperty property(u"numerator");
    if (fillsInUnseen() && property.setPrimitiveDecimal(this, numerator))
        return;
    setDecimalValue(u"numerator", numerator);
}

std::optional<Decimal> RVSplitTransaction::denominator() const
{
    thread_local constinit RVInheritedProperty property(u"denominator");
    return property.decimal(this);
}

void RVSplitTransaction::setDenominator(const std::optional<Decimal> &denominator)
{
    thread_local constinit RVInheritedProperty property(u"denominator");
    if (fillsInUnseen() && property.setPrimitiveDecimal(this, denominator))
        return;
    setDecimalValue(u"denominator", denominator);
}

std::optional<Decimal> RVSplitTransaction::splitRatio() const
{
    const std::optional<Decimal> n = numerator(), d = denominator();
    if (!n || !d || d->isZero() || d->isNaN())
        return std::nullopt;
    return *n / *d;
}

QString RVSplitTransaction::typeCode() const
{
    return RVTransactionTypes::splitTypeCode(denominator().value_or(Decimal()), numerator().value_or(Decimal()));
}

QString RVSplitTransaction::type() const
{
    return RVTransactionTypes::splitType(denominator().value_or(Decimal()), numerator().value_or(Decimal()));
}

const RVInstrumentTransaction::LotSet &RVSplitTransaction::updateLotsWithLotsBeforeTransaction(const LotSet *before,
                                                                                               RVError *error)
{
    RVLotChain::Update update;
    RVLotChain::splitUpdate(lotsOrNone(before), numerator().value_or(Decimal()), denominator().value_or(Decimal()),
                            id(), &update, error);
    LotState state;
    state.lotsAfter = std::move(update.lotsAfter);
    state.created = std::move(update.createdLots);
    replaceLotState(std::move(state));
    return lots_.lotsAfter;
}

// ---- RVCostBasisAdjustingTransaction ----

KIT_CLASS(RVCostBasisAdjustingTransaction, RVInstrumentTransaction) { cls.dependentKey("amount", {"date"}); }

std::optional<Decimal> RVCostBasisAdjustingTransaction::adjustment() const
{
    thread_local constinit RVInheritedProperty property(u"adjustment");
    return property.decimal(this);
}

void RVCostBasisAdjustingTransaction::setAdjustment(const std::optional<Decimal> &adjustment)
{
    setDecimalValue(u"adjustment", adjustment);
}

Decimal RVCostBasisAdjustingTransaction::effectiveAdjustment() const
{
    if (const std::optional<Decimal> a = adjustment(); a && !a->isNaN())
        return *a;
    const std::optional<Decimal> a = amount();
    return a && !a->isNaN() ? *a : Decimal();
}

Decimal RVCostBasisAdjustingTransaction::appliedAdjustment() const
{
    // The lot update leaves no lots after exactly when it found no shares to spread over.
    return lots_.lotsAfter.empty() ? Decimal() : effectiveAdjustment();
}

QString RVCostBasisAdjustingTransaction::typeCode() const
{
    return RVTransactionTypes::costBasisAdjustmentTypeCode(amount());
}

QString RVCostBasisAdjustingTransaction::type() const { return RVTransactionTypes::costBasisAdjustmentType(amount()); }

const RVInstrumentTransaction::LotSet &RVCostBasisAdjustingTransaction::updateLotsWithLotsBeforeTransaction(
    const LotSet *before, RVError *)
{
    RVLotChain::Update update = RVLotChain::costBasisAdjustmentUpdate(lotsOrNone(before), effectiveAdjustment(), id());
    LotState state;
    state.lotsAfter = std::move(update.lotsAfter);
    state.created = std::move(update.createdLots);
    replaceLotState(std::move(state));
    return lots_.lotsAfter;
}
