#pragma once

// The descriptions of a store model's entities: their properties (typed attributes, to-one and to-many
// relationships with inverses and delete rules) and the single-inheritance tree of entities. Entities and
// properties are made through kit::ManagedObjectModel's builder and are read-only once the model is
// finished.

#include "StoredValue.h"

#include <QHash>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace kit {

class EntityDescription;
class ManagedObjectModel;
class AttributeDescription;
class RelationshipDescription;

enum class AttributeType : std::uint8_t {
    String,
    Integer, // 64-bit signed
    Bool,
    Double,
    Decimal, // kit::Decimal, stored as its exact text
    Date, // kit::Date, stored as seconds since 2001-01-01 00:00 UTC
    Binary, // bytes
    Transient, // any value, never stored
};

// Text name of a type, for messages ("decimal", "date", ...).
const char *attributeTypeName(AttributeType type);

enum class DeleteRule : std::uint8_t {
    Nullify, // the related objects lose their link to the deleted object
    Cascade, // the related objects are deleted too
    Deny, // the deletion cannot be saved while related objects remain
};

class PropertyDescription
{
public:
    virtual ~PropertyDescription() = default;
    PropertyDescription(const PropertyDescription &) = delete;
    PropertyDescription &operator=(const PropertyDescription &) = delete;

    const QString &name() const { return name_; }
    // The entity that declares the property; sub-entities inherit it.
    const EntityDescription *entity() const { return entity_; }
    // Position of the property in every object of the declaring entity and of its sub-entities.
    int index() const { return index_; }
    // Position among the properties of its kind (attributes, to-one or to-many relationships), the same
    // in every sub-entity: where an object keeps its value.
    int slot() const { return slot_; }
    bool isOptional() const { return optional_; }
    bool isTransient() const { return transient_; }
    // Whether the store keeps the property (a column of the object's row): an attribute that is not
    // transient, or a to-one relationship.
    bool isStored() const { return stored_; }
    virtual bool isRelationship() const = 0;
    bool isAttribute() const { return !isRelationship(); }
    const AttributeDescription *asAttribute() const;
    const RelationshipDescription *asRelationship() const;

protected:
    PropertyDescription(QString name, EntityDescription *entity, bool optional, bool transient, bool stored)
        : name_(std::move(name)), entity_(entity), optional_(optional), transient_(transient), stored_(stored)
    { }

private:
    friend class EntityDescription;
    friend class ManagedObjectModel;
    QString name_;
    EntityDescription *entity_;
    int index_ = -1;
    int slot_ = -1;
    bool optional_;
    bool transient_;
    bool stored_;
};

// Options of an attribute, made by chaining: AttributeOptions().setDefault(false).setTransient().
struct AttributeOptions
{
    bool optional = true;
    bool transient = false;
    // The value of a new object, in stored form (a decimal as text, a date as seconds, a bool as 0/1).
    StoredValue defaultValue;

    AttributeOptions &setDefault(const StoredValue &value)
    {
        defaultValue = value;
        return *this;
    }
    AttributeOptions &setTransient(bool value = true)
    {
        transient = value;
        return *this;
    }
    AttributeOptions &setRequired(bool value = true)
    {
        optional = !value;
        return *this;
    }
};

class AttributeDescription final : public PropertyDescription
{
public:
    AttributeType type() const { return type_; }
    const StoredValue &defaultValue() const { return defaultValue_; }
    bool isRelationship() const override { return false; }

private:
    friend class EntityDescription;
    AttributeDescription(QString name, EntityDescription *entity, AttributeType type, const AttributeOptions &options)
        : PropertyDescription(std::move(name), entity, options.optional,
                              options.transient || type == AttributeType::Transient,
                              !(options.transient || type == AttributeType::Transient)),
          type_(type), defaultValue_(options.defaultValue)
    { }
    AttributeType type_;
    StoredValue defaultValue_;
};

class RelationshipDescription final : public PropertyDescription
{
public:
    bool isRelationship() const override { return true; }
    bool isToMany() const { return toMany_; }
    const EntityDescription *destination() const { return destination_; }
    const RelationshipDescription *inverse() const { return inverse_; }
    DeleteRule deleteRule() const { return deleteRule_; }
    bool isManyToMany() const { return toMany_ && inverse_ && inverse_->toMany_; }
    const QString &destinationName() const { return destinationName_; }
    const QString &inverseName() const { return inverseName_; }

private:
    friend class EntityDescription;
    friend class ManagedObjectModel;
    RelationshipDescription(QString name, EntityDescription *entity, bool toMany, QString destination, QString inverse,
                            DeleteRule rule, bool optional)
        : PropertyDescription(std::move(name), entity, optional, false, !toMany), toMany_(toMany),
          destinationName_(std::move(destination)), inverseName_(std::move(inverse)), deleteRule_(rule)
    { }
    bool toMany_;
    QString destinationName_;
    QString inverseName_;
    DeleteRule deleteRule_;
    const EntityDescription *destination_ = nullptr;
    const RelationshipDescription *inverse_ = nullptr;
};

class EntityDescription
{
public:
    EntityDescription(const EntityDescription &) = delete;
    EntityDescription &operator=(const EntityDescription &) = delete;

    const QString &name() const { return name_; }
    bool isAbstract() const { return abstract_; }
    const EntityDescription *parent() const { return parent_; }
    // The top of this entity's tree: every entity of one tree shares one table and one key sequence.
    const EntityDescription *root() const;
    const std::vector<const EntityDescription *> &subentities() const { return subentities_; }
    // The entity itself and every entity below it, parents before children.
    std::vector<const EntityDescription *> selfAndDescendants() const;
    bool isKindOf(const EntityDescription *other) const;
    const ManagedObjectModel *model() const { return model_; }
    // Position of the entity in its model.
    int index() const { return index_; }

    // Every property, the inherited ones first, in declaration order; property(i)->index() == i.
    const std::vector<const PropertyDescription *> &properties() const { return properties_; }
    const std::vector<const AttributeDescription *> &attributes() const { return attributes_; }
    const std::vector<const RelationshipDescription *> &relationships() const { return relationships_; }
    const PropertyDescription *property(QStringView name) const;
    const AttributeDescription *attribute(QStringView name) const;
    const RelationshipDescription *relationship(QStringView name) const;
    int propertyCount() const { return int(properties_.size()); }
    // How many attributes, to-one and to-many relationships an object of the entity holds.
    int attributeSlotCount() const { return attributeSlots_; }
    int toOneSlotCount() const { return toOneSlots_; }
    int toManySlotCount() const { return toManySlots_; }

    // Builder, before the model is finished. Each answers the entity for chaining.
    EntityDescription &setAbstract(bool abstract = true);
    EntityDescription &attribute(const QString &name, AttributeType type, const AttributeOptions &options = {});
    EntityDescription &toOne(const QString &name, const QString &destination, const QString &inverse,
                             DeleteRule rule = DeleteRule::Nullify, bool optional = true);
    EntityDescription &toMany(const QString &name, const QString &destination, const QString &inverse,
                              DeleteRule rule = DeleteRule::Nullify);

private:
    friend class ManagedObjectModel;
    EntityDescription(ManagedObjectModel *model, QString name, QString parentName)
        : model_(model), name_(std::move(name)), parentName_(std::move(parentName))
    { }
    void addOwn(std::unique_ptr<PropertyDescription> property);
    // Fills lookup_ from properties_, once the entity's properties are complete.
    void buildLookup();
    static std::size_t lookupHash(QStringView name) noexcept;

    ManagedObjectModel *model_;
    QString name_;
    QString parentName_;
    bool abstract_ = false;
    int index_ = -1;
    const EntityDescription *parent_ = nullptr;
    std::vector<const EntityDescription *> subentities_;
    std::vector<std::unique_ptr<PropertyDescription>> own_;
    std::vector<const PropertyDescription *> properties_;
    std::vector<const AttributeDescription *> attributes_;
    std::vector<const RelationshipDescription *> relationships_;
    struct NameHash
    {
        using is_transparent = void;
        std::size_t operator()(QStringView s) const noexcept { return qHash(s); }
    };
    struct NameEqual
    {
        using is_transparent = void;
        bool operator()(QStringView a, QStringView b) const noexcept { return a == b; }
    };
    std::unordered_map<QString, const PropertyDescription *, NameHash, NameEqual> byName_;
    // The properties by name for property(): an open-addressed table (a power of two long, at most a
    // quarter full) hashed on the name's length and three of its characters, so that a lookup reads
    // no more of the name than the final comparison does.
    std::vector<const PropertyDescription *> lookup_;
    int attributeSlots_ = 0;
    int toOneSlots_ = 0;
    int toManySlots_ = 0;
};

inline const AttributeDescription *PropertyDescription::asAttribute() const
{
    return isAttribute() ? static_cast<const AttributeDescription *>(this) : nullptr;
}

inline const RelationshipDescription *PropertyDescription::asRelationship() const
{
    return isRelationship() ? static_cast<const RelationshipDescription *>(this) : nullptr;
}

} // namespace kit
