#pragma once

// kit::ManagedObject — one object of a store: an instance of an entity of the context's model, kept by
// its kit::ManagedObjectContext. Its attributes and relationships are reachable by key-value coding
// (valueForKey("amount"), setValueForKey(value, "portfolio")) and observable: every change announces
// will/did change for its key, to-many changes as set mutations (insertion, removal or replacement,
// with the members concerned), and the inverse side of every relationship changes with it.
//
// Every change through the public setters is tracked for the next save, registered with the context's
// undo manager and reported in the context's next objects-did-change notification. The primitive
// setters change a value without announcement, undo or notification (for life-cycle hooks that keep a
// stored form up to date); the value is still saved.
//
// Behaviour classes derive from ManagedObject (with KIT_OBJECT/KIT_CLASS) and are attached to entity
// names with ManagedObjectContext::registerClass; they override the life-cycle hooks and the
// validation methods below.

#include "Assert.h"
#include "AttributeTable.h"
#include "Class.h"
#include "EntityDescription.h"
#include "Object.h"
#include "Value.h"

#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kit {

class ManagedObjectContext;

class ManagedObject : public Object
{
    KIT_OBJECT(ManagedObject)
public:
    ManagedObject();
    ~ManagedObject() override;

    const EntityDescription *entity() const { return table_ ? table_->entity() : nullptr; }
    // The context that holds the object; null once it left it (deleted and saved, an undone insert
    // that was saved, or a closed context).
    ManagedObjectContext *managedObjectContext() const { return inContext_ ? table_->context() : nullptr; }
    // The permanent key, given at insert, unique in the object's entity tree and never reused.
    std::int64_t primaryKey() const { return primaryKey_; }
    // "x-coredata://STORE-UUID/Entity/pN"; empty once the object left its context.
    QString uriRepresentation() const;

    // Inserted since the last save (no row in the file yet), changed since the last save, deleted.
    bool isInserted() const;
    bool isUpdated() const;
    bool isDeleted() const { return deleted_; }
    bool hasChanges() const { return isInserted() || isUpdated() || isDeleted(); }
    // True once the object left its context: it has no relationships and no context any more.
    bool isFault() const { return fault_; }

    // ---- Values by key ----
    // An attribute's value, a to-one relationship's object (null when empty) or a to-many
    // relationship's members as a set. A key the entity lacks answers the not-applicable marker.
    Value value(QStringView key) const;
    Value value(const PropertyDescription *property) const;
    // An attribute's value: what value() answers for it, read straight from the attribute's column
    // (no look-up by key).
    Value attributeValue(const AttributeDescription *attribute) const;
    // The object's row of its entity's attribute table, read in each column's own type: what
    // attributeValue answers, with no kit::Value made (AttributeTable.h).
    AttributeRow attributeRow() const { return AttributeRow(table_, row_); }
    // Sets an attribute (the value converted to its type) or a relationship (an object or null for a
    // to-one, a set or an array of objects for a to-many). False, with a message, for a key the entity
    // lacks, a value that does not fit, or an object that does not belong there.
    bool setValue(QStringView key, const Value &value, QString *error = nullptr);
    bool setValue(const PropertyDescription *property, const Value &value, QString *error = nullptr);

    // Attributes without announcement, undo or change notification; the value is still saved.
    Value primitiveValue(QStringView key) const;
    bool setPrimitiveValue(QStringView key, const Value &value, QString *error = nullptr);
    // The same for an attribute of the object's entity (or of one it inherits from), with no look-up
    // by key.
    bool setPrimitiveValue(const AttributeDescription *attribute, const Value &value, QString *error = nullptr);
    // A decimal put in a transient attribute as setPrimitiveValue puts it, with no kit::Value made
    // (for values derived from the others while an object is filled in).
    void setPrimitiveTransientDecimal(const AttributeDescription *attribute, const Decimal &value);
    // setPrimitiveValue of a stored attribute of the entity with a value of the attribute's own type,
    // put straight into its column with no kit::Value made: the same value, the same mark for the
    // next save (none when the attribute holds that value already). A null string, or no decimal,
    // is no value. The attribute must be stored and of the type (else an assertion); false, changing
    // nothing, once the object left its context.
    bool setPrimitiveDecimal(const AttributeDescription *attribute, const std::optional<Decimal> &value);
    bool setPrimitiveDate(const AttributeDescription *attribute, const Date &value);
    bool setPrimitiveString(const AttributeDescription *attribute, const QString &value);
    bool setPrimitiveBool(const AttributeDescription *attribute, bool value);
    bool setPrimitiveInteger(const AttributeDescription *attribute, std::int64_t value);

    // Whether no one can have seen the object since its insertion: the objects-did-change
    // notification has not named it yet, nothing observes it, and a change of it would register no
    // undo action of its own (undo is not recorded now, or undoing the undo group that is open takes
    // the object out whole). A change through the public setters then differs from a primitive one
    // only by didChangeAttribute: a class that fills in a new object of its own may put its values
    // with the primitive setters, doing itself what its didChangeAttribute would do, with the same
    // values, marks, notifications and undo as the public setters give.
    bool isUnseenInsertion() const;

    // ---- Relationships ----
    ManagedObject *object(QStringView key) const;
    ManagedObject *object(const RelationshipDescription *relationship) const;
    // The members of a to-many relationship, in the order they joined it. The list is the object's own
    // and changes with the relationship: copy it before changing the relationship while walking it.
    const std::vector<ManagedObject *> &objects(QStringView key) const;
    const std::vector<ManagedObject *> &objects(const RelationshipDescription *relationship) const;
    bool containsObject(QStringView key, const ManagedObject *member) const;
    // The members valueForKey(key) gives as a set, as an array in the same order, when the key reads
    // a to-many relationship (no property or method of the class answers it); else nothing. No set is
    // made: a table's content of many rows is taken so.
    std::optional<Array> relationshipMembersForKey(QStringView key) const;
    // Each answers false, with a message, when the key or the object does not fit.
    bool setObject(QStringView key, ManagedObject *object, QString *error = nullptr);
    bool addObject(QStringView key, ManagedObject *object, QString *error = nullptr);
    bool removeObject(QStringView key, ManagedObject *object, QString *error = nullptr);
    bool setObjects(QStringView key, const std::vector<ManagedObject *> &objects, QString *error = nullptr);

    // ---- Key-value coding of the entity's properties ----
    Value valueForUndefinedKey(QStringView key) const override;
    bool setValueForUndefinedKey(const Value &value, QStringView key, QString *error) override;

    // ---- Life cycle ----
    // Once, right after the object was made by insertNewObject.
    virtual void awakeFromInsert();
    // After the object was read from the store (once per reading, with the whole graph in place) and
    // after an undo brought back an object that had left its context. Changes made here through the
    // public setters are neither saved nor registered for undo.
    virtual void awakeFromFetch();
    // Before a save writes the object (inserted, changed or deleted).
    virtual void willSave();
    // After a save wrote the object; isDeleted() tells whether the save removed it.
    virtual void didSave();
    // When the object leaves its context: deleted and saved, an undone insert saved, or the context
    // closed.
    virtual void didTurnIntoFault();
    // After an attribute changed through the public setters (undo and redo included), once its
    // observers heard of it: for an owner that follows one key of many members without observing
    // each of them.
    virtual void didChangeAttribute(const AttributeDescription *attribute);

    // ---- Validation, before every save ----
    // One property's value; may replace the value. The default accepts.
    virtual bool validateValueForKey(Value &value, QStringView key, QString *error);
    // The whole object; the defaults check required properties and each property's value.
    virtual bool validateForInsert(QString *error);
    virtual bool validateForUpdate(QString *error);
    // The defaults refuse while a relationship with the deny rule still has members.
    virtual bool validateForDelete(QString *error);

    QString description() const override;

private:
    friend class ManagedObjectContext;

    // A set of objects by address in one array (open addressing, at most half full), for asking of
    // a large relationship whether an object is a member without a node per member.
    // Empty, it is one null pointer: most relationships never grow large enough to need it.
    class MemberIndex
    {
    public:
        bool empty() const { return !table_ || table_->count == 0; }
        std::size_t size() const { return table_ ? table_->count : 0; }
        bool contains(const ManagedObject *member) const;
        bool insert(const ManagedObject *member);
        bool erase(const ManagedObject *member);
        void clear() { table_.reset(); }

    private:
        struct Table
        {
            std::vector<const ManagedObject *> slots; // a power of two long
            std::size_t count = 0;
            int shift = 64;
            std::size_t home(const ManagedObject *member) const;
        };
        void grow();
        std::unique_ptr<Table> table_;
    };

    // The members of one to-many relationship. Most relationships of most objects stay empty (a
    // transaction has several that it seldom uses): an empty one is one null pointer, the list and
    // its index are made at the first member.
    class Members
    {
    public:
        const std::vector<ManagedObject *> &list() const;
        bool empty() const { return !storage_ || storage_->list.empty(); }
        bool contains(const ManagedObject *member) const;
        void add(ManagedObject *member);
        // Room for this many members in all (a batch about to join), grown geometrically.
        void reserve(std::size_t count);
        // Adds the member unless it is one already (false then).
        bool insert(ManagedObject *member);
        bool remove(const ManagedObject *member);
        // Removes every member the index holds in one pass, the others kept in order; how many left.
        std::size_t removeAll(const MemberIndex &leaving);
        void clear() { storage_.reset(); }

    private:
        struct Storage
        {
            std::vector<ManagedObject *> list;
            // Made by the first question about a list longer than a few, then kept up to date.
            // Whether an object is a member of a relationship whose inverse is to-one is asked of
            // the object's side instead: those lists never need one.
            MemberIndex index;
        };
        std::unique_ptr<Storage> storage_;
    };

    // A run of slots of one kind.
    template <typename T>
    class Slots
    {
    public:
        Slots(T *data, std::size_t size) : data_(data), size_(size) { }
        T &operator[](std::size_t i) const { return data_[i]; }
        T *begin() const { return data_; }
        T *end() const { return data_ + size_; }
        std::size_t size() const { return size_; }

    private:
        T *data_;
        std::size_t size_;
    };
    // The object's slots other than its attributes live in its row of the attribute table
    // (AttributeTable::slotWords), laid out from the entity alone: a pointer to the run of to-many
    // members (when the entity has to-many relationships; null until one of them has a member), the
    // to-one targets, then the changed-since-save marks. None before attach and after releaseSlots.
    std::uint64_t *slotWords() const { return table_ ? table_->slotWords(row_) : nullptr; }
    // The to-many members, the run made at the first call: for changing them. Readers that only
    // ask use members(), which makes nothing.
    Slots<Members> toManySlots();
    // One to-many relationship's members, by slot (an empty list when the run was never made).
    const Members &members(std::size_t slot) const;
    // Lets go of every to-many member and of the run that held them.
    void releaseMembers();
    // The slots are found through the layout the table keeps (AttributeTable::slotLayout): the table
    // and the row's words, no walk to the entity.
    Slots<ManagedObject *> toOneSlots() const
    {
        if (!table_)
            return {nullptr, 0};
        const SlotLayout &layout = table_->slotLayout();
        return {reinterpret_cast<ManagedObject **>(table_->slotWords(row_) + layout.toOne),
                std::size_t(layout.toOneCount)};
    }
    // The to-one target in a slot (the object is in its table). Read for every to-one relationship
    // the replay and the sums follow: kept in line.
    [[gnu::always_inline]] ManagedObject *&toOneSlot(std::size_t slot) const
    {
        KIT_ASSERT(table_ && slot < table_->slotLayout().toOneCount);
        return reinterpret_cast<ManagedObject **>(table_->slotWords(row_) + table_->slotLayout().toOne)[slot];
    }
    // A bit per property, by property index.
    Slots<std::uint64_t> dirtySlots() const
    {
        if (!table_)
            return {nullptr, 0};
        const SlotLayout &layout = table_->slotLayout();
        return {table_->slotWords(row_) + layout.dirty, dirtyWordCount(layout.properties)};
    }
    // The word of a property's mark (the object is in its table).
    std::uint64_t &dirtyWord(std::size_t property) const
    {
        KIT_ASSERT(table_ && property < table_->slotLayout().properties);
        return table_->slotWords(row_)[table_->slotLayout().dirty + (property >> 6)];
    }
    bool isDirty(std::size_t property) const { return (dirtyWord(property) >> (property & 63)) & 1; }
    void markDirty(std::size_t property) { dirtyWord(property) |= std::uint64_t(1) << (property & 63); }
    static std::size_t dirtyWordCount(std::size_t properties) { return (properties + 63) / 64; }

public:
    // How each object of the entity lays out the words of slots it keeps in its row (AttributeTable):
    // the pointer to the run of to-many members (when the entity has to-many relationships), the
    // to-one targets, then the changed marks.
    static SlotLayout slotLayout(const EntityDescription *entity)
    {
        static_assert(sizeof(Members *) == sizeof(std::uint64_t) && sizeof(ManagedObject *) == sizeof(std::uint64_t));
        SlotLayout layout;
        layout.toMany = std::uint32_t(entity->toManySlotCount());
        layout.toOne = layout.toMany > 0 ? 1 : 0;
        layout.toOneCount = std::uint32_t(entity->toOneSlotCount());
        layout.dirty = layout.toOne + layout.toOneCount;
        layout.properties = std::uint32_t(entity->propertyCount());
        layout.words = layout.dirty + std::uint32_t(dirtyWordCount(layout.properties));
        return layout;
    }
    // How many words of slots each object of the entity keeps in its row.
    static std::size_t slotWordCount(const EntityDescription *entity) { return slotLayout(entity).words; }

protected:
    // The top-level undo group that was open when the object was inserted with undo recorded, whose
    // action takes it out again (0: none): a change while that group stays open needs no undo action
    // of its own (for classes that keep undoable state beside the attributes).
    std::uint64_t insertionUndoGroup() const { return insertGroup_; }

private:
    bool checkedProperty(QStringView key, const PropertyDescription **property, QString *error) const;
    // Whether `member` is one of the relationship's members (to-many): for a relationship whose
    // inverse is to-one, the member's side tells at once.
    bool hasMember(const RelationshipDescription *relationship, const ManagedObject *member) const;
    // Gives the object its entity, key, slots and a row of its entity's attribute table; the
    // attributes start as `defaults` (by slot, as many as the entity has) or null without them.
    void attach(ManagedObjectContext *context, const EntityDescription *entity, std::int64_t key,
                const Value *defaults = nullptr);
    void releaseSlots();

    std::int64_t primaryKey_ = 0;
    // The attributes live in a row of the entity's table in the context (held here as well, so that
    // an object that left its context keeps its values), and so do the object's other slots
    // (slotWords: the marks are bits of the stored properties changed since the last save, by
    // property index). The table is the entity's in the context: it names both.
    AttributeTable *table_ = nullptr;
    std::uint32_t row_ = 0;
    // The flags share the row's word.
    bool inContext_ : 1 = false; // the table's context holds the object
    bool anyDirty_ : 1 = false;
    bool persisted_ : 1 = false; // a row exists in the file
    bool registered_ : 1 = false; // held by the context
    bool deleted_ : 1 = false;
    bool fault_ : 1 = false;
    bool inPendingList_ : 1 = false;
    bool changedSinceSave_ : 1 = false;
    bool savingNow_ : 1 = false; // willSave already ran in the save under way
    std::uint8_t pendingState_ = 0; // how the next objects-did-change notification names it
    // The open top-level undo group whose action takes the new object out again (0: none): changes of
    // its attributes while that group stays open need no undo actions of their own.
    std::uint64_t insertGroup_ = 0;
};

inline ManagedObject *ManagedObject::object(const RelationshipDescription *relationship) const
{
    KIT_ASSERT(!relationship->isToMany());
    return toOneSlot(std::size_t(relationship->slot()));
}

inline Value ManagedObject::attributeValue(const AttributeDescription *attribute) const
{
    KIT_ASSERT(table_ && attribute->index() < entity()->propertyCount() &&
               entity()->properties()[std::size_t(attribute->index())] == attribute);
    return table_->value(row_, std::size_t(attribute->slot()));
}

} // namespace kit
