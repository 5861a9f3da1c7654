#include "RVOFXPrePass.h"

#include "kit/Assert.h"
#include "kit/Bundle.h"
#include "kit/Format.h"

#include <QSet>
#include <optional>
#include <QStringDecoder>

#include <vector>

namespace RVOFXPrePass {

namespace {

void fail(RVError *error, ErrorCode code, const QString &description)
{
    RVErrorDetailedSet(error, RVErrorDomain(), code, __FILE__, __LINE__,
                       kit::localizedString(QString(), description, QString()), RVLocalizedDescriptionKey);
}

// ---- Character sets ----

enum class Charset { Utf8, Windows1252, Latin1, Unknown };

// The characters 0x80-0x9F of windows-1252 (unassigned bytes keep their Latin-1 value).
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

QString decode(QByteArrayView bytes, Charset charset)
{
    switch (charset) {
    case Charset::Utf8: {
        QStringDecoder decoder(QStringDecoder::Utf8);
        return decoder.decode(bytes);
    }
    case Charset::Latin1:
        return QString::fromLatin1(bytes);
    case Charset::Windows1252:
    case Charset::Unknown:
        break;
    }
    QString text(bytes.size(), Qt::Uninitialized);
    QChar *out = text.data();
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        *out++ = QChar(b >= 0x80 && b < 0xA0 ? kWindows1252High[b - 0x80] : char16_t(b));
    }
    return text;
}

bool isValidUtf8(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    // decode() converts only when its result is taken.
    [[maybe_unused]] const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

Charset charsetOfXMLName(const QByteArray &name)
{
    const QByteArray n = name.trimmed().toLower();
    if (n == "utf-8" || n == "utf8")
        return Charset::Utf8;
    if (n == "us-ascii" || n == "usascii" || n == "ascii" || n == "windows-1252" || n == "cp1252" || n == "1252")
        return Charset::Windows1252;
    if (n == "iso-8859-1" || n == "latin1" || n == "8859-1" || n == "iso8859-1")
        return Charset::Latin1;
    return Charset::Unknown;
}

qsizetype skipBlanks(QByteArrayView data, qsizetype i)
{
    while (i < data.size() && (data[i] == ' ' || data[i] == '\t' || data[i] == '\r' || data[i] == '\n'))
        ++i;
    return i;
}

// The character set a file names, and where its body starts. A set the pre-pass does not read is
// refused unless the bytes are plain ASCII or UTF-8, which read as they are whatever the file says
// (a file that names UTF-16 is written in single bytes by then); false when refused.
bool findCharset(QByteArrayView data, Charset *charset, qsizetype *bodyStart, QString *name)
{
    const auto refused = [data, charset](const QByteArray &named, QString *nameOut) {
        if (isValidUtf8(data)) {
            *charset = Charset::Utf8;
            return true;
        }
        *nameOut = QString::fromLatin1(named.left(40));
        return false;
    };
    const qsizetype start = skipBlanks(data, 0);
    const QByteArrayView head = data.sliced(start);
    *bodyStart = 0;
    if (head.startsWith("OFXHEADER:")) {
        // KEY:VALUE lines up to the first tag.
        qsizetype end = data.indexOf('<', start);
        if (end < 0)
            end = data.size();
        QByteArray encoding, set;
        for (const QByteArray &line : data.sliced(start, end - start).toByteArray().split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray key = line.left(colon).trimmed().toUpper();
            const QByteArray value = line.mid(colon + 1).trimmed().toUpper();
            if (key == "ENCODING")
                encoding = value;
            else if (key == "CHARSET")
                set = value;
        }
        *bodyStart = end;
        if (encoding == "UTF-8" || encoding == "UTF8") {
            *charset = Charset::Utf8;
            return true;
        }
        if (encoding.isEmpty() || encoding == "USASCII") {
            if (set.isEmpty() || set == "1252" || set == "NONE") {
                *charset = Charset::Windows1252;
                return true;
            }
            if (set == "ISO-8859-1" || set == "8859-1" || set == "LATIN1") {
                *charset = Charset::Latin1;
                return true;
            }
            return refused(set, name);
        }
        return refused(encoding, name);
    }
    if (head.startsWith("<?xml")) {
        const qsizetype close = head.indexOf("?>");
        const QByteArray declaration = head.first(close < 0 ? qMin<qsizetype>(head.size(), 200) : close).toByteArray();
        const qsizetype at = declaration.indexOf("encoding");
        if (at >= 0) {
            qsizetype q = declaration.indexOf('=', at);
            q = q < 0 ? -1 : skipBlanks(declaration, q + 1);
            if (q >= 0 && q < declaration.size() && (declaration[q] == '"' || declaration[q] == '\'')) {
                const qsizetype qEnd = declaration.indexOf(declaration[q], q + 1);
                const QByteArray value = declaration.mid(q + 1, qEnd < 0 ? -1 : qEnd - q - 1);
                *charset = charsetOfXMLName(value);
                if (*charset == Charset::Unknown)
                    return refused(value, name);
                return true;
            }
        }
        *charset = Charset::Utf8;
        return true;
    }
    *charset = isValidUtf8(data) ? Charset::Utf8 : Charset::Windows1252;
    return true;
}

// ---- The element tree ----

void normalizeAsXML(QString *text);

using Node = Element;

bool isNameStart(QChar c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_'; }

bool isNameChar(QChar c) { return isNameStart(c) || (c >= u'0' && c <= u'9') || c == u'.' || c == u'-'; }

bool isValidXMLChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
        (c >= 0x10000 && c <= 0x10FFFF);
}

// Appends text with its character references and the five XML entities read; any other "&" is text.
void appendDecoded(QString &out, QStringView text)
{
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype amp = text.indexOf(u'&', i);
        if (amp < 0) {
            out += text.mid(i);
            return;
        }
        out += text.mid(i, amp - i);
        const qsizetype semi = text.indexOf(u';', amp + 1);
        bool read = false;
        if (semi > amp + 1 && semi - amp <= 10) {
            const QStringView ref = text.mid(amp + 1, semi - amp - 1);
            static const std::pair<const char *, char16_t> named[] = {
                {"amp", u'&'}, {"lt", u'<'}, {"gt", u'>'}, {"quot", u'"'}, {"apos", u'\''}};
            for (const auto &[entity, c] : named)
                if (ref == QLatin1String(entity)) {
                    out += QChar(c);
                    read = true;
                }
            if (!read && ref.size() >= 2 && ref[0] == u'#') {
                bool ok = false;
                const uint code = ref.size() >= 3 && (ref[1] == u'x' || ref[1] == u'X') ? ref.mid(2).toUInt(&ok, 16)
                                                                                        : ref.mid(1).toUInt(&ok, 10);
                if (ok) {
                    read = true;
                    if (isValidXMLChar(code)) {
                        const char32_t c = code;
                        out += QString::fromUcs4(&c, 1);
                    }
                }
            }
        }
        if (read) {
            i = semi + 1;
        } else {
            out += u'&';
            i = amp + 1;
        }
    }
}

void appendEscaped(QByteArray &out, const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            escaped += c;
            escaped += text[++i];
            continue;
        }
        switch (c.unicode()) {
        case u'&':
            escaped += QLatin1String("&amp;");
            break;
        case u'<':
            escaped += QLatin1String("&lt;");
            break;
        case u'>':
            escaped += QLatin1String("&gt;");
            break;
        default:
            if (!c.isSurrogate() && isValidXMLChar(c.unicode()))
                escaped += c;
        }
    }
    out += escaped.toUtf8();
}

class TreeBuilder
{
public:
    // Reads the bytes (the whole file, its header included) in the character set.
    TreeBuilder(QByteArrayView bytes, Charset charset, const Limits &limits, std::function<void(double)> progress = {},
                std::function<void(const Tree &, int)> aggregateRead = {})
        : bytes_(bytes), charset_(charset), progress_(std::move(progress)), aggregateRead_(std::move(aggregateRead)),
          maximumElements_(limits.maximumElements), maximumTextLength_(limits.maximumTextLength)
    {
        if (charset_ == Charset::Utf8)
            utf8_.emplace(QStringDecoder::Utf8);
        tree_.elements.push_back(Node{}); // the document
        stack_.push_back(0);
    }
    // What was streamed would read otherwise in the whole tree.
    bool invalidated() const { return invalidated_; }

    bool build(RVError *error);
    // The first OFX element, in document order; -1 when none.
    int statement() const;
    void serialize(int index, QByteArray &out) const;
    const Node &node(int index) const { return tree_.elements[static_cast<size_t>(index)]; }
    std::vector<Node> takeNodes() { return std::move(tree_.elements); }
    void streamIfWhole(int top);

private:
    void flushText();
    void startElement(const QString &name, bool empty, RVError *error);
    void endElement(const QString &name);
    void closeTop(bool explicitly);

    // The next chunk of the bytes decoded onto the window; false when all were.
    bool more();
    static constexpr qsizetype kWindow = qsizetype(1) << 20;

    QByteArrayView bytes_;
    Charset charset_;
    qsizetype fed_ = 0;
    qsizetype decoded_ = 0; // characters decoded so far
    qsizetype dropped_ = 0; // characters read and let go
    qsizetype toldAt_ = 0;
    double told_ = 0;
    void tellProgress(qsizetype consumed);
    std::optional<QStringDecoder> utf8_;
    QString s_;
    std::function<void(double)> progress_;
    Tree tree_;
    std::function<void(const Tree &, int)> aggregateRead_;
    // Elements made so far, those streamed away included; the first OFX element that is a child of
    // the document.
    qsizetype created_ = 1;
    int topStatement_ = -1;
    bool invalidated_ = false;
    std::vector<int> stack_;
    QString pending_;
    bool pendingHasCDATA_ = false;
    int lastLeaf_ = -1;
    bool failed_ = false;
    // A construct (or the text between two tags) longer than maximumTextLength_ was met.
    bool tooLong_ = false;
    qsizetype maximumElements_;
    qsizetype maximumTextLength_;
    // A statement repeats a few dozen element names: each node holds a shared copy (bounded).
    QSet<QString> names_;
    QString sharedName(const QString &name)
    {
        if (const auto known = names_.constFind(name); known != names_.constEnd())
            return *known;
        if (names_.size() < 4096)
            names_.insert(name);
        return name;
    }
};

// A value without the blanks and byte-order marks at its ends: a mark left inside a field (a file
// pieced together from others, an editor's) is no part of a date or number.
QString trimmedValue(const QString &text)
{
    const auto blank = [](QChar c) { return c.isSpace() || c == QChar::ByteOrderMark; };
    qsizetype begin = 0, end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return begin == 0 && end == text.size() ? text : text.mid(begin, end - begin);
}

void TreeBuilder::flushText()
{
    const QString value = trimmedValue(pending_);
    const bool hasValue = !value.isEmpty() || pendingHasCDATA_;
    pending_.clear();
    pendingHasCDATA_ = false;
    if (!hasValue)
        return;
    const int top = stack_.back();
    Node &n = tree_.elements[static_cast<size_t>(top)];
    // Text right after a start tag makes a leaf; text after child elements (mixed content) is dropped,
    // also after children streamed away.
    if (top == 0 || !n.children.empty() || n.aboveStreamed || !n.text.isEmpty())
        return;
    n.text = value;
    closeTop(true);
    lastLeaf_ = top;
}

void TreeBuilder::closeTop(bool explicitly)
{
    const int top = stack_.back();
    stack_.pop_back();
    Node &n = tree_.elements[static_cast<size_t>(top)];
    n.explicitlyClosed = explicitly;
    if (!explicitly && n.aboveStreamed)
        invalidated_ = true;
    if (explicitly && aggregateRead_ && !n.children.empty()) {
        streamIfWhole(top);
        return;
    }
    if (!explicitly && !n.children.empty()) {
        // An open leaf: what followed it belongs to its parent.
        Node &parent = tree_.elements[static_cast<size_t>(n.parent)];
        for (const int child : n.children) {
            tree_.elements[static_cast<size_t>(child)].parent = n.parent;
            parent.children.push_back(child);
        }
        tree_.elements[static_cast<size_t>(top)].children.clear();
    }
}

bool TreeBuilder::more()
{
    if (fed_ >= bytes_.size())
        return false;
    // The window grows beyond its chunks only while one construct is read: it stops at the bound.
    if (s_.size() > maximumTextLength_ + 2 * kWindow) {
        tooLong_ = true;
        failed_ = true;
        return false;
    }
    const QByteArrayView chunk = bytes_.sliced(fed_, std::min(kWindow, bytes_.size() - fed_));
    fed_ += chunk.size();
    // UTF-8 through one decoder, which keeps a sequence cut by the chunk's end for the next.
    const qsizetype before = s_.size();
    if (utf8_)
        s_ += utf8_->decode(chunk);
    else
        s_ += decode(chunk, charset_);
    decoded_ += s_.size() - before;
    return true;
}

void TreeBuilder::tellProgress(qsizetype consumed)
{
    // The share of the bytes read, from the characters read and the bytes a character took so far.
    if (!progress_ || decoded_ == 0 || consumed - toldAt_ < 65536)
        return;
    toldAt_ = consumed;
    const double bytesRead = static_cast<double>(consumed) * static_cast<double>(fed_) / static_cast<double>(decoded_);
    const double done = std::min(1.0, bytesRead / static_cast<double>(bytes_.size()));
    if (done > told_) {
        told_ = done;
        progress_(done);
    }
}

// Aggregates a statement lists, whole once their end tag is read.
bool isStreamedAggregate(const QString &name)
{
    static const QSet<QString> names = {
        QStringLiteral("BUYSTOCK"),       QStringLiteral("BUYMF"),      QStringLiteral("BUYOPT"),
        QStringLiteral("BUYDEBT"),        QStringLiteral("BUYOTHER"),   QStringLiteral("SELLSTOCK"),
        QStringLiteral("SELLMF"),         QStringLiteral("SELLOPT"),    QStringLiteral("SELLDEBT"),
        QStringLiteral("SELLOTHER"),      QStringLiteral("INCOME"),     QStringLiteral("INVEXPENSE"),
        QStringLiteral("RETOFCAP"),       QStringLiteral("REINVEST"),   QStringLiteral("SPLIT"),
        QStringLiteral("TRANSFER"),       QStringLiteral("CLOSUREOPT"), QStringLiteral("INVBANKTRAN"),
        QStringLiteral("MARGININTEREST"), QStringLiteral("JRNLFUND"),   QStringLiteral("JRNLSEC"),
        QStringLiteral("STOCKINFO"),      QStringLiteral("MFINFO"),     QStringLiteral("DEBTINFO"),
        QStringLiteral("OPTINFO"),        QStringLiteral("OTHERINFO"),
    };
    return names.contains(name);
}

// Elements whose value the reader reads (their text, and that of everything under them): nothing
// under one of them is streamed.
bool isReadAsValue(const QString &name)
{
    static const QSet<QString> names = {
        QStringLiteral("FITID"),      QStringLiteral("DTTRADE"),    QStringLiteral("MEMO"),
        QStringLiteral("UNITS"),      QStringLiteral("UNITPRICE"),  QStringLiteral("TOTAL"),
        QStringLiteral("COMMISSION"), QStringLiteral("FEES"),       QStringLiteral("CURSYM"),
        QStringLiteral("CURRATE"),    QStringLiteral("INCOMETYPE"), QStringLiteral("BUYTYPE"),
        QStringLiteral("SELLTYPE"),   QStringLiteral("OPTBUYTYPE"), QStringLiteral("OPTSELLTYPE"),
        QStringLiteral("SHPERCTRCT"), QStringLiteral("NUMERATOR"),  QStringLiteral("DENOMINATOR"),
        QStringLiteral("TFERACTION"), QStringLiteral("POSTYPE"),    QStringLiteral("AVGCOSTBASIS"),
        QStringLiteral("OPTACTION"),  QStringLiteral("UNIQUEID"),   QStringLiteral("UNIQUEIDTYPE"),
        QStringLiteral("SECNAME"),    QStringLiteral("TICKER"),     QStringLiteral("DTPOSTED"),
        QStringLiteral("TRNAMT"),     QStringLiteral("CURDEF"),
    };
    return names.contains(name);
}

// The element just closed, when it is an aggregate of the statement that reads the same alone: handed
// to the callback and let go with what it holds.
void TreeBuilder::streamIfWhole(int top)
{
    if (!isStreamedAggregate(tree_.elements[static_cast<size_t>(top)].name) || stack_.size() < 2 ||
        stack_[1] != topStatement_)
        return;
    for (size_t k = 1; k < stack_.size(); ++k)
        if (isReadAsValue(tree_.elements[static_cast<size_t>(stack_[k])].name))
            return;
    // The aggregate's elements are the last of the tree: it was open while they were made.
    for (size_t i = static_cast<size_t>(top); i < tree_.elements.size(); ++i)
        if (!tree_.elements[i].text.isEmpty())
            normalizeAsXML(&tree_.elements[i].text);
    tree_.statement = topStatement_;
    aggregateRead_(tree_, top);
    tree_.statement = -1;
    for (size_t k = 1; k < stack_.size(); ++k)
        tree_.elements[static_cast<size_t>(stack_[k])].aboveStreamed = true;
    Node &parent = tree_.elements[static_cast<size_t>(stack_.back())];
    KIT_ASSERT(!parent.children.empty() && parent.children.back() == top);
    parent.children.pop_back();
    tree_.elements.resize(static_cast<size_t>(top));
}

void TreeBuilder::startElement(const QString &name, bool empty, RVError *error)
{
    flushText();
    lastLeaf_ = -1;
    if (static_cast<int>(stack_.size()) > kMaximumDepth) {
        fail(error, TooDeepError, QStringLiteral("The file's elements are nested too deeply for an OFX statement."));
        failed_ = true;
        return;
    }
    // The elements held now: those of the transactions and securities read one at a time are gone.
    if (static_cast<qsizetype>(tree_.elements.size()) > maximumElements_) {
        fail(error, TooLargeError,
             QStringLiteral("The file has more than 4 000 000 elements that must be read at once, more than an OFX "
                            "import holds. Nothing else need be wrong with it: split it into statements of fewer "
                            "transactions and import them one after the other."));
        failed_ = true;
        return;
    }
    const int index = static_cast<int>(tree_.elements.size());
    Node n;
    n.name = sharedName(name);
    n.parent = stack_.back();
    n.serial = created_++;
    if (topStatement_ < 0 && n.parent == 0 && n.name == QLatin1String("OFX"))
        topStatement_ = index;
    tree_.elements.push_back(std::move(n));
    tree_.elements[static_cast<size_t>(stack_.back())].children.push_back(index);
    stack_.push_back(index);
    if (empty)
        closeTop(true);
}

void TreeBuilder::endElement(const QString &name)
{
    flushText();
    if (lastLeaf_ >= 0 && tree_.elements[static_cast<size_t>(lastLeaf_)].name == name) {
        lastLeaf_ = -1;
        return;
    }
    lastLeaf_ = -1;
    for (size_t k = stack_.size(); k-- > 1;) {
        if (tree_.elements[static_cast<size_t>(stack_[k])].name != name)
            continue;
        while (stack_.size() > k + 1)
            closeTop(false);
        closeTop(true);
        return;
    }
    // The end of an element that is not open: dropped.
}

bool TreeBuilder::build(RVError *error)
{
    // The text is decoded a chunk at a time, and what was read is let go: the window holds the text
    // from the construct being read on. A construct longer than the window (a long value, comment or
    // declaration) makes it grow until its end is in it.
    const auto have = [this](qsizetype k) {
        while (k >= s_.size())
            if (!more())
                return false;
        return true;
    };
    const auto find = [this](QStringView what, qsizetype from) {
        for (;;) {
            const qsizetype at = QStringView(s_).indexOf(what, from);
            if (at >= 0)
                return at;
            // Not in the window: look again from where a match could still begin.
            from = std::max(from, s_.size() - what.size() + 1);
            if (!more())
                return qsizetype(-1);
        }
    };
    qsizetype i = 0;
    while (!failed_) {
        tellProgress(dropped_ + i);
        if (pending_.size() > maximumTextLength_) {
            tooLong_ = failed_ = true;
            break;
        }
        if (i >= kWindow) {
            s_.remove(0, i);
            dropped_ += i;
            i = 0;
        }
        while (s_.size() - i < kWindow && more()) { }
        if (i >= s_.size())
            break;
        const qsizetype lt = find(u"<", i);
        if (lt < 0) {
            appendDecoded(pending_, QStringView(s_).mid(i));
            break;
        }
        appendDecoded(pending_, QStringView(s_).mid(i, lt - i));
        have(lt + 16); // the longest start told apart below, "<![CDATA[", with room
        const QStringView rest = QStringView(s_).mid(lt);
        if (rest.startsWith(u"<!--")) {
            const qsizetype end = find(u"-->", lt + 4);
            i = end < 0 ? s_.size() : end + 3;
            continue;
        }
        if (rest.startsWith(u"<![CDATA[")) {
            const qsizetype end = find(u"]]>", lt + 9);
            pending_ += QStringView(s_).mid(lt + 9, (end < 0 ? s_.size() : end) - lt - 9);
            pendingHasCDATA_ = true;
            i = end < 0 ? s_.size() : end + 3;
            continue;
        }
        if (rest.startsWith(u"<!")) {
            // A declaration; a document type's internal subset runs to its "]".
            qsizetype j = lt + 2;
            int brackets = 0;
            bool declaresEntity = false;
            for (; have(j); ++j) {
                const QChar c = s_[j];
                if (c == u'[')
                    ++brackets;
                else if (c == u']')
                    brackets = qMax(0, brackets - 1);
                else if (c == u'>' && brackets == 0)
                    break;
                else if (c == u'<' && (have(j + 8), QStringView(s_).mid(j).startsWith(u"<!ENTITY")))
                    declaresEntity = true;
            }
            if (declaresEntity) {
                fail(error, EntityDeclarationError,
                     QStringLiteral("The file declares entities, which an OFX statement never does."));
                return false;
            }
            i = j < s_.size() ? j + 1 : s_.size();
            continue;
        }
        if (rest.startsWith(u"<?")) {
            const qsizetype end = find(u"?>", lt + 2);
            i = end < 0 ? s_.size() : end + 2;
            continue;
        }
        const bool closing = rest.size() > 1 && rest[1] == u'/';
        qsizetype j = lt + (closing ? 2 : 1);
        if (!have(j) || !isNameStart(s_[j])) {
            pending_ += u'<';
            i = lt + 1;
            continue;
        }
        const qsizetype nameStart = j;
        while (have(j) && isNameChar(s_[j]))
            ++j;
        const QString name = s_.mid(nameStart, j - nameStart);
        // The rest of the tag (attributes are not part of OFX and are dropped) up to ">"; a "<" first
        // means the "<" was text.
        qsizetype k = j;
        while (have(k) && s_[k] != u'>' && s_[k] != u'<')
            ++k;
        if (k >= s_.size() || s_[k] == u'<' || (k > j && !s_[j].isSpace() && s_[j] != u'/')) {
            pending_ += u'<';
            i = lt + 1;
            continue;
        }
        if (closing)
            endElement(name);
        else
            startElement(name, k > j && s_[k - 1] == u'/', error);
        i = k + 1;
    }
    if (tooLong_)
        fail(error, TooLargeError,
             QStringLiteral("The file has a value, tag or comment longer than 16 M characters, more than an OFX "
                            "import reads. If nothing else is wrong with it, split it into smaller statements and "
                            "import them one after the other."));
    if (failed_)
        return false;
    flushText();
    while (stack_.size() > 1)
        closeTop(false);
    return true;
}

int TreeBuilder::statement() const
{
    // Breadth first from the document: the outermost OFX element.
    std::vector<int> queue{0};
    for (size_t q = 0; q < queue.size(); ++q) {
        for (const int child : tree_.elements[static_cast<size_t>(queue[q])].children) {
            if (tree_.elements[static_cast<size_t>(child)].name == QLatin1String("OFX"))
                return child;
            queue.push_back(child);
        }
    }
    return -1;
}

void TreeBuilder::serialize(int index, QByteArray &out) const
{
    const Node &n = tree_.elements[static_cast<size_t>(index)];
    const QByteArray name = n.name.toLatin1();
    out += '<';
    out += name;
    if (n.children.empty() && n.text.isEmpty()) {
        out += "/>";
        return;
    }
    out += '>';
    appendEscaped(out, n.text);
    for (const int child : n.children)
        serialize(child, out);
    out += "</";
    out += name;
    out += '>';
}

} // namespace

namespace {

// The bytes to decode (a UTF-8 byte-order mark left out) and their character set; false with the
// error filled when the set is refused.
bool textBytes(const QByteArray &data, QByteArrayView *bytes, Charset *charset, RVError *error)
{
    *bytes = QByteArrayView(data);
    if (bytes->startsWith("\xEF\xBB\xBF"))
        *bytes = bytes->sliced(3);
    *charset = Charset::Utf8;
    qsizetype bodyStart = 0;
    QString name;
    if (!findCharset(*bytes, charset, &bodyStart, &name)) {
        RVErrorDetailedSet(
            error, RVErrorDomain(), CharacterSetError, __FILE__, __LINE__,
            kit::format(kit::localizedString(QString(), QStringLiteral("The file's character set %@ is not supported."),
                                             QString()),
                        name),
            RVLocalizedDescriptionKey);
        return false;
    }
    return true;
}

} // namespace

QString decodedText(const QByteArray &data, RVError *error)
{
    QByteArrayView bytes;
    Charset charset = Charset::Utf8;
    if (!textBytes(data, &bytes, &charset, error))
        return QString();
    return decode(bytes, charset);
}

QString tooLargeFileDescription()
{
    return kit::localizedString(QString(),
                                QStringLiteral("The file is larger than 1 GB, more than an OFX import reads. Nothing "
                                               "else need be wrong with it: split it into smaller statements and "
                                               "import them one after the other."),
                                QString());
}

namespace {

// The tree of the statement built from the data (which the builder reads while it is built); false
// with the error filled.
bool buildStatement(const QByteArray &data, RVError *error, const Limits &limits, std::optional<TreeBuilder> *builder,
                    int *statement, bool *restarted = nullptr)
{
    if (data.size() > limits.maximumFileSize) {
        RVErrorDetailedSet(error, RVErrorDomain(), TooLargeError, __FILE__, __LINE__, tooLargeFileDescription(),
                           RVLocalizedDescriptionKey);
        return false;
    }
    if (data.contains('\0')) {
        fail(error, BinaryDataError, QStringLiteral("The file holds binary data, not an OFX statement."));
        return false;
    }
    QByteArrayView bytes;
    Charset charset = Charset::Utf8;
    if (!textBytes(data, &bytes, &charset, error))
        return false;
    builder->emplace(bytes, charset, limits, limits.progress, limits.aggregateRead);
    if (!(*builder)->build(error))
        return false;
    if ((*builder)->invalidated()) {
        // What was streamed reads otherwise in the whole tree: it is built again, whole (its progress
        // told already).
        builder->emplace(bytes, charset, limits);
        if (!(*builder)->build(error))
            return false;
        if (restarted)
            *restarted = true;
    }
    *statement = (*builder)->statement();
    if (*statement < 0) {
        fail(error, NoStatementError, QStringLiteral("The file holds no OFX statement."));
        return false;
    }
    if (!(*builder)->node(*statement).explicitlyClosed) {
        fail(error, TruncatedError,
             QStringLiteral("The file ends before its OFX statement does; it may be incomplete."));
        return false;
    }
    return true;
}

// A value as the XML of the statement gives it back: characters XML cannot hold are left out, and
// line ends are line feeds.
void normalizeAsXML(QString *text)
{
    bool plain = true;
    for (const QChar c : std::as_const(*text))
        if (c == u'\r' || c.isSurrogate() || !isValidXMLChar(c.unicode()))
            plain = false;
    if (plain)
        return;
    QString out;
    out.reserve(text->size());
    for (qsizetype i = 0; i < text->size(); ++i) {
        const QChar c = text->at(i);
        if (c.isHighSurrogate() && i + 1 < text->size() && text->at(i + 1).isLowSurrogate()) {
            out += c;
            out += text->at(++i);
        } else if (c == u'\r') {
            out += u'\n';
            if (i + 1 < text->size() && text->at(i + 1) == u'\n')
                ++i;
        } else if (!c.isSurrogate() && isValidXMLChar(c.unicode())) {
            out += c;
        }
    }
    *text = std::move(out);
}

} // namespace

QByteArray wellFormedXML(const QByteArray &data, RVError *error, const Limits &limits)
{
    std::optional<TreeBuilder> builder;
    int statement = -1;
    if (!buildStatement(data, error, limits, &builder, &statement))
        return {};
    QByteArray out;
    out.reserve(data.size() + data.size() / 4);
    builder->serialize(statement, out);
    return out;
}

bool statementTree(const QByteArray &data, Tree *tree, RVError *error, const Limits &limits)
{
    QByteArray shared = data;
    return statementTree(std::move(shared), tree, error, limits);
}

bool statementTree(QByteArray &&data, Tree *tree, RVError *error, const Limits &limits)
{
    QByteArray owned = std::move(data);
    *tree = Tree();
    std::optional<TreeBuilder> builder;
    int statement = -1;
    bool restarted = false;
    if (!buildStatement(owned, error, limits, &builder, &statement, &restarted))
        return false;
    tree->restarted = restarted;
    tree->elements = builder->takeNodes();
    builder.reset();
    owned = QByteArray();
    for (Element &element : tree->elements)
        if (!element.text.isEmpty())
            normalizeAsXML(&element.text);
    tree->statement = statement;
    return true;
}

} // namespace RVOFXPrePass
