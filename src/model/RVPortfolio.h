#pragma once

// RVPortfolio — a portfolio: it owns transactions (entity "Portfolio", the inverse of each
// transaction's portfolio) and holds the realized lots its closings record.

#include "RVAbstractPortfolio.h"

#include <vector>

class RVTransaction;

// Registers the classes of the portfolio entities with the store (done once by the store model).
void RVRegisterPortfolioClasses();

class RVPortfolio : public RVAbstractPortfolio
{
    KIT_OBJECT(RVPortfolio)
public:
    // A new portfolio in the context with the currency and name set; nothing is validated here.
    static kit::Ref<RVPortfolio> portfolioWithCurrency(const QString &currency, const QString &name,
                                                       kit::ManagedObjectContext *context);

    std::vector<RVTransaction *> transactions() const;

    // Realized lots, recorded by closings as they are replayed.
    void addClosedLots(const LotSet &lots) { addClosedLotsToSet(lots); }
    void removeClosedLots(const LotSet &lots) { removeClosedLotsFromSet(lots); }

    // Drops the realized lots, then deletes the portfolio (and its transactions with it).
    void deleteObject() override;
};
