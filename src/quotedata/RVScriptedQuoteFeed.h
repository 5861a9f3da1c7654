#pragma once

// RVScriptedQuoteFeed — a polling feed that runs its plug-in's command once per batch: one argument per
// symbol, the environment made of the feed's options plus "symbols" (the batch joined by
// "SymbolSeparator", "+" when absent) and "symbolArray" (one symbol per line). The command's standard
// output is the answer; a non-zero exit status is a failure whose text is the option "Error<status>"
// (looked up once more as an option key), else "Error <status>". A failed batch posts
// RVQuoteFeedFailedNotification with that text under "Reason" and counts as answered.

#include "RVCommandExecutor.h"
#include "RVPollingQuoteFeed.h"

#include <memory>
#include <vector>

class RVScriptedQuoteFeed : public RVPollingQuoteFeed, private RVCommandExecutorClient
{
    KIT_OBJECT(RVScriptedQuoteFeed)
public:
    RVScriptedQuoteFeed(const QString &identifier, const kit::Dictionary &options,
                        std::shared_ptr<const kit::Bundle> bundle, const QString &commandPath);
    ~RVScriptedQuoteFeed() override;

    const QString &commandPath() const { return commandPath_; }
    std::size_t runningCommandCount() const { return executors_.size(); }
    // The failure text of an exit status.
    QString reasonForStatus(unsigned status) const;
    // Seconds a command may run before it is killed.
    void setCommandTimeout(double seconds) { commandTimeout_ = seconds; }

    static void registerMaker(RVDataSource::Maker &maker);

protected:
    void requestQuotesForSymbols(const QStringList &symbols, unsigned generation) override;
    void cancelOutstandingRequests() override;

private:
    void commandExecutorFinishedWithOutput(RVCommandExecutor &executor, const QByteArray &output) override;
    void commandExecutorFailedWithErrorCode(RVCommandExecutor &executor, unsigned status) override;
    // Takes the executor out of the running ones (it goes once its callback has returned).
    void forget(RVCommandExecutor &executor);

    QString commandPath_;
    double commandTimeout_ = RVCommandExecutor::kDefaultTimeout;
    std::vector<std::unique_ptr<RVCommandExecutor>> executors_;
};
