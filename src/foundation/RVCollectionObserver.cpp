/*
 * Observes a client's collection and chosen key paths of the objects in it, and calls one selector
 * when any of them reports a change. A collection change first brings observedObjects_ up to date
 * by adding, removing or replacing entries and then notifies; a member's change notifies directly.
 * A member added twice has two entries, and each removal takes one away. Entries do not keep their
 * members alive, so dead ones are pruned before addresses are matched. Stopping clears client_,
 * which also silences notifyClient.
 */
#include "RVCollectionObserver.h"

#include "kit/KeyValueCoding.h"

#include <QLoggingCategory>

#include <algorithm>
#include <unordered_map>

Q_LOGGING_CATEGORY(lcCollectionObserver, "rv.collectionobserver")

RVCollectionObserver::RVCollectionObserver(kit::Object *client, QStringView collectionKeyPath,
                                           const QStringList &elementKeyPaths, std::function<void()> selector)
    : collectionKeyPath_(collectionKeyPath.toString()), elementKeyPaths_(elementKeyPaths), client_(client),
      selector_(std::make_shared<const std::function<void()>>(std::move(selector)))
{
    // A null client gives an inert observer: nothing is observed and notifyClient returns at once.
    if (!client_)
        return;
    // client_ is a raw pointer, so it has to be cleared when the client is destroyed.
    clientWatch_ = kit::DeathWatch(client_, [this] { stop(); });
    // Both values are requested because the old one names the members to stop observing and the
    // new one those to start on.
    collectionObservation_ = client_->observe(collectionKeyPath_, kit::ObservingNew | kit::ObservingOld,
                                              [this](const kit::Change &change) { collectionChanged(change); });
    // Members already in the collection produce no change, so they are added here, without a call
    // to the selector.
    const kit::Value current = client_->valueForKeyPath(collectionKeyPath_);
    if (current.isArray() || current.isSet())
        addObserverToObjects(current);
}

RVCollectionObserver::~RVCollectionObserver() { stop(); }

void RVCollectionObserver::stop()
{
    observedObjects_.clear();
    collectionObservation_.invalidate();
    clientWatch_.cancel();
    client_ = nullptr;
}

void RVCollectionObserver::collectionChanged(const kit::Change &change)
{
    // An insertion brings only new members and a removal only old ones; the other two kinds can
    // carry both.
    switch (change.kind) {
    case kit::ChangeKind::Insertion:
        addObserverToObjects(change.newValue);
        break;
    case kit::ChangeKind::Removal:
        removeObserverFromObjects(change.oldValue);
        break;
    case kit::ChangeKind::Setting:
    case kit::ChangeKind::Replacement:
        replaceObservedObjects(change.oldValue, change.newValue);
        break;
    }
    notifyClient(); // last: the client may drop this observer
}

void RVCollectionObserver::addObserverToObjects(const kit::Value &objects)
{
    if (objects.isNull() || kit::isMarker(objects))
        return;
    const kit::Array &members = objects.isSet() ? objects.toSet().values() : objects.toArray();
    for (const kit::Value &member : members) {
        kit::Object *object = member.toObject();
        if (!object || kit::isMarker(member))
            continue; // only objects have key paths to observe
        // The raw pointer serves to match members by identity, the weak reference to tell whether
        // that member still exists.
        ObservedMember entry{object, kit::WeakRef<kit::Object>(object), {}};
        entry.observations.reserve(static_cast<std::size_t>(elementKeyPaths_.size()));
        // No old or new values are requested, as the closure ignores the change. A member entered
        // twice gets a second set of observations.
        for (const QString &path : elementKeyPaths_)
            entry.observations.push_back(object->observe(path, 0, [this](const kit::Change &) { notifyClient(); }));
        observedObjects_.push_back(std::move(entry));
    }
}

void RVCollectionObserver::removeObserverFromObjects(const kit::Value &objects)
{
    if (objects.isNull() || kit::isMarker(objects))
        return;
    pruneDestroyedMembers();
    const kit::Array &members = objects.isSet() ? objects.toSet().values() : objects.toArray();
    // One entry per member un-observed (the first one met), so that the list keeps one entry per
    // observation in force. Counted in one pass over the list, however many members leave.
    std::unordered_map<const kit::Object *, std::size_t> leaving;
    leaving.reserve(members.size());
    for (const kit::Value &member : members)
        if (const kit::Object *object = member.toObject())
            ++leaving[object];
    if (leaving.empty())
        return;
    // With entries A, B, A and A leaving once, the first A is erased and its count drops to 0, so
    // the second A stays observed.
    std::erase_if(observedObjects_, [&](const ObservedMember &m) {
        auto it = leaving.find(m.object);
        if (it == leaving.end() || it->second == 0)
            return false;
        --it->second;
        return true;
    });
    // What remains above zero had no entry left to erase. It is logged and otherwise ignored, so
    // the client is still notified.
    for (const auto &[object, missing] : leaving) {
        if (missing == 0)
            continue;
        qCWarning(lcCollectionObserver).noquote()
            << QStringLiteral("%1: exception = %2 was not observed for %3")
                   .arg(QLatin1String(Q_FUNC_INFO), object->description(), elementKeyPaths_.join(u", "));
    }
}

// The old members leave and the new ones join, as a removal followed by an insertion would have it,
// but members in both keep the observations they have: a collection announced as set again with
// mostly the same members costs the members that changed, not all of them.
void RVCollectionObserver::replaceObservedObjects(const kit::Value &oldObjects, const kit::Value &newObjects)
{
    // Returns a pointer into the given value, not a copy, with null standing for no collection;
    // the arguments must outlive its use.
    const auto membersOf = [](const kit::Value &objects) -> const kit::Array * {
        if (objects.isNull() || kit::isMarker(objects))
            return nullptr;
        return objects.isSet() ? &objects.toSet().values() : &objects.toArray();
    };
    const kit::Array *leaving = membersOf(oldObjects);
    const kit::Array *joining = membersOf(newObjects);
    // Nothing leaves, as when a collection is set for the first time, so this is a plain
    // insertion.
    if (!leaving || leaving->empty()) {
        addObserverToObjects(newObjects);
        return;
    }
    if (!joining || joining->empty()) {
        removeObserverFromObjects(oldObjects);
        return;
    }
    pruneDestroyedMembers();
    struct Count
    {
        // current counts the entries in the list, leaving and joining the occurrences in the old
        // and new collection, and target the entries wanted afterwards.
        std::size_t current = 0, leaving = 0, joining = 0, target = 0;
    };
    std::unordered_map<const kit::Object *, Count> counts;
    counts.reserve(leaving->size() + joining->size());
    for (const kit::Value &member : *leaving)
        if (const kit::Object *object = member.toObject())
            ++counts[object].leaving;
    for (const kit::Value &member : *joining)
        if (kit::Object *object = member.toObject(); object && !kit::isMarker(member))
            ++counts[object].joining;
    // Entries of members in neither collection are not counted, and so are left alone.
    for (const ObservedMember &m : observedObjects_)
        if (auto it = counts.find(m.object); it != counts.end())
            ++it->second.current;
    // Entries to drop: a member keeps max(current - leaving, 0) + joining of them.
    std::unordered_map<const kit::Object *, std::size_t> surplus;
    for (auto &[object, c] : counts) {
        if (c.leaving > c.current)
            qCWarning(lcCollectionObserver).noquote()
                << QStringLiteral("%1: exception = %2 was not observed for %3")
                       .arg(QLatin1String(Q_FUNC_INFO), object->description(), elementKeyPaths_.join(u", "));
        // The comparison guards an unsigned subtraction that would wrap. With current 2, leaving 2
        // and joining 1 the target is 1, so one entry is surplus; with 1, 1 and 1 the entry stays
        // as it is.
        c.target = (c.current > c.leaving ? c.current - c.leaving : 0) + c.joining;
        if (c.target < c.current)
            surplus.emplace(object, c.current - c.target);
    }
    if (!surplus.empty())
        std::erase_if(observedObjects_, [&](const ObservedMember &m) {
            auto it = surplus.find(m.object);
            if (it == surplus.end() || it->second == 0)
                return false;
            --it->second;
            return true;
        });
    // Entries to add, in the order the new members come.
    kit::Array added;
    for (const kit::Value &member : *joining) {
        kit::Object *object = member.toObject();
        if (!object || kit::isMarker(member))
            continue;
        Count &c = counts[object];
        // current still holds the count from before the erasing, so a member with surplus entries
        // fails this test. With current 1, target 2 and the member twice in the new collection,
        // the first occurrence is added and the second is not.
        if (c.current < c.target) {
            added.push_back(member);
            ++c.current;
        }
    }
    if (!added.empty())
        addObserverToObjects(kit::Value(std::move(added)));
}

void RVCollectionObserver::pruneDestroyedMembers()
{
    // A destroyed member's address may be taken by a new object: forget it before matching.
    std::erase_if(observedObjects_, [](const ObservedMember &m) { return m.ref.expired(); });
}

void RVCollectionObserver::notifyClient()
{
    // The client may be gone or the observer stopped; there is then nobody to tell.
    if (!client_)
        return;
    // A copy: the call may destroy this observer.
    const std::shared_ptr<const std::function<void()>> selector = selector_;
    if (*selector)
        (*selector)();
}

std::size_t RVCollectionObserver::observedObjectCount() const
{
    // Dead entries stay in the list until the next removal or replacement prunes them, so they are
    // left out of the count.
    return static_cast<std::size_t>(std::count_if(observedObjects_.begin(), observedObjects_.end(),
                                                  [](const ObservedMember &m) { return !m.ref.expired(); }));
}

std::size_t RVCollectionObserver::observationCount(const kit::Object *member) const
{
    // The address alone is not enough, since a new object may sit where a destroyed member was.
    return static_cast<std::size_t>(
        std::count_if(observedObjects_.begin(), observedObjects_.end(),
                      [&](const ObservedMember &m) { return m.object == member && !m.ref.expired(); }));
}
