#pragma once

// RVInstrumentSearchService — the base of an instrument search service: finds instruments by a search text — and the registry of all of them.

#include "RVDataSource.h"

#include <QStringList>

#include <vector>

class RVInstrumentSearchService : public RVDataSource
{
    KIT_OBJECT(RVInstrumentSearchService)
public:
    RVInstrumentSearchService(const QString &identifier, const kit::Dictionary &options, std::shared_ptr<const kit::Bundle> bundle);
    ~RVInstrumentSearchService() override;


    // ---- The registry ----
    static void registerDataSource(const kit::Ref<RVInstrumentSearchService> &source);
    static RVInstrumentSearchService *instrumentSearchServiceWithIdentifier(const QString &identifier);
    static std::vector<kit::Ref<RVInstrumentSearchService>> instrumentSearchServices();
    // Registers the "rvsearchservice" option lists in the "DataSources" folder of a bundle.
    static int registerFundamentalsDataSourcesInBundle(const std::shared_ptr<const kit::Bundle> &bundle);
    // The makers of the concrete classes (set by those classes at start-up); either may be empty.
    static void setDataSourceMakers(Maker scriptMaker, Maker urlMaker);
    // Empties the registry (tests).
    static void removeAllInstrumentSearchServices();
    // The services whose "SupportedTypes" is absent or names the entity.
    static std::vector<kit::Ref<RVInstrumentSearchService>> instrumentSearchServicesForInstrumentType(const QString &entityName);
    // The path of the image named by the option "Icon" among the bundle's resources; empty when the
    // option or the image is missing.
    QString iconPath() const;
};
