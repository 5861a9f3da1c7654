/*
 * Implements a dynamic value held in one variant, together with the ordered dictionary and the set
 * that it can contain. Conversions, descriptions, equality and hashing switch on the kind, and
 * numbers of different kinds meet in one Decimal form, so equality and hash agree on them.
 * Dictionary and Set keep their members in a vector in insertion order and find them by scanning
 * while small, by a hash index once larger. That index stores positions in the vector, so a change
 * to the vector has to be followed by the matching change to the index. Container storage is
 * shared between copies of a value and is separated only when a mutable accessor is called.
 */
#include "Value.h"

#include "Assert.h"

#include <QHashFunctions>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>

namespace kit {

namespace {

// Largest set that is searched by scanning; the ninth value brings the first index.
constexpr std::size_t kIndexThreshold = 8;
// Largest dictionary that is searched by scanning. The lookup picks its method from the entry
// count alone, so the index has to be complete as soon as there are 17 entries.
constexpr std::size_t kDictionaryIndexThreshold = 16;

// One shared null for lookups that answer by reference, so that a miss has something to refer to
// that outlives the call.
const Value &nullValue() noexcept
{
    static const Value null;
    return null;
}

// Folds high bits into low ones before and after multiplying by an odd constant, so that inputs
// differing only in their high bits still differ in the low bits of the result. Each step can be
// undone, so with a 64-bit size_t two different inputs do not collide here.
std::size_t mixHash(std::size_t h) noexcept
{
    std::uint64_t x = h;
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return static_cast<std::size_t>(x);
}

// The hash of members taken in order (arrays compare element by element).
std::size_t orderedMemberHash(std::size_t seed, std::size_t member) noexcept
{
    // The seed enters both directly and shifted, so swapping two members generally changes the
    // result. This is what makes [a, b] and [b, a] hash differently.
    return mixHash(seed ^ (member + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)));
}

// One member's share of the hash of a container that compares without regard to order: the shares
// are added, so any order of the same members gives the same sum.
std::size_t unorderedMemberShare(std::size_t member) noexcept { return mixHash(member + 0x2545f4914f6cdd1dULL); }

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

// The leading number of a text as the platform reads it for integer and double values.
double leadingDouble(const QString &s)
{
    // Characters outside Latin-1 become question marks here, which simply end the number. Parsing
    // with from_chars keeps the result independent of the user's locale: the decimal separator is
    // a point.
    const QByteArray latin = s.trimmed().toLatin1();
    const char *begin = latin.constData();
    const char *end = begin + latin.size();
    // from_chars takes a minus sign but no plus sign, so a leading plus is stepped over by hand.
    if (begin < end && *begin == '+')
        ++begin;
    double value = 0;
    const auto r = std::from_chars(begin, end, value);
    if (r.ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone when it is out of range; answer zero or the infinity.
        const std::string_view text(begin, static_cast<std::size_t>(r.ptr - begin));
        // Only the matched number is in the text, so an exponent found here belongs to it.
        // "1e-999" has a minus after the e and gives 0; "-1e999" has none and starts with a minus,
        // so it gives minus infinity.
        const std::size_t e = text.find_first_of("eE");
        const bool tiny = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
        return tiny ? 0.0 : (!text.empty() && text[0] == '-') ? -HUGE_VAL : HUGE_VAL;
    }
    // Text that does not begin with a number gives 0; whatever follows a number is ignored.
    return r.ec == std::errc() ? value : 0.0;
}

// Reads blanks, one optional sign and then ASCII digits up to the first other character, so "
// -12abc" gives -12 and text without leading digits gives 0. Values beyond the 64-bit range stop
// at its nearest end instead of wrapping.
std::int64_t leadingInteger(const QString &s)
{
    qsizetype i = 0;
    while (i < s.size() && isBlank(s[i]))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-')))
        negative = s[i++] == QLatin1Char('-');
    // The magnitude is gathered unsigned, because that of the smallest int64 is one more than the
    // largest int64 can hold.
    std::uint64_t m = 0;
    bool saturated = false;
    for (; i < s.size() && s[i] >= QLatin1Char('0') && s[i] <= QLatin1Char('9'); ++i) {
        const unsigned digit = static_cast<unsigned>(s[i].unicode() - '0');
        // Tests before multiplying whether m * 10 + digit would still fit. Once the flag is set
        // the remaining digits no longer matter, as both results below check it first.
        if (m > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            saturated = true;
        else
            m = m * 10 + digit;
    }
    constexpr std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // A magnitude of exactly limit + 1 is still valid here: the unsigned 0 - m then has the bit
    // pattern of the smallest int64. Negating a signed value instead would overflow.
    if (negative)
        return (saturated || m > limit + 1) ? std::numeric_limits<std::int64_t>::min()
                                            : static_cast<std::int64_t>(0 - m);
    return (saturated || m > limit) ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(m);
}

// Converts by truncating toward zero. The range is tested first because casting a double outside
// the range of the integer type is undefined behaviour in C++.
std::int64_t saturatedInt64(double d) noexcept
{
    if (std::isnan(d))
        return 0;
    // This literal is rounded to 2^63 as a double, one more than the largest int64, so the
    // comparison has to include equality: 2^63 itself must not reach the cast.
    if (d >= 9223372036854775807.0)
        return std::numeric_limits<std::int64_t>::max();
    if (d <= -9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

// The text of a double as the platform's number description shows it.
QString doubleText(double d)
{
    if (std::isnan(d))
        return QStringLiteral("nan");
    if (std::isinf(d))
        return d < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    // The longest text has a sign, 16 digits, a point and a three-digit exponent, well within the
    // buffer. Sixteen digits hide the usual rounding noise: 0.1 + 0.2 shows as 0.3. They do not
    // always suffice to read back the same double, so this text is for display.
    char buf[40];
    const int n = std::snprintf(buf, sizeof buf, "%.16g", d);
    return QString::fromLatin1(buf, n);
}

// Numbers compare through Decimal: a double stands for the decimal of its shortest round-trip text.
// A double with no such decimal (beyond the decimal's range, too small for it, not finite) stays a
// double, equal to no decimal and no integer, so that equality stays transitive across the kinds.
struct Numeric
{
    // Tells which of the two other fields counts: d when true, dec when false.
    bool isDouble = false;
    double d = 0;
    Decimal dec;
};

// Whether a string can stand without quotes in a collection's description.
bool needsQuotes(const QString &s)
{
    // An empty string needs quotes, as it would otherwise leave no trace in the description.
    if (s.isEmpty())
        return true;
    for (QChar c : s) {
        const char16_t u = c.unicode();
        // Only these ASCII characters may stand bare. A blank, a comma, a bracket or an accented
        // letter makes the whole string quoted.
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
            u == '$' || u == '+' || u == '/' || u == ':' || u == '.' || u == '-';
        if (!plain)
            return true;
    }
    return false;
}

void appendQuoted(QString &out, const QString &s)
{
    if (!needsQuotes(s)) {
        out += s;
        return;
    }
    out += QLatin1Char('"');
    for (QChar c : s) {
        const char16_t u = c.unicode();
        switch (u) {
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        default:
            // Control characters and everything from 0x7f up are written as four hex digits per
            // UTF-16 unit, so é becomes \U00e9 and a character outside the basic plane gives two
            // such escapes. An escape takes six characters and the terminator, which fits the
            // buffer.
            if (u < 0x20 || u >= 0x7f) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\U%04x", static_cast<unsigned>(u));
                out += QLatin1String(buf);
            } else {
                out += c;
            }
        }
    }
    out += QLatin1Char('"');
}

void appendIndent(QString &out, int level) { out += QString(4 * level, QLatin1Char(' ')); }

// Dictionary keys are listed in ascending order when they are all strings or all numbers.
std::vector<const Dictionary::Entry *> sortedEntries(const Dictionary &d)
{
    // Holds pointers into the dictionary's own entries, so the list is good only while the
    // dictionary lives and is not changed.
    std::vector<const Dictionary::Entry *> list;
    list.reserve(d.size());
    bool strings = true, numbers = true;
    for (const auto &e : d) {
        list.push_back(&e);
        strings = strings && e.first.isString();
        numbers = numbers && e.first.isNumber();
    }
    // Keys of mixed kinds, or of kinds other than strings and numbers, stay in insertion order.
    // Sorting compares string keys by code units, so "B" comes before "a".
    if (strings) {
        std::stable_sort(list.begin(), list.end(),
                         [](const auto *a, const auto *b) { return a->first.toString() < b->first.toString(); });
    } else if (numbers) {
        std::stable_sort(list.begin(), list.end(), [](const auto *a, const auto *b) {
            return a->first.compare(b->first) == std::partial_ordering::less;
        });
    }
    return list;
}

} // namespace

// Brings a number to the form in which different kinds are compared and hashed. Both equality and
// hash() must go through it: true, 1 and 1.0 all become the decimal 1, and therefore find the same
// dictionary entry.
static Numeric numericOf(const Value &v)
{
    Numeric n;
    switch (v.kind()) {
    case Value::Kind::Bool:
        n.dec = Decimal(v.toBool() ? 1 : 0);
        break;
    case Value::Kind::Integer:
        n.dec = Decimal(static_cast<long long>(v.toInt64()));
        break;
    case Value::Kind::Double: {
        const double d = v.toDouble();
        n.dec = Decimal(d);
        // The decimal is accepted only if it converts back to the same double. Otherwise two
        // different doubles could share one decimal and be taken for equal.
        if (n.dec.isNaN() || n.dec.toDouble() != d) {
            n.isDouble = true;
            n.d = d;
        }
        break;
    }
    case Value::Kind::Decimal:
        n.dec = v.toDecimal();
        break;
    default:
        // Other kinds have no numeric form. Callers test isNumber() before coming here.
        n.dec = Decimal::notANumber();
        break;
    }
    return n;
}

Value::Value(unsigned long long i) noexcept
{
    if (i <= static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max()))
        v_ = static_cast<std::int64_t>(i);
    else
        v_ = kit::Decimal(i);
}

Value::Value(const char *utf8)
{
    // Without an assignment the variant stays in its first, empty alternative, which is the null
    // value.
    if (utf8)
        v_ = QString::fromUtf8(utf8);
}

Value::Value(const kit::Array &a) : v_(std::make_shared<kit::Array>(a)) { }
Value::Value(kit::Array &&a) : v_(std::make_shared<kit::Array>(std::move(a))) { }
Value::Value(const kit::Dictionary &d) : v_(std::make_shared<kit::Dictionary>(d)) { }
Value::Value(kit::Dictionary &&d) : v_(std::make_shared<kit::Dictionary>(std::move(d))) { }
Value::Value(const kit::Set &s) : v_(std::make_shared<kit::Set>(s)) { }
Value::Value(kit::Set &&s) : v_(std::make_shared<kit::Set>(std::move(s))) { }

Value::Value(Ref<kit::Object> object) noexcept
{
    // A null reference becomes the null value, not an object value with nothing in it. The
    // description of an object value relies on this when it calls the object without a check.
    if (object)
        v_ = std::move(object);
}

Value Value::array(std::initializer_list<Value> items) { return Value(kit::Array(items)); }

Value Value::dictionary(std::initializer_list<std::pair<Value, Value>> entries)
{
    // Going through insert() means that a repeated key keeps its first place and takes its last
    // value.
    kit::Dictionary d;
    for (const auto &e : entries)
        d.insert(e.first, e.second);
    return Value(std::move(d));
}

bool Value::toBool() const noexcept
{
    switch (kind()) {
    case Kind::Bool:
        return std::get<bool>(v_);
    case Kind::Integer:
        return std::get<std::int64_t>(v_) != 0;
    case Kind::Double:
        return std::get<double>(v_) != 0;
    case Kind::Decimal:
        return !std::get<kit::Decimal>(v_).isZero() && !std::get<kit::Decimal>(v_).isNaN();
    case Kind::String: {
        // The platform's rule: after blanks and an optional sign (and leading zeros), Y, y, T, t or a
        // digit 1 to 9 means true.
        const QString &s = std::get<QString>(v_);
        qsizetype i = 0;
        while (i < s.size() && isBlank(s[i]))
            ++i;
        if (i < s.size() && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-')))
            ++i;
        // Leading zeros are skipped so that "007" is judged by its 7 and counts as true, while
        // "000" runs to the end and is false. "0.5" stops at the point and is false too.
        while (i < s.size() && s[i] == QLatin1Char('0'))
            ++i;
        if (i >= s.size())
            return false;
        const char16_t c = s[i].unicode();
        return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
    }
    default:
        return false;
    }
}

std::int64_t Value::toInt64() const noexcept
{
    switch (kind()) {
    case Kind::Bool:
        return std::get<bool>(v_) ? 1 : 0;
    case Kind::Integer:
        return std::get<std::int64_t>(v_);
    case Kind::Double:
        return saturatedInt64(std::get<double>(v_));
    case Kind::Decimal:
        return std::get<kit::Decimal>(v_).toInt64();
    case Kind::String:
        return leadingInteger(std::get<QString>(v_));
    default:
        return 0;
    }
}

int Value::toInt() const noexcept
{
    // Clamps instead of cutting off high bits: 3000000000 gives 2147483647, where a plain cast
    // would give a negative number.
    const std::int64_t i = toInt64();
    return static_cast<int>(
        std::clamp<std::int64_t>(i, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

double Value::toDouble() const noexcept
{
    switch (kind()) {
    case Kind::Bool:
        return std::get<bool>(v_) ? 1.0 : 0.0;
    case Kind::Integer:
        return static_cast<double>(std::get<std::int64_t>(v_));
    case Kind::Double:
        return std::get<double>(v_);
    case Kind::Decimal:
        return std::get<kit::Decimal>(v_).toDouble();
    case Kind::String:
        return leadingDouble(std::get<QString>(v_));
    default:
        return 0.0;
    }
}

kit::Decimal Value::toDecimal() const noexcept
{
    switch (kind()) {
    case Kind::Bool:
        return kit::Decimal(std::get<bool>(v_) ? 1 : 0);
    case Kind::Integer:
        return kit::Decimal(static_cast<long long>(std::get<std::int64_t>(v_)));
    case Kind::Double:
        return kit::Decimal(std::get<double>(v_));
    case Kind::Decimal:
        return std::get<kit::Decimal>(v_);
    case Kind::String:
        return kit::Decimal(QStringView(std::get<QString>(v_)));
    default:
        return kit::Decimal::notANumber();
    }
}

kit::Date Value::toDate() const noexcept
{
    if (const auto *d = std::get_if<kit::Date>(&v_))
        return *d;
    return kit::Date();
}

QString Value::toString() const
{
    switch (kind()) {
    case Kind::String:
        return std::get<QString>(v_);
    case Kind::Null:
        return QString();
    default:
        return description();
    }
}

QByteArray Value::toData() const
{
    if (const auto *d = std::get_if<QByteArray>(&v_))
        return *d;
    return QByteArray();
}

const kit::Array &Value::toArray() const noexcept
{
    // The static empty container lets a value of another kind answer by reference without
    // allocating. In the other case the reference points into shared storage, so it should not be
    // kept across a change of this value.
    static const kit::Array empty;
    if (const auto *p = std::get_if<std::shared_ptr<kit::Array>>(&v_))
        return **p;
    return empty;
}

const kit::Dictionary &Value::toDictionary() const noexcept
{
    static const kit::Dictionary empty;
    if (const auto *p = std::get_if<std::shared_ptr<kit::Dictionary>>(&v_))
        return **p;
    return empty;
}

const kit::Set &Value::toSet() const noexcept
{
    static const kit::Set empty;
    if (const auto *p = std::get_if<std::shared_ptr<kit::Set>>(&v_))
        return **p;
    return empty;
}

kit::Object *Value::toObject() const noexcept
{
    if (const auto *p = std::get_if<Ref<kit::Object>>(&v_))
        return p->get();
    return nullptr;
}

Ref<kit::Object> Value::toRef() const noexcept { return Ref<kit::Object>(toObject()); }

// Gives sole ownership of the container before it is changed. A value of another kind loses its
// content and becomes an empty container; storage shared with other copies is cloned first, so
// they do not see the change. The clone is one level deep: nested containers remain shared until
// they are themselves opened for change. The parameter type spells out the value's private storage
// type, so the two lists must be kept the same.
template <typename T>
static T &detached(std::variant<std::monostate, bool, std::int64_t, double, kit::Decimal, kit::Date, QString,
                                QByteArray, std::shared_ptr<kit::Array>, std::shared_ptr<kit::Dictionary>,
                                std::shared_ptr<kit::Set>, Ref<kit::Object>> &v)
{
    auto *p = std::get_if<std::shared_ptr<T>>(&v);
    if (!p) {
        v = std::make_shared<T>();
        p = std::get_if<std::shared_ptr<T>>(&v);
    } else if (p->use_count() > 1) {
        *p = std::make_shared<T>(**p);
    }
    return **p;
}

kit::Array &Value::mutableArray() { return detached<kit::Array>(v_); }

kit::Dictionary &Value::mutableDictionary() { return detached<kit::Dictionary>(v_); }

kit::Set &Value::mutableSet() { return detached<kit::Set>(v_); }

std::size_t Value::count() const noexcept
{
    switch (kind()) {
    case Kind::Array:
        return toArray().size();
    case Kind::Dictionary:
        return toDictionary().size();
    case Kind::Set:
        return toSet().size();
    default:
        return 0;
    }
}

const Value &Value::at(std::size_t index) const noexcept
{
    const kit::Array &a = toArray();
    // An index past the end, or a value that is no array, gives the shared null.
    return index < a.size() ? a[index] : nullValue();
}

const Value &Value::value(const Value &key) const noexcept { return toDictionary().value(key); }

QString Value::description() const
{
    QString out;
    appendDescription(out, 0);
    return out;
}

// Appends to one string through the whole recursion. The indent is the level of the container
// itself: its members stand one level deeper and its closing bracket returns to its own level. The
// opening bracket is written without indentation, as the caller has already placed it.
void Value::appendDescription(QString &out, int indent) const
{
    // Inside a container, an element's text is quoted when it needs to be; containers nest.
    auto element = [&](const Value &v) {
        switch (v.kind()) {
        case Kind::Array:
        case Kind::Dictionary:
        case Kind::Set:
            // The platform starts a nested container with its own indentation, after the element's.
            appendIndent(out, indent + 1);
            // With an outer array at level 0, the member loop has written 4 blanks and the line
            // above adds 4 more, so the inner bracket stands at column 8. Its members are then
            // indented by 8 and its closing bracket by 4.
            v.appendDescription(out, indent + 1);
            break;
        case Kind::Data:
            v.appendDescription(out, indent + 1);
            break;
        default:
            // Strings are taken raw and quoted once here. Numbers and dates go through the same
            // test, so a description containing a blank is quoted as well.
            appendQuoted(out, v.isString() ? v.toString() : v.description());
        }
    };
    switch (kind()) {
    case Kind::Null:
        out += QLatin1String("<null>");
        break;
    case Kind::Bool:
        out += std::get<bool>(v_) ? QLatin1Char('1') : QLatin1Char('0');
        break;
    case Kind::Integer:
        out += QString::number(std::get<std::int64_t>(v_));
        break;
    case Kind::Double:
        out += doubleText(std::get<double>(v_));
        break;
    case Kind::Decimal:
        out += std::get<kit::Decimal>(v_).toString();
        break;
    case Kind::Date:
        out += std::get<kit::Date>(v_).description();
        break;
    case Kind::String:
        out += std::get<QString>(v_);
        break;
    case Kind::Data: {
        const QByteArray &bytes = std::get<QByteArray>(v_);
        out += QLatin1Char('<');
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            // Bytes are grouped in fours: five bytes 1 to 5 give <01020304 05>.
            if (i > 0 && i % 4 == 0)
                out += QLatin1Char(' ');
            static const char hex[] = "0123456789abcdef";
            const auto b = static_cast<unsigned char>(bytes[i]);
            out += QLatin1Char(hex[b >> 4]);
            out += QLatin1Char(hex[b & 15]);
        }
        out += QLatin1Char('>');
        break;
    }
    case Kind::Array:
    case Kind::Set: {
        // Both kinds list their members in stored order; only the brackets differ.
        const kit::Array &items = isArray() ? toArray() : toSet().values();
        out += isArray() ? QLatin1String("(\n") : QLatin1String("{(\n");
        for (std::size_t i = 0; i < items.size(); ++i) {
            appendIndent(out, indent + 1);
            element(items[i]);
            if (i + 1 < items.size())
                out += QLatin1Char(',');
            out += QLatin1Char('\n');
        }
        appendIndent(out, indent);
        out += isArray() ? QLatin1String(")") : QLatin1String(")}");
        break;
    }
    case Kind::Dictionary: {
        out += QLatin1String("{\n");
        for (const Dictionary::Entry *e : sortedEntries(toDictionary())) {
            appendIndent(out, indent + 1);
            element(e->first);
            out += QLatin1String(" = ");
            element(e->second);
            out += QLatin1String(";\n");
        }
        appendIndent(out, indent);
        out += QLatin1Char('}');
        break;
    }
    case Kind::Object:
        out += toObject()->description();
        break;
    }
}

const char *Value::kindName(Kind kind) noexcept
{
    // The switch has no default, so that a compiler can warn when a new kind is left without a
    // name.
    switch (kind) {
    case Kind::Null:
        return "null";
    case Kind::Bool:
        return "bool";
    case Kind::Integer:
        return "integer";
    case Kind::Double:
        return "double";
    case Kind::Decimal:
        return "decimal";
    case Kind::Date:
        return "date";
    case Kind::String:
        return "string";
    case Kind::Data:
        return "data";
    case Kind::Array:
        return "array";
    case Kind::Dictionary:
        return "dictionary";
    case Kind::Set:
        return "set";
    case Kind::Object:
        return "object";
    }
    return "unknown";
}

// Numbers are compared across kinds before the kinds themselves are compared, since otherwise 1
// and 1.0 would already be unequal. Any change here must be matched in hash(), or the indexed
// lookups of Dictionary and Set would miss members that are equal.
bool operator==(const Value &a, const Value &b)
{
    using Kind = Value::Kind;
    const Kind ka = a.kind(), kb = b.kind();
    if (a.isNumber() && b.isNumber()) {
        // Two numbers of the same common kind need no conversion, which keeps lookups with integer
        // keys cheap.
        if (ka == Kind::Integer && kb == Kind::Integer)
            return std::get<std::int64_t>(a.v_) == std::get<std::int64_t>(b.v_);
        if (ka == Kind::Double && kb == Kind::Double)
            return std::get<double>(a.v_) == std::get<double>(b.v_);
        const Numeric na = numericOf(a), nb = numericOf(b);
        // A double without a matching decimal equals only another such double of the same value.
        if (na.isDouble || nb.isDouble)
            return na.isDouble && nb.isDouble && na.d == nb.d;
        // Not-a-number is equal to nothing, itself included, whatever the decimal comparison
        // answers.
        return na.dec == nb.dec && !na.dec.isNaN();
    }
    if (ka != kb)
        return false;
    switch (ka) {
    case Kind::Null:
        return true;
    case Kind::Date:
        return std::get<kit::Date>(a.v_) == std::get<kit::Date>(b.v_);
    case Kind::String:
        return std::get<QString>(a.v_) == std::get<QString>(b.v_);
    case Kind::Data:
        return std::get<QByteArray>(a.v_) == std::get<QByteArray>(b.v_);
    case Kind::Array: {
        const auto &pa = std::get<std::shared_ptr<kit::Array>>(a.v_);
        const auto &pb = std::get<std::shared_ptr<kit::Array>>(b.v_);
        // Copies that still share storage are equal without a walk through their members.
        return pa == pb || *pa == *pb;
    }
    case Kind::Dictionary: {
        const auto &pa = std::get<std::shared_ptr<kit::Dictionary>>(a.v_);
        const auto &pb = std::get<std::shared_ptr<kit::Dictionary>>(b.v_);
        return pa == pb || *pa == *pb;
    }
    case Kind::Set: {
        const auto &pa = std::get<std::shared_ptr<kit::Set>>(a.v_);
        const auto &pb = std::get<std::shared_ptr<kit::Set>>(b.v_);
        return pa == pb || *pa == *pb;
    }
    case Kind::Object:
        return a.toObject() == b.toObject();
    default:
        return false;
    }
}

// Gives an order only within numbers, strings and dates, and equivalence for two nulls. Other
// pairs, such as a string with a number, are unordered, so none of less, greater and equivalent
// holds for them.
std::partial_ordering Value::compare(const Value &other) const
{
    if (isNumber() && other.isNumber()) {
        if (isInteger() && other.isInteger())
            return std::get<std::int64_t>(v_) <=> std::get<std::int64_t>(other.v_);
        if (isDouble() && other.isDouble())
            return std::get<double>(v_) <=> std::get<double>(other.v_);
        const Numeric na = numericOf(*this), nb = numericOf(other);
        // If one side has no decimal form, both are ordered as doubles: infinity is thus greater
        // than the integer 5.
        if (na.isDouble || nb.isDouble)
            return toDouble() <=> other.toDouble();
        return na.dec <=> nb.dec;
    }
    if (isString() && other.isString()) {
        const int c = QString::compare(std::get<QString>(v_), std::get<QString>(other.v_));
        return c <=> 0;
    }
    if (isDate() && other.isDate())
        return std::get<kit::Date>(v_) <=> std::get<kit::Date>(other.v_);
    if (isNull() && other.isNull())
        return std::partial_ordering::equivalent;
    return std::partial_ordering::unordered;
}

// Equal values must give equal hashes, so each case uses just what the equality operator looks at:
// the common numeric form, the content, or the address of an object.
std::size_t Value::hash() const noexcept
{
    switch (kind()) {
    case Kind::Null:
        return 0x6e756c6c;
    case Kind::Bool:
    case Kind::Integer:
    case Kind::Double:
    case Kind::Decimal: {
        const Numeric n = numericOf(*this);
        return n.isDouble ? std::hash<double>()(n.d) : n.dec.hash();
    }
    case Kind::Date:
        return std::get<kit::Date>(v_).hash();
    case Kind::String:
        return ::qHash(QStringView(std::get<QString>(v_)), 0);
    case Kind::Data:
        return mixHash(::qHash(QByteArrayView(std::get<QByteArray>(v_)), 0) + 1);
    case Kind::Array: {
        // Every member takes part, in order: keys made of arrays of one length must not all collide.
        const Array &members = toArray();
        // The length starts the hash, so that arrays of different lengths begin from different
        // seeds.
        std::size_t h = mixHash(members.size() + 0xa11a);
        for (const Value &member : members)
            h = orderedMemberHash(h, member.hash());
        return h;
    }
    case Kind::Dictionary:
        return toDictionary().hash();
    case Kind::Set:
        return toSet().hash();
    case Kind::Object:
        return std::hash<const void *>()(toObject());
    }
    return 0;
}

// ---- Dictionary

Dictionary::Dictionary(std::initializer_list<Entry> entries)
{
    // Inserting one by one keeps the keys distinct: a later duplicate replaces the earlier value.
    for (const auto &e : entries)
        insert(e.first, e.second);
}

// Answers the position in the vector, or -1. Above the threshold the index is trusted completely,
// with no scan as a second try, so every path that adds or removes entries has to leave it
// complete.
std::ptrdiff_t Dictionary::indexOf(const Value &key) const noexcept
{
    if (entries_.size() > kDictionaryIndexThreshold) {
        const auto it = index_.find(key);
        return it == index_.end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].first == key)
            return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

// Builds the index afresh from the vector. A dictionary at or below the threshold ends with an
// empty one, which also releases the key copies it held.
void Dictionary::rebuildIndex()
{
    index_.clear();
    if (entries_.size() <= kDictionaryIndexThreshold)
        return;
    index_.reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i)
        index_.emplace(entries_[i].first, i);
}

// The pointer leads into the entry vector; an insertion or a removal may leave it dangling.
const Value *Dictionary::find(const Value &key) const noexcept
{
    const std::ptrdiff_t i = indexOf(key);
    return i < 0 ? nullptr : &entries_[static_cast<std::size_t>(i)].second;
}

const Value &Dictionary::value(const Value &key) const noexcept
{
    const Value *v = find(key);
    return v ? *v : nullValue();
}

void Dictionary::insert(const Value &key, Value value)
{
    const std::ptrdiff_t i = indexOf(key);
    if (i >= 0) {
        // Only the value is replaced. The key first inserted stays, so storing under 1.0 over an
        // existing key 1 still lists the key as 1, and positions in the index remain right.
        entries_[static_cast<std::size_t>(i)].second = std::move(value);
        return;
    }
    entries_.emplace_back(key, std::move(value));
    // The 17th entry indexes all the entries at once; from the 18th on, only the new one is added.
    if (entries_.size() == kDictionaryIndexThreshold + 1)
        rebuildIndex();
    else if (entries_.size() > kDictionaryIndexThreshold + 1)
        index_.emplace(key, entries_.size() - 1);
}

bool Dictionary::remove(const Value &key)
{
    const std::ptrdiff_t i = indexOf(key);
    if (i < 0)
        return false;
    entries_.erase(entries_.begin() + i);
    // Erasing moves every later entry down by one, so their indexed positions would be wrong. The
    // full rebuild makes a removal linear in the size.
    rebuildIndex();
    return true;
}

void Dictionary::clear() noexcept
{
    entries_.clear();
    index_.clear();
}

Array Dictionary::keys() const
{
    Array a;
    a.reserve(entries_.size());
    for (const auto &e : entries_)
        a.push_back(e.first);
    return a;
}

Array Dictionary::values() const
{
    Array a;
    a.reserve(entries_.size());
    for (const auto &e : entries_)
        a.push_back(e.second);
    return a;
}

bool operator==(const Dictionary &a, const Dictionary &b)
{
    if (a.size() != b.size())
        return false;
    // Keys are distinct within each dictionary, so with equal sizes it is enough to find every
    // entry of one in the other.
    for (const auto &e : a) {
        const Value *other = b.find(e.first);
        if (!other || !(*other == e.second))
            return false;
    }
    return true;
}

std::size_t Dictionary::hash() const noexcept
{
    // Equal dictionaries may hold their entries in any order: each entry adds its share.
    std::size_t sum = 0;
    for (const Entry &entry : entries_)
        sum += unorderedMemberShare(orderedMemberHash(entry.first.hash(), entry.second.hash()));
    return mixHash(sum ^ mixHash(entries_.size() + 0xd1c7));
}

// ---- Set

Set::Set(std::initializer_list<Value> values)
{
    for (const auto &v : values)
        insert(v);
}

// Takes the values over without checking them. The caller must make sure no two are equal: a
// duplicate would stay, be counted and be listed.
Set Set::fromDistinct(Array values)
{
    Set set;
    set.values_ = std::move(values);
    set.rebuildIndex();
    return set;
}

// Gives the slot where the search for a value starts. Call it only while an index exists: without
// one the shift is 64, which is not defined for a 64-bit number.
std::size_t Set::home(const Value &v) const noexcept
{
    // Fibonacci hashing: the top bits of the hash times 2^64 / phi, so that addresses (whose low bits
    // are alike) spread over the slots.
    return std::size_t((std::uint64_t(v.hash()) * 0x9E3779B97F4A7C15ull) >> shift_);
}

std::ptrdiff_t Set::indexOf(const Value &v) const noexcept
{
    if (!index_.empty()) {
        const std::size_t mask = index_.size() - 1;
        // Walks on from the home slot, wrapping at the end through the mask, until the value or an
        // empty slot turns up. The walk ends because at least half of the slots are empty.
        for (std::size_t i = home(v);; i = (i + 1) & mask) {
            const std::uint32_t slot = index_[i];
            if (slot == 0)
                return -1;
            // Slots hold no hashes, only positions, so each one met on the way is checked by
            // comparing the value itself.
            if (values_[slot - 1] == v)
                return static_cast<std::ptrdiff_t>(slot - 1);
        }
    }
    for (std::size_t i = 0; i < values_.size(); ++i) {
        if (values_[i] == v)
            return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

// Expects the value to be in the vector already and not yet in the index. It does not look for an
// equal value, and it needs a free slot to come to an end.
void Set::indexAt(std::size_t position) noexcept
{
    const std::size_t mask = index_.size() - 1;
    std::size_t i = home(values_[position]);
    while (index_[i] != 0)
        i = (i + 1) & mask;
    index_[i] = static_cast<std::uint32_t>(position + 1);
}

void Set::rebuildIndex()
{
    index_.clear();
    shift_ = 64;
    if (values_.size() <= kIndexThreshold)
        return;
    KIT_ASSERT_MSG(values_.size() < UINT32_MAX / 2, "a set holds more values than its index can number");
    std::size_t slots = 16;
    int bits = 4;
    // Doubles until at most half the slots are used: 9 values need 18, so 32 slots and 5 bits. The
    // shift of 59 then leaves a home slot from 0 to 31.
    while (slots < 2 * values_.size()) {
        slots *= 2;
        ++bits;
    }
    index_.assign(slots, 0);
    // Must be set before the loop below, since each insertion computes its home slot from it.
    shift_ = 64 - bits;
    for (std::size_t i = 0; i < values_.size(); ++i)
        indexAt(i);
}

bool Set::insert(Value v)
{
    if (indexOf(v) >= 0)
        return false;
    values_.push_back(std::move(v));
    if (values_.size() > kIndexThreshold) {
        // With 32 slots the 16th value still fits, as 2 * 16 is not above 32; the 17th brings a
        // rebuild to 64. The ninth value arrives with an index of size 0 and so takes the same
        // path.
        if (2 * values_.size() > index_.size())
            rebuildIndex(); // the first index, or one twice as large
        else
            indexAt(values_.size() - 1);
    }
    return true;
}

bool Set::remove(const Value &v)
{
    const std::ptrdiff_t i = indexOf(v);
    if (i < 0)
        return false;
    values_.erase(values_.begin() + i);
    // Besides the shifted positions, an emptied slot would cut the walk to values placed beyond
    // it. Building the index anew avoids both, at a cost linear in the size.
    rebuildIndex();
    return true;
}

void Set::clear() noexcept
{
    values_.clear();
    index_.clear();
    shift_ = 64;
}

bool operator==(const Set &a, const Set &b)
{
    if (a.size() != b.size())
        return false;
    // Sizes are equal and members distinct, so containment in one direction is enough.
    for (const auto &v : a) {
        if (!b.contains(v))
            return false;
    }
    return true;
}

std::size_t Set::hash() const noexcept
{
    std::size_t sum = 0;
    for (const Value &member : values_)
        sum += unorderedMemberShare(member.hash());
    // The sum does not depend on insertion order, as equality does not; mixing in the count
    // afterwards also separates sets whose sums happen to agree but whose sizes differ.
    return mixHash(sum ^ mixHash(values_.size() + 0x5e7));
}

std::ostream &operator<<(std::ostream &out, const Value &value) { return out << value.description().toStdString(); }

} // namespace kit
