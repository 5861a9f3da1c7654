#pragma once

// RVQuoteFeed — the base of every live quote feed and the registry of all of them. A feed keeps, per
// symbol, the clients that watch it (in the order they started watching), runs one deferred update
// a tenth of a second after symbols were watched, is started and stopped, and applies each parsed
// quote record to every client of its symbol. How quotes are requested is the job of subclasses
// (updateNow, updateAllQuotes, cancelAllRequests). Main thread only; every notification of a feed is
// posted on the main thread through the default notification center with the feed as object.

#include "RVDataSource.h"

#include <QString>
#include <QStringList>

#include <map>
#include <vector>

class RVQuoteFeed;

// What a quote feed needs of the objects that watch its symbols (the quote clients of the model).
class RVInstrumentQuoteFeedClient
{
public:
    // The object the client is (kept alive while it watches a symbol).
    virtual kit::Object &quoteFeedClientObject() = 0;
    // The client's current quote, on which the feed sets "ask", "bid", "high", "low", "open",
    // "time", "volume", "close" and "price" by key; null when the client has none.
    virtual kit::Object *instrumentQuoteFeedQuote(RVQuoteFeed &feed) = 0;
    // The latest update of the client's symbol failed, with a localized text.
    virtual void instrumentQuoteFeedUpdateFailedWithReason(RVQuoteFeed &feed, const QString &reason) = 0;

protected:
    ~RVInstrumentQuoteFeedClient() = default;
};

// Notification names.
extern const QString RVQuoteFeedStarted;
extern const QString RVQuoteFeedStopped;
extern const QString RVQuoteFeedWillRetrieveQuotes;
extern const QString RVQuoteFeedWillUpdateNotification;
extern const QString RVQuoteFeedDidUpdateNotification;
extern const QString RVQuoteFeedDidRetrieveQuotes;
extern const QString RVQuoteFeedFailedNotification;
extern const QString RVURLQuoteFeedDidReceiveAuthenticationChallengeNotification;
// User-info keys of the failure and challenge notifications.
extern const QString RVQuoteFeedErrorKey; // "Error": the error of a URL feed's request
extern const QString RVQuoteFeedURLKey; // "URL": the URL of that request
extern const QString RVQuoteFeedReasonKey; // "Reason": the failure text of a command feed
extern const QString RVURLQuoteFeedChallengeKey; // "Challenge": the authentication challenge

class RVQuoteFeed : public RVDataSource
{
    KIT_OBJECT(RVQuoteFeed)
public:
    RVQuoteFeed(const QString &identifier, const kit::Dictionary &options, std::shared_ptr<const kit::Bundle> bundle);
    ~RVQuoteFeed() override;

    // ---- Requests (the subclasses' part) ----
    virtual void cancelAllRequests() = 0;
    virtual void updateAllQuotes() = 0;
    virtual void updateNow(const QStringList &symbols) = 0;

    // Marks the feed started (not stopped) and posts RVQuoteFeedStarted.
    virtual void startFeed();
    // Marks the feed stopped (not started), cancels its requests and posts RVQuoteFeedStopped.
    virtual void stopFeed();
    bool isStarted() const { return isStarted_; }
    bool isStopped() const { return isStopped_; }

    // Tells every client of the symbol, in order, that its update failed with `reason`.
    void setError(const QString &reason, const QString &symbol);
    // Applies one quote record to every client of the symbol.
    void updateClientsForSymbol(const QString &symbol, const kit::Dictionary &quote);

    // ---- Clients ----
    void watchQuoteForSymbol(const QString &symbol, RVInstrumentQuoteFeedClient *client);
    void stopWatchingQuoteForSymbol(const QString &symbol, RVInstrumentQuoteFeedClient *client);
    void stopWatchingQuoteForClient(RVInstrumentQuoteFeedClient *client);
    // The same on the feed's symbol of a currency pair; ignored when the feed has none.
    void watchQuoteForCrossCurrency(const QString &baseCurrency, const QString &quoteCurrency,
                                    RVInstrumentQuoteFeedClient *client);
    void stopWatchingQuoteForCrossCurrency(const QString &baseCurrency, const QString &quoteCurrency,
                                           RVInstrumentQuoteFeedClient *client);
    // The option "CrossCurrencySymbolFormat" expanded with baseCurrency and quoteCurrency; a null
    // string when the option is absent.
    QString dataSourceSymbolForCrossCurrency(const QString &baseCurrency, const QString &quoteCurrency) const;
    // Stops the feed, forgets every client and pending symbol, withdraws a scheduled deferred update.
    void unregisterAllClients();

    // The watched symbols, sorted, and the clients of one symbol in watch order.
    QStringList watchedSymbols() const;
    std::vector<RVInstrumentQuoteFeedClient *> clientsForSymbol(const QString &symbol) const;
    QStringList symbolsToBeUpdatedAsSoonAsPossible() const { return pendingSymbols_; }
    bool immediateUpdateScheduled() const { return immediateUpdateScheduled_; }

    // ---- The registry ----
    static void registerDataSource(const kit::Ref<RVQuoteFeed> &feed);
    static RVQuoteFeed *quoteFeedWithIdentifier(const QString &identifier);
    static std::vector<kit::Ref<RVQuoteFeed>> quoteFeeds();
    // Registers the quote feeds ("rvquotefeed" option lists in "DataSources") of a bundle.
    static int registerQuoteFeedsInBundle(const std::shared_ptr<const kit::Bundle> &bundle);
    // The makers of the command-based and URL-based feeds (set by those classes at start-up).
    static void setDataSourceMakers(Maker scriptMaker, Maker urlMaker);
    // Empties the registry (tests).
    static void removeAllQuoteFeeds();

    static void startAllQuoteFeeds();
    static void stopAllQuoteFeeds();
    static void updateAllQuoteFeeds();
    static void unregisterAllQuoteFeedClients();

protected:
    // Posts a notification of this feed on the main thread.
    void postNotification(const QString &name, const kit::Dictionary &userInfo = {});
    // Withdraws a scheduled deferred update (its performs were cancelled): later watches schedule
    // one of their own.
    void forgetDeferredUpdate() { immediateUpdateScheduled_ = false; }

private:
    struct ClientEntry
    {
        kit::Ref<kit::Object> retained;
        RVInstrumentQuoteFeedClient *client = nullptr;
    };

    void doUpdateNow();

    std::map<QString, std::vector<ClientEntry>> clientsBySymbol_;
    QStringList pendingSymbols_;
    bool isStarted_ = false;
    bool isStopped_ = false;
    bool immediateUpdateScheduled_ = false;
};
