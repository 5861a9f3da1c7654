/*
 * Runs one external command per batch of symbols and hands the output to the polling base class.
 * Several commands can run at once; executors_ owns them, and each carries its batch's symbols and
 * generation as user data, so answers may arrive in a different order from the requests. Each
 * callback reads that data, takes its executor off the list, and goes on only if the feed is still
 * started.
 */
#include "RVScriptedQuoteFeed.h"

#include "foundation/RVLog.h"

#include "kit/Format.h"
#include "kit/RunLoop.h"
#include "kit/Bundle.h"

KIT_CLASS(RVScriptedQuoteFeed, RVPollingQuoteFeed) { }

RVScriptedQuoteFeed::RVScriptedQuoteFeed(const QString &identifier, const kit::Dictionary &options,
                                         std::shared_ptr<const kit::Bundle> bundle, const QString &commandPath)
    : RVPollingQuoteFeed(identifier, options, std::move(bundle)), commandPath_(commandPath)
{ }

RVScriptedQuoteFeed::~RVScriptedQuoteFeed() = default;

void RVScriptedQuoteFeed::registerMaker(RVDataSource::Maker &maker)
{
    maker = [](const QString &identifier, const kit::Dictionary &options,
               const std::shared_ptr<const kit::Bundle> &bundle, const QString &commandPath) {
        return kit::Ref<RVDataSource>(kit::make<RVScriptedQuoteFeed>(identifier, options, bundle, commandPath));
    };
}

QString RVScriptedQuoteFeed::reasonForStatus(unsigned status) const
{
    const kit::Value text = options().value(kit::format("Error%u", status));
    if (text.isNull())
        return kit::format(kit::localized("Error %u"), status);
    // An option's text may name another option: with "Error2" set to "Offline" and "Offline" set
    // to "No connection", status 2 gives "No connection". Without the second option it gives
    // "Offline".
    const kit::Value again = options().value(text.toString());
    return (again.isNull() ? text : again).description();
}

void RVScriptedQuoteFeed::requestQuotesForSymbols(const QStringList &symbols, unsigned generation)
{
    RVPollingQuoteFeed::requestQuotesForSymbols(symbols, generation);
    // Works on a copy, so the keys of this batch stay out of the feed's own options.
    kit::Dictionary environment = options();
    kit::Array symbolArray;
    for (const QString &s : symbols)
        symbolArray.push_back(s);
    environment.insert(QStringLiteral("symbols"), symbols.join(symbolSeparator()));
    environment.insert(QStringLiteral("symbolArray"), kit::Value(symbolArray));
    // The timeout is handed over here, so setCommandTimeout() affects only commands started after
    // it is called.
    executors_.push_back(
        std::make_unique<RVCommandExecutor>(commandPath_, symbols, static_cast<RVCommandExecutorClient *>(this),
                                            batchData(symbols, generation), environment, commandTimeout_));
}

void RVScriptedQuoteFeed::cancelOutstandingRequests()
{
    // These batches are not reported through batchFailed() here; the list is emptied at once and
    // runningCommandCount() falls to zero.
    for (const auto &executor : executors_)
        executor->cancel();
    executors_.clear();
}

void RVScriptedQuoteFeed::forget(RVCommandExecutor &executor)
{
    // Matches by address. An executor that is not in the list leaves it unchanged.
    for (auto it = executors_.begin(); it != executors_.end(); ++it) {
        if (it->get() == &executor) {
            // Destroyed at the next pass, after the callback that reports it has returned.
            std::shared_ptr<RVCommandExecutor> done(std::move(*it));
            // The slot is already null after the move, so erasing it does not destroy the
            // executor. Erasing also invalidates the iterator, which is why the loop must be left
            // straight away.
            executors_.erase(it);
            kit::RunLoop::current().performNextPass([done] {}, 0, kit::RunLoopMode::Common);
            return;
        }
    }
}

void RVScriptedQuoteFeed::commandExecutorFinishedWithOutput(RVCommandExecutor &executor, const QByteArray &output)
{
    const kit::Value batch = executor.userData();
    forget(executor);
    // Tested after forget(), so that a stopped feed still lets go of the finished executor.
    if (!isStarted()) {
        RVLog("%s: Feed stopped. Bailing out.", "RVScriptedQuoteFeed::commandExecutorFinishedWithOutput");
        return;
    }
    parseQuotesInData(output, batchSymbols(batch), batchGeneration(batch));
}

void RVScriptedQuoteFeed::commandExecutorFailedWithErrorCode(RVCommandExecutor &executor, unsigned status)
{
    const kit::Value batch = executor.userData();
    forget(executor);
    if (!isStarted()) {
        RVLog("%s: Feed stopped. Bailing out.", "RVScriptedQuoteFeed::commandExecutorFailedWithErrorCode");
        return;
    }
    // The batch is settled with the base class before observers are told, so an observer that
    // calls back into the feed does not find it still open.
    batchFailed(batchSymbols(batch), batchGeneration(batch));
    postNotification(RVQuoteFeedFailedNotification, kit::Dictionary{{RVQuoteFeedReasonKey, reasonForStatus(status)}});
}
