/*
 * Turns the raw answer of a search service into uniform instrument records and holds the registry
 * of such services. parseData runs the parser picked in the constructor, passes its records to
 * normalizedResults and gives the client either the results or the "Instrument Not Found." error.
 * Normalising fills gaps from the option maps in a fixed order, since the market found for a
 * record decides where its currency is looked up first. Makers must be set before a bundle is
 * registered, and the lookups see only services registered by then.
 */
#include "RVInstrumentSearchService.h"

#include "foundation/RVErrorCodes.h"

#include "RVDataSourceParser.h"
#include "RVDataSourceRegistry.h"

#include "RVMarketsDataManager.h"

#include "kit/Bundle.h"
#include "kit/DateFormatter.h"

KIT_CLASS(RVInstrumentSearchService, RVDataSource)
{
    cls.property("supportedTypes", &RVInstrumentSearchService::supportedTypes);
}

namespace {

// Made on first use, so services can be registered during start-up in any order. The unnamed
// namespace keeps this function apart from others of the same name.
RVDataSourceRegistry<RVInstrumentSearchService> &registry()
{
    static RVDataSourceRegistry<RVInstrumentSearchService> sources;
    return sources;
}

// Both makers are replaced together by setDataSourceMakers, so passing an empty one clears the one
// set before.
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

} // namespace

// The parser is picked once, from the options given here; it may be null, which parseData treats
// like an answer without records. The options are only read by the base, while the bundle is moved
// into it and must not be used afterwards.
RVInstrumentSearchService::RVInstrumentSearchService(const QString &identifier, const kit::Dictionary &options,
                                                     std::shared_ptr<const kit::Bundle> bundle)
    : RVDataSource(identifier, options, std::move(bundle)),
      dataSourceParser_(RVDataSourceParser::dataSourceParserWithOptions(options))
{ }

RVInstrumentSearchService::~RVInstrumentSearchService() = default;

void RVInstrumentSearchService::registerDataSource(const kit::Ref<RVInstrumentSearchService> &source)
{
    if (source)
        registry().add(source);
}

// Returns a plain pointer without a reference; wrap it in a kit::Ref to hold the service beyond a
// clearing of the registry.
RVInstrumentSearchService *RVInstrumentSearchService::instrumentSearchServiceWithIdentifier(const QString &identifier)
{
    return registry().find(identifier);
}

std::vector<kit::Ref<RVInstrumentSearchService>> RVInstrumentSearchService::instrumentSearchServices()
{
    return registry().all();
}

void RVInstrumentSearchService::setDataSourceMakers(Maker scriptMaker, Maker urlMaker)
{
    makers() = Makers{std::move(scriptMaker), std::move(urlMaker)};
}

int RVInstrumentSearchService::registerFundamentalsDataSourcesInBundle(const std::shared_ptr<const kit::Bundle> &bundle)
{
    return registerDataSourceInBundle(bundle, QStringLiteral("rvsearchservice"), QStringLiteral("DataSources"),
                                      makers().script, makers().url, [](const kit::Ref<RVDataSource> &source) {
                                          // Sources arrive as the base type; one that is no search
                                          // service is passed over here and does not reach the
                                          // registry.
                                          if (auto *typed = dynamic_cast<RVInstrumentSearchService *>(source.get()))
                                              registerDataSource(kit::Ref<RVInstrumentSearchService>(typed));
                                      });
}

// Leaves the makers in place, so bundles can be registered again without setting them anew.
void RVInstrumentSearchService::removeAllInstrumentSearchServices() { registry().clear(); }

std::vector<kit::Ref<RVInstrumentSearchService>> RVInstrumentSearchService::instrumentSearchServicesForInstrumentType(
    const QString &entityName)
{
    std::vector<kit::Ref<RVInstrumentSearchService>> result;
    // Keeps the registry's order, so the first match here is also the first match there.
    for (const auto &service : registry().all())
        if (service->supportsInstrumentType(entityName))
            result.push_back(service);
    return result;
}

QString RVInstrumentSearchService::iconPath() const
{
    const kit::Value &icon = options().value(QStringLiteral("Icon"));
    if (!icon.isString() || icon.toString().isEmpty() || !bundle())
        return {};
    const QString name = icon.toString();
    // The option has to be a bare resource name; the folders to look in are chosen below.
    if (name.contains(QLatin1Char('/')))
        return {};
    // The type outranks the folder: all three places are tried for png before svg is considered.
    // With an svg in the first place and a png of the same name in DataSources, the png is
    // returned.
    for (const char *type : {"png", "svg", "jpg", "tiff", "icns", "gif"}) {
        QString path = bundle()->pathForResource(name, QString::fromLatin1(type));
        if (path.isEmpty())
            path = bundle()->pathForResource(name, QString::fromLatin1(type), QStringLiteral("DataSources"));
        if (path.isEmpty())
            path = bundle()->pathForResource(name, QString::fromLatin1(type), QStringLiteral("Resources/DataSources"));
        if (!path.isEmpty())
            return path;
    }
    return {};
}

// ---- Results ----

namespace {

// The first letter of each word upper case, the rest lower case.
QString capitalized(const QString &text)
{
    // Lowering everything first means abbreviations lose their capitals: "3D FUND (USD)" becomes
    // "3d Fund (Usd)". A digit counts as the start of a word, so the D after the 3 stays small.
    QString result = text.toLower();
    bool wordStart = true;
    for (QChar &c : result) {
        if (c.isLetterOrNumber()) {
            if (wordStart)
                c = c.toUpper();
            wordStart = false;
        } else {
            wordStart = true;
        }
    }
    return result;
}

// Missing, null and empty text all count as no value, so the defaults may fill them. A number 0
// counts as a value and is kept.
bool hasValue(const kit::Dictionary &record, const QString &key)
{
    const kit::Value *v = record.find(key);
    return v && !v->isNull() && !(v->isString() && v->toString().isEmpty());
}

// The mapped text of a key in an option map; empty when the map or the key is missing.
QString mapped(const kit::Value &map, const kit::Value &key)
{
    // A key that is not text is looked up by its text form, so the number 12 finds the entry "12".
    // An entry that is not text itself counts as missing.
    const kit::Value &v = map.toDictionary().value(key.isString() ? key : kit::Value(key.toString()));
    return v.isString() ? v.toString() : QString();
}

} // namespace

// Answers at once, before returning and on the calling thread. A concrete service must override
// this to search.
void RVInstrumentSearchService::findInstrumentsMatchingString(const QString &, RVInstrumentSearchServiceClient *client)
{
    if (!client)
        return;
    RVError error;
    RVErrorDetailedSet(&error, RVErrorDomain(), RVSourceSetupError, __FILE__, __LINE__,
                       kit::Value(QStringLiteral("The search service %1 cannot search.").arg(identifier())),
                       RVLocalizedDescriptionKey);
    client->instrumentSearchServiceFailedWithError(*this, error);
}

// Nothing to stop here: the base search has already answered by the time it returns.
void RVInstrumentSearchService::cancelSearchForClient(RVInstrumentSearchServiceClient *) { }

void RVInstrumentSearchService::parseData(const QByteArray &data, RVInstrumentSearchServiceClient *client)
{
    if (!client)
        return;
    RVError parseError; // not passed on: the client is told that nothing was found
    // A null parser, unreadable data and an empty list all lead to the same "not found" answer
    // below.
    const std::optional<kit::Array> records =
        dataSourceParser_ ? dataSourceParser_->arrayFromData(data, &parseError) : std::nullopt;
    if (!records || records->empty()) {
        client->instrumentSearchServiceFailedWithError(*this, instrumentNotFoundError());
        return;
    }
    const kit::Array results = normalizedResults(*records);
    // Can be empty although there were records, namely when none of them was a dictionary.
    if (results.empty()) {
        client->instrumentSearchServiceFailedWithError(*this, instrumentNotFoundError());
        return;
    }
    client->instrumentSearchServiceDidFindInstruments(*this, results);
}

// Static and public, so a service can report the same error without going through parseData.
RVError RVInstrumentSearchService::instrumentNotFoundError()
{
    RVError error;
    RVErrorDetailedSet(&error, RVErrorDomain(), RVGeneralError, __FILE__, __LINE__,
                       kit::Value(kit::localized("Instrument Not Found.")), RVLocalizedDescriptionKey,
                       kit::Value(kit::localized("No instrument with the given symbol was found.")),
                       RVLocalizedRecoverySuggestionErrorKey);
    return error;
}

// Works on a copy of each record, so the input stays as it was and fields not handled here pass
// through unchanged. A missing option switches off its own step.
kit::Array RVInstrumentSearchService::normalizedResults(const kit::Array &records) const
{
    const kit::Dictionary &o = options();
    const kit::Value &quoteFeed = o.value(QStringLiteral("QuoteFeed"));
    const kit::Value &historySource = o.value(QStringLiteral("HistoricalQuotesSource"));
    const kit::Value &exchangeCodeToMIC = o.value(QStringLiteral("ExchangeCodeToMIC"));
    const kit::Value &suffixToMIC = o.value(QStringLiteral("SuffixToMIC"));
    const kit::Value &exchangeCodeToCurrency = o.value(QStringLiteral("ExchangeCodeToCurrency"));
    const kit::Value &typeCodeToType = o.value(QStringLiteral("TypeCodeToType"));
    const kit::Value &defaultType = o.value(QStringLiteral("DefaultType"));
    // Only the word YES, in any letter case, turns this on; a text such as "1" does not.
    const bool capitalizeName =
        o.value(QStringLiteral("CapitalizeName")).toString().compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0;
    // Built once for all records. Without a format it stays empty and expiration dates are left as
    // they came.
    std::optional<kit::DateFormatter> expirationFormatter;
    if (const kit::Value &format = o.value(QStringLiteral("ExpirationDateFormat")); format.isString()) {
        expirationFormatter.emplace();
        // The locale is English as written in the United States (the option lists name it "US_en").
        expirationFormatter->setLocaleIdentifier(QStringLiteral("en_US"));
        expirationFormatter->setDateFormat(format.toString());
    }

    const QString symbolKey = QStringLiteral("symbol"), typeKey = QStringLiteral("type"),
                  typeCodeKey = QStringLiteral("typeCode"), exchangeCodeKey = QStringLiteral("exchangeCode"),
                  micKey = QStringLiteral("mic"), nameKey = QStringLiteral("name"),
                  currencyKey = QStringLiteral("currency"), expirationKey = QStringLiteral("expirationDate"),
                  strikeKey = QStringLiteral("strikePrice"), feedKey = QStringLiteral("quoteFeedIdentifier"),
                  historyKey = QStringLiteral("historicalQuotesFeedIdentifier");

    kit::Array results;
    results.reserve(records.size());
    for (const kit::Value &item : records) {
        if (!item.isDictionary())
            continue;
        kit::Dictionary record = item.toDictionary();

        // Type.
        if (hasValue(record, typeCodeKey) && typeCodeToType.isDictionary()) {
            // A mapped type replaces the type the record came with; a code the map lacks leaves
            // that type alone.
            const QString type = mapped(typeCodeToType, record.value(typeCodeKey));
            if (!type.isEmpty())
                record.insert(typeKey, type);
        }
        // Comes after the mapping so that the default fills only a type still missing.
        if (defaultType.isString() && !hasValue(record, typeKey))
            record.insert(typeKey, defaultType);

        // Market: by exchange code, else by the symbol's suffix.
        QString market;
        if (hasValue(record, exchangeCodeKey))
            market = mapped(exchangeCodeToMIC, record.value(exchangeCodeKey));
        // Also reached when there is an exchange code but the map does not know it.
        if (market.isEmpty()) {
            const QString symbol = record.value(symbolKey).toString();
            // The last dot counts: "ABC.B.TO" is looked up as "TO". "ABC." has nothing after the
            // dot (3 + 1 is not below the size 4), so no lookup is made.
            const qsizetype dot = symbol.lastIndexOf(u'.');
            if (dot >= 0 && dot + 1 < symbol.size())
                market = mapped(suffixToMIC, symbol.mid(dot + 1));
        }
        // When neither map gives a market, a mic the answer itself supplied is left standing.
        if (!market.isEmpty())
            record.insert(micKey, market);

        // Name.
        if (capitalizeName && hasValue(record, nameKey))
            record.insert(nameKey, capitalized(record.value(nameKey).toString()));

        // Currency.
        if (!hasValue(record, currencyKey)) {
            // A currency from the answer wins. Otherwise the default of the market is asked first
            // and the exchange code map second; if both fail, the record gets no currency.
            QString currency;
            if (!market.isEmpty())
                currency = RVMarketsDataManager::sharedInstance().defaultCurrencyForMarketWithMIC(market);
            if (currency.isEmpty() && hasValue(record, exchangeCodeKey))
                currency = mapped(exchangeCodeToCurrency, record.value(exchangeCodeKey));
            if (!currency.isEmpty())
                record.insert(currencyKey, currency);
        }

        // Option fields.
        if (expirationFormatter && record.contains(expirationKey)) {
            const kit::Value &given = record.value(expirationKey);
            std::optional<kit::Date> date;
            if (given.isDate())
                date = given.toDate();
            else if (given.isString())
                date = expirationFormatter->dateFromString(given.toString().trimmed());
            // With a format set, the field ends up as a real date or is gone, so whoever reads the
            // results never meets unparsed text here.
            if (date)
                record.insert(expirationKey, *date);
            else
                record.remove(expirationKey);
        }
        if (record.contains(strikeKey)) {
            const kit::Value &given = record.value(strikeKey);
            // Text and numbers both become a decimal; any other kind, such as a list, counts as
            // not a number and the field is removed below.
            const kit::Decimal strike = given.isString()
                ? given.toDecimal()
                : (given.isNumber() ? given.toDecimal() : kit::Decimal::notANumber());
            if (!strike.isNaN())
                record.insert(strikeKey, strike);
            else
                record.remove(strikeKey);
        }

        // The feed and history source to use.
        if (!hasValue(record, QStringLiteral("quoteFeed")) && quoteFeed.isString())
            record.insert(feedKey, quoteFeed);
        // A history source named by the record itself takes precedence over the option.
        if (!hasValue(record, historyKey) && historySource.isString())
            record.insert(historyKey, historySource);

        results.push_back(std::move(record));
    }
    return results;
}
