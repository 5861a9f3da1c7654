// Reads every quoted #include of a source tree and fails on an include that the table of libraries
// does not allow: an include from one library into another that it may not depend on, or an include
// of another directory's header that does not name its folder ("model/RVPortfolio.h").
//
//   layering_check <source folder> <table>
//
// The table's lines are "<library> [<folder>]: <libraries it may include>" ('#' starts a comment);
// the folder is relative to the source folder and defaults to the library's name; a file belongs to
// the library of the longest folder that holds it. "generated: <names>" lists headers that the build
// makes (they are not in the source folder). Prints each fault as "file:line: ..." and exits with 1
// if there is one, 2 if the table cannot be read.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Library
{
    std::string name;
    std::string folder;
    std::set<std::string> allowed;
};

struct Table
{
    std::vector<Library> libraries;
    std::set<std::string> generated;
};

std::vector<std::string> words(const std::string &text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

bool readTable(const fs::path &path, Table &table, std::string &error)
{
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path.string();
        return false;
    }
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        line = line.substr(0, line.find('#'));
        if (words(line).empty())
            continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos) {
            error = path.string() + ":" + std::to_string(number) + ": no ':'";
            return false;
        }
        const std::vector<std::string> head = words(line.substr(0, colon));
        const std::vector<std::string> tail = words(line.substr(colon + 1));
        if (head.size() == 1 && head[0] == "generated") {
            table.generated.insert(tail.begin(), tail.end());
            continue;
        }
        if (head.empty() || head.size() > 2) {
            error = path.string() + ":" + std::to_string(number) + ": expected '<library> [<folder>]:'";
            return false;
        }
        table.libraries.push_back({head[0], head.size() == 2 ? head[1] : head[0], {tail.begin(), tail.end()}});
    }
    std::set<std::string> names;
    for (const Library &library : table.libraries)
        names.insert(library.name);
    for (const Library &library : table.libraries)
        for (const std::string &allowed : library.allowed)
            if (!names.count(allowed)) {
                error = path.string() + ": " + library.name + " may include an unknown library " + allowed;
                return false;
            }
    return true;
}

// The library of a path relative to the source folder, or null.
const Library *libraryOf(const Table &table, const std::string &path)
{
    const Library *best = nullptr;
    for (const Library &library : table.libraries) {
        const std::string &folder = library.folder;
        const bool holds = path == folder ||
            (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
        if (holds && (!best || folder.size() > best->folder.size()))
            best = &library;
    }
    return best;
}

bool isSource(const fs::path &path)
{
    const std::string ext = path.extension().string();
    return ext == ".h" || ext == ".hpp" || ext == ".cpp" || ext == ".y";
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::cerr << "usage: layering_check <source folder> <table>\n";
        return 2;
    }
    const fs::path root = fs::weakly_canonical(argv[1]);
    Table table;
    std::string error;
    if (!readTable(argv[2], table, error)) {
        std::cerr << error << "\n";
        return 2;
    }

    std::vector<fs::path> files;
    for (const auto &entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && isSource(entry.path()))
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());

    const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
    int faults = 0;
    auto fault = [&](const std::string &where, int line, const std::string &what) {
        std::cout << where << ":" << line << ": " << what << "\n";
        ++faults;
    };
    for (const fs::path &file : files) {
        const std::string relative = file.lexically_relative(root).generic_string();
        const Library *from = libraryOf(table, relative);
        if (!from) {
            fault(relative, 0, "belongs to no library of the table");
            continue;
        }
        std::ifstream in(file);
        int number = 0;
        for (std::string line; std::getline(in, line);) {
            ++number;
            std::smatch match;
            if (!std::regex_search(line, match, include))
                continue;
            const std::string name = match[1];
            std::string target;
            if (name.find('/') == std::string::npos && fs::exists(file.parent_path() / name)) {
                target = (file.parent_path() / name).lexically_relative(root).generic_string();
            } else if (fs::exists(root / name) && name.find("..") == std::string::npos) {
                target = fs::path(name).lexically_normal().generic_string();
            } else if (table.generated.count(name)) {
                continue;
            } else {
                fault(relative, number, "\"" + name + "\" does not name its folder from the source root");
                continue;
            }
            const Library *to = libraryOf(table, target);
            if (!to) {
                fault(relative, number, "\"" + name + "\" belongs to no library of the table");
                continue;
            }
            if (to != from && !from->allowed.count(to->name))
                fault(relative, number, from->name + " may not include " + to->name + " (\"" + name + "\")");
        }
    }
    if (faults)
        std::cout << faults << " include(s) break the layering\n";
    return faults ? 1 : 0;
}
