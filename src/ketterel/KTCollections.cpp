/*
 * Implements the container objects that scripts work with and registers the selectors they answer
 * to. Script calls enter through the KT_CLASS blocks, which wrap raw object pointers in references
 * and pass closure work to KTCollectionMethods. Dictionaries and map tables store their entries in
 * a KTObjectMap and sets in a KTObjectSet, each pairing an insertion-ordered vector with a hash
 * index, while arrays hold a plain vector. Objects that hold references are tracked from
 * construction and untracked first thing in their destructor, before the members go to
 * KTReleaseLater. Work on many members is counted through KTEvaluation::work, and growth is
 * charged through chargeMemory.
 */
#include "KTCollections.h"

#include "KTEvaluation.h"

#include "KTBridge.h"
#include "KTClosure.h"
#include "KTCollectionMethods.h"
#include "KTCycles.h"
#include "KTException.h"
#include "KTValues.h"

#include <QStringList>

#include <utility>

namespace M = KTCollectionMethods;

namespace {

// Does not return, so the code after a nil check can rely on the object being there without an
// else branch.
[[noreturn]] void refuseNil()
{
    KTRaise(QString::fromLatin1(KTInvalidArgumentException), QStringLiteral("attempt to insert nil object"));
}

// The second number is the member count, not the last valid index: asking an array of three
// members for index 3 reports "index (3) beyond bounds (3)".
[[noreturn]] void outOfRange(std::size_t index, std::size_t count)
{
    KTRaise(QString::fromLatin1(KTRangeException),
            kit::format("index (%u) beyond bounds (%u)", static_cast<unsigned long long>(index),
                        static_cast<unsigned long long>(count)));
}

// Dictionaries keep immutable copies of mutable keys, so that a key cannot change under them.
KTObjectRef copiedKey(const KTObjectRef &key)
{
    // The immutable arrays, sets and dictionaries here return themselves from immutableCopy, so
    // for them this costs one more reference and no copy. A key that is not a KTValueObject is
    // stored as it is.
    if (const auto *value = dynamic_cast<const KTValueObject *>(key.get()))
        return value->immutableCopy();
    return key;
}

using Objects = std::vector<KTObjectRef>;

kit::Ref<KTMutableArray> mutableArray(Objects objects) { return KTMutableArray::arrayWithObjects(std::move(objects)); }

kit::Ref<KTMutableSet> mutableSet(const Objects &objects) { return KTMutableSet::setWithObjects(objects); }

// Returns a vector of its own, which lets do: run a closure over the keys while that closure
// changes the dictionary: the loop does not walk the live entries.
std::vector<KTObjectRef> keysOf(const std::vector<KTObjectMap::Entry> &entries)
{
    std::vector<KTObjectRef> keys;
    keys.reserve(entries.size());
    for (const auto &entry : entries)
        keys.push_back(entry.first);
    return keys;
}

} // namespace

// ---- KTObjectMap and KTObjectSet ----

KTObjectRef KTObjectMap::find(const KTObjectRef &key) const
{
    // The index gives the position of the key in entries_, and the value is read from there. Nil
    // can stand for "absent" because the containers refuse nil values before they call insert.
    auto it = index_.find(key);
    return it == index_.end() ? KTObjectRef() : entries_[it->second].second;
}

void KTObjectMap::insert(const KTObjectRef &key, KTObjectRef value)
{
    auto it = index_.find(key);
    if (it != index_.end()) {
        // Only the value changes. The key object stored first stays, even if the new one is a
        // different object that compares equal, and so do its position and the index.
        entries_[it->second].second = std::move(value);
        return;
    }
    // The size before the append is the position the new entry is about to get, 0 for the first
    // key, so this has to run before emplace_back.
    index_.emplace(key, entries_.size());
    entries_.emplace_back(key, std::move(value));
}

// Keeps the insertion order of the remaining entries, which is why it closes the gap instead of
// moving the last entry into it. The price is a pass over the entries and the index for each
// removal that finds its key; a missing key returns before any work is counted.
bool KTObjectMap::remove(const KTObjectRef &key)
{
    auto it = index_.find(key);
    if (it == index_.end())
        return false;
    // The entries behind it move up and every position of the index is looked at, in tight loops:
    // eight entries count as one member.
    KTEvaluation::work(entries_.size() / 8);
    // Copied out first, because erasing from the index invalidates the iterator that holds it.
    const std::size_t position = it->second;
    index_.erase(it);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
    // Restores the rule that each index position points at the entry with the same key. With a, b,
    // c at 0, 1, 2, removing a leaves b and c stored as 1 and 2, and this loop lowers them to 0
    // and 1.
    for (auto &[k, index] : index_) {
        if (index > position)
            --index;
    }
    return true;
}

void KTObjectMap::releaseLater()
{
    // The index holds a second reference to each key. Dropping those while entries_ still holds
    // the keys means that no key is destroyed here, and the map's last reference to it goes
    // through KTReleaseLater below.
    index_.clear();
    for (auto &[key, value] : entries_) {
        KTReleaseLater(std::move(key));
        KTReleaseLater(std::move(value));
    }
    entries_.clear();
}

// Visits as many times as the map holds references, so a visitor that counts them gets the true
// number. A new field that holds references has to be visited here too.
void KTObjectMap::forEachReference(const std::function<void(const kit::Object *)> &visit) const
{
    for (const auto &[key, value] : entries_) {
        visit(key.get());
        visit(value.get());
    }
    for (const auto &[key, position] : index_)
        visit(key.get());
}

bool KTObjectSet::insert(const KTObjectRef &member)
{
    // One lookup both tests and records: emplace changes nothing when an equal member is present,
    // and the list is then left alone. Both containers must grow together, since contains asks the
    // index and members() shows the list.
    if (!index_.emplace(member, members_.size()).second)
        return false;
    members_.push_back(member);
    return true;
}

void KTObjectSet::releaseLater()
{
    // As in KTObjectMap, the index goes first so that the list holds the set's last reference to
    // each member when it is handed to KTReleaseLater.
    index_.clear();
    for (KTObjectRef &member : members_)
        KTReleaseLater(std::move(member));
    members_.clear();
}

void KTObjectSet::forEachReference(const std::function<void(const kit::Object *)> &visit) const
{
    for (const KTObjectRef &member : members_)
        visit(member.get());
    for (const auto &[member, position] : index_)
        visit(member.get());
}

// ---- Arrays ----

KT_CLASS(KTArray, "NSArray", kit::Object)
{
    // The receiver is never changed by these selectors. Those wrapped in mutableArray, such as
    // collect:, select: and reverse, answer a new mutable array even when sent to an immutable
    // one, while arrayWithArray: and objectsAtIndexes: build immutable arrays. A nil argument to
    // arrayWithArray: gives an empty array.
    cls.classMethod(QStringLiteral("arrayWithArray:"),
                    [](KTArray *array) { return KTArray::arrayWithObjects(array ? array->objects() : Objects()); })
        .method(QStringLiteral("count"), &KTArray::count)
        .method(QStringLiteral("objectAtIndex:"), &KTArray::objectAtIndex)
        .method(QStringLiteral("objectsAtIndexes:"), &KTArray::objectsAtIndexes)
        .method(QStringLiteral("ketterelDescription"), &KTArray::ketterelDescription)
        .method(QStringLiteral("do:"), [](const KTArray &a, KTClosure *f) { M::forEach(a.objects(), f); })
        .method(QStringLiteral("collect:"),
                [](const KTArray &a, KTClosure *f) { return mutableArray(M::collect(a.objects(), f)); })
        .method(QStringLiteral("select:"),
                [](const KTArray &a, KTClosure *f) { return mutableArray(M::select(a.objects(), f, true)); })
        .method(QStringLiteral("reject:"),
                [](const KTArray &a, KTClosure *f) { return mutableArray(M::select(a.objects(), f, false)); })
        .method(QStringLiteral("any:"), [](const KTArray &a, KTClosure *f) { return M::any(a.objects(), f); })
        .method(QStringLiteral("all:"), [](const KTArray &a, KTClosure *f) { return M::all(a.objects(), f); })
        .method(
            QStringLiteral("inject:into:"),
            [](const KTArray &a, kit::Object *x, KTClosure *f) { return M::inject(a.objects(), KTObjectRef(x), f); })
        .method(QStringLiteral("partition:"),
                [](const KTArray &a, KTClosure *f) { return M::partition(a.objects(), f); })
        .method(QStringLiteral("groupBy:"), [](const KTArray &a, KTClosure *f) { return M::groupBy(a.objects(), f); })
        .method(QStringLiteral("distinct"), [](const KTArray &a) { return mutableArray(M::distinct(a.objects())); })
        .method(QStringLiteral("operatorPlusPlus:"),
                [](const KTArray &a, KTArray *x) {
                    // Starting from a copy leaves the receiver as it was and also lets x be the
                    // receiver itself, since the inserted range then belongs to another vector.
                    // [1, 2] ++ [3] gives [1, 2, 3], and a nil x gives a plain copy.
                    Objects objects = a.objects();
                    if (x)
                        objects.insert(objects.end(), x->objects().begin(), x->objects().end());
                    return mutableArray(std::move(objects));
                })
        .method(
            QStringLiteral("composeWith:using:"),
            [](const KTArray &a, KTArray *x, KTClosure *f) { return mutableArray(M::composeWith(a.objects(), x, f)); })
        .method(QStringLiteral("sort"), [](const KTArray &a) { return mutableArray(M::sorted(a.objects())); })
        .method(QStringLiteral("sort:"),
                [](const KTArray &a, KTClosure *f) { return mutableArray(M::sortedWith(a.objects(), f)); })
        .method(
            QStringLiteral("sortBy:"),
            [](const KTArray &a, const QString &key) { return mutableArray(M::sortedByKey(a.objects(), key, true)); })
        .method(QStringLiteral("sortBy:ascending:"),
                [](const KTArray &a, const QString &key, bool ascending) {
                    return mutableArray(M::sortedByKey(a.objects(), key, ascending));
                })
        .method(QStringLiteral("reverse"),
                [](const KTArray &a) { return mutableArray(Objects(a.objects().rbegin(), a.objects().rend())); })
        .method(QStringLiteral("objectsAtIndexesInArray:"),
                [](const KTArray &a, KTArray *list) { return mutableArray(M::atIndexes(a.objects(), list)); })
        .method(
            QStringLiteral("addObserver:toAllObjectsForKeyPath:options:context:"),
            [](const KTArray &a, kit::Object *observer, const QString &keyPath, unsigned options,
               kit::Object *context) { M::addObserver(a.objects(), observer, keyPath, options, KTObjectRef(context)); })
        .method(QStringLiteral("removeObserver:fromAllObjectsForKeyPath:"),
                [](const KTArray &a, kit::Object *observer, const QString &keyPath) {
                    M::removeObserver(a.objects(), observer, keyPath);
                });
}

KT_CLASS(KTMutableArray, "NSMutableArray", KTArray)
{
    // Registered again for this class because the version of KTArray builds an immutable array.
    cls.classMethod(
           QStringLiteral("arrayWithArray:"),
           [](KTArray *array) { return KTMutableArray::arrayWithObjects(array ? array->objects() : Objects()); })
        .method(QStringLiteral("addObject:"),
                [](KTMutableArray &array, kit::Object *object) { array.addObject(KTObjectRef(object)); })
        .method(QStringLiteral("addObjectsFromArray:"), &KTMutableArray::addObjectsFromArray)
        .method(QStringLiteral("replaceObjectAtIndex:withObject:"),
                [](KTMutableArray &array, std::uint32_t index, kit::Object *object) {
                    array.replaceObjectAtIndex(index, KTObjectRef(object));
                })
        .method(QStringLiteral("replaceObjectsAtIndexes:withObjects:"), &KTMutableArray::replaceObjectsAtIndexes);
}

// Both array classes are built through here, so the nil check, the work count and the memory
// charge apply to mutable arrays as well.
KTArray::KTArray(Objects objects) : objects_(std::move(objects))
{
    KTEvaluation::work(objects_.size());
    for (const KTObjectRef &object : objects_) {
        if (!object)
            refuseNil();
    }
    chargeMemory(objects_.size() * KTEstimatedMemberBytes);
    // Comes last because no destructor runs for an object whose constructor is left by an
    // exception. Tracked before the nil check, a refused array would never reach
    // KTUntrackHeldReferences.
    KTTrackHeldReferences(this);
}

KTArray::~KTArray()
{
    // Untracked before the members are moved out, so that nothing walking the tracked objects
    // meets a half-emptied array. Members go to KTReleaseLater because letting the vector release
    // them would run the destructors of nested arrays inside one another, one level of stack for
    // each level of nesting.
    KTUntrackHeldReferences(this);
    for (KTObjectRef &object : objects_)
        KTReleaseLater(std::move(object));
}

void KTArray::forEachHeldReference(const std::function<void(const kit::Object *)> &visit) const
{
    for (const KTObjectRef &object : objects_)
        visit(object.get());
}

void KTArray::dropHeldReferences()
{
    // The swap empties the array before any member is handed on, so code reached through a release
    // finds a valid array of count 0 and not a row of moved-from references. The array object
    // itself lives on.
    Objects objects;
    objects.swap(objects_);
    for (KTObjectRef &object : objects)
        KTReleaseLater(std::move(object));
}

kit::Ref<KTArray> KTArray::arrayWithObjects(Objects objects)
{
    return kit::Ref<KTArray>(new KTArray(std::move(objects)));
}

KTObjectRef KTArray::objectAtIndex(std::uint32_t index) const
{
    // The index is unsigned, so this one comparison covers all bad values. In an empty array every
    // index raises.
    if (index >= objects_.size())
        outOfRange(index, objects_.size());
    return objects_[index];
}

kit::Ref<KTArray> KTArray::objectsAtIndexes(const KTIndexSet *indexes) const
{
    Objects result;
    if (indexes) {
        // Indexes ascend, so checking the last one covers them all, and the unchecked access below
        // relies on it. The empty test comes first because an empty set has no last index. From
        // [a, b, c], indexes 0 and 2 give [a, c], while index 3 raises; nil indexes give an empty
        // array.
        if (!indexes->indexes().isEmpty() && indexes->indexes().last() >= objects_.size())
            outOfRange(indexes->indexes().last(), objects_.size());
        result.reserve(indexes->indexes().count());
        indexes->indexes().forEach([&](std::size_t i) { result.push_back(objects_[i]); });
    }
    return KTArray::arrayWithObjects(std::move(result));
}

QString KTArray::description() const { return descriptionValue().description(); }

QString KTArray::ketterelDescription() const
{
    // A member may itself be a collection and lead back into this method, so the guard is held
    // until the text is complete.
    KTNestingGuard guard;
    QStringList texts;
    texts.reserve(static_cast<qsizetype>(objects_.size()));
    KTEvaluation::work(objects_.size());
    for (const KTObjectRef &object : objects_)
        texts << KTKetterelDescription(object);
    return QLatin1Char('[') + texts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

kit::Value KTArray::plainValue() const
{
    KTNestingGuard guard;
    kit::Array values;
    values.reserve(objects_.size());
    for (const KTObjectRef &object : objects_)
        values.push_back(KTPlainValue(object.get()));
    return kit::Value(std::move(values));
}

// Runs parallel to plainValue but converts members with KTDescriptionValue. description() formats
// this result, so a change here shows in the text that scripts see.
kit::Value KTArray::descriptionValue() const
{
    KTNestingGuard guard;
    kit::Array values;
    values.reserve(objects_.size());
    for (const KTObjectRef &object : objects_)
        values.push_back(KTDescriptionValue(object.get()));
    return kit::Value(std::move(values));
}

// Compares position by position, so [1, 2] and [2, 1] differ. The cheap tests come first, and
// neither the guard nor the work count is touched when they settle the answer.
bool KTArray::isEqualToObject(const kit::Object &other) const
{
    const auto *array = KTCast<KTArray>(&other);
    if (!array || array->objects_.size() != objects_.size())
        return false;
    // Also ends the comparison at once for an array that contains itself, which would otherwise
    // descend into its own members.
    if (array == this)
        return true;
    KTNestingGuard guard;
    KTEvaluation::work(objects_.size());
    for (std::size_t i = 0; i < objects_.size(); ++i) {
        if (!KTIsEqual(objects_[i].get(), array->objects_[i].get()))
            return false;
    }
    return true;
}

// Equal arrays have equal sizes, which is all that a hash must guarantee. [1, 2] and [3, 4] both
// hash to 2 and are told apart by isEqualToObject, so tables with many array keys of one length
// rely on comparisons.
std::size_t KTArray::hashValue() const { return objects_.size(); }

KTObjectRef KTArray::immutableCopy() const
{
    // Only a mutable array needs a new object, and the copy shares its members. An immutable one
    // returns itself, with a const_cast because references point to non-const objects.
    if (objectClass().isSubclassOf(KTMutableArray::staticClass()))
        return KTArray::arrayWithObjects(objects_);
    return KTObjectRef(const_cast<KTArray *>(this));
}

kit::Ref<KTMutableArray> KTMutableArray::arrayWithObjects(Objects objects)
{
    return kit::Ref<KTMutableArray>(new KTMutableArray(std::move(objects)));
}

void KTMutableArray::addObject(KTObjectRef object)
{
    if (!object)
        refuseNil();
    // Charged before the member is stored, so a charge that raises leaves the array unchanged.
    chargeMemory(KTEstimatedMemberBytes);
    objects_.push_back(std::move(object));
}

void KTMutableArray::addObjectsFromArray(const KTArray *array)
{
    if (!array)
        return;
    // Inserting a vector's own range into itself is not allowed, as growing it invalidates the
    // iterators being read. With the copy, [a, b] added to itself becomes [a, b, a, b].
    const Objects objects = array->objects(); // the array may be this one
    KTEvaluation::work(objects.size());
    chargeMemory(objects.size() * KTEstimatedMemberBytes);
    objects_.insert(objects_.end(), objects.begin(), objects.end());
}

void KTMutableArray::replaceObjectAtIndex(std::uint32_t index, KTObjectRef object)
{
    if (index >= objects_.size())
        outOfRange(index, objects_.size());
    if (!object)
        refuseNil();
    // The new object is in its slot before the old one is let go, so the slot is never empty while
    // a release may run other code. The count does not change, hence no memory charge.
    KTObjectRef old = std::exchange(objects_[index], std::move(object));
    KTReleaseLater(std::move(old));
}

// All checks run before the first replacement, so a call that raises changes nothing. On [a, b, c,
// d], indexes 1 and 3 with [x, y] give [a, x, c, y].
void KTMutableArray::replaceObjectsAtIndexes(const KTIndexSet *indexes, const KTArray *objects)
{
    const std::size_t indexCount = indexes ? indexes->indexes().count() : 0;
    // A copy, so the replacements stay fixed while objects_ is written, even if both are the same
    // array. A nil argument counts as empty: two nils do nothing, while nil indexes with one
    // object raise below.
    const Objects replacements = objects ? objects->objects() : Objects();
    if (indexCount != replacements.size())
        KTRaise(QString::fromLatin1(KTInvalidArgumentException),
                QStringLiteral("the number of indexes (%1) and of objects (%2) differ")
                    .arg(indexCount)
                    .arg(replacements.size()));
    // Needed before the next line, which dereferences indexes and asks for its last index: at this
    // point the pointer may be null or the set empty.
    if (indexCount == 0)
        return;
    if (indexes->indexes().last() >= objects_.size())
        outOfRange(indexes->indexes().last(), objects_.size());
    KTEvaluation::work(indexCount);
    std::size_t next = 0;
    indexes->indexes().forEach([&](std::size_t i) {
        // No nil check is needed, as the replacements come from a KTArray, which refuses nil
        // members. The indexCount test above keeps next within the replacements.
        KTObjectRef old = std::exchange(objects_[i], replacements[next++]);
        KTReleaseLater(std::move(old));
    });
}

// ---- Sets ----

KT_CLASS(KTSet, "NSSet", kit::Object)
{
    // collect: answers a set, so closure results that are equal merge: three members can give a
    // set of one. Use allObjects first to keep one result for each member, since arrays keep
    // duplicates.
    cls.method(QStringLiteral("count"), &KTSet::count)
        .method(QStringLiteral("allObjects"), [](const KTSet &set) { return KTArray::arrayWithObjects(set.objects()); })
        .method(QStringLiteral("do:"), [](const KTSet &set, KTClosure *f) { M::forEach(set.objects(), f); })
        .method(QStringLiteral("collect:"),
                [](const KTSet &set, KTClosure *f) { return mutableSet(M::collect(set.objects(), f)); })
        .method(QStringLiteral("select:"),
                [](const KTSet &set, KTClosure *f) { return mutableSet(M::select(set.objects(), f, true)); })
        .method(QStringLiteral("reject:"),
                [](const KTSet &set, KTClosure *f) { return mutableSet(M::select(set.objects(), f, false)); })
        .method(QStringLiteral("any:"), [](const KTSet &set, KTClosure *f) { return M::any(set.objects(), f); })
        .method(QStringLiteral("all:"), [](const KTSet &set, KTClosure *f) { return M::all(set.objects(), f); })
        .method(
            QStringLiteral("inject:into:"),
            [](const KTSet &set, kit::Object *x, KTClosure *f) { return M::inject(set.objects(), KTObjectRef(x), f); })
        .method(QStringLiteral("addObserver:toAllObjectsForKeyPath:options:context:"),
                [](const KTSet &set, kit::Object *observer, const QString &keyPath, unsigned options,
                   kit::Object *context) {
                    M::addObserver(set.objects(), observer, keyPath, options, KTObjectRef(context));
                })
        .method(QStringLiteral("removeObserver:fromAllObjectsForKeyPath:"),
                [](const KTSet &set, kit::Object *observer, const QString &keyPath) {
                    M::removeObserver(set.objects(), observer, keyPath);
                });
}

KT_CLASS(KTMutableSet, "NSMutableSet", KTSet)
{
    cls.method(QStringLiteral("addObject:"),
               [](KTMutableSet &set, kit::Object *object) { set.addObject(KTObjectRef(object)); });
}

kit::Ref<KTSet> KTSet::setWithObjects(const std::vector<KTObjectRef> &objects)
{
    kit::Ref<KTSet> set(new KTSet());
    KTEvaluation::work(objects.size() * KTHashedMemberSteps);
    for (const KTObjectRef &object : objects) {
        if (!object)
            refuseNil();
        // Only members that were really added are charged. For [a, b, a] the work count covers
        // three lookups, but memory is charged for two members.
        if (set->members_.insert(object))
            set->chargeMemory(KTEstimatedSetMemberBytes);
    }
    return set;
}

// Tracking can start while the set is still empty. If filling it raises later, the set is fully
// constructed, so its destructor runs and untracks it.
KTSet::KTSet() { KTTrackHeldReferences(this); }

KTSet::~KTSet()
{
    KTUntrackHeldReferences(this);
    members_.releaseLater();
}

void KTSet::forEachHeldReference(const std::function<void(const kit::Object *)> &visit) const
{
    members_.forEachReference(visit);
}

// Empties the set just as the destructor does, but the object lives on and stays tracked until it
// is destroyed.
void KTSet::dropHeldReferences() { members_.releaseLater(); }

QString KTSet::description() const { return descriptionValue().description(); }

kit::Value KTSet::plainValue() const
{
    KTNestingGuard guard;
    kit::Set values;
    for (const KTObjectRef &object : objects())
        values.insert(KTPlainValue(object.get()));
    return kit::Value(std::move(values));
}

kit::Value KTSet::descriptionValue() const
{
    KTNestingGuard guard;
    kit::Set values;
    for (const KTObjectRef &object : objects())
        values.insert(KTDescriptionValue(object.get()));
    return kit::Value(std::move(values));
}

// Insertion order does not matter: {1, 2} equals {2, 1}. Equal counts and finding each member in
// the other set are enough, because members are distinct and so none can be matched twice.
bool KTSet::isEqualToObject(const kit::Object &other) const
{
    const auto *set = KTCast<KTSet>(&other);
    if (!set || set->count() != count())
        return false;
    if (set == this)
        return true;
    KTNestingGuard guard;
    KTEvaluation::work(objects().size() * KTHashedMemberSteps);
    for (const KTObjectRef &object : objects()) {
        if (!set->containsObject(object))
            return false;
    }
    return true;
}

// The size does not depend on insertion order, so sets that compare equal hash alike.
std::size_t KTSet::hashValue() const { return members_.size(); }

KTObjectRef KTSet::immutableCopy() const
{
    // A mutable set is copied into a new one with its own index, so later additions to the
    // original do not reach the copy. An immutable set is shared.
    if (objectClass().isSubclassOf(KTMutableSet::staticClass()))
        return KTSet::setWithObjects(objects());
    return KTObjectRef(const_cast<KTSet *>(this));
}

kit::Ref<KTMutableSet> KTMutableSet::setWithObjects(const std::vector<KTObjectRef> &objects)
{
    kit::Ref<KTMutableSet> set(new KTMutableSet());
    // The lookups are counted here for the whole list because addObject counts no work itself.
    KTEvaluation::work(objects.size() * KTHashedMemberSteps);
    for (const KTObjectRef &object : objects)
        set->addObject(object);
    return set;
}

void KTMutableSet::addObject(KTObjectRef object)
{
    if (!object)
        refuseNil();
    // An equal member already present ends the call before the charge, so adding a duplicate costs
    // no memory and keeps the first object.
    if (members_.contains(object))
        return;
    chargeMemory(KTEstimatedSetMemberBytes);
    members_.insert(object);
}

// ---- Dictionaries ----

KT_CLASS(KTDictionary, "NSDictionary", kit::Object)
{
    cls.classMethod(QStringLiteral("dictionaryWithObjects:forKeys:"),
                    [](KTArray *objects, KTArray *keys) {
                        // Two nil arrays give an empty dictionary. One nil array beside a
                        // non-empty one raises in fill, because the counts differ.
                        return KTDictionary::dictionaryWithObjects(objects ? objects->objects() : KTArray::Objects(),
                                                                   keys ? keys->objects() : KTArray::Objects());
                    })
        .method(QStringLiteral("count"), &KTDictionary::count)
        .method(QStringLiteral("objectForKey:"),
                [](const KTDictionary &d, kit::Object *key) { return d.objectForKey(KTObjectRef(key)); })
        .method(QStringLiteral("allKeys"), &KTDictionary::allKeys)
        .method(QStringLiteral("allValues"), &KTDictionary::allValues)
        .method(QStringLiteral("do:"), [](const KTDictionary &d, KTClosure *f) { M::forEach(keysOf(d.entries()), f); })
        .method(QStringLiteral("collect:"), [](const KTDictionary &d, KTClosure *f) {
            // A copy, because the closure may change this dictionary while the loop runs, which
            // would invalidate references into the live entries.
            const std::vector<KTObjectMap::Entry> entries = d.entries();
            KTEvaluation::work(entries.size());
            std::vector<KTObjectRef> keys, values;
            keys.reserve(entries.size());
            values.reserve(entries.size());
            for (const auto &[key, value] : entries) {
                keys.push_back(key);
                KTObjectRef result = KTApplyClosure(f, {value});
                // A nil result becomes KTNull, since fill refuses nil and one such result would
                // otherwise make the whole collect: raise.
                values.push_back(result ? std::move(result) : KTObjectRef(KTNull::null()));
            }
            return KTMutableDictionary::dictionaryWithObjects(values, keys);
        });
}

KT_CLASS(KTMutableDictionary, "NSMutableDictionary", KTDictionary)
{
    // Registered again because the KTDictionary version would build an immutable dictionary.
    cls.classMethod(QStringLiteral("dictionaryWithObjects:forKeys:"),
                    [](KTArray *objects, KTArray *keys) {
                        return KTMutableDictionary::dictionaryWithObjects(objects ? objects->objects()
                                                                                  : KTArray::Objects(),
                                                                          keys ? keys->objects() : KTArray::Objects());
                    })
        .method(QStringLiteral("setObject:forKey:"),
                [](KTMutableDictionary &d, kit::Object *object, kit::Object *key) {
                    d.setObject(KTObjectRef(object), KTObjectRef(key));
                })
        .method(QStringLiteral("removeObjectForKey:"),
                [](KTMutableDictionary &d, kit::Object *key) { d.removeObjectForKey(KTObjectRef(key)); });
}

// Pairs objects and keys by position. With a repeated key the last object wins in the place of the
// first: objects [1, 2] with keys [a, a] give the single entry a = 2. A nil found halfway raises
// after earlier pairs were stored, but the callers fill only a dictionary they have just created
// and not yet returned.
void KTDictionary::fill(const std::vector<KTObjectRef> &objects, const std::vector<KTObjectRef> &keys)
{
    if (objects.size() != keys.size())
        KTRaise(
            QString::fromLatin1(KTInvalidArgumentException),
            QStringLiteral("the number of objects (%1) and of keys (%2) differ").arg(objects.size()).arg(keys.size()));
    KTEvaluation::work(objects.size() * KTHashedMemberSteps);
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (!objects[i] || !keys[i])
            refuseNil();
        // Comparing sizes tells a new key from a replaced value, so a repeated key is charged
        // once.
        const std::size_t before = map_.size();
        map_.insert(copiedKey(keys[i]), objects[i]);
        if (map_.size() > before)
            chargeMemory(KTEstimatedEntryBytes);
    }
}

kit::Ref<KTDictionary> KTDictionary::dictionaryWithObjects(const std::vector<KTObjectRef> &objects,
                                                           const std::vector<KTObjectRef> &keys)
{
    kit::Ref<KTDictionary> d(new KTDictionary());
    d->fill(objects, keys);
    return d;
}

KTDictionary::KTDictionary() { KTTrackHeldReferences(this); }

KTDictionary::~KTDictionary()
{
    KTUntrackHeldReferences(this);
    map_.releaseLater();
}

void KTDictionary::forEachHeldReference(const std::function<void(const kit::Object *)> &visit) const
{
    map_.forEachReference(visit);
}

void KTDictionary::dropHeldReferences() { map_.releaseLater(); }

kit::Ref<KTArray> KTDictionary::allKeys() const { return KTArray::arrayWithObjects(keysOf(entries())); }

// Follows the same order as allKeys, so the value at a position belongs to the key at that
// position as long as the dictionary is unchanged between the two calls.
kit::Ref<KTArray> KTDictionary::allValues() const
{
    KTArray::Objects values;
    values.reserve(entries().size());
    for (const auto &entry : entries())
        values.push_back(entry.second);
    return KTArray::arrayWithObjects(std::move(values));
}

QString KTDictionary::description() const { return descriptionValue().description(); }

kit::Value KTDictionary::plainValue() const
{
    KTNestingGuard guard;
    kit::Dictionary values;
    for (const auto &[key, value] : entries())
        values.insert(KTPlainValue(key.get()), KTPlainValue(value.get()));
    return kit::Value(std::move(values));
}

kit::Value KTDictionary::descriptionValue() const
{
    KTNestingGuard guard;
    kit::Dictionary values;
    for (const auto &[key, value] : entries())
        values.insert(KTDescriptionValue(key.get()), KTDescriptionValue(value.get()));
    return kit::Value(std::move(values));
}

bool KTDictionary::isEqualToObject(const kit::Object &other) const
{
    const auto *d = KTCast<KTDictionary>(&other);
    if (!d || d->count() != count())
        return false;
    if (d == this)
        return true;
    KTNestingGuard guard;
    KTEvaluation::work(entries().size() * KTHashedMemberSteps);
    for (const auto &[key, value] : entries()) {
        // A nil answer can only mean a missing key, because nil values are never stored. Looking
        // keys up instead of comparing positions makes {a: 1, b: 2} equal to {b: 2, a: 1}.
        const KTObjectRef theirs = d->objectForKey(key);
        if (!theirs || !KTIsEqual(value.get(), theirs.get()))
            return false;
    }
    return true;
}

std::size_t KTDictionary::hashValue() const { return map_.size(); }

KTObjectRef KTDictionary::immutableCopy() const
{
    if (!objectClass().isSubclassOf(KTMutableDictionary::staticClass()))
        return KTObjectRef(const_cast<KTDictionary *>(this));
    // Inserts straight into the map and not through fill: the keys were already copied when they
    // were stored, so the copy can share them.
    kit::Ref<KTDictionary> copy(new KTDictionary());
    KTEvaluation::work(entries().size() * KTHashedMemberSteps);
    // The whole charge can be made at once, as the keys are distinct and each insert below adds
    // exactly one entry.
    copy->chargeMemory(entries().size() * KTEstimatedEntryBytes);
    for (const auto &[key, value] : entries())
        copy->map_.insert(key, value);
    return copy;
}

kit::Ref<KTMutableDictionary> KTMutableDictionary::dictionaryWithObjects(const std::vector<KTObjectRef> &objects,
                                                                         const std::vector<KTObjectRef> &keys)
{
    kit::Ref<KTMutableDictionary> d(new KTMutableDictionary());
    d->fill(objects, keys);
    return d;
}

void KTMutableDictionary::setObject(KTObjectRef object, const KTObjectRef &key)
{
    if (!object || !key)
        refuseNil();
    // Must be asked before the insert, after which the key is always present. Replacing the value
    // of an existing key is not charged.
    if (!map_.find(key))
        chargeMemory(KTEstimatedEntryBytes);
    map_.insert(copiedKey(key), std::move(object));
}

void KTMutableDictionary::removeObjectForKey(const KTObjectRef &key)
{
    if (!key)
        refuseNil();
    // Memory is given back only if an entry was really removed, which keeps it in step with the
    // one charge made when the key was added. A missing key is ignored.
    if (map_.remove(key))
        releaseMemory(KTEstimatedEntryBytes);
}

// ---- Index sets ----

KT_CLASS(KTIndexSet, "NSIndexSet", kit::Object)
{
    cls.method(QStringLiteral("count"), &KTIndexSet::count)
        .method(QStringLiteral("containsIndex:"), &KTIndexSet::containsIndex);
}

KT_CLASS(KTMutableIndexSet, "NSMutableIndexSet", KTIndexSet)
{
    cls.method(QStringLiteral("addIndex:"), [](KTMutableIndexSet &set, std::uint32_t index) { set.addIndex(index); });
}

// Index sets hold numbers and no object references, so unlike the other containers they need no
// tracking and have nothing to hand to KTReleaseLater.
kit::Ref<KTIndexSet> KTIndexSet::indexSetWithIndexes(kit::IndexSet indexes)
{
    return kit::Ref<KTIndexSet>(new KTIndexSet(std::move(indexes)));
}

QString KTIndexSet::description() const
{
    QStringList ranges;
    for (const kit::IndexSet::Range &range : indexes_.ranges()) {
        // end() is one past the last index, hence the minus one. A range with first 1 and count 2
        // ends at 3 and prints "1-2", while a range with first 5 and count 1 prints "5".
        if (range.count == 1)
            ranges << QString::number(range.first);
        else
            ranges << QStringLiteral("%1-%2").arg(range.first).arg(range.end() - 1);
    }
    return kit::Object::description() +
        QStringLiteral("[number of indexes: %1 (in %2 ranges), indexes: (%3)]")
            .arg(indexes_.count())
            .arg(indexes_.ranges().size())
            .arg(ranges.join(QLatin1Char(' ')));
}

bool KTIndexSet::isEqualToObject(const kit::Object &other) const
{
    const auto *set = KTCast<KTIndexSet>(&other);
    // The cast gives null for an object of another kind, which makes the two unequal.
    return set && set->indexes_ == indexes_;
}

// Equal index sets have equal counts. Different sets of one size, such as 1-2 and 4-5, share the
// hash 2 and are separated by isEqualToObject.
std::size_t KTIndexSet::hashValue() const { return indexes_.count(); }

kit::Ref<KTMutableIndexSet> KTMutableIndexSet::indexSet()
{
    return kit::Ref<KTMutableIndexSet>(new KTMutableIndexSet());
}

// ---- Map tables ----

KT_CLASS(KTMapTable, "NSMapTable", kit::Object)
{
    // Reading only: a report may reach map tables with every selector.
    cls.method(QStringLiteral("count"), &KTMapTable::count)
        .method(QStringLiteral("objectForKey:"),
                [](const KTMapTable &table, kit::Object *key) { return table.objectForKey(KTObjectRef(key)); })
        .method(QStringLiteral("dictionaryRepresentation"), &KTMapTable::dictionaryRepresentation);
}

kit::Ref<KTMapTable> KTMapTable::mapTable() { return kit::Ref<KTMapTable>(new KTMapTable()); }

KTMapTable::KTMapTable() { KTTrackHeldReferences(this); }

KTMapTable::~KTMapTable()
{
    KTUntrackHeldReferences(this);
    map_.releaseLater();
}

void KTMapTable::forEachHeldReference(const std::function<void(const kit::Object *)> &visit) const
{
    map_.forEachReference(visit);
}

void KTMapTable::dropHeldReferences() { map_.releaseLater(); }

// Differs from KTMutableDictionary::setObject in storing the key without copiedKey, so entries()
// gives back the very object passed in when the key was new. Lookup still goes by equality, not
// identity.
void KTMapTable::setObject(KTObjectRef object, const KTObjectRef &key)
{
    if (!object || !key)
        refuseNil();
    if (!map_.find(key))
        chargeMemory(KTEstimatedEntryBytes);
    map_.insert(key, std::move(object));
}

// The result is a snapshot that later changes to the table do not reach. It is built through fill,
// which copies mutable keys, so its key objects can differ from those of the table.
kit::Ref<KTDictionary> KTMapTable::dictionaryRepresentation() const
{
    std::vector<KTObjectRef> keys, values;
    for (const auto &[key, value] : entries()) {
        keys.push_back(key);
        values.push_back(value);
    }
    return KTDictionary::dictionaryWithObjects(values, keys);
}

// Builds its text directly, one line for each entry in insertion order, instead of formatting a
// descriptionValue as the dictionary does. An empty table gives the opening line followed by the
// closing brace.
QString KTMapTable::description() const
{
    QString text = QStringLiteral("NSMapTable {\n");
    for (const auto &[key, value] : entries())
        text += QStringLiteral("    %1 -> %2\n").arg(KTDescription(key.get()), KTDescription(value.get()));
    return text + QLatin1Char('}');
}

kit::Value KTMapTable::plainValue() const
{
    KTNestingGuard guard;
    kit::Dictionary values;
    for (const auto &[key, value] : entries())
        values.insert(KTPlainValue(key.get()), KTPlainValue(value.get()));
    return kit::Value(std::move(values));
}
