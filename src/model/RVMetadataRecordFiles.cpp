#include "RVMetadataRecordFiles.h"

#include "kit/Bundle.h"
#include "kit/FileWriting.h"
#include "kit/KeyValueCoding.h"
#include "kit/OperationQueue.h"
#include "kit/PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>

#include <pthread.h>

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

namespace {

// The record's bytes; false for an empty record, an object without a stem, or what does not serialize.
bool recordBytes(const QString &stringID, const kit::Dictionary &metadata, QByteArray *bytes)
{
    return !metadata.isEmpty() && !fileStemForStringID(stringID).isEmpty() &&
        kit::writePropertyList(kit::Value(metadata), kit::PropertyListFormat::Binary, bytes);
}

} // namespace

bool writeMetadata(const QString &stringID, const kit::Dictionary &metadata)
{
    QByteArray bytes;
    if (!recordBytes(stringID, metadata, &bytes))
        return false;
    QString reason;
    return kit::writeFileAtomically(metadataFilePath(stringID, true), bytes, &reason);
}

bool removeMetadata(const QString &stringID)
{
    const QString path = metadataFilePath(stringID, false);
    if (!QFileInfo::exists(path))
        return true;
    return QFile::remove(path);
}

namespace {

// A child forked from this process (the crash tests' writers) has none of its threads: it writes at
// once. The fork itself waits until no write is under way, so that the child inherits no lock a write
// held.
std::atomic<bool> writesAtOnce = false;
std::atomic<kit::OperationQueue *> writerQueue = nullptr;

// What was queued last for each record file and is not done yet: whether it writes the file (else it
// removes it), and its number, so that only the last one queued for a file clears it when done.
struct Queued
{
    std::uint64_t number = 0;
    bool writes = false;
};
std::mutex queuedLock;
QHash<QString, Queued> queuedByPath;
std::uint64_t lastQueued = 0;

std::uint64_t noteQueued(const QString &path, bool writes)
{
    const std::lock_guard lock(queuedLock);
    queuedByPath.insert(path, {++lastQueued, writes});
    return lastQueued;
}

void noteDone(const QString &path, std::uint64_t number)
{
    const std::lock_guard lock(queuedLock);
    const auto found = queuedByPath.constFind(path);
    if (found != queuedByPath.cend() && found->number == number)
        queuedByPath.erase(found);
}

void writeRecord(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QString reason;
    kit::writeFileAtomically(path, bytes, &reason);
}

void removeRecord(const QString &path)
{
    if (QFileInfo::exists(path))
        QFile::remove(path);
}

kit::OperationQueue &writer()
{
    // One at a time: a removal queued after a write removes what the write wrote. Never destroyed: a
    // forked child that ends normally must not wait for threads it does not have. The application's
    // main and the launcher fixture's quit wait in RVAppDelegate::finishProcess, a test suite's main
    // through kit::waitForQueuedFileWrites(); any other process waits as its application object
    // ends, before what the writes use of Qt goes, and at exit for what was queued after.
    static kit::OperationQueue *queue = [] {
        auto *made = new kit::OperationQueue(1);
        made->setName(QStringLiteral("Desktop-search records"));
        writerQueue.store(made);
        ::pthread_atfork([] { writerQueue.load()->waitUntilAllOperationsAreFinished(); }, nullptr,
                         [] { writesAtOnce.store(true); });
        kit::addQueuedFileWriter(waitForQueuedWrites);
        qAddPostRoutine(waitForQueuedWrites);
        std::atexit(waitForQueuedWrites);
        return made;
    }();
    return *queue;
}

} // namespace

bool queueWrite(const QString &stringID, const kit::Dictionary &metadata)
{
    QByteArray bytes;
    if (!recordBytes(stringID, metadata, &bytes))
        return false;
    const QString path = metadataFilePath(stringID, false);
    if (writesAtOnce.load()) {
        writeRecord(path, bytes);
        return true;
    }
    const std::uint64_t number = noteQueued(path, true);
    writer().addOperation([path, bytes = std::move(bytes), number] {
        writeRecord(path, bytes);
        noteDone(path, number);
    });
    return true;
}

void queueRemoval(const QString &stringID)
{
    const QString path = metadataFilePath(stringID, false);
    if (writesAtOnce.load()) {
        removeRecord(path);
        return;
    }
    const std::uint64_t number = noteQueued(path, false);
    writer().addOperation([path, number] {
        removeRecord(path);
        noteDone(path, number);
    });
}

bool recordExists(const QString &path)
{
    {
        const std::lock_guard lock(queuedLock);
        const auto found = queuedByPath.constFind(path);
        if (found != queuedByPath.cend())
            return found->writes;
    }
    return QFileInfo::exists(path);
}

void waitForQueuedWrites()
{
    // Nothing to wait for before the first write is queued, nor in a forked child.
    if (kit::OperationQueue *queue = writerQueue.load(); queue && !writesAtOnce.load())
        queue->waitUntilAllOperationsAreFinished();
}

} // namespace RVMetadataRecordFiles
