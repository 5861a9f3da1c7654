#include "RVMetadataRecordFiles.h"

#include "kit/Bundle.h"
#include "kit/KeyValueCoding.h"
#include "kit/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <functional>

namespace RVMetadataRecordFiles {

namespace {

const QString kScheme = QStringLiteral("x-coredata://");
const QString kExtension = QStringLiteral("ruvello-metadata");

QString bundleIdentifier()
{
    const QString identifier = kit::Bundle::main().bundleIdentifier();
    return identifier.isEmpty() ? QStringLiteral("app.ruvello.Ruvello") : identifier;
}

bool isEmptyValue(const kit::Value &v)
{
    if (v.isNull() || kit::isMarker(v))
        return true;
    if (v.isString())
        return v.toString().isEmpty();
    return false;
}

} // namespace

QString fileStemForStringID(const QString &stringID)
{
    QString rest = stringID;
    const int scheme = rest.indexOf(QStringLiteral("://"));
    if (scheme >= 0)
        rest = rest.mid(scheme + 3);
    QStringList parts = rest.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.join(QLatin1Char('_'));
}

QString stringIDForFileStem(const QString &stem)
{
    QString path = stem;
    path.replace(QLatin1Char('_'), QLatin1Char('/'));
    return kScheme + path;
}

bool ensureFolderExists(const QString &path)
{
    const QFileInfo info(path);
    if (info.exists())
        return info.isDir();
    return QDir().mkdir(path);
}

QString metadataFolder(bool create)
{
    QString caches = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (caches.isEmpty())
        caches = QDir::tempPath();
    const QString metadata = caches + QStringLiteral("/Metadata");
    const QString folder = metadata + QLatin1Char('/') + bundleIdentifier();
    if (create) {
        if (!QFileInfo(caches).exists())
            QDir().mkpath(caches);
        if (ensureFolderExists(metadata))
            ensureFolderExists(folder);
    }
    return folder;
}

QString metadataFilePath(const QString &stringID, bool create)
{
    return metadataFolder(create) + QLatin1Char('/') + fileStemForStringID(stringID) + QLatin1Char('.') + kExtension;
}

kit::Dictionary metadataDictionary(const kit::Dictionary &attributesByMetadataAttributes,
                                   const std::function<kit::Value(const QString &key)> &valueForKey)
{
    kit::Dictionary result;
    for (const auto &[attribute, key] : attributesByMetadataAttributes) {
        const kit::Value value = valueForKey(key.toString());
        if (!isEmptyValue(value))
            result.insert(attribute, value);
    }
    return result;
}

bool writeMetadata(const QString &stringID, const kit::Dictionary &metadata)
{
    if (metadata.isEmpty() || fileStemForStringID(stringID).isEmpty())
        return false;
    QByteArray bytes;
    if (!kit::writePropertyList(kit::Value(metadata), kit::PropertyListFormat::Binary, &bytes))
        return false;
    const QString path = metadataFilePath(stringID, true);
    return kit::writePropertyListFile(kit::Value(metadata), kit::PropertyListFormat::Binary, path);
}

bool removeMetadata(const QString &stringID)
{
    const QString path = metadataFilePath(stringID, false);
    if (!QFileInfo::exists(path))
        return true;
    return QFile::remove(path);
}

} // namespace RVMetadataRecordFiles
