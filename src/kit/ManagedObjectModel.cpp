/*
 * Collects the description of a store's entities and then resolves it in one go. entity() and
 * setDefaultObjectFactory() take declarations while the model is open; finish() turns names into
 * pointers, numbers the properties, checks defaults and inverses and closes the model. Its passes
 * build on each other: parents before property lists, property lists before inverses. The lists
 * behind rootEntities() and entityNamed() are filled at the end of finish(), so they stay empty
 * until it succeeds.
 */
#include "ManagedObjectModel.h"

#include "Assert.h"

#include <QSet>

#include <functional>

namespace kit {

// The ranges are spelled out so that letters outside ASCII are refused. A digit passes from the
// second position on: "a1" is accepted, while "1a", "a_b" and the empty name are not.
bool isValidStoreName(const QString &name)
{
    if (name.isEmpty() || name.size() > 64)
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!(letter || (digit && i > 0)))
            return false;
    }
    return true;
}

ManagedObjectModel::ManagedObjectModel(int version, QString versionIdentifier)
    : version_(version), versionIdentifier_(std::move(versionIdentifier))
{ }

ManagedObjectModel::~ManagedObjectModel() = default;

// The name is not checked until finish(), and the parent may be declared after its child. Each
// description is allocated on its own, so the returned reference stays valid when owned_ grows.
EntityDescription &ManagedObjectModel::entity(const QString &name, const QString &parent)
{
    KIT_ASSERT_MSG(!finished_, "the model is finished");
    owned_.push_back(std::unique_ptr<EntityDescription>(new EntityDescription(this, name, parent)));
    return *owned_.back();
}

void ManagedObjectModel::setDefaultObjectFactory(ObjectFactory factory)
{
    KIT_ASSERT_MSG(!finished_, "the model is finished");
    defaultFactory_ = std::move(factory);
}

std::vector<const EntityDescription *> ManagedObjectModel::rootEntities() const
{
    std::vector<const EntityDescription *> roots;
    for (const EntityDescription *entity : entities_)
        if (!entity->parent())
            roots.push_back(entity);
    return roots;
}

namespace {

// Compares the kind of the value, not its content: a Bool default must be an Integer, and Double
// or Date take an Integer as well as a Real. Null fits every type, Transient included, but a
// Transient attribute can have no other default.
bool defaultFits(AttributeType type, const StoredValue &value)
{
    using K = StoredValue::Kind;
    if (value.isNull())
        return true;
    switch (type) {
    case AttributeType::String:
    case AttributeType::Decimal:
        return value.kind() == K::Text;
    case AttributeType::Integer:
    case AttributeType::Bool:
        return value.kind() == K::Integer;
    case AttributeType::Double:
    case AttributeType::Date:
        return value.kind() == K::Real || value.kind() == K::Integer;
    case AttributeType::Binary:
        return value.kind() == K::Blob;
    case AttributeType::Transient:
        return false;
    }
    return false;
}

} // namespace

bool ManagedObjectModel::finish(QString *problem)
{
    KIT_ASSERT_MSG(!finished_, "the model is finished");
    auto fail = [problem](const QString &text) {
        if (problem)
            *problem = text;
        return false;
    };

    // All names are collected first, so that the later passes can resolve a parent or destination
    // declared further down. index_ is the position in declaration order, the same as in
    // entities_.
    QHash<QString, EntityDescription *> byName;
    for (std::size_t i = 0; i < owned_.size(); ++i) {
        EntityDescription *entity = owned_[i].get();
        if (!isValidStoreName(entity->name_))
            return fail(QStringLiteral("invalid entity name \"%1\"").arg(entity->name_));
        if (byName.contains(entity->name_))
            return fail(QStringLiteral("entity \"%1\" is declared twice").arg(entity->name_));
        byName.insert(entity->name_, entity);
        entity->index_ = int(i);
    }

    // Parents, and the check that the parent chains end.
    for (auto &owned : owned_) {
        EntityDescription *entity = owned.get();
        if (entity->parentName_.isEmpty())
            continue;
        EntityDescription *parent = byName.value(entity->parentName_);
        if (!parent)
            return fail(QStringLiteral("entity \"%1\": unknown parent \"%2\"").arg(entity->name_, entity->parentName_));
        entity->parent_ = parent;
    }
    // A chain without a cycle visits an entity at most once, so more steps than entities prove a
    // cycle: with A below B and B below A, the third step exceeds 2. This must come before
    // build(), whose recursion up the parents would otherwise not end.
    for (auto &owned : owned_) {
        std::size_t steps = 0;
        for (const EntityDescription *e = owned.get(); e; e = e->parent_)
            if (++steps > owned_.size())
                return fail(QStringLiteral("entity \"%1\": its parents form a cycle").arg(owned->name_));
    }
    for (auto &owned : owned_)
        if (owned->parent_)
            const_cast<EntityDescription *>(owned->parent_)->subentities_.push_back(owned.get());

    // Property lists, the inherited properties first; an entity's own properties get their positions
    // once, from the first entity that declares them, which is the same in every sub-entity.
    QSet<const EntityDescription *> built;
    // Builds the parent first, whatever the declaration order; the set keeps an entity that is
    // reached again from being filled twice.
    std::function<bool(EntityDescription *)> build = [&](EntityDescription *entity) -> bool {
        if (built.contains(entity))
            return true;
        if (entity->parent_) {
            auto parent = const_cast<EntityDescription *>(entity->parent_);
            if (!build(parent))
                return false;
            entity->properties_ = parent->properties_;
            entity->byName_ = parent->byName_;
            entity->attributeSlots_ = parent->attributeSlots_;
            entity->toOneSlots_ = parent->toOneSlots_;
            entity->toManySlots_ = parent->toManySlots_;
        }
        for (auto &own : entity->own_) {
            if (!isValidStoreName(own->name()))
                return fail(
                    QStringLiteral("entity \"%1\": invalid property name \"%2\"").arg(entity->name_, own->name()));
            // byName_ already holds the inherited names, so redeclaring a parent's property fails
            // here too.
            if (entity->byName_.count(own->name()))
                return fail(
                    QStringLiteral("entity \"%1\": property \"%2\" is declared twice").arg(entity->name_, own->name()));
            // index_ counts all properties, while slot_ counts attributes, to-one and to-many
            // relationships separately. If the parent has the attribute date (index 0, slot 0) and
            // the to-one portfolio (index 1, slot 0), the child's first attribute gets index 2 and
            // slot 1.
            own->index_ = int(entity->properties_.size());
            if (own->isAttribute())
                own->slot_ = entity->attributeSlots_++;
            else if (static_cast<RelationshipDescription *>(own.get())->isToMany())
                own->slot_ = entity->toManySlots_++;
            else
                own->slot_ = entity->toOneSlots_++;
            entity->properties_.push_back(own.get());
            entity->byName_.emplace(own->name(), own.get());
        }
        // properties_ includes the inherited ones, so these two lists must not be copied from the
        // parent as well, or inherited properties would appear twice.
        for (const PropertyDescription *p : entity->properties_) {
            if (auto a = p->asAttribute())
                entity->attributes_.push_back(a);
            else
                entity->relationships_.push_back(p->asRelationship());
        }
        entity->buildLookup();
        built.insert(entity);
        return true;
    };
    for (auto &owned : owned_)
        if (!build(owned.get()))
            return false;

    // Attributes and relationships.
    for (auto &owned : owned_) {
        EntityDescription *entity = owned.get();
        for (auto &own : entity->own_) {
            const QString where = QStringLiteral("%1.%2").arg(entity->name_, own->name());
            if (auto attribute = own->asAttribute()) {
                if (!defaultFits(attribute->type(), attribute->defaultValue()))
                    return fail(QStringLiteral("%1: the default value does not fit the type %2")
                                    .arg(where, QLatin1String(attributeTypeName(attribute->type()))));
                continue;
            }
            auto relationship = static_cast<RelationshipDescription *>(own.get());
            const EntityDescription *destination = byName.value(relationship->destinationName_);
            if (!destination)
                return fail(
                    QStringLiteral("%1: unknown destination \"%2\"").arg(where, relationship->destinationName_));
            relationship->destination_ = destination;
            const RelationshipDescription *inverse = destination->relationship(relationship->inverseName_);
            if (!inverse)
                return fail(QStringLiteral("%1: the destination %2 has no relationship \"%3\"")
                                .arg(where, destination->name(), relationship->inverseName_));
            // The inverse may not have its own pointers yet in this pass, so the way back is
            // compared by name: Transaction.portfolio leads to Portfolio.transactions, which must
            // name Transaction and portfolio in turn. The first test demands that the destination
            // declares the inverse itself.
            if (inverse->entity() != destination || inverse->destinationName_ != entity->name_ ||
                inverse->inverseName_ != relationship->name())
                return fail(QStringLiteral("%1: the inverse %2.%3 does not lead back to it")
                                .arg(where, destination->name(), inverse->name()));
            // A relationship that leads to its own entity and names itself as inverse passes the
            // test above, so it needs this check.
            if (inverse == relationship)
                return fail(QStringLiteral("%1: a relationship cannot be its own inverse").arg(where));
            relationship->inverse_ = inverse;
        }
    }

    for (auto &owned : owned_) {
        entities_.push_back(owned.get());
        byName_.insert(owned->name_, owned.get());
    }
    finished_ = true;
    return true;
}

} // namespace kit
