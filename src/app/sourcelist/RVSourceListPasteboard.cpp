/*
 * Turns managed objects into URI strings for drag and clipboard data, and back into live objects
 * on reading. The writer and both readers get their format name from one helper, so they meet on
 * the same key. Reading runs in two stages: the payload is first decoded to plain strings without
 * touching a context, then each string is resolved and filtered by entity. Unusable input yields a
 * shorter or empty result, with no error reported.
 */
#include "RVSourceListPasteboard.h"

#include "model/ManagedObjectContextExtensions.h"

#include "kit/EntityDescription.h"
#include "kit/ManagedObjectContext.h"
#include "kit/ManagedObjectModel.h"
#include "kit/PropertyList.h"

#include <QMimeData>
#include <QSet>

const QString RVInstrumentDataType = QStringLiteral("RVInstrumentDataType");
const QString RVWatchListDataType = QStringLiteral("RVWatchListDataType");
const QString RVPortfolioDataType = QStringLiteral("RVPortfolioDataType");
const QString RVTransactionsDataType = QStringLiteral("RVTransactionsDataType");
const QString RVSecuritiesDataType = QStringLiteral("RVSecuritiesDataType");

namespace RVSourceListPasteboard {

QString mimeTypeForDataType(const QString &dataType) { return QStringLiteral("application/x-") + dataType; }

void writeObjects(QMimeData &data, const QString &dataType, const std::vector<kit::ManagedObject *> &objects)
{
    // Null entries are skipped, so a list of only nulls still writes an empty array and hasType
    // then answers true.
    kit::Array uris;
    for (kit::ManagedObject *object : objects)
        if (object)
            uris.push_back(kit::Value(object->uriRepresentation()));
    QByteArray bytes;
    if (kit::writePropertyList(kit::Value(uris), kit::PropertyListFormat::Binary, &bytes))
        data.setData(mimeTypeForDataType(dataType), bytes);
}

bool hasType(const QMimeData &data, const QString &dataType) { return data.hasFormat(mimeTypeForDataType(dataType)); }

QStringList readURIs(const QMimeData &data, const QString &dataType)
{
    QStringList uris;
    if (!hasType(data, dataType))
        return uris;
    const QByteArray bytes = data.data(mimeTypeForDataType(dataType));
    // An oversized payload is refused whole, not cut: 8388608 bytes pass, one more gives an empty
    // list.
    if (bytes.isEmpty() || bytes.size() > kMaxPayloadBytes)
        return uris;
    kit::Value value;
    if (!kit::readPropertyList(bytes, &value) || !value.isArray())
        return uris;
    for (const kit::Value &element : value.toArray()) {
        // Only accepted strings count towards the limit; elements of other types are passed over.
        // Strings past the limit are dropped and the earlier ones kept.
        if (std::size_t(uris.size()) >= kMaxURIs)
            break;
        if (element.isString())
            uris.push_back(element.toString());
    }
    return uris;
}

std::vector<kit::Ref<kit::ManagedObject>> readObjects(const QMimeData &data, const QString &dataType,
                                                      const kit::ManagedObjectContext *context,
                                                      const QString &entityName)
{
    std::vector<kit::Ref<kit::ManagedObject>> objects;
    if (!context)
        return objects;
    const kit::EntityDescription *expected = context->model().entityNamed(entityName);
    if (!expected)
        return objects;
    QSet<const kit::ManagedObject *> seen;
    for (const QString &uri : readURIs(data, dataType)) {
        kit::Ref<kit::ManagedObject> object = managedObjectWithStringID(context, uri);
        if (!object || object->isDeleted() || !object->entity() || !object->entity()->isKindOf(expected))
            continue;
        if (seen.contains(object.get()))
            continue;
        // The raw pointer stays valid as a key because the Ref pushed next holds the object.
        seen.insert(object.get());
        objects.push_back(object);
    }
    return objects;
}

} // namespace RVSourceListPasteboard
