#include "RVPortfolio.h"

#include "foundation/RVErrorCodes.h"

#include "ManagedObjectContextExtensions.h"
#include "RVCachedCast.h"
#include "RVCurrencyConversion.h"
#include "RVInheritedProperty.h"
#include "RVPortfolioFolder.h"
#include "RVTransactionEditScope.h"
#include "RVTransactions.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/EntityDescription.h"
#include "kit/ManagedObjectModel.h"
#include "kit/RunLoop.h"
#include "kit/Format.h"
#include "kit/UndoManager.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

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
    KIT_ASSERT_MSG(portfolio, "Failed to create portfolio");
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

std::vector<RVPortfolio *> RVPortfolio::descendantPortfolios() const { return {const_cast<RVPortfolio *>(this)}; }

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
    // A replay from a date starts from the lots before it: those of the whole history first.
    replayIfPending();
    if (bulk_) {
        noteReplay(instrument, date);
        return;
    }
    const std::vector<RVInstrumentTransaction *> chain = chainOf(instrument);
    auto it = firstFrom(chain, date);
    const LotSet *before = it == chain.begin() ? nullptr : &(*(it - 1))->lotsAfterTransaction();
    // The realized lots the closings of the chain give back and take are heard of once.
    const ClosedLotsChange closedLotsChange(this);
    for (; it != chain.end(); ++it) {
        (*it)->updateLotsInPortfolio(this, before);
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
    // An empty action name leaves the undo grouping to the caller.
    undo_ = context && !actionName.isEmpty() ? context->undoManager() : nullptr;
    if (undo_) {
        undo_->beginUndoGrouping();
        undo_->setActionName(actionName);
    }
    portfolio_->beginBulkInsertion();
    open_ = true;
}

RVPortfolio::BulkInsertion::~BulkInsertion() { finish(); }

bool RVPortfolio::BulkInsertion::finish()
{
    if (!open_)
        return true;
    open_ = false;
    const bool replayed = portfolio_->endBulkInsertion(pause_, pauseInterval_);
    if (undo_)
        undo_->endUndoGrouping();
    return replayed;
}

void RVPortfolio::beginBulkInsertion()
{
    replayIfPending();
    if (bulk_) {
        ++bulk_->depth;
        return;
    }
    bulk_ = std::make_unique<BulkState>();
    bulk_->depth = 1;
    suspendTransactionObservers();
}

bool RVPortfolio::endBulkInsertion(const BulkInsertion::Pause &pause, int pauseInterval)
{
    KIT_ASSERT_MAIN_THREAD();
    if (!bulk_ || --bulk_->depth > 0)
        return true;
    const std::unique_ptr<BulkState> done = std::move(bulk_);
    // Each noted instrument from its earliest noted date, as updateLotsForInstrument replays it, with
    // the pause heard between transactions once its interval has passed.
    const auto interval = std::chrono::milliseconds(std::max(pauseInterval, 0));
    auto lastPause = std::chrono::steady_clock::now();
    bool replayed = true;
    if (pause)
        holdPositionBuilds();
    // The realized lots the closings give back and take are heard of once a slice of the replay
    // (what runs in the pause may read them).
    std::optional<ClosedLotsChange> closedLotsChange(std::in_place, this);
    for (const Ref<RVManagedObject> &instrument : done->instruments) {
        const std::vector<RVInstrumentTransaction *> chain = chainOf(instrument.get());
        auto it = firstFrom(chain, done->from.at(instrument.get()));
        const LotSet *before = it == chain.begin() ? nullptr : &(*(it - 1))->lotsAfterTransaction();
        for (; it != chain.end() && replayed; ++it) {
            (*it)->updateLotsInPortfolio(this, before);
            before = &(*it)->lotsAfterTransaction();
            if (pause && std::chrono::steady_clock::now() - lastPause >= interval) {
                closedLotsChange.reset();
                replayed = pause();
                closedLotsChange.emplace(this);
                lastPause = std::chrono::steady_clock::now();
            }
        }
        if (!replayed)
            break;
    }
    closedLotsChange.reset();
    // The last slice of the replay and the build of the positions are blocks of their own.
    if (pause && replayed)
        replayed = pause();
    if (pause)
        releasePositionBuilds();
    resumeTransactionObservers();
    if (!replayed) {
        // The lots of the instruments not replayed are not current, and the insertion is about to be
        // undone: no position is built over them now, and the next build (after the undo) is a whole
        // one, since what the book would take up by change rests on those lots.
        forgetBook();
        updatePositions();
        return false;
    }
    if (!isDeleted() && !isFault() && managedObjectContext())
        buildPositions();
    return true;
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

// The rebuild's word with its caller: heard between instruments once its interval has passed, with undo
// registration on again meanwhile (what runs in the caller's turn may be an edit of the user's).
struct RVPortfolio::RebuildTurns
{
    const RebuildProgress *progress = nullptr;
    kit::UndoManager *undo = nullptr;
    std::size_t replayed = 0;
    std::size_t count = 0;
    std::chrono::milliseconds interval{50};
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    bool stopped = false;

    bool hear()
    {
        if (stopped)
            return false;
        if (!progress || !*progress || std::chrono::steady_clock::now() - last < interval)
            return true;
        if (undo)
            undo->enableUndoRegistration();
        stopped = !(*progress)(replayed, count);
        if (undo)
            undo->disableUndoRegistration();
        last = std::chrono::steady_clock::now();
        return !stopped;
    }
};

bool RVPortfolio::replayAll(RebuildTurns *turns)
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
        {
            // The realized lots the chain's closings give back and take are heard of once.
            const ClosedLotsChange closedLotsChange(this);
            const LotSet *before = nullptr;
            for (RVInstrumentTransaction *t : chain) {
                t->updateLotsInPortfolio(this, before);
                before = &t->lotsAfterTransaction();
            }
        }
        if (turns) {
            turns->replayed += chain.size();
            if (!turns->hear())
                return false;
        }
    }
    return true;
}

void RVPortfolio::updateLotsForAllInstruments() { rebuildLots(nullptr); }

bool RVPortfolio::rebuildLots(RebuildTurns *turns)
{
    replayIfPending();
    countingEverything_ = true;
    willChangeValueForKey(u"transactions");
    forgetBook();
    // Stopped, the instruments replayed keep their new lots and the others their old ones: the
    // positions are built over those.
    const bool whole = replayAll(turns);
    buildPositions();
    didChangeValueForKey(u"transactions");
    countingEverything_ = false;
    return whole;
}

bool RVPortfolio::rebuildAllPortfolios(kit::ManagedObjectContext *context, RVError *error,
                                       const RebuildProgress &progress, bool *stopped, int intervalMilliseconds)
{
    KIT_ASSERT_MAIN_THREAD();
    if (stopped)
        *stopped = false;
    if (!context)
        return true;
    context->processPendingChanges();
    kit::UndoManager *undo = context->undoManager();
    if (undo)
        undo->disableUndoRegistration();
    const std::optional<RVManagedObjectList> portfolios =
        fetchEntityWithName(context, QStringLiteral("Portfolio"), kit::Predicate(), error);
    RebuildTurns turns;
    turns.progress = &progress;
    turns.undo = undo;
    turns.interval = std::chrono::milliseconds(std::max(intervalMilliseconds, 0));
    if (portfolios) {
        std::vector<kit::Ref<RVPortfolio>> all;
        for (const auto &object : *portfolios)
            if (auto *portfolio = RVCachedCast<RVPortfolio>(object.get())) {
                all.emplace_back(portfolio);
                turns.count += portfolio->objects(u"transactions").size();
            }
        for (const kit::Ref<RVPortfolio> &portfolio : all) {
            // One deleted in a turn of the caller's is left.
            if (portfolio->isDeleted() || !portfolio->managedObjectContext())
                continue;
            if (!portfolio->rebuildLots(&turns))
                break;
        }
    }
    context->processPendingChanges();
    if (undo)
        undo->enableUndoRegistration();
    if (stopped)
        *stopped = turns.stopped;
    return portfolios.has_value();
}

namespace {

bool isEntity(const kit::ManagedObject *object, const QString &name)
{
    if (!object || !object->entity() || !object->managedObjectContext())
        return false;
    const kit::EntityDescription *entity = object->managedObjectContext()->model().entityNamed(name);
    return entity && object->entity()->isKindOf(entity);
}

Ref<kit::ManagedObject> duplicateTree(kit::ManagedObject *source, kit::ManagedObject *parent, int depth)
{
    kit::ManagedObjectContext *context = source->managedObjectContext();
    if (!context || depth > 64)
        return {};
    Ref<kit::ManagedObject> copy = context->insertNewObject(source->entity());
    for (const char16_t *key : {u"name", u"currency"})
        copy->setValue(key, source->value(key));
    copy->setObject(u"parent", parent);
    if (isEntity(source, QStringLiteral("PortfolioFolder"))) {
        const std::vector<kit::ManagedObject *> contents = source->objects(u"contents");
        for (kit::ManagedObject *child : contents)
            duplicateTree(child, copy.get(), depth + 1);
        return copy;
    }
    auto *original = RVCachedCast<RVPortfolio>(source);
    auto *portfolio = RVCachedCast<RVPortfolio>(copy.get());
    if (!original || !portfolio)
        return copy;
    std::unordered_map<const kit::ManagedObject *, kit::ManagedObject *> copies;
    std::vector<std::pair<RVClosingTransaction *, RVClosingTransaction *>> closings;
    // The copies join the new portfolio at once; it replays every instrument when they are all in.
    RVPortfolio::BulkInsertion insertion(portfolio, QString());
    for (RVTransaction *transaction : original->transactions()) {
        Ref<kit::ManagedObject> made = transaction->copy();
        auto *madeTransaction = RVCachedCast<RVTransaction>(made.get());
        if (!madeTransaction)
            continue;
        madeTransaction->setPortfolio(portfolio);
        copies[transaction] = madeTransaction;
        if (auto *closing = RVCachedCast<RVClosingTransaction>(transaction))
            closings.emplace_back(closing, RVCachedCast<RVClosingTransaction>(madeTransaction));
    }
    // The specific lots a closing names point at the copies of their opening transactions.
    for (const auto &[closing, closingCopy] : closings) {
        if (!closingCopy)
            continue;
        for (kit::ManagedObject *object : closing->objects(u"specificLots")) {
            auto *specifier = RVCachedCast<RVLotSpecifier>(object);
            if (!specifier || !specifier->openingTransaction())
                continue;
            auto found = copies.find(specifier->openingTransaction());
            auto *opening = found == copies.end() ? nullptr : RVCachedCast<RVOpeningTransaction>(found->second);
            if (opening && specifier->quantity())
                RVLotSpecifier::lotSpecifierWithOpeningTransaction(opening, *specifier->quantity(), closingCopy);
        }
    }
    insertion.finish();
    portfolio->updateLotsForAllInstruments();
    return copy;
}

} // namespace

Ref<kit::ManagedObject> RVPortfolio::duplicatePortfolioTree(kit::ManagedObject *source)
{
    KIT_ASSERT_MAIN_THREAD();
    if (!isEntity(source, QStringLiteral("AbstractPortfolio")))
        return {};
    return duplicateTree(source, source->object(u"parent"), 0);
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
    // The instruments of this portfolio first, then those of each source, each from the far past.
    RVTransactionEditScope scope(context, kit::localized("Move Transactions"),
                                 RVTransactionEditScope::Replay::FromFarPast);
    for (RVTransaction *t : transactions)
        if (t->portfolio() != this)
            scope.noteReplay(this, t->instrument(), kit::Date::distantPast());
    for (RVTransaction *t : transactions) {
        if (t->portfolio() == this)
            continue;
        // Setting the portfolio notes the source's instrument with the scope.
        if (auto *closing = RVCachedCast<RVClosingTransaction>(t))
            closing->moveClosedLotsToPortfolio(this);
        t->setPortfolio(this);
    }
    scope.close();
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
    // Undoing the deletion gives back the lots the portfolio had: it has them first. Its
    // transactions keep them while it is deleted, even once it has left the context at a save.
    replayIfPending();
    keepsLotsWhileDeleted_ = true;
    // Its realized lots go with it; undo gives them back (the closings that hold them come back
    // with their lot states), redo takes them again.
    if (kit::ManagedObjectContext *context = managedObjectContext())
        holdRealizedLots(context, std::make_shared<RecordedLots>(), true);
    else
        setClosedLots({});
    // Its transactions go with it (they cascade) at once: each list they leave, an instrument's
    // transactions, loses them in one pass and is announced once, not once a transaction.
    if (kit::ManagedObjectContext *context = managedObjectContext())
        context->deleteObjects({this});
}

void RVPortfolio::holdRealizedLots(kit::ManagedObjectContext *context, const std::shared_ptr<RecordedLots> &lots,
                                   bool take)
{
    if (take)
        *lots = takeClosedLots();
    else
        addRecordedLots(*lots);
    kit::UndoManager *undo = context->undoManager();
    if (!undo || !undo->isUndoRegistrationEnabled())
        return;
    undo->registerUndo(context, [self = Ref<RVPortfolio>(this), context, lots, take] {
        self->holdRealizedLots(context, lots, !take);
    });
}

namespace {

bool defersReplayAtFetch = true;

// The portfolios read on the main thread whose lots wait, in the order they were read.
std::vector<kit::WeakRef<RVPortfolio>> &waitingPortfolios()
{
    static std::vector<kit::WeakRef<RVPortfolio>> waiting;
    return waiting;
}

// What the loop runs next: one portfolio replayed, then the next turn while any waits.
const char replayTurn = 0;

void scheduleIdleTurn()
{
    // At a pass of its own after the others (the window's paint, input and position rebuilds run
    // before it).
    kit::RunLoop::main().performNextPass(
        [] {
            // One portfolio a turn: the window answers between two.
            std::vector<kit::WeakRef<RVPortfolio>> &waiting = waitingPortfolios();
            while (!waiting.empty()) {
                const kit::Ref<RVPortfolio> portfolio = waiting.front().lock();
                waiting.erase(waiting.begin());
                if (portfolio && portfolio->isReplayPending()) {
                    portfolio->replayIfPending();
                    break;
                }
            }
            if (!waiting.empty())
                scheduleIdleTurn();
        },
        1000, kit::RunLoopMode::Default, &replayTurn);
}

} // namespace

void RVPortfolio::setDefersReplayAtFetch(bool defers)
{
    KIT_ASSERT_MAIN_THREAD();
    defersReplayAtFetch = defers;
}

void RVPortfolio::awakeFromFetch()
{
    // Lots are derived, not stored: the portfolio replays its instruments before it builds its
    // positions. Read on the main thread, it does so when first asked: what the first window does
    // not show is not replayed before the window is painted. One that an undo brings back after it
    // left the context at a save has its transactions with the lots they had (nothing changes them
    // out of the context, and the undo gave back everything done after the deletion): it only
    // builds its positions again, at a pass of its own (after the window's turn, when the window
    // runs the undo: not in the pass of the undo's save) or when first asked.
    replayKeepsLots_ = keepsLotsWhileDeleted_ && !replayPending_;
    if (defersReplayAtFetch && kit::isMainThread() && !replayPending_) {
        RVManagedObject::awakeFromFetch();
        replayPending_ = true;
        RVPendingReplays::waiting.fetch_add(1, std::memory_order_relaxed);
        std::vector<kit::WeakRef<RVPortfolio>> &waiting = waitingPortfolios();
        // Portfolios of stores closed meanwhile leave the list now and then.
        if (waiting.size() % 256 == 255)
            std::erase_if(waiting, [](const kit::WeakRef<RVPortfolio> &weak) {
                const Ref<RVPortfolio> portfolio = weak.lock();
                return !portfolio || !portfolio->isReplayPending();
            });
        waiting.emplace_back(this);
        if (replayKeepsLots_)
            updatePositions();
        return;
    }
    replayPending_ = true;
    RVPendingReplays::waiting.fetch_add(1, std::memory_order_relaxed);
    RVManagedObject::awakeFromFetch();
    replayIfPending();
}

void RVPortfolio::replayIfPending()
{
    if (!replayPending_)
        return;
    replayPending_ = false;
    RVPendingReplays::waiting.fetch_sub(1, std::memory_order_relaxed);
    kit::ManagedObjectContext *context = managedObjectContext();
    if (!context || isDeleted() || isFault())
        return;
    if (std::exchange(replayKeepsLots_, false)) {
        awakeDerivedValues();
        return;
    }
    // Nothing of this is an edit to undo. The replay's own reads of the lots ask for nothing.
    kit::UndoManager *undo = context->undoManager();
    if (undo)
        undo->disableUndoRegistration();
    ++RVPendingReplays::running;
    replayAll();
    --RVPendingReplays::running;
    if (undo)
        undo->enableUndoRegistration();
    awakeDerivedValues();
}

void RVPortfolio::replayPendingPortfoliosInTurns()
{
    KIT_ASSERT_MAIN_THREAD();
    kit::RunLoop::main().cancelPerforms(&replayTurn);
    if (!waitingPortfolios().empty())
        scheduleIdleTurn();
}

RVPortfolio::~RVPortfolio()
{
    if (replayPending_)
        RVPendingReplays::waiting.fetch_sub(1, std::memory_order_relaxed);
}

void RVPortfolio::replayPendingPortfolios(kit::ManagedObjectContext *context)
{
    if (!RVPendingReplays::mayWait() || !kit::isMainThread())
        return;
    // A replay may read others into the list: a copy is walked.
    const std::vector<kit::WeakRef<RVPortfolio>> waiting = waitingPortfolios();
    for (const kit::WeakRef<RVPortfolio> &weak : waiting)
        if (const Ref<RVPortfolio> portfolio = weak.lock(); portfolio && portfolio->managedObjectContext() == context)
            portfolio->replayIfPending();
}

void RVPortfolio::didTurnIntoFault()
{
    // Read again, the portfolio replays again. A deleted one that a save let go keeps what its
    // transactions' lots are (keepsLotsWhileDeleted_): only an undo brings it back.
    if (replayPending_) {
        replayPending_ = false;
        RVPendingReplays::waiting.fetch_sub(1, std::memory_order_relaxed);
    }
    RVAbstractPortfolio::didTurnIntoFault();
}
