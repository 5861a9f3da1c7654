#pragma once

// The instruments of a drag or a copy on the clipboard: the MIME type RVInstrumentDataType holding
// an XML property list, an array of the instruments' object URIs ("x-coredata://STORE/Entity/pN").

#include "kit/Value.h"

#include <QString>
#include <QStringList>

class QMimeData;

inline const QString RVInstrumentDataType = QStringLiteral("application/x-ruvello-instruments");

// The URI of each object's instrument (a position gives its instrument), in order, without repeats;
// objects without one are skipped.
QStringList RVInstrumentURIsOfObjects(const kit::Array &objects);
// Mime data with the URIs; null for none.
QMimeData *RVInstrumentMimeData(const QStringList &uris);
// The URIs the mime data holds; empty for another type or a damaged or oversized payload.
QStringList RVInstrumentURIsFromMimeData(const QMimeData *data);
