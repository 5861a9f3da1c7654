#pragma once

// Reference cycles among script values. Values are reference counted, and a script can make
// containers that hold themselves, directly or through others (`a = []; a addObject: a;`): such a
// group keeps itself alive after the last reference from outside it went. The collector finds the
// groups that nothing else references and empties their containers, so that they are freed.
//
// The values that hold other objects (arrays, sets, dictionaries and map tables) are tracked from
// when they are made until they go. A collection counts, for each tracked value, the references that
// other tracked values hold to it: a value with more references than that is held from outside (a
// scope's variable, the host, a C++ reference) and keeps alive everything it reaches; the rest is
// garbage, and each of its containers lets its members go.
//
// Collections run on their own at the end of an outermost evaluation entry, once more values were
// made since the last collection than that collection kept (at least KTCycleCollectionMinimum), so
// that their work stays in proportion to the values made; at the end of a session; and whenever
// KTCollectCycles is called. A collection must not run while another thread uses script values (the
// evaluation of scripts belongs to the thread that runs it; the application's is the main thread).

#include <cstddef>

class KTValueObject;

// Called by a holder of references at the end of its constructor, and first in its destructor.
void KTTrackHeldReferences(KTValueObject *value);
void KTUntrackHeldReferences(KTValueObject *value);

// Frees every group of tracked values that only its own members reference; answers how many values
// it freed.
std::size_t KTCollectCycles();
// A collection when enough values were made since the last one (see above); answers how many it freed.
std::size_t KTCollectCyclesIfDue();

// The values tracked now (for tests and diagnostics).
std::size_t KTTrackedValueCount();

inline constexpr std::size_t KTCycleCollectionMinimum = 1000;
