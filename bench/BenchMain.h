#pragma once
// The end of a benchmark program's main: "--summary[=N]" runs the program's one-line summary for N
// (the program's default size when N is missing or not positive) instead of the benchmarks. It
// returns once the record files the run queued are written, before the caller's folders go.

#include "kit/FileWriting.h"

#include <QDir>
#include <QString>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

// Folders of fixtures shared by a whole run. Their objects are never freed (tearing a large
// context down after the application object is gone is not safe, and costs the run's end seconds),
// so their temporary folders would stay behind: they are removed when the run ends instead.
inline QStringList &benchFoldersOfTheRun()
{
    static QStringList folders;
    return folders;
}
inline void removeAtEndOfRun(const QString &folder) { benchFoldersOfTheRun().push_back(folder); }
inline void removeFoldersOfTheRun()
{
    kit::waitForQueuedFileWrites();
    for (const QString &folder : benchFoldersOfTheRun())
        QDir(folder).removeRecursively();
    benchFoldersOfTheRun().clear();
}

inline int runBenchmarksOrSummary(int argc, char **argv, int (*summary)(int), int defaultSize = 1000)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--summary", 9) == 0) {
            const int n = argv[i][9] == '=' ? std::atoi(argv[i] + 10) : defaultSize;
            const int result = summary(n > 0 ? n : defaultSize);
            removeFoldersOfTheRun();
            return result;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    removeFoldersOfTheRun();
    return 0;
}
