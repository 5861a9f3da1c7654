/*
 * Builds the program's classes from their descriptions and keeps them in one registry, where they
 * are found by name. A description gathers properties, methods and key declarations; registering
 * it makes a class that copies its superclass's tables, lays its own declarations over them and is
 * then entered in the registry under a lock. Because the tables are flattened at that moment, the
 * superclass must be complete first, and later lookups need no walk up the chain. Calls and stores
 * made through the resulting methods and properties report failure by returning false with an
 * optional message.
 */
#include "Class.h"

#include "Assert.h"
#include "KeyValueCoding.h"

#include <algorithm>

namespace kit {

namespace {

// The mutex guards both containers, which hold the same classes: one for lookup by name, one in
// registration order. The pointers do not own; registered classes are never deleted, so pointers
// handed out stay valid.
struct Registry
{
    std::mutex mutex;
    detail::StringMap<const Class *> byName;
    std::vector<const Class *> ordered;
};

// A function-local static, because classes register from static initializers in several source
// files, whose order is not fixed; the first caller constructs the registry.
Registry &registry()
{
    static Registry r;
    return r;
}

const char *kindText(const Value &v) { return Value::kindName(v.kind()); }

} // namespace

// ---- TypeInfo ----

QString TypeInfo::name() const
{
    switch (code) {
    case TypeCode::Void:
        return QStringLiteral("void");
    case TypeCode::Bool:
        return QStringLiteral("bool");
    case TypeCode::Char:
        return QStringLiteral("char");
    case TypeCode::Int16:
        return QStringLiteral("int16");
    case TypeCode::UInt16:
        return QStringLiteral("uint16");
    case TypeCode::Int32:
        return QStringLiteral("int32");
    case TypeCode::UInt32:
        return QStringLiteral("uint32");
    case TypeCode::Int64:
        return QStringLiteral("int64");
    case TypeCode::UInt64:
        return QStringLiteral("uint64");
    case TypeCode::Float:
        return QStringLiteral("float");
    case TypeCode::Double:
        return QStringLiteral("double");
    case TypeCode::Decimal:
        return QStringLiteral("Decimal");
    case TypeCode::Date:
        return QStringLiteral("Date");
    case TypeCode::String:
        return QStringLiteral("string");
    case TypeCode::Data:
        return QStringLiteral("data");
    case TypeCode::Array:
        return QStringLiteral("array");
    case TypeCode::Dictionary:
        return QStringLiteral("dictionary");
    case TypeCode::Set:
        return QStringLiteral("set");
    case TypeCode::Object: {
        // Resolving the class calls its accessor, which may register that class on first use.
        const Class *cls = objectClass();
        return cls ? cls->name() : QStringLiteral("Object");
    }
    case TypeCode::Value:
        return QStringLiteral("Value");
    }
    return QStringLiteral("?");
}

Value ValueTraits<QStringList>::toValue(const QStringList &list)
{
    Array a;
    a.reserve(list.size());
    for (const QString &s : list)
        a.emplace_back(s);
    return Value(std::move(a));
}

// Accepts null as an empty list and otherwise only an array made up of strings. The result is
// built aside, so `out` keeps its old contents when an item is refused.
bool ValueTraits<QStringList>::fromValue(const Value &v, QStringList &out)
{
    if (v.isNull()) {
        out.clear();
        return true;
    }
    if (!v.isArray())
        return false;
    QStringList result;
    result.reserve(static_cast<qsizetype>(v.count()));
    for (const Value &item : v.toArray()) {
        if (!item.isString())
            return false;
        result << item.toString();
    }
    out = std::move(result);
    return true;
}

namespace detail {

QString conversionError(const TypeInfo &type, const Value &value)
{
    return QStringLiteral("a %1 value cannot be stored as %2").arg(QString::fromLatin1(kindText(value)), type.name());
}

// `index` counts from 0 but the message from 1, so index 0 reads "argument 1". The two texts go in
// through one arg() call, so a percent sign in the first is not taken for a placeholder of the
// second.
QString invalidArgumentError(std::size_t index, const TypeInfo &type, const Value &value)
{
    return QStringLiteral("Invalid Type: argument %1 wants %2, not a %3 value")
        .arg(index + 1)
        .arg(type.name(), QString::fromLatin1(kindText(value)));
}

QString nullForScalarError(const QString &key)
{
    return QStringLiteral("could not set nil as the value for the key %1").arg(key);
}

// One colon stands for one argument: "description" gives 0, "valueAtDate:" 1 and
// "incomeTransactionsBetween:and:" 2.
int selectorArgumentCount(QStringView selector) { return static_cast<int>(selector.count(QLatin1Char(':'))); }

// ---- ClassDescription ----

ClassDescription::ClassDescription(QString name, const Class *superclass)
    : name_(std::move(name)), superclass_(superclass)
{ }

// Dots separate the keys of a key path, so a key containing one could not be told from a path.
void ClassDescription::addProperty(std::unique_ptr<Property> p)
{
    KIT_ASSERT_MSG(!p->key().isEmpty() && !p->key().contains(QLatin1Char('.')) &&
                       !p->key().startsWith(QLatin1Char('@')),
                   "a property key is one plain word");
    properties_.push_back(std::move(p));
}

void ClassDescription::addMethod(std::unique_ptr<Method> m)
{
    KIT_ASSERT_MSG(!m->selector().isEmpty(), "a method needs a selector");
    KIT_ASSERT_MSG(selectorArgumentCount(m->selector()) == static_cast<int>(m->argumentCount()),
                   "the selector's colons must match the method's parameters");
    methods_.push_back(std::move(m));
}

// Repeated declarations for a key are kept as separate entries here and merged when the class
// adopts the description.
void ClassDescription::addDependentKey(const QString &key, const QStringList &affecting)
{
    dependentKeys_.emplace_back(key, affecting);
}

void ClassDescription::setNotifies(const QString &key, bool automatic) { notifies_.emplace_back(key, automatic); }

// Moves the contents out of this description, so it can be registered only once.
const Class &ClassDescription::registerClass()
{
    auto *cls = new Class();
    // The class is filled before it enters the registry, so another thread looking it up by name
    // cannot meet half-built tables.
    cls->adoptDescription(std::move(*this));

    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    KIT_ASSERT_MSG(r.byName.find(QStringView(cls->name())) == r.byName.end(), "two classes of one name");
    r.byName.emplace(cls->name(), cls);
    r.ordered.push_back(cls);
    return *cls;
}

} // namespace detail

// ---- Property and Method ----

Property::Property(QString key, TypeInfo type, Getter getter, Setter setter)
    : key_(std::move(key)), type_(type), getter_(std::move(getter)), setter_(std::move(setter))
{ }

// A missing setter is what makes a property read-only. Otherwise the setter does the conversion,
// the store and, if `notify` is set, the announcements.
bool Property::set(Object &object, const Value &value, bool notify, QString *error) const
{
    if (!setter_) {
        if (error)
            *error = QStringLiteral("the key %1 is read-only").arg(key_);
        return false;
    }
    return setter_(object, value, *this, notify, error);
}

Method::Method(QString selector, std::vector<TypeInfo> parameters, TypeInfo result, bool classMethod, Invoker invoker)
    : selector_(std::move(selector)), parameters_(std::move(parameters)), result_(result), classMethod_(classMethod),
      invoker_(std::move(invoker))
{ }

bool Method::invoke(Object *receiver, std::span<const Value> arguments, Value *result, QString *error) const
{
    // The invoker indexes the arguments by parameter position without checking their number, so
    // this test must come first.
    if (arguments.size() != parameters_.size()) {
        if (error)
            *error = QStringLiteral("%1 takes %2 arguments, not %3")
                         .arg(selector_)
                         .arg(parameters_.size())
                         .arg(arguments.size());
        return false;
    }
    // The invoker casts the receiver to the declaring class unchecked. Comparing with the owner,
    // not the class the method was looked up on, lets an inherited method run on any subclass.
    if (!classMethod_ && (!receiver || !receiver->objectClass().isSubclassOf(*owner_))) {
        if (error)
            *error = QStringLiteral("%1 needs a receiver of class %2").arg(selector_, owner_->name());
        return false;
    }
    // Collected locally so that the caller's `*result` is untouched when the call fails.
    Value answer;
    if (!invoker_(receiver, arguments, answer, error))
        return false;
    if (result)
        *result = std::move(answer);
    return true;
}

// ---- Class ----

bool Class::isSubclassOf(const Class &other) const noexcept
{
    // Comparing addresses is enough, since each registered name has a single Class object.
    for (const Class *c = this; c; c = c->superclass_)
        if (c == &other)
            return true;
    return false;
}

const Property *Class::property(QStringView key) const
{
    auto it = properties_.find(key);
    return it == properties_.end() ? nullptr : it->second;
}

const Method *Class::method(QStringView selector) const
{
    auto it = methods_.find(selector);
    return it == methods_.end() ? nullptr : it->second;
}

// Class-side methods have a table of their own, so one selector may name both an instance method
// and a class method.
const Method *Class::classMethod(QStringView selector) const
{
    auto it = classMethods_.find(selector);
    return it == classMethods_.end() ? nullptr : it->second;
}

// Returns a reference, hence the shared static list for keys without declarations.
const QStringList &Class::keyPathsForValuesAffectingValueForKey(QStringView key) const
{
    static const QStringList none;
    auto it = affecting_.find(key);
    return it == affecting_.end() ? none : it->second;
}

// A setting for the key itself, own or inherited, wins over the class-wide default.
bool Class::automaticallyNotifiesObserversForKey(QStringView key) const
{
    auto it = notifies_.find(key);
    return it == notifies_.end() ? notifiesByDefault_ : it->second;
}

const Class *Class::named(QStringView name)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    auto it = r.byName.find(name);
    return it == r.byName.end() ? nullptr : it->second;
}

// Returns a copy made under the lock, so callers can iterate while other classes register.
std::vector<const Class *> Class::registeredClasses()
{
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    return r.ordered;
}

// Const because classes are handed out as const; the slot is mutable with its own mutex. Readers
// still holding the previous annotation keep it alive through their shared pointer.
void Class::setAnnotation(std::shared_ptr<const ClassAnnotation> annotation) const
{
    std::lock_guard<std::mutex> guard(annotationMutex_);
    annotation_ = std::move(annotation);
}

std::shared_ptr<const ClassAnnotation> Class::annotation() const
{
    std::lock_guard<std::mutex> guard(annotationMutex_);
    return annotation_;
}

namespace {
// Keeps an overriding member at the position of the one it replaces: declaring b and c over an
// inherited list of a, b gives a, the new b, c.
template <typename T>
void replaceOrAppend(std::vector<const T *> &list, const T *item, const QString &(T::*name)() const)
{
    for (auto &existing : list) {
        if ((existing->*name)() == (item->*name)()) {
            existing = item;
            return;
        }
    }
    list.push_back(item);
}
} // namespace

// Takes the superclass's tables first and the own declarations second, so that the latter
// override. The inherited tables are a snapshot; their pointers refer to members that the
// superclass goes on owning.
void Class::adoptDescription(detail::ClassDescription &&d)
{
    name_ = std::move(d.name_);
    superclass_ = d.superclass_;
    if (superclass_) {
        properties_ = superclass_->properties_;
        methods_ = superclass_->methods_;
        classMethods_ = superclass_->classMethods_;
        propertyList_ = superclass_->propertyList_;
        methodList_ = superclass_->methodList_;
        classMethodList_ = superclass_->classMethodList_;
        affecting_ = superclass_->affecting_;
        notifies_ = superclass_->notifies_;
        notifiesByDefault_ = superclass_->notifiesByDefault_;
        forwardingKey_ = superclass_->forwardingKey_;
    }
    for (auto &p : d.properties_) {
        // Only own members get this owner; inherited ones keep the class that declared them.
        p->owner_ = this;
        const Property *raw = p.get();
        properties_[raw->key()] = raw;
        replaceOrAppend(propertyList_, raw, &Property::key);
        // Moving the unique_ptr leaves the property at its address, so the raw pointers stored
        // above remain good.
        ownProperties_.push_back(std::move(p));
    }
    for (auto &m : d.methods_) {
        m->owner_ = this;
        const Method *raw = m.get();
        if (raw->isClassMethod()) {
            classMethods_[raw->selector()] = raw;
            replaceOrAppend(classMethodList_, raw, &Method::selector);
        } else {
            methods_[raw->selector()] = raw;
            replaceOrAppend(methodList_, raw, &Method::selector);
        }
        ownMethods_.push_back(std::move(m));
    }
    for (auto &[key, paths] : d.dependentKeys_) {
        // Starts from the inherited paths, if there are any, and adds the new ones without
        // duplicates: "value" followed by "value", "quantity" gives "value", "quantity".
        QStringList &list = affecting_[key];
        for (const QString &path : paths) {
            KIT_ASSERT_MSG(!path.isEmpty(), "a dependent key needs key paths");
            if (!list.contains(path))
                list << path;
        }
    }
    // Unset means the description said nothing, and the inherited default stands.
    if (d.notifiesByDefault_)
        notifiesByDefault_ = *d.notifiesByDefault_;
    // When a key is named more than once, the last declaration wins.
    for (auto &[key, automatic] : d.notifies_)
        notifies_[key] = automatic;
    if (!d.forwardingKey_.isEmpty())
        forwardingKey_ = d.forwardingKey_;
}

// ---- The root class ----

const Class &Object::staticClass()
{
    // Written out by hand because KIT_CLASS needs a superclass to register first. The static is
    // initialized once, even if several threads arrive together.
    static const Class *root = [] {
        ClassBuilder<Object> cls(QStringLiteral("Object"));
        // The type only stores the address of staticClass(). Calling it during this registration
        // would re-enter the initialization of `root`.
        cls.dynamicProperty(QStringLiteral("self"), ValueTraits<Object *>::type(),
                            [](const Object &o) { return Value(const_cast<Object *>(&o)); })
            .method(QStringLiteral("description"), &Object::description)
            .method(QStringLiteral("className"), &Object::className);
        return &cls.registerClass();
    }();
    return *root;
}

const Class &Object::objectClass() const { return staticClass(); }

// Forces registration at program start, so the root can be found by name even if no other code has
// asked for it. A subclass initialized earlier simply triggers it sooner.
[[maybe_unused]] static const Class &kitRegisteredObject = Object::staticClass();

} // namespace kit
