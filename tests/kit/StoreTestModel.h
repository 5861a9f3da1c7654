#pragma once

// A small model for the store tests: owners with every attribute type, items (and special items) they
// own (cascade), tags shared between owners (many-to-many), a one-to-one pair (best / bestOf) and locks
// that keep their owner from being deleted (deny; a lock's name is required).

#include "kit/ManagedObjectModel.h"

namespace storetest {

// Version 1 of the test model; version 2 differs only in its identifier.
const kit::ManagedObjectModel &model();
const kit::ManagedObjectModel &otherVersion();

} // namespace storetest
