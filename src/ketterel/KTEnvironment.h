#pragma once

// Scopes of names. Each scope maps names to objects and has a parent; the root of every chain is the
// one shared scope of built-in names (nil, system, the point and rectangle makers, NSLog and the
// platform constants). Each scope also carries the restriction mask that decides how far the scripts
// evaluated in it may reach into the application's objects:
//
//   KTRestrictClassNames (1)  an unknown name stands for a class only when the class is available
//   KTRestrictAttributes (2)  property reads and writes need the class's accessible/writable answers
//   KTRestrictMessages   (4)  every send the grammar did not mark safe needs the receiver's class to be
//                             available or to allow the selector (selector closures likewise)
//
// Other bits have no effect. The answers come from KTAvailability.h.
//
// A scope lives while something keeps it: its creator, its child scopes, an evaluation that made it
// for a call (until the evaluation ends, see KTEvaluation.h) or a closure that escaped. When it is
// destroyed it first invalidates the closures made in it.

#include "KTObject.h"
#include "KTValues.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <span>
#include <vector>

class KTScriptClosure;

// The names and values of one scope, in the order they were first stored. Small tables (the scopes of
// closure calls) are searched in order; larger ones keep an index.
class KTSymbolTable
{
public:
    using Entry = std::pair<QString, KTObjectRef>;

    KTSymbolTable() = default;
    KTSymbolTable(std::initializer_list<Entry> entries);

    bool isEmpty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    const std::vector<Entry> &entries() const { return entries_; }
    // The value stored under the name, or null when there is none.
    const KTObjectRef *find(const QString &symbol) const;
    bool contains(const QString &symbol) const { return find(symbol) != nullptr; }
    // Stores the value and answers the one it replaced (nil for a new name).
    KTObjectRef insert(const QString &symbol, KTObjectRef value);
    void reserve(std::size_t size) { entries_.reserve(size); }

private:
    static constexpr std::size_t kIndexedSize = 8;
    std::vector<Entry> entries_;
    QHash<QString, std::size_t> index_; // once the table is larger than kIndexedSize
};

enum KTRestriction : std::uint32_t {
    KTRestrictClassNames = 1,
    KTRestrictAttributes = 2,
    KTRestrictMessages = 4,
    // Every restriction the reports switch on (8 has no effect).
    KTRestrictAll = 15,
};

class KTEnvironment : public kit::Object
{
    KIT_OBJECT(KTEnvironment)
public:
    using Store = KTSymbolTable;

    // A scope whose parent is the built-in environment, with no names and no restrictions.
    static kit::Ref<KTEnvironment> environment();
    static kit::Ref<KTEnvironment> environmentWithParent(kit::Ref<KTEnvironment> parent, Store store = {},
                                                         std::uint32_t restrictions = 0);
    // The root scope of built-in names, made once and kept for the life of the process.
    static KTEnvironment &builtInEnvironment();
    ~KTEnvironment() override;

    // Records a closure made in this scope; the scope keeps it and invalidates it when destroyed.
    void addClosure(KTScriptClosure *closure);
    void setRestrictions(std::uint32_t restrictions) { restrictions_ = restrictions; }
    std::uint32_t restrictions() const { return restrictions_; }

    // Stores in this scope only. nil cannot be stored: it raises an invalid-argument exception.
    void localSetValue(KTObjectRef value, const QString &symbol);
    // Assignment: stores in the nearest scope, from this one outward but never into the built-in
    // environment, that holds the name; else in this scope. Built-in names can be shadowed but not
    // changed.
    void setValue(KTObjectRef value, const QString &symbol);
    // Assigns a proxy that forwards every message to the object without keeping it alive.
    void setUnretainedValue(kit::Object *object, const QString &symbol);
    // The value of the nearest scope that holds the name, or nil.
    KTObjectRef valueForSymbol(const QString &symbol) const;

    // A new scope of the receiver's kind under the receiver, with the names bound to the values
    // (equal counts) and the receiver's restrictions. Closure calls use it, so every call made inside
    // a restricted scope is restricted too.
    kit::Ref<KTEnvironment> environmentByPushingValues(std::span<const KTObjectRef> values,
                                                       const QStringList &identifiers) const;

    const KTEnvironment *parentEnvironment() const { return parentEnvironment_.get(); }
    const Store &store() const { return store_; }
    bool hasClosures() const { return !closures_.empty(); }
    // Whether a closure made here is held by anything but this scope (so that it might still be
    // called).
    bool hasClosuresInUse() const;

protected:
    KTEnvironment(kit::Ref<KTEnvironment> parent, Store store, std::uint32_t restrictions);
    // Makes the scope environmentByPushingValues answers; a subclass answers its own kind.
    virtual kit::Ref<KTEnvironment> makeScope(kit::Ref<KTEnvironment> parent, Store store,
                                              std::uint32_t restrictions) const;

private:
    friend class KTBuiltInEnvironment;
    Store store_;
    std::vector<kit::Ref<KTScriptClosure>> closures_;
    kit::Ref<KTEnvironment> parentEnvironment_;
    std::uint32_t restrictions_;
};

class KTBuiltInEnvironment final : public KTEnvironment
{
    KIT_OBJECT(KTBuiltInEnvironment)
private:
    friend class KTEnvironment;
    KTBuiltInEnvironment();
};

// Stands for an object without keeping it alive: every message goes to the object. Once the object
// is gone, a message to the proxy raises an invalid-argument exception.
class KTUnretainedObjectProxy final : public kit::Object
{
    KIT_OBJECT(KTUnretainedObjectProxy)
public:
    explicit KTUnretainedObjectProxy(kit::Object *object) : unretainedObject_(object) { }
    // The object, or nil once it is gone.
    KTObjectRef object() const { return unretainedObject_.lock(); }

private:
    kit::WeakRef<kit::Object> unretainedObject_;
};

// The object a proxy stands for (raising when it is gone); any other object as it is.
KTObjectRef KTUnwrapProxy(const KTObjectRef &object);

// The library's helpers for scripts: the structure makers and the log. Class methods only.
class KTSystem final : public kit::Object
{
    KIT_OBJECT(KTSystem)
public:
    static KTPoint makeNSPoint(float x, float y);
    static KTSize makeNSSize(float width, float height);
    static KTRect makeNSRect(float x, float y, float width, float height);
    // Writes the description of the object to the log ("%@").
    static void log(const KTObjectRef &object);

private:
    KTSystem() = default;
};
