// The open-addressed map the portfolio keeps its realized lots and its book in: after any run of
// insertions and erasures it must answer exactly what a node-based map answers, also where runs of
// slots wrap around the end of the array and erasures move entries back.

#include "model/RVPointerMap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

namespace {

struct Object
{
    char bytes[40];
};

// A value that notices being lost or copied wrong: it owns memory and holds its key's number.
struct Value
{
    std::unique_ptr<int> number;
};

struct Case
{
    const char *name;
    std::size_t objects; // the pool of keys
    std::size_t stride; // distance between the keys used, in objects
    int operations;
    int eraseEveryNth; // one operation in n erases (the rest insert or look up)
    std::size_t keepAtMost; // erase more while the map holds more than this
};

TEST(PointerMapTest, AnswersAsANodeBasedMapDoesThroughInsertionsAndErasures)
{
    const Case cases[] = {
        // Neighbouring objects, as a run of transactions made one after the other.
        {"neighbours, growing", 5000, 1, 20000, 5, 100000},
        // Few keys in a small array: long runs, wrapping around its end, churned by erasures.
        {"small and churned", 64, 1, 20000, 2, 12},
        // Keys far apart (a power-of-two stride, the worst for a plain modulo).
        {"power-of-two stride", 1 << 14, 64, 8000, 3, 150},
        {"odd stride, mostly erasing", 9000, 7, 12000, 2, 400},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Object> pool(c.objects);
        std::vector<const Object *> keys;
        for (std::size_t i = 0; i < pool.size(); i += c.stride)
            keys.push_back(&pool[i]);
        std::mt19937 random(1234);
        RVPointerMap<Object, Value> map;
        std::unordered_map<const Object *, int> oracle;
        for (int step = 0; step < c.operations; ++step) {
            const Object *key = keys[random() % keys.size()];
            const bool erase = random() % unsigned(c.eraseEveryNth) == 0 || oracle.size() > c.keepAtMost;
            if (erase) {
                ASSERT_EQ(map.erase(key), oracle.erase(key) == 1) << "step " << step;
            } else {
                auto [value, added] = map.tryEmplace(key);
                auto [expected, expectedAdded] = oracle.try_emplace(key, step);
                ASSERT_EQ(added, expectedAdded) << "step " << step;
                if (added) {
                    ASSERT_FALSE(value->number) << "a new entry starts empty";
                    value->number = std::make_unique<int>(step);
                }
                ASSERT_TRUE(value->number);
                ASSERT_EQ(*value->number, expected->second);
            }
            ASSERT_EQ(map.size(), oracle.size());
            if (step % 97 == 0 || step == c.operations - 1) {
                // Every key answers as the oracle does, present or not.
                for (const Object *k : keys) {
                    const Value *found = map.find(k);
                    const auto it = oracle.find(k);
                    ASSERT_EQ(found != nullptr, it != oracle.end()) << "step " << step;
                    if (found) {
                        ASSERT_EQ(*found->number, it->second);
                    }
                }
                std::size_t visited = 0;
                map.forEach([&](const Object *k, const Value &v) {
                    ++visited;
                    EXPECT_EQ(oracle.at(k), *v.number);
                });
                ASSERT_EQ(visited, oracle.size());
            }
        }
    }
}

TEST(PointerMapTest, NullIsNeverAKeyAndClearingGivesEverythingBack)
{
    RVPointerMap<Object, int> map;
    EXPECT_EQ(map.find(nullptr), nullptr);
    EXPECT_FALSE(map.erase(nullptr));
    std::vector<Object> pool(300);
    map.reserve(pool.size());
    for (std::size_t i = 0; i < pool.size(); ++i)
        *map.tryEmplace(&pool[i]).first = int(i);
    EXPECT_EQ(map.find(nullptr), nullptr);
    EXPECT_FALSE(map.erase(nullptr));
    EXPECT_EQ(map.size(), pool.size());

    RVPointerMap<Object, int> moved = std::move(map);
    EXPECT_EQ(moved.size(), pool.size());
    EXPECT_EQ(*moved.find(&pool[123]), 123);
    moved.clear();
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(moved.find(&pool[123]), nullptr);
    // Usable again after clearing.
    *moved.tryEmplace(&pool[5]).first = 5;
    EXPECT_EQ(*moved.find(&pool[5]), 5);
}

} // namespace
