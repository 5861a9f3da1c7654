#pragma once

// One property that objects of several entities inherit from a common one (the date of every kind
// of transaction, its portfolio, its instrument): found by its name once, then read straight from
// each object while the objects are of the entity that declares it. An object without the property
// answers what reading it by name answers (an empty value, no object).
//
// Only the properties of the store model in use (which lives as long as the program) are kept;
// objects of any other model, such as one made for a while to read an older store, are read by name,
// so that nothing kept can outlive its model.
//
// An accessor keeps one per thread: `thread_local constinit RVInheritedProperty date(u"date");`; a
// setter of an attribute may set it through one the same way.

#include "RVStoreModel.h"

#include "kit/EntityDescription.h"
#include "kit/ManagedObject.h"
#include "kit/Value.h"

#include <QStringView>

class RVInheritedProperty
{
public:
    explicit constexpr RVInheritedProperty(QStringView name) noexcept : name_(name) { }

    // The value as reading it by name answers it. An attribute's is read straight from its column.
    kit::Value value(const kit::ManagedObject *object)
    {
        const kit::PropertyDescription *property = find(object);
        if (property && property->isAttribute())
            return object->attributeValue(property->asAttribute());
        return property ? object->value(property) : object->value(name_);
    }

    // Sets the value as setting it by name does (an attribute's value, or a relationship's).
    bool setValue(kit::ManagedObject *object, const kit::Value &value)
    {
        const kit::PropertyDescription *property = find(object);
        return property ? object->setValue(property, value) : object->setValue(name_, value);
    }

    kit::ManagedObject *object(const kit::ManagedObject *object)
    {
        const kit::PropertyDescription *property = find(object);
        if (!property || !property->isRelationship() || property->asRelationship()->isToMany())
            return object->object(name_);
        return object->object(property->asRelationship());
    }

private:
    const kit::PropertyDescription *find(const kit::ManagedObject *object)
    {
        const kit::EntityDescription *entity = object->entity();
        if (!model_)
            model_ = &RVStoreModel::current();
        if (!entity || entity->model() != model_)
            return nullptr;
        if (!property_ || !entity->isKindOf(property_->entity()))
            property_ = entity->property(name_);
        return property_;
    }

    QStringView name_;
    const kit::ManagedObjectModel *model_ = nullptr;
    const kit::PropertyDescription *property_ = nullptr;
};
