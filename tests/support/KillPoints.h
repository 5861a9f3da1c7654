#pragma once

// Kills at every file change: runs work in child processes, each stopped with SIGKILL just before its
// n-th change of a file through the kit (a write, sync, rename, link, unlink or exchange), for n = 1,
// 2, ... until a child runs the work to its end. After each child the test looks at what it left.
// A stop before change n+1 is a stop after change n, so every moment between two changes is tried.

#include "kit/FileWriting.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

// The file systems a swap must be safe on.
struct FileSystemKind
{
    const char *name;
    bool noHardLinks;
    bool noExchange;
};
inline constexpr FileSystemKind kFileSystemKinds[] = {
    {"local", false, false},
    {"no hard links", true, false},
    {"rename only", true, true}, // neither hard links nor renameat2 (as network file systems)
};

inline kit::detail::FileSystemFaults faultsOf(const FileSystemKind &kind)
{
    kit::detail::FileSystemFaults faults;
    faults.noHardLinks = kind.noHardLinks;
    faults.noExchange = kind.noExchange;
    return faults;
}

// `prepare` sets the stage afresh before each child; `check(n, finished)` is called after each, with
// finished set for the child that ran to its end. Answers the number of children run.
inline int killAtEveryFileChange(const FileSystemKind &kind, const std::function<void()> &prepare,
                                 const std::function<void()> &work, const std::function<void(int, bool)> &check,
                                 int limit = 2000)
{
    for (int n = 1; n <= limit; ++n) {
        prepare();
        if (::testing::Test::HasFatalFailure())
            return n;
        const pid_t child = ::fork();
        if (child == 0) {
            kit::detail::FileSystemFaults faults = faultsOf(kind);
            // The hook is copied for each call: the count lives outside it.
            static int count;
            count = 0;
            faults.beforeCall = [n](const char *call, const char *path) {
                if (std::getenv("RV_KILL_TRACE"))
                    std::fprintf(stderr, "change %d: %s %s\n", count + 1, call, path ? path : "");
                if (++count == n)
                    ::raise(SIGKILL);
            };
            kit::detail::setFileSystemFaultsForTesting(std::move(faults));
            work();
            ::_exit(0);
        }
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child) {
            ADD_FAILURE() << "the child could not be run";
            return n;
        }
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        const bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!killed && !finished) {
            ADD_FAILURE() << "the child ended with status " << status << " before change " << n;
            return n;
        }
        {
            SCOPED_TRACE(testing::Message() << kind.name << (finished ? ", not stopped" : ", stopped before change ")
                                            << (finished ? "" : std::to_string(n)));
            check(n, finished);
        }
        if (finished || ::testing::Test::HasFatalFailure())
            return n;
    }
    ADD_FAILURE() << "the work did not end within " << limit << " changes";
    return limit;
}

} // namespace testsupport

using testsupport::FileSystemKind;
using testsupport::kFileSystemKinds;
using testsupport::killAtEveryFileChange;
