/*
 * Gives a currency pair its names and its quote watching, and finds or makes the pair for two
 * codes. The codes live in the managed object's own values; symbol, name and the calls to the
 * quote feed derive from them anew each time. crossCurrency sets the codes first, then the live
 * feed, then the history source, all with undo registration off.
 */
#include "RVCrossCurrency.h"

#include "ManagedObjectContextExtensions.h"
#include "quotedata/RVHistoricalExchangeRatesSource.h"

#include "kit/Bundle.h"
#include "kit/Currencies.h"
#include "kit/Format.h"
#include "kit/UndoManager.h"
#include "kit/UserDefaults.h"

const QString RVDefaultFOREXDataSourceKey = QStringLiteral("DefaultFOREXDataSource");

KIT_CLASS(RVCrossCurrency, RVQuoteClient)
{
    cls.property("name", &RVCrossCurrency::name)
        .property("isTitleAndSymbolEditiable", &RVCrossCurrency::isTitleAndSymbolEditiable)
        .dependentKey("name", {"baseCurrency", "quoteCurrency"});
}

QString RVCrossCurrency::baseCurrency() const { return value(u"baseCurrency").toString(); }

QString RVCrossCurrency::quoteCurrency() const { return value(u"quoteCurrency").toString(); }

QString RVCrossCurrency::symbol() const { return kit::format("%@/%@", baseCurrency(), quoteCurrency()); }

QString RVCrossCurrency::name() const
{
    return kit::format(kit::localizedString(QString(), QStringLiteral("%@ vs. %@"), QString()),
                       kit::currencyDisplayName(baseCurrency()), kit::currencyDisplayName(quoteCurrency()));
}

void RVCrossCurrency::watchQuote()
{
    if (RVQuoteFeed *feed = quoteFeed())
        feed->watchQuoteForCrossCurrency(baseCurrency(), quoteCurrency(), this);
}

void RVCrossCurrency::stopWatchingQuote()
{
    // The codes are read again here, so they must still be the ones watchQuote passed; otherwise
    // the feed is asked to drop a different pair.
    if (RVQuoteFeed *feed = quoteFeed())
        feed->stopWatchingQuoteForCrossCurrency(baseCurrency(), quoteCurrency(), this);
}

RVCrossCurrency *RVCrossCurrency::crossCurrency(const QString &baseCurrency, const QString &quoteCurrency,
                                                kit::ManagedObjectContext *context)
{
    if (!context || baseCurrency.isEmpty() || quoteCurrency.isEmpty())
        return nullptr;
    // Direction matters: EUR/USD and USD/EUR match different objects, and neither is derived from
    // the other here.
    const kit::Predicate predicate = kit::Predicate::predicateWithFormat(
        "quoteCurrency = %@ and baseCurrency = %@", {kit::Value(quoteCurrency), kit::Value(baseCurrency)});
    const std::optional<RVManagedObjectList> found =
        fetchEntityWithName(context, QStringLiteral("CrossCurrency"), predicate, nullptr);

    kit::UndoManager *undo = context->undoManager();
    // Changes made before this call are processed while registration is still on, so they keep
    // their undo step instead of falling into the disabled stretch below.
    context->processPendingChanges();
    if (undo)
        undo->disableUndoRegistration();
    static const bool registered = [] {
        // The shipped quote feed that quotes currency pairs.
        kit::UserDefaults::standard().registerDefaults(
            kit::Dictionary{{RVDefaultFOREXDataSourceKey, QStringLiteral("app.ruvello.Ruvello.quotes.stooq")}});
        return true;
    }();
    (void)registered;
    const QString defaultFeed = kit::UserDefaults::standard().stringForKey(RVDefaultFOREXDataSourceKey);
    RVCrossCurrency *pair = nullptr;
    if (found && !found->empty()) {
        pair = dynamic_cast<RVCrossCurrency *>(found->front().get());
        // A pair that already has a feed keeps it; only one without is given the default.
        if (pair && pair->quoteFeedIdentifier().isEmpty() && !defaultFeed.isEmpty())
            pair->setQuoteFeedIdentifier(defaultFeed);
    } else {
        kit::Ref<kit::ManagedObject> made = context->insertNewObject(u"CrossCurrency");
        pair = dynamic_cast<RVCrossCurrency *>(made.get());
        if (pair) {
            // Both codes go in before the feed identifier, because watching passes them to the
            // feed.
            pair->setValue(u"baseCurrency", baseCurrency);
            pair->setValue(u"quoteCurrency", quoteCurrency);
            pair->setQuoteFeedIdentifier(defaultFeed); // binds the feed and starts watching
            pair->watchQuote();
        }
    }
    if (pair)
        pair->setHistoricalQuotesFeed(&RVHistoricalExchangeRatesSource::sharedInstance());
    // The pair's own changes are processed before registration comes back on, or they would be
    // recorded as an undo step.
    context->processPendingChanges();
    if (undo)
        undo->enableUndoRegistration();
    return pair;
}
