/*
 * Brings the fetches by entity name together in the overload with a limit, which builds the
 * request, runs it on the context and turns a store failure into an RVError. The other overloads
 * fill in a sort order or a limit and pass the error pointer through, so a change to checks or
 * error handling belongs in that one. The two lookups at the end answer a null context with null,
 * while a fetch reports it as an error.
 */
#include "ManagedObjectContextExtensions.h"

#include "foundation/RVErrorCodes.h"

std::optional<RVManagedObjectList> fetchEntityWithName(kit::ManagedObjectContext *context, const QString &name,
                                                       const kit::Predicate &predicate,
                                                       const std::vector<kit::SortDescriptor> &sortDescriptors,
                                                       std::size_t limit, RVError *error)
{
    if (!context) {
        RVErrorDetailedSet(error, RVErrorDomain(), RVStoreInvalidRequestError, __FILE__, __LINE__,
                           kit::Value(QStringLiteral("There is no object context to fetch from.")),
                           kit::Value(RVLocalizedDescriptionKey));
        return std::nullopt;
    }
    kit::FetchRequest request(name, predicate, sortDescriptors, limit);
    kit::StoreError failure;
    std::optional<RVManagedObjectList> result = context->executeFetchRequest(request, &failure);
    // This asks whether a list came back, not whether it has members: a fetch that matches nothing
    // gives an empty list and leaves the error untouched.
    if (!result)
        RVErrorWithStoreError(error, failure, __FILE__, __LINE__);
    return result;
}

std::optional<RVManagedObjectList> fetchEntityWithName(kit::ManagedObjectContext *context, const QString &name,
                                                       const kit::Predicate &predicate, RVError *error)
{
    // The sort-key overload takes six arguments too; the typed vector and the std::size_t zero
    // make this call choose the one with a limit.
    return fetchEntityWithName(context, name, predicate, std::vector<kit::SortDescriptor>(), std::size_t(0), error);
}

std::optional<RVManagedObjectList> fetchEntityWithName(kit::ManagedObjectContext *context, const QString &name,
                                                       const kit::Predicate &predicate,
                                                       const std::vector<kit::SortDescriptor> &sortDescriptors,
                                                       RVError *error)
{
    return fetchEntityWithName(context, name, predicate, sortDescriptors, std::size_t(0), error);
}

std::optional<RVManagedObjectList> fetchEntityWithName(kit::ManagedObjectContext *context, const QString &name,
                                                       const kit::Predicate &predicate, const QString &sortKey,
                                                       bool ascending, RVError *error)
{
    // The key becomes a list of one descriptor, so objects with equal values have no second key to
    // order them.
    return fetchEntityWithName(context, name, predicate,
                               std::vector<kit::SortDescriptor>{kit::SortDescriptor(sortKey, ascending)},
                               std::size_t(0), error);
}

kit::Ref<kit::ManagedObject> managedObjectWithStringID(const kit::ManagedObjectContext *context, const QString &text)
{
    return context ? kit::Ref<kit::ManagedObject>(context->objectWithURI(text)) : nullptr;
}

kit::Ref<kit::Object> persistentDocument(const kit::ManagedObjectContext *context)
{
    return context ? kit::Ref<kit::Object>(context->owner()) : nullptr;
}
