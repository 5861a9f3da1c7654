#include "KTSlices.h"

#include "KTEvaluation.h"
#include "KTException.h"

#include "kit/Assert.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define KT_SLICES_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KT_SLICES_ASAN 1
#endif
#endif

#ifdef KT_SLICES_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

thread_local KTSlicedWork *running = nullptr;

// The clock is read once every this many checkpoints (a checkpoint is a step: well under a
// microsecond each).
constexpr unsigned kTicksPerClockRead = 64;

} // namespace

struct KTSlicedWork::Context
{
    ucontext_t caller{};
    ucontext_t work{};
    void *mapping = nullptr;
    std::size_t mappingSize = 0;
    // The lowest usable address of the work's stack (above its guard page) and its size.
    void *stackBottom = nullptr;
    std::size_t stackSize = 0;
    // The evaluation state of the side not running: the work's while it is suspended, the thread's
    // while the work runs.
    KTEvaluationThreadState aside;
#ifdef KT_SLICES_ASAN
    void *callerFakeStack = nullptr;
    void *workFakeStack = nullptr;
    const void *callerBottom = nullptr;
    std::size_t callerSize = 0;
#endif

    ~Context()
    {
#ifdef KT_SLICES_ASAN
        // The frames that ran on the stack left their red zones marked: the addresses may be handed
        // out again by a later mapping, which must not be taken for this stack.
        if (stackBottom)
            __asan_unpoison_memory_region(stackBottom, stackSize);
#endif
        if (mapping)
            ::munmap(mapping, mappingSize);
    }
};

KTSlicedWork::KTSlicedWork(std::function<void()> work) : work_(std::move(work)) { }

KTSlicedWork::~KTSlicedWork()
{
    cancel();
    // The work's values go on this thread, outside any work.
    work_ = nullptr;
}

KTSlicedWork *KTSlicedWork::current() { return running; }

void KTSlicedWork::entry(unsigned high, unsigned low)
{
    auto *self = reinterpret_cast<KTSlicedWork *>((std::uintptr_t(high) << 32) | std::uintptr_t(low));
#ifdef KT_SLICES_ASAN
    __sanitizer_finish_switch_fiber(nullptr, &self->context_->callerBottom, &self->context_->callerSize);
#endif
    try {
        if (!self->cancelled_)
            self->work_();
    } catch (...) {
        self->failure_ = std::current_exception();
    }
    self->finished_ = true;
    // Back to the caller for good: this stack is not used again.
    Context &context = *self->context_;
#ifdef KT_SLICES_ASAN
    __sanitizer_start_switch_fiber(nullptr, context.callerBottom, context.callerSize);
#endif
    ::setcontext(&context.caller);
}

void KTSlicedWork::resume()
{
    Context &context = *context_;
    KTSlicedWork *outer = running;
    running = this;
    running_ = true;
    KTExchangeEvaluationState(context.aside); // the work's state in, the thread's aside
#ifdef KT_SLICES_ASAN
    __sanitizer_start_switch_fiber(&context.callerFakeStack, context.stackBottom, context.stackSize);
#endif
    ::swapcontext(&context.caller, &context.work);
#ifdef KT_SLICES_ASAN
    __sanitizer_finish_switch_fiber(context.callerFakeStack, nullptr, nullptr);
#endif
    KTExchangeEvaluationState(context.aside); // the thread's state back, the work's aside
    running_ = false;
    running = outer;
}

void KTSlicedWork::suspend()
{
    Context &context = *context_;
#ifdef KT_SLICES_ASAN
    __sanitizer_start_switch_fiber(&context.workFakeStack, context.callerBottom, context.callerSize);
#endif
    ::swapcontext(&context.work, &context.caller);
#ifdef KT_SLICES_ASAN
    __sanitizer_finish_switch_fiber(context.workFakeStack, &context.callerBottom, &context.callerSize);
#endif
}

bool KTSlicedWork::runSlice(std::chrono::nanoseconds slice)
{
    KIT_ASSERT_MSG(!running_ && running != this, "a sliced work resumed from inside itself");
    if (finished_)
        return true;
    if (!started_) {
        started_ = true;
        context_ = std::make_unique<Context>();
        Context &context = *context_;
        const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
        context.mappingSize = kStackSize + page;
        context.mapping = ::mmap(nullptr, context.mappingSize, PROT_READ | PROT_WRITE,
                                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
        if (context.mapping == MAP_FAILED) {
            context.mapping = nullptr;
            finished_ = true;
            throw std::bad_alloc();
        }
        // A page below the stack that cannot be touched: an overflow stops at once.
        ::mprotect(context.mapping, page, PROT_NONE);
        context.stackBottom = static_cast<char *>(context.mapping) + page;
        context.stackSize = kStackSize;
        context.aside.stackLow = reinterpret_cast<std::uintptr_t>(context.stackBottom);
        ::getcontext(&context.work);
        context.work.uc_stack.ss_sp = context.stackBottom;
        context.work.uc_stack.ss_size = context.stackSize;
        context.work.uc_link = nullptr;
        const auto address = reinterpret_cast<std::uintptr_t>(this);
        ::makecontext(&context.work, reinterpret_cast<void (*)()>(&KTSlicedWork::entry), 2, unsigned(address >> 32),
                      unsigned(address & 0xffffffffu));
    }
    ++slices_;
    deadline_ = std::chrono::steady_clock::now() + slice;
    ticks_ = 0;
    resume();
    if (finished_) {
        context_.reset();
        if (failure_)
            std::rethrow_exception(std::exchange(failure_, nullptr));
    }
    return finished_;
}

void KTSlicedWork::cancel()
{
    if (finished_)
        return;
    cancelled_ = true;
    if (!started_) {
        finished_ = true;
        return;
    }
    // Every step raises from now on: the work unwinds to its end.
    while (!finished_) {
        deadline_ = std::chrono::steady_clock::time_point::max();
        resume();
    }
    context_.reset();
    failure_ = nullptr;
}

void KTSlicedWork::checkpoint(KTLocation location, bool batch)
{
    KTSlicedWork *work = running;
    if (!work)
        return;
    if (!work->cancelled_) {
        if ((++work->ticks_ % kTicksPerClockRead != 0 && !batch) || std::chrono::steady_clock::now() < work->deadline_)
            return;
        work->suspend();
        if (!work->cancelled_)
            return;
    }
    KTEvaluationError(location, "the evaluation was cancelled");
}
