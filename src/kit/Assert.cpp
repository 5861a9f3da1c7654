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

bool kit::isMainThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return true;
    // The answer of a thread cannot change while one application lives: it is worked out once per
    // thread (and application), so that the check at the entry of every setter costs a compare.
    thread_local const QCoreApplication *answeredFor = nullptr;
    thread_local bool answer = false;
    if (answeredFor != app) {
        answer = QThread::currentThread() == app->thread();
        answeredFor = app;
    }
    return answer;
}
