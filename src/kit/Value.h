#pragma once

// kit::Value — the dynamic value of property-list-like data: null, bool, integer, double, Decimal,
// Date, string, data, array, dictionary (keeps insertion order), set, or a reference to a kit::Object.
//
// Values are cheap to copy: strings and data are Qt's implicitly shared types, containers are shared
// until one copy is changed. Equality is numeric across the number kinds (bool, integer, double,
// Decimal: 1 == 1.0 == Decimal("1.0") == true), with a hash that agrees; strings, dates and data compare
// by content, containers element by element (dictionaries and sets without regard to order), objects by
// identity. description() gives the platform's description texts ("(\n    a,\n    b\n)",
// "{\n    key = value;\n}", "<null>", "<0102abcd>").

#include "Date.h"
#include "Decimal.h"
#include "Object.h"

#include <QByteArray>
#include <QString>

#include <compare>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace kit {

class Value;
class Dictionary;
class Set;

using Array = std::vector<Value>;

class Value
{
public:
    enum class Kind : std::uint8_t {
        Null,
        Bool,
        Integer,
        Double,
        Decimal,
        Date,
        String,
        Data,
        Array,
        Dictionary,
        Set,
        Object
    };

    Value() noexcept = default;
    Value(std::nullptr_t) noexcept { }
    Value(bool b) noexcept : v_(b) { }
    Value(int i) noexcept : v_(static_cast<std::int64_t>(i)) { }
    Value(long i) noexcept : v_(static_cast<std::int64_t>(i)) { }
    Value(long long i) noexcept : v_(static_cast<std::int64_t>(i)) { }
    Value(unsigned i) noexcept : v_(static_cast<std::int64_t>(i)) { }
    Value(unsigned long i) noexcept : Value(static_cast<unsigned long long>(i)) { }
    // Beyond the int64 range the value is kept as a Decimal.
    Value(unsigned long long i) noexcept;
    Value(double d) noexcept : v_(d) { }
    Value(float f) noexcept : v_(static_cast<double>(f)) { }
    Value(const kit::Decimal &d) noexcept : v_(d) { }
    Value(const kit::Date &d) noexcept : v_(d) { }
    Value(const QString &s) : v_(s) { }
    Value(QString &&s) noexcept : v_(std::move(s)) { }
    Value(QLatin1String s) : v_(QString(s)) { }
    Value(QStringView s) : v_(s.toString()) { }
    // UTF-8 text; a null pointer gives null.
    Value(const char *utf8);
    // Data (bytes), not text.
    Value(const QByteArray &bytes) : v_(bytes) { }
    Value(const kit::Array &a);
    Value(kit::Array &&a);
    Value(const kit::Dictionary &d);
    Value(kit::Dictionary &&d);
    Value(const kit::Set &s);
    Value(kit::Set &&s);
    Value(Ref<kit::Object> object) noexcept;
    template <typename T>
    requires std::is_base_of_v<kit::Object, T> Value(const Ref<T> &object)
    noexcept : Value(Ref<kit::Object>(object.get())) { }
    template <typename T>
    requires std::is_base_of_v<kit::Object, T> Value(T *object)
    noexcept : Value(Ref<kit::Object>(object)) { }
    // Pointers of other kinds would silently become bools.
    template <typename T>
    requires(!std::is_base_of_v<kit::Object, T> && !std::is_same_v<std::remove_cv_t<T>, char>) Value(T *)
    = delete;

    // An array from a list of values: Value::array({1, "two", 3.0}).
    static Value array(std::initializer_list<Value> items);
    // A dictionary from key/value pairs: Value::dictionary({{"a", 1}, {"b", 2}}).
    static Value dictionary(std::initializer_list<std::pair<Value, Value>> entries);

    Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
    bool isNull() const noexcept { return kind() == Kind::Null; }
    bool isBool() const noexcept { return kind() == Kind::Bool; }
    bool isInteger() const noexcept { return kind() == Kind::Integer; }
    bool isDouble() const noexcept { return kind() == Kind::Double; }
    bool isDecimal() const noexcept { return kind() == Kind::Decimal; }
    // Bool, integer, double or Decimal.
    bool isNumber() const noexcept
    {
        const Kind k = kind();
        return k == Kind::Bool || k == Kind::Integer || k == Kind::Double || k == Kind::Decimal;
    }
    bool isDate() const noexcept { return kind() == Kind::Date; }
    bool isString() const noexcept { return kind() == Kind::String; }
    bool isData() const noexcept { return kind() == Kind::Data; }
    bool isArray() const noexcept { return kind() == Kind::Array; }
    bool isDictionary() const noexcept { return kind() == Kind::Dictionary; }
    bool isSet() const noexcept { return kind() == Kind::Set; }
    bool isObject() const noexcept { return kind() == Kind::Object; }

    // Conversions in the platform's manner. Numbers convert among themselves; strings convert to
    // numbers by their leading number ("12abc" is 12 for integers and doubles; toDecimal is exact and
    // answers NaN for text that is not a number); everything else gives 0, false or NaN.
    bool toBool() const noexcept;
    std::int64_t toInt64() const noexcept;
    int toInt() const noexcept;
    double toDouble() const noexcept;
    kit::Decimal toDecimal() const noexcept;
    // The date, or the reference date for other kinds.
    kit::Date toDate() const noexcept;
    // The string itself; an empty string for null; description() for everything else.
    QString toString() const;
    // The bytes of data; empty for other kinds.
    QByteArray toData() const;
    // The container, or an empty one for other kinds.
    const kit::Array &toArray() const noexcept;
    const kit::Dictionary &toDictionary() const noexcept;
    const kit::Set &toSet() const noexcept;
    // The referenced object, or null.
    kit::Object *toObject() const noexcept;
    template <typename T>
    T *toObject() const noexcept
    {
        return dynamic_cast<T *>(toObject());
    }
    Ref<kit::Object> toRef() const noexcept;

    // Changeable containers; a value of another kind first becomes an empty container of that kind.
    kit::Array &mutableArray();
    kit::Dictionary &mutableDictionary();
    kit::Set &mutableSet();

    // Elements of an array, a dictionary or a set; 0 for other kinds.
    std::size_t count() const noexcept;
    // The array's element, or null when out of range or not an array.
    const Value &at(std::size_t index) const noexcept;
    // The dictionary's value for the key, or null.
    const Value &value(const Value &key) const noexcept;

    // The platform's description text; `indent` is the nesting level inside containers.
    QString description() const;
    void appendDescription(QString &out, int indent) const;
    // The platform's name of the kind ("NSString", ...) is not kept; this answers ours ("string").
    static const char *kindName(Kind kind) noexcept;

    friend bool operator==(const Value &a, const Value &b);
    // Numbers by value, strings by code units, dates by time; other kinds are unordered.
    std::partial_ordering compare(const Value &other) const;
    std::size_t hash() const noexcept;

private:
    using Storage = std::variant<std::monostate, bool, std::int64_t, double, kit::Decimal, kit::Date, QString,
                                 QByteArray, std::shared_ptr<kit::Array>, std::shared_ptr<kit::Dictionary>,
                                 std::shared_ptr<kit::Set>, Ref<kit::Object>>;
    Storage v_;
};

struct ValueHash
{
    std::size_t operator()(const Value &v) const noexcept { return v.hash(); }
};

inline std::size_t qHash(const Value &v, std::size_t seed = 0) noexcept { return v.hash() ^ seed; }

// A dictionary that keeps its keys in insertion order; keys are compared as Values (so 1 and 1.0
// are one key).
class Dictionary
{
public:
    using Entry = std::pair<Value, Value>;
    using const_iterator = std::vector<Entry>::const_iterator;

    Dictionary() = default;
    Dictionary(std::initializer_list<Entry> entries);

    std::size_t size() const noexcept { return entries_.size(); }
    bool isEmpty() const noexcept { return entries_.empty(); }
    bool contains(const Value &key) const noexcept { return find(key) != nullptr; }
    // The value for the key, or null.
    const Value &value(const Value &key) const noexcept;
    const Value *find(const Value &key) const noexcept;
    // Replaces the value of an existing key in place, else appends the pair.
    void insert(const Value &key, Value value);
    bool remove(const Value &key);
    void clear() noexcept;
    // Room for n entries, so that a dictionary filled with a known number of entries grows once.
    void reserve(std::size_t n) { entries_.reserve(n); }

    Array keys() const;
    Array values() const;
    const std::vector<Entry> &entries() const noexcept { return entries_; }
    const_iterator begin() const noexcept { return entries_.begin(); }
    const_iterator end() const noexcept { return entries_.end(); }

    friend bool operator==(const Dictionary &a, const Dictionary &b);
    std::size_t hash() const noexcept;

private:
    std::ptrdiff_t indexOf(const Value &key) const noexcept;
    void rebuildIndex();

    std::vector<Entry> entries_;
    // Built once the dictionary grows beyond sixteen entries: below that a scan of the keys is as
    // quick, and records of a dozen values are made by the hundred thousand.
    std::unordered_map<Value, std::size_t, ValueHash> index_;
};

// A set of distinct values that keeps them in insertion order.
class Set
{
public:
    using const_iterator = std::vector<Value>::const_iterator;

    Set() = default;
    Set(std::initializer_list<Value> values);
    // A set of values known to be distinct (the members of a relationship, objects gathered once
    // each), in their order: the index is built once, with no look-up per value.
    static Set fromDistinct(Array values);

    std::size_t size() const noexcept { return values_.size(); }
    bool isEmpty() const noexcept { return values_.empty(); }
    bool contains(const Value &v) const noexcept { return indexOf(v) >= 0; }
    // Answers false when an equal value was already there.
    bool insert(Value v);
    bool remove(const Value &v);
    void clear() noexcept;

    const Array &values() const noexcept { return values_; }
    const_iterator begin() const noexcept { return values_.begin(); }
    const_iterator end() const noexcept { return values_.end(); }

    friend bool operator==(const Set &a, const Set &b);
    std::size_t hash() const noexcept;

private:
    std::ptrdiff_t indexOf(const Value &v) const noexcept;
    void rebuildIndex();
    // Puts the value at `position` in the index, which has room for it.
    void indexAt(std::size_t position) noexcept;
    std::size_t home(const Value &v) const noexcept;

    Array values_;
    // For a set of more than a few values, their positions by hash in one array (open addressing,
    // a power of two long, at most half full): 0 is an empty slot, else the position plus one. No
    // node and no copy of the value per member (a set of the objects an import inserted holds
    // hundreds of thousands).
    std::vector<std::uint32_t> index_;
    int shift_ = 64;
};

// For test output and diagnostics: the description text.
std::ostream &operator<<(std::ostream &out, const Value &value);

} // namespace kit

template <>
struct std::hash<kit::Value>
{
    std::size_t operator()(const kit::Value &v) const noexcept { return v.hash(); }
};
