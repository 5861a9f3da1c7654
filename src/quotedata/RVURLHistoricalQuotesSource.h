#pragma once

// RVURLHistoricalQuotesSource — a history source that fills its "URL" template with the symbol and the
// dates (every value percent-encoded on its own) and downloads the answer on its own queue, whose
// width is the user default "MaximumConcurrentHistoricalQuotesDownload" (2 when unset), read once.
// Each request shows an RVHistoricalQuotesDownloadActivity while it runs, and each ends with exactly
// one answer to its client: the records, or a failure (no "URL", a URL that cannot be made, an HTTP
// status of 400 or more, a network failure or time-out, an answer that cannot be read).

#include "RVActivity.h"
#include "RVHistoricalQuotesSource.h"
#include "RVURLDownloadOperation.h"

#include "kit/OperationQueue.h"

#include <QUrl>

#include <memory>

class RVHistoricalQuotesDownloadActivity : public RVActivity
{
    KIT_OBJECT(RVHistoricalQuotesDownloadActivity)
public:
    RVHistoricalQuotesDownloadActivity(const QString &title, const QString &statusText,
                                       RVHistoricalQuotesSourceClient *client);
    ~RVHistoricalQuotesDownloadActivity() override;

    RVHistoricalQuotesSourceClient *client() const { return client_; }
    // Lets the client go once it has had its answer.
    void clearClient();

private:
    kit::Ref<kit::Object> retained_;
    RVHistoricalQuotesSourceClient *client_ = nullptr;
};

class RVURLHistoricalQuotesSource : public RVHistoricalQuotesSource, private RVURLDownloadOperationClient
{
    KIT_OBJECT(RVURLHistoricalQuotesSource)
public:
    RVURLHistoricalQuotesSource(const QString &identifier, const kit::Dictionary &options,
                                std::shared_ptr<const kit::Bundle> bundle);
    ~RVURLHistoricalQuotesSource() override;

    static constexpr int kDefaultMaximumConcurrentDownloads = 2;

    void getHistoricalQuotesForSymbol(const QString &symbol, const std::optional<kit::Date> &startDate,
                                      const std::optional<kit::Date> &endDate,
                                      RVHistoricalQuotesSourceClient *client) override;

    // The URL of one request; an invalid URL when the template cannot be expanded.
    QUrl requestURL(const QString &symbol, const std::optional<kit::Date> &startDate,
                    const std::optional<kit::Date> &endDate) const;
    // The variables of one request (every option, startDate, endDate, formatted dates, symbol).
    kit::Dictionary requestVariables(const QString &symbol, const std::optional<kit::Date> &startDate,
                                     const std::optional<kit::Date> &endDate) const;

    kit::OperationQueue &downloadOperationQueue() { return *queue_; }
    // Seconds without progress after which a download fails (60 unless changed).
    double requestTimeoutInterval() const { return timeout_; }
    void setRequestTimeoutInterval(double seconds) { timeout_ = seconds; }
    // Seconds a whole download may take, however steadily it trickles (300 unless changed).
    double requestMaximumDuration() const { return maximumDuration_; }
    void setRequestMaximumDuration(double seconds) { maximumDuration_ = seconds; }

    // Installs the maker of this class in the history-source family.
    static void registerMaker();

private:
    void URLDownloadOperationDidStart(RVURLDownloadOperation &operation) override;
    void URLDownloadOperationDidReceiveResponse(RVURLDownloadOperation &operation,
                                                const kit::UrlResponse &response) override;
    void URLDownloadOperationDidFinishLoadingData(RVURLDownloadOperation &operation, const QByteArray &data) override;
    void URLDownloadOperationDidFailWithError(RVURLDownloadOperation &operation, const RVError &error) override;

    // Answers the activity's client with a failure and ends the activity.
    void fail(RVHistoricalQuotesDownloadActivity *activity, const RVError &error, const QString &status);

    std::unique_ptr<kit::OperationQueue> queue_;
    double timeout_ = 60;
    double maximumDuration_ = 300;
};
