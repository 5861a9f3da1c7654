#pragma once

// RVInstrumentSearchService — the base of an instrument search service: finds instruments by a search text — and the registry of all of them.

#include "RVDataSource.h"
#include "foundation/RVError.h"

#include <QByteArray>
#include <QStringList>

#include <memory>

#include <vector>

class RVDataSourceParser;
class RVInstrumentSearchService;

// The side that asked for a search. A search ends with exactly one of the two calls, on the main
// thread, unless it is cancelled or replaced; then the client hears nothing.
class RVInstrumentSearchServiceClient
{
public:
    // The object the client is; kept alive while a search of it runs.
    virtual kit::Object &instrumentSearchClientObject() = 0;
    virtual void instrumentSearchServiceDidFindInstruments(RVInstrumentSearchService &service,
                                                           const kit::Array &results) = 0;
    virtual void instrumentSearchServiceFailedWithError(RVInstrumentSearchService &service, const RVError &error) = 0;

protected:
    ~RVInstrumentSearchServiceClient() = default;
};

class RVInstrumentSearchService : public RVDataSource
{
    KIT_OBJECT(RVInstrumentSearchService)
public:
    RVInstrumentSearchService(const QString &identifier, const kit::Dictionary &options,
                              std::shared_ptr<const kit::Bundle> bundle);
    ~RVInstrumentSearchService() override;

    // Starts one search; the answer reaches the client on the main thread. This base searches
    // nothing and answers a failure.
    virtual void findInstrumentsMatchingString(const QString &searchString, RVInstrumentSearchServiceClient *client);
    // Abandons the running search (whichever client it is for); no callback follows.
    virtual void cancelSearchForClient(RVInstrumentSearchServiceClient *client);
    // Parses an answer with the service's parser, normalises the records and reports them to the
    // client; an answer without records reports "Instrument Not Found.".
    void parseData(const QByteArray &data, RVInstrumentSearchServiceClient *client);
    // The reader of the service's answers (by the option "Format"); null for a format nobody reads.
    const std::shared_ptr<const RVDataSourceParser> &dataSourceParser() const { return dataSourceParser_; }

    // The parsed records of an answer made into results: types, markets, currencies, names, option
    // fields and the feed and history source to use, as the service's options say ("TypeCodeToType",
    // "DefaultType", "ExchangeCodeToMIC", "SuffixToMIC", "ExchangeCodeToCurrency", "CapitalizeName",
    // "ExpirationDateFormat" read in the en_US locale, "QuoteFeed", "HistoricalQuotesSource").
    // Records that are no dictionaries are left out.
    kit::Array normalizedResults(const kit::Array &records) const;
    // The error of an answer without results: "Instrument Not Found.".
    static RVError instrumentNotFoundError();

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
    static std::vector<kit::Ref<RVInstrumentSearchService>> instrumentSearchServicesForInstrumentType(
        const QString &entityName);
    // The path of the image named by the option "Icon" among the bundle's resources; empty when the
    // option or the image is missing.
    QString iconPath() const;

private:
    std::shared_ptr<const RVDataSourceParser> dataSourceParser_;
};
