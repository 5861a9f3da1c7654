#pragma once

// What the model adds to managed-object contexts: fetching the objects of an entity by name, finding
// an object by its identity text, and the document that owns a context.

#include "foundation/RVError.h"

#include "kit/ManagedObjectContext.h"
#include "kit/Predicate.h"
#include "kit/SortDescriptor.h"

#include <QString>

#include <optional>
#include <vector>

using RVManagedObjectList = std::vector<kit::Ref<kit::ManagedObject>>;

// The objects of the entity and its sub-entities that match the predicate (a null predicate matches
// all), ordered by the sort descriptors, at most `limit` of them (0: no limit). Nothing, with the error
// filled, when the fetch fails (an unknown entity, a predicate that cannot be evaluated).
std::optional<RVManagedObjectList> fetchEntityWithName(kit::ManagedObjectContext *context, const QString &name,
                                                       const kit::Predicate &predicate,
                                                       const std::vector<kit::SortDescriptor> &sortDescriptors,
                                                       std::size_t limit, RVError *error);
// Unsorted, no limit.
std::optional<RVManagedObjectList> fetchEntityWithName(kit::ManagedObjectContext *context, const QString &name,
                                                       const kit::Predicate &predicate, RVError *error);
// No limit.
std::optional<RVManagedObjectList> fetchEntityWithName(kit::ManagedObjectContext *context, const QString &name,
                                                       const kit::Predicate &predicate,
                                                       const std::vector<kit::SortDescriptor> &sortDescriptors,
                                                       RVError *error);
// Sorted by one key (the values' own ordering) in the given direction, no limit.
std::optional<RVManagedObjectList> fetchEntityWithName(kit::ManagedObjectContext *context, const QString &name,
                                                       const kit::Predicate &predicate, const QString &sortKey,
                                                       bool ascending, RVError *error);

// The object whose stringID the text is; null for text that is no object URI of the context's store,
// for another store's URI and for an object that does not exist or is deleted.
kit::Ref<kit::ManagedObject> managedObjectWithStringID(const kit::ManagedObjectContext *context, const QString &text);

// The document that opened the context and has not closed it (it names itself the context's owner);
// null when there is none.
kit::Ref<kit::Object> persistentDocument(const kit::ManagedObjectContext *context);
