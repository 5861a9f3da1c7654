#pragma once

// What travels between the source list, the instrument lists and the portfolio rows when things are
// dragged or copied: one MIME type per kind of payload, named after its pasteboard constant
// ("application/x-" + the constant), each holding a binary property list of object-URI strings (an
// array; a single object is an array of one). The clipboard uses the same types.
//
// Reading is bounded (payload size, number of URIs) and takes only URIs that name a live object of the
// given context's store whose entity is the expected one (or one of its sub-entities): URIs of another
// store or instance, of deleted objects, of other entities, or text that is no URI at all are skipped.
//
// Main thread only.

#include "kit/ManagedObject.h"

#include <QString>
#include <QStringList>

#include <vector>

class QMimeData;

namespace kit {
class ManagedObjectContext;
}

extern const QString RVInstrumentDataType;
extern const QString RVWatchListDataType;
extern const QString RVPortfolioDataType;
extern const QString RVTransactionsDataType;
extern const QString RVSecuritiesDataType;

namespace RVSourceListPasteboard {

// The MIME type of a pasteboard type ("application/x-RVInstrumentDataType").
QString mimeTypeForDataType(const QString &dataType);

// At most this many bytes of payload and this many URIs are read.
constexpr qsizetype kMaxPayloadBytes = 8 * 1024 * 1024;
constexpr std::size_t kMaxURIs = 100000;

// Writes the objects' URIs under the type.
void writeObjects(QMimeData &data, const QString &dataType, const std::vector<kit::ManagedObject *> &objects);
// Whether the data carries the type at all.
bool hasType(const QMimeData &data, const QString &dataType);
// The URI strings of the payload (empty for a missing or unreadable payload).
QStringList readURIs(const QMimeData &data, const QString &dataType);
// The objects of this store that the payload names, of the entity (or its sub-entities), each once,
// in payload order.
std::vector<kit::Ref<kit::ManagedObject>> readObjects(const QMimeData &data, const QString &dataType,
                                                      const kit::ManagedObjectContext *context,
                                                      const QString &entityName);

} // namespace RVSourceListPasteboard
