#pragma once

// Deep copy of managed objects: a copy of an object and of everything it owns through cascade
// relationships, in the same context, wired among themselves as the originals are. References to
// objects outside the owned set point to the same objects as the originals' do (a copied portfolio's
// transactions refer to the same instruments), except where taking the same object would take it
// away from the original: a relationship whose inverse is to-one keeps, in the copy, only members
// that were copied too.

#include "kit/ManagedObject.h"

#include <unordered_map>
#include <utility>
#include <vector>

// Each source object and its copy, both held, in the order they were copied.
class RVCopyTable
{
public:
    kit::ManagedObject *copyOf(const kit::ManagedObject *source) const;
    void record(kit::ManagedObject *source, kit::ManagedObject *copy);
    const std::vector<std::pair<kit::Ref<kit::ManagedObject>, kit::Ref<kit::ManagedObject>>> &pairs() const
    {
        return pairs_;
    }

private:
    std::vector<std::pair<kit::Ref<kit::ManagedObject>, kit::Ref<kit::ManagedObject>>> pairs_;
    std::unordered_map<const kit::ManagedObject *, kit::ManagedObject *> index_;
};

// The copy of the object in the table, made (phase one) and recorded when there is none yet.
kit::Ref<kit::ManagedObject> RVCopyObject(RVCopyTable &copies, kit::ManagedObject *object);

// Phase one for one object: a new object of the same class and entity in the same context, with the
// object's attribute values and copies of its cascade relationships' objects. Recorded in the table
// before its relationships are followed, so that an object reached twice is copied once.
kit::Ref<kit::ManagedObject> RVDeepCopyPhaseOne(RVCopyTable &copies, kit::ManagedObject *object);

// Both phases; null when the object has no context.
kit::Ref<kit::ManagedObject> RVDeepCopy(kit::ManagedObject *object);
