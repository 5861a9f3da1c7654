/*
 * Keeps an object's record file in step with its values: saving or fetching builds a dictionary
 * through the subclass's attribute map and queues it for writing, and a deleting save queues the
 * removal. An empty map turns the writing off.
 */
#include "RVManagedObjectWithCachedMetadata.h"

#include "RVMetadataRecordFiles.h"

KIT_CLASS(RVManagedObjectWithCachedMetadata, RVManagedObject) { }

kit::Dictionary RVManagedObjectWithCachedMetadata::attributesByMetadataAttributes() const { return {}; }

QString RVManagedObjectWithCachedMetadata::metadataFolderCreate(bool create) const
{
    return RVMetadataRecordFiles::metadataFolder(create);
}

bool RVManagedObjectWithCachedMetadata::ensureFolderExists(const QString &path) const
{
    return RVMetadataRecordFiles::ensureFolderExists(path);
}

QString RVManagedObjectWithCachedMetadata::metadataFilePathCreate(bool create) const
{
    return RVMetadataRecordFiles::metadataFilePath(stringID(), create);
}

bool RVManagedObjectWithCachedMetadata::write(const kit::Dictionary &metadata)
{
    // Forgotten first, so that after a refused write the next save cannot match an older copy and
    // skip its own.
    written_.reset();
    if (!RVMetadataRecordFiles::queueWrite(stringID(), metadata))
        return false;
    // Remembers what was queued; the file itself may still be unwritten.
    written_ = metadata;
    return true;
}

bool RVManagedObjectWithCachedMetadata::writeMetadata()
{
    const kit::Dictionary map = attributesByMetadataAttributes();
    if (map.isEmpty())
        return false;
    return write(
        RVMetadataRecordFiles::metadataDictionary(map, [this](const QString &key) { return valueForKey(key); }));
}

void RVManagedObjectWithCachedMetadata::didSave()
{
    const QString id = stringID();
    if (isDeleted()) {
        written_.reset();
        if (!id.isEmpty())
            RVMetadataRecordFiles::queueRemoval(id);
    } else if (const kit::Dictionary map = attributesByMetadataAttributes(); !map.isEmpty()) {
        const kit::Dictionary metadata =
            RVMetadataRecordFiles::metadataDictionary(map, [this](const QString &key) { return valueForKey(key); });
        // After a fetch written_ is unset, so the first save writes even if the file exists; a
        // second save with equal values writes only if the record is gone.
        if (!written_ || *written_ != metadata || !RVMetadataRecordFiles::recordExists(metadataFilePathCreate(false)))
            write(metadata);
    }
    RVManagedObject::didSave();
}

void RVManagedObjectWithCachedMetadata::awakeFromFetch()
{
    RVManagedObject::awakeFromFetch();
    if (attributesByMetadataAttributes().isEmpty() || stringID().isEmpty())
        return;
    // Only presence is checked here, so an existing record with old values stays until a save.
    if (!RVMetadataRecordFiles::recordExists(metadataFilePathCreate(false)))
        writeMetadata();
}
