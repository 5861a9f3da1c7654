/*
 * Rewrites a symbol from one data source's convention into another's by stripping it to the bare
 * ticker and adding the target's prefix and suffix. symbolInSymbology() does the conversion; the
 * instrument methods collect its arguments through key-value coding and the quote feed registry,
 * and the dictionary method repeats it for each symbology in the table. An empty string is the one
 * sign of failure, whether a symbology, a market or a decoration is lacking. The table is filled
 * in the constructor and only read afterwards.
 */
#include "RVSymbologyManager.h"

#include "RVMarketsDataManager.h"
#include "RVQuoteFeed.h"

#include "kit/Bundle.h"
#include "kit/KeyValueCoding.h"
#include "kit/PropertyList.h"

KIT_CLASS(RVSymbologyManager, kit::Object) { }

namespace {

kit::Dictionary bundledSymbologies()
{
    // A missing or unreadable resource gives an empty table, not an error. Conversions between two
    // different symbologies then yield an empty string.
    const QString path = kit::Bundle::main().pathForResource(QStringLiteral("symbologies"), QStringLiteral("plist"));
    if (path.isEmpty())
        return {};
    kit::Value table;
    if (!kit::readPropertyListFile(path, &table) || !table.isDictionary())
        return {};
    return table.toDictionary();
}

// A key's text; keys an object lacks (and values that are no text) count as empty.
QString textForKey(const kit::Object &object, const QString &key)
{
    const kit::Value value = object.valueForKey(key);
    return value.isString() ? value.toString() : QString();
}

// The decoration of a market: by MIC, else by city (when the market has one), else by country.
// Absent (not merely empty) when none of the three maps has one.
std::optional<QString> decoration(const kit::Dictionary &description, const QString &kind, const QString &mic,
                                  const QString &city, const QString &country)
{
    // For kind "suffix" the maps are "suffixByMIC", "suffixByCity" and "suffixByCountry", from
    // narrowest to widest. An entry that is not a string is passed over, but an empty string is a
    // hit and ends the search, so one MIC can go without the suffix that the rest of its country
    // uses.
    const kit::Value &byMIC = description.value(kind + QStringLiteral("ByMIC"));
    if (const kit::Value *v = byMIC.toDictionary().find(mic); v && v->isString())
        return v->toString();
    if (!city.isEmpty()) {
        const kit::Value &byCity = description.value(kind + QStringLiteral("ByCity"));
        if (const kit::Value *v = byCity.toDictionary().find(city); v && v->isString())
            return v->toString();
    }
    const kit::Value &byCountry = description.value(kind + QStringLiteral("ByCountry"));
    if (const kit::Value *v = byCountry.toDictionary().find(country); v && v->isString())
        return v->toString();
    // The caller treats the two cases differently: no entry makes the whole conversion fail, while
    // an empty entry adds nothing.
    return std::nullopt;
}

} // namespace

RVSymbologyManager &RVSymbologyManager::sharedInstance()
{
    // Built on the first call, so the property list is not read before then. The object is never
    // released, which keeps the returned reference valid.
    static RVSymbologyManager *shared = [] {
        auto *manager = new RVSymbologyManager(bundledSymbologies(), RVMarketsDataManager::sharedInstance());
        manager->retain(); // kept for the whole run
        return manager;
    }();
    return *shared;
}

RVSymbologyManager::RVSymbologyManager(const kit::Dictionary &symbologies, const RVMarketsDataManager &markets)
    : markets_(markets)
{
    // Entries with a non-text identifier or a non-dictionary description are left out here, so the
    // identifiers listed later are all strings.
    for (const auto &[identifier, description] : symbologies)
        if (identifier.isString() && description.isDictionary())
            symbologyDescriptionsByIdentifier_.insert(identifier, description);
}

RVSymbologyManager::~RVSymbologyManager() = default;

QStringList RVSymbologyManager::allSymbologyIdentifiers() const
{
    QStringList identifiers;
    for (const auto &entry : symbologyDescriptionsByIdentifier_)
        identifiers.append(entry.first.toString());
    return identifiers;
}

QString RVSymbologyManager::symbolForInstrument(const kit::Object &instrument, const QString &symbology) const
{
    // The source symbology belongs to the feed, not to the instrument, so the instrument's feed
    // must be registered by the time of this call.
    const RVQuoteFeed *feed =
        RVQuoteFeed::quoteFeedWithIdentifier(textForKey(instrument, QStringLiteral("quoteFeedIdentifier")));
    if (!feed)
        return QString();
    return symbolInSymbology(textForKey(instrument, QStringLiteral("symbol")),
                             textForKey(instrument, QStringLiteral("mic")), feed->symbology(), symbology);
}

QString RVSymbologyManager::symbolInSymbology(const QString &symbol, const QString &mic, const QString &sourceSymbology,
                                              const QString &targetSymbology) const
{
    // Must come before the equality test: two empty names would compare equal and pass the symbol
    // through as if converted.
    if (sourceSymbology.isEmpty() || targetSymbology.isEmpty())
        return QString();
    // Returns the symbol untouched, without trimming, and needs neither a table entry nor a known
    // market.
    if (sourceSymbology == targetSymbology)
        return symbol;
    const kit::Value &sourceValue = symbologyDescriptionsByIdentifier_.value(sourceSymbology);
    const kit::Value &targetValue = symbologyDescriptionsByIdentifier_.value(targetSymbology);
    if (!sourceValue.isDictionary() || !targetValue.isDictionary())
        return QString();
    const kit::Dictionary &source = sourceValue.toDictionary();
    const kit::Dictionary &target = targetValue.toDictionary();

    const kit::Dictionary *market = markets_.marketWithMIC(mic);
    if (!market)
        return QString();
    // A country is required even when a MIC or city entry would decide. The city may be empty, in
    // which case decoration() skips its map.
    const QString country = market->value(QStringLiteral("countryCode")).toString();
    if (country.isEmpty())
        return QString();
    const QString city = market->value(QStringLiteral("city")).toString();

    const QString prefixKey = QStringLiteral("prefixSeparator");
    const QString suffixKey = QStringLiteral("suffixSeparator");

    // The bare ticker: without the source's market prefix and suffix.
    QString ticker = symbol.trimmed();
    // Cuts at the first separator: with ":" the symbol "NYSE:IBM" becomes "IBM". A symbol without
    // the separator stays whole.
    if (const QString separator = source.value(prefixKey).toString(); !separator.isEmpty()) {
        const qsizetype at = ticker.indexOf(separator);
        if (at >= 0)
            ticker = ticker.mid(at + separator.size());
    }
    // Cuts at the last separator, so dots inside the ticker survive: with "." the symbol "BRK.B.N"
    // becomes "BRK.B".
    if (const QString separator = source.value(suffixKey).toString(); !separator.isEmpty()) {
        const qsizetype at = ticker.lastIndexOf(separator);
        if (at >= 0)
            ticker = ticker.left(at);
    }
    if (ticker.isEmpty())
        return QString();

    QString result = ticker;
    // The presence of the key decides, not its content: an empty separator still joins the prefix
    // directly to the ticker. Without the key the prefix maps are not consulted, so they cannot
    // make the conversion fail.
    if (const kit::Value *separator = target.find(prefixKey); separator && separator->isString()) {
        const std::optional<QString> prefix = decoration(target, QStringLiteral("prefix"), mic, city, country);
        if (!prefix)
            return QString();
        if (!prefix->isEmpty())
            result = *prefix + separator->toString() + result;
    }
    // Works on the result that may already have a prefix. For a target with only the suffix
    // separator "." and the suffix "DE", the ticker "BMW" becomes "BMW.DE".
    if (const kit::Value *separator = target.find(suffixKey); separator && separator->isString()) {
        const std::optional<QString> suffix = decoration(target, QStringLiteral("suffix"), mic, city, country);
        if (!suffix)
            return QString();
        if (!suffix->isEmpty())
            result = result + separator->toString() + *suffix;
    }
    return result;
}

kit::Dictionary RVSymbologyManager::dictionaryWithSymbolsInAllSymbologiesForInstrument(
    const kit::Object &instrument) const
{
    kit::Dictionary symbols;
    for (const QString &identifier : allSymbologyIdentifiers()) {
        const QString symbol = symbolForInstrument(instrument, identifier);
        // Symbologies that cannot express the instrument are left out, so callers see a missing
        // key and not an empty symbol. The identifier "abc" is stored under "abcSymbol".
        if (!symbol.isEmpty())
            symbols.insert(identifier + QStringLiteral("Symbol"), symbol);
    }
    return symbols;
}
