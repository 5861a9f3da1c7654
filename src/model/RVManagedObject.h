#pragma once

// RVManagedObject — the base class of every object of the database: what the model adds to the
// platform's managed objects. Every class of the store model derives from it (the store model makes
// it the class of entities that have no class of their own).
//
//  - stringID: the persistent text form of the object's identity, "x-coredata://STORE-UUID/Entity/pN";
//    managedObjectWithStringID (ManagedObjectContextExtensions.h) turns it back into the object.
//  - deleteObject: deletes the object from its context; subclasses clear what depends on it first.
//  - copy: a deep copy unless a subclass copies otherwise; deepCopy: the object and every object it
//    owns through cascade relationships (ManagedObjectDeepCopy.h).

#include "foundation/RVError.h"

#include "kit/ManagedObject.h"
#include "kit/ManagedObjectContext.h"

#include <QString>

class RVManagedObject : public kit::ManagedObject
{
    KIT_OBJECT(RVManagedObject)
public:
    QString stringID() const;
    // The platform's `delete`.
    virtual void deleteObject();
    // The platform's copyWithZone:: a deep copy. The caller owns it.
    virtual kit::Ref<kit::ManagedObject> copy();
    kit::Ref<kit::ManagedObject> deepCopy();

    // A new object of the entity, inserted into the context, with the dictionary's values set by key
    // (keys the entity lacks, or values that do not fit, are skipped). The error is not used.
    static kit::Ref<kit::ManagedObject> createWithEntity(const kit::EntityDescription *entity,
                                                         const kit::Dictionary &properties,
                                                         kit::ManagedObjectContext *context, RVError *error);
};
