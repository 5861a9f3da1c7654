#pragma once

// RVMigrationManager — the migration manager of the database document: it remembers which destination
// object each source object became, so that what is keyed by object identity outside the store (the
// history cache files, saved view configurations) can follow the migrated objects.
//
// The relationship-mapping function of the mapping models ("destinationInstancesForSourceRelationship
// Named:sourceInstances:") is registered once, at start-up, by addRelationshipMigrationMethodIfMissing.

#include "kit/MigrationManager.h"

#include <functional>
#include <utility>
#include <vector>

class RVMigrationManager : public kit::MigrationManager
{
public:
    using kit::MigrationManager::MigrationManager;

    void associateSourceInstance(kit::ManagedObject *source, kit::ManagedObject *destination,
                                 const kit::EntityMapping &mapping) override;
    // Calls the closure once per recorded pair, in the order they were recorded, until it sets *stop.
    void enumerateSourceAndDestinationInstancesUsingBlock(
        const std::function<void(kit::ManagedObject *source, kit::ManagedObject *destination, bool *stop)> &block)
        const;

    // Registers the relationship-mapping function unless one is registered under its name already.
    static void addRelationshipMigrationMethodIfMissing();
    // The function's body: the destinations of the source instances (an object or a list) through the
    // relationship named R of the current entity mapping's source entity. False, with the reason, for a
    // faulty mapping model.
    static bool workaround_destinationInstancesForSourceRelationshipNamed(kit::MigrationManager &manager,
                                                                          const QString &relationshipName,
                                                                          const kit::Value &sourceInstances,
                                                                          kit::Value *result, QString *reason);

private:
    std::vector<std::pair<kit::Ref<kit::ManagedObject>, kit::Ref<kit::ManagedObject>>> table_;
};
