#include "StoreSnapshot.h"

#include <QStringList>

#include <algorithm>

namespace testsupport {

namespace {

QString reference(const kit::ManagedObject *object)
{
    return object ? object->entity()->name() + QLatin1Char('/') + QString::number(object->primaryKey())
                  : QStringLiteral("-");
}

} // namespace

QString storeSnapshot(const kit::ManagedObjectContext &context)
{
    QStringList lines;
    for (const kit::EntityDescription *entity : context.model().entities()) {
        for (kit::ManagedObject *object : context.objectsOfEntity(entity, false)) {
            QStringList fields;
            for (const kit::AttributeDescription *attribute : entity->attributes())
                if (!attribute->isTransient())
                    fields << attribute->name() + QLatin1Char('=') +
                            object->primitiveValue(attribute->name()).description();
            for (const kit::RelationshipDescription *relationship : entity->relationships()) {
                if (!relationship->isToMany()) {
                    fields << relationship->name() + QLatin1Char('=') + reference(object->object(relationship));
                    continue;
                }
                QStringList members;
                for (const kit::ManagedObject *member : object->objects(relationship))
                    members << reference(member);
                members.sort();
                fields << relationship->name() + QStringLiteral("={") + members.join(QLatin1Char(',')) +
                        QLatin1Char('}');
            }
            lines << reference(object) + QLatin1Char(' ') + fields.join(QLatin1Char(' '));
        }
    }
    return lines.join(QLatin1Char('\n'));
}

QString storeSnapshotAt(const QString &path, const kit::ManagedObjectModel &model)
{
    auto context = kit::make<kit::ManagedObjectContext>(model);
    kit::StoreError error;
    if (!context->open(path, kit::ManagedObjectContext::OpenMode::ExistingOnly, &error))
        return QStringLiteral("cannot open: ") + error.message;
    const QString snapshot = storeSnapshot(*context);
    context->close();
    return snapshot;
}

} // namespace testsupport
