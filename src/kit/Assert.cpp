#include "Assert.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>
#include <cstdlib>

namespace kit {

void assertionFailed(const char *expression, const char *function, const char *file, int line, const char *message)
{
    std::fprintf(stderr, "*** Assertion failure in %s, %s:%d: %s%s%s\n", function, file, line, expression,
                 message ? " — " : "", message ? message : "");
    std::fflush(stderr);
    std::abort();
}

} // namespace kit

namespace {

// The answer of a thread cannot change while one application lives: it is worked out once per
// thread (and application), so that the check at the entry of every setter costs a compare.
struct Answer
{
    const QCoreApplication *app = nullptr;
    bool mainThread = false;
};
thread_local Answer answered;

// Kept out of line, so that the common path saves no registers for the calls it does not make.
[[gnu::noinline]] bool answerFor(const QCoreApplication *app)
{
    answered.mainThread = QThread::currentThread() == app->thread();
    answered.app = app;
    return answered.mainThread;
}

} // namespace

bool kit::isMainThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return true;
    const Answer &known = answered;
    if (known.app != app) [[unlikely]]
        return answerFor(app);
    return known.mainThread;
}
