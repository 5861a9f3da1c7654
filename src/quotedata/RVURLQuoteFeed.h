#pragma once

// RVURLQuoteFeed — a polling feed that fetches each batch from its "URL" template on its own operation
// queue. The variable "symbols" holds the batch's symbols, each percent-encoded on its own, joined by
// the option "SymbolSeparator" ("+" when absent); every other value put into the URL (the options) is
// percent-encoded on its own too. HTTP answers of 400 and above are failures, never quotes. A failed
// batch (bad URL, HTTP error, network failure) posts RVQuoteFeedFailedNotification and counts as
// answered; polling goes on. A server that asks for credentials stops the feed and posts the challenge
// notification, so the user can be asked and the feed started again.

#include "RVPollingQuoteFeed.h"
#include "RVURLDownloadOperation.h"

#include "kit/OperationQueue.h"

#include <QUrl>

#include <memory>

class RVURLQuoteFeed : public RVPollingQuoteFeed, private RVURLDownloadOperationClient
{
    KIT_OBJECT(RVURLQuoteFeed)
public:
    RVURLQuoteFeed(const QString &identifier, const kit::Dictionary &options,
                   std::shared_ptr<const kit::Bundle> bundle);
    ~RVURLQuoteFeed() override;

    // The URL of one batch; invalid when the template cannot be expanded into a URL.
    QUrl urlForSymbols(const QStringList &symbols) const;

    kit::OperationQueue &downloadOperationQueue() { return *queue_; }
    // Seconds without progress after which a request fails (60 unless changed).
    void setRequestTimeoutInterval(double seconds) { timeout_ = seconds; }
    // Seconds a whole download may take, however steadily it trickles (300 unless changed).
    double requestMaximumDuration() const { return maximumDuration_; }
    void setRequestMaximumDuration(double seconds) { maximumDuration_ = seconds; }

    static void registerMaker(RVDataSource::Maker &maker);

protected:
    void requestQuotesForSymbols(const QStringList &symbols, unsigned generation) override;
    void cancelOutstandingRequests() override;

private:
    void URLDownloadOperationDidReceiveResponse(RVURLDownloadOperation &operation,
                                                const kit::UrlResponse &response) override;
    void URLDownloadOperationDidFinishLoadingData(RVURLDownloadOperation &operation, const QByteArray &data) override;
    void URLDownloadOperationDidFailWithError(RVURLDownloadOperation &operation, const RVError &error) override;
    void URLDownloadOperationDidReceiveAuthenticationChallenge(
        RVURLDownloadOperation &operation, const kit::AuthenticationChallengeRef &challenge) override;

    void failBatch(RVURLDownloadOperation &operation, const RVError &error);

    std::unique_ptr<kit::OperationQueue> queue_;
    double timeout_ = 60;
    double maximumDuration_ = 300;
};
