#pragma once

// RVHistoricalQuotesSource — the base of a historical-quotes source: downloads the daily history of an instrument — and the registry of all of them.

#include "RVDataSource.h"

#include <QStringList>

#include <vector>

class RVHistoricalQuotesSource : public RVDataSource
{
    KIT_OBJECT(RVHistoricalQuotesSource)
public:
    RVHistoricalQuotesSource(const QString &identifier, const kit::Dictionary &options, std::shared_ptr<const kit::Bundle> bundle);
    ~RVHistoricalQuotesSource() override;


    // ---- The registry ----
    static void registerDataSource(const kit::Ref<RVHistoricalQuotesSource> &source);
    static RVHistoricalQuotesSource *historicalQuotesSourceWithIdentifier(const QString &identifier);
    static std::vector<kit::Ref<RVHistoricalQuotesSource>> historicalQuotesSources();
    // Registers the "rvhistoricalquotesfeed" option lists in the "DataSources" folder of a bundle.
    static int registerHistoricalQuoteSourcesInBundle(const std::shared_ptr<const kit::Bundle> &bundle);
    // The maker of the URL-based class (set by that class at start-up); lists without "URL" make
    // no history source.
    static void setDataSourceMaker(Maker urlMaker);
    // Empties the registry (tests).
    static void removeAllHistoricalQuotesSources();
};
