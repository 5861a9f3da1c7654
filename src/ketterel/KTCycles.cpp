#include "KTCycles.h"

#include "KTObject.h"

#include "kit/Assert.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

struct Registry
{
    std::mutex mutex;
    std::unordered_set<KTValueObject *> values;
    // Values made since the last collection, and the values that collection kept.
    std::size_t made = 0;
    std::size_t kept = 0;
};

// Never destroyed: values held by static objects go after the registry would have.
Registry &registry()
{
    static Registry *shared = new Registry;
    return *shared;
}

} // namespace

void KTTrackHeldReferences(KTValueObject *value)
{
    Registry &r = registry();
    const std::lock_guard<std::mutex> guard(r.mutex);
    r.values.insert(value);
    ++r.made;
}

void KTUntrackHeldReferences(KTValueObject *value)
{
    Registry &r = registry();
    const std::lock_guard<std::mutex> guard(r.mutex);
    r.values.erase(value);
}

std::size_t KTTrackedValueCount()
{
    Registry &r = registry();
    const std::lock_guard<std::mutex> guard(r.mutex);
    return r.values.size();
}

std::size_t KTCollectCycles()
{
    Registry &r = registry();
    std::vector<kit::Ref<KTValueObject>> garbage;
    {
        const std::lock_guard<std::mutex> guard(r.mutex);
        const std::vector<KTValueObject *> values(r.values.begin(), r.values.end());
        std::unordered_map<const kit::Object *, std::size_t> indexOf;
        indexOf.reserve(values.size());
        for (std::size_t i = 0; i < values.size(); ++i)
            indexOf.emplace(values[i], i);
        // The references from outside the tracked values: each value's count less the references
        // the tracked values hold to it.
        std::vector<long> outside(values.size());
        for (std::size_t i = 0; i < values.size(); ++i)
            outside[i] = values[i]->retainCount();
        for (const KTValueObject *value : values) {
            value->forEachHeldReference([&](const kit::Object *member) {
                if (const auto it = indexOf.find(member); it != indexOf.end())
                    --outside[it->second];
            });
        }
        // What a value held from outside reaches stays.
        std::vector<char> reached(values.size(), 0);
        std::vector<std::size_t> pending;
        for (std::size_t i = 0; i < values.size(); ++i) {
            // A value not yet handed to its first reference is being made: it stays.
            if (values[i]->retainCount() == 0) {
                reached[i] = 1;
                continue;
            }
            // Fewer references than its holders among the tracked values hold: a count is wrong.
            KIT_ASSERT_MSG(outside[i] >= 0, "a script value holds references it does not count");
            if (outside[i] > 0) {
                reached[i] = 1;
                pending.push_back(i);
            }
        }
        while (!pending.empty()) {
            const KTValueObject *value = values[pending.back()];
            pending.pop_back();
            value->forEachHeldReference([&](const kit::Object *member) {
                if (const auto it = indexOf.find(member); it != indexOf.end() && !reached[it->second]) {
                    reached[it->second] = 1;
                    pending.push_back(it->second);
                }
            });
        }
        // Nothing outside can reach the rest: held here, none goes before all are emptied.
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (!reached[i])
                garbage.emplace_back(values[i]);
        }
        r.made = 0;
        r.kept = values.size() - garbage.size();
    }
    for (const kit::Ref<KTValueObject> &value : garbage)
        value->dropHeldReferences();
    const std::size_t freed = garbage.size();
    garbage.clear();
    return freed;
}

std::size_t KTCollectCyclesIfDue()
{
    {
        Registry &r = registry();
        const std::lock_guard<std::mutex> guard(r.mutex);
        if (r.made < std::max(KTCycleCollectionMinimum, r.kept))
            return 0;
    }
    return KTCollectCycles();
}
