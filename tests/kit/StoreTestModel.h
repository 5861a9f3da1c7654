#pragma once

// A small model for the store tests: owners with every attribute type, items (and special items) they
// own (cascade), tags shared between owners (many-to-many), a one-to-one pair (best / bestOf) and locks
// that keep their owner from being deleted (deny; a lock's name is required).

#include "kit/ManagedObjectContext.h"
#include "kit/ManagedObjectModel.h"

#include <QString>

namespace storetest {

// Version 1 of the test model; version 2 differs only in its identifier.
const kit::ManagedObjectModel &model();
const kit::ManagedObjectModel &otherVersion();

// A context of the test model on a new store at path, its undo grouped by hand (a fatal failure when
// the store does not open).
void openNewStore(kit::Ref<kit::ManagedObjectContext> &context, const QString &path);
// Saves the context (a fatal failure when the save fails).
void save(kit::ManagedObjectContext &context);

} // namespace storetest
