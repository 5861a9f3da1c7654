#pragma once

// The instruments of a drag or a copy on the clipboard: the MIME type of RVInstrumentDataType holding
// a property list, an array of the instruments' object URIs ("x-coredata://STORE/Entity/pN").

#include "kit/Value.h"

#include <QString>
#include <QStringList>

class QMimeData;

// RVInstrumentDataType and its MIME type: RVSourceListPasteboard.h (one definition for every view).
#include "app/sourcelist/RVSourceListPasteboard.h"

// The URI of each object's instrument (a position gives its instrument), in order, without repeats;
// objects without one are skipped.
QStringList RVInstrumentURIsOfObjects(const kit::Array &objects);
// Mime data with the URIs; null for none.
QMimeData *RVInstrumentMimeData(const QStringList &uris);
// The URIs the mime data holds; empty for another type or a damaged or oversized payload.
QStringList RVInstrumentURIsFromMimeData(const QMimeData *data);
