/*
 * Keeps one stored object's values, relationship members and change marks in a row of its entity's
 * attribute table, and routes changes to the context that owns the object. Reads go straight to
 * the row through the slot numbers of the property descriptions; public changes are checked here
 * for key, kind and context and then carried out by the context, which also maintains the inverse
 * sides. The typed primitive setters are the exception: they write the column themselves and then
 * tell the context. To-many members stand in an ordered list, with a hash index of addresses
 * beside it once a long list is searched. An object must be attached before it has an entity or
 * slots, and releasing the slots ends that state.
 */
#include "ManagedObject.h"

#include "Assert.h"
#include "KeyValueCoding.h"
#include "ManagedObjectContext.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <utility>

namespace kit {

namespace {

// A list longer than this gets an index when it is searched, and remove() drops the index only at
// half this length. With 17 members a search builds it and it lasts down to 9; at 8 it goes. The
// gap keeps a list that hovers around 16 from rebuilding its index again and again.
constexpr std::size_t kIndexThreshold = 16;

// One shared empty list, so that readers returning a reference have something that outlives the
// call when there are no members.
const std::vector<ManagedObject *> &noMembers()
{
    static const std::vector<ManagedObject *> empty;
    return empty;
}

// The entity is null for an object that was not attached or has released its slots; the message
// then shows "?" for its name.
QString unknownKey(const EntityDescription *entity, QStringView key)
{
    return QStringLiteral("the entity %1 has no property %2").arg(entity ? entity->name() : QStringLiteral("?"), key);
}

} // namespace

KIT_CLASS(ManagedObject, Object) { }

// ---- Members ----

std::size_t ManagedObject::MemberIndex::Table::home(const ManagedObject *member) const
{
    // Fibonacci hashing of the address: its top bits, spread from all of them.
    return std::size_t((std::uint64_t(reinterpret_cast<std::uintptr_t>(member)) * 0x9E3779B97F4A7C15ull) >> shift);
}

// Linear probing from the home slot, wrapping at the end of the array. The table is at most half
// full, so a free slot is sure to come and the loop ends. A free slot proves absence because
// erase() leaves no gap between an entry and its home.
bool ManagedObject::MemberIndex::contains(const ManagedObject *member) const
{
    if (!member || empty())
        return false; // null marks the free slots
    const Table &t = *table_;
    const std::size_t mask = t.slots.size() - 1;
    for (std::size_t i = t.home(member);; i = (i + 1) & mask) {
        if (t.slots[i] == member)
            return true;
        if (!t.slots[i])
            return false;
    }
}

// Makes the first table or doubles the present one, and places each entry anew, since its home
// depends on the table's size. The calls of insert() from here cannot grow the table again: what
// filled at most half of the old slots fills at most a quarter of the new ones.
void ManagedObject::MemberIndex::grow()
{
    if (!table_)
        table_ = std::make_unique<Table>();
    std::vector<const ManagedObject *> old = std::exchange(table_->slots, {});
    const std::size_t size = old.empty() ? 64 : old.size() * 2;
    table_->slots.assign(size, nullptr);
    // The shift leaves as many top bits of the hash as the size needs: 64 slots give 64 - 6 = 58,
    // and the remaining 6 bits name a slot from 0 to 63. The size must stay a power of two, both
    // for this and for the masks used in probing.
    table_->shift = 64 - std::countr_zero(size);
    // Reset because insert() counts every entry again.
    table_->count = 0;
    for (const ManagedObject *member : old)
        if (member)
            insert(member);
}

// Answers false for a member that is already there. The member must not be null, which stands for
// a free slot.
bool ManagedObject::MemberIndex::insert(const ManagedObject *member)
{
    // Growth is decided before probing, which keeps the table at most half full: in 64 slots the
    // 32nd entry fits (32 * 2 = 64), while the 33rd (66) first doubles the table to 128.
    if (!table_ || (table_->count + 1) * 2 > table_->slots.size())
        grow();
    Table &t = *table_;
    const std::size_t mask = t.slots.size() - 1;
    std::size_t i = t.home(member);
    for (; t.slots[i]; i = (i + 1) & mask)
        if (t.slots[i] == member)
            return false;
    t.slots[i] = member;
    ++t.count;
    return true;
}

bool ManagedObject::MemberIndex::erase(const ManagedObject *member)
{
    if (empty())
        return false;
    Table &t = *table_;
    const std::size_t mask = t.slots.size() - 1;
    std::size_t i = t.home(member);
    for (; t.slots[i] != member; i = (i + 1) & mask)
        if (!t.slots[i])
            return false;
    // Shifts back each later entry of the run that may stand in the freed slot, so that every
    // entry stays reachable from its home slot without markers of removed ones.
    for (std::size_t j = (i + 1) & mask; t.slots[j]; j = (j + 1) & mask) {
        const std::size_t h = t.home(t.slots[j]);
        // Compares the entry's distance from its home with its distance from the freed slot, both
        // counted around the end of the array. With slot 10 free, an entry at 12 whose home is 10
        // moves (2 >= 2). One whose home is 11 stays (1 < 2), as a search starting at 11 would
        // never look at slot 10.
        if (((j - h) & mask) >= ((j - i) & mask)) {
            t.slots[i] = t.slots[j];
            // The moved entry leaves its own slot free, so the walk goes on to fill that one,
            // until the run ends.
            i = j;
        }
    }
    t.slots[i] = nullptr;
    --t.count;
    return true;
}

const std::vector<ManagedObject *> &ManagedObject::Members::list() const
{
    return storage_ ? storage_->list : noMembers();
}

// Short lists are searched directly. The first question about a list of more than 16 members
// builds the index, although the method is const: the storage is reached through a pointer, which
// does not pass the constness on.
bool ManagedObject::Members::contains(const ManagedObject *member) const
{
    if (!storage_)
        return false;
    const std::vector<ManagedObject *> &list = storage_->list;
    MemberIndex &index = storage_->index;
    if (index.empty() && list.size() > kIndexThreshold)
        for (const ManagedObject *m : list)
            index.insert(m);
    if (!index.empty())
        return index.contains(member);
    return std::find(list.begin(), list.end(), member) != list.end();
}

// Appends without looking for a duplicate, so the caller must know that the member is new;
// insert() is the checked form. An index in use must take the member too, or contains() and
// remove() would deny it.
void ManagedObject::Members::add(ManagedObject *member)
{
    if (!storage_)
        storage_ = std::make_unique<Storage>();
    storage_->list.push_back(member);
    if (!storage_->index.empty())
        storage_->index.insert(member);
}

void ManagedObject::Members::reserve(std::size_t count)
{
    if (!storage_)
        storage_ = std::make_unique<Storage>();
    // Grown as adding one by one would grow it: batches after batches stay amortized.
    std::vector<ManagedObject *> &list = storage_->list;
    // With a capacity of 100, asking for 101 reserves 200, and asking for 500 reserves 500.
    if (count > list.capacity())
        list.reserve(std::max(count, 2 * list.capacity()));
}

bool ManagedObject::Members::insert(ManagedObject *member)
{
    if (contains(member))
        return false;
    add(member);
    return true;
}

bool ManagedObject::Members::remove(const ManagedObject *member)
{
    if (!storage_)
        return false;
    std::vector<ManagedObject *> &list = storage_->list;
    MemberIndex &index = storage_->index;
    // While an index is in use it holds the same members as the list, so its answer alone can end
    // the call without a walk through the list.
    if (!index.empty() && !index.erase(member))
        return false;
    // From the end: what leaves is most often what joined last (an undo, a replay's newest lot).
    auto found = std::find(list.rbegin(), list.rend(), member);
    if (found == list.rend())
        return false;
    // The base of a reverse iterator stands one place after the element it names, hence the step
    // before converting. In the list a, b, c, a reverse iterator at b has its base at c; one step
    // on, the base is b itself.
    list.erase(std::next(found).base());
    if (list.size() <= kIndexThreshold / 2)
        index.clear();
    return true;
}

// For a batch that leaves together: one pass with a look-up per member, where calling remove() for
// each would search and shift the list every time.
std::size_t ManagedObject::Members::removeAll(const MemberIndex &leaving)
{
    if (!storage_ || leaving.empty())
        return 0;
    std::vector<ManagedObject *> &list = storage_->list;
    const std::size_t before = list.size();
    std::erase_if(list, [&](const ManagedObject *member) { return leaving.contains(member); });
    // The index is made again at the next question, if the list is still long.
    storage_->index.clear();
    return before - list.size();
}

// ---- Object ----

ManagedObject::ManagedObject() = default;

ManagedObject::~ManagedObject() { releaseSlots(); }

// Puts the object in a new row, letting go of the one it may have had. The table is retained here
// and released in releaseSlots(), so the row stays readable after the object has left its context.
void ManagedObject::attach(ManagedObjectContext *context, const EntityDescription *entity, std::int64_t key,
                           const Value *defaults)
{
    releaseSlots();
    primaryKey_ = key;
    table_ = context->attributeTable(entity);
    // The slot accessors trust the table's layout and cast raw words by it. A table whose layout
    // differs from the entity's would have pointers read from the wrong words.
    KIT_ASSERT(table_->entity() == entity && table_->context() == context &&
               table_->slotWordCount() == slotWordCount(entity) &&
               table_->slotLayout().toOne == slotLayout(entity).toOne);
    inContext_ = true;
    table_->retain();
    row_ = table_->makeRow();
    if (defaults)
        for (std::size_t i = 0, n = std::size_t(entity->attributeSlotCount()); i < n; ++i)
            if (!defaults[i].isNull())
                table_->setValue(row_, i, defaults[i]);
}

// The order matters: the run of members is found through the row, and the row belongs to the
// table, so members go first, then the row, then this object's hold on the table. The table
// pointer is cleared on the way, so a second call does nothing, and entity() and
// managedObjectContext() answer null from then on.
void ManagedObject::releaseSlots()
{
    if (!table_)
        return;
    releaseMembers();
    table_->freeRow(row_);
    std::exchange(table_, nullptr)->release();
}

// Makes the members of all to-many relationships of the object as one array when the run is first
// asked for. The pointer to it is the first word of the row's slots.
ManagedObject::Slots<ManagedObject::Members> ManagedObject::toManySlots()
{
    const std::size_t count = table_ ? std::size_t(table_->slotLayout().toMany) : 0;
    if (count == 0)
        return {nullptr, 0};
    auto &run = *reinterpret_cast<Members **>(table_->slotWords(row_));
    if (!run)
        run = new Members[count];
    return {run, count};
}

// Readers get a shared empty value when no run exists, so asking does not allocate. A reference
// into the run is good only until releaseMembers() deletes it.
const ManagedObject::Members &ManagedObject::members(std::size_t slot) const
{
    static const Members none;
    if (!table_)
        return none;
    KIT_ASSERT(slot < std::size_t(table_->slotLayout().toMany));
    const Members *run = *reinterpret_cast<Members *const *>(table_->slotWords(row_));
    return run ? run[slot] : none;
}

void ManagedObject::releaseMembers()
{
    // Without to-many relationships the first word is not a run pointer: the layout then starts
    // with the to-one targets at word 0, or with the change marks, and deleting what it holds
    // would destroy something else.
    if (!table_ || table_->slotLayout().toMany == 0)
        return;
    // The word is cleared as the array goes, so toManySlots() can make a new run later and a
    // second release deletes nothing.
    delete[] std::exchange(*reinterpret_cast<Members **>(table_->slotWords(row_)), nullptr);
}

QString ManagedObject::uriRepresentation() const
{
    if (!managedObjectContext() || !entity())
        return QString();
    return QStringLiteral("x-coredata://%1/%2/p%3")
        .arg(managedObjectContext()->storeUUID(), entity()->name())
        .arg(primaryKey_);
}

// At most one of inserted, updated and deleted is true: the first two differ in whether the object
// is persisted, and both need it not to be deleted.
bool ManagedObject::isInserted() const { return registered_ && !persisted_ && !deleted_; }

bool ManagedObject::isUpdated() const { return registered_ && persisted_ && !deleted_ && changedSinceSave_; }

bool ManagedObject::checkedProperty(QStringView key, const PropertyDescription **property, QString *error) const
{
    *property = entity() ? entity()->property(key) : nullptr;
    if (!*property) {
        if (error)
            *error = unknownKey(entity(), key);
        return false;
    }
    return true;
}

// An unknown key gives the not-applicable marker, so a caller can tell it from a property whose
// value is null; primitiveValue() gives a null value for both.
Value ManagedObject::value(QStringView key) const
{
    const PropertyDescription *property = entity() ? entity()->property(key) : nullptr;
    return property ? value(property) : notApplicableMarker();
}

Value ManagedObject::value(const PropertyDescription *property) const
{
    // The slot number means something only within this object's entity. A property of another
    // entity could carry a valid slot here and read an unrelated column.
    KIT_ASSERT(entity() && property->index() < entity()->propertyCount() &&
               entity()->properties()[std::size_t(property->index())] == property);
    if (property->isAttribute())
        return table_->value(row_, std::size_t(property->slot()));
    const auto *relationship = property->asRelationship();
    if (!relationship->isToMany())
        return Value(toOneSlots()[std::size_t(relationship->slot())]);
    // A relationship holds each member once.
    const auto &list = this->members(std::size_t(relationship->slot())).list();
    Array members;
    members.reserve(list.size());
    for (ManagedObject *member : list)
        members.emplace_back(member);
    return Value(Set::fromDistinct(std::move(members)));
}

bool ManagedObject::setValue(QStringView key, const Value &value, QString *error)
{
    const PropertyDescription *property;
    // The order of the two operands matters: the property is set by the check, and the second call
    // runs only if it succeeded.
    return checkedProperty(key, &property, error) && setValue(property, value, error);
}

// Sorts the change by the kind of property and checks the shape of the value; whether a target
// fits the relationship is left to the context. Each failure found here comes before the context
// is called, so the object is unchanged.
bool ManagedObject::setValue(const PropertyDescription *property, const Value &value, QString *error)
{
    KIT_ASSERT_MAIN_THREAD();
    if (!managedObjectContext()) {
        if (error)
            *error = QStringLiteral("the object is no longer in a context");
        return false;
    }
    if (auto attribute = property->asAttribute())
        return managedObjectContext()->setAttribute(this, attribute, value, false, error);
    const auto *relationship = property->asRelationship();
    if (!relationship->isToMany()) {
        ManagedObject *target = value.isNull() ? nullptr : value.toObject<ManagedObject>();
        // A null value is accepted and empties the relationship. Only a value that is present but
        // holds no managed object is refused.
        if (!value.isNull() && !target) {
            if (error)
                *error = QStringLiteral("%1 takes an object, not %2").arg(relationship->name(), value.description());
            return false;
        }
        return managedObjectContext()->setToOne(this, relationship, target, error);
    }
    if (!value.isNull() && !value.isSet() && !value.isArray()) {
        if (error)
            *error = QStringLiteral("%1 takes a set of objects, not %2").arg(relationship->name(), value.description());
        return false;
    }
    std::vector<ManagedObject *> members;
    const Array &items = value.isSet() ? value.toSet().values() : value.toArray();
    members.reserve(items.size());
    // Every item is converted before the context hears of the change, so one wrong item in a set
    // of many leaves the old members in place.
    for (const Value &item : items) {
        auto member = item.toObject<ManagedObject>();
        if (!member) {
            if (error)
                *error = QStringLiteral("%1 takes objects, not %2").arg(relationship->name(), item.description());
            return false;
        }
        members.push_back(member);
    }
    return managedObjectContext()->setToMany(this, relationship, members, error);
}

// Knows attributes only: a relationship's key gives a null value, as an unknown key does.
Value ManagedObject::primitiveValue(QStringView key) const
{
    const AttributeDescription *attribute = entity() ? entity()->attribute(key) : nullptr;
    return attribute ? table_->value(row_, std::size_t(attribute->slot())) : Value();
}

bool ManagedObject::setPrimitiveValue(QStringView key, const Value &value, QString *error)
{
    // The key is checked before the context, so a wrong key is reported as such even for an object
    // that has left its context. The entity is still known then, since the object keeps its table.
    KIT_ASSERT_MAIN_THREAD();
    const AttributeDescription *attribute = entity() ? entity()->attribute(key) : nullptr;
    if (!attribute) {
        if (error)
            *error = entity() && entity()->property(key) ? QStringLiteral("%1 is a relationship").arg(key)
                                                         : unknownKey(entity(), key);
        return false;
    }
    if (!managedObjectContext()) {
        if (error)
            *error = QStringLiteral("the object is no longer in a context");
        return false;
    }
    return managedObjectContext()->setAttribute(this, attribute, value, true, error);
}

bool ManagedObject::setPrimitiveValue(const AttributeDescription *attribute, const Value &value, QString *error)
{
    KIT_ASSERT_MAIN_THREAD();
    KIT_ASSERT(entity() && attribute->index() < entity()->propertyCount() &&
               entity()->properties()[std::size_t(attribute->index())] == attribute);
    if (!managedObjectContext()) {
        if (error)
            *error = QStringLiteral("the object is no longer in a context");
        return false;
    }
    return managedObjectContext()->setAttribute(this, attribute, value, true, error);
}

void ManagedObject::setPrimitiveTransientDecimal(const AttributeDescription *attribute, const Decimal &value)
{
    KIT_ASSERT_MAIN_THREAD();
    KIT_ASSERT(entity() && attribute->index() < entity()->propertyCount() &&
               entity()->properties()[std::size_t(attribute->index())] == attribute && attribute->isTransient());
    // With no context the value is dropped without a report, as the method has no result to give.
    if (managedObjectContext())
        managedObjectContext()->setPrimitiveTransientDecimal(this, attribute, value);
}

namespace {

// The column of a stored attribute of the object's entity, of the type put.
std::size_t primitiveColumn(const EntityDescription *entity, const AttributeDescription *attribute, AttributeType type)
{
    // The typed setters write a column in its own type without conversion, so the attribute must
    // belong to the entity, be stored and have that very type.
    KIT_ASSERT(entity && attribute->index() < entity->propertyCount() &&
               entity->properties()[std::size_t(attribute->index())] == attribute && !attribute->isTransient() &&
               attribute->type() == type);
    (void)entity;
    (void)type;
    return std::size_t(attribute->slot());
}

} // namespace

// Each as setAttribute puts a primitive change: nothing when the column holds the value already (of
// the kind and equal, as AttributeTable::holds answers), else the value and its mark.
bool ManagedObject::setPrimitiveDecimal(const AttributeDescription *attribute, const std::optional<Decimal> &value)
{
    KIT_ASSERT_MAIN_THREAD();
    const std::size_t column = primitiveColumn(entity(), attribute, AttributeType::Decimal);
    if (!managedObjectContext())
        return false;
    // Four cases follow: no value over no value and equal over equal change nothing, no value over
    // a decimal clears the column, and the rest store the new decimal. Only a real change reaches
    // noteChanged().
    const std::optional<Decimal> held = table_->decimalAt(row_, column);
    if (!value) {
        if (!held)
            return true;
        table_->setValue(row_, column, Value());
    } else {
        if (held && *held == *value)
            return true;
        table_->setDecimal(row_, column, *value);
    }
    managedObjectContext()->noteChanged(this, attribute, false);
    return true;
}

bool ManagedObject::setPrimitiveDate(const AttributeDescription *attribute, const Date &value)
{
    KIT_ASSERT_MAIN_THREAD();
    const std::size_t column = primitiveColumn(entity(), attribute, AttributeType::Date);
    if (!managedObjectContext())
        return false;
    const double seconds = value.timeIntervalSinceReferenceDate();
    // The null test comes first, so a column without a value is written even when the new date
    // lies at 0 seconds. The seconds are compared exactly, with no tolerance.
    if (!table_->isNull(row_, column) && table_->dateAt(row_, column).timeIntervalSinceReferenceDate() == seconds)
        return true;
    table_->setSeconds(row_, column, seconds);
    managedObjectContext()->noteChanged(this, attribute, false);
    return true;
}

bool ManagedObject::setPrimitiveString(const AttributeDescription *attribute, const QString &value)
{
    KIT_ASSERT_MAIN_THREAD();
    const std::size_t column = primitiveColumn(entity(), attribute, AttributeType::String);
    if (!managedObjectContext())
        return false;
    const bool held = !table_->isNull(row_, column);
    // Null and empty strings are kept apart. Qt finds them equal when compared, so whether the
    // column holds a value is asked separately: putting "" in a null column stores an empty
    // string, and putting a null string over "" clears the column.
    if (value.isNull()) {
        if (!held)
            return true;
        table_->setValue(row_, column, Value());
    } else {
        if (held && table_->stringAt(row_, column) == value)
            return true;
        table_->setString(row_, column, value);
    }
    managedObjectContext()->noteChanged(this, attribute, false);
    return true;
}

bool ManagedObject::setPrimitiveBool(const AttributeDescription *attribute, bool value)
{
    KIT_ASSERT_MAIN_THREAD();
    const std::size_t column = primitiveColumn(entity(), attribute, AttributeType::Bool);
    if (!managedObjectContext())
        return false;
    // A null column is not the same as false: putting false in one stores it and marks the change.
    if (!table_->isNull(row_, column) && table_->boolAt(row_, column) == value)
        return true;
    table_->setBool(row_, column, value);
    managedObjectContext()->noteChanged(this, attribute, false);
    return true;
}

bool ManagedObject::setPrimitiveInteger(const AttributeDescription *attribute, std::int64_t value)
{
    KIT_ASSERT_MAIN_THREAD();
    const std::size_t column = primitiveColumn(entity(), attribute, AttributeType::Integer);
    if (!managedObjectContext())
        return false;
    // As with the other types, 0 put in a null column counts as a change.
    if (!table_->isNull(row_, column) && table_->integerAt(row_, column) == value)
        return true;
    table_->setInteger(row_, column, value);
    managedObjectContext()->noteChanged(this, attribute, false);
    return true;
}

bool ManagedObject::isUnseenInsertion() const
{
    using Pending = ManagedObjectContext::Pending;
    // One failed condition is enough to send a caller back to the public setters: the object is
    // not a fresh insertion in a context, an observer is attached, or the pending notification no
    // longer lists it as inserted.
    if (!managedObjectContext() || !registered_ || persisted_ || deleted_ || isObserved() ||
        static_cast<Pending>(pendingState_) != Pending::Inserted)
        return false;
    // What setAttribute asks before it keeps an undo action of a change.
    return !managedObjectContext()->undoRegistrationEnabled() || managedObjectContext()->insertedInOpenUndoGroup(this);
}

ManagedObject *ManagedObject::object(QStringView key) const
{
    const RelationshipDescription *relationship = entity() ? entity()->relationship(key) : nullptr;
    // The key must not name a to-many relationship, which the overload called here asserts. The
    // list readers below are more lenient: for a to-one relationship they answer an empty list.
    return relationship ? object(relationship) : nullptr;
}

const std::vector<ManagedObject *> &ManagedObject::objects(QStringView key) const
{
    const RelationshipDescription *relationship = entity() ? entity()->relationship(key) : nullptr;
    return relationship ? objects(relationship) : noMembers();
}

const std::vector<ManagedObject *> &ManagedObject::objects(const RelationshipDescription *relationship) const
{
    if (!relationship->isToMany())
        return noMembers();
    return members(std::size_t(relationship->slot())).list();
}

std::optional<Array> ManagedObject::relationshipMembersForKey(QStringView key) const
{
    // In the order valueForKey looks: the class's property, its method, then the entity's property.
    const Class &cls = objectClass();
    // A class that declares its own property or method under this key may answer something other
    // than the stored members, so the short cut gives way to ordinary key-value coding.
    if (cls.property(key) || cls.method(key))
        return std::nullopt;
    const EntityDescription *entity = this->entity();
    const RelationshipDescription *relationship = entity ? entity->relationship(key) : nullptr;
    if (!relationship || !relationship->isToMany() || entity->property(key) != relationship)
        return std::nullopt;
    const std::vector<ManagedObject *> &list = members(std::size_t(relationship->slot())).list();
    Array members;
    members.reserve(list.size());
    for (ManagedObject *member : list)
        members.emplace_back(member);
    return members;
}

bool ManagedObject::containsObject(QStringView key, const ManagedObject *member) const
{
    const RelationshipDescription *relationship = entity() ? entity()->relationship(key) : nullptr;
    if (!relationship)
        return false;
    if (!relationship->isToMany())
        return toOneSlot(std::size_t(relationship->slot())) == member;
    return hasMember(relationship, member);
}

// Picks the cheaper side to ask. When the inverse is to-one, a single pointer comparison answers
// however many members there are; only between two to-many sides is the list or its index
// searched. It relies on the relationship having an inverse.
bool ManagedObject::hasMember(const RelationshipDescription *relationship, const ManagedObject *member) const
{
    const RelationshipDescription *inverse = relationship->inverse();
    if (inverse->isToMany())
        return members(std::size_t(relationship->slot())).contains(member);
    // Both sides change together: a member's to-one names this object exactly while it is one.
    return member && member->entity() && member->entity()->isKindOf(relationship->destination()) &&
        member->toOneSlots().size() > std::size_t(inverse->slot()) &&
        member->toOneSlots()[std::size_t(inverse->slot())] == this;
}

namespace {

// The checks shared by the setters below: the key names a relationship, it is of the kind asked
// for, and the object is in a context. A wrong kind is reported by what the relationship is, so
// addObject() on a to-one key says "is a to-one relationship". The result may be used only after a
// true answer.
bool relationshipFor(const ManagedObject *object, QStringView key, bool toMany, const RelationshipDescription **out,
                     QString *error)
{
    const EntityDescription *entity = object->entity();
    *out = entity ? entity->relationship(key) : nullptr;
    if (!*out || (*out)->isToMany() != toMany) {
        if (error)
            *error = *out ? QStringLiteral("%1 is a to-%2 relationship")
                                .arg(key, (*out)->isToMany() ? QLatin1String("many") : QLatin1String("one"))
                          : unknownKey(entity, key);
        return false;
    }
    if (!object->managedObjectContext()) {
        if (error)
            *error = QStringLiteral("the object is no longer in a context");
        return false;
    }
    return true;
}

} // namespace

bool ManagedObject::setObject(QStringView key, ManagedObject *target, QString *error)
{
    KIT_ASSERT_MAIN_THREAD();
    const RelationshipDescription *relationship;
    return relationshipFor(this, key, false, &relationship, error) &&
        managedObjectContext()->setToOne(this, relationship, target, error);
}

bool ManagedObject::addObject(QStringView key, ManagedObject *member, QString *error)
{
    KIT_ASSERT_MAIN_THREAD();
    const RelationshipDescription *relationship;
    return relationshipFor(this, key, true, &relationship, error) &&
        managedObjectContext()->addToMany(this, relationship, member, error);
}

bool ManagedObject::removeObject(QStringView key, ManagedObject *member, QString *error)
{
    KIT_ASSERT_MAIN_THREAD();
    const RelationshipDescription *relationship;
    if (!relationshipFor(this, key, true, &relationship, error))
        return false;
    managedObjectContext()->removeToMany(this, relationship, member);
    // True says that the key and the context fit, not that the object was a member before.
    return true;
}

bool ManagedObject::setObjects(QStringView key, const std::vector<ManagedObject *> &members, QString *error)
{
    KIT_ASSERT_MAIN_THREAD();
    const RelationshipDescription *relationship;
    return relationshipFor(this, key, true, &relationship, error) &&
        managedObjectContext()->setToMany(this, relationship, members, error);
}

Value ManagedObject::valueForUndefinedKey(QStringView key) const
{
    // The entity's properties come before the base class's handling, which is left with the keys
    // that the entity lacks too.
    if (const PropertyDescription *property = entity() ? entity()->property(key) : nullptr)
        return value(property);
    return Object::valueForUndefinedKey(key);
}

bool ManagedObject::setValueForUndefinedKey(const Value &value, QStringView key, QString *error)
{
    if (const PropertyDescription *property = entity() ? entity()->property(key) : nullptr)
        return setValue(property, value, error);
    return Object::setValueForUndefinedKey(value, key, error);
}

// ---- Life cycle and validation: the defaults ----

void ManagedObject::awakeFromInsert() { }
void ManagedObject::awakeFromFetch() { }
void ManagedObject::willSave() { }
void ManagedObject::didSave() { }
void ManagedObject::didTurnIntoFault() { }
void ManagedObject::didChangeAttribute(const AttributeDescription *) { }

bool ManagedObject::validateValueForKey(Value &, QStringView, QString *) { return true; }

namespace {

// Stops at the first property that fails, with its message. Properties already passed may have
// been replaced by their hook by then, and those replacements stay.
bool validateProperties(ManagedObject *object, QString *error)
{
    for (const PropertyDescription *property : object->entity()->properties()) {
        const auto *relationship = property->asRelationship();
        if (relationship && relationship->isToMany()) {
            // Members are checked for being there, not one by one.
            if (!property->isOptional() && object->objects(relationship).empty()) {
                if (error)
                    *error = QStringLiteral("%1 is required").arg(property->name());
                return false;
            }
            // The members of a to-many relationship are not handed to validateValueForKey(); a
            // class that wants to judge them has to override the validation of the whole object.
            continue;
        }
        Value value = object->value(property);
        // The check for a required value comes before the hook, so a hook cannot supply a value
        // that is missing.
        if (!property->isOptional() && value.isNull()) {
            if (error)
                *error = QStringLiteral("%1 is required").arg(property->name());
            return false;
        }
        // The hook may change the value in place, so a copy is needed to see whether it did. A
        // replacement goes through the public setter and is thus announced and tracked like other
        // changes; an untouched value is not set again.
        const Value before = value;
        if (!object->validateValueForKey(value, property->name(), error))
            return false;
        if (!(value == before) && !object->setValue(property, value, error))
            return false;
    }
    return true;
}

} // namespace

bool ManagedObject::validateForInsert(QString *error) { return validateProperties(this, error); }

bool ManagedObject::validateForUpdate(QString *error) { return validateProperties(this, error); }

// Only relationships with the deny rule count here. For a to-one relationship, having an object
// means that its slot is not null.
bool ManagedObject::validateForDelete(QString *error)
{
    for (const RelationshipDescription *relationship : entity()->relationships()) {
        if (relationship->deleteRule() != DeleteRule::Deny)
            continue;
        const bool empty = relationship->isToMany() ? members(std::size_t(relationship->slot())).empty()
                                                    : toOneSlot(std::size_t(relationship->slot())) == nullptr;
        if (!empty) {
            if (error)
                *error = QStringLiteral("it cannot be deleted while %1 has objects").arg(relationship->name());
            return false;
        }
    }
    return true;
}

// The class name stands in when there is no entity. An object that has left its context but keeps
// its table still shows its entity's name, with "(fault)" in place of the address in the store.
QString ManagedObject::description() const
{
    const QString uri = uriRepresentation();
    return QStringLiteral("<%1: 0x%2 %3>")
        .arg(entity() ? entity()->name() : className())
        .arg(quintptr(this), 0, 16)
        .arg(uri.isEmpty() ? QStringLiteral("(fault)") : uri);
}

} // namespace kit
