/*
 * Exchange rates pass through here in three steps: XML bytes become days of rates, days are
 * converted to and from a property list for the cache, and one day yields the rate of a currency
 * pair. Both readers apply the same tests, a code of three capital letters and a finite rate above
 * zero, and both sort by date before returning. The XML reader also refuses a document that
 * carries a document type, using parser hooks that must be in place before parsing starts. Apart
 * from the marker those hooks use, no state outlives a call.
 */
#include "RVExchangeRateTable.h"

#include "foundation/RVErrorCodes.h"

#include <QDate>
#include <QDateTime>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace RVExchangeRateTable {

namespace {

// Freeing the parser context does not free the tree it produced, so the document and the context
// each need their own owner.
struct DocumentDeleter
{
    void operator()(xmlDoc *doc) const { xmlFreeDoc(doc); }
};

struct ContextDeleter
{
    void operator()(xmlParserCtxt *context) const { xmlFreeParserCtxt(context); }
};

// What the parser's private pointer is set to once a document type was met.
char documentTypeMark;

// Stopping alone would look like any other failed parse. The mark left in the context lets
// parseDocument tell this case apart and report it by its own message.
void stopAtDocumentType(void *context, const xmlChar *, const xmlChar *, const xmlChar *)
{
    auto *parser = static_cast<xmlParserCtxtPtr>(context);
    parser->_private = &documentTypeMark;
    xmlStopParser(parser);
}

// The names built into XML, such as &amp; and &lt;, still resolve; any other name gets null from
// this hook.
xmlEntityPtr predefinedEntityOnly(void *, const xmlChar *name) { return xmlGetPredefinedEntity(name); }

xmlEntityPtr noEntity(void *, const xmlChar *) { return nullptr; }

xmlParserInputPtr noInput(void *, const xmlChar *, const xmlChar *) { return nullptr; }

// Compares the local name and ignores the namespace, so an element with a declared prefix matches
// too.
bool hasName(const xmlNode *node, const char *name)
{
    return node->type == XML_ELEMENT_NODE && node->name && xmlStrcmp(node->name, BAD_CAST name) == 0;
}

// The attribute's text (no namespace), or a null string.
QString attribute(xmlNode *node, const char *name)
{
    // libxml2 returns an allocated copy, which has to be released with xmlFree once the QString
    // holds the text.
    xmlChar *value = xmlGetNoNsProp(node, BAD_CAST name);
    if (!value)
        return QString();
    QString text = QString::fromUtf8(reinterpret_cast<const char *>(value));
    xmlFree(value);
    return text;
}

// Accepts ASCII capitals only: "USD" passes, "usd" and "US1" do not. This also keeps the key
// "date" from being taken for a currency in the cache rows.
bool isCurrencyCode(const QString &code)
{
    if (code.size() != 3)
        return false;
    return std::all_of(code.begin(), code.end(), [](QChar c) { return c >= u'A' && c <= u'Z'; });
}

const QString dateKey = QStringLiteral("date");

} // namespace

std::optional<kit::Date> dateFromText(QStringView text)
{
    // Month and day may have one digit or two, but the year needs exactly four characters:
    // "2024-3-5" is read, "24-03-05" is refused. A date outside the calendar, such as 2023-02-30,
    // fails at the validity test.
    const QList<QStringView> parts = text.trimmed().split(u'-');
    if (parts.size() != 3)
        return std::nullopt;
    bool okYear = false, okMonth = false, okDay = false;
    const int year = parts[0].toInt(&okYear);
    const int month = parts[1].toInt(&okMonth);
    const int day = parts[2].toInt(&okDay);
    if (!okYear || !okMonth || !okDay || parts[0].size() != 4)
        return std::nullopt;
    const QDate date(year, month, day);
    if (!date.isValid())
        return std::nullopt;
    bool ok = false;
    // startOfDay gives the first moment that exists on that day, which is not midnight where a
    // clock change skips it.
    const kit::Date result = kit::Date::fromQDateTime(date.startOfDay(), &ok);
    if (!ok)
        return std::nullopt;
    return result;
}

std::optional<RVExchangeRateDays> parseDocument(const QByteArray &data, const std::optional<kit::Date> &latest,
                                                RVError *error)
{
    const auto failed = [error](const QString &text) -> std::optional<RVExchangeRateDays> {
        RVErrorDetailedSet(error, RVErrorDomain(), RVInvalidDataError, __FILE__, __LINE__, kit::Value(text),
                           RVLocalizedDescriptionKey);
        return std::nullopt;
    };
    // This limit also keeps the later cast of the size to int in range: 64 MiB is 67,108,864
    // bytes.
    if (data.size() > kMaximumDocumentSize)
        return failed(QStringLiteral("The exchange-rate document is too large."));
    if (data.isEmpty())
        return failed(QStringLiteral("The exchange-rate document is empty."));

    // The bank's files declare no document type; one that does is not a rates file. The parser stops
    // at the declaration, before any entity it declares could be read or expanded.
    std::unique_ptr<xmlParserCtxt, ContextDeleter> context(xmlNewParserCtxt());
    if (!context)
        return failed(QStringLiteral("The exchange rates could not be read."));
    // The handler table belongs to this context, so replacing its entries leaves other libxml2
    // parsers alone.
    context->sax->internalSubset = stopAtDocumentType;
    context->sax->externalSubset = stopAtDocumentType;
    context->sax->getEntity = predefinedEntityOnly;
    context->sax->getParameterEntity = noEntity;
    context->sax->resolveEntity = noInput;
    context->_private = nullptr;
    // No network, no DTD loading, no entity substitution, no parser messages on the console.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    std::unique_ptr<xmlDoc, DocumentDeleter> doc(
        xmlCtxtReadMemory(context.get(), data.constData(), static_cast<int>(data.size()), nullptr, nullptr, options));
    // Tested before well-formedness, because a stopped parse may leave no document and would then
    // be reported with the general message.
    if (context->_private == &documentTypeMark || (doc && (doc->intSubset || doc->extSubset)))
        return failed(QStringLiteral("The exchange-rate document declares a document type."));
    if (!doc || !context->wellFormed) {
        const xmlError *last = xmlCtxtGetLastError(context.get());
        return failed(last && last->message ? QStringLiteral("The exchange rates could not be read: %1")
                                                  .arg(QString::fromUtf8(last->message).trimmed())
                                            : QStringLiteral("The exchange rates could not be read."));
    }

    xmlNode *root = xmlDocGetRootElement(doc.get());
    if (!root || !hasName(root, "Envelope"))
        return failed(QStringLiteral("The exchange-rate document is no rates envelope."));

    RVExchangeRateDays days;
    // Newest first, as promised, whatever order the document has.
    const auto newestFirst = [&days] {
        std::stable_sort(days.begin(), days.end(), [](const auto &a, const auto &b) { return a.date > b.date; });
        // Moves the vector out of the enclosing function, so the lambda can serve only as its last
        // step.
        return std::move(days);
    };
    // Rates sit three levels below the root: an outer Cube, a Cube per day with "time", and a Cube
    // per currency. Elements of other names are passed over at each level.
    for (xmlNode *outer = root->children; outer; outer = outer->next) {
        if (!hasName(outer, "Cube"))
            continue;
        for (xmlNode *dayNode = outer->children; dayNode; dayNode = dayNode->next) {
            if (!hasName(dayNode, "Cube"))
                continue;
            const QString time = attribute(dayNode, "time");
            if (time.isNull())
                continue;
            const std::optional<kit::Date> date = dateFromText(time);
            if (!date)
                continue;
            // An equal date counts as known. With days 5, 4, 3 and 2 March in the document and 3
            // March as the latest, the result holds the 5th and the 4th.
            if (latest && !(*date > *latest))
                return newestFirst(); // the rest is known already
            RVExchangeRateDay day;
            day.date = *date;
            for (xmlNode *rateNode = dayNode->children; rateNode; rateNode = rateNode->next) {
                if (!hasName(rateNode, "Cube"))
                    continue;
                const QString code = attribute(rateNode, "currency").trimmed();
                bool ok = false;
                // The text "nan" or "inf" can convert successfully, so the finite test is needed
                // beside ok. If a code appears twice within a day, the later rate replaces the
                // earlier.
                const float rate = attribute(rateNode, "rate").trimmed().toFloat(&ok);
                if (!isCurrencyCode(code) || !ok || !std::isfinite(rate) || rate <= 0.0f)
                    continue;
                day.rates.insert(code, rate);
            }
            // A day is kept even when none of its rates could be used, and two elements with the
            // same date stay two entries.
            days.push_back(std::move(day));
        }
    }
    return newestFirst();
}

kit::Array toPropertyList(const RVExchangeRateDays &days)
{
    kit::Array list;
    list.reserve(days.size());
    for (const RVExchangeRateDay &day : days) {
        kit::Dictionary row;
        row.insert(dateKey, day.date);
        // The order of a QHash can differ between runs; sorting the codes makes the order of
        // insertion repeatable.
        QStringList codes = day.rates.keys();
        codes.sort();
        for (const QString &code : codes)
            row.insert(code, static_cast<double>(day.rates.value(code)));
        list.push_back(std::move(row));
    }
    return list;
}

RVExchangeRateDays fromPropertyList(const kit::Value &list)
{
    RVExchangeRateDays days;
    for (const kit::Value &row : list.toArray()) {
        if (!row.isDictionary())
            continue;
        const kit::Value &date = row.value(dateKey);
        if (!date.isDate())
            continue;
        RVExchangeRateDay day;
        day.date = date.toDate();
        // The "date" entry is visited here as well and drops out at the code test.
        for (const auto &[key, value] : row.toDictionary()) {
            const QString code = key.toString();
            if (!key.isString() || !isCurrencyCode(code) || !value.isNumber())
                continue;
            // Rates were widened from float to double for the cache, so narrowing returns the same
            // value. Testing after the narrowing also rejects a double so small that it becomes
            // zero as a float.
            const float rate = static_cast<float>(value.toDouble());
            if (std::isfinite(rate) && rate > 0.0f)
                day.rates.insert(code, rate);
        }
        days.push_back(std::move(day));
    }
    std::stable_sort(days.begin(), days.end(), [](const auto &a, const auto &b) { return a.date > b.date; });
    return days;
}

// Both rates are units per euro, so the euro cancels in the quotient. With USD at 1.10 and GBP at
// 0.88, base USD and quote GBP give 0.88 / 1.10 = 0.8 GBP per USD.
std::optional<double> crossRate(const RVExchangeRateDay &day, const QString &base, const QString &quote)
{
    const auto rateOf = [&day](const QString &code) -> std::optional<double> {
        // The euro is answered before the table is searched, since it has no entry of its own
        // there.
        if (code == QLatin1String("EUR"))
            return 1.0;
        const auto found = day.rates.constFind(code);
        if (found == day.rates.constEnd())
            return std::nullopt;
        return static_cast<double>(*found);
    };
    const std::optional<double> baseRate = rateOf(base);
    const std::optional<double> quoteRate = rateOf(quote);
    if (!baseRate || !quoteRate)
        return std::nullopt;
    // Days built by the two readers hold only rates above zero, so the divisor is not zero for
    // them.
    return *quoteRate / *baseRate;
}

} // namespace RVExchangeRateTable
