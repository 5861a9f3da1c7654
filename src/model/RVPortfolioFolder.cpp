/*
 * Gives a folder the combined transactions and closed lots of its children, held as a mirror that
 * is rebuilt whole. An observer on the children schedules a rebuild for a later run loop pass; the
 * rebuild reads the direct children and then runs the parent folder's, so a change climbs towards
 * the root. Open lots, the currency and the portfolios below are worked out on each call by
 * recursion through contents(). Observing starts on insert or fetch and stops on deletion, fault
 * or destruction.
 */
#include "RVPortfolioFolder.h"

#include "RVPortfolio.h"
#include "RVTransactions.h"

#include "foundation/RVCollectionObserver.h"
#include "foundation/RVLog.h"

#include "kit/RunLoop.h"

#include <algorithm>
#include <unordered_set>

using kit::Ref;

KIT_CLASS(RVPortfolioFolder, RVAbstractPortfolio)
{
    cls.property("transactions", &RVPortfolioFolder::transactions)
        .property("contents", &RVPortfolioFolder::contents)
        .property("currency", &RVPortfolioFolder::currency);
}

RVPortfolioFolder::RVPortfolioFolder() = default;

RVPortfolioFolder::~RVPortfolioFolder() { stopObservingSubportfolios(); }

std::vector<RVAbstractPortfolio *> RVPortfolioFolder::contents() const
{
    std::vector<RVAbstractPortfolio *> children;
    for (kit::ManagedObject *member : objects(u"contents"))
        if (auto *child = dynamic_cast<RVAbstractPortfolio *>(member); child && !child->isDeleted())
            children.push_back(child);
    // Names that differ only in case tie and fall back to the primary key, so the order is
    // repeatable; currency() depends on it, since it answers from the first suitable child.
    std::stable_sort(children.begin(), children.end(), [](const RVAbstractPortfolio *a, const RVAbstractPortfolio *b) {
        const int c = QString::compare(a->name(), b->name(), Qt::CaseInsensitive);
        if (c != 0)
            return c < 0;
        return a->primaryKey() < b->primaryKey();
    });
    return children;
}

std::vector<RVTransaction *> RVPortfolioFolder::transactions() const
{
    std::vector<RVTransaction *> result;
    result.reserve(transactions_.size());
    // The mirror holds references until the next rebuild, so a transaction deleted meanwhile is
    // filtered out here.
    for (const Ref<RVTransaction> &t : transactions_)
        if (!t->isDeleted())
            result.push_back(t.get());
    return result;
}

std::vector<RVPortfolio *> RVPortfolioFolder::descendantPortfolios() const
{
    std::vector<RVPortfolio *> result;
    std::unordered_set<RVPortfolio *> seen;
    for (RVAbstractPortfolio *child : contents())
        for (RVPortfolio *p : child->descendantPortfolios())
            if (seen.insert(p).second)
                result.push_back(p);
    return result;
}

std::optional<RVAbstractPortfolio::LotSet> RVPortfolioFolder::openLotsForInstrument(RVManagedObject *instrument,
                                                                                    const kit::Date &before) const
{
    std::optional<LotSet> result;
    for (RVAbstractPortfolio *child : contents()) {
        const std::optional<LotSet> lots = child->openLotsForInstrument(instrument, before);
        if (!lots)
            continue;
        // The result is created only when a child answers, which keeps "no child has lots to
        // report" (nullopt) apart from an empty set.
        if (!result)
            result.emplace();
        result->insert(result->end(), lots->begin(), lots->end());
    }
    return result;
}

QString RVPortfolioFolder::currency() const
{
    const std::vector<RVAbstractPortfolio *> children = contents();
    if (children.empty()) {
        const RVAbstractPortfolio *p = parent();
        return p ? p->currency() : QString();
    }
    // An empty folder asks its parent, so the parent must skip empty folders or the two would call
    // each other without end. With one empty folder as its only child, a folder answers an empty
    // string.
    for (RVAbstractPortfolio *child : children) {
        auto *folder = dynamic_cast<RVPortfolioFolder *>(child);
        if (!folder || !folder->contents().empty())
            return child->currency();
    }
    return QString();
}

void RVPortfolioFolder::setMirroredTransactions(std::vector<Ref<RVTransaction>> transactions)
{
    willChangeValueForKey(u"transactions");
    transactions_ = std::move(transactions);
    didChangeValueForKey(u"transactions");
}

void RVPortfolioFolder::scheduleRebuild()
{
    // Several changes before the pass runs cost one rebuild.
    if (rebuildScheduled_)
        return;
    rebuildScheduled_ = true;
    // The queued block holds no strong reference, so it does not keep the folder alive.
    kit::WeakRef<RVPortfolioFolder> weak(this);
    kit::RunLoop::current().performNextPass(
        [weak] {
            if (Ref<RVPortfolioFolder> self = weak.lock())
                self->rebuildTransactionsAndClosedLots();
        },
        0, kit::RunLoopMode::Default, this);
}

void RVPortfolioFolder::rebuildTransactionsAndClosedLots()
{
    // Cleared before the early return, so that a later change can schedule again.
    rebuildScheduled_ = false;
    if (isFault() || isDeleted()) {
        RVLog(QStringLiteral("%s: isFault = %d, isDeleted = %d"), Q_FUNC_INFO, int(isFault()), int(isDeleted()));
        return;
    }
    {
        DerivedChangeScope scope(managedObjectContext());
        std::vector<Ref<RVTransaction>> transactions;
        LotSet closed;
        // A transaction or lot reached through two children is kept once, at its first place.
        std::unordered_set<const kit::Object *> seenTransactions, seenLots;
        for (RVAbstractPortfolio *child : contents()) {
            for (RVTransaction *t : child->transactions())
                if (seenTransactions.insert(t).second)
                    transactions.emplace_back(t);
            for (const Ref<RVLot> &lot : child->closedLots())
                if (seenLots.insert(lot.get()).second)
                    closed.push_back(lot);
        }
        setMirroredTransactions(std::move(transactions));
        setClosedLots(std::move(closed));
    }
    // Runs after this folder's mirror is set, because the parent's rebuild reads it through
    // transactions() and closedLots().
    if (auto *folder = dynamic_cast<RVPortfolioFolder *>(parent()))
        folder->rebuildTransactionsAndClosedLots();
}

void RVPortfolioFolder::replayPendingLotsNow()
{
    bool replayed = false;
    for (RVPortfolio *portfolio : descendantPortfolios())
        if (portfolio->isReplayPending()) {
            portfolio->replayIfPending();
            replayed = true;
        }
    // One rebuild follows all the replays, and none when nothing was pending; positions are built
    // after it.
    if (!replayed || isFault() || isDeleted())
        return;
    rebuildTransactionsAndClosedLots();
    buildPositions();
}

void RVPortfolioFolder::beginObservingSubportfolios()
{
    // Makes repeated calls harmless, which willSave() relies on.
    if (subportfolioObserver_)
        return;
    subportfolioObserver_ = std::make_unique<RVCollectionObserver>(
        this, u"contents", QStringList{QStringLiteral("transactions"), QStringLiteral("closedLots")},
        &RVPortfolioFolder::scheduleRebuild);
}

void RVPortfolioFolder::stopObservingSubportfolios() { subportfolioObserver_.reset(); }

void RVPortfolioFolder::deleteObject()
{
    // The pending rebuild and the observer go first, so neither refills the lists cleared below.
    // The flag is reset by hand because the cancelled block would have done it.
    kit::RunLoop::current().cancelPerforms(this);
    rebuildScheduled_ = false;
    stopObservingSubportfolios();
    {
        DerivedChangeScope scope(managedObjectContext());
        setMirroredTransactions({});
        setClosedLots({});
    }
    RVAbstractPortfolio::deleteObject();
}

void RVPortfolioFolder::awakeFromInsert()
{
    RVAbstractPortfolio::awakeFromInsert();
    beginObservingSubportfolios();
    rebuildTransactionsAndClosedLots();
}

void RVPortfolioFolder::awakeFromFetch()
{
    RVAbstractPortfolio::awakeFromFetch();
    beginObservingSubportfolios();
    rebuildTransactionsAndClosedLots();
}

void RVPortfolioFolder::willSave()
{
    RVAbstractPortfolio::willSave();
    if (isDeleted())
        stopObservingSubportfolios();
    else
        beginObservingSubportfolios();
}

void RVPortfolioFolder::didTurnIntoFault()
{
    stopObservingSubportfolios();
    // Releases the transactions without a change notification; awakeFromFetch() fills the mirror
    // again.
    transactions_.clear();
    RVAbstractPortfolio::didTurnIntoFault();
}
