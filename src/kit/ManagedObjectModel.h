#pragma once

// kit::ManagedObjectModel — one numbered version of a store model: its entities in declaration order.
// A model is described in code with the builder and then finished, which resolves parents, inherited
// properties, destinations and inverses and checks that the description is sound:
//
//     kit::ManagedObjectModel model(1, QStringLiteral("1"));
//     model.entity("Transaction").setAbstract()
//         .attribute("date", kit::AttributeType::Date)
//         .toOne("portfolio", "Portfolio", "transactions");
//     model.entity("CashTransaction", "Transaction");
//     model.entity("Portfolio").toMany("transactions", "Transaction", "portfolio", kit::DeleteRule::Cascade);
//     QString problem;
//     bool ok = model.finish(&problem);
//
// Names of entities and properties are letters and digits only (they appear in object URIs, file names
// and SQL identifiers), starting with a letter. Every relationship has an inverse, declared on its
// destination entity, whose destination is the declaring entity.

#include "EntityDescription.h"
#include "Object.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace kit {

class ManagedObject;

class ManagedObjectModel
{
public:
    ManagedObjectModel(int version, QString versionIdentifier);
    ~ManagedObjectModel();
    ManagedObjectModel(const ManagedObjectModel &) = delete;
    ManagedObjectModel &operator=(const ManagedObjectModel &) = delete;

    // The version number (1, 2, ...) and the identifier stored in every file of this version.
    int version() const { return version_; }
    const QString &versionIdentifier() const { return versionIdentifier_; }

    // Declares a new entity, below the named parent when one is given. Before finish() only.
    EntityDescription &entity(const QString &name, const QString &parent = {});

    // Makes the objects of entities that have no class of their own registered with the context (by
    // default plain kit::ManagedObjects): the common base class of the model's behaviour classes.
    using ObjectFactory = std::function<Ref<ManagedObject>()>;
    void setDefaultObjectFactory(ObjectFactory factory);
    const ObjectFactory &defaultObjectFactory() const { return defaultFactory_; }

    // Resolves and checks the description. On failure answers false and describes the first problem.
    bool finish(QString *problem = nullptr);
    bool isFinished() const { return finished_; }

    const std::vector<const EntityDescription *> &entities() const { return entities_; }
    const EntityDescription *entityNamed(const QString &name) const { return byName_.value(name); }
    // The entities without parent, each the top of one tree.
    std::vector<const EntityDescription *> rootEntities() const;

private:
    int version_;
    QString versionIdentifier_;
    bool finished_ = false;
    ObjectFactory defaultFactory_;
    std::vector<std::unique_ptr<EntityDescription>> owned_;
    std::vector<const EntityDescription *> entities_;
    QHash<QString, const EntityDescription *> byName_;
};

// True for names the store accepts for entities and properties: an ASCII letter, then letters or digits.
bool isValidStoreName(const QString &name);

} // namespace kit
