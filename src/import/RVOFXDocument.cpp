/*
 * Turns an OFX investment statement into transaction records, a table of the securities it
 * describes, a default currency and a count of the transactions that had to be dropped. Bytes from
 * a file, a string or memory first go through the pre-pass; its element tree is then read
 * directly, or its XML is parsed by libxml2 and queried with XPath. Both routes end in one
 * template, readStatement, because the small accessors (child, parentElement, textOf, isNamed)
 * exist for libxml2 nodes and for tree nodes alike. The members are replaced only at the end of a
 * successful reading, so a failed one leaves the earlier contents in place.
 */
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
#include <QStringDecoder>
#include <QThread>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <memory>

namespace {

using namespace RVImportRecord;

// The objects held by these pointers come from libxml2's allocator, so each has to go back through
// the library's matching free function and not through delete.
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

// Takes null, so that a lookup can be tested without a check first. The comparison is
// case-sensitive, and text or comment nodes never match.
bool isNamed(const xmlNode *node, const char *name)
{
    return node && node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST name) == 0;
}

QString nameOf(const xmlNode *node)
{
    return node ? QString::fromUtf8(reinterpret_cast<const char *>(node->name)) : QString();
}

// Looks at direct children only and gives the first match, so a repeated element counts once and
// one nested deeper is not found. A null parent gives null, which lets lookups be chained.
const xmlNode *child(const xmlNode *parent, const char *name)
{
    for (const xmlNode *c = parent ? parent->children : nullptr; c; c = c->next)
        if (isNamed(c, name))
            return c;
    return nullptr;
}

// Null at the root element, whose parent in libxml2 is the document node and not an element.
const xmlNode *parentElement(const xmlNode *node)
{
    return node && node->parent && node->parent->type == XML_ELEMENT_NODE ? node->parent : nullptr;
}

QString textOf(const xmlNode *node)
{
    if (!node)
        return QString();
    // libxml2 hands out a fresh copy of the text of the whole subtree, which this function owns
    // and must release with xmlFree.
    xmlChar *content = xmlNodeGetContent(node);
    // Whole: a U+FEFF at the start of a value is the value's own character, as the reader's own tree
    // keeps it (QString::fromUtf8 would take it for a byte-order mark and drop it).
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // The decoder works lazily: the bytes are converted when its result becomes a QString, so this
    // has to happen before the content is freed.
    const QString text = QString(decoder(QByteArrayView(reinterpret_cast<const char *>(content)))).trimmed();
    xmlFree(content);
    return text;
}

// Keeps a missing element (nullopt) apart from an empty one (an empty string); several callers
// accept the second but not the first. The calls on N are resolved when the template is
// instantiated: the tree node overloads further down are found through their argument's namespace,
// while those for libxml2 nodes must stay declared above.
template <class N>
std::optional<QString> childText(N parent, const char *name)
{
    const auto c = child(parent, name);
    if (!c)
        return std::nullopt;
    return textOf(c);
}

// A missing element and an unreadable number both give nullopt, so callers treat them alike.
// "1250.75" is handed to the decimal parser, while "1.25e3" is refused before the parser sees it.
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

// Logs only when the element is there but its text is no date; an absent element is left for the
// caller to report. The function name is passed in just for that log line.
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
    // The paths used here start with ".//", so they are relative to the context's node, which
    // parseXML sets to the root element before the first query.
    return XPathResult(xmlXPathEvalExpression(BAD_CAST path, context));
}

// The nodes belong to the document, not to the result, so the pointers stay good after the result
// is freed but not after the document is. A query without matches may carry no node set at all,
// hence the second test.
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
    // A light handle, copied freely: it borrows the tree, which must outlive it. An index of -1
    // stands for "no such element", as null does for a libxml2 node, and element() may be called
    // only after the handle has tested true.
    const RVOFXPrePass::Tree *tree = nullptr;
    int index = -1;

    explicit operator bool() const { return index >= 0; }
    const RVOFXPrePass::Element &element() const { return tree->elements[static_cast<std::size_t>(index)]; }
};

bool isNamed(TreeNode node, const char *name) { return node && node.element().name == QLatin1String(name); }

QString nameOf(TreeNode node) { return node ? node.element().name : QString(); }

// Same contract as the libxml2 overload: direct children, first match, and an empty handle for an
// empty parent, so the shared templates behave the same over both trees.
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

// Depth first, an element's own text ahead of its children's. It recurses once per level, so the
// stack it needs follows the depth of the tree.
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
    // A leaf holds its whole value in its own text, so the common case needs no walk and no copy
    // to collect into.
    if (node.element().children.empty())
        return node.element().text.trimmed();
    QString content;
    appendContent(*node.tree, node.index, &content);
    return content.trimmed();
}

// The elements of that name below the root, in document order (".//NAME" from the root).
void collectDescendants(const RVOFXPrePass::Tree &tree, int index, const char *name, std::vector<TreeNode> *found)
{
    // An element is added before its own descendants are searched, which gives document order, and
    // the search goes on below a match, so nested elements of the same name are found too. The
    // starting element itself is not tested.
    for (const int c : tree.elements[static_cast<std::size_t>(index)].children) {
        if (isNamed(TreeNode{&tree, c}, name))
            found->push_back(TreeNode{&tree, c});
        collectDescendants(tree, c, name, found);
    }
}

// The search starts at the statement element and not at index 0, so whatever the tree holds
// outside the statement is left out.
std::vector<TreeNode> descendants(const RVOFXPrePass::Tree &tree, const char *name)
{
    std::vector<TreeNode> found;
    collectDescendants(tree, tree.statement, name, &found);
    return found;
}

// ---- The shared parts of a record ----

template <class N>
bool readSecurity(N aggregate, kit::Dictionary &record, const char *function)
{
    const auto secid = child(aggregate, "SECID");
    if (!secid)
        return false;
    const std::optional<QString> type = childText(secid, "UNIQUEIDTYPE");
    if (!type) {
        RVLog("%s: No UNIQUEIDTYPE tag found.", function);
        return false;
    }
    const std::optional<QString> identifier = childText(secid, "UNIQUEID");
    if (!identifier || identifier->isEmpty()) {
        RVLog("%s: No UNIQUEID tag found.", function);
        return false;
    }
    record.insert(InstrumentIdentifierTypeKey, *type);
    record.insert(InstrumentIdentifierKey, *identifier);
    return true;
}

// Both or nothing. The price is stored as the statement gives it; readTrade adjusts it for options
// and readStatement for debt securities.
template <class N>
bool readUnitsAndPrice(N aggregate, kit::Dictionary &record)
{
    const std::optional<kit::Decimal> units = childDecimal(aggregate, "UNITS");
    const std::optional<kit::Decimal> price = childDecimal(aggregate, "UNITPRICE");
    if (!units || !price)
        return false;
    record.insert(QuantityKey, *units);
    record.insert(PriceKey, *price);
    return true;
}

template <class N>
bool readTotal(N aggregate, kit::Dictionary &record)
{
    const std::optional<kit::Decimal> total = childDecimal(aggregate, "TOTAL");
    if (!total)
        return false;
    record.insert(AmountKey, *total);
    return true;
}

// Adds the two charges into one figure: a COMMISSION of 9.95 and FEES of 0.55 are stored as 10.50.
// Either may be missing, and with neither the key is still written, with zero.
template <class N>
void readCommission(N aggregate, kit::Dictionary &record)
{
    const std::optional<kit::Decimal> commission = childDecimal(aggregate, "COMMISSION");
    const std::optional<kit::Decimal> fees = childDecimal(aggregate, "FEES");
    kit::Decimal sum;
    if (commission)
        sum = sum + *commission;
    if (fees)
        sum = sum + *fees;
    record.insert(CommissionKey, sum);
}

// CURRENCY is preferred to ORIGCURRENCY when both are there. Symbol and rate are written together
// or not at all; when nothing is written, readStatement gives the record the statement's default
// currency, without a rate.
template <class N>
void readCurrency(N aggregate, kit::Dictionary &record)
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
    record.insert(CurrencyKey, *symbol);
    record.insert(ExchangeRateKey, *rate);
}

// Fails only when the element is missing. What is stored is the text the localization table has
// for the type, so it is meant for display and not for comparing with OFX codes.
template <class N>
bool readIncomeType(N aggregate, kit::Dictionary &record)
{
    const std::optional<QString> type = childText(aggregate, "INCOMETYPE");
    if (!type)
        return false;
    record.insert(IncomeCategoryKey,
                  kit::localizedString(QStringLiteral("OFXIncomeTypesToHumanReadableIncometypes"), *type, *type));
    return true;
}

// ---- Investment transactions ----

template <class N>
bool readTrade(N p, kit::Dictionary &record, bool buy, bool *debt, const char *function)
{
    if (!readUnitsAndPrice(p, record) || !readSecurity(p, record, function))
        return false;
    readCommission(p, record);
    readCurrency(p, record);
    // The aggregate around P. For one that is neither a stock, a fund nor an option the plain Buy
    // or Sell stands and no type element is asked for.
    const auto g = parentElement(p);
    const auto code = [g](const char *name) { return childText(g, name); };
    RVTransactionType type = buy ? RVTransactionType::Buy : RVTransactionType::Sell;
    const bool plain =
        buy ? (isNamed(g, "BUYSTOCK") || isNamed(g, "BUYMF")) : (isNamed(g, "SELLSTOCK") || isNamed(g, "SELLMF"));
    const bool option = isNamed(g, buy ? "BUYOPT" : "SELLOPT");
    if (isNamed(g, buy ? "BUYDEBT" : "SELLDEBT"))
        *debt = true;
    // Stocks and funds must state their BUYTYPE or SELLTYPE. Only BUYTOCOVER and SELLSHORT change
    // the type; any other value keeps the ordinary Buy or Sell.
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
        // The option's price is given per share and its units in contracts, so the price is raised
        // to one contract: 2.50 with 100 shares per contract becomes 250, and 3 units then come to
        // 750. This relies on readUnitsAndPrice having stored the price already.
        record.insert(PriceKey, record.value(PriceKey).toDecimal() * *perContract);
        if (buy && *kind == QLatin1String("BUYTOCLOSE"))
            type = RVTransactionType::ShortCover;
        else if (!buy && *kind == QLatin1String("SELLTOOPEN"))
            type = RVTransactionType::ShortSell;
    }
    record.insert(TypeKey, typeValue(type));
    return true;
}

// The rest of the record by the aggregate P around INVTRAN; false when a requirement fails. `debt`
// is set for a trade of BUYDEBT or SELLDEBT, whose UNITPRICE is a percentage of par.
template <class N>
bool readInvestment(N p, kit::Dictionary &record, bool *debt, const char *function)
{
    // P is the parent of INVTRAN, and its name alone picks the branch; a name not handled here
    // ends in false and the transaction is counted as dropped. Each branch writes the type last,
    // after its required elements were found.
    if (isNamed(p, "INVBUY"))
        return readTrade(p, record, true, debt, function);
    if (isNamed(p, "INVSELL"))
        return readTrade(p, record, false, debt, function);
    if (isNamed(p, "INCOME")) {
        if (!readSecurity(p, record, function) || !readTotal(p, record) || !readIncomeType(p, record))
            return false;
        record.insert(TypeKey, typeValue(RVTransactionType::Income));
        return true;
    }
    // The two share their requirements, a security and a total, and differ only in the type
    // stored.
    if (isNamed(p, "INVEXPENSE") || isNamed(p, "RETOFCAP")) {
        if (!readSecurity(p, record, function) || !readTotal(p, record))
            return false;
        readCurrency(p, record);
        record.insert(
            TypeKey,
            typeValue(isNamed(p, "INVEXPENSE") ? RVTransactionType::Expense : RVTransactionType::ReturnOfCapital));
        return true;
    }
    // A reinvestment is income and purchase in one, so it needs the income type and the total as
    // well as units and price.
    if (isNamed(p, "REINVEST")) {
        if (!readSecurity(p, record, function))
            return false;
        readCurrency(p, record);
        if (!readIncomeType(p, record) || !readTotal(p, record) || !readUnitsAndPrice(p, record))
            return false;
        readCommission(p, record);
        record.insert(TypeKey, typeValue(RVTransactionType::Reinvestment));
        return true;
    }
    if (isNamed(p, "SPLIT")) {
        if (!readSecurity(p, record, function))
            return false;
        // The ratio is kept as two numbers and not divided, so a 3 for 2 split stays exactly 3 and
        // 2.
        const std::optional<kit::Decimal> numerator = childDecimal(p, "NUMERATOR");
        const std::optional<kit::Decimal> denominator = childDecimal(p, "DENOMINATOR");
        if (!numerator || !denominator)
            return false;
        record.insert(NumeratorKey, *numerator);
        record.insert(DenominatorKey, *denominator);
        record.insert(TypeKey, typeValue(RVTransactionType::Split));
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
        record.insert(QuantityKey, *units);
        // Price and cost basis are optional for a transfer. The basis is given per unit, so the
        // amount is the product: an average of 12.50 over 40 units gives 500.
        if (const std::optional<kit::Decimal> price = childDecimal(p, "UNITPRICE"))
            record.insert(PriceKey, *price);
        if (const std::optional<kit::Decimal> average = childDecimal(p, "AVGCOSTBASIS"))
            record.insert(AmountKey, *average * *units);
        // Any action other than IN counts as out, and any position other than LONG as short; the
        // two answers together choose one of four transfer types.
        const bool in = *action == QLatin1String("IN");
        const bool isLong = *position == QLatin1String("LONG");
        RVTransactionType type = isLong ? RVTransactionType::TransferIn : RVTransactionType::ShortTransferIn;
        if (!in)
            type = isLong ? RVTransactionType::TransferOut : RVTransactionType::ShortTransferOut;
        record.insert(TypeKey, typeValue(type));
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
        // Only the presence of a readable number is required; its value is not used, since the
        // price of a closure is stored as zero below.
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
        // The memo was put into the record by readStatement before this call. The outcome goes
        // ahead of it with a blank line between, as in "Options expired.", then the memo.
        if (const kit::Value *memo = record.find(NotesKey))
            notes = notes + QStringLiteral("\n\n") + memo->toString();
        record.insert(NotesKey, notes);
        record.insert(PriceKey, kit::Decimal());
        record.insert(QuantityKey, *units);
        // Positive units reduce a short position, so the options leave a short holding; zero or
        // negative units take them out of a long one. The quantity keeps its sign as read.
        record.insert(
            TypeKey,
            typeValue(units->sign() > 0 ? RVTransactionType::ShortTransferOut : RVTransactionType::TransferOut));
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
    // Without an offset a name is required, so empty brackets are refused while a name alone is
    // enough.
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
    // toInt accepts a sign of its own, so a second one, as in "+-5", has to be refused here.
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

// Accepts YYYYMMDD, or YYYYMMDDHHMMSS with an optional fraction, either one followed by an
// optional zone in brackets. The zone must be well formed but does not shift the result:
// "20240315143000.250[-5:EST]" gives 14:30:00.25 on 15 March 2024 in local time, and "20240315"
// gives local midnight.
std::optional<kit::Date> RVOFXDocument::dateFromString(const QString &input)
{
    const QStringView text = QStringView(input).trimmed();
    QStringView value = text;
    const qsizetype bracket = text.indexOf(u'[');
    // The bracket must close at the very end of the text; the length less two leaves out both
    // brackets.
    if (bracket >= 0) {
        if (!text.endsWith(u']') || !isValidZone(text.mid(bracket + 1, text.size() - bracket - 2)))
            return std::nullopt;
        value = text.left(bracket);
    }
    QStringView fraction;
    if (const qsizetype dot = value.indexOf(u'.'); dot >= 0) {
        fraction = value.mid(dot + 1);
        value = value.left(dot);
        // A fraction makes sense only after full seconds, so it is refused behind a bare date; up
        // to nine digits are taken.
        if (fraction.isEmpty() || fraction.size() > 9 || value.size() != 14)
            return std::nullopt;
    }
    if (value.size() != 8 && value.size() != 14)
        return std::nullopt;
    // isDigit also accepts digits of other scripts, so the second test limits the value to ASCII.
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
        // The clamp above would let any larger number of seconds through as 59, so only 60, the
        // leap second, may get past this test.
        if (s > 60)
            return std::nullopt;
    }
    if (!day.isValid() || !time.isValid())
        return std::nullopt;
    bool ok = false;
    const kit::Date date = kit::Date::fromQDateTime(QDateTime(day, time, Qt::LocalTime), &ok);
    if (!ok)
        return std::nullopt;
    // The fraction is added as seconds afterwards because QTime holds no more than milliseconds:
    // "1234" becomes 0.1234 and is not cut to 0.123.
    const double seconds = fraction.isEmpty() ? 0.0 : QStringLiteral("0.%1").arg(fraction).toDouble();
    return kit::Date::fromTimeIntervalSinceReferenceDate(date.timeIntervalSinceReferenceDate() + seconds);
}

// Reads the file under the pre-pass's size limit, so an oversized one is refused with its own
// error code and text instead of being loaded whole. Failures to open or read carry the system's
// reason; everything after the reading is left to initWithData.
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
    return initWithData(data, error, progress);
}

bool RVOFXDocument::initWithString(const QString &text, RVError *error)
{
    // In memory the text is already decoded: the pre-pass reads it as UTF-8.
    QString body = text;
    // The header may name another character set, which would be wrong for the UTF-8 bytes made
    // below, so it is cut off up to the first "<". The XML declaration is dropped for the same
    // reason. A header with nothing after it leaves an empty body for the pre-pass to judge.
    if (body.startsWith(u"OFXHEADER:")) {
        const qsizetype lt = body.indexOf(u'<');
        body = lt < 0 ? QString() : body.mid(lt);
    } else if (body.startsWith(u"<?xml")) {
        const qsizetype end = body.indexOf(QLatin1String("?>"));
        body = end < 0 ? QString() : body.mid(end + 2);
    }
    return initWithData(body.toUtf8(), error);
}

bool RVOFXDocument::initWithData(const QByteArray &data, RVError *error, const std::function<void(double)> &progress)
{
    // The tree is about two fifths of the reading, the records the rest.
    RVOFXPrePass::Limits limits;
    // Both progress callbacks hold the caller's function by reference, which is sound only because
    // they are used within this call. The stages are scaled to join up: the tree ends at 0.4, and
    // halfway through the records the report is 0.4 + 0.5 × 0.6 = 0.7.
    if (progress)
        limits.progress = [&progress](double done) { progress(done * 0.4); };
    RVOFXPrePass::Tree tree;
    if (!RVOFXPrePass::statementTree(data, &tree, error, limits))
        return false;
    readTree(tree,
             progress ? std::function<void(double)>([&progress](double done) { progress(0.4 + done * 0.6); })
                      : std::function<void(double)>());
    return true;
}

// The route through XML text and libxml2, for the main thread only. It fills the same members
// through the same readStatement as initWithData, so a change to the rules for records reaches
// both. An empty result from the pre-pass means failure.
bool RVOFXDocument::initWithDataThroughXML(const QByteArray &data, RVError *error)
{
    KIT_ASSERT_MAIN_THREAD();
    const QByteArray xml = RVOFXPrePass::wellFormedXML(data, error);
    if (xml.isEmpty())
        return false;
    return parseXML(xml, error);
}

namespace {

// Collects a reading's results away from the document's members, which are then replaced together.
// The dropped count covers transactions only, not securities that were skipped.
struct StatementRecords
{
    kit::Array transactions;
    kit::Dictionary securities;
    int dropped = 0;
};

// The records of the statement from its INVTRAN, INVBANKTRAN and SECINFO elements (each in document
// order) and its default currency.
template <class N>
void readStatement(const std::vector<N> &invtrans, const std::vector<N> &banks, const std::vector<N> &infos,
                   const QString &currency, StatementRecords *out, const std::function<void(double)> &progress = {})
{
    // How many of the transactions were read, told now and then.
    const double total = static_cast<double>(invtrans.size() + banks.size());
    // Reports after every 512th transaction, read or dropped: with 2000 of them the first report
    // is 512 / 2000 = 0.256. The last report may fall short of 1, and a short statement may give
    // none. The division is reached only from inside a loop, so the total is not zero there.
    std::size_t read = 0;
    const auto tick = [&] {
        if (progress && ++read % 512 == 0)
            progress(static_cast<double>(read) / total);
    };
    static const char *const function = "-[RVOFXDocument _initWithXMLDocument:error:]";
    // Investment records with whether they trade a debt security by their aggregate, then bank records.
    std::vector<std::pair<kit::Dictionary, bool>> investmentRecords;
    // Bank records are kept apart so that they follow all investment records in the result, and
    // the investment records wait for the securities, which are needed to settle the prices of
    // bonds.
    kit::Array bankRecords;
    kit::Dictionary securities;
    int dropped = 0;

    for (const N invtran : invtrans) {
        tick();
        const std::optional<QString> fitid = childText(invtran, "FITID");
        const std::optional<kit::Date> date = childDate(invtran, "DTTRADE", function);
        if (!fitid || !date) {
            ++dropped;
            continue;
        }
        kit::Dictionary record;
        record.insert(FitidKey, *fitid);
        record.insert(DateKey, *date);
        // The memo has to be in the record before readInvestment runs, because an option closure
        // builds its note around it.
        if (const std::optional<QString> memo = childText(invtran, "MEMO"))
            record.insert(NotesKey, *memo);
        bool debt = false;
        // INVTRAN holds only the common fields; the details are its siblings, so the parent is
        // what gets read. A record that fails is discarded whole, partial values included.
        if (!readInvestment(parentElement(invtran), record, &debt, function)) {
            ++dropped;
            continue;
        }
        // A record without a currency of its own (an income) is in the statement's.
        if (!record.contains(CurrencyKey) && !currency.isEmpty())
            record.insert(CurrencyKey, currency);
        investmentRecords.emplace_back(std::move(record), debt);
    }

    for (const N node : banks) {
        tick();
        // Unlike the investment case the fields sit below the node, in its STMTTRN child. Date,
        // identifier and amount are all required, and each missing one is logged.
        const auto stmttrn = child(node, "STMTTRN");
        if (!stmttrn) {
            RVLog("%s: no STMTTRN block found", function);
            ++dropped;
            continue;
        }
        const std::optional<kit::Date> date = childDate(stmttrn, "DTPOSTED", function);
        if (!date) {
            RVLog("%s: no DTPOSTED tag found", function);
            ++dropped;
            continue;
        }
        const std::optional<QString> fitid = childText(stmttrn, "FITID");
        if (!fitid) {
            RVLog("%s: NO FITID tag found.", function);
            ++dropped;
            continue;
        }
        const std::optional<kit::Decimal> amount = childDecimal(stmttrn, "TRNAMT");
        if (!amount) {
            RVLog("%s: No TRNAMT tag found.", function);
            ++dropped;
            continue;
        }
        kit::Dictionary record;
        record.insert(DateKey, *date);
        record.insert(FitidKey, *fitid);
        record.insert(AmountKey, *amount);
        // The sign decides the type and the amount keeps it: 250 is a deposit and -250 a
        // withdrawal; zero counts as a withdrawal. No currency is stored in a bank record.
        record.insert(TypeKey,
                      typeValue(amount->sign() > 0 ? RVTransactionType::Deposit : RVTransactionType::Withdrawal));
        if (const std::optional<QString> memo = childText(stmttrn, "MEMO"))
            record.insert(NotesKey, *memo);
        bankRecords.emplace_back(std::move(record));
    }

    for (const N info : infos) {
        kit::Dictionary security;
        if (!readSecurity(info, security, function))
            continue;
        const auto parent = parentElement(info);
        // The element around SECINFO tells the kind of security. One that is not listed is logged
        // and skipped, and its transactions remain without a description. The name "Bond" is
        // compared again below when prices are settled.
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
        const QString identifier = security.value(InstrumentIdentifierKey).toString();
        // When the statement describes the same identifier twice, the later description takes the
        // place of the earlier one. The identifier type is no part of the key.
        securities.remove(identifier);
        securities.insert(identifier, std::move(security));
    }

    // A debt security's units are its par amount and its UNITPRICE a percentage of par: the price of
    // one unit is a hundredth of it, so that units × price is what the trade cost.
    kit::Array records;
    records.reserve(investmentRecords.size() + bankRecords.size());
    for (auto &[record, debt] : investmentRecords) {
        // Debt is known from the trade's own aggregate or, for records such as transfers and
        // reinvestments, from the security's description. Either one is enough and the division
        // happens once.
        bool ofDebt = debt;
        if (const kit::Value *identifier = record.find(InstrumentIdentifierKey); identifier && !ofDebt)
            ofDebt = securities.value(*identifier).toDictionary().value(InstrumentTypeKey).toString() ==
                QLatin1String("Bond");
        // A quote of 98.5 becomes 0.985, so 10000 units cost 9850. Records without a price, such
        // as an income, are left as they are.
        if (const kit::Value *price = record.find(PriceKey); ofDebt && price && price->isNumber())
            record.insert(PriceKey, price->toDecimal().dividing(kit::Decimal(100)));
        records.emplace_back(std::move(record));
    }
    // Investment records come first, then bank records, each group in document order and not
    // sorted by date.
    for (kit::Value &bankRecord : bankRecords)
        records.push_back(std::move(bankRecord));

    // The output is written only here, once everything has been read.
    out->transactions = std::move(records);
    out->securities = std::move(securities);
    out->dropped = dropped;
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
    // Declaration order matters: the context and the query results are destroyed before the
    // document, whose nodes they refer to.
    std::unique_ptr<xmlDoc, DocumentDeleter> doc(
        xmlReadMemory(xml.constData(), static_cast<int>(xml.size()), nullptr, "UTF-8", options));
    if (!doc)
        return failed(QStringLiteral("The file is not a readable OFX statement."));
    std::unique_ptr<xmlXPathContext, XPathContextDeleter> context(xmlXPathNewContext(doc.get()));
    if (!context)
        return failed(QStringLiteral("The file is not a readable OFX statement."));
    // Makes the relative paths below start at the root element.
    context->node = xmlDocGetRootElement(doc.get());

    const std::vector<const xmlNode *> currencies = nodesOf(query(context.get(), ".//CURDEF"));
    // Only the first CURDEF counts, for the whole statement; without one the currency is empty and
    // no default is put into the records.
    const QString currency = currencies.empty() ? QString() : textOf(currencies.front());
    XPathResult investments = query(context.get(), ".//INVTRAN");
    // A null result means the query itself failed. A statement without investment transactions
    // gives a result with no nodes and is read normally, and the same holds for the two queries
    // that follow.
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
    // Reached only after all queries succeeded, so an error above leaves the document as it was.
    transactions_ = std::move(records.transactions);
    securitiesByIdentifier_ = std::move(records.securities);
    currency_ = currency;
    dropped_ = records.dropped;
    return true;
}

// The counterpart of parseXML for the pre-pass's tree. Searching the tree has no way to fail, so
// there is nothing to return, and the tree is needed only during the call, as the records hold
// their own values.
void RVOFXDocument::readTree(const RVOFXPrePass::Tree &tree, const std::function<void(double)> &progress)
{
    const std::vector<TreeNode> currencies = descendants(tree, "CURDEF");
    const QString currency = currencies.empty() ? QString() : textOf(currencies.front());
    StatementRecords records;
    readStatement(descendants(tree, "INVTRAN"), descendants(tree, "INVBANKTRAN"), descendants(tree, "SECINFO"),
                  currency, &records, progress);
    transactions_ = std::move(records.transactions);
    securitiesByIdentifier_ = std::move(records.securities);
    currency_ = currency;
    dropped_ = records.dropped;
}
