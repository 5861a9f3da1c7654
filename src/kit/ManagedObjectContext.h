#pragma once

// kit::ManagedObjectContext — the objects of one store file, all in memory. Opening a store reads the
// whole graph; the context then keeps one object per key (the identity map), inserts and deletes
// objects (deletes follow the relationships' delete rules), keeps both sides of every relationship in
// step, tracks what changed since the last save and writes exactly that in one transaction when asked
// to save. Every change is registered with the undo manager, so undo takes back attribute and
// relationship changes, insertions and deletions (a deletion together with what it cascaded to).
// Changes are gathered and reported once per pass of the run loop (or at processPendingChanges) in
// one objects-did-change notification that names the inserted, updated and deleted objects.
//
//     auto context = kit::make<kit::ManagedObjectContext>(model);
//     kit::StoreError error;
//     if (!context->open(path, kit::ManagedObjectContext::OpenMode::CreateIfMissing, &error))
//         ...error.message...
//     kit::Ref<kit::ManagedObject> portfolio = context->insertNewObject(u"Portfolio");
//     portfolio->setValueForKey(kit::Value("Main"), u"name");
//     context->save(&error);
//
// Main thread only.

#include "ManagedObject.h"
#include "ManagedObjectModel.h"
#include "Object.h"
#include "Predicate.h"
#include "SQLiteStore.h"
#include "SortDescriptor.h"
#include "StoreError.h"
#include "Value.h"

#include <QHash>
#include <QVarLengthArray>
#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace kit {

class UndoManager;

// What to fetch: the objects of an entity (and of its sub-entities, unless switched off) that match
// the predicate (a null predicate matches all), ordered by the sort descriptors (by entity and key
// without any), at most `limit` of them (0: no limit).
struct FetchRequest
{
    explicit FetchRequest(QString entity, Predicate condition = {}, std::vector<SortDescriptor> sorts = {},
                          std::size_t maximum = 0)
        : entityName(std::move(entity)), predicate(std::move(condition)), sortDescriptors(std::move(sorts)),
          limit(maximum)
    { }

    QString entityName;
    Predicate predicate;
    std::vector<SortDescriptor> sortDescriptors;
    std::size_t limit = 0;
    bool includesSubentities = true;
};

class ManagedObjectContext : public Object
{
    KIT_OBJECT(ManagedObjectContext)
public:
    // The model outlives the context (its objects' slots are laid out by their entities, which closing
    // and freeing the context read).
    explicit ManagedObjectContext(const ManagedObjectModel &model);
    ~ManagedObjectContext() override;

    const ManagedObjectModel &model() const { return model_; }

    // ---- The store ----
    enum class OpenMode { ExistingOnly, CreateIfMissing };
    // Opens the store file and reads every object. Only once per context, before any insert. On
    // failure the context stays empty and the file as it was.
    bool open(const QString &path, OpenMode mode, StoreError *error);
    bool isOpen() const { return store_ != nullptr; }
    QString storePath() const;
    // The store's UUID, part of every object URI (a context without store makes up its own).
    const QString &storeUUID() const { return storeUUID_; }
    // Reads a store file's metadata (UUID, model version) without opening it.
    static bool metadataForStoreAtPath(const QString &path, StoreMetadata *metadata, StoreError *error);
    // Lets every object go (each is turned into a fault) and closes the store without saving.
    void close();
    // For the end of the process, once the changes are saved: closes the store and turns every object
    // into a fault as close() does (each hears didTurnIntoFault and leaves the context), but the
    // objects keep their values and relationships and are never freed: the process ends next, and
    // letting hundreds of thousands of objects go one at a time is all that quitting would cost.
    // Changes not saved are dropped, as with close(). The context is empty afterwards.
    void closeForExit();

    // ---- Classes of entities (for the whole program) ----
    using ObjectFactory = std::function<Ref<ManagedObject>()>;
    // The objects of the entity, and of its sub-entities that have no class of their own, are made by
    // the factory; entities without one get the model's default class (a plain kit::ManagedObject
    // unless the model names one). An empty factory removes the entity's class again.
    static void registerClass(const QString &entityName, ObjectFactory factory);
    template <typename T>
    static void registerClass(const QString &entityName)
    {
        registerClass(
            entityName, [] { return Ref<ManagedObject>(make<T>()); }, checksValues<T>());
    }

    // ---- Objects ----
    // A new object of the entity, with its default values and a permanent key; null for an unknown
    // or abstract entity.
    Ref<ManagedObject> insertNewObject(QStringView entityName);
    Ref<ManagedObject> insertNewObject(const EntityDescription *entity);
    // Deletes the object, its cascade relationships' objects with it, and empties its other
    // relationships. The object stays until the next save (isDeleted() is true).
    void deleteObject(ManagedObject *object);
    // Deletes the objects as deleteObject would one after the other, in that order, but empties
    // their relationships in one change: each object and key is announced once for the whole set
    // (a portfolio's transactions once, not once per transaction) and undo takes every link back
    // in one step. Objects of another context, deleted already or given twice are skipped.
    void deleteObjects(const std::vector<ManagedObject *> &objects);
    // The object that the URI names in this store; null for text that is no object URI of this store
    // and for an object that does not exist or is deleted.
    ManagedObject *objectWithURI(QStringView uri) const;
    ManagedObject *objectWithPrimaryKey(const EntityDescription *entity, std::int64_t key) const;
    // Every object of the entity (and its sub-entities) that is not deleted, by entity then key.
    std::vector<ManagedObject *> objectsOfEntity(const EntityDescription *entity, bool includeSubentities = true) const;
    std::size_t registeredObjectCount() const { return registeredCount_; }

    // ---- Fetch, in memory over the loaded graph (deleted objects are left out, new ones are in) ----
    // Nothing, with the error, for an unknown entity or a predicate that cannot be evaluated.
    std::optional<std::vector<Ref<ManagedObject>>> executeFetchRequest(const FetchRequest &request,
                                                                       StoreError *error) const;

    // ---- Changes ----
    // Also while a write beside the main thread is under way.
    bool hasChanges() const { return !changed_.empty() || beside_ != nullptr; }
    std::vector<ManagedObject *> insertedObjects() const;
    std::vector<ManagedObject *> updatedObjects() const;
    std::vector<ManagedObject *> deletedObjects() const;
    // Posts the objects-did-change notification for the changes since the last one, if there were
    // any. Runs by itself at the next pass of the run loop after a change.
    void processPendingChanges();
    // Validates the changed objects and writes every change since the last save in one transaction.
    // On failure (a validation error, a write error) nothing is written and the changes stay. A write
    // beside the main thread that is under way is waited for first (its completion runs before).
    bool save(StoreError *error);

    // ---- Saving beside the main thread ----
    // A save as save() makes it, whose rows, when there are many (a whole portfolio's transactions
    // written back by an undo, a large import), are written by a thread of their own: the changes
    // are validated and copied as plain values here, the thread writes them on the store's
    // connection in one transaction, and the outcome is settled on the main thread at a later pass
    // (or at once by save(), close() or waitForSaveBeside()), where `completion` then runs. Until
    // then the changes count as unsaved (hasChanges()), and what changes meanwhile is saved by the
    // next save, which waits for this one. On failure the changes are unsaved again, as after a
    // failed save().
    //   Saved:   nothing to write beside (few rows, or none): written here; completion is not run.
    //   Failed:  validation or the write failed here (the error is filled); completion is not run.
    //   Writing: the rows are being written; completion runs once the outcome is settled.
    enum class SaveStart : std::uint8_t { Saved, Failed, Writing };
    using SaveCompletion = std::function<void(bool saved, const StoreError &error)>;
    SaveStart saveBeside(SaveCompletion completion, StoreError *error);
    bool isWritingBeside() const { return beside_ != nullptr; }
    // Waits for the write beside, if one runs, and settles its outcome (its completion runs).
    void waitForSaveBeside();
    // How many rows (inserted, updated and deleted rows, and pairs of many-to-many relationships) a
    // save needs for saveBeside() to write them beside; fewer are written at once.
    static constexpr std::size_t kRowsWrittenBeside = 5000;
    void setRowsWrittenBesideForTesting(std::size_t rows) { rowsWrittenBeside_ = rows; }
    // For tests: runs on the writing thread before each write beside (to hold it while the main
    // thread goes on).
    void setWillWriteBesideForTesting(std::function<void()> hook) { willWriteBeside_ = std::move(hook); }
    // Whether the changes since the save are enough for saveBeside() to write them beside (counted
    // before the save is prepared: the changed objects and pairs).
    bool hasChangesToWriteBeside() const
    {
        return changed_.size() + std::size_t(linkChanges_.size()) >= rowsWrittenBeside_;
    }

    // The undo manager that records every change; the context makes its own. Null switches undo off.
    // A manager given here must outlive the context or be replaced first.
    UndoManager *undoManager() const { return undoManager_; }
    void setUndoManager(UndoManager *manager);

    // The object this context belongs to (a document); held weakly.
    Object *owner() const;
    void setOwner(Object *owner);

    // The notification and its user-info keys; each key holds a set of objects, present when not empty.
    static const QString objectsDidChangeNotification;
    static const QString insertedObjectsKey;
    static const QString updatedObjectsKey;
    static const QString deletedObjectsKey;

private:
    friend class ManagedObject;
    class Loader;
    // Whether the class (T's nearest declaration) has hooks of its own that check or change values
    // before a save (validateValueForKey, validateForInsert, validateForUpdate): objects of classes
    // without are checked only for their required values, without a value made for each property.
    // A class whose hooks cannot be seen from here counts as having them.
    template <typename T>
    static constexpr bool checksValues()
    {
        if constexpr (
            requires { &T::validateValueForKey; } && requires { &T::validateForInsert; } &&
            requires { &T::validateForUpdate; })
            return !std::is_same_v<decltype(&T::validateValueForKey), decltype(&ManagedObject::validateValueForKey)> ||
                !std::is_same_v<decltype(&T::validateForInsert), decltype(&ManagedObject::validateForInsert)> ||
                !std::is_same_v<decltype(&T::validateForUpdate), decltype(&ManagedObject::validateForUpdate)>;
        else
            return true;
    }
    static void registerClass(const QString &entityName, ObjectFactory factory, bool checksValues);
    // Per entity (by index), for one validation: 1 when its class checks values, 0 when not, -1 not
    // looked up yet.
    bool classChecksValues(const EntityDescription *entity, std::vector<std::int8_t> &known) const;
    // A save prepared on the main thread: the changes to write and what each object becomes.
    enum class Outcome : std::uint8_t { Inserted, Updated, Deleted, Dropped };
    struct PreparedSave
    {
        StoreChanges changes;
        std::vector<std::pair<Ref<ManagedObject>, Outcome>> outcomes;
        std::size_t rowCount() const
        {
            return changes.inserted.size() + changes.updated.size() + changes.deleted.size() +
                changes.linksAdded.size() + changes.linksRemoved.size();
        }
    };
    // The willSave hooks, the validation and the changes as plain values; false (with the error)
    // when the changes are not valid. The objects keep their changes.
    bool prepareSave(PreparedSave &prepared, StoreError *error);
    // After the store wrote the prepared changes: the objects are clean, the deleted ones leave.
    void finishSave(PreparedSave &prepared);
    // Writes the prepared changes and finishes the save; false (with the error) when not written.
    bool writePrepared(PreparedSave &prepared, StoreError *error);
    // The attribute's value as the store holds it, into `stored` (left null when the value is).
    void storeValueOf(const ManagedObject *object, const AttributeDescription *attribute, StoredValue *stored) const;
    struct SaveBeside;
    // Settles the outcome of the write beside, which has ended.
    void settleSaveBeside();

    // One change of a relationship pair: `a` gains (or loses) `b` in `relationship`, and `b` gains
    // (or loses) `a` in the inverse.
    struct LinkStep
    {
        bool add;
        Ref<ManagedObject> a;
        const RelationshipDescription *relationship;
        Ref<ManagedObject> b;
    };
    // Most changes are one to three steps (a to-one set, its old target and the new target's old
    // holder): those need no allocation.
    using LinkSteps = QVarLengthArray<LinkStep, 3>;
    enum class Pending : std::uint8_t { None, Inserted, Updated, Deleted };

    // Relationship operations (planned from the current state, then applied in one announcement).
    // The steps are the caller's no more: a batch of many keeps them as its undo record.
    void applyLinkSteps(LinkSteps &&steps);
    void linkPrimitive(const LinkStep &step);
    // From this many steps that all take links away (a deletion of many objects, its redo), the
    // lists they leave lose their members in one pass each instead of one search per step; from
    // this many that all make links (the undo of such a deletion), the lists gain theirs with the
    // same few notes. Either batch is one undo record holding its steps.
    static constexpr qsizetype kBulkSteps = 32;
    void unlinkInBulk(const LinkSteps &steps);
    void linkInBulk(const LinkSteps &steps);
    template <class Side>
    void applyBothSides(const LinkSteps &steps, Side &side);
    bool setToOne(ManagedObject *a, const RelationshipDescription *r, ManagedObject *b, QString *error);
    bool addToMany(ManagedObject *a, const RelationshipDescription *r, ManagedObject *b, QString *error);
    bool removeToMany(ManagedObject *a, const RelationshipDescription *r, ManagedObject *b);
    bool setToMany(ManagedObject *a, const RelationshipDescription *r, const std::vector<ManagedObject *> &members,
                   QString *error);
    void unlinkRelationship(ManagedObject *object, const RelationshipDescription *r);
    bool checkMember(ManagedObject *a, const RelationshipDescription *r, ManagedObject *b, QString *error) const;

    // Attributes.
    // The table of the entity's attribute values, made at the first object of the entity.
    AttributeTable *attributeTable(const EntityDescription *entity);
    void setPrimitiveTransientDecimal(ManagedObject *object, const AttributeDescription *attribute,
                                      const Decimal &value);
    bool setAttribute(ManagedObject *object, const AttributeDescription *attribute, const Value &value, bool primitive,
                      QString *error);

    // Object life.
    void registerObject(ManagedObject *object);
    void unregisterObject(ManagedObject *object);
    void cascadeDelete(ManagedObject *object);
    struct UndoRecord;
    // With `records`, the mark's undo record goes there instead of being registered.
    void markDeleted(ManagedObject *object, std::vector<UndoRecord> *records = nullptr);
    void unmarkDeleted(ManagedObject *object, std::vector<UndoRecord> *records = nullptr);
    void turnIntoFault(ManagedObject *object);

    // Change tracking.
    void noteChanged(ManagedObject *object, const PropertyDescription *property, bool notify);
    void notePending(ManagedObject *object, Pending state);
    void noteLink(const LinkStep &step);
    bool undoRegistrationEnabled() const;
    // The undo actions of insertions, deletions and relationship changes, as records kept in runs:
    // a run is one action of the undo manager, and a record joins the run registered last when
    // nothing else was registered since (an import's undo group is then a few long runs instead of
    // a closure per change). Undoing a run takes back its records from the last to the first, as
    // separate actions would be.
    struct UndoRecord
    {
        // A link batch holds no objects: its steps are kept beside the run's records, in the order
        // of its batch records (see UndoRun).
        enum class Kind : std::uint8_t { Link, Insertion, Deletion, Undeletion, LinkBatch };
        Kind kind;
        bool add = false; // a link step: joining (else leaving)
        bool firstStep = false; // a link step: the first of the steps applied together
        Ref<ManagedObject> a;
        const RelationshipDescription *relationship = nullptr;
        Ref<ManagedObject> b;
    };
    struct UndoRun;
    // A link step needs no record of its own when it sets a to-one slot (the other side a list of
    // members) of the object inserted last in the open undo group, with nothing registered since
    // the insertion: undoing the insertion takes the object out with whatever links it has then,
    // and its redo links it again in the same place of every list (an import's transactions and
    // their portfolio and instrument keep one record each instead of three).
    bool linkGoesWithInsertion(const LinkStep &step);
    void registerUndoRecord(UndoRecord record);
    void registerUndoRecords(std::vector<UndoRecord> &records);
    // Takes back the records, the last first; `batches` holds the steps of their link batches.
    void undoRecords(const std::deque<UndoRecord> &records,
                     const std::deque<std::shared_ptr<const LinkSteps>> *batches);
    // True while the undo group that will take the inserted object out again is still open.
    bool insertedInOpenUndoGroup(const ManagedObject *object) const;
    void registerUndo(std::function<void()> action);
    void schedulePendingChanges();

    bool validate(QString *message);
    bool convertFromStore(const AttributeDescription *attribute, const StoredValue &stored, Value *value,
                          QString *problem) const;
    StoredValue convertToStore(const AttributeDescription *attribute, const Value &value) const;
    Value defaultValue(const AttributeDescription *attribute) const;

    // What a new object of each entity (by index) is made with.
    struct InsertTemplate
    {
        bool ready = false;
        ObjectFactory factory;
        std::vector<Value> defaults; // by attribute slot
    };
    std::vector<InsertTemplate> insertTemplates_;
    std::uint64_t insertTemplatesGeneration_ = 0;
    // The entities inserted by name last, the latest first.
    std::array<const EntityDescription *, 4> recentlyInserted_ = {};

    const ManagedObjectModel &model_;
    std::unique_ptr<SQLiteStore> store_;
    QString storeUUID_;
    // The registered objects of one entity tree by key, each held (a reference per object). Keys are
    // given one after the other, so most of them are slots of an array indexed by key; a key far
    // beyond the others (a store that skipped many) goes to a hash instead, so that the array never
    // outgrows about twice the number of objects. It is the context's only list of its objects: an
    // entity's objects are those of its tree's index that are of the entity.
    class KeyIndex
    {
    public:
        KeyIndex() = default;
        KeyIndex(KeyIndex &&other) noexcept;
        KeyIndex &operator=(KeyIndex &&other) noexcept;
        KeyIndex(const KeyIndex &) = delete;
        KeyIndex &operator=(const KeyIndex &) = delete;
        ~KeyIndex() { clear(); }

        ManagedObject *value(std::int64_t key) const
        {
            if (key >= 0 && std::uint64_t(key) < dense_.size())
                return dense_[std::size_t(key)];
            return sparse_.empty() ? nullptr : sparse_.value(key);
        }
        // Holds the object under its key.
        void insert(std::int64_t key, ManagedObject *object);
        // Lets go of the object under the key.
        void remove(std::int64_t key);
        void clear();
        // Every object, by rising key.
        template <typename F>
        void forEach(F &&f) const;

    private:
        std::vector<ManagedObject *> dense_; // by key; null where no object has it
        std::size_t denseCount_ = 0;
        QHash<std::int64_t, ManagedObject *> sparse_;
    };

    // Per entity (by index): the table of its objects' attributes (held), null until its first
    // object.
    std::vector<AttributeTable *> attributeTables_;
    // Per root entity (by index): every registered object of its tree.
    std::vector<KeyIndex> byKey_;
    // The registered objects of the entities (each entity once), each entity's by key, in the
    // order given; deleted ones too unless told.
    std::vector<ManagedObject *> registeredObjects(const std::vector<const EntityDescription *> &entities,
                                                   bool withDeleted) const;
    std::vector<Ref<ManagedObject>> allRegisteredObjects() const;
    std::vector<std::int64_t> nextKey_;
    std::size_t registeredCount_ = 0;
    // Changed since the last save, and waiting for the next objects-did-change notification.
    std::vector<Ref<ManagedObject>> changed_;
    std::vector<Ref<ManagedObject>> pending_;
    bool pendingScheduled_ = false;
    // Pairs of many-to-many relationships added (+1) or removed (-1) since the last save.
    struct LinkKey
    {
        const RelationshipDescription *relationship;
        std::int64_t source;
        std::int64_t destination;
        friend bool operator==(const LinkKey &, const LinkKey &) = default;
    };
    friend std::size_t qHash(const LinkKey &key, std::size_t seed) noexcept
    {
        return qHashMulti(seed, key.relationship, key.source, key.destination);
    }
    QHash<LinkKey, int> linkChanges_;
    // Change processing (tracking, undo) is off while objects wake from the store.
    int changeProcessingDisabled_ = 0;
    bool saving_ = false;
    std::shared_ptr<SaveBeside> beside_; // while a write beside runs or until its outcome is settled
    std::size_t rowsWrittenBeside_ = kRowsWrittenBeside;
    std::function<void()> willWriteBeside_;
    std::unique_ptr<UndoManager> ownUndoManager_;
    UndoManager *undoManager_ = nullptr;
    int undoListener_ = 0;
    WeakRef<Object> owner_;
};

} // namespace kit
