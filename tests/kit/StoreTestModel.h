#pragma once

// A small model for the store tests: owners with every attribute type, items (and special items) they
// own, and tags shared between owners.

#include "kit/ManagedObjectModel.h"

namespace storetest {

// Version 1 of the test model; version 2 differs only in its identifier.
const kit::ManagedObjectModel &model();
const kit::ManagedObjectModel &otherVersion();

} // namespace storetest
