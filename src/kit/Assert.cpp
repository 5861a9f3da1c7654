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
    return !app || QThread::currentThread() == app->thread();
}
