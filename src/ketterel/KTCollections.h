#pragma once

// The collection classes of scripts: arrays, sets, dictionaries (in insertion order), index sets and
// map tables, each immutable with a mutable subclass where scripts change them. Members are never
// nil: storing nil raises an invalid-argument exception, as the platform's containers do; absent
// values are KTNull (or NSNull in collections that come from the application).
//
// The methods scripts may send are registered in each class's describeClass (KTCollections.cpp),
// the place to add further built-in methods of a collection class.

#include "KTObject.h"

#include "kit/IndexSet.h"

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

class KTIndexSet;

// The bytes a member of a set, and an entry of a dictionary or map table, are reckoned to hold
// (besides KTEstimatedMemberBytes: the hash index).
inline constexpr std::uint64_t KTEstimatedSetMemberBytes = KTEstimatedMemberBytes + 32;
inline constexpr std::uint64_t KTEstimatedEntryBytes = 2 * KTEstimatedMemberBytes + 32;

struct KTObjectHash
{
    std::size_t operator()(const KTObjectRef &object) const { return KTHash(object.get()); }
};
struct KTObjectEqual
{
    bool operator()(const KTObjectRef &a, const KTObjectRef &b) const { return KTIsEqual(a.get(), b.get()); }
};

// Keys and values in insertion order, keys distinct by equality.
class KTObjectMap
{
public:
    using Entry = std::pair<KTObjectRef, KTObjectRef>;

    std::size_t size() const { return entries_.size(); }
    const std::vector<Entry> &entries() const { return entries_; }
    // The value for the key, or nil.
    KTObjectRef find(const KTObjectRef &key) const;
    // Replaces the value of an equal key in place, else appends.
    void insert(const KTObjectRef &key, KTObjectRef value);
    bool remove(const KTObjectRef &key);
    // Hands every member to KTReleaseLater.
    void releaseLater();
    // Each reference held: a key twice (the entries and the index), a value once.
    void forEachReference(const std::function<void(const kit::Object *)> &visit) const;

private:
    std::vector<Entry> entries_;
    std::unordered_map<KTObjectRef, std::size_t, KTObjectHash, KTObjectEqual> index_;
};

// Distinct members in insertion order.
class KTObjectSet
{
public:
    std::size_t size() const { return members_.size(); }
    const std::vector<KTObjectRef> &members() const { return members_; }
    bool contains(const KTObjectRef &member) const { return index_.find(member) != index_.end(); }
    // False when an equal member was there already.
    bool insert(const KTObjectRef &member);
    void releaseLater();
    // Each reference held: a member twice (the list and the index).
    void forEachReference(const std::function<void(const kit::Object *)> &visit) const;

private:
    std::vector<KTObjectRef> members_;
    std::unordered_map<KTObjectRef, std::size_t, KTObjectHash, KTObjectEqual> index_;
};

// An array (NSArray).
class KTArray : public KTValueObject
{
    KIT_OBJECT(KTArray)
public:
    using Objects = std::vector<KTObjectRef>;

    // Raises an invalid-argument exception when a member is nil.
    static kit::Ref<KTArray> arrayWithObjects(Objects objects);
    ~KTArray() override;

    const Objects &objects() const { return objects_; }
    std::uint32_t count() const { return static_cast<std::uint32_t>(objects_.size()); }
    // Raises a range exception beyond the end.
    KTObjectRef objectAtIndex(std::uint32_t index) const;
    // The members at the indexes, in ascending index order.
    kit::Ref<KTArray> objectsAtIndexes(const KTIndexSet *indexes) const;

    // The platform's description: "(\n    a,\n    b\n)".
    QString description() const override;
    // "[a, b]": the members' ketterelDescription (the texts templates write) joined by ", ".
    QString ketterelDescription() const;
    kit::Value plainValue() const override;
    kit::Value descriptionValue() const override;
    bool isEqualToObject(const kit::Object &other) const override;
    std::size_t hashValue() const override;
    KTObjectRef immutableCopy() const override;
    void forEachHeldReference(const std::function<void(const kit::Object *)> &visit) const override;
    void dropHeldReferences() override;

protected:
    explicit KTArray(Objects objects);
    Objects objects_;
};

class KTMutableArray final : public KTArray
{
    KIT_OBJECT(KTMutableArray)
public:
    static kit::Ref<KTMutableArray> arrayWithObjects(Objects objects);

    void addObject(KTObjectRef object);
    void addObjectsFromArray(const KTArray *array);
    void replaceObjectAtIndex(std::uint32_t index, KTObjectRef object);
    // As many objects as indexes; the objects go to the indexes in ascending order.
    void replaceObjectsAtIndexes(const KTIndexSet *indexes, const KTArray *objects);

private:
    explicit KTMutableArray(Objects objects) : KTArray(std::move(objects)) { }
};

// A set (NSSet): distinct members by equality, enumerated in insertion order.
class KTSet : public KTValueObject
{
    KIT_OBJECT(KTSet)
public:
    static kit::Ref<KTSet> setWithObjects(const std::vector<KTObjectRef> &objects);
    ~KTSet() override;

    const std::vector<KTObjectRef> &objects() const { return members_.members(); }
    std::uint32_t count() const { return static_cast<std::uint32_t>(members_.size()); }
    bool containsObject(const KTObjectRef &object) const { return members_.contains(object); }

    // The platform's description: "{(\n    a,\n    b\n)}".
    QString description() const override;
    kit::Value plainValue() const override;
    kit::Value descriptionValue() const override;
    bool isEqualToObject(const kit::Object &other) const override;
    std::size_t hashValue() const override;
    KTObjectRef immutableCopy() const override;
    void forEachHeldReference(const std::function<void(const kit::Object *)> &visit) const override;
    void dropHeldReferences() override;

protected:
    KTSet();
    KTObjectSet members_;
};

class KTMutableSet final : public KTSet
{
    KIT_OBJECT(KTMutableSet)
public:
    static kit::Ref<KTMutableSet> setWithObjects(const std::vector<KTObjectRef> &objects);
    void addObject(KTObjectRef object);

private:
    KTMutableSet() = default;
};

// A dictionary (NSDictionary) that keeps its keys in insertion order. Keys are copied as immutable
// values.
class KTDictionary : public KTValueObject
{
    KIT_OBJECT(KTDictionary)
public:
    // As many keys as objects, none nil.
    static kit::Ref<KTDictionary> dictionaryWithObjects(const std::vector<KTObjectRef> &objects,
                                                        const std::vector<KTObjectRef> &keys);
    ~KTDictionary() override;

    const std::vector<KTObjectMap::Entry> &entries() const { return map_.entries(); }
    std::uint32_t count() const { return static_cast<std::uint32_t>(map_.size()); }
    // The value for the key, or nil.
    KTObjectRef objectForKey(const KTObjectRef &key) const { return map_.find(key); }
    kit::Ref<KTArray> allKeys() const;
    kit::Ref<KTArray> allValues() const;

    // The platform's description: "{\n    key = value;\n}".
    QString description() const override;
    kit::Value plainValue() const override;
    kit::Value descriptionValue() const override;
    bool isEqualToObject(const kit::Object &other) const override;
    std::size_t hashValue() const override;
    KTObjectRef immutableCopy() const override;
    void forEachHeldReference(const std::function<void(const kit::Object *)> &visit) const override;
    void dropHeldReferences() override;

protected:
    KTDictionary();
    void fill(const std::vector<KTObjectRef> &objects, const std::vector<KTObjectRef> &keys);
    KTObjectMap map_;
};

class KTMutableDictionary final : public KTDictionary
{
    KIT_OBJECT(KTMutableDictionary)
public:
    static kit::Ref<KTMutableDictionary> dictionaryWithObjects(const std::vector<KTObjectRef> &objects,
                                                               const std::vector<KTObjectRef> &keys);
    void setObject(KTObjectRef object, const KTObjectRef &key);
    void removeObjectForKey(const KTObjectRef &key);

private:
    KTMutableDictionary() = default;
};

// An ordered set of unsigned indexes (NSIndexSet).
class KTIndexSet : public KTValueObject
{
    KIT_OBJECT(KTIndexSet)
public:
    static kit::Ref<KTIndexSet> indexSetWithIndexes(kit::IndexSet indexes);

    const kit::IndexSet &indexes() const { return indexes_; }
    std::uint32_t count() const { return static_cast<std::uint32_t>(indexes_.count()); }
    bool containsIndex(std::uint32_t index) const { return indexes_.contains(index); }

    // "<NSIndexSet: 0x...>[number of indexes: 3 (in 2 ranges), indexes: (1-2 5)]"
    QString description() const override;
    bool isEqualToObject(const kit::Object &other) const override;
    std::size_t hashValue() const override;

protected:
    explicit KTIndexSet(kit::IndexSet indexes) : indexes_(std::move(indexes)) { }
    kit::IndexSet indexes_;
};

class KTMutableIndexSet final : public KTIndexSet
{
    KIT_OBJECT(KTMutableIndexSet)
public:
    static kit::Ref<KTMutableIndexSet> indexSet();
    void addIndex(std::uint32_t index) { indexes_.add(index); }

private:
    KTMutableIndexSet() : KTIndexSet(kit::IndexSet()) { }
};

// A map table (NSMapTable): objects by key, keys kept as they are (not copied), in insertion order.
class KTMapTable final : public KTValueObject
{
    KIT_OBJECT(KTMapTable)
public:
    static kit::Ref<KTMapTable> mapTable();
    ~KTMapTable() override;

    std::uint32_t count() const { return static_cast<std::uint32_t>(map_.size()); }
    KTObjectRef objectForKey(const KTObjectRef &key) const { return map_.find(key); }
    void setObject(KTObjectRef object, const KTObjectRef &key);
    void removeObjectForKey(const KTObjectRef &key)
    {
        if (map_.remove(key))
            releaseMemory(KTEstimatedEntryBytes);
    }
    const std::vector<KTObjectMap::Entry> &entries() const { return map_.entries(); }
    kit::Ref<KTDictionary> dictionaryRepresentation() const;

    // "NSMapTable {\n    key -> value\n}"
    QString description() const override;
    kit::Value plainValue() const override;
    void forEachHeldReference(const std::function<void(const kit::Object *)> &visit) const override;
    void dropHeldReferences() override;

private:
    KTMapTable();
    KTObjectMap map_;
};
