#pragma once

// Exchanges the contents of two files in one directory tree in one step: afterwards the path `a` names
// what `b` named before, and `b` what `a` named. Only where the file system can swap two names at once:
// elsewhere (network file systems) it fails with *unsupported set, and the caller, which knows what the
// files are, takes another safe way (see FileWriting.h). On failure both paths name what they named
// before and the error describes why.

#include <QString>

namespace kit {

bool exchangeFiles(const QString &a, const QString &b, QString *error, bool *unsupported = nullptr);

namespace detail {
// A swap through a third name in three renames, for tests of what a stop between them leaves: between
// the renames one of the paths names nothing, so nothing that must never be missing is swapped so.
bool exchangeFilesByRenaming(const QString &a, const QString &b, QString *error);
// Tests only: makes every exchange fail with the given reason (empty: exchanges work again).
void setExchangeFailureForTesting(const QString &reason);
} // namespace detail

} // namespace kit
