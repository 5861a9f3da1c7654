#include "RVFeedParser.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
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
        {"GMT", 0},       {"UT", 0},        {"UTC", 0},       {"Z", 0},         {"EST", -5 * 3600},
        {"EDT", -4 * 3600}, {"CST", -6 * 3600}, {"CDT", -5 * 3600}, {"MST", -7 * 3600}, {"MDT", -6 * 3600},
        {"PST", -8 * 3600}, {"PDT", -7 * 3600}, {"CET", 3600},    {"CEST", 7200},   {"BST", 3600},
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
    return kit::Date::fromTimeIntervalSinceReferenceDate(result.timeIntervalSinceReferenceDate() + (second - static_cast<int>(second)));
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

xmlEntityPtr getEntity(void *context, const xmlChar *name)
{
    xmlEntityPtr entity = xmlSAX2GetEntity(context, name);
    if (entity) {
        // Entities declared inside the document are expanded; external ones are never read.
        if (entity->etype == XML_INTERNAL_GENERAL_ENTITY || entity->etype == XML_INTERNAL_PREDEFINED_ENTITY)
            return entity;
        return nullptr;
    }
    return htmlEntity(name);
}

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
    return node && node->ns && node->ns->href ? QString::fromUtf8(reinterpret_cast<const char *>(node->ns->href)) : QString();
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

// The text of an Atom text construct: markup for "xhtml" (inside its div) and "xml" modes, decoded
// base64 for that mode, the text otherwise (escaped HTML stays as the feed wrote it).
QString atomText(xmlDoc *doc, const xmlNode *node)
{
    if (!node)
        return QString();
    const QString type = attribute(node, "type").toLower();
    const QString mode = attribute(node, "mode").toLower();
    if (type == QLatin1String("xhtml") || type == QLatin1String("application/xhtml+xml")) {
        const xmlNode *div = firstChild(node, "div");
        return innerMarkup(doc, div ? div : node).trimmed();
    }
    if (mode == QLatin1String("xml"))
        return innerMarkup(doc, node).trimmed();
    if (mode == QLatin1String("base64")) {
        const auto decoded = QByteArray::fromBase64Encoding(textOf(node).trimmed().toLatin1());
        return decoded ? QString::fromUtf8(*decoded) : QString();
    }
    return textOf(node).trimmed();
}

// A link resolved against the xml:base in force at the node and the feed's address.
QString resolvedLink(xmlDoc *doc, const xmlNode *node, const QString &link, const QUrl &feedURL)
{
    const QString trimmed = link.trimmed();
    if (trimmed.isEmpty())
        return QString();
    QUrl base = feedURL;
    if (xmlChar *b = xmlNodeGetBase(doc, node)) {
        const QUrl declared(QString::fromUtf8(reinterpret_cast<const char *>(b)));
        xmlFree(b);
        base = base.isEmpty() ? declared : base.resolved(declared);
    }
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
        if (entry.link.isEmpty() && attribute(guid, "isPermaLink").toLower() != QLatin1String("false")
            && (entry.identifier.startsWith(QLatin1String("http://")) || entry.identifier.startsWith(QLatin1String("https://"))))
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
    entry.title = atomText(doc, firstChild(node, "title"));
    entry.link = atomLink(doc, node, feedURL);
    entry.identifier = textOf(firstChild(node, "id")).trimmed();
    entry.summary = atomText(doc, firstChild(node, "summary"));
    entry.content = atomText(doc, firstChild(node, "content"));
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
    return QStringLiteral("hash:") + QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex());
}

std::optional<RVFeedData> parseFeed(const QByteArray &data, const QUrl &feedURL, const QString &httpCharset, QString *error)
{
    const auto failed = [error](const QString &text) -> std::optional<RVFeedData> {
        if (error)
            *error = text;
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
    // Recover from errors; no network, no DTD loading, entities not substituted by the parser (the
    // entity hook above decides), no messages on the console.
    const int options = XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
    const QByteArray charset = declaresEncoding(data) ? QByteArray() : httpCharset.trimmed().toLatin1();
    const QByteArray url = feedURL.toEncoded();
    std::unique_ptr<xmlDoc, DocumentDeleter> doc(xmlCtxtReadMemory(
        context.get(), data.constData(), static_cast<int>(data.size()), url.isEmpty() ? nullptr : url.constData(),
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
        feed.format = ns == QLatin1String("http://purl.org/atom/ns#") || attribute(root, "version") == QLatin1String("0.3")
                          ? QStringLiteral("Atom 0.3")
                          : QStringLiteral("Atom 1.0");
        feed.title = atomText(doc.get(), firstChild(root, "title"));
        feed.link = atomLink(doc.get(), root, feedURL);
        const xmlNode *subtitle = firstChild(root, "subtitle");
        feed.subtitle = atomText(doc.get(), subtitle ? subtitle : firstChild(root, "tagline"));
        for (xmlNode *child = root->children; child; child = child->next)
            if (isElement(child, "entry"))
                feed.entries.push_back(atomEntry(doc.get(), child, feedURL));
    } else {
        return failed(QStringLiteral("The document is not an RSS or Atom feed."));
    }
    return feed;
}

} // namespace RVFeedParser
