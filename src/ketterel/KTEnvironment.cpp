/*
 * Maps script names to objects along a chain of scopes that ends in one shared table of built-in
 * names. Reads walk the chain from the asking scope outward through the built-ins, while an
 * assignment looks for an existing name only below them. A call pushes a child scope that holds a
 * counted reference to its parent, so references run from child to parent; the closures recorded
 * in a scope are invalidated when it goes. The makers among the built-in names are closures on the
 * class object of the helper class registered at the end, so their selector strings must match
 * that registration exactly.
 */
#include "KTEnvironment.h"

#include "KTBridge.h"
#include "KTClosure.h"
#include "KTException.h"

#include "foundation/RVLog.h"

#include <utility>

KT_CLASS(KTEnvironment, "KTEnvironment", kit::Object) { }

KT_CLASS(KTBuiltInEnvironment, "KTBuiltInEnvironment", KTEnvironment) { }

KT_CLASS(KTUnretainedObjectProxy, "KTUnretainedObjectProxy", kit::Object) { }

// ---- KTSymbolTable ----

KTSymbolTable::KTSymbolTable(std::initializer_list<Entry> entries)
{
    // A name listed twice keeps the position of its first entry and the value of its last, because
    // insert replaces in place.
    for (const Entry &entry : entries)
        insert(entry.first, entry.second);
}

// The pointer leads into entries_, so a later insert that makes the vector grow leaves it
// dangling. Copy the reference out before the table can change.
const KTObjectRef *KTSymbolTable::find(const QString &symbol) const
{
    // An empty index means the table has not yet outgrown kIndexedSize, not that it holds no
    // names. Once the index exists it covers every entry, so a miss in it is final.
    if (!index_.isEmpty()) {
        auto it = index_.constFind(symbol);
        return it == index_.cend() ? nullptr : &entries_[it.value()].second;
    }
    for (const Entry &entry : entries_) {
        if (entry.first == symbol)
            return &entry.second;
    }
    return nullptr;
}

// Accepts null values; the callers that must refuse nil check before they store. The replaced
// value is returned rather than dropped here, so that the caller decides how it is released.
KTObjectRef KTSymbolTable::insert(const QString &symbol, KTObjectRef value)
{
    if (const KTObjectRef *existing = find(symbol)) {
        auto &slot = const_cast<KTObjectRef &>(*existing);
        return std::exchange(slot, std::move(value));
    }
    entries_.emplace_back(symbol, std::move(value));
    if (!index_.isEmpty()) {
        // Positions in the index stay valid because entries are only appended or replaced in
        // place. Removing or reordering entries would require a rebuild.
        index_.insert(symbol, entries_.size() - 1);
    } else if (entries_.size() > kIndexedSize) {
        // The ninth name takes the size to 9, above the limit of 8, and all nine entries are
        // indexed at once. From then on each new name adds only itself.
        for (std::size_t i = 0; i < entries_.size(); ++i)
            index_.insert(entries_[i].first, i);
    }
    return {};
}

// ---- KTEnvironment ----

KTEnvironment::KTEnvironment(kit::Ref<KTEnvironment> parent, Store store, std::uint32_t restrictions)
    : store_(std::move(store)), parentEnvironment_(std::move(parent)), restrictions_(restrictions)
{ }

KTEnvironment::~KTEnvironment()
{
    // First the closures made here learn that their scope is gone; then everything is released. The
    // parent goes through KTReleaseLater, so that a long chain of scopes is released one scope after
    // the other rather than recursively (values release their own members that way).
    for (const kit::Ref<KTScriptClosure> &closure : closures_)
        closure->invalidate();
    // Moving the reference out leaves the member null, so its own destruction afterwards releases
    // nothing.
    KTReleaseLater(KTObjectRef(std::move(parentEnvironment_)));
    // A closure that something else still holds outlives this loop, but it has already been
    // invalidated above.
    for (kit::Ref<KTScriptClosure> &closure : closures_)
        KTReleaseLater(KTObjectRef(std::move(closure)));
}

kit::Ref<KTEnvironment> KTEnvironment::environment()
{
    return environmentWithParent(kit::Ref<KTEnvironment>(&builtInEnvironment()));
}

kit::Ref<KTEnvironment> KTEnvironment::environmentWithParent(kit::Ref<KTEnvironment> parent, Store store,
                                                             std::uint32_t restrictions)
{
    KTRegisterLibraryClasses();
    // The constructor takes the store as it is, and a table can be filled with null values, so
    // they are refused here before a scope exists.
    for (const auto &[symbol, value] : store.entries()) {
        if (!value)
            KTRaise(QString::fromLatin1(KTInvalidArgumentException),
                    QStringLiteral("attempt to insert nil value (key: %1)").arg(symbol));
    }
    return kit::Ref<KTEnvironment>(new KTEnvironment(std::move(parent), std::move(store), restrictions));
}

KTEnvironment &KTEnvironment::builtInEnvironment()
{
    // Built on first use, and the language guarantees that concurrent first callers wait for one
    // initialization. The extra retain keeps the count from reaching zero when the temporary
    // references made by environment() go.
    static KTEnvironment *instance = [] {
        KTRegisterLibraryClasses();
        auto *made = new KTBuiltInEnvironment();
        made->retain(); // for the rest of the process
        return made;
    }();
    return *instance;
}

// Makes no nil check of its own: environmentByPushingValues has already refused null values when
// it calls this.
kit::Ref<KTEnvironment> KTEnvironment::makeScope(kit::Ref<KTEnvironment> parent, Store store,
                                                 std::uint32_t restrictions) const
{
    return kit::Ref<KTEnvironment>(new KTEnvironment(std::move(parent), std::move(store), restrictions));
}

// The list only grows until the scope is destroyed. Recording the same closure twice would add a
// second reference and make hasClosuresInUse answer true for it.
void KTEnvironment::addClosure(KTScriptClosure *closure)
{
    if (closure)
        closures_.emplace_back(closure);
}

bool KTEnvironment::hasClosuresInUse() const
{
    // The entry in closures_ accounts for one reference, so a count of 2 means another holder. A
    // variable in this scope's own store counts as such a holder too.
    for (const kit::Ref<KTScriptClosure> &closure : closures_) {
        if (closure->retainCount() > 1)
            return true;
    }
    return false;
}

void KTEnvironment::localSetValue(KTObjectRef value, const QString &symbol)
{
    if (!value)
        KTRaise(QString::fromLatin1(KTInvalidArgumentException),
                QStringLiteral("attempt to insert nil value (key: %1)").arg(symbol));
    // The slot already holds the new value when the old one is handed over for release. For a new
    // name, what is handed over is nil.
    KTReleaseLater(store_.insert(symbol, std::move(value)));
}

void KTEnvironment::setValue(KTObjectRef value, const QString &symbol)
{
    // Stopping before the built-ins is what makes shadowing work: assigning YES in a script's
    // scope finds no holder on the way and falls through to a local entry, leaving the shared one
    // untouched for other scopes.
    for (KTEnvironment *scope = this; scope && scope != &builtInEnvironment();
         scope = scope->parentEnvironment_.get()) {
        if (scope->store_.contains(symbol)) {
            scope->localSetValue(std::move(value), symbol);
            return;
        }
    }
    localSetValue(std::move(value), symbol);
}

void KTEnvironment::setUnretainedValue(kit::Object *object, const QString &symbol)
{
    if (!object)
        KTRaise(QString::fromLatin1(KTInvalidArgumentException),
                QStringLiteral("attempt to insert nil value (key: %1)").arg(symbol));
    // The scope owns the proxy, not the object. Since this is an ordinary assignment, the proxy
    // may replace a value in an outer scope.
    setValue(KTObjectRef(new KTUnretainedObjectProxy(object)), symbol);
}

// Returns a counted copy, so the value survives a later reassignment of the name. An empty result
// means the name is unknown; the script name nil is bound to a KTNull object and is therefore
// found.
KTObjectRef KTEnvironment::valueForSymbol(const QString &symbol) const
{
    for (const KTEnvironment *scope = this; scope; scope = scope->parentEnvironment_.get()) {
        if (const KTObjectRef *value = scope->store_.find(symbol))
            return *value;
    }
    return {};
}

kit::Ref<KTEnvironment> KTEnvironment::environmentByPushingValues(std::span<const KTObjectRef> values,
                                                                  const QStringList &identifiers) const
{
    if (values.size() != static_cast<std::size_t>(identifiers.size()))
        KTRaise(QString::fromLatin1(KTInvalidArgumentException),
                QStringLiteral("%1 values for %2 names").arg(values.size()).arg(identifiers.size()));
    Store store;
    store.reserve(static_cast<std::size_t>(identifiers.size()));
    for (qsizetype i = 0; i < identifiers.size(); ++i) {
        // The span is only borrowed during the call; the store takes its own reference to each
        // value. If an identifier occurs twice, the later value wins.
        const KTObjectRef &value = values[static_cast<std::size_t>(i)];
        if (!value)
            KTRaise(QString::fromLatin1(KTInvalidArgumentException),
                    QStringLiteral("attempt to insert nil value (key: %1)").arg(identifiers[i]));
        store.insert(identifiers[i], value);
    }
    // The cast is needed because the child keeps a counted reference to this scope, which must
    // therefore be owned by references itself. Restrictions are copied now, so changing them here
    // later does not affect the child.
    return makeScope(kit::Ref<KTEnvironment>(const_cast<KTEnvironment *>(this)), std::move(store), restrictions_);
}

// ---- The built-in names ----

KTBuiltInEnvironment::KTBuiltInEnvironment() : KTEnvironment(nullptr, {}, 0)
{
    const KTObjectRef system(KTClassObject::forClass(KTSystem::staticClass()));
    // Binds a plain function name to a selector on the system class object. The string must equal
    // one registered for KTSystem below, including its odd spellings.
    auto maker = [&](const char *selector) {
        return KTClosure::closureWithTarget(system, QString::fromLatin1(selector));
    };
    auto integer = [](std::int32_t value) { return KTNumber::numberWithInt(value); };

    Store &s = store_;
    // A lookup uses the null reference for "not found", so nil needs a real object to be a known
    // name.
    s.insert(QStringLiteral("nil"), KTObjectRef(KTNull::null()));
    s.insert(QStringLiteral("system"), system);
    s.insert(QStringLiteral("NSMakeRect"), maker("makeNSRectWithXCoordinate:yCoordinate:width:height:"));
    s.insert(QStringLiteral("NSMakePoint"), maker("makeNSPointWithXCoordidnate:yCoordinate:"));
    s.insert(QStringLiteral("NSMakeSize"), maker("makeNSSizeWithWidth:height:"));
    s.insert(QStringLiteral("CGRectMake"), maker("makeCGRectWithXCoordinate:yCoordinate:width:height:"));
    s.insert(QStringLiteral("CGPointMake"), maker("makeCGPointWithXCoordidnate:yCoordinate:"));
    s.insert(QStringLiteral("CGSizeMake"), maker("makeCGSizeWithWidth:height:"));
    s.insert(QStringLiteral("NSLog"), maker("log:"));
    s.insert(QStringLiteral("NSNotFound"), integer(2147483647));

    // The window masks from 1 up are separate bits and can be combined: titled 1, closable 2 and
    // resizable 8 make 11.
    const std::pair<const char *, std::int32_t> constants[] = {
        {"NSBorderlessWindowMask", 0},
        {"NSTitledWindowMask", 1},
        {"NSClosableWindowMask", 2},
        {"NSMiniaturizableWindowMask", 4},
        {"NSResizableWindowMask", 8},
        {"NSTexturedBackgroundWindowMask", 256},
        // The window levels of the keys normal, floating, torn-off menu (twice), modal panel, main
        // menu, status, pop-up menu and screen saver.
        {"NSNormalWindowLevel", 0},
        {"NSFloatingWindowLevel", 3},
        {"NSSubmenuWindowLevel", 3},
        {"NSTornOffMenuWindowLevel", 3},
        {"NSModalPanelWindowLevel", 8},
        {"NSMainMenuWindowLevel", 24},
        {"NSStatusWindowLevel", 25},
        {"NSPopUpMenuWindowLevel", 101},
        {"NSScreenSaverWindowLevel", 1000},
        {"NSBackingStoreBuffered", 2},
        {"NSBackingStoreNonretained", 1},
        {"NSBackingStoreRetained", 0},
        {"NSCompositeClear", 0},
        {"NSCompositeCopy", 1},
        {"NSCompositeSourceOver", 2},
        {"NSCompositeSourceIn", 3},
        {"NSCompositeSourceOut", 4},
        {"NSCompositeSourceAtop", 5},
        {"NSCompositeDestinationOver", 6},
        {"NSCompositeDestinationIn", 7},
        {"NSCompositeDestinationOut", 8},
        {"NSCompositeDestinationAtop", 9},
        {"NSCompositeXOR", 10},
        {"NSCompositePlusDarker", 11},
        {"NSCompositeHighlight", 12},
        {"NSCompositePlusLighter", 13},
        {"NSOrderedAscending", -1},
        {"NSOrderedSame", 0},
        {"NSOrderedDescending", 1},
        {"YES", 1},
        {"NO", 0},
    };
    for (const auto &[name, value] : constants)
        s.insert(QString::fromLatin1(name), integer(value));
    s.insert(QStringLiteral("NSDefaultRunLoopMode"),
             KTString::stringWithString(QStringLiteral("kCFRunLoopDefaultMode")));
}

// ---- Proxies ----

KTObjectRef KTUnwrapProxy(const KTObjectRef &object)
{
    // An exact class comparison is enough because the proxy class is final. Null passes through
    // unchanged.
    if (!object || &object->objectClass() != &KTUnretainedObjectProxy::staticClass())
        return object;
    const auto *proxy = static_cast<const KTUnretainedObjectProxy *>(object.get());
    // Takes a counted reference before testing it, so the object cannot go between the test and
    // the return.
    KTObjectRef target = proxy->object();
    if (!target)
        KTRaise(QString::fromLatin1(KTInvalidArgumentException),
                QStringLiteral("the object behind an unretained reference is gone"));
    return target;
}

// ---- KTSystem ----

KT_CLASS(KTSystem, "KTSystem", kit::Object)
{
    using Family = KTStructValue::Family;
    // The point makers' first keyword is spelled "Coordidnate".
    cls.classMethod(QStringLiteral("makeNSPointWithXCoordidnate:yCoordinate:"), &KTSystem::makeNSPoint)
        .classMethod(QStringLiteral("makeNSSizeWithWidth:height:"), &KTSystem::makeNSSize)
        .classMethod(QStringLiteral("makeNSRectWithXCoordinate:yCoordinate:width:height:"), &KTSystem::makeNSRect)
        .classMethod(QStringLiteral("makeCGPointWithXCoordidnate:yCoordinate:"),
                     [](float x, float y) {
                         // The family is named explicitly here, whereas the NS makers return a
                         // bare structure and leave the wrapping to the method binding.
                         return KTStructValue::valueWithPoint({x, y}, Family::CoreGraphics);
                     })
        .classMethod(QStringLiteral("makeCGSizeWithWidth:height:"),
                     [](float w, float h) {
                         return KTStructValue::valueWithSize({w, h}, Family::CoreGraphics);
                     })
        .classMethod(QStringLiteral("makeCGRectWithXCoordinate:yCoordinate:width:height:"),
                     [](float x, float y, float w, float h) {
                         return KTStructValue::valueWithRect({{x, y}, {w, h}}, Family::CoreGraphics);
                     })
        .classMethod(QStringLiteral("log:"), [](kit::Object *object) { KTSystem::log(KTObjectRef(object)); });
}

KTPoint KTSystem::makeNSPoint(float x, float y) { return {x, y}; }

KTSize KTSystem::makeNSSize(float width, float height) { return {width, height}; }

KTRect KTSystem::makeNSRect(float x, float y, float width, float height) { return {{x, y}, {width, height}}; }

// The description is an argument, not the format, so percent signs in a script's text are not read
// as format directives.
void KTSystem::log(const KTObjectRef &object) { RVLog("%@", KTDescription(object.get())); }
