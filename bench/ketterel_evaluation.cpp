// links: rv_ketterel
//
// Evaluation of scripts: loop passes, closure calls and property reads through the bridge, as the
// number of elements grows.

#include "ketterel/KTCollections.h"
#include "ketterel/KTEnvironment.h"
#include "ketterel/KTEvaluation.h"
#include "foundation/RVError.h"
#include "ketterel/KTParser.h"
#include "ketterel/KTValues.h"

#include "kit/Class.h"

#include <benchmark/benchmark.h>

#include <iterator>

namespace {

// Times script evaluation apart from parsing: each benchmark parses its script once, fills an
// environment with the variables the script names, and evaluates the same tree repeatedly. run()
// serves the scripts whose cost is reported per element at two sizes, while BM_BuiltInSteps walks
// a table of scripts at a fixed size and divides time by the evaluator's own step count. The
// environment is shared by all passes of a run, so whatever a script changes must be reset by the
// script or by the loop around it. BenchItem is the native object whose property the scripts read.
class BenchItem final : public kit::Object
{
    KIT_OBJECT(BenchItem)
public:
    QString name = QStringLiteral("item");
};

// Registers the member under the name the scripts use, so that "i.name" can reach it.
KIT_CLASS(BenchItem, kit::Object) { cls.property(QStringLiteral("name"), &BenchItem::name, true); }

std::shared_ptr<const KTSequenceExpression> parse(const char *script)
{
    RVError error;
    return KTParser::sharedParser().parseExpressionInString(QString::fromUtf8(script), &error);
}

kit::Ref<KTEnvironment> environmentWithItems(std::int64_t count, std::uint32_t restrictions)
{
    const kit::Ref<KTEnvironment> environment = KTEnvironment::environment();
    KTArray::Objects numbers, items;
    for (std::int64_t i = 0; i < count; ++i) {
        numbers.push_back(KTNumber::numberWithInt(static_cast<std::int32_t>(i)));
        items.push_back(kit::make<BenchItem>());
    }
    environment->setValue(KTArray::arrayWithObjects(std::move(numbers)), QStringLiteral("numbers"));
    environment->setValue(KTArray::arrayWithObjects(std::move(items)), QStringLiteral("items"));
    // The same count as the arrays' length, so a loop bounded by n makes as many passes as one
    // over numbers.
    environment->setValue(KTNumber::numberWithInt(static_cast<std::int32_t>(count)), QStringLiteral("n"));
    environment->setRestrictions(restrictions);
    return environment;
}

void run(benchmark::State &state, const char *script, std::uint32_t restrictions)
{
    // Parsed before the timed loop, so only evaluation is measured.
    const auto tree = parse(script);
    const kit::Ref<KTEnvironment> environment = environmentWithItems(state.range(0), restrictions);
    for (auto _ : state)
        benchmark::DoNotOptimize(KTEvaluate(*tree, *environment));
    // Counts elements rather than evaluations, so the rates at 100 and 10000 elements can be
    // compared directly; a rate that falls with size shows a cost growing faster than the array.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The script starts by emptying c because the environment is reused: an array already holding n
// elements would end the loop at once.
void BM_WhileLoopPasses(benchmark::State &state) { run(state, "c = []; while ((c count) < n) c[] = 1;", 0); }

void BM_ClosureCallsOverAnArray(benchmark::State &state) { run(state, "f = ^(x) { x; }; for (x in numbers) f(x);", 0); }

void BM_ConditionsOverAnArray(benchmark::State &state)
{
    // Only x = 3 meets the condition, so r ends with one element at either size and the time goes
    // to the tests, not to appending.
    run(state, "r = []; for (x in numbers) { if (x == 3 and x != 4) r[] = x; }", 0);
}

void BM_PropertyReads(benchmark::State &state) { run(state, "for (i in items) i.name;", 0); }

// The same script as the benchmark above, so the difference between the two is the cost of the
// restrictions.
void BM_PropertyReadsRestricted(benchmark::State &state) { run(state, "for (i in items) i.name;", KTRestrictAll); }

// The time of one counted step: a loop's, and each built-in's over 100 000 members, for which the
// step budget must bound time as it does a loop's. `numbers` holds 0 .. n-1, `words` texts of 30
// characters, `d` a dictionary of the numbers, `t` and `u` equal texts of 100 000 characters.
const char *const kStepScripts[] = {
    "n times: \\i => i;",
    "for (i in numbers) i;",
    "numbers distinct;",
    "numbers sort;",
    "numbers sort: nil;",
    "numbers select: nil;",
    "numbers inject: 0 into: nil;",
    "numbers collect: \\i => i;",
    "numbers groupBy: \\i => i;",
    "words distinct;",
    "numbers ketterelDescription;",
    "d collect: nil;",
    "100 times: \\i => (d removeObjectForKey: i);",
    "100 times: \\i => (t == u);",
};

void BM_BuiltInSteps(benchmark::State &state)
{
    // The benchmark argument is an index into the script table, not a size.
    const char *script = kStepScripts[state.range(0)];
    const auto tree = parse(script);
    const kit::Ref<KTEnvironment> environment = environmentWithItems(100000, 0);
    KTArray::Objects numbers, words;
    for (std::int32_t i = 0; i < 100000; ++i) {
        numbers.push_back(KTNumber::numberWithInt(i));
        // The remainder leaves 1000 different words, each present 100 times, so "words distinct"
        // has duplicates to drop.
        words.push_back(KTString::stringWithString(QStringLiteral("a word of thirty characters %1").arg(i % 1000)));
    }
    environment->setValue(KTArray::arrayWithObjects(words), QStringLiteral("words"));
    const QString text(100000, QLatin1Char('t'));
    environment->setValue(KTString::stringWithString(text), QStringLiteral("t"));
    environment->setValue(KTString::stringWithString(QString(text)), QStringLiteral("u"));
    // Summed over all passes for the rate below: 200 million steps in 4 seconds are 0.05 billion
    // per second, which inverted is 20 ns per step.
    std::uint64_t steps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Made anew for each pass because one script removes keys from d; a later pass would
        // otherwise look for keys already gone. The timer is paused so that building 100000
        // entries is not counted.
        environment->setValue(KTMutableDictionary::dictionaryWithObjects(numbers, numbers), QStringLiteral("d"));
        state.ResumeTiming();
        benchmark::DoNotOptimize(KTEvaluate(*tree, *environment));
        // Read straight after the evaluation it belongs to, before another one can change the
        // count.
        steps += KTEvaluation::stepsCounted();
    }
    state.SetLabel(script);
    // Steps in billions per second, inverted: nanoseconds per step.
    state.counters["ns_per_step"] = benchmark::Counter(static_cast<double>(steps) * 1e-9,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_WhileLoopPasses)->Arg(100)->Arg(10000);
BENCHMARK(BM_ClosureCallsOverAnArray)->Arg(100)->Arg(10000);
BENCHMARK(BM_ConditionsOverAnArray)->Arg(100)->Arg(10000);
BENCHMARK(BM_PropertyReads)->Arg(100)->Arg(10000);
BENCHMARK(BM_PropertyReadsRestricted)->Arg(100)->Arg(10000);
// DenseRange includes its upper end, hence the size less one; a script added to the table is
// picked up without a change here.
BENCHMARK(BM_BuiltInSteps)->DenseRange(0, static_cast<int>(std::size(kStepScripts)) - 1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
