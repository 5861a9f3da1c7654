/*
 * Implements the built-in walks, filters, groupings and sorts over a list of members that each
 * function receives by value. Closures are called through KTApplyClosure, and test() turns their
 * results into booleans where a yes or no is needed. The functions report their work to
 * KTEvaluation, before the walk when they read all members and member by member when they may stop
 * early. Only forEach handles break and continue; in the other functions these signals pass to the
 * caller. The three sorts share mergeSorted and differ in the comparison they give it.
 */
#include "KTCollectionMethods.h"

#include "KTBridge.h"
#include "KTClosure.h"
#include "KTCollections.h"
#include "KTEvaluation.h"
#include "KTException.h"
#include "KTObserving.h"
#include "KTValues.h"

#include <algorithm>
#include <utility>

namespace KTCollectionMethods {

namespace {

[[noreturn]] void invalidType()
{
    KTRaise(QString::fromLatin1(KTInvalidArgumentException), QStringLiteral("Invalid Type"));
}

bool test(KTClosure *f, const KTObjectRef &object)
{
    // A missing closure makes KTApplyClosure yield nil, so nil is then what gets converted to a
    // boolean.
    return KTBoolValue(KTApplyClosure(f, {object}), KTEvaluation::currentLocation());
}

KTObjectRef orNull(KTObjectRef object) { return object ? std::move(object) : KTObjectRef(KTNull::null()); }

bool isAbsent(const KTObjectRef &object)
{
    return !object || object.get() == KTNull::null() || object.get() == KTPlatformNull::null();
}

// A bottom-up merge sort with a three-way comparison. Unlike std::sort it stays within bounds and
// ends for any comparison, consistent or not, and it keeps equal members in their order.
template <typename T, typename Compare>
std::vector<T> mergeSorted(std::vector<T> objects, Compare compare)
{
    const std::size_t n = objects.size();
    std::vector<T> buffer(n);
    // Sorted runs of width members are merged in pairs, and the width doubles each pass. For [3,
    // 1, 2], width 1 gives [1, 3, 2] and width 2 gives [1, 2, 3].
    for (std::size_t width = 1; width < n; width *= 2) {
        for (std::size_t low = 0; low < n; low += 2 * width) {
            // Both bounds are cut off at n, since the last run may be short or have no partner; it
            // is then copied over unchanged by the loops below.
            const std::size_t middle = std::min(low + width, n);
            const std::size_t high = std::min(low + 2 * width, n);
            std::size_t i = low, j = middle, k = low;
            // Taking the left member on a tie is what keeps the sort stable. Every step uses up
            // one member of either run, so the indexes stay in range whatever compare answers.
            while (i < middle && j < high)
                buffer[k++] = compare(objects[i], objects[j]) <= 0 ? objects[i++] : objects[j++];
            while (i < middle)
                buffer[k++] = objects[i++];
            while (j < high)
                buffer[k++] = objects[j++];
        }
        // The finished pass becomes the input of the next one, so the result is in objects after
        // any number of passes, including none for zero or one member.
        objects.swap(buffer);
    }
    return objects;
}

// The comparisons of a merge sort of n members: n times the number of its passes.
std::uint64_t sortingWork(std::size_t n)
{
    // Starting at 1 lets a single member still count as 1. Five members add the widths 1, 2 and 4,
    // which makes 4 passes and a result of 20.
    std::uint64_t passes = 1;
    for (std::size_t width = 1; width < n; width *= 2)
        ++passes;
    return static_cast<std::uint64_t>(n) * passes;
}

int ordered(const KTObjectRef &a, const KTObjectRef &b)
{
    // No value at all means that the two kinds cannot be compared, which raises. An unordered
    // result, as with NaN, counts as equal below, so 1 and 2 can both equal NaN yet differ from
    // each other; mergeSorted copes with that.
    const std::optional<std::partial_ordering> order = KTCompare(a.get(), b.get());
    if (!order)
        KTRaise(QString::fromLatin1(KTInvalidArgumentException),
                kit::format("%@ cannot be compared with %@", KTClassName(a.get()), KTClassName(b.get())));
    if (*order == std::partial_ordering::less)
        return -1;
    if (*order == std::partial_ordering::greater)
        return 1;
    return 0; // equal, or not ordered (NaN)
}

KTObjectRef valueForKeyPath(KTObjectRef object, const QString &keyPath)
{
    const std::uint32_t restrictions = KTEvaluation::currentRestrictions();
    const KTLocation location = KTEvaluation::currentLocation();
    // For "owner.name" this reads owner from the object and then name from the result. An absent
    // value on the way ends the walk with nil, so no key is looked up on it.
    for (const QString &key : keyPath.split(QLatin1Char('.'))) {
        if (isAbsent(object))
            return {};
        object = KTValueForKey(object, KTString::stringWithString(key), restrictions, location);
    }
    return object;
}

} // namespace

// Every member a method reads is work, whether or not a closure is called with it (each call is a
// step of its own); methods that may stop early count the members as they read them.
void forEach(Objects objects, KTClosure *f)
{
    if (!f)
        return;
    for (const KTObjectRef &object : objects) {
        // Counted one at a time because a break may leave the remaining members unread.
        KTEvaluation::work(1);
        // The try block surrounds a single call, so continue gives up only the current object and
        // the walk goes on with the next.
        try {
            KTApplyClosure(f, {object});
        } catch (const KTThrownValue &thrown) {
            if (KTIsBreak(thrown.value))
                break;
            if (KTIsContinue(thrown.value))
                continue;
            throw;
        }
    }
}

Objects collect(Objects objects, KTClosure *f)
{
    KTEvaluation::work(objects.size());
    Objects results;
    results.reserve(objects.size());
    // The results match the objects one to one, nil becoming KTNull; with no closure the list is
    // all KTNull.
    for (const KTObjectRef &object : objects)
        results.push_back(orNull(KTApplyClosure(f, {object})));
    return results;
}

Objects select(Objects objects, KTClosure *f, bool wanted)
{
    KTEvaluation::work(objects.size());
    Objects results;
    for (const KTObjectRef &object : objects) {
        // The object itself is kept, not the closure's result. Passing false as wanted turns the
        // same loop into reject.
        if (test(f, object) == wanted)
            results.push_back(object);
    }
    return results;
}

bool any(Objects objects, KTClosure *f)
{
    // any_of stops at the first match, so counting inside the predicate covers only the members
    // read: a match at the third of ten counts 3.
    return std::any_of(objects.begin(), objects.end(), [&](const KTObjectRef &object) {
        KTEvaluation::work(1);
        return test(f, object);
    });
}

bool all(Objects objects, KTClosure *f)
{
    // Stops at the first member that fails the test, and the work is again counted only up to
    // there.
    return std::all_of(objects.begin(), objects.end(), [&](const KTObjectRef &object) {
        KTEvaluation::work(1);
        return test(f, object);
    });
}

KTObjectRef inject(Objects objects, const KTObjectRef &initial, KTClosure *f)
{
    KTEvaluation::work(objects.size());
    KTObjectRef accumulator = initial;
    for (const KTObjectRef &object : objects)
        accumulator = KTApplyClosure(f, {accumulator, object});
    return accumulator;
}

kit::Ref<KTMutableArray> partition(Objects objects, KTClosure *f)
{
    KTEvaluation::work(objects.size());
    Objects yes, no;
    for (const KTObjectRef &object : objects)
        (test(f, object) ? yes : no).push_back(object);
    // Both arrays are always present, even when one of them is empty.
    return KTMutableArray::arrayWithObjects(
        {KTMutableArray::arrayWithObjects(std::move(yes)), KTMutableArray::arrayWithObjects(std::move(no))});
}

kit::Ref<KTMutableDictionary> groupBy(Objects objects, KTClosure *f)
{
    KTEvaluation::work(objects.size() * KTHashedMemberSteps);
    const kit::Ref<KTMutableDictionary> groups = KTMutableDictionary::dictionaryWithObjects({}, {});
    for (const KTObjectRef &object : objects) {
        // Nil results become KTNull, so the objects that gave them share one group. If f yields 1,
        // 0, 1 for [a, b, c], the groups are 1: [a, c] and 0: [b].
        const KTObjectRef key = orNull(KTApplyClosure(f, {object}));
        KTObjectRef group = groups->objectForKey(key);
        if (!group) {
            KTEvaluation::work(KTHashedMemberSteps); // a new group, and its key hashed in
            group = KTMutableArray::arrayWithObjects({});
            groups->setObject(group, key);
        }
        // The cast holds because the dictionary is made in this function and filled only with the
        // mutable arrays created above. The array is stored before it is filled, so later objects
        // must find that same array under the key.
        static_cast<KTMutableArray *>(group.get())->addObject(object);
    }
    return groups;
}

Objects distinct(Objects objects)
{
    KTEvaluation::work(objects.size() * KTHashedMemberSteps);
    KTObjectSet seen;
    for (const KTObjectRef &object : objects)
        seen.insert(object);
    return seen.members();
}

Objects composeWith(Objects objects, const KTArray *other, KTClosure *f)
{
    Objects results;
    if (!other)
        return results;
    const Objects others = other->objects();
    // The longer list is cut to the shorter: 3 and 5 members give 3 calls, and the work is 6
    // because each pair reads two members.
    const std::size_t count = std::min(objects.size(), others.size());
    KTEvaluation::work(2 * count);
    results.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        results.push_back(orNull(KTApplyClosure(f, {objects[i], others[i]})));
    return results;
}

Objects sorted(Objects objects)
{
    KTEvaluation::work(sortingWork(objects.size()));
    return mergeSorted(std::move(objects), ordered);
}

Objects sortedWith(Objects objects, KTClosure *f)
{
    KTEvaluation::work(sortingWork(objects.size()));
    const KTLocation location = KTEvaluation::currentLocation();
    return mergeSorted(std::move(objects), [&](const KTObjectRef &a, const KTObjectRef &b) {
        // f only answers whether its first argument goes before its second, so a NO needs the
        // reverse question to tell "after" from "equal". With a less-than test, 3 and 1 give NO,
        // then YES, hence 1. One comparison may therefore call f twice.
        if (KTBoolValue(KTApplyClosure(f, {a, b}), location))
            return -1;
        if (KTBoolValue(KTApplyClosure(f, {b, a}), location))
            return 1;
        return 0;
    });
}

Objects sortedByKey(Objects objects, const QString &keyPath, bool ascending)
{
    // Each member's value is read once; the positions are sorted by those values.
    KTEvaluation::work(sortingWork(objects.size()));
    Objects keys;
    keys.reserve(objects.size());
    for (const KTObjectRef &object : objects)
        keys.push_back(valueForKeyPath(object, keyPath));
    // Sorting positions instead of objects leaves objects and keys lined up, so a position finds
    // both the member and its value.
    std::vector<std::size_t> positions(objects.size());
    for (std::size_t i = 0; i < positions.size(); ++i)
        positions[i] = i;
    const std::vector<std::size_t> order = mergeSorted(std::move(positions), [&](std::size_t a, std::size_t b) {
        const KTObjectRef &x = keys[a];
        const KTObjectRef &y = keys[b];
        int result = 0;
        // Two absent values tie, and an absent one goes before a present one, so ordered()
        // receives only present values.
        if (isAbsent(x) || isAbsent(y))
            result = isAbsent(x) == isAbsent(y) ? 0 : isAbsent(x) ? -1 : 1;
        else
            result = ordered(x, y);
        // Negating reverses the order but leaves ties at 0, so equal members keep their order both
        // ways. For the keys [2, nil, 1] the positions are [1, 2, 0] ascending and [0, 2, 1]
        // descending, with the absent value last.
        return ascending ? result : -result;
    });
    Objects results;
    results.reserve(order.size());
    for (const std::size_t position : order)
        results.push_back(objects[position]);
    return results;
}

Objects atIndexes(Objects objects, const KTArray *list)
{
    Objects results;
    if (!list)
        return results;
    KTEvaluation::work(list->objects().size());
    for (const KTObjectRef &member : list->objects()) {
        const auto *number = KTCast<KTNumber>(member.get());
        if (!number)
            invalidType();
        const std::uint32_t index = number->unsignedIntValue();
        // With three objects, the list [2, 0] yields the third and then the first, while index 3
        // raises. An index that is repeated yields its object again.
        if (index >= objects.size())
            KTRaise(QString::fromLatin1(KTRangeException),
                    kit::format("index (%u) beyond bounds (%u)", static_cast<unsigned long long>(index),
                                static_cast<unsigned long long>(objects.size())));
        results.push_back(objects[index]);
    }
    return results;
}

void addObserver(Objects objects, kit::Object *observer, const QString &keyPath, unsigned options,
                 const KTObjectRef &context)
{
    KTEvaluation::work(objects.size());
    // Registers once per entry of the list, so an object that appears twice is registered twice;
    // removeObserver walks its list in the same way.
    for (const KTObjectRef &object : objects)
        KTAddObserver(observer, object.get(), keyPath, options, context);
}

void removeObserver(Objects objects, const kit::Object *observer, const QString &keyPath)
{
    KTEvaluation::work(objects.size());
    for (const KTObjectRef &object : objects)
        KTRemoveObserver(observer, object.get(), keyPath);
}

} // namespace KTCollectionMethods
