#pragma once

// The desktop-search record files of managed objects: a binary property list of metadata attribute
// values per object, in <caches>/Metadata/<bundle identifier>/<URI stem>.ruvello-metadata, where the
// stem is the object's URI without its scheme and with every "/" replaced by "_". Nothing on Linux
// indexes them; they are kept as the object's record all the same (written at every save and at the
// first read, removed by the save that deletes the object).

#include "kit/Value.h"

#include <QString>

namespace RVMetadataRecordFiles {

// The application-specific metadata attribute names.
inline constexpr const char *RVMetadataSymbolKey = "app_ruvello_Ruvello_Symbol";
inline constexpr const char *RVMetadataISINKey = "app_ruvello_Ruvello_ISIN";
inline constexpr const char *RVMetadataNotesKey = "app_ruvello_Ruvello_Notes";

// "x-coredata://STORE/Entity/p1" -> "STORE_Entity_p1"; and back.
QString fileStemForStringID(const QString &stringID);
QString stringIDForFileStem(const QString &stem);

// The folder; with `create`, the caches folder, "Metadata" and the bundle-identifier folder are made
// when missing.
QString metadataFolder(bool create);
// When something exists at the path, whether it is a folder; otherwise whether making it succeeded.
bool ensureFolderExists(const QString &path);
// The record file of an object.
QString metadataFilePath(const QString &stringID, bool create);

// The dictionary of a record: for each metadata attribute of the map, the object's value for the
// mapped model key, leaving out empty values. `valueForKey` answers the object's values.
kit::Dictionary metadataDictionary(const kit::Dictionary &attributesByMetadataAttributes,
                                   const std::function<kit::Value(const QString &key)> &valueForKey);

// Writes the record (binary property list, through a temporary file and a rename). False for an
// empty dictionary or when serializing or writing failed.
bool writeMetadata(const QString &stringID, const kit::Dictionary &metadata);
// Removes an object's record file when there is one.
bool removeMetadata(const QString &stringID);

// The same, handed to one writer beside the window and done in the order asked (a save of many
// instruments, an import's first, would otherwise wait for each file's flush in turn). The record is
// serialized here; a write that fails leaves the file as it was, and the next save or read writes
// a missing one again. False when there is nothing to write.
bool queueWrite(const QString &stringID, const kit::Dictionary &metadata);
void queueRemoval(const QString &stringID);
// Whether the record file at the path is there once what was queued is done: the last write or
// removal queued for it and not done yet tells, else the file itself (a store opened again while the
// writes of its last save are still queued writes no record twice).
bool recordExists(const QString &path);
// Returns once every write and removal queued so far is done (RVAppDelegate::finishProcess, tests).
// A test suite's main waits for it through kit::waitForQueuedFileWrites(); any other process that
// never calls it waits all the same as its application object ends and at exit.
void waitForQueuedWrites();

} // namespace RVMetadataRecordFiles
