/*
 * Describes how the entities of one store version become those of another, and carries that out
 * from a source file into a new destination file. A MappingModel holds entity mappings whose
 * properties are expressions; evaluate() computes them for one source object at a time.
 * migrateStore() runs two passes, first creating the destination objects with their attributes and
 * recording which source each came from, then setting relationships, which can use those records.
 * One save at the end writes the result. Functions called by expressions come from a registry
 * shared by all managers.
 */
#include "MigrationManager.h"

#include "KeyValueCoding.h"

#include <QFile>
#include <QFileInfo>

#include <mutex>

namespace kit {

using Code = StoreError::Code;

// The function that inferred relationship mappings call. It receives the relationship's name and
// the source object's value for it; if nothing is registered under this name, evaluate() fails and
// the migration with it.
const QString MigrationManager::destinationInstancesFunction =
    QStringLiteral("destinationInstancesForSourceRelationshipNamed:sourceInstances:");

MappingExpression MappingExpression::constantValue(Value value)
{
    MappingExpression e;
    e.kind = Kind::Constant;
    e.constant = std::move(value);
    return e;
}

MappingExpression MappingExpression::sourceKeyPath(QString keyPath)
{
    MappingExpression e;
    e.kind = Kind::KeyPath;
    e.keyPath = std::move(keyPath);
    return e;
}

// The arguments are expressions themselves, so calls can be nested; evaluate() computes them for
// the same source object before the call.
MappingExpression MappingExpression::functionCall(QString name, std::vector<MappingExpression> arguments)
{
    MappingExpression e;
    e.kind = Kind::Function;
    e.function = std::move(name);
    e.arguments = std::move(arguments);
    return e;
}

// ---- Mapping models ----

MappingModel::MappingModel(QString sourceVersionIdentifier, QString destinationVersionIdentifier)
    : sourceVersion_(std::move(sourceVersionIdentifier)), destinationVersion_(std::move(destinationVersionIdentifier))
{ }

// The name is also the key under which migrated objects are recorded, so it must be unique within
// the model: two mappings with one name would share their pairs, and entityMappingNamed() finds
// only the first.
EntityMapping &MappingModel::addEntityMapping(QString name, QString sourceEntity, QString destinationEntity)
{
    EntityMapping mapping;
    mapping.name = std::move(name);
    mapping.sourceEntityName = std::move(sourceEntity);
    mapping.destinationEntityName = std::move(destinationEntity);
    mappings_.push_back(std::move(mapping));
    return mappings_.back();
}

// Infers a mapping from equal property names. Mapping Transaction to Transaction is named
// "TransactionToTransaction". Destination properties without a counterpart get no entry, so the
// migration leaves them as insertNewObject() made them.
EntityMapping &MappingModel::addEntityMapping(const EntityDescription &source, const EntityDescription &destination)
{
    EntityMapping &mapping =
        addEntityMapping(source.name() + QStringLiteral("To") + destination.name(), source.name(), destination.name());
    for (const AttributeDescription *attribute : destination.attributes()) {
        if (attribute->isTransient())
            continue;
        const AttributeDescription *from = source.attribute(attribute->name());
        if (from && !from->isTransient())
            mapping.attributeMappings.push_back(
                {attribute->name(), MappingExpression::sourceKeyPath(attribute->name())});
    }
    // Only the name has to match. A change between to-one and to-many is allowed, because
    // createRelationships() adapts the value. The source's related objects belong to the source
    // context, so they go through a function and are not copied by key path as attributes are.
    for (const RelationshipDescription *relationship : destination.relationships()) {
        if (!source.relationship(relationship->name()))
            continue;
        mapping.relationshipMappings.push_back(
            {relationship->name(),
             MappingExpression::functionCall(MigrationManager::destinationInstancesFunction,
                                             {MappingExpression::constantValue(Value(relationship->name())),
                                              MappingExpression::sourceKeyPath(relationship->name())})});
    }
    return mapping;
}

const EntityMapping *MappingModel::entityMappingNamed(QStringView name) const
{
    for (const EntityMapping &mapping : mappings_)
        if (mapping.name == name)
            return &mapping;
    return nullptr;
}

// ---- Functions ----

namespace {

struct FunctionRegistry
{
    std::mutex mutex;
    QHash<QString, MigrationManager::Function> functions;
};

// A local static is constructed on first use, in a thread-safe way, so functions can be registered
// even during static initialization.
FunctionRegistry &functionRegistry()
{
    static FunctionRegistry registry;
    return registry;
}

// Returns a copy, so the lock is released before the function runs; a function that itself uses
// the registry would otherwise deadlock. An unknown name gives an empty Function.
MigrationManager::Function functionNamed(const QString &name)
{
    FunctionRegistry &r = functionRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.functions.value(name);
}

// SQLite keeps its write-ahead log, shared memory and rollback journal beside the database. They
// must go with it, since a leftover log or journal could be applied to a new file at the same
// path. Files that do not exist are simply passed over.
void removeStoreFile(const QString &path)
{
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
}

} // namespace

// Replaces a function already registered under the name; an empty function removes the entry.
void MigrationManager::registerFunction(const QString &name, Function function)
{
    FunctionRegistry &r = functionRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (function)
        r.functions.insert(name, std::move(function));
    else
        r.functions.remove(name);
}

bool MigrationManager::hasFunction(const QString &name) { return static_cast<bool>(functionNamed(name)); }

// ---- The manager ----

MigrationManager::MigrationManager(const ManagedObjectModel &sourceModel, const ManagedObjectModel &destinationModel)
    : source_(sourceModel), destination_(destinationModel)
{ }

MigrationManager::~MigrationManager() { finish(); }

// Recorded twice for two uses: destinations_ finds the results for a given source, pairs_ keeps
// the order of creation for the relationship pass. One source may have several destinations under
// the same mapping.
void MigrationManager::associateSourceInstance(ManagedObject *source, ManagedObject *destination,
                                               const EntityMapping &mapping)
{
    destinations_[mapping.name][source].push_back(destination);
    pairs_[mapping.name].emplace_back(source, destination);
}

// The result follows the order of the sources, but not position by position: a source without a
// destination is left out and one with several adds them all. For sources a, b, c with b unmapped,
// it holds the objects for a and c. An unknown mapping name gives an empty result.
std::vector<ManagedObject *> MigrationManager::destinationInstancesForEntityMappingNamed(
    QStringView mappingName, const std::vector<ManagedObject *> &sources) const
{
    std::vector<ManagedObject *> result;
    const auto table = destinations_.constFind(mappingName.toString());
    if (table == destinations_.cend())
        return result;
    for (ManagedObject *source : sources) {
        const auto found = table->constFind(source);
        if (found != table->cend())
            result.insert(result.end(), found->begin(), found->end());
    }
    return result;
}

// On failure answers false with the cause in reason. Both result and reason are written without a
// check, so neither may be null.
bool MigrationManager::evaluate(const MappingExpression &expression, ManagedObject *source, Value *result,
                                QString *reason)
{
    switch (expression.kind) {
    case MappingExpression::Kind::Constant:
        *result = expression.constant;
        return true;
    case MappingExpression::Kind::KeyPath:
        *result = source->valueForKeyPath(expression.keyPath);
        // A value that holds a null object pointer becomes a plain null, so that callers have one
        // form of "nothing" to handle.
        if (result->isObject() && result->toObject() == nullptr)
            *result = Value();
        return true;
    case MappingExpression::Kind::Function: {
        const Function function = functionNamed(expression.function);
        if (!function) {
            *reason = QStringLiteral("The mapping calls the unknown function %1.").arg(expression.function);
            return false;
        }
        Array arguments;
        arguments.reserve(expression.arguments.size());
        for (const MappingExpression &argument : expression.arguments) {
            Value value;
            if (!evaluate(argument, source, &value, reason))
                return false;
            arguments.push_back(std::move(value));
        }
        // The function gets the manager as well as the values, because turning source objects into
        // destination objects takes the pairs recorded in it.
        return function(*this, arguments, result, reason);
    }
    }
    return false;
}

bool MigrationManager::createDestinationInstances(const EntityMapping &mapping, QString *reason)
{
    const EntityDescription *sourceEntity = source_.entityNamed(mapping.sourceEntityName);
    const EntityDescription *destinationEntity = destination_.entityNamed(mapping.destinationEntityName);
    // Both names come from the mapping and may match nothing in the models. An abstract
    // destination is refused because objects have to be created from it.
    if (!sourceEntity || !destinationEntity || destinationEntity->isAbstract()) {
        *reason =
            QStringLiteral("The entity mapping %1 names an entity that its models do not have.").arg(mapping.name);
        return false;
    }
    for (ManagedObject *source : sourceContext_->objectsOfEntity(sourceEntity, false)) {
        Ref<ManagedObject> destination = destinationContext_->insertNewObject(destinationEntity);
        for (const PropertyMapping &property : mapping.attributeMappings) {
            Value value;
            if (!evaluate(property.valueExpression, source, &value, reason))
                return false;
            QString problem;
            if (!destination->setValue(property.name, value, &problem)) {
                *reason = QStringLiteral("The mapping %1 cannot set %2: %3").arg(mapping.name, property.name, problem);
                return false;
            }
        }
        // Recorded after all attributes are set, so a pair always stands for an object whose
        // attribute mappings succeeded.
        associateSourceInstance(source, destination.get(), mapping);
    }
    return true;
}

bool MigrationManager::createRelationships(const EntityMapping &mapping, QString *reason)
{
    // This is a copy, so a function that records further pairs during the loop does not disturb
    // the iteration.
    const auto pairs = pairs_.value(mapping.name);
    for (const auto &[source, destination] : pairs) {
        for (const PropertyMapping &property : mapping.relationshipMappings) {
            Value value;
            if (!evaluate(property.valueExpression, source, &value, reason))
                return false;
            const RelationshipDescription *relationship = destination->entity()->relationship(property.name);
            if (!relationship) {
                *reason = QStringLiteral("The mapping %1 names the relationship %2 that %3 does not have.")
                              .arg(mapping.name, property.name, destination->entity()->name());
                return false;
            }
            // Fits the value to the destination's kind of relationship. A to-one takes the first
            // element of an array, or null from an empty one; a to-many takes null as an empty
            // array and a single object as an array of one. Anything else goes to setValue()
            // unchanged.
            if (!relationship->isToMany() && value.isArray())
                value = value.count() ? value.at(0) : Value();
            else if (relationship->isToMany() && value.isNull())
                value = Value(Array());
            else if (relationship->isToMany() && value.isObject())
                value = Value(Array{value});
            QString problem;
            if (!destination->setValue(relationship, value, &problem)) {
                *reason = QStringLiteral("The mapping %1 cannot set %2: %3").arg(mapping.name, property.name, problem);
                return false;
            }
        }
    }
    return true;
}

bool MigrationManager::migrateStore(const QString &sourcePath, const MappingModel &mapping,
                                    const QString &destinationPath, StoreError *error)
{
    // Closes the stores of an earlier run before their contexts are replaced.
    finish();
    // This check must come before the destination is opened: a failed migration deletes the file
    // at this path, which must never be one that was there before.
    if (QFileInfo::exists(destinationPath))
        return setStoreError(error, Code::AlreadyExists,
                             QStringLiteral("A file already exists at %1.").arg(destinationPath));
    mapping_ = &mapping;
    sourceContext_ = make<ManagedObjectContext>(source_);
    sourceContext_->setUndoManager(nullptr);
    // ExistingOnly makes a wrong source path an error instead of creating an empty store there.
    if (!sourceContext_->open(sourcePath, ManagedObjectContext::OpenMode::ExistingOnly, error)) {
        finish();
        return false;
    }
    destinationContext_ = make<ManagedObjectContext>(destination_);
    destinationContext_->setUndoManager(nullptr);
    if (!destinationContext_->open(destinationPath, ManagedObjectContext::OpenMode::CreateIfMissing, error)) {
        finish();
        return false;
    }

    QString reason;
    bool ok = true;
    // This pass must finish for all mappings before any relationship is set. If Transaction is
    // mapped before Portfolio, a transaction's portfolio has no destination object until the
    // second mapping has run.
    for (const EntityMapping &entityMapping : mapping.entityMappings()) {
        current_ = &entityMapping;
        if (!(ok = createDestinationInstances(entityMapping, &reason)))
            break;
    }
    if (ok) {
        for (const EntityMapping &entityMapping : mapping.entityMappings()) {
            current_ = &entityMapping;
            if (!(ok = createRelationships(entityMapping, &reason)))
                break;
        }
    }
    current_ = nullptr;
    StoreError saveError;
    if (ok && !destinationContext_->save(&saveError)) {
        ok = false;
        reason = saveError.message;
    }
    if (!ok) {
        // The contexts are closed before the files are removed, so that no open store still uses
        // them. The error carries the code of a failed save; a failure in either pass is reported
        // as Validation.
        finish();
        removeStoreFile(destinationPath);
        return setStoreError(error, saveError ? saveError.code : Code::Validation,
                             QStringLiteral("The store could not be migrated. %1").arg(reason));
    }
    // Both stores stay open until closeStores, so that the caller can still read the recorded pairs'
    // identities; the destination file is complete already.
    return true;
}

void MigrationManager::closeStores() { finish(); }

// Runs before a migration, after a failed one, from closeStores() and from the destructor, so it
// may meet contexts that were never made or are closed already. It keeps the contexts and the
// recorded pairs.
void MigrationManager::finish()
{
    if (sourceContext_)
        sourceContext_->close();
    if (destinationContext_)
        destinationContext_->close();
    current_ = nullptr;
}

} // namespace kit
