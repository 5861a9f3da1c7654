/*
 * Gives stored objects a text identity, deletion, copying and creation from keyed values, handing
 * the work to the object's context or to the deep-copy helper.
 */
#include "RVManagedObject.h"

#include "ManagedObjectDeepCopy.h"

KIT_CLASS(RVManagedObject, kit::ManagedObject) { cls.property("stringID", &RVManagedObject::stringID); }

QString RVManagedObject::stringID() const { return uriRepresentation(); }

void RVManagedObject::deleteObject()
{
    // An object that belongs to no context is left untouched, without an error.
    if (kit::ManagedObjectContext *context = managedObjectContext())
        context->deleteObject(this);
}

kit::Ref<kit::ManagedObject> RVManagedObject::copy() { return deepCopy(); }

kit::Ref<kit::ManagedObject> RVManagedObject::deepCopy() { return RVDeepCopy(this); }

kit::Ref<kit::ManagedObject> RVManagedObject::createWithEntity(const kit::EntityDescription *entity,
                                                               const kit::Dictionary &properties,
                                                               kit::ManagedObjectContext *context, RVError *)
{
    if (!context)
        return nullptr;
    kit::Ref<kit::ManagedObject> object = context->insertNewObject(entity);
    if (!object)
        return nullptr;
    // Values go in after insertion, so the object already belongs to the context when its setters
    // run; entries whose key is not a string are passed over.
    for (const auto &[key, value] : properties)
        if (key.isString())
            object->setValueForKey(value, key.toString());
    return object;
}
