#include "RVOFXDocument.h"

#include "foundation/RVErrorCodes.h"

#include "RVImportRecord.h"
#include "RVOFXPrePass.h"

#include "kit/Assert.h"
#include "foundation/RVLog.h"

#include "kit/BoundedRead.h"
#include "kit/Bundle.h"
#include "kit/Decimal.h"
#include "kit/Format.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QSet>
#include <QStringDecoder>
#include <QThread>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <algorithm>
#include <memory>
#include <numeric>

namespace {

using namespace RVImportRecordKeys;

struct DocumentDeleter
{
    void operator()(xmlDoc *d) const { xmlFreeDoc(d); }
};
struct XPathContextDeleter
{
    void operator()(xmlXPathContext *c) const { xmlXPathFreeContext(c); }
};
struct XPathObjectDeleter
{
    void operator()(xmlXPathObject *o) const { xmlXPathFreeObject(o); }
};
using XPathResult = std::unique_ptr<xmlXPathObject, XPathObjectDeleter>;

bool isNamed(const xmlNode *node, const char *name)
{
    return node && node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST name) == 0;
}

QString nameOf(const xmlNode *node)
{
    return node ? QString::fromUtf8(reinterpret_cast<const char *>(node->name)) : QString();
}

const xmlNode *child(const xmlNode *parent, const char *name)
{
    for (const xmlNode *c = parent ? parent->children : nullptr; c; c = c->next)
        if (isNamed(c, name))
            return c;
    return nullptr;
}

const xmlNode *parentElement(const xmlNode *node)
{
    return node && node->parent && node->parent->type == XML_ELEMENT_NODE ? node->parent : nullptr;
}

QString textOf(const xmlNode *node)
{
    if (!node)
        return QString();
    xmlChar *content = xmlNodeGetContent(node);
    // Decoded as it stands: QString::fromUtf8 would drop a byte-order mark at the start, which the
    // tree keeps.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    const QString text = QString(decoder(reinterpret_cast<const char *>(content))).trimmed();
    xmlFree(content);
    return text;
}

template <class N>
std::optional<QString> childText(N parent, const char *name)
{
    const auto c = child(parent, name);
    if (!c)
        return std::nullopt;
    return textOf(c);
}

template <class N>
std::optional<kit::Decimal> childDecimal(N parent, const char *name)
{
    const std::optional<QString> text = childText(parent, name);
    if (!text)
        return std::nullopt;
    kit::Decimal value;
    // Exponents are no part of OFX numbers.
    if (text->contains(u'e', Qt::CaseInsensitive) || !kit::Decimal::fromString(*text, &value) || value.isNaN())
        return std::nullopt;
    return value;
}

template <class N>
std::optional<kit::Date> childDate(N parent, const char *name, const char *function)
{
    const std::optional<QString> text = childText(parent, name);
    if (!text)
        return std::nullopt;
    std::optional<kit::Date> date = RVOFXDocument::dateFromString(*text);
    if (!date)
        RVLog("%s: Could not parse date: %@", function, *text);
    return date;
}

// Runs the XPath from the root; null when the query itself fails.
XPathResult query(xmlXPathContext *context, const char *path)
{
    return XPathResult(xmlXPathEvalExpression(BAD_CAST path, context));
}

std::vector<const xmlNode *> nodesOf(const XPathResult &result)
{
    std::vector<const xmlNode *> nodes;
    if (result && result->nodesetval)
        for (int i = 0; i < result->nodesetval->nodeNr; ++i)
            nodes.push_back(result->nodesetval->nodeTab[i]);
    return nodes;
}

// ---- The pre-pass's tree, read as the XML it writes would read ----

struct TreeNode
{
    const RVOFXPrePass::Tree *tree = nullptr;
    int index = -1;

    explicit operator bool() const { return index >= 0; }
    const RVOFXPrePass::Element &element() const { return tree->elements[static_cast<std::size_t>(index)]; }
};

bool isNamed(TreeNode node, const char *name) { return node && node.element().name == QLatin1String(name); }

QString nameOf(TreeNode node) { return node ? node.element().name : QString(); }

TreeNode child(TreeNode parent, const char *name)
{
    if (parent)
        for (const int c : parent.element().children)
            if (const TreeNode node{parent.tree, c}; isNamed(node, name))
                return node;
    return {};
}

// The statement is the root of the XML: above it there is no element.
TreeNode parentElement(TreeNode node)
{
    if (!node || node.index == node.tree->statement || node.element().parent <= 0)
        return {};
    return {node.tree, node.element().parent};
}

void appendContent(const RVOFXPrePass::Tree &tree, int index, QString *content)
{
    const RVOFXPrePass::Element &element = tree.elements[static_cast<std::size_t>(index)];
    *content += element.text;
    for (const int c : element.children)
        appendContent(tree, c, content);
}

// Every text below the element, in document order, trimmed (as libxml2 gives an element's content).
QString textOf(TreeNode node)
{
    if (!node)
        return QString();
    if (node.element().children.empty())
        return node.element().text.trimmed();
    QString content;
    appendContent(*node.tree, node.index, &content);
    return content.trimmed();
}

// The elements of that name below the root, in document order (".//NAME" from the root).
void collectDescendants(const RVOFXPrePass::Tree &tree, int index, const char *name, std::vector<TreeNode> *found)
{
    for (const int c : tree.elements[static_cast<std::size_t>(index)].children) {
        if (isNamed(TreeNode{&tree, c}, name))
            found->push_back(TreeNode{&tree, c});
        collectDescendants(tree, c, name, found);
    }
}

std::vector<TreeNode> descendants(const RVOFXPrePass::Tree &tree, const char *name)
{
    std::vector<TreeNode> found;
    collectDescendants(tree, tree.statement, name, &found);
    return found;
}

// ---- The shared parts of a record ----

// A text the file gives, empty or not, as a present value.
QString present(const QString &text) { return text.isNull() ? QStringLiteral("") : text; }

// The UNIQUEID and UNIQUEIDTYPE of the SECID of the aggregate; false when either is missing.
template <class N>
bool readSecurityIdentification(N aggregate, QString *identifier, QString *identifierType, const char *function)
{
    const auto secid = child(aggregate, "SECID");
    if (!secid)
        return false;
    const std::optional<QString> type = childText(secid, "UNIQUEIDTYPE");
    if (!type) {
        RVLog("%s: No UNIQUEIDTYPE tag found.", function);
        return false;
    }
    const std::optional<QString> id = childText(secid, "UNIQUEID");
    if (!id || id->isEmpty()) {
        RVLog("%s: No UNIQUEID tag found.", function);
        return false;
    }
    *identifierType = *type;
    *identifier = *id;
    return true;
}

template <class N>
bool readSecurity(N aggregate, RVImportRecord &record, const char *function)
{
    return readSecurityIdentification(aggregate, &record.instrumentIdentifier, &record.instrumentIdentifierType,
                                      function);
}

template <class N>
bool readUnitsAndPrice(N aggregate, RVImportRecord &record)
{
    const std::optional<kit::Decimal> units = childDecimal(aggregate, "UNITS");
    const std::optional<kit::Decimal> price = childDecimal(aggregate, "UNITPRICE");
    if (!units || !price)
        return false;
    record.quantity = units;
    record.price = price;
    return true;
}

template <class N>
bool readTotal(N aggregate, RVImportRecord &record)
{
    const std::optional<kit::Decimal> total = childDecimal(aggregate, "TOTAL");
    if (!total)
        return false;
    record.amount = total;
    return true;
}

template <class N>
void readCommission(N aggregate, RVImportRecord &record)
{
    const std::optional<kit::Decimal> commission = childDecimal(aggregate, "COMMISSION");
    const std::optional<kit::Decimal> fees = childDecimal(aggregate, "FEES");
    kit::Decimal sum;
    if (commission)
        sum = sum + *commission;
    if (fees)
        sum = sum + *fees;
    record.commission = sum;
}

template <class N>
void readCurrency(N aggregate, RVImportRecord &record)
{
    auto currency = child(aggregate, "CURRENCY");
    if (!currency)
        currency = child(aggregate, "ORIGCURRENCY");
    if (!currency)
        return;
    const std::optional<QString> symbol = childText(currency, "CURSYM");
    const std::optional<kit::Decimal> rate = childDecimal(currency, "CURRATE");
    if (!symbol || symbol->isEmpty() || !rate)
        return;
    record.currency = *symbol;
    record.exchangeRate = rate;
}

template <class N>
bool readIncomeType(N aggregate, RVImportRecord &record)
{
    const std::optional<QString> type = childText(aggregate, "INCOMETYPE");
    if (!type)
        return false;
    record.incomeCategory =
        present(kit::localizedString(QStringLiteral("OFXIncomeTypesToHumanReadableIncometypes"), *type, *type));
    return true;
}

// ---- Investment transactions ----

template <class N>
bool readTrade(N p, RVImportRecord &record, bool buy, bool *debt, const char *function)
{
    if (!readUnitsAndPrice(p, record) || !readSecurity(p, record, function))
        return false;
    readCommission(p, record);
    readCurrency(p, record);
    const auto g = parentElement(p);
    const auto code = [g](const char *name) { return childText(g, name); };
    RVTransactionType type = buy ? RVTransactionType::Buy : RVTransactionType::Sell;
    const bool plain =
        buy ? (isNamed(g, "BUYSTOCK") || isNamed(g, "BUYMF")) : (isNamed(g, "SELLSTOCK") || isNamed(g, "SELLMF"));
    const bool option = isNamed(g, buy ? "BUYOPT" : "SELLOPT");
    if (isNamed(g, buy ? "BUYDEBT" : "SELLDEBT"))
        *debt = true;
    if (plain) {
        const std::optional<QString> kind = code(buy ? "BUYTYPE" : "SELLTYPE");
        if (!kind)
            return false;
        if (buy && *kind == QLatin1String("BUYTOCOVER"))
            type = RVTransactionType::ShortCover;
        else if (!buy && *kind == QLatin1String("SELLSHORT"))
            type = RVTransactionType::ShortSell;
    } else if (option) {
        const std::optional<QString> kind = code(buy ? "OPTBUYTYPE" : "OPTSELLTYPE");
        const std::optional<kit::Decimal> perContract = childDecimal(g, "SHPERCTRCT");
        if (!kind || !perContract)
            return false;
        record.price = *record.price * *perContract;
        if (buy && *kind == QLatin1String("BUYTOCLOSE"))
            type = RVTransactionType::ShortCover;
        else if (!buy && *kind == QLatin1String("SELLTOOPEN"))
            type = RVTransactionType::ShortSell;
    }
    record.type = type;
    return true;
}

// The rest of the record by the aggregate P around INVTRAN; false when a requirement fails. `debt`
// is set for a trade of BUYDEBT or SELLDEBT, whose UNITPRICE is a percentage of par.
template <class N>
bool readInvestment(N p, RVImportRecord &record, bool *debt, const char *function)
{
    if (isNamed(p, "INVBUY"))
        return readTrade(p, record, true, debt, function);
    if (isNamed(p, "INVSELL"))
        return readTrade(p, record, false, debt, function);
    if (isNamed(p, "INCOME")) {
        if (!readSecurity(p, record, function) || !readTotal(p, record) || !readIncomeType(p, record))
            return false;
        record.type = RVTransactionType::Income;
        return true;
    }
    if (isNamed(p, "INVEXPENSE") || isNamed(p, "RETOFCAP")) {
        if (!readSecurity(p, record, function) || !readTotal(p, record))
            return false;
        readCurrency(p, record);
        record.type = isNamed(p, "INVEXPENSE") ? RVTransactionType::Expense : RVTransactionType::ReturnOfCapital;
        return true;
    }
    if (isNamed(p, "REINVEST")) {
        if (!readSecurity(p, record, function))
            return false;
        readCurrency(p, record);
        if (!readIncomeType(p, record) || !readTotal(p, record) || !readUnitsAndPrice(p, record))
            return false;
        readCommission(p, record);
        record.type = RVTransactionType::Reinvestment;
        return true;
    }
    if (isNamed(p, "SPLIT")) {
        if (!readSecurity(p, record, function))
            return false;
        const std::optional<kit::Decimal> numerator = childDecimal(p, "NUMERATOR");
        const std::optional<kit::Decimal> denominator = childDecimal(p, "DENOMINATOR");
        if (!numerator || !denominator)
            return false;
        record.numerator = numerator;
        record.denominator = denominator;
        record.type = RVTransactionType::Split;
        return true;
    }
    if (isNamed(p, "TRANSFER")) {
        if (!readSecurity(p, record, function))
            return false;
        const std::optional<kit::Decimal> units = childDecimal(p, "UNITS");
        const std::optional<QString> action = childText(p, "TFERACTION");
        const std::optional<QString> position = childText(p, "POSTYPE");
        if (!units || !action || !position)
            return false;
        record.quantity = units;
        if (const std::optional<kit::Decimal> price = childDecimal(p, "UNITPRICE"))
            record.price = price;
        if (const std::optional<kit::Decimal> average = childDecimal(p, "AVGCOSTBASIS"))
            record.amount = *average * *units;
        const bool in = *action == QLatin1String("IN");
        const bool isLong = *position == QLatin1String("LONG");
        RVTransactionType type = isLong ? RVTransactionType::TransferIn : RVTransactionType::ShortTransferIn;
        if (!in)
            type = isLong ? RVTransactionType::TransferOut : RVTransactionType::ShortTransferOut;
        record.type = type;
        return true;
    }
    if (isNamed(p, "CLOSUREOPT")) {
        if (!readSecurity(p, record, function))
            return false;
        const std::optional<kit::Decimal> units = childDecimal(p, "UNITS");
        if (!units) {
            RVLog("%s: No UNITS tag found", function);
            return false;
        }
        if (!childDecimal(p, "SHPERCTRCT")) {
            RVLog("%s: No SHPERCTRCT tag found", function);
            return false;
        }
        const std::optional<QString> action = childText(p, "OPTACTION");
        if (!action) {
            RVLog("%s: No OPTACTION tag found", function);
            return false;
        }
        QString notes;
        if (*action == QLatin1String("ASSIGN"))
            notes = kit::localized(QStringLiteral("Options assigned."));
        else if (*action == QLatin1String("EXPIRE"))
            notes = kit::localized(QStringLiteral("Options expired."));
        else if (*action == QLatin1String("EXERCISE"))
            notes = kit::localized(QStringLiteral("Options exercised."));
        if (!record.notes.isNull())
            notes = notes + QStringLiteral("\n\n") + record.notes;
        record.notes = notes.isNull() ? QStringLiteral("") : notes;
        record.price = kit::Decimal();
        record.quantity = units;
        record.type = units->sign() > 0 ? RVTransactionType::ShortTransferOut : RVTransactionType::TransferOut;
        return true;
    }
    return false;
}

// "[±h[.mm]][:TZ]" inside the brackets.
bool isValidZone(QStringView zone)
{
    const qsizetype colon = zone.indexOf(u':');
    const QStringView offset = colon < 0 ? zone : zone.left(colon);
    if (colon >= 0) {
        const QStringView name = zone.mid(colon + 1);
        if (name.isEmpty() || name.size() > 10)
            return false;
        for (const QChar c : name)
            if (!c.isLetterOrNumber() && c != u'_' && c != u'/' && c != u'+' && c != u'-')
                return false;
    }
    if (offset.isEmpty())
        return colon >= 0;
    qsizetype i = 0;
    bool negative = false;
    if (offset[0] == u'+' || offset[0] == u'-') {
        negative = offset[0] == u'-';
        ++i;
    }
    const qsizetype dot = offset.indexOf(u'.', i);
    const QStringView hours = offset.mid(i, (dot < 0 ? offset.size() : dot) - i);
    if (hours.isEmpty() || hours.size() > 2)
        return false;
    bool ok = false;
    const int h = hours.toInt(&ok);
    if (!ok || hours[0] == u'+' || hours[0] == u'-' || (negative ? h > 12 : h > 14))
        return false;
    if (dot >= 0) {
        const QStringView minutes = offset.mid(dot + 1);
        if (minutes.size() != 2 || !minutes[0].isDigit() || !minutes[1].isDigit() || minutes.toInt() > 59)
            return false;
    }
    return true;
}

} // namespace

std::optional<kit::Date> RVOFXDocument::dateFromString(const QString &input)
{
    const QStringView text = QStringView(input).trimmed();
    QStringView value = text;
    const qsizetype bracket = text.indexOf(u'[');
    if (bracket >= 0) {
        if (!text.endsWith(u']') || !isValidZone(text.mid(bracket + 1, text.size() - bracket - 2)))
            return std::nullopt;
        value = text.left(bracket);
    }
    QStringView fraction;
    if (const qsizetype dot = value.indexOf(u'.'); dot >= 0) {
        fraction = value.mid(dot + 1);
        value = value.left(dot);
        if (fraction.isEmpty() || fraction.size() > 9 || value.size() != 14)
            return std::nullopt;
    }
    if (value.size() != 8 && value.size() != 14)
        return std::nullopt;
    for (const QChar c : value)
        if (!c.isDigit() || c.unicode() > 0x7F)
            return std::nullopt;
    for (const QChar c : fraction)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    const QDate day(value.mid(0, 4).toInt(), value.mid(4, 2).toInt(), value.mid(6, 2).toInt());
    QTime time(0, 0);
    if (value.size() == 14) {
        const int h = value.mid(8, 2).toInt(), m = value.mid(10, 2).toInt(), s = value.mid(12, 2).toInt();
        // 24:00:00 is no time of day; a leap second counts as the last second of its minute.
        time = QTime(h, m, qMin(s, 59));
        if (s > 60)
            return std::nullopt;
    }
    if (!day.isValid() || !time.isValid())
        return std::nullopt;
    bool ok = false;
    const kit::Date date = kit::Date::fromQDateTime(QDateTime(day, time, Qt::LocalTime), &ok);
    if (!ok)
        return std::nullopt;
    const double seconds = fraction.isEmpty() ? 0.0 : QStringLiteral("0.%1").arg(fraction).toDouble();
    return kit::Date::fromTimeIntervalSinceReferenceDate(date.timeIntervalSinceReferenceDate() + seconds);
}

bool RVOFXDocument::initWithContentsOfFile(const QString &path, RVError *error,
                                           const std::function<void(double)> &progress)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        RVErrorDetailedSet(error, RVErrorDomain(), RVFileReadError, __FILE__, __LINE__,
                           kit::format(kit::localized(QStringLiteral("The file %@ could not be opened: %@.")), path,
                                       file.errorString()),
                           RVLocalizedDescriptionKey);
        return false;
    }
    QByteArray data;
    bool tooLarge = false;
    if (!kit::readAtMost(file, RVOFXPrePass::kMaximumFileSize, &data, &tooLarge)) {
        const qint64 code = tooLarge ? qint64(RVOFXPrePass::TooLargeError) : qint64(RVFileReadError);
        RVErrorDetailedSet(error, RVErrorDomain(), code, __FILE__, __LINE__,
                           tooLarge ? RVOFXPrePass::tooLargeFileDescription()
                                    : kit::format(kit::localized(QStringLiteral("The file %@ could not be read: %@.")),
                                                  path, file.errorString()),
                           RVLocalizedDescriptionKey);
        return false;
    }
    return readData(std::move(data), error, progress);
}

bool RVOFXDocument::initWithString(const QString &text, RVError *error)
{
    // In memory the text is already decoded: the pre-pass reads it as UTF-8.
    QString body = text;
    if (body.startsWith(u"OFXHEADER:")) {
        const qsizetype lt = body.indexOf(u'<');
        body = lt < 0 ? QString() : body.mid(lt);
    } else if (body.startsWith(u"<?xml")) {
        const qsizetype end = body.indexOf(QLatin1String("?>"));
        body = end < 0 ? QString() : body.mid(end + 2);
    }
    return initWithData(body.toUtf8(), error);
}

bool RVOFXDocument::initWithDataThroughXML(const QByteArray &data, RVError *error)
{
    KIT_ASSERT_MAIN_THREAD();
    const QByteArray xml = RVOFXPrePass::wellFormedXML(data, error);
    if (xml.isEmpty())
        return false;
    return parseXML(xml, error);
}

namespace {

struct StatementRecords
{
    std::vector<RVImportRecord> transactions;
    kit::Dictionary securities;
    int dropped = 0;
};

// The records of a statement as they are read, aggregate by aggregate or all at once, each with its
// place in the document (an element's serial, or its place in XPath's list).
struct StatementParts
{
    // The investment records (then the bank records appended: reserve room for both), their places,
    // and whether each was traded by a debt aggregate; the bank records and their places.
    std::vector<RVImportRecord> investments;
    std::vector<qsizetype> investmentPlaces;
    std::vector<bool> debt;
    std::vector<RVImportRecord> banks;
    std::vector<qsizetype> bankPlaces;
    std::vector<std::pair<qsizetype, std::pair<QString, kit::Dictionary>>> securities;
    int dropped = 0;

    // A statement repeats its identifiers, currencies, categories and often its memos: the records
    // share one copy of each text (bounded).
    QSet<QString> texts;
    void share(QString &text)
    {
        if (text.isEmpty())
            return;
        if (const auto known = texts.constFind(text); known != texts.constEnd())
            text = *known;
        else if (texts.size() < 65536)
            texts.insert(text);
    }
    void share(RVImportRecord &record)
    {
        share(record.instrumentIdentifier);
        share(record.instrumentIdentifierType);
        share(record.currency);
        share(record.incomeCategory);
        share(record.notes);
    }
};

qsizetype placeOf(TreeNode node) { return node.element().serial; }

// Reads the INVTRAN, INVBANKTRAN and SECINFO elements (each list in document order) into the parts.
// `place` gives each element's place in the document; `tick` is told of each transaction read.
template <class N, class Place>
void readParts(const std::vector<N> &invtrans, const std::vector<N> &banks, const std::vector<N> &infos,
               const Place &place, StatementParts *parts, const std::function<void()> &tick = {})
{
    static const char *const function = "-[RVOFXDocument _initWithXMLDocument:error:]";
    for (std::size_t k = 0; k < invtrans.size(); ++k) {
        const N invtran = invtrans[k];
        if (tick)
            tick();
        const std::optional<QString> fitid = childText(invtran, "FITID");
        const std::optional<kit::Date> date = childDate(invtran, "DTTRADE", function);
        if (!fitid || !date) {
            ++parts->dropped;
            continue;
        }
        RVImportRecord record;
        record.fitid = present(*fitid);
        record.date = *date;
        if (const std::optional<QString> memo = childText(invtran, "MEMO"))
            record.notes = present(*memo);
        bool debt = false;
        if (!readInvestment(parentElement(invtran), record, &debt, function)) {
            ++parts->dropped;
            continue;
        }
        parts->share(record);
        parts->investments.push_back(std::move(record));
        parts->investmentPlaces.push_back(place(invtran, k));
        parts->debt.push_back(debt);
    }

    for (std::size_t k = 0; k < banks.size(); ++k) {
        const N node = banks[k];
        if (tick)
            tick();
        const auto stmttrn = child(node, "STMTTRN");
        if (!stmttrn) {
            RVLog("%s: no STMTTRN block found", function);
            ++parts->dropped;
            continue;
        }
        const std::optional<kit::Date> date = childDate(stmttrn, "DTPOSTED", function);
        if (!date) {
            RVLog("%s: no DTPOSTED tag found", function);
            ++parts->dropped;
            continue;
        }
        const std::optional<QString> fitid = childText(stmttrn, "FITID");
        if (!fitid) {
            RVLog("%s: NO FITID tag found.", function);
            ++parts->dropped;
            continue;
        }
        const std::optional<kit::Decimal> amount = childDecimal(stmttrn, "TRNAMT");
        if (!amount) {
            RVLog("%s: No TRNAMT tag found.", function);
            ++parts->dropped;
            continue;
        }
        RVImportRecord record;
        record.date = *date;
        record.fitid = present(*fitid);
        record.amount = amount;
        record.type = amount->sign() > 0 ? RVTransactionType::Deposit : RVTransactionType::Withdrawal;
        if (const std::optional<QString> memo = childText(stmttrn, "MEMO"))
            record.notes = present(*memo);
        parts->share(record);
        parts->banks.push_back(std::move(record));
        parts->bankPlaces.push_back(place(node, k));
    }

    for (std::size_t k = 0; k < infos.size(); ++k) {
        const N info = infos[k];
        QString identifier, identifierType;
        if (!readSecurityIdentification(info, &identifier, &identifierType, function))
            continue;
        kit::Dictionary security;
        security.insert(InstrumentIdentifierTypeKey, identifierType);
        security.insert(InstrumentIdentifierKey, identifier);
        const auto parent = parentElement(info);
        static const std::pair<const char *, const char *> kinds[] = {{"DEBTINFO", "Bond"},
                                                                      {"MFINFO", "MutualFund"},
                                                                      {"OPTINFO", "Generic"},
                                                                      {"OTHERINFO", "Generic"},
                                                                      {"STOCKINFO", "Stock"}};
        QString type;
        for (const auto &[aggregate, entity] : kinds)
            if (isNamed(parent, aggregate))
                type = QString::fromLatin1(entity);
        if (type.isEmpty()) {
            RVLog("%s: Unsupported security type: %@", function, nameOf(parent));
            continue;
        }
        if (const std::optional<QString> name = childText(info, "SECNAME"); name && !name->isEmpty())
            security.insert(NameKey, *name);
        if (const std::optional<QString> symbol = childText(info, "TICKER"); symbol && !symbol->isEmpty())
            security.insert(SymbolKey, *symbol);
        if (const std::optional<QString> memo = childText(info, "MEMO"))
            security.insert(NotesKey, *memo);
        security.insert(InstrumentTypeKey, type);
        parts->securities.emplace_back(place(info, k), std::make_pair(identifier, std::move(security)));
    }
}

// The statement's records from its parts: investment records in document order, then bank records;
// a later security of the same UNIQUEID replaces an earlier one; a record naming no currency of its
// own is in the statement's.
void finishStatement(StatementParts &&parts, const QString &currency, StatementRecords *out)
{
    // Streamed aggregates come in document order, and so the records are in place as read; what the
    // tree left at the end held may go between them.
    const auto inOrder = [](std::vector<RVImportRecord> &records, const std::vector<qsizetype> &places,
                            std::vector<bool> *flags) {
        if (std::is_sorted(places.begin(), places.end()))
            return;
        std::vector<std::size_t> order(places.size());
        std::iota(order.begin(), order.end(), std::size_t(0));
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return places[a] < places[b]; });
        std::vector<RVImportRecord> sorted;
        sorted.reserve(records.capacity());
        std::vector<bool> sortedFlags;
        for (const std::size_t k : order) {
            sorted.push_back(std::move(records[k]));
            if (flags)
                sortedFlags.push_back((*flags)[k]);
        }
        records = std::move(sorted);
        if (flags)
            *flags = std::move(sortedFlags);
    };
    inOrder(parts.investments, parts.investmentPlaces, &parts.debt);
    inOrder(parts.banks, parts.bankPlaces, nullptr);
    std::stable_sort(parts.securities.begin(), parts.securities.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    kit::Dictionary securities;
    for (auto &[place, security] : parts.securities) {
        securities.remove(security.first);
        securities.insert(security.first, std::move(security.second));
    }
    // A debt security's units are its par amount and its UNITPRICE a percentage of par: the price of
    // one unit is a hundredth of it, so that units × price is what the trade cost.
    std::vector<RVImportRecord> records = std::move(parts.investments);
    for (std::size_t k = 0; k < records.size(); ++k) {
        RVImportRecord &record = records[k];
        if (record.currency.isNull() && !currency.isEmpty())
            record.currency = currency;
        bool ofDebt = parts.debt[k];
        if (!record.instrumentIdentifier.isEmpty() && !ofDebt)
            ofDebt = securities.value(record.instrumentIdentifier).toDictionary().value(InstrumentTypeKey).toString() ==
                QLatin1String("Bond");
        if (ofDebt && record.price)
            record.price = record.price->dividing(kit::Decimal(100));
    }
    records.reserve(records.size() + parts.banks.size());
    for (RVImportRecord &bankRecord : parts.banks)
        records.push_back(std::move(bankRecord));
    out->transactions = std::move(records);
    out->securities = std::move(securities);
    out->dropped = parts.dropped;
}

// The records of the statement from its INVTRAN, INVBANKTRAN and SECINFO elements (each in document
// order) and its default currency.
template <class N>
void readStatement(const std::vector<N> &invtrans, const std::vector<N> &banks, const std::vector<N> &infos,
                   const QString &currency, StatementRecords *out)
{
    StatementParts parts;
    readParts(
        invtrans, banks, infos, [](N, std::size_t k) { return static_cast<qsizetype>(k); }, &parts);
    finishStatement(std::move(parts), currency, out);
}

} // namespace

bool RVOFXDocument::parseXML(const QByteArray &xml, RVError *error)
{
    const auto failed = [error](const QString &description) {
        RVErrorDetailedSet(error, RVErrorDomain(), RVInvalidDataError, __FILE__, __LINE__, kit::localized(description),
                           RVLocalizedDescriptionKey);
        return false;
    };
    // No network, no DTD, no entity substitution; the pre-pass leaves neither declarations nor
    // entities, and libxml2's own limits on size and depth stay on.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
    std::unique_ptr<xmlDoc, DocumentDeleter> doc(
        xmlReadMemory(xml.constData(), static_cast<int>(xml.size()), nullptr, "UTF-8", options));
    if (!doc)
        return failed(QStringLiteral("The file is not a readable OFX statement."));
    std::unique_ptr<xmlXPathContext, XPathContextDeleter> context(xmlXPathNewContext(doc.get()));
    if (!context)
        return failed(QStringLiteral("The file is not a readable OFX statement."));
    context->node = xmlDocGetRootElement(doc.get());

    const std::vector<const xmlNode *> currencies = nodesOf(query(context.get(), ".//CURDEF"));
    const QString currency = currencies.empty() ? QString() : textOf(currencies.front());
    XPathResult investments = query(context.get(), ".//INVTRAN");
    if (!investments)
        return failed(QStringLiteral("The investment transactions of the file could not be read."));
    XPathResult bank = query(context.get(), ".//INVBANKTRAN");
    if (!bank)
        return failed(QStringLiteral("The bank transactions of the file could not be read."));
    XPathResult infos = query(context.get(), ".//SECINFO");
    if (!infos)
        return failed(QStringLiteral("No securitiy information in OFX file."));
    StatementRecords records;
    readStatement(nodesOf(investments), nodesOf(bank), nodesOf(infos), currency, &records);
    transactions_ = std::move(records.transactions);
    securitiesByIdentifier_ = std::move(records.securities);
    currency_ = currency;
    dropped_ = records.dropped;
    return true;
}

bool RVOFXDocument::initWithData(const QByteArray &data, RVError *error, const std::function<void(double)> &progress)
{
    QByteArray shared = data;
    return readData(std::move(shared), error, progress);
}

bool RVOFXDocument::readData(QByteArray &&data, RVError *error, const std::function<void(double)> &progress)
{
    // The statement is read as the pre-pass builds its tree: each transaction and security aggregate
    // when its end tag is read (then let go), the rest from the tree left at the end. The building is
    // nine tenths of the progress, the rest of the tree the last tenth.
    StatementParts parts;
    // Room for the records, counted by their start tags (bounded as the elements are): so that they
    // are made where they stay, never moved while the statement is read.
    {
        const qsizetype bound = RVOFXPrePass::kMaximumElements / 3;
        const qsizetype investments = std::min(bound, data.count("<INVTRAN>"));
        const qsizetype banks = std::min(bound, data.count("<INVBANKTRAN>"));
        parts.investments.reserve(static_cast<std::size_t>(investments + banks));
        parts.investmentPlaces.reserve(static_cast<std::size_t>(investments));
        parts.banks.reserve(static_cast<std::size_t>(banks));
        parts.bankPlaces.reserve(static_cast<std::size_t>(banks));
    }
    std::optional<std::pair<qsizetype, QString>> firstCurrency;
    const auto noteCurrency = [&firstCurrency](const std::vector<TreeNode> &currencies) {
        if (!currencies.empty() && (!firstCurrency || placeOf(currencies.front()) < firstCurrency->first))
            firstCurrency.emplace(placeOf(currencies.front()), textOf(currencies.front()));
    };
    const auto place = [](TreeNode node, std::size_t) { return placeOf(node); };
    RVOFXPrePass::Limits limits;
    if (progress)
        limits.progress = [&progress](double done) { progress(done * 0.9); };
    limits.aggregateRead = [&](const RVOFXPrePass::Tree &tree, int aggregate) {
        const auto named = [&tree, aggregate](const char *name) {
            std::vector<TreeNode> found;
            if (isNamed(TreeNode{&tree, aggregate}, name))
                found.push_back(TreeNode{&tree, aggregate});
            collectDescendants(tree, aggregate, name, &found);
            return found;
        };
        readParts(named("INVTRAN"), named("INVBANKTRAN"), named("SECINFO"), place, &parts);
        noteCurrency(named("CURDEF"));
    };
    RVOFXPrePass::Tree tree;
    if (!RVOFXPrePass::statementTree(std::move(data), &tree, error, limits))
        return false;
    if (tree.restarted) {
        parts = StatementParts();
        firstCurrency.reset();
    }
    const std::vector<TreeNode> invtrans = descendants(tree, "INVTRAN");
    const std::vector<TreeNode> banks = descendants(tree, "INVBANKTRAN");
    const double total = static_cast<double>(invtrans.size() + banks.size());
    std::size_t read = 0;
    const auto tick = [&] {
        if (progress && ++read % 512 == 0)
            progress(0.9 + 0.1 * static_cast<double>(read) / total);
    };
    readParts(invtrans, banks, descendants(tree, "SECINFO"), place, &parts, tick);
    noteCurrency(descendants(tree, "CURDEF"));
    tree = RVOFXPrePass::Tree();
    const QString currency = firstCurrency ? firstCurrency->second : QString();
    StatementRecords records;
    finishStatement(std::move(parts), currency, &records);
    transactions_ = std::move(records.transactions);
    securitiesByIdentifier_ = std::move(records.securities);
    currency_ = currency;
    dropped_ = records.dropped;
    if (progress)
        progress(1.0);
    return true;
}
