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

#include <cstddef>
#include <cstdint>
#include <optional>

class RVInheritedProperty
{
public:
    explicit constexpr RVInheritedProperty(QStringView name) noexcept : name_(name) { }

    // The value as reading it by name answers it. An attribute's is read straight from its column.
    kit::Value value(const kit::ManagedObject *object)
    {
        const Recent &found = recent(object);
        if (found.attribute)
            return object->attributeValue(found.attribute);
        return found.property ? object->value(found.property) : object->value(name_);
    }

    // Typed reads: what value() answers, converted as the accessors convert it (a number to a
    // decimal, none for anything else; a date or Date(); an integer, a bool, a string), read straight
    // from the attribute's column in its own type, with no kit::Value made. An object without the
    // attribute, or whose attribute is of another type, is read through value().
    std::optional<kit::Decimal> decimal(const kit::ManagedObject *object)
    {
        if (const kit::AttributeDescription *a = attributeOf(object, kit::AttributeType::Decimal))
            return a->isTransient() ? object->attributeRow().transientDecimal(a) : object->attributeRow().decimal(a);
        return optionalDecimal(value(object));
    }
    kit::Date date(const kit::ManagedObject *object)
    {
        if (const kit::AttributeDescription *a = attributeOf(object, kit::AttributeType::Date); a && !a->isTransient())
            return object->attributeRow().date(a);
        return value(object).toDate();
    }
    std::int64_t integer(const kit::ManagedObject *object)
    {
        if (const kit::AttributeDescription *a = attributeOf(object, kit::AttributeType::Integer);
            a && !a->isTransient())
            return object->attributeRow().integer(a);
        return value(object).toInt64();
    }
    bool boolean(const kit::ManagedObject *object)
    {
        if (const kit::AttributeDescription *a = attributeOf(object, kit::AttributeType::Bool); a && !a->isTransient())
            return object->attributeRow().boolean(a);
        return value(object).toBool();
    }
    QString string(const kit::ManagedObject *object)
    {
        if (const kit::AttributeDescription *a = attributeOf(object, kit::AttributeType::String);
            a && !a->isTransient())
            return object->attributeRow().string(a);
        return value(object).toString();
    }

    // A number as a decimal; none for null and for anything that is not a number.
    static std::optional<kit::Decimal> optionalDecimal(const kit::Value &v)
    {
        if (v.isNull() || !v.isNumber())
            return std::nullopt;
        return v.toDecimal();
    }

    // Sets the value as setting it by name does (an attribute's value, or a relationship's).
    bool setValue(kit::ManagedObject *object, const kit::Value &value)
    {
        const kit::PropertyDescription *property = find(object);
        return property ? object->setValue(property, value) : object->setValue(name_, value);
    }

    // Whether the attribute holds no value (as reading it by name answers null).
    bool isNull(const kit::ManagedObject *object)
    {
        if (const kit::AttributeDescription *a = recent(object).attribute)
            return object->attributeRow().isNull(a);
        return value(object).isNull();
    }

    // Sets an attribute as setPrimitiveValue by name does: no announcement, undo or notification.
    bool setPrimitiveValue(kit::ManagedObject *object, const kit::Value &value)
    {
        if (const kit::AttributeDescription *a = recent(object).attribute)
            return object->setPrimitiveValue(a, value);
        return object->setPrimitiveValue(name_, value);
    }

    // The same for a decimal, put straight in its column when the attribute is transient.
    void setPrimitiveDecimal(kit::ManagedObject *object, const kit::Decimal &value)
    {
        const kit::AttributeDescription *a = recent(object).attribute;
        if (a && a->isTransient())
            object->setPrimitiveTransientDecimal(a, value);
        else if (!setPrimitiveDecimal(object, std::optional<kit::Decimal>(value)))
            setPrimitiveValue(object, kit::Value(value));
    }

    // Typed primitive sets of a stored attribute (ManagedObject::setPrimitiveDecimal and the like):
    // false, changing nothing, when the object's property by this name is no stored attribute of the
    // type, so that the caller sets it another way.
    bool setPrimitiveDecimal(kit::ManagedObject *object, const std::optional<kit::Decimal> &value)
    {
        const kit::AttributeDescription *a = storedOf(object, kit::AttributeType::Decimal);
        return a && object->setPrimitiveDecimal(a, value);
    }
    bool setPrimitiveDate(kit::ManagedObject *object, const kit::Date &value)
    {
        const kit::AttributeDescription *a = storedOf(object, kit::AttributeType::Date);
        return a && object->setPrimitiveDate(a, value);
    }
    bool setPrimitiveString(kit::ManagedObject *object, const QString &value)
    {
        const kit::AttributeDescription *a = storedOf(object, kit::AttributeType::String);
        return a && object->setPrimitiveString(a, value);
    }
    bool setPrimitiveBool(kit::ManagedObject *object, bool value)
    {
        const kit::AttributeDescription *a = storedOf(object, kit::AttributeType::Bool);
        return a && object->setPrimitiveBool(a, value);
    }
    bool setPrimitiveInteger(kit::ManagedObject *object, std::int64_t value)
    {
        const kit::AttributeDescription *a = storedOf(object, kit::AttributeType::Integer);
        return a && object->setPrimitiveInteger(a, value);
    }

    kit::ManagedObject *object(const kit::ManagedObject *object)
    {
        const kit::RelationshipDescription *toOne = recent(object).toOne;
        return toOne ? object->object(toOne) : object->object(name_);
    }

private:
    struct Recent
    {
        const kit::EntityDescription *entity = nullptr;
        const kit::PropertyDescription *property = nullptr;
        // The property when it is an attribute.
        const kit::AttributeDescription *attribute = nullptr;
        // The property when it is a to-one relationship (read straight from the object's slot).
        const kit::RelationshipDescription *toOne = nullptr;
    };

    // The attribute of the object's entity by this name when it is one of the type; null otherwise.
    const kit::AttributeDescription *attributeOf(const kit::ManagedObject *object, kit::AttributeType type)
    {
        const kit::AttributeDescription *a = recent(object).attribute;
        return a && a->type() == type ? a : nullptr;
    }

    const kit::AttributeDescription *storedOf(const kit::ManagedObject *object, kit::AttributeType type)
    {
        const kit::AttributeDescription *a = attributeOf(object, type);
        return a && !a->isTransient() ? a : nullptr;
    }

    const kit::PropertyDescription *find(const kit::ManagedObject *object) { return recent(object).property; }

    const Recent &recent(const kit::ManagedObject *object)
    {
        static constexpr Recent none;
        const kit::EntityDescription *entity = object->entity();
        if (!entity)
            return none;
        // The entities asked last (transactions of a few kinds in turn), each with its property.
        for (std::size_t i = 0; i < kRecent; ++i)
            if (recent_[i].entity == entity)
                return recent_[i];
        if (!model_)
            model_ = &RVStoreModel::current();
        if (entity->model() != model_)
            return none;
        if (!property_ || !entity->isKindOf(property_->entity()))
            property_ = entity->property(name_);
        // Entities of the store model in use live as long as the program: a kept one is never
        // another entity at the same address.
        for (std::size_t i = kRecent - 1; i > 0; --i)
            recent_[i] = recent_[i - 1];
        const kit::RelationshipDescription *relationship = property_ ? property_->asRelationship() : nullptr;
        recent_[0] = {entity, property_, property_ ? property_->asAttribute() : nullptr,
                      relationship && !relationship->isToMany() ? relationship : nullptr};
        return recent_[0];
    }

    static constexpr std::size_t kRecent = 4;

    QStringView name_;
    const kit::ManagedObjectModel *model_ = nullptr;
    const kit::PropertyDescription *property_ = nullptr;
    Recent recent_[kRecent] = {};
};
