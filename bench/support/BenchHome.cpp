// Every benchmark program keeps its data, settings and caches in a folder of its own run, made
// before main and removed at its end, so that a run never writes among those of whoever runs it
// (the desktop-search records of thousands of made instruments, the history cache, the settings).
// A program that names a home of its own (the start-up benchmark's RV_BENCH_HOME) sets these again.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

class BenchHome
{
public:
    BenchHome()
    {
        std::error_code error;
        const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
        if (error)
            return;
        std::string pattern = (temporary / "ruvello-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return;
        folder_ = pattern;
        for (const char *sub : {"data", "config", "cache"})
            std::filesystem::create_directories(folder_ / sub, error);
        ::setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (folder_ / "cache").c_str(), 1);
    }
    ~BenchHome()
    {
        if (folder_.empty())
            return;
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    BenchHome(const BenchHome &) = delete;
    BenchHome &operator=(const BenchHome &) = delete;

private:
    std::filesystem::path folder_;
};

// Made before main (and any static of the programs that reads a folder), ended after everything
// main and the process's end handlers wrote.
const BenchHome home;

} // namespace
