#pragma once

// RVCrossCurrency ("CrossCurrency") — a currency pair: the price of one unit of `baseCurrency` in
// `quoteCurrency`. Its live quote comes from the forex quote feed (the user default
// "DefaultFOREXDataSource"), its history from the shared euro reference-rate source. Pairs are made
// on demand by conversions and are never an undoable step; they have no desktop-search record.

#include "RVQuoteClient.h"

#include <QString>

extern const QString RVDefaultFOREXDataSourceKey; // "DefaultFOREXDataSource"

class RVCrossCurrency : public RVQuoteClient
{
    KIT_OBJECT(RVCrossCurrency)
public:
    QString baseCurrency() const;
    QString quoteCurrency() const;

    // "BASE/QUOTE"; also the history symbol.
    QString symbol() const override;
    // "<base name> vs. <quote name>" in the current locale.
    QString name() const;
    bool isTitleAndSymbolEditiable() const { return false; }

    void watchQuote() override;
    void stopWatchingQuote() override;
    kit::Dictionary attributesByMetadataAttributes() const override { return {}; }

    // The pair of the two codes in the context, made when there is none.
    static RVCrossCurrency *crossCurrency(const QString &baseCurrency, const QString &quoteCurrency,
                                          kit::ManagedObjectContext *context);
};
