#pragma once

// kit::Class — the one registry of classes for the whole program. Each registered class has a name,
// a superclass, typed properties (getter, optional setter), instance methods and class-side methods
// named by their full selector string ("incomeTransactionsBetween:and:") with typed parameters and
// result, the dependent-key declarations that key-value observing follows, and a slot for the data
// the scripting language keeps about the class.
//
// A class registers itself in its source file:
//
//     // RVPosition.h
//     class RVPosition : public kit::Object
//     {
//         KIT_OBJECT(RVPosition)
//     public:
//         kit::Decimal quantity() const;
//         std::optional<kit::Decimal> value() const;
//         void setValue(std::optional<kit::Decimal> value);
//         kit::Decimal valueAtDate(const kit::Date &date) const;
//         ...
//     };
//
//     // RVPosition.cpp
//     KIT_CLASS(RVPosition, kit::Object)
//     {
//         cls.property("quantity", &RVPosition::quantity)
//             .property("value", &RVPosition::value, &RVPosition::setValue)
//             .dependentKey("gain", {"value"})
//             .method("valueAtDate:", &RVPosition::valueAtDate)
//             .classMethod("positionWithLots:", &RVPosition::positionWithLots)
//             .forwardUndefinedKeysTo("instrument");
//     }
//
// Types are deduced from the member pointers. Supported C++ types: bool, the integer types, float,
// double, enumerations (as integers), kit::Decimal, kit::Date, QString, QByteArray, QStringList,
// kit::Value, kit::Array, kit::Dictionary, kit::Set, pointers and Refs to kit::Object subclasses,
// std::vector of any of these, and std::optional of any of these (null <-> empty). Other types can be
// taught by specializing kit::ValueTraits.

#include "Object.h"
#include "Value.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kit {

class Class;

// The type of a property, parameter or result, as the scripting bridge and key-value coding see it.
enum class TypeCode : std::uint8_t {
    Void,
    Bool,
    Char, // signed 8-bit
    Int16,
    UInt16,
    Int32,
    UInt32,
    Int64,
    UInt64,
    Float,
    Double,
    Decimal,
    Date,
    String,
    Data,
    Array,
    Dictionary,
    Set,
    Object, // a reference to a kit::Object (of objectClass() or a subclass)
    Value, // any dynamic value
};

struct TypeInfo
{
    TypeCode code = TypeCode::Value;
    // Null is a value of the type (optionals, object references, Value).
    bool nullable = false;
    // For TypeCode::Object: the class the object must be a kind of (resolved lazily, so that two
    // classes may name each other).
    const Class &(*classAccessor)() = nullptr;

    const Class *objectClass() const { return classAccessor ? &classAccessor() : nullptr; }
    bool isNumber() const noexcept { return code >= TypeCode::Bool && code <= TypeCode::Decimal; }
    bool isScalar() const noexcept { return code >= TypeCode::Bool && code <= TypeCode::Double; }
    bool isCollection() const noexcept
    {
        return code == TypeCode::Array || code == TypeCode::Set || code == TypeCode::Dictionary;
    }
    // "int32", "Decimal", "RVPortfolio", "Value", ... for messages.
    QString name() const;
};

// Conversion between a C++ type and kit::Value. fromValue is the argument conversion: numbers
// convert among the number types (truncating as a C cast does), null becomes the zero value of a
// scalar, an empty string, an empty container or a null object; a value of another kind is refused.
template <typename T, typename Enable = void>
struct ValueTraits; // not defined: the type is not supported

namespace detail {
template <TypeCode C, typename T>
struct IntegerTraits
{
    static TypeInfo type() { return {C}; }
    static Value toValue(T v) { return Value(v); }
    static bool fromValue(const Value &v, T &out)
    {
        if (v.isNull()) {
            out = T(0);
            return true;
        }
        if (!v.isNumber())
            return false;
        if (v.isDouble())
            out = static_cast<T>(static_cast<long long>(v.toDouble()));
        else
            out = static_cast<T>(v.toInt64());
        return true;
    }
};

template <typename T>
struct IsRef : std::false_type
{ };
template <typename T>
struct IsRef<Ref<T>> : std::true_type
{ };
} // namespace detail

template <>
struct ValueTraits<bool>
{
    static TypeInfo type() { return {TypeCode::Bool}; }
    static Value toValue(bool b) { return Value(b); }
    static bool fromValue(const Value &v, bool &out)
    {
        if (v.isNull()) {
            out = false;
            return true;
        }
        if (!v.isNumber())
            return false;
        out = v.toBool();
        return true;
    }
};
template <>
struct ValueTraits<signed char> : detail::IntegerTraits<TypeCode::Char, signed char>
{ };
template <>
struct ValueTraits<char> : detail::IntegerTraits<TypeCode::Char, char>
{ };
template <>
struct ValueTraits<unsigned char> : detail::IntegerTraits<TypeCode::Char, unsigned char>
{ };
template <>
struct ValueTraits<short> : detail::IntegerTraits<TypeCode::Int16, short>
{ };
template <>
struct ValueTraits<unsigned short> : detail::IntegerTraits<TypeCode::UInt16, unsigned short>
{ };
template <>
struct ValueTraits<int> : detail::IntegerTraits<TypeCode::Int32, int>
{ };
template <>
struct ValueTraits<unsigned> : detail::IntegerTraits<TypeCode::UInt32, unsigned>
{ };
template <>
struct ValueTraits<long> : detail::IntegerTraits<TypeCode::Int64, long>
{ };
template <>
struct ValueTraits<unsigned long> : detail::IntegerTraits<TypeCode::UInt64, unsigned long>
{ };
template <>
struct ValueTraits<long long> : detail::IntegerTraits<TypeCode::Int64, long long>
{ };
template <>
struct ValueTraits<unsigned long long> : detail::IntegerTraits<TypeCode::UInt64, unsigned long long>
{ };

template <typename T>
struct ValueTraits<T, std::enable_if_t<std::is_enum_v<T>>>
{
    using U = std::underlying_type_t<T>;
    static TypeInfo type() { return ValueTraits<U>::type(); }
    static Value toValue(T v) { return ValueTraits<U>::toValue(static_cast<U>(v)); }
    static bool fromValue(const Value &v, T &out)
    {
        U u{};
        if (!ValueTraits<U>::fromValue(v, u))
            return false;
        out = static_cast<T>(u);
        return true;
    }
};

template <>
struct ValueTraits<float>
{
    static TypeInfo type() { return {TypeCode::Float}; }
    static Value toValue(float f) { return Value(f); }
    static bool fromValue(const Value &v, float &out)
    {
        if (!v.isNull() && !v.isNumber())
            return false;
        out = static_cast<float>(v.toDouble());
        return true;
    }
};
template <>
struct ValueTraits<double>
{
    static TypeInfo type() { return {TypeCode::Double}; }
    static Value toValue(double d) { return Value(d); }
    static bool fromValue(const Value &v, double &out)
    {
        if (!v.isNull() && !v.isNumber())
            return false;
        out = v.isNull() ? 0.0 : v.toDouble();
        return true;
    }
};
template <>
struct ValueTraits<Decimal>
{
    static TypeInfo type() { return {TypeCode::Decimal}; }
    static Value toValue(const Decimal &d) { return Value(d); }
    static bool fromValue(const Value &v, Decimal &out)
    {
        if (v.isNull()) {
            out = Decimal();
            return true;
        }
        if (!v.isNumber())
            return false;
        out = v.toDecimal();
        return true;
    }
};
template <>
struct ValueTraits<Date>
{
    static TypeInfo type() { return {TypeCode::Date}; }
    static Value toValue(const Date &d) { return Value(d); }
    // A date has no empty value: null is refused (use std::optional<kit::Date>).
    static bool fromValue(const Value &v, Date &out)
    {
        if (!v.isDate())
            return false;
        out = v.toDate();
        return true;
    }
};
template <>
struct ValueTraits<QString>
{
    static TypeInfo type() { return {TypeCode::String, true}; }
    static Value toValue(const QString &s) { return s.isNull() ? Value() : Value(s); }
    static bool fromValue(const Value &v, QString &out)
    {
        if (v.isNull()) {
            out = QString();
            return true;
        }
        if (!v.isString())
            return false;
        out = v.toString();
        return true;
    }
};
template <>
struct ValueTraits<QByteArray>
{
    static TypeInfo type() { return {TypeCode::Data, true}; }
    static Value toValue(const QByteArray &d) { return d.isNull() ? Value() : Value(d); }
    static bool fromValue(const Value &v, QByteArray &out)
    {
        if (v.isNull()) {
            out = QByteArray();
            return true;
        }
        if (!v.isData())
            return false;
        out = v.toData();
        return true;
    }
};
template <>
struct ValueTraits<Value>
{
    static TypeInfo type() { return {TypeCode::Value, true}; }
    static Value toValue(const Value &v) { return v; }
    static bool fromValue(const Value &v, Value &out)
    {
        out = v;
        return true;
    }
};
template <>
struct ValueTraits<Array>
{
    static TypeInfo type() { return {TypeCode::Array, true}; }
    static Value toValue(const Array &a) { return Value(a); }
    static bool fromValue(const Value &v, Array &out)
    {
        if (!v.isNull() && !v.isArray())
            return false;
        out = v.toArray();
        return true;
    }
};
template <>
struct ValueTraits<Dictionary>
{
    static TypeInfo type() { return {TypeCode::Dictionary, true}; }
    static Value toValue(const Dictionary &d) { return Value(d); }
    static bool fromValue(const Value &v, Dictionary &out)
    {
        if (!v.isNull() && !v.isDictionary())
            return false;
        out = v.toDictionary();
        return true;
    }
};
template <>
struct ValueTraits<Set>
{
    static TypeInfo type() { return {TypeCode::Set, true}; }
    static Value toValue(const Set &s) { return Value(s); }
    static bool fromValue(const Value &v, Set &out)
    {
        if (!v.isNull() && !v.isSet())
            return false;
        out = v.toSet();
        return true;
    }
};
template <>
struct ValueTraits<QStringList>
{
    static TypeInfo type() { return {TypeCode::Array, true}; }
    static Value toValue(const QStringList &list);
    static bool fromValue(const Value &v, QStringList &out);
};

// References to objects: T* and Ref<T> for T a kit::Object subclass.
template <typename T>
struct ValueTraits<T *, std::enable_if_t<std::is_base_of_v<Object, std::remove_cv_t<T>>>>
{
    using O = std::remove_cv_t<T>;
    static TypeInfo type() { return {TypeCode::Object, true, &O::staticClass}; }
    static Value toValue(T *o) { return Value(const_cast<O *>(o)); }
    static bool fromValue(const Value &v, T *&out)
    {
        if (v.isNull()) {
            out = nullptr;
            return true;
        }
        if (!v.isObject())
            return false;
        O *o = dynamic_cast<O *>(v.toObject());
        if (!o)
            return false;
        out = o;
        return true;
    }
};
template <typename T>
struct ValueTraits<Ref<T>, std::enable_if_t<std::is_base_of_v<Object, std::remove_cv_t<T>>>>
{
    static TypeInfo type() { return ValueTraits<T *>::type(); }
    static Value toValue(const Ref<T> &o) { return ValueTraits<T *>::toValue(o.get()); }
    static bool fromValue(const Value &v, Ref<T> &out)
    {
        T *p = nullptr;
        if (!ValueTraits<T *>::fromValue(v, p))
            return false;
        out = Ref<T>(p);
        return true;
    }
};

template <typename T>
struct ValueTraits<std::optional<T>>
{
    static TypeInfo type()
    {
        TypeInfo t = ValueTraits<T>::type();
        t.nullable = true;
        return t;
    }
    static Value toValue(const std::optional<T> &o) { return o ? ValueTraits<T>::toValue(*o) : Value(); }
    static bool fromValue(const Value &v, std::optional<T> &out)
    {
        if (v.isNull()) {
            out.reset();
            return true;
        }
        T t{};
        if (!ValueTraits<T>::fromValue(v, t))
            return false;
        out = std::move(t);
        return true;
    }
};

template <typename T>
struct ValueTraits<std::vector<T>, std::enable_if_t<!std::is_same_v<T, Value>>>
{
    static TypeInfo type() { return {TypeCode::Array, true}; }
    static Value toValue(const std::vector<T> &list)
    {
        Array a;
        a.reserve(list.size());
        for (const T &t : list)
            a.push_back(ValueTraits<T>::toValue(t));
        return Value(std::move(a));
    }
    static bool fromValue(const Value &v, std::vector<T> &out)
    {
        if (v.isNull()) {
            out.clear();
            return true;
        }
        if (!v.isArray() && !v.isSet())
            return false;
        const Array &items = v.isArray() ? v.toArray() : v.toSet().values();
        std::vector<T> result;
        result.reserve(items.size());
        for (const Value &item : items) {
            T t{};
            if (!ValueTraits<T>::fromValue(item, t))
                return false;
            result.push_back(std::move(t));
        }
        out = std::move(result);
        return true;
    }
};

// Data the scripting language attaches to a class (which selectors and keys scripts may reach). The
// registry only keeps it; its meaning belongs to the scripting library.
class ClassAnnotation
{
public:
    virtual ~ClassAnnotation() = default;
};

class Property
{
public:
    using Getter = std::function<Value(const Object &)>;
    // Converts and stores; `notify` wraps the store in will/did change announcements.
    using Setter = std::function<bool(Object &, const Value &, const Property &, bool notify, QString *error)>;

    Property(QString key, TypeInfo type, Getter getter, Setter setter);

    const QString &key() const noexcept { return key_; }
    const TypeInfo &type() const noexcept { return type_; }
    bool isReadOnly() const noexcept { return !setter_; }
    const Class &owner() const noexcept { return *owner_; }

    Value get(const Object &object) const { return getter_(object); }
    // The stored value unchanged when the value cannot be converted to the property's type.
    bool set(Object &object, const Value &value, bool notify, QString *error) const;

private:
    friend class Class;
    QString key_;
    TypeInfo type_;
    Getter getter_;
    Setter setter_;
    const Class *owner_ = nullptr;
};

class Method
{
public:
    // Receives the (unchecked) receiver, the arguments (as many as parameters) and the place for the
    // result; answers false with a message when an argument cannot be converted.
    using Invoker =
        std::function<bool(Object *receiver, std::span<const Value> arguments, Value &result, QString *error)>;

    Method(QString selector, std::vector<TypeInfo> parameters, TypeInfo result, bool classMethod, Invoker invoker);

    const QString &selector() const noexcept { return selector_; }
    const std::vector<TypeInfo> &parameters() const noexcept { return parameters_; }
    std::size_t argumentCount() const noexcept { return parameters_.size(); }
    const TypeInfo &result() const noexcept { return result_; }
    bool isClassMethod() const noexcept { return classMethod_; }
    const Class &owner() const noexcept { return *owner_; }

    // Calls the method. An instance method needs a receiver of the owning class (or a subclass); a
    // class method ignores the receiver. Fails, with a message, on a wrong receiver, a wrong number
    // of arguments or an argument that does not convert to its parameter's type ("Invalid Type").
    bool invoke(Object *receiver, std::span<const Value> arguments, Value *result = nullptr,
                QString *error = nullptr) const;
    bool invoke(Object *receiver, std::initializer_list<Value> arguments, Value *result = nullptr,
                QString *error = nullptr) const
    {
        return invoke(receiver, std::span<const Value>(arguments.begin(), arguments.size()), result, error);
    }

private:
    friend class Class;
    QString selector_;
    std::vector<TypeInfo> parameters_;
    TypeInfo result_;
    bool classMethod_ = false;
    Invoker invoker_;
    const Class *owner_ = nullptr;
};

namespace detail {
// FNV-1a over the UTF-16 units: keys and selectors are short, and this is much cheaper than the
// seeded string hash.
struct StringViewHash
{
    using is_transparent = void;
    std::size_t operator()(QStringView s) const noexcept
    {
        std::uint64_t h = 14695981039346656037ull;
        for (QChar c : s) {
            h ^= c.unicode();
            h *= 1099511628211ull;
        }
        return static_cast<std::size_t>(h);
    }
};
// Exact comparison of UTF-16 units, inline (keys are short).
inline bool sameKey(QStringView a, QStringView b) noexcept
{
    return a.size() == b.size() &&
        (a.data() == b.data() ||
         std::memcmp(a.data(), b.data(), static_cast<std::size_t>(a.size()) * sizeof(QChar)) == 0);
}
struct StringViewEqual
{
    using is_transparent = void;
    bool operator()(QStringView a, QStringView b) const noexcept { return sameKey(a, b); }
};
template <typename V>
using StringMap = std::unordered_map<QString, V, StringViewHash, StringViewEqual>;
class ClassDescription;
} // namespace detail

class Class
{
public:
    Class(const Class &) = delete;
    Class &operator=(const Class &) = delete;

    const QString &name() const noexcept { return name_; }
    const Class *superclass() const noexcept { return superclass_; }
    // True for the class itself and every class that inherits from `other`.
    bool isSubclassOf(const Class &other) const noexcept;

    // Lookups include what the superclasses declare; a subclass's declaration of the same name wins.
    const Property *property(QStringView key) const;
    const Method *method(QStringView selector) const;
    const Method *classMethod(QStringView selector) const;
    // In declaration order, superclass members first.
    const std::vector<const Property *> &properties() const noexcept { return propertyList_; }
    const std::vector<const Method *> &methods() const noexcept { return methodList_; }
    const std::vector<const Method *> &classMethods() const noexcept { return classMethodList_; }

    // The key paths whose change is a change of `key` (declared dependent keys, inherited and
    // merged); empty when none.
    const QStringList &keyPathsForValuesAffectingValueForKey(QStringView key) const;
    // Whether setting `key` through key-value coding announces the change itself.
    bool automaticallyNotifiesObserversForKey(QStringView key) const;
    // The key whose value answers (and takes) the keys this class does not know; empty when none.
    const QString &undefinedKeyForwardingKey() const noexcept { return forwardingKey_; }

    // The registered class of that name, or null.
    static const Class *named(QStringView name);
    static std::vector<const Class *> registeredClasses();

    void setAnnotation(std::shared_ptr<const ClassAnnotation> annotation) const;
    std::shared_ptr<const ClassAnnotation> annotation() const;

private:
    template <typename T>
    friend class ClassBuilder;
    friend class detail::ClassDescription;
    Class() = default;
    void adoptDescription(detail::ClassDescription &&d);

    QString name_;
    const Class *superclass_ = nullptr;
    std::vector<std::unique_ptr<Property>> ownProperties_;
    std::vector<std::unique_ptr<Method>> ownMethods_;
    detail::StringMap<const Property *> properties_;
    detail::StringMap<const Method *> methods_;
    detail::StringMap<const Method *> classMethods_;
    std::vector<const Property *> propertyList_;
    std::vector<const Method *> methodList_;
    std::vector<const Method *> classMethodList_;
    detail::StringMap<QStringList> affecting_;
    detail::StringMap<bool> notifies_;
    bool notifiesByDefault_ = true;
    QString forwardingKey_;

    mutable std::mutex annotationMutex_;
    mutable std::shared_ptr<const ClassAnnotation> annotation_;
};

namespace detail {

// What a builder collects before the class is made and registered.
class ClassDescription
{
public:
    ClassDescription(QString name, const Class *superclass);
    void addProperty(std::unique_ptr<Property> p);
    void addMethod(std::unique_ptr<Method> m);
    void addDependentKey(const QString &key, const QStringList &affecting);
    void setNotifies(const QString &key, bool automatic);
    void setNotifiesByDefault(bool automatic) { notifiesByDefault_ = automatic; }
    void setForwardingKey(const QString &key) { forwardingKey_ = key; }
    // Makes the class and enters it in the registry; a second class of the same name is a
    // programming error.
    const Class &registerClass();

private:
    friend class kit::Class;
    QString name_;
    const Class *superclass_;
    std::vector<std::unique_ptr<Property>> properties_;
    std::vector<std::unique_ptr<Method>> methods_;
    std::vector<std::pair<QString, QStringList>> dependentKeys_;
    std::vector<std::pair<QString, bool>> notifies_;
    std::optional<bool> notifiesByDefault_;
    QString forwardingKey_;
};

QString conversionError(const TypeInfo &type, const Value &value);
QString nullForScalarError(const QString &key);

template <typename T>
using Decay = std::remove_cvref_t<T>;

QString invalidArgumentError(std::size_t index, const TypeInfo &type, const Value &value);

// Calls f with the arguments converted to Args; false (and a message) when one does not convert.
template <typename... Args, typename F, std::size_t... I>
bool callConverted(F &&f, std::span<const Value> arguments, QString *error, std::index_sequence<I...>)
{
    std::tuple<Decay<Args>...> converted;
    std::size_t failed = 0;
    const bool ok =
        ((ValueTraits<Decay<Args>>::fromValue(arguments[I], std::get<I>(converted)) || ((failed = I), false)) && ...);
    if (!ok) {
        if constexpr (sizeof...(Args) > 0) {
            if (error) {
                const std::array<TypeInfo, sizeof...(Args)> types{ValueTraits<Decay<Args>>::type()...};
                *error = invalidArgumentError(failed, types[failed], arguments[failed]);
            }
        }
        return false;
    }
    std::forward<F>(f)(std::get<I>(converted)...);
    return true;
}

template <typename R>
TypeInfo resultType()
{
    if constexpr (std::is_void_v<R>)
        return {TypeCode::Void};
    else
        return ValueTraits<Decay<R>>::type();
}

// Function shapes understood by the builder.
template <typename F>
struct Callable : Callable<decltype(&F::operator())>
{ };
template <typename R, typename... A>
struct Callable<R (*)(A...)>
{
    using Result = R;
    using Args = std::tuple<A...>;
};
template <typename R, typename... A>
struct Callable<R (*)(A...) noexcept> : Callable<R (*)(A...)>
{ };
template <typename C, typename R, typename... A>
struct Callable<R (C::*)(A...) const> : Callable<R (*)(A...)>
{ };
template <typename C, typename R, typename... A>
struct Callable<R (C::*)(A...) const noexcept> : Callable<R (*)(A...)>
{ };
template <typename C, typename R, typename... A>
struct Callable<R (C::*)(A...)> : Callable<R (*)(A...)>
{ };
template <typename C, typename R, typename... A>
struct Callable<R (C::*)(A...) noexcept> : Callable<R (*)(A...)>
{ };

template <typename Tuple>
struct TupleTail;
template <typename H, typename... T>
struct TupleTail<std::tuple<H, T...>>
{
    using type = std::tuple<T...>;
};

int selectorArgumentCount(QStringView selector);

template <typename T, typename R, typename... A, typename Call>
std::unique_ptr<Method> makeMethod(const QString &selector, bool classMethod, Call call)
{
    std::vector<TypeInfo> params{ValueTraits<Decay<A>>::type()...};
    Method::Invoker invoker = [call](Object *receiver, std::span<const Value> args, Value &result, QString *error) {
        return callConverted<A...>(
            [&](auto &...converted) {
                if constexpr (std::is_void_v<R>) {
                    call(receiver, converted...);
                    result = Value();
                } else {
                    result = ValueTraits<Decay<R>>::toValue(call(receiver, converted...));
                }
            },
            args, error, std::index_sequence_for<A...>{});
    };
    return std::make_unique<Method>(selector, std::move(params), resultType<R>(), classMethod, std::move(invoker));
}

template <typename T, typename R, typename Tuple>
struct MethodFactory;
template <typename T, typename R, typename... A>
struct MethodFactory<T, R, std::tuple<A...>>
{
    template <typename Call>
    static std::unique_ptr<Method> make(const QString &selector, bool classMethod, Call call)
    {
        return makeMethod<T, R, A...>(selector, classMethod, std::move(call));
    }
};

} // namespace detail

// Collects the description of class T (its name, superclass, properties, methods, dependent keys)
// and registers it. Used through KIT_CLASS; member pointers may belong to T or to a base of T.
template <typename T>
class ClassBuilder
{
public:
    ClassBuilder(QString name, const Class &superclass) : description_(std::move(name), &superclass) { }
    // Only for the root class.
    explicit ClassBuilder(QString name) : description_(std::move(name), nullptr) { }

    // A read-only property: a const member function, a data member, or a callable taking const T&.
    template <typename G>
    ClassBuilder &property(const QString &key, G getter)
    {
        return addProperty(key, std::move(getter), nullptr);
    }
    // A read-write property: the getter as above; the setter a member function taking one argument
    // or a callable taking (T&, value). A data member as getter with the setter `true` assigns the
    // member directly.
    template <typename G, typename S>
    ClassBuilder &property(const QString &key, G getter, S setter)
    {
        return addProperty(key, std::move(getter), std::move(setter));
    }
    // A property described at run time (entity attributes): the getter answers the value, the setter
    // converts and stores it, answering false with a message when it cannot.
    ClassBuilder &dynamicProperty(const QString &key, TypeInfo type, std::function<Value(const T &)> getter,
                                  std::function<bool(T &, const Value &, QString *)> setter = {})
    {
        Property::Getter g = [getter](const Object &o) { return getter(static_cast<const T &>(o)); };
        Property::Setter s;
        if (setter) {
            s = [setter](Object &o, const Value &v, const Property &p, bool notify, QString *error) {
                if (notify)
                    o.willChangeValueForKey(p.key());
                const bool ok = setter(static_cast<T &>(o), v, error);
                if (notify)
                    o.didChangeValueForKey(p.key());
                return ok;
            };
        }
        description_.addProperty(std::make_unique<Property>(key, type, std::move(g), std::move(s)));
        return *this;
    }

    // An instance method named by its full selector: a member function (of T or a base), or a
    // callable whose first parameter is T& or const T&. The selector's colons must match the
    // number of parameters.
    template <typename F>
    ClassBuilder &method(const QString &selector, F function)
    {
        if constexpr (std::is_member_function_pointer_v<F>) {
            using Shape = detail::Callable<F>;
            auto call = [function](Object *receiver, auto &...args) ->
                typename Shape::Result { return (static_cast<T *>(receiver)->*function)(args...); };
            addMethod(
                detail::MethodFactory<T, typename Shape::Result, typename Shape::Args>::make(selector, false, call));
        } else {
            using Shape = detail::Callable<F>;
            using Tail = typename detail::TupleTail<typename Shape::Args>::type;
            auto call = [function](Object *receiver, auto &...args) ->
                typename Shape::Result { return function(*static_cast<T *>(receiver), args...); };
            addMethod(detail::MethodFactory<T, typename Shape::Result, Tail>::make(selector, false, call));
        }
        return *this;
    }

    // A class-side method: a function pointer, a static member function or a callable.
    template <typename F>
    ClassBuilder &classMethod(const QString &selector, F function)
    {
        using Shape = detail::Callable<std::decay_t<F>>;
        auto call = [function](Object *, auto &...args) -> typename Shape::Result { return function(args...); };
        addMethod(detail::MethodFactory<T, typename Shape::Result, typename Shape::Args>::make(selector, true, call));
        return *this;
    }

    // A change of any of `affectingKeyPaths` is a change of `key` ("amount" depends on "quantity",
    // "instrument.currentQuote.price", ...). Repeated declarations add up.
    ClassBuilder &dependentKey(const QString &key, const QStringList &affectingKeyPaths)
    {
        description_.addDependentKey(key, affectingKeyPaths);
        return *this;
    }
    // Keys whose setters announce their changes themselves: setting them through key-value coding
    // does not announce again.
    ClassBuilder &manualChangeNotification(const QStringList &keys)
    {
        for (const QString &k : keys)
            description_.setNotifies(k, false);
        return *this;
    }
    // Keys set through key-value coding that announce their change; with manualChangeNotification()
    // without keys, only these do.
    ClassBuilder &automaticChangeNotification(const QStringList &keys)
    {
        for (const QString &k : keys)
            description_.setNotifies(k, true);
        return *this;
    }
    // No key announces automatically unless named in automaticChangeNotification().
    ClassBuilder &manualChangeNotification()
    {
        description_.setNotifiesByDefault(false);
        return *this;
    }
    // Keys the class does not know are read from and written to the object under `key`; observing
    // such a key observes it there.
    ClassBuilder &forwardUndefinedKeysTo(const QString &key)
    {
        description_.setForwardingKey(key);
        return *this;
    }

    const Class &registerClass() { return description_.registerClass(); }

private:
    void addMethod(std::unique_ptr<Method> m) { description_.addMethod(std::move(m)); }

    template <typename G>
    static Property::Getter makeGetter(G getter, TypeInfo &type)
    {
        if constexpr (std::is_member_object_pointer_v<G>) {
            using R = detail::Decay<decltype(std::declval<const T &>().*getter)>;
            type = ValueTraits<R>::type();
            return [getter](const Object &o) { return ValueTraits<R>::toValue(static_cast<const T &>(o).*getter); };
        } else if constexpr (std::is_member_function_pointer_v<G>) {
            using R = detail::Decay<typename detail::Callable<G>::Result>;
            type = ValueTraits<R>::type();
            // Getters that fill a cache on first use may be non-const member functions.
            return [getter](const Object &o) {
                return ValueTraits<R>::toValue(std::invoke(getter, const_cast<T &>(static_cast<const T &>(o))));
            };
        } else {
            using R = detail::Decay<std::invoke_result_t<G, const T &>>;
            type = ValueTraits<R>::type();
            return [getter](const Object &o) { return ValueTraits<R>::toValue(getter(static_cast<const T &>(o))); };
        }
    }

    template <typename G, typename S>
    static Property::Setter makeSetter(G getter, S setter)
    {
        (void)getter;
        if constexpr (std::is_same_v<S, std::nullptr_t>) {
            return {};
        } else if constexpr (std::is_same_v<S, bool>) {
            static_assert(std::is_member_object_pointer_v<G>, "only a data member can be assigned directly");
            using A = detail::Decay<decltype(std::declval<T &>().*getter)>;
            return [getter](Object &o, const Value &v, const Property &p, bool notify, QString *error) {
                A converted{};
                if (!ValueTraits<A>::fromValue(v, converted)) {
                    if (error)
                        *error = detail::conversionError(p.type(), v);
                    return false;
                }
                if (notify)
                    o.willChangeValueForKey(p.key());
                static_cast<T &>(o).*getter = std::move(converted);
                if (notify)
                    o.didChangeValueForKey(p.key());
                return true;
            };
        } else {
            using Shape = detail::Callable<S>;
            using ArgsTuple = typename Shape::Args;
            constexpr bool member = std::is_member_function_pointer_v<S>;
            using A = detail::Decay<std::tuple_element_t<member ? 0 : 1, ArgsTuple>>;
            return [setter](Object &o, const Value &v, const Property &p, bool notify, QString *error) {
                A converted{};
                if (!ValueTraits<A>::fromValue(v, converted)) {
                    if (error)
                        *error = detail::conversionError(p.type(), v);
                    return false;
                }
                if (notify)
                    o.willChangeValueForKey(p.key());
                if constexpr (member)
                    (static_cast<T &>(o).*setter)(std::move(converted));
                else
                    setter(static_cast<T &>(o), std::move(converted));
                if (notify)
                    o.didChangeValueForKey(p.key());
                return true;
            };
        }
    }

    template <typename G, typename S>
    ClassBuilder &addProperty(const QString &key, G getter, S setter)
    {
        TypeInfo type;
        Property::Getter g = makeGetter(getter, type);
        Property::Setter s = makeSetter(getter, std::move(setter));
        description_.addProperty(std::make_unique<Property>(key, type, std::move(g), std::move(s)));
        return *this;
    }

    detail::ClassDescription description_;
};

} // namespace kit

// Defines the registration of a class declared with KIT_OBJECT: the block that follows receives
// `cls`, a kit::ClassBuilder of the class. The class is registered when the program starts (and at
// the latest on first use), under its C++ name without namespaces.
#define KIT_CLASS(ClassName, SuperName)                                                                                \
    const ::kit::Class &ClassName::staticClass()                                                                       \
    {                                                                                                                  \
        static const ::kit::Class *registered = [] {                                                                   \
            ::kit::ClassBuilder<ClassName> builder(QStringLiteral(#ClassName), SuperName::staticClass());              \
            ClassName::describeClass(builder);                                                                         \
            return &builder.registerClass();                                                                           \
        }();                                                                                                           \
        return *registered;                                                                                            \
    }                                                                                                                  \
    const ::kit::Class &ClassName::objectClass() const { return staticClass(); }                                       \
    [[maybe_unused]] static const ::kit::Class &kitRegistered##ClassName = ClassName::staticClass();                   \
    void ClassName::describeClass([[maybe_unused]] ::kit::ClassBuilder<ClassName> &cls)
