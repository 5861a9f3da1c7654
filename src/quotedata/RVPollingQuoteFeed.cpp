/*
 * Drives a repeating poll: update arms the next cycle and splits the watched symbols into spaced
 * batches, which a subclass sends. An answer goes through parseQuotesInData to applyQuotes on the
 * main thread, which pairs records with requested symbols and passes them to the clients kept by
 * the base class. numberOfRequests_ counts the batches scheduled or under way, and generation_
 * tells late answers of a dropped cycle from current ones. The next cycle and the batches are
 * scheduled under different targets, so that either can be withdrawn without the other.
 */
#include "RVPollingQuoteFeed.h"

#include "foundation/RVBlockUtils.h"
#include "foundation/RVLog.h"

#include "kit/Format.h"
#include "kit/RunLoop.h"
#include "kit/UserDefaults.h"
#include "kit/Bundle.h"

#include <QCoreApplication>

#include <algorithm>

KIT_CLASS(RVPollingQuoteFeed, RVQuoteFeed) { }

namespace {

QString defaultKey(const QString &identifier, const char *key)
{
    return identifier + QLatin1Char('.') + QLatin1String(key);
}

} // namespace

RVPollingQuoteFeed::RVPollingQuoteFeed(const QString &identifier, const kit::Dictionary &options,
                                       std::shared_ptr<const kit::Bundle> bundle)
    : RVQuoteFeed(identifier, options, std::move(bundle)),
      parser_(RVDataSourceParser::dataSourceParserWithOptions(options)),
      activity_(kit::make<RVActivity>(kit::format(kit::localized("Updating Quotes from %@"), name()), QString()))
{
    // An option may be a number or text; one that is absent or of another type gives the fallback
    // of 300 or 2 seconds.
    kit::Dictionary defaults;
    const kit::Value updates = options.value(QStringLiteral("DefaultDelayBetweenUpdates"));
    const kit::Value requests = options.value(QStringLiteral("DefaultDelayBetweenRequests"));
    defaults.insert(defaultKey(identifier, "DelayBetweenUpdates"),
                    updates.isNumber() || updates.isString() ? updates : kit::Value(kFallbackDelayBetweenUpdates));
    defaults.insert(defaultKey(identifier, "DelayBetweenRequests"),
                    requests.isNumber() || requests.isString() ? requests : kit::Value(kFallbackDelayBetweenRequests));
    kit::UserDefaults::standard().registerDefaults(defaults);
}

RVPollingQuoteFeed::~RVPollingQuoteFeed()
{
    // The registry of feeds may outlive the application object (it ends with the process); without it
    // no run loop holds anything of the feed.
    if (QCoreApplication::instance())
        kit::RunLoop::main().cancelPerforms(&batchTarget_);
}

// The setting is read on each call, so a change takes effect when the next cycle is armed. A value
// of 0 becomes 0.05 seconds, and infinity or NaN becomes 300.
double RVPollingQuoteFeed::delayBetweenUpdates() const
{
    const double seconds = kit::UserDefaults::standard().doubleForKey(defaultKey(identifier(), "DelayBetweenUpdates"));
    // A cycle that re-arms itself at once would never let the program rest.
    return std::isfinite(seconds) ? std::clamp(seconds, 0.05, 86400.0 * 365) : kFallbackDelayBetweenUpdates;
}

int RVPollingQuoteFeed::delayBetweenRequests() const
{
    const qint64 seconds =
        kit::UserDefaults::standard().integerForKey(defaultKey(identifier(), "DelayBetweenRequests"));
    return static_cast<int>(std::clamp<qint64>(seconds, 0, 86400));
}

QString RVPollingQuoteFeed::symbolSeparator() const
{
    const kit::Value separator = options().value(QStringLiteral("SymbolSeparator"));
    return separator.isString() ? separator.toString() : QStringLiteral("+");
}

// The base call sets the started flag before update runs. On a feed already started the
// notification is posted again, but no second cycle is armed.
void RVPollingQuoteFeed::startFeed()
{
    if (!isStarted()) {
        RVQuoteFeed::startFeed();
        update();
        return;
    }
    RVQuoteFeed::startFeed();
}

void RVPollingQuoteFeed::updateNow(const QStringList &symbols)
{
    // Starting requests all watched symbols, so no separate batch is needed; on a running feed the
    // given symbols are added without disturbing the cycle timer.
    if (!isStarted())
        startFeed();
    else
        scheduleBatches(symbols);
}

void RVPollingQuoteFeed::updateAllQuotes()
{
    if (!isStarted()) {
        startFeed();
        return;
    }
    // The pending cycle must go first, because update arms a new one and two chains of cycles
    // would otherwise run side by side.
    kit::RunLoop::main().cancelPerforms(this);
    forgetDeferredUpdate();
    update();
}

// Raising the generation makes applyQuotes refuse answers still on their way, so they cannot lower
// the count, which starts again from zero here.
void RVPollingQuoteFeed::dropOutstanding()
{
    kit::RunLoop::main().cancelPerforms(&batchTarget_);
    cancelOutstandingRequests();
    numberOfRequests_ = 0;
    ++generation_;
}

void RVPollingQuoteFeed::cancelAllRequests()
{
    kit::RunLoop::main().cancelPerforms(this);
    forgetDeferredUpdate();
    dropOutstanding();
    RVActivityManager::sharedInstance().removeActivity(activity_.get());
}

void RVPollingQuoteFeed::update()
{
    const QStringList symbols = watchedSymbols();
    kit::Ref<RVPollingQuoteFeed> self(this);
    // The next cycle is armed before anything is sent, so polling goes on even when no symbol is
    // watched or no answer comes.
    kit::RunLoop::main().performAfterDelay(
        delayBetweenUpdates(), [self] { self->update(); }, kit::RunLoopMode::Default, this);
    if (numberOfRequests_ != 0) {
        RVLog("%s: Already updating", "RVPollingQuoteFeed::update");
        // The outstanding cycle is dropped; the cycle just armed stays.
        dropOutstanding();
    }
    scheduleBatches(symbols);
}

// Each batch waits the delay times the number of batches already outstanding. With 45 symbols, a
// maximum of 20, a delay of 2 seconds and nothing outstanding, batches of 20, 20 and 5 go at 0, 2
// and 4 seconds; with one batch outstanding they go at 2, 4 and 6.
void RVPollingQuoteFeed::scheduleBatches(const QStringList &symbols)
{
    const int delay = delayBetweenRequests();
    const kit::Value maximum = options().value(QStringLiteral("MaximumNumberOfSymbolsPerRequest"));
    const qint64 perRequest = maximum.isNumber() || maximum.isString() ? std::max<qint64>(0, maximum.toInt64()) : 0;
    const unsigned generation = generation_;
    kit::Ref<RVPollingQuoteFeed> self(this);
    for (qsizetype start = 0; start < symbols.size();) {
        const qsizetype count =
            perRequest > 0 ? std::min<qsizetype>(perRequest, symbols.size() - start) : symbols.size() - start;
        const QStringList batch = symbols.mid(start, count);
        start += count;
        if (batch.isEmpty())
            continue;
        kit::RunLoop::main().performAfterDelay(
            double(delay) * numberOfRequests_,
            [self, batch, generation] { self->requestQuotesForSymbols(batch, generation); }, kit::RunLoopMode::Default,
            &batchTarget_);
        ++numberOfRequests_;
    }
    if (numberOfRequests_ != 0) {
        postNotification(RVQuoteFeedWillRetrieveQuotes);
        activity_->setStatusText(kit::localized("Updating quotes…"));
        activity_->setIsDone(false);
        // The activity may still be listed from a running cycle or from one that ended less than a
        // second ago; the test avoids adding it twice.
        const auto listed = RVActivityManager::sharedInstance().activities();
        if (std::find(listed.begin(), listed.end(), activity_) == listed.end())
            RVActivityManager::sharedInstance().addActivity(activity_.get());
    }
}

void RVPollingQuoteFeed::requestQuotesForSymbols(const QStringList &symbols, unsigned)
{
    activity_->setStatusText(
        kit::format(kit::localized("Requesting quotes for %d symbols…"), static_cast<int>(symbols.size())));
}

// An empty answer, or one that cannot be parsed, is passed on as no records, so that applyQuotes
// still counts the batch as answered.
void RVPollingQuoteFeed::parseQuotesInData(const QByteArray &data, const QStringList &symbols, unsigned generation)
{
    kit::Array records;
    if (parser_ && !data.isEmpty()) {
        RVError error;
        if (std::optional<kit::Array> parsed = parser_->arrayFromData(data, &error))
            records = std::move(*parsed);
        else if (!error.isNull())
            RVLog("%s: %@", "RVPollingQuoteFeed::parseQuotesInData", error.localizedDescription());
    }
    kit::Ref<RVPollingQuoteFeed> self(this);
    RVRunOnMainThread(false, [self, records = std::move(records), symbols, generation] {
        self->applyQuotes(records, symbols, generation);
    });
}

void RVPollingQuoteFeed::batchFailed(const QStringList &symbols, unsigned generation)
{
    kit::Ref<RVPollingQuoteFeed> self(this);
    RVRunOnMainThread(false, [self, symbols, generation] { self->applyQuotes({}, symbols, generation); });
}

// Walks records and requested symbols side by side; k is the position in the request and slack the
// number of records missing. If A, B, C, D were requested and A, C, D came, slack starts at 1: A
// matches, C is found one place further on, B is reported as not found and slack drops to 0, then
// D matches.
void RVPollingQuoteFeed::applyQuotes(const kit::Array &records, const QStringList &requested, unsigned generation)
{
    if (generation != generation_ || !isStarted())
        return;
    postNotification(RVQuoteFeedWillUpdateNotification);
    qsizetype slack = requested.size() - static_cast<qsizetype>(records.size());
    qsizetype k = 0;
    const auto watched = [this](const QString &symbol) { return !clientsForSymbol(symbol).empty(); };
    for (const kit::Value &recordValue : records) {
        if (!recordValue.isDictionary())
            continue;
        const kit::Dictionary record = recordValue.toDictionary();
        const QString symbol = record.value(QStringLiteral("symbol")).toString().trimmed();
        if (!watched(symbol)) {
            // With no record missing, an unwatched symbol is taken for the new name of the one
            // requested at its place: if A, B were requested and A, X came, the clients of B are
            // told of X.
            if (slack == 0 && k < requested.size())
                setError(kit::format(kit::localized("The symbol appears to have been renamed to %@."), symbol),
                         requested.at(k));
            ++k;
            continue;
        }
        if (k < requested.size() && symbol == requested.at(k).trimmed()) {
            updateClientsForSymbol(symbol, record);
            ++k;
            continue;
        }
        qsizetype j = k + 1;
        while (j < requested.size() && requested.at(j).trimmed() != symbol)
            ++j;
        if (j < requested.size()) {
            for (qsizetype m = k; m < j; ++m)
                setError(kit::localized("The symbol was not found."), requested.at(m));
            slack -= j - k;
            updateClientsForSymbol(symbol, record);
            k = j + 1;
        } else {
            // A watched symbol that does not occur from k onwards in the request still gets its
            // quote.
            updateClientsForSymbol(symbol, record);
            ++k;
        }
    }
    postNotification(RVQuoteFeedDidUpdateNotification);
    // The count is unsigned: lowering it at zero would wrap round, and the cycle would not be seen
    // as finished.
    if (numberOfRequests_ > 0)
        --numberOfRequests_;
    if (numberOfRequests_ == 0) {
        postNotification(RVQuoteFeedDidRetrieveQuotes);
        activity_->setStatusText(kit::localized("Done updating quotes."));
        activity_->setIsDone(true);
        kit::Ref<RVPollingQuoteFeed> self(this);
        const unsigned done = generation_;
        // A cycle that ends normally leaves generation_ as it was, so the count is tested too, to
        // notice batches scheduled within this second.
        RVRunAfterDelay(1.0, [self, done] {
            // Unless a new cycle listed the activity again meanwhile.
            if (self->generation_ == done && self->numberOfRequests_ == 0)
                RVActivityManager::sharedInstance().removeActivity(self->activity_.get());
        });
    }
}

// batchSymbols and batchGeneration read these same two keys back, so the three must change
// together.
kit::Value RVPollingQuoteFeed::batchData(const QStringList &symbols, unsigned generation)
{
    kit::Array list;
    for (const QString &s : symbols)
        list.push_back(s);
    return kit::Value(kit::Dictionary{{QStringLiteral("symbols"), kit::Value(list)},
                                      {QStringLiteral("generation"), static_cast<qint64>(generation)}});
}

QStringList RVPollingQuoteFeed::batchSymbols(const kit::Value &data)
{
    QStringList symbols;
    for (const kit::Value &s : data.toDictionary().value(QStringLiteral("symbols")).toArray())
        symbols.append(s.toString());
    return symbols;
}

unsigned RVPollingQuoteFeed::batchGeneration(const kit::Value &data)
{
    return static_cast<unsigned>(data.toDictionary().value(QStringLiteral("generation")).toInt64());
}
