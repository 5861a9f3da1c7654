// Checks that the functions that build windows by hand stay short enough to read: a builder (a
// function named build..., a loadView or a make...View) of more than a given number of lines is split
// by section, each section a function of its own.
//
//   builder_length <source folder> <most lines>
//
// A function starts at a line at the margin that names it and ends at the first "}" at the margin
// after it (the house format). Prints each builder that is too long as "file:line: ..." and exits
// with 1 if there is one, 2 if the folder cannot be read.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::cerr << "usage: builder_length <source folder> <most lines>\n";
        return 2;
    }
    const fs::path root(argv[1]);
    const long most = std::stol(argv[2]);
    if (!fs::is_directory(root)) {
        std::cerr << "cannot read " << root.string() << "\n";
        return 2;
    }
    std::vector<fs::path> files;
    for (const auto &entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && entry.path().extension() == ".cpp")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());

    static const std::regex builder(
        R"(^[A-Za-z][^;]*?\b((?:\w+::)?(?:build[A-Z]\w*|loadView|make[A-Z]\w*View))\s*\([^;]*$)");
    int faults = 0;
    for (const fs::path &file : files) {
        std::ifstream in(file);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::smatch match;
            if (!std::regex_search(lines[i], match, builder))
                continue;
            // The body: from its "{" at the margin to the "}" at the margin that closes it.
            std::size_t open = i;
            while (open < lines.size() && lines[open] != "{" && (lines[open].empty() || lines[open].back() != '{'))
                ++open;
            std::size_t close = open;
            while (close < lines.size() && lines[close] != "}")
                ++close;
            if (close >= lines.size())
                continue;
            const long length = long(close - i + 1);
            if (length > most) {
                std::cout << fs::relative(file, root).generic_string() << ":" << i + 1 << ": " << match[1] << " is "
                          << length << " lines; split it by section (at most " << most << ")\n";
                ++faults;
            }
            i = close;
        }
    }
    if (faults)
        std::cout << faults << " builder(s) too long\n";
    return faults ? 1 : 0;
}
