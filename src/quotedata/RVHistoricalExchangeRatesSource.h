#pragma once

// RVHistoricalExchangeRatesSource — the daily history of currency pairs from the euro reference rates
// of the central bank. Every published day seen is kept in the cache "exchange-rates.plist"; once
// the cache holds a day only the last 90 days are downloaded, before that the whole history. The
// rate of a pair is a cross rate through the euro.
//
// A request the cache covers is answered at once; others wait for the download that runs (or that
// the request starts) and are answered, in the order they came, when it ends. Everything runs on
// the main thread except the writing of the cache, which writes a copy of the days through a
// temporary file on a background thread.
//
// The host is the user default "ExchangeRatesHost" (the bank's https address unless changed); the
// files are "stats/eurofxref/eurofxref-hist.xml" and "stats/eurofxref/eurofxref-hist-90d.xml" on it.

#include "foundation/RVError.h"
#include "RVExchangeRateTable.h"
#include "RVHistoricalQuotesSource.h"

#include "kit/UrlTransfer.h"

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

class RVActivity;

extern const QString RVECBAllExchangeRatesURL; // "stats/eurofxref/eurofxref-hist.xml"
extern const QString RVECB90DaysExchangeRatesURL; // "stats/eurofxref/eurofxref-hist-90d.xml"
// The user default naming the host of the rates files, and its registered value.
extern const QString RVExchangeRatesHostKey;
extern const QString RVExchangeRatesDefaultHost;

class RVHistoricalExchangeRatesSource : public RVHistoricalQuotesSource, private kit::UrlTransfer::Delegate
{
    KIT_OBJECT(RVHistoricalExchangeRatesSource)
public:
    // The one source of the run, with its cache in the application's data folder. Made on first use,
    // which reads the cache and starts a download.
    static RVHistoricalExchangeRatesSource &sharedInstance();
    // Puts another source in the shared one's place (tests; before the first use of the shared one).
    static void setSharedInstance(kit::Ref<RVHistoricalExchangeRatesSource> source);

    // A source with its cache at `cachePath` and the files on `host` (tests). It reads the cache; it
    // starts a download only when `startDownload` is set.
    RVHistoricalExchangeRatesSource(const QString &cachePath, const QUrl &host, bool startDownload);
    ~RVHistoricalExchangeRatesSource() override;

    // Answers the pair "BASE/QUOTE" (the characters "/", "=" and blanks are ignored) between the
    // dates (either may be absent) through the client.
    // The records carry the date and the close (quote currency per unit of the base currency),
    // newest first.
    void getHistoricalQuotesForSymbol(const QString &symbol, const std::optional<kit::Date> &fromDate,
                                      const std::optional<kit::Date> &toDate,
                                      RVHistoricalQuotesSourceClient *client) override;

    // The known days, newest first (empty until the cache is read or a download ends).
    const RVExchangeRateDays &exchangeRates() const { return exchangeRates_; }
    bool isDownloading() const { return clientsRequests_.has_value(); }
    // The URL of the next download: the 90-day file once a day is known, else the whole history.
    QUrl nextDownloadURL() const;
    const QString &cachePath() const { return cachePath_; }
    // Waits until the cache writes started so far are done (tests, and the end of the run).
    static void waitForCacheWrites();

private:
    struct ClientRequest
    {
        QString symbol;
        std::optional<kit::Date> fromDate;
        std::optional<kit::Date> toDate;
        kit::Ref<kit::Object> retained;
        RVHistoricalQuotesSourceClient *client = nullptr;
    };

    void loadExchangeRates();
    void saveExchangeRates();
    void updateExchangeRates();
    std::optional<kit::Date> latestDate() const;
    void parseData(const QByteArray &data);
    void sendErrorToClients(const RVError &cause);
    void sendQuotesToClient(const ClientRequest &request);
    void finishDownload();

    void transferDidReceiveResponse(kit::UrlTransfer &, const kit::UrlResponse &response) override;
    void transferDidReceiveData(kit::UrlTransfer &, const QByteArray &data) override;
    void transferDidFinish(kit::UrlTransfer &) override;
    void transferDidFail(kit::UrlTransfer &, const kit::UrlError &error) override;
    void transferDidReceiveChallenge(kit::UrlTransfer &, const kit::AuthenticationChallengeRef &challenge) override;
    void transferDidCancelChallenge(kit::UrlTransfer &) override;

    QString cachePath_;
    QUrl host_;
    RVExchangeRateDays exchangeRates_;
    // Present while a download runs.
    std::optional<std::vector<ClientRequest>> clientsRequests_;
    kit::Ref<RVActivity> activity_;
    std::unique_ptr<kit::UrlTransfer> transfer_;
    QByteArray received_;
};
