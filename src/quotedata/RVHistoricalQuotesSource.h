#pragma once

// RVHistoricalQuotesSource — the base of a historical-quotes source: downloads the daily history of an
// instrument — and the registry of all of them. The base reads a CSV history answer; the concrete
// sources fetch it (RVURLHistoricalQuotesSource).

#include "RVDataSource.h"
#include "foundation/RVError.h"
#include "RVHistoricalQuote.h"

#include "kit/Date.h"

#include <QByteArray>
#include <QStringList>

#include <optional>
#include <vector>

class RVHistoricalQuotesSource;

using RVHistoricalQuoteList = std::vector<kit::Ref<RVHistoricalQuote>>;

// The side of the object that asked for history. The callbacks may come on any thread: the client
// hands them to the main thread itself.
class RVHistoricalQuotesSourceClient
{
public:
    // The object the client is; kept alive while a request of it is under way.
    virtual kit::Object &historicalQuotesClientObject() = 0;
    // The records of the answer, in answer order (newest first for the sources shipped).
    virtual void historicalQuotesSourceGotQuotes(RVHistoricalQuotesSource &source,
                                                 const RVHistoricalQuoteList &quotes) = 0;
    virtual void historicalQuotesSourceFailedWithError(RVHistoricalQuotesSource &source, const RVError &error) = 0;
    // For a source that abandons a request.
    virtual void historicalQuotesSourceCancelled(RVHistoricalQuotesSource &) { }

protected:
    ~RVHistoricalQuotesSourceClient() = default;
};

class RVHistoricalQuotesSource : public RVDataSource
{
    KIT_OBJECT(RVHistoricalQuotesSource)
public:
    RVHistoricalQuotesSource(const QString &identifier, const kit::Dictionary &options,
                             std::shared_ptr<const kit::Bundle> bundle);
    ~RVHistoricalQuotesSource() override;

    // Starts one request for the days between the dates (no start: all the source has); the client
    // hears exactly one answer: quotes or a failure. This base fetches nothing and answers a failure.
    virtual void getHistoricalQuotesForSymbol(const QString &symbol, const std::optional<kit::Date> &startDate,
                                              const std::optional<kit::Date> &endDate,
                                              RVHistoricalQuotesSourceClient *client);

    // Reads a CSV history answer with the options "Fields", "FieldSeparator", "DateFormat",
    // "DecimalSeparator", "GroupingSeparator" and "SkipLines" (fields that are no record key are
    // skipped). Nothing, with the error, for missing fields or undecodable data.
    std::optional<RVHistoricalQuoteList> historicalQuotesFromData(const QByteArray &data, RVError *error) const;
    // historicalQuotesFromData, reported to the client.
    void parseData(const QByteArray &data, RVHistoricalQuotesSourceClient *client);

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
