/*
 * Builds each trace line from a process-wide atomic indent counter and passes it to a replaceable
 * handler or, with none set, to standard error. Entering a scope logs first and then raises the
 * counter; leaving lowers it first, so both braces stand at the same indent. The handler sits
 * behind a mutex, while the counter needs only relaxed atomics because no other data depends on
 * it.
 */
#include "RVLog.h"

#include <QCoreApplication>
#include <QDateTime>

#include <atomic>
#include <cstdio>
#include <mutex>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::atomic<int> indentLevel{0};

std::mutex &handlerMutex()
{
    static std::mutex m;
    return m;
}

RVLogHandler &handler()
{
    static RVLogHandler h;
    return h;
}

void writeDefault(const QString &line)
{
    const QString name = QCoreApplication::instance() ? QCoreApplication::applicationName() : QStringLiteral("ruvello");
    const QByteArray text =
        QStringLiteral("%1 %2[%3:%4] %5\n")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")), name)
            .arg(static_cast<qint64>(::getpid()))
            .arg(static_cast<qint64>(::syscall(SYS_gettid)))
            .arg(line)
            .toUtf8();
    // One write per line keeps lines whole when threads log at the same time.
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stderr);
    std::fflush(stderr);
}

} // namespace

void RVLogMessage(const QString &message)
{
    const int level = indentLevel.load(std::memory_order_relaxed);
    const QString line = QString(2 * level, QLatin1Char(' ')) + message;
    // The handler is copied under the lock but called after its release, so a handler that logs or
    // replaces the handler itself does not deadlock on the non-recursive mutex.
    RVLogHandler h;
    {
        std::lock_guard<std::mutex> guard(handlerMutex());
        h = handler();
    }
    if (h)
        h(line);
    else
        writeDefault(line);
}

void RVLogIndent() { indentLevel.fetch_add(1, std::memory_order_relaxed); }

void RVLogOutdent()
{
    int level = indentLevel.load(std::memory_order_relaxed);
    // A failed exchange reloads the level, so the test for 1 or more is repeated on the fresh
    // value and two threads cannot take the level below 0.
    while (level >= 1 && !indentLevel.compare_exchange_weak(level, level - 1, std::memory_order_relaxed)) { }
}

void RVLogLeave(void *)
{
    RVLogOutdent();
    RVLog("}");
}

int RVLogIndentLevel() { return indentLevel.load(std::memory_order_relaxed); }

void RVLogSetHandler(RVLogHandler h)
{
    std::lock_guard<std::mutex> guard(handlerMutex());
    handler() = std::move(h);
}
