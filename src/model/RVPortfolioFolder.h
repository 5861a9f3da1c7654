#pragma once

// RVPortfolioFolder — a folder of portfolios and folders (entity "PortfolioFolder"). Its
// transactions and realized lots mirror the union of its children's: the folder observes its
// children and rebuilds both mirrors at the next pass of the run loop (order 0, before the position
// rebuilds of order 100), with undo registration off, then rebuilds its parent's mirrors at once.
// The mirrors are derived and held in memory; no transaction's own portfolio changes.
//
// Its currency is that of its first child in name order that is a portfolio or a folder with
// children (its parent's when it has no children); amounts of children in other currencies count in
// the folder's currency at their dates.

#include "RVAbstractPortfolio.h"

#include <memory>
#include <vector>

class RVCollectionObserver;

class RVPortfolioFolder : public RVAbstractPortfolio
{
    KIT_OBJECT(RVPortfolioFolder)
public:
    RVPortfolioFolder();
    ~RVPortfolioFolder() override;

    // The children, in name order.
    std::vector<RVAbstractPortfolio *> contents() const;

    std::vector<RVTransaction *> transactions() const override;
    std::vector<RVPortfolio *> descendantPortfolios() const override;
    std::optional<LotSet> openLotsForInstrument(RVManagedObject *instrument, const kit::Date &before) const override;
    using RVAbstractPortfolio::openLotsForInstrument;
    QString currency() const override;

    bool isMirrorRebuildScheduled() const { return rebuildScheduled_; }
    // Rebuilds both mirrors now, then the parent's.
    void rebuildTransactionsAndClosedLots();

    // Cancels the pending mirror rebuild, empties the mirrors, then deletes the folder.
    void deleteObject() override;
    void awakeFromInsert() override;
    void awakeFromFetch() override;
    void willSave() override;
    void didTurnIntoFault() override;

protected:
    // The portfolios under it whose lots wait are replayed, then the mirrors and positions made
    // again over them.
    void replayPendingLotsNow() override;

private:
    void beginObservingSubportfolios();
    void stopObservingSubportfolios();
    void scheduleRebuild();
    void setMirroredTransactions(std::vector<kit::Ref<RVTransaction>> transactions);

    std::vector<kit::Ref<RVTransaction>> transactions_;
    std::unique_ptr<RVCollectionObserver> subportfolioObserver_;
    bool rebuildScheduled_ = false;
};
