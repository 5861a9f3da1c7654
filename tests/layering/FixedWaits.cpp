// Checks that the tests wait on conditions: every wait on the clock in a test (a sleep, a QTest::qWait,
// rvtest::runEventLoop) says why it cannot wait for a condition instead, with a comment that calls it
// "a fixed wait" or "a negative check" (a check that something does not happen, a moment at random)
// on its line or in the four lines before it. A wait for something that does happen is rvtest::waitUntil or
// rvtest::runUntilIdle.
//
//   fixed_waits <tests folder> [<folder to pass over>...]
//
// Prints each unexplained wait as "file:line: ..." and exits with 1 if there is one, 2 if the folder
// cannot be read.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

bool isComment(const std::string &line)
{
    const std::size_t first = line.find_first_not_of(" \t");
    return first != std::string::npos && line.compare(first, 2, "//") == 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::cerr << "usage: fixed_waits <tests folder> [<folder to pass over>...]\n";
        return 2;
    }
    const fs::path root(argv[1]);
    if (!fs::is_directory(root)) {
        std::cerr << "cannot read " << root.string() << "\n";
        return 2;
    }
    std::vector<std::string> passedOver;
    for (int i = 2; i < argc; ++i)
        passedOver.push_back(fs::path(argv[i]).generic_string() + "/");
    std::vector<fs::path> files;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).generic_string();
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h"))
            continue;
        if (std::any_of(passedOver.begin(), passedOver.end(),
                        [&](const std::string &folder) { return relative.rfind(folder, 0) == 0; }))
            continue;
        files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());

    static const std::regex wait(R"(\b(sleep_for|sleep_until|msleep|usleep|qWait|qSleep|runEventLoop)\s*\()");
    int faults = 0;
    for (const fs::path &file : files) {
        std::ifstream in(file);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::smatch match;
            if (isComment(lines[i]) || !std::regex_search(lines[i], match, wait))
                continue;
            bool explained = false;
            for (std::size_t j = i >= 4 ? i - 4 : 0; j <= i && !explained; ++j) {
                const std::string text = lowered(lines[j]);
                explained =
                    text.find("fixed wait") != std::string::npos || text.find("negative check") != std::string::npos;
            }
            if (!explained) {
                std::cout << fs::relative(file, root).generic_string() << ":" << i + 1 << ": " << match[1]
                          << " waits on the clock; wait for the condition (rvtest::waitUntil) or say why it is a "
                             "fixed wait\n";
                ++faults;
            }
        }
    }
    if (faults)
        std::cout << faults << " wait(s) on the clock without a reason\n";
    return faults ? 1 : 0;
}
