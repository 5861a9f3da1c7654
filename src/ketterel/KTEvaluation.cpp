/*
 * Runs expression trees as entries and holds them to limits on depth, steps, memory and stack. The
 * counters sit in one thread-local state: the outermost KTEvaluation sets the limits, the step
 * count and a fresh memory account, nested ones only link themselves in, and the guards Nesting
 * and CurrentSend change fields and put them back when they go. A spent limit raises through
 * KTEvaluationError, whose exception unwinds those guards on its way to KTEvaluate. KTEvaluate
 * lets platform exceptions through and turns whatever else escapes into an evaluation error.
 */
#include "KTEvaluation.h"

#include "KTClosure.h"
#include "KTCycles.h"
#include "KTEnvironment.h"
#include "KTException.h"
#include "KTParser.h"
#include "KTSlices.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include <pthread.h>
#include <utility>

namespace { } // namespace

// The memory that the values of one outermost entry hold; values may outlive the entry and give
// their bytes back on any thread.
struct KTMemoryAccount
{
    std::atomic<std::uint64_t> bytes{0};
    std::uint64_t limit = 0;
};

namespace {

using ThreadState = KTEvaluationThreadState;

thread_local ThreadState state;

// Beyond the nesting limit, evaluation also stops while less than this much of the thread's stack is
// left, whatever the build and the thread's stack size.
constexpr std::uintptr_t kStackReserve = 256 * 1024;

// The lowest usable address of this thread's stack (stacks grow down), or 0 when unknown; on the
// stack of a sliced work, the lowest of that stack.
std::uintptr_t stackLimit()
{
    // This test comes before the cached value because a sliced work runs on a stack of its own,
    // and state.stackLow changes when states are exchanged.
    if (state.stackLow)
        return state.stackLow + kStackReserve;
    // The initialiser runs once per thread, on its first call here. A result of 0 leaves only the
    // depth limit in force, since no address lies below 0.
    thread_local std::uintptr_t limit = [] {
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) != 0)
            return std::uintptr_t(0);
        void *low = nullptr;
        std::size_t size = 0;
        const bool ok = pthread_attr_getstack(&attributes, &low, &size) == 0;
        pthread_attr_destroy(&attributes);
        return ok ? reinterpret_cast<std::uintptr_t>(low) + kStackReserve : std::uintptr_t(0);
    }();
    return limit;
}

} // namespace

KTEvaluation::KTEvaluation(const KTEvaluationLimits &limits)
    : previous_(state.current), outermost_(previous_ ? previous_->outermost_ : this)
{
    // A nested entry's own limits argument is ignored: it runs on what the outermost entry has
    // left. The depth is not reset here because each Nesting takes back the level it added.
    if (!previous_) {
        state.limits = limits;
        state.steps = 0;
        state.account = std::make_shared<KTMemoryAccount>();
        state.account->limit = limits.memoryLimit;
    }
    state.current = this;
}

KTEvaluation::~KTEvaluation()
{
    state.current = previous_;
    // Charges hold the account through a shared pointer, so dropping it here frees it only once no
    // surviving value still refers to it.
    if (!previous_)
        state.account.reset();
    // The scopes of this entry's calls go now: their closures stop working.
    for (kit::Ref<KTEnvironment> &scope : scopes_)
        KTReleaseLater(KTObjectRef(std::move(scope)));
    // Groups of values that hold only each other are freed once in a while (KTCycles.h). Short of
    // memory for that, they wait for the next time.
    if (!previous_) {
        // A destructor is noexcept by default, so a std::bad_alloc that got out of it would end
        // the process.
        try {
            KTCollectCyclesIfDue();
        } catch (const std::bad_alloc &) { }
    }
}

KTEvaluation *KTEvaluation::current() { return state.current; }

void KTEvaluation::keepScope(kit::Ref<KTEnvironment> scope)
{
    // Nested entries push into the outermost entry's list, so their own list stays empty and their
    // destructor releases no scopes.
    if (scope)
        outermost_->scopes_.push_back(std::move(scope));
}

void KTExchangeEvaluationState(KTEvaluationThreadState &other)
{
    // After the swap, state holds the incoming values and other the outgoing ones. The nesting
    // count is exchanged afterwards because it is the incoming count that has to go live.
    std::swap(state, other);
    // The live count is the guards' own; the slot keeps the one put aside.
    other.conversionNesting = KTExchangeConversionNesting(state.conversionNesting);
}

void KTEvaluation::step(KTLocation location)
{
    KTSlicedWork::checkpoint(location);
    // With a budget of 3, the third step passes and the fourth raises, leaving steps at 4. A
    // script that catches the error reaches 5 on its next step, raises again and is put back to 4.
    if (++state.steps > state.limits.stepBudget) {
        state.steps = state.limits.stepBudget + 1; // stays spent, and never wraps
        KTEvaluationError(location,
                          "step budget exceeded: the script ran more than %u closure calls, loop passes "
                          "and members touched by built-in methods",
                          static_cast<unsigned long long>(state.limits.stepBudget));
    }
}

void KTEvaluation::work(std::uint64_t members)
{
    if (!state.current || members == 0)
        return;
    KTSlicedWork::checkpoint(state.location, true);
    const std::uint64_t budget = state.limits.stepBudget;
    // Subtracting avoids the overflow that adding a huge member count could cause: with 90 of 100
    // steps used, 10 members pass and 11 raise. The first test has to come first, since a spent
    // budget leaves steps at budget + 1 and the subtraction would wrap.
    if (state.steps > budget || members > budget - state.steps) {
        state.steps = budget + 1;
        KTEvaluationError(state.location,
                          "step budget exceeded: the script ran more than %u closure calls, loop passes "
                          "and members touched by built-in methods",
                          static_cast<unsigned long long>(budget));
    }
    state.steps += members;
}

std::uint64_t KTEvaluation::stepsCounted() { return state.steps; }

namespace {

[[noreturn]] void memoryLimitExceeded(std::uint64_t limit)
{
    KTEvaluationError(state.location, "memory limit exceeded: the values of the script would hold more than %u bytes",
                      static_cast<unsigned long long>(limit));
}

} // namespace

void KTEvaluation::checkMemory(std::uint64_t bytes)
{
    if (!state.current || !state.account)
        return;
    const KTMemoryAccount &account = *state.account;
    const std::uint64_t held = account.bytes.load();
    // A request that lands exactly on the limit passes: with 90 of 100 bytes held, 10 more fit and
    // 11 raise.
    if (held > account.limit || bytes > account.limit - held)
        memoryLimitExceeded(account.limit);
}

KTMemoryCharge::~KTMemoryCharge()
{
    if (account_)
        account_->bytes -= bytes_;
}

void KTMemoryCharge::add(std::uint64_t bytes)
{
    if (bytes == 0 || !state.current || !state.account)
        return;
    // A value made in an earlier entry that grows in this one moves to this entry's account.
    if (account_ != state.account) {
        // Say a value charged with 40 bytes in an earlier entry grows by 10. The old account gets
        // its 40 back and the new one is asked for 50. The charge is zeroed before the limit
        // check, so if that raises, the destructor does not give back bytes the new account never
        // took.
        if (account_)
            account_->bytes -= bytes_;
        account_ = state.account;
        const std::uint64_t moved = std::exchange(bytes_, 0);
        bytes += moved;
    }
    KTMemoryAccount &account = *account_;
    const std::uint64_t held = account.bytes.load();
    // The check comes before either total changes, so a refused request on an unchanged account
    // leaves both as they were.
    if (held > account.limit || bytes > account.limit - held)
        memoryLimitExceeded(account.limit);
    account.bytes += bytes;
    bytes_ += bytes;
}

void KTMemoryCharge::release(std::uint64_t bytes)
{
    // Capped at what this charge has taken, so the shared total cannot lose the share of other
    // values. The thread's state is not consulted, which lets a value shrink after its entry has
    // ended.
    bytes = std::min(bytes, bytes_);
    if (!account_ || bytes == 0)
        return;
    account_->bytes -= bytes;
    bytes_ -= bytes;
}

KTEvaluation::Nesting::Nesting(KTLocation location)
{
    // The address of a local stands in for the stack pointer, so large frames are caught even when
    // few levels are open.
    const char probe = 0;
    if (state.depth >= state.limits.maximumDepth || reinterpret_cast<std::uintptr_t>(&probe) < stackLimit())
        KTEvaluationError(location, "recursion too deep: evaluation nested more than %u levels",
                          static_cast<unsigned long long>(state.depth));
    // Counted only after the check: when the constructor throws, the destructor does not run, and
    // an earlier increment would never be undone.
    ++state.depth;
}

KTEvaluation::Nesting::~Nesting() { --state.depth; }

// Each guard remembers the values it replaced, so guards have to end in the reverse order of their
// creation, as locals do.
KTEvaluation::CurrentSend::CurrentSend(std::uint32_t restrictions, KTLocation location)
    : restrictions_(std::exchange(state.restrictions, restrictions)), location_(std::exchange(state.location, location))
{ }

KTEvaluation::CurrentSend::~CurrentSend()
{
    state.restrictions = restrictions_;
    state.location = location_;
}

std::uint32_t KTEvaluation::currentRestrictions() { return state.restrictions; }

KTLocation KTEvaluation::currentLocation() { return state.location; }

namespace {
std::atomic<bool> abortsOnInternalExceptions{false};
}

void KTSetAbortsOnInternalExceptions(bool aborts) { abortsOnInternalExceptions.store(aborts); }

void KTInternalException(const char *what)
{
    if (!abortsOnInternalExceptions.load())
        return;
    std::fprintf(stderr, "ketterel: an exception that is not the language's own: %s\n", what ? what : "(unknown)");
    std::abort();
}

KTObjectRef KTEvaluate(const KTExpression &expression, KTEnvironment &environment, const KTEvaluationLimits &limits)
{
    KTEvaluation evaluation(limits);
    // Holds the environment through the evaluation even if the script drops the last other
    // reference to it.
    const kit::Ref<KTEnvironment> keep(&environment);
    try {
        return expression.evaluateWithEnvironment(environment);
    } catch (const KTRaisedException &) {
        // This handler has to stand before the one for std::exception, the base of
        // KTRaisedException, or an ordinary script error would be treated as an internal
        // exception.
        throw;
    } catch (const KTThrownValue &thrown) {
        // Signals travel as thrown values too, so they are told apart before the general message
        // is used. An error raised in a handler leaves the function, as sibling handlers do not
        // catch it.
        if (KTCast<KTReturnException>(thrown.value.get()))
            KTEvaluationError(thrown.location, "return outside of a closure");
        if (KTIsBreak(thrown.value))
            KTEvaluationError(thrown.location, "break outside of a loop");
        if (KTIsContinue(thrown.value))
            KTEvaluationError(thrown.location, "continue outside of a loop");
        KTEvaluationError(thrown.location, "uncaught thrown value: %@", KTDescription(thrown.value.get()));
    } catch (const std::bad_alloc &) {
        KTEvaluationError(KTEvaluation::currentLocation(), "out of memory");
    } catch (const std::exception &exception) {
        // This returns unless aborting was asked for, and the exception then goes on as a script
        // error.
        KTInternalException(exception.what());
        KTEvaluationError(KTEvaluation::currentLocation(), "%s", QString::fromUtf8(exception.what()));
    } catch (...) {
        KTInternalException(nullptr);
        KTEvaluationError(KTEvaluation::currentLocation(), "unexpected exception");
    }
}

KTObjectRef KTEvaluateWithEnvironment(const QString &script, KTEnvironment &environment, RVError *error)
{
    KTParser parser;
    const auto tree = parser.parseExpressionInString(script, error);
    if (!tree)
        return {};
    // The default limits apply, unless an entry is already running on this thread; then that
    // entry's limits hold.
    return KTEvaluate(*tree, environment);
}

KTObjectRef KTEvaluateString(const QString &script)
{
    const kit::Ref<KTEnvironment> environment = KTEnvironment::environment();
    return KTEvaluateWithEnvironment(script, *environment, nullptr);
}
