/*
 * Copies a graph of managed objects in two passes that share one table of originals and copies.
 * The first goes depth first: RVCopyObject and RVDeepCopyPhaseOne call each other along cascade
 * relationships, inserting objects and setting attributes but no relationships. The second, in
 * RVDeepCopy, sets the relationships once the table is complete, so a link can point to a copy
 * made later than its holder. Whoever calls phase one alone has the linking still to do.
 */
#include "ManagedObjectDeepCopy.h"

#include "kit/ManagedObjectContext.h"

kit::ManagedObject *RVCopyTable::copyOf(const kit::ManagedObject *source) const
{
    auto found = index_.find(source);
    return found == index_.end() ? nullptr : found->second;
}

void RVCopyTable::record(kit::ManagedObject *source, kit::ManagedObject *copy)
{
    // A source already recorded keeps its first copy and gets no second pair. The index holds bare
    // pointers; the references in pairs_ keep them valid.
    if (index_.emplace(source, copy).second)
        pairs_.emplace_back(kit::Ref<kit::ManagedObject>(source), kit::Ref<kit::ManagedObject>(copy));
}

kit::Ref<kit::ManagedObject> RVCopyObject(RVCopyTable &copies, kit::ManagedObject *object)
{
    // Finding a recorded copy here also ends the recursion when cascade relationships form a
    // cycle.
    if (kit::ManagedObject *copy = copies.copyOf(object))
        return kit::Ref<kit::ManagedObject>(copy);
    return RVDeepCopyPhaseOne(copies, object);
}

kit::Ref<kit::ManagedObject> RVDeepCopyPhaseOne(RVCopyTable &copies, kit::ManagedObject *object)
{
    kit::ManagedObjectContext *context = object->managedObjectContext();
    if (!context)
        return nullptr;
    kit::Ref<kit::ManagedObject> copy = context->insertNewObject(object->entity());
    if (!copy)
        return nullptr;
    copies.record(object, copy.get());
    for (const kit::PropertyDescription *property : object->entity()->properties()) {
        if (property->isAttribute()) {
            copy->setValue(property, object->value(property));
            continue;
        }
        const auto *relationship = property->asRelationship();
        if (relationship->deleteRule() != kit::DeleteRule::Cascade)
            continue; // phase two
        // The members are gathered and held first, so the walk over the relationship is finished
        // before the recursion inserts new objects.
        std::vector<kit::Ref<kit::ManagedObject>> owned;
        if (relationship->isToMany()) {
            for (kit::ManagedObject *member : object->objects(relationship))
                owned.emplace_back(member);
        } else if (kit::ManagedObject *target = object->object(relationship)) {
            owned.emplace_back(target);
        }
        for (const kit::Ref<kit::ManagedObject> &member : owned)
            RVCopyObject(copies, member.get());
    }
    return copy;
}

kit::Ref<kit::ManagedObject> RVDeepCopy(kit::ManagedObject *object)
{
    if (!object || !object->managedObjectContext())
        return nullptr;
    RVCopyTable copies;
    kit::Ref<kit::ManagedObject> root = RVDeepCopyPhaseOne(copies, object);
    if (!root)
        return nullptr;

    // Phase two: every relationship of every copy, wired like the original's. A member without a copy
    // is taken as it is, unless that would take it from the original (its inverse is to-one).
    for (std::size_t i = 0; i < copies.pairs().size(); ++i) {
        kit::ManagedObject *source = copies.pairs()[i].first.get();
        kit::ManagedObject *copy = copies.pairs()[i].second.get();
        for (const kit::RelationshipDescription *relationship : source->entity()->relationships()) {
            // With member A copied as C and member B not copied, the copy gets C and B when the
            // inverse is to-many, but only C when it is to-one. Each relationship reached here
            // needs an inverse.
            const bool shareable = relationship->inverse()->isToMany();
            if (relationship->isToMany()) {
                std::vector<kit::ManagedObject *> members;
                for (kit::ManagedObject *member : source->objects(relationship)) {
                    if (kit::ManagedObject *memberCopy = copies.copyOf(member))
                        members.push_back(memberCopy);
                    else if (shareable)
                        members.push_back(member);
                }
                copy->setObjects(relationship->name(), members);
                continue;
            }
            kit::ManagedObject *target = source->object(relationship);
            kit::ManagedObject *targetCopy = target ? copies.copyOf(target) : nullptr;
            // A null target stays null either way; a target that has no copy and cannot be shared
            // leaves the relationship empty.
            copy->setObject(relationship->name(), targetCopy ? targetCopy : shareable ? target : nullptr);
        }
    }
    return root;
}
