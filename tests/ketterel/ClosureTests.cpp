// Closures and control flow: calls, return, break, continue, throw and try, the lifetime of closures
// and their scopes, and the limits of one evaluation.

#include "ScriptTestSupport.h"

#include "ketterel/KTBridge.h"
#include "ketterel/KTClosure.h"
#include "ketterel/KTCollections.h"
#include "ketterel/KTEvaluation.h"
#include "ketterel/KTException.h"
#include "foundation/RVError.h"
#include "ketterel/KTParser.h"

#include <QThread>

#include <gtest/gtest.h>

namespace {

const char kEscaped[] = "(line and column number refer the the definition site, not the call site) Attempt to call an "
                        "escaped closure after its environment was deallocated. Escaping closures are not fully "
                        "supported at this time.";

class Closures : public ::testing::Test
{
protected:
    void SetUp() override
    {
        environment = KTEnvironment::environment();
        p = ScriptProbe::probeNamed(QStringLiteral("p"));
        environment->setValue(p, QStringLiteral("p"));
    }

    ScriptResult run(const char *script) { return runScript(QString::fromUtf8(script), *environment); }
    bool defined(const char *name) const { return bool(environment->valueForSymbol(QString::fromLatin1(name))); }

    kit::Ref<KTEnvironment> environment;
    kit::Ref<ScriptProbe> p;
};

TEST_F(Closures, Calls)
{
    EXPECT_EQ(run("f = ^(a, b) { [b, a]; }; f(1, 2);").text(), QLatin1String("[2, 1]"));
    EXPECT_EQ(run("(\\x => [x, x])(3);").text(), QLatin1String("[3, 3]"));
    EXPECT_EQ(run("function g(x) { x; } g('f');").text(), QLatin1String("f"));
    EXPECT_EQ(run("h = ^{ }; h();").className(), QLatin1String("KTNull")); // a body without statements
    EXPECT_EQ(run("f(1);").text(),
              QLatin1String("Evaluation Exception: line: 1 column 5: closure with 2 arguments applied to 1 arguments"));
    EXPECT_EQ(run("h(1);").text(),
              QLatin1String("Evaluation Exception: line: 1 column 5: closure with 0 arguments applied to 1 arguments"));
    // KTNull is passed as an element of the argument list; value: cannot take it.
    EXPECT_EQ(run("i = ^(a) { a; }; i(nil);").className(), QLatin1String("KTNull"));
    EXPECT_EQ(run("i value: 5;").text(), QLatin1String("5"));
    EXPECT_EQ(run("i value: nil;").text(), QLatin1String("NSInvalidArgumentException: attempt to insert nil object"));
    EXPECT_EQ(run("f value: 1 value: 2;").text(), QLatin1String("[2, 1]"));
    // Something that is not a closure cannot be called.
    EXPECT_EQ(
        run("x = 3; x(1);").text(),
        QLatin1String("Evaluation Exception: line: 1 column 8: NSNumber does not respond to valueWithArguments:"));
}

TEST_F(Closures, CallsFromTheHost)
{
    ASSERT_FALSE(run("f = ^(a, b) { [a, b]; };").failed());
    auto *f = KTCast<KTClosure>(environment->valueForSymbol(QStringLiteral("f")).get());
    ASSERT_TRUE(f);
    const KTObjectRef one = KTNumber::numberWithInt(1);
    EXPECT_EQ(KTKetterelDescription(f->value(one, KTNumber::numberWithInt(2))), QLatin1String("[1, 2]"));
    // A nil ends the list of value:value:, so the call fails its arity check.
    try {
        f->value(one, KTObjectRef());
        ADD_FAILURE() << "the call did not fail";
    } catch (const KTRaisedException &exception) {
        EXPECT_TRUE(exception.reason().endsWith(QLatin1String("closure with 2 arguments applied to 1 arguments")));
    }
    // Selector closures send their selector to their target, or to their first argument.
    const kit::Ref<KTClosure> twice = KTClosure::closureWithTarget(p, QStringLiteral("twice:"));
    EXPECT_EQ(KTKetterelDescription(twice->value(KTNumber::numberWithInt(21))), QLatin1String("42"));
    const kit::Ref<KTClosure> count = KTClosure::closureWithSelector(QStringLiteral("count"));
    EXPECT_EQ(KTKetterelDescription(count->value(KTArray::arrayWithObjects({one, one}))), QLatin1String("2"));
}

TEST_F(Closures, SelectorClosures)
{
    EXPECT_EQ(run("#count([1, 2, 3]);").text(), QLatin1String("3"));
    EXPECT_EQ(run("#twice:(p, 4);").text(), QLatin1String("8"));
    EXPECT_EQ(run("#==(1, 1);").text(), QLatin1String("1"));
    // A missing argument is nil (here the full-width zero); extra arguments are ignored.
    EXPECT_EQ(run("#add:to:(p, 5);").text(), QLatin1String("5"));
    EXPECT_EQ(run("#twice:(p, 4, 5, 6);").text(), QLatin1String("8"));
    EXPECT_EQ(run("#count();").text(), QLatin1String("NSRangeException: index (0) beyond bounds (0)"));
    EXPECT_EQ(run("#nope(1);").text(),
              QLatin1String("Evaluation Exception: line: 0 column 0: NSNumber does not respond to nope"));
    EXPECT_EQ(run("#valueForKey:(p, 'name');").text(), QLatin1String("p"));
    EXPECT_EQ(run("#twice:;").className(), QLatin1String("KTSelectorClosure"));
}

TEST_F(Closures, ReturnLeavesTheInnermostCall)
{
    // return leaves the hidden closure of the if: its value is the if statement's value.
    EXPECT_EQ(run("f = ^(n) { if (n > 1) return 1; 2; }; f(5);").text(), QLatin1String("2"));
    EXPECT_EQ(run("g = ^(n) { return n; 99; }; g(4);").text(), QLatin1String("4"));
    EXPECT_EQ(run("g = ^{ return nil; }; g();").className(), QLatin1String("KTNull"));
    // return in a loop body ends that pass only; in an if inside the body, it leaves only the if.
    EXPECT_EQ(run("out = []; for (x in [1, 2, 3]) { out[] = x; return 0; out[] = 'never'; } out;").text(),
              QLatin1String("[1, 2, 3]"));
    EXPECT_EQ(run("out = []; for (x in [1, 2]) { if (x == 1) return 0; out[] = x; } out;").text(),
              QLatin1String("[1, 2]"));
    EXPECT_EQ(run("i = []; while ((i count) < 3) { i[] = 0; return 1; i[] = 'never'; } i count;").text(),
              QLatin1String("3"));
}

TEST_F(Closures, Loops)
{
    // continue goes on with the next condition check; break leaves the loop.
    EXPECT_EQ(run("i = []; out = [];"
                  "while ((i count) < 9) { i[] = 0;"
                  "  if ((i count) == 2) continue;"
                  "  if ((i count) == 4) break;"
                  "  out[] = i count; }"
                  "[out, i count];")
                  .text(),
              QLatin1String("[[1, 3], 4]"));
    // A while loop yields its body's last value, KTNull when the body never ran.
    EXPECT_EQ(run("c = []; while ((c count) < 2) { c[] = 1; 'pass'; }").text(), QLatin1String("pass"));
    EXPECT_EQ(run("while (0) 1;").className(), QLatin1String("KTNull"));
    EXPECT_EQ(run("r = []; for (x in [1, 2, 3, 4]) { if (x == 2) continue; if (x == 4) break; r[] = x; } r;").text(),
              QLatin1String("[1, 3]"));
    EXPECT_EQ(run("r = []; for (k in #{a : 1, b : 2}) r[] = k; r;").text(), QLatin1String("[a, b]"));
    EXPECT_EQ(run("r = []; for (k in p tags) r[] = k; r;").text(), QLatin1String("[x, y]"));
    // The loop runs over the collection as it was when it began.
    EXPECT_EQ(run("a = [1, 2]; for (x in a) a[] = x; a;").text(), QLatin1String("[1, 2, 1, 2]"));
    // Conditions must be numbers (or KTNull for the loop test).
    EXPECT_EQ(run("while ('x') 1;").text(),
              QLatin1String("Evaluation Exception: line: 1 column 1: NSString does not respond to boolValue"));
    EXPECT_EQ(run("while (nil) 1;").className(), QLatin1String("KTNull"));
    EXPECT_EQ(run("if ('x') 1;").text(),
              QLatin1String("Evaluation Exception: line: 1 column 1: NSString does not respond to ifTrueDo:elseDo:"));
    EXPECT_EQ(run("if (nil) 1;").text(),
              QLatin1String("Evaluation Exception: line: 1 column 1: KTNull does not respond to ifTrueDo:elseDo:"));
}

TEST_F(Closures, AndOrNotShortCircuit)
{
    EXPECT_EQ(run("0 and (z = 1);").text(), QLatin1String("0"));
    EXPECT_FALSE(defined("z"));
    EXPECT_EQ(run("1 or (z = 1);").text(), QLatin1String("1"));
    EXPECT_FALSE(defined("z"));
    EXPECT_EQ(run("1 and 'right';").text(), QLatin1String("right"));
    EXPECT_EQ(run("[not 0, not 5];").text(), QLatin1String("[1, 0]"));
}

TEST_F(Closures, TryCatchesEverything)
{
    EXPECT_EQ(run("try { throw 'x'; } catch (e) { e; }").text(), QLatin1String("x"));
    EXPECT_EQ(run("try { 'fine'; } catch (e) { 'caught'; }").text(), QLatin1String("fine"));
    // The signals reach the catch clause too.
    const ScriptResult returned = run("try { return 1; } catch (e) { e; }");
    EXPECT_EQ(returned.className(), QLatin1String("KTReturnException"));
    EXPECT_EQ(run("try { return 1; } catch (e) { e returnValue; }").text(), QLatin1String("1"));
    EXPECT_EQ(run("r = []; for (x in [1, 2]) { try { break; } catch (e) { r[] = e; } } r count;").text(),
              QLatin1String("2"));
    EXPECT_EQ(run("try { continue; } catch (e) { e; }").className(), QLatin1String("KTContinueException"));
    // Evaluation errors and other platform exceptions arrive as exception objects.
    EXPECT_EQ(run("try { nope; } catch (e) { [e.name, e.reason]; }").text(),
              QLatin1String("[Evaluation Exception, line: 1 column 7: Undefined variable: nope]"));
    EXPECT_EQ(run("try { [1][5]; } catch (e) { e.name; }").text(), QLatin1String("NSRangeException"));
    EXPECT_EQ(run("try { p complain; } catch (e) { e; }").text(), QLatin1String("the probe complains"));
    EXPECT_EQ(run("try { p fail; } catch (e) { e.reason; }").text(),
              QLatin1String("line: 1 column 7: the probe failed"));
    // An exception object thrown again is the platform exception again.
    EXPECT_EQ(run("try { nope; } catch (e) { throw e; }").text(),
              QLatin1String("Evaluation Exception: line: 1 column 7: Undefined variable: nope"));
    // What the handler throws passes on.
    EXPECT_EQ(run("try { throw 1; } catch (e) { throw [e, 2]; }").text(),
              QLatin1String("Evaluation Exception: line: 1 column 30: uncaught thrown value: (\n    1,\n    2\n)"));
    // try inside a function: the caught return does not leave the function.
    EXPECT_EQ(run("f = ^{ try { return 1; } catch (e) { 2; }; 3; }; f();").text(), QLatin1String("3"));
}

TEST_F(Closures, SignalsThatNothingCatches)
{
    EXPECT_EQ(run("x = 1;\n  return x;").text(),
              QLatin1String("Evaluation Exception: line: 2 column 3: return outside of a closure"));
    EXPECT_EQ(run("break;").text(), QLatin1String("Evaluation Exception: line: 1 column 1: break outside of a loop"));
    EXPECT_EQ(run("if (1) continue;").text(),
              QLatin1String("Evaluation Exception: line: 1 column 8: continue outside of a loop"));
    EXPECT_EQ(run("throw 'boo';").text(),
              QLatin1String("Evaluation Exception: line: 1 column 1: uncaught thrown value: boo"));
    // break inside a closure that is not a loop's reaches the loop that calls it.
    EXPECT_EQ(run("stop = ^{ break; }; r = []; for (x in [1, 2, 3]) { if (x == 2) stop(); r[] = x; } r;").text(),
              QLatin1String("[1]"));
    EXPECT_EQ(run("stop();").text(), QLatin1String("Evaluation Exception: line: 1 column 11: break outside of a loop"));
}

TEST_F(Closures, AClosureReturnedFromACallWorksUntilTheEntryEnds)
{
    EXPECT_EQ(run("make = ^(n) { ^{ n; }; }; g = make(5); g();").text(), QLatin1String("5"));
    // The call's scope went with the entry.
    EXPECT_EQ(run("g();").text(), QLatin1String("Evaluation Exception: line: 1 column 15: ") + QLatin1String(kEscaped));
    // Closures made in the host's scope live as long as that scope.
    EXPECT_FALSE(run("h = ^{ 7; };").failed());
    EXPECT_EQ(run("h();").text(), QLatin1String("7"));
    // The arity check comes first.
    EXPECT_EQ(
        run("g(1);").text(),
        QLatin1String("Evaluation Exception: line: 1 column 15: closure with 0 arguments applied to 1 arguments"));
}

TEST_F(Closures, OnlyScopesWithClosuresStillInUseAreKept)
{
    ASSERT_FALSE(run("f = ^(x) { if (x) 1; else 2; }; make = ^(n) { ^{ n; }; }; kept = [];").failed());
    RVError error;
    const KTEvaluation evaluation;
    // The hidden closures of the if die with each call: nothing is kept.
    const auto calls =
        KTParser::sharedParser().parseExpressionInString(QStringLiteral("for (x in [1, 0, 1]) f(x);"), &error);
    KTEvaluate(*calls, *environment);
    EXPECT_EQ(evaluation.keptScopeCount(), 0u);
    // Closures that are still held keep their call's scope until the (outer) entry ends.
    const auto makes = KTParser::sharedParser().parseExpressionInString(
        QStringLiteral("for (x in [1, 2]) kept[] = make(x); make(3);"), &error);
    KTEvaluate(*makes, *environment);
    EXPECT_EQ(evaluation.keptScopeCount(), 3u);
    EXPECT_EQ(run("[kept[0](), kept[1]()];").text(), QLatin1String("[1, 2]"));
}

TEST_F(Closures, DestroyingAScopeInvalidatesItsClosures)
{
    ASSERT_FALSE(run("h = ^{ 7; }; counter = ^{ n = 0; ^{ n; }; };").failed());
    const kit::Ref<KTClosure> h(KTCast<KTClosure>(environment->valueForSymbol(QStringLiteral("h")).get()));
    ASSERT_TRUE(h);
    EXPECT_EQ(KTKetterelDescription(h->value()), QLatin1String("7"));
    environment.reset(); // the host releases the environment
    try {
        h->value();
        ADD_FAILURE() << "the closure ran after its scope was gone";
    } catch (const KTRaisedException &exception) {
        EXPECT_TRUE(exception.reason().endsWith(QLatin1String(kEscaped)));
    }
}

TEST_F(Closures, EscapedClosuresKeepTheirScope)
{
    // A closure made in a call's scope, escaped by its holder, outlives the entry.
    ASSERT_FALSE(run("make = ^(n) { ^{ n; }; }; g = make(6);").failed());
    const kit::Ref<KTScriptClosure> g(KTCast<KTScriptClosure>(environment->valueForSymbol(QStringLiteral("g")).get()));
    ASSERT_TRUE(g);
    EXPECT_FALSE(g->isValid());

    KTObjectRef made;
    {
        const KTEvaluation evaluation;
        auto *make = KTCast<KTClosure>(environment->valueForSymbol(QStringLiteral("make")).get());
        made = make->value(KTNumber::numberWithInt(8));
        KTCast<KTScriptClosure>(made.get())->escape();
    }
    auto *escaped = KTCast<KTScriptClosure>(made.get());
    EXPECT_TRUE(escaped->isValid());
    EXPECT_EQ(KTKetterelDescription(escaped->value()), QLatin1String("8"));
    escaped->unescape();
    EXPECT_FALSE(escaped->isValid());
}

TEST_F(Closures, RecursionDeeperThanTheLimitIsAnError)
{
    ASSERT_FALSE(run("f = ^(n) { if (n) f(n); else 0; };").failed());
    const ScriptResult deep = run("f(1);");
    EXPECT_EQ(deep.exceptionName, QLatin1String("Evaluation Exception"));
    EXPECT_TRUE(deep.reason.contains(QLatin1String("recursion too deep"))) << deep;
    // The environment is still usable, and try can catch the error.
    EXPECT_EQ(run("f(0);").text(), QLatin1String("0"));
    EXPECT_EQ(run("try { f(1); } catch (e) { 'caught'; }").text(), QLatin1String("caught"));

    RVError error;
    const auto tree = KTParser::sharedParser().parseExpressionInString(QStringLiteral("f(1);"), &error);
    KTEvaluationLimits limits;
    limits.maximumDepth = 50;
    try {
        KTEvaluate(*tree, *environment, limits);
        ADD_FAILURE() << "no error";
    } catch (const KTRaisedException &exception) {
        EXPECT_TRUE(
            exception.reason().endsWith(QLatin1String("recursion too deep: evaluation nested more than 50 levels")))
            << exception.reason().toStdString();
    }
}

// Whatever the nesting limit, evaluation stops before the thread's stack runs out.
TEST_F(Closures, RecursionStopsBeforeTheStackRunsOut)
{
    ASSERT_FALSE(run("f = ^(n) { if (n) f(n); else 0; };").failed());
    RVError error;
    const auto tree = KTParser::sharedParser().parseExpressionInString(QStringLiteral("f(1);"), &error);
    QString reason;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        KTEvaluationLimits limits;
        limits.maximumDepth = 10'000'000;
        try {
            KTEvaluate(*tree, *environment, limits);
        } catch (const KTRaisedException &exception) {
            reason = exception.reason();
        }
    }));
    thread->setStackSize(1024 * 1024);
    thread->start();
    thread->wait();
    EXPECT_TRUE(reason.contains(QLatin1String("recursion too deep"))) << reason.toStdString();
}

TEST_F(Closures, ALoopPastTheStepBudgetIsAnError)
{
    RVError error;
    KTEvaluationLimits limits;
    limits.stepBudget = 1000;
    for (const char *script : {"while (1) { }", "while (1) { try { 1; } catch (e) { 2; } }",
                               "f = ^{ try { f(); } catch (e) { f(); } }; f();"}) {
        SCOPED_TRACE(script);
        const auto tree = KTParser::sharedParser().parseExpressionInString(QString::fromUtf8(script), &error);
        ASSERT_TRUE(tree);
        try {
            KTEvaluate(*tree, *environment, limits);
            ADD_FAILURE() << "the loop ended";
        } catch (const KTRaisedException &exception) {
            EXPECT_TRUE(exception.reason().contains(QLatin1String("step budget exceeded")))
                << exception.reason().toStdString();
        }
    }
    // The budget belongs to one entry: the next one starts afresh.
    const auto tree = KTParser::sharedParser().parseExpressionInString(
        QStringLiteral("c = []; while ((c count) < 100) c[] = 1; c count;"), &error);
    EXPECT_EQ(KTKetterelDescription(KTEvaluate(*tree, *environment, limits)), QLatin1String("100"));
    EXPECT_EQ(KTKetterelDescription(KTEvaluate(*tree, *environment, limits)), QLatin1String("100"));
}

} // namespace

namespace {

// Work and memory of built-in methods count: one send over a huge collection is not one step, and
// the values of a script cannot fill the memory. Both limits end the script with an evaluation
// error; the memory of values that went is given back.
TEST_F(Closures, BuiltInsCountTheirWorkAndTheirMemory)
{
    const struct
    {
        const char *name;
        const char *script;
        std::uint64_t stepBudget;
        std::uint64_t memoryLimit;
        const char *reason; // null: the script ends normally
    } cases[] = {
        {"distinct over and over", "x = 1 .. 100000; 1000000 times: \\i => x distinct;", 1'000'000, 1ull << 32,
         "step budget exceeded"},
        {"sorting over and over", "x = (1 .. 100000) reverse; 1000000 times: \\i => x sort;", 2'000'000, 1ull << 32,
         "step budget exceeded"},
        {"ranges of ranges, memory", "(1 .. 1000000) collect: \\i => (1 .. 1000000);", 1ull << 40, 64ull << 20,
         "memory limit exceeded"},
        {"ranges of ranges, work", "(1 .. 1000000) collect: \\i => (1 .. 1000000);", 5'000'000, 1ull << 32,
         "step budget exceeded"},
        {"ranges of ranges, default limits", "(1 .. 1000000) collect: \\i => (1 .. 1000000);", 0, 0, "exceeded"},
        {"a growing array", "a = []; while (1) a[] = 'x';", 1ull << 40, 8ull << 20, "memory limit exceeded"},
        {"texts that double", "s = 'xxxxxxxxxxxxxxxx'; a = []; 40 times: ^(i) { s = s ++ s; a[] = s; };", 1ull << 40,
         32ull << 20, "memory limit exceeded"},
        {"memory of values that went is given back", "1000 times: \\i => (1 .. 10000); 'done';", 1ull << 40, 8ull << 20,
         nullptr},
        {"one key set over and over",
         "d = #{k : 0} collect: \\v => v; 100000 times: ^(i) { d setObject: i forKey: 'k'; }; 'done';", 1ull << 40,
         1ull << 20, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RVError error;
        const auto tree = KTParser::sharedParser().parseExpressionInString(QString::fromUtf8(c.script), &error);
        ASSERT_TRUE(tree) << error.localizedDescription().toStdString();
        KTEvaluationLimits limits;
        if (c.stepBudget)
            limits.stepBudget = c.stepBudget;
        if (c.memoryLimit)
            limits.memoryLimit = c.memoryLimit;
        // Without the limits most of these would run for hours: a limit that fails to end one is
        // seen as the test's time running out, never by a clock here (the instrumented builds on a
        // loaded machine take many seconds over the ones that end normally).
        try {
            const KTObjectRef result = KTEvaluate(*tree, *environment, limits);
            EXPECT_FALSE(c.reason) << "ended with " << KTKetterelDescription(result).toStdString();
        } catch (const KTRaisedException &exception) {
            ASSERT_TRUE(c.reason) << exception.reason().toStdString();
            EXPECT_EQ(exception.name(), QLatin1String("Evaluation Exception"));
            EXPECT_TRUE(exception.reason().contains(QLatin1String(c.reason))) << exception.reason().toStdString();
        }
    }
}

} // namespace

namespace {

// Each built-in method counts the members it touches, so that the step budget bounds the time of any
// script: one send over a large collection costs about what a loop over it costs (bench
// ketterel_evaluation, BM_BuiltInSteps, has the time per step of each). Nil closures, hashed members,
// dictionary removals and long texts included. The collections are made outside the entry, so only
// the send itself counts.
TEST(BuiltInSteps, EveryBuiltInCountsTheMembersItTouches)
{
    constexpr std::uint64_t n = 100'000;
    constexpr std::uint64_t textLength = 1 << 20;
    KTArray::Objects numbers;
    for (std::uint64_t i = 0; i < n; ++i)
        numbers.push_back(KTNumber::numberWithInt(static_cast<std::int32_t>(i % (n / 2))));
    const kit::Ref<KTEnvironment> environment = KTEnvironment::environment();
    environment->setValue(KTArray::arrayWithObjects(numbers), QStringLiteral("x"));
    environment->setValue(KTArray::arrayWithObjects(numbers), QStringLiteral("y"));
    environment->setValue(KTMutableDictionary::dictionaryWithObjects(numbers, numbers), QStringLiteral("d"));
    const QString text(static_cast<qsizetype>(textLength), QLatin1Char('a'));
    environment->setValue(KTString::stringWithString(text + u'b'), QStringLiteral("t"));
    environment->setValue(KTString::stringWithString(text + u'b'), QStringLiteral("u"));
    environment->setValue(KTString::stringWithString(text + u'c'), QStringLiteral("v"));

    const struct
    {
        const char *script;
        std::uint64_t minimumSteps;
    } cases[] = {
        {"x select: nil", n},
        {"x reject: nil", n},
        {"x collect: nil", n},
        {"x inject: 0 into: nil", n},
        {"x any: nil", n},
        {"x partition: nil", n},
        {"x composeWith: y using: nil", n},
        {"x sort: nil", 16 * n},
        {"x groupBy: nil", KTHashedMemberSteps * n},
        {"x groupBy: \\i => i", 2 * KTHashedMemberSteps * (n / 2) + n},
        {"x distinct", KTHashedMemberSteps * n},
        {"x == y", n},
        {"d collect: nil", n},
        {"d removeObjectForKey: 7", n / 2 / 8},
        {"t == u", textLength / 64},
        {"t < v", textLength / 64},
        {"[t, u] distinct", 2 * textLength / 64},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.script);
        RVError error;
        const auto tree = KTParser::sharedParser().parseExpressionInString(QString::fromUtf8(c.script) + u';', &error);
        ASSERT_TRUE(tree) << error.localizedDescription().toStdString();
        KTEvaluate(*tree, *environment);
        EXPECT_GE(KTEvaluation::stepsCounted(), c.minimumSteps);
        EXPECT_LE(KTEvaluation::stepsCounted(), 40 * c.minimumSteps) << "what it does, not more";
    }

    // So a budget that a loop over the members would spend ends the same sends repeated.
    for (const char *script : {"100 times: \\i => (x select: nil)", "100 times: \\i => (x any: nil)",
                               "1000 times: \\i => (t == u)", "100 times: \\i => (x sort: nil)"}) {
        SCOPED_TRACE(script);
        RVError error;
        const auto tree = KTParser::sharedParser().parseExpressionInString(QString::fromUtf8(script) + u';', &error);
        ASSERT_TRUE(tree) << error.localizedDescription().toStdString();
        KTEvaluationLimits limits;
        limits.stepBudget = 50 * n;
        try {
            KTEvaluate(*tree, *environment, limits);
            ADD_FAILURE() << "ended within the budget";
        } catch (const KTRaisedException &exception) {
            EXPECT_TRUE(exception.reason().contains(QLatin1String("step budget exceeded")))
                << exception.reason().toStdString();
        }
    }
}

} // namespace
