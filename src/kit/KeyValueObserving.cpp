// The observation engine.
//
// An observation of key path k1.k2...kn on object O is a chain of path nodes: the node for k1 listens
// to O's key k1 through a key observer registered in O's observation info; when O.k1 is an object, a
// child node does the same for k2 on that object, and so on. When k1 changes, the node rebuilds its
// child on the new value. A key observer of a key that the class declares dependent owns path nodes
// of its own, one per affecting key path, and turns their changes into changes of its key; so
// dependencies follow links and nest.
//
// Re-entrancy: callbacks may end any observation, make new ones, or drop the last reference to an
// observed object. Key observers and observances are reference counted; each dispatch works on a
// copy of the observer list and skips observers detached meanwhile; every call that can reach a
// callback is the last thing a node does with itself.

#include "KeyValueObserving.h"

#include "Assert.h"
#include "Class.h"
#include "KeyValueCoding.h"
#include "ManagedObject.h"

#include <QHash>
#include <QLoggingCategory>
#include <QVarLengthArray>

#include <algorithm>
#include <memory>
#include <vector>

Q_LOGGING_CATEGORY(lcObserving, "kit.observing")

namespace kit {
namespace detail {

// Single-thread reference counting for the engine's own records (used through kit::Ref).
class Counted
{
public:
    void retain() const noexcept { ++refs_; }
    void release() const noexcept
    {
        if (--refs_ == 0)
            delete this;
    }

protected:
    Counted() = default;
    virtual ~Counted() = default;

private:
    mutable int refs_ = 0;
};

namespace {
// Advances with every dispatch, so that a value computed for one observer is shared with the next
// only while no other change was announced in between (a callback may announce one).
thread_local std::uint64_t changeEpoch = 1;
} // namespace

// A change as the announcing object describes it.
struct RawChange
{
    ChangeKind kind = ChangeKind::Setting;
    const IndexSet *indexes = nullptr; // ordered to-many
    const Value *removed = nullptr; // unordered to-many: members leaving
    const Value *added = nullptr; // unordered to-many: members arriving
    Object *source = nullptr;
    QStringView key;
    const QString *keyString = nullptr; // the key held by the key observer delivering the change

    // source->valueForKey(key), computed once for all observers of that very key.
    const Value &sourceValue() const
    {
        if (cachedEpoch_ != changeEpoch) {
            cachedValue_ = source->valueForKey(key);
            cachedEpoch_ = changeEpoch;
        }
        return cachedValue_;
    }

private:
    mutable Value cachedValue_;
    mutable std::uint64_t cachedEpoch_ = 0;
};

// Receives the changes of a key path (an observance, or a key observer for its dependencies).
class Sink
{
public:
    // `atEnd`: the change is of the path's last key (so a to-many kind applies to the path).
    virtual void pathWillChange(const RawChange &change, bool atEnd) = 0;
    virtual void pathDidChange(const RawChange &change, bool atEnd) = 0;
    // The first object of the path is being destroyed.
    virtual void pathRootDestroyed() { }

protected:
    ~Sink() = default;
};

class KeyListener
{
public:
    virtual void keyWillChange(const RawChange &change) = 0;
    virtual void keyDidChange(const RawChange &change) = 0;
    virtual void keyObjectDestroyed() = 0;

protected:
    ~KeyListener() = default;
};

class PathNode;

// One registration for one key of one object.
class KeyObserver final : public Counted, public Sink
{
public:
    KeyObserver(Object *object, QString key, KeyListener *listener);
    void start(int depth);
    // Unregisters; no more calls reach the listener. Harmless twice.
    void detach();
    bool isActive() const noexcept { return listener_ != nullptr; }
    Object *object() const noexcept { return object_; }
    const QString &key() const noexcept { return key_; }

    void sourceWillChange(const RawChange &change)
    {
        if (listener_)
            listener_->keyWillChange(change);
    }
    void sourceDidChange(const RawChange &change)
    {
        if (listener_)
            listener_->keyDidChange(change);
    }
    void sourceDestroyed();

    // Sink, for the affecting key paths: any change of theirs is a change (a setting) of this key.
    void pathWillChange(const RawChange &, bool) override
    {
        if (!listener_)
            return;
        RawChange c;
        c.source = object_;
        c.key = key_;
        c.keyString = &key_;
        listener_->keyWillChange(c);
    }
    void pathDidChange(const RawChange &, bool) override
    {
        if (!listener_)
            return;
        RawChange c;
        c.source = object_;
        c.key = key_;
        c.keyString = &key_;
        listener_->keyDidChange(c);
    }

private:
    ~KeyObserver() override;

    Object *object_;
    QString key_;
    KeyListener *listener_;
    std::vector<std::unique_ptr<PathNode>> dependencies_;
};

// Follows keys[index...] from one object.
class PathNode final : public KeyListener
{
public:
    PathNode(Object *object, std::shared_ptr<const QStringList> keys, qsizetype index, Sink *sink, int depth);
    ~PathNode();
    PathNode(const PathNode &) = delete;
    PathNode &operator=(const PathNode &) = delete;

    bool isAlive() const noexcept { return observer_ && observer_->isActive(); }

    void keyWillChange(const RawChange &change) override
    {
        Sink *sink = sink_;
        sink->pathWillChange(change, isLast());
    }
    void keyDidChange(const RawChange &change) override
    {
        const bool last = isLast();
        if (!last)
            rebuildChild();
        Sink *sink = sink_;
        sink->pathDidChange(change, last); // may destroy this node
    }
    void keyObjectDestroyed() override
    {
        child_.reset();
        if (index_ == 0) {
            Sink *sink = sink_;
            sink->pathRootDestroyed(); // may destroy this node
        }
    }

private:
    bool isLast() const noexcept { return index_ + 1 >= keys_->size(); }
    void rebuildChild();

    Ref<KeyObserver> observer_;
    std::shared_ptr<const QStringList> keys_;
    qsizetype index_;
    Sink *sink_;
    int depth_;
    std::unique_ptr<PathNode> child_;
};

// One observation made with Object::observe.
class Observance final : public Counted, public Sink
{
public:
    Observance(const Object *root, QString keyPath, ObservingOptions options, ObservationCallback callback);
    void start(const Object *observer);
    void invalidate() noexcept;
    bool isValid() const noexcept { return !invalidated_ && root_ && root_->isAlive(); }
    const QString &keyPath() const noexcept { return keyPath_; }

    void pathWillChange(const RawChange &change, bool atEnd) override;
    void pathDidChange(const RawChange &change, bool atEnd) override;
    void pathRootDestroyed() override { invalidate(); }

private:
    struct Pending
    {
        const Object *source;
        const QString *key; // the announcing key observer's key: one per will/did pair
        ChangeKind kind;
        std::optional<IndexSet> indexes;
        Value oldValue;
    };

    ~Observance() override = default;
    Value currentValue() const { return rootObject_->valueForKeyPath(keyPath_); }
    // The path's value at a change of its last key: shared among the observers of a plain key.
    Value valueAt(const RawChange &change) const
    {
        return singleKey_ && change.source == rootObject_ ? change.sourceValue() : currentValue();
    }
    void deliver(const Change &change);

    const Object *rootObject_;
    QString keyPath_;
    ObservingOptions options_;
    ObservationCallback callback_;
    std::unique_ptr<PathNode> root_;
    std::vector<Pending> pending_;
    DeathWatch observerWatch_;
    int delivering_ = 0;
    bool invalidated_ = false;
    bool singleKey_ = false;
};

class WatchRecord final : public Counted
{
public:
    WatchRecord(const Object *object, std::function<void()> callback) : object_(object), callback_(std::move(callback))
    { }
    bool isActive() const noexcept { return object_ != nullptr; }
    void cancel() noexcept;
    void fire();
    const Object *object() const noexcept { return object_; }

private:
    friend struct ObservationAccess;
    const Object *object_;
    std::function<void()> callback_;
    bool firing_ = false;
};

// What an observed object keeps: its key observers, by key, the watches of its destruction and the
// set mutations announced but not yet finished.
struct ObservationInfo
{
    struct KeyEntry
    {
        QString key;
        std::vector<Ref<KeyObserver>> observers;
    };
    struct PendingMutation
    {
        QString key;
        ChangeKind kind;
        Value removed;
        Value added;
    };

    std::vector<KeyEntry> entries;
    std::vector<Ref<WatchRecord>> watches;
    std::vector<PendingMutation> mutations;

    KeyEntry *find(QStringView key)
    {
        for (KeyEntry &e : entries)
            if (sameKey(e.key, key))
                return &e;
        return nullptr;
    }
    bool isEmpty() const noexcept { return entries.empty() && watches.empty() && mutations.empty(); }
};

namespace {

constexpr int kMaxDependencyDepth = 32;
// The (object, key) pairs whose dependencies are being set up, outermost first.
thread_local std::vector<std::pair<const Object *, QString>> dependencyChain;

ObservationInfo &infoOf(const Object *object)
{
    ObservationInfo *&info = ObservationAccess::info(object);
    if (!info)
        info = new ObservationInfo();
    return *info;
}

void dropInfoIfEmpty(const Object *object)
{
    ObservationInfo *&info = ObservationAccess::info(object);
    if (info && info->isEmpty()) {
        delete info;
        info = nullptr;
    }
}

void addKeyObserver(Object *object, KeyObserver *observer)
{
    ObservationInfo &info = infoOf(object);
    ObservationInfo::KeyEntry *entry = info.find(observer->key());
    if (!entry) {
        info.entries.push_back({observer->key(), {}});
        entry = &info.entries.back();
    }
    entry->observers.emplace_back(observer);
}

void removeKeyObserver(Object *object, KeyObserver *observer)
{
    ObservationInfo *info = ObservationAccess::info(object);
    if (!info)
        return;
    auto entryIt = std::find_if(info->entries.begin(), info->entries.end(),
                                [&](const ObservationInfo::KeyEntry &e) { return e.key == observer->key(); });
    if (entryIt == info->entries.end())
        return;
    auto &list = entryIt->observers;
    auto it = std::find_if(list.begin(), list.end(), [&](const Ref<KeyObserver> &k) { return k.get() == observer; });
    if (it != list.end())
        list.erase(it); // may release the last reference other than the caller's
    if (list.empty())
        info->entries.erase(entryIt);
    dropInfoIfEmpty(object);
}

// Keeps the object alive during a dispatch when it is reference counted.
Ref<Object> holdDuringDispatch(Object *object)
{
    if (ObservationAccess::retainCount(object) > 0 && !ObservationAccess::isDestroying(object))
        return Ref<Object>(object);
    return {};
}

void dispatch(Object *object, const RawChange &change, bool will)
{
    ObservationInfo *info = ObservationAccess::info(object);
    if (!info)
        return;
    ObservationInfo::KeyEntry *entry = info->find(change.key);
    if (!entry || entry->observers.empty())
        return;
    const Ref<Object> hold = holdDuringDispatch(object);
    ++changeEpoch;
    // The list may change while callbacks run; work on a copy and skip the detached.
    const QVarLengthArray<Ref<KeyObserver>, 8> observers(entry->observers.begin(), entry->observers.end());
    RawChange c = change;
    for (const Ref<KeyObserver> &k : observers) {
        if (!k->isActive())
            continue;
        c.keyString = &k->key(); // lives as long as the observer
        if (will)
            k->sourceWillChange(c);
        else
            k->sourceDidChange(c);
    }
}

bool hasKeyObservers(const Object *object, QStringView key)
{
    ObservationInfo *info = ObservationAccess::info(object);
    if (!info)
        return false;
    ObservationInfo::KeyEntry *entry = info->find(key);
    return entry && !entry->observers.empty();
}

// The keys of a key path. The lists are immutable and shared: the many observations of one path
// (every position observes its instrument's quote through the same few) split it once. The cache
// is bounded, for scripts that observe paths of their own making.
std::shared_ptr<const QStringList> keysOfPath(const QString &path)
{
    constexpr qsizetype kMaxCachedPaths = 256;
    thread_local QHash<QString, std::shared_ptr<const QStringList>> cache;
    if (const auto it = cache.constFind(path); it != cache.constEnd())
        return it.value();
    if (cache.size() >= kMaxCachedPaths)
        cache.clear();
    auto keys = std::make_shared<const QStringList>(path.split(QLatin1Char('.')));
    cache.insert(path, keys);
    return keys;
}

// The members of a set or an array value.
const Array &membersOf(const Value &v) { return v.isSet() ? v.toSet().values() : v.toArray(); }

bool containsMember(const Value &collection, const Value &member)
{
    if (collection.isSet())
        return collection.toSet().contains(member);
    const Array &a = collection.toArray();
    return std::find(a.begin(), a.end(), member) != a.end();
}

Value membersAt(const Value &collection, const IndexSet &indexes)
{
    Array out;
    out.reserve(indexes.count());
    indexes.forEach([&](std::size_t i) { out.push_back(collection.at(i)); });
    return Value(std::move(out));
}

} // namespace

// ---- KeyObserver ----

KeyObserver::KeyObserver(Object *object, QString key, KeyListener *listener)
    : object_(object), key_(std::move(key)), listener_(listener)
{ }

void KeyObserver::start(int depth)
{
    // A key that (through other keys) depends on itself: the outer observer of the very same key
    // already tells its changes, so this one stays out.
    for (const auto &[object, key] : dependencyChain) {
        if (object == object_ && key == key_) {
            qCWarning(lcObserving) << "the dependent keys of" << object_->objectClass().name() << "form a cycle through"
                                   << key_;
            listener_ = nullptr;
            object_ = nullptr;
            return;
        }
    }
    addKeyObserver(object_, this);
    const Class &cls = object_->objectClass();
    QStringList affecting = cls.keyPathsForValuesAffectingValueForKey(key_);
    const QString &forward = cls.undefinedKeyForwardingKey();
    if (!forward.isEmpty() && key_ != forward && !cls.property(key_) && !cls.method(key_))
        affecting << forward + QLatin1Char('.') + key_;
    if (affecting.isEmpty())
        return;
    if (depth >= kMaxDependencyDepth) {
        qCWarning(lcObserving) << "dependent keys of" << cls.name() << "nest too deep at" << key_
                               << "; the deeper dependencies are not followed";
        return;
    }
    dependencyChain.emplace_back(object_, key_);
    for (const QString &path : affecting) {
        dependencies_.push_back(std::make_unique<PathNode>(object_, keysOfPath(path), 0, this, depth + 1));
    }
    dependencyChain.pop_back();
}

KeyObserver::~KeyObserver() = default;

void KeyObserver::detach()
{
    if (!listener_ && !object_)
        return;
    listener_ = nullptr;
    const Ref<KeyObserver> hold(this);
    dependencies_.clear();
    if (Object *o = std::exchange(object_, nullptr))
        removeKeyObserver(o, this);
}

void KeyObserver::sourceDestroyed()
{
    // The object is going: forget it first, so that nothing reaches its observation info again.
    object_ = nullptr;
    dependencies_.clear();
    if (KeyListener *l = std::exchange(listener_, nullptr))
        l->keyObjectDestroyed();
}

// ---- PathNode ----

PathNode::PathNode(Object *object, std::shared_ptr<const QStringList> keys, qsizetype index, Sink *sink, int depth)
    : keys_(std::move(keys)), index_(index), sink_(sink), depth_(depth)
{
    const QString &key = keys_->at(index_);
    if (key.isEmpty() || key.startsWith(QLatin1Char('@')))
        return; // operators and empty keys are not observed
    observer_ = Ref<KeyObserver>(new KeyObserver(object, key, this));
    observer_->start(depth_);
    if (!isLast())
        rebuildChild();
}

PathNode::~PathNode()
{
    child_.reset();
    if (observer_)
        observer_->detach();
}

void PathNode::rebuildChild()
{
    child_.reset();
    Object *object = observer_ ? observer_->object() : nullptr;
    if (!object || !observer_->isActive())
        return;
    const QString &nextKey = keys_->at(index_ + 1);
    if (nextKey.isEmpty() || nextKey.startsWith(QLatin1Char('@')))
        return;
    const Value next = object->valueForKey(keys_->at(index_));
    if (Object *nextObject = next.toObject(); nextObject && !isMarker(next))
        child_ = std::make_unique<PathNode>(nextObject, keys_, index_ + 1, sink_, depth_);
}

// ---- Observance ----

Observance::Observance(const Object *root, QString keyPath, ObservingOptions options, ObservationCallback callback)
    : rootObject_(root), keyPath_(std::move(keyPath)), options_(options), callback_(std::move(callback)),
      singleKey_(!keyPath_.contains(QLatin1Char('.')))
{ }

void Observance::start(const Object *observer)
{
    std::shared_ptr<const QStringList> keys = keysOfPath(keyPath_);
    {
        // A new observation starts its own dependency chain (a getter may observe while one is set up).
        std::vector<std::pair<const Object *, QString>> outer;
        outer.swap(dependencyChain);
        root_ = std::make_unique<PathNode>(const_cast<Object *>(rootObject_), std::move(keys), 0, this, 0);
        outer.swap(dependencyChain);
    }
    if (observer) {
        observerWatch_ = DeathWatch(observer, [this] { invalidate(); });
    }
    if (options_ & ObservingInitial) {
        Change c;
        c.kind = ChangeKind::Setting;
        if (options_ & ObservingNew)
            c.newValue = currentValue();
        deliver(c);
    }
}

void Observance::invalidate() noexcept
{
    if (invalidated_)
        return;
    invalidated_ = true;
    const Ref<Observance> hold(this);
    root_.reset();
    pending_.clear();
    observerWatch_.cancel();
    if (delivering_ == 0)
        callback_ = nullptr;
}

void Observance::deliver(const Change &change)
{
    if (!callback_)
        return;
    const Ref<Observance> hold(this);
    ++delivering_;
    callback_(change);
    --delivering_;
    if (invalidated_ && delivering_ == 0)
        callback_ = nullptr; // let what the callback captured go
}

void Observance::pathWillChange(const RawChange &change, bool atEnd)
{
    if (!isValid())
        return;
    Pending p{change.source, change.keyString, atEnd ? change.kind : ChangeKind::Setting, std::nullopt, Value()};
    if (atEnd && change.indexes)
        p.indexes = *change.indexes;
    if (options_ & ObservingOld) {
        switch (p.kind) {
        case ChangeKind::Setting:
            if (!(options_ & ObservingMembersOnly))
                p.oldValue = atEnd ? valueAt(change) : currentValue();
            break;
        case ChangeKind::Removal:
        case ChangeKind::Replacement:
            if (change.indexes)
                p.oldValue = membersAt(change.sourceValue(), *change.indexes);
            else if (change.removed)
                p.oldValue = *change.removed;
            break;
        case ChangeKind::Insertion:
            break;
        }
    }
    pending_.push_back(p);
    if (options_ & ObservingPrior) {
        Change c;
        c.kind = p.kind;
        c.oldValue = p.oldValue;
        c.indexes = p.indexes;
        c.isPrior = true;
        c.object = rootObject_;
        c.keyPath = keyPath_;
        deliver(c);
    }
}

void Observance::pathDidChange(const RawChange &change, bool atEnd)
{
    if (!isValid())
        return;
    Change c;
    c.object = rootObject_;
    c.keyPath = keyPath_;
    auto it = std::find_if(pending_.rbegin(), pending_.rend(),
                           [&](const Pending &p) { return p.source == change.source && p.key == change.keyString; });
    if (it != pending_.rend()) {
        c.kind = it->kind;
        c.indexes = std::move(it->indexes);
        c.oldValue = std::move(it->oldValue);
        pending_.erase(std::next(it).base());
    } else {
        // A did without its will: no old value to give.
        c.kind = atEnd ? change.kind : ChangeKind::Setting;
        if (atEnd && change.indexes)
            c.indexes = *change.indexes;
    }
    if (options_ & ObservingNew) {
        switch (c.kind) {
        case ChangeKind::Setting:
            if (!(options_ & ObservingMembersOnly))
                c.newValue = atEnd ? valueAt(change) : currentValue();
            break;
        case ChangeKind::Insertion:
        case ChangeKind::Replacement:
            if (change.indexes)
                c.newValue = membersAt(change.sourceValue(), *change.indexes);
            else if (change.added)
                c.newValue = *change.added;
            break;
        case ChangeKind::Removal:
            break;
        }
    }
    deliver(c);
}

// ---- WatchRecord ----

void WatchRecord::cancel() noexcept
{
    if (const Object *o = std::exchange(object_, nullptr)) {
        const Ref<WatchRecord> hold(this);
        if (ObservationInfo *info = ObservationAccess::info(o)) {
            auto &list = info->watches;
            auto it =
                std::find_if(list.begin(), list.end(), [&](const Ref<WatchRecord> &w) { return w.get() == this; });
            if (it != list.end())
                list.erase(it);
            dropInfoIfEmpty(o);
        }
    }
    if (!firing_)
        callback_ = nullptr;
}

void WatchRecord::fire()
{
    if (!object_)
        return;
    object_ = nullptr;
    const Ref<WatchRecord> hold(this);
    firing_ = true;
    if (callback_)
        callback_();
    firing_ = false;
    callback_ = nullptr;
}

// ---- Object teardown ----

void ObservationAccess::objectDestroyed(Object *object)
{
    // Repeat in case a callback observed the object again while it was going.
    while (ObservationInfo *info = std::exchange(object->observation_, nullptr)) {
        std::unique_ptr<ObservationInfo> owned(info);
        for (auto &entry : owned->entries) {
            for (const Ref<KeyObserver> &k : entry.observers)
                if (k->object() == object)
                    k->sourceDestroyed();
        }
        for (const Ref<WatchRecord> &w : owned->watches) {
            // The record no longer sits in the object's list (that list is going with `owned`).
            w->fire();
        }
    }
}

} // namespace detail

// ---- Object's observing interface ----
//
// Observations are made, and changes of observed objects announced, on the main thread. An object
// that nobody observes may be made and filled on another thread (a download's parsed quotes) and
// handed over; its change notices then touch no observation state and are not checked.

Observation Object::observe(QStringView keyPath, ObservingOptions options, ObservationCallback callback) const
{
    return observe(keyPath, options, nullptr, std::move(callback));
}

Observation Object::observe(QStringView keyPath, ObservingOptions options, const Object *observer,
                            ObservationCallback callback) const
{
    KIT_ASSERT_MAIN_THREAD();
    Ref<detail::Observance> o(new detail::Observance(this, keyPath.toString(), options, std::move(callback)));
    o->start(observer);
    return Observation(o.take());
}

void Object::willChangeValueForKey(QStringView key)
{
    if (!observation_ || isDestroying())
        return;
    KIT_ASSERT_MAIN_THREAD();
    detail::RawChange c;
    c.source = this;
    c.key = key;
    detail::dispatch(this, c, true);
}

void Object::didChangeValueForKey(QStringView key)
{
    if (!observation_ || isDestroying())
        return;
    KIT_ASSERT_MAIN_THREAD();
    detail::RawChange c;
    c.source = this;
    c.key = key;
    detail::dispatch(this, c, false);
}

void Object::willChange(ChangeKind kind, const IndexSet &indexes, QStringView key)
{
    if (!observation_ || isDestroying())
        return;
    KIT_ASSERT_MAIN_THREAD();
    detail::RawChange c;
    c.kind = kind;
    c.indexes = &indexes;
    c.source = this;
    c.key = key;
    detail::dispatch(this, c, true);
}

void Object::didChange(ChangeKind kind, const IndexSet &indexes, QStringView key)
{
    if (!observation_ || isDestroying())
        return;
    KIT_ASSERT_MAIN_THREAD();
    detail::RawChange c;
    c.kind = kind;
    c.indexes = &indexes;
    c.source = this;
    c.key = key;
    detail::dispatch(this, c, false);
}

namespace {

// A managed object answers whether an object is a member of one of its to-many relationships at
// once: adding to or removing from a large relationship then costs nothing like reading all of it.
const ManagedObject *relationshipOwner(const Object *object, QStringView key)
{
    const auto *managed = dynamic_cast<const ManagedObject *>(object);
    if (!managed || !managed->entity() || object->objectClass().property(key))
        return nullptr;
    const PropertyDescription *property = managed->entity()->property(key);
    const RelationshipDescription *relationship = property ? property->asRelationship() : nullptr;
    return relationship && relationship->isToMany() ? managed : nullptr;
}

// Notes the key's pending mutation and tells the observers that it is coming.
void announceWillChange(Object *object, QStringView key, ChangeKind kind, Value removed, Value added)
{
    detail::ObservationInfo &info = detail::infoOf(object);
    info.mutations.push_back({key.toString(), kind, std::move(removed), std::move(added)});
    const detail::ObservationInfo::PendingMutation &m = info.mutations.back();
    // Copies: the pending list may grow (and move) while observers run.
    const Value removedValue = m.removed, addedValue = m.added;
    detail::RawChange c;
    c.kind = kind;
    c.removed = &removedValue;
    c.added = &addedValue;
    c.source = object;
    c.key = key;
    detail::dispatch(object, c, true);
}

} // namespace

void Object::willChangeValueForKey(QStringView key, SetMutation mutation, const Value &objects)
{
    if (!observation_ || isDestroying() || !detail::hasKeyObservers(this, key))
        return;
    KIT_ASSERT_MAIN_THREAD();
    const Array &given = detail::membersOf(objects);
    if (mutation == SetMutation::Union || mutation == SetMutation::Minus) {
        if (const ManagedObject *owner = relationshipOwner(this, key)) {
            Set changed;
            for (const Value &v : given) {
                const auto *member = dynamic_cast<const ManagedObject *>(v.toObject());
                if (member && owner->containsObject(key, member) == (mutation == SetMutation::Minus))
                    changed.insert(v);
            }
            const ChangeKind kind = mutation == SetMutation::Union ? ChangeKind::Insertion : ChangeKind::Removal;
            if (mutation == SetMutation::Union)
                announceWillChange(this, key, kind, Value(Set()), Value(std::move(changed)));
            else
                announceWillChange(this, key, kind, Value(std::move(changed)), Value(Set()));
            return;
        }
    }
    const Value current = valueForKey(key);
    Set removed, added;
    ChangeKind kind = ChangeKind::Setting;
    switch (mutation) {
    case SetMutation::Union:
        kind = ChangeKind::Insertion;
        for (const Value &v : given)
            if (!detail::containsMember(current, v))
                added.insert(v);
        break;
    case SetMutation::Minus:
        kind = ChangeKind::Removal;
        for (const Value &v : given)
            if (detail::containsMember(current, v))
                removed.insert(v);
        break;
    case SetMutation::Intersect:
        kind = ChangeKind::Removal;
        for (const Value &v : detail::membersOf(current))
            if (!detail::containsMember(objects, v))
                removed.insert(v);
        break;
    case SetMutation::Set:
        kind = ChangeKind::Replacement;
        for (const Value &v : detail::membersOf(current))
            if (!detail::containsMember(objects, v))
                removed.insert(v);
        for (const Value &v : given)
            if (!detail::containsMember(current, v))
                added.insert(v);
        break;
    }
    announceWillChange(this, key, kind, Value(std::move(removed)), Value(std::move(added)));
}

void Object::willChangeMembers(QStringView key, Set removed, Set added)
{
    if (!observation_ || isDestroying() || !detail::hasKeyObservers(this, key))
        return;
    KIT_ASSERT_MAIN_THREAD();
    const ChangeKind kind = removed.isEmpty() ? ChangeKind::Insertion
        : added.isEmpty()                     ? ChangeKind::Removal
                                              : ChangeKind::Replacement;
    announceWillChange(this, key, kind, Value(std::move(removed)), Value(std::move(added)));
}

bool Object::isObservedForKey(QStringView key) const noexcept
{
    return observation_ && detail::hasKeyObservers(this, key);
}

void Object::didChangeValueForKey(QStringView key, SetMutation mutation, const Value &objects)
{
    (void)objects;
    if (!observation_ || isDestroying())
        return;
    KIT_ASSERT_MAIN_THREAD();
    detail::RawChange c;
    c.source = this;
    c.key = key;
    Value removed, added;
    detail::ObservationInfo &info = *observation_;
    auto it = std::find_if(info.mutations.rbegin(), info.mutations.rend(),
                           [&](const detail::ObservationInfo::PendingMutation &m) { return m.key == key; });
    if (it != info.mutations.rend()) {
        c.kind = it->kind;
        removed = std::move(it->removed);
        added = std::move(it->added);
        info.mutations.erase(std::next(it).base());
        detail::dropInfoIfEmpty(this);
    } else {
        switch (mutation) {
        case SetMutation::Union:
            c.kind = ChangeKind::Insertion;
            break;
        case SetMutation::Minus:
        case SetMutation::Intersect:
            c.kind = ChangeKind::Removal;
            break;
        case SetMutation::Set:
            c.kind = ChangeKind::Replacement;
            break;
        }
    }
    c.removed = &removed;
    c.added = &added;
    if (observation_)
        detail::dispatch(this, c, false);
}

// ---- Change ----

Value Change::toDictionary() const
{
    Dictionary d;
    d.insert(Value("kind"), Value(static_cast<int>(kind)));
    if (!newValue.isNull())
        d.insert(Value("new"), newValue);
    if (!oldValue.isNull())
        d.insert(Value("old"), oldValue);
    if (indexes) {
        Array list;
        indexes->forEach([&](std::size_t i) { list.emplace_back(static_cast<unsigned long long>(i)); });
        d.insert(Value("indexes"), Value(std::move(list)));
    }
    if (isPrior)
        d.insert(Value("notificationIsPrior"), Value(true));
    return Value(std::move(d));
}

// ---- Observation ----

Observation::Observation(detail::Observance *observance) noexcept : observance_(observance) { }

Observation::Observation(Observation &&other) noexcept : observance_(std::exchange(other.observance_, nullptr)) { }

Observation &Observation::operator=(Observation &&other) noexcept
{
    if (this != &other) {
        invalidate();
        observance_ = std::exchange(other.observance_, nullptr);
    }
    return *this;
}

Observation::~Observation() { invalidate(); }

void Observation::invalidate() noexcept
{
    if (detail::Observance *o = std::exchange(observance_, nullptr)) {
        o->invalidate();
        o->release();
    }
}

bool Observation::isValid() const noexcept { return observance_ && observance_->isValid(); }

const QString &Observation::keyPath() const noexcept
{
    static const QString none;
    return observance_ ? observance_->keyPath() : none;
}

// ---- DeathWatch ----

DeathWatch::DeathWatch(const Object *object, std::function<void()> onDestroyed)
{
    if (!object || detail::ObservationAccess::isDestroying(object))
        return;
    auto *record = new detail::WatchRecord(object, std::move(onDestroyed));
    record->retain(); // this handle's reference
    detail::infoOf(object).watches.emplace_back(record);
    record_ = record;
}

DeathWatch::DeathWatch(DeathWatch &&other) noexcept : record_(std::exchange(other.record_, nullptr)) { }

DeathWatch &DeathWatch::operator=(DeathWatch &&other) noexcept
{
    if (this != &other) {
        cancel();
        record_ = std::exchange(other.record_, nullptr);
    }
    return *this;
}

DeathWatch::~DeathWatch() { cancel(); }

void DeathWatch::cancel() noexcept
{
    if (detail::WatchRecord *r = std::exchange(record_, nullptr)) {
        r->cancel();
        r->release();
    }
}

bool DeathWatch::isWatching() const noexcept { return record_ && record_->isActive(); }

} // namespace kit
