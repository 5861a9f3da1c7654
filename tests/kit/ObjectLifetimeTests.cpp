// Reference counting across threads: weak references locked while the last strong reference goes
// must either get the whole object or nothing. Index sets of to-many changes.

#include "kit/IndexSet.h"
#include "kit/Object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct Counted : kit::Object
{
    explicit Counted(std::atomic<int> *alive) : alive_(alive), payload(64, 7) { alive_->fetch_add(1); }
    ~Counted() override { alive_->fetch_sub(1); }
    std::atomic<int> *alive_;
    std::vector<int> payload;
};

TEST(ObjectLifetime, WeakReferencesRaceTheLastRelease)
{
    std::atomic<int> alive{0};
    for (int round = 0; round < 200; ++round) {
        kit::Ref<Counted> strong = kit::make<Counted>(&alive);
        kit::WeakRef<Counted> weak(strong.get());
        std::atomic<bool> go{false};
        std::atomic<int> seen{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                while (!go.load())
                    ;
                for (int i = 0; i < 50; ++i) {
                    if (kit::Ref<Counted> r = weak.lock()) {
                        // A locked object is whole.
                        if (r->payload.size() == 64 && r->payload[63] == 7)
                            seen.fetch_add(1);
                    }
                }
            });
        }
        go.store(true);
        strong.reset();
        for (std::thread &t : threads)
            t.join();
        EXPECT_TRUE(weak.expired());
        EXPECT_EQ(alive.load(), 0);
    }
}

// Weak references of many objects made and dropped on several threads at once, their words given
// back and taken again: each reference answers its own object while it lives and nothing after,
// whatever other objects died in between (two live references sharing one word would not).
TEST(ObjectLifetime, WeakReferencesOfManyObjectsOnManyThreads)
{
    std::atomic<int> alive{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                constexpr int kCount = 500;
                std::vector<kit::Ref<Counted>> strong;
                std::vector<kit::WeakRef<Counted>> weak;
                for (int i = 0; i < kCount; ++i) {
                    strong.push_back(kit::make<Counted>(&alive));
                    weak.emplace_back(strong.back().get());
                }
                // Every third object dies (its word goes back), and new ones take words again.
                for (int i = (t + round) % 3; i < kCount; i += 3)
                    strong[i].reset();
                std::vector<kit::Ref<Counted>> later;
                std::vector<kit::WeakRef<Counted>> laterWeak;
                for (int i = 0; i < kCount / 3; ++i) {
                    later.push_back(kit::make<Counted>(&alive));
                    laterWeak.emplace_back(later.back().get());
                }
                for (int i = 0; i < kCount; ++i) {
                    if (weak[i].lock().get() != strong[i].get())
                        wrong.fetch_add(1);
                }
                for (std::size_t i = 0; i < later.size(); ++i) {
                    if (laterWeak[i].lock().get() != later[i].get())
                        wrong.fetch_add(1);
                }
                strong.clear();
                later.clear();
                for (const kit::WeakRef<Counted> &w : weak) {
                    if (!w.expired())
                        wrong.fetch_add(1);
                }
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(alive.load(), 0);
}

TEST(IndexSet, KeepsSortedDisjointRanges)
{
    kit::IndexSet s;
    EXPECT_TRUE(s.isEmpty());
    for (std::size_t i : {5u, 1u, 3u, 2u, 9u, 4u})
        s.add(i);
    EXPECT_EQ(s.description(), QStringLiteral("(1-5, 9)"));
    EXPECT_EQ(s.count(), 6u);
    EXPECT_EQ(s.first(), 1u);
    EXPECT_EQ(s.last(), 9u);
    EXPECT_TRUE(s.contains(3));
    EXPECT_FALSE(s.contains(6));
    EXPECT_FALSE(s.contains(0));
    s.addRange(6, 3); // bridges the gap
    EXPECT_EQ(s.ranges().size(), 1u);
    s.removeRange(3, 2);
    EXPECT_EQ(s.description(), QStringLiteral("(1-2, 5-9)"));
    EXPECT_EQ(s.toVector(), (std::vector<std::size_t>{1, 2, 5, 6, 7, 8, 9}));
    s.remove(9);
    s.remove(100);
    EXPECT_EQ(s, (kit::IndexSet{1, 2, 5, 6, 7, 8}));
    EXPECT_EQ(kit::IndexSet::range(4, 0), kit::IndexSet());
}

} // namespace
