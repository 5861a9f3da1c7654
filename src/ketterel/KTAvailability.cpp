/*
 * Decides which classes, selectors and attributes Ketterel scripts may reach, from rules attached
 * to each class as an immutable annotation. A query first makes sure the library's own
 * declarations are in, then walks from the class up its superclasses until one of them answers,
 * and otherwise takes a default. Declarations write the same annotations through chained calls,
 * each of which copies, changes and replaces the class's data under one mutex, while queries read
 * without taking that mutex. The defaults differ: classes and attribute writing are refused,
 * attribute reading is allowed, and selectors fall back to a short root list.
 */
#include "KTAvailability.h"

#include "KTBridge.h"
#include "KTClosure.h"
#include "KTCollections.h"
#include "KTEnvironment.h"
#include "KTException.h"
#include "KTReport.h"
#include "KTSession.h"
#include "KTValues.h"

#include <QSet>

#include <memory>
#include <mutex>
#include <optional>

namespace {

// Listed ends the search with the class's own list, so a selector missing from it is refused.
// ListedAndInherited can only add: a missing selector is looked for further up.
enum class SelectorRule { Inherit, Every, Listed, ListedAndInherited };
// Unlike selectors, listed keys have no additive form: a class that lists keys hides whatever its
// superclasses list.
enum class KeyRule { Inherit, Every, None, Listed };

// The scripting data of one class, kept in its annotation slot. Every field that is not "inherit"
// answers for the class and its subclasses that answer nothing themselves.
class KTClassAvailability final : public kit::ClassAnnotation
{
public:
    // Unset passes the question to the superclass; an explicit false is an answer and stops the
    // search there.
    std::optional<bool> classAvailable;
    SelectorRule selectorRule = SelectorRule::Inherit;
    // Read only under the two listed rules. Names match exactly, colons included, so "sort" and
    // "sort:" are separate entries.
    QSet<QString> selectors;
    KeyRule readableRule = KeyRule::Inherit;
    QSet<QString> readableKeys;
    KeyRule writableRule = KeyRule::Inherit;
    QSet<QString> writableKeys;
};

// Null when the class has no annotation or one of another type; callers treat both as a class that
// answers nothing. The shared pointer keeps the data alive for the reader even if a declaration
// replaces it meanwhile.
std::shared_ptr<const KTClassAvailability> availabilityOf(const kit::Class &cls)
{
    return std::dynamic_pointer_cast<const KTClassAvailability>(cls.annotation());
}

// Serialises writers only. Without it, two declarations on one class could both copy the same old
// data, and the later replacement would lose the earlier change.
std::mutex &declarationMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Changes one class's data: a modified copy replaces the annotation, so that readers never see a
// half-made change.
template <typename F>
void update(const kit::Class &cls, F &&change)
{
    // Held while the change runs, and the mutex is not recursive, so a change must not itself
    // declare anything.
    std::lock_guard<std::mutex> guard(declarationMutex());
    auto next = std::make_shared<KTClassAvailability>();
    // Starting from the present data keeps the rules this change does not touch, so selectors and
    // attributes can be declared in separate calls. A class without data starts with everything
    // inherited.
    if (auto current = availabilityOf(cls))
        *next = *current;
    change(*next);
    cls.setAnnotation(std::move(next));
}

QSet<QString> toSet(const QStringList &list) { return QSet<QString>(list.begin(), list.end()); }

// Shared by reading and writing; the member pointers pick which rule and key set are consulted.
// The nearest class with a rule other than Inherit decides. If a subclass lists "a" and its
// superclass lists "b", then "b" on the subclass is refused, because the walk ends at the
// subclass.
bool keyAllowed(const kit::Class &cls, QStringView key, KeyRule KTClassAvailability::*rule,
                QSet<QString> KTClassAvailability::*keys, bool fallback)
{
    for (const kit::Class *c = &cls; c; c = c->superclass()) {
        const auto data = availabilityOf(*c);
        if (!data)
            continue;
        switch ((*data).*rule) {
        case KeyRule::Inherit:
            // Continues the loop over the superclasses, not just the switch.
            continue;
        case KeyRule::Every:
            return true;
        case KeyRule::None:
            return false;
        case KeyRule::Listed:
            return ((*data).*keys).contains(key.toString());
        }
    }
    return fallback;
}

} // namespace

// Consulted only when the walk reaches the top without a final answer, so a class under an Every
// or Listed rule never gets to it.
const QStringList &KTAvailability::rootWhitelist()
{
    static const QStringList list{
        QStringLiteral("isEqualTo:"),
        QStringLiteral("isIdenticalTo:"),
        QStringLiteral("isGreaterThan:"),
        QStringLiteral("isGreaterThanOrEqualTo:"),
        QStringLiteral("isLessThan:"),
        QStringLiteral("isLessThanOrEqualTo:"),
        QStringLiteral("isNotEqualTo:"),
        QStringLiteral("throw"),
        QStringLiteral("ketterelDescription"),
        QStringLiteral("description"),
        QStringLiteral("refCount"),
        QStringLiteral("operatorPlusPlus:"),
    };
    return list;
}

// The nearest explicit answer wins, so a subclass can withdraw what its superclass grants, or the
// reverse.
bool KTAvailability::isClassAvailableFromKetterel(const kit::Class &cls)
{
    KTRegisterLibraryClasses();
    for (const kit::Class *c = &cls; c; c = c->superclass()) {
        if (const auto data = availabilityOf(*c); data && data->classAvailable)
            return *data->classAvailable;
    }
    return false;
}

// Additive lists gather on the way up. With KTNumber, "operatorPlus:" is found in its own list,
// while "description" is not and goes on to the superclasses and, if none of them settles it, to
// the root list.
bool KTAvailability::isSelectorAvailableFromKetterel(const kit::Class &cls, QStringView selector)
{
    KTRegisterLibraryClasses();
    const QString name = selector.toString();
    for (const kit::Class *c = &cls; c; c = c->superclass()) {
        const auto data = availabilityOf(*c);
        if (!data)
            continue;
        switch (data->selectorRule) {
        case SelectorRule::Inherit:
            continue;
        case SelectorRule::Every:
            return true;
        case SelectorRule::Listed:
            return data->selectors.contains(name);
        case SelectorRule::ListedAndInherited:
            if (data->selectors.contains(name))
                return true;
            continue;
        }
    }
    return rootWhitelist().contains(name);
}

// Readable unless some class in the chain restricts it.
bool KTAvailability::isAttributeAccessibleFromKetterel(const kit::Class &cls, QStringView key)
{
    KTRegisterLibraryClasses();
    return keyAllowed(cls, key, &KTClassAvailability::readableRule, &KTClassAvailability::readableKeys, true);
}

// Refused unless some class in the chain lists the key.
bool KTAvailability::isAttributeWritableFromKetterel(const kit::Class &cls, QStringView key)
{
    KTRegisterLibraryClasses();
    return keyAllowed(cls, key, &KTClassAvailability::writableRule, &KTClassAvailability::writableKeys, false);
}

KTAvailability::Declaration KTAvailability::declare(const kit::Class &cls)
{
    // The library's own declarations come first, so that the application's replace them.
    KTRegisterLibraryClasses();
    return Declaration(cls);
}

// Each call in a chain publishes its own replacement, so a query running between two calls sees
// the first change without the second.
KTAvailability::Declaration &KTAvailability::Declaration::classAvailable(bool available)
{
    update(class_, [&](KTClassAvailability &data) { data.classAvailable = available; });
    return *this;
}

// Replaces the class's earlier list rather than extending it; the additions apply only to what
// superclasses and the root list allow.
KTAvailability::Declaration &KTAvailability::Declaration::selectors(const QStringList &selectors)
{
    update(class_, [&](KTClassAvailability &data) {
        data.selectorRule = SelectorRule::ListedAndInherited;
        data.selectors = toSet(selectors);
    });
    return *this;
}

// Cuts off superclasses and the root list too, so even "description" is refused unless listed.
KTAvailability::Declaration &KTAvailability::Declaration::onlySelectors(const QStringList &selectors)
{
    update(class_, [&](KTClassAvailability &data) {
        data.selectorRule = SelectorRule::Listed;
        data.selectors = toSet(selectors);
    });
    return *this;
}

// Also accepts names that no list mentions; the old list is cleared since this rule never reads
// it.
KTAvailability::Declaration &KTAvailability::Declaration::everySelector()
{
    update(class_, [&](KTClassAvailability &data) {
        data.selectorRule = SelectorRule::Every;
        data.selectors.clear();
    });
    return *this;
}

KTAvailability::Declaration &KTAvailability::Declaration::accessibleAttributes(const QStringList &keys)
{
    update(class_, [&](KTClassAvailability &data) {
        data.readableRule = KeyRule::Listed;
        data.readableKeys = toSet(keys);
    });
    return *this;
}

// Ends the search for this class and for subclasses without a read rule of their own; write rules
// are unaffected.
KTAvailability::Declaration &KTAvailability::Declaration::noAccessibleAttributes()
{
    update(class_, [&](KTClassAvailability &data) {
        data.readableRule = KeyRule::None;
        data.readableKeys.clear();
    });
    return *this;
}

KTAvailability::Declaration &KTAvailability::Declaration::everyAttributeAccessible()
{
    update(class_, [&](KTClassAvailability &data) {
        data.readableRule = KeyRule::Every;
        data.readableKeys.clear();
    });
    return *this;
}

// Grants writing only. Reading is decided separately, so a listed key may still be unreadable.
KTAvailability::Declaration &KTAvailability::Declaration::writableAttributes(const QStringList &keys)
{
    update(class_, [&](KTClassAvailability &data) {
        data.writableRule = KeyRule::Listed;
        data.writableKeys = toSet(keys);
    });
    return *this;
}

// ---- The library's classes ----

void KTRegisterLibraryClasses()
{
    static std::once_flag once;
    // Runs once, and concurrent callers wait until it has finished. The declarations below
    // construct Declaration directly, because declare() and the queries call this function again,
    // and re-entering call_once on the same flag from inside it would deadlock.
    std::call_once(once, [] {
        // Registered before anything looks a class up by name (a static library may leave out the
        // registration of a class that nothing names).
        const kit::Class *classes[] = {
            &KTNull::staticClass(),
            &KTPlatformNull::staticClass(),
            &KTNumber::staticClass(),
            &KTDecimalNumber::staticClass(),
            &KTString::staticClass(),
            &KTMutableString::staticClass(),
            &KTData::staticClass(),
            &KTDate::staticClass(),
            &KTStructValue::staticClass(),
            &KTClassObject::staticClass(),
            &KTArray::staticClass(),
            &KTMutableArray::staticClass(),
            &KTSet::staticClass(),
            &KTMutableSet::staticClass(),
            &KTDictionary::staticClass(),
            &KTMutableDictionary::staticClass(),
            &KTIndexSet::staticClass(),
            &KTMutableIndexSet::staticClass(),
            &KTMapTable::staticClass(),
            &KTException::staticClass(),
            &KTClosure::staticClass(),
            &KTScriptClosure::staticClass(),
            &KTSelectorClosure::staticClass(),
            &KTReturnException::staticClass(),
            &KTBreakException::staticClass(),
            &KTContinueException::staticClass(),
            &KTEnvironment::staticClass(),
            &KTBuiltInEnvironment::staticClass(),
            &KTUnretainedObjectProxy::staticClass(),
            &KTSystem::staticClass(),
            &KTReportHelpers::staticClass(),
            &KTEventHandler::staticClass(),
            &KTNotification::staticClass(),
        };
        (void)classes;

        using D = KTAvailability::Declaration;
        // Shared by arrays and sets, each of which adds its own selectors to a copy.
        const QStringList collectionMethods{
            QStringLiteral("do:"),          QStringLiteral("collect:"),
            QStringLiteral("inject:into:"), QStringLiteral("all:"),
            QStringLiteral("any:"),         QStringLiteral("select:"),
            QStringLiteral("reject:"),      QStringLiteral("composeWith:using:"),
        };
        D(KTNumber::staticClass())
            .selectors({QStringLiteral("operatorDotDot:"), QStringLiteral("operatorPlus:"),
                        QStringLiteral("operatorMinus:"), QStringLiteral("operatorTimes:"),
                        QStringLiteral("operatorDivide:"), QStringLiteral("operatorUnaryMinus"),
                        QStringLiteral("ifTrueDo:elseDo:"), QStringLiteral("times:"), QStringLiteral("isGreaterThan:"),
                        QStringLiteral("isGreaterThanOrEqualTo:"), QStringLiteral("isLessThan:"),
                        QStringLiteral("isLessThanOrEqualTo:")});
        D(KTArray::staticClass())
            .selectors(collectionMethods +
                       QStringList{QStringLiteral("operatorPlusPlus:"), QStringLiteral("sort"), QStringLiteral("sort:"),
                                   QStringLiteral("sortBy:ascending:"), QStringLiteral("distinct"),
                                   QStringLiteral("partition:"), QStringLiteral("groupBy:"), QStringLiteral("reverse"),
                                   QStringLiteral("objectAtIndex:"), QStringLiteral("count")});
        D(KTSet::staticClass())
            .selectors(collectionMethods +
                       QStringList{QStringLiteral("groupBy:"), QStringLiteral("count"), QStringLiteral("allObjects")});
        D(KTDictionary::staticClass())
            .classAvailable(true)
            .selectors({QStringLiteral("objectForKey:"), QStringLiteral("collect:"), QStringLiteral("do:"),
                        QStringLiteral("allKeys")});
        D(KTPlatformNull::staticClass()).classAvailable(true).everySelector();
        D(KTNull::staticClass()).selectors({QStringLiteral("inject:into:")});
        // The closed list keeps the root selectors, "throw" and "refCount" among them, away from
        // closures, and no attribute can be read.
        D(KTClosure::staticClass())
            .onlySelectors(
                {QStringLiteral("whileTrue:"), QStringLiteral("valueWithArguments:"), QStringLiteral("onException:")})
            .noAccessibleAttributes();
        D(KTSystem::staticClass()).everySelector();
        // Reports reach their helpers only through the l and h closures.
        D(KTReportHelpers::staticClass())
            .onlySelectors({QStringLiteral("localizedString:"), QStringLiteral("htmlEscapedString:")})
            .noAccessibleAttributes();
        // Only the classes themselves are opened here; their selectors and attributes follow the
        // superclasses and the defaults.
        D(KTBreakException::staticClass()).classAvailable(true);
        D(KTContinueException::staticClass()).classAvailable(true);
    });
}
