#pragma once

// RVAbstractPortfolio — what the source list, the portfolio tabs, the reports and the charts hold: a
// portfolio (RVPortfolio) or a folder of portfolios (RVPortfolioFolder). Stored: name, currency,
// parent. Held in memory: the realized lots (lots closed by sales and covers, not by transfers),
// which closings add and remove as they are replayed.

#include "RVLotChain.h"
#include "RVManagedObject.h"

#include <QString>

#include <unordered_map>

class RVAbstractPortfolio;

class RVAbstractPortfolio : public RVManagedObject
{
    KIT_OBJECT(RVAbstractPortfolio)
public:
    using LotSet = RVLotChain::LotSet;

    QString name() const;
    void setName(const QString &name);
    virtual QString currency() const;
    void setCurrency(const QString &currency);
    // The folder that holds it; null at the top level.
    RVAbstractPortfolio *parent() const;

    // The realized lots (in the order they were recorded).
    const LotSet &closedLots() const;
    std::size_t closedLotCount() const { return closedIndex_.size(); }

    QString description() const override { return name(); }

protected:
    // Replace, add and remove realized lots, announcing the change of "closedLots".
    void setClosedLots(LotSet lots);
    void addClosedLotsToSet(const LotSet &lots);
    void removeClosedLotsFromSet(const LotSet &lots);

private:
    // Removed lots leave an empty slot until the list is next read.
    mutable LotSet closedLots_;
    mutable std::unordered_map<const RVLot *, std::size_t> closedIndex_;
    mutable bool closedHoles_ = false;
};
