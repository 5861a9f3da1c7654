#pragma once

// Migration of a store file from one model version to another through a mapping model.
//
// A mapping model lists entity mappings in order; each names a source entity, a destination entity and
// property mappings whose value expressions are evaluated against each source object: a key path of the
// source object, a constant, or a call of a named migration function with argument expressions. The
// migration manager reads the whole source store, makes one destination object per source object of
// each entity mapping (attributes first, for every mapping), then sets the relationships of every
// destination object (second pass, when all destination objects exist), and writes the destination
// store in one save. The source file is only read. When anything fails, the destination file is
// removed again and the error names the reason.
//
//     kit::MappingModel mapping(u"1", u"2");
//     mapping.addEntityMapping(*v1.entityNamed(u"Portfolio"), *v2.entityNamed(u"Portfolio"));
//     kit::MigrationManager manager(v1, v2);
//     kit::StoreError error;
//     bool ok = manager.migrateStore(oldPath, mapping, newPath, &error);

#include "ManagedObject.h"
#include "ManagedObjectContext.h"
#include "ManagedObjectModel.h"
#include "StoreError.h"
#include "Value.h"

#include <QHash>
#include <QString>
#include <QStringView>

#include <functional>
#include <vector>

namespace kit {

struct MappingExpression
{
    enum class Kind { Constant, KeyPath, Function };
    Kind kind = Kind::Constant;
    Value constant; // Constant
    QString keyPath; // KeyPath: evaluated on the source object
    QString function; // Function: the full name of a registered migration function
    std::vector<MappingExpression> arguments;

    static MappingExpression constantValue(Value value);
    static MappingExpression sourceKeyPath(QString keyPath);
    static MappingExpression functionCall(QString name, std::vector<MappingExpression> arguments);
};

// Sets the destination property `name` to the value of the expression.
struct PropertyMapping
{
    QString name;
    MappingExpression valueExpression;
};

struct EntityMapping
{
    QString name;
    QString sourceEntityName;
    QString destinationEntityName;
    std::vector<PropertyMapping> attributeMappings;
    std::vector<PropertyMapping> relationshipMappings;
};

class MappingModel
{
public:
    MappingModel(QString sourceVersionIdentifier, QString destinationVersionIdentifier);

    const QString &sourceVersionIdentifier() const { return sourceVersion_; }
    const QString &destinationVersionIdentifier() const { return destinationVersion_; }

    // An empty mapping, for property mappings written by hand.
    EntityMapping &addEntityMapping(QString name, QString sourceEntity, QString destinationEntity);
    // The usual mapping "SourceToDestination": every stored destination attribute from the source
    // attribute of the same name, and every destination relationship from the source relationship of
    // the same name through destinationInstancesFunction.
    EntityMapping &addEntityMapping(const EntityDescription &source, const EntityDescription &destination);

    const std::vector<EntityMapping> &entityMappings() const { return mappings_; }
    const EntityMapping *entityMappingNamed(QStringView name) const;

private:
    QString sourceVersion_;
    QString destinationVersion_;
    std::vector<EntityMapping> mappings_;
};

class MigrationManager
{
public:
    MigrationManager(const ManagedObjectModel &sourceModel, const ManagedObjectModel &destinationModel);
    virtual ~MigrationManager();
    MigrationManager(const MigrationManager &) = delete;
    MigrationManager &operator=(const MigrationManager &) = delete;

    const ManagedObjectModel &sourceModel() const { return source_; }
    const ManagedObjectModel &destinationModel() const { return destination_; }

    // Migrates the store at sourcePath into a new store at destinationPath (which must not exist). On
    // success both stores stay open (their objects readable) until closeStores or the manager's end;
    // on failure nothing is left at destinationPath.
    bool migrateStore(const QString &sourcePath, const MappingModel &mapping, const QString &destinationPath,
                      StoreError *error);
    void closeStores();

    // During a migration: the mapping model, the entity mapping being worked on, the two contexts.
    const MappingModel *mappingModel() const { return mapping_; }
    const EntityMapping *currentEntityMapping() const { return current_; }
    ManagedObjectContext *sourceContext() const { return sourceContext_.get(); }
    ManagedObjectContext *destinationContext() const { return destinationContext_.get(); }

    // Records that the destination object was made from the source object under the mapping.
    virtual void associateSourceInstance(ManagedObject *source, ManagedObject *destination,
                                         const EntityMapping &mapping);
    // The destination objects that the named entity mapping made from the source objects, in order.
    std::vector<ManagedObject *> destinationInstancesForEntityMappingNamed(
        QStringView mappingName, const std::vector<ManagedObject *> &sources) const;

    // Functions that function expressions call, by full name, shared by every manager. A function
    // answers false with a reason to end the migration.
    using Function =
        std::function<bool(MigrationManager &manager, const Array &arguments, Value *result, QString *reason)>;
    static void registerFunction(const QString &name, Function function);
    static bool hasFunction(const QString &name);
    // The name under which relationship mappings find the destinations of source objects.
    static const QString destinationInstancesFunction;

private:
    bool evaluate(const MappingExpression &expression, ManagedObject *source, Value *result, QString *reason);
    bool createDestinationInstances(const EntityMapping &mapping, QString *reason);
    bool createRelationships(const EntityMapping &mapping, QString *reason);
    void finish();

    const ManagedObjectModel &source_;
    const ManagedObjectModel &destination_;
    const MappingModel *mapping_ = nullptr;
    const EntityMapping *current_ = nullptr;
    Ref<ManagedObjectContext> sourceContext_;
    Ref<ManagedObjectContext> destinationContext_;
    // Per entity mapping name: per source object, its destination objects in order of association.
    QHash<QString, QHash<const ManagedObject *, std::vector<ManagedObject *>>> destinations_;
    QHash<QString, std::vector<std::pair<ManagedObject *, ManagedObject *>>> pairs_;
};

} // namespace kit
