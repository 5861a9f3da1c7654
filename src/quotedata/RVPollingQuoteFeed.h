#pragma once

// RVPollingQuoteFeed — the engine of every quote feed a plug-in describes: a polling cycle every
// "<identifier>.DelayBetweenUpdates" seconds (a user default registered from the option
// "DefaultDelayBetweenUpdates") requests every watched symbol in batches of the option
// "MaximumNumberOfSymbolsPerRequest" (0: all at once), "<identifier>.DelayBetweenRequests" seconds
// apart; each answer is parsed on the thread that received it and applied on the main thread.
// Subclasses send one batch (requestQuotesForSymbols) and report its answer (quotesReceived) or its
// failure (batchFailed).
//
// Each cycle has a generation number: answers of a cancelled cycle, and answers that arrive while the
// feed is stopped, are dropped; the count of outstanding batches never goes below zero. A failed batch
// counts as answered (its symbols get no quotes) and polling goes on with the next cycle.

#include "RVActivity.h"
#include "RVDataSourceParser.h"
#include "RVQuoteFeed.h"

#include <QByteArray>
#include <QStringList>

#include <memory>

class RVPollingQuoteFeed : public RVQuoteFeed
{
    KIT_OBJECT(RVPollingQuoteFeed)
public:
    RVPollingQuoteFeed(const QString &identifier, const kit::Dictionary &options,
                       std::shared_ptr<const kit::Bundle> bundle);
    ~RVPollingQuoteFeed() override;

    static constexpr double kFallbackDelayBetweenUpdates = 300;
    static constexpr int kFallbackDelayBetweenRequests = 2;

    void startFeed() override;
    void cancelAllRequests() override;
    void updateAllQuotes() override;
    void updateNow(const QStringList &symbols) override;

    unsigned numberOfRequests() const { return numberOfRequests_; }
    unsigned generation() const { return generation_; }
    RVActivity &activity() const { return *activity_; }
    const std::shared_ptr<const RVDataSourceParser> &dataSourceParser() const { return parser_; }

    double delayBetweenUpdates() const;
    int delayBetweenRequests() const;
    QString symbolSeparator() const;

    // Parses an answer (on any thread) and hands its records to the main thread.
    void parseQuotesInData(const QByteArray &data, const QStringList &symbols, unsigned generation);
    // Applies the records of one answer to the clients of the requested symbols (main thread).
    void applyQuotes(const kit::Array &records, const QStringList &symbols, unsigned generation);

protected:
    // The batch's symbols and its cycle, carried by each request as its context.
    static kit::Value batchData(const QStringList &symbols, unsigned generation);
    static QStringList batchSymbols(const kit::Value &data);
    static unsigned batchGeneration(const kit::Value &data);

    // Sends one batch of the cycle `generation`. Overrides call the base first.
    virtual void requestQuotesForSymbols(const QStringList &symbols, unsigned generation);
    // Drops what the subclass has under way (downloads, commands) without touching the schedule.
    virtual void cancelOutstandingRequests() { }
    // A batch that brought no answer: counted as answered.
    void batchFailed(const QStringList &symbols, unsigned generation);

private:
    void update();
    void scheduleBatches(const QStringList &symbols);
    void dropOutstanding();

    std::shared_ptr<const RVDataSourceParser> parser_;
    kit::Ref<RVActivity> activity_;
    unsigned numberOfRequests_ = 0;
    unsigned generation_ = 0;
    // The target of the scheduled batches (the next cycle is scheduled under the feed itself).
    char batchTarget_ = 0;
};
