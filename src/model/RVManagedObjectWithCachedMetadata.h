#pragma once

// RVManagedObjectWithCachedMetadata — the managed-object base of the objects that keep a desktop-search
// record file (RVMetadataRecordFiles.h): every quote client. A class takes part by answering a
// non-empty map from metadata attribute name to model key; the file is written at every save of the
// object that changes what it holds (or finds it missing) and, when missing, when the object is read
// from the store; the save that deletes the object removes it. A save of an object whose record is
// what it last wrote (a relationship changed, or a value the record does not hold) writes nothing.
// Failures leave the file missing or stale without a message; the next save or read tries again.

#include "RVManagedObject.h"

#include "kit/Value.h"

#include <QString>

#include <optional>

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

private:
    bool write(const kit::Dictionary &metadata);

    // What this object last wrote to its record file (none: not known).
    std::optional<kit::Dictionary> written_;
};
