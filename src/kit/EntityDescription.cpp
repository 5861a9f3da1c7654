/*
 * Answers questions about one entity of a model: its place in the inheritance tree and its
 * properties by name. The chained setters collect declarations in own_ while the model is
 * unfinished, and the lookups do not see them there. buildLookup() turns properties_ into an
 * open-addressed hash table, which property() and the typed lookups on top of it then use.
 */
#include "EntityDescription.h"

#include "Assert.h"
#include "ManagedObjectModel.h"

namespace kit {

const char *attributeTypeName(AttributeType type)
{
    switch (type) {
    case AttributeType::String:
        return "string";
    case AttributeType::Integer:
        return "integer";
    case AttributeType::Bool:
        return "bool";
    case AttributeType::Double:
        return "double";
    case AttributeType::Decimal:
        return "decimal";
    case AttributeType::Date:
        return "date";
    case AttributeType::Binary:
        return "binary";
    case AttributeType::Transient:
        return "transient";
    }
    // Reached only by a value outside the cases above, such as one cast from a bad integer.
    return "unknown";
}

const EntityDescription *EntityDescription::root() const
{
    const EntityDescription *entity = this;
    while (entity->parent_)
        entity = entity->parent_;
    return entity;
}

std::vector<const EntityDescription *> EntityDescription::selfAndDescendants() const
{
    std::vector<const EntityDescription *> result{this};
    // The growing list is its own work queue, which gives breadth-first order: self, children,
    // grandchildren. It is walked by index because push_back may move the elements.
    for (std::size_t i = 0; i < result.size(); ++i)
        for (const EntityDescription *sub : result[i]->subentities_)
            result.push_back(sub);
    return result;
}

// An entity is a kind of itself, and a null argument gives false.
bool EntityDescription::isKindOf(const EntityDescription *other) const
{
    for (const EntityDescription *entity = this; entity; entity = entity->parent_)
        if (entity == other)
            return true;
    return false;
}

// Samples the length and the first, middle and last characters, so the cost does not grow with the
// name. Different names may collide completely: "date" and "dote" agree in all four, and only the
// name comparison in property() tells them apart.
std::size_t EntityDescription::lookupHash(QStringView name) noexcept
{
    const std::size_t n = std::size_t(name.size());
    if (n == 0)
        return 0;
    std::size_t h = n * 0x9E3779B97F4A7C15ull;
    h ^= std::size_t(name[0].unicode()) * 0xBF58476D1CE4E5B9ull;
    h ^= std::size_t(name[qsizetype(n / 2)].unicode()) * 0x94D049BB133111EBull;
    h ^= std::size_t(name[qsizetype(n - 1)].unicode()) * 0x2545F4914F6CDD1Dull;
    return h ^ (h >> 29);
}

void EntityDescription::buildLookup()
{
    // A power of two lets a mask replace the modulo, and four slots per property keep the table at
    // most a quarter full: 5 properties need 20, so 32 slots. The empty slots are what ends the
    // probing here and in property().
    std::size_t size = 8;
    while (size < properties_.size() * 4)
        size *= 2;
    lookup_.assign(size, nullptr);
    for (const PropertyDescription *p : properties_) {
        std::size_t i = lookupHash(p->name()) & (size - 1);
        // Linear probing, wrapping at the end. Of two properties with the same name, the earlier
        // one in properties_ is found.
        while (lookup_[i])
            i = (i + 1) & (size - 1);
        lookup_[i] = p;
    }
}

const PropertyDescription *EntityDescription::property(QStringView name) const
{
    // An empty table means buildLookup() has not run, since it makes at least 8 slots even without
    // properties.
    if (lookup_.empty()) {
        auto found = byName_.find(name);
        return found == byName_.end() ? nullptr : found->second;
    }
    const std::size_t mask = lookup_.size() - 1;
    for (std::size_t i = lookupHash(name) & mask;; i = (i + 1) & mask) {
        const PropertyDescription *p = lookup_[i];
        // An empty slot proves the name absent, and returning p then returns null.
        if (!p || p->name() == name)
            return p;
    }
}

const AttributeDescription *EntityDescription::attribute(QStringView name) const
{
    const PropertyDescription *p = property(name);
    return p ? p->asAttribute() : nullptr;
}

const RelationshipDescription *EntityDescription::relationship(QStringView name) const
{
    const PropertyDescription *p = property(name);
    return p ? p->asRelationship() : nullptr;
}

EntityDescription &EntityDescription::setAbstract(bool abstract)
{
    KIT_ASSERT_MSG(!model_->isFinished(), "the model is finished");
    abstract_ = abstract;
    return *this;
}

void EntityDescription::addOwn(std::unique_ptr<PropertyDescription> property)
{
    KIT_ASSERT_MSG(!model_->isFinished(), "the model is finished");
    own_.push_back(std::move(property));
}

EntityDescription &EntityDescription::attribute(const QString &name, AttributeType type,
                                                const AttributeOptions &options)
{
    addOwn(std::unique_ptr<PropertyDescription>(new AttributeDescription(name, this, type, options)));
    return *this;
}

EntityDescription &EntityDescription::toOne(const QString &name, const QString &destination, const QString &inverse,
                                            DeleteRule rule, bool optional)
{
    addOwn(std::unique_ptr<PropertyDescription>(
        new RelationshipDescription(name, this, false, destination, inverse, rule, optional)));
    return *this;
}

EntityDescription &EntityDescription::toMany(const QString &name, const QString &destination, const QString &inverse,
                                             DeleteRule rule)
{
    // A to-many relationship is always passed as optional, unlike toOne(), where the caller
    // chooses.
    addOwn(std::unique_ptr<PropertyDescription>(
        new RelationshipDescription(name, this, true, destination, inverse, rule, true)));
    return *this;
}

} // namespace kit
