#include "RVManagedObjectWithCachedMetadata.h"

#include "RVMetadataRecordFiles.h"

#include <QFileInfo>

KIT_CLASS(RVManagedObjectWithCachedMetadata, RVManagedObject)
{
}

kit::Dictionary RVManagedObjectWithCachedMetadata::attributesByMetadataAttributes() const
{
    return {};
}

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

bool RVManagedObjectWithCachedMetadata::writeMetadata()
{
    const kit::Dictionary map = attributesByMetadataAttributes();
    if (map.isEmpty())
        return false;
    const kit::Dictionary metadata
        = RVMetadataRecordFiles::metadataDictionary(map, [this](const QString &key) { return valueForKey(key); });
    return RVMetadataRecordFiles::writeMetadata(stringID(), metadata);
}

void RVManagedObjectWithCachedMetadata::didSave()
{
    const QString id = stringID();
    if (isDeleted()) {
        if (!id.isEmpty())
            RVMetadataRecordFiles::removeMetadata(id);
    } else {
        writeMetadata();
    }
    RVManagedObject::didSave();
}

void RVManagedObjectWithCachedMetadata::awakeFromFetch()
{
    RVManagedObject::awakeFromFetch();
    if (attributesByMetadataAttributes().isEmpty() || stringID().isEmpty())
        return;
    if (!QFileInfo::exists(metadataFilePathCreate(false)))
        writeMetadata();
}
