#pragma once

// The store model of the database document: every entity, with its keys, relationships, inverses and
// delete rules, in each model version this program reads. Version 1 is the current one.

#include "kit/ManagedObjectModel.h"

#include <QString>

#include <vector>

class RVStoreModel
{
public:
    static constexpr int currentVersion = 1;

    // The model the program writes.
    static const kit::ManagedObjectModel &current();
    // Every version, oldest first.
    static const std::vector<const kit::ManagedObjectModel *> &versions();
    // The version whose identifier a store's metadata names, or null when none matches.
    static const kit::ManagedObjectModel *withVersionIdentifier(const QString &identifier);
};
