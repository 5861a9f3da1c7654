#include "PropertyList.h"

#include <QFile>
#include <QStringDecoder>

#include "BoundedRead.h"
#include "FileWriting.h"

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace kit {

namespace {

struct PlistDeleter
{
    void operator()(void *node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// libplist 2.2 keeps a date as a double of seconds since 2001 and an integer with a mark of its
// width, but its accessors cut the date to 32-bit seconds (1932 ... 2069, fractions before 2001
// with the wrong sign) and hide the mark. Its binary writer keeps both exactly, so a scalar node is
// read back through a one-object binary list, and nodes the accessors cannot make are made from one.
bool rootObjectOfBinary(const char *data, uint32_t length, const unsigned char **object, std::uint64_t *available)
{
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    if (length < 8 + 1 + 32)
        return false;
    const std::uint64_t trailer = length - 32;
    auto readBE = [&](std::uint64_t at, unsigned width) {
        std::uint64_t v = 0;
        for (unsigned k = 0; k < width; ++k)
            v = (v << 8) | p[at + k];
        return v;
    };
    const unsigned offsetSize = p[trailer + 6];
    const std::uint64_t top = readBE(trailer + 16, 8);
    const std::uint64_t table = readBE(trailer + 24, 8);
    if (offsetSize == 0 || offsetSize > 8 || table >= trailer || top >= (trailer - table) / offsetSize)
        return false;
    const std::uint64_t offset = readBE(table + top * offsetSize, offsetSize);
    if (offset < 8 || offset >= table)
        return false;
    *object = p + offset;
    *available = table - offset;
    return true;
}

template <typename Inspect>
bool inspectScalar(plist_t node, Inspect inspect)
{
    char *data = nullptr;
    uint32_t length = 0;
    plist_to_bin(node, &data, &length);
    if (!data)
        return false;
    const unsigned char *object = nullptr;
    std::uint64_t available = 0;
    const bool ok = rootObjectOfBinary(data, length, &object, &available) && inspect(object, available);
    plist_to_bin_free(data);
    return ok;
}

double bigEndianDouble(const unsigned char *p)
{
    std::uint64_t bits = 0;
    for (int k = 0; k < 8; ++k)
        bits = (bits << 8) | p[k];
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

bool dateSeconds(plist_t node, double *seconds)
{
    return inspectScalar(node, [&](const unsigned char *object, std::uint64_t available) {
        if (available < 9 || object[0] != 0x33)
            return false;
        *seconds = bigEndianDouble(object + 1);
        return true;
    });
}

// True for an integer the list holds as unsigned: a 16-byte integer whose upper half is zero.
bool isUnsignedInteger(plist_t node)
{
    bool isUnsigned = false;
    inspectScalar(node, [&](const unsigned char *object, std::uint64_t available) {
        if (available >= 17 && object[0] == 0x14)
            isUnsigned = std::all_of(object + 1, object + 9, [](unsigned char b) { return b == 0; });
        return true;
    });
    return isUnsigned;
}

// A node made from a one-object binary list: the marker byte and the object's big-endian bytes.
plist_t nodeFromBinaryObject(unsigned char marker, const unsigned char *bytes, unsigned width)
{
    QByteArray list("bplist00");
    list.append(static_cast<char>(marker));
    list.append(reinterpret_cast<const char *>(bytes), width);
    const auto tableOffset = static_cast<std::uint64_t>(list.size());
    list.append(static_cast<char>(8)); // the offset of the one object
    QByteArray trailer(32, '\0');
    trailer[6] = 1; // offset size
    trailer[7] = 1; // object reference size
    trailer[15] = 1; // one object; the top object is object 0
    for (int k = 0; k < 8; ++k)
        trailer[24 + k] = static_cast<char>((tableOffset >> (56 - 8 * k)) & 0xff);
    list.append(trailer);
    plist_t node = nullptr;
    plist_from_bin(list.constData(), static_cast<uint32_t>(list.size()), &node);
    return node;
}

// The first and the last second of an XML date (0001-01-01 00:00:00 and 9999-12-31 23:59:59 UTC), in
// seconds from 2001-01-01 00:00:00 UTC.
constexpr double kFirstXmlDate = -63113904000.0;
constexpr double kLastXmlDate = 252423993599.0;

plist_t newDateNode(double seconds)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &seconds, sizeof bits);
    unsigned char bytes[8];
    for (int k = 0; k < 8; ++k)
        bytes[k] = static_cast<unsigned char>((bits >> (56 - 8 * k)) & 0xff);
    return nodeFromBinaryObject(0x33, bytes, 8);
}

plist_t newUnsignedNode(std::uint64_t value)
{
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<int64_t>::max()))
        return plist_new_uint(value);
    unsigned char bytes[16] = {};
    for (int k = 0; k < 8; ++k)
        bytes[8 + k] = static_cast<unsigned char>((value >> (56 - 8 * k)) & 0xff);
    return nodeFromBinaryObject(0x14, bytes, 16);
}

// The library's UTF-8 as text, whole: a U+FEFF at the start is the text's own first character, not a
// byte-order mark (QString::fromUtf8 would drop it).
QString textFromUtf8(const char *bytes, qsizetype length)
{
    if (!bytes || length == 0)
        return QString();
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder(QByteArrayView(bytes, length));
}

bool fromNode(plist_t node, Value *out, int depth, QString *error)
{
    if (depth > kMaxPropertyListDepth) {
        setError(error, QStringLiteral("The property list is nested too deeply."));
        return false;
    }
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        *out = Value(b != 0);
        return true;
    }
    case PLIST_UINT: {
        // The library keeps every integer in 64 bits and marks those written as unsigned 128-bit
        // integers (everything above INT64_MAX); only its own serialization tells them apart.
        uint64_t u = 0;
        plist_get_uint_val(node, &u);
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) && isUnsignedInteger(node))
            *out = Value(static_cast<unsigned long long>(u)); // kept exactly, as a Decimal
        else
            *out = Value(static_cast<std::int64_t>(u));
        return true;
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        *out = Value(d);
        return true;
    }
    case PLIST_STRING: {
        uint64_t length = 0;
        const char *s = plist_get_string_ptr(node, &length);
        *out = Value(textFromUtf8(s, s ? static_cast<qsizetype>(length) : 0));
        return true;
    }
    case PLIST_KEY: {
        char *s = nullptr;
        plist_get_key_val(node, &s);
        *out = Value(textFromUtf8(s, s ? static_cast<qsizetype>(std::strlen(s)) : 0));
        std::free(s);
        return true;
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char *d = plist_get_data_ptr(node, &length);
        *out = Value(QByteArray(d, d ? static_cast<qsizetype>(length) : 0));
        return true;
    }
    case PLIST_DATE: {
        double seconds = 0;
        if (!dateSeconds(node, &seconds)) {
            setError(error, QStringLiteral("The property list holds a date that cannot be read."));
            return false;
        }
        if (!Date::isRepresentableTimeInterval(seconds)) {
            setError(error,
                     QStringLiteral("The property list holds a date out of range. %1")
                         .arg(Date::outOfRangeMessage(seconds)));
            return false;
        }
        *out = Value(Date::fromTimeIntervalSinceReferenceDate(seconds));
        return true;
    }
    case PLIST_UID: {
        // As the platform shows a keyed archive's reference: { "CF$UID" = n; }.
        uint64_t uid = 0;
        plist_get_uid_val(node, &uid);
        Dictionary d;
        d.insert(QStringLiteral("CF$UID"), Value(static_cast<unsigned long long>(uid)));
        *out = Value(std::move(d));
        return true;
    }
    case PLIST_ARRAY: {
        const uint32_t n = plist_array_get_size(node);
        Array a;
        a.reserve(n);
        for (uint32_t i = 0; i < n; ++i) {
            Value v;
            if (!fromNode(plist_array_get_item(node, i), &v, depth + 1, error))
                return false;
            a.push_back(std::move(v));
        }
        *out = Value(std::move(a));
        return true;
    }
    case PLIST_DICT: {
        Dictionary d;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char *key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            if (!item) {
                std::free(key);
                break;
            }
            Value v;
            const bool ok = fromNode(item, &v, depth + 1, error);
            if (ok)
                d.insert(textFromUtf8(key, key ? static_cast<qsizetype>(std::strlen(key)) : 0), std::move(v));
            std::free(key);
            if (!ok) {
                std::free(it);
                return false;
            }
        }
        std::free(it);
        *out = Value(std::move(d));
        return true;
    }
    default:
        setError(error, QStringLiteral("The property list holds a value of an unknown kind."));
        return false;
    }
}

// False, with a message, for a text holding U+0000.
bool checkNoZeroCharacter(const QString &text, QString *error)
{
    if (!text.contains(QChar(u'\0')))
        return true;
    setError(error,
             QStringLiteral("The text “%1” holds a zero character (U+0000), which a property list cannot hold.")
                 .arg(QString(text).replace(QChar(u'\0'), QStringLiteral("\\0"))));
    return false;
}

plist_t toNode(const Value &v, bool xml, int depth, QString *error)
{
    if (depth > kMaxPropertyListDepth) {
        setError(error, QStringLiteral("The value is nested too deeply for a property list."));
        return nullptr;
    }
    switch (v.kind()) {
    case Value::Kind::Bool:
        return plist_new_bool(v.toBool() ? 1 : 0);
    case Value::Kind::Integer:
        return plist_new_uint(static_cast<uint64_t>(v.toInt64()));
    case Value::Kind::Double:
        return plist_new_real(v.toDouble());
    case Value::Kind::Decimal: {
        const Decimal d = v.toDecimal();
        if (d.isNaN()) {
            setError(error, QStringLiteral("NaN cannot be written to a property list."));
            return nullptr;
        }
        if (d.isInteger() && Decimal(static_cast<long long>(d.toInt64())) == d)
            return plist_new_uint(static_cast<uint64_t>(d.toInt64()));
        // A whole number above the signed range that fits 64 bits is written as an unsigned integer.
        const Decimal signedEnd(1ULL << 63);
        if (d.isInteger() && d >= signedEnd && d <= Decimal(std::numeric_limits<std::uint64_t>::max())) {
            plist_t node =
                newUnsignedNode(static_cast<std::uint64_t>(d.subtracting(signedEnd).toInt64()) + (1ULL << 63));
            if (!node)
                setError(error, QStringLiteral("The integer %1 could not be written.").arg(d.toString()));
            return node;
        }
        return plist_new_real(d.toDouble());
    }
    case Value::Kind::Date: {
        const Date date = v.toDate();
        if (!date.isRepresentable()) {
            setError(error, Date::outOfRangeMessage(date.timeIntervalSinceReferenceDate()));
            return nullptr;
        }
        // XML holds whole seconds: the second the date lies in, as the description shows it (the
        // library's XML writer would cut toward zero, a second late before 2001).
        const double t = date.timeIntervalSinceReferenceDate();
        // XML writes a date as its year, month, day and time of day: the years 1 to 9999 (a year
        // before 1 or after 9999 would read back as another date).
        if (xml && (std::floor(t) < kFirstXmlDate || std::floor(t) > kLastXmlDate)) {
            setError(error,
                     QStringLiteral("The date %1 cannot be written to an XML property list, which holds the "
                                    "years 1 to 9999 only.")
                         .arg(date.description()));
            return nullptr;
        }
        plist_t node = newDateNode(xml ? std::floor(t) : t);
        if (!node)
            setError(error, QStringLiteral("The date %1 could not be written.").arg(date.description()));
        return node;
    }
    case Value::Kind::String: {
        // The library takes C strings, and neither form holds a zero character (XML cannot, and
        // the binary reader refuses one): the text is refused rather than cut at it.
        const QString text = v.toString();
        if (!checkNoZeroCharacter(text, error))
            return nullptr;
        return plist_new_string(text.toUtf8().constData());
    }
    case Value::Kind::Data: {
        const QByteArray bytes = v.toData();
        return plist_new_data(bytes.constData(), static_cast<uint64_t>(bytes.size()));
    }
    case Value::Kind::Array: {
        PlistPtr array(plist_new_array());
        for (const Value &item : v.toArray()) {
            plist_t node = toNode(item, xml, depth + 1, error);
            if (!node)
                return nullptr;
            plist_array_append_item(array.get(), node);
        }
        return array.release();
    }
    case Value::Kind::Dictionary: {
        PlistPtr dict(plist_new_dict());
        for (const auto &[key, item] : v.toDictionary()) {
            if (!key.isString()) {
                setError(
                    error,
                    QStringLiteral("A property list dictionary needs string keys, not %1.").arg(key.description()));
                return nullptr;
            }
            if (!checkNoZeroCharacter(key.toString(), error))
                return nullptr;
            plist_t node = toNode(item, xml, depth + 1, error);
            if (!node)
                return nullptr;
            plist_dict_set_item(dict.get(), key.toString().toUtf8().constData(), node);
        }
        return dict.release();
    }
    case Value::Kind::Null:
    case Value::Kind::Set:
    case Value::Kind::Object:
        break;
    }
    setError(error,
             QStringLiteral("A %1 value cannot be written to a property list.")
                 .arg(QString::fromLatin1(Value::kindName(v.kind()))));
    return nullptr;
}

// The library stops the program (an assertion) when a key or string read from a binary list holds a
// zero character. Such lists are refused here before the library sees them: every string object of
// the object table is checked for a zero byte (ASCII) or a zero unit (UTF-16).
bool binaryHasZeroInString(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const auto size = static_cast<std::uint64_t>(bytes.size());
    if (size < 8 + 32)
        return false;
    auto readBE = [&](std::uint64_t at, unsigned width, std::uint64_t *out) {
        if (width == 0 || width > 8 || at + width > size)
            return false;
        std::uint64_t v = 0;
        for (unsigned k = 0; k < width; ++k)
            v = (v << 8) | p[at + k];
        *out = v;
        return true;
    };
    const std::uint64_t trailer = size - 32;
    const unsigned offsetSize = p[trailer + 6];
    std::uint64_t count = 0, table = 0;
    if (!readBE(trailer + 8, 8, &count) || !readBE(trailer + 24, 8, &table) || offsetSize == 0 || offsetSize > 8)
        return false; // malformed: the library refuses it
    if (table >= trailer || count > (trailer - table) / offsetSize)
        return false;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t offset = 0;
        if (!readBE(table + i * offsetSize, offsetSize, &offset) || offset >= trailer)
            continue;
        const unsigned marker = p[offset];
        const unsigned type = marker >> 4;
        if (type != 5 && type != 6)
            continue;
        std::uint64_t length = marker & 0xf;
        std::uint64_t start = offset + 1;
        if (length == 0xf) {
            if (start >= trailer || (p[start] >> 4) != 1)
                continue;
            const unsigned width = 1u << (p[start] & 0xf);
            if (!readBE(start + 1, width, &length))
                continue;
            start += 1 + width;
        }
        const std::uint64_t unit = type == 5 ? 1 : 2;
        if (length > (trailer - std::min(start, trailer)) / unit)
            length = (trailer - std::min(start, trailer)) / unit;
        for (std::uint64_t k = 0; k < length; ++k) {
            const std::uint64_t at = start + k * unit;
            if (p[at] == 0 && (unit == 1 || p[at + 1] == 0))
                return true;
        }
    }
    return false;
}

// The library builds and frees its trees by recursion, so a list nested deeply enough overflows the
// stack before our own reading could refuse it (and after, when the tree is freed). The nesting is
// therefore measured on the bytes first and a list deeper than a tree we would read is never handed
// to the library. The limits match fromNode: the root is depth 0 and nothing below
// kMaxPropertyListDepth is read.
constexpr int kMaxNodeChain = kMaxPropertyListDepth + 1;

// XML: the depth of open elements, counting the <plist> element and the leaf elements (so two more
// than the nodes of the tree). Comments, CDATA sections, processing instructions and the document
// type declaration are skipped; attribute values may hold '>'.
bool xmlNestedTooDeeply(const QByteArray &bytes)
{
    const char *p = bytes.constData();
    const qsizetype n = bytes.size();
    const int limit = kMaxNodeChain + 1;
    int depth = 0;
    auto skipPast = [&](qsizetype from, const char *end) {
        const qsizetype at = bytes.indexOf(end, from);
        return at < 0 ? n : at + qsizetype(std::strlen(end));
    };
    qsizetype i = 0;
    while (i < n) {
        const void *found = std::memchr(p + i, '<', static_cast<std::size_t>(n - i));
        if (!found)
            break;
        i = static_cast<const char *>(found) - p;
        if (bytes.mid(i, 4) == "<!--") {
            i = skipPast(i + 4, "-->");
        } else if (bytes.mid(i, 9) == "<![CDATA[") {
            i = skipPast(i + 9, "]]>");
        } else if (i + 1 < n && p[i + 1] == '?') {
            i = skipPast(i + 2, "?>");
        } else if (i + 1 < n && p[i + 1] == '!') {
            // <!DOCTYPE ...>, with an internal subset in brackets when there is one.
            qsizetype j = i + 2;
            int brackets = 0;
            while (j < n && (p[j] != '>' || brackets > 0)) {
                if (p[j] == '[')
                    ++brackets;
                else if (p[j] == ']' && brackets > 0)
                    --brackets;
                ++j;
            }
            i = j + 1;
        } else if (i + 1 < n && p[i + 1] == '/') {
            if (depth > 0)
                --depth;
            i = skipPast(i + 2, ">");
        } else {
            qsizetype j = i + 1;
            char quote = 0;
            while (j < n && (quote || p[j] != '>')) {
                if (quote && p[j] == quote)
                    quote = 0;
                else if (!quote && (p[j] == '"' || p[j] == '\''))
                    quote = p[j];
                ++j;
            }
            if (j >= n || p[j - 1] != '/') {
                if (++depth > limit)
                    return true;
            }
            i = j + 1;
        }
    }
    return false;
}

// Binary: the longest chain of containers (arrays, sets, dictionaries) from the top object, each
// object measured once however often it is referred to. A reference back into the chain (a cycle)
// counts as too deep: no tree holds it.
bool binaryNestedTooDeeply(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const auto size = static_cast<std::uint64_t>(bytes.size());
    if (size < 8 + 32)
        return false;
    auto readBE = [&](std::uint64_t at, unsigned width, std::uint64_t *out) {
        if (width == 0 || width > 8 || at > size || width > size - at)
            return false;
        std::uint64_t v = 0;
        for (unsigned k = 0; k < width; ++k)
            v = (v << 8) | p[at + k];
        *out = v;
        return true;
    };
    const std::uint64_t trailer = size - 32;
    const unsigned offsetSize = p[trailer + 6];
    const unsigned referenceSize = p[trailer + 7];
    std::uint64_t count = 0, top = 0, table = 0;
    if (!readBE(trailer + 8, 8, &count) || !readBE(trailer + 16, 8, &top) || !readBE(trailer + 24, 8, &table) ||
        offsetSize == 0 || offsetSize > 8 || referenceSize == 0 || referenceSize > 8)
        return false; // malformed: the library refuses it
    if (table >= trailer || count > (trailer - table) / offsetSize || top >= count)
        return false;
    // The references of a container object: where they start and how many there are.
    auto references = [&](std::uint64_t object, std::uint64_t *start, std::uint64_t *number) {
        std::uint64_t offset = 0;
        if (!readBE(table + object * offsetSize, offsetSize, &offset) || offset >= table)
            return false;
        const unsigned marker = p[offset];
        const unsigned type = marker >> 4;
        if (type != 0xA && type != 0xC && type != 0xD)
            return false;
        std::uint64_t length = marker & 0xf;
        std::uint64_t at = offset + 1;
        if (length == 0xf) {
            if (at >= table || (p[at] >> 4) != 1 || (p[at] & 0xf) > 3)
                return false;
            const unsigned width = 1u << (p[at] & 0xf);
            if (!readBE(at + 1, width, &length))
                return false;
            at += 1 + width;
        }
        if (type == 0xD)
            length *= 2;
        if (at > table || length > (table - at) / referenceSize)
            return false;
        *start = at;
        *number = length;
        return true;
    };
    // Measured depth per object: 0 not yet, -1 on the current chain.
    std::vector<int> depth(static_cast<std::size_t>(count), 0);
    struct Frame
    {
        std::uint64_t object;
        std::uint64_t start;
        std::uint64_t number;
        std::uint64_t next;
        int deepest;
    };
    std::vector<Frame> chain;
    auto enter = [&](std::uint64_t object) {
        Frame frame{object, 0, 0, 0, 0};
        if (!references(object, &frame.start, &frame.number)) {
            depth[object] = 1;
            return;
        }
        depth[object] = -1;
        chain.push_back(frame);
    };
    enter(top);
    while (!chain.empty()) {
        if (static_cast<int>(chain.size()) > kMaxNodeChain)
            return true;
        Frame &frame = chain.back();
        if (frame.next == frame.number) {
            const int measured = frame.deepest + 1;
            depth[frame.object] = measured;
            chain.pop_back();
            if (!chain.empty())
                chain.back().deepest = std::max(chain.back().deepest, measured);
            continue;
        }
        std::uint64_t child = 0;
        readBE(frame.start + frame.next * referenceSize, referenceSize, &child);
        ++frame.next;
        if (child >= count)
            continue;
        if (depth[child] == -1)
            return true;
        if (depth[child] == 0) {
            enter(child);
            if (depth[child] == 1)
                frame.deepest = std::max(frame.deepest, 1);
            continue;
        }
        if (static_cast<int>(chain.size()) + depth[child] > kMaxNodeChain)
            return true;
        frame.deepest = std::max(frame.deepest, depth[child]);
    }
    return false;
}

bool looksLikeXml(const QByteArray &bytes)
{
    // After an optional byte-order mark and blanks, XML starts with "<?xml" or "<!DOCTYPE" or "<plist".
    qsizetype i = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\n' || bytes[i] == '\r'))
        ++i;
    const QByteArray rest = bytes.mid(i, 16);
    return rest.startsWith("<?xml") || rest.startsWith("<!DOCTYPE") || rest.startsWith("<plist");
}

} // namespace

bool readPropertyList(const QByteArray &bytes, Value *result, QString *error, PropertyListFormat *format)
{
    Value scratch;
    Value &out = result ? *result : scratch;
    out = Value();
    if (bytes.size() > kMaxPropertyListSize) {
        setError(error, QStringLiteral("The property list is too large (%1 bytes).").arg(bytes.size()));
        return false;
    }
    const bool binary = bytes.startsWith("bplist00");
    if (!binary && !looksLikeXml(bytes)) {
        if (format)
            *format = PropertyListFormat::OldStyle;
        return readOldStylePropertyList(bytes, &out, error);
    }
    if (format)
        *format = binary ? PropertyListFormat::Binary : PropertyListFormat::Xml;
    if (binary && binaryHasZeroInString(bytes)) {
        setError(error, QStringLiteral("The binary property list holds a string with a zero character."));
        return false;
    }
    if (binary ? binaryNestedTooDeeply(bytes) : xmlNestedTooDeeply(bytes)) {
        setError(error, QStringLiteral("The property list is nested too deeply."));
        return false;
    }
    plist_t root = nullptr;
    if (binary)
        plist_from_bin(bytes.constData(), static_cast<uint32_t>(bytes.size()), &root);
    else
        plist_from_xml(bytes.constData(), static_cast<uint32_t>(bytes.size()), &root);
    PlistPtr guard(root);
    if (!root) {
        setError(error,
                 binary ? QStringLiteral("The data is not a valid binary property list.")
                        : QStringLiteral("The data is not a valid XML property list."));
        return false;
    }
    Value v;
    if (!fromNode(root, &v, 0, error))
        return false;
    out = std::move(v);
    return true;
}

bool readPropertyListFile(const QString &path, Value *result, QString *error, PropertyListFormat *format)
{
    if (result)
        *result = Value();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(error, QStringLiteral("Could not open %1: %2").arg(path, file.errorString()));
        return false;
    }
    if (file.size() > kMaxPropertyListSize) {
        setError(error, QStringLiteral("The property list %1 is too large.").arg(path));
        return false;
    }
    QByteArray bytes;
    bool tooLarge = false;
    if (!readAtMost(file, kMaxPropertyListSize, &bytes, &tooLarge)) {
        setError(error,
                 tooLarge ? QStringLiteral("The property list %1 is too large.").arg(path)
                          : QStringLiteral("Could not read %1: %2").arg(path, file.errorString()));
        return false;
    }
    QString why;
    if (!readPropertyList(bytes, result, &why, format)) {
        setError(error, QStringLiteral("%1: %2").arg(path, why));
        return false;
    }
    return true;
}

bool writePropertyList(const Value &value, PropertyListFormat format, QByteArray *bytes, QString *error)
{
    if (format == PropertyListFormat::OldStyle) {
        setError(error, QStringLiteral("Old-style property lists are read only."));
        return false;
    }
    PlistPtr root(toNode(value, format == PropertyListFormat::Xml, 0, error));
    if (!root)
        return false;
    char *data = nullptr;
    uint32_t length = 0;
    if (format == PropertyListFormat::Binary)
        plist_to_bin(root.get(), &data, &length);
    else
        plist_to_xml(root.get(), &data, &length);
    if (!data) {
        setError(error, QStringLiteral("The property list could not be written."));
        return false;
    }
    if (bytes)
        *bytes = QByteArray(data, static_cast<qsizetype>(length));
    if (format == PropertyListFormat::Binary)
        plist_to_bin_free(data);
    else
        plist_to_xml_free(data);
    return true;
}

bool writePropertyListFile(const Value &value, PropertyListFormat format, const QString &path, QString *error)
{
    QByteArray bytes;
    if (!writePropertyList(value, format, &bytes, error))
        return false;
    QString reason;
    if (!writeFileAtomically(path, bytes, &reason)) {
        setError(error, QStringLiteral("Could not write %1: %2").arg(path, reason));
        return false;
    }
    return true;
}

} // namespace kit
