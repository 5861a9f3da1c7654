#pragma once

// The built-in methods of arrays, sets and dictionaries over their members (KTCollections.cpp
// registers them). Every method works on a snapshot of the members, so a closure that changes the
// collection does not disturb the walk. Closures are called with KTApplyClosure (nil passed as
// KTNull); a nil result of a closure is kept as KTNull where it becomes a member or a key.

#include "KTObject.h"

#include <QString>

#include <vector>

class KTArray;
class KTClosure;
class KTMutableArray;
class KTMutableDictionary;

namespace KTCollectionMethods {

using Objects = std::vector<KTObjectRef>;

// f with each object in order; break ends the walk and continue the current object.
void forEach(Objects objects, KTClosure *f);
// The results of f for each object, in order.
Objects collect(Objects objects, KTClosure *f);
// The objects whose result of f has the boolean value `wanted` (select: YES, reject: NO), in order.
Objects select(Objects objects, KTClosure *f, bool wanted);
// any: stops at the first YES (NO for none); all: at the first NO (YES for none).
bool any(Objects objects, KTClosure *f);
bool all(Objects objects, KTClosure *f);
// The accumulator, starting as `initial`, becomes f(accumulator, object) for each object.
KTObjectRef inject(Objects objects, const KTObjectRef &initial, KTClosure *f);
// [the objects for which f yields YES, the others].
kit::Ref<KTMutableArray> partition(Objects objects, KTClosure *f);
// Each distinct result of f to the array of the objects that gave it, in order.
kit::Ref<KTMutableDictionary> groupBy(Objects objects, KTClosure *f);
// The objects without repeats (by equality), first occurrences kept.
Objects distinct(Objects objects);
// f(objects[i], other[i]) for the indexes both have.
Objects composeWith(Objects objects, const KTArray *other, KTClosure *f);

// Stable sorts. sorted orders by the members' own order (raising for members that cannot be
// ordered against each other); sortedWith takes f as a less-than test (a before b when f(a, b) is
// YES, after b when f(b, a) is YES, equal otherwise); sortedByKey orders by the values of a key path
// read as the script would read it, absent values first. Any test, however inconsistent, gives some
// order of the same members.
Objects sorted(Objects objects);
Objects sortedWith(Objects objects, KTClosure *f);
Objects sortedByKey(Objects objects, const QString &keyPath, bool ascending);

// The objects at the unsigned values of the numbers of `list`, in its order; raises for an index
// beyond the end or a member of the list that is not a number.
Objects atIndexes(Objects objects, const KTArray *list);

// Starts or ends the observation of the key path of every object (KTObserving.h).
void addObserver(Objects objects, kit::Object *observer, const QString &keyPath, unsigned options,
                 const KTObjectRef &context);
void removeObserver(Objects objects, const kit::Object *observer, const QString &keyPath);

} // namespace KTCollectionMethods
