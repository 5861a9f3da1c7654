/*
 * Reads downloaded CSV text into quote records, as the source's option list directs, and holds the
 * program-wide registry of history sources. A fetched answer comes in through parseData, which
 * leaves the reading to historicalQuotesFromData and tells the client of either the list or the
 * error. Sources enter the registry singly or from a bundle, where the inherited
 * registerDataSourceInBundle takes the stored maker and hands sources back to a callback. The
 * maker must be set before a bundle is registered, since it is read at that moment.
 */
#include "RVHistoricalQuotesSource.h"

#include "foundation/RVErrorCodes.h"

#include "RVDataSourceRegistry.h"

#include "foundation/RVLog.h"

#include "kit/Bundle.h"
#include "kit/DateFormatter.h"
#include "kit/NumberFormatter.h"

#include "foundation/RVCSVReader.h"

#include <QStringDecoder>

#include <algorithm>

KIT_CLASS(RVHistoricalQuotesSource, RVDataSource)
{
    cls.property("supportedTypes", &RVHistoricalQuotesSource::supportedTypes);
}

namespace {

// Built on the first call, so a registration during start-up finds the registry ready whatever
// order the files are initialised in.
RVDataSourceRegistry<RVHistoricalQuotesSource> &registry()
{
    static RVDataSourceRegistry<RVHistoricalQuotesSource> sources;
    return sources;
}

// There is no command-based history source: only the URL-based class is made.
struct Makers
{
    RVDataSource::Maker url;
};

Makers &makers()
{
    static Makers m;
    return m;
}

} // namespace

RVHistoricalQuotesSource::RVHistoricalQuotesSource(const QString &identifier, const kit::Dictionary &options,
                                                   std::shared_ptr<const kit::Bundle> bundle)
    : RVDataSource(identifier, options, std::move(bundle))
{ }

RVHistoricalQuotesSource::~RVHistoricalQuotesSource() = default;

namespace {

// The answer as text: UTF-8, else ISO Latin-1 (which reads any bytes).
std::optional<QString> decodedText(const QByteArray &data)
{
    // Stateless makes a multi-byte sequence cut off at the end of the data count as an error;
    // otherwise the decoder would hold it back and wait for more bytes.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() only prepares the work and storing it in a QString runs it, so hasError() has a
    // meaning only after this line.
    QString text = utf8.decode(data);
    if (!utf8.hasError())
        return text;
    // One bad sequence sends the whole answer here: a byte E9 followed by a comma is no UTF-8, but
    // Latin-1 reads it as é.
    return QString::fromLatin1(data);
}

} // namespace

std::optional<RVHistoricalQuoteList> RVHistoricalQuotesSource::historicalQuotesFromData(const QByteArray &data,
                                                                                        RVError *error) const
{
    const kit::Dictionary &opts = options();
    const kit::Value fields = opts.value(QStringLiteral("Fields"));
    // Columns are told apart by position alone, so without this list nothing names them and the
    // data is not looked at.
    if (!fields.isArray() || fields.toArray().empty()) {
        RVLog("%s (%d)", __func__, __LINE__);
        RVLogIndent();
        RVLog("No fields available.");
        RVLogOutdent();
        RVErrorDetailedSet(error, RVErrorDomain(), RVSourceSetupError, __FILE__, __LINE__,
                           kit::localized("No fields available."), RVLocalizedDescriptionKey);
        return std::nullopt;
    }

    // Formatters of this reading only: readings run on several threads at once.
    auto numbers = std::make_shared<kit::NumberFormatter>();
    // The separators from the options are set after the locale so that they win: with "," as
    // decimal and "." as grouping separator, 1.234,56 stands for 1234.56.
    numbers->setLocaleIdentifier(QStringLiteral("en_US"));
    numbers->setNumberStyle(kit::NumberFormatter::Style::Decimal);
    numbers->setUsesGroupingSeparator(true);
    numbers->setLenient(true);
    if (opts.value(QStringLiteral("DecimalSeparator")).isString())
        numbers->setDecimalSeparator(opts.value(QStringLiteral("DecimalSeparator")).toString());
    if (opts.value(QStringLiteral("GroupingSeparator")).isString())
        numbers->setGroupingSeparator(opts.value(QStringLiteral("GroupingSeparator")).toString());

    // Holds one entry per column: Fields of date, foo, close become date, null, close. Leaving foo
    // out would shift close onto the second column.
    kit::Array keys;
    for (const kit::Value &field : fields.toArray()) {
        if (field.isString() && RVHistoricalQuote::validKeys().contains(field))
            keys.push_back(field);
        else
            keys.push_back(kit::Value()); // a column the records do not keep
    }
    QChar separator = QLatin1Char(',');
    const QString separatorOption = opts.value(QStringLiteral("FieldSeparator")).toString();
    if (!separatorOption.isEmpty())
        separator = separatorOption.at(0);
    RVCSVReader reader(keys, separator);
    // Rows must be RVHistoricalQuote objects, because the loop at the end picks them out with
    // toObject.
    reader.setObjectFactory([] { return kit::Value(kit::make<RVHistoricalQuote>()); });
    if (opts.value(QStringLiteral("DateFormat")).isString()) {
        auto dates = std::make_shared<kit::DateFormatter>();
        // The fixed locale lets English month names be read whatever language the user has set.
        dates->setLocaleIdentifier(QStringLiteral("en_US"));
        dates->setDateFormat(opts.value(QStringLiteral("DateFormat")).toString());
        reader.setFormatter(dates, QStringLiteral("date"));
    }
    for (const char *key : {"close", "adjustedClose", "open", "high", "low", "volume", "openInterest"})
        reader.setFormatter(numbers, QString::fromLatin1(key));
    const kit::Value skip = opts.value(QStringLiteral("SkipLines"));
    // Clamped before the cast: -3 becomes 0, where a bare cast to a 32-bit unsigned would give
    // 4294967293.
    if (skip.isNumber() || skip.isString())
        reader.setSkipLines(static_cast<unsigned>(std::clamp<qint64>(skip.toInt64(), 0, 1'000'000)));

    const std::optional<QString> text = decodedText(data);
    if (!text) {
        RVErrorDetailedSet(error, RVErrorDomain(), RVGeneralError, __FILE__, __LINE__,
                           kit::localized("Could not decoded downloaded data as text."), RVLocalizedDescriptionKey);
        return std::nullopt;
    }
    // Stays empty when the reader returns no rows, so the client then gets an empty list and not
    // an error. Rows without a date are dropped too.
    RVHistoricalQuoteList quotes;
    if (const std::optional<kit::Array> rows = reader.arrayFromString(*text)) {
        quotes.reserve(rows->size());
        for (const kit::Value &row : *rows)
            if (auto *quote = row.toObject<RVHistoricalQuote>(); quote && quote->date())
                quotes.push_back(kit::Ref<RVHistoricalQuote>(quote));
    }
    return quotes;
}

void RVHistoricalQuotesSource::getHistoricalQuotesForSymbol(const QString &, const std::optional<kit::Date> &,
                                                            const std::optional<kit::Date> &,
                                                            RVHistoricalQuotesSourceClient *client)
{
    if (!client)
        return;
    RVError error;
    RVErrorDetailedSet(&error, RVErrorDomain(), RVGeneralError, __FILE__, __LINE__,
                       kit::localized("Historical quotes unavailble at this time."), RVLocalizedDescriptionKey);
    client->historicalQuotesSourceFailedWithError(*this, error);
}

// The callback runs before this returns, on the calling thread. The list and the error are locals,
// so a client must copy what it wants to keep.
void RVHistoricalQuotesSource::parseData(const QByteArray &data, RVHistoricalQuotesSourceClient *client)
{
    if (!client)
        return;
    RVError error;
    if (const std::optional<RVHistoricalQuoteList> quotes = historicalQuotesFromData(data, &error))
        client->historicalQuotesSourceGotQuotes(*this, *quotes);
    else
        client->historicalQuotesSourceFailedWithError(*this, error);
}

void RVHistoricalQuotesSource::registerDataSource(const kit::Ref<RVHistoricalQuotesSource> &source)
{
    if (source)
        registry().add(source);
}

// The plain pointer holds no reference; a caller that keeps the source beyond a clearing of the
// registry needs its own kit::Ref.
RVHistoricalQuotesSource *RVHistoricalQuotesSource::historicalQuotesSourceWithIdentifier(const QString &identifier)
{
    return registry().find(identifier);
}

std::vector<kit::Ref<RVHistoricalQuotesSource>> RVHistoricalQuotesSource::historicalQuotesSources()
{
    return registry().all();
}

void RVHistoricalQuotesSource::setDataSourceMaker(Maker urlMaker) { makers() = Makers{std::move(urlMaker)}; }

int RVHistoricalQuotesSource::registerHistoricalQuoteSourcesInBundle(const std::shared_ptr<const kit::Bundle> &bundle)
{
    return registerDataSourceInBundle(bundle, QStringLiteral("rvhistoricalquotesfeed"), QStringLiteral("DataSources"),
                                      Maker(), makers().url, [](const kit::Ref<RVDataSource> &source) {
                                          // The callback receives the base type, so the cast lets
                                          // only history sources into this registry.
                                          if (auto *typed = dynamic_cast<RVHistoricalQuotesSource *>(source.get()))
                                              registerDataSource(kit::Ref<RVHistoricalQuotesSource>(typed));
                                      });
}

// The maker stays set, so a bundle can be registered again straight afterwards.
void RVHistoricalQuotesSource::removeAllHistoricalQuotesSources() { registry().clear(); }
