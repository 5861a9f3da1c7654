#pragma once

// String and dictionary operations.

#include "kit/Value.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace StringExtensions {

// A copy without every character (16-bit unit) that is in `characters`, wherever it stands.
QString stringByRemovingCharactersInSet(const QString &s, const QString &characters);
// The same with the set given as a test (QChar::isSpace, ...).
QString stringByRemovingCharactersInSet(const QString &s, const std::function<bool(QChar)> &inSet);
// The string split at every character of `characters`; empty pieces are kept.
QStringList componentsSeparatedByCharactersInString(const QString &s, const QString &characters);

// A dictionary with exactly the receiver's keys, each value replaced by the translation's entry for
// that value when there is one.
kit::Dictionary dictionaryTranslatedWithDictionary(const kit::Dictionary &dictionary,
                                                   const kit::Dictionary &translation);

} // namespace StringExtensions
