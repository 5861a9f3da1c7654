#pragma once

// Exchanges the contents of two files in one directory tree: afterwards the path `a` names what `b`
// named before, and `b` what `a` named. Atomic where the file system can swap two names at once;
// elsewhere through a temporary third name, undoing the first steps when a later one fails. On failure
// both paths name what they named before and the error describes why.

#include <QString>

namespace kit {

bool exchangeFiles(const QString &a, const QString &b, QString *error);

namespace detail {
// The fallback of three renames, used where the atomic swap is not available (and by tests).
bool exchangeFilesByRenaming(const QString &a, const QString &b, QString *error);
// Tests only: makes every exchange fail with the given reason (empty: exchanges work again).
void setExchangeFailureForTesting(const QString &reason);
} // namespace detail

} // namespace kit
