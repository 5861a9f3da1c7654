#pragma once

// The indented trace log: every call writes one whole line to standard error (with the time and the
// process as prefix); each indent level puts two blanks before the text. Logging is always on.
//
//   RV_LOG_SCOPE();                       // "Entering <function> {", indent; "}" when the scope ends
//   RV_LOG_ARG(symbol);                   // "symbol = <description>"
//   RVLog("%@ quotes updated", count);
//   RV_LOG_ERROR("could not open %@", path);  // "<function>: <line>:" and the message indented below
//
// The indent level is one counter for the whole process, shared by all threads; it is atomic, so
// lines from several threads may interleave their indentation but never corrupt the level.

#include "kit/Format.h"

#include <QString>

#include <functional>

// Writes an already formatted message (the indent is added here).
void RVLogMessage(const QString &message);

template <typename... Args>
void RVLog(const kit::FormatString &format, const Args &...args)
{
    RVLogMessage(kit::format(format, args...));
}

// Raises the indent level by one.
void RVLogIndent();
// Lowers the indent level by one; at 0 it stays 0.
void RVLogOutdent();
// The scope-exit hook of a traced scope: outdents, then logs "}". The marker is not used.
void RVLogLeave(void *marker);
// The current indent level.
int RVLogIndentLevel();

// Where lines go: by default standard error with a time stamp and "ruvello[pid:thread]" prefix. A
// handler (tests) receives each line without the prefix; an empty one restores the default.
using RVLogHandler = std::function<void(const QString &line)>;
void RVLogSetHandler(RVLogHandler handler);

namespace rvlog_detail {
struct ScopeGuard
{
    ScopeGuard() = default;
    ScopeGuard(const ScopeGuard &) = delete;
    ScopeGuard &operator=(const ScopeGuard &) = delete;
    ~ScopeGuard() { RVLogLeave(this); }
};
inline void enter(const char *function)
{
    RVLog("Entering %s {", function);
    RVLogIndent();
}
} // namespace rvlog_detail

#define RV_LOG_CONCAT_(a, b) a##b
#define RV_LOG_CONCAT(a, b) RV_LOG_CONCAT_(a, b)

// A traced scope: logs the entry with the full function name, indents, and logs "}" on every exit.
#define RV_LOG_SCOPE()                                                                                                 \
    ::rvlog_detail::enter(Q_FUNC_INFO);                                                                                \
    ::rvlog_detail::ScopeGuard RV_LOG_CONCAT(rvLogScope_, __LINE__)

// "name = value" for an argument inside a traced scope.
#define RV_LOG_ARG(name) RVLog("%s = %@", #name, (name))

// An error report: "<function>: <line>:", then the message one level further in.
#define RV_LOG_ERROR(...)                                                                                              \
    do {                                                                                                               \
        RVLog("%s: %d:", Q_FUNC_INFO, __LINE__);                                                                       \
        RVLogIndent();                                                                                                 \
        RVLog(__VA_ARGS__);                                                                                            \
        RVLogOutdent();                                                                                                \
    } while (0)

// A caught exception: "<function>: exception = <what>".
#define RV_LOG_EXCEPTION(what) RVLog("%s: exception = %@", Q_FUNC_INFO, (what))
