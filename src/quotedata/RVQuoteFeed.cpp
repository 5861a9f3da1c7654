/*
 * Keeps a list of clients for each trimmed symbol, gathers new watches into one deferred update
 * and distributes quotes, errors and notifications. A watch stores client and symbol; doUpdateNow
 * later hands the gathered symbols to updateNow, and quotes come back through
 * updateClientsForSymbol, which adjusts price and close before writing into each client's quote
 * object. Client lists are copied before clients are called, since a client may call back into the
 * feed. The static functions work on one registry for the whole process, filled from bundles with
 * the makers set beforehand.
 */
#include "RVQuoteFeed.h"

#include "RVDataSourceRegistry.h"

#include "foundation/RVBlockUtils.h"
#include "foundation/RVLog.h"
#include "foundation/RVTemplateEngine.h"
#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/Date.h"
#include "kit/Decimal.h"
#include "kit/NotificationCenter.h"
#include "kit/RunLoop.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <exception>

const QString RVQuoteFeedStarted = QStringLiteral("RVQuoteFeedStarted");
const QString RVQuoteFeedStopped = QStringLiteral("RVQuoteFeedStopped");
const QString RVQuoteFeedWillRetrieveQuotes = QStringLiteral("RVQuoteFeedWillRetrieveQuotes");
// The text of this name and of some others here differs from the constant's own name, so observers
// should use the constants instead of spelling the text out.
const QString RVQuoteFeedWillUpdateNotification = QStringLiteral("RVInstrumentQuoteFeedWillUpdate");
const QString RVQuoteFeedDidUpdateNotification = QStringLiteral("RVInstrumentQuoteFeedDidUpdate");
const QString RVQuoteFeedDidRetrieveQuotes = QStringLiteral("RVQuoteFeedDidRetrieveQuotes");
const QString RVQuoteFeedFailedNotification = QStringLiteral("RVInstrumentQuoteFeedFailed");
const QString RVURLQuoteFeedDidReceiveAuthenticationChallengeNotification =
    QStringLiteral("RVURLQuoteFeedDidReceiveAuthenticationChallengeNotification");
const QString RVQuoteFeedErrorKey = QStringLiteral("Error");
const QString RVQuoteFeedURLKey = QStringLiteral("URL");
const QString RVQuoteFeedReasonKey = QStringLiteral("Reason");
const QString RVURLQuoteFeedChallengeKey = QStringLiteral("Challenge");

KIT_CLASS(RVQuoteFeed, RVDataSource)
{
    cls.property("isStarted", &RVQuoteFeed::isStarted).property("isStopped", &RVQuoteFeed::isStopped);
}

namespace {

// Quotes older than this keep no day's change: the previous close becomes the price.
constexpr double kStaleQuoteSeconds = 64800.0;
// Watches made within this many seconds of the first one share a single update.
constexpr double kDeferredUpdateDelay = 0.1;

RVDataSourceRegistry<RVQuoteFeed> &registry()
{
    static RVDataSourceRegistry<RVQuoteFeed> feeds;
    return feeds;
}

struct Makers
{
    RVDataSource::Maker script;
    RVDataSource::Maker url;
};

Makers &makers()
{
    static Makers m;
    return m;
}

QString trimmed(const QString &symbol) { return symbol.trimmed(); }

// Text is not converted: a price that arrives as a string counts as missing, as does NaN.
std::optional<kit::Decimal> decimalOf(const kit::Value &v)
{
    if (v.isNull() || !v.isNumber())
        return std::nullopt;
    const kit::Decimal d = v.toDecimal();
    if (d.isNaN())
        return std::nullopt;
    return d;
}

} // namespace

RVQuoteFeed::RVQuoteFeed(const QString &identifier, const kit::Dictionary &options,
                         std::shared_ptr<const kit::Bundle> bundle)
    : RVDataSource(identifier, options, std::move(bundle))
{ }

RVQuoteFeed::~RVQuoteFeed()
{
    if (QCoreApplication::instance())
        kit::RunLoop::main().cancelPerforms(this);
}

// On the main thread the observers have run when this returns; from another thread the post is
// handed over, and the captured reference keeps the feed alive until then.
void RVQuoteFeed::postNotification(const QString &name, const kit::Dictionary &userInfo)
{
    kit::Ref<kit::Object> self(this);
    auto post = [self, name, userInfo] { kit::NotificationCenter::defaultCenter().post(name, self, userInfo); };
    if (kit::isMainThread())
        post();
    else
        RVRunOnMainThread(false, post);
}

void RVQuoteFeed::startFeed()
{
    isStarted_ = true;
    isStopped_ = false;
    postNotification(RVQuoteFeedStarted);
}

// The flags change before the requests are cancelled, so code reached from cancelAllRequests or
// from the notification already sees a stopped feed.
void RVQuoteFeed::stopFeed()
{
    isStopped_ = true;
    isStarted_ = false;
    cancelAllRequests();
    postNotification(RVQuoteFeedStopped);
}

void RVQuoteFeed::setError(const QString &reason, const QString &symbol)
{
    const auto it = clientsBySymbol_.find(trimmed(symbol));
    if (it == clientsBySymbol_.end())
        return;
    // A client may stop watching while it is told; work on a copy that keeps every client alive.
    const std::vector<ClientEntry> clients = it->second;
    for (const ClientEntry &entry : clients)
        entry.client->instrumentQuoteFeedUpdateFailedWithReason(*this, reason);
}

// A quote without a time is reported to the clients as an error and changes nothing else.
// Otherwise price and close are settled first, in an order that matters: a missing close is
// derived, then a price in the wrong unit is replaced, then an old quote gets its price as close.
// With a close of 1.5, a price of 1600 exceeds 1500 and becomes 1.5, while a price of 150 is kept.
void RVQuoteFeed::updateClientsForSymbol(const QString &symbolText, const kit::Dictionary &quote)
{
    const QString symbol = trimmed(symbolText);
    // Close and price are left out of this list because their adjusted values are written
    // separately below.
    static const char *const fields[] = {"ask", "bid", "high", "low", "open", "time", "volume"};

    const kit::Value &time = quote.value(QStringLiteral("time"));
    if (time.isNull()) {
        setError(kit::format(kit::localized("No quote data available for symbol %@ at this time."), symbol), symbol);
        return;
    }

    const kit::Value &priceValue = quote.value(QStringLiteral("price"));
    std::optional<kit::Decimal> price = decimalOf(priceValue);
    std::optional<kit::Decimal> close = decimalOf(quote.value(QStringLiteral("close")));
    const std::optional<kit::Decimal> change = decimalOf(quote.value(QStringLiteral("change")));
    // A price of 105 with a change of 5 gives a close of 100; a close that came with the quote
    // takes precedence.
    if (!close && change && price)
        close = *price - *change;
    // A price a thousand times the previous close is a price in the wrong unit (pence for pounds).
    if (close && price && *close > kit::Decimal(0) && price->toDouble() > 1000.0 * close->toDouble())
        price = close;
    // The limit is 18 hours, and a time that is not a date skips the test. If the price is
    // missing, close is cleared as well.
    if (time.isDate() && time.toDate().timeIntervalSinceNow() < -kStaleQuoteSeconds)
        close = price;

    const auto it = clientsBySymbol_.find(symbol);
    if (it == clientsBySymbol_.end())
        return;
    // The copy holds references to the clients, so one that stops watching during its own update
    // neither disturbs the loop nor disappears in the middle of it.
    const std::vector<ClientEntry> clients = it->second;
    // A missing close or price is handed on as a null value instead of being skipped.
    const kit::Value closeValue = close ? kit::Value(*close) : kit::Value();
    const kit::Value newPrice = price ? kit::Value(*price) : kit::Value();
    for (const ClientEntry &entry : clients) {
        // The try block stands inside the loop so that an exception from one client ends the
        // update of that client alone.
        try {
            kit::Object *target = entry.client->instrumentQuoteFeedQuote(*this);
            if (!target)
                continue;
            QString error;
            // A field that the target refuses is logged and the remaining ones are still written.
            for (const char *field : fields) {
                const QString key = QString::fromLatin1(field);
                if (!target->setValueForKey(quote.value(key), key, &error))
                    RVLog("%s: Could not set %@ for symbol %@: %@", __func__, key, symbol, error);
            }
            if (!target->setValueForKey(closeValue, u"close", &error))
                RVLog("%s: Could not set close for symbol %@: %@", __func__, symbol, error);
            if (!target->setValueForKey(newPrice, u"price", &error))
                RVLog("%s: Could not set price for symbol %@: %@", __func__, symbol, error);
        } catch (const std::exception &e) {
            RVLog("%s: Exception raise during quote update for symbol %@: %@", __func__, symbol,
                  QString::fromUtf8(e.what()));
        } catch (...) {
            RVLog("%s: Exception raise during quote update for symbol %@: %@", __func__, symbol,
                  QStringLiteral("unknown exception"));
        }
    }
}

// There is no test for duplicates: a client that watches the same symbol twice has two entries and
// is updated twice, and one call of stopWatchingQuoteForSymbol removes both.
void RVQuoteFeed::watchQuoteForSymbol(const QString &symbolText, RVInstrumentQuoteFeedClient *client)
{
    if (!client)
        return;
    const QString symbol = trimmed(symbolText);
    // The entry's reference keeps the client's object alive as long as it watches, which is what
    // the plain pointer beside it relies on.
    clientsBySymbol_[symbol].push_back(ClientEntry{kit::Ref<kit::Object>(&client->quoteFeedClientObject()), client});
    pendingSymbols_.append(symbol);
    // The flag lets the first watch schedule the update and later ones merely add their symbol: 30
    // watches in quick succession lead to one updateNow with 30 symbols.
    if (!immediateUpdateScheduled_) {
        immediateUpdateScheduled_ = true;
        kit::Ref<RVQuoteFeed> self(this);
        kit::RunLoop::current().performAfterDelay(
            kDeferredUpdateDelay, [self] { self->doUpdateNow(); }, kit::RunLoopMode::Default, this);
    }
}

void RVQuoteFeed::doUpdateNow()
{
    // Flag and list are reset before updateNow runs, so a watch made during it schedules an update
    // of its own instead of being lost.
    immediateUpdateScheduled_ = false;
    const QStringList symbols = pendingSymbols_;
    pendingSymbols_.clear();
    // Without this test a watch on a stopped feed could start it again, since
    // RVPollingQuoteFeed::updateNow starts a feed that is not started.
    if (!isStopped_)
        updateNow(symbols);
}

void RVQuoteFeed::stopWatchingQuoteForSymbol(const QString &symbolText, RVInstrumentQuoteFeedClient *client)
{
    const auto it = clientsBySymbol_.find(trimmed(symbolText));
    if (it == clientsBySymbol_.end())
        return;
    std::vector<ClientEntry> &clients = it->second;
    std::vector<ClientEntry> kept;
    kept.reserve(clients.size());
    std::vector<ClientEntry> dropped;
    for (ClientEntry &entry : clients)
        (entry.client == client ? dropped : kept).push_back(std::move(entry));
    clients = std::move(kept);
    if (clients.empty())
        clientsBySymbol_.erase(it);
    // `dropped` releases the clients only now, after the lists are consistent.
}

void RVQuoteFeed::stopWatchingQuoteForClient(RVInstrumentQuoteFeedClient *client)
{
    // Removed entries are gathered over all symbols and released on return, so a client destroyed
    // by the release cannot interfere with the loop over the map.
    std::vector<ClientEntry> dropped;
    for (auto it = clientsBySymbol_.begin(); it != clientsBySymbol_.end();) {
        std::vector<ClientEntry> kept;
        for (ClientEntry &entry : it->second)
            (entry.client == client ? dropped : kept).push_back(std::move(entry));
        it->second = std::move(kept);
        // A symbol nobody watches any more is no longer requested.
        if (it->second.empty())
            it = clientsBySymbol_.erase(it);
        else
            ++it;
    }
}

// The result is empty when the option is absent or not text, or when the template cannot be
// expanded; the two cross-currency methods below then do nothing.
QString RVQuoteFeed::dataSourceSymbolForCrossCurrency(const QString &baseCurrency, const QString &quoteCurrency) const
{
    const kit::Value &format = options().value(QStringLiteral("CrossCurrencySymbolFormat"));
    if (!format.isString())
        return {};
    const kit::Dictionary variables{{QStringLiteral("baseCurrency"), baseCurrency},
                                    {QStringLiteral("quoteCurrency"), quoteCurrency}};
    const std::optional<QString> symbol = RVTemplateEngine().stringByExpandingTemplate(format.toString(), variables);
    return symbol ? *symbol : QString();
}

void RVQuoteFeed::watchQuoteForCrossCurrency(const QString &baseCurrency, const QString &quoteCurrency,
                                             RVInstrumentQuoteFeedClient *client)
{
    const QString symbol = dataSourceSymbolForCrossCurrency(baseCurrency, quoteCurrency);
    if (!symbol.isEmpty())
        watchQuoteForSymbol(symbol, client);
}

void RVQuoteFeed::stopWatchingQuoteForCrossCurrency(const QString &baseCurrency, const QString &quoteCurrency,
                                                    RVInstrumentQuoteFeedClient *client)
{
    // The symbol is worked out again from the same option, so the currencies must be given in the
    // same order as for the watch.
    const QString symbol = dataSourceSymbolForCrossCurrency(baseCurrency, quoteCurrency);
    if (!symbol.isEmpty())
        stopWatchingQuoteForSymbol(symbol, client);
}

void RVQuoteFeed::unregisterAllClients()
{
    stopFeed();
    // The clients move into a local that is destroyed at the end of the function, so their release
    // happens when the feed's own state is already reset.
    auto clients = std::move(clientsBySymbol_);
    clientsBySymbol_.clear();
    pendingSymbols_.clear();
    kit::RunLoop::current().cancelPerforms(this);
    // The withdrawn update will not run: later watches schedule one of their own.
    immediateUpdateScheduled_ = false;
}

QStringList RVQuoteFeed::watchedSymbols() const
{
    QStringList symbols;
    for (const auto &entry : clientsBySymbol_)
        symbols.append(entry.first);
    return symbols;
}

// The pointers are borrowed: they hold only while the clients go on watching or are kept alive
// elsewhere.
std::vector<RVInstrumentQuoteFeedClient *> RVQuoteFeed::clientsForSymbol(const QString &symbol) const
{
    std::vector<RVInstrumentQuoteFeedClient *> result;
    const auto it = clientsBySymbol_.find(trimmed(symbol));
    if (it != clientsBySymbol_.end())
        for (const ClientEntry &entry : it->second)
            result.push_back(entry.client);
    return result;
}

// ---- Registry ----

void RVQuoteFeed::registerDataSource(const kit::Ref<RVQuoteFeed> &feed)
{
    if (feed)
        registry().add(feed);
}

RVQuoteFeed *RVQuoteFeed::quoteFeedWithIdentifier(const QString &identifier) { return registry().find(identifier); }

std::vector<kit::Ref<RVQuoteFeed>> RVQuoteFeed::quoteFeeds() { return registry().all(); }

// Must be called before registerQuoteFeedsInBundle, which hands over the makers as they are at
// that moment; a later change does not affect feeds already made.
void RVQuoteFeed::setDataSourceMakers(Maker scriptMaker, Maker urlMaker)
{
    makers() = Makers{std::move(scriptMaker), std::move(urlMaker)};
}

int RVQuoteFeed::registerQuoteFeedsInBundle(const std::shared_ptr<const kit::Bundle> &bundle)
{
    return registerDataSourceInBundle(bundle, QStringLiteral("rvquotefeed"), QStringLiteral("DataSources"),
                                      makers().script, makers().url, [](const kit::Ref<RVDataSource> &source) {
                                          // Sources that are not quote feeds fail the cast and are
                                          // left out of this registry.
                                          if (auto *feed = dynamic_cast<RVQuoteFeed *>(source.get()))
                                              registerDataSource(kit::Ref<RVQuoteFeed>(feed));
                                      });
}

void RVQuoteFeed::removeAllQuoteFeeds() { registry().clear(); }

// The loop runs over a returned vector of references, so a feed stays alive during its call even
// if the registry changes meanwhile; the three functions below do the same.
void RVQuoteFeed::startAllQuoteFeeds()
{
    for (const auto &feed : quoteFeeds())
        feed->startFeed();
}

void RVQuoteFeed::stopAllQuoteFeeds()
{
    for (const auto &feed : quoteFeeds())
        feed->stopFeed();
}

void RVQuoteFeed::updateAllQuoteFeeds()
{
    // For a polling feed that is not started this also starts it.
    for (const auto &feed : quoteFeeds())
        feed->updateAllQuotes();
}

// Each feed is stopped as well, because unregisterAllClients begins with stopFeed.
void RVQuoteFeed::unregisterAllQuoteFeedClients()
{
    for (const auto &feed : quoteFeeds())
        feed->unregisterAllClients();
}
