#pragma once

// The store model versions and mapping models the database document knows: every version of
// RVStoreModel, and further ones registered at run time (earlier versions and the mapping models that
// lead from them to the current one). Main thread only.

#include "kit/ManagedObjectModel.h"
#include "kit/MigrationManager.h"
#include "kit/SQLiteStore.h"

#include <vector>

namespace RVModelVersions {

// Every known version: RVStoreModel's, then the registered ones.
std::vector<const kit::ManagedObjectModel *> models();
// The version a store's metadata names (number and identifier both), or null.
const kit::ManagedObjectModel *modelForMetadata(const kit::StoreMetadata &metadata);
// True when the store was written with this model.
bool isCompatible(const kit::ManagedObjectModel &model, const kit::StoreMetadata &metadata);
// The mapping model from one version to another, or null.
const kit::MappingModel *mappingModel(const kit::ManagedObjectModel &source,
                                      const kit::ManagedObjectModel &destination);

// Registration; the objects must stay alive while registered.
void registerModel(const kit::ManagedObjectModel *model);
void unregisterModel(const kit::ManagedObjectModel *model);
void registerMappingModel(const kit::MappingModel *mapping);
void unregisterMappingModel(const kit::MappingModel *mapping);

} // namespace RVModelVersions
