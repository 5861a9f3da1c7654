#include "RVPortfolio.h"

#include "foundation/RVErrorCodes.h"

#include "RVCachedCast.h"
#include "RVCurrencyConversion.h"
#include "RVInheritedProperty.h"
#include "RVPortfolioFolder.h"
#include "RVTransactions.h"

#include "RVAssert.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/Format.h"
#include "kit/UndoManager.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

using kit::Decimal;
using kit::Ref;
using kit::Value;

namespace {

// The first transaction of the chain dated on or after the date.
std::vector<RVInstrumentTransaction *>::const_iterator firstFrom(const std::vector<RVInstrumentTransaction *> &chain,
                                                                 const kit::Date &date)
{
    return std::partition_point(chain.begin(), chain.end(),
                                [&](const RVInstrumentTransaction *t) { return t->date() < date; });
}

// The first transaction of the chain dated after the date.
std::vector<RVInstrumentTransaction *>::const_iterator firstAfter(const std::vector<RVInstrumentTransaction *> &chain,
                                                                  const kit::Date &date)
{
    return std::partition_point(chain.begin(), chain.end(),
                                [&](const RVInstrumentTransaction *t) { return !(date < t->date()); });
}

} // namespace

void RVRegisterPortfolioClasses()
{
    kit::ManagedObjectContext::registerClass<RVPortfolio>(QStringLiteral("Portfolio"));
    kit::ManagedObjectContext::registerClass<RVPortfolioFolder>(QStringLiteral("PortfolioFolder"));
}

KIT_CLASS(RVPortfolio, RVAbstractPortfolio)
{
    cls.method("updateLotsForInstrument:atDate:", &RVPortfolio::updateLotsForInstrument)
        .method("updateLotsForAllInstruments", &RVPortfolio::updateLotsForAllInstruments)
        .method("longQuantityForInstrument:beforeDate:", &RVPortfolio::longQuantityForInstrument)
        .method("shortQuantityForInstrument:beforeDate:", &RVPortfolio::shortQuantityForInstrument)
        .method("openLotsForInstrument:atDate:", &RVPortfolio::openLotsForInstrumentAtDate);
}

Ref<RVPortfolio> RVPortfolio::portfolioWithCurrency(const QString &currency, const QString &name,
                                                    kit::ManagedObjectContext *context)
{
    if (!context)
        return nullptr;
    Ref<kit::ManagedObject> object = context->insertNewObject(u"Portfolio");
    Ref<RVPortfolio> portfolio(RVCachedCast<RVPortfolio>(object.get()));
    RV_ASSERT_MSG(portfolio, "Failed to create portfolio");
    portfolio->setCurrency(currency);
    portfolio->setName(name);
    return portfolio;
}

std::vector<RVTransaction *> RVPortfolio::transactions() const
{
    std::vector<RVTransaction *> result;
    const std::vector<kit::ManagedObject *> &members = objects(u"transactions");
    result.reserve(members.size());
    for (kit::ManagedObject *member : members)
        if (auto *t = RVCachedCast<RVTransaction>(member))
            result.push_back(t);
    return result;
}

std::vector<RVPortfolio *> RVPortfolio::descendantPortfolios() const
{
    return {const_cast<RVPortfolio *>(this)};
}

std::vector<RVInstrumentTransaction *> RVPortfolio::chainOf(RVManagedObject *instrument) const
{
    std::vector<RVInstrumentTransaction *> chain;
    RVInheritedProperty portfolioOf(u"portfolio"), instrumentOf(u"instrument");
    const auto take = [&](kit::ManagedObject *member) {
        auto *t = RVCachedCast<RVInstrumentTransaction>(member);
        if (t && !t->isDeleted() && portfolioOf.object(t) == this && t->instrument() == instrument)
            chain.push_back(t);
    };
    if (instrument) {
        // The instrument knows its transactions: the chain costs what the instrument has, not what
        // the portfolio has.
        const kit::ManagedObject *own = instrument;
        for (kit::ManagedObject *member : instrument->objects(u"instrumentTransactions")) {
            auto *t = RVCachedCast<RVInstrumentTransaction>(member);
            if (t && !t->isDeleted() && portfolioOf.object(t) == this && instrumentOf.object(t) == own)
                chain.push_back(t);
        }
    } else {
        for (kit::ManagedObject *member : objects(u"transactions"))
            take(member);
    }
    sortChronologically(chain);
    return chain;
}

RVInstrumentTransaction *RVPortfolio::latestTransactionForInstrument(RVManagedObject *instrument) const
{
    return latestTransactionForInstrumentAtDate(instrument, kit::Date::distantFuture());
}

RVInstrumentTransaction *RVPortfolio::latestTransactionForInstrument(RVManagedObject *instrument,
                                                                     const kit::Date &beforeDate) const
{
    const std::vector<RVInstrumentTransaction *> chain = chainOf(instrument);
    auto it = firstFrom(chain, beforeDate);
    return it == chain.begin() ? nullptr : *(it - 1);
}

RVInstrumentTransaction *RVPortfolio::latestTransactionForInstrumentAtDate(RVManagedObject *instrument,
                                                                           const kit::Date &date) const
{
    const std::vector<RVInstrumentTransaction *> chain = chainOf(instrument);
    auto it = firstAfter(chain, date);
    return it == chain.begin() ? nullptr : *(it - 1);
}

std::optional<RVPortfolio::LotSet> RVPortfolio::openLotsForInstrument(RVManagedObject *instrument,
                                                                      const kit::Date &before) const
{
    const RVInstrumentTransaction *latest = latestTransactionForInstrument(instrument, before);
    if (!latest)
        return std::nullopt;
    return latest->lotsAfterTransaction();
}

std::optional<RVPortfolio::LotSet> RVPortfolio::openLotsForInstrumentAtDate(RVManagedObject *instrument,
                                                                            const kit::Date &date) const
{
    const RVInstrumentTransaction *latest = latestTransactionForInstrumentAtDate(instrument, date);
    if (!latest)
        return std::nullopt;
    return latest->lotsAfterTransaction();
}

std::optional<Decimal> RVPortfolio::longQuantityForInstrument(RVManagedObject *instrument,
                                                              const kit::Date &before) const
{
    const std::optional<LotSet> lots = openLotsForInstrument(instrument, before);
    if (!lots)
        return std::nullopt;
    Decimal sum;
    for (const Ref<RVLot> &lot : *lots)
        if (lot->quantity().sign() > 0 && lot->openingTrade() && !lot->openingTrade()->isClosing)
            sum += lot->quantity();
    return sum;
}

std::optional<Decimal> RVPortfolio::shortQuantityForInstrument(RVManagedObject *instrument,
                                                               const kit::Date &before) const
{
    const std::optional<LotSet> lots = openLotsForInstrument(instrument, before);
    if (!lots)
        return std::nullopt;
    Decimal sum;
    for (const Ref<RVLot> &lot : *lots)
        if (lot->quantity().sign() < 0 && lot->openingTrade() && !lot->openingTrade()->isClosing)
            sum += lot->quantity();
    return -sum;
}

void RVPortfolio::updateLotsForInstrument(RVManagedObject *instrument, const kit::Date &date)
{
    if (bulk_) {
        noteReplay(instrument, date);
        return;
    }
    const std::vector<RVInstrumentTransaction *> chain = chainOf(instrument);
    auto it = firstFrom(chain, date);
    const LotSet *before = it == chain.begin() ? nullptr : &(*(it - 1))->lotsAfterTransaction();
    for (; it != chain.end(); ++it) {
        (*it)->updateLotsWithLotsBeforeTransaction(before, nullptr);
        before = &(*it)->lotsAfterTransaction();
    }
}

// ---- Bulk insertion ----

RVPortfolio::BulkInsertion::BulkInsertion(RVPortfolio *portfolio, const QString &actionName) : portfolio_(portfolio)
{
    KIT_ASSERT_MAIN_THREAD();
    if (!portfolio_)
        return;
    kit::ManagedObjectContext *context = portfolio_->managedObjectContext();
    undo_ = context ? context->undoManager() : nullptr;
    if (undo_) {
        undo_->beginUndoGrouping();
        undo_->setActionName(actionName);
    }
    portfolio_->beginBulkInsertion();
    open_ = true;
}

RVPortfolio::BulkInsertion::~BulkInsertion()
{
    finish();
}

void RVPortfolio::BulkInsertion::finish()
{
    if (!open_)
        return;
    open_ = false;
    portfolio_->endBulkInsertion();
    if (undo_)
        undo_->endUndoGrouping();
}

void RVPortfolio::beginBulkInsertion()
{
    if (bulk_) {
        ++bulk_->depth;
        return;
    }
    bulk_ = std::make_unique<BulkState>();
    bulk_->depth = 1;
    suspendTransactionObservers();
}

void RVPortfolio::endBulkInsertion()
{
    if (!bulk_ || --bulk_->depth > 0)
        return;
    const std::unique_ptr<BulkState> done = std::move(bulk_);
    for (const Ref<RVManagedObject> &instrument : done->instruments)
        updateLotsForInstrument(instrument.get(), done->from.at(instrument.get()));
    resumeTransactionObservers();
    if (!isDeleted() && !isFault() && managedObjectContext())
        buildPositions();
}

void RVPortfolio::noteReplay(RVManagedObject *instrument, const kit::Date &date)
{
    auto [it, added] = bulk_->from.try_emplace(instrument, date);
    if (added)
        bulk_->instruments.emplace_back(instrument);
    else if (date < it->second)
        it->second = date;
}

void RVPortfolio::transactionJoined(RVTransaction *transaction)
{
    if (!bulk_ || !transaction)
        return;
    if (auto *t = RVCachedCast<RVInstrumentTransaction>(transaction))
        noteReplay(t->instrument(), t->date());
}

void RVPortfolio::replayAll()
{
    // One pass over the transactions: each instrument's chain, then every chain replayed.
    std::unordered_map<RVManagedObject *, std::vector<RVInstrumentTransaction *>> chains;
    RVInheritedProperty instrumentOf(u"instrument");
    for (kit::ManagedObject *member : objects(u"transactions")) {
        auto *t = RVCachedCast<RVInstrumentTransaction>(member);
        if (t && !t->isDeleted())
            chains[RVCachedCast<RVManagedObject>(instrumentOf.object(t))].push_back(t);
    }
    for (auto &[instrument, chain] : chains) {
        sortChronologically(chain);
        const LotSet *before = nullptr;
        for (RVInstrumentTransaction *t : chain) {
            t->updateLotsWithLotsBeforeTransaction(before, nullptr);
            before = &t->lotsAfterTransaction();
        }
    }
}

void RVPortfolio::updateLotsForAllInstruments()
{
    countingEverything_ = true;
    willChangeValueForKey(u"transactions");
    forgetBook();
    replayAll();
    buildPositions();
    didChangeValueForKey(u"transactions");
    countingEverything_ = false;
}

bool RVPortfolio::addTransactionsFromArray(const std::vector<RVTransaction *> &transactions, RVError *error)
{
    kit::ManagedObjectContext *context = managedObjectContext();
    // Everything is checked before anything changes.
    for (RVTransaction *t : transactions) {
        if (!t || t->isDeleted() || t->managedObjectContext() != context || isDeleted()) {
            RVErrorDetailedSet(error, RVErrorDomain(), RVInvalidTransactionError, __FILE__, __LINE__,
                               kit::localized("The transactions could not be moved to the portfolio."),
                               RVLocalizedDescriptionKey);
            return false;
        }
    }
    kit::UndoManager *undo = context ? context->undoManager() : nullptr;
    if (undo) {
        undo->beginUndoGrouping();
        undo->setActionName(kit::localized("Move Transactions"));
    }

    std::vector<RVManagedObject *> ownInstruments;
    std::unordered_set<RVManagedObject *> ownSeen;
    std::vector<std::pair<Ref<RVPortfolio>, std::vector<RVManagedObject *>>> sources;
    for (RVTransaction *t : transactions) {
        RVPortfolio *source = t->portfolio();
        if (source == this)
            continue;
        if (RVManagedObject *instrument = t->instrument()) {
            if (ownSeen.insert(instrument).second)
                ownInstruments.push_back(instrument);
            if (source) {
                auto it = std::find_if(sources.begin(), sources.end(),
                                       [&](const auto &entry) { return entry.first.get() == source; });
                if (it == sources.end()) {
                    sources.emplace_back(Ref<RVPortfolio>(source), std::vector<RVManagedObject *>());
                    it = sources.end() - 1;
                }
                if (std::find(it->second.begin(), it->second.end(), instrument) == it->second.end())
                    it->second.push_back(instrument);
            }
        }
        if (auto *closing = RVCachedCast<RVClosingTransaction>(t))
            closing->moveClosedLotsToPortfolio(this);
        t->setPortfolio(this);
    }
    for (RVManagedObject *instrument : ownInstruments)
        updateLotsForInstrument(instrument, kit::Date::distantPast());
    for (const auto &[source, instruments] : sources)
        for (RVManagedObject *instrument : instruments)
            source->updateLotsForInstrument(instrument, kit::Date::distantPast());

    if (undo)
        undo->endUndoGrouping();
    return true;
}

bool RVPortfolio::validateCurrency(const Value &value, RVError *error)
{
    const QString code = value.isString() ? value.toString() : QString();
    if (code.isEmpty()) {
        RVErrorDetailedSet(error, RVErrorDomain(), RVGeneralError, __FILE__, __LINE__,
                           kit::localized("Cannot create a portfolio without a currency."), RVLocalizedDescriptionKey);
        return false;
    }
    if (!RVCurrencies().isKnownCurrency(code)) {
        RVErrorDetailedSet(error, RVErrorDomain(), RVGeneralError, __FILE__, __LINE__,
                           kit::format(kit::localized("Invalid currency code: %@"), code), RVLocalizedDescriptionKey);
        return false;
    }
    return true;
}

bool RVPortfolio::validateValueForKey(Value &value, QStringView key, QString *error)
{
    if (key == u"currency") {
        RVError problem;
        if (!validateCurrency(value, &problem)) {
            if (error)
                *error = problem.localizedDescription();
            return false;
        }
    }
    return RVAbstractPortfolio::validateValueForKey(value, key, error);
}

void RVPortfolio::deleteObject()
{
    setClosedLots({});
    RVAbstractPortfolio::deleteObject();
}

void RVPortfolio::awakeFromFetch()
{
    // Lots are derived, not stored: the portfolio replays its instruments before it builds its
    // positions. Nothing of this is an edit to undo.
    kit::ManagedObjectContext *context = managedObjectContext();
    kit::UndoManager *undo = context ? context->undoManager() : nullptr;
    if (undo)
        undo->disableUndoRegistration();
    replayAll();
    if (undo)
        undo->enableUndoRegistration();
    RVAbstractPortfolio::awakeFromFetch();
}
