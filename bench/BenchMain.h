#pragma once
// The end of a benchmark program's main: "--summary[=N]" runs the program's one-line summary for N
// (the program's default size when N is missing or not positive) instead of the benchmarks. It
// returns once the record files the run queued are written, before the caller's folders go.

#include "kit/FileWriting.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

inline int runBenchmarksOrSummary(int argc, char **argv, int (*summary)(int), int defaultSize = 1000)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--summary", 9) == 0) {
            const int n = argv[i][9] == '=' ? std::atoi(argv[i] + 10) : defaultSize;
            const int result = summary(n > 0 ? n : defaultSize);
            kit::waitForQueuedFileWrites();
            return result;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kit::waitForQueuedFileWrites();
    return 0;
}
