#include "RVFeedParser.h"

#include "foundation/RVErrorCodes.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTime>

#include <libxml/HTMLparser.h>
#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace RVFeedParser {

namespace {

// ---- Dates ----

int monthFromName(QStringView name)
{
    static const char *const names[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
    if (name.size() < 3)
        return 0;
    const QString prefix = name.left(3).toString().toLower();
    for (int i = 0; i < 12; ++i)
        if (prefix == QLatin1String(names[i]))
            return i + 1;
    return 0;
}

// Seconds ahead of UTC of a zone text of RFC 822 (and the forms feeds write in practice).
std::optional<int> zoneOffset(QStringView zone)
{
    if (zone.isEmpty())
        return 0;
    QString z = zone.toString().toUpper();
    if (z.startsWith(QLatin1String("ETC/")))
        z = z.mid(4);
    static const std::pair<const char *, int> named[] = {
        {"GMT", 0},         {"UT", 0},          {"UTC", 0},         {"Z", 0},           {"EST", -5 * 3600},
        {"EDT", -4 * 3600}, {"CST", -6 * 3600}, {"CDT", -5 * 3600}, {"MST", -7 * 3600}, {"MDT", -6 * 3600},
        {"PST", -8 * 3600}, {"PDT", -7 * 3600}, {"CET", 3600},      {"CEST", 7200},     {"BST", 3600},
    };
    for (const auto &[name, offset] : named)
        if (z == QLatin1String(name))
            return offset;
    // "Etc/GMT+5" is five hours behind UTC (the POSIX sign).
    if ((z.startsWith(QLatin1String("GMT+")) || z.startsWith(QLatin1String("GMT-"))) && zone.size() > 4) {
        bool ok = false;
        const int hours = z.mid(4).toInt(&ok);
        if (!ok || hours > 14)
            return std::nullopt;
        return (z[3] == u'+' ? -1 : 1) * hours * 3600;
    }
    if (z.startsWith(u'+') || z.startsWith(u'-')) {
        QString digits = z.mid(1);
        digits.remove(u':');
        if (digits.size() != 4 && digits.size() != 2)
            return std::nullopt;
        bool okH = false, okM = true;
        const int hours = digits.left(2).toInt(&okH);
        const int minutes = digits.size() == 4 ? digits.mid(2).toInt(&okM) : 0;
        if (!okH || !okM || hours > 23 || minutes > 59)
            return std::nullopt;
        return (z[0] == u'-' ? -1 : 1) * (hours * 3600 + minutes * 60);
    }
    return std::nullopt;
}

std::optional<kit::Date> makeDate(int year, int month, int day, int hour, int minute, double second, int offset)
{
    const QDate date(year, month, day);
    const QTime time(hour, minute, static_cast<int>(second));
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const QDateTime utc = QDateTime(date, time, Qt::UTC).addSecs(-offset);
    bool ok = false;
    const kit::Date result = kit::Date::fromQDateTime(utc, &ok);
    if (!ok)
        return std::nullopt;
    return kit::Date::fromTimeIntervalSinceReferenceDate(result.timeIntervalSinceReferenceDate() +
                                                         (second - static_cast<int>(second)));
}

// ---- Entities ----

// The named character entities of HTML, offered to the XML parser for names the document does not
// declare (feeds write &nbsp; and its kind in RSS). Made once per name and kept for the run.
xmlEntityPtr htmlEntity(const xmlChar *name)
{
    static std::mutex mutex;
    // Never destroyed: the entities live as long as the program.
    static auto *made = new std::unordered_map<std::string, xmlEntityPtr>;
    const htmlEntityDesc *desc = htmlEntityLookup(name);
    if (!desc)
        return nullptr;
    std::lock_guard lock(mutex);
    const std::string key(reinterpret_cast<const char *>(name));
    if (auto found = made->find(key); found != made->end())
        return found->second;
    const QByteArray text = QString::fromUcs4(reinterpret_cast<const char32_t *>(&desc->value), 1).toUtf8();
    xmlEntityPtr entity = xmlNewEntity(nullptr, name, XML_INTERNAL_PREDEFINED_ENTITY, nullptr, nullptr,
                                       reinterpret_cast<const xmlChar *>(text.constData()));
    made->emplace(key, entity);
    return entity;
}

// What an external entity reads as: nothing. A predefined entity, which the parser copies and never
// changes, so that one can serve every document.
xmlEntityPtr refusedEntity()
{
    static xmlEntityPtr entity =
        xmlNewEntity(nullptr, BAD_CAST "refused", XML_INTERNAL_PREDEFINED_ENTITY, nullptr, nullptr, BAD_CAST "");
    return entity;
}

// The parser substitutes entities itself (so that its guard against amplification counts every
// copy); these hooks decide which it may see. Entities declared inside the document are expanded,
// external ones are never read: they are not looked up through libxml2's own lookup, which would
// fetch an external entity to substitute it.
xmlEntityPtr getEntity(void *context, const xmlChar *name)
{
    auto *parser = static_cast<xmlParserCtxtPtr>(context);
    if (parser->inSubset == 0)
        if (xmlEntityPtr predefined = xmlGetPredefinedEntity(name))
            return predefined;
    if (xmlEntityPtr entity = parser->myDoc ? xmlGetDocEntity(parser->myDoc, name) : nullptr) {
        if (entity->etype == XML_INTERNAL_GENERAL_ENTITY || entity->etype == XML_INTERNAL_PREDEFINED_ENTITY)
            return entity;
        // Not null: for an entity this hook does not know, the parser asks libxml2's own lookup.
        return refusedEntity();
    }
    return htmlEntity(name);
}

xmlEntityPtr getParameterEntity(void *context, const xmlChar *name)
{
    auto *parser = static_cast<xmlParserCtxtPtr>(context);
    xmlEntityPtr entity = parser->myDoc ? xmlGetParameterEntity(parser->myDoc, name) : nullptr;
    return entity && entity->etype == XML_INTERNAL_PARAMETER_ENTITY ? entity : nullptr;
}

// No external subset is ever read, nor any other outside resource.
void externalSubset(void *, const xmlChar *, const xmlChar *, const xmlChar *) { }

xmlParserInputPtr resolveEntity(void *, const xmlChar *, const xmlChar *) { return nullptr; }

// ---- The tree ----

struct ContextDeleter
{
    void operator()(xmlParserCtxt *c) const { xmlFreeParserCtxt(c); }
};
struct DocumentDeleter
{
    void operator()(xmlDoc *d) const { xmlFreeDoc(d); }
};

bool isElement(const xmlNode *node, const char *localName)
{
    return node && node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST localName) == 0;
}

QString namespaceOf(const xmlNode *node)
{
    return node && node->ns && node->ns->href ? QString::fromUtf8(reinterpret_cast<const char *>(node->ns->href))
                                              : QString();
}

xmlNode *firstChild(const xmlNode *parent, const char *localName)
{
    for (xmlNode *child = parent ? parent->children : nullptr; child; child = child->next)
        if (isElement(child, localName))
            return child;
    return nullptr;
}

QString attribute(const xmlNode *node, const char *name)
{
    xmlChar *value = xmlGetProp(node, BAD_CAST name);
    if (!value)
        return QString();
    QString text = QString::fromUtf8(reinterpret_cast<const char *>(value));
    xmlFree(value);
    return text;
}

QString textOf(const xmlNode *node)
{
    if (!node)
        return QString();
    xmlChar *content = xmlNodeGetContent(node);
    if (!content)
        return QString();
    QString text = QString::fromUtf8(reinterpret_cast<const char *>(content));
    xmlFree(content);
    return text;
}

// The markup inside an element, as written.
QString innerMarkup(xmlDoc *doc, const xmlNode *node)
{
    QString markup;
    for (xmlNode *child = node ? node->children : nullptr; child; child = child->next) {
        xmlBufferPtr buffer = xmlBufferCreate();
        if (!buffer)
            break;
        xmlNodeDump(buffer, doc, child, 0, 0);
        markup += QString::fromUtf8(reinterpret_cast<const char *>(xmlBufferContent(buffer)), xmlBufferLength(buffer));
        xmlBufferFree(buffer);
    }
    return markup;
}

QUrl baseOf(xmlDoc *doc, const xmlNode *node, const QUrl &feedURL);
QString resolvedReferencesInHTML(const QString &html, const QUrl &base);
void resolveReferencesInTree(xmlDoc *doc, xmlNode *node, const QUrl &feedURL);

// The text of an Atom text construct: markup for "xhtml" (inside its div) and "xml" modes, decoded
// base64 for that mode, the text otherwise (escaped HTML stays as the feed wrote it). Relative
// references (href, src) in markup are resolved against xml:base and the feed's address.
QString atomText(xmlDoc *doc, const xmlNode *node, const QUrl &feedURL)
{
    if (!node)
        return QString();
    const QString type = attribute(node, "type").toLower();
    const QString mode = attribute(node, "mode").toLower();
    if (type == QLatin1String("xhtml") || type == QLatin1String("application/xhtml+xml")) {
        xmlNode *div = firstChild(node, "div");
        xmlNode *markup = div ? div : const_cast<xmlNode *>(node);
        resolveReferencesInTree(doc, markup, feedURL);
        return innerMarkup(doc, markup).trimmed();
    }
    if (mode == QLatin1String("xml")) {
        resolveReferencesInTree(doc, const_cast<xmlNode *>(node), feedURL);
        return innerMarkup(doc, node).trimmed();
    }
    QString text;
    if (mode == QLatin1String("base64")) {
        const auto decoded = QByteArray::fromBase64Encoding(textOf(node).trimmed().toLatin1());
        text = decoded ? QString::fromUtf8(*decoded) : QString();
    } else {
        text = textOf(node).trimmed();
    }
    if (type == QLatin1String("html") || type == QLatin1String("text/html"))
        return resolvedReferencesInHTML(text, baseOf(doc, node, feedURL));
    return text;
}

// A link resolved against the xml:base in force at the node and the feed's address.
QString resolvedLink(xmlDoc *doc, const xmlNode *node, const QString &link, const QUrl &feedURL)
{
    const QString trimmed = link.trimmed();
    if (trimmed.isEmpty())
        return QString();
    const QUrl base = baseOf(doc, node, feedURL);
    const QUrl url(trimmed);
    if (!url.isValid())
        return trimmed;
    return base.isEmpty() || !url.isRelative() ? url.toString() : base.resolved(url).toString();
}

void finishEntry(RVFeedEntryData &entry)
{
    entry.identifier = entry.identifier.trimmed();
    if (entry.identifier.isEmpty())
        entry.identifier = entry.link;
    if (entry.identifier.isEmpty())
        entry.identifier = entryIdentifier(entry.title, entry.date);
}

RVFeedEntryData rssItem(xmlDoc *doc, const xmlNode *item, const QUrl &feedURL)
{
    RVFeedEntryData entry;
    entry.title = textOf(firstChild(item, "title")).trimmed();
    if (const xmlNode *link = firstChild(item, "link"))
        entry.link = resolvedLink(doc, link, textOf(link), feedURL);
    entry.summary = textOf(firstChild(item, "description")).trimmed();
    for (xmlNode *child = item->children; child; child = child->next)
        if (isElement(child, "encoded") && namespaceOf(child).contains(QLatin1String("content"))) {
            entry.content = textOf(child).trimmed();
            break;
        }
    if (const xmlNode *guid = firstChild(item, "guid")) {
        entry.identifier = textOf(guid).trimmed();
        if (entry.link.isEmpty() && attribute(guid, "isPermaLink").toLower() != QLatin1String("false") &&
            (entry.identifier.startsWith(QLatin1String("http://")) ||
             entry.identifier.startsWith(QLatin1String("https://"))))
            entry.link = entry.identifier;
    }
    if (entry.identifier.isEmpty())
        entry.identifier = attribute(item, "about"); // rdf:about of RSS 1.0
    QString author = textOf(firstChild(item, "author")).trimmed();
    if (author.isEmpty())
        author = textOf(firstChild(item, "creator")).trimmed();
    entry.author = author;
    if (const xmlNode *pubDate = firstChild(item, "pubDate"))
        entry.date = dateFromText(textOf(pubDate));
    if (!entry.date)
        if (const xmlNode *dcDate = firstChild(item, "date"))
            entry.date = dateFromText(textOf(dcDate));
    finishEntry(entry);
    return entry;
}

QString atomLink(xmlDoc *doc, const xmlNode *parent, const QUrl &feedURL)
{
    for (xmlNode *child = parent->children; child; child = child->next) {
        if (!isElement(child, "link"))
            continue;
        const QString rel = attribute(child, "rel");
        if (rel.isEmpty() || rel == QLatin1String("alternate"))
            return resolvedLink(doc, child, attribute(child, "href"), feedURL);
    }
    return QString();
}

RVFeedEntryData atomEntry(xmlDoc *doc, const xmlNode *node, const QUrl &feedURL)
{
    RVFeedEntryData entry;
    entry.title = atomText(doc, firstChild(node, "title"), feedURL);
    entry.link = atomLink(doc, node, feedURL);
    entry.identifier = textOf(firstChild(node, "id")).trimmed();
    entry.summary = atomText(doc, firstChild(node, "summary"), feedURL);
    entry.content = atomText(doc, firstChild(node, "content"), feedURL);
    entry.author = textOf(firstChild(firstChild(node, "author"), "name")).trimmed();
    for (const char *name : {"published", "updated", "issued", "modified", "created"}) {
        if (const xmlNode *date = firstChild(node, name)) {
            entry.date = dateFromText(textOf(date));
            if (entry.date)
                break;
        }
    }
    finishEntry(entry);
    return entry;
}

// Whether the document declares its encoding itself (a byte-order mark, or encoding= in the
// XML declaration).
bool declaresEncoding(const QByteArray &data)
{
    if (data.startsWith("\xEF\xBB\xBF") || data.startsWith("\xFE\xFF") || data.startsWith("\xFF\xFE"))
        return true;
    if (data.size() >= 4 && (data[0] == '\0' || data[1] == '\0'))
        return true; // UTF-16/32 without a mark: libxml2 tells them from the first characters
    if (!data.startsWith("<?xml"))
        return false;
    const qsizetype end = data.indexOf("?>");
    return end > 0 && data.left(end).contains("encoding");
}

// The value of encoding= in the XML declaration, lower case; empty when there is none.
QByteArray declaredEncoding(const QByteArray &data)
{
    if (!data.startsWith("<?xml"))
        return QByteArray();
    const qsizetype end = data.indexOf("?>");
    if (end < 0)
        return QByteArray();
    const QByteArray declaration = data.left(end);
    const qsizetype at = declaration.indexOf("encoding");
    if (at < 0)
        return QByteArray();
    qsizetype i = declaration.indexOf('=', at);
    if (i < 0)
        return QByteArray();
    ++i;
    while (i < declaration.size() && (declaration[i] == ' ' || declaration[i] == '\t'))
        ++i;
    if (i >= declaration.size() || (declaration[i] != '"' && declaration[i] != '\''))
        return QByteArray();
    const char quote = declaration[i];
    const qsizetype close = declaration.indexOf(quote, i + 1);
    return close < 0 ? QByteArray() : declaration.mid(i + 1, close - i - 1).trimmed().toLower();
}

// The labels that browsers read as windows-1252.
bool isWindows1252Label(const QByteArray &label)
{
    static const char *const labels[] = {
        "iso-8859-1",   "iso8859-1",   "iso_8859-1", "iso88591",        "latin1",        "l1",
        "windows-1252", "cp1252",      "x-cp1252",   "us-ascii",        "ascii",         "cp819",
        "ibm819",       "csisolatin1", "iso-ir-100", "iso_8859-1:1987", "ansi_x3.4-1968"};
    const QByteArray lower = label.trimmed().toLower();
    for (const char *known : labels)
        if (lower == known)
            return true;
    return false;
}

bool isUtf8Label(const QByteArray &label)
{
    const QByteArray lower = label.trimmed().toLower();
    return lower == "utf-8" || lower == "utf8" || lower == "unicode-1-1-utf-8";
}

bool isUtf8(const QByteArray &data)
{
    // Invalid bytes become U+FFFD, which does not give them back.
    return QString::fromUtf8(data).toUtf8() == data;
}

QByteArray utf8FromWindows1252(const QByteArray &data)
{
    // 0x80 to 0x9F; the five bytes the code page leaves undefined stay the control characters.
    static const char16_t high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    QString text;
    text.reserve(data.size());
    for (const char byte : data) {
        const auto c = static_cast<unsigned char>(byte);
        text.append(c >= 0x80 && c <= 0x9F ? QChar(high[c - 0x80]) : QChar(c));
    }
    return text.toUtf8();
}

// A relative reference resolved against a base; absolute ones and what is no reference stay.
QString resolvedReference(const QString &reference, const QUrl &base)
{
    const QString trimmed = reference.trimmed();
    if (trimmed.isEmpty() || base.isEmpty())
        return reference;
    const QUrl url(trimmed);
    if (!url.isValid() || !url.isRelative() || trimmed.startsWith(u'#'))
        return reference;
    return base.resolved(url).toString();
}

// The base of the references inside a node: its xml:base resolved against the feed's address.
QUrl baseOf(xmlDoc *doc, const xmlNode *node, const QUrl &feedURL)
{
    QUrl base = feedURL;
    if (xmlChar *b = xmlNodeGetBase(doc, node)) {
        const QUrl declared(QString::fromUtf8(reinterpret_cast<const char *>(b)));
        xmlFree(b);
        base = base.isEmpty() ? declared : base.resolved(declared);
    }
    return base;
}

// The href and src attributes of markup written as text (escaped HTML), resolved against the base;
// the rest of the text stays as written.
QString resolvedReferencesInHTML(const QString &html, const QUrl &base)
{
    if (base.isEmpty() || !html.contains(u'<'))
        return html;
    static const QRegularExpression attribute(
        QStringLiteral("(<[^>]*?\\s(?:href|src)\\s*=\\s*)(\"([^\"]*)\"|'([^']*)')"),
        QRegularExpression::CaseInsensitiveOption);
    QString result;
    qsizetype last = 0;
    for (QRegularExpressionMatchIterator it = attribute.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const bool doubleQuoted = match.capturedStart(3) >= 0;
        QString value = doubleQuoted ? match.captured(3) : match.captured(4);
        QString decoded = value;
        decoded.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        const QString resolved = resolvedReference(decoded, base);
        if (resolved != decoded) {
            value = resolved;
            value.replace(QStringLiteral("&"), QStringLiteral("&amp;"));
        }
        const QChar quote = doubleQuoted ? u'"' : u'\'';
        result += QStringView(html).mid(last, match.capturedStart(0) - last);
        result += match.captured(1) + quote + value + quote;
        last = match.capturedEnd(0);
    }
    result += QStringView(html).mid(last);
    return result;
}

// The href and src attributes inside an element of inline markup, resolved where they stand.
void resolveReferencesInTree(xmlDoc *doc, xmlNode *node, const QUrl &feedURL)
{
    for (xmlNode *child = node ? node->children : nullptr; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE)
            continue;
        for (const char *name : {"href", "src"}) {
            xmlChar *value = xmlGetNoNsProp(child, BAD_CAST name);
            if (!value)
                continue;
            const QString text = QString::fromUtf8(reinterpret_cast<const char *>(value));
            xmlFree(value);
            const QString resolved = resolvedReference(text, baseOf(doc, child, feedURL));
            if (resolved != text)
                xmlSetProp(child, BAD_CAST name, BAD_CAST resolved.toUtf8().constData());
        }
        resolveReferencesInTree(doc, child, feedURL);
    }
}

} // namespace

std::optional<kit::Date> dateFromRFC822(QStringView text)
{
    QString s = text.trimmed().toString();
    if (const qsizetype comma = s.indexOf(u','); comma >= 0 && comma <= 10)
        s = s.mid(comma + 1);
    const QStringList parts = s.simplified().split(u' ');
    if (parts.size() < 4)
        return std::nullopt;
    bool okDay = false, okYear = false;
    int day = parts[0].toInt(&okDay);
    int month = monthFromName(parts[1]);
    QString yearText = parts[2];
    QString timeText = parts[3];
    // "2 Mar 2009 14:05" and the less strict "Mar 2 2009 14:05".
    if (!okDay || month == 0) {
        month = monthFromName(parts[0]);
        day = parts[1].toInt(&okDay);
    }
    int year = yearText.toInt(&okYear);
    if (!okDay || month == 0 || !okYear)
        return std::nullopt;
    if (yearText.size() == 2)
        year += year < 50 ? 2000 : 1900;
    const QStringList hms = timeText.split(u':');
    if (hms.size() < 2 || hms.size() > 3)
        return std::nullopt;
    bool okH = false, okM = false, okS = true;
    const int hour = hms[0].toInt(&okH);
    const int minute = hms[1].toInt(&okM);
    const int second = hms.size() == 3 ? hms[2].toInt(&okS) : 0;
    if (!okH || !okM || !okS)
        return std::nullopt;
    const std::optional<int> offset = zoneOffset(parts.size() > 4 ? QStringView(parts[4]) : QStringView());
    if (!offset)
        return std::nullopt;
    return makeDate(year, month, day, hour, minute, second, *offset);
}

std::optional<kit::Date> dateFromRFC3339(QStringView text)
{
    const QString s = text.trimmed().toString();
    if (s.size() < 10 || s[4] != u'-' || s[7] != u'-')
        return std::nullopt;
    bool okY = false, okMo = false, okD = false;
    const int year = s.left(4).toInt(&okY);
    const int month = s.mid(5, 2).toInt(&okMo);
    const int day = s.mid(8, 2).toInt(&okD);
    if (!okY || !okMo || !okD)
        return std::nullopt;
    if (s.size() == 10)
        return makeDate(year, month, day, 0, 0, 0, 0);
    if (s[10] != u'T' && s[10] != u't' && s[10] != u' ')
        return std::nullopt;
    QString rest = s.mid(11);
    // The zone: Z, or an offset after the time.
    int offset = 0;
    qsizetype zoneAt = rest.indexOf(QRegularExpression(QStringLiteral("[Zz+-]")));
    if (zoneAt >= 0) {
        const std::optional<int> zone = zoneOffset(QStringView(rest).mid(zoneAt));
        if (!zone)
            return std::nullopt;
        offset = *zone;
        rest = rest.left(zoneAt);
    }
    const QStringList hms = rest.split(u':');
    if (hms.size() < 2 || hms.size() > 3)
        return std::nullopt;
    bool okH = false, okM = false, okS = true;
    const int hour = hms[0].toInt(&okH);
    const int minute = hms[1].toInt(&okM);
    const double second = hms.size() == 3 ? hms[2].toDouble(&okS) : 0;
    if (!okH || !okM || !okS || second < 0 || second >= 61)
        return std::nullopt;
    return makeDate(year, month, day, hour, minute, std::min(second, 59.999), offset);
}

std::optional<kit::Date> dateFromText(QStringView text)
{
    if (auto date = dateFromRFC3339(text))
        return date;
    return dateFromRFC822(text);
}

QString entryIdentifier(const QString &title, const std::optional<kit::Date> &date)
{
    QByteArray key = title.toUtf8();
    key += '\n';
    if (date)
        key += QByteArray::number(date->timeIntervalSinceReferenceDate(), 'f', 3);
    return QStringLiteral("hash:") +
        QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex());
}

std::optional<RVFeedData> parseFeed(const QByteArray &data, const QUrl &feedURL, const QString &httpCharset,
                                    RVError *error)
{
    const auto failed = [error](const QString &text) -> std::optional<RVFeedData> {
        RVErrorDetailedSet(error, RVErrorDomain(), RVInvalidDataError, __FILE__, __LINE__, kit::Value(text),
                           RVLocalizedDescriptionKey);
        return std::nullopt;
    };
    if (data.size() > kMaximumDocumentSize)
        return failed(QStringLiteral("The feed is too large."));
    if (data.trimmed().isEmpty())
        return failed(QStringLiteral("The feed is empty."));

    std::unique_ptr<xmlParserCtxt, ContextDeleter> context(xmlNewParserCtxt());
    if (!context)
        return failed(QStringLiteral("The feed could not be read."));
    context->sax->getEntity = getEntity;
    context->sax->getParameterEntity = getParameterEntity;
    context->sax->externalSubset = externalSubset;
    context->sax->resolveEntity = resolveEntity;
    // Recover from errors; no network, no DTD loading; entities substituted by the parser under its
    // amplification guard (the hooks above decide which), no messages on the console.
    int options = XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA |
        XML_PARSE_NOENT;
    const bool declared = declaresEncoding(data);
    QByteArray charset = declared ? QByteArray() : httpCharset.trimmed().toLatin1();
    const bool utf8 = declared || isUtf8(data); // of a feed that declares nothing
    // Servers say UTF-8 of every answer they know nothing about; of bytes that are no UTF-8, in a
    // feed that declares nothing itself, that says nothing.
    if (!utf8 && isUtf8Label(charset))
        charset.clear();
    // Feeds that say ISO-8859-1 (or say nothing and are no UTF-8) are windows-1252, as browsers read
    // them: the bytes 0x80 to 0x9F are the typographic characters of that code page.
    QByteArray text = data;
    const QByteArray label = charset.isEmpty() ? declaredEncoding(data) : charset;
    const bool utf32LE = data.startsWith(QByteArray("<\0\0\0", 4));
    if (utf32LE || data.startsWith(QByteArray("\0\0\0<", 4))) {
        // UTF-32 without a byte-order mark, which the parser does not recognise by itself.
        QStringDecoder decoder(utf32LE ? QStringDecoder::Utf32LE : QStringDecoder::Utf32BE);
        text = QString(decoder.decode(data)).toUtf8();
        charset = "UTF-8";
        options |= XML_PARSE_IGNORE_ENC;
    } else if (isWindows1252Label(label) || (label.isEmpty() && !declared && !utf8)) {
        text = utf8FromWindows1252(data);
        charset = "UTF-8";
        options |= XML_PARSE_IGNORE_ENC;
    }
    const QByteArray url = feedURL.toEncoded();
    std::unique_ptr<xmlDoc, DocumentDeleter> doc(xmlCtxtReadMemory(
        context.get(), text.constData(), static_cast<int>(text.size()), url.isEmpty() ? nullptr : url.constData(),
        charset.isEmpty() ? nullptr : charset.constData(), options));
    if (!doc)
        return failed(QStringLiteral("The feed is not XML."));
    xmlNode *root = xmlDocGetRootElement(doc.get());
    if (!root)
        return failed(QStringLiteral("The feed is empty."));

    RVFeedData feed;
    feed.recovered = !context->wellFormed;
    if (isElement(root, "rss")) {
        const QString version = attribute(root, "version").trimmed();
        feed.format = version.isEmpty() ? QStringLiteral("RSS") : QStringLiteral("RSS ") + version;
        const xmlNode *channel = firstChild(root, "channel");
        feed.title = textOf(firstChild(channel, "title")).trimmed();
        if (const xmlNode *link = firstChild(channel, "link"))
            feed.link = resolvedLink(doc.get(), link, textOf(link), feedURL);
        feed.subtitle = textOf(firstChild(channel, "description")).trimmed();
        // Items belong in the channel; some feeds put them beside it.
        for (const xmlNode *parent : {channel, static_cast<const xmlNode *>(root)})
            for (xmlNode *child = parent ? parent->children : nullptr; child; child = child->next)
                if (isElement(child, "item"))
                    feed.entries.push_back(rssItem(doc.get(), child, feedURL));
    } else if (isElement(root, "RDF")) {
        feed.format = QStringLiteral("RSS 1.0");
        const xmlNode *channel = firstChild(root, "channel");
        feed.title = textOf(firstChild(channel, "title")).trimmed();
        if (const xmlNode *link = firstChild(channel, "link"))
            feed.link = resolvedLink(doc.get(), link, textOf(link), feedURL);
        feed.subtitle = textOf(firstChild(channel, "description")).trimmed();
        for (xmlNode *child = root->children; child; child = child->next)
            if (isElement(child, "item"))
                feed.entries.push_back(rssItem(doc.get(), child, feedURL));
    } else if (isElement(root, "feed")) {
        const QString ns = namespaceOf(root);
        feed.format =
            ns == QLatin1String("http://purl.org/atom/ns#") || attribute(root, "version") == QLatin1String("0.3")
            ? QStringLiteral("Atom 0.3")
            : QStringLiteral("Atom 1.0");
        feed.title = atomText(doc.get(), firstChild(root, "title"), feedURL);
        feed.link = atomLink(doc.get(), root, feedURL);
        const xmlNode *subtitle = firstChild(root, "subtitle");
        feed.subtitle = atomText(doc.get(), subtitle ? subtitle : firstChild(root, "tagline"), feedURL);
        for (xmlNode *child = root->children; child; child = child->next)
            if (isElement(child, "entry"))
                feed.entries.push_back(atomEntry(doc.get(), child, feedURL));
    } else {
        return failed(QStringLiteral("The document is not an RSS or Atom feed."));
    }
    return feed;
}

} // namespace RVFeedParser
