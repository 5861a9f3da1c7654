/*
 * Carries instruments through drags and the clipboard as object URIs, which are collected from
 * listed objects, encoded as a binary property list and read back through RVSourceListPasteboard.
 */
#include "RVInstrumentPasteboard.h"

#include "kit/KeyValueCoding.h"
#include "kit/ManagedObject.h"
#include "kit/PropertyList.h"

#include <QMimeData>
#include <QSet>

QStringList RVInstrumentURIsOfObjects(const kit::Array &objects)
{
    QStringList uris;
    QSet<QString> seen;
    for (const kit::Value &object : objects) {
        const kit::Value instrument = kit::valueForKey(object, u"instrument");
        auto *managed = instrument.toObject<kit::ManagedObject>();
        if (!managed)
            continue;
        const QString uri = managed->uriRepresentation();
        // The set only answers whether a URI was seen, while the list keeps the order: A, B, A
        // gives A, B.
        if (uri.isEmpty() || seen.contains(uri))
            continue;
        seen.insert(uri);
        uris.push_back(uri);
    }
    return uris;
}

QMimeData *RVInstrumentMimeData(const QStringList &uris)
{
    if (uris.isEmpty())
        return nullptr;
    kit::Array array;
    for (const QString &uri : uris)
        array.push_back(kit::Value(uri));
    QByteArray bytes;
    if (!kit::writePropertyList(kit::Value(array), kit::PropertyListFormat::Binary, &bytes))
        return nullptr;
    // Created only after the encoding has succeeded, so the failure path has nothing to delete.
    // The caller owns the result.
    auto *data = new QMimeData;
    data->setData(RVSourceListPasteboard::mimeTypeForDataType(RVInstrumentDataType), bytes);
    return data;
}

QStringList RVInstrumentURIsFromMimeData(const QMimeData *data)
{
    if (!data)
        return {};
    return RVSourceListPasteboard::readURIs(*data, RVInstrumentDataType);
}
