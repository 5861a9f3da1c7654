// Evaluation in slices: a script run in many slices gives what it gives at once, other evaluations
// between its slices see only their own state, and a cancelled work sets nothing and unwinds.

#include "ScriptTestSupport.h"

#include "ketterel/KTEvaluation.h"
#include "ketterel/KTException.h"
#include "ketterel/KTParser.h"
#include "ketterel/KTSlices.h"
#include "ketterel/KTTemplate.h"
#include "foundation/RVError.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace {

using std::chrono::nanoseconds;

// A slice of no time: the work stops at every clock reading (every 64 steps).
constexpr nanoseconds kNoTime{0};

const char *const kScripts[] = {
    "s = 0; i = 0; while (i < 3000) { s = s + i; i = i + 1; } s;",
    // Closures nested deep on the work's own stack.
    "f = ^(n) { if (n == 0) 0; else 1 + f(n - 1); }; f(600);",
    "r = ''; for (x in [1, 2, 3]) { try { if (x == 2) throw 'two'; r = r + x; } catch (e) { r = r + 'caught'; } } r;",
    "a = []; 500 times: ^(i) { a addObject: i * 2; }; (a count) + (a objectAtIndex:499);",
    // Errors come out of the slices as they come out at once.
    "f = ^(n) { f(n + 1); }; f(0);",
    "x = nope;",
};

// The script's result run at once.
ScriptResult atOnce(const QString &script) { return runScript(script); }

TEST(SliceTest, ScriptsInSlicesGiveWhatTheyGiveAtOnce)
{
    for (const char *text : kScripts) {
        const QString script = QString::fromUtf8(text);
        SCOPED_TRACE(text);
        std::optional<ScriptResult> sliced;
        KTSlicedWork work([&] { sliced = runScript(script); });
        int slices = 0;
        while (!work.runSlice(kNoTime)) {
            ++slices;
            // Between slices the thread evaluates scripts of its own, unaffected by the suspended one.
            EXPECT_EQ(runScript(QStringLiteral("3 * 4;")).text(), QStringLiteral("12"));
            EXPECT_EQ(KTEvaluation::current(), nullptr);
            EXPECT_EQ(KTSlicedWork::current(), nullptr);
        }
        ASSERT_TRUE(sliced);
        EXPECT_EQ(sliced->text(), atOnce(script).text());
        EXPECT_TRUE(work.finished());
        EXPECT_FALSE(work.cancelled());
        EXPECT_EQ(work.slices(), slices + 1);
    }
    // The loops above stopped many times.
    std::optional<ScriptResult> result;
    KTSlicedWork work([&] { result = runScript(QString::fromUtf8(kScripts[0])); });
    while (!work.runSlice(kNoTime)) { }
    EXPECT_GT(work.slices(), 10);
}

TEST(SliceTest, AWorkRunsWholeWithinALongSlice)
{
    std::optional<ScriptResult> result;
    KTSlicedWork work([&] { result = runScript(QStringLiteral("s = 0; 100 times: ^(i) { s = s + i; }; s;")); });
    EXPECT_TRUE(work.runSlice(std::chrono::seconds(60)));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text(), QStringLiteral("4950"));
    EXPECT_EQ(work.slices(), 1);
    // Once ended, it stays ended.
    EXPECT_TRUE(work.runSlice(kNoTime));
}

TEST(SliceTest, TheStepBudgetCountsTheWorksStepsOnly)
{
    // The work's budget is its own: the steps of scripts between its slices do not spend it. A budget
    // of exactly the steps the script takes at once is enough in slices too.
    const QString script = QStringLiteral("i = 0; while (i < 1000) i = i + 1; i;");
    const auto tree = KTParser::sharedParser().parseExpressionInString(script, nullptr);
    const auto evaluate = [&](std::uint64_t budget) {
        const kit::Ref<KTEnvironment> environment = KTEnvironment::environment();
        try {
            return ScriptResult{KTEvaluate(*tree, *environment, KTEvaluationLimits{2000, budget, 64ull << 20}), {}, {}};
        } catch (const KTRaisedException &exception) {
            return ScriptResult{{}, exception.name(), exception.reason()};
        }
    };
    ASSERT_EQ(evaluate(10'000'000).text(), QStringLiteral("1000"));
    const std::uint64_t steps = KTEvaluation::stepsCounted();
    for (const std::uint64_t budget : {steps, steps - 1}) {
        SCOPED_TRACE(budget);
        std::optional<ScriptResult> result;
        KTSlicedWork work([&] { result = evaluate(budget); });
        while (!work.runSlice(kNoTime))
            runScript(QStringLiteral("j = 0; while (j < 1000) j = j + 1;"));
        ASSERT_TRUE(result);
        EXPECT_EQ(result->text(), evaluate(budget).text());
        EXPECT_EQ(result->failed(), budget < steps);
    }
}

TEST(SliceTest, ACancelledWorkSetsNothingAndUnwinds)
{
    const char *const scripts[] = {
        "i = 0; while (YES) i = i + 1;",
        // A script that catches every error still ends: each later step raises again.
        "while (YES) { try { i = 0; while (YES) i = i + 1; } catch (e) { } }",
        "try { 100000 times: ^(i) { i; }; } catch (e) { } 1000 times: ^(i) { i; }; 'end';",
    };
    for (const char *text : scripts) {
        SCOPED_TRACE(text);
        bool set = false;
        bool unwound = false;
        {
            struct Unwinding
            {
                bool *flag;
                ~Unwinding() { *flag = true; }
            };
            KTSlicedWork work([&] {
                Unwinding guard{&unwound};
                const auto tree = KTParser::sharedParser().parseExpressionInString(QString::fromUtf8(text), nullptr);
                const kit::Ref<KTEnvironment> environment = KTEnvironment::environment();
                KTEvaluate(*tree, *environment);
                set = true;
            });
            EXPECT_FALSE(work.runSlice(kNoTime));
            EXPECT_FALSE(work.runSlice(kNoTime));
            EXPECT_FALSE(unwound);
            work.cancel();
            EXPECT_TRUE(work.finished());
            EXPECT_TRUE(work.cancelled());
            EXPECT_TRUE(unwound);
            EXPECT_TRUE(work.runSlice(kNoTime));
        }
        EXPECT_FALSE(set);
        // The thread evaluates as before.
        EXPECT_EQ(runScript(QStringLiteral("2 + 2;")).text(), QStringLiteral("4"));
        EXPECT_EQ(KTEvaluation::current(), nullptr);
    }

    // Let go unfinished, a work is cancelled; one that never began never runs.
    bool ran = false;
    std::optional<ScriptResult> ended;
    {
        KTSlicedWork work([&] {
            ran = true;
            ended = runScript(QStringLiteral("while (YES) 1;"));
        });
        EXPECT_FALSE(work.runSlice(kNoTime));
    }
    EXPECT_TRUE(ran);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->reason.endsWith(QLatin1String("the evaluation was cancelled"))) << *ended;
    bool never = false;
    {
        KTSlicedWork work([&] { never = true; });
        work.cancel();
        EXPECT_TRUE(work.runSlice(kNoTime));
    }
    EXPECT_FALSE(never);
}

TEST(SliceTest, AnExceptionLeavingTheWorkComesOutOfItsLastSlice)
{
    KTSlicedWork work([] {
        runScript(QStringLiteral("i = 0; while (i < 500) i = i + 1;"));
        throw std::runtime_error("the host's failure");
    });
    try {
        while (!work.runSlice(kNoTime)) { }
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error &error) {
        EXPECT_STREQ(error.what(), "the host's failure");
    }
    EXPECT_TRUE(work.finished());
}

TEST(SliceTest, ATemplateExpandsInSlices)
{
    RVError error;
    const auto parsed = KTParser::sharedParser().parseTemplateInString(
        QStringLiteral("<% for (i in [1, 2, 3, 4, 5, 6, 7, 8]) %><%= i * i %>,<% end %>"), &error);
    ASSERT_TRUE(parsed);
    QString sliced;
    {
        const kit::Ref<KTEnvironment> environment = KTEnvironment::environment();
        KTSlicedWork work([&] { sliced = parsed->stringExpansionInEnvironment(*environment); });
        while (!work.runSlice(kNoTime)) { }
    }
    const kit::Ref<KTEnvironment> environment = KTEnvironment::environment();
    EXPECT_EQ(sliced, parsed->stringExpansionInEnvironment(*environment));
    EXPECT_EQ(sliced, QStringLiteral("1,4,9,16,25,36,49,64,"));
}

} // namespace
