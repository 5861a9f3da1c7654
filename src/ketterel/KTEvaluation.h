#pragma once

// One evaluation entry: evaluating a script or template for a host.
//
//     kit::Ref<KTEnvironment> environment = KTEnvironment::environment();
//     environment->setValue(portfolio, QStringLiteral("portfolio"));
//     environment->setRestrictions(KTRestrictAll);
//     KTObjectRef result = KTEvaluate(*tree, *environment);   // raises KTRaisedException
//
// An entry keeps the scopes of the closure calls made during it alive until it ends (a closure
// returned from a call works until then, as it would until the platform's autorelease pool drained),
// bounds the nesting of evaluation (deep recursion raises an evaluation error instead of exhausting
// the stack), the work (closure calls, loop passes and the members that built-in methods touch: a
// runaway loop, or a loop over huge collections, raises instead of hanging) and the memory that the
// values made during the entry hold (as the library reckons it: members of collections, characters
// of strings, bytes of data). At the entry's boundary, a return, break or continue signal or a thrown value that
// nothing caught, and any C++ exception that is not a platform exception, become an evaluation error;
// platform exceptions (evaluation errors among them) pass on to the host.
//
// Entries nest (a method called from a script may evaluate another script); nested entries share the
// outermost entry's depth and step counts, and the scopes they keep live until the outermost entry
// ends. Evaluation belongs to the thread that runs it.

#include "KTExpression.h"
#include "KTLocation.h"
#include "KTObject.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class KTEnvironment;
class RVError;

struct KTEvaluationLimits
{
    // Nested evaluations (nodes being evaluated inside each other, closure calls among them).
    std::uint32_t maximumDepth = 2000;
    // The work of one entry: each closure call and loop pass is a step, and so is each member that a
    // built-in method reads, compares, copies or makes (and each 64 characters of text it makes).
    std::uint64_t stepBudget = 10'000'000;
    // The bytes that the values made during one entry may hold at once.
    std::uint64_t memoryLimit = 256ull * 1024 * 1024;
};

struct KTMemoryAccount;

// The evaluation state of one thread. Nested entries share the counters of the outermost one. A
// sliced work (KTSlices.h) keeps its own, exchanged with the thread's whenever it is resumed or
// suspended (KTExchangeEvaluationState), so that evaluations outside it never see its entries,
// counts or stack.
struct KTEvaluationThreadState
{
    class KTEvaluation *current = nullptr;
    KTEvaluationLimits limits;
    std::uint32_t depth = 0;
    std::uint64_t steps = 0;
    std::uint32_t restrictions = 0;
    KTLocation location;
    std::shared_ptr<KTMemoryAccount> account;
    // The lowest address of the stack evaluation runs on when it is not the thread's own; 0: the
    // thread's.
    std::uintptr_t stackLow = 0;
    // The nesting of conversions between values and collections (KTNestingGuard).
    int conversionNesting = 0;
};
void KTExchangeEvaluationState(KTEvaluationThreadState &other);

// The steps a member costs that a built-in method hashes into a set or a dictionary, or looks up in
// one: about what that many loop passes take, so that the budget bounds the time of such methods as
// it does a loop's.
inline constexpr std::uint64_t KTHashedMemberSteps = 4;

class KTEvaluation
{
public:
    explicit KTEvaluation(const KTEvaluationLimits &limits = {});
    ~KTEvaluation();
    KTEvaluation(const KTEvaluation &) = delete;
    KTEvaluation &operator=(const KTEvaluation &) = delete;

    // The innermost entry of this thread, or null.
    static KTEvaluation *current();

    // Keeps a call's scope alive until the outermost entry ends.
    void keepScope(kit::Ref<KTEnvironment> scope);
    std::size_t keptScopeCount() const { return outermost_->scopes_.size(); }

    // Counts one step of the running entry; raises "step budget exceeded" once the budget is spent
    // (and on every later step, so that nothing can go on after it).
    static void step(KTLocation location);
    // Counts work of a built-in method (members touched) against the running entry's budget, at the
    // position of the send being evaluated; raises as step does. Nothing outside an entry.
    static void work(std::uint64_t members);
    // The steps the outermost entry of this thread has counted: while it runs, and after it ended
    // until the next one begins (for hosts that report a script's work, and for benchmarks).
    static std::uint64_t stepsCounted();
    // Raises "memory limit exceeded" when the running entry could not take that many bytes more
    // (for a method that is about to make a large value); charges nothing.
    static void checkMemory(std::uint64_t bytes);

    // One level of nested evaluation for its lifetime; raises beyond the depth limit.
    class Nesting
    {
    public:
        explicit Nesting(KTLocation location);
        ~Nesting();
        Nesting(const Nesting &) = delete;
        Nesting &operator=(const Nesting &) = delete;
    };

    // The restriction mask of the script whose send is being evaluated, and that send's position.
    // Selector closures are checked against this mask; thrown values take this position.
    class CurrentSend
    {
    public:
        CurrentSend(std::uint32_t restrictions, KTLocation location);
        ~CurrentSend();
        CurrentSend(const CurrentSend &) = delete;
        CurrentSend &operator=(const CurrentSend &) = delete;

    private:
        std::uint32_t restrictions_;
        KTLocation location_;
    };
    static std::uint32_t currentRestrictions();
    static KTLocation currentLocation();

private:
    KTEvaluation *previous_;
    KTEvaluation *outermost_;
    std::vector<kit::Ref<KTEnvironment>> scopes_;
};

// Begins an entry unless one is running on this thread: calls into scripts from C++ (a closure called
// by a host, a node evaluated directly) are entries of their own.
class KTImplicitEvaluation
{
public:
    KTImplicitEvaluation()
    {
        if (!KTEvaluation::current())
            evaluation_.emplace();
    }

private:
    std::optional<KTEvaluation> evaluation_;
};

// An exception that is not the language's own (a std::exception other than std::bad_alloc, or
// anything else) reaching the evaluator is a fault of the interpreter or of the host code it calls:
// it becomes a script error, or, once KTSetAbortsOnInternalExceptions(true) was called (the fuzz
// targets do), stops the process with its text so that the fault is seen and not taken for a
// script's failure.
void KTSetAbortsOnInternalExceptions(bool aborts);
// Called where such an exception is caught: stops the process when that was asked for.
void KTInternalException(const char *what);

// Evaluates a tree in an environment as one entry (see above). Raises KTRaisedException.
KTObjectRef KTEvaluate(const KTExpression &expression, KTEnvironment &environment,
                       const KTEvaluationLimits &limits = {});

// A script given as text, parsed with a parser of its own and evaluated in the environment as one
// entry; the names it binds stay in the environment. A text that does not parse yields nil, with the
// parse error stored in `error` when one is given. Evaluation errors are raised as for KTEvaluate.
KTObjectRef KTEvaluateWithEnvironment(const QString &script, KTEnvironment &environment, RVError *error);
// The same in a new environment with the built-in names only and no restrictions, without an error.
KTObjectRef KTEvaluateString(const QString &script);
