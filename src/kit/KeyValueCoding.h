#pragma once

// Key-value coding over dynamic values. Object::valueForKey and friends read registered properties
// of one object; the functions here take any kit::Value:
//
// - an object answers its own keys (Object::valueForKey);
// - an array or a set maps the key (or the whole remaining key path) over its members and answers an
//   array, or a set, of the results; a null member gives null;
// - a dictionary answers the value stored under the key (null when absent);
// - null answers null;
// - "self" answers the value itself;
// - a date answers its since-now quantities "yearsSinceNow", "monthsSinceNow", "weeksSinceNow" and
//   "daysSinceNow" (whole units to now, positive for past dates: Calendar.h);
// - the collection operators apply to arrays and sets: "@count" (the rest of the path is ignored),
//   "@sum.path" (an exact Decimal; members without a number are skipped; 0 for none), "@avg.path"
//   (the Decimal mean of the members that have a number; null for none), "@min.path" and
//   "@max.path" (by the values' order; null for none). "@count" also counts a dictionary.
// - anything else (a key of a string, a number, an unknown key of an object) answers the
//   not-applicable marker, which is not null: bindings and predicates tell "no such key" from "no
//   value".

#include "Object.h"
#include "Value.h"

#include <QString>
#include <QStringView>

namespace kit {

Value valueForKey(const Value &target, QStringView key);
Value valueForKeyPath(const Value &target, QStringView keyPath);
// Sets the key of an object, or of every object member of an array or a set; null is left alone.
// False, with a message, when the target cannot take the key.
bool setValueForKey(const Value &target, const Value &value, QStringView key, QString *error = nullptr);
bool setValueForKeyPath(const Value &target, const Value &value, QStringView keyPath, QString *error = nullptr);

// Markers that stand for an answer that is not a value. Each is one shared object; any key of a
// marker answers the not-applicable marker.
const Value &notApplicableMarker();
const Value &noSelectionMarker();
const Value &multipleValuesMarker();
bool isMarker(const Value &value) noexcept;
bool isNotApplicable(const Value &value) noexcept;

} // namespace kit
