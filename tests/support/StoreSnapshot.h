#pragma once

// A text of a context's whole object graph, for comparing a context with the store it saved: one
// line per object that is not deleted (entity and key, by entity then key), with every stored
// attribute's description and the keys each relationship leads to.

#include "kit/ManagedObjectContext.h"

#include <QString>

namespace testsupport {

QString storeSnapshot(const kit::ManagedObjectContext &context);

// The snapshot of the store file as a fresh context reads it (with its own connection, while any
// other context keeps the file open); the error message when the store cannot be opened.
QString storeSnapshotAt(const QString &path, const kit::ManagedObjectModel &model);

// Runs the store's peer program (`program`, the path the build gives) on the file: it opens the file,
// reads and closes it, beside whatever else has it open. True when it ran and ended with success.
bool runStorePeer(const char *program, const QString &path);

} // namespace testsupport
