/*
 * Turns an object graph into sorted, comparable text, either from a live context or from a store
 * file opened afresh, and runs another program on a store file. Two graphs can then be compared as
 * plain strings, where a difference shows the object and field.
 */
#include "StoreSnapshot.h"

#include <QFile>
#include <QStringList>

#include <algorithm>

#include <spawn.h>
#include <sys/wait.h>

// POSIX leaves this declaration to the program; it hands the peer this process's environment.
extern char **environ;

namespace testsupport {

namespace {

// Names an object by entity and key, as in "Item/3", and an empty to-one relationship by "-".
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
                // Sorted so that the order in which members come does not matter. The sort is by
                // text, so "Item/10" stands before "Item/2".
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
    // The message is returned as the text, so a failed open shows up in the test's comparison.
    if (!context->open(path, kit::ManagedObjectContext::OpenMode::ExistingOnly, &error))
        return QStringLiteral("cannot open: ") + error.message;
    const QString snapshot = storeSnapshot(*context);
    context->close();
    return snapshot;
}

// Waits for the peer to end. A failed start, a death by signal or a nonzero exit status all give
// false.
bool runStorePeer(const char *program, const QString &path)
{
    // Kept in a variable because argv points into its bytes until the spawn is done.
    const QByteArray file = QFile::encodeName(path);
    char *const argv[] = {const_cast<char *>(program), const_cast<char *>(file.constData()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace testsupport
