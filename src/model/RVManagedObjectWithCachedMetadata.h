#pragma once

// RVManagedObjectWithCachedMetadata — the managed-object base of the objects that keep a desktop-search
// record file (RVMetadataRecordFiles.h): every quote client. A class takes part by answering a
// non-empty map from metadata attribute name to model key; the file is written at every save of the
// object and, when missing, when the object is read from the store; the save that deletes the object
// removes it. Failures leave the file missing or stale without a message; the next save or read tries
// again.

#include "RVManagedObject.h"

#include "kit/Value.h"

#include <QString>

class RVManagedObjectWithCachedMetadata : public RVManagedObject
{
    KIT_OBJECT(RVManagedObjectWithCachedMetadata)
public:
    // The class's map from metadata attribute name to model key; empty here (no record files).
    virtual kit::Dictionary attributesByMetadataAttributes() const;

    QString metadataFolderCreate(bool create) const;
    bool ensureFolderExists(const QString &path) const;
    QString metadataFilePathCreate(bool create) const;
    // Writes the record file; false when the map is empty or serializing or writing failed.
    bool writeMetadata();

    void didSave() override;
    void awakeFromFetch() override;
};
