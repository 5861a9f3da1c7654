/*
 * Loads a CSV table of markets and indexes it for lookup by MIC and by country. The constructor
 * does all the reading: it keeps the parsed rows whole in markets_ and builds two hashes from
 * them, which the const lookups then use. The currency lookup goes from the MIC to its row, from
 * there to the country, and from the country to the currency code.
 */
#include "RVMarketsDataManager.h"

#include "foundation/RVCSVReader.h"
#include "foundation/RVError.h"
#include "foundation/RVLog.h"

#include "kit/Bundle.h"
#include "kit/Currencies.h"

KIT_CLASS(RVMarketsDataManager, kit::Object)
{
    cls.property(
        "markets", +[](const RVMarketsDataManager &m) { return kit::Value(m.markets()); });
}

RVMarketsDataManager &RVMarketsDataManager::sharedInstance()
{
    static RVMarketsDataManager *shared = [] {
        auto *manager = new RVMarketsDataManager(
            kit::Bundle::main().pathForResource(QStringLiteral("markets"), QStringLiteral("csv")));
        manager->retain(); // kept for the whole run
        return manager;
    }();
    return *shared;
}

RVMarketsDataManager::RVMarketsDataManager(const QString &path)
{
    if (path.isEmpty())
        return;
    RVCSVReader reader;
    RVError error;
    const std::optional<kit::Array> rows = reader.arrayWithContentsOfFile(path, &error);
    if (!rows) {
        RVLog("markets table %@ unreadable: %@", path, error.localizedDescription());
        return;
    }
    markets_ = *rows;
    const QString micKey = QStringLiteral("MIC");
    const QString countryKey = QStringLiteral("countryCode");
    // Rows without a MIC or a country stay in markets_ but enter neither hash, so the two lookups
    // cannot find them.
    for (const kit::Value &row : markets_) {
        const QString mic = row.value(micKey).toString();
        if (mic.isEmpty())
            continue;
        const QString country = row.value(countryKey).toString();
        if (country.isEmpty()) {
            RVLog("markets table: %@ has no country", mic);
            continue;
        }
        // A repeated MIC replaces the earlier row here, while the country list below keeps both
        // rows.
        marketsByMIC_.insert(mic, row.toDictionary());
        marketsByCountry_[country].push_back(row);
    }
}

RVMarketsDataManager::~RVMarketsDataManager() = default;

const kit::Dictionary *RVMarketsDataManager::marketWithMIC(const QString &mic) const
{
    if (mic.isEmpty())
        return nullptr;
    const auto found = marketsByMIC_.constFind(mic);
    // The pointer refers into the hash, which is filled in the constructor and not changed
    // afterwards, so it stays valid as long as the manager lives.
    return found == marketsByMIC_.constEnd() ? nullptr : &*found;
}

const kit::Array *RVMarketsDataManager::marketsForCountry(const QString &countryCode) const
{
    const auto found = marketsByCountry_.constFind(countryCode);
    return found == marketsByCountry_.constEnd() ? nullptr : &*found;
}

QString RVMarketsDataManager::defaultCurrencyForMarketWithMIC(const QString &mic) const
{
    const kit::Dictionary *market = marketWithMIC(mic);
    if (!market)
        return QString();
    const QString country = market->value(QStringLiteral("countryCode")).toString();
    if (country.isEmpty())
        return QString();
    if (country == QLatin1String("GB"))
        return QStringLiteral("GBp");
    return kit::currencyCodeForCountry(country);
}
