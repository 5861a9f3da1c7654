/*
 * Finds the model a store was written with and the mapping between two versions, by searching the
 * built-in versions and two lists filled at run time. The lists hold bare pointers and own
 * nothing.
 */
#include "RVModelVersions.h"

#include "RVStoreModel.h"

#include <algorithm>

namespace RVModelVersions {

namespace {

// A static inside the function is made at first use, so registration works even during start-up of
// other statics.
std::vector<const kit::ManagedObjectModel *> &extraModels()
{
    static std::vector<const kit::ManagedObjectModel *> models;
    return models;
}

std::vector<const kit::MappingModel *> &mappings()
{
    static std::vector<const kit::MappingModel *> list;
    return list;
}

// Removing an item that is not in the list changes nothing, so unregistering twice does no harm.
template <typename T>
void removeFrom(std::vector<T> &list, const T &item)
{
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

} // namespace

// The list is a fresh copy with the built-in versions first, so they win in modelForMetadata when
// a registered model matches too.
std::vector<const kit::ManagedObjectModel *> models()
{
    std::vector<const kit::ManagedObjectModel *> all = RVStoreModel::versions();
    all.insert(all.end(), extraModels().begin(), extraModels().end());
    return all;
}

bool isCompatible(const kit::ManagedObjectModel &model, const kit::StoreMetadata &metadata)
{
    return model.version() == metadata.modelVersion && model.versionIdentifier() == metadata.modelVersionIdentifier;
}

const kit::ManagedObjectModel *modelForMetadata(const kit::StoreMetadata &metadata)
{
    for (const kit::ManagedObjectModel *model : models())
        if (isCompatible(*model, metadata))
            return model;
    return nullptr;
}

const kit::MappingModel *mappingModel(const kit::ManagedObjectModel &source, const kit::ManagedObjectModel &destination)
{
    // Only identifiers are compared, not version numbers, and only a direct mapping is found:
    // steps are not chained. The first one registered wins.
    for (const kit::MappingModel *mapping : mappings())
        if (mapping->sourceVersionIdentifier() == source.versionIdentifier() &&
            mapping->destinationVersionIdentifier() == destination.versionIdentifier())
            return mapping;
    return nullptr;
}

void registerModel(const kit::ManagedObjectModel *model)
{
    // Removing first keeps a model in the list only once; registering it again moves it to the
    // end.
    removeFrom(extraModels(), model);
    extraModels().push_back(model);
}

void unregisterModel(const kit::ManagedObjectModel *model) { removeFrom(extraModels(), model); }

void registerMappingModel(const kit::MappingModel *mapping)
{
    removeFrom(mappings(), mapping);
    mappings().push_back(mapping);
}

void unregisterMappingModel(const kit::MappingModel *mapping) { removeFrom(mappings(), mapping); }

} // namespace RVModelVersions
