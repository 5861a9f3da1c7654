// links: rv_kit
//
// The cost of one observed property change with 0, 1 and 100 observers (announced by the setter, and
// set through key-value coding), and of valueForKeyPath over three links, each against the direct
// C++ call.

#include "kit/Class.h"
#include "kit/KeyValueObserving.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Times one write to a Node's amount made in three ways (plain assignment, a setter that brackets
// the assignment with announcements, a set by key), then one read over three links made directly
// and by key path. The observed runs register their observers before the loop and keep the
// observations in a local until it ends, and all the observers of a run add to one counter. The
// values written count up from 1, so no write in a run repeats the one before.
class Node : public kit::Object
{
    KIT_OBJECT(Node)
public:
    kit::Ref<Node> next;
    kit::Decimal amount;
    void setAmountDirect(const kit::Decimal &a) { amount = a; }
    void setAmount(const kit::Decimal &a)
    {
        // The two announcements must bracket the assignment and name the key that observeAmount
        // registers on: here the field still holds the old value, after the assignment the new
        // one, and the observers ask for both.
        willChangeValueForKey(u"amount");
        amount = a;
        didChangeValueForKey(u"amount");
    }
};

KIT_CLASS(Node, kit::Object)
{
    // The key "next" is what lets the path "next.next.next.amount" be walked. The last two keys
    // share one field, but a set through "observedAmount" goes by way of setAmount.
    cls.property("next", &Node::next, true)
        .property("amount", &Node::amount, true)
        .property("observedAmount", &Node::amount, &Node::setAmount)
        .manualChangeNotification({"observedAmount"});
}

// The sink must outlive the observations, since their callbacks write through the pointer. The
// callers declare it first, so it is destroyed after them.
std::vector<kit::Observation> observeAmount(Node *node, int count, long *sink)
{
    std::vector<kit::Observation> observations;
    observations.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        observations.push_back(node->observe(u"amount", kit::ObservingNew | kit::ObservingOld,
                                             [sink](const kit::Change &c) { *sink += c.newValue.isNull() ? 0 : 1; }));
    return observations;
}

void BM_DirectSet(benchmark::State &state)
{
    auto node = kit::make<Node>();
    long i = 0;
    for (auto _ : state) {
        node->setAmountDirect(kit::Decimal(static_cast<long long>(++i)));
        // Nothing else reads the amount, so without this the compiler could drop the stores being
        // timed.
        benchmark::DoNotOptimize(node->amount);
    }
}
BENCHMARK(BM_DirectSet);

void BM_AnnouncedSet(benchmark::State &state)
{
    auto node = kit::make<Node>();
    long sink = 0;
    auto observations = observeAmount(node.get(), static_cast<int>(state.range(0)), &sink);
    long i = 0;
    for (auto _ : state)
        node->setAmount(kit::Decimal(static_cast<long long>(++i)));
    benchmark::DoNotOptimize(sink);
    state.SetLabel(std::to_string(state.range(0)) + " observers");
}
BENCHMARK(BM_AnnouncedSet)->Arg(0)->Arg(1)->Arg(100);

void BM_SetValueForKey(benchmark::State &state)
{
    auto node = kit::make<Node>();
    long sink = 0;
    auto observations = observeAmount(node.get(), static_cast<int>(state.range(0)), &sink);
    long i = 0;
    // Building the Decimal and the Value around it is part of the time here; the direct set pays
    // for the Decimal alone.
    for (auto _ : state)
        node->setValueForKey(kit::Value(kit::Decimal(static_cast<long long>(++i))), u"amount");
    benchmark::DoNotOptimize(sink);
    state.SetLabel(std::to_string(state.range(0)) + " observers");
}
BENCHMARK(BM_SetValueForKey)->Arg(0)->Arg(1)->Arg(100);

kit::Ref<Node> chain()
{
    // Four nodes give three links, and the amount is set on the last one, so both readers end at
    // 12.5.
    auto a = kit::make<Node>();
    a->next = kit::make<Node>();
    a->next->next = kit::make<Node>();
    a->next->next->next = kit::make<Node>();
    a->next->next->next->amount = kit::Decimal("12.5");
    return a;
}

void BM_DirectThreeLinks(benchmark::State &state)
{
    auto a = chain();
    for (auto _ : state) {
        kit::Decimal d = a->next->next->next->amount;
        benchmark::DoNotOptimize(d);
    }
}
BENCHMARK(BM_DirectThreeLinks);

void BM_ValueForKeyPathThreeLinks(benchmark::State &state)
{
    auto a = chain();
    for (auto _ : state) {
        kit::Value v = a->valueForKeyPath(u"next.next.next.amount");
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_ValueForKeyPathThreeLinks);

} // namespace

BENCHMARK_MAIN();
