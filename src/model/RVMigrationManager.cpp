/*
 * Keeps the pairs of source and destination objects a migration makes, and supplies the function
 * with which mapping models carry relationships across. Pairs are appended as instances are
 * associated, and are walked later in that order. The relationship function is static and does not
 * read those pairs: it gets the running manager as an argument, works out which destination
 * relationship is being filled, and asks the manager what each source object became. Faults in the
 * mapping model come back as false with a reason text.
 */
#include "RVMigrationManager.h"

// The mapping goes to the base class only; the table does not keep it. A source associated under
// two mappings therefore stands in the table as two pairs.
void RVMigrationManager::associateSourceInstance(kit::ManagedObject *source, kit::ManagedObject *destination,
                                                 const kit::EntityMapping &mapping)
{
    kit::MigrationManager::associateSourceInstance(source, destination, mapping);
    // Holding references instead of bare pointers keeps both objects alive for as long as the
    // table has them.
    table_.emplace_back(kit::Ref<kit::ManagedObject>(source), kit::Ref<kit::ManagedObject>(destination));
}

void RVMigrationManager::enumerateSourceAndDestinationInstancesUsingBlock(
    const std::function<void(kit::ManagedObject *, kit::ManagedObject *, bool *)> &block) const
{
    bool stop = false;
    // The block must not associate further instances on this manager: appending to the vector
    // during the walk can invalidate the iteration.
    for (const auto &[source, destination] : table_) {
        block(source.get(), destination.get(), &stop);
        // Tested after the call, so the pair whose block sets the flag has already been handled.
        if (stop)
            break;
    }
}

void RVMigrationManager::addRelationshipMigrationMethodIfMissing()
{
    const QString &name = kit::MigrationManager::destinationInstancesFunction;
    // Makes a repeated call do nothing, and leaves a function registered earlier under this name
    // in place.
    if (kit::MigrationManager::hasFunction(name))
        return;
    kit::MigrationManager::registerFunction(
        name, [](kit::MigrationManager &manager, const kit::Array &arguments, kit::Value *result, QString *reason) {
            // Missing arguments become an empty name and a null value here, so that the body can
            // answer with its own reason text and nothing is read past the end of the array.
            const QString relationship = arguments.empty() ? QString() : arguments[0].toString();
            const kit::Value sources = arguments.size() > 1 ? arguments[1] : kit::Value();
            return workaround_destinationInstancesForSourceRelationshipNamed(manager, relationship, sources, result,
                                                                             reason);
        });
}

namespace {

// The constant false lets a caller record the reason and leave in one statement. A caller that
// wants no text passes null.
bool fail(QString *reason, const QString &text)
{
    if (reason)
        *reason = text;
    return false;
}

// Flattens an array, a set or a single value into one list. Items that yield no managed object are
// skipped, so an array of two objects and a number gives two pointers. The pointers own nothing.
std::vector<kit::ManagedObject *> objectsOf(const kit::Value &value)
{
    std::vector<kit::ManagedObject *> objects;
    auto add = [&objects](const kit::Value &item) {
        if (auto *object = item.toObject<kit::ManagedObject>())
            objects.push_back(object);
    };
    if (value.isArray())
        for (const kit::Value &item : value.toArray())
            add(item);
    else if (value.isSet())
        for (const kit::Value &item : value.toSet())
            add(item);
    else
        add(value);
    return objects;
}

} // namespace

// Writes the result only on the paths that return true, so after a failure it is as the caller
// left it. The result pointer must not be null; the reason may be.
bool RVMigrationManager::workaround_destinationInstancesForSourceRelationshipNamed(kit::MigrationManager &manager,
                                                                                   const QString &relationshipName,
                                                                                   const kit::Value &sourceInstances,
                                                                                   kit::Value *result, QString *reason)
{
    const kit::EntityMapping *mapping = manager.currentEntityMapping();
    const kit::MappingModel *mappingModel = manager.mappingModel();
    if (!mapping || !mappingModel)
        return fail(reason, QStringLiteral("No entity mapping is being migrated."));
    const kit::EntityDescription *sourceEntity = manager.sourceModel().entityNamed(mapping->sourceEntityName);
    const kit::EntityDescription *destinationEntity =
        manager.destinationModel().entityNamed(mapping->destinationEntityName);
    if (!sourceEntity || !destinationEntity)
        return fail(reason, QStringLiteral("The entity mapping %1 names an unknown entity.").arg(mapping->name));
    const std::vector<kit::ManagedObject *> sources = objectsOf(sourceInstances);

    // Tested before the lookup, so that a forgotten argument is reported as such and not as an
    // unknown relationship.
    if (relationshipName.isEmpty())
        return fail(reason,
                    QStringLiteral("Property mapping in %1 missing required source relationship name argument "
                                   "to destinationInstancesForSourceRelationshipNamed:sourceInstances:")
                        .arg(mapping->name));
    const kit::RelationshipDescription *sourceRelationship = sourceEntity->relationship(relationshipName);
    if (!sourceRelationship)
        return fail(reason,
                    QStringLiteral("Can't find relationship for name (%1) for entity (%2) in source model.")
                        .arg(relationshipName, sourceEntity->name()));

    // The caller names only the source relationship. The destination one is found by looking for
    // the property mapping that holds this very call: if property "b" is mapped by the function
    // with the constant "a", a call for "a" fills "b".
    const kit::PropertyMapping *found = nullptr;
    for (const kit::PropertyMapping &property : mapping->relationshipMappings) {
        const kit::MappingExpression &e = property.valueExpression;
        // The name argument must be a constant, since an expression is not evaluated here and
        // could not be compared.
        if (e.kind != kit::MappingExpression::Kind::Function ||
            e.function != kit::MigrationManager::destinationInstancesFunction || e.arguments.size() != 2 ||
            e.arguments[0].kind != kit::MappingExpression::Kind::Constant ||
            e.arguments[0].constant != kit::Value(relationshipName))
            continue;
        // The search runs on after the first match just to notice a second one, which would leave
        // the destination relationship ambiguous.
        if (found)
            return fail(reason,
                        QStringLiteral("More than one property mapping (%1, %2) in %3 calls "
                                       "destinationInstancesForSourceRelationshipNamed:sourceInstances: with "
                                       "the same source relationship name %4, can't determine the correct "
                                       "destination relationship")
                            .arg(found->name, property.name, mapping->name, relationshipName));
        found = &property;
    }
    // No matching property mapping is not a failure: the answer is an empty array.
    if (!found) {
        *result = kit::Value(kit::Array());
        return true;
    }
    const QString &destinationName = found->name;
    const kit::RelationshipDescription *destinationRelationship = destinationEntity->relationship(destinationName);
    if (!destinationRelationship)
        return fail(reason,
                    QStringLiteral("Can't find relationship for name (%1) for entity (%2) in destination model.")
                        .arg(destinationName, destinationEntity->name()));

    // The candidates depend on the relationship and not on the source object, so they are gathered
    // once. A mapping counts only if both its entities exist and both fit the relationship's ends.
    std::vector<const kit::EntityMapping *> candidates;
    for (const kit::EntityMapping &candidate : mappingModel->entityMappings()) {
        const kit::EntityDescription *from = manager.sourceModel().entityNamed(candidate.sourceEntityName);
        const kit::EntityDescription *to = manager.destinationModel().entityNamed(candidate.destinationEntityName);
        if (from && to && from->isKindOf(sourceRelationship->destination()) &&
            to->isKindOf(destinationRelationship->destination()))
            candidates.push_back(&candidate);
    }

    kit::Array destinations;
    for (kit::ManagedObject *source : sources) {
        bool hasOne = false;
        for (const kit::EntityMapping *candidate : candidates) {
            // Within this loop the name stands for the list of instances and hides the property
            // mapping found above.
            const std::vector<kit::ManagedObject *> found =
                manager.destinationInstancesForEntityMappingNamed(candidate->name, {source});
            // The limit of one destination holds across all candidates together: one from the
            // first candidate and one from the second fail just as two from a single candidate do.
            // A source with none adds nothing, so the result can be shorter than the list of
            // sources.
            if (found.size() > 1 || (found.size() == 1 && hasOne))
                return fail(reason,
                            QStringLiteral("More than one destination instance found for source instance of "
                                           "type (%1) for relationship mapping (%2).")
                                .arg(source->entity()->name(), destinationName));
            if (found.size() == 1) {
                destinations.push_back(kit::Value(found.front()));
                hasOne = true;
            }
        }
    }
    *result = kit::Value(std::move(destinations));
    return true;
}
